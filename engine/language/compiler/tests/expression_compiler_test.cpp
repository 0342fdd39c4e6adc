// The expression and condition compiler: the byte code's own worked
// examples compiled from their source texts, the edge cases of the
// grammar and the name resolution, and every error with its argument and
// position as the services keep them.
#include "engine/language/compiler/expression_compiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/language/compiler/tests/compiler_fixture.h"
#include "engine/language/testing/script_class_doubles.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/values/byte_code.h"
#include "engine/language/values/mello_types.h"
#include "platform/os/text_codec.h"

namespace cvd {

// The fuzz target's body (fuzz_expression_compiler.cpp).
int FuzzExpressionCompiler(const uint8_t* data, size_t size);

namespace {

using namespace test;

// Bytes by value.
std::string B(std::initializer_list<int> bytes) {
  // The cast keeps the low byte of each value, so character literals and numbers up to 255 can be
  // mixed freely.
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}
// A column reference is four bytes, with the column number low byte first: column 3 of table 1 is
// B9 01 03 00. The length fields in the expected codes below count these four bytes.
std::string Col(int table, int column) { return B({0xB9, table, column & 0xFF, column >> 8}); }
// Three bytes, again low byte first. Variable numbers are handed out by the store, so the tests
// build this from the number returned and not from a constant.
std::string Var(int number) { return B({0xFF, number & 0xFF, number >> 8}); }
// The 16-bit length counts characters, while each character takes two bytes: "x" becomes 41 01 00
// 78 00. The zero high byte makes this right for ASCII text and nothing wider.
std::string Str(const std::string& ascii) {
  std::string s = B({'A', static_cast<int>(ascii.size() & 0xFF), static_cast<int>(ascii.size() >> 8)});
  for (char c : ascii) s += B({c, 0});
  return s;
}

// A source text and the code it compiles to.
struct TGolden {
  TCompileKind kind;
  std::u16string source;
  std::string code;
};

// Googletest builds a new fixture object for each test, so variables, procedures and statistic
// functions declared in one test are unknown to the next. Cases within one test share the store,
// and names declared for one case are visible to the others.
class ExpressionCompiler : public ::testing::Test, protected TCompilerSession {
 protected:
  // Each compiles whole, to exactly its code.
  void ExpectCompiles(const std::vector<TGolden>& cases) {
    for (const TGolden& c : cases) {
      SCOPED_TRACE(std::string(c.source.begin(), c.source.end()));
      std::string code;
      // A failed compile leaves this helper and skips the remaining cases, but the calling test
      // goes on after the call.
      ASSERT_EQ(CompileSource(c.kind, c.source, code), 0) << ErrorDump();
      EXPECT_EQ(CodeHex(code), CodeHex(c.code));
      // Independent of the expected bytes: the readers' own walk must also find nothing but whole
      // elements.
      EXPECT_EQ(CheckCode(code), 0);
    }
  }
};

TEST_F(ExpressionCompiler, WorkedExamplesCompileToTheirBytes) {
  const int T = kOrders;
  const int x = DeclareInteger("x");
  const int y = DeclareInteger("y");
  const int n = DeclareInteger("n");
  // After "," or "\" comes FC with the 16-bit byte length of the right side: Age > 30 takes 4 + 3
  // = 7. The list after E0 has a 32-bit length, here 5 for two numbers and a comma. A path after
  // FE gives its number of links, then one more table and column entry than that. In Choice, 15
  // equals the length of all arguments with commas, 3 + 1 + 5 + 1 + 5, while 5 and 11 are one more
  // than the offsets 4 and 10 at which 'a' and 'b' begin.
  ExpectCompiles({
      {kExpression, u"a + b * 2", Col(T, kA) + "+" + Col(T, kB) + "*" + B({'D', 2})},
      {kCondition, u"Name = 'x', Age > 30 \\ Vip",
       Col(T, kName) + B({0x82}) + Str("x") + "," + B({0xFC, 7, 0}) + Col(T, kAge) +
           B({0x85, 'D', 30}) + "\\" + B({0xFC, 4, 0}) + Col(T, kVip)},
      {kExpression, u"Upper(Name)", B({0xC9, 3}) + "(" + Col(T, kName) + ")"},
      {kAssignment, u"x := y + 1", Var(x) + B({0xFD}) + Var(y) + "+" + B({'D', 1})},
      {kCondition, u"k in [1, 2]", Col(T, kK) + B({0x8A, 0xE0, 5, 0, 0, 0, 'D', 1, ',', 'D', 2})},
      {kExpression, u"Cust.Region.Area",
       B({0xFE, 2, kOrders, kCust, 0, kCustomers, kRegion, 0, kRegions, kArea, 0})},
      {kExpression, u"Choice(n, 'a', 'b')",
       B({0xD5, 3, 0, 5, 0, 11, 0, 15, 0}) + Var(n) + "," + Str("a") + "," + Str("b")},
  });
}

TEST_F(ExpressionCompiler, SumBecomesOneStatisticFunctionPerArgumentAndLevel) {
  std::string sum;
  ASSERT_EQ(CompileSource(kExpression, u"Sum(Price)", sum), 0) << ErrorDump();
  // The aggregate leaves a plain variable reference in the code; its own opcode E3 moves into the
  // name of the statistic function.
  ASSERT_EQ(sum.size(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(sum[0]), 0xFF);
  EXPECT_EQ(sum.find('\xE3'), std::string::npos);
  // The casts to uint8_t matter: where char is signed, a byte from 0x80 up would extend its sign
  // and set the upper bits of the number.
  const uint16_t number = static_cast<uint8_t>(sum[1]) | static_cast<uint8_t>(sum[2]) << 8;
  ASSERT_TRUE(store.IsStatisticFunction(number));
  std::string name;
  TMelloType type = 0;
  ASSERT_TRUE(store.GetVariableNameAndType(number, name, type));
  // The name is itself code: E3, the 16-bit length of the argument, then the argument. Equal
  // arguments therefore give equal names, which is how a second Sum(Price) can be matched to the
  // first.
  EXPECT_EQ(CodeHex(name), CodeHex(B({0xE3, 4, 0}) + Col(kOrders, kPrice)));
  EXPECT_EQ(type, mtFloat);
  const TCvdDefinition definition = store.GetVariableDefinition(number);
  // One bit per relation handle, so Orders with handle 1 gives the value 2.
  EXPECT_EQ(definition[0], 1 << kOrders);

  std::string again;
  // The same aggregate in another expression must reuse the variable number, so the code starts
  // with the very bytes of the first compile.
  ASSERT_EQ(CompileSource(kExpression, u"Sum(Price) + 1", again), 0);
  EXPECT_EQ(CodeHex(again), CodeHex(sum + "+" + B({'D', 1})));
  std::string level1;
  // The level in brackets is part of the function's identity: same argument, different variable.
  ASSERT_EQ(CompileSource(kExpression, u"Sum[1](Price)", level1), 0);
  EXPECT_NE(level1, sum);

  // An aggregate over an aggregate carries the inner one's relations and
  // the mark of handle 0.
  std::string outer;
  ASSERT_EQ(CompileSource(kExpression, u"Max(Sum(Price))", outer), 0) << ErrorDump();
  const uint16_t outerNumber = static_cast<uint8_t>(outer[1]) | static_cast<uint8_t>(outer[2]) << 8;
  // Bit 1 for Orders and bit 0 for the nested aggregate make 3.
  EXPECT_EQ(store.GetVariableDefinition(outerNumber)[0], (1 << kOrders) | 1);
}

TEST_F(ExpressionCompiler, AggregateResultTypes) {
  const struct {
    std::u16string source;
    TMelloType type;  // 0: error 139
  } cases[] = {
      {u"Count(Name)", mtInteger}, {u"ZCount(Shipped)", mtInteger}, {u"Avg(Qty)", mtFloat},
      {u"Mean(Price)", mtFloat},   {u"Max(Shipped)", mtDate},       {u"First(Qty)", mtInteger},
      {u"Sum(Name)", 0},           {u"Avg(Shipped)", 0},            {u"Min(Name)", 0},
      // Not a single column: the trial evaluation answers.
      {u"Sum(Qty * 2)", mtFloat},
  };
  // Set before the loop because the trial evaluator's answer decides the type of Sum(Qty * 2).
  // Counts are Integer whatever the column holds, averages are Float even over an Integer column,
  // and Max and First keep the column's type.
  SetVariantFloat(trial.answer, false, mtFloat, 1.5);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source.begin(), c.source.end()));
    std::string code;
    const int16_t rc = CompileSource(kExpression, c.source, code);
    if (c.type == 0) {
      EXPECT_EQ(rc, -kErrAggregateNotNumeric);
      continue;
    }
    ASSERT_EQ(rc, 0) << ErrorDump();
    const uint16_t number = static_cast<uint8_t>(code[1]) | static_cast<uint8_t>(code[2]) << 8;
    std::string name;
    TMelloType type = 0;
    ASSERT_TRUE(store.GetVariableNameAndType(number, name, type));
    EXPECT_EQ(type, c.type);
  }
  // One call over all cases shows that single columns get their type from the column definition.
  // The evaluator receives the argument's code alone, without the aggregate around it.
  ASSERT_EQ(trial.calls.size(), 1u);
  EXPECT_EQ(CodeHex(trial.calls[0]), CodeHex(Col(kOrders, kQty) + "*" + B({'D', 2})));
}

