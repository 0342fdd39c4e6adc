// The Qt timer clock: one QTimer per started id.
#include "platform/ui/core/ui_clock.h"

#include <QtCore/QTimer>
#include <map>
#include <stdexcept>

#include "platform/ui/core/application.h"

namespace cvd::ui {
namespace {

class TQtUiClock : public IUiClock {
 public:
  int Start(int interval_ms, std::function<void()> tick) override {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(interval_ms);
    QObject::connect(timer.get(), &QTimer::timeout, std::move(tick));
    timer->start();
    timers_[++last_id_] = std::move(timer);
    return last_id_;
  }
  void Stop(int id) override {
    const auto found = timers_.find(id);
    if (found == timers_.end()) return;
    // A tick may stop its own timer: it goes once the tick returned.
    found->second->stop();
    found->second.release()->deleteLater();
    timers_.erase(found);
  }

 private:
  std::map<int, std::unique_ptr<QTimer>> timers_;
  int last_id_ = 0;
};

}  // namespace

std::unique_ptr<IUiClock> MakeQtUiClock() { return std::make_unique<TQtUiClock>(); }

IUiClock& QtUiClock() {
  TApplication* app = TApplication::Instance();
  if (app == nullptr) throw std::logic_error("Qt's timers need the application object");
  return app->Clock();
}

}  // namespace cvd::ui
