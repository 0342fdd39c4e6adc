// Windows bitmaps ("BM" files) into RGBA rasters.
//
// Read: the 12-byte core header and the 40-byte and longer info headers;
// 1, 4 and 8 bits with a palette, 16 and 32 bits plain or with bit fields,
// 24 bits; rows bottom-up or (negative height) top-down. Run-length
// compressed bitmaps are Unsupported.
#pragma once

#include <cstdint>
#include <span>

#include "platform/image/raster.h"

namespace cvd::image {

TImageStatus DecodeBmp(std::span<const uint8_t> bytes, TRaster& raster, const TRasterLimits& limits = {});

}  // namespace cvd::image
