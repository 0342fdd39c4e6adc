// The message channel of remote sessions and their server, and the sockets
// under it. The sockets are the operating system's: they live in its layer
// (platform/os/message_channel.h, platform/os/socket.h); the remote layer
// speaks of them by the same names.
#pragma once

#include "platform/os/message_channel.h"
#include "platform/os/socket.h"

namespace cvd::remote {

using os::CloseSocket;
using os::ConnectTcp;
using os::ConnectUnix;
using os::DefaultSocketPath;
using os::IMessageChannel;
using os::IsAddressLiteral;
using os::ListenTcp;
using os::ListenUnix;
using os::MonotonicMs;
using os::PeerAddress;
using os::PeerUid;
using os::ReceiveSome;
using os::SendSome;
using os::SetNoDelay;
using os::SetNonBlocking;
using os::ShutdownSocket;
using os::TCvdSocketChannel;
using os::TCvdListener;
using os::TReceive;
using os::WaitSocket;

}  // namespace cvd::remote
