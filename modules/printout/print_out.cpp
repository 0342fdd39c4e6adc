// TCvdPrintOut: units and geometry, output and its two file writers, text
// runs, fonts and styles, saving, and the print output's dot commands.
#include "modules/printout/print_out.h"

#include "platform/os/text_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace cvd::printout {

namespace {

// Holds the page geometry in device units and sends text either to the print hooks or to a plain
// or HTML file. Dot lines are parsed into commands, whose effects land in the settings, the job
// flags and the geometry. PrintText splits text at control codes, PrintRun emits the pieces and
// moves X, and NewLine moves Y and starts X afresh. InitPage has to run before positions mean
// anything, since it measures the cell and sets the scale and margins that they rest on.
constexpr std::u16string_view kDotTable = u"PA|EC|MT|PO|PL|PW|PN|FF|CP|NL|ST|GP|HE|AK|NB|DE|RW|GC|HL|AB|PS|DF|MR|MB|MM|HF|FL|EV|DY|DX|VL|HT|DB|SV|";

// The values follow the order of kDotTable, because FindDotCommand derives its answer from the
// position there. A new command must go into both at the same place.
enum : int {
  kPA = 0, kEC, kMT, kPO, kPL, kPW, kPN, kFF, kCP, kNL, kST, kGP, kHE, kAK, kNB, kDE, kRW, kGC, kHL,
  kAB, kPS, kDF, kMR, kMB, kMM, kHF, kFL, kEV, kDY, kDX, kVL, kHT, kDB, kSV,
};

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? c - 32 : c; }
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return s;
}

std::string ToAnsi(std::u16string_view s) { return os::WideToAnsi(s); }

// Clamps instead of wrapping, so that a later cast to int16_t keeps the sign: 40000 becomes 32767.
int32_t Cap(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767)); }

}  // namespace

// The four marks are consecutive codes, which lets WriteText pick the entity by offset. A "<" that
// was not marked is written as it stands and so works as a tag in an HTML file.
std::u16string MarkForHtml(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    switch (c) {
      case u'<': c = kHtmlMarkFirst; break;
      case u'>': c = kHtmlMarkFirst + 1; break;
      case u'&': c = kHtmlMarkFirst + 2; break;
      case u'"': c = kHtmlMarkFirst + 3; break;
      default: break;
    }
  }
  return out;
}

// ============================================================================
// dot-command lines
// ============================================================================

int FindDotCommand(std::u16string_view name) {
  // Two letters decide, so "page" finds PA. A one-letter name is padded with a blank and matches
  // nothing.
  std::u16string key;
  key.push_back(name.empty() ? u' ' : Upper(name[0]));
  key.push_back(name.size() < 2 ? u' ' : Upper(name[1]));
  key.push_back(u'|');
  const size_t at = kDotTable.find(key);
  if (at == std::u16string_view::npos) return kNoDotCommand;
  // Entries are three characters wide: "MT|" stands at 6, and 7 / 3 gives 2, the value of kMT.
  return static_cast<int>((at + 1) / 3);
}

std::vector<TDotCommand> ParseDotLine(std::u16string_view line) {
  std::vector<TDotCommand> out;
  size_t i = line.find(u'.');
  // A line without a dot yields an empty list, since reading then starts at its end.
  i = i == std::u16string_view::npos ? line.size() : i + 1;
  auto skipBlanks = [&] {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
  };
  skipBlanks();
  // At least two characters must be left for a name; a single trailing letter is passed over
  // without an entry.
  while (i + 2 <= line.size()) {
    TDotCommand cmd;
    cmd.Column = i;
    const size_t start = i;
    while (i < line.size() && IsLetter(line[i])) ++i;
    const std::u16string_view name = line.substr(start, i - start);
    skipBlanks();
    int32_t n = 0;
    while (i < line.size() && line[i] >= u'0' && line[i] <= u'9') {
      // Digits past the limit are read but not added, so the number cannot overflow: 123456 gives
      // 12345, and the largest result is 64999.
      if (n < 6500) n = n * 10 + (line[i] - u'0');
      ++i;
    }
    cmd.Number = n;
    cmd.Index = FindDotCommand(name);
    out.push_back(cmd);
    // The unknown command is already in the list, with its column, so the caller can report it;
    // nothing after it is parsed.
    if (cmd.Index == kNoDotCommand) break;
    skipBlanks();
    // A comma is what joins commands: ".MT 3, PL 60" gives MT at column 1 and PL at column 7.
    // Other text after the number ends the list.
    if (i >= line.size() || line[i] != u',') break;
    ++i;
    skipBlanks();
  }
  return out;
}

