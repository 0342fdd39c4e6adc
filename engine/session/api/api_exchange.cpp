// The handle API's imports and exports: records of a local cursor's table
// to and from an external table (delimited text, XML data packet, dBase
// file, engine table) that the engine's external-table factory makes.
//
// Both workers run on the caller's thread and test the session's
// user-break flag before each record or row; the progress callback's
// answer 1 sets it. The first failing record or row ends a transfer and
// what was moved before it stays.
//
// Remote sessions do not forward these calls yet: -107.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/engine_parts.h"
#include "engine/foundation/text/number_text.h"
#include "engine/session/api/api_cursors.h"
#include "engine/session/api/api_external.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/language_access.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd::CvdEng {

using namespace cvd::api;

namespace {

constexpr int kConditionFullTest = 3;
// Counted in records written, not records read: ExportRecords flushes after 100, 200, 300 written
// ones, so a strict filter makes flushes rarer.
constexpr int32_t kFlushInterval = 100;
constexpr int16_t kGuidTextLength = 38;
constexpr size_t kCountBytes = 4;

// The value comes from the caller as a plain number. ImportRows takes the range from tbmAppend to
// tbmDelete as valid, so a new mode has to stay inside these bounds or move them, and needs its
// own case in the switch there.
enum TImportMode : int16_t { tbmAppend = 0, tbmUpdate = 1, tbmAppendUpdate = 2, tbmCopy = 3, tbmDelete = 4 };

// The entries of a counted array of 16-bit numbers: its count stands in the
// four bytes before the first entry.
std::span<const int16_t> MappingOf(const int16_t* mapping) noexcept {
  // No mapping means no columns, not all columns: MappedColumn answers 0 for each of them.
  if (mapping == nullptr) return {};
  int32_t count = 0;
  // Copied bytewise because a pointer to 16-bit numbers need not be aligned for a 32-bit read. The
  // caller must really have the count there; it cannot be checked from here.
  std::memcpy(&count, reinterpret_cast<const uint8_t*>(mapping) - kCountBytes, sizeof count);
  // A negative count is taken as an empty array, since the cast to size_t would make it a huge
  // length.
  return {mapping, static_cast<size_t>(std::max(count, 0))};
}

// The external column (1-based) of table column Column; below 1: none.
int MappedColumn(std::span<const int16_t> mapping, int column) noexcept {
  // With the entries 2, 0, 1, table column 1 goes with external column 2, column 2 with none and
  // column 3 with external column 1. Columns past the end of a short mapping also answer 0.
  return column >= 1 && static_cast<size_t>(column) <= mapping.size()
             ? mapping[static_cast<size_t>(column - 1)]
             : 0;
}

// Sizes and positions of an external table are 64-bit, the progress callback takes 32-bit numbers.
// 3000000000 becomes 2147483647 and a negative size 0, where a bare cast could turn a large size
// negative.
int32_t Clamped32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, 0, INT32_MAX));
}

// The session's user-break flag; a session without one keeps the request
// in Stopped alone.
class TBreak {
 public:
  // Cleared on entry so that a break left from earlier work does not stop this transfer at its
  // first row, and cleared again in the destructor so that this transfer's break does not stop the
  // next one.
  explicit TBreak(TCvdServices& services) : session_(SessionContextOf(services)) { Set(false); }
  ~TBreak() { Set(false); }
  TBreak(const TBreak&) = delete;
  TBreak& operator=(const TBreak&) = delete;
  void Request() {
    stopped_ = true;
    Set(true);
  }
  // The answer latches: once true it stays true for the life of the object, even if the session's
  // flag is cleared meanwhile. Both workers ask again after their loop and rely on getting the
  // same answer that ended it.
  bool Requested() {
    if (!stopped_ && session_ != nullptr && session_->UserBreakPressed()) stopped_ = true;
    return stopped_;
  }

 private:
  void Set(bool on) {
    if (session_ != nullptr) session_->SetUserBreak(on);
  }
  TCvdSessionContext* session_;
  bool stopped_ = false;
};

// Reports (done, total); true when the callback asks to stop.
bool Report(TCvdProgressCallback progress, int64_t done, int64_t total) {
  // Only the answer 1 stops; without a callback a transfer is never stopped from here.
  return progress != nullptr && progress(Clamped32(done), Clamped32(total)) == 1;
}

// The failure of an exception caught inside a record loop, as the engine
// error Code with the exception's message.
void RecordException(TCvdServices& services, int code) {
  // Rethrows the exception being handled to find its type, so this may only be called from inside
  // a catch block; elsewhere the bare throw ends the process.
  try {
    throw;
  } catch (const std::exception& e) {
    services.SetError(code, e.what());
  } catch (...) {
    services.SetError(code, CurrentFailure(code).Argument);
  }
}

