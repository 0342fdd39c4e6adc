// The table data file object: opening and creating, records by number, the
// AutoInc counter, the index-name list, and the positioned transfer that
// every header and record access goes through (contracts in data_file.h).
#include "engine/storage/tablefile/data_file.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/storage/record/column_type.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// CreateFile asks this before it touches the disk, so a refused method leaves no file behind.
bool IsAllowedBelowLevel4(TCvdEncryptionMethod method) {
  return method == TCvdEncryptionMethod::temDefault || method == TCvdEncryptionMethod::temNone ||
         method == TCvdEncryptionMethod::temProtection ||
         method == TCvdEncryptionMethod::temClassic;
}

// Adds clones after whatever the target already holds; the target list is not cleared first.
void CopyDefs(const TCvdNamedDefs& from, TCvdNamedDefs& to) {
  for (int i = 0; i < from.Count(); ++i) to.Add(from.Items(i)->Clone());
}

}  // namespace

// ============================================================================
// TCvdDataFile
// ============================================================================

TCvdDataFile::TCvdDataFile(TCvdErrorReporter onError) : onError_(std::move(onError)) {}

// Catches a password that was set but never used up by a successful Open or CreateFile.
TCvdDataFile::~TCvdDataFile() { WipePassword(); }

// The whole buffer, not only the characters: a shorter password set later
// leaves the tail of a longer one behind, and a moved short string keeps its
// characters in the place it was moved from.
void TCvdDataFile::WipePassword() noexcept {
  // The + 1 takes in the terminator's place, which capacity does not count. OPENSSL_cleanse is
  // used because a plain memset of memory that is not read again may be optimised away.
  OPENSSL_cleanse(password_.data(), (password_.capacity() + 1) * sizeof(char16_t));
  password_.clear();
}

void TCvdDataFile::SetPassword(std::u16string password) {
  // Wiped before the assignment, because assign may free the old buffer for a larger one and the
  // old characters would then stay in freed memory.
  WipePassword();
  password_.assign(password);
  // The by-value parameter is a second copy of the characters and would otherwise leave them in
  // its own buffer on return.
  OPENSSL_cleanse(password.data(), (password.capacity() + 1) * sizeof(char16_t));
}

int16_t TCvdDataFile::ReportError(uint16_t code, const std::string& description) const {
  if (onError_) onError_(code, description);
  // Code 3 becomes -3. Codes up to 32767 keep their negative sign in the 16-bit result.
  return static_cast<int16_t>(-code);
}

// ============================================================================
// TCvdDataFile1: life cycle
// ============================================================================

TCvdDataFile1::TCvdDataFile1(std::unique_ptr<TCvdClientStorage> storage, TCvdErrorReporter onError)
    : TCvdDataFile(std::move(onError)), storage_(std::move(storage)) {
  // Appends and removals only raise countPending_; this hook turns the flag into a header write.
  // It captures this, which holds because the object owns the storage and cannot be copied.
  if (storage_ != nullptr) storage_->SetBeforeFlush([this] { StorePendingCount(); });
}

TCvdDataFile1::~TCvdDataFile1() {
  if (storage_ != nullptr) {
    // A count still pending is dropped here, not written, so the last flush has to come before
    // destruction.
    Close();
  } else {
    FreeHeaderState();
  }
}

// Drops the column layout, checks, names and counts. Level, capacity, security level, language
// driver, ID index columns and the AutoInc counter keep their values.
void TCvdDataFile1::FreeHeaderState() noexcept {
  columns_.clear();
  columnOffsets_.clear();
  checks_.clear();
  rangeChecks_.clear();
  indexNames_.clear();
  recordCount_ = 0;
  position_ = 0;
  autoIncColumn_ = 0;
  storedColumnCount_ = 0;
  recordSize_ = 0;
  hasAutoInc_ = hasMemo_ = hasBlob_ = false;
  recordCountClamped_ = false;
}

int32_t TCvdDataFile1::Close() {
  // With the flag down the before-flush hook returns at once, so closing does not store a count
  // that was never flushed.
  countPending_ = false;
  cipher_.reset();
  // The site was handed out by the storage and is released before the storage closes.
  site_.reset();
  if (storage_ != nullptr && storage_->IsOpen()) storage_->Close();
  FreeHeaderState();
  return 0;
}

std::string TCvdDataFile1::FileNameAnsi() const { return os::WideToAnsi(storage_->FileName()); }

