// The module API driven as a host drives it, through its flat calls only:
// a project compiled into a program file and loaded into a fresh session,
// statements run against cursors, conditions and compiled expressions, the
// debugger stepping through breakpoints under a host hook, procedure
// listings with short buffers, host script classes called from scripts,
// and the hooks and seams it keeps for others.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/session/api/cvd_eng.h"
#include "engine/session/database/sql_session.h"
#include "engine/sql/exec/statement.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/field_variant.h"
#include "modules/api/module_api.h"
#include "modules/testing/module_fixture.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

namespace Api = CvdModuleApi;

// A cursor list of the engine API with the given handles.
class TCursorList {
 public:
  // Sizes the list from the vector and copies the handles in order. An empty vector is allowed and
  // gives a list of length 0, which the tests use to provoke kApiInvalidCursor.
  explicit TCursorList(std::vector<int16_t> handles)
      : list_(CvdEng::NewTableHdlList(static_cast<int32_t>(handles.size()))) {
    for (size_t i = 0; i < handles.size(); ++i) list_[i] = handles[i];
  }
  // The list comes from NewTableHdlList, so it must go back through the matching release call.
  // Copying is deleted because two owners would release the same list twice.
  ~TCursorList() { CvdEng::ReleaseTableHdlList(list_); }
  TCursorList(const TCursorList&) = delete;
  TCursorList& operator=(const TCursorList&) = delete;
  const int16_t* Get() const { return list_; }

 private:
  // Owned by this object; the pointer from Get() is valid only while the object lives, so callers
  // keep it in a named variable across the API call.
  int16_t* list_;
};

// A second session on a database of its own: a host's fresh start.
struct TFreshSession {
  // Declared first and therefore destroyed last: the destructor's body removes the session from
  // the registry while the directory object still exists.
  testing_support::TTempDirectory Dir;
  // Borrowed: Sessions() owns the object, so this pointer dangles once the handle has been
  // removed.
  TCvdLocalSession* Session = nullptr;
  int Handle = 0;

  // The order matters: adding the session yields the handle that Open needs, and DatabasePath must
  // be set before OpenDatabase. The checks are EXPECT because gtest's ASSERT macros cannot be used
  // in a constructor, so after a failure the later steps still run.
  explicit TFreshSession(const TCvdEngine& engine) {
    auto owned = std::make_unique<TCvdLocalSession>();
    // Taken before the move, since the unique_ptr is null afterwards.
    Session = owned.get();
    Handle = Sessions().Add(std::move(owned));
    EXPECT_EQ(Session->Open(static_cast<TCvdSessionHandle>(Handle), engine.Parts()), 0);
    EXPECT_EQ(CreateDatabase(*Session, 0, Dir.EngineName(), true, kNoEncryption, u""), 0);
    Session->DatabasePath = Dir.EngineName();
    EXPECT_EQ(OpenDatabase(*Session), 0);
  }
  // Frees the compiler while the handle still names an open session, then removes the session.
  // FreeCompiler is expected to answer 0, so a test using this type must have made a compiler for
  // the handle, for instance by loading a program or calling GetCompiler.
  ~TFreshSession() {
    EXPECT_EQ(Api::FreeCompiler(Handle), 0);
    Sessions().Remove(Handle);
  }
};