// Keeps the session's last error and gives it the context text.
void AddContext(TCvdServices& services, const std::string& context) {
  // Recorded errors read back as negative codes, so 0 or more means none is there yet. A context
  // needs an error to hang on, and kErrImport serves as that one, for exports too.
  if (services.ErrorCode() >= 0) services.SetError(kErrImport, "");
  services.SetErrorWithContext(kErrorAlreadyRecorded, "", 0, context, true);
}

// Compiles a filter over the table of Cursor. Empty text: no filter. False
// with the engine error recorded when the text does not compile or names a
// relation outside Allowed (error 7).
bool CompileFilter(TCvdCursor& c, std::string_view filter, const TCvdRelationSet& allowed,
                   std::string& code) {
  // Empty code is what FilterHolds reads as "every record passes". Callers must therefore stop
  // when this function answers false and not go on with whatever the code holds then.
  code.clear();
  if (filter.empty()) return true;
  TCvdServices& services = c.Services();
  TCvdCoder* coder = services.Coder();
  if (coder == nullptr) {
    services.SetError(kErrBadCondition, filter);
    return false;
  }
  TCvdRelationSet used{};
  if (coder->Compile(0, c.TableHandle(), code, used, os::AnsiToWide(filter)) < 0) {
    // An error the compiler recorded itself says more than the general one, so it is kept.
    if (services.ErrorCode() >= 0) services.SetError(kErrBadCondition, filter);
    return false;
  }
  if (!IsHandleSubset(used, allowed)) {
    services.SetError(kErrBadCondition, filter);
    return false;
  }
  return true;
}

// Takes no record: the solver reads it through the database context that the workers install
// before their loops. With a filter but no solver nothing can be tested, and no record passes.
bool FilterHolds(TCvdStorageSolver* solver, const std::string& code) {
  if (code.empty()) return true;
  if (solver == nullptr) return false;
  uint16_t word1 = 0, word2 = 0;
  return solver->EvaluateCondition(code, word1, word2, kConditionFullTest);
}

// Types whose leading blanks are only padding of the written number or date. Text types are not
// listed, because there a leading blank is part of the value.
bool TrimsLeadingBlanks(int type) {
  return type == ctSmallInt || type == ctFloat || type == ctByte || type == ctDate ||
         type == ctLongInt;
}

// The current record of Accessor into the current row of Table.
void WriteRecord(TCvdAccessor& accessor, TExternalTable& table, std::span<const int16_t> mapping,
                 bool blobBytes) {
  TCvdRelation& relation = accessor.GetRelation();
  for (int column = 1; column <= relation.ColumnCount(); ++column) {
    const int target = MappedColumn(mapping, column);
    if (target < 1) continue;
    const int type = relation.ColumnType(column);
    // Stays empty for a blob when blobBytes is false, so in text, dBase and XML targets the mapped
    // column is still set, to an empty text.
    std::u16string value;
    if (type == ctBlob) {
      // Only an engine table keeps a blob; its bytes travel one to a
      // character, the type bytes first.
      if (blobBytes) {
        std::string bytes;
        if (accessor.ReadBlob(column, bytes, -1) < 0) return;
        // The unsigned type matters: byte 0xE4 becomes character 0x00E4. A signed char would be
        // extended to 0xFFE4, which SetColumnText refuses on the way back in.
        for (const unsigned char b : bytes) value.push_back(b);
      }
    } else {
      if (accessor.GetAsWideString(column, value) < 0) return;
      // An empty Char column reads as one NUL: the text ends there.
      value.resize(std::min(value.size(), value.find(u'\0')));
      // "  42" becomes "42"; a value of nothing but blanks becomes empty.
      if (TrimsLeadingBlanks(type)) value.erase(0, value.find_first_not_of(u' ') == std::u16string::npos
                                                       ? value.size()
                                                       : value.find_first_not_of(u' '));
    }
    // Mappings count external columns from 1, the external table from 0: target 3 is set as column
    // 2.
    table.SetValue(target - 1, value);
  }
}

TCvdExternalTableFactory* Factory() { return FindEnginePart<TCvdExternalTableFactory>(Engine()); }

// Answers null when the engine has no factory part; Transfer turns a null table into
// kErrNotSupported.
std::unique_ptr<TExternalTable> NewExternalTable(TCvdCursor& c, TCvdTableFormat format,
                                                 const TCvdExternalTableSettings& settings) {
  TCvdExternalTableFactory* factory = Factory();
  if (factory == nullptr) return nullptr;
  return factory->NewTable(format, c.Services().SessionHandle, settings);
}

