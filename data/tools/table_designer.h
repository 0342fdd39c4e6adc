// The table designer without its window: a working copy of a table's
// column definitions and properties, the commands and edits of its column
// and table pages, the list of changes shown before anything is written,
// and the apply that creates or restructures the table through the table
// component.
//
// Nothing reaches the table until the user has confirmed the change list.
// A restructure is the engine's own all-or-nothing operation: when it
// fails, the table keeps its records and its former columns, the
// component's definitions are put back, the reason is shown and the
// designer stays open with the working copy as the user left it.
//
// The password and its code are kept only here and in the table
// component; no message, change text or list row shows them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/components/table.h"

namespace cvd::tools {

using data::TCvdDataType;

class ECvdTableDesigner : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The panels of the column page; which ones a type shows is a table.
enum TColumnPanel : unsigned {
  cpString = 1,
  cpNumeric = 2,
  cpFloat = 4,
  cpEnum = 8,
  cpLink = 16,
  cpAutoInc = 32,
  cpCalculated = 64,
};
struct TColumnPanels {
  TCvdDataType Type;
  unsigned Panels;
};
extern const std::array<TColumnPanels, 19> kColumnPanels;
unsigned ColumnPanelsOf(TCvdDataType type);

// The type names of the type list, codes 1 to 19 in code order.
std::string DataTypeName(TCvdDataType type);

// One column of the working copy. OldColumnNo is its number in the table
// when the designer started (1 for the first), 0 for a column added here;
// the change list pairs old and new columns by it.
struct TColumnDesign {
  std::string Name;
  TCvdDataType Type = TCvdDataType::dtString;
  int Size = 0;
  int Precision = 0;
  bool Required = false;
  // Enumeration values as comma text, the linked table, or the indication
  // of an AutoInc column (names separated by ';').
  std::string ExtraText;
  bool IsSpecial = false;
  std::string CalcExpression;
  int OldColumnNo = 0;
};

// A new column's definition of Type, named Name.
TColumnDesign NewColumnDesign(const std::string& name, TCvdDataType type);

class TCvdTableProperties {
 public:
  TCvdTableProperties() = default;
  ~TCvdTableProperties();
  TCvdTableProperties(const TCvdTableProperties&) = default;
  TCvdTableProperties& operator=(const TCvdTableProperties&) = default;

  std::string DatabaseName;
  std::string TableName;
  int TableLevel() const { return tableLevel_; }
  // 1 to 3, else ECvdTableDesigner "Version must be between 1 and 3.".
  void SetTableLevel(int level);
  const std::string& Password() const { return password_; }
  // At most 10 characters, else "Maximum length of password is 10 characters.".
  void SetPassword(const std::string& password);
  std::int32_t Code = 0;
  std::string LangDriver;

  // temClassic with a password, else temNone.
  TCvdEncryptionMethod SecurityLevel() const;
  // "password;code" with a password, else empty.
  std::string Key() const;
  // A table's key split into password and code by its method.
  void SetSecurity(TCvdEncryptionMethod method, const std::string& key);

 private:
  int tableLevel_ = 2;
  std::string password_;
};

struct TStructureChange {
  std::string Column;  // the old column's number, or empty
  std::string Text;
};

// What the designer asks of its window.
class ITableDesignerHost {
 public:
  virtual ~ITableDesignerHost() = default;
  virtual void ShowMessage(const std::string& text) = 0;
  // Yes: true.
  virtual bool AskYesNo(const std::string& text, bool warning) = 0;
  // The change list dialog; OK: true.
  virtual bool ConfirmChanges(const std::vector<TStructureChange>& changes) = 0;
  // Progress of a restructure: the status text and the percentage; the
  // window lets the application process its messages.
  virtual void ShowProgress(const std::string& status, int percent) = 0;
  // The designer and its buttons disabled while a change is written.
  virtual void SetBusy(bool busy) = 0;
};

class TCvdTableDesigner {
 public:
  explicit TCvdTableDesigner(ITableDesignerHost& host);
  ~TCvdTableDesigner();
  TCvdTableDesigner(const TCvdTableDesigner&) = delete;
  TCvdTableDesigner& operator=(const TCvdTableDesigner&) = delete;

