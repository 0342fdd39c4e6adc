// Cursor links: a detail cursor shows the records that join with one record
// of a master cursor. The join is the session's: its link model says which
// tables link by which columns, its query execution plan walks the joined
// rows; the link text of the call is added to the model only for the time
// of the call. The records found become the accessor's marks, shown in
// marked order.
#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/link_text.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/index_keys.h"
#include "engine/storage/relation/link_seams.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Ties a detail cursor to one record of a master cursor and fills new detail records from that
// master. SetLink and RefreshLink both go through ApplyLink, which adds temporary links to the
// session's link model, makes the master the primary table, has LinkedView collect the joined
// records and then undoes both changes. The model is shared by the session, so code between setup
// and cleanup must not return early. NewDetailRecord borrows the model in the same way to find
// which columns to copy.
constexpr uint8_t kValidateBeforeAppend = 6;
constexpr uint16_t kColumnListEnd = 65535;

// The temporary links of a Relation column of Table: its relation table's
// first column with Table's AutoInc column, and the target table's AutoInc
// column with the relation table's second column.
int16_t LinkRelationColumn(TCvdServices& services, TCvdSessionContext& session,
                           TCvdLinkModel& model, uint16_t table, std::u16string_view columnText) {
  std::string name = os::WideToAnsi(columnText);
  // A leading dollar sign is not part of the column name: "$Authors" is looked up as "Authors".
  if (!name.empty() && name.front() == '$') name.erase(0, 1);
  TCvdRelation* owner = session.RelationOf(table);
  const int16_t column = owner == nullptr ? int16_t{-1} : owner->FindColumn(name);
  // Column numbers start at 1, so 0 and negative results mean that there is no such column. A
  // column of another type leaves def null and ends in the error below.
  const auto* def = column > 0 && owner->ColumnType(column) == ctRelation
                        ? dynamic_cast<const TCvdAdlColumnDef*>(&owner->GetColumnDef(column))
                        : nullptr;
  TCvdRelation* links = def == nullptr ? nullptr : session.RelationOf(def->FirstLinkHandle());
  TCvdRelation* target = def == nullptr ? nullptr : session.RelationOf(def->SecondLinkHandle());
  // The relation table needs two columns to point at both sides, and each side needs an AutoInc
  // column to be pointed at.
  if (links == nullptr || target == nullptr || links->ColumnCount() < 2 ||
      !owner->HasAutoIncColumn() || !target->HasAutoIncColumn()) {
    services.SetError(kErrNoRelationTable, name);
    return -kErrNoRelationTable;
  }
  auto columnName = [](TCvdRelation& r, int c) { return os::AnsiToWide(r.GetColumnDef(c).Name()); };
  int16_t r = model.AddTemporaryLink(
      FormatLinkCondition(os::AnsiToWide(links->Name()), os::AnsiToWide(owner->Name()),
                          columnName(*links, 1), columnName(*owner, owner->AutoIncColumn())));
  // If this second link fails, the first one is still in the model; ApplyLink removes both with
  // its temporary links.
  if (r >= 0)
    r = model.AddTemporaryLink(
        FormatLinkCondition(os::AnsiToWide(target->Name()), os::AnsiToWide(links->Name()),
                            columnName(*target, target->AutoIncColumn()), columnName(*links, 2)));
  return r < 0 ? r : int16_t{0};
}

}  // namespace

// The link's parameters are stored only after it was applied, so RefreshLink repeats the last link
// that worked. A failed call may already have changed the accessor's marks and order.
int16_t TCvdCursor::SetLink(uint16_t masterCursor, int32_t masterRecordNo,
                            std::string_view linkText, std::string_view orderText) {
  const int16_t r = ApplyLink(masterCursor, masterRecordNo, linkText, orderText);
  if (r < 0) return r;
  LinkMaster = static_cast<uint8_t>(masterCursor);
  LinkRecordNo = masterRecordNo;
  LinkText = std::string(linkText);
  orderFieldsText_ = std::string(orderText);
  return r;
}