// ===========================================================================
// The export worker
// ===========================================================================

int32_t ExportRecords(TCvdCursor& c, TExternalTable& table, std::span<const int16_t> mapping,
                      TCvdProgressCallback progress, std::string_view filter, bool blobBytes) {
  TCvdServices& services = c.Services();
  // The tests for ErrorCode() >= 0 further down ask whether this export has recorded an error yet.
  // A stale one would pass for it and hide the real cause.
  services.ClearError();
  TCvdRelation& relation = c.GetRelation();
  // The cursor's own table and the tables related to it. The set serves twice: it limits what the
  // filter may name, and it is what the read set below covers, so a filter cannot reach a table
  // outside the read set.
  TCvdRelationSet relations{};
  AddHandleSet(relations, relation.HandleSet());
  AddHandleSet(relations, c.RelatedHandles());
  int32_t written = 0;
  // Reads the count at the moment of the call. The result can only carry the failure code, so the
  // number of records already written travels in the error's context text.
  auto failed = [&] {
    AddContext(services, "Erfolgreich exportiert: " + std::to_string(written));
    return int32_t{kApiExportFailed};
  };
  std::string code;
  if (!CompileFilter(c, filter, relations, code)) return failed();

  TCvdSessionContext* session = SessionContextOf(services);
  TCvdStorageSolver* solver = StorageSolver(services);
  // Built on the cursor's own accessor, so the filter is tested on the record the cursor stands
  // on. The context must be declared before the scope that points to it, to be destroyed after it.
  TCvdDbContext context(session, c.Accessor());
  const TCvdDbContextScope inContext(solver, &context);
  // From here on the read set is open until EndReadSet. That is why exceptions of the loop and of
  // Close are caught here and not left to the guard around the call, which would skip that step.
  if (session != nullptr && session->BeginReadSet(relations) < 0) {
    if (services.ErrorCode() >= 0) services.SetError(kErrReadFailed, relation.Name());
    return failed();
  }
  TBreak userBreak(services);
  // Counts the cursor's records without regard to the filter. Progress therefore follows the
  // records read, not those written, and still runs up to the total when the filter drops many.
  const int32_t total = c.RecordCount();
  const int32_t interval = ProgressInterval(total);
  (void)Report(progress, 0, total);
  int32_t processed = 0;
  bool error = false;
  try {
    // Open takes no direction, so the flag has to be set before it.
    table.Writing = true;
    table.Open();
    // Moves the caller's cursor, and nothing here puts it back afterwards. On an empty table First
    // answers kApiNoRecord, which is no error: the target is still opened and closed, and the
    // export answers 0.
    int16_t move = c.First();
    if (move < 0 && move != kApiNoRecord) {
      if (services.ErrorCode() >= 0) services.SetError(kErrReadFailed, relation.Name());
      error = true;
    }
    while (move >= 0 && !error && !userBreak.Requested()) {
      if (FilterHolds(solver, code)) {
        table.Append();
        WriteRecord(c.Accessor(), table, mapping, blobBytes);
        table.Post();
        if (++written % kFlushInterval == 0) table.Flush();
      }
      ++processed;
      // The request takes effect at the loop's next test, so the current record is already
      // complete. With an interval of 50 the callback is asked after records 50, 100 and so on.
      if (processed % interval == 0 && Report(progress, processed, total)) userBreak.Request();
      move = c.Next();
      if (move < 0 && move != kApiNoRecord) {
        if (services.ErrorCode() >= 0) services.SetError(kErrReadFailed, relation.Name());
        error = true;
      }
    }
  } catch (...) {
    RecordException(services, kErrWriteFailed);
    error = true;
  }
  // Runs after a failed loop too, so that the target is closed in either case. An exception from
  // Close makes the export fail, but it does not replace an error the loop recorded first.
  try {
    table.Close();
  } catch (...) {
    if (!error) RecordException(services, kErrWriteFailed);
    error = true;
  }
  (void)Report(progress, processed, total);
  if (session != nullptr) (void)session->EndReadSet(relations);
  if (error) return failed();
  // A stopped export is no failure: it answers the count written so far, and only the recorded
  // error tells it from a complete one. ImportRows differs and answers kApiImportFailed.
  if (userBreak.Requested()) services.SetError(kErrUserBreak, "");
  return written;
}

// ===========================================================================
// The import worker
// ===========================================================================

