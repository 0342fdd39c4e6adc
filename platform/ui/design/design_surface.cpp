// TDesignSurface: the event filter, the selection with its grabs, the mouse
// drags (move, resize, rubber band), the operations on the selection and
// the drops.
#include "platform/ui/design/design_surface.h"

#include <QtCore/QMimeData>
#include <QtGui/QDragMoveEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QMenu>
#include <QtWidgets/QRubberBand>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <limits>

namespace cvd::ui {

namespace {

// Side of the square grab in pixels. PlaceGrabs subtracts half of it to centre the square on its
// point.
constexpr int kGrabSize = 6;
// How far the mouse must go before a press on a control becomes a move.
constexpr int kMoveThreshold = 3;

// The rectangle is in the coordinates of the widget's parent, the same ones the grabs and the
// default move limit use.
TDesignRect RectOf(const QWidget* w) {
  const QRect g = w->geometry();
  return {g.x(), g.y(), g.width(), g.height()};
}

// Saturates, so that a large offset added to a position or size cannot wrap round to the other
// sign.
int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

// ---- grabs -------------------------------------------------------------------------------

class TDesignSurface::TGrab : public QWidget {
 public:
  // The grab is a child of the control's parent, not of the control, so a point from GrabPoint can
  // be used for it without mapping.
  TGrab(QWidget* parent, QWidget* control, int position)
      : QWidget(parent), Control(control), Position(position) {
    setObjectName(QStringLiteral("DesignGrab%1").arg(position));
    resize(kGrabSize, kGrabSize);
    const Qt::CursorShape shapes[] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor,
                                      Qt::SizeHorCursor,   Qt::SizeHorCursor, Qt::SizeBDiagCursor,
                                      Qt::SizeVerCursor,   Qt::SizeFDiagCursor};
    // Positions start at 1 and the array at 0. Diagonally opposite corners share a cursor.
    setCursor(shapes[position - 1]);
  }
  // A plain pointer that does not own the control. DropGrabs and ForgetWidget delete the grabs
  // when the control leaves the selection or is destroyed.
  QWidget* const Control;
  const int Position;
  // Copied from the control's grab record by PlaceGrabs, which then requests a repaint.
  bool Locked = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (Locked) {
      painter.fillRect(rect(), Qt::white);
      painter.setPen(Qt::gray);
      // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so without
      // the adjustment its right and bottom sides would be cut off.
      painter.drawRect(rect().adjusted(0, 0, -1, -1));
    } else {
      painter.fillRect(rect(), Qt::black);
    }
  }
};

// The container is held by reference, and deactivation still uses it, so it must outlive an active
// surface.
TDesignSurface::TDesignSurface(QWidget& container, QObject* parent) : QObject(parent), container_(container) {}

// Deactivating first removes the event filters and restores the container's drop setting. The
// grabs are then deleted by hand, because they belong to the controls' parents and would otherwise
// stay behind.
TDesignSurface::~TDesignSurface() {
  SetActive(false);
  for (QWidget* control : std::vector<QWidget*>(selection_)) DropGrabs(control);
}

void TDesignSurface::SetActive(bool active) {
  if (active == active_) return;
  active_ = active;
  if (active) {
    Watch(&container_);
    // The container's own setting is remembered before it is overridden, so that deactivation can
    // put it back.
    acceptedDrops_ = container_.acceptDrops();
    container_.setAcceptDrops(true);
  } else {
    Unwatch(&container_);
    container_.setAcceptDrops(acceptedDrops_);
    // A drag under way ends here without OnChange, and the geometry it has set so far stays.
    drag_ = TDrag::None;
    if (band_) band_->hide();
  }
  // PlaceGrabs derives visibility from active_, so the same call shows the grabs on activation and
  // hides them on deactivation. It must therefore come after the flag is set.
  for (QWidget* control : selection_) PlaceGrabs(control);
}

// A Qt event filter sees only the events of the object it is installed on, so the whole subtree is
// walked. Children added later are picked up through ChildAdded in eventFilter.
void TDesignSurface::Watch(QObject* object) {
  object->installEventFilter(this);
  for (QObject* child : object->children()) Watch(child);
}

void TDesignSurface::Unwatch(QObject* object) {
  object->removeEventFilter(this);
  for (QObject* child : object->children()) Unwatch(child);
}

