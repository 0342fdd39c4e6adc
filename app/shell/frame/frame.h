// TLmxFrame: the application's main window. It hosts every document window
// as an MDI child, carries the project panel with the project window, the
// tool bars, the bottom panel with the child tabs and the debugger pages
// (the hints pane among them), the status bar and the two main menus, and
// keeps the settings file. Opening and closing projects come on top of it.
#pragma once

#include <QtWidgets/QMainWindow>
#include <QtWidgets/QStatusBar>

#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <string>

#include "app/base/standard_form.h"
#include "app/dialogs/network_dialog.h"
#include "app/shell/frame/frame_tables.h"
#include "app/model/project/settings_file.h"
#include "app/model/project/ui_configuration.h"
#include "app/shell/projectwindow/project_window.h"
#include "platform/ui/core/actions.h"
#include "platform/ui/core/mdi_host.h"
#include "platform/ui/core/menu_model.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/core/shell.h"

class QLabel;
class QPlainTextEdit;
class QSplitter;
class QTabBar;
class QTabWidget;
class QToolBar;
class QTreeWidget;

namespace cvd::ui {
class TApplication;
}

namespace cvd::shell {

// The frame's status bar: panels, or one simple text while the
// application shows a hint.
class TFrameStatusBar : public QStatusBar {
 public:
  explicit TFrameStatusBar(QWidget* parent = nullptr);
  QLabel* Panel() const { return panel_; }
  // A text switches to the simple panel; an empty one back to the panels.
  void SetSimpleText(const QString& text);
  bool SimplePanel() const { return simple_; }

 private:
  QLabel* panel_;
  bool simple_ = false;
};

// The page on using the help.
inline constexpr const char* kHelpOnHelpTopic = "hilfe";

// Help pages by topic: "<help folder>/<topic>.html" opened through the
// shell; a topic without a page is told in the hints pane.
class THelpRouter {
 public:
  THelpRouter(ui::IShell& shell, std::function<void(const std::string&)> hint)
      : shell_(shell), hint_(std::move(hint)) {}
  // The folder of the pages; empty: no help.
  std::string HelpFolder;
  bool ShowTopic(const std::string& topic);
  bool ShowContents() { return ShowTopic("index"); }

 private:
  ui::IShell& shell_;
  std::function<void(const std::string&)> hint_;
};

// Where the frame finds its files.
struct TFrameEnvironment {
  std::string ExecutablePath;
  // The user's application-data folder; empty when there is none.
  std::string AppDataFolder;
};

class TLmxFrame : public QMainWindow {
 public:
  TLmxFrame(ui::IPromptService& prompts, ui::IShell& shell, TFrameEnvironment environment,
            QWidget* parent = nullptr);
  // Saves the settings file.
  ~TLmxFrame() override;

  // Mode 0 design, 1 single-window user mode, 2 multi-window user mode.
  int Mode = 0;
  bool StartedByRuntime = false;
  bool ModalActive = false;
  bool ClosingFrame = false;
  TLmxSettings Settings;
  // The window configurations of the open project (its ".cfg" file): a
  // child takes its placement from there when it opens and leaves it there
  // when it closes.
  TLmxUIConfiguration WindowConfigurations;
  // The menu a child merges into the frame's while it is current (a data
  // window's); none: nothing is merged.
  std::function<const ui::TMenuModel*(app::TLmxStandardForm& child)> ChildMenuOf;
  // The items in place of the user mode's table menu placeholder and of
  // the recent projects; none while not set.
  std::function<std::vector<ui::TMenuItem>()> UserTableMenuItems;
  std::function<std::vector<ui::TMenuItem>()> HistoryMenuItems;
  // The open windows, after the commands of "&Fenster".
  std::function<std::vector<ui::TMenuItem>()> WindowListMenuItems;
  // Builds the main menu again (after the tables or the history changed).
  void RebuildMenu() { RealizeMenu(); }
  // How the settings dialog is shown (modal when not set).
  std::function<int(QDialog&)> RunSettingsDialog;

  ui::TMdiHost& MdiHost() const { return *mdi_; }
  TLmxProjectWindow& ProjectWindow() const { return *projectWindow_; }
  QWidget& ProjectTreePanel() const { return *projectPanel_; }
  QWidget& FrameControlBar() const { return *controlBar_; }
  QToolBar& FrameToolBar() const { return *frameToolBar_; }
  QToolBar& DebugToolBar() const { return *debugToolBar_; }
  QWidget& FrameBottomPanel() const { return *bottomPanel_; }
  QTabBar& FrameTabControl() const { return *tabs_; }
  QTabWidget& DebuggerPageControl() const { return *debuggerPages_; }
  QPlainTextEdit& HintsEdit() const { return *hints_; }
  QTreeWidget& LocalVariablesListView() const { return *locals_; }
  TFrameStatusBar& FrameStatusBar() const { return *statusBar_; }
  QWidget& StatusBarPanel() const { return *statusPanel_; }
  ui::TUiAction& Action(const std::string& name) const { return *actions_.at(name); }
  // The names of the frame's own actions, in name order.
  std::vector<std::string> ActionNames() const {
    std::vector<std::string> names;
    for (const auto& entry : actions_) names.push_back(entry.first);
    return names;
  }
  THelpRouter& HelpRouter() { return help_; }

