// Code decoded once into its tree: a hit decodes nothing, code rewritten at
// the same address is decoded afresh, and the tree's values, errors, texts
// and positions are the byte-code walk's (every case runs both ways).
// Variables are resolved once per run, and code whose running can change
// the variables stays with the walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/decoded_code.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/values/mello_types.h"

namespace cvd::test {
namespace {

// NLoop(counter, bound, items...) as the text compiler writes it.
std::string DecodedLoop(uint16_t counter, const std::string& bound,
                        const std::vector<std::string>& items) {
  std::string body = Var(counter) + "," + bound;
  for (const std::string& item : items) body += "," + item;
  std::string c = "\xD7\xFA";
  c.push_back(static_cast<char>(body.size()));
  return c + body + std::string(1, '\0');
}

class DecodedCode : public ::testing::Test {
 protected:
  void SetUp() override { s.Running = true; }

  struct TOutcome {
    uint16_t Error = 0;
    std::u16string Text;
    int32_t Reached = 0;
    uint16_t Level = 0;
    TMelloType Type = 0;
    std::u16string Value;
    std::vector<std::u16string> Variables;
    // The value's and the variables' types and data, to the last bit.
    std::vector<std::pair<TMelloType, int64_t>> Bits;
  };

  // Evaluates Code with the variables set to Start first, decoded or walked.
  TOutcome RunOnce(const std::string& code, bool decoded, const std::vector<int64_t>& start) {
    for (size_t i = 0; i < start.size(); ++i) Set(vars[i], start[i]);
    s.RunDecodedCode = decoded;
    TOutcome o;
    TCvdVariant value;
    int32_t position = 1;
    o.Error = s.Evaluate(0, code, position, 3, value, o.Level);
    s.RunDecodedCode = true;
    o.Text = o.Error != 0 ? s.ErrorText() : u"";
    o.Reached = position;
    o.Type = value.ValueType();
    if (o.Error == 0) o.Value = Shown(value);
    if (o.Error == 0) o.Bits.emplace_back(value.ValueType(), value.Data());
    for (uint16_t v : vars) {
      TCvdVariant x;
      uint16_t l = 0;
      (void)env.variables->EvaluateVariable(v, 3, x, l);
      o.Variables.push_back(Shown(x));
      o.Bits.emplace_back(x.ValueType(), x.Data());
    }
    return o;
  }

  static std::u16string Shown(const TCvdVariant& v) {
    switch (v.ValueType()) {
      case mtInteger: {
        const std::string t = std::to_string(v.AsInteger());
        return std::u16string(t.begin(), t.end());
      }
      case mtFloat: {
        const std::string t = std::to_string(v.AsFloat());
        return std::u16string(t.begin(), t.end());
      }
      case mtString: return u"'" + v.Text() + u"'";
      default: return u"#" + std::u16string(1, static_cast<char16_t>(u'0' + v.ValueType() % 10));
    }
  }

  void ExpectSame(const std::string& code, const std::vector<int64_t>& start = {}) {
    SCOPED_TRACE(::testing::PrintToString(code));
    const TOutcome walked = RunOnce(code, false, start);
    const TOutcome decoded = RunOnce(code, true, start);
    EXPECT_EQ(decoded.Error, walked.Error);
    EXPECT_EQ(decoded.Text, walked.Text);
    EXPECT_EQ(decoded.Reached, walked.Reached);
    EXPECT_EQ(decoded.Level, walked.Level);
    if (walked.Error == 0) {
      EXPECT_EQ(decoded.Type, walked.Type);
      EXPECT_EQ(decoded.Value, walked.Value);
    }
    EXPECT_EQ(decoded.Variables, walked.Variables);
  }

  uint16_t Declare(const char* name, TMelloType type) {
    return static_cast<uint16_t>(env.variables->DeclareVariable(name, false, type));
  }
  void Set(uint16_t number, int64_t v) {
    TCvdVariant x;
    SetVariantInteger(x, false, v);
    ASSERT_EQ(env.variables->SetVariableValue(number, x), 0);
  }
  uint64_t Decodes() const { return s.DecodeCache().Decodes(); }

