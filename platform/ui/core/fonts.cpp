// LOGFONT and QFont, the substitute table, screen and text metrics.
#include "platform/ui/core/fonts.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <algorithm>
#include <cmath>
#include <utility>

namespace cvd::ui {
namespace {

// Converts font records to QFont and back, and supplies PPI and text widths. The substitute table
// is used in two ways: Install registers it with Qt, while ToQFont puts the name found by Resolve
// straight into the QFont, so FromQFont then returns the substitute's name, not the original one.
// Sizes pass through points, so both directions need the same PPI.
constexpr std::pair<const char*, const char*> kSubstitutes[] = {
    {"Arial", "Liberation Sans"},
    {"MS Sans Serif", "Liberation Sans"},
    {"Helvetica", "Liberation Sans"},
    {"Times New Roman", "Liberation Serif"},
    {"Courier New", "Liberation Mono"},
    {"FixedSys", "Liberation Mono"},
    {"Courier", "Liberation Mono"},
};

constexpr double kDefaultPoints = 8;

}  // namespace

QFont ToQFont(const TLogFont& font, int ppi) {
  QFont result(TFontSubstitutes::Resolve(QString::fromLatin1(font.FaceName.c_str())));
  if (font.Height < 0) {
    result.setPointSizeF(-font.Height * 72.0 / ppi);
  } else if (font.Height > 0) {
    // A cell height: the character height is the cell less the internal
    // leading, which only the font knows; measured at a reference size.
    QFont probe = result;
    probe.setPixelSize(100);
    const QFontMetricsF metrics(probe);
    const double cell = metrics.ascent() + metrics.descent();
    // If the probe's cell measures 115 pixels at size 100, a Height of 23 gives 23 * 100 / 115 =
    // 20 character pixels, which is 15 points at 96 PPI.
    const double character = cell > 0 ? font.Height * 100.0 / cell : font.Height;
    result.setPointSizeF(character * 72.0 / ppi);
  } else {
    result.setPointSizeF(kDefaultPoints);
  }
  if (font.Weight > 0) result.setWeight(static_cast<QFont::Weight>(std::clamp(font.Weight, 1, 1000)));
  result.setItalic(font.Italic != 0);
  result.setUnderline(font.Underline != 0);
  result.setStrikeOut(font.StrikeOut != 0);
  if (font.PitchAndFamily & 1) result.setFixedPitch(true);  // FIXED_PITCH
  return result;
}

TLogFont FromQFont(const QFont& font, int ppi) {
  TLogFont result;
  double points = font.pointSizeF();
  // Qt reports -1 points for a font sized in pixels, so its pixel size is converted instead.
  if (points <= 0) points = font.pixelSize() * 72.0 / ppi;
  // Rounding to whole pixels can shift the size: 8 points at 96 PPI become -11, which ToQFont
  // reads as 8.25 points.
  result.Height = -static_cast<int32_t>(std::lround(points * ppi / 72.0));
  result.Weight = font.weight();
  result.Italic = font.italic() ? 1 : 0;
  result.Underline = font.underline() ? 1 : 0;
  result.StrikeOut = font.strikeOut() ? 1 : 0;
  result.FaceName = font.family().toLatin1().left(31).toStdString();
  return result;
}

void TFontSubstitutes::Install() {
  for (const auto& [name, substitute] : kSubstitutes) {
    QFont::insertSubstitution(QString::fromLatin1(name), QString::fromLatin1(substitute));
  }
}

QString TFontSubstitutes::Resolve(const QString& name) {
  for (const auto& [from, substitute] : kSubstitutes) {
    // The whole name must match, in any case: "arial" is replaced, "Arial Black" is not.
    if (name.compare(QLatin1String(from), Qt::CaseInsensitive) == 0) return QString::fromLatin1(substitute);
  }
  return name;
}

namespace {

class TQtScreenMetrics : public IScreenMetrics {
 public:
  int PpiX() const override { return Dpi(true); }
  int PpiY() const override { return Dpi(false); }

 private:
  static int Dpi(bool x) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return 96;
    return static_cast<int>(std::lround(x ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY()));
  }
};

class TFixedScreenMetrics : public IScreenMetrics {
 public:
  explicit TFixedScreenMetrics(int ppi) : ppi_(ppi) {}
  int PpiX() const override { return ppi_; }
  int PpiY() const override { return ppi_; }

 private:
  int ppi_;
};

}  // namespace

std::unique_ptr<IScreenMetrics> QtScreenMetrics() { return std::make_unique<TQtScreenMetrics>(); }
std::unique_ptr<IScreenMetrics> FixedScreenMetrics(int ppi) { return std::make_unique<TFixedScreenMetrics>(ppi); }

double TTextMetrics::Extent(const QString& text, int count) const {
  // left() returns the whole text for a negative count, so the count is raised to 0 and the width
  // is 0.
  return metrics_.horizontalAdvance(text.left(std::max(count, 0)));
}

}  // namespace cvd::ui
