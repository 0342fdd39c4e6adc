// The SQL editor's window offscreen over a real database: double clicks put
// quoted names into the memo, the statement runs into the grid, Cancel
// leaves the caller's text.
#include "app/dbtools/sql_edit_form.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>

#include "app/dbtools/tool_text.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::dbtools {
namespace {

using data::testing::Column;

// Every test starts with the table Kunden holding three records. The spelling of the names is part
// of the test data: the first test expects Nr and Kunden in quotes but NAME without them, so
// renaming a column changes the expected statements.
class SqlEditFormTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    MakeTable({"Kunden", 5,
               {Column("Nr", ctLongInt, 0, data::kCvdFlagNullable), Column("NAME", ctString, 20, data::kCvdFlagNullable)},
               {}});
    data::TCvdTable t;
    t.SetDatabaseName(DatabaseName());
    t.SetTableName("Kunden");
    t.Open();
    // Appends (1, "K1"), (2, "K2") and (3, "K3"). The query in the first test relies on these
    // values.
    for (int i = 1; i <= 3; ++i) t.AppendRecord({i, "K" + std::to_string(i)});
    t.Close();
  }
  ui::testing::ScriptedPromptService prompts;
};

TEST_F(SqlEditFormTest, DoubleClicksWriteTheStatementThatRunsIntoTheGrid) {
  // The preset table is spelled "kunden" while the table is called Kunden; its line is expected to
  // be current all the same.
  tools::TSQLEditModel model("kunden", {"\"", nullptr}, tools::DatabaseFieldNames(*database),
                             tools::DatabaseTableNames(*database));
  TSQLEditForm form(model, prompts);
  form.SetDatabase(database.get());
  form.SetSql("SELECT");
  form.show();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("SQL-Abfrage erstellen"));
  auto* tables = form.findChild<QListWidget*>(QStringLiteral("TableList"));
  auto* fields = form.findChild<QListWidget*>(QStringLiteral("FieldList"));
  ASSERT_EQ(tables->count(), 1);
  EXPECT_EQ(tables->currentRow(), 0);
  // Two columns give three lines: "*" comes first, so Nr is item 1 and NAME is item 2.
  ASSERT_EQ(fields->count(), 3);
  EXPECT_EQ(fields->item(0)->text(), QStringLiteral("*"));
  auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("SQLMemo"));
  // textCursor() returns a copy, so moving it has no effect on the memo until setTextCursor()
  // hands it back. The names are expected behind SELECT, hence the move to the end.
  QTextCursor end = memo->textCursor();
  end.movePosition(QTextCursor::End);
  memo->setTextCursor(end);
  fields->item(1)->setSelected(true);
  fields->item(2)->setSelected(true);
  // The handler is called directly instead of sending a mouse event. It takes both selected lines
  // at once and puts a blank before each name.
  form.FieldsDoubleClicked();
  EXPECT_EQ(form.Sql(), "SELECT \"Nr\" NAME");
  // The grammar wants a comma between the two: the user types it.
  form.SetSql("SELECT \"Nr\", NAME FROM ");
  // SetSql replaced the text, so the cursor has to be fetched and moved again. The text already
  // ends in a blank, and the expected result shows that no second one is added before "Kunden".
  end = memo->textCursor();
  end.movePosition(QTextCursor::End);
  memo->setTextCursor(end);
  form.TableDoubleClicked();
  EXPECT_EQ(form.Sql(), "SELECT \"Nr\", NAME FROM \"Kunden\"");
  // The condition drops record 1 and the ordering fixes the rest, so row 0 is (2, "K2") and its
  // column 1 reads "K2".
  form.SetSql("SELECT Nr, NAME FROM Kunden WHERE Nr >= 2 ORDER BY Nr");
  form.findChild<QPushButton*>(QStringLiteral("RunBtn"))->click();
  // An empty list means that the run raised no message.
  EXPECT_TRUE(prompts.Prompts().empty());
  auto* grid = form.findChild<QTableView*>(QStringLiteral("ResultGrid"));
  ASSERT_NE(form.Query(), nullptr);
  ASSERT_TRUE(form.Query()->Active());
  EXPECT_EQ(grid->model()->columnCount(), 2);
  EXPECT_EQ(grid->model()->data(grid->model()->index(0, 1)).toString(), QStringLiteral("K2"));
  // A statement the engine refuses is shown, the window stays.
  form.SetSql("SELEKT");
  // The answer has to be queued before the click, because the prompt comes up while the click is
  // still being handled.
  prompts.Expect(ui::TModalResult::Ok);
  form.findChild<QPushButton*>(QStringLiteral("RunBtn"))->click();
  EXPECT_EQ(prompts.Prompts().size(), 1u);
}

TEST_F(SqlEditFormTest, CancelLeavesTheCallersStatementAndOkTakesTheMemo) {
  std::string sql = "SELECT * FROM Kunden";
  // EditSQL blocks in its modal dialog until that closes. The timer is therefore set beforehand
  // and fires inside the dialog's own event loop, where the dialog is the active modal widget.
  QTimer::singleShot(0, [] {
    auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    form->findChild<QPlainTextEdit*>(QStringLiteral("SQLMemo"))->setPlainText(QStringLiteral("anders"));
    form->findChild<QPushButton*>(QStringLiteral("CancelBtn"))->click();
  });
  // The memo held "anders" when Cancel was clicked, so an unchanged sql shows that the edit stayed
  // in the window.
  EXPECT_FALSE(EditSQL(sql, "", "\"", nullptr, nullptr, nullptr, prompts));
  EXPECT_EQ(sql, "SELECT * FROM Kunden");
  QTimer::singleShot(0, [] {
    auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    form->findChild<QPlainTextEdit*>(QStringLiteral("SQLMemo"))->setPlainText(QStringLiteral("SELECT Nr FROM Kunden"));
    form->findChild<QPushButton*>(QStringLiteral("OkBtn"))->click();
  });
  EXPECT_TRUE(EditSQL(sql, "", "\"", nullptr, tools::DatabaseFieldNames(*database), tools::DatabaseTableNames(*database),
                      prompts));
  EXPECT_EQ(sql, "SELECT Nr FROM Kunden");
}

}  // namespace
}  // namespace cvd::dbtools
