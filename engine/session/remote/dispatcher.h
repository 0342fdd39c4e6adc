// The server's side of one connection: it reads each request, checks its
// handles, calls the handle API with the server's own handles and writes
// the reply. Every reply carries all its fields (empty ones on failure),
// and texts are cut to the length the client reads.
//
// Login: on a server whose password is not empty, the connect opens no
// session; it answers a handle that stands for the session to come, and
// the first OpenDatabase whose server password checks opens it (tables
// travel in the numbering of the handle the client was given). Until then
// every call but OpenDatabase, GetLastError and CloseSession answers -105,
// CreateDatabase included. The password is checked only after the session
// handle and the place: a failure waits longer each time (per connection
// and per peer, through the server's throttle), and the fifth failure of a
// connection ends it.
//
// Checks before anything runs: a session handle must be this connection's
// own session (-105), a table must belong to it (-17); short arguments, or
// a count or length beyond the request, answer -108; an unknown command
// -107. A request that is no request at all (under 4 bytes, another marker)
// ends the connection.
//
// The connection's session is closed as CloseSession closes it when the
// dispatcher goes, whether the client said goodbye or died.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/session/remote/server_config.h"

namespace cvd::remote {

// Contents in transfer on this connection, by server cursor: a read whose
// content the first piece fetched whole, a write that collects its pieces
// until its end. They go with the connection.
struct TBlobTransfers {
  struct TRead {
    int32_t Size = 0;
    bool Loaded = false;
    int16_t Result = 0;
    std::vector<uint8_t> Content;
  };
  struct TWrite {
    int16_t Column = 0;
    uint32_t Total = 0;
    std::vector<uint8_t> Content;
  };
  std::map<int32_t, TRead> Reads;
  std::map<int32_t, TWrite> Writes;
};

// Failed server passwords by peer (a uid or an address), shared by the
// connections of one server, so that a peer gains nothing by opening
// connection after connection. A peer's count is forgotten ten minutes
// after its last failure, or at its next success.
class TCvdLoginThrottle {
 public:
  explicit TCvdLoginThrottle(std::chrono::milliseconds base = std::chrono::milliseconds(100),
                             std::chrono::milliseconds most = std::chrono::milliseconds(3000))
      : base_(base), most_(most) {}
  // The wait before a failed password is answered: Base doubled for each
  // earlier failure of the connection or of the peer, whichever is more,
  // at most Most.
  std::chrono::milliseconds NoteFailure(const std::string& peer, int connectionFailures);
  void NoteSuccess(const std::string& peer);

 private:
  struct TPeer {
    int Failures = 0;
    std::chrono::steady_clock::time_point Last;
  };
  std::chrono::milliseconds base_, most_;
  std::mutex mutex_;
  std::map<std::string, TPeer> peers_;
};

// Failures of the server password after which a connection ends.
inline constexpr int kMaxLoginFailures = 5;

class TCvdDispatcher {
 public:
  // Throttle (not owned, may be null: then each connection waits on its
  // own failures only) and Peer name who is on the other end.
  explicit TCvdDispatcher(const TServerConfig& config, TCvdLoginThrottle* throttle = nullptr,
                          std::string peer = {})
      : config_(config), throttle_(throttle), peer_(std::move(peer)) {}
  ~TCvdDispatcher() { Shutdown(); }
  TCvdDispatcher(const TCvdDispatcher&) = delete;
  TCvdDispatcher& operator=(const TCvdDispatcher&) = delete;

  // The reply to Request; Close is set when the connection must end (after
  // the reply, when there is one).
  std::vector<uint8_t> Handle(std::span<const uint8_t> request, bool& close);
  // Closes the connection's session.
  void Shutdown() noexcept;
  int Session() const noexcept { return session_; }
  // The client showed the server password (or needs none): it has a
  // session and the full message size.
  bool LoggedIn() const noexcept { return session_ > 0; }

  // What the calls of one connection share about its login.
  struct TLogin {
    std::string Place;        // of the connect, for the session to come
    int Client = 0;           // the session handle the client was given
    int Failures = 0;
    int16_t LastError = 0;    // the engine error before there is a session
  };

 private:
  const TServerConfig& config_;
  TCvdLoginThrottle* throttle_;
  std::string peer_;
  int session_ = 0;
  TLogin login_;
  TBlobTransfers transfers_;
};

}  // namespace cvd::remote
