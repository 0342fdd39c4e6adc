// dBase files: structure, create and open with the header checks, records,
// field texts and memos.
#include "data/exchange/xbase_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/char_case.h"
#include "engine/foundation/text/code_page.h"
#include "engine/foundation/text/text_forms.h"
#include "engine/foundation/time/date_text.h"
#include "engine/session/api/api_external.h"
#include "engine/storage/record/column_type.h"

namespace cvd::data {

namespace {

// Builds, writes and reads dBase tables and their memo files, with all state in the TXbaseFile
// passed to each function. For a target, CopyStructure fills header and fields, CreateDbf writes
// them, SetFieldText and WriteRecord add records, and FinishMemoFile and then FinishDbf close. For
// a source, OpenDbf checks the header against the file and builds the fields, ReadRecord loads the
// Record buffer and GetFieldText turns its bytes into text. Record and field numbers start at 1.
// File operations return negative codes, while refused values raise ETable.
constexpr uint8_t kDateBytes[3] = {0x5A, 0x06, 0x1A};
// Written memo files use this block size throughout. When reading, MemoBlockSize counts instead,
// since a foreign file may have another.
constexpr uint32_t kWrittenMemoBlock = 512;
constexpr size_t kMaxCharField = 254;
constexpr size_t kFoxProBackLink = 263;

// The low byte comes first. The top byte is widened to unsigned before the shift, because shifting
// it as an int could reach the sign bit.
uint32_t GetU32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t GetU32BigEndian(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A dot counts only after the last slash, so a dot in a directory name is left alone: "a.b/c"
// stays whole and "a.b/c.dbf" becomes "a.b/c".
std::string BaseName(const std::string& name) {
  const size_t slash = name.find_last_of("\\/");
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    return name.substr(0, dot);
  }
  return name;
}

// A short transfer counts as a failure, so callers need to test only one result. The count is
// passed on as 32 bits.
bool WriteAll(ThvFileSystem& fs, int32_t handle, const void* data, int64_t at, size_t count) {
  return fs.WriteFile(handle, data, at, static_cast<int32_t>(count)) ==
         static_cast<int32_t>(count);
}

bool ReadAll(ThvFileSystem& fs, int32_t handle, void* data, int64_t at, size_t count) {
  return fs.ReadFile(handle, data, at, static_cast<int32_t>(count)) ==
         static_cast<int32_t>(count);
}

[[noreturn]] void FieldFailure(const TXbaseField& field, const char* what) {
  throw ETable::Fmt(kErrWriteFailed, "Field %s: %s", field.Name.c_str(), what);
}

std::string Trimmed(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end && static_cast<unsigned char>(s[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(s[end - 1]) <= 32) --end;
  return std::string(s.substr(begin, end - begin));
}

// The number of a numeric text as a field of Length with Decimals.
std::string NumberText(const TXbaseField& field, std::string_view text) {
  // Blanks are dropped wherever they stand and a comma becomes a point, so "1 234,5" is read as
  // 1234.5. A text with both a thousands point and a comma ends up with two points and is refused
  // below.
  std::string number;
  for (char c : text) {
    if (c != ' ') number.push_back(c == ',' ? '.' : c);
  }
  // std::from_chars takes a leading minus but no plus.
  if (!number.empty() && number[0] == '+') number.erase(0, 1);
  std::string out;
  int64_t whole = 0;
  // Whole numbers for a field without decimals stay integers, since a double would lose digits
  // beyond 2^53. Everything else takes the double path and is rounded to the field's decimals:
  // 99,94 with one decimal becomes 99.9.
  const auto [endWhole, errWhole] = std::from_chars(number.data(), number.data() + number.size(), whole);
  if (field.Decimals == 0 && errWhole == std::errc() && endWhole == number.data() + number.size()) {
    out = std::to_string(whole);
  } else {
    double value = 0;
    const auto [end, err] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || err != std::errc() || end != number.data() + number.size()) {
      FieldFailure(field, "the value is no number");
    }
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(field.Decimals), value);
    out = buffer;
  }
  // A number is never cut, because the remaining digits would read as another value. With one
  // decimal and a length of 5, 12345,5 needs seven characters and is refused.
  if (out.size() > field.Length) FieldFailure(field, "the number is too wide for the field");
  return std::string(field.Length - out.size(), ' ') + out;
}

}  // namespace

