// The memo: its context menu's order and enable rules, the search of its
// find and replace dialogs, the script text's lines, plain pasting, loading
// and saving text and RTF files, the font dialog, and the bound memo over a
// real table keeping its formats as RTF.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextList>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <memory>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/memo.h"
#include "app/forms/controls/memo_commands.h"
#include "app/model/form/mask_element.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/data_link.h"
#include "platform/db/fields.h"
#include "platform/os/file.h"
#include "platform/ui/dbaware/field_binding.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/widgets/rtf_text.h"

namespace cvd::controls {
namespace {

using data::kCvdFlagNullable;
using data::testing::Column;

// The order matters beyond looks, since other tests here pick menu actions by position. The rules
// are checked on MemoCommandEnabled with plain states, without a window.
TEST(MemoCommands, TheMenuKeepsItsOrderAndItsEnableRules) {
  std::vector<std::string> captions;
  for (const TMemoMenuItem& item : kMemoMenu) captions.push_back(item.Caption);
  EXPECT_EQ(captions, (std::vector<std::string>{
                          "Rückgängig", "Ausschneiden", "Kopieren", "Einfügen", "Löschen", "Alles auswählen", "-",
                          "Suchen", "Ersetzen", "-", "Fett", "Kursiv", "Unterstrichen", "Schriftart...", "Aufzählung",
                          "-", "Text laden...", "Text speichern...", "Markierten Text speichern..."}));
  using C = TMemoCommand;
  // editable, export, formatting, text empty, selection empty -> enabled
  struct Case { C command; TMemoState state; bool enabled; };
  // An editable, exportable, formatted memo with text and a selection, in which the commands
  // tested against it are all enabled.
  const TMemoState all{true, true, true, false, false};
  const Case cases[] = {
      {C::Undo, {false, false, false, true, true}, true},
      {C::Cut, {true, false, false, false, false}, false},
      {C::Cut, {false, true, false, false, false}, false},
      {C::Copy, {true, false, true, false, false}, false},  // no export, even with a selection
      {C::Copy, {false, true, false, false, true}, true},
      {C::Copy, {true, true, false, true, true}, false},
      {C::Paste, {false, true, true, false, false}, false},
      {C::Replace, {false, true, true, false, false}, false},
      {C::Find, {false, false, false, true, true}, true},
      {C::Bold, {true, true, false, false, false}, false},
      {C::Bullets, all, true},
      {C::Font, {false, true, false, false, false}, true},  // a plain memo's font is the control's
      {C::Font, {false, true, true, false, false}, false},
      {C::Load, {false, true, true, true, true}, false},
      {C::Save, {false, true, false, false, true}, true},
      {C::Save, {true, false, false, false, true}, false},
      {C::SaveSelection, {true, true, false, false, true}, false},
      {C::SaveSelection, all, true},
  };
  // The command's number is printed on a mismatch, since the two booleans alone would not show
  // which rule broke.
  for (const Case& c : cases)
    EXPECT_EQ(MemoCommandEnabled(c.command, c.state), c.enabled) << static_cast<int>(c.command);
}

// In the text the words begin at 0, 6, 11 and 17. With "Suche" selected at 0 the search moves on
// to 11, but with a mere cursor at 0 it finds the match right there. The options are match case
// first, then whole word.
TEST(MemoCommands, SearchStartsAtTheSelectionAndHeedsItsOptions) {
  const std::u16string text = u"Suche such SUCHE Suchen";
  struct Case { size_t start, length; std::u16string what; TMemoFindOptions options; std::optional<size_t> at; };
  const Case cases[] = {
      {0, 0, u"Suche", {}, 0},                  // a match at the very beginning
      {0, 5, u"Suche", {}, 11},                 // the selection is the match: on to the next
      {0, 5, u"suche", {true, false}, std::nullopt},
      {0, 0, u"SUCHE", {true, false}, 11},
      {12, 0, u"Suche", {false, true}, std::nullopt},  // "Suchen" is no whole word
      {12, 0, u"Suche", {}, 17},
      {0, 0, u"such", {false, true}, 6},
      {0, 0, u"", {}, std::nullopt},
      {40, 0, u"S", {}, std::nullopt},
  };
  // A start beyond the end, as in the row with 40, must give no match rather than read outside the
  // text.
  for (const Case& c : cases) EXPECT_EQ(FindInMemo(text, c.start, c.length, c.what, c.options), c.at);
}

TEST(MemoCommands, ScriptTextAndFileChoices) {
  // Scripts see lines parted by CR LF, and the editor's last line break is dropped, so both inputs
  // give the same text.
  EXPECT_EQ(ScriptTextOf(u"eins\nzwei"), u"eins\r\nzwei");
  EXPECT_EQ(ScriptTextOf(u"eins\nzwei\n"), u"eins\r\nzwei");
  // In the other direction CR LF, a lone CR and a lone LF each become one "\n", and the break at
  // the end goes as well.
  EXPECT_EQ(EditorTextOf(u"eins\r\nzwei\rdrei\nvier\r\n"), u"eins\nzwei\ndrei\nvier");
  // The extension is compared without regard to case, and it needs its dot: a file called just
  // "rtf" is saved as text.
  EXPECT_TRUE(SavesAsRtf(u"/tmp/Brief.RTF"));
  EXPECT_FALSE(SavesAsRtf(u"/tmp/notes.txt"));
  EXPECT_FALSE(SavesAsRtf(u"rtf"));
  EXPECT_STREQ(MemoFileChoice(false).Filter, "Text (*.txt)|*.txt|Alle Dateien (*.*)|*.*");
  EXPECT_STREQ(MemoFileChoice(true).DefaultExt, "rtf");
}

// Gives the memos one real record whose Notiz holds two plain lines, with fakes for the prompts
// and the clipboard and a temporary folder for files. Tests without a record make an unbound memo
// instead.
class Memos : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    InitControlsUnit(unit, 96);
    unit.Prompts = &prompts;
    // With a fake clipboard the tests neither read nor overwrite that of the desktop.
    unit.Clipboard = &clipboard;
    MakeTable({"KUNDEN", 5,
               {Column("Id", ctAutoInc), Column("Notiz", ctMemo, 0, kCvdFlagNullable),
                Column("Name", ctString, 30, kCvdFlagNullable)},
               {}});
    std::unique_ptr<data::TCvdTable> fill = Table();
    fill->Open();
    // The lines are stored with CR LF, while the editor shows them with "\n"; several tests rely
    // on that difference.
    fill->AppendRecord({db::TVariant(), "eins\r\nzwei", "Meier"});
    fill->Close();
    table = Table();
    source.SetDataSet(table.get());
    table->Open();
    window.resize(600, 400);
    ASSERT_TRUE(dir.isValid());
  }
  void TearDown() override {
    // The memos have to go while source and table still exist, then the source lets go of the
    // table, and then the table is freed.
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    source.SetDataSet(nullptr);
    table.reset();
    TComponentsTest::TearDown();
  }
  std::unique_ptr<data::TCvdTable> Table() {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName("Test");
    t->SetTableName("KUNDEN");
    return t;
  }
  // A second table opened anew on the same data. It shows what was posted, whereas the memo's own
  // table would also show unsaved edits.
  std::unique_ptr<data::TCvdTable> Reader() {
    std::unique_ptr<data::TCvdTable> reader = Table();
    reader->Open();
    return reader;
  }
  // Formatting is the reverse of the element's PlainText. With bound false no data source is
  // passed, so the field name has no effect and the text stays in the memo.
  TLmxMemo* Memo(const std::string& field, bool formatting, bool bound = true) {
    forms::TLmxMemoField e;
    e.Name = "Notizen";
    e.FieldName = field;
    e.PlainText = formatting ? 0 : 1;
    e.Right = 400;
    e.Bottom = 200;
    TCreateContext c{unit};
    c.Owner = &window;
    c.Parent = &window;
    if (bound) c.DataSource = &source;
    // The factory's messages are gathered here and not shown.
    c.Errors = &errors;
    auto* memo = dynamic_cast<TLmxMemo*>(CreateMaskControl(e, c));
    EXPECT_NE(memo, nullptr);
    return memo;
  }
  QString File(const char* name) { return dir.filePath(QString::fromLatin1(name)); }
  // A file that cannot be opened reads as empty, so a missing file fails the comparison with the
  // expected bytes.
  static QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  std::unique_ptr<data::TCvdTable> table;
  db::TDataSource source;
  QWidget window;
  std::vector<std::string> errors;
  // Deletes the folder and the files saved in it when the fixture goes.
  QTemporaryDir dir;
};

