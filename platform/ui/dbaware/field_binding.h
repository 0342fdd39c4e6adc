// TFieldBinding: one field of a data source shown and edited in one widget.
//
// The binding owns a TFieldDataLink and speaks to the widget only through
// the three accessors its control gives (get the typed text, show a text,
// set the widget read-only), so the same binding serves edits, memos, combo
// boxes and pickers. The flow, as the platform's data-aware edits have it:
//
//   show    every data change of the link shows the field: its edit text
//           while the widget has the focus and may change the field, else
//           its display text; a field without a value shows NullText; an
//           inactive link or one without a field shows UnboundText.
//   edit    the widget stays read-only while the field is not being edited.
//           An editing key (BeginEdit, or the key filter for line edits)
//           asks the link to edit: with the source's AutoEdit a browsing
//           data set goes to edit mode and the widget becomes writable;
//           without it, or on a read-only field or data set, the key is
//           refused. Modified (the widget's edit signal) marks the link.
//   exit    leaving the widget (focus out, or Exit) hands the typed text to
//           the field (UpdateRecord); a text the field refuses keeps the
//           focus in the widget with the text selected, and the reason goes
//           to OnUpdateError (raised again when none is set) once per
//           attempt: a second Exit before the next key in the widget, or
//           a focus change while OnUpdateError shows its message, refuses
//           without a second message.
//   escape  Escape while the link is modified puts the field's value back.
//
// Texts: the field's 8-bit text is Windows-1252; wide string fields are
// read and written as UTF-16.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <string>

#include "platform/db/data_link.h"

class QKeyEvent;
class QLineEdit;

namespace cvd::ui {

class TFieldBinding : public QObject {
 public:
  // How the binding reaches the widget's value; Get and Set are required,
  // SetReadOnly may be empty (the widget then stays writable).
  struct TWidgetAccess {
    std::function<QString()> Get;
    std::function<void(const QString&)> Set;
    std::function<void(bool)> SetReadOnly;
  };

  // A widget destroyed first detaches the binding from its source.
  TFieldBinding(QWidget& widget, TWidgetAccess access);
  ~TFieldBinding() override;
  TFieldBinding(const TFieldBinding&) = delete;
  TFieldBinding& operator=(const TFieldBinding&) = delete;

  // A binding of a line edit: its text, textEdited as the edit signal and
  // the key filter on. A control that sets its text itself on a key (a
  // masked edit) gives its own access and calls Modified after each change.
  static std::unique_ptr<TFieldBinding> ForLineEdit(QLineEdit& edit);

  db::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(db::TDataSource* source);
  // Windows-1252, as the data set names its fields.
  const std::string& FieldName() const { return link_.FieldName(); }
  void SetFieldName(const std::string& name);
  db::TField* Field() const { return link_.Field(); }
  db::TFieldDataLink& DataLink() { return link_; }

  // The control's own read-only setting; the field's and the data set's
  // are added to it.
  bool ReadOnly() const { return link_.ReadOnly; }
  void SetReadOnly(bool value);
  // Whether a key may change the field now (the link could edit).
  bool CanModify() const { return link_.CanModify(); }
  bool Editing() const { return link_.Editing(); }

  QString NullText;
  QString UnboundText;
  // Whether editing keys reaching the widget are filtered (on for line
  // edits; a control that calls BeginEdit itself turns it off).
  bool FilterKeys = false;

  // Before the user changes the value: asks the link to edit; true when
  // the field may now be changed.
  bool BeginEdit();
  // The user changed the widget's value.
  void Modified();
  // The user left the widget: the typed text goes to the field. True when
  // it was taken (or nothing was typed).
  bool Exit();
  // Puts the field's value back into the widget.
  void Reset();
  // Shows the field again (as the link's data change does).
  void ShowField();

  // The text of a field value as the widget shows it (public for the
  // grid's model, which shows fields the same way).
  static QString FieldText(const db::TField& field, bool displayText, const QString& nullText);
  // Hands a typed text to a field the same way (wide texts as they are,
  // an empty wide text as NULL, others through the field's text setter).
  static void SetFieldText(db::TField& field, const QString& text);

  std::function<void(const QString& message)> OnUpdateError;
  std::function<void()> OnDataChange;
  std::function<void(bool editing)> OnEditingChange;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateData();
  void Detach();
  void EditingChanged();
  bool HandleKey(QKeyEvent& event);
  bool Focused() const;

  QPointer<QWidget> widget_;
  TWidgetAccess access_;
  db::TFieldDataLink link_;
  bool showing_ = false;
  // The widget holds text the user typed that the field has not taken.
  bool typed_ = false;
  // OnUpdateError is running, or has told the user about the text the
  // widget holds since the last key.
  bool refusing_ = false;
  bool refusalShown_ = false;
};

// Whether a key press would change a text widget's value (typing, deleting,
// pasting, cutting).
bool IsEditingKey(const QKeyEvent& event);

}  // namespace cvd::ui
