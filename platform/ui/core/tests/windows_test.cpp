// MDI children with their hooks and arrangements, the nested update lock,
// menus merged by group index, actions and image lists.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QToolBar>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "platform/ui/core/actions.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/mdi_host.h"
#include "platform/ui/core/menu_model.h"
#include "platform/ui/core/update_lock.h"

// Sizes and points as text in failure messages.
inline void PrintTo(const QSize& size, std::ostream* out) { *out << size.width() << "x" << size.height(); }
inline void PrintTo(const QPoint& point, std::ostream* out) { *out << "(" << point.x() << ", " << point.y() << ")"; }

namespace {

using namespace cvd::ui;

// A child that logs its activation and may refuse to close.
class TLoggingChild : public QWidget, public IMdiChild {
 public:
  // The child keeps a reference to the log and writes to it when activated or closed, so the
  // vector has to outlive the child. The name is taken by value and moved into the member.
  TLoggingChild(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void MdiActivation(bool active) override { log_.push_back((active ? "activate " : "deactivate ") + name_); }
  bool Veto = false;

 protected:
  // Logs before looking at Veto, so a refused attempt leaves an entry as well. An event that is
  // not ignored stays accepted, which lets the close go on.
  void closeEvent(QCloseEvent* event) override {
    log_.push_back("close " + name_);
    if (Veto) event->ignore();
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

// Child windows and host hooks write to one log, so a test can check the order between them.
// Members are destroyed in reverse order of declaration: the frame goes first, with the host it
// owns, and the log after it.
struct TMdiFixture {
  std::vector<std::string> log;  // outlives the windows, which log as they go
  QMainWindow frame;
  TMdiHost* host = new TMdiHost;

  TMdiFixture() {
    // The frame takes ownership of the host here, which is why nothing in the fixture deletes it.
    frame.setCentralWidget(host);
    frame.resize(800, 600);
    frame.show();
    QApplication::setActiveWindow(&frame);
    host->OnChildActivated = [this](QWidget* child) { log.push_back("hook activated " + child->objectName().toStdString()); };
    host->OnChildClosing = [this](QWidget* child) { log.push_back("hook closing " + child->objectName().toStdString()); };
    // The entry names no child and the pointer is left unused; the expected list in the order test
    // therefore holds a plain "hook destroyed".
    host->OnChildDestroyed = [this](QWidget*) { log.push_back("hook destroyed"); };
  }
  // Adds without activating, so the log stays free of activation entries until a test calls
  // Activate. The object name is set before AddChild because the hooks read it for their entries.
  TLoggingChild* Add(const std::string& name) {
    auto* child = new TLoggingChild(name, log);
    child->setObjectName(QString::fromStdString(name));
    host->AddChild(child);
    return child;
  }
};

TEST(MdiHost, ChildrenActivateCloseAndGoInOrder) {
  TMdiFixture mdi;
  TLoggingChild* first = mdi.Add("A");
  TLoggingChild* second = mdi.Add("B");
  EXPECT_FALSE(TMdiHost::FrameOf(first)->isVisible());  // added hidden
  mdi.host->Activate(first);
  mdi.host->Activate(second);
  EXPECT_EQ(mdi.host->ActiveChild(), second);
  EXPECT_EQ(mdi.host->Children(), (std::vector<QWidget*>{first, second}));
  second->Veto = true;
  // A refused close returns false and the child stays usable, so the same window can be asked
  // again once Veto is cleared.
  EXPECT_FALSE(TMdiHost::CloseChild(second));
  second->Veto = false;
  // QPointer becomes null when its object is destroyed, so the deletion can be checked without
  // touching the raw pointer to the closed child.
  QPointer<QWidget> gone = second;
  EXPECT_TRUE(TMdiHost::CloseChild(second));
  // Pending events are handled before the checks, so a deletion that was posted during the close
  // has its chance to run.
  TApplication::ProcessMessages();
  EXPECT_TRUE(gone.isNull());
  EXPECT_EQ(mdi.host->Children(), std::vector<QWidget*>{first});
  // The child is asked twice (vetoed, then allowed); the remaining child is
  // active again before the closed one's frame window reports and goes.
  const std::vector<std::string> expected = {
      "activate A", "hook activated A", "deactivate A", "activate B",     "hook activated B", "close B",
      "close B",    "deactivate B",     "activate A",   "hook activated A", "hook closing B", "hook destroyed"};
  EXPECT_EQ(mdi.log, expected);
}

// A child's own Ctrl+W reaches it: the frame window keeps Ctrl+F4 for
// closing, and the key is no longer claimed twice.
TEST(MdiHost, CtrlWIsTheChildsKey) {
  TMdiFixture mdi;
  TLoggingChild* child = mdi.Add("A");
  QMdiSubWindow* window = TMdiHost::FrameOf(child);
  ASSERT_NE(window, nullptr);
  ASSERT_NE(window->systemMenu(), nullptr);
  // The loop below would pass on an empty menu, since its expectation would not run at all. This
  // flag makes the test also demand that some entry carries Ctrl+F4.
  bool closeKey = false;
  for (QAction* action : window->systemMenu()->actions()) {
    EXPECT_FALSE(action->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_W))) << action->text().toStdString();
    closeKey = closeKey || action->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_F4));
  }
  EXPECT_TRUE(closeKey);
}

