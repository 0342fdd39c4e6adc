// The full-text index wizard without its window: five pages that choose an
// existing keyword table or name a new one, the columns to index and the
// word limits, then make the keyword table, add the relation column to the
// table by restructuring it, and build the keyword index. The build runs
// to its end before the wizard closes; nothing waits a fixed time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/components/table.h"

namespace cvd::tools {

class IFulltextWizardHost {
 public:
  virtual ~IFulltextWizardHost() = default;
  virtual void ShowMessage(const std::string& text) = 0;
  // Phase 0: the tables' structure; 1: the index build.
  virtual void ShowProgress(int phase, int percent) = 0;
};

enum TWizardPage { wpExisting, wpKeywordTable, wpColumns, wpLimits, wpRun };
enum class TWizardResult { None, Ok, Cancel };

class TFulltextWizard {
 public:
  explicit TFulltextWizard(IFulltextWizardHost& host) : host_(host) {}
  ~TFulltextWizard();
  TFulltextWizard(const TFulltextWizard&) = delete;
  TFulltextWizard& operator=(const TFulltextWizard&) = delete;

  // Fills the pages for Table; false (after a message) when the table
  // cannot get a keyword index.
  bool Prepare(data::TCvdTable& table);
  bool Ready() const { return ready_; }

  // --- Page 1: an existing index
  std::vector<std::string> RelTables;
  std::string RelTableText;
  bool RefreshIndex = true;
  // --- Page 2: the keyword table
  std::string TableSelectText;
  std::string FieldSelectText;
  int MaxLength = 20;
  bool UseUnicode = false;
  bool UnicodeVisible = false;
  bool KeywordControlsEnabled = true;
  // --- Page 3: the columns
  std::vector<std::string> Columns, FTFields;
  int SelectedColumn = -1, SelectedFTField = -1;
  // --- Page 4: the word limits
  std::string UpperLimitText = "1000";
  std::string StopWordFile;

  // --- Paging
  int Page() const { return page_; }
  bool PageVisible(int page) const;
  bool PrevVisible() const { return prevVisible_; }
  bool NextEnabled() const { return nextEnabled_; }
  std::string NextCaption() const { return page_ == wpRun ? "Ausf\xFChren" : "&Weiter >"; }
  bool NewIndex() const { return newIndex_; }
  void UpdateButtons();
  // "&Weiter >" (on the last page "Ausführen", which runs the wizard).
  void Next();
  void Prev();
  TWizardResult Result() const { return result_; }

  void FillColumns(bool useUnicode);
  void Insert();
  void InsertAll();
  void Delete();
  void DeleteAll();
  // Leaving the column name edit: a name the table has is reported.
  void FieldSelectExit();

  data::TCvdTable* KeywordTable() const { return keywordTable_.get(); }

 private:
  bool ColumnExists(const std::string& name) const;
  bool HasAutoIncColumn() const;
  void LeavePage(int page);
  std::unique_ptr<data::TCvdTable> CreateKeywordTable();
  void AddRelationColumn(data::TCvdTable* keywordTable);
  void Run();

  IFulltextWizardHost& host_;
  data::TCvdTable* source_ = nullptr;
  std::unique_ptr<data::TCvdTable> keywordTable_;
  int page_ = wpKeywordTable;
  bool existingVisible_ = false;
  bool ready_ = false;
  bool newIndex_ = true;
  bool prevVisible_ = false;
  bool nextEnabled_ = false;
  bool ran_ = false;
  int phase_ = 0;
  std::string keywordTableName_, relationFieldName_, columns_;
  int upperLimit_ = 1000;
  int maxKeywordLength_ = 20;
  TWizardResult result_ = TWizardResult::None;
};

extern const char* const kFulltextWizardCaption;

}  // namespace cvd::tools
