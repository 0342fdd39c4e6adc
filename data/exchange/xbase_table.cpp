// TXbaseTable.
#include "data/exchange/xbase_table.h"

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/code_page.h"
#include "platform/os/text_codec.h"

namespace cvd::data {

// Adapts the dBase file routines to the external-table interface, with the record buffer in file_
// as the one current row. Column indexes arrive 0-based and go on plus one. A source is read by
// Open, First and then Next until Eof; a target needs CopyStructure, Open, then Append, SetValue
// and Post for each row, and Close to complete its files.
void TXbaseTable::SetName(std::string_view name) {
  const size_t slash = name.find_last_of("\\/");
  const size_t dot = name.find_last_of('.');
  // A dot counts only after the last slash: "data.v1\list" has none there and becomes
  // "data.v1\list.dbf".
  const bool hasExtension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
  Name = std::string(name) + (hasExtension ? "" : ".dbf");
}

void TXbaseTable::CopyStructure(std::span<const TXbaseColumn> columns, int count) {
  dbase::CopyStructure(file_, columns, count, false);
}

void TXbaseTable::GetColumnName(int index, std::string& name) {
  name = dbase::GetFieldName(file_, index + 1);
}

void TXbaseTable::Open() {
  Close();
  if (Writing) {
    const int16_t result = dbase::CreateDbf(fileSystem_, Name, file_);
    if (result < 0) {
      dbase::CloseDbf(file_);
      throw ETable::Fmt(-result, "Cannot create dBase file \"%s\".", Name.c_str());
    }
    return;
  }
  const int16_t result = dbase::OpenDbf(fileSystem_, Name, false, file_);
  if (result == kDbaseUnknownVersion) {
    throw ETable::Fmt(kErrDbaseVersion, "Cannot open dBase file \"%s\".", Name.c_str());
  }
  if (result < 0) throw ETable::Fmt(-result, "Cannot open dBase file \"%s\".", Name.c_str());
  // No record is loaded yet; First reads record 1.
  eof_ = false;
}

void TXbaseTable::ReadCurrent() {
  // The end is found by reading past it: any nonzero result sets eof_, so an empty file ends at
  // First.
  eof_ = dbase::ReadRecord(file_, recordNo_) != 0;
}

void TXbaseTable::First() {
  recordNo_ = 1;
  ReadCurrent();
}

void TXbaseTable::Next() {
  ++recordNo_;
  ReadCurrent();
}

void TXbaseTable::GetValue(int index, std::u16string& value) {
  // MemoErrors keeps counting while the file is open, so only a change during this call concerns
  // this field.
  const int32_t errors = file_.MemoErrors;
  const std::string text = dbase::GetFieldText(file_, index + 1);
  if (file_.MemoErrors != errors) {
    throw ETable::Fmt(kErrReadFailed, "Record %d, field %s: the memo cannot be read", recordNo_,
                      dbase::GetFieldName(file_, index + 1).c_str());
  }
  value = os::AnsiToWide(text);
  if (Oem) OemToAnsiWideStr(value);
}

void TXbaseTable::SetValue(int index, std::u16string_view value) {
  std::string text = os::WideToAnsi(value);
  if (Oem) AnsiToOemStr(text);
  dbase::SetFieldText(file_, index + 1, text);
}

void TXbaseTable::Append() {
  if (!Writing || file_.Record.empty()) RaiseError("Must be in writing mode to append", 0);
  dbase::ClearDeleted(file_);
}

void TXbaseTable::Post() {
  const int16_t result = dbase::WriteRecord(file_, -1);
  if (result < 0) throw ETable("Error while appending to dBase file.", static_cast<int16_t>(-result));
}

TXbaseTable::~TXbaseTable() {
  try {
    Close();
  } catch (...) {
    // Close reports where it is called; a destructor cannot.
  }
}

void TXbaseTable::Close() {
  if (!Writing || file_.Handle < 0) {
    dbase::CloseDbf(file_);
    return;
  }
  // Both steps run before either result is tested, so a failed memo file does not keep the record
  // count from being written.
  const int16_t memo = dbase::FinishMemoFile(file_);
  const int16_t dbf = dbase::FinishDbf(file_);
  if (memo < 0 || dbf < 0) {
    throw ETable::Fmt(kErrWriteFailed, "Cannot finish dBase file \"%s\".", Name.c_str());
  }
}

}  // namespace cvd::data
