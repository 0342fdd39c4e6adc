// The arithmetic of a design surface without widgets: aligning and sizing a
// selection's rectangles, snapping to the grid, keeping a rectangle inside
// its move limit, and resizing by one of the eight grabs.
//
// Rectangles are (Left, Top, Width, Height) in the parent's pixels (or any
// unit the caller keeps them in). Halves are integer halves truncated
// towards zero, as the platform's div does. Sums are taken in 64 bits, so
// limits of the whole int range (a surface that may move anywhere) never
// overflow.
//
// Grabs: 1 top-left, 2 top-centre, 3 top-right, 4 middle-left,
// 5 middle-right, 6 bottom-left, 7 bottom-centre, 8 bottom-right. A grab set
// holds bit (1 << position) for each grab it shows: all eight are 510, the
// right and bottom ones only (5, 7, 8) 416.
#pragma once

#include <cstdint>
#include <span>

namespace cvd::ui {

struct TDesignRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int64_t Right() const { return int64_t{Left} + Width; }
  int64_t Bottom() const { return int64_t{Top} + Height; }
  bool operator==(const TDesignRect&) const = default;
};

// Along one axis: 0 leaves it, 1 the low edges (left, top) to the smallest,
// 2 the centres to the middle of the selection's extent, 3 the high edges
// (right, bottom) to the largest.
enum class TAlignMode : int { None = 0, Low = 1, Centre = 2, High = 3 };
// 0 leaves the extent, 1 shrinks to the smallest, 2 grows to the largest.
enum class TSizeMode : int { None = 0, Shrink = 1, Grow = 2 };

inline constexpr int kGrabCount = 8;
inline constexpr int kAllGrabs = 510;
inline constexpr int GrabBit(int position) { return 1 << position; }

// Aligns the rectangles not Locked (Locked may be empty: none is). Fewer
// than two rectangles to align leave everything as it was. True when a
// rectangle changed.
bool AlignRects(std::span<TDesignRect> rects, std::span<const bool> locked, TAlignMode horizontal,
                TAlignMode vertical);
// Sizes the rectangles not Locked to the smallest or largest width and
// height among them, their left and top kept; as AlignRects otherwise.
bool SizeRects(std::span<TDesignRect> rects, std::span<const bool> locked, TSizeMode width, TSizeMode height);

// Value at the nearest multiple of Step (halves away from the lower
// multiple); a step below 2 leaves it.
int32_t SnapToGrid(int32_t value, int32_t step);

// Rect moved (not sized) so that it lies inside Limit; a rectangle larger
// than the limit keeps the limit's left or top.
TDesignRect KeepInside(TDesignRect rect, const TDesignRect& limit);
// Rect with its edges cut back to Limit, but never below MinSize.
TDesignRect ClipToLimit(TDesignRect rect, const TDesignRect& limit, int32_t minSize);

// Rect after the grab at Position was dragged by (Dx, Dy): the edges the
// grab holds follow, the others stay; an edge dragged past the opposite
// one stops MinSize before it. With Step above 1 the moved edges land on
// the grid. An unknown position leaves the rectangle.
TDesignRect ResizeByGrab(TDesignRect rect, int position, int32_t dx, int32_t dy, int32_t minSize,
                         int32_t step = 0);

// Where the grab at Position sits on Rect: the point its centre marks.
void GrabPoint(const TDesignRect& rect, int position, int32_t& x, int32_t& y);

}  // namespace cvd::ui