// Grabs and the rubber band sit among the real controls in the widget tree, and this test keeps
// them from being selected or listed as controls. TGrab declares no Q_OBJECT, hence dynamic_cast.
bool TDesignSurface::IsOwnWidget(const QWidget* widget) const {
  return dynamic_cast<const TGrab*>(widget) != nullptr || (band_ && widget == band_.get());
}

// The exclusions come before the IsDesignControl callback, so it cannot turn the container, a grab
// or a transparent control into a design control. Without a callback only direct children of the
// container qualify.
bool TDesignSurface::IsDesign(QWidget* widget) const {
  if (widget == nullptr || widget == &container_ || IsOwnWidget(widget)) return false;
  if (TransparentControls.contains(widget->objectName())) return false;
  return IsDesignControl ? IsDesignControl(widget) : widget->parentWidget() == &container_;
}

// Climbs from the widget to the nearest design control, so a click on an inner part of a compound
// control counts for that control. Inside the container the fallback is the container itself;
// outside it the result is null.
QWidget* TDesignSurface::DesignControlOf(QWidget* widget) const {
  // isAncestorOf is false for the widget itself, so the container needs its own comparison.
  if (widget == nullptr || (widget != &container_ && !container_.isAncestorOf(widget))) return nullptr;
  for (QWidget* w = widget; w != nullptr && w != &container_; w = w->parentWidget())
    if (IsDesign(w)) return w;
  return &container_;
}

std::vector<QWidget*> TDesignSurface::DesignControls() const {
  std::vector<QWidget*> out;
  // The search is recursive, so nested controls accepted by the callback are found as well.
  for (QWidget* w : container_.findChildren<QWidget*>())
    if (IsDesign(w)) out.push_back(w);
  return out;
}

// ---- selection ----------------------------------------------------------------------------

bool TDesignSurface::IsSelected(const QWidget* control) const {
  return std::find(selection_.begin(), selection_.end(), control) != selection_.end();
}

// Accepts only a design control or the container, not an inner part of one. Adding a control that
// is already selected succeeds without asking OnSelectControl again.
bool TDesignSurface::Select(QWidget* control, bool add) {
  if (control == nullptr || DesignControlOf(control) != control) return false;
  if (IsSelected(control) && add) return true;
  bool allow = true;
  // The callback is asked before anything is dropped, so a refusal leaves the old selection
  // intact.
  if (OnSelectControl) OnSelectControl(control, allow);
  if (!allow) return false;
  // The container is selected alone: it is never moved with its controls.
  const bool alone = !add || !MultiSelect || control == &container_ || IsSelected(&container_);
  // The loop runs over a copy because it erases from selection_. The control itself is dropped too
  // if it was selected, and the next step adds it again with new grabs.
  if (alone)
    for (QWidget* other : std::vector<QWidget*>(selection_)) DropGrabs(other), std::erase(selection_, other);
  if (!IsSelected(control)) {
    selection_.push_back(control);
    CreateGrabs(control);
  }
  SelectionChanged();
  return true;
}

void TDesignSurface::Unselect(QWidget* control) {
  if (!IsSelected(control)) return;
  DropGrabs(control);
  std::erase(selection_, control);
  SelectionChanged();
}

void TDesignSurface::ClearSelection() {
  if (selection_.empty()) return;
  for (QWidget* control : std::vector<QWidget*>(selection_)) DropGrabs(control);
  selection_.clear();
  SelectionChanged();
}

// Replaces the selection as a whole and notifies once at the end. The old selection is dropped
// before the callback is asked, so refusing every control leaves it empty.
void TDesignSurface::SelectControls(const std::vector<QWidget*>& controls) {
  for (QWidget* control : std::vector<QWidget*>(selection_)) DropGrabs(control);
  selection_.clear();
  for (QWidget* control : controls) {
    if (control == nullptr || DesignControlOf(control) != control || IsSelected(control)) continue;
    // In a longer list the container gives way to the controls, because it can only be selected
    // alone.
    if (control == &container_ && controls.size() > 1) continue;
    bool allow = true;
    if (OnSelectControl) OnSelectControl(control, allow);
    if (!allow) continue;
    selection_.push_back(control);
    CreateGrabs(control);
    // Without MultiSelect the first control that is accepted ends the search; refused ones before
    // it do not count.
    if (!MultiSelect) break;
  }
  SelectionChanged();
}