TEST_F(ExpressionCompiler, GrammarEdgeCases) {
  const int T = kOrders;
  // Both bounds are 3, so the indexes 1 and 2 used below lie inside the array.
  const int arr = DeclareArray("arr", 2);
  const int ole = store.DeclareVariable("ole", false, mtOleObject);
  const uint16_t proc = DeclareProcedure("Compute");
  ExpectCompiles({
      {kExpression, u"a + b * Qty", Col(T, kA) + "+" + Col(T, kB) + "*" + Col(T, kQty)},
      {kCondition, u"a = 1, b = 2 \\ k = 3",
       Col(T, kA) + B({0x82, 'D', 1, ',', 0xFC, 7, 0}) + Col(T, kB) +
           B({0x82, 'D', 2, '\\', 0xFC, 7, 0}) + Col(T, kK) + B({0x82, 'D', 3})},
      {kCondition, u"~(a = 1, b = 2)",
       B({'~', '('}) + Col(T, kA) + B({0x82, 'D', 1, ',', 0xFC, 7, 0}) + Col(T, kB) +
           B({0x82, 'D', 2, ')'})},
      {kCondition, u"k < (a + b)", Col(T, kK) + B({0x80, '('}) + Col(T, kA) + "+" + Col(T, kB) + ")"},
      {kCondition, u"k in [1, 2, 3]",
       Col(T, kK) + B({0x8A, 0xE0, 8, 0, 0, 0, 'D', 1, ',', 'D', 2, ',', 'D', 3})},
      {kCondition, u"Price von 10 bis 20", Col(T, kPrice) + B({0x7F, 'D', 10, 0x81, 'D', 20})},
      {kCondition, u"Name like 'a*' oder Name has 'b' und not Vip",
       Col(T, kName) + B({0x87}) + Str("a*") + B({'\\', 0xFC, 19, 0}) + Col(T, kName) +
           B({0x86}) + Str("b") + B({',', 0xFC, 5, 0, '~'}) + Col(T, kVip)},
      {kExpression, u"255 + 256 + 65536 - -1",
       B({'D', 255, '+', 'C', 0, 1, '+', 'B', 0, 0, 1, 0, 0, 0, 0, 0, '-', '-', 'D', 1})},
      {kExpression, u"''", B({'A', 0, 0})},
      {kExpression, u"'it''s'", Str("it's")},
      {kExpression, u"TRUE + ja + False + nein + null", B({'D', 1, '+', 'D', 1, '+', 'D', 0, '+', 'D', 0, '+', '?'})},
      {kExpression, u"a Mod 3 div 2", Col(T, kA) + B({0x99, 'D', 3, 0x9A, 'D', 2})},
      {kExpression, u"Upper", B({0xC9, 3})},
      {kExpression, u"Name[2, 3]", Col(T, kName) + B({'[', 'D', 2, ',', 'D', 3, ']'})},
      {kExpression, u"arr[1, 2]", B({0xFB, arr & 0xFF, arr >> 8, 2, '[', 'D', 1, ',', 'D', 2, ']'})},
      {kExpression, u"ole.Caption(1)",
       Var(ole) + "." + B({0xB8, 7, 0}) + Str("Caption").substr(3) + B({'(', 'D', 1, ')'})},
      {kExpression, u"Compute(1, a)", B({0xDF, proc & 0xFF, proc >> 8, '(', 'D', 1, ','}) + Col(T, kA) + ")"},
      {kExpression, u"Default", B({0xDF, 0, 0})},
      {kExpression, u"Customers", B({'E', kCustomers})},
      {kExpression, u"Customers.Name", Col(kCustomers, kCustName)},
      {kExpression, u"Customers.Region.Area",
       B({0xFE, 1, kCustomers, kRegion, 0, kRegions, kArea, 0})},
      // A relation column leads straight to its target table.
      {kExpression, u"Items.Title", B({0xFE, 1, kOrders, kItems, 0, kProducts, kTitle, 0})},
      {kExpression, u"1.5.2024", B({'_', 0xA1, 0xD0, 0x0F, 0x00})},
      {kCondition, u"Sel(Qty > 1)",
       B({0xD8, 1 << kOrders}) + std::string(31, '\0') + B({7}) + Col(T, kQty) + B({0x85, 'D', 1})},
      {kExpression, u"LinkSum(Customers.Name, 2)",
       B({0xDE, 1 << kCustomers}) + std::string(31, '\0') + B({7}) + Col(kCustomers, kCustName) +
           B({',', 'D', 2})},
      // The bracket of Sel is its own: the condition after it goes on.
      {kCondition, u"Sel(Vip), Vip",
       B({0xD8, 1 << kOrders}) + std::string(31, '\0') + B({4}) + Col(T, kVip) +
           B({',', 0xFC, 4, 0}) + Col(T, kVip)},
  });
}

