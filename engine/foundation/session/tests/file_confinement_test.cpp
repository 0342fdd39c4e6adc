// Where a server session's file names lead: below the root only, links
// followed, relative names from the session's own current folder.
#include "engine/foundation/session/file_confinement.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/foundation/testing/temp_directory.h"
#include "platform/os/path.h"

namespace cvd::test {
namespace {

namespace fs = std::filesystem;

class FileConfinement : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.Native("root/db"));
    fs::create_directories(dir_.Native("outside"));
    fs::create_directory_symlink(dir_.Native("outside"), dir_.Native("root/out"));
    fs::create_directory_symlink(dir_.Native("root/db"), dir_.Native("root/in"));
    confinement_ = ConfineTo(dir_.Native("root"), false, false);
    ASSERT_FALSE(confinement_.Root.empty());
  }
  std::string Root(const std::string& rest = "") const {
    return fs::canonical(dir_.Native("root")).string() + rest;
  }

  testing_support::TTempDirectory dir_;
  TCvdFileConfinement confinement_;
};

TEST_F(FileConfinement, NamesResolveBelowTheRootOrNowhere) {
  struct TCase {
    const char* Name;
    std::string Want;  // empty: refused
  };
  const std::string outside = dir_.Native("outside");
  const TCase cases[] = {
      {"db\\t.dat", Root("/db/t.dat")},
      {"db/new/t.dat", Root("/db/new/t.dat")},
      {"in/t.dat", Root("/db/t.dat")},  // a link inside leads inside
      {".", Root()},
      {"db/../t.dat", Root("/t.dat")},
      {"..", ""},
      {"../outside/x", ""},
      {"db/../../x", ""},
      {"out/x", ""},  // a link inside that leads out
      {"out", ""},
      {"/etc/passwd", ""},
      {"\\etc\\passwd", ""},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(ConfinedPath(confinement_, c.Name), c.Want) << c.Name;
  EXPECT_EQ(ConfinedPath(confinement_, Root("/db/x")), Root("/db/x")) << "absolute, inside";
  EXPECT_EQ(ConfinedPath(confinement_, outside + "/x"), "") << "absolute, outside";
}

TEST_F(FileConfinement, RelativeNamesStartAtTheSessionsFolder) {
  confinement_.Current = Root("/db");
  EXPECT_EQ(ConfinedPath(confinement_, "t.dat"), Root("/db/t.dat"));
  EXPECT_EQ(ConfinedPath(confinement_, "../t.dat"), Root("/t.dat"));
  EXPECT_EQ(ConfinedPath(confinement_, "../../t.dat"), "");
}

// A link whose name differs in letter case leads out as well, also when the
// OS layer's listing of its folder was taken before the link was made in
// the same tick of the file system's clock (it then finds the link only
// once the folder changes again, when the name is used).
TEST_F(FileConfinement, ALinkNamedInAnotherLetterCaseLeadsNowhereOutside) {
  EXPECT_EQ(ConfinedPath(confinement_, "OUT/x"), "");
  EXPECT_EQ(ConfinedPath(confinement_, "In/t.dat"), Root("/db/t.dat"));

  const std::string folder = Root("/db");
  struct stat before {};
  ASSERT_EQ(::stat(folder.c_str(), &before), 0);
  (void)os::NativePath(folder + "/Probe");  // the layer lists the folder now
  fs::create_directory_symlink(dir_.Native("outside"), folder + "/late");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
  EXPECT_EQ(ConfinedPath(confinement_, "db/Late/x"), "");
}

TEST_F(FileConfinement, AMissingRootConfinesToNothing) {
  const TCvdFileConfinement none = ConfineTo(dir_.Native("missing"), true, true);
  EXPECT_TRUE(none.Root.empty());
  EXPECT_EQ(ConfinedPath(none, "x"), "");
  EXPECT_EQ(ConfinedPath(none, dir_.Native("missing/x")), "");
}

}  // namespace
}  // namespace cvd::test
