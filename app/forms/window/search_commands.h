// The data window's searches, its sort order and what they share: the
// condition search through the condition dialog, the key search over one
// index and its repetition, the auto-number and full-text searches, search
// and replace, and the choice of the order among the table's indexes.
//
// The dialogs are made on first use, owned by the window and kept until it
// goes, so that their last entries stay for the next use in the same
// window (never between windows). Record-level work goes through the
// window's data controller; what the window shows afterwards (grids,
// status bar, sort combo box) through the window.
//
// The helpers at the top need no window: the lines of the index list, the
// auto-number index's name and the joined replacement text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QDialog;

namespace cvd::data {
class TCvdTable;
}
namespace cvd::shell {
class TLmxByConditionDialog;
class TLmxExpressionDialog;
class TLmxFulltextSearchDialog;
class TLmxSearchReplaceDialog;
}  // namespace cvd::shell
namespace cvd::ui {
class IPromptService;
}

namespace cvd::window {

class TLmxDataWindow;

// A key-field text ("Name:20,Ort") as the index list shows it: each part
// without what follows its first ":", the parts joined by ", ".
std::string IndexFieldsLine(const std::string& keyFields);
// One line per index definition of Table, in order: an expression index
// its expression; else the engine's key fields (IndexFieldsLine), or the
// definition's Fields text when the engine does not answer. Lines that
// would be equal get the index name in brackets: "Nr (pk_Nr)".
std::vector<std::string> FillIndexList(data::TCvdTable& table);
// The auto-number index of the table file TableName: its file name without
// directory, the extension replaced by ".inr"; from table level 4 on the
// engine names that index "sys_Inr" whatever the file.
std::string AutoNumberIndexName(const std::string& tableName, int tableLevel);
// Replacements ("Feld := Ausdruck" items separated by ";", an item with
// blanks, ";" or quotes enclosed in double quotes) as one replacement text:
// the items in order joined by " , ".
std::string JoinReplacements(const std::string& replacements);

// The longest name and text a full-text request carries.
inline constexpr std::size_t kFullTextRequestLength = 44;

class TLmxSearchCommands {
 public:
  TLmxSearchCommands(TLmxDataWindow& window, ui::IPromptService& prompts);
  ~TLmxSearchCommands();
  TLmxSearchCommands(const TLmxSearchCommands&) = delete;
  TLmxSearchCommands& operator=(const TLmxSearchCommands&) = delete;

  // The index the last search by key used; a change of the sort order
  // forgets it.
  std::string LastSearchIndex;

  // Shows a dialog modally; exec when not set.
  std::function<int(QDialog&)> RunModal;

  // Null until first used.
  shell::TLmxByConditionDialog* ConditionDialog() const { return conditionDialog_; }
  shell::TLmxSearchReplaceDialog* ReplaceDialog() const { return replaceDialog_; }
  void CreateConditionDialog();

  // The engine's answer: the record number reached (the window then shows
  // it), or below 1 and nothing moved.
  std::int32_t KeySearch(const std::string& indexName, const std::string& key);
  // The next record in IndexName's order; the order shown stays.
  void RepeatKeySearch(const std::string& indexName);
  // The number of records found (they are the marks), or 0 and below.
  std::int32_t FullTextSearch();
  // Runs Replacements on every record meeting Condition, each record's
  // change posted whole: the number of records changed. A text that does
  // not compile, or a record that cannot be changed, raises the engine
  // error; the records before that record stay changed, the others are
  // untouched.
  std::int32_t ReplaceFields(const std::string& condition, const std::string& replacements);

  // The commands.
  void SearchByCondition();
  // Tag: the menu item's tag, the index number + 1.
  void SearchIndexList(int tag);
  void FindNext();
  void SearchRecordId();
  void SearchByKeyword();
  void SearchReplace();
  void ChooseSortOrder();
  void SortOrderComboBoxChange(int item);
  // The order IndexName (its position among the index definitions shown in
  // the combo box); an empty or unknown name leaves the order as it is.
  void SetSortOrder(const std::string& indexName);
  // Item 0 physical order, item i index definition i - 1.
  void ApplySortItem(int item);

 private:
  int Run(QDialog& dialog);
  std::int32_t Session() const;

  TLmxDataWindow& window_;
  ui::IPromptService& prompts_;
  shell::TLmxByConditionDialog* conditionDialog_ = nullptr;
  shell::TLmxFulltextSearchDialog* fullTextDialog_ = nullptr;
  shell::TLmxExpressionDialog* expressionDialog_ = nullptr;
  shell::TLmxSearchReplaceDialog* replaceDialog_ = nullptr;
  std::string lastKeyText_;
  std::string lastIdText_;
};

}  // namespace cvd::window
