// PCX into a bitmap, and the bitmap reader: any bytes convert, pass through
// unchanged or are refused; a converted bitmap is one the bitmap reader
// takes, with the PCX's size. The bytes themselves go to the bitmap reader
// and the picture loader as well.
#include "fuzz/fuzz_support.h"
#include "platform/image/bmp.h"
#include "platform/image/pcx.h"
#include "platform/image/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::image;
  const std::vector<uint8_t> bytes(data, data + size);
  const TRasterLimits limits{4096, 16 << 20};
  std::vector<uint8_t> bmp;
  const TImageStatus status = TPCXBitmap::ToBmp(bytes, bmp, limits);
  if (status == TImageStatus::Ok) {
    TRaster raster;
    cvd::fuzz::Check(DecodeBmp(bmp, raster, limits) == TImageStatus::Ok, "a converted PCX is no bitmap");
    const int32_t width = int32_t(bytes[8] | bytes[9] << 8) - int32_t(bytes[4] | bytes[5] << 8) + 1;
    cvd::fuzz::Check(raster.Width == width, "a converted PCX changed its width");
  } else if (status == TImageStatus::Unsupported) {
    cvd::fuzz::Check(bmp == bytes, "a stream passed on changed");
  } else {
    cvd::fuzz::Check(bmp.empty(), "a refused PCX left bytes");
  }
  TRaster raster;
  DecodeBmp(bytes, raster, limits);
  TPicture::FromBytes(bytes, limits);
  return 0;
}
