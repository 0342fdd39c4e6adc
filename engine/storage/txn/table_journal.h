// Flush groups: one write bracket of a table flushed all or nothing across
// its files (data, indexes, memo, blob), with a rollback journal beside the
// table and without changing any of those files' formats.
//
// A flush of the group, in this order (TCvdFlushGroup::Flush):
//   1. plan every member's flush (sizes on disk re-read, changed pages);
//   2. write the journal: the old bytes of every page that exists on disk and
//      is about to be overwritten, the bytes a requested cut removes, and
//      every file's size before the flush; sync it (durability Full);
//   3. write every member's pages in place; sync every file (Full);
//   4. invalidate the journal (cut to 0 bytes, synced at Full), then delete it.
// Pages appended by the flush need no journal: a rollback cuts the file back
// to its old size. A crash before step 2's sync leaves a torn journal (its
// flush never wrote in place, so it is ignored); a crash after it leaves a
// hot journal that RecoverTableJournal rolls back; a crash after step 4's
// first action leaves nothing to do. While it flushes, the writer holds a
// byte-range lock on the journal, so a journal whose lock can be had is one
// whose writer is gone.
//
// Journal layout (this implementation's own; all integers little-endian):
//   OFFSET SIZE DESCRIPTION
//   0      8    magic "CvdTJrn1"
//   8      4    nonce (random per flush; seeds every checksum below)
//   12     4    file count F
//   16     4    record count R
//   20     ...  F file entries: u16 name length n, n name bytes (as the
//               storage was opened), i64 size on disk before the flush
//   then   4    header checksum (bytes 0 .. the last file entry)
//   then R records: u32 file index, i64 position, i32 length L,
//               u32 checksum (over the 16 bytes before it and the data),
//               L bytes of old data
// A journal is hot when its header and all R records are whole and their
// checksums match; anything less is torn.
//
// Callers (the call sites to come): the table relation calls
// RecoverTableJournal before it opens a table's files, and from the lock
// file's OnDeadSessions (beside the transaction log's rollback), both under
// the table's lock; it builds one TCvdFlushGroup per open table and flushes
// every write bracket through it.
//
// Not thread-safe: one group is flushed by one thread, inside its table's
// write lock. Members must live on the group's file system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/files/file_system.h"
#include "engine/storage/cache/client_storage.h"

namespace cvd {

// The journal beside a table's data file: ".jnl" (".rjn" for relation
// tables, Alternative).
std::string TableJournalName(std::string_view dataFileName, bool alternative = false);

class TCvdFlushGroup {
 public:
  TCvdFlushGroup(ThvFileSystem& fileSystem, std::string journalName);
  TCvdFlushGroup(const TCvdFlushGroup&) = delete;
  TCvdFlushGroup& operator=(const TCvdFlushGroup&) = delete;

  // Members are observed, not owned; each open while the group flushes.
  // A member holds its changes while in the group: the cache never writes
  // them back early to keep its limit, so they reach the file only through
  // the journaled flush.
  // Every member lives on the group's file system and one page manager
  // (ECvdPageManager otherwise).
  void Add(TCvdClientStorage& storage);
  void Remove(TCvdClientStorage& storage);
  const std::string& JournalName() const { return journalName_; }

  // Writes every changed page of every member as one atomic step (see the
  // order above). Nothing changed: nothing is written, no journal made.
  // Throws ECvdPageManager. When a write fails after the journal became
  // valid (a full disk) the files are rolled back at once through the
  // members' own handles (when that fails too, the journal stays hot for the
  // next opener); the cache keeps the new contents, so the caller discards
  // or reloads. A journal of a writer
  // that is gone, met here, is rolled back and the flush refused (the files
  // changed under the cache): ECvdPageManager, and the caller reloads.
  void Flush();

 private:
  ThvFileSystem& fileSystem_;
  std::string journalName_;
  std::vector<TCvdClientStorage*> members_;
};

enum class TCvdJournalRecovery {
  None,        // no journal, or an empty (invalidated) one, which is removed
  RolledBack,  // a hot journal: the files are back at their state before it
  Torn,        // a journal whose flush never wrote in place; removed
  Busy,        // its writer still holds it: nothing done
};

// A journal's bytes decoded. Decode answers false for anything but a whole
// (hot) journal: short, bad magic, counts or lengths past the end, a checksum
// that does not match.
struct TCvdJournalImage {
  struct TFile {
    std::string Name;
    int64_t OldSize = 0;
  };
  struct TRecord {
    uint32_t File = 0;
    int64_t Position = 0;
    std::vector<uint8_t> Data;
  };
  uint32_t Nonce = 0;
  std::vector<TFile> Files;
  std::vector<TRecord> Records;
};
std::vector<uint8_t> EncodeJournalHeader(const TCvdJournalImage& image, uint32_t recordCount);
std::vector<uint8_t> EncodeJournalRecord(uint32_t nonce, const TCvdJournalImage::TRecord& record);
bool DecodeTableJournal(const uint8_t* data, size_t size, TCvdJournalImage& image);

// Rolls a hot journal back: every recorded page gets its old bytes, every
// file its old size, the files are synced (durability Full), then the
// journal is invalidated and removed. Opens the files by the names the
// journal holds, shared. Throws ECvdPageManager when a file cannot be
// restored (the journal then stays for the next attempt).
TCvdJournalRecovery RecoverTableJournal(ThvFileSystem& fileSystem, const std::string& journalName);

}  // namespace cvd
