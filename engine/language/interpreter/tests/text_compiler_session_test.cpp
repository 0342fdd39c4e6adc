// Whole texts compiled by the session's coder and run by its interpreter on
// real level-4 tables: a user aggregate (a script class with Reset and
// Calculate) accumulated over the orders a Link loop accepts, and link
// paths that start at a relation column and so enter its junction table.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/record_loops.h"
#include "engine/language/interpreter/testing/language_table_session.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/interpreter/tests/orders_session.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/objects/user_stack.h"
#include "engine/language/symbols/variable_objects.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/table_session.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// Takes ints so that values above 127 need no cast at the call, and keeps zero bytes, at which a
// plain string literal would be cut off. {0xB7, 1, 0} gives three bytes.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The reference cast throws if the session has another kind of coder, so callers need no null
// check.
TCvdCoreCoder& SessionCoder(TLanguageTableSession& session) {
  return dynamic_cast<TCvdCoreCoder&>(*session.GetCoder());
}

// ---- user aggregates ----

constexpr int kAggregateRows = 600;
// Price repeats after 97 rows and quantity after 11, so a pair of both would recur only after
// 1,067 rows, more than the table has. Row 100 has price 1.5 and quantity 1.
double AggregatePrice(int i) { return (i % 97) * 0.5; }
int32_t AggregateQty(int i) { return i % 11; }

// SquareSum: Reset empties the sum, Calculate(x) adds x * x and answers
// the sum so far. Every call is counted per object.
struct TSquareSumState {
  double Sum = 0;
  // Reset clears Sum but neither counter, so both counts run on over several loops.
  int Resets = 0;
  int Calculates = 0;
};

// The script object behind both test classes. It keeps its numbers in the fixture's map under its
// Handle, not in itself, so that a test can read them through the aggregate's ObjectId.
class TSquareSumObject final : public TMelloObject {
 public:
  TSquareSumObject(uint16_t owner, uint16_t classId, std::map<uint16_t, TSquareSumState>& states)
      : TMelloObject(owner, classId), states_(states) {}
  // Members are numbered from 1 in the order the class lists them: 1 is Reset, 2 is Calculate, and
  // any other number is refused with an error.
  int16_t Invoke(uint16_t member, TUserStack& stack, bool, bool) override {
    // The first call for a handle creates its entry with zero sum and counts.
    TSquareSumState& state = states_[Handle];
    auto& e = stack.Entries;
    if (member == 1) {
      state.Sum = 0;
      ++state.Resets;
      return 0;
    }
    if (member != 2) return static_cast<int16_t>(-kErrOutOfRange);
    // The argument arrives in entry 2 and the result leaves in entry 0. With Sum at 4,
    // Calculate(3) stores and answers 13.
    state.Sum += e[2].Real * e[2].Real;
    ++state.Calculates;
    // The running sum is answered, not the square just added, so the last call's result is the
    // total of the whole loop.
    e[0].Real = state.Sum;
    return 0;
  }

 private:
  // Only a reference: the map belongs to the fixture and must outlive every object and class that
  // holds it.
  std::map<uint16_t, TSquareSumState>& states_;
};

class TSquareSumClass final : public TMelloObjectClass {
 public:
  TSquareSumClass(std::string name, std::vector<TMemberAttributes> members,
                  std::map<uint16_t, TSquareSumState>& states)
      : TMelloObjectClass(std::move(name), std::move(members), ""), states_(states) {}
  // Every instance gets the same map; separate handles keep their sums apart.
  std::unique_ptr<TMelloObject> CreateInstance(uint16_t owner, uint16_t classId) override {
    return std::make_unique<TSquareSumObject>(owner, classId, states_);
  }

 private:
  std::map<uint16_t, TSquareSumState>& states_;
};

