// Menus as a tree of items, merged by group index and realized on a Qt menu
// bar.
//
// Merging an MDI child's menu into the frame's: each top-level item of the
// child replaces every top-level item of the frame with the same group
// index; the child's other items go in by ascending group index, after the
// frame's items of a lower or equal index (a stable merge). Unmerge brings
// back the frame's items as they were before the merge. Only one child is
// merged at a time: merging another one unmerges the first.
#pragma once

#include <QtCore/QString>
#include <optional>
#include <vector>

class QMenuBar;
class QMenu;

namespace cvd::ui {

class TUiAction;

struct TMenuItem {
  QString Caption;  // "-" is a separator
  int Tag = 0;
  int GroupIndex = 0;
  // Not owned; its handlers and state win. The item's own caption shows
  // when it is not empty and differs from the action's.
  TUiAction* Action = nullptr;
  std::vector<TMenuItem> Items;
  bool Enabled = true;  // of an item without an action
  bool Checked = false;

  bool IsSeparator() const { return Caption == QLatin1String("-"); }
};

class TMenuModel {
 public:
  std::vector<TMenuItem> Items;

  // Merges Child's top-level items into these (see the file comment).
  void MergeByGroupIndex(const TMenuModel& child);
  // Restores the items of before the merge; nothing when none was made.
  void Unmerge();
  bool Merged() const { return saved_.has_value(); }

  // Replaces Bar's menus with these items.
  void Realize(QMenuBar& bar) const;

 private:
  std::optional<std::vector<TMenuItem>> saved_;
};

// The frame's and the child's menus merged (the frame's model keeps what
// Unmerge needs).
inline void MergeByGroupIndex(TMenuModel& frame, const TMenuModel& child) { frame.MergeByGroupIndex(child); }

}  // namespace cvd::ui
