/*
 * Draws the tool-bar pictures in code, on a grid of 20 by 20 units whatever the pixel size asked
 * for. PaintToolPicture prepares a transparent image and a painter scaled to that grid, wraps the
 * painter in a TPen and hands it to Draw, where the switch composes one picture from simple
 * shapes. Shapes are laid on top of one another, so the order of calls within a case decides what
 * covers what. Pen and brush are state of the shared painter: the helpers set what they need and
 * do not restore it, so direct painter calls set their own first.
 */
#include "platform/ui/core/tool_pictures.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPolygonF>

#include <algorithm>
#include <cmath>

namespace cvd::ui {

namespace {

const QColor kInk(48, 48, 48);
const QColor kBlue(32, 96, 192);
const QColor kRed(200, 40, 40);
const QColor kGreen(40, 150, 60);
const QColor kYellow(230, 180, 30);
// Opaque white and not transparent, so a sheet or field hides whatever was drawn beneath it.
const QColor kPaper(255, 255, 255);
const QColor kGrey(150, 150, 150);

// The side on which the tip of an arrow lies.
enum class TDir { Left, Right, Up, Down };

// Draws the recurring shapes in grid units. It refers to the painter without owning it, so the
// painter has to stay alive and active as long as this object is used.
class TPen {
 public:
  explicit TPen(QPainter& p) : p_(p) {}

