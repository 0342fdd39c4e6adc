// The date-time picker: its texts and bounds, the drop-down calendar, the
// today and now keys, the element and the script member.
#include "app/forms/controls/date_picker.h"

#include <QtGui/QAction>
#include <QtGui/QIcon>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/edit_text.h"
#include "app/forms/controls/published_texts.h"
#include "app/model/form/mask_element.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/time/date_text.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/data_link.h"
#include "platform/db/fields.h"
#include "platform/db/variant.h"
#include "platform/os/text_codec.h"

namespace cvd::controls {

namespace {

// The platform's time stamp counts days from 0001-01-01 as day 1, the
// engine's day numbers that day as 367.
constexpr int32_t kDayNumberOffset = 366;

// The day shifts by the offset before it is packed into the engine's date form, so platform day 1
// becomes 367. The time of day is passed on unchanged.
TCvdTimeStamp ToStamp(double value) {
  const db::TTimeStamp s = db::DateTimeToTimeStamp(db::TDateTime{value});
  TCvdTimeStamp ts;
  ts.Date = DayNumberToDate(s.Date + kDayNumberOffset);
  ts.Time = s.Time;
  return ts;
}

// Reverses ToStamp: the offset is subtracted again, so engine day 367 becomes platform day 1.
double FromStamp(const TCvdTimeStamp& ts) {
  return db::TimeStampToDateTime(db::TTimeStamp{ts.Time, DateToDayNumber(ts.Date) - kDayNumberOffset}).Value;
}

// The arrow of the drop-down button.
QIcon DropDownArrow() {
  QPixmap pixmap(12, 12);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x40, 0x40, 0x40));
  const QPointF arrow[] = {{2.5, 4.0}, {9.5, 4.0}, {6.0, 8.5}};
  painter.drawPolygon(arrow, 3);
  return QIcon(pixmap);
}

std::string ShortDateText(double value) {
  std::string date, time;
  TimeStampToLocaleParts(ToStamp(value), date, time);
  return date;
}

}  // namespace

// Zero stands for no value and gives an empty text, as do negative numbers. The negated comparison
// also catches NaN, which a test for value <= 0 would let through.
std::string DateTimeValueText(double value) {
  if (!(value > 0)) return {};
  std::string text;
  TimeStampToLocaleStr(ToStamp(value), text);
  return text;
}