// Count and lengths are decoded from the header bytes at each call and have no copy elsewhere, so
// what WriteRecord writes to the file is also what the offsets are computed from.
uint32_t TXbaseFile::RecordCount() const noexcept { return GetU32(&Header[4]); }
void TXbaseFile::SetRecordCount(uint32_t count) noexcept { PutU32(&Header[4], count); }
uint16_t TXbaseFile::HeaderLength() const noexcept {
  return static_cast<uint16_t>(Header[8] | (Header[9] << 8));
}
uint16_t TXbaseFile::RecordLength() const noexcept {
  return static_cast<uint16_t>(Header[10] | (Header[11] << 8));
}

namespace dbase {

// Umlauts are expanded before the cut, so their extra letters count towards the ten and an
// expansion may be split. A name can also come out empty, which CopyStructure has to deal with.
std::string DbaseFieldName(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == 0) break;
    out += UmlautExpansion(c);
  }
  if (out.size() > 10) out.resize(10);
  UpperCaseStr(out);
  return out;
}

// Translates engine columns into dBase fields and fills the header in memory, touching no file. A
// count below 1 or above the number of columns takes all of them.
void CopyStructure(TXbaseFile& file, std::span<const TXbaseColumn> columns, int count, bool oem) {
  const size_t fieldCount =
      count >= 1 && static_cast<size_t>(count) <= columns.size() ? static_cast<size_t>(count)
                                                                 : columns.size();
  file.Header.fill(0);
  file.Fields.clear();
  file.Oem = oem;
  bool memo = false;
  // Starts at 1 for the deletion flag in front of the fields. It is kept in 32 bits so that the
  // sum itself does not wrap.
  uint32_t recordLength = 1;
  for (size_t i = 0; i < fieldCount; ++i) {
    const TXbaseColumn& column = columns[i];
    TXbaseField field;
    switch (column.Type) {
      case ctString:
      case ctWideString:
        // The length is a single byte in the descriptor. 300 becomes 254, and a missing length of
        // 0 becomes 1.
        field.Length = static_cast<uint8_t>(std::clamp<int>(column.CharLength, 1, kMaxCharField));
        break;
      // The integer widths hold the longest value with its sign: -32768 needs 6 characters,
      // -2147483648 needs 11 and the smallest 64-bit number 20.
      case ctSmallInt: field = {{}, 'N', 0, 6, 0}; break;
      case ctFloat:
        field.Type = 'N';
        // Two characters more than the digits leave room for a sign and a point: 7 digits give 9,
        // and 0 digits give the minimum of 3.
        field.Length = static_cast<uint8_t>(std::clamp(column.Digits + 2, 3, 15));
        // At least two characters stay outside the decimals. With a length of 3 and a precision of
        // 5, one decimal remains.
        field.Decimals = static_cast<uint8_t>(std::clamp(column.Precision, 0, field.Length - 2));
        break;
      case ctByte: field = {{}, 'N', 0, 3, 0}; break;
      case ctBoolean: field = {{}, 'L', 0, 1, 0}; break;
      case ctDate:
      // Only the date part of a time stamp fits this field. SetFieldText drops the time.
      case ctTimeStamp: field = {{}, 'D', 0, 8, 0}; break;
      case ctMemo:
      case ctWideMemo:
        field = {{}, 'M', 0, 10, 0};
        memo = true;
        break;
      case ctEnum: field.Length = 40; break;
      case ctAutoInc:
      case ctLink: field = {{}, 'N', 0, 10, 0}; break;
      case ctBlob: field.Length = 9; break;
      case ctRelation: field.Length = kMaxCharField; break;
      case ctTime: field.Length = 5; break;
      case ctLongInt: field = {{}, 'N', 0, 11, 0}; break;
      case ctLargeInt: field = {{}, 'N', 0, 20, 0}; break;
      case ctGuid: field.Length = 38; break;
      default: field.Length = 1; break;
    }
    // Names cut to ten characters may meet: the later one gets a number.
    std::string name = DbaseFieldName(column.Name);
    if (name.empty()) name = "FIELD";
    const auto taken = [&](const std::string& n) {
      return std::any_of(file.Fields.begin(), file.Fields.end(),
                         [&](const TXbaseField& f) { return f.Name == n; });
    };
    // Every try starts from the column's name again and shortens it just enough for the digits:
    // GROESSEMAS becomes GROESSEMA1, and from 10 on only eight letters are kept. Names are
    // compared after the change to upper case, so two that differ only in case meet as well.
    for (int n = 1; taken(name) && n < 100000; ++n) {
      const std::string digits = std::to_string(n);
      std::string base = DbaseFieldName(column.Name);
      if (base.empty()) base = "FIELD";
      base.resize(std::min(base.size(), 10 - digits.size()));
      name = base + digits;
    }
    field.Name = name;
    // Kept because the dBase type alone does not tell a time from a text. SetFieldText needs this
    // to store hours and minutes.
    field.EngineType = column.Type;
    field.Offset = static_cast<uint16_t>(recordLength);
    recordLength += field.Length;
    file.Fields.push_back(field);
  }
  // 0x83 also makes CreateDbf create the memo file.
  file.Header[0] = memo ? 0x83 : 0x03;
  std::memcpy(&file.Header[1], kDateBytes, 3);
  // One unit of 32 for the header itself, one for each field, and a byte for the terminator.
  const uint32_t headerLength = 32 * (static_cast<uint32_t>(fieldCount) + 1) + 1;
  file.Header[8] = static_cast<uint8_t>(headerLength);
  file.Header[9] = static_cast<uint8_t>(headerLength >> 8);
  // Only the low 16 bits fit. With 259 text fields of 254 the sum is 65787 and the header would
  // say 251, which CreateDbf detects by adding up again.
  file.Header[10] = static_cast<uint8_t>(recordLength);
  file.Header[11] = static_cast<uint8_t>(recordLength >> 8);
}

