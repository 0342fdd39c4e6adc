// The print statement: item walk, values and their formats, field output,
// line assembly and wrapping, text blocks, memos, pictures, duplicate
// suppression, page overflow with column buffers, and sub-lists.
#include "modules/printout/print_statement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/os/text_codec.h"

namespace cvd::printout {

namespace {

// A format's width that reaches from the position to the right margin.
enum : int32_t { kWidthToRightMargin = -2 };

// In Item these bytes send the item to ValueItem, where the evaluator reads it as a whole. A byte
// that no branch of Item knows ends the statement with kErrOutputFormat.
bool IsExpressionByte(uint8_t b) {
  if (b == 'A' || b == 181 || (b >= 200 && b <= 204) || b == 206 || b == 207) return true;
  if ((b >= 209 && b <= 211) || (b >= 213 && b <= 217) || (b >= 219 && b <= 223)) return true;
  return b == 227 || (b >= 231 && b <= 235) || b == 251 || b == 255;
}

// Items with no value of their own. ValueItem steps over the byte and keeps value_ from the item
// before, so the same value can be printed again in another format.
bool IsFormatOnly(uint8_t b) { return b == 164 || b == 178 || b == 179 || b == 180 || b == 212; }

// Stands for the first byte of an item that is an expression as a whole;
// a variable's byte, which no other item takes.
constexpr uint8_t kAnyExpression = 255;

// Bytes that begin an operand of an expression and nothing else in a print
// statement: number, date and time literals, NULL, a sign and the members
// of the current object. "$(2 * a)" and "$(-a)" begin so.
bool IsOperandOnlyByte(uint8_t b) {
  return b == 'B' || b == 'C' || b == 'D' || b == '@' || b == '^' || b == '_' || b == '`' || b == '?' ||
         b == '-' || (b >= 182 && b <= 184);
}

// Blanks and the bold and italic codes do not count, so a line made up of these alone still passes
// as empty.
bool HasVisible(std::u16string_view s) {
  return std::any_of(s.begin(), s.end(), [](char16_t c) { return c > 32; });
}

// The limit is 20 here, not 32 as in HasVisible: a blank fills a cell of a field, while the bold
// and italic codes take no room.
size_t VisibleLength(std::u16string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char16_t c) { return c > 20; }));
}

// A print statement's run: the statement-local state of one execution.
class TStatementRun {
 public:
  // code_ is only a view, so the statement's bytes must outlive the run. NewStatementLine
  // therefore copies the continuation header before it runs it.
  TStatementRun(TCvdPrintOut& out, TPrintEvaluator& ev, std::string_view code, bool collect)
      : out_(out), ev_(ev), code_(code), collect_(collect) {}

  // Returns 0 or the first error of the statement. ErrorCode of the output serves as the working
  // variable meanwhile and gets its old value back.
  int Run();

 private:
  // The numbers are -1 while not given. Their meaning depends on the value: Decimals is also the
  // line count of a text block or memo and the height of a picture; Advance is also the indent of
  // a memo or the start column of a block's later lines.
  struct TFormat {
    char Kind = ' ';
    char16_t Fill = u' ';
    int32_t Width = -1, Decimals = -1, Advance = -1, Return = -1;
    bool Thousands = false, Suppress = false, Given = false;
  };

  // Positions are 1-based, as pos_ is. Outside the code the answer is 0, which matches no item and
  // no format mark, so callers may look one byte ahead without a test.
  uint8_t Byte(size_t pos) const { return pos >= 1 && pos <= code_.size() ? static_cast<uint8_t>(code_[pos - 1]) : 0; }
  // Keeps the first error, since later ones are mostly its consequences. The constant false lets
  // callers write "return Fail(...)".
  bool Fail(int code) {
    if (out_.ErrorCode == 0) out_.ErrorCode = static_cast<int16_t>(code);
    return false;
  }

  // Handles one item and moves pos_ past it. Run ignores the result and looks at ErrorCode, so a
  // failure has to go through Fail to stop the loop.
  bool Item();
  bool ValueItem(uint8_t b, bool join);
  bool ReadFormat(TFormat& f);
  void OutputByType(const TFormat& f);
  void OutputByKind(const TFormat& f);
  // Marks the line on which a block or memo starts, so that BackToRemembered can place the next
  // column beside it.
  void Remember() {
    rememberedY_ = out_.Geometry().Y;
    rememberedLine_ = out_.LineCounter;
  }
  // Applies only when the format gave its third number. The deepest Y reached so far goes into
  // lowestY_ before Y jumps back up; without that, Run would end the statement inside the longest
  // column.
  void BackToRemembered(const TFormat& f) {
    if (f.Return < 0) return;
    lowestY_ = std::max(lowestY_, out_.Geometry().Y);
    out_.Geometry().Y = rememberedY_;
    out_.LineCounter = rememberedLine_;
  }
  // Tests the whole pending text, not just the new part, so adding blanks to a visible line does
  // not make it count as empty.
  void AppendText(std::u16string_view text) {
    out_.Pending += text;
    lineEmpty_ = !HasVisible(out_.Pending);
  }
  void DuplicateTest();
  void SubList(size_t itemStart);
  void Picture(const TFormat& f);

 public:
  void FlushLine();
  void FieldOut(int32_t width, char16_t fill, int alignment, bool suppressed);
  void PrintTextBlock(int32_t width, int32_t lines, const TFormat& f);
  void PrintMemo(std::u16string_view text, int32_t width, int32_t maxLines, int32_t indent);
  void NewStatementLine(bool atEnd);

