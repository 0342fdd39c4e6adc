// Tables that join the open project in the runtime frame (design mode, the
// built sample): an existing table added through the project window, a new
// one made in the table designer, and the keyword table the full-text index
// wizard makes from the data model. Each shows in the project tree and the
// data model, with its table opened among the project's tables; a removed
// table leaves them again.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <filesystem>
#include <string>
#include <vector>

#include "app/dbtools/data_model_window.h"
#include "app/dbtools/fulltext_wizard_form.h"
#include "app/dbtools/table_designer_window.h"
#include "app/shell/main/runtime_frame.h"
#include "app/shell/main/tests/sample_frame_fixture.h"
#include "data/components/table.h"
#include "platform/os/path.h"

namespace cvd::shell {
namespace {

class RuntimeProjectTables : public TSampleFrameTest {
 protected:
  void SetUp() override {
    TakeLeftQuit();
    OpenSample(0, false);
    if (HasFatalFailure()) return;
    // TEXTE: a table of the project's database outside the project, of a
    // level that takes a keyword index.
    data::TCvdTable texts;
    texts.SetDatabaseName(frame->Lifecycle().ProjectDb().DatabaseName());
    texts.SetTableName("TEXTE");
    texts.SetTableLevel(3);
    texts.FieldDefsCvd().Add("Nr", data::TCvdDataType::dtAutoInc);
    texts.FieldDefsCvd().Add("Titel", data::TCvdDataType::dtString, false, 40);
    texts.CreateTable();
    texts.Open();
    for (const char* t : {"anna berta", "carla"}) texts.AppendRecord({db::TVariant(), db::TVariant(t)});
    texts.Close();
  }

