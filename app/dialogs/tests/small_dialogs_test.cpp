// The small dialogs shown offscreen: the input with and without a mask,
// the linked table list over real tables, the macros of a real module,
// yes/no/all, the password dialogs, the string editor and the folder tree.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include <filesystem>

#include "app/dialogs/dialog_text.h"
#include "app/dialogs/name_text.h"
#include "app/dialogs/small_dialog_model.h"
#include "app/dialogs/small_dialogs.h"
#include "app/dialogs/tests/table_fixture.h"
#include "platform/os/temp_dir.h"

namespace cvd::shell {
namespace {

using ui::TModalResult;
using Strings = std::vector<std::string>;

// Each test acts as a user would: it shows a dialog, types or clicks through its child widgets,
// then reads the result code or the dialog's accessors. The linked table and macro tests run on
// tables and a scripting session that TableFixture sets up afresh for each test; the others need
// only a dialog. Named finds a child by object name and widget class and records a failure with
// that name when there is none. List lines are compared as single-byte text, so an umlaut is
// written as an escape such as \xFC, while window titles are compared as QString.
template <class T>
T* Named(QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// Rows come back in display order and in the encoding of the engine's strings, so an index into
// the result is also a row number of the list.
Strings ListLines(QListWidget& list) {
  Strings lines;
  for (int i = 0; i < list.count(); ++i) lines.push_back(ToAnsi(list.item(i)->text()));
  return lines;
}

// Both runs use the same dialog object, so the second also shows that mask, prompt and text of the
// first do not linger.
TEST(InputDialog, APasswordShowsStarsAndCancelLeavesTheTextAsItWas) {
  TLmxInputDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Eingabe"));
  QString text = QStringLiteral("alt");
  // The callback takes the place of the modal loop: it receives the dialog, works it and returns
  // the result code that decides what Execute answers.
  const bool ok = dialog.Execute(QStringLiteral("Anmelden"), QStringLiteral("Kennwort"), text, true, [&](QDialog& d) {
    d.show();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Anmelden"));
    EXPECT_EQ(dialog.LabelInput->text(), QStringLiteral("Kennwort"));
    EXPECT_EQ(dialog.EditInput->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.EditInput->hasSelectedText()) << "the whole text is selected to be typed over";
    // Typing replaces the selected "alt". Were it not selected, the keys would add to it and the
    // mask would show nine stars instead of six.
    QTest::keyClicks(dialog.EditInput, QStringLiteral("geheim"));
    EXPECT_EQ(dialog.EditInput->displayText(), QStringLiteral("******"));
    Named<QPushButton>(d, "OKBtn")->click();
    return d.result();
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, QStringLiteral("geheim"));
  // The height with a prompt of one line is the measure for the run with two lines.
  const int oneLine = dialog.height();

  const bool cancelled = dialog.Execute(QStringLiteral("Name"), QStringLiteral("Ein langer Hinweis\nin zwei Zeilen"),
                                        text, false, [&](QDialog& d) {
                                          d.show();
                                          // A prompt of two lines pushes the edit and buttons down.
                                          EXPECT_GT(d.height(), oneLine);
                                          // y + height - 1 is the label's last pixel row, so the
                                          // edit has to start below it.
                                          EXPECT_GT(dialog.EditInput->y(), dialog.LabelInput->y() +
                                                                               dialog.LabelInput->height() - 1);
                                          EXPECT_EQ(dialog.EditInput->echoMode(), QLineEdit::Normal);
                                          // This text must be dropped on cancel: the caller's
                                          // variable still holds "geheim" afterwards.
                                          dialog.EditInput->setText(QStringLiteral("anders"));
                                          Named<QPushButton>(d, "CancelBtn")->click();
                                          return d.result();
                                        });
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(text, QStringLiteral("geheim"));
}

// Gives these tests a suite name of their own on top of the shared tables.
class LinkedTables : public testing::TableFixture {};

TEST_F(LinkedTables, ForeignOwnAndRelatedLinesAndWhatTheyName) {
  // The literal is split after \xFC because a hex escape takes in every hex digit that follows,
  // and the "b" and "e" of "ber" are hex digits.
  EXPECT_EQ(BuildLinkedTableList(*database, *kunden, true), (Strings{"rechnung (\xFC" "ber RECHNUNG.KUNDE)"}));
  const Strings all = BuildLinkedTableList(*database, *kunden, false);
  EXPECT_NE(std::find(all.begin(), all.end(), "rechnung (\xFC" "ber RECHNUNG.KUNDE)"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "notizen (\xFC" "ber NOTIZEN.Worte)"), all.end())
      << "relation fields count unless only links are asked for";
  // Both sides are lowered before comparing, so the order does not depend on case.
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                             [](const std::string& a, const std::string& b) { return LowerName(a) < LowerName(b); }));
  // A table linked to itself ("@", which the engine stores as the table's
  // name) names itself.
  EXPECT_EQ(BuildLinkedTableList(*database, *personal, true), Strings{});
  // The link of personal to itself turns up only with the last argument false; asking for links
  // only gives an empty list just above.
  const Strings own = BuildLinkedTableList(*database, *personal, false);
  EXPECT_NE(std::find(own.begin(), own.end(), "personal (\xFC" "ber PERSONAL.Chef)"), own.end());
  // The invoices' own link, and the customers as a related table: a line of
  // its own without a blank.
  const Strings invoices = BuildLinkedTableList(*database, *rechnung, false);
  EXPECT_NE(std::find(invoices.begin(), invoices.end(), "kunden (\xFC" "ber RECHNUNG.KUNDE)"), invoices.end());
  EXPECT_NE(std::find(invoices.begin(), invoices.end(), "KUNDEN"), invoices.end());

  // The file name is what stands before the blank, without any folders in front: "a\b\rechnung
  // (x)" gives "rechnung". A line without a blank is taken whole.
  EXPECT_EQ(LinkedTableFileName("rechnung (\xFC" "ber RECHNUNG.KUNDE)"), "rechnung");
  EXPECT_EQ(LinkedTableFileName("KUNDEN"), "KUNDEN");
  EXPECT_EQ(LinkedTableFileName("a\\b\\rechnung (x)"), "rechnung");
  // The link is read from the bracketed part and split at the dot, so it names the table that
  // holds the column, which need not be the file at the start of the line.
  const TLinkTarget link = ParseLinkLine("rechnung (\xFC" "ber RECHNUNG.KUNDE)");
  EXPECT_EQ(link.TableName, "RECHNUNG");
  EXPECT_EQ(link.FieldName, "KUNDE");
  // One link seen from both ends: RECHNUNG.KUNDE is foreign to kunden and its own to rechnung. The
  // function for the other end answers with an empty string.
  EXPECT_EQ(ForeignLinkField(link, *kunden), "KUNDE");
  EXPECT_EQ(OwnLinkField(link, *kunden), "");
  EXPECT_EQ(OwnLinkField(link, *rechnung), "KUNDE");
  // A line without brackets carries no link, so the table name stays empty.
  EXPECT_EQ(ParseLinkLine("KUNDEN").TableName, "");
}

TEST_F(LinkedTables, TheDialogKeepsItsListUntilItsTableChanges) {
  TLmxLinkedTableDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Verknüpfungen"));
  dialog.LinksOnly = true;
  dialog.SetDatabase(database.get());
  dialog.SetTable(kunden);
  // Setting the database and table builds nothing yet; the first call of Count does.
  EXPECT_FALSE(dialog.ListBuilt());
  EXPECT_EQ(dialog.Count(), 1);
  EXPECT_TRUE(dialog.ListBuilt());
  dialog.show();
  // The first row is current once the dialog is shown, so the accessors below answer without a
  // click.
  EXPECT_EQ(dialog.TableListBox->currentRow(), 0);
  EXPECT_EQ(dialog.GetSelectedTableFileName(), "rechnung");
  std::string table, field;
  dialog.GetLink(table, field);
  EXPECT_EQ(table + "." + field, "RECHNUNG.KUNDE");
  EXPECT_EQ(dialog.GetForeignLinkField(), "KUNDE");
  EXPECT_EQ(dialog.GetOwnLinkField(), "");

  // Switching LinksOnly does not rebuild the list. A fresh one for kunden would hold at least the
  // rechnung and notizen lines, so a count of 1 proves that the old one is still in use.
  dialog.LinksOnly = false;
  EXPECT_EQ(dialog.Count(), 1) << "the built list stays";
  // A different table discards the list, and the next build uses the changed LinksOnly, which the
  // self link below depends on.
  dialog.SetTable(personal);
  EXPECT_FALSE(dialog.ListBuilt());
  EXPECT_GE(dialog.Count(), 1);
  const Strings lines = ListLines(*dialog.TableListBox);
  const auto self = std::find(lines.begin(), lines.end(), "personal (\xFC" "ber PERSONAL.Chef)");
  // Stops here when the line is missing, since the row number is worked out from the iterator.
  ASSERT_NE(self, lines.end());
  dialog.TableListBox->setCurrentRow(static_cast<int>(self - lines.begin()));
  // In a self link the table is at both ends; the field is then reported as its own and not as
  // foreign.
  EXPECT_EQ(dialog.GetOwnLinkField(), "Chef");
  EXPECT_EQ(dialog.GetForeignLinkField(), "");

  // A related table's line has no blank: it is the file name as a whole.
  dialog.SetTable(rechnung);
  ASSERT_GE(dialog.Count(), 2);
  const Strings invoiceLines = ListLines(*dialog.TableListBox);
  const auto customers = std::find(invoiceLines.begin(), invoiceLines.end(), "KUNDEN");
  ASSERT_NE(customers, invoiceLines.end());
  dialog.TableListBox->setCurrentRow(static_cast<int>(customers - invoiceLines.begin()));
  EXPECT_EQ(dialog.GetSelectedTableFileName(), "KUNDEN");
  // Both strings still hold RECHNUNG and KUNDE from the earlier call, so the check also shows that
  // GetLink empties them when the line has no link.
  dialog.GetLink(table, field);
  EXPECT_EQ(table + field, "");

  // A double click closes with OK; nothing selected names nothing.
  QListWidgetItem* item = dialog.TableListBox->item(0);
  // Emitting the signal replaces a real double click, which would need the item's position on
  // screen.
  emit dialog.TableListBox->itemDoubleClicked(item);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Row -1 leaves the list without a current item.
  dialog.TableListBox->setCurrentRow(-1);
  EXPECT_EQ(dialog.GetSelectedTableFileName(), "");
  dialog.GetLink(table, field);
  EXPECT_EQ(table + field, "");
}

class Macros : public testing::TableFixture {};

TEST_F(Macros, TheListHidesProjectEventsAndProceduresWithParameters) {
  // Five procedures, two of which may be listed. The project events are written in different cases
  // on purpose, so the filter must ignore case, and Skalieren drops out because of its parameter.
  scripting::TCvdMelloModule& module = Module("kunden.mod",
                                              "var n = 0\n"
                                              "procedure Zaehlen\n n := n + 1\nendproc\n"
                                              "procedure onopenproject\n n := 0\nendproc\n"
                                              "procedure OnCloseProject\n n := 0\nendproc\n"
                                              "procedure Skalieren(a: Integer)\n n := a\nendproc\n"
                                              "procedure Anzeigen\n n := 2\nendproc\n",
                                              kunden);
  // MacroProcedures keeps the order of the source; the sorting seen further down is done by the
  // dialog's list.
  EXPECT_EQ(MacroProcedures(module), (Strings{"Zaehlen", "Anzeigen"}));

  TLmxProcedureDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Makros"));
  dialog.Module = &module;
  dialog.show();
  EXPECT_FALSE(dialog.DebugButton->isVisible());
  EXPECT_FALSE(dialog.DebugButton->isEnabled());
  EXPECT_EQ(ListLines(*dialog.ProcedureListBox), (Strings{"Anzeigen", "Zaehlen"})) << "sorted";
  EXPECT_EQ(dialog.ProcedureListBox->currentRow(), 0);
  dialog.RunButton->click();
  // Running a macro ends the dialog with Yes, not with the Accepted code that the linked table
  // dialog uses.
  EXPECT_EQ(dialog.result(), static_cast<int>(TModalResult::Yes));
  dialog.show();
  // The signal carries row 1, but emitting it does not move the selection, so the current item is
  // still "Anzeigen" in row 0.
  emit dialog.ProcedureListBox->itemDoubleClicked(dialog.ProcedureListBox->item(1));
  EXPECT_EQ(dialog.result(), static_cast<int>(TModalResult::Yes));
  EXPECT_EQ(dialog.ProcedureListBox->currentItem()->text(), QStringLiteral("Anzeigen"));
}

TEST(SmallDialogs, EachAnswerOfYesNoAllIsItsOwnResult) {
  TLmxYesNoAllDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Bestätigen"));
  const std::pair<const char*, TModalResult> buttons[] = {{"YesButton", TModalResult::Yes},
                                                          {"NoButton", TModalResult::No},
                                                          {"YesToAllButton", TModalResult::YesToAll},
                                                          {"NoToAllButton", TModalResult::NoToAll}};
  // The dialog is shown again for each button, so every answer has to replace the result of the
  // round before.
  for (const auto& [name, result] : buttons) {
    dialog.show();
    Named<QPushButton>(dialog, name)->click();
    EXPECT_EQ(dialog.result(), static_cast<int>(result)) << name;
  }
  // As the default button, this is the one that Enter presses.
  EXPECT_TRUE(Named<QPushButton>(dialog, "YesToAllButton")->isDefault());
}

TEST(SmallDialogs, ThePasswordDialogsStartEmptyAndMaskThePassword) {
  TLmxPasswordInputDialog element;
  // Filled before show, so that empty fields afterwards prove that showing the dialog clears them.
  element.PasswordEdit->setText(QStringLiteral("vorher"));
  element.KeyEdit->setText(QStringLiteral("4711"));
  element.show();
  EXPECT_TRUE(element.PasswordEdit->text().isEmpty());
  EXPECT_TRUE(element.KeyEdit->text().isEmpty());
  EXPECT_EQ(element.PasswordEdit->echoMode(), QLineEdit::Password);
  EXPECT_EQ(element.KeyEdit->echoMode(), QLineEdit::Normal);
  QTest::keyClicks(element.PasswordEdit, QStringLiteral("abc"));
  EXPECT_EQ(element.PasswordEdit->displayText(), QStringLiteral("***"));

  TLmxAdministratorPasswordDialog admin;
  EXPECT_EQ(admin.windowTitle(), QStringLiteral("Administrator-Passwort"));
  admin.show();
  EXPECT_EQ(admin.PasswordEdit->echoMode(), QLineEdit::Password);

  TLmxPictureOptionDialog picture;
  // Embedding is preselected, and checking the link button has to take that choice away.
  EXPECT_TRUE(picture.IsEmbedSelected());
  picture.RadioButtonLink->setChecked(true);
  EXPECT_FALSE(picture.IsEmbedSelected());
}

TEST(SmallDialogs, TheStringEditorGivesItsLinesWithCrLf) {
  TLmxStringEditorDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Texteingabe"));
  // Mixed line ends go in and still make three lines. They come out joined by CR LF, with none
  // added after the last line.
  dialog.SetText(QStringLiteral("eins\r\nzwei\ndrei"));
  EXPECT_EQ(dialog.Memo->document()->blockCount(), 3);
  EXPECT_EQ(dialog.GetText(), QStringLiteral("eins\r\nzwei\r\ndrei"));
  // An empty text stays empty and does not turn into a single line break.
  dialog.SetText(QString());
  EXPECT_EQ(dialog.GetText(), QString());
}

TEST(SmallDialogs, TheFolderTreeSelectsAndAnswersAnAbsolutePath) {
  const std::string folder = os::CreatePrivateSubdirectory("ordner");
  ASSERT_FALSE(folder.empty());
  std::filesystem::create_directory(folder + "/unter");
  TLmxChooseFolderDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Ordner suchen"));
  EXPECT_TRUE(dialog.GetPath().isEmpty());
  // The trailing slash is deliberate: the answer is expected without it, in the form QDir gives.
  dialog.SetPath(QString::fromStdString(folder + "/unter/"));
  dialog.show();
  EXPECT_EQ(dialog.GetPath(), QDir(QString::fromStdString(folder + "/unter")).absolutePath());
  // A path that does not exist leaves the earlier selection in place.
  dialog.SetPath(QStringLiteral("/gibt/es/nicht"));
  EXPECT_EQ(dialog.GetPath(), QDir(QString::fromStdString(folder + "/unter")).absolutePath()) << "stays";
  // Failed expectations do not end the test, so the folder is removed after them too.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace cvd::shell
