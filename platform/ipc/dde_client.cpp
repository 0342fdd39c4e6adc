// The client conversation and the script's channels.
#include "platform/ipc/dde_client.h"

#include <algorithm>
#include <climits>

#include "platform/ipc/dde_server.h"
#include "platform/os/message_channel.h"
#include "platform/os/socket.h"

namespace cvd::ipc {

// Holds one conversation over a Unix socket, one request and one reply at a time. Open connects
// and sends Initiate; the execute, poke and request calls then all go through Ask, which drops the
// link when a sent request gets no usable reply, so later calls fail until Open succeeds again.
// TDdeChannels keeps open conversations under numbers.
TDdeClientConv::TDdeClientConv(std::string folder) : folder_(std::move(folder)) {
  if (folder_.empty()) folder_ = DdeFolder();
}

TDdeClientConv::~TDdeClientConv() = default;

bool TDdeClientConv::IsOpen() const { return channel_ != nullptr && channel_->IsOpen(); }

void TDdeClientConv::CloseLink() { channel_.reset(); }

bool TDdeClientConv::Open(const std::string& service, const std::string& topic, std::string& error) {
  CloseLink();
  const std::string path = DdeSocketPath(folder_, service);
  if (path.empty()) {
    error = "invalid DDE service name \"" + service + "\"";
    return false;
  }
  if (topic.empty() || topic.size() > kMaxNameLength) {
    error = "invalid DDE topic";
    return false;
  }
  channel_ = os::ConnectUnix(path, error);
  if (channel_ == nullptr) return false;
  channel_->SetSendTimeout(TimeoutMs);
  std::optional<TDdeReply> reply = Ask({TDdeKind::Initiate, topic, {}});
  if (reply && reply->Status == TDdeStatus::Ok) return true;
  error = !reply ? "the DDE service \"" + service + "\" did not answer"
                 : "the DDE service \"" + service + "\" has no topic \"" + topic + "\"";
  CloseLink();
  return false;
}

std::optional<TDdeReply> TDdeClientConv::Ask(const TDdeRequest& request) {
  // Set first, so that every early return below leaves Failed behind.
  lastStatus_ = TDdeStatus::Failed;
  if (!IsOpen()) return std::nullopt;
  std::vector<uint8_t> message = EncodeRequest(request);
  // Refused before anything is sent, so the link stays open and in step.
  if (message.size() > kMaxDdeMessage) return std::nullopt;
  std::vector<uint8_t> answer;
  std::optional<TDdeReply> reply;
  if (channel_->Send(message)) {
    // One deadline covers the idle waits and the read, so time spent in OnIdle counts against it
    // too.
    const int64_t deadline = os::MonotonicMs() + TimeoutMs;
    bool ready = true;
    if (OnIdle) {
      // Short waits with the idle call between them; the answer itself is
      // then read in one go.
      ready = false;
      while (!ready && os::MonotonicMs() < deadline) {
        // Waits at most 10 ms, less near the end: with 4 ms left it waits 4.
        ready = os::WaitSocket(channel_->Fd(), false, std::min(deadline, os::MonotonicMs() + 10));
        if (!ready) OnIdle();
      }
    }
    // Clamped to 0 because the deadline may have passed by now.
    const int left = static_cast<int>(std::max<int64_t>(deadline - os::MonotonicMs(), 0));
    if (ready && channel_->Receive(answer, kMaxDdeMessage, left) == os::TReceive::Ok)
      reply = DecodeReply(request.Kind, answer);
  }
  if (!reply) {
    // A late answer must never be taken for the next request's.
    CloseLink();
    return std::nullopt;
  }
  lastStatus_ = reply->Status;
  return reply;
}

bool TDdeClientConv::ExecuteMacro(const std::string& command) {
  std::optional<TDdeReply> reply = Ask({TDdeKind::Execute, command, {}});
  return reply && reply->Status == TDdeStatus::Ok;
}

bool TDdeClientConv::PokeData(const std::string& item, const std::string& data) {
  // A refused item never reaches Ask, so the link and lastStatus_ stay as they were.
  if (item.empty() || item.size() > kMaxNameLength) return false;
  std::optional<TDdeReply> reply = Ask({TDdeKind::Poke, item, data});
  return reply && reply->Status == TDdeStatus::Ok;
}

std::optional<std::string> TDdeClientConv::RequestData(const std::string& item) {
  if (item.empty() || item.size() > kMaxNameLength) return std::nullopt;
  std::optional<TDdeReply> reply = Ask({TDdeKind::Request, item, {}});
  if (!reply || reply->Status != TDdeStatus::Ok) return std::nullopt;
  return std::move(reply->Value);
}

TDdeChannels::TDdeChannels(std::string folder) : folder_(std::move(folder)) {}

TDdeChannels::~TDdeChannels() = default;

int TDdeChannels::Initiate(const std::string& service, const std::string& topic) {
  // Numbers only count up, so a terminated channel's number is not given out again; at INT_MAX the
  // increment would overflow. 0 reports failure.
  if (lastNumber_ == INT_MAX) return 0;
  auto conversation = std::make_unique<TDdeClientConv>(folder_);
  // Set before Open, whose Initiate request already waits in Ask.
  conversation->OnIdle = OnIdle;
  std::string error;
  if (!conversation->Open(service, topic, error)) return 0;
  // Counted only after Open succeeds, so a failed attempt uses up no number.
  channels_[++lastNumber_] = std::move(conversation);
  return lastNumber_;
}

bool TDdeChannels::Terminate(int channel) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) return false;
  it->second->CloseLink();
  channels_.erase(it);
  return true;
}

// The map keeps ownership; the pointer is valid until Terminate erases that channel.
TDdeClientConv* TDdeChannels::Find(int channel) const {
  auto it = channels_.find(channel);
  return it == channels_.end() ? nullptr : it->second.get();
}

}  // namespace cvd::ipc
