// The radio group: buttons, binding, element and script members.
#include "app/forms/controls/radio_group.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QRadioButton>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/published_texts.h"
#include "app/model/form/mask_element.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/data_link.h"
#include "platform/os/text_codec.h"

namespace cvd::controls {

std::vector<std::string> RadioCaptions(const std::string& displayText, const std::vector<std::string>& values) {
  std::vector<std::string> captions = SplitLines(displayText);
  // With two lines for three values no caption could be assigned reliably, so all three values
  // label themselves. The result always has as many entries as the values, and ReadProperties
  // indexes it on that basis.
  if (captions.size() != values.size()) captions = values;
  return captions;
}

TLmxRadioGroup::TLmxRadioGroup(const TControlCreateArgs& args) : TLmxRadioGroup(args, false) {}

TLmxRadioGroup::TLmxRadioGroup(const TControlCreateArgs& args, bool bound)
    : QGroupBox(args.Parent),
      TLmxDataControl(bound),
      impl_(*this, args.Unit),
      inspectable_(*this, *this),
      group_(new QButtonGroup(this)),
      grid_(new QGridLayout(this)) {
  impl_.SetOwner(args.Owner);
  impl_.SetEditorStyle(&style_);
  grid_->setContentsMargins(6, 2, 6, 2);
  grid_->setSpacing(2);
  TPublishedProperties& p = published_;
  PublishCommonProperties(p, *this);
  PublishDataTexts(p);
  p.Remove("AutoEntry");
  p.Remove("ColorFocused");
  p.Add("Caption", [this] { return Caption(); }, [this](const std::string& v) { SetCaption(v); });
  inspectable_.Hooks.Relayout = [this] { Layout(); };
  p.Add("Columns", [this] { return std::to_string(columns_); }, [this](const std::string& v) {
    // Both failures end in the same error: stoi throws for a text without a number or out of
    // range, and for "12x" it uses two of three characters, which falls through to the throw
    // below.
    try {
      size_t used = 0;
      const int value = std::stoi(v, &used);
      if (used == v.size()) return SetColumns(value);
    } catch (const std::exception&) {
    }
    throw ELmxPropertyError("'" + v + "' ist kein g\xFCltiger Integerwert.");
  });
  p.Add("DataField", [this] { return dataField_; }, [this](const std::string& v) { SetDataField(v); });
  p.Add("Transparent", [this] { return BooleanText(impl_.ParentColor()); }, [this](const std::string& v) {
    // Turning transparency off changes the colour only if the group has the parent's colour now; a
    // colour of its own stays.
    if (BooleanFromText(v)) impl_.SetElementColor(kElementParentColor);
    else if (impl_.ParentColor()) impl_.SetColor(0xFF00000F);
  });
  // The form editor's value-list editor serves this row.
  p.Add("ValueList", [] { return std::string(); }, [](const std::string&) {});
  p.Add("FontNo", [this] { return std::to_string(impl_.FontNo); });
  // Qt has already checked the clicked button when this runs, so a read-only group has to undo the
  // click. The bound one shows its field again, the unbound one goes back to shownIndex_. Setting
  // buttons from code does not emit this signal, so neither path comes back here.
  QObject::connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
    if (!ReadOnly()) {
      ChooseByUser(id);
      return;
    }
    // A read-only group keeps what it showed.
    if (binding_) binding_->ShowField();
    else SetItemIndex(shownIndex_);
  });
  // The binding reads and writes the group as one text: the value of the chosen button, or an
  // empty text when none is chosen. Both functions hold this and reach into values_ and the
  // buttons.
  if (Bound()) {
    ui::TFieldBinding::TWidgetAccess access;
    access.Get = [this] {
      const int index = ItemIndex();
      return index < 0 ? QString() : FromAnsiText(values_[static_cast<size_t>(index)]);
    };
    access.Set = [this](const QString& value) { ShowValue(ToAnsiText(value)); };
    MakeBinding(*this, std::move(access));
  }
  SetFrameType(ftStandard);
}

// The binding lives in the base class and would outlast this class's members, which its access
// functions use, so it has to go first.
TLmxRadioGroup::~TLmxRadioGroup() { binding_.reset(); }

std::string TLmxRadioGroup::Caption() const { return ToAnsiText(title()); }

void TLmxRadioGroup::SetCaption(const std::string& caption) { setTitle(FromAnsiText(caption)); }

void TLmxRadioGroup::SetColumns(int value) {
  columns_ = value;
  Layout();
}

