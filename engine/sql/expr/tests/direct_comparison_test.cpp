// Comparisons read straight from the record bytes against the same
// condition evaluated the general way, row by row: truth, level and raised
// error must agree for every shape the direct way takes (numbers, reals,
// dates, texts with and without case, NULLs, parameters of each kind,
// column against column, BETWEEN, IS NULL, NOT) and for the ones it hands
// back (enumerations, LIKE, signed columns, arithmetic).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/testing/raised_code.h"
#include "engine/sql/testing/sql_table_fixture.h"
#include "platform/os/text_codec.h"

using cvd::test_support::RaisedCode;

namespace cvd::test {
namespace {

using SqlDirectComparisons = SqlTableTest;

// Every predicate of a condition.
std::vector<TCvdBooleanFactor*> FactorsOf(TCvdSearchCondition& condition) {
  struct TCollector final : TCvdSyntaxNodeVisitor {
    bool Visit(TCvdSyntaxNode& node) override {
      if (auto* f = dynamic_cast<TCvdBooleanFactor*>(&node)) Factors.push_back(f);
      return true;
    }
    std::vector<TCvdBooleanFactor*> Factors;
  } collector;
  condition.Accept(collector);
  return collector.Factors;
}

bool AnyDirect(TCvdSearchCondition& condition) {
  for (TCvdBooleanFactor* f : FactorsOf(condition)) {
    if (f->HasDirectEvaluation()) return true;
  }
  return false;
}

// The level (or -1 for true) and the error code (0 for none) of one
// evaluation.
struct TOutcome {
  int32_t Level = 0;
  TSqlTruth Truth = TSqlTruth::Unknown;
  int Code = 0;
  bool operator==(const TOutcome&) const = default;
};

TOutcome OutcomeOf(TCvdSearchCondition& condition) {
  TOutcome outcome;
  outcome.Code = RaisedCode([&] {
    outcome.Truth = condition.EvaluateTruth();
    outcome.Level = condition.EvaluateLevel();
  });
  return outcome;
}

std::string Describe(const TOutcome& o) {
  return "truth " + std::to_string(static_cast<int>(o.Truth)) + " level " +
         std::to_string(o.Level) + " code " + std::to_string(o.Code);
}

TEST_F(SqlDirectComparisons, AgreeWithTheGeneralWayOnEveryRow) {
  const TCvdDayNumber march = DateToDayNumber(EncodeDatePacked(2026, 3, 1));
  using TSetter = std::function<void(TCvdVariant&)>;
  const TSetter none;
  const TSetter integerOne = [](TCvdVariant& v) { SetVariantInteger(v, false, 1); };
  const TSetter null = [](TCvdVariant& v) { SetVariantNull(v); };
  const TSetter real = [](TCvdVariant& v) { SetVariantFloat(v, false, mtFloat, 1.5); };
  const TSetter text = [](TCvdVariant& v) { SetVariantString(v, u"2", false); };
  const TSetter date = [&](TCvdVariant& v) { SetVariantDate(v, march); };
  const TSetter unassigned = [](TCvdVariant& v) { v = TCvdVariant(); };
  const TSetter word = [](TCvdVariant& v) { SetVariantString(v, u"abc", false); };
  const TSetter wordUpper = [](TCvdVariant& v) { SetVariantString(v, u"MEIER", false); };
  struct TCase {
    std::u16string_view Text;
    bool Direct;  // whether the direct way must be set up
    TSetter Parameter = {};
    uint8_t Options = 0;
    bool Simplify = false;
  };
  const TCase cases[] = {
      {u"x = 1", true},
      {u"x <> 2", true},
      {u"x < 2", true},
      {u"x <= 1", true},
      {u"x > 1", true},
      {u"x >= 2", true},
      {u"1 < x", true},
      {u"x = NULL", true},
      {u"x = y", true},
      {u"x <> y", true},
      {u"x < y", true},
      {u"x >= y", true},
      {u"NOT x = y", true},
      {u"x BETWEEN 1 AND 2", true},
      {u"x BETWEEN y AND 2", true},
      {u"x NOT BETWEEN 2 AND y", true},
      {u"x BETWEEN 2 AND 1", true},
      {u"x IS NULL", true},
      {u"x IS NOT NULL", true},
      {u"NOT y IS NULL", true},
      {u"f > 0", true},
      {u"f = -2.25", true},
      {u"x > -1", true},
      {u"x >= +2", true},
      {u"f < x", true},
      {u"x <= f", true},
      {u"f BETWEEN -3 AND 1.5", true},
      {u"f IS NULL", true},
      {u"d > DATE'1.3.2026'", true},
      {u"d <= DATE'1.3.2026'", true},
      {u"d = d", true},
      {u"d IS NULL", true},
      {u"x = 1 AND f > 0 OR d < DATE'1.2.2026'", true},
      {u"x = :p", true, integerOne},
      {u"x = :p", true, null},
      {u"x < :p", true, real},
      // A parameter of another type is converted first: the general way.
      {u"x = :p", true, text},
      {u"x = :p", true, unassigned},
      {u"f >= :p", true, integerOne},
      {u"d < :p", true, date},
      {u"x BETWEEN :p AND y", true, integerOne},
      {u"(x = y OR (x IS NULL AND y IS NULL))", true, none, 0, true},
      // Texts in the session's collation, with and without case.
      {u"s = 'abc'", true},
      {u"s = 'abc'", true, none, kSqlPrepareIgnoreCase},
      {u"s < 'MEIER'", true},
      {u"s < 'MEIER'", true, none, kSqlPrepareIgnoreCase},
      {u"s >= 'meier'", true, none, kSqlPrepareIgnoreCase},
      {u"s <> ''", true},
      {u"s BETWEEN '5' AND 'b'", true},
      {u"s = 'a*'", true, none, kSqlPreparePrefixStar},
      {u"s IS NULL", true},
      {u"s = s", true},
      {u"s = :p", true, word},
      {u"s = :p", true, wordUpper, kSqlPrepareIgnoreCase},
      {u"s = :p", true, null},
      // Shapes left to the general way.
      {u"e = 'gelb'", false},
      {u"s LIKE 'a%'", false},
      {u"-x = 1", false},
      {u"x + 0 = 1", false},
      {u"x IN (1, 2)", false},
      {u"1 = 1", false},
  };
  for (const TCase& c : cases) {
    const std::string name = os::WideToUtf8(c.Text);
    auto direct = Cond(c.Text, c.Options);
    auto general = Cond(c.Text, c.Options);
    if (c.Simplify) {
      direct->Simplify();
      general->Simplify();
      ASSERT_EQ(FactorsOf(*direct).front()->Kind, TSqlPredicateKind::EqualOrBothNull) << name;
    }
    for (TCvdBooleanFactor* f : FactorsOf(*general)) f->DropDirectEvaluation();
    EXPECT_EQ(AnyDirect(*direct), c.Direct) << name;
    EXPECT_FALSE(AnyDirect(*general)) << name;
    if (c.Parameter) {
      TCvdSqlVariable* p = parameters.FindByName(u"p");
      ASSERT_NE(p, nullptr) << name;
      c.Parameter(p->Value);
    }
    ForEachRow([&](size_t i) {
      const TOutcome want = OutcomeOf(*general);
      const TOutcome got = OutcomeOf(*direct);
      EXPECT_EQ(got, want) << name << " row " << i << ": " << Describe(got) << " instead of "
                           << Describe(want);
    });
  }
}

// Two relations: the level of a comparison is the innermost relation it
// read, by either way.
TEST_F(SqlDirectComparisons, LevelsMatchAcrossRelations) {
  {
    TTableSession maker(dir_.EngineName(), 7813);
    ASSERT_EQ(maker.Create("U.dat", 4, {{"Z", ctLongInt, 0, kNullable, ""}}), 0);
  }
  const int16_t u = session_->OpenTableRelation("U.dat", u"", 0x0F, true, false, false);
  ASSERT_GT(u, 0);
  TCvdRelation& rel = *session_->GetRelation(u);
  std::vector<uint8_t> record(rel.GetRecordSize());
  ASSERT_EQ(rel.BeginWrite(), 0);
  for (int z : {1, 0, 2}) {
    rel.InitRecord(record.data());
    rel.PutIntegerValue(record.data(), 1, z == 0, z);
    ASSERT_GT(rel.AppendRecord(record.data()), 0);
  }
  rel.EndWrite();
  TCvdAccessor& other = *session_->GetAccessor(u);
  context_->AddAccessor(other);
  for (std::u16string_view text :
       {u"x = z", u"z < x", u"z = 1", u"x BETWEEN z AND 2", u"z IS NULL AND x = 1",
        u"x = 1 OR z >= y"}) {
    auto direct = Cond(text);
    auto general = Cond(text);
    for (TCvdBooleanFactor* f : FactorsOf(*general)) f->DropDirectEvaluation();
    EXPECT_TRUE(AnyDirect(*direct));
    for (int32_t n = 1; n <= 3; ++n) {
      ASSERT_EQ(other.GotoRecord(n), 0);
      ForEachRow([&](size_t i) {
        const TOutcome want = OutcomeOf(*general);
        EXPECT_EQ(OutcomeOf(*direct), want)
            << os::WideToUtf8(text) << " U record " << n << " row " << i;
      });
    }
  }
}

// The missing side of an outer join reads NULL whatever its buffer holds.
TEST_F(SqlDirectComparisons, ARelationOnNoRecordReadsNull) {
  auto direct = Cond(u"x IS NULL");
  ASSERT_TRUE(AnyDirect(*direct));
  ASSERT_EQ(accessor_->GotoRecord(9), 0);  // X = 2
  EXPECT_EQ(direct->EvaluateTruth(), TSqlTruth::False);
  accessor_->StandOnNoRecord();
  EXPECT_EQ(direct->EvaluateTruth(), TSqlTruth::True);
  EXPECT_EQ(Cond(u"x = 2")->EvaluateTruth(), TSqlTruth::Unknown);
}

}  // namespace
}  // namespace cvd::test
