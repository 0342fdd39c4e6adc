// The text compiler: texts compiled to the byte code they must give, the
// two name-resolution orders, the words with bracketed arguments and their
// checks, the errors with their arguments, code comparison and variable
// definitions.
#include "engine/language/compiler/text_compiler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/compiler/tests/compiler_fixture.h"
#include "engine/language/testing/script_class_doubles.h"
#include "engine/language/values/byte_code.h"
#include "engine/language/values/word_table.h"
#include "platform/os/text_codec.h"

namespace cvd {

// The fuzz target's body (fuzz_text_compiler.cpp).
int FuzzTextCompiler(const uint8_t* data, size_t size);

namespace {

using namespace test;

constexpr uint16_t kPaints = 5;
constexpr uint16_t kColor = 1;

std::string TcBytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}
std::string TcCol(int table, int column) { return TcBytes({0xB9, table, column & 0xFF, column >> 8}); }
std::string TcInt(int64_t v) {
  std::string c;
  AppendIntegerLiteral(c, v);
  return c;
}
std::string TcReal(double v) {
  std::string c;
  AppendRealLiteral(c, v);
  return c;
}
std::string TcStr(std::u16string_view s) {
  std::string c;
  (void)AppendStringLiteral(c, s);
  return c;
}
std::string TcVar(int number) { return TcBytes({0xFF, number & 0xFF, number >> 8}); }
std::string TcWord(const char* name) {
  uint8_t group = 0;
  uint8_t code = 0;
  EXPECT_TRUE(FindResWord(name, group, code)) << name;
  std::string c;
  if (group != 0) c.push_back(static_cast<char>(group));
  c.push_back(static_cast<char>(code));
  return c;
}

class TextCompiler : public ::testing::Test, public TCompilerSession {
 protected:
  TextCompiler() {
    relations.push_back(std::make_unique<TMemoryRelation>(*services, 5, "Paints.dat"));
    relations.back()->AddColumnPrototype(
        std::make_unique<TCvdEnumColumnDef>("Color", &colors_, 0u, ctEnum));
    relations.back()->Open(false);
    session->Register(kPaints, *relations.back());
    for (uint16_t h = 1; h <= kPaints; ++h) all_[h / 8] |= static_cast<uint8_t>(1u << (h % 8));
  }

  void SetStrict(bool on) { services->Solver()->SetStrictTypes(on); }
  TCvdRelationSet Only(std::initializer_list<uint16_t> handles) {
    TCvdRelationSet set{};
    for (uint16_t h : handles) set[h / 8] |= static_cast<uint8_t>(1u << (h % 8));
    return set;
  }
  // Text over every relation with Primary; the code written and the result.
  int16_t Text(std::u16string_view text, std::string& code, uint16_t primary = kOrders) {
    return TextIn(text, code, all_, primary);
  }
  int16_t TextIn(std::u16string_view text, std::string& code, const TCvdRelationSet& context,
                 uint16_t primary = kOrders) {
    position = 1;
    return coder.CompileTextAt(0, primary, context, code, used, text, position);
  }

