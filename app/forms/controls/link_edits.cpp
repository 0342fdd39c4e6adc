// The lookup edit and the relation edit: construction, bindings, the
// lookup table rule, reading and writing their elements, script member 8.
#include "app/forms/controls/link_edits.h"

#include <QtGui/QAction>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/edit_text.h"
#include "app/forms/controls/published_texts.h"
#include "app/model/form/mask_element.h"
#include "data/components/dataset.h"
#include "data/components/field_defs.h"
#include "engine/foundation/schema/data_type.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/data_link.h"
#include "platform/ui/dbaware/field_binding.h"

namespace cvd::controls {

namespace {

// Implements two edits for columns that refer to other records: a one-line edit with a button and
// a multi-line box showing one record per line. ReadProperties takes the settings from a form
// element and keeps a clone of it; WriteProperties lays that clone down first and puts the
// control's own values over it, so settings the control does not handle come back unchanged. Text
// set by a script or a lookup goes through the binding in a set order: BeginEdit, the text,
// Modified, Exit. For a link column the lookup table is read from the column's definition, not
// from a stored name. The constant is the colour written for a control that follows its parent's
// colour.
constexpr TColor clWindow = 0xFF000005;

// Whether Widget stands in a grid's cell (its parent is a view's viewport).
bool InGridCell(const QWidget& widget) {
  const QWidget* parent = widget.parentWidget();
  return parent != nullptr && qobject_cast<const QAbstractItemView*>(parent->parentWidget()) != nullptr;
}

// Goes by the class name the direct parent reports, so a parent that is no mask control, or one of
// another class, gives false.
bool ParentIsDataGrid(const QWidget& widget) {
  ILmxMaskControl* parent = AsMaskControl(widget.parentWidget());
  return parent != nullptr && parent->ClassName() == "TLmxDataGrid";
}

// ElementColorToColor reports through parentColor whether the element asks for its parent's
// colour. In that case the raw element value is handed on, not the converted colour, so the
// control goes on following its parent instead of being given a fixed colour.
void ReadColour(TLmxMaskControlImpl& impl, uint32_t elementColor) {
  bool parentColor = false;
  const TColor color = ElementColorToColor(elementColor, parentColor);
  if (parentColor) impl.SetElementColor(elementColor);
  else impl.SetColor(color);
}

}  // namespace

// With centres at 2, 6 and 10 and a radius of 1.2 the dots reach from 0.8 to 11.2, so they stay
// inside the 12 pixel pixmap without being cut.
QIcon EllipsisButtonIcon() {
  QPixmap pixmap(12, 12);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x40, 0x40, 0x40));
  for (int x : {2, 6, 10}) painter.drawEllipse(QPointF(x, 7.0), 1.2, 1.2);
  return QIcon(pixmap);
}

// "A/B" becomes two lines. Nothing is dropped in this direction: "A//B" shows an empty line
// between A and B, which goes away only when the lines are turned back into a value.
QString RelationValueToLines(const QString& value) {
  QString lines = value;
  lines.replace(QLatin1Char('/'), QLatin1Char('\n'));
  return lines;
}

// The CRLF pairs are reduced first; otherwise an empty line would still hold a carriage return and
// pass the empty test. "A\r\n\r\nB" becomes the parts A, empty and B, and then "A/B". A line of
// blanks is not empty and stays.
QString RelationLinesToValue(const QString& lines) {
  QString text = lines;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QStringList parts = text.split(QLatin1Char('\n'));
  parts.removeIf([](const QString& line) { return line.isEmpty(); });
  return parts.join(QLatin1Char('/'));
}

// A missing source, data set, field name or definition gives an empty string, never an error. The
// type is checked because ExtraText has other uses: for an enum column it holds the list of
// values, which must not be taken for a table name.
std::string LinkedTableOf(db::TDataSource* source, const std::string& fieldName) {
  auto* dataSet = source != nullptr ? dynamic_cast<data::TCvdDataSet*>(source->DataSet()) : nullptr;
  if (dataSet == nullptr || fieldName.empty()) return {};
  data::TCvdFieldDef* def = dataSet->FieldDefsCvd().Find(fieldName);
  if (def == nullptr) return {};
  const auto type = def->DataTypeCvd();
  if (type != data::TCvdDataType::dtLink && type != data::TCvdDataType::dtRelation) return {};
  return def->ExtraText;
}

