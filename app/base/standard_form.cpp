// TLmxStandardForm: creation, the close sequence, show and activation
// hooks, configurations.
#include "app/base/standard_form.h"

#include <algorithm>

#include <QtGui/QCloseEvent>
#include <QtGui/QScreen>
#include <QtGui/QShowEvent>
#include <QtWidgets/QMdiSubWindow>

#include "platform/ui/core/update_lock.h"

namespace cvd::app {

TLmxStandardForm::TLmxStandardForm(QWidget* owner) : QWidget(owner) {
  // Hidden until the opener shows it, even where Qt would show a child
  // along with its parent.
  hide();
}

TLmxStandardForm::~TLmxStandardForm() {
  if (OnChildDestroy) OnChildDestroy(*this);
}

std::unique_ptr<TLmxFormConfiguration> TLmxStandardForm::CreateConfiguration() const {
  return std::make_unique<TLmxFormConfiguration>();
}

void TLmxStandardForm::StoreConfiguration(TLmxFormConfiguration& config, bool open_flag) const {
  config.ElementName = ElementName;
  config.WindowKind = WindowKind;
  config.OpenFlag = open_flag;
  config.DesignFlag = 0;
  const QWidget* window = Window();
  if (window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)) return;
  config.Left = window->x();
  config.Top = window->y();
  config.Width = window->width();
  config.Height = window->height();
}

void TLmxStandardForm::ApplyConfiguration(const TLmxFormConfiguration* config) {
  QWidget* window = Window();
  if (config == nullptr || config->Width <= 0 || config->Height <= 0) return;
  if (window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)) return;
  window->move(config->Left, config->Top);
  window->resize(config->Width, config->Height);
  // A window restored into a frame already shown fits now; one restored
  // before fits when it is shown.
  if (window->isVisible()) FitIntoReach();
}

void TLmxStandardForm::FitIntoReach() {
  QWidget* window = Window();
  if (window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)) return;
  QRect area;
  if (const QWidget* parent = window->parentWidget()) {
    area = parent->rect();
  } else if (const QScreen* screen = window->screen()) {
    area = screen->availableGeometry();
  }
  if (area.width() <= 0 || area.height() <= 0) return;
  const QRect fitted = FitIntoArea(window->geometry(), area);
  if (fitted != window->geometry()) window->setGeometry(fitted);
}

QRect FitIntoArea(const QRect& wanted, const QRect& area) {
  const int width = std::min(wanted.width(), area.width());
  const int height = std::min(wanted.height(), area.height());
  const int left = std::clamp(wanted.left(), area.left(), area.left() + area.width() - width);
  const int top = std::clamp(wanted.top(), area.top(), area.top() + area.height() - height);
  return QRect(left, top, width, height);
}

QWidget* TLmxStandardForm::Window() const {
  if (QMdiSubWindow* frame = cvd::ui::TMdiHost::FrameOf(const_cast<TLmxStandardForm*>(this))) return frame;
  return const_cast<TLmxStandardForm*>(this);
}

bool TLmxStandardForm::IsMdiChild() const { return cvd::ui::TMdiHost::FrameOf(const_cast<TLmxStandardForm*>(this)) != nullptr; }

bool TLmxStandardForm::Close() { return cvd::ui::TMdiHost::CloseChild(this); }

void TLmxStandardForm::FocusWindow() {
  if (!isVisible() || !isEnabled() || focusPolicy() == Qt::NoFocus) return;
  if (isWindow()) activateWindow();
  setFocus(Qt::OtherFocusReason);
}

bool TLmxStandardForm::CloseQuery() {
  bool can_close = true;
  if (OnCloseQuery) OnCloseQuery(can_close);
  if (OnChildCloseQuery) OnChildCloseQuery(*this, can_close);
  return can_close;
}

void TLmxStandardForm::closeEvent(QCloseEvent* event) {
  // Qt may send a second close while the first is still running (the MDI
  // frame asks its child, then closes itself): answer it without asking
  // again.
  if (closing_) {
    event->accept();
    return;
  }
  if (!CloseQuery()) {
    event->ignore();
    return;
  }
  closing_ = true;
  TCloseAction action = TCloseAction::Hide;
  if (OnClose) OnClose(action);
  // Whatever OnClose chose (hide, minimise, nothing), closing frees the
  // form: the frame keeps no hidden document windows.
  if (OnChildClose) OnChildClose(*this);
  event->accept();
  deleteLater();
}

void TLmxStandardForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FitIntoReach();
  if (!event->spontaneous() && OnChildShow) OnChildShow(*this);
}

void TLmxStandardForm::MdiActivation(bool active) {
  if (!IsMdiChild()) return;
  const THook& hook = active ? OnChildActivate : OnChildDeactivate;
  if (hook) hook(*this);
}

void LockMainWindowUpdate() { cvd::ui::TWindowUpdateLock::Lock(); }

void UnlockMainWindowUpdate() { cvd::ui::TWindowUpdateLock::Unlock(); }

}  // namespace cvd::app