// Fixture with one session, a table parts and one open cursor on it. The rows (1, 400), (2, 0) and
// (3, 1000) are inserted in that order, so nr equals the record number, and many expected values
// in the tests come from these quantities.
class ModuleApi : public TModuleCompilerFixture {
 protected:
  // Registers the host, lets the base fixture open the session, drops the base's compiler and then
  // builds the table and cursor. A failed ASSERT returns early and leaves table_ or cursor_ at 0
  // or below, which TearDown has to cope with.
  void SetUp() override {
    // The application's part of the module API, before any session opens.
    engine_.Parts().Add(host_);
    // Opens the session, so host_ must already be among the engine's parts at this point.
    TModuleCompilerFixture::SetUp();
    // The API makes the session's compiler itself.
    compiler_.reset();
    TCvdDatabaseSqlSession sql(*session_);
    for (std::u16string_view text : {std::u16string_view(u"CREATE TABLE parts (nr INTEGER, qty INTEGER)"),
                                     std::u16string_view(u"INSERT INTO parts VALUES (1, 400)"),
                                     std::u16string_view(u"INSERT INTO parts VALUES (2, 0)"),
                                     std::u16string_view(u"INSERT INTO parts VALUES (3, 1000)")}) {
      // A new statement for each text, destroyed before the next one is parsed.
      TCvdStatement statement(sql);
      ASSERT_EQ(statement.Parse(text), 0);
      // Parse must answer exactly 0, while Prepare and Execute may answer any value from 0 up;
      // only a negative one is a failure.
      ASSERT_GE(statement.Prepare(), 0) << session_->Services().ErrorText();
      ASSERT_GE(statement.Execute(), 0) << session_->Services().ErrorText();
    }
    table_ = session_->FindOrOpenTable("parts", kTableModeAllRights, "");
    ASSERT_GT(table_, 0);
    cursor_ = OpenCursor(session_->Services(), "c", static_cast<uint16_t>(table_));
    ASSERT_GT(cursor_, 0);
  }
  // Undoes SetUp in reverse: the cursor first, then the compiler, and the session last through the
  // base class, because the first two calls still need the session.
  void TearDown() override {
    // Zero or negative means SetUp stopped before a cursor was open.
    if (cursor_ > 0) CloseCursor(static_cast<uint16_t>(cursor_));
    // No compiler made (a test that never reached one) answers -105.
    (void)Api::FreeCompiler(handle_);
    TModuleCompilerFixture::TearDown();
  }
  // Binary mode keeps each "\n" as one byte on every platform. The stream is a temporary that
  // closes at the end of the statement, so the file is complete before a later call reads it.
  void Write(const std::string& name, std::string_view text) {
    std::ofstream(dir_.Native(name), std::ios::binary) << text;
  }
  // The engine's spelling of a path in the same directory that dir_.Native addresses for standard
  // streams. API calls get this form; Write and ReadNative use the other.
  std::string Engine(const std::string& name) const { return dir_.EngineName() + "\\" + name; }
  // Text as the one module of a program, compiled and loaded here.
  void LoadText(const std::string& name, std::string_view text) {
    // The checks below are ASSERTs inside a helper: a failure leaves only this function, and the
    // calling test goes on without the program loaded.
    Write(name + ".mod", text);
    ASSERT_EQ(Api::CompileProject(handle_, Engine(name + ".mod").c_str(), "", "", "",
                                  Engine(name + ".prg").c_str(), true),
              0)
        << LastError();
    ASSERT_EQ(Api::LoadProgram(handle_, Engine(name + ".prg").c_str()), 0);
  }
  // Statements run against the one cursor.
  int16_t Run(int session, std::u16string_view text, int16_t mode = 0, int32_t object = 0) {
    // Built anew for each run and kept in a named variable, so the list outlives the call below.
    const TCursorList cursors({static_cast<int16_t>(cursor_)});
    // A string_view need not end in a zero, so the text is copied into a string before c_str() is
    // taken.
    return Api::RunStatementText(session, object, cursors.Get(), std::u16string(text).c_str(), mode);
  }
  // Variable Index (1 the newest) as "name=value".
  std::string Variable(int session, int index) {
    char name[64] = {};
    char value[64] = {};
    // A failed read becomes a visible text, so a comparison in a test fails with a readable
    // message.
    if (Api::GetVariable(session, index, name, sizeof name, value, sizeof value) != 0) return "<error>";
    return std::string(name) + "=" + value;
  }
  // Every variable, oldest first, as "name=value".
  std::vector<std::string> Variables(int session) {
    std::vector<std::string> all;
    // Index 1 is the newest variable, so counting down from the count gives the order of
    // declaration. A negative count, which is an error code, skips the loop and gives an empty
    // list.
    for (int i = Api::GetVariableCount(session); i >= 1; --i) all.push_back(Variable(session, i));
    return all;
  }
  std::string LastError() const { return session_->Services().ErrorText(); }
  std::string ReadNative(const std::string& name) const {
    // Binary mode again, so that "\r\n" in an output file arrives unchanged. A file that cannot be
    // opened reads as an empty string.
    std::ifstream in(dir_.Native(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Zero in this and the next field means not opened.
  int16_t table_ = 0;
  int16_t cursor_ = 0;
  // Tests change its hooks after it has been added to the engine and expect the API to see the
  // change, so they must work on this object and not on a copy.
  TCvdModuleHost host_;
};

// ---- programs ------------------------------------------------------------------------

TEST_F(ModuleApi, AProjectCompiledHereRunsInAFreshSessionFromItsProgramFile) {
  // Neither initial value can survive the run further down, because StartOver overwrites both
  // variables; the values expected there show that procedures share the module's variables.
  Write("calc.mod",
        "var total = 0\n"
        "var calcText = \"none\"\n"
        "procedure AddUp(n: Integer): Integer\n"
        " total := total + n\n"
        " return total\n"
        "endproc\n"
        "procedure StartOver\n"
        " total := 0\n"
        " calcText := \"reset\"\n"
        "endproc\n");
  Write("util.mod", "procedure Twice(n: Integer): Integer\n return n * 2\nendproc\n");
  // The source list is separated by commas; the first path is quoted and the second is not, so
  // both forms are covered in one call.
  ASSERT_EQ(Api::CompileProject(handle_, ("\"" + Engine("calc.mod") + "\"," + Engine("util.mod")).c_str(), ",",
                                ",", "", Engine("all.prg").c_str(), true),
            0)
      << LastError() << " " << [&] {
           // gtest evaluates streamed operands only when the check fails, so this lambda queries
           // the compile error just in that case.
           int32_t l = 0, c = 0;
           char m[256];
           const int16_t code = Api::GetLastCompileError(handle_, l, c, m, sizeof m);
           return std::to_string(code) + " " + m + ":" + std::to_string(l) + ":" + std::to_string(c);
         }();

  // A session with its own database that took no part in the compile. It shares only the program
  // file, whose path still points into the fixture's directory.
  TFreshSession fresh(engine_);
  const int s = fresh.Handle;
  ASSERT_EQ(Api::LoadProgram(s, Engine("all.prg").c_str()), 0);
  // The result is ignored: this database was just created and has no such table, and the test goes
  // on with table t instead.
  const int16_t parts = fresh.Session->FindOrOpenTable("parts", kTableModeAllRights, "");
  (void)parts;
  // The fresh session's own cursor list: a table of its own database.
  TCvdDatabaseSqlSession sql(*fresh.Session);
  {
    // The inner block destroys the statement before the table it creates is opened.
    TCvdStatement statement(sql);
    ASSERT_EQ(statement.Parse(u"CREATE TABLE t (a INTEGER)"), 0);
    ASSERT_GE(statement.Prepare(), 0);
    ASSERT_GE(statement.Execute(), 0);
  }
  const int16_t t = fresh.Session->FindOrOpenTable("t", kTableModeAllRights, "");
  ASSERT_GT(t, 0);
  const int16_t c = OpenCursor(fresh.Session->Services(), "fc", static_cast<uint16_t>(t));
  ASSERT_GT(c, 0);
  const TCursorList cursors({c});
  // The fixture's Run passes the fixture's own cursor, which belongs to another session; this one
  // passes the cursor of the fresh session.
  auto run = [&](std::u16string_view text) {
    return Api::RunStatementText(s, 0, cursors.Get(), std::u16string(text).c_str(), 0);
  };
  // StartOver sets total to 0, AddUp(5) makes it 5, Twice(6) returns 12 and AddUp(12) makes it 17.
  // The call to Twice crosses from one compiled module into the other.
  EXPECT_EQ(run(u"StartOver; AddUp(5); AddUp(Twice(6))"), 0) << fresh.Session->Services().ErrorText();
  EXPECT_EQ(Variables(s), (std::vector<std::string>{"total=17", "calcText=\"reset\""}));
  EXPECT_EQ(Api::UnloadProgram(s), 0);
  // Must come before the end of the test, where the destructor of fresh removes the session this
  // cursor belongs to.
  CloseCursor(static_cast<uint16_t>(c));
}

TEST_F(ModuleApi, ProgramCallsAnswerTheirCodesAndKeepTheirErrors) {
  // The condition breaks off after ">" on the second line, which is where the error is expected.
  Write("bad.mod", "var x = 1\nif x >\n");
  EXPECT_EQ(Api::CompileProject(handle_, Engine("bad.mod").c_str(), "", "", "", Engine("bad.prg").c_str(), false),
            kApiCompileFailed);
  int32_t line = 0;
  int32_t column = 0;
  // Room for four characters and the terminating zero, far less than the full path.
  char module[5] = {};
  EXPECT_GT(Api::GetLastCompileError(handle_, line, column, module, sizeof module), 0);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(std::string(module), Engine("bad.mod").substr(0, 4));  // cut to the buffer

  // The file exists but has no program format, so the load fails on its content; the error text is
  // then the path of the file.
  Write("broken.prg", "not a program");
  EXPECT_EQ(Api::LoadProgram(handle_, Engine("broken.prg").c_str()), kApiProgramFailed);
  EXPECT_EQ(session_->Services().ErrorText(), Engine("broken.prg"));
  // ErrorCode() is kept as a negative number, so multiplying by -1 must give something positive.
  EXPECT_GT(session_->Services().ErrorCode() * -1, 0);

  Write("one.mod", "procedure P\nendproc\n");
  // Table 0 compiles a module without a record to refer to, which is enough when it names no
  // fields.
  ASSERT_EQ(Api::CompileModuleFile(handle_, Engine("one.mod").c_str(), 0), 0);
  EXPECT_EQ(Api::CompileModuleFile(handle_, Engine("missing.mod").c_str(), 0), kApiCompileFailed);
  // Qty is a column of parts, so the module compiles when given that table's handle; a handle that
  // names no table is refused with a code of its own.
  Write("qty.mod", "var q = Qty\n");
  EXPECT_EQ(Api::CompileModuleFile(handle_, Engine("qty.mod").c_str(), table_), 0) << LastError();
  EXPECT_EQ(Api::CompileModuleFile(handle_, Engine("qty.mod").c_str(), 9999), kApiInvalidRelation);
}

TEST_F(ModuleApi, EveryCallAnswersMinus105ForASessionThatIsNotOpen) {
  const TCursorList cursors({static_cast<int16_t>(cursor_)});
  char buffer[8];
  int32_t n = 0;
  int32_t col = 0;
  // The calls run while this list is being built, and the loop below only compares their answers.
  // Handle 77 is never opened here; the last entry uses session 0 instead. The name travels along
  // to identify a failing entry.
  const std::vector<std::pair<const char*, int16_t>> cases = {
      {"FreeCompiler", Api::FreeCompiler(77)},
      {"SetSearchPaths", Api::SetSearchPaths(77, "")},
      {"CompileProject", Api::CompileProject(77, "a.mod", "", "", "", "", false)},
      {"LoadProgram", Api::LoadProgram(77, "x.prg")},
      {"UseUnits", Api::UseUnits(77, "a")},
      {"EndProgram", Api::EndProgram(77)},
      {"RunStatementText", Api::RunStatementText(77, 0, cursors.Get(), u"1", 0)},
      {"TestCondition", Api::TestCondition(77, 0, cursors.Get(), {})},
      {"DebugPause", Api::DebugPause(77)},
      {"GetDebugPosition", Api::GetDebugPosition(77, buffer, sizeof buffer, n)},
      {"GetVariableCount", Api::GetVariableCount(77)},
      {"GetLastCompileError", Api::GetLastCompileError(77, n, col, buffer, sizeof buffer)},
      {"GetProcedureName", Api::GetProcedureName(77, 1, buffer, sizeof buffer)},
      {"CreateObject", Api::CreateObject(77, "X")},
      {"GetObjectClassId", Api::GetObjectClassId(0, 1)},
  };
  for (const auto& [name, rc] : cases) EXPECT_EQ(rc, kApiInvalidSession) << name;
}

// ---- runs ----------------------------------------------------------------------------

TEST_F(ModuleApi, StatementTextsCompileErrorsRunErrorsAndCursorLists) {
  LoadText("vars", "var a = 0\n");
  ASSERT_EQ(Run(handle_, u"a := Qty"), 0) << LastError();
  // Compiled against the cursor's record: the first one.
  EXPECT_EQ(Variable(handle_, 1), "a=400");
  TCvdCursor* c = CursorOf(static_cast<uint16_t>(cursor_));
  // GotoRecord answers the record number it reached. The second run then reads Qty from record 3,
  // which is 1000, so field values follow the cursor's current position.
  ASSERT_EQ(c->GotoRecord(3), 3);
  ASSERT_EQ(Run(handle_, u"a := Qty"), 0) << LastError();
  EXPECT_EQ(Variable(handle_, 1), "a=1000");

  // A text that does not compile answers its error code, positive.
  const int16_t compileError = Run(handle_, u"a := (1 +");
  // The caller gets the error code as a positive number while the session keeps the same code
  // negated; a sign change on one side alone breaks the next check.
  EXPECT_GT(compileError, 0);
  EXPECT_EQ(session_->Services().ErrorCode(), -compileError);
  // A run-time error: -7.
  EXPECT_EQ(Run(handle_, u"a := 1 div (a - a)"), kApiBadExpression);

  // Four ways to pass an unusable list: no entries, a null pointer, one unknown handle after a
  // good one, and a negative handle. A single bad entry is enough to refuse the whole list.
  const TCursorList empty({});
  EXPECT_EQ(Api::RunStatementText(handle_, 0, empty.Get(), u"a := 1", 0), kApiInvalidCursor);
  EXPECT_EQ(Api::RunStatementText(handle_, 0, nullptr, u"a := 1", 0), kApiInvalidCursor);
  const TCursorList bad({static_cast<int16_t>(cursor_), 200});
  EXPECT_EQ(Api::RunStatementText(handle_, 0, bad.Get(), u"a := 1", 0), kApiInvalidCursor);
  const TCursorList negative({-3});
  EXPECT_EQ(Api::RunStatementText(handle_, 0, negative.Get(), u"a := 1", 0), kApiInvalidCursor);
}

// A statement is one whole expression: what follows it without a ";" does
// not compile (";" expected), nothing of it is silently dropped.
TEST_F(ModuleApi, StatementTextsRefuseElementsAfterAStatement) {
  // Five gives the cases a call whose value may be used in an expression or simply left unused.
  LoadText("rest", "var a = 0\nprocedure Five: Integer\n return 5\nendproc\n");
  // Each text is paired with its expected answer. Leftovers are tried after a number, a closing
  // bracket, a later statement and a call; the last three texts are complete and must answer 0.
  const std::pair<std::u16string_view, int16_t> cases[] = {
      {u"a := 1 2", kErrExpected},      {u"a := 1 + 2)", kErrExpected}, {u"a := (1 + 2))", kErrExpected},
      {u"a := 3; a := 1 2", kErrExpected}, {u"a := Five() 1", kErrExpected}, {u"a := Five() + 1", 0},
      {u"a := Five()", 0},          {u"a := (1 + 2); a := a * 2", 0},
  };
  for (const auto& [text, answer] : cases) {
    EXPECT_EQ(Run(handle_, text), answer) << os::WideToAnsi(text);
  }
  // Left by the last case: (1 + 2) stores 3, and a * 2 then stores 6.
  EXPECT_EQ(Variable(handle_, 1), "a=6");
}

TEST_F(ModuleApi, ConditionsAnswerZeroWhenTheyHoldAndRefuseEmptyCursorListsAndShortBlocks) {
  // Compiles a text into the block form that TestCondition and EvaluateCompiled take: a 4-byte
  // length followed by that many bytes of code. The block starts at 4096 bytes and is cut to its
  // real size at the end, so its length field and its size agree exactly.
  auto compiled = [&](std::u16string_view text) {
    std::vector<uint8_t> block(4096);
    int16_t* list = CvdEng::NewTableHdlList(1);
    list[0] = cursor_;
    EXPECT_EQ(CvdEng::EvaluateExpression(handle_, list, 0, block, std::u16string(text).c_str()), 0);
    CvdEng::ReleaseTableHdlList(list);
    uint32_t length = 0;
    // memcpy avoids reading the byte buffer through a pointer of another type. The length does not
    // count its own four bytes, hence 4 + length below.
    std::memcpy(&length, block.data(), 4);
    block.resize(4 + length);
    return block;
  };
  const TCursorList cursors({static_cast<int16_t>(cursor_)});
  const std::vector<uint8_t> holds = compiled(u"Qty = 400");
  const std::vector<uint8_t> fails = compiled(u"Qty > 400");
  // The cursor stands on its first record with Qty 400, so "= 400" holds and answers 0, while ">
  // 400" fails and answers 1 or more. An empty block counts as a condition that holds.
  EXPECT_EQ(Api::TestCondition(handle_, 0, cursors.Get(), holds), 0);
  EXPECT_GE(Api::TestCondition(handle_, 0, cursors.Get(), fails), 1);
  EXPECT_EQ(Api::TestCondition(handle_, 0, cursors.Get(), {}), 0);
  // A length field of 0 without any code is treated like no condition at all.
  const std::vector<uint8_t> zero(4, 0);
  EXPECT_EQ(Api::TestCondition(handle_, 0, cursors.Get(), zero), 0);

  const TCursorList empty({});
  EXPECT_EQ(Api::TestCondition(handle_, 0, empty.Get(), holds), kApiInvalidCursor);
  // A block whose length says more than it holds is never read past.
  std::vector<uint8_t> cut(holds.begin(), holds.end() - 1);
  // Only the last byte is missing, so the length field claims one byte more than the block has.
  EXPECT_EQ(Api::TestCondition(handle_, 0, cursors.Get(), cut), kApiBufferTooSmall);

  // The same code evaluated into a field buffer.
  const std::vector<uint8_t> sum = compiled(u"Qty + 1");
  // Filled with 0xEE so that a write beyond the reported field size can be detected.
  std::vector<uint8_t> value(64, 0xEE);
  int32_t size = 0;
  bool hasNull = false;
  // The return value is the column type of the result, or an error code; size and hasNull describe
  // how the field was written and are needed to read it back.
  const int16_t type = Api::EvaluateCompiled(handle_, 0, cursors.Get(), sum, value, size, hasNull);
  ASSERT_EQ(type, ctLargeInt);
  EXPECT_EQ(size, 9);
  EXPECT_TRUE(hasNull);
  TCvdVariant read;
  CvdRelation::GetFieldVariant(value.data(), ctLargeInt, 0, read, static_cast<uint16_t>(size), true, 5);
  // Qty is 400 on the current record, plus 1.
  EXPECT_EQ(read.AsInteger(), 401);
  // The field takes bytes 0 to 8, so index 9 must still hold the fill value.
  EXPECT_EQ(value[static_cast<size_t>(size)], 0xEE);  // nothing past the field

  const std::vector<uint8_t> text = compiled(u"'ab' + 'c'");
  ASSERT_EQ(Api::EvaluateCompiled(handle_, 0, cursors.Get(), text, value, size, hasNull), ctWideString);
  CvdRelation::GetFieldVariant(value.data(), ctWideString, 0, read, static_cast<uint16_t>(size), true, 5);
  EXPECT_EQ(read.Text(), u"abc");
  // Four bytes cannot hold the three wide characters of the result.
  std::vector<uint8_t> tiny(4);
  EXPECT_EQ(Api::EvaluateCompiled(handle_, 0, cursors.Get(), text, tiny, size, hasNull), kApiBufferTooSmall);
}

// ---- the debugger --------------------------------------------------------------------

struct TDebugScript {
  // The session the hook asks for its position and tells to go on; the hook itself is handed no
  // session.
  int Session = 0;
  std::vector<std::string> Stops;
  // Hook calls since the last stop was recorded, not counting the one that recorded it.
  int Waits = 0;
  bool Reset = false;  // the host resets at the first stop instead of going on
};
// The hook receives nothing but a flag, so it finds the running test's script here. It must be set
// before a run that can stop, and it points to a local variable, so the tests clear it before they
// end.
TDebugScript* debugScript = nullptr;

// The host's pause loop: record where the program stands, continue after
// one wait.
void HostDebugHook(bool first) {
  // Dereferenced without a check: a stop while debugScript is null would crash.
  TDebugScript& s = *debugScript;
  // A true flag marks a new stop: its position is noted as "module:line" and the wait count starts
  // again. Resetting the count is what lets each later stop be continued too.
  if (first) {
    char name[32] = {};
    int32_t line = 0;
    EXPECT_EQ(Api::GetDebugPosition(s.Session, name, sizeof name, line), 0);
    s.Stops.push_back(std::string(name) + ":" + std::to_string(line));
    s.Waits = 0;
    return;
  }
  // Of the calls that follow a stop, the first raises Waits to 1 and does nothing, and the second
  // raises it to 2 and answers the stop. Comparing with == instead of >= gives one answer per
  // stop.
  if (++s.Waits == 2) (void)(s.Reset ? Api::DebugReset(s.Session) : Api::DebugContinue(s.Session));
}

TEST_F(ModuleApi, ADebugHookStepsThroughTheBreakpointsOfALoadedProgram) {
  // The numbers at the right are the source lines the breakpoints refer to; adding a line to the
  // text shifts the expected stops.
  Write("dbg.mod",
        "var hits = 0\n"            // 1
        "procedure Loop(n: Integer): Integer\n"  // 2
        " var i = 0\n"              // 3
        " for i := 1 to n\n"        // 4
        "  hits := hits + i\n"      // 5
        " next\n"                   // 6
        " return hits\n"            // 7
        "endproc\n");               // 8
  ASSERT_EQ(Api::CompileProject(handle_, Engine("dbg.mod").c_str(), "", "", "", Engine("dbg.prg").c_str(), true),
            0)
      << LastError();
  ASSERT_EQ(Api::LoadProgram(handle_, Engine("dbg.prg").c_str()), 0);
  // The module is named once with its extension and once without, and both breakpoints land in the
  // same module, as the count below shows.
  EXPECT_EQ(Api::AddBreakpoint(handle_, "dbg.mod", 5), 0);
  EXPECT_EQ(Api::AddBreakpoint(handle_, "dbg", 7), 0);
  EXPECT_EQ(Api::AddBreakpoint(handle_, "nothere.mod", 1), kApiCannotDelete);
  // Room for one line although two breakpoints exist: the call answers the full count and writes
  // just what fits.
  int32_t lines[1] = {};
  EXPECT_EQ(Api::GetBreakpoints(handle_, "dbg.mod", lines, 1), 2);
  EXPECT_EQ(lines[0], 5);
  EXPECT_EQ(Api::GetBreakpointCount(handle_, "dbg.mod"), 2);

  TDebugScript script{handle_, {}, 0};
  debugScript = &script;
  host_.DebugHook = &HostDebugHook;
  ASSERT_EQ(Run(handle_, u"hits := 0; Loop(3)", 1), 0) << LastError();
  EXPECT_EQ(script.Stops, (std::vector<std::string>{"dbg.mod:5", "dbg.mod:5", "dbg.mod:5", "dbg.mod:7"}));
  // Mode 0 stops nowhere.
  script.Stops.clear();
  ASSERT_EQ(Run(handle_, u"Loop(1)", 0), 0);
  EXPECT_TRUE(script.Stops.empty());

  EXPECT_EQ(Api::RemoveBreakpoint(handle_, "dbg.mod", 5), 0);
  EXPECT_EQ(Api::RemoveBreakpoint(handle_, "dbg.mod", 5), 0);  // none there: no error
  EXPECT_EQ(Api::RemoveBreakpoint(handle_, "gone.mod", 5), kApiCannotDelete);
  EXPECT_EQ(Api::GetBreakpointCount(handle_, "dbg.mod"), 1);
  debugScript = nullptr;
}

// A reset while paused in a procedure whose value the statement uses ends
// the run without an error; the statement's assignment never happens.
TEST_F(ModuleApi, AResetInsideAProcedureWhoseValueIsUsedEndsTheRunWithoutAnError) {
  // Without a reset Main would return 2, so any value of res other than 7 after a paused run shows
  // that an assignment was carried out.
  Write("rst.mod",
        "var res = 7\n"                           // 1
        "procedure Main: Integer\n"               // 2
        " var k = 1\n"                            // 3
        " return k + 1\n"                         // 4
        "endproc\n"                               // 5
        "procedure Outer: Integer\n"              // 6
        " return Main + 1\n"                      // 7
        "endproc\n");                             // 8
  ASSERT_EQ(Api::CompileProject(handle_, Engine("rst.mod").c_str(), "", "", "", Engine("rst.prg").c_str(), true),
            0)
      << LastError();
  ASSERT_EQ(Api::LoadProgram(handle_, Engine("rst.prg").c_str()), 0);
  // Loading alone does not run the module's initial values, so res is set to 7 explicitly before
  // it is used as the reference.
  ASSERT_EQ(Run(handle_, u"res := 7"), 0) << LastError();
  ASSERT_EQ(Api::AddBreakpoint(handle_, "rst.mod", 4), 0);
  // The last value switches the hook from continuing to resetting.
  TDebugScript script{handle_, {}, 0, true};
  debugScript = &script;
  host_.DebugHook = &HostDebugHook;
  // The procedure's value is used directly, inside a larger expression with another statement
  // behind it, and through a second procedure. In each text the reset must unwind everything,
  // including the "res := 9" that would follow.
  for (const char16_t* text : {u"res := Main", u"res := Main + 1; res := 9", u"res := Outer"}) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(text)));
    script.Stops.clear();
    EXPECT_EQ(Run(handle_, text, 1), 0) << LastError();
    EXPECT_EQ(script.Stops, (std::vector<std::string>{"rst.mod:4"}));
    EXPECT_EQ(Variable(handle_, 1), "res=7");
  }
  // Taken out before the script pointer is cleared, so no later stop can reach the hook with a
  // null script.
  host_.DebugHook = nullptr;
  debugScript = nullptr;
  // The next run starts afresh.
  EXPECT_EQ(Run(handle_, u"res := Main", 0), 0) << LastError();
  // Main runs to its end this time and returns 1 + 1.
  EXPECT_EQ(Variable(handle_, 1), "res=2");
}

