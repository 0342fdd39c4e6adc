// Key parts as an index file holds them: two parts of one type and length
// compared and tested for equality. Stored counts inside the parts may claim
// anything; the comparison must stay inside each part (the parts sit in
// buffers of exactly their length) and agree with itself when swapped.
#include <memory>
#include <vector>

#include "engine/foundation/session/services.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/index_keys.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  static TCvdServices services(1);
  fuzz::TFuzzInput input(data, size);
  const auto level = static_cast<int16_t>(1 + input.Byte() % 5);
  const uint16_t type = static_cast<uint16_t>(input.Byte() % 26);
  const bool nullByte = (input.Byte() & 1) != 0;
  const int32_t columnSize = input.Word() % 2048;
  const std::vector<uint8_t> a = input.Part();
  const std::vector<uint8_t> b = input.Part();
  const int32_t length = static_cast<int32_t>(std::min(a.size(), b.size()));
  if (length == 0) return 0;
  auto pa = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
  auto pb = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
  std::copy(a.begin(), a.begin() + length, pa.get());
  std::copy(b.begin(), b.begin() + length, pb.get());
  const int ab =
      CompareFieldValues(services, level, pa.get(), pb.get(), nullByte, columnSize, length, type);
  const int ba =
      CompareFieldValues(services, level, pb.get(), pa.get(), nullByte, columnSize, length, type);
  if (ab != -ba && !(type == ctFloat)) fuzz::Broken("comparison not antisymmetric");
  FieldValuesEqual(services, level, pa.get(), pb.get(), nullByte, type, length);
  return 0;
}
