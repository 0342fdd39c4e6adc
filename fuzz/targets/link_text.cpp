// Link texts from outside (a cursor link's text): both sides read from any
// bytes; a side that reads comes from inside the text, and a text written
// from what was read reads back the same.
#include <string>

#include "engine/foundation/text/link_text.h"
#include "fuzz/fuzz_support.h"
#include "platform/os/text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  fuzz::TFuzzInput input(data, size);
  const std::vector<uint8_t> bytes = input.Rest();
  std::u16string text;
  for (const uint8_t b : bytes) text.push_back(b);

  std::string tables[2];
  std::u16string fields[2];
  bool read = true;
  for (int side = 1; side <= 2; ++side) {
    const int16_t r = ParseLinkSide(side, text, tables[side - 1], fields[side - 1]);
    fuzz::Check(r == 0 || r == kLinkSideNoEquals || r == kLinkSideNoBrackets, "a link side answers an unknown code");
    if (r != 0) {
      read = false;
      continue;
    }
    fuzz::Check(text.find(fields[side - 1]) != std::u16string::npos,
                "a link side's fields come from outside the text");
  }
  // Names and fields without the text's own marks read back as written.
  const std::u16string marks = u"[]=";
  auto plain = [&](std::u16string_view s) {
    for (const char16_t c : s)
      if (c >= 0x80) return false;  // names go through the 8-bit code page
    return s.find_first_of(marks) == std::u16string_view::npos && (s.empty() || s[0] != u'$');
  };
  if (read && plain(os::AnsiToWide(tables[0])) && plain(os::AnsiToWide(tables[1])) &&
      plain(fields[0]) && plain(fields[1])) {
    const std::u16string again = FormatLinkCondition(
        os::AnsiToWide(tables[0]), os::AnsiToWide(tables[1]), fields[0], fields[1]);
    std::string table;
    std::u16string list;
    for (int side = 1; side <= 2; ++side) {
      fuzz::Check(ParseLinkSide(side, again, table, list) == 0, "a written link does not read");
      fuzz::Check(table == tables[side - 1] && list == fields[side - 1],
                  "a written link reads back otherwise");
    }
  }
  return 0;
}
