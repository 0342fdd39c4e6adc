// A formula label's value computed through the form's module for the
// current record of a real engine table, and shown with its decimals.
#include <gtest/gtest.h>

#include <QtWidgets/QWidget>
#include <fstream>
#include <memory>
#include <string>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/labels.h"
#include "app/model/form/mask_element.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "modules/application/module_application.h"
#include "modules/scripting/scripting.h"

namespace cvd::controls {
namespace {

// The application is built on the first call and kept until the process ends, so the tests share
// one instance. SetUp makes it current before it creates the database objects.
TCvdModuleApplication& App() {
  static TCvdModuleApplication application;
  return application;
}

class FormulaLabels : public ::testing::Test {
 protected:
  // The objects are built in the order they depend on each other: database, table, scripting, then
  // the module that refers to the last two.
  void SetUp() override {
    App().MakeCurrent();
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName("ProjectDb");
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
    table->SetDatabaseName("ProjectDb");
    table->SetTableName("artikel");
    table->Open();
    table->AppendRecord({"Schraube", 3.14159});
    table->AppendRecord({"Mutter", db::TVariant::Null()});
    // Makes "Schraube", with the price 3.14159, the current record for the first two computations.
    // "Mutter" follows with a null price.
    table->First();
    scripting = std::make_unique<scripting::TCvdMelloScripting>();
    scripting->DatabaseName = "ProjectDb";
    scripting->Open();
    std::ofstream(dir.Native("artikel.mod"), std::ios::binary) << "";
    module = std::make_unique<scripting::TCvdMelloModule>();
    module->FileName = dir.EngineName() + "\\artikel.mod";
    // The module gets plain pointers to the table and the scripting object and the table's cursor
    // handle, while the fixture keeps ownership. Both must outlive the module.
    module->PrimaryTable = table.get();
    module->Scripting = scripting.get();
    module->AddCursorHandle(table->CursorHandle);
    InitControlsUnit(unit, 96);
  }
  // Takes things down in reverse: the module goes first because it points to the scripting object
  // and the table, and the table goes before its database.
  void TearDown() override {
    module.reset();
    scripting->Close();
    scripting.reset();
    table.reset();
    database.reset();
  }

  // Declared first and so destroyed last, after the members whose files lie in this directory.
  testing_support::TTempDirectory dir;
  std::unique_ptr<data::TCvdDatabase> database;
  std::unique_ptr<data::TCvdTable> table;
  std::unique_ptr<scripting::TCvdMelloScripting> scripting;
  std::unique_ptr<scripting::TCvdMelloModule> module;
  TLmxControls unit;
  QWidget window;
};

TEST_F(FormulaLabels, TheModuleComputesTheValueOfTheCurrentRecord) {
  forms::TLmxExpressionElement e;
  e.Formula = "Preis * 2";
  e.FormulaKind = 1;
  e.ResultFormat = kDisplayDecimals;
  e.LineCount = 2;
  TCreateContext context{unit};
  context.Owner = &window;
  context.Parent = &window;
  auto* label = dynamic_cast<TLmxFormulaLabel*>(CreateMaskControl(e, context));
  ASSERT_NE(label, nullptr);
  // Until a value is computed the label shows the formula's own text.
  EXPECT_EQ(label->Caption(), "Preis * 2");

  ComputeFormula(*label, *module);
  // 3.14159 * 2 is 6.28318. With kDisplayDecimals the line count governs the decimals: 2 gives
  // "6.28", while 1 gives "6" and not "6.3".
  EXPECT_EQ(label->Caption(), "6.28");
  label->SetLineCount(1);
  ComputeFormula(*label, *module);
  EXPECT_EQ(label->Caption(), "6");

  // The next record has no price: nothing shows.
  table->Next();
  label->SetFormula("Preis");
  ComputeFormula(*label, *module);
  // A null result has to give an empty caption, not "0", although the decimal format is still set.
  EXPECT_EQ(label->Caption(), "");

  // A text value shows as it is.
  label->SetFormula("Bez");
  ComputeFormula(*label, *module);
  // Same record as before, so the text also proves that Next moved the cursor. The decimal format
  // does not touch a text value.
  EXPECT_EQ(label->Caption(), "Mutter");
}

}  // namespace
}  // namespace cvd::controls
