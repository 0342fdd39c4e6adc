// The binding and the table model over a real engine table (TCvdTable):
// what is typed and left reaches the table, another cursor reads it back,
// an AutoInc column refuses keys, and the grid window is the engine's.
#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "platform/ui/dbaware/dataset_table_model.h"
#include "platform/ui/dbaware/field_binding.h"

namespace cvd::data {
namespace {

using testing::Column;

// Each test starts with KUNDEN holding twelve records, where record n has the Name "Kunde n" and
// the Nr n.
class DbAwareEngineTable : public testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    MakeTable({"KUNDEN", 5,
               {Column("Id", ctAutoInc), Column("Name", ctString, 30, kCvdFlagNullable),
                Column("Nr", ctLongInt, 0, kCvdFlagNullable)},
               {}});
    std::unique_ptr<TCvdTable> fill = Table();
    fill->Open();
    // Id is passed as NULL because the engine numbers the AutoInc column; the tests rely on it
    // counting from 1 in step with i.
    for (int i = 1; i <= 12; ++i) fill->AppendRecord({db::TVariant(), "Kunde " + std::to_string(i), i});
    fill->Close();
  }
  // Returns a closed table object. Every call makes a separate cursor, so a second one reads what
  // was posted, not the first one's edit buffer.
  std::unique_ptr<TCvdTable> Table() {
    auto table = std::make_unique<TCvdTable>();
    table->SetDatabaseName("Test");
    table->SetTableName("KUNDEN");
    return table;
  }
};

TEST_F(DbAwareEngineTable, TypedTextReachesTheTableAndAnAutoIncRefusesKeys) {
  std::unique_ptr<TCvdTable> table = Table();
  db::TDataSource source;
  source.SetDataSet(table.get());
  QWidget window;
  auto* name = new QLineEdit;
  auto* id = new QLineEdit;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(name);
  layout->addWidget(id);
  // The window must be shown and active for setFocus to deliver the focus events on which the
  // binding hands its text over.
  window.show();
  QApplication::setActiveWindow(&window);
  auto nameBinding = ui::TFieldBinding::ForLineEdit(*name);
  nameBinding->SetFieldName("Name");
  nameBinding->SetDataSource(&source);
  auto idBinding = ui::TFieldBinding::ForLineEdit(*id);
  idBinding->SetFieldName("Id");
  idBinding->SetDataSource(&source);
  // The bindings are attached while the table is closed; opening it and moving make them show the
  // record through the link's data change.
  table->Open();
  table->MoveBy(2);
  EXPECT_EQ(name->text(), QStringLiteral("Kunde 3"));
  EXPECT_EQ(id->text(), QStringLiteral("3"));

  name->setFocus();
  // The first key puts the record in edit mode, and the binding does not set an unchanged text
  // again. The selection therefore survives, and the typing replaces all of "Kunde 3".
  name->selectAll();
  QTest::keyClicks(name, QStringLiteral("Schmidt & Co"));
  // Leaving the edit runs the binding's Exit, which moves the text into the field only. The record
  // stays in dsEdit until Post.
  id->setFocus();
  EXPECT_EQ(table->State(), db::TDataSetState::dsEdit);
  // The AutoInc column is the engine's: keys into it are refused.
  id->selectAll();
  // The record is already being edited, so this refusal comes from the column and not from the
  // data set's state.
  QTest::keyClicks(id, QStringLiteral("99"));
  EXPECT_EQ(id->text(), QStringLiteral("3"));
  table->Post();

  std::unique_ptr<TCvdTable> reader = Table();
  reader->Open();
  ASSERT_TRUE(reader->Locate("Id", 3, 0));
  EXPECT_EQ(reader->FieldByName("Name").AsString(), "Schmidt & Co");
  EXPECT_EQ(reader->FieldByName("Id").AsInteger(), 3);
}

TEST_F(DbAwareEngineTable, TheGridShowsTheEnginesWindowAndEditsItsRecord) {
  std::unique_ptr<TCvdTable> table = Table();
  db::TDataSource source;
  source.SetDataSet(table.get());
  ui::TDataSetTableModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  model.SetVisibleRows(4);
  model.SetDataSource(&source);
  table->Open();
  ASSERT_EQ(model.rowCount(), 4);
  ASSERT_EQ(model.columnCount(), 3);
  EXPECT_EQ(model.index(3, 1).data().toString(), QStringLiteral("Kunde 4"));
  EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
  // The window of four now holds records 9 to 12, so row 0 is "Kunde 9" and row 3 "Kunde 12".
  table->Last();
  EXPECT_EQ(model.index(3, 1).data().toString(), QStringLiteral("Kunde 12"));
  EXPECT_EQ(model.index(0, 1).data().toString(), QStringLiteral("Kunde 9"));
  // Row 1 is "Kunde 10" and column 2 is Nr, so its 10 becomes 1010. The model moves the table to
  // that record before editing, so Post writes that one.
  ASSERT_TRUE(model.setData(model.index(1, 2), QStringLiteral("1010")));
  table->Post();
  std::unique_ptr<TCvdTable> reader = Table();
  reader->Open();
  ASSERT_TRUE(reader->Locate("Name", "Kunde 10", 0));
  EXPECT_EQ(reader->FieldByName("Nr").AsInteger(), 1010);
  // Marks follow the engine's records across a scroll.
  model.SelectRow(0, true);
  // The marked row 0 was "Kunde 9". After First the same row shows "Kunde 1", which has no mark;
  // Last brings "Kunde 9" and its mark back to row 0.
  table->First();
  EXPECT_FALSE(model.IsRowSelected(0));
  table->Last();
  EXPECT_TRUE(model.IsRowSelected(0));
  EXPECT_TRUE(model.IsConsistent());
}

}  // namespace
}  // namespace cvd::data
