// Every (operation, type of A, type of B) of the six arithmetic operations
// over the sample types, then the edge cases and the wrap-around rules.
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "engine/language/values/tests/value_samples.h"

namespace cvd::testing {
namespace {

// The values index kOpNames, so a new operation goes into both lists at the same place.
enum TOp { kAdd, kSub, kMul, kDiv, kIntDiv, kMod };
const char* const kOpNames[] = {"Add", "Sub", "Mul", "Div", "IntDiv", "Mod"};

// Leaves the result in a for all six operations, so one table of expected values serves them all.
// Add and Subtract work in place; the other four take a separate destination and are handed a
// again, so the solver has to read its left operand before it writes the result.
int16_t RunOp(TValueSolver& solver, TOp op, TCvdVariant& a, const TCvdVariant& b) {
  switch (op) {
    case kAdd: return solver.AddValues(a, b);
    case kSub: return solver.SubtractValues(a, b);
    case kMul: return solver.MultiplyValues(a, b, a);
    case kDiv: return solver.DivideValues(a, b, a);
    case kIntDiv: return solver.IntDivValues(a, b, a);
    case kMod: return solver.ModValues(a, b, a);
  }
  return 0;
}

using TCell = std::tuple<TOp, TMelloType, TMelloType>;

// The cells that succeed with a value of their own, with the Integer 7, Real
// 2.5, Time 10:00, Date 1.1.2000 and DateTime 31.12.2000 18:00 samples.
std::map<TCell, TCvdVariant> SuccessCells() {
  // Day 1 is 1 January of year 0, so d2000 is 730,486 and d3112, 365 days later in a leap year, is
  // 730,851.
  const int64_t d2000 = DayNo(2000, 1, 1);
  const int64_t d3112 = DayNo(2000, 12, 31);
  std::map<TCell, TCvdVariant> m;
  // Addition.
  m[{kAdd, 1, 1}] = Int(14);
  m[{kAdd, 1, 5}] = Int(7 + d2000);
  m[{kAdd, 1, 2}] = Real(9.5);
  // Against a Time a number counts minutes: 10:00 is 600, and 600 + 7 = 607. With the number on
  // the left the sum is a plain number; with the Time on the left, as in the 4, 1 cell, it stays a
  // Time.
  m[{kAdd, 1, 4}] = Int(607);
  m[{kAdd, 1, 6}] = DateTime(Stamp(2001, 1, 7, 18));
  m[{kAdd, 2, 1}] = Real(9.5);
  m[{kAdd, 2, 5}] = Real(2.5 + d2000);
  m[{kAdd, 2, 2}] = Real(5.0);
  m[{kAdd, 2, 4}] = Real(602.5);
  // Against a DateTime a number counts days, fraction included: 31.12.2000 18:00 plus 2.5 days is
  // 3.1.2001 06:00.
  m[{kAdd, 2, 6}] = DateTime(Stamp(2001, 1, 3, 6));
  m[{kAdd, 3, 3}] = Str(u"abab");
  m[{kAdd, 4, 1}] = Time(10, 7);
  m[{kAdd, 4, 2}] = Time(10, 2, 30);
  m[{kAdd, 5, 1}] = Date(d2000 + 7);
  m[{kAdd, 5, 2}] = Date(d2000 + 2);  // 2.5 rounds to even
  m[{kAdd, 6, 1}] = DateTime(Stamp(2001, 1, 7, 18));
  m[{kAdd, 6, 2}] = DateTime(Stamp(2001, 1, 3, 6));
  // Subtraction.
  m[{kSub, 1, 1}] = Int(0);
  m[{kSub, 1, 5}] = Int(7 - d2000);
  m[{kSub, 1, 2}] = Real(4.5);
  m[{kSub, 1, 4}] = Int(-593);
  // Integer minus DateTime comes out in milliseconds: the 7 is taken as days, less the day number
  // of the stamp and its 18 hours.
  m[{kSub, 1, 6}] = Int((7 - d3112) * 86'400'000 - 18 * 3'600'000);
  m[{kSub, 2, 1}] = Real(-4.5);
  m[{kSub, 2, 5}] = Real(2.5 - d2000);
  m[{kSub, 2, 2}] = Real(0.0);
  m[{kSub, 2, 4}] = Real(-597.5);
  TCvdTimeStamp before;  // a negative day count, taken by its size
  // 2.5 - 730,851.75 is -730,849.25 days. The expected value is built with DaysToTimeStamp, so
  // this cell checks agreement with that helper and not with a written-out date.
  DaysToTimeStamp(before, 2.5 - (d3112 + 0.75));
  m[{kSub, 2, 6}] = DateTime(before);
  m[{kSub, 4, 1}] = Time(9, 53);
  m[{kSub, 4, 2}] = Time(9, 57, 30);
  // Time minus Time is a Real number of minutes, Date minus Date an Integer number of days, and
  // DateTime minus Date a Real number of days.
  m[{kSub, 4, 4}] = Real(0.0);
  m[{kSub, 5, 1}] = Date(d2000 - 7);
  m[{kSub, 5, 2}] = Date(d2000 - 2);
  m[{kSub, 5, 5}] = Int(0);
  m[{kSub, 6, 1}] = DateTime(Stamp(2000, 12, 24, 18));
  m[{kSub, 6, 2}] = DateTime(Stamp(2000, 12, 29, 6));
  // From 1.1. to 31.12. of a leap year is 365 days, and 18:00 adds 0.75.
  m[{kSub, 6, 5}] = Real(365.75);
  m[{kSub, 6, 6}] = Real(0.0);
  // Multiplication and the divisions.
  m[{kMul, 1, 1}] = Int(49);
  m[{kMul, 1, 2}] = Real(17.5);
  m[{kMul, 2, 1}] = Real(17.5);
  m[{kMul, 2, 2}] = Real(6.25);
  m[{kDiv, 1, 1}] = Real(1.0);
  m[{kDiv, 1, 2}] = Real(2.8);
  m[{kDiv, 2, 1}] = Real(2.5 / 7);
  m[{kDiv, 2, 2}] = Real(1.0);
  m[{kIntDiv, 1, 1}] = Int(1);
  m[{kIntDiv, 1, 2}] = Int(3);  // 7 div 2 (2.5 rounds to 2)
  // Operands are rounded before the division, not the quotient after it: 2.5 becomes 2, so 2 div 7
  // is 0 and 2 mod 7 is 2.
  m[{kIntDiv, 2, 1}] = Int(0);
  m[{kIntDiv, 2, 2}] = Int(1);
  m[{kMod, 1, 1}] = Int(0);
  m[{kMod, 1, 2}] = Int(1);
  m[{kMod, 2, 1}] = Int(2);
  m[{kMod, 2, 2}] = Int(0);
  return m;
}

// Each cell gets its own solver and fresh samples, so neither an error text nor a changed operand
// carries over into the next one. A pair missing from SuccessCells is expected to be refused,
// unless NULL or an A without arithmetic decides it first.
TEST(Arithmetic, EveryOperationOverEveryPairOfTypes) {
  const auto cells = SuccessCells();
  TTwoClassRegistry registry;
  int checked = 0;
  for (TOp op : {kAdd, kSub, kMul, kDiv, kIntDiv, kMod}) {
    for (TMelloType ta : SampleTypes()) {
      for (TMelloType tb : SampleTypes()) {
        SCOPED_TRACE(std::string(kOpNames[op]) + " " + std::to_string(ta) + " " +
                     std::to_string(tb));
        TValueSolver solver(&registry);
        solver.MarkErrorText();
        TCvdVariant a = Sample(ta);
        const TCvdVariant b = Sample(tb);
        const int16_t rc = RunOp(solver, op, a, b);
        ++checked;
        // Has to come before the other branches: an empty or blob A keeps its value against other
        // operands, but a NULL B still turns it into NULL.
        if (ta == 255 || tb == 255) {
          // NULL wins whatever the other operand is.
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(a.ValueType(), 255);
        } else if (auto it = cells.find({op, ta, tb}); it != cells.end()) {
          EXPECT_EQ(rc, 0);
          EXPECT_TRUE(SameValue(a, it->second)) << Show(a) << " expected " << Show(it->second);
        } else if ((op == kAdd || op == kSub) && (ta == 0 || ta == 8 || ta == 9 || ta == 11)) {
          // An A without arithmetic (empty, OLE object, list, blob) stays as
          // it is, whatever B is.
          EXPECT_EQ(rc, 0);
          EXPECT_TRUE(SameValue(a, Sample(ta)));
        } else if (op == kAdd || op == kSub) {
          // A refused Add or Subtract names the type of B, then the type of A, and leaves A
          // unchanged.
          EXPECT_EQ(rc, -44);
          std::u16string nameA, nameB;
          solver.MelloTypeName(ta, nameA);
          solver.MelloTypeName(tb, nameB);
          EXPECT_EQ(solver.ErrorText(), nameB + u"->" + nameA);
          EXPECT_TRUE(SameValue(a, Sample(ta)));
        } else {
          EXPECT_EQ(rc, -44);
          // The other four refuse with the same code but write no error text, so the mark from
          // MarkErrorText is still there.
          EXPECT_EQ(solver.ErrorText(), u"untouched");
          EXPECT_TRUE(SameValue(a, Sample(ta)));
        }
      }
    }
  }
  // Six operations over 13 x 13 types are 1014 cells; this fails when SampleTypes gains or loses a
  // type.
  EXPECT_EQ(checked, 6 * 13 * 13);
}

TEST(Arithmetic, ErrorTextNamesTheOperandsAndClasses) {
  TTwoClassRegistry registry;
  TValueSolver solver(&registry);
  TCvdVariant a = Str(u"abc");
  EXPECT_EQ(solver.AddValues(a, Int(1)), -44);
  EXPECT_EQ(solver.ErrorText(), u"Integer->String");
  // For an object the text carries the name of its class, here "Dog", in place of a type name.
  TCvdVariant dog = Object(kDog, kDogHandle);
  EXPECT_EQ(solver.AddValues(dog, Int(1)), -44);
  EXPECT_EQ(solver.ErrorText(), u"Integer->Dog");
  TCvdVariant d = Date(DayNo(2000, 1, 1));
  // Two Dates can be subtracted but not added, so even equal types can be refused.
  EXPECT_EQ(solver.AddValues(d, Date(5)), -44);
  EXPECT_EQ(solver.ErrorText(), u"Date->Date");
}

TEST(Arithmetic, ABlobPlusOrMinusAnythingStaysTheBlob) {
  TTwoClassRegistry registry;
  TValueSolver solver(&registry);
  for (const TCvdVariant& b : {Str(u"xy"), Int(1), Real(2.5), Sample(11), Object(kDog, kDogHandle)}) {
    SCOPED_TRACE(Show(b));
    TCvdVariant sum = Sample(11);
    EXPECT_EQ(solver.AddValues(sum, b), 0);
    EXPECT_TRUE(SameValue(sum, Sample(11)));
    TCvdVariant difference = Sample(11);
    EXPECT_EQ(solver.SubtractValues(difference, b), 0);
    EXPECT_TRUE(SameValue(difference, Sample(11)));
  }
}

TEST(Arithmetic, TimesWrapRoundMidnight) {
  TValueSolver solver;
  TCvdVariant t = Time(23, 0);
  // 23:00 plus 120 minutes is 25:00, less a day 01:00. Below, 00:30 less 60 minutes is -30
  // minutes, plus a day 23:30.
  ASSERT_EQ(solver.AddValues(t, Int(120)), 0);
  EXPECT_TRUE(SameValue(t, Time(1, 0)));
  t = Time(0, 30);
  ASSERT_EQ(solver.SubtractValues(t, Int(60)), 0);
  EXPECT_TRUE(SameValue(t, Time(23, 30)));
  // The middle value goes back a thousand days and one minute. The 64-bit extremes overflow if
  // they are turned into a finer unit before being reduced to one day, so the check is that the
  // result still lies in [0, kTicksPerDay).
  for (int64_t minutes :
       {int64_t{-3000}, int64_t{3000}, int64_t{-1440 * 1000 - 1}, INT64_MIN, INT64_MAX}) {
    t = Time(12, 0);
    ASSERT_EQ(solver.AddValues(t, Int(minutes)), 0) << minutes;
    EXPECT_GE(t.AsTicks(), 0);
    EXPECT_LT(t.AsTicks(), kTicksPerDay);
  }
  t = Time(12, 0);
  // A Real count this large is an overflow, unlike the Integer extremes above, which wrap.
  EXPECT_EQ(solver.AddValues(t, Real(1e300)), -43);
  TCvdVariant a = Time(10, 0);
  // A difference does not wrap: 600 - 690 minutes is -90, and a changes from a Time to a Real.
  ASSERT_EQ(solver.SubtractValues(a, Time(11, 30)), 0);
  EXPECT_TRUE(SameValue(a, Real(-90.0)));
}

TEST(Arithmetic, OverflowsAnswerFortyThreeWithAnEmptyErrorText) {
  TValueSolver solver;
  // The Real pairs pass DBL_MAX, about 1.8e308, in either direction: 1e308 + 1e308 would be 2e308.
  // The last two move a Time and a DateTime by a count that cannot be represented.
  struct TCase {
    TCvdVariant a, b;
    bool add;
  } cases[] = {
      {Real(1e308), Real(1e308), true},
      {Real(-1e308), Real(1e308), false},
      {Real(-1.7e308), Real(-1.7e308), true},
      {Real(1.7e308), Real(-1.7e308), false},
      {Time(12, 0), Real(1e300), true},
      {DateTime(Stamp(2000, 12, 31, 18)), Real(1e300), false},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(Show(c.a) + (c.add ? " + " : " - ") + Show(c.b));
    // Marked first, so that an empty text afterwards shows that the solver cleared it.
    solver.MarkErrorText();
    EXPECT_EQ(c.add ? solver.AddValues(c.a, c.b) : solver.SubtractValues(c.a, c.b), -43);
    EXPECT_TRUE(solver.ErrorText().empty());
  }
}

TEST(Arithmetic, TimeStampsCarryDays) {
  TValueSolver solver;
  TCvdVariant ts = DateTime(Stamp(2000, 12, 31, 18));
  // The steps build on each other: 31.12. 18:00 plus half a day is 1.1. 06:00, and one day less is
  // 31.12. 06:00.
  ASSERT_EQ(solver.AddValues(ts, Real(0.5)), 0);
  EXPECT_TRUE(SameValue(ts, DateTime(Stamp(2001, 1, 1, 6))));
  ASSERT_EQ(solver.SubtractValues(ts, Int(1)), 0);
  EXPECT_TRUE(SameValue(ts, DateTime(Stamp(2000, 12, 31, 6))));
  // Day counts beyond the calendar are -43 and leave the value as it was.
  EXPECT_EQ(solver.AddValues(ts, Int(INT64_MAX)), -43);
  EXPECT_TRUE(SameValue(ts, DateTime(Stamp(2000, 12, 31, 6))));
  ts = DateTime(Stamp(2000, 12, 31, 18));
  EXPECT_EQ(solver.AddValues(ts, Real(1e300)), -43);
  // Day 730,851 less 3,000,000 falls far below day 0.
  EXPECT_EQ(solver.SubtractValues(ts, Int(3'000'000)), -43);
}

TEST(Arithmetic, DivisionEdgeCases) {
  TValueSolver solver;
  TCvdVariant r;
  struct TRow {
    TOp op;
    TCvdVariant a, b;
    int16_t rc;
    int64_t value;
  };
  // The quotient is cut toward zero and the remainder takes the sign of the dividend: -7 div 2 is
  // -3, -7 mod 2 is -1. Reals round to even first, so 7.5 div 2 is 8 div 2 = 4. A divisor of zero
  // is -178, but 0.4, which only rounds to zero, is -43. Reals beyond 32 bits are clamped to plus
  // or minus 2147483647. INT64_MIN with -1 needs its own handling, as the plain C++ division is
  // undefined there.
  const TRow rows[] = {
      {kIntDiv, Int(7), Int(2), 0, 3},
      {kIntDiv, Int(-7), Int(2), 0, -3},
      {kMod, Int(-7), Int(2), 0, -1},
      {kMod, Int(7), Int(-2), 0, 1},
      {kIntDiv, Int(7), Int(0), -178, 0},
      {kMod, Int(7), Int(0), -178, 0},
      {kIntDiv, Real(7.5), Int(2), 0, 4},
      {kIntDiv, Int(7), Real(0.0), -178, 0},
      {kIntDiv, Int(7), Real(0.4), -43, 0},
      {kMod, Int(7), Real(0.4), -43, 0},
      {kIntDiv, Real(1e12), Int(1), 0, 2147483647},
      {kIntDiv, Real(-1e12), Int(1), 0, -2147483647},
      {kIntDiv, Int(INT64_MIN), Int(-1), 0, INT64_MIN},
      {kMod, Int(INT64_MIN), Int(-1), 0, 0},
      {kIntDiv, Date(5), Int(2), -44, 0},
      {kMod, Time(1, 0), Int(2), -44, 0},
      {kIntDiv, Int(5), Str(u"2"), -44, 0},
      {kDiv, Int(5), Int(0), -178, 0},
      {kDiv, Real(5.0), Real(0.0), -178, 0},
  };
  for (const TRow& row : rows) {
    // The preset shows whether a refused operation wrote to its destination: r must still hold
    // 12345.
    SetVariantInteger(r, false, 12345);
    const int16_t rc = row.op == kIntDiv ? solver.IntDivValues(row.a, row.b, r)
                       : row.op == kMod  ? solver.ModValues(row.a, row.b, r)
                                         : solver.DivideValues(row.a, row.b, r);
    EXPECT_EQ(rc, row.rc) << kOpNames[row.op] << " " << Show(row.a) << " " << Show(row.b);
    EXPECT_EQ(r.AsInteger(), row.rc == 0 ? row.value : 12345) << Show(row.a);
  }
  // A successful Divide gives a Real even for two Integers, so it is checked here and not through
  // the Integer column of the table.
  ASSERT_EQ(solver.DivideValues(Int(1), Int(2), r), 0);
  EXPECT_TRUE(SameValue(r, Real(0.5)));

  // Strict typing refuses Reals in the integer divisions.
  solver.SetStrictTypes(true);
  // 7.0 is a whole number and is still refused: the type decides, not the value.
  EXPECT_EQ(solver.IntDivValues(Real(7.0), Int(2), r), -44);
  EXPECT_EQ(solver.ModValues(Int(7), Real(2.0), r), -44);
  // Switching strict typing off answers true, the setting in force until then.
  EXPECT_FALSE(solver.SetStrictTypes(false) == false);
}

TEST(Arithmetic, IntegersWrapAndRealsStayFinite) {
  TValueSolver solver;
  TCvdVariant a = Int(INT64_MAX);
  // Signed overflow is undefined in C++, so the wrap to INT64_MIN has to be made on purpose; the
  // subtraction then wraps back.
  ASSERT_EQ(solver.AddValues(a, Int(1)), 0);
  EXPECT_EQ(a.AsInteger(), INT64_MIN);
  ASSERT_EQ(solver.SubtractValues(a, Int(1)), 0);
  EXPECT_EQ(a.AsInteger(), INT64_MAX);
  TCvdVariant r;
  // 2 * (2^63 - 1) is 2^64 - 2, which is -2 in 64 bits. INT64_MIN * -1 is 2^63 and wraps to
  // INT64_MIN itself.
  ASSERT_EQ(solver.MultiplyValues(Int(INT64_MAX), Int(2), r), 0);
  EXPECT_EQ(r.AsInteger(), -2);
  ASSERT_EQ(solver.MultiplyValues(Int(INT64_MIN), Int(-1), r), 0);
  EXPECT_EQ(r.AsInteger(), INT64_MIN);

  SetVariantInteger(r, false, 99);
  EXPECT_EQ(solver.MultiplyValues(Real(1e300), Real(1e300), r), -43);
  EXPECT_EQ(r.AsInteger(), 99);  // left as it was
  EXPECT_EQ(solver.DivideValues(Real(1e300), Real(1e-300), r), -43);
  a = Real(DBL_MAX);
  EXPECT_EQ(solver.AddValues(a, Real(DBL_MAX)), -43);
  EXPECT_EQ(a.AsFloat(), DBL_MAX);
  a = Real(-DBL_MAX);
  EXPECT_EQ(solver.SubtractValues(a, Real(DBL_MAX)), -43);
}

// Date ± n and Date - Date against the calendar of std::chrono.
TEST(Arithmetic, DateArithmeticMatchesChronoDayCounts) {
  using namespace std::chrono;
  // Chrono supplies the reference: 1 January of year 0 is day 1, in the Gregorian calendar
  // extended backwards.
  const sys_days dayZero = sys_days{year{0} / January / 1} - days{1};  // day number 0
  std::mt19937_64 random(25);
  TValueSolver solver;
  for (int i = 0; i < 2000; ++i) {
    // Far enough inside the calendar that a move of up to 20,000 days stays in it.
    const sys_days start = dayZero + days{20'001 + static_cast<int64_t>(random() % 3'600'000)};
    const int64_t n = static_cast<int64_t>(random() % 40'000) - 20'000;
    const year_month_day ymd{start};
    const int64_t dayNumber = DayNo(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    // Checks the DayNo helper itself first, so that a later mismatch points at the solver.
    ASSERT_EQ(dayNumber, (start - dayZero).count());
    TCvdVariant d = Date(dayNumber);
    ASSERT_EQ(solver.AddValues(d, Int(n)), 0);
    EXPECT_EQ(d.AsInteger(), (start + days{n} - dayZero).count());
    TCvdVariant e = Date(dayNumber);
    ASSERT_EQ(solver.SubtractValues(e, Int(n)), 0);
    EXPECT_EQ(e.AsInteger(), (start - days{n} - dayZero).count());
    // d already holds the moved date, so taking the start away must give back n, now as an
    // Integer.
    ASSERT_EQ(solver.SubtractValues(d, Date(dayNumber)), 0);
    EXPECT_EQ(d.ValueType(), mtInteger);
    EXPECT_EQ(d.AsInteger(), n);
  }
}

// Ties to even against std::nearbyint in the rounding rows.
TEST(Arithmetic, RoundingTiesToEvenAsNearbyint) {
  TValueSolver solver;
  // Quarters are exact in binary, so the loop hits every tie exactly: 0.5 goes to 0, 1.5 and 2.5
  // both go to 2.
  for (double x = -10.5; x <= 10.5; x += 0.25) {
    TCvdVariant d = Date(1000);
    ASSERT_EQ(solver.AddValues(d, Real(x)), 0);
    EXPECT_EQ(d.AsInteger(), 1000 + static_cast<int64_t>(std::nearbyint(x))) << x;
    TCvdVariant v;
    // Conversion to Integer has to round the same way as Date arithmetic.
    ASSERT_EQ(solver.ConvertValue(v, Real(x), mtInteger, false), 0);
    EXPECT_EQ(v.AsInteger(), static_cast<int64_t>(std::nearbyint(x))) << x;
  }
}

}  // namespace
}  // namespace cvd::testing

namespace cvd::testing {
namespace {

// Values at the edges of every payload through every operation and
// conversion: a result code of the table, never a crash, never a NaN or an
// infinity (the sanitizer build checks the arithmetic itself).
TEST(Arithmetic, ExtremeValuesGiveResultCodesOnly) {
  // The strings are one above INT64_MAX, a number beyond double, and 300 digits that fit a double
  // but no integer. 1e-310 is a subnormal, and -1:00 and day -5 lie outside the normal ranges.
  const std::vector<TCvdVariant> values = {
      Int(INT64_MIN),
      Int(INT64_MAX),
      Int(-1),
      Real(DBL_MAX),
      Real(-DBL_MAX),
      Real(DBL_MIN),
      Real(-0.0),
      Real(1e-310),
      Date(INT64_MAX),
      Date(INT64_MIN),
      Date(-5),
      Time(-1, 0),
      Time(0, 0),
      DateTime({INT32_MAX, INT32_MAX}),
      DateTime({INT32_MIN, -1}),
      Str(u"9223372036854775808"),
      Str(u"1e999"),
      Str(std::u16string(300, u'1')),
      Object(mtObject, INT32_MIN),
  };
  TTwoClassRegistry registry;
  TValueSolver solver(&registry);
  const std::set<int16_t> codes = {0, -43, -44, -137, -140, -158, -178};
  for (const TCvdVariant& x : values) {
    for (const TCvdVariant& y : values) {
      for (TOp op : {kAdd, kSub, kMul, kDiv, kIntDiv, kMod}) {
        // The operation overwrites its left operand, so each one starts from a new copy of x.
        TCvdVariant a = x;
        const int16_t rc = RunOp(solver, op, a, y);
        ASSERT_TRUE(codes.count(rc)) << rc;
        // A refused operation may leave a Real operand here; the inputs are all finite, so the
        // check holds for that case too.
        if (a.ValueType() == mtFloat) {
          ASSERT_TRUE(std::isfinite(a.AsFloat()));
        }
      }
    }
    for (TMelloType target : {1, 2, 3, 4, 5, 6, 7, 1000}) {
      TCvdVariant dest;
      const int16_t rc = solver.ConvertValue(dest, x, target, false);
      ASSERT_TRUE(codes.count(rc)) << rc;
      if (dest.ValueType() == mtFloat) {
        ASSERT_TRUE(std::isfinite(dest.AsFloat()));
      }
    }
  }
}

}  // namespace
}  // namespace cvd::testing
