// TDisplayList: the dump (text form) and playing onto a QPainter.
//
//   helpers   number formatting, escaping, FNV-1a
//   Dump      one line per operation
//   TOpPlayer the painter side: state, clamping, pictures
#include "platform/print/display_list.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPolygonF>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/image/picture_kind.h"
#include "platform/print/font_setup.h"

namespace cvd::print {

// ---------------------------------------------------------------- helpers

namespace {

int64_t Tenths(double v) {
  if (std::isnan(v)) return 0;
  const double t = v * 10.0;
  // The limit lies just under the largest int64_t (about 9.22e18), so the casts stay in range;
  // infinities end here too.
  constexpr double kLimit = 9.0e18;
  if (t >= kLimit) return static_cast<int64_t>(kLimit);
  if (t <= -kLimit) return -static_cast<int64_t>(kLimit);
  return std::llround(t);
}

void AppendInt(std::string& out, int64_t v) {
  out += ' ';
  out += std::to_string(v);
}

void AppendColor(std::string& out, TColor c) {
  char buf[16];
  // The mask keeps the output at six digits whatever the top byte of the colour holds.
  std::snprintf(buf, sizeof buf, " #%06x", static_cast<unsigned>(c & 0xFFFFFF));
  out += buf;
}

void AppendRect(std::string& out, const TRectD& r) {
  AppendInt(out, Tenths(r.Left));
  AppendInt(out, Tenths(r.Top));
  AppendInt(out, Tenths(r.Right));
  AppendInt(out, Tenths(r.Bottom));
}

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  // C0 and C1 are left out because they could start only overlong forms, and F5 and above because
  // they would pass U+10FFFF. A stray continuation byte (80 to BF) also ends in the 0 case.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to s[i + n - 1]; a sequence cut off by the end of
  // the text counts as invalid.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and then 0x20AC,
    // the euro sign.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

const char* PenStyleName(TPenStyle s) {
  switch (s) {
    case TPenStyle::Solid: return "solid";
    case TPenStyle::Dash: return "dash";
    case TPenStyle::Dot: return "dot";
    case TPenStyle::DashDot: return "dashdot";
    case TPenStyle::Clear: return "clear";
  }
  return "?";
}

}  // namespace

// The product wraps modulo 2^64, which unsigned arithmetic defines. With size 0 nothing is read
// and the start value comes back.
uint64_t Fnv1a64(const uint8_t* data, size_t size) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Goes byte by byte except for valid UTF-8 sequences, which are copied whole. An invalid byte is
// escaped alone and the scan resumes at the very next one, so the bytes 61 0A FF give "a\x0A\xFF".
std::string EscapeDumpText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (const size_t n = c >= 0x80 ? Utf8SequenceLength(text, i) : 0; n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      ++i;
    }
  }
  out += '"';
  return out;
}

// ---------------------------------------------------------------- the list

TDisplayList::TDisplayList(double unitsPerInch, double pageWidth, double pageHeight)
    : unitsPerInch_(unitsPerInch), pageWidth_(pageWidth), pageHeight_(pageHeight) {}

// Each call makes a new player and so starts from the default font, pen and brush. The save and
// restore pair undoes the clipping, pen and font that the operations leave on the painter.
void TDisplayList::Play(QPainter& painter, double scale) const {
  painter.save();
  {
    TOpPlayer player(painter, unitsPerInch_, scale);
    for (const TDisplayOp& op : ops_) player.Play(op);
  }
  painter.restore();
}

namespace {

// The visitor behind Dump, with one overload for each alternative of TDisplayOp; a new operation
// without an overload here does not compile. The overloads write no line end, since Dump adds it.
struct TDumper {
  std::string& out;

