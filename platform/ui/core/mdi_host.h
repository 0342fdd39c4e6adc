// The MDI client area of the main window: document windows as children,
// their arrangement, the child list of the window menu, and the hooks the
// frame learns of activation, closing and destruction through.
//
// Activation reaches the child too (IMdiChild): the child that stops being
// the active one hears so before the new one hears it became active.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <functional>
#include <vector>

namespace cvd::ui {

// A document window that wants to hear of its MDI (de)activation.
class IMdiChild {
 public:
  virtual ~IMdiChild() = default;
  virtual void MdiActivation(bool active) = 0;
};

class TMdiHost : public QMdiArea {
 public:
  using TChildHook = std::function<void(QWidget* child)>;

  explicit TMdiHost(QWidget* parent = nullptr);

  // Makes Child an MDI child (its frame window is deleted when it closes or
  // when Child is deleted). Child is not shown: its opener shows it. The
  // frame window fits Child's size (its size hint when it was never
  // resized) and stands one title bar below and right of the child added
  // before, back at the corner once that passes half the client area.
  QMdiSubWindow* AddChild(QWidget* child);
  // Shows Child and its window and makes it the active child.
  void Activate(QWidget* child);
  // The child's MDI frame window, or nullptr.
  static QMdiSubWindow* FrameOf(QWidget* child);
  // Asks Child's window to close (the child may veto); true when closed.
  static bool CloseChild(QWidget* child);

  // Horizontal: the children one above the other, each the full width;
  // vertical: side by side, each the full height. Minimised ones stay.
  void Tile(bool horizontal);
  void Cascade() { cascadeSubWindows(); }
  // Lines the minimised children up along the bottom edge.
  void ArrangeIcons();
  void MinimizeAll();

  // The children in the order they were added (the window menu's list).
  std::vector<QWidget*> Children() const;
  QWidget* ActiveChild() const;

  TChildHook OnChildActivated;
  // After the child allowed its close, as its frame window goes (Qt has
  // already made the next child the active one by then).
  TChildHook OnChildClosing;
  // As the child is destroyed (the pointer only identifies it).
  TChildHook OnChildDestroyed;

 private:
  void Activated(QMdiSubWindow* window);
  QPoint NextCascadePosition(QMdiSubWindow* window);

  QPointer<QWidget> active_;
  bool showing_ = false;  // inside Activate's show
  bool pending_ = false;  // an activation heard meanwhile
  int cascadeSlot_ = 0;   // where the next child stands, in title bars
};

}  // namespace cvd::ui
