// Thread stack bounds over pthreads.
#include "platform/os/thread_stack.h"

#include <pthread.h>

namespace cvd::os {

bool CurrentThreadStack(std::uintptr_t& low, std::size_t& size) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* addr = nullptr;
  std::size_t total = 0;
  std::size_t guard = 0;
  bool known = false;
  if (pthread_attr_getstack(&attr, &addr, &total) == 0) {
    pthread_attr_getguardsize(&attr, &guard);
    // The guard pages, where glibc reports them inside the stack, are not
    // usable; counting them away only makes the answer more careful.
    low = reinterpret_cast<std::uintptr_t>(addr) + guard;
    known = total > guard;
    size = known ? total - guard : 0;
  }
  pthread_attr_destroy(&attr);
  return known;
}

}  // namespace cvd::os
