// The text routines of the string group run from compiled text: Soundex
// against the published census examples, the code-page pair against
// Python's cp850 and cp1252 codecs (tests/data/code_page_850.txt), and the
// run-time compilation of Val and ValStr.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/routines/string_routines.h"
#include "engine/language/routines/tests/routine_fixture.h"

namespace cvd::test {
namespace {

class StringRoutines : public RoutineTest {};

TEST_F(StringRoutines, SoundexOfTheCensusExamples) {
  ExpectTexts({{u"Soundex('Robert')", u"R163"},
               {u"Soundex('Rupert')", u"R163"},
               {u"Soundex('Rubin')", u"R150"},
               {u"Soundex('Ashcraft')", u"A261"},
               {u"Soundex('Tymczak')", u"T522"},
               {u"Soundex('Pfister')", u"P236"},
               {u"Soundex('Lee')", u"L000"},
               {u"Soundex('')", u""}});
}

TEST_F(StringRoutines, TextsLengthsAndCodes) {
  ExpectTexts({
      {u"Upper('straße äöü x1')", u"STRAßE ÄÖÜ X1"},
      {u"Groß('ÿ')", u"\u0178"},
      {u"Lower('ÄÖÜ ABC')", u"äöü abc"},
      {u"Klein('')", u""},
      {u"Swap('Meier^Hans^x')", u"Meier Hans^x"},
      {u"Swap('ohne')", u"ohne"},
      {u"TestLn('   ')", u""},
      {u"TestLn(' a ')", u"a\r\n"},
      {u"TestLn('')", u""},
  });
  EXPECT_EQ(IntegerOf(u"Length('')"), 0);
  EXPECT_EQ(IntegerOf(u"Länge('abc')"), 3);
  EXPECT_EQ(IntegerOf(u"Asc('')"), 0);
  EXPECT_EQ(IntegerOf(u"Ascii('€')"), 0x20AC);
}

TEST_F(StringRoutines, CodePagesMatchThePublishedMappings) {
  std::ifstream in(std::string(CVD_TEST_DATA_DIR) + "/code_page_850.txt");
  ASSERT_TRUE(in.good());
  std::u16string oem, ansi, ansiBack, oemBack;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int o = 0, a = 0;
    fields >> o >> a;
    // The old tables keep the glyph meaning of OEM 15, 20 and 21 (currency
    // sign, pilcrow, section sign), and 255 stays 255 both ways.
    if (o != 15 && o != 20 && o != 21 && o != 255) {
      oem.push_back(static_cast<char16_t>(o));
      ansi.push_back(static_cast<char16_t>(a));
    }
    if (a != 255) {
      ansiBack.push_back(static_cast<char16_t>(a));
      oemBack.push_back(static_cast<char16_t>(o));
    }
  }
  ASSERT_GT(oem.size(), 200u);
  EXPECT_EQ(RoutineOemToAnsi(oem), ansi);
  EXPECT_EQ(RoutineAnsiToOem(ansiBack), oemBack);
  EXPECT_EQ(RoutineOemToAnsi(u"\u00FF"), u"\u00FF");
  EXPECT_EQ(RoutineAnsiToOem(u"\u00FF"), u"\u00FF");
  // Through the routines, with characters above 255 left as they are.
  EXPECT_EQ(TextOf(u"OemToAnsi(Chr(129) + 'x' + Chr(8364))"), u"üx€");
  EXPECT_EQ(TextOf(u"AnsiToOem('ü' + Chr(937))"), u"\u0081\u03A9");
}

TEST_F(StringRoutines, RealValReadsLiterals) {
  EXPECT_DOUBLE_EQ(RealOf(u"RealVal('2.5')"), 2.5);
  EXPECT_EQ(Value(u"RealVal('7')").ValueType(), mtFloat);
  EXPECT_DOUBLE_EQ(value.AsFloat(), 7.0);
  const std::pair<const char16_t*, uint16_t> refused[] = {
      {u"RealVal('abc')", kErrNotANumber}, {u"RealVal('1.2.3.4')", kErrIncompleteExpression}};
  for (const auto& [text, error] : refused) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(text)));
    EXPECT_EQ(Run(text), error);
    EXPECT_EQ(Run(text, 0), 0);  // the type probe clears the error
    EXPECT_EQ(value.ValueType(), mtFloat);
    EXPECT_EQ(value.AsFloat(), 0.0);
  }
}

TEST_F(StringRoutines, ValCompilesAndRunsTheTextAtRunTime) {
  EXPECT_EQ(Value(u"Val('1 + 2 * 3')").AsInteger(), 7);
  EXPECT_EQ(TextOf(u"ValStr('Upper(' + Chr(39) + 'ab' + Chr(39) + ')')"), u"AB");
  EXPECT_EQ(Value(u"Val('')").ValueType(), mtFloat);
  EXPECT_EQ(value.AsFloat(), 0.0);
  EXPECT_EQ(TextOf(u"ValStr('')"), u"");
  // The type probe runs nothing.
  EXPECT_EQ(Run(u"Val('1 + 2')", 0), 0);
  EXPECT_EQ(value.AsFloat(), 0.0);
  // A text that does not compile: its error stays, the value is zero.
  EXPECT_NE(Run(u"Val('1 +')"), 0);
  EXPECT_NE(Run(u"ValStr('(1')"), 0);
  // An error of the evaluation itself.
  EXPECT_EQ(Run(u"Val('Int(10000000000000000000.0)')"), kErrOutOfRange);
}

}  // namespace
}  // namespace cvd::test
