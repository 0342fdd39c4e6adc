// Readers of CvdCode operands and the scanners: the edge cases, every
// reader on every cut of its input, and the literal and link texts.
#include <gtest/gtest.h>

#include <bit>

#include "engine/language/values/code_readers.h"
#include "engine/language/values/scanners.h"

namespace cvd {

// The fuzz target's body (fuzz_code_readers.cpp).
int FuzzCodeReaders(const uint8_t* data, size_t size);

namespace {

// Checks the functions that take operands out of stored code bytes and those that take numbers,
// names and tokens out of text. Both families work on a position that counts from 1 and is passed
// by reference, so a test can chain calls over one input and compare where they end. The operand
// readers report through an error argument: 0 for success, 41 for a cut input, 55 for a wrong
// kind. ReaderBytes builds the inputs and turns numbers and characters alike into single bytes, so
// zeros can stand inside them.
std::string ReaderBytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The widths differ in sign: the byte and word forms come back unsigned, as 255 and 65535, while
// eight bytes of 0xFF are the signed -1. A successful read ends behind the operand, for 'B' at 1 +
// 1 + 8 = 10; a failed one leaves the position at 1.
TEST(CodeReaders, IntegerLiterals) {
  struct TRow {
    std::string code;
    int64_t value;
    int16_t error;
    size_t next;
  };
  const TRow rows[] = {
      {ReaderBytes({'D', 255}), 255, 0, 3},
      {ReaderBytes({'C', 0xFF, 0xFF}), 65535, 0, 4},
      {ReaderBytes({'B', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), -1, 0, 10},
      {ReaderBytes({'A', 0, 0}), 0, 55, 1},
      {ReaderBytes({'D'}), 0, 41, 1},
      {ReaderBytes({'C', 1}), 0, 41, 1},
      {ReaderBytes({'B', 1, 2, 3, 4, 5, 6, 7}), 0, 41, 1},
      {"", 0, 41, 1},
  };
  for (const TRow& row : rows) {
    size_t position = 1;
    // Neither success nor one of the expected codes, so a reader that leaves error unset is
    // caught.
    int16_t error = -1;
    EXPECT_EQ(ReadIntegerLiteral(row.code, position, error), row.value);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(position, row.next);
  }
}

// The operands lie back to back and are read with one position, so a reader that takes a byte too
// many or too few spoils the values after it. Numbers are stored with the low byte first: 0x34,
// 0x12 is 0x1234. The wide string's count 2 is in characters, so four bytes follow it.
TEST(CodeReaders, FixedWidthAndCountedOperands) {
  std::string code;
  AppendInt32(code, -5);
  AppendString32(code, "abc");
  code += ReaderBytes({3, 'x', 'y', 'z', 2, 0, 'h', 0, 'i', 0, 0x34, 0x12, 0x7F});
  const double real = 2.5;
  // Shifting puts the least significant byte first, whatever order the host uses.
  for (int i = 0; i < 8; ++i)
    code.push_back(static_cast<char>(std::bit_cast<uint64_t>(real) >> (8 * i)));
  size_t p = 1;
  int16_t error;
  EXPECT_EQ(ReadInt32FromCode(code, p, error), -5);
  EXPECT_EQ(ReadString32FromCode(code, p, error), "abc");
  EXPECT_EQ(ReadShortStringFromCode(code, p, error), "xyz");
  EXPECT_EQ(ReadWideStringFromCode(code, p, error), u"hi");
  EXPECT_EQ(ReadWordFromCode(code, p, error), 0x1234);
  EXPECT_EQ(ReadByteFromCode(code, p, error), 0x7F);
  EXPECT_EQ(ReadDoubleFromCode(code, p, error), 2.5);
  EXPECT_EQ(error, 0);
  // One past the last byte is where a position counted from 1 stands once the code is used up, and
  // the next read must fail there.
  EXPECT_EQ(p, code.size() + 1);
  EXPECT_EQ(ReadByteFromCode(code, p, error), 0);
  EXPECT_EQ(error, 41);

  ASSERT_TRUE(PutInt32At(code, 0x01020304, 1));
  p = 1;
  EXPECT_EQ(ReadInt32FromCode(code, p, error), 0x01020304);
  // Four bytes from position size - 2 would end one byte past the code, so the call answers false;
  // size - 3 is the last position with room for them.
  EXPECT_FALSE(PutInt32At(code, 1, code.size() - 2));
  p = 1;
  // Seven bytes are one short of a 64-bit value. The result is 0, so a caller has to look at error
  // to tell this from a stored 0.
  EXPECT_EQ(ReadInt64FromCode(std::string(7, 'x'), p, error), 0);
  EXPECT_EQ(error, 41);
  EXPECT_EQ(p, 1u);
}

TEST(CodeReaders, ColumnRefsAndTriples) {
  // The column reference takes positions 1 to 4, and 0xFE follows at 5. Its count 1 goes with two
  // triples, one more than the count, so the entries fill 7 to 12 and the reading ends at 13, on
  // 'D'.
  const std::string code = ReaderBytes({0xB9, 3, 0x10, 0x01, 0xFE, 1, 1, 5, 0, 2, 7, 0, 'D', 1});
  size_t p = 1;
  uint8_t handle;
  uint16_t column;
  int16_t error;
  ReadColumnRef(code, p, handle, column, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(handle, 3);
  EXPECT_EQ(column, 0x0110);
  EXPECT_EQ(p, 5u);
  uint8_t n;
  std::vector<uint8_t> entries;
  ReadByteTriples(code, p, n, entries, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(entries, (std::vector<uint8_t>{1, 5, 0, 2, 7, 0}));
  EXPECT_EQ(p, 13u);
  EXPECT_EQ(static_cast<uint8_t>(code[p - 1]), 'D');

  // Cut short: 41 and the position stays.
  for (size_t cut = 0; cut < 4; ++cut) {
    p = 1;
    ReadColumnRef(code.substr(0, cut), p, handle, column, error);
    EXPECT_EQ(error, 41);
    EXPECT_EQ(p, 1u);
  }
  // The triples need all 12 bytes. At a cut of 4 the position 5 already lies behind the end; at 11
  // just the last byte of the second triple is missing. Both are refused whole, without a partial
  // step.
  for (size_t cut = 4; cut < 12; ++cut) {
    p = 5;
    ReadByteTriples(code.substr(0, cut), p, n, entries, error);
    EXPECT_EQ(error, 41) << cut;
    EXPECT_EQ(p, 5u);
  }
}

TEST(CodeReaders, ElementOperandsAreReadByTheElementsKind) {
  // A row gives a value for each field checked, zeros included, so a reader that writes into a
  // field foreign to its kind fails.
  struct TCase {
    std::string Code;
    int64_t Integer;
    int64_t Second;
    double Real;
    std::u16string Text;
    uint8_t Table;
    uint16_t Column;
    size_t End;  // the position after the element; 1 where nothing is read
  };
  std::string real = "@";
  const double x = -2.5;
  // These are the host's own bytes, which match the stored order on a little-endian host.
  real.append(reinterpret_cast<const char*>(&x), 8);
  // Some rows show more than a width. The word 0x9234 has its top bit set and must stay positive;
  // the '_' operand is a signed 32-bit number, so four 0xFF give -1; the '`' row fills both
  // Integer and Second. For 0xFB the reading ends at 4, on the trailing byte 2, which is left to
  // the caller.
  const TCase cases[] = {
      {ReaderBytes({'D', 200}), 200, 0, 0, u"", 0, 0, 3},
      {ReaderBytes({'C', 0x34, 0x92}), 0x9234, 0, 0, u"", 0, 0, 4},
      {ReaderBytes({'B', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), -1, 0, 0, u"", 0, 0, 10},
      {real, 0, 0, -2.5, u"", 0, 0, 10},
      {ReaderBytes({'A', 2, 0, 'h', 0, 'i', 0}), 0, 0, 0, u"hi", 0, 0, 8},
      {ReaderBytes({0xB8, 1, 0, 'x', 0}), 0, 0, 0, u"x", 0, 0, 6},
      {ReaderBytes({'^', 1, 2, 0, 0, 0, 0, 0, 0}), 0x201, 0, 0, u"", 0, 0, 10},
      {ReaderBytes({'_', 0xFF, 0xFF, 0xFF, 0xFF}), -1, 0, 0, u"", 0, 0, 6},
      {ReaderBytes({'`', 5, 0, 0, 0, 7, 0, 0, 0}), 5, 7, 0, u"", 0, 0, 10},
      {ReaderBytes({'E', 9}), 9, 0, 0, u"", 0, 0, 3},
      {ReaderBytes({0xB9, 3, 0x02, 0x01}), 0, 0, 0, u"", 3, 0x102, 5},
      {ReaderBytes({0xFF, 0x10, 0x00}), 16, 0, 0, u"", 0, 0, 4},
      {ReaderBytes({0xB5, 0x11, 0x00}), 17, 0, 0, u"", 0, 0, 4},
      {ReaderBytes({0xFB, 0x12, 0x00, 2}), 18, 0, 0, u"", 0, 0, 4},
      {ReaderBytes({0xDF, 0x00, 0x01}), 256, 0, 0, u"", 0, 0, 4},
      // Kinds whose operands this reader does not decode.
      {ReaderBytes({'+'}), 0, 0, 0, u"", 0, 0, 1},
      {ReaderBytes({0xC8, 1}), 0, 0, 0, u"", 0, 0, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<uint8_t>(c.Code[0])));
    // A fresh record per case, so values from the row before cannot satisfy this one.
    TCvdElementOperands out;
    size_t p = 1;
    int16_t error = -1;
    ReadElementOperands(c.Code, p, out, error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(p, c.End);
    EXPECT_EQ(out.Integer, c.Integer);
    EXPECT_EQ(out.Second, c.Second);
    EXPECT_EQ(out.Real, c.Real);
    EXPECT_EQ(out.Text, c.Text);
    EXPECT_EQ(out.Table, c.Table);
    EXPECT_EQ(out.Column, c.Column);
    // Every cut of an element with operands: 41, the position kept.
    for (size_t cut = 1; c.End > 1 && cut + 1 < c.End; ++cut) {
      p = 1;
      // With an end of 10 the cuts run from 1 to 8 bytes, so the kind is present and its operand
      // incomplete. Kinds that are not decoded have end 1 and skip the loop.
      ReadElementOperands(c.Code.substr(0, cut), p, out, error);
      EXPECT_EQ(error, 41) << cut;
      EXPECT_EQ(p, 1u);
    }
  }
}

// The 36 bytes join an integer literal, a string with the 32-bit length 4, a wide string of 3
// characters and a triple list with count 2. The empty input and the full one are included, which
// makes 37 calls.
TEST(CodeReaders, EveryCutOfEveryInputIsRefusedOrRead) {
  const std::string code =
      ReaderBytes({'B', 1,   2, 3,   4, 5,   6, 7,    8, 4, 0, 0, 0, 'a', 'b', 'c', 'd', 3,
             0,   'a', 0, 'b', 0, 'c', 0, 0xFE, 2, 1, 1, 0, 2, 2,   0,   3,   3,   0});
  for (size_t n = 0; n <= code.size(); ++n) {
    // substr makes a string that ends at the cut, so a reader that runs on does not find the rest
    // of the data there.
    const std::string cut = code.substr(0, n);
    EXPECT_EQ(FuzzCodeReaders(reinterpret_cast<const uint8_t*>(cut.data()), cut.size()), 0);
  }
}

TEST(Scanners, NumbersAndNames) {
  size_t p = 1;
  EXPECT_EQ(ScanNumber("64999", p), 64999);
  p = 1;
  // All five digits are consumed, yet the value stops at 6553: the digit that would lead to 65535
  // is dropped, while 64999 above is taken whole. The position is then on the 'x'.
  EXPECT_EQ(ScanNumber("65535x", p), 6553);
  EXPECT_EQ(p, 6u);
  p = 1;
  EXPECT_EQ(ScanLongNumber("2147483647", p), 2147483647);
  p = 1;
  // Overflow wraps in 32 bits instead of stopping: 9999999999 leaves 1410065407, and the last
  // digit then gives 1215752191. The expected value repeats this in unsigned arithmetic, which is
  // defined to wrap.
  EXPECT_EQ(ScanLongNumber("99999999999", p),
            static_cast<int32_t>((999999999u * 10u + 9u) * 10u + 9u));
  EXPECT_EQ(p, 12u);
  p = 1;
  // The extra character may stand inside a name, as in a.b below, but at its end it is cut off the
  // result. The position still moves past both dots, to the blank at 10.
  EXPECT_EQ(ScanName("  abc_1.. x", '.', p), "abc_1");
  EXPECT_EQ(p, 10u);
  p = 1;
  EXPECT_EQ(ScanName("a.b", '.', p), "a.b");
  p = 1;
  EXPECT_EQ(ScanNameShort(" Kunde.Name+", '\0', p), "Kunde.Name");
  p = 1;
  EXPECT_EQ(ScanNameShort(" 'a b'c", '\0', p), "a b");
  // This is the closing quote itself, not the place behind it, so a caller that scans on has to
  // step over it.
  EXPECT_EQ(p, 6u);
  p = 1;
  EXPECT_EQ(ScanNameWide(u"\"x y\"", u'\0', p), u"x y");
  p = 1;
  EXPECT_EQ(ScanWideName(u" Größe.", u'\0', p), u"Größe");
  p = 1;
  EXPECT_EQ(ScanWideNumber(u"1.2.2001_12:30.", p), u"1.2.2001_12:30");
  EXPECT_EQ(p, 15u);
  p = 1;
  EXPECT_EQ(ScanPathShort(" C:\\daten\\kunden.dat x", p), "C:\\daten\\kunden.dat");
  p = 9;
  // A start behind the end of the text is allowed and yields an empty result.
  EXPECT_EQ(ScanWideNumber(u"12", p), u"");
  EXPECT_TRUE(IsValidName("Kunde_1"));
  // 0xC4 is a letter in Windows-1252, so a name may begin with a letter beyond ASCII.
  EXPECT_TRUE(IsValidName("\xC4nderung"));
  EXPECT_FALSE(IsValidName("1Kunde"));
  EXPECT_FALSE(IsValidName(""));
  EXPECT_FALSE(IsValidName(std::string(41, 'a')));
  EXPECT_FALSE(IsValidName("a b"));
}

TEST(Scanners, WideTokens) {
  size_t p = 1;
  std::u16string token;
  EXPECT_EQ(ScanWideToken(u"  'ab c' x", p, token), kTokenString);
  EXPECT_EQ(token, u"ab c");
  EXPECT_EQ(p, 8u);  // on the closing quote
  p = 1;
  EXPECT_EQ(ScanWideToken(u" 1.2.2001_12:30+", p, token), kTokenNumber);
  EXPECT_EQ(token, u"1.2.2001_12:30");
  // The scan goes on where the number ended: '+' at 16 comes back as a symbol, and the call after
  // it meets the end of the text.
  EXPECT_EQ(ScanWideToken(u" 1.2.2001_12:30+", p, token), kTokenSymbol);
  EXPECT_EQ(token, u"+");
  EXPECT_EQ(ScanWideToken(u" 1.2.2001_12:30+", p, token), kTokenNone);
  EXPECT_EQ(token, u"");
  p = 1;
  EXPECT_EQ(ScanWideToken(u"Äpfel*", p, token), kTokenName);
  EXPECT_EQ(token, u"Äpfel");
  // '*' comes back as kTokenNone with its text in token. The end of the text gives kTokenNone too,
  // so a caller tells the two apart by whether the token is empty.
  EXPECT_EQ(ScanWideToken(u"Äpfel*", p, token), kTokenNone);
  EXPECT_EQ(token, u"*");
  p = 1;
  EXPECT_EQ(ScanWideTokenShort(std::u16string(300, u'a'), p, token), kTokenName);
  EXPECT_EQ(token.size(), 255u);
}

TEST(Scanners, ValueLiterals) {
  TCvdVariant v;
  ASSERT_EQ(ParseValueLiteral(u"12", v), 0);
  EXPECT_EQ(v.ValueType(), mtInteger);
  EXPECT_EQ(v.AsInteger(), 12);
  ASSERT_EQ(ParseValueLiteral(u"12.5", v), 0);
  EXPECT_EQ(v.ValueType(), mtFloat);
  EXPECT_EQ(v.AsFloat(), 12.5);
  ASSERT_EQ(ParseValueLiteral(u"1.2.2001", v), 0);
  EXPECT_EQ(v.ValueType(), mtDate);
  EXPECT_EQ(v.AsInteger(), DateToDayNumber(EncodeDatePacked(2001, 2, 1)));
  ASSERT_EQ(ParseValueLiteral(u"12:30", v), 0);
  EXPECT_EQ(v.ValueType(), mtTime);
  // 12:30 is 12 * 60 + 30 = 750 minutes, held in ticks here and as 750 * 60,000 milliseconds in
  // the time stamp below.
  EXPECT_EQ(v.AsTicks(), 750 * kTicksPerMinute);
  ASSERT_EQ(ParseValueLiteral(u"1.2.2001_12:30", v), 0);
  EXPECT_EQ(v.ValueType(), mtTimeStamp);
  EXPECT_EQ(v.AsTimeStamp(), (TCvdTimeStamp{EncodeDatePacked(2001, 2, 1), 750 * 60'000}));
  // Failures keep apart what went wrong: too many parts give -41, a text that is no literal -46,
  // and a well-formed date or time that does not exist -158.
  EXPECT_EQ(ParseValueLiteral(u"1.2.3.4", v), -41);
  EXPECT_EQ(ParseValueLiteral(u"abc", v), -46);
  EXPECT_EQ(ParseValueLiteral(u"31.2.2001", v), -158);
  EXPECT_EQ(ParseValueLiteral(u"25:61", v), -158);
  double x;
  int64_t i;
  EXPECT_EQ(ParseNumberLiteral(u"12", x, i), 1);
  EXPECT_EQ(i, 12);
}

// A match must be a whole identifier in the same case, so xx, x_1, ax, 12x and X stay. Both quote
// styles shield their contents, and a quote without an end shields the rest of the text.
TEST(Scanners, ReplaceIdentifierKeepsBlanksAndStrings) {
  struct TRow {
    std::u16string_view text, expected;
  };
  const TRow rows[] = {
      {u"x and y", u"z and y"},
      {u"x+'x'+\"x\"+x", u"z+'x'+\"x\"+z"},
      {u"  x\t=  'a x b' , xx, x_1, ax", u"  z\t=  'a x b' , xx, x_1, ax"},
      {u"'unclosed x", u"'unclosed x"},
      {u"12x + x", u"12x + z"},
      {u"X + x", u"X + z"},
  };
  for (const TRow& row : rows) {
    EXPECT_EQ(ReplaceIdentifier(row.text, u"x", u"z"), row.expected);
  }
}

}  // namespace
}  // namespace cvd
