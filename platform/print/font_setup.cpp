// MakeQFont: unhinted outlines, so that a width measured at one resolution
// scales to every other one (hinting would snap each glyph to the pixels of
// the device it was measured on).
#include "platform/print/font_setup.h"

namespace cvd::print {

QFont MakeQFont(const TFontSpec& wanted, double pointSize) {
  QFont font(QString::fromUtf8(wanted.Name.data(), static_cast<qsizetype>(wanted.Name.size())));
  font.setPointSizeF(pointSize);
  font.setBold(wanted.Style & kFontBold);
  font.setItalic(wanted.Style & kFontItalic);
  font.setUnderline(wanted.Style & kFontUnderline);
  font.setStrikeOut(wanted.Style & kFontStrikeOut);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

}  // namespace cvd::print
