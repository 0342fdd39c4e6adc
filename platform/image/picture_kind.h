// What kind of picture (or sound) a blob holds, and where a picture stored
// inside a longer stream ends.
//
// Kinds, as the blob fields and form files number them:
//   0 none or unknown   1 bitmap "bmp"   2 PCX "pcx"   3 wave sound "wav"
//   4 metafile "wmf" (Windows and enhanced metafiles)   5 GIF "gif"
//   6 JPEG "jpg"
//
// Form files store GIF, JPEG and metafile pictures without a length of their
// own, so their reader needs the end of the picture from the picture's own
// data. EmbeddedLength finds it without trusting any stored length beyond
// the bytes at hand:
//   bitmap     bfSize of the file header
//   GIF        its blocks walked to the trailer 0x3B
//   JPEG       its markers walked to EOI; segments with a length (APPn
//              included, whose EXIF thumbnail holds an EOI of its own) are
//              skipped by it, entropy-coded data is scanned for the next
//              marker
//   metafile   the placeable header (22 bytes) + mtSize words, or mtSize
//              words alone; an enhanced metafile by nBytes of its header
//   wave       the RIFF size + 8
// PCX carries no end (its palette is found from the end of the stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace cvd::image {

inline constexpr int kKindNone = 0;
inline constexpr int kKindBitmap = 1;
inline constexpr int kKindPcx = 2;
inline constexpr int kKindWave = 3;
inline constexpr int kKindMetafile = 4;
inline constexpr int kKindGif = 5;
inline constexpr int kKindJpeg = 6;

// The kind from the first bytes: "BM"; first byte 10; "RIFF" with "WAVE";
// the placeable metafile key, a Windows metafile header or an enhanced
// metafile header; "GIF8"; FF D8. Anything else is 0.
int SniffKind(std::span<const uint8_t> bytes);

// The length of the picture of Kind that starts Bytes; nullopt when the
// picture is damaged or cut off before its end, or Kind has no end of its own.
std::optional<size_t> EmbeddedLength(int kind, std::span<const uint8_t> bytes);

}  // namespace cvd::image
