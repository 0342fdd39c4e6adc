// The frame's constant tables and its small rules, without Qt: the commands
// with their captions and short-cuts, the two main menus, the picture of a
// child's tab, the caption, the hints pane's limit and the per-user folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cvd::shell {

struct TFrameActionInfo {
  const char* Name;
  const char* Caption;
  const char* ShortCut;           // "" for none
  const char* SecondaryShortCut;  // "" for none
};
// Every command of the frame, in its stored order.
const std::vector<TFrameActionInfo>& FrameActions();

// A menu entry: an action by name, a separator ("-"), or a sub menu with
// its own caption and entries.
struct TFrameMenuEntry {
  const char* Action;   // nullptr for a sub menu or separator
  const char* Caption;  // the sub menu's caption, "-" for a separator
  int GroupIndex = 0;
  int Tag = 0;
  std::vector<TFrameMenuEntry> Items;
};
// The design-mode menu (NoUserModeMenu) and the user-mode menu.
const std::vector<TFrameMenuEntry>& DesignModeMenu();
const std::vector<TFrameMenuEntry>& UserModeMenu();
// The hidden placeholder of the user-mode table menu.
inline constexpr int kUserTableMenuPlaceholderTag = 10504;

// The picture of a child's tab: its window kind's picture of the project
// window's list.
int TabImageIndexOf(int windowKind);

// The frame's caption: Mode 0 is design mode, above it user mode.
std::string FrameCaption(const std::string& title, int mode, bool startedByRuntime);
inline constexpr const char* kStudioName = "CorvoDB Studio 4";

// The hints pane holds at most this many characters; a line that does not
// fit any more empties it first.
inline constexpr size_t kHintsLimit = 2054;
// Appends Line (and a line break) to the pane's Text; answers whether the
// pane was emptied first. A line longer than the limit by itself is cut.
bool AppendHintLine(std::string& text, const std::string& line);

// The folder of the user's own files ("…/Halvorn/CorvoDB Studio" below the
// application-data folder); without one, the project's folder, or without
// project the executable's.
std::string FramePerUserFolder(const std::string& appDataFolder, const std::string& projectFile,
                               const std::string& executableFolder);
// That folder + the file's name with Extension (".ini", ".cfg").
std::string FramePerUserFile(const std::string& perUserFolder, const std::string& file, const std::string& extension);

}  // namespace cvd::shell
