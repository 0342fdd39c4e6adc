// Encoding and decoding of the compound file's header and directory entries,
// the bytes of a new compound file, and the date-time forms stored in entries.
#include "engine/foundation/compound_format.h"

#include <cmath>
#include <ctime>

namespace cvd {

// ---------------------------------------------------------------------------
// Header

void ThvCompoundHeader::Encode(uint8_t* out) const {
  // Signed counts go out through a cast to uint32_t and Decode casts them back, so a negative
  // value such as an end marker in FreeHead survives the round trip. Only the bytes of these
  // fields are written, so the caller must clear the rest, as NewCompoundFileBytes does.
  PutLE32(out + kHeaderMagicOffset, Magic);
  PutLE32(out + kHeaderVersionOffset, Version);
  PutLE32(out + kHeaderTileSizeOffset, TileSize);
  PutLE32(out + kHeaderTileCountOffset, uint32_t(TileCount));
  PutLE32(out + kHeaderRootSizeOffset, uint32_t(RootSize));
  PutLE32(out + kHeaderFreeHeadOffset, uint32_t(FreeHead));
  PutLE32(out + kHeaderChangeCounterOffset, ChangeCounter);
}

ThvCompoundHeader ThvCompoundHeader::Decode(const uint8_t* data, size_t size) {
  // Only the length is checked here. Magic, Version and the counts are returned as stored, so a
  // decoded header is no proof that the data is a compound file.
  if (size < size_t(kHeaderSize)) throw EhvCompoundFileError("Compound file header is truncated.");
  ThvCompoundHeader h;
  h.Magic = GetLE32(data + kHeaderMagicOffset);
  h.Version = GetLE32(data + kHeaderVersionOffset);
  h.TileSize = GetLE32(data + kHeaderTileSizeOffset);
  h.TileCount = int32_t(GetLE32(data + kHeaderTileCountOffset));
  h.RootSize = int32_t(GetLE32(data + kHeaderRootSizeOffset));
  h.FreeHead = int32_t(GetLE32(data + kHeaderFreeHeadOffset));
  h.ChangeCounter = GetLE32(data + kHeaderChangeCounterOffset);
  return h;
}

// ---------------------------------------------------------------------------
// Directory entries

std::string StoredEntryName(const std::string& name) {
  // Decode ends a name at the first zero byte, so anything after one could not be read back.
  // Without a zero byte find gives npos and the whole name is kept.
  std::string n = name.substr(0, name.find('\0'));
  if (n.size() > size_t(kDirMaxNameLength)) n.resize(kDirMaxNameLength);
  return n;
}

// Folds only A to Z, whatever the locale, so other bytes must match exactly. Names are compared as
// given: an overlong one equals its stored form only after StoredEntryName has cut it.
bool SameEntryName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void ThvDirectoryEntry::Encode(uint8_t* out) const {
  // Clearing first pads the name with zeros, which is how Decode finds its end, and leaves no tail
  // of a longer name that used the slot before.
  std::memset(out, 0, kDirEntrySize);
  std::string n = StoredEntryName(Name);
  std::memcpy(out + kDirNameOffset, n.data(), n.size());
  out[kDirAttributesOffset] = Attributes;
  PutLE64(out + kDirSizeOffset, uint64_t(Size));
  // The dates are stored as the bit patterns of the doubles, so they come back exactly.
  PutLE64(out + kDirCreatedOffset, std::bit_cast<uint64_t>(Created));
  PutLE64(out + kDirModifiedOffset, std::bit_cast<uint64_t>(Modified));
  PutLE32(out + kDirFirstTileOffset, uint32_t(FirstTile));
}

ThvDirectoryEntry ThvDirectoryEntry::Decode(const uint8_t* data, size_t size) {
  if (size < size_t(kDirEntrySize)) throw EhvCompoundFileError("Compound directory entry is truncated.");
  ThvDirectoryEntry e;
  size_t len = 0;
  while (len < size_t(kDirMaxNameLength) && data[kDirNameOffset + len] != 0) ++len;
  e.Name.assign(reinterpret_cast<const char*>(data + kDirNameOffset), len);
  e.Attributes = data[kDirAttributesOffset];
  e.Size = int64_t(GetLE64(data + kDirSizeOffset));
  e.Created = std::bit_cast<double>(GetLE64(data + kDirCreatedOffset));
  e.Modified = std::bit_cast<double>(GetLE64(data + kDirModifiedOffset));
  e.FirstTile = int32_t(GetLE32(data + kDirFirstTileOffset));
  return e;
}

ThvDirectoryEntry ThvDirectoryEntry::Freed() {
  ThvDirectoryEntry e;
  e.FirstTile = kNoTile;
  return e;
}

// ---------------------------------------------------------------------------
// New file

std::vector<uint8_t> NewCompoundFileBytes() {
  // Tiles 0 and 1 are each marked as a chain of one tile, and tile 1 starts with a default
  // directory entry. The golden file test compares all 8301 bytes, so a changed default in either
  // struct shows up there.
  std::vector<uint8_t> bytes(kNewCompoundFileSize, 0);
  ThvCompoundHeader().Encode(bytes.data());
  PutLE32(bytes.data() + FatEntryOffset(0), uint32_t(kEndOfChain));
  PutLE32(bytes.data() + FatEntryOffset(1), uint32_t(kEndOfChain));
  ThvDirectoryEntry().Encode(bytes.data() + kTileSize);
  return bytes;
}

// ---------------------------------------------------------------------------
// Date-times

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day at
  // the end of the year.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 has become year 1969, so era 4, yoe 369, doy 306 and doe 135080: 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // The divisions take out the leap days, so that the last day of an era, doe 146096, gives 145999
  // / 365 = 399 and not year 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March. For doy 306 it is 1532 / 153 = 10, which the lines below turn
  // into day 1 of month 1, with the year moved on by one.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Day 0 of the stored date-times is 1899-12-30.
constexpr int64_t kDaysFrom1899To1970 = 25569;

}  // namespace

// Gives local time as days with the time of day as fraction: 1970-01-02 06:00 is 25570.25.
double CompoundNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int64_t days = DaysFromCivil(local.tm_year + 1900, unsigned(local.tm_mon + 1),
                               unsigned(local.tm_mday)) + kDaysFrom1899To1970;
  double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
  return double(days) + seconds / 86400.0;
}

uint32_t CompoundDateTimeToPacked(double value) {
  // The range test comes before the cast to int64_t, which is undefined for NaN or huge values. 0
  // stands for every date that has no packed form.
  if (!std::isfinite(value) || value < 0 || value > 1e7) return 0;
  double whole = std::floor(value);
  int64_t y;
  unsigned m, d;
  CivilFromDays(int64_t(whole) - kDaysFrom1899To1970, y, m, d);
  // The year field has seven bits, 0 to 127 from 1980.
  if (y < 1980 || y > 2107) return 0;
  int64_t secs = std::llround((value - whole) * 86400.0);
  // Rounding can reach 86400 just before midnight. The date is already fixed, so the time stays at
  // 23:59:59.
  if (secs >= 86400) secs = 86399;
  uint32_t date = uint32_t((y - 1980) << 9 | m << 5 | d);
  // Seconds are stored in steps of two, so 59 becomes 29. Noon on 1980-01-01, 29221.5, packs to
  // date 33 and time 24576.
  uint32_t time = uint32_t((secs / 3600) << 11 | ((secs / 60) % 60) << 5 | (secs % 60) / 2);
  return date << 16 | time;
}

}  // namespace cvd
