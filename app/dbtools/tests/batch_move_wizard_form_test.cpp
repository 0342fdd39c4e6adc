// The batch move wizard's window offscreen: an export to a text file and
// its import into another table, page by page through the buttons.
#include "app/dbtools/batch_move_wizard_form.h"

#include <gtest/gtest.h>

#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include "app/dbtools/tool_text.h"
#include "data/components/testing/components_testing.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::dbtools {
namespace {

using data::testing::Column;

class BatchMoveWizardFormTest : public data::testing::TComponentsTest {
 protected:
  // Creates the table at level 5 and returns a closed component on it; whoever needs records opens
  // it. Source and target get the same three columns, so an export of one fits the other.
  std::unique_ptr<data::TCvdTable> Table(const std::string& name) {
    MakeTable({name, 5,
               {Column("Nr", ctAutoInc), Column("Name", ctString, 20, data::kCvdFlagNullable),
                Column("Zahl", ctLongInt, 0, data::kCvdFlagNullable)},
               {}});
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName(DatabaseName());
    t->SetTableName(name);
    return t;
  }
  // Shared by the three wizards of the test, so the count of Prompts() runs on from one wizard to
  // the next.
  ui::testing::ScriptedPromptService prompts;
};

TEST_F(BatchMoveWizardFormTest, AnExportAndItsImportRunThroughThePages) {
  auto source = Table("Quelle");
  source->Open();
  // The empty variant leaves Nr to the auto-increment. Name and Zahl carry the same number, so
  // record 12 reads "Name 12" and 12, which the end of the test looks for in the target.
  for (int i = 1; i <= 12; ++i) source->AppendRecord({db::TVariant(), "Name " + std::to_string(i), i});
  const std::string file = dir.EngineName() + "\\quelle.txt";
  {
    TCvdBatchMoveWizardForm wizard(prompts);
    wizard.SetDataSet(*source);
    wizard.show();
    EXPECT_EQ(wizard.windowTitle(), QStringLiteral("CorvoDB Import/Export Assistent"));
    // The count in the caption is that of the records appended above.
    EXPECT_EQ(wizard.findChild<QRadioButton*>(QStringLiteral("ExportAllRBtn"))->text(),
              Q("Die gesamte Tabelle, 12 Datens\xE4tze"));
    auto* next = wizard.findChild<QPushButton*>(QStringLiteral("NextBtn"));
    // Without a file name there is nothing to transfer to, so the first page holds Next back until
    // SetFileName.
    EXPECT_FALSE(next->isEnabled());
    wizard.SetFileName(file);
    EXPECT_TRUE(next->isEnabled());
    next->click();
    EXPECT_EQ(wizard.Page(), 1);  // the text format with its preview
    const QStringList preview =
        wizard.findChild<QPlainTextEdit*>(QStringLiteral("ExportPreviewMemo"))->toPlainText().split(QLatin1Char('\n'));
    // Twelve lines including the closing marker, so at most eleven lines of exported text are
    // shown before it.
    ASSERT_EQ(preview.size(), 12);
    EXPECT_EQ(preview.last(), QStringLiteral("<<< ----- >>>"));
    next->click();
    // An export goes from page 1 straight to page 4; pages 2 and 3, the mapping and the mode, come
    // up only in the import below.
    EXPECT_EQ(wizard.Page(), 4);
    EXPECT_EQ(next->text(), QStringLiteral("Transfer"));
    next->click();
    // The literal is split after \xFC because a hex escape takes in every hex digit that follows,
    // and the b of "bertragen" is one. "Schlie\xDF" "en" is split for its e.
    EXPECT_EQ(wizard.findChild<QPlainTextEdit*>(QStringLiteral("ResultMemo"))->toPlainText(),
              Q("Der Import/Export wurde erfolgreich abgeschlossen.\n12 Datens\xE4tze wurden \xFC" "bertragen."));
    EXPECT_EQ(wizard.findChild<QPushButton*>(QStringLiteral("CancelBtn"))->text(), Q("Schlie\xDF" "en"));
    EXPECT_FALSE(next->isEnabled());
  }
  // A second export to the same file asks before it overwrites.
  {
    TCvdBatchMoveWizardForm wizard(prompts);
    wizard.SetDataSet(*source);
    wizard.SetFileName(file);
    // The answer must be queued before the click that asks. No keeps the wizard on page 0 and the
    // file as the first export left it, which the import then reads.
    prompts.Expect(ui::TModalResult::No);
    wizard.NextClicked();
    EXPECT_EQ(wizard.Page(), 0);
    EXPECT_EQ(prompts.Prompts().size(), 1u);
  }

  auto target = Table("Ziel");
  TCvdBatchMoveWizardForm wizard(prompts);
  wizard.SetDataSet(*target);
  // Direction 0 is the import; the wizards above ran as exports without setting a direction.
  wizard.SetDirection(0);
  wizard.SetFileName(file);
  wizard.show();
  wizard.NextClicked();
  EXPECT_EQ(wizard.Page(), 1);
  EXPECT_EQ(wizard.findChild<QListWidget*>(QStringLiteral("ImportPreviewList"))->count(), 3);
  wizard.NextClicked();
  // An assertion that stops the test, since the assign button and the target list belong to this
  // page.
  ASSERT_EQ(wizard.Page(), 2);
  wizard.findChild<QPushButton*>(QStringLiteral("AutoAssignBtn"))->click();
  auto* lines = wizard.findChild<QListWidget*>(QStringLiteral("TargetList"));
  // Item 1 is the second column; Nr stands before it.
  EXPECT_EQ(lines->item(1)->text(), QStringLiteral("Name=Name"));
  wizard.NextClicked();
  EXPECT_EQ(wizard.Page(), 3);
  wizard.findChild<QRadioButton*>(QStringLiteral("ModeRBtn1"))->click();
  wizard.NextClicked();
  ASSERT_EQ(wizard.Page(), 4);
  // On page 4 the same button runs the transfer instead of turning a page.
  wizard.NextClicked();
  EXPECT_TRUE(wizard.findChild<QPlainTextEdit*>(QStringLiteral("ResultMemo"))->toPlainText().startsWith(
      QStringLiteral("Der Import/Export wurde erfolgreich")))
      << wizard.findChild<QPlainTextEdit*>(QStringLiteral("ResultMemo"))->toPlainText().toStdString();
  ASSERT_EQ(target->RecordCount(), 12);
  target->Last();
  EXPECT_EQ(target->FieldByName("Name").AsString(), "Name 12");
  EXPECT_EQ(target->FieldByName("Zahl").AsInteger(), 12);
  // Still the one overwrite question from before: the import asked nothing.
  EXPECT_EQ(prompts.Prompts().size(), 1u);
}

}  // namespace
}  // namespace cvd::dbtools
