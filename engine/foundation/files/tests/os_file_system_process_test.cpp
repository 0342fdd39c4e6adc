// Locks and share modes between handles of this process and of another
// process. Each body runs twice: with the peer inside this process and with
// the peer executable; only the kill test needs the real process.
#include <chrono>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/files/stream.h"
#include "engine/foundation/files/tests/fs_peer_process.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/os/clock.h"
#include "platform/os/os_error.h"

namespace cvd {
namespace {

using testing_support::TChildPeer;
using testing_support::TFsPeer;
using testing_support::TInProcessPeer;
using testing_support::TTempDirectory;

enum class TPeerKind { InProcess, OtherProcess };

// Our side works through fs_ and the other side through text commands to peer_, both on the same
// 64-byte file, which SetUp writes anew for each test. The bodies see only TFsPeer, so they hold
// for either kind of peer.
class FileSystemPeerTest : public testing::TestWithParam<TPeerKind> {
 protected:
  void SetUp() override {
    if (GetParam() == TPeerKind::InProcess) {
      peer_ = std::make_unique<TInProcessPeer>();
    } else {
      peer_ = std::make_unique<TChildPeer>();
    }
    // With this root our side can open plain "shared.dat", while the peer is sent the full path in
    // name_.
    fs_.SetRootDirectory(dir_.EngineName());
    std::ofstream(dir_.Native("shared.dat")) << std::string(64, 'x');
    name_ = dir_.EngineName() + "\\shared.dat";
  }

  // Opens in the peer; answers its handle.
  int64_t PeerOpen(int mode) {
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one. After a failed open the caller goes on with a negative handle.
    auto reply = peer_->Call("open " + name_ + " " + std::to_string(mode));
    EXPECT_GE(reply.Result, 0) << "peer open failed with " << reply.Error;
    return reply.Result;
  }
  // Arguments of the peer's range commands. Stop is exclusive: 100 and 110 mean bytes 100..109.
  std::string Range(int64_t handle, int64_t start, int64_t stop) {
    return std::to_string(handle) + " " + std::to_string(start) + " " + std::to_string(stop);
  }

  // Elapsed milliseconds of F.
  static int64_t Timed(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
  }

