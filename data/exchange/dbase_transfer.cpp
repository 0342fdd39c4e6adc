// DatToDbf and DbfToDat: the structure and the records between an engine
// table and a dBase file.
#include "data/exchange/dbase_transfer.h"

#include <memory>
#include <vector>

#include "data/exchange/xbase_file.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/variant.h"
#include "engine/foundation/text/code_page.h"
#include "engine/session/api/api_external.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd::data {

namespace {

constexpr uint16_t kImportAccessMode = 0xFBFF;
constexpr uint32_t kImportCapacity = 10000000;

// A dot counts as an extension only after the last slash, so "C:\data.v2\orders" has none and
// becomes "C:\data.v2\orders.dbf". With replace, "orders.txt" turns into "orders.dbf"; without it
// the name stays as given.
std::string WithExtension(const std::string& name, const char* extension, bool replace) {
  const size_t slash = name.find_last_of("\\/");
  const size_t dot = name.find_last_of('.');
  const bool has = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (has && !replace) return name;
  return (has ? name.substr(0, dot) : name) + extension;
}

// Returns the same positive code it records, so that a caller can record and leave in one
// statement.
int16_t Recorded(TCvdServices& services, int code, const std::string& argument) {
  services.SetError(code, argument);
  return static_cast<int16_t>(code);
}

// Spaces the progress calls at about a twentieth of the records: 1000 records give a step of 50.
// Below 20 records the division yields 0, and the result is raised to 1 because callers compute n
// % step.
int Step(int32_t total) { return total / 20 > 0 ? total / 20 : 1; }

// One engine record into the buffer of a dBase file (fields by position).
void CopyRecordToDbf(TCvdAccessor& accessor, TXbaseFile& file) {
  TCvdRelation& relation = accessor.GetRelation();
  // The first byte of a dBase record is its deletion mark; a blank means the record is live.
  file.Record[0] = ' ';
  // The loop follows the fields of the file, not the columns of the table, since an export may be
  // limited to the first columns. Field i belongs to column i + 1.
  for (size_t i = 0; i < file.Fields.size(); ++i) {
    const int column = static_cast<int>(i) + 1;
    const int type = relation.ColumnType(column);
    std::string text;
    int16_t result = 0;
    if (type == ctMemo) {
      result = accessor.ReadMemo(column, text, -1);
    } else if (type == ctWideMemo) {
      std::u16string wide;
      result = accessor.ReadWideMemo(column, wide, -1);
      // Wide memo text is converted to the ANSI code page here, so characters outside it are not
      // preserved.
      text = os::WideToAnsi(wide);
    } else if (type != ctBlob) {
      // A NULL stays blank (a Boolean "?"), not the text of a value.
      TCvdVariant value;
      result = accessor.GetFieldValue(column, value);
      if (result >= 0 && value.ValueType() != mtNull) result = accessor.GetAsString(column, text);
    } else {
      result = accessor.GetAsString(column, text);
    }
    if (result < 0) {
      // The exception ends the export: the handler in DatToDbf closes the file and records this
      // code with the file name put before the message.
      throw ETable::Fmt(kErrReadFailed, "Column %s cannot be read",
                        relation.GetColumnDef(column).Name().c_str());
    }
    switch (type) {
      case ctBoolean:
        // Only "Nein" and "False" count as false; any other non-empty text becomes T. An empty
        // text is a NULL and is passed on empty.
        if (!text.empty()) text = text == "Nein" || text == "False" ? "F" : "T";
        break;
      // Keeps the date and drops the time: "01.02.2024_10:15" becomes "01.02.2024". Without a
      // blank or underscore the whole text stays.
      case ctTimeStamp: text = text.substr(0, text.find_first_of(" _")); break;
      // Only a marker of the content: cut to the field.
      case ctBlob: text.resize(std::min<size_t>(text.size(), file.Fields[i].Length)); break;
      default: break;
    }
    dbase::SetFieldText(file, column, text);
  }
}

// The columns of a new table for the fields of a dBase file.
std::vector<TCvdFieldSpec> DbfFieldsToColumns(const TXbaseFile& file) {
  // An unknown field type throws here. DbfToDat calls this before CreateTable, so such a file
  // leaves no new table behind.
  std::vector<TCvdFieldSpec> columns;
  for (const TXbaseField& field : file.Fields) {
    TCvdFieldSpec columnDef;
    columnDef.Name = field.Name;
    switch (field.Type) {
      case 'C':
        if (field.Length == 1) {
          columnDef.Type = ctChar;
          columnDef.Length = 1;
        } else {
          columnDef.Type = ctString;
          columnDef.Length = field.Length;
        }
        break;
      case 'D': columnDef.Type = ctDate; break;
      case 'L': columnDef.Type = ctBoolean; break;
      case 'M': columnDef.Type = ctMemo; break;
      case 'N':
      case 'F':
        // Whole numbers get the smallest type that holds the field's largest positive value: 99
        // fits a byte, 9999 a small integer, 99999999 a long integer. Longer fields and those with
        // decimals become floats.
        if (field.Decimals > 0 || field.Length > 8) {
          columnDef.Type = ctFloat;
          // Packs width and decimals into one number. A field of length 10 with 2 decimals gives
          // (10 - 2) * 16 + 2 = 130. The max keeps the subtraction from going below zero for a
          // field of length 1.
          columnDef.Length = (std::max(field.Length, uint8_t{2}) - 2) * 16 + field.Decimals;
        } else if (field.Length <= 2) {
          columnDef.Type = ctByte;
        } else if (field.Length <= 4) {
          columnDef.Type = ctSmallInt;
        } else {
          columnDef.Type = ctLongInt;
        }
        break;
      default:
        throw ETable::Fmt(kErrReadFailed, "Unknown field type in table: %c", field.Type);
    }
    columns.push_back(columnDef);
  }
  return columns;
}

// The fields of the current dBase record into a new record: 0, or the
// number (1-based) of the field whose value the column refuses.
int DbfRecordToBuffer(TXbaseFile& file, TCvdAccessor& accessor) {
  TCvdRelation& relation = accessor.GetRelation();
  for (size_t i = 0; i < file.Fields.size(); ++i) {
    const int column = static_cast<int>(i) + 1;
    const std::string text = dbase::GetFieldText(file, column);
    int16_t result = 0;
    if (relation.ColumnType(column) == ctMemo) {
      result = accessor.SetMemo(column, text);
    } else {
      result = accessor.SetAsString(column, text, text.empty());
    }
    // Stops at the first refused value. The fields before it are already in the new record, so the
    // caller must cancel that record. Column numbers start at 1, which leaves 0 free to mean
    // success.
    if (result < 0) return column;
  }
  return 0;
}

}  // namespace

