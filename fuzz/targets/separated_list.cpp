// Separated lists: items read one by one (wide and 8-bit) with the separator
// and quote the input chooses; every step moves on, so the walk ends.
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/text/separated_list.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  fuzz::TFuzzInput input(data, size);
  const char separator = static_cast<char>(input.Byte());
  const char quote = static_cast<char>(input.Byte());
  const std::vector<uint8_t> bytes = input.Rest();
  const std::string list(bytes.begin(), bytes.end());
  std::u16string wide;
  for (const uint8_t b : bytes) wide.push_back(b);
  const auto limit = static_cast<int>(list.size()) + 2;

  int pos = 1;
  std::string item;
  for (int n = 0; NextListItemAnsi(list, separator, quote, pos, item); ++n) {
    fuzz::Check(n <= limit, "an 8-bit list walk does not move on");
  }
  pos = 1;
  std::u16string wideItem;
  for (int n = 0; NextListItem(wide, static_cast<uint8_t>(separator), static_cast<uint8_t>(quote),
                               pos, wideItem);
       ++n) {
    fuzz::Check(n <= limit, "a list walk does not move on");
  }
  std::vector<std::u16string> items;
  SplitList(wide, static_cast<uint8_t>(separator), static_cast<uint8_t>(quote), items);
  std::u16string joined;
  JoinList(items, static_cast<uint8_t>(separator), static_cast<uint8_t>(quote), joined);
  return 0;
}
