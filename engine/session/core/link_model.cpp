/*
 * Arranges the session's open relations as a tree under one primary relation and answers by which
 * keys and index a table hangs under its master. Links come from two sources: entries compiled
 * from text and kept in links_, and the Link and Relation columns of the tables. Rebuild clears
 * the tree and hangs the relations anew, moving each handle from candidates_ to treeSet_ as it
 * gets a master; the queries then read records_, where a link's number means an entry or a column
 * depending on its kind. Temporary entries sit at the end of links_, and indexes made for entries
 * are remembered so that they can be dropped once unused.
 */
#include "engine/session/core/link_model.h"

#include <algorithm>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/link_text.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/field_variant.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

constexpr int kMaxHandle = 254;
// A Link column that does not count as an indexed link never hangs its
// table under the column's target.
constexpr uint32_t kNotIndexedLink = 64;

// Handle 0 stands for no relation and must not pass: records_ is indexed by handle - 1.
bool ValidHandle(int handle) { return handle >= 1 && handle <= kMaxHandle; }

const TCvdAdlColumnDef* LinkDef(TCvdRelation& relation, int column, uint16_t type) {
  const TCvdColumnDef& def = relation.GetColumnDef(column);
  return def.Type() == type ? dynamic_cast<const TCvdAdlColumnDef*>(&def) : nullptr;
}

// The run-time index of a Link column, -1 when it has none (kept as a byte
// with 255 for none).
int16_t LinkIndexOf(const TCvdAdlColumnDef& def) { return static_cast<int8_t>(def.LinkIndex()); }

// Compares the last four characters without regard to ASCII case, so "Parts.REL" counts as well.
bool IsRelationTableFile(TCvdRelation& relation) {
  std::string name;
  relation.GetFileName(name);
  if (name.size() < 4) return false;
  std::string extension = name.substr(name.size() - 4);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return extension == ".rel";
}

// Index Fields serves Key when its first entries are Key's columns.
bool IndexServesKey(const TCvdIndexFields& fields, const TCvdIndexFields& key) {
  // An empty key is served by no index. Key (3, 5) is served by an index on (3, 5, 7), but not by
  // one on (3) or on (5, 3).
  if (index_fields::RawColumn(key, 1) == 0) return false;
  for (int i = 1; i <= kShortIndexFieldCount; ++i) {
    const uint16_t column = index_fields::RawColumn(key, i);
    if (column == 0) return true;
    if (column != index_fields::RawColumn(fields, i)) return false;
  }
  return true;
}

}  // namespace

TCvdAdlModel::TCvdAdlModel(TCvdSessionContext& session) : session_(session) {}

// The session may already be half gone here: the entries go without asking
// it, and temporary indexes are left to the relations (ClearLinks drops
// them while the session still stands).
TCvdAdlModel::~TCvdAdlModel() = default;

// May be null. Error reporting is skipped then, while the work stack and the key compiler insist
// on the services.
TCvdServices* TCvdAdlModel::Services() const { return session_.SessionServices(); }

// Open relations live in the session's services, so a rebuild that follows
// their columns always finds the stack there.
TCvdStack& TCvdAdlModel::WorkStack() const {
  TCvdServices* services = Services();
  Precondition(services != nullptr, "TCvdAdlModel: relations without the session's services");
  return services->Stack();
}

// The common filter for handles: an invalid, unknown or closed relation all come back as null, so
// callers have one case to test.
TCvdRelation* TCvdAdlModel::ReadyRelation(uint16_t handle) const {
  if (!ValidHandle(handle)) return nullptr;
  TCvdRelation* relation = session_.RelationOf(handle);
  return relation != nullptr && relation->IsOpen() ? relation : nullptr;
}

// ---- link entries -------------------------------------------------------------------

