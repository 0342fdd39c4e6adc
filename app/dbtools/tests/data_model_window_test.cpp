// The data model window offscreen over real tables: frames in their grid,
// selection through a refresh, the actions' events, the rebuild, and the
// link dialog writing its list on every close.
#include "app/dbtools/data_model_window.h"

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include "app/dbtools/index_windows.h"
#include "app/dbtools/tool_text.h"
#include "data/components/testing/components_testing.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::dbtools {
namespace {

using data::testing::Column;

// Keeps three open tables with the same columns. Their order counts: List and the link dialog's
// boxes follow it, with Kunden at 0, Auftraege at 1 and Artikel at 2.
class DataModelWindowTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    for (const char* name : {"Kunden", "Auftraege", "Artikel"}) {
      MakeTable({name, 5,
                 {Column("Nr", ctAutoInc), Column("Name", ctString, 30, data::kCvdFlagNullable),
                  Column("KundeNr", ctLongInt, 0, data::kCvdFlagNullable)},
                 {}});
      auto t = std::make_unique<data::TCvdTable>();
      t->SetDatabaseName(DatabaseName());
      t->SetTableName(name);
      t->Open();
      tables.push_back(std::move(t));
    }
    // The single record is there for the repair, which must carry it over into the rebuilt table.
    tables[0]->AppendRecord({db::TVariant(), db::TVariant("Anna"), 1});
  }
  // The tables are released first, while the database that the base fixture provides is still
  // there.
  void TearDown() override {
    tables.clear();
    TComponentsTest::TearDown();
  }
  // Hands out the first count tables as plain pointers; the fixture keeps owning them. The index
  // is not checked, so count may be 3 at most.
  std::vector<data::TCvdTable*> List(size_t count) {
    std::vector<data::TCvdTable*> out;
    for (size_t i = 0; i < count; ++i) out.push_back(tables[i].get());
    return out;
  }
  std::vector<std::unique_ptr<data::TCvdTable>> tables;
  ui::testing::ScriptedPromptService prompts;
};

TEST_F(DataModelWindowTest, FramesStandInTheirGridAndTheSelectionFollowsTheTableList) {
  TDataModelFrm window(prompts);
  window.Database = database.get();
  window.SetTables(List(3));
  // The grid depends on the width, so it is fixed before the window is shown. Two frames of 244
  // fit into 556: the second starts at 279, and a third at the same step of 274 would start at 553
  // and end far outside. It goes to the next row instead, at y = 5 + 220 + 5 = 230.
  window.resize(556, 346);
  window.show();
  const auto frames = window.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]->geometry(), QRect(5, 5, 244, 220));
  EXPECT_EQ(frames[1]->geometry(), QRect(279, 5, 244, 220));
  EXPECT_EQ(frames[2]->geometry(), QRect(5, 230, 244, 220));
  // With nothing selected by the test, the last frame is the selected one.
  EXPECT_EQ(window.SelectedFrame(), frames[2]);
  EXPECT_TRUE(frames[2]->ActiveLook());
  EXPECT_FALSE(frames[0]->ActiveLook());
  auto* rows = frames[0]->findChild<QTreeWidget*>(QStringLiteral("TableElementsListView"));
  ASSERT_EQ(rows->topLevelItemCount(), 3);
  // Row 1 is the column Name with its size of 30. Only the start is compared because the
  // description may go on after it.
  EXPECT_TRUE(rows->topLevelItem(1)->text(1).startsWith(QStringLiteral("Zeichenkette mit 30 Zeichen")));
  EXPECT_TRUE(window.Action("ActTableRepair")->isEnabled());

  // The selected table leaves the list: the last remaining frame is selected.
  window.SetTables(List(2));
  // The frames are asked for anew after this; the pointers taken before the refresh are not used
  // again.
  window.RefreshTables();
  ASSERT_EQ(window.Frames().size(), 2u);
  EXPECT_EQ(window.SelectedFrame(), window.Frames()[1]);

  std::vector<std::string> asked;
  // Both handlers write to one list, so the comparison also checks the order of the events. The
  // name arrives in upper case, KUNDEN, although the table was created as Kunden.
  window.OnEditTableStructure = [&](TDataModelFrm&, const std::string& name) { asked.push_back("edit " + name); };
  window.OnRenameTable = [&](TDataModelFrm&, const std::string& name) { asked.push_back("rename " + name); };
  window.SelectFrame(window.Frames()[0]);
  window.Action("ActEditTableStructure")->trigger();
  window.Action("ActTableRename")->trigger();
  EXPECT_EQ(asked, (std::vector<std::string>{"edit KUNDEN", "rename KUNDEN"}));

  // Repair asks first and rebuilds the table with its records.
  prompts.Expect(ui::TModalResult::Ok);
  // The answer has to be queued before the trigger, since the question is asked while it runs.
  window.Action("ActTableRepair")->trigger();
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_NE(prompts.Prompts()[0].find("wird neu aufgebaut"), std::string::npos);
  EXPECT_EQ(tables[0]->RecordCount(), 1);
  // The rebuild must leave no progress handler on the table, which lives longer than the window.
  EXPECT_FALSE(static_cast<bool>(tables[0]->OnProgress));

  int managers = 0;
  // Stands in for running a dialog modally, so no event loop blocks the test. The returned code is
  // what the window sees as the dialog's result.
  window.RunModal = [&](QDialog& dialog) {
    if (dynamic_cast<TIndexManagerFrm*>(&dialog) != nullptr) ++managers;
    return static_cast<int>(QDialog::Rejected);
  };
  window.Action("ActTableShowIndexes")->trigger();
  EXPECT_EQ(managers, 1);
}

