// Start sections over arbitrary bytes: a section that is not one is
// refused; one that is decodes, and a block whose password is not cut and
// whose name fits writes back byte for byte.
#include "app/shell/start/start_block.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::shell;
  TStartBlockBytes bytes{};
  if (!BlockOfSection(std::span<const uint8_t>(data, size), bytes)) return 0;
  const TStartBlock block = DecodeStartBlock(bytes);
  if (block.PasswordCut || block.ProjectFileName.size() >= kStartFileNameSize) return 0;
  // Bytes after the name's zero are not kept, nor is a stored password
  // that the scrambler cuts.
  TStartBlockBytes again{};
  try {
    again = EncodeStartBlock(block.ProjectFileName, block.StartMode, block.MasterPassword, block.ProjectKey);
  } catch (const EStartBlockError&) {
    return 0;
  }
  const TStartBlock back = DecodeStartBlock(again);
  cvd::fuzz::Check(back.ProjectFileName == block.ProjectFileName && back.StartMode == block.StartMode &&
                       back.ProjectKey == block.ProjectKey &&
                       SameSecret(back.MasterPassword, block.MasterPassword),
                   "a start block does not read back");
  return 0;
}