TEST(MdiHost, TileCascadeAndMinimize) {
  TMdiFixture mdi;
  std::vector<TLoggingChild*> children = {mdi.Add("A"), mdi.Add("B")};
  for (auto* child : children) mdi.host->Activate(child);
  const QRect area = mdi.host->viewport()->rect();
  // With true the two windows lie one above the other, each as wide as the area and half as high;
  // the halves use integer division, so a height of 501 would put the second at 250.
  mdi.host->Tile(true);
  EXPECT_EQ(TMdiHost::FrameOf(children[0])->geometry(), QRect(0, 0, area.width(), area.height() / 2));
  EXPECT_EQ(TMdiHost::FrameOf(children[1])->geometry().top(), area.height() / 2);
  // With false they stand side by side: full height, half the width, the second starting at the
  // middle.
  mdi.host->Tile(false);
  EXPECT_EQ(TMdiHost::FrameOf(children[1])->geometry(), QRect(area.width() / 2, 0, area.width() / 2, area.height()));
  mdi.host->Cascade();
  EXPECT_NE(TMdiHost::FrameOf(children[0])->pos(), TMdiHost::FrameOf(children[1])->pos());
  mdi.host->MinimizeAll();
  for (auto* child : children) {
    QMdiSubWindow* window = TMdiHost::FrameOf(child);
    EXPECT_TRUE(window->isMinimized());
    // QRect::bottom() is top + height - 1, so a window flush with the lower edge of the area ends
    // at height - 1, not at height.
    EXPECT_EQ(window->geometry().bottom(), area.height() - 1);
  }
  // Minimized windows line up from left to right in the order they were added.
  EXPECT_LT(TMdiHost::FrameOf(children[0])->x(), TMdiHost::FrameOf(children[1])->x());
}