int16_t TCvdAdlModel::CompileSide(int side, std::u16string_view text, uint16_t& handle,
                                  TCvdIndexFields& key) {
  TCvdServices* services = Services();
  // Records the error when there are services to hold it and returns the code negated, the form in
  // which failures travel here.
  auto fail = [&](int code, std::string_view argument) {
    if (services != nullptr) services->SetError(code, argument);
    return static_cast<int16_t>(-code);
  };
  std::string tableName;
  std::u16string fields;
  const int16_t parsed = ParseLinkSide(side, text, tableName, fields);
  // Only -1 is turned into the missing equals sign error; other negative results of the parser go
  // to the caller unchanged.
  if (parsed == -1) return fail(kErrEqualsMissing, os::WideToAnsi(text));
  if (parsed < 0) return parsed;
  const int16_t found = session_.FindRelation(tableName);
  if (found < 1) return fail(kErrBadTableName, tableName);
  handle = static_cast<uint16_t>(found);
  TCvdCoder* coder = services != nullptr ? services->Coder() : nullptr;
  Precondition(coder != nullptr, "TCvdAdlModel::AddLink: the session has no coder");
  ClearIndexFields(key);
  const int16_t r = coder->CompileShortKeyFields(os::WideToAnsi(fields), handle, key);
  if (r < 0) return r;
  CopyShortIndexFields(key, key);
  return 0;
}

int16_t TCvdAdlModel::AddLink(std::u16string_view text, bool checkOnly) {
  // The limit is tested before any parsing, so with a full list even a mere check fails.
  if (LinkCount() >= kMaxLinks) {
    if (TCvdServices* services = Services()) services->SetError(kErrOutOfMemory, "");
    return -kErrOutOfMemory;
  }
  // The entry is built apart from links_ and joins it only after both sides compile and match, so
  // a failed call leaves the links and the tree as they were.
  auto entry = std::make_unique<TLinkEntry>();
  int16_t r = CompileSide(1, text, entry->HandleA, entry->KeyA);
  if (r >= 0) r = CompileSide(2, text, entry->HandleB, entry->KeyB);
  if (r < 0) return r;
  for (int i = 1; i <= kShortIndexFieldCount; ++i) {
    const bool endA = index_fields::RawColumn(entry->KeyA, i) == 0;
    const bool endB = index_fields::RawColumn(entry->KeyB, i) == 0;
    if (endA && endB) break;
    // The keys must end at the same position. With two columns on side A and one on side B,
    // position 2 has endB set but not endA, and the join is refused.
    if (endA != endB || !TypesCompatible(index_fields::TypeCode(entry->KeyA, i),
                                         index_fields::TypeCode(entry->KeyB, i))) {
      if (TCvdServices* services = Services())
        services->SetError(kErrIncompatibleJoin, os::WideToAnsi(text));
      return -kErrIncompatibleJoin;
    }
  }
  // A check stops here, before anything is stored or rebuilt.
  if (checkOnly) return 0;
  links_.push_back(std::move(entry));
  Rebuild();
  return 0;
}

int16_t TCvdAdlModel::AddTemporaryLink(std::u16string_view text) {
  const int16_t r = AddLink(text, false);
  // Counted only on success. The new entry is the last in links_, which is where
  // RemoveTemporaryLinks takes entries away.
  if (r >= 0) ++temporaryCount_;
  return r;
}

// Closes the gaps in place and keeps the order of the entries left, since entries are named by
// position and the temporary ones are known only as the tail. With five entries, two of them
// temporary, dropping the first and the last leaves three entries and a temporary count of 1.
// Returns how many went.
template <class TDrop>
int TCvdAdlModel::RemoveEntries(TDrop drop) {
  const size_t firstTemporary = links_.size() - temporaryCount_;
  int removedTemporary = 0;
  size_t kept = 0;
  for (size_t i = 0; i < links_.size(); ++i) {
    if (drop(*links_[i])) {
      if (i >= firstTemporary) ++removedTemporary;
      continue;
    }
    // kept never runs ahead of i, so an entry still to be tested is never overwritten. Before the
    // first drop both are equal and the entry is moved onto itself, which unique_ptr allows.
    links_[kept++] = std::move(links_[i]);
  }
  const int removed = static_cast<int>(links_.size() - kept);
  links_.resize(kept);
  // The temporary count follows the temporary entries that went: counting
  // permanent ones instead would let a later RemoveTemporaryLinks free the
  // application's own links, or keep a temporary one for good.
  temporaryCount_ = static_cast<uint16_t>(temporaryCount_ - removedTemporary);
  return removed;
}

void TCvdAdlModel::RemoveTemporaryLinks() {
  bool removed = false;
  // Pops from the end down to keptMark_, which is 0 except during RemoveTemporaryLinksTo. The tree
  // is not rebuilt here, so until the next Rebuild a record may name an entry past the end; the
  // key queries test the number against links_ for that.
  while (temporaryCount_ > keptMark_ && !links_.empty()) {
    links_.pop_back();
    --temporaryCount_;
    removed = true;
  }
  if (removed) DropUnusedIndexes();
}