// ============================================================================
// life
// ============================================================================

TCvdPrintOut::TCvdPrintOut() : hooks_(CompleteHooks({})) {}

TCvdPrintOut::~TCvdPrintOut() {
  // CloseOutput can throw, which a destructor must not, so the file is closed here directly and
  // gets no HTML tail.
  if (file_.is_open()) file_.close();
}

void TCvdPrintOut::SetHooks(TPrintHooks hooks) { hooks_ = CompleteHooks(std::move(hooks)); }

bool TCvdPrintOut::IsConsistent() const {
  // ToDeviceX and ToDeviceY divide by these denominators, so neither may be zero.
  return anchors_.size() <= kMaxAnchors && fonts_.size() <= kMaxFonts && xDen_ != 0 && yDen_ != 0 &&
         file_.is_open() == (open_ && toFile_);
}

// ============================================================================
// output and the file writers
// ============================================================================

int TCvdPrintOut::OpenOutput(int fileFormat, const std::string& fileName) {
  // An output still open is ended first, so the earlier document gets its tail or its EndDoc.
  if (open_) CloseOutput();
  toFile_ = !fileName.empty();
  format_ = fileFormat;
  fileName_ = fileName;
  if (!toFile_) {
    const int r = hooks_.BeginDoc();
    // Set whatever BeginDoc answered, so a later CloseOutput calls EndDoc even after a failed
    // start.
    open_ = true;
    return r;
  }
  file_.open(fileName, std::ios::binary | std::ios::trunc);
  if (!file_.is_open()) {
    toFile_ = false;
    if (site_) {
      std::u16string name(fileName.begin(), fileName.end());
      site_->SetError(kErrWriteFailed, name);
    }
    return -kErrWriteFailed;
  }
  open_ = true;
  htmlOpen_.clear();
  if (format_ == kFileFormatHtml) {
    WriteRaw("<html>\r\n<head>\r\n"
             "  <meta http-equiv=\"content-type\" content=\"text/html; charset=ISO-8859-1\">\r\n"
             "</head>\r\n<body>\r\n");
  }
  return 0;
}

void TCvdPrintOut::CloseOutput() {
  if (!open_) return;
  open_ = false;
  if (!toFile_) {
    (void)hooks_.EndDoc();
    return;
  }
  if (format_ == kFileFormatHtml) {
    while (!htmlOpen_.empty()) HtmlClose(htmlOpen_.back().first);
    WriteRaw("</body>\r\n</html>\r\n");
  }
  file_.close();
  // Writes are buffered, so a full disk may first show when close flushes; the state is read here
  // and reported below, once toFile_ is reset.
  const bool failed = file_.fail();
  toFile_ = false;
  if (failed) throw std::runtime_error("cannot write " + fileName_);
}

void TCvdPrintOut::WriteRaw(std::string_view bytes) {
  // Without an open file the bytes are dropped.
  if (!file_.is_open()) return;
  file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file_) throw std::runtime_error("cannot write " + fileName_);
}

void TCvdPrintOut::WriteText(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    // Control codes have no place in the file and vanish here.
    if (c < 32) continue;
    if (c >= kHtmlMarkFirst && c <= kHtmlMarkLast) {
      if (IsHtml()) {
        static constexpr const char* kEntities[] = {"&lt;", "&gt;", "&amp;", "&quot;"};
        out += kEntities[c - kHtmlMarkFirst];
      } else {
        out.push_back(static_cast<char>(HtmlMarkedChar(c)));  // plain ASCII
      }
      continue;
    }
    out.push_back(static_cast<char>(os::WideCharToAnsi(c)));
  }
  WriteRaw(out);
}

// ============================================================================
// units and geometry
// ============================================================================

