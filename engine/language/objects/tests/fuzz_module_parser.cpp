// The fuzz target of the module syntax parser: any parameter text gives a
// list or an EParser of the four codes, and the line scanner moves forward
// within the line. Linked into the tests here and into the libFuzzer driver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/text/number_text.h"
#include "engine/language/objects/mello_pars.h"

namespace cvd {

int FuzzModuleParser(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TMelloParser parser;
  parser.SetSource(text);
  std::vector<TMelloParam> list;
  try {
    parser.Restart();
    parser.ParseParameterList(list);
    for (const TMelloParam& p : list)
      if (p.Name.empty() || p.Name.size() > kMaxIdentifierLength || p.Dims > kMaxParamBounds)
        std::abort();
  } catch (const EParser& e) {
    if (e.Code != 102 && e.Code != 56 && e.Code != 50 && e.Code != 45) std::abort();
  }
  size_t position = 1;
  std::string token;
  while (position <= text.size()) {
    const size_t before = position;
    const int code = ScanToken(text, position, token);
    if (code == 0 && position == before) break;
    if (position <= before || position > text.size() + 1) std::abort();
    try {
      TokenValue(token, code);
    } catch (const EhvConvertError&) {
    }
  }
  return 0;
}

}  // namespace cvd