// The record of the table with the key of Accessor's record in the index
// of Accessor's order, found through Finder: its number, or 0.
int32_t FindByKey(TCvdAccessor& accessor, TCvdAccessor& finder) {
  TCvdRelation& relation = accessor.GetRelation();
  const uint8_t slot = accessor.IndexNo();
  // An index that cannot be opened answers 0 like a key that is not found; so does a negative
  // answer of FindKey below.
  if (!relation.EnsureIndexOpen(slot, false)) return 0;
  TCvdIndexFile& index = *relation.GetIndex(slot);
  std::vector<uint8_t> key(index.KeySize());
  // The key is built from the record buffer, which holds the imported values before anything is
  // stored.
  relation.KeyBuilderOf(index).Build(accessor.GetRecordBuffer(), key.data(), 0);
  bool exact = true;
  // Only the finder moves to the match. The accessor keeps the imported row in its buffer, and
  // ImportRows then uses the finder's position to read the old auto-increment number or to delete
  // the record.
  const int32_t found = finder.FindKey(slot, key.data(), exact);
  return found > 0 ? found : 0;
}

// A blob takes the characters as its bytes (an engine table's source gives
// them so, type bytes first); any other column its value from the text.
int16_t SetColumnText(TCvdAccessor& accessor, int column, const std::u16string& value) {
  if (accessor.GetRelation().ColumnType(column) != ctBlob)
    return accessor.SetAsWideString(column, value, value.empty());
  std::string bytes;
  bytes.reserve(value.size());
  for (const char16_t ch : value) {
    // A character above 0xFF cannot be one byte, and cutting it down would store a wrong blob
    // silently. The import ends with this column named, and the blob is not touched.
    if (ch > 0xFF) return -kErrBadParameter;
    bytes.push_back(static_cast<char>(ch));
  }
  return accessor.SetBlob(column, bytes);
}

// True when Value is longer than Column holds: the column keeps only its
// first characters.
// Empty when Value fits Column; else what a user is told: the column, the
// row and both lengths.
std::string CutByColumn(TCvdRelation& relation, int column, const std::u16string& value, int32_t row) {
  const int16_t type = relation.ColumnType(column);
  // Other types are converted from the text and have no length to cut at.
  if (type != ctChar && type != ctString && type != ctWideString) return {};
  const size_t room = static_cast<size_t>(relation.GetColumnDef(column).GetCharLength());
  // Measured in the unit the column stores: 16-bit characters for a wide string, bytes after
  // conversion to the ANSI code page for the other two.
  const size_t length = type == ctWideString ? value.size() : os::WideToAnsi(value).size();
  if (length <= room) return {};
  // For 12 characters in a column of 10 the text ends in "12 auf 10" and the word for shortened.
  // The escapes are single ANSI bytes; when editing, note that a hex digit right after one would
  // be read as part of it.
  return "Feld: " + relation.GetColumnDef(column).Name() + ", Zeile: " + std::to_string(row) + ", L\xE4nge " +
         std::to_string(length) + " auf " + std::to_string(room) + " gek\xFCrzt";
}

// Holds references and a view of the filter text, so it is only good for the length of the
// ImportRows call it is built for. ErrorCount is the caller's own variable and is filled even when
// the import fails.
struct TImportRun {
  TCvdCursor& Cursor;
  TExternalTable& Table;
  int16_t Mode;
  std::span<const int16_t> Mapping;
  std::string_view Filter;
  bool KeepAutoInc;
  TCvdProgressCallback Progress;
  int32_t& ErrorCount;
};