int32_t TCvdPrintOut::ToDeviceX(int64_t v) const noexcept {
  // The product is taken in 64 bits and just the upper end is limited; negative values pass
  // through.
  return static_cast<int32_t>(std::min<int64_t>(v * xNum_ / xDen_, 32767));
}
int32_t TCvdPrintOut::ToDeviceY(int64_t v) const noexcept {
  return static_cast<int32_t>(std::min<int64_t>(v * yNum_ / yDen_, 32767));
}
int32_t TCvdPrintOut::FromDeviceX(int64_t v) const noexcept {
  // The max keeps an unset or zero scale from dividing by zero. Both directions truncate, so a
  // round trip can lose one: at 3000/254, 25 becomes 295 and comes back as 24.
  return Cap(v * xDen_ / std::max<int32_t>(xNum_, 1));
}
int32_t TCvdPrintOut::FromDeviceY(int64_t v) const noexcept {
  return Cap(v * yDen_ / std::max<int32_t>(yNum_, 1));
}

void TCvdPrintOut::UpdateScale() {
  if (mm_ <= 0) {
    xNum_ = cellW_;
    yNum_ = cellH_;
    xDen_ = yDen_ = 1;
    return;
  }
  int rx = 0, ry = 0;
  hooks_.GetResolution(rx, ry);
  xNum_ = rx * mm_;
  yNum_ = ry * mm_;
  // An inch has 254 tenths of a millimetre and the resolution is per inch. With 300 units per inch
  // and mm_ at 10, a value of 25 millimetres becomes 25 * 3000 / 254 = 295.
  xDen_ = yDen_ = 254;
}

void TCvdPrintOut::InitPage(int32_t footerHeight) {
  int w = 0, h = 0;
  hooks_.TextExtent(u"A", -1, w, h);
  cellW_ = static_cast<int16_t>(Cap(w));
  cellH_ = static_cast<int16_t>(Cap(h));
  ClearAnchors();
  // Has to follow the measuring of the cell, which it may use as the scale, and precede the
  // margins, which are converted with it.
  UpdateScale();
  geo_.PageWidth = Cap(settings_.PageWidth);
  geo_.PageLength = Cap(settings_.PageLength);
  geo_.TopMargin = ToDeviceY(settings_.TopMargin);
  geo_.BottomMargin = ToDeviceY(settings_.BottomMargin);
  geo_.LeftMargin = ToDeviceX(settings_.LeftMargin);
  geo_.RightMargin = ToDeviceX(settings_.RightMargin);
  geo_.FooterHeight = Cap(footerHeight);
  geo_.StepX = cellW_;
  geo_.TolY = cellH_ / 2;
  geo_.ColumnOffset = geo_.X = geo_.Y = 0;
  // With no font name remembered, the next SetFont on an HTML page writes its tag even if the font
  // is the one used before.
  currentFont_.clear();
  footerLineHeight_ = 100;
}

void TCvdPrintOut::GotoLine(int32_t line) {
  // Counts from the top margin, with 0 as the first line. X goes to 0, the state in which
  // StartLine applies the left margin.
  geo_.Y = Cap(geo_.TopMargin + static_cast<int64_t>(line) * cellH_);
  geo_.X = 0;
  blockStartY_ = lastHLineY_ = lastVLineX_ = 0;
}

void TCvdPrintOut::NextColumn(int columns) {
  // A width of 1000 with margins of 50 and three columns moves the offset by 300. Zero columns
  // count as one, which avoids a division by zero.
  geo_.ColumnOffset += (geo_.PageWidth - geo_.LeftMargin - geo_.RightMargin) / std::max(columns, 1);
  GotoLine(0);
}

void TCvdPrintOut::NewLine() {
  if (toFile_) WriteRaw(IsHtml() ? "<br>\r\n" : "\r\n");
  geo_.Y = Cap(static_cast<int64_t>(geo_.Y) + cellH_);
  geo_.X = 0;
  ++LineCounter;
  // The variable runs one ahead of the counter: when LineCounter goes from 4 to 5, it is set to 6.
  if (site_) site_->SetSystemVariable(4, LineCounter + 1);
}

