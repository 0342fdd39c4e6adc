// The exchange over a socket pair whose far end the test plays: replies
// that are late, for another command, too short or too long.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/remote/channel.h"
#include "engine/session/remote/exchange.h"
#include "engine/session/remote/protocol.h"

namespace cvd::remote {
namespace {

// Drives Exchange and TCvdSocketChannel over a connected AF_UNIX stream pair, with one thread
// playing both ends wherever the kernel's socket buffer can hold the bytes. Near is the side under
// test; Far supplies replies through Send, or raw bytes through its descriptor when the length
// prefix itself must be wrong. Each case builds its own pair, because a failed exchange can leave
// its channel closed. The last test leaves the pair aside and checks the folder rules of
// ListenUnix and ConnectUnix on real paths.
struct TPair {
  std::unique_ptr<TCvdSocketChannel> Near, Far;
  TPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Near = std::make_unique<TCvdSocketChannel>(fds[0]);
    Far = std::make_unique<TCvdSocketChannel>(fds[1]);
  }
};

// Little-endian words: marker 1, command 0x0BB9 = 3001, handle 7. A matching reply carries marker
// 2 and the same 3001.
const std::vector<uint8_t> kCloseCursor = {0x01, 0x00, 0xB9, 0x0B, 0x07, 0x00};

TEST(RemoteExchange, TheRightReplyIsTakenAndWrongOnesAreCommunicationErrors) {
  const struct {
    std::vector<uint8_t> Reply;
    int16_t Answer;
  } rows[] = {
      {{0x02, 0x00, 0xB9, 0x0B, 0x00, 0x00}, kApiOk},
      {{0x02, 0x00, 0xBA, 0x0B, 0x00, 0x00}, kApiCommunicationError},  // 3002 for 3001
      {{0x01, 0x00, 0xB9, 0x0B, 0x00, 0x00}, kApiCommunicationError},  // marker 1
      {{0x02, 0x00, 0xB9}, kApiCommunicationError},                    // short
  };
  for (const auto& row : rows) {
    TPair pair;
    // The reply is queued before the request exists; the socket buffer keeps it until Exchange
    // reads, so no second thread is needed.
    ASSERT_TRUE(pair.Far->Send(row.Reply));
    std::vector<uint8_t> reply;
    EXPECT_EQ(Exchange(*pair.Near, kCloseCursor, reply, 1000), row.Answer);
    std::vector<uint8_t> request;
    EXPECT_EQ(pair.Far->Receive(request, kMaxMessageSize, 1000), TReceive::Ok);
    EXPECT_EQ(request, kCloseCursor) << "the request went out whole";
  }
}

TEST(RemoteExchange, ALateReplyIsUnavailableAndTheChannelCloses) {
  TPair pair;
  std::vector<uint8_t> reply;
  const auto start = std::chrono::steady_clock::now();
  // Far sends nothing, so the full 100 ms must pass before the answer.
  EXPECT_EQ(Exchange(*pair.Near, kCloseCursor, reply, 100), kApiServerUnavailable);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_FALSE(pair.Near->IsOpen()) << "a late reply can never be read as the next one";
  EXPECT_EQ(Exchange(*pair.Near, kCloseCursor, reply, 100), kApiServerUnavailable);
}

TEST(RemoteExchange, AReplyOverTheLimitOrCutShortEndsTheChannel) {
  {
    TPair pair;
    // The prefix is little-endian, so these bytes read 0x01000001 = 16777217. They go out by raw
    // send because Send would put its own, true length in front.
    const uint8_t head[4] = {0x01, 0x00, 0x00, 0x01};  // 16 MiB + 1
    ASSERT_EQ(::send(pair.Far->Fd(), head, 4, MSG_NOSIGNAL), 4);
    std::vector<uint8_t> reply;
    EXPECT_EQ(Exchange(*pair.Near, kCloseCursor, reply, 1000), kApiCommunicationError);
    EXPECT_FALSE(pair.Near->IsOpen());
    EXPECT_TRUE(reply.empty()) << "nothing sized from the length";
  }
  {
    // A length of 8 and 3 bytes, then the peer goes.
    TPair pair;
    const uint8_t part[7] = {0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0xB9};
    ASSERT_EQ(::send(pair.Far->Fd(), part, 7, MSG_NOSIGNAL), 7);
    pair.Far->Close();
    std::vector<uint8_t> reply;
    EXPECT_EQ(Exchange(*pair.Near, kCloseCursor, reply, 1000), kApiServerUnavailable);
  }
}

TEST(RemoteChannel, MessagesKeepTheirBoundariesWhateverTheirSize) {
  TPair pair;
  std::thread sender([&] {
    // The sender needs its own thread: 300000 bytes can exceed the socket buffer, and the write
    // would then block until Near reads. The fill byte is the size's low byte, 1, 0 and 224, so
    // neighbouring messages differ in content as well as length.
    for (const size_t size : {size_t{1}, size_t{4096}, size_t{300000}})
      pair.Far->Send(std::vector<uint8_t>(size, static_cast<uint8_t>(size)));
  });
  for (const size_t size : {size_t{1}, size_t{4096}, size_t{300000}}) {
    std::vector<uint8_t> message;
    ASSERT_EQ(pair.Near->Receive(message, kMaxMessageSize, 5000), TReceive::Ok);
    EXPECT_EQ(message, std::vector<uint8_t>(size, static_cast<uint8_t>(size)));
  }
  sender.join();
}

}  // namespace
}  // namespace cvd::remote

namespace cvd::remote {
namespace {

TEST(RemoteChannel, TheSocketLivesOnlyInADirectoryClosedToOthers) {
  char tmpl[] = "/tmp/cvd-remote-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string base = tmpl;
  std::string error;
  const int fd = ListenUnix(base + "/own/CorvoDBServer", error);
  ASSERT_GE(fd, 0) << error;
  struct stat st {};
  ASSERT_EQ(::stat((base + "/own").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "made closed";
  std::string connectError;
  // No accept is needed: the kernel completes a connect as soon as the listener's queue has room.
  auto client = ConnectUnix(base + "/own/CorvoDBServer", connectError);
  EXPECT_NE(client, nullptr) << connectError << ": a server of this user";
  ::close(fd);
  ASSERT_EQ(::mkdir((base + "/open").c_str(), 0755), 0);
  // mkdir's mode is reduced by the umask; under 077 the folder would come out 0700 and be no test
  // of the refusal. chmod sets 0755 exactly.
  ASSERT_EQ(::chmod((base + "/open").c_str(), 0755), 0);
  EXPECT_LT(ListenUnix(base + "/open/CorvoDBServer", error), 0);
  EXPECT_NE(error.find("0700"), std::string::npos) << error;
  EXPECT_EQ(ConnectUnix(base + "/none/CorvoDBServer", connectError), nullptr);
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace cvd::remote