QRadioButton* TLmxRadioGroup::Button(int index) const {
  return qobject_cast<QRadioButton*>(group_->button(index));
}

std::vector<std::string> TLmxRadioGroup::Captions() const {
  std::vector<std::string> captions;
  for (int i = 0; i < ButtonCount(); ++i) captions.push_back(ToAnsiText(Button(i)->text()));
  return captions;
}

// Each button leaves the group before its owner in buttons_ destroys it. The loop runs over a list
// that buttons() returned by value, so removing entries does not disturb it. Buttons and values
// are emptied together because ButtonCount() is the number of values.
void TLmxRadioGroup::ClearButtons() {
  for (QAbstractButton* button : group_->buttons()) group_->removeButton(button);
  buttons_.clear();
  values_.clear();
}

void TLmxRadioGroup::AddButton(const std::string& caption, const std::string& value) {
  auto* button = new QRadioButton(FromAnsiText(caption), this);
  buttons_.emplace_back(button);
  // ButtonCount() does not include the new value yet, so the id equals the button's index in
  // values_. Button() and ItemIndex() depend on that, and pushing the value before this line would
  // shift the id by one.
  group_->addButton(button, ButtonCount());
  values_.push_back(value);
  Layout();
}

void TLmxRadioGroup::Layout() {
  // Column by column, top to bottom, as the platform's radio group does.
  const int count = ButtonCount();
  const int columns = std::max(1, columns_);
  // Rounds up so that the last column is the short one. Five buttons in two columns give (5 + 2 -
  // 1) / 2 = 3 rows: buttons 0 to 2 in the first column, 3 and 4 in the second. The limits of 1
  // keep both divisions valid for a column count of 0 or less and for an empty group.
  const int perColumn = std::max(1, (count + columns - 1) / columns);
  for (int i = 0; i < count; ++i) {
    QRadioButton* button = Button(i);
    // Taken out first so that a button laid out before is in the grid only once, at its new place.
    grid_->removeWidget(button);
    grid_->addWidget(button, i % perColumn, i / perColumn);
  }
}

int TLmxRadioGroup::ItemIndex() const { return group_->checkedId(); }

void TLmxRadioGroup::SetItemIndex(int index) {
  // Remembered for the unbound read-only group, which returns to this choice after a click. Any
  // index out of range counts as no choice.
  shownIndex_ = index >= 0 && index < ButtonCount() ? index : -1;
  if (index >= 0 && index < ButtonCount()) {
    Button(index)->setChecked(true);
    return;
  }
  // No button chosen: a group of exclusive buttons would keep one.
  group_->setExclusive(false);
  // Exclusive mode has to be off during this loop and on again afterwards, or later clicks would
  // leave several buttons checked.
  for (QAbstractButton* button : group_->buttons()) button->setChecked(false);
  group_->setExclusive(true);
}

void TLmxRadioGroup::ShowValue(const std::string& value) {
  int index = -1;
  for (int i = 0; i < ButtonCount(); ++i) {
    // The comparison is exact and the loop does not stop at a match, so of duplicate values the
    // last one is shown. A value without a button leaves -1, which clears the choice.
    if (values_[static_cast<size_t>(i)] == value) index = i;
  }
  SetItemIndex(index);
}

void TLmxRadioGroup::ChooseByUser(int index) {
  if (!binding_) {
    SetItemIndex(index);
    return;
  }
  // Without a field, or when editing cannot begin, the group shows the field's value again and so
  // drops the choice the click has made.
  if (binding_->Field() == nullptr || !binding_->BeginEdit()) {
    binding_->ShowField();
    return;
  }
  // The button must be set before the binding is told of the change, because the binding gets the
  // new value by reading the chosen button. Exit follows directly, so the choice does not wait for
  // the focus to leave.
  SetItemIndex(index);
  binding_->Modified();
  binding_->Exit();
}

void TLmxRadioGroup::SetDataField(const std::string& name) {
  dataField_ = name;
  if (!binding_) return;
  if (name.empty()) {
    binding_->SetFieldName({});
    binding_->SetDataSource(nullptr);
    ClearButtons();
    return;
  }
  // Compared with the name the binding still has, so this comes before SetFieldName. A name that
  // differs only in case keeps the present buttons; any other name replaces them with the column's
  // values, each serving as its own caption.
  if (FromAnsiText(name).compare(FromAnsiText(binding_->FieldName()), Qt::CaseInsensitive) != 0) {
    ClearButtons();
    for (const std::string& value : EnumValues(DataSet(), name)) AddButton(value, value);
  }
  binding_->SetFieldName(name);
}