// The grabs are placed before the callback runs, so a handler finds them already in position.
void TDesignSurface::SelectionChanged() {
  for (QWidget* control : selection_) PlaceGrabs(control);
  if (OnSelectionChanged) OnSelectionChanged();
}

// Runs from the destroyed signal, when the widget part of the object is already gone. Only its
// address is compared, and none of its members is used.
void TDesignSurface::ForgetWidget(QObject* object) {
  auto it = std::find(selection_.begin(), selection_.end(), object);
  // The loss of any selected control ends the drag, because dragOrigins_ may still hold a pointer
  // to it.
  if (dragControl_ == object || (it != selection_.end() && drag_ != TDrag::None)) {
    drag_ = TDrag::None;
    dragControl_ = nullptr;
    dragOrigins_.clear();
  }
  if (it == selection_.end()) return;
  auto g = grabs_.find(static_cast<QWidget*>(*it));
  if (g != grabs_.end()) {
    // When the parent has already deleted a grab, its QPointer is null and the delete does
    // nothing.
    for (QPointer<QWidget>& grab : g->second.Items) delete grab.data();
    grabs_.erase(g);
  }
  selection_.erase(it);
  if (OnSelectionChanged) OnSelectionChanged();
}

// ---- grabs --------------------------------------------------------------------------------

bool TDesignSurface::IsLocked(const QWidget* control) const {
  // Only selected controls have a grab record, so an unselected one counts as unlocked.
  auto it = grabs_.find(control);
  return it != grabs_.end() && it->second.Locked;
}

QWidget* TDesignSurface::GrabOf(const QWidget* control, int position) const {
  auto it = grabs_.find(control);
  if (it == grabs_.end() || position < 1 || position > kGrabCount) return nullptr;
  return it->second.Items[static_cast<size_t>(position - 1)].data();
}

void TDesignSurface::CreateGrabs(QWidget* control) {
  TGrabs& grabs = grabs_[control];
  // The connection is kept in the record so that DropGrabs can cut it when the control is
  // unselected but lives on.
  grabs.Gone = connect(control, &QObject::destroyed, this, [this](QObject* o) { ForgetWidget(o); });
  // A control without a parent gets a record but no grab widgets, since there is nothing to place
  // them on.
  if (QWidget* parent = control->parentWidget()) {
    for (int p = 1; p <= kGrabCount; ++p) {
      auto* grab = new TGrab(parent, control, p);
      grab->hide();
      // The grab needs the filter itself, as its presses arrive there. For the container's own
      // grabs the parent lies outside the watched tree, so ChildAdded would not cover them.
      if (active_) Watch(grab);
      grabs.Items[static_cast<size_t>(p - 1)] = grab;
    }
  }
  // The defaults are every grab shown and nothing locked, and the callback may change both.
  int set = kAllGrabs;
  bool locked = false;
  if (OnCustomizeGrabs) OnCustomizeGrabs(control, set, locked);
  grabs.Set = set;
  grabs.Locked = locked;
}

void TDesignSurface::DropGrabs(QWidget* control) {
  auto it = grabs_.find(control);
  if (it == grabs_.end()) return;
  disconnect(it->second.Gone);
  for (QPointer<QWidget>& grab : it->second.Items) delete grab.data();
  grabs_.erase(it);
}

// Brings grabs into line with the control's current geometry, lock and visibility. They do not
// follow the control by themselves, so this has to run after each change of geometry.
void TDesignSurface::PlaceGrabs(QWidget* control) {
  auto it = grabs_.find(control);
  if (it == grabs_.end()) return;
  const TDesignRect r = RectOf(control);
  for (int p = 1; p <= kGrabCount; ++p) {
    auto* grab = static_cast<TGrab*>(it->second.Items[static_cast<size_t>(p - 1)].data());
    if (grab == nullptr) continue;
    int32_t x = 0, y = 0;
    GrabPoint(r, p, x, y);
    grab->Locked = it->second.Locked;
    // Moves from the marked point to the square's top-left corner: for the point (100, 50) that is
    // (97, 47).
    grab->move(x - kGrabSize / 2, y - kGrabSize / 2);
    grab->setVisible(active_ && (it->second.Set & GrabBit(p)) != 0 && !control->isHidden());
    // Grabs are siblings of the control, so they are raised to keep neighbouring controls from
    // covering them.
    grab->raise();
    grab->update();
  }
}