// Lays each external row into the buffer of the session's default accessor, tests the filter
// there, then appends it, puts it over the record with the same key or deletes that record, as the
// mode says. Answers the number of records changed, or a negative API code; rows changed before a
// failure stay changed.
int32_t ImportRows(const TImportRun& run) {
  TCvdCursor& c = run.Cursor;
  TExternalTable& table = run.Table;
  TCvdServices& services = c.Services();
  services.ClearError();
  run.ErrorCount = 0;
  TCvdRelation& relation = c.GetRelation();
  // Tested before the source is opened and, above all, before tbmCopy empties the table.
  if (!c.IsWritable()) {
    services.SetError(kErrNoPermission, relation.Name());
    return kApiTableReadOnly;
  }
  int32_t imported = 0;
  // The row being read (1 for the first row of data).
  int32_t row = 0;
  std::string failedColumn;
  auto failed = [&] {
    // With five rows stored and column Preis refused in the next, the text reads "Erfolgreich
    // importiert: 5, Feld: Preis, Zeile: 6". The column stays blank when the failure was not about
    // a single column.
    AddContext(services, "Erfolgreich importiert: " + std::to_string(imported) + ", Feld: " +
                             failedColumn + (row > 0 ? ", Zeile: " + std::to_string(row) : std::string()));
    return int32_t{kApiImportFailed};
  };
  std::string lastCut;
  if (run.Mode < tbmAppend || run.Mode > tbmDelete) {
    services.SetError(kErrImport, "");
    return failed();
  }
  std::string code;
  // Only the table itself is allowed here, not its related tables as in an export.
  if (!CompileFilter(c, run.Filter, relation.HandleSet(), code)) return failed();
  TCvdAccessor* accessor = DefaultAccessorOf(services, c.TableHandle());
  if (accessor == nullptr) {
    services.SetError(kErrTableNotFound, relation.Name());
    return failed();
  }
  // The default accessor is the session's: it gets its order back.
  const uint8_t savedOrder = accessor->Order();
  const uint8_t savedIndex = accessor->IndexNo();
  // The cursor's order decides which index matches rows to records, so the caller chooses the key
  // by the order set on the cursor.
  accessor->SetOrder(c.Accessor().Order(), c.Accessor().IndexNo());
  // Gives the order back from its destructor, so that each early return and an exception are
  // covered.
  struct TOrderBack {
    TCvdAccessor& A;
    uint8_t Order, Index;
    ~TOrderBack() { A.SetOrder(Order, Index); }
  } orderBack{*accessor, savedOrder, savedIndex};
  // Without an index order no row can be matched: tbmUpdate and tbmDelete then change nothing, and
  // tbmAppendUpdate appends each row that passes the filter.
  const bool byKey = accessor->Order() == TCvdAccessor::kOrderIndex;

  TBreak userBreak(services);
  // The source is opened before BeginWrite and before tbmCopy deletes anything, so a missing or
  // unreadable source leaves the table as it was.
  try {
    table.Writing = false;
    table.Open();
  } catch (...) {
    RecordException(services, kErrReadFailed);
    return failed();
  }
  // Size and position are in the external table's own measure, not necessarily rows, while the
  // interval derived from the size is counted in rows below.
  const int64_t total = table.GetSize();
  (void)Report(run.Progress, 0, total);
  if (relation.BeginWrite() < 0) {
    if (services.ErrorCode() >= 0) services.SetError(kErrReadFailed, relation.Name());
    // The error of BeginWrite is the one to report, so an exception from closing the source is
    // dropped.
    try {
      table.Close();
    } catch (...) {
    }
    return failed();
  }

  TCvdSessionContext* session = SessionContextOf(services);
  TCvdStorageSolver* solver = StorageSolver(services);
  // Unlike in an export, the filter is tested on the row being imported and not on the record the
  // cursor stands on.
  TCvdDbContext context(session, *accessor);
  const TCvdDbContextScope inContext(solver, &context);
  // A second accessor on the same table, so that looking up a match does not overwrite the
  // imported row in the first one's buffer.
  TCvdAccessor finder(services, "Import_Find", c.TableHandle());
  const int autoIncColumn = relation.AutoIncColumn();
  const int32_t interval = ProgressInterval(Clamped32(total));
  bool error = false;
  try {
    // The old records go before the first row is read, and nothing here brings them back if a
    // later row fails.
    if (run.Mode == tbmCopy) {
      if (const int32_t r = relation.DeleteAll(); r < 0) {
        if (services.ErrorCode() >= 0) services.SetError(-r, relation.Name());
        error = true;
      }
    }
    int32_t processed = 0;
    if (!error) table.First();
    while (!error && !table.Eof() && !userBreak.Requested()) {
      // Starts each row from a blank record; otherwise a column without a mapping would carry over
      // the value of the row before.
      int16_t r = accessor->BlankRecord(!run.KeepAutoInc);
      if (r < 0) {
        if (services.ErrorCode() >= 0) services.SetError(-r, relation.Name());
        error = true;
        break;
      }
      const int externalColumns = table.GetColumnCount();
      row = processed + 1;
      bool allSet = true;
      std::string cut;
      for (int column = 1; column <= relation.ColumnCount(); ++column) {
        const int from = MappedColumn(run.Mapping, column);
        // A mapping may point past the source's columns: entry 7 on a source with five columns is
        // passed over without an error, and the table's column stays blank.
        if (from < 1 || from > externalColumns) continue;
        // Unless the caller keeps the numbers, the source's auto-increment value is ignored even
        // when it is mapped.
        if (relation.ColumnType(column) == ctAutoInc && !run.KeepAutoInc) continue;
        std::u16string value;
        table.GetValue(from - 1, value);
        if (SetColumnText(*accessor, column, value) < 0) {
          failedColumn = relation.GetColumnDef(column).Name();
          services.SetError(kErrReadFailed, table.Name + ": " + failedColumn);
          ++run.ErrorCount;
          allSet = false;
          error = true;
          break;
        }
        // Keeps the first cut column of the row only; lastCut then keeps the last such row that
        // was stored.
        if (cut.empty()) cut = CutByColumn(relation, column, value, row);
      }
      // The filter runs after all columns are set, so it sees the values as the columns hold them.
      // A row it rejects counts neither as imported nor as an error.
      if (allSet && FilterHolds(solver, code)) {
        // Makes the error test after the write speak of this row's write alone.
        services.ClearError();
        const int32_t found =
            byKey && run.Mode != tbmAppend && run.Mode != tbmCopy ? FindByKey(*accessor, finder) : 0;
        r = 0;
        bool wrote = false;
        auto update = [&] {
          // Of the matched record's old values only the auto-increment number is copied into the
          // buffer, so that an updated record keeps its number.
          if (autoIncColumn > 0 && !run.KeepAutoInc) {
            int32_t old = 0;
            if (finder.GetAutoIncValue(old) >= 0) (void)accessor->SetAutoIncValue(old);
          }
          r = accessor->PutRecord(found);
          wrote = true;
        };
        switch (run.Mode) {
          case tbmAppend:
          case tbmCopy:
            r = accessor->AppendRecord();
            wrote = true;
            break;
          case tbmAppendUpdate:
            if (found > 0) {
              update();
            } else {
              r = accessor->AppendRecord();
              wrote = true;
            }
            break;
          // A row without a match is passed over silently: of ten rows with four matches the
          // result is 4 and the error count 0.
          case tbmUpdate:
            if (found > 0) update();
            break;
          case tbmDelete:
            if (found > 0) {
              // Deletes through the finder, which stands on the matched record; the accessor only
              // holds the imported values.
              r = finder.Delete();
              wrote = true;
            }
            break;
          default: break;
        }
        if (r < 0) {
          if (services.ErrorCode() >= 0) services.SetError(-r, relation.Name());
          ++run.ErrorCount;
          error = true;
        } else if (wrote) {
          ++imported;
          // Stored, but not whole: the row counts as one that failed.
          if (!cut.empty() && run.Mode != tbmDelete) {
            // Such a row is in both counts: ten rows stored, two of them cut, give the result 10
            // and an error count of 2. A caller cannot take an error count above 0 as a failed
            // import.
            ++run.ErrorCount;
            lastCut = cut;
          }
        }
      }
      ++processed;
      if (processed % interval == 0 && Report(run.Progress, table.GetPosition(), total))
        userBreak.Request();
      if (!error) table.Next();
    }
  } catch (...) {
    // A row that could not be read is a failed row, never a partial one.
    RecordException(services, kErrReadFailed);
    ++run.ErrorCount;
    error = true;
  }
  // Done after a failed or stopped run too, because rows stored before that point already carry
  // numbers from the source.
  if (run.KeepAutoInc && autoIncColumn > 0) (void)ResetAutoInc(c.GlobalHandle());
  (void)relation.Flush(false);
  // The records were changed through other accessors, so the cursor has to be brought up to date.
  if (imported > 0) (void)c.Refresh();
  // Asked once and kept, so that the final progress report and the result below agree. Only a
  // complete run reports 100 of 100.
  const bool stopped = userBreak.Requested();
  if (!error && !stopped) (void)Report(run.Progress, 100, 100);
  (void)relation.EndWrite();
  try {
    table.Close();
  } catch (...) {
    if (!error) RecordException(services, kErrReadFailed);
    error = true;
  }
  // A stopped import answers a failure code although its rows stay in the table. A real error
  // comes first and is not replaced by the user break.
  if (stopped && !error) {
    services.SetError(kErrUserBreak, "");
    return kApiImportFailed;
  }
  if (error) return failed();
  // The rows stored cut short are counted; the last of them is named.
  if (!lastCut.empty()) AddContext(services, lastCut);
  return imported;
}

