// The data window's form rules and the data set's events they follow.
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

// Rule text is held as ANSI strings in the mask and the controls, while the module's check, test
// and evaluate calls take UTF-16, so it is converted here just before each such call.
std::u16string Wide(const std::string& ansi) { return os::AnsiToWide(ansi); }

}  // namespace

// The log line is written before a dialog opens; the exception's type then picks the display. A
// failed validity rule, for example, logs kFormLabel, a dot, kValidityLabel, a colon and the error
// text. What the failure means is left to the caller: the two Check methods return false,
// TestCondition returns true.
void TDataWindowRules::RuleError(const std::exception& error, const std::string& objectLabel,
                                 const std::string& propertyLabel) {
  ruleLog_.push_back(objectLabel + "." + propertyLabel + ": " + error.what());
  // An expression error carries the expression, the text behind the error and an engine code, so
  // it gets the detailed report. A script runtime error names the element and property in its box.
  // With other exceptions the box shows just the error text, and the element is found in the log.
  if (const auto* expression = dynamic_cast<const data::ECorvoDBExpressionError*>(&error)) {
    ShowExpressionError(*expression, objectLabel, propertyLabel);
  } else if (dynamic_cast<const scripting::EMelloRuntime*>(&error) != nullptr) {
    w_.env_.Prompts.MessageBox(FromAnsi(std::string(error.what()) + "\r\nElement: " + objectLabel +
                                        "\r\n" + propertyLabel),
                               QStringLiteral("Fehler"), ui::TMessageButtons::Ok,
                               ui::TMessageIcon::Error);
  } else {
    w_.env_.Prompts.MessageBox(FromAnsi(std::string(error.what()) + "."), QStringLiteral("Fehler"),
                               ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
  }
}

void TDataWindowRules::ShowExpressionError(const data::ECorvoDBExpressionError& error,
                                           const std::string& objectLabel,
                                           const std::string& propertyLabel) {
  // The report is filled before the display is chosen, so both ways start from the same text. The
  // message box uses Title, Element and Reason; Expression, Behind and ErrorNumber reach the user
  // through ExpressionErrors alone.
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
  w_.env_.Prompts.MessageBox(FromAnsi(report.Element + "\r\n" + report.Reason),
                             FromAnsi(report.Title), ui::TMessageButtons::Ok,
                             ui::TMessageIcon::Error);
}

bool TDataWindowRules::CheckValidityCondition(const std::string& condition) {
  if (condition.empty()) return true;
  try {
    // The rule is checked in the form's own module while there is a form context, otherwise under
    // id 0. CheckEventProcedure, TestCondition and PresetControls choose the id the same way, so a
    // rule is compiled where it is later evaluated.
    w_.module_->CheckCondition(w_.Script().FormContext ? w_.Script().ModuleId : 0, Wide(condition));
    return true;
  } catch (const std::exception& e) {
    RuleError(e, kFormLabel, kValidityLabel);
    return false;
  }
}

bool TDataWindowRules::CheckEventProcedure(const std::string& name, const std::string& objectLabel,
                                           const std::string& propertyLabel) {
  if (name.empty()) return true;
  try {
    w_.module_->CheckExpression(w_.Script().FormContext ? w_.Script().ModuleId : 0, Wide(name));
    return true;
  } catch (const std::exception& e) {
    RuleError(e, objectLabel, propertyLabel);
    return false;
  }
}

// The mask is written after the check has passed, so a refused condition leaves the old one in
// force. An empty condition passes the check and thereby removes the rule.
bool TDataWindowRules::SetValidityCondition(const std::string& condition) {
  if (!CheckValidityCondition(condition)) return false;
  w_.Form().Mask().ValidityCondition = condition;
  return true;
}

void TDataWindowRules::SetValidityErrorMessage(const std::string& message) {
  w_.Form().Mask().ValidityErrorMessage = message;
}

// Shared body of the five procedure setters. The field is a reference to the mask's own string, so
// the assignment changes the form itself; it must stay behind the check, or a name that does not
// compile would replace a working one. An empty name clears the procedure.
bool TDataWindowRules::SetProcedure(std::string& field, const std::string& name,
                                    const char* label) {
  if (!CheckEventProcedure(name, kFormLabel, label)) return false;
  field = name;
  return true;
}

bool TDataWindowRules::SetMelloOnOpen(const std::string& n) {
  return SetProcedure(w_.Form().Mask().OnOpen, n, kOnOpenLabel);
}
bool TDataWindowRules::SetMelloOnClose(const std::string& n) {
  return SetProcedure(w_.Form().Mask().OnClose, n, kOnCloseLabel);
}
bool TDataWindowRules::SetMelloOnEnter(const std::string& n) {
  return SetProcedure(w_.Form().Mask().OnEnter, n, kOnEnterLabel);
}
// The mask calls this event OnLeave, and the one after it OnAfterLeave; the labels shown to the
// user say exit.
bool TDataWindowRules::SetMelloOnExit(const std::string& n) {
  return SetProcedure(w_.Form().Mask().OnLeave, n, kOnExitLabel);
}
bool TDataWindowRules::SetMelloAfterExit(const std::string& n) {
  return SetProcedure(w_.Form().Mask().OnAfterLeave, n, kAfterExitLabel);
}

void TDataWindowRules::CheckFormRules() {
  if (w_.module_->Scripting == nullptr) return;
  CheckValidityCondition(w_.Form().Mask().ValidityCondition);
  // The pairs point at the mask's strings instead of copying them. The results of the checks are
  // ignored on purpose: a bad name is reported and the loop goes on to the next, so one pass
  // reports each failing procedure.
  const std::pair<const std::string*, const char*> procedures[] = {
      {&w_.Form().Mask().OnOpen, kOnOpenLabel},
      {&w_.Form().Mask().OnClose, kOnCloseLabel},
      {&w_.Form().Mask().OnEnter, kOnEnterLabel},
      {&w_.Form().Mask().OnLeave, kOnExitLabel},
      {&w_.Form().Mask().OnAfterLeave, kAfterExitLabel}};
  for (const auto& [name, label] : procedures) CheckEventProcedure(*name, kFormLabel, label);
}

bool TDataWindowRules::TestCondition(const std::string& condition, const std::string& objectLabel,
                                     const std::string& propertyLabel) {
  if (condition.empty()) return true;
  try {
    // The module's tables are prepared first, then the window's main and linked data sets pass
    // their current records to the engine. Without that step the condition would be tested against
    // the stored record and not against what the user has just entered.
    w_.Script().PrepareModuleTables();
    // The module syncs only the tables it owns; the window's are its own.
    // A rule sees the values being entered before they are posted.
    if (w_.dataSet_) w_.dataSet_->ShowRecordToEngine();
    for (auto& linked : w_.Grids().LinkedDataSets()) linked->ShowRecordToEngine();
    return w_.module_->TestCondition(w_.Script().FormContext ? w_.Script().ModuleId : 0,
                                     Wide(condition));
  } catch (const std::exception& e) {
    // A rule that cannot be evaluated must not lock the user in.
    RuleError(e, objectLabel, propertyLabel);
    return true;
  }
}

// Each bound becomes a condition of its own, built as text. With the expression X, minimum 10 and
// maximum 20 this tests "X >= 10" and then "X <= 20". An empty bound is left out, and a failed
// lower bound ends the check before the upper one is evaluated.
bool TDataWindowRules::CheckRange(const std::string& expression, const std::string& minimum,
                                  const std::string& label, const std::string& maximum) {
  if (minimum.empty() && maximum.empty()) return true;
  if (!minimum.empty() && !TestCondition(expression + " >= " + minimum, label, kRangeLabel))
    return false;
  if (!maximum.empty() && !TestCondition(expression + " <= " + maximum, label, kRangeLabel))
    return false;
  return true;
}

bool TDataWindowRules::ValidateControl(ILmxMaskControl& control) {
  // The control's input has to be in the record before the rules run, because TestCondition hands
  // the record, not the widget, to the engine.
  control.UpdateRecord();
  const std::string name = control.GetLmxName();
  std::string message;
  const std::string constraint = control.GetConstraint();
  // The constraint comes before the range, and the range is tested only if the constraint holds,
  // so the user gets one message at a time. An empty message at the end stands for a valid
  // control.
  if (!TestCondition(constraint, name, kValidityLabel)) {
    message = ControlConstraintMessage(control.GetErrorMessage(), constraint);
  } else {
    const std::string minimum = control.GetMinValue(), maximum = control.GetMaxValue();
    // A control without a data field passes an empty field name, which leaves RangeExpression the
    // control's own name to work with.
    const std::string field = control.GetDataField().empty() ? std::string()
                                                             : control.GetQualifiedDataField();
    if (!CheckRange(RangeExpression(field, name), minimum, name, maximum))
      message = RangeMessage(minimum, maximum);
  }
  if (message.empty()) return true;
  w_.env_.Prompts.MessageBox(FromAnsi(message), QStringLiteral("Information"),
                             ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
  return false;
}

bool TDataWindowRules::ControlCanLeave(ILmxMaskControl& control) {
  // Only a changed value is checked.
  auto* edit = qobject_cast<QLineEdit*>(&control.Widget());
  // The cast gives null for a widget that is no QLineEdit; such a control has no modified flag to
  // ask here and is checked each time it is left.
  if (edit != nullptr && !edit->isModified()) return true;
  // A lookup edit must first pass the lookup check; the constraint and range are tested after
  // that.
  if (dynamic_cast<controls::TLmxLookupTableEdit*>(&control) != nullptr &&
      !w_.Links().ValidateLookupControl(control))
    return false;
  return ValidateControl(control);
}

void TDataWindowRules::UpdateEnableStates() {
  // The first setting that applies decides. An automatic entry disables the control whatever else
  // is set; a control for new records follows AppendMode and its enable condition is not looked
  // at; the condition counts last. A condition that cannot be evaluated leaves the control
  // enabled, since TestCondition then answers true.
  for (ILmxMaskControl* control : w_.Form().Controls()) {
    bool enabled = true;
    if (!control->GetAutoEntry().empty())
      enabled = false;
    else if (control->GetEnableNewOnly())
      enabled = w_.State().AppendMode;
    else if (!control->GetEnableCondition().empty())
      enabled = TestCondition(control->GetEnableCondition(), control->GetLmxName(), kEnableLabel);
    control->SetLmxEnabled(enabled);
  }
}

void TDataWindowRules::WatchDataSource() {
  if (w_.dataSet_ == nullptr) return;
  // The present state is taken as the starting point, so a data set that is already inserting when
  // the watch begins does not get its presets from the next notification.
  lastState_ = w_.dataSet_->State();
  w_.dataSource_.OnStateChange = [this](db::TDataSource&) {
    const db::TDataSetState state = w_.dataSet_->State();
    // Presets belong to the change into dsInsert. Comparing with lastState_ keeps a repeated
    // notification in the same insert from writing them again over values the user has entered.
    if (state == db::TDataSetState::dsInsert && lastState_ != state) PresetControls(*w_.dataSet_);
    lastState_ = state;
    w_.Commands().UpdateActions();
  };
}

void TDataWindowRules::PresetControls(db::TDataSet& dataSet) {
  bool prepared = false;
  for (ILmxMaskControl* control : w_.Form().Controls()) {
    const std::string preset = control->GetPreset();
    const std::string field = control->GetDataField();
    // Controls without a preset or a data field are skipped, and so are those whose field this
    // data set does not have; FieldByName below can therefore rely on the field being there.
    if (preset.empty() || field.empty() || dataSet.FindField(field) == nullptr) continue;
    try {
      // The tables are prepared once for the whole pass, and not at all if no control has a usable
      // preset. The flag is set after the call, so a preparation that throws is tried again for
      // the next control.
      if (!prepared) w_.Script().PrepareModuleTables();
      prepared = true;
      db::TVariant value;
      w_.module_->Evaluate(w_.Script().FormContext ? w_.Script().ModuleId : 0, Wide(preset), value);
      dataSet.FieldByName(field).SetValue(value);
    } catch (const std::exception& e) {
      // The error is caught inside the loop: the failing control's preset is reported and the
      // remaining controls still get theirs.
      ruleLog_.push_back(control->GetLmxName() + "." + kPresetLabel + ": " + e.what());
      if (const auto* expression = dynamic_cast<const data::ECorvoDBExpressionError*>(&e)) {
        ShowExpressionError(*expression, control->GetLmxName(), kPresetLabel);
      } else {
        w_.env_.Prompts.MessageBox(
            FromAnsi(std::string(e.what()) + ".\r\nElement: " + control->GetLmxName() +
                     "\r\nAktion: " + kPresetLabel),
            QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
      }
    }
  }
}

void TDataWindowRules::DataSetAfterScroll() {
  // The form's enter procedure runs before the formulas and enable conditions, so these work with
  // whatever it has changed. The status bar, the mark check and the actions follow last, when the
  // record's state is settled.
  w_.Presenter().RunOnEnter();
  w_.Form().RecalcFormulas();
  UpdateEnableStates();
  w_.Commands().UpdateStatusBar();
  w_.Commands().UpdateMarkCheck();
  w_.Commands().UpdateActions();
}

void TDataWindowRules::DataSetAfterPost() {
  // The presenter handles the post before the cached values are stored, so changes it makes to the
  // record come ahead of the copy.
  w_.Presenter().AfterPost();
  w_.records_->StoreCachedValues();
  w_.Commands().UpdateStatusBar();
}

// ----- script class -------------------------------------------------------------

void TDataWindowRules::RunAfterExit() {
  // Does nothing while records_ is null.
  if (w_.records_) w_.Presenter().RunAfterExit();
}

}  // namespace cvd::window
