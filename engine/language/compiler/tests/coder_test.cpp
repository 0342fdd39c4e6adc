// The coder base: the token scanner, the bracket checkers, the emitters
// against the byte code's own examples, the entry points' error reports,
// and the class queries over a small hierarchy of registered classes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/compiler/coder.h"
#include "engine/language/testing/script_class_doubles.h"
#include "engine/language/values/byte_code.h"

namespace cvd {

// The fuzz target's body (fuzz_coder_scanner.cpp).
int FuzzCoderScanner(const uint8_t* data, size_t size);

namespace {

// Expression: every token up to the end as a name reference or a literal;
// VariableRef: one name.
class TTestCoder final : public TCvdCoderBase {
 public:
  // Fixed answers for the parts of the coder interface that these tests do not call directly. A -7
  // in a result would show that a call had ended up in one of them.
  bool SameCode(uint16_t, std::u16string_view, std::u16string_view) override { return false; }
  int16_t CompileText(int, uint16_t, const TCvdRelationSet&, std::string&, TCvdRelationSet&,
                      std::u16string_view, uint16_t&) override {
    return -7;
  }
  int16_t Compile(int, uint16_t, std::string&, TCvdRelationSet&, std::u16string_view) override {
    return -7;
  }
  int16_t CompileIndexFields(std::string_view, uint16_t, TCvdIndexFields&) override { return -7; }
  int16_t CompileShortKeyFields(std::string_view, uint16_t, TCvdIndexFields&) override {
    return -7;
  }
  int16_t Condition() override { return Expression(); }
  // Stands in for a real expression parser: it emits the kind byte of each token until kind 0, the
  // end of the source. The number in "x := 1" therefore becomes the single byte 4, not a literal.
  int16_t Expression() override {
    while (Token != 0) {
      // Three names act as triggers: "bad" fails like a syntax error, "oom" throws and "broken"
      // violates a precondition. Only kind 2 counts, so the same word in quotes, being kind 'A',
      // is emitted like other tokens.
      if (Token == 2 && TokenText == u"bad") return Fail(-50, u"bad");
      if (Token == 2 && TokenText == u"oom") throw std::bad_alloc();
      if (Token == 2 && TokenText == u"broken") Precondition(false, "broken");
      EmitByte(Code, Token);
      // A scanner error has to leave the loop here, or the failing token would be examined again.
      if (const int16_t rc = NextToken(); rc < 0) return rc;
    }
    return 0;
  }
  // Emits variable number 4 whatever the name is, so expected code can be written down without a
  // symbol table. It must move past the name, because CompileAssignment looks for ":=" next.
  int16_t VariableRef() override {
    if (Token != 2) return Fail(-50, TokenText);
    EmitByteWord(Code, 0xFF, 4);
    return NextToken();
  }
  // Collects reports instead of passing them on. The code arrives positive here although the entry
  // points return it negated: a return of -50 goes with a report of 50.
  void ReportError(int16_t code, std::u16string_view argument, int32_t position,
                   std::u16string_view) override {
    reported.push_back({code, std::u16string(argument), position});
  }
  // Leaves the argument in ErrorArgument and only returns the code. Reporting is left to the entry
  // point, which is how one failure gives exactly one report.
  int16_t Fail(int16_t code, std::u16string argument) {
    ErrorArgument = std::move(argument);
    return code;
  }
  struct TReport {
    int16_t code;
    std::u16string argument;
    int32_t position;
  };
  std::vector<TReport> reported;
};

struct TTok {
  int kind;
  std::u16string text;
  bool operator==(const TTok&) const = default;
};

// Collects tokens until kind 0 or the first error. BeginSource already reads the first token, so
// the loop stores before it advances. After an error the tokens read so far are still returned,
// and argument receives the coder's error argument.
std::vector<TTok> Scan(const std::u16string& source, int16_t& rc,
                       std::u16string* argument = nullptr) {
  TTestCoder coder;
  std::vector<TTok> tokens;
  rc = coder.BeginSource(0, source);
  while (rc == 0 && coder.Token != 0) {
    tokens.push_back({coder.Token, coder.TokenText});
    rc = coder.NextToken();
  }
  if (argument) *argument = coder.ErrorArgument;
  return tokens;
}

// For sources that must scan without error; a nonzero result fails the test and prints the source.
std::vector<TTok> Scan(const std::u16string& source) {
  int16_t rc = 0;
  auto tokens = Scan(source, rc);
  EXPECT_EQ(rc, 0) << std::string(source.begin(), source.end());
  return tokens;
}

TEST(CoderScanner, Tokens) {
  // A hyphen inside a name belongs to it, so subtraction needs blanks: "a-b" is one name, "a - b"
  // is three tokens.
  EXPECT_EQ(Scan(u"a-b"), (std::vector<TTok>{{2, u"a-b"}}));
  EXPECT_EQ(Scan(u"a - b"), (std::vector<TTok>{{2, u"a"}, {'-', u"-"}, {2, u"b"}}));
  EXPECT_EQ(Scan(u"x + 1 .. garbage \u00E4 '"),
            (std::vector<TTok>{{2, u"x"}, {'+', u"+"}, {4, u"1"}}));
  // A doubled quote inside a string stands for one quote, and an empty string is still a token.
  EXPECT_EQ(Scan(u"'it''s' \"\""), (std::vector<TTok>{{'A', u"it's"}, {'A', u""}}));
  EXPECT_EQ(Scan(u"\u00C4hnlich"), (std::vector<TTok>{{0x88, u"\u00C4hnlich"}}));
  // Braces and '$' both give kind 3 with the delimiters removed. Braces let a name contain blanks.
  EXPECT_EQ(Scan(u"{Customer Name} $Name"),
            (std::vector<TTok>{{3, u"Customer Name"}, {3, u"Name"}}));
  // A point is part of a number only when a digit follows: "3." gives 3 and a separate point,
  // while "1.." gives 1 and then the end. Dates and times stay one token of kind 4 with their text
  // unconverted.
  EXPECT_EQ(Scan(u"3.5 3. 1.2.2000 12:30 1_2 1.."), (std::vector<TTok>{{4, u"3.5"},
                                                                       {4, u"3"},
                                                                       {'.', u"."},
                                                                       {4, u"1.2.2000"},
                                                                       {4, u"12:30"},
                                                                       {4, u"1_2"},
                                                                       {4, u"1"}}));
  // The longest operator wins, so "<=" is not read as '<' and '='. Different spellings share one
  // kind: "<>", "><" and '#' are all 0x83, and '&' becomes the comma. '^' with a letter is a
  // control character: M is 77, and 77 - 64 = 13, the carriage return.
  EXPECT_EQ(Scan(u"a<=b <> >< >= < > = # := : & | ? @ ^M"), (std::vector<TTok>{{2, u"a"},
                                                                               {0x81, u"<="},
                                                                               {2, u"b"},
                                                                               {0x83, u"<>"},
                                                                               {0x83, u"><"},
                                                                               {0x84, u">="},
                                                                               {0x80, u"<"},
                                                                               {0x85, u">"},
                                                                               {0x82, u"="},
                                                                               {0x83, u"#"},
                                                                               {0xFD, u":="},
                                                                               {':', u":"},
                                                                               {',', u","},
                                                                               {0x86, u"|"},
                                                                               {0x87, u"?"},
                                                                               {'H', u"@"},
                                                                               {'A', u"\r"}}));
  // Word operators ignore case and have German and English forms with the same kind. Several share
  // their kind with a symbol: "bis" and "<=" are both 0x81, "WIE" and '?' both 0x87, "UND" and ','
  // the same character.
  EXPECT_EQ(
      Scan(u"WIE like von FROM bis upto in hat ENTH\u00C4LT has similar and UND or Oder not nicht"),
      (std::vector<TTok>{{0x87, u"WIE"},
                         {0x87, u"like"},
                         {0x7F, u"von"},
                         {0x7F, u"FROM"},
                         {0x81, u"bis"},
                         {0x81, u"upto"},
                         {0x8A, u"in"},
                         {0x86, u"hat"},
                         {0x86, u"ENTH\u00C4LT"},
                         {0x86, u"has"},
                         {0x88, u"similar"},
                         {',', u","},
                         {',', u","},
                         {'\\', u"or"},
                         {'\\', u"Oder"},
                         {'~', u"not"},
                         {'~', u"nicht"}}));
  // After the first letter a name may hold '-', '_', digits and '@', although '@' on its own is a
  // token of kind 'H'.
  EXPECT_EQ(Scan(u"Stra\u00DFe-Nr_2@x"), (std::vector<TTok>{{2, u"Stra\u00DFe-Nr_2@x"}}));
  EXPECT_TRUE(Scan(u" \t\r\n").empty());
}

// The argument tells the user what was wrong: the offending character for most cases, "<end of
// file>" for a brace never closed, and the string's own text from its quote for an open string,
// which also has a different code.
TEST(CoderScanner, Errors) {
  struct TCase {
    std::u16string source;
    int16_t rc;
    std::u16string argument;
  } cases[] = {
      {u"\u00E4rger", -45, u"\u00E4"},   {u"a % b", -45, u"%"},
      {u"{open", -45, u"<end of file>"}, {u"x ^", -45, u"^"},
      {u"'open", -41, u"'open"},         {u"$ x", -45, u"$"},
  };
  for (const auto& c : cases) {
    int16_t rc = 0;
    std::u16string argument;
    Scan(c.source, rc, &argument);
    EXPECT_EQ(rc, c.rc) << std::string(c.source.begin(), c.source.end());
    EXPECT_EQ(argument, c.argument);
  }
}

TEST(CoderScanner, TokenStartAndPosition) {
  TTestCoder coder;
  // Positions count from 1, and Position is the next unread character. In this source "ab" fills 3
  // and 4, leaving Position at 5; 'x' with its quotes fills 8 to 10, leaving it at 11.
  ASSERT_EQ(coder.BeginSource(3, u"  ab + 'x'"), 0);
  EXPECT_EQ(coder.TokenStart, 3);
  EXPECT_EQ(coder.Position, 5);
  EXPECT_EQ(coder.PrimaryRelation, 3);
  coder.NextToken();
  coder.NextToken();
  EXPECT_EQ(coder.TokenStart, 8);
  EXPECT_EQ(coder.Position, 11);
  coder.NextToken();
  EXPECT_EQ(coder.Token, 0);
}

// The bracket checkers return positive codes, unlike the scanner. On success the position moves
// just behind the closing bracket: "(a[1]) rest" closes at 6 and gives 7. On failure the argument
// is the closer still expected. Brackets in quotes do not count, and '^' takes the next character
// with it, so "(^)" stays open while "(^))" is closed.
TEST(CoderBrackets, CheckBrackets) {
  TTestCoder coder;
  struct TCase {
    std::string text;
    uint16_t rc;
    int32_t position;  // after the call, on success
    std::u16string argument;
  } cases[] = {
      {"(a[1", 41, 0, u"]"}, {"('(')", 0, 6, u""},      {"(a[1]) rest", 0, 7, u""},
      {"{x(y)}", 0, 7, u""}, {"(a]", 41, 0, u")"},      {"(^)", 41, 0, u")"},
      {"(^))", 0, 5, u""},   {"(\"open", 41, 0, u"\""}, {"'x'y", 0, 4, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The position is both input and output, so each call needs it set back to 1. ErrorArgument is
    // cleared as well because all cases share one coder, and a successful case expects it empty.
    int32_t position = 1;
    coder.ErrorArgument.clear();
    EXPECT_EQ(coder.CheckBrackets(c.text, position), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(position, c.position);
    }
    EXPECT_EQ(coder.ErrorArgument, c.argument);
    std::u16string wide(c.text.begin(), c.text.end());
    position = 1;
    // The wide form must agree on the result code. The case texts are plain ASCII, so widening
    // them character by character keeps their meaning.
    EXPECT_EQ(coder.CheckBracketsW(wide, position), c.rc);
  }
  int32_t position = 1;
  // The nesting limit is 100 levels: 100 pairs end at position 201, just behind 200 characters,
  // and one more level gives 60.
  EXPECT_EQ(coder.CheckBrackets(std::string(100, '(') + std::string(100, ')'), position), 0);
  EXPECT_EQ(position, 201);
  position = 1;
  EXPECT_EQ(coder.CheckBrackets(std::string(101, '(') + std::string(101, ')'), position), 60);
}

// Takes ints so that values above 127 can be listed without narrowing errors; the cast keeps their
// low eight bits.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The byte code's own examples, emitted element by element.
TEST(CoderEmitters, ByteCodeExamples) {
  std::string code;
  using C = TCvdCoderBase;
  // a + b * 2
  // A column: 0xB9, then table and column as a byte and a word.
  C::EmitByte(code, 0xB9);
  // EmitByteWord writes the byte, then the word with its low byte first: 1 and 2 become 1, 2, 0.
  C::EmitByteWord(code, 1, 2);
  C::EmitByte(code, '+');
  C::EmitByte(code, 0xB9);
  C::EmitByteWord(code, 1, 3);
  C::EmitByte(code, '*');
  C::EmitSmallInt(code, 2);
  // The operators stand in source order, with nothing in the bytes to mark that '*' binds tighter
  // than '+'.
  EXPECT_EQ(code, Bytes({0xB9, 1, 2, 0, '+', 0xB9, 1, 3, 0, '*', 'D', 2}));

  // Name = 'x', Age > 30 \ Vip
  code.clear();
  C::EmitByte(code, 0xB9);
  C::EmitByteWord(code, 1, 2);
  C::EmitByte(code, 0x82);
  C::EmitByte(code, 'A');
  ASSERT_EQ(C::EmitWideString(code, u"x"), 0);
  C::EmitByte(code, ',');
  // The skip's length is known only after its operand is emitted, so EndSkip fills it in using the
  // value BeginSkip returned. It counts the operand alone: the column's 4 bytes, the comparison
  // and the 2 bytes of 30 make 7.
  size_t after = BeginSkip(code);
  C::EmitByte(code, 0xB9);
  C::EmitByteWord(code, 1, 3);
  C::EmitByte(code, 0x85);
  C::EmitSmallInt(code, 30);
  ASSERT_EQ(EndSkip(code, after), 0);
  C::EmitByte(code, '\\');
  after = BeginSkip(code);
  C::EmitByte(code, 0xB9);
  C::EmitByteWord(code, 1, 4);
  ASSERT_EQ(EndSkip(code, after), 0);
  EXPECT_EQ(code, Bytes({0xB9, 1, 2, 0,    0x82, 'A', 1,    0,    'x', 0, ',',  0xFC, 7, 0, 0xB9,
                         1,    3, 0, 0x85, 'D',  30,  '\\', 0xFC, 4,   0, 0xB9, 1,    4, 0}));

  // x := y + 1
  code.clear();
  C::EmitByteWord(code, 0xFF, 4);
  C::EmitByte(code, 0xFD);
  C::EmitByteWord(code, 0xFF, 5);
  C::EmitByte(code, '+');
  C::EmitSmallInt(code, 1);
  EXPECT_EQ(code, Bytes({0xFF, 4, 0, 0xFD, 0xFF, 5, 0, '+', 'D', 1}));

  // Upper(Name)
  code.clear();
  C::EmitByte(code, 0xC9);
  C::EmitByte(code, 3);
  C::EmitByte(code, '(');
  C::EmitByte(code, 0xB9);
  C::EmitByteWord(code, 1, 2);
  C::EmitByte(code, ')');
  EXPECT_EQ(code, Bytes({0xC9, 3, '(', 0xB9, 1, 2, 0, ')'}));

  // k in [1, 2]: the list's length as u32 before its code.
  code.clear();
  C::EmitByte(code, 0xB9);
  C::EmitByteWord(code, 1, 2);
  C::EmitByte(code, 0x8A);
  // The list is built in its own string because its length precedes it in the code.
  std::string list;
  C::EmitSmallInt(list, 1);
  C::EmitByte(list, ',');
  C::EmitSmallInt(list, 2);
  // The length is a four-byte value, put together from two calls: the first writes 0xE0, 5, 0, the
  // second three zero bytes, of which pop_back removes one. That leaves 5, 0, 0, 0.
  C::EmitByteWord(code, 0xE0, static_cast<uint16_t>(list.size()));
  C::EmitByteWord(code, 0, 0);
  code.pop_back();
  code += list;
  EXPECT_EQ(code, Bytes({0xB9, 1, 2, 0, 0x8A, 0xE0, 5, 0, 0, 0, 'D', 1, ',', 'D', 2}));

  // Choice(n, 'a', 'b'), token compiler: count and entries, then the list.
  code.clear();
  list.clear();
  C::EmitByteWord(list, 0xFF, 6);
  C::EmitByte(list, ',');
  C::EmitByte(list, 'A');
  C::EmitWideString(list, u"a");
  C::EmitByte(list, ',');
  C::EmitByte(list, 'A');
  C::EmitWideString(list, u"b");
  // The count of 3 includes the selector. Counted from 1 within the list, 'a' starts at 5 (3 bytes
  // of variable and a comma before it) and 'b' at 11 (5 more bytes and a comma); 15 is the list's
  // whole length.
  C::EmitByteWord(code, 0xD5, 3);
  for (uint16_t entry : {5, 11, 15}) {
    C::EmitByte(code, static_cast<uint8_t>(entry));
    C::EmitByte(code, 0);
  }
  code += list;
  EXPECT_EQ(code, Bytes({0xD5, 3,   0, 5, 0,   11, 0,   15,  0, 0xFF, 6,   0,
                         ',',  'A', 1, 0, 'a', 0,  ',', 'A', 1, 0,    'b', 0}));
  // The hand-built choice must also satisfy the code checker, which tests its structure
  // independently of the expected bytes.
  EXPECT_EQ(CheckCode(code), 0);

  // 255, 256, 65536, -1 and ''
  struct TLiteral {
    // The smallest form that holds the value is chosen: one byte up to 255, a word from 256, eight
    // bytes from 65536. The short forms have no sign, so -1 takes all eight bytes.
    int64_t value;
    std::string bytes;
  } literals[] = {{255, Bytes({'D', 255})},
                  {256, Bytes({'C', 0, 1})},
                  {65536, Bytes({'B', 0, 0, 1, 0, 0, 0, 0, 0})},
                  {-1, Bytes({'B', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}};
  for (const auto& l : literals) {
    code.clear();
    TCvdVariant v;
    SetVariantInteger(v, false, l.value);
    ASSERT_EQ(C::EmitLiteral(code, v), 0);
    EXPECT_EQ(code, l.bytes) << l.value;
  }
  code.clear();
  // EmitSmallInt itself changes to the word form when the value exceeds one byte.
  C::EmitSmallInt(code, 256);
  EXPECT_EQ(code, Bytes({'C', 0, 1}));
  code.clear();
  C::EmitInt64(code, 65536);
  EXPECT_EQ(code, Bytes({'B', 0, 0, 1, 0, 0, 0, 0, 0}));
  code.clear();
  C::EmitByte(code, 'A');
  C::EmitWideString(code, u"");
  EXPECT_EQ(code, Bytes({'A', 0, 0}));
}

TEST(CoderEmitters, LiteralsOfEveryType) {
  std::string code;
  TCvdVariant v;
  // A variant without a value emits nothing and is not an error.
  EXPECT_EQ(TCvdCoderBase::EmitLiteral(code, v), 0);
  EXPECT_TRUE(code.empty());
  SetVariantFloat(v, false, mtFloat, 1.5);
  TCvdCoderBase::EmitLiteral(code, v);
  std::string expected;
  AppendRealLiteral(expected, 1.5);
  EXPECT_EQ(code, expected);
  code.clear();
  // Every byte of this value differs, so a wrong byte order could not go unnoticed.
  SetVariantTime(v, 0x0102030405060708);
  TCvdCoderBase::EmitLiteral(code, v);
  EXPECT_EQ(code, Bytes({'^', 8, 7, 6, 5, 4, 3, 2, 1}));
  code.clear();
  // The variant is set from a day number but the literal holds the packed date. The round trip is
  // asserted first, so that a calendar error is not mistaken for an emitter error.
  const TCvdPackedDate packed = DayNumberToDate(730000);
  ASSERT_EQ(DateToDayNumber(packed), 730000);
  const auto p = static_cast<uint32_t>(packed);
  const int b0 = p & 0xFF, b1 = p >> 8 & 0xFF, b2 = p >> 16 & 0xFF, b3 = p >> 24;
  SetVariantDate(v, 730000);
  TCvdCoderBase::EmitLiteral(code, v);
  EXPECT_EQ(code, Bytes({'_', b0, b1, b2, b3}));
  code.clear();
  // The packed date comes first, then the time as four bytes, low byte first: 1000 is 0x3E8, hence
  // 0xE8, 0x03, 0, 0.
  SetVariantTimeStamp(v, {packed, 1000});
  TCvdCoderBase::EmitLiteral(code, v);
  EXPECT_EQ(code, Bytes({'`', b0, b1, b2, b3, 0xE8, 0x03, 0, 0}));
  EXPECT_EQ(CheckCode(code), 0);
  code.clear();
  SetVariantString(v, u"s", false);
  // EmitLiteral refuses strings and leaves the code untouched; strings are emitted as 'A' followed
  // by EmitWideString.
  EXPECT_EQ(TCvdCoderBase::EmitLiteral(code, v), -60);
  EXPECT_TRUE(code.empty());
  // The character count is a 16-bit word, so 65536 characters are one too many. The refusal comes
  // before anything is written.
  EXPECT_EQ(TCvdCoderBase::EmitWideString(code, std::u16string(65536, u'x')), -60);
  EXPECT_TRUE(code.empty());
  TCvdRelationSet set{};
  // Only the last byte is set, which shows that all 32 bytes are copied and none is dropped at the
  // end.
  set[31] = 0x80;
  TCvdCoderBase::EmitRelationSet(code, set);
  ASSERT_EQ(code.size(), 32u);
  EXPECT_EQ(static_cast<uint8_t>(code[31]), 0x80);
}

TEST(CoderEntryPoints, ErrorsAreReportedOnce) {
  TTestCoder coder;
  coder.BeginSource(0, u"a + bad");
  EXPECT_EQ(coder.CompileExpression(), -50);
  ASSERT_EQ(coder.reported.size(), 1u);
  EXPECT_EQ(coder.reported[0].code, 50);
  EXPECT_EQ(coder.reported[0].argument, u"bad");
  // "bad" fills positions 5 to 7. The report gives the scanner's position behind the failing
  // token, hence 8.
  EXPECT_EQ(coder.reported[0].position, 8);

  coder.reported.clear();
  coder.BeginSource(0, u"x = 1");
  // '=' is a comparison, not an assignment. The argument names what was expected, not what was
  // found.
  EXPECT_EQ(coder.CompileAssignment(), -56);
  ASSERT_EQ(coder.reported.size(), 1u);
  EXPECT_EQ(coder.reported[0].argument, u":=");

  coder.reported.clear();
  coder.BeginSource(0, u"x := 1");
  EXPECT_EQ(coder.CompileAssignment(), 0);
  EXPECT_TRUE(coder.reported.empty());
  // Variable 4, the assignment byte, then the kind of the number token. Nothing from the failed
  // compiles before it remains in Code.
  EXPECT_EQ(coder.Code, Bytes({0xFF, 4, 0, 0xFD, 4}));
  coder.BeginSource(0, u"x");
  EXPECT_EQ(coder.CompileCondition(), 0);
}

// An exception of the compiler proper leaves no entry point: it is
// answered and reported with its own code, never as a syntax error.
TEST(CoderEntryPoints, ExceptionsAreAnsweredAsCodes) {
  struct TCase {
    const char16_t* source;
    int16_t code;
    const char16_t* argument;
  };
  // The same trigger runs through both entry points, since each has to stop exceptions by itself.
  // Two reports at the end mean one from each.
  for (const TCase& c : {TCase{u"a oom", kErrOutOfMemory, u""},
                         TCase{u"broken", kErrInternal, u"broken"}}) {
    TTestCoder coder;
    coder.BeginSource(0, c.source);
    int16_t rc = 0;
    EXPECT_NO_THROW(rc = coder.CompileCondition());
    EXPECT_EQ(rc, -c.code);
    coder.BeginSource(0, std::u16string(u"x := ") + c.source);
    EXPECT_NO_THROW(rc = coder.CompileAssignment());
    EXPECT_EQ(rc, -c.code);
    ASSERT_EQ(coder.reported.size(), 2u);
    EXPECT_EQ(coder.reported[1].code, c.code);
    EXPECT_EQ(coder.reported[1].argument, c.argument);
  }
}

class CoderClasses : public ::testing::Test {
 protected:
  static TMemberAttributes Member(std::string name, std::string alt = {}, TMelloType result = 0) {
    return testing::ScriptMember(std::move(name), std::move(alt), result);
  }
  static int32_t Register(std::string name, std::vector<TMemberAttributes> members,
                          std::string parent = {}) {
    return testing::RegisterScriptClass(std::move(name), std::move(members), std::move(parent));
  }
  // Ids follow the order of registration from 1000, and the tests use them as numbers: :App is
  // 1003, Avg 1004, PropAgg 1005, TextAgg 1006. Clearing first matters because the class list is
  // global; a class left over would shift them all.
  void SetUp() override {
    ObjectClasses().Clear();
    // Root 1000 (Show, Name), Mid 1001 (Name, Run), Leaf 1002 (Show, Open).
    Register("Root", {Member("Show", "Zeigen"), Member("Name", {}, 3)});
    Register("Mid", {Member("Name"), Member("Run")}, "Root");
    Register("Leaf", {Member("Show"), Member("Open", "Oeffnen")}, "Mid");
    Register(":App", {Member("Beep"), Member("Quit", "Beenden")});
    Register("Avg", {Member("Reset"), Member("Calculate", {}, 2)});
    TMemberAttributes prop = Member("Calculate", {}, 2);
    // PropAgg differs from Avg only in this flag, and TextAgg only in its result type, so each
    // shows one reason for not being accepted as an aggregate.
    prop.Flag1 = true;
    Register("PropAgg", {Member("Reset"), prop});
    Register("TextAgg", {Member("Reset"), Member("Calculate", {}, 7)});
  }
  void TearDown() override { ObjectClasses().Clear(); }
};

TEST_F(CoderClasses, MembersThroughAncestors) {
  using C = TCvdCoderBase;
  EXPECT_EQ(C::MemberNumberByName(1002, "open"), 2);
  EXPECT_EQ(C::MemberNumberByName(1002, "OEFFNEN"), 2);
  // Numbers run through the class's own members first and then each ancestor's: Leaf has 1 and 2,
  // Mid 3 and 4, Root 5 and 6. Adding a member to Leaf would therefore move every inherited
  // number.
  EXPECT_EQ(C::MemberNumberByName(1002, "Run"), 4);
  // Show is in Leaf (1) and Root (5): the root's number wins; Name is in Mid
  // (3) and Root (6).
  EXPECT_EQ(C::MemberNumberByName(1002, "show"), 5);
  EXPECT_EQ(C::MemberNumberByName(1002, "zeigen"), 5);
  EXPECT_EQ(C::MemberNumberByName(1002, "Name"), 6);
  EXPECT_EQ(C::MemberNumberByName(1002, "Missing"), 0);
  TMemberAttributes m;
  // Result type 3 proves that number 6 is Root's Name, because Mid's Name was registered with type
  // 0.
  ASSERT_TRUE(C::MemberInfo(1002, 6, m));
  EXPECT_EQ(m.Signature[0].Type, 3);
  EXPECT_TRUE(C::IsValidMemberNumber(1002, 6));
  EXPECT_FALSE(C::IsValidMemberNumber(1002, 7));
  EXPECT_FALSE(C::IsValidMemberNumber(1002, 0));
  EXPECT_EQ(C::ParentClassId(1002), 1001);
  EXPECT_EQ(C::ParentClassId(1000), 0);
  EXPECT_TRUE(C::IsSubclassOf(1002, 1000));
  // A class is not a subclass of itself. Id 32, Object, counts as an ancestor of registered
  // classes without being registered here.
  EXPECT_FALSE(C::IsSubclassOf(1002, 1002));
  EXPECT_TRUE(C::IsSubclassOf(1002, 32));
  EXPECT_FALSE(C::IsSubclassOf(32, 1002));
  EXPECT_TRUE(C::ClassExists(32));
  EXPECT_TRUE(C::ClassExists(1003));
  EXPECT_FALSE(C::ClassExists(1099));
  EXPECT_EQ(C::ClassIdByName("leaf"), 1002);
  // Type names cover both registered classes and built-in types, ignoring case.
  EXPECT_EQ(C::TypeFromName("LEAF"), 1002);
  EXPECT_EQ(C::TypeFromName("bit"), 10);
}

// A class without a fixed member table: its members are made on request.
class TComputedMembers final : public TMelloObjectClass {
 public:
  // The member table handed to the base is empty, so a search by name can succeed only by asking
  // MemberCount and GetMember.
  TComputedMembers() : TMelloObjectClass("Computed", {}, "Root") {}
  int32_t MemberCount() const override { return 2; }
  // Indexes count from 1. Outside 1 to 2 it returns false and leaves attributes as they were.
  bool GetMember(int32_t index, TMemberAttributes& attributes) const override {
    if (index < 1 || index > 2) return false;
    attributes = testing::ScriptMember(index == 1 ? "Width" : "Height");
    attributes.Number = index;
    return true;
  }
  std::unique_ptr<TMelloObject> CreateInstance(uint16_t owner, uint16_t id) override {
    return std::make_unique<TMelloObject>(owner, id);
  }
};

TEST_F(CoderClasses, MembersMadeOnRequestAreFoundByName) {
  std::unique_ptr<TMelloObjectClass> cls = std::make_unique<TComputedMembers>();
  const int32_t id = RegisterObjectClass(cls);
  ASSERT_GE(id, 1000);
  EXPECT_EQ(TCvdCoderBase::MemberNumberByName(id, "height"), 2);
  EXPECT_EQ(TCvdCoderBase::MemberNumberByName(id, "Width"), 1);
  // The ancestors' members follow the class's own.
  EXPECT_EQ(TCvdCoderBase::MemberNumberByName(id, "Name"), 4);
  EXPECT_EQ(TCvdCoderBase::MemberNumberByName(id, "Depth"), 0);
}

TEST_F(CoderClasses, GlobalMembersAndAggregates) {
  using C = TCvdCoderBase;
  const uint16_t id = C::GlobalMemberIdByName("beenden");
  EXPECT_EQ(id, MemberIdOf(1003, 2));
  // Only classes whose name starts with ':' offer global members. The answer for not found is
  // 65535 here, not 0 as in MemberNumberByName.
  EXPECT_EQ(C::GlobalMemberIdByName("Show"), 65535);  // no ':' class has it
  TMemberAttributes m;
  ASSERT_TRUE(C::GlobalMemberInfo(id, m));
  EXPECT_EQ(m.Name, "Quit");
  EXPECT_TRUE(C::IsValidGlobalMemberId(id));
  // :App has two members, so the next id is already invalid. Root's first member has a proper
  // member id but is not global either.
  EXPECT_FALSE(C::IsValidGlobalMemberId(id + 1));
  EXPECT_FALSE(C::IsValidGlobalMemberId(MemberIdOf(1000, 1)));
  EXPECT_EQ(C::UserAggregateClassId("avg"), 1004);
  EXPECT_EQ(C::UserAggregateClassId("PropAgg"), 0);
  EXPECT_EQ(C::UserAggregateClassId("TextAgg"), 0);
  EXPECT_EQ(C::UserAggregateClassId("Root"), 0);
  const auto& routines = BuiltinRoutineSignatures();
  ASSERT_FALSE(routines.empty());
  const int number = routines.front().Number;
  // A routine's number holds two bytes, split here into high and low; 0, 0 names no routine.
  ASSERT_TRUE(C::BuiltinMemberInfo(static_cast<uint8_t>(number / 256),
                                   static_cast<uint8_t>(number % 256), m));
  EXPECT_EQ(m.Name, routines.front().Name);
  EXPECT_FALSE(C::BuiltinMemberInfo(0, 0, m));
}

// Random and cut sources through the scanner and the bracket checkers; the
// sanitizer build catches any read past the source.
TEST(CoderScanner, RandomAndTruncatedSources) {
  const char* scale = std::getenv("CVD_TEST_SCALE");
  // Without the variable, and with a scale of 1 or text that is no number, 10000 rounds run; a
  // scale of 5 gives 50000.
  const int rounds = scale ? 100000 * std::max(1, std::atoi(scale)) / 10 : 10000;
  // The fixed seed makes each run produce the same sources, so a failure can be repeated.
  std::mt19937 rng(26);
  const std::string alphabet = "ab1.:_'\"{}()[]^$<>=#&|?@~!,;+-* \t\r\n\xC4\xE4\xDF%..";
  for (int i = 0; i < rounds; ++i) {
    // Lengths run from 0 to 23. About one byte in eight is arbitrary and the rest come from the
    // alphabet of delimiters and operators, so that open quotes, brackets and cut operators turn
    // up often.
    std::string bytes(rng() % 24, ' ');
    for (char& c : bytes)
      c = rng() % 8 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
    FuzzCoderScanner(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

}  // namespace
}  // namespace cvd
