// Recording run-time errors for scripts: Fehler and the Error object.
#include "engine/language/interpreter/error_object.h"

#include <memory>
#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/objects/exception_class.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/symbols/variable_objects.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Records script run-time errors in two places, the Fehler system variable and the object held by
// the Error system variable. DeclareErrorVariable has to run once the system variables before
// Error's slot exist. From then on the recording methods find the object through ErrorObject on
// each call. Without an object they still set Fehler, and the readers return 0 or an empty text.
// Cut shortens a text to kExceptionTextLimit UTF-16 units.
std::u16string Cut(std::u16string text) {
  if (text.size() > kExceptionTextLimit) text.resize(kExceptionTextLimit);
  return text;
}

}  // namespace

uint16_t DeclareErrorVariable(TCvdCoreSolver& solver) {
  TCvdLanguageVariables* variables = solver.Variables();
  if (variables == nullptr) return 0;
  const uint16_t number = TCvdLanguageVariables::SystemVariableNumber(kExceptionSystemVariable);
  // A repeated call creates nothing: it returns the existing number if the slot resolves to an
  // error object, otherwise 0.
  if (variables->SystemVariableCount() >= kExceptionSystemVariable) {
    return solver.ErrorObject() != nullptr ? number : 0;
  }
  // The new variable is appended, so it gets the right number only when exactly the slots before
  // it are filled.
  if (variables->SystemVariableCount() != kExceptionSystemVariable - 1) return 0;
  const TMelloType classId = RegisterExceptionClass();
  if (classId == 0) return 0;
  const uint16_t handle = solver.Objects().CreateObject(classId);
  if (handle == 0) return 0;
  auto variable = std::make_unique<TCvdSingleVariable>("Error", kVarReadOnly, 0, classId);
  TCvdVariant value;
  SetVariantObject(value, classId, handle, false);
  variable->SetValue(value);
  variables->AddSystemVariable(std::move(variable));
  return number;
}

// ---- the recording operations of the interpreter ----------------------------------------

TErrorMelloObject* TCvdCoreSolver::ErrorObject() const {
  if (variables_ == nullptr) return nullptr;
  TCvdVariable* variable = variables_->GetSystemVariable(kExceptionSystemVariable);
  if (variable == nullptr || !IsObjectType(variable->Type)) return nullptr;
  TCvdVariant value;
  variable->GetValue(value);
  // The variable holds only an object id, so the lookup runs on each call; an object of another
  // class gives null through the cast.
  return dynamic_cast<TErrorMelloObject*>(objects_.GetObject(value.ObjectId()));
}

int16_t TCvdCoreSolver::ErrorObjectCode() const {
  const TErrorMelloObject* object = ErrorObject();
  return object != nullptr ? object->Code() : 0;
}

std::u16string TCvdCoreSolver::ErrorObjectMessage() const {
  const TErrorMelloObject* object = ErrorObject();
  return object != nullptr ? object->Text() : std::u16string();
}

void TCvdCoreSolver::SetErrorObjectCode(int16_t code, std::u16string_view argument) {
  TErrorMelloObject* object = ErrorObject();
  if (code < 0) code = 0;
  // Code 0, or a negative one raised to 0 above, clears the object but leaves Fehler as it was.
  if (code == 0) {
    if (object != nullptr) object->Clear();
    return;
  }
  std::u16string message;
  if (code == kErrorAlreadyRecorded) {
    // The services keep their error negated.
    code = static_cast<int16_t>(-services_.ErrorCode());
    message = Cut(os::AnsiToWide(services_.GetErrorMessage()));
  } else {
    message = ErrorMessageText(code, argument);
  }
  if (variables_ != nullptr) variables_->SetSystemVariable(kFehlerSystemVariable, code);
  if (object != nullptr) object->Record(code, message, true);
}

// Unlike SetErrorObjectCode, this stores the caller's text as the message itself, unless the error
// is already recorded in the services.
void TCvdCoreSolver::SetErrorObjectText(int16_t code, std::u16string_view text) {
  TErrorMelloObject* object = ErrorObject();
  if (code == 0) {
    if (object != nullptr) object->Clear();
    return;
  }
  std::u16string stored(text);
  if (code == kErrorAlreadyRecorded) {
    code = static_cast<int16_t>(-services_.ErrorCode());
    stored = os::AnsiToWide(services_.ErrorText());
  }
  if (variables_ != nullptr) variables_->SetSystemVariable(kFehlerSystemVariable, code);
  if (object != nullptr) object->Record(code, Cut(std::move(stored)), false);
}

// The text is passed on as the argument for the code's message, not as the finished message.
void TCvdCoreSolver::SetErrorObject(uint16_t code, std::string_view text) {
  SetErrorObjectCode(static_cast<int16_t>(code), os::AnsiToWide(text));
}

}  // namespace cvd
