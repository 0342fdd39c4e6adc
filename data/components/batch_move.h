// TCvdBatchMove: records between an engine data set and a file or another
// data set, in either direction.
//
// File moves are the engine's export and import calls; data-set moves go
// record by record through the platform's fields. Mapping lines read
// "target=source"; a side is a column (field) name or "$n" for the n-th
// column (field), 1-based. Every mapping line is checked before the first
// record moves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/components/dataset.h"
#include "engine/session/api/api_external.h"
#include "platform/db/component.h"
#include "platform/db/dataset.h"

namespace cvd::data {

// The file types and character sets are the engine's own.
using TCvdTableFormat = cvd::TCvdTableFormat;
inline constexpr TCvdTableFormat tffDBase = TCvdTableFormat::DBase;
inline constexpr TCvdTableFormat tffSDF = TCvdTableFormat::Text;
inline constexpr TCvdTableFormat tffXmlPacket = TCvdTableFormat::Xml;  // export only
inline constexpr TCvdTableFormat tffCvd = TCvdTableFormat::Cvd;
using TCvdCharSet = cvd::TCvdCharSet;
inline constexpr TCvdCharSet tcsAnsi = TCvdCharSet::Ansi;
inline constexpr TCvdCharSet tcsOem = TCvdCharSet::Oem;
enum class TBatchMoveDirection : std::uint8_t { bmdImport, bmdExport };
enum class TCvdBatchMode : std::uint8_t { tbmAppend, tbmUpdate, tbmAppendUpdate, tbmCopy, tbmDelete };

using TCvdBatchProgressEvent = std::function<void(db::TComponent& sender, int percentDone, bool& stop)>;

class TCvdBatchMove : public db::TComponent {
 public:
  explicit TCvdBatchMove(db::TComponent* owner = nullptr);
  ~TCvdBatchMove() override;

  TCvdDataSet* CvdDataSet() const { return cvdDataSet_; }
  void SetCvdDataSet(TCvdDataSet* dataSet);
  db::TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(db::TDataSet* dataSet);
  const std::vector<std::string>& Mappings() const { return mappings_; }
  void SetMappings(const std::vector<std::string>& lines) { mappings_ = lines; }

  std::string FileName;
  TCvdTableFormat FileType = tffDBase;
  TCvdCharSet CharSet = tcsAnsi;
  char Quote = '\0';
  char Separator = '\0';
  TBatchMoveDirection Direction = TBatchMoveDirection::bmdImport;
  bool RecalcAutoInc = true;
  bool ColumnNames = false;
  std::u16string Filter;
  TCvdBatchMode Mode = TCvdBatchMode::tbmAppend;
  TCvdBatchProgressEvent OnProgress;

  bool LinksAsNumbers = true;
  // A failed move from a data set leaves the target as it was (false: the
  // records moved before the failure stay, as a script's ODBC import
  // promises its callers).
  bool AllOrNothing = true;
  std::int32_t MovedCount = 0;
  std::int32_t ErrorCount = 0;

  void Execute();

  // The index of the field Name in DataSet; "$n" names the n-th field.
  static int FieldIndex(const std::string& name, db::TDataSet& dataSet);

 protected:
  void Notification(db::TComponent& component, db::TOperation operation) override;

 private:
  void ExecuteFile();
  void ExecuteDataSet();
  void MoveRecords(db::TDataSet& source, db::TDataSet& target);
  db::TVariant GetSourceValue(db::TField& field);
  void SetTargetValue(db::TField& field, const db::TVariant& value);
  void Progress(int percent, bool& stop);

  TCvdDataSet* cvdDataSet_ = nullptr;
  db::TDataSet* dataSet_ = nullptr;
  std::vector<std::string> mappings_;
};

// The batch move whose Execute runs in the handle API's application, or
// null.
TCvdBatchMove* RunningBatchMove();
// The engine's progress reports of a file move, for the running batch move.
std::int32_t ProgressBridge(std::int32_t done, std::int32_t total);

}  // namespace cvd::data