 private:
  TCvdPrintOut& out_;
  TPrintEvaluator& ev_;
  std::string_view code_;
  bool collect_;
  size_t pos_ = 1;
  // Tells the conditional breaks and the condition item whether the line holds anything visible.
  // It is not reset when the text is flushed, so a break that follows the flush can still ask
  // about the line just printed.
  bool lineEmpty_ = true;
  // Holds back kItemLineBreak, but not the "/" and "\" breaks. Run sets it from FirstLine and
  // DuplicateTest sets it anew.
  bool suppressBreak_ = false;
  // False from the start of an item that is not joined until its output is done. NewStatementLine
  // reads it to decide whether a new page needs the continuation header.
  bool itemsPrinted_ = false;
  // Line breaks put off to the end of the statement, so that columns still to come can print
  // beside the lines already there.
  int deferred_ = 0;
  // Deepest Y of the side-by-side columns on the current page, -1 for none.
  int32_t lowestY_ = -1;
  // Counts the items that carry a value; font switches and format-only items are left out. Item n
  // owns column buffer n - 1, so the numbering must come out the same each time the statement
  // runs.
  int itemCounter_ = 0;
  int32_t startLeft_ = 0;
  int32_t rememberedY_ = 0, rememberedLine_ = 0;
  // Taken once at the start, so a buffer filled during this run does not change how its later
  // items get their values.
  bool columnsInUse_ = false;
  TPrintValue value_;
  // True for the job's own text and for font codes, which go into HTML unmarked; values of columns
  // and expressions are marked first.
  bool literal_ = false;
  size_t statementStart_ = 1;
};

// ============================================================================
// statement start and end
// ============================================================================

int TStatementRun::Run() {
  // Before a page has started the statement prints nothing and reports no error.
  if (!out_.JobFlags().PageStarted) return 0;
  const TGeometry& g = out_.Geometry();
  // The printable area must hold two lines and two characters. With a line height of 100, a page
  // length of 1000 and 850 taken by margins and footer, 150 is left, less than 200, and the
  // statement is refused before it has changed anything.
  if (g.PageLength - g.TopMargin - g.BottomMargin - g.FooterHeight < 2 * out_.LineHeight() ||
      g.PageWidth - g.LeftMargin - g.RightMargin < 2 * out_.CharWidth())
    return kErrPageTooSmall;
  // Statements nest through sub-lists, page headers and footers, all sharing one Pending. The
  // caller's unfinished line is set aside here and put back at the end.
  const std::u16string callerPending = std::move(out_.Pending);
  out_.Pending.clear();
  startLeft_ = g.LeftMargin;
  const int16_t errorBefore = out_.ErrorCode;
  out_.ErrorCode = 0;
  suppressBreak_ = out_.FirstLine;
  out_.FirstLine = false;
  columnsInUse_ = out_.AnyColumn();

  while (out_.ErrorCode == 0 && pos_ <= code_.size()) Item();

  // A collecting run prints nothing. Its text becomes one entry for the caller to sort or join,
  // and an empty text gives an entry too.
  if (collect_ && out_.Collector) {
    out_.Collector->push_back(out_.Pending);
    out_.Pending.clear();
  } else {
    FlushLine();
    // Columns that went back up may have left Y above the end of the longest one; the next output
    // has to start below it.
    if (lowestY_ >= 0) out_.Geometry().Y = std::max(out_.Geometry().Y, lowestY_);
    // Y is at the lowest column by now, so the breaks put off by "\" and by short text blocks
    // cannot run into a neighbour.
    for (; deferred_ > 0; --deferred_) {
      NewStatementLine(true);
      out_.Geometry().X = 0;
    }
  }
  out_.Pending = callerPending;
  // Restores the margin also after an item failed halfway.
  out_.Geometry().LeftMargin = startLeft_;
  const int error = out_.ErrorCode;
  out_.ErrorCode = errorBefore;
  return error;
}

// ============================================================================
// items
// ============================================================================

bool TStatementRun::Item() {
  const size_t itemStart = pos_;
  uint8_t b = Byte(pos_);
  bool join = false;
  // Both signs join the item to the pending text, so ValueItem will not flush first; the comma
  // adds ", " as well. A sign with nothing behind it is an error.
  if (b == '+' || b == ',') {
    join = true;
    if (b == ',') AppendText(u", ");
    b = Byte(++pos_);
    if (pos_ > code_.size()) return Fail(kErrOutputFormat);
  }
  // A column or a bracketed group that an operator follows is the first
  // operand of an expression, which the solver reads as a whole.
  if (IsOperandOnlyByte(b) ||
      ((b == kItemColumn || b == kItemLinkedColumn || b == '(') && ev_.OperandContinues(code_, pos_)))
    return ValueItem(kAnyExpression, join);
  switch (b) {
    case kItemLineBreak:
      // A line with nothing visible, or one whose break is held back, gets no new line.
      ++pos_;
      if (!lineEmpty_ && !suppressBreak_) NewStatementLine(false);
      return true;
    case '!':
      ++pos_;
      DuplicateTest();
      return true;
    case '/':
    case '\\':
    case kItemBreakNotEmpty: {
      ++pos_;
      // The text goes out before the break is decided. "/" breaks even an empty line, "\" puts the
      // break of an empty line off to the end of the statement, and kItemBreakNotEmpty drops it.
      FlushLine();
      if (b == '\\' && lineEmpty_) {
        ++deferred_;
        return true;
      }
      if (b != '/' && lineEmpty_) return true;
      // Passes atEnd only when this is the last item and no deferred breaks follow, because a
      // closing break can do without a page change.
      NewStatementLine(pos_ > code_.size() && deferred_ == 0);
      return true;
    }
    case kItemCondition:
      ++pos_;
      if (Byte(pos_) == kItemConditionCode) {
        TPrintValue v;
        if (const int rc = ev_.Evaluate(code_, pos_, v); rc != 0) return Fail(rc);
        // A numeric result of 0 discards the pending line. A text result, or a number other than
        // 0, leaves the decision to whether the line was empty before.
        if (v.Number == 0 && v.Type != kPrintWide && v.Type != kPrintText) lineEmpty_ = true;
      }
      if (lineEmpty_) out_.Pending.clear();
      return true;
    case 'K': ++pos_; out_.EndLines(); return true;
    case 'J': ++pos_; out_.AddAnchor(); return true;
    case 'L':
      ++pos_;
      // X of 0 means that nothing stands on the line yet, so the step has to count from the left
      // margin rather than from the paper's edge.
      if (out_.Geometry().X == 0) out_.Geometry().X = out_.Geometry().LeftMargin;
      out_.Geometry().X += out_.Geometry().StepX;
      return true;
    case 'I': {
      ++pos_;
      const int32_t n = ev_.ReadOptionalNumber(code_, pos_);
      out_.HorizontalLine(n < 0 ? -1 : n);
      return true;
    }
    case '(':
    // Brackets that merely group items print nothing. One that begins an expression was already
    // sent to ValueItem above.
    case ')': ++pos_; return true;
    // The byte after "E" belongs to the item and is skipped unread.
    case 'E': pos_ += 2; return true;
    case kItemSubList: SubList(itemStart); return true;
    default: break;
  }
  if (b == 'H' || b == kItemColumn || b == kItemLinkedColumn || IsFormatOnly(b) || IsExpressionByte(b))
    return ValueItem(b, join);
  return Fail(kErrOutputFormat);
}

