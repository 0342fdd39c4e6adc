// The form editor's checks and macro list over a real form module: a
// condition and an expression that do not compile are reported and answer
// false, good ones answer true, and the module's procedure names make the
// macro list.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "app/forms/design_tools/form_property_editors.h"
#include "app/forms/design_tools/property_editors.h"
#include "app/model/form/lmx_mask.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "modules/application/module_application.h"
#include "modules/scripting/scripting.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::menuedit {
namespace {

// A single application object, made on the first call and shared by the tests of this program;
// SetUp makes it current before any database is opened.
TCvdModuleApplication& App() {
  static TCvdModuleApplication application;
  return application;
}

// No dialog is expected here.
class NoDialogs : public IPropertyDialogs {
 public:
  std::optional<uint32_t> ChooseColor(uint32_t, QStringList&) override { return Unexpected<uint32_t>(); }
  std::optional<int> ChooseFormat(const std::vector<std::unique_ptr<forms::TLmxFormat>>&, int) override {
    return Unexpected<int>();
  }
  std::optional<QString> OpenPicture(const QString&) override { return Unexpected<QString>(); }
  std::optional<bool> AskEmbed() override { return Unexpected<bool>(); }
  std::optional<QStringList> EditAliases(const QStringList&) override { return Unexpected<QStringList>(); }
  std::optional<QString> EditText(const QString&) override { return Unexpected<QString>(); }
  // The one dialog that is answered: it records what it was given and returns a set formula, so a
  // test can check both directions.
  std::optional<QString> FormulaAssistant(const TModuleContext& context, bool isCondition,
                                          const QString& text) override {
    AssistantContext = context;
    AssistantCondition = isCondition;
    AssistantText = text;
    return QStringLiteral("Preis > 2");
  }
  TModuleContext AssistantContext;
  bool AssistantCondition = false;
  QString AssistantText;

 private:
  // A template because the dialogs answer with different types. The failure does not stop the
  // test; the empty optional gives the caller something to go on with.
  template <class T>
  std::optional<T> Unexpected() {
    ADD_FAILURE() << "unexpected dialog";
    return std::nullopt;
  }
};

class ModuleChecks : public ::testing::Test {
 protected:
  // Each step needs the one before: an open database for the table, the open table for its cursor
  // handle, and table, scripting and source file for the module.
  void SetUp() override {
    App().MakeCurrent();
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName("DesignDb");
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    ASSERT_EQ(data::testing::CreateTable(database->SessionHandle,
                                         {"artikel", 5,
                                          {data::testing::Column("Bez", ctString, 20, data::kCvdFlagNullable),
                                           data::testing::Column("Preis", ctFloat, 0, data::kCvdFlagNullable)},
                                          {}}),
              0);
    table = std::make_unique<data::TCvdTable>();
    table->SetDatabaseName("DesignDb");
    table->SetTableName("artikel");
    table->Open();
    scripting = std::make_unique<scripting::TCvdMelloScripting>();
    scripting->DatabaseName = "DesignDb";
    scripting->Open();
    // The stream is a temporary and is closed at the end of the statement, so the source is
    // complete on disk before the module is pointed at it.
    std::ofstream(dir.Native("artikel.mod"), std::ios::binary)
        << "procedure Zeigen\nendproc\nprocedure Anlegen\nendproc\n";
    module = std::make_unique<scripting::TCvdMelloModule>();
    module->FileName = dir.EngineName() + "\\artikel.mod";
    module->PrimaryTable = table.get();
    module->Scripting = scripting.get();
    module->AddCursorHandle(table->CursorHandle);
    // Hands out the fixture's module and counts the calls, which shows how often the checks ask
    // for one.
    editors.PrepareModule = [this]() -> std::optional<TModuleContext> {
      ++prepared;
      TModuleContext context;
      context.Module = module.get();
      context.Tables = {table.get()};
      context.Primary = table.get();
      return context;
    };
    // Records where the error belongs instead of showing it, as element and label joined by a bar.
    editors.ShowExpressionError = [this](const data::ECorvoDBExpressionError&, const std::string& element,
                                         const std::string& label) { shown = element + "|" + label; };
  }
  // Takes things down in reverse, since the module refers to the table and to scripting, and the
  // table belongs to the database.
  void TearDown() override {
    module.reset();
    scripting->Close();
    scripting.reset();
    table.reset();
    database.reset();
  }

