/*
 * Checks text helpers that work on raw memory: zero-terminated wide texts, wide fields with a
 * two-byte count in front, and heap texts with a one-byte length. Buffers are reused within a
 * test, so later expectations rest on the writes before them and the steps cannot be reordered
 * freely.
 */
#include "engine/foundation/text/buffer_texts.h"

#include <gtest/gtest.h>

#include <vector>

namespace cvd {
namespace {

TEST(RawTexts, ZeroTerminatedWideTexts) {
  const char16_t* text = u"Kunde";
  EXPECT_EQ(WStrLen(text), 5u);
  EXPECT_EQ(WStrLen(nullptr), 0u);
  EXPECT_EQ(WStrEnd(text), text + 5);
  char16_t buf[8];
  EXPECT_EQ(WStrPas(WStrCopy(buf, text)), u"Kunde");
  EXPECT_EQ(WStrPas(WStrLCopy(buf, text, 3)), u"Kun");
  EXPECT_EQ(WStrPas(WStrLCopy(buf, nullptr, 3)), u"");
  // Seven characters and the terminator fill buf exactly. The answer is twice the characters kept:
  // 14 for seven, 4 for two.
  EXPECT_EQ(WStrPLCopy(buf, u"abcdefghij", 7), 14u);
  EXPECT_EQ(WStrPas(buf), u"abcdefg");
  EXPECT_EQ(WStrPLCopy(buf, u"ab", 7), 4u);
  std::string low;
  // The limit of 4 leaves out the "x", and U+0141 keeps its low byte 0x41.
  PWideCharToShortString(low, u"M\u00FCl\u0141x", 4);
  EXPECT_EQ(low, "M\xFCl\x41");  // low bytes only
}

TEST(RawTexts, ShortWideFieldsKeepWithinTheirBuffer) {
  std::vector<uint8_t> field(ShortWideFieldSize(4), 0xEE);
  WideToShortWide(field, u"abcdef", 10);  // capacity 4 wins
  EXPECT_EQ(field[0], 4);
  EXPECT_EQ(field[1], 0);
  EXPECT_EQ(field[2], 'a');
  EXPECT_EQ(field[3], 0);
  EXPECT_EQ(ShortWideToWide(field), u"abcd");
  WideToShortWide(field, u"\u20ACx", 1);  // MaxLen wins, little-endian units
  EXPECT_EQ(ShortWideLength(field), 1u);
  EXPECT_EQ(field[2], 0xAC);
  EXPECT_EQ(field[3], 0x20);

  // A damaged count reads only what the field holds.
  field[0] = 0xFF;
  field[1] = 0x7F;
  // The count now reads 0x7FFF, or 32767, and is held to the capacity of 4.
  EXPECT_EQ(ShortWideLength(field), 4u);
  EXPECT_EQ(ShortWidePos(u'\u20AC', field), 1);
  // One byte cannot hold the two-byte count, so the length is 0.
  EXPECT_EQ(ShortWideLength(std::span<const uint8_t>(field.data(), 1)), 0u);

  std::vector<uint8_t> other(ShortWideFieldSize(8), 0);
  WideToShortWide(field, u"x^y^", 4);
  CopyShortWideWhole(other, field);
  EXPECT_EQ(ShortWideToWide(other), u"x^y^");
  CopyShortWide(other, field, 2);
  EXPECT_EQ(ShortWideToWide(other), u"x^");
  ReplaceCaretShortWide(field);
  EXPECT_EQ(ShortWideToWide(field), u"x y^");
  EXPECT_EQ(ShortWidePos(u'^', field), 4);
  EXPECT_EQ(ShortWidePos(u'z', field), 0);

  char16_t buf[8];
  ShortWideToPWideChar(buf, field, 3);
  EXPECT_EQ(WStrPas(buf), u"x y");
  PWideCharToShortWide(other, u"hello world", 5);
  EXPECT_EQ(ShortWideToWide(other), u"hello");
}

TEST(RawTexts, HeapShortTexts) {
  TShortStrPtr p;
  NewShortStr("Name", p);
  EXPECT_EQ(p[0], 4);
  EXPECT_EQ(ShortStrOf(p), "Name");
  NewShortStr(std::string(300, 'x'), p);
  EXPECT_EQ(ShortStrOf(p).size(), 255u);
  // The numbers are 1-based first and last positions, both included; a last before the first gives
  // an empty text.
  EXPECT_EQ(ShortStrOf(NewShortStrCopy("abcdef", 2, 4)), "bcd");
  EXPECT_EQ(ShortStrOf(NewShortStrCopy("abcdef", 5, 99)), "ef");
  EXPECT_EQ(ShortStrOf(NewShortStrCopy("abcdef", 4, 2)), "");
  FreeMemAndNil(p);
  EXPECT_EQ(p, nullptr);
  // Freeing a pointer that is already null must do no harm.
  FreeMemAndNil(p);
  EXPECT_EQ(ShortStrOf(p), "");
}

}  // namespace
}  // namespace cvd
