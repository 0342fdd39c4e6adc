/*
 * Checks the ThvMemory codecs against byte images written out by hand, so that a writer and a
 * reader sharing the same mistake cannot agree unnoticed. Buffers are mostly prefilled with 0xEE,
 * which makes a byte written outside a value's own range show up. Besides plain round trips, the
 * tests cover the Real48 conversion with its rounding and limits, the cutting of texts at their
 * limits, fixed-width fields, and raw copies and heap blocks.
 */
#include "engine/foundation/base/buffer_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/precondition.h"

namespace cvd {
namespace {

// Takes ints so that hex numbers and character literals can be mixed in one list; each value is
// narrowed to a byte and should lie in 0..255.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  return std::vector<uint8_t>(values.begin(), values.end());
}

// One buffer with every kind of value at odd, unaligned offsets: the bytes
// are checked against a hand-written image, then read back.
TEST(Memory, EveryCodecKindRoundTripsByteForByte) {
  // The filler marks untouched bytes: offsets 0 and 63 must still read 0xEE after the writes
  // below, which cover 1..62 without a gap.
  std::vector<uint8_t> buffer(128, 0xEE);
  void* b = buffer.data();
  const TGuid guid = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8};
  ThvMemory::WriteByte(b, 1, 0xAB);
  ThvMemory::WriteBoolean(b, 2, true);
  ThvMemory::WriteSmallInt(b, 3, 0xFFFE);
  ThvMemory::WriteInteger(b, 5, -2);
  ThvMemory::WriteInt64(b, 9, 0x0102030405060708);
  ThvMemory::WriteDouble(b, 17, 1.0);
  // The Real48 takes six bytes, 25..30, so the GUID after it starts at 31. Every offset here is
  // the previous offset plus the previous value's size; changing one value's length shifts the
  // rest.
  ThvMemory::WriteReal48(b, 25, ThvMemory::DoubleToReal48(-1.0));
  ThvMemory::WriteGuid(b, 31, guid);
  ThvMemory::WriteShortString(b, 47, "ab");
  ThvMemory::WriteString16(b, 50,
                           "\xFC"
                           "x");
  ThvMemory::WriteWideString16(b, 54, u"\u20AC");
  ThvMemory::WritePChar(b, 58, "hi");
  // An empty counted text still writes its two length bytes, both zero, and no characters.
  ThvMemory::WriteWideString16(b, 61, u"");  // 61..62

  const std::vector<uint8_t> expected =
      Bytes({0xEE, 0xAB, 0x01, 0xFE, 0xFF,                                    // 0..4
             0xFE, 0xFF, 0xFF, 0xFF,                                          // 5..8 Integer -2
             0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,                  // 9..16 Int64
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,                  // 17..24 Double 1.0
             0x81, 0x00, 0x00, 0x00, 0x00, 0x80,                              // 25..30 Real48 -1.0
             0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,                  // 31..46 GUID
             0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x02, 'a', 'b',  // 47..49 ShortString
             0x02, 0x00, 0xFC, 'x',                                           // 50..53 String16
             0x01, 0x00, 0xAC, 0x20,                                          // 54..57 WideString16
             'h',  'i',  0x00,                                                // 58..60 PChar
             0x00, 0x00, 0xEE});
  ASSERT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 64), expected);

  EXPECT_EQ(ThvMemory::ReadByte(b, 1), 0xAB);
  EXPECT_TRUE(ThvMemory::ReadBoolean(b, 2));
  EXPECT_EQ(ThvMemory::ReadSmallInt(b, 3), 0xFFFE);
  // Small integers come back unsigned: the stored FE FF reads as 65534, and the caller has to cast
  // to int16_t to get -2.
  EXPECT_EQ(static_cast<int16_t>(ThvMemory::ReadSmallInt(b, 3)), -2);
  EXPECT_EQ(ThvMemory::ReadInteger(b, 5), -2);
  EXPECT_EQ(ThvMemory::ReadInt64(b, 9), 0x0102030405060708);
  EXPECT_EQ(ThvMemory::ReadDouble(b, 17), 1.0);
  EXPECT_EQ(ThvMemory::ReadReal48(b, 25), -1.0);
  EXPECT_EQ(ThvMemory::ReadGuid(b, 31), guid);
  EXPECT_EQ(ThvMemory::ReadShortString(b, 47), "ab");
  EXPECT_EQ(ThvMemory::ReadString16(b, 50),
            "\xFC"
            "x");
  EXPECT_EQ(ThvMemory::ReadWideString16(b, 54), u"\u20AC");
  EXPECT_EQ(ThvMemory::ReadPChar(b, 58), "hi");
  EXPECT_EQ(ThvMemory::ReadWideString16(b, 61), u"");

  // The wide zero-terminated reader counts its offset in UTF-16 units.
  const char16_t wide[] = u"..xy";
  uint8_t wideBytes[sizeof wide];
  std::memcpy(wideBytes, wide, sizeof wide);
  // Offset 2 skips the two dots, which is 4 bytes. Taken as a byte offset it would start at the
  // second dot and the text would be ".xy".
  EXPECT_EQ(ThvMemory::ReadPWideChar(wideBytes, 2), u"xy");
}

