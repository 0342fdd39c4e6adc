// The bodies of the file-system conformance suite (see the header).
#include "engine/foundation/testing/file_system_conformance.h"

#include <algorithm>
#include <set>
#include <vector>

namespace cvd::testing_support {
namespace {

// Win32 error numbers, which each file system under test has to report through GetLastError.
constexpr int32_t kFileNotFound = 2;
constexpr int32_t kPathNotFound = 3;
constexpr int32_t kDirNotEmpty = 145;
constexpr int32_t kAlreadyExists = 183;

// Byte i is (i * 31 + seed) mod 256, so seed 2 starts 2, 33, 64. Neighbouring bytes differ and
// each seed gives other data, which exposes a read from the wrong offset or the wrong piece.
std::vector<char> Pattern(size_t size, int seed) {
  std::vector<char> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return v;
}

// Names found by a search, in the order found.
std::vector<std::string> Found(ThvFileSystem& fs, const std::string& path, uint32_t attr) {
  std::vector<std::string> names;
  ThvFindFileRec rec;
  for (bool ok = fs.FindFirst(path, attr, rec); ok; ok = fs.FindNext(rec))
    names.push_back(rec.Name);
  // Runs after a FindFirst that found nothing as well, so an implementation must accept FindClose
  // on such a record.
  fs.FindClose(rec);
  return names;
}

// For comparisons where the order of a search does not matter. A name found twice would go
// unnoticed here.
std::set<std::string> Sorted(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// A failed ASSERT leaves just this helper, not the test that called it; the test goes on and fails
// at its later checks.
void MakeFile(ThvFileSystem& fs, const std::string& name, const std::string& contents) {
  int32_t h = fs.CreateFile(name);
  ASSERT_GE(h, 0) << name << " error " << fs.GetLastError();
  ASSERT_EQ(fs.WriteFile(h, contents.data(), 0, static_cast<int32_t>(contents.size())),
            static_cast<int32_t>(contents.size()));
  fs.CloseFile(h);
}

TEST_P(FileSystemConformance, TileSizeIs8192) { EXPECT_EQ(Fs().GetTileSize(), 8192); }

TEST_P(FileSystemConformance, WritesAndReadsAtOffsetsAcrossTileBoundaries) {
  int32_t h = Fs().CreateFile("a.dat");
  ASSERT_GE(h, 0);
  EXPECT_EQ(Fs().GetFileSize(h), 0);
  struct TPiece {
    int64_t Position;
    size_t Size;
  };
  // With tiles of 8192 bytes, the second piece puts 2 bytes in tile 0 and 8 in tile 1, the third
  // fills tile 2 exactly, the fourth starts 4 bytes into tile 3 and ends in tile 5, and the last
  // puts one byte on each side of the border between tiles 6 and 7. The file ends at 57345.
  const TPiece pieces[] = {{0, 100}, {8190, 10}, {16384, 8192}, {24580, 20000}, {8192 * 7 - 1, 2}};
  int seed = 0;
  int64_t end = 0;
  for (const TPiece& p : pieces) {
    auto data = Pattern(p.Size, ++seed);
    ASSERT_EQ(Fs().WriteFile(h, data.data(), p.Position, static_cast<int32_t>(p.Size)),
              static_cast<int32_t>(p.Size));
    end = std::max<int64_t>(end, p.Position + static_cast<int64_t>(p.Size));
  }
  EXPECT_EQ(Fs().GetFileSize(h), end);
  // Restarting the seed gives each piece the same pattern it was written with.
  seed = 0;
  for (const TPiece& p : pieces) {
    auto expected = Pattern(p.Size, ++seed);
    std::vector<char> got(p.Size);
    ASSERT_EQ(Fs().ReadFile(h, got.data(), p.Position, static_cast<int32_t>(p.Size)),
              static_cast<int32_t>(p.Size));
    EXPECT_EQ(got, expected) << p.Position;
  }
  // The gap between writes reads as zeros.
  std::vector<char> gap(100);
  // Bytes 200 to 299 lie between the first piece, which ends at 100, and the second, which starts
  // at 8190.
  ASSERT_EQ(Fs().ReadFile(h, gap.data(), 200, 100), 100);
  EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](char c) { return c == 0; }));
  // Short at the end, nothing past it.
  std::vector<char> tail(10);
  EXPECT_EQ(Fs().ReadFile(h, tail.data(), end - 4, 10), 4);
  EXPECT_EQ(Fs().ReadFile(h, tail.data(), end, 10), 0);
  // Position 66345 is in tile 8, beyond the last tile that holds data, whereas the read before it
  // starts in the file's last tile.
  EXPECT_EQ(Fs().ReadFile(h, tail.data(), end + 9000, 10), 0);
  EXPECT_FALSE(Fs().IsEndOfFile(h, end - 1));
  EXPECT_TRUE(Fs().IsEndOfFile(h, end));
  Fs().CloseFile(h);

