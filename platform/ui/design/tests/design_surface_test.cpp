// The design surface: its align, size, snap, limit and grab arithmetic as
// tables, then the surface over a container of real widgets driven with
// mouse, key and drop events as a user (or a drag from a palette) would.
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/design/design_surface.h"

namespace {

using namespace cvd::ui;

// ---- the arithmetic ----------------------------------------------------------------------

struct TAlignCase {
  // One row of the align table. An empty Locked means that nothing is locked; otherwise it has one
  // entry for each rectangle.
  const char* Name;
  std::vector<TDesignRect> Rects;
  std::vector<bool> Locked;
  TAlignMode H, V;
  std::vector<TDesignRect> Expected;
};

// Worked example for the integer halves: the lefts are 0 and 20, the rights 11 and 27, so the
// centre is 27 div 2 = 13. The first goes to 13 - 11 div 2 = 8, the second to 13 - 7 div 2 = 10.
// At the int limits the sum of left and right is 2 * kMax - 10, which does not fit in 32 bits, so
// the expected kMax - 10 and kMax - 7 need it formed without 32-bit overflow.
TEST(DesignGeometry, AlignMovesEdgesAndCentresToTheSelectionsExtent) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const TAlignCase cases[] = {
      {"left", {{30, 5, 10, 10}, {10, 7, 40, 10}, {20, 9, 5, 5}}, {}, TAlignMode::Low, TAlignMode::None,
       {{10, 5, 10, 10}, {10, 7, 40, 10}, {10, 9, 5, 5}}},
      // Right edges 100, 150 and 120 all go to 150.
      {"right", {{90, 0, 10, 5}, {100, 0, 50, 5}, {20, 0, 100, 5}}, {}, TAlignMode::High, TAlignMode::None,
       {{140, 0, 10, 5}, {100, 0, 50, 5}, {50, 0, 100, 5}}},
      {"top and bottom", {{0, 40, 5, 10}, {0, 10, 5, 25}}, {}, TAlignMode::None, TAlignMode::Low,
       {{0, 10, 5, 10}, {0, 10, 5, 25}}},
      {"bottom", {{0, 40, 5, 10}, {0, 10, 5, 25}}, {}, TAlignMode::None, TAlignMode::High,
       {{0, 40, 5, 10}, {0, 25, 5, 25}}},
      // Centre: (smallest left + largest right) div 2 minus half the width.
      {"centre, integer halves", {{0, 0, 11, 3}, {20, 0, 7, 3}}, {}, TAlignMode::Centre, TAlignMode::Centre,
       {{8, 0, 11, 3}, {10, 0, 7, 3}}},
      {"negative centre truncates towards zero", {{-11, 0, 4, 4}, {-4, 0, 1, 4}}, {}, TAlignMode::Centre,
       TAlignMode::None, {{-9, 0, 4, 4}, {-7, 0, 1, 4}}},
      {"locked ones neither move nor count", {{50, 0, 10, 10}, {0, 0, 10, 10}, {30, 0, 10, 10}},
       {false, true, false}, TAlignMode::Low, TAlignMode::None, {{30, 0, 10, 10}, {0, 0, 10, 10}, {30, 0, 10, 10}}},
      {"one alone stays", {{50, 3, 10, 10}, {0, 0, 10, 10}}, {false, true}, TAlignMode::Low, TAlignMode::Low,
       {{50, 3, 10, 10}, {0, 0, 10, 10}}},
      {"at the int limits", {{kMax - 10, 0, 10, 1}, {kMax - 4, 0, 4, 1}}, {}, TAlignMode::Centre, TAlignMode::None,
       {{kMax - 10, 0, 10, 1}, {kMax - 7, 0, 4, 1}}},
  };
  for (const TAlignCase& c : cases) {
    std::vector<TDesignRect> rects = c.Rects;
    // std::vector<bool> packs its bits and has no bool array to point a span at, so the flags are
    // copied into a real one. The extra element keeps the array from being empty when nothing is
    // locked; it stays unset and is never read, because the span covers only Locked.size()
    // entries.
    std::unique_ptr<bool[]> locked(new bool[c.Locked.size() + 1]);
    for (size_t i = 0; i < c.Locked.size(); ++i) locked[i] = c.Locked[i];
    const bool changed = AlignRects(rects, std::span<const bool>(locked.get(), c.Locked.size()), c.H, c.V);
    EXPECT_EQ(rects, c.Expected) << c.Name;
    // The result must say exactly whether a rectangle differs from before: "one alone stays" has
    // to return false, since callers decide by it whether there was a change.
    EXPECT_EQ(changed, rects != c.Rects) << c.Name;
  }
}