// The values are picked to be told apart after the round trip: flags that allow something are 0,
// those that restrict are 1.
TEST_F(Memos, TheElementComesBackAsItWasRead) {
  forms::TLmxMemoField e;
  e.Name = "Notizen";
  e.FieldName = "Notiz";
  e.PlainText = 0;
  e.Export = 0;
  e.WantReturns = 1;
  e.ReadOnly = 1;
  e.EnableNewOnly = 1;
  e.EnableCondition = "Name <> ''";
  e.FocusColor = 0x00C0FFFF;
  e.OnChange = {1, "Geaendert"};
  e.OnExit = {1, "Verlassen"};
  e.Right = 300;
  e.Bottom = 120;
  TCreateContext c{unit};
  c.Owner = &window;
  c.Parent = &window;
  c.DataSource = &source;
  c.Errors = &errors;
  auto* memo = dynamic_cast<TLmxDBMemo*>(CreateMaskControl(e, c));
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(memo->Formatting());
  EXPECT_FALSE(memo->AllowExport());
  EXPECT_EQ(memo->GetElementType(), "Memo");
  EXPECT_EQ(memo->ClassName(), "TLmxDBMemo");
  forms::TLmxMemoField back;
  // Writing into a fresh element rather than into e makes sure that the values come from the memo.
  memo->WriteProperties(back);
  EXPECT_EQ(back.FieldName, "Notiz");
  EXPECT_EQ(back.PlainText, 0);
  EXPECT_EQ(back.Export, 0);
  EXPECT_EQ(back.WantReturns, 1);
  EXPECT_EQ(back.ReadOnly, 1);
  EXPECT_EQ(back.EnableNewOnly, 1);
  EXPECT_EQ(back.EnableCondition, "Name <> ''");
  EXPECT_EQ(back.FocusColor, 0x00C0FFFFu);
  EXPECT_EQ(back.OnChange.Text, "Geaendert");
  EXPECT_EQ(back.OnExit.Text, "Verlassen");
  EXPECT_EQ(back.DisplayKind, 1);
  EXPECT_EQ(memo->Published().Get("Formatting"), "True");
}

