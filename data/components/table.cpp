// TCvdTable (see table.h).
#include "data/components/table.h"
#include "data/components/table_structure.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/session/api/api_records.h"
#include "engine/session/api/api_usage.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/record/definition_records.h"
#include "platform/os/text_codec.h"

namespace cvd::data {

using db::TDataSetState;

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold for bytes above 127, such as umlauts in the ANSI names used here.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The length test runs first, so the subtraction in substr cannot wrap; a string shorter than the
// tail simply does not match.
bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && Upper(s.substr(s.size() - tail.size())) == Upper(tail);
}

// The name without directory (either kind of separator).
std::string WithoutDirectory(const std::string& name) {
  // Without a separator the whole name is the answer, and a name that ends in a separator gives an
  // empty string.
  size_t at = name.find_last_of("\\/");
  return at == std::string::npos ? name : name.substr(at + 1);
}

// Only the extension ".dat" goes, in any case: "Orders.DAT" becomes "Orders", while "Orders.tmp"
// stays as it is.
std::string WithoutDat(std::string name) {
  if (EndsWithNoCase(name, ".dat")) name.resize(name.size() - 4);
  return name;
}

// Items separated by ';', double quotes protecting an item.
std::vector<std::string> SplitQuoted(const std::string& text) {
  // The quotes themselves are dropped, so the text A;"B;C" gives the two items A and B;C. A
  // missing closing quote makes the rest of the text one item.
  std::vector<std::string> items;
  std::string item;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  // An empty text gives an empty list, but once a separator has been seen the last item counts
  // even when it is empty: "A;" gives "A" and "".
  if (!item.empty() || !items.empty()) items.push_back(item);
  for (std::string& s : items) {
    // Blanks are trimmed after the quotes are gone, so leading and trailing blanks inside quotes
    // are lost too. An item of blanks alone becomes empty but keeps its place, which matters where
    // two lists are paired by position.
    size_t a = s.find_first_not_of(' ');
    size_t b = s.find_last_not_of(' ');
    s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  }
  return items;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Turns a field list into the engine's notation: "A;B" becomes "$A,$B". An empty list stays empty
// instead of becoming a lone "$".
std::string FieldList(const std::string& fields) {
  return fields.empty() ? std::string() : "$" + ReplaceAll(fields, ";", ",$");
}

}  // namespace

// Both handlers hold the table by reference, so the link must not outlive it; the table owns the
// link through masterLink_.
TCvdMasterDataLink::TCvdMasterDataLink(TCvdTable& table) : db::TMasterDataLink(table) {
  OnMasterChange = [&table](db::TMasterDataLink&) { table.MasterChanged(); };
  OnMasterDisable = [&table](db::TMasterDataLink&) { table.MasterDisabled(); };
}

// ----------------------------------------------------------------------------
// Construction and properties

TCvdTable::TCvdTable(db::TComponent* owner)
    : TCvdDataSet(owner), fulltextIndexDefs_(this), masterLink_(std::make_unique<TCvdMasterDataLink>(*this)) {
  // Level 4 is the starting value. The level decides how ResolveIndexName treats index names and
  // which engine search ApplyFilter uses for words.
  TableLevel = 4;
  // The index definitions can be fetched for a closed table, because UpdateIndexDefs opens a table
  // handle when there is no cursor. The full-text definitions are read only while a cursor exists.
  indexDefs_.OnUpdate = [this] { UpdateIndexDefs(); };
  fulltextIndexDefs_.OnUpdate = [this](TCvdFulltextIndexDefs&) {
    if (CursorHandle > 0) ReadFulltextIndexDefs();
  };
}

// Closing happens here, while the members of this class still exist, because closing works with
// them. The master link is detached last.
TCvdTable::~TCvdTable() {
  MarkDestroying();
  if (Active()) Close();
  masterLink_->SetDataSource(nullptr);
}

// While the component is loading, the name is stored without checks or events. Afterwards a change
// needs a closed table, and setting the same name again does nothing, even on an open table.
void TCvdTable::SetTableName(const std::string& name) {
  if (Loading()) {
    tableName_ = name;
    return;
  }
  if (name == tableName_) return;
  CheckInactive();
  tableName_ = name;
  // The handle belongs to the former name. With 0 in its place, SetMasterSource does not take the
  // table for an opened one.
  TableHandle = 0;
  DataEvent(db::TDataEvent::dePropertyChange, 0);
}

// The flag is read only on opening, in OpenTableHandle and InternalOpen, so a change on an open
// table would have no effect; hence the table must be closed.
void TCvdTable::SetReadOnly(bool value) {
  CheckInactive();
  readOnly_ = value;
}

// Exclusive use is part of the mode that OpenTableHandle passes to the engine, so it can only be
// chosen before opening.
void TCvdTable::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

void TCvdTable::SetTableLevel(int level) {
  if (level < 1 || level > 5) db::DatabaseError("G\xFCltige Tabellen-Level sind 1 bis 5", this);
  TableLevel = level;
}

// The free notification moves along with the pointer: the former table stops reporting to this
// one, and the new one reports its destruction, upon which Notification clears the pointer.
void TCvdTable::SetFullTextTable(TCvdTable* table) {
  if (fullTextTable_ != nullptr) fullTextTable_->RemoveFreeNotification(*this);
  fullTextTable_ = table;
  if (table != nullptr) table->FreeNotification(*this);
}

// Clears the pointers to a component that is being destroyed, so that none is left dangling. For
// the master source the link has to let go as well, since it holds the source on its own.
void TCvdTable::Notification(db::TComponent& component, db::TOperation operation) {
  TCvdDataSet::Notification(component, operation);
  if (operation != db::TOperation::opRemove) return;
  if (&component == fullTextTable_) fullTextTable_ = nullptr;
  if (&component == masterSource_) {
    masterSource_ = nullptr;
    masterLink_->SetDataSource(nullptr);
  }
}

