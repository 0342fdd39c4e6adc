// The combo box: its value list, the binding, the three kinds of element it
// shows and its script member.
#include "app/forms/controls/combo_box.h"

#include <QtWidgets/QLineEdit>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/published_texts.h"
#include "app/model/form/mask_element.h"
#include "data/components/dataset.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/data_link.h"
#include "platform/db/fields.h"
#include "platform/os/text_codec.h"

namespace cvd::controls {

// ===== the value list ===========================================================

bool TComboValueList::IsMapping() const { return !Lines.empty() && Lines.front().find('=') != std::string::npos; }

// Only the first "=" divides a line: "a=b=c" has the name "a" and the display text "b=c". A plain
// line is both its own name and its own display text.
std::string TComboValueList::Name(const std::string& line) {
  const size_t eq = line.find('=');
  return eq == std::string::npos ? line : line.substr(0, eq);
}

std::string TComboValueList::Display(const std::string& line) {
  const size_t eq = line.find('=');
  return eq == std::string::npos ? line : line.substr(eq + 1);
}

// One item for each line in the same order, duplicates included, so an item's index is also its
// line's index.
std::vector<std::string> TComboValueList::Items() const {
  std::vector<std::string> items;
  for (const std::string& line : Lines) items.push_back(Display(line));
  return items;
}

// The first match wins and letter case counts. Plain lines are passed over, since their stored
// value and display text are the same anyway.
std::string TComboValueList::DisplayOf(const std::string& stored) const {
  for (const std::string& line : Lines) {
    if (line.find('=') != std::string::npos && Name(line) == stored) return Display(line);
  }
  return stored;
}

// The loop runs on after a match, so the last one wins: with "1=Ja" and "2=Ja" the text "Ja"
// stores "2", whereas ScriptValue answers "1".
std::string TComboValueList::StoredOf(const std::string& text) const {
  std::string stored = text;
  for (const std::string& line : Lines) {
    if (line.find('=') != std::string::npos && Display(line) == text) stored = Name(line);
  }
  return stored;
}

std::optional<std::string> TComboValueList::ScriptValue(const std::string& text) const {
  // An exact display text first: "Ja" is "True", not a line that merely
  // holds "=Ja" somewhere (as "x=Jan" does).
  for (const std::string& line : Lines) {
    if (line.find('=') != std::string::npos && Display(line) == text) return Name(line);
  }
  // Matches the start of what follows an "=": with only "x=Jan" in the list, "Ja" gives "x" but
  // "an" gives nothing. An empty text would match the first line holding "=", so InvokeMember does
  // not ask for one.
  for (const std::string& line : Lines) {
    if (line.find("=" + text) != std::string::npos) return Name(line);
  }
  return std::nullopt;
}

// Only names are compared, so display texts of the user's own survive: a Boolean column keeps
// "False=No" and "True=Yes". The order counts too; with "True=..." first the list is replaced.
bool TComboValueList::Rebuild(TCvdDataType column, const std::vector<std::string>& enumValues) {
  if (column == dtBoolean) {
    if (!(Lines.size() == 2 && Name(Lines[0]) == "False" && Name(Lines[1]) == "True"))
      Lines = {"False=Nein", "True=Ja"};
    return true;
  }
  if (column == dtEnum) {
    // The sizes are compared first, which keeps enumValues[i] in range; the loop stops at the
    // first name that differs.
    bool same = Lines.size() == enumValues.size();
    for (size_t i = 0; same && i < Lines.size(); ++i) same = Name(Lines[i]) == enumValues[i];
    if (!same) {
      Lines.clear();
      for (const std::string& v : enumValues) Lines.push_back(v + "=" + v);
    }
    return true;
  }
  // An unknown column type ends here too and loses its list, which is why RebuildValueList returns
  // early while a TCvdDataSet does not know the column yet.
  Lines.clear();
  return false;
}

// ===== construction ==============================================================

TLmxComboBox::TLmxComboBox(const TControlCreateArgs& args) : TLmxComboBox(args, false) {}

TLmxComboBox::TLmxComboBox(const TControlCreateArgs& args, bool bound)
    : QComboBox(args.Parent), TLmxDataControl(bound), impl_(*this, args.Unit), inspectable_(*this, *this) {
  impl_.SetOwner(args.Owner);
  impl_.SetEditorStyle(&style_);
  TPublishedProperties& p = published_;
  PublishCommonProperties(p, *this);
  PublishDataTexts(p);
  p.Add("Alignment", [this] { return AlignmentText(alignment_); },
        [this](const std::string& v) { alignment_ = AlignmentFromText(v); });
  p.Add("DataField", [this] { return dataField_; }, [this](const std::string& v) { SetDataField(v); });
  p.Add("DefaultValue", [this] { return defaultValue_; }, [this](const std::string& v) { defaultValue_ = v; });
  p.Add("MaxValue", [this] { return validity_.MaxValue; }, [this](const std::string& v) { validity_.MaxValue = v; });
  p.Add("MinValue", [this] { return validity_.MinValue; }, [this](const std::string& v) { validity_.MinValue = v; });
  p.Add("Pattern", [this] { return validity_.Pattern; }, [this](const std::string& v) { validity_.Pattern = v; });
  p.Add("ValueList", [this] { return JoinLines(list_.Lines); },
        [this](const std::string& v) { SetValueList(SplitLines(v)); });
  p.Add("ValueListMode", [this] { return std::string(mode_ == vlmExclusive ? "vlmExclusive" : "vlmAdditional"); },
        [this](const std::string& v) {
          if (v == "vlmExclusive") SetValueListMode(vlmExclusive);
          else if (v == "vlmAdditional") SetValueListMode(vlmAdditional);
          else throw ELmxPropertyError("'" + v + "' ist kein g\xFCltiger Wert f\xFCr ValueListMode.");
        });
  p.Add("FontNo", [this] { return std::to_string(impl_.FontNo); });
  // Created with the fixed list, though its mode says additional: reading
  // an element sets both.
  SetEditable(false);
  if (Bound()) {
    ui::TFieldBinding::TWidgetAccess access;
    // Get and Set are a pair: StoredText turns the shown text into the stored value and ShowStored
    // turns it back, so the field deals in names and the user in display texts.
    access.Get = [this] { return FromAnsiText(StoredText()); };
    access.Set = [this](const QString& value) { ShowStored(ToAnsiText(value)); };
    MakeBinding(*this, std::move(access));
    // A column not known yet when the field was named (the window names
    // it before it opens its table) gets its values once the data comes.
    binding_->OnDataChange = [this] {
      // RebuildValueList clears the flag once it can decide on a list. Until then each data change
      // tries again; afterwards this returns at once.
      if (!valueListPending_) return;
      RebuildValueList();
      if (!valueListPending_) binding_->ShowField();
    };
  }
  // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so filling the
  // list or showing a field does not put the record into edit mode.
  QObject::connect(this, &QComboBox::activated, this, [this](int) {
    if (!settingText_) UserChose();
  });
  inspectable_.Hooks.ValuesFixed = [this] { return DisplayMode(); };
  impl_.RelayWidgetEvents();
  SetFrameType(ftStandard);
}

// As members of this class go before those of its bases, the inherited binding is ended first,
// while the list and widget its closures use still exist.
TLmxComboBox::~TLmxComboBox() { binding_.reset(); }

void TLmxComboBox::SetEditable(bool editable) {
  // Keeps a second call from connecting the same line edit twice, which would run UserChose twice
  // for one keystroke.
  if (editable == isEditable()) return;
  setEditable(editable);
  if (editable) {
    // Qt creates a line edit when the box becomes editable and deletes it when it stops being so,
    // so the connection has to be made anew each time. textEdited reports typing only, not text
    // set by the program.
    QObject::connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
      if (!settingText_) UserChose();
    });
  }
}

