// The user's regional settings as the engine sees them: date and time formats,
// date, time and number separators and the names of weekdays and months. One
// process-wide current instance, German by default, replaceable (tests, or an
// application that reads the user's settings).
//
// Texts are Windows-1252. Formats use the date-time format notation of the
// date routines (d, dd, ddd, dddd, m, mm, mmm, mmmm, yy, yyyy, h, hh, n, nn,
// s, ss, z, zzz, am/pm, a/p; "/" and ":" stand for the separators below; text
// in quotes is literal).
#pragma once

#include <array>
#include <string>

namespace cvd {

struct TCvdLocaleSettings {
  std::string ShortDateFormat = "dd.mm.yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  char DateSeparator = '.';
  char TimeSeparator = ':';
  // Numbers a user reads and types: "1.234,5".
  char DecimalSeparator = ',';
  char ThousandSeparator = '.';
  // Sunday first.
  std::array<std::string, 7> ShortDayNames{"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  std::array<std::string, 7> LongDayNames{"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                          "Donnerstag", "Freitag", "Samstag"};
  // January first.
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "M\xE4r", "Apr", "Mai", "Jun",
                                              "Jul", "Aug", "Sep",    "Okt", "Nov", "Dez"};
  std::array<std::string, 12> LongMonthNames{"Januar",    "Februar", "M\xE4rz",  "April",
                                             "Mai",       "Juni",    "Juli",     "August",
                                             "September", "Oktober", "November", "Dezember"};
};

// The current settings. The reference stays valid until the next
// SetLocaleSettings; readers on other threads must not race with a change.
const TCvdLocaleSettings& LocaleSettings();

// Makes Settings the current instance; nullptr restores the German defaults.
// The caller keeps ownership and must outlive its installation.
void SetLocaleSettings(const TCvdLocaleSettings* settings);

}  // namespace cvd
