// The table data file (".dat", ".rel"): the header that describes a table
// (columns, index names, defaults, range checks, keys, checks, foreign keys,
// the AutoInc counter and the security information) followed by the records,
// all of one fixed length. TCvdDataFile is the interface the table relation
// holds; TCvdDataFile1 implements it over a client storage.
//
// Divided into four source files:
//   data_file.cpp          the object: open, create, records, AutoInc counter,
//                          index names, positioned transfer
//   data_file_header.cpp   the byte layout of the header at levels 1 to 5
//                          (offset tables there), reading with validation and
//                          writing
//   data_file_columns.cpp  column descriptors and AddColumn
//   table_security.cpp     security field, check blocks, cipher selection,
//                          plausibility of the first record
//
// Records: record n (1-based) occupies D + (n - 1) * RecordSize ..
// D + n * RecordSize - 1, D being the data offset (the header's length).
// Each record passes through the table's cipher on its own. The file keeps no
// deletion marks and no gaps: deleting moves the last record into the hole
// (the table relation does it) and removes the last record.
//
// States: constructed -> (AddColumn, AddCheck ... CreateFile) -> open ->
// Close -> Open -> open -> Close ... An open object holds the parsed header.
//
// Invariants of an open file:
//   1. RecordSize is the sum of (Size + 1) over the columns (Relation columns
//      count 0: their Size is 0xFFFF);
//   2. ColumnOffsets[i] is the sum of the whole sizes of the columns before i;
//   3. D + RecordCount * RecordSize <= the storage's size in bytes.
//
// Results: 0 or a positive value on success, a negated engine error code on
// failure (-2 read, -3 write, -19 no such record, -72 file exists, -117 not
// supported at this level). Open raises ECvdEngine: 2 failed read, 37 file
// not found, 115 access denied, 38 wrong password or undecipherable header,
// 124 outdated Memo descriptor, 134 unknown level or damaged header.
//
// Thread-safety: none of its own; the table relation calls it inside its
// read and write brackets.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/crypto/table_encryption.h"
#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/storage/cache/client_storage.h"

namespace cvd {

class THeaderReader;
class THeaderWriter;

// Column flags the data file adds to those of the column definitions.
inline constexpr uint32_t kcfNotIndexedLink = 64;  // Link: does not count as an indexed link
inline constexpr uint32_t kcfFullFlags = 128;      // level 4: flags stored whole, not as a nibble

inline constexpr int16_t kMaxColumnCount = 1000;
inline constexpr int32_t kMaxRecordSize = 32767;
inline constexpr uint32_t kDefaultCapacity = 10000000;
inline constexpr int32_t kDataFilePageSize = 4096;
// The ID index columns are the short form of an index field list.
inline constexpr int kIdIndexEntries = kShortIndexFieldCount;
inline constexpr int kIdIndexEntrySize = kIndexFieldEntrySize;
inline constexpr int kIdIndexBytes = kIdIndexEntries * kIdIndexEntrySize;

// One column of the record layout.
struct TColumnDefinition {
  uint8_t LayoutX = 0;
  uint8_t LayoutY = 0;
  std::string Name;    // at most 40 characters
  std::string Target;  // Link and Relation: the target table's base name
  // Bytes the column occupies minus one; 0xFFFF for a column that occupies
  // none (Relation). Not the whole size of the record codec.
  uint16_t Size = 0;
  uint16_t Length = 0;
  uint8_t ColumnType = 0;
  uint32_t Flags = 0;
  std::u16string DefaultText;
  std::string AttributeText;
  uint16_t LinkAttr1 = 0;
  uint16_t LinkAttr2 = 0;
  uint8_t LinkAttr3 = 0;
  uint16_t LinkAttr4 = 0;
  std::u16string EnumValues;  // line-feed separated

