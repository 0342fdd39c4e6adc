// The handle API's records as callers hand them over: any bytes decode
// (texts stop within their fields, the indexed-field list within its
// field), and what was decoded encodes and decodes to the same values.

#include "engine/session/api/api_records.h"
#include "fuzz/fuzz_support.h"

using namespace cvd;

// Runs all seven record codecs over one shared input reader, each through the same decode, encode
// and decode check. The first byte chooses which codec starts and the loop then goes round the
// others, so each codec can be the one that meets the leading bytes of an input. The reader is
// passed on from check to check, so the order of the cases decides what is left for the later
// ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const int first = input.Byte() % 7;
  for (int i = 0; i < 7; ++i) {
    // The sum wraps round: a first byte of 9 gives 9 % 7 = 2, and the cases run 2, 3, 4, 5, 6, 0,
    // 1.
    switch ((first + i) % 7) {
      case 0:
        fuzz::CheckRecordRoundTrip<kSessionSettingsSize>(
            input, DecodeSessionSettings, EncodeSessionSettings,
            "session settings change in a round trip", true);
        break;
      case 1:
        fuzz::CheckRecordRoundTrip<kDatabaseInfoSize>(
            input, DecodeDatabaseInfo, EncodeDatabaseInfo,
            "database information changes in a round trip", true);
        break;
      case 2:
        fuzz::CheckRecordRoundTrip<kTableStatisticsSize>(
            input, DecodeTableStatistics, EncodeTableStatistics,
            "table statistics change in a round trip", true);
        break;
      case 3:
        fuzz::CheckRecordRoundTrip<kIndexInfoSize>(input, DecodeIndexInfo, EncodeIndexInfo,
                                                   "index information changes in a round trip",
                                                   true);
        break;
      case 4:
        fuzz::CheckRecordRoundTrip<kFullTextIndexInfoSize>(
            input, DecodeFullTextIndexInfo, EncodeFullTextIndexInfo,
            "a full-text description changes in a round trip", true);
        break;
      case 5:
        fuzz::CheckRecordRoundTrip<kFullTextSearchSize>(
            input, DecodeFullTextSearch, EncodeFullTextSearch,
            "a full-text search changes in a round trip", true);
        break;
      // Only 6 arrives here, as the remainder is between 0 and 6.
      default:
        fuzz::CheckRecordRoundTrip<kFullTextSpecSize>(input, DecodeFullTextSpec, EncodeFullTextSpec,
                                                      "a full-text build changes in a round trip",
                                                      true);
        break;
    }
  }
  return 0;
}
