// The vocabulary tables against their goldens: keywords, token names, data
// type names with their column types, functions and encryption names, with
// the lookups' case rules.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/sql/syntax/lexer.h"
#include "engine/sql/syntax/vocabulary.h"
#include "engine/storage/record/column_type.h"

namespace cvd {
namespace {

using K = TSqlTokenKind;
using T = TSqlDataType;

// Widens char by char, which is right for ASCII only; the golden names passed in are all ASCII.
std::u16string Wide(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Checks table and lookup against each other. A keyword's token must be named like the keyword
// itself, except for ASCENDING, DESCENDING and NUMERIC, which share the tokens of ASC, DESC and
// NULL and so cannot give their own spelling back.
TEST(SqlVocabulary, KeywordsYieldTheirOwnTokenBarThree) {
  const auto keywords = SqlKeywords();
  ASSERT_EQ(keywords.size(), 93u);
  std::set<std::string_view> seen;
  for (const TSqlKeyword& keyword : keywords) {
    // insert reports false in second for a word already seen, so a duplicate keyword fails here.
    EXPECT_TRUE(seen.insert(keyword.Keyword).second) << keyword.Keyword;
    if (keyword.Keyword == "ASCENDING") {
      EXPECT_EQ(keyword.Token, K::Asc);
    } else if (keyword.Keyword == "DESCENDING") {
      EXPECT_EQ(keyword.Token, K::Desc);
    } else if (keyword.Keyword == "NUMERIC") {
      EXPECT_EQ(keyword.Token, K::Null);
    } else {
      EXPECT_EQ(SqlTokenName(keyword.Token), keyword.Keyword);
    }
  }
  EXPECT_EQ(SqlKeywordToken(u"Corresponding"), K::Corresponding);
  EXPECT_EQ(SqlKeywordToken(u"AT"), K::At);
  EXPECT_EQ(SqlKeywordToken(u"DAT"), K::Dat);
  EXPECT_EQ(SqlKeywordToken(u"CONTAINING"), K::Containing);
  // Near misses that must find nothing: empty, one letter too many, one too few, a data type, a
  // function and a word with an umlaut.
  for (const char16_t* text : {u"", u"SELECTX", u"SELEC", u"INTEGER", u"CAST", u"S\u00C4T"}) {
    EXPECT_FALSE(SqlKeywordToken(text).has_value());
  }
}

TEST(SqlVocabulary, TokenNames) {
  const struct {
    K Kind;
    const char* Name;
  } cases[] = {
      {K::Asc, "ASC"},
      {K::Desc, "DESC"},
      {K::Null, "NULL"},
      {K::DataType, "<data type>"},
      {K::EndOfStatement, "<end of statement>"},
      {K::Identifier, "<identifier>"},
      {K::Name, "<name of table, index, column etc.>"},
      {K::String, "<string>"},
      {K::Number, "<number>"},
      {K::NotEqual, "!="},
      {K::Plus, "+"},
      {K::Pipe, "|"},
      {K::Parameter, ":"},
      {K::Semicolon, ";"},
      {K::LessEqual, "<="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SqlTokenName(c.Kind), c.Name);
    // The parser's own TokenName has to give the same names, in UTF-16.
    EXPECT_EQ(TSqlParser::TokenName(c.Kind), Wide(c.Name));
  }
  // Every kind has a name, and only the kinds do.
  for (int kind = 0; kind < kSqlTokenKindCount; ++kind) {
    EXPECT_FALSE(SqlTokenName(static_cast<K>(kind)).empty()) << kind;
  }
  EXPECT_TRUE(SqlTokenName(static_cast<K>(kSqlTokenKindCount)).empty());
  EXPECT_EQ(SqlPunctuation().size(), 18u);
}

// Several names may share one type, as DECIMAL, DOUBLE, FLOAT and REAL do for Float. Name to type
// is therefore unique but type to name is not, and the table order decides which name comes back.
TEST(SqlVocabulary, DataTypes) {
  // Name, code, internal column type: in table order.
  const struct {
    const char* Name;
    T Type;
    uint16_t Column;
  } golden[] = {
      {"AUTOINC", T::AutoInc, ctAutoInc},       {"BIGINT", T::BigInt, ctLargeInt},
      {"BOOLEAN", T::Boolean, ctBoolean},       {"BYTE", T::Byte, ctByte},
      {"CHAR", T::Char, ctString},              {"DATE", T::Date, ctDate},
      {"DECIMAL", T::Float, ctFloat},           {"DOUBLE", T::Float, ctFloat},
      {"ENUM", T::Enum, ctEnum},                {"FLOAT", T::Float, ctFloat},
      {"GUID", T::Guid, ctGuid},                {"INTEGER", T::Integer, ctLongInt},
      {"LINK", T::Link, ctLink},                {"LONGVARBINARY", T::LongVarBinary, ctBlob},
      {"LONGVARCHAR", T::LongVarChar, ctMemo},  {"LONGVARWCHAR", T::LongVarWChar, ctWideMemo},
      {"REAL", T::Float, ctFloat},              {"RELATION", T::Relation, ctRelation},
      {"SMALLINT", T::SmallInt, ctSmallInt},    {"TIME", T::Time, ctTime},
      {"TIMESTAMP", T::TimeStamp, ctTimeStamp}, {"VARCHAR", T::VarChar, ctString},
      {"VARWCHAR", T::VarWChar, ctWideString},  {"WCHAR", T::WChar, ctWideString},
  };
  // An assertion, not an expectation: with tables of different size the loop below would index
  // past the end of the shorter one.
  ASSERT_EQ(SqlTypeNames().size(), std::size(golden));
  for (size_t i = 0; i < std::size(golden); ++i) {
    EXPECT_EQ(SqlTypeNames()[i].Name, golden[i].Name);
    EXPECT_EQ(SqlTypeNames()[i].Type, golden[i].Type);
    EXPECT_EQ(SqlTypeFromName(Wide(golden[i].Name)), golden[i].Type);
    EXPECT_EQ(SqlTypeToColumnType(golden[i].Type), golden[i].Column) << golden[i].Name;
  }
  // Pins two of the numeric codes, so that renumbering the enum does not go unnoticed.
  EXPECT_EQ(static_cast<int>(T::Integer), 1);
  EXPECT_EQ(static_cast<int>(T::Guid), 21);

  // The first name of a code is the one SQL is written with.
  EXPECT_EQ(SqlTypeName(T::Float), "DECIMAL");
  EXPECT_EQ(SqlTypeName(T::VarWChar), "VARWCHAR");
  // Each code from 1 up must have a name that leads back to it; Float goes out as DECIMAL and
  // returns as Float.
  for (int code = 1; code <= kSqlDataTypeLast; ++code) {
    const auto type = static_cast<T>(code);
    EXPECT_EQ(SqlTypeFromName(Wide(SqlTypeName(type))), type) << code;
  }
  EXPECT_TRUE(SqlTypeName(T::None).empty());
  EXPECT_TRUE(SqlTypeName(static_cast<T>(22)).empty());
  // 255 is the answer for a type without a column type, both for None and for a code past the last
  // one.
  EXPECT_EQ(SqlTypeToColumnType(T::None), 255);
  EXPECT_EQ(SqlTypeToColumnType(static_cast<T>(22)), 255);

  // ASCII letter case is ignored, nothing else.
  EXPECT_EQ(SqlTypeFromName(u"varchar"), T::VarChar);
  EXPECT_EQ(SqlTypeFromName(u"LongVarWChar"), T::LongVarWChar);
  // The last word starts with a dotless i, whose Unicode capital is "I"; folding by Unicode rules
  // would wrongly accept it as INTEGER.
  for (const char16_t* text : {u"NUMERIC", u"INT", u"", u"VARCHAR2", u"\u0131NTEGER"}) {
    EXPECT_EQ(SqlTypeFromName(text), T::None);
  }
}

// A function has a code and a place in the table, and the two are unrelated: ARCTAN has code 40
// and index 0. The golden follows the table order, which is not quite alphabetical (MIN stands
// before MAXN).
TEST(SqlVocabulary, Functions) {
  const struct {
    const char* Name;
    uint8_t Code;
    int16_t Arguments;
  } golden[] = {
      {"ARCTAN", 40, 1},        {"AVG", 7, 1},           {"CAST", 36, 1},
      {"CEILING", 9, 1},        {"CHAR_LENGTH", 47, 1},  {"COS", 39, 1},
      {"COUNT", 10, 1},         {"CURRENT_DATE", 48, 0}, {"CURRENT_TIME", 49, 0},
      {"CURRENT_TIMESTAMP", 50, 0}, {"EXP", 41, 1},      {"EXTRACT", 14, 1},
      {"FIRST", 5, 1},          {"FLOOR", 25, 1},        {"FRAC", 42, 1},
      {"FULLTEXTRANK", 26, 2},  {"INT", 43, 1},          {"LAST", 6, 1},
      {"LEN", 37, 1},           {"LOG", 27, 1},          {"LOWER", 13, 1},
      {"MAKEDATEX", 28, 3},     {"MAKEDATETIMEX", 29, 7}, {"MAKETIMEX", 30, 4},
      {"MAX", 1, 1},            {"MIN", 2, 1},           {"MAXN", 3, 2},
      {"MINN", 4, 2},           {"PICK", 11, 2},         {"SIN", 38, 1},
      {"SQRT", 44, 1},          {"SUM", 8, 1},           {"SUBSTRING", 31, 0},
      {"TRIM", 32, 1},          {"UPPER", 12, 1},
  };
  ASSERT_EQ(SqlFunctions().size(), std::size(golden));
  for (size_t i = 0; i < std::size(golden); ++i) {
    const TSqlFunction& f = SqlFunctions()[i];
    EXPECT_EQ(f.Name, golden[i].Name);
    EXPECT_EQ(f.Code, golden[i].Code) << f.Name;
    EXPECT_EQ(f.ArgumentCount, golden[i].Arguments) << f.Name;
    EXPECT_EQ(SqlFunctionFromName(Wide(golden[i].Name)), golden[i].Code);
    // The way back from code to table place, which must agree with the loop's index.
    EXPECT_EQ(SqlFunctionIndex(golden[i].Code), static_cast<int>(i));
  }
  EXPECT_EQ(SqlFunctionFromName(u"len"), 37);
  EXPECT_EQ(SqlFunctionFromName(u"Current_TimeStamp"), 50);
  // An unknown name gives 0, which is no function's code. A mere beginning ("CURRENT") or a
  // trailing blank ("MAX ") does not match.
  for (const char16_t* text : {u"", u"LENGTH", u"CURRENT", u"MAX ", u"L\u00C4N"}) {
    EXPECT_EQ(SqlFunctionFromName(text), 0);
  }
  // Codes no function has: 0, the edges of the gaps 15 to 24, 33 to 35 and 45 to 46, then 51, just
  // past the highest, and 255.
  for (const uint8_t code : {0, 15, 24, 33, 34, 35, 45, 46, 51, 255}) {
    // The cast makes the message show a number; a uint8_t would print as a character.
    EXPECT_EQ(SqlFunctionIndex(code), -1) << int(code);
  }
}

// Names are found in any ASCII letter case, and two methods have two names each: Classic and fast,
// Rijndael and aes. "none" yields the method temNone, which differs from the empty result for an
// unknown name.
TEST(SqlVocabulary, EncryptionNames) {
  using E = TCvdEncryptionMethod;
  const struct {
    const char16_t* Name;
    E Method;
  } cases[] = {
      {u"Default", E::temDefault},     {u"none", E::temNone},
      {u"PROTECTION", E::temProtection}, {u"Classic", E::temClassic},
      {u"fast", E::temClassic},        {u"BlowFish", E::temBlowfish},
      {u"aes", E::temRijndael},        {u"Rijndael", E::temRijndael},
  };
  // The cases hold eight different names, so this count fails when a name is added without a case
  // for it.
  EXPECT_EQ(SqlEncryptionNames().size(), 8u);
  for (const auto& c : cases) EXPECT_EQ(SqlEncryptionFromName(c.Name), c.Method);
  for (const char16_t* text : {u"", u"FastEncrypt", u"AES256", u"Bl\u00F6wfish"}) {
    EXPECT_FALSE(SqlEncryptionFromName(text).has_value());
  }
}

}  // namespace
}  // namespace cvd
