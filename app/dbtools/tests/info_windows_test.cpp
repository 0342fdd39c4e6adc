// The information windows and the password prompt shown offscreen: the
// prompt installed as the application's handler opens a protected table,
// the usage monitor follows a second session, the statistics and the blob
// information show their rows.
#include "app/dbtools/info_windows.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtTest/QAbstractItemModelTester>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QTreeWidget>

#include "app/dbtools/tool_text.h"
#include "data/components/testing/components_testing.h"
#include "data/tools/table_designer.h"

namespace cvd::dbtools {
namespace {

using data::testing::Column;

// Types into the next modal prompt and presses one of its buttons.
void AnswerPrompt(const QString& password, const QString& key, const char* button) {
  // The prompt blocks its caller, so the answer is queued before the call that opens it and runs
  // inside the prompt's event loop. The captures are copies because this function has returned by
  // then; button is a bare pointer and must point to something lasting, such as a literal. One
  // call answers one prompt.
  QTimer::singleShot(0, [=] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("CorvoDB Passwort"));
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"))->echoMode(), QLineEdit::Password);
    dialog->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"))->setText(password);
    dialog->findChild<QLineEdit*>(QStringLiteral("KeyEdit"))->setText(key);
    // In the tests below Button1 confirms and Button2 cancels.
    dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
  });
}

// Lets the table designer work without a window. Changes are confirmed so that Apply goes through,
// questions are answered with no, and a message counts as a failure because the test expects none.
class NoHost : public tools::ITableDesignerHost {
  void ShowMessage(const std::string& text) override { ADD_FAILURE() << text; }
  bool AskYesNo(const std::string&, bool) override { return false; }
  bool ConfirmChanges(const std::vector<tools::TStructureChange>&) override { return true; }
  void ShowProgress(const std::string&, int) override {}
  void SetBusy(bool) override {}
};

class InfoWindowsTest : public data::testing::TComponentsTest {
 protected:
  // Only sets up a closed component; the table need not exist yet. The default database is the
  // fixture's own.
  std::unique_ptr<data::TCvdTable> Table(const std::string& name, const std::string& db = "Test") {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName(db);
    t->SetTableName(name);
    return t;
  }
};

TEST_F(InfoWindowsTest, ThePromptOpensAProtectedTableWithPasswordAndKey) {
  // A table protected with password and code, made by the table designer.
  {
    auto table = Table("Geheim");
    table->SetTableLevel(3);
    // Declared before the designer, which refers to it, and so destroyed after it.
    NoHost host;
    tools::TCvdTableDesigner designer(host);
    designer.SetTable(*table);
    designer.SetNewTable(true);
    // Gives the new table a column to be created with; its name and type stay as the designer sets
    // them.
    designer.NewColumn();
    // The table gets both a password and a key, so the prompt has to supply both to open it.
    designer.Properties().SetPassword("geheim");
    designer.SetKeyText("42");
    ASSERT_TRUE(designer.Apply());
  }
  TPasswordRequester requester(data::testing::Application().Data());
  // The constructor has registered the object as the application's password handler; from here on
  // a protected table asks through it.
  ASSERT_EQ(data::testing::Application().Data().PasswordData, &requester);
  // Closes what the session still holds open from creating the table, so that the next Open has to
  // ask.
  database->CloseTables();
  // Cancel gives up: the table stays closed.
  auto table = Table("Geheim");
  // The text is typed but then cancelled, so Open must fail without trying it.
  AnswerPrompt(QStringLiteral("x"), QString(), "Button2");
  EXPECT_THROW(table->Open(), std::exception);
  EXPECT_FALSE(table->Active());
  // The password and the key open it.
  AnswerPrompt(QStringLiteral("geheim"), QStringLiteral("42"), "Button1");
  table->Open();
  EXPECT_TRUE(table->Active());
  table->Close();

  std::u16string key = u"alt";
  // The key goes in and out: on confirmation it becomes the password, a semicolon and the key. An
  // empty password with key 7 gives ";7", and the old "alt" is gone.
  AnswerPrompt(QString(), QStringLiteral("7"), "Button1");
  EXPECT_TRUE(TPasswordRequester::AskPassword("T", key));
  EXPECT_EQ(key, u";7");
  AnswerPrompt(QStringLiteral("neu"), QString(), "Button2");
  // Cancel returns false and leaves the key as it was, although "neu" had been typed.
  EXPECT_FALSE(TPasswordRequester::AskPassword("T", key));
  EXPECT_EQ(key, u";7");
}

