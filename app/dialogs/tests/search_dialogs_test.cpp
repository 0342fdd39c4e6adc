// The search and formula dialogs shown offscreen over real tables: the
// condition dialog's lines, sorting, pages and check on OK, the keyword
// search, the formula assistant's lists, insertions and check, search and
// replace with its two assistants, the error display and the index choice.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include "app/dialogs/search_dialogs.h"
#include "app/dialogs/tests/table_fixture.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

using ui::TModalResult;

// Works the search and formula dialogs as a user would, through their public controls and through
// buttons found by object name. Tests that need real tables build on the SearchDialogs fixture,
// whose prompt service gets the answer for a message box before the click that raises it. Dialogs
// are closed and shown again within a test, so later steps rely on the texts and prompt counts of
// earlier ones. Where one dialog opens another, the RunModal function takes the place of the modal
// run and plays the user.
QPushButton* ButtonNamed(QWidget& parent, const char* name) {
  auto* button = parent.findChild<QPushButton*>(QString::fromLatin1(name));
  EXPECT_NE(button, nullptr) << name;
  return button;
}

// Gives the items as a list, so one comparison covers their number, order and duplicates.
QStringList ComboItems(const QComboBox& combo) {
  QStringList items;
  for (int i = 0; i < combo.count(); ++i) items << combo.itemText(i);
  return items;
}

QStringList ListItems(const QListWidget& list) {
  QStringList items;
  for (int i = 0; i < list.count(); ++i) items << list.item(i)->text();
  return items;
}

// findText gives -1 for an unknown text, and setting that index would merely clear the choice, so
// a missing entry is reported instead. ASSERT leaves only this function; the calling test goes on.
void Choose(QComboBox* combo, const QString& text) {
  const int at = combo->findText(text);
  ASSERT_GE(at, 0) << text.toStdString();
  combo->setCurrentIndex(at);
}

// gtest builds a new fixture for each test, so the tables and the list of prompts start afresh
// every time.
class SearchDialogs : public testing::TableFixture {
 protected:
  ui::testing::ScriptedPromptService prompts;
};

