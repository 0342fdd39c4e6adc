// The statement: parsing into commands, the three preparation passes, the
// lock lists of a run (written tables first, queried ones next, redefined
// ones left out) and their release, the result handle and the failures.
// Commands of this file stand in for the real ones where only the
// statement's part is under test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <new>
#include <string>
#include <vector>

#include "engine/session/database/sql_session.h"
#include "engine/sql/exec/definition_commands.h"
#include "engine/sql/exec/query_command.h"
#include "engine/sql/exec/statement.h"
#include "engine/sql/exec/write_commands.h"
#include "engine/session/database/sqltests/sql_session_fixture.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/clock.h"

namespace cvd::test {
namespace {

// The session of the statement, logging every lock list it is given
// (the handles up to the end mark, zeros kept).
class TStmtLoggingSession final : public TCvdSqlSession {
 public:
  // The inner session is built on the same local session the fixture uses, so handles opened
  // through either one mean the same relations.
  explicit TStmtLoggingSession(TCvdLocalSession& session) : inner_(session) {}
  TCvdSessionContext& Context() override { return inner_.Context(); }
  int16_t AddRelation(std::unique_ptr<TCvdRelation> r) override { return inner_.AddRelation(std::move(r)); }
  std::string MakeUniqueRelationName(std::string_view b) override { return inner_.MakeUniqueRelationName(b); }
  int16_t OpenVirtualRelation(std::string_view n, TCvdRelation& t) override { return inner_.OpenVirtualRelation(n, t); }
  int16_t CreateTempTable(std::string_view b, std::span<const TCvdFieldSpec> c) override { return inner_.CreateTempTable(b, c); }
  int16_t CloseRelation(int h) override { return inner_.CloseRelation(h); }
  void CloseUnusedTemporaries() override { inner_.CloseUnusedTemporaries(); }
  void ResolveLinkColumns(int first) override { inner_.ResolveLinkColumns(first); }
  // The inner call is an argument of Log, so it has already run when the line is recorded. A
  // refused list is therefore logged too, and its code goes back unchanged.
  int16_t BeginReadList(std::span<const int16_t> l) override { return Log("R+", l, inner_.BeginReadList(l)); }
  int16_t BeginWriteList(std::span<const int16_t> l) override { return Log("W+", l, inner_.BeginWriteList(l)); }
  int16_t EndReadList(std::span<const int16_t> l) override { return Log("R-", l, inner_.EndReadList(l)); }
  int16_t EndWriteList(std::span<const int16_t> l) override { return Log("W-", l, inner_.EndWriteList(l)); }
  int16_t CreateTable(std::string_view n, std::string_view d, uint8_t m, std::u16string_view p, int lv,
                      uint32_t c, std::span<const TCvdFieldSpec> cols, TCvdNamedDefs* k,
                      const TCvdNamedDefs* ch, const TCvdNamedDefs* f) override {
    return inner_.CreateTable(n, d, m, p, lv, c, cols, k, ch, f);
  }
  int16_t AlterTable(int h, std::string_view d, uint8_t m, std::u16string_view p, int lv, uint32_t c,
                     std::span<const TCvdFieldSpec> cols, TCvdNamedDefs* k, const TCvdNamedDefs* ch,
                     const TCvdNamedDefs* f) override {
    return inner_.AlterTable(h, d, m, p, lv, c, cols, k, ch, f);
  }
  int16_t DeleteTable(std::string_view n) override { return inner_.DeleteTable(n); }
  int32_t CopyRecords(int s, int d, std::span<const int16_t> m, bool skip) override {
    return inner_.CopyRecords(s, d, m, skip);
  }

  // «W+ 3 3», «R- 3», ...
  std::vector<std::string> Calls;

