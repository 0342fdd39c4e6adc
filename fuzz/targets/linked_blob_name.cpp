// The file name a stored blob links to: any bytes as a blob's content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/language/interpreter/interpreter_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view blob(reinterpret_cast<const char*>(data), size);
  const std::string name = cvd::LinkedBlobName(blob);
  // The name is always the bytes after the link header, never more.
  if (!name.empty() && (size < 4 || blob.substr(4, name.size()) != name)) std::abort();
  return 0;
}
