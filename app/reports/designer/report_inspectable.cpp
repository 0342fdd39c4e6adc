/*
 * Turns a report page and the views on it into named text properties that an inspector can list,
 * show and edit. Each adapter publishes getters and, where text can be written back, setters that
 * work on raw text: numbers, enumeration names, and lengths in the designer's unit. GetValue and
 * GetValuesList put German captions in place of the raw text, SetValue takes such a caption back,
 * and CallEditor hands a property to an event that may run a dialog. Derived adapters answer for
 * their own properties and pass the rest to TfrViewAsInspectable. CreateViewAdapter picks the
 * adapter for a view. Setters parse before they assign, so text refused with ELmxPropertyError
 * leaves the object as it was.
 */
#include "app/reports/designer/report_inspectable.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/os/text_codec.h"

namespace cvd::reports {

using namespace cvd::report;

namespace {

// Raises an editor's event for Sender (the handler says whether it changed
// the view); the inspector's own editor stays off.
bool RaiseEditor(const TfrInspectable::TEditEvent& event, TfrInspectable& sender, bool& enableDefault) {
  // Starts false, so an event nobody has set, or a handler that leaves the flag alone, comes back
  // as "no change".
  bool changed = false;
  if (event) event(sender, changed);
  enableDefault = false;
  return changed;
}

// std::nearbyint rounds halves to even in the default rounding mode.
int Round(double value) {
  const double r = std::nearbyint(value);
  // Converting a double outside the range of int is undefined in C++, so both ends are clamped
  // before the cast. The lower bound is written as a subtraction because 2147483648 does not fit
  // an int literal.
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(r);
}

// Takes a whole decimal number and nothing after it: "12", " 12" and "-3" pass, while "", "abc",
// "12 " and "12mm" raise the property error. Callers check narrower ranges themselves.
int ParseInt(const std::string& text) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would make a
  // good number look bad.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // An end pointer still at the start means no digits were read, and a character left at end means
  // trailing text. The explicit bounds matter where long has 64 bits: 3000000000 then parses
  // without an error but does not fit the int returned.
  if (text.empty() || end == text.c_str() || *end != '\0' || errno != 0 || v < -2147483647L - 1 ||
      v > 2147483647L)
    throw ui::ELmxPropertyError("'" + text + "' ist kein g\xFCltiger Integerwert.");
  return static_cast<int>(v);
}

// Accepts exactly the two spellings BoolText writes; case counts, so "true" is refused.
bool ParseBool(const std::string& text) {
  if (text == "True") return true;
  if (text == "False") return false;
  throw ui::ELmxPropertyError("'" + text + "' ist kein g\xFCltiger Wahrheitswert.");
}

std::string BoolText(bool v) { return v ? "True" : "False"; }

// Three colours are written by name, any other as "$" and eight upper-case hex digits, so 0xFF
// becomes "$000000FF". ParseColor reads both forms back to the same number, and the two functions
// have to change together.
std::string ColorText(uint32_t color) {
  if (color == clNone) return "clNone";
  if (color == clBlack) return "clBlack";
  if (color == clWhite) return "clWhite";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "$%08X", color);
  return buffer;
}

uint32_t ParseColor(const std::string& text) {
  if (text == "clNone") return clNone;
  if (text == "clBlack") return clBlack;
  if (text == "clWhite") return clWhite;
  // The length check refuses a lone "$", for which strtoul would report 0 without having read a
  // digit. Fewer than eight digits are accepted: "$FF" gives 255.
  if (text.size() > 1 && text[0] == '$') {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str() + 1, &end, 16);
    // The upper bound matters where unsigned long has 64 bits; without it the cast would silently
    // drop the high bits.
    if (*end == '\0' && v <= 0xFFFFFFFFul) return static_cast<uint32_t>(v);
  }
  throw ui::ELmxPropertyError("'" + text + "' ist keine g\xFCltige Farbe.");
}

// The frame lines as a set of the published enumeration: bit order of the
// set, each with the library's frame bit.
struct TFrameLine {
  // The raw text of the property uses Name and the inspector shows Label; ParseFrameLines accepts
  // either one.
  const char* Name;
  const char* Label;
  int Bit;
};
// The table order fixes the order in the text: left and bottom lines give "[flLeft,flBottom]"
// whatever the numeric values of the bits are.
constexpr TFrameLine kFrameLines[] = {
    {"flLeft", "Links", frbLeft}, {"flTop", "Oben", frbTop}, {"flRight", "Rechts", frbRight},
    {"flBottom", "Unten", frbBottom}};

std::string FrameLinesText(int bits) {
  std::string text = "[";
  for (const TFrameLine& line : kFrameLines) {
    if ((bits & line.Bit) == 0) continue;
    // The text already holds the opening bracket, so a length above 1 means a name precedes this
    // one and needs a comma. With no line set the result is "[]".
    if (text.size() > 1) text += ",";
    text += line.Name;
  }
  return text + "]";
}

// Reads a comma list of names or labels, with or without the brackets. For "[flLeft, Unten]" the
// brackets go first, the comma at 6 ends "flLeft", the next item starts at 7, and trimming turns "
// Unten" into "Unten". Empty items are skipped, so "" and "[]" both mean no lines, and naming a
// line twice has no further effect.
int ParseFrameLines(const std::string& text) {
  std::string inner = text;
  if (!inner.empty() && inner.front() == '[') inner.erase(0, 1);
  if (!inner.empty() && inner.back() == ']') inner.pop_back();
  int bits = 0;
  size_t start = 0;
  // The comparison includes the end so that an empty rest still gets one pass; the last item sets
  // start to size + 1, which ends the loop.
  while (start <= inner.size()) {
    size_t end = inner.find(',', start);
    if (end == std::string::npos) end = inner.size();
    std::string item = inner.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) {
      bool found = false;
      for (const TFrameLine& line : kFrameLines) {
        if (item == line.Name || item == line.Label) {
          bits |= line.Bit;
          found = true;
        }
      }
      // One unknown item refuses the whole text, so a partly understood list is not applied.
      if (!found) throw ui::ELmxPropertyError("'" + text + "' sind keine g\xFCltigen Rahmenlinien.");
    }
    start = end + 1;
  }
  return bits;
}

