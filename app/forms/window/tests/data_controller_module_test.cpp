// The record methods called from module code: the class "DataWnd" of their
// declarations in a real scripting session, an object whose handler is the
// controller's, and statements that move, mark and read marks through it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/window/data_controller.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/api/cvd_eng.h"
#include "modules/application/module_application.h"
#include "modules/scripting/scripting.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::window {
namespace {

using data::testing::Column;

// The application of the test process, current before the scripting
// component is made (it joins the application's lists then).
TCvdModuleApplication& App() {
  // Made once on first use and kept until the process ends, but made current again on every call,
  // so each test starts with it as the current application.
  static TCvdModuleApplication application;
  application.MakeCurrent();
  return application;
}

// Sets up a database, a table of 20 records, the controller and a compiled module for each test.
// The object registered with the scripting session forwards member calls to the controller, so a
// statement runs the whole way from text to record method.
class DataControllerModule : public ::testing::Test {
 protected:
  std::string DatabaseName() const { return "ProjectDb"; }
  void SetUp() override {
    // The application's engine, as a project runs it.
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName(DatabaseName());
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    ASSERT_EQ(data::testing::CreateTable(database->SessionHandle,
                                         {"Daten",
                                          5,
                                          {Column("Nr", ctLongInt, 0, data::kCvdFlagNullable),
                                           Column("Name", ctString, 20, data::kCvdFlagNullable)},
                                          {}}),
              0);
    table = std::make_unique<data::TCvdTable>();
    table->SetName("Tab");
    table->SetDatabaseName(DatabaseName());
    table->SetTableName("Daten");
    table->Open();
    // Nr equals the record number, so the expected values below can be read as either.
    for (int i = 1; i <= 20; ++i) table->AppendRecord({i, "R" + std::to_string(i)});
    // Records 5 and 10 are the starting marks that the star statements count and move between.
    ASSERT_EQ(CvdEng::MarkRecords(table->CursorHandle, std::vector<int32_t>{5, 10}), 0);
    table->First();
    controller = std::make_unique<TLmxDataController>(*table, prompts);

    scripting.DatabaseName = DatabaseName();
    scripting.Open();
    ASSERT_GE(scripting.RegisterMelloClass("DataWnd", "", DataWndMethodDecls()), 1000);
    // The handler captures the fixture and uses its controller, so TearDown unregisters the object
    // before the controller goes.
    object = scripting.RegisterMelloObject(
        "DataWnd",
        [this](uint16_t, uint16_t member, bool execute, TUserStack& frame, int16_t& error) {
          // The interpreter names a member by its place among the class's
          // declarations (from 1; 0 the error text), the handler by its id.
          const std::vector<ScriptFunctionDecl> decls = DataWndMethodDecls();
          // Member 1 becomes decls[0].Number and the last member the last declaration's number.
          // Member 0 and places past the end are passed on unchanged.
          const std::uint16_t id = member >= 1 && member <= decls.size()
                                       ? static_cast<std::uint16_t>(decls[member - 1].Number)
                                       : member;
          // A call without execute does not touch the controller.
          if (execute) controller->InvokeMember(id, error, frame);
        });
    ASSERT_GT(object, 0);
    // The module only declares variables: n and m receive results the test reads back, and sterne
    // is the array that takes the marks.
    std::ofstream(dir.Native("daten.mod"), std::ios::binary)
        << "vardef sterne : Integer[50]\nvar n = 0\nvar m = 0\n";
    // The part must be added before the program is compiled, and compiled before it is loaded.
    scripting.AddProgramPart("Daten", "", Path("daten.mod"));
    scripting.CompileProgram(Path("daten.prg"));
    scripting.LoadProgram(Path("daten.prg"));
    module = std::make_unique<scripting::TCvdMelloModule>();
    module->SetName("Modul");
    module->FileName = Path("daten.mod");
    module->PrimaryTable = table.get();
    module->Scripting = &scripting;
    module->AddCursorHandle(table->CursorHandle);
  }
  void TearDown() override {
    // Takes things down in the reverse order of use: the module refers to the scripting session
    // and the table, and the controller to the table.
    module.reset();
    scripting.UnregisterMelloObject(object);
    scripting.Close();
    controller.reset();
    table.reset();
    database.reset();
  }
  std::string Path(const std::string& name) const { return dir.EngineName() + "\\" + name; }
  // Looks a script variable up by name and returns its value as text. The marker for an unknown
  // name matches none of the expected numbers, so a missing variable fails the comparison.
  std::string Value(const std::string& wanted) {
    for (int i = 0; i < scripting.GetVariableCount(); ++i) {
      std::string name, value;
      scripting.GetVariable(i, name, value);
      if (name == wanted) return value;
    }
    return "<none>";
  }
  // Returns n even when the statement does not assign it; such a statement then yields the value
  // left by an earlier one.
  std::string Run(const char16_t* statement) {
    module->RunStatementText(object, statement);
    return Value("n");
  }

  TCvdModuleApplication& app = App();
  testing_support::TTempDirectory dir;
  std::unique_ptr<data::TCvdDatabase> database;
  ui::testing::ScriptedPromptService prompts;
  std::unique_ptr<data::TCvdTable> table;
  std::unique_ptr<TLmxDataController> controller;
  scripting::TCvdMelloScripting scripting;
  std::unique_ptr<scripting::TCvdMelloModule> module;
  int32_t object = 0;
};

TEST_F(DataControllerModule, StatementsMoveMarkAndReadMarksThroughTheObject) {
  EXPECT_EQ(Run(u"n := RowNum"), "20");
  EXPECT_EQ(Run(u"n := AnzahlZeilen"), "20");
  EXPECT_EQ(Run(u"n := ShowRec(7)"), "7");
  // NextStar assigns nothing, so n is still 7 from ShowRec; the move from record 7 to the mark at
  // 10 shows in the next line.
  EXPECT_EQ(Run(u"NextStar"), "7");
  EXPECT_EQ(Run(u"n := CurrentRecNo"), "10");
  EXPECT_EQ(Run(u"n := IsStar"), "1");
  // Moves on to record 11 while n keeps the 1 from IsStar. PutStar then marks 11, which makes
  // three marks: 5, 10 and 11.
  EXPECT_EQ(Run(u"NextRecord"), "1");
  EXPECT_EQ(Run(u"PutStar"), "1");
  EXPECT_EQ(Run(u"n := StarNum"), "3");
  EXPECT_EQ(Run(u"n := GetStars(sterne)"), "3");
  module->RunStatementText(object, u"m := sterne[0] + sterne[1] + sterne[2]");
  // The sum 5 + 10 + 11 shows that the array holds the right record numbers and not just the right
  // count.
  EXPECT_EQ(Value("m"), "26");
  // Taken away and put back from the array.
  EXPECT_EQ(Run(u"RemoveAllStars(1)"), "3");
  EXPECT_EQ(CvdEng::GetMarkCount(table->CursorHandle), 0);
  EXPECT_EQ(Run(u"PutStars(sterne)"), "3");
  EXPECT_EQ(Run(u"n := StarNum"), "3");
  // Records 18, 19 and 20 match. The count after it is 3 and not 6, so the selection replaced the
  // former marks.
  EXPECT_EQ(Run(u"n := BySelection(\"Nr > 17\", 1, 2)"), "3");
  EXPECT_EQ(CvdEng::GetMarkCount(table->CursorHandle), 3);
  // A condition that does not compile is the call's error.
  EXPECT_THROW(module->RunStatementText(object, u"n := BySelection(\"Nr >> 1\", 1, 2)"),
               scripting::EMelloRuntime);
}

}  // namespace
}  // namespace cvd::window