bool TStatementRun::ValueItem(uint8_t b, bool join) {
  TFormat f;
  // A format-only item must not clear value_, because it prints the value of the item before it.
  if (!IsFormatOnly(b)) {
    value_ = TPrintValue{};
    literal_ = false;
  }
  if (b == 'H') {
    const size_t len = Byte(pos_ + 1);
    // The item is "H", a length byte and the name. For length 5 at position 1 the name takes
    // positions 3 to 7. The substr below starts at pos_ + 1 because it counts from 0, while pos_
    // counts from 1.
    if (pos_ + 1 + len > code_.size()) return Fail(kErrOutputFormat);
    std::u16string sw(1, kCodeFont);
    sw.push_back(static_cast<char16_t>(len));
    sw += os::AnsiToWide(code_.substr(pos_ + 1, len));
    value_.Type = kPrintText;
    value_.Text = sw;
    literal_ = true;
    pos_ += 2 + len;
  } else if (b == kItemColumn) {
    if (pos_ + 3 > code_.size()) return Fail(kErrOutputFormat);
    const uint8_t table = Byte(pos_ + 1);
    // The column number is stored low byte first: bytes 2 and 1 give 2 + 256 = 258.
    const uint16_t column = static_cast<uint16_t>(Byte(pos_ + 2) | (Byte(pos_ + 3) << 8));
    pos_ += 4;
    ++itemCounter_;
    if (const int rc = ev_.ReadColumn(table, column, value_); rc != 0) return Fail(rc);
    // Set after the read, so that OutputByType may fall back on the column's own number of
    // decimals.
    value_.FromColumn = true;
  } else if (b == kItemLinkedColumn) {
    const size_t n = Byte(pos_ + 1);
    // The count byte n is followed by n + 1 groups of three bytes. With n = 1 the chain has 6
    // bytes and the item 8. The chain handed to the evaluator starts after the count byte.
    const size_t len = (n + 1) * 3;
    if (pos_ + 1 + len > code_.size()) return Fail(kErrOutputFormat);
    const std::string_view chain = code_.substr(pos_ + 1, len);
    pos_ += 2 + len;
    ++itemCounter_;
    if (const int rc = ev_.ReadLinkedColumn(chain, value_); rc != 0) return Fail(rc);
    value_.FromColumn = true;
  } else if (IsFormatOnly(b)) {
    ++pos_;
  } else {
    const size_t start = pos_;
    ++itemCounter_;
    if (const int rc = ev_.Evaluate(code_, pos_, value_); rc != 0) return Fail(rc);
    if (pos_ <= start) return Fail(kErrOutputFormat);  // an evaluator that does not move would loop
    // The job's own text is a single wide-text literal: "A", u16 count, units.
    if (b == 'A' && start + 2 <= code_.size()) {
      const size_t n = Byte(start + 1) | (Byte(start + 2) << 8);
      // The item is a pure literal only if the evaluator stopped right behind it. With 3
      // characters that is 1 + 2 + 6 = 9 bytes after the start; if an operator follows, it stops
      // elsewhere and the result is treated as data.
      literal_ = pos_ == start + 3 + 2 * n;
    }
  }
  // While column buffers wait, every item takes its value from its buffer.
  if (columnsInUse_ && !IsFormatOnly(b) && b != 'H') {
    TPrintValue v;
    // The value was still read above, because that moves pos_ and the counter. It is replaced by
    // the rest waiting in the item's buffer, or by an empty value when this column had finished.
    if (itemCounter_ >= 1 && itemCounter_ <= kColumnBuffers && out_.Columns()[itemCounter_ - 1].InUse) {
      TColumnBuffer& c = out_.Columns()[itemCounter_ - 1];
      if (!c.Font.empty()) {
        // The rest begins with codes for the font and styles it stopped in, so it goes on looking
        // the same.
        v.Text.push_back(kCodeFont);
        v.Text.push_back(static_cast<char16_t>(c.Font.size()));
        v.Text += c.Font;
      }
      if (c.Bold) v.Text.push_back(kCodeBoldOn);
      if (c.Italic) v.Text.push_back(kCodeItalicOn);
      v.Text += c.Text;
      // Frees the slot before printing, so PrintTextBlock can use it again if the rest does not
      // fit on this page either.
      c = TColumnBuffer{};
    }
    value_ = v;
    literal_ = true;
  }
  if (!ReadFormat(f)) return false;
  // An item that is not joined sends out the text gathered before it. This must happen before the
  // width is worked out, since flushing moves X.
  if (!join) {
    FlushLine();
    itemsPrinted_ = false;
  }
  if (f.Width == kWidthToRightMargin) {
    const TGeometry& g = out_.Geometry();
    // With page width 2000, right margin 100 and left margin 200, the width is 1700 at the start
    // of a line (X = 0) and 1400 at X = 500.
    f.Width = g.PageWidth - g.RightMargin - g.X - (g.X == 0 ? g.LeftMargin : 0);
  } else if (f.Width >= 0) {
    // Widths come in user units. A width of -1, not given, stays as it is.
    f.Width = out_.ToDeviceX(f.Width);
  }
  // The type step puts the value into Pending, or prints a memo or picture at once; the kind step
  // then aligns and prints what is pending. The order cannot be swapped.
  OutputByType(f);
  OutputByKind(f);
  itemsPrinted_ = true;
  return out_.ErrorCode == 0;
}