// Builds a member whose signature starts with an unnamed entry for the result, followed by the
// parameters. For Calculate that is a Float result, then x.
TMemberAttributes AggregateMember(const char* name, TMelloType result,
                                  std::vector<TMelloSignatureEntry> parameters = {}) {
  TMemberAttributes m;
  m.Name = name;
  m.Signature.push_back({"", result, 0, 0});
  for (TMelloSignatureEntry& p : parameters) m.Signature.push_back(std::move(p));
  // Every parameter is mandatory. The loop above moved the entries out but left the vector's size,
  // so the count is still right.
  m.MinArgs = static_cast<int32_t>(parameters.size());
  return m;
}

// Fills the orders, registers one class that qualifies as an aggregate and one that does not, and
// offers helpers that compile a text, run the Link loop and compute the same sum in C++.
class OrdersUserAggregates : public TOrdersSessionTest {
 protected:
  void SetUp() override {
    TOrdersSessionTest::SetUp();
    if (HasFatalFailure()) return;
    // The loop call in LinkThenEvaluate names no table, so the orders are made the context's
    // primary table here.
    session_->DefaultContext()->SetPrimary(orders_);
    TCvdRelation& o = *session_->GetRelation(orders_);
    std::vector<uint8_t> record(o.GetRecordSize());
    ASSERT_EQ(o.BeginWrite(), 0);
    for (int i = 0; i < kAggregateRows; ++i) {
      o.InitRecord(record.data());
      o.PutStringValue(record.data(), kName, false, "Order " + std::to_string(i));
      ASSERT_EQ(o.PutFloatValue(record.data(), kPrice, false, AggregatePrice(i)), 0);
      o.PutIntegerValue(record.data(), kQty, false, AggregateQty(i));
      o.PutIntegerValue(record.data(), kDay, false, 0);
      ASSERT_GT(o.AppendRecord(record.data()), 0);
    }
    o.EndWrite();
    // The class list is reached without a session, so it can still hold classes of an earlier
    // test; they would mix with the two registered below.
    ObjectClasses().Clear();
    // The order of the members matters: Reset must be number 1 and Calculate number 2, for Invoke
    // and for the call codes the test expects.
    std::unique_ptr<TMelloObjectClass> cls = std::make_unique<TSquareSumClass>(
        "SquareSum",
        std::vector<TMemberAttributes>{
            AggregateMember("Reset", 0),
            AggregateMember("Calculate", mtFloat, {{"x", mtFloat, 0, 0}})},
        states_);
    classId_ = RegisterObjectClass(cls);
    ASSERT_GE(classId_, 1000);
    // Calculate answers an object: no aggregate.
    std::unique_ptr<TMelloObjectClass> text = std::make_unique<TSquareSumClass>(
        "ObjectSum",
        std::vector<TMemberAttributes>{AggregateMember("Reset", 0),
                                       AggregateMember("Calculate", mtObject)},
        states_);
    ASSERT_GE(RegisterObjectClass(text), 1000);
  }
  void TearDown() override {
    // Must come before the fixture's members are destroyed, because the registered classes refer
    // to states_.
    ObjectClasses().Clear();
    TOrdersSessionTest::TearDown();
  }

