// The source editor frame offscreen over a real file: its action table,
// Windows-1252 files read and written back byte for byte, line blocks with
// one undo step, breakpoints through the session's services, the execution
// line, error positions, symbol and parameter help, search, options and the
// status texts.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStatusBar>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/source/design_dialogs.h"
#include "app/source/source_editor.h"
#include "platform/db/db_errors.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::design {
namespace {

using ui::testing::ScriptedPromptService;

// Drives a source editor frame through its public members and checks the text, cursor, marks,
// labels and files that result. The fixture puts logging lambdas in place of the breakpoint
// services, so a test can compare a mark with the call behind it. Most tests bring text in with
// Load, which goes through a real file, place the cursor with Select and then call a method or
// send a key. Prompt answers and ModalRun have to be set before the call that opens the dialog.
// Services and GotoPosition count lines from 1, document blocks from 0.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// The temporary stream closes at the end of the statement, so the file is complete before the
// editor opens it. Binary mode keeps CR LF and bare LF as given.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class SourceEditorTest : public ::testing::Test {
 protected:
  // Both breakpoint services log the module name and line and return 0, a result with which the
  // editor goes on to set or remove its mark.
  void SetUp() override {
    editor.Services.AddBreakpoint = [this](const std::string& module, int32_t line) {
      calls.push_back("add " + module + " " + std::to_string(line));
      return int16_t{0};
    };
    editor.Services.RemoveBreakpoint = [this](const std::string& module, int32_t line) {
      calls.push_back("remove " + module + " " + std::to_string(line));
      return int16_t{0};
    };
    // Lines are 1-based here, so whatever the file holds, a load marks block 1, its second line.
    // Tests that count marks must allow for it.
    editor.Services.LoadBreakpoints = [this](const std::string& file) {
      calls.push_back("load " + file);
      return std::vector<int32_t>{2};
    };
    // The gutter click and the scrolling checks depend on a laid-out view, hence a fixed size and
    // a shown window.
    editor.resize(500, 300);
    editor.show();
  }
  // The file name is the same at each call, so a second Load in one test overwrites the first
  // file. The name also becomes the module name the breakpoint services receive.
  std::string Load(const std::string& bytes) {
    std::string path = dir.Path() + "/KUNDEN.mod";
    WriteAll(path, bytes);
    editor.LoadFromFile(path);
    return path;
  }
  // Lines and columns are 0-based. The anchor goes to the first position and the cursor to the
  // second; equal positions leave a plain cursor without a selection.
  void Select(int fromLine, int fromColumn, int toLine, int toColumn) {
    auto* doc = editor.MemoEditor->document();
    QTextCursor cursor(doc);
    cursor.setPosition(doc->findBlockByNumber(fromLine).position() + fromColumn);
    cursor.setPosition(doc->findBlockByNumber(toLine).position() + toColumn, QTextCursor::KeepAnchor);
    editor.MemoEditor->setTextCursor(cursor);
  }
  QString Text() const { return editor.MemoEditor->toPlainText(); }

  QTemporaryDir tempDir;
  // Holds a reference to tempDir, so it must be declared after it.
  struct {
    QTemporaryDir& d;
    std::string Path() const { return d.path().toStdString(); }
  } dir{tempDir};
  ScriptedPromptService prompts;
  // Built with prompts, so prompts must be declared before it and, as members are destroyed in
  // reverse, outlives it.
  TSourceEditorFrm editor{prompts};
  std::vector<std::string> calls;
};