  // The round caps reach half the width past both end points: at the default 1.5 a line covers
  // 0.75 more at each end. The brush is left as it was, since a line has no area to fill.
  void Line(double x1, double y1, double x2, double y2, const QColor& color, double width = 1.5) {
    p_.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p_.drawLine(QPointF(x1, y1), QPointF(x2, y2));
  }
  // The border is stroked along its middle, so the rectangle is pulled in by half a unit to keep
  // the whole border inside the box. Box(3, 3, 12, 15) strokes from 3.5 to 14.5 across and covers
  // exactly 3 to 15.
  void Box(double x, double y, double w, double h, const QColor& fill, const QColor& border = kInk) {
    p_.setPen(QPen(border, 1.0));
    p_.setBrush(fill);
    p_.drawRect(QRectF(x + 0.5, y + 0.5, w - 1, h - 1));
  }
  // Has no border and neither uses nor changes the current pen and brush.
  void Fill(double x, double y, double w, double h, const QColor& fill) { p_.fillRect(QRectF(x, y, w, h), fill); }
  // A solid triangle pointing Dir inside the box.
  void Arrow(TDir dir, double x, double y, double w, double h, const QColor& color) {
    QPolygonF shape;
    // The base takes up the side opposite the tip, and the tip sits at the middle of its own side.
    // Left with (7, 4, 9, 12) gives the corners (16, 4) and (16, 16) and the tip (7, 10).
    switch (dir) {
      case TDir::Left: shape << QPointF(x + w, y) << QPointF(x + w, y + h) << QPointF(x, y + h / 2); break;
      case TDir::Right: shape << QPointF(x, y) << QPointF(x, y + h) << QPointF(x + w, y + h / 2); break;
      case TDir::Up: shape << QPointF(x, y + h) << QPointF(x + w, y + h) << QPointF(x + w / 2, y); break;
      case TDir::Down: shape << QPointF(x, y) << QPointF(x + w, y) << QPointF(x + w / 2, y + h); break;
    }
    // Without this the pen of the previous shape would outline the triangle and push it past its
    // box.
    p_.setPen(Qt::NoPen);
    p_.setBrush(color);
    p_.drawPolygon(shape);
  }
  // A sheet with a folded corner.
  void Page(double x, double y, double w, double h) {
    QPolygonF sheet;
    // The upper right corner is cut off by 4 units in both directions. Page(2, 2, 10, 12) has its
    // slanted edge from (7.5, 2.5) to (11.5, 6.5). The half units keep the border inside, as in
    // Box.
    sheet << QPointF(x + 0.5, y + 0.5) << QPointF(x + w - 4.5, y + 0.5) << QPointF(x + w - 0.5, y + 4.5)
          << QPointF(x + w - 0.5, y + h - 0.5) << QPointF(x + 0.5, y + h - 0.5);
    p_.setPen(QPen(kInk, 1.0));
    p_.setBrush(kPaper);
    p_.drawPolygon(sheet);
    // The two inner edges of the fold. A polyline is stroked without being filled, so the sheet
    // beneath stays as it is.
    p_.drawPolyline(QPolygonF() << QPointF(x + w - 4.5, y + 0.5) << QPointF(x + w - 4.5, y + 4.5)
                                << QPointF(x + w - 0.5, y + 4.5));
  }
  // The given y is the middle of the first line and the rest follow 2.5 units apart: TextLines(4,
  // 6, 5, 3) draws at 6, 8.5 and 11. A count of zero draws nothing.
  void TextLines(double x, double y, double w, int count) {
    for (int i = 0; i < count; ++i) Line(x, y + 2.5 * i, x + w, y + 2.5 * i, kGrey, 1.0);
  }
  // A table of records: a head row and three rows.
  void Table(double x, double y, double w, double h) {
    Box(x, y, w, h, kPaper);
    Fill(x + 1, y + 1, w - 2, 3, QColor(170, 190, 220));
    // Border and head take the upper 4 units and the rest is shared by three rows, parted by two
    // lines. Table(1, 2, 14, 13) has rows 3 high and lines at y 9 and 12.
    const double row = (h - 4) / 3;
    for (int i = 1; i < 3; ++i) Line(x + 1, y + 4 + row * i, x + w - 1, y + 4 + row * i, kGrey, 1.0);
    // Starts below the head, so the head row remains undivided.
    Line(x + w / 2, y + 4, x + w / 2, y + h - 1, kGrey, 1.0);
  }
  // The point given is the centre of the glass. The handle leaves the rim at the lower right,
  // where 0.7 r is close to the cosine of 45 degrees, and ends at 1.9 r. With centre 12 and r 3.5
  // it runs from 14.45 to 18.65, so the space beyond the glass has to be allowed for.
  void Magnifier(double x, double y, double r, const QColor& glass = QColor(210, 230, 250)) {
    p_.setPen(QPen(kInk, 1.6));
    p_.setBrush(glass);
    p_.drawEllipse(QPointF(x, y), r, r);
    Line(x + r * 0.7, y + r * 0.7, x + r * 1.9, y + r * 1.9, kInk, 2.4);
  }
  // The mark of a record: an asterisk.
  void Mark(double x, double y, double r, const QColor& color = kRed) {
    for (int i = 0; i < 3; ++i) {
      // Three strokes through the centre, 60 degrees apart and beginning with the vertical one,
      // make the six arms. Because each stroke runs from one side to the other, half a turn is
      // enough.
      const double a = i * M_PI / 3 + M_PI / 2;
      Line(x - r * std::cos(a), y - r * std::sin(a), x + r * std::cos(a), y + r * std::sin(a), color, 1.8);
    }
  }
  // Here r is half the side of the square around the cross, so the diagonal arms are longer than
  // r.
  void Cross(double x, double y, double r, const QColor& color = kRed, double width = 2.4) {
    Line(x - r, y - r, x + r, y + r, color, width);
    Line(x - r, y + r, x + r, y - r, color, width);
  }
  void Plus(double x, double y, double r, const QColor& color) {
    Line(x - r, y, x + r, y, color, 2.4);
    Line(x, y - r, x, y + r, color, 2.4);
  }
  void Minus(double x, double y, double r, const QColor& color) { Line(x - r, y, x + r, y, color, 2.4); }
  // A two-headed measure along one axis.
  void Measure(double x1, double y1, double x2, double y2, bool inward) {
    Line(x1, y1, x2, y2, kBlue, 1.2);
    // The comparison is exact, which suits callers that pass the same literal twice. Anything else
    // is treated as vertical, so a slanted measure would get the wrong heads.
    const bool horizontal = y1 == y2;
    if (horizontal) {
      // Both heads lie within the length of the line: for 2 to 18 they cover 2 to 5 and 15 to 18.
      // That needs the left or upper end to be passed first. Inward swaps the directions, not the
      // places.
      Arrow(inward ? TDir::Right : TDir::Left, x1, y1 - 2.5, 3, 5, kBlue);
      Arrow(inward ? TDir::Left : TDir::Right, x2 - 3, y2 - 2.5, 3, 5, kBlue);
    } else {
      Arrow(inward ? TDir::Down : TDir::Up, x1 - 2.5, y1, 5, 3, kBlue);
      Arrow(inward ? TDir::Up : TDir::Down, x2 - 2.5, y2 - 3, 5, 3, kBlue);
    }
  }
  // A curved arrow turning back to the left (undo), or mirrored, to the right (redo).
  void TurnArrow(bool mirrored) {
    // Mirrors about the middle of the grid, x = 10: the tip at 2 moves to 18 and the start of the
    // curve at 6 to 14. Heights stay the same, so one set of coordinates serves both arrows.
    const auto x = [mirrored](double v) { return mirrored ? 20 - v : v; };
    QPainterPath path;
    path.moveTo(x(6), 8);
    path.cubicTo(x(12), 4, x(19), 8, x(16), 15);
    p_.setPen(QPen(kBlue, 2.2, Qt::SolidLine, Qt::RoundCap));
    // Qt fills an open path as if it were closed, so a brush left over from an earlier shape would
    // turn the curve into a solid patch.
    p_.setBrush(Qt::NoBrush);
    p_.drawPath(path);
    QPolygonF head;
    // Spans 2 to 8.5 and is drawn after the curve, so it covers the curve's start at 6 and the two
    // join without a gap.
    head << QPointF(x(2), 8) << QPointF(x(8.5), 3.5) << QPointF(x(8.5), 12);
    p_.setPen(Qt::NoPen);
    p_.setBrush(kBlue);
    p_.drawPolygon(head);
  }
  // For shapes without a helper, such as ellipses and dashed lines. A pen or brush set through it
  // stays in force until something sets another.
  QPainter& Painter() { return p_; }

