// The query execution plan over real tables of a real session, against
// brute-force nested loops over the same rows: every join kind, linked
// joins through index ranges, SQL join conditions, key ranges, a fixed
// record and a WHERE filter whose failures let the plan skip rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/core/local_session.h"
#include "engine/session/testing/test_session.h"
#include "engine/sql/exec/query_plan.h"
#include "engine/sql/expr/condition.h"
#include "engine/sql/expr/expression_parser.h"
#include "engine/sql/statement/query_nodes.h"
#include "engine/sql/statement/statement_parser.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/table_session.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

using TPlanValue = std::optional<int>;

// One table of the test: rows of two nullable integers K and W.
struct TPlanTable {
  std::string Name;
  // The row at index i becomes record number i + 1, because OpenTables appends in this order to an
  // empty table. Value and Join both count on that numbering.
  std::vector<std::array<TPlanValue, 2>> Rows;
};

// A row of a join: the record number of each table, 0 for no record.
using TPlanRow = std::vector<int32_t>;

// Column numbers start at 1, as the relation counts them; Value subtracts 1 to index the row's
// array.
constexpr uint16_t kPlanColK = 1;
constexpr uint16_t kPlanColW = 2;

class QueryPlan : public cvd::testing::TLocalSessionTest<TCvdRuntimeLanguageFactory> {
 public:
  // The plan holds a raw pointer to the context, and the context's accessors are built on the
  // session's services, so they go in that order before the base class tears the session down.
  void TearDown() override {
    plan_.reset();
    context_.reset();
    TLocalSessionTest::TearDown();
  }

  // Creates and opens the tables, one accessor of the test's own for each in
  // a context in table order.
  void OpenTables(const std::vector<TPlanTable>& tables) {
    // Accessors of an earlier round are dropped before the tables they stand on are emptied and
    // refilled below.
    plan_.reset();
    context_.reset();
    handles_.clear();
    tables_ = tables;
    constexpr uint16_t kNullable = kcfNullable | kcfNullIndicator;
    for (const TPlanTable& table : tables) {
      // A table of an earlier round is emptied and filled again.
      int16_t h = session_->FindRelation(table.Name);
      // A positive handle means that a previous call in the same test already opened a table of
      // this name. The lookup uses the bare name although the file is created and opened with
      // ".dat".
      if (h > 0) {
        TCvdRelation& relation = *session_->GetRelation(h);
        ASSERT_EQ(relation.BeginWrite(), 0);
        ASSERT_GE(relation.DeleteAll(), 0);
        relation.EndWrite();
      } else {
        test::TTableSession maker(dir_.EngineName(), 7812);
        ASSERT_EQ(maker.Create(table.Name + ".dat", 4,
                               {{"K", ctLongInt, 0, kNullable, ""}, {"W", ctLongInt, 0, kNullable, ""}}),
                  0);
        h = session_->OpenTableRelation(table.Name + ".dat", u"", 0x0F, true, false, false);
      }
      ASSERT_GT(h, 0);
      handles_.push_back(h);
      TCvdRelation& relation = *session_->GetRelation(h);
      std::vector<uint8_t> record(relation.GetRecordSize());
      ASSERT_EQ(relation.BeginWrite(), 0);
      for (const auto& row : table.Rows) {
        relation.InitRecord(record.data());
        // The third argument carries the NULL state; value_or(0) only supplies an integer for the
        // parameter that follows it. A nullopt K thus passes true and 0.
        relation.PutIntegerValue(record.data(), kPlanColK, !row[0], row[0].value_or(0));
        relation.PutIntegerValue(record.data(), kPlanColW, !row[1], row[1].value_or(0));
        ASSERT_GT(relation.AppendRecord(record.data()), 0);
      }
      relation.EndWrite();
    }
    // Built after the loop, so every accessor is made on a relation that is already filled.
    context_ = std::make_unique<TCvdDbContext>(session_);
    for (int16_t h : handles_)
      context_->AddAccessor(std::make_unique<TCvdAccessor>(*session_->SessionServices(), "plan",
                                                           static_cast<uint16_t>(h)));
    // The plan has a context but no relations yet. Each test adds its own, or calls BuildSingle,
    // before it reads rows.
    plan_ = std::make_unique<TCvdQueryExecutionPlan>(*session_);
    plan_->SetContext(context_.get());
  }

