// TPCXBitmap::ToBmp with its two decoders.
//
// PCX header as read (the first 70 of its 128 bytes, little-endian):
//   OFFSET SIZE
//   0      1    manufacturer, 10
//   3      1    bits per pixel per plane (8 or 1)
//   4      2    x min      6  2  y min      8  2  x max      10  2  y max
//   16     48   16-colour palette, RGB triples
//   65     1    planes (1 or 4)
//   66     2    bytes per line per plane
// Image data from offset 128, each row run-length coded: a byte below 0xC0
// stands for itself, a byte 0xC0 + n repeats the next byte n times.
//
// The bitmap written: the 14-byte file header ("BM", file size, 0, pixel
// offset), the 40-byte info header, the palette as blue, green, red, 0
// quadruples, then the rows bottom-up, each padded to a multiple of 4.
#include "platform/image/pcx.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/image/byte_reader.h"

namespace cvd::image {

namespace {

constexpr size_t kHeaderSize = 70;
constexpr size_t kDataOffset = 128;
constexpr size_t kPaletteTail = 769;
constexpr uint8_t kPaletteMarker = 12;
constexpr uint8_t kManufacturer = 10;
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kLongestRun = 63;

uint32_t RoundUp4(uint32_t n) { return (n + 3) / 4 * 4; }

// The run-length reader over the image data; runs out as Damaged.
class TRowSource {
 public:
  explicit TRowSource(std::span<const uint8_t> data) : data_(data) {}

  // Decodes at least Count bytes into Row (which has Count + 63 bytes of
  // room): a run that starts before Count ends where it ends, inside the
  // spare room.
  bool DecodeRow(uint8_t* row, size_t count) {
    size_t out = 0;
    while (out < count) {
      if (at_ >= data_.size()) return false;
      const uint8_t b = data_[at_++];
      if (b < 0xC0) {
        row[out++] = b;
        continue;
      }
      if (at_ >= data_.size()) return false;
      const uint8_t value = data_[at_++];
      const size_t run = b - 0xC0u;
      std::memset(row + out, value, run);
      out += run;
    }
    return true;
  }

 private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

class TDecoder {
 public:
  TDecoder(std::span<const uint8_t> pcx, int32_t width, int32_t height, uint32_t bytesPerLine)
      : pcx_(pcx), width_(width), height_(height), bytesPerLine_(bytesPerLine) {}
  virtual ~TDecoder() = default;

  TImageStatus Decode(std::vector<uint8_t>& bmp) {
    const uint32_t stride = Stride();
    const uint32_t infoSize = static_cast<uint32_t>(kInfoHeaderSize + PaletteSize());
    const uint64_t fileSize = uint64_t{stride} * static_cast<uint64_t>(height_) + infoSize + kFileHeaderSize;
    bmp.assign(static_cast<size_t>(fileSize), 0);
    BuildFileHeader(bmp.data(), static_cast<uint32_t>(fileSize), infoSize);
    FillInfoHeader(bmp.data() + kFileHeaderSize, stride);
    ReadPalette(bmp.data() + kFileHeaderSize + kInfoHeaderSize);
    const size_t pixelOffset = kFileHeaderSize + infoSize;
    TRowSource source(pcx_.subspan(std::min(kDataOffset, pcx_.size())));
    std::vector<uint8_t> row(stride + kLongestRun);
    for (int32_t y = height_ - 1; y >= 0; --y) {
      std::fill(row.begin(), row.end(), 0);
      if (!source.DecodeRow(row.data(), RowCount())) {
        bmp.clear();
        return TImageStatus::Damaged;
      }
      FinishRow(row);
      std::memcpy(bmp.data() + pixelOffset + uint64_t{stride} * static_cast<uint32_t>(y), row.data(), stride);
    }
    return TImageStatus::Ok;
  }

  virtual uint32_t Stride() const = 0;

 protected:
  virtual uint16_t BitCount() const = 0;
  virtual uint32_t ColorsUsed() const = 0;
  virtual size_t PaletteSize() const = 0;
  virtual void ReadPalette(uint8_t* quads) const = 0;
  // Bytes of PCX data per row.
  virtual size_t RowCount() const = 0;
  virtual void FinishRow(std::vector<uint8_t>&) const {}

  static void BuildFileHeader(uint8_t* at, uint32_t fileSize, uint32_t infoSize) {
    at[0] = 'B';
    at[1] = 'M';
    PutU32(at + 2, fileSize);
    PutU32(at + 6, 0);
    PutU32(at + 10, infoSize + kFileHeaderSize);
  }

  void FillInfoHeader(uint8_t* at, uint32_t stride) const {
    PutU32(at, kInfoHeaderSize);
    PutU32(at + 4, static_cast<uint32_t>(width_));
    PutU32(at + 8, static_cast<uint32_t>(height_));  // positive: rows bottom-up
    PutU16(at + 12, 1);
    PutU16(at + 14, BitCount());
    PutU32(at + 16, 0);
    PutU32(at + 20, stride * static_cast<uint32_t>(height_));
    PutU32(at + 24, 0);
    PutU32(at + 28, 0);
    PutU32(at + 32, ColorsUsed());
    PutU32(at + 36, 0);
  }