std::string TCvdDataFile1::SideFileName() const {
  return ReplaceFileExtension(FileNameAnsi(), ".cin");
}

// Places the columns one after another. Size fields of 3, 0xFFFF and 19 occupy 4, 0 and 20 bytes,
// which gives the offsets 0, 4 and 4: a Relation column shares its offset with the column that
// follows it.
void TCvdDataFile1::BuildColumnLayout() {
  columnOffsets_.clear();
  uint32_t offset = 0;
  autoIncColumn_ = 0;
  hasAutoInc_ = hasMemo_ = hasBlob_ = false;
  for (size_t i = 0; i < columns_.size(); ++i) {
    columnOffsets_.push_back(static_cast<uint16_t>(offset));
    offset += columns_[i].WholeSize();
    switch (columns_[i].ColumnType) {
      case ctAutoInc:
        hasAutoInc_ = true;
        // Column numbers are 1-based so that 0 can mean none; with several AutoInc columns the
        // first one keeps the role.
        if (autoIncColumn_ == 0) autoIncColumn_ = static_cast<uint16_t>(i + 1);
        break;
      case ctMemo: hasMemo_ = true; break;
      case ctBlob:
      // Wide memos raise the blob flag, not the memo flag.
      case ctWideMemo: hasBlob_ = true; break;
      default: break;
    }
  }
  storedColumnCount_ = static_cast<uint16_t>(columns_.size());
}

// Works in two stages: first the storage is opened and its exceptions become engine errors, then
// the header is read. An object that was already open is closed first, so nothing of the former
// table survives into the new one.
int32_t TCvdDataFile1::Open(bool readOnly, bool exclusive, TCvdNamedDefs& candidateKeys,
                            TCvdNamedDefs& foreignKeys) {
  Close();
  try {
    storage_->SetPageSize(kDataFilePageSize);
    storage_->Open(readOnly, exclusive);
    site_ = storage_->NewSite();
  } catch (const ECvdPMStorageAccessDenied&) {
    site_.reset();
    RaiseEngineError(kErrNoWriteRight, storage_->FileName());
  } catch (const ECvdPMStorageNotFound&) {
    site_.reset();
    RaiseEngineError(kErrFileNotFound, storage_->FileName());
  } catch (const std::exception&) {
    site_.reset();
    // NewSite can fail after the storage has opened, so the storage may have to be closed again
    // here.
    if (storage_->IsOpen()) storage_->Close();
    RaiseEngineError(CurrentFailure().Code, storage_->FileName());
  }
  // Keys reach the caller's lists only from a header read to its end.
  TCvdNamedDefs keys;
  TCvdNamedDefs foreign;
  try {
    // The inner try turns a failure into an engine error; the outer one closes the object
    // whichever error leaves, so a failed Open leaves no half-read header or cipher behind.
    try {
      ReadHeader(keys, foreign);
    } catch (const ECvdFileFailure&) {
      // A header shorter than its own counts ends the read early.
      RaiseEngineError(kErrDamaged, storage_->FileName());
    } catch (const ECvdEngine&) {
      // An engine error from the header read already has its precise code, and the handler for
      // std::exception below must not replace it.
      throw;
    } catch (const std::exception&) {
      RaiseEngineError(CurrentFailure(kErrDamaged).Code, storage_->FileName());
    }
    // Only a writer that shuts out everybody else may mend the stored count:
    // another process may be appending right now.
    if (recordCountClamped_ && exclusive && !readOnly) (void)StoreRecordCount();
  } catch (...) {
    Close();
    throw;
  }
  // The cipher and the verifier exist now: the password has done its work.
  WipePassword();
  CopyDefs(keys, candidateKeys);
  CopyDefs(foreign, foreignKeys);
  return 0;
}

