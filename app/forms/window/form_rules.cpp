// The rule messages.
#include "app/forms/window/form_rules.h"

namespace cvd::window {

std::string RecordValidityMessage(const std::string& own, const std::string& condition) {
  if (!own.empty()) return own;
  return "Die Eingabe muss die Bedingung \"" + condition + "\" erf\xFCllen";
}

std::string ControlConstraintMessage(const std::string& own, const std::string& constraint) {
  if (!own.empty()) return own;
  return "Eintrag muss die Bedingung \"" + constraint + "\" erf\xFCllen";
}

std::string LookupErrorMessage(const std::string& controlName, const std::string& error) {
  // The literal is split after each \xFC because a hex escape takes in all hex digits that follow,
  // and the "b" and "f" here would be read as part of it.
  return "Beim Verlassen des Feldes " + controlName +
         " ist ein Fehler aufgetreten. Bitte \xFC"
         "berpr\xFC"
         "fen Sie die Eigenschaften des LookupTable Elements.\r\n" +
         error;
}

// Expects at least one limit: with both empty, the last text would quote an empty maximum.
std::string RangeMessage(const std::string& minimum, const std::string& maximum) {
  if (!minimum.empty() && !maximum.empty())
    return "Eintrag muss zwischen \"" + minimum + "\" und \"" + maximum + "\" liegen.";
  if (!minimum.empty()) return "Eintrag darf nicht kleiner sein als \"" + minimum + "\".";
  return "Eintrag darf nicht gr\xF6\xDF"
         "er sein als \"" +
         maximum + "\".";
}

// A field "Kunde.Alter" gives "$Kunde.Alter"; with no field, a control "Preis" gives
// "StrToReal(Preis.Text)".
std::string RangeExpression(const std::string& qualifiedField, const std::string& controlName) {
  if (!qualifiedField.empty()) return "$" + qualifiedField;
  return "StrToReal(" + controlName + ".Text)";
}

}  // namespace cvd::window
