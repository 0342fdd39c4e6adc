// Memo text from tables read as RTF: the token loop ends on any bytes,
// every token consumes input, and text tokens only hold what the input
// can decode to.
#include <string>

#include "fuzz/fuzz_support.h"
#include "modules/printout/rtf_formatter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::printout;
  std::string text(reinterpret_cast<const char*>(data), size);
  ThvRTFFormatter f;
  (void)ThvRTFFormatter::IsRtf(text);
  f.SetText(text);
  f.Reset();
  size_t last = f.Position();
  for (size_t n = 0;; ++n) {
    f.NextToken();
    if (f.Kind() == kRtfEnd) {
      cvd::fuzz::Check(f.TokenText().empty(), "the end token carries text");
      break;
    }
    cvd::fuzz::Check(f.Position() > last, "a token consumed nothing");
    cvd::fuzz::Check(f.Kind() <= kRtfBoldOff, "a token of an unknown kind");
    cvd::fuzz::Check(f.TokenText().size() <= size, "a token longer than the text");
    cvd::fuzz::Check(n <= size, "more tokens than characters");
    last = f.Position();
  }
  return 0;
}