// Asks OnCustomizeGrabs again for each selected control, for use when its answer has changed while
// the selection has not.
void TDesignSurface::UpdateGrabs() {
  for (QWidget* control : selection_) {
    TGrabs& grabs = grabs_[control];
    int set = kAllGrabs;
    bool locked = false;
    if (OnCustomizeGrabs) OnCustomizeGrabs(control, set, locked);
    grabs.Set = set;
    grabs.Locked = locked;
    PlaceGrabs(control);
  }
}

// ---- operations ---------------------------------------------------------------------------

bool TDesignSurface::Movable(const QWidget* control) const { return control != &container_ && !IsLocked(control); }

void TDesignSurface::SetGeometry(QWidget* control, const TDesignRect& rect) {
  // Sizes are held between 0 and QWIDGETSIZE_MAX, the largest size Qt gives a widget; positions
  // pass through unchanged.
  control->setGeometry(rect.Left, rect.Top, std::clamp(rect.Width, 0, QWIDGETSIZE_MAX),
                       std::clamp(rect.Height, 0, QWIDGETSIZE_MAX));
}

// The default limit is the parent's whole area in its own coordinates. Without a parent it is the
// control's present rectangle, which keeps it in place unless OnMoveLimit widens it.
TDesignRect TDesignSurface::MoveLimitOf(QWidget* control) const {
  TDesignRect limit = RectOf(control);
  if (const QWidget* parent = control->parentWidget()) limit = {0, 0, parent->width(), parent->height()};
  if (OnMoveLimit) OnMoveLimit(control, limit);
  return limit;
}

// The two lists run in parallel, one rectangle per control. Controls already in place are skipped,
// so the result tells whether a new geometry was set. Raising OnChange is left to the caller.
bool TDesignSurface::ApplyRects(const std::vector<QWidget*>& controls, const std::vector<TDesignRect>& rects) {
  bool changed = false;
  for (size_t i = 0; i < controls.size(); ++i) {
    if (RectOf(controls[i]) == rects[i]) continue;
    SetGeometry(controls[i], rects[i]);
    changed = true;
  }
  for (QWidget* control : selection_) PlaceGrabs(control);
  return changed;
}

bool TDesignSurface::ArrangeSelection(
    const std::function<bool(std::span<TDesignRect>, std::span<const bool>)>& arrange) {
  std::vector<QWidget*> controls;
  std::vector<TDesignRect> rects;
  // A plain array is used because std::vector<bool> packs its bits and cannot back a span of bool.
  std::unique_ptr<bool[]> locked(new bool[selection_.size() + 1]);
  for (QWidget* c : selection_) {
    if (c == &container_) continue;
    // Indexed by controls.size(), not by position in the selection, so the flags stay in step when
    // the container is skipped.
    locked[controls.size()] = IsLocked(c);
    controls.push_back(c);
    rects.push_back(RectOf(c));
  }
  // Locked controls are passed along with their flags, and the arrange function leaves them out of
  // both measuring and changing.
  if (!arrange(rects, std::span<const bool>(locked.get(), controls.size()))) return false;
  const bool changed = ApplyRects(controls, rects);
  if (changed && OnChange) OnChange();
  return changed;
}

bool TDesignSurface::Align(TAlignMode horizontal, TAlignMode vertical) {
  return ArrangeSelection([&](std::span<TDesignRect> rects, std::span<const bool> locked) {
    return AlignRects(rects, locked, horizontal, vertical);
  });
}

bool TDesignSurface::Size(TSizeMode width, TSizeMode height) {
  return ArrangeSelection([&](std::span<TDesignRect> rects, std::span<const bool> locked) {
    return SizeRects(rects, locked, width, height);
  });
}

// Each control is held inside its own limit, so one may stop at an edge while the others move on,
// and their distances then change.
bool TDesignSurface::MoveBy(int32_t dx, int32_t dy) {
  std::vector<QWidget*> controls;
  std::vector<TDesignRect> rects;
  for (QWidget* c : selection_) {
    if (!Movable(c)) continue;
    TDesignRect r = RectOf(c);
    r.Left = Add32(r.Left, dx);
    r.Top = Add32(r.Top, dy);
    controls.push_back(c);
    rects.push_back(KeepInside(r, MoveLimitOf(c)));
  }
  return ApplyRects(controls, rects);
}