  // Members are destroyed in reverse order, so the directory object outlives both fs_ and peer_,
  // which work inside it.
  TTempDirectory dir_;
  ThvOSFileSystem fs_;
  std::unique_ptr<TFsPeer> peer_;
  std::string name_;
};

TEST_P(FileSystemPeerTest, RangeHeldByPeerRefusesAtOnceAndFreesWithUnlockOrClose) {
  int64_t p = PeerOpen(fmOpenReadWrite | fmShareDenyNone);
  ASSERT_EQ(peer_->Call("lock " + Range(p, 100, 110)).Result, 1);
  int32_t h = fs_.OpenFile("shared.dat", fmOpenReadWrite | fmShareDenyNone);
  ASSERT_GE(h, 0);

  // Starts at 1 so that the 0 expected below can only come from the call. The two ranges share
  // just byte 109.
  int32_t r = 1;
  EXPECT_LT(Timed([&] { r = fs_.LockRange(h, true, 109, 120); }), 200);  // nothing waits
  EXPECT_EQ(r, 0);
  EXPECT_EQ(fs_.GetLastError(), os::kErrorLockViolation);
  EXPECT_TRUE(fs_.IsRangeLocked(h, 105, 106));
  // Byte 110 is the peer's Stop and so already free; with the check before it, this pins both ends
  // of the range.
  EXPECT_FALSE(fs_.IsRangeLocked(h, 110, 200));
  EXPECT_EQ(fs_.LockRange(h, false, 110, 200), 1);  // shared asked, exclusive given
  // Byte 150 lies inside our 110..199, taken just above with Exclusive false, and is refused all
  // the same.
  EXPECT_EQ(peer_->Call("lock " + Range(p, 150, 151)).Result, 0);

  ASSERT_EQ(peer_->Call("unlock " + Range(p, 100, 110)).Result, 1);
  EXPECT_EQ(fs_.LockRange(h, true, 100, 101), 1);
  EXPECT_EQ(peer_->Call("lock " + Range(p, 0, 10)).Result, 1);
  // Closes without unlocking 0..9, so the next lock succeeds only if closing the handle released
  // the range.
  peer_->Call("close " + std::to_string(p));
  EXPECT_EQ(fs_.LockRange(h, true, 0, 10), 1);
  fs_.CloseFile(h);
  // And ours vanish with our handle.
  p = PeerOpen(fmOpenReadWrite | fmShareDenyNone);
  // Our handle was closed while still holding 0..9, 100 and 110..199. One lock over 0..199 would
  // be refused if any of them had survived.
  EXPECT_EQ(peer_->Call("lock " + Range(p, 0, 200)).Result, 1);
  peer_->Call("close " + std::to_string(p));
}

TEST_P(FileSystemPeerTest, TwoHandlesOfOneSideConflict) {
  int32_t a = fs_.OpenFile("shared.dat", fmOpenReadWrite | fmShareDenyNone);
  // The other spelling must reach the same file, or the conflicts below could not arise.
  int32_t b = fs_.OpenFile("SHARED.DAT", fmOpenReadWrite | fmShareDenyNone);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(fs_.LockRange(a, true, 0, 4), 1);
  // Bytes 0..3 and 3..4 overlap in byte 3 alone.
  EXPECT_EQ(fs_.LockRange(b, true, 3, 5), 0);
  EXPECT_EQ(fs_.LockRange(a, true, 3, 5), 0);    // the same handle may not stack locks
  EXPECT_EQ(fs_.UnlockRange(a, true, 0, 2), 0);  // only the exact range unlocks
  EXPECT_EQ(fs_.UnlockRange(a, true, 0, 4), 1);
  EXPECT_EQ(fs_.LockRange(b, true, 3, 5), 1);
  // Start 0, Stop 1 is the same single byte whatever Exclusive says.
  EXPECT_EQ(fs_.LockRange(a, false, 0, 1), 1);
  EXPECT_EQ(fs_.LockRange(b, true, 0, 1), 0);
  fs_.CloseFile(a);
  fs_.CloseFile(b);
}

// The peer opens first with PeerMode; OurMode is the later open that must be refused.
struct TShareRow {
  int PeerMode;
  int OurMode;
};

TEST_P(FileSystemPeerTest, SharingConflictsAreRefusedWith32) {
  // A conflict can come from either side. In the fourth row the peer denies nothing, but it
  // already has write access, which our fmShareDenyWrite does not tolerate; in the first the
  // peer's exclusive mode shuts out our read.
  const TShareRow rows[] = {
      {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyNone},
      {fmOpenReadWrite | fmShareCompat, fmOpenRead | fmShareDenyNone},
      {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareDenyNone},
      {fmOpenReadWrite | fmShareDenyNone, fmOpenRead | fmShareDenyWrite},
      {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareExclusive},
      {fmOpenReadWrite | fmShareDenyRead, fmOpenRead | fmShareDenyNone},
  };
  for (const TShareRow& row : rows) {
    int64_t p = PeerOpen(row.PeerMode);
    int32_t h = 0;
    EXPECT_LT(Timed([&] { h = fs_.OpenFile("shared.dat", static_cast<uint8_t>(row.OurMode)); }),
              200);
    EXPECT_LT(h, 0) << row.PeerMode << " vs " << row.OurMode;
    EXPECT_EQ(fs_.GetLastError(), os::kErrorSharingViolation);
    // Reached only when an expectation has failed; a handle left open here would disturb the rows
    // that follow.
    if (h >= 0) fs_.CloseFile(h);
    peer_->Call("close " + std::to_string(p));
  }
  // Readers that deny writing share the file with each other.
  int64_t p = PeerOpen(fmOpenRead | fmShareDenyWrite);
  int32_t h = fs_.OpenFile("shared.dat", fmOpenRead | fmShareDenyWrite);
  EXPECT_GE(h, 0);
  fs_.CloseFile(h);
  peer_->Call("close " + std::to_string(p));
}

TEST_P(FileSystemPeerTest, DeleteAndRenameOfAFileOpenElsewhereAreRefused) {
  int64_t p = PeerOpen(fmOpenRead | fmShareDenyNone);
  EXPECT_FALSE(fs_.DeleteFile("shared.dat"));
  EXPECT_EQ(fs_.GetLastError(), os::kErrorSharingViolation);
  EXPECT_FALSE(fs_.RenameFile("shared.dat", "moved.dat"));
  EXPECT_EQ(fs_.GetLastError(), os::kErrorSharingViolation);
  EXPECT_TRUE(fs_.FileExists("shared.dat"));
  peer_->Call("close " + std::to_string(p));
  // The same delete succeeds once the peer has closed, so its handle alone caused the refusals,
  // even though it was opened with fmShareDenyNone.
  EXPECT_TRUE(fs_.DeleteFile("shared.dat"));
}

TEST_P(FileSystemPeerTest, IsRangeLockedNeverDropsTheCallersLock) {
  ThvFileSystemStream stream(fs_);
  ASSERT_EQ(stream.OpenFile("shared.dat", fmOpenReadWrite | fmShareDenyNone), 0);
  int64_t p = PeerOpen(fmOpenReadWrite | fmShareDenyNone);

  // The stream takes a position and a length, the peer a start and a stop: (10, 5) here is "10 15"
  // there, bytes 10..14.
  ASSERT_TRUE(stream.LockRange(true, 10, 5));
  EXPECT_TRUE(stream.IsRangeLocked(10, 5));
  EXPECT_TRUE(stream.IsRangeLocked(12, 1));
  EXPECT_EQ(peer_->Call("lock " + Range(p, 10, 15)).Result, 0);  // still ours
  EXPECT_EQ(peer_->Call("islocked " + Range(p, 14, 15)).Result, 1);

  // A free range answers False and leaves nothing behind.
  EXPECT_FALSE(stream.IsRangeLocked(100, 5));
  EXPECT_EQ(peer_->Call("lock " + Range(p, 100, 105)).Result, 1);
  EXPECT_TRUE(stream.IsRangeLocked(100, 5));
  // Unlocking the exact range answers 1, which shows that the lock outlived all the queries above.
  EXPECT_EQ(stream.UnlockRange(true, 10, 5), 1);
  EXPECT_EQ(peer_->Call("lock " + Range(p, 10, 15)).Result, 1);
  peer_->Call("close " + std::to_string(p));
  stream.CloseFile();
}

// A clock whose Sleep only records the pauses.
class TRecordingClock final : public os::TClock {
 public:
  uint32_t TickCount() override { return now_; }
  void Sleep(uint32_t ms) override {
    pauses_.push_back(ms);
    // Time advances only by the requested pauses, so the test sees waiting without spending it.
    now_ += ms;
  }
  std::vector<uint32_t> pauses_;
  uint32_t now_ = 0;
};

TEST_P(FileSystemPeerTest, StreamLockNestsAndGivesUpAfterTheConfiguredAttempts) {
  ThvFileSystemStream stream(fs_);
  ASSERT_EQ(stream.OpenFile("shared.dat", fmOpenReadWrite | fmShareDenyNone), 0);
  // Five attempts with pauses of 3 + (0 or 1) ms; WaitLimitMs keeps its default of 20000. Four
  // pauses add up to 16 ms at most, so the attempts run out long before the time limit.
  stream.SetLockPolicy({5, 3, 2});
  int64_t p = PeerOpen(fmOpenReadWrite | fmShareDenyNone);

  ASSERT_EQ(peer_->Call("lock " + Range(p, 0, 1)).Result, 1);
  TRecordingClock clock;
  os::SetClock(&clock);
  EXPECT_EQ(stream.Lock(), -9);
  // The clock is a local object, so it is taken out before the ASSERT below can leave the test
  // early and destroy it.
  os::SetClock(nullptr);
  EXPECT_EQ(stream.Status(), stsLockViolation);
  EXPECT_EQ(stream.LockDepth(), 0);
  ASSERT_EQ(clock.pauses_.size(), 4u);  // five attempts, four pauses
  for (uint32_t pause : clock.pauses_) {
    EXPECT_GE(pause, 3u);
    EXPECT_LT(pause, 5u);
  }
  peer_->Call("unlock " + Range(p, 0, 1));

  EXPECT_EQ(stream.Lock(), 1);
  EXPECT_EQ(stream.Lock(), 1);
  EXPECT_EQ(stream.LockDepth(), 2);
  stream.Unlock();
  // One Unlock lowers the depth from 2 to 1 and byte 0 stays locked; only the second one lets the
  // peer have it.
  EXPECT_EQ(peer_->Call("lock " + Range(p, 0, 1)).Result, 0);
  stream.Unlock();
  EXPECT_EQ(peer_->Call("lock " + Range(p, 0, 1)).Result, 1);
  peer_->Call("close " + std::to_string(p));
  stream.CloseFile();
}

// A fixture of its own lets this test be instantiated for the other process alone, since Kill
// throws for an in-process peer.
class FileSystemKilledPeerTest : public FileSystemPeerTest {};

TEST_P(FileSystemKilledPeerTest, LocksVanishWhenTheHolderIsKilled) {
  ASSERT_TRUE(peer_->IsOtherProcess());
  int64_t p = PeerOpen(fmOpenReadWrite | fmShareExclusive);
  ASSERT_EQ(peer_->Call("lock " + Range(p, 0, 8)).Result, 1);
  // Refused by the living peer's exclusive share mode. After Kill the identical open succeeds,
  // though no close or unlock command was sent.
  EXPECT_LT(fs_.OpenFile("shared.dat", fmOpenReadWrite | fmShareDenyNone), 0);
  peer_->Kill();
  int32_t h = fs_.OpenFile("shared.dat", fmOpenReadWrite | fmShareDenyNone);
  ASSERT_GE(h, 0);
  EXPECT_EQ(fs_.LockRange(h, true, 0, 8), 1);
  fs_.CloseFile(h);
  // An open handle would refuse the delete, so success shows that none is left on either side.
  EXPECT_TRUE(fs_.DeleteFile("shared.dat"));
}

INSTANTIATE_TEST_SUITE_P(Peers, FileSystemKilledPeerTest, testing::Values(TPeerKind::OtherProcess),
                         [](const auto&) { return "OtherProcess"; });

INSTANTIATE_TEST_SUITE_P(Peers, FileSystemPeerTest,
                         testing::Values(TPeerKind::InProcess, TPeerKind::OtherProcess),
                         [](const auto& info) {
                           // Names the two runs in the test output, where gtest would otherwise
                           // number them 0 and 1.
                           return info.param == TPeerKind::InProcess ? "InProcess" : "OtherProcess";
                         });

}  // namespace
}  // namespace cvd