int16_t DatToDbf(TCvdSessionHandle sessionHandle, int16_t handle, std::string dbfName,
                 const TCvdDBaseProgress& progress, int columns) {
  TCvdLocalSession* session = TCvdLocalSession::GetLocalSession(sessionHandle);
  // Without a session there are no services to record an error in, so this is the one failure
  // answered directly with a negated code.
  if (session == nullptr) return static_cast<int16_t>(-kApiInvalidSession);
  TCvdServices& services = session->Services();
  TCvdRelation* relation = session->GetRelation(handle);
  if (relation == nullptr) return Recorded(services, kErrTableNotFound, "");
  dbfName = WithExtension(dbfName, ".dbf", true);
  ThvFileSystem* fs = services.FileSystemForPath(dbfName);
  if (fs == nullptr) return Recorded(services, kErrWriteFailed, dbfName);
  TXbaseFile file;
  try {
    // The export moves through the relation with an accessor of its own, not with the one the
    // session returns for the handle. It is constructed inside the try block so that a failure
    // here is recorded as well.
    TCvdAccessor accessor(services, "Dat2Dbf_Temp", static_cast<uint16_t>(handle));
    // Tables below level 2 are written with OEM texts, later levels without.
    const bool oem = relation->GetLevel() < 2;
    std::vector<TXbaseColumn> list;
    for (int c = 1; c <= relation->ColumnCount(); ++c) {
      const TCvdColumnDef& def = relation->GetColumnDef(c);
      TXbaseColumn column{def.Name(), def.Type(), def.GetCharLength(), 0, 0};
      // Only number columns carry digits and precision; for the others both stay 0.
      if (const auto* number = dynamic_cast<const TCvdNumberColumnDef*>(&def)) {
        column.Digits = number->Digits();
        column.Precision = number->Precision();
      }
      list.push_back(column);
    }
    dbase::CopyStructure(file, list, columns, oem);
    if (dbase::CreateDbf(*fs, dbfName, file) < 0) {
      dbase::CloseDbf(file);
      return Recorded(services, kErrWriteFailed, dbfName);
    }
    const int32_t total = accessor.RecordCount();
    const int step = Step(total);
    int32_t n = 0;
    // The count taken before the loop also bounds it, so records added meanwhile do not prolong
    // the export or push the progress beyond its total.
    for (int16_t at = accessor.First(); at >= 0 && n < total; at = accessor.Next()) {
      ++n;
      // Asked before the record is written. With 1000 records the calls come at 50, 100 and so on.
      // A stop closes the file first and then deletes both the memo file and the dBase file, so no
      // partial export remains.
      if (progress && n % step == 0 && progress(n, total) == 1) {
        dbase::CloseDbf(file);
        fs->DeleteFile(file.MemoName);
        fs->DeleteFile(dbfName);
        return Recorded(services, kErrUserBreak, "");
      }
      CopyRecordToDbf(accessor, file);
      if (dbase::WriteRecord(file, -1) < 0) {
        dbase::CloseDbf(file);
        return Recorded(services, kErrWriteFailed, dbfName);
      }
    }
    if (progress) progress(total, total);
    // The memo result is kept rather than tested at once, so that FinishDbf runs even when the
    // memo file has failed. Either failure makes the export fail.
    const int16_t memo = dbase::FinishMemoFile(file);
    if (dbase::FinishDbf(file) < 0 || memo < 0) return Recorded(services, kErrWriteFailed, dbfName);
    return 0;
  } catch (const ETable& e) {
    dbase::CloseDbf(file);
    // Results must be positive, so an exception carrying 0 or a negative code is reported as a
    // write failure.
    return Recorded(services, e.ErrorCode() > 0 ? e.ErrorCode() : kErrWriteFailed,
                    dbfName + ": " + e.what());
  } catch (...) {
    dbase::CloseDbf(file);
    // Turns whatever else was thrown into a code and an argument, with the write failure as the
    // default. It takes no exception as a parameter, so it has to be called inside the handler.
    const TCvdFailure failure = CurrentFailure(kErrWriteFailed);
    return Recorded(services, failure.Code, failure.Argument);
  }
}