 private:
  // Writes the call and its handles as one line, stopping at the first negative handle, which is
  // the end mark. A list of 3, 3, -1 under "W+" becomes "W+ 3 3", an empty list just "W+", and a
  // zero stays visible as "W+ 0".
  int16_t Log(const char* what, std::span<const int16_t> list, int16_t result) {
    std::string line = what;
    for (int16_t h : list) {
      if (h < 0) break;
      line += " " + std::to_string(h);
    }
    Calls.push_back(line);
    return result;
  }
  TCvdDatabaseSqlSession inner_;
};

// A query over the handle Reads whose result is the relation Result;
// Run is called when it executes.
class TStmtFakeQuery final : public TCvdQuery {
 public:
  // The syntax node stays empty because the handle read and the result relation are handed in
  // directly. The run function may be null, in which case the query executes with 0 rows.
  TStmtFakeQuery(TCvdSqlSession& session, int16_t reads, TCvdRelation* result,
                 std::function<int32_t()> run)
      : TCvdQuery(session, std::make_unique<TCvdSqlQuery>(&session.Context())),
        reads_(reads), result_(result), run_(std::move(run)) {}
  // Relations is the set the read-lock list is drawn from, so this one handle is what the tests
  // expect to see after "R+".
  int16_t OpenTables() override {
    IncludeHandle(Relations, reads_);
    return 0;
  }
  int16_t BuildResult() override {
    Result = result_;
    return 0;
  }
  // Calls the version of TCvdCommand by name, passing over TCvdQuery, since the empty node holds
  // no real select to complete.
  int16_t Complete() override { return TCvdCommand::Complete(); }
  int32_t Execute() override { return run_ ? run_() : 0; }
  // Takes back what OpenTables and BuildResult set, so that a later Prepare starts from an empty
  // handle set and no result.
  int16_t Unprepare() override {
    Result = nullptr;
    ClearHandleSet(Relations);
    return TCvdCommand::Unprepare();
  }

 private:
  int16_t reads_;
  // Borrowed, not owned: the relation has to outlive the query.
  TCvdRelation* result_;
  std::function<int32_t()> run_;
};

// Only the table name is filled in. For the fakes below it is the one thing that says which table
// they write or redefine.
std::unique_ptr<TCvdSqlCommand> StmtNodeOn(TCvdSqlSession& session, const char16_t* table) {
  auto node = std::make_unique<TCvdSqlCommand>(&session.Context());
  node->TableName = table;
  return node;
}

// A write to Table; Run gives its row count.
class TStmtFakeWrite final : public TCvdWriteCommand {
 public:
  // Unlike in the fake query, the run function must not be null: Execute calls it without a check,
  // and an empty std::function throws when called.
  TStmtFakeWrite(TCvdSqlSession& session, const char16_t* table, std::function<int32_t()> run)
      : TCvdWriteCommand(session, StmtNodeOn(session, table)), run_(std::move(run)) {}
  // Opens nothing, yet the tests find the table's handle in the write list. It comes from the
  // table name in the node, not from this pass.
  int16_t OpenTables() override { return 0; }
  int32_t Execute() override { return run_(); }

 private:
  std::function<int32_t()> run_;
};

// Marks a table as redefined without touching it, so the table is still intact for the test cases
// that follow in the same session.
class TStmtFakeDefinition final : public TCvdDdlCommand {
 public:
  TStmtFakeDefinition(TCvdSqlSession& session, const char16_t* table)
      : TCvdDdlCommand(session, StmtNodeOn(session, table)) {}
  int16_t OpenTables() override { return 0; }
  int32_t Execute() override { return 0; }
};

class Statement : public SqlTableTest {
 protected:
  // A failed ASSERT in the base only leaves the base's own SetUp. Without the check after it, the
  // lines below would use a session that may not exist.
  void SetUp() override {
    SqlTableTest::SetUp();
    if (HasFatalFailure()) return;
    stmtSql_ = std::make_unique<TStmtLoggingSession>(*session_);
    statement_ = std::make_unique<TCvdStatement>(*stmtSql_);
  }
  // The statement and its commands go first, while the session they refer to is still in place.
  void TearDown() override {
    statement_.reset();
    SqlTableTest::TearDown();
  }
  TCvdRelation* TableT() const { return session_->GetRelation(table_); }
  // Gives a handle in the form Log writes it, for building the expected lines.
  std::string H(int16_t h) const { return std::to_string(h); }

