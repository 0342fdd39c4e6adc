/*
 * Runs an MDI main window made of a control bar, a project panel beside the child host, a bottom
 * panel with hints and child tabs, and a status panel. A child passed to RegisterChildWindow gets
 * its saved placement and a tab; SetCurrentTabChild then returns the previous child's bars and
 * merges the new one's tool bar, status bar and menu into the frame. Mode, 0 for design and
 * non-zero for user mode, decides which panels show and which menu model RealizeMenu rebuilds.
 * When a child closes, its state goes into WindowConfigurations, where the next registration with
 * the same name, kind and design flag finds it. Widgets must exist before actions, and both before
 * the mode layout and the settings are applied.
 */
#include "app/shell/frame/frame.h"

#include <QtCore/QTimer>

#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtGui/QCloseEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/base/standard_form.h"
#include "app/dialogs/dialog_text.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/update_lock.h"

namespace cvd::shell {

namespace {

// PortableText keeps the key names in the action table independent of the language the user
// interface runs in.
QKeySequence KeyOf(const char* text) {
  return QKeySequence::fromString(QString::fromLatin1(text), QKeySequence::PortableText);
}

// Returns the same pointer with its own type, so that creating, naming and storing a widget fit in
// one expression.
template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// The local variables list: the value column takes the width the name
// column leaves.
class TLocalVariablesView : public QTreeWidget {
 protected:
  // The base class runs first so that the viewport already has its new width. With a viewport of
  // 600 and a name column of 200 the value column gets 400; with a viewport of 150 the difference
  // is negative and qMax makes it 0.
  void resizeEvent(QResizeEvent* event) override {
    QTreeWidget::resizeEvent(event);
    setColumnWidth(1, qMax(0, viewport()->width() - columnWidth(0)));
  }
};

constexpr int kFormRole = Qt::UserRole + 1;

// Runs OnResize after each resize of the widget it watches.
class TResizeWatch : public QObject {
 public:
  // The watched widget becomes the parent and so deletes the watch along with itself; the caller
  // need not keep the pointer.
  TResizeWatch(QWidget& watched, std::function<void()> onResize) : QObject(&watched), onResize_(std::move(onResize)) {
    watched.installEventFilter(this);
  }

 protected:
  // Returning false lets the widget handle the resize itself as well. The callback runs before the
  // widget's own resize handler, but its geometry is already the new one.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && watched == parent()) onResize_();
    return false;
  }

 private:
  std::function<void()> onResize_;
};

// A data window's grid layouts, sort index and page between the stored
// configuration and the window's own; other windows have none.
void CopyDataWindowState(const TLmxFormConfiguration& from, app::TLmxFormConfiguration& to) {
  // Both sides must be of the data window types. If either cast fails, the target is left as it
  // was, so callers may pass the configuration of any window kind.
  const auto* stored = dynamic_cast<const TLmxDataWindowConfiguration*>(&from);
  auto* state = dynamic_cast<app::TLmxDataWindowState*>(&to);
  if (stored == nullptr || state == nullptr) return;
  state->GridOwnerName = stored->GridFormats.OwnerName;
  // The formats are replaced, not added to, so a state that is filled twice holds no duplicates.
  // Columns are appended in stored order, which keeps their sequence across a round trip.
  state->GridFormats.clear();
  for (const auto& format : stored->GridFormats.Formats) {
    app::TLmxGridFormatState& f = state->GridFormats.emplace_back();
    f.GridName = format->GridName;
    for (const TLmxGridColumn& c : format->Columns) f.Columns.push_back({c.Name, c.Caption, c.Width});
  }
  state->IndexName = stored->IndexName;
  state->PageIndex = stored->PageIndex;
}

// The way back, from the window's state to the stored configuration. The old formats are cleared
// before the owner name is set and the new formats are added one by one with their columns.
void CopyDataWindowState(const app::TLmxFormConfiguration& from, TLmxFormConfiguration& to) {
  const auto* state = dynamic_cast<const app::TLmxDataWindowState*>(&from);
  auto* stored = dynamic_cast<TLmxDataWindowConfiguration*>(&to);
  if (stored == nullptr || state == nullptr) return;
  stored->ClearGridFormats();
  stored->GridFormats.OwnerName = state->GridOwnerName;
  for (const app::TLmxGridFormatState& f : state->GridFormats) {
    TLmxGridFormat* format = stored->GridFormats.AddFormat(f.GridName);
    for (const app::TLmxGridColumnState& c : f.Columns) format->AddColumn(c.Name, c.Caption, c.Width);
  }
  stored->IndexName = state->IndexName;
  stored->PageIndex = state->PageIndex;
}

}  // namespace

// The argument types pick the overload of CopyDataWindowState: here from the stored form to the
// window's, in WriteChildState the other way round.
void TLmxFrame::ReadChildState(const TLmxFormConfiguration& saved, app::TLmxFormConfiguration& config) {
  CopyDataWindowState(saved, config);
}

void TLmxFrame::WriteChildState(const app::TLmxFormConfiguration& config, TLmxFormConfiguration& saved) {
  CopyDataWindowState(config, saved);
}

// ---- status bar and help -------------------------------------------------------

TFrameStatusBar::TFrameStatusBar(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("FrameStatusBar"));
  setSizeGripEnabled(false);
  panel_ = new QLabel;
  panel_->setObjectName(QStringLiteral("StatusPanel0"));
  addWidget(panel_, 1);
}

// Empty text ends the simple display and brings the panel back; other text hides the panel and
// shows as a message in its place.
void TFrameStatusBar::SetSimpleText(const QString& text) {
  simple_ = !text.isEmpty();
  panel_->setVisible(!simple_);
  if (simple_) showMessage(text);
  else clearMessage();
}

