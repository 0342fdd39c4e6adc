// The DDE server and its clients over real sockets: the server's threads,
// an owner thread that answers, and clients on the test's thread.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "platform/ipc/dde_client.h"
#include "platform/ipc/dde_server.h"
#include "platform/ipc/testing/dde_testing.h"
#include "platform/os/message_channel.h"
#include "platform/os/temp_dir.h"

namespace cvd::ipc {
namespace {

using testing::TDdeOwnerLoop;
using testing::TForeignPeerCheck;
using testing::TRecordingTopic;

// Runs Body on a thread of its own and ends the test program with a failure
// when it has not returned within Seconds: a hang must not stall the run.
void WithinSeconds(int seconds, const std::function<void()>& body) {
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread runner([&] {
    body();
    done.set_value();
  });
  if (returned.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: still running after %d s\n", seconds);
    std::fflush(stderr);
    std::_Exit(1);
  }
  runner.join();
}

class DdeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    room = os::CreatePrivateSubdirectory("dde-");
    ASSERT_FALSE(room.empty());
    folder = room + "/sockets";
    kunden.Procedures = {"Neue_Rechnung"};
    kunden.Items = {{"Name(Kunden)", "M\xFCller"}};
  }
  void TearDown() override {
    ::rmdir(folder.c_str());
    ::rmdir(room.c_str());
  }
  std::unique_ptr<TDdeServer> StartServer(const std::string& service, IDdePeerCheck* check = nullptr) {
    auto server = std::make_unique<TDdeServer>(service, check, folder);
    std::string error;
    EXPECT_TRUE(server->Start(error)) << error;
    return server;
  }

  std::string room, folder;
  TRecordingTopic kunden;
};

TEST_F(DdeServerTest, AClientRunsProceduresAsksForValuesAndPokesThroughATopic) {
  auto server = StartServer("Beispiel");
  server->AddTopic("Kunden", &kunden);
  TDdeOwnerLoop owner(*server);

  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  TDdeClientConv client(folder);
  std::string error;
  // Service and topic are found without regard to case.
  ASSERT_TRUE(client.Open("BEISPIEL", "kunden", error)) << error;
  EXPECT_TRUE(client.ExecuteMacro("Neue_Rechnung\r\n"));
  EXPECT_FALSE(client.ExecuteMacro("Fehlt"));
  EXPECT_EQ(client.LastStatus(), TDdeStatus::Failed);
  // Anything but a name never reaches the topic.
  EXPECT_FALSE(client.ExecuteMacro("Neue_Rechnung; Halt"));
  EXPECT_EQ(client.LastStatus(), TDdeStatus::Refused);
  EXPECT_EQ(client.RequestData("Name(Kunden)"), "M\xFCller");
  EXPECT_EQ(client.RequestData("Fehlt"), std::nullopt);
  EXPECT_FALSE(client.PokeData("Name", "egal"));
  EXPECT_TRUE(client.IsOpen());
  EXPECT_EQ(kunden.Calls(), (std::vector<std::string>{"execute Neue_Rechnung", "execute Fehlt",
                                                       "request Name(Kunden)", "request Fehlt", "poke Name=egal"}));

  TDdeClientConv other(folder);
  EXPECT_FALSE(other.Open("Beispiel", "Artikel", error));
  EXPECT_FALSE(other.Open("Niemand", "Kunden", error));
  EXPECT_FALSE(other.Open("../Beispiel", "Kunden", error));
  EXPECT_FALSE(other.IsOpen());
}

TEST_F(DdeServerTest, APeerOfAnotherUserIsRefusedBeforeItIsHeard) {
  TForeignPeerCheck foreign;
  auto server = StartServer("Beispiel", &foreign);
  server->AddTopic("Kunden", &kunden);
  TDdeOwnerLoop owner(*server);
  TDdeClientConv client(folder);
  client.TimeoutMs = 2000;
  std::string error;
  EXPECT_FALSE(client.Open("Beispiel", "Kunden", error));
  EXPECT_GE(foreign.Asked.load(), 1);
  EXPECT_TRUE(kunden.Calls().empty());
}