  // Returns the compiler's result instead of asserting it, so that tests can also check texts that
  // must be refused. The set of tables used is dropped.
  int16_t Compile(std::u16string_view text, std::string& code) {
    TCvdRelationSet used{};
    return SessionCoder(*session_).CompileDefault(0, static_cast<uint16_t>(orders_), code, used,
                                                  text);
  }
  // Reads the number from a variable element at the start of the code: the byte 0xFF, then the
  // number with its low byte first. FF 05 01 gives 261.
  uint16_t VariableOf(const std::string& code) {
    EXPECT_GE(code.size(), 3u);
    EXPECT_EQ(static_cast<uint8_t>(code[0]), 0xFF);
    // Without the casts to uint8_t, a byte above 127 could be extended as a negative char and
    // spoil the number.
    return static_cast<uint16_t>(static_cast<uint8_t>(code[1]) | static_cast<uint8_t>(code[2]) << 8);
  }
  // Gives null when the number belongs to a variable that is no user aggregate.
  TCvdUserAggregate* Aggregate(uint16_t number) {
    return dynamic_cast<TCvdUserAggregate*>(solver_->Variables()->GetVariable(number));
  }
  // The Link loop over the orders with Qty above Floor, then Text run once.
  double LinkThenEvaluate(int floor, const std::string& text) {
    std::string condition;
    // Floor is written as one character, so it must be 0 to 9; 3 gives "Qty > 3".
    EXPECT_EQ(Compile(u"Qty > " + std::u16string(1, static_cast<char16_t>('0' + floor)), condition),
              0);
    TCvdVariant v;
    EXPECT_EQ(solver_->LoopLinkedRecords(kLoopLink, condition, v), 0);
    TCvdVariant result;
    // Evaluated once after the loop has ended, when the aggregate's variable holds the total; what
    // surrounds the aggregate in the text is applied here and not per record.
    EXPECT_EQ(solver_->EvaluateDefault(0, text, result), 0);
    return result.AsFloat();
  }
  // Adds in record order, as the loop does, and skips a quantity equal to the floor because the
  // condition is a strict greater-than.
  static double Reference(int floor) {
    double sum = 0;
    for (int i = 0; i < kAggregateRows; ++i) {
      if (AggregateQty(i) <= floor) continue;
      const double x = AggregatePrice(i) * AggregateQty(i);
      sum += x * x;
    }
    return sum;
  }

  std::map<uint16_t, TSquareSumState> states_;
  int32_t classId_ = 0;
};

TEST_F(OrdersUserAggregates, AClassWithResetAndCalculateAccumulatesOverTheRecordsALinkAccepts) {
  std::string code;
  ASSERT_EQ(Compile(u"SquareSum(Price * Qty) / 2", code), 0)
      << session_->Services().GetErrorMessage();
  const uint16_t number = VariableOf(code);
  // The whole aggregate call shrinks to one variable element; only the division stays in the code.
  EXPECT_EQ(code.substr(3), "/" + Int(2));
  TCvdUserAggregate* u = Aggregate(number);
  ASSERT_NE(u, nullptr);
  // Named by the mark, the class and the argument's code; the calls are
  // members of the current object, Calculate's with that argument.
  ASSERT_GT(u->Name.size(), 3u);
  // The class id follows the mark with its low byte first: 1000 would be E8 03.
  EXPECT_EQ(u->Name.substr(0, 3), Bytes({0xEC, classId_ & 0xFF, classId_ >> 8}));
  // The argument's code keeps its opening parenthesis, which lets it stand directly behind the
  // member number in CalculateCode.
  const std::string argument = u->Name.substr(3);
  EXPECT_EQ(argument.front(), '(');
  EXPECT_EQ(u->ResetCode, Bytes({0xB7, 1, 0}));
  EXPECT_EQ(u->CalculateCode, Bytes({0xB7, 2, 0}) + argument);
  EXPECT_EQ(u->Type, mtFloat);
  // The object exists as soon as the text is compiled, before any loop has run.
  EXPECT_EQ(solver_->Objects().ObjectClassId(u->ObjectId), classId_);

  // The same call shares the variable; another argument makes another.
  std::string again;
  // The spacing differs, but the name is built from the compiled argument, so both texts meet in
  // one variable.
  ASSERT_EQ(Compile(u"1 + SquareSum( Price*Qty )", again), 0);
  // Here the aggregate ends the code, so its element is the last three bytes.
  EXPECT_EQ(VariableOf(again.substr(again.size() - 3)), number);
  std::string other;
  ASSERT_EQ(Compile(u"SquareSum(Qty)", other), 0);
  EXPECT_NE(VariableOf(other), number);

  // Link resets every user aggregate, then accumulates per matching order.
  const double first = LinkThenEvaluate(3, code);
  EXPECT_NEAR(first, Reference(3) / 2, Reference(3) * 1e-12);
  // References into a std::map stay valid when entries are added, so this one also shows the
  // counts after the second loop.
  const TSquareSumState& state = states_[u->ObjectId];
  int matching = 0;
  for (int i = 0; i < kAggregateRows; ++i) matching += AggregateQty(i) > 3;
  // Must be checked before the second loop, since Calculates is never set back. Quantities 4 to 10
  // pass, which is 380 of the 600 rows.
  EXPECT_EQ(state.Calculates, matching);
  EXPECT_EQ(state.Resets, 1);
  const double second = LinkThenEvaluate(8, code);
  // Without a reset the first loop's sum would still be included and the result far too large.
  EXPECT_NEAR(second, Reference(8) / 2, Reference(8) * 1e-12);
  EXPECT_EQ(state.Resets, 2);
}