TEST_F(SearchDialogs, TheConditionDialogComposesItsLinesAndStaysOpenOnAFaultyCondition) {
  TLmxByConditionDialog dialog(prompts);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Suchen mit Bedingung"));
  dialog.SetDataSet(kunden);
  // The fields stand in the order of the table; the third line's box is read to show that the
  // later lines are filled too.
  EXPECT_EQ(ComboItems(*dialog.FieldComboBox[2]), (QStringList{"Nr", "Name", "Ort"}));
  // Replaces the comparisons offered with three short ones, so that the expected conditions can be
  // written with "=" and ">".
  for (QComboBox* combo : dialog.CompareOperatorComboBox) {
    combo->clear();
    combo->addItems({"=", "wie", ">"});
  }
  dialog.show();
  EXPECT_EQ(dialog.focusWidget(), dialog.FieldComboBox[0]);

  // Line 1 empty, line 2 complete: the junction stands first and the engine refuses it.
  Choose(dialog.FieldComboBox[1], "Ort");
  Choose(dialog.CompareOperatorComboBox[1], "wie");
  // The value is free text and need not be in the box's list.
  dialog.ValueComboBox[1]->setEditText("'B*'");
  Choose(dialog.JunctionOperatorComboBox[0], "und");
  EXPECT_EQ(dialog.GetCondition(), QStringLiteral("und $Ort wie 'B*' "));
  prompts.Expect(TModalResult::Ok);
  ButtonNamed(dialog, "OKBtn")->click();
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_EQ(prompts.Prompts()[0].rfind("MessageBox Fehler: Die Bedingung\r\n", 0), 0u) << prompts.Prompts()[0];
  // The value goes into the list on OK even though the condition was refused.
  EXPECT_EQ(dialog.ValueComboBox[1]->itemText(0), QStringLiteral("'B*'")) << "the value is kept in its list";

  Choose(dialog.FieldComboBox[0], "Name");
  Choose(dialog.CompareOperatorComboBox[0], "=");
  dialog.ValueComboBox[0]->setEditText("'Maier'");
  EXPECT_EQ(dialog.GetCondition(), QStringLiteral("$Name = 'Maier' und $Ort wie 'B*' "));
  // No answer is queued, because a good condition closes the dialog without a box.
  ButtonNamed(dialog, "OKBtn")->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Every confirmed value stays, the newest first, duplicates included.
  EXPECT_EQ(ComboItems(*dialog.ValueComboBox[1]), (QStringList{"'B*'", "'B*'"}));

  // Clearing line 2 takes its junction too.
  dialog.ClearLine(1);
  EXPECT_EQ(dialog.JunctionOperatorComboBox[0]->currentIndex(), -1);
  EXPECT_TRUE(dialog.ValueComboBox[1]->currentText().isEmpty());
  EXPECT_EQ(dialog.GetCondition(), QStringLiteral("$Name = 'Maier' "));

  // Leaving the lines starts the direct input from them; typing there switches to it.
  dialog.show();
  dialog.PageControl->setCurrentIndex(1);
  // Changing to the second page fills the text from the lines. That is not typing, so the box for
  // the direct input stays off until the keys below arrive.
  EXPECT_EQ(dialog.SearchConditionMemo->toPlainText(), QStringLiteral("$Name = 'Maier' "));
  EXPECT_FALSE(dialog.UseSearchConditionCheckBox->isChecked());
  // The keys go in at the cursor, so it has to be at the end for the text to follow the condition
  // already there.
  dialog.SearchConditionMemo->moveCursor(QTextCursor::End);
  QTest::keyClicks(dialog.SearchConditionMemo, QStringLiteral("oder $Nr > 2"));
  EXPECT_TRUE(dialog.UseSearchConditionCheckBox->isChecked());
  // Once the box is checked the condition is the text of the memo as it stands, without the
  // closing blank the lines would give.
  EXPECT_EQ(dialog.GetCondition(), QStringLiteral("$Name = 'Maier' oder $Nr > 2"));
  dialog.SearchConditionMemo->clear();
  ButtonNamed(dialog, "OKBtn")->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted) << "an empty condition closes without a check";
  EXPECT_EQ(prompts.Prompts().size(), 1u);
  // Cancel never checks.
  dialog.show();
  // This unfinished condition would be refused on OK, so the unchanged prompt count shows that
  // Cancel does not look at it.
  dialog.SearchConditionMemo->setPlainText("$Name =");
  ButtonNamed(dialog, "CancelBtn")->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(prompts.Prompts().size(), 1u);
}

TEST_F(SearchDialogs, SortingTheFieldListsTwiceRestoresTheirOrderAndTheBlueLabel) {
  TLmxByConditionDialog dialog(prompts);
  dialog.SetDataSet(kunden);
  // Kept to compare with the style after the second click.
  const QString blue = dialog.SortFieldsLabel->styleSheet();
  EXPECT_TRUE(blue.contains("#0000FF"));
  QTest::mouseClick(dialog.SortFieldsLabel, Qt::LeftButton);
  EXPECT_TRUE(dialog.FieldsSorted());
  EXPECT_EQ(ComboItems(*dialog.FieldComboBox[0]), (QStringList{"Name", "Nr", "Ort"}));
  EXPECT_TRUE(dialog.SortFieldsLabel->styleSheet().contains("#C0C0C0"));
  QTest::mouseClick(dialog.SortFieldsLabel, Qt::LeftButton);
  // Sorting cannot be undone by sorting again, so the table's own order has to be brought back; a
  // second box is read here, since all the lines change together.
  EXPECT_EQ(ComboItems(*dialog.FieldComboBox[1]), (QStringList{"Nr", "Name", "Ort"}));
  EXPECT_EQ(dialog.SortFieldsLabel->styleSheet(), blue);
}

