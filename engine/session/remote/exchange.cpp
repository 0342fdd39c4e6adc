// The exchange of one request and its reply, and the connect request.
#include "engine/session/remote/exchange.h"

#include <tuple>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/remote/formatter.h"
#include "engine/session/remote/protocol.h"

namespace cvd::remote {

// Sends one request, waits for its reply and checks that it answers the same command before any
// field is decoded. Connect builds its request with a formatter, passes it through Exchange and
// returns the first result field. Failures come back as result codes, and Connect also turns a
// reply too short for its layout into kApiCommunicationError.
int16_t Exchange(IMessageChannel& channel, std::span<const uint8_t> request,
                 std::vector<uint8_t>& reply, int timeoutMs) {
  reply.clear();
  if (request.size() < 4 || !channel.Send(request)) return kApiServerUnavailable;
  switch (channel.Receive(reply, kMaxMessageSize, timeoutMs)) {
    case TReceive::Ok:
      break;
    case TReceive::TooLarge:
      return kApiCommunicationError;
    case TReceive::Timeout:
    case TReceive::Closed:
      return kApiServerUnavailable;
  }
  // The size test stands first because the four bytes indexed after it must exist; the command is
  // compared as raw bytes with the request's own.
  if (reply.size() < 4 || reply[0] != kReplyMarker || reply[1] != 0 || reply[2] != request[2] ||
      reply[3] != request[3])
    return kApiCommunicationError;
  return kApiOk;
}

int16_t Connect(IMessageChannel& channel, std::string_view path, int timeoutMs) {
  TCvdFormatter f;
  f.WriteWord(kRequestMarker);
  f.WriteWord(static_cast<uint16_t>(TCommand::Connect));
  TLayout<TCommand::Connect>::Args::Write(f, 0, path, kProtocolVersion, kProtocolVersion);
  std::vector<uint8_t> reply;
  if (const int16_t r = Exchange(channel, f.Bytes(), reply, timeoutMs); r != kApiOk) return r;
  try {
    f.StartReading(reply);
    // Steps over marker and command, which Exchange has already checked.
    f.ReadCardinal();
    return std::get<0>(TLayout<TCommand::Connect>::Reply::Read(f));
  } catch (const ECvdPipeMessage&) {
    return kApiCommunicationError;
  }
}

}  // namespace cvd::remote