// ---- procedures ----------------------------------------------------------------------

TEST_F(ModuleApi, ProcedureListingsAndNamesCutToShortBuffers) {
  // WithArg stands between the two procedures without parameters, so a listing that failed to skip
  // it would give a different count and a different second entry.
  Write("a.mod", "procedure Alpha\nendproc\nprocedure WithArg(n: Integer)\nendproc\nprocedure Gamma\nendproc\n");
  Write("b.mod", "procedure Beta\nendproc\n");
  ASSERT_EQ(Api::CompileProject(handle_, (Engine("a.mod") + "," + Engine("b.mod")).c_str(), "", "", "",
                                Engine("ab.prg").c_str(), false),
            0)
      << LastError();
  ASSERT_EQ(Api::LoadProgram(handle_, Engine("ab.prg").c_str()), 0);
  // A module's listing counts its procedures without parameters only.
  EXPECT_EQ(Api::GetProcedureCount(handle_, "a.mod"), 2);
  EXPECT_EQ(Api::GetProcedureCount(handle_, "nope.mod"), kApiModuleNotOpened);
  // Position 2 in the module's listing is Gamma, because WithArg is not counted; the answer is the
  // program-wide number that the name calls below take.
  const int16_t gamma = Api::FindProcedure(handle_, "a.mod", 2);
  ASSERT_GT(gamma, 0);
  EXPECT_EQ(Api::FindProcedure(handle_, "a.mod", 3), kApiBadIdentifier);

  char name[4];
  // The fill shows whether the call writes past the size it is given. With size 3 it stores "Ga"
  // and a zero, leaves the fourth byte alone and still answers 5, the length of "Gamma".
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(Api::GetProcedureName(handle_, gamma, name, 3), 5);  // the full length
  EXPECT_STREQ(name, "Ga");
  EXPECT_EQ(name[3], 'x');
  // Procedure numbers start at 1, so 0 is as invalid as a number past the end.
  EXPECT_EQ(Api::GetProcedureName(handle_, 0, name, sizeof name), kApiBadIdentifier);
  const int16_t count = [&] {
    int16_t n = 1;
    while (Api::GetProcedureName(handle_, n, name, sizeof name) > 0) ++n;
    // The loop stops at the first number without a name, so the last valid one is n - 1. Here that
    // is 4: Alpha, WithArg, Gamma and Beta, since this numbering includes procedures with
    // parameters.
    return static_cast<int16_t>(n - 1);
  }();
  EXPECT_EQ(count, 4);
  EXPECT_EQ(Api::GetProcedureName(handle_, count + 1, name, sizeof name), kApiBadIdentifier);
  // With an empty module name the listing also counts procedures with parameters, so position 2 is
  // WithArg and its parameter text is not empty.
  const int16_t withArg = Api::FindProcedure(handle_, "", 2);
  char params[64] = {};
  EXPECT_GT(Api::GetProcedureParameters(handle_, withArg, params, sizeof params), 0);

  // Units: a name without extension gets ".mod"; the first missing unit
  // ends the call and the ones before it stay visible.
  EXPECT_EQ(Api::UseUnits(handle_, "\"b\""), 0);
  // Just b is in use, with its one procedure Beta.
  EXPECT_EQ(Api::GetProcedureCount(handle_, ""), 1);
  EXPECT_EQ(Api::UseUnits(handle_, "a, missing, b"), kApiModuleNotOpened);
  EXPECT_EQ(session_->Services().ErrorText(), "missing.mod");
  // The three procedures of a. Beta is gone, so a new call replaces the units of the earlier one,
  // and the b after the missing unit was not reached.
  EXPECT_EQ(Api::GetProcedureCount(handle_, ""), 3);
}