  // Declared before the statement, which keeps a reference to it. Members are destroyed in reverse
  // order, so the session outlives the statement.
  std::unique_ptr<TStmtLoggingSession> stmtSql_;
  std::unique_ptr<TCvdStatement> statement_;
};

using StmtCalls = std::vector<std::string>;

TEST_F(Statement, AnEmptyStatementPreparesAndRunsWithoutLocks) {
  EXPECT_EQ(statement_->Prepare(), 0);
  EXPECT_TRUE(statement_->IsPrepared());
  EXPECT_EQ(statement_->Execute(), 0);
  EXPECT_EQ(statement_->ResultHandle(), 0);
  // The four lock calls are made even with nothing to lock. Their nesting is fixed: write list,
  // read list, then released the other way round.
  EXPECT_EQ(stmtSql_->Calls, (StmtCalls{"W+", "R+", "R-", "W-"}));
  // A text without a statement is a syntax error, not an empty run.
  EXPECT_EQ(statement_->Parse(u" -- nothing\n"), -59);
  EXPECT_EQ(statement_->Commands.Count(), 0u);
}

TEST_F(Statement, ExecuteNeedsAPreparedStatement) {
  EXPECT_EQ(statement_->Execute(), -46);
  ASSERT_EQ(statement_->Prepare(), 0);
  EXPECT_EQ(statement_->Unprepare(), 0);
  EXPECT_FALSE(statement_->IsPrepared());
  EXPECT_EQ(statement_->Execute(), -46);
  // Both refused runs ended before the first lock call, and neither Prepare nor Unprepare made
  // one.
  EXPECT_TRUE(stmtSql_->Calls.empty());
}

TEST_F(Statement, ASyntaxErrorKeepsItsPlaceAndTheCommandsBeforeIt) {
  EXPECT_EQ(statement_->Parse(u"SELECT X FROM T;\nSELECT Y FROM T;\n  SELECT FROM WHERE"), -59);
  // Rows and columns count from 1. On the third line two blanks, SELECT and another blank fill
  // columns 1 to 9, so the FROM that stands where a column was expected begins at 10.
  EXPECT_EQ(statement_->ErrorRow, 3);
  EXPECT_EQ(statement_->ErrorColumn, 10);
  EXPECT_EQ(statement_->Commands.Count(), 2u);
  EXPECT_NE(session_->Services().ErrorCode(), 0);
  // A new text replaces the commands.
  EXPECT_EQ(statement_->Parse(u"SELECT X FROM T"), 0);
  EXPECT_EQ(statement_->Commands.Count(), 1u);
  // A successful parse also resets the error place left by the failed one.
  EXPECT_EQ(statement_->ErrorRow, 0);
}

TEST_F(Statement, ParseMakesOneCommandPerStatementByItsKind) {
  // Only parsed, not prepared: Prepare would refuse this text, because it both writes T and
  // redefines it.
  ASSERT_EQ(statement_->Parse(u"SELECT X FROM T; INSERT INTO T (X) VALUES (1); "
                              u"UPDATE T SET X = 2; DELETE FROM T; CREATE INDEX i ON T (X); "
                              u"ALTER TABLE T ADD Z INTEGER; DROP TABLE T; UPDATE INDEX T.*"),
            0);
  // Fatal on purpose, as the lines below index up to item 7.
  ASSERT_EQ(statement_->Commands.Count(), 8u);
  auto& c = statement_->Commands;
  EXPECT_NE(dynamic_cast<TCvdQuery*>(&c.Items(0)), nullptr);
  EXPECT_NE(dynamic_cast<TCvdInsertCommand*>(&c.Items(1)), nullptr);
  EXPECT_NE(dynamic_cast<TCvdUpdateCommand*>(&c.Items(2)), nullptr);
  EXPECT_NE(dynamic_cast<TCvdDeleteCommand*>(&c.Items(3)), nullptr);
  EXPECT_NE(dynamic_cast<TCvdCreateCommand*>(&c.Items(4)), nullptr);
  EXPECT_NE(dynamic_cast<TCvdAlterTableCommand*>(&c.Items(5)), nullptr);
  EXPECT_NE(dynamic_cast<TCvdDropCommand*>(&c.Items(6)), nullptr);
  EXPECT_NE(dynamic_cast<TCvdUpdateIndexCommand*>(&c.Items(7)), nullptr);
}

TEST_F(Statement, LockListsOfARun) {
  const std::string t = H(table_);
  // Each case fills a fresh statement through build. The rows are the sum over its commands, and
  // the calls are the complete log of Prepare and Execute.
  struct Case {
    const char* what;
    std::function<void(TCvdStatement&, TCvdSqlSession&)> build;
    int32_t rows;
    StmtCalls calls;
  } cases[] = {
      {"two writes on one table lock it twice",
       [](TCvdStatement& s, TCvdSqlSession& q) {
         // The row counts add up, 2 + 3 = 5, while the handle is listed once per write and so must
         // be released twice as well.
         s.Commands.Add(std::make_unique<TStmtFakeWrite>(q, u"T", [] { return 2; }));
         s.Commands.Add(std::make_unique<TStmtFakeWrite>(q, u"T", [] { return 3; }));
       },
       5, {"W+ " + t + " " + t, "R+", "R-", "W- " + t + " " + t}},
      {"a write and a query: write first, the read set once",
       [this](TCvdStatement& s, TCvdSqlSession& q) {
         s.Commands.Add(std::make_unique<TStmtFakeWrite>(q, u"T", [] { return 1; }));
         // Two queries over the same handle still give a single entry in the read list, unlike the
         // writes.
         s.Commands.Add(std::make_unique<TStmtFakeQuery>(q, table_, TableT(), nullptr));
         s.Commands.Add(std::make_unique<TStmtFakeQuery>(q, table_, TableT(), nullptr));
       },
       1, {"W+ " + t, "R+ " + t, "R- " + t, "W- " + t}},
      {"the queries inside a write are read-locked",
       [this](TCvdStatement& s, TCvdSqlSession& q) {
         auto write = std::make_unique<TStmtFakeWrite>(q, u"T", [] { return 1; });
         // The nested query is not in the statement's own list, so its table is locked only if the
         // lock lists also look into SubCommands.
         write->SubCommands = std::make_unique<TCvdCommandList>();
         write->SubCommands->Add(std::make_unique<TStmtFakeQuery>(q, table_, TableT(), nullptr));
         s.Commands.Add(std::move(write));
       },
       1, {"W+ " + t, "R+ " + t, "R- " + t, "W- " + t}},
      {"a queried and redefined table is not locked",
       [this](TCvdStatement& s, TCvdSqlSession& q) {
         // The redefined table's handle is replaced by 0 and keeps its place in the list, which is
         // why "R+ 0" is expected and not a bare "R+".
         s.Commands.Add(std::make_unique<TStmtFakeQuery>(q, table_, TableT(), nullptr));
         s.Commands.Add(std::make_unique<TStmtFakeDefinition>(q, u"T"));
       },
       0, {"W+", "R+ 0", "R- 0", "W-"}},
      {"nor when the query reads it through an alias",
       [this](TCvdStatement& s, TCvdSqlSession& q) {
         // The alias is a second handle on the same table. Comparing handles alone would miss that
         // the definition of T concerns it.
         const int16_t alias = q.OpenVirtualRelation("AliasForT", *TableT());
         // A failure here leaves only this lambda; the loop below would go on with a statement
         // that has no commands.
         ASSERT_GT(alias, 0);
         s.Commands.Add(std::make_unique<TStmtFakeQuery>(q, alias, TableT(), nullptr));
         s.Commands.Add(std::make_unique<TStmtFakeDefinition>(q, u"T"));
       },
       0, {"W+", "R+ 0", "R- 0", "W-"}},
  };
  for (Case& c : cases) {
    TCvdStatement statement(*stmtSql_);
    c.build(statement, *stmtSql_);
    // Cleared after building but before Prepare, so the exact comparison below also shows that
    // Prepare asks for no lock list.
    stmtSql_->Calls.clear();
    ASSERT_GE(statement.Prepare(), 0) << c.what;
    EXPECT_EQ(statement.Execute(), c.rows) << c.what;
    EXPECT_EQ(stmtSql_->Calls, c.calls) << c.what;
  }
}

TEST_F(Statement, ResultHandleIsThatOfTheLastQuery) {
  {
    // The maker session lives only in this block and is gone before the fixture's session opens
    // the table.
    TTableSession maker(dir_.EngineName(), 7814);
    ASSERT_EQ(maker.Create("A.dat", 4, {{"X", ctLongInt, 0, kNullable, ""}}), 0);
  }
  const int16_t second = session_->OpenTableRelation("A.dat", u"", 0x0F, true, false, false);
  ASSERT_GT(second, 0);
  std::vector<std::string> ran;
  statement_->Commands.Add(std::make_unique<TStmtFakeWrite>(*stmtSql_, u"T", [&] {
    ran.push_back("insert");
    return 4;
  }));
  statement_->Commands.Add(std::make_unique<TStmtFakeQuery>(*stmtSql_, table_, TableT(), [&] {
    ran.push_back("first");
    return 0;
  }));
  // Reads the first table but has the second as its result, so the handle expected below can't be
  // taken from the set of tables read.
  statement_->Commands.Add(std::make_unique<TStmtFakeQuery>(
      *stmtSql_, table_, session_->GetRelation(second), [&] {
        ran.push_back("second");
        return 0;
      }));
  // A write after the last query: the result handle has to come from the last query, not from the
  // last command.
  statement_->Commands.Add(std::make_unique<TStmtFakeWrite>(*stmtSql_, u"T", [] { return 0; }));
  ASSERT_EQ(statement_->Prepare(), 0);
  // Only the first write reports rows: 4 + 0 + 0 + 0.
  EXPECT_EQ(statement_->Execute(), 4);
  EXPECT_EQ(ran, (std::vector<std::string>{"insert", "first", "second"}));
  EXPECT_EQ(statement_->ResultHandle(), second);
}

TEST_F(Statement, AFailingCommandStopsTheRunAndReleasesTheLocks) {
  bool after = false;
  statement_->Commands.Add(std::make_unique<TStmtFakeWrite>(*stmtSql_, u"T", [] { return -105; }));
  statement_->Commands.Add(std::make_unique<TStmtFakeWrite>(*stmtSql_, u"T", [&] {
    after = true;
    return 1;
  }));
  ASSERT_EQ(statement_->Prepare(), 0);
  // The caller gets the general code of a failed run, not the -105 the command returned.
  EXPECT_EQ(statement_->Execute(), -60);
  EXPECT_FALSE(after);
  const std::string t = H(table_);
  // The handle appears twice although the second write never ran, because the locks of all
  // commands are taken before the first one starts. The release has to match that list, not the
  // commands that ran.
  EXPECT_EQ(stmtSql_->Calls, (StmtCalls{"W+ " + t + " " + t, "R+", "R-", "W- " + t + " " + t}));

}

// A write whose table opening (in the bind pass) runs Open.
class TStmtOpeningWrite final : public TCvdWriteCommand {
 public:
  // The function is called from OpenTables, so whatever it throws comes up during Prepare and not
  // during Execute.
  TStmtOpeningWrite(TCvdSqlSession& session, std::function<void()> open)
      : TCvdWriteCommand(session, StmtNodeOn(session, u"T")), open_(std::move(open)) {}
  int16_t OpenTables() override {
    open_();
    return 0;
  }
  int32_t Execute() override { return 1; }