TEST_F(Memos, AFormattedMemoStoresItsFormatsAsRtfAndAnEmptyTextAsEmpty) {
  // The stored value is plain text although the memo is formatted, so it has to accept both kinds
  // when loading.
  TLmxMemo* memo = Memo("Notiz", true);
  ASSERT_NE(memo, nullptr);
  window.show();
  // A plain value shows as its lines.
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("eins\nzwei"));
  // Without edit mode the change below would not belong to an edit of the record.
  ASSERT_TRUE(memo->Binding()->BeginEdit());
  QTextCursor cursor(memo->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  // The bold text joins the second line, whose paragraph then consists of two runs: "zwei" plain
  // and the rest bold. The umlaut and the euro sign check characters outside ASCII.
  cursor.insertText(QStringLiteral(" fett \u00e4\u20ac"), bold);
  // UpdateRecord takes the text from the memo to the field, and Post stores the record; both are
  // needed before a second table can see it.
  memo->UpdateRecord();
  table->Post();
  const std::string stored = Reader()->FieldByName("Notiz").AsString();
  // The column has no mark for formatted values, so the text itself must be recognisable as RTF.
  ASSERT_TRUE(ui::LooksLikeRtf(stored)) << stored;
  const ui::TRtfDocument d = ui::ReadRtf(stored);
  ASSERT_EQ(d.Paragraphs.size(), 2u);
  EXPECT_EQ(d.Paragraphs[1].Text(), u"zwei fett \u00e4\u20ac");
  // A run ends where the format changes, so two runs show that the bold did not spread to "zwei".
  ASSERT_EQ(d.Paragraphs[1].Runs.size(), 2u);
  EXPECT_TRUE(d.Paragraphs[1].Runs[1].Format.Bold);

  // Read back into a second memo: the same text and formats.
  TLmxMemo* second = Memo("Notiz", true);
  EXPECT_EQ(second->toPlainText(), QString::fromStdU16String(u"eins\nzwei fett \u00e4\u20ac"));
  // The parsed documents are compared, not the RTF texts, because the same content can be written
  // in more than one way.
  EXPECT_EQ(ui::ReadRtf(second->ControlText().toStdString()), d);

  // Emptied: the column gets "", not an empty document.
  ASSERT_TRUE(memo->Binding()->BeginEdit());
  memo->selectAll();
  // Leaves a document with one empty paragraph, which as RTF would still be a text with a header.
  memo->textCursor().removeSelectedText();
  memo->UpdateRecord();
  table->Post();
  EXPECT_EQ(Reader()->FieldByName("Notiz").AsString(), "");
}

