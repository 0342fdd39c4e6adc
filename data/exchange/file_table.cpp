// TFileTable and TPlainTextTable.
#include "data/exchange/file_table.h"

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/code_page.h"
#include "platform/os/text_codec.h"

namespace cvd::data {

namespace {

// The index is tested while still signed, so -1 is refused instead of turning into a huge unsigned
// position. After TPlainTextTable has opened a file for reading, the type and size lists are
// empty, so asking for either throws until AddColumn fills them again.
template <class T>
const T& EntryAt(const std::vector<T>& list, int index) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) {
    throw ETable::Fmt(0, "Column index %d out of range", index);
  }
  return list[static_cast<size_t>(index)];
}

}  // namespace

// Only a dot behind the last slash counts as an extension: "k.txt" stays as it is, while
// "a.b\kunden" still gets one added.
std::string TFileTable::WithExtension(std::string_view name, std::string_view extension) {
  const size_t slash = name.find_last_of("\\/");
  const size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    return std::string(name);
  }
  return std::string(name) + std::string(extension);
}

void TFileTable::GetColumnName(int index, std::string& name) { name = EntryAt(columnNames_, index); }

int TFileTable::GetColumnType(int index) { return EntryAt(columnTypes_, index); }

int TFileTable::GetColumnSize(int index) { return EntryAt(columnSizes_, index); }

// Growing row_ can move its entries, so the returned reference holds only until the row next
// changes its length.
std::string& TFileTable::RowEntry(int index) {
  if (index < 0) throw ETable::Fmt(0, "Column index %d out of range", index);
  while (static_cast<size_t>(index) >= row_.size()) row_.emplace_back();
  return row_[static_cast<size_t>(index)];
}

// Unlike the column getters, an index outside the row is no error here and reads as empty text.
void TFileTable::GetValue(int index, std::u16string& value) {
  value = index >= 0 && static_cast<size_t>(index) < row_.size()
              ? os::AnsiToWide(row_[static_cast<size_t>(index)])
              : std::u16string();
}

void TFileTable::SetValue(int index, std::u16string_view value) {
  RowEntry(index) = os::WideToAnsi(value);
}

void TFileTable::Append() {
  if (!Writing) RaiseError("Must be in writing mode to append", 0);
  // One empty entry per declared column: a column that is never set is written empty, and nothing
  // of the previous row carries over.
  row_.assign(columnNames_.size(), std::string());
}

void TFileTable::AddColumn(std::string_view name, int typeCode, int size) {
  columnNames_.emplace_back(name);
  columnTypes_.push_back(typeCode);
  columnSizes_.push_back(size);
}

// ---- TPlainTextTable ---------------------------------------------------------

TPlainTextTable::~TPlainTextTable() {
  try {
    Close();
  } catch (...) {
    // Closing reports through Close itself; a destructor cannot.
  }
}

void TPlainTextTable::SetValue(int index, std::u16string_view value) {
  TFileTable::SetValue(index, value);
  // The translation works in place on the bytes just stored, so it must run exactly once per
  // stored value, after the base class has narrowed the text.
  if (CharSet == TCvdCharSet::Oem) AnsiToOemStr(RowEntry(index));
}

int64_t TPlainTextTable::GetSize() { return parser_ ? parser_->GetSize() : 0; }

int64_t TPlainTextTable::GetPosition() { return parser_ ? parser_->GetPosition() : 0; }

