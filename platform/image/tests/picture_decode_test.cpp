// Decoded pixels against Pillow's for the fixtures of tests/data (written
// by make_fixtures.py with Pillow's reading beside each), JPEG by PSNR, and
// the size limits every decoder checks before it allocates.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image/bmp.h"
#include "platform/image/gif.h"
#include "platform/image/jpeg.h"
#include "platform/image/pcx.h"
#include "platform/image/picture.h"
#include "platform/image/picture_kind.h"

namespace cvd::image {
namespace {

std::vector<uint8_t> FixtureBytes(const std::string& name) {
  std::ifstream in(std::string(CVD_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TRaster RasterFromRgbaFile(const std::vector<uint8_t>& bytes) {
  TRaster raster;
  if (bytes.size() < 8) return raster;
  uint32_t w, h;
  std::memcpy(&w, bytes.data(), 4);
  std::memcpy(&h, bytes.data() + 4, 4);
  raster.Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h));
  EXPECT_EQ(bytes.size(), 8 + raster.Pixels.size());
  std::memcpy(raster.Pixels.data(), bytes.data() + 8, std::min(raster.Pixels.size(), bytes.size() - 8));
  return raster;
}

TRaster PillowRaster(const std::string& name) { return RasterFromRgbaFile(FixtureBytes(name + ".rgba")); }

// Peak signal to noise over the colour channels, in dB.
double Psnr(const TRaster& a, const TRaster& b) {
  double squares = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.Pixels.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a.Pixels[i]) - double(b.Pixels[i]);
    squares += d * d;
    ++n;
  }
  if (squares == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (squares / double(n)));
}

TEST(PictureDecodeTest, EqualsPillowExactlyForLosslessFormats) {
  const char* names[] = {"rgb24.bmp", "rgb24_topdown.bmp", "p8.bmp", "bw1.bmp",     "p4.bmp",
                         "rgba32.bmp", "p8.pcx",           "grey8.pcx", "p16.pcx", "nopalette.pcx",
                         "small.gif", "interlaced.gif",    "animated.gif"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const TPicture picture = TPicture::FromBytes(FixtureBytes(name));
    ASSERT_EQ(picture.Status, TImageStatus::Ok);
    const TRaster expected = PillowRaster(name);
    ASSERT_EQ(picture.Raster.Width, expected.Width);
    ASSERT_EQ(picture.Raster.Height, expected.Height);
    EXPECT_TRUE(picture.Raster.Pixels == expected.Pixels);
  }
}

// One raster reused for picture after picture keeps no pixel of the one
// before: a larger JPEG first, then smaller pictures of every decoder.
TEST(PictureDecodeTest, ReusedRasterHoldsOnlyTheNewPicture) {
  TRaster raster;
  ASSERT_EQ(DecodeJpeg(FixtureBytes("rgb.jpg"), raster), TImageStatus::Ok);
  ASSERT_EQ(DecodeGif(FixtureBytes("small.gif"), raster), TImageStatus::Ok);
  EXPECT_TRUE(raster.Pixels == PillowRaster("small.gif").Pixels);
  ASSERT_EQ(DecodeJpeg(FixtureBytes("rgb.jpg"), raster), TImageStatus::Ok);
  ASSERT_EQ(DecodeBmp(FixtureBytes("p4.bmp"), raster), TImageStatus::Ok);
  EXPECT_TRUE(raster.Pixels == PillowRaster("p4.bmp").Pixels);
  EXPECT_EQ(DecodeGif(FixtureBytes("rgb.jpg"), raster), TImageStatus::Damaged);
  EXPECT_TRUE(raster.Empty());
  EXPECT_TRUE(raster.Pixels.empty());
}

TEST(PictureDecodeTest, JpegWithinPsnrOfPillow) {
  for (const char* name : {"rgb.jpg", "grey.jpg", "progressive.jpg"}) {
    SCOPED_TRACE(name);
    TRaster raster;
    ASSERT_EQ(DecodeJpeg(FixtureBytes(name), raster), TImageStatus::Ok);
    const TRaster expected = PillowRaster(name);
    ASSERT_EQ(raster.Width, expected.Width);
    ASSERT_EQ(raster.Height, expected.Height);
    EXPECT_GE(Psnr(raster, expected), 45.0);
  }
}

// Our encoder's output read by Pillow, in a process of its own, and by our
// decoder: both within 45 dB of each other, and the picture near the source.
TEST(PictureDecodeTest, OwnJpegReadsAlikeInPillow) {
  TRaster source;
  source.Allocate(40, 24);
  for (int32_t y = 0; y < source.Height; ++y) {
    for (int32_t x = 0; x < source.Width; ++x) {
      uint8_t* p = source.Row(y) + 4 * x;
      p[0] = static_cast<uint8_t>(x * 6), p[1] = static_cast<uint8_t>(y * 10), p[2] = 128, p[3] = 255;
    }
  }
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(EncodeJpeg(source, 95, jpeg));
  EXPECT_EQ(SniffKind(jpeg), kKindJpeg);
  TRaster ours;
  ASSERT_EQ(DecodeJpeg(jpeg, ours), TImageStatus::Ok);
  EXPECT_GE(Psnr(ours, source), 35.0);
  const std::string dir = std::string(CVD_TEST_BINARY_DIR) + "/pillow_jpeg";
  std::filesystem::create_directories(dir);
  const std::string in = dir + "/ours.jpg", out = dir + "/ours.rgba";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                             static_cast<std::streamsize>(jpeg.size()));
  const std::string command =
      "/usr/bin/python3 -c \"import struct,sys; from PIL import Image; "
      "im=Image.open(sys.argv[1]).convert('RGBA'); "
      "open(sys.argv[2],'wb').write(struct.pack('<II',*im.size)+im.tobytes())\" '" + in + "' '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "Pillow (python3-pil) is needed: scripts/deps";
  std::ifstream result(out, std::ios::binary);
  const TRaster pillow = RasterFromRgbaFile(std::vector<uint8_t>(std::istreambuf_iterator<char>(result), {}));
  ASSERT_EQ(pillow.Width, ours.Width);
  EXPECT_GE(Psnr(ours, pillow), 45.0);
}

