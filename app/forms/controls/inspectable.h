// A form control's answers to the component inspector (ILmxInspectable,
// platform/ui/design/inspectable.h): the companion that answers the common
// rows and the per-class row tables (TLmxInspectableImpl), the control's
// side that forwards to it, and the properties every control publishes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/mask_control.h"
#include "platform/ui/design/inspectable.h"

namespace cvd::controls {

using ui::ELmxPropertyError;
using ui::ILmxInspectable;
using ui::TButtonType;
using ui::TInspectableSource;
using ui::TPublishedProperties;

// The properties every control publishes: Anchors, Color, ElementType,
// Font, FrameType, Height, Hint, Left, LmxName, Top, Visible, Width.
void PublishCommonProperties(TPublishedProperties& properties, ILmxMaskControl& control);
// A text property read and written straight through Field, which must
// outlive Properties.
void PublishText(TPublishedProperties& properties, const char* name, std::string& field);
// "[akLeft,akTop]" and back.
std::string AnchorsText(TAnchors anchors);
TAnchors AnchorsFromText(const std::string& text);

// The frame type labels, by ordinal.
extern const std::array<const char*, 7> kFrameTypeLabels;

class TLmxInspectableImpl;

// A control's side of ILmxInspectable: every operation goes to the
// control's companion unless the control class answers it first (and then
// calls these for the rest).
class TLmxInspectableControl : public ILmxInspectable {
 public:
  virtual TLmxInspectableImpl& InspectableImpl() = 0;

  bool CallEditor(const std::string& property, bool& enableDefault) override;
  void GetEnableExternalEditor(const std::string& property, bool& enabled) override;
  void GetName(const std::string& property, std::string& caption) override;
  TButtonType GetButtonType(const std::string& property) override;
  void GetValue(const std::string& property, std::string& value) override;
  std::vector<std::string> GetValuesList(const std::string& property) override;
  bool Filter(const std::string& property) override;
  bool GetReadOnly(const std::string& property) override;
  bool SetValue(const std::string& property, const std::string& value, std::string* refusal = nullptr) override;
};

// ----- the row tables -------------------------------------------------------

// How a class row answers.
enum class TRowKind {
  Plain,           // only its button type (and read-only flag)
  TextEditor,      // btDialog; the multi-line editor on the property's text
  Choice,          // a fixed list of labels for stored values
  Fields,          // the columns of the bound data set of some types
  Macro,           // a formula or action with "<Neues Makro>" and "<Formel-Assistent>"
  ExternalEditor,  // btDialog with the form editor's own editor
  Hook,            // answered by the control's hooks (lists, special setters)
};

// A fixed list: labels for stored values (the published property's text).
struct TChoice {
  std::vector<const char*> Labels;  // by stored value
  std::vector<const char*> Values;  // the published texts, one per label
  std::vector<const char*> Listed;  // the labels offered (empty: all)
  const char* Fallback;             // stored for a text that matches no label
  const char* OtherReads;           // shown for a stored value without label
};

struct TFieldTypes {
  std::vector<int> Types;
  bool Except = false;          // every type but these
  bool FromWindow = false;      // the data source of FindDataSource, not the control's own
};

struct TClassRow {
  const char* Property;
  TButtonType Button = TButtonType::btNone;
  TRowKind Kind = TRowKind::Plain;
  bool ReadOnly = false;
  const TChoice* Choice = nullptr;
  TFieldTypes Fields{};
  const char* MacroSuffix = nullptr;  // Macro rows: the new macro's suffix
  bool Handled = true;                // Choice and Fields rows: setting is handled
};

// One class's table: the published properties it shows, and its rows
// (a row replaces the common row of the same property). Classes with an
// ancestor answer with their own rows first, then the ancestor's.
struct TClassTable {
  std::vector<const char*> Classes;
  const char* Ancestor;  // the class whose rows come next (nullptr: the common rows)
  std::vector<const char*> Shown;
  std::vector<TClassRow> Rows;
};

// The tables of all control classes, and the one of a class (null: only
// the common rows).
const std::vector<TClassTable>& InspectorTables();
const TClassTable* InspectorTable(const std::string& className);

// ----- the companion --------------------------------------------------------

// What some rows need of a control beyond its published properties, set
// by the control class (unset: an empty list, no table, nothing fixed).
struct TInspectorHooks {
  std::function<std::vector<std::string>()> TableList;     // grid TableName, lookup LookupTable
  std::function<void(const std::string&)> ChangeTable;     // grid TableName
  std::function<std::vector<std::string>()> FormList;      // "name=display" lines
  std::function<std::vector<std::string>()> IndexList;     // Sorting, LookupIndexName
  std::function<std::vector<std::string>()> ColumnList;    // LookupColumns
  std::function<std::vector<std::string>()> GridNames;     // MasterName: the other grids
  std::function<bool()> TableFixed;                        // lookup edits
  std::function<bool()> ValuesFixed;                       // combo boxes bound to an enum or boolean column
  std::function<bool()> OwnDataSource;                     // grid showing another data source
  std::function<void(const std::string&)> ClearPicture;    // image: Picture set to empty
  std::function<void()> Relayout;                          // after a caption change
};

class TLmxInspectableImpl {
 public:
  // Control and Inspectable are the same control; Hooks may be changed
  // afterwards.
  TLmxInspectableImpl(ILmxMaskControl& control, TLmxInspectableControl& inspectable);
  TLmxInspectableImpl(const TLmxInspectableImpl&) = delete;
  TLmxInspectableImpl& operator=(const TLmxInspectableImpl&) = delete;

  ILmxMaskControl& Control() const { return control_; }
  TInspectorHooks Hooks;

  // The class rows, then the common rows.
  bool CallEditor(const std::string& property, bool& enableDefault);
  void GetEnableExternalEditor(const std::string& property, bool& enabled);
  void GetName(const std::string& property, std::string& caption);
  TButtonType GetButtonType(const std::string& property);
  void GetValue(const std::string& property, std::string& value);
  std::vector<std::string> GetValuesList(const std::string& property);
  bool Filter(const std::string& property);
  bool GetReadOnly(const std::string& property);
  bool SetValue(const std::string& property, const std::string& value, std::string* refusal);

  // The common rows alone.
  bool CommonCallEditor(const std::string& property, bool& enableDefault);
  bool CommonEnableExternalEditor(const std::string& property);
  TButtonType CommonButtonType(const std::string& property);
  void CommonGetValue(const std::string& property, std::string& value);
  std::vector<std::string> CommonValuesList(const std::string& property);
  bool CommonFilter(const std::string& property);
  bool CommonReadOnly(const std::string& property);
  bool CommonSetValue(const std::string& property, const std::string& value, std::string* refusal);

  // The row of Property in the control's class tables; null for none.
  const TClassRow* FindRow(const std::string& property) const;

 private:
  std::string Text(const std::string& property) const;
  void Store(const std::string& property, const std::string& value);
  bool ClassSetValue(const TClassRow& row, const std::string& value, std::string* refusal, bool& handled);
  std::vector<std::string> FieldNames(const TFieldTypes& types);
  bool EditReadOnly(const std::string& property);
  bool ConditionallyShown(const std::string& property, bool& shown);

  const TClassTable* Table() const;

  ILmxMaskControl& control_;
  TLmxInspectableControl& inspectable_;
};

}  // namespace cvd::controls
