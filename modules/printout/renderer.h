// The output device of a job's print output: printer pages, recorded preview
// pages or a text file. The print output only ever calls these slots; which
// device sits behind them is the host's choice.
//
// Positions, sizes and extents are in renderer units (see MapMode); font
// sizes are in points.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/db/component.h"
#include "platform/image/picture.h"

namespace cvd::printout {

enum class ThvRenderMapMode { drmPixel, drmLowMetric };

// Bits of TFontStyles.
enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const TPoint&) const = default;
};

struct TSize {
  int32_t cx = 0;
  int32_t cy = 0;
  bool operator==(const TSize&) const = default;
};

class ThvRenderer;
using ThvRenderPageEvent = std::function<void(ThvRenderer& renderer, int page_no)>;
using ThvSheetSizeNeeded = std::function<void(ThvRenderer& renderer, int page_no, TSize& size)>;

class ThvRenderer : public cvd::db::TComponent {
 public:
  explicit ThvRenderer(cvd::db::TComponent* owner = nullptr) : TComponent(owner) {}

  ThvRenderMapMode MapMode = ThvRenderMapMode::drmPixel;
  ThvRenderPageEvent OnRenderPage;
  ThvSheetSizeNeeded OnSheetSizeNeeded;

  virtual std::string GetFontName() = 0;
  virtual void SetFontName(const std::string& name) = 0;
  virtual int32_t GetFontSize() = 0;
  virtual void SetFontSize(int32_t size) = 0;
  virtual TFontStyles GetFontStyle() = 0;
  virtual void SetFontStyle(TFontStyles style) = 0;
  virtual void GetPosition(TPoint& point) = 0;
  // Text is UTF-8; a device that writes 8-bit text converts it itself.
  virtual void TextOut(const std::string& text) = 0;
  virtual void DrawGraphic(const cvd::image::TPicture& graphic, int32_t width, int32_t height) = 0;
  virtual void MoveTo(int32_t x, int32_t y) = 0;
  virtual void LineTo(int32_t x, int32_t y) = 0;
  // Count < 0 measures the whole text, otherwise its first Count characters.
  virtual void TextExtent(const std::string& text, int32_t count, TSize& size) = 0;
  virtual void GetCharSize(TSize& size) = 0;
  virtual void RenderPage(int page_no) {
    if (!OnRenderPage) throw std::runtime_error("Renderer " + Name() + " has no OnRenderPage event.");
    OnRenderPage(*this, page_no);
  }
  virtual void GetResolution(TSize& size) { size = {254, 254}; }
  virtual void GetDeviceSheetSize(int /*page_no*/, TSize& size) { size = {1000, 1000}; }
  virtual void GetSheetSize(int /*page_no*/, TSize& size) { size = {1000, 1000}; }
  virtual void BeginDoc() {}
  virtual void EndDoc() {}
  virtual void BeginPage() = 0;
  virtual int32_t EndPage() = 0;
};

}  // namespace cvd::printout
