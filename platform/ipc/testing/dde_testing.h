// Test doubles of the DDE server's seams.
//
// TForeignPeerCheck stands for the kernel's word about a peer that runs
// under another uid: it asks the kernel and then reports a uid one above
// the real one, so the server's rule (same uid only) refuses it.
//
// TDdeOwnerLoop plays the owner's thread of a server: a thread that
// answers the server's queued requests until it goes.
//
// TRecordingTopic answers as a data window would, recording each call.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/dde_server.h"

namespace cvd::ipc::testing {

class TForeignPeerCheck : public IDdePeerCheck {
 public:
  bool Admit(int fd) override;
  std::atomic<int> Asked{0};
};

class TDdeOwnerLoop {
 public:
  explicit TDdeOwnerLoop(TDdeServer& server);
  ~TDdeOwnerLoop();
  TDdeOwnerLoop(const TDdeOwnerLoop&) = delete;
  TDdeOwnerLoop& operator=(const TDdeOwnerLoop&) = delete;

 private:
  TDdeServer& server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Its calls run on the owner's thread; the test reads Calls once the
// client has its answer (the answer comes after the call is recorded).
class TRecordingTopic : public IDdeTopic {
 public:
  bool ExecuteMacro(const std::string& procedure) override;
  std::optional<std::string> Request(const std::string& item) override;
  bool Poke(const std::string& item, const std::string& data) override;
  std::vector<std::string> Calls() const;

  // The procedures that exist; the values of the items.
  std::vector<std::string> Procedures;
  std::map<std::string, std::string> Items;
  // Called after a call is recorded, outside the topic's lock: what the
  // owner does from inside a handler.
  std::function<void()> DuringCall;

 private:
  void Record(const std::string& call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace cvd::ipc::testing
