// The inspector companion: the common rows, the class rows driven by the
// tables of inspector_tables.cpp, the SetValue chain, the published
// properties and the adapter to the inspector grid.
#include "app/forms/controls/inspectable.h"

#include <QtWidgets/QWidget>
#include <algorithm>
#include <cctype>

#include "app/forms/controls/controls_unit.h"
#include "app/model/form/lmx_format.h"
#include "app/model/form/lmx_mask.h"
#include "data/components/dataset.h"
#include "data/components/field_defs.h"
#include "engine/language/objects/mello_pars.h"
#include "platform/db/data_link.h"
#include "platform/os/text_codec.h"

namespace cvd::controls {

// Indexed by the frame type's number and in step with kFrameTypeNames below. CommonSetValue casts
// the index found here to TLmxFrameType, so reordering the labels would change which frame a label
// sets. The text is ANSI, with \xFC for the umlaut.
const std::array<const char*, 7> kFrameTypeLabels = {"Keiner", "Standard", "D\xFCnnerRahmen", "DickerRahmen",
                                                     "Unterstrichen", "Flach", "UltraFlach"};

namespace {

// These two entries are recognised by their exact text in CommonSetValue and ClassSetValue; a
// value list that offers them must spell them the same way.
const char* const kNewMacro = "<Neues Makro>";
const char* const kFormulaAssistant = "<Formel-Assistent>";

bool In(const std::string& s, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return s == n; });
}

// The eight properties that hold an action or a condition.
bool IsActionProperty(const std::string& p) {
  return In(p, {"Constraint", "EnableCondition", "OnClickAction", "OnChangeAction", "OnDblClickAction",
                "OnEnterAction", "OnExitAction", "Preset"});
}

// The names here, in SetActionText and in IsActionProperty have to stay in step: one added to
// IsActionProperty alone would read as empty text and be dropped on writing.
std::string ActionText(ILmxMaskControl& c, const std::string& p) {
  if (p == "Constraint") return c.GetConstraint();
  if (p == "EnableCondition") return c.GetEnableCondition();
  if (p == "OnClickAction") return c.GetOnClickAction();
  if (p == "OnChangeAction") return c.GetOnChangeAction();
  if (p == "OnDblClickAction") return c.GetOnDblClickAction();
  if (p == "OnEnterAction") return c.GetOnEnterAction();
  if (p == "OnExitAction") return c.GetOnExitAction();
  if (p == "Preset") return c.GetPreset();
  return {};
}

void SetActionText(ILmxMaskControl& c, const std::string& p, const std::string& text) {
  if (p == "Constraint") c.SetConstraint(text);
  else if (p == "EnableCondition") c.SetEnableCondition(text);
  else if (p == "OnClickAction") c.SetOnClickAction(text);
  else if (p == "OnChangeAction") c.SetOnChangeAction(text);
  else if (p == "OnDblClickAction") c.SetOnDblClickAction(text);
  else if (p == "OnEnterAction") c.SetOnEnterAction(text);
  else if (p == "OnExitAction") c.SetOnExitAction(text);
  else if (p == "Preset") c.SetPreset(text);
}

std::string WithoutBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// Every occurrence of From, ignoring case, replaced by To.
std::string ReplaceAllNoCase(std::string s, const std::string& from, const std::string& to) {
  auto lower = [](std::string t) {
    // Taken as unsigned char because tolower is undefined for negative values, which ANSI umlauts
    // are where char is signed.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return t;
  };
  const std::string needle = lower(from);
  // The lowered copy receives the same replacements as the text itself, so a position found in it
  // stays valid in the text even when From and To differ in length.
  std::string low = lower(s);
  // The search goes on behind the inserted text, so a To that contains From is not replaced again.
  // From must not be empty: an empty needle is found at every position and the loop would not end.
  for (size_t at = low.find(needle); at != std::string::npos; at = low.find(needle, at + to.size())) {
    s.replace(at, from.size(), to);
    low.replace(at, from.size(), lower(to));
  }
  return s;
}

// Property texts are ANSI and Qt's strings are Unicode: Q converts from the first to the second
// and A back, both by way of UTF-8.
QString Q(const std::string& ansi) { return QString::fromStdString(os::AnsiToUtf8(ansi)); }
std::string A(const QString& text) { return os::Utf8ToAnsi(text.toStdString()); }

// The label of a choice's stored text; OtherReads when it has none.
std::string ChoiceLabel(const TChoice& choice, const std::string& stored) {
  // Values and Labels are parallel lists, and the first match wins: if two labels share one stored
  // value, the earlier label is shown.
  for (size_t i = 0; i < choice.Values.size(); ++i) {
    if (stored == choice.Values[i]) return choice.Labels[i];
  }
  return choice.OtherReads;
}