// A memo lower than its text shows the text's start, whether the text came
// formatted or plain.
TEST_F(Memos, ANewTextShowsFromItsFirstLine) {
  for (const bool formatting : {true, false}) {
    SCOPED_TRACE(formatting ? "formatted" : "plain");
    TLmxMemo* memo = Memo("Notiz", formatting, false);
    ASSERT_NE(memo, nullptr);
    // Forty pixels in height are too few for the four lines, so a view left at the end of the text
    // would show in the scroll bar's value.
    memo->resize(200, 40);
    window.show();
    memo->SetControlText(formatting ? QStringLiteral("{\\rtf1 eins\\par zwei\\par drei\\par vier\\par}")
                                    : QStringLiteral("eins\r\nzwei\r\ndrei\r\nvier"));
    // Lets pending layout and scroll events run first, since one of them could still move the view
    // after the text is set.
    QApplication::processEvents();
    EXPECT_EQ(memo->textCursor().position(), 0);
    EXPECT_EQ(memo->verticalScrollBar()->value(), 0);
  }
}

TEST_F(Memos, ScriptTextReadsLinesAndWritesTheField) {
  TLmxMemo* memo = Memo("Notiz", false);
  TUserStack frame;
  int16_t result = -1;
  // The read gives CR LF between the lines, although the editor holds them with "\n".
  memo->InvokeMember(kMemberRead, 8, result, frame);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(WideBufferText(frame.Entries[0].Text), u"eins\r\nzwei");
  SetWideBuffer(frame.Entries[2].Text, u"drei\r\nvier\r\n");
  // The write must both start the edit and fill the field, since no BeginEdit or UpdateRecord
  // comes before Post.
  memo->InvokeMember(kMemberWrite, 8, result, frame);
  table->Post();
  // The written text ended in CR LF; the field gets "drei\r\nvier" without it.
  EXPECT_EQ(Reader()->FieldByName("Notiz").AsString(), "drei\r\nvier");
  SetWideBuffer(frame.Entries[0].Text, nullptr);
  SetWideBuffer(frame.Entries[2].Text, nullptr);
}

TEST_F(Memos, PastingInsertsPlainTextOnly) {
  TLmxMemo* memo = Memo("", true, false);
  clipboard.SetText(QStringLiteral("kopiert"));
  // The command takes its text from the clipboard given to the unit, not from Qt's own.
  memo->Execute(TMemoCommand::Paste);
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("kopiert"));
  // Rich text from another program (dropped or pasted by key) loses its formats.
  memo->selectAll();
  QMimeData rich;
  rich.setHtml(QStringLiteral("<b>fett</b>"));
  rich.setText(QStringLiteral("fett"));
  // Qt leads keyboard pastes and drops through this method, so plain insertion is enforced here
  // for both. The data offers HTML and text, and the text must win.
  memo->insertFromMimeData(&rich);
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("fett"));
  const ui::TRtfDocument d = ui::ReadRtf(memo->ControlText().toStdString());
  ASSERT_EQ(d.Paragraphs.size(), 1u);
  // The memo is a formatted one, so a bold run would have survived had the HTML been used.
  EXPECT_FALSE(d.Paragraphs[0].Runs[0].Format.Bold);
}

// Turning off export has to close each way to the clipboard: the menu entries, a direct Execute
// and the keys that the editor handles itself.
TEST_F(Memos, CopyAndCutFollowAllowExport) {
  TLmxMemo* memo = Memo("", false, false);
  memo->setPlainText(QStringLiteral("geheim"));
  memo->selectAll();
  memo->SetAllowExport(false);
  std::unique_ptr<QMenu> menu = memo->ContextMenu();
  const QList<QAction*> actions = menu->actions();
  // The separators count as actions too, which is why Fett stands at 10. A new entry moves the
  // positions used here and in the next test.
  ASSERT_EQ(actions.size(), 19);
  EXPECT_FALSE(actions[1]->isEnabled());  // Ausschneiden
  EXPECT_FALSE(actions[2]->isEnabled());  // Kopieren
  EXPECT_FALSE(actions[10]->isEnabled());  // Fett: a plain memo has no formats
  memo->Execute(TMemoCommand::Copy);
  QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(memo, Qt::Key_X, Qt::ControlModifier);
  // The copy command and both key presses left the clipboard empty, and Ctrl+X did not remove the
  // text either.
  EXPECT_EQ(clipboard.Text(), QString());
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("geheim"));
  memo->SetAllowExport(true);
  menu = memo->ContextMenu();  // the states of now
  // Triggers the entry itself, which shows that the menu is wired to the command as well as
  // enabled.
  menu->actions()[2]->trigger();
  EXPECT_EQ(clipboard.Text(), QStringLiteral("geheim"));
  memo->Execute(TMemoCommand::Cut);
  // With export allowed again a cut removes the selected text.
  EXPECT_EQ(memo->toPlainText(), QString());
}

