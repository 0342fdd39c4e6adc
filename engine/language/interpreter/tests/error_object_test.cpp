// What scripts see of run-time errors: Fehler and the members of the Error
// object, read through compiled source texts, after each way of recording
// an error (with its catalogue message, with a given text, the error the
// services keep, clearing, codes the catalogue does not hold).
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/compiler/coder.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/error_object.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/objects/exception_class.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

class ErrorObject : public ::testing::Test {
 protected:
  void SetUp() override {
    s.Running = true;
    ASSERT_NE(s.ErrorObject(), nullptr);
  }

  // Compiles Text as a script expression and evaluates it.
  TCvdVariant Script(std::u16string_view text) {
    auto& coder = dynamic_cast<TCvdCoreCoder&>(*env.services->Coder());
    TCvdVariant v;
    EXPECT_EQ(coder.BeginSource(0, std::u16string(text)), 0);
    EXPECT_EQ(coder.CompileExpression(), 0) << env.services->GetErrorMessage();
    EXPECT_EQ(s.EvaluateDefault(0, coder.Code, v), 0) << os::WideToUtf8(text);
    return v;
  }
  int64_t Fehler() { return Script(u"Fehler").AsInteger(); }
  void ExpectError(int64_t number, std::u16string_view description, std::u16string_view message) {
    EXPECT_EQ(Script(u"Error.Number").AsInteger(), number);
    EXPECT_EQ(Script(u"Error.Nummer").AsInteger(), number);
    EXPECT_EQ(Script(u"Error.Description").Text(), description);
    EXPECT_EQ(Script(u"Error.Beschreibung").Text(), description);
    EXPECT_EQ(Script(u"Error.Message").Text(), message);
    EXPECT_EQ(Script(u"Error.Meldung").Text(), message);
  }

  TInterpreterEnvironment env;
  TCvdCoreSolver& s = *env.solver;
};

TEST_F(ErrorObject, RecordingWithAGivenTextKeepsTheTextAsTheMessagesArgument) {
  s.SetErrorObjectText(kErrUnknownIdentifier, u"Kunde");
  ExpectError(kErrUnknownIdentifier, u"Kunde", u"Unbekannter Bezeichner \"Kunde\"");
  EXPECT_EQ(Fehler(), kErrUnknownIdentifier);
}

TEST_F(ErrorObject, RecordingWithTheCatalogueKeepsTheCompleteMessage) {
  s.SetErrorObjectCode(kErrUnknownIdentifier, u"Kunde");
  // The message is not formatted a second time.
  ExpectError(kErrUnknownIdentifier, u"Unbekannter Bezeichner \"Kunde\"",
              u"Unbekannter Bezeichner \"Kunde\"");
  EXPECT_EQ(Fehler(), kErrUnknownIdentifier);
  // The seam the services call records the same way.
  s.SetErrorObject(kErrRecordNotFound, "");
  ExpectError(kErrRecordNotFound, u"Datensatz nicht gefunden", u"Datensatz nicht gefunden");
}

TEST_F(ErrorObject, ANegativeCodeClearsWithTheCatalogueButIsStoredAsGiven) {
  s.SetErrorObjectText(kErrUnknownIdentifier, u"Kunde");
  s.SetErrorObjectCode(-7, u"x");
  ExpectError(0, u"", u"");
  EXPECT_EQ(Fehler(), kErrUnknownIdentifier);
  s.SetErrorObjectText(-7, u"x");
  // Number is sign-extended; the catalogue has no message for it.
  ExpectError(-7, u"x", u"");
  EXPECT_EQ(Fehler(), -7);
}

TEST_F(ErrorObject, CodeZeroClearsTheObjectAndLeavesFehler) {
  for (const bool withText : {false, true}) {
    SCOPED_TRACE(withText);
    s.SetErrorObjectCode(kErrRecordNotFound, u"");
    if (withText) {
      s.SetErrorObjectText(0, u"ignored");
    } else {
      s.SetErrorObjectCode(0, u"ignored");
    }
    ExpectError(0, u"", u"");
    EXPECT_EQ(Fehler(), kErrRecordNotFound);
  }
}

TEST_F(ErrorObject, TheKeptErrorOfTheServicesIsTakenFor9999) {
  TCvdServices& services = *env.services;
  services.SetError(kErrRecordNotFound, "Kunden");
  s.SetErrorObjectCode(kErrorAlreadyRecorded, u"ignored");
  ExpectError(kErrRecordNotFound, u"Datensatz nicht gefunden", u"Datensatz nicht gefunden");
  EXPECT_EQ(Fehler(), kErrRecordNotFound);
  // With the given-text form the raw text is kept, and Message formats it.
  services.SetError(kErrUnknownIdentifier, "Preis");
  s.SetErrorObjectText(kErrorAlreadyRecorded, u"ignored");
  ExpectError(kErrUnknownIdentifier, u"Preis", u"Unbekannter Bezeichner \"Preis\"");
  EXPECT_EQ(Fehler(), kErrUnknownIdentifier);
}

