// The report stream: the report's pages, views and settings as
// tag-length-value records, and the stable dump of a report.
//
// All numbers little-endian. The stream starts with a header:
//   OFFSET SIZE DESCRIPTION
//   0      4    "CVDR"
//   4      2    u16 format, 1
//   6      ...  records up to the end of the stream
// A record:
//   0      2    u16 tag
//   2      4    u32 length L of the payload
//   6      L    payload
// Records of the report (top level):
//   0x0001 Title       the text
//   0x0002 DoublePass  u8 0 or 1
//   0x0003 Page        records of the page, in its order
// Records of a page:
//   0x0101 Paper       i32 code, i32 width, i32 height (0.1 mm), u8 orientation 0/1
//   0x0102 Margins     4 x i32: left, top, right, bottom (units)
//   0x0103 Columns     i32 count, i32 gap (units)
//   0x0105 NoMargins   u8 1: the page ignores its margins (only then written)
//   0x0104 View        records of the view; its Class record first
// Records of a view:
//   0x0201 Class       i32 object type, i32 built-in class (gtMemo … gtLine), class name
//   0x0202 Name        the text
//   0x0203 Bounds      4 x i32: x, y, dx, dy
//   0x0204 Flags       i32
//   0x0205 Frame       i32 lines, f64 width, u32 frame colour, u32 fill colour
//   0x0206 Visible     u8 0 or 1
//   0x0207 MemoLine    one memo line (one record per line, in order)
//   0x0208 Align       i32 0..7, the view's place in its band (only when not 0)
//   0x0209 FrameStyle  i32 0..5 (only when not 0)
//   0x0210 Font        i32 size, i32 style, u32 colour, i32 char set, face name (memo)
//   0x0211 Alignment   i32 (memo)
//   0x0212 Format      i32 format, the format text (memo; only when either is set)
//   0x0220 PictureKind i32 (picture)
//   0x0221 Picture     the picture's bytes as stored (picture)
//   0x0230 BandType    i32 0..22 (band)
//   0x0231 DataSet     the text (band)
//   0x0232 Group       the group condition (band)
//   0x0233 Child       the child band's name (band)
//   0x0234 BandColumns 3 x i32: count, gap, width (band; only when not 1, 0, 0)
//   0x0240 SubPage     i32 index of a page of the report (sub-report)
//
// The writer writes every record of every object, in the order above
// (the ones marked "only when" only then, so older reports keep their
// bytes), so
// a report written, read and written again gives the same bytes. The
// reader checks each length against what remains and each fixed-size
// payload's length exactly, refuses tags it does not know (or that do not
// belong to the view's class), numbers out of range and a sub-report page
// that does not exist; nothing is allocated beyond the bytes it was given.
#include <bit>
#include <cmath>
#include <cstring>
#include <sstream>

#include "platform/report/model/report.h"

namespace cvd::report {

namespace {

constexpr char kMagic[4] = {'C', 'V', 'D', 'R'};
constexpr uint16_t kFormat = 1;

enum : uint16_t {
  kTagTitle = 0x0001,
  kTagDoublePass = 0x0002,
  kTagPage = 0x0003,
  kTagPaper = 0x0101,
  kTagMargins = 0x0102,
  kTagColumns = 0x0103,
  kTagNoMargins = 0x0105,
  kTagView = 0x0104,
  kTagClass = 0x0201,
  kTagName = 0x0202,
  kTagBounds = 0x0203,
  kTagFlags = 0x0204,
  kTagFrame = 0x0205,
  kTagVisible = 0x0206,
  kTagMemoLine = 0x0207,
  kTagAlign = 0x0208,
  kTagFrameStyle = 0x0209,
  kTagFont = 0x0210,
  kTagAlignment = 0x0211,
  kTagFormat = 0x0212,
  kTagPictureKind = 0x0220,
  kTagPicture = 0x0221,
  kTagBandType = 0x0230,
  kTagDataSet = 0x0231,
  kTagGroup = 0x0232,
  kTagChild = 0x0233,
  kTagBandColumns = 0x0234,
  kTagSubPage = 0x0240,
};

constexpr size_t kRecordHeader = 6;

[[noreturn]] void Damaged(const std::string& what) {
  throw EfrReportError("Der Bericht ist besch\xE4" "digt (" + what + ").");
}

// ----- writing ---------------------------------------------------------------

class TWriter {
 public:
  std::vector<uint8_t> bytes;

