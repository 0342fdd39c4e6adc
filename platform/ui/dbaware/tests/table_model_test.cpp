// The grid-mode table model over the in-memory data set, watched by Qt's
// item-model checker: the window of visible rows, scrolling, edits, rows
// that come and go, and the marks as the selection.
#include <gtest/gtest.h>

#include <QtCore/QItemSelectionModel>
#include <QtTest/QAbstractItemModelTester>

#include "platform/db/testing/mem_dataset.h"
#include "platform/ui/dbaware/dataset_table_model.h"

namespace {

using namespace cvd;
using cvd::ui::TDataSetTableModel;

struct TGrid {
  db::TMemDataSet ds;
  db::TDataSource source;
  TDataSetTableModel model;
  // Checks every signal of the model against its state; a fault is a Qt
  // warning, which fails the test.
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
  int fetched = 0;

  explicit TGrid(int rows, int visible = 5) {
    ds.FieldDefs().Add("Nr", db::TFieldType::ftInteger);
    ds.FieldDefs().Add("Name", db::TFieldType::ftString, 20);
    // Counts the records the data set reads into its buffers.
    ds.AddField<db::TIntegerField>("Zaehler", db::TFieldKind::fkCalculated).Visible = false;
    ds.OnCalcFields = [this](db::TDataSet&) { ++fetched; };
    ds.Open();
    for (int i = 1; i <= rows; ++i) ds.AppendRecord({i, "R" + std::to_string(i)});
    ds.Close();
    source.SetDataSet(&ds);
    model.SetVisibleRows(visible);
    model.SetDataSource(&source);
    ds.Open();
    fetched = 0;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(); ++row) names.push_back(model.index(row, 1).data().toString().toStdString());
    return names;
  }
};

using TNames = std::vector<std::string>;

