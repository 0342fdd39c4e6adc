// The import/export wizard shown offscreen over a real table and driven
// through its widgets.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTreeWidget>

#include <fstream>

#include "app/dbtools/batch_move_wizard_window.h"
#include "app/dbtools/tool_text.h"
#include "data/components/testing/components_testing.h"
#include "platform/os/path.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::dbtools {
namespace {

using data::testing::Column;

template <class T>
T* WChild(QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

class BatchMoveWizardWindowTest : public data::testing::TComponentsTest {
 protected:
  std::unique_ptr<data::TCvdTable> Table(const std::string& name, int level, std::vector<TCvdFieldSpec> columns) {
    MakeTable({name, static_cast<uint16_t>(level), std::move(columns), {}});
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName(DatabaseName());
    t->SetTableName(name);
    return t;
  }
  ui::testing::ScriptedPromptService prompts;
};

TEST_F(BatchMoveWizardWindowTest, TheImportWizardImportsACsvFileThroughItsPages) {
  const uint8_t n = data::kCvdFlagNullable;
  auto t = Table("Kunden", 5, {Column("Name", ctString, 20, n), Column("Ort", ctString, 20, n)});
  const std::string file = dir.EngineName() + "\\kunden.txt";
  std::ofstream(os::NativePath(file), std::ios::binary) << "\"Name\";\"Ort\"\r\n\"Meier\";\"Ulm\"\r\n";
  TCvdBatchMoveWizardForm form(prompts);
  form.SetDataSet(*t);
  form.SetDirection(0);
  form.show();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("CorvoDB Import/Export Assistent"));
  auto* next = WChild<QPushButton>(form, "NextBtn");
  EXPECT_FALSE(next->isEnabled());
  QTest::keyClicks(WChild<QLineEdit>(form, "FileNameEdit"), Q(file));
  ASSERT_TRUE(next->isEnabled());
  next->click();
  auto* pages = WChild<QStackedWidget>(form, "PageControl");
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TextFormatSheet"));
  EXPECT_EQ(WChild<QTreeWidget>(form, "ImportPreviewList")->topLevelItemCount(), 1);
  next->click();
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("MappingSheet"));
  WChild<QPushButton>(form, "AutoAssignBtn")->click();
  EXPECT_EQ(WChild<QListWidget>(form, "TargetListBox")->item(0)->text(), QStringLiteral("Name=Name"));
  next->click();
  next->click();
  EXPECT_EQ(next->text(), QStringLiteral("Transfer"));
  next->click();
  EXPECT_TRUE(WChild<QPlainTextEdit>(form, "ResultMemo")->toPlainText().startsWith(
      QStringLiteral("Der Import/Export wurde erfolgreich abgeschlossen.")))
      << WChild<QPlainTextEdit>(form, "ResultMemo")->toPlainText().toStdString();
  EXPECT_EQ(WChild<QPushButton>(form, "CancelBtn")->text(), Q("Schlie\xDF" "en"));
  t->Open();
  EXPECT_EQ(t->RecordCount(), 1);
}

}  // namespace
}  // namespace cvd::dbtools