// ---- host classes --------------------------------------------------------------------

struct TDispatchLog {
  // One "group/member" entry for each call made during a run.
  std::vector<std::string> Calls;
};
// Global because the dispatch function is not handed any pointer of the host's; it has to be
// cleared before a test relies on its content.
TDispatchLog dispatchLog;

// Plays the host's side of a class. Entry 0 of the frame receives a property's value, and entry 2
// holds the argument of Fail. A negative return raises that error, so Fail(45) answers -45; other
// calls, such as the one for member 0, answer 0.
int16_t HostDispatch(uint16_t classId, uint16_t group, uint16_t member, bool extMode, TMelloCallFrame* frame) {
  (void)classId;
  if (!extMode) return 0;  // the compiler's check pass: nothing happens
  dispatchLog.Calls.push_back(std::to_string(group) + "/" + std::to_string(member));
  if (member == 1 && group == kDispatchGet) {  // property Size
    frame->Entries[0].Kind = kStackInteger;
    frame->Entries[0].Integer = 42;
    return 0;
  }
  if (member == 2) {  // method Fail(Code)
    return static_cast<int16_t>(-frame->Entries[2].Integer);
  }
  return 0;
}

// Builds one member declaration. The struct is zeroed first and each copy leaves out the last
// byte, so the texts stay terminated even if one is too long and gets cut.
ScriptFunctionDecl Decl(int16_t number, const char* name, const char* params, uint8_t flags, const char* result) {
  ScriptFunctionDecl d{};
  d.Number = number;
  std::strncpy(d.Name, name, sizeof d.Name - 1);
  std::strncpy(d.Parameters, params, sizeof d.Parameters - 1);
  d.Flags = flags;
  std::strncpy(d.ResultType, result, sizeof d.ResultType - 1);
  std::strncpy(d.Description, "what it does", sizeof d.Description - 1);
  return d;
}

