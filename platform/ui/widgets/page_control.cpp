// TVetoPageControl and its tab bar.
#include "platform/ui/widgets/page_control.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QVBoxLayout>

namespace cvd::ui {

// The veto is asked before the base class sees the press, because QTabBar changes the page while
// handling it. A press beside the tabs (index -1) or on the current tab asks no one.
void TVetoTabBar::mousePressEvent(QMouseEvent* event) {
  const int index = tabAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && index >= 0 && index != currentIndex() && !owner_->AllowChange(index)) {
    event->accept();
    return;
  }
  QTabBar::mousePressEvent(event);
}

void TVetoTabBar::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
    // In a right-to-left layout the keys swap: Left then leads to the higher index.
    const bool forward = (event->key() == Qt::Key_Right) != (layoutDirection() == Qt::RightToLeft);
    // NextVisible wraps, so the result is checked against the direction: with pages 0 to 2 and 2
    // current, Right finds 0, which is lower, and nothing happens.
    const int to = owner_->NextVisible(currentIndex(), forward);
    // The arrows do not wrap around.
    if (to < 0 || (forward ? to < currentIndex() : to > currentIndex())) return;
    if (owner_->AllowChange(to)) setCurrentIndex(to);
    event->accept();
    return;
  }
  QTabBar::keyPressEvent(event);
}

void TVetoTabBar::wheelEvent(QWheelEvent* event) {
  // The platform's tabs ignore the wheel; Qt's would change pages unasked.
  event->ignore();
}

TVetoPageControl::TVetoPageControl(QWidget* parent)
    : QWidget(parent), tabs_(new TVetoTabBar(this)), stack_(new QStackedWidget) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tabs_);
  layout->addWidget(stack_);
  // The bar and the stack share their indexes, and this handler is what turns the stack, whoever
  // moved the bar. An index of -1 (no current tab) is not reported.
  connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
    stack_->setCurrentIndex(index);
    if (OnChange && index >= 0) OnChange(index);
  });
}

int TVetoPageControl::AddPage(QWidget* page, const QString& caption) {
  // The page goes in before its tab: the first tab added becomes current at once, and the handler
  // needs the page already in the stack.
  stack_->addWidget(page);
  return tabs_->addTab(caption);
}

int TVetoPageControl::ActivePage() const {
  // The bar can still name a current tab when every tab is hidden, hence the visibility test.
  const int index = tabs_->currentIndex();
  return index >= 0 && tabs_->isTabVisible(index) ? index : -1;
}

bool TVetoPageControl::SetActivePage(int index) {
  if (index < 0 || index >= PageCount() || !tabs_->isTabVisible(index)) return false;
  tabs_->setCurrentIndex(index);
  return true;
}

void TVetoPageControl::SetPageVisible(int index, bool visible) {
  if (index < 0 || index >= PageCount()) return;
  // Read before hiding, since QTabBar may itself move the current tab when it is hidden.
  const bool was_active = tabs_->currentIndex() == index;
  tabs_->setTabVisible(index, visible);
  if (!visible && was_active) {
    const int next = NextVisible(index, true);
    if (next >= 0 && next != index) tabs_->setCurrentIndex(next);
  }
}

int TVetoPageControl::NextVisible(int from, bool forward) const {
  const int count = PageCount();
  for (int step = 1; step < count; ++step) {
    // The remainder of a negative number is negative, so count is added: from 0 backward with 3
    // pages, (-1 + 3) % 3 = 2.
    const int index = ((from + (forward ? step : -step)) % count + count) % count;
    if (tabs_->isTabVisible(index)) return index;
  }
  return -1;
}

bool TVetoPageControl::SelectNextPage(bool forward) {
  const int to = NextVisible(tabs_->currentIndex(), forward);
  // OnChanging is asked last, so it runs only when there is another page to go to.
  if (to < 0 || to == tabs_->currentIndex() || !AllowChange(to)) return false;
  tabs_->setCurrentIndex(to);
  return true;
}

bool TVetoPageControl::AllowChange(int to) const { return !OnChanging || OnChanging(tabs_->currentIndex(), to); }

}  // namespace cvd::ui
