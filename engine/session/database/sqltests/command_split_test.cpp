// The rewriting of queries into subcommands and the binding of their
// results back into the tree, on parsed statements.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/session/database/sql_session.h"
#include "engine/sql/exec/command_objects.h"
#include "engine/sql/exec/query_command.h"
#include "engine/sql/statement/statement_parser.h"
#include "engine/session/database/sqltests/sql_session_fixture.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// Splits parsed queries into a tree of subcommands and compares the rewritten texts, then hands
// the subcommands results and checks where binding puts them. SplitQuery parses, normalizes and
// splits a text, GiveResults plays the part of execution by setting Result, and BindSplitNames
// carries those results back into the outer tree. No query is executed here; the tables A and B
// serve merely as distinguishable results.
class CommandSplit : public SqlTableTest {
 protected:
  void SetUp() override {
    SqlTableTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"A.dat", "B.dat"}) {
      {
        // The block ends the maker's session before the fixture's own session opens the file.
        TTableSession maker(dir_.EngineName(), 7812);
        ASSERT_EQ(maker.Create(name, 4, {{"X", ctLongInt, 0, kNullable, ""}}), 0);
      }
      // Handles above zero are valid, and the order of opening fixes the operand numbers: A is 0,
      // B is 1.
      const int16_t h = session_->OpenTableRelation(name, u"", 0x0F, true, false, false);
      ASSERT_GT(h, 0);
      cmdOperands_.push_back(session_->GetRelation(h));
    }
    cmdSql_ = std::make_unique<TCvdDatabaseSqlSession>(*session_);
  }
  void TearDown() override {
    // The commands were built on cmdSql_, which refers to the session, so they go before the base
    // fixture takes that session down.
    cmdList_.reset();
    SqlTableTest::TearDown();
  }

  // The query command of Text, split.
  TCvdQuery& SplitQuery(const std::u16string& text) {
    auto nodes = ParseSqlStatements(text, session_);
    EXPECT_EQ(nodes.size(), 1u);
    nodes[0]->Normalize();
    // Replaces the list of an earlier call and destroys its commands, so a query reference from
    // that call must not be used afterwards.
    cmdList_ = std::make_unique<TCvdCommandList>();
    auto* query = dynamic_cast<TCvdQuery*>(cmdList_->AddCommandForNode(*cmdSql_, std::move(nodes[0])));
    EXPECT_NE(query, nullptr);
    EXPECT_EQ(cmdList_->SplitAll(), 0);
    return *query;
  }

  static size_t SubCount(const TCvdCommand& command) {
    // A command with nothing split off may have no list at all; null counts as zero subcommands.
    return command.SubCommands ? command.SubCommands->Count() : 0;
  }
  static TCvdQuery& Sub(const TCvdCommand& command, size_t i) {
    // The cast to a reference throws when the subcommand is no query, which ends the test instead
    // of reading through a null pointer.
    return dynamic_cast<TCvdQuery&>(command.SubCommands->Items(i));
  }
  static std::string Text(const TCvdSqlCommand& node) { return os::WideToUtf8(node.SqlText()); }
  // The texts of the subcommands, in order.
  static std::vector<std::string> SubTexts(const TCvdCommand& command) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < SubCount(command); ++i) texts.push_back(Text(Sub(command, i).QueryNode()));
    return texts;
  }

  // Subcommand I delivers the table A (0) or B (1) as its result.
  void GiveResults(TCvdCommand& command, std::initializer_list<int> operands) {
    size_t i = 0;
    // Operands go to the subcommands by position: {1, 0} gives table B to the first and table A to
    // the second.
    for (int operand : operands) Sub(command, i++).Result = cmdOperands_[operand];
  }

  std::vector<TCvdRelation*> cmdOperands_;
  std::unique_ptr<TCvdDatabaseSqlSession> cmdSql_;
  std::unique_ptr<TCvdCommandList> cmdList_;
};

TEST_F(CommandSplit, UnionOfTwoSelectsBecomesTwoSubcommandsBoundLeftFirst) {
  TCvdQuery& query = SplitQuery(u"SELECT X FROM A UNION SELECT X FROM B");
  ASSERT_EQ(SubTexts(query), (std::vector<std::string>{"SELECT X FROM A", "SELECT X FROM B"}));
  // Both operands show the same placeholder name until BindSplitNames puts the names of the
  // results there.
  EXPECT_EQ(Text(query.QueryNode()), "TABLE SplitQuery UNION TABLE SplitQuery");
  // The split-off queries know their enclosing query.
  EXPECT_EQ(Sub(query, 0).QueryNode().OuterQuery, &query.QueryNode());

  // The results are crossed, so the text expected below can come from Result alone and not from
  // the tables the subqueries read.
  GiveResults(query, {1, 0});
  query.BindSplitNames();
  EXPECT_EQ(Text(query.QueryNode()), "TABLE B UNION TABLE A");
}