  uint16_t H(size_t table) const { return static_cast<uint16_t>(handles_[table]); }

  // A key of one column, placed in entry 1. AddJoin takes two of these: first the column of the
  // table already in the plan, then the column of the table reached through the link.
  TCvdIndexFields Key(uint16_t column) const {
    TCvdIndexFields key{};
    index_fields::SetEntry(key, 1, column, 5, static_cast<uint8_t>(ctLongInt));
    return key;
  }

  // Every row of the plan as record numbers in table order.
  std::vector<TPlanRow> Rows() {
    std::vector<TPlanRow> result;
    TCvdRelationSet set{};
    // The set covers all open tables, even one the plan leaves out, and the same set must go to
    // EndReadSet to balance the locks.
    for (int16_t h : handles_) IncludeHandle(set, h);
    EXPECT_EQ(session_->BeginReadSet(set), 0);
    // Restart puts the plan back at its start, so a test may call Rows again on the same plan and
    // expect the same rows.
    EXPECT_EQ(plan_->Restart(), 0);
    while (plan_->Next()) {
      TPlanRow row;
      for (size_t t = 0; t < handles_.size(); ++t) {
        TCvdAccessor& accessor = *context_->GetAccessor(H(t));
        // A missing side of an outer join becomes 0, the same mark Join writes. A table that takes
        // no part in the plan is not on "no record" and shows its accessor's own number, -1 in the
        // key range test.
        row.push_back(accessor.OnNoRecord() ? 0 : accessor.RecordNo());
      }
      result.push_back(row);
      // Stops a plan that would never end. Random tables have at most five rows, so even a cross
      // join of three gives only 125.
      if (result.size() > 100000) break;
    }
    EXPECT_EQ(plan_->LastError(), 0);
    EXPECT_EQ(session_->EndReadSet(set), 0);
    return result;
  }

  // Maps a record number back to the test's own data: record 2, column 2 is Rows[1][1]. Record 0
  // reads as NULL in every column, which is how SQL sees the missing side of an outer join. Other
  // numbers must lie within the table.
  TPlanValue Value(size_t table, int32_t recordNo, int column) const {
    if (recordNo == 0) return std::nullopt;
    return tables_[table].Rows[static_cast<size_t>(recordNo - 1)][static_cast<size_t>(column - 1)];
  }

  // Brute force: Left rows (over the tables before Right) joined with the
  // records of table Right by Kind where Match holds.
  std::vector<TPlanRow> Join(const std::vector<TPlanRow>& left, size_t right, uint8_t kind,
                             const std::function<bool(const TPlanRow&)>& match) const {
    std::vector<TPlanRow> result;
    const auto count = static_cast<int32_t>(tables_[right].Rows.size());
    // Indexed by record number, so slot 0 stays unused. It is kept over all left rows: one left
    // row that takes a right record is enough to keep that record out of the unmatched rows added
    // at the end.
    std::vector<bool> matched(static_cast<size_t>(count) + 1, false);
    for (const TPlanRow& l : left) {
      bool any = false;
      for (int32_t r = 1; r <= count; ++r) {
        TPlanRow row = l;
        row.push_back(r);
        // A cross join never calls match, so callers may pass any predicate for it.
        if (kind != kJoinCross && !match(row)) continue;
        any = true;
        matched[static_cast<size_t>(r)] = true;
        result.push_back(row);
      }
      // With B empty, left rows {1} and {2} come out as {1, 0} and {2, 0} for a left or full join
      // and vanish for the other kinds.
      if (!any && (kind == kJoinLeft || kind == kJoinFull)) {
        TPlanRow row = l;
        row.push_back(0);
        result.push_back(row);
      }
    }
    if (kind == kJoinRight || kind == kJoinFull) {
      for (int32_t r = 1; r <= count; ++r) {
        if (matched[static_cast<size_t>(r)]) continue;
        // Right is also the number of tables before this one, so the zeros fill exactly their
        // places: record 3 of table 2 without a partner gives {0, 0, 3}.
        TPlanRow row(right, 0);
        row.push_back(r);
        result.push_back(row);
      }
    }
    return result;
  }