// ===== the lookup edit ========================================================

TLmxLookupTableEdit::TLmxLookupTableEdit(const TControlCreateArgs& args) : TLmxLookupTableEdit(args, false) {}

// Only a bound edit gets a binding, so every later use of binding_ in this class has to test it
// first.
TLmxLookupTableEdit::TLmxLookupTableEdit(const TControlCreateArgs& args, bool bound)
    : ui::TButtonEdit(args.Parent), impl_(*this, args.Unit), inspectable_(*this, *this), bound_(bound) {
  impl_.SetOwner(args.Owner);
  impl_.SetEditorStyle(&style_);
  // PressButton looks at OnLookup when the button is clicked, so the handler may be assigned after
  // construction.
  OnButtonClick = [this] { PressButton(); };
  // The answer is worked out at each call, since the data field, the data set and the parent can
  // all change after construction.
  inspectable_.Hooks.TableFixed = [this] { return TableFixedByLink(); };
  Button()->setIcon(EllipsisButtonIcon());
  if (bound_) {
    binding_ = ui::TFieldBinding::ForLineEdit(*this);
  }
  Publish();
  SetFrameType(ftStandard);
  impl_.RelayWidgetEvents();
  resize(width(), 21);
}

// The binding refers to this control, so it is dropped in the destructor body, while the control's
// members and the widget beneath are still whole.
TLmxLookupTableEdit::~TLmxLookupTableEdit() { binding_.reset(); }

// Registers the properties by name, with their values as text. Those that need a conversion or a
// further step when set get a getter and a setter, whose lambdas capture this and so must not be
// called once the control is gone.
void TLmxLookupTableEdit::Publish() {
  TPublishedProperties& p = published_;
  PublishCommonProperties(p, *this);
  PublishText(p, "AutoEntry", autoEntry_);
  PublishText(p, "Comment", Comment);
  p.Add("DataField", [this] { return dataField_; }, [this](const std::string& v) { SetDataField(v); });
  p.Add("EnableNewOnly", [this] { return BooleanText(enableNewOnly_); },
        [this](const std::string& v) { enableNewOnly_ = BooleanFromText(v); });
  PublishText(p, "EnableCondition", enableCondition_);
  PublishText(p, "LookupColumns", LookupColumns);
  PublishText(p, "LookupFilter", LookupFilter);
  PublishText(p, "LookupFormName", LookupFormName);
  PublishText(p, "LookupIndexName", LookupIndexName);
  // Goes through the accessors, not the stored member: for a link column the getter shows the
  // table of the column's definition, and the setter leaves the stored name empty.
  p.Add("LookupTable", [this] { return LookupTable(); }, [this](const std::string& v) { SetLookupTable(v); });
  PublishText(p, "OnChangeAction", onChange_);
  PublishText(p, "OnDblClickAction", onDblClick_);
  PublishText(p, "OnEnterAction", onEnter_);
  PublishText(p, "OnExitAction", onExit_);
  PublishText(p, "Preset", preset_);
  p.Add("LmxEnabled", [this] { return BooleanText(GetLmxEnabled()); },
        [this](const std::string& v) { SetLmxEnabled(BooleanFromText(v)); });
  // Any text other than "vlmExclusive" sets vlmAdditional; an unknown one raises no error.
  p.Add("ValueListMode", [this] { return std::string(ValueListMode == vlmExclusive ? "vlmExclusive" : "vlmAdditional"); },
        [this](const std::string& v) { ValueListMode = v == "vlmExclusive" ? vlmExclusive : vlmAdditional; });
}

bool TLmxLookupTableEdit::IsGridEditor() const { return InGridCell(*this) || ParentIsDataGrid(*this); }

