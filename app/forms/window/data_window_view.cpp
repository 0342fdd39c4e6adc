// The data window as the presenter's view: the modes' effects on the widgets,
// messages, the actions' states and the status bar.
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
  if (name.empty()) return;
  if (Hooks.OnRunMacro) Hooks.OnRunMacro(*this, name);
}


void TLmxDataWindow::FocusFirstControl() { form_->FocusFirstControl(); }

bool TLmxDataWindow::TestCondition(const std::string& condition, const std::string& objectLabel,
                                   const std::string& propertyLabel) {
  return rules_->TestCondition(condition, objectLabel, propertyLabel);
}

// The presenter decides when the form's procedures run.
void TLmxDataWindow::RunOnEnter() { RunMacro(mask_->OnEnter); }

void TLmxDataWindow::RunOnExit() {
  if (!DesignView) RunMacro(mask_->OnLeave);
}


void TLmxDataWindow::ShowMessage(const std::u16string& text, const std::u16string& caption,
                                 TPromptIcon icon) {
  ui::TMessageIcon shown = ui::TMessageIcon::None;
  switch (icon) {
    case TPromptIcon::None: break;
    case TPromptIcon::Information: shown = ui::TMessageIcon::Information; break;
    case TPromptIcon::Question: shown = ui::TMessageIcon::Question; break;
    case TPromptIcon::Warning: shown = ui::TMessageIcon::Warning; break;
    case TPromptIcon::Error: shown = ui::TMessageIcon::Error; break;
  }
  env_.Prompts.MessageBox(QString::fromStdU16String(text), QString::fromStdU16String(caption),
                          ui::TMessageButtons::Ok, shown);
}

bool TLmxDataWindow::AskQuestion(const std::u16string& text, const std::u16string& caption) {
  return env_.Prompts.MessageBox(QString::fromStdU16String(text), QString::fromStdU16String(caption),
                                 ui::TMessageButtons::OkCancel,
                                 ui::TMessageIcon::Question) == ui::TModalResult::Ok;
}

bool TLmxDataWindow::ActiveControlCanLeave() {
  ILmxMaskControl* active = Form().GetActiveMaskControl();
  return active == nullptr || Rules().ControlCanLeave(*active);
}

void TLmxDataWindow::EnableAction(std::string_view name, bool enabled) {
  Action(name).SetEnabled(enabled);
}

void TLmxDataWindow::CheckAction(std::string_view name, bool checked) {
  Action(name).SetChecked(checked);
}

void TLmxDataWindow::RunActiveControlExitAction() {
  if (ILmxMaskControl* control = Form().GetActiveMaskControl()) RunMacro(control->GetOnExitAction());
}

std::string TLmxDataWindow::ActiveDataField() {
  ILmxMaskControl* control = Form().GetActiveMaskControl();
  return control != nullptr ? control->GetDataField() : std::string();
}

void TLmxDataWindow::ModesChanged() {
  const bool editable = EditMode() || AppendMode();
  Grids().SetAutoEdit(editable);
  dataSource_.AutoEdit = editable;
  Form().RecalcFormulas();
  UpdateActions();
  UpdateStatusBar();
}

void TLmxDataWindow::UpdateActions() {
  UpdateClipboardCommands();
  if (records_) {
    Presenter().UpdateCommands(records_->Facts());
    return;
  }
  for (const char* name : {"ActEditEditRecords", "ActEditAppendRecords", "ActEditCloneRecord",
                           "ActEditDeleteRecord", "ActEditDeleteMarkedRecords"})
    Action(name).SetEnabled(false);
  Action("ActEditAppendLinkedRecords").SetEnabled((rights_ & frAppend) != 0);
}


void TLmxDataWindow::UpdateStatusBar() {
  if (!records_) return;
  const TStatusTexts texts = records_->StatusTexts();
  for (size_t i = 0; i < texts.size(); ++i)
    if (resource_.StatusPanels[i] != nullptr) resource_.StatusPanels[i]->setText(texts[i]);
}

void TLmxDataWindow::UpdateMarkCheck() {
  if (records_) Action("ActSearchSwitchMark").SetChecked(records_->IsMarked());
}






void TLmxDataWindow::SetSortComboIndex(int item) {
  if (item >= 0 && item < resource_.SortOrderComboBox->count())
    resource_.SortOrderComboBox->setCurrentIndex(item);
}

QWidget* TLmxDataWindow::GetStatusBar() const { return resource_.DataWndStatusBar; }

bool TLmxDataWindow::UsesDataSet(const cvd::db::TDataSet* dataSet) const {
  if (dataSet == nullptr) return false;
  if (dataSet == dataSet_.get()) return true;
  for (const auto& linked : Grids().LinkedDataSets())
    if (linked.get() == dataSet) return true;
  return false;
}

}  // namespace cvd::window
