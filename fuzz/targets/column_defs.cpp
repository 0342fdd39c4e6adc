// Column-definition streams: definitions read one after another until the
// stream ends or refuses; each one saved again must read back the same, and
// its column record must survive the record codec.
#include <array>
#include <memory>
#include <vector>

#include "engine/foundation/base/memory_stream.h"
#include "engine/storage/record/column_defs.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace cvd;

constexpr int kMaxColumns = 256;

void RoundTrip(const TCvdColumnDef& def, int16_t level) {
  ThvMemoryStream out;
  def.Clone()->SaveToStream(out);
  out.SetPosition(0);
  const auto again = TCvdColumnDef::CreateFromStream(out);
  fuzz::Check(again->Name() == def.Name() && again->Type() == def.Type() &&
                  again->Size() == def.Size() && again->Flags() == def.Flags(),
              "a saved column definition reads back differently");
  TCvdFieldSpec fieldRecord;
  MakeColumnDefRecord(1, def, fieldRecord, level);
  std::array<uint8_t, kFieldSpecSize> record{};
  EncodeFieldSpec(fieldRecord, record);
  DecodeFieldSpec(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const auto level = static_cast<int16_t>(1 + input.Byte() % 5);
  const std::vector<uint8_t> bytes = input.Rest();
  ThvMemoryStream stream;
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
  TCvdColumnDefs defs;
  try {
    while (stream.Position() < stream.GetSize() && defs.Count() < kMaxColumns) {
      defs.Add(TCvdColumnDef::CreateFromStream(stream));
    }
  } catch (const std::runtime_error&) {
    // The stream ended early or named no column type.
  }
  for (int i = 0; i < defs.Count(); ++i) {
    defs.Items(i).GetCharLength();
    RoundTrip(defs.Items(i), level);
  }
  return 0;
}