  // The starting point for Join: one row {r} for each record of the table, {1}, {2} and so on; an
  // empty table gives no rows.
  std::vector<TPlanRow> Scan(size_t table) const {
    std::vector<TPlanRow> rows;
    for (size_t r = 1; r <= tables_[table].Rows.size(); ++r) rows.push_back({static_cast<int32_t>(r)});
    return rows;
  }

  // Equal non-NULL values of two columns of the row.
  std::function<bool(const TPlanRow&)> Equal(size_t a, int columnA, size_t b, int columnB) const {
    // The values are looked up in tables_ when the predicate is called, so it must be used before
    // the next OpenTables. NULL equals nothing, not even NULL, and record 0 reads as NULL, so an
    // unmatched side never links further.
    return [this, a, columnA, b, columnB](const TPlanRow& row) {
      const TPlanValue x = Value(a, row[a], columnA);
      const TPlanValue y = Value(b, row[b], columnB);
      return x && y && *x == *y;
    };
  }

  // Prepared against context_, so names resolve to the tables of the latest OpenTables call and
  // the condition reads the very accessors the plan moves.
  std::unique_ptr<TCvdSearchCondition> Condition(std::u16string_view text) {
    auto c = ParseSqlConditionText(std::u16string(text));
    c->Prepare(*context_, 0, nullptr);
    return c;
  }

  // Prepared like a condition. The caller gets ownership and hands it on as a bound of a key
  // range.
  std::unique_ptr<TCvdExpression> Expression(std::u16string_view text) {
    auto e = ParseSqlExpressionText(std::u16string(text));
    e->Prepare(*context_, 0, nullptr);
    return e;
  }

