// The inspector's answers: which properties each control class shows, the
// button, list and read-only answers of its rows over the common ones, the
// fixed lists, and the SetValue chain (frame types, element names,
// "<Neues Makro>", "<Formel-Assistent>", checks), through a control double
// that publishes every property it is asked to.
#include <gtest/gtest.h>

#include <QtWidgets/QWidget>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/tests/control_doubles.h"
#include "app/forms/controls/inspectable.h"
#include "app/model/form/lmx_format.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "data/components/table.h"
#include "engine/foundation/schema/data_type.h"
#include "platform/db/data_link.h"

namespace {

using namespace cvd::controls;
using cvd::controls::testing::TControlDouble;
using cvd::controls::testing::TWindowDouble;
using cvd::ui::TButtonType;
namespace forms = cvd::forms;

// Splits at whitespace, so leading, trailing and repeated blanks yield no empty words, and an
// empty text yields an empty vector.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Every property name any class shows, and two that none does.
std::vector<std::string> AllNames() {
  // The set merges names that several class tables share, so each name is published once and in
  // sorted order. The seeded names are published whether or not a table lists them. In the
  // expected rows below, ReadOnly appears only for the class without a table.
  std::set<std::string> names = {"ReadOnly", "NotShown", "RestrictionNewEntryOnly", "EditAlignment"};
  for (const TClassTable& t : InspectorTables()) names.insert(t.Shown.begin(), t.Shown.end());
  return {names.begin(), names.end()};
}

// Googletest builds a new fixture for each test, so hooks, values and element names never carry
// over from one test to the next. The member order matters: window is declared after unit and is
// therefore destroyed first, while the unit still exists.
struct Inspector : ::testing::Test {
  TLmxControls unit;
  TWindowDouble window;
  // Runs before the test body, so the unit is set up before Make hands it to a control.
  void SetUp() override { InitControlsUnit(unit, 96); }
  // With the default argument the double publishes the full name list, so a false from Filter
  // comes from the class's rules and not from a missing property. A test passes its own list when
  // being unpublished is the point. The default is evaluated anew on each call.
  TControlDouble* Make(const std::string& className, std::vector<std::string> names = AllNames()) {
    return new TControlDouble(unit, className, &window, names);
  }
  // Asks Filter about each published name and joins the accepted ones with single blanks. The
  // result is sorted, so comparisons don't depend on the order in which the control publishes.
  static std::string Shown(ILmxInspectable& c) {
    std::string shown;
    for (const std::string& name : c.Published().Names()) {
      if (c.Filter(name)) shown += (shown.empty() ? "" : " ") + name;
    }
    return Sorted(shown);
  }
  // Expected and actual lists both pass through here, so a row may name its properties in any
  // order. Duplicates survive: "b a a" becomes "a a b", and a name written twice in a row would
  // therefore fail the comparison.
  static std::string Sorted(const std::string& text) {
    auto words = Words(text);
    std::sort(words.begin(), words.end());
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
  }
};

// ----- shown properties ---------------------------------------------------------

TEST_F(Inspector, EachClassShowsItsPropertiesAndNeverAnUnpublishedOne) {
  // Each list is complete, not a sample. The whole strings are compared, so a property that a
  // class newly shows fails the test just as a lost one does, and the row has to change along with
  // the class's table.
  const struct {
    const char* cls;
    const char* shown;
  } rows[] = {
      {"TLmxLabel", "Alignment Anchors Caption Color ElementType Font FrameType Height Hint Left LineCount LmxName Top "
                    "Transparent Visible Width"},
      {"TLmxFormulaLabel", "Alignment Anchors Color DecNum ElementType Font Formula FrameType Height Hint Left "
                           "LineCount LmxName Top Transparent Visible Width"},
      {"TLmxReferenceLabel", "ActionType Alignment Anchors CaptionFormula Color ElementType Font FrameType Height Hint "
                             "Left LineCount LmxName OnClickAction Top Transparent Visible Width"},
      {"TLmxDBEdit", "Alignment Anchors Color ColorFocused Constraint DataField DecNum ElementType EnableCondition "
                     "EnableNewOnly ErrorMessage Font FrameType Hint Left LineCount LmxName MaxValue MinValue "
                     "OnChangeAction OnDblClickAction OnEnterAction OnExitAction Password Pattern Preset Top Visible "
                     "Width"},
      {"TLmxDataGrid", "AllowAppend AllowDelete AllowEdit AllowFormat AllowScrolling Anchors Color DataGridColumns "
                       "ElementType Font FrameType Height Hint Left LmxName MasterName OnEnterAction ShowHeader "
                       "ShowIndicator Sorting TableName Top Visible Width"},
      {"TLmxDateTimePicker", "Anchors Color ColorFocused Constraint DataField ElementType EnableCondition "
                             "EnableNewOnly ErrorMessage Font FrameType Height Hint Left LmxName MaxValue MinValue "
                             "OnChangeAction OnDblClickAction OnEnterAction OnExitAction Preset ShowClearButton "
                             "ShowNowButton TimePortion Top Visible Width"},
      {"TLmxDBCheckBox", "Alignment Anchors Caption Color ColorFocused Constraint DataField ElementType "
                         "EnableCondition EnableNewOnly ErrorMessage Font FrameType Height Hint Left LmxName "
                         "OnChangeAction OnDblClickAction OnEnterAction OnExitAction Preset Top Transparent Visible "
                         "Width"},
      {"TLmxRadioGroup", "Anchors Color Columns DataField ElementType EnableCondition EnableNewOnly ErrorMessage Font "
                         "FrameType Height Hint Left LmxName OnChangeAction OnDblClickAction OnEnterAction "
                         "OnExitAction Preset Top Transparent ValueList Visible Width"},
      {"TLmxButton", "Anchors Caption Color ElementType Font FrameType Glyph Height Hint Left LmxName OnClickAction "
                     "Top Visible Width"},
      {"TLmxDBMemoButton", "AllowExport Anchors Caption Color DataField ElementType Font Formatting FrameType Height "
                           "Hint Left LmxName Top Visible Width"},
      {"TLmxDBImageButton", "AllowExport Anchors Caption Color DataField ElementType Font FrameType Height Hint Left "
                            "LmxName Top Visible Width"},
      {"TLmxMemo", "AllowExport Anchors Color ColorFocused DataField ElementType EnableCondition EnableNewOnly Font "
                   "Formatting FrameType Height Hint Left LmxName OnChangeAction OnDblClickAction OnEnterAction "
                   "OnExitAction Top Visible WantReturns Width"},
      {"TLmxMemoGridButton", "Anchors ElementType Formatting Height Hint Left LmxName Top Visible Width"},
      {"TLmxImageGridButton", "Anchors ElementType Height Hint Left LmxName Top Visible Width"},
      {"TLmxLabeledBevel", "Anchors Caption Color ElementType Font FrameType Height Hint Left LmxName Top Transparent "
                           "Visible Width"},
      {"TLmxLine", "Anchors Color Direction ElementType Height Hint Left LmxName Orientation Style Top Width"},
      {"TLmxTimer", "Enabled Interval LmxName OnTimerAction"},
      {"TLmxTabSheet", "Caption Color ElementType EnableCondition PageIndex"},
      {"TLmxPageControl", "AlignClient Anchors Color ElementType Font FrameType Height Hint Left LmxName ShowTabs Top "
                          "Visible Width"},
      {"TLmxDBRelationEdit", "Anchors Color ColorFocused Comment DataField ElementType EnableCondition EnableNewOnly "
                             "ErrorMessage Font FrameType Hint Left LineCount LmxName LookupFilter LookupFormName "
                             "LookupIndexName LookupTable OnChangeAction OnDblClickAction OnEnterAction OnExitAction "
                             "Top Visible Width"},
      // A class without a table of its own shows the common rows.
      {"TLmxPlaceholderControl", "Anchors Color ColorFocused ElementType Font FrameType Height Hint Left LmxName "
                                 "ReadOnly Top Transparent Visible Width"},
  };
  // Every row gets a fresh control with no values set, so the lists describe an unbound control.
  // Rows that depend on a binding or a mode are covered by the next test.
  for (const auto& r : rows) {
    TControlDouble* c = Make(r.cls);
    EXPECT_EQ(Shown(*c), Sorted(r.shown)) << r.cls;
  }
  // Published is a condition of being shown: a label without Caption.
  std::vector<std::string> names = AllNames();
  // The name has to go before the double is built, because the list is fixed at construction here.
  // The label's row above does contain Caption, so the false below can only come from its not
  // being published.
  std::erase(names, std::string("Caption"));
  EXPECT_EQ(Make("TLmxLabel", names)->Filter("Caption"), false);
}

TEST_F(Inspector, ConditionalRowsFollowBindingAndMode) {
  TControlDouble* combo = Make("TLmxDBComboBox");
  bool fixed = false;
  // The hook captures the flag by reference, so changing fixed later alters the next Filter answer
  // without installing the hook again.
  combo->InspectableImpl().Hooks.ValuesFixed = [&] { return fixed; };
  // The map holds the stored identifier, not the German label that the inspector displays for it.
  combo->values["ValueListMode"] = "vlmAdditional";
  EXPECT_TRUE(combo->Filter("ValueListMode"));
  EXPECT_TRUE(combo->Filter("OnDblClickAction"));
  EXPECT_TRUE(combo->Filter("ValueList"));
  // Only the mode has changed since the checks above, so the hidden double-click action is the
  // effect of exclusive values alone.
  combo->values["ValueListMode"] = "vlmExclusive";
  EXPECT_FALSE(combo->Filter("OnDblClickAction"));
  fixed = true;
  // The mode goes back to additional to separate the two causes: with it OnDblClickAction was
  // shown above, so it is now hidden because the values are fixed. ValueList stays visible in
  // either case.
  combo->values["ValueListMode"] = "vlmAdditional";
  EXPECT_FALSE(combo->Filter("ValueListMode"));
  EXPECT_FALSE(combo->Filter("OnDblClickAction"));
  EXPECT_TRUE(combo->Filter("ValueList"));

  // Until a DataField is set, the image hides the rows about changing and enabling a value but
  // still offers its click action.
  TControlDouble* image = Make("TLmxImage");
  EXPECT_FALSE(image->Filter("OnChangeAction"));
  EXPECT_FALSE(image->Filter("EnableCondition"));
  EXPECT_TRUE(image->Filter("OnClickAction"));
  // Any binding is enough here: the same control, asked again, now shows the rows it hid before.
  // Filter reads the current value on each call.
  image->values["DataField"] = "Bild";
  EXPECT_TRUE(image->Filter("OnChangeAction"));
  EXPECT_TRUE(image->Filter("EnableNewOnly"));

  TControlDouble* lookup = Make("TLmxDBLookupTableEdit");
  // One flag steers four answers about the lookup: whether rows are shown, the button, read-only
  // and the list offered. They have to switch together, or the inspector would offer a choice for
  // a table that can't be changed.
  bool tableFixed = false;
  lookup->InspectableImpl().Hooks.TableFixed = [&] { return tableFixed; };
  // The names come back in the hook's order, KUNDEN before ARTIKEL, so the list is not sorted on
  // the way.
  lookup->InspectableImpl().Hooks.TableList = [] { return std::vector<std::string>{"KUNDEN", "ARTIKEL"}; };
  EXPECT_TRUE(lookup->Filter("LookupColumns"));
  EXPECT_EQ(lookup->GetButtonType("LookupTable"), TButtonType::btDropDown);
  EXPECT_FALSE(lookup->GetReadOnly("LookupTable"));
  EXPECT_EQ(lookup->GetValuesList("LookupTable"), (std::vector<std::string>{"KUNDEN", "ARTIKEL"}));
  // From here on the table is given: the column and mode rows disappear, and LookupTable loses its
  // drop-down and becomes read-only.
  tableFixed = true;
  EXPECT_FALSE(lookup->Filter("LookupColumns"));
  EXPECT_FALSE(lookup->Filter("ValueListMode"));
  EXPECT_EQ(lookup->GetButtonType("LookupTable"), TButtonType::btNone);
  EXPECT_TRUE(lookup->GetReadOnly("LookupTable"));
}

// ----- buttons, read-only, editors ----------------------------------------------

TEST_F(Inspector, ButtonTypesReadOnlyAndEditorsPerClassOverTheCommonRows) {
  using enum TButtonType;
  // Button and external editor are separate answers. The bevel's Caption has an editor but no
  // button, while the radio group's ValueList has a dialog button but no external editor. Neither
  // may be derived from the other. Read-only is independent too: FrameType is read-only text with
  // a drop-down.
  const struct {
    const char* cls;
    const char* property;
    TButtonType button;
    bool readOnly;
    bool externalEditor;
  } rows[] = {
      // the common rows
      {"TLmxPlaceholderControl", "Color", btDialog, true, true},
      {"TLmxPlaceholderControl", "ColorFocused", btDialog, true, true},
      {"TLmxPlaceholderControl", "Font", btDialog, true, true},
      {"TLmxPlaceholderControl", "Hint", btDialog, false, true},
      {"TLmxPlaceholderControl", "FrameType", btDropDown, true, false},
      {"TLmxPlaceholderControl", "DataField", btDropDown, false, false},
      {"TLmxPlaceholderControl", "Preset", btDropDown, false, false},
      {"TLmxPlaceholderControl", "EnableCondition", btDropDown, false, false},
      {"TLmxPlaceholderControl", "ElementType", btNone, true, false},
      {"TLmxPlaceholderControl", "Anchors", btNone, true, false},
      {"TLmxPlaceholderControl", "Left", btNone, false, false},
      // class rows
      {"TLmxLabel", "Alignment", btDropDown, true, false},
      {"TLmxLabel", "Caption", btDialog, false, true},
      {"TLmxFormulaLabel", "Formula", btDropDown, false, false},
      {"TLmxFormulaLabel", "Alignment", btDropDown, true, false},  // the label's row
      {"TLmxReferenceLabel", "ActionType", btDropDown, false, false},
      {"TLmxReferenceLabel", "CaptionFormula", btDropDown, false, false},
      {"TLmxEdit", "ErrorMessage", btDialog, false, true},
      {"TLmxEdit", "Pattern", btDialog, false, true},
      {"TLmxDataGrid", "TableName", btDropDown, false, false},
      {"TLmxDataGrid", "Sorting", btNone, true, false},
      {"TLmxDataGrid", "MasterName", btDropDown, true, false},
      {"TLmxDataGrid", "DataGridColumns", btDialog, true, true},
      {"TLmxDataGrid", "FrameType", btDropDown, true, false},
      {"TLmxDBDateTimePicker", "ErrorMessage", btDialog, false, true},
      {"TLmxCheckBox", "Caption", btDialog, false, true},
      {"TLmxDBComboBox", "ValueListMode", btDropDown, false, false},
      {"TLmxDBComboBox", "RestrictionNewEntryOnly", btDropDown, false, false},
      {"TLmxDBComboBox", "ValueList", btDialog, false, true},
      {"TLmxRadioGroup", "ValueList", btDialog, false, false},
      {"TLmxButton", "Glyph", btDialog, false, false},
      {"TLmxImage", "Picture", btDialog, false, false},
      {"TLmxImage", "ShowMode", btDropDown, false, false},
      {"TLmxImage", "FileName", btNone, true, false},
      {"TLmxLabeledBevel", "Caption", btNone, false, true},
      {"TLmxLine", "Direction", btDropDown, false, false},
      {"TLmxLine", "Style", btDropDown, false, false},
      {"TLmxTimer", "OnTimerAction", btDropDown, false, false},
      {"TLmxTabSheet", "Caption", btDialog, false, true},
      {"TLmxPageControl", "ShowTabs", btDropDown, false, false},
      {"TLmxDBLookupTableEdit", "ValueListMode", btDropDown, true, false},
      {"TLmxDBLookupTableEdit", "Comment", btDialog, false, true},
      {"TLmxDBRelationEdit", "LookupTable", btNone, true, false},
      {"TLmxDBRelationEdit", "EditAlignment", btDropDown, false, false},
      {"TLmxDBRelationEdit", "LookupFilter", btDialog, false, true},
  };
  for (const auto& r : rows) {
    TControlDouble* c = Make(r.cls);
    EXPECT_EQ(c->GetButtonType(r.property), r.button) << r.cls << "." << r.property;
    EXPECT_EQ(c->GetReadOnly(r.property), r.readOnly) << r.cls << "." << r.property;
    // The flag starts as the opposite of the expected answer, so a control that leaves it
    // untouched fails. For Color, where true is expected, the call begins with false.
    bool enabled = !r.externalEditor;
    c->GetEnableExternalEditor(r.property, enabled);
    EXPECT_EQ(enabled, r.externalEditor) << r.cls << "." << r.property;
  }
  TControlDouble* grid = Make("TLmxDataGrid");
  // Without this hook the table above expects btNone for Sorting on the same class. A grid with
  // its own data source gets the drop-down instead.
  grid->InspectableImpl().Hooks.OwnDataSource = [] { return true; };
  EXPECT_EQ(grid->GetButtonType("Sorting"), btDropDown);
}

TEST_F(Inspector, TextEditorRowsEditTheirPropertyAndTheCommonRowEditsTheHint) {
  TControlDouble* label = Make("TLmxLabel");
  label->values["Caption"] = "Alt";
  int relayouts = 0;
  // Counts the relayouts, because a new caption has to be laid out exactly once per accepted edit.
  label->InspectableImpl().Hooks.Relayout = [&] { ++relayouts; };
  std::string seen;
  // The callback gets the current text by reference, replaces it and returns true to accept.
  // Keeping the incoming text in seen proves that editing started from the stored value and not
  // from an empty one.
  label->SetOnEditText([&](ILmxMaskControl&, std::string& text) {
    seen = text;
    text = "Neu";
    return true;
  });
  // Starts as true so that the caption row has to clear it actively. The return value and this
  // flag are separate answers.
  bool enableDefault = true;
  EXPECT_TRUE(label->CallEditor("Caption", enableDefault));
  EXPECT_FALSE(enableDefault);
  EXPECT_EQ(seen, "Alt");
  EXPECT_EQ(label->values["Caption"], "Neu");
  EXPECT_EQ(relayouts, 1);

  // The hint lives in the widget's tool tip and not in the values map, so this is where the editor
  // must read it and write it back.
  label->setToolTip("Tipp");
  // The flag is still false from the caption call, so finding it true afterwards shows that the
  // hint row sets it.
  EXPECT_TRUE(label->CallEditor("Hint", enableDefault));
  EXPECT_TRUE(enableDefault);
  EXPECT_EQ(seen, "Tipp");
  EXPECT_EQ(label->toolTip(), "Neu");
  // Left has no text editor, so the callback isn't consulted and the answer is false.
  EXPECT_FALSE(label->CallEditor("Left", enableDefault));

  // Cancelled, or no editor set: nothing changes.
  label->SetOnEditText([](ILmxMaskControl&, std::string& text) {
    // The text is overwritten before the refusal, so the caption can only stay "Neu" if the editor
    // works on a copy and stores it after a true.
    text = "Verworfen";
    return false;
  });
  EXPECT_FALSE(label->CallEditor("Caption", enableDefault));
  EXPECT_EQ(label->values["Caption"], "Neu");
  label->SetOnEditText({});
  EXPECT_FALSE(label->CallEditor("Caption", enableDefault));

  // A radio group answers false for the hint even when it changed.
  TControlDouble* radio = Make("TLmxRadioGroup");
  // The tool tip ends up changed while CallEditor returns false, so a caller must not read false
  // as "nothing was edited" for this class.
  radio->SetOnEditText([](ILmxMaskControl&, std::string& text) {
    text = "Neu";
    return true;
  });
  EXPECT_FALSE(radio->CallEditor("Hint", enableDefault));
  EXPECT_EQ(radio->toolTip(), "Neu");
}

// ----- fixed lists ---------------------------------------------------------------

TEST_F(Inspector, FixedListsReadListAndSetWithTheirFallbacks) {
  // An empty list or stored field skips that check; set and stores are used in every row. Text
  // that matches no label falls back to one value per property: "irgendwas" stores taRightJustify,
  // and "url" stores atMacro because the match is case-sensitive. The check box offers two
  // alignments but still reads and stores "Zentriert". Umlauts are single bytes here, such as
  // \xFC.
  const struct {
    const char* cls;
    const char* property;
    const char* list;  // the labels offered, "|" between
    const char* stored;
    const char* reads;
    const char* set;
    const char* stores;
  } rows[] = {
      {"TLmxLabel", "Alignment", "Linksb\xFCndig|Zentriert|Rechtsb\xFCndig", "taCenter", "Zentriert", "Linksb\xFCndig",
       "taLeftJustify"},
      {"TLmxLabel", "Alignment", "", "", "", "irgendwas", "taRightJustify"},
      {"TLmxCheckBox", "Alignment", "Linksb\xFCndig|Rechtsb\xFCndig", "taCenter", "Zentriert", "Zentriert", "taCenter"},
      {"TLmxButton", "FrameType", "Standard|Flach|UltraFlach", "ftThin", "", "Flach", "ftFlat"},
      {"TLmxPageControl", "FrameType", "", "ftUltraFlat", "UltraFlach", "Keiner", "ftStandard"},
      {"TLmxReferenceLabel", "ActionType", "Makro|URL", "atUrl", "URL", "url", "atMacro"},
      {"TLmxImage", "ActionType", "", "atMacro", "Makro", "URL", "atUrl"},
      {"TLmxImage", "ShowMode", "Original|SeitenAnpassen", "ismProportional", "SeitenAnpassen", "x", "ismStretch"},
      {"TLmxImage", "ShowMode", "", "ismNormal", "Original", "Original", "ismNormal"},
      {"TLmxLine", "Direction", "Horizontal|Vertikal", "ldHorizontal", "Horizontal", "Diagonal", "ldVertical"},
      {"TLmxLine", "Orientation", "LinksOben|Mitte|RechtsUnten", "loMiddle", "Mitte", "LinksOben", "loLeftTop"},
      {"TLmxLine", "Style", "Einfach|Doppelt|Dick", "lsDouble", "Doppelt", "", "lsThick"},
      {"TLmxComboBox", "ValueListMode", "Zus\xE4tzlich|Ausschlie\xDFlich", "vlmAdditional", "Zus\xE4tzlich",
       "Zus\xE4tzlich", "vlmAdditional"},
  };
  for (const auto& r : rows) {
    TControlDouble* c = Make(r.cls);
    if (*r.list) {
      std::string list;
      for (const auto& s : c->GetValuesList(r.property)) list += (list.empty() ? "" : "|") + s;
      EXPECT_EQ(list, r.list) << r.cls << "." << r.property;
    }
    // Writes the identifier straight to the published property, past SetValue, so reading is
    // tested independently of the label translation in the other direction.
    if (*r.stored) c->Published().Set(r.property, r.stored);
    // GetValue translates the text in place, so it starts from the stored identifier: "taCenter"
    // goes in and "Zentriert" comes out. A button's "ftThin" has no label there and comes out
    // empty.
    std::string value = r.stored;
    c->GetValue(r.property, value);
    if (*r.stored) {
      EXPECT_EQ(value, r.reads) << r.cls << "." << r.property;
    }
    // True even for unknown text, since the fallback has been stored. A false would leave the
    // storing to the inspector, which would then write the label itself.
    EXPECT_TRUE(c->SetValue(r.property, r.set)) << r.cls << "." << r.property;
    EXPECT_EQ(c->Published().Get(r.property), r.stores) << r.cls << "." << r.property << " <- " << r.set;
  }

  // Exclusive values end the combo box's double-click action.
  TControlDouble* combo = Make("TLmxComboBox");
  // Needs a value beforehand, or the empty result below would prove nothing.
  combo->values["OnDblClickAction"] = "Doppelt";
  EXPECT_TRUE(combo->SetValue("ValueListMode", "Ausschlie\xDF" "lich"));
  EXPECT_EQ(combo->values["OnDblClickAction"], "");
}

TEST_F(Inspector, GridRowsNameTheFormAndColumnsAndChangeTheTableOnlyWhenItDiffers) {
  TControlDouble* grid = Make("TLmxDataGrid");
  std::vector<std::string> changes;
  auto& hooks = grid->InspectableImpl().Hooks;
  // Records each request to change the table, so the test can tell a skipped change from one that
  // was carried out with the same name.
  hooks.ChangeTable = [&](const std::string& t) { changes.push_back(t); };
  hooks.GridNames = [] { return std::vector<std::string>{"Positionen"}; };
  hooks.IndexList = [] { return std::vector<std::string>{"Name", "PLZ;Ort"}; };
  // The names are compared without regard to case: "KUNDEN.DAT" counts as the table already set.
  // SetValue still answers true, so the request is finished without a table change.
  grid->values["TableName"] = "Kunden.dat";
  EXPECT_TRUE(grid->SetValue("TableName", "KUNDEN.DAT"));
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(grid->SetValue("TableName", "Artikel.dat"));
  EXPECT_EQ(changes, std::vector<std::string>{"Artikel.dat"});

  // The list is composed: an empty entry, the form itself, then the names from the GridNames hook.
  EXPECT_EQ(grid->GetValuesList("MasterName"), (std::vector<std::string>{"", "Formular", "Positionen"}));
  // "Form" is the stored word and "Formular" its label. Both directions have to agree, or picking
  // the displayed value again would store something the grid doesn't recognise.
  std::string value = "Form";
  grid->GetValue("MasterName", value);
  EXPECT_EQ(value, "Formular");
  EXPECT_TRUE(grid->SetValue("MasterName", "Formular"));
  EXPECT_EQ(grid->values["MasterName"], "Form");
  EXPECT_FALSE(grid->SetValue("MasterName", "Positionen"));  // the inspector stores it

  EXPECT_EQ(grid->GetValuesList("Sorting"), (std::vector<std::string>{"", "Name", "PLZ;Ort"}));
  // The incoming type text is replaced by a readable word, because the columns themselves are
  // edited in a dialog.
  value = "(TDataGridColumns)";
  grid->GetValue("DataGridColumns", value);
  EXPECT_EQ(value, "Spalten");
}

TEST_F(Inspector, LookupFormNamesShowTheirDisplayPartAndStoreTheNameOfTheLastMatch) {
  TControlDouble* lookup = Make("TLmxLookupTableEdit");
  // Each entry is "name=display text". The inspector shows the part after the equals sign and
  // stores the part before it.
  lookup->InspectableImpl().Hooks.FormList = [] {
    return std::vector<std::string>{"KundenKarte=Kunden (Karte)", "KundenListe=Kunden", "Zweite=Kunden"};
  };
  EXPECT_EQ(lookup->GetValuesList("LookupFormName"),
            (std::vector<std::string>{"Kunden (Karte)", "Kunden", "Kunden"}));
  std::string value = "KundenKarte";
  lookup->GetValue("LookupFormName", value);
  EXPECT_EQ(value, "Kunden (Karte)");
  // Two forms share the display text "Kunden", namely KundenListe and Zweite. The search doesn't
  // stop at the first hit, so the later entry's name is stored.
  EXPECT_TRUE(lookup->SetValue("LookupFormName", "Kunden"));
  EXPECT_EQ(lookup->values["LookupFormName"], "Zweite");
  // A text that matches no form is not stored here; false hands it back to the caller.
  EXPECT_FALSE(lookup->SetValue("LookupFormName", "Unbekannt"));
}

TEST_F(Inspector, SettingAPictureUnbindsTheImageAndAnEmptyOneRemovesIt) {
  TControlDouble* image = Make("TLmxImage");
  int cleared = 0;
  // Counts the removals: a picture file must not trigger the hook, an empty text must do so once.
  image->InspectableImpl().Hooks.ClearPicture = [&](const std::string&) { ++cleared; };
  // An image shows either its field or its own picture, so setting Picture has to empty DataField.
  image->values["DataField"] = "Foto";
  EXPECT_TRUE(image->SetValue("Picture", "C:\\Bilder\\logo.bmp"));
  EXPECT_EQ(image->values["DataField"], "");
  EXPECT_EQ(cleared, 0);
  // Binds the image again, since the first SetValue already cleared the field and the second would
  // otherwise have nothing to unbind.
  image->values["DataField"] = "Foto";
  EXPECT_TRUE(image->SetValue("Picture", ""));
  EXPECT_EQ(image->values["DataField"], "");
  EXPECT_EQ(cleared, 1);
  // The unbound image hides its change action again, which ties this test to the DataField
  // condition in the Filter rules.
  EXPECT_FALSE(image->Filter("OnChangeAction"));
}

// ----- the common rows -----------------------------------------------------------

TEST_F(Inspector, CommonRowsReadFrameAnchorsAndTheFontsFormatSlot) {
  TControlDouble* c = Make("TLmxPlaceholderControl");
  // Types 0 to 6 have labels of their own. 7 has none and reads as "Standard". 0x85 is 0x80 plus 5
  // and reads like 5, "Flach", so the high bit must not affect the label.
  const struct {
    int type;
    const char* label;
  } frames[] = {{0, "Keiner"}, {1, "Standard"}, {2, "D\xFCnnerRahmen"}, {3, "DickerRahmen"}, {4, "Unterstrichen"},
                {5, "Flach"},  {6, "UltraFlach"}, {7, "Standard"},      {0x85, "Flach"}};
  for (const auto& f : frames) {
    c->SetFrameType(static_cast<TLmxFrameType>(f.type));
    // The frame type is read from the control, so whatever text comes in is overwritten.
    std::string value = "ignored";
    c->GetValue("FrameType", value);
    EXPECT_EQ(value, f.label) << f.type;
  }
  EXPECT_EQ(c->GetValuesList("FrameType").size(), 7u);
  EXPECT_TRUE(c->SetValue("FrameType", "DickerRahmen"));
  EXPECT_EQ(c->GetFrameType(), ftThick);
  // "Dick" is a line style's label and only the beginning of "DickerRahmen". A partial match
  // doesn't count, and the frame type keeps its last value.
  EXPECT_FALSE(c->SetValue("FrameType", "Dick"));
  EXPECT_EQ(c->GetFrameType(), ftThick);

  // Unlike the frame type, the anchors are translated from the incoming text, word by word and
  // without regard to case, as AKTOP shows. Brackets and commas stay in place.
  std::string anchors = "[akLeft,AKTOP,akRight,akBottom]";
  c->GetValue("Anchors", anchors);
  EXPECT_EQ(anchors, "[Links,Oben,Rechts,Unten]");

  // A property with a known label gets its German name; an unknown one gets its own name back, so
  // the previous result is not left standing.
  std::string caption;
  c->GetName("OnClickAction", caption);
  EXPECT_EQ(caption, "BeimAnklicken");
  c->GetName("Unbekannt", caption);
  EXPECT_EQ(caption, "Unbekannt");

  // The font row names the window's format slot, when there is one.
  forms::TLmxMask mask;
  mask.InitDefaultFormats();
  // ASSERT ends the test here if there is no second format, since GetFormat(1) is dereferenced
  // below.
  ASSERT_GT(mask.FormatCount(), 1u);
  window.mask = &mask;
  c->SetFontNo(1);
  std::string font = "(TFont)";
  c->GetValue("Font", font);
  EXPECT_EQ(font, mask.GetFormat(1)->Name);
  // The count is one past the last valid index, so there is no such slot and the incoming text
  // must remain as it was.
  c->SetFontNo(static_cast<int16_t>(mask.FormatCount()));
  font = "(TFont)";
  c->GetValue("Font", font);
  EXPECT_EQ(font, "(TFont)");
}

TEST_F(Inspector, ActionListsComeFromTheFormEditor) {
  TControlDouble* c = Make("TLmxEdit");
  // Without a callback the list is simply empty, which is no error.
  EXPECT_TRUE(c->GetValuesList("OnExitAction").empty());
  // The callback fills the list whatever the property, so the empty answer for Hint shows that
  // only certain rows take their list from the form editor.
  c->SetOnGetValuesList([](ILmxMaskControl&, std::vector<std::string>& list) {
    list = {"", "<Neues Makro>", "<Formel-Assistent>", "Pruefe"};
  });
  EXPECT_EQ(c->GetValuesList("OnExitAction").size(), 4u);
  EXPECT_EQ(c->GetValuesList("Constraint").size(), 4u);
  EXPECT_TRUE(c->GetValuesList("Hint").empty());
}

// ----- the SetValue chain ----------------------------------------------------------

TEST_F(Inspector, NewMacroNamesTheMacroAfterElementAndLabel) {
  TControlDouble* c = Make("TLmxButton");
  c->SetLmxName("Kunde");
  std::vector<std::string> created;
  // The callback may change the name through its reference; this one only records it, so the plain
  // composed name is visible.
  c->SetOnNewMacro([&](ILmxMaskControl&, std::string& name) { created.push_back(name); });
  // The macro name is the element name followed by the property's German label: "Kunde" and
  // "BeimAnklicken" give "KundeBeimAnklicken". The labels are therefore part of the stored result,
  // and rewording one changes the names of new macros.
  const struct {
    const char* property;
    const char* macro;
  } rows[] = {{"OnClickAction", "KundeBeimAnklicken"},   {"OnChangeAction", "KundeBeim\xC4ndern"},
              {"OnDblClickAction", "KundeBeiDoppelklick"}, {"OnEnterAction", "KundeBeimBetreten"},
              {"OnExitAction", "KundeBeimVerlassen"},    {"Preset", "KundeVorgabe"},
              {"Constraint", "KundeG\xFCltigkeitsbedingung"}, {"EnableCondition", "KundeAktivierungsbedingung"}};
  for (const auto& r : rows) {
    // Emptied for each row so that the comparison also proves there was exactly one call.
    created.clear();
    EXPECT_TRUE(c->SetValue(r.property, "<Neues Makro>"));
    EXPECT_EQ(c->values[r.property], r.macro);
    EXPECT_EQ(created, std::vector<std::string>{r.macro});
  }
  // Another property: the macro is the element's name and nothing is stored.
  created.clear();
  // True although nothing is stored: the marker counts as handled, which keeps the inspector from
  // writing "<Neues Makro>" into the caption.
  EXPECT_TRUE(c->SetValue("Caption", "<Neues Makro>"));
  EXPECT_EQ(created, std::vector<std::string>{"Kunde"});
  EXPECT_EQ(c->values["Caption"], "");

  // The timer and the formula labels name it with their suffix and keep
  // what the form editor made of it.
  TControlDouble* timer = Make("TLmxTimer");
  timer->SetLmxName("Takt");
  // No callback is set on this control, yet the composed name "Takt" plus "Aktion" is stored.
  EXPECT_TRUE(timer->SetValue("OnTimerAction", "<Neues Makro>"));
  EXPECT_EQ(timer->values["OnTimerAction"], "TaktAktion");
  TControlDouble* formula = Make("TLmxFormulaLabel");
  formula->SetLmxName("Summe");
  // The callback appends to the name, and the stored value has to be the result: "SummeFormel"
  // becomes "SummeFormel2". Storing the name from before the call would leave the property
  // pointing at a macro of another name.
  formula->SetOnNewMacro([](ILmxMaskControl&, std::string& name) { name += "2"; });
  EXPECT_TRUE(formula->SetValue("Formula", "<Neues Makro>"));
  EXPECT_EQ(formula->values["Formula"], "SummeFormel2");
  TControlDouble* ref = Make("TLmxReferenceLabel");
  ref->SetLmxName("Link");
  EXPECT_TRUE(ref->SetValue("CaptionFormula", "<Neues Makro>"));
  EXPECT_EQ(ref->values["CaptionFormula"], "LinkFormel");
}

TEST_F(Inspector, FormulaAssistantStoresOnlyWhenConfirmedAndIsHandledEitherWay) {
  TControlDouble* c = Make("TLmxEdit");
  c->values["Constraint"] = "Preis > 0";
  bool confirm = false;
  bool sawCondition = false;
  std::string seen;
  // The text is changed before the answer is given, so with confirm false the new text has to be
  // discarded. The captured flags let one callback play both a cancelled and a confirmed
  // assistant.
  c->SetOnFormulaAssistant([&](ILmxMaskControl&, bool isCondition, std::string& text) {
    sawCondition = isCondition;
    seen = text;
    text = "Preis > 10";
    return confirm;
  });
  // Cancelling also returns true. With false, the inspector would go on to store the marker text
  // as the condition.
  EXPECT_TRUE(c->SetValue("Constraint", "<Formel-Assistent>"));
  EXPECT_TRUE(sawCondition);
  EXPECT_EQ(seen, "Preis > 0");
  EXPECT_EQ(c->values["Constraint"], "Preis > 0");
  confirm = true;
  EXPECT_TRUE(c->SetValue("Constraint", "<Formel-Assistent>"));
  EXPECT_EQ(c->values["Constraint"], "Preis > 10");
  // An action is a formula but not a condition, so the assistant is told false, whereas Constraint
  // passed true.
  EXPECT_TRUE(c->SetValue("OnExitAction", "<Formel-Assistent>"));
  EXPECT_FALSE(sawCondition);
  EXPECT_EQ(c->values["OnExitAction"], "Preis > 10");
  // Any other property starts empty and stores nothing.
  EXPECT_TRUE(c->SetValue("Hint", "<Formel-Assistent>"));
  EXPECT_EQ(seen, "");
  EXPECT_EQ(c->toolTip(), "");
  // Unset: a cancelled assistant.
  c->SetOnFormulaAssistant({});
  // The marker is consumed even with no assistant to open, for the same reason as after a cancel.
  EXPECT_TRUE(c->SetValue("Preset", "<Formel-Assistent>"));
}

TEST_F(Inspector, ValuesAreCheckedWhereTheWindowHasDataAndStoredByTheInspectorAnyway) {
  TControlDouble* c = Make("TLmxEdit");
  c->SetLmxName("Preis");
  std::vector<std::string> log;
  // The arguments arrive as element name, property label and value. The log joins them with
  // blanks, so one string checks the kind of check, the order and the texts.
  c->SetOnCheckCondition([&](ILmxMaskControl&, const std::string& e, const std::string& l, const std::string& v) {
    log.push_back("condition " + e + " " + l + " " + v);
    return false;
  });
  c->SetOnCheckExpression([&](ILmxMaskControl&, const std::string& e, const std::string& l, const std::string& v) {
    log.push_back("expression " + e + " " + l + " " + v);
    return true;
  });
  // False here means "not stored by the control" and not "invalid"; the caller stores the value
  // itself.
  EXPECT_FALSE(c->SetValue("Constraint", "Preis > 0"));
  EXPECT_TRUE(log.empty());  // no data source: no check

  cvd::db::TDataSource source;
  // The window now has a data source, which is what enables the checks; the callbacks were in
  // place before.
  window.source = &source;
  // Constraint goes to the condition check, an action to the expression check and Hint to neither.
  // All three calls return false although the expression callback answered true, so the return
  // value doesn't carry the check's result.
  EXPECT_FALSE(c->SetValue("Constraint", "Preis >"));
  EXPECT_FALSE(c->SetValue("OnEnterAction", "Betreten"));
  EXPECT_FALSE(c->SetValue("Hint", "kein Check"));
  EXPECT_EQ(log, (std::vector<std::string>{"condition Preis G\xFCltigkeitsbedingung Preis >",
                                           "expression Preis BeimBetreten Betreten"}));
  // The adapter stores the value after the failed check.
  TInspectableSource inspector(*c);
  EXPECT_TRUE(inspector.SetValue("Constraint", "Preis >").Accepted());
  EXPECT_EQ(c->values["Constraint"], "Preis >");
  // The source is a local and is destroyed before the fixture's window, so the window must not
  // keep its address.
  window.source = nullptr;
}

TEST_F(Inspector, AnElementNameMustBeAnIdentifierAndNewInTheWindow) {
  TControlDouble* a = Make("TLmxEdit");
  TControlDouble* b = Make("TLmxEdit");
  a->SetLmxName("Kunde");
  b->SetLmxName("Preis");
  // The adapter wraps b, so a plays the other element in the window whose name must not be taken.
  TInspectableSource inspector(*b);

  // A leading digit is refused. The message quotes the entered name and suggests one with the
  // first character replaced by an underscore, so '1Preis' leads to '_Preis'. The old name stays
  // in force.
  auto refusal = inspector.SetValue("LmxName", "1Preis");
  ASSERT_FALSE(refusal.Accepted());
  EXPECT_EQ(refusal.Refusal(),
            QString::fromUtf8("Der Bezeichner '1Preis' ist kein gültiger CorvoPL Bezeichner. Um das Formularelement "
                              "in CorvoPL verwenden zu können, muss der Name geändert werden.\n\rEin gültiger "
                              "Bezeichner wäre z.B: '_Preis'."));
  EXPECT_EQ(b->GetLmxName(), "Preis");

  // The names are compared without regard to case, so "KUNDE" collides with "Kunde". The message
  // quotes the name as typed, not as the other element spells it.
  refusal = inspector.SetValue("LmxName", "KUNDE");
  ASSERT_FALSE(refusal.Accepted());
  EXPECT_EQ(refusal.Refusal(), "Es gibt bereits einen Bezeichner mit diesem Namen: 'KUNDE'");
  EXPECT_EQ(b->GetLmxName(), "Preis");

  // A new name has to reach the Qt object name as well, so that both stay equal.
  EXPECT_TRUE(inspector.SetValue("LmxName", "Betrag").Accepted());
  EXPECT_EQ(b->GetLmxName(), "Betrag");
  EXPECT_EQ(b->objectName(), "Betrag");
  // Its own name again is no conflict.
  EXPECT_TRUE(inspector.SetValue("LmxName", "Betrag").Accepted());
  // An empty name is left to the inspector.
  std::string why;
  // False with an empty reason is no refusal, only "not handled here". A caller has to look at the
  // reason to tell the two apart.
  EXPECT_FALSE(b->SetValue("LmxName", "", &why));
  EXPECT_TRUE(why.empty());
}

TEST_F(Inspector, TheAdapterShowsCaptionsAndValuesAndRefusesWhatThePropertyCannotTake) {
  TControlDouble* c = Make("TLmxLabel");
  c->values["Alignment"] = "taRightJustify";
  // Left is 10 and the width 30, so the later checks on Left and Width read the widget's real
  // geometry and not the values map.
  c->setGeometry(10, 20, 30, 40);
  TInspectableSource inspector(*c);
  // The list is already filtered: DataField is published by the double, but a label doesn't show
  // it.
  const QStringList properties = inspector.Properties();
  EXPECT_TRUE(properties.contains("Caption"));
  EXPECT_FALSE(properties.contains("DataField"));
  // On the control's side umlauts are single bytes, whereas the adapter returns QString. Comparing
  // with text decoded from UTF-8 shows that the conversion took place.
  EXPECT_EQ(inspector.Caption("Height"), QString::fromUtf8("Höhe"));
  EXPECT_EQ(inspector.Value("Alignment"), QString::fromUtf8("Rechtsbündig"));
  EXPECT_EQ(inspector.Value("Anchors"), "[Links,Oben]");
  EXPECT_EQ(inspector.Value("FrameType"), "Standard");
  EXPECT_EQ(inspector.Value("Left"), "10");
  EXPECT_EQ(inspector.ValuesList("FrameType").size(), 7);

  EXPECT_TRUE(inspector.SetValue("Width", "50").Accepted());
  EXPECT_EQ(c->width(), 50);
  // Text that isn't a number is refused with a message, and the width keeps the 50 set just before
  // instead of falling to 0.
  auto refused = inspector.SetValue("Width", "breit");
  EXPECT_FALSE(refused.Accepted());
  EXPECT_EQ(refused.Refusal(), QString::fromUtf8("'breit' ist kein gültiger Integerwert."));
  EXPECT_EQ(c->width(), 50);
  // A frame type text that is no label goes to the property, which refuses it.
  EXPECT_FALSE(inspector.SetValue("FrameType", "Dick").Accepted());
  EXPECT_TRUE(inspector.SetValue("FrameType", "Flach").Accepted());
  EXPECT_EQ(c->GetFrameType(), ftFlat);
  // Another element type can't be entered; the adapter refuses it.
  EXPECT_FALSE(inspector.SetValue("ElementType", "Edit").Accepted());
  // The entered set replaces the old one as a whole: Links and Oben, read above, are gone and only
  // akRight remains. The identifiers are accepted here, although the display uses German words.
  EXPECT_TRUE(inspector.SetValue("Anchors", "[akRight]").Accepted());
  EXPECT_EQ(c->MaskImpl().Anchors, akRight);
  // One unknown name refuses the entry, and the anchors stay as they were.
  EXPECT_FALSE(inspector.SetValue("Anchors", "[akMiddle]").Accepted());
  EXPECT_EQ(c->MaskImpl().Anchors, akRight);
}

}  // namespace