TEST_F(ModuleApi, AHostClassIsCalledFromAScriptAndItsNegativeAnswerRaisesThatError) {
  // Size is declared with flag 1 and read as a property; Fail has flag 0 and is called as a method
  // without a result. Their numbers are what HostDispatch receives as member.
  const ScriptFunctionDecl decls[] = {Decl(1, "Size", "", 1, "Integer"), Decl(2, "Fail", "Code: Integer", 0, "")};
  const int16_t id = Api::RegisterClass(handle_, "HostThing", "", 2, decls, &HostDispatch);
  ASSERT_GE(id, 1000);
  // Registering the same name again answers 0 instead of a class id, so callers must not take 0
  // for an id.
  EXPECT_EQ(Api::RegisterClass(handle_, "HostThing", "", 2, decls, &HostDispatch), 0);
  // A declaration with an unknown result type makes the whole registration fail.
  const ScriptFunctionDecl badType[] = {Decl(1, "X", "", 0, "NoSuchType")};
  EXPECT_EQ(Api::RegisterClass(handle_, "Other", "", 1, badType, &HostDispatch), kApiBadIdentifier);

  const int16_t object = Api::CreateObject(handle_, "HostThing");
  ASSERT_GT(object, 0);
  EXPECT_EQ(Api::GetObjectClassId(handle_, object), id);
  // A type name of the language is not a class that can be created.
  EXPECT_EQ(Api::CreateObject(handle_, "Integer"), kApiBadIdentifier);
  EXPECT_EQ(session_->Services().ErrorCode(), -132);

  dispatchLog.Calls.clear();
  LoadText("host", "var got = 0\n");
  // The object is passed with the run, so the script can write Size and Fail without naming any
  // object.
  ASSERT_EQ(Run(handle_, u"got := Size", 0, object), 0) << LastError();
  EXPECT_EQ(Variable(handle_, 1), "got=42");
  EXPECT_EQ(Run(handle_, u"Fail(45)", 0, object), kApiBadExpression);
  EXPECT_EQ(session_->Services().ErrorCode(), -45);
  // After the failure the interpreter asks member 0 for the error's text.
  EXPECT_EQ(dispatchLog.Calls, (std::vector<std::string>{"233/1", "235/2", "235/0"}));

  std::vector<std::string> members;
  Api::EnumMembers(handle_, id, [](const char* name, const char* description, const char* signature, void* data) {
    // The callback captures nothing, so the vector to fill arrives through the data pointer.
    static_cast<std::vector<std::string>*>(data)->push_back(std::string(name) + " " + signature + " " + description);
  }, &members);
  EXPECT_EQ(members, (std::vector<std::string>{"Size (): Integer what it does", "Fail (Code: Integer) what it does"}));

  EXPECT_EQ(Api::FreeObject(handle_, object), 0);
  // The first call ended the object, so its number is no longer known to this call or to the class
  // query below.
  EXPECT_EQ(Api::FreeObject(handle_, object), kApiUnspecified);
  EXPECT_EQ(Api::GetObjectClassId(handle_, object), kApiUnspecified);
  EXPECT_EQ(session_->Services().ErrorCode(), -133);
  EXPECT_EQ(Api::UnregisterClass(handle_, "HostThing"), 0);
  // Index 0 means the class name is not found.
  EXPECT_EQ(ObjectClasses().IndexOfName("HostThing"), 0);
}