// Position of an exact match, byte for byte, or -1. Callers decide what a missing caption means:
// some leave the object alone, the frame style falls back to entry 0.
int IndexOf(const std::vector<std::string>& list, const std::string& text) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == text) return static_cast<int>(i);
  return -1;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Indexed by the numeric value of TfrBandType, so the order has to follow that enumeration; the
// last entry serves values outside it. One literal is split because a hex escape takes every hex
// digit that follows, and the "b" would otherwise become part of the character code.
const std::vector<std::string> kBandTypeLabels = {
    "Report Titel (Prolog)",
    "ReportZusammenfassung (Epilog)",
    "Seitenkopf",
    "Seitenfuss",
    "KopfbereichHauptdaten",
    "Hauptdaten",
    "FussbereichHauptdaten",
    "KopfbereichDetaildaten",
    "Detaildaten",
    "FussbereichDetaildaten",
    "KopfbereichUnterdetaildaten",
    "Unterdetaildaten",
    "FussbereichUnterdetaildaten",
    "\xDC" "berlagerterBereich",
    "Spaltenkopf",
    "Spaltenfuss",
    "Gruppenkopf",
    "Gruppenfuss",
    "KopfbereichKreuzdaten",
    "Kreuzdaten",
    "FussbereichKreuzdaten",
    "Unterformular",
    "Kein",
};

// Positions tie the tables together: entry i of a label list, entry i of the matching name list
// and the value i of the helpers below mean the same setting. Reordering one list alone would show
// one setting and store another.
const std::vector<std::string> kAlignmentLabels = {"Links", "Rechts", "Zentriert"};
const std::vector<std::string> kVAlignmentLabels = {"Oben", "Unten", "Zentriert"};
const char* const kAlignmentNames[] = {"taLeftJustify", "taRightJustify", "taCenter"};
const char* const kVAlignmentNames[] = {"valTop", "valBottom", "valCenter"};
const char* const kShowModeNames[] = {"smOriginal", "smAdjustSize", "smAdjustBounds"};

// Maps the horizontal bits to 0 left, 1 right, 2 centred. Left has no bit of its own here: it is
// what remains when neither is set. Right wins if both are.
int MemoAlignment(const TfrMemoView& memo) {
  if (memo.Alignment & frtaRight) return 1;
  if (memo.Alignment & frtaCenter) return 2;
  return 0;
}

// As for the horizontal case, top is the absence of both bits. Middle is tested first and wins
// over down, and the numbers follow the label order: 0 top, 1 bottom, 2 centred.
int MemoVAlignment(const TfrMemoView& memo) {
  if (memo.Alignment & frtaMiddle) return 2;
  if (memo.Alignment & frtaDown) return 1;
  return 0;
}

void SetMemoAlignment(TfrMemoView& memo, int value) {
  // Only the two horizontal bits are cleared. The vertical alignment, and whatever else Alignment
  // holds, shares the field and has to survive.
  memo.Alignment &= ~(frtaRight | frtaCenter);
  if (value == 1) memo.Alignment |= frtaRight;
  if (value == 2) memo.Alignment |= frtaCenter;
}

void SetMemoVAlignment(TfrMemoView& memo, int value) {
  // The counterpart for the vertical bits; clearing both first keeps "down" and "middle" from
  // being set together.
  memo.Alignment &= ~(frtaMiddle | frtaDown);
  if (value == 1) memo.Alignment |= frtaDown;
  if (value == 2) memo.Alignment |= frtaMiddle;
}

// The mode is held in two flags: not stretched is 0 (original), stretched with the ratio kept is
// 1, stretched without it is 2. The ratio flag means nothing on its own, so it is looked at only
// when the view is stretched.
int ShowModeOf(const TfrView& view) {
  if ((view.Flags & flStretched) == 0) return 0;
  return (view.Flags & flPictKeepRatio) != 0 ? 1 : 2;
}

void SetShowMode(TfrView& view, int mode) {
  // Both flags are dropped first, so going from mode 1 to 2 does not leave the ratio flag behind,
  // and mode 0 needs no line of its own.
  view.Flags &= ~(flStretched | flPictKeepRatio);
  if (mode == 1) view.Flags |= flStretched | flPictKeepRatio;
  if (mode == 2) view.Flags |= flStretched;
}

// Turns a published enumeration name into its position, case-sensitively. count has to be the
// length of names, as the pointer does not carry it.
int ParseNamed(const std::string& text, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (text == names[i]) return i;
  throw ui::ELmxPropertyError("'" + text + "' ist kein g\xFCltiger Wert.");
}

// The style is left out of the text. ParseFont keeps the old style when none is given, so writing
// this text back does not lose it.
std::string FontText(const TfrFont& font) { return font.Name + ", " + std::to_string(font.Size); }

// "Name, Size" or "Name, Size, Style"; the colour and char set stay.
TfrFont ParseFont(const std::string& text, TfrFont font) {
  // The font comes in by value and is filled in only after all checks, so a throw leaves the
  // caller's font alone. "Arial, 10" changes name and size; "Arial, 10, 1" sets the style to 1 as
  // well. A text without a comma, or with nothing before it, is refused.
  const size_t comma = text.find(',');
  if (comma == std::string::npos || comma == 0) throw ui::ELmxPropertyError("'" + text + "' ist keine Schriftart.");
  std::string rest = text.substr(comma + 1);
  while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  const size_t second = rest.find(',');
  // Without a second comma, second is npos and substr takes the whole rest. ParseInt allows no
  // trailing blank, so "Arial, 10 , 1" is refused.
  const int size = ParseInt(rest.substr(0, second));
  if (size < 1 || size > 1638) throw ui::ELmxPropertyError("'" + text + "' ist keine Schriftart.");
  int style = font.Style;
  if (second != std::string::npos) {
    std::string s = rest.substr(second + 1);
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    style = ParseInt(s);
    // The style is a number from 0 to 15, so four bits at most can be set.
    if (style < 0 || style > 15) throw ui::ELmxPropertyError("'" + text + "' ist keine Schriftart.");
  }
  font.Name = text.substr(0, comma);
  font.Size = size;
  font.Style = style;
  return font;
}

}  // namespace

// The position is the number stored in Align, 0 to 7. The setter's range check in PublishCommon
// has to follow if the list grows.
const std::vector<std::string> kAlignInBandLabels = {"Keine", "Links", "Rechts", "Zentriert",
                                                     "Breite", "Unten", "Oben", "Aufgelegt"};
