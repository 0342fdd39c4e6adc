// TMenuModel: the merge rule and the Qt menus built from the tree.
#include "platform/ui/core/menu_model.h"

#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <algorithm>

#include "platform/ui/core/actions.h"

namespace cvd::ui {

// Merges a child's top-level items into the frame's by group index and turns the resulting tree
// into Qt menus. The merge first undoes an earlier one, so the saved copy is always the unmerged
// list, and then builds the new list beside it. Neither merging nor unmerging touches the menu
// bar: Realize has to run afterwards for a change to show.
void TMenuModel::MergeByGroupIndex(const TMenuModel& child) {
  Unmerge();
  saved_ = Items;
  std::vector<TMenuItem> merged;
  for (const TMenuItem& item : Items) {
    const bool replaced = std::any_of(child.Items.begin(), child.Items.end(),
                                      [&](const TMenuItem& own) { return own.GroupIndex == item.GroupIndex; });
    if (!replaced) merged.push_back(item);
  }
  for (const TMenuItem& item : child.Items) {
    // The strict comparison puts an item behind those of equal index, so the child's own items of
    // one group keep their order. Frame groups 0, 2, 9 with child groups 2, 5 become 0, the
    // child's 2, 5, 9.
    const auto at = std::find_if(merged.begin(), merged.end(),
                                 [&](const TMenuItem& present) { return present.GroupIndex > item.GroupIndex; });
    merged.insert(at, item);
  }
  Items = std::move(merged);
}

void TMenuModel::Unmerge() {
  if (!saved_) return;
  Items = std::move(*saved_);
  saved_.reset();
}

namespace {

// The entry of an item whose caption is its own: it runs the action and
// follows its enabled, checked and visible state.
QAction* CaptionedEntry(QWidget& holder, const TMenuItem& item) {
  TUiAction* action = item.Action;
  QAction* qt = action->QtAction();
  auto* entry = new QAction(item.Caption, &holder);
  entry->setObjectName(QStringLiteral("CaptionedEntry"));
  holder.addAction(entry);
  entry->setData(item.Tag);
  // Run once now and again at each change of the action. The entry is the connection's context, so
  // deleting the entry ends the updates.
  auto sync = [entry, action, qt] {
    entry->setEnabled(qt->isEnabled());
    entry->setCheckable(qt->isCheckable());
    entry->setChecked(qt->isChecked());
    entry->setVisible(action->Visible());
    entry->setShortcut(qt->shortcut());
    entry->setShortcutContext(Qt::WidgetShortcut);  // the action's own key runs it
  };
  sync();
  QObject::connect(qt, &QAction::changed, entry, sync);
  QObject::connect(entry, &QAction::triggered, qt, [action] { action->Execute(); });
  return entry;
}

void Fill(QMenu& menu, const std::vector<TMenuItem>& items) {
  for (const TMenuItem& item : items) {
    if (item.IsSeparator()) {
      menu.addSeparator();
    } else if (!item.Items.empty()) {
      // Submenus are filled recursively; an item with children becomes a submenu even when it also
      // has an action, which is then not used.
      Fill(*menu.addMenu(item.Caption), item.Items);
    } else if (item.Action != nullptr) {
      if (!item.Caption.isEmpty() && item.Caption != item.Action->Caption())
        CaptionedEntry(menu, item);
      else
        menu.addAction(item.Action->EntryAction());
    } else {
      QAction* entry = menu.addAction(item.Caption);
      entry->setData(item.Tag);
      entry->setEnabled(item.Enabled);
      if (item.Checked) {
        entry->setCheckable(true);
        entry->setChecked(true);
      }
    }
  }
}

}  // namespace

void TMenuModel::Realize(QMenuBar& bar) const {
  // The menus of an earlier realization belong to the bar; they go first.
  for (QMenu* old : bar.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
  // These entries are children of the bar itself, and clearing the bar would only take them off
  // it. Without the deletion they would pile up with each realization.
  for (QAction* old : bar.findChildren<QAction*>(QStringLiteral("CaptionedEntry"),
                                                 Qt::FindDirectChildrenOnly))
    delete old;
  bar.clear();
  for (const TMenuItem& item : Items) {
    if (item.Action != nullptr && item.Items.empty()) {
      if (!item.Caption.isEmpty() && item.Caption != item.Action->Caption())
        CaptionedEntry(bar, item);
      else
        bar.addAction(item.Action->EntryAction());
      // A top-level item with an action and no children sits on the bar directly, without a menu.
      continue;
    }
    QMenu* menu = bar.addMenu(item.Caption);
    menu->setEnabled(item.Enabled);
    Fill(*menu, item.Items);
  }
}

}  // namespace cvd::ui
