// Flush groups: one write bracket of a table flushed all or nothing across
// its files (data, indexes, memo, blob), with a rollback journal beside the
// table and without changing any of those files' formats.
//
// A flush of the group, in this order (TCvdFlushGroup::Flush):
//   1. plan every member's flush (sizes on disk re-read, changed pages);
//   2. write the journal: the old bytes of every page that exists on disk and
//      is about to be overwritten, the bytes a requested cut removes, and
//      every file's size before the flush; sync it (durability Full); when
//      the bracket's early segments hold all of that already, nothing;
//   3. write every member's pages in place; sync every file (Full);
//   4. invalidate the journal (cut to 0 bytes, synced at Full), then delete it.
// Pages appended by the flush need no journal: a rollback cuts the file back
// to its old size.
//
// Early write-back: when the cache must give up changed pages of a member
// before the flush (to keep its limit), the group writes them through the
// same journal: the old bytes of one round's pages, of every member the
// round takes, go into a segment of their own, appended and synced, then the
// pages are written in place. A segment is written only when it adds what a
// rollback needs: old bytes not journaled yet in this bracket, or a file's
// size before the bracket. Pages past that size (a table growing by appends)
// need neither: the rollback cuts them off, so a round of them costs no
// journal write and no sync. The journal stays open and
// hot until the bracket's flush appends its last segment and retires it, so
// a crash anywhere leaves the files as before the bracket or as after its
// flush. Discard rolls a bracket's early writes back. A bracket inside a
// transaction turns early write-back off (SetEarlyWriteBack) until its log
// is synced. A crash before step 2's sync leaves a torn journal (its
// flush never wrote in place, so it is ignored); a crash after it leaves a
// hot journal that RecoverTableJournal rolls back; a crash after step 4's
// first action leaves nothing to do. While it flushes, the writer holds a
// byte-range lock on the journal, so a journal whose lock can be had is one
// whose writer is gone.
//
// Journal layout (this implementation's own; all integers little-endian): one
// or more segments, each:
//   OFFSET SIZE DESCRIPTION
//   0      8    magic "CvdTJrn1"
//   8      4    nonce (random per flush; seeds every checksum below)
//   12     4    file count F
//   16     4    record count R
//   (magic "CvdTJrn2" only: u16 length n, n bytes: the name of the
//    transaction's super-journal beside the journal)
//   20     ...  F file entries: u16 name length n, n name bytes (as the
//               storage was opened), i64 size on disk before the flush
//   then   4    header checksum (bytes 0 .. the last file entry)
// Super-journal layout: magic "CvdSJrn1", u32 nonce, u32 count C, C entries
// (u16 length, the name of a journal beside it), u32 checksum (seeded with
// the nonce, over everything before it).
//   then R records: u32 file index, i64 position, i32 length L,
//               u32 checksum (over the 16 bytes before it and the data),
//               L bytes of old data
// A journal is hot when its first segment's header and all R records are
// whole and their checksums match; anything less is torn. Later segments
// count while whole (a torn one ends the journal: its pages were never
// written in place); a file named again keeps its first old size. A rollback
// writes the records last to first, so a range journaled twice gets the
// bytes of its first record.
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
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/files/file_system.h"
#include "engine/storage/cache/client_storage.h"

namespace cvd {

// The journal beside a table's data file: ".jnl" (".rjn" for relation
// tables, Alternative).
std::string TableJournalName(std::string_view dataFileName, bool alternative = false);

struct TCvdJournalImage;

class TCvdFlushGroup : public TCvdEarlyWriter {
 public:
  TCvdFlushGroup(ThvFileSystem& fileSystem, std::string journalName);
  // REQUIRES: the members are still alive (or removed).
  ~TCvdFlushGroup() override;
  TCvdFlushGroup(const TCvdFlushGroup&) = delete;
  TCvdFlushGroup& operator=(const TCvdFlushGroup&) = delete;

  // Members are observed, not owned; each open while the group flushes.
  // A member holds its changes while in the group: the cache writes them
  // back early only through the group's journal (WriteEarly), so they reach
  // the file only through journaled writes.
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
  // or reloads. Only a failed sync of the journal's emptying comes after
  // the commit point: the files keep the flush (every reader sees it, a
  // power loss may still take it back whole), and the failure is thrown all
  // the same. A journal of a writer
  // that is gone, met here, is rolled back and the flush refused (the files
  // changed under the cache): ECvdPageManager, and the caller reloads.
  // Pages written back early are in their files already: they are synced
  // with the flush's before the journal goes; a failed flush rolls them back
  // too.
  void Flush();
  // Gives the bracket up: pages written back early are rolled back through
  // the journal (and the members' pages reloaded), otherwise the members'
  // changes are discarded. Owners re-read what they keep in memory. Throws
  // ECvdPageManager when a file cannot be restored (the journal stays hot).
  void Discard(bool reload = false);

  // A transaction over several tables (see TCvdSuperJournal): while Name
  // (the super-journal's name beside the journal) is set, every segment
  // names it, and Flush keeps the journal hot and locked after the pages
  // are synced; RetireJournal then ends it past the commit point, Discard
  // (Reload: every member's cache re-read, the pages a failed flush wrote
  // and rolled back among them) before it. Empty: the usual flush.
  void SetSuperJournal(std::string name) { superJournal_ = std::move(name); }
  void RetireJournal() noexcept;

  // On by default. Off: members' changes wait for the flush whatever the
  // cache's limit (inside a transaction, until the log is synced).
  void SetEarlyWriteBack(bool on);
  // The cache's call (TCvdEarlyWriter): journals the old bytes of the
  // round's pages of every member it names in one segment, synced, then
  // writes them in place.
  bool WriteEarly(const std::vector<TCvdEarlyPages>& batch) override;

