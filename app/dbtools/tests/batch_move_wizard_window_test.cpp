// The import/export wizard shown offscreen over a real table and driven
// through its widgets, from a text file and from an ODBC data source (an
// SQLite file behind the SQLite ODBC driver).
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTreeWidget>

#include <fstream>

#include "app/dbtools/batch_move_wizard_window.h"
#include "app/dbtools/sql_edit_form.h"
#include "app/dbtools/tool_text.h"
#include "data/components/testing/components_testing.h"
#include "platform/odbc/testing/sqlite_dsn.h"
#include "platform/os/path.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::dbtools {
namespace {

using data::testing::Column;

// Finds a child by type and object name. A missing child is reported by its name but null is still
// returned, so a caller that uses the result at once crashes after that report.
template <class T>
T* WChild(QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

class BatchMoveWizardWindowTest : public data::testing::TComponentsTest {
 protected:
  // Creates the table with the given level and columns and returns a closed component on it.
  std::unique_ptr<data::TCvdTable> Table(const std::string& name, int level, std::vector<TCvdFieldSpec> columns) {
    // The cast is needed because brace initialisation refuses to narrow an int that is not a
    // constant.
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
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the wizard reads it. Binary mode keeps the \r\n as written, and NativePath turns the
  // engine's backslash path into one the host can open.
  std::ofstream(os::NativePath(file), std::ios::binary) << "\"Name\";\"Ort\"\r\n\"Meier\";\"Ulm\"\r\n";
  TCvdBatchMoveWizardForm form(prompts);
  form.SetDataSet(*t);
  form.SetDirection(0);
  form.show();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("CorvoDB Import/Export Assistent"));
  auto* next = WChild<QPushButton>(form, "NextBtn");
  EXPECT_FALSE(next->isEnabled());
  // Typed key by key, so Next is enabled by the edit's own change handling and not by a call such
  // as SetFileName.
  QTest::keyClicks(WChild<QLineEdit>(form, "FileNameEdit"), Q(file));
  // Must stop the test here: click() on a disabled button does nothing, and the checks after it
  // would fail for a misleading reason.
  ASSERT_TRUE(next->isEnabled());
  next->click();
  auto* pages = WChild<QStackedWidget>(form, "PageControl");
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TextFormatSheet"));
  // The file has two lines, the column names and one record, and the preview shows one item.
  EXPECT_EQ(WChild<QTreeWidget>(form, "ImportPreviewList")->topLevelItemCount(), 1);
  next->click();
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("MappingSheet"));
  WChild<QPushButton>(form, "AutoAssignBtn")->click();
  EXPECT_EQ(WChild<QListWidget>(form, "TargetListBox")->item(0)->text(), QStringLiteral("Name=Name"));
  // Two steps, from the mapping over the page after it to the last page, where the button's
  // caption becomes Transfer.
  next->click();
  next->click();
  EXPECT_EQ(next->text(), QStringLiteral("Transfer"));
  next->click();
  EXPECT_TRUE(WChild<QPlainTextEdit>(form, "ResultMemo")->toPlainText().startsWith(
      QStringLiteral("Der Import/Export wurde erfolgreich abgeschlossen.")))
      << WChild<QPlainTextEdit>(form, "ResultMemo")->toPlainText().toStdString();
  EXPECT_EQ(WChild<QPushButton>(form, "CancelBtn")->text(), Q("Schlie\xDF" "en"));
  t->Open();
  // One record, not two: the line with the column names was not imported as data.
  EXPECT_EQ(t->RecordCount(), 1);
}

TEST_F(BatchMoveWizardWindowTest, TheImportWizardImportsTheRowsOfAStatementOverAnOdbcDataSource) {
  // Declared before the form, so it is destroyed after it and the data source is still there when
  // the form lets go of its connection.
  odbc::testing::TSqliteDsn dsn;
  if (!dsn.Available()) GTEST_SKIP() << dsn.Problem();
  // The rows cover an umlaut, which has to survive the change of encoding, and a NULL, which must
  // not arrive as an empty string. They are inserted unsorted, so the order of the result comes
  // from the ORDER BY.
  dsn.Exec(
      "CREATE TABLE orte (name VARCHAR(20), plz VARCHAR(5));"
      "INSERT INTO orte VALUES ('Köln', '50667'), ('Ulm', NULL), ('Bonn', '53111');");
  const uint8_t n = data::kCvdFlagNullable;
  auto t = Table("Orte", 5, {Column("Name", ctString, 20, n), Column("PLZ", ctString, 5, n)});
  TCvdBatchMoveWizardForm form(prompts);
  form.SetDataSet(*t);
  form.SetDirection(0);
  form.show();
  auto* connected = WChild<QLabel>(form, "ConnectedLabel");
  auto* memo = WChild<QPlainTextEdit>(form, "SqlMemo");
  EXPECT_FALSE(connected->isVisible());
  EXPECT_FALSE(memo->isEnabled());
  // Cancelled at the user: nothing connects, nothing is shown.
  prompts.Expect(std::optional<QString>(Q(dsn.Name())));
  // An optional without a value is a cancelled input. The optionals holding an empty QString
  // further down are inputs confirmed with nothing in them.
  prompts.Expect(std::optional<QString>());
  WChild<QRadioButton>(form, "ExternalRBtn")->click();
  EXPECT_FALSE(connected->isVisible());
  EXPECT_FALSE(memo->isEnabled());
  prompts.Expect(std::optional<QString>(Q(dsn.Name())));
  prompts.Expect(std::optional<QString>(QString()));
  prompts.Expect(std::optional<QString>(QString()));
  // Starts the questions again from the first one, so the name has to be queued a second time.
  WChild<QPushButton>(form, "ExternalSelectBtn")->click();
  // All five answers are used up: two in the cancelled attempt and three in this one.
  EXPECT_EQ(prompts.AnswersLeft(), 0u);
  EXPECT_TRUE(connected->isVisible());
  ASSERT_TRUE(memo->isEnabled());
  auto* next = WChild<QPushButton>(form, "NextBtn");
  // The statement comes from the SQL statement editor over the source's
  // tables, and opens the source.
  QStringList listed;
  // Queued before the click because the click does not return until the editor closes. The timer
  // fires in the editor's own event loop, when it is the active modal widget. Capturing locals by
  // reference works for the same reason: they are still alive while the click waits.
  QTimer::singleShot(0, [&] {
    auto* editor = dynamic_cast<TSQLEditForm*>(QApplication::activeModalWidget());
    ASSERT_NE(editor, nullptr);
    auto* tables = WChild<QListWidget>(*editor, "TableList");
    for (int i = 0; i < tables->count(); ++i) listed << tables->item(i)->text();
    // The aliases give the result the column names of the target table, which the automatic
    // assignment pairs up below as "PLZ=PLZ".
    editor->SetSql("SELECT name AS Name, plz AS PLZ FROM orte ORDER BY name");
    editor->accept();
  });
  WChild<QPushButton>(form, "SqlEditorBtn")->click();
  EXPECT_EQ(listed, QStringList{QStringLiteral("orte")});
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("SELECT name AS Name, plz AS PLZ FROM orte ORDER BY name"));
  EXPECT_TRUE(form.Wizard().External()->Active());
  ASSERT_TRUE(next->isEnabled());
  // A data source has no text format to set, so Next leads from the first page straight to the
  // mapping.
  next->click();
  auto* pages = WChild<QStackedWidget>(form, "PageControl");
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("MappingSheet"));
  WChild<QPushButton>(form, "AutoAssignBtn")->click();
  EXPECT_EQ(WChild<QListWidget>(form, "TargetListBox")->item(1)->text(), QStringLiteral("PLZ=PLZ"));
  // Three clicks: to the page after the mapping, to the last page, and the transfer itself.
  next->click();
  next->click();
  next->click();
  EXPECT_TRUE(WChild<QPlainTextEdit>(form, "ResultMemo")->toPlainText().startsWith(
      QStringLiteral("Der Import/Export wurde erfolgreich abgeschlossen.")))
      << WChild<QPlainTextEdit>(form, "ResultMemo")->toPlainText().toStdString();
  std::vector<std::vector<std::string>> rows;
  t->Open();
  for (t->First(); !t->Eof(); t->Next()) {
    std::vector<std::string> row;
    for (const char* name : {"Name", "PLZ"}) {
      db::TField& f = t->FieldByName(name);
      // Q reads the field's ANSI bytes and toStdString writes UTF-8, so "Köln" compares equal to
      // the data source's text. A null is written as the word NULL to keep it apart from an empty
      // string.
      row.push_back(f.IsNull() ? "NULL" : Q(f.AsString()).toStdString());
    }
    rows.push_back(std::move(row));
  }
  // The expected rows are read from the source itself in the same order: Bonn, Köln, then Ulm with
  // its NULL.
  EXPECT_EQ(rows, dsn.Rows("SELECT name, plz FROM orte ORDER BY name"));
  // rfind with position 0 matches only at the start, so this is a prefix test. The input questions
  // may be in the list, but no message box may.
  for (const std::string& p : prompts.Prompts()) EXPECT_EQ(p.rfind("MessageBox", 0), std::string::npos) << p;
}

}  // namespace
}  // namespace cvd::dbtools
