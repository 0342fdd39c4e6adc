// The source editor over a real scripting session and script module: a
// breakpoint set in the gutter is the session's (the module lists it), a
// second click removes it, and a breakpoint set before loading is marked;
// the program's procedure gives the parameter hint;
// the module window opens the table it is given and answers for it.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <fstream>
#include <memory>

#include "app/source/module_form.h"
#include "app/source/source_editor.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "modules/application/module_application.h"
#include "modules/scripting/scripting.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::design {
namespace {

using data::testing::Column;

// The application of the test process, as a program with modules has it.
TCvdModuleApplication& App() {
  static TCvdModuleApplication application;
  return application;
}

class SessionBreakpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName("ProjectDb");
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    ASSERT_EQ(data::testing::CreateTable(database->SessionHandle,
                                         {"kunden", 5, {Column("Nr", ctLongInt)}, {}}),
              0);
    table = std::make_unique<data::TCvdTable>();
    table->SetName("Kunden");
    table->SetDatabaseName("ProjectDb");
    table->SetTableName("kunden");
    table->Open();
    scripting.DatabaseName = "ProjectDb";
    scripting.Open();
    std::ofstream(dir.Native("dbg.mod"), std::ios::binary) << "var hits = 0\r\n"
                                                              "procedure Add(n: Integer): Integer\r\n"
                                                              " hits := hits + n\r\n"
                                                              " return hits\r\n"
                                                              "endproc\r\n";
    scripting.AddProgramPart("kunden", "", dir.Native("dbg.mod"));
    scripting.CompileProgram(dir.EngineName() + "\\dbg.prg");
    scripting.LoadProgram(dir.EngineName() + "\\dbg.prg");
    module.Scripting = &scripting;
    module.FileName = dir.Native("dbg.mod");
  }
  void TearDown() override {
    scripting.Close();
    table.reset();
  }
  std::vector<int32_t> SessionLines() {
    module.LoadBreakpoints();
    std::vector<int32_t> lines;
    for (int i = 0; i < module.GetBreakpointCount(); ++i) lines.push_back(module.GetBreakpointLine(i));
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  TCvdModuleApplication& app = App();
  testing_support::TTempDirectory dir;
  std::unique_ptr<data::TCvdDatabase> database;
  std::unique_ptr<data::TCvdTable> table;
  scripting::TCvdMelloScripting scripting;
  scripting::TCvdMelloModule module;
  ui::testing::ScriptedPromptService prompts;
};

TEST_F(SessionBreakpoints, GutterBreakpointsAreTheSessions) {
  ASSERT_EQ(scripting.AddBreakpoint("dbg.mod", 4), 0);
  TSourceEditorFrm editor(prompts);
  editor.Services = ServicesOf(&scripting, &module);
  editor.resize(400, 300);
  editor.show();
  editor.LoadFromFile(dir.Native("dbg.mod"));
  EXPECT_EQ(editor.MemoEditor->BreakpointMarks(), std::set<int>{3});

  editor.ToggleBreakpoint(2);
  EXPECT_EQ(SessionLines(), (std::vector<int32_t>{3, 4}));
  editor.ToggleBreakpoint(2);
  editor.ToggleBreakpoint(3);
  EXPECT_TRUE(SessionLines().empty());
  EXPECT_TRUE(editor.MemoEditor->BreakpointMarks().empty());

  // The program's procedure gives the parameter hint, in any letter case.
  editor.MemoEditor->setPlainText(QStringLiteral("x := add("));
  editor.MemoEditor->moveCursor(QTextCursor::End);
  editor.ShowParameters();
  const std::string hint = editor.ParamHint->text().toStdString();
  // The program's parameter signature: one Integer.
  EXPECT_EQ(hint, "I");
  editor.MemoEditor->setPlainText(QStringLiteral("x := Unbekannt("));
  editor.MemoEditor->moveCursor(QTextCursor::End);
  editor.ShowParameters();
  EXPECT_EQ(editor.ParamHint->text(), QStringLiteral("Keine Hilfe verfügbar"));
}

TEST_F(SessionBreakpoints, ModuleWindowOpensItsTableAndKnowsIt) {
  TLmxModuleForm form(prompts);
  auto own = [] {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName("ProjectDb");
    t->SetTableName("kunden");
    return t;
  };
  auto first = own();
  data::TCvdTable* firstTable = first.get();
  form.SetDataSet(std::move(first));
  EXPECT_TRUE(firstTable->Active());
  EXPECT_EQ(form.CvdMelloModule->PrimaryTable, firstTable);
  EXPECT_TRUE(form.UsesDataSet(firstTable));
  EXPECT_FALSE(form.UsesDataSet(table.get()));
  auto second = own();
  data::TCvdTable* secondTable = second.get();
  form.SetDataSet(std::move(second));  // the first is freed (the sanitizer sees a leak otherwise)
  EXPECT_EQ(form.CvdMelloModule->PrimaryTable, secondTable);
  EXPECT_TRUE(form.UsesDataSet(secondTable));
}

// The expression assistant sees the module's table first, then the other
// project tables once each by base name; its formula replaces the
// selection, trimmed; Cancel leaves the text.
TEST_F(SessionBreakpoints, TheExpressionAssistantGetsTheModulesCursors) {
  ASSERT_EQ(data::testing::CreateTable(database->SessionHandle, {"orte", 5, {Column("Ort", ctString, 20)}, {}}), 0);
  auto open = [](const char* name) {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName("ProjectDb");
    t->SetTableName(name);
    t->Open();
    return t;
  };
  auto orte = open("orte");
  auto secondKunden = open("kunden");  // the module's table under another component
  TSourceEditorFrm editor(prompts);
  module.PrimaryTable = table.get();
  module.AddCursorHandle(99);  // left from an earlier run: cleared
  editor.Module = &module;
  editor.Tables = {secondKunden.get(), orte.get(), nullptr};
  std::optional<QString> answer = QStringLiteral("  $Nr + 1 \n");
  QString seen;
  data::TCvdTable* primarySeen = nullptr;
  editor.OnExpressionAssistant = [&](scripting::TCvdMelloModule* m, data::TCvdTable* primary, const QString& text) {
    EXPECT_EQ(m, &module);
    primarySeen = primary;
    seen = text;
    return answer;
  };
  editor.MemoEditor->setPlainText(QStringLiteral("x := alt;"));
  QTextCursor cursor = editor.MemoEditor->textCursor();
  cursor.setPosition(5);
  cursor.setPosition(8, QTextCursor::KeepAnchor);
  editor.MemoEditor->setTextCursor(cursor);
  editor.InsertExpression();
  EXPECT_EQ(seen, QStringLiteral("alt"));
  EXPECT_EQ(primarySeen, table.get());
  EXPECT_EQ(module.CursorHandles(),
            (std::vector<int16_t>{static_cast<int16_t>(table->CursorHandle), static_cast<int16_t>(orte->CursorHandle)}));
  EXPECT_EQ(editor.MemoEditor->toPlainText(), QStringLiteral("x := $Nr + 1;"));
  answer.reset();
  editor.MemoEditor->selectAll();
  editor.InsertExpression();
  EXPECT_EQ(editor.MemoEditor->toPlainText(), QStringLiteral("x := $Nr + 1;"));
  module.PrimaryTable = nullptr;
}

}  // namespace
}  // namespace cvd::design
