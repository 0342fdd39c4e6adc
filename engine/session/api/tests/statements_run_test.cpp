// Statements and expressions of the engine language through the handle
// API, on real tables: the run loop and its separators, the code block
// against its capacity, the cursor lists, and a script class's instance
// for the run.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/symbols/variable_objects.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/api/tests/api_cursor_support.h"
#include "platform/os/text_codec.h"

namespace cvd::apitest {
namespace {

// A script class whose instances count themselves alive.
int liveRunObjects = 0;
// Counts constructions and is not lowered by the destructor, so a test can tell an instance that
// was made and freed from one that was never made. liveRunObjects reads 0 in both cases.
int madeRunObjects = 0;

class TCountedObject final : public TMelloObject {
 public:
  TCountedObject(uint16_t owner, uint16_t id) : TMelloObject(owner, id) {
    ++liveRunObjects;
    ++madeRunObjects;
  }
  ~TCountedObject() override { --liveRunObjects; }
};

class TCountedClass final : public TMelloObjectClass {
 public:
  TCountedClass() : TMelloObjectClass("ApiRunCounted", {}, {}) {}
  // Every call makes a fresh object and hands it to the caller, so liveRunObjects falls back only
  // when that caller destroys it.
  std::unique_ptr<TMelloObject> CreateInstance(uint16_t owner, uint16_t id) override {
    return std::make_unique<TCountedObject>(owner, id);
  }
};

int16_t CountedClassId() {
  // The static registers the class on the first call only. A later call gets the same id back
  // instead of registering the name again.
  static const int16_t id = [] {
    std::unique_ptr<TMelloObjectClass> cls = std::make_unique<TCountedClass>();
    return static_cast<int16_t>(RegisterObjectClass(cls));
  }();
  return id;
}

class ApiStatements : public TApiCursorTest {
 protected:
  // The session's variables live in the server's process there: a text is
  // read back through a column assignment of a probe record.

  TCvdServices& Services() { return api::RouteSession(session_).Local->Services(); }

  // The text of the session's String variable Name.
  std::string TextOf(const std::string& name) {
    if (Remote()) {
      // A probe_ of 0 means not opened yet. The probe table and its cursor are made on first use
      // and serve every later call of the same test.
      if (probe_ == 0) probe_ = Open(MakeNames("Probe", 5, {"?"}));
      if (CvdEng::FirstRecord(probe_) != 1) return "?";
      // For T-Eingabe the text compiled is "Name := T-Eingabe". Any failure answers "?", which no
      // test here expects as a value, so it shows up as a mismatch.
      if (CvdEng::AssignColumns(probe_, ("Name := " + name).c_str()) != 0) return "?";
      return NameOf(probe_);
    }
    auto& variables = *Services().LanguagePart<TCvdLanguageVariables>();
    const uint16_t number = variables.FindVariable(name);
    TCvdVariant value;
    uint16_t level = 0;
    // Number 0 stands for an unknown name and is tested first, so EvaluateVariable runs only with
    // a number that was found.
    if (number == 0 || variables.EvaluateVariable(number, 3, value, level) < 0) return "?";
    return os::WideToAnsi(value.Text());
  }

  int16_t Execute(const char16_t* text, int16_t* cursors = nullptr, int16_t classId = 0) {
    // Refilled before each run, so bytes the call did not write can be recognised by 0xEE and
    // BlockLength cannot read the length of an earlier run.
    block_.assign(4096, 0xEE);
    return CvdEng::ExecuteStatements(session_, classId, cursors, block_, text);
  }

  // Reads the first four bytes as the code's length in the host's byte order. block_ must have
  // been sized before, by Execute, and after a run that wrote nothing the result would be
  // 0xEEEEEEEE.
  uint32_t BlockLength() const {
    uint32_t n = 0;
    std::memcpy(&n, block_.data(), sizeof n);
    return n;
  }

  // code starts at 0, so a call that leaves it alone reads as no error. The size passed is one
  // less than the buffer, which keeps room for the closing zero.
  int16_t LastCode() {
    int16_t code = 0;
    char text[256] = {};
    CvdEng::GetLastError(session_, code, text, 255);
    return code;
  }