TEST_F(DataModelWindowTest, TheLinkDialogWritesItsListOnEveryClose) {
  TDataModelFrm window(prompts);
  window.Database = database.get();
  window.SetTables(List(3));
  window.show();
  int changed = 0;
  window.OnLinksChanged = [&](TDataModelFrm&) { ++changed; };
  window.SelectFrame(window.Frames()[0]);
  // Plays the user in the dialog. The cast to a reference throws if the window opens some other
  // dialog, so no check for null is needed.
  window.RunModal = [&](QDialog& dialog) {
    auto& links = dynamic_cast<TLmxTableLinkDialog&>(dialog);
    links.show();
    auto* a = links.findChild<QComboBox*>(QStringLiteral("TableAComboBox"));
    auto* b = links.findChild<QComboBox*>(QStringLiteral("TableBComboBox"));
    EXPECT_EQ(a->count(), 3);
    a->setCurrentIndex(1);  // Auftraege
    links.findChild<QComboBox*>(QStringLiteral("FieldAComboBox"))->setEditText(QStringLiteral("KundeNr"));
    b->setCurrentIndex(0);  // Kunden
    links.findChild<QComboBox*>(QStringLiteral("FieldBComboBox"))->setEditText(QStringLiteral("Nr"));
    links.AddLink();
    EXPECT_EQ(links.findChild<QListWidget*>(QStringLiteral("ListBoxTableLinks"))->count(), 1);
    // Cancelled on purpose with a link just added: the list is written all the same, and only the
    // event for the change stays out.
    links.findChild<QPushButton*>(QStringLiteral("ButtonCancel"))->click();
    return links.result();
  };
  window.Action("ActTableStaticLinks")->trigger();
  EXPECT_EQ(changed, 0) << "closed with Abbrechen";
  // 512 units of zeros with 511 offered to the call, so the last one stays a terminator. The text
  // is then cut at its first zero through c_str().
  std::u16string text(512, u'\0');
  CvdEng::GetLinks(database->SessionHandle, text.data(), 511);
  EXPECT_EQ(os::WideToAnsi(std::u16string(text.c_str())), "$Auftraege[KundeNr]=$Kunden[Nr]");
  EXPECT_TRUE(prompts.Prompts().empty());

  // OK reports the change; the list shown is the session's.
  window.RunModal = [&](QDialog& dialog) {
    auto& links = dynamic_cast<TLmxTableLinkDialog&>(dialog);
    links.show();
    auto* list = links.findChild<QListWidget*>(QStringLiteral("ListBoxTableLinks"));
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(links.findChild<QComboBox*>(QStringLiteral("FieldAComboBox"))->currentText(), QStringLiteral("KundeNr"));
    links.RemoveLink();
    EXPECT_EQ(list->count(), 0);
    links.findChild<QPushButton*>(QStringLiteral("ButtonOK"))->click();
    return links.result();
  };
  window.Action("ActTableStaticLinks")->trigger();
  EXPECT_EQ(changed, 1);
  // Zeroed again, so nothing of the first read can show up in the second.
  text.assign(512, u'\0');
  CvdEng::GetLinks(database->SessionHandle, text.data(), 511);
  EXPECT_EQ(std::u16string(text.c_str()), u"");
}

}  // namespace
}  // namespace cvd::dbtools