 private:
  std::function<void()> open_;
};

// Whatever a command throws, at Prepare or at Execute, comes back as the
// engine's code for it, recorded, with the run's locks released: nothing
// passes on to the caller.
TEST_F(Statement, ExceptionsOfCommandsAnswerAsCodesAndReleaseTheLocks) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    int code;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, kErrOutOfMemory},
      {"a broken precondition", [] { throw std::logic_error("broken"); }, kErrInternal},
      {"another standard exception", [] { throw std::runtime_error("odd"); }, kErrException},
      {"an engine failure", [] { RaiseEngineError(kErrNotUnique, u"k"); }, kErrNotUnique},
  };
  const std::string t = H(table_);
  for (const Case& c : cases) {
    // The session is shared by all cases. Clearing the error makes sure the code checked below was
    // recorded by this one.
    session_->Services().ClearError();
    TCvdStatement running(*stmtSql_);
    running.Commands.Add(std::make_unique<TStmtFakeWrite>(*stmtSql_, u"T", [&]() -> int32_t {
      c.raise();
      return 1;
    }));
    ASSERT_EQ(running.Prepare(), 0) << c.what;
    stmtSql_->Calls.clear();
    // Execute answers every exception with -60; which failure it was can be read only from the
    // session's error code. Prepare, further down, returns the specific code itself.
    EXPECT_EQ(running.Execute(), -60) << c.what;
    EXPECT_EQ(session_->Services().ErrorCode(), -c.code) << c.what;
    EXPECT_EQ(stmtSql_->Calls, (StmtCalls{"W+ " + t, "R+", "R-", "W- " + t})) << c.what;
    // Nothing of this session holds the table: another one writes it.
    session_->ReleaseIdleLocks(0xFFFFFFFF);
    {
      TTableSession other(dir_.EngineName(), 7821);
      TCvdTableRelation* theirs = other.Open("T.dat");
      ASSERT_NE(theirs, nullptr) << other.Services().ErrorText();
      EXPECT_EQ(theirs->TryBeginWrite(), 0) << c.what;
      theirs->EndWrite();
    }

    // The first half left the same code recorded. Without clearing it, the check after Prepare
    // would pass even if Prepare recorded nothing.
    session_->Services().ClearError();
    TCvdStatement preparing(*stmtSql_);
    preparing.Commands.Add(std::make_unique<TStmtOpeningWrite>(*stmtSql_, c.raise));
    EXPECT_EQ(preparing.Prepare(), -c.code) << c.what;
    EXPECT_EQ(session_->Services().ErrorCode(), -c.code) << c.what;
    EXPECT_FALSE(preparing.IsPrepared()) << c.what;
    EXPECT_EQ(preparing.Execute(), -46) << c.what;
  }
}