// Failures come back as negative codes instead of exceptions. The result is kept in a variable so
// that the clean-up runs in one place, after the handler has ended.
int32_t TCvdDataFile1::CreateFile(const TCvdNamedDefs& candidateKeys,
                                  const TCvdNamedDefs& foreignKeys) {
  if (level_ < 4 && !IsAllowedBelowLevel4(securityLevel_)) return -kErrLevelUnsupported;
  ThvFileSystem& fs = storage_->FileSystem();
  const std::string name = FileNameAnsi();
  // Checked before anything is created, so that the deletion further down does not hit a table
  // that was there before.
  if (fs.FileExists(name)) return -kErrTableExists;
  try {
    storage_->SetPageSize(kDataFilePageSize);
    storage_->CreateNew();
    site_ = storage_->NewSite();
  } catch (const std::exception&) {
    site_.reset();
    if (storage_->IsOpen()) storage_->Close();
    return -CurrentFailure().Code;
  }
  int32_t result = 0;
  try {
    recordCount_ = 0;
    WriteHeader(candidateKeys, foreignKeys);
    BuildColumnLayout();
    storage_->Flush();
  } catch (...) {
    result = -CurrentFailure(kErrWriteFailed).Code;
  }
  // A failed attempt keeps the password, so that CreateFile can be called again without setting it
  // anew.
  if (result == 0) WipePassword();
  if (result < 0) {
    cipher_.reset();
    site_.reset();
    try {
      // Discarded before closing, since these pages belong to a file about to be deleted. For the
      // same reason a failure here is ignored.
      storage_->DiscardChanges();
    } catch (const std::exception&) {
    }
    // Closes the storage and not the whole object, so the added columns and checks stay for
    // another attempt. It precedes the deletion because some systems, Windows among them, may
    // refuse to delete an open file.
    storage_->Close();
    fs.DeleteFile(name);
    if (level_ == 1) fs.DeleteFile(SideFileName());
  }
  return result;
}

// ============================================================================
// Positioned transfer
// ============================================================================

template <class TPiece>
bool TCvdDataFile1::ForEachPiece(uint64_t position, uint32_t count, TPiece piece) {
  // With pages of 4096 bytes, 100 bytes at position 8150 make two pieces: 42 bytes on page 1 at
  // offset 4054, then 58 bytes on page 2 at offset 0 with done at 42.
  const auto pageSize = static_cast<uint64_t>(storage_->PageSize());
  uint32_t done = 0;
  while (done < count) {
    const uint64_t at = position + done;
    const uint64_t page = at / pageSize;
    // Tested piece by piece, so pieces below the limit have already been transferred when the
    // answer is false.
    if (page > static_cast<uint64_t>(INT32_MAX)) return false;
    const auto offset = static_cast<uint32_t>(at % pageSize);
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(pageSize) - offset, count - done);
    piece(static_cast<int32_t>(page), static_cast<int32_t>(offset), done, n);
    done += n;
  }
  return true;
}

bool TCvdDataFile1::InOnePage(uint64_t position, uint32_t count, int32_t& page,
                              int32_t& offset) const {
  const auto pageSize = static_cast<uint32_t>(storage_->PageSize());
  // Not std::has_single_bit: without a target that counts bits in one
  // instruction it is a library call on every record.
  if (pageSize == 0 || (pageSize & (pageSize - 1)) != 0) return false;
  // For a power of two the mask and the shift replace division. With 4096-byte pages, position
  // 8150 gives offset 4054 and page 1; 42 bytes end exactly at 4096 and fit, 43 do not.
  const uint64_t at = position & (pageSize - 1);
  const uint64_t number = position >> std::countr_zero(pageSize);
  if (at + count > pageSize || number > static_cast<uint64_t>(INT32_MAX)) return false;
  page = static_cast<int32_t>(number);
  offset = static_cast<int32_t>(at);
  return true;
}

// Tries the page the site stands on, then falls back to going page by page. Deciphering happens in
// place once all bytes have arrived, so after a failure the buffer may be partly filled and must
// not be used.
int32_t TCvdDataFile1::ReadAt(uint64_t position, uint8_t* buffer, uint32_t count, bool decrypt) {
  if (site_ == nullptr) return -kErrReadFailed;
  int32_t page = 0;
  int32_t offset = 0;
  // A record inside the page the site stands on (most of them, in order).
  if (InOnePage(position, count, page, offset) &&
      site_->ReadHere(page, buffer, static_cast<int32_t>(count), offset)) {
    if (decrypt && cipher_ != nullptr && count > 0) {
      cipher_->DecryptAt(buffer, count, TCvdCipherFile::Data, position);
    }
    return 0;
  }
  try {
    const bool inRange =
        ForEachPiece(position, count, [&](int32_t page, int32_t offset, uint32_t done, uint32_t n) {
          site_->GotoPage(page);
          site_->Read(offset, buffer + done, static_cast<int32_t>(n));
        });
    if (!inRange) return -kErrReadFailed;
  } catch (const std::exception&) {
    return -CurrentFailure(kErrReadFailed).Code;
  }
  if (decrypt && cipher_ != nullptr && count > 0) {
    // The cipher is given the same file position that WriteAt passes when enciphering; the two
    // must stay in step or the bytes come out wrong.
    cipher_->DecryptAt(buffer, count, TCvdCipherFile::Data, position);
  }
  return 0;
}