  void U8(uint8_t v) { bytes.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void F64(double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    U32(static_cast<uint32_t>(bits));
    U32(static_cast<uint32_t>(bits >> 32));
  }
  void Raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
  }

  // Begin/End bracket a record: the length is filled in at End.
  size_t Begin(uint16_t tag) {
    U16(tag);
    const size_t at = bytes.size();
    U32(0);
    return at;
  }
  void End(size_t at) {
    const size_t length = bytes.size() - at - 4;
    if (length > UINT32_MAX) throw EfrReportError("Der Bericht ist zu gro\xDF.");
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
  }
  void Text(uint16_t tag, const std::string& text) {
    const size_t at = Begin(tag);
    Raw(text.data(), text.size());
    End(at);
  }
  void Int(uint16_t tag, int32_t v) {
    const size_t at = Begin(tag);
    I32(v);
    End(at);
  }
  void Flag(uint16_t tag, bool v) {
    const size_t at = Begin(tag);
    U8(v ? 1 : 0);
    End(at);
  }
};

void WriteView(TWriter& w, const TfrView& view) {
  const size_t at = w.Begin(kTagView);
  size_t r = w.Begin(kTagClass);
  const int base = BaseKindOf(view);
  w.I32(view.Typ());
  w.I32(base);
  w.Raw(view.ClassName().data(), view.ClassName().size());
  w.End(r);
  w.Text(kTagName, view.Name);
  r = w.Begin(kTagBounds);
  w.I32(view.x);
  w.I32(view.y);
  w.I32(view.dx);
  w.I32(view.dy);
  w.End(r);
  w.Int(kTagFlags, view.Flags);
  r = w.Begin(kTagFrame);
  w.I32(view.FrameTyp);
  w.F64(view.FrameWidth);
  w.U32(view.FrameColor);
  w.U32(view.FillColor);
  w.End(r);
  w.Flag(kTagVisible, view.Visible);
  for (const std::string& line : view.Memo) w.Text(kTagMemoLine, line);
  if (view.Align != 0) w.Int(kTagAlign, view.Align);
  if (view.FrameStyle != 0) w.Int(kTagFrameStyle, view.FrameStyle);
  switch (base) {
    case gtMemo: {
      const auto& memo = static_cast<const TfrMemoView&>(view);
      r = w.Begin(kTagFont);
      w.I32(memo.Font.Size);
      w.I32(memo.Font.Style);
      w.U32(memo.Font.Color);
      w.I32(memo.Font.CharSet);
      w.Raw(memo.Font.Name.data(), memo.Font.Name.size());
      w.End(r);
      w.Int(kTagAlignment, memo.Alignment);
      if (memo.Format != 0 || !memo.FormatStr.empty()) {
        r = w.Begin(kTagFormat);
        w.I32(memo.Format);
        w.Raw(memo.FormatStr.data(), memo.FormatStr.size());
        w.End(r);
      }
      break;
    }
    case gtPicture: {
      const auto& picture = static_cast<const TfrPictureView&>(view);
      w.Int(kTagPictureKind, picture.PictureKind);
      r = w.Begin(kTagPicture);
      w.Raw(picture.Picture.Bytes.data(), picture.Picture.Bytes.size());
      w.End(r);
      break;
    }
    case gtBand: {
      const auto& band = static_cast<const TfrBandView&>(view);
      w.Int(kTagBandType, static_cast<int32_t>(band.BandType));
      w.Text(kTagDataSet, band.DataSet);
      w.Text(kTagGroup, band.GroupCondition);
      w.Text(kTagChild, band.ChildBand);
      if (band.Columns != 1 || band.ColumnGap != 0 || band.ColumnWidth != 0) {
        r = w.Begin(kTagBandColumns);
        w.I32(band.Columns);
        w.I32(band.ColumnGap);
        w.I32(band.ColumnWidth);
        w.End(r);
      }
      break;
    }
    case gtSubReport:
      w.Int(kTagSubPage, static_cast<const TfrSubReportView&>(view).SubPage);
      break;
    default:
      break;
  }
  w.End(at);
}

void WritePage(TWriter& w, const TfrPage& page) {
  const size_t at = w.Begin(kTagPage);
  size_t r = w.Begin(kTagPaper);
  w.I32(page.pgSize);
  w.I32(page.pgWidth);
  w.I32(page.pgHeight);
  w.U8(page.pgOr == TPrinterOrientation::poLandscape ? 1 : 0);
  w.End(r);
  r = w.Begin(kTagMargins);
  w.I32(page.pgMargins.Left);
  w.I32(page.pgMargins.Top);
  w.I32(page.pgMargins.Right);
  w.I32(page.pgMargins.Bottom);
  w.End(r);
  r = w.Begin(kTagColumns);
  w.I32(page.ColCount);
  w.I32(page.ColGap);
  w.End(r);
  if (!page.UseMargins) w.Flag(kTagNoMargins, true);
  for (const auto& view : page.Objects) WriteView(w, *view);
  w.End(at);
}

// ----- reading ---------------------------------------------------------------

// A payload: the bytes of one record (or of the whole body), read from the
// front; every read checks what remains.
class TReader {
 public:
  explicit TReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool AtEnd() const { return pos_ == bytes_.size(); }
  size_t Remaining() const { return bytes_.size() - pos_; }

