// Goldens of the SQL lexer: every token class with its text, start and
// length, the comment forms, parameters, and the errors with their places
// and messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/sql/syntax/lexer.h"
#include "platform/os/text_codec.h"

namespace cvd {

// The fuzz target's body (fuzz_sql_lexer.cpp).
int FuzzSqlLexer(const uint8_t* data, size_t size);

namespace {

using K = TSqlTokenKind;

// One token as the tests compare it. Text is the value after unquoting, while Start and Length
// describe the source: 'It''s' has a Text of four characters but a Length of 7.
struct TTok {
  K Kind;
  std::u16string Text;
  // 1-based and counted in UTF-16 units over the whole text, line breaks included; it does not
  // restart on a new row.
  int32_t Start;
  int32_t Length;
  // Compares all four fields, so a token with the right text at the wrong place fails as well.
  bool operator==(const TTok&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of TTok.
// Kind prints as its enum number; {K::Comma, u",", 5, 1} ends in "5+1".
void PrintTo(const TTok& t, std::ostream* os) {
  *os << "{" << static_cast<int>(t.Kind) << " \"" << os::WideToUtf8(t.Text) << "\" " << t.Start
      << "+" << t.Length << "}";
}

// Every token of Text up to the end of the statement, which must come at the
// end of the text and stay there.
std::vector<TTok> Lex(TSqlParser& parser, const std::u16string& text) {
  // SetText alone reads nothing the loop could use: BeginParse makes the first token current,
  // which is why the loop looks at Token() before its first NextToken().
  parser.SetText(text);
  parser.BeginParse();
  std::vector<TTok> tokens;
  while (parser.Token() != K::EndOfStatement) {
    tokens.push_back({parser.Token(), parser.TokenText(), parser.TokenStart(), parser.TokenLength()});
    parser.NextToken();
  }
  // The end token sits one past the last character and has no length: a text of 10 units ends at
  // 11, the empty text at 1.
  EXPECT_EQ(parser.TokenStart(), static_cast<int32_t>(text.size()) + 1) << os::WideToUtf8(text);
  EXPECT_EQ(parser.TokenLength(), 0);
  EXPECT_TRUE(parser.TokenText().empty());
  // Reading on at the end must neither throw nor leave the end token.
  parser.NextToken();
  EXPECT_EQ(parser.Token(), K::EndOfStatement);
  return tokens;
}

// Takes a fresh parser for each text, so the numbering of positional parameters starts again at
// Param1. Use the overload above to carry a parser's state from one text to the next.
std::vector<TTok> Lex(const std::u16string& text, bool positional = false) {
  TSqlParser parser;
  parser.SetPositionalParameters(positional);
  return Lex(parser, text);
}

// Keeps the kinds only, for checks where text and places do not matter.
std::vector<K> Kinds(const std::u16string& text, bool positional = false) {
  std::vector<K> kinds;
  for (const TTok& t : Lex(text, positional)) kinds.push_back(t.Kind);
  return kinds;
}

// A text and all its tokens, with named parameters.
struct TTokensCase {
  std::u16string Text;
  std::vector<TTok> Tokens;
};

// N is deduced from the array, so a case added to a table is run without a count to adjust. The
// source text is printed on failure, as all cases share this one line.
template <size_t N>
void ExpectTokens(const TTokensCase (&cases)[N]) {
  for (const TTokensCase& c : cases) EXPECT_EQ(Lex(c.Text), c.Tokens) << os::WideToUtf8(c.Text);
}

// One statement with most token classes side by side. The starts run on across the row break:
// $Order covers 34 to 39, the line feed is 40, and FROM starts at 41. The lengths include the
// marks that Text drops, such as the brackets of [My Table] (8 + 2 = 10), the "$" and the ":".
TEST(SqlLexer, TokenClassesWithTheirPlaces) {
  const std::u16string text =
      u"SELECT a-b, [My Table].x AS \"y\", $Order\n"
      u"FROM t WHERE c <> 'It''s' AND d >= 1.5E-3 OR e = :p;";
  const std::vector<TTok> expected = {
      {K::Select, u"SELECT", 1, 6},
      {K::Identifier, u"a-b", 8, 3},
      {K::Comma, u",", 11, 1},
      {K::Name, u"My Table", 13, 10},
      {K::Dot, u".", 23, 1},
      {K::Identifier, u"x", 24, 1},
      {K::As, u"AS", 26, 2},
      {K::Name, u"y", 29, 3},
      {K::Comma, u",", 32, 1},
      {K::Name, u"Order", 34, 6},
      {K::From, u"FROM", 41, 4},
      {K::Identifier, u"t", 46, 1},
      {K::Where, u"WHERE", 48, 5},
      {K::Identifier, u"c", 54, 1},
      {K::NotEqual, u"<>", 56, 2},
      {K::String, u"It's", 59, 7},
      {K::And, u"AND", 67, 3},
      {K::Identifier, u"d", 71, 1},
      {K::GreaterEqual, u">=", 73, 2},
      {K::Number, u"1.5E-3", 76, 6},
      {K::Or, u"OR", 83, 2},
      {K::Identifier, u"e", 86, 1},
      {K::Equal, u"=", 88, 1},
      {K::Parameter, u"p", 90, 2},
      {K::Semicolon, u";", 92, 1},
  };
  EXPECT_EQ(Lex(text), expected);
}

TEST(SqlLexer, Punctuation) {
  const TTokensCase cases[] = {
      {u"()*+,.=;-/", {{K::LeftParen, u"(", 1, 1}, {K::RightParen, u")", 2, 1},
                       {K::Asterisk, u"*", 3, 1}, {K::Plus, u"+", 4, 1}, {K::Comma, u",", 5, 1},
                       {K::Dot, u".", 6, 1}, {K::Equal, u"=", 7, 1}, {K::Semicolon, u";", 8, 1},
                       {K::Minus, u"-", 9, 1}, {K::Slash, u"/", 10, 1}}},
      {u"! != !!", {{K::Exclamation, u"!", 1, 1}, {K::NotEqual, u"!=", 3, 2},
                    {K::Exclamation, u"!", 6, 1}, {K::Exclamation, u"!", 7, 1}}},
      {u"< <= <> <=> > >= =>", {{K::Less, u"<", 1, 1}, {K::LessEqual, u"<=", 3, 2},
                                {K::NotEqual, u"<>", 6, 2}, {K::NotEqual, u"<=>", 9, 3},
                                {K::Greater, u">", 13, 1}, {K::GreaterEqual, u">=", 15, 2},
                                {K::Equal, u"=", 18, 1}, {K::Greater, u">", 19, 1}}},
      // "||" concatenates and reads as "+".
      {u"a || b||c", {{K::Identifier, u"a", 1, 1}, {K::Plus, u"||", 3, 2},
                      {K::Identifier, u"b", 6, 1}, {K::Plus, u"||", 7, 2},
                      {K::Identifier, u"c", 9, 1}}},
      {u" \t\r\n", {}},
      {u"", {}},
  };
  ExpectTokens(cases);
}

// Pins where a word ends and what makes it a keyword. In "x1-2 1-2" the first minus continues a
// word that began with a letter, while the second follows a number and stands alone. ORDER_x shows
// that a keyword at the start of a longer word does not count.
TEST(SqlLexer, IdentifiersKeywordsAndNames) {
  const TTokensCase cases[] = {
      // A minus inside a word belongs to it; subtraction needs blanks.
      {u"a-b a - b", {{K::Identifier, u"a-b", 1, 3}, {K::Identifier, u"a", 5, 1},
                      {K::Minus, u"-", 7, 1}, {K::Identifier, u"b", 9, 1}}},
      {u"x1-2 1-2", {{K::Identifier, u"x1-2", 1, 4}, {K::Number, u"1", 6, 1},
                     {K::Minus, u"-", 7, 1}, {K::Number, u"2", 8, 1}}},
      // Keywords in any ASCII letter case keep their text as written.
      {u"ascending Descending numeric sElEcT",
       {{K::Asc, u"ascending", 1, 9}, {K::Desc, u"Descending", 11, 10},
        {K::Null, u"numeric", 22, 7}, {K::Select, u"sElEcT", 30, 6}}},
      {u"$Order $a-b_1 ORDER_x",
       {{K::Name, u"Order", 1, 6}, {K::Name, u"a-b_1", 8, 6}, {K::Identifier, u"ORDER_x", 15, 7}}},
      // Umlauts start and continue identifiers; ß only continues them.
      {u"Stra\u00DFe \u00C4nderung_\u00F6\u00FC\u00DF2",
       {{K::Identifier, u"Stra\u00DFe", 1, 6}, {K::Identifier, u"\u00C4nderung_\u00F6\u00FC\u00DF2", 8, 13}}},
      // Data type names are identifiers to the lexer.
      {u"VARCHAR date", {{K::Identifier, u"VARCHAR", 1, 7}, {K::Identifier, u"date", 9, 4}}},
      // Keyword letters fold only in ASCII: a word with another letter is no keyword.
      {u"SEL\u00C4CT", {{K::Identifier, u"SEL\u00C4CT", 1, 6}}},
  };
  ExpectTokens(cases);

  // Runs each keyword through the lexer in capitals and in small letters, so a new table entry is
  // covered without a change here.
  for (const TSqlKeyword& keyword : SqlKeywords()) {
    const std::u16string upper(keyword.Keyword.begin(), keyword.Keyword.end());
    std::u16string lower = upper;
    // Shifts every character by the distance from "A" to "a", which holds only while keywords
    // consist of the letters A to Z; a digit or underscore would turn into something else.
    for (char16_t& ch : lower) ch = static_cast<char16_t>(ch - u'A' + u'a');
    EXPECT_EQ(Kinds(upper + u" " + lower), (std::vector<K>{keyword.Token, keyword.Token}))
        << keyword.Keyword;
  }
}

// Covers the three quoting forms. Two closing quotes in a row stand for one and do not end the
// token: in "''''" the outer two delimit, the inner two give a single "'", and Length is still 4.
// Comment marks and line feeds inside quotes are plain text. The last case counts UTF-16 units:
// the character outside the BMP takes two, so 1 + 1 + 2 and the quotes make 6.
TEST(SqlLexer, StringsAndQuotedNames) {
  struct TCase {
    std::u16string Text;
    TTok Token;
  };
  const TCase cases[] = {
      {u"'It''s'", {K::String, u"It's", 1, 7}},
      {u"''", {K::String, u"", 1, 2}},
      {u"''''", {K::String, u"'", 1, 4}},
      {u"'a \"b\" [c] -- /* d'", {K::String, u"a \"b\" [c] -- /* d", 1, 19}},
      {u"'two\nlines'", {K::String, u"two\nlines", 1, 11}},
      {u"[My Table]", {K::Name, u"My Table", 1, 10}},
      {u"\"My Table\"", {K::Name, u"My Table", 1, 10}},
      {u"\"say \"\"hi\"\"\"", {K::Name, u"say \"hi\"", 1, 12}},
      // Inside brackets a doubled "[" stands for one; "]" always closes.
      {u"[a[[b[c]", {K::Name, u"a[b[c", 1, 8}},
      {u"[C:\\data\\kunden.dat]", {K::Name, u"C:\\data\\kunden.dat", 1, 20}},
      {u"'\u00E4\u20AC\U0001F600'", {K::String, u"\u00E4\u20AC\U0001F600", 1, 6}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Lex(c.Text), std::vector<TTok>{c.Token}) << os::WideToUtf8(c.Text);
  }
}

// A number token is wider than a numeric literal: dates, times and "_" between them stay in one
// token. An exponent takes "e" even with no digits after it ("4e" has length 2), but a second "e"
// is left over, so "1e5e" gives 1e5 at 4 and the identifier e at 7.
TEST(SqlLexer, Numbers) {
  const TTokensCase cases[] = {
      {u"12.05.2004", {{K::Number, u"12.05.2004", 1, 10}}},
      {u"12:30", {{K::Number, u"12:30", 1, 5}}},
      {u"1_2", {{K::Number, u"1_2", 1, 3}}},
      {u"12.05.2004_12:30:00.5", {{K::Number, u"12.05.2004_12:30:00.5", 1, 21}}},
      {u"1.5E-3 2e+10 3E7 4e", {{K::Number, u"1.5E-3", 1, 6}, {K::Number, u"2e+10", 8, 5},
                               {K::Number, u"3E7", 14, 3}, {K::Number, u"4e", 18, 2}}},
      // The decimal point is always "."; a comma separates.
      {u"IN (1,5)", {{K::In, u"IN", 1, 2}, {K::LeftParen, u"(", 4, 1}, {K::Number, u"1", 5, 1},
                     {K::Comma, u",", 6, 1}, {K::Number, u"5", 7, 1},
                     {K::RightParen, u")", 8, 1}}},
      // A number ends where its characters end; the rest reads on.
      {u"7x 1e5e", {{K::Number, u"7", 1, 1}, {K::Identifier, u"x", 2, 1},
                    {K::Number, u"1e5", 4, 3}, {K::Identifier, u"e", 7, 1}}},
  };
  ExpectTokens(cases);

  // However long, a number is one token; whether it converts is the
  // literal reader's decision.
  const std::u16string digits(5000, u'9');
  EXPECT_EQ(Lex(digits), (std::vector<TTok>{{K::Number, digits, 1, 5000}}));
}

TEST(SqlLexer, Comments) {
  const TTokensCase cases[] = {
      {u"/* c **/ SELECT 1", {{K::Select, u"SELECT", 10, 6}, {K::Number, u"1", 17, 1}}},
      {u"SELECT 1 -- last line", {{K::Select, u"SELECT", 1, 6}, {K::Number, u"1", 8, 1}}},
      {u"a // c\r\nb -- d\nc", {{K::Identifier, u"a", 1, 1}, {K::Identifier, u"b", 9, 1},
                               {K::Identifier, u"c", 16, 1}}},
      // Block comments do not nest, and one left open ends the text.
      {u"a /* x /* y */ b */", {{K::Identifier, u"a", 1, 1}, {K::Identifier, u"b", 16, 1},
                               {K::Asterisk, u"*", 18, 1}, {K::Slash, u"/", 19, 1}}},
      {u"a /*/ b", {{K::Identifier, u"a", 1, 1}}},
      {u"a/**/b", {{K::Identifier, u"a", 1, 1}, {K::Identifier, u"b", 6, 1}}},
      {u"--", {}},
      // Inside a word the minus signs belong to the word.
      {u"a--b", {{K::Identifier, u"a--b", 1, 4}}},
  };
  ExpectTokens(cases);
}

// A named parameter's Text leaves out the colon while its Length counts it, so ":name" is 5 long.
// A positional "?" has Length 1 and gets a made-up name from the running count.
TEST(SqlLexer, Parameters) {
  EXPECT_EQ(Lex(u":name :a-b_2", false),
            (std::vector<TTok>{{K::Parameter, u"name", 1, 5}, {K::Parameter, u"a-b_2", 7, 6}}));

  // One parser serves both texts below, so the count goes on from Param2 to Param3 although
  // SetText was called in between.
  TSqlParser parser;
  parser.SetPositionalParameters(true);
  EXPECT_EQ(Lex(parser, u"a = ? AND b=?"),
            (std::vector<TTok>{{K::Identifier, u"a", 1, 1}, {K::Equal, u"=", 3, 1},
                               {K::Parameter, u"Param1", 5, 1}, {K::And, u"AND", 7, 3},
                               {K::Identifier, u"b", 11, 1}, {K::Equal, u"=", 12, 1},
                               {K::Parameter, u"Param2", 13, 1}}));
  // The count belongs to the object, not to one text.
  EXPECT_EQ(Lex(parser, u"?"), (std::vector<TTok>{{K::Parameter, u"Param3", 1, 1}}));
  EXPECT_EQ(parser.ParameterCount(), 3);
}

// A text that fails and the fields its exception must carry. Argument is the offending character
// or, for an unclosed quote, the closing mark that was missing; Line is the whole row without its
// line break.
struct TErrorCase {
  const char* Label;
  std::u16string Text;
  bool Positional;
  int Code;
  std::u16string Argument;
  int32_t Row;
  int32_t Column;
  std::u16string Line;
};

// An unclosed string or name is reported where it opens, not where the text ends: in " WHERE a =
// 'open" the quote is at column 12. A colon before a digit is placed at the colon, although the
// argument names the digit. Texts holding a NUL are built with an explicit length, because a plain
// literal would be cut at the NUL.
TEST(SqlLexer, ErrorsAtTheirPlaces) {
  const TErrorCase cases[] = {
      {"stray character on line 3", u"SELECT a\nFROM t\nabcd# x", false, kErrTextNotAllowed,
       u"#", 3, 5, u"abcd# x"},
      {"CR LF lines", u"a\r\nb\r\n  @", false, kErrTextNotAllowed, u"@", 3, 3, u"  @"},
      {"sharp s cannot start a word", u"x = \u00DF", false, kErrTextNotAllowed, u"\u00DF", 1, 5,
       u"x = \u00DF"},
      {"question mark with named parameters", u"a = ?", false, kErrTextNotAllowed, u"?", 1, 5,
       u"a = ?"},
      {"colon with positional parameters", u"a = :x", true, kErrTextNotAllowed, u":", 1, 5,
       u"a = :x"},
      {"colon before a digit", u"a = :1", false, kErrTextNotAllowed, u"1", 1, 5, u"a = :1"},
      {"colon at the end", u"a = :", false, kErrTextNotAllowed, u":", 1, 5, u"a = :"},
      {"single bar", u"a | b", false, kErrTextNotAllowed, u"|", 1, 3, u"a | b"},
      {"bar at the end", u"a |", false, kErrTextNotAllowed, u"|", 1, 3, u"a |"},
      {"dollar without a name", u"$ x", false, kErrTextNotAllowed, u"$", 1, 1, u"$ x"},
      {"NUL character", std::u16string(u"a\0b", 3), false, kErrTextNotAllowed,
       std::u16string(1, u'\0'), 1, 2, std::u16string(u"a\0b", 3)},
      {"unterminated string", u"x\n WHERE a = 'open", false, kErrExpected, u"'", 2, 12,
       u" WHERE a = 'open"},
      {"string ending in a doubled quote", u"'a''", false, kErrExpected, u"'", 1, 1, u"'a''"},
      {"unterminated bracket name", u"[My Table", false, kErrExpected, u"]", 1, 1,
       u"[My Table"},
      {"unterminated quoted name", u"a \"b", false, kErrExpected, u"\"", 1, 3, u"a \"b"},
  };
  for (const TErrorCase& c : cases) {
    TSqlParser parser;
    parser.SetPositionalParameters(c.Positional);
    parser.SetText(c.Text);
    try {
      // Belongs inside the try: it reads the first token, so texts such as "$ x" or "[My Table"
      // throw here, before the loop starts.
      parser.BeginParse();
      while (parser.Token() != K::EndOfStatement) parser.NextToken();
      // ADD_FAILURE notes the failure and goes on, where FAIL would leave the test and skip the
      // remaining cases.
      ADD_FAILURE() << c.Label << ": no error";
    } catch (const ESqlParser& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << c.Label;
      EXPECT_EQ(e.Argument(), c.Argument) << c.Label;
      EXPECT_EQ(e.Row(), c.Row) << c.Label;
      EXPECT_EQ(e.Column(), c.Column) << c.Label;
      // For lexer errors the line position repeats the column; the table has no field of its own
      // for it.
      EXPECT_EQ(e.LinePosition(), c.Column) << c.Label;
      EXPECT_EQ(e.LineText(), c.Line) << c.Label;
    }
  }
}

// Checks the full text of what() for each way an error is raised. The same parser goes on after
// each exception, with SetText and BeginParse starting it over.
TEST(SqlLexer, ErrorMessages) {
  TSqlParser parser;
  parser.SetText(u"SELECT a\n  x%s y");
  parser.BeginParse();
  try {
    while (parser.Token() != K::EndOfStatement) parser.NextToken();
    FAIL();
  } catch (const ESqlParser& e) {
    // The text's "%s" is no format for anything.
    EXPECT_STREQ(e.what(),
                 "SQL syntax error at row 2, column 4: Die Zeichenfolge \"%\" ist hier nicht "
                 "erlaubt");
  }

  parser.SetText(u"SELECT a x\n");
  parser.BeginParse();
  // BeginParse stands on SELECT; two steps lead to x at column 10.
  parser.NextToken();
  parser.NextToken();
  try {
    parser.Check(K::From);
    FAIL();
  } catch (const ECvdSqlUnexpectedToken& e) {
    EXPECT_EQ(e.ErrorCode(), kErrExpected);
    EXPECT_EQ(e.Argument(), u"FROM");
    EXPECT_EQ(e.Found(), u"x");
    EXPECT_STREQ(e.what(), "\"FROM\" expected at row 1, column 10.\r\n\"x\" found");
  }
  // x was the last token, so this step reaches the end. The line feed after it has already opened
  // row 2, hence column 1 and an empty line text there.
  parser.NextToken();
  try {
    parser.Expect(K::RightParen);
    FAIL();
  } catch (const ECvdSqlUnexpectedToken& e) {
    EXPECT_EQ(e.Found(), u"<end of statement>");
    EXPECT_EQ(e.Row(), 2);
    EXPECT_EQ(e.Column(), 1);
    EXPECT_EQ(e.LineText(), u"");
    EXPECT_STREQ(e.what(), "\")\" expected at row 2, column 1.\r\n\"<end of statement>\" found");
  }

  // TOP starts at 3 and 1.5 at 7; both errors below are raised with 1.5 current, so both report
  // column 7.
  parser.SetText(u"  TOP 1.5");
  parser.BeginParse();
  parser.NextToken();
  try {
    parser.SyntaxError();
  } catch (const ESqlParser& e) {
    EXPECT_EQ(e.ErrorCode(), kErrSyntax);
    EXPECT_EQ(e.Argument(), u"\x02");
    EXPECT_EQ(e.Column(), 7);
    EXPECT_STREQ(e.what(), "SQL syntax error at row 1, column 7: Syntax-Fehler im Ausdruck \"\x02\"");
  }
  try {
    parser.UnknownIdentifier(u"Gr\u00F6\u00DFe");
  } catch (const ESqlParser& e) {
    EXPECT_EQ(e.ErrorCode(), kErrUnknownIdentifier);
    EXPECT_EQ(e.Argument(), u"Gr\u00F6\u00DFe");
    // Argument() keeps UTF-16, while what() is Windows-1252, with \xF6 and \xDF as single bytes.
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows, and "e" is one.
    EXPECT_STREQ(e.what(), "SQL syntax error at row 1, column 7: Unbekannter Bezeichner \"Gr\xF6\xDF" "e\"");
  }
}

// Walks through "a [b] 'c' 1 FROM": an identifier, a quoted name and a string all pass CheckName,
// the number does not.
TEST(SqlLexer, ChecksAndBacktracking) {
  TSqlParser parser;
  parser.SetText(u"a [b] 'c' 1 FROM");
  parser.BeginParse();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NO_THROW(parser.CheckName());
    parser.NextToken();
  }
  try {
    parser.CheckName();
    FAIL();
  } catch (const ECvdSqlUnexpectedToken& e) {
    EXPECT_EQ(e.Argument(), u"<name of table, index, column etc.>");
    EXPECT_EQ(e.Found(), u"1");
    EXPECT_EQ(e.Column(), 11);
  }
  // The failed CheckName has not moved the parser, so the state saved here is the one standing on
  // the number at 11.
  parser.SaveState();
  // Expect steps past the token when it matches, unlike CheckName above, after which the loop had
  // to call NextToken itself.
  parser.Expect(K::Number);
  EXPECT_EQ(parser.Token(), K::From);
  parser.NextToken();
  EXPECT_EQ(parser.Token(), K::EndOfStatement);
  // Brings back the current token with its text, start and length, and the reading place as well:
  // the next token is FROM at 13 again, not the end reached before.
  parser.RestoreState();
  EXPECT_EQ(parser.Token(), K::Number);
  EXPECT_EQ(parser.TokenText(), u"1");
  EXPECT_EQ(parser.TokenStart(), 11);
  EXPECT_EQ(parser.TokenLength(), 1);
  parser.NextToken();
  EXPECT_EQ(parser.Token(), K::From);
  EXPECT_EQ(parser.TokenStart(), 13);
}

// Random texts over the characters that matter, and every text cut short,
// through the fuzz target's checks; the sanitizer build catches any read
// past the text.
TEST(SqlLexer, RandomAndTruncatedTexts) {
  const int rounds = 5000 * testing_support::TestScale();
  // The seed is fixed and the values are reduced with a plain "%", so every run draws the same
  // texts and a failure can be repeated.
  std::mt19937 rng(46);
  // Ends in the UTF-8 bytes of three non-ASCII characters. They are drawn one at a time, so broken
  // sequences reach the UTF-8 reading too.
  const std::string alphabet =
      "aZ1e.:_'\"[]$?|!<>=-/*+,;() \t\r\n#\xC3\xA4\xC3\x9F\xE2\x82\xAC";
  for (int i = 0; i < rounds; ++i) {
    // 1 to 32 bytes, of which the fuzz target uses the first to choose the parameter form, leaving
    // a text of 0 to 31.
    std::string bytes(1 + rng() % 32, ' ');
    for (char& c : bytes) {
      // About one byte in ten is arbitrary; the rest come from the alphabet, which keeps quotes,
      // comments and operators frequent.
      c = rng() % 10 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
    }
    // Returns nothing to check: a broken rule calls abort() in the fuzz target and ends the test
    // process.
    FuzzSqlLexer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  // The leading \x02 is the fuzz target's choice byte: its lowest bit is clear, which selects
  // named parameters.
  const std::string statement =
      "\x02SELECT [a]]b, \"c\"\"d\", 'e''f' FROM t /* x */ WHERE g <=> :h -- i\n|| 1.2E-3";
  // From 0, where the fuzz target returns at once, up to and including the whole statement.
  for (size_t n = 0; n <= statement.size(); ++n) {
    FuzzSqlLexer(reinterpret_cast<const uint8_t*>(statement.data()), n);
  }
}

}  // namespace
}  // namespace cvd
