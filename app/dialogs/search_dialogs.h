// The dialogs in which a user states what to look for or writes a formula:
// the search by condition, the keyword search, the formula assistant,
// search and replace, the display of an expression error and the choice of
// an index. They compose texts and check them against the engine; the
// caller searches with what they return.
#pragma once

#include <QtWidgets/QDialog>

#include <functional>
#include <string>
#include <vector>

#include "app/dialogs/small_dialogs.h"
#include "platform/ui/core/prompt_service.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace cvd::data {
class TCvdDataSet;
class TCvdTable;
}  // namespace cvd::data
namespace cvd::scripting {
class TCvdMelloModule;
}

namespace cvd::shell {

class TLmxByConditionDialog : public QDialog {
 public:
  explicit TLmxByConditionDialog(ui::IPromptService& prompts, QWidget* parent = nullptr);

  QTabWidget* PageControl;
  QComboBox* FieldComboBox[3];
  QComboBox* CompareOperatorComboBox[3];
  QComboBox* ValueComboBox[3];
  QComboBox* JunctionOperatorComboBox[2];
  QPushButton* ClearLineButton[3];
  QLabel* SortFieldsLabel;
  QCheckBox* UseSearchConditionCheckBox;
  QPlainTextEdit* SearchConditionMemo;
  QGroupBox* ActionRadioGroup;
  QCheckBox* SwitchCheckBox;

  // Stores DataSet (not owned) and appends its field names to the field
  // lists.
  void SetDataSet(data::TCvdDataSet* dataSet);
  data::TCvdDataSet* DataSet() const { return dataSet_; }
  QString GetCondition() const;
  // The checked item of the action group (-1: none).
  int ActionIndex() const;
  void SetActionIndex(int index);

  void ClearLine(int line);
  // Toggles the alphabetical order of the field lists.
  void SortFieldsClick();
  bool FieldsSorted() const { return sorted_; }

  // OK puts each value typed at the top of its list, then keeps the dialog
  // open while the condition does not compile.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FillFieldLists();

  ui::IPromptService& prompts_;
  data::TCvdDataSet* dataSet_ = nullptr;
  QRadioButton* actions_[4];
  bool sorted_ = false;
  int page_ = 0;
};

class TLmxFulltextSearchDialog : public QDialog {
 public:
  explicit TLmxFulltextSearchDialog(QWidget* parent = nullptr);

  QComboBox* KeywordTablesComboBox;
  QLineEdit* KeyWordEdit[3];
  QCheckBox* DirectInputCheckBox;
  QPlainTextEdit* ConditionMemo;

  QString GetIndexName() const;
  QString GetSearchText() const;

 protected:
  void showEvent(QShowEvent* event) override;
};

class TLmxExpressionDialog : public QDialog {
 public:
  explicit TLmxExpressionDialog(ui::IPromptService& prompts, QWidget* parent = nullptr);

  QLineEdit* EditFormula;
  QComboBox* ComboBoxTables;
  QListWidget* ListBoxFields;
  QListWidget* ListBoxFunctions;

  // Set by whoever opens it.
  std::vector<data::TCvdTable*> Tables;
  int PrimaryIndex = 0;
  bool ConditionMode = false;
  scripting::TCvdMelloModule* Module = nullptr;
  int ContextId = 0;

  void SetFormula(const QString& text);
  QString GetFormula() const;
  // The first table of Tables with DataSet's base name becomes the primary
  // one (0 without a data set or a match).
  void SetPrimaryTable(data::TCvdDataSet* dataSet);

  // Replaces the selection with Text and leaves the caret after it.
  void InsertText(const QString& text);
  // Puts Left before and Right after the selection.
  void InsertPair(const QString& left, const QString& right);
  void InsertField();
  void InsertTable();
  void InsertFunction();

  // The table list, the fields of the selected table, the routine names.
  void FillLists();
  void FillFieldList();

  // OK keeps the dialog open while the formula fails its check.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ui::IPromptService& prompts_;
};

class TLmxSearchReplaceDialog : public QDialog {
 public:
  TLmxSearchReplaceDialog(TLmxExpressionDialog& assistant, QWidget* parent = nullptr);

  QComboBox* ComboBoxFieldNames;
  QLineEdit* EditExpression;
  QListWidget* ListBoxExpressionList;
  QPlainTextEdit* MemoCondition;

  // Set by the opener.
  TLmxByConditionDialog* ConditionDialog = nullptr;
  scripting::TCvdMelloModule* Module = nullptr;
  int ContextId = 0;
  // Shows the assistant and the condition dialog; exec when not given.
  TModalRun RunModal;

  void AddExpression();
  void RemoveExpression();
  void ExpressionAssistant();
  void ConditionAssistant();

  // The replacement lines, and the same as one ";"-delimited text.
  std::vector<std::u16string> Replacements() const;
  QString ReplacementText() const;

 private:
  int Run(QDialog& dialog);

  TLmxExpressionDialog& assistant_;
};

class TLmxCorvoExpressionErrorDialog : public QDialog {
 public:
  explicit TLmxCorvoExpressionErrorDialog(QWidget* parent = nullptr);

  QPlainTextEdit* ReasonMemo;
  QLineEdit* ElementEdit;
  QLineEdit* ErrorLineEdit;
  QLineEdit* ModulEdit;
  // Opens a help topic of the application's help file.
  std::function<void(const std::string& topic)> HelpRouter;

  void SetTitle(const QString& title);
  void SetErrorNumber(int number);
  int ErrorNumber() const { return errorNumber_; }
  void SetExpressionText(const QString& text);
  void SetBehindText(const QString& text);
  void SetReason(const QString& text);
  void HelpClick();
  // Its one button both accepts and cancels: the result is always OK.
  void reject() override;

 private:
  void RenewCaption();

  QString title_;
  int errorNumber_ = 0;
};

class TLmxIndexDialog : public QDialog {
 public:
  explicit TLmxIndexDialog(QWidget* parent = nullptr);

  QListWidget* ListBoxIndexes;
};

}  // namespace cvd::shell
