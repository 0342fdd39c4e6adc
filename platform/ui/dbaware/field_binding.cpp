// The field binding: showing the field, the edit request before a key,
// handing the typed text over on exit.
#include "platform/ui/dbaware/field_binding.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>

#include "platform/db/db_errors.h"
#include "platform/os/text_codec.h"

namespace cvd::ui {

namespace {

bool IsWide(const db::TField& field) {
  return field.DataType() == db::TFieldType::ftWideString || field.DataType() == db::TFieldType::ftWideMemo;
}

QString FromAnsi(const std::string& text) { return QString::fromStdU16String(os::AnsiToWide(text)); }

}  // namespace

bool IsEditingKey(const QKeyEvent& event) {
  const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
  switch (event.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete: return true;
    case Qt::Key_Insert: return mods == Qt::ShiftModifier;  // paste
    default: break;
  }
  if (event.matches(QKeySequence::Paste) || event.matches(QKeySequence::Cut) || event.matches(QKeySequence::Undo) ||
      event.matches(QKeySequence::Redo))
    return true;
  if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const QString text = event.text();
  return !text.isEmpty() && text.at(0).isPrint();
}

TFieldBinding::TFieldBinding(QWidget& widget, TWidgetAccess access) : widget_(&widget), access_(std::move(access)) {
  link_.OnDataChange = [this](db::TFieldDataLink&) { ShowField(); };
  link_.OnEditingChange = [this](db::TFieldDataLink&) { EditingChanged(); };
  link_.OnActiveChange = [this](db::TFieldDataLink&) { EditingChanged(); };
  link_.OnUpdateData = [this](db::TFieldDataLink&) { UpdateData(); };
  link_.OnFocus = [this](db::TFieldDataLink&) { widget_->setFocus(Qt::OtherFocusReason); };
  widget_->installEventFilter(this);
  // A widget destroyed before its binding (its window closed first) leaves
  // a binding that shows nothing and edits nothing.
  connect(&widget, &QObject::destroyed, this, [this] {
    widget_ = nullptr;
    Detach();
  });
  EditingChanged();
  ShowField();
}

TFieldBinding::~TFieldBinding() {
  if (widget_ != nullptr) widget_->removeEventFilter(this);
  Detach();
}

void TFieldBinding::Detach() {
  // The callbacks go before the link leaves its source: leaving tells the
  // link it is inactive, which must not reach a widget that is gone.
  link_.OnDataChange = nullptr;
  link_.OnEditingChange = nullptr;
  link_.OnActiveChange = nullptr;
  link_.OnUpdateData = nullptr;
  link_.OnFocus = nullptr;
  link_.SetDataSource(nullptr);
}

std::unique_ptr<TFieldBinding> TFieldBinding::ForLineEdit(QLineEdit& edit) {
  TWidgetAccess access;
  access.Get = [&edit] { return edit.text(); };
  access.Set = [&edit](const QString& text) { edit.setText(text); };
  access.SetReadOnly = [&edit](bool value) { edit.setReadOnly(value); };
  auto binding = std::make_unique<TFieldBinding>(edit, std::move(access));
  binding->FilterKeys = true;
  TFieldBinding* self = binding.get();
  QObject::connect(&edit, &QLineEdit::textEdited, self, [self] { self->Modified(); });
  return binding;
}

void TFieldBinding::SetDataSource(db::TDataSource* source) {
  if (widget_ == nullptr) return;
  link_.SetDataSource(source);
  EditingChanged();
  ShowField();
}

void TFieldBinding::SetFieldName(const std::string& name) {
  link_.SetFieldName(name);
  EditingChanged();
  ShowField();
}

void TFieldBinding::SetReadOnly(bool value) {
  link_.ReadOnly = value;
  EditingChanged();
}

QString TFieldBinding::FieldText(const db::TField& field, bool displayText, const QString& nullText) {
  if (field.IsNull() && !field.OnGetText) return nullText;
  if (IsWide(field) && !field.OnGetText) return QString::fromStdU16String(field.AsWideString());
  return FromAnsi(displayText ? field.DisplayText() : field.Text());
}

bool TFieldBinding::Focused() const { return widget_->hasFocus(); }

void TFieldBinding::ShowField() {
  if (widget_ == nullptr) return;
  showing_ = true;
  typed_ = false;
  refusalShown_ = false;
  struct TDone {
    bool& flag;
    ~TDone() { flag = false; }
  } done{showing_};
  const db::TField* field = link_.Field();
  const QString text = field == nullptr || !link_.Active()
                           ? UnboundText
                           : FieldText(*field, !(Focused() && link_.CanModify()), NullText);
  // Setting the same text again would lose the user's selection and caret
  // (the record going to edit mode before the first key shows it anew).
  if (access_.Get() != text) access_.Set(text);
  if (OnDataChange) OnDataChange();
}

void TFieldBinding::EditingChanged() {
  if (widget_ == nullptr) return;
  // Writable only while the field is being edited: a key first asks the
  // link (BeginEdit), so that nothing is typed into a record that is not
  // in edit mode.
  if (access_.SetReadOnly) access_.SetReadOnly(!link_.Editing() || !link_.CanModify());
  if (OnEditingChange) OnEditingChange(link_.Editing());
}

bool TFieldBinding::BeginEdit() {
  if (!link_.Active() || link_.Field() == nullptr) return false;
  const bool editing = link_.Edit();
  EditingChanged();
  return editing;
}

void TFieldBinding::Modified() {
  if (showing_) return;
  if (!link_.Editing()) {
    // A change that did not go through BeginEdit (a paste from a menu, a
    // programmatic edit): it may stand only when the link can edit now.
    if (!BeginEdit()) {
      ShowField();
      return;
    }
  }
  link_.Modified();
  typed_ = true;
}

void TFieldBinding::Reset() {
  link_.Reset();
}

void TFieldBinding::UpdateData() {
  db::TField* field = link_.Field();
  if (field == nullptr) return;
  SetFieldText(*field, access_.Get());
}

void TFieldBinding::SetFieldText(db::TField& field, const QString& text) {
  if (IsWide(field) && !field.OnSetText) {
    if (text.isEmpty())
      field.Clear();
    else
      field.SetAsWideString(text.toStdU16String());
  } else {
    field.SetText(os::WideToAnsi(text.toStdU16String()));
  }
}

bool TFieldBinding::Exit() {
  // The platform's data errors and conversion errors are the field's
  // refusals; anything else is no answer about the text.
  auto refuse = [this](const char* what) {
    if (auto* edit = qobject_cast<QLineEdit*>(widget_.data())) edit->selectAll();
    widget_->setFocus(Qt::OtherFocusReason);
    if (refusing_ || refusalShown_) return false;
    refusing_ = refusalShown_ = true;
    struct TDone {
      bool& flag;
      ~TDone() { flag = false; }
    } done{refusing_};
    OnUpdateError(FromAnsi(what));
    return false;
  };
  try {
    link_.UpdateRecord();
  } catch (const db::EDatabaseError& e) {
    if (!OnUpdateError) throw;
    return refuse(e.what());
  } catch (const db::EConvertError& e) {
    if (!OnUpdateError) throw;
    return refuse(e.what());
  }
  typed_ = false;
  return true;
}

bool TFieldBinding::HandleKey(QKeyEvent& event) {
  if (event.key() == Qt::Key_Escape && event.modifiers() == Qt::NoModifier && typed_) {
    Reset();
    if (auto* edit = qobject_cast<QLineEdit*>(widget_.data())) edit->selectAll();
    return true;
  }
  if (!IsEditingKey(event)) return false;
  if (BeginEdit()) return false;
  // Refused: the record cannot be edited now.
  event.accept();
  return true;
}

bool TFieldBinding::eventFilter(QObject* watched, QEvent* event) {
  if (widget_ == nullptr || watched != widget_) return false;
  switch (event->type()) {
    case QEvent::ShortcutOverride: {
      // Escape over typed text is the widget's (it puts the field's value
      // back), not a shortcut of the window's.
      const auto& key = static_cast<QKeyEvent&>(*event);
      if (FilterKeys && typed_ && key.key() == Qt::Key_Escape && key.modifiers() == Qt::NoModifier) {
        event->accept();
        return true;
      }
      break;
    }
    case QEvent::KeyPress:
      refusalShown_ = false;
      if (FilterKeys) return HandleKey(static_cast<QKeyEvent&>(*event));
      break;
    case QEvent::FocusIn:
      // The edit text replaces the display text while the field is edited
      // here.
      if (link_.Active() && link_.CanModify() && !typed_) ShowField();
      break;
    case QEvent::FocusOut:
      // The message about a refused text takes the focus; the text stays.
      if (refusing_) return false;
      // The widget ends its own focus first (a line edit drops its
      // selection then), so that a refused text stays selected.
      static_cast<QObject*>(widget_.data())->event(event);
      if (Exit()) ShowField();
      return true;
    default: break;
  }
  return false;
}

}  // namespace cvd::ui
