// The fuzz target of the coder's token scanner and bracket checkers: any
// text (the bytes as UTF-16 units, and as 8-bit characters for the checker)
// scans to its end or to an error without reading past it. Linked into the
// tests here and into the libFuzzer driver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/language/compiler/coder.h"

namespace cvd {

namespace {

class TScanOnlyCoder final : public TCvdCoderBase {
 public:
  bool SameCode(uint16_t, std::u16string_view, std::u16string_view) override { return false; }
  int16_t CompileText(int, uint16_t, const TCvdRelationSet&, std::string&, TCvdRelationSet&,
                      std::u16string_view, uint16_t&) override {
    return -7;
  }
  int16_t Compile(int, uint16_t, std::string&, TCvdRelationSet&, std::u16string_view) override {
    return -7;
  }
  int16_t CompileIndexFields(std::string_view, uint16_t, TCvdIndexFields&) override { return -7; }
  int16_t CompileShortKeyFields(std::string_view, uint16_t, TCvdIndexFields&) override {
    return -7;
  }

 protected:
  int16_t Condition() override { return 0; }
  int16_t Expression() override { return 0; }
  int16_t VariableRef() override { return 0; }
  void ReportError(int16_t, std::u16string_view, int32_t, std::u16string_view) override {}
};

}  // namespace

int FuzzCoderScanner(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Each byte a unit (Windows-1252 range), so umlauts and every ASCII
  // character are reached.
  std::u16string source(bytes.begin(), bytes.end());
  for (char16_t& u : source) u = static_cast<uint8_t>(u);
  TScanOnlyCoder coder;
  int16_t rc = coder.BeginSource(0, source);
  size_t guard = 0;
  while (rc == 0 && coder.Token != 0) {
    if (coder.Position < 1 || static_cast<size_t>(coder.Position) > source.size() + 1) std::abort();
    if (++guard > source.size() + 1) std::abort();  // every token moves on
    rc = coder.NextToken();
  }
  if (rc != 0 && rc != -41 && rc != -45) std::abort();

  for (size_t start = 1; start <= size && start <= 8; ++start) {
    auto position = static_cast<int32_t>(start);
    const uint16_t brc = coder.CheckBrackets(bytes, position);
    if (brc != 0 && brc != 41 && brc != 60) std::abort();
    if (brc == 0 && (position < 1 || static_cast<size_t>(position) > size + 1)) std::abort();
    position = static_cast<int32_t>(start);
    if (coder.CheckBracketsW(source, position) != brc) std::abort();
  }
  return 0;
}

}  // namespace cvd
