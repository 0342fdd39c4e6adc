// The server of dynamic data exchange.
//
//   ---- names and places
//   ---- starting and stopping
//   ---- the conversations (server threads)
//   ---- the owner's side
//
// Lock: mutex_ guards the queue, the list of conversations, each
// conversation's Done and the closing of its channel, stopping_ and the
// chain of requests being answered. The topic table and each
// conversation's Topic belong to the owner's thread and need no lock. A
// pending request lives on the stack of the thread that waits for it; it
// leaves the queue before that thread returns, and the owner copies what
// it needs of it before a handler runs, since a Stop inside the handler
// lets that thread go.
#include "platform/ipc/dde_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "platform/os/message_channel.h"
#include "platform/os/socket.h"
#include "platform/os/temp_dir.h"

namespace cvd::ipc {

// ---- names and places ------------------------------------------------------------

namespace {

std::string Lower(std::string text) {
  for (char& ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) ch = static_cast<char>(c + 32);
  }
  return text;
}

// How long the rest of a request may take once its first byte came, and a
// reply may wait for a client that does not read.
constexpr int kRequestMs = 5000;
constexpr int kSendMs = 5000;

}  // namespace

std::string DdeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/corvodb-dde";
  const std::string own = os::PrivateTempDirectory();
  return own.empty() ? std::string() : own + "/dde";
}

std::string DdeSocketPath(const std::string& folder, const std::string& service) {
  if (folder.empty() || service.empty() || service.size() > 64 || service[0] == '.') return {};
  for (char c : service)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return {};
  return folder + "/" + Lower(service) + ".dde";
}

bool TSameUserCheck::Admit(int fd) {
  uid_t uid = 0;
  return os::PeerUid(fd, uid) && uid == os::OwnUid();
}

struct TDdeServer::TPending {
  TConversation* Conversation = nullptr;
  TDdeRequest Request;
  TDdeReply Reply;
  bool Taken = false;  // the owner is answering it
  bool Done = false;   // Reply holds the answer
};

struct TDdeServer::TConversation {
  ~TConversation() {
    if (WakeFd >= 0) os::CloseSocket(WakeFd);
  }
  std::unique_ptr<os::TCvdSocketChannel> Channel;
  int Fd = -1;
  // A second descriptor of the socket, open as long as the conversation
  // lives: the channel closes its own when it fails, and Stop must never
  // shut down a number that something else got meanwhile.
  int WakeFd = -1;
  std::thread Thread;
  bool Done = false;  // under mutex_
  // The owner's thread; empty until Initiate.
  std::string Topic;
  uint64_t TopicSerial = 0;
};

// One ProcessPending call on the owner's thread while it answers a request.
struct TDdeServer::TAnswering {
  std::thread::id Thread;
  // Under mutex_: the request being answered; null once Stop answered it.
  TPending* Pending = nullptr;
  // Set by the destructor when it runs inside a handler of this call.
  bool* Gone = nullptr;
  TAnswering* Outer = nullptr;
};

// ---- starting and stopping -------------------------------------------------------

TDdeServer::TDdeServer(std::string service, IDdePeerCheck* check, std::string folder)
    : service_(std::move(service)), check_(check != nullptr ? check : &sameUser_), folder_(std::move(folder)) {
  if (folder_.empty()) folder_ = DdeFolder();
  path_ = DdeSocketPath(folder_, service_);
}

TDdeServer::~TDdeServer() {
  Stop();
  // Destroyed inside a handler: the ProcessPending calls below it on this
  // thread must leave the server alone when the handler returns.
  std::lock_guard lock(mutex_);
  for (TAnswering* a = answering_; a != nullptr; a = a->Outer)
    if (a->Thread == std::this_thread::get_id()) *a->Gone = true;
}

