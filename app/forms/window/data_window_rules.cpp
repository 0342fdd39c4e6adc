// The form's rules, record events and script class in the data window.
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

// ----- rules and events ----------------------------------------------------------

namespace {

std::u16string Wide(const std::string& ansi) { return os::AnsiToWide(ansi); }

}  // namespace

void TLmxDataWindow::RuleError(const std::exception& error, const std::string& objectLabel,
                               const std::string& propertyLabel) {
  ruleLog_.push_back(objectLabel + "." + propertyLabel + ": " + error.what());
  if (const auto* expression = dynamic_cast<const data::ECorvoDBExpressionError*>(&error)) {
    ShowExpressionError(*expression, objectLabel, propertyLabel);
  } else if (dynamic_cast<const scripting::EMelloRuntime*>(&error) != nullptr) {
    env_.Prompts.MessageBox(
        FromAnsi(std::string(error.what()) + "\r\nElement: " + objectLabel + "\r\n" + propertyLabel),
        QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
  } else {
    env_.Prompts.MessageBox(FromAnsi(std::string(error.what()) + "."), QStringLiteral("Fehler"),
                            ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
  }
}

void TLmxDataWindow::ShowExpressionError(const data::ECorvoDBExpressionError& error,
                                         const std::string& objectLabel,
                                         const std::string& propertyLabel) {
  TExpressionErrorReport report;
  report.Title = "Fehler im Audruck";
  report.Element = objectLabel + "." + propertyLabel;
  report.Reason = std::string(error.what()) + ".";
  report.Expression = error.Expression;
  report.Behind = error.ErrorLine;
  report.ErrorNumber = error.EngineErrorCode;
  if (ExpressionErrors != nullptr) {
    ExpressionErrors->ShowExpressionError(report);
    return;
  }
  env_.Prompts.MessageBox(FromAnsi(report.Element + "\r\n" + report.Reason),
                          FromAnsi(report.Title), ui::TMessageButtons::Ok,
                          ui::TMessageIcon::Error);
}

bool TLmxDataWindow::CheckValidityCondition(const std::string& condition) {
  if (condition.empty()) return true;
  try {
    module_->CheckCondition(FormContext ? ModuleId : 0, Wide(condition));
    return true;
  } catch (const std::exception& e) {
    RuleError(e, kFormLabel, kValidityLabel);
    return false;
  }
}

bool TLmxDataWindow::CheckEventProcedure(const std::string& name, const std::string& objectLabel,
                                         const std::string& propertyLabel) {
  if (name.empty()) return true;
  try {
    module_->CheckExpression(FormContext ? ModuleId : 0, Wide(name));
    return true;
  } catch (const std::exception& e) {
    RuleError(e, objectLabel, propertyLabel);
    return false;
  }
}

bool TLmxDataWindow::SetValidityCondition(const std::string& condition) {
  if (!CheckValidityCondition(condition)) return false;
  mask_->ValidityCondition = condition;
  return true;
}

void TLmxDataWindow::SetValidityErrorMessage(const std::string& message) {
  mask_->ValidityErrorMessage = message;
}

bool TLmxDataWindow::SetProcedure(std::string& field, const std::string& name, const char* label) {
  if (!CheckEventProcedure(name, kFormLabel, label)) return false;
  field = name;
  return true;
}

bool TLmxDataWindow::SetMelloOnOpen(const std::string& n) { return SetProcedure(mask_->OnOpen, n, kOnOpenLabel); }
bool TLmxDataWindow::SetMelloOnClose(const std::string& n) { return SetProcedure(mask_->OnClose, n, kOnCloseLabel); }
bool TLmxDataWindow::SetMelloOnEnter(const std::string& n) { return SetProcedure(mask_->OnEnter, n, kOnEnterLabel); }
bool TLmxDataWindow::SetMelloOnExit(const std::string& n) { return SetProcedure(mask_->OnLeave, n, kOnExitLabel); }
bool TLmxDataWindow::SetMelloAfterExit(const std::string& n) {
  return SetProcedure(mask_->OnAfterLeave, n, kAfterExitLabel);
}

void TLmxDataWindow::CheckFormRules() {
  if (module_->Scripting == nullptr) return;
  CheckValidityCondition(mask_->ValidityCondition);
  const std::pair<const std::string*, const char*> procedures[] = {
      {&mask_->OnOpen, kOnOpenLabel},   {&mask_->OnClose, kOnCloseLabel},
      {&mask_->OnEnter, kOnEnterLabel}, {&mask_->OnLeave, kOnExitLabel},
      {&mask_->OnAfterLeave, kAfterExitLabel}};
  for (const auto& [name, label] : procedures) CheckEventProcedure(*name, kFormLabel, label);
}

bool TLmxDataWindow::TestCondition(const std::string& condition, const std::string& objectLabel,
                                   const std::string& propertyLabel) {
  if (condition.empty()) return true;
  try {
    PrepareModuleTables();
    // The module syncs only the tables it owns; the window's are its own.
    // A rule sees the values being entered before they are posted.
    if (dataSet_) dataSet_->ShowRecordToEngine();
    for (auto& linked : linkedDataSets_) linked->ShowRecordToEngine();
    return module_->TestCondition(FormContext ? ModuleId : 0, Wide(condition));
  } catch (const std::exception& e) {
    // A rule that cannot be evaluated must not lock the user in.
    RuleError(e, objectLabel, propertyLabel);
    return true;
  }
}

bool TLmxDataWindow::CheckRange(const std::string& expression, const std::string& minimum,
                                const std::string& label, const std::string& maximum) {
  if (minimum.empty() && maximum.empty()) return true;
  if (!minimum.empty() && !TestCondition(expression + " >= " + minimum, label, kRangeLabel))
    return false;
  if (!maximum.empty() && !TestCondition(expression + " <= " + maximum, label, kRangeLabel))
    return false;
  return true;
}

bool TLmxDataWindow::ValidateControl(ILmxMaskControl& control) {
  control.UpdateRecord();
  const std::string name = control.GetLmxName();
  std::string message;
  const std::string constraint = control.GetConstraint();
  if (!TestCondition(constraint, name, kValidityLabel)) {
    message = ControlConstraintMessage(control.GetErrorMessage(), constraint);
  } else {
    const std::string minimum = control.GetMinValue(), maximum = control.GetMaxValue();
    const std::string field = control.GetDataField().empty() ? std::string()
                                                             : control.GetQualifiedDataField();
    if (!CheckRange(RangeExpression(field, name), minimum, name, maximum))
      message = RangeMessage(minimum, maximum);
  }
  if (message.empty()) return true;
  env_.Prompts.MessageBox(FromAnsi(message), QStringLiteral("Information"),
                          ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
  return false;
}

bool TLmxDataWindow::ControlCanLeave(ILmxMaskControl& control) {
  // Only a changed value is checked.
  auto* edit = qobject_cast<QLineEdit*>(&control.Widget());
  if (edit != nullptr && !edit->isModified()) return true;
  if (dynamic_cast<controls::TLmxLookupTableEdit*>(&control) != nullptr && !ValidateLookupControl(control))
    return false;
  return ValidateControl(control);
}

void TLmxDataWindow::UpdateEnableStates() {
  for (ILmxMaskControl* control : controls_) {
    bool enabled = true;
    if (!control->GetAutoEntry().empty())
      enabled = false;
    else if (control->GetEnableNewOnly())
      enabled = AppendMode();
    else if (!control->GetEnableCondition().empty())
      enabled = TestCondition(control->GetEnableCondition(), control->GetLmxName(), kEnableLabel);
    control->SetLmxEnabled(enabled);
  }
}

void TLmxDataWindow::PresetControls(db::TDataSet& dataSet) {
  bool prepared = false;
  for (ILmxMaskControl* control : controls_) {
    const std::string preset = control->GetPreset();
    const std::string field = control->GetDataField();
    if (preset.empty() || field.empty() || dataSet.FindField(field) == nullptr) continue;
    try {
      if (!prepared) PrepareModuleTables();
      prepared = true;
      db::TVariant value;
      module_->Evaluate(FormContext ? ModuleId : 0, Wide(preset), value);
      dataSet.FieldByName(field).SetValue(value);
    } catch (const std::exception& e) {
      ruleLog_.push_back(control->GetLmxName() + "." + kPresetLabel + ": " + e.what());
      if (const auto* expression = dynamic_cast<const data::ECorvoDBExpressionError*>(&e)) {
        ShowExpressionError(*expression, control->GetLmxName(), kPresetLabel);
      } else {
        env_.Prompts.MessageBox(FromAnsi(std::string(e.what()) + ".\r\nElement: " +
                                         control->GetLmxName() + "\r\nAktion: " + kPresetLabel),
                                QStringLiteral("Fehler"), ui::TMessageButtons::Ok,
                                ui::TMessageIcon::Error);
      }
    }
  }
}

void TLmxDataWindow::DataSetAfterScroll() {
  Presenter().RunOnEnter();
  RecalcFormulas();
  UpdateEnableStates();
  UpdateStatusBar();
  UpdateMarkCheck();
  UpdateActions();
}

void TLmxDataWindow::DataSetAfterPost() {
  Presenter().AfterPost();
  records_->StoreCachedValues();
  UpdateStatusBar();
}


// ----- script class -------------------------------------------------------------

void TLmxDataWindow::CollectElementDecls(const forms::TLmxMaskPage& page,
                                         std::vector<ScriptFunctionDecl>& decls) {
  for (const auto& element : page.Elements) {
    const std::string& name = element->Name;
    if (!IsValidIdentifier(name)) {
      env_.Prompts.MessageBox(
          FromAnsi("Im Formular '" + os::WideToAnsi(windowTitle().toStdU16String()) + "' kann das Formularelement '" + name +
                   "' nicht registriert werden, da es sich bei dem Namen um keinen g\xFCltigen "
                   "Bezeichner handelt.\n\rUm das Element in CorvoPL verwenden zu k\xF6nnen, muss "
                   "es umbenannt werden."),
          QStringLiteral("Information"), ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
      continue;
    }
    ScriptFunctionDecl decl{};
    decl.Number = static_cast<std::int16_t>(1500 + decls.size());
    std::snprintf(decl.Name, sizeof decl.Name, "%.40s", name.c_str());
    ILmxMaskControl* control = FindControl(name);
    const std::string type = control != nullptr ? control->GetElementType() : "Control";
    std::snprintf(decl.ResultType, sizeof decl.ResultType, "%.40s", type.c_str());
    std::snprintf(decl.Description, sizeof decl.Description, "%.255s",
                  ("Zugriff auf das Steuerelement " + name).c_str());
    decls.push_back(decl);
    if (const auto* pages = dynamic_cast<const forms::TLmxPageControlElement*>(element.get()))
      for (const auto& inner : pages->Pages) CollectElementDecls(*inner, decls);
  }
}

void TLmxDataWindow::RegisterFormClass() {
  try {
    std::vector<ScriptFunctionDecl> decls;
    for (size_t i = 0; i < mask_->PageCount(); ++i) CollectElementDecls(*mask_->GetPage(i), decls);
    if (module_->Scripting == nullptr) throw std::runtime_error("Keine Skriptumgebung");
    module_->Scripting->RegisterMelloClass(ObjectName, "DataWnd", decls);
  } catch (const std::exception& e) {
    env_.Prompts.MessageBox(
        FromAnsi(std::string("Formularklasse kann nicht registriert werden. ") + e.what() + "."),
        QString(), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
  }
}

}  // namespace cvd::window
