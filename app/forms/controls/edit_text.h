// What the edit control computes without a window:
//   - the number it shares between its line count and its decimals, read
//     by the type of its bound column, and the display format and text of
//     floating-point and time columns;
//   - its height from the line count;
//   - the keys that fill in today's date or the current time;
//   - the caret's move by column on Up and Down in a multi-line text;
//   - its validity rule, kept in five texts and folded into one kind of the
//     input element when written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/foundation/schema/data_type.h"
#include "engine/foundation/time/date_time.h"
#include "platform/db/variant.h"

namespace cvd::forms {
class TLmxInputField;
}

namespace cvd::controls {

using forms::TLmxInputField;

// ----- the shared number and display formats --------------------------------

// The column an edit shows: Bound is set for a bound edit with a data
// source, Type is its column's type then (dtUnknown when the data set has no
// such column).
struct TEditColumn {
  bool Bound = false;
  TCvdDataType Type = dtUnknown;
};

// Text, link and relation columns show several lines; every other bound
// column one.
bool IsMultiLineColumn(TCvdDataType type);

// LineCount as read: the shared number for a multi-line column (a 0 is
// raised to 1 and kept), 1 for any other bound column, the number as it is
// for an unbound edit.
uint8_t EditLineCount(uint8_t& shared, TEditColumn column);
// DecNum as read: the shared number for a floating-point column, else 0.
uint8_t EditDecNum(uint8_t shared, TEditColumn column);

// "0." followed by DecNum zeros.
std::string DecimalDisplayFormat(int decNum);
// The text an edit shows for Text: a floating-point column's number with
// DecNum decimals (a text that is no number as it is), a time column's hours
// and minutes, anything else as it is.
std::string FormatDisplayText(const std::string& text, TEditColumn column, int decNum);

// ----- height ----------------------------------------------------------------

// The border allowance of an edit whose font's text height is TextHeight
// with the system font's SystemTextHeight: new-style controls take 8 (3-D
// look) or 6 system border heights, older ones a quarter of the smaller text
// height and four border heights.
struct TEditMetrics {
  bool NewStyleControls = true;
  bool Ctl3D = true;
  int BorderHeight = 1;  // SM_CYBORDER
};
int EditBorderAllowance(int textHeight, int systemTextHeight, const TEditMetrics& metrics = {});
int EditHeight(int lineCount, int textHeight, int systemTextHeight, const TEditMetrics& metrics = {});

// ----- today and now -----------------------------------------------------------

// What a typed key does in a date, time or date-time column: Usual, typed as
// it is; Type, typed as Key instead; Store, the text becomes Text (in the
// locale's formats) and goes to the field at once as Value (the key is
// consumed). Active: the edit has a data source with a data set that edits
// automatically or is inserting; without it every key is usual.
struct TDateKeyAnswer {
  enum TKind { Usual, Type, Store } Kind = Usual;
  char Key = 0;
  std::string Text;
  db::TDateTime Value;
};
TDateKeyAnswer DateTimeKey(char key, TCvdDataType column, bool active, const TCvdTimeStamp& now);

// ----- the caret in a multi-line text ----------------------------------------

// Lines end with LF, a CR before it belonging to the line break. The caret
// keeps its column C (characters since its line's start); on a shorter line
// it goes to that line's end. On the last line (Down) or the first (Up) it
// stays where it is. Caret is a position in Text (0..size).
size_t CaretLineDown(std::u16string_view text, size_t caret);
size_t CaretLineUp(std::u16string_view text, size_t caret);

// ----- validity ----------------------------------------------------------------

// The five texts an edit keeps its one validity rule in.
struct TEditValidity {
  std::string MinValue, MaxValue;
  std::string Constraint, ErrorMessage;
  std::string Pattern;
  bool operator==(const TEditValidity&) const = default;
};

// The element's rule into the texts: the condition and its message whatever
// the kind; the bounds of an integer or number range (a bound that stands
// for none giving the empty text; other kinds leave them as they were); the
// pattern.
void ReadValidity(const TLmxInputField& element, TEditValidity& validity);
// The texts into the element as one kind, the first that applies: a
// condition (3); a range (1 when every bound given is an integer, else 2
// with the bounds that are numbers, a bound given that is none standing for
// no bound); a pattern (4), also when the range texts made no range; else 0.
void WriteValidity(const TEditValidity& validity, TLmxInputField& element);

}  // namespace cvd::controls