bool TDdeServer::Start(std::string& error) {
  if (path_.empty()) {
    error = "invalid DDE service name \"" + service_ + "\" or no private folder";
    return false;
  }
  if (listener_ != nullptr) return true;
  // A server of this user that still answers keeps its name.
  std::string ignored;
  if (os::ConnectUnix(path_, ignored) != nullptr) {
    error = "the DDE service \"" + service_ + "\" is served already";
    return false;
  }
  const int fd = os::ListenUnix(path_, error);
  if (fd < 0) return false;
  listener_ = std::make_unique<os::TCvdListener>(fd);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void TDdeServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (listener_ == nullptr) return;
    stopping_ = true;
    // Inside a handler: the requests this thread is answering fail now.
    // Their threads must end before Stop can join them, and the handlers
    // cannot give their answers before Stop returns.
    for (TAnswering* a = answering_; a != nullptr; a = a->Outer) {
      if (a->Thread != std::this_thread::get_id() || a->Pending == nullptr) continue;
      a->Pending->Reply = {TDdeStatus::Failed, {}};
      a->Pending->Done = true;
      a->Pending = nullptr;
    }
    for (auto& c : conversations_)
      if (c->WakeFd >= 0) os::ShutdownSocket(c->WakeFd);
  }
  answered_.notify_all();
  queued_.notify_all();
  listener_->Wake();
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor is gone: nobody adds to the list any more.
  for (auto& c : conversations_)
    if (c->Thread.joinable()) c->Thread.join();
  conversations_.clear();
  listener_.reset();
  os::RemoveUnixSocket(path_);
  // A later Start serves again.
  std::lock_guard lock(mutex_);
  stopping_ = false;
}

// ---- the conversations (server threads) ------------------------------------------

void TDdeServer::ReapFinished() {
  std::list<std::unique_ptr<TConversation>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = conversations_.begin(); it != conversations_.end();) {
      if ((*it)->Done) {
        finished.push_back(std::move(*it));
        it = conversations_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) c->Thread.join();
}

void TDdeServer::AcceptLoop() {
  for (;;) {
    const os::TCvdListener::TEvent event = listener_->Wait(1000);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    ReapFinished();
    if (event != os::TCvdListener::TEvent::Connection) continue;
    bool outOfDescriptors = false;
    const int fd = listener_->Accept(outOfDescriptors);
    if (fd < 0) {
      if (outOfDescriptors) listener_->Pause(100);
      continue;
    }
    std::lock_guard lock(mutex_);
    if (stopping_ || conversations_.size() >= static_cast<size_t>(kMaxConversations)) {
      os::CloseSocket(fd);
      continue;
    }
    auto conversation = std::make_unique<TConversation>();
    conversation->Channel = std::make_unique<os::TCvdSocketChannel>(fd);
    conversation->Channel->SetSendTimeout(kSendMs);
    conversation->Fd = fd;
    conversation->WakeFd = os::DuplicateSocket(fd);
    TConversation& c = *conversation;
    conversations_.push_back(std::move(conversation));
    c.Thread = std::thread([this, &c] { Converse(c); });
  }
}

void TDdeServer::Converse(TConversation& conversation) {
  os::TCvdSocketChannel& channel = *conversation.Channel;
  if (check_->Admit(conversation.Fd)) {
    std::vector<uint8_t> message;
    while (channel.ReceiveRequest(message, kMaxDdeMessage, -1, kRequestMs) == os::TReceive::Ok) {
      std::optional<TDdeRequest> request = DecodeRequest(message);
      if (!request) {
        // A malformed request ends the conversation: nothing after it can
        // be trusted to start where a message starts.
        const TDdeKind kind = message[0] >= 1 && message[0] <= 4 ? static_cast<TDdeKind>(message[0]) : TDdeKind::Initiate;
        channel.Send(EncodeReply(kind, {TDdeStatus::Refused, {}}));
        break;
      }
      TDdeReply reply;
      if (request->Kind == TDdeKind::Execute) {
        std::optional<std::string> procedure = ProcedureOf(request->Name);
        if (!procedure) {
          if (!channel.Send(EncodeReply(request->Kind, {TDdeStatus::Refused, {}}))) break;
          continue;
        }
        request->Name = *procedure;
      }
      reply = AskOwner(conversation, *request);
      if (!channel.Send(EncodeReply(request->Kind, reply))) break;
    }
  }
  std::lock_guard lock(mutex_);
  // The second descriptor keeps the socket open until the conversation is
  // reaped; the peer must see the end now.
  if (conversation.WakeFd >= 0) os::ShutdownSocket(conversation.WakeFd);
  channel.Close();
  conversation.Done = true;
}

