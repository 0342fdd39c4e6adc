// The form editor's clipboard text as a paste reads it: any bytes either
// give blocks or are refused with EComponentText, never anything else; the
// blocks read, written again, read back to the same blocks.
#include <string>
#include <string_view>

#include "app/forms/editor/component_text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::formeditor;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<TComponentBlock> blocks;
  try {
    blocks = ReadComponentText(bytes);
  } catch (const EComponentText&) {
    return 0;
  }
  cvd::fuzz::Check(!blocks.empty(), "a text without a block was read");
  const std::string written = WriteComponentText(blocks);
  cvd::fuzz::Check(ReadComponentText(written) == blocks, "the written blocks read back differently");
  return 0;
}