 private:
  struct TJournalPiece {
    int32_t Handle;
    uint32_t File;
    int64_t Position;
    int32_t Count;
  };
  // What this bracket journaled of one file: its size before the bracket,
  // the positions whose old bytes the journal holds, whether a whole
  // segment of the journal names it (with that size), and whether pages of
  // it were written back early.
  struct TJournaledFile {
    std::string Name;
    int64_t OldSize = 0;
    std::set<int64_t> Positions;
    TCvdClientStorage* Client = nullptr;
    bool InJournal = false;
    bool WrittenEarly = false;
  };
  TJournaledFile& JournaledFile(TCvdClientStorage& client, int64_t sizeOnDisk);
  void AddPieces(TJournaledFile& file, uint32_t fileIndex, int32_t handle, int64_t from, int64_t to,
                 int32_t piece, std::vector<TJournalPiece>& pieces);
  // Creates and locks the journal when it is not open, appends one segment
  // (the files' names and old sizes, the pieces' old bytes read now), syncs,
  // and notes the files as named by the journal. A segment that would add
  // nothing a rollback needs (no old bytes, every file named before) is
  // neither written nor synced.
  void AppendSegment(const std::vector<TJournaledFile*>& files,
                     const std::vector<TJournalPiece>& pieces);
  void CloseJournal();
  void ForgetJournal();

  ThvFileSystem& fileSystem_;
  std::string journalName_;
  std::string superJournal_;
  std::vector<TCvdClientStorage*> members_;
  bool earlyWriteBack_ = true;
  // The open journal of the bracket (-1: none), its writer's lock, and the
  // end of its last whole segment (0: nothing hot yet).
  int32_t journalHandle_ = -1;
  bool journalLocked_ = false;
  int64_t journalEnd_ = 0;
  std::deque<TJournaledFile> journaled_;
};

enum class TCvdJournalRecovery {
  None,        // no journal, or an empty (invalidated) one, which is removed
  RolledBack,  // a hot journal: the files are back at their state before it
  Torn,        // a journal whose flush never wrote in place; removed
  Committed,   // hot, but its transaction's super-journal is gone or empty:
               // the flush stays, the journal is removed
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
  // The super-journal of the flush's transaction, beside the journal; empty
  // for a table's own flush.
  std::string SuperJournal;
  std::vector<TFile> Files;
  std::vector<TRecord> Records;
};
std::vector<uint8_t> EncodeJournalHeader(const TCvdJournalImage& image, uint32_t recordCount);
std::vector<uint8_t> EncodeJournalRecord(uint32_t nonce, const TCvdJournalImage::TRecord& record);
bool DecodeTableJournal(const uint8_t* data, size_t size, TCvdJournalImage& image);
// A super-journal's bytes: the names of the journals of one commit over
// several tables. Decode answers false for anything but a whole one.
std::vector<uint8_t> EncodeSuperJournal(const std::vector<std::string>& journals, uint32_t nonce);
bool DecodeSuperJournal(const std::vector<uint8_t>& bytes, std::vector<std::string>& journals);

// Rolls a hot journal back: every recorded page gets its old bytes, every
// file its old size, the files are synced (durability Full), then the
// journal is invalidated and removed. Opens the files by the names the
// journal holds, shared. Throws ECvdPageManager when a file cannot be
// restored (the journal then stays for the next attempt).
// A journal that names a super-journal is rolled back only while that
// super-journal exists with content; otherwise its transaction committed.
// After either the super-journal goes once no journal it lists is hot and
// naming it.
TCvdJournalRecovery RecoverTableJournal(ThvFileSystem& fileSystem, const std::string& journalName);

// The commit record of a transaction over several tables of one folder: it
// names every participating table's journal. The order of such a commit
// (TCvdTableRelation::CommitTransactions):
//   1. Write: the super-journal (random name beside the journals, ".sjn")
//      is written and synced, and locked while the commit runs;
//   2. every table flushes with its journal naming the super-journal, and
//      keeps it hot;
//   3. Commit: the super-journal is emptied, synced, deleted (the commit
//      point);
//   4. every table's journal is retired, then its transaction log.
// A crash before 3 leaves hot journals whose super-journal has content:
// each is rolled back; after it, none is. A super-journal is removed once no
// journal it lists is hot and naming it, never while its writer holds it.
class TCvdSuperJournal {
 public:
  // Directory: where the journals are, with its separator at the end.
  TCvdSuperJournal(ThvFileSystem& fileSystem, std::string directory);
  // Neither committed nor removed: closed, kept for the hot journals.
  ~TCvdSuperJournal();
  TCvdSuperJournal(const TCvdSuperJournal&) = delete;
  TCvdSuperJournal& operator=(const TCvdSuperJournal&) = delete;

  // Journals: their names beside the super-journal. Throws ECvdPageManager.
  void Write(const std::vector<std::string>& journals);
  // The name beside the journals ("" before Write).
  const std::string& Name() const { return name_; }
  // The commit point. Throws ECvdPageManager when the emptying cannot be
  // made durable (then it may or may not count: the caller reports).
  void Commit();
  // Given up once every child is rolled back: deleted without the commit.
  void Remove() noexcept;

 private:
  void Close() noexcept;

  ThvFileSystem& fileSystem_;
  std::string directory_;
  std::string name_;
  int32_t handle_ = -1;
  bool locked_ = false;
};

// Removes the super-journal at Path when its writer is gone and none of the
// journals it lists is hot and naming it (an empty one always).
void RemoveSuperJournalIfDone(ThvFileSystem& fileSystem, const std::string& path);
// Every such leftover in Directory (with its separator at the end).
void RemoveStaleSuperJournals(ThvFileSystem& fileSystem, const std::string& directory);

}  // namespace cvd