TEST_F(DdeServerTest, AMalformedOrOversizedRequestIsRefusedAndEndsTheConversation) {
  auto server = StartServer("Beispiel");
  server->AddTopic("Kunden", &kunden);
  TDdeOwnerLoop owner(*server);
  std::string error;
  {
    auto raw = os::ConnectUnix(server->SocketPath(), error);
    ASSERT_NE(raw, nullptr) << error;
    const std::vector<uint8_t> broken{1, 9, 0, 0, 0, 'K'};
    ASSERT_TRUE(raw->Send(broken));
    std::vector<uint8_t> answer;
    ASSERT_EQ(raw->Receive(answer, kMaxDdeMessage, 5000), os::TReceive::Ok);
    EXPECT_EQ(answer, std::vector<uint8_t>{static_cast<uint8_t>(TDdeStatus::Refused)});
    EXPECT_EQ(raw->Receive(answer, kMaxDdeMessage, 5000), os::TReceive::Closed);
  }
  {
    auto raw = os::ConnectUnix(server->SocketPath(), error);
    ASSERT_NE(raw, nullptr) << error;
    // Only the length of a message far above the limit: the server reads
    // no further and hangs up.
    const std::vector<uint8_t> initiate = EncodeRequest({TDdeKind::Initiate, "Kunden", {}});
    ASSERT_TRUE(raw->Send(initiate));
    std::vector<uint8_t> answer;
    ASSERT_EQ(raw->Receive(answer, kMaxDdeMessage, 5000), os::TReceive::Ok);
    std::vector<uint8_t> huge(kMaxDdeMessage + 1, 2);
    raw->SetSendTimeout(2000);
    raw->Send(huge);
    EXPECT_NE(raw->Receive(answer, kMaxDdeMessage, 5000), os::TReceive::Ok);
  }
  {
    // A request before the topic is named.
    auto raw = os::ConnectUnix(server->SocketPath(), error);
    ASSERT_NE(raw, nullptr) << error;
    ASSERT_TRUE(raw->Send(EncodeRequest({TDdeKind::Request, "Name(Kunden)", {}})));
    std::vector<uint8_t> answer;
    ASSERT_EQ(raw->Receive(answer, kMaxDdeMessage, 5000), os::TReceive::Ok);
    EXPECT_EQ(answer, std::vector<uint8_t>{static_cast<uint8_t>(TDdeStatus::NotInitiated)});
  }
  EXPECT_TRUE(kunden.Calls().empty());
  // The server still serves.
  TDdeClientConv client(folder);
  ASSERT_TRUE(client.Open("Beispiel", "Kunden", error)) << error;
  EXPECT_TRUE(client.ExecuteMacro("Neue_Rechnung"));
}

TEST_F(DdeServerTest, ChannelNumbersStayAsGivenWhenAnotherChannelCloses) {
  TRecordingTopic artikel;
  artikel.Procedures = {"Neue_Rechnung"};
  auto server = StartServer("Beispiel");
  server->AddTopic("Kunden", &kunden);
  server->AddTopic("Artikel", &artikel);
  TDdeOwnerLoop owner(*server);
  TDdeChannels channels(folder);
  EXPECT_EQ(channels.Initiate("Beispiel", "Kunden"), 1);
  EXPECT_EQ(channels.Initiate("Beispiel", "Artikel"), 2);
  EXPECT_EQ(channels.Initiate("Beispiel", "Fehlt"), 0);
  ASSERT_TRUE(channels.Terminate(1));
  EXPECT_FALSE(channels.Terminate(1));
  // The closed number finds nothing; the other keeps its number and its
  // conversation.
  EXPECT_EQ(channels.Find(1), nullptr);
  ASSERT_NE(channels.Find(2), nullptr);
  EXPECT_TRUE(channels.Find(2)->ExecuteMacro("Neue_Rechnung"));
  EXPECT_EQ(artikel.Calls(), std::vector<std::string>{"execute Neue_Rechnung"});
  EXPECT_TRUE(kunden.Calls().empty());
  // A closed number is not given again.
  EXPECT_EQ(channels.Initiate("Beispiel", "Kunden"), 3);
  EXPECT_EQ(channels.Find(0), nullptr);
  EXPECT_EQ(channels.Find(-1), nullptr);
  EXPECT_EQ(channels.Count(), 2);
}