bool TCvdPrintOut::IsPageFull(int lines) const noexcept {
  // The footer prints in the very strip that the test below keeps clear, so it must not count as a
  // full page.
  if (footerMode_) return false;
  // With a length of 1000, a bottom margin of 50 and a footer of 100 the limit is 850. At Y 840
  // and cells of 10, one line still fits and two do not.
  return static_cast<int64_t>(geo_.Y) + static_cast<int64_t>(lines) * cellH_ >
         static_cast<int64_t>(geo_.PageLength) - geo_.BottomMargin - geo_.FooterHeight;
}

void TCvdPrintOut::SetFooterPosition() {
  geo_.X = 0;
  // The same limit that IsPageFull tests, so the footer begins where body lines must stop.
  geo_.Y = geo_.PageLength - geo_.BottomMargin - geo_.FooterHeight;
  footerMode_ = true;
}

void TCvdPrintOut::StartLine() {
  // X at 0 marks a line not yet begun; once it has moved, later runs on the line get no second
  // margin.
  if (geo_.X != 0) return;
  // A file has no positions, so the margin becomes whole cells of blanks: 35 units at a cell width
  // of 10 give three.
  if (toFile_ && cellW_ > 0 && geo_.LeftMargin > 0) WriteRaw(std::string(geo_.LeftMargin / cellW_, ' '));
  geo_.X = geo_.LeftMargin;
}

void TCvdPrintOut::GotoXY(int64_t x, int64_t y) {
  // An X of 0 again counts as a line start, so the next PrintText moves to the left margin.
  geo_.X = ToDeviceX(x);
  geo_.Y = ToDeviceY(y);
}
int32_t TCvdPrintOut::WhereX() const noexcept { return xNum_ < 1 ? 0 : FromDeviceX(geo_.X); }
int32_t TCvdPrintOut::WhereY() const noexcept { return yNum_ < 1 ? 0 : FromDeviceY(geo_.Y); }

void TCvdPrintOut::ResetJobFlags() {
  jobFlags_ = TJobFlags{};
  // These four start switched on, so a plain TJobFlags{} is not the state a job begins with.
  jobFlags_.GC = jobFlags_.NL = jobFlags_.HF = jobFlags_.FL = true;
}

// ============================================================================
// settings
// ============================================================================

void TCvdPrintOut::SetTopMargin(int32_t v, bool settingsOnly) {
  // The settings keep the caller's unit, while geo_ holds device units; InitPage converts again
  // from the settings for each page it sets up.
  settings_.TopMargin = static_cast<int16_t>(Cap(v));
  if (settingsOnly || !HasPageWidth()) return;
  geo_.TopMargin = ToDeviceY(v);
  // Unlike the other margins, this one also moves the cursor, to the new top.
  geo_.Y = geo_.TopMargin;
}
void TCvdPrintOut::SetLeftMargin(int32_t v, bool settingsOnly) {
  settings_.LeftMargin = static_cast<int16_t>(Cap(v));
  if (!settingsOnly && HasPageWidth()) geo_.LeftMargin = ToDeviceX(v);
}
void TCvdPrintOut::SetRightMargin(int32_t v, bool settingsOnly) {
  settings_.RightMargin = static_cast<int16_t>(Cap(v));
  if (!settingsOnly && HasPageWidth()) geo_.RightMargin = ToDeviceX(v);
}
void TCvdPrintOut::SetBottomMargin(int32_t v, bool settingsOnly) {
  settings_.BottomMargin = static_cast<int16_t>(Cap(v));
  if (!settingsOnly && HasPageWidth()) geo_.BottomMargin = ToDeviceY(v);
}
void TCvdPrintOut::SetPageLength(int32_t v, bool settingsOnly) {
  // Before the page size is known there is nothing to change.
  if (settingsOnly || !HasPageWidth()) return;
  // Both blocks hold device units here, unlike the margins, which is why InitPage merely caps the
  // value and DotCommandValue converts it back.
  geo_.PageLength = settings_.PageLength = ToDeviceY(v);
}
void TCvdPrintOut::SetPageWidth(int32_t v, bool settingsOnly) {
  if (settingsOnly || !HasPageWidth()) return;
  geo_.PageWidth = settings_.PageWidth = ToDeviceX(v);
}
void TCvdPrintOut::SetMeasure(int32_t v) {
  mm_ = static_cast<int16_t>(Cap(v));
  // Affects later conversions; margins already in geo_ keep their device values until they are set
  // again or InitPage runs.
  if (HasPageWidth()) UpdateScale();
}
void TCvdPrintOut::SetStepX(int32_t v) {
  settings_.StepX = static_cast<int16_t>(Cap(v));
  // Taken over without conversion, and InitPage puts the cell width back.
  geo_.StepX = Cap(v);
}
void TCvdPrintOut::SetStepY(int32_t v) {
  settings_.StepY = static_cast<int16_t>(Cap(v));
  geo_.TolY = Cap(v);
}