  // Everything is still there after reopening.
  h = Fs().OpenFile("a.dat", fmOpenRead | fmShareDenyWrite);
  ASSERT_GE(h, 0);
  EXPECT_EQ(Fs().GetFileSize(h), end);
  std::vector<char> got(10);
  ASSERT_EQ(Fs().ReadFile(h, got.data(), 8190, 10), 10);
  // Seed 2 belongs to the second piece, the one written at 8190.
  EXPECT_EQ(got, Pattern(10, 2));
  Fs().CloseFile(h);
}

TEST_P(FileSystemConformance, SetFileSizeOnlyShrinks) {
  MakeFile(Fs(), "s.dat", std::string(10000, 'q'));
  int32_t h = Fs().OpenFile("s.dat", fmOpenReadWrite | fmShareExclusive);
  ASSERT_GE(h, 0);
  // A larger size is ignored and the file keeps its 10000 bytes.
  Fs().SetFileSize(h, 20000);
  EXPECT_EQ(Fs().GetFileSize(h), 10000);
  // 8193 leaves a single byte in the second tile, the smallest size that still needs two.
  Fs().SetFileSize(h, 8193);
  EXPECT_EQ(Fs().GetFileSize(h), 8193);
  Fs().SetFileSize(h, 0);
  EXPECT_EQ(Fs().GetFileSize(h), 0);
  // Writing past the end is what grows a file.
  ASSERT_EQ(Fs().WriteFile(h, "z", 9000, 1), 1);
  EXPECT_EQ(Fs().GetFileSize(h), 9001);
  Fs().CloseFile(h);
}

TEST_P(FileSystemConformance, CreateFileEmptiesAnExistingFile) {
  MakeFile(Fs(), "c.dat", "old contents");
  int32_t h = Fs().CreateFile("c.dat");
  ASSERT_GE(h, 0);
  EXPECT_EQ(Fs().GetFileSize(h), 0);
  Fs().CloseFile(h);
}

TEST_P(FileSystemConformance, OpenFailures) {
  EXPECT_LT(Fs().OpenFile("missing.dat", fmOpenRead), 0);
  EXPECT_EQ(Fs().GetLastError(), kFileNotFound);
  EXPECT_LT(Fs().CreateFile("nodir\\x.dat"), 0);
  EXPECT_EQ(Fs().GetLastError(), kPathNotFound);
  MakeFile(Fs(), "m.dat", "x");
  // The file exists, so the mode alone must be the cause of these two failures.
  EXPECT_LT(Fs().OpenFile("m.dat", 0x03), 0);               // access 3
  EXPECT_LT(Fs().OpenFile("m.dat", fmOpenRead | 0x50), 0);  // sharing above 0x40
  int32_t h = Fs().OpenFile("m.dat", fmOpenRead | fmShareDenyNone);
  EXPECT_GE(h, 0);
  Fs().CloseFile(h);
}

TEST_P(FileSystemConformance, RenameAndDelete) {
  MakeFile(Fs(), "r.dat", "payload");
  MakeFile(Fs(), "taken.dat", "other");
  // A rename must not overwrite its target, and a refused one must leave the source in place, as
  // the next rename uses it.
  EXPECT_FALSE(Fs().RenameFile("r.dat", "taken.dat"));
  EXPECT_EQ(Fs().GetLastError(), kAlreadyExists);
  EXPECT_TRUE(Fs().RenameFile("r.dat", "moved.dat"));
  EXPECT_FALSE(Fs().FileExists("r.dat"));
  int32_t h = Fs().OpenFile("moved.dat", fmOpenRead | fmShareDenyNone);
  ASSERT_GE(h, 0);
  char buf[7];
  EXPECT_EQ(Fs().ReadFile(h, buf, 0, 7), 7);
  EXPECT_EQ(std::string(buf, 7), "payload");
  Fs().CloseFile(h);
  EXPECT_FALSE(Fs().RenameFile("gone.dat", "other.dat"));
  EXPECT_EQ(Fs().GetLastError(), kFileNotFound);

  EXPECT_TRUE(Fs().DeleteFile("moved.dat"));
  EXPECT_FALSE(Fs().FileExists("moved.dat"));
  // Deleting a missing file is an error here, not a silent success.
  EXPECT_FALSE(Fs().DeleteFile("moved.dat"));
  EXPECT_EQ(Fs().GetLastError(), kFileNotFound);
}

