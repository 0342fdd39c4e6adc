/*
 * Presents the form-level settings of a data window as a list of named text properties that an
 * inspector can show and edit. One constant table supplies the names, labels, button kinds and
 * macro flags, while Value and Store pick the matching setting by property name, so a new row
 * needs a branch in both. SetValue handles the two special drop-down entries first and passes any
 * other text to Store, which reports a refusal as false. Text is converted between QString and the
 * ANSI strings of the form on the way in and out.
 */
#include "app/forms/window/window_inspector.h"

#include <QtWidgets/QLineEdit>
#include <charconv>

#include "app/model/form/lmx_mask.h"
#include "app/forms/window/data_window.h"
#include "app/dialogs/search_dialogs.h"
#include "platform/os/text_codec.h"

namespace cvd::window {

namespace {

using ui::TButtonType;

// Also needed for the row labels, whose umlauts are written as single code page bytes and not as
// UTF-8.
QString FromAnsi(const std::string& text) { return QString::fromStdU16String(os::AnsiToWide(text)); }
std::string ToAnsi(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

// SetValue compares these two markers with the whole entered text, and only for rows with the
// macro flag. In other rows the same text is treated as an ordinary value.
constexpr const char* kNewMacro = "<Neues Makro>";
constexpr const char* kFormulaAssistant = "<Formel-Assistent>";

// clang-format off
constexpr TWindowInspectorRow kRows[] = {
    {"Color",                "Farbe",                   TButtonType::btDialog,   false},
    {"MelloOnOpen",          "Beim\xD6" "ffnen",        TButtonType::btDropDown, true},
    {"MelloOnClose",         "BeimSchlie\xDF" "en",     TButtonType::btDropDown, true},
    {"MelloOnEnter",         "BeimBetreten",            TButtonType::btDropDown, true},
    {"MelloOnExit",          "BeimVerlassen",           TButtonType::btDropDown, true},
    {"MelloAfterExit",       "NachVerlassen",           TButtonType::btDropDown, true},
    {"TablePage",            "TabellarischeSicht",      TButtonType::btNone,     false},
    {"Width",                "Breite",                  TButtonType::btNone,     false},
    {"Height",               "H\xF6he",                 TButtonType::btNone,     false},
    {"ValidityCondition",    "G\xFCltigkeitsbedingung", TButtonType::btDropDown, true},
    {"ValidityErrorMessage", "Ung\xFCltigkeitsmeldung", TButtonType::btNone,     false},
};
// clang-format on

const TWindowInspectorRow* Row(const std::string& property) {
  for (const TWindowInspectorRow& row : kRows)
    if (property == row.Property) return &row;
  return nullptr;
}

// The window's colour and client size are its first page's.
forms::TLmxMaskPage* FirstPage(const forms::TLmxMask& mask) {
  // Null when the form has no pages. Value then shows 0 for colour and size, and Store refuses to
  // change them.
  return mask.Pages.empty() ? nullptr : mask.Pages.front().get();
}

// Succeeds only if the whole text is one decimal number that fits a long. "12a" stops at the "a"
// and fails, as do an empty text, a leading blank and an overflow. "-5" passes here and is turned
// down by Store.
bool Number(const std::string& text, long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::span<const TWindowInspectorRow> WindowInspectorRows() { return kRows; }

// Keeps a reference to the window, which therefore has to outlive the inspector.
TLmxDataWindowInspector::TLmxDataWindowInspector(TLmxDataWindow& window) : window_(window) {}
TLmxDataWindowInspector::~TLmxDataWindowInspector() = default;

QStringList TLmxDataWindowInspector::Properties() const {
  QStringList names;
  for (const TWindowInspectorRow& row : kRows) names << QString::fromLatin1(row.Property);
  return names;
}

QString TLmxDataWindowInspector::Caption(const QString& property) const {
  const TWindowInspectorRow* row = Row(property.toStdString());
  // An unknown property is shown under its own name.
  return row != nullptr ? FromAnsi(row->Label) : property;
}

QString TLmxDataWindowInspector::Value(const QString& property) const {
  const forms::TLmxMask& mask = window_.Form().Mask();
  const std::string p = property.toStdString();
  const forms::TLmxMaskPage* page = FirstPage(mask);
  if (p == "Color") return QString::number(page != nullptr ? page->Color : 0);
  if (p == "MelloOnOpen") return FromAnsi(mask.OnOpen);
  if (p == "MelloOnClose") return FromAnsi(mask.OnClose);
  if (p == "MelloOnEnter") return FromAnsi(mask.OnEnter);
  if (p == "MelloOnExit") return FromAnsi(mask.OnLeave);
  if (p == "MelloAfterExit") return FromAnsi(mask.OnAfterLeave);
  if (p == "TablePage") return QString::number(mask.TablePage);
  if (p == "Width") return QString::number(page != nullptr ? page->Width : 0);
  if (p == "Height") return QString::number(page != nullptr ? page->Height : 0);
  if (p == "ValidityCondition") return FromAnsi(mask.ValidityCondition);
  if (p == "ValidityErrorMessage") return FromAnsi(mask.ValidityErrorMessage);
  return {};
}

TButtonType TLmxDataWindowInspector::ButtonType(const QString& property) const {
  const TWindowInspectorRow* row = Row(property.toStdString());
  return row != nullptr ? row->Button : TButtonType::btNone;
}

QStringList TLmxDataWindowInspector::ValuesList(const QString& property) const {
  const TWindowInspectorRow* row = Row(property.toStdString());
  // The list is empty for an unknown property, for a row without the macro flag and when no macro
  // hook is set.
  if (row == nullptr || !row->Macro || !window_.Frame.Hooks.OnGetMacroList) return {};
  std::vector<std::string> macros;
  window_.Frame.Hooks.OnGetMacroList(window_, macros);
  QStringList list;
  for (const std::string& macro : macros) list << FromAnsi(macro);
  return list;
}

// Macro names and the condition go through the rules object, whose verdict is passed on. The
// numbers are written straight into the form after their range has been checked here.
bool TLmxDataWindowInspector::Store(const std::string& p, const std::string& text) {
  forms::TLmxMask& mask = window_.Form().Mask();
  if (p == "MelloOnOpen") return window_.Rules().SetMelloOnOpen(text);
  if (p == "MelloOnClose") return window_.Rules().SetMelloOnClose(text);
  if (p == "MelloOnEnter") return window_.Rules().SetMelloOnEnter(text);
  if (p == "MelloOnExit") return window_.Rules().SetMelloOnExit(text);
  if (p == "MelloAfterExit") return window_.Rules().SetMelloAfterExit(text);
  if (p == "ValidityCondition") return window_.Rules().SetValidityCondition(text);
  if (p == "ValidityErrorMessage") {
    window_.Rules().SetValidityErrorMessage(text);
    return true;
  }
  long number = 0;
  forms::TLmxMaskPage* page = FirstPage(mask);
  // Only numeric properties get this far, so text that is not a number, or is below zero, is
  // refused for all of them at once.
  if (!Number(text, number) || number < 0) return false;
  // The form keeps the page as a 16-bit value and the window state keeps its own copy, so both are
  // set together. 40000 fails this test, matches no later branch either and is refused.
  if (p == "TablePage" && number <= 0x7FFF) {
    mask.TablePage = static_cast<int16_t>(number);
    window_.State().TablePage = static_cast<int>(number);
    return true;
  }
  if (page == nullptr) return false;
  // The limits are checked before the narrowing casts. A width of 70000 would otherwise be cut to
  // 16 bits and stored as 4464.
  if (p == "Color" && number <= 0xFFFFFFFFL) {
    page->Color = static_cast<uint32_t>(number);
  } else if ((p == "Width" || p == "Height") && number <= 0xFFFF) {
    (p == "Width" ? page->Width : page->Height) = static_cast<uint16_t>(number);
  } else {
    return false;
  }
  return true;
}

ui::TInspectorSetResult TLmxDataWindowInspector::SetValue(const QString& property, const QString& value) {
  const std::string p = property.toStdString();
  const TWindowInspectorRow* row = Row(p);
  if (row == nullptr) return ui::TInspectorSetResult::Refused(QStringLiteral("Unbekannte Eigenschaft"));
  const std::string text = ToAnsi(value);
  if (row->Macro && text == kNewMacro) {
    // Suggests a name from the property: "MelloOnOpen" loses its first five letters and becomes
    // "FormOnOpen", while "ValidityCondition" becomes "FormValidityCondition".
    std::string name = "Form" + (p.rfind("Mello", 0) == 0 ? p.substr(5) : p);
    if (window_.Frame.Hooks.OnNewMacro) window_.Frame.Hooks.OnNewMacro(window_, name);
    if (!Store(p, name)) return ui::TInspectorSetResult::Refused(FromAnsi(name));
    return ui::TInspectorSetResult::Ok();
  }
  if (row->Macro && text == kFormulaAssistant) {
    // The dialog is created on first use and kept. Tables, mode, context and formula are set again
    // at each opening, because they depend on the property and on the window's present state.
    if (!expressionDialog_) {
      expressionDialog_ = new shell::TLmxExpressionDialog(window_.Prompts(), &window_);
      expressionDialog_->Module = &window_.Module();
    }
    shell::TLmxExpressionDialog& dialog = *expressionDialog_;
    dialog.Tables.clear();
    if (window_.DataSet() != nullptr) dialog.Tables.push_back(window_.DataSet());
    dialog.ConditionMode = p == "ValidityCondition";
    dialog.ContextId = window_.Script().FormContext ? window_.Script().ModuleId : 0;
    // Starts from the stored value, since the entered text is only the marker that called the
    // assistant.
    dialog.SetFormula(Value(property));
    const int result = RunModal ? RunModal(dialog) : dialog.exec();
    // Cancelling stores nothing and still reports success. Only an accepted formula that Store
    // turns down counts as a refusal.
    if (result == QDialog::Accepted && !Store(p, ToAnsi(dialog.GetFormula())))
      return ui::TInspectorSetResult::Refused(dialog.GetFormula());
    return ui::TInspectorSetResult::Ok();
  }
  // A refusal names the rejected text, or the property if that text was empty, so the message is
  // never blank.
  if (!Store(p, text)) return ui::TInspectorSetResult::Refused(value.isEmpty() ? property : value);
  return ui::TInspectorSetResult::Ok();
}

}  // namespace cvd::window
