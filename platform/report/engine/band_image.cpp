// Cutting band images.
#include "platform/report/engine/band_image.h"

#include <algorithm>

namespace cvd::report {

double CutPoint(const TBandImage& image, double at) {
  double cut = at;
  for (const TBandItem& item : image.Items) {
    if (!std::holds_alternative<cvd::print::TTextOp>(item.Op)) continue;
    if (item.Top < cut && item.Bottom > at) cut = item.Top;
  }
  return std::max(cut, 0.0);
}

namespace {

using namespace cvd::print;

// The part of Rect within [From, To), moved up by Shift; false when none.
bool CutRect(TRectD rect, double from, double to, double shift, TRectD& out) {
  const double top = std::max(rect.Top, from);
  const double bottom = std::min(rect.Bottom, to);
  if (bottom <= top) return false;
  out = {rect.Left, top - shift, rect.Right, bottom - shift};
  return true;
}

// The item's part within [From, To) of the band, moved up by From.
void AddPart(const TBandItem& item, double from, double to, TBandImage& out) {
  if (item.State) {
    out.Items.push_back(item);
    return;
  }
  TBandItem part = item;
  part.Top = std::max(item.Top, from) - from;
  part.Bottom = std::min(item.Bottom, to) - from;
  if (const auto* text = std::get_if<TTextOp>(&item.Op)) {
    if (item.Top < from || item.Top >= to) return;
    TTextOp moved = *text;
    moved.Pos.Y -= from;
    part.Op = moved;
  } else if (const auto* rect = std::get_if<TRectOp>(&item.Op)) {
    TRectD r;
    if (!CutRect(rect->Rect, from, to, from, r)) return;
    part.Op = TRectOp{r};
  } else if (const auto* fill = std::get_if<TFillRectOp>(&item.Op)) {
    TRectD r;
    if (!CutRect(fill->Rect, from, to, from, r)) return;
    part.Op = TFillRectOp{r};
  } else if (const auto* image = std::get_if<TImageOp>(&item.Op)) {
    // A picture is not cut: it goes with the part its top is in.
    if (item.Top < from || item.Top >= to) return;
    TImageOp moved = *image;
    moved.Rect.Top -= from;
    moved.Rect.Bottom -= from;
    part.Op = moved;
  } else if (const auto* clip = std::get_if<TClipOp>(&item.Op)) {
    if (clip->Off) {
      out.Items.push_back(item);
      return;
    }
    // A clip wholly in the other part hides its view's texts here.
    TRectD r;
    if (!CutRect(clip->Rect, from, to, from, r)) r = {clip->Rect.Left, 0, clip->Rect.Right, 0};
    part.Op = TClipOp{r, false};
    out.Items.push_back(part);
    return;
  } else if (const auto* line = std::get_if<TLineOp>(&item.Op)) {
    const double y1 = std::min(line->From.Y, line->To.Y);
    const double y2 = std::max(line->From.Y, line->To.Y);
    if (y1 == y2) {
      if (y1 < from || y1 >= to) return;
      part.Op = TLineOp{{line->From.X, y1 - from}, {line->To.X, y1 - from}};
    } else {
      const double top = std::max(y1, from);
      const double bottom = std::min(y2, to);
      if (bottom <= top) return;
      // Only vertical lines span bands; others keep their x.
      part.Op = TLineOp{{line->From.X, top - from}, {line->To.X, bottom - from}};
    }
  } else {
    if (item.Top < from || item.Top >= to) return;
    part.Op = item.Op;
  }
  out.Items.push_back(std::move(part));
}

}  // namespace

void CutImage(const TBandImage& image, double at, TBandImage& upper, TBandImage& lower) {
  upper = {};
  lower = {};
  upper.Height = at;
  lower.Height = std::max(image.Height - at, 0.0);
  upper.UsesPageNumber = lower.UsesPageNumber = image.UsesPageNumber;
  for (const TBandItem& item : image.Items) {
    AddPart(item, 0, at, upper);
    AddPart(item, at, std::max(image.Height, at) + 1e9, lower);
  }
}

}  // namespace cvd::report