int16_t TCvdCursor::RefreshLink() {
  // Copies: ApplyLink is handed the cursor's own fields.
  const std::string linkText = LinkText;
  const std::string orderText = orderFieldsText_;
  return ApplyLink(LinkMaster, LinkRecordNo, linkText, orderText);
}

int16_t TCvdCursor::ApplyLink(uint16_t masterCursor, int32_t masterRecordNo,
                              std::string_view linkText, std::string_view orderText) {
  TCvdCursor* master = CursorOf(masterCursor);
  if (master == nullptr) return kApiInvalidCursor;
  TCvdRelation& relation = GetRelation();
  // Both cursors must belong to the same services, as the join runs in one session with one link
  // model.
  if (&master->Services() != &services_) {
    services_.SetError(kErrOtherDatabase, relation.Name() + "<->" + master->GetRelation().Name());
    return -kErrOtherDatabase;
  }
  TCvdSessionContext* session = Session();
  TCvdLinkModel* model = session == nullptr ? nullptr : session->LinkModel();
  if (model == nullptr) return kApiSqlNotExecutable;

  // The cursors' own table names are the defaults with which the parsing of the link text starts.
  std::string table1 = relation.Name(), table2 = master->GetRelation().Name();
  std::u16string fields1, fields2;
  const std::u16string text = os::AnsiToWide(linkText);
  if (!text.empty()) {
    if (const int16_t r = ParseLinkSide(1, text, table1, fields1); r < 0) return r;
    if (const int16_t r = ParseLinkSide(2, text, table2, fields2); r < 0) return r;
  }

  uint16_t masterTable = master->TableHandle();
  int16_t alias = 0;
  // A table linked with itself needs a second handle, otherwise the model could not tell master
  // from detail. From here on masterTable is the alias.
  if (masterTable == tableHandle_) {
    alias = session->OpenAliasRelation(masterTable, table2);
    if (alias < 0) return alias;
    masterTable = static_cast<uint16_t>(alias);
  }

  int16_t answer = 0;
  // Brackets stand for a Relation column, and the side without fields shows where it belongs: with
  // fields1 empty it is a column of the master, with fields2 empty one of the detail table.
  if (text.find(u"[]") != std::u16string::npos) {
    if (fields1.empty())
      answer = LinkRelationColumn(services_, *session, *model, masterTable, fields2);
    else if (fields2.empty())
      answer = LinkRelationColumn(services_, *session, *model, tableHandle_, fields1);
  } else if (!text.empty()) {
    answer = model->AddTemporaryLink(
        FormatLinkCondition(os::AnsiToWide(table1), os::AnsiToWide(table2), fields1, fields2));
    if (answer > 0) answer = 0;
  }

  if (answer >= 0) {
    const uint16_t primary = model->PrimaryTable();
    model->SetPrimaryTable(masterTable);
    const bool viewWasOn = filterActive_;
    // The view has to be off while the link is built, so that LinkedView fills the accessor's own
    // list and not the exchanged filter result.
    if (viewWasOn) SetFilterActive(false);
    answer = LinkedView(*session, *model, *master, masterTable, masterRecordNo, orderText);
    if (viewWasOn) {
      // After a successful join the accessor is in marked order, so the filter runs over the
      // linked records alone. If the link finds 40 records and 12 of them meet the filter, the
      // view shows 12.
      marks_->Clear();
      if (!filterCode_.empty()) MarkRecordsOfView(filterCode_, filterOptions_, nullptr);
      SetFilterActive(true);
    }
    model->SetPrimaryTable(primary);
  }
  // Reached after a failed link as well. The links go first, as they may name the alias that is
  // closed next.
  model->RemoveTemporaryLinks();
  if (alias > 0) session->CloseAliasRelation(static_cast<uint16_t>(alias));
  return answer;
}