  // The bytes the column occupies in the record (0 for Relation).
  uint32_t WholeSize() const noexcept { return static_cast<uint16_t>(Size + 1); }
  bool operator==(const TColumnDefinition&) const = default;
};
using TTableDefinition = std::vector<TColumnDefinition>;

// A check constraint; Text2 is stored only at level 5.
struct TConstraint {
  std::string Name;
  std::u16string Condition;
  std::u16string Text2;
  bool operator==(const TConstraint&) const = default;
};

struct TCvdRangeCheck {
  uint16_t ColumnNo = 0;
  double Low = 0;
  double High = 0;
  bool operator==(const TCvdRangeCheck&) const = default;
};

// Code and Windows-1252 description; the table relation passes the session's
// SetError.
using TCvdErrorReporter = std::function<void(uint16_t code, const std::string& text)>;

// Data bytes of a value buffer per type: Char, Byte, Boolean, Enum 1; string
// and WideString 512; SmallInt 2; Float 8 (6 below level 2); Date, Memo,
// AutoInc, Link, Blob, Time, LongInt, WideMemo 4; TimeStamp, LargeInt 8;
// GUID 16; every other code 0.
int32_t ColumnTypeDataSize(uint16_t type, int16_t level) noexcept;
// Characters a String or WideString column holds.
int32_t CharacterCapacity(const TColumnDefinition& definition) noexcept;
// The items of a comma list (blanks around items skipped) joined by line
// feeds; the count, or -117 at a 16th item.
int16_t ParseEnumValues(std::string_view text, std::u16string& values);

class TCvdDataFile {
 public:
  explicit TCvdDataFile(TCvdErrorReporter onError);
  virtual ~TCvdDataFile();
  TCvdDataFile(const TCvdDataFile&) = delete;
  TCvdDataFile& operator=(const TCvdDataFile&) = delete;

  virtual bool MarksDeletedRecords() const = 0;
  virtual ThvFileSystem& GetFileSystem() const = 0;
  virtual bool IsOpen() const = 0;
  virtual int64_t GetFileSize() const = 0;
  virtual uint16_t GetStoredColumnCount() const = 0;
  virtual int32_t GetRecordCount() const = 0;
  virtual int32_t GetAutoIncValue(const uint8_t* buffer, int32_t& value) const = 0;
  virtual int32_t SetAutoIncValue(uint8_t* buffer, int32_t value) const = 0;
  virtual int32_t Open(bool readOnly, bool exclusive, TCvdNamedDefs& candidateKeys,
                       TCvdNamedDefs& foreignKeys) = 0;
  virtual int32_t CreateFile(const TCvdNamedDefs& candidateKeys,
                             const TCvdNamedDefs& foreignKeys) = 0;
  virtual int32_t Close() = 0;
  virtual int32_t DeleteAllRecords() = 0;
  virtual int32_t BeforeClose() = 0;
  virtual int32_t Flush() = 0;
  virtual int32_t DiscardChanges() = 0;
  virtual int32_t Reload() = 0;
  virtual bool CanAppend() const = 0;
  virtual bool IsValidColumnName(std::string_view name) const = 0;
  virtual int16_t AddColumn(const std::string& name, int16_t type, int32_t size, uint16_t flags,
                            const std::string& text, const std::string& defaultText) = 0;
  // Get clears Fields and fills its first 10 entries; Set keeps Fields'
  // first 10 entries.
  virtual void GetIdIndexColumns(TCvdIndexFields& fields) const = 0;
  virtual void SetIdIndexColumns(const TCvdIndexFields& fields) = 0;
  virtual int32_t AddCheck(std::string name, std::u16string condition) = 0;
  virtual int32_t FirstRecordNo() const = 0;
  virtual int32_t NextRecordNo(int32_t recordNo) const = 0;
  virtual int32_t PriorRecordNo(int32_t recordNo) const = 0;
  virtual int32_t LastRecordNo() const = 0;
  virtual int32_t ReadRecord(int32_t recordNo, uint8_t* buffer) = 0;
  virtual int32_t WriteRecord(int32_t recordNo, uint8_t* buffer) = 0;
  virtual int32_t AppendRecord(uint8_t* buffer) = 0;
  virtual int32_t RemoveLastRecord() = 0;
  virtual int32_t Reopen() = 0;
  virtual int32_t ReadAutoIncCounter() = 0;
  virtual int32_t WriteAutoIncCounter(int32_t value) = 0;
  virtual int32_t SetAutoIncCounter(int32_t value) = 0;
  virtual int32_t ReadIndexNames() = 0;
  virtual int32_t WriteIndexNames() = 0;
  virtual void DeleteIndexName(int8_t indexNo) = 0;

  // Calls OnError and answers -Code.
  int16_t ReportError(uint16_t code, const std::string& description) const;

