// Fonts as the platform describes them (LOGFONT) and as Qt draws them, the
// substitutes for the platform's font names on Linux, and metrics.
//
// Height follows LOGFONT: negative, the character height in pixels at the
// given PPI (point size = -Height * 72 / PPI); positive, the cell height
// (character height plus internal leading), converted through the font's
// metrics; 0, the default size (8 points).
#pragma once

#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <cstdint>
#include <memory>
#include <string>

namespace cvd::ui {

struct TLogFont {
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t Escapement = 0;
  int32_t Orientation = 0;
  int32_t Weight = 0;  // 0 default, 400 normal, 700 bold
  uint8_t Italic = 0;
  uint8_t Underline = 0;
  uint8_t StrikeOut = 0;
  uint8_t CharSet = 1;  // DEFAULT_CHARSET
  uint8_t OutPrecision = 0;
  uint8_t ClipPrecision = 0;
  uint8_t Quality = 0;
  uint8_t PitchAndFamily = 0;
  std::string FaceName;  // at most 31 bytes in the stored form

  bool operator==(const TLogFont&) const = default;
};

QFont ToQFont(const TLogFont& font, int ppi);
// Height comes back negative (character height) at the PPI.
TLogFont FromQFont(const QFont& font, int ppi);

// The platform's font names and the Liberation fonts that stand in for
// them with the same metrics.
class TFontSubstitutes {
 public:
  // Registers every substitute with Qt (once is enough; again is harmless).
  static void Install();
  // The substitute of Name, or Name itself.
  static QString Resolve(const QString& name);
};

class IScreenMetrics {
 public:
  virtual ~IScreenMetrics() = default;
  virtual int PpiX() const = 0;
  virtual int PpiY() const = 0;
};

// The primary screen's logical PPI.
std::unique_ptr<IScreenMetrics> QtScreenMetrics();
// A screen at a fixed PPI (tests and print previews).
std::unique_ptr<IScreenMetrics> FixedScreenMetrics(int ppi);

// Metrics of one font as the platform's text metrics give them.
class TTextMetrics {
 public:
  explicit TTextMetrics(const QFont& font) : metrics_(font) {}
  double AverageWidth() const { return metrics_.averageCharWidth(); }
  // Height plus external leading (one line of text).
  double LineHeight() const { return metrics_.height() + metrics_.leading(); }
  double Height() const { return metrics_.height(); }
  // The width of the first Count characters of Text (all of them when it
  // is shorter).
  double Extent(const QString& text, int count) const;

 private:
  QFontMetricsF metrics_;
};

}  // namespace cvd::ui