bool TDesignSurface::ResizeBy(int32_t dw, int32_t dh) {
  std::vector<QWidget*> controls;
  std::vector<TDesignRect> rects;
  for (QWidget* c : selection_) {
    if (!Movable(c)) continue;
    TDesignRect r = RectOf(c);
    // Shrinking stops at one pixel: width 10 with dw -20 gives -10 and ends as 1.
    r.Width = std::max(1, Add32(r.Width, dw));
    r.Height = std::max(1, Add32(r.Height, dh));
    controls.push_back(c);
    rects.push_back(r);
  }
  return ApplyRects(controls, rects);
}

bool TDesignSurface::SnapSelection() {
  std::vector<QWidget*> controls;
  std::vector<TDesignRect> rects;
  for (QWidget* c : selection_) {
    if (!Movable(c)) continue;
    TDesignRect r = RectOf(c);
    // The qualified name is required, because the member flag SnapToGrid hides the free function
    // inside the class.
    r.Left = ::cvd::ui::SnapToGrid(r.Left, GridStep);
    r.Top = ::cvd::ui::SnapToGrid(r.Top, GridStep);
    controls.push_back(c);
    rects.push_back(r);
  }
  return ApplyRects(controls, rects);
}

// ---- drops --------------------------------------------------------------------------------

namespace {

// The deepest widget at Pos inside Widget, and Pos in its coordinates.
QWidget* DeepestAt(QWidget* widget, QPoint& pos) {
  // childAt already descends to the innermost visible child, so one call is enough.
  if (QWidget* child = widget->childAt(pos)) {
    pos = child->mapFrom(widget, pos);
    return child;
  }
  return widget;
}

}  // namespace

bool TDesignSurface::DragOver(QWidget* widget, QPoint pos, const QMimeData& data, QObject* source) {
  QWidget* at = DeepestAt(widget, pos);
  QWidget* target = DesignControlOf(at);
  if (target == nullptr || !OnDragOver) return false;
  // DeepestAt has changed pos to the coordinates of the innermost widget, and it is mapped on to
  // the target here unless the two are the same.
  TDesignDrop drop{target, at == target ? pos : at->mapTo(target, pos), &data, source};
  return OnDragOver(drop);
}

bool TDesignSurface::Drop(QWidget* widget, QPoint pos, const QMimeData& data, QObject* source) {
  QWidget* at = DeepestAt(widget, pos);
  QWidget* target = DesignControlOf(at);
  if (target == nullptr) return false;
  TDesignDrop drop{target, at == target ? pos : at->mapTo(target, pos), &data, source};
  // OnDragOver is asked once more at the drop itself, so OnDrop runs only for a target that is
  // accepted at that moment.
  if (!OnDragOver || !OnDragOver(drop) || !OnDrop) return false;
  OnDrop(drop);
  return true;
}

// ---- the event filter ---------------------------------------------------------------------

bool TDesignSurface::MousePress(QWidget* widget, QMouseEvent& event) {
  // Drags are measured in global coordinates, since the widget under the mouse moves during the
  // drag and local positions would shift with it.
  const QPoint global = event.globalPosition().toPoint();
  if (auto* grab = dynamic_cast<TGrab*>(widget)) {
    // A press on a locked grab, or with another button, is consumed so that it does not reach the
    // widgets below.
    if (event.button() != Qt::LeftButton || IsLocked(grab->Control)) return true;
    drag_ = TDrag::Resizing;
    dragControl_ = grab->Control;
    dragGrab_ = grab->Position;
    dragStart_ = global;
    dragOrigins_ = {{grab->Control, RectOf(grab->Control)}};
    dragChanged_ = false;
    return true;
  }
  QWidget* control = DesignControlOf(widget);
  if (control == nullptr) return false;
  TDesignMouse mouse{control, widget, event.button(), event.modifiers(), control->mapFromGlobal(global)};
  // Cleared before the callback, so a press it handles does not leave an earlier drag running.
  drag_ = TDrag::None;
  if (OnMouseDown) OnMouseDown(mouse);
  if (mouse.Handled) return true;
  const bool shift = (event.modifiers() & Qt::ShiftModifier) != 0;
  if (shift && MultiSelect && control != &container_) {
    // A shift press on a selected control takes it out of the selection and starts no drag.
    if (IsSelected(control)) {
      Unselect(control);
      return true;
    }
    Select(control, true);
  } else if (!IsSelected(control)) {
    if (!Select(control)) return true;
  }
  // The menu opens after the selection has been updated, so its commands act on the pressed
  // control.
  if (event.button() == Qt::RightButton && PopupMenu != nullptr) PopupMenu->popup(global);
  if (event.button() != Qt::LeftButton) return true;
  dragStart_ = global;
  dragChanged_ = false;
  if (control == &container_) {
    drag_ = TDrag::Band;
    bandOrigin_ = container_.mapFromGlobal(global);
    return true;
  }
  // The press might still be a mere click, so the drag waits as Pending until MouseMove passes the
  // threshold.
  drag_ = TDrag::Pending;
  dragOrigins_.clear();
  // Locked controls and the container get no origin, which is what keeps them still while the rest
  // moves.
  for (QWidget* c : selection_)
    if (Movable(c)) dragOrigins_.push_back({c, RectOf(c)});
  return true;
}