// Enciphers a copy: the caller's buffer stays plain whatever happens.
int32_t TCvdDataFile1::WriteAt(uint64_t position, const uint8_t* buffer, uint32_t count,
                               bool encrypt) {
  if (site_ == nullptr) return -kErrWriteFailed;
  const uint8_t* source = buffer;
  if (encrypt && cipher_ != nullptr && count > 0) {
    // The copy lives in a member so that its memory serves one record after another instead of
    // being allocated for each write.
    scratch_.assign(buffer, buffer + count);
    cipher_->EncryptAt(scratch_.data(), count, TCvdCipherFile::Data, position);
    source = scratch_.data();
  }
  int32_t page = 0;
  int32_t offset = 0;
  // A record inside the page the site stands on (all but one in forty for
  // appends of 100 bytes).
  if (InOnePage(position, count, page, offset) &&
      site_->WriteHere(page, source, static_cast<int32_t>(count), offset)) {
    return 0;
  }
  try {
    const bool inRange =
        ForEachPiece(position, count, [&](int32_t page, int32_t offset, uint32_t done, uint32_t n) {
          // A record appended across the end of the last page puts its first piece on an existing
          // page and the rest on one that has to be created.
          if (page < storage_->PageCount()) {
            site_->GotoPage(page);
          } else {
            site_->GotoNewPage(page);
          }
          site_->Write(source + done, static_cast<int32_t>(n), offset);
        });
    if (!inRange) return -kErrWriteFailed;
  } catch (const std::exception&) {
    return -CurrentFailure(kErrWriteFailed).Code;
  }
  return 0;
}

// ============================================================================
// Records
// ============================================================================

uint64_t TCvdDataFile1::RecordPosition(int32_t recordNo) const noexcept {
  // With data offset 500 and record size 24, record 3 starts at 500 + 2 * 24 = 548. The cast
  // before the multiplication keeps large tables from overflowing 32 bits; recordNo must be at
  // least 1.
  return position_ + static_cast<uint64_t>(recordNo - 1) * recordSize_;
}

int64_t TCvdDataFile1::GetFileSize() const {
  return static_cast<int64_t>(position_ + static_cast<uint64_t>(recordSize_) *
                                              static_cast<uint64_t>(recordCount_));
}

int32_t TCvdDataFile1::FirstRecordNo() const { return recordCount_ > 0 ? 1 : -kErrRecordNotFound; }

int32_t TCvdDataFile1::NextRecordNo(int32_t recordNo) const {
  // A start of 0 leads to record 1 in a table with records, so a scan can begin in front of the
  // first.
  return recordNo < recordCount_ ? recordNo + 1 : -kErrRecordNotFound;
}

int32_t TCvdDataFile1::PriorRecordNo(int32_t recordNo) const {
  // The count is not consulted, so count + 1 leads back to the last record.
  return recordNo >= 2 ? recordNo - 1 : -kErrRecordNotFound;
}

int32_t TCvdDataFile1::LastRecordNo() const {
  return recordCount_ > 0 ? recordCount_ : -kErrRecordNotFound;
}

int32_t TCvdDataFile1::ReadRecord(int32_t recordNo, uint8_t* buffer) {
  if (recordNo < 1 || recordNo > recordCount_) return -kErrReadFailed;
  return ReadAt(RecordPosition(recordNo), buffer, recordSize_, true);
}

int32_t TCvdDataFile1::WriteRecord(int32_t recordNo, uint8_t* buffer) {
  // There is no upper bound, because AppendRecord writes record recordCount_ + 1 through here
  // before it raises the count.
  if (recordNo < 1) return -kErrWriteFailed;
  return WriteAt(RecordPosition(recordNo), buffer, recordSize_, true);
}

int32_t TCvdDataFile1::AppendRecord(uint8_t* buffer) {
  if (!CanAppend()) return -kErrWriteFailed;
  // The record is written before the count goes up, so a failed write leaves the table at its old
  // length.
  const int32_t written = WriteRecord(recordCount_ + 1, buffer);
  if (written < 0) return written;
  ++recordCount_;
  // The count reaches the header when the write bracket flushes: nobody
  // else reads it before then.
  countPending_ = true;
  return recordCount_;
}

