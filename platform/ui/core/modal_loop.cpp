// TModalLoop and TScriptBusyGuard.
#include "platform/ui/core/modal_loop.h"

#include <cassert>
#include <utility>

#include "platform/ui/core/application.h"

namespace cvd::ui {

// Runs a nested event loop until its own End stores a result, and keeps the application's depth
// counter and script flag. A result stored beforehand is handed out at once, without the hooks or
// the depth count. Taking the result resets it to None, so the loop object can run again.
TModalResult TModalLoop::Run() {
  if (result_ != TModalResult::None) return std::exchange(result_, TModalResult::None);
  TApplication* app = TApplication::Instance();
  if (app != nullptr && app->OnModalBegin) app->OnModalBegin();
  if (app != nullptr) ++app->modalDepth_;
  running_ = true;
  loop_.exec(QEventLoop::DialogExec);
  running_ = false;
  if (app != nullptr) --app->modalDepth_;
  if (app != nullptr && app->OnModalEnd) app->OnModalEnd();
  return std::exchange(result_, TModalResult::None);
}

void TModalLoop::End(TModalResult result) {
  assert(result != TModalResult::None);
  result_ = result;
  if (running_) loop_.exit();
}

int TModalLoop::Depth() {
  const TApplication* app = TApplication::Instance();
  return app != nullptr ? app->modalDepth_ : 0;
}

TScriptBusyGuard::TScriptBusyGuard() : app_(TApplication::Instance()), entered_(app_ == nullptr || !app_->scriptBusy_) {
  if (app_ != nullptr) app_->scriptBusy_ = true;
}

// Only the guard that found the flag clear resets it; a refused guard going away leaves the
// running script's claim standing.
TScriptBusyGuard::~TScriptBusyGuard() {
  if (entered_ && app_ != nullptr) app_->scriptBusy_ = false;
}

bool TScriptBusyGuard::Busy() {
  const TApplication* app = TApplication::Instance();
  return app != nullptr && app->scriptBusy_;
}

}  // namespace cvd::ui
