// TUiAction, TActionList, TImageList.
#include "platform/ui/core/actions.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QToolBar>

#include "platform/ui/core/application.h"

namespace cvd::ui {

namespace {

bool IsEntryHolder(QObject* object) {
  return qobject_cast<QMenu*>(object) != nullptr || qobject_cast<QMenuBar*>(object) != nullptr ||
         qobject_cast<QToolBar*>(object) != nullptr;
}

// In every menu, menu bar and tool bar that shows From, To takes its place.
void MoveEntries(QAction& from, QAction& to) {
  // associatedObjects returns a list by value, so removing entries does not disturb the loop.
  for (QObject* object : from.associatedObjects()) {
    if (!IsEntryHolder(object)) continue;
    auto* holder = static_cast<QWidget*>(object);
    // Insert first: From marks the position and must still be there.
    holder->insertAction(&from, &to);
    holder->removeAction(&from);
  }
}

}  // namespace

TUiAction::TUiAction()
    : action_(std::make_unique<QAction>()), stand_in_(std::make_unique<QAction>()) {
  stand_in_->setVisible(false);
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

void TUiAction::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (visible)
    MoveEntries(*stand_in_, *action_);
  else
    MoveEntries(*action_, *EntryAction());
  // Entries of their own caption follow the action through this signal.
  emit action_->changed();
}

QAction* TUiAction::EntryAction() const {
  if (visible_) return action_.get();
  // Named as the action, so a menu lists the place by its name.
  stand_in_->setObjectName(action_->objectName());
  return stand_in_.get();
}

void TUiAction::SetChecked(bool checked) {
  // Qt ignores setChecked on an action that is not checkable. Unchecking leaves it checkable.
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

// With duplicate tags the first in list order wins; null when none matches.
TUiAction* TActionList::FindByTag(int tag) const {
  for (TUiAction* action : actions_) {
    if (action->Tag == tag) return action;
  }
  return nullptr;
}

void TActionList::UpdateAll() const {
  for (TUiAction* action : actions_) action->Update();
}

// Stretches an image of another size without keeping its proportions, and returns its index.
int TImageList::Add(const QImage& image) {
  images_.push_back(image.size() == QSize(width_, height_)
                        ? image
                        : image.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  return Count() - 1;
}

void TImageList::AddStrip(const QImage& strip) {
  // Only whole images are cut: a strip 40 wide with width_ 16 gives two, and the last 8 pixels are
  // dropped.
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