TEST_F(SourceEditorTest, ActionTableIsTheWindowsActions) {
  auto table = SourceEditorActions();
  // Asserted rather than expected, because the loop indexes both lists with the same i.
  ASSERT_EQ(editor.ActionList.Actions().size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const auto* action = editor.ActionList.Actions()[i];
    EXPECT_EQ(action->QtAction()->objectName().toStdString(), table[i].Name);
    EXPECT_EQ(action->Caption().toStdString(), table[i].Caption);
    EXPECT_EQ(action->Hint().toStdString(), table[i].Hint);
    // value(0) gives an empty key sequence for an action without shortcuts, which then equals the
    // one built from an empty table text.
    EXPECT_EQ(action->ShortCuts().value(0),
              QKeySequence(QString::fromUtf8(table[i].ShortCut.data(), static_cast<qsizetype>(table[i].ShortCut.size()))))
        << table[i].Name;
  }
  EXPECT_EQ(table[0].Caption, "Haltepunkt setzen/entfernen");
  EXPECT_EQ(table[2].ShortCut, "Shift+Ctrl+Space");
  EXPECT_EQ(table[9].Hint, "Alles auswählen");
  // Breakpoints only with a scripting session.
  editor.ActionList.UpdateAll();
  EXPECT_TRUE(editor.ActionList.Actions()[0]->Enabled());
  // Clears all service functions at once; the second UpdateAll then works out the enabled state
  // anew.
  editor.Services = {};
  editor.ActionList.UpdateAll();
  EXPECT_FALSE(editor.ActionList.Actions()[0]->Enabled());
}

// The literal is split after \xdf because a hex escape would otherwise take in the following e as
// another digit.
TEST_F(SourceEditorTest, FilesReadAndWriteBackAsStored) {
  // Windows-1252 with umlauts, the euro sign and an undefined byte.
  const std::string bytes = "procedure Gr\xfc\xdf" "e\r\n  let x = \"\x80\x81\"\r\n..ende\r\n";
  std::string path = Load(bytes);
  EXPECT_EQ(editor.ShortName, "KUNDEN.mod");
  // Byte 0x81 has no Windows-1252 character and is held as U+0081, which lets it be written back.
  // The final CR LF ends the last line and opens no empty one.
  EXPECT_EQ(Text(), QStringLiteral("procedure Grüße\n  let x = \"€\u0081\"\n..ende"));
  EXPECT_FALSE(editor.IsModified());
  EXPECT_EQ(calls, std::vector<std::string>{"load " + path});
  EXPECT_TRUE(editor.MemoEditor->HasBreakpointMark(1));  // the module's line 2

  std::string copy = dir.Path() + "/copy.mod";
  editor.SaveToFile(copy);
  EXPECT_EQ(ReadAll(copy), bytes);
  // Saving under another name makes that name the editor's current file.
  EXPECT_EQ(editor.FileName, copy);
  EXPECT_FALSE(std::filesystem::exists(copy + ".tmp~"));

  // A file ending without a line break, LF breaks and a character without a
  // byte: written with CR LF, the character as '?'.
  Load("a\nb");
  EXPECT_EQ(Text(), QStringLiteral("a\nb"));
  // appendPlainText starts a new block, so the character becomes a third line of its own.
  editor.MemoEditor->appendPlainText(QStringLiteral("中"));
  EXPECT_TRUE(editor.IsModified());
  editor.SaveToFile(path);
  EXPECT_EQ(ReadAll(path), "a\r\nb\r\n?\r\n");
  EXPECT_FALSE(editor.IsModified());

  EXPECT_THROW(editor.LoadFromFile(dir.Path() + "/missing.mod"), db::Exception);
  EXPECT_THROW(editor.SaveToFile(dir.Path() + "/no/such/folder/x.mod"), db::Exception);
  // The two failed calls above must leave the file saved earlier as it was.
  EXPECT_EQ(ReadAll(path), "a\r\nb\r\n?\r\n");
}

