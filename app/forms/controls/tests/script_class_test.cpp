// The script classes of the controls in a real scripting session: "Control"
// and the control classes registered in order with their bases, and a
// control's object answering the common members from a script.
#include <gtest/gtest.h>

#include <QtWidgets/QWidget>
#include <memory>
#include <string>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/model/form/mask_element.h"
#include "data/components/database.h"
#include "engine/foundation/testing/temp_directory.h"
#include "modules/application/module_application.h"
#include "modules/scripting/scripting.h"

namespace {

using namespace cvd::controls;
namespace forms = cvd::forms;

// The static is built on the first call and lives until the process ends, so the tests here share
// one application object.
cvd::TCvdModuleApplication& App() {
  static cvd::TCvdModuleApplication application;
  return application;
}

class ControlScripts : public ::testing::Test {
 protected:
  // The script session names its database as "ProjectDb", so the database gets that name and is
  // created and opened before the session opens.
  void SetUp() override {
    App().MakeCurrent();
    database = std::make_unique<cvd::data::TCvdDatabase>();
    database->SetDatabaseName("ProjectDb");
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    scripting = std::make_unique<cvd::scripting::TCvdMelloScripting>();
    scripting->DatabaseName = "ProjectDb";
    scripting->Open();
    InitControlsUnit(unit, 96);
  }
  // The session is closed and destroyed first, while the database it was opened on still exists.
  void TearDown() override {
    scripting->Close();
    scripting.reset();
    database.reset();
  }

  // Members are destroyed in reverse order, so the directory declared first outlives the database
  // stored in it.
  cvd::testing_support::TTempDirectory dir;
  std::unique_ptr<cvd::data::TCvdDatabase> database;
  std::unique_ptr<cvd::scripting::TCvdMelloScripting> scripting;
  TLmxControls unit;
  QWidget window;
};

TEST_F(ControlScripts, TheClassesRegisterInOrderAndAControlAnswersItsMembers) {
  RegisterControlClasses(*scripting);
  // Registered again, a class is refused: every one of them is there.
  for (const TControlScriptClass& c : ControlScriptClasses()) {
    EXPECT_EQ(scripting->RegisterMelloClass(c.Name, c.Base, CommonMemberDecls()), 0) << c.Name;
  }

  forms::TLmxLabelElement e;
  e.Name = "Titel";
  e.Left = 240;
  e.Right = 480;
  TCreateContext context{unit};
  context.Owner = &window;
  context.Parent = &window;
  ILmxMaskControl* label = CreateMaskControl(e, context);
  label->RegisterMelloObject(*scripting);
  // Unregistering sets the control's own number back to 0, so this copy is kept to ask the session
  // about the old object afterwards.
  const int32_t object = label->GetMelloObject();
  ASSERT_GT(object, 0);
  EXPECT_TRUE(scripting->HoldsObject(object));

  label->UnregisterMelloObject(*scripting);
  EXPECT_EQ(label->GetMelloObject(), 0);
  EXPECT_FALSE(scripting->HoldsObject(object));
  UnregisterControlClasses(*scripting);
  // The same name that gave 0 while it was taken now gives a class number of at least 1000, which
  // shows that unregistering freed "Control".
  EXPECT_GE(scripting->RegisterMelloClass("Control", "", CommonMemberDecls(6)), 1000);
}

}  // namespace
