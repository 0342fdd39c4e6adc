// The data window's form resource realized on a widget, offscreen: every
// named component is found, and the menus, tool bars and status panels hold
// what the resource lists.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidgetAction>
#include <QtWidgets/QWidget>
#include <string>
#include <vector>

#include "app/forms/window/data_window_resource.h"
#include "platform/ui/core/tool_pictures.h"

namespace cvd::window {
namespace {

using Strings = std::vector<std::string>;

// An action by its name, "-" for a separator, a sub-menu as "caption(...)".
std::string Describe(const QAction* action) {
  // Tested first because a separator need not have a name or sub-menu and would otherwise come out
  // as an empty string.
  if (action->isSeparator()) return "-";
  if (QMenu* menu = action->menu()) {
    std::string text = action->text().toStdString() + "(";
    // Recursion opens nested menus to the last level. Each child is followed by a blank, the last
    // one too, so an expected text ends in " )", as in "&Gehe zu(ActSearchFirst ...
    // ActSearchNextMarker )".
    for (QAction* child : menu->actions()) text += Describe(child) + " ";
    return text + ")";
  }
  return action->objectName().toStdString();
}

Strings Describe(const QList<QAction*>& actions) {
  Strings out;
  for (const QAction* action : actions) out.push_back(Describe(action));
  return out;
}

Strings ToolBarButtons(QToolBar& bar) {
  Strings out;
  for (QAction* action : bar.actions()) {
    // The combo box's place on the bar is no button.
    if (bar.widgetForAction(action) != nullptr &&
        qobject_cast<QComboBox*>(bar.widgetForAction(action)) != nullptr) {
      continue;
    }
    out.push_back(Describe(action));
  }
  return out;
}

// The entries both filled tool bars share: 23 buttons and 2 separators. The design-mode bar must
// equal this list; the standard user-mode bar has "ActFileExit" and a separator before it and a
// separator and "ActHelpContent" after it. A changed entry here thus changes the expectation for
// both bars.
const Strings kNoUserModeButtons = {"ActEditCut",
                                    "ActEditCopy",
                                    "ActEditPaste",
                                    "ActEditAppendRecords",
                                    "ActEditEditRecords",
                                    "ActEditDeleteRecord",
                                    "-",
                                    "ActSearchByCondition",
                                    "ActSearchReplace",
                                    "ActSearchFindNext",
                                    "ActSearchFirst",
                                    "ActSearchPrevious",
                                    "ActSearchNext",
                                    "ActSearchLast",
                                    "ActSearchPrevMarker",
                                    "ActSearchNextMarker",
                                    "ActSearchSwitchMark",
                                    "ActSearchRemoveMarks",
                                    "ActViewPrevPage",
                                    "ActViewNextPage",
                                    "-",
                                    "ActViewForm",
                                    "ActViewSortorder",
                                    "ActViewMarkedOnly",
                                    "ActViewAllRecords"};

// Builds the resource on a bare widget and compares what the widget's object tree holds with the
// pointers in the returned struct. The window is shown before the checks because a child counts as
// visible to Qt only when its ancestors are shown too.
TEST(DataWindowResource, EveryNamedComponentOnTheWindow) {
  // Declared before the window and therefore destroyed after it, so the widgets go away while the
  // actions they display still exist.
  TDataWindowActions actions = MakeRecordActions();
  QWidget window;
  TDataWindowResource resource = BuildDataWindowResource(window, actions);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  EXPECT_EQ(window.size(), QSize(782, 469));
  for (const char* name : {"NoUserModeMenu"}) EXPECT_NE(window.findChild<QMenuBar*>(name), nullptr);
  for (const char* name : {"NoUserModeToolBar", "UserModeToolBarStandard", "UserModeToolBar"}) {
    EXPECT_NE(window.findChild<QToolBar*>(name), nullptr) << name;
  }
  EXPECT_EQ(window.findChild<QComboBox*>("SortOrderComboBox"), resource.SortOrderComboBox);
  EXPECT_EQ(window.findChild<QMenu*>("PopupMenuNavigation"), resource.PopupMenuNavigation);
  EXPECT_EQ(window.findChild<QStatusBar*>("DataWndStatusBar"), resource.DataWndStatusBar);
  // DataWndActionList: the window holds every action, hidden ones too, so
  // its shortcuts work inside it; a hidden one shows in no menu.
  EXPECT_EQ(window.actions().size(), static_cast<qsizetype>(actions.Actions().size()));
  // The Qt action stays visible although its wrapper reports Visible() as false in the shortcut
  // test below. Qt does not fire the shortcut of an invisible action, so being hidden is expressed
  // by leaving the action out of the menus.
  QAction* cached = actions.Find("ActEditGetCachedValue")->QtAction();
  EXPECT_TRUE(cached->isVisible());
  // findChildren walks the whole tree, so sub-menus below the window are searched as well as the
  // top-level ones.
  for (QMenu* menu : window.findChildren<QMenu*>()) EXPECT_FALSE(menu->actions().contains(cached));

  // Only the design-mode tool bar shows; the combo box sits on it, fixed width.
  EXPECT_TRUE(resource.NoUserModeToolBar->isVisible());
  EXPECT_FALSE(resource.UserModeToolBarStandard->isVisible());
  EXPECT_FALSE(resource.UserModeToolBar->isVisible());
  EXPECT_EQ(resource.SortOrderComboBox->parentWidget(), resource.NoUserModeToolBar);
  EXPECT_FALSE(resource.SortOrderComboBox->isEditable());
  EXPECT_EQ(resource.SortOrderComboBox->width(), 145);
  EXPECT_EQ(resource.NoUserModeImageList.Width(), 20);
  EXPECT_EQ(resource.NoUserModeImageList.Height(), 20);

  // The three arrays run parallel to StatusPanels: entry i of each describes panel i. Panel 1, for
  // example, is 200 wide and reads "Sequenznummer"; panel 0 is 20 wide and starts without text.
  const int widths[] = {20, 200, 200, 200, 50};
  const char* texts[] = {"", "Sequenznummer", "Satznummer", "Datensätze", "Auswahl"};
  const char* hints[] = {
      "Aktueller Datensatz markiert (*)",
      "Position des selektierten Datensatzes in Abhängigkeit zur eingestellten Sortierung",
      "Physikalische Satznummer des selektierten Datensatzes (unabhängig von der eingestellten "
      "Sortierung)",
      "Anzahl der angezeigten Datensätze",
      "Ansicht - Alle oder Auswahl (nur markierte Datensätze)"};
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(resource.StatusPanels[i], nullptr);
    EXPECT_EQ(resource.StatusPanels[i]->parentWidget(), resource.DataWndStatusBar);
    EXPECT_EQ(resource.StatusPanels[i]->width(), widths[i]) << i;
    EXPECT_EQ(resource.StatusPanels[i]->text().toStdString(), texts[i]) << i;
    EXPECT_EQ(resource.StatusPanels[i]->toolTip().toStdString(), hints[i]) << i;
  }
}

// The tool bars show pictures, not captions: each button with an image
// index has its picture, a distinct one, and its hint (else its caption)
// as tool tip; the buttons then fit a window.
TEST(DataWindowResource, TheButtonsShowTheirPicturesWithTheHintsAsToolTips) {
  TDataWindowActions actions = MakeRecordActions();
  QWidget window;
  TDataWindowResource resource = BuildDataWindowResource(window, actions);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  const ui::TImageList& images = resource.NoUserModeImageList;
  // One picture more than the 27 that actions show further down, so a picture without an action is
  // accepted here, while two actions with the same picture are not.
  ASSERT_EQ(images.Count(), 28);
  // Which action has which index is the action table's (its own test);
  // here every index shows a picture of its own.
  std::vector<QImage> seen;
  for (const auto& action : actions.Actions()) {
    const int index = action->ImageIndex();
    if (index < 0) continue;
    const std::string name = action->QtAction()->objectName().toStdString();
    const QImage picture = images.Image(index);
    // QImage compares contents, size included, so the None picture is painted at 20, the image
    // list's own size; at another size the two would differ whatever they show.
    EXPECT_NE(picture, ui::PaintToolPicture(ui::TToolPicture::None, 20)) << name << " has a picture";
    // Each picture is compared with those collected before it, which covers every pair once: 27
    // pictures make 27 * 26 / 2 = 351 comparisons.
    for (const QImage& other : seen) EXPECT_NE(picture, other) << name << " looks like another button";
    seen.push_back(picture);
    EXPECT_FALSE(action->QtAction()->icon().isNull()) << name;
  }
  // Fixes the number of actions with a picture. Without it the loop above would also pass if every
  // index were negative.
  EXPECT_EQ(seen.size(), 27u);
  for (QToolBar* bar : {resource.NoUserModeToolBar, resource.UserModeToolBarStandard}) {
    // The standard user-mode bar starts hidden; showing both and adjusting their size lays the
    // buttons out before they are measured.
    bar->show();
    bar->adjustSize();
    int buttons = 0;
    for (QAction* entry : bar->actions()) {
      // The order list sits on the bar through a QWidgetAction and has no tool button; a separator
      // has none either.
      if (entry->isSeparator() || qobject_cast<QWidgetAction*>(entry) != nullptr) continue;
      auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(entry));
      ASSERT_NE(button, nullptr) << entry->objectName().toStdString();
      ++buttons;
      EXPECT_FALSE(button->icon().isNull()) << entry->objectName().toStdString();
      EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
      ui::TUiAction* action = actions.Find(entry->objectName().toStdString());
      ASSERT_NE(action, nullptr);
      // Qt uses the action's text as the tool tip when none is set, so without a hint the test
      // asks just for a tool tip that is not empty.
      if (action->Hint().isEmpty())
        EXPECT_FALSE(button->toolTip().isEmpty()) << entry->objectName().toStdString() << ": the caption";
      else
        EXPECT_EQ(button->toolTip(), action->Hint()) << entry->objectName().toStdString();
      EXPECT_LE(button->sizeHint().width(), 32) << entry->objectName().toStdString();
    }
    // 23 is the button count of the design-mode bar; the standard bar has 25 with "ActFileExit"
    // and "ActHelpContent". Even 25 buttons at the full 32 pixels take 800, which leaves 300 below
    // the limit of 1100 for the separators and the 145-pixel list.
    EXPECT_GE(buttons, 23);
    // 27 buttons of at most 32 pixels, separators and the order list.
    EXPECT_LT(bar->sizeHint().width(), 1100) << bar->objectName().toStdString();
  }
}

