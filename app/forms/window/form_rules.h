// The texts and the error report of a form's rules, without widgets: the
// messages of a failed validity rule, constraint or range (Windows-1252, as
// the form stores its texts), and what the expression error display shows
// for a condition or expression that does not compile or evaluate.
#pragma once

#include <string>

namespace cvd::window {

// The object label of the form itself, and the property labels of the
// rules in messages.
inline constexpr const char* kFormLabel = "Formular";
inline constexpr const char* kValidityLabel = "G\xFCltigkeitsbedingung";
inline constexpr const char* kRangeLabel = "G\xFCltigkeitsbereich";
inline constexpr const char* kEnableLabel = "Aktivierungsbedingung";
inline constexpr const char* kPresetLabel = "Vorgabe";
inline constexpr const char* kOnOpenLabel =
    "Beim\xD6"
    "ffnen";
inline constexpr const char* kOnCloseLabel =
    "BeimSchlie\xDF"
    "en";
inline constexpr const char* kOnEnterLabel = "BeimBetreten";
inline constexpr const char* kOnExitLabel = "BeimVerlassen";
inline constexpr const char* kAfterExitLabel = "NachVerlassen";

// The record's message: Own when set, else the standard text naming the
// condition.
std::string RecordValidityMessage(const std::string& own, const std::string& condition);
// A control's constraint message likewise.
std::string ControlConstraintMessage(const std::string& own, const std::string& constraint);
// A failed range: both limits, only a minimum or only a maximum.
std::string RangeMessage(const std::string& minimum, const std::string& maximum);
// The range's expression: the qualified data field, or for a control
// without one the number its text shows.
std::string RangeExpression(const std::string& qualifiedField, const std::string& controlName);
// A lookup field whose check failed on an error (its lookup table or key
// fields named wrongly): the field's name and the error's text.
std::string LookupErrorMessage(const std::string& controlName, const std::string& error);

// What the expression error display shows (the texts in Windows-1252).
struct TExpressionErrorReport {
  std::string Title;    // "Fehler im Audruck"
  std::string Element;  // object label "." property label
  std::string Reason;   // the error's message "."
  std::u16string Expression;
  std::u16string Behind;  // the text behind the error position
  int ErrorNumber = 0;
};

// The shared expression error display; the frame joins it.
class IExpressionErrorDisplay {
 public:
  virtual ~IExpressionErrorDisplay() = default;
  virtual void ShowExpressionError(const TExpressionErrorReport& report) = 0;
};

}  // namespace cvd::window
