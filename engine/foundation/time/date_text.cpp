// Text forms of calendar values. Sections: formatting, parsing.
#include "engine/foundation/time/date_text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/time/calendar_constants.h"
#include "engine/foundation/time/locale_settings.h"
#include "platform/os/local_time.h"
#include "platform/os/text_codec.h"

namespace cvd {

using namespace calendar_internal;

// ============================================================================
// Formatting
// ============================================================================

namespace {

// Format numbers shared by the whole process. -1 selects the locale's formats, 0 and above the
// fixed ones listed in GetDateFormatString and GetTimeFormatString.
std::atomic<int16_t> dateFormat{0};
std::atomic<int16_t> timeFormat{0};

// The zero defaults let a caller fill the date half or the time half alone.
struct TDateTimeFields {
  int Year = 0, Month = 0, Day = 0, DayOfWeek = 0;  // DayOfWeek: Sunday 0
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// The prefix must be given in lower case, since the text side alone is lowered. pos may equal the
// text's size but not exceed it, because the subtraction is unsigned.
bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view prefix) {
  if (text.size() - pos < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != prefix[i]) return false;
  return true;
}

// Pads with zeros but does not cut: 7 with two digits gives "07", and 123 gives "123".
void AppendNumber(std::string& out, int64_t value, int minDigits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*lld", minDigits, static_cast<long long>(value));
  out += buffer;
}

// Whether a 12-hour marker (am/pm or a/p) follows in the format text, outside
// quotes; it turns every hour before it into a 12-hour clock.
bool TwelveHourMarkerFollows(std::string_view format, size_t pos) {
  // Holds the quote character that opened the current quoted stretch, 0 outside one; the other
  // kind inside it is plain text.
  char quote = 0;
  for (size_t i = pos; i < format.size(); ++i) {
    char c = format[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p")) {
      return true;
    }
  }
  return false;
}

// The platform's date-time formatting for the notation of the format tables.
std::string FormatDateTime(std::string_view format, const TDateTimeFields& f,
                           const TCvdLocaleSettings& locale) {
  std::string out;
  // Tells the two meanings of "m" apart: after an hour it is the minute, so "hh:mm" and "mm/yyyy"
  // both read correctly.
  bool lastWasHour = false;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Length of the run of the same letter, whatever its case. The cases below may shorten it, and
    // the loop then advances by what was used, so the remainder starts a new token.
    size_t run = 1;
    while (i + run < format.size() &&
           std::tolower(static_cast<unsigned char>(format[i + run])) == lower)
      ++run;
    bool hourToken = false;
    // Quoted text is copied as it stands, so a quoted '/' or ':' is not replaced by the locale's
    // separator. Without a closing quote the rest of the format is copied.
    if (c == '"' || c == '\'') {
      size_t end = format.find(c, i + 1);
      if (end == std::string_view::npos) end = format.size();
      out.append(format.substr(i + 1, end - i - 1));
      i = end < format.size() ? end + 1 : end;
      continue;
    }
    // Tested before the switch, where the 'a' would be copied as plain text and the 'm' taken for
    // a month. The case of the first letter decides the case of the output.
    if (StartsWithNoCase(format, i, "am/pm")) {
      bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
      out += f.Hour >= 12 ? (upper ? "PM" : "pm") : (upper ? "AM" : "am");
      i += 5;
      continue;
    }
    if (StartsWithNoCase(format, i, "a/p")) {
      bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
      out += f.Hour >= 12 ? (upper ? 'P' : 'p') : (upper ? 'A' : 'a');
      i += 3;
      continue;
    }
    switch (lower) {
      case 'y':
        // One or two letters give the last two digits, so 2005 becomes "05"; longer runs give the
        // year with at least four.
        if (run <= 2)
          AppendNumber(out, f.Year % 100, 2);
        else
          AppendNumber(out, f.Year, 4);
        break;
      case 'm':
        // A run of three or more is a month name even after an hour.
        if (lastWasHour && run <= 2) {
          AppendNumber(out, f.Minute, static_cast<int>(run));
        } else if (run <= 2) {
          AppendNumber(out, f.Month, static_cast<int>(run));
        } else {
          run = std::min<size_t>(run, 4);
          const auto& names = run == 3 ? locale.ShortMonthNames : locale.LongMonthNames;
          // A time formatted alone has month 0, for which there is no name to index.
          if (f.Month >= 1 && f.Month <= 12) out += names[f.Month - 1];
        }
        break;
      case 'd':
        run = std::min<size_t>(run, 4);
        if (run <= 2)
          AppendNumber(out, f.Day, static_cast<int>(run));
        else
          out += (run == 3 ? locale.ShortDayNames : locale.LongDayNames)[f.DayOfWeek];
        break;
      case 'h': {
        run = std::min<size_t>(run, 2);
        int hour = f.Hour;
        // The marker stands behind the hour, so it has to be looked for ahead. With one, hour 0
        // becomes 12, 13 becomes 1 and 12 stays.
        if (TwelveHourMarkerFollows(format, i + run)) {
          hour %= 12;
          if (hour == 0) hour = 12;
        }
        AppendNumber(out, hour, static_cast<int>(run));
        hourToken = true;
        break;
      }
      case 'n':
        run = std::min<size_t>(run, 2);
        AppendNumber(out, f.Minute, static_cast<int>(run));
        break;
      case 's':
        run = std::min<size_t>(run, 2);
        AppendNumber(out, f.Second, static_cast<int>(run));
        break;
      case 'z':
        // 5 milliseconds are "005" under zzz and "5" under a single z.
        run = run >= 3 ? 3 : 1;
        AppendNumber(out, f.Millisecond, static_cast<int>(run));
        break;
      case '/':
        // One separator per character, so a doubled one in the format is written twice.
        run = 1;
        out += locale.DateSeparator;
        break;
      case ':':
        run = 1;
        out += locale.TimeSeparator;
        break;
      default:
        run = 1;
        out += c;
        break;
    }
    // Blanks and separators between an hour and "m" keep "m" a minute.
    if (hourToken)
      lastWasHour = true;
    else if (std::isalpha(static_cast<unsigned char>(c)))
      lastWasHour = false;
    i += run;
  }
  return out;
}

// Fixed-width pieces of the fixed forms: hh, nn, ss (at least two digits) and
// zzz.
void AppendFixedTime(std::string& s, int64_t hours, int minutes, int seconds, int msec,
                     int precision) {
  // The hours are not limited to a day: a duration of 100 hours starts with "100".
  AppendNumber(s, hours, 2);
  // Each step of precision adds one piece: 1 gives "13", 2 "13:05", 3 "13:05:09" and 4
  // "13:05:09.007".
  if (precision >= 2) {
    s += ':';
    AppendNumber(s, minutes, 2);
  }
  if (precision >= 3) {
    s += ':';
    AppendNumber(s, seconds, 2);
  }
  if (precision >= 4) {
    s += '.';
    AppendNumber(s, msec, 3);
  }
}

}  // namespace