  std::string PerUserFolder() const;
  std::string PerUserFile(const std::string& file, const std::string& extension) const;
  std::string SettingsFile() const;
  void LoadSettings();
  bool SaveSettings();
  // The settings command; true after OK (the project is then modified).
  bool EditSettings();

  void SetModeLayout(int mode);
  // The debug tool bar and the "&Debug" menu, shown while a program is
  // debugged.
  void ShowDebugCommands(bool visible);
  void UpdateCaption(const std::string& title);
  void ShowProjectPanel(bool visible);
  void SetProjectPanelAlign(bool right);
  bool ProjectPanelRight() const { return Settings.ProjectPanelRight; }

  void AddHint(const std::string& text);
  // Empties the hints pane.
  void ClearHints();
  // The application's hint: the status bar's simple text.
  void ApplicationHint(const QString& hint);
  // Sets the application object's hooks (modal runs, exceptions, hints).
  void HookApplication(ui::TApplication& application);

  // Every child the frame opens comes here once.
  void RegisterChildWindow(app::TLmxStandardForm& form);
  app::TLmxStandardForm* ActiveChild() const;
  int ChildCount() const;
  app::TLmxStandardForm* Child(int index) const;
  app::TLmxStandardForm* FindChildByCaption(const QString& caption) const;
  app::TLmxStandardForm* FindChildWindow(const QString& elementName, int kind, bool design) const;
  void ActivateChild(app::TLmxStandardForm& form);
  bool CloseChild(app::TLmxStandardForm& form);
  bool CloseAllButProjectWindow();
  app::TLmxStandardForm* CurrentTabChild() const { return tabChild_; }

  // The message of the start-up (WM_USER + 1); the start-up sets it.
  std::function<void()> OnStartUpMessage;
  // The project's part of closing the frame and of changing modes; each is
  // skipped while not set (a missing CloseProject counts as closed).
  std::function<bool()> OnCloseProject;
  std::function<void()> OnSaveProjectConfiguration;
  std::function<void()> OnLoadProjectConfiguration;
  std::function<void()> OnRunOpenProjectProcedure;

  // Changes between design mode (0) and the user modes: every child is
  // closed first; when one refuses, nothing changes. False then.
  bool SetMode(int mode);
  // Whether the frame may close now: a frame the runtime started may; while
  // testing from design mode it goes back to design mode instead.
  bool FrameCloseQuery();

 protected:
  // The frame's posted messages: WM_USER + 1 start-up, + 2 close every
  // child, + 3 close the child in WParam, + 4 focus the active child.
  bool event(QEvent* event) override;
  // Closing the frame: the project first, then the close query.
  void closeEvent(QCloseEvent* event) override;
  // A child's configuration beyond its placement, from the frame's list
  // into the window's and back: a data window's grid layouts, sort index
  // and page here. A frame that opens more kinds of windows adds what
  // theirs keep (the table window's layout form).
  virtual void ReadChildState(const TLmxFormConfiguration& saved, app::TLmxFormConfiguration& config);
  virtual void WriteChildState(const app::TLmxFormConfiguration& config, TLmxFormConfiguration& saved);
  // The child's configuration into the frame's list, marked open (the
  // project closes with it shown) or closed.
  void StoreChildConfiguration(app::TLmxStandardForm& form, bool open);

 private:
  void BuildComponents();
  void BuildActions();
  void RealizeMenu();
  void SetCurrentTabChild(app::TLmxStandardForm* child);
  void GiveBackBars(app::TLmxStandardForm& child);
  void MergeBars(app::TLmxStandardForm& child);
  void PlaceToolBars(QWidget* childBar);
  void ChildClosed(app::TLmxStandardForm& form);
  int TabOf(const app::TLmxStandardForm* form) const;

  ui::IPromptService& prompts_;
  ui::IShell& shell_;
  TFrameEnvironment environment_;
  THelpRouter help_;
  std::map<std::string, std::unique_ptr<ui::TUiAction>> actions_;
  ui::TActionList actionList_;
  ui::TMenuModel designMenu_, userMenu_;
  const ui::TMenuModel* mergedMenu_ = nullptr;
  std::unique_ptr<TLmxNetworkDialog> networkDialog_;
  ui::TMdiHost* mdi_;
  TLmxProjectWindow* projectWindow_;
  QWidget* projectPanel_;
  QSplitter* projectSplitter_;
  QSplitter* bottomSplitter_;
  QWidget* controlBar_;
  QToolBar* frameToolBar_;
  QToolBar* debugToolBar_;
  QWidget* bottomPanel_;
  QTabBar* tabs_;
  QTabWidget* debuggerPages_;
  QPlainTextEdit* hints_;
  QTreeWidget* locals_;
  QWidget* statusPanel_;
  TFrameStatusBar* statusBar_;
  std::string hintsText_;
  app::TLmxStandardForm* tabChild_ = nullptr;
  bool debuggerActive_ = false;
  ui::TApplication* hookedApplication_ = nullptr;
};

}  // namespace cvd::shell
