// GIF pictures through giflib, read from memory.
//
// The raster has the logical screen's size and shows the first image at its
// place on the screen; the rest of the screen is transparent black. The
// first image's colours come from its local colour table, else the global
// one; the transparent index of a graphic control extension before it
// gives alpha 0 (the colour stays the palette's). Interlaced images are put
// back in row order. Later images (animation frames) are not read.
#pragma once

#include <cstdint>
#include <span>

#include "platform/image/raster.h"

namespace cvd::image {

TImageStatus DecodeGif(std::span<const uint8_t> bytes, TRaster& raster, const TRasterLimits& limits = {});

}  // namespace cvd::image
