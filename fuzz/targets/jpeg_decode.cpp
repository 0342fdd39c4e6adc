// JPEG decoding: any bytes decode or are refused without libjpeg's errors
// escaping; a decoded raster has the size it says and encodes again.
#include "fuzz/fuzz_support.h"
#include "platform/image/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::image;
  const std::vector<uint8_t> bytes(data, data + size);
  const TRasterLimits limits{4096, 16 << 20};
  TRaster raster;
  if (DecodeJpeg(bytes, raster, limits) == TImageStatus::Ok) {
    cvd::fuzz::Check(raster.Pixels.size() == size_t(raster.Width) * size_t(raster.Height) * 4,
                     "a raster of the wrong size");
    if (raster.Pixels.size() <= 64 * 64 * 4) {
      std::vector<uint8_t> again;
      cvd::fuzz::Check(EncodeJpeg(raster, 75, again), "a decoded raster does not encode");
      TRaster back;
      cvd::fuzz::Check(DecodeJpeg(again, back, limits) == TImageStatus::Ok && back.Width == raster.Width &&
                           back.Height == raster.Height,
                       "an encoded raster does not decode to its size");
    }
  } else {
    cvd::fuzz::Check(raster.Pixels.empty(), "a refused picture left pixels");
  }
  return 0;
}
