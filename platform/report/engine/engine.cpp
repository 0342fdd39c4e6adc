// The report engine.
//
//   views     memos, pictures and lines drawn into band images
//   pages     the page being filled: columns, page bands, placing and
//             breaking band images
//   data      title, data bands over their sets, groups, summary
//   engine    passes, events and failures
#include "platform/report/engine/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "platform/db/fields.h"
#include "platform/os/text_codec.h"
#include "platform/report/engine/band_image.h"

namespace cvd::report {

namespace {

using namespace cvd::print;

// Blank between a memo's frame and its text, left and right.
constexpr double kTextPad = 2;
// A child band may name another: a chain longer than this is a loop.
constexpr int kMaxChildChain = 32;

// Report colours keep red in the lowest byte, display lists in the third: red is 0x0000FF before
// and 0xFF0000 after, so the outer bytes swap and green stays. clNone is not a colour to convert;
// the code that draws fills and frames tests for it first.
TColor ToRgb(uint32_t bgr) { return ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF); }

TFontSpec FontOf(const TfrFont& font) {
  TFontSpec result;
  result.Name = cvd::os::AnsiToUtf8(font.Name);
  result.Size = font.Size;
  result.Style = static_cast<uint8_t>(font.Style & 0x0F);
  result.Color = ToRgb(font.Color);
  return result;
}

// True for the bands that flow through the page's columns; Place gives the others the full width,
// beneath the lowest column.
bool IsDataBand(TfrBandType type) {
  switch (type) {
    case TfrBandType::btMasterHeader:
    case TfrBandType::btMasterData:
    case TfrBandType::btMasterFooter:
    case TfrBandType::btDetailHeader:
    case TfrBandType::btDetailData:
    case TfrBandType::btDetailFooter:
    case TfrBandType::btSubDetailHeader:
    case TfrBandType::btSubDetailData:
    case TfrBandType::btSubDetailFooter:
    case TfrBandType::btGroupHeader:
    case TfrBandType::btGroupFooter:
    case TfrBandType::btChild: return true;
    default: return false;
  }
}

// The length of the UTF-8 sequence at S[I] (1 for a stray byte).
size_t CharLength(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(n, s.size() - i);
}

// The bands of one design page by role.
struct TPageBands {
  TfrBandView* Title = nullptr;
  TfrBandView* Summary = nullptr;
  TfrBandView* PageHeader = nullptr;
  TfrBandView* PageFooter = nullptr;
  TfrBandView* Header[3] = {};
  TfrBandView* Data[3] = {};
  TfrBandView* Footer[3] = {};
  std::vector<TfrBandView*> GroupHeaders;  // outermost first
  std::vector<TfrBandView*> GroupFooters;  // same order as their headers
  std::map<const TfrBandView*, std::vector<const TfrView*>> Views;
};

TPageBands ClassifyBands(const TfrPage& page) {
  TPageBands b;
  std::vector<TfrBandView*> bands;
  for (TfrBandView* band : page.Bands()) {
    if (band->Visible) bands.push_back(band);
  }
  std::stable_sort(bands.begin(), bands.end(),
                   [](const TfrBandView* l, const TfrBandView* r) { return l->y < r->y; });
  std::vector<TfrBandView*> footers;
  // Each of these roles has one slot: when a page has two bands of a kind, the upper one is used
  // and the lower is not printed.
  const auto first = [](TfrBandView*& slot, TfrBandView* band) {
    if (!slot) slot = band;
  };
  for (TfrBandView* band : bands) {
    switch (band->BandType) {
      case TfrBandType::btReportTitle: first(b.Title, band); break;
      case TfrBandType::btReportSummary: first(b.Summary, band); break;
      case TfrBandType::btPageHeader: first(b.PageHeader, band); break;
      case TfrBandType::btPageFooter: first(b.PageFooter, band); break;
      case TfrBandType::btMasterHeader: first(b.Header[0], band); break;
      case TfrBandType::btMasterData: first(b.Data[0], band); break;
      case TfrBandType::btMasterFooter: first(b.Footer[0], band); break;
      case TfrBandType::btDetailHeader: first(b.Header[1], band); break;
      case TfrBandType::btDetailData: first(b.Data[1], band); break;
      case TfrBandType::btDetailFooter: first(b.Footer[1], band); break;
      case TfrBandType::btSubDetailHeader: first(b.Header[2], band); break;
      case TfrBandType::btSubDetailData: first(b.Data[2], band); break;
      case TfrBandType::btSubDetailFooter: first(b.Footer[2], band); break;
      case TfrBandType::btGroupHeader: b.GroupHeaders.push_back(band); break;
      case TfrBandType::btGroupFooter: footers.push_back(band); break;
      default: break;
    }
  }
  // The footer nearest the data band closes the innermost group.
  std::reverse(footers.begin(), footers.end());
  b.GroupFooters.assign(b.GroupHeaders.size(), nullptr);
  for (size_t i = 0; i < footers.size() && i < b.GroupHeaders.size(); ++i) {
    b.GroupFooters[b.GroupHeaders.size() - 1 - i] = footers[i];
  }
  for (const auto& view : page.Objects) {
    if (view->Typ() == gtBand || !view->Visible) continue;
    if (const TfrBandView* band = page.BandOf(*view)) b.Views[band].push_back(view.get());
  }
  return b;
}

// Closes a data set's walk however the walk ends.
class TWalk {
 public:
  // If Init throws, no TWalk exists and its destructor does not run, so Exit follows only a
  // completed Init.
  explicit TWalk(TfrDataset& set) : set_(set) { set_.Init(); }
  ~TWalk() {
    try {
      set_.Exit();
    } catch (...) {
      // The walk's own failure is the one reported.
    }
  }
  TWalk(const TWalk&) = delete;
  TWalk& operator=(const TWalk&) = delete;