std::string ChoiceValue(const TChoice& choice, const std::string& label) {
  for (size_t i = 0; i < choice.Labels.size(); ++i) {
    if (label == choice.Labels[i]) return choice.Values[i];
  }
  // An unknown label is not refused; it becomes Fallback, which ClassSetValue then stores.
  return choice.Fallback;
}

std::vector<std::string> ChoiceList(const TChoice& choice) {
  // Listed, when filled, replaces the labels in the drop-down alone. ChoiceValue still searches
  // Labels, so a listed text that is missing there is stored as Fallback.
  const auto& list = choice.Listed.empty() ? choice.Labels : choice.Listed;
  return {list.begin(), list.end()};
}

std::vector<std::string> Call(const std::function<std::vector<std::string>()>& hook) {
  // Calling an empty std::function throws, so an unset hook is turned into an empty list here and
  // the callers need no check of their own.
  return hook ? hook() : std::vector<std::string>{};
}

// "name=display" lines: the display part, or the whole line.
std::string DisplayPart(const std::string& line) {
  // The first "=" splits the line: "a=b=c" has the name "a" and the display text "b=c".
  const size_t eq = line.find('=');
  return eq == std::string::npos ? line : line.substr(eq + 1);
}
std::string NamePart(const std::string& line) {
  const size_t eq = line.find('=');
  return eq == std::string::npos ? line : line.substr(0, eq);
}

}  // namespace

namespace {

// Parallel to kAnchorKinds below; the loops in AnchorsText and AnchorsFromText count to four over
// both. The order also fixes the order of the names in the text.
const char* const kAnchorNames[] = {"akLeft", "akTop", "akRight", "akBottom"};
const TAnchorKind kAnchorKinds[] = {akLeft, akTop, akRight, akBottom};
const char* const kFrameTypeNames[] = {"ftNone", "ftStandard", "ftThin", "ftThick",
                                       "ftUnderline", "ftFlat", "ftUltraFlat"};

int ParseInteger(const std::string& text) {
  try {
    size_t used = 0;
    const long long v = std::stoll(text, &used);
    // The whole text has to be used up, so "12px" is refused instead of read as 12. Exceptions
    // from stoll, for text without digits or a number too large, are swallowed so that each
    // failure ends in the same property error below.
    if (used == text.size() && v >= INT32_MIN && v <= INT32_MAX) return static_cast<int>(v);
  } catch (const std::exception&) {
  }
  throw ELmxPropertyError("'" + text + "' ist kein g\xFCltiger Integerwert.");
}

bool ParseBoolean(const std::string& text) {
  // The match is exact, case included: "true" throws.
  if (text == "True") return true;
  if (text == "False") return false;
  throw ELmxPropertyError("'" + text + "' ist kein g\xFCltiger Wert f\xFCr einen Wahrheitswert.");
}

}  // namespace

// Names the set anchors in table order: left and right give "[akLeft,akRight]", an empty set gives
// "[]".
std::string AnchorsText(TAnchors anchors) {
  std::string text = "[";
  for (size_t i = 0; i < 4; ++i) {
    if (!(anchors & kAnchorKinds[i])) continue;
    if (text.size() > 1) text += ",";
    text += kAnchorNames[i];
  }
  return text + "]";
}

TAnchors AnchorsFromText(const std::string& text) {
  std::string body = text;
  if (body.size() >= 2 && body.front() == '[' && body.back() == ']') body = body.substr(1, body.size() - 2);
  TAnchors anchors = 0;
  size_t start = 0;
  // For "[akLeft, akTop]" the body is "akLeft, akTop" with 13 characters: the first item ends at
  // the comma at 6, the second starts at 7 and ends at 13, and start becomes 14, which stops the
  // loop. An empty body runs once, finds an empty item and yields no anchors.
  while (start <= body.size()) {
    size_t comma = body.find(',', start);
    if (comma == std::string::npos) comma = body.size();
    std::string item = body.substr(start, comma - start);
    std::erase(item, ' ');
    if (!item.empty()) {
      size_t i = 0;
      while (i < 4 && item != kAnchorNames[i]) ++i;
      // Thrown while the set is still a local value, so the control keeps its old anchors when one
      // name is unknown.
      if (i == 4) throw ELmxPropertyError("'" + text + "' ist kein g\xFCltiger Wert f\xFCr Anchors.");
      anchors |= kAnchorKinds[i];
    }
    start = comma + 1;
  }
  return anchors;
}