// Expects header and fields from CopyStructure. After a failure, handles that were already opened
// stay in the file structure until CloseDbf is called.
int16_t CreateDbf(ThvFileSystem& fileSystem, const std::string& name, TXbaseFile& file) {
  CloseDbf(file);
  file.FileSystem = &fileSystem;
  file.FileName = name;
  file.MemoBlockSize = kWrittenMemoBlock;
  file.MemoKind = TXbaseMemoKind::DBase3;
  file.MemoIsFoxPro = false;
  file.MemoErrors = 0;
  // Too many wide fields overflow the 16-bit record length.
  uint32_t sum = 1;
  for (const TXbaseField& field : file.Fields) sum += field.Length;
  // Done before CreateFile, so a structure that does not fit replaces no existing file.
  if (sum != file.RecordLength() || file.HeaderLength() != 32 * (file.Fields.size() + 1) + 1) {
    return -kErrWriteFailed;
  }
  file.Handle = fileSystem.CreateFile(name);
  if (file.Handle < 0) return -kErrOpenFailed;
  if (!WriteAll(fileSystem, file.Handle, file.Header.data(), 0, 32)) return -kErrWriteFailed;
  if (file.Version() > 0x80) {
    file.MemoName = BaseName(name) + ".dbt";
    file.MemoHandle = fileSystem.CreateFile(file.MemoName);
    if (file.MemoHandle < 0) return -kErrOpenFailed;
    // Block 0 is the memo file's header, so the first text goes to block 1. This also leaves 0
    // free to mean no memo.
    file.NextMemoBlock = 1;
    std::vector<uint8_t> block(kWrittenMemoBlock, 0);
    PutU32(block.data(), 1);
    if (!WriteAll(fileSystem, file.MemoHandle, block.data(), 0, block.size())) {
      return -kErrWriteFailed;
    }
    file.MemoSize = kWrittenMemoBlock;
  }
  for (size_t i = 0; i < file.Fields.size(); ++i) {
    const TXbaseField& field = file.Fields[i];
    uint8_t d[32] = {};
    // At most ten characters are copied into a zeroed descriptor, so the name always ends with a
    // zero byte.
    std::memcpy(d, field.Name.data(), std::min<size_t>(field.Name.size(), 10));
    d[11] = static_cast<uint8_t>(field.Type);
    PutU32(&d[12], field.Offset);
    d[16] = field.Length;
    d[17] = field.Decimals;
    if (!WriteAll(fileSystem, file.Handle, d, 32 * static_cast<int64_t>(i + 1), 32)) {
      return -kErrWriteFailed;
    }
  }
  // The terminator is the last header byte, and the end mark behind it stands where the first
  // record will go. WriteRecord overwrites the mark and writes a new one after the last record.
  const uint8_t end[2] = {0x0D, 0x1A};
  if (!WriteAll(fileSystem, file.Handle, end, file.HeaderLength() - 1, 2)) return -kErrWriteFailed;
  file.FileSize = file.HeaderLength() + 1;
  // A blank flag byte means not deleted, and blank fields are empty, so the buffer starts as a
  // valid empty record.
  file.Record.assign(file.RecordLength(), ' ');
  return 0;
}