 private:
  QPainter& p_;
};

// There is no default case, so a value that matches none of the cases draws nothing, just as None
// does, and the image stays transparent.
void Draw(TToolPicture picture, TPen& d) {
  QPainter& p = d.Painter();
  switch (picture) {
    case TToolPicture::None: break;
    case TToolPicture::Cut:
      // The blades mirror each other about x = 10, as do the two rings, whose brush is switched
      // off so that they stay open.
      d.Line(7, 2, 12.5, 12, kInk, 1.6);
      d.Line(13, 2, 7.5, 12, kInk, 1.6);
      p.setPen(QPen(kBlue, 1.8));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(6, 15), 3, 3);
      p.drawEllipse(QPointF(14, 15), 3, 3);
      break;
    case TToolPicture::Copy:
      d.Page(2, 2, 10, 12);
      d.TextLines(4, 6, 5, 3);
      // The second sheet comes after the first and its text, and its opaque paper hides the part
      // they share.
      d.Page(8, 6, 10, 12);
      d.TextLines(10, 10, 5, 3);
      break;
    case TToolPicture::Paste:
      d.Box(3, 3, 12, 15, QColor(190, 140, 80));
      d.Box(6, 1, 6, 4, kGrey);
      d.Page(9, 8, 9, 11);
      d.TextLines(11, 12, 4, 2);
      break;
    case TToolPicture::Delete: d.Cross(10, 10, 6); break;
    case TToolPicture::Undo: d.TurnArrow(false); break;
    case TToolPicture::AppendRecords:
      // The append, edit and delete pictures share this same table and differ just in the sign at
      // the lower right, which has to be drawn after it.
      d.Table(1, 2, 14, 13);
      d.Plus(15, 15, 4, kGreen);
      break;
    case TToolPicture::EditRecords:
      d.Table(1, 2, 14, 13);
      d.Line(9, 18, 18, 9, kYellow, 3.2);
      d.Line(8, 19, 9.5, 17.5, kInk, 1.6);
      break;
    case TToolPicture::DeleteRecord:
      d.Table(1, 2, 14, 13);
      d.Minus(15, 16, 4, kRed);
      break;
    case TToolPicture::SearchByCondition:
      d.Page(2, 1, 12, 16);
      d.TextLines(4, 5, 7, 4);
      d.Magnifier(12, 12, 3.5);
      break;
    case TToolPicture::SearchReplace:
      d.Box(1, 2, 7, 6, QColor(210, 230, 250));
      d.Box(11, 12, 7, 6, QColor(250, 230, 190));
      // An elbow from the upper box down and to the right; the arrow head covers its end and
      // touches the lower box at x = 11.
      d.Line(5, 9, 5, 15, kBlue, 1.4);
      d.Line(5, 15, 9, 15, kBlue, 1.4);
      d.Arrow(TDir::Right, 8, 12.5, 3, 5, kBlue);
      d.Magnifier(14, 5, 2.8);
      break;
    case TToolPicture::FindNext:
      d.Magnifier(7, 7, 4.5);
      // Drawn after the magnifier, so the arrow lies over the end of the handle.
      d.Arrow(TDir::Right, 13, 10, 6, 9, kBlue);
      break;
    case TToolPicture::First:
      // The bar ends at 6.5 and the arrow begins at 7. That bar is what sets this picture apart
      // from Previous, which has the same arrow moved 2 units.
      d.Fill(4, 4, 2.5, 12, kBlue);
      d.Arrow(TDir::Left, 7, 4, 9, 12, kBlue);
      break;
    case TToolPicture::Previous: d.Arrow(TDir::Left, 5, 4, 9, 12, kBlue); break;
    case TToolPicture::Next: d.Arrow(TDir::Right, 6, 4, 9, 12, kBlue); break;
    case TToolPicture::Last:
      d.Arrow(TDir::Right, 4, 4, 9, 12, kBlue);
      d.Fill(13.5, 4, 2.5, 12, kBlue);
      break;
    case TToolPicture::MarkedOnly:
      // Only the marked records: the unmarked one faded out.
      for (int i = 0; i < 3; ++i) {
        const double y = 4 + 6 * i;
        d.Line(8, y, 18, y, i == 1 ? QColor(210, 210, 210) : kInk, 1.6);
        // The rows lie at y 4, 10 and 16. The middle one is faded and gets no asterisk.
        if (i != 1) d.Mark(4, y, 2.4);
      }
      break;
    case TToolPicture::AllRecords:
      // Every record, marked or not.
      for (int i = 0; i < 3; ++i) d.Line(8, 4 + 6 * i, 18, 4 + 6 * i, kInk, 1.6);
      // All three rows are in full ink here and one asterisk stands at the middle row, so the
      // picture shows both kinds of record.
      d.Mark(4, 10, 2.4);
      break;
    case TToolPicture::RemoveMarks:
      d.Mark(8, 8, 5, kGrey);
      d.Cross(14, 14, 3.5);
      break;
    case TToolPicture::SwitchMark: d.Mark(10, 10, 6.5); break;
    case TToolPicture::PrevMarker:
      d.Arrow(TDir::Left, 1, 5, 7, 10, kBlue);
      d.Mark(13.5, 10, 5);
      break;
    case TToolPicture::NextMarker:
      d.Mark(6.5, 10, 5);
      d.Arrow(TDir::Right, 12, 5, 7, 10, kBlue);
      break;
    // The braces give the path a scope of its own; C++ does not allow a jump to a later case past
    // an initialized variable.
    case TToolPicture::Help: {
      p.setPen(Qt::NoPen);
      p.setBrush(kBlue);
      p.drawEllipse(QPointF(10, 10), 8.5, 8.5);
      QPainterPath hook;
      hook.moveTo(7, 7.5);
      hook.cubicTo(7, 3.5, 13.5, 3.5, 13, 7.5);
      hook.cubicTo(12.7, 10, 10, 10, 10, 12.5);
      // The question mark is stroked in paper colour on the blue disc, and its dot follows as a
      // separate filled circle without an outline.
      p.setPen(QPen(kPaper, 2.2, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      p.drawPath(hook);
      p.setPen(Qt::NoPen);
      p.setBrush(kPaper);
      p.drawEllipse(QPointF(10, 15.5), 1.3, 1.3);
      break;
    }
    case TToolPicture::NextPage:
      d.Page(1, 2, 11, 15);
      d.TextLines(3, 7, 6, 3);
      d.Arrow(TDir::Right, 12, 6, 7, 10, kBlue);
      break;
    case TToolPicture::PrevPage:
      d.Page(8, 2, 11, 15);
      d.TextLines(10, 7, 6, 3);
      d.Arrow(TDir::Left, 1, 6, 7, 10, kBlue);
      break;
    case TToolPicture::ViewForm:
      d.Box(1, 2, 18, 16, QColor(235, 235, 235));
      d.Fill(1.5, 2.5, 17, 3, kBlue);
      for (int i = 0; i < 3; ++i) {
        // Rows begin at 8, 11.5 and 15. A field reaches from y - 0.5 to y + 2.5, so the label line
        // at y + 1 meets its middle.
        const double y = 8 + 3.5 * i;
        d.Line(3, y + 1, 7, y + 1, kInk, 1.2);
        d.Box(9, y - 0.5, 8, 3, kPaper, kGrey);
      }
      break;
    case TToolPicture::SortOrder:
      // The right ends move in by 2.5 per row, to 12, 9.5, 7 and 4.5, which leaves room for the
      // arrow below.
      for (int i = 0; i < 4; ++i) d.Line(2, 4 + 4 * i, 12 - 2.5 * i, 4 + 4 * i, kInk, 1.8);
      d.Line(16, 3, 16, 14, kBlue, 1.8);
      d.Arrow(TDir::Down, 12.5, 13, 7, 5, kBlue);
      break;
    case TToolPicture::Exit:
      d.Box(3, 2, 10, 16, QColor(190, 140, 80));
      d.Fill(11, 10, 1, 1, kInk);
      // The shaft starts inside the door and has to come after it to be seen; the head then covers
      // the shaft's end.
      d.Line(9, 10, 15, 10, kGreen, 2.2);
      d.Arrow(TDir::Right, 14, 6, 5, 8, kGreen);
      break;
    case TToolPicture::AlignLeft:
      d.Line(3, 2, 3, 18, kInk, 1.4);
      // Passing the fill colour as the border makes the bars solid. They start at 4 because the
      // guide line at 3 is 1.4 wide and reaches to 3.7.
      d.Box(4, 4, 13, 4, kBlue, kBlue);
      d.Box(4, 12, 8, 4, kBlue, kBlue);
      break;
    case TToolPicture::AlignRight:
      d.Line(17, 2, 17, 18, kInk, 1.4);
      d.Box(3, 4, 13, 4, kBlue, kBlue);
      d.Box(8, 12, 8, 4, kBlue, kBlue);
      break;
    case TToolPicture::AlignTop:
      d.Line(2, 3, 18, 3, kInk, 1.4);
      d.Box(4, 4, 4, 13, kBlue, kBlue);
      d.Box(12, 4, 4, 8, kBlue, kBlue);
      break;
    case TToolPicture::AlignBottom:
      d.Line(2, 17, 18, 17, kInk, 1.4);
      d.Box(4, 3, 4, 13, kBlue, kBlue);
      d.Box(12, 8, 4, 8, kBlue, kBlue);
      break;
    case TToolPicture::AlignHorCenter:
      d.Box(3, 4, 14, 4, kBlue, kBlue);
      d.Box(6, 12, 8, 4, kBlue, kBlue);
      // Line draws solid strokes, so the dashed axis goes straight to the painter. It comes after
      // the bars, both centred on x = 10, to stay visible across them.
      p.setPen(QPen(kInk, 1.2, Qt::DashLine));
      p.drawLine(QPointF(10, 1), QPointF(10, 19));
      break;
    case TToolPicture::AlignVerCenter:
      d.Box(4, 3, 4, 14, kBlue, kBlue);
      d.Box(12, 6, 4, 8, kBlue, kBlue);
      p.setPen(QPen(kInk, 1.2, Qt::DashLine));
      p.drawLine(QPointF(1, 10), QPointF(19, 10));
      break;
    case TToolPicture::MaxWidth:
      d.Box(2, 3, 16, 5, kBlue, kBlue);
      d.Box(6, 11, 8, 3, kGrey, kGrey);
      // The measure spans the same 2 to 18 as the wide bar. Outward heads belong to the maximum,
      // inward ones to the minimum, and the blue bar is the one that matches.
      d.Measure(2, 17, 18, 17, false);
      break;
    case TToolPicture::MinWidth:
      d.Box(2, 3, 16, 3, kGrey, kGrey);
      d.Box(6, 9, 8, 5, kBlue, kBlue);
      d.Measure(2, 17, 18, 17, true);
      break;
    case TToolPicture::MaxHeight:
      d.Box(3, 2, 5, 16, kBlue, kBlue);
      d.Box(11, 6, 3, 8, kGrey, kGrey);
      d.Measure(17, 2, 17, 18, false);
      break;
    case TToolPicture::MinHeight:
      d.Box(3, 2, 3, 16, kGrey, kGrey);
      d.Box(9, 6, 5, 8, kBlue, kBlue);
      d.Measure(17, 2, 17, 18, true);
      break;
    case TToolPicture::MenuStructure:
      d.Box(1, 2, 18, 4, QColor(225, 225, 225));
      d.Line(3, 4, 6, 4, kInk, 1.2);
      d.Line(9, 4, 12, 4, kInk, 1.2);
      // Overlaps nothing of the bar above: the bar ends at y = 6, where the opened menu begins.
      d.Box(7, 6, 11, 12, kPaper);
      for (int i = 0; i < 3; ++i) d.Line(9, 9 + 3 * i, 16, 9 + 3 * i, i == 1 ? kBlue : kInk, 1.4);
      break;
    case TToolPicture::TabOrder:
      d.Box(1, 3, 6, 5, kPaper);
      d.Box(13, 3, 6, 5, kPaper);
      d.Box(7, 13, 6, 5, kPaper);
      d.Line(7, 5.5, 11, 5.5, kBlue, 1.4);
      // The head ends at x = 13, the left edge of the second box, and covers the end of the shaft.
      d.Arrow(TDir::Right, 10.5, 3.5, 2.5, 4, kBlue);
      d.Line(15, 8, 11.5, 12, kBlue, 1.4);
      break;
    case TToolPicture::BringToFront:
      d.Box(2, 2, 10, 10, kGrey, kInk);
      d.Box(8, 8, 10, 10, kBlue, kInk);
      break;
    case TToolPicture::SendToBack:
      d.Box(8, 8, 10, 10, kGrey, kInk);
      d.Box(2, 2, 10, 10, kBlue, kInk);
      break;
    case TToolPicture::TestForm:
      d.Box(1, 3, 13, 12, QColor(235, 235, 235));
      d.Fill(1.5, 3.5, 12, 2.5, kBlue);
      d.Arrow(TDir::Right, 10, 8, 9, 11, kGreen);
      break;
    case TToolPicture::Redo: d.TurnArrow(true); break;
    case TToolPicture::Print:
      d.Page(5, 1, 10, 8);
      d.Box(1, 7, 18, 8, QColor(200, 200, 200));
      d.Fill(4, 12, 12, 1.5, kInk);
      d.Fill(15, 9, 2, 1.5, kGreen);
      // Comes after the body, so the printed sheet lies over its lower edge.
      d.Box(5, 13, 10, 6, kPaper);
      d.TextLines(7, 15.5, 6, 2);
      break;
    case TToolPicture::PrintPreview:
      d.Box(1, 1, 18, 14, QColor(210, 230, 250));
      d.Page(6, 3, 8, 10);
      d.TextLines(7.5, 7, 4, 2);
      d.Fill(8, 15, 4, 2, kInk);
      d.Fill(5, 17, 10, 1.5, kInk);
      break;
    case TToolPicture::Compile:
      d.Page(1, 1, 12, 17);
      d.TextLines(3, 6, 7, 4);
      d.Line(9, 13, 12, 17, kGreen, 2.6);
      d.Line(12, 17, 18, 8, kGreen, 2.6);
      break;
    case TToolPicture::RunProcedure:
      d.Page(1, 3, 9, 13);
      d.TextLines(3, 8, 4, 3);
      d.Arrow(TDir::Right, 9, 4, 10, 12, kGreen);
      break;
    case TToolPicture::ElementFrame:
      p.setPen(QPen(kGrey, 1.2));
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRectF(2.5, 5.5, 15, 12));
      // A white patch interrupts the upper edge of the frame at y 5.5, and the caption line is
      // then drawn in the gap. The patch is opaque, so it also shows on a coloured background.
      d.Fill(4, 4, 7, 3, kPaper);
      d.Line(5, 5.5, 10, 5.5, kInk, 1.4);
      break;
    case TToolPicture::ElementLabel: {
      QPainterPath letter;
      letter.moveTo(3, 17);
      letter.lineTo(8, 3);
      letter.lineTo(13, 17);
      // A new moveTo starts a separate piece, so the crossbar is not joined to the foot of the
      // right leg.
      letter.moveTo(5, 12);
      letter.lineTo(11, 12);
      p.setPen(QPen(kInk, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPath(letter);
      d.Line(15, 9, 18, 9, kBlue, 1.4);
      d.Line(15, 13, 18, 13, kBlue, 1.4);
      d.Line(15, 17, 18, 17, kBlue, 1.4);
      break;
    }
    case TToolPicture::ElementGrid:
      d.Box(1, 3, 18, 14, kPaper);
      d.Fill(1.5, 3.5, 17, 3, QColor(170, 190, 220));
      for (int i = 1; i < 4; ++i) d.Line(1.5, 6.5 + 2.6 * i, 18.5, 6.5 + 2.6 * i, kGrey, 0.8);
      d.Line(7, 3.5, 7, 16.5, kGrey, 0.8);
      d.Line(13, 3.5, 13, 16.5, kGrey, 0.8);
      break;
    case TToolPicture::ElementButton:
      p.setPen(QPen(kInk, 1.0));
      p.setBrush(QColor(225, 225, 225));
      p.drawRoundedRect(QRectF(1.5, 5.5, 17, 9), 2, 2);
      d.Line(2.5, 13.5, 17.5, 13.5, kGrey, 1.2);
      d.Line(6, 10, 14, 10, kInk, 1.6);
      break;
    case TToolPicture::ElementLine: d.Line(3, 16, 17, 4, kInk, 2.0); break;
    case TToolPicture::ElementTimer:
      p.setPen(QPen(kInk, 1.4));
      p.setBrush(kPaper);
      p.drawEllipse(QPointF(10, 11), 7.5, 7.5);
      d.Line(10, 11, 10, 6, kInk, 1.6);
      d.Line(10, 11, 13.5, 12.5, kRed, 1.6);
      d.Fill(8.5, 1.5, 3, 2, kInk);
      break;
    case TToolPicture::ElementPages:
      d.Box(1, 6, 18, 12, QColor(245, 245, 245));
      d.Box(1, 2, 7, 5, QColor(245, 245, 245));
      d.Box(8, 3, 6, 4, QColor(210, 210, 210));
      // Has to come after both tabs: it paints over the border between the front tab and the page,
      // in the same colour as both, so the two look like one surface. The second tab keeps its
      // lower edge.
      d.Fill(1.5, 6, 6, 1.5, QColor(245, 245, 245));
      d.TextLines(4, 10, 11, 3);
      break;
    case TToolPicture::ElementEdit:
      d.Box(1, 6, 18, 8, kPaper);
      d.Line(5, 7.5, 5, 12.5, kInk, 1.2);
      d.Line(4, 7.5, 6, 7.5, kInk, 1.0);
      d.Line(4, 12.5, 6, 12.5, kInk, 1.0);
      break;
    case TToolPicture::ElementImage: {
      d.Box(1, 3, 18, 14, QColor(200, 225, 250));
      QPolygonF hills;
      hills << QPointF(1.5, 16.5) << QPointF(7, 9) << QPointF(11, 13) << QPointF(14, 10) << QPointF(18.5, 16.5);
      p.setPen(Qt::NoPen);
      p.setBrush(kGreen);
      p.drawPolygon(hills);
      // The pen is still off from the hills, so just the brush changes for the sun.
      p.setBrush(kYellow);
      p.drawEllipse(QPointF(14.5, 6.5), 1.8, 1.8);
      break;
    }
    case TToolPicture::ElementCheckBox:
      d.Box(3, 3, 14, 14, kPaper);
      d.Line(6, 10, 9, 13.5, kGreen, 2.2);
      d.Line(9, 13.5, 15, 5.5, kGreen, 2.2);
      break;
    case TToolPicture::ElementRadioGroup:
      for (int i = 0; i < 2; ++i) {
        const double y = 6 + 8 * i;
        p.setPen(QPen(kInk, 1.0));
        p.setBrush(kPaper);
        p.drawEllipse(QPointF(5, y), 3.2, 3.2);
        d.Line(10, y, 18, y, kGrey, 1.4);
      }
      // The filled dot goes into the first circle, at y = 6, which marks one choice out of the
      // two.
      p.setPen(Qt::NoPen);
      p.setBrush(kInk);
      p.drawEllipse(QPointF(5, 6), 1.5, 1.5);
      break;
    case TToolPicture::ElementComboBox:
      d.Box(1, 6, 18, 8, kPaper);
      d.Box(12, 6, 7, 8, QColor(225, 225, 225));
      // Centred on the button: 13.5 plus half of 4 is 15.5, the middle between 12 and 19.
      d.Arrow(TDir::Down, 13.5, 9, 4, 2.5, kInk);
      d.Line(3, 10, 9, 10, kGrey, 1.4);
      break;
    case TToolPicture::ElementMemo:
      d.Box(1, 2, 18, 16, kPaper);
      d.Fill(14.5, 2.5, 4, 15, QColor(225, 225, 225));
      d.Fill(15, 4, 3, 4, kGrey);
      d.TextLines(3, 5, 9.5, 5);
      break;
    case TToolPicture::ElementDateTime:
      d.Box(2, 3, 16, 15, kPaper);
      d.Fill(2.5, 3.5, 15, 3.5, kRed);
      for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column) d.Fill(4 + 3.5 * column, 8.5 + 3 * row, 2, 1.8, kGrey);
      // Covers the grey cell in the third column of the second row: 4 + 3.5 * 2 is 11 and 8.5 + 3
      // is 11.5. A change to the spacing above has to be carried over here.
      d.Fill(11, 11.5, 2, 1.8, kBlue);
      break;
    case TToolPicture::ElementFormula: {
      QPainterPath f;
      f.moveTo(10, 3.5);
      f.cubicTo(7, 2.5, 7, 5, 6.5, 8);
      f.lineTo(5, 17);
      f.cubicTo(4.5, 18.5, 3, 18.5, 2, 17.5);
      p.setPen(QPen(kBlue, 1.8, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      p.drawPath(f);
      d.Line(3.5, 8.5, 9, 8.5, kBlue, 1.6);
      d.Cross(14, 13, 3, kInk, 1.8);
      break;
    }
    case TToolPicture::ElementLookup:
      d.Box(1, 6, 18, 8, kPaper);
      d.Box(13, 6, 6, 8, QColor(225, 225, 225));
      for (int i = 0; i < 3; ++i) d.Fill(14 + 1.5 * i, 10.5, 1, 1, kInk);
      d.Line(3, 10, 10, 10, kGrey, 1.4);
      break;
    case TToolPicture::ElementReference:
      d.Line(2, 7, 12, 7, kInk, 1.6);
      d.Line(2, 11, 9, 11, kInk, 1.6);
      p.setPen(QPen(kBlue, 1.6));
      p.setBrush(Qt::NoBrush);
      // The centres are 4 apart with a radius of 2.6, so the rings overlap like links of a chain;
      // without a fill both outlines stay visible.
      p.drawEllipse(QPointF(12, 15), 2.6, 2.6);
      p.drawEllipse(QPointF(16, 15), 2.6, 2.6);
      break;
    case TToolPicture::ElementAutoInc:
      d.Box(1, 6, 18, 8, QColor(235, 235, 235));
      d.Line(6, 8, 5, 12, kInk, 1.2);
      d.Line(9, 8, 8, 12, kInk, 1.2);
      d.Line(4, 9.3, 10, 9.3, kInk, 1.2);
      d.Line(3.5, 10.8, 9.5, 10.8, kInk, 1.2);
      d.Line(12, 10, 16, 10, kGrey, 1.4);
      break;
    case TToolPicture::ElementRelation:
      d.Box(1, 2, 9, 6, kPaper);
      d.Table(9, 10, 10, 9);
      d.Line(5, 8, 5, 14, kBlue, 1.4);
      d.Line(5, 14, 7, 14, kBlue, 1.4);
      // The connector leaves the upper box at its lower edge, y = 8, and the head ends at x = 9,
      // the left edge of the table.
      d.Arrow(TDir::Right, 6.5, 12, 2.5, 4, kBlue);
      break;
  }
}

}  // namespace

// Returns a square image owned by the caller. Sizes below 1 are raised to 1, so 0 and -5 both give
// a 1 by 1 image and not a null one on which a painter could not start.
QImage PaintToolPicture(TToolPicture picture, int size) {
  size = std::max(1, size);
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // The pixels of a new QImage are uninitialized, so without this the places no shape covers would
  // hold leftover memory.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Dividing by 20.0 keeps the fraction, where integer division would give 0 below 20 and 1 up to
  // 39. At size 40 the factor is 2, so a border 1 unit wide covers 2 pixels.
  painter.scale(size / 20.0, size / 20.0);
  TPen pen(painter);
  Draw(picture, pen);
  // Painting ends before the image is handed out; otherwise the painter would still be active on
  // it while the return value is made.
  painter.end();
  return image;
}

}  // namespace cvd::ui
