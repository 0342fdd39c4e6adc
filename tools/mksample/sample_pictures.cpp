// The sample's pictures: a 16 x 16 colour ramp in every blob format. BMP
// and PCX are written here byte by byte, JPEG through the picture library's
// encoder and GIF through giflib.
#include <gif_lib.h>

#include <cstring>

#include "platform/image/jpeg.h"
#include "platform/image/raster.h"
#include "tools/mksample/sample_builder.h"

namespace cvd::tools {
namespace {

constexpr int kSide = 16;

// The colour of pixel (x, y): red across, green down, blue constant.
struct TRgb {
  uint8_t R, G, B;
};
TRgb Pixel(int x, int y) {
  return {static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 16), 0x80};
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Palette index of pixel (x, y) in the 8-bit formats: 16 reds x 16 greens.
uint8_t PaletteIndex(int x, int y) { return static_cast<uint8_t>(y * kSide + x); }
TRgb PaletteColour(int index) { return Pixel(index % kSide, index / kSide); }

int GifWrite(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + length);
  return length;
}

}  // namespace

std::vector<uint8_t> SampleJpeg() {
  image::TRaster raster;
  raster.Allocate(kSide, kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const TRgb c = Pixel(x, y);
      uint8_t* p = &raster.Pixels[static_cast<size_t>((y * kSide + x) * 4)];
      p[0] = c.R;
      p[1] = c.G;
      p[2] = c.B;
      p[3] = 0xFF;
    }
  }
  std::vector<uint8_t> bytes;
  if (!image::EncodeJpeg(raster, 85, bytes))
    throw ESampleError("Das JPEG-Bild l\xE4sst sich nicht schreiben.");
  return bytes;
}

std::vector<uint8_t> SampleGif() {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifWrite, &error);
  if (gif == nullptr) throw ESampleError("giflib: " + std::string(GifErrorString(error)));
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) {
    const TRgb c = PaletteColour(i);
    colours[i] = {c.R, c.G, c.B};
  }
  ColorMapObject* map = GifMakeMapObject(256, colours);
  bool ok = map != nullptr && EGifPutScreenDesc(gif, kSide, kSide, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, kSide, kSide, false, nullptr) == GIF_OK;
  GifPixelType line[kSide];
  for (int y = 0; ok && y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) line[x] = PaletteIndex(x, y);
    ok = EGifPutLine(gif, line, kSide) == GIF_OK;
  }
  if (map != nullptr) GifFreeMapObject(map);
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  if (!ok) throw ESampleError("Das GIF-Bild l\xE4sst sich nicht schreiben.");
  return out;
}

// A 24-bit bottom-up bitmap file; each row padded to four bytes.
std::vector<uint8_t> SampleBmp() {
  const uint32_t rowBytes = (kSide * 3 + 3) & ~3u;
  const uint32_t pixelBytes = rowBytes * kSide;
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  Put32(out, 14 + 40 + pixelBytes);
  Put32(out, 0);
  Put32(out, 14 + 40);
  Put32(out, 40);
  Put32(out, kSide);
  Put32(out, kSide);
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);  // no compression
  Put32(out, pixelBytes);
  Put32(out, 3780);  // 96 dpi
  Put32(out, 3780);
  Put32(out, 0);
  Put32(out, 0);
  for (int y = kSide - 1; y >= 0; --y) {
    for (int x = 0; x < kSide; ++x) {
      const TRgb c = Pixel(x, y);
      out.push_back(c.B);
      out.push_back(c.G);
      out.push_back(c.R);
    }
    out.resize(out.size() + (rowBytes - kSide * 3), 0);
  }
  return out;
}

// An 8-bit, one-plane PCX file (version 5): run-length encoded rows, then
// the 256-colour palette behind its marker byte 12.
std::vector<uint8_t> SamplePcx() {
  std::vector<uint8_t> out(128, 0);
  out[0] = 10;  // manufacturer
  out[1] = 5;   // version
  out[2] = 1;   // run-length encoding
  out[3] = 8;   // bits per pixel
  auto put16At = [&](size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16At(4, 0);
  put16At(6, 0);
  put16At(8, kSide - 1);
  put16At(10, kSide - 1);
  put16At(12, 96);
  put16At(14, 96);
  out[65] = 1;         // planes
  put16At(66, kSide);  // bytes per line
  put16At(68, 1);      // colour palette
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const uint8_t v = PaletteIndex(x, y);
      // A byte with both top bits set would read as a run count.
      if (v >= 0xC0) out.push_back(0xC1);
      out.push_back(v);
    }
  }
  out.push_back(12);
  for (int i = 0; i < 256; ++i) {
    const TRgb c = PaletteColour(i);
    out.push_back(c.R);
    out.push_back(c.G);
    out.push_back(c.B);
  }
  return out;
}

}  // namespace cvd::tools