// Only the extents change, never the left or top edge. The widths are 40, 25 and 60, so Grow gives
// 60 and Shrink 25; the heights 12, 30 and 20 give 30 and 12.
TEST(DesignGeometry, SizeTakesTheSmallestOrLargestExtent) {
  const std::vector<TDesignRect> start = {{5, 6, 40, 12}, {7, 8, 25, 30}, {9, 1, 60, 20}};
  struct TCase {
    TSizeMode W, H;
    std::vector<TDesignRect> Expected;
  } cases[] = {
      {TSizeMode::Grow, TSizeMode::None, {{5, 6, 60, 12}, {7, 8, 60, 30}, {9, 1, 60, 20}}},
      {TSizeMode::Shrink, TSizeMode::None, {{5, 6, 25, 12}, {7, 8, 25, 30}, {9, 1, 25, 20}}},
      {TSizeMode::None, TSizeMode::Grow, {{5, 6, 40, 30}, {7, 8, 25, 30}, {9, 1, 60, 30}}},
      {TSizeMode::None, TSizeMode::Shrink, {{5, 6, 40, 12}, {7, 8, 25, 12}, {9, 1, 60, 12}}},
  };
  for (const TCase& c : cases) {
    std::vector<TDesignRect> rects = start;
    // An empty lock span stands for no locks at all, so it need not match the number of
    // rectangles.
    EXPECT_TRUE(SizeRects(rects, {}, c.W, c.H));
    EXPECT_EQ(rects, c.Expected);
  }
  // The middle one locked: the others size between themselves only.
  std::vector<TDesignRect> rects = start;
  // The locked width 25 would be the smallest, but it is left out of the comparison: Shrink takes
  // the smaller of 40 and 60, and the locked rectangle keeps its 25.
  const bool locked[] = {false, true, false};
  EXPECT_TRUE(SizeRects(rects, locked, TSizeMode::Shrink, TSizeMode::None));
  EXPECT_EQ(rects, (std::vector<TDesignRect>{{5, 6, 40, 12}, {7, 8, 25, 30}, {9, 1, 40, 20}}));
}