TEST_F(Memos, FormatCommandsTickAndToggle) {
  TLmxMemo* memo = Memo("", true, false);
  memo->setPlainText(QStringLiteral("Punkt"));
  memo->selectAll();
  // Bold and bullets are both set on the same selection, and neither may undo the other or clear
  // the selection.
  memo->Execute(TMemoCommand::Bold);
  memo->Execute(TMemoCommand::Bullets);
  std::unique_ptr<QMenu> menu = memo->ContextMenu();
  EXPECT_TRUE(menu->actions()[10]->isChecked());   // Fett
  // An unticked neighbour shows that the ticks follow the text's real formats.
  EXPECT_FALSE(menu->actions()[11]->isChecked());  // Kursiv
  EXPECT_TRUE(menu->actions()[14]->isChecked());   // Aufzählung
  const ui::TRtfDocument d = ui::ReadRtf(memo->ControlText().toStdString());
  ASSERT_EQ(d.Paragraphs.size(), 1u);
  EXPECT_TRUE(d.Paragraphs[0].Bullet);
  EXPECT_TRUE(d.Paragraphs[0].Runs[0].Format.Bold);
  // The same command a second time takes the paragraph out of its list again, after which the
  // cursor has no list.
  memo->Execute(TMemoCommand::Bullets);
  EXPECT_EQ(memo->textCursor().currentList(), nullptr);
}

TEST_F(Memos, FindAndReplace) {
  TLmxMemo* memo = Memo("Notiz", false);
  window.show();
  memo->setFocus();
  ASSERT_TRUE(memo->Binding()->BeginEdit());
  // The three words stand at 0, 8 and 16, in different spellings, so the position found tells
  // which options were used.
  memo->setPlainText(QStringLiteral("Rot ist rot und ROT"));
  QTextCursor start(memo->document());
  memo->setTextCursor(start);
  EXPECT_TRUE(memo->FindNext(QStringLiteral("rot"), {}));  // the word at the very beginning
  EXPECT_EQ(memo->textCursor().selectionStart(), 0);
  // The search goes on from the match selected at 0. With match case on, "rot" at 8 is the next
  // hit.
  EXPECT_TRUE(memo->FindNext(QStringLiteral("rot"), {true, false}));
  EXPECT_EQ(memo->textCursor().selectionStart(), 8);
  memo->setTextCursor(start);
  // Replacing all starts at the cursor, ignores case by default and returns the number of
  // replacements, here all three spellings.
  EXPECT_EQ(memo->Replace(QStringLiteral("rot"), QStringLiteral("blau"), {}, true), 3);
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("blau ist blau und blau"));
  // A replacement that holds the search text ends too.
  memo->setTextCursor(QTextCursor(memo->document()));
  // Every "blau" becomes "blaublau". The search has to go on after the inserted text; starting
  // inside it would find "blau" again without end. The count stays at 3.
  EXPECT_EQ(memo->Replace(QStringLiteral("blau"), QStringLiteral("blaublau"), {}, true), 3);
  table->Post();
  EXPECT_EQ(Reader()->FieldByName("Notiz").AsString(), "blaublau ist blaublau und blaublau");

  // The replace dialog's find button searches with that dialog's options.
  ASSERT_TRUE(memo->Binding()->BeginEdit());
  memo->setPlainText(QStringLiteral("Rot ist rot"));
  memo->setTextCursor(QTextCursor(memo->document()));
  // The find dialog ignores case and the replace dialog heeds it. A hit at 8 therefore proves that
  // the replace dialog's options were used, as the others would have found "Rot" at 0.
  memo->FindDialog().MatchCase->setChecked(false);
  memo->Execute(TMemoCommand::Replace);
  TMemoSearchDialog& replace = memo->ReplaceDialog();
  EXPECT_TRUE(replace.isVisible());
  replace.FindText->setText(QStringLiteral("rot"));
  replace.ReplaceText->setText(QStringLiteral("gelb"));
  replace.MatchCase->setChecked(true);
  replace.FindNextButton->click();
  EXPECT_EQ(memo->textCursor().selectionStart(), 8);
  // Back to the start, so that leaving "Rot" unchanged below is due to match case and not to the
  // cursor's place.
  memo->setTextCursor(QTextCursor(memo->document()));
  replace.ReplaceAllButton->click();
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("Rot ist gelb"));
  memo->Execute(TMemoCommand::Find);
  EXPECT_TRUE(memo->FindDialog().isVisible());
  // The find dialog has no field for a replacement, and the pointer is null; code that handles
  // both dialogs must check it.
  EXPECT_EQ(memo->FindDialog().ReplaceText, nullptr);
}

