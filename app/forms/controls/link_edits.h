// The controls of link columns: the lookup edit (TLmxLookupTableEdit and
// its bound twin TLmxDBLookupTableEdit), a one-line edit with a button that
// raises the lookup event, showing a link field or an input field whose
// entry help is a lookup; and the relation edit (TLmxDBRelationEdit), a
// multi-line box over a relation column that shows each linked record's
// text on a line of its own.
//
// Neither control looks anything up itself: the lookup event goes to the
// data window, which opens the lookup table's form and writes the choice
// back. A link column fixes the lookup table (its definition names it).
#pragma once

#include <QtGui/QIcon>
#include <QtWidgets/QPlainTextEdit>
#include <functional>
#include <memory>
#include <string>

#include "app/forms/controls/combo_box.h"
#include "app/forms/controls/field_control.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/mask_control.h"
#include "platform/ui/widgets/buttons.h"
#include "platform/ui/widgets/editor_style.h"

namespace cvd::ui {
class TFieldBinding;
}

namespace cvd::controls {

struct TControlCreateArgs;

// The relation column's value <-> the lines shown: "/" separates the
// linked records. Lines to a value drop empty lines before joining them
// (an empty line between two records leaves no empty entry behind).
QString RelationValueToLines(const QString& value);
QString RelationLinesToValue(const QString& lines);

// The three dots of an edit button that opens something.
QIcon EllipsisButtonIcon();

// The linked table of a Link or Relation column of the data source's data
// set (the table its definition names); empty without one.
std::string LinkedTableOf(db::TDataSource* source, const std::string& fieldName);

// ===== the lookup edit ========================================================

// Its read-only state is LmxEnabled's (the element's flag stays in the
// element); it keeps a preset but no validity.
class TLmxLookupTableEdit : public ui::TButtonEdit, public TLmxFieldControl, public TLmxInspectableControl {
 public:
  explicit TLmxLookupTableEdit(const TControlCreateArgs& args);
  ~TLmxLookupTableEdit() override;

  bool Bound() const { return bound_; }
  // Raised by the button (Sender: this control); the data window's.
  TNotifyEvent OnLookup;
  void PressButton();

  // --- published
  std::string Comment, LookupColumns, LookupFormName, LookupFilter, LookupIndexName;
  TLmxValueListMode ValueListMode = vlmAdditional;
  void SetDataField(const std::string& name);
  // The stored name, or the link column's table when bound to one.
  std::string LookupTable() const;
  // Cleared at once when a link column decides.
  void SetLookupTable(const std::string& name);
  // Whether the table is fixed: bound to a link column, or a grid's cell
  // editor.
  bool TableFixedByLink() const;
  // Looks its values up in a table of its own choosing (an input field's
  // lookup), not through a link column.
  bool LookupTableMode() const;
  bool ButtonEnabled() const;

  // --- ILmxMaskControl
  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return bound_ ? "TLmxDBLookupTableEdit" : "TLmxLookupTableEdit"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "LookupTable"; }
  TLmxFrameType GetFrameType() override;
  void SetFrameType(TLmxFrameType value) override;
  void SetLmxName(const std::string& name) override;
  void SetFont(const QFont& font) override;
  bool GetLmxEnabled() override { return !isReadOnly(); }
  void SetLmxEnabled(bool value) override;
  std::string GetPreset() override { return preset_; }
  void SetPreset(const std::string& value) override { preset_ = value; }
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  // --- ILmxInspectable
  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

 protected:
  TLmxLookupTableEdit(const TControlCreateArgs& args, bool bound);

 private:
  void Publish();
  void AdjustHeight();
  bool IsGridEditor() const;

  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  ui::TEditorStyle style_;
  bool bound_ = false;
  std::unique_ptr<forms::TLmxMaskElement> kept_;
  std::string lookupTable_, preset_;
};

class TLmxDBLookupTableEdit : public TLmxLookupTableEdit {
 public:
  explicit TLmxDBLookupTableEdit(const TControlCreateArgs& args) : TLmxLookupTableEdit(args, true) {}
};

// ===== the relation edit ======================================================

// It binds the element's read-only flag; it has no preset, and its error
// text is kept apart from the element.
class TLmxDBRelationEdit : public QPlainTextEdit, public TLmxFieldControl, public TLmxInspectableControl {
 public:
  explicit TLmxDBRelationEdit(const TControlCreateArgs& args);
  ~TLmxDBRelationEdit() override;

  // Raised to choose linked records (Sender: this control); the data
  // window's.
  TNotifyEvent OnLookup;
  // Raises the lookup event, then takes the edit value from the shown
  // text (the handler may have changed it).
  void DoLookup();

  // --- published
  std::string Comment, LookupFormName, LookupFilter, LookupIndexName, ErrorMessage, OnClickActionText;
  uint8_t LineCount() const { return lineCount_; }
  void SetLineCount(uint8_t value);
  void SetDataField(const std::string& name);
  // The linked table of the DataField column; empty without a data set.
  std::string LookupTable() const;
  // The shown text as the column holds it.
  QString EditValue() const;

  // --- ILmxMaskControl
  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return "TLmxDBRelationEdit"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "MultiLinkEdit"; }
  TLmxFrameType GetFrameType() override;
  void SetFrameType(TLmxFrameType value) override;
  void SetLmxName(const std::string& name) override;
  void SetFont(const QFont& font) override;
  std::string GetErrorMessage() override { return ErrorMessage; }
  void SetErrorMessage(const std::string& value) override { ErrorMessage = value; }
  std::string GetOnClickAction() override { return OnClickActionText; }
  void SetOnClickAction(const std::string& value) override { OnClickActionText = value; }
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  // --- ILmxInspectable
  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Publish();
  void ShowValue(const QString& value);
  void UpdateScrollBar();
  void AdjustHeight();

  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  ui::TEditorStyle style_;
  std::unique_ptr<forms::TLmxMaskElement> kept_;
  bool settingText_ = false;
  uint8_t lineCount_ = 1;
};

}  // namespace cvd::controls