// A program that serves a topic and talks to it from the same thread
// answers its own requests while it waits.
TEST_F(DdeServerTest, AProgramTalksToItsOwnTopicFromTheOwnersThread) {
  auto server = StartServer("Beispiel");
  server->AddTopic("Kunden", &kunden);
  TDdeChannels channels(folder);
  channels.OnIdle = [&] { server->ProcessPending(0); };
  const int channel = channels.Initiate("Beispiel", "Kunden");
  ASSERT_EQ(channel, 1);
  EXPECT_TRUE(channels.Find(channel)->ExecuteMacro("Neue_Rechnung"));
  EXPECT_EQ(channels.Find(channel)->RequestData("Name(Kunden)"), "M\xFCller");
  EXPECT_EQ(kunden.Calls(), (std::vector<std::string>{"execute Neue_Rechnung", "request Name(Kunden)"}));
}

TEST_F(DdeServerTest, ATopicThatGoesAnswersNoMore) {
  auto server = StartServer("Beispiel");
  server->AddTopic("Kunden", &kunden);
  TDdeClientConv client(folder);
  std::string error;
  {
    TDdeOwnerLoop owner(*server);
    ASSERT_TRUE(client.Open("Beispiel", "Kunden", error)) << error;
  }
  // The owner's thread is the test's now.
  server->RemoveTopic("KUNDEN", &kunden);
  std::thread answer([&] { server->ProcessPending(5000); });
  EXPECT_FALSE(client.ExecuteMacro("Neue_Rechnung"));
  answer.join();
  EXPECT_EQ(client.LastStatus(), TDdeStatus::Failed);
  EXPECT_TRUE(kunden.Calls().empty());
}

// Two windows of one caption: the name stays with the topic that holds it,
// the second is refused and never answers for it, and a conversation whose
// topic went never reaches the topic that takes the name afterwards.
TEST_F(DdeServerTest, ANameServesOneTopicAndAConversationKeepsItsOwn) {
  TRecordingTopic second;
  second.Items = {{"Name(Kunden)", "Schulz"}};
  auto server = StartServer("Beispiel");
  EXPECT_TRUE(server->AddTopic("Kunden", &kunden));
  EXPECT_FALSE(server->AddTopic("KUNDEN", &second));
  // The refused topic going leaves the name where it is.
  server->RemoveTopic("Kunden", &second);
  std::string error;
  TDdeClientConv first(folder);
  {
    TDdeOwnerLoop owner(*server);
    ASSERT_TRUE(first.Open("Beispiel", "Kunden", error)) << error;
    EXPECT_EQ(first.RequestData("Name(Kunden)"), "M\xFCller");
  }
  // The owner's thread is the test's while no loop runs.
  server->RemoveTopic("KUNDEN", &kunden);
  EXPECT_TRUE(server->AddTopic("Kunden", &second));
  TDdeOwnerLoop owner(*server);
  EXPECT_EQ(first.RequestData("Name(Kunden)"), std::nullopt);
  EXPECT_EQ(first.LastStatus(), TDdeStatus::Failed);
  TDdeClientConv later(folder);
  ASSERT_TRUE(later.Open("Beispiel", "Kunden", error)) << error;
  EXPECT_EQ(later.RequestData("Name(Kunden)"), "Schulz");
  EXPECT_EQ(kunden.Calls(), std::vector<std::string>{"request Name(Kunden)"});
  EXPECT_EQ(second.Calls(), std::vector<std::string>{"request Name(Kunden)"});
}