// True only if the page exists and the shell opened it. With the folder "/opt/a.help" and the
// topic "x" the page is "/opt/a.help/x.html". An empty HelpFolder gives no page, and each failure
// ends in the same hint line, if a hint function was given.
bool THelpRouter::ShowTopic(const std::string& topic) {
  const std::string page = HelpFolder.empty() ? "" : HelpFolder + "/" + topic + ".html";
  if (!page.empty() && QFileInfo::exists(QString::fromStdString(page)) &&
      shell_.Open(QUrl::fromLocalFile(QString::fromStdString(page)).toString()))
    return true;
  if (hint_) hint_("Keine Hilfe zum Thema '" + topic + "' vorhanden.");
  return false;
}

// ---- frame -----------------------------------------------------------------------

TLmxFrame::TLmxFrame(ui::IPromptService& prompts, ui::IShell& shell, TFrameEnvironment environment, QWidget* parent)
    : QMainWindow(parent),
      prompts_(prompts),
      shell_(shell),
      environment_(std::move(environment)),
      help_(shell, [this](const std::string& line) { AddHint(line); }) {
  setObjectName(QStringLiteral("LmxFrame"));
  // The order matters: BuildActions puts buttons on the tool bars and an action on the tabs made
  // here. The layout and settings calls at the end look up actions and build the menu, so they
  // must follow both.
  BuildComponents();
  BuildActions();
  networkDialog_ = std::make_unique<TLmxNetworkDialog>(prompts_, this);
  // The help pages lie beside the executable, named after it.
  if (!environment_.ExecutablePath.empty())
    help_.HelpFolder = FolderOf(environment_.ExecutablePath) + "/" + NameOf(environment_.ExecutablePath) + ".help";
  ShowProjectPanel(false);
  SetModeLayout(0);
  LoadSettings();
}

TLmxFrame::~TLmxFrame() {
  // Saved first, while the child widgets whose sizes are read still exist; the base class deletes
  // them only after this body has run.
  SaveSettings();
  // The application outlives the frame; its hooks must not reach it.
  if (hookedApplication_ && hookedApplication_ == ui::TApplication::Instance()) {
    // The hooks are cleared only while the hooked application is still the current instance, so
    // that an outdated pointer is not followed.
    hookedApplication_->OnModalBegin = nullptr;
    hookedApplication_->OnModalEnd = nullptr;
    hookedApplication_->OnException = nullptr;
    hookedApplication_->OnHint = nullptr;
    hookedApplication_->OnShortCut = nullptr;
    hookedApplication_->OnHelpCommand = nullptr;
  }
  // Children are deleted by the base class destructor, when the frame's own members are already
  // gone. A callback left in place could then run on a half destroyed frame.
  for (int i = ChildCount() - 1; i >= 0; --i) {
    app::TLmxStandardForm* child = Child(i);
    child->OnChildActivate = nullptr;
    child->OnChildDeactivate = nullptr;
    child->OnChildClose = nullptr;
    child->OnChildCloseQuery = nullptr;
    child->OnChildDestroy = nullptr;
  }
}