// The position is the number stored in FrameStyle, 0 to 5. Entry 5, the double line, gets special
// treatment in SetValue.
const std::vector<std::string> kFrameStyleLabels = {"Linie",       "Striche",          "Punkte",
                                                    "StrichPunkt", "StrichPunktPunkt", "DoppelLinie"};
// Follows the order of kShowModeNames. The accented letters are single bytes, and captions are
// compared byte for byte. The literal is split so that the "e" is not read as another digit of the
// hex escape.
const std::vector<std::string> kShowModeLabels = {"Original", "Gr\xF6\xDF" "eAnpassen", "SeitenAnpassen"};

const std::string& BandTypeLabel(TfrBandType type) {
  const int i = static_cast<int>(type);
  // A value outside the enumeration gets the last label, "Kein", instead of an exception from
  // at(). The reference returned points into the static table and stays valid while the program
  // runs.
  return kBandTypeLabels.at(i >= 0 && i < kBandTypeCount ? static_cast<size_t>(i) : kBandTypeLabels.size() - 1);
}

// Stored lengths count 18 to 5 mm, and the result is a whole number of the chosen unit. In
// millimetres 36 gives 36 / 18 * 5 = 10; in inches 91 gives 25.28 mm / 25.4 = 0.995, rounded to 1.
// Any other unit shows the stored number as it is.
int ToDisplayUnit(double value, int unit) {
  switch (unit) {
    case kUnitMillimetres:
      return Round(value / 18 * 5);
    case kUnitInches:
      return Round(value / 18 * 5 / 25.4);
    default:
      return Round(value);
  }
}

// The inverse of ToDisplayUnit, rounded to a whole stored length: 10 mm gives 36, and 1 inch gives
// 25.4 / 5 * 18 = 91.44, so 91. The factors in both functions have to stay in step.
int FromDisplayUnit(double value, int unit) {
  switch (unit) {
    case kUnitMillimetres:
      return Round(value / 5 * 18);
    case kUnitInches:
      return Round(value * 25.4 / 5 * 18);
    default:
      return Round(value);
  }
}

// ===== views =====================================================================

TfrViewAsInspectable::TfrViewAsInspectable(IfrDesignerLink& designer, TfrView& view, int unit)
    : designer_(designer), view_(view), unit_(unit) {
  // The lambdas here and in the derived constructors capture this, so the adapter has to stay
  // where it was built for as long as its properties are in use. With no setter given, ElementType
  // can only be read.
  Publish("ElementType", [this] { return GetElementType(); });
  Publish("Name", [this] { return view_.Name; }, [this](const std::string& v) { view_.Name = v; });
}

void TfrViewAsInspectable::PublishCommon(const std::vector<std::string>& names) {
  // Properties are published in the order of the list, which lets each adapter choose its own
  // selection and sequence. A name not handled below is passed over without an error, so a
  // misspelt one simply does not appear.
  for (const std::string& name : names) {
    if (name == "AlignInBand") {
      Publish(name, [this] { return std::to_string(view_.Align); },
              [this](const std::string& v) {
                // The setter takes the stored number, such as "3"; the caption "Zentriert" for the
                // same alignment comes in through SetValue.
                const int value = ParseInt(v);
                if (value < 0 || value > 7) throw ui::ELmxPropertyError("'" + v + "' ist kein g\xFCltiger Wert.");
                view_.Align = value;
                Changed();
              });
    } else if (name == "DataField") {
      Publish(name, [this] { return GetDataField(); }, [this](const std::string& v) { SetDataField(v); });
    } else if (name == "FillColor") {
      Publish(name, [this] { return ColorText(view_.FillColor); },
              [this](const std::string& v) { SetFillColor(ParseColor(v)); });
    } else if (name == "FrameColor") {
      Publish(name, [this] { return ColorText(view_.FrameColor); },
              [this](const std::string& v) { SetFrameColor(ParseColor(v)); });
    } else if (name == "FrameWidth") {
      Publish(name, [this] { return std::to_string(ToUnit(view_.FrameWidth)); },
              [this](const std::string& v) {
                const int value = ParseInt(v);
                if (value < 0) throw ui::ELmxPropertyError("'" + v + "' ist kein g\xFCltiger Wert.");
                // The sign is checked on the entered number, before it is converted to the stored
                // length.
                view_.FrameWidth = FromUnit(value);
                Changed();
              });
    } else if (name == "FrameLines") {
      Publish(name, [this] { return FrameLinesText(view_.FrameTyp); },
              [this](const std::string& v) {
                // The text is the complete new set: lines it does not name are switched off.
                view_.FrameTyp = ParseFrameLines(v);
                Changed();
              });
    } else if (name == "FrameStyle") {
      Publish(name, [this] { return std::to_string(view_.FrameStyle); },
              [this](const std::string& v) {
                const int value = ParseInt(v);
                if (value < 0 || value > 5) throw ui::ELmxPropertyError("'" + v + "' ist kein g\xFCltiger Wert.");
                view_.FrameStyle = value;
                Changed();
              });
    } else if (name == "Left") {
      Publish(name, [this] { return std::to_string(Left()); }, [this](const std::string& v) { SetLeft(ParseInt(v)); });
    } else if (name == "Top") {
      Publish(name, [this] { return std::to_string(Top()); }, [this](const std::string& v) { SetTop(ParseInt(v)); });
    } else if (name == "Width") {
      Publish(name, [this] { return std::to_string(Width()); },
              [this](const std::string& v) { SetWidth(ParseInt(v)); });
    } else if (name == "Height") {
      Publish(name, [this] { return std::to_string(Height()); },
              [this](const std::string& v) { SetHeight(ParseInt(v)); });
    } else if (name == "CanGrow") {
      Publish(name, [this] { return BoolText((view_.Flags & flStretched) != 0); },
              [this](const std::string& v) {
                // Shares flStretched with the show mode of pictures. The picture adapter leaves
                // CanGrow out and publishes ShowMode, so the flag has one meaning per adapter.
                if (ParseBool(v))
                  view_.Flags |= flStretched;
                else
                  view_.Flags &= ~flStretched;
                Changed();
              });
    }
  }
}

