// The transaction log of one table: undo entries written forward while a
// transaction runs and read backwards to roll it back, at rollback or when a
// table is opened after its writer died inside a transaction.
//
// File layout (little-endian):
//
//   Header
//   OFFSET SIZE DESCRIPTION
//   0      4    magic 0xE0D0C0B0
//   4      4    0 (stands where a trailer would, so a backward walk stops)
//
//   Entry, back to back after the header
//   OFFSET SIZE DESCRIPTION
//   0      1    type (see TCvdRedoEntryType)
//   1      4    number, signed: record number (types 0-2, >= 1) or column
//               number (types 3-4, 1 .. column count)
//   5      n    payload: none (0), the record image of RecordSize bytes
//               (1, 2), the 8-bit text (3) or the UTF-16LE units (4, n even)
//   5+n    4    trailer: 5 + n
//
//   Example: an append of record 7 is the 9 bytes 00 07000000 05000000.
//
// Column entries (3, 4) belong to the record entry (1, 2) before them. The
// payloads of a table with a cipher are enciphered with it (in pieces of
// kRedoCipherChunk bytes, each piece one cipher call); type, number and
// trailer stay in clear so that the log can be walked without the key.
//
// A crash can leave the last entry half written. OpenExisting therefore
// accepts the log only up to its last complete entry: every entry must have
// a known type, a number in range, the length its type demands and a trailer
// that matches, and the entries must chain back to the header.
//
// The file belongs to one session at a time: it is created and opened
// without sharing, so no other session can open (and roll back) a live
// transaction's log. Not thread-safe: used by its table under the table's
// lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/crypto/table_encryption.h"
#include "engine/foundation/files/file_system.h"

namespace cvd {

enum TCvdRedoEntryType : uint8_t {
  retAppend = 0,      // undo: remove the record
  retModify = 1,      // undo: write the image back
  retDelete = 2,      // undo: put the image back
  retColumnText = 3,  // a memo or blob value of the preceding record entry
  retColumnWide = 4,  // the same, wide text
};

inline constexpr uint32_t kRedoLogMagic = 0xE0D0C0B0;
inline constexpr int64_t kRedoHeaderSize = 8;
inline constexpr int64_t kRedoEntryHeadSize = 5;  // type and number
inline constexpr int64_t kRedoTrailerSize = 4;
inline constexpr uint32_t kRedoCipherChunk = 65520;
// Entries are held in memory up to this many bytes, then written together.
inline constexpr int64_t kRedoBatchBytes = 64 * 1024;

// One column value handed to the writer or collected by ReadPrevious. A
// column number of 0 or less marks an empty element. A non-empty WideText
// is logged as wide text, otherwise Text is logged.
struct TCvdRedoColumnValue {
  int32_t ColumnNo = 0;
  std::string Text;
  std::u16string WideText;
};

class TCvdRedoLog {
 public:
  // Nothing is opened. The file name is FileName with its extension replaced
  // by ".rtr" (Alternative: a relation table) or ".tra". ColumnCount bounds
  // the column numbers of column entries. Encryption is the table's cipher
  // (not owned; nullptr for a table without one).
  TCvdRedoLog(ThvFileSystem& fileSystem, int32_t recordSize, int32_t columnCount, bool alternative,
              const std::string& fileName, TCvdEncryption* encryption = nullptr);
  // Closes the file; does not delete it.
  ~TCvdRedoLog();
  TCvdRedoLog(const TCvdRedoLog&) = delete;
  TCvdRedoLog& operator=(const TCvdRedoLog&) = delete;

  const std::string& FileName() const { return fileName_; }
  int32_t RecordSize() const { return recordSize_; }
  int64_t Position() const { return position_; }
  // The last failure (stsOpenFailed, stsReadFailed, stsWriteFailed) or 0.
  uint16_t Status() const { return status_; }

  // Creates the file, writes the header. 0, or the negated status; -183
  // (kErrTransactionRunning, Status() 183) when a log with entries exists:
  // it is left as it is for its rollback. A left-over of at most the header,
  // that nobody has open, is emptied.
  int16_t Start();
  // Opens an existing log without sharing and positions at the end of its
  // last complete entry, ready for ReadPrevious. 0; -1 when the file does not
  // begin with the header; else the negated status (open refused while
  // another session has it).
  int16_t OpenExisting();

