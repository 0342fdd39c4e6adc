// Every (source, target) of ConvertValue over the sample types, the edge
// cases, the object rows with the two-class registry, and the short float
// text against printf's "%.15g".
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <new>
#include <random>
#include <utility>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"
#include "engine/language/values/tests/value_samples.h"

namespace cvd::testing {
namespace {

// Checks ConvertValue, which turns a variant into a target type and answers 0 or a negative code.
// A table of expected cells drives a run over the sample sources and the targets, into a separate
// variable and in place; ordinary sources without a cell must be refused with both type names.
// Further tests take the limits of the ranges, the class tree of objects, exceptions out of the
// registry and the text of reals. The last two cover the type name and id mappings and the
// solver's flags. In the failures whose target is checked it ends as NULL, so the old value is
// gone.
struct TExpect {
  int16_t rc = 0;
  TCvdVariant value;
  std::u16string errorText;
};

TExpect Ok(TCvdVariant v) { return {0, std::move(v), {}}; }
// A refused conversion is expected to leave NULL, not the old content of the target.
TExpect Fail(int16_t rc, std::u16string text) { return {rc, Null(), std::move(text)}; }

std::map<std::pair<TMelloType, TMelloType>, TExpect> ConvertCells() {
  const int64_t d2000 = DayNo(2000, 1, 1);
  const int64_t d3112 = DayNo(2000, 12, 31);
  std::map<std::pair<TMelloType, TMelloType>, TExpect> m;
  m[{1, 1}] = Ok(Int(7));
  m[{1, 2}] = Ok(Real(7));
  m[{1, 3}] = Ok(Str(u"7"));
  m[{1, 4}] = Ok(Time(0, 7));
  m[{1, 5}] = Ok(Date(7));
  m[{1, 6}] = Ok(DateTime({DayNumberToDate(7), 0}));
  // The unit depends on the target. As an Integer 2.5 gives 2, because a tie goes to the even
  // neighbour; as a time it counts minutes, so it is 2 minutes 30 seconds; as a time stamp it
  // counts days, so the half is 43,200,000 ms.
  m[{2, 1}] = Ok(Int(2));
  m[{2, 2}] = Ok(Real(2.5));
  m[{2, 3}] = Ok(Str(u"2.5"));
  m[{2, 4}] = Ok(Time(0, 2, 30));
  m[{2, 5}] = Ok(Date(2));
  // Day 2 lies in the year 0, a date as Integer 2 gives.
  m[{2, 6}] = Ok(DateTime({DayNumberToDate(2), 43'200'000}));
  // A text that is no number is refused as a pair of types with -44, while one that is no date or
  // time gets the target's own code and the text itself as the message.
  m[{3, 1}] = Fail(-44, u"String->Integer");
  m[{3, 2}] = Fail(-44, u"String->Real");
  m[{3, 3}] = Ok(Str(u"ab"));
  m[{3, 4}] = Fail(-140, u"ab");
  m[{3, 5}] = Fail(-137, u"ab");
  m[{3, 6}] = Fail(-158, u"ab");
  m[{4, 1}] = Ok(Int(600));
  m[{4, 2}] = Ok(Real(600));
  m[{4, 3}] = Ok(Str(u"10:00:00"));
  m[{4, 4}] = Ok(Time(10, 0));
  // A time of day becomes a stamp of date 0, its 10 hours being 36,000,000 ms. There is no cell
  // from time to date or from date to time, so both must be refused.
  m[{4, 6}] = Ok(DateTime({0, 36'000'000}));
  m[{5, 1}] = Ok(Int(d2000));
  m[{5, 2}] = Ok(Real(static_cast<double>(d2000)));
  m[{5, 3}] = Ok(Str(u"01.01.2000"));
  m[{5, 5}] = Ok(Date(d2000));
  m[{5, 6}] = Ok(DateTime(Stamp(2000, 1, 1, 0)));
  m[{6, 1}] = Ok(Int(d3112));
  // 18:00 is three quarters of a day, hence the 0.75 on top of the day number.
  m[{6, 2}] = Ok(Real(d3112 + 0.75));
  // An underscore joins date and time, a form that the conversion from text also accepts.
  m[{6, 3}] = Ok(Str(u"31.12.2000_18:00:00"));
  m[{6, 4}] = Ok(Time(18, 0));
  m[{6, 5}] = Ok(Date(d3112));
  m[{6, 6}] = Ok(DateTime(Stamp(2000, 12, 31, 18)));
  // An Animal under tag 7, and a Dog.
  m[{7, 1}] = Ok(Int(kAnimalHandle));
  m[{7, 2}] = Ok(Real(kAnimalHandle));
  m[{7, 3}] = Ok(Str(u"Object#1"));
  m[{7, 7}] = Ok(Object(mtObject, kAnimalHandle));
  m[{7, kAnimal}] = Ok(Object(kAnimal, kAnimalHandle));
  // The class of the object behind the handle decides, not the tag: tag 7 converts to Animal
  // because the handle is one, and fails for Dog. A Dog does become an Animal, since its class
  // descends from it, and the handle stays the same.
  m[{7, kDog}] = Fail(-44, u"Object->Dog");
  m[{8, 8}] = Ok(Sample(8));
  m[{kDog, 1}] = Ok(Int(kDogHandle));
  m[{kDog, 2}] = Ok(Real(kDogHandle));
  m[{kDog, 3}] = Ok(Str(u"Object#2"));
  m[{kDog, 7}] = Ok(Object(mtObject, kDogHandle));
  m[{kDog, kAnimal}] = Ok(Object(kAnimal, kDogHandle));
  m[{kDog, kDog}] = Ok(Object(kDog, kDogHandle));
  return m;
}

TEST(Convert, EverySourceToEveryTarget) {
  const auto cells = ConvertCells();
  TTwoClassRegistry registry;
  const TMelloType targets[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255, kAnimal, kDog};
  for (TMelloType source : SampleTypes()) {
    for (TMelloType target : targets) {
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(std::to_string(source) + " to " + std::to_string(target) +
                     (inPlace ? " in place" : ""));
        TValueSolver solver(&registry);
        solver.MarkErrorText();
        const TCvdVariant original = Sample(source);
        TCvdVariant value = original;
        // A number that no cell expects, so a target left untouched is noticed.
        TCvdVariant other = Int(424242);
        // In place the target is the source, so a conversion that overwrites the target before it
        // has read the source fails.
        TCvdVariant& dest = inPlace ? value : other;
        const TCvdVariant before = dest;
        const int16_t rc = solver.ConvertValue(dest, value, target, true);
        // The last argument true keeps NULL as NULL whatever the target; the next test also takes
        // false.
        if (source == 255) {
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(dest.ValueType(), 255);
        } else if (source == 0 || source == 9 || source == 11) {
          // No conversion at all: Dest keeps what it held.
          EXPECT_EQ(rc, 0);
          // Success without effect: a caller finds its old value in the target, here 424242 or, in
          // place, the source itself. The code 0 alone does not prove that the target has the
          // wanted type.
          EXPECT_TRUE(SameValue(dest, before));
        } else if (auto it = cells.find({source, target}); it != cells.end()) {
          EXPECT_EQ(rc, it->second.rc);
          EXPECT_TRUE(SameValue(dest, it->second.value))
              << Show(dest) << " expected " << Show(it->second.value);
          if (rc != 0) {
            EXPECT_EQ(solver.ErrorText(), it->second.errorText);
          }
        } else {
          std::u16string from, to;
          solver.MelloTypeName(source, from);
          solver.MelloTypeName(target, to);
          EXPECT_EQ(rc, -44);
          EXPECT_EQ(solver.ErrorText(), from + u"->" + to);
          // In place this means that the source value is lost as well.
          EXPECT_EQ(dest.ValueType(), 255);
        }
      }
    }
  }
}

TEST(Convert, NullWithAndWithoutKeepNull) {
  TValueSolver solver;
  for (TMelloType target : {1, 2, 3, 4, 5, 6, 7, 1000}) {
    TCvdVariant v = Null();
    ASSERT_EQ(solver.ConvertValue(v, v, target, true), 0);
    EXPECT_EQ(v.ValueType(), 255);
    // The first call left v NULL, so the same variable serves again, this time asking for the
    // target's default value.
    ASSERT_EQ(solver.ConvertValue(v, v, target, false), 0);
    TCvdVariant zero;
    SetVariantDefault(zero, target);
    EXPECT_TRUE(SameValue(v, zero)) << target;
  }
  TCvdVariant v = Null();
  // The loop takes its expectation from SetVariantDefault; this pins one default to a plain 0.
  ASSERT_EQ(solver.ConvertValue(v, v, mtInteger, false), 0);
  EXPECT_TRUE(SameValue(v, Int(0)));
}

TEST(Convert, EmptyTextIsNullForEveryTargetButString) {
  TValueSolver solver;
  for (TMelloType target : {1, 2, 4, 5, 6, 7, 8, 1000}) {
    TCvdVariant v = Str(u"");
    // The false that replaces NULL by a default does not do so for an empty text: the result is
    // NULL, not 0 or a zero date.
    ASSERT_EQ(solver.ConvertValue(v, v, target, false), 0) << target;
    EXPECT_EQ(v.ValueType(), 255) << target;
  }
  TCvdVariant v = Str(u"");
  ASSERT_EQ(solver.ConvertValue(v, v, mtString, false), 0);
  EXPECT_TRUE(SameValue(v, Str(u"")));
}

TEST(Convert, RangesAndRounding) {
  TValueSolver solver;
  struct TRow {
    TCvdVariant source;
    TMelloType target;
    int16_t rc;
    TCvdVariant value;
  };
  // A time must stay below 1440 minutes, so 1439.5 is 23:59:30, and a day number may not exceed
  // 3,652,425, which is 31.12.9999. 3,652,425.4 is refused as a date, yet 3,652,425.9 is a valid
  // time stamp, its 0.9 day being 77,760,000 ms. Ties round to even, so 2.5 gives 2 and 3.5 gives
  // 4. 1e19 lies beyond the 64-bit range, which ends near 9.22e18.
  const TRow rows[] = {
      {Real(1439.5), mtTime, 0, Time(23, 59, 30)},
      {Real(1440), mtTime, -43, Null()},
      // Below a whole day, but its ticks round up to one.
      {Real(1439.99999999999), mtTime, -43, Null()},
      {Real(-0.1), mtTime, -43, Null()},
      {Int(1439), mtTime, 0, Time(23, 59)},
      {Int(1440), mtTime, -43, Null()},
      {Int(-1), mtDate, -43, Null()},
      {Int(3'652'425), mtDate, 0, Date(3'652'425)},
      {Int(3'652'426), mtDate, -43, Null()},
      {Int(3'652'426), mtTimeStamp, -43, Null()},
      {Real(3'652'425.4), mtDate, -43, Null()},
      {Real(3'652'425.9), mtTimeStamp, 0, DateTime({EncodeDatePacked(9999, 12, 31), 77'760'000})},
      {Real(3'652'426), mtTimeStamp, -43, Null()},
      {Real(2.5), mtInteger, 0, Int(2)},
      {Real(3.5), mtInteger, 0, Int(4)},
      {Real(-2.5), mtInteger, 0, Int(-2)},
      {Real(1e19), mtInteger, -43, Null()},
      {Real(-1e19), mtInteger, -43, Null()},
      {Real(1e15), mtString, 0, Str(u"1000000000000000")},
      {Real(-0.5), mtString, 0, Str(u"-0.5")},
      {Time(12, 0), mtString, 0, Str(u"12:00:00")},
      {Date(0), mtString, 0, Str(u"")},
      {Str(u"12"), mtInteger, 0, Int(12)},
      {Str(u" -12 "), mtInteger, 0, Int(-12)},
      {Str(u"12.5"), mtInteger, -44, Null()},
      {Str(u"1e3"), mtFloat, 0, Real(1000)},
      {Str(u"-12.25"), mtFloat, 0, Real(-12.25)},
      {Str(u"1,5"), mtFloat, -44, Null()},
      {Str(u"1.2.2001"), mtDate, 0, Date(DayNo(2001, 2, 1))},
      {Str(u"2001-02-01"), mtDate, 0, Date(DayNo(2001, 2, 1))},
      {Str(u"xyz"), mtDate, -137, Null()},
      {Str(u"12:30"), mtTime, 0, Time(12, 30)},
      {Str(u"25:00"), mtTime, -140, Null()},
      {Str(u"1.2.2001_12:30"), mtTimeStamp, 0, DateTime(Stamp(2001, 2, 1, 12, 30))},
      {Str(u"1.2.2001 12:30"), mtTimeStamp, 0, DateTime(Stamp(2001, 2, 1, 12, 30))},
      {Str(u"1.2.2001_99:30"), mtTimeStamp, -158, Null()},
  };
  for (const TRow& row : rows) {
    // Starts with a value that none of the rows expects, so both a result and the NULL of a
    // failure must really be written.
    TCvdVariant dest = Int(5);
    solver.MarkErrorText();
    EXPECT_EQ(solver.ConvertValue(dest, row.source, row.target, false), row.rc)
        << Show(row.source) << " to " << row.target;
    EXPECT_TRUE(SameValue(dest, row.value)) << Show(row.source) << " gave " << Show(dest);
    if (row.rc == -43) {
      // A range error carries no text, so the call must also have cleared the mark set before it.
      EXPECT_TRUE(solver.ErrorText().empty());
    }
    // Codes from -137 down are the failed dates, times and time stamps of this table. They hand
    // back the source text, so a message can quote what was entered.
    if (row.rc <= -137) {
      EXPECT_EQ(solver.ErrorText(), row.source.Text());
    }
  }
}

// A Real day count is a date as the Integer of its day is, over the same
// range, the days of the year 0 included; its fraction is the time of day.
TEST(Convert, RealDayCountsAreDateTimesOverTheIntegersRange) {
  TValueSolver solver;
  // 366.99999999999 lacks 1e-11 of a day, less than a thousandth of a millisecond, so its time
  // rounds to 86,400,000 ms and carries into day 367 with time 0. As a plain time of day such a
  // rounding is refused instead, there being no day to carry into.
  const struct {
    double days;
    int16_t rc;
    int64_t day;
    int32_t ms;
  } rows[] = {
      {0.0, 0, 0, 0},
      {0.25, 0, 0, 21'600'000},
      {1.0, 0, 1, 0},
      {3.0, 0, 3, 0},
      {366.0, 0, 366, 0},
      {366.5, 0, 366, 43'200'000},
      {366.99999999999, 0, 367, 0},  // its time rounds up to the next day
      {367.0, 0, 367, 0},
      {367.75, 0, 367, 64'800'000},
      {3'652'425.0, 0, 3'652'425, 0},
      {-0.5, -43, 0, 0},
      {-1.0, -43, 0, 0},
      {3'652'426.0, -43, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.days);
    TCvdVariant dest = Int(5);
    EXPECT_EQ(solver.ConvertValue(dest, Real(row.days), mtTimeStamp, false), row.rc);
    if (row.rc != 0) {
      EXPECT_TRUE(VariantIsNull(dest)) << Show(dest);
      continue;
    }
    EXPECT_TRUE(SameValue(dest, DateTime({DayNumberToDate(row.day), row.ms}))) << Show(dest);
    // Casting to an integer and back finds the counts without a fraction. These are converted a
    // second time from the Integer, and both ways must give the same stamp.
    if (row.days == static_cast<double>(static_cast<int64_t>(row.days))) {
      TCvdVariant fromInteger;
      ASSERT_EQ(solver.ConvertValue(fromInteger, Int(static_cast<int64_t>(row.days)),
                                    mtTimeStamp, false), 0);
      EXPECT_TRUE(SameValue(dest, fromInteger)) << Show(fromInteger);
    }
  }
}

TEST(Convert, ObjectsFollowTheClassTree) {
  TTwoClassRegistry registry;
  TValueSolver solver(&registry);
  TCvdVariant v;
  // No object converts to any object type.
  for (TMelloType target : {mtObject, kAnimal, kDog}) {
    // With handle 0 there is no class to hold against the target, so even the step from Animal
    // down to Dog succeeds, and the tag alone changes.
    ASSERT_EQ(solver.ConvertValue(v, Object(kAnimal, 0), target, false), 0);
    EXPECT_TRUE(SameValue(v, Object(target, 0)));
  }
  // An Animal is no Dog.
  EXPECT_EQ(solver.ConvertValue(v, Object(kAnimal, kAnimalHandle), kDog, false), -44);
  EXPECT_EQ(solver.ErrorText(), u"Animal->Dog");
  EXPECT_EQ(v.ValueType(), 255);
  // A dead handle has no class: only Object takes it.
  ASSERT_EQ(solver.ConvertValue(v, Object(kAnimal, kDeadHandle), mtObject, false), 0);
  EXPECT_TRUE(SameValue(v, Object(mtObject, kDeadHandle)));
  EXPECT_EQ(solver.ConvertValue(v, Object(mtObject, kDeadHandle), kAnimal, false), -44);
  // Equal tags are no shortcut: even from Animal to Animal the class behind the handle has to be
  // found.
  EXPECT_EQ(solver.ConvertValue(v, Object(kAnimal, kDeadHandle), kAnimal, false), -44);
  // Without a registry no object has a class.
  TValueSolver bare;
  // The class names come from the registry too, so the text can name neither side.
  EXPECT_EQ(bare.ConvertValue(v, Object(kDog, kDogHandle), kDog, false), -44);
  EXPECT_EQ(bare.ErrorText(), u"<Unknown type>-><Unknown type>");
}

// Whatever the class registry throws while an object converts leaves the
// seam as a code with a NULL result: no memory and broken preconditions
// keep their own codes.
TEST(Convert, ARegistrysExceptionIsAnsweredAsItsCode) {
  // Runs the given function inside the class lookup, the call that a conversion from one class to
  // another depends on. Both functions used below throw, so the return behind the call serves just
  // the signature.
  class TThrowingRegistry final : public TCvdClassRegistry {
   public:
    explicit TThrowingRegistry(void (*thrower)()) : throw_(thrower) {}
    bool ClassName(TMelloType, std::u16string&) const override { return false; }
    TMelloType ClassOfObject(int32_t) const override {
      throw_();
      return 0;
    }
    bool InheritsFrom(TMelloType, TMelloType) const override { return false; }

   private:
    void (*throw_)();
  };
  // Plain function pointers are enough here, because the lambdas capture nothing.
  const std::pair<void (*)(), int16_t> cases[] = {
      {[] { throw std::bad_alloc(); }, -kErrOutOfMemory},
      {[] { Precondition(false, "broken"); }, -kErrInternal},
  };
  for (const auto& [thrower, code] : cases) {
    TThrowingRegistry registry(thrower);
    TValueSolver solver(&registry);
    // Starts as a number, so the NULL at the end shows that the target is written even when an
    // exception breaks off the conversion.
    TCvdVariant v = Int(1);
    int16_t rc = 0;
    EXPECT_NO_THROW(rc = solver.ConvertValue(v, Object(kAnimal, kAnimalHandle), kDog, false));
    EXPECT_EQ(rc, code);
    EXPECT_EQ(v.ValueType(), 255);
  }
}

// Real texts of magnitudes from 1e-4 to 1e14 against printf's "%.15g".
TEST(Convert, RealTextsAsPrintfFifteenDigits) {
  std::mt19937_64 random(25);
  // The range keeps %.15g in plain notation, since it changes to an exponent below 1e-4 and from
  // 1e15 on.
  std::uniform_real_distribution<double> exponent(-4.0, 14.0);
  TValueSolver solver;
  for (int i = 0; i < 20'000; ++i) {
    double x = std::pow(10.0, exponent(random));
    if (i % 2) x = -x;
    // Cuts every seventh value to a whole number, so that the text without a decimal point is
    // covered as well. Values below 1 are left alone, as they would all become 0.
    if (i % 7 == 0 && std::fabs(x) >= 1) x = std::trunc(x);
    char expected[64];
    std::snprintf(expected, sizeof expected, x == std::trunc(x) ? "%.0f" : "%.15g", x);
    TCvdVariant v;
    ASSERT_EQ(solver.ConvertValue(v, Real(x), mtString, false), 0);
    const std::string expectedText(expected);
    // The expected text holds ASCII characters, so widening it char by char gives the right
    // UTF-16.
    ASSERT_EQ(v.Text(), std::u16string(expectedText.begin(), expectedText.end()))
        << std::hexfloat << x;
  }
}

TEST(TypeNames, NamesClassIdsAndTheirMapping) {
  TTwoClassRegistry registry;
  std::u16string name;
  for (auto [type, expected] : std::initializer_list<std::pair<TMelloType, std::u16string_view>>{
           {1, u"Integer"},
           {6, u"DateTime"},
           {8, u"OleObject"},
           {255, u"Nothing"},
           {32, u"<Unknown type>"},
           {0, u"<Unknown type>"},
           {10, u"<Unknown type>"},
           {kAnimal, u"Animal"},
           {kDog, u"Dog"},
           {1002, u"<Unknown type>"}}) {
    MelloTypeName(type, name, &registry);
    EXPECT_EQ(name, expected) << type;
  }
  // Without a registry a class type is treated like an unknown one; the call still writes a name.
  MelloTypeName(kDog, name, nullptr);
  EXPECT_EQ(name, u"<Unknown type>");

  // Type 7 and class id 32 stand for each other, while 1000 and 1001 are the same number on both
  // sides. As a type 32 gives 0, so the two numberings must not be mixed.
  EXPECT_EQ(MelloTypeToClassId(7), 32);
  EXPECT_EQ(MelloTypeToClassId(1001), 1001);
  EXPECT_EQ(MelloTypeToClassId(3), 0);
  EXPECT_EQ(MelloTypeToClassId(32), 0);
  EXPECT_EQ(ClassIdToMelloType(0), 0);
  EXPECT_EQ(ClassIdToMelloType(32), 7);
  EXPECT_EQ(ClassIdToMelloType(1000), 1000);
  EXPECT_EQ(ColumnTypeToMelloType(0xFFFF), 255);
  EXPECT_EQ(ColumnTypeToMelloType(17), mtTimeStamp);
  // -1 says that there is no column type, for objects and for type 11, and has to be tested before
  // the result is used.
  EXPECT_EQ(MelloTypeToColumnType(7), -1);
  EXPECT_EQ(MelloTypeToColumnType(11), -1);
  EXPECT_EQ(MelloTypeToColumnType(1), 20);
  for (TMelloType id : {1, 7, 31, 33, 999}) {
    // 0, 32 and 1000 are accepted above, but these ids throw. The opposite mapping is milder and
    // answers 0 for a type without a class.
    EXPECT_THROW(ClassIdToMelloType(id), EhvPreconditionFailed) << id;
  }
}

TEST(SolverState, FlagsAfterCreationAndTheirSetters) {
  TValueSolver solver;
  EXPECT_FALSE(solver.StrictTypes());
  EXPECT_FALSE(solver.ContinueOnError());
  EXPECT_FALSE(solver.ScanStart());
  EXPECT_FALSE(solver.CheckOnly());
  // The setter answers the previous state, false the first time and true the second, so a caller
  // can restore it later.
  EXPECT_FALSE(solver.SetStrictTypes(true));
  EXPECT_TRUE(solver.SetStrictTypes(true));
  solver.SetContinueOnError(true);
  solver.SetScanStart(true);
  EXPECT_TRUE(solver.ContinueOnError());
  EXPECT_TRUE(solver.ScanStart());
}

}  // namespace
}  // namespace cvd::testing