// Takes the designer's unit and stores the converted length: with millimetres set, SetLeft(10)
// makes x 36. The three setters after it do the same for the other sides.
void TfrViewAsInspectable::SetLeft(int value) {
  view_.x = FromUnit(value);
  Changed();
}
void TfrViewAsInspectable::SetTop(int value) {
  view_.y = FromUnit(value);
  Changed();
}
void TfrViewAsInspectable::SetWidth(int value) {
  view_.dx = FromUnit(value);
  Changed();
}
void TfrViewAsInspectable::SetHeight(int value) {
  view_.dy = FromUnit(value);
  Changed();
}
void TfrViewAsInspectable::SetFillColor(uint32_t color) {
  view_.FillColor = color;
  Changed();
}
void TfrViewAsInspectable::SetFrameColor(uint32_t color) {
  view_.FrameColor = color;
  Changed();
}

// Joins the memo lines with CR LF between them and none after the last, so a single line comes
// back without a break and an empty memo as "".
std::string TfrViewAsInspectable::GetDataField() const {
  std::string text;
  for (size_t i = 0; i < view_.Memo.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += view_.Memo[i];
  }
  return text;
}

// Splits at LF and drops a CR before it, so both kinds of line break work. "a\r\nb" gives the
// lines "a" and "b"; for "a\r\n" the loop also produces an empty line after the break, which is
// removed again below.
void TfrViewAsInspectable::SetDataField(const std::string& text) {
  view_.Memo.clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    view_.Memo.push_back(line);
    start = end + 1;
  }
  // A final line break ends the last line, it opens no new one.
  if (!view_.Memo.empty() && view_.Memo.back().empty() && !text.empty()) view_.Memo.pop_back();
  // For empty text the loop has still pushed one empty line; it goes, so that "" means a memo
  // without lines.
  if (text.empty()) view_.Memo.clear();
  Changed();
}

bool TfrViewAsInspectable::CallEditor(const std::string& property, bool& enableDefault) {
  // Only these three have an event at this level. Picking a pointer to the event keeps an unknown
  // property, which goes to the inspector's own editor, apart from a known one whose event is
  // unset, which opens nothing.
  const TEditEvent* event = property == "DataField"    ? &OnEditDataField
                            : property == "FillColor"  ? &OnEditFillColor
                            : property == "FrameColor" ? &OnEditFrameColor
                                                       : nullptr;
  if (event == nullptr) {
    enableDefault = true;
    return false;
  }
  return RaiseEditor(*event, *this, enableDefault);
}

void TfrViewAsInspectable::GetEnableExternalEditor(const std::string& property, bool& enabled) {
  // Font is enabled here although CallEditor has no event for it, so a call for it ends with
  // enableDefault set to true.
  enabled = property == "Font" || property == "DataField" || property == "FillColor" || property == "FrameColor";
}

bool TfrViewAsInspectable::Filter(const std::string& property) { return property != "Tag"; }

bool TfrViewAsInspectable::GetReadOnly(const std::string& property) {
  // These rows refuse typed text. Their values change through the drop-down list or through an
  // editor event, while the element type does not change at all.
  return property == "ElementType" || property == "FrameStyle" || property == "FillColor" ||
         property == "FrameColor" || property == "DataField";
}

void TfrViewAsInspectable::GetName(const std::string& property, std::string& caption) {
  static const std::vector<std::pair<std::string, std::string>> labels = {
      {"AlignInBand", "AusrichtungImBereich"},
      {"DataField", "Formel"},
      {"FillColor", "F\xFCllfarbe"},
      {"FrameColor", "Rahmenfarbe"},
      {"FrameLines", "Rahmenlinien"},
      {"FrameWidth", "Rahmenbreite"},
      {"FrameStyle", "Linienart"},
      {"Left", "Links"},
      {"Top", "Oben"},
      {"Width", "Breite"},
      {"Height", "H\xF6he"},
      {"flLeft", "Links"},
      {"flTop", "Oben"},
      {"flRight", "Rechts"},
      {"flBottom", "Unten"},
  };
  // A property without an entry keeps its own name as caption. The fl names are in the table so
  // that the single lines of FrameLines can be captioned too.
  for (const auto& [name, label] : labels)
    if (name == property) { caption = label; return; }
  caption = property;
}

TButtonType TfrViewAsInspectable::GetButtonType(const std::string& property) {
  if (property == "AlignInBand" || property == "FrameStyle") return TButtonType::btDropDown;
  if (property == "DataField" || property == "FillColor" || property == "FrameColor") return TButtonType::btDialog;
  return TButtonType::btNone;
}

// value has to arrive holding the getter's text: FrameLines edits it in place, and properties not
// named here keep it untouched.
void TfrViewAsInspectable::GetValue(const std::string& property, std::string& value) {
  if (property == "AlignInBand") {
    const int v = view_.Align;
    // A stored number without a label leaves the number itself on show.
    if (v >= 0 && v < static_cast<int>(kAlignInBandLabels.size())) value = kAlignInBandLabels[static_cast<size_t>(v)];
  } else if (property == "FrameLines") {
    // Replaces each name where it stands, so "[flLeft,flTop]" becomes "[Links,Oben]", which
    // ParseFrameLines also understands.
    for (const TFrameLine& line : kFrameLines) value = ReplaceAll(value, line.Name, line.Label);
  } else if (property == "FrameStyle") {
    const int v = view_.FrameStyle;
    // A number outside the list is shown as entry 0, the plain line.
    value = kFrameStyleLabels[v >= 0 && v <= 5 ? static_cast<size_t>(v) : 0];
  }
}

std::vector<std::string> TfrViewAsInspectable::GetValuesList(const std::string& property) {
  if (property == "AlignInBand") return kAlignInBandLabels;
  if (property == "FrameStyle") return kFrameStyleLabels;
  return {};
}

