// TCvdRedoLog: writing undo entries, validating a log found at open, and the
// backward walk of rollback.
//
// Structure:
//   1. life cycle (create, open, finish)
//   2. writing entries
//   3. validation of an existing log
//   4. reading backwards
#include "engine/storage/txn/redo_log.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/files/stream.h"
#include "engine/storage/cache/page_manager.h"

namespace cvd {

namespace {

constexpr int64_t kEntryOverhead = kRedoEntryHeadSize + kRedoTrailerSize;

bool IsColumnType(uint8_t type) { return type == retColumnText || type == retColumnWide; }

}  // namespace

// ===== 1. life cycle =======================================================

TCvdRedoLog::TCvdRedoLog(ThvFileSystem& fileSystem, int32_t recordSize, int32_t columnCount,
                         bool alternative, const std::string& fileName, TCvdEncryption* encryption)
    : fileSystem_(fileSystem),
      recordSize_(std::max(recordSize, 0)),
      columnCount_(std::max(columnCount, 0)),
      fileName_(ReplaceFileExtension(fileName, alternative ? ".rtr" : ".tra")),
      encryption_(encryption),
      recordBuffer_(static_cast<size_t>(recordSize_)) {}

TCvdRedoLog::~TCvdRedoLog() {
  if (handle_ >= 0) {
    // A log closed with its transaction still open is what a later rollback
    // reads: what is held goes out first.
    (void)WritePending();
    fileSystem_.CloseFile(handle_);
  }
}

int16_t TCvdRedoLog::WritePending() {
  if (pending_.empty()) return 0;
  if (handle_ < 0) return Fail(stsWriteFailed);
  const auto size = static_cast<int32_t>(pending_.size());
  const bool written = fileSystem_.WriteFile(handle_, pending_.data(), pendingAt_, size) == size;
  pending_.clear();
  if (!written) {
    // The entries are lost: the log no longer undoes the transaction.
    broken_ = true;
    return Fail(stsWriteFailed);
  }
  return 0;
}

int16_t TCvdRedoLog::Flush() {
  if (broken_) return Fail(stsWriteFailed);
  return WritePending();
}

int16_t TCvdRedoLog::Fail(uint16_t status) {
  status_ = status;
  return static_cast<int16_t>(-static_cast<int16_t>(status));
}

int16_t TCvdRedoLog::Start() {
  if (handle_ >= 0) fileSystem_.CloseFile(handle_);
  pending_.clear();
  broken_ = false;
  handle_ = -1;
  // A log holding entries belongs to a transaction that has not ended, or to
  // a dead session whose rollback has not run yet: emptying it would throw
  // away the only way back. A left-over of at most the header is reused.
  if (fileSystem_.FileExists(fileName_)) {
    const int32_t probe = fileSystem_.OpenFile(fileName_, fmOpenReadWrite | fmShareExclusive);
    if (probe >= 0) {
      int64_t size = 0;
      try {
        size = fileSystem_.GetFileSize(probe);
      } catch (const std::exception&) {
        // A log whose size is unknown is left as it is, like one with entries.
        fileSystem_.CloseFile(probe);
        return Fail(static_cast<uint16_t>(CurrentFailure(kErrReadFailed).Code));
      }
      fileSystem_.CloseFile(probe);
      if (size > kRedoHeaderSize) return Fail(kErrTransactionRunning);
    }
  }
  // The file system creates without sharing and keeps the handle: there is
  // no moment in which another session could open the new log.
  handle_ = fileSystem_.CreateFile(fileName_);
  if (handle_ < 0) {
    handle_ = -1;
    return Fail(stsWriteFailed);
  }
  uint8_t header[kRedoHeaderSize] = {};
  ThvMemory::WriteInteger(header, 0, static_cast<int32_t>(kRedoLogMagic));
  if (fileSystem_.WriteFile(handle_, header, 0, kRedoHeaderSize) != kRedoHeaderSize) {
    return Fail(stsWriteFailed);
  }
  position_ = kRedoHeaderSize;
  status_ = stsOk;
  return 0;
}

int16_t TCvdRedoLog::OpenExisting() {
  if (handle_ >= 0) fileSystem_.CloseFile(handle_);
  pending_.clear();
  broken_ = false;
  handle_ = fileSystem_.OpenFile(fileName_, fmOpenReadWrite | fmShareExclusive);
  if (handle_ < 0) {
    handle_ = -1;
    return Fail(stsOpenFailed);
  }
  int64_t size = 0;
  try {
    size = fileSystem_.GetFileSize(handle_);
  } catch (const std::exception&) {
    return Fail(static_cast<uint16_t>(CurrentFailure(kErrReadFailed).Code));
  }
  uint8_t header[kRedoHeaderSize];
  if (size < kRedoHeaderSize || !ReadAt(0, header, kRedoHeaderSize) ||
      static_cast<uint32_t>(ThvMemory::ReadInteger(header, 0)) != kRedoLogMagic) {
    status_ = stsOk;
    return -1;
  }
  position_ = LastCompleteEnd(size);
  status_ = stsOk;
  return 0;
}

int16_t TCvdRedoLog::Sync() {
  if (const int16_t r = Flush(); r < 0) return r;
  if (handle_ < 0) return 0;
  if (!fileSystem_.Sync(handle_)) return Fail(stsWriteFailed);
  return 0;
}

int16_t TCvdRedoLog::Finish() {
  // The log is emptied: entries not written yet are not needed any more.
  pending_.clear();
  if (handle_ < 0) handle_ = fileSystem_.OpenFile(fileName_, fmOpenReadWrite | fmShareExclusive);
  if (handle_ < 0) {
    handle_ = -1;
    // Nothing there is nothing to remove; a log another session holds is
    // not ours to end.
    if (!fileSystem_.FileExists(fileName_)) {
      status_ = stsOk;
      return 0;
    }
    return Fail(stsWriteFailed);
  }
  // The log counts as gone once it is empty on disk: an unlink alone can
  // come back after a power loss, and an empty log is no log.
  bool emptied = true;
  uint16_t failure = stsWriteFailed;
  try {
    fileSystem_.SetFileSize(handle_, 0);
    emptied = fileSystem_.GetFileSize(handle_) == 0;
  } catch (const std::exception&) {
    failure = static_cast<uint16_t>(CurrentFailure(kErrWriteFailed).Code);
    emptied = false;
  }
  if (emptied && TableDurability() == TCvdDurability::Full) emptied = fileSystem_.Sync(handle_);
  fileSystem_.CloseFile(handle_);
  handle_ = -1;
  if (!emptied) return Fail(failure);
  if (!fileSystem_.DeleteFile(fileName_)) return Fail(stsWriteFailed);
  status_ = stsOk;
  return 0;
}

bool TCvdRedoLog::ReadAt(int64_t position, void* buffer, int64_t count) {
  if (count == 0) return true;
  return fileSystem_.ReadFile(handle_, buffer, position, static_cast<int32_t>(count)) == count;
}

// ===== 2. writing entries ==================================================

// Each chunk chains from its own place in the log, so equal payloads of
// different entries encipher differently.
void TCvdRedoLog::Encipher(uint8_t* data, int64_t size, int64_t at) {
  if (!encryption_) return;
  for (int64_t done = 0; done < size; done += kRedoCipherChunk) {
    encryption_->EncryptAt(data + done,
                           static_cast<uint32_t>(std::min<int64_t>(kRedoCipherChunk, size - done)),
                           TCvdCipherFile::Log, static_cast<uint64_t>(at + done));
  }
}

void TCvdRedoLog::Decipher(uint8_t* data, int64_t size, int64_t at) {
  if (!encryption_) return;
  for (int64_t done = 0; done < size; done += kRedoCipherChunk) {
    encryption_->DecryptAt(data + done,
                           static_cast<uint32_t>(std::min<int64_t>(kRedoCipherChunk, size - done)),
                           TCvdCipherFile::Log, static_cast<uint64_t>(at + done));
  }
}

int16_t TCvdRedoLog::WriteEntry(uint8_t type, int32_t number, const void* payload,
                                int64_t payloadSize) {
  if (handle_ < 0) return Fail(stsWriteFailed);
  if (payloadSize < 0 || payloadSize > std::numeric_limits<int32_t>::max() - kEntryOverhead) {
    return Fail(stsWriteFailed);
  }
  // Entries are gathered and go out together (see WritePending); a crash
  // cuts at most the last entry of a write, never interleaves, and the log
  // is accepted up to its last complete entry.
  if (broken_) return Fail(stsWriteFailed);
  const int64_t size = payloadSize + kEntryOverhead;
  if (pending_.empty()) pendingAt_ = position_;
  const size_t at = pending_.size();
  pending_.resize(at + static_cast<size_t>(size));
  uint8_t* entry = pending_.data() + at;
  ThvMemory::WriteByte(entry, 0, type);
  ThvMemory::WriteInteger(entry, 1, number);
  if (payloadSize > 0) {
    ThvMemory::ReadBytes(payload, 0, entry, kRedoEntryHeadSize, static_cast<size_t>(payloadSize));
    Encipher(entry + kRedoEntryHeadSize, payloadSize, position_ + kRedoEntryHeadSize);
  }
  ThvMemory::WriteInteger(entry, static_cast<size_t>(kRedoEntryHeadSize + payloadSize),
                          static_cast<int32_t>(kRedoEntryHeadSize + payloadSize));
  position_ += size;
  status_ = stsOk;
  if (static_cast<int64_t>(pending_.size()) >= kRedoBatchBytes) return WritePending();
  return 0;
}

int16_t TCvdRedoLog::WriteColumnValues(const std::vector<TCvdRedoColumnValue>& columnValues) {
  for (const TCvdRedoColumnValue& value : columnValues) {
    if (value.ColumnNo <= 0) continue;
    int16_t r;
    if (!value.WideText.empty()) {
      std::vector<uint8_t> units(value.WideText.size() * 2);
      for (size_t i = 0; i < value.WideText.size(); ++i) {
        ThvMemory::WriteSmallInt(units.data(), 2 * i, value.WideText[i]);
      }
      r = WriteEntry(retColumnWide, value.ColumnNo, units.data(),
                     static_cast<int64_t>(units.size()));
    } else {
      r = WriteEntry(retColumnText, value.ColumnNo, value.Text.data(),
                     static_cast<int64_t>(value.Text.size()));
    }
    if (r < 0) return r;
  }
  return 0;
}

int16_t TCvdRedoLog::LogRecord(uint8_t type, int32_t recordNo, const void* image,
                               const std::vector<TCvdRedoColumnValue>& columnValues) {
  int16_t r = WriteEntry(type, recordNo, image, recordSize_);
  if (r < 0) return r;
  return WriteColumnValues(columnValues);
}

int16_t TCvdRedoLog::LogAppend(int32_t recordNo) {
  return WriteEntry(retAppend, recordNo, nullptr, 0);
}

int16_t TCvdRedoLog::LogModify(int32_t recordNo, const void* image,
                               const std::vector<TCvdRedoColumnValue>& columnValues) {
  return LogRecord(retModify, recordNo, image, columnValues);
}

int16_t TCvdRedoLog::LogDelete(int32_t recordNo, const void* image,
                               const std::vector<TCvdRedoColumnValue>& columnValues) {
  return LogRecord(retDelete, recordNo, image, columnValues);
}

// ===== 3. validation of an existing log ====================================
//
// A complete log chains back from its end to the header through the
// trailers, and every entry on the way is well formed; that test is exact
// and decides first. Only a log that fails it (a torn tail) is scanned
// forward: record entries have a fixed length; a column entry's length is
// the first one whose trailer matches and after which the file ends or a
// well-formed entry head follows. The furthest entry end found that way
// that also chains back to the header is where the log ends.

bool TCvdRedoLog::HeadIsValid(uint8_t type, int32_t number, int64_t payloadSize) const {
  switch (type) {
    case retAppend: return number >= 1 && payloadSize == 0;
    case retModify:
    case retDelete: return number >= 1 && payloadSize == recordSize_;
    case retColumnText: return number >= 1 && number <= columnCount_ && payloadSize >= 0;
    case retColumnWide:
      return number >= 1 && number <= columnCount_ && payloadSize >= 0 && payloadSize % 2 == 0;
    default: return false;
  }
}

bool TCvdRedoLog::ReadHead(int64_t start, int64_t limit, TEntryHead& head) {
  uint8_t bytes[kRedoEntryHeadSize];
  if (start < kRedoHeaderSize || start + kRedoEntryHeadSize > limit ||
      !ReadAt(start, bytes, kRedoEntryHeadSize)) {
    return false;
  }
  head.Type = ThvMemory::ReadByte(bytes, 0);
  head.Number = ThvMemory::ReadInteger(bytes, 1);
  return true;
}

bool TCvdRedoLog::ChainsBackToHeader(int64_t end) {
  bool columnsPending = false;  // column entries seen whose record entry is still ahead
  for (int64_t pos = end;;) {
    if (pos == kRedoHeaderSize) return !columnsPending;
    if (pos < kRedoHeaderSize + kEntryOverhead) return false;
    uint8_t trailer[kRedoTrailerSize];
    if (!ReadAt(pos - kRedoTrailerSize, trailer, kRedoTrailerSize)) return false;
    const int64_t length = ThvMemory::ReadInteger(trailer, 0);
    if (length < kRedoEntryHeadSize || length > pos - kRedoTrailerSize - kRedoHeaderSize) {
      return false;
    }
    const int64_t start = pos - kRedoTrailerSize - length;
    TEntryHead head;
    if (!ReadHead(start, pos, head) || !HeadIsValid(head.Type, head.Number, length - 5)) {
      return false;
    }
    if (IsColumnType(head.Type)) {
      columnsPending = true;
    } else if (head.Type == retAppend) {
      if (columnsPending) return false;
    } else {
      columnsPending = false;
    }
    pos = start;
  }
}

bool TCvdRedoLog::PlausibleEntryAt(int64_t start, int64_t fileSize) {
  TEntryHead head;
  if (!ReadHead(start, fileSize, head)) return false;
  switch (head.Type) {
    case retAppend:
    case retModify:
    case retDelete: return head.Number >= 1;
    case retColumnText:
    case retColumnWide: return head.Number >= 1 && head.Number <= columnCount_;
    default: return false;
  }
}

bool TCvdRedoLog::EndOfCompleteEntry(int64_t start, int64_t fileSize, int64_t& end) {
  TEntryHead head;
  if (!ReadHead(start, fileSize, head)) return false;
  uint8_t trailer[kRedoTrailerSize];
  if (!IsColumnType(head.Type)) {
    const int64_t payload = head.Type == retAppend ? 0 : recordSize_;
    end = start + payload + kEntryOverhead;
    return HeadIsValid(head.Type, head.Number, payload) && end <= fileSize &&
           ReadAt(end - kRedoTrailerSize, trailer, kRedoTrailerSize) &&
           ThvMemory::ReadInteger(trailer, 0) == kRedoEntryHeadSize + payload;
  }
  if (!HeadIsValid(head.Type, head.Number, 0)) return false;
  // Look for the trailer window by window; a window overlaps the next by
  // three bytes so that no trailer position is missed.
  constexpr int64_t kWindow = 64 * 1024;
  std::vector<uint8_t> window;
  const int64_t step = head.Type == retColumnWide ? 2 : 1;
  const int64_t firstTrailer = start + kRedoEntryHeadSize;
  for (int64_t from = firstTrailer; from + kRedoTrailerSize <= fileSize; from += kWindow) {
    const int64_t count = std::min(kWindow + kRedoTrailerSize - 1, fileSize - from);
    window.resize(static_cast<size_t>(count));
    if (!ReadAt(from, window.data(), count)) return false;
    for (int64_t i = 0; i < std::min(kWindow, count - kRedoTrailerSize + 1); ++i) {
      const int64_t at = from + i;
      const int64_t payload = at - firstTrailer;
      if (payload % step != 0 || payload > std::numeric_limits<int32_t>::max()) continue;
      if (ThvMemory::ReadInteger(window.data(), static_cast<size_t>(i)) !=
          kRedoEntryHeadSize + payload) {
        continue;
      }
      const int64_t candidate = at + kRedoTrailerSize;
      if (candidate == fileSize || PlausibleEntryAt(candidate, fileSize)) {
        end = candidate;
        return true;
      }
    }
  }
  return false;
}

int64_t TCvdRedoLog::LastCompleteEnd(int64_t fileSize) {
  if (ChainsBackToHeader(fileSize)) return fileSize;
  std::vector<int64_t> ends{kRedoHeaderSize};
  for (int64_t end; EndOfCompleteEntry(ends.back(), fileSize, end);) ends.push_back(end);
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
    if (ChainsBackToHeader(*it)) return *it;
  }
  return kRedoHeaderSize;
}