TEST_F(InfoWindowsTest, TheUsageMonitorFollowsASecondSessionAndStopsWhenClosed) {
  MakeTable({"Daten", 5, {Column("Nr", ctLongInt, 0, data::kCvdFlagNullable)}, {}});
  auto table = Table("Daten");
  TCvdTableUsageForm form;
  form.SetTable(*table);
  EXPECT_EQ(form.windowTitle(), Q("\xDC" "berwachung von Tabelle Daten"));
  // Starts the timer that refreshes the list once a second, 1000 ms.
  form.SetMonitoring(true);
  form.show();
  EXPECT_TRUE(form.Timer()->isActive());
  EXPECT_EQ(form.Timer()->interval(), 1000);
  QAbstractItemModel* list = form.UsageList().model();
  // Watches the model until the end of the test and checks its consistency as rows change, so the
  // refresh must announce its inserts and removals correctly.
  QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::QtTest);
  // The test never opens table itself, so the one row comes from the window, which opens the table
  // for its own monitoring.
  ASSERT_EQ(list->rowCount(), 1);
  EXPECT_TRUE(form.UsageList().selectionModel()->isRowSelected(0));
  EXPECT_EQ(list->index(0, 0).data(Qt::UserRole).toInt(), 1);
  EXPECT_EQ(list->headerData(2, Qt::Horizontal).toString(), Q("Editierte Datens\xE4tze"));
  EXPECT_EQ(list->index(0, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignRight | Qt::AlignVCenter);

  // A second database on the same directory under another name acts as a second user of the table.
  data::TCvdDatabase other;
  other.SetDatabaseName("Andere");
  other.SetLocation(dir.EngineName());
  other.Open();
  auto second = Table("Daten", "Andere");
  second->Open();
  // Called directly instead of waiting a second for the timer.
  form.TimerTimer();
  ASSERT_EQ(list->rowCount(), 2);
  // Only the window's own session is selected and has its icon.
  int own = 0;
  // The order of the rows is not assumed. A row must be selected exactly if its user role is 1,
  // the mark of the own session, and the sum afterwards makes sure that exactly one row has it.
  for (int row = 0; row < 2; ++row) {
    const bool mine = list->index(row, 0).data(Qt::UserRole).toInt() == 1;
    own += mine ? 1 : 0;
    EXPECT_EQ(form.UsageList().selectionModel()->isRowSelected(row), mine) << row;
  }
  EXPECT_EQ(own, 1);
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("UserCountLabel"))->text(), QStringLiteral("2"));
  second->Close();
  other.Close();
  // Closing must stop the timer and close the monitor's table; otherwise the hidden window would
  // go on polling and count as a user itself.
  form.reject();
  EXPECT_FALSE(form.Timer()->isActive());
  EXPECT_FALSE(form.Monitor().Table().Active());
}