// A form opens at its own size, wherever it was added from; each new child
// sits below and to the right of the one before, the first at the corner.
TEST(MdiHost, ChildrenOpenAtTheirSizeAndCascade) {
  for (const bool shownFirst : {true, false}) {
    SCOPED_TRACE(shownFirst ? "added to a shown frame" : "added before the frame is shown");
    // Declared before the frame, because the children refer to it and go when the frame does.
    std::vector<std::string> log;
    QMainWindow frame;
    auto* host = new TMdiHost;
    frame.setCentralWidget(host);
    frame.resize(800, 600);
    if (shownFirst) frame.show();
    // Three sizes that differ in both directions, so a child that was given a common default size
    // or its neighbour's size would be noticed.
    const std::vector<QSize> sizes = {{300, 200}, {420, 150}, {250, 260}};
    std::vector<QWidget*> children;
    for (const QSize& size : sizes) {
      auto* child = new TLoggingChild("form", log);
      child->resize(size);
      host->AddChild(child);
      host->Activate(child);
      children.push_back(child);
    }
    if (!shownFirst) frame.show();
    TApplication::ProcessMessages();
    EXPECT_EQ(TMdiHost::FrameOf(children[0])->pos(), QPoint(0, 0));
    for (size_t i = 0; i < children.size(); ++i) {
      EXPECT_EQ(children[i]->size(), sizes[i]) << i;
      if (i == 0) continue;
      // The step is taken between neighbouring frame windows and just has to be positive and equal
      // in x and y. The test thus does not depend on a pixel value, which may vary with the style.
      const QPoint step = TMdiHost::FrameOf(children[i])->pos() - TMdiHost::FrameOf(children[i - 1])->pos();
      EXPECT_GT(step.x(), 0) << i;
      EXPECT_EQ(step.x(), step.y()) << i;
    }
  }
}

// The cascade starts over at the corner once a new child would begin
// beyond the lower half of the client area.
TEST(MdiHost, CascadeStartsOverAtTheCorner) {
  TMdiFixture mdi;
  const int height = mdi.host->viewport()->height();
  QPoint previous(-1, -1);
  bool startedOver = false;
  // The bound of 40 ends the test with a failure, not an endless loop, if the cascade never
  // returns to the corner.
  for (int i = 0; i < 40 && !startedOver; ++i) {
    auto* child = new TLoggingChild("C", mdi.log);
    child->resize(200, 100);
    mdi.host->AddChild(child);
    mdi.host->Activate(child);
    const QPoint at = TMdiHost::FrameOf(child)->pos();
    EXPECT_LE(at.y(), height / 2);
    // The first child also opens at (0, 0), so a return to the corner counts from the second child
    // on. Until then each child has to sit lower than the one before.
    startedOver = i > 0 && at == QPoint(0, 0);
    if (!startedOver && i > 0) {
      EXPECT_GT(at.y(), previous.y());
    }
    previous = at;
  }
  EXPECT_TRUE(startedOver);
}

TEST(WindowUpdateLock, OnlyTheOutermostPairTouchesTheWindow) {
  QWidget main;
  // The lock works on one window registered for the whole program, so a test registers its own
  // first and takes it out at the end; the widget lives on the stack and would leave a dangling
  // pointer behind.
  TWindowUpdateLock::SetMainWindow(&main);
  TWindowUpdateLock::Lock();
  TWindowUpdateLock::Lock();
  EXPECT_FALSE(main.updatesEnabled());
  TWindowUpdateLock::Unlock();
  EXPECT_FALSE(main.updatesEnabled());  // still locked once
  TWindowUpdateLock::Unlock();
  EXPECT_TRUE(main.updatesEnabled());
  // The count runs 0, 1, 2, 1, 0 and stays at 0 here. Were it to drop to -1, the next lock would
  // bring it just to 0 and the pairs would no longer match.
  TWindowUpdateLock::Unlock();  // a third unlock does nothing
  EXPECT_EQ(TWindowUpdateLock::Count(), 0);
  {
    // The object form locks when constructed and unlocks at the end of its block, so it joins in
    // the same count as the static calls.
    TWindowUpdateLock scope;
    EXPECT_FALSE(main.updatesEnabled());
  }
  EXPECT_TRUE(main.updatesEnabled());
  TWindowUpdateLock::SetMainWindow(nullptr);
}

// Counts the paint events that reach the widget, which shows whether updates were held back or let
// through.
class TPaintCounter : public QWidget {
 public:
  int Paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++Paints; }
};