void SetDateTimeFormats(int16_t newDateFormat, int16_t newTimeFormat) {
  dateFormat.store(newDateFormat);
  timeFormat.store(newTimeFormat);
}

int16_t DateFormat() { return dateFormat.load(); }
int16_t TimeFormat() { return timeFormat.load(); }

void GetDateFormatString(std::string& s) {
  // An unknown format number leaves s as it was. The separators of the fixed formats are quoted so
  // that the locale cannot replace them.
  switch (dateFormat.load()) {
    case -1: s = LocaleSettings().ShortDateFormat; break;
    case 0: s = "dd\".\"mm\".\"yyyy"; break;
    case 1: s = "d\".\"mm\".\"yy"; break;
    case 2: s = "m\"/\"d\"/\"yy"; break;
    case 3: s = "yyyy\"-\"mm\"-\"dd"; break;
    default: break;
  }
}

void GetTimeFormatString(int precision, std::string& s) {
  // Rows are the time formats 0 to 3, columns the precision less one. Rows 1 and 3 differ in the
  // mark before the milliseconds.
  static constexpr const char* kFormats[4][4] = {
      {"hh", "hh\":\"nn", "hh\":\"nn\":\"ss", "hh\":\"nn\":\"ss\".\"zzz"},
      {"h", "h\":\"nn", "h\":\"nn\":\"ss", "h\":\"nn\":\"ss\",\"zzz"},
      {"h am/pm", "h\":\"nn am/pm", "h\":\"nn\":\"ss am/pm", "h\":\"nn\":\"ss\".\"zzz am/pm"},
      {"h", "h\":\"nn", "h\":\"nn\":\"ss", "h\":\"nn\":\"ss\".\"zzz"},
  };
  // Keeps the column index in range; s then stays unchanged.
  if (precision < 1 || precision > 4) return;
  int16_t format = timeFormat.load();
  if (format == -1) {
    // The locale has two time formats, so precisions 1 and 2 share the short one and 3 and 4 the
    // long one.
    s = precision <= 2 ? LocaleSettings().ShortTimeFormat : LocaleSettings().LongTimeFormat;
  } else if (format >= 0 && format <= 3) {
    s = kFormats[format][precision - 1];
  }
}

