// The commands of a data window: one row per action of its action list
// (name, category, command number, caption, hint, shortcuts, tool bar
// picture), and the actions made from them. Menus, tool bars and user menus
// find a command by its number, which goes into the action's Tag.
#pragma once

#include <QtCore/QString>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/ui/core/actions.h"

namespace cvd::window {

struct TRecordCommandRow {
  const char* Name;  // the action's component name, "ActEditUndo"
  const char*
      Category;  // "Edit", "Search", "View", "Run", "Print", "File", "Window", "Help", "Obsolete"
  int Command;   // the Tag; 0 for the few actions without a number
  const char* Caption;
  const char* Hint;  // "" for none
  // The platform's shortcut texts ("Strg+N"); "" for none.
  const char* ShortCut;
  const char* SecondaryShortCut;
  int ImageIndex;  // in NoUserModeImageList; -1 for none
  bool Visible;
};

// Every action of the data window's action list, in list order.
std::span<const TRecordCommandRow> RecordCommandTable();

// The numbers of the window menu's commands (close, close all, arrange);
// the window menu is the one that holds an action with one of them.
inline constexpr int kFirstWindowMenuCommand = 24361;
inline constexpr int kLastWindowMenuCommand = 24365;

// The actions of one data window (DataWndActionList), made from the table:
// Tag, caption, hint, shortcuts, picture index and visibility; the Qt
// action's objectName is the action's name. No handlers yet.
class TDataWindowActions {
 public:
  TDataWindowActions() = default;
  TDataWindowActions(TDataWindowActions&&) = default;
  TDataWindowActions& operator=(TDataWindowActions&&) = default;

  const std::vector<std::unique_ptr<cvd::ui::TUiAction>>& Actions() const { return actions_; }
  const cvd::ui::TActionList& List() const { return list_; }
  // nullptr for a name that is not in the list.
  cvd::ui::TUiAction* Find(std::string_view name) const;

 private:
  friend TDataWindowActions MakeRecordActions();
  std::vector<std::unique_ptr<cvd::ui::TUiAction>> actions_;
  cvd::ui::TActionList list_;
};

TDataWindowActions MakeRecordActions();

}  // namespace cvd::window