// A table "L" that the fixture's session has open without having written
// it, and another session on it, reading without waiting.
class StatementLocks : public Statement {
 protected:
  void SetUp() override {
    // A refused lock answers after a few short tries instead of waiting.
    stmtSavedTimings_ = DefaultLockTimings();
    TCvdLockTimings quick = stmtSavedTimings_;
    quick.RetryInterval = 1;
    quick.MaxTries = 3;
    SetDefaultLockTimings(quick);
    Statement::SetUp();
    if (HasFatalFailure()) return;
    stmtOther_ = std::make_unique<TTableSession>(dir_.EngineName(), 7813);
    ASSERT_EQ(stmtOther_->Create("L.dat", 4, {{"X", ctLongInt, 0, kNullable, ""}}), 0);
    stmtOtherTable_ = stmtOther_->Open("L.dat");
    ASSERT_NE(stmtOtherTable_, nullptr);
    stmtTable_ = session_->OpenTableRelation("L.dat", u"", 0x0F, true, false, false);
    ASSERT_GT(stmtTable_, 0);
  }
  void TearDown() override {
    // Still null if SetUp stopped before the other session opened the table.
    if (stmtOtherTable_ != nullptr) stmtOtherTable_->Close();
    stmtOther_.reset();
    Statement::TearDown();
    // The defaults are shared by the whole process; left as they are, the short timings would
    // carry over into later tests.
    SetDefaultLockTimings(stmtSavedTimings_);
  }
  // The other session can read the table at this moment. Both sessions
  // first give back the lock levels a table keeps for a while after its
  // brackets ended (the unlock thread's round, long after the last
  // release); a bracket still open keeps its level.
  bool OtherCanRead() {
    GiveBackIdleLevels();
    const bool free = stmtOtherTable_->TryBeginRead() == 0;
    if (free) stmtOtherTable_->EndRead();
    // The probe's own read level would linger as well and could get in the way of the statement's
    // next write lock.
    GiveBackIdleLevels();
    return free;
  }
  void GiveBackIdleLevels() {
    // A moment far ahead of the clock stands for the time passed, so the test needn't wait for the
    // levels to expire.
    const uint32_t later = os::TickCount() + 100000;
    stmtOtherTable_->DelayedUnlock(later);
    if (TCvdTableRelation* own = session_->TableOf(stmtTable_)) {
      own->DelayedUnlock(later);
    }
  }
  std::unique_ptr<TTableSession> stmtOther_;
  TCvdTableRelation* stmtOtherTable_ = nullptr;
  int16_t stmtTable_ = 0;
  TCvdLockTimings stmtSavedTimings_;
};