void TLmxFrame::BuildComponents() {
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The control bar places its tool bars itself (a child's bar between the
  // frame's and the debugger's).
  controlBar_ = Named(new QWidget, "FrameControlBar");
  controlBar_->setFixedHeight(30);
  frameToolBar_ = Named(new QToolBar(controlBar_), "FrameToolBar");
  debugToolBar_ = Named(new QToolBar(controlBar_), "DebugToolBar");
  debugToolBar_->hide();
  layout->addWidget(controlBar_);
  // A child's bar is fitted again to the frame's width.
  new TResizeWatch(*controlBar_, [this] {
    // The child's bar is the first widget here that is neither one of the frame's two bars nor
    // hidden. isHidden is asked, not isVisible, because it also gives the right answer while the
    // frame itself is not yet on screen.
    for (QObject* child : controlBar_->children()) {
      auto* bar = qobject_cast<QWidget*>(child);
      if (bar != nullptr && bar != frameToolBar_ && bar != debugToolBar_ && !bar->isHidden()) {
        PlaceToolBars(bar);
        return;
      }
    }
  });

  bottomSplitter_ = Named(new QSplitter(Qt::Vertical), "FrameBottomSplitter");
  projectSplitter_ = Named(new QSplitter(Qt::Horizontal), "FrameProjectSplitter");
  projectPanel_ = Named(new QWidget, "ProjectTreePanel");
  auto* panelLayout = new QVBoxLayout(projectPanel_);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  projectWindow_ = new TLmxProjectWindow(prompts_, projectPanel_);
  panelLayout->addWidget(projectWindow_);
  projectWindow_->SetProject(nullptr);
  mdi_ = Named(new ui::TMdiHost, "MdiHost");
  // A user-mode frame shows its own menus again once its last child is
  // gone, which a child's close is too early to tell.
  mdi_->OnChildDestroyed = [this](QWidget*) {
    // The zero timer runs once the event loop is reached again, when the child has left the host.
    // With the frame as context object the call is dropped if the frame goes first.
    QTimer::singleShot(0, this, [this] {
      if (Mode != 0 && !ClosingFrame) RealizeMenu();
    });
  };
  projectSplitter_->addWidget(projectPanel_);
  projectSplitter_->addWidget(mdi_);
  // The factor is kept in the size policy of the widget, not in the splitter position. It
  // therefore stays with the MDI host when SetProjectPanelAlign moves the panel to the other side.
  projectSplitter_->setStretchFactor(1, 1);
  projectSplitter_->setSizes({217, 800});

  bottomPanel_ = Named(new QWidget, "FrameBottomPanel");
  auto* bottomLayout = new QVBoxLayout(bottomPanel_);
  bottomLayout->setContentsMargins(0, 0, 0, 0);
  bottomLayout->setSpacing(0);
  tabs_ = Named(new QTabBar, "FrameTabControl");
  tabs_->setShape(QTabBar::RoundedSouth);
  tabs_->setDrawBase(false);
  tabs_->setExpanding(false);
  debuggerPages_ = Named(new QTabWidget, "DebuggerPageControl");
  hints_ = Named(new QPlainTextEdit, "HintsEdit");
  hints_->setReadOnly(true);
  auto* localsView = new TLocalVariablesView;
  // The cast makes Named return a plain QTreeWidget, the type under which the list is kept; the
  // resize behaviour still comes from the derived class.
  locals_ = Named(static_cast<QTreeWidget*>(localsView), "LocalVariablesListView");
  locals_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Wert")});
  locals_->setRootIsDecorated(false);
  locals_->setColumnWidth(0, 200);
  locals_->setColumnWidth(1, 400);
  debuggerPages_->addTab(hints_, QStringLiteral("Hinweise"));
  debuggerPages_->addTab(locals_, QStringLiteral("Lokale Variablen"));
  debuggerPages_->addTab(Named(new QWidget, "StdElementPage"), QStringLiteral("Standard-Elemente"));
  debuggerPages_->addTab(Named(new QWidget, "TableElementPage"), QStringLiteral("Tabellen-Element"));
  // Pages 1 to 3 start hidden, which leaves only the hints page at index 0.
  for (int page = 1; page < 4; ++page) debuggerPages_->setTabVisible(page, false);
  bottomLayout->addWidget(debuggerPages_, 1);
  bottomLayout->addWidget(tabs_);
  bottomSplitter_->addWidget(projectSplitter_);
  bottomSplitter_->addWidget(bottomPanel_);
  // Only the upper part has a stretch factor, so added frame height goes to the child windows
  // while the bottom panel keeps its height.
  bottomSplitter_->setStretchFactor(0, 1);
  bottomSplitter_->setSizes({500, 108});
  layout->addWidget(bottomSplitter_, 1);

  statusPanel_ = Named(new QWidget, "StatusBarPanel");
  auto* statusLayout = new QVBoxLayout(statusPanel_);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusBar_ = new TFrameStatusBar;
  statusLayout->addWidget(statusBar_);
  layout->addWidget(statusPanel_);
  setCentralWidget(central);

  connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
    // The index is -1 once the last tab is gone. The first tab added becomes current before
    // RegisterChildWindow has set its data, so the pointer read here is null and the change is
    // ignored. The comparison with tabChild_ ends the loop in which activating a child selects its
    // tab, which would activate the child again.
    if (index < 0) return;
    auto* form = reinterpret_cast<app::TLmxStandardForm*>(tabs_->tabData(index).value<quintptr>());
    if (form && form != tabChild_) mdi_->Activate(form);
  });
}

// Makes one action per entry of FrameActions and files it under its name. The map owns the actions
// and actionList_ holds plain pointers, so an action must not leave the map while the list is in
// use.
void TLmxFrame::BuildActions() {
  for (const auto& info : FrameActions()) {
    auto action = std::make_unique<ui::TUiAction>();
    action->QtAction()->setObjectName(QString::fromLatin1(info.Name));
    action->SetCaption(FromAnsi(info.Caption));
    QList<QKeySequence> keys;
    // An empty shortcut string adds no key, so an action can end up with none, one or two.
    if (*info.ShortCut) keys << KeyOf(info.ShortCut);
    if (*info.SecondaryShortCut) keys << KeyOf(info.SecondaryShortCut);
    action->SetShortCuts(keys);
    // Being added to the frame itself, the action answers to its shortcut even when no menu or
    // button shows it.
    addAction(action->QtAction());
    actionList_.Add(action.get());
    actions_[info.Name] = std::move(action);
  }
  const auto on = [this](const char* name, std::function<void()> run) {
    Action(name).OnExecute = [run = std::move(run)](ui::TUiAction&) { run(); };
  };
  on("ActFileSettings", [this] { EditSettings(); });
  on("ActFileExit", [this] { close(); });
  on("ActWindowTileVertical", [this] { mdi_->Tile(false); });
  on("ActWindowTileHorizontal", [this] { mdi_->Tile(true); });
  on("ActWindowCascade", [this] { mdi_->Cascade(); });
  on("ActWindowMinimizeAll", [this] { mdi_->MinimizeAll(); });
  on("ActWindowArrange", [this] { mdi_->ArrangeIcons(); });
  on("ActWindowClose", [this] {
    if (auto* child = ActiveChild()) CloseChild(*child);
  });
  on("ActWindowCloseAll", [this] { CloseAllButProjectWindow(); });
  on("ActWindowProjectNavigatorAlign", [this] { SetProjectPanelAlign(!Settings.ProjectPanelRight); });
  on("ActWindowProjectNavigatorToggle", [this] { ShowProjectPanel(projectPanel_->isHidden()); });
  on("ActHelpContents", [this] { help_.ShowContents(); });
  // Commands that belong to projects and the debugger join with them;
  // until then they stay disabled.
  for (auto& [name, action] : actions_) action->SetEnabled(static_cast<bool>(action->OnExecute));
  Action("ActWindowProjectNavigatorToggle").QtAction()->setCheckable(true);
  // The child tabs' pop-up menu.
  tabs_->setContextMenuPolicy(Qt::ActionsContextMenu);
  tabs_->addAction(Action("ActWindowClose").QtAction());

  // The pictures are the style's own.
  const QStyle* s = style();
  // The order of the table is the order of the buttons from left to right.
  const std::pair<const char*, QStyle::StandardPixmap> frameButtons[] = {
      {"ActFileOpenProject", QStyle::SP_DialogOpenButton},
      {"ActFileSave", QStyle::SP_DialogSaveButton},
      {"ActFileApplicationTest", QStyle::SP_MediaPlay},
      {"ActHelpContents", QStyle::SP_DialogHelpButton},
      {"ActWindowProjectNavigatorToggle", QStyle::SP_FileDialogListView}};
  for (const auto& [name, icon] : frameButtons) {
    Action(name).QtAction()->setIcon(s->standardIcon(icon));
    frameToolBar_->addAction(Action(name).QtAction());
  }
  const std::pair<const char*, QStyle::StandardPixmap> debugButtons[] = {
      {"ActDebugStepOver", QStyle::SP_MediaSkipForward}, {"ActDebugTraceInto", QStyle::SP_ArrowDown},
      {"ActDebugEvaluate", QStyle::SP_FileDialogInfoView}, {"ActDebugContinue", QStyle::SP_MediaPlay},
      {"ActDebugPause", QStyle::SP_MediaPause},            {"ActDebugReset", QStyle::SP_MediaStop}};
  for (const auto& [name, icon] : debugButtons) {
    Action(name).QtAction()->setIcon(s->standardIcon(icon));
    debugToolBar_->addAction(Action(name).QtAction());
  }
  for (QToolBar* bar : {frameToolBar_, debugToolBar_}) {
    bar->setIconSize(QSize(20, 20));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  }
  PlaceToolBars(nullptr);
}