  std::span<const uint8_t> pcx_;
  int32_t width_;
  int32_t height_;
  uint32_t bytesPerLine_;
};

class TDecoder256 : public TDecoder {
 public:
  using TDecoder::TDecoder;
  uint32_t Stride() const override { return RoundUp4(bytesPerLine_); }

 protected:
  uint16_t BitCount() const override { return 8; }
  uint32_t ColorsUsed() const override { return 256; }
  size_t PaletteSize() const override { return 1024; }
  size_t RowCount() const override { return bytesPerLine_; }

  void ReadPalette(uint8_t* quads) const override {
    const bool present = pcx_.size() >= kDataOffset + kPaletteTail &&
                         pcx_[pcx_.size() - kPaletteTail] == kPaletteMarker;
    for (size_t i = 0; i < 256; ++i) {
      const uint8_t* rgb = present ? pcx_.data() + pcx_.size() - kPaletteTail + 1 + 3 * i : nullptr;
      quads[4 * i] = present ? rgb[2] : static_cast<uint8_t>(i);
      quads[4 * i + 1] = present ? rgb[1] : static_cast<uint8_t>(i);
      quads[4 * i + 2] = present ? rgb[0] : static_cast<uint8_t>(i);
    }
  }
};

class TDecoder16 : public TDecoder {
 public:
  using TDecoder::TDecoder;
  uint32_t Stride() const override { return RoundUp4(bytesPerLine_ * 4); }

 protected:
  uint16_t BitCount() const override { return 4; }
  uint32_t ColorsUsed() const override { return 0; }
  size_t PaletteSize() const override { return 64; }
  size_t RowCount() const override { return Stride(); }

  void ReadPalette(uint8_t* quads) const override {
    for (size_t i = 0; i < 16; ++i) {
      quads[4 * i] = pcx_[16 + 3 * i + 2];
      quads[4 * i + 1] = pcx_[16 + 3 * i + 1];
      quads[4 * i + 2] = pcx_[16 + 3 * i];
    }
  }

  // The four planes of a row into 4-bit pixels: plane k gives bit k of each
  // pixel, most significant pixel bit first.
  void FinishRow(std::vector<uint8_t>& row) const override { PackPlanes(row); }

  void PackPlanes(std::vector<uint8_t>& row) const {
    std::vector<uint8_t> packed(row.size(), 0);
    const size_t n = bytesPerLine_;
    for (size_t i = 0; i < n; ++i) {
      uint8_t p0 = row[i], p1 = row[n + i], p2 = row[2 * n + i], p3 = row[3 * n + i];
      for (size_t k = 0; k < 4; ++k) {
        uint8_t out = static_cast<uint8_t>(((p3 & 0x80) ? 0x80 : 0) | ((p2 & 0x80) ? 0x40 : 0) |
                                           ((p1 & 0x80) ? 0x20 : 0) | ((p0 & 0x80) ? 0x10 : 0) |
                                           ((p3 & 0x40) ? 0x08 : 0) | ((p2 & 0x40) ? 0x04 : 0) |
                                           ((p1 & 0x40) ? 0x02 : 0) | ((p0 & 0x40) ? 0x01 : 0));
        packed[4 * i + k] = out;
        p0 = static_cast<uint8_t>(p0 << 2), p1 = static_cast<uint8_t>(p1 << 2);
        p2 = static_cast<uint8_t>(p2 << 2), p3 = static_cast<uint8_t>(p3 << 2);
      }
    }
    row.swap(packed);
  }
};

}  // namespace

TImageStatus TPCXBitmap::ToBmp(std::span<const uint8_t> pcx, std::vector<uint8_t>& bmp,
                               const TRasterLimits& limits) {
  bmp.clear();
  auto passThrough = [&] {
    bmp.assign(pcx.begin(), pcx.end());
    return TImageStatus::Unsupported;
  };
  if (pcx.size() < kHeaderSize || pcx[0] != kManufacturer) return passThrough();
  const uint8_t bits = pcx[3];
  const uint8_t planes = pcx[65];
  const bool is256 = bits == 8 && planes == 1;
  if (!is256 && !(bits == 1 && planes == 4)) return passThrough();
  const int32_t width = int32_t{ReadU16(pcx, 8)} - int32_t{ReadU16(pcx, 4)} + 1;
  const int32_t height = int32_t{ReadU16(pcx, 10)} - int32_t{ReadU16(pcx, 6)} + 1;
  const uint32_t bytesPerLine = ReadU16(pcx, 66);
  if (!RasterFits(width, height, limits)) return TImageStatus::TooLarge;
  const uint64_t needed = is256 ? static_cast<uint64_t>(width) : (static_cast<uint64_t>(width) + 7) / 8;
  if (bytesPerLine < needed) return TImageStatus::TooLarge;
  std::unique_ptr<TDecoder> decoder;
  if (is256) {
    decoder = std::make_unique<TDecoder256>(pcx, width, height, bytesPerLine);
  } else {
    decoder = std::make_unique<TDecoder16>(pcx, width, height, bytesPerLine);
  }
  // Padding beyond the width counts against the limits too.
  if (uint64_t{decoder->Stride()} * static_cast<uint64_t>(height) > static_cast<uint64_t>(limits.MaxBytes))
    return TImageStatus::TooLarge;
  return decoder->Decode(bmp);
}

}  // namespace cvd::image
