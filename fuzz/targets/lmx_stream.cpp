// The stream readers of the application's files over arbitrary bytes: each
// either reads what lies inside the bytes or raises, and what it read
// writes back to the bytes it came from.
#include <span>

#include "app/base/stream/lmx_utils.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::app;
  const std::vector<uint8_t> bytes(data, data + size);
  TLmxReadStream in(bytes);
  try {
    while (in.Left() > 0) {
      const size_t start = in.Position();
      const uint8_t choice = in.U8();
      TLmxWriteStream out;
      switch (choice % 3) {
        case 0: WriteAnsiString16(out, ReadAnsiString16(in)); break;
        case 1: {
          const size_t length = in.U8();
          const auto s = ReadFixedString(in, length);
          cvd::fuzz::Check(s.size() <= length, "a fixed string longer than its field");
          WriteFixedString(out, s, length);
          cvd::fuzz::Check(out.Size() == length + 1, "a fixed field of another width");
          continue;
        }
        default: WriteBlock50(out, ReadBlock50(in)); break;
      }
      const size_t end = in.Position();
      cvd::fuzz::Check(end <= size, "a read past the end");
      const std::vector<uint8_t> read(bytes.begin() + static_cast<ptrdiff_t>(start) + 1,
                                      bytes.begin() + static_cast<ptrdiff_t>(end));
      cvd::fuzz::Check(out.Bytes() == read, "bytes that do not write back as read");
    }
  } catch (const std::runtime_error&) {
  }
  (void)NameToIdentifier(std::string(bytes.begin(), bytes.end()));
  (void)IsStandardIcon(bytes);
  return 0;
}