bool TStatementRun::ReadFormat(TFormat& f) {
  const uint8_t k = Byte(pos_);
  // A format is its kind, a width and then options in free order: one fill character, one "F" and
  // up to three numbers, which go to Decimals, Advance and Return in turn. With two numbers,
  // Return stays -1.
  if (k == ':' || k == 'Y' || k == 'Z' || k == 'X') {
    f.Kind = static_cast<char>(k);
    f.Given = true;
    ++pos_;
    int32_t w = -1;
    if (const int rc = ev_.ReadIntArgument(code_, pos_, w); rc != 0) return Fail(rc);
    f.Width = w;
    int numbers = 0;
    for (bool more = true; more && pos_ <= code_.size();) {
      more = false;
      const uint8_t c = Byte(pos_);
      if ((c == '.' || c == '_') && f.Fill == u' ') {
        f.Fill = c;
        ++pos_;
        more = true;
      } else if (c == 'F' && !f.Thousands) {
        f.Thousands = true;
        ++pos_;
        more = true;
      } else if (c == ':' && numbers < 3) {
        const size_t before = pos_;
        const int32_t n = ev_.ReadOptionalNumber(code_, pos_);
        // If the reader did not move there was no number, and the loop ends with the ":" left for
        // the caller.
        if (pos_ != before) {
          (numbers == 0 ? f.Decimals : numbers == 1 ? f.Advance : f.Return) = n;
          ++numbers;
          more = true;
        }
      }
    }
  }
  // After a format "!" suppresses repeated values of that field. Without a format it stays unread,
  // and Item takes it as a duplicate test of the whole line.
  if (Byte(pos_) == '!' && f.Given) {
    f.Suppress = true;
    ++pos_;
  }
  return true;
}

// ============================================================================
// output by print type and by format kind
// ============================================================================

void TStatementRun::OutputByType(const TFormat& f) {
  switch (value_.Type) {
    case kPrintText:
    case kPrintWide:
      if (value_.PictureFile) return Picture(f);
      AppendText(out_.IsHtml() && !literal_ ? MarkForHtml(value_.Text) : value_.Text);
      // Comes after AppendText, which has just set the flag from the text, so that an empty value
      // counts as empty whatever it prints.
      if (value_.Empty) lineEmpty_ = true;
      return;
    case kPrintPicture: return Picture(f);
    case kPrintFloat:
    case kPrintLargeInt: {
      int decimals = f.Decimals;
      // The decimals come from the format, else from the column, else they are 0. A column with
      // two default decimals prints two under a format without decimals, while an expression
      // prints none.
      if (value_.FromColumn && (!f.Given || decimals < 0)) decimals = value_.DefaultDecimals;
      if (decimals < 0) decimals = 0;
      if (value_.Empty) {
        lineEmpty_ = true;
        return;
      }
      AppendText(FormatPrintNumber(value_.Number, decimals, f.Thousands ? u'.' : 0));
      // A number that is 0 still counts as content; only an empty value leaves the line empty.
      lineEmpty_ = false;
      return;
    }
    case kPrintMemo:
      // A memo prints its lines at once instead of filling Pending, so its first line has to be
      // remembered before it starts.
      Remember();
      if (value_.Empty) lineEmpty_ = true;
      PrintMemo(value_.Text, f.Width, f.Decimals, f.Advance >= 0 ? out_.ToDeviceX(f.Advance) : 0);
      return;
    default: return;
  }
}

void TStatementRun::OutputByKind(const TFormat& f) {
  // Y aligns left, Z right and X centred. For ":" the value decides: text goes left or into a
  // block, numbers go right.
  switch (f.Kind) {
    case 'Y': return FieldOut(f.Width, f.Fill, 1, f.Suppress);
    case 'Z': return FieldOut(f.Width, f.Fill, 2, f.Suppress);
    case 'X': return FieldOut(f.Width, f.Fill, 3, f.Suppress);
    case ':': break;
    default: return;
  }
  switch (value_.Type) {
    case kPrintText:
    case kPrintWide:
      if (value_.PictureFile) return;
      Remember();
      // A line count makes the text a block, a width alone makes it a field cut to size, and with
      // neither it wraps freely up to the right margin.
      if (f.Decimals >= 0) PrintTextBlock(f.Width, f.Decimals, f);
      else if (f.Width >= 0) FieldOut(f.Width, f.Fill, 1, f.Suppress);
      else FlushLine();
      return BackToRemembered(f);
    case kPrintFloat:
    case kPrintLargeInt: return FieldOut(f.Width, f.Fill, 2, f.Suppress);
    case kPrintMemo: {
      // When "+" follows, the next item goes on right behind the memo, so no field is closed here.
      if (f.Width == 0 || Byte(pos_) == '+') return;
      int32_t width = f.Width;
      if (f.Advance > 0) width = out_.Geometry().LeftMargin + width - f.Advance;
      if (width >= 0) FieldOut(width, f.Fill, 1, f.Suppress);
      else FlushLine();
      return BackToRemembered(f);
    }
    default: return;
  }
}

void TStatementRun::Picture(const TFormat& f) {
  // While column buffers wait, just the rest of the texts is printed, so pictures are left out.
  // One without a positive width is left out too.
  if (columnsInUse_ || f.Width <= 0) return;
  TGeometry& g = out_.Geometry();
  if (g.X == 0) g.X = g.LeftMargin;
  // Without a height the picture is as high as it is wide.
  const int32_t height = f.Decimals < 0 ? f.Width : out_.ToDeviceY(f.Decimals);
  // The bytes start with a two-byte type, so fewer than two hold no picture. The position still
  // moves below, which keeps the layout the same with and without a picture, and in file output.
  const bool empty = value_.Bytes.size() < 2 && value_.FileName.empty();
  if (!out_.ToFile() && !empty) {
    const TPrintHooks& h = out_.Hooks();
    if (!value_.FileName.empty()) {
      std::ifstream in(value_.FileName, std::ios::binary);
      if (in) {
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        uint8_t kind = 0;
        if (!value_.PictureFile && value_.Bytes.size() >= 2)
          kind = static_cast<uint8_t>(((static_cast<uint8_t>(value_.Bytes[0]) | (static_cast<uint8_t>(value_.Bytes[1]) << 8)) + 1) / 2);
        (void)h.DrawPicture(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), kind,
                            g.X + g.ColumnOffset, g.Y, f.Width, height);
      }
    } else {
      // The type is stored low byte first and is not part of the picture, so the data starts at
      // byte 2. The kind is half the type rounded up: 1 and 2 give 1, 3 and 4 give 2.
      const int type = static_cast<uint8_t>(value_.Bytes[0]) | (static_cast<uint8_t>(value_.Bytes[1]) << 8);
      (void)h.DrawPicture(reinterpret_cast<const uint8_t*>(value_.Bytes.data()) + 2,
                          static_cast<int>(value_.Bytes.size()) - 2, static_cast<uint8_t>((type + 1) / 2),
                          g.X + g.ColumnOffset, g.Y, f.Width, height);
    }
  }
  // With Advance the next item stands to the right of the picture, lowered by that much; otherwise
  // it goes below it.
  if (f.Advance >= 0) {
    g.X += f.Width;
    g.Y += out_.ToDeviceY(f.Advance);
  } else {
    g.Y += height;
  }
}