// The whole source is compiled: blanks and ".." end it, nothing else does.
TEST_F(ExpressionCompiler, TheWholeSourceIsOneExpression) {
  const int T = kOrders;
  ExpectCompiles({
      {kExpression, u"a + 1  \t", Col(T, kA) + B({'+', 'D', 1})},
      {kExpression, u"a + 1 .. b", Col(T, kA) + B({'+', 'D', 1})},
      {kCondition, u"(a = 1)", B({'('}) + Col(T, kA) + B({0x82, 'D', 1, ')'})},
  });
}

TEST_F(ExpressionCompiler, UsedAndLinkRelations) {
  std::string code;
  // Fifteen steps are the most a path holds.
  std::u16string path = u"Cust.Region";
  // Cust and Region are two links and the 13 Parent steps make fifteen; Area is the column at the
  // end and does not count. Parent links Regions to itself, so the path can be made as long as
  // needed.
  for (int i = 0; i < 13; ++i) path += u".Parent";
  ASSERT_EQ(CompileSource(kExpression, path + u".Area", code), 0) << ErrorDump();
  EXPECT_EQ(static_cast<uint8_t>(code[1]), 15);
  EXPECT_EQ(CheckCode(code), 0);
  ASSERT_EQ(CompileSource(kExpression, u"Cust.Region.Area + Customers.Name", code), 0);
  // Orders is where the Cust path starts and Customers is named directly, so both are used
  // relations. Customers and Regions are reached through links. Customers is thus in both sets,
  // which come to 6 and 12.
  EXPECT_EQ(coder.UsedRelations[0], (1 << kOrders) | (1 << kCustomers));
  EXPECT_EQ(coder.LinkRelations[0], (1 << kCustomers) | (1 << kRegions));
}

