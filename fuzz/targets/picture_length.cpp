// Kinds and ends of embedded pictures: any bytes sniff to a kind, and an end
// that is found lies inside the bytes and is found again in the picture cut
// at it (nothing behind the end decides where it is).
#include <span>

#include "fuzz/fuzz_support.h"
#include "platform/image/picture_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::image;
  // Copied so that a read past the end meets the sanitizer's red zone.
  const std::vector<uint8_t> bytes(data, data + size);
  const int sniffed = SniffKind(bytes);
  cvd::fuzz::Check(sniffed >= kKindNone && sniffed <= kKindJpeg, "a kind outside 0..6");
  for (int kind = kKindNone; kind <= kKindJpeg; ++kind) {
    const auto length = EmbeddedLength(kind, bytes);
    if (!length) continue;
    cvd::fuzz::Check(*length > 0 && *length <= size, "an end outside the bytes");
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(*length));
    cvd::fuzz::Check(EmbeddedLength(kind, cut) == length, "the end moves when the rest is cut off");
  }
  return 0;
}