  // Only the first table given counts. A table of level 4 or 5 raises
  // "Version must be between 1 and 3.".
  void SetTable(data::TCvdTable& table);
  void SetNewTable(bool flag);
  void SetReadOnly(bool flag);
  bool NewTable() const { return newTable_; }
  bool ReadOnly() const { return readOnly_; }
  bool Modified() const { return modified_; }
  int ColumnCounter() const { return columnCounter_; }
  bool OkEnabled() const { return !readOnly_ && !columns_.empty(); }

  // --- The column list
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const TColumnDesign& Column(int index) const { return columns_.at(static_cast<size_t>(index)); }
  // -1 when none.
  int Selected() const { return selected_; }
  void Select(int index);
  // The list row: number, name, type name.
  std::array<std::string, 3> Row(int index) const;

  void NewColumn();
  void DeleteColumn();
  void MoveUp();
  void MoveDown();

  // --- The column page: edits of the selected column
  void SetColumnName(const std::string& name);
  // A new definition of Type in its place, keeping name and old number.
  void SetColumnType(TCvdDataType type);
  // Texts as typed; a text that is not a number raises the platform's
  // conversion error, a number out of range ECvdTableDesigner.
  void SetSizeText(const std::string& text);
  void SetPrecisionText(const std::string& text);
  void SetNullDistinction(bool ticked);
  void SetChoices(const std::vector<std::string>& lines);
  void SetLinkedTable(const std::string& name);
  void SetLinkIndex(bool ticked);
  void SetUnique(bool ticked);
  // Typed with ',' between the names; held with ';'.
  void SetIndicationText(const std::string& text);
  std::string IndicationText() const;
  void SetCalcExpression(const std::string& text);
  // The name of the first column whose type is not Relation, Memo or Blob.
  std::string DefaultIndication() const;

  // --- The table page
  TCvdTableProperties& Properties() { return properties_; }
  const TCvdTableProperties& Properties() const { return properties_; }
  // "" gives 0; anything else must be an integer.
  void SetKeyText(const std::string& text);
  // The language driver edit is enabled from level 3 on; below it is emptied.
  void SetLevelIndex(int index);
  bool LangDriverEnabled() const { return properties_.TableLevel() >= 3; }

  // --- Apply and cancel
  std::vector<TStructureChange> ChangeList() const;
  // True when the dialog closes with OK.
  bool Apply();
  // True when the dialog closes.
  bool Cancel();

 private:
  void Changed();
  TColumnDesign& Current();
  std::string NextFreeName(const std::string& base, int& counter, bool startWithoutNumber) const;
  bool NameInUse(const std::string& name) const;
  void WriteDefinitions(data::TCvdFieldDefs& defs, const std::vector<TColumnDesign>& columns) const;
  void ReadDefinitions(data::TCvdFieldDefs& defs, std::vector<TColumnDesign>& columns) const;

  ITableDesignerHost& host_;
  data::TCvdTable* table_ = nullptr;
  std::vector<TColumnDesign> columns_;
  // The table's columns when the designer started.
  std::vector<TColumnDesign> oldColumns_;
  TCvdTableProperties properties_;
  TCvdTableProperties oldProperties_;
  int columnCounter_ = 0;
  int selected_ = -1;
  bool newTable_ = false;
  bool readOnly_ = false;
  bool modified_ = false;
};

// The texts of the designer, as the user reads them.
extern const char* const kDesignerCaption;
extern const std::array<const char*, 12> kDesignerMessages;
enum TDesignerMessage {
  dmKeyWithoutPassword,
  dmLinkedTableMissing,
  dmAskAutoInc,
  dmBadIndication,
  dmDiscard,
  dmNoChanges,
  dmReorganizedUnchanged,
  dmLevelChanged,
  dmKeyChanged,
  dmRestructuring,
  dmDifferenceCaption,
  dmDifferenceLabel,
};

}  // namespace cvd::tools
