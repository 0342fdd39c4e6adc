// The number parsers (locale-free floats and integers, hexadecimal) over any
// text; what they accept is printed again in the engine's number forms.
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/foundation/text/number_text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  if (size == 0) return 0;
  const int width = data[0] % 40;
  const int decimals = (data[0] >> 4) % 16;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    const double x = StrToFloatDot(text);
    FloatToStr15(x);
    FloatToShortStr(x);
    FloatToFixedText(x, decimals);
    FormatNumber(width, decimals, ',', x, ' ', '.');
  } catch (const EhvConvertError&) {
    // Not a number: the answer we want.
  }
  try {
    HexToInt(text);
  } catch (const EhvConvertError&) {
  }
  const std::u16string wide(text.begin(), text.end());
  int64_t integer = 0;
  TryStrToInt64(wide, integer);
  double real = 0;
  if (TryStrToFloat(wide, real) == 0) FloatToStr15(real);
  return 0;
}
