// Stored layouts written out by hand, byte for byte: a record buffer with a
// value of every column type at table level 1 (6-byte reals, code page 850)
// and at level 5 (null-indicator bytes, wide strings, GUIDs, every time
// size), the column and table records of the engine API and the stream form
// of column definitions. Each fixture is compared with what the code writes
// and read back through the code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/memory_stream.h"
#include "engine/foundation/testing/hex_bytes.h"
#include "engine/foundation/text/code_page.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/record/field_codec.h"

namespace cvd {
namespace {

using test::Bytes;
using test::FromHex;
using test::ToHex;
using namespace CvdFieldCodec;

// Bytes no writer touched keep this value.
constexpr uint8_t kUntouched = 0xEE;

// The day takes the low five bits, the month the next four and the year the rest, so dates compare
// in calendar order as plain integers. In the records the value appears low byte first, as 6F D0
// 0F 00.
constexpr int32_t kDate20240315 = 0xFD06F;    // 2024 << 9 | 3 << 5 | 15
constexpr int32_t kMs134530250 = 49'530'250;  // 13:45:30.250
// The same time of day in units of 100 ns, 10,000 to the millisecond: 49,530,250 * 10,000.
constexpr TCvdTicks kTicks134530250 = 495'302'500'000;

// Gives 16 consecutive byte values, so a swapped or shifted GUID byte shows up in the hex
// comparison.
TGuid SequenceGuid(uint8_t first) {
  TGuid guid;
  for (size_t i = 0; i < guid.size(); ++i) guid[i] = static_cast<uint8_t>(first + i);
  return guid;
}

// ---- Level 1: no null bytes, code page 850 text, 6-byte reals -------------

const Bytes kLevel1Record = FromHex(
    "82"                                                 //  0 Char 'é'
    "05 9A 62 75 6E 67 EE EE EE EE EE"                   //  1 String size 11 "Übung"
    "FE FF"                                              // 12 SmallInt -2
    "82 00 00 00 00 A0"                                  // 14 Float -2.5
    "7D CD CC CC CC 4C"                                  // 20 Float 0.1
    "C8"                                                 // 26 Byte 200
    "01"                                                 // 27 Boolean
    "6F D0 0F 00"                                        // 28 Date 2024-03-15
    "07 00 00 00"                                        // 32 Memo block 7
    "03"                                                 // 36 Enum 3
    "78 56 34 12"                                        // 37 AutoInc
    "2A 00 00 00"                                        // 41 Link 42
    "00 01 00 00"                                        // 45 Blob block 256
    "8A C5 F3 02"                                        // 49 Time, milliseconds
    "60 79 FE FF"                                        // 53 LongInt -100000
    "6F D0 0F 00 8A C5 F3 02"                            // 57 TimeStamp
    "09 00 00 00"                                        // 65 WideMemo block 9
    "08 07 06 05 04 03 02 01"                            // 69 LargeInt
    "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");  // 77 GUID

// Sizes and offsets are passed by hand for a 93-byte record, and the last argument is false
// because level 1 has no null bytes. The buffer starts as 0xEE, so a byte that is skipped or
// written by mistake differs from the fixture.
TEST(RecordLayout, Level1RecordIsWrittenByteForByte) {
  constexpr int16_t kLevel = 1;
  Bytes record(kLevel1Record.size(), kUntouched);
  uint8_t* b = record.data();
  // Callers pass Windows-1252 text and level 1 stores code page 850, so 0xE9 lands in the record
  // as 0x82.
  PutCharField(b, 0, 1, false, '\xE9', kLevel, false);
  // The literal is split because the hex escape would otherwise take in the b of "bung" as a
  // further digit. The field is one length byte, five characters and five bytes that stay
  // untouched.
  PutStringField(b, 1, 11, false,
                 "\xDC"
                 "bung",
                 kLevel, false);
  PutSmallIntField(b, 12, 2, false, -2, kLevel, false);
  // -2.5 is -1.25 * 2^1. The exponent byte is 1 + 129 = 0x82, and the last byte joins the sign bit
  // 0x80 with the fraction bit 0x20 to give 0xA0. A return of 0 means the value fitted.
  EXPECT_EQ(PutFloatField(b, 14, 6, false, -2.5, kLevel, false), 0);
  EXPECT_EQ(PutFloatField(b, 20, 6, false, 0.1, kLevel, false), 0);
  // 200 is above 127, so a signed treatment of the byte would show when it is read back.
  PutByteField(b, 26, 1, false, 200, kLevel, false);
  PutByteField(b, 27, 1, false, 1, kLevel, false);
  PutIntegerField(b, 28, 4, false, kDate20240315, kLevel, false);
  PutIntegerField(b, 32, 4, false, 7, kLevel, false);
  // An enumeration value is written as a plain byte; the read test fetches it through
  // GetEnumField.
  PutByteField(b, 36, 1, false, 3, kLevel, false);
  PutIntegerField(b, 37, 4, false, 0x12345678, kLevel, false);
  // A link takes neither size, level nor nullability: it is four bytes at both levels, without a
  // null byte.
  PutLinkField(b, 41, false, 42);
  PutIntegerField(b, 45, 4, false, 256, kLevel, false);
  // Sub-millisecond ticks are cut, not rounded.
  PutTimeField(b, 49, 4, false, kTicks134530250 + 9'999, kLevel, false);
  PutIntegerField(b, 53, 4, false, -100'000, kLevel, false);
  // The date comes first and the milliseconds second, so these eight bytes repeat the Date field
  // at 28 and the Time field at 49.
  PutTimeStampField(b, 57, 8, false, {kDate20240315, kMs134530250}, kLevel, false);
  PutIntegerField(b, 65, 4, false, 9, kLevel, false);
  PutLargeIntField(b, 69, 8, false, 0x0102030405060708, kLevel, false);
  PutGuidField(b, 77, 16, false, SequenceGuid(0), kLevel, false);
  // Comparing hex text makes a failure print both whole records, so the offset of the differing
  // byte can be counted off.
  EXPECT_EQ(ToHex(record), ToHex(kLevel1Record));
}

// Reads the handwritten bytes and not the output of the write test, so matching mistakes in writer
// and reader cannot cancel each other out.
TEST(RecordLayout, Level1RecordReadsBack) {
  constexpr int16_t kLevel = 1;
  const uint8_t* b = kLevel1Record.data();
  char c = 0;
  // A getter returns whether the field holds a value. Without a null byte these fields count as
  // present.
  EXPECT_TRUE(GetCharField(b, 0, 1, c, kLevel, false));
  EXPECT_EQ(c, '\xE9');
  std::string s;
  EXPECT_TRUE(GetStringField(b, 1, 11, s, kLevel, false));
  EXPECT_EQ(s,
            "\xDC"
            "bung");
  int16_t small = 0;
  EXPECT_TRUE(GetSmallIntField(b, 12, 2, small, kLevel, false));
  EXPECT_EQ(small, -2);
  double d = 0;
  EXPECT_TRUE(GetFloatField(b, 14, 6, d, kLevel, false));
  EXPECT_EQ(d, -2.5);
  EXPECT_TRUE(GetFloatField(b, 20, 6, d, kLevel, false));
  // Six bytes keep 39 fraction bits, so 0.1 comes back as the nearest value of that form. Exact
  // comparison works because a double holds those 39 bits without further rounding.
  EXPECT_EQ(d, 0.10000000000002274);
  uint8_t byte = 0;
  EXPECT_TRUE(GetByteField(b, 26, 1, byte, kLevel, false));
  EXPECT_EQ(byte, 200);
  EXPECT_TRUE(GetEnumField(b, 36, 1, byte, kLevel, false));
  EXPECT_EQ(byte, 3);
  int32_t i = 0;
  EXPECT_TRUE(GetIntegerField(b, 28, 4, i, kLevel, false));
  EXPECT_EQ(i, kDate20240315);
  EXPECT_TRUE(GetIntegerField(b, 37, 4, i, kLevel, false));
  EXPECT_EQ(i, 0x12345678);
  EXPECT_TRUE(GetLinkField(b, 41, i, kLevel, false));
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(GetIntegerField(b, 53, 4, i, kLevel, false));
  EXPECT_EQ(i, -100'000);
  TCvdTicks ticks = 0;
  EXPECT_TRUE(GetTimeField(b, 49, 4, ticks, kLevel, false));
  // Four-byte times hold whole milliseconds, so the 9,999 extra ticks passed in by the write test
  // do not come back.
  EXPECT_EQ(ticks, kTicks134530250);
  TCvdTimeStamp ts;
  EXPECT_TRUE(GetTimeStampField(b, 57, 8, ts, kLevel, false));
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(ts, (TCvdTimeStamp{kDate20240315, kMs134530250}));
  int64_t large = 0;
  EXPECT_TRUE(GetLargeIntField(b, 69, 8, large, kLevel, false));
  EXPECT_EQ(large, 0x0102030405060708);
  TGuid guid{};
  EXPECT_TRUE(GetGuidField(b, 77, 16, guid, kLevel, false));
  EXPECT_EQ(guid, SequenceGuid(0));
}

// Byte 0 is the exponent plus 129, with 0 meaning the value zero; the other five bytes hold the
// fraction, low byte first, with the sign in the top bit of the last. So 1.0 starts with 0x81 and
// 0.5 with 0x80, and -1.0 differs from 1.0 just in the final 0x80.
TEST(RecordLayout, Real48Fixtures) {
  struct {
    double Value;
    const char* Hex;
    double ReadBack;
  } cases[] = {
      {1.0, "81 00 00 00 00 00", 1.0},
      {-1.0, "81 00 00 00 00 80", -1.0},
      {0.5, "80 00 00 00 00 00", 0.5},
      {-2.5, "82 00 00 00 00 A0", -2.5},
      {0.1, "7D CD CC CC CC 4C", 0.10000000000002274},
      {0.0, "00 00 00 00 00 00", 0.0},
      // Below 2^-128 the value is stored as 0.
      {1e-39, "00 00 00 00 00 00", 0.0},
      {-1e-39, "00 00 00 00 00 00", 0.0},
      // Rounding the mantissa up carries into the exponent.
      {2.0 - 0x1p-45, "82 00 00 00 00 00", 2.0},
      // The largest value: all 39 fraction bits set, exponent byte 255.
      {0x1.fffffffffep126, "FF FF FF FF FF 7F", 0x1.fffffffffep126},
  };
  // The two tiny inputs give six zero bytes, which also drops the sign of -1e-39. For 2 - 2^-45
  // the fraction rounds up past 39 bits, so it becomes zero and the exponent byte moves from 0x81
  // to 0x82.
  for (const auto& c : cases) {
    Bytes field(6, kUntouched);
    EXPECT_EQ(PutFloatField(field.data(), 0, 6, false, c.Value, 1, false), 0) << c.Value;
    EXPECT_EQ(ToHex(field), test::Upper(c.Hex)) << c.Value;
    // No case reads back as -7, so a getter that returned true without setting its output would
    // fail here.
    double back = -7;
    EXPECT_TRUE(GetFloatField(field.data(), 0, 6, back, 1, false));
    EXPECT_EQ(back, c.ReadBack) << c.Value;
  }
  // Too large for six bytes: refused, the field keeps its bytes.
  Bytes field(6, kUntouched);
  // The format ends just below 2^127, about 1.7e38, so 1e39 has no exponent byte. The caller
  // learns this from the non-zero result alone, as the buffer shows no trace of the attempt.
  EXPECT_NE(PutFloatField(field.data(), 0, 6, false, 1e39, 1, false), 0);
  EXPECT_EQ(field, Bytes(6, kUntouched));
}

// Level-1 text: the published code page 850 <-> Windows-1252 mapping, with
// best-fit values for the characters the other code page lacks.
TEST(RecordLayout, CodePage850TablesInFull) {
  // Indexed by the code page 850 byte. Several entries share one result, so the two tables are not
  // inverses: 176 gives 166, but 166 goes back to 221.
  constexpr uint8_t kOemToAnsi[256] = {
      0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  164, 16,  17,  18,
      19,  182, 167, 22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,
      38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,
      57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,
      76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,
      95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
      114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 199, 252, 233, 226, 228,
      224, 229, 231, 234, 235, 232, 239, 238, 236, 196, 197, 201, 230, 198, 244, 246, 242, 251, 249,
      255, 214, 220, 248, 163, 216, 215, 131, 225, 237, 243, 250, 241, 209, 170, 186, 191, 174, 172,
      189, 188, 161, 171, 187, 166, 166, 166, 166, 166, 193, 194, 192, 169, 166, 166, 43,  43,  162,
      165, 43,  43,  45,  45,  43,  45,  43,  227, 195, 43,  43,  45,  45,  166, 45,  43,  164, 240,
      208, 202, 203, 200, 105, 205, 206, 207, 43,  43,  166, 95,  166, 204, 175, 211, 223, 212, 210,
      245, 213, 181, 254, 222, 218, 219, 217, 253, 221, 175, 180, 173, 177, 61,  190, 182, 167, 247,
      184, 176, 168, 183, 185, 179, 178, 166, 255};
  // Indexed by the Windows-1252 byte. Here 0 to 127 map to themselves, whereas the other direction
  // changes 15, 20 and 21.
  constexpr uint8_t kAnsiToOem[256] = {
      0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,
      19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,
      38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,
      57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,
      76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,
      95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
      114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 95,  95,  39,  159, 34,
      46,  197, 206, 94,  37,  83,  60,  79,  95,  90,  95,  95,  39,  39,  34,  34,  7,   45,  45,
      126, 84,  115, 62,  111, 95,  122, 89,  255, 173, 189, 156, 207, 190, 221, 245, 249, 184, 166,
      174, 170, 240, 169, 238, 248, 241, 253, 252, 239, 230, 244, 250, 247, 251, 167, 175, 172, 171,
      243, 168, 183, 181, 182, 199, 142, 143, 146, 128, 212, 144, 210, 211, 222, 214, 215, 216, 209,
      165, 227, 224, 226, 229, 153, 158, 157, 235, 233, 234, 154, 237, 232, 225, 133, 160, 131, 198,
      132, 134, 145, 135, 138, 130, 136, 137, 141, 161, 140, 139, 208, 164, 149, 162, 147, 228, 148,
      246, 155, 151, 163, 150, 129, 236, 231, 255};
  // The counter is an int because an eight-bit one would wrap to 0 after 255 and the loop would
  // never end.
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(OemToAnsiChar(static_cast<unsigned char>(c)), kOemToAnsi[c]) << "OEM " << c;
    EXPECT_EQ(AnsiToOemChar(static_cast<unsigned char>(c)), kAnsiToOem[c]) << "ANSI " << c;
  }
}

// ---- Level 5: null-indicator bytes, wide strings, GUID, time sizes ---------

const Bytes kLevel5Record = FromHex(
    "E9 01"                                               //   0 Char 'é' + null byte
    "05 DC 62 75 6E 67 EE EE EE EE EE 01"                 //   2 String size 12 "Übung"
    "07 00 00"                                            //  14 SmallInt NULL (value 7)
    "00 00 00 00 00 00 F8 3F 01"                          //  17 Float 1.5
    "05 00"                                               //  26 Byte NULL (value 5)
    "60 79 FE FF 01"                                      //  28 LongInt -100000
    "03 00 41 00 E9 00 AC 20 EE EE 01"                    //  33 WideString size 11 "Aé€"
    "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF 01"  // 44 GUID
    "01 00 01"                                            //  61 Time, 2 bytes: minutes
    "8A C5 F3 02 01"                                      //  64 Time, 4 bytes: milliseconds
    "08 07 06 05 04 03 02 01 01"                          //  69 Time, 8 bytes: ticks
    "6F D0 0F 00 E8 03 00 00 00"                          //  78 TimeStamp NULL
    "FE FF FF FF FF FF FF FF 01"                          //  87 LargeInt -2
    "00 00 00 00");                                       //  96 Link NULL

// With null indicators on, each size passed in counts the null byte, which is the last byte of the
// field: a SmallInt is 3 and a Float 9. The link at 96 is the exception and stays at four bytes.
TEST(RecordLayout, Level5RecordIsWrittenByteForByte) {
  constexpr int16_t kLevel = 5;
  Bytes record(kLevel5Record.size(), kUntouched);
  uint8_t* b = record.data();
  // At level 5 text is stored as it is passed, so 0xE9 stays 0xE9 where level 1 writes 0x82.
  PutCharField(b, 0, 2, false, '\xE9', kLevel, true);
  PutStringField(b, 2, 12, false,
                 "\xDC"
                 "bung",
                 kLevel, true);
  // NULL clears just the indicator byte; the value 7 is still stored in front of it. The byte
  // field at 26 does the same with its 5.
  PutSmallIntField(b, 14, 3, true, 7, kLevel, true);
  EXPECT_EQ(PutFloatField(b, 17, 9, false, 1.5, kLevel, true), 0);
  PutByteField(b, 26, 2, true, 5, kLevel, true);
  PutIntegerField(b, 28, 5, false, -100'000, kLevel, true);
  // The leading 16-bit number counts UTF-16 units, not bytes. Three units fill six of the eight
  // text bytes, and the two left over keep their old contents before the null byte.
  PutWideStringField(b, 33, 11, false, u"A\u00E9\u20AC", kLevel, true);
  PutGuidField(b, 44, 17, false, SequenceGuid(0xA0), kLevel, true);
  // The width without the null byte selects the unit: two bytes hold minutes, four hold
  // milliseconds and eight hold raw ticks. 90 seconds is therefore stored as 1 minute and loses
  // its 30 seconds.
  PutTimeField(b, 61, 3, false, 90 * kTicksPerSecond, kLevel, true);
  PutTimeField(b, 64, 5, false, kTicks134530250, kLevel, true);
  PutTimeField(b, 69, 9, false, 0x0102030405060708, kLevel, true);
  // The stamp is NULL, yet both words are written in full; 1000 appears as E8 03 00 00.
  PutTimeStampField(b, 78, 9, true, {kDate20240315, 1000}, kLevel, true);
  PutLargeIntField(b, 87, 9, false, -2, kLevel, true);
  // With no null byte to clear, a NULL link is stored as 0 and the 42 passed in is dropped.
  PutLinkField(b, 96, true, 42);
  EXPECT_EQ(ToHex(record), ToHex(kLevel5Record));
}

TEST(RecordLayout, Level5RecordReadsBack) {
  constexpr int16_t kLevel = 5;
  const uint8_t* b = kLevel5Record.data();
  char c = 0;
  EXPECT_TRUE(GetCharField(b, 0, 2, c, kLevel, true));
  EXPECT_EQ(c, '\xE9');
  std::string s;
  EXPECT_TRUE(GetStringField(b, 2, 12, s, kLevel, true));
  EXPECT_EQ(s,
            "\xDC"
            "bung");
  // NULL fields of the "zero when NULL" types answer zero, not the bytes.
  int16_t small = -1;
  // The variable starts at -1, so the zero checked next must have been assigned by the getter. The
  // byte below starts at 9 for the same reason.
  EXPECT_FALSE(GetSmallIntField(b, 14, 3, small, kLevel, true));
  EXPECT_EQ(small, 0);
  uint8_t byte = 9;
  EXPECT_FALSE(GetByteField(b, 26, 2, byte, kLevel, true));
  EXPECT_EQ(byte, 0);
  double d = 0;
  EXPECT_TRUE(GetFloatField(b, 17, 9, d, kLevel, true));
  EXPECT_EQ(d, 1.5);
  int32_t i = 0;
  EXPECT_TRUE(GetIntegerField(b, 28, 5, i, kLevel, true));
  EXPECT_EQ(i, -100'000);
  std::u16string w;
  EXPECT_TRUE(GetWideStringField(b, 33, 11, w, kLevel, true));
  EXPECT_EQ(w, u"A\u00E9\u20AC");
  TGuid guid{};
  EXPECT_TRUE(GetGuidField(b, 44, 17, guid, kLevel, true));
  EXPECT_EQ(guid, SequenceGuid(0xA0));
  TCvdTicks ticks = 0;
  EXPECT_TRUE(GetTimeField(b, 61, 3, ticks, kLevel, true));
  // One minute is 60 * 10,000,000 ticks.
  EXPECT_EQ(ticks, 600'000'000);
  EXPECT_TRUE(GetTimeField(b, 64, 5, ticks, kLevel, true));
  EXPECT_EQ(ticks, kTicks134530250);
  EXPECT_TRUE(GetTimeField(b, 69, 9, ticks, kLevel, true));
  EXPECT_EQ(ticks, 0x0102030405060708);
  // A NULL time stamp still answers the stored words.
  TCvdTimeStamp ts;
  // This differs from the SmallInt and Byte getters above: the result is false but the output is
  // filled, so callers must look at the result before using the stamp.
  EXPECT_FALSE(GetTimeStampField(b, 78, 9, ts, kLevel, true));
  EXPECT_EQ(ts, (TCvdTimeStamp{kDate20240315, 1000}));
  int64_t large = 0;
  EXPECT_TRUE(GetLargeIntField(b, 87, 9, large, kLevel, true));
  EXPECT_EQ(large, -2);
  // For a nullable link the stored 0 itself means NULL. The same four bytes read as not nullable
  // count as a present value of 0, as the next call shows.
  EXPECT_FALSE(GetLinkField(b, 96, i, kLevel, true));
  EXPECT_TRUE(GetLinkField(b, 96, i, kLevel, false));
  EXPECT_EQ(i, 0);
  // A null byte of any non-zero value means "present".
  Bytes flagged = FromHex("07 00 02");
  // The indicator here is 2 and the writers store 1, so the test is against zero and not for
  // equality with 1.
  EXPECT_TRUE(GetSmallIntField(flagged.data(), 0, 3, small, kLevel, true));
  EXPECT_EQ(small, 7);
}

// The string layouts chosen by size and null byte, and the capacity limits.
TEST(RecordLayout, StringAndWideStringLayouts) {
  // What counts is the size left after the null byte. One byte holds a bare character without a
  // length, or 0 for an empty string; larger fields begin with a length and cut the text to fit,
  // so size 4, or 5 with a null byte, keeps "abc" of "abcdef".
  struct {
    uint16_t Size;
    bool Nullable;
    const char* Value;
    const char* Hex;  // the first bytes of the field, then the null byte if any
  } cases[] = {
      {1, false, "xyz", "78"},
      {1, false, "", "00"},
      {2, true, "", "00 01"},
      {4, false, "abcdef", "03 61 62 63"},
      {5, true, "abcdef", "03 61 62 63 01"},
      {6, false, "abc", "03 61 62 63 EE EE"},
  };
  for (const auto& c : cases) {
    Bytes field(c.Size, kUntouched);
    PutStringField(field.data(), 0, c.Size, false, c.Value, 5, c.Nullable);
    EXPECT_EQ(ToHex(field), test::Upper(c.Hex)) << c.Size << " " << c.Value;
  }
  // Size 257: a 16-bit length without a null byte, one byte with it.
  Bytes field(257, kUntouched);
  // A one-byte length reaches 255 characters, which together make 256 bytes. Beyond that the
  // length takes two bytes: 257 without a null byte is over the limit, 257 with one leaves 256 and
  // is not, and 258 with one leaves 257 and is over again.
  PutStringField(field.data(), 0, 257, false, "abc", 5, false);
  EXPECT_EQ(ToHex(field.data(), 6), "0300616263EE");
  field.assign(257, kUntouched);
  PutStringField(field.data(), 0, 257, false, "abc", 5, true);
  EXPECT_EQ(ToHex(field.data(), 5), "03616263EE");
  EXPECT_EQ(field[256], 1);
  field.assign(258, kUntouched);
  PutStringField(field.data(), 0, 258, false, "abc", 5, true);
  EXPECT_EQ(ToHex(field.data(), 6), "0300616263EE");
  EXPECT_EQ(field[257], 1);
  // 16-bit layout capacity: Size - 2 characters, Size - 3 with a null byte.
  std::string longText(400, 'q');
  field.assign(300, kUntouched);
  // The text of 400 characters is longer than either capacity, so the stored length is the
  // capacity itself: 298 is 0x012A and is written as 2A 01.
  PutStringField(field.data(), 0, 300, false, longText, 5, false);
  EXPECT_EQ(ToHex(field.data(), 2), "2A01");  // 298
  field.assign(300, kUntouched);
  PutStringField(field.data(), 0, 300, false, longText, 5, true);
  EXPECT_EQ(ToHex(field.data(), 2), "2901");  // 297
  EXPECT_EQ(field[299], 1);
  std::string back;
  // Exactly 297 characters return, so neither the two length bytes nor the null byte is taken for
  // text.
  EXPECT_TRUE(GetStringField(field.data(), 0, 300, back, 5, true));
  EXPECT_EQ(back, std::string(297, 'q'));

  // WideString capacity: (Size - 2) / 2 characters, (Size - 3) / 2 with a
  // null byte.
  Bytes wide(11, kUntouched);
  // (11 - 3) / 2 is 4, so the text is cut to "ABCD" and the null byte follows directly.
  PutWideStringField(wide.data(), 0, 11, false, u"ABCDEF", 5, true);
  EXPECT_EQ(ToHex(wide),
            "04004100420043004400"
            "01");
  wide.assign(11, kUntouched);
  // (11 - 2) / 2 is also 4, with one byte over. No character fits there, and the writer leaves it
  // as it was.
  PutWideStringField(wide.data(), 0, 11, false, u"ABCDEF", 5, false);
  EXPECT_EQ(ToHex(wide),
            "04004100420043004400"
            "EE");
  wide.assign(12, kUntouched);
  // The value is marked NULL, but the field is not nullable and has no place to record that. The
  // text is stored as usual, cut to (12 - 2) / 2 = 5 characters.
  PutWideStringField(wide.data(), 0, 12, true, u"ABCDEF", 5, false);
  EXPECT_EQ(ToHex(wide), "050041004200430044004500");
}

TEST(RecordLayout, TimeFieldsTruncateTowardsZero) {
  Bytes field(2, kUntouched);
  // -90 seconds is -1.5 minutes and is stored as -1, that is FFFF. Rounding down would give -2, or
  // FEFF in the field.
  PutTimeField(field.data(), 0, 2, false, -90 * kTicksPerSecond, 5, false);
  EXPECT_EQ(ToHex(field), "FFFF");
  TCvdTicks ticks = 0;
  EXPECT_TRUE(GetTimeField(field.data(), 0, 2, ticks, 5, false));
  // The two bytes are read as a signed number; unsigned they would give 65,535 minutes.
  EXPECT_EQ(ticks, -600'000'000);
  field.assign(4, kUntouched);
  PutTimeField(field.data(), 0, 4, false, -15'000, 5, false);  // -1.5 ms
  EXPECT_EQ(ToHex(field), "FFFFFFFF");
}

// ---- Column and table records ----------------------------------------------

Bytes ZeroRecord(size_t size, std::initializer_list<std::pair<size_t, const char*>> parts) {
  // Starts from zeros because the fixtures expect the gaps between fields to be zero. Each part
  // must end inside the record, since the copy below checks no bounds.
  Bytes record(size, 0);
  for (const auto& [offset, hex] : parts) {
    Bytes bytes = FromHex(hex);
    std::memcpy(record.data() + offset, bytes.data(), bytes.size());
  }
  return record;
}

TEST(RecordLayout, ColumnRecordOfANullableStringColumn) {
  TCvdStringColumnDef def("Name", 30, kcfNullable | kcfNullIndicator, ctString);
  // The offset has to be set before the record is made, because it is copied into the record at
  // 564.
  def.SetOffset(5);
  // 30 characters need one length byte and one null byte more. The record keeps both numbers: the
  // declared 30 at 560 and the stored 32 at 566.
  ASSERT_EQ(def.Size(), 32);
  TCvdFieldSpec fieldSpec;
  MakeColumnDefRecord(2, def, fieldSpec, 5);
  std::array<uint8_t, kFieldSpecSize> record;
  // Filling with 0xEE shows that the encoder clears unused bytes itself; a gap it left alone would
  // differ from the zeros in the fixture.
  record.fill(kUntouched);
  EncodeFieldSpec(fieldSpec, record);
  // Flag byte 43 joins 0x20 for nullable with 0x08 for the null indicator. The 16-bit 1 at 556 is
  // the type code for String.
  const Bytes expected = ZeroRecord(kFieldSpecSize, {
                                                        {0, "02 00"},
                                                        {2, "4E 61 6D 65 00"},  // "Name"
                                                        {43, "28"},
                                                        {556, "01 00"},
                                                        {560, "1E 00 00 00"},
                                                        {564, "05 00"},
                                                        {566, "20 00"},
                                                    });
  EXPECT_EQ(ToHex(record.data(), record.size()), ToHex(expected));
  EXPECT_EQ(
      DecodeFieldSpec(std::span<const uint8_t, kFieldSpecSize>(expected.data(), kFieldSpecSize)),
      fieldSpec);
}

// The value list goes into the record at 300 as one comma-separated text, still in Windows-1252,
// so ü stays FC. Type code 8 is at 556, the length at 560 stays 0, and the offset 0x0123 makes the
// low-byte-first order visible as 23 01.
TEST(RecordLayout, ColumnRecordOfAnEnumerationColumn) {
  const std::vector<std::string> values = {"rot", "gr\xFCn", "blau"};
  TCvdEnumColumnDef def("Farbe", &values, kcfNullable, ctEnum);
  def.SetOffset(0x0123);
  TCvdFieldSpec fieldSpec;
  MakeColumnDefRecord(7, def, fieldSpec, 5);
  std::array<uint8_t, kFieldSpecSize> record;
  EncodeFieldSpec(fieldSpec, record);
  const Bytes expected =
      ZeroRecord(kFieldSpecSize, {
                                     {0, "07 00"},
                                     {2, "46 61 72 62 65 00"},  // "Farbe"
                                     {43, "20"},
                                     {300, "72 6F 74 2C 67 72 FC 6E 2C 62 6C 61 75 00"},
                                     {556, "08 00"},
                                     {564, "23 01"},
                                     {566, "01 00"},
                                 });
  EXPECT_EQ(ToHex(record.data(), record.size()), ToHex(expected));
}

// The 32-bit number at 560 depends on the type: the character count for text, the precision for
// Float and Time, 1 for AutoInc and 0 for LongInt. A Char column is recorded as a String of length
// 1, so the Char type does not survive in the record.
TEST(RecordLayout, ColumnRecordLengthsByType) {
  struct {
    const char* Label;
    std::unique_ptr<TCvdColumnDef> Def;
    uint16_t Type;
    int32_t Length;
    uint8_t Flags;
  } cases[] = {
      {"char", std::make_unique<TCvdStringColumnDef>("c", 1, 0u, ctChar), ctString, 1, 0},
      {"float", std::make_unique<TCvdNumberColumnDef>("f", 2, kcfRangeCheck | 40u, ctFloat),
       ctFloat, 2, 0x2A},
      {"time", std::make_unique<TCvdTimeColumnDef>("t", 3, 0u, ctTime), ctTime, 3, 0},
      {"wide", std::make_unique<TCvdStringColumnDef>("w", 40, 0u, ctWideString), ctWideString, 40,
       0},
      {"autoinc", std::make_unique<TCvdRecordIdColumnDef>("a", "", 0u, ctAutoInc), ctAutoInc, 1, 0},
      {"longint", std::make_unique<TCvdColumnDef>("l", 0u, ctLongInt), ctLongInt, 0, 0},
  };
  // Taken by reference because each case owns its definition through a unique_ptr, which cannot be
  // copied.
  for (const auto& c : cases) {
    TCvdFieldSpec fieldSpec;
    MakeColumnDefRecord(1, *c.Def, fieldSpec, 5);
    std::array<uint8_t, kFieldSpecSize> record;
    EncodeFieldSpec(fieldSpec, record);
    EXPECT_EQ(ThvMemory::ReadSmallInt(record.data(), 556), c.Type) << c.Label;
    EXPECT_EQ(ThvMemory::ReadInteger(record.data(), 560), c.Length) << c.Label;
    // In the float case 40 is 0x28, and the range check flag adds 0x02 to make 0x2A.
    EXPECT_EQ(record[43], c.Flags) << c.Label;
    // The size is compared with what the definition itself reports, so this line checks the
    // copying and not the size calculation.
    EXPECT_EQ(ThvMemory::ReadSmallInt(record.data(), 566), c.Def->Size()) << c.Label;
  }
}

// The file name has the first 256 bytes, followed by the 16-bit level and four bytes that "ANS"
// and its zero fill completely. The encryption method is the single byte at 262; the byte after it
// stays zero, and the capacity 100,000 = 0x000186A0 starts at 264.
TEST(RecordLayout, TableInfoRecord) {
  TCvdTableInfoRecord info;
  info.FileName = "kunden.dat";
  info.Level = 5;
  info.LanguageDriver = "ANS";
  info.EncryptionMethod = TCvdEncryptionMethod::temBlowfish;
  info.Capacity = 100'000;
  std::array<uint8_t, kTableInfoRecordSize> record;
  record.fill(kUntouched);
  EncodeTableInfoRecord(info, record);
  const Bytes expected =
      ZeroRecord(kTableInfoRecordSize, {
                                           {0, "6B 75 6E 64 65 6E 2E 64 61 74 00"},
                                           {256, "05 00"},
                                           {258, "41 4E 53 00"},
                                           {262, "05"},
                                           {264, "A0 86 01 00"},
                                       });
  EXPECT_EQ(ToHex(record.data(), record.size()), ToHex(expected));
  EXPECT_EQ(DecodeTableInfoRecord(std::span<const uint8_t, kTableInfoRecordSize>(
                expected.data(), kTableInfoRecordSize)),
            info);
}

// Names are zero-terminated text at fixed offsets, whatever their length. The key record starts
// with its flag byte, the name at 1 and the comma-separated column list at 42.
TEST(RecordLayout, KeyCheckAndForeignKeyRecords) {
  std::array<uint8_t, kKeySpecSize> key;
  key.fill(kUntouched);
  EncodeKeySpec({true, "pk", "id,name"}, key);
  EXPECT_EQ(ToHex(key.data(), key.size()),
            ToHex(ZeroRecord(kKeySpecSize,
                             {{0, "01"}, {1, "70 6B 00"}, {42, "69 64 2C 6E 61 6D 65 00"}})));

  std::array<uint8_t, kCheckSpecSize> check;
  check.fill(kUntouched);
  // Name and expression use different encodings in one record: the name at 2 is single-byte text,
  // while the expression at 44 is UTF-16 with a two-byte terminator, so € becomes AC 20.
  EncodeCheckSpec({"chk", u"P > 0\u20AC"}, check);
  const Bytes checkBytes = ZeroRecord(
      kCheckSpecSize, {{2, "63 68 6B 00"}, {44, "50 00 20 00 3E 00 20 00 30 00 AC 20 00 00"}});
  EXPECT_EQ(ToHex(check.data(), check.size()), ToHex(checkBytes));
  EXPECT_EQ(
      DecodeCheckSpec(std::span<const uint8_t, kCheckSpecSize>(checkBytes.data(), kCheckSpecSize)),
      (TCvdCheckSpec{"chk", u"P > 0\u20AC"}));

  std::array<uint8_t, kIntegrityRuleSpecSize> rule;
  rule.fill(kUntouched);
  // The four texts start at 0, 41, 86 and 342, and the two numbers follow as 16-bit values at 600
  // and 602.
  EncodeIntegrityRuleSpec({"fk", "kunden", "id", "kunde_id", 3, 1}, rule);
  const Bytes ruleBytes = ZeroRecord(kIntegrityRuleSpecSize, {{0, "66 6B 00"},
                                                              {41, "6B 75 6E 64 65 6E 00"},
                                                              {86, "69 64 00"},
                                                              {342, "6B 75 6E 64 65 5F 69 64 00"},
                                                              {600, "03 00"},
                                                              {602, "01 00"}});
  EXPECT_EQ(ToHex(rule.data(), rule.size()), ToHex(ruleBytes));
  EXPECT_EQ(DecodeIntegrityRuleSpec(std::span<const uint8_t, kIntegrityRuleSpecSize>(
                ruleBytes.data(), kIntegrityRuleSpecSize)),
            (TCvdIntegrityRuleSpec{"fk", "kunden", "id", "kunde_id", 3, 1}));
}

// ---- Stream form of column definitions -------------------------------------

const Bytes kTwoColumnsStream = FromHex(
    // Time "Zeit", precision 3, null indicator: size 5
    "0D 00"
    "04 00 00 00 5A 00 65 00 69 00 74 00"
    "08 00 00 00"
    "05 00"
    "03 00"
    // Enum "Farbe" with "rot", "grün"
    "08 00"
    "05 00 00 00 46 00 61 00 72 00 62 00 65 00"
    "00 00 00 00"
    "01 00"
    "02 00"
    "03 00 00 00 72 00 6F 00 74 00"
    "04 00 00 00 67 00 72 00 FC 00 6E 00");

// Each definition starts with its type code, the name as a 32-bit character count plus UTF-16
// text, 32-bit flags and a 16-bit size. What follows depends on the type: the precision for Time,
// a count and the strings for Enum. Definitions stand back to back with no total length, so
// reading one must end exactly where the next begins.
TEST(RecordLayout, StreamFormOfTwoColumnDefinitions) {
  TCvdTimeColumnDef time("Zeit", 3, kcfNullIndicator, ctTime);
  const std::vector<std::string> values = {"rot", "gr\xFCn"};
  TCvdEnumColumnDef enumeration("Farbe", &values, 0, ctEnum);
  ThvMemoryStream stream;
  time.SaveToStream(stream);
  enumeration.SaveToStream(stream);
  EXPECT_EQ(ToHex(stream.Memory(), static_cast<size_t>(stream.GetSize())),
            ToHex(kTwoColumnsStream));

  // Saving leaves the position at the end of the stream, so it has to go back before anything can
  // be loaded.
  stream.Seek(0, TSeekOrigin::soBeginning);
  // The caller names no class; the leading type code decides which one is created, 13 giving the
  // time column and 8 the enumeration.
  auto first = TCvdColumnDef::CreateFromStream(stream);
  auto second = TCvdColumnDef::CreateFromStream(stream);
  // Ending exactly at the stream size shows that the two loads together read neither too little
  // nor too much.
  EXPECT_EQ(stream.Seek(0, TSeekOrigin::soCurrent), stream.GetSize());
  // A cast to a reference throws when the object has another class, so a wrongly created
  // definition fails the test here.
  auto& loadedTime = dynamic_cast<TCvdTimeColumnDef&>(*first);
  EXPECT_EQ(loadedTime.Name(), "Zeit");
  EXPECT_EQ(loadedTime.Flags(), kcfNullIndicator);
  EXPECT_EQ(loadedTime.Size(), 5);
  EXPECT_EQ(loadedTime.Precision(), 3);
  auto& loadedEnum = dynamic_cast<TCvdEnumColumnDef&>(*second);
  EXPECT_EQ(loadedEnum.Name(), "Farbe");
  EXPECT_EQ(loadedEnum.Size(), 1);
  // The ü went through the stream as the 16-bit FC 00 and must come back as the single byte 0xFC.
  EXPECT_EQ(loadedEnum.Values(), values);
}

// The float column reports size 9, eight bytes plus the null byte, and its precision 2 is the last
// of two 16-bit numbers at the end. The link column has size 4 and ends with the name of its
// target table, written like a column name. This test covers writing alone.
TEST(RecordLayout, StreamFormOfNumberAndLinkColumns) {
  TCvdNumberColumnDef number("Preis", 2, kcfNullable | kcfNullIndicator, ctFloat);
  TCvdAdlColumnDef link("Kunde", "kunden", 0, ctLink);
  ThvMemoryStream stream;
  number.SaveToStream(stream);
  link.SaveToStream(stream);
  EXPECT_EQ(ToHex(stream.Memory(), static_cast<size_t>(stream.GetSize())),
            ToHex(FromHex("03 00"
                          "05 00 00 00 50 00 72 00 65 00 69 00 73 00"
                          "28 00 00 00"
                          "09 00"
                          "0F 00 02 00"
                          "0A 00"
                          "05 00 00 00 4B 00 75 00 6E 00 64 00 65 00"
                          "00 00 00 00"
                          "04 00"
                          "06 00 00 00 6B 00 75 00 6E 00 64 00 65 00 6E 00")));
}

}  // namespace
}  // namespace cvd