  TLmxProjectWindowModel& Tree() { return frame->ProjectWindow().Model(); }
  // The table is in the project, in the tree, and open among the project's
  // tables in the families' order.
  void ExpectInProject(const std::string& name) {
    TLmxProjectLifecycle& life = frame->Lifecycle();
    const TLmxProject& project = *life.Project();
    ASSERT_NE(project.FindFamily(name), nullptr) << name;
    EXPECT_NE(Tree().FindNode(name, nkTable), nullptr) << name;
    ASSERT_EQ(life.ProjectTables().size(), project.FamilyCount());
    data::TCvdTable* table = life.FindProjectTable(name);
    ASSERT_NE(table, nullptr) << name;
    EXPECT_TRUE(table->Active()) << name;
    EXPECT_EQ(life.ProjectTables().back(), table);
    EXPECT_TRUE(Tree().Modified);
  }
  void AddTexte() { ASSERT_TRUE(Tree().AddTableFile(dir.Native("sample/Beispiel/TEXTE.dat"), false)); }
};

TEST_F(RuntimeProjectTables, AnExistingTableJoinsWithItsTableOpened) {
  AddTexte();
  ExpectInProject("TEXTE");
  // A table that does not open stays out, and the tables keep the
  // families' order.
  prompts.Expect(ui::TModalResult::Ok);
  EXPECT_FALSE(Tree().AddTableFile(dir.Native("sample/Beispiel/FEHLT.dat"), false));
  EXPECT_EQ(frame->Lifecycle().Project()->FindFamily("FEHLT"), nullptr);
  EXPECT_EQ(frame->Lifecycle().ProjectTables().size(), frame->Lifecycle().Project()->FamilyCount());
  ASSERT_EQ(prompts.Prompts().size(), 1u);
}

TEST_F(RuntimeProjectTables, ANewTableIsMadeInTheTableDesignerThenJoins) {
  const std::string file = dir.Native("sample/Beispiel/NEU.dat");
  int designed = 0;
  bool save = false;
  frame->RunTableDesigner = [&](QDialog& dialog) {
    auto* designer = dynamic_cast<dbtools::TCvdTableDesignerWindow*>(&dialog);
    if (designer == nullptr) return static_cast<int>(QDialog::Rejected);
    ++designed;
    designer->show();
    EXPECT_TRUE(designer->Designer().NewTable());
    EXPECT_EQ(designer->Designer().ColumnCount(), 0);
    if (!save) {
      designer->findChild<QPushButton*>(QStringLiteral("CancelBtn"))->click();
      return designer->result();
    }
    designer->findChild<QAction*>(QStringLiteral("AddColumnBtn"))->trigger();
    // A password makes the project keep it for opening the table.
    auto* password = designer->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"));
    password->setText(QStringLiteral("geheim"));
    emit password->editingFinished();
    designer->OnConfirmChanges = [](const std::vector<tools::TStructureChange>&) { return true; };
    prompts.Expect(ui::TModalResult::No);  // no running number
    designer->findChild<QPushButton*>(QStringLiteral("OkBtn"))->click();
    return designer->result();
  };
  // Cancel in the designer adds nothing and makes no table.
  const size_t families = frame->Lifecycle().Project()->FamilyCount();
  EXPECT_FALSE(Tree().AddTableFile(file, true));
  EXPECT_EQ(designed, 1);
  EXPECT_EQ(frame->Lifecycle().Project()->FamilyCount(), families);
  EXPECT_EQ(frame->Lifecycle().ProjectTables().size(), families);
  EXPECT_FALSE(std::filesystem::exists(file));

  save = true;
  ASSERT_TRUE(Tree().AddTableFile(file, true));
  EXPECT_EQ(designed, 2);
  ExpectInProject("NEU");
  data::TCvdTable* table = frame->Lifecycle().FindProjectTable("NEU");
  ASSERT_NE(table, nullptr);
  EXPECT_GE(table->FieldDefsCvd().IndexOf("Spalte1"), 0);
  EXPECT_EQ(frame->Lifecycle().Project()->FindFamily("NEU")->GetPassword().Text(), "geheim");
  ASSERT_EQ(prompts.Prompts().size(), 1u);  // the question for a running number
}

// Each of the project's tables is the one of the family at its place.
void ExpectFamiliesOrder(TLmxProjectLifecycle& life) {
  const TLmxProject& project = *life.Project();
  ASSERT_EQ(life.ProjectTables().size(), project.FamilyCount());
  for (size_t i = 0; i < project.FamilyCount(); ++i) {
    ASSERT_NE(life.ProjectTables()[i], nullptr) << i;
    EXPECT_EQ(life.ProjectTables()[i]->TableName(), os::EngineName(life.TableFilePath(*project.GetFamily(i)))) << i;
    EXPECT_EQ(life.FindProjectTable(project.GetFamily(i)->Name), life.ProjectTables()[i]) << i;
  }
}

TEST_F(RuntimeProjectTables, ARemovedTableLeavesTheProjectTablesInTheFamiliesOrder) {
  AddTexte();
  TLmxProjectLifecycle& life = frame->Lifecycle();
  const TLmxProject& project = *life.Project();
  ASSERT_GE(project.FamilyCount(), 3u);
  // The first table, so that every later one moves up.
  const std::string name = project.GetFamily(0)->Name;
  const std::string file = project.GetFamily(0)->FileName;
  data::TCvdTable* removed = life.FindProjectTable(name);
  ASSERT_NE(removed, nullptr);
  ASSERT_TRUE(Tree().RemoveElement(Tree().FindNode(name, nkTable)));
  EXPECT_EQ(project.FindFamily(name), nullptr);
  EXPECT_EQ(life.FindProjectTable(name), nullptr);
  EXPECT_FALSE(removed->Active());
  ExpectFamiliesOrder(life);
  for (data::TCvdTable* table : life.ProjectTables()) EXPECT_NE(table, removed);
  // The table comes back as any other.
  ASSERT_TRUE(Tree().AddTableFile(file, false));
  ExpectInProject(name);
  ExpectFamiliesOrder(life);
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
}

TEST_F(RuntimeProjectTables, TheTablesFollowATableDraggedInTheProjectTree) {
  AddTexte();
  TLmxProjectLifecycle& life = frame->Lifecycle();
  const TLmxProject& project = *life.Project();
  ASSERT_GE(project.FamilyCount(), 3u);
  const std::string first = project.GetFamily(0)->Name, last = project.GetFamily(project.FamilyCount() - 1)->Name;
  // The first table before the last one, then the last before the first.
  ASSERT_TRUE(Tree().MoveNode(Tree().FindNode(first, nkTableFolder), Tree().FindNode(last, nkTableFolder), true));
  ASSERT_EQ(project.GetFamily(project.FamilyCount() - 2)->Name, first);
  ExpectFamiliesOrder(life);
  ASSERT_TRUE(Tree().MoveNode(Tree().FindNode(last, nkTableFolder), Tree().FindNode(project.GetFamily(0)->Name, nkTableFolder), true));
  ASSERT_EQ(project.GetFamily(0)->Name, last);
  ExpectFamiliesOrder(life);
  // Removing and adding keep following.
  ASSERT_TRUE(Tree().RemoveElement(Tree().FindNode(first, nkTable)));
  ExpectFamiliesOrder(life);
  EXPECT_EQ(life.FindProjectTable(first), nullptr);
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
}

TEST_F(RuntimeProjectTables, TheKeywordTableTheFullTextWizardMakesJoinsTheProject) {
  AddTexte();
  ASSERT_NE(frame->ElementWindows().OpenElementWindow("", kWindowDataModel, false), 0);
  auto* model = dynamic_cast<dbtools::TDataModelFrm*>(frame->ActiveChild());
  ASSERT_NE(model, nullptr);
  for (dbtools::TTableElementsFrm* f : model->Frames())
    if (f->Table()->GetBaseTableName() == "TEXTE") model->SelectFrame(f);
  ASSERT_NE(model->SelectedFrame(), nullptr);
  bool ran = false;
  model->RunModal = [&ran](QDialog& dialog) {
    auto* wizard = dynamic_cast<dbtools::TFxtPimbelForm*>(&dialog);
    if (wizard == nullptr) return static_cast<int>(QDialog::Rejected);
    ran = true;
    wizard->show();
    auto* next = wizard->findChild<QPushButton*>(QStringLiteral("NextBtn"));
    QTest::keyClicks(wizard->findChild<QLineEdit*>(QStringLiteral("TableSelectEdit")), QStringLiteral("Worte"));
    next->click();
    wizard->findChild<QToolButton*>(QStringLiteral("InsertAllBtn"))->click();
    next->click();
    next->click();
    next->click();
    return wizard->result();
  };
  model->UpdateActions();
  model->Action("ActTableFullTextIndex")->trigger();
  ASSERT_TRUE(ran);
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
  ExpectInProject("Worte");
  // The data model shows it beside the others.
  EXPECT_EQ(model->Frames().size(), frame->Lifecycle().ProjectTables().size());
  bool shown = false;
  for (dbtools::TTableElementsFrm* f : model->Frames()) shown = shown || f->Table()->GetBaseTableName() == "WORTE";
  EXPECT_TRUE(shown);
  // The project's component reads the words the wizard found in TEXTE,
  // which now has the relation column to them.
  EXPECT_EQ(frame->Lifecycle().FindProjectTable("Worte")->RecordCount(), 3);
  data::TCvdTable* texte = frame->Lifecycle().FindProjectTable("TEXTE");
  ASSERT_NE(texte, nullptr);
  EXPECT_GE(texte->FieldDefsCvd().IndexOf("Stichw\xF6rter"), 0);
}

}  // namespace
}  // namespace cvd::shell