void TDesignSurface::MouseMove(QMouseEvent& event) {
  const QPoint global = event.globalPosition().toPoint();
  const QPoint delta = global - dragStart_;
  switch (drag_) {
    case TDrag::None:
      return;
    case TDrag::Pending:
      // The distance is the sum of both axes: (1, 1) gives 2 and still waits, (2, 1) gives 3 and
      // starts the move.
      if (delta.manhattanLength() < kMoveThreshold) return;
      drag_ = TDrag::Moving;
      [[fallthrough]];
    case TDrag::Moving:
      for (auto& [control, origin] : dragOrigins_) {
        // Each step starts from the origin, not the current geometry, so rounding does not add up.
        // With a grid of 8 and Left 16, a delta of 3 stays at 16 and a delta of 4 jumps to 24.
        TDesignRect r = origin;
        r.Left = Add32(r.Left, delta.x());
        r.Top = Add32(r.Top, delta.y());
        if (SnapToGrid) {
          r.Left = ::cvd::ui::SnapToGrid(r.Left, GridStep);
          r.Top = ::cvd::ui::SnapToGrid(r.Top, GridStep);
        }
        // Limiting comes after snapping, so at the border the limit wins and the position may lie
        // off the grid.
        r = KeepInside(r, MoveLimitOf(control));
        if (!(r == RectOf(control))) SetGeometry(control, r), dragChanged_ = true;
      }
      for (QWidget* c : selection_) PlaceGrabs(c);
      return;
    case TDrag::Resizing: {
      if (dragOrigins_.empty()) return;
      auto& [control, origin] = dragOrigins_.front();
      TDesignRect r = ResizeByGrab(origin, dragGrab_, delta.x(), delta.y(), 1, SnapToGrid ? GridStep : 0);
      // Clipping cuts the edge that crosses the limit, whereas KeepInside would shift the whole
      // rectangle and move the edge that should stay.
      r = ClipToLimit(r, MoveLimitOf(control), 1);
      if (!(r == RectOf(control))) SetGeometry(control, r), dragChanged_ = true;
      PlaceGrabs(control);
      return;
    }
    case TDrag::Band: {
      if (!band_) band_ = std::make_unique<QRubberBand>(QRubberBand::Rectangle, &container_);
      // Dragging up or left gives a negative width or height, which normalized turns into a proper
      // rectangle.
      band_->setGeometry(QRect(bandOrigin_, container_.mapFromGlobal(global)).normalized());
      band_->show();
      return;
    }
  }
}

// The drag state is copied and cleared before any callback runs, so a handler that changes the
// selection or destroys a control meets no drag in progress.
void TDesignSurface::MouseRelease(QWidget* widget, QMouseEvent& event) {
  const TDrag drag = drag_;
  drag_ = TDrag::None;
  dragControl_ = nullptr;
  dragOrigins_.clear();
  // The band becomes visible only once the mouse has moved, so a simple click on the container
  // keeps the selection made by the press.
  if (drag == TDrag::Band && band_ && band_->isVisible()) {
    const QRect area = band_->geometry();
    band_->hide();
    std::vector<QWidget*> hit;
    if ((event.modifiers() & Qt::ShiftModifier) != 0)
      for (QWidget* c : selection_)
        if (c != &container_) hit.push_back(c);
    for (QWidget* c : DesignControls()) {
      // Nested controls have positions relative to their own parent, so they are mapped to the
      // container, where the band is measured.
      const QRect r(c->mapTo(&container_, QPoint(0, 0)), c->size());
      if (!c->isHidden() && r.intersects(area) && std::find(hit.begin(), hit.end(), c) == hit.end()) hit.push_back(c);
    }
    // A band that catches nothing leaves the selection as it is.
    if (!hit.empty()) SelectControls(hit);
  }
  // OnChange comes once per drag, not once per step, and not at all when no geometry was set.
  if ((drag == TDrag::Moving || drag == TDrag::Resizing) && dragChanged_ && OnChange) OnChange();
  // A release on a grab is reported for the grab's control, not for the widget the grab lies on.
  QWidget* control = DesignControlOf(dynamic_cast<TGrab*>(widget) ? static_cast<TGrab*>(widget)->Control : widget);
  if (control != nullptr && OnMouseUp) {
    TDesignMouse mouse{control, widget, event.button(), event.modifiers(),
                       control->mapFromGlobal(event.globalPosition().toPoint())};
    OnMouseUp(mouse);
  }
}

