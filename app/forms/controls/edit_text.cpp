// The edit control's logic without a window, in the order of its header:
// shared number and display texts, height, date keys, caret moves, validity.
#include "app/forms/controls/edit_text.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/model/form/mask_element.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/time/date_text.h"
#include "engine/foundation/time/locale_numbers.h"

namespace cvd::controls {

namespace {

// Copies byte by byte into UTF-16 units without decoding, which is enough for the ASCII characters
// that numbers are written in.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Parses at 64 bits and then checks the range, so "3000000000" is refused instead of wrapping to a
// negative number. On false the value is left untouched; WriteRange relies on the result alone to
// tell whether a bound is an integer.
bool TextToInt32(const std::string& text, int32_t& value) {
  int64_t wide = 0;
  if (TryStrToInt64(Widen(text), wide) != 0) return false;
  if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(wide);
  return true;
}

bool TextToNumber(const std::string& text, double& value) { return TryStrToFloat(Widen(text), value) == 0; }

}  // namespace

// ============================================================================
// The shared number and display formats
// ============================================================================

bool IsMultiLineColumn(TCvdDataType type) { return type == dtString || type == dtLink || type == dtRelation; }

// The return for single-line columns comes before the raise to 1. A floating-point column uses the
// same number for its decimals, so reading its line count must not turn 0 decimals into 1.
uint8_t EditLineCount(uint8_t& shared, TEditColumn column) {
  if (!column.Bound) return shared;
  if (!IsMultiLineColumn(column.Type)) return 1;
  if (shared == 0) shared = 1;
  return shared;
}

uint8_t EditDecNum(uint8_t shared, TEditColumn column) {
  return column.Bound && column.Type == dtFloat ? shared : 0;
}

// A negative count is raised to 0 first, because cast to size_t it would ask for an enormous
// string. 2 gives "0.00", and 0 gives "0." with the point kept.
std::string DecimalDisplayFormat(int decNum) { return "0." + std::string(static_cast<size_t>(std::max(decNum, 0)), '0'); }

std::string FormatDisplayText(const std::string& text, TEditColumn column, int decNum) {
  if (!column.Bound) return text;
  if (column.Type == dtFloat) {
    double number = 0;
    if (!LocaleTextToFloat(text, number)) return text;
    // The text's length as the width only ever put blanks in front, which go.
    return LocaleFloatText(number, decNum);
  }
  // Five characters hold the hours and minutes of a text with two-digit hours: "13:45:10" shows as
  // "13:45". A shorter or empty text comes back whole, since substr stops at the end.
  if (column.Type == dtTime) return text.substr(0, 5);
  return text;
}

// ============================================================================
// Height
// ============================================================================

int EditBorderAllowance(int textHeight, int systemTextHeight, const TEditMetrics& metrics) {
  if (metrics.NewStyleControls) return (metrics.Ctl3D ? 8 : 6) * metrics.BorderHeight;
  // Integer division drops the remainder: text height 16, system text height 13 and a border
  // height of 1 give 13 / 4 + 4 = 7.
  return std::min(systemTextHeight, textHeight) / 4 + 4 * metrics.BorderHeight;
}

// The allowance is added once, not per line: three lines of height 16 with the default metrics
// take 8 + 3 * 16 = 56.
int EditHeight(int lineCount, int textHeight, int systemTextHeight, const TEditMetrics& metrics) {
  return EditBorderAllowance(textHeight, systemTextHeight, metrics) + lineCount * textHeight;
}

// ============================================================================
// Today and now
// ============================================================================

TDateKeyAnswer DateTimeKey(char key, TCvdDataType column, bool active, const TCvdTimeStamp& now) {
  // The answer starts as Usual, so each early return and each case that matches no key leaves the
  // key to be typed as it is.
  TDateKeyAnswer answer;
  if (!active) return answer;
  // Folds only the ASCII letters and leaves other characters alone, so the comma tests below can
  // use the key itself.
  char lower = static_cast<char>(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key);
  bool today = lower == 'h' || lower == 't';
  bool nowKey = lower == 'j' || lower == 'n';
  std::string dateText, timeText;
  if (!TimeStampToLocaleParts(now, dateText, timeText)) return answer;
  int year = 0, month = 0, day = 0;
  DecodeDate(now.Date, year, month, day);
  const double date = db::EncodeDate(year, month, day).Value;
  // The time as a fraction of a day; the cast keeps the division from being done in integers. Noon
  // is 0.5. The date-time case subtracts this fraction from a negative day, so 1899-12-29 06:00 is
  // stored as -1 - 0.25 = -1.25.
  const double time = now.Time / static_cast<double>(kMillisecondsPerDay);
  switch (column) {
    case dtTime:
      if (nowKey) {
        answer.Kind = TDateKeyAnswer::Store;
        answer.Text = timeText;
        answer.Value = db::TDateTime{time};
      }
      break;
    case dtDate:
      if (today) {
        answer.Kind = TDateKeyAnswer::Store;
        answer.Text = dateText;
        answer.Value = db::TDateTime{date};
      } else if (key == ',') {
        answer.Kind = TDateKeyAnswer::Type;
        answer.Key = '.';
      }
      break;
    case dtDateTime:
      if (today || nowKey) {
        answer.Kind = TDateKeyAnswer::Store;
        answer.Text = dateText + ' ' + timeText;
        // Days before 1899-12-30 count their time forward, as the platform has it.
        answer.Value = db::TDateTime{date >= 0 ? date + time : date - time};
      } else if (key == ',') {
        answer.Kind = TDateKeyAnswer::Type;
        answer.Key = '.';
      }
      break;
    default: break;
  }
  return answer;
}

// ============================================================================
// The caret in a multi-line text
// ============================================================================

namespace {

constexpr size_t kNone = std::u16string_view::npos;

// The start of the line holding Position: just after the last LF before it.
size_t LineStart(std::u16string_view text, size_t position) {
  // Without this check position - 1 would wrap to the largest size_t and rfind would search the
  // whole text.
  if (position == 0) return 0;
  // The search starts one before the position, because an LF at the position itself ends this line
  // rather than the one before it.
  size_t lf = text.rfind(u'\n', position - 1);
  return lf == kNone ? 0 : lf + 1;
}

// The end of the line starting at Start: its CR or LF, or the end of the text.
size_t LineEnd(std::u16string_view text, size_t start) {
  // Stopping at the CR as well keeps the caret from landing between the CR and LF of one line
  // break.
  size_t end = text.find_first_of(u"\r\n", start);
  return end == kNone ? text.size() : end;
}

}  // namespace

// In "abcdef\r\nxy" a caret at 4 finds the LF at 7, so the next line starts at 8. Column 4 would
// be position 12, which is cut to that line's end at 10.
size_t CaretLineDown(std::u16string_view text, size_t caret) {
  caret = std::min(caret, text.size());
  size_t lf = text.find(u'\n', caret);
  if (lf == kNone) return caret;
  size_t column = caret - LineStart(text, caret);
  size_t next = lf + 1;
  return std::min(next + column, LineEnd(text, next));
}

size_t CaretLineUp(std::u16string_view text, size_t caret) {
  caret = std::min(caret, text.size());
  size_t start = LineStart(text, caret);
  if (start == 0) return caret;
  size_t column = caret - start;
  // start - 1 is the LF that ends the previous line, so LineStart from there finds that line's
  // beginning. The check for 0 above keeps the subtraction from wrapping.
  size_t previous = LineStart(text, start - 1);
  return std::min(previous + column, LineEnd(text, previous));
}

// ============================================================================
// Validity
// ============================================================================

void ReadValidity(const TLmxInputField& element, TEditValidity& validity) {
  validity.Constraint = element.Constraint;
  validity.ErrorMessage = element.ErrorMessage;
  // The special "no bound" numbers become empty texts, which WriteRange turns back into the same
  // special numbers.
  auto intText = [](int32_t bound) { return bound == forms::kNoIntegerBound ? std::string() : std::to_string(bound); };
  auto numberText = [](double bound) { return bound == forms::kNoNumberBound ? std::string() : FloatToShortStr(bound); };
  if (element.ValidityKind == 1) {
    validity.MinValue = intText(element.IntMin);
    validity.MaxValue = intText(element.IntMax);
  } else if (element.ValidityKind == 2) {
    validity.MinValue = numberText(element.NumMin);
    validity.MaxValue = numberText(element.NumMax);
  }
  validity.Pattern = element.Pattern;
}

namespace {

// The range texts as kind 1 or 2 into Element; false when neither bound
// given is a number, so that no range is stored. Kind 1 takes only integer
// bounds: a number bound beside an integer one would otherwise be lost.
bool WriteRange(const TEditValidity& validity, TLmxInputField& element) {
  const std::string* bounds[2] = {&validity.MinValue, &validity.MaxValue};
  bool allIntegers = true;
  for (const std::string* bound : bounds) {
    int32_t unused = 0;
    // An empty bound does not speak against integers: "5" and "" make kind 1 with only a minimum,
    // while "5" and "2.5" make kind 2 for both. Two empty texts would also pass as integers, so
    // the caller must make sure that at least one is given.
    if (!bound->empty() && !TextToInt32(*bound, unused)) allIntegers = false;
  }
  if (allIntegers) {
    int32_t* targets[2] = {&element.IntMin, &element.IntMax};
    for (int i = 0; i < 2; ++i) {
      *targets[i] = forms::kNoIntegerBound;
      if (!bounds[i]->empty()) TextToInt32(*bounds[i], *targets[i]);
    }
    element.ValidityKind = 1;
    return true;
  }
  double* targets[2] = {&element.NumMin, &element.NumMax};
  bool any = false;
  for (int i = 0; i < 2; ++i) {
    *targets[i] = forms::kNoNumberBound;
    if (!bounds[i]->empty() && TextToNumber(*bounds[i], *targets[i])) any = true;
  }
  // When no bound is a number the kind stays as WriteValidity set it, and the false result lets
  // the pattern have its turn.
  if (any) element.ValidityKind = 2;
  return any;
}

}  // namespace

void WriteValidity(const TEditValidity& validity, TLmxInputField& element) {
  // Cleared first, so that an element which had a rule before ends with kind 0 when none of the
  // texts gives one.
  element.ValidityKind = 0;
  if (!validity.Constraint.empty()) {
    element.ValidityKind = 3;
    element.Constraint = validity.Constraint;
    element.ErrorMessage = validity.ErrorMessage;
    // A condition wins outright: range and pattern texts given beside it are not written.
    return;
  }
  if ((!validity.MinValue.empty() || !validity.MaxValue.empty()) && WriteRange(validity, element)) return;
  if (!validity.Pattern.empty()) {
    element.ValidityKind = 4;
    element.Pattern = validity.Pattern;
  }
}

}  // namespace cvd::controls