// Stored code may also hold a relation column's path with an entry for
// its junction table; the readers step over both forms alike.
TEST_F(ExpressionCompiler, BothRelationPathFormsReadWhole) {
  std::string written;
  ASSERT_EQ(CompileSource(kExpression, u"Items.Title + 1", written), 0);
  // The same path with a link count of 2 and so three entries. Handle 9 is not registered in this
  // session, which does not matter, as the readers go by the count.
  const std::string withJunction =
      B({0xFE, 2, kOrders, kItems, 0, 9, 1, 0, kProducts, kTitle, 0, '+', 'D', 1});
  for (const std::string& code : {written, withJunction}) {
    EXPECT_EQ(CheckCode(code), 0);
    size_t next = 0;
    ASSERT_EQ(StepOverElement(code, 0, code.size(), next), 0);
    // The path's size follows from its count, 2 + 3 * (count + 1): the "+" is at 8 in the written
    // form and at 11 in the form with the junction table.
    EXPECT_EQ(code[next], '+');
  }
}

TEST(ExpressionCompilerCalls, ExternalCallsByName) {
  // Implements the names interface next to the table of calls itself; this second base is what
  // lets the coder find calls by name.
  class TCalls final : public TExternalCalls, public ICvdExternalCallNames {
   public:
    int16_t FindExternalCall(std::string_view name) const override {
      return name == "MessageBeep" ? 4 : -1;
    }
  };
  // Replaces the table of calls and forwards everything else to the null factory, so the services
  // have a complete language behind them.
  class TFactory final : public TCvdLanguageFactory {
   public:
    std::unique_ptr<TCvdVariables> CreateVariables(TCvdStack& stack, TCvdSorter& sorter) override {
      return NullLanguageFactory().CreateVariables(stack, sorter);
    }
    std::unique_ptr<TExternalCalls> CreateExternalCalls() override {
      return std::make_unique<TCalls>();
    }
    std::unique_ptr<TCvdCoder> CreateCoder(TCvdServices& services) override {
      return NullLanguageFactory().CreateCoder(services);
    }
    std::unique_ptr<TCvdSolver> CreateSolver(TCvdServices& services) override {
      return NullLanguageFactory().CreateSolver(services);
    }
    TCvdRamText& RamText() override { return NullLanguageFactory().RamText(); }
  } factory;
  {
    // The factory is declared outside this block and so outlives the engine parts, services, store
    // and coder that depend on it. Within the block they are destroyed in reverse order, the coder
    // first.
    TCvdEngineParts engine;
    engine.Add<TCvdLanguageFactory>(factory);
    TCvdServices services(TCvdSessionHandle{2}, &engine);
    TCvdLanguageVariables store(services.Stack(), services.Sorter());
    TCvdCoreCoder coder(services, store);
    EXPECT_EQ(coder.FindExternalCall("MessageBeep"), 4);
    EXPECT_EQ(coder.FindExternalCall("Other"), -1);
  }
  // A table of calls that declares no names answers none.
  TCompilerSession plain;
  EXPECT_EQ(plain.coder.FindExternalCall("MessageBeep"), -1);
}

