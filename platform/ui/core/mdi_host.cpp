// TMdiHost: children, activation order, arrangement.
#include "platform/ui/core/mdi_host.h"

#include <QtGui/QAction>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeySequence>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionTitleBar>
#include <algorithm>
#include <memory>
#include <utility>

namespace cvd::ui {
namespace {

// The frame window of one child: tells the host when a close went through
// (after the child allowed it), and knows when it is being destroyed.
class TMdiFrame : public QMdiSubWindow {
 public:
  explicit TMdiFrame(TMdiHost* host) : host_(host) {}
  ~TMdiFrame() override { *dying_ = true; }
  // Shared with the child's destruction handler, which may run while this
  // window deletes its children (its own part already gone).
  std::shared_ptr<bool> Dying() const { return dying_; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    QMdiSubWindow::closeEvent(event);
    if (event->isAccepted() && host_->OnChildClosing && widget() != nullptr) host_->OnChildClosing(widget());
  }

 private:
  TMdiHost* host_;
  std::shared_ptr<bool> dying_ = std::make_shared<bool>(false);
};

}  // namespace

TMdiHost::TMdiHost(QWidget* parent) : QMdiArea(parent) {
  connect(this, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* window) { Activated(window); });
}

QMdiSubWindow* TMdiHost::AddChild(QWidget* child) {
  // The form's own size, taken before the frame window lays the child out.
  const QSize formSize = child->testAttribute(Qt::WA_Resized) ? child->size() : child->sizeHint();
  auto* window = new TMdiFrame(this);
  window->setWidget(child);
  window->setAttribute(Qt::WA_DeleteOnClose);
  addSubWindow(window);
  window->hide();
  // The frame window closes by Ctrl+F4 alone: the Ctrl+W Qt adds on this
  // platform belongs to the children's own commands, and two holders of a
  // key leave it to neither.
  if (QMenu* menu = window->systemMenu())
    for (QAction* action : menu->actions())
      if (action->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_W)))
        action->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_F4)});
  // Sized and moved here, the frame window is left alone by Qt's own
  // placement, which would give it its minimum size and, while the area is
  // not yet shown, put every child at the corner.
  if (formSize.isValid()) window->resize(formSize.grownBy(window->contentsMargins()));
  window->move(NextCascadePosition(window));
  connect(child, &QObject::destroyed, this, [this, window, dying = window->Dying()](QObject* gone) {
    if (OnChildDestroyed) OnChildDestroyed(static_cast<QWidget*>(gone));
    // The frame window of a child deleted on its own goes with it.
    if (!*dying) static_cast<QObject*>(window)->deleteLater();
  });
  return window;
}

QPoint TMdiHost::NextCascadePosition(QMdiSubWindow* window) {
  QStyleOptionTitleBar options;
  options.initFrom(window);
  const int step = std::max(window->style()->pixelMetric(QStyle::PM_TitleBarHeight, &options, window), 1);
  // The size of an area not yet shown is not known: the cascade goes on.
  if (isVisible()) {
    const QSize area = viewport()->size();
    if (cascadeSlot_ * step > area.height() / 2 || cascadeSlot_ * step > area.width() / 2) cascadeSlot_ = 0;
  }
  const int at = cascadeSlot_++ * step;
  return {at, at};
}

void TMdiHost::Activate(QWidget* child) {
  if (QMdiSubWindow* window = FrameOf(child)) {
    // Shown first, then activated, as the platform's children hear it: Qt
    // activates a frame window as it shows, before its child's show event,
    // so the activation heard meanwhile is passed on afterwards.
    showing_ = true;
    child->show();
    window->show();
    showing_ = false;
    if (std::exchange(pending_, false)) Activated(activeSubWindow());
    setActiveSubWindow(window);
  }
}

QMdiSubWindow* TMdiHost::FrameOf(QWidget* child) {
  return child != nullptr ? qobject_cast<QMdiSubWindow*>(child->parentWidget()) : nullptr;
}

bool TMdiHost::CloseChild(QWidget* child) {
  QMdiSubWindow* window = FrameOf(child);
  return window != nullptr ? window->close() : child->close();
}

void TMdiHost::Activated(QMdiSubWindow* window) {
  if (showing_) {
    pending_ = true;
    return;
  }
  QWidget* now = window != nullptr ? window->widget() : nullptr;
  if (now == active_) return;
  if (auto* old = dynamic_cast<IMdiChild*>(active_.data())) old->MdiActivation(false);
  active_ = now;
  if (now == nullptr) return;
  if (auto* child = dynamic_cast<IMdiChild*>(now)) child->MdiActivation(true);
  if (OnChildActivated) OnChildActivated(now);
}

void TMdiHost::Tile(bool horizontal) {
  std::vector<QMdiSubWindow*> tiled;
  for (QMdiSubWindow* window : subWindowList(QMdiArea::CreationOrder)) {
    if (window->isVisible() && !window->isMinimized()) tiled.push_back(window);
  }
  if (tiled.empty()) return;
  const QRect area = viewport()->rect();
  const int n = static_cast<int>(tiled.size());
  for (int i = 0; i < n; ++i) {
    tiled[i]->showNormal();
    if (horizontal) {
      const int height = area.height() / n;
      tiled[i]->setGeometry(0, i * height, area.width(), height);
    } else {
      const int width = area.width() / n;
      tiled[i]->setGeometry(i * width, 0, width, area.height());
    }
  }
}

void TMdiHost::ArrangeIcons() {
  int x = 0;
  for (QMdiSubWindow* window : subWindowList(QMdiArea::CreationOrder)) {
    if (!window->isMinimized()) continue;
    const QSize size = window->size();
    window->move(x, viewport()->height() - size.height());
    x += size.width();
  }
}

void TMdiHost::MinimizeAll() {
  for (QMdiSubWindow* window : subWindowList(QMdiArea::CreationOrder)) {
    if (window->isVisible()) window->showMinimized();
  }
  ArrangeIcons();
}

std::vector<QWidget*> TMdiHost::Children() const {
  std::vector<QWidget*> children;
  for (QMdiSubWindow* window : subWindowList(QMdiArea::CreationOrder)) {
    if (window->widget() != nullptr) children.push_back(window->widget());
  }
  return children;
}

QWidget* TMdiHost::ActiveChild() const { return active_; }

}  // namespace cvd::ui
