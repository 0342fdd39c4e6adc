// The canvases and the two ways of measuring text.
//
//   measuring        TFixedMetrics, TDeviceMetrics
//   TCanvas          state, lazy state operations, text layout
//   TPainterCanvas   plays each operation at once
//   TRecordingCanvas appends to its list
#include "platform/print/canvas.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <cmath>
#include <vector>

#include "platform/print/font_setup.h"

namespace cvd::print {

// ---------------------------------------------------------------- measuring

namespace {

// Characters, not bytes: a continuation byte of UTF-8 starts none.
size_t CharacterCount(std::string_view text) {
  // Counts the bytes that start a character: "Müller" is seven bytes in UTF-8 but gives 6.
  size_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Ignores the font, so a layout can be worked out by hand: height 10 is ascent 8 plus descent 2,
// with no leading between lines.
TTextMetricsInfo TFixedMetrics::Metrics(const TFontSpec&) const {
  return TTextMetricsInfo{8, 2, 10, 0, 10};
}

// Every character is 10 units wide, in step with the average width above; "Müller" measures 60.
double TFixedMetrics::Width(const TFontSpec&, std::string_view text) const {
  return 10.0 * static_cast<double>(CharacterCount(text));
}

// A 1 x 1 image at the wanted resolution: Qt measures fonts for a paint
// device by its logical resolution only.
struct TDeviceMetrics::TDevice {
  QImage image;
};

TDeviceMetrics::TDeviceMetrics(double unitsPerInch, int dpiX, int dpiY)
    : unitsPerInch_(unitsPerInch), device_(new TDevice{QImage(1, 1, QImage::Format_RGB32)}) {
  // Qt keeps the resolution in dots per metre: 96 dpi becomes 3779.5 and is rounded to 3780. The
  // lower bound of 1 keeps a zero or negative dpi out, since the measurements divide by the
  // resolution.
  device_->image.setDotsPerMeterX(static_cast<int>(std::lround(std::max(dpiX, 1) / 0.0254)));
  device_->image.setDotsPerMeterY(static_cast<int>(std::lround(std::max(dpiY, 1) / 0.0254)));
}

TDeviceMetrics::~TDeviceMetrics() = default;

TTextMetricsInfo TDeviceMetrics::Metrics(const TFontSpec& font) const {
  // Written as a negated comparison so that a NaN size is turned away along with zero and negative
  // ones.
  if (!(font.Size > 0)) return {};
  const QFontMetricsF m(MakeQFont(font, font.Size), &device_->image);
  // Qt answers in pixels of the image. At 1440 units per inch and 96 dpi the factor is 15, so a
  // height of 20 pixels becomes 300 units. Heights use the vertical resolution, widths the
  // horizontal one.
  const double f = unitsPerInch_ / device_->image.logicalDpiY();
  const double fx = unitsPerInch_ / device_->image.logicalDpiX();
  return TTextMetricsInfo{m.ascent() * f, m.descent() * f, m.height() * f, m.leading() * f,
                          m.averageCharWidth() * fx};
}

double TDeviceMetrics::Width(const TFontSpec& font, std::string_view text) const {
  if (!(font.Size > 0) || text.empty()) return 0;
  const QFontMetricsF m(MakeQFont(font, font.Size), &device_->image);
  return m.horizontalAdvance(ToQString(text)) * unitsPerInch_ / device_->image.logicalDpiX();
}

// ---------------------------------------------------------------- TCanvas

TCanvas::TCanvas(std::shared_ptr<const TTextMeasure> measure) : measure_(std::move(measure)) {}

// Must run before the drawing operation is emitted, so that the state it needs precedes it. Only
// state that differs from what was last emitted goes out: a pen changed three times between two
// lines costs one operation, and a font that no text uses costs none.
void TCanvas::Prepare(uint8_t needs) {
  if ((needs & kNeedFont) && emittedFont_ != font_) {
    Emit(TSetFontOp{font_});
    emittedFont_ = font_;
  }
  if ((needs & kNeedPen) && emittedPen_ != pen_) {
    Emit(TSetPenOp{pen_});
    emittedPen_ = pen_;
  }
  if ((needs & kNeedBrush) && emittedBrush_ != brush_) {
    Emit(TSetBrushOp{brush_});
    emittedBrush_ = brush_;
  }
}

// Needed whenever the output's state was changed other than through Prepare. An empty optional
// differs from every value, so the next use emits its state again.
void TCanvas::ForgetEmittedState() {
  emittedFont_.reset();
  emittedPen_.reset();
  emittedBrush_.reset();
}

void TCanvas::LineTo(double x, double y) {
  Prepare(kNeedPen);
  Emit(TLineOp{penPos_, {x, y}});
  penPos_ = {x, y};
}

void TCanvas::PolyLine(std::span<const TPointD> points) {
  Prepare(kNeedPen);
  // The points are copied because the span does not own them and a recorded operation outlives
  // this call. The pen position stays where it was, unlike after LineTo.
  Emit(TPolyLineOp{std::vector<TPointD>(points.begin(), points.end())});
}

// Text needs the brush only when its background is painted. Empty text emits nothing but still
// moves the pen position, which ends up to the right of the text at the same y.
void TCanvas::TextOut(double x, double y, std::string_view text, uint32_t flags) {
  if (!text.empty()) {
    Prepare(kNeedFont | ((flags & kTextOpaque) ? kNeedBrush : 0));
    Emit(TTextOp{{x, y}, std::string(text), flags});
  }
  penPos_ = {x + measure_->Width(font_, text), y};
}

TSizeD TCanvas::TextExtent(std::string_view text) const {
  return {measure_->Width(font_, text), measure_->Metrics(font_).Height};
}

TTextMetricsInfo TCanvas::TextMetrics() const { return measure_->Metrics(font_); }

void TCanvas::Rectangle(const TRectD& rect) {
  Prepare(kNeedPen | kNeedBrush);
  Emit(TRectOp{rect});
}

void TCanvas::FillRect(const TRectD& rect) {
  Prepare(kNeedBrush);
  Emit(TFillRectOp{rect});
}

void TCanvas::StretchDraw(const TRectD& rect, const cvd::image::TPicture& picture) {
  // The copy lets the operation own its picture; callers that already share one avoid it through
  // the other overload.
  StretchDraw(rect, std::make_shared<const cvd::image::TPicture>(picture));
}

void TCanvas::StretchDraw(const TRectD& rect, std::shared_ptr<const cvd::image::TPicture> picture) {
  // No Prepare here, since an image depends on neither font, pen nor brush.
  Emit(TImageOp{rect, std::move(picture)});
}

// Splits the text into lines first, then draws them from the top inside a clip. A rectangle with
// no area emits nothing, not even the clip.
void TCanvas::TextRect(const TRectD& rect, std::string_view text, bool wrap) {
  if (!(rect.Width() > 0 && rect.Height() > 0)) return;
  const TTextMetricsInfo metrics = measure_->Metrics(font_);
  const double lineHeight = metrics.Height + metrics.ExternalLeading;
  const double maxWidth = rect.Width();
  std::vector<std::string> lines;
  size_t start = 0;
  // The test includes equality so that empty text, or text ending in a line break, still yields
  // its last empty line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view paragraph = text.substr(start, end - start);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
    if (!wrap) {
      lines.emplace_back(paragraph);
    } else {
      // Greedy: as many words as fit; blanks between words stay with the line.
      std::string line;
      size_t i = 0;
      while (i < paragraph.size()) {
        size_t wordEnd = paragraph.find(' ', i);
        if (wordEnd == std::string_view::npos) wordEnd = paragraph.size();
        const std::string_view word = paragraph.substr(i, wordEnd - i);
        const std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
        // With the fixed metrics and a width of 80, "ab cd" (50) fits but "ab cd efg" (90) does
        // not, so "efg" starts a new line. A word too wide by itself is not split; it stays on its
        // own line and is cut by the clip.
        if (!line.empty() && measure_->Width(font_, candidate) > maxWidth) {
          lines.push_back(line);
          line = std::string(word);
        } else {
          line = candidate;
        }
        i = wordEnd + 1;
      }
      // Pushed even when empty, so that a blank paragraph keeps its line height.
      lines.push_back(line);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  Emit(TClipOp{rect, false});
  double y = rect.Top;
  for (const std::string& line : lines) {
    // A line that starts above the bottom is still drawn, and the clip cuts what sticks out.
    if (y >= rect.Bottom) break;
    if (!line.empty()) {
      Prepare(kNeedFont);
      Emit(TTextOp{{rect.Left, y}, line, 0});
    }
    // A font without usable metrics gives a line height of 0; the step of 1 still moves y towards
    // the bottom.
    y += lineHeight > 0 ? lineHeight : 1;
  }
  Emit(TClipOp{{}, true});
}

// ---------------------------------------------------------------- TPainterCanvas

namespace {

// The result is used as a divisor, hence at least 1; 96 stands in when the painter has no device.
int DeviceDpi(const QPainter& painter) {
  const QPaintDevice* device = painter.device();
  return device ? std::max(1, device->logicalDpiX()) : 96;
}

}  // namespace

// One unit is one horizontal device pixel, so the player runs at scale 1. It is built from
// unitsPerInch_, which must therefore be declared before player_ in the class.
TPainterCanvas::TPainterCanvas(QPainter& painter)
    : TCanvas(std::make_shared<TDeviceMetrics>(DeviceDpi(painter), DeviceDpi(painter),
                                               painter.device() ? std::max(1, painter.device()->logicalDpiY()) : 96)),
      painter_(painter),
      unitsPerInch_(DeviceDpi(painter)),
      player_(std::make_unique<TOpPlayer>(painter, unitsPerInch_, 1.0)) {}

TPainterCanvas::~TPainterCanvas() = default;

void TPainterCanvas::Emit(TDisplayOp op) { player_->Play(op); }

void TPainterCanvas::Draw(const TDisplayList& list) {
  // A list of 1440 units per inch on a 96 dpi device is played at a scale of 1/15. It leaves its
  // own font, pen and brush on the painter, so the emitted state no longer holds.
  list.Play(painter_, unitsPerInch_ / list.UnitsPerInch());
  ForgetEmittedState();
}

// ---------------------------------------------------------------- TRecordingCanvas

TRecordingCanvas::TRecordingCanvas(double unitsPerInch, double pageWidth, double pageHeight,
                                   std::shared_ptr<const TTextMeasure> measure)
    : TCanvas(std::move(measure)), list_(unitsPerInch, pageWidth, pageHeight) {}

void TRecordingCanvas::Emit(TDisplayOp op) { list_.Add(std::move(op)); }

namespace {

// One operation of a list in the units of another (font sizes stay points).
struct TScaler {
  double f;
  TPointD P(TPointD p) const { return {p.X * f, p.Y * f}; }
  TRectD R(TRectD r) const { return {r.Left * f, r.Top * f, r.Right * f, r.Bottom * f}; }
  void operator()(TSetFontOp&) const {}
  void operator()(TSetPenOp& op) const { op.Pen.Width *= f; }
  void operator()(TSetBrushOp&) const {}
  void operator()(TLineOp& op) const {
    op.From = P(op.From);
    op.To = P(op.To);
  }
  void operator()(TPolyLineOp& op) const {
    for (TPointD& p : op.Points) p = P(p);
  }
  void operator()(TRectOp& op) const { op.Rect = R(op.Rect); }
  void operator()(TFillRectOp& op) const { op.Rect = R(op.Rect); }
  void operator()(TTextOp& op) const { op.Pos = P(op.Pos); }
  void operator()(TImageOp& op) const { op.Rect = R(op.Rect); }
  void operator()(TClipOp& op) const { op.Rect = R(op.Rect); }
};

}  // namespace

void TRecordingCanvas::Draw(const TDisplayList& list) {
  // The drawn list starts from the default state whatever this one has.
  list_.Add(TSetFontOp{});
  list_.Add(TSetPenOp{});
  list_.Add(TSetBrushOp{});
  // Target over source: a list of 96 units per inch drawn into one of 1440 grows by 15.
  const TScaler scaler{list_.UnitsPerInch() / list.UnitsPerInch()};
  // Taken by value because scaling changes the operation and the drawn list must stay as it is.
  for (TDisplayOp op : list.Ops()) {
    if (scaler.f != 1.0) std::visit(scaler, op);
    list_.Add(std::move(op));
  }
  // Ends a clip the drawn list may have left open, which would otherwise cut what is recorded
  // next.
  list_.Add(TClipOp{{}, true});
  ForgetEmittedState();
}

// The new list takes its units and page size from the taken one, as list_ has been moved from.
// Forgetting the emitted state makes the next list carry its own font, pen and brush instead of
// relying on the previous one.
TDisplayList TRecordingCanvas::TakeList() {
  TDisplayList taken = std::move(list_);
  list_ = TDisplayList(taken.UnitsPerInch(), taken.PageWidth(), taken.PageHeight());
  ForgetEmittedState();
  return taken;
}

}  // namespace cvd::print