TEST_F(OrdersUserAggregates, NamesThatAreNoUserAggregateGoOnToTheNextResolver) {
  std::string code;
  // ObjectSum's Calculate answers no value type 1..6: it is no aggregate and
  // nothing else knows the name.
  EXPECT_EQ(Compile(u"ObjectSum(Price)", code), -kErrUnknownIdentifier);
  // An argument the token compiler refuses is the compile's error.
  EXPECT_LT(Compile(u"SquareSum(Price +)", code), 0);
  // Neither refused text may leave an aggregate variable behind, or a later Link would have one
  // more to accumulate.
  EXPECT_EQ(solver_->Variables()->AggregateNumbers().size(), 0u);
}

// ---- link paths through a relation column ----

// Kunden (Nr AutoInc, KName S20, Bestellt Relation -> Artikel through the
// junction table Bestellt.rel (Kunde Link -> Kunden, Artikel Link ->
// Artikel)) and Artikel (Id AutoInc, Titel S20, Preis Float).
class RelationPaths : public TLanguageTableTest<TInterpreterFactory> {
 protected:
  static constexpr int kArticles = 6;
  // Numbers count from 1 within each table, so KName and Titel are both 2, in different tables.
  enum : uint16_t { kKName = 2, kBestellt = 3, kTitel = 2, kPreis = 3 };
  // (customer, article) rows of the junction, 0-based.
  const std::vector<std::pair<int, int>> pairs_ = {{0, 4}, {1, 1}, {0, 2}, {2, 5}, {1, 0}, {2, 4}};

  void SetUp() override {
    TLanguageTableTest::SetUp();
    if (HasFatalFailure()) return;
    {
      // As a block of its own, so that this session is gone before session_ opens the files.
      TTableSession maker(dir_.EngineName(), 7802);
      ASSERT_EQ(maker.Create("Artikel.dat", 4,
                             {{"Id", ctAutoInc, 0, 0, ""},
                              {"Titel", ctString, 20, 0, ""},
                              {"Preis", ctFloat, 0, 0, ""}}),
                0);
      ASSERT_EQ(maker.Create("Kunden.dat", 4,
                             {{"Nr", ctAutoInc, 0, 0, ""},
                              {"KName", ctString, 20, 0, ""},
                              {"Bestellt", ctRelation, 0, 0, "Artikel"}}),
                0);
      // The file carries the relation column's name, under which FindRelation looks it up below.
      ASSERT_EQ(maker.Create("Bestellt.rel", 4,
                             {{"Kunde", ctLink, 0, 0, "Kunden"}, {"Artikel", ctLink, 0, 0, "Artikel"}}),
                0);
    }
    articles_ = session_->OpenTableRelation("Artikel.dat", u"", 0x0F, true, false, false);
    customers_ = session_->OpenTableRelation("Kunden.dat", u"", 0x0F, true, false, false);
    ASSERT_GT(articles_, 0) << session_->Services().ErrorText();
    ASSERT_GT(customers_, 0) << session_->Services().ErrorText();
    // The junction is not opened explicitly; it must be present once Kunden, whose relation column
    // uses it, is open.
    junction_ = session_->FindRelation("Bestellt");
    ASSERT_GT(junction_, 0);
    session_->DefaultContext()->SetPrimary(customers_);

    std::vector<int32_t> customerIds;
    // Appends rows to one table: put writes the fields of row i, and ids collects the generated
    // ids. The junction passes null for ids, as it has no auto-increment column.
    auto fill = [&](int16_t handle, int rows, auto put, std::vector<int32_t>* ids) {
      TCvdRelation& t = *session_->GetRelation(handle);
      std::vector<uint8_t> record(t.GetRecordSize());
      ASSERT_EQ(t.BeginWrite(), 0);
      for (int i = 0; i < rows; ++i) {
        t.InitRecord(record.data());
        put(t, record.data(), i);
        if (ids != nullptr) {
          // Follows put and precedes the append, so the stored record already carries its id.
          ASSERT_EQ(t.AssignAutoInc(record.data()), 0);
        }
        const int32_t n = t.AppendRecord(record.data());
        ASSERT_GT(n, 0);
        if (ids != nullptr) ids->push_back(t.AutoIncOfRecord(n));
      }
      t.EndWrite();
    };
    fill(articles_, kArticles,
         [](TCvdRelation& t, uint8_t* r, int i) {
           t.PutStringValue(r, kTitel, false, "Artikel " + std::to_string(i));
           (void)t.PutFloatValue(r, kPreis, false, 1.5 * i);
         },
         &articleIds_);
    fill(customers_, 3,
         [](TCvdRelation& t, uint8_t* r, int i) {
           t.PutStringValue(r, kKName, false, "Kunde " + std::to_string(i));
         },
         &customerIds);
    // Filled last because its links need the ids of both other tables. Record 1 comes from pair
    // {0, 4} and joins the first customer to the fifth article.
    fill(junction_, static_cast<int>(pairs_.size()),
         [&](TCvdRelation& t, uint8_t* r, int i) {
           t.PutLinkValue(r, 1, false, customerIds[static_cast<size_t>(pairs_[i].first)]);
           t.PutLinkValue(r, 2, false, articleIds_[static_cast<size_t>(pairs_[i].second)]);
         },
         nullptr);
    // The junction table is no table of the context: its name is the
    // relation column's, and a table's name would come first.
    IncludeHandle(context_, customers_);
    IncludeHandle(context_, articles_);
  }