  // Declared first and so destroyed last, after the objects whose files lie in it.
  testing_support::TTempDirectory dir;
  std::unique_ptr<data::TCvdDatabase> database;
  std::unique_ptr<data::TCvdTable> table;
  std::unique_ptr<scripting::TCvdMelloScripting> scripting;
  std::unique_ptr<scripting::TCvdMelloModule> module;
  forms::TLmxMask mask;
  NoDialogs dialogs;
  ui::testing::ScriptedPromptService prompts;
  // Made from the mask, the dialogs and the prompts, and therefore declared after them.
  TLmxFormPropertyEditors editors{mask, dialogs, prompts};
  int prepared = 0;
  std::string shown;
};

TEST_F(ModuleChecks, BadConditionsAndExpressionsAreReportedAndAnswerFalse) {
  EXPECT_TRUE(editors.CheckCondition("Edit1", "Bedingung", "Preis > 2"));
  EXPECT_TRUE(editors.CheckExpression("Edit1", "Formel", "Bez + 'x'"));
  EXPECT_EQ(prompts.Prompts().size(), 0u);
  EXPECT_EQ(shown, "");

  // A condition raises the general engine error: its message in the
  // "Fehler" box; an expression error goes to the expression error display
  // with the element and the property label. Nothing escapes.
  prompts.Expect(ui::TModalResult::Ok);
  // The comparison lacks its right-hand side, so it cannot compile.
  EXPECT_FALSE(editors.CheckCondition("Edit1", "Bedingung", "Preis >"));
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_EQ(prompts.Prompts()[0].rfind("MessageBox Fehler: ", 0), 0u) << prompts.Prompts()[0];
  EXPECT_EQ(shown, "");
  EXPECT_FALSE(editors.CheckExpression("Edit1", "Formel", "Bez +"));
  EXPECT_EQ(shown, "Edit1|Formel");
  EXPECT_EQ(prompts.Prompts().size(), 1u);
  // Two good and two bad texts were checked, and the module was prepared once for each.
  EXPECT_EQ(prepared, 4);
}

TEST_F(ModuleChecks, TheAssistantGetsTheModuleAndReplacesTheText) {
  std::string text = "Preis";
  // The text is passed in and out: the assistant gets the old formula and its answer replaces it.
  EXPECT_TRUE(editors.FormulaAssistant(true, text));
  EXPECT_EQ(text, "Preis > 2");
  EXPECT_TRUE(dialogs.AssistantCondition);
  EXPECT_EQ(dialogs.AssistantText, QStringLiteral("Preis"));
  EXPECT_EQ(dialogs.AssistantContext.Module, module.get());
  EXPECT_EQ(dialogs.AssistantContext.Primary, table.get());
}

TEST_F(ModuleChecks, ProcedureNamesMakeTheSortedMacroList) {
  // Compiles the module into a program file that the handler below loads on demand, so that its
  // procedures can be listed.
  const std::string program = dir.EngineName() + "\\projekt.prg";
  scripting->AddProgramPart("artikel", "", module->FileName);
  scripting->CompileProgram(program);
  scripting->OnProgramNeeded = [&](scripting::TCvdMelloScripting& sender, bool& loaded) {
    sender.LoadProgram(program);
    loaded = true;
  };
  const QStringList names = ModuleProcedureNames(*module);
  // The names come in the order of the source; sorting is left to MacroList.
  EXPECT_EQ(names, (QStringList{"Zeigen", "Anlegen"}));
  TFamilyProcedures own;
  own.OwnFamily = true;
  own.OwnModuleProcedures = names;
  own.Modules = {{QString::fromStdString(module->FileName), names}};
  // The fixed entries come first, then the names sorted without regard to case, or "Zeigen" would
  // stand before "artikel". Procedures of the own family appear bare and also with the module's
  // file name, without folder and extension, in front.
  EXPECT_EQ(MacroList({own}), (QStringList{"", "<Neues Makro>", "<Formel-Assistent>", "Anlegen", "artikel.Anlegen",
                                           "artikel.Zeigen", "Zeigen"}));
}

}  // namespace
}  // namespace cvd::menuedit