TEST_F(InfoWindowsTest, StatisticsAndBlobInformationShowTheirRows) {
  MakeTable({"Bilder", 5, {Column("Nr", ctLongInt, 0, data::kCvdFlagNullable), Column("B", ctBlob, 0, data::kCvdFlagNullable)}, {}});
  auto table = Table("Bilder");
  table->Open();
  // Fills only Nr; the blob stays null, which gives the empty value at first.
  table->AppendRecord({1});
  TCvdTableStatistikFrm statistics;
  statistics.SetTable(*table);
  statistics.show();
  EXPECT_EQ(statistics.windowTitle(), QStringLiteral("Statistik"));
  EXPECT_EQ(statistics.findChild<QLabel*>(QStringLiteral("NameInfo"))->text(), QStringLiteral("BILDER"));
  EXPECT_EQ(statistics.findChild<QLabel*>(QStringLiteral("RecordCountInfo"))->text(), QStringLiteral("1"));

  // Source, provider and picture are declared outside the inner block because the window refers to
  // them and must be destroyed before them.
  db::TDataSource source;
  source.SetDataSet(table.get());
  data::TImageFormatRules rules;
  data::TCvdBlobProvider provider(rules);
  image::TPicture picture;
  provider.SetDataSource(&source);
  provider.SetFieldName("B");
  provider.SetPicture(&picture);
  {
    TCvdBlobInfoForm info;
    info.SetBlobProvider(&provider);
    info.SetDataSource(&source);
    info.show();
    EXPECT_EQ(info.windowTitle(), QStringLiteral("B"));
    auto* list = info.findChild<QTreeWidget*>(QStringLiteral("ListView"));
    EXPECT_EQ(list->topLevelItem(0)->text(1), QString());
    // The window is not told about the change. It follows the data source, so storing the blob and
    // posting the record is enough to fill its rows.
    table->Edit();
    std::vector<std::uint8_t> bytes = {'Z', 'Z', 'Z', 'Z', 0};
    db::TMemoryStream s;
    s.WriteBuffer(bytes.data(), 5);
    provider.LoadFromStream(s);
    table->Post();
    EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("Eingebettet"));
    // The size is that of the five bytes written above.
    EXPECT_EQ(list->topLevelItem(2)->text(1), QStringLiteral("5 Byte"));
    EXPECT_TRUE(info.StaysOnTop());
    // The window starts on top; one trigger turns that off, and the menu item's check mark must
    // follow.
    info.findChild<QAction*>(QStringLiteral("MenuItemStayOnTop"))->trigger();
    EXPECT_FALSE(info.StaysOnTop());
    EXPECT_FALSE(info.findChild<QAction*>(QStringLiteral("MenuItemStayOnTop"))->isChecked());
  }
  // The source outlives the window, so the window has to remove its handler when destroyed; a
  // remaining one would call into a dead object.
  EXPECT_FALSE(source.OnDataChange);
}

// Every text a user reads in these windows is German: captions, labels,
// buttons, column headers and hints, searched for English words.
TEST(DbToolTexts, TheWindowsSpeakGerman) {
  static const char* const kEnglish[] = {"Cancel", "Help", "Description", "Password", "Table", "Key",
                                         "Available", "Please", "enter", "Field", "protected", "Close"};
  // Collects the texts of a window and all its descendants. Actions are gathered separately
  // because they are not widgets, and tree headers come from the model, since they are not labels.
  auto texts = [](QWidget& window) {
    QStringList out{window.windowTitle(), window.toolTip()};
    for (QWidget* w : window.findChildren<QWidget*>()) {
      out << w->toolTip();
      if (auto* label = qobject_cast<QLabel*>(w)) out << label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(w)) out << button->text();
      // QTreeWidget is a QTreeView too, so both kinds are covered; a view without a model has no
      // headers to read.
      if (auto* tree = qobject_cast<QTreeView*>(w); tree && tree->model())
        for (int i = 0; i < tree->model()->columnCount(); ++i)
          out << tree->model()->headerData(i, Qt::Horizontal).toString();
    }
    for (QAction* a : window.findChildren<QAction*>()) out << a->text();
    return out;
  };
  TCvdPasswordDlg password;
  TCvdBlobInfoForm blob;
  TCvdTableUsageForm usage;
  TCvdTableStatistikFrm statistics;
  // The windows are empty, with no table set, so only their fixed texts are checked and not those
  // that depend on data.
  for (QWidget* window : std::initializer_list<QWidget*>{&password, &blob, &usage, &statistics}) {
    for (const QString& text : texts(*window))
      for (const char* word : kEnglish)
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(word)))))
            << window->objectName().toStdString() << ": " << text.toStdString();
  }
  // The prompt's first line is not cut: the dialog is as high as its text.
  password.show();
  EXPECT_GE(password.height(), password.sizeHint().height());
}

}  // namespace
}  // namespace cvd::dbtools