void TCvdAdlModel::RemoveTemporaryLinksTo(uint16_t keep) {
  // Keep is the number of temporary entries to leave: with five of them and a keep of 2, the last
  // three go. The mark returns to 0 so that a later plain removal takes them all.
  keptMark_ = keep;
  RemoveTemporaryLinks();
  keptMark_ = 0;
}

void TCvdAdlModel::ClearLinks() {
  RemoveTemporaryLinks();
  links_.clear();
  temporaryCount_ = 0;
  // Runs after links_ is emptied: no entry can then claim an index, and only the relation's own
  // CanRemoveIndex still holds one back.
  DropUnusedIndexes();
}

void TCvdAdlModel::RemoveRelationLinks(uint16_t handle) {
  // Entries go first, because an index still serving one would be kept. Rebuild comes last, as it
  // may make indexes again for the entries that remain.
  RemoveEntries([handle](const TLinkEntry& e) { return e.HandleA == handle || e.HandleB == handle; });
  DropUnusedIndexes();
  Rebuild();
}

void TCvdAdlModel::RemoveLinksOfClosedRelations() {
  RemoveEntries([this](const TLinkEntry& e) {
    return ReadyRelation(e.HandleA) == nullptr || ReadyRelation(e.HandleB) == nullptr;
  });
  DropUnusedIndexes();
}

// Looks for an existing index over the key first and makes one only if there is none. Returns its
// slot, or -1 when the relation is not open or no index can be had.
int16_t TCvdAdlModel::IndexForKey(uint16_t handle, const TCvdIndexFields& key) {
  TCvdRelation* relation = ReadyRelation(handle);
  if (relation == nullptr) return -1;
  int16_t slot = relation->FindIndexForShortFields(key, false, false);
  if (slot >= 0) return slot;
  // A temporary index, built under the table's write bracket (CreateIndex
  // takes it), so no other session changes the records while it fills.
  slot = relation->FindIndexForShortFields(key, false, true);
  if (slot < 0) return -1;
  // Noted by name, not slot; DropUnusedIndexes looks the slot up afresh.
  if (TCvdIndexFile* index = relation->GetIndex(slot); index != nullptr)
    madeIndexes_.push_back(TMadeIndex{handle, relation, index->Name()});
  return slot;
}

