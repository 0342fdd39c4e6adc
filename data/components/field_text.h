// The text of the fields of the application's data sets: numbers, dates and
// times shown and read in the forms of the current locale settings (German
// by default: "1.234,5", "24.12.2025"), the fixed forms (ISO dates, '.' as
// the decimal point) still read where they are unambiguous. A text that is
// no value of the field is refused with one German message that names the
// field: "Betrag: "12x" ist keine gültige Zahl."
#pragma once

#include <string>

#include "platform/db/field_text.h"
#include "platform/db/variant.h"

namespace cvd::data {

class TLocaleFieldText : public db::IFieldTextFormat {
 public:
  std::optional<std::string> GetText(const db::TField& field, bool displayText) const override;
  bool SetText(db::TField& field, const std::string& text) const override;
};

// The one instance TCvdDataSet installs; it holds no state.
const db::IFieldTextFormat& LocaleFieldText();

// A computed value as a user reads it: numbers and dates in the locale's
// forms ("2151,41", "03.07.2025"; the time left out at midnight), any other
// value in its own text. Empty for Null.
std::string LocaleValueText(const db::TVariant& value);

}  // namespace cvd::data
