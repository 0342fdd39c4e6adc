// DecodeBmp. Layout (little-endian):
//   OFFSET SIZE  file header
//   0      2     "BM"
//   2      4     bfSize
//   10     4     bfOffBits, the pixels' offset
//   OFFSET SIZE  info header at 14 (core header: size 12, 16-bit sides,
//                planes, bit count)
//   0      4     biSize
//   4      4     biWidth
//   8      4     biHeight (negative: rows top-down)
//   12     2     biPlanes
//   14     2     biBitCount
//   16     4     biCompression (0 plain, 3 bit fields)
//   32     4     biClrUsed
//   40     12/16 the colour masks (in headers of 52 bytes and more; after a
//                40-byte header with bit fields)
// The palette follows the info header (and its masks): quadruples blue,
// green, red, 0 (triples after a core header).
#include "platform/image/bmp.h"

#include <bit>

#include "platform/image/byte_reader.h"

namespace cvd::image {

namespace {

// Decodes uncompressed bitmaps of 1, 4, 8, 16, 24 or 32 bits per pixel into a raster of red,
// green, blue and alpha bytes. DecodeBmp reads the headers, settles the channel masks or the
// palette, checks that the rows lie within the input, and only then allocates and fills the
// raster. ChannelOf prepares a mask once, so that Extract can scale each pixel's part to 0..255.
// The raster is emptied first, so a failed header or size check leaves no old picture behind.
constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kPlain = 0;
constexpr uint32_t kBitFields = 3;

// One colour's place in a pixel: its mask, the distance to bit 0 and its largest value. A mask of
// 0 means that the channel is absent.
struct TChannel {
  uint32_t Mask = 0;
  int Shift = 0;
  uint32_t Max = 0;
};

TChannel ChannelOf(uint32_t mask) {
  TChannel c;
  c.Mask = mask;
  // Without a set bit the shift would be 32, which is undefined for a 32-bit value.
  if (mask == 0) return c;
  // For 0x7C00 the shift is 10 and the maximum 31.
  c.Shift = std::countr_zero(mask);
  c.Max = mask >> c.Shift;
  return c;
}

uint8_t Extract(const TChannel& c, uint32_t pixel, uint8_t absent) {
  if (c.Mask == 0) return absent;
  // Scales to the full byte range: in a five-bit channel 31 becomes 255 and 16 becomes 131. An
  // absent channel has returned already, so Max is not 0.
  return static_cast<uint8_t>(((pixel & c.Mask) >> c.Shift) * 255 / c.Max);
}

}  // namespace

TImageStatus DecodeBmp(std::span<const uint8_t> bytes, TRaster& raster, const TRasterLimits& limits) {
  raster.Clear();
  // 26 bytes cover the file header and the shorter core header, so the reads up to the info size
  // and the subtraction below stay in range.
  if (bytes.size() < kFileHeaderSize + 12 || bytes[0] != 'B' || bytes[1] != 'M') return TImageStatus::Damaged;
  const uint32_t offBits = ReadU32(bytes, 10);
  const uint32_t infoSize = ReadU32(bytes, kFileHeaderSize);
  const bool core = infoSize == 12;
  if (!core && (infoSize < 40 || infoSize > bytes.size() - kFileHeaderSize)) return TImageStatus::Damaged;
  const size_t info = kFileHeaderSize;
  // 64 bits wide, so that a height of -2^31 can be negated.
  int64_t width, height;
  uint32_t bitCount, compression = kPlain, colorsUsed = 0;
  if (core) {
    width = ReadU16(bytes, info + 4);
    height = static_cast<int16_t>(ReadU16(bytes, info + 6));
    bitCount = ReadU16(bytes, info + 10);
  } else {
    width = ReadI32(bytes, info + 4);
    height = ReadI32(bytes, info + 8);
    bitCount = ReadU16(bytes, info + 14);
    compression = ReadU32(bytes, info + 16);
    colorsUsed = ReadU32(bytes, info + 32);
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (!RasterFits(width, height, limits)) return TImageStatus::TooLarge;

  // Channels: the masks of bit fields, else the plain layouts.
  size_t paletteAt = info + infoSize;
  TChannel red, green, blue, alpha;
  if (compression == kBitFields && (bitCount == 16 || bitCount == 32)) {
    // The same offset serves both cases: the masks are either fields of a longer header or follow
    // a 40-byte one.
    size_t masksAt = info + 40;
    if (infoSize == 40) paletteAt += 12;
    if (bytes.size() < masksAt + 12) return TImageStatus::Damaged;
    red = ChannelOf(ReadU32(bytes, masksAt));
    green = ChannelOf(ReadU32(bytes, masksAt + 4));
    blue = ChannelOf(ReadU32(bytes, masksAt + 8));
    // Only headers of 56 bytes and more have a fourth mask; otherwise alpha stays absent and the
    // pixels come out opaque.
    if (infoSize >= 56) alpha = ChannelOf(ReadU32(bytes, masksAt + 12));
  } else if (compression != kPlain) {
    return TImageStatus::Unsupported;
  } else if (bitCount == 16) {
    // Five bits per colour; the top bit is ignored, and with no alpha channel the pixels are
    // opaque.
    red = ChannelOf(0x7C00), green = ChannelOf(0x03E0), blue = ChannelOf(0x001F);
  } else if (bitCount == 32) {
    red = ChannelOf(0xFF0000), green = ChannelOf(0xFF00), blue = ChannelOf(0xFF);
  }
  // Must come before the palette code, which shifts by the bit count and has room for 256 entries.
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return TImageStatus::Unsupported;

  // The palette; an index beyond it reads black.
  uint8_t palette[256][4] = {};
  if (bitCount <= 8) {
    const size_t entry = core ? 3 : 4;
    // Zero or too large a count means a full palette, for example 16 entries at 4 bits.
    size_t count = colorsUsed == 0 || colorsUsed > (1u << bitCount) ? (1u << bitCount) : colorsUsed;
    if (paletteAt > bytes.size()) return TImageStatus::Damaged;
    // Divides instead of multiplying, so the check cannot overflow.
    if ((bytes.size() - paletteAt) / entry < count) return TImageStatus::Damaged;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = bytes.data() + paletteAt + i * entry;
      palette[i][0] = p[2];
      palette[i][1] = p[1];
      palette[i][2] = p[0];
    }
  }

  // Rows are padded to whole groups of 4 bytes: 5 pixels of 24 bits are 15 bytes and take (120 +
  // 31) / 32 * 4 = 16.
  const uint64_t stride = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
  // Each row, the last included, must be present with its padding; this check is what keeps the
  // row pointers below inside the input.
  if (offBits > bytes.size() || (bytes.size() - offBits) / stride < static_cast<uint64_t>(height))
    return TImageStatus::Damaged;

  raster.Allocate(static_cast<int32_t>(width), static_cast<int32_t>(height));
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* src = bytes.data() + offBits + stride * static_cast<uint64_t>(y);
    // Rows are normally stored bottom-up, so the first one in the file goes to line height - 1.
    uint8_t* out = raster.Row(static_cast<int32_t>(topDown ? y : height - 1 - y));
    for (int64_t x = 0; x < width; ++x, out += 4) {
      if (bitCount <= 8) {
        const int64_t bit = x * bitCount;
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0.
        const unsigned index = (src[bit / 8] >> (8 - bitCount - bit % 8)) & ((1u << bitCount) - 1);
        out[0] = palette[index][0], out[1] = palette[index][1], out[2] = palette[index][2];
        out[3] = 255;
      } else if (bitCount == 24) {
        out[0] = src[3 * x + 2], out[1] = src[3 * x + 1], out[2] = src[3 * x];
        out[3] = 255;
      } else {
        const uint32_t pixel = bitCount == 16 ? ReadU16(std::span(src, stride), 2 * x)
                                              : ReadU32(std::span(src, stride), 4 * x);
        out[0] = Extract(red, pixel, 0), out[1] = Extract(green, pixel, 0), out[2] = Extract(blue, pixel, 0);
        // 255 is the value for a missing alpha mask, while a missing colour reads 0.
        out[3] = Extract(alpha, pixel, 255);
      }
    }
  }
  return TImageStatus::Ok;
}

}  // namespace cvd::image