// A window shown and exposed while it is locked (events handled inside the
// locked work) paints once the lock ends, and keeps painting after that.
TEST(WindowUpdateLock, AWindowExposedWhileLockedPaintsAfterTheUnlock) {
  TPaintCounter main;
  main.resize(200, 100);
  TWindowUpdateLock::SetMainWindow(&main);
  main.show();
  // As under X: the first update request comes before the window is mapped.
  QCoreApplication::sendPostedEvents(&main, QEvent::UpdateRequest);
  {
    const TWindowUpdateLock lock;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    TApplication::ProcessMessages();
    // The window is exposed and its events have been handled, so a paint would have arrived by now
    // if the lock did not hold it back.
    EXPECT_EQ(main.Paints, 0);
  }
  // Painting comes through the event loop, so the test polls for up to 2000 ms and does not expect
  // the paint at the moment of unlocking.
  EXPECT_TRUE(QTest::qWaitFor([&main] { return main.Paints > 0; }, 2000));
  const int painted = main.Paints;
  // A single paint could come from the unlock itself. A fresh update request that raises the count
  // again shows that normal painting is back.
  main.update();
  EXPECT_TRUE(QTest::qWaitFor([&] { return main.Paints > painted; }, 2000));
  TWindowUpdateLock::SetMainWindow(nullptr);
}

// Builds a top-level menu with one entry, "Eintrag". The tests change that entry or look for it to
// tell which side's submenu is in place after a merge.
TMenuItem Item(const char* caption, int group) {
  TMenuItem item;
  item.Caption = QString::fromUtf8(caption);
  item.GroupIndex = group;
  item.Items.push_back(TMenuItem{QStringLiteral("Eintrag"), 1, 0, nullptr, {}});
  return item;
}

// Lists top-level captions in their order and leaves out submenus, so tests that care about the
// entries check them separately.
std::vector<std::string> Captions(const TMenuModel& model) {
  std::vector<std::string> captions;
  for (const TMenuItem& item : model.Items) captions.push_back(item.Caption.toStdString());
  return captions;
}

TEST(MenuModel, MergeByGroupIndexReplacesInsertsAndUnmergeRestores) {
  TMenuModel frame;
  frame.Items = {Item("Datei", 0), Item("Bearbeiten", 2), Item("Fenster", 9)};
  TMenuModel child;
  child.Items = {Item("Bearbeiten", 2), Item("Suchen", 3)};
  child.Items[0].Items[0].Caption = QStringLiteral("Ausschneiden");
  // The frame has groups 0, 2 and 9, the child 2 and 3. Group 2 exists on both sides, so the
  // child's menu replaces the frame's; group 3 is new and goes between 2 and 9.
  frame.MergeByGroupIndex(child);
  EXPECT_EQ(Captions(frame), (std::vector<std::string>{"Datei", "Bearbeiten", "Suchen", "Fenster"}));
  EXPECT_EQ(frame.Items[1].Items[0].Caption, QStringLiteral("Ausschneiden"));  // the child's
  EXPECT_TRUE(frame.Merged());
  frame.Unmerge();
  EXPECT_EQ(Captions(frame), (std::vector<std::string>{"Datei", "Bearbeiten", "Fenster"}));
  EXPECT_EQ(frame.Items[1].Items[0].Caption, QStringLiteral("Eintrag"));
  frame.Unmerge();  // nothing merged: nothing changes
  EXPECT_EQ(frame.Items.size(), 3u);
}

TEST(MenuModel, EqualIndexesStayStableAndASecondMergeReplacesTheFirst) {
  TMenuModel frame;
  frame.Items = {Item("Datei", 0), Item("Ansicht", 5), Item("Hilfe", 9)};
  TMenuModel child;
  // The child's groups come as 4, 9, 4, 0, out of order on purpose for the check: the merge has to
  // place them by index and not rely on sorted input.
  child.Items = {Item("Daten", 4), Item("Extras", 9), Item("Satz", 4), Item("Vorn", 0)};
  frame.MergeByGroupIndex(child);
  // 0 and 9 replaced; the two 4s keep their order before 5.
  EXPECT_EQ(Captions(frame), (std::vector<std::string>{"Vorn", "Daten", "Satz", "Ansicht", "Extras"}));
  TMenuModel other;
  other.Items = {Item("Bericht", 7)};
  // The second merge starts from the frame's own menus, groups 0, 5 and 9, and puts 7 before 9.
  // "Datei" and "Hilfe" are back, and nothing of the first child remains.
  frame.MergeByGroupIndex(other);
  EXPECT_EQ(Captions(frame), (std::vector<std::string>{"Datei", "Ansicht", "Bericht", "Hilfe"}));
  // One call is enough after two merges, and it leads back to the frame's own menus, not to the
  // first merge.
  frame.Unmerge();
  EXPECT_EQ(Captions(frame), (std::vector<std::string>{"Datei", "Ansicht", "Hilfe"}));
}