// ===== 4. reading backwards ================================================

bool TCvdRedoLog::ReadPrevious() {
  columnValues_.clear();
  if (handle_ < 0) return false;
  if (WritePending() < 0) return false;
  for (;;) {
    if (position_ <= kRedoHeaderSize) return false;
    uint8_t trailer[kRedoTrailerSize];
    if (!ReadAt(position_ - kRedoTrailerSize, trailer, kRedoTrailerSize)) {
      status_ = stsReadFailed;
      return false;
    }
    const int64_t length = ThvMemory::ReadInteger(trailer, 0);
    if (length < 1) return false;  // the header's zero
    const int64_t start = position_ - kRedoTrailerSize - length;
    TEntryHead head;
    if (length < kRedoEntryHeadSize || !ReadHead(start, position_, head) ||
        !HeadIsValid(head.Type, head.Number, length - kRedoEntryHeadSize)) {
      status_ = stsReadFailed;
      return false;
    }
    entryType_ = head.Type;
    entryNumber_ = head.Number;
    const int64_t payload = length - kRedoEntryHeadSize;
    if (IsColumnType(head.Type)) {
      std::vector<uint8_t> bytes(static_cast<size_t>(payload));
      if (!ReadAt(start + kRedoEntryHeadSize, bytes.data(), payload)) {
        status_ = stsReadFailed;
        return false;
      }
      Decipher(bytes.data(), payload, start + kRedoEntryHeadSize);
      if (columnValues_.size() < static_cast<size_t>(head.Number)) {
        columnValues_.resize(static_cast<size_t>(head.Number));
      }
      TCvdRedoColumnValue& value = columnValues_[static_cast<size_t>(head.Number) - 1];
      value.ColumnNo = head.Number;
      if (head.Type == retColumnText) {
        value.Text.assign(bytes.begin(), bytes.end());
        value.WideText.clear();
      } else {
        value.Text.clear();
        value.WideText.resize(static_cast<size_t>(payload / 2));
        for (size_t i = 0; i < value.WideText.size(); ++i) {
          value.WideText[i] = ThvMemory::ReadSmallInt(bytes.data(), 2 * i);
        }
      }
      position_ = start;
      continue;
    }
    if (payload > 0) {
      if (!ReadAt(start + kRedoEntryHeadSize, recordBuffer_.data(), payload)) {
        status_ = stsReadFailed;
        return false;
      }
      Decipher(recordBuffer_.data(), payload, start + kRedoEntryHeadSize);
    }
    position_ = start;
    return true;
  }
}

}  // namespace cvd