  std::span<const uint8_t> Take(size_t count, const char* what) {
    if (count > Remaining()) Damaged(what);
    const auto part = bytes_.subspan(pos_, count);
    pos_ += count;
    return part;
  }
  uint8_t U8(const char* what) { return Take(1, what)[0]; }
  uint16_t U16(const char* what) {
    const auto b = Take(2, what);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  uint32_t U32(const char* what) {
    const auto b = Take(4, what);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  }
  int32_t I32(const char* what) { return static_cast<int32_t>(U32(what)); }
  double F64(const char* what) {
    const uint64_t lo = U32(what);
    const uint64_t hi = U32(what);
    return std::bit_cast<double>(lo | (hi << 32));
  }
  std::string Rest() {
    const auto b = Take(Remaining(), "Text");
    return std::string(b.begin(), b.end());
  }
  bool Bool(const char* what) {
    const uint8_t v = U8(what);
    if (v > 1) Damaged(what);
    return v == 1;
  }

  // The next record: its tag and a reader over its payload.
  uint16_t Record(TReader& payload) {
    if (Remaining() < kRecordHeader) Damaged("Satzkopf");
    const uint16_t tag = U16("Satzkopf");
    const uint32_t length = U32("Satzkopf");
    payload = TReader(Take(length, "Satzl\xE4" "nge"));
    return tag;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// A fixed-size payload must be exactly that size.
void Expect(const TReader& payload, size_t size, const char* what) {
  if (payload.Remaining() != size) Damaged(what);
}

std::unique_ptr<TfrView> ReadViewClass(TReader& body, const TfrReport& report) {
  TReader payload({});
  if (body.AtEnd() || body.Record(payload) != kTagClass) Damaged("Objektklasse fehlt");
  if (payload.Remaining() < 8) Damaged("Objektklasse");
  const int32_t typ = payload.I32("Objektklasse");
  const int32_t base = payload.I32("Objektklasse");
  std::string className = payload.Rest();
  if (base < gtMemo || base > gtLine) Damaged("Objektklasse");
  // Only memos, pictures and lines come as classes of the program: bands
  // and sub-reports are what the engine lays out by their type.
  if (typ != base && (typ != gtAddIn || base == gtBand || base == gtSubReport)) Damaged("Objekttyp");
  std::unique_ptr<TfrView> view = report.CreateViewOfClass(className, base);
  if (view == nullptr || BaseKindOf(*view) != base) {
    view = CreateView(base);
  }
  if (view->Typ() != typ || view->ClassName() != className) RestoreViewClass(*view, typ, std::move(className));
  return view;
}

std::unique_ptr<TfrView> ReadView(TReader& body, const TfrReport& report) {
  std::unique_ptr<TfrView> view = ReadViewClass(body, report);
  const int base = BaseKindOf(*view);
  view->Memo.clear();
  while (!body.AtEnd()) {
    TReader p({});
    const uint16_t tag = body.Record(p);
    switch (tag) {
      case kTagName:
        view->Name = p.Rest();
        break;
      case kTagBounds:
        Expect(p, 16, "Objektgrenzen");
        view->x = p.I32("");
        view->y = p.I32("");
        view->dx = p.I32("");
        view->dy = p.I32("");
        break;
      case kTagFlags:
        Expect(p, 4, "Objektflags");
        view->Flags = p.I32("");
        break;
      case kTagFrame: {
        Expect(p, 20, "Rahmen");
        view->FrameTyp = p.I32("");
        const double width = p.F64("");
        if (!std::isfinite(width) || width < 0 || view->FrameTyp < 0 || view->FrameTyp > frbAll) Damaged("Rahmen");
        view->FrameWidth = width;
        view->FrameColor = p.U32("");
        view->FillColor = p.U32("");
        break;
      }
      case kTagVisible:
        Expect(p, 1, "Sichtbar");
        view->Visible = p.Bool("Sichtbar");
        break;
      case kTagMemoLine:
        view->Memo.push_back(p.Rest());
        break;
      case kTagFont: {
        if (base != gtMemo || p.Remaining() < 16) Damaged("Schrift");
        auto& memo = static_cast<TfrMemoView&>(*view);
        memo.Font.Size = p.I32("");
        memo.Font.Style = p.I32("");
        memo.Font.Color = p.U32("");
        memo.Font.CharSet = p.I32("");
        memo.Font.Name = p.Rest();
        if (memo.Font.Style < 0 || memo.Font.Style > 15) Damaged("Schrift");
        break;
      }
      case kTagAlign: {
        Expect(p, 4, "Ausrichtung im Bereich");
        const int32_t align = p.I32("");
        if (align < 0 || align > 7) Damaged("Ausrichtung im Bereich");
        view->Align = align;
        break;
      }
      case kTagFrameStyle: {
        Expect(p, 4, "Linienart");
        const int32_t style = p.I32("");
        if (style < 0 || style > 5) Damaged("Linienart");
        view->FrameStyle = style;
        break;
      }
      case kTagFormat: {
        if (base != gtMemo || p.Remaining() < 4) Damaged("Format");
        auto& memo = static_cast<TfrMemoView&>(*view);
        memo.Format = p.I32("");
        memo.FormatStr = p.Rest();
        break;
      }
      case kTagBandColumns: {
        if (base != gtBand) Damaged("Bereichsspalten");
        Expect(p, 12, "Bereichsspalten");
        auto& band = static_cast<TfrBandView&>(*view);
        band.Columns = p.I32("");
        band.ColumnGap = p.I32("");
        band.ColumnWidth = p.I32("");
        break;
      }
      case kTagAlignment:
        if (base != gtMemo) Damaged("Ausrichtung");
        Expect(p, 4, "Ausrichtung");
        static_cast<TfrMemoView&>(*view).Alignment = p.I32("");
        break;
      case kTagPictureKind:
        if (base != gtPicture) Damaged("Bildart");
        Expect(p, 4, "Bildart");
        static_cast<TfrPictureView&>(*view).PictureKind = p.I32("");
        break;
      case kTagPicture: {
        if (base != gtPicture) Damaged("Bild");
        const auto bytes = p.Take(p.Remaining(), "Bild");
        auto& picture = static_cast<TfrPictureView&>(*view);
        if (bytes.empty())
          picture.Picture = {};
        else
          picture.Picture = cvd::image::TPicture::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        break;
      }
      case kTagBandType: {
        if (base != gtBand) Damaged("Bereichsart");
        Expect(p, 4, "Bereichsart");
        const int32_t type = p.I32("");
        if (type < 0 || type >= kBandTypeCount) Damaged("Bereichsart");
        static_cast<TfrBandView&>(*view).BandType = static_cast<TfrBandType>(type);
        break;
      }
      case kTagDataSet:
        if (base != gtBand) Damaged("Datenquelle");
        static_cast<TfrBandView&>(*view).DataSet = p.Rest();
        break;
      case kTagGroup:
        if (base != gtBand) Damaged("Gruppenbedingung");
        static_cast<TfrBandView&>(*view).GroupCondition = p.Rest();
        break;
      case kTagChild:
        if (base != gtBand) Damaged("Unterbereich");
        static_cast<TfrBandView&>(*view).ChildBand = p.Rest();
        break;
      case kTagSubPage:
        if (base != gtSubReport) Damaged("Unterbericht");
        Expect(p, 4, "Unterbericht");
        static_cast<TfrSubReportView&>(*view).SubPage = p.I32("");
        break;
      default:
        Damaged("unbekannter Objektsatz " + std::to_string(tag));
    }
  }
  return view;
}

std::unique_ptr<TfrPage> ReadPage(TReader& body, const TfrReport& report) {
  auto page = std::make_unique<TfrPage>();
  while (!body.AtEnd()) {
    TReader p({});
    const uint16_t tag = body.Record(p);
    switch (tag) {
      case kTagPaper: {
        Expect(p, 13, "Papier");
        const int32_t code = p.I32("");
        const int32_t width = p.I32("");
        const int32_t height = p.I32("");
        const uint8_t orientation = p.U8("");
        if (orientation > 1 || PaperIndexOf(code) < 0) Damaged("Papier");
        page->SetPaper(code, width, height,
                       orientation == 1 ? TPrinterOrientation::poLandscape : TPrinterOrientation::poPortrait);
        break;
      }
      case kTagMargins:
        Expect(p, 16, "R\xE4" "nder");
        page->pgMargins.Left = p.I32("");
        page->pgMargins.Top = p.I32("");
        page->pgMargins.Right = p.I32("");
        page->pgMargins.Bottom = p.I32("");
        break;
      case kTagColumns:
        Expect(p, 8, "Spalten");
        page->ColCount = p.I32("");
        page->ColGap = p.I32("");
        break;
      case kTagNoMargins:
        page->UseMargins = !p.Bool("R\xE4" "nder");
        break;
      case kTagView:
        page->Objects.push_back(ReadView(p, report));
        break;
      default:
        Damaged("unbekannter Seitensatz " + std::to_string(tag));
    }
  }
  return page;
}

}  // namespace

std::vector<uint8_t> TfrReport::SaveToBytes() const {
  TWriter w;
  w.Raw(kMagic, sizeof kMagic);
  w.U16(kFormat);
  w.Text(kTagTitle, Title);
  w.Flag(kTagDoublePass, DoublePass);
  for (const auto& page : Pages) WritePage(w, *page);
  return std::move(w.bytes);
}

void TfrReport::LoadFromBytes(std::span<const uint8_t> bytes) {
  Clear();
  TReader in(bytes);
  const auto magic = in.Take(sizeof kMagic, "Kennung");
  if (std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0) Damaged("Kennung");
  if (in.U16("Format") != kFormat) Damaged("Format");
  std::string title;
  bool doublePass = false;
  std::vector<std::unique_ptr<TfrPage>> pages;
  while (!in.AtEnd()) {
    TReader p({});
    const uint16_t tag = in.Record(p);
    switch (tag) {
      case kTagTitle:
        title = p.Rest();
        break;
      case kTagDoublePass:
        Expect(p, 1, "Zwei Durchl\xE4" "ufe");
        doublePass = p.Bool("Zwei Durchl\xE4" "ufe");
        break;
      case kTagPage:
        pages.push_back(ReadPage(p, *this));
        break;
      default:
        Damaged("unbekannter Berichtssatz " + std::to_string(tag));
    }
  }
  for (const auto& page : pages)
    for (const auto& view : page->Objects)
      if (BaseKindOf(*view) == gtSubReport) {
        const int sub = static_cast<const TfrSubReportView&>(*view).SubPage;
        if (sub < 0 || static_cast<size_t>(sub) >= pages.size()) Damaged("Unterberichtsseite");
      }
  Pages = std::move(pages);
  Title = std::move(title);
  DoublePass = doublePass;
}

// ----- dump ------------------------------------------------------------------

std::string DumpReport(const TfrReport& report) {
  std::ostringstream out;
  out << "report title=\"" << report.Title << "\" doublePass=" << report.DoublePass << "\n";
  for (size_t i = 0; i < report.Pages.size(); ++i) {
    const TfrPage& page = *report.Pages[i];
    out << "page " << i << " paper=" << page.pgSize << " " << page.pgWidth << "x" << page.pgHeight
        << " or=" << static_cast<int>(page.pgOr) << " margins=" << page.pgMargins.Left << ","
        << page.pgMargins.Top << "," << page.pgMargins.Right << "," << page.pgMargins.Bottom
        << " columns=" << page.ColCount << " gap=" << page.ColGap << (page.UseMargins ? "" : " noMargins") << "\n";
    for (const auto& view : page.Objects) {
      out << "  " << view->ClassName() << " typ=" << view->Typ() << " \"" << view->Name << "\" (" << view->x << ","
          << view->y << "," << view->dx << "," << view->dy << ") flags=" << view->Flags
          << " frame=" << view->FrameTyp << "/" << view->FrameWidth << "/" << std::hex << view->FrameColor
          << " fill=" << view->FillColor << std::dec;
      if (!view->Visible) out << " hidden";
      if (view->Align != 0) out << " align=" << view->Align;
      if (view->FrameStyle != 0) out << " frameStyle=" << view->FrameStyle;
      switch (BaseKindOf(*view)) {
        case gtMemo: {
          const auto& memo = static_cast<const TfrMemoView&>(*view);
          out << " font=" << memo.Font.Name << "/" << memo.Font.Size << "/" << memo.Font.Style << "/" << std::hex
              << memo.Font.Color << std::dec << "/" << memo.Font.CharSet << " align=" << memo.Alignment;
          if (memo.Format != 0 || !memo.FormatStr.empty()) out << " format=" << memo.Format << "/" << memo.FormatStr;
          break;
        }
        case gtPicture: {
          const auto& picture = static_cast<const TfrPictureView&>(*view);
          out << " pictureKind=" << picture.PictureKind << " picture=" << picture.Picture.Bytes.size() << "B";
          break;
        }
        case gtBand: {
          const auto& band = static_cast<const TfrBandView&>(*view);
          out << " " << BandTypeName(band.BandType);
          if (!band.DataSet.empty()) out << " dataset=" << band.DataSet;
          if (!band.GroupCondition.empty()) out << " group=" << band.GroupCondition;
          if (!band.ChildBand.empty()) out << " child=" << band.ChildBand;
          if (band.Columns != 1 || band.ColumnGap != 0 || band.ColumnWidth != 0)
            out << " columns=" << band.Columns << "/" << band.ColumnGap << "/" << band.ColumnWidth;
          break;
        }
        case gtSubReport:
          out << " subPage=" << static_cast<const TfrSubReportView&>(*view).SubPage;
          break;
        default:
          break;
      }
      out << "\n";
      for (const std::string& line : view->Memo) out << "    | " << line << "\n";
    }
  }
  return out.str();
}

}  // namespace cvd::report