// From level 4 an index goes by a bare name, so "Name.IND" becomes "Name". Below that it is a
// file, so "Name" becomes "Name.ind", while a name that already has an extension is kept. Dots in
// the directory do not count as an extension, and an empty name stays empty.
std::string TCvdTable::ResolveIndexName(const std::string& name) const {
  if (TableLevel >= 4) return EndsWithNoCase(name, ".IND") ? name.substr(0, name.size() - 4) : name;
  if (!name.empty() && WithoutDirectory(name).find('.') == std::string::npos) return name + ".ind";
  return name;
}

std::string TCvdTable::GetOrderName() { return indexName_.empty() ? TCvdDataSet::GetOrderName() : indexName_; }

// On a closed table the name is only stored, and InternalOpen applies it through SwitchToIndex.
void TCvdTable::SetIndexName(const std::string& name) {
  if (name == indexName_) return;
  indexName_ = name;
  if (CursorHandle > 0 && Active()) {
    SwitchToIndex();
    // Changing the order must not change the current record: the cursor goes back to the record of
    // the active buffer before Resync fills the buffers around it in the new order.
    if (ActiveBuffer() != nullptr && !IsEmpty()) InternalSetToRecord(ActiveBuffer());
    Resync(0);
  }
}

// Stores the resolved form of the name back into indexName_, so later engine calls with it use the
// spelling that fits the table level. A missing index has its own answer and is reported without
// an engine code; other failures carry the code.
void TCvdTable::SwitchToIndex() {
  indexName_ = ResolveIndexName(indexName_);
  ForgetMarkCount();
  std::int16_t r = CvdEng::SetMarkOrder(CursorHandle, indexName_.c_str());
  if (r == kApiNoIndex) db::DatabaseErrorFmt("Index %s existiert nicht", {indexName_}, this);
  if (r != 0) RaiseCorvoDBErrorFmt(SessionOf(), "Index %s existiert nicht", {indexName_}, r);
}

// An engine error is answered like "no index", with an empty text. LinkToMaster uses the result as
// the sort order of the marks. The length 255 leaves the last byte of the zeroed buffer as
// terminator.
std::string TCvdTable::GetIndexFieldText() {
  if (indexName_.empty()) return {};
  std::array<char, 256> text{};
  std::int16_t r = CvdEng::GetIndexFields(TableHandle, indexName_.c_str(), text.data(), 255, 0, 1);
  return r < 0 ? std::string() : std::string(text.data());
}

// Unlike GetIndexFieldText, this keeps an engine error (no value) apart from an index whose text
// is empty.
std::optional<std::string> TCvdTable::IndexFieldsOf(const std::string& name, bool plainNames, int lengthMode) {
  std::array<char, 1025> text{};
  const std::int16_t r = CvdEng::GetIndexFields(TableHandle, name.c_str(), text.data(), 1024, plainNames ? 1 : 0,
                                                static_cast<std::uint8_t>(lengthMode));
  if (r < 0) return std::nullopt;
  return std::string(text.data());
}

// ----------------------------------------------------------------------------
// Opening

void TCvdTable::OpenTableHandle() {
  // Needs only a table name, not an open data set, so UpdateIndexDefs, DeleteIndex and a detail's
  // SetupMasterLink can call it on a closed table. The handle is stored in TableHandle and is not
  // closed by these callers.
  TCvdDatabase& database = GetDatabase();
  if (tableName_.empty()) db::DatabaseErrorFmt("No table name defined for \"%s\".", {Name()});
  std::u16string name = os::AnsiToWide(tableName_);
  std::int32_t r = database.OpenTableHandle(name, Password, OpenLinked ? 1 : 0,
                                            database.TableOpenMode(exclusive_, 15, FlushMode));
  // The second attempt, with 0 in place of 15, is made only after the answer -1, and only if
  // neither the table nor the database is set to read-only. Any other failure goes straight to the
  // error below.
  if (r == -1 && !readOnly_ && !database.ReadOnly())
    r = database.OpenTableHandle(name, Password, OpenLinked ? 1 : 0, database.TableOpenMode(exclusive_, 0, FlushMode));
  if (r < 1) RaiseCorvoDBErrorFmt(database.SessionHandle, "Opening table \"%s\"", {tableName_}, r);
  TableHandle = static_cast<std::int16_t>(r);
}

// Opens the table handle first, because the cursor is opened on it. CursorHandle is assigned only
// after the check, so a failed call does not leave an error code in it.
void TCvdTable::CreateCursor() {
  GetDatabase();
  OpenTableHandle();
  std::string label = Name().empty() ? "VCLTable_For_" + tableName_ : "VCLTable_" + Name();
  std::int16_t cursor = CvdEng::OpenCursor(TableHandle, label.c_str());
  if (cursor < 1) RaiseCorvoDBErrorFmt(SessionOf(), "CorvoDB Tabelle %s \xF6" "ffnen", {tableName_}, cursor);
  CursorHandle = cursor;
}

void TCvdTable::InternalOpen() {
  // The inherited part comes first, since the steps below work on the handles of an opened table.
  // If one of them throws, the catch block closes everything again, so no half-opened table
  // remains, and the caller still gets the original error.
  TCvdDataSet::InternalOpen();
  try {
    std::array<std::uint8_t, kTableInfoRecordSize> info{};
    // A failure here is tolerated: the three properties then keep their former values.
    if (CvdEng::GetTableInfo(TableHandle, info.data()) >= 0) {
      TCvdTableInfoRecord record = DecodeTableInfoRecord(info);
      LangDriver = record.LanguageDriver;
      EncryptionMethod = record.EncryptionMethod;
      Capacity = static_cast<std::int32_t>(record.Capacity);
    }
    if (masterSource_ != nullptr) {
      // The link has to be described before LinkToMaster can set the view. Both run before
      // InternalFirst, so the first record read is one of the master's details.
      SetupMasterLink();
      LinkToMaster();
    }
    // Read-only can only take the right to write away; a cursor that is not writable stays so.
    CursorWritable = CursorWritable && !readOnly_;
    for (int i = 0; i < 3; ++i) KeyBuffer(i);
    ReadIndexDefs();
    ReadFulltextIndexDefs();
    ReadConstraints();
    ReadForeignKeyDefs();
    SwitchToIndex();
    InternalFirst();
  } catch (...) {
    InternalClose();
    throw;
  }
}

