// The fixed definition records of the engine API: any bytes decode (texts
// stop within their fields), and what was decoded encodes and decodes to the
// same values.
#include <algorithm>
#include <array>
#include <vector>

#include "engine/storage/record/definition_records.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace cvd;

template <size_t N, class TDecode, class TEncode>
void RoundTrip(cvd::fuzz::TFuzzInput& input, TDecode decode, TEncode encode, const char* what) {
  std::array<uint8_t, N> record{};
  const auto bytes = input.Take(N);
  std::copy(bytes.begin(), bytes.end(), record.begin());
  const auto value = decode(std::span<const uint8_t, N>(record));
  std::array<uint8_t, N> again{};
  encode(value, std::span<uint8_t, N>(again));
  cvd::fuzz::Check(decode(std::span<const uint8_t, N>(again)) == value, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  // The first byte says where to start, so each record type gets whole inputs.
  const int first = input.Byte() % 5;
  for (int i = 0; i < 5; ++i) {
    switch ((first + i) % 5) {
      case 0:
        RoundTrip<kFieldSpecSize>(input, DecodeFieldSpec, EncodeFieldSpec,
                                  "a field record changes in a round trip");
        break;
      case 1:
        RoundTrip<kKeySpecSize>(input, DecodeKeySpec, EncodeKeySpec,
                                "a key record changes in a round trip");
        break;
      case 2:
        RoundTrip<kCheckSpecSize>(input, DecodeCheckSpec, EncodeCheckSpec,
                                  "a check record changes in a round trip");
        break;
      case 3:
        RoundTrip<kIntegrityRuleSpecSize>(input, DecodeIntegrityRuleSpec, EncodeIntegrityRuleSpec,
                                          "a foreign-key record changes in a round trip");
        break;
      default:
        RoundTrip<kTableInfoRecordSize>(input, DecodeTableInfoRecord, EncodeTableInfoRecord,
                                        "a table record changes in a round trip");
        break;
    }
  }
  return 0;
}