TDdeReply TDdeServer::AskOwner(TConversation& conversation, const TDdeRequest& request) {
  TPending pending;
  pending.Conversation = &conversation;
  pending.Request = request;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return {TDdeStatus::Failed, {}};
    queue_.push_back(&pending);
  }
  queued_.notify_all();
  if (wake_) wake_();
  std::unique_lock lock(mutex_);
  answered_.wait(lock, [&] { return pending.Done || (stopping_ && !pending.Taken); });
  if (!pending.Done) {
    queue_.erase(std::remove(queue_.begin(), queue_.end(), &pending), queue_.end());
    return {TDdeStatus::Failed, {}};
  }
  return pending.Reply;
}

// ---- the owner's side --------------------------------------------------------------

bool TDdeServer::AddTopic(const std::string& name, IDdeTopic* topic) {
  const auto [it, added] = topics_.try_emplace(Lower(name), TTopic{topic, lastSerial_ + 1});
  if (added) ++lastSerial_;
  return added || it->second.Topic == topic;
}

void TDdeServer::RemoveTopic(const std::string& name, const IDdeTopic* topic) {
  const auto it = topics_.find(Lower(name));
  if (it != topics_.end() && it->second.Topic == topic) topics_.erase(it);
}

int TDdeServer::ProcessPending(int waitMs) {
  std::unique_lock lock(mutex_);
  if (queue_.empty() && waitMs > 0)
    queued_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !queue_.empty() || stopping_; });
  int answered = 0;
  bool gone = false;
  TAnswering self;
  self.Thread = std::this_thread::get_id();
  self.Gone = &gone;
  self.Outer = answering_;
  answering_ = &self;
  while (!queue_.empty() && !stopping_) {
    TPending* pending = queue_.front();
    queue_.pop_front();
    pending->Taken = true;
    self.Pending = pending;
    TConversation& conversation = *pending->Conversation;
    const TDdeRequest request = pending->Request;
    lock.unlock();
    TDdeReply reply;
    try {
      reply = Answer(conversation, request);
    } catch (...) {
      reply = {TDdeStatus::Failed, {}};
    }
    // Destroyed by the handler: nothing of the server is left to touch.
    if (gone) return answered;
    lock.lock();
    if (self.Pending != nullptr) {
      pending->Reply = std::move(reply);
      pending->Done = true;
      ++answered;
      answered_.notify_all();
    }
    self.Pending = nullptr;
  }
  answering_ = self.Outer;
  return answered;
}

TDdeReply TDdeServer::Answer(TConversation& conversation, const TDdeRequest& request) {
  if (request.Kind == TDdeKind::Initiate) {
    const std::string key = Lower(request.Name);
    const auto it = topics_.find(key);
    if (it == topics_.end()) return {TDdeStatus::NoTopic, {}};
    conversation.Topic = key;
    conversation.TopicSerial = it->second.Serial;
    return {TDdeStatus::Ok, {}};
  }
  if (conversation.Topic.empty()) return {TDdeStatus::NotInitiated, {}};
  // The topic the conversation opened, not whichever serves its name now.
  const auto it = topics_.find(conversation.Topic);
  if (it == topics_.end() || it->second.Serial != conversation.TopicSerial) return {TDdeStatus::Failed, {}};
  // The handler may stop or destroy the server: from here on only the
  // topic and the request's copy are touched.
  IDdeTopic& topic = *it->second.Topic;
  // A handler's failure is the client's answer, never the server's end.
  try {
    switch (request.Kind) {
      case TDdeKind::Execute:
        return {topic.ExecuteMacro(request.Name) ? TDdeStatus::Ok : TDdeStatus::Failed, {}};
      case TDdeKind::Poke:
        return {topic.Poke(request.Name, request.Data) ? TDdeStatus::Ok : TDdeStatus::Failed, {}};
      case TDdeKind::Request: {
        std::optional<std::string> value = topic.Request(request.Name);
        if (!value) return {TDdeStatus::Failed, {}};
        return {TDdeStatus::Ok, std::move(*value)};
      }
      case TDdeKind::Initiate:
        break;
    }
  } catch (...) {
  }
  return {TDdeStatus::Failed, {}};
}

}  // namespace cvd::ipc