void PublishText(TPublishedProperties& p, const char* name, std::string& field) {
  // Both functions hold a reference to the field, so it has to live as long as the published table
  // uses them, as it does when both are members of one control.
  p.Add(name, [&field] { return field; }, [&field](const std::string& v) { field = v; });
}

void PublishCommonProperties(TPublishedProperties& p, ILmxMaskControl& c) {
  // The widget is fetched at once, while the functions added below run later and ask the control
  // each time. Control and widget therefore have to outlive the use of these entries.
  QWidget& w = c.Widget();
  p.Add("Anchors", [&c] { return AnchorsText(c.MaskImpl().Anchors); },
        [&c](const std::string& v) { c.MaskImpl().Anchors = AnchorsFromText(v); });
  // A colour other than clNone is written as eight hex digits, so 255 reads "$000000FF". Color,
  // ElementType and Font are added with a getter alone.
  p.Add("Color", [&c] {
    const TColor color = c.GetColor();
    if (color == clNone) return std::string("clNone");
    char text[16];
    std::snprintf(text, sizeof text, "$%08X", static_cast<unsigned>(color));
    return std::string(text);
  });
  p.Add("ElementType", [&c] { return c.GetElementType(); });
  p.Add("Font", [] { return std::string("(TFont)"); });
  p.Add("FrameType", [&c] {
    // A number outside the table reads as "ftStandard" instead of indexing past its end; the
    // setter is stricter and throws for a name it does not find.
    const int t = c.GetFrameType();
    return std::string(t >= 0 && t < 7 ? kFrameTypeNames[t] : "ftStandard");
  },
        [&c](const std::string& v) {
          for (int i = 0; i < 7; ++i) {
            if (v == kFrameTypeNames[i]) {
              c.SetFrameType(static_cast<TLmxFrameType>(i));
              return;
            }
          }
          throw ELmxPropertyError("'" + v + "' ist kein g\xFCltiger Wert f\xFCr FrameType.");
        });
  p.Add("Height", [&w] { return std::to_string(w.height()); },
        [&w](const std::string& v) { w.resize(w.width(), ParseInteger(v)); });
  p.Add("Hint", [&w] { return A(w.toolTip()); }, [&w](const std::string& v) { w.setToolTip(Q(v)); });
  p.Add("Left", [&w] { return std::to_string(w.x()); }, [&w](const std::string& v) { w.move(ParseInteger(v), w.y()); });
  p.Add("LmxName", [&c] { return c.GetLmxName(); }, [&c](const std::string& v) { c.SetLmxName(v); });
  p.Add("Top", [&w] { return std::to_string(w.y()); }, [&w](const std::string& v) { w.move(w.x(), ParseInteger(v)); });
  // isHidden reports the control's own flag. isVisible would also be false while a parent is not
  // shown, and every control of a closed window would then read "False".
  p.Add("Visible", [&w] { return std::string(w.isHidden() ? "False" : "True"); },
        [&w](const std::string& v) { w.setVisible(ParseBoolean(v)); });
  p.Add("Width", [&w] { return std::to_string(w.width()); },
        [&w](const std::string& v) { w.resize(ParseInteger(v), w.height()); });
}

// ===== the interface's defaults ================================================

bool TLmxInspectableControl::CallEditor(const std::string& p, bool& e) { return InspectableImpl().CallEditor(p, e); }
// These defaults hand each question to the companion, so a control overrides just the ones it
// answers differently. The companion comes back through the interface for captions, which lets an
// override of GetName take effect in its checks too.
void TLmxInspectableControl::GetEnableExternalEditor(const std::string& p, bool& enabled) {
  InspectableImpl().GetEnableExternalEditor(p, enabled);
}
void TLmxInspectableControl::GetName(const std::string& p, std::string& caption) { InspectableImpl().GetName(p, caption); }
TButtonType TLmxInspectableControl::GetButtonType(const std::string& p) { return InspectableImpl().GetButtonType(p); }
void TLmxInspectableControl::GetValue(const std::string& p, std::string& value) { InspectableImpl().GetValue(p, value); }
std::vector<std::string> TLmxInspectableControl::GetValuesList(const std::string& p) {
  return InspectableImpl().GetValuesList(p);
}
bool TLmxInspectableControl::Filter(const std::string& p) { return InspectableImpl().Filter(p); }
bool TLmxInspectableControl::GetReadOnly(const std::string& p) { return InspectableImpl().GetReadOnly(p); }
bool TLmxInspectableControl::SetValue(const std::string& p, const std::string& v, std::string* refusal) {
  return InspectableImpl().SetValue(p, v, refusal);
}

// ===== the companion ===========================================================

