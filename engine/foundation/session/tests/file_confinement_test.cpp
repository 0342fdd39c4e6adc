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

// The kernel walks the name: a missing folder before a ".." does not make
// the text after it trusted, a dangling link is judged by where it points,
// and links in a chain or a loop are followed only while they stay inside.
TEST_F(FileConfinement, LinksAreJudgedWhereTheyLeadNotAsSpelt) {
  const std::string outside = dir_.Native("outside");
  fs::create_symlink(outside + "/x", dir_.Native("root/dangle"));
  fs::create_symlink("../../outside/y", dir_.Native("root/db/relout"));
  fs::create_symlink("out", dir_.Native("root/chain1"));     // chain1 -> out -> outside
  fs::create_symlink("chain1", dir_.Native("root/chain2"));
  fs::create_symlink("db", dir_.Native("root/inchain1"));    // inside all the way
  fs::create_symlink("inchain1", dir_.Native("root/inchain2"));
  fs::create_symlink("loop2", dir_.Native("root/loop1"));
  fs::create_symlink("loop1", dir_.Native("root/loop2"));
  fs::create_symlink("new.dat", dir_.Native("root/db/later"));  // dangling, inside
  fs::create_symlink(Root("/db"), dir_.Native("root/absin"));   // absolute, inside
  const struct {
    const char* Name;
    std::string Want;
  } cases[] = {
      {"nx/../out/x", ""},  // a missing folder, then the way out
      {"nx/../db/t.dat", ""},
      {"db/nx/../../out", ""},
      {"out/nx/../x", ""},
      {"dangle", ""},
      {"db/relout", ""},
      {"chain2/x", ""},
      {"chain2", ""},
      {"loop1", ""},
      {"loop1/x", ""},
      {"inchain2/t.dat", Root("/db/t.dat")},
      {"db/later", Root("/db/new.dat")},
      {"absin/t.dat", Root("/db/t.dat")},
      {"IN/../db/T.dat", Root("/db/T.dat")},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfinedPath(confinement_, c.Name), c.Want) << c.Name;
}

// Names longer than a path may be are refused, not cut or thrown.
TEST_F(FileConfinement, OverlongNamesAreRefused) {
  EXPECT_EQ(ConfinedPath(confinement_, std::string(70000, 'a')), "");
  EXPECT_EQ(ConfinedPath(confinement_, "db/" + std::string(300, 'a')), "");
  EXPECT_NE(ConfinedPath(confinement_, "db/" + std::string(200, 'a')), "");
}

TEST_F(FileConfinement, AMissingRootConfinesToNothing) {
  const TCvdFileConfinement none = ConfineTo(dir_.Native("missing"), true, true);
  EXPECT_TRUE(none.Root.empty());
  EXPECT_EQ(ConfinedPath(none, "x"), "");
  EXPECT_EQ(ConfinedPath(none, dir_.Native("missing/x")), "");
}

}  // namespace
}  // namespace cvd::test