namespace {

// The memo file beside a dBase file: ".dbt", else ".fpt" (FoxPro: lengths
// big-endian, the block size from its header).
void OpenMemoFile(ThvFileSystem& fs, TXbaseFile& file) {
  const std::string base = BaseName(file.FileName);
  file.MemoName = base + ".dbt";
  file.MemoHandle = fs.OpenFile(file.MemoName, fmOpenRead | fmShareDenyWrite);
  file.MemoIsFoxPro = false;
  if (file.MemoHandle < 0) {
    file.MemoName = base + ".fpt";
    file.MemoHandle = fs.OpenFile(file.MemoName, fmOpenRead | fmShareDenyWrite);
    // A missing memo file is not an error: the handle stays negative and ReadMemo returns empty
    // texts.
    if (file.MemoHandle < 0) return;
    file.MemoIsFoxPro = true;
    file.MemoKind = TXbaseMemoKind::BlockHeader;
  }
  file.MemoSize = fs.GetFileSize(file.MemoHandle);
  uint8_t header[32] = {};
  // With a memo file too short for a header, the block size of 512 set by OpenDbf stays in force.
  if (file.MemoSize >= 32 && ReadAll(fs, file.MemoHandle, header, 0, 32)) {
    if (file.MemoIsFoxPro) {
      file.NextMemoBlock = GetU32BigEndian(header);
      const uint32_t size = (header[6] << 8) | header[7];
      file.MemoBlockSize = size >= 1 ? size : 64;
    } else {
      file.NextMemoBlock = GetU32(header);
      const uint32_t size = header[20] | (header[21] << 8);
      // dBase IV keeps its block size in the header; dBase III has none.
      if (file.Version() == 0x8B && size >= 64 && size % 64 == 0) file.MemoBlockSize = size;
    }
  }
}

}  // namespace