void TCvdTable::InternalClose() { TCvdDataSet::InternalClose(); }

// ----------------------------------------------------------------------------
// Definitions

void TCvdTable::ReadIndexDefs() {
  // Updated becomes true only at the end, once the list is complete.
  indexDefs_.Updated = false;
  indexDefs_.BeginUpdate();
  indexDefs_.Clear();
  std::array<char, 1024> names{};
  CvdEng::GetIndexNames(TableHandle, names.data(), 1023);
  std::string all(names.data());
  size_t start = 0;
  while (start < all.size()) {
    size_t comma = all.find(',', start);
    std::string name = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? all.size() : comma + 1;
    // Adjacent commas give empty names, which are skipped.
    if (name.empty()) continue;
    std::array<char, 256> text{};
    // The answer also tells the kind of index: negative for one that cannot be read, 1 for unique
    // and 2 for primary.
    std::int16_t k = CvdEng::GetIndexFields(TableHandle, name.c_str(), text.data(), 255, 1, 1);
    db::TIndexDef& def = indexDefs_.Add(name, "", 0);
    if (k < 0) {
      // A defective index stays in the list under its name, with this text as its expression, so
      // that a user can see it and delete it.
      def.Expression = "DEFECT, DELETE AND RECREATE";
      continue;
    }
    std::string t(text.data());
    // A text that starts with a parenthesis is an expression and is kept whole; anything else is a
    // list of columns.
    if (!t.empty() && t[0] == '(') {
      def.Expression = t;
      def.Options = db::ixExpression;
    } else if (!t.empty()) {
      std::vector<std::string> items;
      std::string item;
      // Commas inside braces belong to the item, so "A{x,y},B" gives the two items "A{x,y}" and
      // "B".
      int depth = 0;
      for (char c : t) {
        if (c == '{') ++depth;
        if (c == '}' && depth > 0) --depth;
        if (c == ',' && depth == 0) {
          items.push_back(item);
          item.clear();
        } else {
          item += c;
        }
      }
      items.push_back(item);
      // A leading '-' marks a descending column. It is removed from the name, and the column goes
      // into both lists: "Name, -Date" gives the fields "Name;Date" and the descending fields
      // "Date".
      std::string fields, desc;
      for (std::string& it : items) {
        // The engine writes ", " between items: a blank before a '-' must
        // not hide that the item sorts downwards.
        const size_t first = it.find_first_not_of(' ');
        it = first == std::string::npos ? std::string() : it.substr(first, it.find_last_not_of(' ') - first + 1);
        if (!it.empty() && it[0] == '-') {
          it.erase(0, 1);
          desc += (desc.empty() ? "" : ";") + it;
        }
        fields += (fields.empty() ? "" : ";") + it;
      }
      def.Fields = fields;
      def.DescFields = desc;
    }
    // The flags are added with |=, so an index by expression keeps ixExpression. A primary index
    // is marked as unique too.
    if (k == 2) def.Options |= db::ixPrimary | db::ixUnique;
    if (k == 1) def.Options |= db::ixUnique;
  }
  indexDefs_.EndUpdate();
  indexDefs_.Updated = true;
}

void TCvdTable::ReadFulltextIndexDefs() {
  fulltextIndexDefs_.Clear();
  std::int16_t count = CvdEng::GetFullTextIndexCount(TableHandle);
  // The engine counts full-text indexes from 1. A negative count, which reports an error, leaves
  // the list empty.
  for (std::int16_t i = 1; i <= count; ++i) {
    TCvdFulltextIndexDef& def = fulltextIndexDefs_.Add();
    std::array<std::uint8_t, kFullTextIndexInfoSize> record{};
    std::int16_t r = CvdEng::GetFullTextIndex(TableHandle, i, record.data());
    // The record is decoded before the result is tested, because the name is wanted for a
    // defective index as well.
    TCvdFullTextIndexInfo info = DecodeFullTextIndexInfo(record);
    def.Name = info.Name;
    if (r < 0) {
      def.Fields = "DEFECT, DELETE AND RECREATE";
      def.Dictionary.clear();
    } else {
      def.Fields = ReplaceAll(info.Fields, ",", ";");
      def.Dictionary = info.WordTable;
    }
  }
}

void TCvdTable::ReadConstraints() {
  Constraints().Clear();
  std::int16_t count = CvdEng::GetCheckCount(TableHandle);
  // Checks are counted from 0, unlike full-text indexes and foreign keys, which start at 1. A
  // check that cannot be read is left out, and the rest are still loaded.
  for (std::int16_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, kCheckSpecSize> record{};
    if (CvdEng::GetCheck(TableHandle, i, record.data()) < 0) continue;
    TCvdCheckSpec check = DecodeCheckSpec(record);
    db::TCheckConstraint& c = Constraints().Add();
    // The name of the check serves as the error message of the constraint.
    c.ErrorMessage = check.Name;
    c.ImportedConstraint = os::WideToAnsi(check.Condition);
  }
}

void TCvdTable::ReadForeignKeyDefs() {
  ForeignKeyDefs().Clear();
  std::int16_t count = CvdEng::GetForeignKeyCount(TableHandle);
  // Counted from 1 up to and including the count; rules that cannot be read are skipped.
  for (std::int16_t i = 1; i <= count; ++i) {
    std::array<std::uint8_t, kIntegrityRuleSpecSize> record{};
    if (CvdEng::GetForeignKey(TableHandle, i, record.data()) < 0) continue;
    TCvdIntegrityRuleSpec rule = DecodeIntegrityRuleSpec(record);
    TCvdForeignKeyDef& def = ForeignKeyDefs().Add();
    def.Name = rule.Name;
    def.ParentTableName = rule.ReferencedTable.substr(0, 44);
    def.ParentFields = ReplaceAll(rule.ReferencedColumns, ",", ";");
    def.ChildFields = ReplaceAll(rule.Columns, ",", ";");
    // Only the low byte holds the action; higher bits are masked off before the cast.
    def.UpdateAction = static_cast<TCvdForeignKeyAction>(rule.UpdateRule & 0xFF);
    def.DeleteAction = static_cast<TCvdForeignKeyAction>(rule.DeleteRule & 0xFF);
  }
}