// ============================================================================
// duplicate suppression
// ============================================================================

void TStatementRun::DuplicateTest() {
  // A repeated text turns into as many blanks as it had visible characters, so items joined behind
  // it keep their column: a second "Smith" becomes five blanks. The line counts as empty from then
  // on.
  if (out_.Pending == out_.LastLine) {
    out_.Pending.assign(VisibleLength(out_.Pending), u' ');
    lineEmpty_ = true;
    return;
  }
  // LastLine has to be read before it is replaced. It is empty for the first text of a list, and
  // the break before that one is held back.
  suppressBreak_ = out_.LastLine.empty();
  out_.LastLine = out_.Pending;
}

// ============================================================================
// field output, line assembly and wrapping
// ============================================================================

void TStatementRun::FieldOut(int32_t width, char16_t fill, int alignment, bool suppressed) {
  if (suppressed) {
    // A repeated value leaves its field blank, fill characters included, but the field keeps its
    // width. A new value becomes the one to compare with.
    if (out_.Pending == out_.LastLine) {
      out_.Pending.clear();
      fill = u' ';
    } else {
      out_.LastLine = out_.Pending;
    }
  }
  TGeometry& g = out_.Geometry();
  // At least 1, because the width is divided by it below.
  const int32_t cell = std::max<int32_t>(out_.CharWidth(), 1);
  if (out_.IsHtml()) {
    // HTML fields are padded but not cut. With width 1000, cell 100 and "abc", 7 blanks are
    // missing; centred, 3 go before and 4 after. A text that is too long gets none.
    const int n = std::max<int>(0, width / cell - static_cast<int>(VisibleLength(out_.Pending)));
    std::string before, after;
    if (alignment == 2) {
      for (int i = 0; i < n; ++i) before += "&nbsp; ";
    } else if (alignment == 3) {
      for (int i = 0; i < n / 2; ++i) before += "&nbsp; ";
      for (int i = n / 2; i < n; ++i) after += " &nbsp;";
    } else {
      for (int i = 0; i < n; ++i) after += " &nbsp;";
    }
    if (!after.empty()) after += " ";
    out_.StartLine();
    // The padding goes through WriteRaw because it is markup, while the text goes through
    // PrintText.
    out_.WriteRaw(before);
    out_.PrintText(out_.Pending);
    out_.WriteRaw(after);
    out_.Pending.clear();
    return;
  }
  if (out_.ToFile()) {
    // A text file counts in whole character cells. A width below one cell gives 0, which leaves
    // nothing but the codes at the front of the text.
    const size_t want = width > 0 ? static_cast<size_t>(width / cell) : 0;
    std::u16string& t = out_.Pending;
    size_t visible = VisibleLength(t);
    if (visible > want) {
      // Cut to the first Want visible characters, keeping style codes.
      std::u16string cut;
      size_t seen = 0;
      for (const char16_t c : t) {
        if (c > 20 && seen == want) break;
        if (c > 20) ++seen;
        cut.push_back(c);
      }
      t = cut;
      visible = want;
    }
    const size_t pad = want - visible;
    if (alignment == 2) {
      t.insert(0, pad, fill);
    } else if (alignment == 3) {
      for (size_t i = 0; i < pad; ++i) {
        // Starts on the right, so an odd padding has its extra character there: 5 gives 3 on the
        // right and 2 on the left.
        if (i % 2 == 0) t.push_back(fill);
        else t.insert(0, 1, fill);
      }
    } else {
      t.append(pad, fill);
    }
    FlushLine();
    return;
  }
  if (width < 1) {
    out_.Pending.clear();
    return;
  }
  const int32_t startX = g.X == 0 ? g.LeftMargin : g.X;
  // FlushLine may wrap to a new line; the counter shows that afterwards, and X is then set from
  // the left margin.
  const int32_t lineBefore = out_.LineCounter;
  std::u16string text = out_.FitText(out_.Pending, width);
  const int32_t textWidth = out_.MeasureVisible(text);
  if ((fill == u'.' || fill == u'_') && !suppressed) {
    const int32_t fillWidth = std::max<int32_t>(out_.TextWidth(std::u16string(1, fill)), 1);
    // Rounded down so the fill stays inside the field: width 1000, text 640 and fill 50 give 7
    // characters. Centred, 4 stand before and 3 after.
    const size_t count = static_cast<size_t>(std::max<int32_t>(0, (width - textWidth) / fillWidth));
    if (alignment == 2) text.insert(0, count, fill);
    else if (alignment == 3) text = std::u16string((count + 1) / 2, fill) + text + std::u16string(count / 2, fill);
    else text.append(count, fill);
  } else if (alignment == 2) {
    // With a blank fill the text is moved instead of padded: a width of 1000 and a text of 640
    // shift it by 360.
    g.X = startX + width - textWidth;
  } else if (alignment == 3) {
    g.X = startX + (width - textWidth) / 2;
  }
  out_.Pending = text;
  FlushLine();
  // The next item starts at the field's edge, however short the text was; this is what keeps
  // columns in line.
  g.X = out_.LineCounter == lineBefore ? startX + width : g.LeftMargin + width;
}

void TStatementRun::FlushLine() {
  // While collecting, the text must stay in Pending until Run hands it over as one entry.
  if (collect_ || out_.Pending.empty()) return;
  std::u16string text = std::move(out_.Pending);
  out_.Pending.clear();
  // A lone style or font code has no width to wrap, so it goes straight to the output.
  const bool oneCode = text.size() == 1 && (text[0] == kCodeBoldOn || text[0] == kCodeBoldOff ||
                                            text[0] == kCodeItalicOn || text[0] == kCodeItalicOff);
  const bool emptyFont = text.size() == 2 && text[0] == kCodeFont && text[1] == 0;
  if (oneCode || emptyFont) {
    out_.PrintText(text);
    return;
  }
  while (!text.empty()) {
    const TGeometry& g = out_.Geometry();
    // Worked out again for each line, since X and, after a page change, other geometry may differ.
    const int32_t room = g.PageWidth - g.RightMargin - g.X - (g.X == 0 ? g.LeftMargin : 0);
    std::u16string rest;
    SplitToWidth(out_, text, rest, room, true);
    out_.PrintText(text);
    text = std::move(rest);
    if (!text.empty()) {
      NewStatementLine(false);
      // X now equals the left margin, so SplitToWidth cannot push the whole word on again and has
      // to take at least one character. Without this the loop might not end.
      out_.Geometry().X = out_.Geometry().LeftMargin;
    }
  }
}

