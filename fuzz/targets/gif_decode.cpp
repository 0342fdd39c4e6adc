// GIF decoding: any bytes decode or are refused, and a decoded raster has
// the size it says, within the limits given.
#include "fuzz/fuzz_support.h"
#include "platform/image/gif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::image;
  const std::vector<uint8_t> bytes(data, data + size);
  // Smaller limits than the default, so that a tiny input claiming a huge
  // screen is refused instead of filling the fuzzer's memory.
  const TRasterLimits limits{4096, 16 << 20};
  TRaster raster;
  if (DecodeGif(bytes, raster, limits) == TImageStatus::Ok) {
    cvd::fuzz::Check(RasterFits(raster.Width, raster.Height, limits), "a raster beyond the limits");
    cvd::fuzz::Check(raster.Pixels.size() == size_t(raster.Width) * size_t(raster.Height) * 4,
                     "a raster of the wrong size");
  } else {
    cvd::fuzz::Check(raster.Pixels.empty(), "a refused picture left pixels");
  }
  return 0;
}