  // Each adds one entry at Position (Image: RecordSize bytes) and, for
  // modify and delete, one column entry per non-empty value. 0, or the
  // negated status. The entries are held in memory and reach the file
  // together: when they fill kRedoBatchBytes, at Flush or Sync, before
  // ReadPrevious and when the log is closed. So the owner calls Flush before
  // the table pages the entries undo may reach their files. REQUIRES: Start
  // or OpenExisting succeeded; column numbers in 1 .. column count.
  int16_t LogAppend(int32_t recordNo);
  int16_t LogModify(int32_t recordNo, const void* image,
                    const std::vector<TCvdRedoColumnValue>& columnValues);
  int16_t LogDelete(int32_t recordNo, const void* image,
                    const std::vector<TCvdRedoColumnValue>& columnValues);

  // Steps back over one record entry and the column entries that follow it.
  // True with EntryType, EntryNumber, RecordBuffer and ColumnValues set (the
  // values of this record entry only; element ColumnNo - 1 holds column
  // ColumnNo); False at the header, or on a read failure (Status set).
  bool ReadPrevious();
  uint8_t EntryType() const { return entryType_; }
  int32_t EntryNumber() const { return entryNumber_; }
  const std::vector<uint8_t>& RecordBuffer() const { return recordBuffer_; }
  const std::vector<TCvdRedoColumnValue>& ColumnValues() const { return columnValues_; }

  // Writes the entries held in memory to the file, in one write. 0, or the
  // negated status (also for every later call once entries were lost).
  int16_t Flush();
  // Flush, then makes the entries durable, before the table pages they
  // undo may reach their files. 0, or the negated status.
  int16_t Sync();

  // Empties the file, syncs it (durability Full), closes and deletes it:
  // once it answers 0, no power loss brings entries back. Opens the file
  // first when it is closed; 0 when there is none. 0, or the negated status.
  int16_t Finish();

 private:
  struct TEntryHead {
    uint8_t Type = 0;
    int32_t Number = 0;
    int64_t PayloadSize = 0;
  };

  int16_t Fail(uint16_t status);
  int16_t WritePending();
  bool ReadAt(int64_t position, void* buffer, int64_t count);
  int16_t WriteEntry(uint8_t type, int32_t number, const void* payload, int64_t payloadSize);
  int16_t WriteColumnValues(const std::vector<TCvdRedoColumnValue>& columnValues);
  int16_t LogRecord(uint8_t type, int32_t recordNo, const void* image,
                    const std::vector<TCvdRedoColumnValue>& columnValues);
  // Data lies at byte At of the log.
  void Encipher(uint8_t* data, int64_t size, int64_t at);
  void Decipher(uint8_t* data, int64_t size, int64_t at);

  // Validation of an existing file (see the file comment).
  bool HeadIsValid(uint8_t type, int32_t number, int64_t payloadSize) const;
  bool ReadHead(int64_t start, int64_t limit, TEntryHead& head);
  bool ChainsBackToHeader(int64_t end);
  int64_t LastCompleteEnd(int64_t fileSize);
  bool EndOfCompleteEntry(int64_t start, int64_t fileSize, int64_t& end);
  bool PlausibleEntryAt(int64_t start, int64_t fileSize);

  ThvFileSystem& fileSystem_;
  const int32_t recordSize_;
  const int32_t columnCount_;
  const std::string fileName_;
  TCvdEncryption* const encryption_;
  int32_t handle_ = -1;
  uint16_t status_ = 0;
  int64_t position_ = 0;
  uint8_t entryType_ = 0;
  int32_t entryNumber_ = 0;
  std::vector<uint8_t> recordBuffer_;
  std::vector<TCvdRedoColumnValue> columnValues_;
  // Entries not written yet, the first of them at byte PendingAt.
  std::vector<uint8_t> pending_;
  int64_t pendingAt_ = 0;
  // A write of held entries failed: the log cannot undo the transaction.
  bool broken_ = false;
};

}  // namespace cvd