// ============================================================================
// text blocks and memos
// ============================================================================

void TStatementRun::PrintTextBlock(int32_t width, int32_t lines, const TFormat& f) {
  TGeometry& g = out_.Geometry();
  const int32_t savedLeft = g.LeftMargin;
  const int32_t start = g.X == 0 ? g.LeftMargin : g.X;
  // Lines after the first start at the column given by Advance, counted from 1, or below the start
  // of the first line.
  const int32_t edge = f.Advance >= 1 ? out_.ToDeviceX(f.Advance - 1) : start;
  if (width < 0) width = g.PageWidth - g.RightMargin - start;
  std::u16string text = std::move(out_.Pending);
  out_.Pending.clear();
  int printed = 0;
  bool buffered = false;
  while (!text.empty() && printed < lines) {
    // The first line is printed without a page test, so a block puts at least one line on the page
    // it starts on.
    if (printed > 0) {
      // Columns standing side by side must not change the page on their own. The rest goes into
      // the item's buffer with its styles and font, and the neighbours can still finish. Blocks
      // without Return change the page through NewStatementLine.
      if (f.Return >= 0 && out_.IsPageFull(1)) {
        if (itemCounter_ >= 1 && itemCounter_ <= kColumnBuffers) {
          TColumnBuffer& c = out_.Columns()[itemCounter_ - 1];
          c.InUse = true;
          c.Text = text;
          out_.SuspendStyles(c.Italic, c.Bold, c.Underline);
          c.Font = out_.CurrentFont();
        }
        text.clear();
        buffered = true;
        break;
      }
      g.LeftMargin = edge;
      NewStatementLine(false);
    }
    std::u16string rest;
    SplitToWidth(out_, text, rest, width, false);
    out_.PrintText(text);
    ++printed;
    size_t skip = 0;
    while (skip < rest.size() && rest[skip] == u' ') ++skip;
    text = rest.substr(skip);
  }
  // A block keeps its height even when the text is short: 4 lines with 2 printed give 2 more
  // breaks. If "\" follows they are put off to the end of the statement, because another column
  // may come beside the block.
  if (printed < lines && !buffered) {
    if (Byte(pos_) == '\\') {
      deferred_ += lines - printed;
    } else {
      for (int i = printed; i < lines; ++i) {
        g.LeftMargin = edge;
        NewStatementLine(false);
      }
    }
  }
  g.LeftMargin = savedLeft;
}

void TStatementRun::PrintMemo(std::u16string_view memo, int32_t width, int32_t maxLines, int32_t indent) {
  // Paragraphs with style codes inside, one per line break.
  std::vector<std::u16string> paragraphs(1);
  // The narrow copy serves the RTF test and the RTF reader. A plain memo is split from the wide
  // text, so characters outside the code page are not lost.
  const std::string narrow = os::WideToAnsi(memo);
  if (ThvRTFFormatter::IsRtf(narrow)) {
    ThvRTFFormatter& rtf = out_.Rtf();
    rtf.SetText(narrow);
    rtf.Reset();
    // Text inside nested groups is skipped; only what stands at depth 0 or below reaches the
    // paragraphs.
    int depth = 0;
    for (rtf.NextToken(); rtf.Kind() != kRtfEnd; rtf.NextToken()) {
      switch (rtf.Kind()) {
        case kRtfGroupStart: ++depth; break;
        case kRtfGroupEnd: --depth; break;
        case kRtfPar: if (depth <= 0) paragraphs.emplace_back(); break;
        case kRtfText: if (depth <= 0) paragraphs.back() += os::AnsiToWide(rtf.TokenText()); break;
        case kRtfBoldOn: if (depth <= 0) paragraphs.back().push_back(kCodeBoldOn); break;
        case kRtfBoldOff: if (depth <= 0) paragraphs.back().push_back(kCodeBoldOff); break;
        case kRtfItalicOn: if (depth <= 0) paragraphs.back().push_back(kCodeItalicOn); break;
        case kRtfItalicOff: if (depth <= 0) paragraphs.back().push_back(kCodeItalicOff); break;
        default: break;
      }
      if (depth < 0) break;  // the document's own closing brace
    }
    // In RTF only the paragraph token ends a paragraph, so line breaks left in its text turn into
    // blanks.
    for (std::u16string& p : paragraphs) std::replace(p.begin(), p.end(), u'\n', u' '), std::replace(p.begin(), p.end(), u'\r', u' ');
  } else {
    for (size_t i = 0; i < memo.size(); ++i) {
      const char16_t c = memo[i];
      if (c == u'\r' || c == u'\n') {
        paragraphs.emplace_back();
        // Two different break characters in a row count as one, two equal ones as two. CR LF CR LF
        // between "a" and "b" gives "a", an empty paragraph and "b".
        if (i + 1 < memo.size() && (memo[i + 1] == u'\r' || memo[i + 1] == u'\n') && memo[i + 1] != c) ++i;
      } else {
        paragraphs.back().push_back(c);
      }
    }
  }
  TGeometry& g = out_.Geometry();
  const int32_t savedLeft = g.LeftMargin;
  out_.StartLine();
  // Read after StartLine, so it is the real start of the text. It becomes the left margin, and
  // later lines begin below it.
  int32_t edge = g.X;
  if (width < 1) width = g.PageWidth - g.RightMargin - g.X;
  g.LeftMargin = edge;
  int lines = 0;
  bool firstBreak = true;
  auto lineBreak = [&] {
    ++lines;
    // With a limit of 3 the third call answers false, after three printed lines. Breaks between
    // paragraphs count as well.
    if (maxLines >= 1 && lines >= maxLines) return false;
    if (firstBreak && indent > 0) {
      // The indent applies from the second line on, and the width changes so that the right edge
      // stays: edge 500 with width 1000 and indent 200 gives width 1300, ending at 1500 as before.
      width += edge - indent;
      edge = indent;
      g.LeftMargin = edge;
    }
    firstBreak = false;
    NewStatementLine(false);
    g.X = 0;
    out_.StartLine();
    return true;
  };
  for (size_t p = 0; p < paragraphs.size(); ++p) {
    std::u16string_view rest = paragraphs[p];
    while (true) {
      size_t n = out_.FitCount(rest, width);
      if (n < rest.size()) {
        // Goes back to just behind the last blank or hyphen that fits. A word too long for the
        // line is cut where it stops fitting, but at least one character is taken, so the loop
        // moves on.
        size_t cut = n;
        while (cut > 0 && rest[cut - 1] != u' ' && rest[cut - 1] != u'-') --cut;
        n = cut > 0 ? cut : std::max<size_t>(n, 1);
      }
      // An empty paragraph comes through here once with no text; the break after it makes the
      // blank line.
      out_.PrintText(rest.substr(0, n));
      rest.remove_prefix(std::min(n, rest.size()));
      if (rest.empty()) break;
      if (!lineBreak()) {
        g.LeftMargin = savedLeft;
        return;
      }
    }
    if (p + 1 < paragraphs.size() && !lineBreak()) break;
  }
  g.LeftMargin = savedLeft;
}