// With a cursor the table handle is already there. Without one, a handle is opened just to read
// the definitions, which makes them available on a closed table.
void TCvdTable::UpdateIndexDefs() {
  if (CursorHandle > 0) {
    ReadIndexDefs();
    return;
  }
  OpenTableHandle();
  ReadIndexDefs();
}

void TCvdTable::Assign(const TCvdTable& source) {
  tableName_ = source.tableName_;
  EncryptionMethod = source.EncryptionMethod;
  Password = source.Password;
  readOnly_ = source.readOnly_;
  exclusive_ = source.exclusive_;
  indexName_ = source.indexName_;
  indexDefs_.Assign(source.indexDefs_);
  fulltextIndexDefs_.Assign(source.fulltextIndexDefs_);
  FulltextIndexName = source.FulltextIndexName;
  StoreDefs = source.StoreDefs;
  fullTextTable_ = source.fullTextTable_;
  masterSource_ = source.masterSource_;
  masterFields_ = source.masterFields_;
  detailFields_ = source.detailFields_;
  LangDriver = source.LangDriver;
  Capacity = source.Capacity;
  FlushMode = source.FlushMode;
  OpenLinked = source.OpenLinked;
}

// ----------------------------------------------------------------------------
// Master and detail

TCvdTable* TCvdTable::MasterTable() const {
  // Null means either that there is no master or that the master is another kind of data set.
  // LinkedByMarks depends on the second meaning, and therefore tests MasterDataSet as well.
  return masterSource_ == nullptr ? nullptr : dynamic_cast<TCvdTable*>(masterSource_->DataSet());
}

db::TDataSet* TCvdTable::MasterDataSet() const {
  return masterSource_ == nullptr ? nullptr : masterSource_->DataSet();
}

void TCvdTable::SetMasterSource(db::TDataSource* source) {
  if (source != nullptr) {
    db::TDataSet* ds = source->DataSet();
    // Both circle checks come before any change, so a refused source leaves the existing link as
    // it was.
    if (ds == this) db::DatabaseError("Zirkul\xE4re Datenverkn\xFCpfung ist nicht erlaubt", this);
    // A master that follows this table, at any depth, would make a circle.
    for (auto* t = dynamic_cast<TCvdTable*>(ds); t != nullptr; t = t->MasterTable())
      if (t->MasterDataSet() == this) db::DatabaseError("Zirkul\xE4re Datenverkn\xFCpfung ist nicht erlaubt", this);
  }
  // The notification moves from the old source to the new one, so that Notification hears of the
  // destruction of the current source.
  if (masterSource_ != nullptr) masterSource_->RemoveFreeNotification(*this);
  masterSource_ = source;
  if (source != nullptr) source->FreeNotification(*this);
  // Detaching takes effect at once. A new source is set up now only if a table handle exists;
  // otherwise InternalOpen does it.
  if (source == nullptr || TableHandle > 0) SetupMasterLink();
}

// With an engine link the link object holds all field names of the master, filled in by
// SetupMasterLink, and not a choice made by the user; an open table therefore answers an empty
// text.
std::string TCvdTable::MasterFields() const {
  if (Active()) return masterLink_->EngineLink ? std::string() : masterLink_->FieldNames();
  return masterFields_;
}

void TCvdTable::SetMasterFields(const std::string& fields) {
  masterFields_ = fields;
  masterLink_->SetFieldNames(fields);
}

void TCvdTable::SetDetailFields(const std::string& fields) {
  if (fields == detailFields_) return;
  detailFields_ = fields;
  // On a closed table the new value is only stored, and InternalOpen sets up the link. On an open
  // one the link is described anew here, while the view itself changes with the next LinkToMaster.
  if (CursorHandle > 0) SetupMasterLink();
}

// There are two kinds of link. If the master is a TCvdTable and no master fields are named, the
// engine's own knowledge of the two tables is used and EngineLink is set. In all other cases the
// named fields form the link.
void TCvdTable::SetupMasterLink() {
  if (masterSource_ == nullptr) {
    masterLink_->SetDataSource(nullptr);
    return;
  }
  db::TDataSet* master = masterSource_->DataSet();
  if (master == nullptr) return;
  TCvdTable* table = dynamic_cast<TCvdTable*>(master);
  if (table != nullptr && masterFields_.empty()) {
    // The engine call below needs a table handle of the master, which may not be open yet.
    table->OpenTableHandle();
    std::array<char, 256> a{}, b{};
    std::int16_t r = CvdEng::GetMasterLinkFor(TableHandle, table->TableHandle, a.data(), b.data(), 255, 255);
    // A link column named by DetailFields links the two as well.
    if (r > 0 || MasterLinkParts().Valid) {
      // The link watches all fields of the master, joined as "A;B;C", since in this branch no
      // master field has been named.
      std::string names;
      for (int i = 0; i < master->FieldCount(); ++i)
        names += (i ? ";" : "") + master->Fields()[i].FieldName;
      masterLink_->SetDataSource(masterSource_);
      masterLink_->SetFieldNames(names);
    }
    masterLink_->EngineLink = true;
    return;
  }
  masterLink_->SetDataSource(masterSource_);
  masterLink_->SetFieldNames(masterFields_);
  masterLink_->EngineLink = false;
}