void TPlainTextTable::Open() {
  Close();
  // The new parser stays local until it has opened. If a step before that fails, parser_ is still
  // null and the table counts as closed.
  auto parser = std::make_unique<TTextFileParser>(fileSystem_, Writing);
  SetName(WithExtension(Name, ".txt"));
  parser->SetFileName(Name);
  parser->SetQuote(Quote);
  try {
    parser->SetSeparator(Separator);
    parser->SetCharSet(CharSet);
    parser->Open();
  } catch (const ETextFileParser& e) {
    RaiseError(e.what(), kErrOpenFailed);
  }
  parser_ = std::move(parser);
  rowNumber_ = 0;
  row_.clear();
  if (Writing) {
    // The heading goes out through SetValue and Post like a data row, so it is translated, checked
    // and counted; the first record is then row 2 in messages.
    if (ColumnNamesFirstLine) {
      for (size_t i = 0; i < columnNames_.size(); ++i) {
        SetValue(static_cast<int>(i), os::AnsiToWide(columnNames_[i]));
      }
      Post();
    }
    return;
  }
  // A source takes its columns from the file and drops declared ones. An empty file leaves no
  // columns and Eof true.
  columnNames_.clear();
  columnTypes_.clear();
  columnSizes_.clear();
  std::vector<std::string> first;
  parser_->ReadRow(first);
  if (parser_->LastResult() == kRowEndOfFile) return;
  if (ColumnNamesFirstLine) {
    columnNames_ = std::move(first);
  } else {
    // Without a heading the first row is data: three values give Column1 to Column3, and the row
    // stays current.
    for (size_t i = 0; i < first.size(); ++i) {
      columnNames_.push_back("Column" + std::to_string(i + 1));
    }
    row_ = std::move(first);
  }
}

void TPlainTextTable::Close() {
  if (!parser_) return;
  // Taking the parser out first leaves the table closed even when closing fails, so a later Close
  // or the destructor does not try again.
  std::unique_ptr<TTextFileParser> parser = std::move(parser_);
  try {
    parser->Close();
  } catch (const ETextFileParser& e) {
    RaiseError(e.what(), kErrWriteFailed);
  }
}

void TPlainTextTable::First() {
  if (!parser_) RaiseError("The text file is not open", 0);
  parser_->Rewind();
  rowNumber_ = 0;
  // The heading is skipped without being counted, so row 1 in a read error is the first data row.
  if (ColumnNamesFirstLine) {
    std::vector<std::string> names;
    parser_->ReadRow(names);
    if (parser_->LastResult() == kRowEndOfFile) return;
  }
  ReadNextRow();
}

void TPlainTextTable::Next() {
  if (!parser_) RaiseError("The text file is not open", 0);
  ReadNextRow();
}

// A row is counted before its result is judged, so the message names the failing row and the next
// call continues behind it. Short rows are filled up to the column count; longer ones keep their
// extra values.
void TPlainTextTable::ReadNextRow() {
  const int result = parser_->ReadRow(row_);
  if (result == kRowEndOfFile) return;
  ++rowNumber_;
  if (result == kRowNotRead) {
    // A partial row would be stored as if it were whole.
    row_.clear();
    throw ETable::Fmt(kErrReadFailed, "Row %lld of \"%s\" could not be read",
                      static_cast<long long>(rowNumber_), Name.c_str());
  }
  while (row_.size() < columnNames_.size()) row_.emplace_back();
}

void TPlainTextTable::Post() {
  if (!parser_ || !Writing) RaiseError("The text file is not open for writing", 0);
  // The check comes before the write, so a refused row leaves the file and rowNumber_ unchanged;
  // that is why the message adds 1.
  const int unsafe = parser_->UnsafeValue(row_);
  if (unsafe >= 0) {
    const std::string column = static_cast<size_t>(unsafe) < columnNames_.size()
                                   ? columnNames_[static_cast<size_t>(unsafe)]
                                   : "Column" + std::to_string(unsafe + 1);
    throw ETable::Fmt(kErrWriteFailed,
                      "Row %lld, column \"%s\": the value holds a separator or a line end "
                      "and there is no quote character",
                      static_cast<long long>(rowNumber_ + 1), column.c_str());
  }
  try {
    parser_->WriteRow(row_);
  } catch (const ETextFileParser& e) {
    RaiseError(e.what(), kErrWriteFailed);
  }
  ++rowNumber_;
}

// This reflects the last read, so it means something only after Open, First or Next; a closed
// table answers true, which ends reading loops.
bool TPlainTextTable::Eof() { return !parser_ || parser_->LastResult() == kRowEndOfFile; }

}  // namespace cvd::data