namespace {

using TItemsHook = std::function<std::vector<ui::TMenuItem>()>;

// Turns one entry of a static menu table into a menu item and calls itself for the sub-items. An
// entry with an action takes the action's present caption, so a caption changed at run time shows
// after the next RealizeMenu. A name missing from the action map makes at() throw.
ui::TMenuItem MenuItemOf(const TFrameMenuEntry& entry, const std::map<std::string, std::unique_ptr<ui::TUiAction>>& actions,
                         const TItemsHook& tableItems, const TItemsHook& historyItems,
                         const TItemsHook& windowItems = nullptr) {
  ui::TMenuItem item;
  item.GroupIndex = entry.GroupIndex;
  item.Tag = entry.Tag;
  if (entry.Action) {
    item.Action = actions.at(entry.Action).get();
    item.Caption = item.Action->Caption();
  } else {
    item.Caption = FromAnsi(entry.Caption);
  }
  for (const auto& sub : entry.Items) {
    // The hidden placeholder of the table menu stands for the tables' items.
    if (sub.Tag == kUserTableMenuPlaceholderTag) {
      // Without a hook the placeholder simply drops out; it never becomes an item itself.
      if (tableItems)
        for (ui::TMenuItem& table : tableItems()) item.Items.push_back(std::move(table));
      continue;
    }
    // The window list hook is not handed down, so only a top-level entry can get the window list.
    item.Items.push_back(MenuItemOf(sub, actions, tableItems, historyItems));
  }
  // The open windows follow the entry's own items, with a separator only if there are any: five
  // items and two windows make eight, while five items and no window stay five.
  if (windowItems && entry.GroupIndex == 8 && !entry.Items.empty()) {
    std::vector<ui::TMenuItem> windows = windowItems();
    if (!windows.empty()) {
      ui::TMenuItem separator;
      separator.Caption = QStringLiteral("-");
      item.Items.push_back(std::move(separator));
    }
    for (ui::TMenuItem& window : windows) item.Items.push_back(std::move(window));
  }
  // This entry is known by its caption alone, so a new wording in the menu table must be matched
  // here or the list stays unfilled. With no earlier projects the item is shown disabled.
  if (!entry.Action && entry.Items.empty() && item.Caption == QStringLiteral("Zuletzt ge\u00f6ffnete Projekte") &&
      historyItems) {
    item.Items = historyItems();
    item.Enabled = !item.Items.empty();
  }
  return item;
}

}  // namespace

void TLmxFrame::ShowDebugCommands(bool visible) {
  // An unchanged state returns at once and spares the menu rebuild. In user mode the flag is still
  // noted, but the debug tool bar stays hidden.
  if (visible == debuggerActive_) return;
  debuggerActive_ = visible;
  debugToolBar_->setVisible(visible && Mode == 0);
  RealizeMenu();
}

// Builds the menu anew from the tables on every call, because captions, the number of children,
// the debugger state and the hooks' items may have changed. Code that changes one of these has to
// call it again, since the items hold copies of the captions.
void TLmxFrame::RealizeMenu() {
  const bool user = Mode != 0;
  ui::TMenuModel& model = user ? userMenu_ : designMenu_;
  // An earlier merge is undone before the items are cleared; it is made afresh below from
  // mergedMenu_.
  if (model.Merged()) model.Unmerge();
  model.Items.clear();
  for (const auto& entry : user ? UserModeMenu() : DesignModeMenu()) {
    // The debug menu shows only while debugging; the user mode's own menus
    // only while no child window is open.
    if (!user && std::string(entry.Caption) == "&Debug" && !debuggerActive_) continue;
    if (user && ChildCount() > 0) continue;
    model.Items.push_back(MenuItemOf(entry, actions_, UserTableMenuItems, HistoryMenuItems, WindowListMenuItems));
  }
  // In user mode with a child open no entry was added above, so the bar then shows only what the
  // child's menu brings.
  if (mergedMenu_) model.MergeByGroupIndex(*mergedMenu_);
  model.Realize(*menuBar());
}

std::string TLmxFrame::PerUserFolder() const {
  return FramePerUserFolder(environment_.AppDataFolder, "", FolderOf(environment_.ExecutablePath));
}

std::string TLmxFrame::PerUserFile(const std::string& file, const std::string& extension) const {
  return FramePerUserFile(PerUserFolder(), file, extension);
}

