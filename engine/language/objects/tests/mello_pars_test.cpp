// The module syntax: identifiers, the parameter-list grammar with its
// errors, and the line scanner of dot commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/text/number_text.h"
#include "engine/language/objects/mello_pars.h"

namespace cvd {
namespace {

// Restart has to come after SetSource and before parsing, because it already loads the first token
// of the new source. An EParser passes through to the caller, which ParseError depends on.
std::vector<TMelloParam> Parse(std::string_view text) {
  TMelloParser parser;
  parser.SetSource(text);
  std::vector<TMelloParam> list;
  parser.Restart();
  parser.ParseParameterList(list);
  return list;
}

// Hands back a copy of the error. If the text parses, the failure is recorded without stopping the
// test, and the placeholder with code 0 lets the caller go on to its next case.
EParser ParseError(std::string_view text) {
  try {
    Parse(text);
  } catch (const EParser& e) {
    return e;
  }
  ADD_FAILURE() << "no EParser for " << text;
  return EParser(0, {}, 0, 0, {});
}

TEST(MelloPars, Identifiers) {
  EXPECT_TRUE(IsValidIdentifier("Kunde_1"));
  // The literal is split because a hex escape takes in every hex digit after it: unsplit, the "e"
  // would become part of \xDF.
  EXPECT_TRUE(
      IsValidIdentifier("Stra\xDF"
                        "e-Nr"));
  EXPECT_TRUE(IsValidIdentifier("\xC4hnlich"));
  EXPECT_FALSE(IsValidIdentifier(""));
  EXPECT_FALSE(IsValidIdentifier("1abc"));
  EXPECT_FALSE(IsValidIdentifier("\xE9t\xE9"));  // other accented letters are none
  EXPECT_TRUE(IsValidIdentifier(std::string(40, 'a')));
  EXPECT_FALSE(IsValidIdentifier(std::string(41, 'a')));
  // Unfit characters are replaced one for one and nothing is cut, so 45 dots give 45 underscores,
  // more than the 40 that IsValidIdentifier accepts.
  EXPECT_EQ(SanitizeIdentifier("1 Kunde"), "__Kunde");
  EXPECT_EQ(SanitizeIdentifier("a.b"), "a_b");
  EXPECT_EQ(SanitizeIdentifier(std::string(45, '.')), std::string(45, '_'));
}

TEST(MelloPars, ParameterLists) {
  auto list = Parse("Rot, Gr\xFCn, Blau: Integer");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].Name, "Gr\xFCn");
  for (const auto& p : list) {
    EXPECT_EQ(p.TypeCode, 1);
    EXPECT_EQ(p.Flags, 0);
  }

  list = Parse("var FileName: String");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, "FileName");
  EXPECT_EQ(list[0].Flags, 1);
  EXPECT_EQ(list[0].TypeCode, 3);

  list = Parse("Title, FileFilter: String; var FileName: String");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].Flags, 1);
  EXPECT_EQ(list[0].Flags, 0);

  // Empty brackets count as one dimension with the bound -1. A fractional bound is rounded, not
  // truncated: 4.6 becomes 5.
  list = Parse("Werte: Real[10]; Offen: Integer[]; M: Date[3, 4.6]");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Dims, 1);
  EXPECT_EQ(list[0].Bounds[0], 10);
  EXPECT_EQ(list[0].TypeCode, 2);
  EXPECT_EQ(list[1].Dims, 1);
  EXPECT_EQ(list[1].Bounds[0], -1);
  EXPECT_EQ(list[2].Dims, 2);
  EXPECT_EQ(list[2].Bounds[1], 5);

  // A closing bracket or a comment ends the list.
  EXPECT_EQ(Parse("a: Integer) rest").size(), 1u);
  EXPECT_EQ(Parse("a: Integer .. note").size(), 1u);
  // Names are cut to 40 characters.
  EXPECT_EQ(Parse(std::string(50, 'x') + ": Integer")[0].Name, std::string(40, 'x'));
}

