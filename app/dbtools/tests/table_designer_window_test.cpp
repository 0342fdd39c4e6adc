// The table designer's window shown offscreen over a real table and driven
// through its widgets; the presenter's rules are tested in data/tools.
#include "app/dbtools/table_designer_window.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include "app/dbtools/tool_text.h"
#include "data/components/testing/components_testing.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::dbtools {
namespace {

using data::testing::Column;

// Finds a descendant by object name at any depth. EXPECT_NE is used because ASSERT_NE cannot stand
// in a function that returns a value; the message carries the name that was not found.
template <class T>
T* Child(QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// The table is closed again before a test hands it to the window, and it holds one record so that
// a changed structure can be checked for kept data.
class TableDesignerWindowTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    MakeTable({"Kunden", 3,
               {Column("Nr", ctLongInt, 0, data::kCvdFlagNullable), Column("Name", ctString, 20, data::kCvdFlagNullable)},
               {}});
    table = std::make_unique<data::TCvdTable>();
    table->SetDatabaseName(DatabaseName());
    table->SetTableName("Kunden");
    table->Open();
    table->AppendRecord({1, "Meier"});
    table->Close();
  }
  void TearDown() override {
    // Releases the table before the base class tears down its part, the reverse of the order in
    // SetUp.
    table.reset();
    TComponentsTest::TearDown();
  }
  std::unique_ptr<data::TCvdTable> table;
  ui::testing::ScriptedPromptService prompts;
};

TEST_F(TableDesignerWindowTest, RenamesAColumnThroughItsPageAndShowsTheChangesBeforeApplying) {
  TCvdTableDesignerWindow window(prompts);
  window.SetTable(*table);
  window.show();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("CorvoDB Tabellen Designer"));
  auto* list = Child<QTreeWidget>(window, "ColumnListView");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(1)->text(2), QStringLiteral("Zeichenkette"));
  EXPECT_EQ(list->currentItem(), list->topLevelItem(1));  // the last column
  // isVisible() is true only if the parents are visible too, so these checks need the show()
  // above.
  EXPECT_TRUE(Child<QWidget>(window, "StringDefPanel")->isVisible());
  EXPECT_FALSE(Child<QWidget>(window, "FloatDefPanel")->isVisible());

  auto* name = Child<QLineEdit>(window, "NameEdit");
  name->setFocus();
  // With the old text selected, the typed "Firma" replaces "Name" instead of being added to it.
  name->selectAll();
  QTest::keyClicks(name, QStringLiteral("Firma"));
  emit name->editingFinished();  // as leaving the edit does
  auto* size = Child<QLineEdit>(window, "SizeEdit");
  size->setText(QStringLiteral("40"));
  // setText() does not emit editingFinished, so the signal is sent by hand for the window to take
  // over the 40.
  emit size->editingFinished();
  EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("Firma"));
  // A new column behind the selected one, and away again.
  window.findChild<QAction*>(QStringLiteral("AddColumnBtn"))->trigger();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->currentItem()->text(1), QStringLiteral("Spalte2"));
  window.findChild<QAction*>(QStringLiteral("DeleteColumnBtn"))->trigger();
  // Back to two columns: the column that was added and deleted must leave no entry in the list of
  // changes checked below.
  ASSERT_EQ(list->topLevelItemCount(), 2);

  std::vector<std::string> shown;
  // Called while OK is being handled, with the changes still to be applied; returning true lets
  // them go ahead. The dialog is only shown, not executed, so its lines can be read without
  // blocking.
  window.OnConfirmChanges = [&](const std::vector<tools::TStructureChange>& changes) {
    TTableStructureDifferenceDlg dialog(changes, &window);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), Q("\xC4ndern der Tabelleneigenschaften"));
    for (int i = 0; i < dialog.List()->topLevelItemCount(); ++i)
      shown.push_back(A(dialog.List()->topLevelItem(i)->text(0) + "|" + dialog.List()->topLevelItem(i)->text(1)));
    return true;
  };
  Child<QPushButton>(window, "OkBtn")->click();
  // One line is expected for the whole session. The size going from 20 to 40 gets no line of its
  // own, though the table is checked for it below.
  EXPECT_EQ(shown, (std::vector<std::string>{"2|Name umbenannt."}));
  EXPECT_EQ(window.result(), QDialog::Accepted);
  // Reads the table after the change: "Meier" must still be there under the new column name.
  table->Open();
  EXPECT_EQ(table->FieldByName("Firma").AsString(), "Meier");
  EXPECT_EQ(table->FieldByName("Firma").Size, 40);
  EXPECT_TRUE(prompts.Prompts().empty());
}

