// Encode/Decode of the handle API's records (layouts in api_records.h).
#include "engine/session/api/api_records.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/base/buffer_codec.h"

namespace cvd {

namespace {

// A list of texts in a field of FieldUnits: each entry ended by a zero, the
// list by an empty entry. Entries that do not fit whole with the closing
// empty entry are left out.
void PutWideList(uint8_t* record, size_t offset, size_t fieldUnits,
                 const std::vector<std::u16string>& entries) {
  // Counts UTF-16 units, not bytes, and always stands where the next entry starts. "AB" then "C"
  // puts A and B at units 0 and 1, leaves unit 2 as zero, puts C at 3, leaves 4 as zero, and the
  // list closes at 5.
  size_t unit = 0;
  for (const std::u16string& entry : entries) {
    // The 2 stands for the entry's own zero and the closing one. In a field of 256, a first entry
    // of 254 units just fits (0 + 254 + 2); after one of 200, unit is 201 and the next may have at
    // most 53. The loop stops instead of skipping, so what is stored is always a leading run of
    // the list, even if a later, shorter entry would fit. An empty entry stops it too, since a
    // reader would take it for the end: "A", "", "B" is stored as "A" alone.
    if (entry.empty() || unit + entry.size() + 2 > fieldUnits) break;
    for (const char16_t c : entry) ThvMemory::WriteSmallInt(record, offset + 2 * unit++, c);
    // The zero is only stepped over, not written, and the same goes for the closing empty entry.
    // Both callers therefore clear the whole record before they call; without that, old bytes in
    // the buffer would be read as more text.
    ++unit;  // the entry's zero
  }
}

// Reverse of PutWideList: collects units into one entry until a zero, then starts the next. It
// also accepts a field with no closing empty entry, which PutWideList itself never produces.
std::vector<std::u16string> GetWideList(const uint8_t* record, size_t offset, size_t fieldUnits) {
  std::vector<std::u16string> entries;
  std::u16string entry;
  // The field size bounds the scan, so a list without its end marker cannot run on into the next
  // field.
  for (size_t unit = 0; unit < fieldUnits; ++unit) {
    const char16_t c = ThvMemory::ReadSmallInt(record, offset + 2 * unit);
    if (c != 0) {
      entry.push_back(c);
      continue;
    }
    if (entry.empty()) break;  // the empty entry ends the list
    entries.push_back(std::move(entry));
    // A moved-from string has an unspecified value, so it is emptied explicitly before the next
    // entry is gathered; the empty test above relies on it.
    entry.clear();
  }
  // An entry the field's end cut off without its zero still counts.
  if (!entry.empty()) entries.push_back(std::move(entry));
  return entries;
}

// ---- offsets -----------------------------------------------------------------------
constexpr size_t kSsTextA = 0, kSsTextABytes = 257, kSsPrivate = 257, kSsPrivateBytes = 128,
                 kSsSessionId = 388, kSsName = 392, kSsNameBytes = 41, kSsTextB = 433,
                 kSsTextBBytes = 257, kSsTimeout = 692;
// Each offset is tied to the end of the field before it, with gaps as plain numbers: 257 + 128 + 3
// = 388 for the session id, 433 + 257 + 2 = 692 for the time-out, and 692 + 4 = 696 closes the
// record. Changing one width without moving the later offsets fails to compile.
static_assert(kSsPrivate == kSsTextA + kSsTextABytes && kSsSessionId == kSsPrivate + kSsPrivateBytes + 3 &&
              kSsName == kSsSessionId + 4 && kSsTextB == kSsName + kSsNameBytes &&
              kSsTimeout == kSsTextB + kSsTextBBytes + 2 && kSsTimeout + 4 == kSessionSettingsSize);

constexpr size_t kDiCatalog = 0, kDiEncryption = 2;
// Two 16-bit values fill the record completely, which is why its encoder needs no clearing first.
static_assert(kDiEncryption + 2 == kDatabaseInfoSize);

constexpr size_t kTsCount = 0, kTsColumns = 4, kTsRecordSize = 6, kTsDataKB = 8, kTsTotalKB = 12,
                 kTsStateA = 16, kTsStateB = 17;
// The last state byte is at 17, so 17 + 1 + 2 spare bytes gives 20.
static_assert(kTsColumns == kTsCount + 4 && kTsRecordSize == kTsColumns + 2 &&
              kTsDataKB == kTsRecordSize + 2 && kTsTotalKB == kTsDataKB + 4 &&
              kTsStateA == kTsTotalKB + 4 && kTsStateB + 1 + 2 == kTableStatisticsSize);

constexpr size_t kIiName = 0, kIiNameBytes = 144, kIiKeySize = 144, kIiFigureA = 146,
                 kIiFigureB = 148, kIiCapacity = 152, kIiPageSize = 160;
// The gap after the second figure (148 + 2 + 2 = 152) puts the 64-bit capacity on a multiple of 8;
// the four bytes after the page size bring 164 up to 168.
static_assert(kIiKeySize == kIiName + kIiNameBytes && kIiFigureA == kIiKeySize + 2 &&
              kIiFigureB == kIiFigureA + 2 && kIiCapacity == kIiFigureB + 2 + 2 &&
              kIiPageSize == kIiCapacity + 8 && kIiPageSize + 4 + 4 == kIndexInfoSize);

constexpr size_t kFiName = 0, kFiNameBytes = 41, kFiFields = 41, kFiFieldsBytes = 1024,
                 kFiWordTable = 1065, kFiWordTableBytes = 41;
// No gap terms here: the three texts adjoin and end exactly at 1065 + 41 = 1106.
static_assert(kFiFields == kFiName + kFiNameBytes && kFiWordTable == kFiFields + kFiFieldsBytes &&
              kFiWordTable + kFiWordTableBytes == kFullTextIndexInfoSize);

// Offsets are in bytes but the Units sizes are in UTF-16 units, so a wide field takes twice its
// size: 45 units end at byte 90. kFsListUnits sizes both the character list and the stop-word
// file, so changing it resizes two fields.
constexpr size_t kFsWordTable = 0, kFsWordTableUnits = 45, kFsRelColumn = 90,
                 kFsRelColumnUnits = 41, kFsIndexed = 172, kFsIndexedUnits = 256,
                 kFsCharList = 684, kFsListUnits = 256, kFsStopWords = 1196, kFsUnread = 1708,
                 kFsColumn = 1710, kFsColumnUnits = 41, kFsValueA = 1792, kFsValueB = 1796,
                 kFsOptions = 1800, kFsResults = 1808;
// The single byte at 1708 is followed by a spare one, so the column text starts at the even offset
// 1710. Five options and three spare bytes lead from 1800 to 1808, and three 4-byte results end at
// 1820.
static_assert(kFsRelColumn == kFsWordTable + 2 * kFsWordTableUnits &&
              kFsIndexed == kFsRelColumn + 2 * kFsRelColumnUnits &&
              kFsCharList == kFsIndexed + 2 * kFsIndexedUnits &&
              kFsStopWords == kFsCharList + 2 * kFsListUnits &&
              kFsUnread == kFsStopWords + 2 * kFsListUnits && kFsColumn == kFsUnread + 2 &&
              kFsValueA == kFsColumn + 2 * kFsColumnUnits && kFsValueB == kFsValueA + 4 &&
              kFsOptions == kFsValueB + 4 && kFsResults == kFsOptions + 5 + 3 &&
              kFsResults + 3 * 4 == kFullTextSpecSize);

// kSfUnused marks where the used part ends; only the check below refers to it, and no field is
// written or read from there on.
constexpr size_t kSfWordTable = 0, kSfWordTableUnits = 45, kSfRelations = 90,
                 kSfRelationUnits = 256, kSfText = 602, kSfTextUnits = 256, kSfUnused = 1114;
// The tail makes up the full size: 1114 + 522 = 1636.
static_assert(kSfRelations == kSfWordTable + 2 * kSfWordTableUnits &&
              kSfText == kSfRelations + 2 * kSfRelationUnits &&
              kSfUnused == kSfText + 2 * kSfTextUnits && kSfUnused + 522 == kFullTextSearchSize);

}  // namespace

// The record size is part of the span's type, so an array of another size is refused at compile
// time and no length check is needed here. The same holds for every pair below.
void EncodeSessionSettings(const TCvdSessionSettings& value,
                           std::span<uint8_t, kSessionSettingsSize> record) {
  uint8_t* r = record.data();
  // Bytes 385 to 387 and 690 to 691 belong to no field; without this they would keep whatever the
  // caller's buffer held.
  std::memset(r, 0, record.size());
  ThvMemory::WriteFixedText(r, kSsTextA, kSsTextABytes, value.TextA);
  ThvMemory::WriteFixedText(r, kSsPrivate, kSsPrivateBytes, value.PrivateDirectory);
  ThvMemory::WriteInteger(r, kSsSessionId, value.SessionId);
  ThvMemory::WriteFixedText(r, kSsName, kSsNameBytes, value.SessionName);
  ThvMemory::WriteFixedText(r, kSsTextB, kSsTextBBytes, value.TextB);
  ThvMemory::WriteInteger(r, kSsTimeout, value.ReplyTimeout);
}

// Every member is overwritten, so the struct's defaults do not survive: an all-zero record gives
// an empty TextA and a time-out of 0, not "AUTO" and 20000. A text that was cut on encoding comes
// back cut, so a TextA of 300 characters returns as 256 and the result no longer equals the
// original.
TCvdSessionSettings DecodeSessionSettings(std::span<const uint8_t, kSessionSettingsSize> record) {
  const uint8_t* r = record.data();
  TCvdSessionSettings value;
  value.TextA = ThvMemory::ReadFixedText(r, kSsTextA, kSsTextABytes);
  value.PrivateDirectory = ThvMemory::ReadFixedText(r, kSsPrivate, kSsPrivateBytes);
  value.SessionId = ThvMemory::ReadInteger(r, kSsSessionId);
  value.SessionName = ThvMemory::ReadFixedText(r, kSsName, kSsNameBytes);
  value.TextB = ThvMemory::ReadFixedText(r, kSsTextB, kSsTextBBytes);
  value.ReplyTimeout = ThvMemory::ReadInteger(r, kSsTimeout);
  return value;
}

void EncodeDatabaseInfo(const TCvdDatabaseInfo& value, std::span<uint8_t, kDatabaseInfoSize> record) {
  ThvMemory::WriteSmallInt(record.data(), kDiCatalog, value.HasCatalog);
  ThvMemory::WriteSmallInt(record.data(), kDiEncryption, value.Encryption);
}

TCvdDatabaseInfo DecodeDatabaseInfo(std::span<const uint8_t, kDatabaseInfoSize> record) {
  // Filled by position, so the order must follow the member order of TCvdDatabaseInfo; both are
  // 16-bit, and a swap would compile unnoticed.
  return {ThvMemory::ReadSmallInt(record.data(), kDiCatalog),
          ThvMemory::ReadSmallInt(record.data(), kDiEncryption)};
}

void EncodeTableStatistics(const TCvdTableStatistics& value,
                           std::span<uint8_t, kTableStatisticsSize> record) {
  uint8_t* r = record.data();
  std::memset(r, 0, record.size());
  // The codec writes signed integers; the cast keeps the bit pattern. A count of 3000000000 passes
  // as -1294967296, has the same four bytes, and the decoder's cast back restores it.
  ThvMemory::WriteInteger(r, kTsCount, static_cast<int32_t>(value.RecordCount));
  ThvMemory::WriteSmallInt(r, kTsColumns, value.ColumnCount);
  ThvMemory::WriteSmallInt(r, kTsRecordSize, value.RecordSize);
  ThvMemory::WriteInteger(r, kTsDataKB, static_cast<int32_t>(value.DataFileKB));
  ThvMemory::WriteInteger(r, kTsTotalKB, static_cast<int32_t>(value.TotalKB));
  ThvMemory::WriteByte(r, kTsStateA, value.StateA);
  ThvMemory::WriteByte(r, kTsStateB, value.StateB);
}

TCvdTableStatistics DecodeTableStatistics(std::span<const uint8_t, kTableStatisticsSize> record) {
  const uint8_t* r = record.data();
  TCvdTableStatistics value;
  value.RecordCount = static_cast<uint32_t>(ThvMemory::ReadInteger(r, kTsCount));
  value.ColumnCount = ThvMemory::ReadSmallInt(r, kTsColumns);
  value.RecordSize = ThvMemory::ReadSmallInt(r, kTsRecordSize);
  value.DataFileKB = static_cast<uint32_t>(ThvMemory::ReadInteger(r, kTsDataKB));
  value.TotalKB = static_cast<uint32_t>(ThvMemory::ReadInteger(r, kTsTotalKB));
  value.StateA = ThvMemory::ReadByte(r, kTsStateA);
  value.StateB = ThvMemory::ReadByte(r, kTsStateB);
  return value;
}

void EncodeIndexInfo(const TCvdIndexInfo& value, std::span<uint8_t, kIndexInfoSize> record) {
  uint8_t* r = record.data();
  // Covers the gaps at 150 to 151 and 164 to 167, which no write below reaches.
  std::memset(r, 0, record.size());
  ThvMemory::WriteFixedText(r, kIiName, kIiNameBytes, value.Name);
  ThvMemory::WriteSmallInt(r, kIiKeySize, value.KeySize);
  ThvMemory::WriteSmallInt(r, kIiFigureA, value.FigureA);
  ThvMemory::WriteSmallInt(r, kIiFigureB, value.FigureB);
  ThvMemory::WriteInt64(r, kIiCapacity, static_cast<int64_t>(value.Capacity));
  ThvMemory::WriteInteger(r, kIiPageSize, static_cast<int32_t>(value.PageSize));
}

TCvdIndexInfo DecodeIndexInfo(std::span<const uint8_t, kIndexInfoSize> record) {
  const uint8_t* r = record.data();
  TCvdIndexInfo value;
  value.Name = ThvMemory::ReadFixedText(r, kIiName, kIiNameBytes);
  value.KeySize = ThvMemory::ReadSmallInt(r, kIiKeySize);
  value.FigureA = ThvMemory::ReadSmallInt(r, kIiFigureA);
  value.FigureB = ThvMemory::ReadSmallInt(r, kIiFigureB);
  // Undoes the encoder's cast to signed, so capacities above the signed 64-bit range survive the
  // round trip.
  value.Capacity = static_cast<uint64_t>(ThvMemory::ReadInt64(r, kIiCapacity));
  value.PageSize = static_cast<uint32_t>(ThvMemory::ReadInteger(r, kIiPageSize));
  return value;
}

// Works without clearing the record: the three fields cover all of it, and each fixed text zeroes
// the rest of its own field. A gap added to this layout would need a memset as in the other
// encoders.
void EncodeFullTextIndexInfo(const TCvdFullTextIndexInfo& value,
                             std::span<uint8_t, kFullTextIndexInfoSize> record) {
  uint8_t* r = record.data();
  ThvMemory::WriteFixedText(r, kFiName, kFiNameBytes, value.Name);
  ThvMemory::WriteFixedText(r, kFiFields, kFiFieldsBytes, value.Fields);
  ThvMemory::WriteFixedText(r, kFiWordTable, kFiWordTableBytes, value.WordTable);
}

TCvdFullTextIndexInfo DecodeFullTextIndexInfo(
    std::span<const uint8_t, kFullTextIndexInfoSize> record) {
  const uint8_t* r = record.data();
  // Filled by position: name, field text, word table, as TCvdFullTextIndexInfo declares them. All
  // three are strings, so a wrong order would still compile.
  return {ThvMemory::ReadFixedText(r, kFiName, kFiNameBytes), ThvMemory::ReadFixedText(r, kFiFields, kFiFieldsBytes),
          ThvMemory::ReadFixedText(r, kFiWordTable, kFiWordTableBytes)};
}

void EncodeFullTextSpec(const TCvdFullTextSpec& value, std::span<uint8_t, kFullTextSpecSize> record) {
  uint8_t* r = record.data();
  // Needed for more than the spare bytes at 1709 and 1805 to 1807: PutWideList leaves its
  // terminators to this clearing, so it has to come first.
  std::memset(r, 0, record.size());
  ThvMemory::WriteFixedWideText(r, kFsWordTable, kFsWordTableUnits, value.WordTable);
  ThvMemory::WriteFixedWideText(r, kFsRelColumn, kFsRelColumnUnits, value.RelationColumn);
  PutWideList(r, kFsIndexed, kFsIndexedUnits, value.IndexedFields);
  ThvMemory::WriteFixedWideText(r, kFsCharList, kFsListUnits, value.CharList);
  ThvMemory::WriteFixedWideText(r, kFsStopWords, kFsListUnits, value.StopWordFile);
  ThvMemory::WriteByte(r, kFsUnread, value.Unread);
  ThvMemory::WriteFixedWideText(r, kFsColumn, kFsColumnUnits, value.Column);
  ThvMemory::WriteInteger(r, kFsValueA, static_cast<int32_t>(value.ValueA));
  ThvMemory::WriteInteger(r, kFsValueB, static_cast<int32_t>(value.ValueB));
  // The array's length drives the loop, while the layout check counts the five bytes as a plain
  // number; the two have to be changed together.
  for (size_t i = 0; i < value.Options.size(); ++i)
    ThvMemory::WriteByte(r, kFsOptions + i, value.Options[i]);
  for (size_t i = 0; i < value.Results.size(); ++i)
    ThvMemory::WriteInteger(r, kFsResults + 4 * i, static_cast<int32_t>(value.Results[i]));
}

TCvdFullTextSpec DecodeFullTextSpec(std::span<const uint8_t, kFullTextSpecSize> record) {
  const uint8_t* r = record.data();
  TCvdFullTextSpec value;
  value.WordTable = ThvMemory::ReadFixedWideText(r, kFsWordTable, kFsWordTableUnits);
  value.RelationColumn = ThvMemory::ReadFixedWideText(r, kFsRelColumn, kFsRelColumnUnits);
  // Can be shorter than the list that was encoded, since PutWideList leaves out what does not fit.
  value.IndexedFields = GetWideList(r, kFsIndexed, kFsIndexedUnits);
  value.CharList = ThvMemory::ReadFixedWideText(r, kFsCharList, kFsListUnits);
  value.StopWordFile = ThvMemory::ReadFixedWideText(r, kFsStopWords, kFsListUnits);
  // Carried through like the other members, so that decoding and encoding again keeps the byte.
  value.Unread = ThvMemory::ReadByte(r, kFsUnread);
  value.Column = ThvMemory::ReadFixedWideText(r, kFsColumn, kFsColumnUnits);
  value.ValueA = static_cast<uint32_t>(ThvMemory::ReadInteger(r, kFsValueA));
  value.ValueB = static_cast<uint32_t>(ThvMemory::ReadInteger(r, kFsValueB));
  for (size_t i = 0; i < value.Options.size(); ++i)
    value.Options[i] = ThvMemory::ReadByte(r, kFsOptions + i);
  for (size_t i = 0; i < value.Results.size(); ++i)
    value.Results[i] = static_cast<uint32_t>(ThvMemory::ReadInteger(r, kFsResults + 4 * i));
  return value;
}

void EncodeFullTextSearch(const TCvdFullTextSearch& value,
                          std::span<uint8_t, kFullTextSearchSize> record) {
  uint8_t* r = record.data();
  // Supplies the list's terminators and zeroes the 522 bytes from 1114 on, which no write below
  // touches.
  std::memset(r, 0, record.size());
  ThvMemory::WriteFixedWideText(r, kSfWordTable, kSfWordTableUnits, value.WordTable);
  PutWideList(r, kSfRelations, kSfRelationUnits, value.RelationTables);
  ThvMemory::WriteFixedWideText(r, kSfText, kSfTextUnits, value.SearchText);
}

// Takes nothing from the tail at 1114, so records that differ only there decode to equal values.
TCvdFullTextSearch DecodeFullTextSearch(std::span<const uint8_t, kFullTextSearchSize> record) {
  const uint8_t* r = record.data();
  TCvdFullTextSearch value;
  value.WordTable = ThvMemory::ReadFixedWideText(r, kSfWordTable, kSfWordTableUnits);
  value.RelationTables = GetWideList(r, kSfRelations, kSfRelationUnits);
  value.SearchText = ThvMemory::ReadFixedWideText(r, kSfText, kSfTextUnits);
  return value;
}

}  // namespace cvd
