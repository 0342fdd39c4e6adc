// The value operations of the language's evaluator.
//
//   ---- helpers ----        wrapping integers, checked reals, type names
//   ---- addition and subtraction ----
//   ---- multiplication and the divisions ----
//   ---- conversion ----
#include "engine/language/values/solver.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/time/date_text.h"
#include "engine/language/values/mello_types.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Calendar routines refuse results outside 1.1.0001-31.12.9999 with an engine
// error; the operations answer its code, and no exception leaves the solver.
int16_t CalendarRefusal(const ECvdEngine& e) { return static_cast<int16_t>(-e.ErrorCode()); }

// ============================================================================
// helpers
// ============================================================================

constexpr int16_t kTypeMismatch = -kErrTypeMismatch;
// The operations answer error codes negated, so 0 stays free for success and a caller can tell a
// failure by the sign alone.
constexpr int16_t kOutOfRange = -kErrOutOfRange;
constexpr int16_t kDivisionByZero = -kErrDivisionByZero;
constexpr int16_t kInvalidDate = -kErrInvalidDate;
constexpr int16_t kInvalidTime = -kErrInvalidTime;
constexpr int16_t kInvalidTimeStamp = -kErrInvalidTimeStamp;

// 31 December 9999.
constexpr int64_t kLastDayNumber = 3'652'425;
// A plain number combined with a time of day counts minutes, so this is both the modulus for
// moving a time and the bound for turning a number into one.
constexpr int64_t kMinutesPerDay = 1440;
// Longest time text the time parser is given.
constexpr size_t kMaxTimeText = 255;