void DateToStrDMY(TCvdPackedDate date, std::string& s) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  s.clear();
  // Year 0 stands for no date and gives an empty text, which TimeStampToStr uses to leave out its
  // '_'.
  if (year == 0) return;
  AppendNumber(s, day, 2);
  s += '.';
  AppendNumber(s, month, 2);
  s += '.';
  AppendNumber(s, year, 4);
}

void TicksToStr(int precision, std::string& s, TCvdTicks ticks) {
  // A precision below 1 leaves s untouched, whereas negative ticks empty it.
  if (precision < 1) return;
  s.clear();
  if (ticks < 0) return;
  int64_t hours;
  int minutes, seconds, msec, subMs;
  DecodeTicks(ticks, hours, minutes, seconds, msec, subMs);
  AppendFixedTime(s, hours, minutes, seconds, msec, precision);
}

void MillisecondsToStr(int32_t ms, int precision, std::string& s) {
  TicksToStr(precision, s, MillisecondsToTicks(ms));
}

void TimeStampToStr(const TCvdTimeStamp& ts, int precision, std::string& s) {
  std::string dateText;
  DateToStrDMY(ts.Date, dateText);
  std::string timeText;
  MillisecondsToStr(ts.Time, precision, timeText);
  // A full result looks like "05.03.2024_13:05"; without a date the time stands alone.
  s = dateText;
  if (!s.empty()) s += '_';
  s += timeText;
}

void DateToDisplayStr(TCvdPackedDate date, std::string& s) {
  s.clear();
  int year, month, day;
  DecodeDate(date, year, month, day);
  // s is already empty here, and TimeStampToDisplayStr takes that as the sign of a missing or
  // impossible date.
  if (year == 0 || !IsCalendarDate(year, month, day)) return;
  std::string format;
  GetDateFormatString(format);
  TDateTimeFields fields;
  fields.Year = year;
  fields.Month = month;
  fields.Day = day;
  // The 5 shifts the day number so that Sunday becomes 0. Day 719529, 1 January 1970: (719529 + 5)
  // mod 7 = 4, a Thursday.
  fields.DayOfWeek = static_cast<int>(FloorMod(int64_t{DateToDayNumber(date)} + 5, 7));
  // Ten characters are just enough for dd.mm.yyyy; a longer text from a locale format is cut.
  s = FormatDateTime(format, fields, LocaleSettings()).substr(0, 10);
}

void MillisecondsToDisplayStr(int32_t ms, int precision, std::string& s) {
  // An out-of-range time throws here, while TicksToStr answers negative ticks with an empty text.
  if (ms < 0 || ms >= kMillisecondsPerDay)
    throw ECvdEngineText(kErrOutOfRange, "Invalid argument to time encode");
  std::string format;
  // The format starts empty and stays so for a precision outside 1 to 4, which makes the result
  // empty too.
  GetTimeFormatString(precision, format);
  TDateTimeFields fields;
  // Mind the argument order: the milliseconds come before the seconds.
  DecodeMilliseconds(ms, fields.Hour, fields.Minute, fields.Millisecond, fields.Second);
  s = FormatDateTime(format, fields, LocaleSettings()).substr(0, 20);
}