// ============================================================================
// new lines and page overflow
// ============================================================================

void TStatementRun::NewStatementLine(bool atEnd) {
  const bool header = out_.ContinuationHeader.has_value();
  // The last break of a list with no further record is dropped on a full page; it would otherwise
  // open a page with a header and nothing below it.
  if (atEnd && out_.IsPageFull(1) && header && !out_.MoreRecords) return;
  out_.NewLine();
  // At the end of a statement the page changes here only if another record of a list follows.
  // Otherwise the next output decides.
  if (atEnd && (!header || !out_.MoreRecords)) return;
  if (!out_.IsPageFull(1)) return;
  TGeometry& g = out_.Geometry();
  const int32_t before = g.LeftMargin;
  // Page end and page start run with the statement's own margin, not that of a block or sub-list.
  g.LeftMargin = startLeft_;
  // NewPage may run print statements for footer and header. Waiting buffers would make their items
  // print the rest of this statement's columns.
  out_.SaveColumns();
  if (out_.Site()) out_.Site()->NewPage();
  out_.RestoreColumns();
  g.X = 0;
  // A depth measured on the old page means nothing on the new one, and would push Run's final
  // position down.
  lowestY_ = -1;
  // Inside a sub-list the items to its left are printed again on the new page, at the margin they
  // had, so the remaining records do not stand alone.
  if ((itemsPrinted_ || out_.MoreRecords) && header) {
    const std::string headerCode = *out_.ContinuationHeader;
    const int32_t headerLeft = out_.ContinuationMargin;
    g.LeftMargin = headerLeft;
    const std::u16string pending = std::move(out_.Pending);
    out_.Pending.clear();
    TStatementRun again(out_, ev_, headerCode, false);
    again.Run();
    out_.Pending = pending;
  }
  // The block or sub-list that asked for the line goes on at its own margin.
  g.LeftMargin = before;
}

// ============================================================================
// sub-lists
// ============================================================================

void TStatementRun::SubList(size_t itemStart) {
  // 218, relation set (32), length L, L bytes of nested code, then
  // optionally "G" and a number.
  if (pos_ + 33 > code_.size()) {
    Fail(kErrOutputFormat);
    return;
  }
  const std::string_view set = code_.substr(pos_, 32);
  // The length byte stands 33 bytes after the marker and the nested code right behind it. With
  // length 10 the item takes 44 bytes, which is what pos_ moves by.
  const size_t len = Byte(pos_ + 33);
  if (pos_ + 33 + len > code_.size()) {
    Fail(kErrOutputFormat);
    return;
  }
  std::string_view nested = code_.substr(pos_ + 33, len);
  pos_ += 34 + len;
  bool sorted = false;
  if (Byte(pos_) == 'G') {
    sorted = true;
    ++pos_;
    (void)ev_.ReadOptionalNumber(code_, pos_);
  }
  std::string_view filter;
  std::string_view nestedSet = set;
  if (!nested.empty() && static_cast<uint8_t>(nested[0]) == kItemConditionCode) {
    if (nested.size() < 34) {
      Fail(kErrOutputFormat);
      return;
    }
    // A leading condition replaces the relation set with its own and adds a filter: the marker, 32
    // bytes, a length, the filter and one more byte that is skipped. With a filter of 5 bytes the
    // nested statement starts at offset 40.
    nestedSet = nested.substr(1, 32);
    const size_t flen = static_cast<uint8_t>(nested[33]);
    if (nested.size() < 34 + flen + 1) {
      Fail(kErrOutputFormat);
      return;
    }
    filter = nested.substr(34, flen);
    nested.remove_prefix(35 + flen);
  }
  char16_t separator = 0;
  // "/" puts the records on lines of their own; "," strings them together with ", ".
  if (!nested.empty() && (nested[0] == '/' || nested[0] == ',')) {
    separator = static_cast<char16_t>(nested[0]);
    nested.remove_prefix(1);
  }

  TGeometry& g = out_.Geometry();
  const std::optional<std::string> outerHeader = out_.ContinuationHeader;
  const int32_t outerHeaderLeft = out_.ContinuationMargin;
  const int32_t savedLeft = g.LeftMargin;
  const bool savedMore = out_.MoreRecords;
  // Everything in this statement before the sub-list is added to the outer header, so a page
  // change in a nested list repeats the items of all levels around it.
  out_.ContinuationHeader = outerHeader.value_or(std::string()) +
                            std::string(code_.substr(statementStart_ - 1, itemStart - statementStart_));
  out_.ContinuationMargin = g.LeftMargin;
  // The text in front is printed first, so that X stands behind it. That X becomes the margin, and
  // the records line up below each other there.
  FlushLine();
  out_.StartLine();
  g.LeftMargin = g.X;
  // Duplicate tests start afresh in each sub-list; the outer list gets its last text back
  // afterwards.
  const std::u16string savedLast = std::move(out_.LastLine);
  out_.LastLine.clear();
  std::vector<std::u16string> collected;
  std::vector<std::u16string>* const savedCollector = out_.Collector;
  // Sorting needs all lines before the first is printed, and the comma form must know which line
  // is the last.
  const bool collectLines = sorted || separator == u',';
  if (collectLines) out_.Collector = &collected;

  bool first = true;
  const std::string nestedCode(nested);
  const int rc = ev_.ForEachLinkedRecord(nestedSet, filter, [&](bool more) {
    // NewStatementLine uses this to decide whether a full page is worth changing after the current
    // record.
    out_.MoreRecords = more;
    if (separator == u'/' && !first) NewStatementLine(false);
    first = false;
    (void)PrintStatement(out_, ev_, nestedCode, collectLines);
  });
  out_.Collector = savedCollector;
  out_.LastLine = savedLast;
  // Does not return early, because the margin, header and record flag below still have to be
  // restored.
  if (rc != 0) Fail(rc);
  if (collectLines) {
    if (sorted) {
      // Compares without regard to the case of a to z, and a text that is the beginning of another
      // comes first. Equal lines keep the order in which the records were read.
      std::stable_sort(collected.begin(), collected.end(), [](const std::u16string& a, const std::u16string& b) {
        const size_t n = std::min(a.size(), b.size());
        auto key = [](char16_t c) {
          if (c >= kHtmlMarkFirst && c <= kHtmlMarkLast) c = HtmlMarkedChar(c);  // sorts as itself
          return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
        };
        for (size_t i = 0; i < n; ++i) {
          const char16_t x = key(a[i]);
          const char16_t y = key(b[i]);
          if (x != y) return x < y;
        }
        return a.size() < b.size();
      });
    }
    for (size_t i = 0; i < collected.size(); ++i) {
      out_.Pending = collected[i];
      if (separator == u',' && i + 1 < collected.size()) out_.Pending += u", ";
      FlushLine();
      if (separator == u'/' && i + 1 < collected.size()) NewStatementLine(false);
    }
  }
  out_.MoreRecords = savedMore;
  g.LeftMargin = savedLeft;
  out_.ContinuationHeader = outerHeader;
  out_.ContinuationMargin = outerHeaderLeft;
}

}  // namespace

