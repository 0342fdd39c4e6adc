// ThvFileSystemStream over the OS file system: status codes, reopening after
// failures, encryption, and the lock operations (between processes: the
// peer tests).
#include "engine/foundation/files/stream.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include <gtest/gtest.h>

#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/file_system_wrapper.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/os/clock.h"
#include "platform/os/file.h"
#include "platform/os/os_error.h"

namespace cvd {
namespace {

using testing_support::ThvFileSystemWrapper;
using testing_support::TTempDirectory;

// A toy cipher: each byte on its own, so that every call is independent.
class TTestCipher final : public TCvdEncryption {
 public:
  void Encrypt(void* buffer, uint32_t size) override {
    auto* p = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>((p[i] ^ 0xA5) + 17);
  }
  void Decrypt(void* buffer, uint32_t size) override {
    auto* p = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>((p[i] - 17) ^ 0xA5);
  }
};

// Lets a test decide what a few operations answer.
class TFaultyFileSystem final : public ThvFileSystemWrapper {
 public:
  using ThvFileSystemWrapper::ThvFileSystemWrapper;
  int32_t ReadFile(int32_t h, void* b, int64_t p, int32_t c) override {
    if (readError) {
      SetLastError(readError);
      return -1;
    }
    return ThvFileSystemWrapper::ReadFile(h, b, p, c);
  }
  int32_t WriteFile(int32_t h, const void* b, int64_t p, int32_t c) override {
    if (writeError) {
      SetLastError(writeError);
      return -1;
    }
    return ThvFileSystemWrapper::WriteFile(h, b, p, c);
  }
  int32_t LockRange(int32_t h, bool e, int64_t a, int64_t b) override {
    ++lockCalls;
    return lockResult ? *lockResult : ThvFileSystemWrapper::LockRange(h, e, a, b);
  }
  int32_t readError = 0;
  int32_t writeError = 0;
  std::optional<int32_t> lockResult;
  int lockCalls = 0;
};

class TCountingClock final : public os::TClock {
 public:
  uint32_t TickCount() override { return 0; }
  void Sleep(uint32_t) override { ++sleeps; }
  int sleeps = 0;
};

class StreamTest : public testing::Test {
 protected:
  void SetUp() override { fs_.SetRootDirectory(dir_.EngineName()); }
  void TearDown() override { EXPECT_EQ(os::OpenFileCount(), 0); }

