// Text forms of the engine's calendar values.
//
// Two kinds of text: the fixed form (dd.mm.yyyy, hh:nn:ss.zzz, joined by "_")
// that files and literals use whatever the settings, and the display form
// chosen by SetDateTimeFormats and, for -1, by the current locale settings.
//
// Out-parameters follow the engine's calling convention: routines that answer
// a text or a time stamp write it into the caller's variable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/time/date_time.h"

namespace cvd {

// Display settings, both 0 at start: DateFormat -1 (locale's short date),
// 0 dd.mm.yyyy, 1 d.mm.yy, 2 m/d/yy, 3 yyyy-mm-dd; TimeFormat -1 (locale),
// 0 two-digit 24 h, 1 one-digit 24 h with "," before milliseconds,
// 2 12 h with am/pm, 3 one-digit 24 h. Thread-safe.
void SetDateTimeFormats(int16_t dateFormat, int16_t timeFormat);
int16_t DateFormat();
int16_t TimeFormat();
// The format text of the current setting; S unchanged for a setting (or a
// precision) outside the table.
void GetDateFormatString(std::string& s);
void GetTimeFormatString(int precision, std::string& s);

// Fixed forms.
// dd.mm.yyyy; empty for year 0.
void DateToStrDMY(TCvdPackedDate date, std::string& s);
// hh, hh:nn, hh:nn:ss, hh:nn:ss.zzz for precision 1, 2, 3, 4 and more; hours of
// 24 and more are written as they are (durations). Empty for negative ticks;
// S unchanged for a precision below 1.
void TicksToStr(int precision, std::string& s, TCvdTicks ticks);
void MillisecondsToStr(int32_t ms, int precision, std::string& s);
// Date text, "_" when it is not empty, time text.
void TimeStampToStr(const TCvdTimeStamp& ts, int precision, std::string& s);

// Display forms.
// Empty for year 0 or a date that is not a calendar date; at most 10 chars.
void DateToDisplayStr(TCvdPackedDate date, std::string& s);
// At most 20 chars. Raises error 43 for a time outside the day.
void MillisecondsToDisplayStr(int32_t ms, int precision, std::string& s);
// Empty when the date text is empty.
void TimeStampToDisplayStr(const TCvdTimeStamp& ts, int precision, std::string& s);
// The platform's default date-time text: the locale's short date, a blank and
// its long time, whatever the display settings. Empty for a date that is not
// a calendar date.
void TimeStampToLocaleStr(const TCvdTimeStamp& ts, std::string& s);
// Its two halves: the locale's short date and its long time; false with both
// empty for a date that is not a calendar date.
bool TimeStampToLocaleParts(const TCvdTimeStamp& ts, std::string& dateText, std::string& timeText);

// Parsers of the fixed forms: 0 for a valid text, 1 for an invalid one; they
// never throw. The empty text is valid and gives 0.
int StrToDate(std::string_view s, TCvdPackedDate& date);
int StrToTicks(std::string_view s, TCvdTicks& ticks);
int StrToMilliseconds(std::string_view s, int32_t& ms);
int StrToTimeStamp(std::string_view s, TCvdTimeStamp& ts);
int StrToMinutes(std::string_view s, int32_t& minutes);
// Tries the locale's date and time form first, then the fixed form.
int TextToTimeStamp(std::u16string_view text, TCvdTimeStamp& ts);

}  // namespace cvd
