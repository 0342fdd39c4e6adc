// Raster size checks and the message picture.
#include "platform/image/raster.h"

namespace cvd::image {

// Sizes are settled here before any pixel memory is taken: a caller asks RasterFits first, since
// Allocate checks nothing itself. Both sides are bounded before the product is formed, so by
// default it stays at or below 16384 x 16384 x 4. A 9000 x 9000 picture passes the side test but
// needs 324,000,000 bytes, over the default 268,435,456.
bool RasterFits(int64_t width, int64_t height, const TRasterLimits& limits) {
  if (width <= 0 || height <= 0 || width > limits.MaxSide || height > limits.MaxSide) return false;
  return width * height * 4 <= limits.MaxBytes;
}

void TRaster::Clear() {
  Width = 0;
  Height = 0;
  Pixels.clear();
}

void TRaster::Allocate(int32_t width, int32_t height) {
  Width = width;
  Height = height;
  Pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
}

TRaster MessageBitmap(std::string_view text) {
  constexpr int32_t kCellWidth = 8;
  constexpr int32_t kCellHeight = 16;
  constexpr int32_t kMargin = 8;
  constexpr size_t kLongest = 200;  // characters; a longer text is cut by the surface
  // Empty text still gives a 16 x 32 picture, and 200 characters or more give 1616 x 32.
  const int32_t chars = static_cast<int32_t>(text.size() < kLongest ? text.size() : kLongest);
  TRaster raster;
  raster.Allocate(chars * kCellWidth + 2 * kMargin, kCellHeight + 2 * kMargin);
  for (int32_t y = 0; y < raster.Height; ++y) {
    uint8_t* row = raster.Row(y);
    for (int32_t x = 0; x < raster.Width; ++x) {
      const bool frame = x == 0 || y == 0 || x == raster.Width - 1 || y == raster.Height - 1;
      const uint8_t shade = frame ? 128 : 255;
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = shade;
      row[4 * x + 3] = 255;
    }
  }
  return raster;
}

}  // namespace cvd::image
