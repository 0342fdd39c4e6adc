// The full-text index wizard's window offscreen over a real table, driven
// through its buttons to a built keyword index.
#include "app/dbtools/fulltext_wizard_form.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include "app/dbtools/tool_text.h"
#include "data/components/testing/components_testing.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::dbtools {
namespace {

using data::testing::Column;

// Adds nothing to the base fixture; table, prompts and form belong to the one test.
class FulltextWizardFormTest : public data::testing::TComponentsTest {};

TEST_F(FulltextWizardFormTest, TheButtonsLeadThroughThePagesToABuiltIndex) {
  MakeTable({"Texte", 3,
             {Column("Nr", ctAutoInc), Column("Titel", ctString, 40, data::kCvdFlagNullable)},
             {}});
  data::TCvdTable texts;
  texts.SetDatabaseName(DatabaseName());
  texts.SetTableName("Texte");
  texts.Open();
  for (const char* t : {"anna berta", "carla"}) texts.AppendRecord({db::TVariant(), db::TVariant(t)});
  // The wizard receives a closed table. The test does not open it again, so the reads at the end
  // rely on the wizard leaving it open.
  texts.Close();

  ui::testing::ScriptedPromptService prompts;
  TFxtPimbelForm form(prompts);
  // Prepare can refuse a table, and the pages are of no use then, so the test stops.
  ASSERT_TRUE(form.Prepare(texts));
  form.show();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Volltext-Index erstellen"));
  auto* pages = form.findChild<QStackedWidget*>(QStringLiteral("PimbelPageControl"));
  auto* next = form.findChild<QPushButton*>(QStringLiteral("NextBtn"));
  auto* prev = form.findChild<QPushButton*>(QStringLiteral("PrevBtn"));
  // The wizard starts on Step2Sheet, and as no page comes before it here, the back button is
  // hidden rather than disabled.
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("Step2Sheet"));
  EXPECT_FALSE(prev->isVisible());
  EXPECT_FALSE(next->isEnabled());
  EXPECT_EQ(form.findChild<QLineEdit*>(QStringLiteral("FieldSelectEdit"))->text(), Q("Stichw\xF6rter"));
  // The first page needs two names: the field's is suggested, the table's has to be typed before
  // Next is enabled.
  QTest::keyClicks(form.findChild<QLineEdit*>(QStringLiteral("TableSelectEdit")), QStringLiteral("Worte"));
  EXPECT_TRUE(next->isEnabled());
  next->click();
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("Step3Sheet"));
  EXPECT_TRUE(prev->isVisible());
  EXPECT_FALSE(next->isEnabled());
  form.findChild<QToolButton*>(QStringLiteral("InsertAllBtn"))->click();
  // One of the table's two columns is taken over. Titel is its only text column; Nr is the
  // auto-increment number.
  EXPECT_EQ(form.findChild<QListWidget*>(QStringLiteral("FTFieldsListBox"))->count(), 1);
  EXPECT_TRUE(next->isEnabled());
  next->click();
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("Step4Sheet"));
  EXPECT_EQ(form.findChild<QLineEdit*>(QStringLiteral("UpperLimitEdit"))->text(), QStringLiteral("1000"));
  next->click();
  // The escape needs no split here, because the h after \xFC is not a hex digit. On this last page
  // the button runs the build, and the next click closes the form as accepted.
  EXPECT_EQ(next->text(), Q("Ausf\xFChren"));
  next->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_TRUE(prompts.Prompts().empty());
  // The build has added the suggested field to the table itself; IndexOf is negative for a name
  // that does not exist.
  EXPECT_GE(texts.FieldDefsCvd().IndexOf("Stichw\xF6rter"), 0);
  texts.First();
  // The first record's title is "anna berta", so its keyword field must contain berta.
  EXPECT_NE(texts.FieldByName("Stichw\xF6rter").AsString().find("berta"), std::string::npos);
}

}  // namespace
}  // namespace cvd::dbtools
