// JPEG pictures through the system's libjpeg (API version 62).
//
// DecodeJpeg reads baseline and progressive files in grey, YCbCr and RGB;
// CMYK and YCCK are Unsupported. The size is checked against the limits
// after the header and before any pixel memory is taken. libjpeg's errors
// end the decode through a jump back into the decoder (nothing of ours is
// alive between the two); a file cut off before its end is Damaged rather
// than padded grey as libjpeg would show it.
//
// EncodeJpeg writes a baseline YCbCr file of the raster (alpha dropped) at
// Quality 1..100.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/image/raster.h"

namespace cvd::image {

TImageStatus DecodeJpeg(std::span<const uint8_t> bytes, TRaster& raster, const TRasterLimits& limits = {});

// False when the raster is empty or libjpeg refuses it.
bool EncodeJpeg(const TRaster& raster, int quality, std::vector<uint8_t>& bytes);

}  // namespace cvd::image
