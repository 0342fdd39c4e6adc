// The inspector's row tables of the control classes: which published
// properties each class shows, and the rows that replace the common ones.
// Labels are Windows-1252 bytes; stored values are the published texts of
// the controls' enumerations.
#include "app/forms/controls/inspectable.h"

#include "engine/foundation/schema/data_type.h"

namespace cvd::controls {

namespace {

using enum TButtonType;

// ----- fixed lists -------------------------------------------------------------

const TChoice kAlignment3{{"Linksb\xFCndig", "Zentriert", "Rechtsb\xFCndig"},
                          {"taLeftJustify", "taCenter", "taRightJustify"},
                          {},
                          "taRightJustify",
                          ""};
// The pairs are the same as in kAlignment3, so a stored taCenter still has its label "Zentriert".
// The third list names just the left and right labels, spelled byte for byte as in the first list.
// TLmxCheckBox uses this one, while the labels, edits and combo boxes use kAlignment3.
const TChoice kAlignment2{{"Linksb\xFCndig", "Zentriert", "Rechtsb\xFCndig"},
                          {"taLeftJustify", "taCenter", "taRightJustify"},
                          {"Linksb\xFCndig", "Rechtsb\xFCndig"},
                          "taRightJustify",
                          ""};
// Labels and stored texts pair by position: "Flach" at index 1 stands for ftFlat at index 1. An
// entry added to one list needs its partner at the same place in the other. The fourth member here
// is the first stored text, where the alignment lists name their last.
const TChoice kFrameTypes3{{"Standard", "Flach", "UltraFlach"}, {"ftStandard", "ftFlat", "ftUltraFlat"}, {},
                           "ftStandard", ""};
// The last two members name the same pair from both sides, atMacro as the stored text and "Makro"
// as its label. Change them together.
const TChoice kActionType{{"Makro", "URL"}, {"atMacro", "atUrl"}, {}, "atMacro", "Makro"};
// Here the closing pair is the second entry, ismStretch with "SeitenAnpassen", not the first one.
const TChoice kShowMode{{"Original", "SeitenAnpassen"}, {"ismNormal", "ismStretch"}, {}, "ismStretch",
                        "SeitenAnpassen"};
// A \x escape swallows every hex digit that follows it. "\xE4tzlich" and "\xDFlich" end where they
// should because t and l are not hex digits; a label with a letter from a to f right after the
// escape has to be split into two literals.
const TChoice kValueListMode{{"Zus\xE4tzlich", "Ausschlie\xDFlich"}, {"vlmAdditional", "vlmExclusive"}, {},
                             "vlmExclusive", "Ausschlie\xDFlich"};
// The fifth member stays empty here, as in the alignment, frame, orientation and line style lists;
// just the action type, show mode and value list mode lists give a label there.
const TChoice kDirection{{"Horizontal", "Vertikal"}, {"ldHorizontal", "ldVertical"}, {}, "ldVertical", ""};
// One list serves a TLmxLine whichever Direction it has, since its Orientation row names this list
// without a condition.
const TChoice kOrientation{{"LinksOben", "Mitte", "RechtsUnten"}, {"loLeftTop", "loMiddle", "loRightBottom"}, {},
                           "loRightBottom", ""};
const TChoice kLineStyle{{"Einfach", "Doppelt", "Dick"}, {"lsSimple", "lsDouble", "lsThick"}, {}, "lsThick", ""};

// ----- rows --------------------------------------------------------------------

TClassRow ChoiceRow(const char* property, const TChoice& choice, bool readOnly = false) {
  // Row with a fixed list of values. The kind and the button are set here so that a caller can
  // vary no more than the property, the list and the read-only flag; TLmxLookupTableEdit uses that
  // flag to show ValueListMode without letting it be edited.
  TClassRow row{property, btDropDown, TRowKind::Choice, readOnly};
  // The row keeps the address and not a copy, so the list must live as long as the tables do. Pass
  // one of the constants above, never a temporary: a temporary would bind to the const reference
  // and be gone once the table is built.
  row.Choice = &choice;
  return row;
}
// Row edited as text, with a dialog button unless the caller says otherwise. TLmxLabeledBevel
// passes btNone for its Caption and so gets the text row without a button.
TClassRow TextRow(const char* property, TButtonType button = btDialog) {
  return {property, button, TRowKind::TextEditor};
}
// Row for the bound field, with the data types that decide which fields it is about. The except
// flag turns the list round: TLmxEdit passes dtBlob with it, TLmxImage passes dtBlob without it.
// In the same way TLmxLookupTableEdit and TLmxDBRelationEdit split on dtRelation.
TClassRow FieldsRow(std::vector<int> types, bool except = false, bool fromWindow = false, bool handled = false) {
  // The property name is fixed, so a class that binds its field through some other property can't
  // use this helper. TLmxComboBox does have a DataField but takes a HookRow for it instead.
  TClassRow row{"DataField", btDropDown, TRowKind::Fields};
  row.Fields = {std::move(types), except, fromWindow};
  // The callers that set this flag, the memo button, the image button and TLmxImage, also set
  // fromWindow. The others leave both at false.
  row.Handled = handled;
  return row;
}
// Row for a property that holds a formula or a procedure. The suffix tells the uses apart:
// "Formel" for Formula and CaptionFormula, "Aktion" for the timer's OnTimerAction.
TClassRow MacroRow(const char* property, const char* suffix) {
  TClassRow row{property, btDropDown, TRowKind::Macro};
  // Set after construction because the suffix is not among the leading members that the braces
  // fill; the same goes for Choice and Handled in the helpers above.
  row.MacroSuffix = suffix;
  return row;
}
// Row that carries nothing beyond its kind: no list, no field types, no suffix. What it offers has
// to come from a hook, so giving a property this row is not enough by itself.
TClassRow HookRow(const char* property, TButtonType button, bool readOnly = false) {
  return {property, button, TRowKind::Hook, readOnly};
}
// Differs from HookRow in the kind alone. With btNone and readOnly, as for FileName of TLmxImage,
// the row is for display.
TClassRow PlainRow(const char* property, TButtonType button, bool readOnly = false) {
  return {property, button, TRowKind::Plain, readOnly};
}

// Each entry gives the class names it serves, the name of a parent class or nullptr, the
// properties shown, and the rows of its own. The property list is complete for its class and does
// not add to the parent's: TLmxReferenceLabel names TLmxFormulaLabel as parent, yet repeats
// Alignment and Anchors and leaves out Formula and DecNum. Rows are not repeated that way:
// TLmxFormulaLabel lists Alignment but has a row just for Formula, while the Alignment row stands
// with TLmxLabel.
std::vector<TClassTable> BuildTables() {
  // Property names stand in alphabetical order within each list; keep a new one in its place. A
  // control and its TLmxDB twin share one entry where their properties are the same. A parent is
  // named by its class name, so renaming a class means changing the entries that refer to it as
  // well.
  return {
      {{"TLmxLabel"},
       nullptr,
       {"Alignment", "Anchors", "Caption", "Color", "ElementType", "Font", "FrameType", "Height", "Hint", "Left",
        "LineCount", "LmxName", "Top", "Transparent", "Visible", "Width"},
       {ChoiceRow("Alignment", kAlignment3), TextRow("Caption")}},
      {{"TLmxFormulaLabel"},
       "TLmxLabel",
       {"Alignment", "Anchors", "Color", "DecNum", "ElementType", "Font", "Formula", "FrameType", "Height", "Hint",
        "Left", "LineCount", "LmxName", "Top", "Transparent", "Visible", "Width"},
       {MacroRow("Formula", "Formel")}},
      {{"TLmxReferenceLabel"},
       "TLmxFormulaLabel",
       {"ActionType", "Alignment", "Anchors", "CaptionFormula", "Color", "ElementType", "Font", "FrameType",
        "Height", "Hint", "Left", "LineCount", "LmxName", "OnClickAction", "Top", "Transparent", "Visible",
        "Width"},
       {ChoiceRow("ActionType", kActionType), MacroRow("CaptionFormula", "Formel")}},
      {{"TLmxEdit", "TLmxDBEdit"},
       nullptr,
       {"Alignment", "Anchors", "Color", "ColorFocused", "Constraint", "DataField", "DecNum", "ElementType",
        "EnableCondition", "EnableNewOnly", "ErrorMessage", "Font", "FrameType", "Hint", "Left", "LineCount",
        "LmxName", "MaxValue", "MinValue", "OnChangeAction", "OnDblClickAction", "OnEnterAction", "OnExitAction",
        "Password", "Pattern", "Preset", "Top", "Visible", "Width"},
       {ChoiceRow("Alignment", kAlignment3), FieldsRow({dtBlob}, true), TextRow("ErrorMessage"),
        TextRow("Pattern")}},
      {{"TLmxDataGrid"},
       nullptr,
       {"AllowAppend", "AllowDelete", "AllowEdit", "AllowFormat", "AllowScrolling", "Anchors", "Color",
        "DataGridColumns", "ElementType", "Font", "FrameType", "Height", "Hint", "Left", "LmxName", "MasterName",
        "OnEnterAction", "ShowHeader", "ShowIndicator", "Sorting", "TableName", "Top", "Visible", "Width"},
       {HookRow("TableName", btDropDown), HookRow("Sorting", btNone, true), HookRow("MasterName", btDropDown, true),
        {"DataGridColumns", btDialog, TRowKind::ExternalEditor, true}, ChoiceRow("FrameType", kFrameTypes3)}},
      {{"TLmxDateTimePicker", "TLmxDBDateTimePicker"},
       nullptr,
       {"Anchors", "Color", "ColorFocused", "Constraint", "DataField", "ElementType", "EnableCondition",
        "EnableNewOnly", "ErrorMessage", "Font", "FrameType", "Height", "Hint", "Left", "LmxName", "MaxValue",
        "MinValue", "OnChangeAction", "OnDblClickAction", "OnEnterAction", "OnExitAction", "Preset",
        "ShowClearButton", "ShowNowButton", "TimePortion", "Top", "Visible", "Width"},
       {FieldsRow({dtDate, dtDateTime}), TextRow("ErrorMessage")}},
      {{"TLmxCheckBox", "TLmxDBCheckBox"},
       nullptr,
       {"Alignment", "Anchors", "Caption", "Color", "ColorFocused", "Constraint", "DataField", "ElementType",
        "EnableCondition", "EnableNewOnly", "ErrorMessage", "Font", "FrameType", "Height", "Hint", "Left",
        "LmxName", "OnChangeAction", "OnDblClickAction", "OnEnterAction", "OnExitAction", "Preset", "Top",
        "Transparent", "Visible", "Width"},
       {ChoiceRow("Alignment", kAlignment2), TextRow("Caption"), TextRow("ErrorMessage"), FieldsRow({dtBoolean})}},
      {{"TLmxComboBox", "TLmxDBComboBox"},
       nullptr,
       {"Alignment", "Anchors", "Color", "ColorFocused", "Constraint", "DataField", "ElementType", "EnableCondition",
        "EnableNewOnly", "ErrorMessage", "Font", "FrameType", "Height", "Hint", "Left", "LmxName", "OnChangeAction",
        "OnDblClickAction", "OnEnterAction", "OnExitAction", "Pattern", "Preset", "Top", "ValueList",
        "ValueListMode", "Visible", "Width"},
       {ChoiceRow("Alignment", kAlignment3), ChoiceRow("ValueListMode", kValueListMode),
        PlainRow("RestrictionNewEntryOnly", btDropDown), HookRow("DataField", btDropDown),
        {"ValueList", btDialog, TRowKind::ExternalEditor}, TextRow("Pattern"), TextRow("ErrorMessage")}},
      {{"TLmxRadioGroup", "TLmxDBRadioGroup"},
       nullptr,
       {"Anchors", "Color", "Columns", "DataField", "ElementType", "EnableCondition", "EnableNewOnly", "ErrorMessage",
        "Font", "FrameType", "Height", "Hint", "Left", "LmxName", "OnChangeAction", "OnDblClickAction",
        "OnEnterAction", "OnExitAction", "Preset", "Top", "Transparent", "ValueList", "Visible", "Width"},
       {FieldsRow({dtEnum}), PlainRow("ValueList", btDialog), TextRow("ErrorMessage"), TextRow("Caption")}},
      {{"TLmxButton"},
       nullptr,
       {"Anchors", "Caption", "Color", "ElementType", "Font", "FrameType", "Glyph", "Height", "Hint", "Left",
        "LmxName", "OnClickAction", "Top", "Visible", "Width"},
       {TextRow("Caption"), PlainRow("Glyph", btDialog), ChoiceRow("FrameType", kFrameTypes3)}},
      {{"TLmxDBMemoButton"},
       "TLmxButton",
       {"AllowExport", "Anchors", "Caption", "Color", "DataField", "ElementType", "Font", "Formatting", "FrameType",
        "Height", "Hint", "Left", "LmxName", "Top", "Visible", "Width"},
       {FieldsRow({dtMemo}, false, true, true)}},
      {{"TLmxDBImageButton"},
       "TLmxButton",
       {"AllowExport", "Anchors", "Caption", "Color", "DataField", "ElementType", "Font", "FrameType", "Height",
        "Hint", "Left", "LmxName", "Top", "Visible", "Width"},
       {FieldsRow({dtBlob}, false, true, true)}},
      {{"TLmxMemo", "TLmxDBMemo"},
       nullptr,
       {"AllowExport", "Anchors", "Color", "ColorFocused", "DataField", "ElementType", "EnableCondition",
        "EnableNewOnly", "Font", "Formatting", "FrameType", "Height", "Hint", "Left", "LmxName", "OnChangeAction",
        "OnDblClickAction", "OnEnterAction", "OnExitAction", "Top", "Visible", "WantReturns", "Width"},
       {FieldsRow({dtString, dtMemo, dtWideMemo})}},
      {{"TLmxMemoGridButton"},
       nullptr,
       {"Anchors", "ElementType", "Formatting", "Height", "Hint", "Left", "LmxName", "Top", "Visible", "Width"},
       {}},
      {{"TLmxImageGridButton"},
       nullptr,
       {"Anchors", "ElementType", "Height", "Hint", "Left", "LmxName", "Top", "Visible", "Width"},
       {}},
      {{"TLmxImage"},
       nullptr,
       {"ActionType", "AllowExport", "Anchors", "Color", "DataField", "ElementType", "EnableCondition",
        "EnableNewOnly", "FileName", "FrameType", "Height", "Hint", "Left", "LmxName", "OnChangeAction",
        "OnClickAction", "OnDblClickAction", "OnEnterAction", "OnExitAction", "Picture", "ShowMode", "Top",
        "Transparent", "Visible", "Width"},
       {HookRow("Picture", btDialog), FieldsRow({dtBlob}, false, true, true), ChoiceRow("ActionType", kActionType),
        ChoiceRow("ShowMode", kShowMode), PlainRow("FileName", btNone, true)}},
      {{"TLmxLabeledBevel"},
       nullptr,
       {"Anchors", "Caption", "Color", "ElementType", "Font", "FrameType", "Height", "Hint", "Left", "LmxName", "Top",
        "Transparent", "Visible", "Width"},
       {TextRow("Caption", btNone)}},
      {{"TLmxLine"},
       nullptr,
       {"Anchors", "Color", "Direction", "ElementType", "Height", "Hint", "Left", "LmxName", "Orientation", "Style",
        "Top", "Width"},
       {ChoiceRow("Direction", kDirection), ChoiceRow("Orientation", kOrientation), ChoiceRow("Style", kLineStyle)}},
      {{"TLmxTimer"}, nullptr, {"Enabled", "Interval", "LmxName", "OnTimerAction"}, {MacroRow("OnTimerAction", "Aktion")}},
      {{"TLmxTabSheet"},
       nullptr,
       {"Caption", "Color", "ElementType", "EnableCondition", "PageIndex"},
       {TextRow("Caption")}},
      {{"TLmxPageControl"},
       nullptr,
       {"AlignClient", "Anchors", "Color", "ElementType", "Font", "FrameType", "Height", "Hint", "Left", "LmxName",
        "ShowTabs", "Top", "Visible", "Width"},
       {PlainRow("ShowTabs", btDropDown), ChoiceRow("FrameType", kFrameTypes3)}},
      {{"TLmxLookupTableEdit", "TLmxDBLookupTableEdit"},
       nullptr,
       {"Anchors", "Color", "ColorFocused", "Comment", "DataField", "ElementType", "EnableCondition", "EnableNewOnly",
        "Font", "FrameType", "Hint", "Left", "LmxName", "LookupColumns", "LookupFilter", "LookupFormName",
        "LookupIndexName", "LookupTable", "OnChangeAction", "OnDblClickAction", "OnEnterAction", "OnExitAction",
        "Preset", "Top", "ValueListMode", "Visible", "Width"},
       {FieldsRow({dtRelation}, true), HookRow("LookupTable", btDropDown), HookRow("LookupFormName", btDropDown),
        HookRow("LookupIndexName", btDropDown), HookRow("LookupColumns", btDropDown),
        ChoiceRow("ValueListMode", kValueListMode, true), TextRow("Comment"), TextRow("LookupFilter")}},
      {{"TLmxDBRelationEdit"},
       nullptr,
       {"Anchors", "Color", "ColorFocused", "Comment", "DataField", "ElementType", "EnableCondition", "EnableNewOnly",
        "ErrorMessage", "Font", "FrameType", "Hint", "Left", "LineCount", "LmxName", "LookupFilter",
        "LookupFormName", "LookupIndexName", "LookupTable", "OnChangeAction", "OnDblClickAction", "OnEnterAction",
        "OnExitAction", "Top", "Visible", "Width"},
       {FieldsRow({dtRelation}), PlainRow("LookupTable", btNone, true), HookRow("LookupFormName", btDropDown),
        HookRow("LookupIndexName", btDropDown), PlainRow("EditAlignment", btDropDown), TextRow("Comment"),
        TextRow("ErrorMessage"), TextRow("LookupFilter")}},
  };
}

}  // namespace

// The reference stays valid for the rest of the program, and C++ runs the initialiser once even
// when several threads arrive together. Since the vector never grows afterwards, pointers into it,
// such as those InspectorTable hands out, stay good too.
const std::vector<TClassTable>& InspectorTables() {
  // Built on first use and never changed: constant data.
  static const std::vector<TClassTable> tables = BuildTables();
  return tables;
}

// Finds the table by exact, case-sensitive class name. "TLmxDBMemo" matches the second name of the
// TLmxMemo entry and yields the same table as "TLmxMemo". The parent is not followed here; a
// caller that wants its rows looks up the parent's name in turn.
const TClassTable* InspectorTable(const std::string& className) {
  for (const TClassTable& table : InspectorTables()) {
    for (const char* name : table.Classes) {
      // The comparison is by content, as className is a std::string. No class name stands in two
      // entries, so the first match is the only one and the order of the entries does not matter.
      if (className == name) return &table;
    }
  }
  // A class without an entry gives null, which the caller has to expect. An entry with no rows,
  // like TLmxMemoGridButton, is something else: it is found and still lists its properties.
  return nullptr;
}

}  // namespace cvd::controls
