// IInspectorSource: what the property inspector asks of the object it
// shows. The inspector knows no controls, project items or report views;
// for every row it asks the source which properties are shown, under which
// label, how the value reads, which values are offered, whether the value
// may be typed in, which button the row has and whether the object has an
// editor of its own, and it hands every new value to the source.
//
// The inspector stores nothing itself: SetValue either accepts a value
// (the source has stored it, through its own handling or the published
// property) or refuses it with a text that says why, and then the object
// must be as it was before the call.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <utility>

namespace cvd::ui {

// The button a row shows beside its value (the inspector pack's numbers).
enum class TButtonType { btNone = 0, btDropDown = 1, btUpDown = 2, btDialog = 3 };

// The answer to a new value.
class TInspectorSetResult {
 public:
  static TInspectorSetResult Ok() { return TInspectorSetResult(true, {}); }
  // REQUIRES: Reason is not empty.
  static TInspectorSetResult Refused(QString reason) { return TInspectorSetResult(false, std::move(reason)); }

  bool Accepted() const { return accepted_; }
  // Why the value was refused; empty when it was accepted.
  const QString& Refusal() const { return refusal_; }

 private:
  TInspectorSetResult(bool accepted, QString refusal) : accepted_(accepted), refusal_(std::move(refusal)) {}
  bool accepted_;
  QString refusal_;
};

class IInspectorSource {
 public:
  virtual ~IInspectorSource() = default;

  // The published names of the properties shown, in any order (the
  // inspector sorts its rows by their captions).
  virtual QStringList Properties() const = 0;
  // The label of the row's name column.
  virtual QString Caption(const QString& property) const = 0;
  // The value as the row shows it.
  virtual QString Value(const QString& property) const = 0;
  virtual TButtonType ButtonType(const QString& property) const = 0;
  // The values the drop-down offers (empty: none).
  virtual QStringList ValuesList(const QString& property) const = 0;
  // True: the value cannot be typed in; it is chosen from the list or set
  // by an editor.
  virtual bool ReadOnly(const QString& property) const = 0;
  // Whether the object has an editor of its own for the property.
  virtual bool ExternalEditorEnabled(const QString& property) const = 0;
  // Runs the object's editor; true when a value changed. EnableDefault
  // (true on entry) tells whether the inspector's default editor may still
  // run afterwards.
  virtual bool CallEditor(const QString& property, bool& enableDefault) = 0;
  // Checks Value and stores it, or refuses it and leaves the object as it
  // was.
  virtual TInspectorSetResult SetValue(const QString& property, const QString& value) = 0;
};

}  // namespace cvd::ui
