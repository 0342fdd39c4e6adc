// Compound files shared by real processes: helper processes (the compound
// peer) hold reader bytes, a writer in a third process is refused after its
// retries and admitted once the readers are idle, the change counter makes
// readers see new bytes, and a killed process's locks vanish with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/compound/tests/compound_peer/churn_content.h"
#include "engine/foundation/compound/tests/compound_test_support.h"
#include "engine/foundation/testing/child_process.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/foundation/testing/test_scale.h"

namespace cvd {
namespace {

using testing_support::TChildProcess;

struct TReply {
  int64_t Result = 0;
  int64_t Error = 0;
  std::string Text;
};

class TCompoundPeer {
 public:
  TCompoundPeer() : peer_(CVD_COMPOUND_PEER_PATH) {}
  TReply Call(const std::string& line) {
    peer_.WriteLine(line);
    std::istringstream in(peer_.ReadLine());
    TReply r;
    in >> r.Result >> r.Error;
    std::getline(in >> std::ws, r.Text);
    return r;
  }
  // Repeats a command until it succeeds or two seconds have passed.
  TReply CallUntilOk(const std::string& line) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    TReply r;
    do {
      r = Call(line);
      if (r.Result >= 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return r;
  }
  // A command whose answer is a bare line.
  std::string Raw(const std::string& line) {
    peer_.WriteLine(line);
    return peer_.ReadLine();
  }
  void Kill() { peer_.Kill(); }

 private:
  TChildProcess peer_;
};

class CompoundProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.EngineName() + "\\shared.cvc";
    ThvCompoundFileIntf fs;
    fs.FileName = path_;
    fs.CreateCompoundFile();
    fs.Open();
    int32_t h = fs.CreateFile("f");
    ASSERT_EQ(fs.WriteFile(h, "old", 0, 3), 3);
    fs.Close();
  }

  // A peer with the compound file open: 20 retry rounds of 2-3 ms, idle
  // locks released after 30 ms.
  std::unique_ptr<TCompoundPeer> StartPeer() {
    auto peer = std::make_unique<TCompoundPeer>();
    EXPECT_EQ(peer->Call("timings 20 2 2 30").Result, 0);
    TReply r = peer->Call("open " + path_ + " 1");
    EXPECT_EQ(r.Result, 0) << r.Text;
    return peer;
  }