  TCvdEncryption* Cipher() const noexcept { return cipher_.get(); }
  // The password for the next CreateFile or Open. The file keeps it only
  // until its cipher and verifier exist: a successful CreateFile or Open
  // wipes it, and there is no getter.
  void SetPassword(std::u16string password);
  const std::vector<TConstraint>& Checks() const noexcept { return checks_; }
  TCvdEncryptionMethod SecurityLevel() const noexcept { return securityLevel_; }
  void SetSecurityLevel(TCvdEncryptionMethod level) noexcept { securityLevel_ = level; }
  int16_t Level() const noexcept { return level_; }
  void SetLevel(int16_t level) noexcept { level_ = level; }
  uint32_t Capacity() const noexcept { return capacity_; }
  void SetCapacity(uint32_t capacity) noexcept { capacity_ = capacity; }
  uint16_t RecordSize() const noexcept { return recordSize_; }
  // The table relation edits the list and then calls WriteIndexNames.
  std::vector<std::string>& IndexNames() noexcept { return indexNames_; }
  const std::string& LanguageDriver() const noexcept { return languageDriver_; }
  void SetLanguageDriver(std::string name) { languageDriver_ = std::move(name); }
  bool HasAutoInc() const noexcept { return hasAutoInc_; }
  bool HasMemo() const noexcept { return hasMemo_; }
  bool HasBlob() const noexcept { return hasBlob_; }

 protected:
  TCvdErrorReporter onError_;
  // Wipes the password and its buffer.
  void WipePassword() noexcept;

  std::unique_ptr<TCvdEncryption> cipher_;
  std::u16string password_;
  std::vector<TConstraint> checks_;
  TCvdEncryptionMethod securityLevel_ = TCvdEncryptionMethod::temNone;
  int16_t level_ = 4;
  uint32_t capacity_ = kDefaultCapacity;
  uint16_t recordSize_ = 0;
  std::vector<std::string> indexNames_;
  std::string languageDriver_;
  bool hasAutoInc_ = false;
  bool hasMemo_ = false;
  bool hasBlob_ = false;
};

class TCvdDataFile1 final : public TCvdDataFile {
 public:
  // Takes the storage (its FileName set, closed).
  TCvdDataFile1(std::unique_ptr<TCvdClientStorage> storage, TCvdErrorReporter onError);
  ~TCvdDataFile1() override;

  bool MarksDeletedRecords() const override { return false; }
  ThvFileSystem& GetFileSystem() const override { return storage_->FileSystem(); }
  bool IsOpen() const override { return storage_ != nullptr && storage_->IsOpen(); }
  // D + RecordSize * RecordCount, in 64 bits.
  int64_t GetFileSize() const override;
  uint16_t GetStoredColumnCount() const override { return storedColumnCount_; }
  int32_t GetRecordCount() const override { return recordCount_; }
  // 4 with Value from the AutoInc column of Buffer; -1 and INT32_MIN without one.
  int32_t GetAutoIncValue(const uint8_t* buffer, int32_t& value) const override;
  // 0, or -1 without AutoInc column.
  int32_t SetAutoIncValue(uint8_t* buffer, int32_t value) const override;

  // Opens the storage and reads the header, adding the keys of levels 4 and
  // 5 to the lists. A record count larger than the file holds is lowered in
  // memory only; it reaches the file when the caller, holding the write
  // level, calls StoreRecordCount (done here when opened exclusive and
  // writable). Raises ECvdEngine; the object is closed again then.
  int32_t Open(bool readOnly, bool exclusive, TCvdNamedDefs& candidateKeys,
               TCvdNamedDefs& foreignKeys) override;
  // Writes a new file with the header of the columns added; the file stays
  // open. 0 or a negative code (the file is then deleted again).
  int32_t CreateFile(const TCvdNamedDefs& candidateKeys, const TCvdNamedDefs& foreignKeys) override;
  int32_t Close() override;
  int32_t DeleteAllRecords() override;
  int32_t BeforeClose() override { return 0; }
  // 0, or -3 reported through OnError with the file name.
  int32_t Flush() override;
  int32_t DiscardChanges() override;
  int32_t Reload() override;
  bool CanAppend() const override { return recordCount_ != INT32_MAX; }
  bool IsValidColumnName(std::string_view name) const override;
  // Appends a column to a table about to be created; 0 or a negated error
  // code (reported through OnError, except the -117 of ParseEnumValues).
  int16_t AddColumn(const std::string& name, int16_t type, int32_t size, uint16_t flags,
                    const std::string& text, const std::string& defaultText) override;
  void GetIdIndexColumns(TCvdIndexFields& fields) const override;
  void SetIdIndexColumns(const TCvdIndexFields& fields) override;
  int32_t AddCheck(std::string name, std::u16string condition) override;
  int32_t FirstRecordNo() const override;
  int32_t NextRecordNo(int32_t recordNo) const override;
  int32_t PriorRecordNo(int32_t recordNo) const override;
  int32_t LastRecordNo() const override;
  // 0, or -2 (also for a record number outside 1 .. RecordCount).
  int32_t ReadRecord(int32_t recordNo, uint8_t* buffer) override;
  // 0, or -3; Buffer keeps its plain bytes.
  int32_t WriteRecord(int32_t recordNo, uint8_t* buffer) override;
  // Both keep the new count in memory; it reaches the header, and a
  // removal's cut the file, when the storage next flushes.
  int32_t AppendRecord(uint8_t* buffer) override;
  int32_t RemoveLastRecord() override;
  // The count kept in memory set back to Count, for an operation whose
  // appends or removals were taken back with the pages they wrote.
  void RestoreRecordCount(int32_t count) {
    if (count == recordCount_) return;
    recordCount_ = count;
    countPending_ = true;
  }
  int32_t Reopen() override;
  int32_t ReadAutoIncCounter() override;
  int32_t WriteAutoIncCounter(int32_t value) override;
  int32_t SetAutoIncCounter(int32_t value) override;
  int32_t ReadIndexNames() override;
  int32_t WriteIndexNames() override;
  void DeleteIndexName(int8_t indexNo) override;