void TimeStampToDisplayStr(const TCvdTimeStamp& ts, int precision, std::string& s) {
  std::string dateText;
  DateToDisplayStr(ts.Date, dateText);
  // Returns before the time is formatted, so an invalid time next to an empty date does not throw.
  if (dateText.empty()) {
    s.clear();
    return;
  }
  std::string timeText;
  MillisecondsToDisplayStr(ts.Time, precision, timeText);
  s = dateText;
  // Two fixed formats 0 are joined by '_', other combinations by a blank. StrToTimeStamp splits at
  // either.
  s += dateFormat.load() == 0 && timeFormat.load() == 0 ? '_' : ' ';
  s += timeText;
}

bool TimeStampToLocaleParts(const TCvdTimeStamp& ts, std::string& dateText, std::string& timeText) {
  dateText.clear();
  timeText.clear();
  TDateTimeFields fields;
  DecodeDate(ts.Date, fields.Year, fields.Month, fields.Day);
  // Refuses a bad time by returning false, with both texts already emptied, instead of throwing as
  // the display form does.
  if (fields.Year == 0 || !IsCalendarDate(fields.Year, fields.Month, fields.Day) || ts.Time < 0 ||
      ts.Time >= kMillisecondsPerDay) {
    return false;
  }
  fields.DayOfWeek = static_cast<int>(FloorMod(int64_t{DateToDayNumber(ts.Date)} + 5, 7));
  DecodeMilliseconds(ts.Time, fields.Hour, fields.Minute, fields.Millisecond, fields.Second);
  const TCvdLocaleSettings& locale = LocaleSettings();
  // Uses the locale's formats whatever SetDateTimeFormats chose, and does not cut the texts.
  dateText = FormatDateTime(locale.ShortDateFormat, fields, locale);
  timeText = FormatDateTime(locale.LongTimeFormat, fields, locale);
  return true;
}

void TimeStampToLocaleStr(const TCvdTimeStamp& ts, std::string& s) {
  std::string timeText;
  // The date part is written straight into s, so a failure leaves s empty.
  if (!TimeStampToLocaleParts(ts, s, timeText)) return;
  s += ' ';
  s += timeText;
}

// ============================================================================
// Parsing
// ============================================================================

namespace {

// Reads an optional separator and then up to five digits: digits are taken
// while the value so far is below 10000. Pos is 0-based here. The result is 0
// when no digit follows; a missing separator leaves Pos where it was.
int ParseNumber(std::string_view s, char separator, size_t& pos) {
  if (separator != 0) {
    // Lets trailing parts be left out: they read as 0 and the position does not move, so a wrong
    // separator shows up later as unread text.
    if (pos >= s.size() || s[pos] != separator) return 0;
    ++pos;
  }
  int value = 0;
  // The bound caps the value at 99999, so it cannot overflow. "123456" reads as 12345 and leaves
  // the 6 to the caller, who finds text left over. Leading zeros do not use up the limit.
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && value < 10000) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  return value;
}

// Hours, minutes, seconds and milliseconds of a fixed-form time; false for an
// invalid text.
bool ParseTimeParts(std::string_view s, int& hour, int& min, int& msec, int& sec) {
  size_t pos = 0;
  hour = ParseNumber(s, 0, pos);
  min = ParseNumber(s, ':', pos);
  sec = ParseNumber(s, ':', pos);
  // The digits behind the point are a plain count of milliseconds: "1:00:00.5" means 5 of them.
  msec = ParseNumber(s, '.', pos);
  if (pos < s.size()) {
    std::string_view rest = s.substr(pos);
    // What is left may be one blank and a two-letter marker, nothing more. The size test also
    // keeps the comparisons below inside the text.
    if (rest.size() != 3 || rest[0] != ' ') return false;
    bool pm = StartsWithNoCase(rest, 1, "pm");
    if (!pm && !StartsWithNoCase(rest, 1, "am")) return false;
    if (hour < 1 || hour > 12 || min >= 60 || sec >= 60 || msec >= 1000) return false;
    // 12 am is hour 0 and 12 pm hour 12, so 12 is reduced before the afternoon's 12 is added.
    if (hour == 12) hour = 0;
    if (pm) hour += 12;
    return true;
  }
  if (hour < 24 && min < 60 && sec < 60 && msec < 1000) return true;
  // 24:00 is accepted as the end of a day, with nothing but zeros after the hour.
  return hour == 24 && min == 0 && sec == 0 && msec == 0;
}

}  // namespace

