// TFixedCellHooks: print routines that measure every character as one
// 10 x 10 cell at 254 units per inch, on a page of a chosen size, and draw
// nothing: what a text-file renderer measures, so that outputs are
// byte-stable.
#pragma once

#include "modules/printout/print_hooks.h"

namespace cvd::printout::testing {

struct TFixedCellHooks {
  int PageWidth = 1000;
  int PageLength = 1000;
  static constexpr int kCell = 10;
  static constexpr int kResolution = 254;

  TPrintHooks Hooks() const {
    TPrintHooks h;
    const int w = PageWidth, l = PageLength;
    h.GetPageSize = [w, l](int& width, int& height) {
      width = w;
      height = l;
    };
    h.TextExtent = [](std::u16string_view text, int length, int& width, int& height) {
      const size_t n = length < 0 || static_cast<size_t>(length) > text.size() ? text.size() : length;
      width = static_cast<int>(n) * kCell;
      height = kCell;
    };
    h.GetResolution = [](int& x, int& y) { x = y = kResolution; };
    return CompleteHooks(std::move(h));
  }
};

}  // namespace cvd::printout::testing