  TCvdAdlColumnDef& Bestellt() {
    return dynamic_cast<TCvdAdlColumnDef&>(session_->GetRelation(customers_)->GetColumnDef(kBestellt));
  }
  // Compiles against context_ rather than the default context, with the primary table chosen per
  // call, so a path can also start in the junction. Text positions count from 1.
  int16_t Compile(int16_t primary, std::u16string_view text, std::string& code,
                  TCvdRelationSet& used) {
    int32_t position = 1;
    return SessionCoder(*session_).CompileTextAt(0, static_cast<uint16_t>(primary), context_, code,
                                                 used, text, position);
  }
  // The code expected for a path: first a link column of the junction, then a column of Artikel.
  // Kunden does not appear in it. A link step holds the table handle in one byte, hence the casts.
  std::string Path(uint16_t junctionColumn, uint16_t column) {
    return Link({{static_cast<uint8_t>(junction_), junctionColumn},
                 {static_cast<uint8_t>(articles_), column}});
  }

  int16_t articles_ = 0;
  int16_t customers_ = 0;
  int16_t junction_ = 0;
  std::vector<int32_t> articleIds_;
  TCvdRelationSet context_{};
};

TEST_F(RelationPaths, ARelationColumnEntersItsJunctionTableAndReadsTheTargetOfItsRecord) {
  const struct {
    const char16_t* Text;
    uint16_t Column;
  } texts[] = {{u"Bestellt.Titel", kTitel}, {u"Kunden.Bestellt.Titel", kTitel},
               {u"bestellt.preis", kPreis}};
  for (const auto& t : texts) {
    std::string code;
    TCvdRelationSet used{};
    ASSERT_EQ(Compile(customers_, t.Text, code, used), 0) << session_->Services().GetErrorMessage();
    // Column 2 is the junction's link to Artikel; a leading table name and the case of the letters
    // make no difference to the code.
    EXPECT_EQ(code, Path(2, t.Column));
    TCvdRelationSet expected{};
    IncludeHandle(expected, junction_);
    EXPECT_EQ(used, expected) << "the junction table is what the path reads";
  }

  // Each junction record leads to its own article, whatever customer
  // record stands.
  std::string title;
  std::string price;
  TCvdRelationSet used{};
  ASSERT_EQ(Compile(customers_, u"Bestellt.Titel + '!'", title, used), 0);
  ASSERT_EQ(Compile(customers_, u"Bestellt.Preis * 2", price, used), 0);
  auto* solver = dynamic_cast<TCvdCoreSolver*>(session_->GetSolver());
  ASSERT_NE(solver, nullptr);
  solver->Running = true;
  TCvdAccessor& rows = *session_->GetAccessor(junction_);
  for (size_t i = 0; i < pairs_.size(); ++i) {
    // Only the junction's accessor is moved; the customers' record is left alone, so the result
    // can depend on nothing but this row. Row 3 is pair {0, 2} and gives "Artikel 2!" and 1.5 * 2
    // * 2 = 6.
    ASSERT_EQ(rows.GotoRecord(static_cast<int32_t>(i + 1)), 0);
    const int article = pairs_[i].second;
    TCvdVariant v;
    ASSERT_EQ(solver->EvaluateDefault(0, title, v), 0) << os::WideToAnsi(solver->ErrorText());
    EXPECT_EQ(os::WideToAnsi(v.Text()), "Artikel " + std::to_string(article) + "!") << i + 1;
    ASSERT_EQ(solver->EvaluateDefault(0, price, v), 0);
    EXPECT_DOUBLE_EQ(v.AsFloat(), 3.0 * article) << i + 1;
    // Following the link must not move the junction's own position, or a loop over its records
    // would lose its place.
    EXPECT_EQ(rows.RecordNo(), static_cast<int32_t>(i + 1));
  }
}

