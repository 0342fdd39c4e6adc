// TXbaseTable: a dBase file as an external table. As a source it gives
// every record, deleted ones too, with the field names as column names; as
// a target it takes its structure from CopyStructure before Open. Values
// are translated between code page 850 and Windows-1252 here when Oem is
// set (the file routines run without it).
#pragma once

#include <span>
#include <string>

#include "data/exchange/xbase_file.h"
#include "engine/session/api/api_external.h"

namespace cvd::data {

class TXbaseTable final : public TExternalTable {
 public:
  explicit TXbaseTable(ThvFileSystem& fileSystem) : fileSystem_(fileSystem) {}
  ~TXbaseTable() override;

  bool Oem = false;

  // ".dbf" is added to a name without extension.
  void SetName(std::string_view name) override;
  void CopyStructure(std::span<const TXbaseColumn> columns, int count);
  int GetColumnCount() override { return static_cast<int>(file_.Fields.size()); }
  void GetColumnName(int index, std::string& name) override;
  // Not known from a dBase file: callers ask it for names only.
  int GetColumnType(int) override { return 0; }
  int GetColumnSize(int) override { return 0; }
  int64_t GetSize() override { return file_.FileSize; }
  int64_t GetPosition() override { return file_.FileSize; }
  // A memo that points beyond its file raises ETable (kErrReadFailed).
  void GetValue(int index, std::u16string& value) override;
  void SetValue(int index, std::u16string_view value) override;
  void Open() override;
  // A target is finished: memo block 0, the record count, the end byte.
  void Close() override;
  void First() override;
  void Next() override;
  void Append() override;
  void Post() override;
  void Flush() override {}
  bool Eof() override { return eof_; }
  void AddColumn(std::string_view, int, int) override {}

  bool IsDeleted() const { return dbase::IsDeleted(file_); }
  const TXbaseFile& File() const noexcept { return file_; }
 private:
  void ReadCurrent();

  ThvFileSystem& fileSystem_;
  TXbaseFile file_;
  int32_t recordNo_ = 0;
  bool eof_ = true;
};

}  // namespace cvd::data
