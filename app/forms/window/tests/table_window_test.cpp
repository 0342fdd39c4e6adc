// The table window over a real table: the standard layout generated from
// the table, a moved and resized column kept in the configuration and
// brought back, and a stored layout reapplied after the table lost a
// column.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/labels.h"
#include "app/forms/model/lmx_mask.h"
#include "app/forms/window/table_window.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/fonts.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::window {
namespace {

using data::kCvdFlagNullable;
using data::testing::Column;

class TableWindowTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    controls::InitControlsUnit(unit, 96);
    Make("KUNDEN", true);
  }
  void TearDown() override {
    delete window;
    ui::TApplication::ProcessMessages();
    TComponentsTest::TearDown();
  }
  void Make(const std::string& name, bool withOrt) {
    std::vector<TCvdFieldSpec> columns = {Column("Nr", ctAutoInc),
                                                       Column("Name", ctString, 30, kCvdFlagNullable)};
    if (withOrt) columns.push_back(Column("Ort", ctString, 30, kCvdFlagNullable));
    MakeTable({name, 5, columns, {}});
    auto fill = Table(name);
    fill->Open();
    for (int i = 1; i <= 5; ++i) {
      fill->Append();
      fill->FieldByName("Name").SetAsString("Kunde " + std::to_string(i));
      if (withOrt) fill->FieldByName("Ort").SetAsString("Bonn");
      fill->Post();
    }
    fill->Close();
  }
  std::unique_ptr<data::TCvdTable> Table(const std::string& name = "KUNDEN") {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName("Test");
    t->SetTableName(name);
    return t;
  }
  TDataWindowEnv Env() { return {unit, prompts, clipboard, nullptr}; }
  void Open(const TLmxTableWindowState* config = nullptr, const std::string& name = "KUNDEN") {
    delete window;
    window = OpenTableWindow(Env(), Table(name), frAppend | frEdit | frDelete, config);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->Grid(), nullptr);
    window->show();
  }
  std::vector<std::string> Captions() {
    std::vector<std::string> captions;
    controls::TLmxDataGrid& grid = *window->Grid();
    for (int i = 0; i < grid.ColumnCount(); ++i) captions.push_back(grid.GridColumn(i).FormatControl->Caption());
    return captions;
  }

  controls::TLmxControls unit;
  ui::testing::QuietPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  TLmxTableWindow* window = nullptr;
};

TEST_F(TableWindowTest, TheStandardLayoutShowsEveryColumnFittedToItsContents) {
  Open();
  EXPECT_TRUE(window->StandardLayout);
  EXPECT_FALSE(window->LayoutChanged);
  EXPECT_EQ(window->WindowKind, 3);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Nr", "Name", "Ort"}));
  EXPECT_EQ(window->Grid()->Model().index(0, 1).data().toString(), QStringLiteral("Kunde 1"));
  EXPECT_EQ(window->Mask().PageCount(), 1u);
  // The grid's font is the form's first format slot's.
  forms::TLmxMask layout;
  layout.AssignMask(window->Mask());
  layout.GetFormat(0)->Font.FaceName = "Courier New";
  window->LoadLayout(layout);
  EXPECT_EQ(window->Grid()->View().font().family(), ui::TFontSubstitutes::Resolve(QStringLiteral("Courier New")));
  // An unchanged layout stores no form: it is made again from the table.
  TLmxTableWindowState state;
  window->StoreConfiguration(state, false);
  EXPECT_EQ(state.LayoutForm, nullptr);
}

TEST_F(TableWindowTest, AMovedAndResizedColumnComesBackWhenTheWindowOpensAgain) {
  Open();
  window->Grid()->View().horizontalHeader()->moveSection(2, 0);
  window->Grid()->View().horizontalHeader()->resizeSection(0, 133);
  EXPECT_TRUE(window->LayoutChanged);
  EXPECT_FALSE(window->StandardLayout);
  TLmxTableWindowState state;
  window->StoreConfiguration(state, false);
  ASSERT_GT(state.LayoutForm->PageCount(), 0u);
  Open(&state);
  EXPECT_FALSE(window->StandardLayout);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Ort", "Nr", "Name"}));
  EXPECT_EQ(window->Grid()->GetColumnWidth(0), 133);
  EXPECT_EQ(window->Grid()->Model().index(0, 0).data().toString(), QStringLiteral("Bonn"));
}

TEST_F(TableWindowTest, AStoredLayoutSurvivesATableThatLostAColumn) {
  Open();
  window->Grid()->MoveColumn(2, 0);
  window->Grid()->SetColumnWidth(0, 140);
  window->LayoutChanged = true;
  window->StandardLayout = false;
  TLmxTableWindowState state;
  window->StoreConfiguration(state, false);
  // The same layout over a table without Ort.
  Make("KUNDEN2", false);
  Open(&state, "KUNDEN2");
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Nr", "Name"}));
  EXPECT_EQ(window->Grid()->Model().index(0, 1).data().toString(), QStringLiteral("Kunde 1"));
}

}  // namespace
}  // namespace cvd::window