// Signed overflow is undefined in C++; the language's integers wrap, so the
// arithmetic runs on the unsigned twins.
int64_t WrapAdd(int64_t a, int64_t b) {
  // The sum is taken modulo 2^64 and read back as signed: 9223372036854775807 + 1 gives
  // -9223372036854775808.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapSub(int64_t a, int64_t b) {
  // Also serves as negation in WrapDiv: 0 minus the lowest value gives the lowest value again.
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t WrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// Truncating division whose one overflowing case (lowest value by -1) gives
// what wrapping gives instead of the hardware trap.
int64_t WrapDiv(int64_t a, int64_t b) { return b == -1 ? WrapSub(0, a) : a / b; }
// Every integer divides by -1 without remainder, so 0 is answered without running %, which
// overflows for the lowest value just as the division does. Otherwise the sign follows the
// dividend: -7 mod 3 is -1. The caller must have excluded a zero divisor.
int64_t WrapMod(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

bool IsNumber(TMelloType t) { return t == mtInteger || t == mtFloat; }

// Callers check IsNumber first, because everything that is not an Integer is read as a Real here.
// Integers beyond 2^53 can lose their low digits.
double AsReal(const TCvdVariant& v) {
  return v.ValueType() == mtInteger ? static_cast<double>(v.AsInteger()) : v.AsFloat();
}

// Rounded half to even into Out; false when the value has no 64-bit integer.
bool RoundToInt64(double x, int64_t& out) {
  // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(x);
  // The upper bound is exclusive because 2^63 exists as a double but not as an int64_t. The
  // negated test also refuses a NaN, for which both comparisons are false; casting either kind of
  // value would be undefined.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
  out = static_cast<int64_t>(r);
  return true;
}

// Result := the Real X, or -43 when X is no finite number.
int16_t SetReal(TCvdVariant& result, double x) {
  // The test comes before the write, so a refused result leaves the target as it was, even when it
  // is also an operand: 1e308 * 10 overflows to infinity and gives -43.
  if (!std::isfinite(x)) return kOutOfRange;
  SetVariantFloat(result, false, mtFloat, x);
  return 0;
}

// The C++ remainder takes the sign of A, so a negative one is lifted by M into 0..M-1.
// FloorMod(-30, 1440) gives 1410. M must be positive.
int64_t FloorMod(int64_t a, int64_t m) {
  const int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// Ticks of Minutes reduced modulo one day (the sign follows Minutes); false
// when Minutes is a Real with no tick count.
bool MinutesToDayTicks(const TCvdVariant& minutes, TCvdTicks& ticks) {
  if (minutes.ValueType() == mtInteger) {
    // The remainder is taken before the multiplication, so the product stays below one day's ticks
    // for any Integer; 1500 minutes become 60, then the ticks of one hour. Multiplying first could
    // overflow.
    ticks = minutes.AsInteger() % kMinutesPerDay * kTicksPerMinute;
    return true;
  }
  try {
    // Here the conversion comes first and the reduction works on ticks, so that fractions of a
    // minute survive: 1440.5 minutes leave the ticks of half a minute.
    ticks = MinutesToTicks(minutes.AsFloat()) % kTicksPerDay;
  } catch (const ECvdEngine& e) {
    // Just the range error turns into false. Any other engine error travels on to the handler of
    // Sum or Difference, which answers its own code.
    if (e.ErrorCode() != kErrOutOfRange) throw;
    return false;
  }
  return true;
}

// Addition and subtraction leave a first operand without any arithmetic
// of its own as it is (empty, OLE object, list, bit, blob); objects are
// refused like every value whose type has arithmetic for other operands.
bool HasNoArithmetic(TMelloType t) {
  // The test relies on the numbering of the types: one with arithmetic must lie between mtInteger
  // and mtTimeStamp. Outside that range a type without its own case in Sum or Difference is left
  // unchanged with result 0 instead of being refused.
  return (t < mtInteger || t > mtTimeStamp) && !IsObjectType(t) && t != kAnyObjectClassId;
}

// A date moved by whole days; a day the conversions would not give (before
// day 0 or after 31.12.9999) is -43, never a wrapped date.
int16_t MoveDate(TCvdVariant& a, int64_t days, int sign) {
  int64_t day;
  // Subtraction has its own overflow check rather than adding the negated count, since the lowest
  // 64-bit value cannot be negated.
  const bool overflow = sign > 0 ? __builtin_add_overflow(a.AsInteger(), days, &day)
                                 : __builtin_sub_overflow(a.AsInteger(), days, &day);
  // The overflow flag has to count as well, because a wrapped sum could land among the valid days.
  // Both ends are allowed: day 0 minus 1 is refused, day 3652424 plus 1 is accepted. A is written
  // after this test, so a refusal leaves it alone.
  if (overflow || day < 0 || day > kLastDayNumber) return kOutOfRange;
  SetVariantDate(a, day);
  return 0;
}

// A time of day moved by the minutes of B, round midnight in both directions.
int16_t MoveTime(TCvdVariant& a, const TCvdVariant& b, int sign) {
  TCvdTicks delta;
  if (!MinutesToDayTicks(b, delta)) return kOutOfRange;
  // The stored ticks may span more than one day, so they are reduced like the delta. Both parts
  // are then shorter than a day and their sum or difference stays within two days.
  const TCvdTicks start = a.AsTicks() % kTicksPerDay;
  // 23:30 plus 60 minutes is minute 1470 and becomes 00:30; 00:15 minus 30 minutes is minute -15
  // and becomes 23:45.
  SetVariantTime(a, FloorMod(sign > 0 ? start + delta : start - delta, kTicksPerDay));
  return 0;
}

// A time stamp moved by B days (Integer) or by B days' rounded milliseconds
// (Real).
int16_t MoveTimeStamp(TCvdVariant& a, const TCvdVariant& b, int sign) {
  int64_t msec;
  if (b.ValueType() == mtInteger) {
    // The move saturates beyond the calendar anyway.
    if (__builtin_mul_overflow(b.AsInteger(), int64_t{kMillisecondsPerDay}, &msec)) {
      // The factor is positive, so the sign of the day count alone tells at which end the product
      // left the 64-bit range.
      msec = (b.AsInteger() < 0) ? INT64_MIN : INT64_MAX;
    }
    // The lowest value has no positive counterpart, so its negation is replaced by the highest
    // one; a plain minus would overflow.
    if (sign < 0) msec = msec == INT64_MIN ? INT64_MAX : -msec;
  } else if (!RoundToInt64(sign * b.AsFloat() * kMillisecondsPerDay, msec)) {
    // Reached for a NaN or for more milliseconds than 64 bits hold. A has not been written yet and
    // keeps its value.
    return kOutOfRange;
  }
  // The move goes into a local first, so A changes only after the calendar routine has returned.
  TCvdTimeStamp moved;
  IncTimeStamp(a.AsTimeStamp(), moved, msec);
  SetVariantTimeStamp(a, moved);
  return 0;
}

// Result := the time stamp of a day count; -43 when it has none.
int16_t SetDayCount(TCvdVariant& result, double days) {
  TCvdTimeStamp ts;
  try {
    DaysToTimeStamp(ts, days);
  } catch (const ECvdEngine& e) {
    // A day count outside the calendar is an ordinary range failure of the operation. Other engine
    // errors go on to the caller's handler and keep their code.
    if (e.ErrorCode() != kErrOutOfRange) throw;
    return kOutOfRange;
  }
  SetVariantTimeStamp(result, ts);
  return 0;
}

double DayCount(const TCvdVariant& v) { return TimeStampToDays(v.AsTimeStamp()); }

std::u16string WideRealText(double x) {
  const std::string text = ShortRealText(x);
  return std::u16string(text.begin(), text.end());
}

// Widens character by character without decoding, so it fits plain ASCII such as digits, signs and
// the texts the number and date routines write.
std::u16string AsciiToWide(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// One value operation's view of its context; the operations' bodies read
// it as the members of the solver they once were.
class TValueOps {
 public:
  // Made anew for each operation. It copies the strictness flag and the registry pointer but keeps
  // a reference to the error text, which must therefore outlive the object.
  TValueOps(const TCvdValueContext& context, std::u16string& errorText) noexcept
      : errorText_(errorText), strictTypes_(context.StrictTypes), registry_(context.Registry) {}

  int16_t AddValues(TCvdVariant& a, const TCvdVariant& b);
  int16_t SubtractValues(TCvdVariant& a, const TCvdVariant& b);
  int16_t MultiplyValues(const TCvdVariant& a, const TCvdVariant& b, TCvdVariant& result);
  int16_t DivideValues(const TCvdVariant& a, const TCvdVariant& b, TCvdVariant& result);
  int16_t IntDivOrMod(const TCvdVariant& a, const TCvdVariant& b, TCvdVariant& result, bool mod);
  int16_t ConvertValue(TCvdVariant& dest, const TCvdVariant& source, TMelloType target,
                       bool keepNull);

 private:
  // "<name of From>-><name of To>" into ErrorText; answers -44.
  int16_t TypeMismatch(TMelloType from, TMelloType to);
  void MelloTypeName(TMelloType type, std::u16string& name);
  int16_t Sum(TCvdVariant& a, const TCvdVariant& b);
  int16_t Difference(TCvdVariant& a, const TCvdVariant& b);
  int16_t ConvertString(TCvdVariant& dest, const TCvdVariant& source, TMelloType target);
  int16_t ConvertObject(TCvdVariant& dest, const TCvdVariant& source, TMelloType target);

  std::u16string& errorText_;
  const bool strictTypes_;
  const TCvdClassRegistry* registry_;
};

// Writes the first name straight into the error text and appends the arrow and the second name, so
// nothing else may be building a message there at the same time.
int16_t TValueOps::TypeMismatch(TMelloType from, TMelloType to) {
  std::u16string toName;
  MelloTypeName(from, errorText_);
  MelloTypeName(to, toName);
  errorText_ += u"->";
  errorText_ += toName;
  return kTypeMismatch;
}

void TValueOps::MelloTypeName(TMelloType type, std::u16string& name) {
  // The namespace qualifier is needed: the member has the same name and would otherwise hide the
  // free function.
  cvd::MelloTypeName(type, name, registry_);
}

// ============================================================================
// addition and subtraction
// ============================================================================

int16_t TValueOps::AddValues(TCvdVariant& a, const TCvdVariant& b) {
  // Sum turns engine errors into codes before it returns, so a calendar refusal also passes the
  // test below and gets its text cleared.
  const int16_t rc = Sum(a, b);
  // A range failure has no argument for its message; a mismatch's stays.
  if (rc == kOutOfRange) errorText_.clear();
  return rc;
}

int16_t TValueOps::SubtractValues(TCvdVariant& a, const TCvdVariant& b) {
  const int16_t rc = Difference(a, b);
  if (rc == kOutOfRange) errorText_.clear();
  return rc;
}

// Chosen by the type of A first and of B second. The order of the operands decides the type of the
// result: Integer + date gives an Integer, date + Integer gives a date. Each branch computes
// before it writes A, since A is both operand and result.
int16_t TValueOps::Sum(TCvdVariant& a, const TCvdVariant& b) try {
  const TMelloType ta = a.ValueType();
  const TMelloType tb = b.ValueType();
  // NULL is tested ahead of the types, so it wins even over pairs that would otherwise be a
  // mismatch.
  if (ta == mtNull || tb == mtNull) {
    SetVariantNull(a);
    return 0;
  }
  switch (ta) {
    case mtInteger:
      // The inner switches have no default: a type of B that is not listed drops out to the break
      // and ends in the mismatch after the outer switch.
      switch (tb) {
        case mtInteger:
        case mtDate: SetVariantInteger(a, false, WrapAdd(a.AsInteger(), b.AsInteger())); return 0;
        case mtFloat: return SetReal(a, static_cast<double>(a.AsInteger()) + b.AsFloat());
        case mtTime:
          // A time counts as its whole minutes beside an Integer: 10 + 01:30 gives 100.
          SetVariantInteger(a, false, WrapAdd(a.AsInteger(), TicksToWholeMinutes(b.AsTicks())));
          return 0;
        // Number plus time stamp runs through a Real day count, while time stamp plus number runs
        // through milliseconds in MoveTimeStamp. Both give a time stamp.
        case mtTimeStamp: return SetDayCount(a, DayCount(b) + static_cast<double>(a.AsInteger()));
      }
      break;
    case mtFloat:
      switch (tb) {
        case mtInteger:
        case mtDate: return SetReal(a, a.AsFloat() + static_cast<double>(b.AsInteger()));
        case mtFloat: return SetReal(a, a.AsFloat() + b.AsFloat());
        // Beside a Real the minutes keep their fraction, unlike the Integer case above: 0.5 +
        // 00:01:30 gives 2.
        case mtTime: return SetReal(a, a.AsFloat() + TicksToMinutes(b.AsTicks()));
        case mtTimeStamp: return SetDayCount(a, DayCount(b) + a.AsFloat());
      }
      break;
    case mtString:
      if (tb == mtString) {
        if (!b.Text().empty()) a.MutableText() += b.Text();
        return 0;
      }
      break;
    case mtTime:
      // Numbers are the sole partners here: two times can be subtracted but not added.
      if (IsNumber(tb)) return MoveTime(a, b, +1);
      break;
    case mtDate:
      if (tb == mtInteger) return MoveDate(a, b.AsInteger(), +1);
      if (tb == mtFloat) {
        int64_t days;
        // A date moves by whole days, so the Real is rounded half to even first: 1.5 moves by 2
        // days, 0.5 by none. A NaN or a count beyond 64 bits is refused.
        if (!RoundToInt64(b.AsFloat(), days)) return kOutOfRange;
        return MoveDate(a, days, +1);
      }
      break;
    case mtTimeStamp:
      if (IsNumber(tb)) return MoveTimeStamp(a, b, +1);
      break;
    default:
      // Success with A unchanged, whatever the type of B is.
      if (HasNoArithmetic(ta)) return 0;
      break;
  }
  // The type of B is named first: the message reads as if B could not be converted to the type of
  // A.
  return TypeMismatch(tb, ta);
} catch (const ECvdEngine& e) {
  return CalendarRefusal(e);
}

// Not the mirror image of Sum. Texts have no case here, and two values of the same calendar type
// give a distance: dates an Integer of days, times a Real of minutes, time stamps a Real of days.
int16_t TValueOps::Difference(TCvdVariant& a, const TCvdVariant& b) try {
  const TMelloType ta = a.ValueType();
  const TMelloType tb = b.ValueType();
  if (ta == mtNull || tb == mtNull) {
    SetVariantNull(a);
    return 0;
  }
  switch (ta) {
    case mtInteger:
      switch (tb) {
        case mtInteger:
        case mtDate: SetVariantInteger(a, false, WrapSub(a.AsInteger(), b.AsInteger())); return 0;
        case mtFloat: return SetReal(a, static_cast<double>(a.AsInteger()) - b.AsFloat());
        case mtTime:
          SetVariantInteger(a, false, WrapSub(a.AsInteger(), TicksToWholeMinutes(b.AsTicks())));
          return 0;
        case mtTimeStamp: {
          // Milliseconds from B to the start of day A.
          const TCvdTimeStamp ts = b.AsTimeStamp();
          // With B at 06:00 on the day before A, days is 1 and the result is 86400000 - 21600000 =
          // 64800000 milliseconds, or 18 hours. This pair answers in milliseconds, not in days.
          const int64_t days = WrapSub(a.AsInteger(), DateToDayNumber(ts.Date));
          SetVariantInteger(a, false, WrapSub(WrapMul(days, kMillisecondsPerDay), ts.Time));
          return 0;
        }
      }
      break;
    case mtFloat:
      switch (tb) {
        case mtInteger:
        case mtDate: return SetReal(a, a.AsFloat() - static_cast<double>(b.AsInteger()));
        case mtFloat: return SetReal(a, a.AsFloat() - b.AsFloat());
        case mtTime: return SetReal(a, a.AsFloat() - TicksToMinutes(b.AsTicks()));
        // Here the difference is read as a day count again, so the result is a time stamp, in
        // contrast to Integer minus time stamp above.
        case mtTimeStamp: return SetDayCount(a, a.AsFloat() - DayCount(b));
      }
      break;
    case mtTime:
      if (IsNumber(tb)) return MoveTime(a, b, -1);
      if (tb == mtTime) {
        // The distance keeps its sign and is not wrapped at midnight: 10:00 minus 11:30 gives -90.
        return SetReal(a, static_cast<double>(WrapSub(a.AsTicks(), b.AsTicks())) / kTicksPerMinute);
      }
      break;
    case mtDate:
      if (tb == mtInteger) return MoveDate(a, b.AsInteger(), -1);
      if (tb == mtFloat) {
        int64_t days;
        // Same rounding as in Sum, so adding a Real and then subtracting it moves a date by the
        // same number of days both ways.
        if (!RoundToInt64(b.AsFloat(), days)) return kOutOfRange;
        return MoveDate(a, days, -1);
      }
      if (tb == mtDate) {
        // Days from B to A, negative when A is the earlier date.
        SetVariantInteger(a, false, WrapSub(a.AsInteger(), b.AsInteger()));
        return 0;
      }
      break;
    case mtTimeStamp:
      if (IsNumber(tb)) return MoveTimeStamp(a, b, -1);
      if (tb == mtDate) return SetReal(a, DayCount(a) - static_cast<double>(b.AsInteger()));
      // The result is in days with the time as a fraction: 18:00 minus 06:00 of the same day gives
      // 0.5.
      if (tb == mtTimeStamp) return SetReal(a, DayCount(a) - DayCount(b));
      break;
    default:
      if (HasNoArithmetic(ta)) return 0;
      break;
  }
  return TypeMismatch(tb, ta);
} catch (const ECvdEngine& e) {
  return CalendarRefusal(e);
}

// ============================================================================
// multiplication and the divisions
// ============================================================================

int16_t TValueOps::MultiplyValues(const TCvdVariant& a, const TCvdVariant& b,
                                           TCvdVariant& result) try {
  if (a.ValueType() == mtNull || b.ValueType() == mtNull) {
    SetVariantNull(result);
    return 0;
  }
  // Answers the code without a text; naming the types is left to the caller.
  if (!IsNumber(a.ValueType()) || !IsNumber(b.ValueType())) return kTypeMismatch;
  if (a.ValueType() == mtInteger && b.ValueType() == mtInteger) {
    // Two Integers stay Integer and wrap. One Real operand is enough to send the product through
    // SetReal below: 3 * 0.5 gives 1.5.
    SetVariantInteger(result, false, WrapMul(a.AsInteger(), b.AsInteger()));
    return 0;
  }
  return SetReal(result, AsReal(a) * AsReal(b));
} catch (const ECvdEngine& e) {
  return CalendarRefusal(e);
}

int16_t TValueOps::DivideValues(const TCvdVariant& a, const TCvdVariant& b,
                                         TCvdVariant& result) try {
  if (a.ValueType() == mtNull || b.ValueType() == mtNull) {
    SetVariantNull(result);
    return 0;
  }
  if (!IsNumber(a.ValueType()) || !IsNumber(b.ValueType())) return kTypeMismatch;
  // Both operands are read as Reals even when both are Integers, so 7 / 2 gives 3.5 and 6 / 2
  // gives the Real 3.
  const double divisor = AsReal(b);
  // Without this test a division by zero would surface as an infinity or a NaN and be reported as
  // -43 instead of -178. Negative zero compares equal and is caught too.
  if (divisor == 0.0) return kDivisionByZero;
  return SetReal(result, AsReal(a) / divisor);
} catch (const ECvdEngine& e) {
  return CalendarRefusal(e);
}

int16_t TValueOps::IntDivOrMod(const TCvdVariant& a, const TCvdVariant& b,
                                        TCvdVariant& result, bool mod) try {
  if (a.ValueType() == mtNull || b.ValueType() == mtNull) {
    SetVariantNull(result);
    return 0;
  }
  // Operands that are no numbers are refused also outside strict typing:
  // read as Reals they would be meaningless bits.
  if (!IsNumber(a.ValueType()) || !IsNumber(b.ValueType())) return kTypeMismatch;
  int64_t divisor;
  // The divisor is examined before the dividend, so when both are at fault the caller sees the
  // failure of B.
  if (b.ValueType() == mtInteger) {
    divisor = b.AsInteger();
    if (divisor == 0) return kDivisionByZero;
  } else {
    // Strict typing refuses a Real for being a Real; a whole value such as 4.0 is no exception.
    if (strictTypes_) return kTypeMismatch;
    if (b.AsFloat() == 0.0) return kDivisionByZero;
    // The operand is rounded, not the result: 7 mod 2.6 is computed as 7 mod 3 and gives 1.
    divisor = RoundToInt(b.AsFloat());
    // Zero only by rounding (0.4): a failure of the computation.
    if (divisor == 0) return kOutOfRange;
  }
  int64_t dividend;
  if (a.ValueType() == mtInteger) {
    dividend = a.AsInteger();
  } else {
    if (strictTypes_) return kTypeMismatch;
    // Rounding before dividing can change the quotient: 7.6 div 2 becomes 8 div 2 = 4, although
    // the exact quotient is 3.8.
    dividend = RoundToInt(a.AsFloat());
  }
  // Both integers are in locals by now, so Result may be A or B. The quotient truncates toward
  // zero and the remainder fits it: -7 div 2 is -3 and -7 mod 2 is -1.
  SetVariantInteger(result, false, mod ? WrapMod(dividend, divisor) : WrapDiv(dividend, divisor));
  return 0;
} catch (const ECvdEngine& e) {
  return CalendarRefusal(e);
}

// ============================================================================
// conversion
// ============================================================================

int16_t TValueOps::ConvertValue(TCvdVariant& dest, const TCvdVariant& source,
                                         TMelloType target, bool keepNull) try {
  // A conversion that succeeds returns from inside the switches. A break means failure and leads
  // to the common end, which writes NULL to Dest. Dest may be Source, so the branches read what
  // they need before they write.
  const TMelloType type = source.ValueType();
  if (type == mtNull) {
    // The caller chooses whether NULL survives or becomes the default value of the target type.
    if (keepNull) {
      SetVariantNull(dest);
    } else {
      SetVariantDefault(dest, target);
    }
    return 0;
  }
  // A value already of the target type is copied as it is. Objects are kept out of this shortcut,
  // so that ConvertObject checks the class of the live object even when the declared types agree.
  if (type == target && type >= mtInteger && type <= mtOleObject && type != mtObject) {
    if (&dest != &source) dest = source;
    return 0;
  }
  int16_t rc = 0;
  switch (type) {
    case mtInteger: {
      const int64_t v = source.AsInteger();
      switch (target) {
        case mtFloat: SetVariantFloat(dest, false, mtFloat, static_cast<double>(v)); return 0;
        case mtString: SetVariantString(dest, AsciiToWide(std::to_string(v)), false); return 0;
        case mtTime:
          // A conversion does not wrap at midnight as MoveTime does: 90 becomes 01:30, but 1440 is
          // refused. The break leaves rc at 0, which becomes -43 below.
          if (v < 0 || v >= kMinutesPerDay) break;
          SetVariantTime(dest, v * kTicksPerMinute);
          return 0;
        case mtDate:
          if (v < 0 || v > kLastDayNumber) break;
          SetVariantDate(dest, v);
          return 0;
        case mtTimeStamp: {
          // The range test has to precede the cast to the day number type. The time stamp made
          // from it lies at midnight.
          if (v < 0 || v > kLastDayNumber) break;
          TCvdTimeStamp ts;
          EncodeTimeStamp(DayNumberToDate(static_cast<TCvdDayNumber>(v)), 0, ts);
          SetVariantTimeStamp(dest, ts);
          return 0;
        }
        default: rc = TypeMismatch(type, target); break;
      }
      // rc is still 0 when the target type was known but the value did not fit it; a mismatch has
      // set its own code.
      if (rc == 0) rc = kOutOfRange;
      break;
    }
    case mtFloat: {
      const double x = source.AsFloat();
      switch (target) {
        case mtInteger: {
          int64_t v;
          if (!RoundToInt64(x, v)) break;
          SetVariantInteger(dest, false, v);
          return 0;
        }
        case mtString: SetVariantString(dest, WideRealText(x), false); return 0;
        case mtTime: {
          // Written as a negation so that a NaN, for which both comparisons are false, is refused
          // as well.
          if (!(x >= 0 && x < kMinutesPerDay)) break;
          // Just below a whole day the ticks round up to the next midnight.
          const TCvdTicks ticks = MinutesToTicks(x);
          if (ticks >= kTicksPerDay) break;
          SetVariantTime(dest, ticks);
          return 0;
        }
        case mtDate:
          if (!(x >= 0 && x <= kLastDayNumber)) break;
          // The range was tested before rounding, and that is enough: both bounds are whole
          // numbers, so rounding cannot cross them.
          SetVariantDate(dest, static_cast<int64_t>(std::nearbyint(x)));
          return 0;
        case mtTimeStamp: {
          // The bound is one more than for a date because the last day may carry a time: 3652425.5
          // is noon of that day.
          if (!(x >= 0 && x < kLastDayNumber + 1)) break;
          // The day as an Integer gives it, the days of the year 0 included
          // (the calendar's arithmetic starts at 1.1.0001, a conversion
          // does not); the fraction is the time, one that rounds up to a
          // whole day moves on to the next.
          int64_t day = static_cast<int64_t>(x);
          // 10.25 gives day 10 and 0.25 of a day, which is 21600000 milliseconds or 06:00.
          auto ms = static_cast<int64_t>(std::nearbyint((x - static_cast<double>(day)) *
                                                        kMillisecondsPerDay));
          if (ms >= kMillisecondsPerDay) {
            ms -= kMillisecondsPerDay;
            ++day;
          }
          // Tested again because the carry can step past the calendar: 3652425.999999999 passes
          // the first test, but its fraction rounds to a full day.
          if (day > kLastDayNumber) break;
          TCvdTimeStamp ts;
          EncodeTimeStamp(DayNumberToDate(static_cast<TCvdDayNumber>(day)),
                          static_cast<int32_t>(ms), ts);
          SetVariantTimeStamp(dest, ts);
          return 0;
        }
        default: rc = TypeMismatch(type, target); break;
      }
      if (rc == 0) rc = kOutOfRange;
      break;
    }
    case mtString: rc = ConvertString(dest, source, target); break;
    case mtTime: {
      const TCvdTicks ticks = source.AsTicks();
      switch (target) {
        case mtInteger: SetVariantInteger(dest, false, TicksToWholeMinutes(ticks)); return 0;
        case mtFloat: SetVariantFloat(dest, false, mtFloat, TicksToMinutes(ticks)); return 0;
        case mtString: {
          std::string text;
          // The integer division drops everything below a millisecond before the text is made, so
          // the text shows a truncated time, not a rounded one.
          TicksToStr(3, text, ticks / kTicksPerMillisecond * kTicksPerMillisecond);
          SetVariantString(dest, AsciiToWide(text), false);
          return 0;
        }
        case mtTimeStamp: {
          TCvdTimeStamp ts;
          TicksToTimeStamp(ts, ticks);
          SetVariantTimeStamp(dest, ts);
          return 0;
        }
        // A time has no day, so a date as target is among the mismatches, although a time stamp is
        // not.
        default: rc = TypeMismatch(type, target); break;
      }
      break;
    }
    case mtDate: {
      const TCvdDayNumber day = source.AsDayNumber();
      switch (target) {
        case mtInteger: SetVariantInteger(dest, false, source.AsInteger()); return 0;
        case mtFloat:
          SetVariantFloat(dest, false, mtFloat, static_cast<double>(source.AsInteger()));
          return 0;
        case mtString: {
          std::string text;
          DateToStrDMY(DayNumberToDate(day), text);
          SetVariantString(dest, AsciiToWide(text), false);
          return 0;
        }
        case mtTimeStamp: {
          TCvdTimeStamp ts;
          // The date becomes its own midnight.
          EncodeTimeStamp(DayNumberToDate(day), 0, ts);
          SetVariantTimeStamp(dest, ts);
          return 0;
        }
        default: rc = TypeMismatch(type, target); break;
      }
      break;
    }
    case mtTimeStamp: {
      const TCvdTimeStamp ts = source.AsTimeStamp();
      switch (target) {
        // The time is cut off, not rounded: 18:00 still gives the number of the same day. The Real
        // below keeps it as a fraction.
        case mtInteger: SetVariantInteger(dest, false, DateToDayNumber(ts.Date)); return 0;
        case mtFloat: SetVariantFloat(dest, false, mtFloat, TimeStampToDays(ts)); return 0;
        case mtString: {
          std::string text;
          TimeStampToStr(ts, 3, text);
          SetVariantString(dest, AsciiToWide(text), false);
          return 0;
        }
        case mtTime: SetVariantTime(dest, MillisecondsToTicks(ts.Time)); return 0;
        case mtDate: SetVariantDate(dest, DateToDayNumber(ts.Date)); return 0;
        default: rc = TypeMismatch(type, target); break;
      }
      break;
    }
    case mtOleObject: rc = TypeMismatch(type, target); break;
    default:
      // These types answer 0 and Dest is not written, so a caller cannot take the 0 as a sign that
      // Dest has the target type.
      if (!IsObjectType(type)) return 0;  // empty, list, bit, blob, others: no conversion
      rc = ConvertObject(dest, source, target);
      break;
  }
  // Values handled by ConvertString and ConvertObject arrive here on success too, with Dest
  // already written.
  if (rc == 0) return 0;
  // A range failure has no argument for its message. The type names of a mismatch and the refused
  // text of a date or time stay.
  if (rc == kOutOfRange) errorText_.clear();
  // NULL is written last. When Dest and Source are the same variant this overwrites the source,
  // but the error text already holds its own copy of what the message needs.
  SetVariantNull(dest);
  return rc;
} catch (...) {
  // Calendar routines refuse results outside 1.1.0001-31.12.9999 with an
  // engine error; the conversion fails like any other range error. Nothing
  // else thrown below (no memory, a broken precondition) leaves the seam
  // either.
  const int16_t code = CurrentFailure().Code;
  if (code == kErrOutOfRange) errorText_.clear();
  SetVariantNull(dest);
  return static_cast<int16_t>(-code);
}

int16_t TValueOps::ConvertString(TCvdVariant& dest, const TCvdVariant& source,
                                          TMelloType target) {
  // A reference into Source, which may be Dest. Each branch therefore finishes parsing, or copies
  // the text for the message, before anything is written to Dest.
  const std::u16string& text = source.Text();
  // An empty text converts to NULL with result 0 before the target is looked at; it is neither
  // zero nor a malformed number or date.
  if (text.empty()) {
    SetVariantNull(dest);
    return 0;
  }
  switch (target) {
    case mtInteger: {
      int64_t v;
      // A text that is no number is reported as a type mismatch naming both types, whereas the
      // calendar types below have codes of their own and report the text itself.
      if (TryStrToInt64(text, v) != 0) return TypeMismatch(mtString, target);
      SetVariantInteger(dest, false, v);
      return 0;
    }
    case mtFloat: {
      double x;
      // A text that parses to an infinity or a NaN is refused like an unreadable one, so no such
      // value enters through a conversion.
      if (TryStrToFloat(text, x) != 0 || !std::isfinite(x)) return TypeMismatch(mtString, target);
      SetVariantFloat(dest, false, mtFloat, x);
      return 0;
    }
    case mtTime: {
      TCvdTicks ticks;
      if (StrToTicks(os::WideToAnsi(std::u16string_view(text).substr(0, kMaxTimeText)), ticks) !=
          0) {
        // The message gets the whole text, even where the parser was given just its first 255
        // characters.
        errorText_ = text;
        return kInvalidTime;
      }
      SetVariantTime(dest, ticks);
      return 0;
    }
    case mtDate: {
      TCvdPackedDate date;
      if (StrToDate(os::WideToAnsi(text), date) != 0) {
        errorText_ = text;
        return kInvalidDate;
      }
      // The parser yields a packed date, while a date value holds a day number; the two are not
      // interchangeable.
      SetVariantDate(dest, DateToDayNumber(date));
      return 0;
    }
    case mtTimeStamp: {
      TCvdTimeStamp ts;
      if (StrToTimeStamp(os::WideToAnsi(text), ts) != 0) {
        errorText_ = text;
        return kInvalidTimeStamp;
      }
      SetVariantTimeStamp(dest, ts);
      return 0;
    }
    default: return TypeMismatch(mtString, target);
  }
}

int16_t TValueOps::ConvertObject(TCvdVariant& dest, const TCvdVariant& source,
                                          TMelloType target) {
  // The conversions of an object work on its handle: numbers and texts show it, and another object
  // type takes it over unchanged.
  const int32_t handle = source.ObjectId();
  if (target == mtInteger) {
    SetVariantInteger(dest, false, handle);
    return 0;
  }
  if (target == mtFloat) {
    // Every 32-bit handle is exact in a double, so no range test is needed.
    SetVariantFloat(dest, false, mtFloat, handle);
    return 0;
  }
  if (target == mtString) {
    SetVariantString(dest, u"Object#" + AsciiToWide(std::to_string(handle)), false);
    return 0;
  }
  if (!IsObjectType(target)) return TypeMismatch(source.ValueType(), target);
  // Handle 0 and the general object type need no class check; any other pair must prove that the
  // object fits the target.
  if (handle != 0 && target != mtObject) {
    // The class is that of the live object, not the declared type of Source, so a variable of a
    // base class converts to a derived class when its object really is one. Without a registry the
    // class counts as 0 and the conversion is refused.
    const TMelloType cls = registry_ ? registry_->ClassOfObject(handle) : TMelloType{0};
    // The order of the tests matters: a null registry gives class 0 and ends the condition before
    // InheritsFrom is called through it.
    if (cls == 0 || (cls != target && !registry_->InheritsFrom(cls, target))) {
      return TypeMismatch(source.ValueType(), target);
    }
  }
  // Dest gets the target as its type, even when the object belongs to a class derived from it.
  SetVariantObject(dest, target, handle, false);
  return 0;
}

}  // namespace

// ============================================================================
// the operations without a solver, and the solver's own
// ============================================================================

int16_t AddValues(const TCvdValueContext& context, TCvdVariant& a, const TCvdVariant& b,
                  std::u16string& errorText) {
  // The temporary lives until the call has returned, which is as long as its reference to the
  // error text is used.
  return TValueOps(context, errorText).AddValues(a, b);
}

int16_t SubtractValues(const TCvdValueContext& context, TCvdVariant& a, const TCvdVariant& b,
                       std::u16string& errorText) {
  return TValueOps(context, errorText).SubtractValues(a, b);
}

// The products and the divisions leave a mismatch's text to the caller:
// what they would write goes nowhere.
int16_t MultiplyValues(const TCvdValueContext& context, const TCvdVariant& a,
                       const TCvdVariant& b, TCvdVariant& result) {
  std::u16string unused;
  return TValueOps(context, unused).MultiplyValues(a, b, result);
}

int16_t DivideValues(const TCvdValueContext& context, const TCvdVariant& a, const TCvdVariant& b,
                     TCvdVariant& result) {
  std::u16string unused;
  return TValueOps(context, unused).DivideValues(a, b, result);
}

int16_t IntDivValues(const TCvdValueContext& context, const TCvdVariant& a, const TCvdVariant& b,
                     TCvdVariant& result) {
  std::u16string unused;
  // False asks for the quotient; ModValues passes true to the same routine, so both share their
  // checks and rounding.
  return TValueOps(context, unused).IntDivOrMod(a, b, result, false);
}

int16_t ModValues(const TCvdValueContext& context, const TCvdVariant& a, const TCvdVariant& b,
                  TCvdVariant& result) {
  std::u16string unused;
  return TValueOps(context, unused).IntDivOrMod(a, b, result, true);
}

int16_t ConvertValue(const TCvdValueContext& context, TCvdVariant& dest, const TCvdVariant& source,
                     TMelloType target, bool keepNull, std::u16string& errorText) {
  return TValueOps(context, errorText).ConvertValue(dest, source, target, keepNull);
}

int16_t TCvdLanguageSolver::ConvertValue(TCvdVariant& dest, const TCvdVariant& source,
                                         TMelloType target, bool keepNull) {
  // The context is built at the moment of the call, so a change of strictness or registry takes
  // effect with the next operation.
  return cvd::ConvertValue(ValueContext(), dest, source, target, keepNull, errorText_);
}

void TCvdLanguageSolver::MelloTypeName(TMelloType type, std::u16string& name) {
  cvd::MelloTypeName(type, name, registry_);
}

// Answers the previous setting, so a caller can switch strictness for a while and then put the old
// value back.
bool TCvdLanguageSolver::SetStrictTypes(bool on) { return std::exchange(strictTypes_, on); }

}  // namespace cvd