int16_t DbfToDat(TCvdSessionHandle sessionHandle, std::string dbfName, std::string tableName,
                 const TCvdDBaseProgress& progress, int level, bool oem) {
  TCvdLocalSession* session = TCvdLocalSession::GetLocalSession(sessionHandle);
  if (session == nullptr) return static_cast<int16_t>(-kApiInvalidSession);
  TCvdServices& services = session->Services();
  // Unlike the export, the import keeps an extension the caller gave: "orders.bak" is opened under
  // that name.
  dbfName = WithExtension(dbfName, ".dbf", false);
  tableName = TableFileName(tableName);
  ThvFileSystem* tableFs = services.FileSystemForPath(tableName);
  // An existing table is refused before anything is created. The DeleteTable call after a user
  // break relies on this: it then removes a table made by this very call.
  if (tableFs != nullptr && tableFs->FileExists(tableName)) {
    return Recorded(services, kErrTableExists, tableName);
  }
  ThvFileSystem* fs = services.FileSystemForPath(dbfName);
  if (fs == nullptr) return Recorded(services, kErrOpenFailed, dbfName);
  TXbaseFile file;
  const int16_t opened = dbase::OpenDbf(*fs, dbfName, oem, file);
  // The version and read failures are picked out first, because the general test for a negative
  // result below would report both as a file that cannot be opened.
  if (opened == kDbaseUnknownVersion) return Recorded(services, kErrDbaseVersion, dbfName);
  if (opened == -kErrReadFailed) return Recorded(services, kErrReadFailed, dbfName);
  if (opened < 0) return Recorded(services, kErrOpenFailed, dbfName);
  // Stays 0 until the new table is open; the handlers at the end use it to tell whether there is a
  // relation to close.
  int16_t handle = 0;
  try {
    const std::vector<TCvdFieldSpec> columns = DbfFieldsToColumns(file);
    if (CreateTable(*session, tableName, "", kNoEncryption, u"", level, kImportCapacity, columns,
                    nullptr, nullptr, nullptr, true, nullptr) < 0) {
      dbase::CloseDbf(file);
      return Recorded(services, kErrWriteFailed, tableName);
    }
    handle = session->OpenTableRelation(tableName, u"", kImportAccessMode, true, false, false);
    if (handle < 1) {
      dbase::CloseDbf(file);
      return static_cast<int16_t>(-handle);
    }
    TCvdAccessor& accessor = *session->GetAccessor(handle);
    // Counts the deleted records too, so the progress runs over positions in the dBase file and
    // not over records imported.
    const int32_t total = static_cast<int32_t>(file.RecordCount());
    const int step = Step(total);
    int16_t result = 0;
    for (int32_t n = 1; n <= total && result == 0; ++n) {
      if (progress && n % step == 0 && progress(n, total) == 1) {
        dbase::CloseDbf(file);
        // The relation is closed before its table is deleted; the order matters because the import
        // itself holds the table open.
        session->CloseRelation(handle, false, true);
        DeleteTable(*session, tableName, u"", TCvdRelationTableMode::All, {}, -1);
        return Recorded(services, kErrUserBreak, "");
      }
      if (dbase::ReadRecord(file, n) < 0) {
        result = Recorded(services, kErrReadFailed, dbfName);
        break;
      }
      // Deleted records are passed over, so the new table can hold fewer records than the total
      // reported to the callback.
      if (dbase::IsDeleted(file)) continue;
      if (accessor.NewRecord() < 0) {
        result = Recorded(services, kErrWriteFailed, tableName);
        break;
      }
      const int refused = DbfRecordToBuffer(file, accessor);
      if (refused > 0) {
        // Drops the partly filled record before reporting. The argument names the place, for
        // example "orders.dbf: record 7, field PRICE".
        accessor.Cancel();
        result = Recorded(services, kErrReadFailed,
                          dbfName + ": record " + std::to_string(n) + ", field " +
                              dbase::GetFieldName(file, refused));
        break;
      }
      if (accessor.Post() < 0) {
        accessor.Cancel();
        result = Recorded(services, kErrWriteFailed, tableName);
      }
    }
    if (result == 0 && progress) progress(total, total);
    // Memo errors are only counted while reading and do not end the loop. The records are all
    // imported by then, yet the result tells the caller that memo contents are damaged.
    if (result == 0 && file.MemoErrors > 0) {
      result = Recorded(services, kErrReadFailed, dbfName + ": memo");
    }
    // Runs after a failed record as well, so the records posted before it stay in the table. A
    // flush failure is reported only when no earlier error is there to be kept.
    const int16_t flushed = accessor.GetRelation().Flush(true);
    session->CloseRelation(handle, false, true);
    dbase::CloseDbf(file);
    if (result == 0 && flushed < 0) result = Recorded(services, kErrWriteFailed, tableName);
    return result;
  } catch (const ETable& e) {
    dbase::CloseDbf(file);
    // The exception may have come after the relation was closed, so the session is asked first to
    // avoid closing the handle twice.
    if (handle > 0 && session->IsRelationOpen(handle)) session->CloseRelation(handle, false, true);
    return Recorded(services, e.ErrorCode() > 0 ? e.ErrorCode() : kErrReadFailed,
                    dbfName + ": " + e.what());
  } catch (...) {
    dbase::CloseDbf(file);
    if (handle > 0 && session->IsRelationOpen(handle)) session->CloseRelation(handle, false, true);
    const TCvdFailure failure = CurrentFailure(kErrReadFailed);
    return Recorded(services, failure.Code, failure.Argument);
  }
}

}  // namespace cvd::data