// Returns true when the property was dealt with here and false when it was not. An unknown
// alignment caption counts as dealt with but changes nothing.
bool TfrViewAsInspectable::SetValue(const std::string& property, const std::string& value, std::string*) {
  if (property == "AlignInBand") {
    const int i = IndexOf(kAlignInBandLabels, value);
    if (i >= 0) {
      view_.Align = i;
      Changed();
    }
    return true;
  }
  if (property == "FrameStyle") {
    // IndexOf gives -1 for an unknown caption, and max turns that into 0, the plain line.
    const int i = std::max(0, IndexOf(kFrameStyleLabels, value));
    // A double line on a view without fill would show the paper between
    // its two strokes in the frame's black; it gets a white fill first.
    if (i == 5 && view_.FrameStyle != 5 && view_.FillColor == clNone && view_.FrameColor == clBlack)
      view_.FillColor = clWhite;
    // Assigned only after the test above, which needs the old style: choosing the double line
    // again does not refill a view whose fill has been removed since.
    view_.FrameStyle = i;
    Changed();
    return true;
  }
  return false;
}

// ----- memo ----------------------------------------------------------------------

TfrMemoViewAsInspectable::TfrMemoViewAsInspectable(IfrDesignerLink& designer, TfrMemoView& view, int unit)
    : TfrViewAsInspectable(designer, view, unit) {
  // The common properties are published in several calls so that the memo's own ones fall in
  // between, such as DisplayFormat right after DataField.
  PublishCommon({"AlignInBand", "DataField"});
  // Published without a setter: the format changes only through the event raised in CallEditor.
  Publish("DisplayFormat", [this] { return Memo().FormatStr; });
  PublishCommon({"FillColor", "FrameColor", "FrameWidth", "FrameLines", "FrameStyle", "Left", "Top", "Width",
                 "Height"});
  Publish("Alignment", [this] { return std::string(kAlignmentNames[MemoAlignment(Memo())]); },
          [this](const std::string& v) {
            SetMemoAlignment(Memo(), ParseNamed(v, kAlignmentNames, 3));
            Changed();
          });
  PublishCommon({"CanGrow"});
  Publish("VAlignment", [this] { return std::string(kVAlignmentNames[MemoVAlignment(Memo())]); },
          [this](const std::string& v) {
            SetMemoVAlignment(Memo(), ParseNamed(v, kVAlignmentNames, 3));
            Changed();
          });
  Publish("Font", [this] { return FontText(Memo().Font); },
          [this](const std::string& v) {
            // The current font is passed in so that what the text does not mention, such as the
            // style in "Arial, 10", is carried over.
            Memo().Font = ParseFont(v, Memo().Font);
            Changed();
          });
}

bool TfrMemoViewAsInspectable::CallEditor(const std::string& property, bool& enableDefault) {
  if (property != "DisplayFormat") return TfrViewAsInspectable::CallEditor(property, enableDefault);
  return RaiseEditor(OnEditDisplayFormat, *this, enableDefault);
}

void TfrMemoViewAsInspectable::GetEnableExternalEditor(const std::string& property, bool& enabled) {
  // The base assigns enabled outright, so it has to run first; the memo's own property is then
  // added to its answer.
  TfrViewAsInspectable::GetEnableExternalEditor(property, enabled);
  enabled = enabled || property == "DisplayFormat";
}

bool TfrMemoViewAsInspectable::GetReadOnly(const std::string& property) {
  return property == "Alignment" || property == "VAlignment" || property == "DisplayFormat" ||
         TfrViewAsInspectable::GetReadOnly(property);
}

void TfrMemoViewAsInspectable::GetName(const std::string& property, std::string& caption) {
  // Own captions come first, then the base table. CanGrow is captioned in the derived adapters
  // because the base has no entry for it and would show the raw name.
  if (property == "Alignment") { caption = "Textausrichtung"; return; }
  if (property == "VAlignment") { caption = "VertikaleAusrichtung"; return; }
  if (property == "Font") { caption = "Schriftart"; return; }
  if (property == "CanGrow") { caption = "H\xF6heAnpassen"; return; }
  if (property == "DisplayFormat") { caption = "Format"; return; }
  TfrViewAsInspectable::GetName(property, caption);
}

TButtonType TfrMemoViewAsInspectable::GetButtonType(const std::string& property) {
  if (property == "Alignment" || property == "VAlignment") return TButtonType::btDropDown;
  if (property == "Font" || property == "DisplayFormat") return TButtonType::btDialog;
  return TfrViewAsInspectable::GetButtonType(property);
}

void TfrMemoViewAsInspectable::GetValue(const std::string& property, std::string& value) {
  // The helpers return 0, 1 or 2 and nothing else, so the index fits the three labels.
  if (property == "Alignment")
    value = kAlignmentLabels[static_cast<size_t>(MemoAlignment(Memo()))];
  else if (property == "VAlignment")
    value = kVAlignmentLabels[static_cast<size_t>(MemoVAlignment(Memo()))];
  else
    TfrViewAsInspectable::GetValue(property, value);
}

std::vector<std::string> TfrMemoViewAsInspectable::GetValuesList(const std::string& property) {
  if (property == "Alignment") return kAlignmentLabels;
  if (property == "VAlignment") return kVAlignmentLabels;
  return TfrViewAsInspectable::GetValuesList(property);
}

bool TfrMemoViewAsInspectable::SetValue(const std::string& property, const std::string& value, std::string* refusal) {
  if (property == "Alignment") {
    // The captions are spelled out here and not looked up, so they have to change together with
    // kAlignmentLabels. Any other text means left.
    SetMemoAlignment(Memo(), value == "Rechts" ? 1 : value == "Zentriert" ? 2 : 0);
    Changed();
    return true;
  }
  if (property == "VAlignment") {
    // Follows kVAlignmentLabels in the same way; any other text means top.
    SetMemoVAlignment(Memo(), value == "Zentriert" ? 2 : value == "Unten" ? 1 : 0);
    Changed();
    return true;
  }
  return TfrViewAsInspectable::SetValue(property, value, refusal);
}

// ----- rich text, line, sub-report ----------------------------------------------------

TfrRichViewAsInspectable::TfrRichViewAsInspectable(IfrDesignerLink& designer, TfrView& view, int unit)
    : TfrViewAsInspectable(designer, view, unit) {
  PublishCommon({"AlignInBand", "DataField", "FillColor", "FrameColor", "FrameWidth", "FrameLines", "FrameStyle",
                 "Left", "Top", "Width", "Height", "CanGrow"});
}

void TfrRichViewAsInspectable::GetName(const std::string& property, std::string& caption) {
  if (property == "CanGrow") { caption = "H\xF6heAnpassen"; return; }
  TfrViewAsInspectable::GetName(property, caption);
}

