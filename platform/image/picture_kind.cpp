// SniffKind and the end finders of EmbeddedLength, one per format.
#include "platform/image/picture_kind.h"

#include <cstring>

#include "platform/image/byte_reader.h"

namespace cvd::image {

namespace {

bool StartsWith(std::span<const uint8_t> bytes, const char* magic, size_t at = 0) {
  const size_t n = std::strlen(magic);
  return bytes.size() >= at + n && std::memcmp(bytes.data() + at, magic, n) == 0;
}

// Windows metafile: the placeable header (key D7 CD C6 9A, 22 bytes) may
// precede the 18-byte METAHEADER:
//   OFFSET SIZE
//   0      2    mtType (1 memory, 2 disk)
//   2      2    mtHeaderSize in words (9)
//   4      2    mtVersion (0x0100, 0x0300)
//   6      4    mtSize in words, the whole metafile with this header
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableSize = 22;
constexpr size_t kMetaHeaderSize = 18;

bool IsMetaHeader(std::span<const uint8_t> bytes, size_t at) {
  if (bytes.size() < at + kMetaHeaderSize) return false;
  const uint16_t type = ReadU16(bytes, at);
  const uint16_t version = ReadU16(bytes, at + 4);
  return (type == 1 || type == 2) && ReadU16(bytes, at + 2) == 9 && (version == 0x0100 || version == 0x0300);
}

// Enhanced metafile: EMR_HEADER record type 1, its size at 4, " EMF" at 40,
// nBytes (the whole file) at 48.
constexpr size_t kEmfHeaderMin = 88;

bool IsEmf(std::span<const uint8_t> bytes) {
  return bytes.size() >= 52 && ReadU32(bytes, 0) == 1 && StartsWith(bytes, " EMF", 40);
}

std::optional<size_t> Within(std::span<const uint8_t> bytes, uint64_t length) {
  if (length == 0 || length > bytes.size()) return std::nullopt;
  return static_cast<size_t>(length);
}

std::optional<size_t> BitmapLength(std::span<const uint8_t> bytes) {
  // File header (14) plus the smallest info header (12).
  if (!StartsWith(bytes, "BM") || bytes.size() < 26) return std::nullopt;
  const uint32_t size = ReadU32(bytes, 2);
  if (size < 26) return std::nullopt;
  return Within(bytes, size);
}

std::optional<size_t> MetafileLength(std::span<const uint8_t> bytes) {
  if (IsEmf(bytes)) {
    const uint32_t nBytes = ReadU32(bytes, 48);
    if (nBytes < kEmfHeaderMin || ReadU32(bytes, 4) > nBytes) return std::nullopt;
    return Within(bytes, nBytes);
  }
  size_t header = 0;
  if (bytes.size() >= 4 && ReadU32(bytes, 0) == kPlaceableKey) header = kPlaceableSize;
  if (!IsMetaHeader(bytes, header)) return std::nullopt;
  const uint64_t words = ReadU32(bytes, header + 6);
  if (words * 2 < kMetaHeaderSize) return std::nullopt;
  return Within(bytes, header + words * 2);
}

std::optional<size_t> WaveLength(std::span<const uint8_t> bytes) {
  if (!StartsWith(bytes, "RIFF") || !StartsWith(bytes, "WAVE", 8)) return std::nullopt;
  // The RIFF size counts from byte 8 and covers at least "WAVE".
  const uint64_t size = ReadU32(bytes, 4);
  if (size < 4) return std::nullopt;
  return Within(bytes, size + 8);
}

// Skips the data sub-blocks that follow an extension label or the LZW code
// size: each a size byte and that many bytes, up to a size byte of 0.
bool SkipSubBlocks(std::span<const uint8_t> bytes, size_t& at) {
  for (;;) {
    if (at >= bytes.size()) return false;
    const size_t n = bytes[at++];
    if (n == 0) return true;
    if (bytes.size() - at < n) return false;
    at += n;
  }
}

size_t ColorTableSize(uint8_t flags) { return (flags & 0x80) ? 3 * (size_t{2} << (flags & 7)) : 0; }

std::optional<size_t> GifLength(std::span<const uint8_t> bytes) {
  // Header (6) and logical screen descriptor (7; flags at 10).
  if (!StartsWith(bytes, "GIF8") || bytes.size() < 13) return std::nullopt;
  size_t at = 13 + ColorTableSize(bytes[10]);
  for (;;) {
    if (at >= bytes.size()) return std::nullopt;
    switch (bytes[at]) {
      case 0x3B:
        return at + 1;
      case 0x21:  // extension: introducer, label, sub-blocks
        at += 2;
        if (!SkipSubBlocks(bytes, at)) return std::nullopt;
        break;
      case 0x2C:  // image: descriptor (10; flags at 9), local table, code size, sub-blocks
        if (bytes.size() - at < 11) return std::nullopt;
        at += 10 + ColorTableSize(bytes[at + 9]) + 1;
        if (!SkipSubBlocks(bytes, at)) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  }
}

std::optional<size_t> JpegLength(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  size_t at = 2;
  bool inScan = false;
  while (at < bytes.size()) {
    if (bytes[at] != 0xFF) {
      // Entropy-coded data runs until a marker; outside a scan a stray byte
      // is damage.
      if (!inScan) return std::nullopt;
      ++at;
      continue;
    }
    if (at + 1 >= bytes.size()) return std::nullopt;
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (inScan && (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7))) {
      at += 2;  // a stuffed FF or a restart marker inside the scan
      continue;
    }
    if (marker == 0xD9) return at + 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      if (marker == 0xD8) return std::nullopt;  // a second SOI before our EOI
      at += 2;
      continue;
    }
    if (marker == 0x00) return std::nullopt;
    if (bytes.size() - at < 4) return std::nullopt;
    const size_t length = size_t{bytes[at + 2]} << 8 | bytes[at + 3];  // big-endian
    if (length < 2 || bytes.size() - at - 2 < length) return std::nullopt;
    at += 2 + length;
    inScan = marker == 0xDA;
  }
  return std::nullopt;
}

}  // namespace

int SniffKind(std::span<const uint8_t> bytes) {
  if (StartsWith(bytes, "BM")) return kKindBitmap;
  if (StartsWith(bytes, "GIF8")) return kKindGif;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return kKindJpeg;
  if (StartsWith(bytes, "RIFF") && StartsWith(bytes, "WAVE", 8)) return kKindWave;
  if ((bytes.size() >= 4 && ReadU32(bytes, 0) == kPlaceableKey) || IsMetaHeader(bytes, 0) || IsEmf(bytes))
    return kKindMetafile;
  if (!bytes.empty() && bytes[0] == 10) return kKindPcx;
  return kKindNone;
}

std::optional<size_t> EmbeddedLength(int kind, std::span<const uint8_t> bytes) {
  switch (kind) {
    case kKindBitmap: return BitmapLength(bytes);
    case kKindWave: return WaveLength(bytes);
    case kKindMetafile: return MetafileLength(bytes);
    case kKindGif: return GifLength(bytes);
    case kKindJpeg: return JpegLength(bytes);
    default: return std::nullopt;
  }
}

}  // namespace cvd::image
