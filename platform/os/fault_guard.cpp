// The fault guard over POSIX signals: a handler that jumps back to the
// guarded call of its thread.
#include "platform/os/fault_guard.h"

#include <cxxabi.h>
#include <setjmp.h>
#include <signal.h>

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

namespace cvd::os {

namespace {

constexpr std::array<int, 4> kFaultSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

struct TGuardFrame {
  sigjmp_buf Jump;
  volatile sig_atomic_t Signal = 0;
};

// The guarded call this thread is in; read by the signal handler.
thread_local TGuardFrame* tGuard = nullptr;

// The handlers that were there before the first guarded call, restored after
// the last; written only under gHandlerMutex while no guard is installed.
std::mutex gHandlerMutex;
int gHandlerUsers = 0;
struct sigaction gPrevious[kFaultSignals.size()];

size_t SignalSlot(int signal) {
  for (size_t i = 0; i < kFaultSignals.size(); ++i) {
    if (kFaultSignals[i] == signal) return i;
  }
  return 0;
}

void OnFault(int signal, siginfo_t* info, void* context) {
  if (TGuardFrame* frame = tGuard) {
    tGuard = nullptr;
    frame->Signal = signal;
    siglongjmp(frame->Jump, 1);
  }
  // A fault of another thread, outside any guarded call: whoever handled it
  // before handles it now.
  const struct sigaction& previous = gPrevious[SignalSlot(signal)];
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler == SIG_IGN) return;
  if (previous.sa_handler == SIG_DFL) {
    // Returning re-runs the faulting instruction, which now ends the process
    // the way it would have without us.
    ::signal(signal, SIG_DFL);
    return;
  }
  previous.sa_handler(signal);
}

// Installs the handlers for the first guarded call of the process and puts
// the previous ones back after the last; gives the thread an alternate
// signal stack (so that a stack overflow can be caught too) when it has none.
class TFaultHandlerUse {
 public:
  TFaultHandlerUse() {
    {
      std::scoped_lock lock(gHandlerMutex);
      if (gHandlerUsers++ == 0) {
        struct sigaction action{};
        action.sa_sigaction = OnFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kFaultSignals.size(); ++i) {
          sigaction(kFaultSignals[i], &action, &gPrevious[i]);
        }
      }
    }
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
      thread_local std::unique_ptr<char[]> alternate;
      constexpr size_t kAlternateSize = 64 * 1024;
      if (!alternate) alternate = std::make_unique<char[]>(kAlternateSize);
      stack_t mine{};
      mine.ss_sp = alternate.get();
      mine.ss_size = kAlternateSize;
      ownStack_ = sigaltstack(&mine, nullptr) == 0;
    }
  }
  ~TFaultHandlerUse() {
    if (ownStack_) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    std::scoped_lock lock(gHandlerMutex);
    if (--gHandlerUsers == 0) {
      for (size_t i = 0; i < kFaultSignals.size(); ++i) sigaction(kFaultSignals[i], &gPrevious[i], nullptr);
    }
  }
  TFaultHandlerUse(const TFaultHandlerUse&) = delete;
  TFaultHandlerUse& operator=(const TFaultHandlerUse&) = delete;

 private:
  bool ownStack_ = false;
};

// No object with a destructor lives between sigsetjmp and the call: the jump
// back skips the callee's frames and must not skip any of ours.
bool GuardedCall(void (*body)(void*), void* context) {
  TGuardFrame frame;
  if (sigsetjmp(frame.Jump, 1) != 0) return false;
  tGuard = &frame;
  try {
    body(context);
  } catch (abi::__forced_unwind&) {
    tGuard = nullptr;
    throw;  // a cancelled thread must go on unwinding
  } catch (...) {
    tGuard = nullptr;
    return false;
  }
  tGuard = nullptr;
  return true;
}

}  // namespace

bool CallFaultGuarded(void (*body)(void*), void* context) {
  TFaultHandlerUse handlers;
  return GuardedCall(body, context);
}

}  // namespace cvd::os