TEST(DesignGeometry, SnapLimitAndGrabArithmetic) {
  struct {
    int32_t Value, Step, Expected;
  } snaps[] = {{13, 8, 16}, {11, 8, 8}, {12, 8, 16}, {0, 8, 0},     {-3, 8, 0},      {-5, 8, -8},
               {7, 1, 7},   {7, 0, 7},  {7, -4, 7}, {18, 18, 18}, {26, 18, 18},   {27, 18, 36},
               {std::numeric_limits<int32_t>::max(), 8, std::numeric_limits<int32_t>::max()}};
  // Values go to the nearest multiple of the step, and a half goes up: 11 gives 8, but 12 gives
  // 16, and with step 18 the change comes between 26 and 27. Negative values round to the nearest
  // too, -3 to 0 and -5 to -8. A step of 1, 0 or less leaves the value alone. The largest int
  // stays as it is, because the next multiple of 8 is one past what 32 bits hold.
  for (const auto& s : snaps) EXPECT_EQ(SnapToGrid(s.Value, s.Step), s.Expected) << s.Value << "/" << s.Step;

  const TDesignRect limit{0, 0, 100, 50};
  // KeepInside moves a rectangle but never resizes it: the right edge 105 is over 100 by 5, so
  // left goes from 95 to 90, and top likewise from 45 to 40.
  EXPECT_EQ(KeepInside({95, 45, 10, 10}, limit), (TDesignRect{90, 40, 10, 10}));
  EXPECT_EQ(KeepInside({-5, -7, 10, 10}, limit), (TDesignRect{0, 0, 10, 10}));
  // A rectangle wider than the limit cannot fit; its left edge is then put on the limit's left
  // edge and the right one sticks out.
  EXPECT_EQ(KeepInside({30, 20, 200, 10}, limit), (TDesignRect{0, 20, 200, 10}));
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  // The limit's right edge is kMin / 2 + kMax, which is kMax / 2, so the expected left is kMax / 2
  // - 10. The rectangle's own right edge, kMax - 5 + 10, is beyond 32 bits and must not wrap
  // round.
  const TDesignRect anywhere{kMin / 2, kMin / 2, kMax, kMax};
  EXPECT_EQ(KeepInside({kMax - 5, 3, 10, 10}, anywhere), (TDesignRect{kMax / 2 - 10, 3, 10, 10}));
  // Unlike KeepInside, ClipToLimit cuts: 10 pixels go at the left, leaving a width of 20, and the
  // height ends at 50 - 40 = 10.
  EXPECT_EQ(ClipToLimit({-10, 40, 30, 30}, limit, 1), (TDesignRect{0, 40, 20, 10}));
  // Wholly outside, nothing would be left of the width, so the minimum of 1 passed as the last
  // argument holds while the position stays.
  EXPECT_EQ(ClipToLimit({200, 0, 30, 30}, limit, 1), (TDesignRect{200, 0, 1, 30}));

  // The positions run row by row: 1 to 3 along the top, 4 and 5 at the left and right, 6 to 8
  // along the bottom. A grab moves only its own edges, so position 1 dragged by 100 keeps the
  // right edge 50 and the bottom edge 40 and ends as one pixel at 49, 39. With step 8 the moved
  // edge is snapped, not the size: 50 + 3 = 53 goes to 56, which makes the width 46. Positions 0
  // and 9 name no grab and change nothing.
  struct {
    int Position;
    int32_t Dx, Dy, Step;
    TDesignRect Expected;
  } grabs[] = {
      {1, 5, 5, 0, {15, 25, 35, 15}},   {2, 5, 5, 0, {10, 25, 40, 15}},  {3, 5, 5, 0, {10, 25, 45, 15}},
      {4, 5, 5, 0, {15, 20, 35, 20}},   {5, 5, 5, 0, {10, 20, 45, 20}},  {6, 5, 5, 0, {15, 20, 35, 25}},
      {7, 5, 5, 0, {10, 20, 40, 25}},   {8, 5, 5, 0, {10, 20, 45, 25}},  {8, -100, -100, 0, {10, 20, 1, 1}},
      {1, 100, 100, 0, {49, 39, 1, 1}}, {8, 3, 3, 8, {10, 20, 46, 20}}, {0, 5, 5, 0, {10, 20, 40, 20}},
      {9, 5, 5, 0, {10, 20, 40, 20}},
  };
  for (const auto& g : grabs)
    EXPECT_EQ(ResizeByGrab({10, 20, 40, 20}, g.Position, g.Dx, g.Dy, 1, g.Step), g.Expected) << g.Position;
  // Position p has bit p, not p - 1: 32 + 128 + 256 = 416.
  EXPECT_EQ(GrabBit(5) | GrabBit(7) | GrabBit(8), 416);
}

// ---- the surface over widgets ------------------------------------------------------------

