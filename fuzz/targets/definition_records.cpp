// The fixed definition records of the engine API: any bytes decode (texts
// stop within their fields), and what was decoded encodes and decodes to the
// same values.

#include "engine/storage/record/definition_records.h"
#include "fuzz/fuzz_support.h"

using namespace cvd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  // The first byte says where to start, so each record type gets whole inputs.
  const int first = input.Byte() % 5;
  for (int i = 0; i < 5; ++i) {
    switch ((first + i) % 5) {
      case 0:
        fuzz::CheckRecordRoundTrip<kFieldSpecSize>(input, DecodeFieldSpec, EncodeFieldSpec,
                                                   "a field record changes in a round trip");
        break;
      case 1:
        fuzz::CheckRecordRoundTrip<kKeySpecSize>(input, DecodeKeySpec, EncodeKeySpec,
                                                 "a key record changes in a round trip");
        break;
      case 2:
        fuzz::CheckRecordRoundTrip<kCheckSpecSize>(input, DecodeCheckSpec, EncodeCheckSpec,
                                                   "a check record changes in a round trip");
        break;
      case 3:
        fuzz::CheckRecordRoundTrip<kIntegrityRuleSpecSize>(
            input, DecodeIntegrityRuleSpec, EncodeIntegrityRuleSpec,
            "a foreign-key record changes in a round trip");
        break;
      default:
        fuzz::CheckRecordRoundTrip<kTableInfoRecordSize>(input, DecodeTableInfoRecord,
                                                         EncodeTableInfoRecord,
                                                         "a table record changes in a round trip");
        break;
    }
  }
  return 0;
}