TEST(MenuModel, RealizeBuildsTheMenuBarWithActions) {
  TUiAction save;
  save.Tag = 12;
  save.SetCaption(QStringLiteral("&Speichern"));
  int executed = 0;
  save.OnExecute = [&](TUiAction& action) { executed += action.Tag; };
  TMenuModel model;
  TMenuItem file = Item("&Datei", 0);
  // The three kinds of entry: one that takes its text and behaviour from an action, a "-" that
  // becomes a separator, and a plain caption whose number 3 is later read back as the data of its
  // QAction.
  file.Items = {TMenuItem{QString(), 12, 0, &save, {}}, TMenuItem{QStringLiteral("-"), 0, 0, nullptr, {}},
                TMenuItem{QStringLiteral("Be&enden"), 3, 0, nullptr, {}}};
  model.Items = {file, Item("&Hilfe", 9)};
  QMenuBar bar;
  model.Realize(bar);
  model.Realize(bar);  // again: the earlier menus go
  ASSERT_EQ(bar.actions().size(), 2);
  QMenu* menu = bar.actions()[0]->menu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_EQ(menu->actions()[0], save.QtAction());
  EXPECT_TRUE(menu->actions()[1]->isSeparator());
  EXPECT_EQ(menu->actions()[2]->data().toInt(), 3);
  // Two menus left over from the first Realize would make this 4.
  EXPECT_EQ(bar.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
  // The menu holds the action's own QAction and not a copy, so triggering the entry runs
  // OnExecute, which adds the Tag of 12.
  menu->actions()[0]->trigger();
  EXPECT_EQ(executed, 12);
}

TEST(Actions, AHiddenActionLosesOnlyItsEntriesAndKeepsItsPlaceAndItsKeys) {
  TUiAction before, hidden, after;
  hidden.SetCaption(QStringLiteral("Letzte Werte"));
  hidden.SetShortCuts({QKeySequence(Qt::CTRL | Qt::Key_K)});
  int runs = 0;
  hidden.OnExecute = [&](TUiAction&) { ++runs; };
  hidden.SetVisible(false);  // before it has an entry

  QMainWindow window;
  QMenu* menu = window.menuBar()->addMenu(QStringLiteral("&Bearbeiten"));
  QToolBar* bar = window.addToolBar(QStringLiteral("Leiste"));
  // Menus and tool bars get the entry action, while the window gets the QtAction, which carries
  // the shortcut. Hiding can then take away the entries without touching the key.
  for (TUiAction* action : {&before, &hidden, &after}) {
    menu->addAction(action->EntryAction());
    bar->addAction(action->EntryAction());
    window.addAction(action->QtAction());
  }
  // Gives the index at which the hidden action's own QAction is visible in the holder, or -1. A
  // placeholder in that slot is a different QAction and does not count.
  const auto shown = [&](QWidget& holder) {
    int at = -1;
    for (int i = 0; i < holder.actions().size(); ++i)
      if (holder.actions()[i]->isVisible() && holder.actions()[i] == hidden.QtAction()) at = i;
    return at;
  };
  EXPECT_EQ(shown(*menu), -1);
  EXPECT_EQ(shown(*bar), -1);
  // Qt does not fire the shortcut of an invisible or disabled QAction, so this one has to stay
  // visible and enabled while its entries are gone.
  EXPECT_TRUE(hidden.QtAction()->isVisible());
  EXPECT_TRUE(hidden.QtAction()->isEnabled());

  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(runs, 1);

  // Shown, it takes its place between the others; hidden again, it goes.
  hidden.SetVisible(true);
  EXPECT_EQ(shown(*menu), 1);
  EXPECT_EQ(shown(*bar), 1);
  hidden.SetVisible(false);
  EXPECT_EQ(shown(*menu), -1);
  // Still three actions while hidden: the slot stays occupied, which is how the entry finds its
  // way back to index 1.
  EXPECT_EQ(menu->actions().size(), 3);
  QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(runs, 2);
  hidden.SetVisible(true);
  EXPECT_EQ(menu->actions()[1], hidden.QtAction());
  EXPECT_EQ(bar->actions()[1], hidden.QtAction());
  QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(runs, 3);
  // A menu model realized while the action is hidden keeps its place too.
  hidden.SetVisible(false);
  TMenuModel model;
  TMenuItem edit = Item("&Bearbeiten", 0);
  edit.Items = {TMenuItem{QString(), 0, 0, &before, {}}, TMenuItem{QString(), 0, 0, &hidden, {}},
                TMenuItem{QString(), 0, 0, &after, {}}};
  model.Items = {edit};
  QMenuBar realized;
  model.Realize(realized);
  QMenu* realizedMenu = realized.actions()[0]->menu();
  ASSERT_NE(realizedMenu, nullptr);
  EXPECT_EQ(shown(*realizedMenu), -1);
  hidden.SetVisible(true);
  EXPECT_EQ(shown(*realizedMenu), 1);
}

TEST(Actions, UpdateAllRunsTheIdlePassAndExecuteHonoursEnabled) {
  TUiAction first;
  TUiAction second;
  first.Tag = 1;
  second.Tag = 2;
  bool record_dirty = false;
  // Both handlers read record_dirty through a reference, so changing the variable has no effect on
  // the actions until the next UpdateAll.
  first.OnUpdate = [&](TUiAction& action) { action.SetEnabled(record_dirty); };
  second.OnUpdate = [&](TUiAction& action) { action.SetChecked(!record_dirty); };
  int runs = 0;
  first.OnExecute = [&](TUiAction&) { ++runs; };
  TActionList list;
  list.Add(&first);
  list.Add(&second);
  list.UpdateAll();
  EXPECT_FALSE(first.Enabled());
  EXPECT_TRUE(second.Checked());
  // A disabled action refuses and returns false without calling its handler; runs is 1, not 2,
  // after the later call that succeeds.
  EXPECT_FALSE(first.Execute());
  record_dirty = true;
  list.UpdateAll();
  EXPECT_TRUE(first.Execute());
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(second.Execute());  // no handler
  EXPECT_EQ(list.FindByTag(2), &second);
  EXPECT_EQ(list.FindByTag(7), nullptr);
  first.SetShortCuts({QKeySequence(Qt::Key_F2), QKeySequence(Qt::CTRL | Qt::Key_S)});
  EXPECT_EQ(first.ShortCuts().size(), 2);
  first.SetHint(QStringLiteral("Speichert den Satz"));
  EXPECT_EQ(first.QtAction()->statusTip(), QStringLiteral("Speichert den Satz"));
}

TEST(ImageList, StripsAreCutAndImagesScaled) {
  TImageList images(16, 16);
  QImage strip(48, 16, QImage::Format_RGBA8888);
  strip.fill(Qt::red);
  // A strip 48 wide is cut into 16-wide images, giving indexes 0 to 2. The image added next
  // therefore gets index 3, and 4 lies past the end and yields a null icon.
  images.AddStrip(strip);
  EXPECT_EQ(images.Count(), 3);
  QImage large(32, 32, QImage::Format_RGBA8888);
  large.fill(Qt::blue);
  EXPECT_EQ(images.Add(large), 3);
  EXPECT_EQ(images.Image(3).size(), QSize(16, 16));
  EXPECT_TRUE(images.Icon(4).isNull());
  EXPECT_FALSE(images.Icon(0).isNull());
}

}  // namespace
