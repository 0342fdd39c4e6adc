// The message channel of remote sessions and their server. The sockets are
// the operating system's: the channel lives in its layer
// (platform/os/message_channel.h); the remote layer speaks of it by the
// same names.
#pragma once

#include "platform/os/message_channel.h"

namespace cvd::remote {

using os::ConnectUnix;
using os::DefaultSocketPath;
using os::IMessageChannel;
using os::ListenUnix;
using os::MonotonicMs;
using os::PeerUid;
using os::TCvdSocketChannel;
using os::TReceive;

}  // namespace cvd::remote