TEST_F(ExpressionCompiler, VariableBeforeColumnExplicitNameAfter) {
  const int a = DeclareInteger("a");
  std::string code;
  // A bare name takes the variable, while {a} and $a ask for the column of that name.
  ASSERT_EQ(CompileSource(kExpression, u"a + {a} + $a", code), 0) << ErrorDump();
  EXPECT_EQ(CodeHex(code), CodeHex(Var(a) + "+" + Col(kOrders, kA) + "+" + Col(kOrders, kA)));
  const int only = DeclareInteger("onlyVar");
  // With no such column in Orders, the $ form falls back to the variable and does not fail.
  ASSERT_EQ(CompileSource(kExpression, u"$onlyVar", code), 0) << ErrorDump();
  EXPECT_EQ(CodeHex(code), CodeHex(Var(only)));
}

TEST_F(ExpressionCompiler, ResultTypeFollowsTheLastFactor) {
  const int ole = store.DeclareVariable("ole", false, mtOleObject);
  const int obj = store.DeclareVariable("obj", false, mtObject);
  ASSERT_GT(ole, 0);
  ASSERT_GT(obj, 0);
  std::string code;
  ASSERT_EQ(CompileSource(kExpression, u"obj", code), 0);
  EXPECT_EQ(coder.ResultType, mtObject);
  EXPECT_EQ(coder.ResultClassId(), kAnyObjectClassId);
  ASSERT_EQ(CompileSource(kExpression, u"ole.Value", code), 0);
  EXPECT_EQ(coder.ResultType, mtUntyped);
  EXPECT_EQ(coder.ResultClassId(), 0);
  // The last factor is the number 1, so the type of ole must not remain as the result.
  ASSERT_EQ(CompileSource(kExpression, u"ole + 1", code), 0);
  EXPECT_EQ(coder.ResultType, 0);
}