// Global: where the mouse is on the screen (the widget may move under it).
void Mouse(QWidget* widget, QEvent::Type type, QPoint local, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier, std::optional<QPoint> global = {}) {
  // Qt reports the buttons still held after the event, so a release carries none, and a move names
  // no button of its own although one is held.
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent event(type, QPointF(local), QPointF(global.value_or(widget->mapToGlobal(local))),
                    type == QEvent::MouseMove ? Qt::NoButton : button, buttons, modifiers);
  // sendEvent delivers at once and passes the widget's event filters, so the surface has reacted
  // when the call returns and the event can live on the stack.
  QApplication::sendEvent(widget, &event);
}

// Presses on Widget at From, moves to To (in Widget's coordinates at the
// press) and lets go; the events go to Widget, as while the mouse is grabbed.
void DragOn(QWidget* widget, QPoint from, QPoint to) {
  // The origin is taken once, before the press. The drag moves the widget itself, and mapping each
  // point anew would add the distance already moved to the pointer's position.
  const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
  Mouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::NoModifier, origin + from);
  Mouse(widget, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton, Qt::NoModifier, origin + (from + to) / 2);
  Mouse(widget, QEvent::MouseMove, to, Qt::LeftButton, Qt::NoModifier, origin + to);
  Mouse(widget, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoModifier, origin + to);
}

// The fixture's geometry is the base of the numbers in the tests: a_ covers 16 to 96 by 16 to 40,
// b_ 120 to 180 by 40 to 70, and frame_ 200 to 350 by 100 to 220, with inner_ at 210, 110 in the
// container's coordinates. The two counters tell how often the hooks ran, so a test can check that
// one gesture gives one event.
class DesignSurfaceTest : public ::testing::Test {
 protected:
  DesignSurfaceTest() {
    container_.resize(400, 300);
    a_ = new QLabel("A", &container_);
    a_->setGeometry(16, 16, 80, 24);
    b_ = new QPushButton("B", &container_);
    b_->setGeometry(120, 40, 60, 30);
    frame_ = new QFrame(&container_);
    frame_->setGeometry(200, 100, 150, 120);
    inner_ = new QPushButton("inner", frame_);
    inner_->setGeometry(10, 10, 50, 20);
    surface_.OnSelectionChanged = [this] { ++selectionChanges_; };
    surface_.OnChange = [this] { ++changes_; };
    surface_.SetActive(true);
    container_.show();
  }

  QWidget container_;
  QLabel* a_;
  QPushButton* b_;
  QFrame* frame_;
  QPushButton* inner_;
  // Declared after container_, which it refers to, so it is destroyed first, while the container
  // and its children still exist.
  TDesignSurface surface_{container_};
  int selectionChanges_ = 0;
  int changes_ = 0;
};