// ---- hooks and seams -----------------------------------------------------------------

TEST_F(ModuleApi, AJobWithoutAnOutputFileDrawsThroughItsHostsPrintRoutines) {
  Write("drawn.job", ".report\n.data\nTeil $1\n");
  std::u16string drawn;
  int pages = 0;
  // The routines capture locals of this test by reference, so they must be removed again before it
  // returns.
  host_.PrintHooks.Update([&](printout::TPrintHooks& h) {
    h.TextOut = [&](int, int, std::u16string_view text) { drawn += text; };
    // Counts the page and answers 0 through the comma operator.
    h.BeginPage = [&] { return ++pages, 0; };
  });
  // The empty output file name is what sends the job to the host's routines.
  EXPECT_EQ(Api::RunJob(cursor_, Engine("drawn.job").c_str(), "", false, false, false), 0) << LastError();
  // A substring is searched because the drawn pieces are joined without separators and may include
  // other text.
  EXPECT_NE(drawn.find(u"Teil 1"), std::u16string::npos);
  EXPECT_NE(drawn.find(u"Teil 3"), std::u16string::npos);
  EXPECT_GE(pages, 1);
  // Drops the routines while drawn and pages still exist.
  host_.PrintHooks.Replace({});
}

TEST_F(ModuleApi, AJobFileRunsOverTheCursorsMarksInTheirOrder) {
  // A program loaded before stays as it was across the job's compile and run.
  LoadText("kept", "var kept = 5\n");
  EXPECT_EQ(Run(handle_, u"kept := kept + 1"), 0) << LastError();
  EXPECT_EQ(Variable(handle_, 1), "kept=1");  // loaded, never run: from 0
  Write("marked.job", ".report\n.prolog\n.setaccess Markierung\n.data\nTeil $1: $2\n");
  TCvdCursor* c = CursorOf(static_cast<uint16_t>(cursor_));
  // Marked in the order 3, 1, against the record order, so the output shows which of the two the
  // job follows.
  c->Marks().Add(3);
  c->Marks().Add(1);
  EXPECT_EQ(Api::RunJob(cursor_, Engine("marked.job").c_str(), Engine("marked.txt").c_str(), false, true, false), 0)
      << LastError();
  // Record 3 comes before record 1, and the unmarked record 2 is absent.
  EXPECT_EQ(ReadNative("marked.txt"), "Teil 3: 1000\r\nTeil 1: 400\r\n");
  // The program file made on the way runs the same.
  EXPECT_EQ(Api::RunJob(cursor_, Engine("marked.dbj").c_str(), Engine("again.html").c_str(), false, true, false), 0);
  // The same data now comes with HTML line breaks, so the form of the output follows the file's
  // extension.
  EXPECT_NE(ReadNative("again.html").find("Teil 3: 1000<br>"), std::string::npos);
  EXPECT_EQ(Run(handle_, u"kept := kept + 1"), 0) << LastError();
  // One more than the 1 from before both jobs: the program and its variable's value were both
  // kept.
  EXPECT_EQ(Variable(handle_, 1), "kept=2");
  // A job text that does not compile is a failed run, not a success.
  Write("bad.job", ".data\n.prolog\n");
  EXPECT_EQ(Api::RunJob(cursor_, Engine("bad.job").c_str(), "", false, false, false), kApiProgramFailed);
}