TEST(DataWindowResource, MenusToolBarsAndPopupAsListed) {
  TDataWindowActions actions = MakeRecordActions();
  QWidget window;
  TDataWindowResource resource = BuildDataWindowResource(window, actions);

  EXPECT_EQ(ToolBarButtons(*resource.NoUserModeToolBar), kNoUserModeButtons);
  Strings user = {"ActFileExit", "-"};
  user.insert(user.end(), kNoUserModeButtons.begin(), kNoUserModeButtons.end());
  user.insert(user.end(), {"-", "ActHelpContent"});
  EXPECT_EQ(ToolBarButtons(*resource.UserModeToolBarStandard), user);
  EXPECT_TRUE(resource.UserModeToolBar->actions().isEmpty());
  EXPECT_TRUE(resource.UserModeMenu.Items.empty());

  EXPECT_EQ(Describe(resource.PopupMenuNavigation->actions()),
            (Strings{"ActEditUndoRecord", "ActEditDeleteRecord", "-", "ActSearchFirst",
                     "ActSearchPrevious", "ActSearchNext", "ActSearchLast", "ActSearchPrevMarker",
                     "ActSearchNextMarker", "-", "ActSearchSwitchMark", "ActSearchRemoveMarks"}));

  // The menu bar shows NoUserModeMenu.
  Strings bar;
  for (QAction* top : resource.MenuBar->actions()) bar.push_back(top->text().toStdString());
  EXPECT_EQ(bar, (Strings{"&Bearbeiten", "&Suchen", "&Ansicht", "A&usführen"}));
  const QList<QAction*> tops = resource.MenuBar->actions();
  // The checks below index up to tops[3], so a shorter list must stop the test here.
  ASSERT_EQ(tops.size(), 4);
  EXPECT_EQ(
      Describe(tops[1]->menu()->actions()),
      (Strings{
          "ActSearchIndexList", "-", "ActSearchByCondition", "ActSearchByKeyword",
          "ActSearchReplace", "ActSearchFindNext",
          "&Gehe zu(ActSearchFirst ActSearchPrevious ActSearchNext ActSearchLast ActSearchRecordId "
          "ActSearchRecordNo - ActSearchPrevMarker ActSearchNextMarker )",
          "ActSearchMarkDuplicates", "-", "ActSearchSwitchMark", "ActSearchRemoveMarks",
          "ActSearchSortMarkedRecords"}));
  EXPECT_EQ(Describe(tops[3]->menu()->actions()),
            (Strings{"ActPrintJobList", "-", "ActRunMacro", "ActRunStopMacro", "-", "ActRunDial"}));
  EXPECT_EQ(tops[0]->menu()->actions().size(), 22);

  // The top-level menus and their group indexes.
  auto groups = [](const ui::TMenuModel& model) {
    // Reads the model and not the menu bar: the group index is a field of the model's items, with
    // no counterpart in a QMenu.
    std::vector<std::pair<std::string, int>> out;
    for (const ui::TMenuItem& item : model.Items)
      out.emplace_back(item.Caption.toStdString(), item.GroupIndex);
    return out;
  };
  using Groups = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(groups(resource.NoUserModeMenu),
            (Groups{{"&Bearbeiten", 2}, {"&Suchen", 3}, {"&Ansicht", 4}, {"A&usführen", 5}}));
  // The four menus shared with the design mode keep the group indexes 2 to 5; the standard menu
  // adds 1 before them and 8, 50 and 51 behind. The accelerator of "Ausführen" differs between the
  // two.
  EXPECT_EQ(groups(resource.UserModeMenuStandard), (Groups{{"&Tabelle", 1},
                                                           {"&Bearbeiten", 2},
                                                           {"&Suchen", 3},
                                                           {"&Ansicht", 4},
                                                           {"&Ausführen", 5},
                                                           {"&Drucken", 8},
                                                           {"&Fenster", 50},
                                                           {"&Hilfe", 51}}));

  // The user-mode template's sub-menus lose their accelerators; its items
  // carry their command numbers, so user menus find them.
  const ui::TMenuModel& standard = resource.UserModeMenuStandard;
  // Items[2] is "&Suchen", and its entry 6 is the sub-menu that the design-mode menu bar shows as
  // "&Gehe zu" at the same position.
  EXPECT_EQ(standard.Items[2].Items[6].Caption.toStdString(), "Gehe zu");
  EXPECT_EQ(standard.Items[3].Items[5].Caption.toStdString(), "Seite");
  // "&Ansicht" is entry 2 here but entry 3 in the standard model, which starts with "&Tabelle"; 3
  // - 1 spells out this shift.
  EXPECT_EQ(resource.NoUserModeMenu.Items[3 - 1].Items[5].Caption.toStdString(), "&Seite");
  const ui::TMenuItem& window_menu = standard.Items[6];
  ASSERT_EQ(window_menu.Items.size(), 2u);
  EXPECT_EQ(window_menu.Items[0].Tag, 11999);
  EXPECT_EQ(window_menu.Items[1].Tag, 24365);
  // Compares pointers: the item refers to the very action that the table holds, not to a second
  // one with its name.
  EXPECT_EQ(window_menu.Items[1].Action, actions.Find("ActWindowCloseAll"));
  const ui::TMenuItem& table_menu = standard.Items[0];
  EXPECT_EQ(table_menu.Items.back().Action, actions.Find("ActFileExit"));
  EXPECT_EQ(table_menu.Items.back().Tag, 12002);
}

}  // namespace
}  // namespace cvd::window

