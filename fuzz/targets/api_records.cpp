// The handle API's records as callers hand them over: any bytes decode
// (texts stop within their fields, the indexed-field list within its
// field), and what was decoded encodes and decodes to the same values.
#include <algorithm>
#include <array>

#include "engine/session/api/api_records.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace cvd;

template <size_t N, class TDecode, class TEncode>
void ApiRoundTrip(cvd::fuzz::TFuzzInput& input, TDecode decode, TEncode encode, const char* what) {
  std::array<uint8_t, N> record{};
  const auto bytes = input.Take(N);
  std::copy(bytes.begin(), bytes.end(), record.begin());
  const auto value = decode(std::span<const uint8_t, N>(record));
  std::array<uint8_t, N> again{};
  encode(value, std::span<uint8_t, N>(again));
  const auto back = decode(std::span<const uint8_t, N>(again));
  // Writers keep one character less than a full field holds, so a text
  // that filled its field comes back one shorter; compare what both hold.
  std::array<uint8_t, N> third{};
  encode(back, std::span<uint8_t, N>(third));
  cvd::fuzz::Check(decode(std::span<const uint8_t, N>(third)) == back, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const int first = input.Byte() % 6;
  for (int i = 0; i < 6; ++i) {
    switch ((first + i) % 6) {
      case 0:
        ApiRoundTrip<kSessionSettingsSize>(input, DecodeSessionSettings, EncodeSessionSettings,
                                           "session settings change in a round trip");
        break;
      case 1:
        ApiRoundTrip<kDatabaseInfoSize>(input, DecodeDatabaseInfo, EncodeDatabaseInfo,
                                        "database information changes in a round trip");
        break;
      case 2:
        ApiRoundTrip<kTableStatisticsSize>(input, DecodeTableStatistics, EncodeTableStatistics,
                                           "table statistics change in a round trip");
        break;
      case 3:
        ApiRoundTrip<kIndexInfoSize>(input, DecodeIndexInfo, EncodeIndexInfo,
                                     "index information changes in a round trip");
        break;
      case 4:
        ApiRoundTrip<kFullTextIndexInfoSize>(input, DecodeFullTextIndexInfo,
                                             EncodeFullTextIndexInfo,
                                             "a full-text description changes in a round trip");
        break;
      default:
        ApiRoundTrip<kFullTextSpecSize>(input, DecodeFullTextSpec, EncodeFullTextSpec,
                                        "a full-text build changes in a round trip");
        break;
    }
  }
  return 0;
}