TEST_F(ModuleApi, JobsRunThroughTheInstalledRunnerAndSeeTheCursorsMarks) {
  // With no runner installed a job is refused. The next check passes a bad cursor in the same
  // state and gets the cursor's error, so the cursor is tested first.
  host_.JobRunner = nullptr;
  EXPECT_EQ(Api::RunJob(cursor_, "r.job", "", false, false, false), kApiNotSupportedByServer);
  EXPECT_EQ(Api::RunJob(250, "r.job", "", false, false, false), kApiInvalidCursor);
  TCvdCursor* c = CursorOf(static_cast<uint16_t>(cursor_));
  c->Marks().Add(3);
  c->Marks().Add(1);
  std::vector<int32_t> seen;
  // Stands in for the real job run: it checks the request, notes the marks it sees and adds one,
  // all through the request's context and not through the cursor.
  host_.JobRunner = [&](const TCvdJobRequest& job) -> int16_t {
    EXPECT_EQ(job.JobFile, "r.job");
    EXPECT_TRUE(job.PauseAtStart);
    TCvdAccessor* a = job.Context.GetAccessor(static_cast<uint16_t>(table_));
    // Walks the marks in the order they were set; a negative index ends the list.
    for (int32_t i = a->Marks().FirstIndex(); i >= 0; i = a->Marks().NextIndex(i)) seen.push_back(a->Marks().GetItem(i));
    a->Marks().Add(2);
    return 0;
  };
  EXPECT_EQ(Api::RunJob(cursor_, "r.job", "", false, true, true), 0);
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 1}));
  // The cursor's own marks 3 and 1 plus the 2 added by the runner.
  EXPECT_EQ(c->Marks().LiveCount(), 3);  // the job's marks come back
  host_.JobRunner = [](const TCvdJobRequest&) -> int16_t { return 123; };
  // The runner's codes are not passed through: 123 becomes an unknown failure, and 7 below becomes
  // a failed program.
  EXPECT_EQ(Api::RunJob(cursor_, "r.job", "", false, false, false), kApiUnknownFailure);
  host_.JobRunner = [](const TCvdJobRequest&) -> int16_t { return 7; };
  EXPECT_EQ(Api::RunJob(cursor_, "r.job", "", false, false, false), kApiProgramFailed);
  host_.JobRunner = Api::StandardJobRunner();
}