  testing_support::TTempDirectory dir_;
  std::string path_;
};

TEST(CompoundOnDisk, NewFileIsTheHandWrittenGolden) {
  testing_support::TTempDirectory dir;
  ThvCompoundFileIntf fs;
  fs.FileName = dir.EngineName() + "\\new.cvc";
  fs.CreateCompoundFile();
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::string bytes = slurp(dir.Native("new.cvc"));
  EXPECT_EQ(bytes.size(), 8301u);
  EXPECT_EQ(bytes, slurp(std::string(CVD_TEST_DATA_DIR) + "/new_compound_file.bin"));
  EXPECT_TRUE(ThvCompoundFileIntf::IsCompoundFile(fs.FileName));
}

// The process shares one implementation per file, whatever spelling reached it.
TEST_F(CompoundProcessTest, SpellingsOfOneFileShareOneImplementation) {
  ThvCompoundFileIntf a, b, c;
  a.FileName = path_;
  b.FileName = dir_.EngineName() + "\\SHARED.CVC";
  c.FileName = path_;
  c.SharedOpen = false;
  a.Open();
  b.Open();
  c.Open();
  EXPECT_EQ(a.Impl(), b.Impl());
  EXPECT_NE(a.Impl(), c.Impl());
  int32_t h = a.CreateFile("seen");
  EXPECT_GE(b.OpenFile("seen", fmOpenRead), 32);  // at once, through the shared cache
  a.CloseFile(h);
  a.Close();
  EXPECT_TRUE(b.Impl()->IsOpen());  // closed only when the last client leaves
}

TEST_F(CompoundProcessTest, ReadersWriterChangeCounterAndKilledProcess) {
  auto reader1 = StartPeer();
  auto reader2 = StartPeer();
  auto writer = StartPeer();
  int64_t h1 = reader1->CallUntilOk("openf f").Result;
  int64_t h2 = reader2->CallUntilOk("openf f").Result;
  int64_t hw = writer->CallUntilOk("openf f").Result;
  ASSERT_GE(h1, 32);
  ASSERT_GE(h2, 32);
  ASSERT_GE(hw, 32);
  std::string read1 = "read " + std::to_string(h1) + " 0 3";
  EXPECT_EQ(reader1->CallUntilOk(read1).Text, "old");

  // Both readers keep a read access open: two different lock bytes.
  ASSERT_EQ(reader1->CallUntilOk("lock " + std::to_string(h1) + " 0").Result, 1);
  ASSERT_EQ(reader2->CallUntilOk("lock " + std::to_string(h2) + " 0").Result, 1);
  TReply s1 = reader1->Call("state"), s2 = reader2->Call("state");
  EXPECT_EQ(s1.Result, 1);
  EXPECT_EQ(s2.Result, 1);
  EXPECT_NE(s1.Error, s2.Error) << "reader bytes";

  // The writer gives up after its bounded retries.
  std::string write = "write " + std::to_string(hw) + " 0 new";
  auto start = std::chrono::steady_clock::now();
  TReply refused = writer->Call(write);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(refused.Result, -1);
  EXPECT_EQ(refused.Error, 32);
  EXPECT_GE(waited, std::chrono::milliseconds(20 * 2));

  // Once the readers are idle past the release interval, the writer gets in.
  EXPECT_EQ(reader1->Call("unlock " + std::to_string(h1) + " 0").Result, 1);
  EXPECT_EQ(reader2->Call("unlock " + std::to_string(h2) + " 0").Result, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(writer->CallUntilOk(write).Result, 3);

  // The change counter makes the reader drop its cached tile.
  EXPECT_EQ(reader1->CallUntilOk(read1).Text, "new");

  // A reader that dies holding its byte leaves nothing behind.
  ASSERT_EQ(reader2->CallUntilOk("lock " + std::to_string(h2) + " 0").Result, 1);
  EXPECT_EQ(writer->Call("write " + std::to_string(hw) + " 3 !").Error, 32);
  reader2->Kill();
  EXPECT_EQ(writer->CallUntilOk("write " + std::to_string(hw) + " 3 !").Result, 1);
  EXPECT_EQ(reader1->CallUntilOk("read " + std::to_string(h1) + " 0 4").Text, "new!");

  reader1.reset();
  writer.reset();
  auto check = test::CheckCompoundFile(dir_.Native("shared.cvc"));
  EXPECT_EQ(check.Status, 0) << check.Output;
  EXPECT_NE(check.Output.find("F \\f 4 "), std::string::npos) << check.Output;
}

// A process killed while it holds the write lock leaves the file as the last
// commit left it, and others can write at once.
TEST_F(CompoundProcessTest, KilledWriterReleasesItsLock) {
  auto writer = StartPeer();
  auto other = StartPeer();
  int64_t hw = writer->CallUntilOk("openf f").Result;
  ASSERT_EQ(writer->CallUntilOk("lock " + std::to_string(hw) + " 1").Result, 1);
  ASSERT_EQ(writer->Call("write " + std::to_string(hw) + " 0 xyz").Result, 3);
  TReply blocked = other->Call("openf f");
  EXPECT_EQ(blocked.Result, -1);
  EXPECT_EQ(blocked.Error, 32);
  writer->Kill();
  int64_t ho = other->CallUntilOk("openf f").Result;
  ASSERT_GE(ho, 32);
  EXPECT_EQ(other->CallUntilOk("read " + std::to_string(ho) + " 0 3").Text, "old");
  EXPECT_EQ(other->CallUntilOk("write " + std::to_string(ho) + " 0 abc").Result, 3);
  other.reset();
  auto check = test::CheckCompoundFile(dir_.Native("shared.cvc"));
  EXPECT_EQ(check.Status, 0) << check.Output;
}

}  // namespace
}  // namespace cvd

namespace cvd {
namespace {

// A writing process killed at random moments, commits included: every time,
// the next process finds a sound file whose every file is whole.
TEST_F(CompoundProcessTest, RandomKillsOfAWriterLeaveCommittedStates) {
  // 10 kills by default, each at another moment; CVD_TEST_SCALE=20 gives
  // the full 200.
  const int kills = 10 * testing_support::TestScale();
  std::mt19937 random(7);
  int64_t filesSeen = 0;
  for (int i = 0; i < kills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    {
      auto peer = StartPeer();
      ASSERT_EQ(peer->Raw("churn " + std::to_string(i)), "churning");
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
      peer->Kill();
    }
    ThvCompoundFileIntf fs;
    fs.FileName = path_;
    fs.Open();  // rolls back what the killed writer left unfinished
    std::string problem;
    ASSERT_TRUE(fs.IsConsistent(&problem)) << problem;
    auto check = test::CheckCompoundFile(dir_.Native("shared.cvc"));
    ASSERT_EQ(check.Status, 0) << check.Output;
    for (const char* name : {"a", "b", "c", "d\\x", "d\\y"}) {
      int32_t h = fs.OpenFile(name, fmOpenRead);
      if (h < 0) continue;
      std::vector<uint8_t> content(size_t(fs.GetFileSize(h)));
      ASSERT_EQ(fs.ReadFile(h, content.data(), 0, int32_t(content.size())),
                int32_t(content.size()));
      fs.CloseFile(h);
      EXPECT_TRUE(test::IsChurnContent(content)) << name << " mixes two commits";
      ++filesSeen;
    }
    fs.Close();
  }
  EXPECT_GT(filesSeen, kills);
}

}  // namespace
}  // namespace cvd