TfrLineViewAsInspectable::TfrLineViewAsInspectable(IfrDesignerLink& designer, TfrLineView& view, int unit)
    : TfrViewAsInspectable(designer, view, unit) {
  // A line has no fill, formula or choice of frame sides to offer. Its stroke is kept in the frame
  // properties, which is why GetName calls them "Farbe" and "Dicke".
  PublishCommon({"AlignInBand", "CanGrow", "FrameColor", "FrameWidth", "FrameStyle", "Top", "Left", "Width",
                 "Height"});
}

void TfrLineViewAsInspectable::GetName(const std::string& property, std::string& caption) {
  if (property == "FrameColor") { caption = "Farbe"; return; }
  if (property == "FrameWidth") { caption = "Dicke"; return; }
  if (property == "CanGrow") { caption = "H\xF6heAnpassen"; return; }
  TfrViewAsInspectable::GetName(property, caption);
}

TfrSubReportViewAsInspectable::TfrSubReportViewAsInspectable(IfrDesignerLink& designer, TfrSubReportView& view,
                                                             int unit)
    : TfrViewAsInspectable(designer, view, unit) {
  // Only placement and size can be edited here; what the sub-report prints is not among the
  // properties.
  PublishCommon({"AlignInBand", "Left", "Top", "Width", "Height"});
}

// ----- picture ---------------------------------------------------------------------

TfrPictureViewAsInspectable::TfrPictureViewAsInspectable(IfrDesignerLink& designer, TfrPictureView& view, int unit)
    : TfrViewAsInspectable(designer, view, unit) {
  PublishCommon({"AlignInBand", "DataField", "FillColor", "FrameColor", "FrameWidth", "FrameLines", "FrameStyle",
                 "Left", "Top", "Width", "Height"});
  // A fixed placeholder without a setter. GetValue replaces it by "(Leer)" or "(Bild)", depending
  // on whether the picture holds any bytes, and a new picture comes in through OnLoadPicture.
  Publish("Picture", [] { return std::string("(TPicture)"); });
  Publish("ShowMode", [this] { return std::string(kShowModeNames[ShowModeOf(View())]); },
          [this](const std::string& v) {
            // Takes the sm names; the captions of the drop-down arrive through SetValue.
            SetShowMode(View(), ParseNamed(v, kShowModeNames, 3));
            Changed();
          });
}

bool TfrPictureViewAsInspectable::CallEditor(const std::string& property, bool& enableDefault) {
  if (property != "Picture") return TfrViewAsInspectable::CallEditor(property, enableDefault);
  return RaiseEditor(OnLoadPicture, *this, enableDefault);
}

void TfrPictureViewAsInspectable::GetEnableExternalEditor(const std::string& property, bool& enabled) {
  TfrViewAsInspectable::GetEnableExternalEditor(property, enabled);
  enabled = enabled || property == "Picture";
}

bool TfrPictureViewAsInspectable::GetReadOnly(const std::string& property) {
  return property == "Picture" || TfrViewAsInspectable::GetReadOnly(property);
}

void TfrPictureViewAsInspectable::GetName(const std::string& property, std::string& caption) {
  if (property == "Picture") { caption = "Bild"; return; }
  if (property == "ShowMode") { caption = "Anzeige"; return; }
  TfrViewAsInspectable::GetName(property, caption);
}

TButtonType TfrPictureViewAsInspectable::GetButtonType(const std::string& property) {
  if (property == "Picture") return TButtonType::btDialog;
  if (property == "ShowMode") return TButtonType::btDropDown;
  return TfrViewAsInspectable::GetButtonType(property);
}

void TfrPictureViewAsInspectable::GetValue(const std::string& property, std::string& value) {
  if (property == "ShowMode")
    value = kShowModeLabels[static_cast<size_t>(ShowModeOf(View()))];
  else if (property == "Picture")
    value = Picture().Picture.Bytes.empty() ? "(Leer)" : "(Bild)";
  else
    TfrViewAsInspectable::GetValue(property, value);
}

std::vector<std::string> TfrPictureViewAsInspectable::GetValuesList(const std::string& property) {
  if (property == "ShowMode") return kShowModeLabels;
  return TfrViewAsInspectable::GetValuesList(property);
}

bool TfrPictureViewAsInspectable::SetValue(const std::string& property, const std::string& value, std::string* refusal) {
  if (property == "ShowMode") {
    // An unknown caption leaves the mode alone but still counts as dealt with.
    const int i = IndexOf(kShowModeLabels, value);
    if (i >= 0) {
      SetShowMode(View(), i);
      Changed();
    }
    return true;
  }
  return TfrViewAsInspectable::SetValue(property, value, refusal);
}

// ----- band -----------------------------------------------------------------------

TfrBandViewAsInspectable::TfrBandViewAsInspectable(IfrDesignerLink& designer, TfrBandView& view, int unit)
    : TfrViewAsInspectable(designer, view, unit) {
  // All band properties are published whatever the type of the band. Filter then decides by the
  // current type which of them apply.
  PublishCommon({"Height", "Width"});
  Publish("BandType", [this] { return std::string(BandTypeName(Band().BandType)); });
  Publish("ChildBand", [this] { return Band().ChildBand; },
          [this](const std::string& v) {
            Band().ChildBand = v;
            Changed();
          });
  Publish("Columns", [this] { return std::to_string(Band().Columns); },
          [this](const std::string& v) {
            const int value = ParseInt(v);
            // A band has at least one column, so 0 and negative numbers are refused.
            if (value < 1) throw ui::ELmxPropertyError("'" + v + "' ist kein g\xFCltiger Wert.");
            Band().Columns = value;
            Changed();
          });
  Publish("ColumnGap", [this] { return std::to_string(ToUnit(Band().ColumnGap)); },
          [this](const std::string& v) {
            Band().ColumnGap = FromUnit(ParseInt(v));
            Changed();
          });
  Publish("ColumnWidth", [this] { return std::to_string(ToUnit(Band().ColumnWidth)); },
          [this](const std::string& v) {
            Band().ColumnWidth = FromUnit(ParseInt(v));
            Changed();
          });
  // Stored with the report data sets' "FR_" prefix, shown without it.
  Publish("DataSet", [this] { return Band().DataSet.size() > 3 ? Band().DataSet.substr(3) : std::string(); },
          [this](const std::string& v) {
            // The prefix goes on even for an empty name. The getter cuts three characters only
            // from longer texts, so "FR_Kunden" reads as "Kunden" and a bare "FR_" as empty.
            Band().DataSet = "FR_" + v;
            Changed();
          });
  Publish("GroupCondition", [this] { return Band().GroupCondition; },
          [this](const std::string& v) {
            Band().GroupCondition = v;
            Changed();
          });
  Publish("NewPageAfter", [this] { return BoolText((Band().Flags & flBandNewPageAfter) != 0); },
          [this](const std::string& v) {
            if (ParseBool(v))
              Band().Flags |= flBandNewPageAfter;
            else
              Band().Flags &= ~flBandNewPageAfter;
            Changed();
          });
}