  void operator()(const TSetFontOp& op) {
    out += "SetFont ";
    out += EscapeDumpText(op.Font.Name);
    AppendInt(out, Tenths(op.Font.Size));
    AppendColor(out, op.Font.Color);
    std::string style;
    // The order of this table fixes the order of the names: Style 5 is written as
    // "bold+underline", and no style at all as "-".
    const std::pair<uint8_t, const char*> bits[] = {
        {kFontBold, "bold"}, {kFontItalic, "italic"}, {kFontUnderline, "underline"}, {kFontStrikeOut, "strikeout"}};
    for (const auto& [bit, name] : bits) {
      if (op.Font.Style & bit) style += style.empty() ? name : std::string("+") + name;
    }
    out += ' ';
    out += style.empty() ? "-" : style;
  }
  void operator()(const TSetPenOp& op) {
    out += "SetPen";
    AppendColor(out, op.Pen.Color);
    AppendInt(out, Tenths(op.Pen.Width));
    out += ' ';
    out += PenStyleName(op.Pen.Style);
  }
  void operator()(const TSetBrushOp& op) {
    out += "SetBrush";
    AppendColor(out, op.Brush.Color);
    out += op.Brush.Style == TBrushStyle::Solid ? " solid" : " clear";
  }
  void operator()(const TLineOp& op) {
    out += "Line";
    AppendInt(out, Tenths(op.From.X));
    AppendInt(out, Tenths(op.From.Y));
    AppendInt(out, Tenths(op.To.X));
    AppendInt(out, Tenths(op.To.Y));
  }
  // The point count comes first: the points (1, 2) and (3, 4) give "PolyLine 2: 10 20 30 40".
  void operator()(const TPolyLineOp& op) {
    out += "PolyLine";
    AppendInt(out, static_cast<int64_t>(op.Points.size()));
    out += ':';
    for (const TPointD& p : op.Points) {
      AppendInt(out, Tenths(p.X));
      AppendInt(out, Tenths(p.Y));
    }
  }
  void operator()(const TRectOp& op) {
    out += "Rect";
    AppendRect(out, op.Rect);
  }
  void operator()(const TFillRectOp& op) {
    out += "FillRect";
    AppendRect(out, op.Rect);
  }
  void operator()(const TTextOp& op) {
    out += "Text";
    AppendInt(out, Tenths(op.Pos.X));
    AppendInt(out, Tenths(op.Pos.Y));
    AppendInt(out, op.Flags);
    out += ' ';
    out += EscapeDumpText(op.Text);
  }
  void operator()(const TImageOp& op) {
    out += "Image";
    AppendRect(out, op.Rect);
    if (!op.Picture) {
      out += " none";
      return;
    }
    const cvd::image::TPicture& p = *op.Picture;
    char buf[128];
    // The hash covers Bytes, while the raster adds only its size; a change of pixels alone does
    // not show in the dump.
    std::snprintf(buf, sizeof buf, " kind=%d size=%dx%d bytes=%zu fnv=%016llx", p.Kind, p.Raster.Width,
                  p.Raster.Height, p.Bytes.size(),
                  static_cast<unsigned long long>(Fnv1a64(p.Bytes.data(), p.Bytes.size())));
    out += buf;
  }
  void operator()(const TClipOp& op) {
    out += "Clip";
    if (op.Off) {
      out += " off";
    } else {
      AppendRect(out, op.Rect);
    }
  }
};

}  // namespace

// The first line holds the units per inch and the page size, also in tenths, so a list of 96 units
// to the inch starts with "List 960".
std::string TDisplayList::Dump() const {
  std::string out = "List";
  AppendInt(out, Tenths(unitsPerInch_));
  AppendInt(out, Tenths(pageWidth_));
  AppendInt(out, Tenths(pageHeight_));
  out += '\n';
  TDumper dumper{out};
  for (const TDisplayOp& op : ops_) {
    std::visit(dumper, op);
    out += '\n';
  }
  return out;
}

// ---------------------------------------------------------------- playing