namespace cvd::window {
namespace {

// The shortcuts reach their actions inside the window, the secondary ones
// and those of hidden actions too.
TEST(DataWindowResource, ShortcutsTriggerTheirActionsInsideTheWindow) {
  TDataWindowActions actions = MakeRecordActions();
  QWidget window;
  TDataWindowResource resource = BuildDataWindowResource(window, actions);
  std::vector<std::string> ran;
  for (const auto& action : actions.Actions()) {
    // Replaces whatever an action would do by a note of its name, so the effect of the key clicks
    // can be read back in order. ran is held by reference and must exist as long as an action can
    // run.
    action->OnExecute = [&ran](ui::TUiAction& self) {
      ran.push_back(self.QtAction()->objectName().toStdString());
    };
  }
  window.show();
  // Qt matches shortcuts against the active window, so the key clicks must wait for the
  // activation.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
  QTest::keyClick(&window, Qt::Key_Adiaeresis, Qt::ControlModifier);
  QTest::keyClick(&window, Qt::Key_Insert, Qt::ShiftModifier);
  QTest::keyClick(&window, Qt::Key_PageDown, Qt::ControlModifier);
  QTest::keyClick(&window, Qt::Key_F5, Qt::ShiftModifier);
  QTest::keyClick(&window, Qt::Key_Escape);
  // Ctrl+K has no menu entry to show, but works all the same.
  QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
  // Seven key clicks, seven names in the same order, from Ctrl+N for appending to Ctrl+K for the
  // hidden action. A key that reached two actions or none would shift the list.
  EXPECT_EQ(ran, (std::vector<std::string>{"ActEditAppendRecords", "ActEditEditRecords",
                                           "ActEditPaste", "ActSearchNext", "ActSearchPrevMarker",
                                           "ActEditUndoRecord", "ActEditGetCachedValue"}));
  EXPECT_FALSE(actions.Find("ActEditGetCachedValue")->Visible());
}

}  // namespace
}  // namespace cvd::window
