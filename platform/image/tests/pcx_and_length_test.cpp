// PCX converted byte for byte, and where pictures stored in a longer stream
// end.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image/bmp.h"
#include "platform/image/jpeg.h"
#include "platform/image/pcx.h"
#include "platform/image/picture.h"
#include "platform/image/picture_kind.h"

namespace cvd::image {
namespace {

using TBytes = std::vector<uint8_t>;

TBytes DataFile(const std::string& name) {
  std::ifstream in(std::string(CVD_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

void Put16(TBytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(TBytes& b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}

void Append(TBytes& b, std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }

// A PCX header: manufacturer 10, version 5, run-length coding.
TBytes PcxHeader(int bits, int planes, int xMax, int yMax, int bytesPerLine) {
  TBytes b(128, 0);
  b[0] = 10, b[1] = 5, b[2] = 1, b[3] = static_cast<uint8_t>(bits);
  Put16(b, 8, static_cast<uint32_t>(xMax));
  Put16(b, 10, static_cast<uint32_t>(yMax));
  b[65] = static_cast<uint8_t>(planes);
  Put16(b, 66, static_cast<uint32_t>(bytesPerLine));
  return b;
}

// The 54 bytes of file and info header a converted PCX starts with.
TBytes BmpHeaders(uint32_t fileSize, uint32_t pixelOffset, int32_t width, int32_t height, uint16_t bits,
                  uint32_t imageSize, uint32_t colorsUsed) {
  TBytes b(54, 0);
  b[0] = 'B', b[1] = 'M';
  Put32(b, 2, fileSize);
  Put32(b, 10, pixelOffset);
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<uint32_t>(width));
  Put32(b, 22, static_cast<uint32_t>(height));
  Put16(b, 26, 1);
  Put16(b, 28, bits);
  Put32(b, 34, imageSize);
  Put32(b, 46, colorsUsed);
  return b;
}

// 256 colours, width 10: rows of 10 bytes padded to a stride of 12. "C3 07"
// gives three 07 bytes, "C1 C5" one C5 byte; the palette is the last 769.
TEST(PcxTest, TwoHundredFiftySixColoursByteForByte) {
  TBytes pcx = PcxHeader(8, 1, 9, 1, 10);
  Append(pcx, {0xC3, 0x07, 1, 2, 3, 4, 5, 6, 7});
  Append(pcx, {0xC1, 0xC5, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  pcx.push_back(12);
  for (int i = 0; i < 256; ++i) Append(pcx, {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});

  TBytes expected = BmpHeaders(14 + 40 + 1024 + 24, 14 + 40 + 1024, 10, 2, 8, 24, 256);
  for (int i = 0; i < 256; ++i) Append(expected, {uint8_t(i / 2), uint8_t(255 - i), uint8_t(i), 0});
  // Bottom-up: the second PCX row comes first.
  Append(expected, {0xC5, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0});
  Append(expected, {7, 7, 7, 1, 2, 3, 4, 5, 6, 7, 0, 0});
  TBytes bmp;
  ASSERT_EQ(TPCXBitmap::ToBmp(pcx, bmp), TImageStatus::Ok);
  EXPECT_EQ(bmp, expected);
}

// 16 colours, width 10: two bytes per plane line, a stride of 8; the four
// planes of each byte position pack into four bytes of two pixels each.
TEST(PcxTest, SixteenColoursByteForByte) {
  TBytes pcx = PcxHeader(1, 4, 9, 0, 2);
  for (int i = 0; i < 16; ++i) {
    pcx[16 + 3 * i] = uint8_t(i * 16), pcx[17 + 3 * i] = uint8_t(i), pcx[18 + 3 * i] = uint8_t(255 - i);
  }
  // Planes p0 = 80 40, p1 = C0 00, p2 = 00 00, p3 = FF C0 (C0 and FF as runs).
  Append(pcx, {0x80, 0x40, 0xC1, 0xC0, 0x00, 0x00, 0x00, 0xC1, 0xFF, 0xC1, 0xC0});

  TBytes expected = BmpHeaders(14 + 40 + 64 + 8, 14 + 40 + 64, 10, 1, 4, 8, 0);
  for (int i = 0; i < 16; ++i) Append(expected, {uint8_t(255 - i), uint8_t(i), uint8_t(i * 16), 0});
  Append(expected, {0xBA, 0x88, 0x88, 0x88, 0x89, 0x00, 0x00, 0x00});
  TBytes bmp;
  ASSERT_EQ(TPCXBitmap::ToBmp(pcx, bmp), TImageStatus::Ok);
  EXPECT_EQ(bmp, expected);
  TRaster raster;
  ASSERT_EQ(DecodeBmp(bmp, raster), TImageStatus::Ok);
  // Pixel 0 is colour 11 (planes 3, 1, 0 set), pixel 9 colour 9 (planes 3, 0).
  EXPECT_EQ(raster.Row(0)[0], 11 * 16);
  EXPECT_EQ(raster.Row(0)[4 * 9], 9 * 16);
}

TEST(PcxTest, OtherStreamsPassThroughUnchanged) {
  const TBytes bitmap = DataFile("rgb24.bmp");
  TBytes out;
  EXPECT_EQ(TPCXBitmap::ToBmp(bitmap, out), TImageStatus::Unsupported);
  EXPECT_EQ(out, bitmap);
  // 24-bit colour: 8 bits in 3 planes is not converted, and no bitmap
  // reader takes it.
  TBytes rgb = PcxHeader(8, 3, 3, 3, 4);
  rgb.resize(128 + 3 * 4 * 4, 1);
  EXPECT_EQ(TPCXBitmap::ToBmp(rgb, out), TImageStatus::Unsupported);
  EXPECT_EQ(out, rgb);
  const TPicture picture = TPicture::FromBytes(rgb);
  EXPECT_EQ(picture.Kind, kKindPcx);
  EXPECT_EQ(picture.Status, TImageStatus::Unsupported);
  // Short of a header, or another maker: passed on as well.
  TBytes shortHeader(69, 10);
  EXPECT_EQ(TPCXBitmap::ToBmp(shortHeader, out), TImageStatus::Unsupported);
  EXPECT_EQ(out, shortHeader);
}

TEST(PcxTest, FaultsOfTheFileAreRefused) {
  TBytes out;
  struct Case {
    const char* what;
    TBytes pcx;
    TImageStatus status;
  } cases[] = {
      {"x max below x min", [] { TBytes b = PcxHeader(8, 1, 0, 0, 4); Put16(b, 4, 5); return b; }(),
       TImageStatus::TooLarge},
      {"height beyond 16384", PcxHeader(8, 1, 0, 16384, 4), TImageStatus::TooLarge},
      {"bytes per line below the width", PcxHeader(8, 1, 9, 0, 9), TImageStatus::TooLarge},
      {"16 colours: 8 pixels per byte", PcxHeader(1, 4, 16, 0, 2), TImageStatus::TooLarge},
      {"padding beyond the byte limit", PcxHeader(8, 1, 0, 16383, 65535), TImageStatus::TooLarge},
      {"no image data", PcxHeader(8, 1, 1, 1, 2), TImageStatus::Damaged},
      {"a run without its byte", [] { TBytes b = PcxHeader(8, 1, 1, 0, 2); Append(b, {0xC2}); return b; }(),
       TImageStatus::Damaged},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TPCXBitmap::ToBmp(c.pcx, out), c.status) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  // A damaged PCX shows the placeholder.
  const TPicture picture = TPicture::FromBytes(cases[5].pcx);
  EXPECT_EQ(picture.Status, TImageStatus::Damaged);
  EXPECT_FALSE(picture.Raster.Empty());
}

// A run longer than the row fills the spare room of the row buffer and no
// more; the next row starts with the next input byte.
TEST(PcxTest, RunsPastTheRowStayInTheRowBuffer) {
  TBytes pcx = PcxHeader(8, 1, 0, 1, 1);  // 1 x 2, stride 4
  Append(pcx, {0xFF, 0x21, 0x22});        // 63 bytes 0x21, then row 2
  TBytes bmp;
  ASSERT_EQ(TPCXBitmap::ToBmp(pcx, bmp), TImageStatus::Ok);
  const size_t pixels = 14 + 40 + 1024;
  ASSERT_EQ(bmp.size(), pixels + 8);
  EXPECT_EQ(TBytes(bmp.begin() + pixels, bmp.end()), (TBytes{0x22, 0, 0, 0, 0x21, 0x21, 0x21, 0x21}));
}

// No palette behind the data (a file shorter than header and palette, even
// with 12 at size - 769): a grey ramp.
TEST(PcxTest, MissingPaletteGivesGrey) {
  TBytes pcx = PcxHeader(8, 1, 1, 0, 2);
  Append(pcx, {0x40, 0x80});
  pcx.resize(128 + 768, 0);
  pcx[pcx.size() - 769] = 12;
  TBytes bmp;
  ASSERT_EQ(TPCXBitmap::ToBmp(pcx, bmp), TImageStatus::Ok);
  for (int i : {0, 0x40, 0x80, 255}) {
    EXPECT_EQ(TBytes(bmp.begin() + 54 + 4 * i, bmp.begin() + 58 + 4 * i),
              (TBytes{uint8_t(i), uint8_t(i), uint8_t(i), 0}));
  }
}

TEST(EmbeddedLengthTest, SniffsEveryKind) {
  struct Case {
    TBytes bytes;
    int kind;
  } cases[] = {
      {{'B', 'M', 0}, kKindBitmap},
      {{10, 5, 1, 8}, kKindPcx},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, kKindWave},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, kKindNone},
      {{0xD7, 0xCD, 0xC6, 0x9A}, kKindMetafile},
      {{1, 0, 9, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kKindMetafile},
      {{'G', 'I', 'F', '8', '7', 'a'}, kKindGif},
      {{0xFF, 0xD8}, kKindJpeg},
      {{0xFF}, kKindNone},
      {{}, kKindNone},
      {{'G', 'I', 'F'}, kKindNone},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffKind(c.bytes), c.kind) << testing::PrintToString(c.bytes);
  TBytes emf(88, 0);
  emf[0] = 1;
  std::memcpy(emf.data() + 40, " EMF", 4);
  EXPECT_EQ(SniffKind(emf), kKindMetafile);
}

// A JPEG whose EXIF block holds a thumbnail with its own end marker, with
// more bytes of the form behind it: the end is after the outer EOI.
TEST(EmbeddedLengthTest, JpegEndsAtItsOwnEoiPastTheThumbnail) {
  TRaster small, large;
  small.Allocate(4, 4);
  large.Allocate(16, 16);
  for (auto& b : large.Pixels) b = 0x80;
  TBytes thumbnail, main;
  ASSERT_TRUE(EncodeJpeg(small, 80, thumbnail));
  ASSERT_TRUE(EncodeJpeg(large, 80, main));
  TBytes jpeg = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  jpeg.insert(jpeg.end(), thumbnail.begin(), thumbnail.end());
  const size_t app1 = jpeg.size() - 4;
  jpeg[4] = uint8_t(app1 >> 8), jpeg[5] = uint8_t(app1);
  jpeg.insert(jpeg.end(), main.begin() + 2, main.end());
  const size_t length = jpeg.size();
  TBytes form = jpeg;
  Append(form, {0xFF, 0xD9, 0x3B, 'r', 'e', 's', 't'});
  EXPECT_EQ(EmbeddedLength(kKindJpeg, form), length);
  TRaster raster;
  EXPECT_EQ(DecodeJpeg(form, raster), TImageStatus::Ok);
  EXPECT_EQ(raster.Width, 16);
  // The thumbnail alone is found as a picture of its own.
  EXPECT_EQ(EmbeddedLength(kKindJpeg, thumbnail), thumbnail.size());
  // A segment length past the end, and bytes between segments, are damage.
  TBytes cut = {0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00, 1, 2};
  EXPECT_EQ(EmbeddedLength(kKindJpeg, cut), std::nullopt);
  TBytes stray = {0xFF, 0xD8, 0x12, 0xFF, 0xD9};
  EXPECT_EQ(EmbeddedLength(kKindJpeg, stray), std::nullopt);
}

// A GIF with a comment and an application extension (its data hold 0x3B
// bytes too): the end is its own trailer.
TEST(EmbeddedLengthTest, GifEndsAtItsTrailer) {
  const TBytes gif = DataFile("animated.gif");
  ASSERT_NE(std::search(gif.begin(), gif.end(), std::begin("NETSCAPE2.0"), std::end("NETSCAPE2.0") - 1),
            gif.end());
  ASSERT_NE(std::search(gif.begin(), gif.end(), std::begin("two frames"), std::end("two frames") - 1),
            gif.end());
  TBytes form = gif;
  Append(form, {0x3B, 0x21, 0x2C, 0});
  EXPECT_EQ(EmbeddedLength(kKindGif, form), gif.size());
  TBytes interlaced = DataFile("interlaced.gif");
  EXPECT_EQ(EmbeddedLength(kKindGif, interlaced), interlaced.size());
  // An unknown block introducer is damage.
  TBytes wrong = gif;
  wrong[wrong.size() - 1] = 0x3A;
  EXPECT_EQ(EmbeddedLength(kKindGif, wrong), std::nullopt);
}

TEST(EmbeddedLengthTest, LengthsFromHeaders) {
  TBytes bmp = DataFile("p8.bmp");
  const size_t size = bmp.size();
  Append(bmp, {1, 2, 3});
  EXPECT_EQ(EmbeddedLength(kKindBitmap, bmp), size);
  Put32(bmp, 2, 25);
  EXPECT_EQ(EmbeddedLength(kKindBitmap, bmp), std::nullopt);
  Put32(bmp, 2, static_cast<uint32_t>(bmp.size() + 1));
  EXPECT_EQ(EmbeddedLength(kKindBitmap, bmp), std::nullopt);

  // Placeable metafile: 22 bytes, then mtSize words from the metafile header.
  TBytes wmf = {0xD7, 0xCD, 0xC6, 0x9A};
  wmf.resize(22, 0);
  Append(wmf, {1, 0, 9, 0, 0, 3, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  wmf.resize(22 + 24 + 5, 0xEE);
  EXPECT_EQ(EmbeddedLength(kKindMetafile, wmf), 22u + 24u);
  // Without the placeable header.
  TBytes plain(wmf.begin() + 22, wmf.end());
  EXPECT_EQ(EmbeddedLength(kKindMetafile, plain), 24u);
  Put32(plain, 6, 100);
  EXPECT_EQ(EmbeddedLength(kKindMetafile, plain), std::nullopt);
  Put32(plain, 6, 2);  // smaller than its own header
  EXPECT_EQ(EmbeddedLength(kKindMetafile, plain), std::nullopt);

  TBytes emf(100, 0);
  emf[0] = 1;
  Put32(emf, 4, 88);
  std::memcpy(emf.data() + 40, " EMF", 4);
  Put32(emf, 48, 96);
  EXPECT_EQ(EmbeddedLength(kKindMetafile, emf), 96u);
  Put32(emf, 48, 40);
  EXPECT_EQ(EmbeddedLength(kKindMetafile, emf), std::nullopt);
  Put32(emf, 48, 101);
  EXPECT_EQ(EmbeddedLength(kKindMetafile, emf), std::nullopt);

  TBytes wave = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E', 9, 9};
  EXPECT_EQ(EmbeddedLength(kKindWave, wave), 12u);
  wave[4] = 2;  // shorter than its own "WAVE"
  EXPECT_EQ(EmbeddedLength(kKindWave, wave), std::nullopt);
  // PCX and unknown kinds have no end of their own.
  EXPECT_EQ(EmbeddedLength(kKindPcx, DataFile("p8.pcx")), std::nullopt);
  EXPECT_EQ(EmbeddedLength(kKindNone, bmp), std::nullopt);
}

}  // namespace
}  // namespace cvd::image