TEST_F(TableDesignerWindowTest, TypesShowTheirPanelsAndRefusalsAreShown) {
  TCvdTableDesignerWindow window(prompts);
  window.SetTable(*table);
  window.show();
  auto* type = Child<QComboBox>(window, "DataTypeBox");
  ASSERT_EQ(type->count(), 19);
  // setCurrentIndex() does not emit activated, which stands for a choice made by the user, so the
  // test emits it as well. The same goes for the second type change below.
  type->setCurrentIndex(3);  // Float
  emit type->activated(3);
  EXPECT_TRUE(Child<QWidget>(window, "FloatDefPanel")->isVisible());
  EXPECT_TRUE(Child<QWidget>(window, "NumericDefPanel")->isVisible());
  EXPECT_FALSE(Child<QWidget>(window, "StringDefPanel")->isVisible());
  auto* precision = Child<QLineEdit>(window, "PrecisionEdit");
  EXPECT_EQ(precision->text(), QStringLiteral("2"));
  // 12 lies outside the range 0 to 9, so the value is refused with a message and the edit goes
  // back to the 2 it had.
  precision->setText(QStringLiteral("12"));
  // Queued first, because the message is raised while editingFinished is being handled.
  prompts.Expect(ui::TModalResult::Ok);
  emit precision->editingFinished();
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_NE(prompts.Prompts()[0].find("Precision must be between 0 and 9."), std::string::npos);
  EXPECT_EQ(precision->text(), QStringLiteral("2"));
  type->setCurrentIndex(9);  // AutoNummer
  emit type->activated(9);
  EXPECT_TRUE(Child<QWidget>(window, "AutoIncPanel")->isVisible());
  EXPECT_FALSE(Child<QWidget>(window, "CalculatedFieldPanel")->isVisible());
  // The column being changed is Name, the last one; Nr, the other column of the table, is offered
  // here.
  EXPECT_EQ(Child<QComboBox>(window, "IndicationComboBox")->currentText(), QStringLiteral("Nr"));

  // Cancel asks before the changes go; No keeps the window.
  prompts.Expect(ui::TModalResult::No);
  Child<QPushButton>(window, "CancelBtn")->click();
  // The total covers the whole test: one prompt for the refused precision and one for cancelling.
  EXPECT_EQ(prompts.Prompts().size(), 2u);
  EXPECT_TRUE(window.isVisible());
}

TEST_F(TableDesignerWindowTest, ReadOnlyShowsTheStructureAndCloses) {
  TCvdTableDesignerWindow window(prompts);
  window.SetTable(*table);
  window.SetReadOnly(true);
  window.show();
  EXPECT_FALSE(Child<QPushButton>(window, "OkBtn")->isEnabled());
  // The literal is split after \xDF because a hex escape takes in every hex digit that follows,
  // and the "e" of "en" is one.
  EXPECT_EQ(Child<QPushButton>(window, "CancelBtn")->text(), Q("Schlie\xDF" "en"));
  EXPECT_TRUE(Child<QLineEdit>(window, "NameEdit")->isReadOnly());
  EXPECT_FALSE(Child<QComboBox>(window, "TableLevelComboBox")->isEnabled());
  EXPECT_EQ(Child<QLineEdit>(window, "PasswordEdit")->echoMode(), QLineEdit::Password);
  // Unlike in the test before, closing raises no question here: nothing was changed, and the
  // result is still Rejected.
  Child<QPushButton>(window, "CancelBtn")->click();
  EXPECT_EQ(window.result(), QDialog::Rejected);
  EXPECT_TRUE(prompts.Prompts().empty());
}

}  // namespace
}  // namespace cvd::dbtools
