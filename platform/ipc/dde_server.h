// TDdeServer: a service of dynamic data exchange that other programs of the
// same user reach over a Unix socket, one topic per open window.
//
// The socket is <folder>/<service>.dde, the folder 0700 and the user's own
// (DdeFolder): $XDG_RUNTIME_DIR/corvodb-dde, or "dde" inside the private
// temporary directory when there is no runtime directory. Each connection
// is one conversation: its peer is checked first (IDdePeerCheck; by
// default the kernel's word that the peer runs under this uid), refused
// peers are dropped without an answer; then it names its topic (Initiate)
// and sends requests, one answer each.
//
// Requests are read on the server's threads, every length checked (a
// message above kMaxDdeMessage is refused unread and ends the
// conversation), and answered on the owner's thread: a request waits in a
// queue, the server calls Wake (from its thread) and the owner calls
// ProcessPending, which runs the topic's handlers. So the topics and their
// handlers belong to the owner's thread alone; a window that goes removes
// its topic there, and a request that finds its topic gone answers
// Failed.
//
// A name serves one topic at a time: a second topic of a name already
// served is refused, so two windows of one caption never answer for each
// other. A conversation stays with the topic it opened: once that topic
// is gone it answers Failed, also after another topic took the name.
//
// Execute requests carry a procedure name and nothing else: the server
// refuses any other command (ProcedureOf) before the topic sees it, and
// the topic runs the procedure only when its module has one of that name.
//
// Threads: one accepts; each conversation has its own (at most
// kMaxConversations at once, later ones are dropped). Stop (and the
// destructor) wakes and joins them all; requests still queued answer
// Failed. The owner may stop or destroy the server from inside a handler:
// the requests its thread is answering then answer Failed at once rather
// than wait for handlers that cannot return before Stop does, and the
// ProcessPending calls under the handler touch nothing of a destroyed
// server when it returns. The destructor runs on the owner's thread, or
// while no ProcessPending runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/ipc/dde_protocol.h"

namespace cvd::os {
class TCvdListener;
}

namespace cvd::ipc {

// The folder of the services' sockets; made 0700 when missing. Empty when
// no private folder can be had.
std::string DdeFolder();
// The socket of Service in Folder; empty when Service is no valid service
// name (1..64 letters, digits, ".", "_" or "-", not starting with ".").
// Names are compared without regard to case.
std::string DdeSocketPath(const std::string& folder, const std::string& service);

// What a topic answers. Called on the owner's thread only.
class IDdeTopic {
 public:
  virtual ~IDdeTopic() = default;
  // Procedure is a name (ProcedureOf); true when it ran.
  virtual bool ExecuteMacro(const std::string& procedure) = 0;
  // The item's value as text; nullopt: none (the client sees a failure).
  virtual std::optional<std::string> Request(const std::string& item) = 0;
  // True when the data was taken.
  virtual bool Poke(const std::string& item, const std::string& data) = 0;
};

// Whether the peer of a connected socket may talk to the server.
class IDdePeerCheck {
 public:
  virtual ~IDdePeerCheck() = default;
  virtual bool Admit(int fd) = 0;
};

// Admits peers of the server's own uid, as the kernel reports them.
class TSameUserCheck : public IDdePeerCheck {
 public:
  bool Admit(int fd) override;
};

class TDdeServer {
 public:
  static constexpr int kMaxConversations = 32;

  // Check is not owned and outlives the server; null: TSameUserCheck.
  // Folder empty: DdeFolder().
  explicit TDdeServer(std::string service, IDdePeerCheck* check = nullptr, std::string folder = {});
  ~TDdeServer();
  TDdeServer(const TDdeServer&) = delete;
  TDdeServer& operator=(const TDdeServer&) = delete;

  // Listens and starts the threads; false with Error when the service
  // name is invalid, another server of this user answers under it, or the
  // socket cannot be made.
  bool Start(std::string& error);
  // Any thread; also from inside a handler on the owner's thread.
  void Stop();
  const std::string& SocketPath() const { return path_; }

  // Owner's thread. Names are compared without regard to case. False when
  // another topic serves Name: the name stays with that one.
  bool AddTopic(const std::string& name, IDdeTopic* topic);
  // Takes Name away only while Topic serves it.
  void RemoveTopic(const std::string& name, const IDdeTopic* topic);

  // Called on a server thread whenever a request starts to wait; set
  // before Start.
  void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }
  // Owner's thread: waits up to WaitMs for a request when none waits, then
  // answers every waiting one; how many it answered.
  int ProcessPending(int waitMs = 0);

 private:
  struct TPending;
  struct TConversation;
  struct TAnswering;
  struct TTopic {
    IDdeTopic* Topic = nullptr;
    // Which registration of the name a conversation opened.
    uint64_t Serial = 0;
  };

  void AcceptLoop();
  void Converse(TConversation& conversation);
  TDdeReply Answer(TConversation& conversation, const TDdeRequest& request);
  // Queues Request and waits for the owner's answer (Failed when stopping).
  TDdeReply AskOwner(TConversation& conversation, const TDdeRequest& request);
  void ReapFinished();

  const std::string service_;
  IDdePeerCheck* check_;
  TSameUserCheck sameUser_;
  std::string folder_;
  std::string path_;
  std::function<void()> wake_;

  // The owner's thread alone.
  std::map<std::string, TTopic> topics_;  // by lower-case name
  uint64_t lastSerial_ = 0;

  // Guarded by mutex_: the queue, the conversations and stopping_.
  std::mutex mutex_;
  std::condition_variable queued_;    // a request joined the queue
  std::condition_variable answered_;  // a request got its answer, or stopping_
  std::deque<TPending*> queue_;
  std::list<std::unique_ptr<TConversation>> conversations_;
  bool stopping_ = false;
  // The requests being answered, innermost first (a handler may answer
  // requests itself while it waits).
  TAnswering* answering_ = nullptr;

  std::unique_ptr<os::TCvdListener> listener_;
  std::thread acceptor_;
};

}  // namespace cvd::ipc
