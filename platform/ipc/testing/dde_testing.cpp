// The doubles of the DDE server's seams.
#include "platform/ipc/testing/dde_testing.h"

#include <unistd.h>

#include <algorithm>

#include "platform/os/message_channel.h"

namespace cvd::ipc::testing {

bool TForeignPeerCheck::Admit(int fd) {
  ++Asked;
  uid_t uid = 0;
  if (!os::PeerUid(fd, uid)) return false;
  // For a peer of this user the comparison must fail: uid 1000 becomes 1001, which is not 1000, so
  // the server drops the connection unanswered.
  const uid_t forged = uid + 1;
  return forged == ::getuid();
}

TDdeOwnerLoop::TDdeOwnerLoop(TDdeServer& server) : server_(server) {
  // This thread becomes the owner's thread, so topic handlers run here. The 20 ms wait bounds how
  // long an idle loop takes to notice stop_.
  thread_ = std::thread([this] {
    while (!stop_) server_.ProcessPending(20);
  });
}

TDdeOwnerLoop::~TDdeOwnerLoop() {
  stop_ = true;
  thread_.join();
}

void TRecordingTopic::Record(const std::string& call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  // Runs after the lock is released, so the hook can use Calls, which takes the same mutex.
  if (DuringCall) DuringCall();
}

bool TRecordingTopic::ExecuteMacro(const std::string& procedure) {
  Record("execute " + procedure);
  return std::find(Procedures.begin(), Procedures.end(), procedure) != Procedures.end();
}

std::optional<std::string> TRecordingTopic::Request(const std::string& item) {
  Record("request " + item);
  auto it = Items.find(item);
  if (it == Items.end()) return std::nullopt;
  return it->second;
}

bool TRecordingTopic::Poke(const std::string& item, const std::string& data) {
  Record("poke " + item + "=" + data);
  return false;
}

std::vector<std::string> TRecordingTopic::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace cvd::ipc::testing