// Describes how the two tables are tied, in the engine's notation. If neither side names fields,
// or DetailFields names no column that points to the master, Valid stays false and the texts for
// the fields stay empty, which leaves the link to the session.
TCvdTable::TLinkParts TCvdTable::MasterLinkParts() {
  TLinkParts p;
  TCvdTable* master = MasterTable();
  if (master == nullptr) return p;
  p.MasterTable = WithoutDat(WithoutDirectory(master->tableName_));
  p.DetailTable = WithoutDat(WithoutDirectory(tableName_));
  if (masterFields_.empty() && !detailFields_.empty()) {
    // Only DetailFields is given: it must be a link or relation column whose ExtraText names the
    // master table, compared without regard to case.
    TCvdFieldDef* d = FieldDefsCvd().Count() > 0 ? FieldDefsCvd().Find(detailFields_) : nullptr;
    if (d != nullptr &&
        (d->DataTypeCvd() == TCvdDataType::dtLink || d->DataTypeCvd() == TCvdDataType::dtRelation) &&
        Upper(d->ExtraText) == Upper(p.MasterTable)) {
      // A link column is matched with the auto-increment column of the master; a relation column
      // leaves the master side empty. With the link column "Customer" and the master's column "No"
      // the parts are "$Customer" and "$No".
      std::string key = d->DataTypeCvd() == TCvdDataType::dtLink ? FindAutoIncColumn(master->tableName_) : "";
      p.DetailFields = FieldList(detailFields_);
      p.MasterFields = FieldList(key);
      p.Valid = true;
    }
  } else if (!masterFields_.empty() && detailFields_.empty()) {
    // Only MasterFields is given. By default the detail column has the same name; if the master's
    // column is a link to this table, its counterpart is this table's auto-increment column, and
    // for a relation the detail side is empty.
    TCvdFieldDef* m = master->FieldDefsCvd().Count() > 0 ? master->FieldDefsCvd().Find(masterFields_) : nullptr;
    std::string detailKey = masterFields_;
    if (m != nullptr &&
        (m->DataTypeCvd() == TCvdDataType::dtLink || m->DataTypeCvd() == TCvdDataType::dtRelation) &&
        Upper(m->ExtraText) == Upper(p.DetailTable))
      detailKey = m->DataTypeCvd() == TCvdDataType::dtLink ? FindAutoIncColumn(tableName_) : "";
    p.DetailFields = FieldList(detailKey);
    p.MasterFields = FieldList(masterFields_);
    p.Valid = true;
  } else if (!masterFields_.empty() && !detailFields_.empty()) {
    p.DetailFields = FieldList(detailFields_);
    p.MasterFields = FieldList(masterFields_);
    p.Valid = true;
  }
  return p;
}

// Takes plain field names and adds the "$" itself: "Orders", "CustNo", "Customers" and "No" give
// "$Orders[$CustNo]=$Customers[$No]".
std::string TCvdTable::FormatLinkText(const std::string& detailTable, const std::string& detailFields,
                                      const std::string& masterTable, const std::string& masterFields) {
  return "$" + detailTable + "[" + FieldList(detailFields) + "]=$" + masterTable + "[" + FieldList(masterFields) +
         "]";
}

std::string TCvdTable::BuildMasterLinkText() {
  // The field texts in the parts already carry their "$", so they must not pass through FieldList
  // or FormatLinkText again. LinkToMaster uses the result only in its error message.
  TLinkParts p = MasterLinkParts();
  if (!p.Valid) return {};
  return "$" + p.DetailTable + "[" + p.DetailFields + "]=$" + p.MasterTable + "[" + p.MasterFields + "]";
}

// Works on a temporary cursor of its own, so this table's cursor does not move. An empty answer
// means that the table was not found, could not be opened or has no such column.
std::string TCvdTable::FindAutoIncColumn(const std::string& tableName) {
  std::int16_t h = CvdEng::FindTable(GetDatabase().SessionHandle, os::AnsiToWide(tableName).c_str());
  if (h < 1) return {};
  std::int16_t cursor = CvdEng::OpenCursor(h, "FindAutoInc_Temp");
  if (cursor < 1) return {};
  std::string name;
  std::int16_t count = CvdEng::GetColumnCount(cursor);
  for (std::int16_t i = 1; i <= count; ++i) {
    std::array<std::uint8_t, kFieldSpecSize> record{};
    CvdEng::GetColumnDef(cursor, i, record.data());
    TCvdFieldSpec column = DecodeFieldSpec(record);
    if (column.Type == 9) {
      name = column.Name.substr(0, 40);
      // Leaves the loop instead of returning, so the temporary cursor is closed in one place.
      break;
    }
  }
  CvdEng::CloseCursor(cursor);
  return name;
}

// Restricts the cursor to the details of the master's current record. A TCvdTable as master is
// linked by the engine, cursor to cursor; for any other data set the matching records are marked
// through a condition. Without an active master nothing changes.
void TCvdTable::LinkToMaster() {
  db::TDataSet* master = MasterDataSet();
  if (master == nullptr || !master->Active()) return;
  // The master's cursor may stand elsewhere than its current record, so it is placed there before
  // its position is used.
  master->UpdateCursorPos();
  ForgetMarkCount();
  if (TCvdTable* table = dynamic_cast<TCvdTable*>(master)) {
    TLinkParts parts = MasterLinkParts();
    std::string linkText = BuildMasterLinkText();
    table->SyncCursor();
    std::string indexFields = GetIndexFieldText();
    // An empty text leaves the link to the session's own links.
    std::int16_t r = CvdEng::SetMasterCursor(CursorHandle, table->CursorHandle, table->GetRecordNumber(),
                                             parts.DetailFields.c_str(), parts.MasterFields.c_str());
    if (r < 0) RaiseCorvoDBError(SessionOf(), "Linking to master table:" + linkText, r);
    // The marks are put in the order of the chosen index; without an index they stay as the engine
    // set them.
    if (!indexFields.empty()) CvdEng::SortMarks(CursorHandle, indexFields.c_str());
  } else {
    if (masterFields_.empty()) db::DatabaseError("F\xFCr MasterFields muss ein Wert angegeben werden", this);
    std::vector<std::string> m = SplitQuoted(masterFields_);
    // Without DetailFields the detail columns are taken to have the same names as the master's.
    std::vector<std::string> d = SplitQuoted(detailFields_.empty() ? masterFields_ : detailFields_);
    // Builds one comparison per pair of fields, such as "CustNo = 12 and IsUndef(Region)". A null
    // value needs IsUndef, as there is no literal to compare with. If the lists differ in length,
    // the surplus names are ignored.
    std::u16string condition;
    for (size_t i = 0; i < m.size() && i < d.size(); ++i) {
      db::TField& field = master->FieldByName(m[i]);
      if (!condition.empty()) condition += u" and ";
      if (field.IsNull())
        condition += u"IsUndef(" + os::AnsiToWide(d[i]) + u")";
      else
        condition += os::AnsiToWide(d[i]) + u" = " + ValueToLiteral(field.Value(), FieldDefsCvd().FieldDefByName(d[i]));
    }
    // A pending recompute of the view would undo the marks set here.
    CvdEng::Resynchronize(CursorHandle, 1);
    // The records are marked in the order "Nummer", then sorted, and only then does the cursor
    // switch to "Markierung", the view of the marks.
    CvdEng::SetIndex(CursorHandle, "Nummer", 0);
    std::int32_t r = CvdEng::MarkByCondition(CursorHandle, condition.c_str(), 1, nullptr);
    if (r < 0) RaiseCorvoDBErrorFmt(SessionOf(), "CorvoDB Detail Tabelle %s \xF6" "ffnen", {tableName_}, r);
    // This depends on indexName_ and not on the cursor's current order, so the switch to "Nummer"
    // above does not affect it.
    std::string indexFields = GetIndexFieldText();
    CvdEng::SortMarks(CursorHandle, indexFields.c_str());
    CvdEng::SetIndex(CursorHandle, "Markierung", 1);
  }
  if (CursorHandle < 1)
    RaiseCorvoDBErrorFmt(SessionOf(), "CorvoDB Detail Tabelle %s \xF6" "ffnen", {tableName_}, CursorHandle);
}

