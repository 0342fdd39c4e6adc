// Ruled lines: vertical lines are collected as anchors and drawn when the
// block ends; horizontal lines are drawn at once. File output moves the
// position the same way but draws nothing.
#include <algorithm>
#include <cstdlib>

#include "modules/printout/print_out.h"

namespace cvd::printout {

namespace {
// A horizontal line's length that ends at the last vertical line and makes
// the position the next vertical line's place.
enum : int32_t { kLengthMarksVerticalStop = -2 };
}  // namespace

// Draws the frames around printed text. A vertical line is only noted as an anchor, its X and the
// Y it starts from, until EndLines draws the anchors down to the last horizontal line.
// HorizontalLine draws at once and notes its Y, which lets later anchors start on that line.
// SaveAnchors closes an open block and RestoreAnchors opens it again at the current Y. Stored X
// values leave out the column offset, which DrawLine adds.
void TCvdPrintOut::ClearAnchors() {
  anchors_.clear();
  blockStartY_ = lastHLineY_ = lastVLineX_ = 0;
}

void TCvdPrintOut::DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (toFile_) return;
  hooks_.MoveTo(x1 + geo_.ColumnOffset, y1);
  hooks_.LineTo(x2 + geo_.ColumnOffset, y2);
}

// The line stands in the middle of its step: X 100 with StepX 20 gives an anchor at 110 and moves
// X to 120. X advances even when the anchor is already known or the list is full.
void TCvdPrintOut::AddAnchor() {
  if (geo_.X == 0) geo_.X = geo_.LeftMargin;
  const int32_t p = geo_.X + geo_.StepX / 2;
  const bool known = std::any_of(anchors_.begin(), anchors_.end(), [p](const TAnchor& a) { return a.X == p; });
  if (!known && anchors_.size() < kMaxAnchors) {
    TAnchor a{p, geo_.Y};
    if (std::abs(lastHLineY_ - geo_.Y) < geo_.TolY) a.Y = lastHLineY_;
    anchors_.push_back(a);
  }
  geo_.X += geo_.StepX;
}

void TCvdPrintOut::HorizontalLine(int32_t length) {
  const int32_t step = geo_.StepX;
  // A line near the last one reuses its Y. With TolY 20, a first line at Y 100 is drawn at 110 and
  // moves Y to 120; a second call is 10 away, within the limit of 11, so it is drawn at 110 again
  // and Y stays.
  const bool joined = geo_.Y != 0 && std::abs(lastHLineY_ - geo_.Y) <= geo_.TolY / 2 + 1;
  const int32_t lineY = joined ? lastHLineY_ : geo_.Y + geo_.TolY / 2;
  int32_t startX = geo_.X == 0 ? geo_.LeftMargin + step / 2 : geo_.X;
  for (const TAnchor& a : anchors_)
    if (std::abs(a.X - startX) < step) startX = a.X;
  int32_t endX = 0;
  bool draw = true;
  if (length < -32766) {
    draw = false;
  } else if (length < 0) {
    endX = lastVLineX_ != 0 ? lastVLineX_ - step / 2 : geo_.PageWidth - geo_.RightMargin + step / 2;
  } else if (length == 0) {
    endX = geo_.PageWidth - geo_.RightMargin + step / 2;
    for (const TAnchor& a : anchors_)
      if (a.X > startX && a.X < endX) endX = a.X;
    // Leaves X half a step past the end, so the next position lies beyond the vertical line there.
    geo_.X = endX + step / 2;
  } else {
    endX = geo_.X + ToDeviceX(length);
    for (const TAnchor& a : anchors_)
      if (std::abs(a.X - endX) < step) endX = a.X;
  }
  if (draw) DrawLine(startX, lineY, endX, lineY);
  blockStartY_ = lastHLineY_ = lineY;
  if (!joined) geo_.Y += geo_.TolY;
  if (length == kLengthMarksVerticalStop) lastVLineX_ = geo_.X;
}

void TCvdPrintOut::VerticalLineAt(int32_t distance) {
  // Sets the line's Y without drawing, so that the block's first anchor has a Y to start from.
  if (lastVLineX_ == 0) HorizontalLine(-32767);
  const int32_t saved = geo_.X;
  geo_.X = lastVLineX_;
  AddAnchor();
  geo_.X += ToDeviceX(distance);
  lastVLineX_ = geo_.X;
  geo_.X = saved;
}

void TCvdPrintOut::DrawAnchorLines(int32_t toY) {
  for (const TAnchor& a : anchors_) DrawLine(a.X, a.Y, a.X, toY);
}

void TCvdPrintOut::EndLines() {
  if (blockStartY_ == 0) blockStartY_ = geo_.Y;
  DrawAnchorLines(blockStartY_ + 2);
  anchors_.clear();
  blockStartY_ = lastVLineX_ = 0;
}

void TCvdPrintOut::SaveAnchors() {
  // Pushed even when empty, so that each save has an entry for its restore to pop.
  savedAnchors_.push_back({anchors_});
  if (!anchors_.empty()) {
    HorizontalLine(-1);
    EndLines();
  }
}

void TCvdPrintOut::RestoreAnchors(bool restore) {
  if (savedAnchors_.empty()) return;
  std::vector<TAnchor> saved = std::move(savedAnchors_.back().Anchors);
  savedAnchors_.pop_back();
  // The entry is already popped here, so a refused restore still keeps the stack paired. Anchors
  // set in the meantime win over the saved ones.
  if (!restore || !anchors_.empty()) return;
  anchors_ = std::move(saved);
  blockStartY_ = lastHLineY_ = geo_.Y;
  for (TAnchor& a : anchors_) a.Y = geo_.Y;
  if (!anchors_.empty()) HorizontalLine(-1);
}

}  // namespace cvd::printout