TEST_F(ModuleApi, ExpressionClassOfCodeInsightKeepsTheLoadedProgram) {
  Write("keep.mod", "var kept = 5\nprocedure K: Integer\n return 1\nendproc\n");
  // The program is loaded first, so that the checks at the end can tell whether the compiles in
  // between disturbed it.
  ASSERT_EQ(Api::CompileProject(handle_, Engine("keep.mod").c_str(), "", "", "", Engine("keep.prg").c_str(), false),
            0);
  ASSERT_EQ(Api::LoadProgram(handle_, Engine("keep.prg").c_str()), 0);
  // A text that ends inside its last statement is no failure; the same
  // error a line higher is.
  EXPECT_GE(Api::GetExpressionClass(handle_, "var x = 1\nx := x +", false, ""), 0);
  EXPECT_EQ(Api::GetExpressionClass(handle_, "var x = 1 +\nx := 2", false, ""), kApiCompileFailed);
  // Job texts compile as jobs: sections in their order, print lines.
  EXPECT_GE(Api::GetExpressionClass(handle_, ".report\n.prolog\nSumme $(1 + 2)\n", true, ""), 0);
  // The sections stand in the wrong order here, which a job text does not allow.
  EXPECT_EQ(Api::GetExpressionClass(handle_, ".data\n.prolog\n", true, ""), kApiCompileFailed);
  EXPECT_EQ(Api::GetExpressionClass(handle_, "var x = 1\nx := )", false, ""), kApiCompileFailed);
  EXPECT_EQ(Api::GetProcedureCount(handle_, "keep.mod"), 1);
  // K returns 1, so kept becomes 2; this needs both the loaded code and its variable to be intact.
  ASSERT_EQ(Run(handle_, u"kept := K + 1"), 0) << LastError();
  EXPECT_EQ(Variable(handle_, 1), "kept=2");
}

TEST_F(ModuleApi, CursorPositionsGoIntoTheContextAndBackToEveryCursorOfTheTable) {
  // A second cursor on the same table, placed on another record than the first so that a
  // transferred position is visible.
  const int16_t other = OpenCursor(session_->Services(), "other", static_cast<uint16_t>(table_));
  ASSERT_GT(other, 0);
  TCvdCursor* a = CursorOf(static_cast<uint16_t>(cursor_));
  TCvdCursor* b = CursorOf(static_cast<uint16_t>(other));
  ASSERT_EQ(a->GotoRecord(3), 3);
  ASSERT_EQ(b->GotoRecord(1), 1);
  const TCursorList list({static_cast<int16_t>(cursor_)});
  // Stores the first cursor's record 3 in the context; the next call moves the other cursor there
  // from record 1.
  EXPECT_EQ(Api::SyncContextFromCursors(handle_, list.Get()), 0);
  EXPECT_EQ(Api::SyncCursorFromContext(other, false), 0);
  EXPECT_EQ(b->GetRecordNo(), 3);
  EXPECT_EQ(Api::SyncCursorFromContext(251, false), kApiInvalidCursor);
  const TCursorList empty({});
  EXPECT_EQ(Api::SyncContextFromCursors(handle_, empty.Get()), kApiInvalidCursor);
  CloseCursor(static_cast<uint16_t>(other));
}

// A host that closes a session without freeing its compiler: the handle's
// next session gets a compiler of its own, and the old one is never touched.
TEST_F(ModuleApi, ACompilerLeftBehindByAClosedSessionIsSetAside) {
  // Declared outside the block because the handle is still used after its session is gone.
  int handle = 0;
  {
    auto owned = std::make_unique<TCvdLocalSession>();
    TCvdLocalSession* first = owned.get();
    handle = Sessions().Add(std::move(owned));
    ASSERT_EQ(first->Open(static_cast<TCvdSessionHandle>(handle), engine_.Parts()), 0);
    ASSERT_EQ(CreateDatabase(*first, 0, dir_.EngineName() + "\\one", true, kNoEncryption, u""), 0);
    first->DatabasePath = dir_.EngineName() + "\\one";
    ASSERT_EQ(OpenDatabase(*first), 0);
    // Makes the compiler on demand; without it there would be nothing to leave behind.
    ASSERT_NE(Api::GetCompiler(handle), nullptr);
    // Destroys the session without a call to FreeCompiler, which is the situation under test.
    Sessions().Remove(handle);
  }
  EXPECT_EQ(Api::GetVariableCount(handle), kApiInvalidSession);
  TFreshSession next(engine_);
  // The test depends on the registry giving the freed handle out again; with another number the
  // checks below would prove nothing.
  ASSERT_EQ(next.Handle, handle);
  TCvdCompiler* compiler = Api::GetCompiler(handle);
  ASSERT_NE(compiler, nullptr);
  // Compares addresses: a compiler kept from before would still refer to the removed session.
  EXPECT_EQ(&compiler->Session(), next.Session);
  EXPECT_EQ(Api::GetVariableCount(handle), 0);
}

TEST_F(ModuleApi, TheEvaluatorForDataSetsIsTheApisOwn) {
  // Compares function addresses, so data sets evaluate through the very functions the other tests
  // call.
  const TCvdModuleEvaluator evaluator = ModuleEvaluator();
  EXPECT_EQ(evaluator.GetObjectClassId, &Api::GetObjectClassId);
  EXPECT_EQ(evaluator.EvaluateCompiled, &Api::EvaluateCompiled);
}

}  // namespace
}  // namespace cvd::test
