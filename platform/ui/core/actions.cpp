// TUiAction, TActionList, TImageList.
#include "platform/ui/core/actions.h"

#include <QtGui/QPixmap>

#include "platform/ui/core/application.h"

namespace cvd::ui {

TUiAction::TUiAction() : action_(std::make_unique<QAction>()) {
  QObject::connect(action_.get(), &QAction::triggered, [this] { Execute(); });
  QObject::connect(action_.get(), &QAction::hovered, [this] {
    if (TApplication* app = TApplication::Instance()) app->Hint(Hint());
  });
}

TUiAction::~TUiAction() = default;

void TUiAction::SetHint(const QString& hint) {
  action_->setStatusTip(hint);
  action_->setToolTip(hint);
}

void TUiAction::SetChecked(bool checked) {
  if (checked) action_->setCheckable(true);
  action_->setChecked(checked);
}

bool TUiAction::Execute() {
  if (!OnExecute || !Enabled()) return false;
  OnExecute(*this);
  return true;
}

void TUiAction::Update() {
  if (OnUpdate) OnUpdate(*this);
}

TUiAction* TActionList::FindByTag(int tag) const {
  for (TUiAction* action : actions_) {
    if (action->Tag == tag) return action;
  }
  return nullptr;
}

void TActionList::UpdateAll() const {
  for (TUiAction* action : actions_) action->Update();
}

int TImageList::Add(const QImage& image) {
  images_.push_back(image.size() == QSize(width_, height_)
                        ? image
                        : image.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  return Count() - 1;
}

void TImageList::AddStrip(const QImage& strip) {
  for (int x = 0; x + width_ <= strip.width(); x += width_) Add(strip.copy(x, 0, width_, height_));
}

QIcon TImageList::Icon(int index) const {
  if (index < 0 || index >= Count()) return QIcon();
  return QIcon(QPixmap::fromImage(images_[static_cast<size_t>(index)]));
}

QImage TImageList::Image(int index) const {
  if (index < 0 || index >= Count()) return QImage();
  return images_[static_cast<size_t>(index)];
}

}  // namespace cvd::ui
