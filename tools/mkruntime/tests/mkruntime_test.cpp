// mkruntime on a real program: the probe embeds a start section and prints
// what ReadStartBlock finds there, before and after the block is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/shell/start/start_block.h"
#include "engine/foundation/testing/temp_directory.h"
#include "tools/mkruntime/runtime_writer.h"

namespace cvd::tools {
namespace {

std::string Shell(const std::string& command, int* exitCode = nullptr) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  const int status = pclose(pipe);
  if (exitCode != nullptr) *exitCode = WEXITSTATUS(status);
  return out;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// An all-zero block: its key is the mask itself.
const std::string kEmptyBlock =
    "project=\nmode=0\nkey=" + std::to_string(shell::kProjectKeyMask) + "\ncut=0\npassword=matches\n";

bool Exists(const std::string& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0;
}

class MkRuntime : public ::testing::Test {
 protected:
  testing_support::TTempDirectory dir;
  std::string Out() const { return dir.Native() + "/runtime"; }
};

TEST_F(MkRuntime, TheKernelsOwnBlockNamesNoProject) {
  EXPECT_EQ(Shell(Quote(CVD_PROBE)), kEmptyBlock);
}

TEST_F(MkRuntime, TheWrittenBlockIsWhatTheCopyReads) {
  const std::string passwordFile = dir.Native() + "/pw";
  std::ofstream(passwordFile) << "Geheim\xE4" << "\n";
  int code = -1;
  Shell(Quote(CVD_MKRUNTIME) + " --kernel " + Quote(CVD_PROBE) + " --out " + Quote(Out()) +
          " --project 'Beispiel\\Beispiel.cvd' --mode 258 --key 4000000000 --password-file " + Quote(passwordFile),
      &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(Shell(Quote(Out()) + " 'Geheim\xE4'"),
            "project=Beispiel\\Beispiel.cvd\nmode=258\nkey=4000000000\ncut=0\npassword=matches\n");
  EXPECT_EQ(Shell(Quote(Out()) + " geheim\xE4"),
            "project=Beispiel\\Beispiel.cvd\nmode=258\nkey=4000000000\ncut=0\npassword=differs\n");
  // The kernel itself is left as it was.
  EXPECT_EQ(Shell(Quote(CVD_PROBE)), kEmptyBlock);
}

TEST_F(MkRuntime, RefusedRequestsLeaveNoOutput) {
  // A program without a start section.
  TRuntimeRequest request;
  request.Kernel = CVD_MKRUNTIME;
  request.Output = Out();
  request.ProjectFileName = "P.cvd";
  EXPECT_THROW(MakeRuntime(request), EMakeRuntimeError);
  EXPECT_FALSE(Exists(Out()));
  // A file name the block cannot hold.
  request.Kernel = CVD_PROBE;
  request.ProjectFileName = std::string(256, 'a');
  EXPECT_ANY_THROW(MakeRuntime(request));
  EXPECT_FALSE(Exists(Out()));
  // Bad arguments.
  int code = -1;
  Shell(Quote(CVD_MKRUNTIME) + " --kernel " + Quote(CVD_PROBE) + " --out " + Quote(Out()) + " --project P.cvd", &code);
  EXPECT_EQ(code, 2);
  EXPECT_FALSE(Exists(Out()));
}

}  // namespace
}  // namespace cvd::tools