 private:
  TfrDataset& set_;
};

// ---------------------------------------------------------------- one pass

class TPass {
 public:
  TPass(TfrReport& report, const TTextMeasure& measure, int64_t now, int totalPages, bool keepPages)
      : report_(report),
        measure_(measure),
        now_(now),
        totalPages_(totalPages),
        keepPages_(keepPages) {}

  void Run();
  int PageCount() const { return pageNo_; }
  std::vector<TDisplayList> TakePages() { return std::move(pages_); }

 private:
  // views
  std::string Evaluate(const std::string& expression);
  std::string Substitute(const std::string& line);
  // The lines of Text wrapped to Width, at most MaxLines of them, and the
  // width of each.
  std::vector<std::string> Wrap(const std::string& text, const TFontSpec& font, double width,
                                std::vector<double>& widths, size_t maxLines) const;
  TBandImage Render(const TfrBandView& band);
  void RenderMemo(const TfrMemoView& memo, double top, bool stretch, TBandImage& image,
                  double& bottom);
  void RenderPicture(TfrPictureView& picture, double top, TBandImage& image);
  void RenderFrame(const TfrView& view, double top, double height, TBandImage& image);

  // pages
  void StartPage();
  void EndPage(bool last);
  void NewPage();
  void NextColumnOrPage();
  // True while nothing stands in the column. Place takes it as the sign that moving on would gain
  // nothing, so the band has to be cut or printed as it is.
  bool AtColumnTop() const { return curY_ <= columnTop_; }
  void Emit(const TBandImage& image, double x, double y);
  void PrintBand(const TfrBandView& band, int chain = 0);
  void Place(const TfrBandView& band, TBandImage image);

  // data
  void RunDesignPage(const TfrPage& page, bool lastPage);
  void RunData(int level);
  TfrDataset* DatasetOf(const TfrBandView& band, int level) const;

  TfrReport& report_;
  const TTextMeasure& measure_;
  int64_t now_;
  // Zero during the counting pass; the printing pass gets that pass's page count.
  int totalPages_;
  bool keepPages_;

