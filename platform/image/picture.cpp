// TPicture::FromBytes: the kind picks the decoder.
#include "platform/image/picture.h"

#include <utility>

#include "platform/image/bmp.h"
#include "platform/image/gif.h"
#include "platform/image/jpeg.h"
#include "platform/image/pcx.h"
#include "platform/image/picture_kind.h"

namespace cvd::image {

TPicture TPicture::FromBytes(std::vector<uint8_t> bytes, const TRasterLimits& limits) {
  TPicture picture;
  picture.Bytes = std::move(bytes);
  // Taken after the move, so the span views the picture's own copy; Bytes must stay untouched
  // while a decoder reads it.
  const std::span<const uint8_t> data(picture.Bytes);
  picture.Kind = SniffKind(data);
  switch (picture.Kind) {
    case kKindBitmap:
      picture.Status = DecodeBmp(data, picture.Raster, limits);
      break;
    case kKindPcx: {
      std::vector<uint8_t> bmp;
      picture.Status = TPCXBitmap::ToBmp(data, bmp, limits);
      // Only a converted bitmap goes on to DecodeBmp; otherwise ToBmp's status stands and leads to
      // the empty message picture below.
      if (picture.Status == TImageStatus::Ok) picture.Status = DecodeBmp(bmp, picture.Raster, limits);
      break;
    }
    case kKindMetafile:
      picture.Message = kMetafileMessage;
      picture.Raster = MessageBitmap(picture.Message);
      // Status keeps its initial Ok here, so a metafile is recognised by Kind or Message, not by a
      // failure.
      return picture;
    case kKindGif:
      picture.Status = DecodeGif(data, picture.Raster, limits);
      break;
    case kKindJpeg:
      picture.Status = DecodeJpeg(data, picture.Raster, limits);
      break;
    default:
      return picture;  // a sound, or nothing known: no raster
  }
  // Replaces whatever raster a failed decoder left; Message stays empty, and Bytes still holds the
  // original data.
  if (picture.Status != TImageStatus::Ok) picture.Raster = MessageBitmap("");
  return picture;
}

}  // namespace cvd::image
