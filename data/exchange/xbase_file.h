// dBase files: a ".dbf" of fixed-length records and, for memo fields, a
// memo file (".dbt" written; ".dbt" or ".fpt" read, found whatever the
// letter case of their names through the file-system object).
//
// Layout (little-endian): a 32-byte header (version 0x03, or 0x83 with
// memos; 0x8B and 0xF5 read as well), one 32-byte descriptor per field, the
// terminator 0x0D, then the records, each a deletion flag (blank or '*')
// and the fields as text of their exact lengths; a written file ends with
// 0x1A. Memo files hold blocks (512 bytes written); block 0 is the header
// with the next free block. A memo written here ends with at least two 0x1A
// bytes, so every reader that stops at the first or at a pair of them finds
// its end; readers of dBase IV and FoxPro memos skip the 8-byte block header
// and take the length from it, FoxPro's block size from its header.
//
// Every count, length and offset of a file read is checked against the
// file before it is used: the header length is 32 x (fields + 1) + 1, the
// field lengths add up to the record length and the records fit the file.
// A file that fails is damaged (kErrReadFailed); a version it does not
// know answers kDbaseUnknownVersion.
//
// Results are 0 or a negated engine code. Field numbers are 1-based.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/files/file_system.h"

namespace cvd::data {

struct TXbaseField {
  std::string Name;  // up to 10 characters
  char Type = 'C';
  uint16_t Offset = 0;  // in the record, the first field at 1
  uint8_t Length = 0;
  uint8_t Decimals = 0;
  // The engine column a field was made from (0 for a file that was read):
  // a time goes into its 5 characters as hh:mm.
  int EngineType = 0;
};

// A column to export: its name and engine type, the character count of
// texts, the digits and decimals of floats.
struct TXbaseColumn {
  std::string Name;
  int Type = 0;
  int CharLength = 0;
  int Digits = 0;
  int Precision = 0;
};

enum class TXbaseMemoKind : uint8_t { DBase3, BlockHeader };

struct TXbaseFile {
  ThvFileSystem* FileSystem = nullptr;
  std::string FileName;
  int32_t Handle = -1;
  int64_t FileSize = 0;
  std::string MemoName;
  int32_t MemoHandle = -1;
  TXbaseMemoKind MemoKind = TXbaseMemoKind::DBase3;
  bool MemoIsFoxPro = false;  // lengths big-endian
  uint32_t NextMemoBlock = 0;
  uint32_t MemoBlockSize = 512;
  int64_t MemoSize = 0;
  std::array<uint8_t, 32> Header{};
  std::vector<TXbaseField> Fields;
  bool Oem = false;
  std::vector<uint8_t> Record;
  // Memos read since open that point beyond their file or could not be read.
  int32_t MemoErrors = 0;

  uint8_t Version() const noexcept { return Header[0]; }
  uint32_t RecordCount() const noexcept;
  void SetRecordCount(uint32_t count) noexcept;
  uint16_t HeaderLength() const noexcept;
  uint16_t RecordLength() const noexcept;
  bool HasMemoFile() const noexcept { return MemoHandle >= 0; }
};

namespace dbase {

// The dBase name of a column name: umlauts expanded, hyphens dropped, cut
// to 10 characters, upper case.
std::string DbaseFieldName(std::string_view name);
// The structure of the first Count columns (all for 0 or too many): names
// made unique, texts capped at 254 characters.
void CopyStructure(TXbaseFile& file, std::span<const TXbaseColumn> columns, int count, bool oem);
int16_t CreateDbf(ThvFileSystem& fileSystem, const std::string& name, TXbaseFile& file);
int16_t OpenDbf(ThvFileSystem& fileSystem, const std::string& name, bool oem, TXbaseFile& file);
// Record N into the buffer: 0, or kErrReadFailed negated.
int16_t ReadRecord(TXbaseFile& file, int32_t n);
// The buffer as record N; -1 appends (the record count grows first).
int16_t WriteRecord(TXbaseFile& file, int32_t n);
std::string GetFieldName(const TXbaseFile& file, int field);
// The text of a field of the current record: C, N, F trimmed; D as
// dd.mm.yyyy; L "True", "False" or empty for NULL ("?" or blank); M the
// memo text.
std::string GetFieldText(TXbaseFile& file, int field);
// Stores Text into a field of the buffer; ETable with kErrWriteFailed,
// naming the field, for a text the field cannot hold (too wide, no number,
// no date). L takes the empty text as NULL ("?").
void SetFieldText(TXbaseFile& file, int field, std::string_view text);
bool IsDeleted(const TXbaseFile& file);
void ClearDeleted(TXbaseFile& file);
void CloseDbf(TXbaseFile& file);
// The memo text starting at Block (block 0: none). False when the block
// lies beyond the memo file or cannot be read (the text is then empty and
// MemoErrors counts it).
bool ReadMemo(TXbaseFile& file, uint32_t block, std::string& text);
// Writes a new memo: its first block, or a negated error.
int32_t WriteMemo(TXbaseFile& file, std::string_view text);
// Block 0 written, the memo file closed.
int16_t FinishMemoFile(TXbaseFile& file);
// The record count and the end byte written, the file closed.
int16_t FinishDbf(TXbaseFile& file);

}  // namespace dbase
}  // namespace cvd::data