TEST(FulltextDialog, OnlyTheThirdWordGivesThatWordAloneAndTheMemoFollowsItsBox) {
  TLmxFulltextSearchDialog dialog;
  dialog.KeywordTablesComboBox->addItems({"Stichworte", "Orte"});
  dialog.KeywordTablesComboBox->setCurrentIndex(1);
  dialog.show();
  EXPECT_EQ(dialog.focusWidget(), dialog.KeyWordEdit[0]);
  // The name of the index is the text chosen in the box.
  EXPECT_EQ(dialog.GetIndexName(), QStringLiteral("Orte"));
  dialog.KeyWordEdit[2]->setText("Bonn");
  // The two empty words leave no separators in front of the third.
  EXPECT_EQ(dialog.GetSearchText(), QStringLiteral("Bonn"));
  dialog.KeyWordEdit[0]->setText("Rhein");
  EXPECT_EQ(dialog.GetSearchText(), QStringLiteral("Rhein , Bonn"));
  // The memo can only be edited while its box is checked, and it is locked again when the box is
  // cleared.
  EXPECT_FALSE(dialog.ConditionMemo->isEnabled());
  dialog.DirectInputCheckBox->setChecked(true);
  EXPECT_TRUE(dialog.ConditionMemo->isEnabled());
  dialog.ConditionMemo->setPlainText("Rhein + Main");
  EXPECT_EQ(dialog.GetSearchText(), QStringLiteral("Rhein + Main"));
  dialog.DirectInputCheckBox->setChecked(false);
  EXPECT_FALSE(dialog.ConditionMemo->isEnabled());
}