// The handler is called from a local copy, so it can assign OnLookup anew without replacing the
// function that is running. Without a handler the button does nothing.
void TLmxLookupTableEdit::PressButton() {
  if (OnLookup) {
    const TNotifyEvent handler = OnLookup;
    handler(*this);
  }
}

// The name is kept even without a binding, because WriteProperties writes it from dataField_.
void TLmxLookupTableEdit::SetDataField(const std::string& name) {
  dataField_ = name;
  if (binding_) binding_->SetFieldName(name);
}

// A grid's cell editor counts as fixed whatever its column is. Elsewhere the column must be
// reachable through binding, source and data set; if one is missing the answer is false, and it
// may turn true once a data set is attached.
bool TLmxLookupTableEdit::TableFixedByLink() const {
  if (IsGridEditor()) return true;
  if (!binding_ || binding_->DataSource() == nullptr || binding_->DataSource()->DataSet() == nullptr) return false;
  return FieldDataType(binding_->DataSource()->DataSet(), dataField_) == dtLink;
}

// The second test covers a link element read while its data set is not attached: TableFixedByLink
// is false then, but the kept element of type 6 still says that the table is not the edit's own
// choice.
bool TLmxLookupTableEdit::LookupTableMode() const {
  return !TableFixedByLink() && !(kept_ && kept_->ElementType() == 6);
}

// Asks for the column type itself instead of calling TableFixedByLink. That method is also true
// for any grid cell editor, and one without a link column still has to return its stored name
// here.
std::string TLmxLookupTableEdit::LookupTable() const {
  if (binding_ && FieldDataType(binding_->DataSource() ? binding_->DataSource()->DataSet() : nullptr, dataField_) == dtLink)
    return LinkedTableOf(binding_->DataSource(), dataField_);
  return lookupTable_;
}

// The column type decides whether the name stays, so the data field must be set first, as
// ReadProperties does. If the column turns out to be a link only later, the stored name remains,
// but LookupTable passes over it.
void TLmxLookupTableEdit::SetLookupTable(const std::string& name) {
  lookupTable_ = name;
  if (binding_ && FieldDataType(binding_->DataSource() ? binding_->DataSource()->DataSet() : nullptr, dataField_) == dtLink)
    lookupTable_.clear();
}

bool TLmxLookupTableEdit::ButtonEnabled() const { return Button()->isEnabled(); }

// GetLmxEnabled reads the read-only flag, so with an exclusive list it does not follow this value;
// ButtonEnabled does in both modes.
void TLmxLookupTableEdit::SetLmxEnabled(bool value) {
  // With an exclusive list the text only ever comes from the lookup, so
  // the read-only flag stays as the form set it.
  if (ValueListMode == vlmAdditional) {
    if (binding_) binding_->SetReadOnly(!value);
    else setReadOnly(!value);
  }
  Button()->setEnabled(value);
}

TLmxFrameType TLmxLookupTableEdit::GetFrameType() { return GetEditFrameType(style_); }

void TLmxLookupTableEdit::SetFrameType(TLmxFrameType value) {
  SetEditFrameType(style_, value);
  style_.Apply(*this);
}

// A bound edit without a data field has no column to take its text from, so it is emptied, though
// only once it has a parent.
void TLmxLookupTableEdit::SetLmxName(const std::string& name) {
  impl_.SetLmxName(name);
  if (binding_ && dataField_.empty() && parentWidget() != nullptr) setText(QString());
}

// The height is worked out from the font, so it has to follow every change of it.
void TLmxLookupTableEdit::SetFont(const QFont& font) {
  impl_.SetFont(font);
  AdjustHeight();
}

// Inside a grid the view sets the size of its cell editors, so the height is left alone there.
// Elsewhere it is that of one line, from the line heights of the edit's own font and the
// application's; the width is kept.
void TLmxLookupTableEdit::AdjustHeight() {
  if (parentWidget() == nullptr || IsGridEditor()) return;
  const int h = EditHeight(1, QFontMetrics(font()).height(), QFontMetrics(QApplication::font()).height());
  if (h != height()) resize(width(), h);
}

