// The table structure window and the field list dialog offscreen over a
// real table: a line per column with its description, in order; the
// selected field names in list order.
#include "app/dbtools/structure_windows.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtTest/QAbstractItemModelTester>
#include <QtWidgets/QTreeView>

#include "data/components/table.h"
#include "data/components/testing/components_testing.h"

namespace cvd::dbtools {
namespace {

using data::kCvdFlagNullable;
using data::testing::Column;

// Both tests count on the eight columns and their order: Nr is 0, Name 1, Ort 2, Notiz 5 and
// Kürzel 7. The table is already open when a test begins.
class StructureWindows : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    // The last column's name is given in Windows-1252, where byte FC is ü. The tests compare it
    // with a Unicode literal and so check the conversion as well.
    MakeTable({"kunden",
               5,
               {Column("Nr", ctLongInt), Column("Name", ctString, 40, kCvdFlagNullable),
                Column("Ort", ctString, 20, kCvdFlagNullable), Column("Seit", ctDate, 0, kCvdFlagNullable),
                Column("Betrag", ctFloat, 0, kCvdFlagNullable), Column("Notiz", ctMemo, 0, kCvdFlagNullable),
                Column("Aktiv", ctBoolean, 0, kCvdFlagNullable), Column("K\xFC" "rzel", ctString, 4, kCvdFlagNullable)},
               {}});
    table.SetDatabaseName("Test");
    table.SetTableName("kunden");
    table.Open();
  }
  data::TCvdTable table;
};

TEST_F(StructureWindows, TheStructureListsEveryColumnWithItsDescription) {
  // Created with new and never deleted here, because the window frees itself when closed. On the
  // stack it would be destroyed twice.
  auto* form = new TLmxTableStructureForm;
  form->setWindowTitle(QStringLiteral("kunden"));
  form->SetDataSet(table);
  form->show();
  QAbstractItemModel* list = form->ColumnsListView->model();
  // Stays attached to the model, so it also checks the signals sent when the list is filled a
  // second time.
  QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::QtTest);
  EXPECT_EQ(list->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
  EXPECT_EQ(list->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Beschreibung"));
  EXPECT_EQ(form->ColumnsListView->columnWidth(0), 120);
  ASSERT_EQ(list->rowCount(), 8);
  EXPECT_EQ(list->index(1, 0).data().toString(), QStringLiteral("Name"));
  EXPECT_EQ(list->index(1, 1).data().toString(), QStringLiteral("Zeichenkette mit 40 Zeichen U"));
  EXPECT_EQ(list->index(7, 0).data().toString(), QStringLiteral("Kürzel"));
  // Filled again, the list does not grow.
  form->SetDataSet(table);
  EXPECT_EQ(list->rowCount(), 8);
  // Closing frees the window.
  QPointer<TLmxTableStructureForm> guard(form);
  form->close();
  // The window is deleted by a posted event and no event loop runs in this test, so the event is
  // delivered by hand. QPointer turns null once the object is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}

TEST_F(StructureWindows, TheFieldListAnswersTheSelectedLinesInListOrder) {
  TLmxFieldListDialog dialog;
  dialog.SetDataSet(&table);
  dialog.show();
  ASSERT_EQ(dialog.FieldListBox->count(), 8);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Dialog"));
  EXPECT_EQ(dialog.findChild<QLabel*>()->text(), QStringLiteral("Markieren Sie die gewünschten Felder"));
  EXPECT_EQ(dialog.SelectedCount(), 0);
  // With nothing selected even index 0 gives an empty answer.
  EXPECT_FALSE(dialog.GetSelected(0));
  // Chosen in another order than the list's: 7, 2, 5.
  for (int row : {7, 2, 5}) dialog.FieldListBox->item(row)->setSelected(true);
  // The index counts the selected lines, not the rows of the list: rows 2, 5 and 7 are answered as
  // 0, 1 and 2, whatever order they were chosen in.
  EXPECT_EQ(dialog.SelectedCount(), 3);
  EXPECT_EQ(dialog.GetSelected(0), QStringLiteral("Ort"));
  EXPECT_EQ(dialog.GetSelected(1), QStringLiteral("Notiz"));
  EXPECT_EQ(dialog.GetSelected(2), QStringLiteral("Kürzel"));
  // Three lines are selected, so the valid indexes are 0 to 2. Both 3 and -1 are answered with an
  // empty value.
  EXPECT_FALSE(dialog.GetSelected(3));
  EXPECT_FALSE(dialog.GetSelected(-1));
  // A null data set is allowed and empties the list.
  dialog.SetDataSet(nullptr);
  EXPECT_EQ(dialog.FieldListBox->count(), 0);
}

}  // namespace
}  // namespace cvd::dbtools
