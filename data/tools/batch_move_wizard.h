// The import/export wizard without its window: five pages that collect the
// direction, the other side (a text, dBase, XML or engine table file, or an
// external data source), the text format with previews, the column mapping,
// the mode with its index and filter, and then run a batch move and report
// its result.
//
// The external source is a seam: a query over another database that the
// window hands in when one is available; without it the choice stays off.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "data/components/batch_move.h"
#include "data/components/database.h"
#include "data/components/table.h"

namespace cvd::data {
class TCvdExchangeTables;
}

namespace cvd::tools {

class IBatchMoveWizardHost {
 public:
  virtual ~IBatchMoveWizardHost() = default;
  // Yes and No with the question icon; Yes: true.
  virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void ShowProgress(int /*percent*/) {}
};

// A data set over another database, opened by a statement.
class IExternalSource {
 public:
  virtual ~IExternalSource() = default;
  virtual bool Connected() const = 0;
  // Asks for the connection and connects; false when not connected.
  virtual bool Connect() = 0;
  virtual void Disconnect() = 0;
  virtual void SetStatement(const std::string& sql) = 0;
  // False (with the source closed) when the statement does not open.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool Active() const = 0;
  virtual db::TDataSet& DataSet() = 0;
  // What the SQL statement editor lists; only while connected.
  virtual void TableNames(std::vector<std::string>& list, bool systemTables) = 0;
  virtual void FieldNames(const std::string& table, std::vector<std::string>& list) = 0;
};

enum class TBmwPage { DataSource, TextFormat, Mapping, Mode, Transfer };

class TBatchMoveWizard {
 public:
  explicit TBatchMoveWizard(IBatchMoveWizardHost& host, IExternalSource* external = nullptr);
  ~TBatchMoveWizard();
  TBatchMoveWizard(const TBatchMoveWizard&) = delete;
  TBatchMoveWizard& operator=(const TBatchMoveWizard&) = delete;

  void SetLinksAsNumbers(bool value) { move_.LinksAsNumbers = value; }
  // 0 import only, 1 export only, anything else both (export chosen).
  void SetDirection(int direction);
  void SetDataSet(db::TDataSet& dataSet);
  // Showing selects the data source page.
  void Show();
  void Hide();

  // --- Data source page
  bool ImportChosen = false;
  bool ImportEnabled = true, ExportEnabled = true;
  bool ExportAllChecked = true, ExportFilteredChecked = false;
  bool ExportAllEnabled = true, ExportFilteredEnabled = false;
  std::string ExportAllCaption, ExportFilteredCaption;
  bool ExternalChosen = false;
  bool ExternalEnabled = false;
  bool ExternalConnected() const { return external_ != nullptr && external_->Connected(); }
  IExternalSource* External() const { return external_; }
  int FileType = 0;  // text, dBase, XML, engine table
  std::string FileName;
  std::string Statement;
  void ChooseImport(bool import);
  void ChooseExternal(bool external);
  // The name as typed: the type follows its extension.
  void SetFileName(const std::string& name);
  // A name chosen in the open or save dialog.
  void FileChosen(const std::string& name);
  void SetStatement(const std::string& sql);
  bool IsSourceReady();

  // --- Text page
  bool ColumnNamesChecked = true;
  std::string QuoteText = "\"";
  std::string SeparatorText = ";";
  std::string CharSetText = "Ansi";
  // Export: the lines of the preview memo; import: the columns and rows of
  // the preview list.
  std::vector<std::string> ExportPreview;
  std::vector<std::string> PreviewColumns;
  std::vector<std::vector<std::string>> PreviewRows;
  void UpdatePreview();

  // --- Mapping page
  std::vector<std::string> TargetLines;
  int TargetSelected = -1;
  std::vector<std::string> SourceList;
  int SourceSelected = -1;
  bool RecalcAutoIncChecked = true;
  bool SameNameChosen = true;  // else the same position
  bool SameNameEnabled = true;
  bool AssignEnabled() const { return !SourceList.empty(); }
  void Assign();      // "<"
  void Unassign();    // ">"
  void AssignAll();   // "<<"
  void UnassignAll(); // ">>"
  void AutoAssign();  // "Zuordnen"
  void UpdateColumnLists();
  void ApplyMappings();

  // --- Mode page
  int ModeIndex = 0;  // append, replace contents, update, update or append, delete
  std::vector<std::string> IndexLines;
  int IndexSelected = -1;
  std::string FilterText;
  bool IgnoreCaseChecked = false;
  bool WildcardChecked = false;
  bool IndexEnabled() const { return ModeIndex >= 2; }

  // --- Transfer page
  std::vector<std::string> ResultLines;
  int ProgressPercent = 0;

  // --- Buttons
  TBmwPage Page = TBmwPage::DataSource;
  bool PrevEnabled = false;
  bool NextEnabled = false;
  std::string NextCaption = "Weiter";
  std::string CancelCaption = "Abbrechen";
  bool PageVisible(TBmwPage page);
  void UpdatePages();
  void Next();
  void Prev();
  void StartTransfer();

  data::TCvdBatchMove& BatchMove() { return move_; }
  const std::vector<std::string>& SourceNames() const { return sourceNames_; }

 private:
  void CopyTextSettings();
  void TableAfterOpen();
  void SetTransferTable();
  std::unique_ptr<TExternalTable> OpenSourceFile();
  db::TDataSet* WizardDataSet() const;
  bool PrivateTable() const { return privateTable_ != nullptr; }

  IBatchMoveWizardHost& host_;
  IExternalSource* external_;
  data::TCvdBatchMove move_;
  std::unique_ptr<data::TCvdExchangeTables> files_;
  db::TDataSet* dataSet_ = nullptr;
  std::unique_ptr<data::TCvdTable> privateTable_;
  data::TCvdTable* wizardTable_ = nullptr;
  std::unique_ptr<data::TCvdDatabase> transferDatabase_;
  std::unique_ptr<data::TCvdTable> transferTable_;
  std::vector<std::string> sourceNames_;
  std::string agreedName_;
  int restriction_ = 2;
};

// The captions the wizard sets, by the name of their control.
struct TWizardText {
  const char* Control;
  const char* Text;
};
extern const std::array<TWizardText, 44> kBatchMoveWizardTexts;
const char* BatchMoveWizardText(const char* control);
// "Text Datei" … "CorvoDB Tabelle", by file type index.
extern const std::array<const char*, 4> kBatchMoveFileTypes;
extern const std::array<const char*, 5> kBatchMoveModes;

}  // namespace cvd::tools