// Only the character set 1 selects OEM; any other number means ANSI.
TCvdExternalTableSettings TextSettings(char quote, char separator, uint8_t columnNames,
                                       uint8_t charSet) {
  TCvdExternalTableSettings settings;
  settings.Quote = quote;
  settings.Separator = separator;
  settings.ColumnNames = columnNames != 0;
  settings.CharSet = charSet == 1 ? TCvdCharSet::Oem : TCvdCharSet::Ansi;
  return settings;
}

TCvdCharSet CharSetOf(uint8_t charSet) { return charSet == 1 ? TCvdCharSet::Oem : TCvdCharSet::Ansi; }

// Makes the external table of Format for Cursor with Settings and runs Work on it.
template <class Work>
int32_t Transfer(int32_t cursor, TCvdTableFormat format, bool forExport,
                 TCvdExternalTableSettings settings, Work&& work,
                 void (*prepare)(TCvdCursor&, TCvdExternalTableSettings&) = nullptr) noexcept {
  const int16_t failure = forExport ? kApiExportFailed : kApiImportFailed;
  // Resolves the handle and pins the cursor for the whole transfer. Exceptions that leave the work
  // become the failure code, and a remote cursor is answered without the work being run.
  return LocalCursorCall<int32_t>(cursor, failure, [&](TCvdCursor& c) -> int32_t {
    // Must come before the factory call: engine and dBase tables get their columns through the
    // settings they are made with. The settings are this call's own copy, so they may be changed.
    if (prepare != nullptr) prepare(c, settings);
    std::unique_ptr<TExternalTable> table = NewExternalTable(c, format, settings);
    if (table == nullptr) {
      c.Services().SetError(kErrNotSupported, "");
      return failure;
    }
    return work(c, *table);
  });
}

