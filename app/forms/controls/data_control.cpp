// The shared part of the data-bound controls.
#include "app/forms/controls/data_control.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/edit_text.h"
#include "app/forms/controls/published_texts.h"
#include "app/model/form/mask_element.h"
#include "data/components/dataset.h"
#include "data/components/field_defs.h"
#include "platform/db/data_link.h"

namespace cvd::controls {

// Holds the texts and options of a data-bound control and moves them between the form element, the
// published properties and the field binding. Reading goes through Keep and ReadFieldTexts.
// Writing needs WriteKept before WriteFieldTexts, so that the current values land on top of the
// kept copy. The binding is null in an unbound control, and the methods that use it check for
// that. Free helpers for enumeration values, text lines and editor height follow.
TLmxDataControl::~TLmxDataControl() = default;

TCvdDataType TLmxDataControl::ColumnType() const {
  db::TDataSet* dataSet = DataSet();
  if (dataSet == nullptr) return dtUnknown;
  return static_cast<TCvdDataType>(FieldDataType(dataSet, dataField_));
}

db::TDataSet* TLmxDataControl::DataSet() const {
  if (!binding_ || binding_->DataSource() == nullptr) return nullptr;
  return binding_->DataSource()->DataSet();
}

// Copies through a temporary element: this control writes its properties into it and the clone
// reads them back. The clone gets the same parent widget and data source. Null when the class is
// not registered.
ILmxMaskControl* TLmxDataControl::Clone(QObject* owner) {
  TLmxMaskControlImpl& impl = MaskImpl();
  TControlCreateArgs args{impl.Unit()};
  args.Owner = owner;
  args.Parent = Widget().parentWidget();
  args.DataSource = binding_ ? binding_->DataSource() : nullptr;
  ILmxMaskControl* clone = impl.Unit().Classes().Create(ClassName(), args);
  if (!clone) return nullptr;
  std::unique_ptr<forms::TLmxMaskElement> element = CreateElement();
  WriteProperties(*element);
  clone->ReadProperties(*element);
  return clone;
}

// Call this before BindField and SetReadOnlyOption: both store their value but pass it on only to
// a binding that already exists.
void TLmxDataControl::MakeBinding(QWidget& widget, ui::TFieldBinding::TWidgetAccess access) {
  if (!bound_) return;
  binding_ = std::make_unique<ui::TFieldBinding>(widget, std::move(access));
}

void TLmxDataControl::BindField(const std::string& name) {
  dataField_ = name;
  if (binding_) binding_->SetFieldName(name);
}

// An unbound control has no record to ask, so its change stands. Modified runs only after
// BeginEdit succeeded, so a refused change leaves the link unmarked.
bool TLmxDataControl::UserChange() {
  if (!binding_) return true;
  if (!binding_->BeginEdit()) {
    binding_->ShowField();
    return false;
  }
  binding_->Modified();
  return true;
}

void TLmxDataControl::SetReadOnlyOption(bool value) {
  readOnly_ = value;
  if (binding_) binding_->SetReadOnly(value);
  ApplyReadOnly(value);
}

void TLmxDataControl::ReadFieldTexts(const forms::TLmxInputField& field) {
  ReadCommonTexts(field);
  // Only kind 3 fills these two texts; any other kind empties them, which WriteFieldTexts takes as
  // having no condition of its own.
  constraint_ = field.ValidityKind == 3 ? field.Constraint : std::string();
  errorMessage_ = field.ValidityKind == 3 ? field.ErrorMessage : std::string();
  preset_ = field.Preset;
  SetReadOnlyOption(field.ReadOnly != 0);
}

void TLmxDataControl::WriteFieldTexts(forms::TLmxInputField& field) {
  // Null when nothing was kept or the kept element is no input field; the validity is then reset
  // unless a constraint is set.
  const auto* read = dynamic_cast<const forms::TLmxInputField*>(kept_.get());
  field.FieldName = dataField_;
  WriteCommonTexts(field, read);
  field.ReadOnly = readOnly_ ? 1 : 0;
  // An element read with kind 1 keeps it while the constraint is empty; setting a constraint turns
  // it into 3. Read with 3 and then emptied, it becomes 0.
  if (!constraint_.empty()) {
    field.ValidityKind = 3;
    field.Constraint = constraint_;
    field.ErrorMessage = errorMessage_;
  } else if (field.ValidityKind == 3 || !read) {
    // A range or pattern the control does not show stays as it was read.
    field.ValidityKind = 0;
    field.Constraint.clear();
    field.ErrorMessage.clear();
  }
  field.Preset = preset_;
}

void TLmxDataControl::Keep(const forms::TLmxMaskElement& element) { kept_ = element.Clone(); }

void TLmxDataControl::WriteKept(forms::TLmxMaskElement& element) const {
  // Elements of different types are left untouched.
  if (kept_ && kept_->ElementType() == element.ElementType()) element.CopyFrom(*kept_);
}

void TLmxDataControl::PublishDataTexts(TPublishedProperties& p) {
  PublishText(p, "AutoEntry", autoEntry_);
  PublishText(p, "Constraint", constraint_);
  PublishText(p, "EnableCondition", enableCondition_);
  // The lambdas capture this, so they may be called only while the control lives.
  p.Add("EnableNewOnly", [this] { return BooleanText(enableNewOnly_); },
        [this](const std::string& v) { enableNewOnly_ = BooleanFromText(v); });
  PublishText(p, "ErrorMessage", errorMessage_);
  PublishText(p, "OnChangeAction", onChange_);
  PublishText(p, "OnClickAction", onClick_);
  PublishText(p, "OnDblClickAction", onDblClick_);
  PublishText(p, "OnEnterAction", onEnter_);
  PublishText(p, "OnExitAction", onExit_);
  PublishText(p, "Preset", preset_);
  PublishColorFocused(p);
}

std::vector<std::string> EnumValues(db::TDataSet* dataSet, const std::string& fieldName) {
  std::vector<std::string> values;
  auto* cvd = dynamic_cast<data::TCvdDataSet*>(dataSet);
  if (cvd == nullptr) return values;
  data::TCvdFieldDef* def = cvd->FieldDefsCvd().Find(fieldName);
  if (def == nullptr || def->DataTypeCvd() != dtEnum) return values;
  const std::string& text = def->ExtraText;
  if (text.empty()) return values;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // Empty items stay, so positions hold: "a, ,b" gives "a", "" and "b", and "a," gives "a" and
    // "".
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    values.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return values;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  for (;;) {
    const size_t lf = text.find('\n', start);
    std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    // Only a CR directly before an LF is dropped; one at the very end of the text stays.
    // "a\r\nb\n" gives "a", "b" and "".
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return lines;
}

// No break follows the last line. An empty list and a single empty line both give an empty text,
// which SplitLines turns into no lines.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\r\n";
    text += lines[i];
  }
  return text;
}

void AdjustEditorHeight(QWidget& widget) {
  QWidget* parent = widget.parentWidget();
  if (parent == nullptr) return;
  // A cell editor keeps the grid's row height.
  if (qobject_cast<QAbstractItemView*>(parent->parentWidget()) != nullptr) return;
  const int height =
      EditHeight(1, QFontMetrics(widget.font()).height(), QFontMetrics(QApplication::font()).height());
  if (height != widget.height()) widget.resize(widget.width(), height);
}

}  // namespace cvd::controls