void TCvdTable::MasterChanged() {
  CheckBrowseMode();
  // The record number is taken before the link changes. If that record can still be reached in the
  // new view, the table stays on it; otherwise it goes to the first detail.
  std::int32_t n = GetRecordNumber();
  LinkToMaster();
  if (n >= 1 && CvdEng::GotoRecord(CursorHandle, n) >= 1) {
    PositionState = 0;
    Resync(0);
  } else {
    First();
  }
}

void TCvdTable::MasterDisabled() {
  if (!Active()) return;
  // The link belongs to the cursor, so it is dropped by replacing the cursor with a new one. What
  // the old cursor carried has to be set up again: the callback, the marks, the filter and the
  // index order.
  CloseCursorHandle();
  CreateCursor();
  CvdEng::SetRecordMovedCallback(CursorHandle, &data::NotifyRecordMoved);
  MarksValid = false;
  if (Filtered()) ApplyFilterIfNeeded();
  SwitchToIndex();
  First();
}

// Without an active master this is a plain insert. With a TCvdTable the link is left to the
// engine, and with any other master the linking fields are filled in here.
void TCvdTable::InternalInsert() {
  db::TDataSet* master = MasterDataSet();
  if (master == nullptr || !master->Active()) {
    TCvdDataSet::InternalInsert();
    return;
  }
  if (auto* cvd = dynamic_cast<TCvdDataSet*>(master); cvd != nullptr && dynamic_cast<TCvdTable*>(master) != nullptr) {
    // The master's cursor is put on its current record before the insert, so that the engine
    // starts the new record under the right master.
    std::int32_t n = cvd->GetRecordNumber();
    if (n > 0) CvdEng::GotoRecord(cvd->CursorHandle, n);
    cvd->SyncCursor();
    TCvdDataSet::InternalInsert();
    return;
  }
  TCvdDataSet::InternalInsert();
  std::vector<std::string> m = SplitQuoted(masterFields_);
  std::vector<std::string> d = SplitQuoted(detailFields_.empty() ? masterFields_ : detailFields_);
  // The values are written in a temporary edit state, which is restored on success and on error
  // alike.
  TDataSetState old = SetTempState(TDataSetState::dsEdit);
  try {
    for (size_t i = 0; i < m.size() && i < d.size(); ++i) FieldByName(d[i]).SetValue(master->FieldByName(m[i]).Value());
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
}

void TCvdTable::InternalPost() {
  TCvdDataSet::InternalPost();
  RelinkByMarks();
}

void TCvdTable::InternalDelete() {
  TCvdDataSet::InternalDelete();
  RelinkByMarks();
}

// True only for a view that LinkToMaster built by condition, that is, for an active master that is
// not a TCvdTable. A view linked by the engine needs no marking again.
bool TCvdTable::LinkedByMarks() const {
  db::TDataSet* master = MasterDataSet();
  return master != nullptr && master->Active() && MasterTable() == nullptr && CursorHandle > 0;
}

void TCvdTable::KeepMarkedView() {
  // The engine recomputes a cursor's view when the table changed, and a
  // view of marks alone does not survive that: it is marked again.
  if (LinkedByMarks() && CvdEng::Resynchronize(CursorHandle, 1) == 1) LinkToMaster();
}

void TCvdTable::InternalFirst() {
  KeepMarkedView();
  TCvdDataSet::InternalFirst();
}

void TCvdTable::InternalLast() {
  KeepMarkedView();
  TCvdDataSet::InternalLast();
}

// The view is checked only when reading enters it from an end: forwards from state 1 or backwards
// from state 2. Marking again in the middle of a scroll would move the cursor away from its place.
db::TGetResult TCvdTable::GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) {
  if ((mode == db::TGetMode::gmNext && PositionState == 1) || (mode == db::TGetMode::gmPrior && PositionState == 2))
    KeepMarkedView();
  return TCvdDataSet::GetRecord(buffer, mode, doCheck);
}

int TCvdTable::GetRecords(std::span<db::TRecordBuffer> buffers, db::TGetMode mode, bool doCheck) {
  if ((mode == db::TGetMode::gmNext && PositionState == 1) || (mode == db::TGetMode::gmPrior && PositionState == 2))
    KeepMarkedView();
  return TCvdDataSet::GetRecords(buffers, mode, doCheck);
}

void TCvdTable::RelinkByMarks() {
  if (!LinkedByMarks()) return;
  // The engine's marks do not follow a posted or deleted record: the
  // condition is marked again and the cursor kept where the engine left it.
  std::int32_t n = CvdEng::GetRecordNo(CursorHandle);
  // Marking moves the cursor, which is why the record number was read before.
  LinkToMaster();
  if (n >= 1 && CvdEng::GotoRecord(CursorHandle, n) >= 1) return;
  // The record no longer belongs to the view, so the cursor goes to the first one; if there is
  // none, the state is set to 2.
  if (CvdEng::FirstRecord(CursorHandle) < 1) PositionState = 2;
}

