// A printed page as a list of drawing operations: the one page format of
// jobs, reports and previews. A list is played onto any QPainter (screen,
// printer, PDF) or dumped as stable text for golden tests.
//
// Units: every coordinate and length of a list is in the list's own units,
// UnitsPerInch of them to the inch; font sizes are in points. A list starts
// in the default state (TFontSpec, TPenSpec, TBrushSpec as declared, no
// clipping); the Set... operations change it for the operations after them.
//
// Playing is defensive, because lists may come from anywhere:
//  - device coordinates are clamped to +-2^24 px before they reach QPainter
//    (its rasteriser works in fixed point and misbehaves far beyond that);
//  - a rectangle, picture or clip of width or height <= 0 draws nothing
//    (a clip of that size hides everything after it);
//  - a picture that is damaged, a metafile or not a picture at all draws
//    the placeholder "Bildformat nicht druckbar"; an empty picture nothing;
//  - a font of size <= 0 (or not a number) draws no text.
//
// Dump(): one line per operation. Coordinates, lengths and font sizes are
// written as integers in tenths (of a unit, of a point), colours as #rrggbb,
// texts in double quotes with \", \\ and \xHH for control bytes and bytes
// that are not UTF-8; a picture as its kind, raster size, byte count and the
// FNV-1a-64 of its bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/image/picture.h"

class QPainter;

namespace cvd::print {

// 0xRRGGBB.
using TColor = uint32_t;

enum TFontStyleBits : uint8_t { kFontBold = 1, kFontItalic = 2, kFontUnderline = 4, kFontStrikeOut = 8 };

struct TFontSpec {
  std::string Name = "Arial";
  double Size = 10;  // points
  uint8_t Style = 0;  // TFontStyleBits
  TColor Color = 0;
  bool operator==(const TFontSpec&) const = default;
};

enum class TPenStyle : uint8_t { Solid, Dash, Dot, DashDot, Clear };

struct TPenSpec {
  TColor Color = 0;
  double Width = 1;  // units; 0 draws the thinnest line the device has
  TPenStyle Style = TPenStyle::Solid;
  bool operator==(const TPenSpec&) const = default;
};

enum class TBrushStyle : uint8_t { Solid, Clear };

struct TBrushSpec {
  TColor Color = 0xFFFFFF;
  TBrushStyle Style = TBrushStyle::Solid;
  bool operator==(const TBrushSpec&) const = default;
};

struct TPointD {
  double X = 0;
  double Y = 0;
  bool operator==(const TPointD&) const = default;
};

struct TRectD {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
  double Width() const { return Right - Left; }
  double Height() const { return Bottom - Top; }
  bool operator==(const TRectD&) const = default;
};

// Text flags.
inline constexpr uint32_t kTextOpaque = 1;  // the text cell is filled with the brush first

struct TSetFontOp {
  TFontSpec Font;
};
struct TSetPenOp {
  TPenSpec Pen;
};
struct TSetBrushOp {
  TBrushSpec Brush;
};
struct TLineOp {
  TPointD From;
  TPointD To;
};
struct TPolyLineOp {
  std::vector<TPointD> Points;
};
// Outlined with the pen and filled with the brush.
struct TRectOp {
  TRectD Rect;
};
// Filled with the brush, no outline.
struct TFillRectOp {
  TRectD Rect;
};
// Pos is the top-left corner of the text cell; the text is UTF-8.
struct TTextOp {
  TPointD Pos;
  std::string Text;
  uint32_t Flags = 0;
};
struct TImageOp {
  TRectD Rect;
  std::shared_ptr<const cvd::image::TPicture> Picture;
};
// Off: no clipping from here on; else only Rect is drawn into.
struct TClipOp {
  TRectD Rect;
  bool Off = false;
};

using TDisplayOp = std::variant<TSetFontOp, TSetPenOp, TSetBrushOp, TLineOp, TPolyLineOp, TRectOp,
                                TFillRectOp, TTextOp, TImageOp, TClipOp>;

class TDisplayList {
 public:
  // REQUIRES: unitsPerInch > 0.
  TDisplayList(double unitsPerInch, double pageWidth, double pageHeight);

  double UnitsPerInch() const { return unitsPerInch_; }
  double PageWidth() const { return pageWidth_; }
  double PageHeight() const { return pageHeight_; }
  const std::vector<TDisplayOp>& Ops() const { return ops_; }
  void Add(TDisplayOp op) { ops_.push_back(std::move(op)); }

  // Draws the list with Scale device units of the painter per list unit,
  // from the painter's origin. The painter's state is left as it was.
  void Play(QPainter& painter, double scale) const;
  std::string Dump() const;

 private:
  double unitsPerInch_;
  double pageWidth_;
  double pageHeight_;
  std::vector<TDisplayOp> ops_;
};

// Plays single operations onto a painter; the list's Play and the painter
// canvas share it, so that drawn and recorded pages look the same.
class TOpPlayer {
 public:
  // Scale: device units per list unit; UnitsPerInch: the list's.
  TOpPlayer(QPainter& painter, double unitsPerInch, double scale);
  ~TOpPlayer();
  TOpPlayer(const TOpPlayer&) = delete;
  TOpPlayer& operator=(const TOpPlayer&) = delete;

  void Play(const TDisplayOp& op);
  // Back to the default state of a list (font, pen, brush, no clip).
  void Reset();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// Device coordinates handed to QPainter stay within +-kMaxDeviceCoordinate.
inline constexpr double kMaxDeviceCoordinate = 16777216.0;  // 2^24

uint64_t Fnv1a64(const uint8_t* data, size_t size);
// The escaped form of Text as Dump writes it, quotes included.
std::string EscapeDumpText(std::string_view text);

}  // namespace cvd::print
