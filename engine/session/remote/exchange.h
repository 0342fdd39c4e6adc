// One request and its reply over a channel, as a remote session sends it:
// the whole request goes out as one message and the one message that comes
// back must be a reply (marker 2) to the same command.
//   0      Reply holds the reply (its marker and command included)
//   -106   the server is unavailable: the request did not go out, the
//          channel closed, or no reply came within the timeout (the channel
//          is then closed, so that the late reply is never read)
//   -108   a communication error: a reply over the limit, too short, with
//          another marker or for another command
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/session/remote/channel.h"

namespace cvd::remote {

int16_t Exchange(IMessageChannel& channel, std::span<const uint8_t> request,
                 std::vector<uint8_t>& reply, int timeoutMs);

// The connect request (command 1) with the database path and our version
// twice: the server's session handle (1 or more) or a result code.
int16_t Connect(IMessageChannel& channel, std::string_view path, int timeoutMs);

}  // namespace cvd::remote
