// The menu builder over the data window's own actions and standard menus:
// a menu built from a filter against a golden tree (captions, tags, group
// indexes, shortcuts), the copies of the templates, the user actions shared
// per text, the tool bar's order, hints and stay-down groups, and the
// accelerators replacing the designed shortcuts.
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/window/data_window_resource.h"
#include "app/forms/window/menu_builder.h"
#include "app/forms/window/record_commands.h"

namespace cvd::window {
namespace {

using forms::TAccelFilter;
using forms::TMenuFilter;
using forms::TToolbarFilter;

// One line per item: indent, caption, tag, group index, first shortcut.
void Dump(const std::vector<cvd::ui::TMenuItem>& items, int depth, std::string& out) {
  // Items are visited in pre-order, a parent's line before those of its children, so the text
  // shows both nesting and order. An empty list adds nothing.
  for (const cvd::ui::TMenuItem& item : items) {
    // Two blanks per level: an entry inside "&Kunden" has depth 1 and comes out as "  Ansicht
    // wechseln | 10541 | 0 | Ctrl+F8".
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + item.Caption.toStdString() + " | " +
           std::to_string(item.Tag) + " | " + std::to_string(item.GroupIndex);
    // The shortcut is read from the item's action, not from the item, so entries that share an
    // action print the same key. Separators and sub menus may have no action, hence the null check
    // before the list is read.
    if (item.Action != nullptr && !item.Action->ShortCuts().isEmpty())
      out += " | " + item.Action->ShortCuts().first().toString().toStdString();
    out += "\n";
    Dump(item.Items, depth + 1, out);
  }
}

// Starts the recursion at depth 0 and returns one string, so that whole menus can be compared in a
// single expectation.
std::string Dump(const cvd::ui::TMenuModel& menu) {
  std::string out;
  Dump(menu.Items, 0, out);
  return out;
}

// An empty name leaves the caption to the builder, which takes the standard one for the command; a
// given name replaces it. Id 0 makes a separator.
std::unique_ptr<forms::TFilterItem> Command(uint16_t id, const char* name = "") {
  auto item = std::make_unique<forms::TFilterItem>(id);
  item->Name = name;
  return item;
}

// The text is what identifies the user action: items with equal text share one action, whatever
// their captions are.
std::unique_ptr<forms::TFilterItem> User(const char* name, const char* text) {
  auto item = std::make_unique<forms::TAdditionalFilterItem>();
  item->Name = name;
  item->ActionText = text;
  return item;
}

// Yields the bytes of a complete BMP file, headers included, rather than bare pixels. The tests
// depend on the size alone; the fill just gives the fresh image defined pixels.
std::vector<uint8_t> Bitmap(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "BMP");
  return {bytes.begin(), bytes.end()};
}

// Member order matters: the resource is built from the window and the actions, so both must be
// declared before it. The builder keeps pointers to the list and the user actions, which are
// declared ahead of it and therefore outlive it. Each test gets a fresh fixture, so user actions
// and recorded runs start empty.
struct MenuBuilderFixture : ::testing::Test {
  QWidget window;
  TDataWindowActions actions = MakeRecordActions();
  TDataWindowResource resource = BuildDataWindowResource(window, actions);
  cvd::ui::TActionList list = actions.List();
  std::vector<std::unique_ptr<app::ThvUserAction>> userActions;
  std::vector<std::string> ran;
  TLmxMenuBuilder builder;