bool TfrBandViewAsInspectable::CallEditor(const std::string& property, bool& enableDefault) {
  if (property != "GroupCondition") return TfrViewAsInspectable::CallEditor(property, enableDefault);
  return RaiseEditor(OnEditGroupCondition, *this, enableDefault);
}

void TfrBandViewAsInspectable::GetEnableExternalEditor(const std::string& property, bool& enabled) {
  TfrViewAsInspectable::GetEnableExternalEditor(property, enabled);
  enabled = enabled || property == "GroupCondition";
}

bool TfrBandViewAsInspectable::Filter(const std::string& property) {
  using enum TfrBandType;
  // Read on each call, so the answer follows the band's type: a data source belongs to the four
  // data bands, a condition to group headers, and a page break after the band to the types listed
  // below.
  const TfrBandType t = Band().BandType;
  if (property == "DataSet") return t == btMasterData || t == btDetailData || t == btSubDetailData || t == btCrossData;
  if (property == "ChildBand") return t != btPageFooter;
  if (property == "GroupCondition") return t == btGroupHeader;
  if (property == "NewPageAfter")
    return t == btReportTitle || t == btReportSummary || t == btMasterData || t == btMasterFooter ||
           t == btDetailData || t == btDetailFooter || t == btSubDetailHeader || t == btSubDetailData ||
           t == btSubDetailFooter || t == btGroupHeader;
  return TfrViewAsInspectable::Filter(property);
}

bool TfrBandViewAsInspectable::GetReadOnly(const std::string& property) {
  // BandType has no setter at all. The condition is edited through its event and the data source
  // is picked from the list.
  return property == "BandType" || property == "GroupCondition" || property == "DataSet" ||
         TfrViewAsInspectable::GetReadOnly(property);
}

void TfrBandViewAsInspectable::GetName(const std::string& property, std::string& caption) {
  static const std::vector<std::pair<std::string, std::string>> labels = {
      {"BandType", "Bereichstyp"},        {"ChildBand", "Unterbereich"},
      {"Columns", "Spaltenzahl"},         {"ColumnGap", "Spaltenabstand"},
      {"ColumnWidth", "Spaltenbreite"},   {"DataSet", "Datenquelle"},
      {"GroupCondition", "Gruppierungsbedingung"}, {"NewPageAfter", "Seitenvorschub"},
  };
  for (const auto& [name, label] : labels)
    if (name == property) { caption = label; return; }
  TfrViewAsInspectable::GetName(property, caption);
}

TButtonType TfrBandViewAsInspectable::GetButtonType(const std::string& property) {
  if (property == "DataSet" || property == "ChildBand") return TButtonType::btDropDown;
  if (property == "GroupCondition") return TButtonType::btDialog;
  return TfrViewAsInspectable::GetButtonType(property);
}

void TfrBandViewAsInspectable::GetValue(const std::string& property, std::string& value) {
  if (property == "BandType")
    value = BandTypeLabel(Band().BandType);
  else
    TfrViewAsInspectable::GetValue(property, value);
}

std::vector<std::string> TfrBandViewAsInspectable::GetValuesList(const std::string& property) {
  // The designer supplies the names, so the list reflects the data sets it knows at the time of
  // the call.
  if (property == "DataSet") return Designer().DataSetNames();
  if (property == "ChildBand") {
    std::vector<std::string> names;
    // There may be no current page, and the list is then empty. Otherwise the choices are the
    // names of the bands of type btChild on that page.
    if (TfrPage* page = Designer().CurrentPage()) {
      for (TfrBandView* band : page->Bands())
        if (band->BandType == TfrBandType::btChild) names.push_back(band->Name);
    }
    return names;
  }
  return TfrViewAsInspectable::GetValuesList(property);
}

// ----- page -----------------------------------------------------------------------

