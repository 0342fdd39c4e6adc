// The data window as the presenter's view (TDataWindowView), the modes' effects on
// the widgets, and the window's own procedure runner and data set answers.
#include "app/forms/window/data_window.h"
#include "app/forms/window/data_window_parts.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/forms/window/calc_fields.h"
#include "app/forms/window/data_window_script.h"
#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/link_edits.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/structure.h"
#include "app/model/form/field_io.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "app/forms/window/menu_builder.h"
#include "app/forms/window/search_commands.h"
#include "app/forms/window/window_macros.h"
#include "app/forms/window/window_modes.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/objects/mello_pars.h"
#include "engine/language/objects/script_objects.h"
#include "engine/session/api/cvd_eng.h"
#include "modules/scripting/scripting.h"
#include "platform/db/fields.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/modal_loop.h"
#include "platform/ui/core/fonts.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/dbaware/dataset_table_model.h"

namespace cvd::window {

// ----- record commands --------------------------------------------------------

void TLmxDataWindow::RunMacro(const std::string& name) {
  // The view's callers pass the form's and the controls' procedure names on unchecked, so an empty
  // name, meaning that no procedure is set, has to end here. Without an OnRunMacro hook the call
  // does nothing either.
  if (name.empty()) return;
  if (Frame.Hooks.OnRunMacro) Frame.Hooks.OnRunMacro(*this, name);
}

bool TDataWindowView::HasActiveFormControl() { return w_.Form().GetActiveMaskControl() != nullptr; }

// Both parts must hold: a window whose ModalState is not 1 answers false whatever its result code,
// and a modal one answers true until the code becomes kModalRunOk.
bool TDataWindowView::ModalWithoutOk() {
  return w_.State().ModalState == 1 && w_.State().ModalResultCode != kModalRunOk;
}

void TDataWindowView::ActivateWindow() { w_.activateWindow(); }

void TDataWindowView::RunProcedure(const std::string& name) { w_.RunMacro(name); }

int TDataWindowView::PageCount() const { return w_.Pages().PageCount(); }

int TDataWindowView::ActivePage() const { return w_.Pages().ActivePage(); }

bool TDataWindowView::PageEnabled(int index) const { return w_.Pages().PageEnabled(index); }

void TDataWindowView::SetActivePage(int index) { w_.Pages().SetActivePage(index); }

void TDataWindowView::FocusFirstControl() { w_.Form().FocusFirstControl(); }

// The two labels do not affect the test itself as seen from here; they are handed on so that the
// rules can name the object and its property.
bool TDataWindowView::TestCondition(const std::string& condition, const std::string& objectLabel,
                                    const std::string& propertyLabel) {
  return w_.Rules().TestCondition(condition, objectLabel, propertyLabel);
}

// The presenter decides when the form's procedures run.
void TDataWindowView::RunOnEnter() { w_.RunMacro(w_.Form().Mask().OnEnter); }

// In design view the leave procedure is held back. RunOnEnter has no such check, so there the
// presenter alone decides.
void TDataWindowView::RunOnExit() {
  if (!w_.DesignView) w_.RunMacro(w_.Form().Mask().OnLeave);
}

void TDataWindowView::ShowMessage(const std::u16string& text, const std::u16string& caption,
                                  TPromptIcon icon) {
  // Starts as None so that the None case needs no assignment. The switch has no default, so a new
  // TPromptIcon value without a case of its own would show no icon.
  ui::TMessageIcon shown = ui::TMessageIcon::None;
  switch (icon) {
    case TPromptIcon::None: break;
    case TPromptIcon::Information: shown = ui::TMessageIcon::Information; break;
    case TPromptIcon::Question: shown = ui::TMessageIcon::Question; break;
    case TPromptIcon::Warning: shown = ui::TMessageIcon::Warning; break;
    case TPromptIcon::Error: shown = ui::TMessageIcon::Error; break;
  }
  w_.env_.Prompts.MessageBox(QString::fromStdU16String(text), QString::fromStdU16String(caption),
                             ui::TMessageButtons::Ok, shown);
}

// Waits for the answer and gives true for Ok alone; Cancel and any other result count as a no.
bool TDataWindowView::AskQuestion(const std::u16string& text, const std::u16string& caption) {
  return w_.env_.Prompts.MessageBox(
             QString::fromStdU16String(text), QString::fromStdU16String(caption),
             ui::TMessageButtons::OkCancel, ui::TMessageIcon::Question) == ui::TModalResult::Ok;
}

// With no active control there is nothing to hold the user back, so the answer is true. Otherwise
// the rules decide for that control, and a false means it has to keep the focus.
bool TDataWindowView::ActiveControlCanLeave() {
  ILmxMaskControl* active = w_.Form().GetActiveMaskControl();
  return active == nullptr || w_.Rules().ControlCanLeave(*active);
}

// The name must be one that the commands know, because the action is used directly without a test
// for a missing one.
void TDataWindowView::EnableAction(std::string_view name, bool enabled) {
  w_.Commands().Action(name).SetEnabled(enabled);
}

void TDataWindowView::CheckAction(std::string_view name, bool checked) {
  w_.Commands().Action(name).SetChecked(checked);
}

// Does nothing without an active control. A control with no exit action passes an empty name,
// which RunMacro drops.
void TDataWindowView::RunActiveControlExitAction() {
  if (ILmxMaskControl* control = w_.Form().GetActiveMaskControl())
    w_.RunMacro(control->GetOnExitAction());
}

// An empty string is the answer both when no control is active and when the active control reports
// no data field, so a caller that must tell them apart has to ask HasActiveFormControl as well.
std::string TDataWindowView::ActiveDataField() {
  ILmxMaskControl* control = w_.Form().GetActiveMaskControl();
  return control != nullptr ? control->GetDataField() : std::string();
}

// Brings the widgets in line with the state after a mode change. It only reads the modes, so the
// state must already hold the new values when this is called.
void TDataWindowView::ModesChanged() {
  // Either mode is enough: appending with EditMode off still gives true. With both off, automatic
  // editing is switched off again.
  const bool editable = w_.State().EditMode || w_.State().AppendMode;
  // The grids and the window's data source each hold their own flag, so both are set, and always
  // to the same value. This comes before the formulas, actions and status bar are refreshed, so
  // those run with the new setting in place.
  w_.Grids().SetAutoEdit(editable);
  w_.dataSource_.AutoEdit = editable;
  w_.Form().RecalcFormulas();
  w_.Commands().UpdateActions();
  w_.Commands().UpdateStatusBar();
}

// This and the next three methods go straight to commands_ without a null test, so they may be
// called only while it exists.
QWidget* TLmxDataWindow::GetStatusBar() const { return commands_->Resource().DataWndStatusBar; }

QWidget* TLmxDataWindow::GetToolBar() const { return commands_->ToolBar(); }

QMenu* TLmxDataWindow::GetWindowMenu() const { return commands_->WindowMenu(); }

void TLmxDataWindow::SetUserMode(int mode) { commands_->SetUserMode(mode); }

// Compares addresses, not table names, so another data set opened on the same table does not
// count. The window's own set is tried first, then the linked ones; project tables are not looked
// at.
bool TLmxDataWindow::UsesDataSet(const cvd::db::TDataSet* dataSet) const {
  // Needed before the comparison below, where a null pointer would equal an empty dataSet_ and
  // wrongly give true.
  if (dataSet == nullptr) return false;
  if (dataSet == dataSet_.get()) return true;
  for (const auto& linked : Grids().LinkedDataSets())
    if (linked.get() == dataSet) return true;
  return false;
}

}  // namespace cvd::window
