// The file-system calls for files that several sessions share: creating
// without emptying, telling whether a name still names an open file, and
// deleting a file its last user still holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/os/file.h"
#include "platform/os/os_error.h"

namespace cvd {
namespace {

class SharedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fs_.SetRootDirectory(dir_.EngineName()); }
  void TearDown() override { EXPECT_EQ(os::OpenFileCount(), 0) << "handles left open"; }

  testing_support::TTempDirectory dir_;
  ThvOSFileSystem fs_;
};

TEST_F(SharedFileTest, CreateNewFileNeverEmptiesAFile) {
  const int32_t h = fs_.CreateNewFile("a.net");
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs_.WriteFile(h, "abc", 0, 3), 3);
  // Others may open it at once, in any mode.
  const int32_t other = fs_.OpenFile("a.net", fmOpenReadWrite | fmShareDenyNone);
  EXPECT_GE(other, 0);
  fs_.CloseFile(other);
  fs_.CloseFile(h);
  EXPECT_LT(fs_.CreateNewFile("A.NET"), 0);
  EXPECT_EQ(fs_.GetLastError(), os::kErrorAlreadyExists);
  EXPECT_EQ(std::filesystem::file_size(dir_.Native("a.net")), 3u);
}

TEST_F(SharedFileTest, IsSameFileFollowsTheNameNotTheText) {
  const int32_t h = fs_.CreateNewFile("a.net");
  ASSERT_GE(h, 0);
  EXPECT_TRUE(fs_.IsSameFile(h, "A.Net"));
  std::filesystem::remove(dir_.Native("a.net"));
  EXPECT_FALSE(fs_.IsSameFile(h, "a.net"));
  std::ofstream(dir_.Native("a.net")).put('x');
  EXPECT_FALSE(fs_.IsSameFile(h, "a.net"));  // a new file under the old name
  fs_.CloseFile(h);
}

TEST_F(SharedFileTest, DeleteOpenFileOnlyForTheLastUser) {
  const int32_t h = fs_.CreateNewFile("a.net");
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs_.LockRange(h, true, 0, 4), 1);
  const int32_t other = fs_.OpenFile("a.net", fmOpenReadWrite | fmShareDenyNone);
  ASSERT_GE(other, 0);
  EXPECT_FALSE(fs_.DeleteOpenFile(h, "a.net"));
  EXPECT_EQ(fs_.GetLastError(), os::kErrorSharingViolation);
  EXPECT_FALSE(fs_.DeleteFile("a.net"));  // the plain delete refuses any opener
  fs_.CloseFile(other);
  EXPECT_TRUE(fs_.DeleteOpenFile(h, "a.net"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Native("a.net")));
  EXPECT_EQ(fs_.WriteFile(h, "still", 0, 5), 5);  // the handle lives on
  EXPECT_FALSE(fs_.DeleteOpenFile(h, "a.net"));   // the name is gone
  fs_.CloseFile(h);
}

}  // namespace
}  // namespace cvd