// ----------------------------------------------------------------------------
// Word filter

void TCvdTable::ApplyFilter(const std::u16string& condition, const std::u16string& word, unsigned options) {
  // The condition is applied by the inherited method first; the word search then works on top of
  // it, and its last arguments tell the engine whether there was a condition.
  TCvdDataSet::ApplyFilter(condition, word, options);
  if (word.empty()) return;
  ForgetMarkCount();
  const TCvdProgressScope progress(this);
  if (TableLevel < 4) {
    if (fullTextTable_ == nullptr || !fullTextTable_->Active())
      db::DatabaseError("Schl\xFCsselwort-Tabelle muss f\xFCr den Schl\xFCsselwort-Filter definiert und offen sein", this);
    std::array<char, 256> text{};
    if (CvdEng::GetRelationColumn(TableHandle, fullTextTable_->TableHandle, text.data(), 255) < 0)
      db::DatabaseError(
          "Die Volltext-Tabelle ist nicht \xFC" "ber ein Relations-Feld verkn\xFCpft oder die erste Spalte ist nicht "
          "alphanummerisch",
          this);
    std::string column(text.data());
    // The engine may name several columns separated by commas; only the first is used, so
    // "Words,Weight" gives "Words".
    column = column.substr(0, column.find(','));
    std::array<char, 45> relFile{};
    CvdEng::GetRelationTableFile(TableHandle, column.c_str(), relFile.data(), 44);
    TCvdFullTextSearch search;
    // Below level 4 the engine reaches the keyword links through the
    // Relation column that ties the table to its keyword table.
    search.WordTable = os::AnsiToWide(column.substr(0, 44));
    search.RelationTables = {os::AnsiToWide(relFile.data())};
    search.SearchText = word.substr(0, 255);
    std::array<std::uint8_t, kFullTextSearchSize> record{};
    EncodeFullTextSearch(search, record);
    const std::u16string chars = u"_0123456789";
    // This has to follow EncodeFullTextSearch, which fills the record; the 11 characters take 22
    // bytes from offset 1114.
    std::memcpy(record.data() + 1114, chars.data(), chars.size() * 2);
    std::int32_t r = CvdEng::SearchFullText(CursorHandle, record, condition.empty() ? 0 : 1, 0);
    if (r < 0) RaiseCorvoDBError(SessionOf(), "Setze Filter", r);
  } else {
    std::int16_t r = CvdEng::FullTextSearch(CursorHandle, FulltextIndexName.c_str(), word.c_str(),
                                            condition.empty() ? 1 : 6);
    CheckResultFmt(r, SessionOf(), "Setting word filter", {});
  }
  // Reached only after a successful search, as errors leave the method earlier.
  MarksValid = true;
}

// ----------------------------------------------------------------------------
// Key searches and the rest

void TCvdTable::SetKey() { SetKeyMode(0, true); }

// Searches for the values in key buffer 0 through the current index, which must be set. On a hit
// the buffers are refilled around the record found; on a miss the caller decides where the cursor
// goes, as GotoKey and GotoNearest do.
bool TCvdTable::KeySearch(std::uint8_t exact, const char* operation) {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  if (indexName_.empty()) db::DatabaseError("GotoKey ben\xF6tigt einen aktiven Index", this);
  // The variable works both ways: it passes the wish for an exact search in and brings back
  // whether the match was exact. An exact search that ends on a merely similar record therefore
  // counts as a miss.
  std::uint8_t hit = exact;
  std::int32_t r = CvdEng::FindKeyOfRecord(CursorHandle, indexName_.c_str(),
                                           std::span<const std::uint8_t>(KeyBuffer(0), RecordSize), hit);
  if (r < 0) RaiseCorvoDBError(SessionOf(), operation, r);
  if (r >= 1 && (exact == 0 || hit != 0)) {
    PositionState = 0;
    Resync(exact ? db::rmExact | db::rmCenter : db::rmCenter);
    DoAfterScroll();
    return true;
  }
  return false;
}

bool TCvdTable::GotoKey() {
  bool found = KeySearch(1, "Schl\xFCsselsuche nach Datensatz");
  // The search may have moved the cursor even without a hit, so it is put back on the current
  // record.
  if (!found && ActiveBuffer() != nullptr && !IsEmpty()) InternalSetToRecord(ActiveBuffer());
  return found;
}

void TCvdTable::GotoNearest() {
  // No record at or behind the key was found, so the last one is taken as the nearest.
  if (!KeySearch(0, "Suche nach Datensatz mit bester \xDC" "bereinstimmung")) Last();
}

bool TCvdTable::Exists() {
  if (Active()) return true;
  if (tableName_.empty()) return false;
  return CvdEng::TableExists(GetDatabase().SessionHandle, tableName_.c_str()) == 1;
}

// The name in upper case without directory and ".dat": "data\Orders.dat" gives "ORDERS".
std::string TCvdTable::GetBaseTableName() const { return WithoutDat(Upper(WithoutDirectory(tableName_))); }

std::string TCvdTable::GetTableFileName() {
  // An open table asks the engine. A closed one composes the name: "Orders" in the directory
  // "C:\Data" gives "C:\Data\Orders.dat".
  if (Active()) {
    std::array<std::uint8_t, kTableInfoRecordSize> info{};
    std::int16_t r = CvdEng::GetTableInfo(TableHandle, info.data());
    if (r < 0) RaiseCorvoDBError(SessionOf(), "Retrieving table info", r);
    return DecodeTableInfoRecord(info).FileName;
  }
  std::string directory = GetDatabaseDirectory();
  std::string name = tableName_;
  // A leading separator or a colon in second place, as in "C:", makes the name absolute, and the
  // directory is not put in front.
  bool absolute = (!name.empty() && (name[0] == '\\' || name[0] == '/')) || (name.size() > 1 && name[1] == ':');
  if (!absolute && !directory.empty()) {
    if (directory.back() != '\\') directory += '\\';
    name = directory + name;
  }
  if (WithoutDirectory(name).find('.') == std::string::npos) name += ".dat";
  return name;
}

