// TExtCvdTable: an engine table of the caller's local session as the other
// side of an import or export. As a target it creates the table from
// column definition records (AddFieldSpec; AddColumn does nothing) and
// appends through the session's default accessor; as a source it reads the
// records through that accessor in its order.
//
// Blob columns travel as their bytes, type bytes first, one character per
// byte (codes 0..255), so that a move between two engine tables copies them
// whole; AutoInc columns of a target keep the numbers the engine gives.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/session/session_list.h"
#include "engine/session/api/api_external.h"
#include "engine/storage/record/definition_records.h"

namespace cvd {
class TCvdAccessor;
class TCvdLocalSession;
}  // namespace cvd

namespace cvd::data {

class TExtCvdTable final : public TExternalTable {
 public:
  explicit TExtCvdTable(TCvdSessionHandle session) : sessionHandle_(session) {}
  ~TExtCvdTable() override;

  std::u16string Password;
  int16_t Level = 5;
  std::vector<TCvdFieldSpec> FieldSpecs;

  void AddFieldSpec(const TCvdFieldSpec& columnDef) { FieldSpecs.push_back(columnDef); }
  int16_t TableHandle() const noexcept { return tableHandle_; }

  int GetColumnCount() override;
  void GetColumnName(int index, std::string& name) override;
  int GetColumnType(int index) override;
  int GetColumnSize(int index) override;
  int64_t GetSize() override;
  int64_t GetPosition() override;
  void GetValue(int index, std::u16string& value) override;
  // A value the column cannot take raises ETable (kErrWriteFailed) naming
  // the column.
  void SetValue(int index, std::u16string_view value) override;
  // ".dat" is added to a name without extension.
  void Open() override;
  void Close() override;
  void First() override;
  void Next() override;
  void Append() override;
  void Post() override;
  void Flush() override;
  bool Eof() override { return eof_; }
  void AddColumn(std::string_view, int, int) override {}

 private:
  TCvdLocalSession& Session() const;
  TCvdAccessor& Accessor() const;

  TCvdSessionHandle sessionHandle_;
  int16_t tableHandle_ = 0;
  TCvdAccessor* accessor_ = nullptr;
  bool eof_ = true;
};

}  // namespace cvd::data