TEST_F(ExpressionCompiler, ErrorsWithArgumentAndPosition) {
  // 40000 characters fit the 16-bit count of a text, but take 80000 bytes, more than the 16-bit
  // length after "\" can hold. Doubled, the text exceeds its own count as well.
  const std::u16string longText(40000, u'x');
  std::u16string path = u"Cust.Region";
  // Cust, Region and 14 Parent steps make sixteen links, one more than a path holds.
  for (int i = 0; i < 14; ++i) path += u".Parent";
  std::u16string choice = u"Choice(1";
  for (int i = 0; i < 100; ++i) choice += u", 2";
  std::u16string nested(300, u'(');
  // 130 characters are 260 bytes, beyond the one-byte length that Sel gives its content.
  std::u16string sel = u"Sel(Name = '" + std::u16string(130, u'y') + u"')";
  // The position is 1-based and points just behind the last token read: in Sum[x](Price) the x is
  // character 5 and the position is 6. Error 45 names the token that was found, or nothing at the
  // end of the source. Error 56 mostly names the symbol that was expected.
  struct TCase {
    TCompileKind kind;
    std::u16string source;
    int code;
    std::u16string argument;
    int position;  // 0: not checked
  } cases[] = {
      {kCondition, u"~ ~a", 45, u"~", 4},
      {kCondition, u"Price von 10 20", 25, u"Price von 10 20", 16},
      {kExpression, u"Sum(Name)", 139, u"Sum", 10},
      {kExpression, u"Upper()", 45, u")", 8},
      {kExpression, u"Nothing", 14, u"Nothing", 8},
      {kExpression, u"$Nothing", 89, u"Nothing", 9},
      {kExpression, u"{No such}", 89, u"No such", 10},
      {kCondition, u"k in 1", 56, u"[", 7},
      {kCondition, u"k in [1, 2", 56, u"]", 11},
      {kCondition, u"k in []", 45, u"]", 8},
      {kExpression, u"(a + 1", 56, u")", 7},
      {kCondition, u"(a = 1", 56, u")", 7},
      {kExpression, u"Name.x", 144, u"Name", 6},
      {kExpression, u"Cust.Nothing", 50, u"Nothing", 13},
      {kExpression, u"Orders.Nothing", 14, u"Nothing", 15},
      {kExpression, u"Orders.+", 56, u"+", 9},
      {kExpression, u"3.x", 56, u".", 3},
      {kExpression, u"Sum[x](Price)", 55, u"x", 6},
      {kExpression, u"Sum[1.5](Price)", 25, u"1.5", 8},
      {kExpression, u"Sum[1(Price)", 56, u"]", 7},
      {kExpression, u"Sum[256](Price)", 60, u"", 8},
      {kExpression, u"Sum Price", 56, u"(", 10},
      {kExpression, u"Sum(Price", 56, u")", 10},
      {kExpression, u"Upper(Name;", 56, u",", 12},
      {kExpression, u"Choice(1 'a')", 56, u",", 13},
      {kExpression, u"Choice 1, 2", 56, u"(", 9},
      {kExpression, u"Compute(1", 56, u")", 10},
      {kCondition, u"Sel", 60, u"", 4},
      {kCondition, u"Exists Vip", 60, u"", 11},
      {kAssignment, u"x + 1", 56, u":=", 4},
      {kAssignment, u"1 := 2", 89, u"1", 2},
      {kExpression, u"Print(1)", 14, u"Print", 6},
      {kExpression, u"1.2.3.4", 41, u"1.2.3.4", 8},
      {kExpression, u"a +", 45, u"", 4},
      // Text left after a whole expression or condition is not dropped.
      {kExpression, u"1e400", 45, u"e400", 6},
      {kExpression, u"x as String", 45, u"as", 5},
      {kExpression, u"a + b c", 45, u"c", 8},
      {kExpression, u"1 'x'", 45, u"'x'", 6},
      {kExpression, u"Upper(Name))", 45, u")", 13},
      {kCondition, u"(a + b) > k", 45, u">", 10},
      {kCondition, u"a = 1 b", 45, u"b", 8},
      {kAssignment, u"x := 1 2", 45, u"2", 9},
      {kExpression, u"'" + longText + longText + u"'", 60, u"", 0},
      {kCondition, u"Vip \\ Name = '" + longText + u"'", 60, u"", 0},
      {kExpression, path + u".Area", 60, u"", 0},
      {kExpression, choice + u")", 60, u"", 0},
      {kExpression, nested, 60, u"", 0},
      {kCondition, nested, 60, u"", 0},
      {kCondition, sel, 60, u"", 0},
  };
  // Without x and Compute, cases such as x as String and Compute(1 would stop at the unknown name
  // and never reach the error they are meant for.
  DeclareInteger("x");
  DeclareProcedure("Compute");
  for (const TCase& c : cases) {
    // Some sources are tens of thousands of characters long, so the trace shows at most the first
    // 60.
    SCOPED_TRACE(std::string(c.source.begin(), c.source.begin() + std::min<size_t>(c.source.size(), 60)));
    std::string code;
    // Keeps an error of the previous case from being read as this one's.
    services->ClearError();
    EXPECT_EQ(CompileSource(c.kind, c.source, code), -c.code);
    EXPECT_EQ(services->ErrorCode(), -c.code);
    EXPECT_EQ(services->ErrorText(), os::WideToAnsi(c.argument));
    if (c.position != 0) {
      EXPECT_EQ(services->ErrorPosition(), c.position);
    }
    // The whole source is kept as context, even for the very long texts, and not just the part up
    // to the error.
    EXPECT_EQ(services->ErrorContext().size(), c.source.size());
    // What was written up to the error is whole elements only.
    EXPECT_EQ(CheckCode(code), 0) << CodeHex(code.substr(0, 40));
  }
}

