// What the data controls compute without a window: the combo box's value
// list (display and stored values, the script's text, the list a bound
// column asks for), the radio group's captions, the line's strokes and the
// date-time texts of the picker's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/forms/controls/combo_box.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/date_picker.h"
#include "app/forms/controls/radio_group.h"
#include "app/forms/controls/structure.h"

namespace cvd::controls {
namespace {

using TLines = std::vector<std::string>;

TEST(ComboValueList, DisplayAndStoredValuesOfAMapping) {
  // A line reads "stored=display". The display text "Eins" stands twice on purpose, so that the
  // way back from display to stored value is ambiguous.
  const TComboValueList list{{"1=Eins", "2=Zwei", "3=Eins"}};
  EXPECT_TRUE(list.IsMapping());
  EXPECT_EQ(list.Items(), (TLines{"Eins", "Zwei", "Eins"}));
  EXPECT_EQ(list.DisplayOf("1"), "Eins");
  // A stored value with no line is shown as it is, so unknown data stays visible instead of
  // turning into an empty text.
  EXPECT_EQ(list.DisplayOf("9"), "9");
  // Letter case counts; of several equal texts the last line wins.
  EXPECT_EQ(list.StoredOf("Zwei"), "2");
  EXPECT_EQ(list.StoredOf("Eins"), "3");
  // The same fallback works in the other direction: "eins" matches no display text and comes back
  // unchanged.
  EXPECT_EQ(list.StoredOf("eins"), "eins");
  const TComboValueList plain{{"rot", "gelb"}};
  EXPECT_FALSE(plain.IsMapping());
  EXPECT_EQ(plain.Items(), (TLines{"rot", "gelb"}));
}

TEST(ComboValueList, AScriptsTextMatchesADisplayTextExactlyBeforeAnyLineThatHoldsIt) {
  // An empty optional in stored means that no line fits the text, which differs from StoredOf,
  // where an unmatched text is handed back.
  struct TCase {
    TLines lines;
    std::string text;
    std::optional<std::string> stored;
  } cases[] = {
      {{"False=Nein", "True=Ja"}, "Ja", "True"},
      // "x=Jan" holds "=Ja" but is not the display text "Ja".
      {{"x=Jan", "True=Ja"}, "Ja", "True"},
      {{"x=Jan", "y=Feb"}, "Ja", "x"},  // no exact text: the first line that holds it
      {{"False=Nein", "True=Ja"}, "Vielleicht", std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(TComboValueList{c.lines}.ScriptValue(c.text), c.stored) << c.text;
}

TEST(ComboValueList, ABoundColumnKeepsAFittingListOrGetsItsOwn) {
  // Fields lines and after are the list before and after Rebuild; displayMode is its return value.
  // A list fits when its stored parts name the column's values in the expected order: False before
  // True for a boolean, the enum's own order for an enum. "True=yes", "False=no" has the right
  // values in the wrong order, so its captions are lost to "Nein" and "Ja". A string column ends
  // with no lines and false.
  struct TCase {
    TLines lines;
    TCvdDataType column;
    TLines enumValues;
    TLines after;
    bool displayMode;
  } cases[] = {
      {{"False=no", "True=yes"}, dtBoolean, {}, {"False=no", "True=yes"}, true},
      {{"True=yes", "False=no"}, dtBoolean, {}, {"False=Nein", "True=Ja"}, true},
      {{}, dtBoolean, {}, {"False=Nein", "True=Ja"}, true},
      {{}, dtEnum, {"A", "B"}, {"A=A", "B=B"}, true},
      {{"A=Alpha", "B=Beta"}, dtEnum, {"A", "B"}, {"A=Alpha", "B=Beta"}, true},
      {{"B=Beta", "A=Alpha"}, dtEnum, {"A", "B"}, {"A=A", "B=B"}, true},
      {{"1=Eins"}, dtString, {}, {}, false},
  };
  for (const TCase& c : cases) {
    TComboValueList list{c.lines};
    // Rebuild changes Lines in place, so the return value has to be checked together with the list
    // it leaves behind.
    EXPECT_EQ(list.Rebuild(c.column, c.enumValues), c.displayMode);
    EXPECT_EQ(list.Lines, c.after);
  }
}

TEST(RadioCaptions, SplitAtLineBreaksKeepingCommasAndQuotes) {
  // Two captions cannot label three values, so the values themselves become the captions. A partly
  // labelled group is not built.
  EXPECT_EQ(RadioCaptions("Eins\r\nZwei", {"A", "B", "C"}), (TLines{"A", "B", "C"}));
  // The captions are single-byte texts, with FC for ü and DF for ß. Two lines for two values fit,
  // and the comma and the quotes must come through as plain characters, not as list syntax.
  EXPECT_EQ(RadioCaptions("M\xFCller, Hans\r\n\"Gro\xDF\"", {"1", "2"}), (TLines{"M\xFCller, Hans", "\"Gro\xDF\""}));
  EXPECT_EQ(RadioCaptions("", {}), TLines{});
}

TEST(LineStrokes, EachStyleAndOrientationInBothDirections) {
  // A stroke is its offset from the box edge and its thickness. At the right or bottom the
  // thickness is taken off the size: 10 - 2 = 8 for a thick line, and a double line, 3 pixels deep
  // with its gap, starts at 7. In the middle a double line differs by direction: 4 and 6 when
  // horizontal, 4 and 7 when vertical. The square box lets offsets be compared directly across
  // directions.
  struct TCase {
    TLmxLineDirection direction;
    TLmxLineStyle style;
    TLmxLineOrientation orientation;
    std::vector<TLineStroke> strokes;  // in a box of 10 x 10
  } cases[] = {
      {ldHorizontal, lsSimple, loLeftTop, {{0, 1}}},
      {ldHorizontal, lsSimple, loMiddle, {{5, 1}}},
      {ldHorizontal, lsSimple, loRightBottom, {{9, 1}}},
      {ldHorizontal, lsThick, loLeftTop, {{0, 2}}},
      {ldHorizontal, lsThick, loMiddle, {{4, 2}}},
      {ldHorizontal, lsThick, loRightBottom, {{8, 2}}},
      {ldHorizontal, lsDouble, loLeftTop, {{0, 1}, {2, 1}}},
      {ldHorizontal, lsDouble, loMiddle, {{4, 1}, {6, 1}}},
      {ldHorizontal, lsDouble, loRightBottom, {{7, 1}, {9, 1}}},
      {ldVertical, lsDouble, loMiddle, {{4, 1}, {7, 1}}},
      {ldVertical, lsDouble, loLeftTop, {{0, 1}, {2, 1}}},
      {ldVertical, lsThick, loRightBottom, {{8, 2}}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(LineStrokes(c.direction, c.style, c.orientation, 10, 10), c.strokes)
        << int(c.direction) << int(c.style) << int(c.orientation);
  }
}

TEST(DateTimeValueText, NoBoundIsTheEmptyTextAndATextReadsBack) {
  // Zero and negative values both mean that no bound is set, so such a value has no text of its
  // own and cannot make the round trip below.
  EXPECT_EQ(DateTimeValueText(0), "");
  EXPECT_EQ(DateTimeValueText(-3), "");
  double value = 0;
  EXPECT_FALSE(DateTimeValueFromText("kein Datum", value));
  EXPECT_FALSE(DateTimeValueFromText("", value));
  // An assertion is used because the lines below work with the value; after a failed parse they
  // would compare meaningless numbers.
  ASSERT_TRUE(DateTimeValueFromText("07.03.2026 09:05:04", value));
  double again = 0;
  ASSERT_TRUE(DateTimeValueFromText(DateTimeValueText(value), again));
  EXPECT_DOUBLE_EQ(again, value);
  // The year must appear with four digits, since a two-digit year could read back into another
  // century.
  EXPECT_NE(DateTimeValueText(value).find("2026"), std::string::npos);
}

TEST(ControlScriptMembers, TheNewControlsDeclareTheirOwnMembers) {
  // A member is given by its number and name. The vectors are compared in order, so moving a
  // declaration fails the test as surely as renumbering it. The empty list for "Line" says that it
  // adds nothing to its base "Control".
  struct TRow {
    const char* cls;
    std::vector<std::pair<int, std::string>> members;
  } rows[] = {
      {"DateTimePicker", {{8, "Text"}}},      {"CheckBox", {{8, "Text"}, {11, "Checked"}}},
      {"ComboBox", {{8, "Text"}}},            {"Frame", {{8, "Text"}}},
      {"TabSheet", {{8, "Text"}}},            {"PageControl", {{14, "ViewPage"}}},
      {"Button", {{8, "Text"}}},              {"RadioGroup", {{8, "Text"}, {15, "ItemIndex"}}},
      {"Timer", {{9, "Enabled"}, {10, "Interval"}}}, {"Image", {{16, "FileName"}}}, {"Line", {}},
  };
  const auto classes = ControlScriptClasses();
  for (const TRow& row : rows) {
    const auto it = std::find_if(classes.begin(), classes.end(),
                                 [&](const TControlScriptClass& c) { return std::string(c.Name) == row.cls; });
    // The iterator is dereferenced right after this, so a missing class has to end the test here.
    ASSERT_NE(it, classes.end()) << row.cls;
    EXPECT_STREQ(it->Base, "Control");
    std::vector<std::pair<int, std::string>> members;
    for (const auto& m : it->OwnMembers) members.emplace_back(m.Number, m.Name);
    EXPECT_EQ(members, row.members) << row.cls;
    if (std::string(row.cls) == "PageControl") {
      // The comparison above has already pinned down the number and name of this member, and a
      // failure there does not stop the test. What remains is the German second name and the one
      // argument the member requires.
      EXPECT_STREQ(it->OwnMembers[0].AltName, "SeiteAnzeigen");
      EXPECT_EQ(it->OwnMembers[0].MinArgs, 1);
    }
  }
}

}  // namespace
}  // namespace cvd::controls
