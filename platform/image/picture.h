// A picture as a blob or a form holds it: its kind, its stored bytes, and
// the raster to show.
//
// Metafiles are not drawn; they show the message picture "Bildformat nicht
// druckbar". A picture that cannot be decoded (damaged, too large, a
// variant not read) shows an empty message picture, and its Status says
// why. A wave sound or bytes of no known kind have no raster.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/image/raster.h"

namespace cvd::image {

struct TPicture {
  int Kind = 0;
  std::vector<uint8_t> Bytes;
  TRaster Raster;
  TImageStatus Status = TImageStatus::Ok;
  // The text of a message picture, for the surface that writes it in.
  std::string Message;

  // Sniffs the kind of Bytes and decodes them.
  static TPicture FromBytes(std::vector<uint8_t> bytes, const TRasterLimits& limits = {});
};

inline constexpr const char* kMetafileMessage = "Bildformat nicht druckbar";

}  // namespace cvd::image
