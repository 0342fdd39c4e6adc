// TDesignSurface: the designer over a container's child widgets, as the
// form editor and the report designer use it. While active it filters the
// mouse, key and drag events of the container and of every widget inside
// it (widgets added later included), so the controls never see them, and
// turns them into design operations:
//  - a click selects the design control under the mouse (Shift adds or
//    takes away), a click on the container's own area selects the
//    container and starts a rubber band that selects what it touches;
//  - dragging a selected control moves every selected control that is not
//    locked (the container itself never moves), on the grid when snapping
//    is on and inside each control's move limit;
//  - dragging one of the eight grabs resizes that control;
//  - a right click shows PopupMenu; keys go to OnKeyDown; drops to
//    OnDragOver/OnDrop.
// The operations (Align, Size, MoveBy, ResizeBy) are the same for the
// mouse, the commands and the keyboard.
//
// Design controls: by default the container's direct children. A widget
// that is no design control stands for the nearest design control around
// it (an embedded button or edit of a control); the names in
// TransparentControls are never design controls themselves.
//
// Grabs: small widgets placed around each selected control in its parent
// (the container's grabs in the container's parent). OnCustomizeGrabs may
// choose which of the eight show (a grab set, see design_geometry.h) and
// lock the control: a locked control shows hollow grabs and is neither
// moved nor sized by the surface.
//
// Change events: OnChange runs once after a mouse move or resize that
// changed something and after an Align or Size that did. MoveBy, ResizeBy
// (the keyboard's) and SnapSelection do not run it: their caller decides
// whether that counts as a change. OnSelectionChanged runs after every change of
// the selection; OnSelectControl may refuse a control before it is added.
//
// Invariants (IsConsistent):
//  1. the selection holds each widget once, none of them destroyed;
//  2. every selected control with a parent has exactly its eight grabs,
//     visible as its grab set says, and no other control has any.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QStringList>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/ui/design/design_geometry.h"

class QKeyEvent;
class QMenu;
class QMouseEvent;
class QMimeData;
class QRubberBand;
class QWidget;

namespace cvd::ui {

// A mouse press or release on the surface, as its hooks see it. Setting
// Handled in OnMouseDown stops the surface's own handling of the press
// (and of the drag after it).
struct TDesignMouse {
  QWidget* Control = nullptr;  // the design control, or the container
  QWidget* Widget = nullptr;   // the widget that received the event
  Qt::MouseButton Button = Qt::NoButton;
  Qt::KeyboardModifiers Modifiers;
  QPoint Pos;  // in Control's coordinates
  bool Handled = false;
};

// A drag over or a drop onto the surface.
struct TDesignDrop {
  QWidget* Target = nullptr;  // the design control under the point, or the container
  QPoint Pos;                 // in Target's coordinates
  const QMimeData* Data = nullptr;
  QObject* Source = nullptr;  // the drag's source widget, when in this program
};

class TDesignSurface : public QObject {
 public:
  // REQUIRES: Container outlives the surface.
  explicit TDesignSurface(QWidget& container, QObject* parent = nullptr);
  ~TDesignSurface() override;
  TDesignSurface(const TDesignSurface&) = delete;
  TDesignSurface& operator=(const TDesignSurface&) = delete;

  // Settings.
  int32_t GridStep = 8;
  bool SnapToGrid = true;
  bool MultiSelect = true;
  QStringList TransparentControls;
  // Shown (not waited for) at a right click, after the control under the
  // mouse was selected when it was not; not owned.
  QMenu* PopupMenu = nullptr;
  // Which widgets are design controls (default: the container's direct
  // children); asked only for widgets inside the container.
  std::function<bool(QWidget* widget)> IsDesignControl;

  // Events.
  std::function<void(QWidget* control, bool& allow)> OnSelectControl;
  std::function<void()> OnSelectionChanged;
  std::function<void(QWidget* control, int& grabSet, bool& locked)> OnCustomizeGrabs;
  // Limit starts as the parent's client rectangle (the control's own
  // geometry for a parentless one), in the parent's coordinates.
  std::function<void(QWidget* control, TDesignRect& limit)> OnMoveLimit;
  std::function<void()> OnChange;
  std::function<void(QWidget* control)> OnDblClick;
  std::function<void(QKeyEvent& event, bool& handled)> OnKeyDown;
  std::function<void(TDesignMouse& mouse)> OnMouseDown;
  std::function<void(TDesignMouse& mouse)> OnMouseUp;
  // Whether a drop there would be taken (none set: refused).
  std::function<bool(const TDesignDrop& drop)> OnDragOver;
  std::function<void(const TDesignDrop& drop)> OnDrop;

