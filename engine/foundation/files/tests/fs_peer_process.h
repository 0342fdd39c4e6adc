// The other side of a multi-process test: either the peer executable
// (child_process.h), or the same command interpreter inside this process.
#pragma once

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/foundation/files/tests/peer/fs_peer_commands.h"
#include "engine/foundation/testing/child_process.h"

namespace cvd::testing_support {

struct TPeerReply {
  int64_t Result = 0;
  int32_t Error = 0;
};

class TFsPeer {
 public:
  virtual ~TFsPeer() = default;
  virtual std::string Send(const std::string& line) = 0;
  // Ends the peer the hard way; its handles and locks go with it.
  virtual void Kill() = 0;
  virtual bool IsOtherProcess() const = 0;

  TPeerReply Call(const std::string& line) {
    std::istringstream in(Send(line));
    TPeerReply reply;
    in >> reply.Result >> reply.Error;
    return reply;
  }
};

class TInProcessPeer final : public TFsPeer {
 public:
  std::string Send(const std::string& line) override { return commands_->Execute(line); }
  // Dropping the interpreter leaves its handles open; close them one by one
  // through the commands instead. Kill is for the out-of-process peer only.
  void Kill() override { throw std::logic_error("an in-process peer cannot be killed"); }
  bool IsOtherProcess() const override { return false; }

 private:
  std::unique_ptr<testing_peer::TFsPeerCommands> commands_ =
      std::make_unique<testing_peer::TFsPeerCommands>();
};

class TChildPeer final : public TFsPeer {
 public:
  std::string Send(const std::string& line) override {
    child_.WriteLine(line);
    return child_.ReadLine();
  }
  void Kill() override { child_.Kill(); }
  bool IsOtherProcess() const override { return true; }

 private:
  TChildProcess child_{CVD_FS_PEER_PATH};
};

}  // namespace cvd::testing_support
