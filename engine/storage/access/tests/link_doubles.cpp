/*
 * Resolves link texts to table handles and column numbers, joins the linked tables record by
 * record, and gives open tables extra handles. A plan reads the links once, while being built,
 * into levels running from master to detail, each with its own accessor. Stepping the plan moves
 * those accessors, and the joined row is read through them. The order of calls is build, fix a
 * record of the top table, then step.
 */
#include "engine/storage/access/tests/link_doubles.h"

#include <algorithm>

#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/link_text.h"
#include "platform/os/text_codec.h"

namespace cvd::test {

// ==== link model ============================================================

int16_t TTestLinkModel::Add(std::u16string_view text, bool temporary) {
  added.emplace_back(text);
  std::string names[2];
  std::u16string fields[2];
  TLink link;
  link.Temporary = temporary;
  for (int side = 0; side < 2; ++side) {
    if (const int16_t r = ParseLinkSide(side + 1, text, names[side], fields[side]); r < 0) return r;
    const int16_t handle = session_.FindRelation(names[side]);
    if (handle <= 0) return -88;
    (side == 0 ? link.Detail : link.Master) = static_cast<uint16_t>(handle);
    std::vector<int16_t>& columns = side == 0 ? link.DetailColumns : link.MasterColumns;
    std::string list = os::WideToAnsi(fields[side]);
    size_t start = 0;
    // The bound is inclusive: "A,B" has size 3, start runs 0, 2, 4, and both names are looked up.
    // An empty list still gives one lookup, of an empty name.
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      const int16_t column = session_.RelationOf(static_cast<uint16_t>(handle))
                                 ->FindColumn(list.substr(start, comma - start));
      if (column < 1) return -10;
      columns.push_back(column);
      start = comma + 1;
    }
  }
  // Columns pair up by position, so both lists need one length. No link is stored before this
  // point, so a failed text leaves the links unchanged.
  if (link.DetailColumns.size() != link.MasterColumns.size()) return -10;
  links_.push_back(link);
  return 0;
}

void TTestLinkModel::RemoveTemporaryLinks() {
  std::erase_if(links_, [](const TLink& l) { return l.Temporary; });
}

int TTestLinkModel::TemporaryCount() const {
  return static_cast<int>(
      std::count_if(links_.begin(), links_.end(), [](const TLink& l) { return l.Temporary; }));
}

const TTestLinkModel::TLink* TTestLinkModel::LinkOf(uint16_t table) const {
  // Searched from the back so that a later link overrides an earlier one, which counts again once
  // the later is removed. The pointer holds only until the list changes.
  for (auto it = links_.rbegin(); it != links_.rend(); ++it)
    if (it->Detail == table) return &*it;
  return nullptr;
}

uint16_t TTestLinkModel::MasterOf(uint16_t table) {
  if (table == primary_) return 0;
  const TLink* link = LinkOf(table);
  return link == nullptr ? uint16_t{0} : link->Master;
}

bool TTestLinkModel::LinkColumns(uint16_t table, TCvdLinkColumns& tableColumns,
                                 TCvdLinkColumns& masterColumns) {
  const TLink* link = LinkOf(table);
  if (link == nullptr) return false;
  tableColumns.fill(0);
  masterColumns.fill(0);
  for (size_t i = 0; i < link->DetailColumns.size() && i < tableColumns.size(); ++i) {
    tableColumns[i] = static_cast<uint16_t>(link->DetailColumns[i]);
    masterColumns[i] = static_cast<uint16_t>(link->MasterColumns[i]);
  }
  return true;
}

// ==== nested-loop plan ======================================================

int16_t TNestedLoopPlan::BuildFromLinks(TCvdLinkModel& model, const TCvdRelationSet& relations) {
  // The detail table is the one of the set that is no other's master.
  uint16_t detail = 0;
  for (int h = 1; h <= kMaxRelationHandle; ++h) {
    if (!HandleInSet(relations, h)) continue;
    bool isMaster = false;
    for (int o = 1; o <= kMaxRelationHandle; ++o)
      isMaster = isMaster || (o != h && HandleInSet(relations, o) &&
                              model.MasterOf(static_cast<uint16_t>(o)) == h);
    // With handles 2, 5 and 7, where 7 has master 5 and 5 has master 2, only 7 is left. Among
    // several candidates the highest handle wins.
    if (!isMaster) detail = static_cast<uint16_t>(h);
  }
  // Reached for an empty set, or when every member is another's master.
  if (detail == 0) return -7;
  std::vector<uint16_t> chain;
  for (uint16_t t = detail; t != 0 && HandleInSet(relations, t); t = model.MasterOf(t))
    chain.push_back(t);
  // Matches compares a level with the one before it, so masters must come first.
  std::reverse(chain.begin(), chain.end());
  for (uint16_t handle : chain) {
    TLevel level;
    level.Handle = handle;
    level.Accessor = std::make_unique<TCvdAccessor>(services_, "Plan", handle);
    if (handle != chain.front()) model.LinkColumns(handle, level.Columns, level.MasterColumns);
    levels_.push_back(std::move(level));
  }
  return 0;
}