// The kind of element made here decides which branch WriteProperties takes. A grid's cell editor
// yields a link field too, as TableFixedByLink is true for it.
std::unique_ptr<forms::TLmxMaskElement> TLmxLookupTableEdit::CreateElement() {
  // A link element read without its data set stays a link element.
  if (TableFixedByLink() || (kept_ && kept_->ElementType() == 6)) return std::make_unique<forms::TLmxLinkField>();
  return std::make_unique<forms::TLmxInputField>();
}

// A link element has to be an input field as well, since both kinds are read through the same
// cast. An element of another kind is refused before anything in the control has changed.
void TLmxLookupTableEdit::ReadProperties(const forms::TLmxMaskElement& element) {
  const auto* input = dynamic_cast<const forms::TLmxInputField*>(&element);
  const bool link = element.ElementType() == 6;
  if (input == nullptr) throw ELmxControlError("Illegal mask element for TLmxLookupTableEdit in method ReadProperties");
  // The clone carries the settings this control has no place for back to WriteProperties, and its
  // type is what LookupTableMode and CreateElement ask for later.
  kept_ = element.Clone();
  // Must come before SetLookupTable, which looks at the type of this column to decide whether to
  // keep the name.
  SetDataField(input->FieldName);
  ReadCommonProperties(*this, element);
  impl_.FontNo = element.FontNumber;
  ReadColour(impl_, element.Color);
  impl_.SetColorFocused(input->FocusColor);
  ReadCommonTexts(*input);
  preset_ = input->Preset;
  // For a link element LookupColumns and ValueListMode are not taken over; they keep the values
  // the control had.
  if (link) {
    LookupFormName = input->LookupForm;
    SetLookupTable(input->LookupTable);
  } else {
    SetLookupTable(input->LookupTable);
    LookupFormName = input->LookupForm;
    LookupColumns = input->LookupColumns;
    // Kinds 3 and 4 are the only ones accepted here. WriteProperties makes the same pairing
    // backwards: 4 for an exclusive list, 3 for an additional one.
    switch (input->EntryHelpKind) {
      case 3: ValueListMode = vlmAdditional; break;
      case 4: ValueListMode = vlmExclusive; break;
      default: throw ELmxControlError("Ilegal value for ValueListMode in TLmxLookupTableEdit.ReadProperties");
    }
  }
  Comment = input->Comment;
  LookupFilter = input->LookupFilter;
  LookupIndexName = input->LookupIndex;
  AdjustHeight();
  // Comes last, so that the field is shown with its name and the other settings already in place.
  if (binding_) binding_->ShowField();
}

void TLmxLookupTableEdit::WriteProperties(forms::TLmxMaskElement& element) {
  auto* input = dynamic_cast<forms::TLmxInputField*>(&element);
  if (input == nullptr) throw ELmxControlError("Illegal mask element for TLmxLookupTableEdit in method ReadProperties");
  // The copy has to come before all the assignments below, or it would put the old values back
  // over them. It is left out if the type has changed, for instance when an edit read from an
  // input field now writes a link field.
  if (kept_ && kept_->ElementType() == element.ElementType()) element.CopyFrom(*kept_);
  WriteCommonProperties(element, *this);
  element.FontNumber = impl_.FontNo;
  // A control that follows its parent writes clWindow, not the colour it happens to show at the
  // moment, which would otherwise become a fixed colour of its own.
  element.Color = impl_.ParentColor() ? clWindow : impl_.GetColor();
  input->FocusColor = impl_.GetColorFocused();
  input->FieldName = dataField_;
  // An action goes back as kind 1 (0 without a text), whatever kind it was read with.
  WriteCommonTexts(*input, nullptr);
  // A link field gets the table the column names, if it can be reached; an input field gets the
  // stored name. Only the input field takes the columns and the entry help kind.
  if (element.ElementType() == 6) {
    input->LookupForm = LookupFormName;
    input->LookupTable = LookupTable();
  } else {
    input->LookupTable = lookupTable_;
    input->LookupForm = LookupFormName;
    input->LookupColumns = LookupColumns;
    input->EntryHelpKind = ValueListMode == vlmExclusive ? 4 : 3;
  }
  input->Comment = Comment;
  input->LookupFilter = LookupFilter;
  input->LookupIndex = LookupIndexName;
  input->Preset = preset_;
}

