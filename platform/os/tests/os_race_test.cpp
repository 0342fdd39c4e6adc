// Races between processes on one file's name: a delete or rename in another
// process never takes the name from under a successful open, which would
// leave the opener on a file nobody else can reach.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/file.h"

extern char** environ;

namespace cvd::os {
namespace {

class OsRaceTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cvd-os-race-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// The opener holds each handle while it checks that the name still leads to
// the handle's file. CVD_TEST_SCALE lengthens the race (default 1.5 s).
TEST_P(OsRaceTest, NameStaysWithASuccessfulOpen) {
  const std::string path = dir_ + "/raced.dat";
  std::ofstream(path) << "x";
  const char* scale = std::getenv("CVD_TEST_SCALE");
  const int ms = 1500 * std::max(1, scale != nullptr ? std::atoi(scale) : 1);

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = CVD_OS_RACE_PEER_PATH, mode = GetParam(), span = std::to_string(ms);
  std::string target = path;
  char* argv[] = {program.data(), mode.data(), target.data(), span.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  long opens = 0, lost = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    THandle h = FileOpen(path, kAccessRead, kDenyNone);
    if (h == kInvalidHandle) continue;
    ++opens;
    TFileId own, named;
    ASSERT_TRUE(FileIdentity(h, own));
    if (!PathIdentity(path, named) || !(own == named)) ++lost;
    FileClose(h);
  }
  char buffer[64] = {};
  ssize_t n = read(out[0], buffer, sizeof buffer - 1);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_GT(n, 0);
  long changes = std::atol(buffer);
  EXPECT_EQ(lost, 0) << lost << " of " << opens << " opens lost their name; " << changes << " "
                     << GetParam() << "s succeeded";
  EXPECT_GT(opens, 0);
  EXPECT_GT(changes, 0);
}

INSTANTIATE_TEST_SUITE_P(DeleteAndRename, OsRaceTest, testing::Values("delete", "rename"));

}  // namespace
}  // namespace cvd::os