TEST_F(Memos, SavingAsTextKeepsTheMemoFormattedAndFilesLoad) {
  TLmxMemo* memo = Memo("", true, false);
  memo->SetControlText(QStringLiteral("{\\rtf1 {\\b fett} normal\\par zwei\\par}"));
  ASSERT_TRUE(memo->SaveFile(File("notes.txt"), false));
  // In a text file each paragraph ends in CR LF, the last one included, unlike the script text,
  // which drops the final break.
  EXPECT_EQ(Read(File("notes.txt")), QByteArray("fett normal\r\nzwei\r\n"));
  // Writing plain text must not strip the memo itself, so the RTF saved next still holds the bold
  // run.
  EXPECT_TRUE(memo->Formatting());
  ASSERT_TRUE(memo->SaveFile(File("brief.rtf"), false));
  const ui::TRtfDocument saved = ui::ReadRtf(Read(File("brief.rtf")).toStdString());
  ASSERT_EQ(saved.Paragraphs.size(), 2u);
  EXPECT_TRUE(saved.Paragraphs[0].Runs[0].Format.Bold);
  // The selection variant writes the selected text as plain lines.
  QTextCursor part(memo->document());
  // Moving by a word ends at the start of the next one, so the selection is "fett " with its
  // blank.
  part.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
  memo->setTextCursor(part);
  ASSERT_TRUE(memo->SaveFile(File("teil.rtf"), true));
  // The extension says RTF, but for a selection the flag decides: plain text, with no line end
  // added since the selection has none.
  EXPECT_EQ(Read(File("teil.rtf")), QByteArray("fett "));

  // Loading an RTF file inserts its formatted text at the selection.
  TLmxMemo* other = Memo("", true, false);
  ASSERT_TRUE(other->LoadFile(File("brief.rtf")));
  EXPECT_EQ(ui::ReadRtf(other->ControlText().toStdString()), saved);
  // The menu's commands go through the file dialogs.
  prompts.Expect(std::optional<QString>(File("kopie.rtf")));
  // The scripted prompt answers the file dialog with the path queued above; the answer has to be
  // queued before the command runs.
  other->Execute(TMemoCommand::Save);
  EXPECT_EQ(ui::ReadRtf(Read(File("kopie.rtf")).toStdString()), saved);

  // A file that cannot be read: the message, and the text stays.
  prompts.Expect(ui::TModalResult::Ok);
  // The Ok queued above answers the message box that the failed load opens.
  EXPECT_FALSE(other->LoadFile(File("fehlt.txt")));
  ASSERT_FALSE(prompts.Prompts().empty());
  // Searching backwards from position 0 tests for a beginning, so the system's reason after the
  // line break may be worded in any way.
  EXPECT_EQ(prompts.Prompts().back().rfind("MessageBox Fehler: Die Datei " + File("fehlt.txt").toStdString() +
                                             " kann nicht gelesen werden.\n", 0), 0u)
      << prompts.Prompts().back();
  // Loading inserts at the selection, so the file has to be read before the text is touched;
  // otherwise a failure would cost the user text.
  EXPECT_EQ(other->toPlainText(), QStringLiteral("fett normal\nzwei"));
}