// Accepts a file only when version, header length, field lengths, record count and file size
// agree. Each refusal closes the file again, so a handle of 0 or more means that the file passed.
int16_t OpenDbf(ThvFileSystem& fileSystem, const std::string& name, bool oem, TXbaseFile& file) {
  CloseDbf(file);
  file.FileSystem = &fileSystem;
  file.FileName = name;
  file.Oem = oem;
  file.MemoKind = TXbaseMemoKind::DBase3;
  file.MemoBlockSize = 512;
  file.MemoErrors = 0;
  file.Header.fill(0);
  file.Handle = fileSystem.OpenFile(name, fmOpenRead | fmShareDenyWrite);
  if (file.Handle < 0) return -kErrOpenFailed;
  const auto damaged = [&] {
    CloseDbf(file);
    return static_cast<int16_t>(-kErrReadFailed);
  };
  file.FileSize = fileSystem.GetFileSize(file.Handle);
  if (file.FileSize < 32 || !ReadAll(fileSystem, file.Handle, file.Header.data(), 0, 32)) {
    return damaged();
  }
  const uint8_t version = file.Version();
  if (version != 0x03 && version != 0x83 && version != 0x8B && version != 0xF5) {
    CloseDbf(file);
    return kDbaseUnknownVersion;
  }
  // A version 0xF5 file gets its memo kind only in OpenMemoFile, when a .fpt file is found.
  if (version == 0x8B) file.MemoKind = TXbaseMemoKind::BlockHeader;
  const uint32_t headerLength = file.HeaderLength();
  const uint32_t recordLength = file.RecordLength();
  // The lower limit keeps the subtraction below from wrapping, and the upper one keeps the
  // descriptors inside the file.
  if (headerLength < 34 || headerLength > file.FileSize || recordLength < 1) return damaged();
  std::vector<uint8_t> descriptors(headerLength - 32);
  if (!ReadAll(fileSystem, file.Handle, descriptors.data(), 32, descriptors.size())) {
    return damaged();
  }
  // The descriptors end at the terminator; FoxPro keeps a 263-byte
  // back link after it.
  size_t fieldCount = 0;
  // The size is tested before the byte, so a header without a terminator cannot lead the loop past
  // the buffer.
  while (32 * (fieldCount + 1) <= descriptors.size() && descriptors[32 * fieldCount] != 0x0D) {
    ++fieldCount;
  }
  // The header length that this number of fields calls for, 97 for two fields. The descriptors
  // were read from byte 32 on, so the terminator, the last header byte, has the index plain - 33,
  // here 64.
  const size_t plain = 32 * (fieldCount + 1) + 1;
  if (fieldCount == 0 || descriptors.size() < plain - 32 || descriptors[plain - 33] != 0x0D ||
      (headerLength != plain && headerLength != plain + kFoxProBackLink)) {
    return damaged();
  }
  uint32_t sum = 1;
  bool memo = false;
  for (size_t i = 0; i < fieldCount; ++i) {
    const uint8_t* d = &descriptors[32 * i];
    TXbaseField field;
    // The name takes 11 bytes and may lack its closing zero, so the search stops there and at most
    // ten characters are used.
    const size_t nameLength = std::find(d, d + 11, 0) - d;
    field.Name.assign(reinterpret_cast<const char*>(d), std::min<size_t>(nameLength, 10));
    field.Type = static_cast<char>(d[11]);
    field.Length = d[16];
    field.Decimals = d[17];
    // Offsets are added up from the lengths and not taken from the descriptor. Together with the
    // comparison of the sum below, this keeps every field inside the record buffer.
    field.Offset = static_cast<uint16_t>(sum);
    sum += field.Length;
    if (field.Type == 'M') memo = true;
    file.Fields.push_back(field);
  }
  if (sum != recordLength) return damaged();
  // Computed in 64 bits, since count times length can exceed 32. The end mark is not demanded: one
  // record of 11 bytes after a header of 97 needs 108 bytes.
  const uint64_t need = headerLength + static_cast<uint64_t>(file.RecordCount()) * recordLength;
  if (need > static_cast<uint64_t>(file.FileSize)) return damaged();
  if (memo) OpenMemoFile(fileSystem, file);
  file.Record.assign(recordLength, ' ');
  return 0;
}

int16_t ReadRecord(TXbaseFile& file, int32_t n) {
  if (file.Handle < 0 || n < 1 || static_cast<uint32_t>(n) > file.RecordCount()) {
    return -kErrReadFailed;
  }
  // With a header of 97 and records of 11 bytes, record 3 starts at 97 + 2 * 11 = 119.
  const int64_t at = file.HeaderLength() + static_cast<int64_t>(n - 1) * file.RecordLength();
  if (!ReadAll(*file.FileSystem, file.Handle, file.Record.data(), at, file.Record.size())) {
    return -kErrReadFailed;
  }
  return 0;
}

int16_t WriteRecord(TXbaseFile& file, int32_t n) {
  if (file.Handle < 0) return -kErrWriteFailed;
  if (n == -1) {
    // -1 appends. The count goes up first, because both the number of the new record and the place
    // of the end mark are taken from it.
    file.SetRecordCount(file.RecordCount() + 1);
    n = static_cast<int32_t>(file.RecordCount());
  }
  if (n < 1) return -kErrWriteFailed;
  ThvFileSystem& fs = *file.FileSystem;
  const int64_t at = file.HeaderLength() + static_cast<int64_t>(n - 1) * file.RecordLength();
  // The end mark belongs after the last record of the file, not after the one written, so
  // replacing an earlier record leaves those behind it intact.
  const int64_t end = file.HeaderLength() + static_cast<int64_t>(file.RecordCount()) * file.RecordLength();
  const uint8_t eof = 0x1A;
  if (!WriteAll(fs, file.Handle, file.Record.data(), at, file.Record.size()) ||
      !WriteAll(fs, file.Handle, &file.Header[4], 4, 4) ||
      !WriteAll(fs, file.Handle, &eof, end, 1)) {
    return -kErrWriteFailed;
  }
  file.FileSize = std::max(file.FileSize, end + 1);
  return 0;
}

