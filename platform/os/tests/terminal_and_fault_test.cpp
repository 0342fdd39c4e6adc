// The terminal's keys through a real pseudo-terminal on standard input, and
// the fault guard against real signals raised in the guarded body.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os/fault_guard.h"
#include "platform/os/terminal.h"

namespace cvd::os {
namespace {

// Puts the slave side of a new pseudo-terminal, in raw mode, on standard
// input for the test's lifetime.
class TerminalOnStdin {
 public:
  TerminalOnStdin() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(slave, STDIN_FILENO);
    ::close(slave);
  }
  ~TerminalOnStdin() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool Ready() const { return saved_ >= 0; }
  void Type(const char* text) const { ASSERT_GT(::write(master_, text, strlen(text)), 0); }

 private:
  int master_ = -1;
  int saved_ = -1;
};

TEST(Terminal, TypedBytesArriveOneByOneWithoutWaiting) {
  TerminalOnStdin terminal;
  if (!terminal.Ready()) GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_EQ(TerminalReadByte(), std::nullopt);  // nothing typed: no wait
  terminal.Type("k\xE4");
  // The bytes cross the terminal asynchronously: give them a moment.
  std::optional<unsigned char> first;
  for (int i = 0; i < 200 && !first; ++i) {
    first = TerminalReadByte();
    if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(first, 'k');
  EXPECT_EQ(TerminalReadByte(), 0xE4);
  EXPECT_EQ(TerminalReadByte(), std::nullopt);
}

TEST(Terminal, StandardInputThatIsNoTerminalGivesNothing) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ASSERT_EQ(::write(pipeEnds[1], "x", 1), 1);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(pipeEnds[0], STDIN_FILENO);
  EXPECT_EQ(TerminalReadByte(), std::nullopt);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

void Raise(void* signal) { ::raise(*static_cast<int*>(signal)); }
void Overflow(void* depth) {
  volatile char frame[4096];
  frame[0] = 1;
  if (++*static_cast<int*>(depth) > 0) Overflow(depth);
  frame[1] = frame[0];
}
void Throw(void*) { throw std::runtime_error("from the callee"); }
void Add(void* value) { *static_cast<int*>(value) += 1; }

TEST(FaultGuard, EachFaultSignalEndsTheCallNotTheProcess) {
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    EXPECT_FALSE(CallFaultGuarded(Raise, &signal)) << signal;
  }
  int value = 1;
  EXPECT_TRUE(CallFaultGuarded(Add, &value));
  EXPECT_EQ(value, 2);
  EXPECT_FALSE(CallFaultGuarded(Throw, nullptr));
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CVD_UNDER_THREAD_SANITIZER 1
#endif
#endif

TEST(FaultGuard, AStackOverflowIsCaughtOnAThreadOfItsOwn) {
#ifdef CVD_UNDER_THREAD_SANITIZER
  // The thread sanitizer's runtime intercepts signal handling; under it the
  // overflow hangs instead of reaching the guard.
  GTEST_SKIP() << "not under the thread sanitizer";
#endif
  bool survived = true;
  std::thread([&] {
    int depth = 0;
    survived = CallFaultGuarded(Overflow, &depth);
  }).join();
  EXPECT_FALSE(survived);
}

TEST(FaultGuard, PreviousHandlersComeBackAfterTheLastCall) {
  struct sigaction before{};
  ASSERT_EQ(::sigaction(SIGFPE, nullptr, &before), 0);
  int signal = SIGFPE;
  ASSERT_FALSE(CallFaultGuarded(Raise, &signal));
  struct sigaction after{};
  ASSERT_EQ(::sigaction(SIGFPE, nullptr, &after), 0);
  EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
  EXPECT_EQ(after.sa_flags, before.sa_flags);
}

}  // namespace
}  // namespace cvd::os