  // Writes RecordCount at its header offset and cuts the storage to the
  // pages the records need. 0 or -3.
  int16_t StoreRecordCount();
  // The before-flush hook of the storage: stores a count kept in memory.
  void StorePendingCount();
  void AdjustAutoIncCounter(const uint8_t* buffer);
  void AssignAutoIncValue(uint8_t* buffer);
  void ReleaseAutoIncValue(int32_t value);

  // 1-based. REQUIRES: 1 <= ColumnNo <= column count.
  const TColumnDefinition& GetColumnDefinition(int32_t columnNo) const;
  const TTableDefinition& Columns() const noexcept { return columns_; }
  int16_t ColumnCount() const noexcept { return static_cast<int16_t>(columns_.size()); }
  const std::vector<uint16_t>& ColumnOffsets() const noexcept { return columnOffsets_; }
  const std::vector<TCvdRangeCheck>& RangeChecks() const noexcept { return rangeChecks_; }
  uint16_t AutoIncColumn() const noexcept { return autoIncColumn_; }
  uint32_t AutoIncCounter() const noexcept { return autoIncCounter_; }
  // The data offset D of an open file.
  uint64_t DataOffset() const noexcept { return position_; }
  // Open lowered the stored record count to the records the file holds.
  bool RecordCountClamped() const noexcept { return recordCountClamped_; }
  TCvdClientStorage& Storage() const noexcept { return *storage_; }

  // Invariants 1 to 3 (for tests).
  bool IsConsistent() const;

 private:
  // ---- data_file.cpp ----
  // Positioned transfer through the site, page by page. 0, or -2 / -3.
  int32_t ReadAt(uint64_t position, uint8_t* buffer, uint32_t count, bool decrypt);
  // Page and offset of Count bytes at Position when they lie in one page
  // (and the page size is a power of two); false otherwise.
  bool InOnePage(uint64_t position, uint32_t count, int32_t& page, int32_t& offset) const;
  int32_t WriteAt(uint64_t position, const uint8_t* buffer, uint32_t count, bool encrypt);
  // Calls Piece(page, offset in page, bytes done, bytes) for each page the
  // range touches. False for a page number beyond 32 bits.
  template <class TPiece>
  bool ForEachPiece(uint64_t position, uint32_t count, TPiece piece);
  uint64_t RecordPosition(int32_t recordNo) const noexcept;
  uint64_t AutoIncCounterPosition() const noexcept;
  uint64_t RecordCountPosition() const noexcept;
  std::string FileNameAnsi() const;
  std::string SideFileName() const;
  void BuildColumnLayout();
  void FreeHeaderState() noexcept;