std::string GetFieldName(const TXbaseFile& file, int field) {
  if (field < 1 || static_cast<size_t>(field) > file.Fields.size()) return {};
  return file.Fields[static_cast<size_t>(field) - 1].Name;
}

// Converts a field of the current record to the engine's text form. An unknown number or type
// gives an empty text, where SetFieldText raises for an unknown number.
std::string GetFieldText(TXbaseFile& file, int n) {
  if (n < 1 || static_cast<size_t>(n) > file.Fields.size()) return {};
  const TXbaseField& field = file.Fields[static_cast<size_t>(n) - 1];
  // A view into the record buffer and not a copy; the trimming below works on it without changing
  // the record.
  const std::string_view raw(reinterpret_cast<const char*>(file.Record.data()) + field.Offset,
                             field.Length);
  switch (field.Type) {
    case 'C': {
      std::string text = Trimmed(raw);
      if (file.Oem) OemToAnsiStr(text);
      return text;
    }
    case 'N':
    case 'F': return Trimmed(raw);
    case 'D': {
      // A blank date is NULL and becomes an empty text. Otherwise 20091224 is rearranged to
      // 24.12.2009 without checking that it is a real date.
      if (Trimmed(raw).empty() || raw.size() < 8) return {};
      return std::string(raw.substr(6, 2)) + "." + std::string(raw.substr(4, 2)) + "." +
             std::string(raw.substr(0, 4));
    }
    case 'L': {
      // T, J and Y in either case mean True. A question mark or a blank is NULL, and anything else
      // reads as False.
      const unsigned char c = raw.empty() ? ' ' : UpCaseChar(static_cast<unsigned char>(raw[0]));
      if (c == 'T' || c == 'J' || c == 'Y') return "True";
      if (c == '?' || c == ' ') return {};
      return "False";
    }
    case 'M': {
      std::string digits;
      for (char c : raw) {
        if (c != ' ') digits.push_back(c);
      }
      // A blank field keeps block 0, for which ReadMemo returns an empty text and counts no error.
      uint32_t block = 0;
      if (!digits.empty()) {
        const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), block);
        if (err != std::errc() || end != digits.data() + digits.size()) {
          ++file.MemoErrors;
          return {};
        }
      }
      std::string text;
      // The result is not used here. Failures add to MemoErrors, and a caller can tell an
      // unreadable memo from an empty one only by comparing that count.
      ReadMemo(file, block, text);
      return text;
    }
    default: return {};
  }
}

