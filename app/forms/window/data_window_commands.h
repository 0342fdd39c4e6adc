// A data window's commands: its record actions, the form resource built
// over them (menus, tool bars, the status bar, the sort box), the actions
// wired to what they do, the clipboard commands following the focused
// editor, the user-mode menus from the form's filters, and the enable and
// check states the presenter decides. Owned by the window.
#pragma once

#include <QtCore/QMetaObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/menu_utils.h"
#include "app/forms/window/data_window_resource.h"
#include "app/forms/window/record_commands.h"
#include "platform/ui/core/application.h"

class QMenu;
class QString;
class QWidget;

namespace cvd::window {

class TLmxDataWindow;

class TDataWindowCommands {
 public:
  // Makes the actions and the resource over them.
  explicit TDataWindowCommands(TLmxDataWindow& window);
  ~TDataWindowCommands();
  TDataWindowCommands(const TDataWindowCommands&) = delete;
  TDataWindowCommands& operator=(const TDataWindowCommands&) = delete;

  const TDataWindowActions& Actions() const { return actions_; }
  // REQUIRES: Name is one of the actions.
  cvd::ui::TUiAction& Action(std::string_view name) const;
  const TDataWindowResource& Resource() const { return resource_; }
  // For a window that adds commands of its own to the menus; the shown
  // menu is realized again by RealizeMenu.
  TDataWindowResource& EditableResource() { return resource_; }
  void RealizeMenu();
  // Connects the actions to their commands (once, by the window).
  void WireActions();

  // The enable and check states of the actions, the status bar, the mark
  // command's check and the sort order box.
  void UpdateActions();
  void UpdateStatusBar();
  void UpdateMarkCheck();
  void SetSortComboIndex(int item);

  // Mode 0 design, 1 single-window and 2 multi-window user mode.
  void SetUserMode(int mode);
  int UserModeKind() const { return userMode_; }
  // The user-mode menu, tool bar and shortcuts from the form's filters.
  void BuildUserModeMenu(int mode);
  // The menu the frame merges into its own: the one shown.
  const cvd::ui::TMenuModel* CurrentMenu() const { return currentMenu_; }
  // The menu (of the one shown) that holds the window commands; null when
  // none does.
  const cvd::ui::TMenuItem* WindowMenuItem() const;
  QMenu* WindowMenu() const;
  QWidget* ToolBar() const { return currentToolBar_; }
  const std::vector<std::unique_ptr<app::ThvUserAction>>& UserActions() const {
    return userActions_;
  }
  // Copy, cut, delete and paste are enabled as the focused text editor,
  // its selection and the record mode allow; they follow the focus and
  // the selection.
  void UpdateClipboardCommands();
  // Runs a table tool of the frame's; says so while it is not there.
  void RunTool(const std::function<void(TLmxDataWindow&)>& tool);
  // A message box captioned "Information".
  void Information(const QString& text);

 private:
  friend class TLmxDataWindow;
  friend class TDataWindowModal;
  void On(const char* name, std::function<void()> handler);
  void ShowNotAvailable();
  // "Inhalt" and "Hilfe verwenden": the application's help; without a frame
  // that routes it, the command is not available.
  void ApplicationHelp(ui::TApplication::THelpCommand command);
  void Post(int message, std::intptr_t w, std::intptr_t l);
  void ClipboardCommand(const char* which);
  void WatchEditor(QWidget* focus);

  TLmxDataWindow& w_;
  TDataWindowActions actions_;
  TDataWindowResource resource_;
  cvd::ui::TActionList actionList_;
  std::vector<std::unique_ptr<app::ThvUserAction>> userActions_;
  const cvd::ui::TMenuModel* currentMenu_ = nullptr;
  int userMode_ = 0;
  QWidget* currentToolBar_ = nullptr;
  // The focused editor's selection signal while it is this window's.
  QMetaObject::Connection editorSelection_;
  QMetaObject::Connection focusWatch_;
};

}  // namespace cvd::window