TEST_F(SourceEditorTest, LineBlocksFollowTheSelectionAndUndoInOneStep) {
  Load("..a\r\nb\r\n..c\r\nd\r\n");
  Select(0, 1, 2, 0);  // from inside line 1 to the start of line 3: three lines
  // The middle line has no leading dots and stays as it is, while its neighbours lose theirs.
  editor.UncommentLines();
  EXPECT_EQ(Text(), QStringLiteral("a\nb\nc\nd"));
  EXPECT_TRUE(editor.IsModified());
  // Select is not called again: the selection must still cover the same three lines after the
  // edit.
  editor.CommentLines();
  EXPECT_EQ(Text(), QStringLiteral("..a\n..b\n..c\nd"));
  // A single undo takes back the dots of all three lines.
  editor.Undo();
  EXPECT_EQ(Text(), QStringLiteral("a\nb\nc\nd"));

  // Without a selection: the cursor line; twice in, once out.
  Select(3, 1, 3, 1);
  editor.IndentLines();
  editor.IndentLines();
  editor.UnindentLines();
  EXPECT_EQ(Text(), QStringLiteral("a\nb\nc\n  d"));
  // The edits above set the flag, so it is cleared first; otherwise the last check could not tell
  // whether UncommentLines set it.
  editor.SetModified(false);
  editor.UncommentLines();  // nothing to remove: unchanged and not modified
  EXPECT_FALSE(editor.IsModified());
}

TEST_F(SourceEditorTest, BreakpointsToggleThroughTheSessionByModuleName) {
  Load("a\r\nb\r\nc\r\n");
  // Drops the entry logged by loading, so that only the toggles are compared below.
  calls.clear();
  Select(2, 0, 2, 0);
  editor.ActionList.Actions()[0]->Execute();
  EXPECT_TRUE(editor.MemoEditor->HasBreakpointMark(2));
  editor.ToggleBreakpoint(2);
  EXPECT_FALSE(editor.MemoEditor->HasBreakpointMark(2));
  editor.ToggleBreakpoint(1);  // marked at loading: removed
  EXPECT_EQ(calls, (std::vector<std::string>{"add KUNDEN.mod 3", "remove KUNDEN.mod 3", "remove KUNDEN.mod 2"}));
  EXPECT_TRUE(editor.MemoEditor->BreakpointMarks().empty());

  // A click in the gutter toggles the line clicked.
  QRect line0 = editor.MemoEditor->cursorRect(QTextCursor(editor.MemoEditor->document()->firstBlock()));
  QTest::mouseClick(editor.MemoEditor->Gutter(), Qt::LeftButton, {}, QPoint(5, line0.center().y()));
  EXPECT_TRUE(editor.MemoEditor->HasBreakpointMark(0));
  EXPECT_EQ(calls.back(), "add KUNDEN.mod 1");
}

TEST_F(SourceEditorTest, ExecutionLineAndErrorPositions) {
  std::string text;
  for (int i = 1; i <= 1000; ++i) text += "  let x" + std::to_string(i) + " = 1\r\n";
  Load(text);
  editor.SetExecutionLine(500);
  EXPECT_EQ(editor.MemoEditor->ActiveLine(), 499);
  EXPECT_EQ(editor.MemoEditor->textCursor().blockNumber(), 499);
  EXPECT_EQ(editor.MemoEditor->textCursor().positionInBlock(), 0);
  const int top = editor.MemoEditor->FirstVisibleLine();
  EXPECT_EQ(top, 499 - editor.MemoEditor->VisibleLineCount() / 2);
  // Counted from 1, top + 3 is block top + 2, still inside the view.
  editor.SetExecutionLine(top + 3);  // visible: no scroll
  EXPECT_EQ(editor.MemoEditor->FirstVisibleLine(), top);
  editor.SetExecutionLine(0);
  EXPECT_EQ(editor.MemoEditor->ActiveLine(), -1);

  editor.GotoPosition(3, 0);  // from the first non-blank to the end
  EXPECT_EQ(editor.MemoEditor->textCursor().selectedText(), QStringLiteral("let x3 = 1"));
  EXPECT_EQ(editor.MemoEditor->textCursor().blockNumber(), 2);
  // The line is "  let x4 = 1". The selection starts at the first non-blank, index 2, and ends
  // before index 7, the 1-based column 8: five characters, "let x".
  editor.GotoPosition(4, 8);
  EXPECT_EQ(editor.MemoEditor->textCursor().selectedText(), QStringLiteral("let x"));
  editor.GotoPosition(1001, 1);  // beyond the text: nothing moves
  EXPECT_EQ(editor.MemoEditor->textCursor().blockNumber(), 3);
}

