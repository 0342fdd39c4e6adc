// TCP sockets over the loopback: a listener that wakes for a connection
// and for its wake-up, the peer's address, sends and receives that say when
// a non-blocking socket would block, and a connect that gives up.
#include "platform/os/socket.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os/message_channel.h"

namespace cvd::os {
namespace {

TEST(OsSocket, AListenerAcceptsALoopbackConnectionAndWakesOnRequest) {
  std::string error;
  uint16_t port = 0;
  const int listenFd = ListenTcp("127.0.0.1:0", port, error);
  ASSERT_GE(listenFd, 0) << error;
  ASSERT_NE(port, 0);
  TCvdListener listener(listenFd);
  EXPECT_EQ(listener.Wait(0), TCvdListener::TEvent::Nothing);

  const int client = ConnectTcp("127.0.0.1", port, MonotonicMs() + 5000, error);
  ASSERT_GE(client, 0) << error;
  ASSERT_EQ(listener.Wait(5000), TCvdListener::TEvent::Connection);
  bool outOfDescriptors = true;
  const int server = listener.Accept(outOfDescriptors);
  ASSERT_GE(server, 0);
  EXPECT_FALSE(outOfDescriptors);
  EXPECT_EQ(PeerAddress(server), "127.0.0.1");
  EXPECT_EQ(PeerAddress(-1), "?");

  // The client is non-blocking: nothing to read says so, not a failure.
  char byte = 0;
  bool wouldBlock = false;
  EXPECT_LT(ReceiveSome(client, &byte, 1, wouldBlock), 0);
  EXPECT_TRUE(wouldBlock);
  EXPECT_FALSE(WaitSocket(client, false, MonotonicMs() + 50)) << "nothing to read yet";
  EXPECT_EQ(SendSome(server, "x", 1, wouldBlock), 1);
  ASSERT_TRUE(WaitSocket(client, false, MonotonicMs() + 5000));
  EXPECT_EQ(ReceiveSome(client, &byte, 1, wouldBlock), 1);
  EXPECT_EQ(byte, 'x');
  // A shut-down socket reads as ended.
  ShutdownSocket(server);
  EXPECT_EQ(ReceiveSome(client, &byte, 1, wouldBlock), 0);
  CloseSocket(client);
  CloseSocket(server);

  // Another thread's wake ends the wait at once, and for good.
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    listener.Wake();
  });
  EXPECT_EQ(listener.Wait(10000), TCvdListener::TEvent::Woken);
  waker.join();
  EXPECT_EQ(listener.Wait(0), TCvdListener::TEvent::Woken);
  const auto start = std::chrono::steady_clock::now();
  listener.Pause(5000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4))
      << "a woken listener does not pause";
}

TEST(OsSocket, ConnectsAndListensRefuseWhatTheyCannotReach) {
  std::string error;
  uint16_t port = 0;
  EXPECT_EQ(ListenTcp("no-port", port, error), -1);
  EXPECT_NE(error.find("ADDR:PORT"), std::string::npos) << error;
  // A port nobody listens on: taken and given back at once.
  const int probe = ListenTcp("127.0.0.1:0", port, error);
  ASSERT_GE(probe, 0) << error;
  CloseSocket(probe);
  EXPECT_EQ(ConnectTcp("127.0.0.1", port, MonotonicMs() + 2000, error), -1);
  EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
  EXPECT_TRUE(IsAddressLiteral("127.0.0.1"));
  EXPECT_TRUE(IsAddressLiteral("::1"));
  EXPECT_FALSE(IsAddressLiteral("localhost"));
}

}  // namespace
}  // namespace cvd::os
