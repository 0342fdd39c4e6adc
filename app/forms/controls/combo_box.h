// The drop-down selection control: TLmxComboBox and its bound twin
// TLmxDBComboBox. Its value list holds plain values or lines "value=text"
// that map a stored value to what the user sees; in exclusive mode only
// list entries may be chosen, in additional mode other text may be typed.
//
// The value list's rules (TComboValueList) are pure and table-tested; the
// widget only shows them.
#pragma once

#include <QtWidgets/QComboBox>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/forms/controls/data_control.h"
#include "app/forms/controls/edit_text.h"
#include "app/forms/controls/inspectable.h"
#include "platform/ui/widgets/editor_style.h"

namespace cvd::controls {

struct TControlCreateArgs;

enum TLmxValueListMode : int { vlmAdditional, vlmExclusive };

// A value list: lines that are plain values or "value=text".
struct TComboValueList {
  std::vector<std::string> Lines;

  // The first line has a name part.
  bool IsMapping() const;
  static std::string Name(const std::string& line);
  static std::string Display(const std::string& line);
  // The drop-down items: each line's display text, or the whole line.
  std::vector<std::string> Items() const;
  // A stored value that names a line shows that line's display text.
  std::string DisplayOf(const std::string& stored) const;
  // A text equal to a line's display text (letter case included) is that
  // line's name (of several, the last); any other text stays as typed.
  std::string StoredOf(const std::string& text) const;
  // What a script's text stores in display mode: the name of the first
  // line whose display text equals Text; failing that, of the first line
  // that holds "=" followed by Text; none when no line does.
  std::optional<std::string> ScriptValue(const std::string& text) const;

  // The list a bound column asks for: a Boolean column keeps "False=..."
  // and "True=..." or gets "False=Nein" and "True=Ja"; an enumeration
  // keeps a list named by its values in order or gets "v=v" lines; any
  // other column clears the list. Answers the display mode.
  bool Rebuild(TCvdDataType column, const std::vector<std::string>& enumValues);
};

class TLmxComboBox : public QComboBox, public TLmxDataControl, public TLmxInspectableControl {
 public:
  explicit TLmxComboBox(const TControlCreateArgs& args);
  ~TLmxComboBox() override;

  // --- published
  const TComboValueList& ValueList() const { return list_; }
  void SetValueList(const std::vector<std::string>& lines);
  TLmxValueListMode ValueListMode() const { return mode_; }
  void SetValueListMode(TLmxValueListMode mode);
  bool DisplayMode() const { return displayMode_; }
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value) { alignment_ = value; }
  void SetDataField(const std::string& name);
  // From the bound column (bound twin with a data source only).
  void RebuildValueList();
  void RebuildItems();

  // The text shown; setting it shows it without touching the field.
  QString ControlText() const { return currentText(); }
  void SetControlText(const QString& text);

  // --- ILmxMaskControl
  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return Bound() ? "TLmxDBComboBox" : "TLmxComboBox"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "ComboBox"; }
  TLmxFrameType GetFrameType() override;
  void SetFrameType(TLmxFrameType value) override;
  void SetFont(const QFont& font) override;
  bool GetLmxEnabled() override { return !ReadOnly(); }
  void SetLmxEnabled(bool value) override { SetReadOnlyOption(!value); }
  std::string GetMinValue() override { return validity_.MinValue; }
  void SetMinValue(const std::string& value) override { validity_.MinValue = value; }
  std::string GetMaxValue() override { return validity_.MaxValue; }
  void SetMaxValue(const std::string& value) override { validity_.MaxValue = value; }
  std::string GetPattern() override { return validity_.Pattern; }
  void SetPattern(const std::string& value) override { validity_.Pattern = value; }
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  // --- ILmxInspectable
  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }
  bool SetValue(const std::string& property, const std::string& value, std::string* refusal = nullptr) override;

 protected:
  TLmxComboBox(const TControlCreateArgs& args, bool bound);
  void ApplyReadOnly(bool value) override;

 private:
  // The stored value of what is shown, and what a stored value shows.
  std::string StoredText() const;
  void ShowStored(const std::string& stored);
  bool Converts() const { return !isEditable() && list_.IsMapping(); }
  void SetEditable(bool editable);
  // The user chose an item or typed: the record is asked to edit.
  void UserChose();

  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  ui::TEditorStyle style_;
  TComboValueList list_;
  TLmxValueListMode mode_ = vlmAdditional;
  bool displayMode_ = false;
  // The value list waits for its column's type (RebuildValueList).
  bool valueListPending_ = false;
  TAlignment alignment_ = taLeftJustify;
  TEditValidity validity_;
  std::string defaultValue_;
  // The element's texts of display and the lines made of them, so that an
  // unchanged list writes back the texts as read.
  std::string readDisplayText_;
  std::vector<std::string> readLines_;
  bool settingText_ = false;
};

class TLmxDBComboBox : public TLmxComboBox {
 public:
  explicit TLmxDBComboBox(const TControlCreateArgs& args) : TLmxComboBox(args, true) {}
};

}  // namespace cvd::controls
