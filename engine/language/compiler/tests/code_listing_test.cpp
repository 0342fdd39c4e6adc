// The code listing: the text of every element kind, member names by the
// current type, variables whose names are code, text positions of code
// positions, the 255-character cut, malformed code, the reports through the
// services, and the names of a real session.
#include "engine/language/compiler/code_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/containers/sorter.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/testing/variant_samples.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/compiler/coder.h"
#include "engine/language/testing/listing_names_double.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/byte_code.h"
#include "engine/language/values/word_table.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd {
int FuzzCodeListing(const uint8_t* data, size_t size);
}

namespace cvd::testing {
namespace {

using TCode = std::string;

TCode Var(uint16_t number) {
  TCode c;
  AppendWordElement(c, TCvdCodeKind::kVariable, number);
  return c;
}
TCode Byte(uint8_t b) { return TCode(1, static_cast<char>(b)); }
TCode Lit(int64_t v) {
  TCode c;
  AppendIntegerLiteral(c, v);
  return c;
}
TCvdVariant TimeValue(int hour, int min, int sec) {
  TCvdVariant v;
  SetVariantTime(v, ((hour * 60 + min) * 60 + sec) * kTicksPerSecond);
  return v;
}
TCvdVariant DateValue(int y, int m, int d) {
  TCvdVariant v;
  SetVariantDate(v, DateToDayNumber(EncodeDatePacked(y, m, d)));
  return v;
}
TCvdVariant StampValue(int y, int m, int d, int hour, int min) {
  TCvdVariant v;
  SetVariantTimeStamp(v, {EncodeDatePacked(y, m, d), (hour * 60 + min) * 60'000});
  return v;
}
TCode Literal(const TCvdVariant& v) {
  TCode c;
  EXPECT_EQ(TCvdCoderBase::EmitLiteral(c, v), 0);
  return c;
}
TCode Routine(const char* name) {
  uint8_t group = 0, code = 0;
  EXPECT_TRUE(FindResWord(name, group, code)) << name;
  TCode c;
  AppendRoutine(c, group, code);
  return c;
}

class CodeListing : public ::testing::Test {
 protected:
  void SetUp() override { RegisterListingClasses(); }
  void TearDown() override { ObjectClasses().Clear(); }

  std::string List(const TCode& code, uint16_t classId = 0) {
    std::string text;
    uint16_t position = 0;
    EXPECT_EQ(CodeToText(names, classId, code, 1, 1, position, text), 0);
    return text;
  }
  // The text position that Stop maps to.
  uint16_t PositionOf(const TCode& code, int32_t stop, int32_t start = 1) {
    std::string text;
    uint16_t position = 999;
    CodeToText(names, 0, code, start, stop, position, text);
    return position;
  }

  TFixedListingNames names;
};

TEST_F(CodeListing, EveryElementKind) {
  TCode text;
  (void)AppendStringLiteral(text, u"a\tb\u00E4");
  TCode list;
  AppendValueList(list, Lit(1) + "," + Lit(2));
  TCode print;
  ASSERT_EQ(AppendShortNested(print, TCvdCodeKind::kPrint, Var(kVarX)), 0);
  TCode sel;
  ASSERT_EQ(AppendRecordSetRoutine(sel, TCvdCodeKind::kSel, TCvdRelationSet{}, Var(kVarX) + Byte(0x82) + Lit(5)),
            0);
  TCode loop;
  ASSERT_EQ(AppendShortNested(loop, TCvdCodeKind::kNLoopBody, Var(kVarX) + Byte(0xFD) + Lit(1)), 0);
  TCode skip = Var(kVarX);
  const size_t afterSkip = BeginSkip(skip);
  skip += Byte('\\') + Lit(2);
  ASSERT_EQ(EndSkip(skip, afterSkip), 0);
  const TCode selector = Var(kVarX), ten = Lit(10), twenty = Lit(20);
  const std::string_view options[] = {selector, ten, twenty};
  TCode choice;
  ASSERT_EQ(AppendChoice(choice, options, false), 0);
  TCode column, unknownColumn, badColumn, path;
  AppendColumnRef(column, kCustomers, 2);
  AppendColumnRef(unknownColumn, 9, 1);
  AppendColumnRef(badColumn, kCustomers, 3);
  path = Byte(0xFE) + Byte(0) + Byte(kCustomers) + Byte(1) + Byte(0);
  TCode ole;
  ASSERT_EQ(AppendStringLiteral(ole, u"Visible", TCvdCodeKind::kOleMember), 0);
  auto word = [](uint8_t kind, uint16_t value) {
    TCode c;
    AppendWordElement(c, CodeKindOf(kind), value);
    return c;
  };
  TCode real, bigInt;
  AppendRealLiteral(real, 2.5);
  AppendIntegerLiteral(bigInt, -12345678901LL);

  struct TCase {
    const char* what;
    TCode code;
    std::string text;
  } cases[] = {
      {"5 + x", Lit(5) + "+" + Var(kVarX), "5 + x"},
      {"operators", Var(kVarX) + "*" + Lit(2) + "-" + Lit(3) + "/" + Lit(4), "x * 2 - 3 / 4"},
      {"brackets and punctuation", Byte('!') + "(" + ")" + ":" + ";" + "[" + "]" + "{" + "}" + ".",
       "!():;[]{}."},
      {"comparisons", Byte(0x80) + Byte(0x81) + Byte(0x82) + Byte(0x83) + Byte(0x84) + Byte(0x85),
       "<<==<>>=>"},
      {"a comma", Lit(1) + "," + Lit(2), "1, 2"},
      {"integers", Lit(7) + Lit(300) + bigInt, "7300-12345678901"},
      {"reals", real + Literal(Real(3.0)) + Literal(Real(1.0 / 3)),
       "2.530.333333333333333"},
      {"a string with a tab", text + "+" + Lit(1), "'a b\xE4' + 1"},
      {"time, date, time stamp",
       Literal(TimeValue(9, 5, 7)) + Literal(DateValue(2024, 2, 29)) +
           Literal(StampValue(1999, 12, 31, 23, 59)),
       "09:05:0729.02.202431.12.1999_23:59:00"},
      {"a negative date shows nothing", Byte('_') + TCode("\xFF\xFF\xFF\xFF", 4), ""},
      {"table", Byte('E') + Byte(kCustomers) + Byte('E') + Byte(9), "Customers<unknown table>"},
      {"columns", column + "," + unknownColumn + "," + badColumn,
       "$Customers.City, <unknown field>, <unknown field>"},
      {"link path", path, ">>"},
      {"variables", Var(kVarX) + word(0xB5, kVarX) + word(0xFB, kVarX) + Byte(2) + word(0xFF, 99),
       "xxx<unknown Variable>"},
      {"procedures", word(0xDF, 1) + word(0xDF, 0) + word(0xDF, 2), "Main<unknown procedure>"},
      {"external calls", word(0xE7, 1) + word(0xE7, 2), "MessageBeep<unknown external call>"},
      {"OLE member", Var(kVarApp) + "." + ole, "app.Visible"},
      {"value list", Var(kVarX) + Byte(0x8A) + list, "x in [1, 2]"},
      {"choice", choice, "Choice x, 10, 20"},
      {"assignment", Var(kVarX) + Byte(0xFD) + Lit(1), "x:=1"},
      {"skip, cast and @name show nothing",
       skip + word(0xBA, mtInteger) + Byte('H') + Byte(2) + "ab", "xOder 2"},
      {"loop body", loop, "x:=1"},
      {"print", print, "Print x"},
      {"record set", sel, "Sel x=5"},
      // A routine shows the first of its names in the table's order.
      {"routine", Routine("Upper") + "(" + column + ")", "Gro\xDF ($Customers.City)"},
      {"group-0 words", Byte(0x7E) + Byte('(') + Var(kVarX) + Byte(0x87) + text + ")",
       "Nicht (x Like 'a b\xE4')"},
      {"a byte without a word", Byte('?') + Byte(0x00), ""},
  };
  TCode all;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(List(c.code), c.text);
    all += c.code;
  }
  // Every prefix of all of them (a fresh heap copy of exactly its length)
  // lists, or ends in the marker, without reading past it.
  for (size_t n = 0; n <= all.size(); ++n) {
    std::string input = "\x02" + Byte(static_cast<uint8_t>(n)) + Byte(0) + all.substr(0, n);
    const std::vector<uint8_t> bytes(input.begin(), input.end());
    ASSERT_EQ(FuzzCodeListing(bytes.data(), bytes.size()), 0);
  }
}

TEST_F(CodeListing, MembersAreNamedByTheCurrentType) {
  const auto member = [](uint8_t kind, uint16_t number) {
    TCode c;
    AppendWordElement(c, CodeKindOf(kind), number);
    return c;
  };
  const uint16_t title = static_cast<uint16_t>(MemberIdOf(kAppClass, 2));
  // The current object's class names the first member; a member's object
  // result names the next one.
  EXPECT_EQ(List(member(0xB6, 2), kRootClass), "Name");
  EXPECT_EQ(List(member(0xB6, 3) + "." + member(0xB7, 1), kRootClass), "Parent.Show");
  // After a variable of an object type, its class.
  EXPECT_EQ(List(Var(kVarObj) + "." + member(0xB6, 2)), "obj.Name");
  // With no current type the number is a global member id.
  EXPECT_EQ(List(member(0xB6, title)), "Title");
  EXPECT_EQ(List(member(0xE8, title)), "Title");
  // A String result types nothing: the next member is unknown.
  EXPECT_EQ(List(Var(kVarObj) + "." + member(0xB6, 2) + "." + member(0xB6, 2)),
            "obj.Name.<unknown member>");
  EXPECT_EQ(List(member(0xB6, 9), kRootClass), "<unknown member>");
  EXPECT_EQ(List(member(0xB6, 2), 7), "<unknown member>");  // not a class id
  EXPECT_EQ(List(member(0xB6, 2)), "<unknown member>");
}

TEST_F(CodeListing, VariablesNamedByCodeListTheirCode) {
  EXPECT_EQ(List(Var(kVarSumX) + "+" + Var(kVarMaxX2)), "Sum(x) + Max[2](x)");
  EXPECT_EQ(List(Var(kVarAvgAgg)), "Avg(x)");
  EXPECT_EQ(List(Var(kVarPick)), "Pick(x, x>5)");
  // A stored name that names itself stops after a few rounds.
  const std::string self = List(Var(kVarSelfSum));
  EXPECT_EQ(self.rfind("Sum(Sum(Sum(", 0), 0u) << self;
  EXPECT_NE(self.find("..."), std::string::npos) << self;
}

TEST_F(CodeListing, CodePositionsMapToTheStartOfTheirElementsText) {
  // 5 + x: 'D' 5 at 1, '+' at 3, x at 4..6.
  const TCode sum = Lit(5) + "+" + Var(kVarX);
  EXPECT_EQ(PositionOf(sum, 1), 0);
  EXPECT_EQ(PositionOf(sum, 2), 1);  // inside the literal: the next element
  EXPECT_EQ(PositionOf(sum, 3), 1);
  EXPECT_EQ(PositionOf(sum, 4), 4);
  EXPECT_EQ(PositionOf(sum, 7), 5);  // at the end
  EXPECT_EQ(PositionOf(sum, 500), 5);
  // From a later start the text begins there.
  EXPECT_EQ(PositionOf(sum, 4, 3), 3);

  // x in [1, 2] + 1: a stop inside the list maps to the text after it.
  TCode list;
  AppendValueList(list, Lit(1) + "," + Lit(2));
  const TCode in = Var(kVarX) + Byte(0x8A) + list + "+" + Lit(1);
  const size_t listAt = 5;  // after x (3 bytes) and in (1 byte)
  EXPECT_EQ(PositionOf(in, static_cast<int32_t>(listAt)), 5);   // "x in " before the list
  EXPECT_EQ(PositionOf(in, static_cast<int32_t>(listAt + 5)), 11);  // after "[1, 2]"
  EXPECT_EQ(PositionOf(in, static_cast<int32_t>(listAt + 7)), 11);
  // A list at the end: its inside maps to the end.
  EXPECT_EQ(PositionOf(Var(kVarX) + Byte(0x8A) + list, static_cast<int32_t>(listAt + 6)), 11);
}

TEST_F(CodeListing, TextIsCutAt255Characters) {
  TCode code;
  (void)AppendStringLiteral(code, std::u16string(300, u'a'));
  const size_t afterLiteral = code.size() + 1;
  code += "+" + Var(kVarX);
  std::string text;
  uint16_t position = 0;
  EXPECT_EQ(CodeToText(names, 0, code, 1, static_cast<int32_t>(afterLiteral), position, text), 0);
  EXPECT_EQ(text.size(), kMaxListingLength);
  EXPECT_EQ(text.substr(0, 4), "'aaa");
  EXPECT_EQ(position, 255);
  EXPECT_EQ(PositionOf(code, 1), 0);
}

TEST_F(CodeListing, MalformedCodeEndsWithAMarker) {
  const TCode good = Lit(5) + "+";
  const TCode cases[] = {
      good + TCode("\xFF\x01", 2),         // a variable without its second byte
      good + TCode("A\x05\x00xy", 5),      // a string longer than the code
      good + TCode("\xE0\x09\x00\x00\x00" "D", 6),  // a list longer than the code
      good + TCode("\xD2\x03" "D\x01", 4),  // nested code beyond the end
  };
  for (const TCode& code : cases) {
    std::string text;
    uint16_t position = 0;
    EXPECT_EQ(CodeToText(names, 0, code, 1, 100, position, text), -41);
    EXPECT_EQ(text, "5 + " + std::string(kInvalidCodeMarker));
    EXPECT_EQ(position, text.size());
  }
}

TEST_F(CodeListing, ErrorsReachTheServicesWithTextAndPosition) {
  TCvdServices services(1);
  ReportCompileError(services, 50, u"Umsatz", u"Preis * Umsatz\t+ 1", 9);
  EXPECT_EQ(services.ErrorCode(), -50);
  EXPECT_EQ(services.ErrorText(), "Umsatz");
  EXPECT_EQ(services.ErrorContext(), "Preis * Umsatz + 1");
  EXPECT_EQ(services.ErrorPosition(), 9);
  EXPECT_EQ(services.ErrorState(), 2);
  ReportCompileError(services, 41, u"", u"x", 70000);
  EXPECT_EQ(services.ErrorCode(), -41);
  EXPECT_EQ(services.ErrorPosition(), 65535);

  // The run-time error at the variable of 5 + x (code position 4).
  services.ClearError();
  const TCode sum = Lit(5) + "+" + Var(kVarX);
  ReportRuntimeError(services, names, 178, u"", 0, sum, 1, 4, false);
  EXPECT_EQ(services.ErrorCode(), -178);
  EXPECT_EQ(services.ErrorContext(), "5 + x");
  EXPECT_EQ(services.ErrorPosition(), 4);
  // Without force the first error stays; with force the new one wins.
  ReportRuntimeError(services, names, 44, u"String->Integer", 0, sum, 1, 1, false);
  EXPECT_EQ(services.ErrorCode(), -178);
  EXPECT_EQ(services.ErrorPosition(), 4);
  ReportRuntimeError(services, names, 44, u"String->Integer", 0, sum, 1, 1, true);
  EXPECT_EQ(services.ErrorCode(), -44);
  EXPECT_EQ(services.ErrorText(), "String->Integer");
  EXPECT_EQ(services.ErrorPosition(), 0);
}

// The names of a session: relations through its context, variables and
// procedures from a real symbol store.
TEST(SessionListingNames, AnswerFromTheSessionAndItsStore) {
  test::TDoublesEnvironment env;
  test::TMemoryRelation relation(*env.services, 4, "C:\\data\\Customers.dat");
  relation.AddColumnPrototype(std::make_unique<TCvdStringColumnDef>("Name", 20, 0u, ctString));
  ASSERT_EQ(relation.Open(false), 0);
  env.session->Register(kCustomers, relation);

  TCvdStack stack;
  TCvdSorter sorter(stack);
  TCvdLanguageVariables store(stack, sorter);
  const auto x = static_cast<uint16_t>(store.DeclareVariable("Umsatz", false, mtFloat));
  int16_t error = 0;
  const uint16_t module = store.AddModule("a.mod", "/prg/a.mod", error, kModulePlain);
  store.BeginModule(module);
  ASSERT_NE(store.AddProcedure("Rechne", error), nullptr);

  TCvdSessionListingNames names(*env.services, &store);
  TCode column, gone;
  AppendColumnRef(column, kCustomers, 1);
  AppendColumnRef(gone, 5, 1);
  TCode code = Routine("Upper") + "(" + column + ")" + "," + gone + "," + Var(x) + ",";
  AppendWordElement(code, TCvdCodeKind::kProcedureCall, 1);
  code += Byte('E') + Byte(kCustomers);
  std::string text;
  uint16_t position = 0;
  EXPECT_EQ(CodeToText(names, 0, code, 1, 1, position, text), 0);
  EXPECT_EQ(text, "Gro\xDF ($Customers.Name), <unknown field>, Umsatz, RechneCustomers");

  // Without a language store in the session, variables are unknown.
  TCvdSessionListingNames bare(*env.services);
  EXPECT_EQ(CodeToText(bare, 0, Var(x), 1, 1, position, text), 0);
  EXPECT_EQ(text, "<unknown Variable>");
}

}  // namespace
}  // namespace cvd::testing