  std::vector<uint8_t> block_;
  int16_t probe_ = 0;
};

TEST_P(ApiStatements, StatementsRunInOrderAgainstTheDefaultRelations) {
  // The second statement reads what the first one stored: "ab" first, then "ab" + "c". A skipped
  // or reordered statement would change the final text.
  ASSERT_EQ(Execute(u"T-Eingabe := \"ab\"; T-Eingabe := T-Eingabe + \"c\""), 0) << LastError();
  EXPECT_EQ(TextOf("T-Eingabe"), "abc");
  // The block holds the compiled code behind its length.
  EXPECT_GT(BlockLength(), 0u);
  // With a length n the code takes bytes 4 to n + 3, so n + 4 bytes are used in all.
  EXPECT_LE(BlockLength() + 4, block_.size());
  // Byte n + 4 is the first one behind the code and must still carry Execute's fill.
  EXPECT_EQ(block_[4 + BlockLength()], 0xEE);
  // A trailing separator is no empty statement.
  EXPECT_EQ(Execute(u"T-Eingabe := \"x\";"), 0) << LastError();
  EXPECT_EQ(TextOf("T-Eingabe"), "x");
}

TEST_P(ApiStatements, TwoStatementsWithoutASeparatorStopAfterTheFirst) {
  // The first assignment has already run when the missing separator is met. The call fails, yet
  // T-Eingabe keeps "a": a failed run does not undo the statements before the error.
  EXPECT_EQ(Execute(u"T-Eingabe := \"a\" T-Eingabe := \"b\""), kApiBadExpression);
  EXPECT_EQ(LastCode(), -kErrExpected);
  EXPECT_EQ(TextOf("T-Eingabe"), "a");
}

TEST_P(ApiStatements, CompileAndRunFailuresAnswerTheirOwnWay) {
  // A compile error: its position in the line, the same as GetErrorLine.
  const int16_t position = Execute(u"T-Eingabe := (\"a\"");
  EXPECT_GT(position, 0);
  char16_t line[256] = {};
  EXPECT_EQ(CvdEng::GetErrorLine(session_, line, 255), position);
  // Dividing by a text compiles and fails only while running, so the answer is kApiBadExpression
  // and not a position.
  EXPECT_EQ(Execute(u"T-Eingabe := 1 / \"a\""), kApiBadExpression);
  // GetLastError reports engine codes negated. Above -kErrorAlreadyRecorded and not 0 means that a
  // specific error is kept, not just the marker that one was recorded.
  EXPECT_GT(LastCode(), -kErrorAlreadyRecorded);
  EXPECT_NE(LastCode(), 0);
  EXPECT_EQ(CvdEng::ExecuteStatements(99, 0, nullptr, block_, u"1"), kApiInvalidSession);
}

TEST_P(ApiStatements, TheBlockTakesExactlyLengthAndFourBytes) {
  ASSERT_EQ(Execute(u"T-Eingabe := \"abc\""), 0);
  const uint32_t n = BlockLength();
  std::vector<uint8_t> exact(n + 4, 0xEE);
  EXPECT_EQ(CvdEng::ExecuteStatements(session_, 0, nullptr, exact, u"T-Eingabe := \"abc\""), 0);
  // The same text compiles to the same bytes, so the length and the code can be compared in one
  // go.
  EXPECT_EQ(0, std::memcmp(exact.data(), block_.data(), n + 4));
  // With one byte too few the call is refused, and the fill is intact afterwards: the caller's
  // block is not left with a partial copy.
  std::vector<uint8_t> shorter(n + 3, 0xEE);
  EXPECT_EQ(CvdEng::ExecuteStatements(session_, 0, nullptr, shorter, u"T-Eingabe := \"abc\""),
            kApiBufferTooSmall);
  EXPECT_EQ(shorter, std::vector<uint8_t>(n + 3, 0xEE));
  // EvaluateExpression writes the same layout, length first and code behind it, so BlockLength
  // reads its result as well.
  ASSERT_EQ(CvdEng::EvaluateExpression(session_, nullptr, 0, block_, u"1 = 1"), 0);
  const uint32_t m = BlockLength();
  std::vector<uint8_t> fits(m + 4);
  EXPECT_EQ(CvdEng::EvaluateExpression(session_, nullptr, 0, fits, u"1 = 1"), 0);
  std::vector<uint8_t> oneShort(m + 3);
  EXPECT_EQ(CvdEng::EvaluateExpression(session_, nullptr, 0, oneShort, u"1 = 1"), kApiBufferTooSmall);
}

TEST_P(ApiStatements, ExpressionsAreTestedWhateverTheirTruth) {
  std::vector<uint8_t> block(256);
  // An answer of 0 says that the expression compiled and could be evaluated, not that it is true.
  // A caller must not take it for the truth value.
  EXPECT_EQ(CvdEng::EvaluateExpression(session_, nullptr, 0, block, u"1 = 2"), 0) << LastError();
  EXPECT_EQ(CvdEng::EvaluateExpression(session_, nullptr, 0, block, u"1 = 1"), 0);
  // A test carries no assignment out.
  ASSERT_EQ(Execute(u"T-Eingabe := \"keep\""), 0);
  EXPECT_EQ(CvdEng::EvaluateExpression(session_, nullptr, 0, block, u"T-Eingabe := \"gone\""), 0);
  EXPECT_EQ(TextOf("T-Eingabe"), "keep");
  EXPECT_GT(CvdEng::EvaluateExpression(session_, nullptr, 0, block, u"1 = ("), 0);
}

TEST_P(ApiStatements, TwoCursorsNameTheirTablesAndTheFirstIsPrimary) {
  const int16_t a = MakeNames("StmtA", 5, {"Anna", "Bert"});
  const int16_t b = MakeNames("StmtB", 4, {"Carl"});
  const int16_t ca = Open(a);
  const int16_t cb = Open(b);
  ASSERT_EQ(CvdEng::FirstRecord(ca), 1);
  ASSERT_EQ(CvdEng::FirstRecord(cb), 1);
  // The list comes from the API and goes back through ReleaseTableHdlList. It is changed in place
  // between the calls, so the release has to stay last.
  int16_t* list = CvdEng::NewTableHdlList(2);
  list[0] = ca;
  list[1] = cb;
  // A bare Name belongs to the first cursor's table, StmtA, while StmtB needs its table name in
  // front: "Anna" + "Carl".
  EXPECT_EQ(Execute(u"T-Eingabe := Name + StmtB.Name", list), 0) << LastError();
  EXPECT_EQ(TextOf("T-Eingabe"), "AnnaCarl");
  // The cursors' own records, not the session's default ones.
  ASSERT_EQ(CvdEng::GotoRecord(ca, 2), 2);
  EXPECT_EQ(Execute(u"T-Eingabe := Name + StmtB.Name", list), 0) << LastError();
  EXPECT_EQ(TextOf("T-Eingabe"), "BertCarl");
  // The statement uses only the first cursor's Name, yet the bad second entry fails the call: the
  // list is checked as a whole. The same holds below for an expression that uses no table.
  list[1] = 200;
  EXPECT_EQ(Execute(u"T-Eingabe := Name", list), kApiInvalidCursor);
  std::vector<uint8_t> block(256);
  EXPECT_EQ(CvdEng::EvaluateExpression(session_, list, 0, block, u"1 = 1"), kApiInvalidCursor);
  CvdEng::ReleaseTableHdlList(list);
}

TEST_P(ApiStatements, AScriptClassGetsOneInstanceForTheRun) {
  if (Remote()) GTEST_SKIP() << "the script class is registered in the client's process only";
  const int16_t id = CountedClassId();
  ASSERT_GE(id, 1000);
  // The counter belongs to the process and not to the test, so the checks compare against its
  // value at the start.
  const int before = madeRunObjects;
  EXPECT_EQ(Execute(u"T-Eingabe := \"k\"", nullptr, id), 0) << LastError();
  EXPECT_EQ(madeRunObjects, before + 1);
  EXPECT_EQ(liveRunObjects, 0);
  std::vector<uint8_t> block(256);
  EXPECT_EQ(CvdEng::EvaluateExpression(session_, nullptr, id, block, u"1 = 1"), 0) << LastError();
  EXPECT_EQ(madeRunObjects, before + 2);
  EXPECT_EQ(liveRunObjects, 0);
  // A failing run frees its instance too.
  EXPECT_EQ(Execute(u"T-Eingabe := \"a\" 1", nullptr, id), kApiBadExpression);
  EXPECT_EQ(liveRunObjects, 0);
  // An id that names no class does not compile.
  EXPECT_GT(Execute(u"T-Eingabe := \"k\"", nullptr, 1999), 0);
}

TEST_P(ApiStatements, OneCursorRunsAndChecksOnItsRecord) {
  const int16_t c = Open(MakeNames("StmtOne", 5, {"Anna", "Bert"}));
  ASSERT_EQ(CvdEng::GotoRecord(c, 2), 2);
  std::vector<uint8_t> block(64, 0xEE);
  EXPECT_EQ(CvdEng::ExecuteForCursor(c, block, u"T-Eingabe := Name"), 0) << LastError();
  EXPECT_EQ(TextOf("T-Eingabe"), "Bert");
  // Three bytes cannot hold even the four-byte length.
  std::vector<uint8_t> tiny(3);
  EXPECT_EQ(CvdEng::ExecuteForCursor(c, tiny, u"T-Eingabe := Name"), kApiBufferTooSmall);
  // Unlike EvaluateExpression, CheckExpression carries the assignment out: "Bert" + "x" ends up in
  // the variable.
  EXPECT_EQ(CvdEng::CheckExpression(c, u"T-Eingabe := Name + \"x\""), 0);
  EXPECT_EQ(TextOf("T-Eingabe"), "Bertx");
  EXPECT_GT(CvdEng::CheckExpression(c, u"T-Eingabe := Keins"), 0);
  // Longer code than the private block holds.
  std::u16string longText = u"T-Eingabe := \"";
  // CheckExpression takes no block from the caller and compiles into one of its own. A literal of
  // 300 letters outgrows it, which answers the same code as a caller's block that is too small.
  longText.append(300, u'a');
  longText += u"\"";
  EXPECT_EQ(CvdEng::CheckExpression(c, longText.c_str()), kApiBufferTooSmall);
  EXPECT_EQ(CvdEng::ExecuteForCursor(0, block, u"1"), kApiInvalidCursor);
  EXPECT_EQ(CvdEng::CheckExpression(77, u"1"), kApiInvalidCursor);
}

TEST_P(ApiStatements, ColumnAssignmentsWriteTheCursorsRecord) {
  const int16_t t = MakeNames("StmtAssign", 5, {"Anna", "Bert", "Cleo"});
  const int16_t c = Open(t);
  ASSERT_EQ(CvdEng::GotoRecord(c, 2), 2);
  EXPECT_EQ(CvdEng::AssignColumns(c, "Name := \"Berta\""), 0) << LastError();
  EXPECT_EQ(NameOf(c), "Berta");
  // The neighbouring record still reads "Anna", so the assignment touched the cursor's current
  // record only.
  ASSERT_EQ(CvdEng::GotoRecord(c, 1), 1);
  EXPECT_EQ(NameOf(c), "Anna");
  // A text that does not compile keeps error 87 with an empty text.
  EXPECT_EQ(CvdEng::AssignColumns(c, "Keins := 1"), kApiBadExpression);
  EXPECT_EQ(LastCode(), -kErrInvalidAccess);
  EXPECT_EQ(NameOf(c), "Anna");
  EXPECT_EQ(CvdEng::AssignColumns(300, "Name := \"x\""), kApiInvalidCursor);
}

TEST_P(ApiStatements, ReplacedValuesReachEveryMatchingRecordOnly) {
  const int16_t t = MakeNames("StmtReplace", 4, {"Anna", "Bert", "Cleo", "Dora"});
  const int16_t c = Open(t);
  ASSERT_EQ(CvdEng::GotoRecord(c, 3), 3);
  int calls = 0;
  // The lambda below captures nothing, so it reaches the test's counter through this static
  // pointer. It is set anew in each run, because calls lives only as long as the test body.
  static int* progressCalls = nullptr;
  progressCalls = &calls;
  EXPECT_EQ(CvdEng::ReplaceValues(c, "Nr > 2", "Name := \"neu\"",
                                  [](int32_t, int32_t) -> int32_t { ++*progressCalls; return 0; }, 0),
            0) << LastError();
  // The pass over the records puts the cursor back on record 3, where it stood before the call.
  EXPECT_EQ(CvdEng::GetRecordNo(c), 3);
  std::vector<std::string> names;
  for (int32_t r = 1; r <= 4; ++r) {
    ASSERT_EQ(CvdEng::GotoRecord(c, r), r);
    names.push_back(NameOf(c));
  }
  // Of the numbers 1 to 4 only 3 and 4 satisfy Nr > 2, so Cleo and Dora are replaced.
  EXPECT_EQ(names, (std::vector<std::string>{"Anna", "Bert", "neu", "neu"}));
  EXPECT_EQ(CvdEng::ReplaceValues(c, "Nr >", "Name := \"x\"", nullptr, 0), kApiBadCondition);
  EXPECT_EQ(CvdEng::ReplaceValues(c, "Nr > 0", "Name := (\"x\"", nullptr, 0), kApiBadExpression);
  EXPECT_EQ(LastCode(), -kErrSyntax);
  // Another relation in the assignment: refused before any record changes.
  const int16_t other = MakeNames("StmtOther", 5, {"Zora"});
  ASSERT_GT(other, 0);
  EXPECT_EQ(CvdEng::ReplaceValues(c, "Nr > 0", "Name := StmtOther.Name", nullptr, 0),
            kApiBadExpression);
  EXPECT_EQ(LastCode(), -kErrSyntax);
  // Nr > 0 matches every record, so an unchanged first record shows that nothing was written
  // before the refusal.
  ASSERT_EQ(CvdEng::GotoRecord(c, 1), 1);
  EXPECT_EQ(NameOf(c), "Anna");
}

TEST_P(ApiStatements, VariablesTakeTheValueOfAnExpression) {
  if (Remote()) GTEST_SKIP() << "SetVariable is not forwarded to a server (it answers -107)";
  // The value is itself an expression text, so a string needs its own quotes inside the argument.
  EXPECT_EQ(CvdEng::SetVariable(session_, "T-Eingabe", "\"ab\" + \"c\""), 0) << LastError();
  EXPECT_EQ(TextOf("T-Eingabe"), "abc");
  EXPECT_EQ(CvdEng::SetVariable(session_, "Keine-Variable", "1"), kApiCannotOpen);
  // A compile or evaluation failure answers its engine error.
  const int16_t failed = CvdEng::SetVariable(session_, "T-Eingabe", "(\"a\"");
  EXPECT_LT(failed, 0);
  EXPECT_NE(failed, kApiCannotOpen);
  EXPECT_EQ(TextOf("T-Eingabe"), "abc");
  auto& variables = *Services().LanguagePart<TCvdLanguageVariables>();
  // One dimension with three elements of 8 bytes, 24 bytes in all.
  TCvdArrayHeader header;
  header.DimensionCount = 1;
  header.Bounds[0] = 3;
  header.ElementSize = 8;
  header.ByteSize = 24;
  // Declared as a module's global would be: visible with its module.
  if (!variables.IsModuleVisible(variables.CurrentModule()))
    variables.AddVisibleModule(variables.CurrentModule());
  ASSERT_GT(variables.DeclareArray("Reihe", false, header, mtInteger), 0);
  // An array as a whole takes no single value, so the assignment is refused.
  EXPECT_EQ(CvdEng::SetVariable(session_, "Reihe", "1"), -kErrExpected);
  ASSERT_GT(variables.DeclareVariable("Zahl", false, mtInteger), 0);
  EXPECT_EQ(CvdEng::SetVariable(session_, "Zahl", "6 * 7"), 0) << LastError();
  TCvdVariant value;
  uint16_t level = 0;
  ASSERT_EQ(variables.EvaluateVariable(variables.FindVariable("Zahl"), 3, value, level), 0);
  EXPECT_EQ(value.AsInteger(), 42);
  EXPECT_EQ(CvdEng::SetVariable(99, "T-Eingabe", "1"), kApiInvalidSession);
}

INSTANTIATE_TEST_SUITE_P(Factories, ApiStatements, ::testing::ValuesIn(ApiSessionFactories()),
                         FactoryName);

}  // namespace
}  // namespace cvd::apitest
