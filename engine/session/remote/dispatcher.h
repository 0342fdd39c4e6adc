// The server's side of one connection: it reads each request, checks its
// handles, calls the handle API with the server's own handles and writes
// the reply. Every reply carries all its fields (empty ones on failure),
// and texts are cut to the length the client reads.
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

#include <cstdint>
#include <map>
#include <span>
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

class TCvdDispatcher {
 public:
  explicit TCvdDispatcher(const TServerConfig& config) : config_(config) {}
  ~TCvdDispatcher() { Shutdown(); }
  TCvdDispatcher(const TCvdDispatcher&) = delete;
  TCvdDispatcher& operator=(const TCvdDispatcher&) = delete;

  // The reply to Request; Close is set when the connection must end (after
  // the reply, when there is one).
  std::vector<uint8_t> Handle(std::span<const uint8_t> request, bool& close);
  // Closes the connection's session.
  void Shutdown() noexcept;
  int Session() const noexcept { return session_; }

 private:
  const TServerConfig& config_;
  int session_ = 0;
  TBlobTransfers transfers_;
};

}  // namespace cvd::remote
