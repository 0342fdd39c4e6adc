// The batch move.
#include "data/components/batch_move.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "data/components/table_structure.h"
#include "engine/foundation/schema/column_tools.h"
#include "engine/foundation/session/engine_parts.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/db/db_errors.h"
#include "platform/os/text_codec.h"

namespace cvd::data {

namespace {

// Blanks and tabs inside the text stay, only those at both ends go: " Kunden Nr " gives "Kunden
// Nr". A text of nothing else comes back empty.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Target and source of a mapping line; a line without '=' has no target.
void SplitLine(const std::string& line, std::string& target, std::string& source) {
  // The first '=' splits the line, so a later one belongs to the source: "A=B=C" gives target "A"
  // and source "B=C". Neither half is trimmed here; the callers do that and quote the raw halves
  // in some of their messages.
  size_t eq = line.find('=');
  if (eq == std::string::npos) {
    target.clear();
    source = line;
    return;
  }
  target = line.substr(0, eq);
  source = line.substr(eq + 1);
}

// The number after "$", or -1 when the rest is no number in range.
int DollarNumber(const std::string& text) {
  if (text.size() < 2 || text[0] != '$') return -1;
  if (!std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
  // At most five digits reach stoi, which therefore cannot overflow: "$32767" gives 32767,
  // "$32768" gives -1. "$0" passes as 0, so a caller that counts from 1 has to refuse it itself.
  if (text.size() > 6) return -1;
  int n = std::stoi(text.substr(1));
  return n <= 32767 ? n : -1;
}

// Marks a data set's controls disabled for the life of the guard.
class TControlsGuard {
 public:
  explicit TControlsGuard(db::TDataSet* dataSet) : dataSet_(dataSet) {
    if (dataSet_ != nullptr) dataSet_->DisableControls();
  }
  ~TControlsGuard() {
    if (dataSet_ != nullptr) dataSet_->EnableControls();
  }

 private:
  db::TDataSet* dataSet_;
};

// The directory part of a table name (with its separator) and the rest.
void SplitTableName(const std::string& name, std::string& folder, std::string& base) {
  // The separator stays with the folder, so folder + base is the whole name again:
  // "Daten/Kunden.dat" gives "Daten/" and "Kunden.dat".
  const size_t cut = name.find_last_of("\\/:");
  folder = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
  base = cut == std::string::npos ? name : name.substr(cut + 1);
}

// A table name beside Name that no table has: Name with Tag and a number
// put before its extension, its stem cut so that the name stays an
// identifier of at most 40 characters where Name is one.
std::string UnusedTableName(TCvdDatabase& database, const std::string& name, const std::string& tag) {
  constexpr size_t kLongestIdentifier = 40;
  std::string folder, base;
  SplitTableName(name, folder, base);
  const size_t dot = base.rfind('.');
  // A dot at the very start begins no extension: ".dat" is all stem.
  const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : base.substr(dot);
  for (int n = 1; n <= 9999; ++n) {
    const std::string suffix = tag + std::to_string(n);
    // With tag "_neu" and n = 1 the suffix has 5 characters, which leaves 35 for the stem; from n
    // = 10 on it is 34. The test keeps the unsigned subtraction from wrapping. Folder and
    // extension do not count towards the limit.
    const size_t room = kLongestIdentifier > suffix.size() ? kLongestIdentifier - suffix.size() : 0;
    std::string candidate = folder + stem.substr(0, room) + suffix + extension;
    // Only the answer 0 counts as free; for any other answer the next number is tried.
    if (CvdEng::TableExists(database.SessionHandle, candidate.c_str()) == 0) return candidate;
  }
  db::DatabaseErrorFmt("No free table name beside \"%s\"", {name});
}

// The new name handed to RenameTable has no folder, while the old one is given in full.
std::string BaseTableName(const std::string& name) {
  std::string folder, base;
  SplitTableName(name, folder, base);
  return base;
}

// Puts the table Copy in the place of the table Name (which may not exist):
// Name steps aside first and comes back when Copy cannot take its name.
void ReplaceTable(TCvdDatabase& database, const std::string& name, const std::string& copy) {
  // An error answer below 0 goes this way as well as a missing table: nothing is moved aside and
  // the copy is renamed directly.
  if (CvdEng::TableExists(database.SessionHandle, name.c_str()) <= 0) {
    RenameTable(database, copy, BaseTableName(name), u"");
    return;
  }
  // Two renames instead of a delete first, so the old records exist until the copy has the name:
  // "Kunden.dat" becomes "Kunden_alt1.dat", then the copy becomes "Kunden.dat".
  const std::string aside = UnusedTableName(database, name, "_alt");
  RenameTable(database, name, BaseTableName(aside), u"");
  try {
    RenameTable(database, copy, BaseTableName(name), u"");
  } catch (...) {
    // A failure while putting the old table back is swallowed in its own handler, so the throw
    // below passes on the first fault, the one that stopped the copy.
    try {
      RenameTable(database, aside, BaseTableName(name), u"");
    } catch (...) {
    }
    throw;
  }
  // The copy is in place; a table left aside costs room, not data.
  try {
    DeleteTable(database, aside, u"");
  } catch (const db::EDatabaseError&) {
  }
}

// The table a user knows the data set by: its table name, else the
// component's name.
std::string TargetName(TCvdDataSet& ds) {
  const std::string table = ds.MoveTableName();
  return table.empty() ? ds.Name() : table;
}

}  // namespace

// Asks the engine that is the handle API's at the moment of the call. Null means either that this
// engine has no data parts or that no move is running; callers treat both alike.
TCvdBatchMove* RunningBatchMove() {
  const TCvdDataParts* parts = FindEnginePart<TCvdDataParts>(api::Engine());
  return parts != nullptr ? parts->RunningBatchMove.load() : nullptr;
}

bool TCvdDataSet::GotoKey() {
  // Key mode ends before the error is raised, so the data set is not left in it.
  EndKeyMode();
  db::DatabaseError("A key search needs a table component", this);
}

// The engine's callback carries no object, only two numbers, so the move is found through
// RunningBatchMove; that works because Execute admits one move at a time. The result is 1 when the
// handler set stop, and 0 otherwise, also when there is no handler.
std::int32_t ProgressBridge(std::int32_t done, std::int32_t total) {
  // An unknown total is taken as reached: 0 of 0 and 50 of 0 both report 100. Otherwise 1 of 3
  // gives 33; the product is formed in double, as done * 100 would leave 32 bits above some 21
  // million records.
  if (total == 0) total = done;
  std::int32_t percent = total == 0 ? 100 : static_cast<std::int32_t>(std::lround(static_cast<double>(done) * 100.0 / total));
  TCvdBatchMove* move = RunningBatchMove();
  if (move == nullptr || !move->OnProgress) return 0;
  bool stop = false;
  move->OnProgress(*move, percent, stop);
  return stop ? 1 : 0;
}

TCvdBatchMove::TCvdBatchMove(db::TComponent* owner) : db::TComponent(owner) {}

TCvdBatchMove::~TCvdBatchMove() {
  MarkDestroying();
  // Both references are let go through their setters, so that neither data set goes on notifying
  // an object that is gone.
  SetCvdDataSet(nullptr);
  SetDataSet(nullptr);
}

void TCvdBatchMove::SetCvdDataSet(TCvdDataSet* dataSet) {
  if (cvdDataSet_ == dataSet) return;
  // Both properties may hold the same data set. Its notification is then still needed by the other
  // one and stays; SetDataSet tests the same way round. In the destructor the first setter keeps
  // it and the second, finding cvdDataSet_ null, removes it.
  if (cvdDataSet_ != nullptr && cvdDataSet_ != dataSet_) RemoveFreeNotification(*cvdDataSet_);
  cvdDataSet_ = dataSet;
  if (dataSet != nullptr) FreeNotification(*dataSet);
}

void TCvdBatchMove::SetDataSet(db::TDataSet* dataSet) {
  if (dataSet_ == dataSet) return;
  if (dataSet_ != nullptr && dataSet_ != cvdDataSet_) RemoveFreeNotification(*dataSet_);
  dataSet_ = dataSet;
  if (dataSet != nullptr) FreeNotification(*dataSet);
}

void TCvdBatchMove::Notification(db::TComponent& component, db::TOperation operation) {
  db::TComponent::Notification(component, operation);
  if (operation != db::TOperation::opRemove) return;
  // Two separate tests, not an else: one data set may stand in both members, and each must be
  // cleared.
  if (&component == cvdDataSet_) cvdDataSet_ = nullptr;
  if (&component == dataSet_) dataSet_ = nullptr;
}

// Gives a zero-based index. A field's name comes before its number, so a field really called "$2"
// is found by name; otherwise "$2" gives 1. "$0" and unknown names give -1. A number past the last
// field is not noticed here: callers compare the result with their field count.
int TCvdBatchMove::FieldIndex(const std::string& name, db::TDataSet& dataSet) {
  if (db::TField* f = dataSet.FindField(name)) return f->Index();
  if (name.size() > 1 && name[0] == '$') {
    int n = DollarNumber(name);
    return n < 0 ? -1 : n - 1;
  }
  return -1;
}

// Checks the settings, claims the one running slot, then hands over to ExecuteDataSet or
// ExecuteFile. The checks come before the claim, so a move refused for its settings never occupies
// the slot.
void TCvdBatchMove::Execute() {
  if (cvdDataSet_ == nullptr) db::DatabaseErrorFmt("No CorvoDB data set defined for batch move %s.", {Name()});
  try {
    // Called only for the error it raises; the message is replaced by one that names the data set
    // and what it lacks.
    cvdDataSet_->GetDatabase();
  } catch (const db::EDatabaseError&) {
    db::DatabaseErrorFmt("CorvoDB data set %s must be open or have database set.", {cvdDataSet_->Name()});
  }
  if (FileName.empty() && dataSet_ == nullptr)
    db::DatabaseErrorFmt("%s: Either FileName or DataSet must be set for batch move.", {Name()});
  std::atomic<TCvdBatchMove*>& running = DataParts().RunningBatchMove;
  TCvdBatchMove* expected = nullptr;
  // Test and claim are one atomic step, so of two threads starting a move at once just one gets
  // the slot. The other raises its error before TRunning exists and so does not release a slot it
  // never had.
  if (!running.compare_exchange_strong(expected, this))
    db::DatabaseError("Another batch move is running in this process", this);
  TCvdDataSet* cvd = cvdDataSet_;
  // Whatever way the move ends, an import shows the records it moved, the
  // data set shows again and the next move may run. A failed move reports
  // its own fault, not the refresh's after it.
  struct TRunning {
    std::atomic<TCvdBatchMove*>& Running;
    TCvdDataSet& DataSet;
    bool Import;
    bool Refreshed = false;
    void Refresh() {
      // Set before the refresh, not after: a refresh that throws is not tried a second time by the
      // destructor.
      Refreshed = true;
      if (Import && DataSet.Active()) DataSet.Refresh();
    }
    ~TRunning() {
      if (!Refreshed) {
        // An exception leaving a destructor would end the program, so a refresh on this path fails
        // silently.
        try {
          Refresh();
        } catch (...) {
        }
      }
      DataSet.EnableControls();
      Running.store(nullptr);
    }
  };
  cvd->DisableControls();
  TRunning scope{running, *cvd, Direction == TBatchMoveDirection::bmdImport};
  // A data set takes precedence: when FileName is set too, it is not used.
  if (dataSet_ != nullptr)
    ExecuteDataSet();
  else
    ExecuteFile();
  // Refreshing here and not only in the destructor lets a refresh error after a successful move
  // reach the caller.
  scope.Refresh();
}

// Moves between the open table and a file by one call of the engine, which gets a map with one
// entry per table column. Export returns early; import builds the map from the mapping lines, runs
// the engine inside a transaction where it can start one, and reports a failure only after rolling
// back.
void TCvdBatchMove::ExecuteFile() {
  TCvdDataSet& ds = *cvdDataSet_;
  if (!ds.Active()) db::DatabaseErrorFmt("CorvoDB data set %s is not open.", {ds.Name()});
  const std::int32_t cursor = ds.CursorHandle;
  const std::int32_t session = ds.GetDatabase().SessionHandle;
  const std::int16_t columns = CvdEng::GetColumnCount(ds.CursorHandle);
  // A counted array: the 32-bit count in the two entries before the first.
  std::vector<std::int16_t> map(2 + static_cast<size_t>(std::max<std::int16_t>(columns, 0)), 0);
  // Three columns make a vector of five entries: the first two hold the count 3, and entries
  // points at the third. A negative column count, an error answer, becomes an empty map.
  const std::int32_t count = std::max<std::int16_t>(columns, 0);
  std::memcpy(map.data(), &count, 4);
  std::int16_t* entries = map.data() + 2;
  const std::string filter = os::WideToAnsi(Filter);
  const std::uint8_t charSet = CharSet == tcsOem ? 1 : 0;
  if (Direction == TBatchMoveDirection::bmdExport) {
    // Column numbers count from 1, so each column is mapped to itself. Mapping lines play no part
    // in an export to a file.
    for (std::int16_t i = 0; i < columns; ++i) entries[i] = static_cast<std::int16_t>(i + 1);
    std::int32_t r = 0;
    switch (FileType) {
      case tffDBase:
        r = CvdEng::ExportToDBase(cursor, FileName.c_str(), charSet, entries, filter.c_str(), ProgressBridge);
        break;
      case tffSDF:
        r = CvdEng::ExportToText(cursor, FileName.c_str(), Quote, Separator, ColumnNames ? 1 : 0, charSet, entries,
                                 filter.c_str(), ProgressBridge);
        break;
      case tffXmlPacket:
        r = CvdEng::ExportToXml(cursor, FileName.c_str(), entries, filter.c_str(), ProgressBridge);
        break;
      case tffCvd:
        r = CvdEng::ExportToCvdTable(cursor, FileName.c_str(), entries, filter.c_str(), ProgressBridge);
        break;
    }
    // Tested before the general failure below, because it has a message of its own.
    if (r == kApiInvalidCursor)
      db::DatabaseErrorFmt("%s: \"%s\" must be an open database table (not a result set and not a detail table).",
                           {Name(), ds.Name()});
    if (r < 0)
      RaiseCorvoDBErrorFmt(session, "Exporting from table \"%s\" into file \"%s\"", {ds.Name(), FileName},
                           static_cast<std::int16_t>(r));
    MovedCount = r;
    return;
  }
  if (FileType == tffXmlPacket) db::DatabaseError("Cannot import from this table format.");
  TCvdFieldDefs& defs = ds.FieldDefsCvd();
  // Without mapping lines column i takes the file's column at the same place, and an AutoInc
  // column takes none: AutoInc, String, LongInt gives 0, 2, 3.
  if (mappings_.empty()) {
    for (std::int16_t i = 0; i < columns; ++i) {
      bool autoInc = i < defs.Count() && defs.Items(i).DataTypeCvd() == TCvdDataType::dtAutoInc;
      entries[i] = autoInc ? 0 : static_cast<std::int16_t>(i + 1);
    }
  } else {
    // Every line is checked before the engine moves anything.
    std::vector<bool> seen(static_cast<size_t>(columns) + 1, false);
    // A file's columns are known by place only, so a source must read "$n", while a target may be
    // a name or "$n": "Name=$2" with Name as column 3 sets entries[2] to 2. A line without '=' has
    // an empty target and is refused as a wrong target.
    for (const std::string& line : mappings_) {
      std::string rawTarget, rawSource;
      SplitLine(line, rawTarget, rawSource);
      std::string target = Trim(rawTarget);
      int column = target.empty() ? 0 : CvdEng::GetColumnNo(cursor, target.c_str());
      // A name only: a number or a prefix is no column name here.
      if (column > 0 && target[0] != '$' && column <= defs.Count() && !db::SameText(defs.Items(column - 1).Name(), target))
        column = 0;
      // A failed number becomes 0, which the range check on the next line refuses.
      if (column <= 0 && !target.empty() && target[0] == '$') column = std::max(DollarNumber(target), 0);
      if (column < 1 || column > columns) db::DatabaseErrorFmt("Wrong target column name '%s'", {rawTarget});
      std::string source = Trim(rawSource);
      if (source.empty() || source[0] != '$') db::DatabaseErrorFmt("Wrong source column name '%s'", {rawSource});
      if (CvdEng::GetColumnType(cursor, static_cast<std::int16_t>(column)) == 9 && RecalcAutoInc)
        db::DatabaseErrorFmt("Must not import into AutoInc field \"%s\" if property RecalcAutoInc is set", {rawTarget});
      // Two kinds of bad source raise different errors: "$abc" or a lone "$" is a conversion
      // error, while "$0" or "$40000" has digits but no usable number and is a wrong source
      // column.
      const bool digits = source.size() > 1 && std::all_of(source.begin() + 1, source.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits) throw db::EConvertError("'" + source.substr(1) + "' is not a valid integer value");
      int n = DollarNumber(source);
      if (n < 1) db::DatabaseErrorFmt("Wrong source column name '%s'", {rawSource});
      // One column can take one source only; a second line for it is an error and does not replace
      // the first.
      if (seen[static_cast<size_t>(column)]) db::DatabaseErrorFmt("Wrong target column name '%s'", {rawTarget});
      seen[static_cast<size_t>(column)] = true;
      entries[column - 1] = static_cast<std::int16_t>(n);
    }
  }
  // Copy is passed to the engine as 3, the other modes with their own enum value.
  std::int16_t mode = static_cast<std::int16_t>(Mode == TCvdBatchMode::tbmCopy ? 3 : static_cast<int>(Mode));
  const std::uint8_t keepAutoInc = RecalcAutoInc ? 0 : 1;
  ErrorCount = 0;
  std::int32_t r = 0;
  // All or nothing: the rows go in inside a transaction of the session,
  // which a failed row rolls back together with the records a replace
  // deleted. Inside a transaction the caller runs, the import joins it and
  // the caller ends it; a session without transactions (a remote one)
  // imports as the engine does.
  const bool ownTransaction = CvdEng::StartTransaction(session) == 0;
  if (ownTransaction && Mode == TCvdBatchMode::tbmCopy) {
    // The engine's own emptying cannot be undone: the records go one by one.
    mode = static_cast<std::int16_t>(TCvdBatchMode::tbmAppend);
    // Takes the first record until none is left. A failure makes r negative, which ends this loop,
    // skips the import below and leads into the common rollback.
    while (r >= 0 && CvdEng::GetRecordCount(cursor) > 0) {
      if (CvdEng::FirstRecord(cursor) < 0 || CvdEng::DeleteRecord(cursor) != 0) r = kApiImportFailed;
    }
  }
  if (r >= 0) switch (FileType) {
    case tffDBase:
      r = CvdEng::ImportFromDBase(cursor, FileName.c_str(), mode, charSet, entries, filter.c_str(), 0, keepAutoInc,
                                  ProgressBridge, ErrorCount);
      break;
    case tffSDF:
      r = CvdEng::ImportFromText(cursor, FileName.c_str(), mode, Quote, Separator, ColumnNames ? 1 : 0, charSet, entries,
                                 filter.c_str(), 0, keepAutoInc, ProgressBridge, ErrorCount);
      break;
    case tffCvd:
      r = CvdEng::ImportFromCvdTable(cursor, FileName.c_str(), 0, 0, mode, entries, filter.c_str(), 0, keepAutoInc,
                                     ProgressBridge, ErrorCount);
      break;
    // Refused before the transaction began; the case is here so that the switch names each file
    // type.
    case tffXmlPacket: break;
  }
  if (r < 0) {
    // The engine's words first: the rollback may record its own.
    std::exception_ptr failure;
    // The raise is caught at once only to keep the finished exception: it is built while the
    // session still holds the engine's error, then thrown on after the rollback.
    try {
      // The engine's error line names the column and the row that failed.
      std::array<char16_t, 256> line{};
      // The limit 255 leaves the last of the 256 zeroed characters as the terminator.
      CvdEng::GetErrorLine(session, line.data(), 255);
      const std::string where = os::WideToAnsi(line.data());
      if (where.empty())
        RaiseCorvoDBErrorFmt(session, "Import aus der Datei %s in die Tabelle %s", {FileName, TargetName(ds)},
                             static_cast<std::int16_t>(r));
      RaiseCorvoDBErrorFmt(session, "Import aus der Datei %s in die Tabelle %s (%s)",
                           {FileName, TargetName(ds), where}, static_cast<std::int16_t>(r));
    } catch (...) {
      failure = std::current_exception();
    }
    if (ownTransaction) {
      (void)CvdEng::EndTransaction(session, 0);
      (void)CvdEng::Resynchronize(cursor, 1);
    }
    std::rethrow_exception(failure);
  }
  // A commit that fails makes the whole import fail. When the caller's transaction is in use, none
  // is ended here.
  if (ownTransaction && CvdEng::EndTransaction(session, 1) != 0) {
    (void)CvdEng::Resynchronize(cursor, 1);
    RaiseCorvoDBErrorFmt(session, "Import aus der Datei %s in die Tabelle %s", {FileName, TargetName(ds)},
                         kApiTransactionFailed);
  }
  // Reached only on success: after a failed import MovedCount still holds its earlier value, while
  // ErrorCount was reset at the start.
  MovedCount = r;
}

void TCvdBatchMove::ExecuteDataSet() {
  // The guards give the controls back on an error too, since MoveRecords may throw from any
  // record.
  TControlsGuard a(cvdDataSet_);
  TControlsGuard b(dataSet_);
  if (Direction == TBatchMoveDirection::bmdExport)
    MoveRecords(*cvdDataSet_, *dataSet_);
  else
    MoveRecords(*dataSet_, *cvdDataSet_);
}

void TCvdBatchMove::Progress(int percent, bool& stop) {
  if (OnProgress) OnProgress(*this, percent, stop);
}

// With LinksAsNumbers a link travels as the record number it points to, and as Null when it points
// to none; a relation column has no single value and gives Null. Fields of other kinds of data
// sets pass unchanged.
db::TVariant TCvdBatchMove::GetSourceValue(db::TField& field) {
  if (auto* cvd = dynamic_cast<TCvdDataSet*>(field.DataSet()); cvd != nullptr && LinksAsNumbers) {
    TCvdDataType kind = cvd->ColumnKindOf(field);
    if (kind == TCvdDataType::dtLink) {
      std::int32_t id = cvd->GetLinkRecordId(field);
      return id > 0 ? db::TVariant(id) : db::TVariant::Null();
    }
    if (kind == TCvdDataType::dtRelation) return db::TVariant::Null();
  }
  return field.Value();
}

void TCvdBatchMove::SetTargetValue(db::TField& field, const db::TVariant& value) {
  if (auto* cvd = dynamic_cast<TCvdDataSet*>(field.DataSet())) {
    TCvdDataType kind = cvd->ColumnKindOf(field);
    bool text = kind == TCvdDataType::dtString || kind == TCvdDataType::dtMemo || kind == TCvdDataType::dtWideString ||
                kind == TCvdDataType::dtWideMemo;
    // For tables below level 4 a missing text is written as an empty string, not as a null value.
    if (text && value.IsClear() && cvd->IsTableComponent() && cvd->TableLevel < 4) {
      field.SetAsString("");
      return;
    }
    if (LinksAsNumbers && kind == TCvdDataType::dtLink) {
      if (value.IsClear())
        field.Clear();
      else
        cvd->SetLinkRecordId(field, static_cast<std::int32_t>(value.AsLargeInt()));
      return;
    }
    if (LinksAsNumbers && kind == TCvdDataType::dtRelation) {
      field.Clear();
      return;
    }
  }
  field.SetValue(value);
}

// Moves record by record in four stages: for a copy, build a new table and point the target at it;
// map target fields to source fields; transfer each record as the mode asks; then commit, or put
// the copy in the table's place. The three lambdas dropCopy, undoRecords and restore undo what a
// stage did, and each swallows its own errors so that the first fault reaches the caller.
void TCvdBatchMove::MoveRecords(db::TDataSet& source, db::TDataSet& target) {
  auto* cvdTarget = dynamic_cast<TCvdDataSet*>(&target);
  const bool targetIsTable = cvdTarget != nullptr && cvdTarget->IsTableComponent();
  // Later code uses cvdTarget without a null test in every mode but append; this check is what
  // allows it.
  if (Mode != TCvdBatchMode::tbmAppend && !targetIsTable)
    db::DatabaseError("Export to non-CorvoDB table only works in append mode");
  if (!source.Active()) db::DatabaseError("Source data set must be open for the batch move");

  // A copy is built under a name of its own and takes the table's place
  // only once every record arrived: a wrong mapping line or a failing
  // record leaves the table as it was.
  const bool copying = Mode == TCvdBatchMode::tbmCopy;
  const std::string tableName = copying ? cvdTarget->MoveTableName() : std::string();
  std::string copyName;
  bool wasActive = false;
  auto dropCopy = [&] {
    // An empty copyName means that no copy was begun, so in the other modes this does nothing.
    if (copyName.empty()) return;
    try {
      if (target.Active()) target.Close();
      // The target gets its own table name back before the copy is deleted, so the reopening below
      // shows the original table.
      cvdTarget->SetMoveTableName(tableName);
      DeleteTable(cvdTarget->GetDatabase(), copyName, u"");
      if (wasActive) target.Open();
    } catch (...) {
    }
  };
  if (copying) {
    wasActive = target.Active();
    if (target.Active()) target.Close();
    TCvdDatabase& database = cvdTarget->GetDatabase();
    auto* cvdSource = dynamic_cast<TCvdDataSet*>(&source);
    int level = cvdSource != nullptr && cvdSource->IsTableComponent() ? cvdSource->TableLevel : 5;
    cvdTarget->SetMoveTableLevel(level);
    TCvdFieldDefs& defs = cvdTarget->FieldDefsCvd();
    auto copyDef = [&](const std::string& sourceName) {
      if (cvdSource != nullptr) {
        TCvdFieldDef* d = cvdSource->FieldDefsCvd().Find(sourceName);
        if (d == nullptr) db::DatabaseErrorFmt("Unknown source column name \"%s\".", {sourceName});
        defs.Add(d->Name(), d->DataTypeCvd()).Assign(*d);
      } else {
        const db::TFieldDef* d = source.FieldDefs().FindDef(sourceName);
        if (d == nullptr) db::DatabaseErrorFmt("Unknown source column name \"%s\".", {sourceName});
        defs.Add(d->Name, TCvdDataType::dtString).Assign(*d);
      }
    };
    defs.Clear();
    if (mappings_.empty()) {
      if (cvdSource != nullptr) {
        defs.Assign(cvdSource->FieldDefsCvd());
      } else {
        source.FieldDefs().Update();
        defs.Assign(source.FieldDefs());
      }
    } else {
      // Without a source after '=' the target's text names the field to copy. The new table gets
      // its fields in the order of the lines and under the source's names.
      for (const std::string& line : mappings_) {
        std::string t, s;
        SplitLine(line, t, s);
        s = Trim(s);
        copyDef(s.empty() ? Trim(t) : s);
      }
    }
    for (int i = 0; i < defs.Count(); ++i) defs.Items(i).ColumnNo = 0;
    if (level <= 3) {
      // Names may change here, and the mapping lines are checked after it: they have to use the
      // changed names.
      for (int i = 0; i < defs.Count(); ++i)
        if (CheckIdentifier(defs.Items(i).Name()) != 0) defs.Items(i).SetName(MakeIdentifier(defs.Items(i).Name()));
    }
    // The mapping lines name the copy's fields: checked before any file is made.
    for (const std::string& line : mappings_) {
      std::string t, s;
      SplitLine(line, t, s);
      t = Trim(t);
      s = Trim(s);
      int ti = -1;
      for (int i = 0; i < defs.Count() && ti < 0; ++i)
        if (db::SameText(defs.Items(i).Name(), t)) ti = i;
      // With the lines "Nr=Nr" and "$2=Name" the copy has the fields Nr and Name: the first finds
      // index 0 by name, the second 2 - 1 = 1 by number. A bad number ends below 0 and is refused
      // on the next line.
      if (ti < 0 && t.size() > 1 && t[0] == '$') ti = DollarNumber(t) - 1;
      if (ti < 0 || ti >= defs.Count()) db::DatabaseErrorFmt("Unknown target column name \"%s\".", {t});
      const int si = FieldIndex(s.empty() ? t : s, source);
      if (si < 0 || si >= source.FieldCount()) db::DatabaseErrorFmt("Unknown source column name \"%s\".", {s});
      if (defs.Items(ti).DataTypeCvd() == TCvdDataType::dtAutoInc && RecalcAutoInc)
        db::DatabaseErrorFmt("CvdBatchMove cannot assign to AutoInc field \"%s\", if property RecalcAutoInc is set",
                             {defs.Items(ti).Name()});
    }
    TCvdTableProperties props;
    // Known before the table is created, so that dropCopy can also remove what a failed creation
    // left: "Kunden.dat" is built as "Kunden_neu1.dat".
    copyName = UnusedTableName(database, tableName, "_neu");
    props.TableName = copyName;
    props.TableLevel = level;
    props.LangDriver = "*";
    try {
      CreateTable(database, props, {&defs, cvdTarget->MoveIndexDefs(), nullptr, nullptr, nullptr});
      // From here on every write to the target goes to the copy.
      cvdTarget->SetMoveTableName(copyName);
      target.Open();
    } catch (...) {
      dropCopy();
      throw;
    }
  } else {
    target.Open();
  }

  // All or nothing in the other modes too: the records go in inside a
  // transaction of the target's session, which a failure rolls back. A
  // session that runs one already, or has none (a remote one), gets back
  // what an append added by deleting those records again.
  const std::int32_t session =
      AllOrNothing && !copying && cvdTarget != nullptr ? cvdTarget->GetDatabase().SessionHandle : 0;
  // Session 0 means that no undo of records is kept: AllOrNothing is off, the target is no CorvoDB
  // data set, or a copy is made, where dropping the copy is enough.
  const bool ownTransaction = session != 0 && CvdEng::StartTransaction(session) == 0;
  std::vector<std::int32_t> appended;
  auto undoRecords = [&] {
    try {
      // A record still being edited is given up first, before the rollback or the deletes.
      if (target.State() == db::TDataSetState::dsEdit || target.State() == db::TDataSetState::dsInsert) target.Cancel();
      if (ownTransaction) {
        (void)CvdEng::EndTransaction(session, 0);
        (void)CvdEng::Resynchronize(cvdTarget->CursorHandle, 1);
        return;
      }
      // Last one first, because a table moves its last record into the hole of a deleted one: of
      // 11, 12 and 13, deleting 11 first would bring 13 to 11 and leave no record 13.
      for (auto it = appended.rbegin(); it != appended.rend(); ++it) {
        cvdTarget->SetRecordNumber(*it);
        target.Delete();
      }
    } catch (...) {
    }
  };

  const std::string savedFilter = source.Filter();
  const bool savedFiltered = source.Filtered();
  auto restore = [&] {
    try {
      if (!RecalcAutoInc && targetIsTable && cvdTarget->MoveTableHandle() > 0)
        CvdEng::ResetAutoInc(cvdTarget->MoveTableHandle());
      source.SetFilter(savedFilter);
      source.SetFiltered(savedFiltered);
    } catch (...) {
    }
  };
  try {
    // The map: per target field the source field, -1 for none.
    const int targetCount = target.FieldCount();
    std::vector<int> map(static_cast<size_t>(targetCount), -1);
    if (mappings_.empty()) {
      // Fields are paired by position up to the shorter side: five target and three source fields
      // map 0 to 2 and leave 3 and 4 without a source.
      for (int i = 0; i < targetCount && i < source.FieldCount(); ++i)
        if (!(target.Fields()[i].DataType() == db::TFieldType::ftAutoInc && RecalcAutoInc)) map[static_cast<size_t>(i)] = i;
    } else {
      for (const std::string& line : mappings_) {
        std::string t, s;
        SplitLine(line, t, s);
        t = Trim(t);
        s = Trim(s);
        int ti = FieldIndex(t, target);
        if (ti < 0 || ti >= targetCount) db::DatabaseErrorFmt("Unknown target column name \"%s\".", {t});
        int si = FieldIndex(s.empty() ? t : s, source);
        if (si < 0 || si >= source.FieldCount()) db::DatabaseErrorFmt("Unknown source column name \"%s\".", {s});
        if (target.Fields()[ti].DataType() == db::TFieldType::ftAutoInc && RecalcAutoInc)
          db::DatabaseErrorFmt("CvdBatchMove cannot assign to AutoInc field \"%s\", if property RecalcAutoInc is set",
                               {target.Fields()[ti].FieldName});
        // Unlike in a file import, a second line for the same target replaces the first.
        map[static_cast<size_t>(ti)] = si;
      }
    }
    for (int i = 0; i < targetCount; ++i)
      if (map[static_cast<size_t>(i)] >= 0) target.Fields()[i].ReadOnly = false;

    // The move's Filter takes the place of the source's own, even when it is empty: a filtered
    // source is then moved whole. Restore brings the old filter back.
    if (!Filter.empty() || source.Filtered()) {
      source.SetFilter(os::WideToAnsi(Filter));
      source.SetFiltered(true);
    }
    // Counted after the filter is set and only once. The loop stops at this number, so it also
    // ends when appended records turn up in the source, as when both data sets show the same
    // table.
    const int total = source.RecordCount();
    MovedCount = 0;
    int counter = 0;
    bool stop = false;
    Progress(0, stop);
    // A stop asked for in this first call is dropped; only calls made after a record can end the
    // move.
    stop = false;
    auto transfer = [&](bool keysOnly) {
      for (int i = 0; i < targetCount; ++i) {
        int si = map[static_cast<size_t>(i)];
        if (si < 0) continue;
        db::TField& f = target.Fields()[i];
        if (keysOnly && dynamic_cast<db::TBlobField*>(&f) != nullptr) continue;
        SetTargetValue(f, GetSourceValue(source.Fields()[si]));
      }
    };
    source.First();
    // A stop is no error: the loop ends after the current record, and what was moved so far is
    // committed, or becomes the table in copy mode.
    while (!stop && !source.Eof() && counter < total) {
      if (Mode == TCvdBatchMode::tbmUpdate || Mode == TCvdBatchMode::tbmAppendUpdate || Mode == TCvdBatchMode::tbmDelete) {
        // The key is filled like a record, from all mapped fields except blobs, and GotoKey then
        // looks for it in the target.
        cvdTarget->SetKey();
        try {
          transfer(true);
        } catch (...) {
          target.Cancel();
          throw;
        }
        // A match is deleted or opened for editing. Without one, only append-update starts a new
        // record; update and delete leave the target in neither edit nor insert state, so the
        // block below passes over the record.
        if (cvdTarget->GotoKey()) {
          if (Mode == TCvdBatchMode::tbmDelete)
            target.Delete();
          else
            target.Edit();
        } else if (Mode == TCvdBatchMode::tbmAppendUpdate) {
          target.Append();
        }
      } else {
        target.Append();
      }
      if (target.State() == db::TDataSetState::dsEdit || target.State() == db::TDataSetState::dsInsert) {
        // Noted before Post, which ends the insert state.
        const bool appending = target.State() == db::TDataSetState::dsInsert;
        try {
          transfer(false);
          target.Post();
        } catch (...) {
          target.Cancel();
          throw;
        }
        // After Post the target stands on the new record, whose number undoRecords needs when no
        // transaction of its own can be rolled back.
        if (appending && !ownTransaction && session != 0) appended.push_back(cvdTarget->GetRecordNumber());
        ++MovedCount;
      }
      ++counter;
      // Counts the source records read, with or without a match, so the figure reaches 100 even
      // when few were moved: record 1 of 3 gives 33.
      Progress(total > 0 ? counter * 100 / total : 100, stop);
      source.Next();
    }
  } catch (...) {
    // The order matters: restore needs the target's table handle, undoRecords needs the open
    // target, and dropCopy closes it.
    restore();
    undoRecords();
    dropCopy();
    throw;
  }
  restore();
  if (ownTransaction && CvdEng::EndTransaction(session, 1) != 0) {
    (void)CvdEng::Resynchronize(cvdTarget->CursorHandle, 1);
    RaiseCorvoDBErrorFmt(session, "Daten\xFC" "bertragung in die Tabelle %s", {TargetName(*cvdTarget)}, kApiTransactionFailed);
  }
  if (!copying) return;
  try {
    // The copy is closed before it is renamed. If the exchange fails, ReplaceTable has tried to
    // put the old table back, and dropCopy removes the copy.
    target.Close();
    ReplaceTable(cvdTarget->GetDatabase(), tableName, copyName);
  } catch (...) {
    dropCopy();
    throw;
  }
  // The target now bears the table's own name again and ends open after a copy, even if it was
  // closed before.
  cvdTarget->SetMoveTableName(tableName);
  target.Open();
}

}  // namespace cvd::data
