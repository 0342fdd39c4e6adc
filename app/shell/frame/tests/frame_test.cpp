// The main frame shown offscreen: its tables, the hints pane, the status
// bar, the settings file, the project panel and the bookkeeping of child
// windows with their tool bars, status bars and menus.
#include <gtest/gtest.h>

#include <QtGui/QScreen>

#include <QtWidgets/QApplication>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/dialogs/dialog_text.h"
#include "app/shell/frame/frame.h"
#include "platform/os/temp_dir.h"
#include "platform/ui/core/application.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

using ui::TModalResult;
using Strings = std::vector<std::string>;

// Reads in binary, so carriage returns arrive unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A document window with a tool bar and a status bar of its own.
class TestChild : public app::TLmxStandardForm {
 public:
  // The caption serves as element name too, so one text is enough to find the window either way.
  // Without bars both pointers stay null, and the getters then tell the frame that the child has
  // none.
  TestChild(const char* caption, int kind, bool bars) {
    setWindowTitle(QString::fromLatin1(caption));
    WindowKind = kind;
    ElementName = QString::fromLatin1(caption);
    resize(200, 120);
    if (bars) {
      toolBar_ = new QToolBar(this);
      toolBar_->addAction(QStringLiteral("Eins"));
      toolBar_->addAction(QStringLiteral("Zwei"));
      // Both bars start hidden, because the frame moves them out of the child and into its own
      // areas on registration.
      toolBar_->hide();
      statusBar_ = new QLabel(QStringLiteral("Datensatz 1"), this);
      statusBar_->hide();
    }
  }
  QWidget* GetToolBar() const override { return toolBar_; }
  QWidget* GetStatusBar() const override { return statusBar_; }

 private:
  QToolBar* toolBar_ = nullptr;
  QLabel* statusBar_ = nullptr;
};

// Lists the top level from left to right, not the entries below. Hidden actions would be listed as
// well, so a caption absent from the result is really not in the bar.
QStringList MenuCaptions(QMainWindow& window) {
  QStringList captions;
  for (QAction* action : window.menuBar()->actions()) captions << action->text();
  return captions;
}