// Returning true keeps an event from the widget, which is how controls stay inert while being
// designed. Returning false lets it through.
bool TDesignSurface::eventFilter(QObject* watched, QEvent* event) {
  if (!active_) return false;
  if (event->type() == QEvent::ChildAdded) {
    // Controls added while designing (inserted, pasted) are designed too.
    if (QObject* child = static_cast<QChildEvent*>(event)->child()) Watch(child);
    return false;
  }
  // Watch also covers objects that are not widgets, and their events pass untouched.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      return MousePress(widget, *static_cast<QMouseEvent*>(event));
    case QEvent::MouseMove:
      // Moves without a drag are swallowed too, so controls do not react to hovering. Grabs are
      // tested separately because those of the container lie outside it and have no design
      // control.
      if (drag_ == TDrag::None) return DesignControlOf(widget) != nullptr || dynamic_cast<TGrab*>(widget);
      MouseMove(*static_cast<QMouseEvent*>(event));
      return true;
    case QEvent::MouseButtonRelease:
      if (DesignControlOf(widget) == nullptr && !dynamic_cast<TGrab*>(widget)) return false;
      MouseRelease(widget, *static_cast<QMouseEvent*>(event));
      return true;
    case QEvent::MouseButtonDblClick: {
      QWidget* control = DesignControlOf(widget);
      if (control == nullptr) return false;
      if (OnDblClick) OnDblClick(control);
      return true;
    }
    // Keys reach the widget unless OnKeyDown reports them as handled.
    case QEvent::KeyPress: {
      bool handled = false;
      if (OnKeyDown) OnKeyDown(*static_cast<QKeyEvent*>(event), handled);
      return handled;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
      auto* e = static_cast<QDragMoveEvent*>(event);
      if (e->mimeData() && DragOver(widget, e->position().toPoint(), *e->mimeData(), e->source()))
        e->acceptProposedAction();
      else
        e->ignore();
      // The event is consumed even when refused, so the control's own drop handling does not run.
      return true;
    }
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      if (e->mimeData() && Drop(widget, e->position().toPoint(), *e->mimeData(), e->source()))
        e->acceptProposedAction();
      else
        e->ignore();
      return true;
    }
    default:
      return false;
  }
}

// Checks that selection and grab records match one to one and that the visibility of each grab
// follows the same condition as in PlaceGrabs.
bool TDesignSurface::IsConsistent() const {
  // A sorted copy brings duplicates next to each other while the selection keeps its order.
  std::vector<QWidget*> sorted(selection_);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
  // With no duplicates and equal counts, finding a record for each selected control also proves
  // that no record is left over.
  if (grabs_.size() != selection_.size()) return false;
  for (QWidget* c : selection_) {
    if (c == nullptr) return false;
    auto it = grabs_.find(c);
    if (it == grabs_.end()) return false;
    for (int p = 1; p <= kGrabCount; ++p) {
      const QWidget* grab = it->second.Items[static_cast<size_t>(p - 1)].data();
      if (c->parentWidget() != nullptr && grab == nullptr) return false;
      // isVisibleTo ignores whether the parent itself is shown, so the check also holds before the
      // window is opened.
      if (grab != nullptr && grab->isVisibleTo(grab->parentWidget()) !=
                                 (active_ && (it->second.Set & GrabBit(p)) != 0 && !c->isHidden()))
        return false;
    }
  }
  return true;
}

}  // namespace cvd::ui