// ============================================================================
// entry points
// ============================================================================

int PrintStatement(TCvdPrintOut& out, TPrintEvaluator& evaluator, std::string_view code, bool collect) {
  // Each call has its own position and counters; what statements share lives in the output object.
  // Pending and ErrorCode are put back, so the caller learns of an error from the result alone.
  TStatementRun run(out, evaluator, code, collect);
  return run.Run();
}

// Leaves in text what goes on this line and puts the remainder into rest, which is empty when all
// of it fits. It breaks at a line break first, then at a blank, then at a hyphen, and last inside
// the word.
void SplitToWidth(TCvdPrintOut& out, std::u16string& text, std::u16string& rest, int32_t width,
                  bool moveWholeWord) {
  rest.clear();
  const size_t lineBreak = text.find_first_of(u"\r\n");
  if (lineBreak == std::u16string::npos && out.MeasureVisible(text) <= width) return;
  const size_t fit = out.FitCount(text, width);
  // A line break counts only if it lies within the part that fits; otherwise the text has to be
  // wrapped before it. CR LF is taken as one break.
  if (lineBreak != std::u16string::npos && lineBreak < fit + (fit < text.size() ? 0 : 1)) {
    size_t after = lineBreak + 1;
    if (text[lineBreak] == u'\r' && after < text.size() && text[after] == u'\n') ++after;
    rest = text.substr(after);
    text.resize(lineBreak + 1);
    return;
  }
  if (fit >= text.size()) return;
  // The character at Fit is the first that does not fit.
  const size_t blank = text.rfind(u' ', fit);
  // The blank may stand exactly at the first position that does not fit, since it is dropped
  // anyway: "hello world" with 5 fitting characters gives "hello" and "world".
  if (blank != std::u16string::npos && blank <= fit) {
    rest = text.substr(blank + 1);
    text.resize(blank);
    return;
  }
  const TGeometry& g = out.Geometry();
  // If something already stands on the line, the whole word moves to the next one. At the left
  // margin that would gain nothing, so it is split below.
  if (moveWholeWord && g.X > g.LeftMargin) {
    rest = std::move(text);
    text.clear();
    return;
  }
  // The hyphen stays at the end of the line: "well-known" with 6 fitting characters gives "well-"
  // and "known". The test for 0 keeps fit - 1 from wrapping around.
  const size_t hyphen = fit == 0 ? std::u16string::npos : text.rfind(u'-', fit - 1);
  size_t cut = hyphen != std::u16string::npos ? hyphen + 1 : fit;
  if (cut == 0) cut = 1;  // a line takes at least one character
  rest = text.substr(cut);
  text.resize(cut);
}

std::u16string FormatPrintNumber(double value, int decimals, char16_t thousands) {
  decimals = std::clamp(decimals, 0, 11);
  if (!std::isfinite(value)) return u"";
  // The largest double has 309 digits before the point; with sign, point and 11 decimals it stays
  // well below 400.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s = buf;
  bool negative = false;
  // The sign is taken off first, so that grouping counts digits only.
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.erase(0, 1);
  }
  const size_t dot = s.find('.');
  std::string whole = s.substr(0, dot);
  const std::string frac = dot == std::string::npos ? std::string() : s.substr(dot + 1);
  std::u16string out;
  for (size_t i = 0; i < whole.size(); ++i) {
    // A separator goes in where a multiple of three digits is left: 1234567 gives 1.234.567 with
    // ".".
    if (thousands != 0 && i > 0 && (whole.size() - i) % 3 == 0) out.push_back(thousands);
    out.push_back(static_cast<char16_t>(whole[i]));
  }
  if (!frac.empty()) {
    out.push_back(u',');
    for (const char c : frac) out.push_back(static_cast<char16_t>(c));
  }
  // The sign returns only if a digit other than 0 is left, so -0.004 with two decimals prints as
  // 0,00.
  if (negative && std::any_of(out.begin(), out.end(), [](char16_t c) { return c >= u'1' && c <= u'9'; }))
    out.insert(0, 1, u'-');
  return out;
}

}  // namespace cvd::printout
