// The index manager and the definition dialog shown offscreen over a real
// table and driven through their widgets.
#include "app/dbtools/index_windows.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>

#include "app/dbtools/tool_text.h"
#include "data/components/testing/components_testing.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::dbtools {
namespace {

using data::testing::Column;

// Finds a child by type and object name; a missing one is reported but still returned as null.
template <class T>
T* Named(QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

class IndexWindowsTest : public data::testing::TComponentsTest {
 protected:
  // Three records go in so that the new index has something to sort, and the table is closed again
  // before the manager gets it.
  void SetUp() override {
    TComponentsTest::SetUp();
    MakeTable({"Orte", 3,
               {Column("Id", ctAutoInc), Column("Ort", ctString, 30, data::kCvdFlagNullable),
                Column("Land", ctString, 20, data::kCvdFlagNullable)},
               {}});
    table = std::make_unique<data::TCvdTable>();
    table->SetDatabaseName(DatabaseName());
    table->SetTableName("Orte");
    table->Open();
    for (const char* o : {"Bonn", "Aachen", "Celle"}) table->AppendRecord({db::TVariant(), db::TVariant(o), db::TVariant("DE")});
    table->Close();
  }
  void TearDown() override {
    // Released before the base fixture takes down the database the table belongs to.
    table.reset();
    TComponentsTest::TearDown();
  }
  std::unique_ptr<data::TCvdTable> table;
  ui::testing::ScriptedPromptService prompts;
};

TEST_F(IndexWindowsTest, ANewIndexDefinedThroughTheDialogJoinsTheListAndDeleteAsks) {
  TIndexManagerFrm window(prompts);
  window.SetTable(*table);
  window.show();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Index Management"));
  auto* list = Named<QTreeWidget>(window, "IndexListView");
  // Later counts are compared with this one, so the test does not depend on which indexes the list
  // shows for a fresh table.
  const int before = list->topLevelItemCount();
  EXPECT_EQ(list->headerItem()->text(3), Q("Schl\xFCsselgr."));

  // Takes the place of the modal dialog: it is shown without blocking, operated in line, and its
  // result is returned. True makes the manager create the index from the definition, which the
  // dialog has filled in by then.
  window.OnEditDefinition = [&](tools::TIndexDefinition& definition) {
    TIndexDefinitionDlg dialog(definition, &window);
    dialog.show();
    auto* pages = Named<QTabWidget>(dialog, "NewIndexPageControl");
    EXPECT_TRUE(pages->isTabVisible(3));   // level 3: capacity
    EXPECT_FALSE(pages->isTabVisible(4));  // and no full text
    EXPECT_FALSE(Named<QRadioButton>(dialog, "FTextRBtn")->isVisible());
    auto* ok = Named<QPushButton>(dialog, "OKBtn");
    EXPECT_FALSE(ok->isEnabled());
    auto* name = Named<QLineEdit>(dialog, "IndexNameEdit");
    // Typed as keys so that the edit can refuse single characters: the dot is dropped and
    // "nachort" remains.
    QTest::keyClicks(name, QStringLiteral("nach.ort"));
    EXPECT_EQ(name->text(), QStringLiteral("nachort"));  // no extension typed
    auto* columns = Named<QListWidget>(dialog, "ColumnsListBox");
    EXPECT_EQ(columns->count(), 3);
    // Row 2, although Ort is the second of the table's columns: the list does not keep the table's
    // order, and Id, Land, Ort would be the alphabetical one.
    columns->setCurrentRow(2);  // Ort
    Named<QToolButton>(dialog, "InsertBtn")->click();
    // The direction applies to a column already in the definition, so it is chosen after the
    // insert. The entry then reads "1. Ort, absteigend".
    Named<QRadioButton>(dialog, "DescendingRBtn")->click();
    auto* definitions = Named<QListWidget>(dialog, "DefinitionListBox");
    EXPECT_EQ(definitions->count(), 1);
    EXPECT_EQ(definitions->item(0)->text(), QStringLiteral("1. Ort, absteigend"));
    // A name and at least one column are there now; with neither of them OK was disabled.
    EXPECT_TRUE(ok->isEnabled());
    ok->click();
    return dialog.result() == QDialog::Accepted;
  };
  // Called only for its check that the toolbar exists; the result is not needed.
  Named<QToolBar>(window, "IndexmanagerToolBar");
  window.findChild<QAction*>(QStringLiteral("NewIndexAct"))->trigger();
  ASSERT_EQ(list->topLevelItemCount(), before + 1);
  QTreeWidgetItem* added = nullptr;
  // The new entry's place in the list is not assumed. Its name is compared by its start and
  // without regard to case, so a changed case or an added extension does not matter.
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0).startsWith(QStringLiteral("nachort"), Qt::CaseInsensitive)) added = list->topLevelItem(i);
  ASSERT_NE(added, nullptr);
  // In the list a leading minus stands for the descending order.
  EXPECT_EQ(added->text(1), QStringLiteral("-Ort"));
  EXPECT_TRUE(window.isEnabled());

  list->setCurrentItem(added);
  // First the refusal: with Cancel the entry must stay.
  prompts.Expect(ui::TModalResult::Cancel);
  window.findChild<QAction*>(QStringLiteral("DeleteAct"))->trigger();
  EXPECT_EQ(list->topLevelItemCount(), before + 1);
  // The entry is taken from the list again instead of through added, since that pointer would
  // dangle if the list had been filled anew.
  list->setCurrentItem(list->topLevelItem(list->topLevelItemCount() - 1));
  prompts.Expect(ui::TModalResult::Ok);
  window.findChild<QAction*>(QStringLiteral("DeleteAct"))->trigger();
  EXPECT_EQ(list->topLevelItemCount(), before);
  ASSERT_EQ(prompts.Prompts().size(), 2u);
  // The text searched for ends before any umlaut, so the encoding of the prompt does not matter.
  EXPECT_NE(prompts.Prompts()[1].find("wird gel"), std::string::npos);
}

}  // namespace
}  // namespace cvd::dbtools
