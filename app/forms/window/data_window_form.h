// The form of a data window: the run-time controls built from the form
// model (one per element, a page control's pages on their sheets), their
// order and events, the focus moves among them, the formula labels, and
// the model written back from the controls. Owned by the window; it reaches
// the window's model, data source and unit through the window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/qt_owner.h"

class QScrollArea;
class QWidget;
namespace cvd::controls {
class ILmxMaskControl;
class TLmxFormulaLabel;
class TLmxPageControl;
}  // namespace cvd::controls
namespace cvd::forms {
class TLmxMask;
class TLmxMaskPage;
}  // namespace cvd::forms

namespace cvd::window {

class TLmxDataWindow;

class TDataWindowForm {
 public:
  // Makes the empty model and the scrolled area the controls go on.
  explicit TDataWindowForm(TLmxDataWindow& window);
  ~TDataWindowForm();
  TDataWindowForm(const TDataWindowForm&) = delete;
  TDataWindowForm& operator=(const TDataWindowForm&) = delete;

  forms::TLmxMask& Mask() const { return *mask_; }
  const std::string& FormFileName() const { return fileName_; }
  // The version of the form file read; -1 before one was read.
  int FormVersion() const { return version_; }
  // The page control of a form with several pages; null otherwise.
  controls::TLmxPageControl* PageControl() const { return pageControl_.get(); }
  // The area the form's controls are on, and the scrolled area around it.
  QWidget* Client() const { return client_; }
  QScrollArea* Area() const { return scroll_.get(); }
  // Reads the form file into a new model; raises forms::EFormError (the
  // reader's text) and keeps the old model.
  void ReadFormFile(const std::string& fileName);
  // The controls go (unhooked) before the window's data sources do.
  void Release();
  // The scrolled area and its client, children of the window (once).
  void CreateArea();

  const std::vector<controls::ILmxMaskControl*>& Controls() const { return controls_; }
  const std::vector<controls::TLmxFormulaLabel*>& FormulaLabels() const { return formulaLabels_; }
  // One line per element that could not be shown as asked.
  const std::vector<std::string>& FormErrors() const { return formErrors_; }

  // The controls of the window's form model (the window's data set is set;
  // raises forms::EFormError without one).
  void BuildControls();
  void ConnectControl(controls::ILmxMaskControl& control);
  void HookControlEvents(controls::ILmxMaskControl& control, bool connect);
  void ClearControls();
  void RemoveControl(controls::ILmxMaskControl& control);
  using TControlVisit = std::function<void(controls::ILmxMaskControl& control, bool& goOn)>;
  controls::ILmxMaskControl* ForEachControl(const TControlVisit& visit) const;
  // The control with the focus, else the one that had it last.
  controls::ILmxMaskControl* GetActiveMaskControl() const;
  void SetLastActive(controls::ILmxMaskControl* control) { lastActive_ = control; }
  controls::ILmxMaskControl* FindControl(const std::string& name) const;
  bool AssignUniqueControlName(controls::ILmxMaskControl& control);
  void UpdateMaskFromControls();
  // Gives Control the font of its format (format 0 when its number is out
  // of range); the form editor's font editor uses it too.
  void ApplyFormat(controls::ILmxMaskControl& control);
  // Takes Order as the controls' order, which is that of the form's
  // elements: their tab order and which lies on top. False (and nothing
  // changed) unless Order holds each of the window's controls once.
  bool SetControlOrder(const std::vector<controls::ILmxMaskControl*>& order);
  // Atomic: a failure keeps the old file.
  void WriteFormFile(const std::string& fileName);
  // A new record starts: the first control with a tab stop takes the focus.
  void FocusFirstControl();
  // The focus goes to the next (or previous) control of the form after From.
  void FocusNextControl(QWidget& from, bool forward);
  void RecalcFormulas();

 private:
  friend class TLmxDataWindow;
  void CreatePageControls(const forms::TLmxMaskPage& page, QWidget& parent);
  // The elements of the controls on Sheet, in control order, into Page.
  void WriteSheetElements(QWidget& sheet, forms::TLmxMaskPage& page) const;

  TLmxDataWindow& w_;
  std::string fileName_;
  std::unique_ptr<forms::TLmxMask> mask_;
  int version_ = -1;
  app::TQtOwner<controls::TLmxPageControl> pageControl_;
  app::TQtOwner<QScrollArea> scroll_;
  QWidget* client_ = nullptr;
  std::vector<controls::ILmxMaskControl*> controls_;
  std::vector<controls::TLmxFormulaLabel*> formulaLabels_;
  // Removed controls waiting for their deferred deletion.
  std::vector<app::TQtOwner<QWidget>> removed_;
  std::vector<std::string> formErrors_;
  controls::ILmxMaskControl* lastActive_ = nullptr;
};

}  // namespace cvd::window