TEST_F(Memos, ASaveThatFailsLeavesTheOldFileAndSaysSo) {
  TLmxMemo* memo = Memo("", false, false);
  memo->setPlainText(QStringLiteral("neu"));
  // Writes the old content that every failed save below must leave in place.
  ASSERT_TRUE(memo->SaveFile(File("a.txt"), false));
  memo->setPlainText(QStringLiteral("neuer"));
  // Saving goes through a temporary file that replaces the target at the end. Each stage is made
  // to fail in turn, since each leaves something different to tidy up.
  for (os::TReplaceStep step : {os::TReplaceStep::CreateTemporary, os::TReplaceStep::Write, os::TReplaceStep::Sync,
                                os::TReplaceStep::Rename}) {
    // The hook is a lambda without captures, so the step that should fail reaches it through a
    // static variable.
    static os::TReplaceStep failing;
    failing = step;
    os::SetReplaceFaultHook([](os::TReplaceStep s) { return s == failing; });
    prompts.Expect(ui::TModalResult::Ok);
    EXPECT_FALSE(memo->SaveFile(File("a.txt"), false));
    // The hook is set for the whole process and is removed before the checks, so that it cannot
    // disturb later saves.
    os::SetReplaceFaultHook(nullptr);
    // Still "neu" from the first save, although the memo says "neuer" by now.
    EXPECT_EQ(Read(File("a.txt")), QByteArray("neu\r\n")) << static_cast<int>(step);
    EXPECT_NE(prompts.Prompts().back().find("kann nicht gespeichert werden."), std::string::npos);
  }
  // Hidden files are listed as well, so a temporary file left behind by any of the four failures
  // would be seen.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.txt"});
}

// A new file has the user's modes under any umask; a saved-over one keeps
// its own.
TEST_F(Memos, ASavedFileHasTheUsersModesAndASavedOverOneKeepsItsOwn) {
  TLmxMemo* memo = Memo("", false, false);
  memo->setPlainText(QStringLiteral("Text"));
  // Gives the permission bits, or 0 when the file cannot be examined, which matches no expected
  // mode.
  const auto mode = [](const QString& file) {
    struct stat st {};
    return ::stat(file.toStdString().c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  };
  // A new file starts from 0666 less the umask: 022 leaves 0644 and 077 leaves 0600. The private
  // mode of a temporary file would fail the first pair.
  for (const auto& [mask, want] : {std::pair<mode_t, unsigned>{022, 0644}, {077, 0600}}) {
    const QString file = dir.filePath(QStringLiteral("neu%1.txt").arg(mask));
    // The umask belongs to the whole process, so it is put back before the first ASSERT, which may
    // leave the test early.
    const mode_t before = ::umask(mask);
    const bool saved = memo->SaveFile(file, false);
    ::umask(before);
    ASSERT_TRUE(saved);
    EXPECT_EQ(mode(file), want) << std::oct << mask;
    // 0640 differs from both new-file modes, so finding it after the second save shows that it was
    // taken over from the old file.
    ASSERT_EQ(::chmod(file.toStdString().c_str(), 0640), 0);
    ASSERT_TRUE(memo->SaveFile(file, false));
    EXPECT_EQ(mode(file), 0640u);
  }
}

// On a plain memo the font command changes the control as a whole and stores the choice in the
// unit, starting from an empty name and size 0.
TEST_F(Memos, APlainMemosFontBecomesTheSharedMemoFont) {
  TLmxMemo* memo = Memo("", false, false);
  EXPECT_EQ(unit.SharedMemoFontName, "");
  EXPECT_EQ(unit.SharedMemoFontSize, 0);
  ui::TLogFont chosen;
  chosen.FaceName = "Liberation Serif";
  chosen.Height = -19;  // 14 pt at 96 PPI
  prompts.Expect(std::optional<ui::TLogFont>(chosen));
  memo->Execute(TMemoCommand::Font);
  EXPECT_EQ(unit.SharedMemoFontName, "Liberation Serif");
  // The height of 19 pixels times 72 / 96 gives 14.25 points, which is kept as 14.
  EXPECT_EQ(unit.SharedMemoFontSize, 14);
  EXPECT_EQ(memo->font().family(), QStringLiteral("Liberation Serif"));
}

// With wrapping on, as it is at first, no line can run past the edge and the horizontal bar is
// off. Without it long lines need one, shown when required.
TEST_F(Memos, WordWrapChoosesTheScrollBars) {
  TLmxMemo* memo = Memo("", false, false);
  EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  memo->SetWordWrap(false);
  EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_FALSE(memo->WordWrap());
}

}  // namespace
}  // namespace cvd::controls