TEST_F(DesignSurfaceTest, ClicksSelectAndShiftClicksAddOrTakeAway) {
  int clicked = 0;
  QObject::connect(b_, &QPushButton::clicked, [&] { ++clicked; });
  Mouse(b_, QEvent::MouseButtonPress, {5, 5});
  Mouse(b_, QEvent::MouseButtonRelease, {5, 5});
  EXPECT_EQ(surface_.Selection(), std::vector<QWidget*>{b_});
  EXPECT_EQ(clicked, 0) << "a designed button never runs";
  EXPECT_TRUE(surface_.IsConsistent());

  Mouse(a_, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::ShiftModifier);
  Mouse(a_, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(surface_.Selection(), (std::vector<QWidget*>{b_, a_}));
  // A click inside a control's child selects the control.
  Mouse(inner_, QEvent::MouseButtonPress, {2, 2}, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(surface_.Selection(), (std::vector<QWidget*>{b_, a_, frame_}));
  // A shift click on a control already selected takes it out, and the others keep their order.
  Mouse(b_, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(surface_.Selection(), (std::vector<QWidget*>{a_, frame_}));
  EXPECT_TRUE(surface_.IsConsistent());

  // The container's own area selects the container alone.
  Mouse(&container_, QEvent::MouseButtonPress, {390, 290});
  Mouse(&container_, QEvent::MouseButtonRelease, {390, 290});
  EXPECT_EQ(surface_.Selection(), std::vector<QWidget*>{&container_});
  // The five changes are b_ alone, a_ added, frame_ added, b_ taken away and the container alone;
  // the releases in between add none.
  EXPECT_EQ(selectionChanges_, 5);
  EXPECT_EQ(changes_, 0);

  // A right click selects what it is on and shows the pop-up menu.
  QMenu popup;
  popup.addAction(QStringLiteral("Ausschneiden"));
  surface_.PopupMenu = &popup;
  Mouse(b_, QEvent::MouseButtonPress, {5, 5}, Qt::RightButton);
  Mouse(b_, QEvent::MouseButtonRelease, {5, 5}, Qt::RightButton);
  EXPECT_EQ(surface_.Selection(), std::vector<QWidget*>{b_});
  // The send has returned and the menu is still open, so it is shown without waiting for a choice;
  // a menu that waited would hang the test here.
  EXPECT_TRUE(popup.isVisible());
  popup.hide();
  // The menu is local to this test while surface_ lives until the fixture goes, so the pointer is
  // taken back first.
  surface_.PopupMenu = nullptr;

  // A refused control is not selected; a transparent name stands for its parent.
  surface_.OnSelectControl = [this](QWidget* c, bool& allow) { allow = c != a_; };
  EXPECT_FALSE(surface_.Select(a_));
  inner_->setObjectName("EmbeddedButton");
  // Without a hook, the container's direct child counts, so a button inside the frame stands for
  // the frame.
  EXPECT_EQ(surface_.DesignControlOf(inner_), frame_);
  // The hook decides which widgets are design controls, so the inner button can now be one itself.
  surface_.IsDesignControl = [this](QWidget* w) { return w->parentWidget() == &container_ || w == inner_; };
  EXPECT_EQ(surface_.DesignControlOf(inner_), inner_);
  // The list is matched by object name and wins over the hook, so the search goes on to the
  // parent, frame_.
  surface_.TransparentControls << "EmbeddedButton";
  EXPECT_EQ(surface_.DesignControlOf(inner_), frame_);
  surface_.TransparentControls.clear();
  EXPECT_EQ(surface_.DesignControlOf(inner_), inner_);
}

TEST_F(DesignSurfaceTest, DraggingMovesTheSelectionOnTheGridInsideItsLimit) {
  // The container is passed along with the others on purpose: it is dropped from a selection of
  // several, so a drag never moves it with its own children.
  surface_.SelectControls({a_, b_, &container_});
  EXPECT_EQ(surface_.Selection(), (std::vector<QWidget*>{a_, b_})) << "the container is never selected with others";
  surface_.GridStep = 8;
  DragOn(a_, {5, 5}, {5 + 21, 5 + 13});
  EXPECT_EQ(a_->pos(), QPoint(40, 32));   // 37, 29 on the grid
  EXPECT_EQ(b_->pos(), QPoint(144, 56));  // 141, 53
  // Two moves of two controls still make one change event, for the drag as a whole.
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(surface_.IsConsistent());
  // The grabs follow: the bottom-right one is centred on the corner.
  EXPECT_EQ(surface_.GrabOf(a_, 8)->geometry().center(), QPoint(40 + 80 - 1, 32 + 24 - 1));

  // Dragged far out, each control stops at the container's edge.
  surface_.SnapToGrid = false;
  DragOn(b_, {5, 5}, {5 + 1000, 5 - 1000});
  // The limit holds for each control with its own width: b_ stops at 400 - 60 and a_ at 400 - 80,
  // so their distance is not kept.
  EXPECT_EQ(b_->pos(), QPoint(400 - 60, 0));
  EXPECT_EQ(a_->pos(), QPoint(400 - 80, 0));
  EXPECT_EQ(changes_, 2);

  // A press without a move changes nothing and runs no change event.
  DragOn(a_, {5, 5}, {6, 6});
  // The pointer did travel one pixel, and a_ had room to go down, but that is too little to start
  // a drag.
  EXPECT_EQ(changes_, 2);

  // A locked control stays, and its grabs are drawn hollow.
  surface_.OnCustomizeGrabs = [this](QWidget* c, int&, bool& locked) { locked = c == b_; };
  // The hook is set while the selection already stands, so the grabs are updated before the lock
  // is asked for.
  surface_.UpdateGrabs();
  EXPECT_TRUE(surface_.IsLocked(b_));
  DragOn(a_, {5, 5}, {5 - 100, 5 + 50});
  // From 320, 0 by -100 and +50; b_ is selected too but locked, so the same drag leaves it at 340,
  // 0.
  EXPECT_EQ(a_->pos(), QPoint(220, 50));
  EXPECT_EQ(b_->pos(), QPoint(340, 0));

  // The move limit event widens the limit (a surface that may go anywhere).
  surface_.OnMoveLimit = [](QWidget*, TDesignRect& limit) {
    // Half the smallest int with the largest extent puts the right edge at kMax / 2, so adding
    // position and extent stays within 32 bits.
    limit = {std::numeric_limits<int32_t>::min() / 2, std::numeric_limits<int32_t>::min() / 2,
             std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()};
  };
  EXPECT_TRUE(surface_.MoveBy(1000, 0));
  EXPECT_EQ(a_->pos(), QPoint(1220, 50));
  // The third change is that of the drag with the locked control; MoveBy adds none, so a caller
  // that moves by keys has to report the change itself.
  EXPECT_EQ(changes_, 3) << "keyboard moves leave the change to their caller";
}

TEST_F(DesignSurfaceTest, GrabsResizeAndAGrabSetShowsOnlyItsGrabs) {
  ASSERT_TRUE(surface_.Select(b_));
  QWidget* grab = surface_.GrabOf(b_, 8);
  ASSERT_NE(grab, nullptr);
  // Without this the edges would go to the grid and the exact 15 and 7 pixels below would not come
  // out.
  surface_.SnapToGrid = false;
  DragOn(grab, {2, 2}, {2 + 15, 2 + 7});
  EXPECT_EQ(b_->geometry(), QRect(120, 40, 75, 37));
  EXPECT_EQ(changes_, 1);
  // The top-left grab dragged past the opposite corner stops one pixel before it.
  DragOn(surface_.GrabOf(b_, 1), {2, 2}, {2 + 500, 2 + 500});
  // The right edge was 120 + 75 = 195 and the bottom edge 40 + 37 = 77. Both stay fixed, so the
  // pixel that is left lies at 194, 76.
  EXPECT_EQ(b_->geometry(), QRect(194, 76, 1, 1));
  EXPECT_TRUE(surface_.IsConsistent());

  // The container shows only its right and bottom grabs (its parent holds them).
  QWidget host;
  host.resize(600, 500);
  // On the stack after its parent, so it is destroyed first and leaves host's child list; in the
  // other order host would delete an object it does not own.
  QWidget inside(&host);
  inside.setGeometry(10, 10, 300, 200);
  TDesignSurface surface(inside);
  // The hook gets the grab set as bits and may replace it; 416 stands for positions 5, 7 and 8.
  // Controls it does not touch keep the set they came with.
  surface.OnCustomizeGrabs = [&inside](QWidget* c, int& set, bool&) {
    if (c == &inside) set = 416;
  };
  surface.SetActive(true);
  host.show();
  ASSERT_TRUE(surface.Select(&inside));
  for (int p = 1; p <= kGrabCount; ++p)
    EXPECT_EQ(surface.GrabOf(&inside, p)->isVisible(), p == 5 || p == 7 || p == 8) << p;
  // Qt clips a child to its parent's area, so a grab centred on the container's corner would lose
  // its outer part if the container held it.
  EXPECT_EQ(surface.GrabOf(&inside, 8)->parentWidget(), &host);
  EXPECT_TRUE(surface.IsConsistent());
  surface.SetActive(false);
  // Turning the surface off hides the grab but does not delete it: GrabOf must still give the
  // widget here.
  EXPECT_FALSE(surface.GrabOf(&inside, 8)->isVisible());
  EXPECT_TRUE(surface.IsConsistent());
}

TEST_F(DesignSurfaceTest, AlignAndSizeActOnTheSelectionOnceWithOneChangeEvent) {
  surface_.SelectControls({a_, b_, frame_});
  EXPECT_TRUE(surface_.Align(TAlignMode::High, TAlignMode::None));
  // QRect::right is the last pixel inside, one less than left + width, so 1 is added to compare
  // with frame_'s edge, 200 + 150 = 350.
  EXPECT_EQ(a_->geometry().right() + 1, 350);
  EXPECT_EQ(b_->geometry().right() + 1, 350);
  EXPECT_EQ(frame_->geometry().right() + 1, 350);
  EXPECT_EQ(changes_, 1);
  // All right edges are at 350 already, so nothing moves, the answer is false and no change event
  // runs.
  EXPECT_FALSE(surface_.Align(TAlignMode::High, TAlignMode::None));
  EXPECT_EQ(changes_, 1);
  // Width and height go different ways in one call: the largest of 80, 60 and 150 and the smallest
  // of 24, 30 and 120, with a single change event for both.
  EXPECT_TRUE(surface_.Size(TSizeMode::Grow, TSizeMode::Shrink));
  for (QWidget* w : {static_cast<QWidget*>(a_), static_cast<QWidget*>(b_), static_cast<QWidget*>(frame_)})
    EXPECT_EQ(w->size(), QSize(150, 24));
  EXPECT_EQ(changes_, 2);
  // 150 - 200 would be negative, so the width stops at 1. Like MoveBy, this runs no change event.
  EXPECT_TRUE(surface_.ResizeBy(-200, 0));
  EXPECT_EQ(a_->width(), 1);
  EXPECT_EQ(changes_, 2);
  // One selected control alone has nothing to align with.
  surface_.Select(a_);
  EXPECT_FALSE(surface_.Align(TAlignMode::Low, TAlignMode::Low));
  EXPECT_TRUE(surface_.IsConsistent());
}

TEST_F(DesignSurfaceTest, TheRubberBandSelectsWhatItTouches) {
  Mouse(&container_, QEvent::MouseButtonPress, {5, 5});
  Mouse(&container_, QEvent::MouseMove, {60, 30});
  Mouse(&container_, QEvent::MouseMove, {130, 50});
  Mouse(&container_, QEvent::MouseButtonRelease, {130, 50});
  // The band covers 5 to 130 by 5 to 50. It holds a_ whole but only a corner of b_, which is
  // enough; frame_ starts at 200, 100 and is not reached.
  EXPECT_EQ(surface_.Selection(), (std::vector<QWidget*>{a_, b_}));
  EXPECT_TRUE(surface_.IsConsistent());
}

TEST_F(DesignSurfaceTest, KeysGoToTheHookAndConsumedOnesNeverReachTheControl) {
  std::vector<int> keys;
  // The hook sees every key press sent here, and its handled flag says whether the key is used up:
  // true with Ctrl, false for the plain space.
  surface_.OnKeyDown = [&keys](QKeyEvent& e, bool& handled) {
    keys.push_back(e.key());
    handled = e.modifiers() & Qt::ControlModifier;
  };
  int clicked = 0;
  QObject::connect(b_, &QPushButton::clicked, [&] { ++clicked; });
  QKeyEvent ctrlRight(QEvent::KeyPress, Qt::Key_Right, Qt::ControlModifier);
  QApplication::sendEvent(b_, &ctrlRight);
  EXPECT_TRUE(ctrlRight.isAccepted());
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  QApplication::sendEvent(b_, &space);
  EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Right, Qt::Key_Space}));
}

