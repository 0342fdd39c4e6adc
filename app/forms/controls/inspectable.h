// What the component inspector asks of a form control (ILmxInspectable),
// the companion that answers the common rows and the per-class row tables
// (TLmxInspectableImpl), and the published properties the inspector reads
// and writes when the control leaves a value to it.
//
// Property names are the published English names, compared
// case-sensitively; values and labels are Windows-1252 texts.
//
// SetValue answers "handled" (the control dealt with the value, the
// inspector stores nothing) or "not handled" (the inspector stores the text
// through the published property). A handled value may be refused: the
// model stays as it was and the refusal says why.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/mask_control.h"
#include "platform/ui/design/inspector_source.h"

namespace cvd::controls {

using ui::TButtonType;

// A value a published property cannot take.
class ELmxPropertyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The published properties of a control, as the platform's type
// information would list them: each a text getter and a setter that raises
// ELmxPropertyError for a text it cannot take (and then changes nothing).
class TPublishedProperties {
 public:
  using TGetter = std::function<std::string()>;
  using TSetter = std::function<void(const std::string&)>;
  // Replaces a property of the same name; a null setter makes it
  // read-only (setting raises).
  void Add(const std::string& name, TGetter getter, TSetter setter = {});
  void Remove(const std::string& name);
  bool Has(const std::string& name) const;
  // Whether the property takes values (it has a setter).
  bool Writable(const std::string& name) const;
  std::string Get(const std::string& name) const;
  void Set(const std::string& name, const std::string& value);
  std::vector<std::string> Names() const;

 private:
  struct TEntry {
    std::string Name;
    TGetter Get;
    TSetter Set;
  };
  const TEntry* Find(const std::string& name) const;
  std::vector<TEntry> entries_;
};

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

class ILmxInspectable {
 public:
  virtual ~ILmxInspectable() = default;
  virtual TLmxInspectableImpl& InspectableImpl() = 0;

  virtual bool CallEditor(const std::string& property, bool& enableDefault);
  virtual void GetEnableExternalEditor(const std::string& property, bool& enabled);
  virtual void GetName(const std::string& property, std::string& caption);
  virtual TButtonType GetButtonType(const std::string& property);
  virtual void GetValue(const std::string& property, std::string& value);
  virtual std::vector<std::string> GetValuesList(const std::string& property);
  virtual bool Filter(const std::string& property);
  virtual bool GetReadOnly(const std::string& property);
  // True: handled. Refusal (when given) receives why a handled value was
  // refused; it stays empty otherwise.
  virtual bool SetValue(const std::string& property, const std::string& value, std::string* refusal = nullptr);
  // The published properties (what the platform's type information gives
  // the inspector).
  virtual TPublishedProperties& Published() = 0;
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
  TLmxInspectableImpl(ILmxMaskControl& control, ILmxInspectable& inspectable);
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
  ILmxInspectable& inspectable_;
};

// The inspector's view of a control: ILmxInspectable over IInspectorSource
// (texts in UTF-8 QStrings; a value not handled is stored through the
// published property, and its refusal becomes the answer).
class TInspectableSource : public ui::IInspectorSource {
 public:
  explicit TInspectableSource(ILmxInspectable& object) : object_(object) {}
  QStringList Properties() const override;
  QString Caption(const QString& property) const override;
  QString Value(const QString& property) const override;
  TButtonType ButtonType(const QString& property) const override;
  QStringList ValuesList(const QString& property) const override;
  bool ReadOnly(const QString& property) const override;
  bool ExternalEditorEnabled(const QString& property) const override;
  bool CallEditor(const QString& property, bool& enableDefault) override;
  ui::TInspectorSetResult SetValue(const QString& property, const QString& value) override;

 private:
  ILmxInspectable& object_;
};

}  // namespace cvd::controls
