// Module files as the source editor reads them: any bytes give lines
// without a break in them, and writing the lines back and reading again
// gives the same lines; a file written by the editor reads back to the
// bytes it was written from.
#include <string>
#include <string_view>

#include "app/source/source_text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::design;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto lines = ReadModuleLines(bytes);
  for (const auto& line : lines)
    cvd::fuzz::Check(line.find_first_of(u"\r\n") == std::u16string::npos, "a line holds a line break");
  const std::string written = WriteModuleLines(lines);
  cvd::fuzz::Check(ReadModuleLines(written) == lines, "the written lines read back differently");
  cvd::fuzz::Check(WriteModuleLines(ReadModuleLines(written)) == written, "a written file does not round-trip");
  return 0;
}