void TCvdAdlModel::DropUnusedIndexes() {
  // Runs backwards so that an erase does not shift the items still to be visited.
  for (size_t i = madeIndexes_.size(); i-- > 0;) {
    const TMadeIndex& made = madeIndexes_[i];
    TCvdRelation* relation = ReadyRelation(made.Handle);
    // The handle may have passed to another relation since the index was made. The stored pointer
    // is only compared; on a mismatch, or when the name is no longer found, the note is dropped
    // and no index is touched.
    const int16_t slot = relation == made.Relation && relation != nullptr
                             ? relation->FindIndex(made.Name)
                             : int16_t{-1};
    if (slot >= 0) {
      const TCvdIndexFields& fields = relation->GetIndex(slot)->Fields();
      const bool used = std::any_of(links_.begin(), links_.end(), [&](const auto& e) {
        return (e->HandleA == made.Handle && IndexServesKey(fields, e->KeyA)) ||
               (e->HandleB == made.Handle && IndexServesKey(fields, e->KeyB));
      });
      // One still in use (by an entry or an observer's order) stays for a
      // later turn.
      if (used || relation->CanRemoveIndex(slot) != 0) continue;
      relation->DeleteIndex(slot);
    }
    madeIndexes_.erase(madeIndexes_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// ---- the tree -----------------------------------------------------------------------

void TCvdAdlModel::SetPrimary(uint16_t handle) {
  primary_ = handle;
  Rebuild();
}

void TCvdAdlModel::SetRelationSet(const TCvdRelationSet& set) {
  // Rebuild widens this set with the masters of its members, so it can end up larger than what was
  // passed in.
  relationSet_ = set;
  Rebuild();
}

bool TCvdAdlModel::NoCandidatesLeft() const noexcept { return IsEmptyHandleSet(candidates_); }

// Leaving candidates_ is what gives a relation at most one master: the linking passes take only
// candidates as details, so the first to claim one wins. Detail must lie within records_, which
// Rebuild sizes to the highest handle in use.
void TCvdAdlModel::MoveToTree(uint16_t detail, uint16_t master, uint8_t kind, uint16_t linkIndex) {
  records_[detail - 1] = TRelationRecord{master, kind, linkIndex};
  ExcludeHandle(candidates_, detail);
  IncludeHandle(treeSet_, detail);
}

// The order of the passes is their priority, since a relation stays where it is first hung:
// explicit entries, the primary's own columns, entries naming aliases, tables linking back to the
// primary, then tables linking back to any tree member. The entries are tried again after each
// group because newly hung tables may serve them as masters.
int16_t TCvdAdlModel::Rebuild() {
  ClearHandleSet(treeSet_);
  ClearHandleSet(candidates_);
  ClearHandleSet(aliases_);
  // One look at each handle: the session closes relations one by one and
  // the model is rebuilt after each.
  int highest = 0;
  for (int h = 1; h <= kMaxHandle; ++h) {
    const auto handle = static_cast<uint16_t>(h);
    TCvdRelation* relation = session_.RelationOf(handle);
    if (relation == nullptr) continue;
    highest = h;
    // The primary is never a candidate, so nothing can become its master.
    if (handle == primary_ || !relation->IsOpen()) continue;
    // Aliases are held back in their own set until the primary's columns have been followed.
    IncludeHandle(session_.IsAliasRelation(handle) ? aliases_ : candidates_, h);
  }
  records_.resize(static_cast<size_t>(highest));
  for (TRelationRecord& record : records_) {
    record.Master = 0;
    record.Kind = klkNone;
  }
  if (ValidHandle(primary_)) IncludeHandle(treeSet_, primary_);
  for (auto& entry : links_) entry->Pending = true;

  LinkExplicitEntries();
  TCvdRelation* primary = ReadyRelation(primary_);
  // Without an open primary, or with an alias as primary, only the explicit entries have been
  // applied; the column passes and the widening of relationSet_ are skipped.
  if (primary == nullptr || session_.IsAliasRelation(primary_)) return 0;
  // The order decides when a target can be reached both ways. If the primary has a Link column and
  // a Relation column to table 4, an ordinary primary gets 4 under the relation table, while a
  // .rel primary gets it directly.
  if (IsRelationTableFile(*primary)) {
    LinkForwardLinks(primary_);
    LinkRelationColumns(primary_);
  } else {
    LinkRelationColumns(primary_);
    LinkForwardLinks(primary_);
  }
  // From here aliases are ordinary candidates, and the entries passed over for naming one can
  // link.
  AddHandleSet(candidates_, aliases_);
  ClearHandleSet(aliases_);
  LinkExplicitEntries();
  LinkBackLinks(false);
  LinkBackLinks(true);
  LinkExplicitEntries();

  // Adds masters until every chain is complete. If the set is {5}, with 5 under 3 and 3 under 1,
  // the first sweep adds 3, the second adds 1 and the third finds nothing new.
  for (bool added = true; added;) {
    added = false;
    for (int h = 1; h <= kMaxHandle; ++h) {
      if (!HandleInSet(relationSet_, h)) continue;
      const uint16_t master = GetMaster(static_cast<uint16_t>(h));
      if (master != 0 && !HandleInSet(relationSet_, master)) {
        IncludeHandle(relationSet_, master);
        added = true;
      }
    }
  }
  return 0;
}

void TCvdAdlModel::LinkExplicitEntries() {
  // Without entries a pass links nothing: a session of plain tables asks
  // for this on every relation it closes.
  if (links_.empty()) return;
  int passes = 0;
  for (int h = 1; h <= kMaxHandle; ++h)
    if (session_.RelationOf(static_cast<uint16_t>(h)) != nullptr) ++passes;
  // Repeats because an entry can link only once one side is in the tree. With primary 1 and
  // entries 1=2 and 2=3, the first pass hangs 2 and the second hangs 3 under it. A pass that
  // settles nothing ends the search.
  for (int pass = 0; pass < passes; ++pass) {
    bool cleared = false;
    // Goes from the newest entry to the oldest, so a later entry gets the first claim on a table
    // within a pass.
    for (size_t e = links_.size(); e >= 1; --e) {
      if (NoCandidatesLeft()) return;
      TLinkEntry& entry = *links_[e - 1];
      if (!entry.Pending || HandleInSet(aliases_, entry.HandleA) ||
          HandleInSet(aliases_, entry.HandleB)) {
        continue;
      }
      // Entries are numbered from 1 in the records, one more than their place in links_.
      const auto number = static_cast<uint16_t>(e);
      if (TryLinkEntry(number, entry.HandleA, entry.HandleB, entry.KeyA) ||
          TryLinkEntry(number, entry.HandleB, entry.HandleA, entry.KeyB)) {
        entry.Pending = false;
        cleared = true;
      }
    }
    if (!cleared) return;
  }
}

// True means the entry is settled, linked or not; false leaves it pending for a later pass. Key is
// the detail's side, the one that must be searchable by index.
bool TCvdAdlModel::TryLinkEntry(uint16_t entry, uint16_t detail, uint16_t master,
                                const TCvdIndexFields& key) {
  if (!HandleInSet(candidates_, detail) || !ValidHandle(master) || !HandleInSet(treeSet_, master))
    return false;
  // Without an index over the key the entry is settled without a link.
  if (IndexForKey(detail, key) < 0) return true;
  MoveToTree(detail, master, klkEntry, entry);
  return true;
}

// Targets wait on the session's work stack until the whole table has been read. All direct targets
// of a table are thus hung under it before any of them is followed and can claim one for itself.
void TCvdAdlModel::Remember(uint16_t target) {
  uint8_t word[2];
  ThvMemory::WriteSmallInt(word, 0, target);
  WorkStack().Push(word, 2);
}

void TCvdAdlModel::FollowRemembered(int count) {
  if (count == 0) return;
  TCvdStack& stack = WorkStack();
  // The mark from before this level's words were pushed, counting one for each Push.
  const TCvdStackMark below = stack.Mark() - static_cast<size_t>(count);
  try {
    for (int i = 0; i < count; ++i) {
      uint8_t word[2];
      stack.Pop(word, 2);
      const uint16_t target = ThvMemory::ReadSmallInt(word, 0);
      // Keeps popping even when nothing is left to link, so the stack returns to the level its
      // caller had.
      if (NoCandidatesLeft()) continue;
      // The recursion ends because each target followed has already left candidates_, and that set
      // only shrinks on the way down.
      LinkRelationColumns(target);
      LinkForwardLinks(target);
    }
  } catch (...) {
    // The stack is shared, so words not yet popped must not stay behind when an exception passes
    // through.
    stack.ReleaseToMark(below);
    throw;
  }
}

void TCvdAdlModel::LinkForwardLinks(uint16_t handle) {
  TCvdRelation* relation = ReadyRelation(handle);
  if (relation == nullptr || NoCandidatesLeft()) return;
  int remembered = 0;
  for (int c = 1; c <= relation->ColumnCount(); ++c) {
    const TCvdAdlColumnDef* def = LinkDef(*relation, c, ctLink);
    if (def == nullptr) continue;
    const uint16_t target = def->FirstLinkHandle();
    // A target already in the tree is skipped, so of two Link columns to the same table only the
    // first hangs it.
    if (!ValidHandle(target) || !HandleInSet(candidates_, target)) continue;
    MoveToTree(target, handle, klkMasterLink, static_cast<uint16_t>(c));
    Remember(target);
    ++remembered;
  }
  FollowRemembered(remembered);
}

void TCvdAdlModel::LinkRelationColumns(uint16_t handle) {
  TCvdRelation* relation = ReadyRelation(handle);
  if (relation == nullptr || NoCandidatesLeft()) return;
  int remembered = 0;
  for (int c = 1; c <= relation->ColumnCount(); ++c) {
    const TCvdAdlColumnDef* def = LinkDef(*relation, c, ctRelation);
    if (def == nullptr) continue;
    const uint16_t links = def->FirstLinkHandle();
    const uint16_t target = def->SecondLinkHandle();
    // Both tables must still be free, otherwise the column hangs neither.
    if (!ValidHandle(links) || !ValidHandle(target) || !HandleInSet(candidates_, links) ||
        !HandleInSet(candidates_, target)) {
      continue;
    }
    // The relation table's first column points at Handle, its second at
    // the target.
    MoveToTree(links, handle, klkOwnLink, 1);
    // With handle 1, relation table 7 and target 4, table 7 hangs under 1 by its own column 1, and
    // 4 hangs under 7 by column 2 of 7.
    MoveToTree(target, links, klkMasterLink, 2);
    Remember(target);
    ++remembered;
  }
  FollowRemembered(remembered);
}

// Hangs tables whose own Link column points into the tree. Sweeps repeat until one links nothing,
// as a table may depend on a higher handle: if 3 links to 6 and 6 to a tree member, the first
// sweep hangs 6 and the second hangs 3.
void TCvdAdlModel::LinkBackLinks(bool anyTreeMember) {
  for (bool linked = true; linked;) {
    linked = false;
    for (int h = 1; h <= kMaxHandle; ++h) {
      if (NoCandidatesLeft()) return;
      const auto handle = static_cast<uint16_t>(h);
      // Aliases have joined the candidates by now but are kept out of this pass.
      if (!HandleInSet(candidates_, h) || session_.IsAliasRelation(handle)) continue;
      TCvdRelation* relation = ReadyRelation(handle);
      if (relation == nullptr) continue;
      for (int c = 1; c <= relation->ColumnCount(); ++c) {
        const TCvdAdlColumnDef* def = LinkDef(*relation, c, ctLink);
        if (def == nullptr || (def->Flags() & kNotIndexedLink) != 0) continue;
        const uint16_t target = def->FirstLinkHandle();
        const bool towardsTree =
            target == primary_ ||
            (anyTreeMember && ValidHandle(target) && HandleInSet(treeSet_, target));
        // A column without a run-time index is no use here, since the detail's records are found
        // through it.
        if (!towardsTree || GetMaster(handle) != 0 || LinkIndexOf(*def) < 0) continue;
        MoveToTree(handle, target, klkOwnLink, static_cast<uint16_t>(c));
        linked = true;
        LinkRelationColumns(handle);
        LinkForwardLinks(handle);
        // One master is enough: the first column that qualifies decides, and the rest are not
        // read.
        break;
      }
    }
  }
}

// ---- queries ------------------------------------------------------------------------

const TCvdAdlModel::TRelationRecord* TCvdAdlModel::RecordOf(uint16_t handle) const noexcept {
  // A handle above the highest one at the last Rebuild has no record; the queries then answer with
  // no master, no kind or no index.
  if (handle < 1 || handle > records_.size()) return nullptr;
  return &records_[handle - 1];
}

uint16_t TCvdAdlModel::GetMaster(uint16_t handle) const noexcept {
  const TRelationRecord* record = RecordOf(handle);
  return record != nullptr ? record->Master : 0;
}

uint8_t TCvdAdlModel::GetLinkKind(uint16_t handle) const noexcept {
  const TRelationRecord* record = RecordOf(handle);
  return record != nullptr ? record->Kind : uint8_t{klkNone};
}

uint16_t TCvdAdlModel::GetLinkIndex(uint16_t handle) const noexcept {
  const TRelationRecord* record = RecordOf(handle);
  return record != nullptr ? record->LinkIndex : 0;
}

void TCvdAdlModel::AutoIncKey(TCvdRelation& relation, TCvdIndexFields& key) {
  ClearIndexFields(key);
  const int16_t column = relation.AutoIncColumn();
  // A relation without an AutoInc column leaves the key empty, which callers test by its first
  // column being 0.
  if (column > 0) index_fields::SetEntry(key, 1, static_cast<uint16_t>(column), 4, ctAutoInc);
}

// The detail's half of the link, by kind: its side of the entry, the fields of its Link column's
// index, or its AutoInc column. Whatever is missing leaves the key empty.
void TCvdAdlModel::GetDetailKey(uint16_t handle, TCvdIndexFields& key) {
  ClearIndexFields(key);
  const TRelationRecord* record = RecordOf(handle);
  if (record == nullptr) return;
  TCvdRelation* relation = ReadyRelation(handle);
  switch (record->Kind) {
    case klkEntry:
      if (record->LinkIndex >= 1 && record->LinkIndex <= links_.size()) {
        const TLinkEntry& entry = *links_[record->LinkIndex - 1];
        CopyShortIndexFields(key, entry.HandleA == handle ? entry.KeyA : entry.KeyB);
      }
      break;
    case klkOwnLink: {
      if (relation == nullptr || record->LinkIndex > relation->ColumnCount()) break;
      const TCvdAdlColumnDef* def = LinkDef(*relation, record->LinkIndex, ctLink);
      TCvdIndexFile* index = def != nullptr ? relation->GetIndex(LinkIndexOf(*def)) : nullptr;
      if (def != nullptr && LinkIndexOf(*def) >= 0 && index != nullptr)
        CopyShortIndexFields(key, index->Fields());
      break;
    }
    case klkMasterLink:
      if (relation != nullptr) AutoIncKey(*relation, key);
      break;
    default: break;
  }
}

// The counterpart of GetDetailKey. For klkOwnLink the detail's Link column meets the master's
// AutoInc column; for klkMasterLink the master's column LinkIndex meets the detail's AutoInc
// column.
void TCvdAdlModel::GetMasterKey(uint16_t handle, TCvdIndexFields& key) {
  ClearIndexFields(key);
  const TRelationRecord* record = RecordOf(handle);
  if (record == nullptr) return;
  TCvdRelation* master = ReadyRelation(record->Master);
  switch (record->Kind) {
    case klkEntry:
      if (record->LinkIndex >= 1 && record->LinkIndex <= links_.size()) {
        const TLinkEntry& entry = *links_[record->LinkIndex - 1];
        CopyShortIndexFields(key, entry.HandleA == handle ? entry.KeyB : entry.KeyA);
      }
      break;
    case klkOwnLink:
      if (master != nullptr) AutoIncKey(*master, key);
      break;
    case klkMasterLink:
      if (master != nullptr && record->LinkIndex >= 1 &&
          record->LinkIndex <= master->ColumnCount()) {
        const int column = record->LinkIndex;
        index_fields::SetEntry(key, 1, static_cast<uint16_t>(column),
                               static_cast<uint16_t>(master->ColumnSize(column)),
                               static_cast<uint8_t>(master->ColumnType(column)));
      }
      break;
    default: break;
  }
}

int16_t TCvdAdlModel::GetDetailIndexNo(uint16_t handle) {
  const TRelationRecord* record = RecordOf(handle);
  TCvdRelation* relation = ReadyRelation(handle);
  if (record == nullptr || relation == nullptr) return -1;
  switch (record->Kind) {
    case klkEntry: {
      TCvdIndexFields key;
      GetDetailKey(handle, key);
      // Not a mere lookup: IndexForKey may make a temporary index when none serves the entry's
      // key.
      return index_fields::RawColumn(key, 1) == 0 ? int16_t{-1} : IndexForKey(handle, key);
    }
    case klkOwnLink: {
      if (record->LinkIndex > relation->ColumnCount()) return -1;
      const TCvdAdlColumnDef* def = LinkDef(*relation, record->LinkIndex, ctLink);
      return def != nullptr ? LinkIndexOf(*def) : int16_t{-1};
    }
    case klkMasterLink: {
      // The index over the AutoInc column: the table keeps it as its
      // record-number index; an alias finds its target's.
      if (relation->RecordNoIndexSlot() >= 0) return relation->RecordNoIndexSlot();
      TCvdIndexFields key;
      AutoIncKey(*relation, key);
      return relation->FindIndexForShortFields(key, false, false);
    }
    default: return -1;
  }
}

void TCvdAdlModel::GetLinkText(uint16_t index, std::string& text) {
  text.clear();
  if (index < 1 || index > LinkCount()) return;
  const TLinkEntry& entry = *links_[index - 1];
  // Asks the session directly, so the text of an entry can still be had when its relations are
  // closed, as long as they exist.
  TCvdRelation* a = session_.RelationOf(entry.HandleA);
  TCvdRelation* b = session_.RelationOf(entry.HandleB);
  if (a == nullptr || b == nullptr) return;
  std::string nameA, nameB, fieldsA, fieldsB;
  a->GetName(nameA);
  b->GetName(nameB);
  a->FormatIndexFields(entry.KeyA, true, fieldsA, 1, false);
  b->FormatIndexFields(entry.KeyB, true, fieldsB, 1, false);
  text = "$" + nameA + "[" + fieldsA + "]=$" + nameB + "[" + fieldsB + "]";
}

int16_t TCvdAdlModel::GetDetailLinkText(uint16_t handle, uint16_t master, std::string& text) {
  text.clear();
  // The result is 0 when the table does not hang under Master, 1 with the text filled in, and
  // negative without a usable index. Passing 0 for a table that has no master gets past this test
  // and ends in the negative result, as its index number is -1.
  if (GetMaster(handle) != master) return 0;
  TCvdRelation* relation = ReadyRelation(handle);
  const int16_t indexNo = GetDetailIndexNo(handle);
  if (relation == nullptr || indexNo < 0 || !relation->EnsureIndexOpen(indexNo, false))
    return -kErrIndexDamaged;
  TCvdIndexFields key;
  GetDetailKey(handle, key);
  relation->FormatIndexFields(key, true, text, 1, false);
  return 1;
}

int16_t TCvdAdlModel::GetMasterLinkText(uint16_t handle, uint16_t master, std::string& text) {
  text.clear();
  if (GetMaster(handle) != master) return 0;
  TCvdRelation* relation = ReadyRelation(handle);
  TCvdRelation* masterRelation = ReadyRelation(master);
  // The index tested is the detail's, although the text names the master's fields.
  const int16_t indexNo = GetDetailIndexNo(handle);
  if (relation == nullptr || masterRelation == nullptr || indexNo < 0 ||
      !relation->EnsureIndexOpen(indexNo, false)) {
    return -kErrIndexDamaged;
  }
  TCvdIndexFields key;
  GetMasterKey(handle, key);
  masterRelation->FormatIndexFields(key, true, text, 1, false);
  return 1;
}

bool TCvdAdlModel::TypesCompatible(uint16_t typeA, uint16_t typeB) noexcept {
  // Asked both ways, so the verdict does not depend on which side of the link is written first.
  return CvdRelation::TypesCompatible(typeA, typeB) && CvdRelation::TypesCompatible(typeB, typeA);
}

bool TCvdAdlModel::LinkColumns(uint16_t table, TCvdLinkColumns& tableColumns,
                               TCvdLinkColumns& masterColumns) {
  tableColumns.fill(0);
  masterColumns.fill(0);
  TCvdRelation* relation = ReadyRelation(table);
  if (relation == nullptr || GetMaster(table) == 0) return false;
  const int16_t indexNo = GetDetailIndexNo(table);
  if (indexNo < 0 || !relation->EnsureIndexOpen(indexNo, false)) return false;
  TCvdIndexFields detail, master;
  GetDetailKey(table, detail);
  GetMasterKey(table, master);
  for (int i = 1; i <= kShortIndexFieldCount; ++i) {
    // Positions pair up: slot 0 of both arrays holds the columns of key entry 1. When the method
    // returns false, both arrays are all zero.
    tableColumns[static_cast<size_t>(i - 1)] = index_fields::FieldColumn(detail, i);
    masterColumns[static_cast<size_t>(i - 1)] = index_fields::FieldColumn(master, i);
  }
  return true;
}

bool TCvdAdlModel::LinkKeys(uint16_t table, TCvdIndexFields& tableKey,
                           TCvdIndexFields& masterKey) {
  ClearIndexFields(tableKey);
  ClearIndexFields(masterKey);
  // Unlike LinkColumns, this neither looks for an index nor opens one. On false one of the keys
  // may still be filled, so the result has to be tested before they are used.
  if (GetMaster(table) == 0) return false;
  GetDetailKey(table, tableKey);
  GetMasterKey(table, masterKey);
  return index_fields::RawColumn(tableKey, 1) != 0 && index_fields::RawColumn(masterKey, 1) != 0;
}

bool TCvdAdlModel::IsConsistent() const {
  if (temporaryCount_ > links_.size() || links_.size() > kMaxLinks) return false;
  for (uint16_t h = 1; h <= records_.size(); ++h) {
    const TRelationRecord& record = records_[h - 1];
    const bool inTree = HandleInSet(treeSet_, h);
    if (!inTree) {
      // A relation outside the tree must carry no trace of a link.
      if (record.Master != 0 || record.Kind != klkNone) return false;
      continue;
    }
    if (h == primary_) {
      if (record.Master != 0) return false;
      continue;
    }
    // Each step goes to a tree member and the chain ends at the primary
    // within as many steps as there are relations.
    uint16_t at = h;
    for (size_t steps = 0; at != primary_; ++steps) {
      // Stops a circle such as 3 under 4 and 4 under 3, which would never reach the primary.
      if (steps > records_.size()) return false;
      const uint16_t master = GetMaster(at);
      if (master == 0 || !HandleInSet(treeSet_, master)) return false;
      at = master;
    }
  }
  return true;
}

}  // namespace cvd