// Every column of the cursor's table as a column of a new engine table,
// without default or computed expressions.
void EngineTableColumns(TCvdCursor& c, TCvdExternalTableSettings& settings) {
  // The new table takes the level of the source table. The mapping is not looked at here: columns
  // without one are still created and are merely never set.
  settings.Level = static_cast<int16_t>(c.GetRelation().GetLevel());
  for (int column = 1; column <= c.ColumnCount(); ++column) {
    TCvdFieldSpec field;
    if (c.GetColumnDefRecord(column, field) < 0) continue;
    field.DefaultText.clear();
    // Clears the two lowest flag bits and keeps the others: 7 becomes 4.
    field.Flags = static_cast<uint8_t>(field.Flags & ~3u);
    settings.FieldSpecs.push_back(field);
  }
}

void DBaseColumns(TCvdCursor& c, TCvdExternalTableSettings& settings) {
  TCvdRelation& relation = c.GetRelation();
  for (int column = 1; column <= relation.ColumnCount(); ++column) {
    const TCvdColumnDef& def = relation.GetColumnDef(column);
    TCvdExternalColumn external{def.Name(), def.Type(), def.GetCharLength(), 0, 0};
    // Only number columns know digits and precision; for the others the cast gives null and both
    // stay 0.
    if (const auto* number = dynamic_cast<const TCvdNumberColumnDef*>(&def)) {
      external.Digits = number->Digits();
      external.Precision = number->Precision();
    }
    settings.DBaseColumns.push_back(external);
  }
}

// The columns of a text or XML target: all of them (XML) or the mapped
// ones (text), a Guid as a 38-character String in XML.
void DeclareColumns(TCvdCursor& c, TExternalTable& table, std::span<const int16_t> mapping,
                    bool mappedOnly) {
  TCvdRelation& relation = c.GetRelation();
  for (int column = 1; column <= relation.ColumnCount(); ++column) {
    if (mappedOnly && MappedColumn(mapping, column) < 1) continue;
    const TCvdColumnDef& def = relation.GetColumnDef(column);
    if (!mappedOnly && def.Type() == ctGuid) {
      // A Guid is written as its text, so XML needs a String column wide enough for it. Text
      // targets keep the column's own type.
      table.AddColumn(def.Name(), ctString, kGuidTextLength);
    } else {
      table.AddColumn(def.Name(), def.Type(), def.GetCharLength());
    }
  }
}

}  // namespace

// ===========================================================================
// The calls
// ===========================================================================

int32_t ExportToCvdTable(int32_t cursor, const char* file, const int16_t* mapping,
                         const char* filter, TCvdProgressCallback progress) noexcept {
  const std::span<const int16_t> map = MappingOf(mapping);
  // A cursor behind a server exports there, into a table below its root.
  if (int32_t remote = 0; CursorCall<int32_t>(
          cursor, kApiExportFailed, [](TCvdCursor&) -> int32_t { return 1; },
          [&](ICvdRemoteSession& r) -> int32_t {
            // The outer call only finds out where the cursor lives. A local cursor answers 1 and
            // goes on to Transfer; a completed remote export answers 0 and its real result is in
            // remote. An invalid handle also goes on to Transfer, which answers -101. The progress
            // callback is not passed to the server.
            remote = r.MarkCalls().ExportToCvdTable(cursor, AnsiArg(file), map, AnsiArg(filter));
            return 0;
          }) == 0)
    return remote;
  return Transfer(
      cursor, TCvdTableFormat::Cvd, true, {},
      [&](TCvdCursor& c, TExternalTable& table) -> int32_t {
        // The name has to be set before ExportRecords, which opens the table.
        table.SetName(AnsiArg(file));
        return ExportRecords(c, table, map, progress, AnsiArg(filter), true);
      },
      &EngineTableColumns);
}

