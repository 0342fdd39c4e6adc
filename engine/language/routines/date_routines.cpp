// Group 200: each routine reads its arguments in order with the
// interpreter's readers (DateTime arguments with small dates allowed, so
// that NULL and "no date" reach the kernels), then calls its kernel.
#include "engine/language/routines/date_routines.h"

#include <array>
#include <climits>
#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/time/date_text.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/routines/routine_support.h"
#include "platform/os/text_codec.h"

namespace cvd {

using routines::kArgsNext;
using routines::kArgsOpen;
using routines::SetInteger;
using routines::SetText;

namespace {

// The packing is year * 512 + month * 32 + day, so the last valid date is 9999 * 512 + 12 * 32 +
// 31 = 5,119,903, and packed dates compare in calendar order.
constexpr TCvdPackedDate kLastPackedDate = 5'119'903;  // 31.12.9999

// Which selects 0 for the day, 1 for the month and any other value for the year.
int PartOf(const TCvdTimeStamp& ts, int which) {
  int year = 0, month = 0, day = 0;
  DecodeDate(ts.Date, year, month, day);
  return which == 0 ? day : which == 1 ? month : year;
}

// Digits and the minus sign are ASCII, so widening char by char gives correct UTF-16.
std::u16string Decimal(int64_t n) {
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// An argument beyond the range of int cannot name a calendar value; it must
// not wrap into one on the way to the encoders.
int Narrow(int64_t n) { return n < INT_MIN || n > INT_MAX ? INT_MIN : static_cast<int>(n); }

// The date of the Make* routines, or -1 after error 137.
TCvdPackedDate CheckedDate(TCvdCoreSolver& solver, int64_t year, int64_t month, int64_t day) {
  // Without Narrow a year of 4,294,969,320 (2^32 + 2024) would be cut down to 2024 and accepted;
  // as INT_MIN it is refused. The error text is built from the original 64-bit values, so the
  // script sees what it passed.
  const TCvdPackedDate date = EncodeDateChecked(Narrow(year), Narrow(month), Narrow(day));
  if (date < 0) {
    solver.Fail(kErrInvalidDate, Decimal(year) + u"-" + Decimal(month) + u"-" + Decimal(day));
  }
  return date;
}

// The time counterpart of CheckedDate: milliseconds since midnight, or a negative value once error
// 140 is recorded. Callers must test the sign before they use the result.
int32_t CheckedTime(TCvdCoreSolver& solver, int64_t hour, int64_t minute, int64_t second,
                    int64_t millisecond) {
  const int32_t ms =
      EncodeTimeChecked(Narrow(hour), Narrow(minute), Narrow(second), Narrow(millisecond));
  if (ms < 0) {
    solver.Fail(kErrInvalidTime, Decimal(hour) + u":" + Decimal(minute) + u":" +
                                     Decimal(second) + u"." + Decimal(millisecond));
  }
  return ms;
}

// On false the value is already NULL, so the caller just returns. The error is recorded only while
// executing; a type probe gets the NULL silently.
bool TimeOfDayValid(TCvdCoreSolver& solver, const TCvdTimeStamp& ts, TCvdVariant& value) {
  // The upper bound is excluded, because a full day's milliseconds would be midnight of the next
  // day.
  if (ts.Time >= 0 && ts.Time < kMillisecondsPerDay) return true;
  SetVariantNull(value);
  if (solver.Executing()) solver.Fail(kErrBadParameter, u"Time");
  return false;
}

}  // namespace

int64_t RoutineDay(const TCvdTimeStamp& ts) { return PartOf(ts, 0); }
// Packed date 0 is answered here, before decoding, so that "no date" has month 0; the day and the
// year take whatever DecodeDate yields.
int64_t RoutineMonth(const TCvdTimeStamp& ts) { return ts.Date == 0 ? 0 : PartOf(ts, 1); }
int64_t RoutineYear(const TCvdTimeStamp& ts) { return PartOf(ts, 2); }
// The four time parts cut up one count of milliseconds. 13:45:30.250 is 49,530,250: divided by
// 3,600,000 it gives hour 13, by 60,000 it gives 825 and modulo 60 minute 45, the remainder of
// 60,000 is 30,250 and so second 30, and the remainder of 1,000 is 250.
int64_t RoutineHour(const TCvdTimeStamp& ts) { return ts.Time / 3'600'000; }
int64_t RoutineMinute(const TCvdTimeStamp& ts) { return ts.Time / 60'000 % 60; }
int64_t RoutineSecond(const TCvdTimeStamp& ts) { return ts.Time % 60'000 / 1'000; }
int64_t RoutineMillisecond(const TCvdTimeStamp& ts) { return ts.Time % 1'000; }
int64_t RoutineWeek(const TCvdTimeStamp& ts) { return WeekOfYear(ts.Date); }

int64_t RoutineWeekDayNo(const TCvdTimeStamp& ts) {
  const int64_t day = DateToDayNumber(ts.Date);
  // Day number 0 gives 5, a Friday, and day 3 gives 7 % 7 + 1 = 1, a Monday. The second "+ 7) % 7"
  // is for negative day numbers, as % keeps the sign in C++: day -5 gives -1, then 6, then 7, a
  // Sunday.
  return ((day + 4) % 7 + 7) % 7 + 1;
}

std::u16string RoutineDayOfWeek(const TCvdTimeStamp& ts) {
  std::string name;
  DayOfWeekName(DateToDayNumber(ts.Date), name);
  return os::AnsiToWide(name);
}

std::u16string RoutineDateStr(const TCvdTimeStamp& ts) {
  std::string s;
  DateToDisplayStr(ts.Date, s);
  return os::AnsiToWide(s);
}

// 0 has to be tested before the "below 2" case, or it would get level 2 in place of 3. Negative
// values and 1 give 2; 2, 3 and 4 stand for themselves; 5 and above give 4.
int TimeTextLevel(int64_t precision) {
  if (precision == 0) return 3;
  if (precision < 2) return 2;
  if (precision >= 5) return 4;
  return static_cast<int>(precision);
}

void RoutineTimeStr(TCvdCoreSolver& solver, const TCvdTimeStamp& ts, int64_t precision,
                    TCvdVariant& value) {
  // The value is NULL already when the check fails; TimeText later turns that into the empty text
  // for scripts.
  if (!TimeOfDayValid(solver, ts, value)) return;
  std::string s;
  MillisecondsToDisplayStr(ts.Time, TimeTextLevel(precision), s);
  SetText(value, os::AnsiToWide(s));
}

void RoutineDateTimeStr(TCvdCoreSolver& solver, const TCvdTimeStamp& ts, int64_t precision,
                        TCvdVariant& value) {
  // The date is checked before the time, so a stamp with both parts out of range reports only
  // "Date". Packed date 0 passes this test.
  if (ts.Date < 0 || ts.Date > kLastPackedDate) {
    SetVariantNull(value);
    if (solver.Executing()) solver.Fail(kErrBadParameter, u"Date");
    return;
  }
  if (!TimeOfDayValid(solver, ts, value)) return;
  std::string s;
  TimeStampToStr(ts, TimeTextLevel(precision), s);
  SetText(value, os::AnsiToWide(s));
}

void RoutineDateTimeVal(TCvdCoreSolver& solver, std::u16string_view text, TCvdVariant& value) {
  TCvdTimeStamp ts;
  // The parser takes 8-bit text and answers 0 on success. The error below carries the original
  // wide text, so characters lost in the conversion still show in the message.
  if (StrToTimeStamp(os::WideToAnsi(text), ts) == 0) {
    SetVariantTimeStamp(value, ts);
    return;
  }
  SetVariantNull(value);
  if (solver.Executing()) solver.Fail(kErrInvalidDate, text);
}

void RoutineIntervalBound(double timeStamp, int64_t interval, int64_t bound, double offset,
                          TCvdVariant& value) {
  TCvdTimeStamp ts, base, result;
  DaysToTimeStamp(ts, timeStamp);
  DaysToTimeStamp(base, offset);
  // The bound is compared as a 64-bit number before the cast: 4,294,967,297 counts as an unknown
  // bound and becomes 0, where a plain cast would turn it into 1.
  AlignTimeStamp(ts, bound == 1 || bound == 2 ? static_cast<int>(bound) : 0, base, result,
                 interval);
  SetVariantTimeStamp(value, result);
}

void RoutineMakeDate(TCvdCoreSolver& solver, int64_t year, int64_t month, int64_t day,
                     TCvdVariant& value) {
  // A type probe ignores the arguments, so their values cannot cause an error 137 there. Today is
  // a packed date and the variant wants a day number, hence the conversion.
  if (!solver.Executing()) {
    SetVariantDate(value, DateToDayNumber(Today()));
    return;
  }
  const TCvdPackedDate date = CheckedDate(solver, year, month, day);
  // After a refused date the error is recorded and the value is left as it came in.
  if (date >= 0) SetVariantDate(value, DateToDayNumber(date));
}

void RoutineMakeTime(TCvdCoreSolver& solver, int64_t hour, int64_t minute, int64_t second,
                     int64_t millisecond, TCvdVariant& value) {
  if (!solver.Executing()) {
    SetVariantTime(value, 0);
    return;
  }
  const int32_t ms = CheckedTime(solver, hour, minute, second, millisecond);
  // The encoder works in milliseconds, while a time variant holds ticks.
  if (ms >= 0) SetVariantTime(value, MillisecondsToTicks(ms));
}

void RoutineMakeDateTime(TCvdCoreSolver& solver, int64_t year, int64_t month, int64_t day,
                         int64_t hour, int64_t minute, int64_t second, int64_t millisecond,
                         TCvdVariant& value) {
  TCvdTimeStamp ts;
  if (!solver.Executing()) {
    ts.Date = Today();
    SetVariantTimeStamp(value, ts);
    return;
  }
  // The date is checked first and ends the call when refused, so a date and a time that are both
  // wrong give one error, 137, and the time is not looked at.
  ts.Date = CheckedDate(solver, year, month, day);
  if (ts.Date < 0) return;
  ts.Time = CheckedTime(solver, hour, minute, second, millisecond);
  if (ts.Time >= 0) SetVariantTimeStamp(value, ts);
}

// ---- the dispatch ------------------------------------------------------------------------

namespace {

// '(' DateTime [',' Precision] ')': the routines of one time stamp.
bool ReadStamp(TCvdCoreSolver& s, TCvdTimeStamp& ts) {
  // The closing bracket is left unread, because TimeText still expects a precision after the
  // stamp; each caller reads the bracket itself.
  return s.ReadTimeStampArg(ts, kArgsOpen, true, true);
}

// The kernel is a template argument, so each routine gets a handler of its own with the plain
// signature the routine table wants. A failed read returns without calling the kernel or touching
// the value.
template <int64_t (*Kernel)(const TCvdTimeStamp&)>
void IntegerOfStamp(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  TCvdTimeStamp ts;
  if (!ReadStamp(s, ts) || !s.ExpectCloseBracket()) return;
  SetInteger(value, Kernel(ts));
}

template <std::u16string (*Kernel)(const TCvdTimeStamp&)>
void TextOfStamp(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  TCvdTimeStamp ts;
  if (!ReadStamp(s, ts) || !s.ExpectCloseBracket()) return;
  SetText(value, Kernel(ts));
}

template <void (*Kernel)(TCvdCoreSolver&, const TCvdTimeStamp&, int64_t, TCvdVariant&)>
void TimeText(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  TCvdTimeStamp ts;
  // A precision left out is read as 2, which TimeTextLevel maps to level 2.
  int64_t precision = 2;
  if (!ReadStamp(s, ts) || !s.ReadIntegerArg(precision, kArgsNext, 2, false) ||
      !s.ExpectCloseBracket()) {
    return;
  }
  // The kernel marks a refusal with NULL and the replacement happens only in this handler, so code
  // that calls the kernel directly can still tell a refusal from a text.
  Kernel(s, ts, precision, value);
  // A text the routine refused is the empty text to the script.
  if (VariantIsNull(value)) SetText(value, u"");
}

// Unlike TimeText, this leaves the NULL of an unreadable text in place for the script.
void DateTimeVal(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  std::u16string text;
  if (!routines::ReadSoleString(s, text)) return;
  RoutineDateTimeVal(s, text, value);
}

void IntervalBound(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  double stamp = 0, offset = 0;
  int64_t interval = 0, bound = 0;
  // The chain stops at the first argument that fails, so a later one is not read. The stamp and
  // the interval are required; without the other two the result is the interval's start, with
  // intervals laid from day 0.
  if (!s.ReadRealArg(stamp, kArgsOpen, 0, true) ||
      !s.ReadIntegerArg(interval, kArgsNext, 0, true) ||
      !s.ReadIntegerArg(bound, kArgsNext, 0, false) ||
      !s.ReadRealArg(offset, kArgsNext, 0, false) || !s.ExpectCloseBracket()) {
    return;
  }
  RoutineIntervalBound(stamp, interval, bound, offset, value);
}

void CombineDateTime(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  int64_t day = 0, ticks = 0;
  if (!s.ReadDateArg(day, kArgsOpen, 0, false, true) || !s.ReadTimeArg(ticks, kArgsNext, 0, true) ||
      !s.ExpectCloseBracket()) {
    return;
  }
  TCvdTimeStamp ts;
  // The two arguments arrive in different units, a day number and ticks, and are joined here into
  // one packed date and millisecond time.
  DayAndTicksToTimeStamp(static_cast<TCvdDayNumber>(day), ts, ticks);
  SetVariantTimeStamp(value, ts);
}

// Up to seven Integer arguments, the first required, the rest with their
// defaults.
template <size_t N>
bool ReadIntegers(TCvdCoreSolver& s, std::array<int64_t, N>& n,
                  const std::array<int64_t, N>& defaults) {
  // Only the first argument follows the opening bracket; the others follow a separator and take
  // their default when left out. All N reads run in order, then the closing bracket is required.
  for (size_t i = 0; i < N; ++i) {
    if (!s.ReadIntegerArg(n[i], i == 0 ? kArgsOpen : kArgsNext, defaults[i], i == 0)) return false;
  }
  return s.ExpectCloseBracket();
}

void MakeDate(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  std::array<int64_t, 3> n{};
  // MakeDate(2024) thus means 2024-1-1. The leading 0 is a filler, as the first argument is
  // required.
  if (ReadIntegers(s, n, {0, 1, 1})) RoutineMakeDate(s, n[0], n[1], n[2], value);
}

void MakeTime(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  std::array<int64_t, 4> n{};
  if (ReadIntegers(s, n, {0, 0, 0, 0})) RoutineMakeTime(s, n[0], n[1], n[2], n[3], value);
}

void MakeDateTime(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  std::array<int64_t, 7> n{};
  // Month and day default to 1 because 0 is no calendar value, the time parts to 0:
  // MakeDateTime(2024, 5) is 1 May 2024 at midnight.
  if (ReadIntegers(s, n, {0, 1, 1, 0, 0, 0, 0})) {
    RoutineMakeDateTime(s, n[0], n[1], n[2], n[3], n[4], n[5], n[6], value);
  }
}

}  // namespace

void InstallDateRoutines(TCvdLanguageRegistry& registry) {
  // Kernels of one shape share a signature, so a name paired with the wrong one, such as "Hour"
  // with RoutineMinute, would still compile. Check each pair by eye when adding a routine.
  const std::pair<uint8_t, TCvdRoutineHandler> routines[] = {
      {RoutineCode(TCvdCodeKind::kDateRoutine, "Day"), IntegerOfStamp<RoutineDay>},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "Month"), IntegerOfStamp<RoutineMonth>},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "Year"), IntegerOfStamp<RoutineYear>},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "TimeStr"), TimeText<RoutineTimeStr>},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "DateStr"), TextOfStamp<RoutineDateStr>},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "DayOfWeek"), TextOfStamp<RoutineDayOfWeek>},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "Week"), IntegerOfStamp<RoutineWeek>},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "DateTimeStr"), TimeText<RoutineDateTimeStr>},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "DateTimeVal"), DateTimeVal},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "Hour"), IntegerOfStamp<RoutineHour>},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "Minute"), IntegerOfStamp<RoutineMinute>},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "Second"), IntegerOfStamp<RoutineSecond>},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "Millisecond"), IntegerOfStamp<RoutineMillisecond>},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "IntervalBound"), IntervalBound},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "CombineDateTime"), CombineDateTime},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "WeekDayNo"), IntegerOfStamp<RoutineWeekDayNo>},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "MakeDate"), MakeDate},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "MakeTime"), MakeTime},
      {RoutineCode(TCvdCodeKind::kDateRoutine, "MakeDateTime"), MakeDateTime},
  };
  for (const auto& [code, handler] : routines) registry.SetRoutine(TCvdCodeKind::kDateRoutine, code, handler);
}

}  // namespace cvd