// Code 50 carries the refused type name and 45 the stray character, while 102 has no argument.
// OleObject and Bit are refused here although TypeFromName knows both.
TEST(MelloPars, Errors) {
  struct TCase {
    std::string text;
    int32_t code;
    std::string argument;
  } cases[] = {
      {"a: Kunde", 50, "Kunde"},
      {"a: OleObject", 50, "OleObject"},
      {"a: Bit", 50, "Bit"},
      {"a:", 102, ""},
      {"a Integer", 102, ""},
      {"a, : Integer", 102, ""},
      {"var", 102, ""},
      {"", 102, ""},
      {"a: Integer[x]", 102, ""},
      {"a: Integer[1,2,3,4,5,6,7,8,9,10,11]", 102, ""},
      {"a: Integer[1", 102, ""},
      {"a: Integer[99999999999]", 102, ""},
      {"a: Integer; %", 45, "%"},
      {"a: 'open", 102, ""},
      {"a: Integer[1.2.3]", 102, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const EParser e = ParseError(c.text);
    EXPECT_EQ(e.Code, c.code);
    EXPECT_EQ(e.Argument, c.argument);
  }
  // The message comes from the catalogue; the position is where it was raised.
  const EParser e = ParseError("a: Integer; b: Foo");
  // Column 18 is the last letter of "Foo", which starts at 16: the position is taken after the
  // offending word has been read.
  EXPECT_EQ(e.Column, 18);
  EXPECT_EQ(e.LineText, "a: Integer; b: Foo");
  // A line end is a token of its own: no parameter list goes on after it.
  const EParser broken = ParseError("a: Integer;\r\n b: Integer");
  EXPECT_EQ(broken.Code, 102);
  EXPECT_EQ(broken.Line, 1);
  EXPECT_NE(std::string(e.what()).find("Foo"), std::string::npos);
}

TEST(MelloPars, ExpectedNamesKeywords) {
  TMelloParser parser;
  try {
    parser.Expected(3);
  } catch (const EParser& e) {
    EXPECT_EQ(e.Code, 56);
    EXPECT_EQ(e.Argument, "ENDPROC");
  }
}

TEST(MelloPars, TokensOfTheScanner) {
  TMelloParser parser;
  const std::string text = "PROZEDUR x(a) <= >= <> := # \\ ! ? _ * / \r\n 12.5 \"s\" ..c";
  parser.SetSource(text);
  parser.Restart();
  // Restart has already loaded the first token, so it is stored before the loop. The loop also
  // stores the end token.
  std::vector<int> tokens{parser.Token};
  while (parser.Token != mtkEnd) {
    parser.NextToken();
    tokens.push_back(parser.Token);
  }
  // A lone underscore is token 38, not identifier 8. The pair \r\n gives a single 12, and the
  // comment gives a 7 before the final 13.
  EXPECT_EQ(tokens, (std::vector<int>{2,  8,  4,  8,  11, 15, 18, 26, 24, 25, 42,
                                      39, 40, 38, 30, 31, 12, 21, 29, 7,  13}));
}

TEST(MelloPars, LineScanner) {
  struct TCase {
    std::string line;
    int code;
    std::string text;
    size_t position;
  } cases[] = {
      {", x", 0, "", 1},
      {"12.5", 21, "12.5", 5},
      {"1.2.2000", 23, "1.2.2000", 9},
      {"12:30", 22, "12:30", 6},
      {"1.2.3.4", 0, "1.2.3.4", 8},
      {"'ab c' x", 29, "ab c", 7},
      {"'open", 29, "open", 6},
      {"  Name=", 8, "Name", 7},
      {"=", 14, "=", 2},
      {"", 0, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    size_t pos = 1;
    std::string text;
    EXPECT_EQ(ScanToken(c.line, pos, text), c.code);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(pos, c.position);
  }
}

// Times are minutes since midnight: 8.15 is 8 * 60 + 15 = 495. 24:00 is still accepted as 1440,
// but 24:01 throws. An impossible date gives 0 instead of an exception.
TEST(MelloPars, TokenValues) {
  EXPECT_DOUBLE_EQ(TokenValue("12.5", 21), 12.5);
  EXPECT_DOUBLE_EQ(TokenValue("12:30", 22), 750);
  EXPECT_DOUBLE_EQ(TokenValue("8.15", 22), 495);
  EXPECT_DOUBLE_EQ(TokenValue("24:00", 22), 1440);
  EXPECT_DOUBLE_EQ(TokenValue("2:30 PM", 22), 870);
  EXPECT_DOUBLE_EQ(TokenValue("12:00 AM", 22), 0);
  EXPECT_THROW(TokenValue("24:01", 22), EhvConvertError);
  EXPECT_THROW(TokenValue("x", 8), EhvConvertError);
  EXPECT_GT(TokenValue("1.2.2000", 23), 0);
  EXPECT_EQ(TokenValue("40.2.2000", 23), 0);
}

}  // namespace
}  // namespace cvd

namespace cvd {
// Declared in cvd and not in the unnamed namespace, since the definition is linked in from another
// source file.
int FuzzModuleParser(const uint8_t* data, size_t size);
namespace {

// Random and cut texts through the parser and the line scanner.
TEST(MelloPars, RandomAndTruncatedTexts) {
  const char* scale = std::getenv("CVD_TEST_SCALE");
  // A scale of 3 gives 30000 rounds; text that is no number, or a value below 1, counts as 1.
  const int rounds = scale ? 10000 * std::max(1, std::atoi(scale)) : 10000;
  std::mt19937 rng(3103);
  const std::string seed =
      "Title, FileFilter: String; var FileName: String; A: Real[10, 2]; B: Integer[] .. x";
  const std::string alphabet = "aZ1.:;,[]() \t\r\n'\"%$\xC4\xDF=<>";
  for (int i = 0; i < rounds; ++i) {
    std::string text = seed.substr(0, rng() % (seed.size() + 1));
    // Overwrites up to three bytes, about a quarter of them with arbitrary values. The test for
    // empty text prevents a modulo by zero.
    for (int k = static_cast<int>(rng() % 4); k > 0 && !text.empty(); --k)
      text[rng() % text.size()] =
          rng() % 4 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
    // There is nothing to expect here: a broken rule aborts the whole process.
    FuzzModuleParser(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
}

}  // namespace
}  // namespace cvd