  std::vector<std::string> colors_{"Red", "Green", "Blue"};
  TCvdRelationSet all_{};
  TCvdRelationSet used{};
  int32_t position = 1;
};

// ---- texts and their code ----

struct TTextGolden {
  const char16_t* text;
  std::string code;
};

TEST_F(TextCompiler, TextsCompileToTheirCode) {
  const int x = DeclareInteger("x");
  const uint8_t kEq = 0x82;
  const TTextGolden cases[] = {
      {u"a+b", TcCol(kOrders, kA) + "+" + TcCol(kOrders, kB)},
      // Everything after ".." is no part of the text.
      {u"a + b .. junk %", TcCol(kOrders, kA) + "+" + TcCol(kOrders, kB)},
      // Operators are copied, not parsed: the interpreter applies precedence.
      {u"Qty <= 3 & Age <> 2 | x",
       TcCol(kOrders, kQty) + TcBytes({0x81}) + TcInt(3) + "," + TcCol(kOrders, kAge) +
           TcBytes({0x83}) + TcInt(2) + TcBytes({0x86}) + TcVar(x)},
      {u"a >= b > a >< b # a < b", TcCol(kOrders, kA) + TcBytes({0x84}) + TcCol(kOrders, kB) +
                                       TcBytes({0x85}) + TcCol(kOrders, kA) + TcBytes({0x83}) +
                                       TcCol(kOrders, kB) + TcBytes({0x83}) + TcCol(kOrders, kA) +
                                       TcBytes({0x80}) + TcCol(kOrders, kB)},
      {u"x := 'it''s'", TcVar(x) + TcBytes({0xFD}) + TcStr(u"it's")},
      {u"^M", TcStr(u"\r")},
      {u"Name ? \"K*\"", TcCol(kOrders, kName) + TcBytes({0x87}) + TcStr(u"K*")},
      // Print layout: widths, alignment and options.
      {u"Name : 20 F", TcCol(kOrders, kName) + ":" + TcInt(20) + "F"},
      {u"L 10", "Y" + TcInt(10)},
      {u"R 7. Price", "Z" + TcInt(7) + "." + TcCol(kOrders, kPrice)},
      {u"Name:3_", TcCol(kOrders, kName) + ":" + TcInt(3) + "_"},
      {u"HL VL EVL VX C_Form", TcWord("HL") + TcWord("VL") + TcWord("EVL") + TcWord("VX") +
                                   TcWord("C_Form")},
      // L not followed by a blank is the start of a name.
      {u"Lower(Name)", TcWord("Lower") + "(" + TcCol(kOrders, kName) + ")"},
      // Literals.
      {u"D'1.2.2000'", TcReal(DateToDayNumber(EncodeDatePacked(2000, 2, 1)))},
      {u"D'1.2.2000_06:00'", TcReal(DateToDayNumber(EncodeDatePacked(2000, 2, 1)) + 0.25)},
      {u"T'12:00'", TcReal(0.5)},
      {u"12.5 + 3", TcReal(12.5) + "+" + TcInt(3)},
      {u"True, Nein, NULL", TcInt(1) + "," + TcInt(0) + "," + "?"},
      // Words: "and" and "Mod" are words of the table.
      {u"a Mod 2 and b", TcCol(kOrders, kA) + TcWord("Mod") + TcInt(2) + TcWord("and") +
                             TcCol(kOrders, kB)},
      {u"Default", TcBytes({0xDF, 0, 0})},
      {u"Name as String", TcCol(kOrders, kName) + TcBytes({0xBA, mtString, 0})},
      // Value lists are nested compiles.
      {u"Qty in [1, 2]", TcCol(kOrders, kQty) + TcWord("in") + TcBytes({0xE0, 5, 0, 0, 0}) +
                             TcInt(1) + "," + TcInt(2)},
      // A column of another relation of the context by its table's name.
      {u"Customers.Name", TcCol(kCustomers, kCustName)},
      {u"$Qty + {Price}", TcCol(kOrders, kQty) + "+" + TcCol(kOrders, kPrice)},
      // A link path.
      {u"Cust.Name", TcBytes({0xFE, 1, kOrders, kCust, 0, kCustomers, kCustName, 0})},
      {u"Cust.Region.Area", TcBytes({0xFE, 2, kOrders, kCust, 0, kCustomers, kRegion, 0, kRegions,
                                     kArea, 0})},
      // An enumeration label after its column.
      {u"Paints.Color = Red", TcCol(kPaints, kColor) + TcBytes({kEq}) + TcInt(1)},
      {u"Blue", TcInt(3)},
      // A table and, in brackets after it, its columns by name alone.
      {u"Customers(Region)", TcBytes({'E', kCustomers}) + "(" + TcCol(kCustomers, kRegion) + ")"},
  };
  for (const TTextGolden& c : cases) {
    std::string code;
    ASSERT_EQ(Text(c.text, code), 0) << os::WideToAnsi(c.text) << ": " << ErrorDump();
    EXPECT_EQ(CodeHex(code), CodeHex(c.code)) << os::WideToAnsi(c.text);
  }
}

TEST_F(TextCompiler, PositionAndUsedRelationsComeBack) {
  std::string code;
  ASSERT_EQ(Text(u"Cust.Name + Products.Title ..x", code), 0);
  EXPECT_EQ(position, 31);
  // The first table of a path and the tables named; not the path's others.
  EXPECT_EQ(used, Only({kOrders, kProducts}));
  // A start position leaves out what lies before it.
  position = 5;
  ASSERT_EQ(coder.CompileTextAt(0, kOrders, all_, code, used, u"zzz a", position), 0);
  EXPECT_EQ(code, TcCol(kOrders, kA));
  // The seam's form: Kind carries the start position in and out.
  uint16_t kind = 1;
  ASSERT_EQ(coder.CompileText(0, kOrders, all_, code, used, u"b", kind), 0);
  EXPECT_EQ(code, TcCol(kOrders, kB));
  EXPECT_EQ(kind, 2);
}

// ---- name resolution ----

TEST_F(TextCompiler, StrictTypingDecidesBetweenWordsAndVariables) {
  const int upper = DeclareInteger("Upper");
  std::string code;
  SetStrict(false);
  ASSERT_EQ(Text(u"Upper", code), 0);
  EXPECT_EQ(code, TcWord("Upper"));
  SetStrict(true);
  ASSERT_EQ(Text(u"Upper", code), 0);
  EXPECT_EQ(code, TcVar(upper));
  SetStrict(false);
}

TEST_F(TextCompiler, AmbiguousColumnIsError174) {
  std::string code;
  // Name is a column of Orders and of Customers, and not of Products.
  EXPECT_EQ(TextIn(u"Name", code, Only({kOrders, kCustomers}), kProducts), -kErrAmbiguousIdentifier);
  EXPECT_EQ(services->ErrorCode(), -kErrAmbiguousIdentifier);
  EXPECT_EQ(services->ErrorText(), "Name");
  // One relation of the context has it: no doubt.
  ASSERT_EQ(TextIn(u"Name", code, Only({kCustomers}), kProducts), 0);
  EXPECT_EQ(code, TcCol(kCustomers, kCustName));
  // The primary relation's own column wins over the others.
  ASSERT_EQ(TextIn(u"Name", code, Only({kOrders, kCustomers}), kOrders), 0);
  EXPECT_EQ(code, TcCol(kOrders, kName));
}

// ---- bracketed words ----

TEST_F(TextCompiler, AggregatesBecomeStatisticVariables) {
  std::string sum;
  std::string levelled;
  ASSERT_EQ(Text(u"Sum(Price)", sum), 0) << ErrorDump();
  ASSERT_EQ(Text(u"Sum[2](Price)", levelled), 0) << ErrorDump();
  ASSERT_EQ(sum.size(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(sum[0]), 0xFF);
  EXPECT_NE(sum, levelled);
  // The same aggregate again is the same variable.
  std::string again;
  ASSERT_EQ(Text(u"Sum( Price )", again), 0);
  EXPECT_EQ(again, sum);
  // Levels belong to codes 4 to 10 only.
  EXPECT_EQ(Text(u"First[2](Price)", again), -kErrTooFewArguments);
  EXPECT_EQ(Text(u"Sum[2(Price)", again), -kErrExpected);
  EXPECT_EQ(Text(u"Sum()", again), -kErrTooFewArguments);
  EXPECT_EQ(Text(u"Sum Price", again), -kErrTooFewArguments);
}

TEST_F(TextCompiler, UserAggregatesShareOneVariablePerClassAndArgument) {
  ObjectClasses().Clear();
  const int32_t avg = testing::RegisterScriptClass(
      "Avg", {testing::ScriptMember("Reset"), testing::ScriptMember("Calculate", {}, mtFloat)});
  ASSERT_GE(avg, 1000);
  std::string code;
  // No object for the instance: nothing is declared.
  SetStrict(true);
  EXPECT_EQ(Text(u"Avg(Price)", code), -kErrBadObjectReference);
  trial.NextObject = 7;
  ASSERT_EQ(Text(u"Avg(Price)", code), 0) << ErrorDump();
  ASSERT_EQ(code.size(), 3u);
  const auto number = static_cast<uint16_t>(static_cast<uint8_t>(code[1]) | static_cast<uint8_t>(code[2]) << 8);
  std::string name;
  TMelloType type = 0;
  ASSERT_TRUE(store.GetVariableNameAndType(number, name, type));
  EXPECT_EQ(name, TcBytes({0xEC, avg & 0xFF, avg >> 8, '(', 0xB9, kOrders, kPrice, 0, ')'}));
  EXPECT_EQ(type, mtFloat);
  EXPECT_TRUE(used == TCvdRelationSet{}) << "the text reads only the variable";
  std::string again;
  ASSERT_EQ(Text(u"Avg (Price)", again), 0);
  EXPECT_EQ(again, code);
  EXPECT_EQ(trial.NextObject, 8) << "one object for both uses";
  // Without strict typing the built-in aggregate of that name comes first.
  SetStrict(false);
  ASSERT_EQ(Text(u"Avg(Price)", again), 0);
  ASSERT_TRUE(store.GetVariableNameAndType(
      static_cast<uint16_t>(static_cast<uint8_t>(again[1]) | static_cast<uint8_t>(again[2]) << 8), name,
      type));
  EXPECT_EQ(static_cast<uint8_t>(name[0]), 0xE3);  // the aggregate group
  ObjectClasses().Clear();
}

TEST_F(TextCompiler, ChoiceTakesItsEntriesFromTheCheck) {
  // Choice(Qty, 'a', 'b'): the list is 16 bytes; the check answers one
  // character per entry (after each separator, then the end).
  const std::string list = TcCol(kOrders, kQty) + "," + TcStr(u"a") + "," + TcStr(u"b");
  ASSERT_EQ(list.size(), 16u);
  SetVariantString(trial.answer, std::u16string{6, 12, 17}, false);
  std::string code;
  ASSERT_EQ(Text(u"Choice(Qty, 'a', 'b')", code), 0) << ErrorDump();
  ASSERT_FALSE(trial.calls.empty());
  EXPECT_EQ(CodeHex(trial.calls.back()), CodeHex("\xD6" + list));
  EXPECT_EQ(CodeHex(code), CodeHex(TcBytes({0xD5, 3, 0, 6, 0, 12, 0, 17, 0}) + list + TcBytes({0})));
  EXPECT_EQ(CheckCode(code), 0);
  // A single expression is no choice.
  SetVariantString(trial.answer, std::u16string{5}, false);
  EXPECT_EQ(Text(u"Choice(Qty)", code), -kErrTooFewArguments);
}

TEST_F(TextCompiler, NLoopIsCheckedInItsStoredForm) {
  const int i = DeclareInteger("i");
  std::string code;
  ASSERT_EQ(Text(u"NLoop(i, 3, Print(i))", code), 0) << ErrorDump();
  const std::string body = TcVar(i) + "," + TcInt(3) + "," + TcBytes({0xD2, 3}) + TcVar(i);
  const std::string element = TcBytes({0xD7, 0xFA, static_cast<int>(body.size())}) + body + TcBytes({0});
  EXPECT_EQ(CodeHex(code), CodeHex(element));
  EXPECT_EQ(CodeHex(trial.calls.back()), CodeHex(element));
  EXPECT_EQ(CheckCode(code), 0);
}

TEST_F(TextCompiler, RecordSetWordsCarryTheirRelations) {
  std::string code;
  ASSERT_EQ(Text(u"?\?(Qty > 1)", code), 0) << ErrorDump();
  std::string expected;
  ASSERT_EQ(AppendRecordSetRoutine(expected, TCvdCodeKind::kSel, Only({kOrders}),
                                   TcCol(kOrders, kQty) + TcBytes({0x85}) + TcInt(1)),
            0);
  EXPECT_EQ(CodeHex(code), CodeHex(expected));
  // The S suffix.
  ASSERT_EQ(Text(u"CountRecs(Customers)S", code), 0) << ErrorDump();
  EXPECT_EQ(static_cast<uint8_t>(code.back()), 'G');
  EXPECT_EQ(CheckCode(code), 0);
}

TEST_F(TextCompiler, ExecMacroNeedsAKnownModule) {
  std::string code;
  EXPECT_EQ(Text(u"ExecMacro(Unknown x := 1)", code), -kErrModuleNotFound);
  EXPECT_EQ(services->ErrorText(), "Unknown");
  const int x = DeclareInteger("x");
  int left = 0;
  coder.OnEnterModule = [](std::string_view name) { return name == "Tools"; };
  coder.OnLeaveModule = [&] { ++left; };
  ASSERT_EQ(Text(u"ExecMacro( Tools x := 1 )", code), 0) << ErrorDump();
  EXPECT_EQ(CodeHex(code), CodeHex(TcWord("ExecMacro") + "(" + TcStr(u"Tools") + TcVar(x) +
                               TcBytes({0xFD}) + TcInt(1) + ")"));
  EXPECT_EQ(left, 1);
}

// ---- errors ----

struct TTextError {
  const char16_t* text;
  int code;
  const char* argument;
};

TEST_F(TextCompiler, ErrorsCarryCodeAndArgument) {
  const TTextError cases[] = {
      {u"Nonsense + 1", kErrUnknownIdentifier, "Nonsense"},
      {u"D'31.2.2000'", kErrInvalidDate, "31.2.2000"},
      {u"'open", kErrIncompleteExpression, "'open"},
      {u"a % b", kErrTextNotAllowed, "%"},
      {u"(a + b", kErrIncompleteExpression, ")"},
      {u"1.2.3.4", kErrIncompleteExpression, "1.2.3.4"},
      {u"Name as Gadget", kErrUnknownType, "Gadget"},
      {u"@Who", kErrUnknownIdentifier, "Who"},
      {u"Cust.Nothing.More", kErrUnknownIdentifier, "Cust.Nothing.More"},
      {u"Cust.Region.Nothing", kErrNotAColumn, "Cust.Region.Nothing"},
      {u"Qty.Name", kErrSyntax, "Qty.Name"},
      {u"$Missing", kErrUnknownIdentifier, "Missing"},
  };
  for (const TTextError& c : cases) {
    std::string code;
    EXPECT_EQ(Text(c.text, code), -c.code) << os::WideToAnsi(c.text);
    EXPECT_EQ(services->ErrorCode(), -c.code) << os::WideToAnsi(c.text);
    EXPECT_EQ(services->ErrorText(), c.argument) << os::WideToAnsi(c.text);
  }
  // A class id that names no class stops before the first character.
  std::string code;
  position = 1;
  EXPECT_EQ(coder.CompileTextAt(4321, kOrders, all_, code, used, u"a", position),
            -kErrBadObjectReference);
}

// ---- code comparison and variable definitions ----

TEST_F(TextCompiler, SameCodeComparesCompiledCode) {
  EXPECT_TRUE(coder.SameCode(kOrders, u"a+b", u"a + b"));
  EXPECT_FALSE(coder.SameCode(kOrders, u"a+b", u"b+a"));
  // Failing the same way counts as the same.
  EXPECT_TRUE(coder.SameCode(kOrders, u"Nope", u"Nope"));
  EXPECT_FALSE(coder.SameCode(kOrders, u"Nope", u"'open"));
}

TEST_F(TextCompiler, VariableDefinitions) {
  TCvdVariableDefinition d;
  coder.ParseVariableDefinition(kOrders, "Total Price * 2", d);
  EXPECT_EQ(d.CompileError, kErrEqualsMissing);
  EXPECT_EQ(d.Name, "Total");

  SetVariantInteger(trial.answer, false, 4);
  coder.ParseVariableDefinition(kOrders, " Twice = Qty * 2", d);
  EXPECT_EQ(d.CompileError, 0);
  EXPECT_EQ(d.Code, TcCol(kOrders, kQty) + "*" + TcInt(2));
  EXPECT_EQ(d.ValueType, mtInteger);
  EXPECT_EQ(d.Used, Only({kOrders}));

  // A compile error moves the position on by where it stood in the
  // expression.
  coder.ParseVariableDefinition(kOrders, "Bad = Qty + Nope", d);
  EXPECT_EQ(d.CompileError, kErrUnknownIdentifier);
  EXPECT_EQ(d.Position, 4 + services->ErrorPosition());

  // No value: Integer, or error 161 with strict typing.
  ClearVariant(trial.answer);
  coder.ParseVariableDefinition(kOrders, "Empty = a", d);
  EXPECT_EQ(d.ValueType, mtInteger);
  EXPECT_EQ(d.EvaluationError, 0);
  SetStrict(true);
  coder.ParseVariableDefinition(kOrders, "Empty = a", d);
  EXPECT_EQ(d.EvaluationError, kErrNoValue);
  SetStrict(false);
}

TEST_F(TextCompiler, DeclareVariableUpToTheLastSlot) {
  SetVariantInteger(trial.answer, false, 1);
  TCvdRelationSet usedByAll{};
  uint16_t error = 0;
  const uint16_t first = coder.DeclareVariable(kOrders, "Twice = Qty * 2", usedByAll, error);
  ASSERT_EQ(error, 0);
  ASSERT_GT(first, 0);
  EXPECT_EQ(usedByAll, Only({kOrders}));
  // The same name again finds the variable and redefines it.
  EXPECT_EQ(coder.DeclareVariable(kOrders, "Twice = a", usedByAll, error), first);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(store.GetVariableDefinition(first)[kOrders / 8] & (1 << kOrders), 1 << kOrders);

  for (int n = store.HighestVariableNo(); n < kMaxDefinedVariables - 1; ++n) {
    ASSERT_GT(store.DeclareVariable("filler" + std::to_string(n), false, mtInteger), 0);
  }
  const uint16_t last = coder.DeclareVariable(kOrders, "Last = 1", usedByAll, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(last, kMaxDefinedVariables);
  // The 8193rd is refused; an existing one may still be redefined.
  EXPECT_EQ(coder.DeclareVariable(kOrders, "OneMore = 1", usedByAll, error), 0);
  EXPECT_EQ(error, kErrTooManyVariables);
  EXPECT_EQ(coder.DeclareVariable(kOrders, "Last = 2", usedByAll, error), last);
  EXPECT_EQ(error, 0);
}

TEST(TextCompilerFuzz, ReplaysSeeds) {
  const char* seeds[] = {"Price * Qty", "Choice(a, 1, 2)", "Sum[3](Qty) ..", "D'1.1.2000' + T'", "Cust.Region.Area",
                         "{Qty", "NLoop(", "ExecMacro(", "((((", "[1,2]", "Qty in [a", "'x''", "^", "L 5 F"};
  for (const char* s : seeds) FuzzTextCompiler(reinterpret_cast<const uint8_t*>(s), strlen(s));
}

}  // namespace
}  // namespace cvd
