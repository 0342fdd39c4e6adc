// TFileTable: the base of the external tables that keep their current row
// as 8-bit texts (delimited text and XML data packets): the declared
// columns and the current row. Values are widened and narrowed as
// Windows-1252 (never the process locale).
//
// TPlainTextTable: a delimited text file as an external table, through its
// TTextFileParser. As a source it knows column names only: from the first
// line, or "Column1".. after the first row's values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/exchange/text_parser.h"
#include "engine/session/api/api_external.h"

namespace cvd::data {

class TFileTable : public TExternalTable {
 public:
  int GetColumnCount() override { return static_cast<int>(columnNames_.size()); }
  void GetColumnName(int index, std::string& name) override;
  int GetColumnType(int index) override;
  int GetColumnSize(int index) override;
  void GetValue(int index, std::u16string& value) override;
  void SetValue(int index, std::u16string_view value) override;
  // ETable "Must be in writing mode to append" (code 0) unless writing.
  void Append() override;
  void AddColumn(std::string_view name, int typeCode, int size) override;

  const std::vector<std::string>& Row() const noexcept { return row_; }

 protected:
  // The current row's entry Index, appended up to it when missing.
  std::string& RowEntry(int index);
  static std::string WithExtension(std::string_view name, std::string_view extension);

  std::vector<std::string> columnNames_;
  std::vector<int> columnTypes_;
  std::vector<int> columnSizes_;
  std::vector<std::string> row_;
};

class TPlainTextTable final : public TFileTable {
 public:
  // Files are reached through FileSystem, which outlives the table.
  explicit TPlainTextTable(ThvFileSystem& fileSystem) : fileSystem_(fileSystem) {}
  ~TPlainTextTable() override;

  TCvdCharSet CharSet = TCvdCharSet::Ansi;
  bool ColumnNamesFirstLine = false;
  char Quote = 0;
  char Separator = 0;

  // With the code page 850 set, the stored text is translated.
  void SetValue(int index, std::u16string_view value) override;
  int64_t GetSize() override;
  int64_t GetPosition() override;
  // ".txt" is added to a name without extension. A separator #0 fails.
  void Open() override;
  void Close() override;
  void First() override;
  // A row that could not be read is not made current: ETable with code
  // kErrReadFailed, and the next call goes on after it.
  void Next() override;
  void Post() override;
  void Flush() override {}
  bool Eof() override;

 private:
  void ReadNextRow();

  ThvFileSystem& fileSystem_;
  std::unique_ptr<TTextFileParser> parser_;
  // Rows posted (header line included) or read, for messages.
  int64_t rowNumber_ = 0;
};

}  // namespace cvd::data