int StrToTicks(std::string_view s, TCvdTicks& ticks) {
  int hour, min, msec, sec;
  if (!ParseTimeParts(s, hour, min, msec, sec)) {
    // The output is zeroed for an invalid text, and the result 1 tells it from a real midnight.
    ticks = 0;
    return 1;
  }
  ticks = hour * kTicksPerHour + min * kTicksPerMinute + sec * kTicksPerSecond +
          msec * kTicksPerMillisecond;
  return 0;
}

int StrToMilliseconds(std::string_view s, int32_t& ms) {
  int hour, min, msec, sec;
  if (!ParseTimeParts(s, hour, min, msec, sec)) {
    ms = 0;
    return 1;
  }
  // The largest value is 24 hours, 86'400'000, well within 32 bits.
  ms = hour * 3'600'000 + min * 60'000 + sec * 1000 + msec;
  return 0;
}

int StrToDate(std::string_view s, TCvdPackedDate& date) {
  date = 0;
  // An empty text is a valid "no date": the result is 0 and the date stays 0.
  if (s.empty()) return 0;
  // The separator also fixes the order of the parts: '.' means day, month, year; '/' month, day,
  // year; '-' year, month, day.
  char separator = s.find('.') != std::string_view::npos   ? '.'
                   : s.find('/') != std::string_view::npos ? '/'
                                                           : '-';
  size_t pos = 0;
  int first = ParseNumber(s, 0, pos);
  // The year is first in the '-' form, and its number of digits decides below whether a century is
  // added.
  size_t firstDigits = pos;
  int second = ParseNumber(s, separator, pos);
  size_t yearStart = pos;
  int third = ParseNumber(s, separator, pos);
  // Catches mixed separators, a fourth part and numbers that are too long, since ParseNumber stops
  // in front of them.
  if (pos != s.size()) return 1;
  int day, month, year;
  size_t yearDigits;
  if (separator == '-') {
    year = first;
    yearDigits = firstDigits;
    month = second;
    day = third;
  } else {
    if (separator == '.') {
      day = first;
      month = second;
    } else {
      month = first;
      day = second;
    }
    year = third;
    yearDigits = pos - yearStart;
    // The count began at the separator. "1.2." therefore has 1 - 1 = 0 year digits and is refused
    // below.
    if (yearDigits > 0) --yearDigits;  // the separator
  }
  // A date without a year is not a date.
  if (yearDigits == 0) return 1;
  // The digits typed decide, not the value: "29" becomes 2029 and "30" 1930, but "0029" stays year
  // 29.
  if (yearDigits < 3) year += year < 30 ? 2000 : 1900;
  // Checked before packing, so that date stays 0 for a day such as 31.02.
  if (EncodeDateChecked(year, month, day) < 0) return 1;
  date = EncodeDatePacked(year, month, day);
  return 0;
}