TfrPageAsInspectable::TfrPageAsInspectable(IfrDesignerLink& designer, TfrPage& page, int unit)
    : designer_(designer), page_(page), unit_(unit) {
  // Builds the getter and setter for one margin from a pointer to its field, so the four sides
  // share one conversion. The inner lambdas copy member and this, not the local helper, and so
  // remain usable after the constructor returns.
  auto length = [this](int TfrMargins::*member) {
    return std::make_pair(TGetter([this, member] { return std::to_string(ToDisplayUnit(page_.pgMargins.*member, unit_)); }),
                          TSetter([this, member](const std::string& v) {
                            page_.pgMargins.*member = FromDisplayUnit(ParseInt(v), unit_);
                            designer_.ReportModified();
                          }));
  };
  Publish("ColumnGap", [this] { return std::to_string(ToDisplayUnit(page_.ColGap, unit_)); },
          [this](const std::string& v) {
            page_.ColGap = FromDisplayUnit(ParseInt(v), unit_);
            designer_.ReportModified();
          });
  Publish("Columns", [this] { return std::to_string(page_.ColCount); },
          [this](const std::string& v) {
            const int value = ParseInt(v);
            // The check comes before the assignment, so a count below 1 never reaches the page.
            if (value < 1) throw ui::ELmxPropertyError("'" + v + "' ist kein g\xFCltiger Wert.");
            page_.ColCount = value;
            designer_.ReportModified();
          });
  auto [bottomGet, bottomSet] = length(&TfrMargins::Bottom);
  Publish("MarginBottom", bottomGet, bottomSet);
  auto [leftGet, leftSet] = length(&TfrMargins::Left);
  Publish("MarginLeft", leftGet, leftSet);
  auto [rightGet, rightSet] = length(&TfrMargins::Right);
  Publish("MarginRight", rightGet, rightSet);
  auto [topGet, topSet] = length(&TfrMargins::Top);
  Publish("MarginTop", topGet, topSet);
  Publish("Orientation",
          [this] { return std::string(page_.pgOr == TPrinterOrientation::poLandscape ? "poLandscape" : "poPortrait"); },
          [this](const std::string& v) {
            // The position is cast straight to TPrinterOrientation, so these names have to keep
            // the order of that enumeration.
            const char* const names[] = {"poPortrait", "poLandscape"};
            const int i = ParseNamed(v, names, 2);
            // ChangePaper takes size, width, height and orientation together; the three that do
            // not change are passed with their current values.
            page_.ChangePaper(page_.pgSize, page_.pgWidth, page_.pgHeight, static_cast<TPrinterOrientation>(i));
            designer_.ReportModified();
          });
  Publish("PaperFormat",
          [this] {
            const int i = PaperIndexOf(page_.pgSize);
            // A size that is not in the paper list gives -1 and shows as empty text. The test has
            // to come first, as -1 cast to size_t would index far outside the list.
            return i < 0 ? std::string() : std::string(PaperList()[static_cast<size_t>(i)].Name);
          },
          [this](const std::string& v) {
            // Names are compared exactly. An unknown one raises no error, leaves the paper as it
            // is and does not mark the report modified.
            for (const TfrPaper& paper : PaperList()) {
              if (v == paper.Name) {
                page_.ChangePaper(paper.Code, page_.pgWidth, page_.pgHeight, page_.pgOr);
                designer_.ReportModified();
                return;
              }
            }
          });
  Publish("MarginsAdjust", [this] { return BoolText(!page_.UseMargins); },
          [this](const std::string& v) {
            // The property is the negation of UseMargins, in the getter and here: "True" stores
            // false.
            page_.UseMargins = !ParseBool(v);
            designer_.ReportModified();
          });
}

bool TfrPageAsInspectable::CallEditor(const std::string&, bool& enableDefault) {
  // The page has no editor events, so each property is left to the inspector's own editor, in line
  // with GetEnableExternalEditor.
  enableDefault = true;
  return false;
}

void TfrPageAsInspectable::GetEnableExternalEditor(const std::string&, bool& enabled) { enabled = false; }

bool TfrPageAsInspectable::Filter(const std::string& property) { return property != "Tag" && property != "Name"; }

bool TfrPageAsInspectable::GetReadOnly(const std::string&) { return false; }

void TfrPageAsInspectable::GetName(const std::string& property, std::string& caption) {
  static const std::vector<std::pair<std::string, std::string>> labels = {
      {"Columns", "Spaltenzahl"},           {"ColumnGap", "Spaltenabstand"},
      {"MarginBottom", "SeitenrandUnten"},  {"MarginLeft", "SeitenrandLinks"},
      {"MarginRight", "SeitenrandRechts"},  {"MarginTop", "SeitenrandOben"},
      {"Orientation", "Ausrichtung"},       {"PaperFormat", "Papierformat"},
      {"MarginsAdjust", "Seitenr\xE4nderAnpassen"},
  };
  for (const auto& [name, label] : labels)
    if (name == property) { caption = label; return; }
  caption = property;
}

TButtonType TfrPageAsInspectable::GetButtonType(const std::string& property) {
  return property == "Orientation" || property == "PaperFormat" ? TButtonType::btDropDown : TButtonType::btNone;
}

void TfrPageAsInspectable::GetValue(const std::string& property, std::string& value) {
  // Only the orientation needs a caption; the other getters already deliver the text to show.
  if (property == "Orientation")
    value = page_.pgOr == TPrinterOrientation::poLandscape ? "Querformat" : "Hochformat";
}

std::vector<std::string> TfrPageAsInspectable::GetValuesList(const std::string& property) {
  if (property == "Orientation") return {"Hochformat", "Querformat"};
  if (property == "PaperFormat") {
    std::vector<std::string> names;
    // The entries are the names the PaperFormat setter compares with, so a choice from this list
    // is always found there.
    for (const TfrPaper& paper : PaperList()) names.emplace_back(paper.Name);
    return names;
  }
  return {};
}

bool TfrPageAsInspectable::SetValue(const std::string& property, const std::string& value, std::string*) {
  // Takes the two captions only. Other text, "poLandscape" included, returns false, as does
  // PaperFormat, whose setter already works with the names in its list.
  if (property == "Orientation" && (value == "Hochformat" || value == "Querformat")) {
    page_.ChangePaper(page_.pgSize, page_.pgWidth, page_.pgHeight,
                      value == "Querformat" ? TPrinterOrientation::poLandscape : TPrinterOrientation::poPortrait);
    designer_.ReportModified();
    return true;
  }
  return false;
}

// ===== the factory and the inspector's view ================================================

std::unique_ptr<TfrViewAsInspectable> CreateViewAdapter(IfrDesignerLink& designer, TfrView& view, int unit) {
  // Asked first because a rich text view is told by its class name, not by a case of the switch
  // below.
  if (view.ClassName() == "TfrRichView") return std::make_unique<TfrRichViewAsInspectable>(designer, view, unit);
  // Each static_cast relies on BaseKindOf naming the real base class of the view, so a new case
  // needs a matching type. The adapter works on the view it is given and must not be used after
  // that view is gone.
  switch (BaseKindOf(view)) {
    case gtMemo:
      return std::make_unique<TfrMemoViewAsInspectable>(designer, static_cast<TfrMemoView&>(view), unit);
    case gtPicture:
      return std::make_unique<TfrPictureViewAsInspectable>(designer, static_cast<TfrPictureView&>(view), unit);
    case gtLine:
      return std::make_unique<TfrLineViewAsInspectable>(designer, static_cast<TfrLineView&>(view), unit);
    case gtBand:
      return std::make_unique<TfrBandViewAsInspectable>(designer, static_cast<TfrBandView&>(view), unit);
    case gtSubReport:
      return std::make_unique<TfrSubReportViewAsInspectable>(designer, static_cast<TfrSubReportView&>(view), unit);
    default:
      // A kind without an adapter gives nullptr, which the caller has to check before using the
      // result.
      return nullptr;
  }
}

}  // namespace cvd::reports