TEST_F(CommandSplit, SetOperationsSplitWhatIsNoNamedTable) {
  const struct {
    const char16_t* text;
    size_t subcommands;
    const char* rewritten;
  } cases[] = {
      {u"TABLE A UNION TABLE B", 0, "TABLE A UNION TABLE B"},
      {u"TABLE A EXCEPT SELECT X FROM B", 1, "TABLE A EXCEPT TABLE SplitQuery"},
      {u"SELECT X FROM A INTERSECT SELECT X FROM B", 2,
       "TABLE SplitQuery INTERSECT TABLE SplitQuery"},
      {u"TABLE A INTERSECT TABLE B", 0, "TABLE A INTERSECT TABLE B"},
      {u"(TABLE A UNION TABLE B) UNION TABLE T", 1, "TABLE SplitQuery UNION TABLE T"},
      // The nesting goes to the right: the right operand is itself a union.
      {u"TABLE T UNION SELECT X FROM A UNION SELECT X FROM B", 1,
       "TABLE T UNION TABLE SplitQuery"},
      // An INTERSECT inside a UNION goes as a whole.
      {u"TABLE T INTERSECT TABLE A UNION TABLE B", 1, "TABLE SplitQuery UNION TABLE B"},
  };
  // Each case replaces the command list of the one before; the checks do not abort, so a failing
  // case leaves the others to run.
  for (const auto& c : cases) {
    TCvdQuery& query = SplitQuery(c.text);
    EXPECT_EQ(SubCount(query), c.subcommands) << os::WideToUtf8(c.text);
    EXPECT_EQ(Text(query.QueryNode()), c.rewritten) << os::WideToUtf8(c.text);
  }
}

TEST_F(CommandSplit, NestedSetOperationsSplitAgainInTheSubcommand) {
  TCvdQuery& query = SplitQuery(u"TABLE T UNION SELECT X FROM A UNION SELECT X FROM B");
  ASSERT_EQ(SubCount(query), 1u);
  // The outer query split off the right-hand union as one piece, and SplitAll has gone on into
  // that piece, so its two selects are already subcommands of their own.
  TCvdQuery& inner = Sub(query, 0);
  EXPECT_EQ(Text(inner.QueryNode()), "TABLE SplitQuery UNION TABLE SplitQuery");
  EXPECT_EQ(SubTexts(inner), (std::vector<std::string>{"SELECT X FROM A", "SELECT X FROM B"}));
}

TEST_F(CommandSplit, WhereSubqueriesBindToTheirComparisonsInOrder) {
  TCvdQuery& query = SplitQuery(
      u"SELECT X FROM T WHERE X IN (SELECT X FROM A) AND (Y = 1 OR Y IN (SELECT X FROM B))");
  ASSERT_EQ(SubTexts(query), (std::vector<std::string>{"SELECT X FROM A", "SELECT X FROM B"}));

  GiveResults(query, {1, 0});
  query.BindSplitNames();
  auto& select = *query.QueryNode().Body->FirstSelect();
  std::vector<TCvdSqlSubQueryComparison*> comparisons;
  struct Collect final : TCvdSyntaxNodeVisitor {
    explicit Collect(std::vector<TCvdSqlSubQueryComparison*>& out) : Out(out) {}
    bool Visit(TCvdSyntaxNode& n) override {
      if (auto* c = dynamic_cast<TCvdSqlSubQueryComparison*>(&n)) Out.push_back(c);
      // Returning true keeps the walk going, which is needed to reach the second comparison inside
      // the parenthesized OR.
      return true;
    }
    std::vector<TCvdSqlSubQueryComparison*>& Out;
  } collect(comparisons);
  select.Where->Accept(collect);
  ASSERT_EQ(comparisons.size(), 2u);
  // The first comparison reads A in its text but was given operand 1, so it must hold B here.
  EXPECT_EQ(comparisons[0]->Result, cmdOperands_[1]);
  EXPECT_EQ(comparisons[1]->Result, cmdOperands_[0]);
  // The comparisons keep reading the moved subqueries.
  EXPECT_EQ(comparisons[0]->Subquery, &Sub(query, 0).QueryNode());
  // Ownership went to the subcommand; the comparison keeps a plain pointer that is valid as long
  // as the subcommand lives.
  EXPECT_FALSE(comparisons[0]->OwnsSubquery());
}

TEST_F(CommandSplit, HavingSubqueryComesAfterTheWhereOne) {
  TCvdQuery& only = SplitQuery(u"SELECT X FROM T GROUP BY X HAVING X IN (SELECT X FROM B)");
  ASSERT_EQ(SubCount(only), 1u);
  EXPECT_EQ(Text(Sub(only, 0).QueryNode()), "SELECT X FROM B");

  // From here on the first query is gone, because this call replaces the command list.
  TCvdQuery& both = SplitQuery(
      u"SELECT X FROM T WHERE Y IN (SELECT X FROM A) GROUP BY X HAVING X IN (SELECT X FROM B)");
  ASSERT_EQ(SubTexts(both), (std::vector<std::string>{"SELECT X FROM A", "SELECT X FROM B"}));
  GiveResults(both, {0, 1});
  both.BindSplitNames();
  auto& select = *both.QueryNode().Body->FirstSelect();
  // A lone condition is the first factor of the first term, so no walk through the tree is needed.
  auto* having = dynamic_cast<TCvdSqlSubQueryComparison*>(select.Having->Term->Factor.get());
  ASSERT_NE(having, nullptr);
  // WHERE took the first result, A, so HAVING must get the second, B.
  EXPECT_EQ(having->Result, cmdOperands_[1]);
}

TEST_F(CommandSplit, SubqueriesOfSubqueriesSplitInTheirOwnCommand) {
  TCvdQuery& query =
      SplitQuery(u"SELECT X FROM T WHERE X IN (SELECT X FROM A WHERE X IN (SELECT X FROM B))");
  ASSERT_EQ(SubCount(query), 1u);
  // The innermost select hangs below the middle query and is not listed a second time in the outer
  // one.
  ASSERT_EQ(SubCount(Sub(query, 0)), 1u);
  EXPECT_EQ(Text(Sub(Sub(query, 0), 0).QueryNode()), "SELECT X FROM B");
}

}  // namespace
}  // namespace cvd::test