TEST_F(ErrorObject, CodesOutsideTheCatalogueGetAGenericTextAndNoMessage) {
  struct Case {
    int16_t code;
    std::u16string argument;
    std::u16string description;
  } cases[] = {
      {500, u"", u"Unbekannter Fehler: 500"},
      {189, u"Kunde", u"Unbekannter Fehler: 189 (Kunde)"},
      {15, u"", u"Unbekannter Fehler: 15"},  // inside the range, but without text
      {32767, u"", u"Unbekannter Fehler: 32767"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    s.SetErrorObjectCode(c.code, c.argument);
    ExpectError(c.code, c.description, u"");
    EXPECT_EQ(Fehler(), c.code);
    // The given-text form keeps the text, and still has no message.
    s.SetErrorObjectText(c.code, u"frei");
    ExpectError(c.code, u"frei", u"");
  }
}

TEST_F(ErrorObject, RecordedTextsAreCutTo255Characters) {
  const std::u16string longText(400, u'x');
  s.SetErrorObjectText(kErrUnknownIdentifier, longText);
  EXPECT_EQ(Script(u"Error.Description").Text(), longText.substr(0, 255));
  s.SetErrorObjectCode(kErrUnknownIdentifier, longText);
  const std::u16string message = Script(u"Error.Description").Text();
  EXPECT_EQ(message.size(), 255u);
  EXPECT_EQ(message.substr(0, 24), u"Unbekannter Bezeichner \"");
}

TEST_F(ErrorObject, ARunTimeErrorReachesFehlerAndTheObjectThroughTheServices) {
  // No hook of the program modules: the error goes to the services, which
  // record it in the error object.
  s.OnRuntimeError = nullptr;
  TCvdVariant v;
  EXPECT_EQ(s.EvaluateDefault(0, Int(1) + Op(uint8_t{0x9A}) + Int(0), v), kErrDivisionByZero);
  EXPECT_EQ(s.ErrorObjectCode(), kErrDivisionByZero);
  ExpectError(kErrDivisionByZero, u"Division durch 0", u"Division durch 0");
  EXPECT_EQ(Fehler(), kErrDivisionByZero);
}

TEST_F(ErrorObject, TheErrorVariableIsDeclaredOnceAfterTheNineBeforeIt) {
  const uint16_t number = TCvdLanguageVariables::SystemVariableNumber(kExceptionSystemVariable);
  EXPECT_EQ(env.variables->FindSystemVariable("Error"), number);
  // Declaring again changes nothing.
  TErrorMelloObject* object = s.ErrorObject();
  EXPECT_EQ(DeclareErrorVariable(s), number);
  EXPECT_EQ(s.ErrorObject(), object);
  EXPECT_EQ(env.variables->SystemVariableCount(), kExceptionSystemVariable);
  // Error is read-only for scripts.
  auto& coder = dynamic_cast<TCvdCoreCoder&>(*env.services->Coder());
  ASSERT_EQ(coder.BeginSource(0, u"Error := Error"), 0);
  ASSERT_EQ(coder.CompileAssignment(), 0);
  TCvdVariant v;
  EXPECT_EQ(s.EvaluateDefault(0, coder.Code, v), kErrAssignToConstant);
  EXPECT_EQ(s.ErrorObject(), object);
  // A store whose system variables are not the nine gets no Error.
  env.variables->ClearSystemVariables();
  EXPECT_EQ(DeclareErrorVariable(s), 0);
  EXPECT_EQ(s.ErrorObject(), nullptr);
  // Without the object, recording still sets nothing it cannot reach.
  s.SetErrorObjectCode(kErrRecordNotFound, u"");
  EXPECT_EQ(s.ErrorObjectCode(), 0);
}

TEST_F(ErrorObject, ASecondClassNamedExceptionIsRefused) {
  const TMelloType id = RegisterExceptionClass();
  ASSERT_GE(id, mtFirstClassId);
  EXPECT_EQ(RegisterExceptionClass(), id);
  std::unique_ptr<TMelloObjectClass> other = std::make_unique<TExceptionObjectClass>();
  EXPECT_EQ(RegisterObjectClass(other), 0);
  EXPECT_NE(other, nullptr);  // stays with the caller
  EXPECT_EQ(TypeFromName("exception"), id);
}

}  // namespace
}  // namespace cvd::test
