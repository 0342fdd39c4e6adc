// The directory helpers on a real directory tree: every failure kind they
// tell apart, and the routines MakeDir, ChDir and RemDir answering them.
#include "engine/language/routines/system_routines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/routines/tests/routine_fixture.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

class DirectoryHelpers : public ::testing::Test {
 protected:
  // The directory "full" has to exist before its file is written, because an ofstream creates no
  // directories and would fail silently.
  DirectoryHelpers() {
    std::filesystem::create_directory(dir.Native("full"));
    std::ofstream(dir.Native("full/f.txt")) << "x";
    std::ofstream(dir.Native("file")) << "x";
  }
  // The body runs before the members are destroyed, so the process has left the temporary tree by
  // the time dir goes away.
  ~DirectoryHelpers() override { std::filesystem::current_path(before_); }
  testing_support::TTempDirectory dir;

 private:
  std::filesystem::path before_ = std::filesystem::current_path();
};

// The rows run in order and build on each other: the first makes "new", the second finds it there,
// "change" enters it, and the last removes it while the process still stands in it. A code has its
// meaning per helper: 1 is an existing name when creating but a missing one when changing.
TEST_F(DirectoryHelpers, EachFailureHasItsCode) {
  const struct {
    const char* What;
    int16_t (*Helper)(const std::string&);
    std::string Path;
    int16_t Code;
  } cases[] = {
      {"create", CreateDirectory, dir.Native("new"), 0},
      {"create existing", CreateDirectory, dir.Native("new"), 1},
      {"create over a file", CreateDirectory, dir.Native("file"), 1},
      {"create without parent", CreateDirectory, dir.Native("no/new"), 2},
      {"change", ChangeDirectory, dir.Native("new"), 0},
      {"change to missing", ChangeDirectory, dir.Native("missing"), 1},
      {"change to a file", ChangeDirectory, dir.Native("file"), 3},
      {"remove not empty", RemoveDirectory, dir.Native("full"), 1},
      {"remove missing", RemoveDirectory, dir.Native("missing"), 2},
      {"remove a file", RemoveDirectory, dir.Native("file"), 4},
      {"remove", RemoveDirectory, dir.Native("new"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Helper(c.Path), c.Code) << c.What;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.Native("file")));  // never removed
  EXPECT_TRUE(std::filesystem::exists(dir.Native("full/f.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.Native("new")));
}

TEST_F(DirectoryHelpers, AccessDeniedHasItsCode) {
  if (::geteuid() == 0) GTEST_SKIP() << "root passes every permission check";
  std::filesystem::create_directory(dir.Native("locked"));
  std::filesystem::create_directory(dir.Native("locked/inner"));
  ::chmod(dir.Native("locked").c_str(), 0500);  // no writing, searching allowed
  EXPECT_EQ(CreateDirectory(dir.Native("locked/new")), 3);
  // Removing an entry writes to its parent, so the mode of "locked" decides here, not that of
  // "inner".
  EXPECT_EQ(RemoveDirectory(dir.Native("locked/inner")), 3);
  ::chmod(dir.Native("locked").c_str(), 0600);  // no searching
  // Without search permission the path cannot be followed through "locked". ChangeDirectory
  // answers 2 for this, where the other two helpers answer 3.
  EXPECT_EQ(ChangeDirectory(dir.Native("locked/inner")), 2);
  ::chmod(dir.Native("locked").c_str(), 0700);
}

class DirectoryRoutines : public RoutineTest {
 protected:
  ~DirectoryRoutines() override { std::filesystem::current_path(before_); }
  // The path is pasted between single quotes into the program text, so it must not contain a quote
  // itself.
  int64_t Call(const char16_t* routine, const std::string& native) {
    EXPECT_EQ(Run(routine + (u"('" + os::Utf8ToWide(native) + u"')")), 0);
    return value.AsInteger();
  }
  testing_support::TTempDirectory dir;

 private:
  std::filesystem::path before_ = std::filesystem::current_path();
};

TEST_F(DirectoryRoutines, MakeDirChDirAndRemDirAnswerTheHelpersCodes) {
  const std::string sub = dir.Native("sub");
  EXPECT_EQ(Call(u"MakeDir", sub), 0);
  EXPECT_EQ(Call(u"MakeDir", sub), 1);
  EXPECT_EQ(Call(u"MakeDir", dir.Native("a/b")), 2);
  std::ofstream(dir.Native("sub/f.txt")) << "x";
  EXPECT_EQ(Call(u"RemDir", sub), 1);
  EXPECT_EQ(Call(u"ChDir", sub), 0);
  // The system reports the working directory with links resolved, so the expected path is resolved
  // too.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(sub));
  EXPECT_EQ(Call(u"ChDir", dir.Native("missing")), 1);
  // The failed ChDir left the process in sub; once its file is gone, sub can be removed even so.
  std::filesystem::remove(dir.Native("sub/f.txt"));
  EXPECT_EQ(Call(u"RemDir", sub), 0);
  EXPECT_EQ(Call(u"RemDir", sub), 2);
}

}  // namespace
}  // namespace cvd::test
