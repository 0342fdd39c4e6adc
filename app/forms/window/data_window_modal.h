// A data window's modal runs: the window run in one of the modal modes in
// a nested event loop, with the mode's buttons in a panel below the form,
// and the window shown as a dialog over its current record. Owned by the
// window; the run's state (TWindowState) is the presenter's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/core/modal_loop.h"

class QWidget;

namespace cvd::window {

class TLmxDataWindow;

class TDataWindowModal {
 public:
  explicit TDataWindowModal(TLmxDataWindow& window) : w_(window) {}
  TDataWindowModal(const TDataWindowModal&) = delete;
  TDataWindowModal& operator=(const TDataWindowModal&) = delete;

  // Whether a run shows its panel of buttons.
  bool ShowPanel = true;

  // Runs the window modally in Mode (0 to 11) in a nested event loop, with
  // Comment and the mode's buttons in a panel below the form (ShowPanel),
  // until OK, Abbrechen or a script ends it: 1 OK, 2 Abbrechen. Ids: what
  // the run chose after OK (modes 2 and 4 the record, as its AutoInc value
  // with WantAutoInc; 3 and 5 the marks); empty otherwise. A run while
  // this window's run is active does nothing and answers 0.
  std::int32_t ExecModal(const std::string& comment, int mode, std::vector<std::int32_t>& ids,
                         const std::string& linkText = {}, bool wantAutoInc = false);
  // The panel's commands: OK posts first (a refused post keeps the run).
  void OkModal();
  void CancelModal();
  void NewModalRecord();
  // The panel of the active run; null without one.
  QWidget* ModalPanel() const;
  // The commands a modal run of Mode locks and checks; Restore after it.
  void ApplyModalRestrictions(int mode, bool restore);
  // Shows the window as a modal dialog editing the current record; its
  // modal result.
  int ShowAsDialog();
  // Ends a dialog shown by ShowAsDialog with ModalResult (1 OK, 2 cancel).
  void EndDialog(int modalResult);

 private:
  struct TModalRun;
  TLmxDataWindow& w_;
  TModalRun* modalRun_ = nullptr;
  cvd::ui::TModalLoop dialogLoop_;
};

}  // namespace cvd::window