  std::vector<TDisplayList> pages_;
  std::optional<TDisplayList> page_;
  const TfrPage* design_ = nullptr;
  TPageBands bands_;
  int pageNo_ = 0;  // pages begun so far; the current page's number
  // All in report units from the page's top: where the next band goes, the end of the usable
  // height, where the columns begin and the lowest point a finished column reached.
  double curY_ = 0, bottom_ = 0, columnTop_ = 0, columnBottom_ = 0;
  int column_ = 0;
  double columnWidth_ = 0;
  // Set by a band that wants a new page after it and carried out by the next Place, so the last
  // band of a page leaves no empty page behind.
  bool newPagePending_ = false;
  bool usedPageNumber_ = false;
  int line_ = 0;  // LINE# of the band being drawn
  // Pictures that are not read from a field are copied once per pass and then shared by the image
  // operations that show them.
  std::map<const TfrView*, std::shared_ptr<const cvd::image::TPicture>> pictures_;
  // What the current page's list has (state operations are written only
  // when they change).
  std::optional<TFontSpec> font_;
  std::optional<TPenSpec> pen_;
  std::optional<TBrushSpec> brush_;
};

// ---------------------------------------------------------------- views

std::string TPass::Evaluate(const std::string& expression) {
  if (IsBuiltIn(expression, "PAGE#")) {
    // Noted for Render, which passes it on in UsesPageNumber so that Place can draw the band again
    // after a page change.
    usedPageNumber_ = true;
    return std::to_string(pageNo_);
  }
  if (IsBuiltIn(expression, "TOTALPAGES")) {
    usedPageNumber_ = true;
    return std::to_string(totalPages_);
  }
  if (IsBuiltIn(expression, "DATE")) return FormatDate(now_);
  if (IsBuiltIn(expression, "TIME")) return FormatTime(now_);
  if (IsBuiltIn(expression, "LINE#")) return std::to_string(line_);
  cvd::db::TVariant value;
  if (report_.OnGetValue) report_.OnGetValue(expression, value);
  // An empty value means that the handler gave no answer, and only then is the expression taken as
  // a field name, without its outer blanks. A null value is an answer and prints as nothing.
  if (value.IsEmpty()) {
    std::string name = expression;
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (cvd::db::TField* field = report_.FindDBField(name)) return field->DisplayText();
    return {};
  }
  if (value.IsNull()) return {};
  return value.AsString();
}

std::string TPass::Substitute(const std::string& line) {
  std::string out;
  for (const TMemoPart& part : SplitMemoLine(line))
    out += part.IsExpression ? Evaluate(part.Text) : part.Text;
  return out;
}

// The text is split at its line ends and each paragraph is then filled word by word. An empty
// paragraph still gives a line, so blank lines keep their height: "a\n\nb" gives three lines and
// an empty text gives one.
std::vector<std::string> TPass::Wrap(const std::string& text, const TFontSpec& font, double width,
                                     std::vector<double>& widths, size_t maxLines) const {
  std::vector<std::string> lines;
  widths.clear();
  const auto add = [&](std::string_view line) {
    lines.emplace_back(line);
    widths.push_back(line.empty() ? 0 : measure_.Width(font, line));
  };
  size_t start = 0;
  while (lines.size() < maxLines) {
    const size_t end = text.find('\n', start);
    std::string_view paragraph = std::string_view(text).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
    // A paragraph that fits is taken as it is. This saves measuring its words and keeps its
    // leading blanks, which the filling below drops.
    if (const double w = paragraph.empty() ? 0 : measure_.Width(font, paragraph); w <= width) {
      lines.emplace_back(paragraph);
      widths.push_back(w);
    } else {
      std::string current;
      size_t pos = 0;
      while (pos <= paragraph.size() && lines.size() < maxLines) {
        size_t blank = paragraph.find(' ', pos);
        if (blank == std::string_view::npos) blank = paragraph.size();
        const std::string_view word = paragraph.substr(pos, blank - pos);
        std::string candidate = current;
        if (!candidate.empty()) candidate += ' ';
        candidate += word;
        // With room for ten characters of equal width, "Ein Absatz der" fills one line with "Ein
        // Absatz" and starts the next with "der".
        if (measure_.Width(font, candidate) <= width) {
          current = std::move(candidate);
        } else {
          if (!current.empty()) add(current);
          // A word wider than the line breaks between its characters:
          // the longest start that fits (one character at least) each time.
          std::string_view rest = word;
          while (lines.size() < maxLines && !rest.empty() && measure_.Width(font, rest) > width) {
            // One character is taken without measuring, so that the rest gets shorter each round
            // and the loop ends even when the width holds no character at all. The steps are whole
            // characters, so that a UTF-8 sequence is not split between two lines.
            size_t cut = CharLength(rest, 0);
            while (cut < rest.size()) {
              const size_t next = cut + CharLength(rest, cut);
              if (measure_.Width(font, rest.substr(0, next)) > width) break;
              cut = next;
            }
            add(rest.substr(0, cut));
            rest.remove_prefix(cut);
          }
          current = rest;
        }
        pos = blank + 1;
      }
      // Once the limit is reached inside the loop, what is left of the text is dropped.
      if (lines.size() < maxLines) add(current);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The edges are separate operations with their own spans: when a band is cut, a horizontal edge
// goes with one of the parts, while a vertical edge is divided between both.
void TPass::RenderFrame(const TfrView& view, double top, double height, TBandImage& image) {
  if (view.FrameTyp == 0 || view.FrameColor == clNone) return;
  image.AddState(TSetPenOp{TPenSpec{ToRgb(view.FrameColor), view.FrameWidth, TPenStyle::Solid}});
  const double l = view.x, r = view.x + view.dx, t = top, b = top + height;
  if (view.FrameTyp & frbTop) image.Add(TLineOp{{l, t}, {r, t}}, t, t);
  if (view.FrameTyp & frbLeft) image.Add(TLineOp{{l, t}, {l, b}}, t, b);
  if (view.FrameTyp & frbBottom) image.Add(TLineOp{{l, b}, {r, b}}, b, b);
  if (view.FrameTyp & frbRight) image.Add(TLineOp{{r, t}, {r, b}}, t, b);
}

// Draws fill, text and frame in this order, since later operations cover earlier ones. The memo's
// end comes back in bottom; for a growing memo it may lie below the designed size, and Render uses
// it to stretch the band.
void TPass::RenderMemo(const TfrMemoView& memo, double top, bool stretch, TBandImage& image,
                       double& bottom) {
  const TFontSpec font = FontOf(memo.Font);
  const double lineHeight = measure_.Metrics(font).Height;
  const double width = memo.dx - 2 * kTextPad;
  std::string text;
  for (size_t i = 0; i < memo.Memo.size(); ++i) {
    if (i > 0) text += '\n';
    text += Substitute(memo.Memo[i]);
  }
  // Both flags are needed: the band must allow stretching and the memo must ask for it.
  const bool grows = stretch && (memo.Flags & flStretched);
  // A memo that keeps its size shows no more lines than it holds (one
  // more, to know that the text spills out of it).
  const size_t maxLines =
      grows || !(lineHeight > 0)
          ? std::numeric_limits<size_t>::max()
          : static_cast<size_t>(std::max(0.0, std::ceil(memo.dy / lineHeight))) + 1;
  // For a memo 30 high with lines of 12 the limit is 3 + 1: four lines take 48, more than 30, and
  // so call for the clip below.
  std::vector<double> widths;
  const std::vector<std::string> lines =
      Wrap(cvd::os::AnsiToUtf8(text), font, width, widths, maxLines);
  const double height =
      grows ? std::max<double>(memo.dy, static_cast<double>(lines.size()) * lineHeight) : memo.dy;
  bottom = top + height;
  const TRectD rect{static_cast<double>(memo.x), top, static_cast<double>(memo.x + memo.dx),
                    top + height};
  if (memo.FillColor != clNone) {
    image.AddState(TSetBrushOp{TBrushSpec{ToRgb(memo.FillColor), TBrushStyle::Solid}});
    image.Add(TFillRectOp{rect}, rect.Top, rect.Bottom);
  }
  double widest = 0;
  for (const double w : widths) widest = std::max(widest, w);
  // Only text that would spill out of its memo is clipped: a clip on
  // every memo would double the operations of a page.
  const bool clip =
      !grows && (static_cast<double>(lines.size()) * lineHeight > memo.dy || widest > width);
  if (clip) image.Add(TClipOp{rect, false}, rect.Top, rect.Bottom);
  image.AddState(TSetFontOp{font});
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    double x = memo.x + kTextPad;
    const int horizontal = memo.Alignment & frtaHorzMask;
    if (horizontal == frtaRight || horizontal == frtaCenter) {
      const double free = width - widths[i];
      x += horizontal == frtaRight ? free : free / 2;
    }
    const double y = top + static_cast<double>(i) * lineHeight;
    // Each line has its own span, which is what lets CutPoint part a band between two lines of one
    // memo.
    image.Add(TTextOp{{x, y}, lines[i]}, y, y + lineHeight);
  }
  // The clip ends before the frame is drawn, since strokes along the memo's edge would lose their
  // outer half.
  if (clip) image.Add(TClipOp{{}, true}, rect.Top, rect.Top);
  RenderFrame(memo, top, height, image);
}

void TPass::RenderPicture(TfrPictureView& picture, double top, TBandImage& image) {
  std::shared_ptr<const cvd::image::TPicture> shown;
  // A picture from a blob field: "[Set.Field]" in its memo.
  const std::vector<TMemoPart> parts =
      picture.Memo.empty() ? std::vector<TMemoPart>{} : SplitMemoLine(picture.Memo[0]);
  if (parts.size() == 1 && parts[0].IsExpression) {
    if (cvd::db::TField* field = report_.FindDBField(parts[0].Text)) {
      // GetBlob loads this record's picture into the view itself, so the operation gets a copy of
      // its own: the next record overwrites the view's.
      picture.GetBlob(*field);
      shown = std::make_shared<const cvd::image::TPicture>(picture.Picture);
    }
  }
  if (!shown) {
    auto& cached = pictures_[&picture];
    if (!cached) cached = std::make_shared<const cvd::image::TPicture>(picture.Picture);
    shown = cached;
  }
  const TRectD rect{static_cast<double>(picture.x), top,
                    static_cast<double>(picture.x + picture.dx), top + picture.dy};
  if (picture.FillColor != clNone) {
    image.AddState(TSetBrushOp{TBrushSpec{ToRgb(picture.FillColor), TBrushStyle::Solid}});
    image.Add(TFillRectOp{rect}, rect.Top, rect.Bottom);
  }
  image.Add(TImageOp{rect, std::move(shown)}, rect.Top, rect.Bottom);
  RenderFrame(picture, top, picture.dy, image);
}

// Draws the band at its own origin, so that its height is known before Place decides where it
// goes. It reads the current record, page number and LINE# at the time of the call, so a later
// call can give another image.
TBandImage TPass::Render(const TfrBandView& band) {
  usedPageNumber_ = false;
  TBandImage image;
  const bool stretch = (band.Flags & flStretched) != 0;
  double height = band.dy;
  if (band.FillColor != clNone) {
    image.AddState(TSetBrushOp{TBrushSpec{ToRgb(band.FillColor), TBrushStyle::Solid}});
    image.Add(TFillRectOp{{static_cast<double>(band.x), 0, static_cast<double>(band.x + band.dx),
                           static_cast<double>(band.dy)}},
              0, band.dy);
  }
  const auto it = bands_.Views.find(&band);
  if (it != bands_.Views.end()) {
    for (const TfrView* view : it->second) {
      const double top = view->y - band.y;
      switch (view->Typ()) {
        case gtMemo:
          if (const auto* memo = dynamic_cast<const TfrMemoView*>(view)) {
            double bottom = 0;
            RenderMemo(*memo, top, stretch, image, bottom);
            if (stretch) height = std::max(height, bottom);
          }
          break;
        case gtPicture:
        case gtAddIn:
          // The const is cast away because RenderPicture loads field pictures into the view. An
          // add-in that is no picture view fails the dynamic cast and is not drawn.
          if (auto* picture = dynamic_cast<TfrPictureView*>(const_cast<TfrView*>(view))) {
            RenderPicture(*picture, top, image);
          }
          break;
        case gtLine: {
          image.AddState(
              TSetPenOp{TPenSpec{ToRgb(view->FrameColor == clNone ? clBlack : view->FrameColor),
                                 view->FrameWidth, TPenStyle::Solid}});
          const double l = view->x, t = top;
          if (view->FrameTyp & frbLeft) {
            image.Add(TLineOp{{l, t}, {l, t + view->dy}}, t, t + view->dy);
          } else {
            image.Add(TLineOp{{l, t}, {l + view->dx, t}}, t, t);
          }
          break;
        }
        default: break;  // sub-reports are not printed
      }
    }
  }
  image.Height = height;
  image.UsesPageNumber = usedPageNumber_;
  return image;
}

// ---------------------------------------------------------------- pages

void TPass::StartPage() {
  // Raised first, because the page header may print PAGE#. OnBeginPage counts from 0 and so gets
  // the number less one.
  ++pageNo_;
  // The paper is stored in 0.1 mm and landscape swaps its sides: 2100 x 2970 becomes 297 x 210 mm.
  // The list is made with 25.4 units an inch, so its unit is the millimetre.
  const double width =
      (design_->pgOr == TPrinterOrientation::poLandscape ? design_->pgHeight : design_->pgWidth) /
      10.0;
  const double height =
      (design_->pgOr == TPrinterOrientation::poLandscape ? design_->pgWidth : design_->pgHeight) /
      10.0;
  page_.emplace(25.4, width, height);
  // A new list starts without font, pen or brush, so forgetting the last ones makes Emit write
  // them again on this page.
  font_.reset();
  pen_.reset();
  brush_.reset();
  if (report_.OnBeginPage) report_.OnBeginPage(pageNo_ - 1);
  const bool first = pageNo_ == 1;
  curY_ = design_->pgMargins.Top;
  bottom_ = design_->PageHeightUnits() - design_->pgMargins.Bottom;
  // The footer's height is kept free from the start, as EndPage draws it only when the page is
  // finished. The first-page test must be the same in both places, or the footer would overlap the
  // bands above it.
  if (const TfrBandView* footer = bands_.PageFooter;
      footer && (!first || (footer->Flags & flBandOnFirstPage)))
    bottom_ -= footer->dy;
  column_ = 0;
  if (const TfrBandView* header = bands_.PageHeader;
      header && (!first || (header->Flags & flBandOnFirstPage))) {
    const TBandImage image = Render(*header);
    Emit(image, 0, curY_);
    curY_ += image.Height;
  }
  columnTop_ = columnBottom_ = curY_;
}

void TPass::EndPage(bool last) {
  if (!page_) return;
  const bool first = pageNo_ == 1;
  if (const TfrBandView* footer = bands_.PageFooter;
      footer && (!first || (footer->Flags & flBandOnFirstPage)) &&
      (!last || (footer->Flags & flBandOnLastPage))) {
    const TBandImage image = Render(*footer);
    Emit(image, 0, design_->PageHeightUnits() - design_->pgMargins.Bottom - footer->dy);
  }
  if (keepPages_) pages_.push_back(std::move(*page_));
  page_.reset();
}

void TPass::NewPage() {
  EndPage(false);
  StartPage();
}

void TPass::NextColumnOrPage() {
  columnBottom_ = std::max(columnBottom_, curY_);
  if (column_ + 1 < std::max(design_->ColCount, 1)) {
    ++column_;
    curY_ = columnTop_;
    return;
  }
  NewPage();
}

// Report units to millimetres.
double Mm(double units) { return units / kUnitsPerMm; }

// Adds the offsets in report units and turns the sums into millimetres. A font, pen or brush equal
// to the last one written to this page is left out, so font_, pen_ and brush_ must change only
// along with the list.
void TPass::Emit(const TBandImage& image, double x, double y) {
  const auto point = [&](TPointD p) { return TPointD{Mm(p.X + x), Mm(p.Y + y)}; };
  const auto rect = [&](TRectD r) {
    return TRectD{Mm(r.Left + x), Mm(r.Top + y), Mm(r.Right + x), Mm(r.Bottom + y)};
  };
  for (const TBandItem& item : image.Items) {
    if (const auto* f = std::get_if<TSetFontOp>(&item.Op)) {
      if (font_ != f->Font) page_->Add(*f);
      font_ = f->Font;
    } else if (const auto* p = std::get_if<TSetPenOp>(&item.Op)) {
      TPenSpec pen = p->Pen;
      pen.Width = Mm(pen.Width);
      if (pen_ != pen) page_->Add(TSetPenOp{pen});
      pen_ = pen;
    } else if (const auto* b = std::get_if<TSetBrushOp>(&item.Op)) {
      if (brush_ != b->Brush) page_->Add(*b);
      brush_ = b->Brush;
    } else if (const auto* t = std::get_if<TTextOp>(&item.Op)) {
      page_->Add(TTextOp{point(t->Pos), t->Text, t->Flags});
    } else if (const auto* l = std::get_if<TLineOp>(&item.Op)) {
      page_->Add(TLineOp{point(l->From), point(l->To)});
    } else if (const auto* r = std::get_if<TRectOp>(&item.Op)) {
      page_->Add(TRectOp{rect(r->Rect)});
    } else if (const auto* fr = std::get_if<TFillRectOp>(&item.Op)) {
      page_->Add(TFillRectOp{rect(fr->Rect)});
    } else if (const auto* im = std::get_if<TImageOp>(&item.Op)) {
      page_->Add(TImageOp{rect(im->Rect), im->Picture});
    } else if (const auto* c = std::get_if<TClipOp>(&item.Op)) {
      page_->Add(c->Off ? TClipOp{{}, true} : TClipOp{rect(c->Rect), false});
    } else if (const auto* pl = std::get_if<TPolyLineOp>(&item.Op)) {
      TPolyLineOp moved;
      for (const TPointD& p0 : pl->Points) moved.Points.push_back(point(p0));
      page_->Add(std::move(moved));
    }
  }
}

// Puts the image at curY_, going on to the next column or page as often as needed. The band comes
// along for its type and flags, and to draw it again when the page number it prints has changed.
void TPass::Place(const TfrBandView& band, TBandImage image) {
  if (newPagePending_) {
    newPagePending_ = false;
    NewPage();
    if (image.UsesPageNumber) image = Render(band);
  }
  const bool inColumns = IsDataBand(band.BandType);
  // A full-width band after columns starts below the longest of them: when the first column ended
  // at 500 and the second at 320, it starts at 500. Going on from 320 would print over the first
  // column.
  if (!inColumns && column_ > 0) {
    curY_ = std::max(columnBottom_, curY_);
    column_ = 0;
  }
  const bool mayBreak = (band.Flags & flBandBreaked) != 0;
  while (true) {
    const double x = inColumns ? column_ * (columnWidth_ + design_->ColGap) : 0;
    const double room = bottom_ - curY_;
    if (image.Height <= 0 || image.Height <= room) {
      Emit(image, x, curY_);
      curY_ += image.Height;
      break;
    }
    if (AtColumnTop() && room <= 0) {
      // Margins and page bands leave no room at all: the band goes on
      // the page as it is, or no page would ever take it.
      Emit(image, x, curY_);
      curY_ += image.Height;
      break;
    }
    if (!mayBreak && !AtColumnTop()) {
      inColumns ? NextColumnOrPage() : NewPage();
      if (image.UsesPageNumber) image = Render(band);
      continue;
    }
    // Breaking: whole text lines that fit stay here. On an empty column
    // even a band that may not break does, or it would never be printed.
    double cut = CutPoint(image, room);
    // No line ends within the room. If anything stands above, the whole rest tries the next column
    // or page. In an empty column the cut is made at the end of the room instead, at least 1 unit
    // down, so that each round leaves a shorter rest and the loop ends.
    if (cut <= 0) {
      if (!AtColumnTop()) {
        inColumns ? NextColumnOrPage() : NewPage();
        continue;
      }
      cut = std::max(room, 1.0);
    }
    TBandImage upper, lower;
    // For a band 300 high, room for 120 and a text line from 110 to 125, the cut is at 110: that
    // much is printed here and the other 190 go on in the next column or page.
    CutImage(image, cut, upper, lower);
    Emit(upper, x, curY_);
    curY_ += cut;
    inColumns ? NextColumnOrPage() : NewPage();
    image = std::move(lower);
  }
  // Columns that follow a full-width band begin below it, not at the top of the page.
  if (!inColumns) columnTop_ = columnBottom_ = curY_;
}

void TPass::PrintBand(const TfrBandView& band, int chain) {
  Place(band, Render(band));
  if (band.Flags & flBandNewPageAfter) newPagePending_ = true;
  if (!band.ChildBand.empty() && chain < kMaxChildChain) {
    auto* child = dynamic_cast<TfrBandView*>(design_->FindObject(band.ChildBand));
    if (child && child->Visible && child->BandType == TfrBandType::btChild)
      PrintBand(*child, chain + 1);
  }
}

// ---------------------------------------------------------------- data

TfrDataset* TPass::DatasetOf(const TfrBandView& band, int level) const {
  // A set named in the band wins. Only the master band falls back on the report's own set; a
  // detail band without a set is printed once for each record of the level above.
  if (!band.DataSet.empty()) return report_.FindDataset(band.DataSet);
  return level == 0 ? report_.Dataset : nullptr;
}

// Walks one level's set and calls itself for the next level after each record, so a detail set is
// opened and read anew for each master record. The levels go from 0 (master) to 2 (sub-detail).
void TPass::RunData(int level) {
  if (level > 2) return;
  const TfrBandView* data = bands_.Data[level];
  if (!data) return;
  const bool grouped = level == 0 && !bands_.GroupHeaders.empty();
  TfrDataset* set = DatasetOf(*data, level);
  if (!set) {
    if (bands_.Header[level]) PrintBand(*bands_.Header[level]);
    line_ = 1;
    PrintBand(*data);
    RunData(level + 1);
    if (bands_.Footer[level]) PrintBand(*bands_.Footer[level]);
    return;
  }
  // Made before the first read, so that the set is closed on the early return below and also when
  // a band throws.
  TWalk walk(*set);
  set->First();
  // An empty set prints neither header nor footer.
  if (set->Eof()) return;
  if (bands_.Header[level]) PrintBand(*bands_.Header[level]);
  const size_t groups = grouped ? bands_.GroupHeaders.size() : 0;
  // The group conditions of the record before. Empty until the first record, for which all group
  // headers are printed.
  std::vector<std::string> values;
  std::vector<std::optional<TBandImage>> footers(groups);
  int line = 0;
  const auto printFooters = [&](size_t from) {
    // The innermost group ends first: of three groups with from = 1, footer 2 is placed and then
    // footer 1.
    for (size_t g = groups; g-- > from;) {
      if (footers[g]) Place(*bands_.GroupFooters[g], std::move(*footers[g]));
      footers[g].reset();
    }
  };
  while (!set->Eof()) {
    if (groups > 0) {
      std::vector<std::string> now;
      for (const TfrBandView* header : bands_.GroupHeaders) {
        std::string condition = header->GroupCondition;
        const std::vector<TMemoPart> parts = SplitMemoLine(condition);
        now.push_back(parts.size() == 1 && parts[0].IsExpression ? Evaluate(parts[0].Text)
                                                                 : Substitute(condition));
      }
      // The outermost group whose condition changed. The groups inside it start anew even when
      // their own value is the same: going from {"A", "1"} to {"B", "1"} gives 0, and both headers
      // are printed again.
      size_t changed = 0;
      if (!values.empty()) {
        while (changed < groups && values[changed] == now[changed]) ++changed;
      }
      if (values.empty() || changed < groups) {
        printFooters(changed);
        for (size_t g = changed; g < groups; ++g) PrintBand(*bands_.GroupHeaders[g]);
      }
      values = std::move(now);
    }
    line_ = ++line;
    PrintBand(*data);
    RunData(level + 1);
    // The detail levels have counted in line_ as well; the footers drawn next need this record's
    // number.
    line_ = line;
    // A group footer shows its group's last record: drawn now, placed
    // once the next record shows that the group has ended.
    for (size_t g = 0; g < groups; ++g) {
      if (bands_.GroupFooters[g]) footers[g] = Render(*bands_.GroupFooters[g]);
    }
    set->Next();
  }
  printFooters(0);
  if (bands_.Footer[level]) PrintBand(*bands_.Footer[level]);
}

void TPass::RunDesignPage(const TfrPage& page, bool lastPage) {
  design_ = &page;
  // Must come before StartPage, which already needs the page header and footer.
  bands_ = ClassifyBands(page);
  const int columns = std::max(page.ColCount, 1);
  // Of a page 1000 wide with margins of 50 and two columns 20 apart, 880 are left, which makes 440
  // for each column.
  columnWidth_ = (page.PageWidthUnits() - page.pgMargins.Left - page.pgMargins.Right -
                  static_cast<double>(page.ColGap) * (columns - 1)) /
                 columns;
  // StartPage begins a new page in any case, so a request left over from the design page before
  // would cause a second break.
  newPagePending_ = false;
  StartPage();
  if (bands_.Title) PrintBand(*bands_.Title);
  RunData(0);
  if (bands_.Summary) PrintBand(*bands_.Summary);
  EndPage(lastPage);
}

void TPass::Run() {
  // Pages shown through a sub-report view are not pages of their own.
  std::vector<bool> sub(report_.Pages.size(), false);
  for (const auto& page : report_.Pages) {
    for (const auto& view : page->Objects) {
      if (const auto* s = dynamic_cast<const TfrSubReportView*>(view.get());
          s && s->SubPage >= 0 && static_cast<size_t>(s->SubPage) < sub.size())
        sub[static_cast<size_t>(s->SubPage)] = true;
    }
  }
  // The last page that is printed itself, which need not be the last in the list: a page shown
  // through a sub-report view may follow it. Its footer depends on flBandOnLastPage.
  size_t last = report_.Pages.size();
  for (size_t i = 0; i < report_.Pages.size(); ++i) {
    if (!sub[i]) last = i;
  }
  for (size_t i = 0; i < report_.Pages.size(); ++i) {
    if (!sub[i]) RunDesignPage(*report_.Pages[i], i == last);
  }
}

}  // namespace

// ---------------------------------------------------------------- engine

TfrEngine::TfrEngine(std::shared_ptr<const TTextMeasure> measure, TfrLocalClock* clock)
    : measure_(std::move(measure)), clock_(clock ? clock : &systemClock_) {}

TfrEngine::~TfrEngine() = default;

std::unique_ptr<TfrPreparedPages> TfrEngine::Prepare(TfrReport& report) {
  auto prepared = std::make_unique<TPreparedReport>();
  // Read once, so that both passes and all pages print the same date and time.
  const int64_t now = clock_->LocalNowMs();
  try {
    if (report.OnBeginDoc) report.OnBeginDoc();
    int total = 0;
    // The total is known only after the last page, so the whole report is laid out once just to
    // count. The second pass walks the data sets and calls OnGetValue and OnBeginPage again;
    // OnBeginDoc and OnEndDoc enclose both passes.
    if (report.DoublePass || NeedsTotalPages(report)) {
      TPass counting(report, *measure_, now, 0, false);
      counting.Run();
      total = counting.PageCount();
      prepared->Passes = 2;
    }
    TPass pass(report, *measure_, now, total, true);
    pass.Run();
    prepared->Pages = pass.TakePages();
  } catch (const std::exception& e) {
    report.ErrorFlag = true;
    report.ErrorText = e.what();
    prepared.reset();
  } catch (...) {
    report.ErrorFlag = true;
    report.ErrorText = "Unknown error while preparing the report.";
    prepared.reset();
  }
  // Stands outside the try: it follows a failed run as well, and an exception it throws goes to
  // the caller.
  if (report.OnEndDoc) report.OnEndDoc();
  return prepared;
}

const TPreparedReport* PreparedPagesOf(const TfrReport& report) {
  return dynamic_cast<const TPreparedReport*>(report.Prepared());
}

}  // namespace cvd::report