  // Takes copies so both sides can be sorted: the order of rows is not compared here, but their
  // number is, so a row delivered twice fails.
  static void ExpectSameRows(std::vector<TPlanRow> actual, std::vector<TPlanRow> expected,
                             const std::string& what) {
    std::sort(actual.begin(), actual.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(actual, expected) << what;
  }

  std::vector<int16_t> handles_;
  std::vector<TPlanTable> tables_;
  std::unique_ptr<TCvdDbContext> context_;
  std::unique_ptr<TCvdQueryExecutionPlan> plan_;
};

// Indexed by join kind, so the order must follow the values from kJoinCross to kJoinFull.
const char* const kPlanJoinNames[] = {"cross", "inner", "left", "right", "full"};

// Zero to five rows, each value NULL one time in five and otherwise 1 to 4. The generator is
// passed by reference so that its sequence runs on from table to table.
TPlanTable PlanRandomTable(std::mt19937& random, const std::string& name) {
  TPlanTable table{name, {}};
  const int count = static_cast<int>(random() % 6);
  for (int i = 0; i < count; ++i) {
    std::array<TPlanValue, 2> row;
    for (TPlanValue& v : row) {
      const int n = static_cast<int>(random() % 5);
      // Few values, so duplicates are common; 0 stands for NULL.
      v = n == 0 ? TPlanValue{} : TPlanValue{n};
    }
    table.Rows.push_back(row);
  }
  return table;
}

// The rows are compared unsorted, so the test pins the order itself: the first relation added
// changes slowest. The empty keys and zero handles stand for a join without a link.
TEST_F(QueryPlan, CrossJoinRunsTheLeftSideOutermost) {
  OpenTables({{"A", {{1, 1}, {2, 2}}}, {"B", {{1, 1}, {2, 2}, {3, 3}}}});
  plan_->AddRelation(H(0));
  plan_->AddRelation(H(1));
  const TCvdIndexFields none{};
  plan_->AddJoin(kJoinCross, 0, none, none, 0);
  plan_->Open();
  EXPECT_EQ(Rows(), (std::vector<TPlanRow>{{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}}));
  // The count comes from the scan that Rows just ran to its end, two times three rows.
  EXPECT_EQ(plan_->RowCount(), 6);
  EXPECT_EQ(plan_->HandleAt(0), H(0));
  EXPECT_EQ(plan_->NodeNumberOfHandle(H(1)), 1);
  // A second scan gives the same rows.
  EXPECT_EQ(Rows().size(), 6u);
}

// Fixing record 2 reduces the plan to that one row; the second call of Rows shows that Restart
// delivers it again and not only once in the plan's life.
TEST_F(QueryPlan, FixedRecordIsDeliveredOnceAndNamesTheTables) {
  OpenTables({{"A", {{1, 1}, {2, 2}, {3, 3}}}});
  plan_->BuildSingle(*context_, H(0));
  plan_->FixRecord(H(0), 2);
  EXPECT_EQ(Rows(), (std::vector<TPlanRow>{{2}}));
  EXPECT_EQ(Rows(), (std::vector<TPlanRow>{{2}}));
  // A table without position gives no row, not the first record.
  plan_->FixRecord(H(0), -1);
  EXPECT_TRUE(Rows().empty());
  // Record number 0 lifts the restriction, so all three records return.
  plan_->FixRecord(H(0), 0);
  EXPECT_EQ(Rows().size(), 3u);
  std::string text;
  plan_->GetText(text);
  EXPECT_EQ(text, "A");
}

// The handle in the second argument of AddJoin must belong to a relation already added to the
// plan; here only A and B are.
TEST_F(QueryPlan, ConstructionErrorsAreRaised) {
  OpenTables({{"A", {{1, 1}}}, {"B", {{1, 1}}}, {"C", {{1, 1}}}});
  plan_->AddRelation(H(0));
  plan_->AddRelation(H(1));
  // C lies in neither subtree.
  try {
    plan_->AddJoin(kJoinInner, H(2), Key(kPlanColK), Key(kPlanColK), H(0));
    ADD_FAILURE() << "no exception";
  } catch (const ECvdEngine& e) {
    EXPECT_STREQ(e.what(), "Invalid link");
  }
  // An index that cannot be opened.
  TCvdQueryExecutionPlan other(*session_);
  other.SetContext(context_.get());
  other.AddRelation(H(2));
  other.SetOrderIndex(H(2), 7);  // no tree yet: nothing happens
  // This Open succeeds, which shows that the order index set before it left no trace.
  other.Open();
  // Now the tree exists and the request for index 7 is kept. C has no such index, so the next Open
  // raises the error.
  other.SetOrderIndex(H(2), 7);
  try {
    other.Open();
    ADD_FAILURE() << "no exception";
  } catch (const ECvdEngine& e) {
    EXPECT_STREQ(e.what(), "Could not open indexes.");
  }
}

// Two tables, every join kind, linked through an index range and joined by
// an SQL condition, on random tables with NULLs and duplicates.
TEST_F(QueryPlan, TwoTablesMatchNestedLoopsForEveryJoinKind) {
  // A fixed seed makes a failing round repeatable; the round number in the failure text then
  // points to the same tables.
  std::mt19937 random(4811);
  const int rounds = 200 * testing_support::TestScale();
  for (int round = 0; round < rounds; ++round) {
    const std::string suffix = std::to_string(round);
    OpenTables({PlanRandomTable(random, "A"), PlanRandomTable(random, "B")});
    // An ASSERT inside OpenTables leaves only that helper, so the test has to stop by itself.
    if (HasFatalFailure()) return;
    const std::u16string on = u"A.K = B.W";
    for (uint8_t kind = kJoinCross; kind <= kJoinFull; ++kind) {
      // One expected result serves both plans below, since a link and an ON condition over the
      // same columns must give the same rows.
      const auto expected = Join(Scan(0), 1, kind, Equal(0, kPlanColK, 1, kPlanColW));
      const std::string what = std::string(kPlanJoinNames[kind]) + " round " + suffix;
      // Linked: B is read through an index over W.
      plan_->SetContext(context_.get());
      plan_->AddRelation(H(0));
      plan_->AddRelation(H(1));
      if (kind == kJoinCross) {
        const TCvdIndexFields none{};
        plan_->AddJoin(kind, 0, none, none, 0);
      } else {
        // B is the table reached through the link: A's K supplies the key and B's W is the indexed
        // column.
        plan_->AddJoin(kind, H(1), Key(kPlanColK), Key(kPlanColW), H(0));
      }
      plan_->Open();
      ExpectSameRows(Rows(), expected, "linked " + what);
      // The same join by condition.
      auto condition = Condition(on);
      // Setting the context again lets the same plan object be built anew from its first relation.
      plan_->SetContext(context_.get());
      plan_->AddRelation(H(0));
      plan_->AddRelation(H(1));
      // The plan gets a raw pointer, so the condition has to live until Rows is done. A cross join
      // has no condition.
      plan_->AddConditionJoin(kind, kind == kJoinCross ? nullptr : condition.get());
      plan_->Open();
      ExpectSameRows(Rows(), expected, "condition " + what);
    }
  }
}

// Three tables, two joins of random kinds, with a WHERE filter that fails
// at different relations: the rows skipped after a failure never include a
// row that passes.
TEST_F(QueryPlan, ThreeTablesWithFilterMatchNestedLoops) {
  std::mt19937 random(4812);
  // Each filter exists twice: as text for the SQL parser and as a predicate over record numbers.
  // The predicate gives nullopt where SQL says unknown.
  struct TFilter {
    const char16_t* Text;
    std::function<std::optional<bool>(const TPlanRow&, const QueryPlan&)> Holds;
  };
  // A comparison with NULL on either side is unknown, not false; the difference matters under NOT.
  auto cmp = [](TPlanValue a, TPlanValue b, auto op) -> std::optional<bool> {
    if (!a || !b) return std::nullopt;
    return op(*a, *b);
  };
  // Comparing an empty optional with false yields false, so the first line tests for a definite
  // false. One false decides the AND even when the other side is unknown.
  auto And = [](std::optional<bool> a, std::optional<bool> b) -> std::optional<bool> {
    if (a == false || b == false) return false;
    if (!a || !b) return std::nullopt;
    return true;
  };
  // The mirror of And: one definite true decides, and unknown stays unless both sides are
  // definitely false.
  auto Or = [](std::optional<bool> a, std::optional<bool> b) -> std::optional<bool> {
    if (a == true || b == true) return true;
    if (!a || !b) return std::nullopt;
    return false;
  };
  const std::vector<TFilter> filters = {
      {u"c.K = 1 AND b.W <> 3",
       [&](const TPlanRow& r, const QueryPlan& t) {
         return And(cmp(t.Value(2, r[2], 1), 1, std::equal_to<>()),
                    cmp(t.Value(1, r[1], 2), 3, std::not_equal_to<>()));
       }},
      {u"a.W = 2 OR c.W > b.K",
       [&](const TPlanRow& r, const QueryPlan& t) {
         return Or(cmp(t.Value(0, r[0], 2), 2, std::equal_to<>()),
                   cmp(t.Value(2, r[2], 2), t.Value(1, r[1], 1), std::greater<>()));
       }},
      {u"(a.K IS NOT NULL OR c.W = 2) AND b.W = a.W",
       [&](const TPlanRow& r, const QueryPlan& t) {
         // IS NOT NULL always has a definite answer. For a missing row of a it is false.
         const std::optional<bool> notNull = t.Value(0, r[0], 1).has_value();
         return And(Or(notNull, cmp(t.Value(2, r[2], 2), 2, std::equal_to<>())),
                    cmp(t.Value(1, r[1], 2), t.Value(0, r[0], 2), std::equal_to<>()));
       }},
      {u"NOT (b.K = 2) AND a.K < 4",
       [&](const TPlanRow& r, const QueryPlan& t) {
         // Only a known value is turned round; NOT unknown stays unknown, so a missing row of b
         // does not pass this filter.
         std::optional<bool> b2 = cmp(t.Value(1, r[1], 1), 2, std::equal_to<>());
         if (b2) b2 = !*b2;
         return And(b2, cmp(t.Value(0, r[0], 1), 4, std::less<>()));
       }},
  };
  const int rounds = 60 * testing_support::TestScale();
  for (int round = 0; round < rounds; ++round) {
    OpenTables({PlanRandomTable(random, "a"), PlanRandomTable(random, "b"),
                PlanRandomTable(random, "c")});
    if (HasFatalFailure()) return;
    // Cycles through the four filters by round, while the join kinds are drawn at random.
    const TFilter& filter = filters[static_cast<size_t>(round) % filters.size()];
    const std::u16string where = filter.Text;
    const uint8_t kind1 = static_cast<uint8_t>(random() % 5);
    const uint8_t kind2 = static_cast<uint8_t>(random() % 5);
    // The table t exists only to make the text a complete SELECT. The query is never prepared as a
    // whole; its WHERE alone is prepared, against the context holding a, b and c.
    auto statements = ParseSqlStatements(u"SELECT * FROM t WHERE " + where, session_);
    auto* query = dynamic_cast<TCvdSqlQuery*>(statements.at(0).get());
    ASSERT_NE(query, nullptr);
    query->Body->FirstSelect()->Where->Prepare(*context_, 0, nullptr);
    // a-b linked by K = K; (a b)-c linked by b.W = c.K.
    std::vector<TPlanRow> expected =
        Join(Join(Scan(0), 1, kind1, Equal(0, kPlanColK, 1, kPlanColK)), 2, kind2,
             Equal(1, kPlanColW, 2, kPlanColK));
    // WHERE works on the finished joins and keeps only rows where the filter is true; false and
    // unknown both drop the row.
    std::erase_if(expected, [&](const std::vector<int32_t>& r) { return filter.Holds(r, *this) != true; });
    plan_->SetContext(context_.get());
    plan_->AddRelation(H(0));
    plan_->AddRelation(H(1));
    const TCvdIndexFields none{};
    if (kind1 == kJoinCross)
      plan_->AddJoin(kind1, 0, none, none, 0);
    else
      plan_->AddJoin(kind1, H(1), Key(kPlanColK), Key(kPlanColK), H(0));
    plan_->AddRelation(H(2));
    if (kind2 == kJoinCross)
      plan_->AddJoin(kind2, 0, none, none, 0);
    else
      plan_->AddJoin(kind2, H(2), Key(kPlanColW), Key(kPlanColK), H(1));
    plan_->Open();
    plan_->SetCommand(query);
    ExpectSameRows(Rows(), expected,
                   std::string(kPlanJoinNames[kind1]) + "/" + kPlanJoinNames[kind2] + " round " +
                       std::to_string(round));
    // The query dies with this round's statements while the plan is a member and lives on, so the
    // pointer is taken back first.
    plan_->SetCommand(nullptr);
  }
}

// No W is NULL in the data, so IS NULL can be true only where the full join has no record on that
// side.
TEST_F(QueryPlan, OuterJoinsReadTheMissingSideAsNull) {
  OpenTables({{"A", {{1, 1}, {2, 2}}}, {"B", {{1, 7}, {3, 9}}}});
  plan_->AddRelation(H(0));
  plan_->AddRelation(H(1));
  plan_->AddJoin(kJoinFull, H(1), Key(kPlanColK), Key(kPlanColK), H(0));
  plan_->Open();
  auto aw = Condition(u"A.W IS NULL");
  auto bw = Condition(u"B.W IS NULL");
  std::vector<std::pair<bool, bool>> seen;
  TCvdRelationSet set{};
  for (int16_t h : handles_) IncludeHandle(set, h);
  // The loop brackets the read locks itself instead of calling Rows, because the conditions must
  // be evaluated while the accessors stand on each row.
  ASSERT_EQ(session_->BeginReadSet(set), 0);
  ASSERT_EQ(plan_->Restart(), 0);
  while (plan_->Next()) seen.emplace_back(aw->IsTrue(), bw->IsTrue());
  ASSERT_EQ(session_->EndReadSet(set), 0);
  // Sorted because the order in which a full join delivers its unmatched rows is not part of this
  // test.
  std::sort(seen.begin(), seen.end());
  // (1,1) matched; A's 2 without partner; B's 3 without partner.
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, false}, {false, true}, {true, false}}));
}