TCvdAccessor* TNestedLoopPlan::AccessorOf(uint16_t relation) {
  for (TLevel& level : levels_)
    if (level.Handle == relation) return level.Accessor.get();
  return nullptr;
}

int16_t TNestedLoopPlan::FixRecord(uint16_t relation, int32_t recordNo) {
  if (levels_.empty() || levels_.front().Handle != relation) return -7;
  fixed_ = recordNo;
  return 0;
}

bool TNestedLoopPlan::Next() {
  if (levels_.empty()) return false;
  if (!started_) {
    started_ = true;
    if (fixed_ <= 0 || levels_.front().Accessor->GotoRecord(fixed_) < 0) return false;
    levels_.front().Current = fixed_;
    return Descend(1);
  }
  // Later calls resume at the innermost level. With a single table that is level 0, so the plan
  // yields one row at most.
  return Advance(levels_.size() - 1);
}

bool TNestedLoopPlan::Descend(size_t level) {
  if (level == levels_.size()) return true;
  levels_[level].Current = 0;
  return Advance(level);
}

bool TNestedLoopPlan::Advance(size_t level) {
  if (level == 0) return false;
  TLevel& at = levels_[level];
  const int32_t count = at.Accessor->GetRelation().GetRecordCount();
  while (++at.Current <= count) {
    // A match restarts the next level from its first record; records that GotoRecord answers with
    // anything but 0 are skipped.
    if (at.Accessor->GotoRecord(at.Current) == 0 && Matches(level)) return Descend(level + 1);
  }
  // This level is used up: the master moves to its next match, which descends here again. Reaching
  // level 0 ends the join, since its record is fixed.
  return Advance(level - 1);
}

bool TNestedLoopPlan::Matches(size_t level) {
  TLevel& at = levels_[level];
  TCvdAccessor& master = *levels_[level - 1].Accessor;
  // Values must agree as exact text in each linked column. With no columns set, each record
  // matches.
  for (size_t i = 0; i < at.Columns.size() && at.Columns[i] != 0; ++i) {
    std::string mine, theirs;
    at.Accessor->GetAsString(at.Columns[i], mine);
    master.GetAsString(at.MasterColumns[i], theirs);
    if (mine != theirs) return false;
  }
  return true;
}

// ==== session ===============================================================

int16_t TLinkSession::FindRelation(std::string_view name) {
  for (const auto& [alias, handle] : aliases_)
    if (CompareShortText(alias, name) == 0) return static_cast<int16_t>(handle);
  return bare_.FindRelation(name);
}

int16_t TLinkSession::OpenAliasRelation(uint16_t handle, std::string& aliasName) {
  TCvdRelation* relation = RelationOf(handle);
  if (relation == nullptr) return -88;
  uint16_t aliasHandle = kMaxRelationHandle;
  while (aliasHandle > 0 && RelationOf(aliasHandle) != nullptr) --aliasHandle;
  aliasName = "Alias" + std::to_string(nextAlias_++);
  aliases_[aliasName] = aliasHandle;
  // The alias shares the relation object, so closing it later leaves the table open.
  aliasTargets_[aliasHandle] = relation;
  ++aliasesOpened;
  return static_cast<int16_t>(aliasHandle);
}

void TLinkSession::CloseAliasRelation(uint16_t aliasHandle) {
  // Both maps must lose the handle, or FindRelation would still answer an alias without a target.
  std::erase_if(aliases_, [&](const auto& entry) { return entry.second == aliasHandle; });
  aliasTargets_.erase(aliasHandle);
}

int TLinkSession::OpenRelations() {
  int open = static_cast<int>(aliasTargets_.size());
  // Handles of dropped tables stay empty, so every handle is looked at.
  for (uint16_t h = 1; h <= kMaxRelationHandle; ++h) open += bare_.IsRelationOpen(h) ? 1 : 0;
  return open;
}

}  // namespace cvd::test