TEST_F(SourceEditorTest, SymbolAndParameterHelpFromTheModule) {
  Load("  x := Summe(a\r\n  Kunde.\r\n");
  editor.Services.GetParameterHint = [](const std::string& name) {
    return name == "Summe" ? std::string("Summe(A: Integer; B: Integer): Integer") : std::string();
  };
  // Column 14 is the end of the line, after "Summe(a", so the name before the open parenthesis is
  // Summe.
  Select(0, 14, 0, 14);
  editor.ShowParameters();
  EXPECT_TRUE(editor.ParamHint->isVisible());
  EXPECT_EQ(editor.ParamHint->text(), QStringLiteral("Summe(A: Integer; B: Integer): Integer"));
  EXPECT_LE(editor.ParamHint->width(), 400);
  QTest::keyClick(editor.MemoEditor, Qt::Key_ParenRight, Qt::ShiftModifier, 0);
  EXPECT_FALSE(editor.ParamHint->isVisible());
  // No parenthesis comes before this cursor, so the fallback text is shown.
  Select(1, 3, 1, 3);
  editor.ShowParameters();
  EXPECT_EQ(editor.ParamHint->text(), QStringLiteral("Keine Hilfe verfügbar"));
  QTest::keyClick(editor.MemoEditor, Qt::Key_Escape);
  EXPECT_FALSE(editor.ParamHint->isVisible());

  std::vector<std::string> asked;
  editor.Services.IdentifyContext = [&](const std::vector<std::string>& lines, int column, int line) {
    asked.push_back(lines.at(static_cast<size_t>(line)).substr(0, static_cast<size_t>(column)));
    return line == 1 ? 7 : -1;
  };
  editor.Services.ListMembers = [](int classId) {
    EXPECT_EQ(classId, 7);
    return std::vector<std::string>{"Name=der Name|", "Ort=der Wohnort|"};
  };
  int shown = 0;
  editor.ModalRun = [&](QDialog& dialog) {
    ++shown;
    // A cast to a reference throws if the editor opens another kind of dialog, so the test fails
    // here.
    auto& choice = dynamic_cast<TSymbolChoiceDialog&>(dialog);
    EXPECT_EQ(choice.SymbolListBox->count(), 2);
    choice.SymbolListBox->setCurrentRow(1);
    // The text after the equals sign is the description, its closing bar included; only the part
    // before it, "Ort", is inserted on acceptance.
    EXPECT_EQ(choice.DescriptionLabel->text(), QStringLiteral("der Wohnort|"));
    return 1;
  };
  Select(1, 8, 1, 8);
  editor.ShowSymbols();
  EXPECT_EQ(editor.MemoEditor->document()->findBlockByNumber(1).text(), QStringLiteral("  Kunde.Ort"));
  Select(0, 3, 0, 3);
  editor.ShowSymbols();  // not identified: no list
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(asked, (std::vector<std::string>{"  Kunde.", "  x"}));
}

