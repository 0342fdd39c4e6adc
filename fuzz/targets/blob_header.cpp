// Cached blob bytes: any bytes give a head whose content offset stays within
// them and whose linked name is read from them only; a linked head written
// from a name reads back with that name.
#include <string>
#include <string_view>

#include "data/components/blob_stream.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  using namespace cvd::data;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const TCvdBlobHeader h = ParseBlobHeader(bytes);
  fuzz::Check(h.DataOffset >= 0 && static_cast<size_t>(h.DataOffset) <= size, "the content starts past the bytes");
  if (size >= 2) {
    fuzz::Check(h.Embedded == ((static_cast<uint8_t>(data[0]) & 1) == 0), "embedded does not follow the marker");
    if (h.Embedded) fuzz::Check(h.DataOffset == 2 && h.LinkedName.empty(), "an embedded head has a name");
    if (!h.Embedded && size >= 4)
      fuzz::Check(static_cast<size_t>(h.DataOffset) == 4 + h.LinkedName.size() &&
                      bytes.substr(4, h.LinkedName.size()) == h.LinkedName,
                  "the name is not the bytes after its length");
  } else {
    fuzz::Check(h.DataOffset == 0 && h.Embedded, "a short blob has a head");
  }
  // The name of these bytes, linked with the GIF marker, reads back.
  const std::string name(bytes.substr(0, std::min<size_t>(size, 0xFFFF)));
  std::string linked = {9, 0, static_cast<char>(name.size() & 0xFF), static_cast<char>(name.size() >> 8)};
  linked += name;
  const TCvdBlobHeader back = ParseBlobHeader(linked);
  fuzz::Check(!back.Embedded && back.MediaType == 5 && back.LinkedName == name, "a linked head does not read back");
  return 0;
}