void TCvdPrintOut::ApplyDotCommand(int index, int32_t n, bool compilePass) {
  const bool b = n != 0;
  const bool settingsOnly = compilePass;
  // This switch serves both passes. In the compile pass the setters touch the settings alone, and
  // page length and width do nothing.
  switch (index) {
    case kMT: SetTopMargin(n, settingsOnly); break;
    case kPO: SetLeftMargin(n, settingsOnly); break;
    case kPL: SetPageLength(n, settingsOnly); break;
    case kPW: SetPageWidth(n, settingsOnly); break;
    case kPN:
      PageNumber = n;
      if (site_) site_->SetSystemVariable(5, n);
      break;
    case kFF: settings_.FormFeed = b; break;
    case kGP: jobFlags_.GP = b; break;
    case kHE: jobFlags_.HE = b; break;
    // Stored inverted: number 0 sets the field, and DotCommandValue inverts it again when reading.
    case kDE: settings_.DE = n == 0; break;
    case kRW: jobFlags_.Columns = static_cast<int16_t>(Cap(n)); break;
    case kMR: SetRightMargin(n, settingsOnly); break;
    case kMB: SetBottomMargin(n, settingsOnly); break;
    case kMM:
      mm_ = static_cast<int16_t>(Cap(n));
      if (!compilePass && HasPageWidth()) UpdateScale();
      break;
    default: break;
  }
  // What follows draws, moves or changes run state, so it must not happen while the job is being
  // compiled.
  if (compilePass) return;
  switch (index) {
    // The number is ignored: the command clears the flag even when given a 1.
    case kNL: jobFlags_.NL = false; break;
    case kGC: jobFlags_.GC = b; break;
    case kHL: HorizontalLine(b ? n : -1); break;
    case kPS: jobFlags_.PS = b; break;
    case kHF: jobFlags_.HF = b; break;
    case kFL: jobFlags_.FL = b; break;
    case kEV: EndLines(); break;
    case kDY: SetStepY(n); break;
    case kDX: SetStepX(n); break;
    case kVL: VerticalLineAt(n); break;
    default: break;
  }
}

int32_t TCvdPrintOut::DotCommandValue(int index) const {
  switch (index) {
    case kMT: return settings_.TopMargin;
    case kPO: return settings_.LeftMargin;
    case kMR: return settings_.RightMargin;
    case kMB: return settings_.BottomMargin;
    case kPL: return FromDeviceY(settings_.PageLength);
    case kPW: return FromDeviceX(settings_.PageWidth);
    case kFF: return settings_.FormFeed;
    case kGP: return jobFlags_.GP;
    case kHE: return jobFlags_.HE;
    case kDE: return !settings_.DE;
    case kRW: return jobFlags_.Columns;
    case kGC: return jobFlags_.GC;
    case kPS: return jobFlags_.PS;
    case kMM: return mm_;
    case kHF: return jobFlags_.HF;
    case kFL: return jobFlags_.FL;
    default: return 0;
  }
}

// ============================================================================
// text
// ============================================================================

int32_t TCvdPrintOut::TextWidth(std::u16string_view text, int count) const {
  // An empty text or a zero count never reaches the hook; a negative count measures the whole
  // text.
  if (text.empty() || count == 0) return 0;
  int w = 0, h = 0;
  hooks_.TextExtent(text, count, w, h);
  return w;
}