// Builds the complete field in a separate string and copies it at the end, so a refused value
// leaves the record buffer unchanged.
void SetFieldText(TXbaseFile& file, int n, std::string_view text) {
  if (n < 1 || static_cast<size_t>(n) > file.Fields.size()) {
    throw ETable::Fmt(kErrWriteFailed, "No field %d", n);
  }
  const TXbaseField& field = file.Fields[static_cast<size_t>(n) - 1];
  std::string out;
  switch (field.Type) {
    case 'C': {
      out = std::string(text);
      // A time's text may carry seconds and fractions; the field holds
      // hours and minutes, taken from the value rather than cut from the text.
      int32_t ms = 0;
      if (field.EngineType == ctTime && !text.empty()) {
        if (StrToMilliseconds(text, ms) != 0 || ms < 0) FieldFailure(field, "the value is no time");
        char buffer[8];
        // 13:45:10 is 49510000 ms, which gives hour 13 and minute 45. The divisions drop the
        // seconds.
        std::snprintf(buffer, sizeof buffer, "%02d:%02d", (ms / 3600000) % 24, (ms / 60000) % 60);
        out = buffer;
      }
      // The length is checked after the translation, against the bytes that are really stored.
      if (file.Oem) AnsiToOemStr(out);
      if (out.size() > field.Length) FieldFailure(field, "the text is too long for the field");
      break;
    }
    case 'D': {
      if (text.empty()) break;
      TCvdPackedDate date = 0;
      // A time stamp's text carries its time after the date; the field
      // keeps the date.
      if (StrToDate(text, date) != 0) {
        // Only a text with a blank or underscore after its first character is tried as a time
        // stamp. A date of 0 stands for no valid date and is refused below.
        const size_t split = text.find_first_of("_ ");
        TCvdTimeStamp stamp;
        date = split != std::string_view::npos && split > 0 && StrToTimeStamp(text, stamp) == 0 ? stamp.Date : 0;
      }
      if (date == 0) FieldFailure(field, "the value is no date");
      int year = 0, month = 0, day = 0;
      DecodeDate(date, year, month, day);
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", year, month, day);
      out = buffer;
      break;
    }
    case 'L': {
      const unsigned char c = text.empty() ? 0 : UpCaseChar(static_cast<unsigned char>(text[0]));
      // An empty value is stored as a question mark, which GetFieldText returns as empty again, so
      // NULL and False stay apart.
      out = text.empty() ? "?" : (c == 'J' || c == 'T' || c == 'Y') ? "T" : "F";
      break;
    }
    case 'M': {
      // The text goes to the memo file at once, and each call takes new blocks. Setting the field
      // twice leaves the first text in the file, and the record points to the second.
      const int32_t block = WriteMemo(file, text);
      if (block < 0) FieldFailure(field, "the memo cannot be written");
      out = std::to_string(block);
      out.insert(0, field.Length > out.size() ? field.Length - out.size() : 0, ' ');
      break;
    }
    case 'N':
    case 'F':
      if (!Trimmed(text).empty()) out = NumberText(field, text);
      break;
    default: break;
  }
  // Pads with blanks on the right. Numbers have been brought to full width with blanks on the left
  // already, and an empty value makes the whole field blank.
  out.resize(field.Length, ' ');
  std::memcpy(file.Record.data() + field.Offset, out.data(), field.Length);
}

bool IsDeleted(const TXbaseFile& file) { return !file.Record.empty() && file.Record[0] == '*'; }

void ClearDeleted(TXbaseFile& file) {
  if (!file.Record.empty()) file.Record[0] = ' ';
}

// Only closes, without writing count or end mark; that is the work of FinishDbf. Header and fields
// stay, which CreateDbf relies on when it calls this after CopyStructure. Calling it again does no
// harm, as the handles are then negative.
void CloseDbf(TXbaseFile& file) {
  if (file.FileSystem != nullptr) {
    if (file.MemoHandle >= 0) file.FileSystem->CloseFile(file.MemoHandle);
    if (file.Handle >= 0) file.FileSystem->CloseFile(file.Handle);
  }
  file.MemoHandle = -1;
  file.Handle = -1;
  file.Record.clear();
}

// No block or no memo file gives an empty text and true. False, together with a higher MemoErrors,
// means that the block could not be read.
bool ReadMemo(TXbaseFile& file, uint32_t block, std::string& text) {
  text.clear();
  if (block == 0 || file.MemoHandle < 0) return true;
  ThvFileSystem& fs = *file.FileSystem;
  int64_t at = static_cast<int64_t>(block) * file.MemoBlockSize;
  if (at >= file.MemoSize) {
    ++file.MemoErrors;
    return false;
  }
  // Without a block header nothing gives the length of the text, so the rest of the file is the
  // limit and the end mark stops the loop.
  int64_t limit = file.MemoSize - at;
  if (file.MemoKind == TXbaseMemoKind::BlockHeader) {
    uint8_t header[8];
    if (limit < 8 || !ReadAll(fs, file.MemoHandle, header, at, 8)) {
      ++file.MemoErrors;
      return false;
    }
    at += 8;
    limit -= 8;
    // FoxPro counts the text; dBase IV the text and its 8-byte header.
    const int64_t length =
        file.MemoIsFoxPro ? GetU32BigEndian(&header[4]) : static_cast<int64_t>(GetU32(&header[4])) - 8;
    // The length comes from the file. Limiting it keeps a wrong one from reading past the end, and
    // a dBase IV length below 8 becomes 0.
    limit = std::clamp<int64_t>(length, 0, limit);
  }
  std::vector<char> buffer(std::max<uint32_t>(file.MemoBlockSize, 512));
  bool ended = false;
  while (limit > 0 && !ended) {
    // Never more than the limit, so a short read here is a real failure and not simply the end of
    // the file.
    const size_t want = static_cast<size_t>(std::min<int64_t>(limit, buffer.size()));
    if (!ReadAll(fs, file.MemoHandle, buffer.data(), at, want)) {
      ++file.MemoErrors;
      return false;
    }
    for (size_t i = 0; i < want; ++i) {
      const char c = buffer[i];
      // A zero byte or 0x1A ends the text, even when a block header announced more.
      if (c == 0 || c == 0x1A) {
        ended = true;
        break;
      }
      // Line ends are rebuilt from CR alone: CR LF stays as it is, a single CR gains its LF and a
      // single LF disappears.
      if (c == '\n') continue;
      if (c == '\r') {
        text += "\r\n";
      } else {
        text.push_back(c);
      }
    }
    at += static_cast<int64_t>(want);
    limit -= static_cast<int64_t>(want);
  }
  if (file.Oem) OemToAnsiStr(text);
  return true;
}

