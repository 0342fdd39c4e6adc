// The kind word that leads the bytes of a picture or sound blob, and the two
// forms it announces: the file's bytes held in the blob, or the name of the
// file the blob links to. The blob file stores it like any other bytes; the
// accessor, the language's blob routines and the blob file's type query all
// read and write it here.
//
// Layout (little-endian):
//   OFFSET SIZE DESCRIPTION
//   0      2    kind word: 2 * format for an embedded file (even),
//                          2 * format - 1 for a linked file (odd)
//   embedded:
//   2      n    the file's bytes
//   linked:
//   2      2    L, the length of the file name
//   4      L    the file name (Windows-1252)
// Formats: 1 BMP/DIB, 2 PCX, 3 WAV, 4 WMF/EMF, 5 GIF, 6 JPG/JPEG.
//
// Examples: the 3-byte file "abc" in format 1 is 02 00 61 62 63; a link to
// "x.bmp" is 01 00 05 00 78 2E 62 6D 70.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cvd {

inline constexpr size_t kBlobKindBytes = 2;
inline constexpr size_t kBlobLinkHeaderBytes = 4;  // kind word, name length

enum TCvdBlobFormat : uint16_t {
  bfNone = 0,
  bfBitmap = 1,
  bfPcx = 2,
  bfWave = 3,
  bfMetafile = 4,
  bfGif = 5,
  bfJpeg = 6,
};

constexpr uint16_t EmbeddedBlobKind(uint16_t format) noexcept {
  return static_cast<uint16_t>(2 * format);
}
constexpr uint16_t LinkedBlobKind(uint16_t format) noexcept {
  return static_cast<uint16_t>(2 * format - 1);
}
constexpr bool IsLinkedBlobKind(uint16_t kind) noexcept { return (kind & 1) != 0; }
constexpr uint16_t BlobFormatOfKind(uint16_t kind) noexcept {
  return static_cast<uint16_t>((kind + 1u) / 2u);
}

// The kind word at the start of Bytes (at least two of them).
uint16_t DecodeBlobKind(const void* bytes) noexcept;
// The kind word of a whole blob; 0 for a blob shorter than the word.
uint16_t BlobKindOf(std::string_view blob) noexcept;

// The kind word of Format followed by Data.
std::string EncodeEmbeddedBlob(uint16_t format, std::string_view data);
// The link to FileName in Format; false (Blob untouched) for a name longer
// than its 16-bit length can state.
bool EncodeLinkedBlob(uint16_t format, std::string_view fileName, std::string& blob);

// The bytes after the kind word; empty for a blob shorter than the word.
std::string_view BlobContent(std::string_view blob) noexcept;
// The file name a linked blob names: empty for an embedded blob or one too
// short to hold the header. The bytes are stored data: the name is what the
// stated length covers, as far as the blob holds it.
std::string LinkedBlobName(std::string_view blob);

}  // namespace cvd