TLmxInspectableImpl::TLmxInspectableImpl(ILmxMaskControl& control, TLmxInspectableControl& inspectable)
    : control_(control), inspectable_(inspectable) {}

// Looked up on each use: a class's constructor runs before its
// descendant's, so the name is the final one only once the control is made.
const TClassTable* TLmxInspectableImpl::Table() const { return InspectorTable(control_.ClassName()); }

const TClassRow* TLmxInspectableImpl::FindRow(const std::string& property) const {
  // The search starts at the control's own class and climbs through the ancestors, so the row
  // nearest to the class wins over an ancestor's row of the same property. Null sends the caller
  // on to the common rows.
  for (const TClassTable* t = Table(); t; t = t->Ancestor ? InspectorTable(t->Ancestor) : nullptr) {
    for (const TClassRow& row : t->Rows) {
      if (property == row.Property) return &row;
    }
  }
  return nullptr;
}

// Text and Store reach a property by its published name, so the companion needs no knowledge of
// the control's class or its fields.
std::string TLmxInspectableImpl::Text(const std::string& property) const {
  return inspectable_.Published().Get(property);
}

void TLmxInspectableImpl::Store(const std::string& property, const std::string& value) {
  inspectable_.Published().Set(property, value);
}

// ----- the common rows ---------------------------------------------------------

bool TLmxInspectableImpl::CommonCallEditor(const std::string& property, bool& enableDefault) {
  enableDefault = true;
  if (property != "Hint") return false;
  std::string text = A(control_.Widget().toolTip());
  // The hook edits the local copy; the tool tip changes after it answers true. Without a hook, or
  // when it answers false, nothing has changed.
  if (!control_.MaskImpl().OnEditText || !control_.MaskImpl().OnEditText(control_, text)) return false;
  control_.Widget().setToolTip(Q(text));
  return true;
}

bool TLmxInspectableImpl::CommonEnableExternalEditor(const std::string& p) {
  return In(p, {"Hint", "Color", "ColorFocused", "Font"});
}

TButtonType TLmxInspectableImpl::CommonButtonType(const std::string& p) {
  if (In(p, {"Color", "ColorFocused", "Hint", "Font"})) return TButtonType::btDialog;
  if (In(p, {"DataField", "FrameType", "OnClickAction", "OnChangeAction", "OnDblClickAction", "OnEnterAction",
             "OnExitAction", "Preset", "Constraint", "EnableCondition"}))
    return TButtonType::btDropDown;
  return TButtonType::btNone;
}

// Value comes in holding the stored text and is rewritten just for the properties whose display
// differs; the others keep what was passed.
void TLmxInspectableImpl::CommonGetValue(const std::string& p, std::string& value) {
  if (p == "FrameType") {
    // Only the low seven bits choose the label: 0x82 gives 2 and so the thin frame's label. Number
    // 1 and numbers above 6 read "Standard".
    const int t = control_.GetFrameType() & 0x7F;
    value = t == 0 || (t >= 2 && t <= 6) ? kFrameTypeLabels[static_cast<size_t>(t)] : "Standard";
  } else if (p == "Anchors") {
    // For display: "[akLeft,akTop]" becomes "[Links,Oben]". AnchorsFromText knows the ak names
    // alone and would throw on this form, and CommonReadOnly reports the row as read-only.
    value = ReplaceAllNoCase(value, "akLeft", "Links");
    value = ReplaceAllNoCase(value, "akTop", "Oben");
    value = ReplaceAllNoCase(value, "akRight", "Rechts");
    value = ReplaceAllNoCase(value, "akBottom", "Unten");
  } else if (p == "Font") {
    auto* window = dynamic_cast<ILmxFormWindow*>(control_.MaskImpl().Owner());
    const forms::TLmxMask* mask = window ? window->FormModel() : nullptr;
    const int fontNo = control_.GetFontNo();
    // The font number is checked against the form's formats before it is used; without a form
    // window, a model or a valid number the value stays as passed.
    if (mask && fontNo >= 0 && static_cast<size_t>(fontNo) < mask->FormatCount())
      value = mask->GetFormat(static_cast<size_t>(fontNo))->Name;
  }
}

std::vector<std::string> TLmxInspectableImpl::CommonValuesList(const std::string& p) {
  std::vector<std::string> list;
  if (p == "FrameType") return {kFrameTypeLabels.begin(), kFrameTypeLabels.end()};
  if (IsActionProperty(p) && control_.MaskImpl().OnGetValuesList) control_.MaskImpl().OnGetValuesList(control_, list);
  return list;
}