void TLmxComboBox::UserChose() {
  if (!binding_) return;
  // The record going to edit mode shows the field again: what the user
  // chose or typed is put back afterwards.
  const QString chosen = currentText();
  // Setting the text moves the caret to the end; without this, typing in the middle of a word
  // would jump there after the first letter.
  const int caret = isEditable() ? lineEdit()->cursorPosition() : 0;
  if (!UserChange()) return;
  SetControlText(chosen);
  if (isEditable()) lineEdit()->setCursorPosition(caret);
}

void TLmxComboBox::ApplyReadOnly(bool value) {
  // With a fixed list lineEdit() is null, so there is nothing to lock here.
  if (isEditable()) lineEdit()->setReadOnly(value);
}

// ===== the value list ===========================================================

void TLmxComboBox::SetValueList(const std::vector<std::string>& lines) {
  list_.Lines = lines;
  RebuildItems();
}

void TLmxComboBox::SetValueListMode(TLmxValueListMode mode) {
  mode_ = mode;
  // This also decides whether values are converted: Converts() needs a box that is not editable,
  // so in additional mode even a "value=text" list stores the text as shown.
  SetEditable(mode == vlmAdditional);
}

void TLmxComboBox::RebuildItems() {
  // Clearing and refilling changes the current text, so it is remembered and put back. For a bound
  // box ShowField comes last, and the field's value then wins over the old text.
  const QString shown = currentText();
  settingText_ = true;
  clear();
  for (const std::string& item : list_.Items()) addItem(FromAnsiText(item));
  settingText_ = false;
  SetControlText(shown);
  if (binding_) binding_->ShowField();
}