void TCvdDataFile1::StorePendingCount() {
  if (!countPending_ || !storage_->IsOpen() || site_ == nullptr) return;
  if (StoreRecordCount() < 0) {
    // The hook has no result, so an exception is how the flush learns that the count was not
    // stored.
    throw ECvdPageManager("Saving record count", "Cannot write the record count", kErrWriteFailed);
  }
}

int32_t TCvdDataFile1::RemoveLastRecord() {
  if (recordCount_ == 0) return -kErrRecordNotFound;
  --recordCount_;
  // As for an append: the count and the cut reach the file when the write
  // bracket flushes.
  countPending_ = true;
  return 0;
}

int32_t TCvdDataFile1::DeleteAllRecords() {
  recordCount_ = 0;
  // Unlike an append, the count is written at once, and the storage is cut to the pages the header
  // needs.
  return StoreRecordCount();
}

int16_t TCvdDataFile1::StoreRecordCount() {
  uint8_t bytes[4];
  ThvMemory::WriteInteger(bytes, 0, recordCount_);
  // The count is stored unenciphered, as Reload reads it back with decrypt off.
  if (WriteAt(RecordCountPosition(), bytes, 4, false) < 0)
    return static_cast<int16_t>(-kErrWriteFailed);
  try {
    const uint64_t end = static_cast<uint64_t>(GetFileSize());
    const auto pageSize = static_cast<uint64_t>(storage_->PageSize());
    // Rounds up to whole pages of 4096 bytes: an end of 8192 needs 2 pages, 8193 needs 3. The case
    // for 0 keeps end - 1 from wrapping around.
    const uint64_t pages = end == 0 ? 1 : (end - 1) / pageSize + 1;
    // The site may stand on one of the pages about to be cut off, so it has to leave first.
    site_->LeavePage();
    storage_->SetPageCount(static_cast<int32_t>(std::min<uint64_t>(pages, INT32_MAX)));
  } catch (const std::exception&) {
    return static_cast<int16_t>(-CurrentFailure(kErrWriteFailed).Code);
  }
  // Both flags fall only after the write and the cut have succeeded; until then the next flush
  // tries a pending count again.
  recordCountClamped_ = false;
  countPending_ = false;
  return 0;
}

// ============================================================================
// Storage pass-through
// ============================================================================

int32_t TCvdDataFile1::Flush() {
  try {
    // The before-flush hook runs from within this call and stores a pending record count.
    storage_->Flush();
  } catch (const std::exception&) {
    return ReportError(CurrentFailure(kErrWriteFailed).Code, FileNameAnsi());
  }
  return 0;
}

int32_t TCvdDataFile1::DiscardChanges() {
  // Only the flag is cleared: recordCount_ still includes discarded appends until Reload or
  // RestoreRecordCount sets it back.
  countPending_ = false;
  storage_->DiscardChanges();
  return 0;
}

int32_t TCvdDataFile1::Reload() {
  // Cleared first, so that a count kept in memory cannot overwrite the stored one that is about to
  // be read.
  countPending_ = false;
  storage_->Reload();
  uint8_t bytes[4];
  if (ReadAt(RecordCountPosition(), bytes, 4, false) < 0) return -kErrReadFailed;
  // Of the header only the record count is read again; columns, checks and index names stay as
  // they are.
  ClampRecordCount(static_cast<uint32_t>(ThvMemory::ReadInteger(bytes, 0)));
  return 0;
}

int32_t TCvdDataFile1::Reopen() {
  storage_->Reopen();
  return 0;
}

// ============================================================================
// AutoInc
// ============================================================================

int32_t TCvdDataFile1::GetAutoIncValue(const uint8_t* buffer, int32_t& value) const {
  if (autoIncColumn_ == 0) {
    value = INT32_MIN;
    return -1;
  }
  value = ThvMemory::ReadInteger(buffer, columnOffsets_[autoIncColumn_ - 1]);
  return 4;
}

int32_t TCvdDataFile1::SetAutoIncValue(uint8_t* buffer, int32_t value) const {
  if (autoIncColumn_ == 0) return -1;
  ThvMemory::WriteInteger(buffer, columnOffsets_[autoIncColumn_ - 1], value);
  return 0;
}

// Below level 5 the counter exists only in tables with an AutoInc column;
// elsewhere D - 4 is the end of the header, which must not be overwritten.
int32_t TCvdDataFile1::ReadAutoIncCounter() {
  if (level_ < 5 && !hasAutoInc_) return -1;
  uint8_t bytes[4];
  if (ReadAt(AutoIncCounterPosition(), bytes, 4, false) < 0) return -kErrReadFailed;
  autoIncCounter_ = static_cast<uint32_t>(ThvMemory::ReadInteger(bytes, 0));
  return static_cast<int32_t>(autoIncCounter_);
}

