// The menu, tool bar and accelerator filter streams over arbitrary bytes:
// a filter that reads writes back to bytes that read to the same filter,
// and writes the same bytes again.
#include <span>

#include "app/model/form/menu_filter.h"
#include "fuzz/fuzz_support.h"

namespace {

template <typename TFilter>
std::string Dump(TFilter& filter) {
  std::string text;
  cvd::forms::TFieldIo io(text, 0);
  filter.Io(io);
  return text;
}

template <typename TFilter>
void RoundTrip(std::span<const uint8_t> bytes) {
  using namespace cvd::forms;
  TFilter filter;
  TLmxReadStream in(bytes);
  try {
    filter.LoadFromStream(in);
  } catch (const std::runtime_error&) {
    return;
  }
  cvd::fuzz::Check(in.Position() <= bytes.size(), "a read past the end");
  TLmxWriteStream out;
  filter.SaveToStream(out);
  TFilter again;
  TLmxReadStream back(out.Bytes());
  try {
    again.LoadFromStream(back);
  } catch (const std::runtime_error&) {
    cvd::fuzz::Check(false, "a written filter does not read back");
  }
  cvd::fuzz::Check(back.Left() == 0, "a written filter reads back shorter");
  cvd::fuzz::Check(Dump(again) == Dump(filter), "a written filter reads back different");
  TLmxWriteStream second;
  again.SaveToStream(second);
  cvd::fuzz::Check(second.Bytes() == out.Bytes(), "a second writing differs from the first");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<uint8_t> bytes(data + 1, data + size);
  switch (data[0] % 3) {
    case 0: RoundTrip<cvd::forms::TMenuFilter>(bytes); break;
    case 1: RoundTrip<cvd::forms::TToolbarFilter>(bytes); break;
    default: RoundTrip<cvd::forms::TAccelFilter>(bytes); break;
  }
  return 0;
}