TEST_F(RelationPaths, TheJunctionColumnFollowsTheIndexTheRelationColumnKeeps) {
  TCvdRelation& junction = *session_->GetRelation(junction_);
  // The cases count from the junction's first index number, so they don't depend on its value.
  const int16_t first = junction.GetFirstIndexNo();
  const uint16_t firstHandle = Bestellt().FirstLinkHandle();
  const uint16_t target = Bestellt().SecondLinkHandle();
  // Remembered because the loop overwrites it in the live column definition.
  const uint8_t kept = Bestellt().LinkIndex();
  const struct {
    int Index;
    uint16_t Column;
  } cases[] = {{first, 2}, {first + 1, 1}};
  for (const auto& c : cases) {
    // Changes only the index and keeps both handles. The first index makes the path leave through
    // column 2, the next one through column 1.
    Bestellt().SetLinkHandles(firstHandle, target, static_cast<uint8_t>(c.Index));
    std::string code;
    TCvdRelationSet used{};
    ASSERT_EQ(Compile(customers_, u"Bestellt.Titel", code, used), 0);
    // The code is compared but not run: with the second index the path goes through the Kunde
    // column, although the expected target table stays Artikel.
    EXPECT_EQ(code, Path(c.Column, kTitel)) << c.Index;
  }
  // Puts the opened state back before the session is torn down.
  Bestellt().SetLinkHandles(firstHandle, target, kept);
}

TEST_F(RelationPaths, ARelationColumnOnlyStartsAPath) {
  // Three ways to misuse the column, each with its own error. In the last one Titel is a string
  // column, so the path ends there and the second dot cannot be parsed.
  const struct {
    int16_t Primary;
    const char16_t* Text;
    int16_t Result;
  } cases[] = {
      // Bestellt.rel's Kunde leads to Kunden, whose relation column would
      // be a second step.
      {junction_, u"Kunde.Bestellt.Titel", -kErrExpressionTooLong},
      // No column of the target after the first step: not a column at all.
      {customers_, u"Bestellt.Nope", -kErrUnknownIdentifier},
      {customers_, u"Bestellt.Titel.Preis", -kErrSyntax},
  };
  for (const auto& c : cases) {
    std::string code;
    TCvdRelationSet used{};
    EXPECT_EQ(Compile(c.Primary, c.Text, code, used), c.Result) << os::WideToAnsi(c.Text);
  }
}

}  // namespace
}  // namespace cvd::test