TEST_F(ExpressionCompiler, StatisticFunctionInsideAProcedureIsItsLocal) {
  const uint16_t proc = DeclareProcedure("Report");
  // Variables made from here on belong to the running procedure.
  store.SetMark(module);
  store.ReleaseMark();
  // Tells the coder whose declarations a new statistic function belongs to.
  coder.CurrentProcedure = proc;
  std::string code;
  ASSERT_EQ(CompileSource(kExpression, u"Sum(Price)", code), 0) << ErrorDump();
  const uint16_t number = static_cast<uint8_t>(code[1]) | static_cast<uint8_t>(code[2]) << 8;
  // The reference looks the same in the code as a global one; the number range alone tells that it
  // is a local.
  EXPECT_GE(number, kFirstLocalNumber);
  // The function is also entered in the procedure's declarations, marked as a statistic and not as
  // a scalar.
  ASSERT_EQ(store.GetProcedure(proc)->Declarations.size(), 1u);
  EXPECT_EQ(store.GetProcedure(proc)->Declarations[0].Kind, kDeclStatistic);
  store.ReleaseLocalVariables();
}

// Members of the current object and of object values, and functions of a
// global class: Shape 1000 (Width a Real property, Child a Shape property,
// Draw a method), :App 1001 (Beep, an Integer function).
class ExpressionCompilerClasses : public ExpressionCompiler {
 protected:
  static TMemberAttributes Member(std::string name, TMelloType result, bool property) {
    TMemberAttributes m = testing::ScriptMember(std::move(name), {}, result);
    // Decides the opcode expected below: a property such as Width is read with B6, a method such
    // as Draw is called with B7.
    m.Flag1 = property;
    return m;
  }
  void SetUp() override {
    // The registry outlives a test, and the ids depend on what it holds. Starting empty makes
    // Shape 1000, which Child's result type and the tests rely on as a plain number. Shape must
    // also be registered before :App.
    ObjectClasses().Clear();
    testing::RegisterScriptClass(
        "Shape", {Member("Width", mtFloat, true), Member("Child", 1000, true), Member("Draw", 0, false)});
    testing::RegisterScriptClass(":App", {Member("Beep", mtInteger, false)});
  }
  void TearDown() override { ObjectClasses().Clear(); }
};