int16_t TCvdCursor::LinkedView(TCvdSessionContext& session, TCvdLinkModel& model,
                               TCvdCursor& master, uint16_t masterTable, int32_t masterRecordNo,
                               std::string_view orderText) {
  TCvdRelation& relation = GetRelation();
  TCvdIndexFields orderFields{};
  bool sorted = false;
  int16_t answer = 0;
  if (!orderText.empty()) {
    TCvdCoder* coder = services_.Coder();
    answer = coder == nullptr ? int16_t{kApiSqlNotExecutable}
                              : coder->CompileShortKeyFields(orderText, tableHandle_, orderFields);
    if (answer > 0) answer = 0;
    sorted = answer == 0;
  }

  // An order text that did not compile still gives the whole table in physical order here, with
  // the error as the answer.
  if (model.MasterOf(tableHandle_) == 0) {
    // Not joined with the master: the whole table, in the order asked for
    // when an index serves it.
    accessor_->SetOrder(TCvdAccessor::kOrderPhysical, 255);
    if (sorted) {
      const int16_t index = relation.FindIndexForShortFields(orderFields, false, false);
      if (index >= 0) accessor_->SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(index));
    }
    if (accessor_->First() < 0) accessor_->ClearPosition();
    return answer;
  }
  // Set only for a direct link; when other tables lie between master and detail, DetailOf becomes
  // 0.
  DetailOf = model.MasterOf(tableHandle_) == masterTable
                 ? static_cast<uint8_t>(master.CursorHandle())
                 : uint8_t{0};
  if (answer < 0) return answer;

  TCvdBookmarkList& marks = accessor_->Marks();
  marks.Clear();
  TCvdRelation* masterRelation = session.RelationOf(masterTable);
  // Optional, because the master's bracket is opened only after the detail's was granted. If
  // either is missing, the list stays empty and the position is cleared.
  std::optional<TCvdBracket> reading;
  std::optional<TCvdBracket> masterReading;
  if (masterRelation != nullptr) {
    reading.emplace(relation, false);
    if (reading->Result() >= 0) masterReading.emplace(*masterRelation, false);
  }
  if (!masterReading || masterReading->Result() < 0) {
    accessor_->ClearPosition();
    return answer;
  }

  std::unique_ptr<TCvdLinkPlan> plan = session.NewLinkPlan();
  if (plan == nullptr) answer = kApiSqlNotExecutable;
  if (answer == 0) {
    TCvdRelationSet relations{};
    HandleSetOf(tableHandle_, relations);
    // Climbs from the detail table through its masters. With 3 under 5 and 5 under 2, the set
    // becomes 3, 5 and 2. The test for handles already in the set ends the loop if the links form
    // a circle.
    for (uint16_t t = model.MasterOf(tableHandle_); t != 0 && !HandleInSet(relations, t);
         t = model.MasterOf(t))
      IncludeHandle(relations, t);
    // Paired with the pop below, so failures in between are carried in answer and do not return.
    session.PushDefaultContextState();
    answer = plan->BuildFromLinks(model, relations);
    TCvdAccessor* planMaster = answer < 0 ? nullptr : plan->AccessorOf(masterTable);
    TCvdAccessor* planDetail = answer < 0 ? nullptr : plan->AccessorOf(tableHandle_);
    if (answer >= 0 && (planMaster == nullptr || planDetail == nullptr))
      answer = kApiSqlNotExecutable;
    if (answer >= 0) {
      // The plan's master accessor takes over the state of the master cursor's accessor before it
      // is fixed to the one record whose details are wanted.
      planMaster->Assign(master.Accessor(), 0);
      answer = plan->FixRecord(masterTable, masterRecordNo);
    }
    if (answer >= 0) answer = plan->Restart();
    // A master record number of 0 or less has no details: the list stays empty and the call still
    // succeeds.
    if (answer >= 0 && masterRecordNo > 0) {
      if (sorted) {
        // Keys of the order fields, sorted by the relation's key order; a
        // record joined more than once is shown once, at its first place.
        TCvdKeyBuilder builder(relation, orderFields);
        const size_t keySize = static_cast<size_t>(builder.KeySize());
        std::vector<uint8_t> keys;
        std::vector<int32_t> recordNos;
        while (plan->Next()) {
          const int32_t recordNo = planDetail->RecordNo();
          // The keys lie one after another in a single buffer. With a key size of 12, the third
          // row grows it from 24 to 36 bytes and is built at offset 24. The address is taken after
          // the resize, which may move the buffer.
          keys.resize(keys.size() + keySize);
          builder.Build(planDetail->GetRecordBuffer(), keys.data() + keys.size() - keySize,
                        recordNo);
          recordNos.push_back(recordNo);
        }
        std::vector<size_t> order(recordNos.size());
        std::iota(order.begin(), order.end(), size_t{0});
        // Positions are sorted, not the keys, so that keys and record numbers keep matching by
        // index. The stable sort leaves rows with equal keys in the order of the join.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
          bool unique = false;
          return relation.CompareKeys(keys.data() + a * keySize, keys.data() + b * keySize, unique,
                                      orderFields);
        });
        for (size_t i : order)
          if (marks.IndexOf(recordNos[i]) < 0) marks.Add(recordNos[i]);
      } else {
        // Two relations join one way; more may reach a record twice.
        const bool once = plan->RelationCount() > 2;
        while (plan->Next()) {
          const int32_t recordNo = planDetail->RecordNo();
          if (!once || marks.IndexOf(recordNo) < 0) marks.Add(recordNo);
        }
      }
      // A scan cut short by a failing read is no complete detail list.
      if (plan->LastError() < 0) answer = plan->LastError();
    }
    // The plan is destroyed before the context state it was built under is popped.
    plan.reset();
    session.PopDefaultContextState();
  }
  masterReading->End();
  reading->End();
  // Set after a failure too; the cursor then shows the records collected so far, or none.
  accessor_->SetOrder(TCvdAccessor::kOrderMarked, 255);
  if (accessor_->First() < 0) accessor_->ClearPosition();
  return answer < 0 ? answer : int16_t{0};
}

