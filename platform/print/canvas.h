// Canvases: the drawing surface of printed output, in the platform's shape.
// A canvas keeps a pen position and the current font, pen and brush; its
// calls become display-list operations, which the painter canvas draws at
// once and the recording canvas keeps in a TDisplayList.
//
// Coordinates are canvas units (the painter canvas: device pixels; the
// recording canvas: the units of its list). Text positions are the top-left
// corner of the text cell, as on the platform's canvas.
//
// Measuring goes through a TTextMeasure: the fonts of a device at a
// resolution (TDeviceMetrics, Qt's metrics of the unhinted font), or
// TFixedMetrics, where every character is 10 x 10 units whatever the font,
// for goldens that must not depend on installed fonts.
//
// State changes are written lazily: a Set... operation reaches the list
// only before the first drawing operation that uses it, and only when it
// differs from what the list already has.
#pragma once

#include <QtCore/QString>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/print/display_list.h"

class QPaintDevice;

namespace cvd::print {

struct TSizeD {
  double Width = 0;
  double Height = 0;
  bool operator==(const TSizeD&) const = default;
};

// The platform's text metrics, in canvas units.
struct TTextMetricsInfo {
  double Ascent = 0;
  double Descent = 0;
  double Height = 0;  // ascent + descent
  double ExternalLeading = 0;
  double AverageCharWidth = 0;
};

class TTextMeasure {
 public:
  virtual ~TTextMeasure() = default;
  virtual TTextMetricsInfo Metrics(const TFontSpec& font) const = 0;
  // The advance width of Text (UTF-8).
  virtual double Width(const TFontSpec& font, std::string_view text) const = 0;
};

// Every character 10 units wide; cells 10 high (ascent 8, descent 2).
class TFixedMetrics final : public TTextMeasure {
 public:
  TTextMetricsInfo Metrics(const TFontSpec& font) const override;
  double Width(const TFontSpec& font, std::string_view text) const override;
};

// Qt's metrics of the fonts on a device of DpiX x DpiY, in units of which
// UnitsPerInch make an inch.
class TDeviceMetrics final : public TTextMeasure {
 public:
  TDeviceMetrics(double unitsPerInch, int dpiX, int dpiY);
  ~TDeviceMetrics() override;
  TTextMetricsInfo Metrics(const TFontSpec& font) const override;
  double Width(const TFontSpec& font, std::string_view text) const override;

 private:
  struct TDevice;
  double unitsPerInch_;
  std::unique_ptr<TDevice> device_;
};

class TCanvas {
 public:
  explicit TCanvas(std::shared_ptr<const TTextMeasure> measure);
  virtual ~TCanvas() = default;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  const TFontSpec& Font() const { return font_; }
  void SetFont(const TFontSpec& font) { font_ = font; }
  const TPenSpec& Pen() const { return pen_; }
  void SetPen(const TPenSpec& pen) { pen_ = pen; }
  const TBrushSpec& Brush() const { return brush_; }
  void SetBrush(const TBrushSpec& brush) { brush_ = brush; }
  TPointD PenPos() const { return penPos_; }

  void MoveTo(double x, double y) { penPos_ = {x, y}; }
  // A line from the pen position to (X, Y), which becomes the pen position.
  void LineTo(double x, double y);
  void PolyLine(std::span<const TPointD> points);
  // Draws Text (UTF-8) with its cell's top-left corner at (X, Y); the pen
  // position moves to the end of the text, (X + width, Y).
  void TextOut(double x, double y, std::string_view text, uint32_t flags = 0);
  TSizeD TextExtent(std::string_view text) const;
  TTextMetricsInfo TextMetrics() const;
  void Rectangle(const TRectD& rect);
  void FillRect(const TRectD& rect);
  // The picture stretched over Rect (a copy is kept by a recording canvas).
  void StretchDraw(const TRectD& rect, const cvd::image::TPicture& picture);
  void StretchDraw(const TRectD& rect, std::shared_ptr<const cvd::image::TPicture> picture);
  // Text inside Rect, clipped to it, starting at its top-left corner. With
  // Wrap, lines break at blanks before they pass the right edge (a word
  // longer than the line stays whole and is clipped); "\n" always breaks.
  void TextRect(const TRectD& rect, std::string_view text, bool wrap);
  // Draws a whole list with its origin at this canvas's origin and its
  // units scaled to this canvas's (UnitsPerInch of both).
  virtual void Draw(const TDisplayList& list) = 0;

  virtual double UnitsPerInch() const = 0;
  const TTextMeasure& Measure() const { return *measure_; }

 protected:
  // A drawing operation; the state it needs was written before it.
  virtual void Emit(TDisplayOp op) = 0;
  // After operations that left the device's state unknown.
  void ForgetEmittedState();

 private:
  enum TNeeds : uint8_t { kNeedFont = 1, kNeedPen = 2, kNeedBrush = 4 };
  void Prepare(uint8_t needs);

  std::shared_ptr<const TTextMeasure> measure_;
  TFontSpec font_;
  TPenSpec pen_;
  TBrushSpec brush_;
  TPointD penPos_;
  // What the list (or painter) has; nullopt when unknown.
  std::optional<TFontSpec> emittedFont_;
  std::optional<TPenSpec> emittedPen_;
  std::optional<TBrushSpec> emittedBrush_;
};

// Draws on a painter, in device pixels of its device (no transformation).
class TPainterCanvas final : public TCanvas {
 public:
  // REQUIRES: Painter is active for the canvas's lifetime.
  explicit TPainterCanvas(QPainter& painter);
  ~TPainterCanvas() override;
  void Draw(const TDisplayList& list) override;
  double UnitsPerInch() const override { return unitsPerInch_; }
  QPainter& Painter() { return painter_; }

 protected:
  void Emit(TDisplayOp op) override;

 private:
  QPainter& painter_;
  double unitsPerInch_;
  std::unique_ptr<TOpPlayer> player_;
};

// Records into a display list of the given units and page size.
class TRecordingCanvas final : public TCanvas {
 public:
  TRecordingCanvas(double unitsPerInch, double pageWidth, double pageHeight,
                   std::shared_ptr<const TTextMeasure> measure);
  void Draw(const TDisplayList& list) override;
  double UnitsPerInch() const override { return list_.UnitsPerInch(); }
  const TDisplayList& List() const { return list_; }
  // The recorded list; the canvas starts afresh (same units and size).
  TDisplayList TakeList();

 protected:
  void Emit(TDisplayOp op) override;

 private:
  TDisplayList list_;
};

}  // namespace cvd::print
