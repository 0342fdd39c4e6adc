// ThvMenuIterator, ThvMenuUtils and the tool bar's realization.
#include "app/base/menu_utils.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>

namespace cvd::app {

namespace {

// Walks menu trees, looks up items, actions and button images, and fills a Qt tool bar from its
// model. In the walk, what the callback returns for an item reaches that item's sub-items as
// parentValue, so siblings share one value and nothing flows back up. The menu look-up runs on
// this walk once per top-level item, while the look-ups in lists and tool bars are plain loops
// that stop at the first hit.
void Walk(cvd::ui::TMenuItem& item, intptr_t parameter, intptr_t parentValue,
          const ThvMenuIterator::TCallback& callback) {
  const intptr_t value = callback(item, parameter, parentValue);
  for (cvd::ui::TMenuItem& child : item.Items) Walk(child, parameter, value, callback);
}

}  // namespace

void ThvMenuIterator::Iterate(intptr_t parameter, const TCallback& callback) const {
  if (root_ == nullptr || !callback) return;
  Walk(*root_, parameter, 0, callback);
}

cvd::ui::TMenuItem* ThvMenuUtils::FindMenuItemByTag(cvd::ui::TMenuModel& menu, int tag) {
  cvd::ui::TMenuItem* match = nullptr;
  // The model's top level stands for the menu's root item.
  for (cvd::ui::TMenuItem& top : menu.Items) {
    ThvMenuIterator(&top).Iterate(0, [&](cvd::ui::TMenuItem& item, intptr_t, intptr_t) {
      // The walk has no early exit, so a later hit overwrites an earlier one: with the tag on an
      // item and on its sub-item, the sub-item wins.
      if (item.Tag == tag) match = &item;
      return intptr_t{0};
    });
  }
  return match;
}

cvd::ui::TUiAction* ThvMenuUtils::FindActionByTag(const cvd::ui::TActionList* list, int tag) {
  if (list == nullptr) return nullptr;
  for (cvd::ui::TUiAction* action : list->Actions())
    if (action->Tag == tag) return action;
  return nullptr;
}

int ThvMenuUtils::FindButtonImageByTag(const TToolBarModel* toolBar, int tag) {
  if (toolBar == nullptr) return -1;
  for (const TToolButtonModel& button : toolBar->Buttons)
    if (button.Tag == tag) return button.ImageIndex;
  return -1;
}

ThvUserAction* ThvMenuUtils::FindUserAction(const cvd::ui::TActionList* list,
                                            const std::string& text) {
  if (list == nullptr) return nullptr;
  for (cvd::ui::TUiAction* action : list->Actions()) {
    // Plain actions in the list give null here and are passed over.
    auto* user = dynamic_cast<ThvUserAction*>(action);
    if (user != nullptr && user->ActionText == text) return user;
  }
  return nullptr;
}

void RealizeToolBar(const TToolBarModel& model, QToolBar& bar) {
  bar.clear();
  bar.setIconSize(QSize(model.ButtonHeight, model.ButtonHeight));
  for (const TToolButtonModel& button : model.Buttons) {
    if (button.Style == TToolButtonStyle::Separator) {
      bar.addSeparator();
      continue;
    }
    // Without an action there is no entry to add, so even a button with a glyph is left out.
    if (button.Action == nullptr) continue;
    QAction* entry = button.Action->EntryAction();
    if (!button.Glyph.isNull()) {
      // A glyph replaces whatever icon the entry has, whereas the image list below only fills an
      // empty one. The icon belongs to the QAction, so other widgets showing the same one change
      // too.
      entry->setIcon(QIcon(QPixmap::fromImage(button.Glyph)));
    } else if (model.Images && button.ImageIndex >= 0 && entry->icon().isNull()) {
      entry->setIcon(model.Images->Icon(button.ImageIndex));
    }
    bar.addAction(entry);
  }
}

}  // namespace cvd::app