  MenuBuilderFixture() {
    builder.ActionList = &list;
    builder.UserActions = &userActions;
    // Records the text instead of running a macro. The cast is unchecked and relies on the builder
    // passing user actions here.
    builder.OnExecute = [this](cvd::ui::TUiAction& action) {
      ran.push_back(static_cast<app::ThvUserAction&>(action).ActionText);
    };
  }
  // The name must belong to one of the record actions, because the result of the lookup is
  // dereferenced directly.
  cvd::ui::TUiAction& Named(const char* name) { return *actions.Find(name); }
};

TEST_F(MenuBuilderFixture, AMenuBuiltFromFiltersEqualsTheGoldenTree) {
  TMenuFilter menu;
  menu.NoFilter = false;
  auto file = std::make_unique<forms::TSubFilterItem>();
  file->Name = "&Kunden";
  file->SubMenu->Items.push_back(Command(10510));  // the standard caption
  file->SubMenu->Items.push_back(Command(0));
  file->SubMenu->Items.push_back(User("Liste &drucken", "Druck.Kunden_Liste"));
  file->SubMenu->Items.push_back(Command(9999, "ohne Aktion"));  // skipped
  file->SubMenu->Items.push_back(Command(10541, "Ansicht wechseln"));
  menu.Items.push_back(std::move(file));
  menu.Items.push_back(User("Drucken", "Druck.Kunden_Liste"));
  menu.Items.push_back(Command(24365));
  TAccelFilter accel;
  accel.NoFilter = false;
  accel.Items.push_back({10541, 0x77, forms::kAccelCtrl, ""});  // Ctrl+F8
  accel.Items.push_back({forms::kUserCommand, 0x78, forms::kAccelShift, "Druck.Kunden_Liste"});

  // The menu comes first, so its first entry with the macro's text creates the user action and
  // gives it its caption; the accelerator then lands on that same action.
  builder.BuildMainMenu(menu, resource.UserModeMenu, resource.UserModeMenuStandard);
  builder.BuildAccelerators(accel);

  EXPECT_EQ(Dump(resource.UserModeMenu),
            "&Kunden | -1 | 0\n"
            "  &Neue Datensätze eingeben | 10510 | 0\n"
            "  - | 0 | 0\n"
            "  Liste &drucken | -2 | 0 | Shift+F9\n"
            "  Ansicht wechseln | 10541 | 0 | Ctrl+F8\n"
            "Drucken | -2 | 0 | Shift+F9\n"
            "&Alle Schließen | 24365 | 0\n");
  // Two entries, a tool bar button and an accelerator of one text share one
  // action: the key runs the same macro as the entries.
  ASSERT_EQ(userActions.size(), 1u);
  // Items[1] is the top-level "Drucken". It points to the action made for "Liste &drucken" and
  // keeps its own caption, while the action keeps that of the first entry.
  EXPECT_EQ(resource.UserModeMenu.Items[1].Action, userActions[0].get());
  EXPECT_EQ(userActions[0]->Caption(), "Liste &drucken");
  EXPECT_EQ(userActions[0]->Tag, app::kTagUserCommand);
  userActions[0]->Execute();
  EXPECT_EQ(ran, std::vector<std::string>{"Druck.Kunden_Liste"});

  // Realized, the entries show their own captions and run their actions.
  QMenuBar bar;
  resource.UserModeMenu.Realize(bar);
  ASSERT_EQ(bar.actions().size(), 3);
  EXPECT_EQ(bar.actions()[0]->text(), "&Kunden");
  QMenu* sub = bar.actions()[0]->menu();
  ASSERT_NE(sub, nullptr);
  // Four entries from five filter items: the command without an action leaves no gap, so index 2
  // is the user entry and index 3 the view switch.
  ASSERT_EQ(sub->actions().size(), 4);
  EXPECT_EQ(sub->actions()[3]->text(), "Ansicht wechseln");
  // Triggering the realized entry reaches the same handler as the direct Execute above, which
  // takes the record from one run to two.
  sub->actions()[2]->trigger();
  EXPECT_EQ(ran.size(), 2u);
}

TEST_F(MenuBuilderFixture, NoFilterCopiesTheTemplatesExactly) {
  TMenuFilter menu;  // no filter
  builder.BuildMainMenu(menu, resource.UserModeMenu, resource.UserModeMenuStandard);
  EXPECT_EQ(Dump(resource.UserModeMenu), Dump(resource.UserModeMenuStandard));
  // The copy keeps the template's tag 0 on a sub menu, where a menu built from a filter gets -1.
  // Copying therefore does not stamp tags anew.
  EXPECT_NE(Dump(resource.UserModeMenu).find("&Hilfe | 0 | 51"), std::string::npos);

  TToolbarFilter tools;
  builder.BuildToolBar(tools, resource.UserModeToolBarModel, resource.UserModeToolBarStandardModel);
  const auto& copy = resource.UserModeToolBarModel.Buttons;
  const auto& standard = resource.UserModeToolBarStandardModel.Buttons;
  ASSERT_EQ(copy.size(), standard.size());
  for (size_t i = 0; i < copy.size(); ++i) {
    EXPECT_EQ(copy[i].Tag, standard[i].Tag) << i;
    // Equal pointers: the copied buttons refer to the same actions as the template, not to
    // duplicates.
    EXPECT_EQ(copy[i].Action, standard[i].Action) << i;
    EXPECT_EQ(copy[i].Style, standard[i].Style) << i;
  }

  // The designed shortcuts stay without an accelerator filter.
  builder.BuildAccelerators(TAccelFilter{});
  EXPECT_EQ(Named("ActViewForm").ShortCuts().first().toString(), "F7");
}

TEST_F(MenuBuilderFixture, StampedTagsMarkSubMenusSeparatorsAndItemsWithoutAction) {
  // Works on a copy, so the fixture's standard menu stays as built.
  cvd::ui::TMenuModel menu = resource.UserModeMenuStandard;
  cvd::ui::TMenuItem free;
  free.Caption = QStringLiteral("frei");
  free.Tag = 77;
  menu.Items[0].Items.push_back(free);
  // Deliberately wrong tags, to show that stamping overwrites what is there instead of filling in
  // blanks.
  for (auto& top : menu.Items) top.Tag = 5;
  TLmxMenuBuilder::AssignMenuTags(menu);
  EXPECT_EQ(menu.Items[0].Tag, app::kTagSubMenu);
  EXPECT_EQ(menu.Items[0].Items[1].Tag, 0);  // "-"
  EXPECT_EQ(menu.Items[0].Items.back().Tag, app::kTagNoAction);
  // An item with an action takes over the tag of that action.
  EXPECT_EQ(menu.Items[0].Items[0].Tag, Named("ActFileTableList").Tag);

  app::TToolBarModel bar = resource.UserModeToolBarStandardModel;
  bar.Buttons.push_back(app::TToolButtonModel{});
  for (auto& button : bar.Buttons) button.Tag = 3;
  TLmxMenuBuilder::AssignToolBarTags(bar);
  EXPECT_EQ(bar.Buttons[0].Tag, Named("ActFileExit").Tag);
  EXPECT_EQ(bar.Buttons[1].Tag, 0);
  EXPECT_EQ(bar.Buttons.back().Tag, app::kTagNoAction);
}

TEST_F(MenuBuilderFixture, AToolBarFromAFilterKeepsItsOrderHintsGlyphsAndStayDownGroups) {
  TToolbarFilter tools;
  tools.NoFilter = false;
  tools.Items.push_back({10510, {}, ""});  // append, stays down
  tools.Items.push_back({0, {}, ""});      // separator
  tools.Items.push_back({forms::kUserCommand, Bitmap(30, 26), "Druck.Kunden_Liste"});
  tools.Items.push_back({9999, {}, ""});               // no action: skipped
  tools.Items.push_back({10541, {}, ""});              // form view, stays down
  tools.Items.push_back({24322, Bitmap(16, 16), ""});  // cut, own bitmap
  builder.BuildToolBar(tools, resource.UserModeToolBarModel, resource.UserModeToolBarStandardModel);

  const auto& buttons = resource.UserModeToolBarModel.Buttons;
  ASSERT_EQ(buttons.size(), 5u);
  EXPECT_EQ(buttons[0].Tag, 10510);
  EXPECT_EQ(buttons[1].Style, app::TToolButtonStyle::Separator);
  EXPECT_EQ(buttons[1].Width, 8);
  EXPECT_EQ(buttons[2].Tag, app::kTagUserCommand);
  // The bitmap's width plus 8: 30 gives 38 here, and 16 gives 24 for the cut button below.
  EXPECT_EQ(buttons[2].Width, 38);
  EXPECT_EQ(buttons[3].Tag, 10541);
  EXPECT_EQ(buttons[4].Tag, 24322);
  EXPECT_EQ(buttons[4].Width, 24);
  EXPECT_EQ(resource.UserModeToolBarModel.ButtonHeight, 26);  // the tallest bitmap
  EXPECT_FALSE(resource.UserModeToolBarModel.Images.has_value());

  ASSERT_EQ(userActions.size(), 1u);
  // The hint is derived from the macro text: the part before the dot is dropped and the underscore
  // becomes a blank.
  EXPECT_EQ(userActions[0]->Hint(), "Kunden Liste");
  // The mode buttons join their action's group by their place in the filter.
  EXPECT_EQ(Named("ActEditAppendRecords").GroupIndex, 0);
  // The group is the position in the filter, not on the bar. The form view is filter item 4 but
  // button 3, because the skipped command still counts. The append button at position 0 gets group
  // 0, and cut at position 5 stays at 0 since it does not stay down.
  EXPECT_EQ(Named("ActViewForm").GroupIndex, 4);
  EXPECT_EQ(buttons[3].GroupIndex, 4);
  EXPECT_EQ(Named("ActEditCut").GroupIndex, 0);
  EXPECT_EQ(buttons[4].GroupIndex, 0);

  // Realized, the bar shows the buttons left to right.
  app::RealizeToolBar(resource.UserModeToolBarModel, *resource.UserModeToolBar);
  const auto entries = resource.UserModeToolBar->actions();
  ASSERT_EQ(entries.size(), 5);
  EXPECT_EQ(entries[0]->objectName(), "ActEditAppendRecords");
  EXPECT_TRUE(entries[1]->isSeparator());
  EXPECT_EQ(entries[3]->objectName(), "ActViewForm");
}

TEST_F(MenuBuilderFixture, OneAcceleratorRemovesEveryDesignedShortcut) {
  TAccelFilter accel;
  accel.NoFilter = false;
  accel.Items.push_back({10524, 0x24, forms::kAccelCtrl | forms::kAccelAlt, ""});  // Ctrl+Alt+Home
  accel.Items.push_back({9999, 0x41, 0, ""});  // no action: skipped
  builder.BuildAccelerators(accel);
  // Comparing the whole list shows that the new key replaces the designed ones rather than joining
  // them.
  EXPECT_EQ(Named("ActSearchFirst").ShortCuts(),
            QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Home)});
  for (const auto& action : actions.Actions()) {
    // The one action named by the filter is left out; every other action must have lost its keys,
    // including F7 on the form view.
    if (action->Tag == 10524) continue;
    EXPECT_TRUE(action->ShortCuts().isEmpty()) << action->QtAction()->objectName().toStdString();
  }
}

}  // namespace
}  // namespace cvd::window