int StrToTimeStamp(std::string_view s, TCvdTimeStamp& ts) {
  ts = TCvdTimeStamp{};
  // The underscore goes first because a time may hold a blank of its own: "05.03.2024_1:05 pm"
  // must not be split before "pm".
  size_t split = s.find('_');
  if (split == std::string_view::npos) split = s.find(' ');
  // A separator at the very start leaves no date in front of it.
  if (split == 0) return 1;
  std::string_view timeText;
  bool hasTime = false;
  int result;
  // A text with a colon and no separator is a time alone and is placed on 1 January of year 1.
  if (split == std::string_view::npos && s.find(':') != std::string_view::npos) {
    ts.Date = EncodeDatePacked(1, 1, 1);
    timeText = s;
    hasTime = true;
    result = 0;
  } else {
    result = StrToDate(s.substr(0, split), ts.Date);
    if (split != std::string_view::npos) {
      timeText = s.substr(split + 1);
      hasTime = true;
    }
  }
  // A date without a time ends here, with the time left at 0.
  if (result != 0 || !hasTime) return result;
  result = StrToMilliseconds(timeText, ts.Time);
  // "24:00" is a duration's end, not a time of day: a time stamp whose time
  // is a whole day would be refused by every routine that reads it.
  if (result == 0 && ts.Time >= kMillisecondsPerDay) {
    ts.Time = 0;
    return 1;
  }
  return result;
}

int StrToMinutes(std::string_view s, int32_t& minutes) {
  minutes = 0;
  if (s.empty()) return 0;
  size_t pos = 0;
  int hour = ParseNumber(s, 0, pos);
  int min = 0;
  // Two notations: with a colon the text must end after the minutes; without one, an am/pm marker
  // is required, as in "1.30 pm", which gives 13 * 60 + 30 = 810.
  if (pos < s.size() && s[pos] == ':') {
    min = ParseNumber(s, ':', pos);
    if (pos != s.size()) return 1;
  } else {
    min = ParseNumber(s, '.', pos);
    while (pos < s.size() && s[pos] == ' ') ++pos;
    bool pm = StartsWithNoCase(s, pos, "pm");
    if (!pm && !StartsWithNoCase(s, pos, "am")) return 1;
    // Nothing may follow the marker.
    if (pos + 2 != s.size()) return 1;
    if (hour == 12) hour = 0;
    if (pm) hour += 12;
  }
  // 24:00 is allowed and gives 1440, one more than the last minute of the day.
  if (!((hour < 24 && min < 60) || (hour == 24 && min == 0))) return 1;
  minutes = hour * 60 + min;
  return 0;
}

namespace {

// The platform's reading of a date and time under the locale's settings:
// a date of two or three numbers between date separators, in the order of the
// short date format, then optionally blanks and a time of hours and minutes
// (seconds and ".milliseconds" optional) between time separators and an
// optional am/pm; or a time alone, on the platform's day 0.
bool LocaleTextToTimeStamp(std::string_view s, TCvdTimeStamp& ts) {
  const TCvdLocaleSettings& locale = LocaleSettings();
  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  };
  // Reads at most nine digits, which an int can hold. The digit count is handed back because the
  // year rule depends on it.
  auto number = [&](int& value, size_t& digits) {
    size_t start = pos;
    value = 0;
    while (pos < s.size() && pos - start < 9 && std::isdigit(static_cast<unsigned char>(s[pos])))
      value = value * 10 + (s[pos++] - '0');
    digits = pos - start;
    return digits > 0;
  };