// Members up to 7 are common to the controls, 8 is the text, and higher ones are passed over with
// a result code of 0. For member 8 a read fills entry 0, and any other operation is taken as a
// write with its text in entry 2.
void TLmxLookupTableEdit::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) {
  resultCode = 0;
  if (memberId <= 7) {
    InvokeCommonMember(*this, operation, memberId, resultCode, frame);
    return;
  }
  if (memberId != 8) return;
  if (operation == kMemberRead) {
    SetWideBuffer(frame.Entries[0].Text, text().toStdU16String().c_str());
    return;
  }
  const QString value = QString::fromStdU16String(WideBufferText(frame.Entries[2].Text));
  if (binding_) {
    // Edit mode has to begin before the text is set, since entering it can show the field's old
    // value again and wipe out the new text.
    binding_->BeginEdit();
    setText(value);
    binding_->Modified();
    binding_->Exit();
  } else {
    setText(value);
  }
  // Setting the text from code clears a line edit's modified flag, so it is raised again
  // afterwards.
  setModified(true);
}

// ===== the relation edit ======================================================

TLmxDBRelationEdit::TLmxDBRelationEdit(const TControlCreateArgs& args)
    : QPlainTextEdit(args.Parent), impl_(*this, args.Unit), inspectable_(*this, *this) {
  impl_.SetOwner(args.Owner);
  impl_.SetEditorStyle(&style_);
  // Without wrapping, one linked record takes one line on the screen, which is what the count of
  // line breaks in UpdateScrollBar relies on.
  setLineWrapMode(QPlainTextEdit::NoWrap);
  // Tab moves on to the next control instead of putting a tab character into a record's text.
  setTabChangesFocus(true);
  // The height holds LineCount lines and the border, as a memo's does:
  // no room for a wider document margin.
  document()->setDocumentMargin(1);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The binding sees only the column's form of the value, joined with "/"; the change to and from
  // lines happens in these functions.
  ui::TFieldBinding::TWidgetAccess access;
  access.Get = [this] { return EditValue(); };
  access.Set = [this](const QString& value) { ShowValue(value); };
  access.SetReadOnly = [this](bool value) { setReadOnly(value); };
  binding_ = std::make_unique<ui::TFieldBinding>(*this, std::move(access));
  binding_->FilterKeys = true;
  // Only changes made while settingText_ is off count as edits; otherwise merely showing a record
  // would mark its field as modified. The binding is the context object, so the connection ends
  // with it.
  QObject::connect(this, &QPlainTextEdit::textChanged, binding_.get(), [this] {
    if (!settingText_) binding_->Modified();
    UpdateScrollBar();
  });
  Publish();
  SetFrameType(ftStandard);
  impl_.RelayWidgetEvents();
}

// The binding's access functions capture this and use the text box, so it goes before the members
// and the widget do.
TLmxDBRelationEdit::~TLmxDBRelationEdit() { binding_.reset(); }

void TLmxDBRelationEdit::Publish() {
  TPublishedProperties& p = published_;
  PublishCommonProperties(p, *this);
  PublishText(p, "AutoEntry", autoEntry_);
  PublishText(p, "Comment", Comment);
  p.Add("DataField", [this] { return dataField_; }, [this](const std::string& v) { SetDataField(v); });
  p.Add("EnableNewOnly", [this] { return BooleanText(enableNewOnly_); },
        [this](const std::string& v) { enableNewOnly_ = BooleanFromText(v); });
  PublishText(p, "EnableCondition", enableCondition_);
  PublishText(p, "ErrorMessage", ErrorMessage);
  p.Add("LineCount", [this] { return std::to_string(lineCount_); },
        [this](const std::string& v) { SetLineCount(ByteFromText(v)); });
  PublishText(p, "LookupFilter", LookupFilter);
  PublishText(p, "LookupFormName", LookupFormName);
  PublishText(p, "LookupIndexName", LookupIndexName);
  // Has no setter, as the table comes from the column's definition alone.
  p.Add("LookupTable", [this] { return LookupTable(); });
  PublishText(p, "OnChangeAction", onChange_);
  PublishText(p, "OnClickAction", OnClickActionText);
  PublishText(p, "OnDblClickAction", onDblClick_);
  PublishText(p, "OnEnterAction", onEnter_);
  PublishText(p, "OnExitAction", onExit_);
}

