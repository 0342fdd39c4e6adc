// TCvdTableUsage: who uses a table, from its lock file, as the handle API's
// GetTableUsage hands it out; with its Encode/Decode pair.
//
// 276,028 bytes, little-endian, the lock file's information record with
// room for 1000 sessions:
//   OFFSET        SIZE DESCRIPTION
//   0             4    session count (slots of the lock file)
//   4             4    open sessions
//   8             4    lock count (signed: -1 while a writer holds it)
//   12            4    waiting
//   16            4    waiting writers
//   20            4    change counter, low 32 bits
//   24            4    0
//   28 + 276 * i  276  entry of session i:
//     0    256  user name as a short string (1-byte length)
//     256  4    low half of the session identity
//     260  1    1 when the slot is in use
//     261  3    0
//     264  4    held level: -1 write, 1 read, 0 none (signed)
//     268  4    0
//     272  4    locked record number
// A lock file with more slots reports its first 1000 and a session count of
// 1000, so that the count never promises entries the record lacks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace cvd {

inline constexpr size_t kTableUsageHeaderSize = 28;
inline constexpr size_t kTableUsageEntrySize = 276;
inline constexpr size_t kTableUsageEntries = 1000;
inline constexpr size_t kTableUsageSize =
    kTableUsageHeaderSize + kTableUsageEntrySize * kTableUsageEntries;
static_assert(kTableUsageSize == 276028);

struct TCvdTableUsageEntry {
  std::string UserName;  // at most 255 characters
  uint32_t SessionId = 0;
  bool InUse = false;
  int32_t Level = 0;
  int32_t RecordNo = 0;
  bool operator==(const TCvdTableUsageEntry&) const = default;
};

struct TCvdTableUsage {
  int32_t SessionCount = 0;
  int32_t OpenSessions = 0;
  int32_t LockCount = 0;
  int32_t Waiting = 0;
  int32_t WaitingWriters = 0;
  uint32_t ChangeCounter = 0;
  std::array<TCvdTableUsageEntry, kTableUsageEntries> Entries{};
  bool operator==(const TCvdTableUsage&) const = default;
};

void EncodeTableUsage(const TCvdTableUsage& usage, std::span<uint8_t, kTableUsageSize> record);
TCvdTableUsage DecodeTableUsage(std::span<const uint8_t, kTableUsageSize> record);
// The lock file's information record (header and as many entries as it
// holds; a short or cut record leaves the rest empty).
TCvdTableUsage TableUsageFromLockInfo(std::span<const uint8_t> info);

}  // namespace cvd
