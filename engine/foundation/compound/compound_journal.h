// The rollback journal that makes a commit of a compound file atomic.
//
// Before a tile of the last committed state is overwritten (or cut off) in
// place, its old content goes to a journal file beside the compound file
// ("<name>-journal"), and the journal reaches the disk before the tile is
// touched. Tiles that held nothing of the committed state (new tiles past its
// end, tiles taken from its free list) need no journal. Once the commit's own
// writes are synced the journal's header is zeroed and synced: that is the
// moment the commit becomes the committed state (a zeroing that a power loss
// could undo would let the next opener roll back a commit already reported).
//
// A journal found while no writer holds the file is "hot": its writer died
// mid-commit. Whoever finds it takes the write lock and copies the saved
// tiles back before reading anything. A journal whose header is torn never
// let its commit write in place and is ignored; records after the first torn
// one were never synced, so neither were the writes they guard.
//
// The journal file stays beside the compound file between commits with its
// header zeroed: ending a commit costs one small write and its sync, and the file's name
// reaches the disk (a directory sync) only when it is first made.
//
// Journal layout (little-endian):
//   header, 32 bytes:
//     0  8 "CVDJRNL1"
//     8  4 nonce (random per journal; records of another journal never match)
//    12  4 tile size (8192)
//    16  8 size of the compound file in the committed state
//    24  4 tile count of the committed state
//    28  4 checksum of bytes 0..27
//   records from offset 32, each 16 + 8192 bytes:
//     0  4 tile
//     4  4 zero
//     8  8 checksum of nonce, tile and content
//    16 8192 the tile's committed content (the lock area of tile 0 as zeros)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/foundation/compound/compound_host.h"

namespace cvd {

// For benchmarks that compare with commits as they were before the journal:
// false makes new transactions save nothing (a crash inside a commit may
// then damage the file). Process-wide; true unless changed.
void SetCompoundJournalEnabled(bool enabled);

class ThvCompoundJournal final : public ThvCompoundHost {
 public:
  // File is the compound file's host; writes through this object reach it
  // after the journal has saved what they overwrite.
  ThvCompoundJournal(ThvCompoundHostFactory& hosts, ThvCompoundHost& file, std::string name);
  ~ThvCompoundJournal() override;
  ThvCompoundJournal(const ThvCompoundJournal&) = delete;
  ThvCompoundJournal& operator=(const ThvCompoundJournal&) = delete;

  static std::string NameFor(const std::string& compoundName) { return compoundName + "-journal"; }

  size_t ReadAt(void* buffer, size_t count, int64_t position) override;
  size_t WriteAt(const void* buffer, size_t count, int64_t position) override;
  int64_t Size() override { return file_.Size(); }
  void Truncate(int64_t size) override;
  void Sync() override { file_.Sync(); }
  bool TryLock(int64_t start, int64_t length) override { return file_.TryLock(start, length); }
  void Unlock(int64_t start, int64_t length) override { file_.Unlock(start, length); }
  ThvFileIdentity Identity() override { return file_.Identity(); }
  std::string LastErrorText() override { return file_.LastErrorText(); }

  // Starts a transaction on a committed state of BaseTiles tiles (the
  // compound file's size on disk is read here).
  void Begin(int32_t baseTiles);
  // A tile of the committed free list that this transaction uses: its old
  // content is nobody's.
  void MarkFresh(int32_t tile);
  // Saves the committed content of Tiles (those that need it) with one sync.
  void Save(const std::vector<int32_t>& tiles);
  // REQUIRES: the commit's writes synced. Zeroes the journal's header and
  // syncs it; the commit is then the committed state. When that fails the
  // journal stays, and a RollBack writes its header again first.
  void End();
  // Takes the transaction back: the saved tiles go back in place, the file
  // gets the committed size again (synced), and the journal ends. Throws
  // when that fails; the journal is then left hot, and a retry or the next
  // opener rolls it back.
  void RollBack();
  int32_t SavedTiles() const { return int32_t(saved_.size()); }
  // False: saving, writing in place and ending keep their order but leave
  // out every sync (the first one of a journal file that is new excepted, so
  // that its name is on the disk for the synced commits after). Such a
  // transaction survives a killed process, not a power loss. Kept until
  // changed; true at first.
  void SetSyncing(bool syncing) { syncing_ = syncing; }

  enum class TRecovery { None, RolledBack };
  // Whether a journal with a whole header lies beside the compound file. Any
  // lock on the compound file keeps writers away while this is asked, so
  // such a journal is hot: its writer died.
  static bool IsHot(ThvCompoundHostFactory& hosts, const std::string& name);
  // REQUIRES: the write lock on the compound file (no live writer). Copies a
  // hot journal's tiles back into File, restores its size, syncs, and zeroes
  // the journal's header (synced). A torn header is left alone.
  static TRecovery Recover(ThvCompoundHostFactory& hosts, ThvCompoundHost& file,
                           const std::string& name);

 private:
  bool NeedsSaving(int32_t tile) const;
  void SaveTiles(const std::vector<int32_t>& tiles, bool sync);
  void Create();

  ThvCompoundHostFactory& hosts_;
  ThvCompoundHost& file_;
  std::string name_;
  std::unique_ptr<ThvCompoundHost> journal_;
  bool active_ = false;
  bool nameNew_ = false;
  bool unsynced_ = false;
  bool syncing_ = true;
  bool rollingBack_ = false;  // a rollback failed: the journal on disk is hot
  // An end failed after the header may have been zeroed: a rollback writes
  // it again first.
  bool restoreHeader_ = false;
  uint8_t header_[32] = {};  // the header as made
  int32_t baseTiles_ = 0;
  int64_t baseSize_ = 0;
  uint32_t nonce_ = 0;
  int64_t records_ = 0;
  std::unordered_set<int32_t> saved_;
  std::unordered_set<int32_t> fresh_;
};

}  // namespace cvd