  skipBlanks();
  // Date part.
  int parts[3] = {0, 0, 0};
  size_t digits[3] = {0, 0, 0};
  int count = 0;
  // The first number may turn out to be an hour. In "12:30" no date separator follows the 12, so
  // the position returns here and the time part reads it again.
  size_t save = pos;
  if (number(parts[0], digits[0])) {
    count = 1;
    while (count < 3 && pos < s.size() && s[pos] == locale.DateSeparator) {
      ++pos;
      // Once a date separator is seen, a number must follow; a trailing one makes the text
      // invalid.
      if (!number(parts[count], digits[count])) return false;
      ++count;
    }
  }
  bool hasDate = count >= 2;
  if (!hasDate) pos = save;
  int year = 0, month = 0, day = 0;
  if (hasDate) {
    // The clock is needed for dates without a year and for the century of short years.
    auto nowDays = std::chrono::floor<std::chrono::days>(os::WallClockNow());
    int currentYear = static_cast<int>(std::chrono::year_month_day{nowDays}.year());
    char order = 'd';
    // The first d, m or y in the short date format decides the order; day first is the default.
    for (char c : locale.ShortDateFormat) {
      char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == 'd' || lower == 'm' || lower == 'y') {
        order = lower;
        break;
      }
    }
    // Stays at 4 for a date without a year, so that the century rule below leaves the current year
    // alone.
    size_t yearDigits = 4;
    // Two numbers are a day and a month of the current year; a format that starts with the year
    // puts the month first.
    if (count == 2) {
      year = currentYear;
      if (order == 'd')
        day = parts[0], month = parts[1];
      else
        month = parts[0], day = parts[1];
    } else if (order == 'm') {
      month = parts[0], day = parts[1], year = parts[2], yearDigits = digits[2];
    } else if (order == 'y') {
      year = parts[0], month = parts[1], day = parts[2], yearDigits = digits[0];
    } else {
      day = parts[0], month = parts[1], year = parts[2], yearDigits = digits[2];
    }
    if (yearDigits <= 2) {
      // Within fifty years of the current year.
      year += currentYear - currentYear % 100;
      // With 2024 as the current year, 74 gives 2074 and stays, while 75 gives 2075, beyond the
      // fifty years, and becomes 1975.
      if (year > currentYear + 50)
        year -= 100;
      else if (year <= currentYear - 50)
        year += 100;
    }
    if (!IsCalendarDate(year, month, day)) return false;
    skipBlanks();
  }
  // Time part.
  int hour = 0, min = 0, sec = 0, msec = 0;
  bool hasTime = false;
  // A date with nothing or only blanks behind it is complete, and its time is midnight.
  if (pos < s.size()) {
    size_t n;
    if (!number(hour, n)) return false;
    hasTime = true;
    bool hasMinutes = false;
    if (pos < s.size() && s[pos] == locale.TimeSeparator) {
      ++pos;
      if (!number(min, n)) return false;
      hasMinutes = true;
      if (pos < s.size() && s[pos] == locale.TimeSeparator) {
        ++pos;
        if (!number(sec, n)) return false;
        // Milliseconds are accepted behind seconds only, and with a '.' whatever the locale.
        if (pos < s.size() && s[pos] == '.') {
          ++pos;
          if (!number(msec, n)) return false;
        }
      }
    }
    skipBlanks();
    bool twelveHour = false, pm = false;
    if (StartsWithNoCase(s, pos, "am") || StartsWithNoCase(s, pos, "pm")) {
      twelveHour = true;
      pm = StartsWithNoCase(s, pos, "pm");
      pos += 2;
      skipBlanks();
    }
    // A bare number is no time: "12" is refused, "12 pm" accepted.
    if (!hasMinutes && !twelveHour) return false;
    if (twelveHour) {
      if (hour < 1 || hour > 12) return false;
      if (hour == 12) hour = 0;
      if (pm) hour += 12;
    }
  }
  // Refuses leftover characters, and also a text of blanks, in which neither part was found.
  if (pos != s.size() || (!hasDate && !hasTime)) return false;
  // The 24-hour ranges are checked here; a negative result means a part was out of range.
  int32_t time = EncodeTimeChecked(hour, min, sec, msec);
  if (time < 0) return false;
  // ts is written after the last check, so a failed reading leaves it untouched for the next
  // attempt. A time alone falls on 30 December 1899, not on the first day of year 1 as in
  // StrToTimeStamp.
  ts.Date = hasDate ? EncodeDatePacked(year, month, day) : DayNumberToDate(kDateTimeZeroDay);
  ts.Time = time;
  return true;
}

}  // namespace

int TextToTimeStamp(std::u16string_view text, TCvdTimeStamp& ts) {
  if (text.empty()) {
    ts = TCvdTimeStamp{};
    return 0;
  }
  std::string ansi = os::WideToAnsi(text);
  // The locale's reading comes first and wins where both would accept the text, so the order of
  // day and month in "03/04/2024" follows the locale if '/' is its separator. The fixed forms are
  // the fallback.
  if (LocaleTextToTimeStamp(ansi, ts)) return 0;
  // The cut applies to the fallback; the locale's reading has seen the whole text.
  if (ansi.size() > 255) ansi.resize(255);
  return StrToTimeStamp(ansi, ts);
}

}  // namespace cvd
