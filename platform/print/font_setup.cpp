// MakeQFont: unhinted outlines, so that a width measured at one resolution
// scales to every other one (hinting would snap each glyph to the pixels of
// the device it was measured on).
#include "platform/print/font_setup.h"

namespace cvd::print {

QFont MakeQFont(const TFontSpec& spec, double pointSize) {
  QFont font(QString::fromUtf8(spec.Name.data(), static_cast<qsizetype>(spec.Name.size())));
  font.setPointSizeF(pointSize);
  font.setBold(spec.Style & kFontBold);
  font.setItalic(spec.Style & kFontItalic);
  font.setUnderline(spec.Style & kFontUnderline);
  font.setStrikeOut(spec.Style & kFontStrikeOut);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

}  // namespace cvd::print