bool TLmxInspectableImpl::CommonFilter(const std::string& p) {
  return In(p, {"Color", "ColorFocused", "Anchors", "ElementType", "Font", "FrameType", "Height", "Hint", "Left",
                "LmxName", "ReadOnly", "Top", "Transparent", "Visible", "Width"});
}

bool TLmxInspectableImpl::CommonReadOnly(const std::string& p) {
  return In(p, {"ElementType", "Anchors", "Alignment", "Color", "ColorFocused", "Font", "FrameType"});
}

// True means the value is dealt with here, whether applied or refused; false leaves storing it to
// the inspector. The steps run in order and the first that applies ends the chain.
bool TLmxInspectableImpl::CommonSetValue(const std::string& p, const std::string& value, std::string* refusal) {
  auto refuse = [&](std::string text) {
    if (refusal) *refusal = std::move(text);
    // Still true when the caller gave no place for the text: the message is lost, but the value is
    // not stored.
    return true;
  };
  TLmxMaskControlImpl& mask = control_.MaskImpl();

  // 1. A frame type label.
  if (p == "FrameType") {
    // A text that is no label, such as "ftFlat", is not handled here; the ft names belong to the
    // published setter.
    for (size_t i = 0; i < kFrameTypeLabels.size(); ++i) {
      if (value == kFrameTypeLabels[i]) {
        control_.SetFrameType(static_cast<TLmxFrameType>(i));
        return true;
      }
    }
    return false;
  }

  // 2. An element name: an identifier that means nothing yet in the table
  // and names no other element of the window.
  if (p == "LmxName" && !value.empty()) {
    const std::string name = value.substr(0, 255);
    if (!IsValidIdentifier(name)) {
      return refuse("Der Bezeichner '" + name +
                    "' ist kein g\xFCltiger CorvoPL Bezeichner. Um das Formularelement in CorvoPL verwenden zu "
                    "k\xF6nnen, muss der Name ge\xE4ndert werden.\n\rEin g\xFCltiger Bezeichner w\xE4re z.B: '" +
                    SanitizeIdentifier(name) + "'.");
    }
    const std::string exists = "Es gibt bereits einen Bezeichner mit diesem Namen: '" + name + "'";
    db::TDataSource* source = FindDataSource(control_.Widget());
    auto* dataSet = source ? dynamic_cast<data::TCvdDataSet*>(source->DataSet()) : nullptr;
    // The name is tried as an expression on the open table. A result of 0 means that it already
    // stands for something there, so it is refused; without an open cursor this test is skipped.
    if (dataSet && dataSet->CursorHandle > 0) {
      const std::u16string text = os::AnsiToWide(name);
      if (dataSet->CheckExpression(text) == 0) return refuse(exists);
    }
    QObject* owner = mask.Owner();
    if (owner && dynamic_cast<ILmxFormWindow*>(owner)) {
      const QString wanted = Q(name);
      // Names are compared without regard to case, over all nested widgets of the window. The
      // control itself is left out, so giving it its own name in other capitals is not refused
      // here.
      for (QWidget* w : owner->findChildren<QWidget*>()) {
        ILmxMaskControl* other = AsMaskControl(w);
        if (other && other != &control_ && Q(other->GetLmxName()).compare(wanted, Qt::CaseInsensitive) == 0)
          return refuse(exists);
      }
    }
    return false;
  }

  // 3. A new macro named after the element and the property.
  if (value == kNewMacro) {
    // With the element "Edit1" and a label "Bei Klick" the macro is called "Edit1BeiKlick". The
    // property receives the name before the hook runs; a property that is no action passes the
    // bare element name to the hook.
    std::string macro = mask.ElementName;
    if (IsActionProperty(p)) {
      macro += WithoutBlanks(PropertyLabel(p));
      SetActionText(control_, p, macro);
    }
    if (mask.OnNewMacro) mask.OnNewMacro(control_, macro);
    return true;
  }

  // 4. The expression assistant on the property's text.
  if (value == kFormulaAssistant) {
    const bool condition = p == "Constraint" || p == "EnableCondition";
    std::string text = IsActionProperty(p) ? ActionText(control_, p) : std::string();
    if (mask.OnFormulaAssistant && mask.OnFormulaAssistant(control_, condition, text) && IsActionProperty(p))
      SetActionText(control_, p, text);
    // True even when the assistant was cancelled, because false would let the inspector store the
    // text of the menu entry as the property's value.
    return true;
  }

  // 5. Checked (and reported by the check) where the window has data; the
  // inspector stores the value whatever the check said.
  if (FindDataSource(control_.Widget())) {
    // The caption names the property in the check's messages. It starts as the property's own
    // name, which remains if an override of GetName leaves it untouched.
    std::string caption = p;
    inspectable_.GetName(p, caption);
    const std::string& element = mask.ElementName;
    if (In(p, {"Constraint", "EnableCondition", "RestrictionNewEntryOnly"})) {
      if (mask.OnCheckCondition) mask.OnCheckCondition(control_, element, caption, value);
    } else if (In(p, {"OnChangeAction", "OnDblClickAction", "OnEnterAction", "OnExitAction", "Preset",
                      "OnClickAction", "Formula", "OnTimerAction", "CaptionFormula"})) {
      if (mask.OnCheckExpression) mask.OnCheckExpression(control_, element, caption, value);
    }
  }
  return false;
}