std::string TLmxFrame::SettingsFile() const { return PerUserFile(environment_.ExecutablePath, ".ini"); }

void TLmxFrame::LoadSettings() {
  os::TIniFile ini(SettingsFile());
  const QRect g = geometry();
  // The present geometry is the starting value. The last two fields are the maximised and the
  // normal flag, in the order in which SaveSettings fills them.
  TFramePlacement placement{g.left(), g.top(), g.width(), g.height(), false, true};
  shell::LoadSettings(ini, Settings, placement, true);
  QRect restored(placement.Left, placement.Top, placement.Width, placement.Height);
  // A settings file from a larger screen leaves no part of the frame out of
  // reach. A maximised frame takes the screen itself: without a window
  // manager the state alone leaves it at its first small size.
  if (const QScreen* s = screen(); s != nullptr && !s->availableGeometry().isEmpty())
    restored = placement.Maximized ? s->availableGeometry() : app::FitIntoArea(restored, s->availableGeometry());
  setGeometry(restored);
  if (placement.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
  // The side must be set before the sizes, because it decides the panel's index in the splitter.
  // With the panel on the right and a width of 250, sizes[1] becomes 250 and sizes[0] keeps the
  // MDI host's value.
  SetProjectPanelAlign(Settings.ProjectPanelRight);
  QList<int> sizes = projectSplitter_->sizes();
  const int panel = Settings.ProjectPanelRight ? 1 : 0;
  sizes[panel] = Settings.ProjectPanelWidth;
  projectSplitter_->setSizes(sizes);
  projectWindow_->SetInspectorHeight(Settings.InspectorHeight);
}

bool TLmxFrame::SaveSettings() {
  const bool maximized = isMaximized() || (windowState() & Qt::WindowMaximized);
  // The two flags together tell three states apart: maximised gives true and false, minimised
  // false and false, an ordinary window false and true.
  const bool normal = !maximized && !isMinimized();
  const QRect g = geometry();
  TFramePlacement placement{g.left(), g.top(), g.width(), g.height(), maximized, normal};
  // A hidden or zero-width panel leaves the last known width in the settings, so the panel comes
  // back at its old size after a run that ended with it hidden.
  if (projectPanel_->width() > 0 && !projectPanel_->isHidden()) Settings.ProjectPanelWidth = projectPanel_->width();
  Settings.InspectorHeight = projectWindow_->InspectorHeight();
  return shell::SaveSettings(SettingsFile(), Settings, placement, true);
}

bool TLmxFrame::EditSettings() {
  // A false result leaves the project's Modified flag alone; an accepted dialog marks the project
  // as changed.
  if (!shell::EditSettings(Settings, *networkDialog_, prompts_, RunSettingsDialog)) return false;
  projectWindow_->Model().Modified = true;
  return true;
}

// Mode is set first because RealizeMenu and UpdateCaption below read it. The status and bottom
// panels are hidden up front, and each branch shows only what its mode needs. In user mode the
// control bar is left as it is, since a child's tool bar still sits there.
void TLmxFrame::SetModeLayout(int mode) {
  Mode = mode;
  statusPanel_->hide();
  bottomPanel_->hide();
  const bool user = mode != 0;
  if (user) {
    projectPanel_->hide();
    frameToolBar_->hide();
    debugToolBar_->hide();
    debuggerPages_->hide();
    statusPanel_->show();
    tabs_->hide();
  } else {
    // With a project open the panel is shown in any case; without one it keeps its present
    // visibility, which also counts as hidden while the frame is not on screen.
    projectPanel_->setVisible(!projectWindow_->Model().Project() ? projectPanel_->isVisible() : true);
    controlBar_->show();
    frameToolBar_->show();
    statusPanel_->show();
    debuggerPages_->show();
    tabs_->show();
    bottomPanel_->show();
  }
  RealizeMenu();
  const TLmxProject* project = projectWindow_->Model().Project();
  UpdateCaption(project ? project->Name : "");
}

void TLmxFrame::UpdateCaption(const std::string& title) {
  // Window and application get the same text. The project name may be empty, which is how callers
  // report that no project is open.
  const QString caption = FromAnsi(FrameCaption(title, Mode, StartedByRuntime));
  setWindowTitle(caption);
  if (auto* app = ui::TApplication::Instance()) app->SetTitle(caption);
}

void TLmxFrame::ShowProjectPanel(bool visible) {
  projectPanel_->setVisible(visible);
  projectWindow_->setVisible(visible);
  Action("ActWindowProjectNavigatorToggle").QtAction()->setChecked(visible);
}

void TLmxFrame::SetProjectPanelAlign(bool right) {
  Settings.ProjectPanelRight = right;
  // A widget already in the splitter is moved by insertWidget, not added a second time.
  projectSplitter_->insertWidget(right ? 1 : 0, projectPanel_);
  // The caption names the side the command would move the panel to next, hence the opposite of the
  // present one. The menu holds a copy of it and has to be rebuilt afterwards.
  Action("ActWindowProjectNavigatorAlign")
      .SetCaption(right ? QStringLiteral("Projektfenster links &anordnen")
                        : QStringLiteral("Projektfenster rechts &anordnen"));
  RealizeMenu();
}

void TLmxFrame::AddHint(const std::string& text) {
  // A true result empties the view and lets it repaint before the text is set. Handlers run by
  // processEvents may add hints of their own; setPlainText then shows hintsText_ as it stands
  // after them.
  if (AppendHintLine(hintsText_, text)) {
    hints_->clear();
    QApplication::processEvents();
  }
  hints_->setPlainText(FromAnsi(hintsText_));
}

void TLmxFrame::ClearHints() {
  // Both have to go: AddHint refills the view from hintsText_, so old lines left there would come
  // back with the next hint.
  hintsText_.clear();
  hints_->clear();
}

void TLmxFrame::ApplicationHint(const QString& hint) { statusBar_->SetSimpleText(hint); }

void TLmxFrame::HookApplication(ui::TApplication& application) {
  // Kept so that the destructor can take back the hooks below, which all refer to this frame.
  hookedApplication_ = &application;
  application.OnModalBegin = [this] { ModalActive = true; };
  application.OnModalEnd = [this] { ModalActive = false; };
  application.OnException = [this](const QString& message) {
    prompts_.MessageBox(message, QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Warning);
  };
  application.OnHint = [this](const QString& hint) { ApplicationHint(hint); };
  application.OnShortCut = [](int, Qt::KeyboardModifiers) { return false; };
  // The windows' help commands reach the frame's help pages.
  application.OnHelpCommand = [this](ui::TApplication::THelpCommand command) {
    // Every command other than Contents leads to the topic about using the help.
    if (command == ui::TApplication::THelpCommand::Contents) help_.ShowContents();
    else help_.ShowTopic(kHelpOnHelpTopic);
  };
  UpdateCaption(projectWindow_->Model().Project() ? projectWindow_->Model().Project()->Name : "");
}

bool TLmxFrame::SetMode(int mode) {
  // Saved while the children are still open: closing them records each with an OpenFlag of 0. This
  // happens only on the way out of design mode.
  if (Mode == 0 && mode != 0 && OnSaveProjectConfiguration) OnSaveProjectConfiguration();
  // A child that refuses to close stops the change with Mode as it was, though children before it
  // may already be closed.
  if (!CloseAllButProjectWindow()) return false;
  setUpdatesEnabled(false);
  // The new mode must be in force before the configuration is loaded, because windows registered
  // during loading read it for their size and user mode. The project's opening procedure runs
  // last, when painting is on again.
  SetModeLayout(mode);
  if (OnLoadProjectConfiguration) OnLoadProjectConfiguration();
  ui::EnableUpdates(*this);
  if (mode != 0 && OnRunOpenProjectProcedure) OnRunOpenProjectProcedure();
  return true;
}

// A frame in user mode that was not started by the runtime does not close: the request takes it
// back to design mode, and the false result keeps the window open.
bool TLmxFrame::FrameCloseQuery() {
  if (StartedByRuntime) return true;
  if (Mode != 0) {
    SetMode(0);
    return false;
  }
  return true;
}

void TLmxFrame::closeEvent(QCloseEvent* event) {
  // While this is set, the last data window of single-window user mode may close and the delayed
  // menu rebuild is skipped. OnCloseProject is asked first; if it refuses, FrameCloseQuery is not
  // called, so the mode stays as it is.
  ClosingFrame = true;
  const bool closed = (!OnCloseProject || OnCloseProject()) && FrameCloseQuery();
  ClosingFrame = false;
  if (closed) event->accept();
  else event->ignore();
}

bool TLmxFrame::event(QEvent* event) {
  // Only events in the custom range that really are TUserMessageEvent go on; all others take the
  // normal Qt path.
  if (event->type() <= QEvent::User || event->type() > QEvent::MaxUser) return QMainWindow::event(event);
  const auto* message = dynamic_cast<const ui::TUserMessageEvent*>(event);
  if (!message) return QMainWindow::event(event);
  // A data window's window menu posts the arrange requests of the child
  // windows it cannot reach itself: tile (w 0 side by side, 1 one above
  // the other), cascade, arrange icons.
  constexpr int kTileMessage = 0x0226, kCascadeMessage = 0x0227, kArrangeIconsMessage = 0x0228;
  switch (message->Number()) {
    case kTileMessage: mdi_->Tile(message->WParam() != 0); return true;
    case kCascadeMessage: mdi_->Cascade(); return true;
    case kArrangeIconsMessage: mdi_->ArrangeIcons(); return true;
    default: break;
  }
  // The frame's own messages count from kUserMessageBase, so base + 2 arrives as case 2. Unknown
  // numbers go to the base class.
  switch (message->Number() - ui::kUserMessageBase) {
    case 1:
      if (OnStartUpMessage) OnStartUpMessage();
      return true;
    case 2: CloseAllButProjectWindow(); return true;
    case 3: {
      // The child may have gone since the message was posted: only a
      // child still open is closed.
      const intptr_t wanted = message->WParam();
      for (int i = 0; i < ChildCount(); ++i)
        if (reinterpret_cast<intptr_t>(Child(i)) == wanted) {
          CloseChild(*Child(i));
          break;
        }
      return true;
    }
    case 4:
      if (auto* child = ActiveChild()) child->FocusWindow();
      return true;
    default: return QMainWindow::event(event);
  }
}

// ---- children ------------------------------------------------------------------

void TLmxFrame::RegisterChildWindow(app::TLmxStandardForm& form) {
  // The callbacks are set before the child joins the host, so that an activation during AddChild
  // or Activate already reaches the frame.
  form.OnChildActivate = [this](app::TLmxStandardForm& f) { SetCurrentTabChild(&f); };
  form.OnChildClose = [this](app::TLmxStandardForm& f) { ChildClosed(f); };
  // A child deleted without being closed takes its merged menus along.
  form.OnChildDestroy = [this](app::TLmxStandardForm& f) {
    // Only the child whose menu is merged matters here. Both pointers are dropped without
    // GiveBackBars, as the form is already being destroyed.
    if (tabChild_ != &f) return;
    tabChild_ = nullptr;
    mergedMenu_ = nullptr;
    RealizeMenu();
  };
  form.OnChildCloseQuery = [this](app::TLmxStandardForm& f, bool& canClose) {
    // In single-window user mode the last data window goes only with the
    // frame.
    if (Mode == 1 && !ClosingFrame && ChildCount() == 1 && f.WindowKind == static_cast<int>(app::TWindowKind::Form)) {
      prompts_.MessageBox(QStringLiteral("Schlie\u00dfen Sie das Rahmenfenster um die Anwendung zu beenden."),
                          QStringLiteral("Information"), ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
      canClose = false;
    }
  };
  form.OnChildShow = [this](app::TLmxStandardForm&) {
    if (Mode != 0) RealizeMenu();
  };
  // The state the new child takes: maximised in single-window user mode;
  // else the list's when no child is active, the active child's unless it
  // is minimised.
  bool maximize = Mode == 1;
  // Settled before AddChild, after which the active child may be the new one. The value 2 is what
  // ChildClosed records for a maximised window.
  if (!maximize) {
    if (app::TLmxStandardForm* active = ActiveChild())
      maximize = !active->Window()->isMinimized() && active->Window()->isMaximized();
    else
      maximize = WindowConfigurations.ChildWindowState == 2;
  }
  mdi_->AddChild(&form);
  // Name, kind and design flag together form the key, so a window and its designer keep separate
  // placements. Without a stored entry no configuration is applied.
  if (const TLmxFormConfiguration* saved = WindowConfigurations.FindConfiguration(
          ToAnsi(form.ElementName), form.WindowKind, form.DesignView ? 1 : 0)) {
    // The form makes the configuration object itself, so it has the type the form expects and
    // ReadChildState can recognise a data window's state in it.
    std::unique_ptr<app::TLmxFormConfiguration> config = form.CreateConfiguration();
    config->ElementName = form.ElementName;
    config->WindowKind = saved->WindowKind;
    config->OpenFlag = saved->OpenFlag != 0;
    config->DesignFlag = saved->DesignFlag;
    config->Left = saved->Left;
    config->Top = saved->Top;
    config->Width = saved->Width;
    config->Height = saved->Height;
    ReadChildState(*saved, *config);
    form.ApplyConfiguration(config.get());
  }
  form.SetUserMode(Mode != 0);
  const int tab = tabs_->addTab(form.windowTitle());
  // The form's address in the tab data ties tab and child together; TabOf and the tab change
  // handler both read it back.
  tabs_->setTabData(tab, QVariant::fromValue(reinterpret_cast<quintptr>(&form)));
  tabs_->setTabIcon(tab, ProjectImage(style(), TabImageIndexOf(form.WindowKind)));
  mdi_->Activate(&form);
  if (maximize) form.Window()->showMaximized();
  // Does nothing if activating the child has already reported it; otherwise its bars and menu are
  // merged here.
  SetCurrentTabChild(&form);
  if (Mode != 0) RealizeMenu();
}

app::TLmxStandardForm* TLmxFrame::ActiveChild() const { return dynamic_cast<app::TLmxStandardForm*>(mdi_->ActiveChild()); }

int TLmxFrame::ChildCount() const { return static_cast<int>(mdi_->Children().size()); }

// Null comes back for an index out of range and also for a child of the host that is not a
// TLmxStandardForm.
app::TLmxStandardForm* TLmxFrame::Child(int index) const {
  const auto children = mdi_->Children();
  return index >= 0 && index < static_cast<int>(children.size())
             ? dynamic_cast<app::TLmxStandardForm*>(children[static_cast<size_t>(index)])
             : nullptr;
}

app::TLmxStandardForm* TLmxFrame::FindChildByCaption(const QString& caption) const {
  for (int i = 0; i < ChildCount(); ++i)
    if (Child(i) && Child(i)->windowTitle().compare(caption, Qt::CaseInsensitive) == 0) return Child(i);
  return nullptr;
}

// An element can be open both as a window and in its designer, so the name alone is not enough;
// case is ignored in the name.
app::TLmxStandardForm* TLmxFrame::FindChildWindow(const QString& elementName, int kind, bool design) const {
  for (int i = 0; i < ChildCount(); ++i) {
    app::TLmxStandardForm* child = Child(i);
    if (child && child->WindowKind == kind && child->DesignView == design &&
        child->ElementName.compare(elementName, Qt::CaseInsensitive) == 0)
      return child;
  }
  return nullptr;
}

void TLmxFrame::ActivateChild(app::TLmxStandardForm& form) { mdi_->Activate(&form); }

bool TLmxFrame::CloseChild(app::TLmxStandardForm& form) { return ui::TMdiHost::CloseChild(&form); }

bool TLmxFrame::CloseAllButProjectWindow() {
  // Takes the first child each time, since the list shrinks with every close. A refused close, or
  // a child that is not a standard form, ends the loop with false; without that check it would
  // never end.
  while (ChildCount() > 0) {
    app::TLmxStandardForm* child = Child(0);
    if (!child || !CloseChild(*child)) return false;
    QApplication::processEvents();
  }
  return true;
}

int TLmxFrame::TabOf(const app::TLmxStandardForm* form) const {
  for (int i = 0; i < tabs_->count(); ++i)
    if (reinterpret_cast<app::TLmxStandardForm*>(tabs_->tabData(i).value<quintptr>()) == form) return i;
  return -1;
}

void TLmxFrame::PlaceToolBars(QWidget* childBar) {
  frameToolBar_->adjustSize();
  debugToolBar_->adjustSize();
  const bool user = Mode != 0;
  frameToolBar_->move(0, 0);
  if (childBar) {
    // Restores the bar's natural width first, so that one shortened earlier can grow again when
    // the frame gets wider.
    childBar->adjustSize();
    const int left = user ? 0 : frameToolBar_->width() + 24;
    childBar->move(left, 2);
    // It never runs past the frame's right edge: what does not fit goes
    // behind the bar's extension button.
    const int reserve = debugToolBar_->isHidden() ? 0 : debugToolBar_->width() + 13;
    // With a frame bar of 200, a debug bar of 150 and a control bar of 800, left is 224, reserve
    // 163 and room 413. A child bar of 700 is cut to 413, and the debug bar starts at 200 + 24 +
    // 413 + 13 = 650 and ends exactly at 800.
    const int room = controlBar_->width() - left - reserve;
    if (room > 0 && childBar->width() > room) childBar->resize(room, childBar->height());
    debugToolBar_->move(frameToolBar_->width() + 24 + childBar->width() + 13, 0);
  } else {
    debugToolBar_->move(frameToolBar_->width() + 24, 0);
  }
}

void TLmxFrame::MergeBars(app::TLmxStandardForm& child) {
  if (QWidget* bar = child.GetToolBar()) {
    bar->setParent(controlBar_);
    // Qt hides a widget that gets a new parent, so it has to be shown again explicitly.
    bar->show();
    PlaceToolBars(bar);
  }
  if (QWidget* bar = child.GetStatusBar()) {
    statusBar_->hide();
    bar->setParent(statusPanel_);
    statusPanel_->layout()->addWidget(bar);
    bar->show();
  }
  // Without the hook mergedMenu_ stays as it was, which is null after GiveBackBars.
  if (ChildMenuOf) mergedMenu_ = ChildMenuOf(child);
  RealizeMenu();
}

void TLmxFrame::GiveBackBars(app::TLmxStandardForm& child) {
  // The parent tells whether the frame holds the bar at the moment. A bar that was never merged or
  // is already returned is left alone, so a second call does no harm to it.
  if (QWidget* bar = child.GetToolBar(); bar && bar->parent() == controlBar_) {
    bar->hide();
    bar->setParent(&child);
    PlaceToolBars(nullptr);
  }
  if (QWidget* bar = child.GetStatusBar(); bar && bar->parent() == statusPanel_) {
    statusPanel_->layout()->removeWidget(bar);
    bar->hide();
    bar->setParent(&child);
    statusBar_->show();
  }
  mergedMenu_ = nullptr;
  RealizeMenu();
}

void TLmxFrame::SetCurrentTabChild(app::TLmxStandardForm* child) {
  // Activation reports and tab changes call each other; an unchanged child ends the chain here.
  // For a new one the old child's bars go back first, as there is room for one child's bars only.
  if (child == tabChild_) return;
  setUpdatesEnabled(false);
  if (tabChild_) GiveBackBars(*tabChild_);
  tabChild_ = child;
  if (child) {
    MergeBars(*child);
    const int tab = TabOf(child);
    // There is no tab yet if the child is activated before RegisterChildWindow has added one.
    // Signals are blocked because the child is already the current one and must not be activated
    // again.
    if (tab >= 0) {
      const QSignalBlocker block(tabs_);
      tabs_->setCurrentIndex(tab);
    }
  }
  ui::EnableUpdates(*this);
}

void TLmxFrame::StoreChildConfiguration(app::TLmxStandardForm& form, bool open) {
  // Found or made, then put first: the list is kept most recent first. The
  // placement is the one stored before; the window adds what it keeps.
  const std::string name = ToAnsi(form.ElementName);
  const uint8_t design = form.DesignView ? 1 : 0;
  TLmxFormConfiguration* saved = WindowConfigurations.FindConfiguration(name, form.WindowKind, design);
  if (saved == nullptr)
    saved = WindowConfigurations.MoveToFront(TLmxUIConfiguration::CreateConfiguration(form.WindowKind, design));
  std::unique_ptr<app::TLmxFormConfiguration> config = form.CreateConfiguration();
  // The stored placement is the starting value, so a form that writes none of its own keeps the
  // old one when the values are copied back below.
  config->Left = saved->Left;
  config->Top = saved->Top;
  config->Width = saved->Width;
  config->Height = saved->Height;
  form.StoreConfiguration(*config, open);
  saved->ElementName = name;
  saved->WindowKind = form.WindowKind;
  saved->OpenFlag = open ? 1 : 0;
  saved->DesignFlag = design;
  saved->Left = config->Left;
  saved->Top = config->Top;
  saved->Width = config->Width;
  saved->Height = config->Height;
  // Adds the grid formats, sort index and page of a data window; for other kinds it does nothing.
  WriteChildState(*config, *saved);
  WindowConfigurations.MoveToFront(saved);
}

void TLmxFrame::ChildClosed(app::TLmxStandardForm& form) {
  // The bars go back first, so that they belong to the form again and do not stay behind in the
  // frame.
  GiveBackBars(form);
  // A designer showed its own objects in the project window's inspector:
  // it shows the selected node's again.
  TLmxProjectWindowModel& tree = projectWindow_->Model();
  tree.Select(tree.Selected());
  // A maximised or minimised child keeps the placement stored before.
  StoreChildConfiguration(form, false);
  // Records 2 for maximised, 1 for minimised and 0 for normal. RegisterChildWindow reads it for
  // the next child opened while none is active.
  WindowConfigurations.SetChildWindowState(form.Window()->isMaximized() ? 2 : (form.Window()->isMinimized() ? 1 : 0));
  if (tabChild_ == &form) tabChild_ = nullptr;
  const int tab = TabOf(&form);
  if (tab >= 0) {
    // Removing the current tab makes a neighbour current, which would activate another child in
    // the middle of this close; the blocker prevents that.
    const QSignalBlocker block(tabs_);
    tabs_->removeTab(tab);
  }
  // The form may live on a little after closing. Without these handlers, late events cannot merge
  // its bars again or repeat work already done here.
  form.OnChildActivate = nullptr;
  form.OnChildCloseQuery = nullptr;
  form.OnChildDestroy = nullptr;
  if (Mode != 0) RealizeMenu();
}

}  // namespace cvd::shell