namespace {

// NaN needs its own test, because std::clamp compares and would hand it through unchanged.
// Infinities become the nearest limit.
double Clamp(double v) {
  if (std::isnan(v)) return 0;
  return std::clamp(v, -kMaxDeviceCoordinate, kMaxDeviceCoordinate);
}

// Takes red from the highest of the three bytes: 0xFF8000 becomes 255, 128, 0, fully opaque.
QColor ToQColor(TColor c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

// Copies the raster row by row, four bytes a pixel in the order red, green, blue, alpha. The
// result is a null image when QImage cannot be created at that size, so callers test for it.
QImage RasterImage(const cvd::image::TRaster& raster) {
  QImage image(raster.Width, raster.Height, QImage::Format_RGBA8888);
  if (image.isNull()) return image;
  for (int32_t y = 0; y < raster.Height; ++y) {
    std::copy_n(raster.Row(y), static_cast<size_t>(raster.Width) * 4, image.scanLine(y));
  }
  return image;
}

// The placeholder of a picture that cannot be printed: the message picture
// with its text written in.
QImage PlaceholderImage() {
  QImage image = RasterImage(cvd::image::MessageBitmap(cvd::image::kMetafileMessage));
  QPainter painter(&image);
  QFont font = MakeQFont(TFontSpec{}, 9);
  // Replaces the point size given above, so that the text has the same height in the image
  // whatever resolution the font system assumes.
  font.setPixelSize(12);
  painter.setFont(font);
  painter.setPen(QColor(0, 0, 0));
  painter.drawText(QRect(8, 8, image.width() - 16, 16), Qt::AlignCenter,
                   QString::fromUtf8(cvd::image::kMetafileMessage));
  return image;
}

}  // namespace

// The visitor behind TOpPlayer. The Set operations only store their value here; the painter gets
// it right before a drawing operation, because drawing text overwrites the painter's pen with the
// font colour.
struct TOpPlayer::TState {
  TState(QPainter& p, double upi, double s) : painter(p), unitsPerInch(upi), scale(s) {}
  QPainter& painter;
  double unitsPerInch;
  double scale;
  TFontSpec font;
  TPenSpec pen;
  TBrushSpec brush;
  const cvd::image::TPicture* lastPicture = nullptr;
  QImage lastImage;
  QImage placeholder;

  QPointF Dev(const TPointD& p) const { return {Clamp(p.X * scale), Clamp(p.Y * scale)}; }
  // The corners clamped; its size may be <= 0, which callers check.
  QRectF DevRect(const TRectD& r) const {
    // Corners are clamped, not the size. At scale 1 a rectangle from 20000000 to 30000000 has both
    // edges moved to 16777216, so its width is 0 and it is not drawn.
    const QPointF a = Dev({r.Left, r.Top});
    const QPointF b = Dev({r.Right, r.Bottom});
    return QRectF(a, b);
  }
  static bool Drawable(const QRectF& r) { return r.width() > 0 && r.height() > 0; }

  void UsePen() {
    if (pen.Style == TPenStyle::Clear) {
      painter.setPen(Qt::NoPen);
      return;
    }
    // A negative or NaN width becomes 0, which QPen takes as a line one pixel wide at any scale.
    // Width 2 at scale 3 gives 6 pixels.
    const double w = std::clamp(std::isnan(pen.Width) ? 0.0 : pen.Width * scale, 0.0, kMaxDeviceCoordinate);
    QPen qpen(ToQColor(pen.Color), w);
    switch (pen.Style) {
      case TPenStyle::Dash: qpen.setStyle(Qt::DashLine); break;
      case TPenStyle::Dot: qpen.setStyle(Qt::DotLine); break;
      case TPenStyle::DashDot: qpen.setStyle(Qt::DashDotLine); break;
      default: qpen.setStyle(Qt::SolidLine); break;
    }
    // Set explicitly because QPen starts with square caps and bevel joins: flat caps end a line
    // exactly at its end points, and miter joins keep corners sharp.
    qpen.setCapStyle(Qt::FlatCap);
    qpen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(qpen);
  }
  void UseBrush() {
    if (brush.Style == TBrushStyle::Clear) {
      painter.setBrush(Qt::NoBrush);
    } else {
      painter.setBrush(ToQColor(brush.Color));
    }
  }