size_t TCvdPrintOut::FitCount(std::u16string_view text, int32_t width) const {
  // Widths grow with the prefix: halve over the prefix length instead of
  // measuring one character after the other.
  std::u16string visible;
  std::vector<size_t> at;  // visible characters before each character of Text
  visible.reserve(text.size());
  at.reserve(text.size() + 1);
  for (const char16_t c : text) {
    at.push_back(visible.size());
    // Codes up to 20 are controls without width, so they are left out of the measured text but
    // still counted in the answer.
    if (c > 20) visible.push_back(c);
  }
  at.push_back(visible.size());
  std::vector<int32_t> cache(visible.size() + 1, -1);
  auto widthOf = [&](size_t n) {
    // Positions that differ by control codes share a visible count, so the cache spares a repeated
    // call to the hook.
    if (cache[n] < 0) cache[n] = n == 0 ? 0 : TextWidth(visible, static_cast<int>(n));
    return cache[n];
  };
  size_t lo = 0, hi = text.size();  // answer in [lo, hi]
  while (lo < hi) {
    // Rounds up so that lo = mid always advances; with 4 and 5 left, rounding down would try 4
    // forever. The result may be 0 when nothing fits.
    const size_t mid = (lo + hi + 1) / 2;
    if (widthOf(at[mid]) <= width) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

std::u16string TCvdPrintOut::FitText(std::u16string_view text, int32_t width) const {
  if (text.size() <= 1 || TextWidth(text) <= width) return std::u16string(text);
  // The whole text is known to be too wide, hence the upper bound. One character is kept even if
  // it does not fit. Six cells of 10 in a width of 35 give three characters.
  size_t lo = 1, hi = text.size() - 1;
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    if (TextWidth(text, static_cast<int>(mid)) <= width) lo = mid;
    else hi = mid - 1;
  }
  return std::u16string(text.substr(0, lo));
}

int32_t TCvdPrintOut::MeasureVisible(std::u16string_view text) const {
  std::u16string visible;
  visible.reserve(text.size());
  for (const char16_t c : text)
    if (c > 20) visible.push_back(c);
  return TextWidth(visible);
}

void TCvdPrintOut::PrintRun(std::u16string_view run) {
  if (run.empty()) return;
  std::u16string text(run);
  // Done before measuring, so that width and cut are those of the blank.
  std::replace(text.begin(), text.end(), u'^', u' ');
  if (toFile_) {
    WriteText(text);
  } else {
    const std::u16string cut = FitText(text, geo_.PageWidth - geo_.RightMargin - geo_.X);
    std::u16string shown = cut;
    // Marks turn back into their characters after the cut; the print routines take plain text, not
    // entities.
    for (char16_t& c : shown)
      if (c >= kHtmlMarkFirst && c <= kHtmlMarkLast) c = HtmlMarkedChar(c);
    // The column offset is added just for drawing, so X stays relative to the print column.
    hooks_.TextOut(geo_.X + geo_.ColumnOffset, geo_.Y, shown);
  }
  // X moves by the width of the whole run, including a part that was cut off.
  geo_.X = Cap(static_cast<int64_t>(geo_.X) + TextWidth(text));
}

void TCvdPrintOut::PrintText(std::u16string_view text) {
  // At depth 0 nothing is printed and the cursor stays where it is.
  if (OutputDepth == 0) return;
  StartLine();
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      // Each of these codes ends the current run. 2, 9, 10 and 13 do nothing more, so a line feed
      // here does not start a new line, and a 13 followed by 10 is skipped as a pair.
      case 2: case 9: case 10: case 13: case kCodeBoldOn: case kCodeBoldOff: case kCodeItalicOn:
      case kCodeItalicOff: case kCodeFont: break;
      default: continue;
    }
    PrintRun(text.substr(start, i - start));
    start = i + 1;
    if (c == kCodeBoldOn) BoldOn();
    else if (c == kCodeBoldOff) BoldOff();
    else if (c == kCodeItalicOn) ItalicOn();
    else if (c == kCodeItalicOff) ItalicOff();
    else if (c == 13 && i + 1 < text.size() && text[i + 1] == 10) start = ++i + 1;
    else if (c == kCodeFont) {
      // The font code is followed by a length unit and the name, so length 2 and "h1" take four
      // units in all. A length beyond the end is cut to the text.
      const size_t len = i + 1 < text.size() ? text[i + 1] : 0;
      const size_t from = std::min(text.size(), i + 2);
      const std::u16string_view name = text.substr(from, len);
      SetFont(name, true);
      // Stands on the last unit of the name, since the loop adds one; the name itself is thereby
      // neither scanned for codes nor printed.
      i = from + name.size() - 1;
      start = from + name.size();
    }
  }
  if (start < text.size()) PrintRun(text.substr(start));
}

