// Decoded pictures: the RGBA raster every decoder fills, the size limits
// every decoder checks before it allocates, and the message picture shown in
// place of a picture that cannot be shown.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace cvd::image {

// What a decoder made of its bytes.
enum class TImageStatus {
  Ok,
  Damaged,      // a length, offset or code points past the bytes, or the data is wrong
  TooLarge,     // a side <= 0 or beyond the limits (refused before allocating)
  Unsupported,  // a variant of the format that is not read (or not this format)
};

// Width and height at most MaxSide, and width x height x 4 at most MaxBytes.
struct TRasterLimits {
  int64_t MaxSide = 16384;
  int64_t MaxBytes = int64_t{256} << 20;
};

// Whether a raster of Width x Height fits the limits (sides > 0).
bool RasterFits(int64_t width, int64_t height, const TRasterLimits& limits);

// An allocator whose resize leaves new bytes as they are: every decoder
// writes each pixel it allocates, so zeroing 48 MB of a photo first would
// only cost time.
template <class T>
struct TUninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUninitializedAllocator<U>;
  };
  TUninitializedAllocator() = default;
  template <class U>
  TUninitializedAllocator(const TUninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using TPixelBytes = std::vector<uint8_t, TUninitializedAllocator<uint8_t>>;

// Pixels top-down, four bytes each: red, green, blue, alpha (255 opaque).
struct TRaster {
  int32_t Width = 0;
  int32_t Height = 0;
  TPixelBytes Pixels;

  bool Empty() const { return Width == 0 || Height == 0; }
  // No pixels; the storage is kept for the next picture decoded into it, so
  // that a raster reused for picture after picture is not mapped afresh.
  void Clear();
  // Width x Height pixels whose values are left to the caller to write (the
  // storage of an earlier picture is reused as it is).
  // REQUIRES: RasterFits(width, height) under the limits the caller checked.
  void Allocate(int32_t width, int32_t height);
  uint8_t* Row(int32_t y) { return Pixels.data() + static_cast<size_t>(y) * Width * 4; }
  const uint8_t* Row(int32_t y) const { return Pixels.data() + static_cast<size_t>(y) * Width * 4; }
};

// The picture shown where a picture cannot be drawn (a metafile in print,
// a damaged picture): white, framed in grey, one 8 x 16 cell per character
// of Text plus a margin. The surface that shows it writes Text into it with
// its own font; this library has none.
TRaster MessageBitmap(std::string_view text);

}  // namespace cvd::image