  TInterpreterEnvironment env;
  TCvdCoreSolver& s = *env.solver;
  std::vector<uint16_t> vars;
};

TEST_F(DecodedCode, SecondEvaluationDecodesNothingAndChangedBytesDecodeAgain) {
  const uint16_t a = Declare("a", mtInteger);
  Set(a, 6);
  // a * 7, then the literal rewritten in place: same buffer, same length.
  std::string code = Var(a) + "*" + Int(7);
  const char* address = code.data();
  TCvdVariant value;
  const uint64_t before = Decodes();
  ASSERT_EQ(s.EvaluateDefault(0, code, value), 0);
  EXPECT_EQ(value.AsInteger(), 42);
  ASSERT_EQ(s.EvaluateDefault(0, code, value), 0);
  EXPECT_EQ(Decodes(), before + 1);
  code.back() = 9;
  ASSERT_EQ(code.data(), address);
  ASSERT_EQ(s.EvaluateDefault(0, code, value), 0);
  EXPECT_EQ(value.AsInteger(), 54);
  EXPECT_EQ(Decodes(), before + 2);
  // A variable's number rewritten in place reads the other variable.
  const uint16_t b = Declare("b", mtInteger);
  Set(b, 2);
  code = Var(a) + "*" + Int(7);
  ASSERT_EQ(s.EvaluateDefault(0, code, value), 0);
  code[1] = static_cast<char>(b & 0xFF);
  code[2] = static_cast<char>(b >> 8);
  ASSERT_EQ(s.EvaluateDefault(0, code, value), 0);
  EXPECT_EQ(value.AsInteger(), 14);
}

TEST_F(DecodedCode, AnyByteRewrittenInPlaceIsDecodedAgain) {
  // Real literals of eight bytes each: codes of 9, 19 and 29 bytes, so that
  // a changed byte falls in whole words, in the overlapping last word and
  // in a code shorter than a word.
  const std::string codes[] = {Real(1.5), Real(1.5) + "+" + Real(2.25),
                               Real(1.5) + "+" + Real(2.25) + "*" + Real(4.0),
                               Int(3) + "*" + Int(4)};
  for (std::string code : codes) {
    for (size_t at = 0; at < code.size(); ++at) {
      // Only the literals' payloads: the structure bytes keep the code whole.
      if (code[at] == '+' || code[at] == '*' || code[at] == '@' || code[at] == 'D') continue;
      SCOPED_TRACE(::testing::PrintToString(code) + " byte " + std::to_string(at));
      TCvdVariant before;
      ASSERT_EQ(s.EvaluateDefault(0, code, before), 0);
      const uint64_t decodes = Decodes();
      code[at] = static_cast<char>(code[at] ^ 0x01);
      TCvdVariant walked, decoded;
      s.RunDecodedCode = false;
      const uint16_t error = s.EvaluateDefault(0, code, walked);
      s.RunDecodedCode = true;
      EXPECT_EQ(s.EvaluateDefault(0, code, decoded), error);
      EXPECT_EQ(Decodes(), decodes + 1);
      EXPECT_EQ(decoded.ValueType(), walked.ValueType());
      EXPECT_EQ(decoded.Data(), walked.Data());
      code[at] = static_cast<char>(code[at] ^ 0x01);
    }
  }
}

TEST_F(DecodedCode, CodeTheTreeDoesNotCoverIsKeptAsSuchAndWalked) {
  // A routine call: decoded once as "not covered", walked each time.
  const std::string code = Int(1) + "+" + std::string("\xCF\xFE");
  TCvdVariant value;
  const uint64_t before = Decodes();
  EXPECT_EQ(s.EvaluateDefault(0, code, value), kErrNotSupported);
  EXPECT_EQ(s.EvaluateDefault(0, code, value), kErrNotSupported);
  EXPECT_EQ(s.ErrorText(), u"#207/254");
  EXPECT_EQ(Decodes(), before + 1);
  EXPECT_EQ(DecodeCode(code), nullptr);
  EXPECT_NE(DecodeCode(Int(1) + "+" + Int(2)), nullptr);
}

TEST_F(DecodedCode, ValuesErrorsTextsAndPositionsAreTheWalks) {
  const uint16_t x = Declare("x", mtInteger), y = Declare("y", mtInteger);
  const uint16_t r = Declare("r", mtFloat), t = Declare("t", mtString);
  TCvdVariant pi;
  SetVariantFloat(pi, false, mtFloat, 3.5);
  const auto c = static_cast<uint16_t>(env.variables->DeclareConstant("c", pi));
  vars = {x, y, r, t};
  const std::string assignX5 = "(" + Var(x) + Op(uint8_t{0xFD}) + Int(5) + ")";
  const std::string cases[] = {
      // Values.
      Var(x) + "+" + Var(y) + "*" + Int(2),
      "(" + Var(x) + "+" + Var(y) + ")*" + Int(2) + "-" + Int(30) + "/" + Int(4),
      Int(17) + Op(uint8_t{0x99}) + Int(5) + "+" + Int(17) + Op(uint8_t{0x9A}) + Int(5),
      "-(" + Int(3) + ")++" + Int(4),
      Str(u"ab") + "+" + Str(u"cd") + "+" + Real(2.5),
      Op('?') + "+" + Int(1),
      Var(r) + Op(uint8_t{0xFD}) + Var(x) + "/" + Int(3),
      Var(t) + Op(uint8_t{0xFD}) + Str(u"a") + "+" + Var(t),
      Var(x) + Op(uint8_t{0xFD}) + Real(2.75),
      Var(x) + Op(uint8_t{0xFD}) + Str(u"12"),
      // Failures before anything is stored.
      "-" + Str(u"x"),
      Int(7) + Op(uint8_t{0x9A}) + Int(0),
      Int(7) + "/" + Int(0),
      Int(1) + "*" + Str(u"a"),
      Int(1) + "-" + Str(u"a") + "+" + Int(2),
      "(" + Int(1),
      Int(1) + "+",
      Var(c) + Op(uint8_t{0xFD}) + Int(1),
      Var(999) + "+" + Int(1),
      // Failures after a store: the tree reports them itself.
      assignX5 + "+" + Str(u"a"),
      assignX5 + "*(" + Int(1) + Op(uint8_t{0x9A}) + Int(0) + ")",
      assignX5 + "+-" + Str(u"q"),
      assignX5 + "+(" + Var(c) + Op(uint8_t{0xFD}) + Int(2) + ")",
      assignX5 + "+(" + Var(y) + Op(uint8_t{0xFD}) + Str(u"a") + "*" + Int(2) + ")",
      DecodedLoop(x, Int(3), {Var(y) + Op(uint8_t{0xFD}) + Var(y) + "+" + Var(x),
                              Var(y) + "/(" + Var(x) + "-" + Int(2) + ")"}),
      DecodedLoop(x, Int(3), {Var(y) + Op(uint8_t{0xFD}) + Var(y) + "*" + Str(u"s")}),
      DecodedLoop(x, Str(u"n"), {Var(y)}),
      DecodedLoop(x, Int(4), {Var(y) + Op(uint8_t{0xFD}) + Var(y) + "+" + Var(x)}) + "+" + Int(1),
      DecodedLoop(x, Int(-1), {Var(y) + Op(uint8_t{0xFD}) + Int(9)}),
      DecodedLoop(x, Int(2), {}) + "*" + Int(3),
  };
  for (const std::string& code : cases) ExpectSame(code, {10, 4, 0, 0});
  // Every case but the two cut short runs on the tree.
  size_t undecoded = 0;
  for (const std::string& code : cases) undecoded += DecodeCode(code) == nullptr ? 1 : 0;
  EXPECT_EQ(undecoded, 2u);
  // Not executing, NLoop runs its body once, for the types.
  s.Running = false;
  ExpectSame(DecodedLoop(x, Int(5), {Var(y) + Op(uint8_t{0xFD}) + Var(y) + "+" + Int(1)}),
             {10, 4, 0, 0});
  // Check only: nothing is stored, either way.
  s.Running = true;
  s.SetCheckOnly(true);
  ExpectSame(assignX5 + "+" + Var(x), {10, 4, 0, 0});
  s.SetCheckOnly(false);
  // With strict types an Integer variable refuses a Real.
  s.SetStrictTypes(true);
  ExpectSame(assignX5 + "+(" + Var(y) + Op(uint8_t{0xFD}) + Real(1.5) + ")", {10, 4, 0, 0});
  s.SetStrictTypes(false);
}

TEST_F(DecodedCode, ALoopOfOneNumberAssignmentIsTheWalksLoopPassForPass) {
  const uint16_t x = Declare("x", mtInteger), y = Declare("y", mtInteger);
  const uint16_t r = Declare("r", mtFloat);
  vars = {x, y, r};
  const std::string assign = Op(uint8_t{0xFD});
  const std::string cases[] = {
      // Every pass fits: the sum of squares, and the counter as the target.
      DecodedLoop(x, Int(1000), {Var(y) + assign + Var(y) + "+" + Var(x) + "*" + Var(x)}),
      DecodedLoop(x, Int(3), {Var(x) + assign + Var(x) + "*" + Int(2)}),
      // A Real into an Integer variable from the first pass on.
      DecodedLoop(x, Int(4), {Var(y) + assign + Var(y) + "+" + Var(x) + "/" + Int(2)}),
      // Passes fit until a division by zero in the third.
      DecodedLoop(x, Int(5), {Var(r) + assign + Var(r) + "+" + Int(1) + "/(" + Var(x) + "-" + Int(2) + ")"}),
      // An Integer result into a Real variable.
      DecodedLoop(x, Int(3), {Var(r) + assign + Var(r) + "+" + Var(x)}),
      // A Real target reading itself and a variable the loop never changes.
      DecodedLoop(x, Int(4), {Var(r) + assign + Var(r) + "*" + Real(0.5) + "+" + Var(y)}),
      // The target read before the first pass wrote it, and the counter
      // read after the target was written.
      DecodedLoop(x, Int(6), {Var(y) + assign + Var(x) + "-" + Var(y) + "*" + Int(3)}),
  };
  for (const std::string& code : cases) ExpectSame(code, {0, 7, 0});
}

TEST_F(DecodedCode, ALoopWhoseVariablesShareStorageSeesEachStore) {
  // b and c share a's storage and d's: every store through one number is
  // read through the other in the very next pass.
  const uint16_t a = Declare("a", mtInteger), b = Declare("b", mtInteger);
  const uint16_t c = Declare("c", mtInteger), d = Declare("d", mtInteger);
  vars = {a, b, c, d};
  env.variables->GetVariable(b)->BindTo(*env.variables->GetVariable(a));
  env.variables->GetVariable(c)->BindTo(*env.variables->GetVariable(d));
  const std::string assign = Op(uint8_t{0xFD});
  const std::string cases[] = {
      // The target is the counter under another number.
      DecodedLoop(a, Int(5), {Var(b) + assign + Var(b) + "+" + Int(10)}),
      // The sum reads the target under another number.
      DecodedLoop(a, Int(5), {Var(d) + assign + Var(c) + "*" + Int(2) + "+" + Var(a)}),
  };
  for (const std::string& code : cases) ExpectSame(code, {0, 0, 0, 1});
}

TEST_F(DecodedCode, NumbersComputedWithoutValueObjectsAreTheWalksToTheBit) {
  const uint16_t x = Declare("x", mtInteger), y = Declare("y", mtInteger);
  const uint16_t r = Declare("r", mtFloat), t = Declare("t", mtString);
  vars = {x, y, r, t};
  struct TStart {
    int64_t X, Y;
    double R;
  };
  auto run = [&](const std::string& code, const TStart& start, bool decoded) {
    Set(x, start.X);
    Set(y, start.Y);
    TCvdVariant v;
    SetVariantFloat(v, false, mtFloat, start.R);
    EXPECT_EQ(env.variables->SetVariableValue(r, v), 0);
    SetVariantString(v, u"s", false);
    EXPECT_EQ(env.variables->SetVariableValue(t, v), 0);
    return RunOnce(code, decoded, {});
  };
  const std::string set = Op(uint8_t{0xFD});
  const struct {
    std::string Code;
    TStart Start;
  } cases[] = {
      {"(" + Var(x) + "*" + Var(y) + "+" + Int(5) + "-" + Var(y) + "/" + Int(2) + ")*" + Var(x), {3, 4, 0}},
      {Var(x) + "*" + Var(y), {INT64_MAX, 3, 0}},  // wraps
      {Var(x) + "+" + Var(y) + "-" + Int(1), {INT64_MAX, 2, 0}},
      {"-" + Var(x), {INT64_MIN, 0, 0}},
      {"-" + Var(r) + "*" + Var(x), {3, 0, 0.1}},
      {Var(x) + "+" + Var(r) + "-" + Var(y), {1, 2, 0.3}},
      {Var(r) + "*" + Var(r) + "*" + Var(r), {0, 0, 1e120}},  // no finite Real
      {Var(r) + "+" + Real(1e308), {0, 0, 1e308}},
      {Var(x) + "/" + Var(y), {7, 0, 0}},
      {Var(x) + "/" + Var(r), {7, 0, -0.0}},
      {Var(x) + "/" + Var(y), {7, 2, 0}},
      {Var(x) + "+" + Var(t), {1, 0, 0}},
      {Var(t) + "+" + Var(x), {1, 0, 0}},
      {Op('?') + "*" + Var(x), {1, 0, 0}},
      {Var(x) + "*" + Op('?'), {1, 0, 0}},
      {Var(x) + Op(uint8_t{0x99}) + Int(4) + "*" + Var(r), {11, 0, 1.5}},
      {Var(x) + set + Var(x) + "+" + Real(0.5), {2, 0, 0}},
      {Var(x) + set + Var(y) + "*" + Var(y), {2, 9, 0}},
      {Var(r) + set + Var(x) + "*" + Int(2), {21, 0, 0}},
      {Var(r) + set + Var(r) + "/" + Int(0), {1, 0, 2.0}},
      {Var(y) + set + Var(t) + "+" + Int(1), {1, 0, 0}},
      {DecodedLoop(x, Int(4), {Var(y) + set + Var(y) + "+" + Var(x) + "*" + Var(x)}), {0, 0, 0}},
      {DecodedLoop(r, Int(3), {Var(y) + set + Var(y) + "+" + Var(r)}), {0, 0, 0}},
      {DecodedLoop(x, Int(3), {Var(r) + set + Var(r) + "*" + Real(1e200)}), {0, 0, 1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Code));
    ASSERT_NE(DecodeCode(c.Code), nullptr);
    const TOutcome walked = run(c.Code, c.Start, false);
    const TOutcome decoded = run(c.Code, c.Start, true);
    EXPECT_EQ(decoded.Error, walked.Error);
    EXPECT_EQ(decoded.Text, walked.Text);
    EXPECT_EQ(decoded.Reached, walked.Reached);
    EXPECT_EQ(decoded.Bits, walked.Bits);
    // Twice, from slots kept by the first run.
    const TOutcome again = run(c.Code, c.Start, true);
    EXPECT_EQ(again.Error, walked.Error);
    EXPECT_EQ(again.Bits, walked.Bits);
  }
}

TEST_F(DecodedCode, ATextExtendedInPlaceIsTheWalksText) {
  const uint16_t t = Declare("t", mtString), n = Declare("n", mtInteger);
  const uint16_t u = Declare("u", mtString);
  vars = {t, n, u};
  auto start = [&](std::u16string_view text) {
    TCvdVariant v;
    SetVariantString(v, text, false);
    ASSERT_EQ(env.variables->SetVariableValue(t, v), 0);
    ASSERT_EQ(env.variables->SetVariableValue(u, v), 0);
  };
  const std::string append = Var(t) + Op(uint8_t{0xFD}) + Var(t) + "+";
  const std::string cases[] = {
      DecodedLoop(n, Int(4), {append + Str(u"xy")}),
      DecodedLoop(n, Int(2), {append + Str(u"")}),
      append + Str(u"a") + "+" + Str(u"b"),          // not v + e alone
      append + Var(u),                               // another text variable
      append + "(" + Var(t) + ")",                   // e reads t: no extension
      append + Int(5),                               // a number: the walk's sum
      append + Op('?'),                              // NULL
      append + Str(u"a") + "*" + Int(2),             // e fails
      DecodedLoop(n, Int(3), {append + Str(u"z"), Var(t) + "*" + Int(2)}),  // fails after stores
  };
  for (const std::string& code : cases) {
    start(u"ab");
    const TOutcome walked = RunOnce(code, false, {});
    start(u"ab");
    const TOutcome decoded = RunOnce(code, true, {});
    SCOPED_TRACE(::testing::PrintToString(code));
    EXPECT_EQ(decoded.Error, walked.Error);
    EXPECT_EQ(decoded.Text, walked.Text);
    EXPECT_EQ(decoded.Reached, walked.Reached);
    EXPECT_EQ(decoded.Value, walked.Value);
    EXPECT_EQ(decoded.Variables, walked.Variables);
  }
  // The value the assignment gives is a copy: extending it later leaves it.
  start(u"ab");
  TCvdVariant first;
  ASSERT_EQ(s.EvaluateDefault(0, append + Str(u"c"), first), 0);
  TCvdVariant second;
  ASSERT_EQ(s.EvaluateDefault(0, append + Str(u"d"), second), 0);
  EXPECT_EQ(first.Text(), u"abc");
  EXPECT_EQ(second.Text(), u"abcd");
  // Check only: nothing is stored.
  s.SetCheckOnly(true);
  ASSERT_EQ(s.EvaluateDefault(0, append + Str(u"e"), second), 0);
  s.SetCheckOnly(false);
  TCvdVariant now;
  uint16_t l = 0;
  ASSERT_EQ(env.variables->EvaluateVariable(t, 3, now, l), 0);
  EXPECT_EQ(now.Text(), u"abcd");
}

TEST_F(DecodedCode, EachRunResolvesItsVariablesAfresh) {
  const uint16_t a = Declare("a", mtInteger);
  Set(a, 3);
  const std::string code = Var(a) + "+" + Int(1);
  TCvdVariant value;
  ASSERT_EQ(s.EvaluateDefault(0, code, value), 0);
  EXPECT_EQ(value.AsInteger(), 4);
  // The number now names another variable of another type.
  auto text = std::make_unique<TCvdSingleVariable>("a", 0, 0, mtString);
  ASSERT_NE(env.variables->ReplaceVariable(std::move(text), a), 0);
  TCvdVariant word;
  SetVariantString(word, u"x", false);
  ASSERT_EQ(env.variables->SetVariableValue(a, word), 0);
  ASSERT_EQ(s.EvaluateDefault(0, Var(a) + "+" + Str(u"y"), value), 0);
  EXPECT_EQ(value.Text(), u"xy");
  EXPECT_EQ(s.EvaluateDefault(0, code, value), kErrTypeMismatch);
  // A defined variable runs its own code on every read: the walk keeps it.
  const auto d = static_cast<uint16_t>(env.variables->DeclareDefined("d", TCvdDefinition{}));
  ASSERT_EQ(env.variables->RedefineVariable(d, Int(20) + "+" + Int(1)), 0);
  ASSERT_EQ(s.EvaluateDefault(0, Var(d) + "*" + Int(2), value), 0);
  EXPECT_EQ(value.AsInteger(), 42);
}

TEST_F(DecodedCode, AVariableRemovedBetweenRunsIsNotReadThroughItsOldSlot) {
  const uint16_t keep = Declare("k", mtInteger), a = Declare("a", mtInteger);
  Set(keep, 1);
  Set(a, 3);
  const std::string code = Var(keep) + "+" + Var(a) + "*" + Int(2);
  const std::string store = Var(a) + Op(uint8_t{0xFD}) + Int(8);
  TCvdVariant value;
  ASSERT_EQ(s.EvaluateDefault(0, code, value), 0);
  EXPECT_EQ(value.AsInteger(), 7);
  ASSERT_EQ(s.EvaluateDefault(0, store, value), 0);
  // Gone: reading or storing through the freed object would be a use after
  // free; both runs answer as the walk does.
  env.variables->FreeVariable(a);
  vars = {keep};
  s.RunDecodedCode = false;
  const uint16_t walkedRead = s.EvaluateDefault(0, code, value);
  const uint16_t walkedStore = s.EvaluateDefault(0, store, value);
  s.RunDecodedCode = true;
  EXPECT_NE(walkedRead, 0);
  EXPECT_EQ(s.EvaluateDefault(0, code, value), walkedRead);
  EXPECT_EQ(s.EvaluateDefault(0, store, value), walkedStore);
  // The number declared again names the new variable.
  ASSERT_EQ(Declare("a2", mtFloat), a);
  TCvdVariant half;
  SetVariantFloat(half, false, mtFloat, 0.25);
  ASSERT_EQ(env.variables->SetVariableValue(a, half), 0);
  ASSERT_EQ(s.EvaluateDefault(0, code, value), 0);
  EXPECT_EQ(value.ValueType(), mtFloat);
  EXPECT_EQ(value.AsFloat(), 1.5);
}

// Group 0xCF, code 249: declares a variable, frees the one numbered by
// the solver's RetainedText(0) and declares it anew with the value 100.
TCvdLanguageVariables* reshapedStore = nullptr;
uint16_t reshapedNumber = 0;
void ReshapeVariables(TCvdCoreSolver&, uint8_t, TCvdVariant& value) {
  (void)reshapedStore->DeclareVariable("fresh", false, mtInteger);
  auto replacement = std::make_unique<TCvdSingleVariable>("s", 0, 0, mtInteger);
  TCvdVariant hundred;
  SetVariantInteger(hundred, false, 100);
  replacement->SetValue(hundred);
  reshapedStore->ReplaceVariable(std::move(replacement), reshapedNumber);
  SetVariantInteger(value, false, 0);
}

TEST_F(DecodedCode, ALoopBodyThatReshapesTheVariablesSeesTheNewOnes) {
  const uint16_t i = Declare("i", mtInteger), sum = Declare("s", mtInteger);
  vars = {i, sum};
  reshapedStore = env.variables;
  reshapedNumber = sum;
  ASSERT_TRUE(s.Registry().SetRoutine(0xCF, 249, ReshapeVariables));
  // NLoop(i, 3, s := s + i, Reshape, s := s + 1): the body replaces s on
  // every pass; each pass adds to the new one.
  const std::string code =
      DecodedLoop(i, Int(3), {Var(sum) + Op(uint8_t{0xFD}) + Var(sum) + "+" + Var(i),
                              std::string("\xCF\xF9"),
                              Var(sum) + Op(uint8_t{0xFD}) + Var(sum) + "+" + Int(1)});
  ExpectSame(code, {0, 0});
  const TOutcome o = RunOnce(code, true, {0, 0});
  ASSERT_EQ(o.Error, 0);
  EXPECT_EQ(o.Variables[1], u"101");
  s.Registry().SetRoutine(0xCF, 249, nullptr);
}

// A statement's code kept by its caller runs in its integer form where it
// has one: the same value, stores, answers and bits as the general way of
// the same call without the tree; where an operand turns out to be anything
// but an Integer the form declines and the general way decides.
TEST_F(DecodedCode, IntegerFormsAreTheGeneralWayToTheBit) {
  const uint16_t x = Declare("x", mtInteger), y = Declare("y", mtInteger);
  const uint16_t r = Declare("r", mtFloat), t = Declare("t", mtString);
  TCvdVariant pi;
  SetVariantFloat(pi, false, mtFloat, 3.5);
  const auto c = static_cast<uint16_t>(env.variables->DeclareConstant("c", pi));
  vars = {x, y, r, t};
  const std::string set = Op(uint8_t{0xFD});
  const auto start = [&](int64_t a, int64_t b) {
    Set(x, a);
    Set(y, b);
    TCvdVariant v;
    SetVariantFloat(v, false, mtFloat, 0.5);
    EXPECT_EQ(env.variables->SetVariableValue(r, v), 0);
    SetVariantString(v, u"s", false);
    EXPECT_EQ(env.variables->SetVariableValue(t, v), 0);
  };
  const auto bits = [&](const TCvdVariant& value) {
    std::vector<std::pair<TMelloType, int64_t>> b{{value.ValueType(), value.Data()}};
    for (uint16_t v : vars) {
      TCvdVariant x;
      uint16_t l = 0;
      (void)env.variables->EvaluateVariable(v, 3, x, l);
      b.emplace_back(x.ValueType(), x.Data());
    }
    return b;
  };
  using F = TCvdIntegerForm;
  const struct {
    std::string Code;
    F Form;
    int64_t X, Y;
  } expressions[] = {
      {Var(x) + set + Var(x) + "+" + Var(y) + "*" + Int(3) + "-" + Int(1), F::kAssign, 5, 7},
      {Var(x) + set + "(" + Var(x) + "-" + Var(y) + ")*(" + Var(y) + "+" + Int(2) + ")", F::kAssign, 5, 7},
      {Var(x) + set + Var(y) + "-" + Var(x) + "*" + Int(3), F::kAssign, 5, 7},
      {Var(x) + set + Var(x) + "-(" + Var(y) + "-(" + Var(x) + "*" + Int(2) + "))", F::kAssign, 5, 7},
      {Var(x) + set + Int(2) + "*(" + Var(y) + "-" + Int(1) + ")-" + Var(x), F::kAssign, INT64_MIN, 3},
      {Var(x) + set + Var(x) + "*" + Int(2) + "-" + Var(y) + "*" + Int(3) + "+" + Var(x) + "*" + Var(y), F::kAssign,
       5, 7},
      {Var(x) + set + Var(x) + "*" + Var(y), F::kAssign, INT64_MAX, 3},  // wraps
      {Var(x) + set + "-" + Var(x), F::kAssign, INT64_MIN, 0},
      {Var(y) + "*" + Int(2) + "+" + Int(1), F::kValue, 0, 20},
      {"-(" + Var(x) + "+" + Int(1) + ")", F::kValue, 41, 0},
      // Declined at run time: the target or an operand is no Integer.
      {Var(r) + set + Var(x) + "*" + Int(2), F::kAssign, 21, 0},
      {Var(t) + set + Var(x) + "+" + Int(1), F::kAssign, 1, 0},
      {Var(c) + set + Var(x), F::kAssign, 1, 0},
      // No integer form: a Real, a division, a text. (Last: storing a Real
      // makes x a Real variable, whose stores the form leaves alone.)
      {Var(x) + set + Var(x) + "+" + Real(0.5), F::kNone, 1, 2},
      {Var(x) + set + Var(x) + "/" + Int(2), F::kNone, 9, 2},
      {Var(x) + set + Var(x) + "+" + Str(u"a"), F::kNone, 9, 2},
      {Var(x) + set + Var(x) + "+" + Var(r), F::kAssign, 1, 2},
      {Var(x) + set + Var(x) + "+" + Int(1), F::kAssign, 1, 2},
  };
  for (const auto& e : expressions) {
    SCOPED_TRACE(::testing::PrintToString(e.Code));
    const std::unique_ptr<TCvdDecodedCode> tree = DecodeCode(e.Code);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->IntegerForm, e.Form);
    start(e.X, e.Y);
    TCvdVariant general;
    const uint16_t generalError = s.EvaluateKept(0, e.Code, nullptr, nullptr, general);
    const auto generalBits = bits(general);
    // Twice: the second run from the variables the first one found.
    for (int run = 0; run < 2; ++run) {
      start(e.X, e.Y);
      TCvdVariant kept;
      EXPECT_EQ(s.EvaluateKept(0, e.Code, tree.get(), nullptr, kept), generalError);
      EXPECT_EQ(bits(kept), generalBits);
    }
  }
  const struct {
    std::string Code;
    bool Form;
    int64_t X, Y;
  } conditions[] = {
      {Var(x) + Op(uint8_t{0x81}) + "(" + Var(y) + ")", true, 3, 3},
      {Var(x) + Op(uint8_t{0x81}) + "(" + Var(y) + ")", true, 4, 3},
      {Var(x) + Op(uint8_t{0x80}) + Var(y) + "-" + Int(1), true, 3, 5},
      {Var(x) + Op(uint8_t{0x82}) + Int(7), true, 7, 0},
      {Var(x) + Op(uint8_t{0x83}) + Int(7), true, 7, 0},
      {Var(x) + "*" + Var(y) + Op(uint8_t{0x84}) + Int(12), true, 3, 4},
      {Var(x) + Op(uint8_t{0x85}) + "-" + Var(y), true, -3, 4},
      // Declined at run time: a Real, a text.
      {Var(x) + Op(uint8_t{0x85}) + Var(r), true, 1, 0},
      {Var(x) + "+" + Real(0.5) + Op(uint8_t{0x85}) + Var(y), false, 1, 0},
      {Var(t) + Op(uint8_t{0x82}) + Var(x), true, 1, 0},
  };
  for (const auto& k : conditions) {
    SCOPED_TRACE(::testing::PrintToString(k.Code));
    const std::unique_ptr<TCvdDecodedCode> tree = DecodeCondition(k.Code);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->IntegerForm == F::kCompare, k.Form);
    start(k.X, k.Y);
    uint16_t generalError = 0, keptError = 0;
    const bool general = s.TestConditionKept(0, k.Code, nullptr, nullptr, generalError);
    EXPECT_EQ(s.TestConditionKept(0, k.Code, tree.get(), nullptr, keptError), general);
    EXPECT_EQ(keptError, generalError);
  }
  // A counted loop's step and test in one go, and one after the other, on
  // Integer variables of their own.
  const uint16_t i = Declare("i", mtInteger), n = Declare("n", mtInteger);
  vars = {i, n};
  const std::string step = Var(i) + set + Var(i) + "+" + Int(1);
  const std::string test = Var(i) + Op(uint8_t{0x81}) + "(" + Var(n) + ")";
  const std::unique_ptr<TCvdDecodedCode> stepTree = DecodeCode(step), testTree = DecodeCondition(test);
  for (const int64_t from : {int64_t{4}, int64_t{5}, INT64_MAX}) {
    Set(i, from);
    Set(n, 5);
    TCvdVariant general;
    ASSERT_EQ(s.EvaluateKept(0, step, nullptr, nullptr, general), 0);
    uint16_t error = 0;
    const bool holds = s.TestConditionKept(0, test, nullptr, nullptr, error);
    const auto generalBits = bits(general);
    Set(i, from);
    Set(n, 5);
    TCvdVariant kept;
    bool keptHolds = !holds;
    EXPECT_EQ(s.KeptCountStep(*stepTree, *testTree, kept, keptHolds), TCvdCoreSolver::TKeptStep::kBoth);
    EXPECT_EQ(keptHolds, holds);
    EXPECT_EQ(bits(kept), generalBits);
  }
}

}  // namespace
}  // namespace cvd::test