// ============================================================================
// fonts and styles
// ============================================================================

int TCvdPrintOut::DefineFont(std::u16string_view text) {
  const size_t eq = text.find(u'=');
  // The form is "name=face,size,styles", as in "h2=Arial,16,b". The answer is 2 without a "=", 1
  // when the table is full and 0 otherwise.
  if (eq == std::u16string_view::npos) return 2;
  TFontDef def;
  def.Name = std::u16string(Trim(text.substr(0, eq)).substr(0, 40));
  std::u16string_view rest = text.substr(eq + 1);
  const size_t c1 = rest.find(u',');
  def.Face = std::u16string(Trim(rest.substr(0, c1)).substr(0, 40));
  if (c1 != std::u16string_view::npos) {
    rest = rest.substr(c1 + 1);
    const size_t c2 = rest.find(u',');
    const std::u16string_view size = Trim(rest.substr(0, c2));
    // A size that is empty or not purely digits leaves the default of TFontDef in place.
    if (!size.empty() && std::all_of(size.begin(), size.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
      int n = 0;
      for (const char16_t c : size) n = std::min(n * 10 + (c - u'0'), 32767);
      def.Size = n;
    }
    if (c2 != std::u16string_view::npos) {
      for (const char16_t c : rest.substr(c2 + 1)) {
        const char16_t u = Upper(c);
        // Letters may be combined, as in "bu"; others, such as the "n" of the default fonts, have
        // no effect.
        if (u == u'B' || u == u'F') def.Bold = true;
        if (u == u'I' || u == u'K') def.Italic = true;
        if (u == u'U') def.Underline = true;
      }
    }
  }
  if (const int found = FindFont(def.Name)) {
    // A known name is replaced in place, before the limit is tested, so redefining works with a
    // full table too.
    fonts_[found - 1] = def;
    return 0;
  }
  if (fonts_.size() >= kMaxFonts) return 1;
  fonts_.push_back(def);
  return 0;
}

void TCvdPrintOut::DefineDefaultFonts() {
  fonts_.clear();
  for (const char16_t* f : {u"h1=Times New Roman,24,b", u"h2=Arial,16,b", u"n1=Times New Roman,12,n",
                            u"n2=Arial,12,n", u"f1=Courier New,12,n", u"f2=FixedSys,9,b"})
    DefineFont(f);
}

int TCvdPrintOut::FindFont(std::u16string_view name) const noexcept {
  for (size_t i = 0; i < fonts_.size(); ++i)
    if (SameText(fonts_[i].Name, name)) return static_cast<int>(i) + 1;
  return 0;
}

void TCvdPrintOut::SetFont(std::u16string_view name, bool apply) {
  const int found = FindFont(name);
  // An unknown name leaves the current font untouched.
  if (found == 0) return;
  const TFontDef def = fonts_[found - 1];
  if (apply && jobFlags_.PageStarted) {
    if (!toFile_) {
      (void)hooks_.SetFont(ToAnsi(def.Face), def.Size, def.Italic, def.Bold, def.Underline);
      // Line advance and page room depend on the cell, so it is measured again in the new font.
      int w = 0, h = 0;
      hooks_.TextExtent(u"A", -1, w, h);
      cellW_ = static_cast<int16_t>(Cap(w));
      cellH_ = static_cast<int16_t>(Cap(h));
    } else if (IsHtml() && !SameText(name, currentFont_)) {
      // HTML sizes are relative steps: 24 gives "+4", 12 gives "+0" and 9 gives "-1", whose sign
      // comes with the number.
      const int n = (def.Size - 12) / 3;
      char buf[160];
      std::snprintf(buf, sizeof buf, n >= 0 ? "<font face=\"%s\" size=\"+%d\">" : "<font face=\"%s\" size=\"%d\">",
                    ToAnsi(def.Face).c_str(), n);
      // The previous font tag is closed first, so font tags replace each other instead of nesting.
      HtmlClose("font");
      HtmlOpen("font", buf);
      if (def.Italic) ItalicOn();
      if (def.Bold) BoldOn();
    }
  }
  currentFont_ = std::u16string(name);
  footerLineHeight_ = static_cast<int16_t>(Cap(std::lround(def.Size * 5.7)));
}

void TCvdPrintOut::HtmlOpen(const std::string& name, const std::string& text) {
  WriteRaw(text);
  htmlOpen_.emplace_back(name, text);
}

void TCvdPrintOut::HtmlClose(const std::string& name) {
  size_t at = htmlOpen_.size();
  while (at > 0 && htmlOpen_[at - 1].first != name) --at;
  if (at == 0) return;  // not open: a closing tag would stand alone
  // Copied before the list is shortened, because these inner tags are reopened below.
  std::vector<std::pair<std::string, std::string>> above(htmlOpen_.begin() + static_cast<ptrdiff_t>(at),
                                                         htmlOpen_.end());
  // Closes from the innermost outwards so that tags stay properly nested. With b and then i open,
  // closing b writes "</i></b>" and then "<i>" again.
  for (size_t i = htmlOpen_.size(); i >= at; --i) WriteRaw("</" + htmlOpen_[i - 1].first + ">");
  htmlOpen_.resize(at - 1);
  for (const auto& tag : above) HtmlOpen(tag.first, tag.second);
}

void TCvdPrintOut::BoldOn() {
  if (IsHtml()) HtmlOpen("b", "<b>");
  else if (!toFile_) hooks_.SetBold(true);
  // In a plain text file this flag is all that changes.
  bold_ = true;
}
void TCvdPrintOut::BoldOff() {
  if (IsHtml()) HtmlClose("b");
  else if (!toFile_) hooks_.SetBold(false);
  bold_ = false;
}
void TCvdPrintOut::ItalicOn() {
  if (IsHtml()) HtmlOpen("i", "<i>");
  else if (!toFile_) hooks_.SetItalic(true);
  italic_ = true;
}
void TCvdPrintOut::ItalicOff() {
  if (IsHtml()) HtmlClose("i");
  else if (!toFile_) hooks_.SetItalic(false);
  italic_ = false;
}

void TCvdPrintOut::SuspendStyles(bool& italic, bool& bold, bool& underline) {
  // The state is handed out before the switches below clear it; the caller gives it back to
  // RestoreStyles.
  italic = italic_;
  bold = bold_;
  underline = underline_;
  if (italic_) ItalicOff();
  if (bold_) BoldOff();
  italic_ = bold_ = underline_ = false;
}

void TCvdPrintOut::RestoreStyles(bool italic, bool bold, bool /*underline*/) {
  // Turns styles on but never off, so it expects them to be off, as SuspendStyles leaves them.
  if (italic) ItalicOn();
  if (bold) BoldOn();
  italic_ = italic;
  bold_ = bold;
}

// ============================================================================
// saving
// ============================================================================

void TCvdPrintOut::SaveLayout() {
  // Layouts form a stack, so saves may nest. The cell size, mm_ and the current font name are not
  // part of the copy.
  layouts_.push_back(TLayout{{xNum_, xDen_, yNum_, yDen_}, geo_, fonts_, settings_, jobFlags_});
}

void TCvdPrintOut::RestoreLayout() {
  if (layouts_.empty()) return;
  TLayout& l = layouts_.back();
  xNum_ = l.Scale[0];
  xDen_ = l.Scale[1];
  yNum_ = l.Scale[2];
  yDen_ = l.Scale[3];
  geo_ = l.Geo;
  fonts_ = std::move(l.Fonts);
  settings_ = l.Settings;
  jobFlags_ = l.Flags;
  // Must come last, since l refers to the entry removed here.
  layouts_.pop_back();
}

void TCvdPrintOut::SaveColumns() {
  savedColumns_.push_back(columns_);
  // The inner user starts with empty buffers, and RestoreColumns discards whatever it left in
  // them.
  columns_ = {};
}

void TCvdPrintOut::RestoreColumns() {
  if (savedColumns_.empty()) return;
  columns_ = std::move(savedColumns_.back());
  savedColumns_.pop_back();
}

void TCvdPrintOut::FreeColumns() { columns_ = {}; }

bool TCvdPrintOut::AnyColumn() const noexcept {
  return std::any_of(columns_.begin(), columns_.end(), [](const TColumnBuffer& c) { return c.InUse; });
}

}  // namespace cvd::printout