TEST_F(ExpressionCompilerClasses, MembersAndGlobalFunctions) {
  const int shape = store.DeclareVariable("s", false, 1000);
  ASSERT_GT(shape, 0);
  struct TCase {
    // With 0 there is no current object, and bare names go to variables, columns and global
    // functions.
    TMelloType objectClass;  // ResultType when the compile starts
    TCompileKind kind;
    std::u16string source;
    std::string code;
    TMelloType resultType;
  } cases[] = {
      {1000, kExpression, u"Width * 2", B({0xB6, 1, 0, '*', 'D', 2}), 0},
      {1000, kExpression, u"Child.Width", B({0xB6, 2, 0, '.', 0xB6, 1, 0}), mtFloat},
      {1000, kExpression, u"Child.Child", B({0xB6, 2, 0, '.', 0xB6, 2, 0}), 1000},
      {1000, kExpression, u"Draw(1)", B({0xB7, 3, 0, '(', 'D', 1, ')'}), 0},
      // A member of the current object comes before a column of that name.
      {1000, kExpression, u"Width + Price", B({0xB6, 1, 0, '+'}) + Col(kOrders, kPrice), 0},
      {0, kExpression, u"Beep + 1", B({0xE8, 110, 0, '+', 'D', 1}), 0},
      {0, kExpression, u"s.Child.Width", Var(shape) + B({'.', 0xB6, 2, 0, '.', 0xB6, 1, 0}), mtFloat},
      {0, kExpression, u"s", Var(shape), 1000},
      {1000, kAssignment, u"s := Width", Var(shape) + B({0xFD, 0xB6, 1, 0}), mtFloat},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.source.begin(), c.source.end()));
    // ResultType is both input and output: it names the class of the current object when the
    // compile starts and holds the type of the result afterwards. It has to be set for each case,
    // or the 1000 left by Child.Child would act as a current object in the next one. Members are
    // numbered from 1 in the order of registration, so Child is B6 02 00.
    coder.ResultType = c.objectClass;
    std::string code;
    ASSERT_EQ(CompileSource(c.kind, c.source, code), 0) << ErrorDump();
    EXPECT_EQ(CodeHex(code), CodeHex(c.code));
    EXPECT_EQ(coder.ResultType, c.resultType);
  }

  // The members of an object value or an assignment's target are not the
  // current object's: after them, a bare name is looked up as usual.
  const struct {
    TCompileKind kind;
    std::u16string source;
    int code;
    std::u16string argument;
  } errors[] = {
      {kExpression, u"s.Width + Width", 14, u"Width"},
      {kAssignment, u"s := Width", 14, u"Width"},
      {kExpression, u"s.Nothing", 50, u"Nothing"},
      {kExpression, u"s.1", 56, u"1"},
      {kExpression, u"Price.Width", 144, u"Price"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(std::string(e.source.begin(), e.source.end()));
    // No current object here. That is why s := Width, which compiles above with 1000, now fails on
    // Width: the class of the target s does not lend its members to the right side.
    coder.ResultType = 0;
    std::string code;
    EXPECT_EQ(CompileSource(e.kind, e.source, code), -e.code);
    EXPECT_EQ(services->ErrorText(), os::WideToAnsi(e.argument));
  }
}

// Random texts over the session's names and the grammar's symbols: the
// sanitizer build catches any read past the source or the code, and the
// fuzz body checks the written code is whole elements.
TEST(ExpressionCompilerFuzz, RandomTexts) {
  const int rounds = 20000 * testing_support::TestScale();
  // The fixed seed gives the same texts on every run, so a failure can be repeated; a larger scale
  // continues the same sequence.
  std::mt19937 rng(40);
  const char* words[] = {"Name", "Price", "Qty", "a", "b", "k", "Vip", "Cust", "Region", "Parent",
                         "Area", "Items", "Title", "Customers", "x", "n", "arr", "ole", "Compute",
                         "Sum", "Count", "Upper", "Choice", "Sel", "LinkSum", "Mod", "Div",
                         "in", "von", "bis", "und", "oder", "nicht", "True", "NULL", "Print",
                         "1", "2.5", "1.2.2000", "12:30", "'s'", "{a}", "$x", ".", ",", "(", ")",
                         "[", "]", "+", "-", "*", "/", "=", "<>", ":=", "~", "\\", "..", ";"};
  for (int i = 0; i < rounds; ++i) {
    // One of the characters 0, 1 or 2 goes ahead of the words, so the text is never empty even
    // when no word follows.
    std::string text(1, static_cast<char>('0' + rng() % 3));
    const size_t count = rng() % 14;
    for (size_t w = 0; w < count; ++w) {
      text += words[rng() % std::size(words)];
      // Without the blank, neighbours run together into tokens the list does not hold: "1" and
      // "2.5" become 12.5, "a" and "b" become ab.
      if (rng() % 2) text += ' ';
    }
    FuzzExpressionCompiler(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
}

}  // namespace
}  // namespace cvd
