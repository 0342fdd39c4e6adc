// The table usage record: its codec and its reading of the lock file's
// information record, which has the same layout up to its slot count.
#include "engine/session/api/api_usage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"

namespace cvd {

namespace {

// Converts between TCvdTableUsage and its flat byte image, a 28-byte header followed by fixed-size
// entries. Encoding fills the complete record, while both ways of reading end in
// TableUsageFromLockInfo, which accepts input of any length. EncodeEntry and DecodeEntry share the
// offsets below, counted from the start of an entry, so a layout change must reach both. No state
// is kept between calls.
constexpr size_t kNameField = 256;
constexpr size_t kIdAt = 256;
constexpr size_t kInUseAt = 260;
constexpr size_t kLevelAt = 264;
constexpr size_t kRecordAt = 272;

void EncodeEntry(const TCvdTableUsageEntry& entry, uint8_t* at) {
  // Clearing first leaves zeros behind a short name and in the gaps between the fields, whatever
  // the buffer held.
  std::memset(at, 0, kTableUsageEntrySize);
  // The length must fit one byte: a 300-character name is cut to 255 and fills bytes 1 to 255,
  // just short of the identity at 256.
  const size_t n = std::min(entry.UserName.size(), kNameField - 1);
  at[0] = static_cast<uint8_t>(n);
  std::memcpy(at + 1, entry.UserName.data(), n);
  ThvMemory::WriteInteger(at, kIdAt, static_cast<int32_t>(entry.SessionId));
  at[kInUseAt] = entry.InUse ? 1 : 0;
  ThvMemory::WriteInteger(at, kLevelAt, entry.Level);
  ThvMemory::WriteInteger(at, kRecordAt, entry.RecordNo);
}

TCvdTableUsageEntry DecodeEntry(const uint8_t* at) {
  TCvdTableUsageEntry entry;
  entry.UserName.assign(reinterpret_cast<const char*>(at + 1), at[0]);
  entry.SessionId = static_cast<uint32_t>(ThvMemory::ReadInteger(at, kIdAt));
  entry.InUse = at[kInUseAt] != 0;
  entry.Level = ThvMemory::ReadInteger(at, kLevelAt);
  entry.RecordNo = ThvMemory::ReadInteger(at, kRecordAt);
  return entry;
}

}  // namespace

void EncodeTableUsage(const TCvdTableUsage& usage, std::span<uint8_t, kTableUsageSize> record) {
  uint8_t* p = record.data();
  std::memset(p, 0, kTableUsageHeaderSize);
  ThvMemory::WriteInteger(p, 0, usage.SessionCount);
  ThvMemory::WriteInteger(p, 4, usage.OpenSessions);
  ThvMemory::WriteInteger(p, 8, usage.LockCount);
  ThvMemory::WriteInteger(p, 12, usage.Waiting);
  ThvMemory::WriteInteger(p, 16, usage.WaitingWriters);
  ThvMemory::WriteInteger(p, 20, static_cast<int32_t>(usage.ChangeCounter));
  // All 1000 entries are written whatever SessionCount says, so no stale bytes remain in the
  // caller's buffer.
  for (size_t i = 0; i < kTableUsageEntries; ++i)
    EncodeEntry(usage.Entries[i], p + kTableUsageHeaderSize + i * kTableUsageEntrySize);
}

TCvdTableUsage DecodeTableUsage(std::span<const uint8_t, kTableUsageSize> record) {
  return TableUsageFromLockInfo(record);
}

TCvdTableUsage TableUsageFromLockInfo(std::span<const uint8_t> info) {
  TCvdTableUsage usage;
  if (info.size() < kTableUsageHeaderSize) return usage;
  const uint8_t* p = info.data();
  usage.SessionCount = ThvMemory::ReadInteger(p, 0);
  usage.OpenSessions = ThvMemory::ReadInteger(p, 4);
  usage.LockCount = ThvMemory::ReadInteger(p, 8);
  usage.Waiting = ThvMemory::ReadInteger(p, 12);
  usage.WaitingWriters = ThvMemory::ReadInteger(p, 16);
  usage.ChangeCounter = static_cast<uint32_t>(ThvMemory::ReadInteger(p, 20));
  // The division drops a cut last entry: 680 bytes leave 652 after the header, which gives 2
  // entries.
  const size_t held = (info.size() - kTableUsageHeaderSize) / kTableUsageEntrySize;
  const size_t n = std::min(held, kTableUsageEntries);
  for (size_t i = 0; i < n; ++i)
    usage.Entries[i] = DecodeEntry(p + kTableUsageHeaderSize + i * kTableUsageEntrySize);
  // Callers can index Entries by SessionCount: 1200 slots become 1000, and a negative count
  // becomes 0.
  usage.SessionCount = std::clamp<int32_t>(usage.SessionCount, 0, static_cast<int32_t>(n));
  return usage;
}

}  // namespace cvd