  // ---- data_file_header.cpp ----
  void ReadHeader(TCvdNamedDefs& candidateKeys, TCvdNamedDefs& foreignKeys);
  void ReadHeaderClassic(THeaderReader& reader, TCvdNamedDefs& candidateKeys,
                         TCvdNamedDefs& foreignKeys);
  void ReadHeaderLevel5(THeaderReader& reader, TCvdNamedDefs& candidateKeys,
                        TCvdNamedDefs& foreignKeys);
  void ReadLevel5Body(THeaderReader& body, TCvdNamedDefs& candidateKeys,
                      TCvdNamedDefs& foreignKeys);
  void ReadIndexNameBlock(THeaderReader& reader);
  void ReadSideFile(std::vector<std::string>& names);
  void WriteHeader(const TCvdNamedDefs& candidateKeys, const TCvdNamedDefs& foreignKeys);
  void WriteHeaderClassic(THeaderWriter& writer, const TCvdNamedDefs& candidateKeys,
                          const TCvdNamedDefs& foreignKeys);
  void WriteHeaderLevel5(THeaderWriter& writer, const TCvdNamedDefs& candidateKeys,
                         const TCvdNamedDefs& foreignKeys);
  void EncodeIndexNameBlock(uint8_t* block) const;
  int32_t WriteSideFile();
  void FinishColumnsRead(TTableDefinition& stored);
  uint64_t HeaderLimit() const;
  THeaderReader FileReader();
  // RecordCount := StoredCount, lowered to the whole records the file holds.
  void ClampRecordCount(uint32_t storedCount);
  void ValidateCounts(uint32_t columnCount, uint32_t recordSize, uint32_t capacity) const;
  [[noreturn]] void RaiseDamaged() const;

  // ---- data_file_columns.cpp ----
  void ReadDescriptorClassic(THeaderReader& reader, TColumnDefinition& column) const;
  void WriteDescriptorClassic(THeaderWriter& writer, const TColumnDefinition& column) const;
  void ReadDescriptorLevel4(THeaderReader& reader, TColumnDefinition& column) const;
  void WriteDescriptorLevel4(THeaderWriter& writer, const TColumnDefinition& column) const;
  uint32_t FlagsFromNibble(uint8_t nibble, uint8_t type) const noexcept;
  static uint8_t NibbleFromFlags(uint32_t flags) noexcept;
  bool IsSaneColumnSize(const TColumnDefinition& column) const noexcept;
  void CheckDescriptor(const THeaderReader& reader, const TColumnDefinition& column) const;
  void MakeNamesUnique();

  // ---- table_security.cpp ----
  std::string BuildSecurityField() const;
  bool SelectCipherFromField(const std::string& field);
  bool SelectCipherFromLevel();
  bool VerifyFirstRecord();
  void WriteCheckBlock4(THeaderWriter& writer);
  // Block: the stored u16 count and the 80 enciphered bytes.
  bool VerifyCheckBlock4(const uint8_t* block);
  bool KeepsLevel5Verifier() const noexcept;
  // The key block of the Blowfish and Rijndael levels (table_security.cpp).
  bool UsesKeyBlock() const noexcept;
  // The (unscrambled) security field names Blowfish or Rijndael.
  static bool IsBlockCipherField(const std::string& field);
  void NewKeyBlock();
  void ReadKeyBlock(THeaderReader& reader);
  void WriteKeyBlock(THeaderWriter& writer) const;
  // The block cipher of SecurityLevel under Password and the key block:
  // False when there is no key block or the password does not match it.
  bool MakeBlockCipher();
  void WriteLevel5Security(THeaderWriter& body);
  bool VerifyLevel5Security(THeaderReader& body);

  // Salt, work factor and password check of a cipher-level table; Fresh
  // until its check has been derived for a new header.
  struct TKeyBlock {
    static constexpr uint32_t kBytes = TCvdTableKey::kSaltBytes + 4 + TCvdTableKey::kCheckBytes;
    std::array<uint8_t, TCvdTableKey::kSaltBytes> Salt{};
    uint32_t Iterations = 0;
    std::array<uint8_t, TCvdTableKey::kCheckBytes> Check{};
    bool Present = false;
    bool Fresh = false;
  };

  std::unique_ptr<TCvdClientStorage> storage_;
  std::unique_ptr<TCvdStoragePageSite> site_;
  TKeyBlock keyBlock_;
  int32_t recordCount_ = 0;
  TTableDefinition columns_;
  uint64_t position_ = 0;
  uint16_t autoIncColumn_ = 0;
  uint16_t storedColumnCount_ = 0;
  std::vector<TCvdRangeCheck> rangeChecks_;
  uint8_t idIndexColumns_[kIdIndexBytes] = {};
  uint32_t autoIncCounter_ = 0;
  std::vector<uint16_t> columnOffsets_;
  bool recordCountClamped_ = false;
  // Appended records whose count is not in the header page yet.
  bool countPending_ = false;
  std::vector<uint8_t> scratch_;
};

}  // namespace cvd