class MainFrame : public ::testing::Test {
 protected:
  // Keeps each test's files in a private folder. The settings file is named after the executable,
  // "corvodb-runtime", with ".ini" below the per-user folder. That folder is not created here; a
  // test that wants settings to be present makes it first.
  void SetUp() override {
    dir_ = os::CreatePrivateSubdirectory("frame");
    ASSERT_FALSE(dir_.empty());
    env_.ExecutablePath = dir_ + "/bin/corvodb-runtime";
    env_.AppDataFolder = dir_ + "/cfg";
    iniFile_ = dir_ + "/cfg/Halvorn/CorvoDB Studio/corvodb-runtime.ini";
  }
  // The frame writes its settings when destroyed, so it has to go before its folder does. The
  // other way round it would write after the clean-up.
  void TearDown() override {
    frame_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Settings are read during construction, so a test must have written its file before calling
  // this. The returned reference ends with frame_.
  TLmxFrame& Make() {
    frame_ = std::make_unique<TLmxFrame>(prompts_, shell_, env_);
    frame_->resize(900, 650);
    frame_->show();
    return *frame_;
  }

  std::string dir_, iniFile_;
  TFrameEnvironment env_;
  ui::testing::ScriptedPromptService prompts_;
  ui::testing::FakeShell shell_;
  // Declared last on purpose of lifetime: members are destroyed in reverse order, so the frame
  // goes before the prompt service and shell it refers to.
  std::unique_ptr<TLmxFrame> frame_;
};

TEST(MainFrameTables, ActionsMenusCaptionsAndTabPictures) {
  struct Row {
    const char *name, *caption, *keys;
  };
  // The expected captions are UTF-8 while the table holds single-byte text, so the comparison
  // converts both sides first.
  const Row rows[] = {
      {"ActFileOpenProject", "&Öffnen ...", "Ctrl+O"},
      {"ActFileSave", "&Speichern", "Ctrl+S"},
      {"ActFileSaveAll", "&Alles Speichern", "Ctrl+Shift+S"},
      {"ActFileClose", "S&chließen", ""},
      {"ActFileApplicationCompile", "Anwendung übersetzen", "Ctrl+F9"},
      {"ActFileSettings", "Einstellungen...", ""},
      {"ActFileExit", "Be&enden", ""},
      {"ActWindowTileHorizontal", "&Übereinander", ""},
      {"ActWindowCloseAll", "A&lle schließen", ""},
      {"ActWindowProjectNavigatorToggle", "P&rojektfenster ein- und ausblenden", ""},
      {"ActHelpContents", "&Inhalt", "F1,Ctrl+F1"},
      {"ActHelpInfo", "&Über CorvoDB Studio...", ""},
      {"ActDebugStepOver", "&Überspringen", "F8"},
      {"ActDebugReset", "&Zurücksetzen", "Ctrl+F2"},
      {"ActDebugEvaluate", "&Auswerten...", "Ctrl+F7"},
  };
  EXPECT_EQ(FrameActions().size(), 39u);
  for (const auto& row : rows) {
    const auto it = std::find_if(FrameActions().begin(), FrameActions().end(),
                                 [&](const TFrameActionInfo& a) { return std::string(a.Name) == row.name; });
    // Stops the test when a name is missing, as the iterator is dereferenced right after.
    ASSERT_NE(it, FrameActions().end()) << row.name;
    EXPECT_EQ(FromAnsi(it->Caption), QString::fromUtf8(row.caption)) << row.name;
    std::string keys = it->ShortCut;
    // Joins the two short-cuts with a comma, so help reads "F1,Ctrl+F1"; an empty second one adds
    // nothing.
    if (*it->SecondaryShortCut) keys += std::string(",") + it->SecondaryShortCut;
    EXPECT_EQ(keys, row.keys) << row.name;
  }
  // Every action a menu names exists.
  const std::function<void(const std::vector<TFrameMenuEntry>&)> check = [&](const auto& entries) {
    for (const auto& e : entries) {
      // Separators and sub menus have no action name, and comparing a null one would be undefined.
      if (e.Action) {
        EXPECT_TRUE(std::any_of(FrameActions().begin(), FrameActions().end(),
                                [&](const TFrameActionInfo& a) { return std::string(a.Name) == e.Action; }))
            << e.Action;
      }
      // Descends into sub menus. The lambda can call itself because it is stored in a named
      // std::function that it captures by reference.
      check(e.Items);
    }
  };
  check(DesignModeMenu());
  check(UserModeMenu());

  // Covers each of the twelve known kinds once, including the pairs that share a picture.
  const std::pair<int, int> images[] = {{0, 7}, {3, 1}, {4, 2}, {5, 6}, {6, 9}, {7, 8}, {9, 6}, {10, 10},
                                        {1, 0}, {2, 4}, {8, 3}, {11, 7}};
  for (const auto& [kind, image] : images) EXPECT_EQ(TabImageIndexOf(kind), image) << kind;

  // The second row is the telling one: without a title neither the user mode nor the runtime start
  // has an effect.
  struct Caption {
    const char* title;
    int mode;
    bool runtime;
    const char* caption;
  } captions[] = {{"", 0, false, "CorvoDB Studio 4"},
                  {"", 2, true, "CorvoDB Studio 4"},
                  {"Beispiel", 0, false, "CorvoDB Studio 4 - Beispiel"},
                  {"Beispiel", 2, true, "Beispiel"},
                  {"Beispiel", 1, false, "Beispiel - CorvoDB Studio 4 (User-Modus)"}};
  for (const auto& c : captions) EXPECT_EQ(FrameCaption(c.title, c.mode, c.runtime), c.caption) << c.title;

  // Three calls, one for each step of the fallback: application data, then the project's folder,
  // then the executable's.
  EXPECT_EQ(FramePerUserFolder("/home/u/.config", "/p/x.cvd", "/opt/bin"), "/home/u/.config/Halvorn/CorvoDB Studio");
  EXPECT_EQ(FramePerUserFolder("", "/p/x.cvd", "/opt/bin"), "/p");
  EXPECT_EQ(FramePerUserFolder("", "", "/opt/bin"), "/opt/bin");
  EXPECT_EQ(FramePerUserFile("/f", "/p/Beispiel.cvd", ".cfg"), "/f/Beispiel.cfg");
}

TEST(MainFrameTables, AFullHintsPaneIsEmptiedByTheNextLine) {
  std::string pane;
  size_t lines = 0;
  // 100 characters and the line break a line: 20 lines fit in 2054.
  const std::string line(100, 'x');
  while (!AppendHintLine(pane, line)) ++lines;
  // Each line takes 102 characters with its break. Twenty make 2040; the next would make 2142, so
  // that call empties the pane and ends the loop. The pane then holds that line alone.
  EXPECT_EQ(lines, 20u);
  EXPECT_EQ(pane, line + "\r\n");
  // A line longer than the pane is cut to it.
  std::string one;
  // 5000 characters are cut to 2052, and the break brings the text to exactly the limit.
  AppendHintLine(one, std::string(5000, 'y'));
  EXPECT_EQ(one.size(), kHintsLimit);
}

TEST_F(MainFrame, ItsComponentsStandAsDesignModeHasThem) {
  TLmxFrame& frame = Make();
  EXPECT_EQ(frame.windowTitle(), QStringLiteral("CorvoDB Studio 4"));
  // These are Qt object names, which findChild compares as text. Renaming a widget in the frame
  // breaks the lookup without a compile error.
  for (const char* name : {"ProjectTreePanel", "FrameProjectSplitter", "FrameControlBar", "FrameToolBar",
                           "DebugToolBar", "FrameBottomPanel", "FrameTabControl", "DebuggerPageControl",
                           "HintsEdit", "LocalVariablesListView", "FrameBottomSplitter", "StatusBarPanel",
                           "FrameStatusBar", "LmxProjectWindow"})
    EXPECT_NE(frame.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  // The project panel waits for a project; only the hints page shows.
  EXPECT_TRUE(frame.ProjectTreePanel().isHidden());
  EXPECT_TRUE(frame.DebugToolBar().isHidden());
  auto& pages = frame.DebuggerPageControl();
  EXPECT_EQ(pages.tabText(0), QStringLiteral("Hinweise"));
  // Pages 1 to 3 exist from the start but their tabs are hidden, so page numbers stay the same
  // whichever tabs are shown.
  for (int page = 1; page < 4; ++page) EXPECT_FALSE(pages.isTabVisible(page)) << page;
  auto& locals = frame.LocalVariablesListView();
  EXPECT_EQ(locals.columnWidth(0), 200);
  // The list's page is brought to the front before the resize, so that the view is laid out when
  // its second column takes the width left by the first: the viewport less 200.
  pages.setTabVisible(1, true);
  pages.setCurrentIndex(1);
  locals.resize(500, 100);
  QApplication::processEvents();
  EXPECT_EQ(locals.columnWidth(1), locals.viewport()->width() - 200);
  // "&Debug" belongs to the design menu's table but is not in the bar while nothing is being
  // debugged.
  EXPECT_EQ(MenuCaptions(frame), (QStringList{QStringLiteral("&Datei"), QStringLiteral("&Fenster"),
                                              QStringLiteral("&Hilfe")}));

  // Changing the layout swaps the whole menu and hides the frame's tool bar, while the status
  // bar's panel stays.
  frame.SetModeLayout(2);
  EXPECT_EQ(MenuCaptions(frame), (QStringList{QStringLiteral("&Tabelle"), QStringLiteral("&Hilfe")}));
  EXPECT_TRUE(frame.FrameToolBar().isHidden());
  EXPECT_FALSE(frame.StatusBarPanel().isHidden());
}

TEST_F(MainFrame, HintsGoToThePaneAndTheStatusBarHasASimpleText) {
  TLmxFrame& frame = Make();
  // Twenty hints fill 2040 of 2054 characters. The next has 28 characters and its break, which
  // would make 2070, so it finds the pane emptied and stands there alone. The text edit reports
  // line breaks as a plain line feed.
  for (int i = 0; i < 20; ++i) frame.AddHint(std::string(100, 'a'));
  EXPECT_EQ(frame.HintsEdit().toPlainText().count(QLatin1Char('\n')), 20);
  frame.AddHint("Konfigurationsdatei geladen.");
  EXPECT_EQ(frame.HintsEdit().toPlainText(), QStringLiteral("Konfigurationsdatei geladen.\n"));

  auto& status = frame.FrameStatusBar();
  // A hint text replaces the panels of the status bar by one message; an empty text ends this and
  // brings the panels back.
  frame.ApplicationHint(QStringLiteral("Öffnet das Projekt"));
  EXPECT_TRUE(status.SimplePanel());
  EXPECT_TRUE(status.Panel()->isHidden());
  EXPECT_EQ(status.currentMessage(), QStringLiteral("Öffnet das Projekt"));
  frame.ApplicationHint(QString());
  EXPECT_FALSE(status.SimplePanel());
  EXPECT_FALSE(status.Panel()->isHidden());
}

// A placement from a larger screen comes back inside the available screen;
// a maximised frame takes the screen even where no window manager
// maximises it.
TEST_F(MainFrame, ARestoredFrameFitsTheAvailableScreen) {
  // A file stream does not create missing folders, so the per-user folder has to exist before the
  // settings are written.
  std::filesystem::create_directories(FolderOf(iniFile_));
  // The first start asks for a frame far larger than the screen and beginning off it; the second
  // asks for a maximised one. Both must end up filling the available area.
  for (const char* start : {"Position=-500,-400,5000,4000\r\nWindowState=0\r\n", "WindowState=1\r\n"}) {
    // Truncating discards what the previous round's frame wrote when it was destroyed, so the
    // second start does not inherit a position.
    std::ofstream(iniFile_, std::ios::binary | std::ios::trunc) << "[Start]\r\n" << start;
    // Read at creation, before anything else places the frame.
    TLmxFrame frame(prompts_, shell_, env_);
    // Asked from the frame itself, so the check holds for whichever screen it was placed on.
    const QRect available = frame.screen()->availableGeometry();
    EXPECT_TRUE(available.contains(frame.geometry())) << start;
    EXPECT_EQ(frame.geometry().size(), available.size()) << start;
  }
}

TEST_F(MainFrame, SettingsAreReadAtCreationAndWrittenAtDestruction) {
  std::filesystem::create_directories(FolderOf(iniFile_));
  // The stream closes at the end of the statement, so the frame created next reads a complete
  // file. The side is given under the key ProjectPanalAlign: the frame takes the value from it,
  // removes that key from the file and later writes the side as ProjectPanelAlign.
  std::ofstream(iniFile_, std::ios::binary)
      << "[Start]\r\nPosition=10,20,700,500\r\nWindowState=0\r\nProjectPanalAlign=right\r\n"
         "ProjectPanelWidth=260\r\n[Debug]\r\nLogLevel=2\r\n";
  TLmxFrame& frame = Make();
  EXPECT_TRUE(frame.ProjectPanelRight());
  // The caption names the side the command would move the panel to, not the one it is on: with the
  // panel on the right it offers the left, and after running it offers the right.
  EXPECT_EQ(frame.Action("ActWindowProjectNavigatorAlign").Caption(), QStringLiteral("Projektfenster links &anordnen"));
  EXPECT_EQ(frame.Settings.LogLevel, 2);
  EXPECT_EQ(Slurp(iniFile_).find("ProjectPanalAlign"), std::string::npos);
  frame.Action("ActWindowProjectNavigatorAlign").Execute();
  EXPECT_FALSE(frame.ProjectPanelRight());
  EXPECT_EQ(frame.Action("ActWindowProjectNavigatorAlign").Caption(),
            QStringLiteral("Projektfenster rechts &anordnen"));

  // The settings command: the dialog under its caption, OK, the box.
  prompts_.Expect(TModalResult::Ok);
  // Replaces the modal run of the dialog, which would otherwise wait for a user. It fills the
  // field and presses OK through the object names, then returns the dialog's result as a real run
  // would.
  frame.RunSettingsDialog = [](QDialog& dialog) {
    dialog.show();
    dialog.findChild<QLineEdit*>(QStringLiteral("EditStationName"))->setText(QStringLiteral("Kasse 2"));
    dialog.findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
    return dialog.result();
  };
  EXPECT_TRUE(frame.Action("ActFileSettings").Execute());
  EXPECT_EQ(frame.Settings.ConnectionName, "Kasse 2");
  // The changed name is a project setting, so the project counts as modified too.
  EXPECT_TRUE(frame.ProjectWindow().Model().Modified);
  // Destroying the frame is what writes the file; it must happen before the file is read below.
  frame_.reset();

  os::TIniFile ini(iniFile_);
  EXPECT_EQ(ini.ReadString("Network", "ConnectionName", ""), "Kasse 2");
  // The command was run once from "right", so the file now says left.
  EXPECT_EQ(ini.ReadString("Start", "ProjectPanelAlign", ""), "left");
  EXPECT_EQ(ini.ReadString("Debug", "LogLevel", ""), "2");
  EXPECT_TRUE(ini.ValueExists("Start", "Position"));
  // The whole list is compared, so an additional box would fail the test as well.
  EXPECT_EQ(prompts_.Prompts(),
            (Strings{"MessageBox Information: Die Änderung wird erst beim nächsten Öffnen des Projekts wirksam."}));
}

TEST_F(MainFrame, AChildsToolBarStandsBetweenTheFramesAndTheDebuggers) {
  TLmxFrame& frame = Make();
  // The position of the next bar: the frame's own tool bar and a fixed 24. The debugger's bar has
  // this place while no child brings a bar.
  const int alone = frame.FrameToolBar().width() + 24;
  EXPECT_EQ(frame.DebugToolBar().x(), alone);
  auto* child = new TestChild("Kunden", 4, true);
  child->setAttribute(Qt::WA_DeleteOnClose);
  frame.RegisterChildWindow(*child);
  EXPECT_EQ(frame.CurrentTabChild(), child);
  EXPECT_EQ(frame.FrameTabControl().count(), 1);
  EXPECT_EQ(frame.FrameTabControl().tabText(0), QStringLiteral("Kunden"));
  // Registration gives the bar a new parent, the frame's control bar, yet the child still returns
  // it from GetToolBar.
  QWidget* bar = child->GetToolBar();
  EXPECT_EQ(bar->parentWidget(), &frame.FrameControlBar());
  EXPECT_EQ(bar->x(), alone);
  // The child's bar takes the free place and pushes the debugger's bar on by its own width and 13.
  EXPECT_EQ(frame.DebugToolBar().x(), alone + bar->width() + 13);
  // The child's status bar stands in for the frame's.
  EXPECT_TRUE(frame.FrameStatusBar().isHidden());
  EXPECT_EQ(child->GetStatusBar()->parentWidget(), &frame.StatusBarPanel());

  // The child deletes itself on closing, so neither it nor its bar may be used below. The frame
  // must put the debugger's bar and its own status bar back as they were.
  EXPECT_TRUE(frame.CloseChild(*child));
  QApplication::processEvents();
  EXPECT_EQ(frame.DebugToolBar().x(), alone);
  EXPECT_EQ(frame.FrameTabControl().count(), 0);
  EXPECT_FALSE(frame.FrameStatusBar().isHidden());
  EXPECT_EQ(frame.CurrentTabChild(), nullptr);
}

// A child's bar wider than the frame stops at its right edge; what does not
// fit is reached through the bar's extension button, also after resizes.
TEST_F(MainFrame, AChildsToolBarWiderThanTheFrameShowsTheRestBehindItsExtension) {
  TLmxFrame& frame = Make();
  auto* child = new TestChild("Kunden", 4, true);
  child->setAttribute(Qt::WA_DeleteOnClose);
  auto* bar = static_cast<QToolBar*>(child->GetToolBar());
  // Sixty long captions make the bar wider than any of the frame widths tried below; the size hint
  // is asserted to be over 3000.
  for (int i = 0; i < 60; ++i) bar->addAction(QStringLiteral("Vorherige Seite %1").arg(i));
  QAction* last = bar->actions().back();
  frame.RegisterChildWindow(*child);
  QApplication::processEvents();
  ASSERT_EQ(bar->parentWidget(), &frame.FrameControlBar());
  ASSERT_GT(bar->sizeHint().width(), 3000);
  // In Qt the right edge of a rectangle is x + width - 1, so a bar that ends flush with the frame
  // still satisfies the strict comparison.
  auto fits = [&] { return bar->geometry().right() < frame.FrameControlBar().width(); };
  // The name Qt itself gives to the button that opens the commands that do not fit.
  auto* extension = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
  ASSERT_NE(extension, nullptr);
  EXPECT_TRUE(fits());
  EXPECT_TRUE(extension->isVisible());
  EXPECT_LE(extension->geometry().right(), bar->width());
  // The last command is behind the extension, not cut off.
  QWidget* lastButton = bar->widgetForAction(last);
  // Qt may have no button for the action or keep it hidden; either way it is not shown half cut
  // off.
  EXPECT_TRUE(lastButton == nullptr || !lastButton->isVisible());

  // Grows, shrinks and returns to the first width. Even 1600 is too narrow for the bar, so the
  // extension must stay visible each time.
  for (int width : {1600, 500, 900}) {
    frame.resize(width, 650);
    QApplication::processEvents();
    EXPECT_TRUE(fits()) << width;
    EXPECT_TRUE(extension->isVisible()) << width;
  }
  EXPECT_TRUE(frame.CloseChild(*child));
  QApplication::processEvents();
}

TEST_F(MainFrame, ChildrenAreFoundClosedAndMergeTheirMenus) {
  TLmxFrame& frame = Make();
  ui::TMenuModel childMenu;
  // Group 1 puts this menu between "&Datei" with 0 and "&Fenster" with 8 in the merged bar.
  childMenu.Items.push_back({QStringLiteral("&Datensatz"), 0, 1, nullptr, {{QStringLiteral("&Neu"), 0, 0, nullptr, {}}}});
  // Answers with a menu for kind 4 and null for the others. The pointer refers to the local model,
  // which stays in place while the children are open.
  frame.ChildMenuOf = [&](app::TLmxStandardForm& form) -> const ui::TMenuModel* {
    return form.WindowKind == 4 ? &childMenu : nullptr;
  };
  auto* a = new TestChild("Kunden", 4, false);
  auto* b = new TestChild("Modul_Kunden", 5, false);
  for (auto* c : {a, b}) c->setAttribute(Qt::WA_DeleteOnClose);
  frame.RegisterChildWindow(*a);
  EXPECT_EQ(MenuCaptions(frame), (QStringList{QStringLiteral("&Datei"), QStringLiteral("&Datensatz"),
                                              QStringLiteral("&Fenster"), QStringLiteral("&Hilfe")}));
  // The newly registered child becomes the active one. It has no menu, so the first child's menu
  // leaves the bar although that child is still open.
  frame.RegisterChildWindow(*b);
  EXPECT_EQ(MenuCaptions(frame), (QStringList{QStringLiteral("&Datei"), QStringLiteral("&Fenster"),
                                              QStringLiteral("&Hilfe")}));
  EXPECT_EQ(frame.ChildCount(), 2);
  // Captions are found regardless of case. The two calls after it differ in the last argument
  // alone: with true, the lower-case name no longer matches.
  EXPECT_EQ(frame.FindChildByCaption(QStringLiteral("KUNDEN")), a);
  EXPECT_EQ(frame.FindChildWindow(QStringLiteral("modul_kunden"), 5, false), b);
  EXPECT_EQ(frame.FindChildWindow(QStringLiteral("modul_kunden"), 5, true), nullptr);
  // Choosing a tab activates its child.
  frame.FrameTabControl().setCurrentIndex(0);
  // The tab order is the order of registration, so index 0 is the first child.
  EXPECT_EQ(frame.ActiveChild(), a);
  EXPECT_EQ(frame.CurrentTabChild(), a);

  EXPECT_TRUE(frame.CloseAllButProjectWindow());
  EXPECT_EQ(frame.ChildCount(), 0);
  EXPECT_EQ(frame.FrameTabControl().count(), 0);
}

// A test run started from design mode has to end there: the first close leaves the run and not the
// program.
TEST_F(MainFrame, ClosingWhileTestingFromDesignModeGoesBackToDesignMode) {
  TLmxFrame& frame = Make();
  Strings calls;
  // The callbacks note their names in one list, so their order can be checked as well as the fact
  // that they were called.
  frame.OnCloseProject = [&] {
    calls.push_back("close project");
    return true;
  };
  frame.OnSaveProjectConfiguration = [&] { calls.push_back("save cfg"); };
  frame.OnLoadProjectConfiguration = [&] { calls.push_back("load cfg"); };
  frame.OnRunOpenProjectProcedure = [&] { calls.push_back("OnOpenProject"); };
  auto* form = new TestChild("Kunden", 4, false);
  form->setAttribute(Qt::WA_DeleteOnClose);
  frame.RegisterChildWindow(*form);
  ASSERT_TRUE(frame.SetMode(2));
  EXPECT_EQ(frame.ChildCount(), 0);
  // The design configuration is saved before the one for the run is loaded; the project's own open
  // procedure comes last, when the mode is set up.
  EXPECT_EQ(calls, (Strings{"save cfg", "load cfg", "OnOpenProject"}));
  EXPECT_EQ(MenuCaptions(frame), (QStringList{QStringLiteral("&Tabelle"), QStringLiteral("&Hilfe")}));

  calls.clear();
  // The close is refused to the caller, but the mode has gone back to 0. The project is closed
  // first and the configuration loaded after it, and nothing is saved on this way back.
  EXPECT_FALSE(frame.close());
  EXPECT_EQ(frame.Mode, 0);
  EXPECT_TRUE(frame.isVisible());
  EXPECT_EQ(calls, (Strings{"close project", "load cfg"}));
  // The flag must be cleared after a refused close; left set, it would let later closes of single
  // children pass as part of the frame's end.
  EXPECT_FALSE(frame.ClosingFrame);
  // A refused project close keeps the frame; in design mode it closes.
  frame.OnCloseProject = [] { return false; };
  EXPECT_FALSE(frame.close());
  // Without a callback nothing objects, and in design mode the frame then really closes.
  frame.OnCloseProject = nullptr;
  EXPECT_TRUE(frame.close());
}

// The counterpart of the case above: with StartedByRuntime set there is no design mode to go back
// to, so closing in user mode ends the frame at once.
TEST_F(MainFrame, AFrameTheRuntimeStartedClosesInUserMode) {
  TLmxFrame& frame = Make();
  frame.StartedByRuntime = true;
  frame.SetModeLayout(2);
  EXPECT_EQ(frame.windowTitle(), QStringLiteral("CorvoDB Studio 4"));
  EXPECT_TRUE(frame.close());
}

TEST_F(MainFrame, TheApplicationsHooksReachTheFrame) {
  TLmxFrame& frame = Make();
  ui::TApplication* app = ui::TApplication::Instance();
  ASSERT_NE(app, nullptr);
  // From here on the application calls into the frame through stored functions, which is why they
  // have to be cleared when it goes.
  frame.HookApplication(*app);
  app->Hint(QStringLiteral("Speichert das Projekt"));
  EXPECT_EQ(frame.FrameStatusBar().currentMessage(), QStringLiteral("Speichert das Projekt"));
  app->Hint(QString());
  EXPECT_FALSE(frame.FrameStatusBar().SimplePanel());
  // The expected answer is queued before the exception is reported, because the frame shows its
  // box during that call.
  prompts_.Expect(TModalResult::Ok);
  app->OnException(QStringLiteral("Datei nicht gefunden"));
  EXPECT_EQ(prompts_.Prompts(), (Strings{"MessageBox Fehler: Datei nicht gefunden"}));
  app->OnModalBegin();
  EXPECT_TRUE(frame.ModalActive);
  app->OnModalEnd();
  EXPECT_FALSE(frame.ModalActive);
  // By now the modal state has ended again, and the hook answers false for F1.
  EXPECT_FALSE(app->OnShortCut(Qt::Key_F1, Qt::NoModifier));
  frame.UpdateCaption("Beispiel");
  EXPECT_EQ(app->Title(), QStringLiteral("CorvoDB Studio 4 - Beispiel"));
  // A frame that goes takes its hooks with it.
  frame_.reset();
  // The application outlives the frame, so a hook left in place would call into a destroyed
  // object.
  EXPECT_FALSE(app->OnHint);
  EXPECT_FALSE(app->OnException);
}

// Offsets from the message base: 1 reports the start-up, 2 closes the children, 3 closes the one
// child whose address is passed.
TEST_F(MainFrame, PostedMessagesCloseChildrenThatAreStillOpen) {
  TLmxFrame& frame = Make();
  auto* a = new TestChild("A", 4, false);
  auto* b = new TestChild("B", 5, false);
  auto* c = new TestChild("C", 6, false);
  for (auto* child : {a, b, c}) {
    child->setAttribute(Qt::WA_DeleteOnClose);
    frame.RegisterChildWindow(*child);
  }
  int startUps = 0;
  frame.OnStartUpMessage = [&] { ++startUps; };
  ui::TApplication::PostUserMessage(&frame, ui::kUserMessageBase + 1, 0, 0);
  // The address travels as an integer. When the second message arrives its window is gone, so the
  // value may be compared with the open children but not followed.
  ui::TApplication::PostUserMessage(&frame, ui::kUserMessageBase + 3, reinterpret_cast<intptr_t>(b), 0);
  // Posted twice: the second finds it gone and does nothing.
  ui::TApplication::PostUserMessage(&frame, ui::kUserMessageBase + 3, reinterpret_cast<intptr_t>(b), 0);
  // Closing a child can post events of its own; the second round lets those run as well.
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(startUps, 1);
  // Three children less one, although its message came twice.
  EXPECT_EQ(frame.ChildCount(), 2);
  EXPECT_EQ(frame.FindChildByCaption(QStringLiteral("B")), nullptr);
  ui::TApplication::PostUserMessage(&frame, ui::kUserMessageBase + 2, 0, 0);
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(frame.ChildCount(), 0);
  EXPECT_EQ(frame.FrameTabControl().count(), 0);
}

// A data window's window menu posts its arrange requests to the frame.
TEST_F(MainFrame, PostedArrangeMessagesTileAndCascadeTheChildren) {
  TLmxFrame& frame = Make();
  auto* a = new TestChild("A", 4, false);
  auto* b = new TestChild("B", 4, false);
  for (auto* child : {a, b}) frame.RegisterChildWindow(*child);
  // Puts both windows at uneven places before each request, so that a result cannot be left over
  // from the arrangement before.
  const auto scatter = [&] {
    a->Window()->setGeometry(7, 5, 301, 203);
    b->Window()->setGeometry(40, 30, 250, 150);
  };
  // Posts the request instead of calling the frame, so it takes the same way through the event
  // loop as one from a data window. The first parameter chooses the direction of the tiling.
  const auto post = [&](int message, intptr_t w) {
    scatter();
    ui::TApplication::PostUserMessage(&frame, message, w, 0);
    QApplication::processEvents();
  };
  post(0x0226, 1);  // one above the other
  EXPECT_EQ(a->Window()->geometry().topLeft(), QPoint(0, 0));
  // The second window starts exactly where the first ends, which shows that they neither overlap
  // nor leave a gap.
  EXPECT_EQ(b->Window()->geometry().topLeft(), QPoint(0, a->Window()->height()));
  EXPECT_EQ(a->Window()->size(), b->Window()->size());
  post(0x0226, 0);  // side by side
  EXPECT_EQ(a->Window()->geometry().topLeft(), QPoint(0, 0));
  EXPECT_EQ(b->Window()->geometry().topLeft(), QPoint(a->Window()->width(), 0));
  EXPECT_EQ(a->Window()->size(), b->Window()->size());
  post(0x0227, 0);  // cascade: each a step right and down of the one before
  // Qt lists the stacking order from the bottom up. The cascade is checked in that order, as the
  // lowest window need not be the one registered first.
  const QRect first = frame.MdiHost().subWindowList(QMdiArea::StackingOrder).front()->geometry();
  const QRect second = frame.MdiHost().subWindowList(QMdiArea::StackingOrder).back()->geometry();
  EXPECT_EQ(first.topLeft(), QPoint(0, 0));
  EXPECT_GT(second.x(), first.x());
  EXPECT_GT(second.y(), first.y());
  // Shows that the cascade really moved the window from its scattered place.
  EXPECT_NE(a->Window()->geometry(), QRect(7, 5, 301, 203));
}

TEST_F(MainFrame, AChildOpensAndClosesWithItsConfiguration) {
  TLmxFrame& frame = Make();
  // Kind 4 with the stored name and place that the form below is to find again.
  auto saved = TLmxUIConfiguration::CreateConfiguration(4, 0);
  saved->ElementName = "KUNDEN.Kundenkarte";
  saved->WindowKind = 4;
  saved->Left = 30;
  saved->Top = 40;
  saved->Width = 320;
  saved->Height = 210;
  frame.WindowConfigurations.MoveToFront(std::move(saved));
  // Goes in front of the first entry, so the list now starts with kind 5. That lets the test see
  // that closing the form moves its own entry forward.
  frame.WindowConfigurations.MoveToFront(TLmxUIConfiguration::CreateConfiguration(5, 0))->ElementName = "X";

  auto* form = new TestChild("Kundenkarte", 4, false);
  // Set before registration, since that is when the stored place is looked up and applied. The
  // name matches although its case differs.
  form->ElementName = QStringLiteral("kunden.kundenkarte");
  form->setAttribute(Qt::WA_DeleteOnClose);
  frame.RegisterChildWindow(*form);
  EXPECT_EQ(form->Window()->geometry(), QRect(30, 40, 320, 210));
  // Moves the window so that closing has something new to store; the values are checked in the
  // entry below.
  form->Window()->setGeometry(50, 60, 300, 200);
  EXPECT_TRUE(frame.CloseChild(*form));
  // Still two entries: the existing one was updated and moved to the front, not added again.
  ASSERT_EQ(frame.WindowConfigurations.Count(), 2u);
  const auto& first = *frame.WindowConfigurations.Entries[0];
  EXPECT_EQ(first.WindowKind, 4);
  EXPECT_EQ(first.OpenFlag, 0);
  EXPECT_EQ(first.Left, 50);
  EXPECT_EQ(first.Width, 300);
  EXPECT_EQ(frame.WindowConfigurations.ChildWindowState, 0);

  // A child without a configuration gets one; maximised, it keeps none of
  // its placement and the list remembers the state.
  auto* module = new TestChild("Makros", 5, false);
  module->setAttribute(Qt::WA_DeleteOnClose);
  frame.RegisterChildWindow(*module);
  module->Window()->showMaximized();
  EXPECT_TRUE(frame.CloseChild(*module));
  // The module had no entry, so closing it adds a third, also at the front.
  ASSERT_EQ(frame.WindowConfigurations.Count(), 3u);
  EXPECT_EQ(frame.WindowConfigurations.Entries[0]->ElementName, "Makros");
  // Width 0 shows that the size of the maximised window was not stored as if it were its normal
  // one. The state goes to the list as a whole: 2 for maximised, 0 for normal.
  EXPECT_EQ(frame.WindowConfigurations.Entries[0]->Width, 0);
  EXPECT_EQ(frame.WindowConfigurations.ChildWindowState, 2);
  // The next child opens maximised, as the list says.
  auto* next = new TestChild("Serienbrief", 6, false);
  next->setAttribute(Qt::WA_DeleteOnClose);
  frame.RegisterChildWindow(*next);
  // This child has no entry of its own, so its state comes from the list, where the last closed
  // window left it.
  EXPECT_TRUE(next->Window()->isMaximized());
}

// Mode 1 shows a single data window, maximised. Closing it alone would leave an empty frame, so
// the user is told to close the frame instead.
TEST_F(MainFrame, InSingleWindowUserModeTheLastDataWindowStaysUntilTheFrameCloses) {
  TLmxFrame& frame = Make();
  frame.SetModeLayout(1);
  auto* form = new TestChild("Kunden", 4, false);
  form->setAttribute(Qt::WA_DeleteOnClose);
  frame.RegisterChildWindow(*form);
  EXPECT_TRUE(form->Window()->isMaximized());
  EXPECT_TRUE(form->UserMode());
  // Queued for the box that the refused close brings up.
  prompts_.Expect(TModalResult::Ok);
  EXPECT_FALSE(frame.CloseChild(*form));
  EXPECT_EQ(prompts_.Prompts(),
            (Strings{"MessageBox Information: Schließen Sie das Rahmenfenster um die Anwendung zu beenden."}));
  // With the flag set the same call succeeds; otherwise the frame could not close its last child
  // while ending.
  frame.ClosingFrame = true;
  EXPECT_TRUE(frame.CloseChild(*form));
}

// The fake shell records what it is asked to open and starts nothing, so both outcomes can be read
// from it and from the hints pane.
TEST_F(MainFrame, HelpOpensATopicsPageOrSaysThereIsNone) {
  TLmxFrame& frame = Make();
  frame.Action("ActHelpContents").Execute();
  EXPECT_TRUE(shell_.Opened.isEmpty());
  EXPECT_EQ(frame.HintsEdit().toPlainText(), QStringLiteral("Keine Hilfe zum Thema 'index' vorhanden.\n"));
  // The pages are expected beside the executable in a folder of its name with ".help". They are
  // added while the frame is running, and the second call finds them, so the earlier miss was not
  // remembered.
  std::filesystem::create_directories(dir_ + "/bin/corvodb-runtime.help");
  std::ofstream(dir_ + "/bin/corvodb-runtime.help/index.html") << "<html></html>";
  frame.Action("ActHelpContents").Execute();
  ASSERT_EQ(shell_.Opened.size(), 1);
  // Compares the end alone, because the private folder's path differs from run to run.
  EXPECT_TRUE(shell_.Opened[0].endsWith(QStringLiteral("/bin/corvodb-runtime.help/index.html")));
}

TEST_F(MainFrame, TheProjectPanelShowsOnEitherSide) {
  TLmxFrame& frame = Make();
  frame.ShowProjectPanel(true);
  EXPECT_FALSE(frame.ProjectTreePanel().isHidden());
  EXPECT_TRUE(frame.Action("ActWindowProjectNavigatorToggle").Checked());
  auto* splitter = frame.findChild<QSplitter*>(QStringLiteral("FrameProjectSplitter"));
  // The position within the splitter is the side: 0 puts the panel left of the windows, 1 right of
  // them.
  EXPECT_EQ(splitter->indexOf(&frame.ProjectTreePanel()), 0);
  frame.SetProjectPanelAlign(true);
  EXPECT_EQ(splitter->indexOf(&frame.ProjectTreePanel()), 1);
  // The panel is showing, so the toggle hides it; the side chosen before plays no part in that.
  frame.Action("ActWindowProjectNavigatorToggle").Execute();
  EXPECT_TRUE(frame.ProjectTreePanel().isHidden());
}

}  // namespace
}  // namespace cvd::shell