  std::string OnDisk(const std::string& name) {
    std::ifstream in(dir_.Native(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void Put(const std::string& name, const std::string& contents) {
    std::ofstream(dir_.Native(name), std::ios::binary) << contents;
  }

  TTempDirectory dir_;
  ThvOSFileSystem fs_;
};

TEST_F(StreamTest, EncryptedWriteAndReadRoundTrip) {
  TTestCipher cipher;
  ThvFileSystemStream s(fs_);
  s.SetEncryption(&cipher);
  ASSERT_EQ(s.CreateFile("e.tra", fmOpenReadWrite | fmShareDenyWrite), 0);
  const std::string plain =
      "Kunde 4711: M\xFCller, Hauptstra\xDF"
      "e 1";
  std::string buffer = plain;
  ASSERT_EQ(s.Write(static_cast<uint32_t>(buffer.size()), buffer.data(), 8190, true), 0);
  EXPECT_EQ(buffer, plain);  // the caller's buffer is untouched
  ASSERT_EQ(s.WritePlain(5, "plain", 0), 0);

  const std::string disk = OnDisk("e.tra");
  ASSERT_EQ(disk.size(), 8190 + plain.size());
  std::string stored = disk.substr(8190);
  EXPECT_NE(stored, plain);
  std::string expected = plain;
  cipher.Encrypt(expected.data(), static_cast<uint32_t>(expected.size()));
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(disk.substr(0, 5), "plain");

  std::string back(plain.size(), '\0');
  ASSERT_EQ(s.Read(static_cast<uint32_t>(back.size()), back.data(), 8190, true), 0);
  EXPECT_EQ(back, plain);
  ASSERT_EQ(s.Read(static_cast<uint32_t>(back.size()), back.data(), 8190, false), 0);
  EXPECT_EQ(back, expected);
  s.CloseFile();
}

// The end of the file is no failure of the handle: it stays open and keeps
// the whole-file lock, which another handle still cannot take.
TEST_F(StreamTest, ShortReadKeepsTheHandleAndItsLock) {
  Put("r.dat", "0123456789");
  ThvFileSystemStream s(fs_);
  ASSERT_EQ(s.OpenFile("r.dat", fmOpenReadWrite | fmShareDenyNone), 0);
  ASSERT_EQ(s.Lock(), 1);
  const int32_t handle = s.Handle();
  char buf[20];
  EXPECT_EQ(s.Read(20, buf, 0, false), -2);
  EXPECT_EQ(s.Status(), stsReadFailed);
  EXPECT_TRUE(s.IsOpen());
  EXPECT_EQ(s.Handle(), handle);
  EXPECT_EQ(s.Read(4, buf, 6, false), 0);
  EXPECT_EQ(std::string(buf, 4), "6789");
  int32_t other = fs_.OpenFile("r.dat", fmOpenReadWrite | fmShareDenyNone);
  ASSERT_GE(other, 0);
  EXPECT_EQ(fs_.LockRange(other, true, 0, 1), 0);  // still held by the stream
  EXPECT_EQ(s.LockDepth(), 1);
  s.Unlock();
  EXPECT_EQ(fs_.LockRange(other, true, 0, 1), 1);
  fs_.UnlockRange(other, true, 0, 1);
  fs_.CloseFile(other);
  EXPECT_EQ(s.CloseFile(), 0);
  EXPECT_EQ(s.CloseFile(), 0);  // closing a closed stream changes nothing
}

// A handle dropped inside Lock comes back holding byte 0 again; when another
// handle took it meanwhile, the stream says so and counts no lock.
TEST_F(StreamTest, ReopenInsideLockRetakesTheLockOrReportsItLost) {
  TFaultyFileSystem faulty(fs_);
  Put("l.dat", "0123456789");
  ThvFileSystemStream s(faulty);
  ASSERT_EQ(s.OpenFile("l.dat", fmOpenReadWrite | fmShareDenyNone), 0);
  ASSERT_EQ(s.Lock(), 1);
  faulty.writeError = os::kErrorDiskFull;
  EXPECT_EQ(s.Write(4, "abcd", 0, false), -3);
  EXPECT_FALSE(s.IsOpen());
  faulty.writeError = 0;
  EXPECT_EQ(s.Write(4, "abcd", 0, false), 0);
  EXPECT_EQ(s.LockDepth(), 1);
  int32_t other = fs_.OpenFile("l.dat", fmOpenReadWrite | fmShareDenyNone);
  ASSERT_GE(other, 0);
  EXPECT_EQ(fs_.LockRange(other, true, 0, 1), 0);  // retaken by the new handle

  faulty.writeError = os::kErrorDiskFull;
  EXPECT_EQ(s.Write(4, "abcd", 0, false), -3);
  faulty.writeError = 0;
  ASSERT_EQ(fs_.LockRange(other, true, 0, 1), 1);  // another handle takes it now
  EXPECT_EQ(s.Write(4, "abcd", 0, false), -9);
  EXPECT_EQ(s.LockDepth(), 0);
  fs_.UnlockRange(other, true, 0, 1);
  fs_.CloseFile(other);
  s.Unlock();  // nothing left to undo
  EXPECT_EQ(s.LockDepth(), 0);
  s.CloseFile();
}

TEST_F(StreamTest, LockViolationKeepsTheHandle) {
  TFaultyFileSystem faulty(fs_);
  Put("v.dat", "0123456789");
  ThvFileSystemStream s(faulty);
  ASSERT_EQ(s.OpenFile("v.dat", fmOpenReadWrite | fmShareDenyNone), 0);
  char buf[4];
  faulty.readError = os::kErrorLockViolation;
  EXPECT_EQ(s.Read(4, buf, 0, false), -9);
  EXPECT_TRUE(s.IsOpen());
  faulty.writeError = os::kErrorLockViolation;
  EXPECT_EQ(s.Write(4, "abcd", 0, false), -9);
  EXPECT_TRUE(s.IsOpen());
  faulty.writeError = os::kErrorDiskFull;
  EXPECT_EQ(s.Write(4, "abcd", 0, false), -3);
  EXPECT_FALSE(s.IsOpen());
  faulty.readError = faulty.writeError = 0;
  EXPECT_EQ(s.Write(4, "abcd", 0, false), 0);  // reopened by itself
  s.CloseFile();
}

TEST_F(StreamTest, CreateEmptiesAnExistingFileAndOpensItInTheGivenMode) {
  Put("c.dat", "old contents");
  ThvFileSystemStream s(fs_);
  ASSERT_EQ(s.CreateFile("c.dat", fmOpenReadWrite | fmShareDenyWrite), 0);
  EXPECT_TRUE(s.IsOpen());
  EXPECT_EQ(s.GetSize(), 0);
  // Readers are admitted, writers are not: the stream's own mode, not the
  // create's exclusive one.
  int32_t reader = fs_.OpenFile("c.dat", fmOpenRead | fmShareDenyNone);
  EXPECT_GE(reader, 0);
  fs_.CloseFile(reader);
  EXPECT_LT(fs_.OpenFile("c.dat", fmOpenReadWrite | fmShareDenyNone), 0);
  s.CloseFile();

  ThvFileSystemStream bad(fs_);
  EXPECT_EQ(bad.CreateFile("nodir\\c.dat", fmOpenReadWrite), -3);
  EXPECT_EQ(bad.Handle(), -1);
}

TEST_F(StreamTest, AFileThatCannotBeOpened) {
  ThvFileSystemStream s(fs_);
  EXPECT_EQ(s.OpenFile("missing.dat", fmOpenRead), -1);
  EXPECT_EQ(s.GetSize(), -1);
  char c;
  EXPECT_EQ(s.Read(1, &c, 0, false), -1);
  EXPECT_EQ(s.Write(1, "x", 0, false), -1);
  EXPECT_EQ(s.SetSize(0), -1);
  TCountingClock clock;
  os::SetClock(&clock);
  EXPECT_EQ(s.Lock(), -1);  // no file, nothing to wait for
  os::SetClock(nullptr);
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_EQ(s.LockDepth(), 0);
}

TEST_F(StreamTest, SizeDeleteAndResize) {
  Put("s.dat", std::string(9000, 's'));
  ThvFileSystemStream s(fs_);
  ASSERT_EQ(s.OpenFile("s.dat", fmOpenReadWrite | fmShareDenyWrite), 0);
  EXPECT_EQ(s.GetSize(), 9000);
  EXPECT_EQ(s.SetSize(20000), 0);
  EXPECT_EQ(s.GetSize(), 9000);
  EXPECT_EQ(s.SetSize(100), 0);
  EXPECT_EQ(s.GetSize(), 100);
  EXPECT_EQ(s.DeleteFile(), -3);  // its own handle keeps it
  s.CloseFile();
  EXPECT_EQ(s.DeleteFile(), 0);
  EXPECT_FALSE(fs_.FileExists("s.dat"));

  Put("ro.dat", "12345");
  ThvFileSystemStream r(fs_);
  ASSERT_EQ(r.OpenFile("ro.dat", fmOpenRead | fmShareDenyNone), 0);
  EXPECT_EQ(r.SetSize(1), -3);  // the cut fails: the exception becomes a status
  r.CloseFile();
}

TEST_F(StreamTest, LockFailuresOtherThanContention) {
  TFaultyFileSystem faulty(fs_);
  Put("l.dat", "x");
  ThvFileSystemStream s(faulty);
  ASSERT_EQ(s.OpenFile("l.dat", fmOpenReadWrite | fmShareDenyNone), 0);
  faulty.lockResult = -1;
  EXPECT_EQ(s.Lock(), -6);
  EXPECT_EQ(s.Status(), stsLockFailed);
  EXPECT_EQ(s.LockDepth(), 0);
  EXPECT_EQ(faulty.lockCalls, 1);

  // Contention is retried with the policy's pauses.
  faulty.lockResult = 0;
  faulty.lockCalls = 0;
  s.SetLockPolicy({3, 0, 0});
  TCountingClock clock;
  os::SetClock(&clock);
  EXPECT_EQ(s.Lock(), -9);
  os::SetClock(nullptr);
  EXPECT_EQ(faulty.lockCalls, 3);
  EXPECT_EQ(clock.sleeps, 2);

  faulty.lockResult.reset();
  EXPECT_EQ(s.Lock(), 1);
  s.Unlock();
  s.Unlock();  // one Unlock too many is harmless
  EXPECT_EQ(s.LockDepth(), 0);
  EXPECT_FALSE(s.IsRangeLocked(0, 1));
  s.CloseFile();
}

TEST_F(StreamTest, NewStreamsTakeTheDefaultLockPolicy) {
  const TCvdStreamLockPolicy saved = DefaultStreamLockPolicy();
  EXPECT_EQ(saved.Attempts, 1001u);
  SetDefaultStreamLockPolicy({2, 0, 0});
  TFaultyFileSystem faulty(fs_);
  faulty.lockResult = 0;
  Put("p.dat", "x");
  ThvFileSystemStream s(faulty);
  SetDefaultStreamLockPolicy(saved);
  ASSERT_EQ(s.OpenFile("p.dat", fmOpenReadWrite | fmShareDenyNone), 0);
  TCountingClock clock;
  os::SetClock(&clock);
  EXPECT_EQ(s.Lock(), -9);
  os::SetClock(nullptr);
  EXPECT_EQ(faulty.lockCalls, 2);
  s.CloseFile();
}

// Tries that take longer than their pauses (a loaded machine) end the wait
// by the clock, long before the attempts run out.
TEST_F(StreamTest, ALockWaitEndsAtItsLimitByTheClock) {
  TFaultyFileSystem faulty(fs_);
  faulty.lockResult = 0;
  Put("w.dat", "x");
  ThvFileSystemStream s(faulty);
  ASSERT_EQ(s.OpenFile("w.dat", fmOpenReadWrite | fmShareDenyNone), 0);
  s.SetLockPolicy({1001, 100, 0, 20000});
  testing_support::TManualClock clock;
  clock.OnSleep = [&] { clock.now += 400; };  // a try of 100 ms costs 500
  os::SetClock(&clock);
  const uint32_t start = clock.now;
  EXPECT_EQ(s.Lock(), -9);
  os::SetClock(nullptr);
  EXPECT_GE(clock.now - start, 20000u);
  EXPECT_LT(clock.now - start, 20600u);
  EXPECT_LE(faulty.lockCalls, 42);
  s.CloseFile();
}

TEST_F(StreamTest, DestroyingAStreamLeavesItsFileOpen) {
  Put("d.dat", "x");
  int32_t handle;
  {
    ThvFileSystemStream s(fs_);
    ASSERT_EQ(s.OpenFile("d.dat", fmOpenRead | fmShareDenyNone), 0);
    handle = s.Handle();
  }
  EXPECT_EQ(os::OpenFileCount(), 1);
  fs_.CloseFile(handle);
}

}  // namespace
}  // namespace cvd
