// CompareVariants over every pair of the sample types, the cases between
// the rows (conversions, NaN, object identity) and texts through the
// session's collation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/language/values/tests/value_samples.h"

namespace cvd::testing {
namespace {

// Checks the answers of CompareVariants: 1 for less, 2 for equal, 3 for greater, 0 for a pair
// without an order, such as a number against NULL, and a negative code for a refusal. A table of
// expected cells drives a run over all pairs of sample types, and further tests take values that
// the samples do not reach. The fixture gives each test a solver bound to the two-class registry.
// The table-driven tests first set the error text to a mark, so they can tell a text that was
// written from one left alone.
constexpr int16_t kTypeMismatch = -kErrTypeMismatch;
constexpr int16_t kNoValue = -kErrNoValue;

// The samples: Integer 7, Real 2.5, "ab", 10:00, 1.1.2000,
// 31.12.2000 18:00, an Animal, an OLE object without interface, a list, a
// blob, NULL, a Dog. Pairs not listed here do not compare (-44).
std::map<std::pair<TMelloType, TMelloType>, int16_t> ExpectedCells() {
  // The key is the type of a, then that of b, and the order matters: an OLE object against NULL
  // gives 3, NULL against an OLE object 0.
  std::map<std::pair<TMelloType, TMelloType>, int16_t> m;
  // Integer 7: below 10:00 (600 minutes), below day 730,120 and, as day 7,
  // below the year 2000.
  m[{1, 1}] = 2, m[{1, 2}] = 3, m[{1, 4}] = 1, m[{1, 5}] = 1, m[{1, 6}] = 1;
  // Real 2.5 as a time stamp is noon of day 2, in the year 0.
  m[{2, 1}] = 1, m[{2, 2}] = 2, m[{2, 4}] = 1, m[{2, 5}] = 1, m[{2, 6}] = 1;
  m[{3, 3}] = 2;
  // A time of day is a time stamp of date 0, before every date.
  m[{4, 1}] = 3, m[{4, 2}] = 3, m[{4, 4}] = 2, m[{4, 6}] = 1;
  // There is no cell for a date against a time of day in either direction, so that pair has to
  // answer the mismatch code.
  m[{5, 1}] = 3, m[{5, 2}] = 3, m[{5, 5}] = 2, m[{5, 6}] = 1;
  m[{6, 1}] = 3, m[{6, 2}] = 3, m[{6, 4}] = 3, m[{6, 5}] = 3, m[{6, 6}] = 2;
  m[{8, 8}] = 2, m[{8, 255}] = 3;
  // Types 1 to 6 have no order against NULL. The Animal and the Dog get no cell for it and must
  // therefore be refused.
  for (TMelloType a : {1, 2, 3, 4, 5, 6}) m[{a, 255}] = 0;
  for (TMelloType b : SampleTypes()) {
    if (b == 0) continue;
    // For these three the left operand decides: the answer is 0 whatever non-empty sample stands
    // on the right, even one of a quite different type.
    for (TMelloType a : {9, 11, 255}) m[{a, b}] = 0;
  }
  return m;
}

class CompareTest : public ::testing::Test {
 protected:
  // Declared before the solver that holds its address, so it is built first and destroyed last.
  TTwoClassRegistry registry;
  TValueSolver solver{&registry};

