// The design surface's arithmetic: align, size, snap, limits and grabs.
#include "platform/ui/design/design_geometry.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace cvd::ui {

namespace {

// Narrows a 64-bit result by saturating at the 32-bit bounds instead of wrapping. The functions
// below add edges and extents in 64 bits and narrow through this only at the end.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The mask may be shorter than the list of rectangles: an index past its end counts as unlocked,
// so an empty mask locks nothing.
bool IsLocked(std::span<const bool> locked, size_t i) { return i < locked.size() && locked[i]; }

// Yields indices, not copies, so that callers can write the results back into the same span.
std::vector<size_t> Movable(std::span<TDesignRect> rects, std::span<const bool> locked) {
  std::vector<size_t> out;
  for (size_t i = 0; i < rects.size(); ++i)
    if (!IsLocked(locked, i)) out.push_back(i);
  return out;
}

// The new low edge of one rectangle along an axis.
int32_t AlignedLow(TAlignMode mode, int64_t low, int64_t extent, int64_t minLow, int64_t maxHigh) {
  switch (mode) {
    case TAlignMode::Low:
      return Clamp32(minLow);
    case TAlignMode::Centre:
      // Both halves are truncated separately: with minLow 10, maxHigh 110 and extent 31 the low
      // edge becomes 60 - 15 = 45.
      return Clamp32((minLow + maxHigh) / 2 - extent / 2);
    case TAlignMode::High:
      return Clamp32(maxHigh - extent);
    case TAlignMode::None:
      break;
  }
  return Clamp32(low);
}

// Floor division, so that snapping treats negative positions like positive.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Works in two passes, because the extent has to be complete before the first rectangle moves.
// Locked rectangles neither move nor count towards the extent.
bool AlignRects(std::span<TDesignRect> rects, std::span<const bool> locked, TAlignMode horizontal,
                TAlignMode vertical) {
  const std::vector<size_t> movable = Movable(rects, locked);
  if (movable.size() < 2) return false;
  // Each bound starts at the opposite extreme, so the first rectangle replaces it. With at least
  // two movable rectangles the start values never reach the second pass.
  int64_t minLeft = std::numeric_limits<int64_t>::max(), maxRight = std::numeric_limits<int64_t>::min();
  int64_t minTop = minLeft, maxBottom = maxRight;
  for (size_t i : movable) {
    minLeft = std::min<int64_t>(minLeft, rects[i].Left);
    maxRight = std::max(maxRight, rects[i].Right());
    minTop = std::min<int64_t>(minTop, rects[i].Top);
    maxBottom = std::max(maxBottom, rects[i].Bottom());
  }
  bool changed = false;
  for (size_t i : movable) {
    TDesignRect& r = rects[i];
    const TDesignRect before = r;
    r.Left = AlignedLow(horizontal, r.Left, r.Width, minLeft, maxRight);
    r.Top = AlignedLow(vertical, r.Top, r.Height, minTop, maxBottom);
    changed |= !(r == before);
  }
  return changed;
}

// The extremes are gathered before any rectangle is written, since a width changed early would
// otherwise feed into the minimum or maximum.
bool SizeRects(std::span<TDesignRect> rects, std::span<const bool> locked, TSizeMode width, TSizeMode height) {
  const std::vector<size_t> movable = Movable(rects, locked);
  if (movable.size() < 2) return false;
  int32_t minW = std::numeric_limits<int32_t>::max(), maxW = std::numeric_limits<int32_t>::min();
  int32_t minH = minW, maxH = maxW;
  for (size_t i : movable) {
    minW = std::min(minW, rects[i].Width);
    maxW = std::max(maxW, rects[i].Width);
    minH = std::min(minH, rects[i].Height);
    maxH = std::max(maxH, rects[i].Height);
  }
  bool changed = false;
  for (size_t i : movable) {
    TDesignRect& r = rects[i];
    const TDesignRect before = r;
    if (width == TSizeMode::Shrink) r.Width = minW;
    if (width == TSizeMode::Grow) r.Width = maxW;
    if (height == TSizeMode::Shrink) r.Height = minH;
    if (height == TSizeMode::Grow) r.Height = maxH;
    changed |= !(r == before);
  }
  return changed;
}

int32_t SnapToGrid(int32_t value, int32_t step) {
  if (step < 2) return value;
  // Adding half a step before the floor division rounds to the nearest multiple. With step 8, 13
  // gives floor(17 / 8) * 8 = 16, and -5 gives floor(-1 / 8) * 8 = -8.
  return Clamp32(FloorDiv(int64_t{value} + step / 2, step) * step);
}

TDesignRect KeepInside(TDesignRect rect, const TDesignRect& limit) {
  auto axis = [](int32_t low, int32_t extent, int32_t limitLow, int64_t limitHigh) {
    int64_t v = low;
    // The high edge is corrected first and the low edge last, so the low limit wins for an
    // oversized rectangle. Within 0 to 100, low 90 with extent 30 moves to 70, while extent 150
    // gives -50 and then 0.
    if (v + extent > limitHigh) v = limitHigh - extent;
    if (v < limitLow) v = limitLow;
    return Clamp32(v);
  };
  rect.Left = axis(rect.Left, rect.Width, limit.Left, limit.Right());
  rect.Top = axis(rect.Top, rect.Height, limit.Top, limit.Bottom());
  return rect;
}

TDesignRect ClipToLimit(TDesignRect rect, const TDesignRect& limit, int32_t minSize) {
  const int64_t left = std::max<int64_t>(rect.Left, limit.Left);
  const int64_t top = std::max<int64_t>(rect.Top, limit.Top);
  const int64_t right = std::min(rect.Right(), limit.Right());
  const int64_t bottom = std::min(rect.Bottom(), limit.Bottom());
  rect.Left = Clamp32(left);
  rect.Top = Clamp32(top);
  // Without overlap the difference is negative, and minSize takes its place.
  rect.Width = Clamp32(std::max<int64_t>(right - left, minSize));
  rect.Height = Clamp32(std::max<int64_t>(bottom - top, minSize));
  return rect;
}

TDesignRect ResizeByGrab(TDesignRect rect, int position, int32_t dx, int32_t dy, int32_t minSize,
                         int32_t step) {
  if (position < 1 || position > kGrabCount) return rect;
  // Positions run row by row, so a corner sets one horizontal and one vertical flag and a middle
  // grab sets just one flag.
  const bool left = position == 1 || position == 4 || position == 6;
  const bool right = position == 3 || position == 5 || position == 8;
  const bool top = position <= 3;
  const bool bottom = position >= 6;
  // A negative minimum would let an edge pass the opposite one and produce a negative extent.
  minSize = std::max(minSize, 0);
  int64_t l = rect.Left, t = rect.Top, r = rect.Right(), b = rect.Bottom();
  auto snap = [step](int64_t v) { return step > 1 ? int64_t{SnapToGrid(Clamp32(v), step)} : v; };
  // Snapping comes before the minimum size, so the size wins over the grid. With left 10, right
  // 50, dx 100, minSize 1 and step 8, the edge snaps to 112 and is then held at 49.
  if (left) l = std::min(snap(l + dx), r - minSize);
  if (right) r = std::max(snap(r + dx), l + minSize);
  if (top) t = std::min(snap(t + dy), b - minSize);
  if (bottom) b = std::max(snap(b + dy), t + minSize);
  return {Clamp32(l), Clamp32(t), Clamp32(r - l), Clamp32(b - t)};
}

void GrabPoint(const TDesignRect& rect, int position, int32_t& x, int32_t& y) {
  const int64_t cx = rect.Left + int64_t{rect.Width} / 2, cy = rect.Top + int64_t{rect.Height} / 2;
  switch (position) {
    case 1: x = rect.Left, y = rect.Top; return;
    case 2: x = Clamp32(cx), y = rect.Top; return;
    case 3: x = Clamp32(rect.Right()), y = rect.Top; return;
    case 4: x = rect.Left, y = Clamp32(cy); return;
    case 5: x = Clamp32(rect.Right()), y = Clamp32(cy); return;
    case 6: x = rect.Left, y = Clamp32(rect.Bottom()); return;
    case 7: x = Clamp32(cx), y = Clamp32(rect.Bottom()); return;
    case 8: x = Clamp32(rect.Right()), y = Clamp32(rect.Bottom()); return;
    // An unknown position yields the top-left corner, so x and y are set on every path.
    default: x = rect.Left, y = rect.Top; return;
  }
}

}  // namespace cvd::ui
