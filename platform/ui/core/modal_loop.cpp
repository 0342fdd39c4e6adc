// TModalLoop and TScriptBusyGuard.
#include "platform/ui/core/modal_loop.h"

#include <cassert>
#include <utility>

#include "platform/ui/core/application.h"

namespace cvd::ui {
namespace {

int modal_depth = 0;
bool script_busy = false;

}  // namespace

TModalResult TModalLoop::Run() {
  if (result_ != TModalResult::None) return std::exchange(result_, TModalResult::None);
  TApplication* app = TApplication::Instance();
  if (app != nullptr && app->OnModalBegin) app->OnModalBegin();
  ++modal_depth;
  running_ = true;
  loop_.exec(QEventLoop::DialogExec);
  running_ = false;
  --modal_depth;
  if (app != nullptr && app->OnModalEnd) app->OnModalEnd();
  return std::exchange(result_, TModalResult::None);
}

void TModalLoop::End(TModalResult result) {
  assert(result != TModalResult::None);
  result_ = result;
  if (running_) loop_.exit();
}

int TModalLoop::Depth() { return modal_depth; }

TScriptBusyGuard::TScriptBusyGuard() : entered_(!script_busy) { script_busy = true; }

TScriptBusyGuard::~TScriptBusyGuard() {
  if (entered_) script_busy = false;
}

bool TScriptBusyGuard::Busy() { return script_busy; }

}  // namespace cvd::ui
