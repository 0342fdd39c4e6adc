// German entry in the sample's KUNDEN card, as a user types it into a real
// data window: "3,5" and "1.234,50" into Umsatz, "24.12.2025" and the ISO
// "2025-12-24" into Seit, and "31.02.2024", which is refused with one German
// message naming the field while the text stays for correction. A second
// session reads what was stored.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/forms/controls/controls_unit.h"
#include "app/model/form/lmx_mask.h"
#include "app/forms/window/data_window.h"
#include "app/forms/window/window_probe.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "platform/os/path.h"
#include "platform/ui/core/application.h"
#include "platform/ui/testing/fakes.h"
#include "tools/mksample/tests/sample_fixture.h"

namespace cvd::tools {
namespace {

// Qt's key codes of the keys pressed here.
constexpr int kKeyEscape = 0x01000000;

class SampleGermanEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    SampleApplication().MakeCurrent();
    controls::InitControlsUnit(unit, 96);
    // As the runtime kernel wires it: the controls tell refusals through
    // the application's prompts.
    unit.Prompts = &prompts;
    database = Database("Beispiel");
  }
  void TearDown() override {
    window.reset();
    ui::TApplication::ProcessMessages();
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
    database.reset();
    unit.Prompts = nullptr;
  }
  std::unique_ptr<data::TCvdDatabase> Database(const std::string& name) {
    auto db = std::make_unique<data::TCvdDatabase>();
    db->SetDatabaseName(name);
    db->SetLocation(os::EngineName(BuiltSample().Folder()));
    db->Open();
    return db;
  }
  std::unique_ptr<data::TCvdTable> Table(const std::string& database) {
    auto table = std::make_unique<data::TCvdTable>();
    table->SetDatabaseName(database);
    table->SetTableName("KUNDEN");
    return table;
  }
  // Typed into the field's edit; the focus then goes to Name.
  bool Type(const std::string& field, const std::string& text) {
    return window::TypeIntoControl(*window, field + "Edit", text, "NameEdit");
  }
  std::string Shown(const std::string& field) { return window::ControlText(*window, field + "Edit"); }
  bool Run(const char* action) { return window->Commands().Action(action).Execute(); }

  controls::TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  std::unique_ptr<data::TCvdDatabase> database;
  std::unique_ptr<window::TLmxDataWindow> window;
};

TEST_F(SampleGermanEntry, GermanNumbersAndDatesAreStoredAndOneGermanRefusalNamesTheField) {
  window.reset(window::OpenDataWindow({unit, prompts, clipboard, nullptr}, Table("Beispiel"), 0xFF,
                                      BuiltSample().Path(kCardFormFile)));
  ASSERT_NE(window, nullptr);
  // No module runs here: the card's record rule, which needs one, is left
  // out (the entry is what is tested).
  window->Form().Mask().ValidityCondition.clear();
  ASSERT_TRUE(window::ActivateWindow(*window));
  // Dates show as dd.mm.yyyy.
  const std::string seit = Shown("Seit");
  EXPECT_TRUE(seit.size() == 10 && seit[2] == '.' && seit[5] == '.' &&
              seit.find_first_not_of("0123456789.") == std::string::npos)
      << seit;
  const int first = window->DataSet()->FieldByName("Nr").AsInteger();

  ASSERT_TRUE(Run("ActEditEditRecords"));
  ASSERT_TRUE(Type("Umsatz", "3,5"));
  ASSERT_TRUE(Type("Seit", "24.12.2025"));
  EXPECT_TRUE(prompts.Prompts().empty()) << prompts.Prompts().front();
  ASSERT_TRUE(Run("ActSearchNext"));
  const int second = window->DataSet()->FieldByName("Nr").AsInteger();
  ASSERT_TRUE(Type("Umsatz", "1.234,50"));

  // One message, in German, naming the field; the text stays to be put right.
  prompts.Expect(ui::TModalResult::Ok);
  ASSERT_TRUE(Type("Seit", "31.02.2024"));
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_EQ(prompts.Prompts()[0], "MessageBox Fehler: Seit: \"31.02.2024\" ist kein g\u00fcltiges Datum.");
  EXPECT_EQ(Shown("Seit"), "31.02.2024");
  EXPECT_TRUE(window::ControlHasFocus(*window, "SeitEdit"));
  // Escape puts the stored value back without another word.
  ASSERT_TRUE(window::PressKeyInControl(*window, "SeitEdit", kKeyEscape));
  EXPECT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_NE(Shown("Seit"), "31.02.2024");
  ASSERT_TRUE(Type("Seit", "2025-12-24"));
  EXPECT_EQ(prompts.Prompts().size(), 1u);
  ASSERT_TRUE(Run("ActEditEditRecords"));
  EXPECT_FALSE(window->State().EditMode);
  EXPECT_EQ(Shown("Seit"), "24.12.2025");
  EXPECT_EQ(Shown("Umsatz"), "1234,50");

  // Another session reads what was stored.
  std::unique_ptr<data::TCvdDatabase> other = Database("Zweite");
  std::unique_ptr<data::TCvdTable> reader = Table("Zweite");
  reader->Open();
  ASSERT_NE(reader->GetDatabase().SessionHandle, database->SessionHandle);
  struct TStored {
    int nr;
    double umsatz;
  };
  for (const TStored& want : {TStored{first, 3.5}, TStored{second, 1234.5}}) {
    bool found = false;
    for (reader->First(); !reader->Eof() && !found; reader->Next()) {
      if (reader->FieldByName("Nr").AsInteger() != want.nr) continue;
      found = true;
      EXPECT_DOUBLE_EQ(reader->FieldByName("Umsatz").AsFloat(), want.umsatz) << want.nr;
      EXPECT_EQ(reader->FieldByName("Seit").AsString(), "2025-12-24") << want.nr;
    }
    EXPECT_TRUE(found) << want.nr;
  }
  reader.reset();
  other.reset();
}

}  // namespace
}  // namespace cvd::tools
