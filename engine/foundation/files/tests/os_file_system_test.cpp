// ThvOSFileSystem: the conformance suite, name resolution, and what only the
// operating system's files do.
#include "engine/foundation/files/os_file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/testing/file_system_conformance.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/os/file.h"
#include "platform/os/os_error.h"

namespace cvd {
namespace {

using testing_support::FileSystemConformance;
using testing_support::TFileSystemFactory;
using testing_support::TFileSystemUnderTest;
using testing_support::TTempDirectory;

// Pairs a temporary directory with a file system rooted in it, so the suite's names stay inside
// that directory. The handle check sits in the destructor body, which runs before the members go
// away. Because dir_ is declared first, it also outlives fs_.
class TOsSubject final : public TFileSystemUnderTest {
 public:
  TOsSubject() { fs_.SetRootDirectory(dir_.EngineName()); }
  ~TOsSubject() override { EXPECT_EQ(os::OpenFileCount(), 0) << "handles left open"; }
  ThvFileSystem& FileSystem() override { return fs_; }

 private:
  TTempDirectory dir_;
  ThvOSFileSystem fs_;
};

INSTANTIATE_TEST_SUITE_P(Os, FileSystemConformance,
                         testing::Values(TFileSystemFactory{
                             "Os", [] { return std::make_unique<TOsSubject>(); }}),
                         testing_support::FactoryName);

TEST(OsFileSystem, RootDirectoryAndResolution) {
  ThvOSFileSystem fs;
  EXPECT_EQ(fs.GetRootDirectory(), "");
  EXPECT_EQ(fs.ResolveName("x.dat"), "x.dat");
  // The trailing backslash is dropped on storing, so the root reads back as "C:\data".
  fs.SetRootDirectory("C:\\data\\");
  EXPECT_EQ(fs.GetRootDirectory(), "C:\\data");
  fs.SetRootDirectory("C:\\a\\b");
  // Each "..\" takes one level off the root: "C:\a\b" loses "b" and the name lands in "C:\a". A
  // name with its own drive, as below, bypasses the root.
  EXPECT_EQ(fs.ResolveName("..\\x.dat"), "C:\\a\\x.dat");
  EXPECT_EQ(fs.ResolveName(".\\y.dat"), "C:\\a\\b\\y.dat");
  EXPECT_EQ(fs.ResolveName("D:\\z.dat"), "D:\\z.dat");
  // An empty name gives the root with a closing backslash, although GetRootDirectory returns it
  // without one.
  EXPECT_EQ(fs.ResolveName(""), "C:\\a\\b\\");
  // ExpandFileName ignores the root.
  EXPECT_EQ(fs.ExpandFileName("D:\\z\\..\\y.dat"), "D:\\y.dat");
  // The root is still "C:\a\b" here, yet a bare name expands just as the free function does it,
  // from the current directory.
  EXPECT_EQ(fs.ExpandFileName("q.dat"), ExpandShortFileName("q.dat"));
}

TEST(OsFileSystem, BaseClassRootIsOneBackslash) {
  // Fills in what the base class leaves open and counts the lock calls. GetRootDirectory and
  // IsRangeLocked stay as inherited, since those defaults are what the test examines.
  struct TMinimal : ThvFileSystem {
    int32_t GetTileSize() override { return 0; }
    void SetTileSize(int32_t) override {}
    void SetLastError(int32_t) override {}
    int32_t GetLastError() override { return 0; }
    int32_t CreateFile(const std::string&) override { return -1; }
    int32_t OpenFile(const std::string&, uint8_t) override { return -1; }
    int32_t ReadFile(int32_t, void*, int64_t, int32_t) override { return -1; }
    int32_t WriteFile(int32_t, const void*, int64_t, int32_t) override { return -1; }
    int64_t GetFileSize(int32_t) override { return 0; }
    void SetFileSize(int32_t, int64_t) override {}
    bool IsEndOfFile(int32_t, int64_t) override { return true; }
    void CloseFile(int32_t) override {}
    // The first call answers 1, the value for a lock obtained, so the inherited query must
    // conclude that the range was free.
    int32_t LockRange(int32_t, bool, int64_t, int64_t) override { return ++locks; }
    int32_t UnlockRange(int32_t, bool, int64_t, int64_t) override { return ++unlocks; }
    bool CreateDirectory(const std::string&) override { return false; }
    bool RemoveDirectory(const std::string&) override { return false; }
    bool FindFirst(const std::string&, uint32_t, ThvFindFileRec&) override { return false; }
    bool FindNext(ThvFindFileRec&) override { return false; }
    void FindClose(ThvFindFileRec&) override {}
    bool DeleteFile(const std::string&) override { return false; }
    bool RenameFile(const std::string&, const std::string&) override { return false; }
    std::string ExpandFileName(const std::string& n) override { return n; }
    int locks = 0, unlocks = 0;
  } fs;
  EXPECT_EQ(fs.GetRootDirectory(), "\\");
  // The default range query locks and gives back at once.
  EXPECT_FALSE(fs.IsRangeLocked(1, 0, 1));
  EXPECT_EQ(fs.locks, 1);
  // As many unlocks as locks: a query that kept its lock would itself shut others out of the
  // range.
  EXPECT_EQ(fs.unlocks, 1);
}

TEST(OsFileSystem, NamesResolveIgnoringCaseWithEitherSeparator) {
  TTempDirectory dir;
  // The spelling on disk is "Daten/kunden.dat"; the names tried below differ from it in case, in
  // separator or by a leading ".\".
  std::filesystem::create_directories(dir.Native("Daten"));
  std::ofstream(dir.Native("Daten/kunden.dat")) << "K";
  ThvOSFileSystem fs;
  fs.SetRootDirectory(dir.EngineName());
  for (const char* name : {"DATEN\\KUNDEN.DAT", "daten/Kunden.Dat", ".\\Daten\\kunden.dat"}) {
    int32_t h = fs.OpenFile(name, fmOpenRead | fmShareDenyNone);
    EXPECT_GE(h, 0) << name;
    fs.CloseFile(h);
  }
  // An absolute stored name with a drive and backslashes.
  int32_t h = fs.OpenFile("C:" + dir.EngineName() + "\\DATEN\\KUNDEN.DAT", fmOpenRead);
  EXPECT_GE(h, 0);
  fs.CloseFile(h);
  EXPECT_TRUE(fs.FileExists("daten\\KUNDEN.DAT"));
  // New files keep the spelling they are given.
  h = fs.CreateFile("DATEN\\Neu.DAT");
  ASSERT_GE(h, 0);
  fs.CloseFile(h);
  // The typed folder "DATEN" was matched to the existing "Daten", while the new last part was
  // taken letter for letter.
  EXPECT_TRUE(std::filesystem::exists(dir.Native("Daten/Neu.DAT")));
  // A change of letter case alone is a rename, not a clash.
  EXPECT_TRUE(fs.RenameFile("daten\\kunden.dat", "Daten\\KUNDEN.DAT"));
  EXPECT_TRUE(std::filesystem::exists(dir.Native("Daten/KUNDEN.DAT")));
  // Needs a disk that tells upper from lower case; elsewhere the old spelling would still find the
  // renamed file.
  EXPECT_FALSE(std::filesystem::exists(dir.Native("Daten/kunden.dat")));
}

// Names that become file names: a separator, a drive, "..", a control
// character or a wildcard would let outside text pick another file.
TEST(FileNames, OnlyPlainNamesBecomeFileNames) {
  // Names are single-byte text: \xFC is one byte above the ASCII range and must pass, as must
  // inner dots, blanks and brackets.
  for (const char* good : {"KUNDEN", "Kunden.dat", "a.b.c", "M\xFCller", "x-1_2 (3)"})
    EXPECT_TRUE(IsValidFileNamePart(good)) << good;
  // Two dots in a row are refused even inside a name, as in "a..b", and \x7F counts as a control
  // character along with those below the blank.
  for (const char* bad : {"", "..", "a..b", "../x", "..\\x", "a/b", "a\\b", "C:x", "a:b", "a\tb",
                          "a\x7F", "*.dat", "a?", "\x01"})
    EXPECT_FALSE(IsValidFileNamePart(bad)) << bad;
  // Without a second argument the limit is 255 characters, inclusive.
  EXPECT_TRUE(IsValidFileNamePart(std::string(255, 'a')));
  EXPECT_FALSE(IsValidFileNamePart(std::string(256, 'a')));
  // The second argument sets a tighter limit: six characters do not fit into five.
  EXPECT_FALSE(IsValidFileNamePart("abcdef", 5));
}

TEST(OsFileSystem, SizeFailuresThrow) {
  ThvOSFileSystem fs;
  // This check proves that the call throws; the try block below would pass silently if nothing
  // were thrown, and only looks at the contents.
  EXPECT_THROW(fs.GetFileSize(-1), EhvOSError);
  try {
    fs.GetFileSize(-1);
  } catch (const EhvOSError& e) {
    // The number in brackets is the same code that ErrorCode returns, 6, the Windows code for an
    // invalid handle.
    EXPECT_STREQ(e.what(), "Windows cannot determine file size (6).");
    EXPECT_EQ(e.ErrorCode(), 6);
  }
  // Setting a size reports failure with another exception type than asking for it, so a handler
  // for one does not stand in for the other.
  EXPECT_THROW(fs.SetFileSize(-1, 0), EhvInOutError);
  EXPECT_LT(fs.LockRange(-1, true, 0, 1), 0);  // not contention: no reason to retry
}

TEST(OsFileSystem, SyncOfNewAndOpenedFiles) {
  TTempDirectory dir;
  ThvOSFileSystem fs;
  fs.SetRootDirectory(dir.EngineName());
  int32_t h = fs.CreateFile("fresh.dat");
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs.WriteFile(h, "abc", 0, 3), 3);
  EXPECT_TRUE(fs.Sync(h));  // the file and, the first time, its directory
  EXPECT_TRUE(fs.Sync(h));
  fs.CloseFile(h);
  h = fs.OpenFile("FRESH.DAT", fmOpenRead | fmShareDenyNone);
  ASSERT_GE(h, 0);
  // A handle from OpenFile can be synced too, even one opened only for reading.
  EXPECT_TRUE(fs.Sync(h));
  fs.CloseFile(h);
  // The handle number is stale after the close; Sync answers false and leaves the reason in the
  // last error instead of throwing.
  EXPECT_FALSE(fs.Sync(h));
  EXPECT_EQ(fs.GetLastError(), 6);
}

TEST(OsFileSystem, FilePatterns) {
  struct TRow {
    const char* Pattern;
    const char* Name;
    bool Matches;
  };
  // "*.*" also takes names without a dot, as DOS patterns do. A star may have to reach past an
  // early match: in "aXbYbZc" the second one covers "YbZ". Case is ignored for single-byte umlauts
  // as well (\xE4 and \xC4), and an empty pattern fits only an empty name.
  const TRow rows[] = {
      {"*", "a.dat", true},
      {"*.*", "noext", true},
      {"*.dat", "A.DAT", true},
      {"*.dat", "a.dat.bak", false},
      {"?.dat", "ab.dat", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXcY", false},
      {"\xE4*", "\xC4rger.txt", true},
      {"k?nden.*", "KUNDEN.DAT", true},
      {"", "", true},
      {"", "a", false},
  };
  for (const TRow& r : rows)
    EXPECT_EQ(MatchesFilePattern(r.Pattern, r.Name), r.Matches) << r.Pattern << " " << r.Name;
}

TEST(OsFileSystem, DosDateTime) {
  // The conversion works in local time, so the zone is pinned to make the expected values the same
  // on each machine.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2024-02-29 13:45:58 UTC
  uint32_t v = DosDateTimeFromUnix(1709214358);
  // The upper half is the date: years since 1980 from bit 9, month from bit 5, day below. Here 44,
  // 2 and 29 give 22621.
  EXPECT_EQ(v >> 16, static_cast<uint32_t>((2024 - 1980) << 9 | 2 << 5 | 29));
  // The lower half is the time, with seconds stored in steps of two: 58 becomes 29, and 13:45:58
  // gives 28093.
  EXPECT_EQ(v & 0xFFFF, static_cast<uint32_t>(13 << 11 | 45 << 5 | 29));
  // The format cannot express 1970, so earlier times become its first moment, 1 January 1980 at
  // midnight.
  EXPECT_EQ(DosDateTimeFromUnix(0), static_cast<uint32_t>((1 << 5 | 1) << 16));
  unsetenv("TZ");
  // The C library keeps the zone it has read, so it must read the environment again or UTC would
  // linger in later tests.
  tzset();
}

// ----- file and path utilities ---------------------------------------------

TEST(FileUtils, NamesAndPaths) {
  EXPECT_EQ(ExpandRelativePath("C:\\data\\db", "..\\x\\y.dat"), "C:\\data\\x\\y.dat");
  EXPECT_EQ(ExpandRelativePath("C:\\data\\db", ".\\y.dat"), "C:\\data\\db\\y.dat");
  EXPECT_EQ(ExpandRelativePath("C:\\data\\db", ""), "C:\\data\\db\\");
  // The closing backslash of the base is not a level of its own: the two steps up remove "db" and
  // "data".
  EXPECT_EQ(ExpandRelativePath("C:\\data\\db\\", "..\\..\\z"), "C:\\z");
  EXPECT_EQ(ExpandRelativePath("C:\\data", "\\abs"), "\\abs");
  EXPECT_TRUE(IsAbsolutePath("\\x"));
  // A drive letter alone makes a name absolute here, even with no backslash after the colon.
  EXPECT_TRUE(IsAbsolutePath("C:x"));
  EXPECT_TRUE(IsAbsolutePath("\\\\srv\\share\\x"));
  EXPECT_FALSE(IsAbsolutePath("x\\y"));
  EXPECT_FALSE(IsAbsolutePath(""));

  std::string dir, name, ext;
  // The cut is at the last backslash and the last dot. The directory keeps its backslash and the
  // extension its dot, so the parts normally join up to the whole name again.
  SplitFileName("C:\\a\\b.c.txt", dir, name, ext);
  EXPECT_EQ(dir, "C:\\a\\");
  EXPECT_EQ(name, "b.c");
  EXPECT_EQ(ext, ".txt");
  SplitFileName("noext", dir, name, ext);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(name, "noext");
  EXPECT_EQ(ext, "");
  SplitFileName("d\\x.abcdefghijklmnopqrst", dir, name, ext);
  // The rest of a longer extension is lost, so such a name cannot be rebuilt from its parts.
  EXPECT_EQ(ext, ".abcdefghijklmno");  // 16 characters with the dot
  EXPECT_EQ(FileBaseName("C:\\a\\b.c.txt"), "b.c");
  EXPECT_EQ(ExtractFileNameNoExt("C:\\a\\kunden.dat"), "kunden");
  // A colon ends the directory part just as a backslash does.
  EXPECT_EQ(ExtractFileNameNoExt("C:kunden"), "kunden");
  // The folder "x" and the extension ".dat" of the second argument are dropped; only its base name
  // is used.
  EXPECT_EQ(MakeFileName("C:\\db", "x\\kunden.dat", ".mmo"), "C:\\db\\kunden.mmo");
  EXPECT_EQ(JoinPath("C:\\db\\", "t!i", ".ift"), "C:\\db\\t!i.ift");

  EXPECT_EQ(MediaTypeFromExt("photo.jpeg"), 6);
  EXPECT_EQ(MediaTypeFromExt("a.Bmp"), 1);
  EXPECT_EQ(MediaTypeFromExt("a.dib"), 1);
  EXPECT_EQ(MediaTypeFromExt("a.pcx"), 2);
  EXPECT_EQ(MediaTypeFromExt("a.wav"), 3);
  EXPECT_EQ(MediaTypeFromExt("a.emf"), 4);
  EXPECT_EQ(MediaTypeFromExt("a.gif"), 5);
  // 0 stands for no known type, whether the extension is missing or merely not listed.
  EXPECT_EQ(MediaTypeFromExt("noext"), 0);
  EXPECT_EQ(MediaTypeFromExt("a.png"), 0);

  EXPECT_EQ(ExpandShortFileName("\\a\\.\\b\\..\\c.dat"), "\\a\\c.dat");
  // A step up from the top of a drive stays at the top.
  EXPECT_EQ(ExpandShortFileName("C:\\..\\x"), "C:\\x");
  // An empty name yields the current directory with its closing backslash, so a plain name can be
  // appended directly.
  const std::string cwd = ExpandShortFileName("");
  EXPECT_EQ(ExpandShortFileName("k.dat"), cwd + "k.dat");
}

TEST(FileUtils, DirectoriesAndFiles) {
  TTempDirectory dir;
  const std::string base = dir.EngineName();
  EXPECT_TRUE(DirectoryExists(base));
  EXPECT_TRUE(CreateDirectoryPath(base + "\\a\\b\\c\\"));
  EXPECT_TRUE(DirectoryExists(base + "\\A\\B\\C"));  // found ignoring case
  // A path that already exists counts as success, so callers need not check first.
  EXPECT_TRUE(CreateDirectoryPath(base + "\\a\\b\\c"));
  std::ofstream(dir.Native("a/f.txt")) << "data";
  EXPECT_TRUE(IsExistingFile(base + "\\a\\F.TXT"));
  EXPECT_FALSE(IsExistingFile(base + "\\a"));
  EXPECT_EQ(CopyFile(base + "\\a\\f.txt", base + "\\g.txt"), 0);
  EXPECT_TRUE(IsExistingFile(base + "\\g.txt"));
  // CopyFile and EraseFile return 0 on success and an error number otherwise, and they use
  // different numbers for a missing file: 101 here, 2 below.
  EXPECT_EQ(CopyFile(base + "\\none.txt", base + "\\h.txt"), 101);
  EXPECT_EQ(EraseFile(base + "\\g.txt"), 0);
  EXPECT_EQ(EraseFile(base + "\\g.txt"), 2);
  // A name below an existing file cannot become a directory.
  EXPECT_FALSE(CreateDirectoryPath(base + "\\a\\f.txt\\sub"));
}

TEST(FileUtils, HandleWrappers) {
  TTempDirectory dir;
  os::THandle a =
      os::FileCreate(dir.Native("w.dat"), os::kDenyNone, os::TCreateDisposition::CreateNew);
  // The second open works only because the first handle denies nothing to others. Two handles are
  // needed because a lock shuts out the other handle, not its owner.
  os::THandle b =
      os::FileOpen(dir.Native("w.dat"), os::kAccessRead | os::kAccessWrite, os::kDenyNone);
  ASSERT_NE(a, os::kInvalidHandle);
  ASSERT_NE(b, os::kInvalidHandle);
  EXPECT_TRUE(SetFileSize(a, 5000));
  EXPECT_EQ(GetFileSize64(a), 5000);
  EXPECT_TRUE(LockFileRange(a, 100, 110));
  // 105 to 106 lies inside the range a holds, so b is refused with 33, the Windows code for a lock
  // violation.
  EXPECT_FALSE(LockFileRange(b, 105, 106));
  EXPECT_EQ(GetLastError(), 33);
  EXPECT_TRUE(UnlockFileRange(a, 100, 110));
  EXPECT_TRUE(LockFileRange(b, 105, 106));
  SetLastError(77);
  EXPECT_EQ(GetLastError(), 77);
  os::FileClose(a);
  os::FileClose(b);
}

TEST(FileUtils, ExecutableParts) {
  // Tied to the name of the test program; renaming that target means changing this line.
  EXPECT_EQ(ExeBaseName(), "cvd_foundation_files_tests");
  EXPECT_EQ(ExeExtension(), "");
  // Must stop the test on failure, because back() on an empty string is undefined.
  ASSERT_FALSE(ExeDirectory().empty());
  EXPECT_EQ(ExeDirectory().back(), '\\');
}

}  // namespace
}  // namespace cvd