TEST_F(QueryPlan, KeyRangesAndUnstorableLinkValues) {
  OpenTables({{"A", {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {std::nullopt, 5}}},
              {"B", {{2, 1}, {std::nullopt, 2}}}});
  TCvdRelation& a = *session_->GetRelation(H(0));
  ASSERT_GE(a.CreateIndexByText("byk", "K", nullptr, a.GetIndexPageSize(), false), 0);
  const int16_t indexNo = a.FindIndex("byk");
  ASSERT_GE(indexNo, 0);
  plan_->BuildSingle(*context_, H(0));
  TCvdKeyRanges ranges;
  // Both bounds belong to the range: 2 up to 1 + 2 = 3 takes records 2 and 3. Bounds are
  // expressions, so the upper one is computed.
  ranges.emplace_back(Expression(u"2"), Expression(u"1 + 2"));
  plan_->SetIndexRanges(H(0), indexNo, ranges);
  // The plan takes the ranges over and leaves the vector empty, which is why it can be filled
  // again below.
  EXPECT_TRUE(ranges.empty());
  EXPECT_EQ(Rows(), (std::vector<TPlanRow>{{2, -1}, {3, -1}}));  // B takes no part
  std::string text;
  plan_->GetText(text);
  // The column of the index in use is shown after the table's name; a plan without an index shows
  // the name alone.
  EXPECT_EQ(text, "A(K)");
  // An open upper bound reaches the last key.
  plan_->BuildSingle(*context_, H(0));
  // Without an upper bound the range runs from 3 to the end of the index. Record 5, whose K is
  // NULL, is not part of it.
  ranges.emplace_back(Expression(u"3"), nullptr);
  plan_->SetIndexRanges(H(0), indexNo, ranges);
  EXPECT_EQ(Rows(), (std::vector<TPlanRow>{{3, -1}, {4, -1}}));
  // B's K of 2 links to A's record 2; B's NULL links to nothing, not to A's
  // NULL.
  plan_->SetContext(context_.get());
  plan_->AddRelation(H(1));
  plan_->AddRelation(H(0));
  plan_->AddJoin(kJoinLeft, H(0), Key(kPlanColK), Key(kPlanColK), H(1));
  plan_->Open();
  // B runs outermost here, but Rows reports in table order, A first: {2, 1} is A's record 2 beside
  // B's record 1, and {0, 2} is B's record 2 without a partner.
  EXPECT_EQ(Rows(), (std::vector<TPlanRow>{{2, 1}, {0, 2}}));
}

}  // namespace
}  // namespace cvd