QString TLmxDBRelationEdit::EditValue() const { return RelationLinesToValue(toPlainText()); }

// The flag is up just around setPlainText, because textChanged is raised during that call.
void TLmxDBRelationEdit::ShowValue(const QString& value) {
  settingText_ = true;
  setPlainText(RelationValueToLines(value));
  settingText_ = false;
  UpdateScrollBar();
}

// "A\nB\nC" has two breaks and so three lines: with a line count of 3 the bar is off, and a fourth
// line turns it on. Empty text counts as 0 lines, not 1, so it never brings up the bar, even with
// a line count of 0.
void TLmxDBRelationEdit::UpdateScrollBar() {
  const int lines = toPlainText().isEmpty() ? 0 : static_cast<int>(toPlainText().count(QLatin1Char('\n'))) + 1;
  setVerticalScrollBarPolicy(lines <= lineCount_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
}

void TLmxDBRelationEdit::keyPressEvent(QKeyEvent* event) {
  // Enter goes on to the form, as in a memo without returns; Ctrl+Enter
  // still breaks the line.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
      event->ignore();
      return;
    }
    // The break goes in only if the field can enter edit mode. The key is accepted either way, so
    // Ctrl+Enter does not reach the form.
    if (binding_->BeginEdit()) insertPlainText(QStringLiteral("\n"));
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// Runs the handler with change reports held back and then commits the shown text in one go.
// Modified and Exit follow even if the handler left the text as it was.
void TLmxDBRelationEdit::DoLookup() {
  if (!OnLookup) return;
  const TNotifyEvent handler = OnLookup;
  // The handler's text is taken below: going into edit mode on its first
  // change would show the field again over it.
  settingText_ = true;
  handler(*this);
  settingText_ = false;
  const QString shown = toPlainText();
  binding_->BeginEdit();
  // Entering edit mode may have shown the field's old value again; the text the handler left is
  // then put back, without counting as a further edit.
  if (toPlainText() != shown) {
    settingText_ = true;
    setPlainText(shown);
    settingText_ = false;
  }
  binding_->Modified();
  binding_->Exit();
}

// An unchanged value returns at once and skips the height and the scroll bar, which ReadProperties
// has to allow for.
void TLmxDBRelationEdit::SetLineCount(uint8_t value) {
  if (value == lineCount_) return;
  lineCount_ = value;
  AdjustHeight();
  UpdateScrollBar();
}

// The constructor creates the binding in every case, so it is used without a test here and in the
// other methods.
void TLmxDBRelationEdit::SetDataField(const std::string& name) {
  dataField_ = name;
  binding_->SetFieldName(name);
}

std::string TLmxDBRelationEdit::LookupTable() const { return LinkedTableOf(binding_->DataSource(), dataField_); }

TLmxFrameType TLmxDBRelationEdit::GetFrameType() { return GetEditFrameType(style_); }

void TLmxDBRelationEdit::SetFrameType(TLmxFrameType value) {
  SetEditFrameType(style_, value);
  style_.Apply(*this);
}

// Without a data field no column supplies the text, so the box is emptied; ShowValue keeps this
// from being reported as an edit.
void TLmxDBRelationEdit::SetLmxName(const std::string& name) {
  impl_.SetLmxName(name);
  if (dataField_.empty() && parentWidget() != nullptr) ShowValue(QString());
}

void TLmxDBRelationEdit::SetFont(const QFont& font) {
  impl_.SetFont(font);
  AdjustHeight();
}

// A line count of 0 still gives the height of one line.
void TLmxDBRelationEdit::AdjustHeight() {
  if (parentWidget() == nullptr || InGridCell(*this) || ParentIsDataGrid(*this)) return;
  const int h = EditHeight(std::max<int>(lineCount_, 1), QFontMetrics(font()).height(),
                           QFontMetrics(QApplication::font()).height());
  if (h != height()) resize(width(), h);
}

std::unique_ptr<forms::TLmxMaskElement> TLmxDBRelationEdit::CreateElement() {
  return std::make_unique<forms::TLmxRelationField>();
}

// The cast to a reference throws std::bad_cast for an element that is no input field, before
// anything is changed.
void TLmxDBRelationEdit::ReadProperties(const forms::TLmxMaskElement& element) {
  const auto& field = dynamic_cast<const forms::TLmxInputField&>(element);
  kept_ = element.Clone();
  SetDataField(field.FieldName);
  ReadCommonProperties(*this, element);
  impl_.FontNo = element.FontNumber;
  ReadColour(impl_, element.Color);
  impl_.SetColorFocused(field.FocusColor);
  binding_->SetReadOnly(field.ReadOnly != 0);
  // The option is fetched, changed and set back, so that only the alignment of the text changes
  // and its other settings stay.
  QTextOption option = document()->defaultTextOption();
  option.setAlignment(HorizontalAlignment(ElementAlignmentToAlignment(field.Alignment)));
  document()->setDefaultTextOption(option);
  // Makes the call below see a change. A new control already has a line count of 1, so an element
  // with 1 would otherwise return early and leave the height and scroll bar as they were.
  lineCount_ = 0;
  SetLineCount(field.LineCount);
  ReadCommonTexts(field);
  LookupFormName = field.LookupForm;
  LookupFilter = field.LookupFilter;
  LookupIndexName = field.LookupIndex;
  Comment = field.Comment;
  AdjustHeight();
  binding_->ShowField();
}

void TLmxDBRelationEdit::WriteProperties(forms::TLmxMaskElement& element) {
  auto& field = dynamic_cast<forms::TLmxInputField&>(element);
  // Comes before the assignments, since copying later would undo them; a kept element of another
  // type is not used.
  if (kept_ && kept_->ElementType() == element.ElementType()) element.CopyFrom(*kept_);
  field.FieldName = dataField_;
  WriteCommonProperties(element, *this);
  element.FontNumber = impl_.FontNo;
  element.Color = impl_.ParentColor() ? clWindow : impl_.GetColor();
  field.FocusColor = impl_.GetColorFocused();
  // The flags are tested one by one because an alignment may also hold a vertical part. What is
  // neither right nor centred is written as left.
  field.Alignment = AlignmentToElementAlignment(
      document()->defaultTextOption().alignment() & Qt::AlignRight    ? taRightJustify
      : document()->defaultTextOption().alignment() & Qt::AlignHCenter ? taCenter
                                                                       : taLeftJustify);
  field.LineCount = lineCount_;
  field.LookupForm = LookupFormName;
  field.Comment = Comment;
  field.LookupFilter = LookupFilter;
  field.LookupIndex = LookupIndexName;
  field.ReadOnly = binding_->ReadOnly() ? 1 : 0;
  // An action goes back as kind 1 (0 without a text), whatever kind it was read with.
  WriteCommonTexts(field, nullptr);
}

void TLmxDBRelationEdit::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) {
  resultCode = 0;
  if (memberId <= 7) {
    InvokeCommonMember(*this, operation, memberId, resultCode, frame);
    return;
  }
  if (memberId != 8) return;
  if (operation == kMemberRead) {
    // The lines joined as the column would take them, empty ones dropped.
    SetWideBuffer(frame.Entries[0].Text, EditValue().toStdU16String().c_str());
    return;
  }
  binding_->BeginEdit();
  // A script passes the records joined with "/", and they are shown one per line. As in DoLookup,
  // edit mode has to begin first, or the field's old value could replace this text.
  setPlainText(RelationValueToLines(QString::fromStdU16String(WideBufferText(frame.Entries[2].Text))));
  binding_->Modified();
  binding_->Exit();
  // setPlainText clears the document's modified flag, so it is raised again last.
  document()->setModified(true);
}

}  // namespace cvd::controls
