// The print routines on a page renderer.
#include "modules/printout/renderer_hooks.h"

#include <algorithm>
#include <vector>

#include "platform/os/text_codec.h"

namespace cvd::printout {

// Passes print routine calls on to a page renderer. The lambdas made by Hooks look at renderer_
// each time they run, so a renderer set or removed later counts for hooks already handed out. The
// font lives in this object: BeginDoc resets it, SetFont and the style switches change it, and
// BeginPage sends it again once the renderer has begun its page. Positions pass through unchanged,
// while text is turned into UTF-8 on the way.
void TRendererPrintHooks::GiveFont() {
  renderer_->SetFontName(fontName_);
  renderer_->SetFontSize(fontSize_);
  renderer_->SetFontStyle(fontStyle_);
}

// Changes one bit and keeps the others: with bold (1) set, italic on gives 3, and bold off then
// leaves 2. The style is kept even without a renderer.
void TRendererPrintHooks::SetStyleBit(TFontStyles bit, bool on) {
  fontStyle_ = on ? (fontStyle_ | bit) : (fontStyle_ & ~bit);
  if (renderer_) renderer_->SetFontStyle(fontStyle_);
}

TPrintHooks TRendererPrintHooks::Hooks() {
  TPrintHooks h;
  h.BeginDoc = [this] {
    // The reset font is not sent to the renderer here; the first BeginPage does that.
    fontName_ = "Arial";
    fontSize_ = 10;
    fontStyle_ = 0;
    if (renderer_) renderer_->BeginDoc();
    return 0;
  };
  h.EndDoc = [this] {
    if (renderer_) renderer_->EndDoc();
    return 0;
  };
  h.BeginPage = [this] {
    if (!renderer_) return 0;
    renderer_->BeginPage();
    GiveFont();
    return 0;
  };
  h.EndPage = [this](int) { return renderer_ ? renderer_->EndPage() : 0; };
  h.GetPageSize = [this](int& w, int& ht) {
    TSize size{kDefaultPageSize, kDefaultPageSize};
    // Page 1 stands for the whole job, as the routine has no page number to pass on.
    if (renderer_) renderer_->GetSheetSize(1, size);
    w = size.cx;
    ht = size.cy;
  };
  h.SetFont = [this](const std::string& name, int size, bool italic, bool bold, bool underline) {
    fontName_ = os::AnsiToUtf8(name);
    fontSize_ = size;
    fontStyle_ = static_cast<TFontStyles>((bold ? fsBold : 0) | (italic ? fsItalic : 0) |
                                          (underline ? fsUnderline : 0));
    if (renderer_) GiveFont();
    return 0;
  };
  h.SetBold = [this](bool on) { SetStyleBit(fsBold, on); };
  h.SetItalic = [this](bool on) { SetStyleBit(fsItalic, on); };
  h.TextOut = [this](int x, int y, std::u16string_view text) {
    if (!renderer_) return;
    renderer_->MoveTo(x, y);
    renderer_->TextOut(os::WideToUtf8(text));
  };
  h.TextExtent = [this](std::u16string_view text, int length, int& w, int& ht) {
    TSize size;
    if (renderer_) {
      renderer_->TextExtent(os::WideToUtf8(text), length, size);
    } else {
      // A negative length measures everything and a too large one is cut to the text, so five
      // units with length 3 give three cells.
      const size_t n = length < 0 ? text.size() : std::min<size_t>(text.size(), length);
      size = {static_cast<int32_t>(n) * kDefaultCellSize, kDefaultCellSize};
    }
    w = size.cx;
    ht = size.cy;
  };
  h.GetResolution = [this](int& x, int& y) {
    TSize size{kDefaultResolution, kDefaultResolution};
    if (renderer_) renderer_->GetResolution(size);
    x = size.cx;
    y = size.cy;
  };
  h.MoveTo = [this](int x, int y) {
    if (renderer_) renderer_->MoveTo(x, y);
  };
  h.LineTo = [this](int x, int y) {
    if (renderer_) renderer_->LineTo(x, y);
  };
  h.DrawPicture = [this](const uint8_t* data, int size, uint8_t kind, int x, int y, int w, int ht) {
    if (!renderer_ || !data || size <= 0) return 0;
    if (kind != 1 && kind != 4 && kind != 5 && kind != 6) return 0;
    const cvd::image::TPicture picture =
        cvd::image::TPicture::FromBytes(std::vector<uint8_t>(data, data + size));
    // DrawGraphic takes no position, so the move has to come first.
    renderer_->MoveTo(x, y);
    renderer_->DrawGraphic(picture, w, ht);
    return 0;
  };
  return h;
}

}  // namespace cvd::printout
