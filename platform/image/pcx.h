// ZSoft PCX pictures, converted into the equivalent Windows bitmap so that
// the bitmap reader shows them.
//
// Two variants are converted: 256 colours (8 bits, one plane, the palette
// in the last 769 bytes: 12 and 256 RGB triples) into an 8-bit bitmap, and
// 16 colours (1 bit, four planes, the palette in the header) into a 4-bit
// bitmap. Every other stream, a Windows bitmap or a 24-bit PCX among them,
// passes through unchanged.
//
// Where the old reader trusted the file, this one refuses:
//  - a width or height <= 0 or beyond the limits, or bytes per line too few
//    for the width: TooLarge, before anything is allocated;
//  - image data that ends before the last row: Damaged (the caller shows the
//    placeholder);
//  - a run that goes past the row's end writes into the row buffer's spare
//    63 bytes and never beyond; only the stride is copied;
//  - a 256-colour file too short to hold a palette behind its header, or
//    whose palette marker is not 12, gets a grey ramp.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/image/raster.h"

namespace cvd::image {

class TPCXBitmap {
 public:
  // Ok: Bmp holds the converted bitmap. Unsupported: not one of the two
  // variants; Bmp holds Pcx unchanged. Damaged or TooLarge: Bmp is empty.
  static TImageStatus ToBmp(std::span<const uint8_t> pcx, std::vector<uint8_t>& bmp,
                            const TRasterLimits& limits = {});
};

}  // namespace cvd::image
