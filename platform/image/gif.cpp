// DecodeGif: giflib's record reader over a memory source.
#include "platform/image/gif.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>

namespace cvd::image {

namespace {

// Read cursor over the caller's bytes. At stays between 0 and Size, so Size - At is what is left
// and cannot wrap.
struct TMemorySource {
  const uint8_t* Data;
  size_t Size;
  size_t At;
};

// giflib calls this whenever it wants bytes; UserData is the source pointer handed to DGifOpen.
// Near the end it returns fewer bytes than asked, which giflib treats as a read error, so a file
// cut short surfaces as GIF_ERROR in DecodeGif.
int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int count) {
  auto* source = static_cast<TMemorySource*>(gif->UserData);
  if (count <= 0) return 0;
  size_t n = source->Size - source->At;
  if (n > static_cast<size_t>(count)) n = static_cast<size_t>(count);
  if (n == 0) return 0;  // an empty span may have no storage at all
  std::memcpy(buffer, source->Data + source->At, n);
  source->At += n;
  return static_cast<int>(n);
}

// Lets unique_ptr close the giflib handle on every return path of DecodeGif. The close error is
// dropped because the status is already decided by then.
struct TGifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

constexpr int kGraphicControl = 0xF9;

}  // namespace

TImageStatus DecodeGif(std::span<const uint8_t> bytes, TRaster& raster, const TRasterLimits& limits) {
  raster.Clear();
  // Declared before gif so that it outlives the handle, which keeps a pointer to it.
  TMemorySource source{bytes.data(), bytes.size(), 0};
  int error = 0;
  std::unique_ptr<GifFileType, TGifCloser> gif(DGifOpen(&source, ReadFromMemory, &error));
  if (!gif) return TImageStatus::Damaged;
  if (!RasterFits(gif->SWidth, gif->SHeight, limits)) return TImageStatus::TooLarge;
  // -1 matches no palette index, so without a graphic control extension every drawn pixel is
  // opaque.
  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return TImageStatus::Damaged;
    if (record == TERMINATE_RECORD_TYPE) return TImageStatus::Damaged;  // no image at all
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return TImageStatus::Damaged;
      // Graphic control: size 4, flags, delay (2), transparent index.
      if (code == kGraphicControl && block != nullptr && block[0] >= 4)
        transparent = (block[1] & 1) ? block[4] : -1;
      // The remaining sub-blocks must be read up to the terminator, where block becomes null,
      // before the next record type can be asked for.
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return TImageStatus::Damaged;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) return TImageStatus::Damaged;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return TImageStatus::Damaged;
    const GifImageDesc& desc = gif->Image;
    // The image has its own size, independent of the screen's, and the line buffer is allocated
    // from it.
    if (!RasterFits(desc.Width, desc.Height, limits)) return TImageStatus::TooLarge;
    const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (colors == nullptr) return TImageStatus::Damaged;
    // The screen outside the image stays transparent black.
    raster.Allocate(gif->SWidth, gif->SHeight);
    std::fill(raster.Pixels.begin(), raster.Pixels.end(), 0);
    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
    // Interlaced rows come in four passes: every 8th from 0, every 8th
    // from 4, every 4th from 2, every 2nd from 1.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < (desc.Interlace ? 4 : 1); ++pass) {
      const int start = desc.Interlace ? kStart[pass] : 0;
      const int step = desc.Interlace ? kStep[pass] : 1;
      for (int y = start; y < desc.Height; y += step) {
        // Rows outside the screen are decoded too, since the compressed data can only be read in
        // sequence; the clipping comes afterwards.
        if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) {
          raster.Clear();
          return TImageStatus::Damaged;
        }
        const int64_t screenY = int64_t{desc.Top} + y;
        // Columns right of the screen are cut off: with a screen 100 wide, Left 90 and Width 20,
        // visible is 10.
        const int64_t visible = std::min<int64_t>(desc.Width, int64_t{gif->SWidth} - desc.Left);
        if (screenY >= gif->SHeight || visible <= 0) continue;
        uint8_t* out = raster.Row(static_cast<int32_t>(screenY)) + 4 * int64_t{desc.Left};
        for (int64_t x = 0; x < visible; ++x, out += 4) {
          const int index = line[static_cast<size_t>(x)];
          // An index beyond the colour table keeps the black from the fill above, yet still gets
          // its alpha below.
          if (index < colors->ColorCount) {
            out[0] = colors->Colors[index].Red;
            out[1] = colors->Colors[index].Green;
            out[2] = colors->Colors[index].Blue;
          }
          out[3] = index == transparent ? 0 : 255;
        }
      }
    }
    return TImageStatus::Ok;
  }
}

}  // namespace cvd::image