// ----- class rows first, then the common ones ----------------------------------

std::vector<std::string> TLmxInspectableImpl::FieldNames(const TFieldTypes& types) {
  db::TDataSource* source = nullptr;
  if (types.FromWindow) {
    source = FindDataSource(control_.Widget());
  } else if (auto* self = dynamic_cast<IDataSourceHost*>(&control_.Widget())) {
    source = self->HostDataSource();
  }
  std::vector<std::string> names;
  auto* dataSet = source ? dynamic_cast<data::TCvdDataSet*>(source->DataSet()) : nullptr;
  // No source, no data set or one of another class gives an empty list, not an error.
  if (!dataSet) return names;
  data::TCvdFieldDefs& defs = dataSet->FieldDefsCvd();
  for (int i = 0; i < defs.Count(); ++i) {
    data::TCvdFieldDef& def = defs.Items(i);
    const int type = static_cast<int>(def.DataTypeCvd());
    const bool listed = std::find(types.Types.begin(), types.Types.end(), type) != types.Types.end();
    // With dtBlob as the sole type, Except false lists the blob columns and Except true lists all
    // the others.
    if (listed != types.Except) names.push_back(def.Name());
  }
  return names;
}

bool TLmxInspectableImpl::CallEditor(const std::string& p, bool& enableDefault) {
  const TClassRow* row = FindRow(p);
  if (row && row->Kind == TRowKind::TextEditor) {
    // Cleared before the editor runs, so it stays false when the edit is cancelled as well.
    enableDefault = false;
    std::string text = Text(p);
    TLmxMaskControlImpl& mask = control_.MaskImpl();
    if (!mask.OnEditText || !mask.OnEditText(control_, text)) return false;
    Store(p, text);
    // Has to follow Store, so that the layout is worked out with the new caption.
    if (p == "Caption" && Hooks.Relayout) Hooks.Relayout();
    return true;
  }
  // Called before the radio group is singled out: a hint changed there is still applied to the
  // widget, and just the answer becomes false.
  const bool changed = CommonCallEditor(p, enableDefault);
  // A radio group answers false for every property it has no row of.
  if (Table() && Table()->Classes.front() == std::string("TLmxRadioGroup")) return false;
  return changed;
}

void TLmxInspectableImpl::GetEnableExternalEditor(const std::string& p, bool& enabled) {
  const TClassRow* row = FindRow(p);
  if (row && (row->Kind == TRowKind::TextEditor || row->Kind == TRowKind::ExternalEditor)) {
    enabled = true;
    return;
  }
  enabled = CommonEnableExternalEditor(p);
}

void TLmxInspectableImpl::GetName(const std::string& p, std::string& caption) { caption = PropertyLabel(p); }

TButtonType TLmxInspectableImpl::GetButtonType(const std::string& p) {
  const TClassRow* row = FindRow(p);
  if (!row) return CommonButtonType(p);
  // An unset hook counts as no own data source, so the row then has no button.
  if (p == "Sorting") return Hooks.OwnDataSource && Hooks.OwnDataSource() ? TButtonType::btDropDown : TButtonType::btNone;
  if (p == "LookupTable" && row->Kind == TRowKind::Hook && Hooks.TableFixed && Hooks.TableFixed())
    return TButtonType::btNone;
  return row->Button;
}

void TLmxInspectableImpl::GetValue(const std::string& p, std::string& value) {
  const TClassRow* row = FindRow(p);
  if (row && row->Kind == TRowKind::Choice) {
    value = ChoiceLabel(*row->Choice, Text(p));
    return;
  }
  if (row && p == "DataGridColumns") {
    value = "Spalten";
    return;
  }
  if (row && p == "MasterName") {
    // The stored "Form" is shown in German; ClassSetValue turns "Formular" back into "Form", so
    // both places have to change together.
    if (value == "Form") value = "Formular";
    return;
  }
  if (row && p == "LookupFormName") {
    for (const std::string& line : Call(Hooks.FormList)) {
      // With a line "F1=Kunden" the stored "F1" is shown as "Kunden"; a name found in no line
      // stays as it is.
      if (NamePart(line) == value) value = DisplayPart(line);
    }
    return;
  }
  CommonGetValue(p, value);
}