int32_t ExportToText(int32_t cursor, const char* file, char quote, char separator,
                     uint8_t columnNames, uint8_t charSet, const int16_t* mapping, const char* filter,
                     TCvdProgressCallback progress) noexcept {
  const std::span<const int16_t> map = MappingOf(mapping);
  return Transfer(cursor, TCvdTableFormat::Text, true,
                  TextSettings(quote, separator, columnNames, charSet),
                  [&](TCvdCursor& c, TExternalTable& table) -> int32_t {
                    table.SetName(AnsiArg(file));
                    // Declared on the finished table object but before ExportRecords opens it.
                    // Only the mapped columns are declared.
                    DeclareColumns(c, table, map, true);
                    return ExportRecords(c, table, map, progress, AnsiArg(filter), false);
                  });
}

int32_t ExportToDBase(int32_t cursor, const char* file, uint8_t charSet, const int16_t* mapping,
                      const char* filter, TCvdProgressCallback progress) noexcept {
  const std::span<const int16_t> map = MappingOf(mapping);
  TCvdExternalTableSettings settings;
  settings.CharSet = CharSetOf(charSet);
  return Transfer(
      cursor, TCvdTableFormat::DBase, true, settings,
      [&](TCvdCursor& c, TExternalTable& table) -> int32_t {
        table.SetName(AnsiArg(file));
        return ExportRecords(c, table, map, progress, AnsiArg(filter), false);
      },
      &DBaseColumns);
}

int32_t ExportToXml(int32_t cursor, const char* file, const int16_t* mapping, const char* filter,
                    TCvdProgressCallback progress) noexcept {
  const std::span<const int16_t> map = MappingOf(mapping);
  return Transfer(cursor, TCvdTableFormat::Xml, true, {},
                  [&](TCvdCursor& c, TExternalTable& table) -> int32_t {
                    table.SetName(AnsiArg(file));
                    // Declares all columns, mapped or not; those without a mapping get no value
                    // from WriteRecord.
                    DeclareColumns(c, table, map, false);
                    return ExportRecords(c, table, map, progress, AnsiArg(filter), false);
                  });
}

int32_t ImportFromCvdTable(int32_t cursor, const char* file, int32_t /*unusedA*/,
                           int32_t /*unusedB*/, int16_t mode, const int16_t* mapping,
                           const char* filter, int32_t /*unusedC*/, uint8_t keepAutoInc,
                           TCvdProgressCallback progress, int32_t& errorCount) noexcept {
  // Set before the handle is resolved: with an invalid or remote cursor ImportRows never runs, and
  // the caller would otherwise read an unset count.
  errorCount = 0;
  const std::span<const int16_t> map = MappingOf(mapping);
  return Transfer(cursor, TCvdTableFormat::Cvd, false, {},
                  [&](TCvdCursor& c, TExternalTable& table) -> int32_t {
                    table.SetName(AnsiArg(file));
                    return ImportRows({c, table, mode, map, AnsiArg(filter), keepAutoInc != 0,
                                       progress, errorCount});
                  });
}

int32_t ImportFromText(int32_t cursor, const char* file, int16_t mode, char quote, char separator,
                       uint8_t columnNames, uint8_t charSet, const int16_t* mapping,
                       const char* filter, int32_t /*unused*/, uint8_t keepAutoInc,
                       TCvdProgressCallback progress, int32_t& errorCount) noexcept {
  errorCount = 0;
  const std::span<const int16_t> map = MappingOf(mapping);
  return Transfer(cursor, TCvdTableFormat::Text, false,
                  TextSettings(quote, separator, columnNames, charSet),
                  [&](TCvdCursor& c, TExternalTable& table) -> int32_t {
                    table.SetName(AnsiArg(file));
                    // No columns are declared for an import: ImportRows asks the opened source how
                    // many it has.
                    return ImportRows({c, table, mode, map, AnsiArg(filter), keepAutoInc != 0,
                                       progress, errorCount});
                  });
}

int32_t ImportFromDBase(int32_t cursor, const char* file, int16_t mode, uint8_t charSet,
                        const int16_t* mapping, const char* filter, int32_t /*unused*/,
                        uint8_t keepAutoInc, TCvdProgressCallback progress,
                        int32_t& errorCount) noexcept {
  errorCount = 0;
  const std::span<const int16_t> map = MappingOf(mapping);
  TCvdExternalTableSettings settings;
  settings.CharSet = CharSetOf(charSet);
  return Transfer(cursor, TCvdTableFormat::DBase, false, settings,
                  [&](TCvdCursor& c, TExternalTable& table) -> int32_t {
                    table.SetName(AnsiArg(file));
                    return ImportRows({c, table, mode, map, AnsiArg(filter), keepAutoInc != 0,
                                       progress, errorCount});
                  });
}

}  // namespace cvd::CvdEng
