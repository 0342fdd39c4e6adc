// The menu walk and the look-ups by command id: pre-order with the parent's
// value handed down, the last menu match against the first of the lists,
// and user actions matched by their exact text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/base/menu_utils.h"

namespace cvd::app {
namespace {

using cvd::ui::TMenuItem;

TMenuItem Item(const char* caption, int tag, std::vector<TMenuItem> items = {}) {
  TMenuItem item;
  item.Caption = QString::fromUtf8(caption);
  item.Tag = tag;
  item.Items = std::move(items);
  return item;
}

// The root gets 0 as its parent's value, and what the callback returns for an item is handed to
// that item's children. Returning parent + 1 therefore yields the depth: root 0, "a" and "b" 1,
// "a1" and "a2" 2. The parameter 100 reaches every item unchanged.
TEST(MenuUtils, IteratesPreOrderHandingEachItemItsParentsValue) {
  TMenuItem root = Item("root", -1, {Item("a", -1, {Item("a1", 5), Item("a2", 6)}), Item("b", 7)});
  std::vector<std::string> seen;
  ThvMenuIterator(&root).Iterate(100, [&](TMenuItem& item, intptr_t parameter, intptr_t parent) {
    seen.push_back(item.Caption.toStdString() + ":" + std::to_string(parent) + ":" +
                   std::to_string(parameter));
    return parent + 1;
  });
  EXPECT_EQ(seen,
            (std::vector<std::string>{"root:0:100", "a:1:100", "a1:2:100", "a2:2:100", "b:1:100"}));
  // No root or no callback: nothing happens.
  ThvMenuIterator(nullptr).Iterate(0, [&](TMenuItem&, intptr_t, intptr_t) {
    ADD_FAILURE();
    return intptr_t{0};
  });
  // The braces make an empty callback, which the iterator has to notice before calling it.
  ThvMenuIterator(&root).Iterate(0, {});
}

TEST(MenuUtils, TheLastMenuItemOfATagWinsTheFirstActionAndButton) {
  cvd::ui::TMenuModel menu;
  // Tag 42 occurs twice, and "tief" comes after "erst" in pre-order although it lies deeper, so it
  // is the one found.
  menu.Items = {Item("&Datei", -1, {Item("erst", 42), Item("Unter", -1, {Item("tief", 42)})}),
                Item("&Hilfe", -1, {Item("x", 7)})};
  ASSERT_NE(ThvMenuUtils::FindMenuItemByTag(menu, 42), nullptr);
  EXPECT_EQ(ThvMenuUtils::FindMenuItemByTag(menu, 42)->Caption, "tief");
  EXPECT_EQ(ThvMenuUtils::FindMenuItemByTag(menu, 99), nullptr);

  cvd::ui::TUiAction first, second;
  first.Tag = second.Tag = 10;
  cvd::ui::TActionList list;
  list.Add(&first);
  list.Add(&second);
  // Unlike the menu search, the list search stops at the first match.
  EXPECT_EQ(ThvMenuUtils::FindActionByTag(&list, 10), &first);
  EXPECT_EQ(ThvMenuUtils::FindActionByTag(&list, 11), nullptr);
  EXPECT_EQ(ThvMenuUtils::FindActionByTag(nullptr, 10), nullptr);

  TToolBarModel bar;
  for (int image : {4, 9}) {
    TToolButtonModel button;
    button.Tag = 3;
    button.ImageIndex = image;
    bar.Buttons.push_back(button);
  }
  // Two buttons share tag 3 with images 4 and 9, and the first one's image is returned. -1 stands
  // for both no match and no bar.
  EXPECT_EQ(ThvMenuUtils::FindButtonImageByTag(&bar, 3), 4);
  EXPECT_EQ(ThvMenuUtils::FindButtonImageByTag(&bar, 8), -1);
  EXPECT_EQ(ThvMenuUtils::FindButtonImageByTag(nullptr, 3), -1);
}

TEST(MenuUtils, UserActionsMatchTheirTextExactly) {
  ThvUserAction fresh;
  EXPECT_TRUE(fresh.ActionText.empty());

  cvd::ui::TUiAction plain;
  ThvUserAction upper, lower, twin;
  upper.ActionText = "Druck.Liste";
  lower.ActionText = "druck.liste";
  twin.ActionText = "druck.liste";
  cvd::ui::TActionList list;
  // The plain action has no ActionText; standing first in the list, it must be passed over without
  // ending the search.
  list.Add(&plain);
  list.Add(&upper);
  EXPECT_EQ(ThvMenuUtils::FindUserAction(&list, "Druck.Liste"), &upper);
  // Only a match in another letter case: none.
  EXPECT_EQ(ThvMenuUtils::FindUserAction(&list, "druck.liste"), nullptr);
  list.Add(&lower);
  list.Add(&twin);
  // Among equal texts the first added wins, and "Druck.Liste" ahead of them is still no match.
  EXPECT_EQ(ThvMenuUtils::FindUserAction(&list, "druck.liste"), &lower);
  EXPECT_EQ(ThvMenuUtils::FindUserAction(nullptr, "druck.liste"), nullptr);
}

}  // namespace
}  // namespace cvd::app