TEST(DataSetTableModel, RowsAreTheVisibleWindowAndOnlyItIsFetched) {
  TGrid g(1000);
  ASSERT_TRUE(g.model.IsConsistent());
  EXPECT_EQ(g.model.rowCount(), 5);
  EXPECT_EQ(g.model.columnCount(), 2);  // the hidden field has no column
  EXPECT_EQ(g.model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Name"));
  EXPECT_EQ(g.Names(), (TNames{"R1", "R2", "R3", "R4", "R5"}));
  EXPECT_EQ(g.model.ActiveRow(), 0);
  // Reading every cell reads the buffers only: no record is fetched and the
  // data set stays where it is.
  EXPECT_EQ(g.fetched, 0);
  EXPECT_EQ(g.ds.RecNo(), 1);
  // Scrolling fetches the records that come into view, not the table.
  g.model.ScrollBy(7);
  EXPECT_EQ(g.Names(), (TNames{"R4", "R5", "R6", "R7", "R8"}));
  EXPECT_EQ(g.model.ActiveRow(), 4);
  EXPECT_TRUE(g.model.index(4, 0).data(TDataSetTableModel::ActiveRole).toBool());
  EXPECT_EQ(g.model.headerData(4, Qt::Vertical).toString(), QString::fromUtf8("▶"));
  EXPECT_EQ(g.model.headerData(3, Qt::Vertical).toString(), QString());
  g.ds.Last();
  EXPECT_EQ(g.Names(), (TNames{"R996", "R997", "R998", "R999", "R1000"}));
  EXPECT_LT(g.fetched, 30);
  // A taller view asks for more buffers.
  g.model.SetVisibleRows(8);
  EXPECT_EQ(g.model.rowCount(), 8);
  EXPECT_EQ(g.Names().back(), "R1000");
  EXPECT_TRUE(g.model.IsConsistent());
}

TEST(DataSetTableModel, ClickingARowMovesTheDataSetAndEditsGoToItsRecord) {
  TGrid g(10);
  g.model.SetActiveRow(3);
  EXPECT_EQ(g.ds.FieldByName("Name").AsString(), "R4");
  EXPECT_EQ(g.Names(), (TNames{"R1", "R2", "R3", "R4", "R5"}));
  // An edit in another row moves there first, then edits its record.
  ASSERT_TRUE(g.model.setData(g.model.index(1, 1), QStringLiteral("Zwei")));
  EXPECT_EQ(g.ds.State(), db::TDataSetState::dsEdit);
  EXPECT_EQ(g.model.ActiveRow(), 1);
  EXPECT_EQ(g.model.index(1, 1).data().toString(), QStringLiteral("Zwei"));
  g.ds.Post();
  EXPECT_EQ(g.ds.FieldByName("Name").AsString(), "Zwei");
  // A value the field refuses leaves it as it was and says why.
  EXPECT_FALSE(g.model.setData(g.model.index(2, 0), QStringLiteral("drei")));
  EXPECT_FALSE(g.model.LastError().isEmpty());
  EXPECT_EQ(g.ds.FieldByName("Nr").AsInteger(), 3);
  g.ds.Cancel();
  // Read-only fields and data sets are not editable.
  g.ds.FieldByName("Nr").ReadOnly = true;
  EXPECT_FALSE(g.model.flags(g.model.index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_TRUE(g.model.flags(g.model.index(0, 1)) & Qt::ItemIsEditable);
  EXPECT_FALSE(g.model.setData(g.model.index(0, 0), QStringLiteral("9")));
  g.ds.ReadOnly = true;
  EXPECT_FALSE(g.model.flags(g.model.index(0, 1)) & Qt::ItemIsEditable);
  g.source.AutoEdit = false;
  g.ds.ReadOnly = false;
  EXPECT_FALSE(g.model.setData(g.model.index(0, 1), QStringLiteral("Eins")));
  EXPECT_EQ(g.ds.State(), db::TDataSetState::dsBrowse);
}

TEST(DataSetTableModel, RowsComeAndGoWithTheRecordsAndTheDataSet) {
  TGrid g(3);
  EXPECT_EQ(g.model.rowCount(), 3);
  g.ds.Append();
  EXPECT_EQ(g.model.rowCount(), 4);
  g.ds.FieldByName("Name").SetAsString("Neu");
  g.ds.Post();
  EXPECT_EQ(g.Names(), (TNames{"R1", "R2", "R3", "Neu"}));
  for (int i = 0; i < 4; ++i) {
    g.ds.Delete();
    EXPECT_TRUE(g.model.IsConsistent());
  }
  EXPECT_EQ(g.model.rowCount(), 0);
  g.ds.Close();
  EXPECT_EQ(g.model.columnCount(), 0);
  g.ds.Open();
  EXPECT_EQ(g.model.columnCount(), 2);
  g.model.SetColumns({"Name", "Fehlt"});
  EXPECT_EQ(g.model.columnCount(), 1);
  g.ds.AppendRecord({7, "Sieben"});
  EXPECT_EQ(g.model.index(0, 0).data().toString(), QStringLiteral("Sieben"));
  // Controls disabled and enabled again show the data set as it is then.
  g.ds.DisableControls();
  g.ds.AppendRecord({8, "Acht"});
  g.ds.EnableControls();
  EXPECT_EQ(g.model.rowCount(), 2);
  EXPECT_TRUE(g.model.IsConsistent());
}

TEST(DataSetTableModel, MarksAreTheSelectionAndStayWithTheirRecords) {
  TGrid g(20);
  QItemSelectionModel selection(&g.model);
  g.model.MirrorSelection(&selection);
  g.model.SelectRow(1, true);
  EXPECT_TRUE(g.model.IsRowSelected(1));
  EXPECT_TRUE(selection.isRowSelected(1, {}));
  EXPECT_FALSE(selection.isRowSelected(0, {}));
  EXPECT_TRUE(g.model.index(1, 0).data(TDataSetTableModel::SelectedRole).toBool());
  // Scrolled out of the window and back, R2 is still marked; the row that
  // shows another record is not.
  g.ds.Last();
  EXPECT_FALSE(selection.hasSelection());
  EXPECT_EQ(selection.currentIndex().row(), 4);
  g.ds.First();
  EXPECT_TRUE(selection.isRowSelected(1, {}));
  // Selecting in the view marks the record; so does a toggle through the
  // model's role.
  selection.select(g.model.index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_TRUE(g.model.IsRowSelected(3));
  ASSERT_TRUE(g.model.setData(g.model.index(3, 0), false, TDataSetTableModel::SelectedRole));
  EXPECT_FALSE(selection.isRowSelected(3, {}));
  // The view's current row is the data set's record.
  selection.setCurrentIndex(g.model.index(2, 1), QItemSelectionModel::NoUpdate);
  EXPECT_EQ(g.ds.FieldByName("Name").AsString(), "R3");
  // Marks the data window keeps elsewhere (the engine's) show the same way.
  ui::TBookmarkMarks engineMarks;
  g.ds.Last();
  engineMarks.SetMarked(g.ds.GetBookmark(), true);
  g.model.SetMarks(&engineMarks);
  EXPECT_TRUE(selection.isRowSelected(4, {}));
  EXPECT_FALSE(g.model.IsRowSelected(0));
  g.model.ClearSelection();
  EXPECT_EQ(engineMarks.Count(), 0u);
  EXPECT_FALSE(selection.hasSelection());
  g.model.SetMarks(nullptr);
}

}  // namespace
