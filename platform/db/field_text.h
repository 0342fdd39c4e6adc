// IFieldTextFormat: how a data set's fields show their values as text and
// read typed text back (TField::Text, DisplayText, SetText). Without one a
// field uses its own locale-free forms (AsString: '.' as the decimal point,
// ISO dates); a data set of the application installs one that follows the
// user's regional settings. AsString and SetAsString never go through it, so
// exports, scripts and stored texts keep their fixed forms.
#pragma once

#include <optional>
#include <string>

namespace cvd::db {

class TField;

class IFieldTextFormat {
 public:
  virtual ~IFieldTextFormat() = default;
  // Field's value as edit text (DisplayText false) or shown text; nullopt
  // leaves the field's own text. Called only for a field with a value.
  virtual std::optional<std::string> GetText(const TField& field, bool displayText) const = 0;
  // Stores Text into Field and answers true, or answers false to leave it to
  // the field's SetAsString. A text it cannot read raises EConvertError
  // whose message names the field.
  virtual bool SetText(TField& field, const std::string& text) const = 0;
};

}  // namespace cvd::db
