// TRecordingRenderer: a page renderer that writes one stable text line per
// call into Log, for dump goldens. It measures every character as a 10 x
// 10 cell (characters counted in UTF-8 text as code points) and keeps the
// position MoveTo and TextOut leave behind.
#pragma once

#include <string>
#include <vector>

#include "modules/printout/renderer.h"

namespace cvd::printout::testing {

class TRecordingRenderer : public ThvRenderer {
 public:
  explicit TRecordingRenderer(TSize sheet = {1000, 1000}) : sheet_(sheet) {}

  std::vector<std::string> Log;
  // Log as lines ended by "\n".
  std::string Dump() const;

  std::string GetFontName() override;
  void SetFontName(const std::string& name) override;
  int32_t GetFontSize() override;
  void SetFontSize(int32_t size) override;
  TFontStyles GetFontStyle() override;
  void SetFontStyle(TFontStyles style) override;
  void GetPosition(TPoint& point) override;
  void TextOut(const std::string& text) override;
  void DrawGraphic(const cvd::image::TPicture& graphic, int32_t width, int32_t height) override;
  void MoveTo(int32_t x, int32_t y) override;
  void LineTo(int32_t x, int32_t y) override;
  void TextExtent(const std::string& text, int32_t count, TSize& size) override;
  void GetCharSize(TSize& size) override;
  void GetResolution(TSize& size) override;
  void GetDeviceSheetSize(int page_no, TSize& size) override;
  void GetSheetSize(int page_no, TSize& size) override;
  void BeginDoc() override;
  void EndDoc() override;
  void BeginPage() override;
  int32_t EndPage() override;

 private:
  TSize sheet_;
  std::string fontName_;
  int32_t fontSize_ = 0;
  TFontStyles style_ = 0;
  TPoint pos_;
};

}  // namespace cvd::printout::testing
