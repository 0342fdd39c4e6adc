// German entry in the sample's KUNDEN card, as a user types it into a real
// data window: "3,5" and "1.234,50" into Umsatz, "24.12.2025" and the ISO
// "2025-12-24" into Seit, and "31.02.2024", which is refused with one German
// message naming the field while the text stays for correction. A second
// session reads what was stored.
#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <memory>
#include <string>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/model/lmx_mask.h"
#include "app/forms/window/data_window.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "platform/os/path.h"
#include "platform/ui/core/application.h"
#include "platform/ui/testing/fakes.h"
#include "tools/mksample/tests/sample_fixture.h"

namespace cvd::tools {
namespace {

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
  QLineEdit* Edit(const std::string& field) {
    controls::ILmxMaskControl* control = window->FindControl(field + "Edit");
    if (control == nullptr) return nullptr;
    auto* edit = qobject_cast<QLineEdit*>(&control->Widget());
    return edit != nullptr ? edit : control->Widget().findChild<QLineEdit*>();
  }
  // Typed into the field's edit, then the focus goes to Name.
  void Type(const std::string& field, const QString& text) {
    QLineEdit* edit = Edit(field);
    ASSERT_NE(edit, nullptr) << field;
    edit->setFocus();
    ui::TApplication::ProcessMessages();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    Edit("Name")->setFocus();
    ui::TApplication::ProcessMessages();
  }
  bool Run(const char* action) { return window->Action(action).Execute(); }

  controls::TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  std::unique_ptr<data::TCvdDatabase> database;
  std::unique_ptr<window::TLmxDataWindow> window;
};

TEST_F(SampleGermanEntry, GermanNumbersAndDatesAreStoredAndOneGermanRefusalNamesTheField) {
  window.reset(window::OpenDataWindow({unit, prompts, clipboard, nullptr}, Table("Beispiel"), 0xFF,
                                      BuiltSample().Path("Kunden.frm")));
  ASSERT_NE(window, nullptr);
  // No module runs here: the card's record rule, which needs one, is left
  // out (the entry is what is tested).
  window->Mask().ValidityCondition.clear();
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  ASSERT_NE(Edit("Umsatz"), nullptr);
  ASSERT_NE(Edit("Seit"), nullptr);
  // Shown in German: dd.mm.yyyy.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}$")).match(Edit("Seit")->text()).hasMatch())
      << Edit("Seit")->text().toStdString();
  const int first = window->DataSet()->FieldByName("Nr").AsInteger();

  ASSERT_TRUE(Run("ActEditEditRecords"));
  Type("Umsatz", QStringLiteral("3,5"));
  Type("Seit", QStringLiteral("24.12.2025"));
  EXPECT_TRUE(prompts.Prompts().empty()) << prompts.Prompts().front();
  ASSERT_TRUE(Run("ActSearchNext"));
  const int second = window->DataSet()->FieldByName("Nr").AsInteger();
  Type("Umsatz", QStringLiteral("1.234,50"));

  // One message, in German, naming the field; the text stays to be put right.
  prompts.Expect(ui::TModalResult::Ok);
  Type("Seit", QStringLiteral("31.02.2024"));
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_EQ(prompts.Prompts()[0], "MessageBox Fehler: Seit: \"31.02.2024\" ist kein g\u00fcltiges Datum.");
  EXPECT_EQ(Edit("Seit")->text(), QStringLiteral("31.02.2024"));
  EXPECT_TRUE(Edit("Seit")->hasFocus());
  // Esc puts the stored value back without another word.
  QTest::keyClick(Edit("Seit"), Qt::Key_Escape);
  ui::TApplication::ProcessMessages();
  EXPECT_EQ(prompts.Prompts().size(), 1u);
  Type("Seit", QStringLiteral("2025-12-24"));
  EXPECT_EQ(prompts.Prompts().size(), 1u);
  ASSERT_TRUE(Run("ActEditEditRecords"));
  EXPECT_FALSE(window->EditMode());
  EXPECT_EQ(Edit("Seit")->text(), QStringLiteral("24.12.2025"));
  EXPECT_EQ(Edit("Umsatz")->text(), QStringLiteral("1234,50"));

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
