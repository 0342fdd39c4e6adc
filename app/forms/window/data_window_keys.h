// A data window's keys and control events: a key typed in the form becomes
// a TKeyStroke for the presenter's key rules and its answer is carried out;
// entering a control runs its enter procedure, leaving it checks it and
// moves on (Enter, tab target), and a failed check keeps the focus. Owned by
// the window, which hands it its key events.
#pragma once

class QKeyEvent;
namespace cvd::controls {
class ILmxMaskControl;
}

namespace cvd::window {

class TLmxDataWindow;

class TDataWindowKeys {
 public:
  explicit TDataWindowKeys(TLmxDataWindow& window) : w_(window) {}
  TDataWindowKeys(const TDataWindowKeys&) = delete;
  TDataWindowKeys& operator=(const TDataWindowKeys&) = delete;

  // Key handling of the form (before its controls); true when taken.
  bool FormKeyDown(QKeyEvent& event);
  // A key that types into a control in edit mode takes the record for
  // editing first; false when the record refused (said already).
  bool BeginRecordEdit(const QKeyEvent& key);
  void ControlEnter(controls::ILmxMaskControl& control);
  void ControlExit(controls::ILmxMaskControl& control);
  // Without a data set: only how the control is left.
  bool ControlKeyDown(QKeyEvent& event);

 private:
  TLmxDataWindow& w_;
};

}  // namespace cvd::window
