// The DDE server and a client in another process.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ipc/dde_server.h"
#include "platform/ipc/testing/dde_testing.h"
#include "platform/os/temp_dir.h"

extern char** environ;

namespace cvd::ipc {
namespace {

// The peer's exit status, or -1 when it did not run or end normally.
int RunPeer(std::vector<std::string> args) {
  args.insert(args.begin(), CVD_IPC_PEER_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class DdeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    room = os::CreatePrivateSubdirectory("ddep-");
    ASSERT_FALSE(room.empty());
    folder = room + "/sockets";
    topic.Procedures = {"Neue_Rechnung"};
    server = std::make_unique<TDdeServer>("Beispiel", nullptr, folder);
    std::string error;
    ASSERT_TRUE(server->Start(error)) << error;
    server->AddTopic("Kunden", &topic);
    owner = std::make_unique<testing::TDdeOwnerLoop>(*server);
  }
  void TearDown() override {
    owner.reset();
    server.reset();
    ::rmdir(folder.c_str());
    ::rmdir(room.c_str());
  }

  std::string room, folder;
  testing::TRecordingTopic topic;
  std::unique_ptr<TDdeServer> server;
  std::unique_ptr<testing::TDdeOwnerLoop> owner;
};

TEST_F(DdeProcessTest, AnotherProgramOfTheSameUserRunsAProcedure) {
  EXPECT_EQ(RunPeer({folder, "Beispiel", "Kunden", "Neue_Rechnung\r\n"}), 0);
  EXPECT_EQ(RunPeer({folder, "Beispiel", "Kunden", "Neue_Rechnung(1)"}), 3);
  EXPECT_EQ(RunPeer({folder, "Beispiel", "Fehlt", "Neue_Rechnung"}), 2);
  EXPECT_EQ(topic.Calls(), std::vector<std::string>{"execute Neue_Rechnung"});
}

// A real second user (the tests run as root here, so they can become one):
// the socket's folder alone keeps it out, before the kernel's word on the
// peer is even asked.
TEST_F(DdeProcessTest, AProgramOfAnotherUserIsNotHeard) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  EXPECT_EQ(RunPeer({folder, "Beispiel", "Kunden", "Neue_Rechnung", "65534"}), 2);
  EXPECT_TRUE(topic.Calls().empty());
}

}  // namespace
}  // namespace cvd::ipc