  // Installs or removes the event filters; grabs show only while active.
  void SetActive(bool active);
  bool Active() const { return active_; }

  // --- Selection
  const std::vector<QWidget*>& Selection() const { return selection_; }
  bool IsSelected(const QWidget* control) const;
  // Control alone (Add false) or added; false when OnSelectControl refused
  // it or it is no design control nor the container.
  bool Select(QWidget* control, bool add = false);
  void Unselect(QWidget* control);
  void ClearSelection();
  // Replaces the selection with the controls OnSelectControl allows.
  void SelectControls(const std::vector<QWidget*>& controls);
  // The design control Widget stands for: itself, the nearest design
  // control around it, or the container; null outside the container.
  QWidget* DesignControlOf(QWidget* widget) const;
  // The design controls inside the container, in child order.
  std::vector<QWidget*> DesignControls() const;

  // --- Grabs
  bool IsLocked(const QWidget* control) const;
  // Asks OnCustomizeGrabs again and places every selected control's grabs.
  void UpdateGrabs();
  // The grab at Position (1..8) of a selected control; null when none.
  QWidget* GrabOf(const QWidget* control, int position) const;

  // --- Operations on the selection (the container and locked controls
  // excepted). Each answers whether anything changed.
  bool Align(TAlignMode horizontal, TAlignMode vertical);
  bool Size(TSizeMode width, TSizeMode height);
  // By a distance, inside each control's move limit; no snapping.
  bool MoveBy(int32_t dx, int32_t dy);
  // Width and height by a distance, never below 1.
  bool ResizeBy(int32_t dw, int32_t dh);
  // Every selected control's position onto the grid (snapping on or not).
  bool SnapSelection();
  TDesignRect MoveLimitOf(QWidget* control) const;

  // --- Drops; Widget is the widget under the point, Pos in its
  // coordinates. What Qt's drag events call, and tests call directly.
  bool DragOver(QWidget* widget, QPoint pos, const QMimeData& data, QObject* source);
  bool Drop(QWidget* widget, QPoint pos, const QMimeData& data, QObject* source);

  bool IsConsistent() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TGrab;
  struct TGrabs {
    std::array<QPointer<QWidget>, kGrabCount> Items{};
    int Set = kAllGrabs;
    bool Locked = false;
    QMetaObject::Connection Gone;
  };
  enum class TDrag { None, Pending, Moving, Resizing, Band };

  void Watch(QObject* object);
  void Unwatch(QObject* object);
  bool IsOwnWidget(const QWidget* widget) const;
  bool IsDesign(QWidget* widget) const;
  void ForgetWidget(QObject* object);
  void CreateGrabs(QWidget* control);
  void DropGrabs(QWidget* control);
  void PlaceGrabs(QWidget* control);
  void SelectionChanged();
  bool Movable(const QWidget* control) const;
  void SetGeometry(QWidget* control, const TDesignRect& rect);
  bool MousePress(QWidget* widget, QMouseEvent& event);
  void MouseMove(QMouseEvent& event);
  void MouseRelease(QWidget* widget, QMouseEvent& event);
  bool ApplyRects(const std::vector<QWidget*>& controls, const std::vector<TDesignRect>& rects);
  // Arrange rearranges the rects of the selection (the container left out)
  // with their locks; false from it changes nothing.
  bool ArrangeSelection(const std::function<bool(std::span<TDesignRect>, std::span<const bool>)>& arrange);

  QWidget& container_;
  bool active_ = false;
  std::vector<QWidget*> selection_;
  std::map<const QWidget*, TGrabs> grabs_;
  bool acceptedDrops_ = false;

  // The mouse drag under way.
  TDrag drag_ = TDrag::None;
  QPoint dragStart_;  // global
  QWidget* dragControl_ = nullptr;
  int dragGrab_ = 0;
  std::vector<std::pair<QWidget*, TDesignRect>> dragOrigins_;
  bool dragChanged_ = false;
  std::unique_ptr<QRubberBand> band_;
  QPoint bandOrigin_;  // in the container
};

}  // namespace cvd::ui