TEST_F(SearchDialogs, TheAssistantListsInsertsAndChecksItsFormula) {
  TLmxExpressionDialog dialog(prompts);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Formel-Assistent"));
  dialog.Tables = {kunden, rechnung};
  dialog.SetPrimaryTable(rechnung);
  // SetPrimaryTable looks the table up in Tables, so the list has to be filled first; without a
  // table the first entry is the primary one.
  EXPECT_EQ(dialog.PrimaryIndex, 1);
  dialog.SetPrimaryTable(nullptr);
  EXPECT_EQ(dialog.PrimaryIndex, 0);
  dialog.SetFormula("Nr");
  dialog.show();
  EXPECT_EQ(ComboItems(*dialog.ComboBoxTables), (QStringList{"kunden", "rechnung"}));
  EXPECT_EQ(ListItems(*dialog.ListBoxFields), (QStringList{"Nr", "Name", "Ort"}));
  // The whole formula is selected when the dialog is shown, so the first button pressed wraps or
  // replaces all of it.
  EXPECT_EQ(dialog.EditFormula->selectedText(), QStringLiteral("Nr"));
  const QStringList functions = ListItems(*dialog.ListBoxFunctions);
  EXPECT_TRUE(functions.contains("Day"));
  QStringList sorted = functions;
  sorted.sort();
  // The functions are listed by name, unlike the fields, which keep the order of their table.
  EXPECT_EQ(functions, sorted);

  // Buttons replace the selection; brackets wrap it.
  ButtonNamed(dialog, "ButtonBracketRound")->click();
  EXPECT_EQ(dialog.GetFormula(), QStringLiteral("(Nr)"));
  // After the brackets the cursor stands behind them with nothing selected, so the operator and
  // then the field are appended.
  ButtonNamed(dialog, "ButtonAddition")->click();
  dialog.ListBoxFields->setCurrentRow(1);
  ButtonNamed(dialog, "ButtonInsertField")->click();
  EXPECT_EQ(dialog.GetFormula(), QStringLiteral("(Nr) + Name"));
  // A field of another table is qualified by its table.
  dialog.ComboBoxTables->setCurrentIndex(1);
  EXPECT_EQ(ListItems(*dialog.ListBoxFields), (QStringList{"Nr", "KUNDE", "Betrag"}));
  ButtonNamed(dialog, "ButtonQuotationMarks")->click();
  dialog.ListBoxFields->setCurrentRow(2);
  // Sends the list's own signal instead of a mouse event, so no screen position is needed; it
  // inserts the field like the button does.
  emit dialog.ListBoxFields->itemDoubleClicked(dialog.ListBoxFields->currentItem());
  EXPECT_EQ(dialog.GetFormula(), QStringLiteral("(Nr) + Name\" \"rechnung.Betrag"));
  // Selects the four characters "(Nr)", so that the square brackets wrap only these.
  dialog.EditFormula->setSelection(0, 4);
  ButtonNamed(dialog, "ButtonBracketSquare")->click();
  EXPECT_EQ(dialog.GetFormula(), QStringLiteral("[(Nr)] + Name\" \"rechnung.Betrag"));
  // Position 6 is right behind "[(Nr)]", so the next insertion follows the closing bracket.
  EXPECT_EQ(dialog.EditFormula->cursorPosition(), 6);
  ButtonNamed(dialog, "ButtonUndoFormula")->click();
  // One step back takes away both brackets together.
  EXPECT_EQ(dialog.GetFormula(), QStringLiteral("(Nr) + Name\" \"rechnung.Betrag"));

  // OK checks on the primary table: a faulty formula stays, a good one closes trimmed.
  dialog.SetFormula("Nr +");
  prompts.Expect(TModalResult::Ok);
  ButtonNamed(dialog, "OKBtn")->click();
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_EQ(prompts.Prompts()[0].rfind("MessageBox Fehler: Die Formel\r\n", 0), 0u) << prompts.Prompts()[0];
  dialog.SetFormula("  Nr + 1  ");
  ButtonNamed(dialog, "OKBtn")->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The blanks around the formula are gone from the dialog itself after OK, so the caller reads
  // the trimmed text.
  EXPECT_EQ(dialog.GetFormula(), QStringLiteral("Nr + 1"));

  // With a module the module checks, as a condition when asked to.
  dialog.Module = &Module("kunden.mod", "var v = 1\n", kunden);
  // With this set the module checks the text as a condition, so "Nr >" fails for lack of a right
  // side and "Nr > 1" passes.
  dialog.ConditionMode = true;
  dialog.show();
  dialog.SetFormula("Nr >");
  prompts.Expect(TModalResult::Ok);
  ButtonNamed(dialog, "OKBtn")->click();
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(prompts.Prompts().size(), 2u);
  // The compared beginning stops before the umlaut, so it does not depend on how that letter is
  // encoded.
  EXPECT_EQ(prompts.Prompts()[1].rfind("MessageBox Fehler: Die Formel Nr > enth", 0), 0u) << prompts.Prompts()[1];
  dialog.SetFormula("Nr > 1");
  ButtonNamed(dialog, "OKBtn")->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(SearchDialogs, SearchAndReplaceKeepsOneLinePerReplacementAndAsksBothAssistants) {
  // Both assistants are created before the dialog that uses them and so outlive it; it gets one by
  // reference and the other by pointer.
  TLmxExpressionDialog assistant(prompts);
  assistant.Tables = {kunden};
  TLmxByConditionDialog condition(prompts);
  condition.SetDataSet(kunden);
  TLmxSearchReplaceDialog dialog(assistant);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Suchen und Ersetzen"));
  dialog.ConditionDialog = &condition;
  dialog.ContextId = 3;
  dialog.ComboBoxFieldNames->addItems({"Name", "Ort"});
  dialog.show();

  dialog.ComboBoxFieldNames->setCurrentIndex(0);
  dialog.EditExpression->setText("Upper(Name)");
  ButtonNamed(dialog, "ButtonAddExpression")->click();
  // The second click finds the same line already in the list and adds nothing.
  ButtonNamed(dialog, "ButtonAddExpression")->click();
  EXPECT_EQ(ListItems(*dialog.ListBoxExpressionList), (QStringList{"Name := Upper(Name)"}));
  dialog.ComboBoxFieldNames->setCurrentIndex(1);
  dialog.EditExpression->setText("'Bonn'");
  ButtonNamed(dialog, "ButtonAddExpression")->click();
  // A new line becomes the selected one, so the removal below takes "Ort" and the selection falls
  // back to row 0.
  EXPECT_EQ(dialog.ListBoxExpressionList->currentRow(), 1);
  EXPECT_EQ(dialog.ReplacementText(), QStringLiteral("\"Name := Upper(Name)\";\"Ort := 'Bonn'\""));
  ButtonNamed(dialog, "ButtonRemoveExpression")->click();
  EXPECT_EQ(ListItems(*dialog.ListBoxExpressionList), (QStringList{"Name := Upper(Name)"}));
  EXPECT_EQ(dialog.ListBoxExpressionList->currentRow(), 0);

  // The formula assistant starts from the expression, as an expression.
  assistant.ConditionMode = true;
  dialog.EditExpression->setText("Nr");
  // Called in place of showing the assistant. It checks how the assistant was prepared, enters a
  // new formula and answers Accepted, upon which the dialog takes the formula over.
  dialog.RunModal = [&](QDialog& shown) {
    EXPECT_EQ(&shown, &assistant);
    // The mode was left on above, so the dialog itself must turn it off before it opens the
    // assistant.
    EXPECT_FALSE(assistant.ConditionMode);
    EXPECT_EQ(assistant.ContextId, 3);
    EXPECT_EQ(assistant.GetFormula(), QStringLiteral("Nr"));
    assistant.SetFormula("Nr * 2");
    return int(QDialog::Accepted);
  };
  ButtonNamed(dialog, "ButtonExpressionAssistent")->click();
  EXPECT_EQ(dialog.EditExpression->text(), QStringLiteral("Nr * 2"));

  // The condition dialog runs without its action controls.
  dialog.RunModal = [&](QDialog& shown) {
    EXPECT_EQ(&shown, &condition);
    // The actions are disabled only for this call. The condition dialog lives on afterwards, so
    // they must be usable again, as checked after the click.
    EXPECT_FALSE(condition.ActionRadioGroup->isEnabled());
    EXPECT_FALSE(condition.SwitchCheckBox->isEnabled());
    // The box is checked by hand because only then does the condition come from the memo and not
    // from the lines.
    condition.UseSearchConditionCheckBox->setChecked(true);
    condition.SearchConditionMemo->setPlainText("$Nr > 1");
    return int(QDialog::Accepted);
  };
  ButtonNamed(dialog, "ButtonConditionAssistent")->click();
  EXPECT_EQ(dialog.MemoCondition->toPlainText(), QStringLiteral("$Nr > 1"));
  EXPECT_TRUE(condition.ActionRadioGroup->isEnabled());
  EXPECT_TRUE(condition.SwitchCheckBox->isEnabled());
}

TEST(ExpressionErrorDialog, TheCaptionAndHelpTopicFollowTheNumberAndEscapeAnswersOk) {
  TLmxCorvoExpressionErrorDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Corvo Expression Fehler"));
  std::vector<std::string> topics;
  // Takes the place of the help system and keeps the topics asked for.
  dialog.HelpRouter = [&](const std::string& topic) { topics.push_back(topic); };
  dialog.SetTitle("Fehler im Audruck");
  dialog.SetErrorNumber(-7);
  // The number is appended to the title without its sign, so -7 shows as [7]; the help topic below
  // uses the same number with three digits.
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Fehler im Audruck [7]"));
  dialog.SetReason("Unbekanntes Feld");
  dialog.SetExpressionText("$Nmae = 1");
  dialog.SetBehindText("$");
  EXPECT_EQ(dialog.ErrorLineEdit->text(), QStringLiteral("$Nmae = 1"));
  EXPECT_TRUE(dialog.ReasonMemo->isReadOnly());
  dialog.show();
  ButtonNamed(dialog, "HelpButton")->click();
  EXPECT_EQ(topics, std::vector<std::string>{"ctxErr007"});
  QTest::keyClick(&dialog, Qt::Key_Escape);
  // Qt's own handling of Escape rejects a dialog; this one has nothing to cancel and answers
  // Accepted.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(IndexDialog, ADoubleClickOnALineChoosesIt) {
  TLmxIndexDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Indexauswahl"));
  dialog.ListBoxIndexes->addItems({"Nach Name", "Nach Ort"});
  dialog.show();
  dialog.ListBoxIndexes->setCurrentRow(1);
  // The signal is sent directly, and the line was made the current one before, as a real double
  // click would do.
  emit dialog.ListBoxIndexes->itemDoubleClicked(dialog.ListBoxIndexes->item(1));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The choice is still the current line after the dialog has closed, which is where the caller
  // finds it.
  EXPECT_EQ(dialog.ListBoxIndexes->currentItem()->text(), QStringLiteral("Nach Ort"));
}

}  // namespace
}  // namespace cvd::shell