TEST_F(StatementLocks, TwoWritesOnOneTableShutOutAnotherSessionUntilBothEnd) {
  std::vector<bool> seen;
  // Runs inside Execute, so it sees the table as another session would in the middle of the run.
  // Its 1 counts as one row per write, giving the total of 2.
  auto probe = [&] {
    seen.push_back(OtherCanRead());
    return 1;
  };
  statement_->Commands.Add(std::make_unique<TStmtFakeWrite>(*stmtSql_, u"L", probe));
  statement_->Commands.Add(std::make_unique<TStmtFakeWrite>(*stmtSql_, u"L", probe));
  ASSERT_EQ(statement_->Prepare(), 0);
  // Prepare alone must not shut others out.
  EXPECT_TRUE(OtherCanRead());
  EXPECT_EQ(statement_->Execute(), 2);
  // The second entry matters as much as the first: the lock is still held when the first write is
  // done and the second one runs.
  EXPECT_EQ(seen, (std::vector<bool>{false, false}));
  // Both brackets ended: the table is free again, and again after a
  // second run.
  EXPECT_TRUE(OtherCanRead());
  EXPECT_EQ(statement_->Execute(), 2);
  EXPECT_TRUE(OtherCanRead());
}

TEST_F(StatementLocks, ATableAnotherSessionWritesGivesMinus47AndRunsNothing) {
  bool ran = false;
  statement_->Commands.Add(std::make_unique<TStmtFakeWrite>(*stmtSql_, u"L", [&] {
    ran = true;
    return 1;
  }));
  ASSERT_EQ(statement_->Prepare(), 0);
  // Taken only after Prepare, so the refusal has to come from the locking at the start of Execute.
  ASSERT_EQ(stmtOtherTable_->TryBeginWrite(), 0);
  EXPECT_EQ(statement_->Execute(), -47);
  EXPECT_FALSE(ran);
  stmtOtherTable_->EndWrite();
}