void TCvdTable::GetTableUsage(TCvdTableUsage& usage) {
  CheckActive();
  std::int16_t r = CvdEng::GetTableUsage(CursorHandle, usage);
  if (r < 0) RaiseCorvoDBError(SessionOf(), "Retrieving table usage", r);
}

}  // namespace cvd::data

// ----------------------------------------------------------------------------
// Structure

namespace cvd::data {

TCvdTableProperties TCvdTable::Properties() const {
  TCvdTableProperties p;
  p.TableName = tableName_;
  p.TableLevel = TableLevel;
  p.LangDriver = LangDriver;
  p.EncryptionMethod = EncryptionMethod;
  // A negative capacity becomes 0; cast directly, -1 would turn into 4294967295.
  p.Capacity = static_cast<std::uint32_t>(std::max<std::int32_t>(Capacity, 0));
  p.Password = Password;
  return p;
}

void TCvdTable::CreateTable() {
  CheckInactive();
  // The qualifier is needed because the method of the same name hides the free function.
  data::CreateTable(GetDatabase(), Properties(),
                    {&FieldDefsCvd(), &indexDefs_, &Constraints(), &ForeignKeyDefs(), &fulltextIndexDefs_}, this,
                    [this](const std::string& name) { return ResolveIndexName(name); });
}

void TCvdTable::AlterTable() {
  CheckActive();
  // The properties are copied, whereas the definitions are pointers to the live lists. These must
  // not be read anew from the table before RestructureTable has used them.
  const TCvdTableProperties props = Properties();
  const TCvdTableDefinitions defs{&FieldDefsCvd(), &indexDefs_, &Constraints(), &ForeignKeyDefs(), &fulltextIndexDefs_};
  // The records are built before the cursor goes: a bad definition leaves
  // the table open as it was.
  BuildTableSpecs(props, defs);
  CloseCursorHandle();
  try {
    RestructureTable(TableHandle, SessionOf(), props, defs, this);
  } catch (...) {
    // The table is unchanged; the data set keeps a cursor to stand on.
    try {
      // Close and Open need a cursor to work with, and reopening loads the definitions of the
      // unchanged table. An error in this attempt is swallowed, so that the caller gets the one
      // from the restructuring.
      CreateCursor();
      Close();
      Open();
    } catch (...) {
    }
    throw;
  }
  // The cursor was closed for the restructuring; after a new one is made, closing and opening
  // loads the new structure.
  CreateCursor();
  Close();
  Open();
}

void TCvdTable::DeleteTable() {
  CheckInactive();
  data::DeleteTable(GetDatabase(), tableName_, Password);
}

void TCvdTable::RenameTable(const std::string& newName) {
  CheckInactive();
  data::RenameTable(GetDatabase(), tableName_, newName, Password);
  // The name changes only after the engine has renamed the table; SetTableName also drops the old
  // handle.
  SetTableName(newName);
}

void TCvdTable::EmptyTable() {
  // The table is left as it was found: one opened here is closed again, on error too, and one that
  // was open stays open.
  const bool openedHere = !Active();
  if (openedHere) Open();
  try {
    data::EmptyTable(*this, tableName_);
  } catch (...) {
    if (openedHere) Close();
    throw;
  }
  if (openedHere) Close();
}

void TCvdTable::AddIndex(const std::string& name, const std::string& fields, std::uint32_t options,
                         const std::string& descFields) {
  FieldDefs().Update();
  // Building needs an open table, and one that was closed before is closed again on both paths.
  const bool wasActive = Active();
  Open();
  try {
    TCvdProgressScope scope(this);
    DoAddIndex(name, fields, descFields, options);
  } catch (...) {
    // The list is marked as out of date even after an error, so that it is read again from the
    // table.
    indexDefs_.Updated = false;
    if (!wasActive) Close();
    throw;
  }
  indexDefs_.Updated = false;
  if (!wasActive) Close();
}

// The order of the last two arguments differs from AddIndex: here the descending fields come
// before the options.
void TCvdTable::DoAddIndex(const std::string& name, const std::string& fields, const std::string& descFields,
                           std::uint32_t options) {
  data::DoAddIndex(TableHandle, SessionOf(), name, ResolveIndexName(name), fields, descFields, options,
                   static_cast<std::uint32_t>(std::max<std::int32_t>(Capacity, 0)));
}

// Works on a closed table too, since it opens the handle itself; the definitions are then marked
// as out of date.
void TCvdTable::DeleteIndex(const std::string& name) {
  OpenTableHandle();
  data::DeleteIndex(TableHandle, SessionOf(), name, ResolveIndexName(name));
  indexDefs_.Updated = false;
}

void TCvdTable::RegenerateIndex(const std::string& name) {
  CheckActive();
  data::RegenerateIndex(TableHandle, SessionOf(), name, this);
}

void TCvdTable::CreateFulltextIndex(const std::string& name, const std::string& fields, const std::string& dictionary) {
  data::CreateFulltextIndex(TableHandle, SessionOf(), name, fields, dictionary, this);
}

// Both tables must be open: this one, and the keyword table assigned as FullTextTable, whose base
// name goes into the description of the index.
void TCvdTable::CreateKeywordIndex(const std::string& fields, const std::string& relationField,
                                   std::int32_t upperLimit, const std::string& stopWordFile) {
  CheckActive();
  if (fullTextTable_ == nullptr || !fullTextTable_->Active())
    db::DatabaseError("Um einen Volltextindex zu erstellen, muss FullTextTable zugewiesen und ge\xF6" "ffnet sein");
  TCvdFullTextSpec description =
      KeywordIndexSpec(fullTextTable_->GetBaseTableName(), fields, relationField, upperLimit, stopWordFile);
  data::CreateKeywordIndex(TableHandle, SessionOf(), description, fullTextTable_->TableName(), this);
  // Both data sets are refreshed, so that neither goes on showing buffers read before the index
  // was built.
  Refresh();
  fullTextTable_->Refresh();
}

}  // namespace cvd::data