  std::u16string TypeName(TMelloType t) {
    std::u16string name;
    solver.MelloTypeName(t, name);
    return name;
  }
};

TEST_F(CompareTest, EveryPairOfTheSampleTypes) {
  const auto cells = ExpectedCells();
  for (TMelloType ta : SampleTypes()) {
    for (TMelloType tb : SampleTypes()) {
      SCOPED_TRACE(std::to_string(ta) + " against " + std::to_string(tb));
      const TCvdVariant a = Sample(ta);
      const TCvdVariant b = Sample(tb);
      solver.MarkErrorText();
      const int16_t result = solver.CompareVariants(a, b, 0);
      // Empty operands come from list elements and procedure results.
      if (ta == mtEmpty || tb == mtEmpty) {
        // Empty is settled before the table is asked, because it wins over whatever stands on the
        // other side, NULL included. It has its own code and writes no text.
        EXPECT_EQ(result, kNoValue);
        EXPECT_EQ(solver.ErrorText(), u"untouched");
        continue;
      }
      const auto it = cells.find({ta, tb});
      if (it == cells.end()) {
        EXPECT_EQ(result, kTypeMismatch);
        EXPECT_EQ(solver.ErrorText(), TypeName(ta) + u"<->" + TypeName(tb));
      } else {
        EXPECT_EQ(result, it->second);
        EXPECT_EQ(solver.ErrorText(), u"untouched");
      }
    }
  }
}

TEST_F(CompareTest, MismatchTextsNameBothTypes) {
  EXPECT_EQ(solver.CompareVariants(Date(3), Time(0, 3), 0), kTypeMismatch);
  EXPECT_EQ(solver.ErrorText(), u"Date<->Time");
  // The text follows the tag of the variant, not the class behind the handle: an Animal tagged
  // mtObject reads Object, while a Dog tagged with its class reads Dog.
  EXPECT_EQ(solver.CompareVariants(Object(mtObject, kAnimalHandle), Null(), 0), kTypeMismatch);
  EXPECT_EQ(solver.ErrorText(), u"Object<->Nothing");
  EXPECT_EQ(solver.CompareVariants(Object(kDog, kDogHandle), Int(1), 0), kTypeMismatch);
  EXPECT_EQ(solver.ErrorText(), u"Dog<->Integer");
  EXPECT_EQ(solver.CompareVariants(Str(u"1"), Int(1), 0), kTypeMismatch);
  EXPECT_EQ(solver.ErrorText(), u"String<->Integer");
}

TEST_F(CompareTest, NumbersDatesAndTimesAcrossTypes) {
  struct TCase {
    const char* what;
    TCvdVariant a, b;
    int16_t expected;
  };
  const TCvdTimeStamp noon = Stamp(2000, 1, 1, 12);
  const int64_t day = DayNo(2000, 1, 1);
  // A time against a number counts in minutes, 10:00:30 being 600.5, but against an Integer the
  // half minute is dropped. A date against a number counts in days, and against a DateTime it
  // stands for its midnight. INT64_MAX and INT64_MAX - 1 would come out equal if they passed
  // through a double, where both become 2^63.
  const TCase cases[] = {
      {"Integer 3 = Real 3.0", Int(3), Real(3.0), 2},
      {"Integer 3 = Date 3", Int(3), Date(3), 2},
      {"Date 3 = Integer 3", Date(3), Int(3), 2},
      {"Real 3.5 > Date 3", Real(3.5), Date(3), 3},
      {"Date 3 < Real 3.5", Date(3), Real(3.5), 1},
      {"Integer 64-bit precision", Int(INT64_MAX), Int(INT64_MAX - 1), 3},
      {"Time 10:00:30 = Integer 600 (whole minutes)", Time(10, 0, 30), Int(600), 2},
      {"Time 10:00:30 > Real 600", Time(10, 0, 30), Real(600), 3},
      {"Integer 600 = Time 10:00:30", Int(600), Time(10, 0, 30), 2},
      {"Real 600.5 = Time 10:00:30", Real(600.5), Time(10, 0, 30), 2},
      {"Date < DateTime noon of that day", Date(day), DateTime(noon), 1},
      {"DateTime noon > Date", DateTime(noon), Date(day), 3},
      {"DateTime midnight = Integer day", DateTime(Stamp(2000, 1, 1, 0)), Int(day), 2},
      {"Integer day < DateTime noon", Int(day), DateTime(noon), 1},
      {"Time 12:00 = DateTime 12:00 of date 0", Time(12, 0), DateTime({0, 12 * 3'600'000}), 2},
      // A duration beyond one day still orders by its length.
      {"Time of 30 hours > DateTime 12:00 of date 0", Time(30, 0),
       DateTime({0, 12 * 3'600'000}), 3},
      {"Integer beyond the calendar against a DateTime", Int(INT64_MAX), DateTime(noon), 0},
      {"Negative Integer against a DateTime", Int(-1), DateTime(noon), 0},
      {"Real NaN against a DateTime", Real(std::nan("")), DateTime(noon), 0},
      // Day counts of the year 0 order like the Integers of their days.
      {"Real 3.0 = DateTime of day 3", Real(3.0), DateTime({DayNumberToDate(3), 0}), 2},
      {"Integer 3 = DateTime of day 3", Int(3), DateTime({DayNumberToDate(3), 0}), 2},
      {"Real 366.5 = DateTime noon of day 366", Real(366.5),
       DateTime({DayNumberToDate(366), 43'200'000}), 2},
      {"Real 366.5 < DateTime of day 367", Real(366.5), DateTime({DayNumberToDate(367), 0}), 1},
      {"DateTime noon > Real 3.0", DateTime(noon), Real(3.0), 3},
      {"Real 367.0 = DateTime of day 367", Real(367.0), DateTime({DayNumberToDate(367), 0}), 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    solver.MarkErrorText();
    // An answer of 0, as for day numbers the calendar cannot hold, is no error, so the text must
    // stay untouched there too.
    EXPECT_EQ(solver.CompareVariants(c.a, c.b, 0), c.expected);
    EXPECT_EQ(solver.ErrorText(), u"untouched");
  }
}

TEST_F(CompareTest, UnorderedRealsAnswerLess) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN answers 1 in both directions and against itself, so an answer of 1 does not imply that the
  // swapped call gives 3.
  EXPECT_EQ(solver.CompareVariants(Real(nan), Real(1), 0), 1);
  EXPECT_EQ(solver.CompareVariants(Real(1), Real(nan), 0), 1);
  EXPECT_EQ(solver.CompareVariants(Real(nan), Real(nan), 0), 1);
  EXPECT_EQ(solver.CompareVariants(Int(1), Real(nan), 0), 1);
  EXPECT_EQ(solver.CompareVariants(Real(-0.0), Real(0.0), 0), 2);
  EXPECT_EQ(solver.CompareVariants(Real(-INFINITY), Real(1), 0), 1);
}

TEST_F(CompareTest, OleObjectsCompareByIdentity) {
  // Counts references without deleting anything, since x and y live on the stack. They are
  // declared before the variants, so the variants are destroyed first and may still release them.
  struct TAutomation final : ICvdAutomation {
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    uint32_t refs = 0;
  } x, y;
  TCvdVariant a, a2, b;
  SetVariantOleObject(a, &x, false);
  SetVariantOleObject(a2, &x, false);
  SetVariantOleObject(b, &y, false);
  EXPECT_EQ(solver.CompareVariants(a, a2, 0), 2);
  const int16_t ab = solver.CompareVariants(a, b, 0);
  const int16_t ba = solver.CompareVariants(b, a, 0);
  // Which object comes first is left open; what matters is that the two directions mirror each
  // other.
  EXPECT_TRUE((ab == 1 && ba == 3) || (ab == 3 && ba == 1)) << ab << " " << ba;
  EXPECT_EQ(solver.CompareVariants(a, Null(), 0), 3);
  EXPECT_EQ(solver.CompareVariants(Null(), a, 0), 0);
  EXPECT_EQ(solver.CompareVariants(a, Int(1), 0), kTypeMismatch);
  EXPECT_EQ(solver.ErrorText(), u"OleObject<->Integer");
}

// Options bit 0 makes the comparison case-sensitive, bit 1 lets a trailing
// '*' of the second text match any rest; both reach the collation as given.
void ExpectTextOrder(TCvdLanguageSolver& solver, int16_t lessThan) {
  EXPECT_EQ(solver.CompareVariants(Str(u"abc"), Str(u"ABC"), 0), 2);
  // The order of the two spellings belongs to the collation in use, so the test asks just that
  // they differ.
  EXPECT_NE(solver.CompareVariants(Str(u"abc"), Str(u"ABC"), kCompareCaseSensitive), 2);
  EXPECT_EQ(solver.CompareVariants(Str(u"abcd"), Str(u"ab*"), kComparePattern), 2);
  EXPECT_NE(solver.CompareVariants(Str(u"abcd"), Str(u"ab*"), 0), 2);
  EXPECT_EQ(solver.CompareVariants(Str(u"a"), Str(u"b"), 0), lessThan);
  // 4 - lessThan mirrors the answer, 1 becoming 3 and 3 becoming 1, so one function serves both
  // sort directions.
  EXPECT_EQ(solver.CompareVariants(Str(u"b"), Str(u"a"), 0), 4 - lessThan);
  EXPECT_EQ(solver.CompareVariants(Str(u""), Str(u""), 0), 2);
}

TEST_F(CompareTest, TextsThroughTheBuiltInCollation) { ExpectTextOrder(solver, 1); }

TEST_F(CompareTest, TextsThroughTheSessionsCollation) {
  TCvdServices services(1);
  solver.SetServices(&services);
  // With no driver loaded the services give the same order as the built-in collation, hence 1
  // again.
  ExpectTextOrder(solver, 1);
  // The test driver sorts backwards: the session's driver decides.
  SetLanguageDriverDirectory(CVD_TEST_DRIVER_DIR);
  ASSERT_EQ(services.SetLanguageDriver("GOOD"), 0);
  ExpectTextOrder(solver, 3);
  // The solver belongs to the fixture and outlives the local services, so its pointer is taken
  // back before they go. The driver directory is not part of the services object and is emptied
  // separately for the tests that follow.
  services.UnloadLanguageDriver();
  SetLanguageDriverDirectory({});
  solver.SetServices(nullptr);
}

}  // namespace
}  // namespace cvd::testing