int32_t TCvdDataFile1::WriteAutoIncCounter(int32_t value) {
  if (level_ < 5 && !hasAutoInc_) return -1;
  uint8_t bytes[4];
  ThvMemory::WriteInteger(bytes, 0, value);
  const int32_t result = WriteAt(AutoIncCounterPosition(), bytes, 4, false);
  // The copy in memory follows only a successful write, so it does not run ahead of the file.
  if (result == 0) autoIncCounter_ = static_cast<uint32_t>(value);
  return result;
}

int32_t TCvdDataFile1::SetAutoIncCounter(int32_t value) {
  // Changes the copy in memory only; the next successful ReadAutoIncCounter replaces it with the
  // stored value.
  autoIncCounter_ = static_cast<uint32_t>(value);
  return 0;
}

// Keeps the counter above a value that came with the record. The counter is the next number to
// hand out: at 5, a record with 9 moves it to 10, one with 5 moves it to 6, and one with 3 leaves
// it alone.
void TCvdDataFile1::AdjustAutoIncCounter(const uint8_t* buffer) {
  const int32_t counter = ReadAutoIncCounter();
  int32_t value = 0;
  if (GetAutoIncValue(buffer, value) < 0) return;
  if (counter <= value) (void)WriteAutoIncCounter(value + 1);
}

// Gives the record the counter's number unless it already brings one at least as high. With the
// counter at 7, a buffer holding 0 receives 7 and the counter becomes 8; a buffer holding 12 keeps
// it and the counter becomes 13.
void TCvdDataFile1::AssignAutoIncValue(uint8_t* buffer) {
  int32_t counter = ReadAutoIncCounter();
  int32_t value = 0;
  if (GetAutoIncValue(buffer, value) < 0) return;
  if (counter > value) {
    (void)SetAutoIncValue(buffer, counter);
  } else {
    counter = value;
  }
  (void)WriteAutoIncCounter(counter + 1);
}

void TCvdDataFile1::ReleaseAutoIncValue(int32_t value) {
  // Only the number handed out last can be taken back. With the counter at 8, releasing 7 sets it
  // to 7, while releasing 5 changes nothing, since 6 and 7 may be in use.
  if (value == ReadAutoIncCounter() - 1) (void)WriteAutoIncCounter(value);
}

// ============================================================================
// Columns, checks, ID index, index names
// ============================================================================

const TColumnDefinition& TCvdDataFile1::GetColumnDefinition(int32_t columnNo) const {
  // at raises std::out_of_range for a bad number; 0 becomes a huge index and is caught as well.
  return columns_.at(static_cast<size_t>(columnNo - 1));
}

void TCvdDataFile1::GetIdIndexColumns(TCvdIndexFields& fields) const {
  ClearIndexFields(fields);
  std::memcpy(fields.data(), idIndexColumns_, kIdIndexBytes);
}

void TCvdDataFile1::SetIdIndexColumns(const TCvdIndexFields& fields) {
  std::memcpy(idIndexColumns_, fields.data(), kIdIndexBytes);
}

int32_t TCvdDataFile1::AddCheck(std::string name, std::u16string condition) {
  // The empty third member is Text2.
  checks_.push_back({std::move(name), std::move(condition), {}});
  return 0;
}

void TCvdDataFile1::DeleteIndexName(int8_t indexNo) {
  if (indexNo >= 1 && static_cast<size_t>(indexNo) <= indexNames_.size()) {
    // Later names move down by one number, and the change stays in memory until WriteIndexNames.
    // Numbers outside the list are ignored.
    indexNames_.erase(indexNames_.begin() + (indexNo - 1));
  }
}

bool TCvdDataFile1::IsConsistent() const {
  uint32_t offset = 0;
  // Compared first, so that the loop can index both lists with the same i.
  if (columnOffsets_.size() != columns_.size()) return false;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columnOffsets_[i] != offset) return false;
    offset += columns_[i].WholeSize();
  }
  if (offset != recordSize_) return false;
  // A closed object has no storage size to compare with, so only the layout counts.
  if (!IsOpen()) return true;
  return static_cast<uint64_t>(GetFileSize()) <= static_cast<uint64_t>(storage_->SizeInBytes());
}

}  // namespace cvd