TEST_F(Statement, AWriteToARedefinedTableIsRefusedAtPrepare) {
  // The table is written as T and redefined as t, so the two names must be matched without regard
  // to case.
  ASSERT_EQ(statement_->Parse(u"INSERT INTO T (X) VALUES (1); ALTER TABLE t ADD Z INTEGER"), 0);
  // A query next to a redefinition merely loses its lock, as in LockListsOfARun; a write next to
  // one is refused, before any command runs.
  EXPECT_EQ(statement_->Prepare(), -kErrTableInUse);
  EXPECT_FALSE(statement_->IsPrepared());
  EXPECT_EQ(session_->Services().ErrorCode(), -kErrTableInUse);
  EXPECT_NE(session_->Services().GetErrorMessage().find('T'), std::string::npos);
  EXPECT_EQ(statement_->Execute(), -46);

  ASSERT_EQ(statement_->Parse(u"DELETE FROM T WHERE X = 1; DROP TABLE T"), 0);
  EXPECT_EQ(statement_->Prepare(), -kErrTableInUse);
}

TEST_F(Statement, ParametersAreBoundByNameOrPositionOnlyWhenTheTextHasThem) {
  // Before Prepare, binding is refused with the same code as running.
  EXPECT_EQ(statement_->SetParameter(u"p", TCvdVariant()), -46);
  ASSERT_EQ(statement_->Prepare(), 0);
  EXPECT_EQ(statement_->SetParameter(u"p", TCvdVariant()), -kErrUnknownIdentifier);
  EXPECT_EQ(session_->Services().ErrorCode(), -kErrUnknownIdentifier);
  // The statement has no commands and so no parameters: position 1 is as unknown as position 0 or
  // a name.
  EXPECT_EQ(statement_->SetParameter(1, TCvdVariant()), -kErrUnknownIdentifier);
  EXPECT_EQ(statement_->SetParameter(0, TCvdVariant()), -kErrUnknownIdentifier);
}

}  // namespace
}  // namespace cvd::test
