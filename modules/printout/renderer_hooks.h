// TRendererPrintHooks: the fourteen print routines drawn onto a page
// renderer (renderer.h). It keeps the current font (name, size, style)
// that the document starts with and every new page takes again. Without a
// renderer the routines do nothing and the resolution is 300 by 300.
//
// Not thread-safe; the renderer is borrowed and must outlive the hooks
// handed out, as must this object.
#pragma once

#include <string>

#include "modules/printout/print_hooks.h"
#include "modules/printout/renderer.h"

namespace cvd::printout {

class TRendererPrintHooks {
 public:
  explicit TRendererPrintHooks(ThvRenderer* renderer = nullptr) : renderer_(renderer) {}
  TRendererPrintHooks(const TRendererPrintHooks&) = delete;
  TRendererPrintHooks& operator=(const TRendererPrintHooks&) = delete;

  void SetRenderer(ThvRenderer* renderer) noexcept { renderer_ = renderer; }
  ThvRenderer* Renderer() const noexcept { return renderer_; }
  // Routines bound to this object.
  TPrintHooks Hooks();

  const std::string& FontName() const noexcept { return fontName_; }
  int FontSize() const noexcept { return fontSize_; }
  TFontStyles FontStyle() const noexcept { return fontStyle_; }

 private:
  void GiveFont();
  void SetStyleBit(TFontStyles bit, bool on);

  ThvRenderer* renderer_;
  std::string fontName_ = "Arial";
  int fontSize_ = 10;
  TFontStyles fontStyle_ = 0;
};

}  // namespace cvd::printout