// Puts the accessor into insert state and copies the master's link columns into the new record.
// Without a usable master or link model the new record stays as NewRecord made it, and the answer
// is still 0.
int16_t TCvdCursor::NewDetailRecord(uint16_t masterCursor) {
  if (accessor_->NewRecord() < 0) return kApiCannotWrite;
  TCvdCursor* master = CursorOf(masterCursor);
  TCvdSessionContext* session = Session();
  TCvdLinkModel* model = session == nullptr ? nullptr : session->LinkModel();
  if (master == nullptr || model == nullptr || &master->Services() != &services_) return 0;

  const uint16_t primary = model->PrimaryTable();
  if (!LinkText.empty()) model->AddTemporaryLink(os::AnsiToWide(LinkText));
  // The model answers MasterOf relative to its primary table, so the master must be set before the
  // question below. The old primary table is put back at the end.
  model->SetPrimaryTable(master->TableHandle());
  TCvdLinkColumns own{}, masters{};
  if (model->MasterOf(tableHandle_) == master->TableHandle() &&
      model->LinkColumns(tableHandle_, own, masters)) {
    TCvdRelation& masterRelation = master->GetRelation();
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < own.size(); ++i) {
      // Both column lists are read in step, and the copy ends where either has 0 or the end value.
      // The next test also ends it at a column number that its table does not have.
      if (own[i] == 0 || own[i] == kColumnListEnd || masters[i] == 0 ||
          masters[i] == kColumnListEnd)
        break;
      if (masters[i] > masterRelation.ColumnCount() || own[i] > GetRelation().ColumnCount()) break;
      // Cleared for each column, so no bytes of a longer value copied before remain in the buffer.
      bytes.assign(static_cast<size_t>(masterRelation.ColumnSize(masters[i])) + 8, 0);
      int16_t present = 0;
      // A value that cannot be read is treated like one that is absent, and the detail column is
      // set as such.
      if (master->Accessor().GetColumnBytes(masters[i], bytes, present) < 0) present = 0;
      accessor_->SetColumnNative(own[i], bytes.data(), present == 0);
    }
  }
  // Fills the defaults and computed columns from the master's values, for
  // the caller to see while editing. A failing expression is not this
  // call's answer: the detail record is still in insert state, and posting
  // it validates again and answers the failure then.
  (void)ValidateRecord(services_, tableHandle_, accessor_->GetRecordBuffer(),
                       kValidateBeforeAppend);
  model->RemoveTemporaryLinks();
  model->SetPrimaryTable(primary);
  return 0;
}

}  // namespace cvd