std::vector<std::string> TLmxInspectableImpl::GetValuesList(const std::string& p) {
  const TClassRow* row = FindRow(p);
  if (!row) return CommonValuesList(p);
  std::vector<std::string> list;
  switch (row->Kind) {
    case TRowKind::Choice: return ChoiceList(*row->Choice);
    case TRowKind::Fields: return FieldNames(row->Fields);
    case TRowKind::Macro:
      if (control_.MaskImpl().OnGetValuesList) control_.MaskImpl().OnGetValuesList(control_, list);
      return list;
    case TRowKind::Hook:
      if (p == "TableName" || p == "LookupTable") return Call(Hooks.TableList);
      if (p == "Sorting") {
        if (!Hooks.IndexList) return list;
        // The empty first entry lets the user choose no sorting; without the hook the list has no
        // entries at all.
        list = {""};
        for (std::string& s : Hooks.IndexList()) list.push_back(std::move(s));
        return list;
      }
      if (p == "MasterName") {
        list = {"", "Formular"};
        for (std::string& s : Call(Hooks.GridNames)) list.push_back(std::move(s));
        return list;
      }
      if (p == "LookupFormName") {
        for (const std::string& line : Call(Hooks.FormList)) list.push_back(DisplayPart(line));
        return list;
      }
      if (p == "LookupIndexName") return Call(Hooks.IndexList);
      if (p == "LookupColumns") return Call(Hooks.ColumnList);
      if (p == "DataField") {
        TFieldTypes all{{dtBlob}, true, false};
        return FieldNames(all);
      }
      return list;
    default: return CommonValuesList(p);
  }
}

// The result says whether a special rule exists for the property, and shown carries that rule's
// answer. On false, shown is untouched and Filter goes on to the table's list.
bool TLmxInspectableImpl::ConditionallyShown(const std::string& p, bool& shown) {
  const TClassTable* table = Table();
  if (!table) return false;
  const std::string cls = table->Classes.front();
  if (cls == "TLmxComboBox") {
    const bool fixed = Hooks.ValuesFixed && Hooks.ValuesFixed();
    // The comma operator assigns shown first and then returns true, here and in the returns below.
    if (p == "ValueListMode") return shown = !fixed, true;
    if (p == "OnDblClickAction") return shown = !fixed && Text("ValueListMode") == "vlmAdditional", true;
  } else if (cls == "TLmxImage") {
    if (In(p, {"EnableCondition", "EnableNewOnly", "OnChangeAction", "OnDblClickAction", "OnEnterAction",
               "OnExitAction"}))
      return shown = !Text("DataField").empty(), true;
  } else if (cls == "TLmxLookupTableEdit") {
    if (p == "LookupColumns" || p == "ValueListMode") return shown = !(Hooks.TableFixed && Hooks.TableFixed()), true;
  }
  return false;
}

bool TLmxInspectableImpl::Filter(const std::string& p) {
  // Tested first, so a property that a table lists but the control does not publish stays hidden.
  if (!inspectable_.Published().Has(p)) return false;
  const TClassTable* table = Table();
  if (!table) return CommonFilter(p);
  bool shown = false;
  // A special rule outranks the Shown list: it can hide a listed property as well as show an
  // unlisted one.
  if (ConditionallyShown(p, shown)) return shown;
  return std::any_of(table->Shown.begin(), table->Shown.end(), [&](const char* n) { return p == n; });
}

bool TLmxInspectableImpl::EditReadOnly(const std::string& p) {
  auto* host = dynamic_cast<IDataSourceHost*>(&control_.Widget());
  db::TDataSource* source = host ? host->HostDataSource() : nullptr;
  // Without a data set the column's type is unknown, so nothing is locked on its account.
  if (!source || !source->DataSet()) return false;
  const int column = FieldDataType(source->DataSet(), control_.GetDataField());
  if (p == "LineCount") return column != dtString && column != dtLink && column != dtRelation;
  if (p == "DecNum") return column != dtFloat;
  // The table itself numbers such a column, so presets, limits and entry actions are locked for
  // it.
  if (column == dtAutoInc) {
    return In(p, {"Constraint", "EnableCondition", "EnableNewOnly", "ErrorMessage", "MaxValue", "MinValue", "Pattern",
                  "Preset", "AutoEntry", "OnChangeAction", "OnEnterAction", "OnExitAction"});
  }
  return false;
}

