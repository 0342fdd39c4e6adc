// Numbers, dates and times in the forms a user reads and types, through the
// current locale settings (German by default: "1.234,5", "24.12.2025",
// "14:30:00"), whatever the process's C locale. Stored texts, scripts and
// literals keep their fixed forms (number_text.h, date_text.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/time/date_time.h"

namespace cvd {

// X with the locale's decimal separator: Decimals >= 0 gives exactly that
// many decimals (rounded), Decimals < 0 the shortest text that reads back as
// X. Thousands puts the thousand separator between groups of three integer
// digits.
std::string LocaleFloatText(double x, int decimals = -1, bool thousands = false);

// Reads a number as a user types it: an optional sign, digits, the locale's
// decimal separator and decimals, blanks around it. Thousand separators may
// stand between groups of three integer digits. Without a decimal separator
// the fixed form's '.' is read as the decimal point when the text is no
// grouped number ("3.5", but "1.234" is 1234 where '.' separates thousands).
// False for anything else; Value is then untouched.
bool LocaleTextToFloat(std::string_view text, double& value);
// The same for a whole number (no decimals; a decimal part of zeros is
// accepted).
bool LocaleTextToInt(std::string_view text, int64_t& value);

// The locale's short date; the date and its long time, the time left out at
// midnight when DropMidnight; the long time alone. Empty for a time stamp
// that is not a calendar date.
std::string LocaleDateText(const TCvdTimeStamp& ts);
std::string LocaleDateTimeText(const TCvdTimeStamp& ts, bool dropMidnight);
std::string LocaleTimeText(int32_t milliseconds);

// Reads a date (and an optional time) in the locale's form, else in the
// fixed forms (dd.mm.yyyy, yyyy-mm-dd, with "hh:nn[:ss]" after a blank).
// False for a text that is no calendar date or no time of day.
bool LocaleTextToTimeStamp(std::string_view text, TCvdTimeStamp& ts);
// A time of day: hours and minutes, optional seconds, between the locale's
// time separators.
bool LocaleTextToTime(std::string_view text, int32_t& milliseconds);

}  // namespace cvd