TEST_F(DesignSurfaceTest, DropsReachTheDesignControlUnderThePoint) {
  QMimeData data;
  data.setText("\"KUNDEN.Name\"");
  std::vector<std::string> drops;
  // Nothing is taken before the drag-over hook says so.
  EXPECT_FALSE(surface_.Drop(&container_, {215, 115}, data, nullptr));
  // Refuses one target only, so the calls below tell a refused control from one that takes the
  // drop.
  surface_.OnDragOver = [this](const TDesignDrop& d) { return d.Target != b_; };
  // Writes each drop as target@x,y:text, so a single comparison checks the target, its coordinates
  // and the data.
  surface_.OnDrop = [&](const TDesignDrop& d) {
    drops.push_back(d.Target->objectName().toStdString() + "@" + std::to_string(d.Pos.x()) + "," +
                    std::to_string(d.Pos.y()) + ":" + d.Data->text().toStdString());
  };
  frame_->setObjectName("Frame");
  container_.setObjectName("Surface");
  // On the frame's child: the frame, the point in its coordinates.
  EXPECT_TRUE(surface_.Drop(&container_, {215, 115}, data, nullptr));
  // The point 3, 4 in the button becomes 13, 14 in the frame, as the button lies at 10, 10. In the
  // same way 215, 115 in the container gave 15, 15.
  EXPECT_TRUE(surface_.Drop(inner_, {3, 4}, data, nullptr));
  // No control lies at this point, so the container itself is the target and the point stays as it
  // is.
  EXPECT_TRUE(surface_.Drop(&container_, {5, 290}, data, nullptr));
  EXPECT_FALSE(surface_.Drop(b_, {1, 1}, data, nullptr));
  EXPECT_FALSE(surface_.DragOver(b_, {1, 1}, data, nullptr));
  EXPECT_TRUE(surface_.DragOver(a_, {1, 1}, data, nullptr));
  // Only three entries: the refused drop on b_ never ran OnDrop, and DragOver asks without
  // dropping.
  EXPECT_EQ(drops, (std::vector<std::string>{"Frame@15,15:\"KUNDEN.Name\"", "Frame@13,14:\"KUNDEN.Name\"",
                                             "Surface@5,290:\"KUNDEN.Name\""}));
}

