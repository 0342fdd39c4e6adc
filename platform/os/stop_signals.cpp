/*
 * Lets a thread poll for SIGTERM and SIGINT: BlockStopSignals must run first, since a blocked
 * signal stays pending for the signalfd in WaitForStop instead of ending the process.
 */
#include "platform/os/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace cvd::os {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

bool BlockStopSignals() {
  const sigset_t set = StopSignals();
  signal(SIGPIPE, SIG_IGN);
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void WaitForStop(bool watchStdin) {
  const sigset_t set = StopSignals();
  const int signals = signalfd(-1, &set, SFD_CLOEXEC);
  // poll skips a negative descriptor, so standard input counts only when watched.
  pollfd fds[2] = {{signals, POLLIN, 0}, {watchStdin ? 0 : -1, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  if (signals >= 0) ::close(signals);
}

}  // namespace cvd::os
