// The edit control: construction and its two windows, the binding of the
// bound variant, the shared number and height, typed date keys, reading
// and writing its element, and its script member.
#include "app/forms/controls/edits.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextOption>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/inner_edit.h"
#include "app/forms/controls/published_texts.h"
#include "app/model/form/mask_element.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/data_link.h"
#include "platform/db/fields.h"
#include "platform/os/text_codec.h"
#include "platform/ui/dbaware/field_binding.h"

namespace cvd::controls {

namespace {

// The colour an edit writes when it shows its parent's: its default.
constexpr TColor clWindow = 0xFF000005;

}  // namespace

// ===== construction ==============================================================

TLmxEdit::TLmxEdit(const TControlCreateArgs& args, bool multiLine) : TLmxEdit(args, multiLine, false) {}

// The order matters: the inner edit must exist before the binding, which is built on TextWidget(),
// and both must exist before SetFrameType, whose height calculation asks for the column through
// the binding.
TLmxEdit::TLmxEdit(const TControlCreateArgs& args, bool multiLine, bool bound)
    : ui::TMaskEdit(args.Parent), impl_(*this, args.Unit), inspectable_(*this, *this), bound_(bound) {
  impl_.SetOwner(args.Owner);
  Publish();
  impl_.SetEditorStyle(&style_);
  // In the multi-line form the line edit stays as the frame, and a plain text edit inside it holds
  // the text. The focus proxy sends the focus there, and the event filter lets this class see its
  // keys.
  if (multiLine) {
    inner_ = new TLmxScrollableInnerEdit(this);
    inner_->setFrameShape(QFrame::NoFrame);
    setFocusProxy(inner_);
    inner_->installEventFilter(this);
  }
  if (bound_) {
    ui::TFieldBinding::TWidgetAccess access;
    access.Get = [this] { return ControlText(); };
    // Text coming from the binding is formatted right after it is set, so a number from the record
    // appears with the column's decimals.
    access.Set = [this](const QString& text) {
      SetControlText(text);
      FormatEditedText();
    };
    access.SetReadOnly = [this](bool value) {
      if (inner_) inner_->setReadOnly(value);
      else setReadOnly(value);
    };
    binding_ = std::make_unique<ui::TFieldBinding>(TextWidget(), std::move(access));
    binding_->FilterKeys = true;
    if (inner_) {
      QObject::connect(inner_, &QPlainTextEdit::textChanged, binding_.get(), [this] {
        // textChanged also fires when code sets the text, so settingText_ filters out the
        // control's own writes; otherwise merely showing a record would mark it as changed. The
        // single-line textEdited below fires for user input only and needs no such check.
        if (!settingText_) binding_->Modified();
      });
    } else {
      QObject::connect(this, &QLineEdit::textEdited, binding_.get(), [this] { binding_->Modified(); });
    }
    // The date keys look at a key before the binding's filter does.
    if (inner_) {
      // Qt asks the filter installed last first. The binding may have put its own filter on the
      // inner edit since ours was installed, so ours is taken off and added again to come in
      // front.
      inner_->removeEventFilter(this);
      inner_->installEventFilter(this);
    }
  }
  // Also fits the height, through AdjustHeight.
  SetFrameType(ftStandard);
}

// Gives each property a name with a text getter and setter. Properties whose change has to reach
// the widget or the binding go through their Set method; the others are tied directly to their
// field. LmxEnabled is the inverse of readOnly_, and DecNum and LineCount both write shared_.
void TLmxEdit::Publish() {
  TPublishedProperties& p = published_;
  PublishCommonProperties(p, *this);
  p.Add("Alignment", [this] { return AlignmentText(alignment_); },
        [this](const std::string& v) { SetAlignment(AlignmentFromText(v)); });
  PublishText(p, "AutoEntry", autoEntry_);
  PublishColorFocused(p);
  PublishText(p, "Constraint", validity_.Constraint);
  p.Add("DataField", [this] { return dataField_; }, [this](const std::string& v) { SetDataField(v); });
  p.Add("DecNum", [this] { return std::to_string(DecNum()); }, [this](const std::string& v) { SetDecNum(ByteFromText(v)); });
  p.Add("EnableNewOnly", [this] { return BooleanText(enableNewOnly_); },
        [this](const std::string& v) { enableNewOnly_ = BooleanFromText(v); });
  PublishText(p, "EnableCondition", enableCondition_);
  PublishText(p, "ErrorMessage", validity_.ErrorMessage);
  p.Add("LineCount", [this] { return std::to_string(LineCount()); },
        [this](const std::string& v) { SetLineCount(ByteFromText(v)); });
  PublishText(p, "MaxValue", validity_.MaxValue);
  PublishText(p, "MinValue", validity_.MinValue);
  PublishText(p, "OnChangeAction", onChange_);
  PublishText(p, "OnClickAction", onClick_);
  PublishText(p, "OnDblClickAction", onDblClick_);
  PublishText(p, "OnEnterAction", onEnter_);
  PublishText(p, "OnExitAction", onExit_);
  p.Add("Password", [this] { return BooleanText(password_); },
        [this](const std::string& v) { SetPassword(BooleanFromText(v)); });
  p.Add("Pattern", [this] { return validity_.Pattern; }, [this](const std::string& v) { SetPattern(v); });
  PublishText(p, "Preset", preset_);
  p.Add("LmxEnabled", [this] { return BooleanText(!readOnly_); },
        [this](const std::string& v) { SetLmxEnabled(BooleanFromText(v)); });
}

TLmxEdit::~TLmxEdit() {
  // The binding speaks to the windows while it goes.
  binding_.reset();
}

QWidget& TLmxEdit::TextWidget() { return inner_ ? static_cast<QWidget&>(*inner_) : static_cast<QWidget&>(*this); }

QString TLmxEdit::ControlText() const { return inner_ ? inner_->Text() : Text(); }

// All text set from code goes through here, since the flag is what tells the inner edit's
// textChanged handler that the user did not type it.
void TLmxEdit::SetControlText(const QString& text) {
  settingText_ = true;
  if (inner_) inner_->SetText(text);
  else SetText(text);
  settingText_ = false;
}

// Switching to design mode fits the height at once; from then on resizeEvent holds it.
void TLmxEdit::SetDesigning(bool value) {
  designing_ = value;
  if (designing_) AdjustHeight();
}

void TLmxEdit::resizeEvent(QResizeEvent* event) {
  // The height the author asked for gives way to the edit's own.
  if (designing_ && event->size().height() != event->oldSize().height()) {
    AdjustHeight();
    // AdjustHeight's resize brings a resize event of its own, which makes this one out of date. If
    // 40 is asked for and the edit's height is 21, height() is now 21 and not 40, so the work is
    // left to the other event. When AdjustHeight changes nothing, the heights agree and this event
    // is handled normally.
    if (height() != event->size().height()) return;
  }
  ui::TMaskEdit::resizeEvent(event);
  if (inner_) {
    // Leaves the outer edit's frame visible around the inner one: a framed 100x60 control gives a
    // 96x56 inner edit at (2, 2). Without a frame the inner edit covers everything.
    const int inset = GetFrameType() == ftNone ? 0 : 2;
    inner_->setGeometry(rect().adjusted(inset, inset, -inset, -inset));
  }
}

// ===== published properties ======================================================

void TLmxEdit::SetAlignment(TAlignment value) {
  alignment_ = value;
  if (inner_) {
    // The alignment is part of the document's default text option, so the option is read, changed
    // and put back to keep its other settings.
    QTextOption option = inner_->document()->defaultTextOption();
    option.setAlignment(HorizontalAlignment(value));
    inner_->document()->setDefaultTextOption(option);
  } else {
    setAlignment(HorizontalAlignment(value) | Qt::AlignVCenter);
  }
}

void TLmxEdit::SetDataField(const std::string& name) {
  // Kept even without a binding, so that an unbound edit still publishes the name and writes it to
  // its element.
  dataField_ = name;
  if (!binding_) return;
  binding_->SetFieldName(name);
  // With no field there is no value to replace the old text, so it is cleared here.
  if (name.empty()) SetControlText(QString());
}

// Worked out on each call, so it follows a change of data source or field. An unbound edit, or one
// without a data source, gives the default column, and the helpers below decide from that.
TEditColumn TLmxEdit::Column() const {
  if (!binding_ || binding_->DataSource() == nullptr) return {};
  return {true, static_cast<TCvdDataType>(FieldDataType(binding_->DataSource()->DataSet(), dataField_))};
}

// shared_ is one number with two readings, a line count or a number of decimals; the column's type
// decides what each getter makes of it.
uint8_t TLmxEdit::LineCount() { return EditLineCount(shared_, Column()); }

uint8_t TLmxEdit::DecNum() { return EditDecNum(shared_, Column()); }

// Stores the number unchanged, whichever reading applies, and SetDecNum takes the same path. A
// float field also gets a new display format and is shown again; when there is no field the cast
// gives null and only the height is fitted.
void TLmxEdit::SetLineCount(uint8_t value) {
  shared_ = value;
  if (binding_) {
    if (auto* field = dynamic_cast<db::TFloatField*>(binding_->Field())) {
      // The format is set on the field object and not on this edit, so it applies wherever that
      // field's display text is used.
      field->DisplayFormat = DecimalDisplayFormat();
      binding_->ShowField();
    }
  }
  AdjustHeight();
}

void TLmxEdit::SetDecNum(uint8_t value) { SetLineCount(value); }

std::string TLmxEdit::DecimalDisplayFormat() const { return controls::DecimalDisplayFormat(shared_); }

std::string TLmxEdit::FormatDisplayText(const std::string& text) const {
  const TEditColumn column = Column();
  return controls::FormatDisplayText(text, column, EditDecNum(shared_, column));
}

// Runs when the binding supplies a value, not on each keystroke, so a half-typed number is not
// reformatted under the cursor.
void TLmxEdit::FormatEditedText() {
  SetControlText(FromAnsiText(FormatDisplayText(ToAnsiText(ControlText()))));
}

void TLmxEdit::SetPassword(bool value) {
  password_ = value;
  // A plain text edit has no echo mode, so a multi-line edit only keeps the flag and writes it
  // back to its element.
  if (!inner_) setEchoMode(value ? QLineEdit::Password : QLineEdit::Normal);
}

void TLmxEdit::SetPattern(const std::string& value) {
  validity_.Pattern = value;
  // A multi-line text has no edit mask.
  if (!inner_) SetEditMask(FromAnsiText(value));
}

void TLmxEdit::AdjustHeight() {
  QWidget* parent = parentWidget();
  if (parent == nullptr) return;
  // A cell editor keeps the grid's row height.
  if (qobject_cast<QAbstractItemView*>(parent->parentWidget()) != nullptr) return;
  const int height = EditHeight(LineCount(), QFontMetrics(font()).height(), QFontMetrics(QApplication::font()).height());
  // The comparison keeps resizeEvent, which calls this method in design mode, from setting off
  // further resizes once the height is right.
  if (height != this->height()) resize(width(), height);
}

// ===== the contract ==============================================================

ILmxMaskControl* TLmxEdit::Clone(QObject* owner) {
  TControlCreateArgs args{impl_.Unit()};
  args.Owner = owner;
  args.Parent = parentWidget();
  args.MultiLine = MultiLine();
  TLmxEdit* clone = bound_ ? new TLmxDBEdit(args, MultiLine()) : new TLmxEdit(args, MultiLine());
  if (binding_) clone->SetDataSource(binding_->DataSource());
  std::unique_ptr<forms::TLmxMaskElement> element = CreateElement();
  WriteProperties(*element);
  clone->ReadProperties(*element);
  return clone;
}

std::unique_ptr<forms::TLmxMaskElement> TLmxEdit::CreateElement() {
  // elementType_ comes from the element last read, so an edit read from an element of type 8 is
  // written back as the same kind.
  if (elementType_ == 8) return std::make_unique<forms::TLmxAutoNoField>();
  return std::make_unique<forms::TLmxInputField>();
}

TLmxFrameType TLmxEdit::GetFrameType() { return GetEditFrameType(style_); }

void TLmxEdit::SetFrameType(TLmxFrameType value) {
  SetEditFrameType(style_, value);
  style_.Apply(*this);
  AdjustHeight();
}

void TLmxEdit::SetLmxName(const std::string& name) {
  impl_.SetLmxName(name);
  // A bound edit never shows a name as its text.
  if (binding_ && dataField_.empty() && parentWidget() != nullptr) SetControlText(QString());
}

// The inner edit gets the font explicitly. The height follows last, because it is measured from
// font().
void TLmxEdit::SetFont(const QFont& font) {
  setFont(font);
  if (inner_) inner_->setFont(font);
  AdjustHeight();
}

void TLmxEdit::SetLmxEnabled(bool value) { SetReadOnlyOption(!value); }

// With a binding the request goes to it, and the widget is reached through the SetReadOnly access
// given in the constructor. Setting the widget directly would leave the binding unaware of the
// option.
void TLmxEdit::SetReadOnlyOption(bool value) {
  readOnly_ = value;
  if (binding_) {
    binding_->SetReadOnly(value);
  } else if (inner_) {
    inner_->setReadOnly(value);
  } else {
    setReadOnly(value);
  }
}

// ===== reading and writing the element ===========================================

void TLmxEdit::ReadProperties(const forms::TLmxMaskElement& element) {
  // Throws std::bad_cast for an element that is not an input field; WriteProperties does the same.
  const auto& field = dynamic_cast<const forms::TLmxInputField&>(element);
  elementType_ = field.ElementType();
  displayKind_ = field.DisplayKind;
  // The copy holds on to whatever the element carries that this class has no member for;
  // WriteProperties starts from it so that nothing is lost between reading and writing.
  kept_ = field.Clone();
  SetDataField(field.FieldName);
  // Type 8 is read-only whatever its flag says. Read with ReadOnly 0, it sets readOnly_ and is
  // written back with ReadOnly 1.
  SetReadOnlyOption(field.ElementType() == 8 || field.ReadOnly != 0);
  ReadCommonProperties(*this, field);
  impl_.FontNo = field.FontNumber;
  bool parentColor = false;
  const TColor color = ElementColorToColor(field.Color, parentColor);
  // A colour that means the parent's is passed on in its element form; any other is set as the
  // converted colour.
  if (parentColor) impl_.SetElementColor(field.Color);
  else impl_.SetColor(color);
  impl_.SetColorFocused(field.FocusColor);
  SetAlignment(ElementAlignmentToAlignment(field.Alignment));
  // Assigned directly and not through SetLineCount, since the height and the display are brought
  // up to date once, at the end.
  shared_ = field.LineCount;
  SetPassword(field.Password != 0);
  ReadCommonTexts(field);
  ReadValidity(field, validity_);
  // ReadValidity only fills in the stored pattern; this call turns it into the edit mask of a
  // single-line edit.
  SetPattern(validity_.Pattern);
  preset_ = field.Preset;
  AdjustHeight();
  // The field was shown before its decimals were known.
  if (binding_) binding_->ShowField();
}

void TLmxEdit::WriteProperties(forms::TLmxMaskElement& element) {
  auto& field = dynamic_cast<forms::TLmxInputField&>(element);
  // Has to come first, as the lines below overwrite the copy with the current values. It is
  // skipped when the kinds differ, because the copy would then not match the element being
  // written.
  if (kept_ && kept_->ElementType() == field.ElementType()) field.CopyFrom(*kept_);
  field.FieldName = dataField_;
  WriteCommonProperties(field, *this);
  field.DisplayKind = displayKind_;
  field.FontNumber = impl_.FontNo;
  // The parent's colour itself is not written: the default stands in for it.
  field.Color = impl_.ParentColor() ? clWindow : impl_.GetColor();
  field.FocusColor = impl_.GetColorFocused();
  field.Alignment = AlignmentToElementAlignment(alignment_);
  field.LineCount = shared_;
  field.Password = password_ ? 1 : 0;
  field.ReadOnly = readOnly_ ? 1 : 0;
  // The actions go back as procedures (or none), whatever kind was read.
  WriteCommonTexts(field, nullptr);
  WriteValidity(validity_, field);
  field.Preset = preset_;
}

// ===== typing ====================================================================

void TLmxEdit::StoreText(const QString& text) {
  if (!binding_) {
    SetControlText(text);
    setModified(true);
    return;
  }
  binding_->BeginEdit();
  SetControlText(text);
  // Has to be called by hand: neither signal reports this change, as settingText_ silences
  // textChanged and textEdited does not fire for text set from code. Modified must precede Exit,
  // which ends the edit.
  binding_->Modified();
  binding_->Exit();
}

// Returns true when the key has been dealt with and must go no further. Single-line edits call it
// from keyPressEvent, multi-line ones from eventFilter. Only bound edits with a data set take
// part.
bool TLmxEdit::DateKey(QKeyEvent& key) {
  // Only a single 7-bit character counts, so the cast to char below keeps its value; arrow keys
  // and pasted or composed text pass through.
  if (!binding_ || key.text().size() != 1 || key.text()[0].unicode() > 0x7F) return false;
  db::TDataSource* source = binding_->DataSource();
  db::TDataSet* dataSet = source ? source->DataSet() : nullptr;
  if (dataSet == nullptr) return false;
  // The key may change the value only if the data source starts editing by itself or a new record
  // is being inserted.
  const bool active = source->AutoEdit || dataSet->State() == db::TDataSetState::dsInsert;
  const auto column = static_cast<TCvdDataType>(FieldDataType(dataSet, dataField_));
  TCvdTimeStamp now;
  Now(now);
  const TDateKeyAnswer answer = DateTimeKey(static_cast<char>(key.text()[0].unicode()), column, active, now);
  switch (answer.Kind) {
    case TDateKeyAnswer::Usual: return false;
    case TDateKeyAnswer::Store:
      // The field takes the value itself: its text form need not be the
      // locale's that the key's text is in.
      if (db::TField* field = binding_->Field()) {
        // If editing cannot begin, the field stays as it is, but the key is still used up and does
        // not appear as text.
        if (binding_->BeginEdit()) field->SetAsDateTime(answer.Value);
      } else {
        StoreText(FromAnsiText(answer.Text));
      }
      return true;
    case TDateKeyAnswer::Type: {
      const QString typed(QLatin1Char(answer.Key));
      if (inner_) {
        // settingText_ is not raised here, so textChanged reports the insertion to the binding
        // like ordinary typing.
        inner_->insertPlainText(typed);
      } else {
        // A made-up key press carries the replacement character, so the mask and textEdited treat
        // it as typed. It goes to the base class, since this class's own keyPressEvent would pass
        // it to DateKey again.
        QKeyEvent replaced(QEvent::KeyPress, Qt::Key_Period, key.modifiers(), typed);
        ui::TMaskEdit::keyPressEvent(&replaced);
      }
      return true;
    }
  }
  return false;
}

void TLmxEdit::keyPressEvent(QKeyEvent* event) {
  if (DateKey(*event)) {
    event->accept();
    return;
  }
  ui::TMaskEdit::keyPressEvent(event);
}

bool TLmxEdit::eventFilter(QObject* watched, QEvent* event) {
  // Returning true keeps the key from the inner edit, which would otherwise insert the character
  // as well.
  if (watched == inner_ && event->type() == QEvent::KeyPress && DateKey(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return ui::TMaskEdit::eventFilter(watched, event);
}

// ===== the script member =========================================================

void TLmxEdit::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) {
  resultCode = 0;
  if (memberId <= 7) {
    InvokeCommonMember(*this, operation, memberId, resultCode, frame);
    return;
  }
  if (memberId != 8) return;
  if (operation == kMemberRead) {
    SetWideBuffer(frame.Entries[0].Text, ControlText().toStdU16String().c_str());
  } else if (operation == kMemberWrite) {
    // Goes through StoreText and not SetControlText, so a script's write to a bound edit takes the
    // binding's edit path and does not only change what is shown.
    StoreText(QString::fromStdU16String(WideBufferText(frame.Entries[2].Text)));
  }
}

}  // namespace cvd::controls
