// Who uses a table, as a client hands the 276,028-byte usage record back or
// a lock file describes its sessions: any bytes decode (names stop within
// their entries, a count never promises more entries than the record has),
// and what was decoded encodes and decodes to the same values.
//
// The first byte chooses: bit 0 the lock file's information instead of the
// record; bit 1 a record whose header is followed by the bytes after it
// repeated over all entries, instead of one filled from its start (the
// rest zero), so that short inputs reach its last entries too.

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "engine/session/api/api_usage.h"
#include "fuzz/fuzz_support.h"

using namespace cvd;

namespace {

// Decode, encode, decode: the second pass changes nothing any more.
void CheckSettles(const TCvdTableUsage& decoded, const char* what) {
  std::vector<uint8_t> again(kTableUsageSize);
  const std::span<uint8_t, kTableUsageSize> record(again.data(), kTableUsageSize);
  EncodeTableUsage(decoded, record);
  auto settled = std::make_unique<TCvdTableUsage>(
      DecodeTableUsage(std::span<const uint8_t, kTableUsageSize>(again.data(), kTableUsageSize)));
  EncodeTableUsage(*settled, record);
  fuzz::Check(DecodeTableUsage(std::span<const uint8_t, kTableUsageSize>(again.data(),
                                                                         kTableUsageSize)) ==
                  *settled,
              what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const uint8_t choice = input.Byte();
  const bool fromLockFile = (choice & 1) != 0;
  const bool repeated = (choice & 2) != 0;
  const std::vector<uint8_t> rest = input.Rest();
  if (fromLockFile) {
    auto usage = std::make_unique<TCvdTableUsage>(TableUsageFromLockInfo(rest));
    fuzz::Check(usage->SessionCount <= static_cast<int32_t>(kTableUsageEntries),
                "the session count promises more entries than the record has");
    CheckSettles(*usage, "usage from a lock file changes in a round trip");
    return 0;
  }
  std::vector<uint8_t> record(kTableUsageSize, 0);
  if (repeated && rest.size() > kTableUsageHeaderSize) {
    std::copy(rest.begin(), rest.begin() + kTableUsageHeaderSize, record.begin());
    const size_t period = rest.size() - kTableUsageHeaderSize;
    for (size_t at = kTableUsageHeaderSize; at < kTableUsageSize; ++at)
      record[at] = rest[kTableUsageHeaderSize + (at - kTableUsageHeaderSize) % period];
  } else {
    std::copy(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min(rest.size(), kTableUsageSize)),
              record.begin());
  }
  auto usage = std::make_unique<TCvdTableUsage>(
      DecodeTableUsage(std::span<const uint8_t, kTableUsageSize>(record.data(), kTableUsageSize)));
  for (const TCvdTableUsageEntry& entry : usage->Entries)
    fuzz::Check(entry.UserName.size() <= 255, "a user name runs past its entry");
  CheckSettles(*usage, "a usage record changes in a round trip");
  return 0;
}
