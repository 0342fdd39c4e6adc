// The edit control's logic without a window: the shared number, display
// texts, heights, the today and now keys, the caret on Up and Down and the
// validity rule folded into one kind.
#include <gtest/gtest.h>

#include "app/forms/controls/edit_text.h"
#include "app/model/form/mask_element.h"
#include "engine/foundation/time/date_text.h"
#include "engine/foundation/time/locale_settings.h"

namespace cvd::controls {
namespace {

// An empty initialiser leaves the bound flag false; Bound below sets it to true and adds the
// column's type.
constexpr TEditColumn kUnbound{};
constexpr TEditColumn Bound(TCvdDataType type) { return {true, type}; }

TEST(EditSharedNumber, LinesForTextColumnsDecimalsForFloats) {
  // One stored number has two meanings: the line count for text columns and unbound edits, the
  // decimals for float columns. sharedAfter is the number once both functions have run, since a
  // text column raises 0 to 1 and writes that back.
  struct TCase {
    const char* name;
    uint8_t shared;
    TEditColumn column;
    uint8_t lines, decimals, sharedAfter;
  };
  const TCase cases[] = {
      {"unbound keeps the number", 3, kUnbound, 3, 0, 3},
      {"unbound zero stays zero", 0, kUnbound, 0, 0, 0},
      {"text column", 3, Bound(dtString), 3, 0, 3},
      {"link column", 2, Bound(dtLink), 2, 0, 2},
      {"relation column", 4, Bound(dtRelation), 4, 0, 4},
      {"text column: 0 raised to 1 and kept", 0, Bound(dtString), 1, 0, 1},
      {"float column: one line, decimals", 3, Bound(dtFloat), 1, 3, 3},
      {"integer column", 3, Bound(dtInteger), 1, 0, 3},
      {"missing column", 3, Bound(dtUnknown), 1, 0, 3},
  };
  for (const TCase& c : cases) {
    // A copy is passed because the functions may change it, while the table row stays constant.
    uint8_t shared = c.shared;
    EXPECT_EQ(EditDecNum(shared, c.column), c.decimals) << c.name;
    EXPECT_EQ(EditLineCount(shared, c.column), c.lines) << c.name;
    EXPECT_EQ(shared, c.sharedAfter) << c.name;
  }
}

TEST(EditDisplayText, FloatDecimalsAndTimeMinutes) {
  struct TCase {
    const char* name;
    const char* text;
    TEditColumn column;
    int decNum;
    const char* shown;
  };
  // Float texts are read with a decimal comma: in "1.234,5" the point groups thousands and goes,
  // giving "1234,50". In "3.14159", with no comma, the point is taken as the decimal sign.
  // Rounding applies, so "3,6" without decimals becomes "4". A text that is no number is shown
  // unchanged, not emptied.
  const TCase cases[] = {
      {"float with two decimals", "3,14159", Bound(dtFloat), 2, "3,14"},
      {"float with none", "3,6", Bound(dtFloat), 0, "4"},
      {"float gains decimals", "7", Bound(dtFloat), 3, "7,000"},
      {"float blanks around", " 2,5 ", Bound(dtFloat), 1, "2,5"},
      {"thousands go", "1.234,5", Bound(dtFloat), 2, "1234,50"},
      {"fixed point still read", "3.14159", Bound(dtFloat), 2, "3,14"},
      {"no number stays", "abc", Bound(dtFloat), 2, "abc"},
      {"empty stays", "", Bound(dtFloat), 2, ""},
      {"time to minutes", "12:34:56", Bound(dtTime), 2, "12:34"},
      {"short time", "1:2", Bound(dtTime), 2, "1:2"},
      {"text column", "3.14159", Bound(dtString), 2, "3.14159"},
      {"unbound", "3.14159", kUnbound, 2, "3.14159"},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormatDisplayText(c.text, c.column, c.decNum), c.shown) << c.name;

  EXPECT_EQ(DecimalDisplayFormat(3), "0.000");
  // With no decimals the format keeps its point, so the text is "0." and not "0".
  EXPECT_EQ(DecimalDisplayFormat(0), "0.");
}

TEST(EditHeights, BorderAllowancePlusLines) {
  // Three lines of a 16-pixel font: 3 × 16 + 8.
  EXPECT_EQ(EditHeight(3, 16, 13), 56);
  EXPECT_EQ(EditHeight(1, 16, 13), 24);
  // Without the 3D frame the allowance shrinks from 8 to 6: 16 + 6 = 22.
  EXPECT_EQ(EditHeight(1, 16, 13, {.NewStyleControls = true, .Ctl3D = false}), 22);
  // Old-style: min(13, 16) div 4 + 4.
  EXPECT_EQ(EditHeight(1, 16, 13, {.NewStyleControls = false}), 16 + 3 + 4);
  // A border of 2 raises the allowance to 16, so two lines need 2 × 16 + 16 = 48.
  EXPECT_EQ(EditHeight(2, 16, 13, {.NewStyleControls = true, .Ctl3D = true, .BorderHeight = 2}), 48);
}

TEST(EditDateKeys, TodayAndNowByColumnType) {
  TCvdTimeStamp now;
  // The time goes in as milliseconds since midnight: 09:05:04 is 32,704 seconds, times 1000.
  EncodeTimeStamp(EncodeDatePacked(2026, 3, 7), ((9 * 60 + 5) * 60 + 4) * 1000, now);
  using K = TDateKeyAnswer;
  // kind tells which of the other answers counts: Store brings a text and a value, Type a
  // replacement key, and Usual leaves the key to be typed as it is. H and T stand for today, J and
  // N for now, in either letter case. A date-time column takes all four and stores date and time
  // together. An inactive source turns every key back into ordinary typing, even the comma.
  struct TCase {
    const char* name;
    char key;
    TCvdDataType column;
    bool active;
    K::TKind kind;
    const char* text;
    char typed;
  };
  const TCase cases[] = {
      {"date: H today", 'H', dtDate, true, K::Store, "07.03.2026", 0},
      {"date: t today", 't', dtDate, true, K::Store, "07.03.2026", 0},
      {"date: now key typed", 'N', dtDate, true, K::Usual, "", 0},
      {"date: comma becomes point", ',', dtDate, true, K::Type, "", '.'},
      {"date: digit", '1', dtDate, true, K::Usual, "", 0},
      {"date: inactive source types H", 'H', dtDate, false, K::Usual, "", 0},
      {"date: inactive comma stays", ',', dtDate, false, K::Usual, "", 0},
      {"time: j now", 'j', dtTime, true, K::Store, "09:05:04", 0},
      {"time: n now", 'n', dtTime, true, K::Store, "09:05:04", 0},
      {"time: today key typed", 'h', dtTime, true, K::Usual, "", 0},
      {"time: comma stays", ',', dtTime, true, K::Usual, "", 0},
      {"date-time: T", 'T', dtDateTime, true, K::Store, "07.03.2026 09:05:04", 0},
      {"date-time: J", 'J', dtDateTime, true, K::Store, "07.03.2026 09:05:04", 0},
      {"date-time: comma", ',', dtDateTime, true, K::Type, "", '.'},
      {"text column", 'H', dtString, true, K::Usual, "", 0},
      {"float column comma", ',', dtFloat, true, K::Usual, "", 0},
  };
  for (const TCase& c : cases) {
    TDateKeyAnswer a = DateTimeKey(c.key, c.column, c.active, now);
    EXPECT_EQ(a.Kind, c.kind) << c.name;
    EXPECT_EQ(a.Text, c.text) << c.name;
    if (c.kind == K::Store) {
      // The value counts days, with the time as a fraction of a day: 32,704 / 86,400. A date
      // column gets the whole part, a time column the fraction, a date-time column the sum.
      const double date = db::EncodeDate(2026, 3, 7).Value, time = (9 * 3600 + 5 * 60 + 4) / 86400.0;
      const double expected = c.column == dtDate ? date : c.column == dtTime ? time : date + time;
      EXPECT_DOUBLE_EQ(a.Value.Value, expected) << c.name;
    }
    // The replacement key has a meaning just for this kind, so it is not compared for the others.
    if (c.kind == K::Type) {
      EXPECT_EQ(a.Key, c.typed) << c.name;
    }
  }
}

TEST(EditDateKeys, FollowTheLocaleFormats) {
  TCvdLocaleSettings locale;
  locale.ShortDateFormat = "yyyy-mm-dd";
  locale.LongTimeFormat = "hh.nn";
  // The settings hold for the whole process. They are reset with a null pointer at the end,
  // because other tests expect texts such as "07.03.2026".
  SetLocaleSettings(&locale);
  TCvdTimeStamp now;
  EncodeTimeStamp(EncodeDatePacked(2026, 12, 24), (18 * 60 + 30) * 60 * 1000, now);
  EXPECT_EQ(DateTimeKey('h', dtDate, true, now).Text, "2026-12-24");
  // Date and time are joined by one blank, each in its own format; nn stands for minutes, so the
  // seconds are left out here.
  EXPECT_EQ(DateTimeKey('n', dtDateTime, true, now).Text, "2026-12-24 18.30");
  SetLocaleSettings(nullptr);
}

TEST(MultiLineCaret, KeepsItsColumnOnUpAndDown) {
  // Positions count UTF-16 units over the whole text, and a line break of two characters counts as
  // two. In the first text the lines start at 0, 9 and 13. From position 5 the caret goes down to
  // "xy", which is too short, so it stops at that line's end: 9 + 2 = 11. The wished-for column is
  // not remembered, as the functions receive nothing but the text and the caret.
  struct TCase {
    const char* name;
    std::u16string text;
    size_t caret;
    size_t down, up;
  };
  const TCase cases[] = {
      // "abcdefg" / "xy" / "0123456789"
      {"column 5 down to a short line: its end", u"abcdefg\r\nxy\r\n0123456789", 5, 11, 5},
      {"middle line column 1", u"abcdefg\r\nxy\r\n0123456789", 10, 14, 1},
      {"last line: down stays, up to the short line's end", u"abcdefg\r\nxy\r\n0123456789", 20, 20, 11},
      {"last line start", u"abcdefg\r\nxy\r\n0123456789", 13, 13, 9},
      {"up from line 2 over an empty first line", u"\r\nabc", 4, 4, 0},
      {"first line: up stays", u"abc\r\ndef", 2, 7, 2},
      {"down onto an empty last line", u"abc\r\n", 2, 5, 2},
      {"end of text on one line", u"abc", 3, 3, 3},
      {"empty text", u"", 0, 0, 0},
      {"line feeds alone", u"abcd\nxy\nz", 3, 7, 3},
      {"caret past the end is clamped", u"ab", 9, 2, 2},
  };
  for (const TCase& c : cases) {
    // Both moves start from the same caret, so down and up are separate answers and not a trip
    // there and back.
    EXPECT_EQ(CaretLineDown(c.text, c.caret), c.down) << c.name;
    EXPECT_EQ(CaretLineUp(c.text, c.caret), c.up) << c.name;
  }
}

TEST(EditValidity, FoldedIntoOneKindAndReadBack) {
  // The element has room for one kind of rule, so the texts compete: a condition wins over a
  // range, and a range over a pattern. What loses is gone, as readBack shows: with a condition,
  // the bounds "1" and "5" come back empty. A bound that is no number is dropped, and 3000000000
  // becomes a number range because it exceeds the 32-bit limit of 2147483647.
  struct TCase {
    const char* name;
    TEditValidity texts;
    int16_t kind;
    TEditValidity readBack;  // the texts the element gives a new edit
  };
  auto v = [](std::string min, std::string max, std::string constraint, std::string message, std::string pattern) {
    return TEditValidity{std::move(min), std::move(max), std::move(constraint), std::move(message),
                         std::move(pattern)};
  };
  const TCase cases[] = {
      {"nothing", v("", "", "", "", ""), 0, v("", "", "", "", "")},
      {"integer minimum", v("1", "", "", "", ""), 1, v("1", "", "", "", "")},
      {"integer range", v("-5", "12", "", "", ""), 1, v("-5", "12", "", "", "")},
      {"number minimum", v("1.5", "", "", "", ""), 2, v("1.5", "", "", "", "")},
      // An integer beside a number bound is a number range, both bounds kept.
      {"integer and number", v("1", "2.5", "", "", ""), 2, v("1", "2.5", "", "", "")},
      {"beyond 32 bits", v("", "3000000000", "", "", ""), 2, v("", "3000000000", "", "", "")},
      {"one bound no number", v("1", "abc", "", "", ""), 2, v("1", "", "", "", "")},
      {"condition wins", v("1", "5", "Betrag > 0", "Zu klein", "000"), 3,
       v("", "", "Betrag > 0", "Zu klein", "")},
      {"range wins over pattern", v("1", "5", "", "", "000"), 1, v("1", "5", "", "", "")},
      {"pattern", v("", "", "", "", "000;1;_"), 4, v("", "", "", "", "000;1;_")},
      // Range texts that are no numbers store no range; the pattern is kept.
      {"no range falls through to the pattern", v("abc", "x", "", "", "000"), 4, v("", "", "", "", "000")},
      {"no range and no pattern", v("abc", "", "", "", ""), 0, v("", "", "", "", "")},
  };
  for (const TCase& c : cases) {
    // Element and texts are new for each case, so nothing left over from an earlier kind can make
    // a case pass.
    TLmxInputField element;
    WriteValidity(c.texts, element);
    EXPECT_EQ(element.ValidityKind, c.kind) << c.name;
    TEditValidity back;
    ReadValidity(element, back);
    EXPECT_EQ(back, c.readBack) << c.name;
  }
}

TEST(EditValidity, StoredBoundsOfEachKind) {
  TLmxInputField element;
  WriteValidity({"1", "", "", "", ""}, element);
  EXPECT_EQ(element.IntMin, 1);
  // The missing maximum is stored as a marker value, which is how reading knows to leave that text
  // empty instead of showing a limit.
  EXPECT_EQ(element.IntMax, forms::kNoIntegerBound);

  // The same element is written again on purpose: the new kind has to replace the integer range
  // left by the first call.
  WriteValidity({"1.5", "", "", "", ""}, element);
  EXPECT_EQ(element.ValidityKind, 2);
  EXPECT_EQ(element.NumMin, 1.5);
  EXPECT_EQ(element.NumMax, forms::kNoNumberBound);

  // The bound 2.5 is not lost to an integer range.
  WriteValidity({"1", "2.5", "", "", ""}, element);
  EXPECT_EQ(element.ValidityKind, 2);
  EXPECT_EQ(element.NumMin, 1.0);
  EXPECT_EQ(element.NumMax, 2.5);
}

TEST(EditValidity, OtherKindsLeaveTheBoundTextsAsTheyWere) {
  TLmxInputField element;
  element.ValidityKind = 4;
  element.Pattern = "00";
  // Here the texts are not empty before the read. An element with a pattern fills in Pattern and
  // leaves "7" and "9" standing, so whoever reuses an edit must clear old bounds beforehand.
  TEditValidity texts{"7", "9", "", "", ""};
  ReadValidity(element, texts);
  EXPECT_EQ(texts.MinValue, "7");
  EXPECT_EQ(texts.MaxValue, "9");
  EXPECT_EQ(texts.Pattern, "00");
}

}  // namespace
}  // namespace cvd::controls
