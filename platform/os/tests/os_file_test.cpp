// Files, share modes, byte-range locks, names and the private temp directory
// of the OS layer, within one process (other processes: the engine's
// file-system tests).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/directory.h"
#include "platform/os/file.h"
#include "platform/os/file_replace.h"
#include "platform/os/os_error.h"
#include "platform/os/path.h"
#include "platform/os/temp_dir.h"

namespace cvd::os {
namespace {

// Gives each test a new directory and checks at its end that no handle stayed open. A test must
// therefore close every handle it gets, also on the paths where it expected a refusal.
class OsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cvd-os-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Checked before the directory goes, so a leaked handle is reported in the test that leaked it
    // and does not disturb the share modes of a later one.
    EXPECT_EQ(OpenFileCount(), 0);
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes through a plain stream, past the OS layer: no handle is counted and no share mode is
  // checked.
  void Touch(const std::string& name, const std::string& contents = "x") const {
    std::ofstream(Path(name)) << contents;
  }

  std::string dir_;
};

TEST_F(OsFileTest, ReadWriteAtOffsetsAndSizes) {
  THandle h = FileCreate(Path("a.dat"), kDenyAll, TCreateDisposition::CreateNew);
  ASSERT_NE(h, kInvalidHandle);
  // The five bytes take offsets 8190 to 8194, across the 8192 boundary, in a file that was empty;
  // the size becomes 8190 + 5 = 8195.
  EXPECT_EQ(FileWrite(h, "hello", 8190, 5), 5);
  EXPECT_EQ(FileSize(h), 8195);
  char buf[8] = {};
  EXPECT_EQ(FileRead(h, buf, 8190, 8), 5);  // short only at the end
  EXPECT_EQ(std::string(buf, 5), "hello");
  // Starting past the end is no error, just nothing to read.
  EXPECT_EQ(FileRead(h, buf, 9000, 8), 0);
  // A negative offset also answers 0 but sets the error, whereas a closed handle answers -1.
  // Callers need GetLastError to tell this from the end of the file.
  EXPECT_EQ(FileRead(h, buf, -1, 1), 0);
  EXPECT_EQ(GetLastError(), kErrorNegativeSeek);
  EXPECT_TRUE(FileTruncate(h, 3));
  EXPECT_EQ(FileSize(h), 3);
  EXPECT_TRUE(FileSync(h));
  EXPECT_TRUE(FileClose(h));
  // A second close is refused and reported, so closing twice cannot hit a file opened in between.
  EXPECT_FALSE(FileClose(h));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_EQ(FileRead(h, buf, 0, 1), -1);
}

// More pieces than one system call takes, empty ones among them: the file
// holds them joined, in order.
TEST_F(OsFileTest, GatheredWriteJoinsItsPieces) {
  THandle h = FileCreate(Path("g.dat"), kDenyAll, TCreateDisposition::CreateNew);
  ASSERT_NE(h, kInvalidHandle);
  std::vector<std::string> texts;
  // All texts are built before any piece points into them: a growing vector moves its strings, and
  // the characters of a short string may move with them.
  for (int i = 0; i < 3000; ++i) texts.push_back(i % 7 == 0 ? "" : std::to_string(i) + ",");
  std::vector<TWritePiece> pieces;
  std::string joined;
  for (const auto& text : texts) {
    pieces.push_back({text.data(), static_cast<int32_t>(text.size())});
    joined += text;
  }
  // The answer is the sum of all pieces, not what a single system call took. Writing starts at
  // offset 10, which leaves a gap at the start of the file.
  EXPECT_EQ(FileWriteGather(h, pieces.data(), static_cast<int32_t>(pieces.size()), 10),
            static_cast<int32_t>(joined.size()));
  // Filled with '?' so that bytes the read did not deliver would show. The ten bytes before the
  // pieces were never written and read as zeros.
  std::string back(joined.size() + 10, '?');
  ASSERT_EQ(FileRead(h, back.data(), 0, static_cast<int32_t>(back.size())),
            static_cast<int32_t>(back.size()));
  EXPECT_EQ(back, std::string(10, '\0') + joined);
  // One negative length makes the whole call fail, although the piece before it is valid.
  const TWritePiece negative[] = {{"ab", 2}, {"cd", -1}};
  EXPECT_EQ(FileWriteGather(h, negative, 2, 0), -1);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_TRUE(FileClose(h));
  EXPECT_EQ(FileWriteGather(h, pieces.data(), 1, 0), -1);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST_F(OsFileTest, OpenAndCreateFailuresAnswerSystemNumbers) {
  // A missing file in an existing folder and a missing folder give different errors, and callers
  // can tell them apart.
  EXPECT_EQ(FileOpen(Path("missing.dat"), kAccessRead, kDenyNone), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_EQ(FileOpen(Path("nodir/x.dat"), kAccessRead, kDenyNone), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  // CreateAlways makes the file but not the folders above it.
  EXPECT_EQ(FileCreate(Path("nodir/x.dat"), kDenyAll, TCreateDisposition::CreateAlways),
            kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  // A directory is refused even for reading, with access denied, although the system itself would
  // let it be opened.
  EXPECT_EQ(FileOpen(dir_, kAccessRead, kDenyNone), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  Touch("e.dat");
  EXPECT_EQ(FileCreate(Path("e.dat"), kDenyAll, TCreateDisposition::CreateNew), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
}

TEST_F(OsFileTest, AccessIsEnforcedOnTheHandle) {
  Touch("r.dat", "abc");
  // The file's mode allows both directions, so the refusals below come from the access asked for
  // at the open. Both handles deny nothing, or the second could not open.
  THandle r = FileOpen(Path("r.dat"), kAccessRead, kDenyNone);
  THandle w = FileOpen(Path("r.dat"), kAccessWrite, kDenyNone);
  ASSERT_NE(r, kInvalidHandle);
  ASSERT_NE(w, kInvalidHandle);
  char c;
  EXPECT_EQ(FileWrite(r, "z", 0, 1), -1);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(FileRead(w, &c, 0, 1), -1);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // Changing the size counts as writing.
  EXPECT_FALSE(FileTruncate(r, 0));
  FileClose(r);
  FileClose(w);
}

TEST_F(OsFileTest, ReadOnlyFileOpensForReadingAndStillLocks) {
  Touch("ro.dat", "abc");
  ASSERT_EQ(chmod(Path("ro.dat").c_str(), 0444), 0);
  // A process with this capability, such as root, ignores the mode bits, so the refusal expected
  // next would not come.
  if (access(Path("ro.dat").c_str(), W_OK) == 0) GTEST_SKIP() << "running with CAP_DAC_OVERRIDE";
  EXPECT_EQ(FileOpen(Path("ro.dat"), kAccessRead | kAccessWrite, kDenyNone), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // Both handles read and both deny writing, which is compatible: neither does what the other
  // forbids.
  THandle a = FileOpen(Path("ro.dat"), kAccessRead, kDenyWrite);
  THandle b = FileOpen(Path("ro.dat"), kAccessRead, kDenyWrite);
  ASSERT_NE(a, kInvalidHandle);
  ASSERT_NE(b, kInvalidHandle);
  // The lock must work without write access, and the second handle must see it although both
  // belong to one process.
  EXPECT_TRUE(FileLockRange(a, 0, 1));
  EXPECT_EQ(FileRangeState(b, 0, 1), TRangeState::HeldElsewhere);
  FileClose(a);
  FileClose(b);
}

TEST_F(OsFileTest, AFileThatCannotBeOpenedForWritingIsOpenedReadOnly) {
  // A running executable refuses write access even to root: the open falls
  // back to a read-only descriptor, and its locks become read locks.
  const std::string exe = ExecutablePath();
  THandle a = FileOpen(exe, kAccessRead, kDenyWrite);
  THandle b = FileOpen(exe, kAccessRead, kDenyWrite);
  ASSERT_NE(a, kInvalidHandle);
  ASSERT_NE(b, kInvalidHandle);
  char magic[4];
  EXPECT_EQ(FileRead(a, magic, 0, 4), 4);
  // An ELF file starts with the byte 0x7F followed by these three letters, so the read did reach
  // the file's contents.
  EXPECT_EQ(std::string(magic + 1, 3), "ELF");
  EXPECT_TRUE(FileLockRange(a, 0, 1));
  EXPECT_EQ(FileRangeState(b, 0, 1), TRangeState::HeldElsewhere);
  // The fallback serves opens that ask for reading alone; one that asks for writing fails instead
  // of silently getting less.
  EXPECT_EQ(FileOpen(exe, kAccessRead | kAccessWrite, kDenyNone), kInvalidHandle);
  FileClose(a);
  FileClose(b);
}

// Three threads open the same file exclusively as fast as they can. Being refused is normal here;
// two holding it at once is the failure.
TEST_F(OsFileTest, RacingExclusiveOpensNeverBothSucceed) {
  Touch("race.dat");
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> wins{0};
  auto contender = [&] {
    for (int i = 0; i < 300; ++i) {
      THandle h = FileOpen(Path("race.dat"), kAccessRead | kAccessWrite, kDenyAll);
      if (h == kInvalidHandle) continue;
      // fetch_add answers the count before the addition, so anything but 0 means another thread is
      // holding the file at this moment.
      if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
      wins.fetch_add(1);
      // Counted down before the close: the other way round, another thread could open the file
      // between the two steps and be taken for an overlap.
      holders.fetch_sub(1);
      FileClose(h);
    }
  };
  std::thread t1(contender), t2(contender), t3(contender);
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(overlaps.load(), 0);
  // Without this the test would also pass if every open were refused.
  EXPECT_GT(wins.load(), 0);
}

// One pair of opens: what the first handle does and denies, the same for the second, and whether
// the second is admitted while the first is open.
struct TShareCase {
  const char* Name;
  uint8_t FirstAccess, FirstDeny, SecondAccess, SecondDeny;
  bool SecondOpens;
};

// Builds on OsFileTest, so every case runs in its own directory and is checked for leaked handles.
class ShareModeTest : public OsFileTest, public testing::WithParamInterface<TShareCase> {};

TEST_P(ShareModeTest, SecondOpenOfTheSameFile) {
  const TShareCase& c = GetParam();
  Touch("s.dat");
  THandle first = FileOpen(Path("s.dat"), c.FirstAccess, c.FirstDeny);
  ASSERT_NE(first, kInvalidHandle);
  THandle second = FileOpen(Path("s.dat"), c.SecondAccess, c.SecondDeny);
  if (c.SecondOpens) {
    EXPECT_NE(second, kInvalidHandle);
    FileClose(second);
  } else {
    EXPECT_EQ(second, kInvalidHandle);
    // The refusal must be reported as a sharing violation, which a caller may wait out, and not as
    // denied access.
    EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  }
  FileClose(first);
  // Once the first handle is gone, every mode opens again.
  THandle again = FileOpen(Path("s.dat"), c.SecondAccess, c.SecondDeny);
  EXPECT_NE(again, kInvalidHandle);
  FileClose(again);
}

constexpr uint8_t kRW = kAccessRead | kAccessWrite;
// The check runs both ways: the second access against what the first denies, and the second denial
// against what the first already does. In WriterBlocksDenyWrite the first denies nothing, but it
// writes, so a second open that denies writing is refused.
INSTANTIATE_TEST_SUITE_P(
    Modes, ShareModeTest,
    testing::Values(
        TShareCase{"ExclusiveBlocksReader", kRW, kDenyAll, kAccessRead, kDenyNone, false},
        TShareCase{"ReaderBlocksExclusive", kAccessRead, kDenyNone, kRW, kDenyAll, false},
        TShareCase{"DenyWriteAdmitsReader", kAccessRead, kDenyWrite, kAccessRead, kDenyWrite, true},
        TShareCase{"DenyWriteBlocksWriter", kAccessRead, kDenyWrite, kRW, kDenyNone, false},
        TShareCase{"WriterBlocksDenyWrite", kRW, kDenyNone, kAccessRead, kDenyWrite, false},
        TShareCase{"DenyReadAdmitsWriter", kAccessWrite, kDenyRead, kAccessWrite, kDenyNone, true},
        TShareCase{"DenyReadBlocksReader", kAccessWrite, kDenyRead, kAccessRead, kDenyNone, false},
        TShareCase{"DenyNoneShares", kRW, kDenyNone, kRW, kDenyNone, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(OsFileTest, CreateOfAFileOpenExclusivelyElsewhereKeepsItsContents) {
  Touch("c.dat", "precious");
  THandle h = FileOpen(Path("c.dat"), kRW, kDenyAll);
  ASSERT_NE(h, kInvalidHandle);
  // CreateAlways empties an existing file, so the share check has to come before the truncation;
  // otherwise the refused call would already have destroyed the contents.
  EXPECT_EQ(FileCreate(Path("c.dat"), kDenyAll, TCreateDisposition::CreateAlways), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  // Still the 8 bytes of "precious".
  EXPECT_EQ(FileSize(h), 8);
  FileClose(h);
}

TEST_F(OsFileTest, LockEmulation) {
  Touch("l.dat");
  THandle a = FileOpen(Path("l.dat"), kRW, kDenyNone);
  THandle b = FileOpen(Path("l.dat"), kRW, kDenyNone);
  ASSERT_NE(a, kInvalidHandle);
  ASSERT_NE(b, kInvalidHandle);

  // Ranges include their start and exclude their end: this one holds bytes 100 to 109.
  EXPECT_TRUE(FileLockRange(a, 100, 110));
  // Another handle of the same process is another owner.
  EXPECT_FALSE(FileLockRange(b, 109, 120));
  EXPECT_EQ(GetLastError(), kErrorLockViolation);
  EXPECT_TRUE(FileLockRange(b, 110, 120));
  // The same handle may not lock an overlapping range again.
  EXPECT_FALSE(FileLockRange(a, 105, 106));
  EXPECT_EQ(GetLastError(), kErrorLockViolation);
  EXPECT_TRUE(FileLockRange(a, 99, 100));  // adjacent is no overlap

  // The same bytes look different depending on who asks: held here for the owner, held elsewhere
  // for any other handle.
  EXPECT_EQ(FileRangeState(a, 100, 101), TRangeState::HeldHere);
  EXPECT_EQ(FileRangeState(b, 100, 101), TRangeState::HeldElsewhere);
  EXPECT_EQ(FileRangeState(b, 200, 300), TRangeState::Free);

  // Unlock must name the held range exactly.
  EXPECT_FALSE(FileUnlockRange(a, 100, 105));
  EXPECT_EQ(GetLastError(), kErrorNotLocked);
  // The adjacent range of the same handle stays separate after an unlock.
  EXPECT_TRUE(FileUnlockRange(a, 100, 110));
  // System record locks merge neighbouring ranges of one owner, so the layer has to keep them
  // apart itself for byte 99 to stay held.
  EXPECT_EQ(FileRangeState(b, 99, 100), TRangeState::HeldElsewhere);
  EXPECT_EQ(FileRangeState(b, 100, 110), TRangeState::Free);

  // Bad ranges are refused, never turned into "to the end of file".
  EXPECT_FALSE(FileLockRange(a, 5, 5));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_FALSE(FileLockRange(a, 0, kLockableLimit + 1));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  // Offsets past 4 GiB are real offsets.
  EXPECT_TRUE(FileLockRange(a, (int64_t{1} << 32) + 1, (int64_t{1} << 32) + 2));
  EXPECT_TRUE(FileLockRange(b, 1, 2));

  // Closing a handle drops its locks and no other handle's.
  FileClose(a);
  // A new handle owns no locks, so it sees what is left from outside. System record locks of a
  // whole process can vanish when any of its descriptors for the file closes; here the range of
  // the second handle must survive.
  THandle c = FileOpen(Path("l.dat"), kRW, kDenyNone);
  EXPECT_EQ(FileRangeState(c, 99, 100), TRangeState::Free);
  EXPECT_EQ(FileRangeState(c, 110, 120), TRangeState::HeldElsewhere);
  FileClose(b);
  FileClose(c);
}

TEST_F(OsFileTest, DeleteAndRenameRespectOpenHandles) {
  Touch("d.dat");
  Touch("other.dat");
  THandle h = FileOpen(Path("d.dat"), kAccessRead, kDenyNone);
  ASSERT_NE(h, kInvalidHandle);
  // The system would let an open file be unlinked or renamed. The layer refuses while a handle is
  // open, even one that denies nothing.
  EXPECT_FALSE(FileDelete(Path("d.dat")));
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  EXPECT_FALSE(FileRename(Path("d.dat"), Path("e.dat")));
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  FileClose(h);
  // A plain rename would silently replace the target; here an existing target stops it.
  EXPECT_FALSE(FileRename(Path("d.dat"), Path("other.dat")));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  EXPECT_TRUE(FileRename(Path("d.dat"), Path("e.dat")));
  EXPECT_TRUE(FileDelete(Path("e.dat")));
  EXPECT_FALSE(FileDelete(Path("e.dat")));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_FALSE(FileDelete(dir_));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

// A handle kept after its close is refused (6); it never reaches the file
// that was opened next, even when that file gets the same descriptor.
TEST_F(OsFileTest, StaleHandleNeverReachesTheNextFile) {
  THandle a = FileCreate(Path("a.dat"), kDenyNone, TCreateDisposition::CreateNew);
  ASSERT_NE(a, kInvalidHandle);
  ASSERT_TRUE(FileClose(a));
  // Several rounds give the system the chance to hand out the freed descriptor again, the case in
  // which a handle that was a bare descriptor would reach the wrong file.
  for (int i = 0; i < 3; ++i) {
    THandle b = FileCreate(Path("b.dat"), kDenyNone, TCreateDisposition::CreateAlways);
    ASSERT_NE(b, kInvalidHandle);
    EXPECT_NE(a, b);
    EXPECT_EQ(FileWrite(a, "stale", 0, 5), -1);
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    EXPECT_FALSE(FileClose(a));
    // The size is asked after the stale write and the stale close: 0 shows that no byte landed,
    // and the answer itself that this handle is still open.
    EXPECT_EQ(FileSize(b), 0);
    FileClose(b);
  }
}

// A writer retrying an open that a deny-write reader refuses never makes a
// compatible reader's open fail on the way.
TEST_F(OsFileTest, RefusedOpensLeaveNoTrace) {
  Touch("g.dat");
  THandle holder = FileOpen(Path("g.dat"), kAccessRead, kDenyWrite);
  ASSERT_NE(holder, kInvalidHandle);
  std::atomic<bool> stop{false};
  std::atomic<int> admittedWriters{0};
  // Keeps asking for write access, which the holder denies. Each try should be refused without
  // being visible to the reads in the main thread.
  std::thread writer([&] {
    while (!stop) {
      THandle h = FileOpen(Path("g.dat"), kAccessRead | kAccessWrite, kDenyNone);
      if (h != kInvalidHandle) {
        ++admittedWriters;
        FileClose(h);
      }
    }
  });
  int refused = 0;
  // These opens are compatible with the holder, so a refusal could come only from a half-made open
  // of the writer thread.
  for (int i = 0; i < 3000; ++i) {
    THandle h = FileOpen(Path("g.dat"), kAccessRead, kDenyWrite);
    if (h == kInvalidHandle) {
      ++refused;
    } else {
      FileClose(h);
    }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(admittedWriters.load(), 0);
  // Closed after the writer has ended; any earlier, the writer would rightly be admitted and
  // counted.
  FileClose(holder);
}

// Creating many new files by their names reads their directory once, and
// names made by others since are still found ignoring case.
TEST_F(OsFileTest, NewNamesCostNoDirectoryScans) {
  // Gives the directory names from outside the layer, so a first scan has something to find.
  for (int i = 0; i < 50; ++i) Touch("old" + std::to_string(i));
  // Compared as a difference, since earlier tests in the same process may have scanned directories
  // too.
  const int64_t scans = DirectoryScanCount();
  for (int i = 0; i < 300; ++i) {
    const std::string path = NativePath(dir_ + "/New" + std::to_string(i) + ".dat");
    THandle h = FileCreate(path, kDenyNone, TCreateDisposition::CreateNew);
    ASSERT_NE(h, kInvalidHandle) << path;
    FileClose(h);
  }
  // 300 new names may cost one scan in all. A cache dropped at every creation would cost about one
  // scan for each file.
  EXPECT_LE(DirectoryScanCount() - scans, 1);
  // The name was created after the scan, so the cache must have learned it from the creation
  // itself.
  EXPECT_EQ(NativePath(dir_ + "/NEW299.DAT"), dir_ + "/New299.dat");
  // A name made behind the cache's back: the directory's time moves on (set
  // explicitly, as a later clock tick would).
  Touch("Other.txt");
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
  // The first entry leaves the access time alone, the second sets the modification time ten
  // seconds ahead. It has to follow the Touch, which sets that time itself.
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.c_str(), later, 0), 0);
  EXPECT_EQ(NativePath(dir_ + "/OTHER.TXT"), dir_ + "/Other.txt");
}

TEST_F(OsFileTest, IdentityIsDeviceAndInode) {
  Touch("i.dat");
  // A hard link is a second name for the same file, so the identity by handle and the identity by
  // the other path must be equal.
  ASSERT_EQ(link(Path("i.dat").c_str(), Path("j.dat").c_str()), 0);
  THandle a = FileOpen(Path("i.dat"), kAccessRead, kDenyNone);
  TFileId byHandle, byLink, other;
  ASSERT_TRUE(FileIdentity(a, byHandle));
  ASSERT_TRUE(PathIdentity(Path("j.dat"), byLink));
  Touch("k.dat");
  ASSERT_TRUE(PathIdentity(Path("k.dat"), other));
  EXPECT_EQ(byHandle, byLink);
  EXPECT_FALSE(byHandle == other);
  FileClose(a);
}

TEST_F(OsFileTest, CopyOverwrites) {
  Touch("src.dat", "new contents");
  // Longer than the source, so an overwrite that did not shorten the file would leave a tail
  // behind.
  Touch("dst.dat", "old contents that are longer");
  EXPECT_TRUE(FileCopy(Path("src.dat"), Path("dst.dat")));
  std::ifstream in(Path("dst.dat"));
  std::string s((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(s, "new contents");
  EXPECT_FALSE(FileCopy(Path("none.dat"), Path("dst2.dat")));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names in the folder besides the ones a test made on purpose: a replace
// must leave no temporary behind, whatever happened.
std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // The directory iterator promises no order, so the names are sorted before tests compare them
  // with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// The step FailOneStep lets fail. It is a plain function without captures, so the choice reaches
// it through this variable, set before the hook is installed.
TReplaceStep gFailingStep = TReplaceStep::CreateTemporary;
bool FailOneStep(TReplaceStep step) { return step == gFailingStep; }

TEST_F(OsFileTest, ReplaceSwapsTheWholeFileAndKeepsItsModeBits) {
  Touch("prog.prg", "old contents, longer than the new");
  ASSERT_EQ(::chmod(Path("prog.prg").c_str(), 0640), 0);
  // A reader that had the old file open keeps reading the old bytes.
  THandle reader = FileOpen(Path("prog.prg"), kAccessRead, kDenyNone);
  ASSERT_NE(reader, kInvalidHandle);
  TFileId before;
  ASSERT_TRUE(PathIdentity(Path("prog.prg"), before));

  // Ten bytes: the nine written here and the NUL that ends the literal. Zeros in the middle and at
  // the end must both survive, so the length counts and not a terminator.
  const std::string fresh("new\0bytes", 10);
  ASSERT_TRUE(FileReplace(Path("prog.prg"), fresh.data(), static_cast<int64_t>(fresh.size())));
  EXPECT_EQ(ReadAll(Path("prog.prg")), fresh);
  struct stat st;
  ASSERT_EQ(::stat(Path("prog.prg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  TFileId after;
  ASSERT_TRUE(PathIdentity(Path("prog.prg"), after));
  EXPECT_FALSE(before == after);  // a new file, not the old one rewritten
  char buf[3] = {};
  // The replaced file lives on without a name as long as this handle is open, so the reader never
  // sees a mixture of old and new.
  EXPECT_EQ(FileRead(reader, buf, 0, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "old");
  EXPECT_TRUE(FileClose(reader));

  // A missing file is created; an empty replacement is an empty file.
  ASSERT_TRUE(FileReplace(Path("new.prg"), nullptr, 0));
  EXPECT_EQ(ReadAll(Path("new.prg")), "");
  EXPECT_EQ(FolderNames(dir_), (std::vector<std::string>{"new.prg", "prog.prg"}));
  // No folder, no file.
  EXPECT_FALSE(FileReplace(Path("nowhere/x.prg"), "x", 1));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

// A new file has the user's modes (what the umask leaves of 0666, or of
// 0600 for a file with secrets); a replaced one keeps its own, whatever the
// umask is now.
TEST_F(OsFileTest, ReplaceGivesNewFilesTheUsersModesAndKeepsAReplacedFilesMode) {
  // Want is NewMode without the bits of Umask: 0666 under 022 gives 0644, under 002 gives 0664.
  // 0600 has no group or other bits for the umask to take, so it stays.
  const struct {
    mode_t Umask;
    uint32_t NewMode;
    uint32_t Want;
  } cases[] = {
      {022, 0666, 0644}, {077, 0666, 0600}, {002, 0666, 0664},
      {022, 0600, 0600}, {077, 0600, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.Umask << " " << c.NewMode);
    // The umask belongs to the whole process, so the old one is kept to be put back.
    const mode_t saved = ::umask(c.Umask);
    ::unlink(Path("new.cfg").c_str());
    // The name was unlinked just before, so in every round this makes a new file and NewMode
    // applies.
    const TReplaced made = FileReplace(Path("new.cfg"), "x", 1, c.NewMode);
    ::chmod(Path("kept.cfg").c_str(), 0640);
    Touch("kept.cfg", "old");
    ASSERT_EQ(::chmod(Path("kept.cfg").c_str(), 0640), 0);
    // Here NewMode must have no effect: the file exists, and its 0640 is expected in every row.
    const TReplaced replaced = FileReplace(Path("kept.cfg"), "new", 3, c.NewMode);
    ::umask(saved);
    ASSERT_TRUE(made && replaced);
    struct stat st{};
    ASSERT_EQ(::stat(Path("new.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.Want);
    ASSERT_EQ(::stat(Path("kept.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

TEST_F(OsFileTest, ReplaceRefusedWhileAHandleDeniesWriting) {
  Touch("prog.prg", "old");
  for (uint8_t deny : {kDenyWrite, kDenyAll}) {
    THandle holder = FileOpen(Path("prog.prg"), kAccessRead, deny);
    ASSERT_NE(holder, kInvalidHandle);
    // Replacing goes by the name and would not touch the holder's open file, but it still counts
    // as writing, so a handle that denies writing blocks it.
    EXPECT_FALSE(FileReplace(Path("prog.prg"), "new", 3));
    EXPECT_EQ(GetLastError(), kErrorSharingViolation);
    EXPECT_TRUE(FileClose(holder));
    EXPECT_EQ(ReadAll(Path("prog.prg")), "old");
  }
  // A holder that only reads and shares does not stand in the way.
  THandle sharer = FileOpen(Path("prog.prg"), kAccessRead, kDenyNone);
  ASSERT_NE(sharer, kInvalidHandle);
  EXPECT_TRUE(FileReplace(Path("prog.prg"), "new", 3));
  EXPECT_TRUE(FileClose(sharer));
  EXPECT_EQ(FolderNames(dir_), (std::vector<std::string>{"prog.prg"}));
}

TEST_F(OsFileTest, ReplaceThatFailsBeforeTheRenameLeavesTheOldFileWhole) {
  // The length 14 counts the NUL and the byte after it: 3 letters, CRLF, 7 letters, NUL and 0x01.
  const std::string old("old\r\nprogram\0\x01", 14);
  Touch("prog.prg", old);
  // Each round fails one step that comes before the new file has its name; the folder sync that
  // follows the rename is tried separately.
  for (TReplaceStep step : {TReplaceStep::CreateTemporary, TReplaceStep::Write, TReplaceStep::Sync,
                            TReplaceStep::Rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    gFailingStep = step;
    const TReplaceFaultHook previous = SetReplaceFaultHook(FailOneStep);
    const bool replaced = static_cast<bool>(FileReplace(Path("prog.prg"), "replacement", 11));
    // Taken at once, before the hook is put back and the folder is read, since later calls may set
    // another error.
    const int32_t error = GetLastError();
    SetReplaceFaultHook(previous);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(error, kErrorWriteFault);
    EXPECT_EQ(ReadAll(Path("prog.prg")), old);
    // The temporary file must be gone as well, whichever step failed.
    EXPECT_EQ(FolderNames(dir_), (std::vector<std::string>{"prog.prg"}));
  }
  // Past the rename the new file is in place even when the folder sync
  // fails, and the answer says so rather than that the save failed.
  gFailingStep = TReplaceStep::SyncFolder;
  const TReplaceFaultHook previous = SetReplaceFaultHook(FailOneStep);
  const TReplaced late = FileReplace(Path("prog.prg"), "replacement", 11, 0666);
  SetReplaceFaultHook(previous);
  // The two members answer different questions: the name already leads to the new file, but it is
  // not certain to survive a crash. The error is set although the replace took place.
  EXPECT_TRUE(late.Replaced);
  EXPECT_FALSE(late.NameDurable);
  EXPECT_EQ(GetLastError(), kErrorWriteFault);
  const TReplaced normal = FileReplace(Path("prog.prg"), "replacement", 11, 0666);
  EXPECT_TRUE(normal.Replaced && normal.NameDurable);
  EXPECT_EQ(ReadAll(Path("prog.prg")), "replacement");
  EXPECT_EQ(FolderNames(dir_), (std::vector<std::string>{"prog.prg"}));
}

TEST_F(OsFileTest, ReplaceClearsTheTemporaryOfADeadSaveButNotOfALiveOne) {
  Touch("prog.prg", "old");
  // The name a replace in this process gives its temporary file: for process 1234 it would be
  // ".prog.prg.1234.tmp". It must match exactly, or the test proves nothing about leftovers.
  const std::string temporary = "." + std::string("prog.prg.") + std::to_string(::getpid()) + ".tmp";
  Touch(temporary, "half a save of a process that died");
  // No handle has the leftover open, so it is taken for dead and cleared away.
  EXPECT_TRUE(FileReplace(Path("prog.prg"), "new", 3));
  EXPECT_EQ(ReadAll(Path("prog.prg")), "new");
  EXPECT_EQ(FolderNames(dir_), (std::vector<std::string>{"prog.prg"}));

  // Now the same name is held open exclusively, as by a save still running. The replace must fail
  // and leave both files alone.
  THandle live = FileCreate(Path(temporary), kDenyAll, TCreateDisposition::CreateNew);
  ASSERT_NE(live, kInvalidHandle);
  EXPECT_FALSE(FileReplace(Path("prog.prg"), "newer", 5));
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  EXPECT_EQ(ReadAll(Path("prog.prg")), "new");
  EXPECT_TRUE(FileClose(live));
}

// A copy replaces its destination as a save does: every byte of the source,
// past one buffer, and the modes of a save.
TEST_F(OsFileTest, ReplaceFromAHandleCopiesTheWholeSourceWithTheModesOfASave) {
  std::string big(200 * 1024 + 7, '\0');
  // i * 13 alone repeats every 256 bytes; i / 1000 shifts the pattern along, so a block copied
  // twice or to the wrong place shows.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + i / 1000);
  Touch("source.bin", big);
  ASSERT_TRUE(SetPathMode(Path("source.bin"), 0750));
  uint32_t mode = 0;
  ASSERT_TRUE(PathMode(Path("source.bin"), mode));
  EXPECT_EQ(mode, 0750u);
  THandle source = FileOpen(Path("source.bin"), kAccessRead, kDenyWrite);
  ASSERT_NE(source, kInvalidHandle);

  const mode_t saved = ::umask(022);
  Touch("kept.bin", "old");
  ASSERT_TRUE(SetPathMode(Path("kept.bin"), 0640));
  EXPECT_TRUE(FileReplace(Path("kept.bin"), source, mode));
  // The second copy from the same handle must again start at the first byte. The source's mode
  // 0750 passes the umask 022 unchanged, since it has no write bit for group or others.
  EXPECT_TRUE(FileReplace(Path("new.bin"), source, mode));
  ::umask(saved);
  EXPECT_EQ(ReadAll(Path("kept.bin")), big);
  EXPECT_EQ(ReadAll(Path("new.bin")), big);
  ASSERT_TRUE(PathMode(Path("kept.bin"), mode));
  EXPECT_EQ(mode, 0640u);
  ASSERT_TRUE(PathMode(Path("new.bin"), mode));
  EXPECT_EQ(mode, 0750u);
  EXPECT_TRUE(FileClose(source));

  // A handle that is none replaces nothing; a name that holds nothing has
  // no modes.
  EXPECT_FALSE(FileReplace(Path("kept.bin"), source, 0666));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_EQ(ReadAll(Path("kept.bin")), big);
  EXPECT_FALSE(PathMode(Path("missing.bin"), mode));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_FALSE(SetPathMode(Path("no/missing.bin"), 0600));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_EQ(FolderNames(dir_), (std::vector<std::string>{"kept.bin", "new.bin", "source.bin"}));
}

TEST_F(OsFileTest, DirectoriesAndListing) {
  EXPECT_TRUE(DirectoryCreate(Path("sub")));
  EXPECT_FALSE(DirectoryCreate(Path("sub")));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  EXPECT_FALSE(DirectoryCreate(Path("no/sub")));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  Touch("sub/f.dat", "1234");
  EXPECT_FALSE(DirectoryRemove(Path("sub")));
  EXPECT_EQ(GetLastError(), kErrorDirNotEmpty);
  std::vector<TDirEntry> entries;
  // The list leaves out "." and "..", so the one subdirectory is all there is.
  ASSERT_TRUE(ListDirectory(dir_, entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "sub");
  EXPECT_TRUE(entries[0].IsDirectory);
  // The vector still holds the entry from the last call; a size of 1 shows that listing replaces
  // the old contents instead of adding to them.
  ASSERT_TRUE(ListDirectory(Path("sub"), entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Size, 4);
  // A missing directory is reported as a missing path, not as a missing file.
  EXPECT_FALSE(ListDirectory(Path("none"), entries));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  std::filesystem::remove(Path("sub/f.dat"));
  EXPECT_TRUE(DirectoryRemove(Path("sub")));
}

TEST_F(OsFileTest, ChangingDirectoryAndFileSizesAnswerSystemNumbers) {
  ASSERT_TRUE(DirectoryCreate(Path("sub")));
  Touch("f.dat", "12345");
  // The working directory belongs to the process. It is put back below, before the fixture removes
  // the directory the test changed into.
  const std::filesystem::path before = std::filesystem::current_path();
  // The error depends on where the path fails: a missing last part is file not found, a missing
  // folder on the way is path not found, and a file used as a folder is an invalid directory name.
  const struct {
    const char* What;
    std::string Path;
    int32_t Error;  // 0: succeeds
  } changes[] = {
      {"missing", Path("none"), kErrorFileNotFound},
      {"missing on the way", Path("none/sub"), kErrorPathNotFound},
      {"a file", Path("f.dat"), kErrorDirectoryName},
      {"a file on the way", Path("f.dat/sub"), kErrorDirectoryName},
      {"a directory", Path("sub"), 0},
  };
  for (const auto& c : changes) {
    // Cleared so that the row expecting 0 is not spoiled by the error of the row before, and a
    // success shows that it sets none.
    SetLastError(0);
    EXPECT_EQ(DirectoryChange(c.Path), c.Error == 0) << c.What;
    EXPECT_EQ(GetLastError(), c.Error) << c.What;
  }
  // Compared with the canonical path because the system reports the directory with all links
  // resolved.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(Path("sub")));
  std::filesystem::current_path(before);

  EXPECT_EQ(RegularFileSize(Path("f.dat")), 5);
  const struct {
    const char* What;
    std::string Path;
    int32_t Error;
  } sizes[] = {
      {"missing", Path("none"), kErrorFileNotFound},
      {"missing on the way", Path("none/f.dat"), kErrorPathNotFound},
      {"a directory", Path("sub"), kErrorAccessDenied},
  };
  for (const auto& c : sizes) {
    // -1 marks failure, since 0 is the size of an empty file. A directory exists but has no size
    // to give, hence access denied.
    EXPECT_EQ(RegularFileSize(c.Path), -1) << c.What;
    EXPECT_EQ(GetLastError(), c.Error) << c.What;
  }
}

TEST_F(OsFileTest, ChangingIntoADirectoryWithoutSearchRightIsDenied) {
  ASSERT_TRUE(DirectoryCreate(Path("locked")));
  ASSERT_TRUE(DirectoryCreate(Path("locked/inner")));
  ::chmod(Path("locked").c_str(), 0600);
  // Mode 0600 lets the directory be listed but not passed through. If the inner one can still be
  // reached, the process ignores the modes and the refusal cannot be tested.
  if (access(Path("locked/inner").c_str(), X_OK) == 0) {
    ::chmod(Path("locked").c_str(), 0700);
    GTEST_SKIP() << "running with CAP_DAC_OVERRIDE";
  }
  // The inner directory itself is open; the missing search right on the one above it is enough.
  // That right is given back afterwards so that the fixture can delete the tree.
  EXPECT_FALSE(DirectoryChange(Path("locked/inner")));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  ::chmod(Path("locked").c_str(), 0700);
}

TEST_F(OsFileTest, NamesResolveIgnoringCaseAndSeparators) {
  std::filesystem::create_directories(Path("Daten/sub"));
  Touch("Daten/sub/kunden.dat");
  Touch(
      "Daten/\xC3\xBC"
      "ber.dat");  // "über.dat" stored as UTF-8
  // The engine's form of a path: backslashes between the parts and Windows-1252 letters, while
  // names on disk are UTF-8.
  const std::string engineDir = EngineName(dir_);
  EXPECT_EQ(NativePath(engineDir + "\\DATEN\\SUB\\KUNDEN.DAT"), Path("Daten/sub/kunden.dat"));
  EXPECT_EQ(NativePath(engineDir + "/daten\\Sub/Kunden.dat"), Path("Daten/sub/kunden.dat"));
  // The drive letter is dropped and the rest resolved as before.
  EXPECT_EQ(NativePath("C:" + engineDir + "\\daten\\sub\\kunden.dat"),
            Path("Daten/sub/kunden.dat"));
  // Windows-1252 "ÜBER.DAT" finds the UTF-8 "über.dat".
  EXPECT_EQ(NativePath(engineDir + "\\daten\\\xDC"
                                   "BER.DAT"),
            Path("Daten/\xC3\xBC"
                 "ber.dat"));
  // New names keep the spelling they were given, after the resolved part.
  EXPECT_EQ(NativePath(engineDir + "\\DATEN\\Neu\\X.dat"), Path("Daten/Neu/X.dat"));
  // An exact spelling wins; among other spellings the smallest name.
  Touch("Daten/sub/KUNDEN.DAT");
  Touch("Daten/sub/Kunden.dat");
  EXPECT_EQ(NativePath(engineDir + "\\daten\\sub\\Kunden.dat"), Path("Daten/sub/Kunden.dat"));
  // Three spellings now differ from this one by case alone. Capitals sort before small letters in
  // byte order, so KUNDEN.DAT comes before Kunden.dat and kunden.dat.
  EXPECT_EQ(NativePath(engineDir + "\\daten\\sub\\kunden.DAT"), Path("Daten/sub/KUNDEN.DAT"));
  // A network prefix becomes a path from the root.
  EXPECT_EQ(NativePath("\\\\srv\\share\\x.dat"), "/srv/share/x.dat");
  EXPECT_EQ(EngineName(Path("Daten/\xC3\xBC"
                            "ber.dat")),
            engineDir +
                "\\Daten\\\xFC"
                "ber.dat");
  // Case is compared by character and not by byte: in UTF-8 this letter takes two bytes.
  EXPECT_TRUE(SameNameIgnoringCase("\xC5\x93uvre", "\xC5\x92UVRE"));  // œ / Œ
  EXPECT_FALSE(SameNameIgnoringCase("a.dat", "a.da"));
}

TEST(OsError, ErrnoTable) {
  EXPECT_EQ(ErrorFromErrno(ENOENT), kErrorFileNotFound);
  EXPECT_EQ(ErrorFromErrno(ENOTDIR), kErrorPathNotFound);
  EXPECT_EQ(ErrorFromErrno(EACCES), kErrorAccessDenied);
  EXPECT_EQ(ErrorFromErrno(EBADF), kErrorInvalidHandle);
  EXPECT_EQ(ErrorFromErrno(EEXIST), kErrorAlreadyExists);
  EXPECT_EQ(ErrorFromErrno(ENOSPC), kErrorDiskFull);
  EXPECT_EQ(ErrorFromErrno(ENOTEMPTY), kErrorDirNotEmpty);
  // A number the table does not know becomes the general failure instead of passing through as it
  // is.
  EXPECT_EQ(ErrorFromErrno(12345), kErrorGenFailure);
  // No byte locks on this file system: not contention, nothing to wait for.
  EXPECT_EQ(ErrorFromErrno(ENOLCK), kErrorNotSupported);
  EXPECT_EQ(ErrorFromErrno(EOPNOTSUPP), kErrorNotSupported);
  EXPECT_EQ(ErrorFromErrno(EAGAIN), kErrorLockViolation);
}

TEST(TempDir, PrivateDirectoryAndFiles) {
  std::string dir = PrivateTempDirectory();
  ASSERT_FALSE(dir.empty());
  struct stat st;
  // lstat does not follow links, so a link to a directory would fail the next check.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string path;
  THandle h = CreateTempFile("t", ".tmp", path);
  ASSERT_NE(h, kInvalidHandle);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Searching backwards from position 0 can match at the start alone, so this asks whether the
  // path begins with the directory and prefix.
  EXPECT_EQ(path.rfind(dir + "/t", 0), 0u);
  // Closed before the delete, because FileDelete refuses a file with an open handle.
  FileClose(h);
  EXPECT_TRUE(FileDelete(path));
}

TEST(TempDir, PrivateSubdirectoriesAreNewAndPrivate) {
  // Both calls use the same prefix, so the random part alone has to keep the names apart.
  const std::string a = CreatePrivateSubdirectory("t");
  const std::string b = CreatePrivateSubdirectory("t");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(PrivateTempDirectory() + "/t", 0), 0u) << a;
  struct stat st;
  ASSERT_EQ(lstat(a.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // These directories lie outside any fixture, so the test removes them itself; they must still be
  // empty for that to work.
  EXPECT_TRUE(DirectoryRemove(a));
  EXPECT_TRUE(DirectoryRemove(b));
}

// Somebody else's (or an open) "cvd-<uid>" is never used: a fresh private
// directory takes its place, the same one for the rest of the process.
TEST(TempDir, FallsBackToAFreshDirectoryWhenTheNameIsTaken) {
  char tmpl[] = "/tmp/cvd-tmpdir-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string base = tmpl;
  std::string mine = base + "/cvd-" + std::to_string(getuid());
  ASSERT_EQ(mkdir(mine.c_str(), 0777), 0);
  // mkdir's mode is cut by the umask, so only this call surely opens the directory to everybody.
  // It is still owned by this user, so the open mode is what has to rule it out.
  ASSERT_EQ(chmod(mine.c_str(), 0777), 0);
  const char* old = getenv("TMPDIR");
  // Copied before setenv, which may overwrite the text behind the pointer. Afterwards the pointer
  // is used just to tell unset from set.
  std::string saved = old ? old : "";
  // The trailing slash checks that it is not doubled: the result is expected to begin with the
  // path joined by a single one.
  setenv("TMPDIR", (base + "/").c_str(), 1);
  const std::string fallback = PrivateTempDirectory();
  EXPECT_NE(fallback, "");
  EXPECT_NE(fallback, mine);
  EXPECT_EQ(fallback.rfind(mine + "-", 0), 0u) << fallback;
  struct stat st;
  ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The fallback's name is random, so the same answer twice means it was remembered and not made
  // again.
  EXPECT_EQ(PrivateTempDirectory(), fallback);
  std::string path;
  THandle h = CreateTempFile("t", ".tmp", path);
  ASSERT_NE(h, kInvalidHandle);
  // Temporary files follow the directory into the fallback.
  EXPECT_EQ(path.rfind(fallback + "/t", 0), 0u) << path;
  FileClose(h);
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace cvd::os
