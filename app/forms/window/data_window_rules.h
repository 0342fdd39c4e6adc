// A data window's form rules and the data set's events they follow: the
// validity rule and its message, the form's procedure names, a control's
// constraint, range and lookup check, the enable conditions, the preset
// values of a new record. Each rule is compiled and evaluated in the form's
// module; one that fails is shown (ExpressionErrors, else a message box)
// and logged, and counts as met. Owned by the window.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "platform/db/dataset.h"

namespace cvd::controls {
class ILmxMaskControl;
}
namespace cvd::data {
class ECorvoDBExpressionError;
}

namespace cvd::window {

class IExpressionErrorDisplay;
class TLmxDataWindow;

class TDataWindowRules {
 public:
  explicit TDataWindowRules(TLmxDataWindow& window) : w_(window) {}
  TDataWindowRules(const TDataWindowRules&) = delete;
  TDataWindowRules& operator=(const TDataWindowRules&) = delete;

  // The expression error display (not owned); without it the error shows
  // as a message box.
  IExpressionErrorDisplay* ExpressionErrors = nullptr;
  // One line per rule that did not compile or evaluate (the rule stays and
  // counts as met).
  const std::vector<std::string>& RuleLog() const { return ruleLog_; }

  // Setters that keep the old text when the new one does not compile.
  bool SetValidityCondition(const std::string& condition);
  void SetValidityErrorMessage(const std::string& message);
  bool SetMelloOnOpen(const std::string& name);
  bool SetMelloOnClose(const std::string& name);
  bool SetMelloOnEnter(const std::string& name);
  bool SetMelloOnExit(const std::string& name);
  bool SetMelloAfterExit(const std::string& name);
  bool CheckValidityCondition(const std::string& condition);
  bool CheckEventProcedure(const std::string& name, const std::string& objectLabel,
                           const std::string& propertyLabel);
  // Checks the form's rule and procedure names once it is read: each one
  // that does not compile is shown and logged, and stays.
  void CheckFormRules();
  // An empty condition, and one that fails to evaluate, is met.
  bool TestCondition(const std::string& condition, const std::string& objectLabel,
                     const std::string& propertyLabel);
  void ShowExpressionError(const data::ECorvoDBExpressionError& error,
                           const std::string& objectLabel, const std::string& propertyLabel);
  bool CheckRange(const std::string& expression, const std::string& minimum,
                  const std::string& label, const std::string& maximum);
  bool ValidateControl(controls::ILmxMaskControl& control);
  bool ControlCanLeave(controls::ILmxMaskControl& control);
  void UpdateEnableStates();
  void RunAfterExit();

  // The data set's events; a new record (insert) takes the controls'
  // preset values once the window's data source watches its state.
  void WatchDataSource();
  void PresetControls(db::TDataSet& dataSet);
  void DataSetAfterScroll();
  void DataSetAfterPost();

 private:
  // The rule failed to compile or evaluate: shown and logged.
  void RuleError(const std::exception& error, const std::string& objectLabel,
                 const std::string& propertyLabel);
  bool SetProcedure(std::string& field, const std::string& name, const char* label);

  TLmxDataWindow& w_;
  std::vector<std::string> ruleLog_;
  db::TDataSetState lastState_ = db::TDataSetState::dsInactive;
};

}  // namespace cvd::window
