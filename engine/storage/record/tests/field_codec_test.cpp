// Record buffer codec: round trips of every column type at the four table
// levels, the layouts' exact bytes, NULL handling and damaged lengths.
#include "engine/storage/record/field_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "engine/storage/record/column_type.h"

namespace cvd {
namespace {

using namespace CvdFieldCodec;

using TValue = std::variant<std::string, char, double, uint8_t, int16_t, int32_t, int64_t,
                            TCvdTimeStamp, std::u16string, TGuid>;

// Writes a value of a column type through the codec's routine for that type.
int Put(uint16_t type, uint8_t* buf, uint32_t off, uint16_t size, bool isNull, const TValue& v,
        int16_t level, bool nullable) {
  // The variant must hold exactly the alternative a case asks for, otherwise std::get throws and
  // the test ends with an exception. Of these writers the Float one alone reports a result; the
  // other cases return 0 so that callers can make one check for every type.
  switch (type) {
    case ctChar: PutCharField(buf, off, size, isNull, std::get<char>(v), level, nullable); return 0;
    case ctString:
      PutStringField(buf, off, size, isNull, std::get<std::string>(v), level, nullable);
      return 0;
    case ctSmallInt:
      PutSmallIntField(buf, off, size, isNull, std::get<int16_t>(v), level, nullable);
      return 0;
    case ctFloat:
      return PutFloatField(buf, off, size, isNull, std::get<double>(v), level, nullable);
    case ctByte:
    case ctBoolean:
    case ctEnum:
      PutByteField(buf, off, size, isNull, std::get<uint8_t>(v), level, nullable);
      return 0;
    case ctDate:
    case ctMemo:
    case ctAutoInc:
    case ctBlob:
    case ctLongInt:
    case ctWideMemo:
      PutIntegerField(buf, off, size, isNull, std::get<int32_t>(v), level, nullable);
      return 0;
    case ctLink: PutLinkField(buf, off, isNull, std::get<int32_t>(v)); return 0;
    case ctTime:
      PutTimeField(buf, off, size, isNull, std::get<int64_t>(v), level, nullable);
      return 0;
    case ctTimeStamp:
      PutTimeStampField(buf, off, size, isNull, std::get<TCvdTimeStamp>(v), level, nullable);
      return 0;
    case ctWideString:
      PutWideStringField(buf, off, size, isNull, std::get<std::u16string>(v), level, nullable);
      return 0;
    case ctLargeInt:
      PutLargeIntField(buf, off, size, isNull, std::get<int64_t>(v), level, nullable);
      return 0;
    case ctGuid:
      PutGuidField(buf, off, size, isNull, std::get<TGuid>(v), level, nullable);
      return 0;
  }
  // A type without a case fails the test here. The 0 returned next looks like a successful write
  // to the caller's ASSERT_EQ, so this line is what makes the gap visible.
  ADD_FAILURE() << "no writer for type " << type;
  return 0;
}

// Reads into a value of the same alternative as Like.
bool Get(uint16_t type, const uint8_t* buf, uint32_t off, uint16_t size, TValue& v, int16_t level,
         bool nullable) {
  // Each case reads into a local of the column's own type and then assigns it, which also selects
  // the variant's alternative. Variants with different alternatives are unequal, so reading a Time
  // into an int32_t, for example, would fail the comparison even with the same number.
  switch (type) {
    case ctChar: {
      char c = 0;
      bool p = GetCharField(buf, off, size, c, level, nullable);
      v = c;
      return p;
    }
    case ctString: {
      std::string s;
      bool p = GetStringField(buf, off, size, s, level, nullable);
      v = s;
      return p;
    }
    case ctSmallInt: {
      int16_t x = 0;
      bool p = GetSmallIntField(buf, off, size, x, level, nullable);
      v = x;
      return p;
    }
    case ctFloat: {
      double x = 0;
      bool p = GetFloatField(buf, off, size, x, level, nullable);
      v = x;
      return p;
    }
    case ctEnum: {
      uint8_t x = 0;
      bool p = GetEnumField(buf, off, size, x, level, nullable);
      v = x;
      return p;
    }
    case ctByte:
    case ctBoolean: {
      uint8_t x = 0;
      bool p = GetByteField(buf, off, size, x, level, nullable);
      v = x;
      return p;
    }
    case ctDate:
    case ctMemo:
    case ctAutoInc:
    case ctBlob:
    case ctLongInt:
    case ctWideMemo: {
      int32_t x = 0;
      bool p = GetIntegerField(buf, off, size, x, level, nullable);
      v = x;
      return p;
    }
    case ctLink: {
      int32_t x = 0;
      bool p = GetLinkField(buf, off, x, level, nullable);
      v = x;
      return p;
    }
    case ctTime: {
      // Starts at -1 because the Time reader leaves the value alone when the size has no layout;
      // such a read then comes back as -1 and not as a plausible midnight.
      int64_t x = -1;
      bool p = GetTimeField(buf, off, size, x, level, nullable);
      v = x;
      return p;
    }
    case ctTimeStamp: {
      TCvdTimeStamp x;
      bool p = GetTimeStampField(buf, off, size, x, level, nullable);
      v = x;
      return p;
    }
    case ctWideString: {
      std::u16string x;
      bool p = GetWideStringField(buf, off, size, x, level, nullable);
      v = x;
      return p;
    }
    case ctLargeInt: {
      int64_t x = 0;
      bool p = GetLargeIntField(buf, off, size, x, level, nullable);
      v = x;
      return p;
    }
    case ctGuid: {
      TGuid x{};
      bool p = GetGuidField(buf, off, size, x, level, nullable);
      v = x;
      return p;
    }
  }
  ADD_FAILURE() << "no reader for type " << type;
  return false;
}

struct TRoundTrip {
  const char* Name;
  uint16_t Type;
  // Counts the whole field: length prefix, data and, when Nullable is set, one null byte at the
  // end. The WideString of 83 is 2 + 40 * 2 + 1 bytes.
  uint16_t Size;  // Float: the size from level 2 on; 6-byte reals below
  bool Nullable;
  TValue Value;
};

const TGuid kGuid = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                     0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// Each case runs at every level, so its value must survive the narrowest form: the Float values
// are sums of powers of two that a 6-byte real holds exactly, and the 8-bit texts use letters that
// code page 850 has too. The String sizes from 256 to 259 straddle the change from a one-byte to a
// two-byte length.
std::vector<TRoundTrip> RoundTripCases() {
  // The split literal in StringShort keeps the e out of the hex escape before it, which would
  // otherwise take it as another digit. Dates are packed as year << 9 | month << 5 | day, so 29
  // February 2024 is 1036288 + 64 + 29 = 1036381.
  return {
      {"Char", ctChar, 1, false, 'x'},
      {"CharUmlaut", ctChar, 1, false, '\xE4'},
      {"CharNullable", ctChar, 2, true, '\xDC'},
      {"StringShort", ctString, 21, false,
       std::string("Gr\xFC\xDF"
                   "e")},
      {"StringNullable", ctString, 22, true, std::string("abc")},
      {"StringOneChar", ctString, 1, false, std::string("q")},
      {"StringOneCharNullable", ctString, 2, true, std::string("\xE9")},
      {"String256ShortLength", ctString, 256, false, std::string(255, 'a')},
      {"String257LongLength", ctString, 257, false, std::string(255, 'b')},
      {"String257NullShortLength", ctString, 257, true, std::string(255, 'c')},
      {"String258LongLength", ctString, 258, false, std::string(256, 'd')},
      {"String259NullLongLength", ctString, 259, true, std::string(256, 'e')},
      {"SmallInt", ctSmallInt, 2, false, int16_t{-12345}},
      {"SmallIntNullable", ctSmallInt, 3, true, int16_t{32767}},
      {"Float", ctFloat, 8, false, 1234.5},
      {"FloatNullable", ctFloat, 9, true, -0.375},
      {"Byte", ctByte, 1, false, uint8_t{200}},
      {"BooleanNullable", ctBoolean, 2, true, uint8_t{1}},
      {"Date", ctDate, 4, false, int32_t{(2024 << 9) | (2 << 5) | 29}},
      {"Memo", ctMemo, 4, false, int32_t{77}},
      {"Enum", ctEnum, 1, false, uint8_t{3}},
      {"AutoInc", ctAutoInc, 4, false, int32_t{42}},
      {"Link", ctLink, 4, false, int32_t{9}},
      {"Blob", ctBlob, 4, false, int32_t{123456}},
      {"TimeMinutes", ctTime, 2, false, int64_t{90} * kTicksPerMinute},
      {"TimeMinutesNullable", ctTime, 3, true, int64_t{-15} * kTicksPerMinute},
      {"TimeMilliseconds", ctTime, 4, false, int64_t{45'296'789} * kTicksPerMillisecond},
      {"TimeTicks", ctTime, 8, false, int64_t{123'456'789'012'345}},
      {"TimeTicksNullable", ctTime, 9, true, int64_t{7}},
      {"LongInt", ctLongInt, 4, false, int32_t{-2'000'000'000}},
      {"LongIntNullable", ctLongInt, 5, true, int32_t{2'147'483'647}},
      {"TimeStamp", ctTimeStamp, 8, false, TCvdTimeStamp{(1999 << 9) | (12 << 5) | 31, 86'399'999}},
      {"TimeStampNullable", ctTimeStamp, 9, true, TCvdTimeStamp{(2000 << 9) | (1 << 5) | 1, 0}},
      {"WideString", ctWideString, 82, false, std::u16string(u"Gr\u00FC\u00DFe \u2713 \U0001F600")},
      {"WideStringNullable", ctWideString, 83, true, std::u16string(40, u'\u4E2D')},
      {"WideMemo", ctWideMemo, 4, false, int32_t{5}},
      {"LargeInt", ctLargeInt, 8, false, int64_t{-9'000'000'000'000'000'000}},
      {"LargeIntNullable", ctLargeInt, 9, true, int64_t{1} << 62},
      {"Guid", ctGuid, 16, false, kGuid},
      {"GuidNullable", ctGuid, 17, true, kGuid},
  };
}

constexpr uint32_t kOffset = 7;  // deliberately unaligned
// Differs from 0 and 1, the two values written to a null byte, so a null byte that was left out is
// noticed as well.
constexpr uint8_t kFill = 0xA5;

class FieldCodecRoundTrip : public testing::TestWithParam<std::tuple<int16_t, TRoundTrip>> {};

TEST_P(FieldCodecRoundTrip, ValueComesBackAndNoByteOutsideTheFieldChanges) {
  const auto& [level, c] = GetParam();
  // Below level 2 the 8-byte Float becomes 6 bytes and the nullable one goes from 9 to 7, null
  // byte still included.
  const uint16_t size = c.Type == ctFloat && level < 2 ? c.Size - 2 : c.Size;
  std::vector<uint8_t> buf(kOffset + size + 16, kFill);

  ASSERT_EQ(Put(c.Type, buf.data(), kOffset, size, false, c.Value, level, c.Nullable), 0);
  // The starting value cannot fake a match, because Get replaces it with its own local whether or
  // not the read set that local.
  TValue back = c.Value;
  EXPECT_TRUE(Get(c.Type, buf.data(), kOffset, size, back, level, c.Nullable));
  EXPECT_EQ(back, c.Value);
  for (uint32_t i = 0; i < buf.size(); ++i) {
    if (i < kOffset || i >= kOffset + size) {
      ASSERT_EQ(buf[i], kFill) << "byte " << i;
    }
  }
  // The null byte is the last byte of the field: 1 for present, 0 for NULL. The NULL goes over the
  // value written above, so the field is tested in the state an update leaves it in.
  if (c.Nullable) {
    EXPECT_EQ(buf[kOffset + size - 1], 1);
    ASSERT_EQ(Put(c.Type, buf.data(), kOffset, size, true, c.Value, level, c.Nullable), 0);
    EXPECT_EQ(buf[kOffset + size - 1], 0);
    EXPECT_FALSE(Get(c.Type, buf.data(), kOffset, size, back, level, c.Nullable));
  }
}

// GoogleTest wants these names unique and made of letters, digits and underscores, so each Name in
// the table must be too. A result is StringShort_Level1.
std::string RoundTripName(const testing::TestParamInfo<FieldCodecRoundTrip::ParamType>& info) {
  return std::string(std::get<1>(info.param).Name) + "_Level" +
         std::to_string(std::get<0>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllTypes, FieldCodecRoundTrip,
                         testing::Combine(testing::Values<int16_t>(1, 2, 4, 5),
                                          testing::ValuesIn(RoundTripCases())),
                         RoundTripName);

// ---- Exact layouts -----------------------------------------------------------

TEST(FieldCodec, ShortStringBytesLeaveTheRestOfTheFieldAlone) {
  // One length byte and room for 20 characters, of which the writer touches four bytes in all. Two
  // fields with the same text can therefore differ in their unused bytes, and a plain byte
  // comparison of fields does not tell whether the texts are equal.
  std::vector<uint8_t> buf(21, 0xEE);
  PutStringField(buf.data(), 0, 21, false, "abc", 5, false);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 4),
            (std::vector<uint8_t>{3, 'a', 'b', 'c'}));
  for (int i = 4; i < 21; ++i) EXPECT_EQ(buf[i], 0xEE);
}

// The null byte is taken off first; if at most 256 bytes remain, the length takes one byte,
// otherwise two. Size 257 shows both: nullable leaves 256 = 1 + 255, not nullable keeps 257 = 2 +
// 255.
TEST(FieldCodec, StringLengthPrefixFollowsSizeAndNullByte) {
  struct {
    uint16_t Size;
    bool Nullable;
    size_t Written;  // characters of a long value that fit
    int PrefixBytes;
  } cases[] = {{256, false, 255, 1}, {257, true, 255, 1},  {257, false, 255, 2},
               {258, false, 256, 2}, {101, false, 100, 1}, {102, true, 100, 1}};
  // Longer than every field in the table, so the writer has to cut it and the stored length equals
  // the field's capacity.
  const std::string value(300, 'z');
  for (const auto& c : cases) {
    std::vector<uint8_t> buf(c.Size, 0);
    PutStringField(buf.data(), 0, c.Size, false, value, 5, c.Nullable);
    const size_t stored = c.PrefixBytes == 1 ? buf[0] : ThvMemory::ReadSmallInt(buf.data(), 0);
    EXPECT_EQ(stored, c.Written) << "size " << c.Size;
    EXPECT_EQ(buf[c.PrefixBytes + c.Written - 1], 'z');
    std::string back;
    GetStringField(buf.data(), 0, c.Size, back, 5, c.Nullable);
    EXPECT_EQ(back, value.substr(0, c.Written));
  }
}

// A String with a single data byte has no length prefix: the byte is the character itself and 0
// stands for empty text. Where there is a null byte, empty text still counts as present and stays
// distinct from NULL.
TEST(FieldCodec, EmptyValueInOneCharacterStringReadsBackEmpty) {
  for (bool nullable : {false, true}) {
    uint8_t buf[2] = {'x', 1};
    const uint16_t size = nullable ? 2 : 1;
    PutStringField(buf, 0, size, false, "", 5, nullable);
    EXPECT_EQ(buf[0], 0);
    std::string back = "junk";
    EXPECT_TRUE(GetStringField(buf, 0, size, back, 5, nullable));
    EXPECT_EQ(back, "");
  }
}

// Text in memory uses the Windows-1252 codes. Level 1 converts it on writing, FC to 81 for the
// first letter; level 2 stores the bytes as they are. The String text starts at buf[1], behind the
// length byte, while a Char starts at buf[0].
TEST(FieldCodec, OldLevelsStoreCodePage850AndSixByteReals) {
  uint8_t buf[8] = {};
  PutStringField(buf, 0, 4, false, "\xFC\xC4", 1, false);  // ü Ä
  EXPECT_EQ(buf[1], 0x81);
  EXPECT_EQ(buf[2], 0x8E);
  PutStringField(buf, 0, 4, false, "\xFC\xC4", 2, false);
  EXPECT_EQ(buf[1], 0xFC);
  PutCharField(buf, 0, 1, false, '\xE9', 1, false);  // é
  EXPECT_EQ(buf[0], 0x82);

  uint8_t real[6];
  ASSERT_EQ(PutFloatField(real, 0, 6, false, 1.0, 1, false), 0);
  // The first byte is the exponent, biased so that 129 (0x81) means a factor of 1. The leading 1
  // of the mantissa is implied, hence the five zero bytes.
  EXPECT_EQ(std::vector<uint8_t>(real, real + 6), (std::vector<uint8_t>{0x81, 0, 0, 0, 0, 0}));
  // 0.1 is 1.6 * 2^-4 and 39 fraction bits are stored: 1.6 * 2^39 = 879609302220.8 is rounded to
  // 879609302221, so the value read back lies slightly above 0.1. A 6-byte real fits a double
  // exactly, which allows the exact comparison below.
  ASSERT_EQ(PutFloatField(real, 0, 6, false, 0.1, 1, false), 0);
  double back = 0;
  GetFloatField(real, 0, 6, back, 1, false);
  EXPECT_EQ(back, 0.10000000000002274);
}

TEST(FieldCodec, SixByteRealOverflowIsAnErrorResultAndWritesNothing) {
  uint8_t buf[7] = {1, 2, 3, 4, 5, 6, 0};
  // The largest 6-byte real is about 1.7e38. The null byte at index 6 must stay 0 as well, so that
  // a refused write does not turn a NULL field into a present one.
  EXPECT_EQ(PutFloatField(buf, 0, 7, false, 1e39, 1, true), -43);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 7), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0}));
}

TEST(FieldCodec, TimeSizesConvertTicks) {
  uint8_t buf[8] = {};
  // Two bytes hold whole minutes, cut and not rounded: 90 seconds are stored as 1 and come back as
  // 600,000,000 ticks of 100 ns.
  PutTimeField(buf, 0, 2, false, 90 * kTicksPerSecond, 5, false);
  EXPECT_EQ(ThvMemory::ReadSmallInt(buf, 0), 1);
  TCvdTicks back = 0;
  GetTimeField(buf, 0, 2, back, 5, false);
  EXPECT_EQ(back, 600'000'000);

  // Four bytes hold milliseconds of 10,000 ticks each, so the last 5,678 ticks are lost.
  PutTimeField(buf, 0, 4, false, 12'345'678, 5, false);  // 1234.5678 ms
  EXPECT_EQ(ThvMemory::ReadInteger(buf, 0), 1234);
  GetTimeField(buf, 0, 4, back, 5, false);
  EXPECT_EQ(back, 12'340'000);

  // Size 3 means minutes plus a null byte, but only with the nullable flag set. Without it the
  // reader still reports the field as present, so a caller cannot learn from the result that the
  // value was left unset.
  back = 99;
  EXPECT_TRUE(GetTimeField(buf, 0, 3, back, 5, false));
  EXPECT_EQ(back, 99) << "a size without a time layout leaves the value unset";
}

TEST(FieldCodec, ValuesThatMeanNull) {
  uint8_t buf[16] = {};
  uint8_t e = 9;
  EXPECT_FALSE(GetEnumField(buf, 0, 1, e, 5, false));
  EXPECT_EQ(e, 0);

  TCvdTimeStamp ts{1, 1};
  EXPECT_FALSE(GetTimeStampField(buf, 0, 8, ts, 5, false));
  buf[8] = 1;  // null byte says present, both words zero
  EXPECT_TRUE(GetTimeStampField(buf, 0, 9, ts, 5, true));

  // The same stored 0 is a present link in a column that is not nullable and NULL in one that is,
  // so the flag changes what the bytes mean.
  int32_t link = 5;
  EXPECT_TRUE(GetLinkField(buf, 0, link, 5, false));
  EXPECT_FALSE(GetLinkField(buf, 0, link, 5, true));
  PutLinkField(buf, 0, true, 77);
  EXPECT_EQ(ThvMemory::ReadInteger(buf, 0), 0);
}

TEST(FieldCodec, NullFieldsReadZeroOrStoredBytesByType) {
  uint8_t buf[17];
  // With this filler a zero result must come from the NULL handling; the stored integer itself
  // would read as 0x11111111.
  std::fill(std::begin(buf), std::end(buf), 0x11);
  buf[16] = 0;  // NULL
  int32_t i = 1;
  buf[4] = 0;
  EXPECT_FALSE(GetIntegerField(buf, 0, 5, i, 5, true));
  EXPECT_EQ(i, 0);
  TGuid g{};
  g[0] = 1;
  EXPECT_FALSE(GetGuidField(buf, 0, 17, g, 5, true));
  EXPECT_EQ(g, TGuid{});
  // Text keeps its stored bytes; only "present" tells NULL apart.
  uint8_t text[5] = {3, 'a', 'b', 'c', 0};
  std::string s;
  EXPECT_FALSE(GetStringField(text, 0, 5, s, 5, true));
  EXPECT_EQ(s, "abc");
}

TEST(FieldCodec, DamagedLengthsAreCutToTheField) {
  // Lengths larger than the field: the reader stays inside the field (ASan
  // would catch a read past these exact-size buffers).
  auto shortText = std::make_unique<uint8_t[]>(6);
  const uint8_t shortBytes[6] = {250, 'a', 'b', 'c', 'd', 'e'};
  std::copy(shortBytes, shortBytes + 6, shortText.get());
  std::string s;
  GetStringField(shortText.get(), 0, 6, s, 5, false);
  EXPECT_EQ(s, "abcde");

  auto longText = std::make_unique<uint8_t[]>(300);
  std::fill(longText.get(), longText.get() + 300, 'x');
  // Must follow the fill, which would overwrite it. 0xFFFF is -1 as a signed 16-bit number; the
  // reader has to take it as a huge length and cut it to 300 - 2 = 298.
  ThvMemory::WriteSmallInt(longText.get(), 0, 0xFFFF);
  GetStringField(longText.get(), 0, 300, s, 5, false);
  EXPECT_EQ(s.size(), 298u);

  auto wide = std::make_unique<uint8_t[]>(9);
  std::fill(wide.get(), wide.get() + 9, 0x41);
  ThvMemory::WriteSmallInt(wide.get(), 0, 1000);
  std::u16string w;
  // Nine bytes less the null byte and the two length bytes leave six, so 1000 is cut to three
  // characters. The null byte holds the fill value 0x41 and the field still counts as present: it
  // need not be exactly 1.
  EXPECT_TRUE(GetWideStringField(wide.get(), 0, 9, w, 5, true));
  EXPECT_EQ(w.size(), 3u);
}

}  // namespace
}  // namespace cvd
