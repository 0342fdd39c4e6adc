// The byte records of the handle API beyond the column and table
// definitions (definition_records.h): session settings, database
// information, table statistics, index information, the description of a
// full-text index and the description of a full-text build; each with its
// Encode/Decode pair over the buffer codec.
//
// All integers little-endian. 8-bit texts Windows-1252, wide texts UTF-16,
// zero-terminated within their field (the buffer codec's fixed texts): a
// field of N holds at most N - 1 characters; writers cut a text there and
// zero the rest; readers stop at the first zero or after N - 1 characters,
// so a record without terminators never reads past its field. Gaps and
// unused bytes are written as zeros and never read.
//
// TCvdSessionSettings, 696 bytes:
//   OFFSET SIZE DESCRIPTION
//   0      257  text A, up to 256 characters (default "AUTO")
//   257    128  private directory, up to 127 characters
//   385    3    unused
//   388    4    session id
//   392    41   session name, up to 40 characters (default "Undefined")
//   433    257  text B, up to 256 characters
//   690    2    unused
//   692    4    reply time-out of a remote session, ms (default 20000)
// TCvdDatabaseInfo, 4 bytes: 0 u16 catalog flag; 2 u16 encryption method of
//   new tables.
// TCvdTableStatistics, 20 bytes: 0 u32 record count; 4 u16 column count;
//   6 u16 record size; 8 u32 data file KB; 12 u32 KB of every file of the
//   table; 16 u8, 17 u8 two state bytes; 18 two unused bytes.
// TCvdIndexInfo, 168 bytes: 0 name (144, up to 143 characters); 144 u16 key
//   size without the record number; 146 u16, 148 u16 two B-tree figures;
//   150 two unused bytes; 152 u64 capacity in keys; 160 u32 page size;
//   164 four unused bytes.
// TCvdFullTextIndexInfo, 1106 bytes: 0 name (41); 41 field text (1024);
//   1065 word table name (41).
// TCvdFullTextSpec, 1820 bytes (wide texts, sizes in UTF-16 units):
//   0 word table (45); 90 Relation column (41); 172 indexed fields (256:
//   entries each ended by a zero, the list by an empty entry); 684
//   character list (256); 1196 stop-word file (256); 1708 u8 not read by the
//   build; 1709 spare; 1710 column (41); 1792 u32 value A; 1796 u32 value B;
//   1800 five option bytes; 1805 three spare bytes; 1808, 1812, 1816 three
//   u32 results of the build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cvd {

inline constexpr size_t kSessionSettingsSize = 696;
inline constexpr size_t kDatabaseInfoSize = 4;
inline constexpr size_t kTableStatisticsSize = 20;
inline constexpr size_t kIndexInfoSize = 168;
inline constexpr size_t kFullTextIndexInfoSize = 1106;
inline constexpr size_t kFullTextSpecSize = 1820;
inline constexpr size_t kFullTextSearchSize = 1636;

struct TCvdSessionSettings {
  std::string TextA = "AUTO";
  std::string PrivateDirectory;
  int32_t SessionId = 0;
  std::string SessionName = "Undefined";
  std::string TextB;
  int32_t ReplyTimeout = 20000;
  bool operator==(const TCvdSessionSettings&) const = default;
};

struct TCvdDatabaseInfo {
  uint16_t HasCatalog = 0;
  uint16_t Encryption = 0;
  bool operator==(const TCvdDatabaseInfo&) const = default;
};

struct TCvdTableStatistics {
  uint32_t RecordCount = 0;
  uint16_t ColumnCount = 0;
  uint16_t RecordSize = 0;
  uint32_t DataFileKB = 0;
  uint32_t TotalKB = 0;
  uint8_t StateA = 0;
  uint8_t StateB = 0;
  bool operator==(const TCvdTableStatistics&) const = default;
};

struct TCvdIndexInfo {
  std::string Name;
  uint16_t KeySize = 0;
  uint16_t FigureA = 0;
  uint16_t FigureB = 0;
  uint64_t Capacity = 0;
  uint32_t PageSize = 0;
  bool operator==(const TCvdIndexInfo&) const = default;
};

struct TCvdFullTextIndexInfo {
  std::string Name;
  std::string Fields;
  std::string WordTable;
  bool operator==(const TCvdFullTextIndexInfo&) const = default;
};

struct TCvdFullTextSpec {
  std::u16string WordTable;
  std::u16string RelationColumn;
  std::vector<std::u16string> IndexedFields;
  std::u16string CharList;
  std::u16string StopWordFile;
  uint8_t Unread = 0;
  std::u16string Column;
  uint32_t ValueA = 0;
  uint32_t ValueB = 0;
  std::array<uint8_t, 5> Options{};
  std::array<uint32_t, 3> Results{};
  bool operator==(const TCvdFullTextSpec&) const = default;
};

struct TCvdFullTextSearch {
  std::u16string WordTable;
  std::vector<std::u16string> RelationTables;
  std::u16string SearchText;
  bool operator==(const TCvdFullTextSearch&) const = default;
};

void EncodeSessionSettings(const TCvdSessionSettings& value,
                           std::span<uint8_t, kSessionSettingsSize> record);
TCvdSessionSettings DecodeSessionSettings(std::span<const uint8_t, kSessionSettingsSize> record);

void EncodeDatabaseInfo(const TCvdDatabaseInfo& value, std::span<uint8_t, kDatabaseInfoSize> record);
TCvdDatabaseInfo DecodeDatabaseInfo(std::span<const uint8_t, kDatabaseInfoSize> record);

void EncodeTableStatistics(const TCvdTableStatistics& value,
                           std::span<uint8_t, kTableStatisticsSize> record);
TCvdTableStatistics DecodeTableStatistics(std::span<const uint8_t, kTableStatisticsSize> record);

void EncodeIndexInfo(const TCvdIndexInfo& value, std::span<uint8_t, kIndexInfoSize> record);
TCvdIndexInfo DecodeIndexInfo(std::span<const uint8_t, kIndexInfoSize> record);

void EncodeFullTextIndexInfo(const TCvdFullTextIndexInfo& value,
                             std::span<uint8_t, kFullTextIndexInfoSize> record);
TCvdFullTextIndexInfo DecodeFullTextIndexInfo(
    std::span<const uint8_t, kFullTextIndexInfoSize> record);

void EncodeFullTextSpec(const TCvdFullTextSpec& value, std::span<uint8_t, kFullTextSpecSize> record);
TCvdFullTextSpec DecodeFullTextSpec(std::span<const uint8_t, kFullTextSpecSize> record);

void EncodeFullTextSearch(const TCvdFullTextSearch& value,
                          std::span<uint8_t, kFullTextSearchSize> record);
TCvdFullTextSearch DecodeFullTextSearch(std::span<const uint8_t, kFullTextSearchSize> record);

}  // namespace cvd
