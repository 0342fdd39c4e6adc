// The legacy layout of version-43 report files and its conversion: each
// page of the old form becomes a band, each convertible element a view.
//
// Body of a version-43 file (after the 8 header bytes; little-endian,
// strings with a u16 length, lengths in 0.1 mm):
//   #   SIZE     CONTENT
//   1   string   legacy name
//   2   u16      legacy word 1
//   3   u32      paper width
//   4   u32      paper height
//   5   u16      orientation: 2 landscape, anything else portrait
//   6   4 x u32  margins: left, top, right, bottom
//   7   u16      columns (signed)
//   8   u32      column gap
//   9   u32      legacy word 2
//   10  u16      legacy word 3
//   11  string   SortOrder
//   12  string   Selection
//   13  u8       background picture present (non-zero)
//   14a u32      when 13 is set: picture kind 0 none, 1 bitmap, 4 metafile
//   14b picture  kinds 1 and 4: the picture, ending where its data ends
//   14c string   when 13 is zero: read and ignored
//   15  u32      report colour
//   16  u16      variable count n
//   17  n x      variable: name (string), flag (u8)
//   18  form     the form stream of version 43 (app/model/form/lmx_mask.h)
#include <cmath>

#include "app/base/stream/lmx_stream.h"
#include "app/base/stream/lmx_utils.h"
#include "app/reports/component/hv_report.h"
#include "platform/image/picture_kind.h"

