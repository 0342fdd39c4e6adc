// The index dialogs without their windows: the definition of one index
// (hierarchical over columns each ascending or descending and optionally
// shortened, calculated from an expression, or full text over columns with
// a dictionary table) and the index manager over a table's indexes (list,
// new, change, regenerate, delete), both working through the table
// component.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "data/components/table.h"

namespace cvd::tools {

struct TIndexDescription {
  std::string Name;
  int Length = 0;  // 0: the whole column
  bool Ascending = true;
};

enum class TIndexKind { Hierarchical, Calculated, FullText };

class TIndexDefinition {
 public:
  // Fills the column lists and sets what the table's level allows.
  void SetTable(data::TCvdTable& table);
  // Loads the index of that name from the table's index definitions;
  // nothing when there is none.
  void LoadIndex(const std::string& name);
  void SetNameWithExtension(bool flag) { nameWithExtension_ = flag; }
  // REQUIRES: the dialog is not shown ("EditableStringLength must be set
  // before displaying this dialog" otherwise).
  void SetEditableStringLength(bool flag, bool dialogVisible = false);
  bool EditableStringLength() const { return editableStringLength_; }

  // --- What the pages show and the user edits
  std::string NameText;
  TIndexKind Kind = TIndexKind::Hierarchical;
  bool UniqueChecked = false;
  std::string ExpressionText;
  std::string CapacityText = "10000000";
  // ColumnsListBox, sorted; the selection or -1.
  std::vector<std::string> Columns;
  int SelectedColumn = -1;
  std::vector<TIndexDescription> Descriptions;
  int SelectedDescription = -1;
  // The full-text page: every column with its tick.
  std::vector<std::pair<std::string, bool>> FulltextColumns;
  // "", "(New Dictionary)", then the database's tables.
  std::vector<std::string> Dictionaries;
  int Dictionary = 0;
  std::string DicTableName;
  int DicKeywordLength = 20;
  int MinRelevance = 50;

  bool AdvancedVisible() const { return level_ < 4; }
  bool FulltextVisible() const { return level_ >= 4; }
  bool FulltextChoosable() const { return FulltextVisible() && !editing_; }
  int ExpressionMaxLength() const { return level_ < 4 ? 40 : 255; }
  std::string ExpressionHint() const;
  int HintHeight() const { return level_ < 5 ? 66 : 108; }
  bool UniqueEnabled() const { return Kind != TIndexKind::FullText; }
  bool NewDictionaryEnabled() const { return Dictionary == 1; }
  bool Editing() const { return editing_; }

  // --- Column commands
  void Insert();
  void Delete();
  void DeleteAll();
  void MoveUp();
  void MoveDown();
  void SetDirection(bool ascending);
  // The length edit of the selected description.
  bool LengthEnabled() const;
  int LengthMaximum() const;
  int LengthValue() const;
  void SetLength(int length);
  // The lines of DefinitionListBox.
  std::vector<std::string> DefinitionList() const;
  // False for '.' in the name unless names keep their extension.
  bool AcceptsNameChar(char c) const { return nameWithExtension_ || c != '.'; }

  bool OkEnabled() const;
  // Closing with OK: refused while the capacity is not an integer; takes
  // IndexName and Unique.
  bool AcceptOk();
  std::string IndexName;
  bool Unique = false;

  // --- What the caller reads after OK
  std::string FieldList() const;
  std::string DescFieldList() const;
  std::string FulltextFieldList() const;
  std::string DictionaryText() const;
  std::int32_t Capacity() const;
  bool IsModified() const;

 private:
  int FullLength(const std::string& column) const;
  void SelectFirstColumn();
  std::string Expression() const { return Kind == TIndexKind::Calculated ? ExpressionText : std::string(); }

  data::TCvdTable* table_ = nullptr;
  int level_ = 5;
  bool editing_ = false;
  bool nameWithExtension_ = false;
  bool editableStringLength_ = false;
  // Column name -> size, for the length edit.
  std::vector<std::pair<std::string, int>> sizes_;
  std::vector<std::string> stringColumns_;
  // The loaded index.
  std::string loadedName_, loadedExpression_, loadedFields_, loadedDescFields_, loadedFulltextFields_,
      loadedDictionary_;
  std::uint32_t loadedOptions_ = 0;
  int loadedMinRelevance_ = 50;
};

// What the index manager asks of its window.
class IIndexManagerHost {
 public:
  virtual ~IIndexManagerHost() = default;
  virtual void ShowMessage(const std::string& text) = 0;
  // An information box with OK and Cancel; OK: true.
  virtual bool AskOkCancel(const std::string& text) = 0;
  // Shows the definition dialog modally; OK: true.
  virtual bool EditDefinition(TIndexDefinition& definition) = 0;
  // The first status panel and the progress bar; the window lets the
  // application process its messages.
  virtual void ShowProgress(const std::string& status, int percent) = 0;
  // The window disabled while an action runs.
  virtual void SetBusy(bool busy) = 0;
};

class TIndexManager {
 public:
  explicit TIndexManager(IIndexManagerHost& host) : host_(host) {}
  void SetTable(data::TCvdTable& table);
  void RefreshList();
  // Name, Definition, Optionen, Schlüsselgr., Seitengr., Kapazität.
  using TRow = std::array<std::string, 6>;
  const std::vector<TRow>& Rows() const { return rows_; }
  int Selected() const { return selected_; }
  void Select(int index);
  const std::string& StatusText() const { return status_; }
  int Progress() const { return progress_; }

  void New();
  void Change();
  void Regenerate();
  void RegenerateAll();
  void Delete();

 private:
  // Creates the index the dialog describes; false when the table refused.
  bool AddIndex(TIndexDefinition& definition);
  void Progress(const std::string& status, int percent);

  IIndexManagerHost& host_;
  data::TCvdTable* table_ = nullptr;
  std::vector<TRow> rows_;
  int selected_ = -1;
  std::string status_;
  int progress_ = 0;
};

// The columns of the manager's list with their widths, and the texts the
// dialogs show.
struct TListColumn {
  const char* Caption;
  int Width;
  bool RightAligned;
};
extern const std::array<TListColumn, 6> kIndexListColumns;
extern const char* const kDefectIndexText;
extern const char* const kNewDictionary;
extern const std::array<const char*, 5> kCapacityChoices;
extern const char* const kCapacityHint;

}  // namespace cvd::tools