// Writes value only on success, so a caller's preset survives empty text, text that does not
// parse, a stamp without a date and a failing conversion.
bool DateTimeValueFromText(const std::string& text, double& value) {
  if (text.empty()) return false;
  TCvdTimeStamp ts;
  if (TextToTimeStamp(os::AnsiToWide(text), ts) != 0 || ts.Date == 0) return false;
  try {
    value = FromStamp(ts);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// ===== construction ==============================================================

TLmxDateTimePicker::TLmxDateTimePicker(const TControlCreateArgs& args) : TLmxDateTimePicker(args, false) {}

TLmxDateTimePicker::TLmxDateTimePicker(const TControlCreateArgs& args, bool bound)
    : ui::TButtonEdit(args.Parent), TLmxDataControl(bound), impl_(*this, args.Unit), inspectable_(*this, *this) {
  impl_.SetOwner(args.Owner);
  impl_.SetEditorStyle(&style_);
  Publish();
  OnButtonClick = [this] { OpenDropDown(); };
  Button()->setIcon(DropDownArrow());
  Button()->setToolTip(QStringLiteral("Kalender"));
  if (Bound()) {
    ui::TFieldBinding::TWidgetAccess access;
    access.Get = [this] { return text(); };
    access.Set = [this](const QString& value) { setText(value); };
    access.SetReadOnly = [this](bool value) { setReadOnly(value); };
    MakeBinding(*this, std::move(access));
    binding_->FilterKeys = true;
    // textEdited fires for the user's typing but not for setText. Texts the binding puts into the
    // editor therefore do not count as changes by the user.
    QObject::connect(this, &QLineEdit::textEdited, binding_.get(), [this] { binding_->Modified(); });
  }
  impl_.RelayWidgetEvents();
  SetFrameType(ftStandard);
}

TLmxDateTimePicker::~TLmxDateTimePicker() {
  // The binding speaks to the widget while it goes.
  binding_.reset();
}

void TLmxDateTimePicker::Publish() {
  TPublishedProperties& p = published_;
  PublishCommonProperties(p, *this);
  PublishDataTexts(p);
  p.Add("DataField", [this] { return dataField_; }, [this](const std::string& v) { SetDataField(v); });
  p.Add("MaxValue", [this] { return GetMaxValue(); }, [this](const std::string& v) { SetMaxValue(v); });
  p.Add("MinValue", [this] { return GetMinValue(); }, [this](const std::string& v) { SetMinValue(v); });
  p.Add("ShowClearButton", [this] { return BooleanText(clearButton_); },
        [this](const std::string& v) { clearButton_ = BooleanFromText(v); });
  p.Add("ShowNowButton", [this] { return BooleanText(ShowNowButton()); },
        [this](const std::string& v) { SetShowNowButton(BooleanFromText(v)); });
  p.Add("TimePortion", [this] { return BooleanText(timePortion_); },
        [this](const std::string& v) { timePortion_ = BooleanFromText(v); });
  // Registered with a getter alone; the number itself is taken over from the element in
  // ReadProperties.
  p.Add("FontNo", [this] { return std::to_string(impl_.FontNo); });
}

// ===== published ================================================================

void TLmxDateTimePicker::SetDataField(const std::string& name) {
  // Without a binding or a data source the method ends after this call and timePortion_ keeps its
  // value. Otherwise the column type decides, true for dtDateTime and false for any other type,
  // replacing an earlier setting.
  BindField(name);
  if (!binding_ || binding_->DataSource() == nullptr) return;
  const TCvdDataType column = ColumnType();
  timePortion_ = column == dtDateTime;
}

namespace {

// An empty text gives 0. Unreadable text throws before the caller's assignment, so SetMinValue and
// SetMaxValue then leave the old bound in place. The message is in Windows-1252, hence the escaped
// umlaut.
double BoundFromText(const std::string& text) {
  if (text.empty()) return 0;
  double value = 0;
  if (!DateTimeValueFromText(text, value))
    throw ELmxPropertyError("'" + text + "' ist kein g\xFCltiges Datum und Uhrzeit.");
  return value;
}

}  // namespace

void TLmxDateTimePicker::SetMinValue(const std::string& text) { min_ = BoundFromText(text); }

void TLmxDateTimePicker::SetMaxValue(const std::string& text) { max_ = BoundFromText(text); }

// Reads the text on screen, not the bound field, so typed input that has not been stored yet
// counts. False means the text is empty or is no date.
bool TLmxDateTimePicker::Value(double& value) const { return DateTimeValueFromText(ToAnsiText(text()), value); }

TLmxFrameType TLmxDateTimePicker::GetFrameType() { return GetEditFrameType(style_); }

void TLmxDateTimePicker::SetFrameType(TLmxFrameType value) {
  SetEditFrameType(style_, value);
  style_.Apply(*this);
}

void TLmxDateTimePicker::SetFont(const QFont& font) {
  setFont(font);
  AdjustEditorHeight(*this);
}

// With a binding, the editor's read-only state is switched through the binding's SetReadOnly
// callback, so the request is not applied to the widget here.
void TLmxDateTimePicker::ApplyReadOnly(bool value) {
  if (!binding_) setReadOnly(value);
}

// ===== the drop-down ==============================================================

void TLmxDateTimePicker::OpenDropDown() {
  // A bound picker stays read-only until the record edits: the calendar
  // opens whenever the record could.
  if (dropDown_ != nullptr || ReadOnly() || (binding_ ? !binding_->CanModify() : isReadOnly())) return;
  auto* popup = new QWidget(this, Qt::Popup);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  // Remembered so that the check at the top refuses a second calendar while this one is open.
  dropDown_ = popup;
  auto* layout = new QVBoxLayout(popup);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* calendar = new QCalendarWidget(popup);
  calendar->setObjectName(QStringLiteral("Calendar"));
  double current = 0;
  // When the editor holds no readable date, nothing is selected here and the calendar keeps its
  // own default, the current day.
  if (Value(current)) {
    int y = 0, m = 0, d = 0;
    db::DecodeDate(db::TDateTime{current}, y, m, d);
    calendar->setSelectedDate(QDate(y, m, d));
  }
  layout->addWidget(calendar);
  // All choices end here. close() on a WA_DeleteOnClose widget only schedules the deletion, so the
  // popup and the handler running on it last until StoreValue has returned.
  auto pick = [this, popup](bool empty, double value) {
    popup->close();
    StoreValue(empty, value);
  };
  QObject::connect(calendar, &QCalendarWidget::clicked, popup, [this, pick](const QDate& date) {
    // EncodeDate gives a whole day number, that is midnight. With 45000.75 in the editor and day
    // 45010 clicked, the fraction 0.75 is added and 45010.75 is stored; without a time portion or
    // a readable old value it stays 45010.
    double value = db::EncodeDate(date.year(), date.month(), date.day()).Value;
    double old = 0;
    // The time of day stays when only the day is chosen.
    if (timePortion_ && Value(old)) value += std::fabs(old - std::trunc(old));
    pick(false, value);
  });
  auto* buttons = new QHBoxLayout;
  // The click handlers run after OpenDropDown has returned, so the functions passed in capture
  // pick and now by value. Capturing by reference is fine for this helper alone, as it is called
  // only within this method.
  auto add = [&](const char* caption, const char* name, std::function<void()> run) {
    auto* button = new QPushButton(QString::fromLatin1(caption), popup);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, popup, std::move(run));
    buttons->addWidget(button);
  };
  // The clock is read when a button is clicked, not when the popup opens, so a calendar left open
  // still stores the current time.
  auto now = [this] {
    TCvdTimeStamp ts;
    Now(ts);
    return FromStamp(ts);
  };
  // floor cuts off the time of day: 45000.75 is stored as 45000, midnight of today.
  if (todayButton_) add("Heute", "TodayButton", [pick, now] { pick(false, std::floor(now())); });
  if (nowButton_) add("Jetzt", "NowButton", [pick, now] { pick(false, now()); });
  if (clearButton_) add("Leeren", "ClearButton", [pick] { pick(true, 0); });
  layout->addLayout(buttons);
  // A popup is a window of its own and needs screen coordinates; this point is the picker's lower
  // left corner.
  popup->move(mapToGlobal(QPoint(0, height())));
  popup->show();
}

// ===== values ===================================================================

void TLmxDateTimePicker::StoreValue(bool empty, double value) {
  // This text is used only by an unbound picker, where timePortion_ chooses between date with time
  // and date alone. A bound field receives the number as it is, whatever timePortion_ says.
  const QString shown =
      empty ? QString() : FromAnsiText(timePortion_ ? DateTimeValueText(value) : ShortDateText(value));
  if (!binding_) {
    // setText resets the editor's modified flag, so the flag has to be set after it.
    setText(shown);
    setModified(true);
    return;
  }
  db::TField* field = binding_->Field();
  // The field may be written only once BeginEdit has succeeded; if it refuses, the choice is
  // dropped and the old value stays.
  if (field == nullptr || !binding_->BeginEdit()) return;
  if (empty) field->Clear();
  else field->SetAsDateTime(db::TDateTime{value});
  setModified(true);
}

// Returns true when the key is used up, false when the editor should handle it as usual. Only a
// single ASCII character is considered, which is why the cast to char further down loses nothing.
bool TLmxDateTimePicker::DateKey(QKeyEvent& key) {
  if (!binding_ || key.text().size() != 1 || key.text()[0].unicode() > 0x7F) return false;
  db::TDataSource* source = binding_->DataSource();
  db::TDataSet* dataSet = source ? source->DataSet() : nullptr;
  if (dataSet == nullptr) return false;
  // DateTimeKey is told whether a key may change the record: either the source starts edits by
  // itself or a new record is being inserted.
  const bool active = source->AutoEdit || dataSet->State() == db::TDataSetState::dsInsert;
  const TCvdDataType column = ColumnType();
  // The picker fills in dates and date-times; every other key is typed.
  if (column != dtDate && column != dtDateTime) return false;
  TCvdTimeStamp now;
  Now(now);
  const TDateKeyAnswer answer = DateTimeKey(static_cast<char>(key.text()[0].unicode()), column, active, now);
  if (answer.Kind != TDateKeyAnswer::Store) return false;
  db::TField* field = binding_->Field();
  // The key counts as used even when the record cannot be edited; otherwise its character would be
  // typed into the text.
  if (field == nullptr || !binding_->BeginEdit()) return true;
  field->SetAsDateTime(answer.Value);
  return true;
}

void TLmxDateTimePicker::keyPressEvent(QKeyEvent* event) {
  if (DateKey(*event)) {
    event->accept();
    return;
  }
  ui::TButtonEdit::keyPressEvent(event);
}

// ===== the element ==============================================================

std::unique_ptr<forms::TLmxMaskElement> TLmxDateTimePicker::CreateElement() {
  return std::make_unique<forms::TLmxDateTimePickerField>();
}

void TLmxDateTimePicker::ReadProperties(const forms::TLmxMaskElement& element) {
  // The cast is to a reference, so an element of another class raises std::bad_cast before
  // anything has been read.
  const auto& field = dynamic_cast<const forms::TLmxDateTimePickerField&>(element);
  Keep(field);
  ReadCommonProperties(*this, field);
  impl_.FontNo = field.FontNumber;
  ReadFieldTexts(field);
  // Must come before timePortion_ is read below: SetDataField may derive that flag from the column
  // type, and the element's own setting has to win. An empty name leaves the present binding
  // alone.
  if (!field.FieldName.empty()) SetDataField(field.FieldName);
  impl_.SetElementColor(field.Color);
  impl_.SetColorFocused(field.FocusColor);
  clearButton_ = field.ClearButton != 0;
  SetShowNowButton(field.NowButton != 0);
  timePortion_ = field.TimePortion != 0;
  // The bounds are taken as numbers, without the text parsing of SetMaxValue and SetMinValue, so
  // they cannot raise a property error here.
  max_ = field.Maximum;
  min_ = field.Minimum;
  AdjustEditorHeight(*this);
}

void TLmxDateTimePicker::WriteProperties(forms::TLmxMaskElement& element) {
  auto& field = dynamic_cast<forms::TLmxDateTimePickerField&>(element);
  WriteKept(field);
  WriteCommonProperties(field, *this);
  field.FontNumber = impl_.FontNo;
  field.Color = impl_.ElementColor();
  field.FocusColor = impl_.GetColorFocused();
  WriteFieldTexts(field);
  field.ClearButton = clearButton_ ? 1 : 0;
  field.NowButton = ShowNowButton() ? 1 : 0;
  field.TimePortion = timePortion_ ? 1 : 0;
  field.Maximum = max_;
  field.Minimum = min_;
}

// ===== the script member ========================================================

void TLmxDateTimePicker::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode,
                                      TUserStack& frame) {
  // Success is the default. Members 0 to 7 are handled by the common code, 8 is the picker's
  // value, and a higher number does nothing and still reports 0.
  resultCode = 0;
  if (memberId <= 7) {
    InvokeCommonMember(*this, operation, memberId, resultCode, frame);
    return;
  }
  if (memberId != 8) return;
  if (operation == kMemberRead) {
    double value = 0;
    // The text is parsed and formatted again, so a script gets an empty string for unreadable
    // input and the date-time form even if the picker shows a date alone.
    const std::string shown = Value(value) ? DateTimeValueText(value) : std::string();
    SetWideBuffer(frame.Entries[0].Text, os::AnsiToWide(shown).c_str());
    return;
  }
  // Every operation other than kMemberRead is treated as a write, with the new text in entry 2. An
  // empty text clears the value.
  const std::u16string wide = WideBufferText(frame.Entries[2].Text);
  const std::string given = os::WideToAnsi(wide);
  if (given.empty()) {
    StoreValue(true, 0);
    return;
  }
  double value = 0;
  if (!DateTimeValueFromText(given, value)) {
    // On unreadable text the value stays as it was; the message is left in the unit and the
    // negative code reports the failure. The wide original is quoted, not its ANSI conversion,
    // which may have lost characters.
    impl_.Unit().PendingError = u"\"" + wide + u"\" ist kein g\u00FCltiger Zeitstempel";
    resultCode = -static_cast<int16_t>(kErrMessage);
    return;
  }
  StoreValue(false, value);
}

}  // namespace cvd::controls