  void operator()(const TSetFontOp& op) { font = op.Font; }
  void operator()(const TSetPenOp& op) { pen = op.Pen; }
  void operator()(const TSetBrushOp& op) { brush = op.Brush; }
  void operator()(const TLineOp& op) {
    if (pen.Style == TPenStyle::Clear) return;
    UsePen();
    painter.drawLine(Dev(op.From), Dev(op.To));
  }
  void operator()(const TPolyLineOp& op) {
    if (pen.Style == TPenStyle::Clear || op.Points.size() < 2) return;
    QPolygonF polygon;
    polygon.reserve(static_cast<qsizetype>(op.Points.size()));
    for (const TPointD& p : op.Points) polygon << Dev(p);
    UsePen();
    painter.drawPolyline(polygon);
  }
  void operator()(const TRectOp& op) {
    // Unlike the line operations, a clear pen does not end this one, since the brush may still
    // fill the rectangle.
    const QRectF r = DevRect(op.Rect);
    if (!Drawable(r)) return;
    UsePen();
    UseBrush();
    painter.drawRect(r);
  }
  void operator()(const TFillRectOp& op) {
    const QRectF r = DevRect(op.Rect);
    if (!Drawable(r) || brush.Style == TBrushStyle::Clear) return;
    painter.fillRect(r, ToQColor(brush.Color));
  }
  void operator()(const TTextOp& op) {
    if (op.Text.empty()) return;
    // Points to device units: the list has unitsPerInch units an inch and
    // each is scale device units; the painter's font wants points at the
    // device's own resolution.
    const double pixels = font.Size * unitsPerInch * scale / 72.0;
    // Written as a negated comparison so that NaN is refused as well.
    if (!(pixels > 0) || !std::isfinite(pixels)) return;
    const int dpi = std::max(1, painter.device()->logicalDpiY());
    // Size 10 in a list of 100 units an inch at scale 6 is 83.3 pixels, which on a 600 dpi device
    // comes back as 10 points. The pixel size is capped before the conversion, and the dpi is at
    // least 1 so the division holds.
    const double points = std::min(pixels, kMaxFontPixels) * 72.0 / dpi;
    if (!(points > 0)) return;
    const QFont qfont = MakeQFont(font, points);
    painter.setFont(qfont);
    const QFontMetricsF metrics(qfont, painter.device());
    const QString text = QString::fromUtf8(op.Text.data(), static_cast<qsizetype>(op.Text.size()));
    const QPointF topLeft = Dev(op.Pos);
    // The cell is filled before the text is drawn, or it would cover the glyphs.
    if (op.Flags & kTextOpaque && brush.Style == TBrushStyle::Solid) {
      painter.fillRect(QRectF(topLeft, QSizeF(std::min(metrics.horizontalAdvance(text), kMaxDeviceCoordinate),
                                              metrics.height())),
                       ToQColor(brush.Color));
    }
    painter.setPen(ToQColor(font.Color));
    // QPainter places text by its baseline, so the ascent is added to the top: a top of 100 and an
    // ascent of 12 give 112. The sum is clamped again because it can pass the limit.
    painter.drawText(QPointF(topLeft.x(), Clamp(topLeft.y() + metrics.ascent())), text);
  }
  void operator()(const TImageOp& op) {
    const QRectF r = DevRect(op.Rect);
    if (!Drawable(r) || !op.Picture) return;
    const cvd::image::TPicture& picture = *op.Picture;
    const bool drawable = picture.Status == cvd::image::TImageStatus::Ok &&
                          picture.Kind != cvd::image::kKindMetafile && !picture.Raster.Empty();
    if (!drawable) {
      if (picture.Kind == cvd::image::kKindNone && picture.Bytes.empty() && picture.Raster.Empty()) return;
      // Built on first use and kept for the player's lifetime, as every unprintable picture shows
      // the same one.
      if (placeholder.isNull()) placeholder = PlaceholderImage();
      painter.drawImage(r, placeholder);
      return;
    }
    if (lastPicture != &picture) {
      lastImage = RasterImage(picture.Raster);
      lastPicture = &picture;
    }
    if (!lastImage.isNull()) painter.drawImage(r, lastImage);
  }
  void operator()(const TClipOp& op) {
    if (op.Off) {
      painter.setClipping(false);
      return;
    }
    const QRectF r = DevRect(op.Rect);
    // A clip of no size hides everything; an empty QRectF would mean the
    // same to QPainter, but it is spelled out for the reader.
    painter.setClipRect(Drawable(r) ? r : QRectF(0, 0, 0, 0));
  }
};

TOpPlayer::TOpPlayer(QPainter& painter, double unitsPerInch, double scale)
    : state_(std::make_unique<TState>(painter, unitsPerInch, std::isfinite(scale) ? scale : 0.0)) {}

TOpPlayer::~TOpPlayer() = default;

// TState has an overload for each operation, so the type of op alone chooses what happens.
void TOpPlayer::Play(const TDisplayOp& op) { std::visit(*state_, op); }

// Leaves the converted picture and the placeholder in place, as they do not depend on the list's
// state.
void TOpPlayer::Reset() {
  state_->font = {};
  state_->pen = {};
  state_->brush = {};
  state_->painter.setClipping(false);
}

}  // namespace cvd::print