// Returns the number of the first block, which SetFieldText stores in the record, or a negative
// code.
int32_t WriteMemo(TXbaseFile& file, std::string_view text) {
  if (file.MemoHandle < 0 || file.NextMemoBlock == 0) return -kErrWriteFailed;
  std::string bytes(text);
  if (file.Oem) AnsiToOemStr(bytes);
  bytes += "\x1A\x1A";
  // Rounds up with the two end marks included: 510 characters still fit into one block, and 511
  // take two. An empty text has its two marks and so uses a whole block.
  const size_t blocks = (bytes.size() + kWrittenMemoBlock - 1) / kWrittenMemoBlock;
  bytes.resize(blocks * kWrittenMemoBlock, '\x1A');
  const uint32_t first = file.NextMemoBlock;
  ThvFileSystem& fs = *file.FileSystem;
  // The text is written before the next free block moves on, so after a failure here the number
  // still points to the same place.
  if (!WriteAll(fs, file.MemoHandle, bytes.data(), static_cast<int64_t>(first) * kWrittenMemoBlock,
                bytes.size())) {
    return -kErrWriteFailed;
  }
  file.NextMemoBlock = first + static_cast<uint32_t>(blocks);
  file.MemoSize = static_cast<int64_t>(file.NextMemoBlock) * kWrittenMemoBlock;
  uint8_t next[4];
  PutU32(next, file.NextMemoBlock);
  if (!WriteAll(fs, file.MemoHandle, next, 0, 4)) return -kErrWriteFailed;
  return static_cast<int32_t>(first);
}

// Rewrites the whole header block with the final block number and closes the memo file, even when
// the write fails. The handle becomes -1 so that CloseDbf does not close it a second time.
int16_t FinishMemoFile(TXbaseFile& file) {
  if (file.MemoHandle < 0) return 0;
  std::vector<uint8_t> block(kWrittenMemoBlock, 0);
  PutU32(block.data(), file.NextMemoBlock);
  const bool ok = WriteAll(*file.FileSystem, file.MemoHandle, block.data(), 0, block.size());
  file.FileSystem->CloseFile(file.MemoHandle);
  file.MemoHandle = -1;
  return ok ? 0 : static_cast<int16_t>(-kErrWriteFailed);
}

// Call FinishMemoFile first: CloseDbf below closes an open memo file too, and FinishMemoFile would
// then find no handle and return 0 without writing. The table file is closed whether or not the
// last writes succeed.
int16_t FinishDbf(TXbaseFile& file) {
  if (file.Handle < 0) return 0;
  const int64_t end =
      file.HeaderLength() + static_cast<int64_t>(file.RecordCount()) * file.RecordLength();
  const uint8_t eof = 0x1A;
  const bool ok = WriteAll(*file.FileSystem, file.Handle, &file.Header[4], 4, 4) &&
                  WriteAll(*file.FileSystem, file.Handle, &eof, end, 1);
  CloseDbf(file);
  return ok ? 0 : static_cast<int16_t>(-kErrWriteFailed);
}

}  // namespace dbase
}  // namespace cvd::data