// The owner stops the server, or lets it go, from inside a handler: Stop
// does not wait for the answer of the handler it runs in, the client of
// that request hears a failure, and nothing touches the server afterwards.
TEST_F(DdeServerTest, TheOwnerStopsOrDropsTheServerFromInsideAHandler) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "stopped");
    auto server = StartServer("Beispiel");
    server->AddTopic("Kunden", &kunden);
    const std::string socket = server->SocketPath();
    std::atomic<bool> handled{false};
    kunden.DuringCall = [&] {
      handled = true;
      if (drop)
        server.reset();
      else
        server->Stop();
    };
    std::atomic<int> executed{-1};
    std::thread client([&] {
      TDdeClientConv conversation(folder);
      std::string error;
      if (conversation.Open("Beispiel", "Kunden", error)) executed = conversation.ExecuteMacro("Neue_Rechnung") ? 1 : 0;
    });
    WithinSeconds(20, [&] {
      while (!handled) server->ProcessPending(50);
    });
    client.join();
    kunden.DuringCall = nullptr;
    EXPECT_EQ(executed.load(), 0);
    struct stat st {};
    EXPECT_NE(::stat(socket.c_str(), &st), 0);
    // The name is free again; a stopped server serves again once started.
    std::unique_ptr<TDdeServer> again =
        drop ? std::make_unique<TDdeServer>("Beispiel", nullptr, folder) : std::move(server);
    std::string error;
    ASSERT_TRUE(again->Start(error)) << error;
    again->AddTopic("Kunden", &kunden);
    TDdeOwnerLoop owner(*again);
    TDdeClientConv later(folder);
    ASSERT_TRUE(later.Open("Beispiel", "Kunden", error)) << error;
    EXPECT_TRUE(later.ExecuteMacro("Neue_Rechnung"));
  }
  EXPECT_EQ(kunden.Calls(), (std::vector<std::string>{"execute Neue_Rechnung", "execute Neue_Rechnung",
                                                       "execute Neue_Rechnung", "execute Neue_Rechnung"}));
}

TEST_F(DdeServerTest, AServiceIsServedOnceAndStopsWhileARequestWaits) {
  auto server = StartServer("Beispiel");
  server->AddTopic("Kunden", &kunden);
  TDdeServer second("beispiel", nullptr, folder);
  std::string error;
  EXPECT_FALSE(second.Start(error));
  TDdeServer invalid("a/b", nullptr, folder);
  EXPECT_FALSE(invalid.Start(error));

  TDdeClientConv client(folder);
  std::thread ask([&] {
    std::string e;
    // Nobody answers this Initiate: the server stops under it.
    client.Open("Beispiel", "Kunden", e);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server->Stop();
  ask.join();
  EXPECT_FALSE(client.IsOpen());
  struct stat st {};
  EXPECT_NE(::stat(server->SocketPath().c_str(), &st), 0);
  // Once stopped, the name is free again.
  TDdeServer again("Beispiel", nullptr, folder);
  EXPECT_TRUE(again.Start(error)) << error;
}

TEST_F(DdeServerTest, TheSocketsLieInTheRuntimeFolderOrThePrivateOne) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", room.c_str(), 1);
  EXPECT_EQ(DdeFolder(), room + "/corvodb-dde");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(DdeFolder(), os::PrivateTempDirectory() + "/dde");
  if (saved != nullptr) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  EXPECT_EQ(DdeSocketPath("/f", "Beispiel.Exe"), "/f/beispiel.exe.dde");
  for (const char* bad : {"", ".x", "a b", "a/b", "..", "\xE4"}) EXPECT_EQ(DdeSocketPath("/f", bad), "") << bad;
}

}  // namespace
}  // namespace cvd::ipc
