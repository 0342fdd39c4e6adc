// One way to turn a font of a display list into a QFont, shared by the
// players and the measuring side so that recorded widths match drawn ones.
#pragma once

#include <QtGui/QFont>

#include "platform/print/display_list.h"

namespace cvd::print {

// Glyphs beyond this many device pixels are drawn at this size: larger
// ones only cost memory and time, and no page needs them.
inline constexpr double kMaxFontPixels = 4096.0;

// REQUIRES: pointSize > 0 (points at the resolution of the device used).
QFont MakeQFont(const TFontSpec& wanted, double pointSize);

}  // namespace cvd::print