TLmxFrameType TLmxRadioGroup::GetFrameType() { return GetEditFrameType(style_); }

void TLmxRadioGroup::SetFrameType(TLmxFrameType value) {
  SetEditFrameType(style_, value);
  style_.Apply(*this);
}

// ===== the element ==============================================================

std::unique_ptr<forms::TLmxMaskElement> TLmxRadioGroup::CreateElement() {
  // Only a bound group with a data source and a Boolean column becomes a yes/no field; the unbound
  // group always gives a selection field.
  if (binding_ && binding_->DataSource() != nullptr && ColumnType() == dtBoolean)
    return std::make_unique<forms::TLmxYesNoField>();
  return std::make_unique<forms::TLmxSelectionField>();
}

void TLmxRadioGroup::ReadProperties(const forms::TLmxMaskElement& element) {
  // An element that is not an input field raises std::bad_cast here, before anything is changed.
  const auto& field = dynamic_cast<const forms::TLmxInputField&>(element);
  Keep(field);
  ReadCommonProperties(*this, field);
  impl_.SetElementColor(field.Color);
  SetDataField(field.FieldName);
  impl_.FontNo = field.FontNumber;
  ReadFieldTexts(field);
  readDisplayText_.clear();
  readCaptions_.clear();
  if (const auto* selection = dynamic_cast<const forms::TLmxSelectionField*>(&field)) {
    const std::vector<std::string> captions = RadioCaptions(selection->ValueListText, selection->Values);
    // Replaces the buttons that SetDataField may have just made from the column: the element's own
    // list takes precedence. A field of another kind keeps the column's buttons.
    ClearButtons();
    for (size_t i = 0; i < selection->Values.size(); ++i) AddButton(captions[i], selection->Values[i]);
    readDisplayText_ = selection->ValueListText;
    readCaptions_ = captions;
    SetColumns(field.LineCount);
    // The buttons are new and none is checked, so the binding has to show the current value again.
    if (binding_) binding_->ShowField();
  }
}

void TLmxRadioGroup::WriteProperties(forms::TLmxMaskElement& element) {
  auto& field = dynamic_cast<forms::TLmxInputField&>(element);
  // The kept element comes first; the lines after it overwrite what the control itself manages.
  WriteKept(field);
  WriteCommonProperties(field, *this);
  field.FontNumber = impl_.FontNo;
  field.Color = impl_.ElementColor();
  WriteFieldTexts(field);
  if (auto* selection = dynamic_cast<forms::TLmxSelectionField*>(&field)) {
    // A display kind that already shows radio buttons stays as read.
    if (selection->DisplayKind == 5 || !Kept() || Kept()->ElementType() != field.ElementType())
      selection->DisplayKind = 4;
    // The captions are compared, not the text, because the text may not have been used at all. If
    // two lines were read for three values, the captions are the values, and as long as they stay
    // unchanged the two lines go back as read.
    const std::vector<std::string> captions = Captions();
    const std::string text = !readCaptions_.empty() && captions == readCaptions_ ? readDisplayText_ : JoinLines(captions);
    if (text.empty()) selection->ValueListText.clear();
    else selection->SetValueListText(text);
    selection->Values = values_;
    selection->LineCount = static_cast<uint8_t>(columns_);
  }
}

// ===== the script members =======================================================

void TLmxRadioGroup::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) {
  resultCode = 0;
  if (memberId <= 7) {
    InvokeCommonMember(*this, operation, memberId, resultCode, frame);
    return;
  }
  // Member 8 is the caption and 15 the chosen index. A result goes into entry 0 of the frame, an
  // argument comes from entry 2, and other members leave the frame untouched.
  if (memberId == 8) {
    if (operation == kMemberRead) SetWideBuffer(frame.Entries[0].Text, title().toStdU16String().c_str());
    else setTitle(QString::fromStdU16String(WideBufferText(frame.Entries[2].Text)));
    return;
  }
  if (memberId != 15) return;
  if (operation == kMemberRead) {
    frame.Entries[0].Integer = ItemIndex();
    return;
  }
  const auto index = frame.Entries[2].Integer;
  // A script's choice takes the same way as a user's, so the bound group stores it at once. An
  // index out of range becomes -1 and clears the choice.
  ChooseByUser(index >= 0 && index < ButtonCount() ? static_cast<int>(index) : -1);
}

}  // namespace cvd::controls
