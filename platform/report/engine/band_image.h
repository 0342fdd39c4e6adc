// A band as drawn for one record before it is placed: its operations in
// report units, x from the page's left edge and y from the band's top, with
// the vertical span of each, so that a band that breaks across pages can be
// cut between two text lines.
#pragma once

#include <vector>

#include "platform/print/display_list.h"

namespace cvd::report {

struct TBandItem {
  cvd::print::TDisplayOp Op;
  // The span the operation covers; a state change (font, pen, brush) has
  // none and goes with every part.
  double Top = 0;
  double Bottom = 0;
  bool State = false;
};

struct TBandImage {
  double Height = 0;
  std::vector<TBandItem> Items;
  // Whether a page number was printed (the band is drawn again when it
  // moves to another page).
  bool UsesPageNumber = false;

  void AddState(cvd::print::TDisplayOp op) { Items.push_back({std::move(op), 0, 0, true}); }
  void Add(cvd::print::TDisplayOp op, double top, double bottom) {
    Items.push_back({std::move(op), top, bottom, false});
  }
};

// Where Image may be cut at or above At without cutting a text line: the
// top of the first line that reaches below At, or At; 0 when nothing fits.
double CutPoint(const TBandImage& image, double at);

// Image cut at At: the part above it (Height At) and the rest below, moved
// up by At. Rectangles, clips and vertical lines that span At are cut in
// two; texts go with the part their top is in.
void CutImage(const TBandImage& image, double at, TBandImage& upper, TBandImage& lower);

}  // namespace cvd::report