bool TLmxInspectableImpl::GetReadOnly(const std::string& p) {
  // This test can only add a lock; when it answers false, the row and the common list still
  // decide.
  if (Table() && Table()->Classes.front() == std::string("TLmxEdit") && EditReadOnly(p)) return true;
  const TClassRow* row = FindRow(p);
  if (!row) return CommonReadOnly(p);
  if (p == "LookupTable" && row->Kind == TRowKind::Hook) return Hooks.TableFixed && Hooks.TableFixed();
  // The common list applies even where a row exists, so a row cannot unlock a property named
  // there.
  return row->ReadOnly || CommonReadOnly(p);
}

// Two answers: the result says whether the row settled the value, and handled is what SetValue
// then reports to the inspector. False sends the value on to CommonSetValue, with its checks.
bool TLmxInspectableImpl::ClassSetValue(const TClassRow& row, const std::string& value, std::string* refusal,
                                        bool& handled) {
  (void)refusal;
  const std::string p = row.Property;
  TLmxMaskControlImpl& mask = control_.MaskImpl();
  switch (row.Kind) {
    case TRowKind::Choice: {
      const std::string stored = ChoiceValue(*row.Choice, value);
      Store(p, stored);
      // In other modes the double-click action has no use and a combo box hides it, so it is
      // cleared rather than left behind unseen.
      if (p == "ValueListMode" && stored != "vlmAdditional" && inspectable_.Published().Has("OnDblClickAction"))
        control_.SetOnDblClickAction("");
      handled = true;
      return true;
    }
    case TRowKind::Macro:
      if (value == kNewMacro) {
        std::string macro = mask.ElementName + row.MacroSuffix;
        // Stored before the hook, so that the property already names the macro while it runs, and
        // once more afterwards so that the final name stands.
        Store(p, macro);
        if (mask.OnNewMacro) {
          mask.OnNewMacro(control_, macro);
          Store(p, macro);
        }
        handled = true;
        return true;
      }
      if (value == kFormulaAssistant) {
        std::string text = Text(p);
        if (mask.OnFormulaAssistant && mask.OnFormulaAssistant(control_, false, text)) Store(p, text);
        handled = true;
        return true;
      }
      return false;
    case TRowKind::Fields:
      if (!row.Handled) return false;
      Store(p, value);
      handled = true;
      return true;
    case TRowKind::Hook:
      if (p == "TableName") {
        // Names differing just in case count as the same table: "kunden" for "Kunden" does not
        // start a change, yet the value is reported as handled.
        if (Q(value).compare(Q(Text(p)), Qt::CaseInsensitive) != 0 && Hooks.ChangeTable) Hooks.ChangeTable(value);
        handled = true;
        return true;
      }
      if (p == "MasterName" && value == "Formular") {
        Store(p, "Form");
        handled = true;
        return true;
      }
      if (p == "Picture") {
        // Any value set here unbinds the control from its column first; an empty one also removes
        // the picture.
        if (inspectable_.Published().Has("DataField")) Store("DataField", "");
        if (value.empty() && Hooks.ClearPicture) Hooks.ClearPicture(value);
        handled = true;
        return true;
      }
      if (p == "LookupFormName") {
        std::string name;
        bool found = false;
        // The loop does not stop at a match, so of several forms with the same display text the
        // last one is taken. A text that matches none goes on to the common steps.
        for (const std::string& line : Call(Hooks.FormList)) {
          if (DisplayPart(line) == value) {
            name = NamePart(line);
            found = true;
          }
        }
        if (!found) return false;
        Store(p, name);
        handled = true;
        return true;
      }
      if (p == "DataField") {
        // A combo box: the value list and its mode follow the binding; the
        // inspector stores the field itself.
        if (value.empty()) {
          if (inspectable_.Published().Has("ValueList")) Store("ValueList", "");
          if (inspectable_.Published().Has("ValueListMode")) Store("ValueListMode", "vlmAdditional");
        } else {
          control_.SetOnDblClickAction("");
        }
        return false;
      }
      return false;
    default: return false;
  }
}

bool TLmxInspectableImpl::SetValue(const std::string& p, const std::string& value, std::string* refusal) {
  // Emptied first, so that a text left from an earlier call is not taken for a refusal of this
  // value.
  if (refusal) refusal->clear();
  if (const TClassRow* row = FindRow(p)) {
    bool handled = false;
    if (ClassSetValue(*row, value, refusal, handled)) return handled;
  }
  return CommonSetValue(p, value, refusal);
}

}  // namespace cvd::controls