TEST(Memory, BooleanReadsAnyNonZeroByteAsTrue) {
  uint8_t byte = 2;
  EXPECT_TRUE(ThvMemory::ReadBoolean(&byte, 0));
  ThvMemory::WriteBoolean(&byte, 0, false);
  // Writing false stores exactly 0, replacing the 2 that was read as true above.
  EXPECT_EQ(byte, 0);
}

TEST(Memory, Real48Vectors) {
  struct Case {
    double value;
    TReal48 bytes;
  };
  // The first byte is the exponent plus 0x81, the last byte holds the sign in its top bit and the
  // highest fraction bits below it. For 3.0 = 1.5 * 2^1 the exponent byte is 0x82 and the fraction
  // 0.5 sets 0x40. For -1.5 the exponent byte stays 0x81, and sign 0x80 plus fraction 0x40 gives
  // 0xC0. Minus zero loses its sign, as zero is six zero bytes.
  const Case cases[] = {
      {1.0, {0x81, 0, 0, 0, 0, 0x00}},  {-1.0, {0x81, 0, 0, 0, 0, 0x80}},
      {0.5, {0x80, 0, 0, 0, 0, 0x00}},  {0.0, {0, 0, 0, 0, 0, 0}},
      {-0.0, {0, 0, 0, 0, 0, 0}},       {3.0, {0x82, 0, 0, 0, 0, 0x40}},
      {-1.5, {0x81, 0, 0, 0, 0, 0xC0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThvMemory::DoubleToReal48(c.value), c.bytes) << c.value;
    EXPECT_EQ(ThvMemory::Real48ToDouble(c.bytes), c.value == 0 ? 0.0 : c.value) << c.value;
  }
  // 0.1 has no exact Real48: the nearest one reads back a little above it.
  EXPECT_EQ(ThvMemory::Real48ToDouble(ThvMemory::DoubleToReal48(0.1)), 0.10000000000002274);
  // An exponent byte of 0 is zero whatever the other bytes say.
  EXPECT_EQ(ThvMemory::Real48ToDouble({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0.0);
}

TEST(Memory, Real48RoundsToNearestAndCarriesIntoTheExponent) {
  // 1 + 2^-40 is a tie between 1 and 1 + 2^-39: the even one (1) wins.
  EXPECT_EQ(ThvMemory::Real48ToDouble(ThvMemory::DoubleToReal48(1.0 + std::ldexp(1.0, -40))), 1.0);
  // Just above the tie rounds up.
  const double above = 1.0 + std::ldexp(1.0, -40) + std::ldexp(1.0, -52);
  // The fraction has 39 stored bits, so the neighbour above 1 is 1 + 2^-39. The added 2^-52 is the
  // smallest step a double can make above 1, enough to break the tie upwards.
  EXPECT_EQ(ThvMemory::Real48ToDouble(ThvMemory::DoubleToReal48(above)),
            1.0 + std::ldexp(1.0, -39));
  // All 40 bits set plus a round-up becomes the next power of two.
  const double nearlyTwo = 2.0 - std::ldexp(1.0, -45);
  // The largest Real48 below 2 is 2 - 2^-39, much farther away than 2 itself. Rounding up
  // therefore clears the fraction and raises the exponent byte from 0x81 to 0x82.
  EXPECT_EQ(ThvMemory::DoubleToReal48(nearlyTwo), (TReal48{0x82, 0, 0, 0, 0, 0}));
}

TEST(Memory, Real48LimitsUnderflowToZeroAndOverflowRaises) {
  const double smallest = std::ldexp(1.0, -128);
  // 2^-128 gives exponent byte 129 - 128 = 1, the lowest that does not mean zero. Half of it would
  // need 0, so it becomes zero without an error, unlike a value that is too large.
  EXPECT_EQ(ThvMemory::DoubleToReal48(smallest), (TReal48{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ThvMemory::DoubleToReal48(smallest / 2), (TReal48{}));
  EXPECT_EQ(ThvMemory::DoubleToReal48(-1e-300), (TReal48{}));
  // Exponent 126 gives the top exponent byte, 129 + 126 = 255, with every fraction bit set. 2^127
  // in the loop below would need 256, which no longer fits the byte.
  const double largest = std::ldexp(2.0 - std::ldexp(1.0, -39), 126);  // about 1.7e38
  EXPECT_EQ(ThvMemory::Real48ToDouble(ThvMemory::DoubleToReal48(largest)), largest);
  EXPECT_EQ(ThvMemory::Real48ToDouble(ThvMemory::DoubleToReal48(-largest)), -largest);
  for (double tooBig : {std::ldexp(1.0, 127), -1e39, std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN()}) {
    try {
      ThvMemory::DoubleToReal48(tooBig);
      // Reached when nothing was thrown. ADD_FAILURE records this and lets the loop go on to the
      // remaining values.
      ADD_FAILURE() << tooBig;
    } catch (const ECvdEngine& e) {
      EXPECT_EQ(e.ErrorCode(), 43);
    }
  }
}

TEST(Memory, TextWritersCutAtTheirLimit) {
  std::vector<uint8_t> buffer(70010, 0xEE);
  void* b = buffer.data();

  ThvMemory::WriteShortString(b, 0, "abcdefghijkl", 10);
  // Twelve letters are offered with a limit of 10. Without a limit, as below, the one length byte
  // caps the text at 255.
  EXPECT_EQ(buffer[0], 10);
  EXPECT_EQ(ThvMemory::ReadShortString(b, 0), "abcdefghij");
  ThvMemory::WriteShortString(b, 0, std::string(300, 's'));
  EXPECT_EQ(buffer[0], 255);

  const std::string big(70000, 'x');
  ThvMemory::WriteString16(b, 0, big);
  EXPECT_EQ(ThvMemory::ReadSmallInt(b, 0), 65535);
  EXPECT_EQ(ThvMemory::ReadString16(b, 0), big.substr(0, 65535));
  // The two length bytes and 65535 characters end at offset 65536; the next byte must be untouched
  // although 70000 characters were offered.
  EXPECT_EQ(buffer[2 + 65535], 0xEE);

  // The reader takes exactly the stored length, whatever the bytes are.
  ThvMemory::WriteSmallInt(b, 0, 40000);
  // 40000 is above 32767, so a length read as a signed 16-bit number would come out negative.
  EXPECT_EQ(ThvMemory::ReadString16(b, 0).size(), 40000u);

  // Room for the greatest possible length: 2 length bytes plus 65535 units of 2 bytes, 131072
  // bytes in all.
  std::vector<uint8_t> wide(2 + 2 * 65535, 0);
  ThvMemory::WriteSmallInt(wide.data(), 0, 0xFFFF);
  EXPECT_EQ(ThvMemory::ReadWideString16(wide.data(), 0).size(), 65535u);
  ThvMemory::WriteWideString16(wide.data(), 0, u"abc", 2);
  EXPECT_EQ(ThvMemory::ReadWideString16(wide.data(), 0), u"ab");

  ThvMemory::WritePChar(b, 0, "abcdef", 3);
  // Offset 3 still held an 'x' from the big text, so reading exactly "abc" shows that the zero was
  // written after the cut.
  EXPECT_EQ(ThvMemory::ReadPChar(b, 0), "abc");
}

// A field of N holds N - 1 characters and its zero, whatever the bytes.
TEST(Memory, FixedTextsStayInsideTheirFieldLessOne) {
  std::vector<uint8_t> buffer(16, 0xEE);
  ThvMemory::WriteFixedText(buffer.data(), 2, 5, "abcdefg");
  // The field covers offsets 2..6; the sixth byte compared, at offset 7, lies just behind it and
  // must keep its filler.
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 2, buffer.begin() + 8),
            Bytes({'a', 'b', 'c', 'd', 0, 0xEE}));
  EXPECT_EQ(ThvMemory::ReadFixedText(buffer.data(), 2, 5), "abcd");
  ThvMemory::WriteFixedText(buffer.data(), 2, 5, "x");
  // A short text fills the rest of its field with zeros, so nothing of the earlier "abcd" remains.
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 2, buffer.begin() + 8),
            Bytes({'x', 0, 0, 0, 0, 0xEE}));
  std::fill(buffer.begin(), buffer.end(), 'y');
  EXPECT_EQ(ThvMemory::ReadFixedText(buffer.data(), 0, 5), "yyyy") << "no zero: N - 1";

  std::vector<uint8_t> wide(12, 0xEE);
  ThvMemory::WriteFixedWideText(wide.data(), 0, 4, u"\u00e4bcde");
  // The size 4 counts units, not bytes: three characters and a zero take 8 bytes, and the last
  // four bytes stay filler.
  EXPECT_EQ(wide, Bytes({0xE4, 0, 'b', 0, 'c', 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(ThvMemory::ReadFixedWideText(wide.data(), 0, 4), u"\u00e4bc");
  std::fill(wide.begin(), wide.end(), 'z');
  EXPECT_EQ(ThvMemory::ReadFixedWideText(wide.data(), 0, 4).size(), 3u) << "no zero: N - 1";
}

TEST(Memory, BytesAndBlocks) {
  uint8_t dest[6] = {};
  const uint8_t source[] = {1, 2, 3, 4};
  ThvMemory::ReadBytes(source, 1, dest, 2, 3);
  // The arguments are source, source offset, destination, destination offset and count:
  // source[1..3] lands in dest[2..4].
  EXPECT_EQ(std::vector<uint8_t>(dest, dest + 6), Bytes({0, 0, 2, 3, 4, 0}));
  ThvMemory::ReadBytesFromString("wxyz", 2, dest, 0, 2);
  EXPECT_EQ(dest[0], 'y');
  EXPECT_EQ(dest[1], 'z');
  // Offset 3 plus 2 bytes would end at 5, past the 4 characters, so the copy is refused.
  EXPECT_THROW(ThvMemory::ReadBytesFromString("wxyz", 3, dest, 0, 2), EhvPreconditionFailed);

  ThvMemBlock block = ThvMemory::GetMem(16, true);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
  block[15] = 7;
  ThvMemory::ReallocMem(block, 64);
  EXPECT_EQ(block[15], 7);
  // Resizing to 0 leaves the holder null, the same state that a request for 0 bytes yields below.
  ThvMemory::ReallocMem(block, 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(ThvMemory::GetMem(0, false), nullptr);
}

}  // namespace
}  // namespace cvd