TEST_F(SourceEditorTest, SearchOptionsAndStatus) {
  Load("eins\r\nzwei\r\nzwei\r\n");
  prompts.Expect(std::optional<QString>(QStringLiteral("zwei")));
  editor.Find();
  EXPECT_EQ(editor.LastFindText, "zwei");
  EXPECT_EQ(editor.MemoEditor->textCursor().blockNumber(), 1);
  editor.FindNext();
  EXPECT_EQ(editor.MemoEditor->textCursor().blockNumber(), 2);
  // Answers the message box that opens when no further match follows.
  prompts.Expect(ui::TModalResult::Ok);
  editor.FindNext();
  EXPECT_EQ(prompts.Prompts().back(), "MessageBox Information: Text nicht gefunden.");

  // Answers are used in the order queued: the search text, then its replacement.
  prompts.Expect(std::optional<QString>(QStringLiteral("zwei")));
  prompts.Expect(std::optional<QString>(QStringLiteral("drei")));
  editor.Replace();
  EXPECT_EQ(editor.LastFindText, "");
  EXPECT_EQ(Text(), QStringLiteral("eins\ndrei\ndrei"));

  int changed = 0;
  editor.OnOptionsChanged = [&](QObject*) { ++changed; };
  editor.ModalRun = [](QDialog& dialog) {
    auto& options = dynamic_cast<TLmxSourceEditorOptionsDialog&>(dialog);
    EXPECT_EQ(options.TabWidth(), 2);
    options.SetFontName(QStringLiteral("Liberation Mono"));
    options.SetFontSize(14);
    options.SetTabWidth(4);
    return 1;
  };
  EXPECT_TRUE(editor.ShowOptions());
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(editor.MemoEditor->font().family(), QStringLiteral("Liberation Mono"));
  EXPECT_EQ(editor.MemoEditor->font().pointSize(), 14);
  // A result other than 1 counts as cancelled: ShowOptions returns false and OnOptionsChanged is
  // not called again.
  editor.ModalRun = [](QDialog&) { return 2; };
  EXPECT_FALSE(editor.ShowOptions());
  EXPECT_EQ(changed, 1);

  Select(1, 2, 1, 2);
  auto panel = [&](int i) {
    return editor.SourceEditorStatusBar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)
        .value(i)->text();
  };
  // Block 1 and column 2 are shown counted from 1, as 2:3.
  EXPECT_EQ(panel(0), QStringLiteral("2:3"));
  EXPECT_EQ(panel(1), QStringLiteral("Geändert"));
  EXPECT_EQ(panel(2), QStringLiteral("Einfügen"));
  QTest::keyClick(editor.MemoEditor, Qt::Key_Insert);
  EXPECT_EQ(panel(2), QStringLiteral("Überschreiben"));
  // The labels are kept up to date even while the bar is hidden.
  EXPECT_FALSE(editor.SourceEditorStatusBar->isVisible());
}

TEST_F(SourceEditorTest, LongLinesAndWrongEncodingsOpen) {
  std::string line(100000, 'x');
  // Byte 0xff cannot occur in UTF-8 but is a letter in Windows-1252, so it must survive in the
  // middle of a long line.
  line[50000] = '\xff';
  std::string bytes = "if " + line + "\r\n\xc3\xa4 utf-8 bytes\r\n";
  std::string path = Load(bytes);
  // 3 characters of "if ", 100000 of the line and 1 for the block separator, which length()
  // counts.
  EXPECT_EQ(editor.MemoEditor->document()->findBlockByNumber(0).length(), 100004);
  // The two bytes would be one letter in UTF-8; they are read as two characters, without guessing
  // the encoding.
  EXPECT_EQ(editor.MemoEditor->document()->findBlockByNumber(1).text(), QStringLiteral("Ã¤ utf-8 bytes"));
  editor.SetModified(true);
  editor.SaveToFile(path);
  EXPECT_EQ(ReadAll(path), bytes);
}

// Works without the fixture: no services are set, the frame is not shown and the text does not
// come from a file.
TEST(SourceEditorDialogs, GotoLineConvertsItsText) {
  ScriptedPromptService prompts;
  TSourceEditorFrm editor(prompts);
  editor.MemoEditor->setPlainText(QStringLiteral("a\nb\nc"));
  editor.ModalRun = [](QDialog& dialog) {
    auto& go = dynamic_cast<TLmxGotoLineNoDialog&>(dialog);
    EXPECT_EQ(go.windowTitle(), QStringLiteral("Gehe zu Zeile"));
    go.LineNoEdit->setText(QStringLiteral("3"));
    return 1;
  };
  editor.GotoLineDialog();
  EXPECT_EQ(editor.MemoEditor->textCursor().blockNumber(), 2);
  editor.ModalRun = [](QDialog& dialog) {
    dynamic_cast<TLmxGotoLineNoDialog&>(dialog).LineNoEdit->setText(QStringLiteral("drei"));
    return 1;
  };
  // Text that is no number raises the conversion error out of GotoLineDialog to its caller.
  EXPECT_THROW(editor.GotoLineDialog(), db::EConvertError);
}

}  // namespace
}  // namespace cvd::design