TEST_F(DesignSurfaceTest, ControlsAddedOrDestroyedWhileDesigningKeepTheSelectionRight) {
  // Created after SetActive, so the surface has to notice children that arrive while it is active.
  // The show is needed because Qt does not show a child added to a parent that is already visible.
  auto* added = new QLabel("new", &container_);
  added->setGeometry(20, 200, 40, 20);
  added->show();
  Mouse(added, QEvent::MouseButtonPress, {3, 3});
  Mouse(added, QEvent::MouseButtonRelease, {3, 3});
  EXPECT_EQ(surface_.Selection(), std::vector<QWidget*>{added});
  // The second argument adds to the selection instead of replacing it, so both are selected when
  // one is destroyed.
  surface_.Select(a_, true);
  const int before = selectionChanges_;
  // The surface must drop the pointer by itself when the widget goes; the selection then holds a_
  // alone and exactly one selection event has run.
  delete added;
  EXPECT_EQ(surface_.Selection(), std::vector<QWidget*>{a_});
  EXPECT_EQ(selectionChanges_, before + 1);
  EXPECT_TRUE(surface_.IsConsistent());
  // Inactive, the controls get their events again.
  surface_.SetActive(false);
  int clicked = 0;
  QObject::connect(b_, &QPushButton::clicked, [&] { ++clicked; });
  Mouse(b_, QEvent::MouseButtonPress, {5, 5});
  Mouse(b_, QEvent::MouseButtonRelease, {5, 5});
  EXPECT_EQ(clicked, 1);
  // The click ran the button but did not touch the selection, which outlives turning the surface
  // off.
  EXPECT_EQ(surface_.Selection(), std::vector<QWidget*>{a_});
}

}  // namespace