// Leaves settingText_ false on return, so a caller that needs the flag afterwards must set it
// again.
void TLmxComboBox::SetControlText(const QString& text) {
  settingText_ = true;
  if (isEditable()) {
    // The index goes first because setCurrentIndex overwrites the edit text; the other way round,
    // a typed text that is in no item (index -1) would be lost.
    setCurrentIndex(findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
    setEditText(text);
  } else {
    // An empty text selects nothing, even if a line such as "x=" has an empty display text. A text
    // not in the list also leaves the box blank.
    setCurrentIndex(text.isEmpty() ? -1 : findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
  }
  settingText_ = false;
}

std::string TLmxComboBox::StoredText() const {
  const std::string shown = ToAnsiText(currentText());
  // With the line "True=Ja" a fixed list showing "Ja" stores "True"; an editable box stores "Ja".
  return Converts() ? list_.StoredOf(shown) : shown;
}

void TLmxComboBox::ShowStored(const std::string& stored) {
  SetControlText(FromAnsiText(Converts() ? list_.DisplayOf(stored) : stored));
}

void TLmxComboBox::SetDataField(const std::string& name) {
  // The same name again is ignored, so that the list is not rebuilt for nothing. A change of
  // letter case alone is ignored too, unless the binding still has the other spelling.
  if (FromAnsiText(name).compare(FromAnsiText(dataField_), Qt::CaseInsensitive) == 0 && name.size() == dataField_.size() &&
      (!binding_ || binding_->FieldName() == name))
    return;
  BindField(name);
  RebuildValueList();
}

void TLmxComboBox::RebuildValueList() {
  // Set before the early returns, so that each of them leaves the list waiting for the next data
  // change.
  valueListPending_ = true;
  if (!binding_ || binding_->DataSource() == nullptr) return;
  db::TDataSet* dataSet = DataSet();
  auto* cvd = dataSet ? dynamic_cast<data::TCvdDataSet*>(dataSet) : nullptr;
  const TCvdDataType column = ColumnType();
  // A data set that does not know the column leaves the list alone.
  if (cvd != nullptr && column == dtUnknown && !dataField_.empty()) return;
  // A data set of another class, no data set at all or an empty field name also gets this far;
  // unless the column is Boolean or an enumeration, Rebuild then clears the list.
  valueListPending_ = false;
  displayMode_ = list_.Rebuild(column, EnumValues(dataSet, dataField_));
  RebuildItems();
}

TLmxFrameType TLmxComboBox::GetFrameType() { return GetEditFrameType(style_); }

void TLmxComboBox::SetFrameType(TLmxFrameType value) {
  SetEditFrameType(style_, value);
  style_.Apply(*this);
}

void TLmxComboBox::SetFont(const QFont& font) {
  setFont(font);
  AdjustEditorHeight(*this);
}

bool TLmxComboBox::SetValue(const std::string& property, const std::string& value, std::string* refusal) {
  const bool handled = TLmxInspectableControl::SetValue(property, value, refusal);
  // The DataField setter alone does not clear the list when there is no data source, as
  // RebuildValueList returns early. Here the list is emptied and typing allowed in either case.
  if (property == "DataField" && value.empty()) {
    displayMode_ = false;
    list_.Lines.clear();
    SetValueListMode(vlmAdditional);
    RebuildItems();
  }
  return handled;
}

// ===== the element ==============================================================

std::unique_ptr<forms::TLmxMaskElement> TLmxComboBox::CreateElement() {
  // The column's type decides before the kind of the element read: a box read from an input field
  // but now on a Boolean column is written as a yes/no element.
  switch (ColumnType()) {
    case dtBoolean: return std::make_unique<forms::TLmxYesNoField>();
    case dtEnum: return std::make_unique<forms::TLmxSelectionField>();
    default: break;
  }
  // Without a column to say otherwise, the element stays of the kind read.
  if (Kept() != nullptr) return forms::CreateMaskElement(Kept()->ElementType());
  return std::make_unique<forms::TLmxInputField>();
}

void TLmxComboBox::ReadProperties(const forms::TLmxMaskElement& element) {
  const auto& field = dynamic_cast<const forms::TLmxInputField&>(element);
  Keep(field);
  ReadCommonProperties(*this, field);
  impl_.SetElementColor(field.Color);
  impl_.SetColorFocused(field.FocusColor);
  // Has to come before the value list is read below, because naming the field can rebuild or clear
  // the list.
  SetDataField(field.FieldName);
  impl_.FontNo = field.FontNumber;
  ReadFieldTexts(field);
  TEditValidity read;
  ReadValidity(field, read);
  if (field.ValidityKind == 1 || field.ValidityKind == 2) {
    validity_.MinValue = read.MinValue;
    validity_.MaxValue = read.MaxValue;
  }
  alignment_ = ElementAlignmentToAlignment(field.Alignment);
  validity_.Pattern = field.ValidityKind == 4 ? field.Pattern : std::string();
  readDisplayText_.clear();
  readLines_.clear();
  if (const auto* yesNo = dynamic_cast<const forms::TLmxYesNoField*>(&field)) {
    SetValueListMode(vlmExclusive);
    displayMode_ = true;
    std::vector<std::string> texts = SplitLines(yesNo->DisplayText);
    // Makes both indexes valid. The first line is the text for False, the second for True; a
    // single line "Nein" gives "False=Nein" and "True=".
    texts.resize(2);
    // A yes/no element without its own texts shows the usual ones.
    if (texts[0].empty() && texts[1].empty()) texts = {"Nein", "Ja"};
    list_.Lines = {"False=" + texts[0], "True=" + texts[1]};
    readDisplayText_ = yesNo->DisplayText;
    readLines_ = list_.Lines;
  } else if (const auto* selection = dynamic_cast<const forms::TLmxSelectionField*>(&field)) {
    SetValueListMode(vlmExclusive);
    displayMode_ = true;
    std::vector<std::string> texts = SplitLines(selection->ValueListText);
    // Texts that do not match the values in number cannot be paired, so the values show
    // themselves: three values with two texts display the three values.
    if (texts.size() != selection->Values.size()) texts = selection->Values;
    list_.Lines.clear();
    for (size_t i = 0; i < selection->Values.size(); ++i) list_.Lines.push_back(selection->Values[i] + "=" + texts[i]);
    readDisplayText_ = selection->ValueListText;
    readLines_ = list_.Lines;
    // An element that keeps no values of its own shows its column's, once
    // the column is known.
    if (selection->Values.empty()) {
      RebuildValueList();
      // Taken again after the rebuild, so that lines from the column count as unchanged when
      // written. If the column is not known yet, this stays empty and the list is written as it
      // then stands.
      readLines_ = list_.Lines;
    }
  } else {
    // Kinds 0 and 1 both allow typing, and WriteProperties writes 1 for either. The throw comes
    // late: field name, colours and alignment have already been taken over by then.
    switch (field.EntryHelpKind) {
      case 0: case 1: SetValueListMode(vlmAdditional); break;
      case 2: SetValueListMode(vlmExclusive); break;
      default: throw ELmxControlError("Ilegal value for ValueListMode in TLmxComboBox.ReadProperties");
    }
    if (!field.ValueListText.empty()) list_.Lines = SplitLines(field.ValueListText);
  }
  // The branches above may set list_.Lines directly, so the drop-down items are brought into line
  // here, once for all kinds.
  RebuildItems();
  AdjustEditorHeight(*this);
}

void TLmxComboBox::WriteProperties(forms::TLmxMaskElement& element) {
  auto& field = dynamic_cast<forms::TLmxInputField&>(element);
  WriteKept(field);
  WriteCommonProperties(field, *this);
  field.FontNumber = impl_.FontNo;
  field.Color = impl_.ElementColor();
  // A display kind that already shows a combo box stays as read.
  const bool comboKind = (field.ElementType() == 3 && field.DisplayKind != 3) ||
                         (field.ElementType() == 4 && field.DisplayKind == 5) || field.ElementType() == 1;
  // The display kind is kept only if the element read was of the same type as the one written;
  // otherwise 5 is set.
  if (!comboKind || !Kept() || Kept()->ElementType() != field.ElementType()) field.DisplayKind = 5;
  field.FocusColor = impl_.GetColorFocused();
  WriteFieldTexts(field);
  if (GetConstraint().empty()) WriteValidity(validity_, field);
  field.Alignment = AlignmentToElementAlignment(alignment_);
  // Lets filled-in texts stay out of the element: one read with an empty DisplayText shows "Nein"
  // and "Ja", yet gets the empty text back as long as the list is untouched. Empty readLines_
  // means there is nothing to give back.
  const bool unchanged = !readLines_.empty() && list_.Lines == readLines_;
  std::vector<std::string> displays;
  for (const std::string& line : list_.Lines) displays.push_back(TComboValueList::Display(line));
  if (auto* yesNo = dynamic_cast<forms::TLmxYesNoField*>(&field)) {
    displays.resize(2);
    yesNo->DisplayText = unchanged ? readDisplayText_ : JoinLines(displays);
  } else if (auto* selection = dynamic_cast<forms::TLmxSelectionField*>(&field)) {
    const std::string text = unchanged ? readDisplayText_ : JoinLines(displays);
    if (text.empty()) selection->ValueListText.clear();
    else selection->SetValueListText(text);
    // The names are written even for an unchanged list, in line order, so that value and text keep
    // the same position when read again.
    selection->Values.clear();
    for (const std::string& line : list_.Lines) selection->Values.push_back(TComboValueList::Name(line));
  } else {
    field.EntryHelpKind = mode_ == vlmExclusive ? 2 : 1;
    // An input field keeps whole lines, so "1=Ja" goes out with its name part and no separate
    // values are needed.
    field.ValueListText = JoinLines(list_.Lines);
    field.LookupTable.clear();
    field.LookupForm.clear();
    field.LookupColumns.clear();
    field.AutoEntryKind = GetAutoEntry().empty() ? 0 : 1;
    field.AutoEntry = GetAutoEntry();
  }
}

// ===== the script member ========================================================

void TLmxComboBox::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) {
  resultCode = 0;
  if (memberId <= 7) {
    InvokeCommonMember(*this, operation, memberId, resultCode, frame);
    return;
  }
  if (memberId != 8) return;
  if (operation == kMemberRead) {
    SetWideBuffer(frame.Entries[0].Text, currentText().toStdU16String().c_str());
    return;
  }
  const QString given = QString::fromStdU16String(WideBufferText(frame.Entries[2].Text));
  // The text is shown first, so a script can also set a box that has no field; for such a box the
  // call ends below.
  SetControlText(given);
  db::TField* field = binding_ ? binding_->Field() : nullptr;
  if (field == nullptr) return;
  const std::string text = ToAnsiText(given);
  std::optional<std::string> stored = text;
  // In display mode "Ja" becomes "True" for the line "True=Ja", and a text no line knows leaves
  // the field alone. An empty text skips the search and is stored as empty.
  if (displayMode_ && !text.empty()) stored = list_.ScriptValue(text);
  // The value is checked first, so the record does not go into edit mode when there is nothing to
  // store.
  if (!stored || !binding_->BeginEdit()) return;
  ui::TFieldBinding::SetFieldText(*field, FromAnsiText(*stored));
}

}  // namespace cvd::controls