TEST_P(FileSystemConformance, DirectoriesAndFindWithAttributes) {
  EXPECT_TRUE(Fs().CreateDirectory("sub"));
  EXPECT_FALSE(Fs().CreateDirectory("sub"));
  EXPECT_EQ(Fs().GetLastError(), kAlreadyExists);
  EXPECT_FALSE(Fs().CreateDirectory("no\\deeper"));
  EXPECT_EQ(Fs().GetLastError(), kPathNotFound);
  // Needs the directory made above, since CreateFile does not make missing folders.
  MakeFile(Fs(), "sub\\inner.dat", "12345");
  MakeFile(Fs(), "a.dat", "1");
  MakeFile(Fs(), "B.DAT", "22");
  MakeFile(Fs(), "c.txt", "333");

  EXPECT_EQ(Sorted(Found(Fs(), "*.*", 0)), (std::set<std::string>{"a.dat", "B.DAT", "c.txt"}));
  // faDirectory adds directories to the result; ordinary files are still returned.
  EXPECT_EQ(Sorted(Found(Fs(), "*.*", faDirectory)),
            (std::set<std::string>{"a.dat", "B.DAT", "c.txt", "sub"}));
  // Matching ignores letter case, but the names come back in the case they were created with.
  EXPECT_EQ(Sorted(Found(Fs(), "*.DAT", 0)), (std::set<std::string>{"a.dat", "B.DAT"}));
  EXPECT_EQ(Sorted(Found(Fs(), "?.txt", 0)), (std::set<std::string>{"c.txt"}));
  // A search inside a folder returns the bare name, without the folder.
  EXPECT_EQ(Found(Fs(), "sub\\*.dat", 0), (std::vector<std::string>{"inner.dat"}));
  EXPECT_TRUE(Found(Fs(), "*.xyz", 0).empty());

  ThvFindFileRec rec;
  ASSERT_TRUE(Fs().FindFirst("sub", faDirectory, rec));
  EXPECT_NE(rec.Attr & faDirectory, 0u);
  Fs().FindClose(rec);
  ASSERT_TRUE(Fs().FindFirst("sub\\INNER.DAT", 0, rec));
  EXPECT_EQ(rec.Name, "inner.dat");
  EXPECT_EQ(rec.Size, 5);
  EXPECT_EQ(rec.Attr & faDirectory, 0u);
  // The bits from 25 up hold the years since 1980, so 40 stands for 2020.
  EXPECT_GE(rec.Time >> 25, 40u);  // a year after 2020 in the packed date
  EXPECT_FALSE(Fs().FindNext(rec));
  Fs().FindClose(rec);

  EXPECT_TRUE(Fs().FileExists("a.dat"));
  // A directory does not count as a file, although a search with faDirectory finds it.
  EXPECT_FALSE(Fs().FileExists("sub"));
  EXPECT_FALSE(Fs().FileExists("none.dat"));
  // Names in another letter case, in a folder, and patterns answer as a
  // search does.
  EXPECT_TRUE(Fs().FileExists("A.DAT"));
  EXPECT_TRUE(Fs().FileExists("b.dat"));
  EXPECT_TRUE(Fs().FileExists("SUB\\Inner.Dat"));
  EXPECT_FALSE(Fs().FileExists("sub\\none.dat"));
  EXPECT_TRUE(Fs().FileExists("*.TXT"));
  EXPECT_TRUE(Fs().FileExists("sub\\?nner.dat"));
  EXPECT_FALSE(Fs().FileExists("*.xyz"));

  // The directory still holds inner.dat, so removal must fail first and work once that file is
  // deleted.
  EXPECT_FALSE(Fs().RemoveDirectory("sub"));
  EXPECT_EQ(Fs().GetLastError(), kDirNotEmpty);
  EXPECT_TRUE(Fs().DeleteFile("sub\\inner.dat"));
  EXPECT_TRUE(Fs().RemoveDirectory("sub"));
  EXPECT_FALSE(Fs().FindFirst("sub", faDirectory, rec));
  Fs().FindClose(rec);
}

// The last two arguments are a start and an end that is not included, and the calls answer 1 for
// success and 0 for refusal. Two handles on one file act as two separate parties.
TEST_P(FileSystemConformance, RangeLocksBelongToHandles) {
  MakeFile(Fs(), "l.dat", std::string(1000, 'l'));
  int32_t a = Fs().OpenFile("l.dat", fmOpenReadWrite | fmShareDenyNone);
  int32_t b = Fs().OpenFile("l.dat", fmOpenReadWrite | fmShareDenyNone);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(Fs().LockRange(a, true, 768, 778), 1);
  // Overlaps the first range in byte 777 alone, which is enough to be refused.
  EXPECT_EQ(Fs().LockRange(b, true, 777, 779), 0);
  // A handle cannot lock its own bytes a second time either.
  EXPECT_EQ(Fs().LockRange(a, true, 770, 771), 0);
  EXPECT_TRUE(Fs().IsRangeLocked(b, 770, 771));
  EXPECT_TRUE(Fs().IsRangeLocked(a, 770, 771));
  // Ends right before the first locked byte, 768, which shows that the end is exclusive.
  EXPECT_FALSE(Fs().IsRangeLocked(b, 0, 768));
  EXPECT_EQ(Fs().UnlockRange(a, true, 768, 778), 1);
  EXPECT_EQ(Fs().UnlockRange(a, true, 768, 778), 0);
  EXPECT_EQ(Fs().LockRange(b, true, 777, 779), 1);
  // Closes without unlocking; the next call can take the same range only if the close gave back
  // the lock.
  Fs().CloseFile(b);
  EXPECT_EQ(Fs().LockRange(a, true, 777, 779), 1);
  Fs().CloseFile(a);
}

}  // namespace
}  // namespace cvd::testing_support