TEST(PictureDecodeTest, SizesRefusedBeforeAllocation) {
  // Bitmaps: a side of 0, a negative width, beyond 16384, beyond 256 MiB.
  auto bmp = FixtureBytes("rgb24.bmp");
  struct Case {
    int32_t width, height;
  } cases[] = {{0, 5}, {-3, 5}, {16385, 1}, {9000, 9000}, {13, 0}};
  for (const auto& c : cases) {
    auto bytes = bmp;
    std::memcpy(bytes.data() + 18, &c.width, 4);
    std::memcpy(bytes.data() + 22, &c.height, 4);
    TRaster raster;
    EXPECT_EQ(DecodeBmp(bytes, raster), TImageStatus::TooLarge) << c.width << "x" << c.height;
    EXPECT_TRUE(raster.Pixels.empty());
  }
  // The limits are the caller's: a small one refuses what the default takes.
  TRaster raster;
  EXPECT_EQ(DecodeBmp(bmp, raster, TRasterLimits{12, 1 << 20}), TImageStatus::TooLarge);
  EXPECT_EQ(DecodeBmp(bmp, raster, TRasterLimits{16, 13 * 7 * 4 - 1}), TImageStatus::TooLarge);
  EXPECT_EQ(DecodeBmp(bmp, raster, TRasterLimits{16, 13 * 7 * 4}), TImageStatus::Ok);

  // JPEG: the frame header claims 60000 x 60000 (SOF0 height at +5, width at +7).
  auto jpeg = FixtureBytes("rgb.jpg");
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = jpeg[i + 7] = 0xEA;
      jpeg[i + 6] = jpeg[i + 8] = 0x60;
      break;
    }
  }
  EXPECT_EQ(DecodeJpeg(jpeg, raster), TImageStatus::TooLarge);
  // GIF: the logical screen claims 20000 x 20000.
  auto gif = FixtureBytes("small.gif");
  gif[6] = gif[8] = 0x20;
  gif[7] = gif[9] = 0x4E;
  EXPECT_EQ(DecodeGif(gif, raster), TImageStatus::TooLarge);
  EXPECT_TRUE(raster.Pixels.empty());
}

// Every cut of every fixture is read without a read past its end: the
// decoders answer damaged and the end finders find no end, never a crash.
TEST(PictureDecodeTest, CutPicturesAreDamaged) {
  for (const char* name : {"rgb24.bmp", "p8.bmp", "small.gif", "interlaced.gif", "rgb.jpg",
                           "progressive.jpg", "p8.pcx", "p16.pcx"}) {
    SCOPED_TRACE(name);
    const auto bytes = FixtureBytes(name);
    for (size_t n = 0; n < bytes.size(); ++n) {
      // A copy of exactly n bytes, so that the sanitizer sees a read past it.
      const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
      const TPicture picture = TPicture::FromBytes(cut);
      // A GIF without only its trailer still holds its whole first image.
      const bool trailerOnly = picture.Kind == kKindGif && n + 1 == bytes.size();
      if (picture.Kind == SniffKind(bytes) && picture.Kind != kKindPcx && !trailerOnly) {
        EXPECT_NE(picture.Status, TImageStatus::Ok) << n;
      }
      if (SniffKind(bytes) != kKindPcx) {
        EXPECT_FALSE(EmbeddedLength(SniffKind(bytes), cut).has_value()) << n;
      }
    }
  }
}

TEST(PictureDecodeTest, MetafilesShowTheMessagePicture) {
  // A placeable metafile header and an 18-byte metafile header of 9 words.
  std::vector<uint8_t> wmf = {0xD7, 0xCD, 0xC6, 0x9A};
  wmf.resize(22, 0);
  const uint8_t header[] = {1, 0, 9, 0, 0, 3, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  wmf.insert(wmf.end(), std::begin(header), std::end(header));
  const TPicture picture = TPicture::FromBytes(wmf);
  EXPECT_EQ(picture.Kind, kKindMetafile);
  EXPECT_EQ(picture.Message, "Bildformat nicht druckbar");
  EXPECT_EQ(picture.Raster.Width, 25 * 8 + 16);
  EXPECT_EQ(picture.Raster.Height, 32);
  // A damaged picture shows an empty message picture and says why.
  const TPicture damaged = TPicture::FromBytes({'G', 'I', 'F', '8', '9', 'a', 1});
  EXPECT_EQ(damaged.Kind, kKindGif);
  EXPECT_EQ(damaged.Status, TImageStatus::Damaged);
  EXPECT_FALSE(damaged.Raster.Empty());
  // A sound has no raster.
  std::vector<uint8_t> wave = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
  EXPECT_EQ(TPicture::FromBytes(wave).Kind, kKindWave);
  EXPECT_TRUE(TPicture::FromBytes(wave).Raster.Empty());
}

}  // namespace
}  // namespace cvd::image