namespace cvd::reports {

using namespace cvd::report;
using cvd::forms::TLmxMaskElement;
using cvd::forms::TLmxMaskPage;

// ----- tables ----------------------------------------------------------------

namespace {

// Width and height are in 0.1 mm, as in the file, followed by the paper code. Each size is listed
// in one orientation only; PaperCodeOf also tries it turned.
constexpr TLegacyPaper kLegacyPapers[] = {
    {2970, 4200, 8},  {2100, 2970, 9},  {1480, 2100, 11}, {2500, 3540, 12}, {1820, 2570, 13}, {2150, 2750, 15},
    {1100, 2200, 27}, {1620, 2290, 28}, {3240, 4580, 29}, {2290, 3240, 30}, {1140, 1620, 31}, {1140, 2290, 32},
    {2500, 3530, 33}, {1760, 2500, 34}, {1760, 1250, 35}, {1100, 2300, 36}, {1000, 1480, 43},
};

}  // namespace

// The span views an array of static storage, so callers may keep it for as long as the program
// runs.
std::span<const TLegacyPaper> LegacyPaperTable() { return kLegacyPapers; }

namespace {

// The band of each legacy page kind; every other kind is a report title.
struct TLegacyBand {
  int PageKind;
  TfrBandType Type;
};
constexpr TLegacyBand kLegacyBands[] = {
    {0, TfrBandType::btMasterData},   {1, TfrBandType::btGroupHeader}, {2, TfrBandType::btReportSummary},
    {4, TfrBandType::btPageHeader},   {5, TfrBandType::btPageFooter},
};

// Linear search over the table. Kind 3 has no entry, for example, so it ends as a report title
// like any unlisted number.
TfrBandType BandTypeOfPageKind(int kind) {
  for (const TLegacyBand& b : kLegacyBands)
    if (b.PageKind == kind) return b.Type;
  return TfrBandType::btReportTitle;
}

// Frame kinds; every other kind has all four lines of width 1.
struct TLegacyFrame {
  int Kind;
  int Lines;
  double Width;
  uint32_t Color;
};
constexpr TLegacyFrame kLegacyFrames[] = {
    {-1, 0, 1.0, clNone},         {0, 0, 1.0, clNone},          {5, frbAll, 1.0, clBlack},
    {6, frbAll, 2.0, clBlack},    {7, frbBottom, 1.0, clBlack}, {8, frbBottom, 2.0, clBlack},
};
// Its Kind is not compared with anything; the entry is only the starting value in
// ApplyLegacyFrame, which a match in the table replaces.
constexpr TLegacyFrame kOtherFrame = {0, frbAll, 1.0, clBlack};

// The colours that mean "no fill" in the old forms (transparent).
constexpr uint32_t kLegacyNoFill[] = {0xFF000000, 0xFE000000};

// Because it never returns, code after a call may rely on the condition that was checked, as
// ReadLegacyLayout does when it uses the picture length.
[[noreturn]] void LegacyError(const std::string& text) { throw EReportFileError(text); }

}  // namespace

// ----- small mappings ---------------------------------------------------------

int ThvReport::LegacyUnits(double value) { return static_cast<int>(std::nearbyint(value / 10 / 5 * 18)); }

// Finds the code for a size in 0.1 mm and sets index to its place in the paper list. The match is
// exact but ignores orientation: 2970 x 2100 finds the entry 2100 x 2970 and gives 9, while 2101 x
// 2970 is custom paper.
int ThvReport::PaperCodeOf(int width, int height, int& index) {
  int code = kCustomPaper;
  for (const TLegacyPaper& p : kLegacyPapers) {
    if ((p.Width == width && p.Height == height) || (p.Width == height && p.Height == width)) {
      code = p.Code;
      break;
    }
  }
  index = PaperIndexOf(code);
  // A code can be in the legacy table and still be absent from the paper list. Both index and
  // result then fall back to custom paper, so that they stay in step.
  if (index < 0) {
    index = PaperIndexOf(kCustomPaper);
    return kCustomPaper;
  }
  return PaperList()[static_cast<size_t>(index)].Code == code ? code : kCustomPaper;
}

TPrinterOrientation ThvReport::LegacyOrientation(int value) {
  return value == 2 ? TPrinterOrientation::poLandscape : TPrinterOrientation::poPortrait;
}

int ThvReport::LegacyAlignment(int value) {
  switch (value) {
    case 1:
      return frtaCenter;
    case 2:
      return frtaRight;
    default:
      return frtaLeft;
  }
}

// Sets fill and frame together. The frame starts as kOtherFrame and is replaced when the kind is
// listed, so kind 3 gets four black lines of width 1 and kind 7 only the bottom one.
void ThvReport::ApplyLegacyFrame(TfrView& view, uint32_t color, int frameKind) {
  view.FillColor = color;
  for (const uint32_t none : kLegacyNoFill)
    if (color == none) view.FillColor = clNone;
  TLegacyFrame frame = kOtherFrame;
  for (const TLegacyFrame& f : kLegacyFrames)
    if (f.Kind == frameKind) frame = f;
  view.FrameTyp = frame.Lines;
  view.FrameWidth = frame.Width;
  view.FrameColor = frame.Color;
}

// The slot indexes the formats loaded with the legacy form. A slot outside that range leaves the
// memo's font as it was, so an element without a valid format is still converted.
void ThvReport::ApplyLegacyFont(TfrMemoView& memo, int slot) const {
  if (slot < 0 || static_cast<size_t>(slot) >= LegacyLayout.FormatCount()) return;
  const cvd::forms::TLmxFormat& format = *LegacyLayout.GetFormat(static_cast<size_t>(slot));
  const cvd::forms::TLogFont& font = format.Font;
  TfrFont result;
  result.Name = font.FaceName;
  // The point size may carry a sign; the report font takes only its magnitude.
  result.Size = std::abs(format.GetPointSize());
  // The numeric weight becomes a plain yes or no: 700 and above is bold, 600 is not.
  result.Style = (font.Weight >= 700 ? fsBold : 0) | (font.Italic ? fsItalic : 0) |
                 (font.Underline ? fsUnderline : 0) | (font.StrikeOut ? fsStrikeOut : 0);
  result.Color = format.Color;
  result.CharSet = font.CharSet;
  memo.Font = result;
}

// Mode 0 turns stretching off, 1 stretches and keeps the proportions, 2 stretches without keeping
// them. Any other mode leaves the view's flags untouched.
void ThvReport::ApplyLegacyPictureMode(TfrView& view, int mode) {
  switch (mode) {
    case 0:
      view.Flags &= ~flStretched;
      break;
    case 1:
      view.Flags |= flStretched | flPictKeepRatio;
      break;
    case 2:
      view.Flags = (view.Flags | flStretched) & ~flPictKeepRatio;
      break;
    default:
      break;
  }
}

// ----- reading ---------------------------------------------------------------

void ThvReport::ReadLegacyLayout(std::span<const uint8_t> body, int version) {
  app::TLmxReadStream in(body);
  LegacyName = app::ReadAnsiString16(in);
  LegacyWord1 = in.U16();
  LegacyPaperWidth = in.U32();
  LegacyPaperHeight = in.U32();
  LegacyOrientationWord = in.U16();
  for (uint32_t& margin : LegacyMargins) margin = in.U32();
  LegacyColumns = in.U16();
  LegacyColumnGap = in.U32();
  LegacyWord2 = in.U32();
  LegacyWord3 = in.U16();
  SortOrder = app::ReadAnsiString16(in);
  Selection = app::ReadAnsiString16(in);

  BackgroundPicture = {};
  if (in.U8() != 0) {
    const uint32_t kind = in.U32();
    if (kind == 1 || kind == 4) {
      const int imageKind = kind == 1 ? cvd::image::kKindBitmap : cvd::image::kKindMetafile;
      // The file stores no length for the picture, so it is worked out from the picture's own
      // data. Taking exactly that many bytes leaves the stream at the report colour.
      const auto length = cvd::image::EmbeddedLength(imageKind, in.Rest());
      if (!length) LegacyError("Das Hintergrundbild des Berichts ist unvollst\xE4" "ndig.");
      const auto bytes = in.Take(*length);
      BackgroundPicture = cvd::image::TPicture::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    } else if (kind != 0) {
      LegacyError("Hintergrundbild f\xFCr Bericht kann noch nicht erzeugt werden");
    }
  } else {
    // The result is dropped, but the call is needed to move the stream past the string.
    app::ReadAnsiString16(in);
  }
  Color = in.U32();
  const uint16_t count = in.U16();
  // Variables are appended below, so a second read would otherwise add to the first one's list.
  Variables.clear();
  for (uint16_t i = 0; i < count; ++i) {
    ThvReportVariable variable;
    variable.Name = app::ReadAnsiString16(in);
    variable.Flag = in.U8();
    Variables.push_back(std::move(variable));
  }
  // A second read must not leave the pages of the first behind.
  LegacyLayout.ClearPages();
  LegacyLayout.LoadFromStream(in, version);
}

// ----- conversion ------------------------------------------------------------

void ThvReport::ConvertLegacyLayout(TfrReport& report) {
  report.Clear();
  TfrPage& page = report.AddPage();
  // The file's unsigned word is taken as signed here: 0xFFFF means -1.
  page.ColCount = static_cast<int16_t>(LegacyColumns);
  page.ColGap = LegacyUnits(LegacyColumnGap);
  page.pgMargins = {LegacyUnits(LegacyMargins[0]), LegacyUnits(LegacyMargins[1]), LegacyUnits(LegacyMargins[2]),
                    LegacyUnits(LegacyMargins[3])};
  // Paper sizes stay in 0.1 mm for the lookup and for SetPaper; only margins, gap and bounds go
  // through LegacyUnits.
  const int width = static_cast<int32_t>(LegacyPaperWidth);
  const int height = static_cast<int32_t>(LegacyPaperHeight);
  int index = 0;
  const int code = PaperCodeOf(width, height, index);
  page.SetPaper(code, width, height, LegacyOrientation(LegacyOrientationWord));

  const int x = page.pgMargins.Left;
  int y = page.pgMargins.Top;
  for (size_t i = 0; i < LegacyLayout.PageCount(); ++i) {
    const TLmxMaskPage& legacy = *LegacyLayout.GetPage(i);
    // Height counts as a signed 16-bit value, so 0xFFFF is -1, and such a page is skipped along
    // with its elements.
    const int pageHeight = static_cast<int16_t>(legacy.Height);
    if (pageHeight <= 0) continue;
    auto band = std::make_unique<TfrBandView>();
    band->BandType = BandTypeOfPageKind(legacy.Kind);
    band->SetBounds(x, y, LegacyUnits(static_cast<int16_t>(legacy.Width)), LegacyUnits(pageHeight));
    // Numbered by legacy page, not by band: if the second page is skipped, the names are Band1 and
    // Band3.
    band->Name = "Band" + std::to_string(i + 1);
    if (band->BandType == TfrBandType::btPageHeader) band->Flags &= ~flBandOnFirstPage;
    if (band->BandType == TfrBandType::btGroupHeader) {
      const auto* group = dynamic_cast<const cvd::forms::TLmxGroupPage*>(&legacy);
      // The group text is bracketed as an expression. A page of the group kind that is not a
      // TLmxGroupPage gets the condition "[]".
      band->GroupCondition = "[" + (group != nullptr ? group->GroupText : std::string()) + "]";
    }
    // The page takes ownership, so from here on the band is reached through the returned
    // reference. ConvertElements needs it for the position and may still set its flags.
    TfrBandView& added = page.Add(std::move(band));
    ConvertElements(legacy, page, added);
    // One unit separates the bands. With a top margin of 100 (36 units) and a first page 500 high
    // (180 units), the second band starts at 36 + 180 + 1 = 217.
    y += added.dy + 1;
  }
}

namespace {

// CR, LF and CR LF each end one line. Empty lines inside the text are kept, but a final line break
// adds none: "a\r\n\r\nb" gives "a", "" and "b", while "a\r\n" gives just "a". Empty text gives no
// lines.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

// Turns each element into at most one view. Views are added to the page, not to the band, so only
// their position ties them to it.
void ThvReport::ConvertElements(const TLmxMaskPage& legacy, TfrPage& target, TfrBandView& band) {
  using namespace cvd::forms;
  for (const auto& element : legacy.Elements) {
    const TLmxMaskElement& e = *element;
    const int x1 = LegacyUnits(e.Left), y1 = LegacyUnits(e.Top);
    const int x2 = LegacyUnits(e.Right), y2 = LegacyUnits(e.Bottom);
    // Size comes from the converted edges, not from the converted width, so elements that touch
    // still touch. From 10 to 20 the edges become 4 and 7, width 3, and a neighbour starting at 20
    // also starts at 7; converting the width 10 directly would give 4.
    int w = x2 - x1, h = y2 - y1;
    // Legacy positions are relative to their page; adding the band's origin makes them positions
    // on the report page.
    int x0 = x1 + band.x, y0 = y1 + band.y;
    // The bracketed field reference, empty for elements that are not fields. "Name" with primary
    // table "Kunden" becomes "[Kunden.Name]"; a name that already has a dot is kept as it is.
    const std::string field = [&] {
      const auto* f = dynamic_cast<const TLmxMaskField*>(&e);
      if (f == nullptr) return std::string();
      const std::string name =
          f->FieldName.find('.') == std::string::npos ? PrimaryTableName + "." + f->FieldName : f->FieldName;
      return "[" + name + "]";
    }();
    auto newMemo = [&] {
      auto memo = std::make_unique<TfrMemoView>();
      ApplyLegacyFrame(*memo, e.Color, e.FrameStyle);
      ApplyLegacyFont(*memo, e.FontNumber);
      return memo;
    };
    auto newPicture = [&](int mode) {
      auto picture = std::make_unique<TLmxPictureView>();
      ApplyLegacyFrame(*picture, e.Color, e.FrameStyle);
      ApplyLegacyPictureMode(*picture, mode);
      return picture;
    };

    std::unique_ptr<TfrView> view;
    // The static casts below rely on each type number belonging to its class.
    switch (e.ElementType()) {
      case -11: {
        auto memo = newMemo();
        memo->Memo = TextLines(static_cast<const TLmxFormattedTextElement&>(e).Text());
        view = std::move(memo);
        break;
      }
      case -10: {
        const auto& ref = static_cast<const TLmxReferenceElement&>(e);
        auto memo = newMemo();
        // Kinds 0 and 2 put the formula in as plain text, kind 1 as a bracketed expression. Any
        // other kind leaves the memo empty, but its frame and fill are still placed.
        if (ref.Action.Kind == 0 || ref.Action.Kind == 2) memo->Memo.push_back(ref.Formula);
        else if (ref.Action.Kind == 1) memo->Memo.push_back("[" + ref.Formula + "]");
        memo->Alignment = LegacyAlignment(ref.Alignment);
        view = std::move(memo);
        break;
      }
      case -9: {
        const auto& line = static_cast<const TLmxLineElement&>(e);
        auto lineView = std::make_unique<TfrLineView>();
        lineView->FrameColor = line.Color;
        lineView->FillColor = clNone;
        lineView->Flags &= ~flStretched;
        if (line.Style == 0 || line.Style == 1) lineView->FrameWidth = 1.0;
        else if (line.Style == 2) lineView->FrameWidth = 2.0;
        // The line is drawn as one edge of its box: the top edge for direction 0, the left for
        // direction 1. Orientation 1 or 2 moves the box so that this edge lies at the middle or
        // far side of the element.
        if (line.Direction == 0) {
          lineView->FrameTyp = frbTop;
          if (line.Orientation == 1) y0 += h / 2;
          else if (line.Orientation == 2) y0 += h;
          // Must follow the shift, which needs the full height. With w 20, h 30 and orientation 2,
          // y0 moves by 30 and only then does h shrink to 19.
          if (h > w) h = w - 1;
        } else if (line.Direction == 1) {
          lineView->FrameTyp = frbLeft;
          if (line.Orientation == 1) x0 += w / 2;
          else if (line.Orientation == 2) x0 += w;
          if (w > h) w = h - 1;
        }
        view = std::move(lineView);
        break;
      }
      case -8:
        // A page break yields no view; it becomes a flag on the band that holds it.
        band.Flags |= flBandNewPageAfter;
        break;
      case -5: {
        const auto& logo = static_cast<const TLmxLogoField&>(e);
        auto picture = newPicture(logo.ShowMode);
        // A logo that is not embedded, or has no bytes, still becomes a view with frame and fill
        // but no picture.
        if (logo.PictureKind == kPictureEmbedded && !logo.PictureBytes.empty()) {
          picture->Picture = cvd::image::TPicture::FromBytes(logo.PictureBytes);
          if (picture->Picture.Kind == cvd::image::kKindJpeg) picture->PictureKind = pkJpeg;
          else if (picture->Picture.Kind == cvd::image::kKindMetafile) picture->PictureKind = pkMetafile;
        }
        view = std::move(picture);
        break;
      }
      case -4: {
        const auto& expression = static_cast<const TLmxExpressionElement&>(e);
        auto memo = newMemo();
        memo->Memo.push_back("[" + expression.Formula + "]");
        memo->Alignment = LegacyAlignment(expression.Alignment);
        view = std::move(memo);
        break;
      }
      case -3: {
        const auto& label = static_cast<const TLmxLabelElement&>(e);
        auto memo = newMemo();
        memo->Flags &= ~flStretched;
        memo->Memo.push_back(label.Caption);
        memo->Alignment = LegacyAlignment(label.Alignment);
        view = std::move(memo);
        break;
      }
      case -2:
        // Only the frame and fill matter here; the memo stays without text.
        view = newMemo();
        break;
      case 1:
      case 3:
      case 4:
      case 6:
      case 8:
      case 10: {
        auto memo = newMemo();
        memo->Flags &= ~flStretched;
        // These fields keep a fixed height, unlike type 9 below, whose memo does not have its
        // stretch flag cleared.
        memo->Memo.push_back(field);
        memo->Alignment = LegacyAlignment(static_cast<const TLmxInputField&>(e).Alignment);
        view = std::move(memo);
        break;
      }
      case 2: {
        auto picture = newPicture(static_cast<const TLmxPictureField&>(e).ShowMode);
        // Only the field reference is stored; TLmxPictureView::GetBlob makes the picture from the
        // field's blob.
        picture->Memo.push_back(field);
        view = std::move(picture);
        break;
      }
      case 9: {
        auto memo = newMemo();
        memo->Memo.push_back(field);
        view = std::move(memo);
        break;
      }
      default:
        break;
    }
    // Still null for page breaks and for unknown element types, which are passed over without an
    // error.
    if (view == nullptr) continue;
    view->Name = e.Name;
    // Set only now because the line case may have changed position and size.
    view->SetBounds(x0, y0, w, h);
    target.Add(std::move(view));
  }
}

}  // namespace cvd::reports
