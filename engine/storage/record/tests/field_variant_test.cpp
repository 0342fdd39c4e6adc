// Column values as engine values: round trips per column type and level,
// NULL rules, range errors, fitting, type compatibility, GUID texts, and
// computed columns, defaults and checks evaluated through a registered
// dialect the way a table fills a record before storing it.
#include "engine/storage/record/field_variant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/foundation/testing/variant_samples.h"
#include "engine/storage/testing/test_dialect.h"

namespace cvd {
namespace {

using namespace CvdRelation;

using cvd::testing::Int;
using cvd::testing::Str;
TCvdVariant Float(double v) { return cvd::testing::Real(v); }
// Takes a day number, whereas a Date field stores the packed year, month and day. A Date round
// trip therefore tests the conversion in both directions.
TCvdVariant Date(int64_t dayNumber) {
  TCvdVariant x;
  SetVariantDate(x, dayNumber);
  return x;
}
TCvdVariant Time(TCvdTicks ticks) {
  TCvdVariant x;
  SetVariantTime(x, ticks);
  return x;
}
// Takes the packed date, year << 9 | month << 5 | day, and not a day number as Date does; the
// second part is milliseconds of the day.
TCvdVariant Stamp(int32_t date, int32_t ms) {
  TCvdVariant x;
  SetVariantTimeStamp(x, TCvdTimeStamp{date, ms});
  return x;
}
TCvdVariant Null() {
  TCvdVariant x;
  SetVariantNull(x);
  return x;
}

// Same tag and same payload.
::testing::AssertionResult Same(const TCvdVariant& a, const TCvdVariant& b) {
  // The tags are compared first, so an integer does not pass for a float of the same value. Texts,
  // floats and time stamps are then compared through their accessors and the other types by their
  // raw payload.
  bool same = a.ValueType() == b.ValueType();
  if (same) {
    switch (a.ValueType()) {
      case mtString: same = a.Text() == b.Text(); break;
      case mtFloat: same = a.AsFloat() == b.AsFloat(); break;
      case mtTimeStamp: same = a.AsTimeStamp() == b.AsTimeStamp(); break;
      default: same = a.Data() == b.Data() && a.Extra() == b.Extra();
    }
  }
  if (same) return ::testing::AssertionSuccess();
  std::string sa, sb;
  VariantToString(a, sa);
  VariantToString(b, sb);
  return ::testing::AssertionFailure() << "tag " << a.ValueType() << " '" << sa << "' vs tag "
                                     << b.ValueType() << " '" << sb << "'";
}

struct TValueCase {
  const char* Name;
  uint16_t Type;
  uint16_t Size;  // Float: from level 2 on
  // When set, the last byte of the field is its null byte and Size includes it.
  bool HasNull;
  TCvdVariant Value;
};

// Several values sit on the edge of their column's range, such as -32768, 255 and INT64_MIN. The
// 8-bit texts use letters that code page 850 has, because level 1 must return them unchanged too.
// StringLong fills its field: 2 length bytes, 300 characters and the null byte make 303.
std::vector<TValueCase> ValueCases() {
  return {
      {"Char", ctChar, 1, false, Str(u"\u00E4")},
      {"String", ctString, 31, false, Str(u"Stra\u00DFe")},
      {"StringLong", ctString, 303, true, Str(std::u16string(300, u'w'))},
      {"WideString", ctWideString, 42, false, Str(u"\u4E2D\u6587 \u20AC")},
      {"SmallInt", ctSmallInt, 3, true, Int(-32768)},
      {"Float", ctFloat, 8, false, Float(-2.5)},
      {"Byte", ctByte, 1, false, Int(255)},
      {"Boolean", ctBoolean, 2, true, Int(1)},
      {"Date", ctDate, 4, false, Date(730486)},
      {"Enum", ctEnum, 1, false, Int(4)},
      {"AutoInc", ctAutoInc, 4, false, Int(2147483647)},
      {"Link", ctLink, 4, false, Int(12)},
      {"TimeMinutes", ctTime, 2, false, Time(13 * kTicksPerHour)},
      {"TimeMilliseconds", ctTime, 5, true, Time(45'296'789 * kTicksPerMillisecond)},
      {"LongInt", ctLongInt, 4, false, Int(-2147483648LL)},
      {"IntegerKey", ctIntegerKey, 4, false, Int(99)},
      {"TimeStamp", ctTimeStamp, 9, true, Stamp((2001 << 9) | (9 << 5) | 11, 31'000'000)},
      {"LargeInt", ctLargeInt, 8, false, Int(INT64_MIN)},
      {"Guid", ctGuid, 17, true, Str(u"{76543210-BA98-FEDC-0123-456789ABCDEF}")},
  };
}

class FieldVariantRoundTrip : public ::testing::TestWithParam<std::tuple<int16_t, TValueCase>> {};

TEST_P(FieldVariantRoundTrip, ValueComesBackAndNullFollowsTheValue) {
  const auto& [level, c] = GetParam();
  // A plain 6 is enough because the Float case has no null byte; a nullable one would need 7 at
  // level 1.
  const uint16_t size = c.Type == ctFloat && level < 2 ? 6 : c.Size;
  std::vector<uint8_t> buf(size + 3, 0xEE);
  // The writer and the reader order their arguments differently: the writer takes size, value,
  // level, null flag, the reader value, size, null flag, level. Level and flag convert into each
  // other silently, so a mix-up compiles.
  ASSERT_EQ(PutFieldVariant(buf.data(), c.Type, 3, size, c.Value, level, c.HasNull), 0);
  TCvdVariant back;
  GetFieldVariant(buf.data(), c.Type, 3, back, size, c.HasNull, level);
  EXPECT_TRUE(Same(back, c.Value));
  EXPECT_EQ(buf[0], 0xEE);
  // NULL is tried only where there is a null byte. Without one, reading NULL back depends on the
  // type having a stored value that means NULL, such as 0 in a Date.
  if (c.HasNull) {
    ASSERT_EQ(PutFieldVariant(buf.data(), c.Type, 3, size, Null(), level, c.HasNull), 0);
    GetFieldVariant(buf.data(), c.Type, 3, back, size, c.HasNull, level);
    EXPECT_TRUE(VariantIsNull(back));
  }
}

std::string ValueCaseName(const ::testing::TestParamInfo<FieldVariantRoundTrip::ParamType>& info) {
  return std::string(std::get<1>(info.param).Name) + "_Level" +
         std::to_string(std::get<0>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllTypes, FieldVariantRoundTrip,
                         ::testing::Combine(::testing::Values<int16_t>(1, 2, 4, 5),
                                          ::testing::ValuesIn(ValueCases())),
                         ValueCaseName);

// Many of these values would turn into valid ones if they were narrowed before the check: 300
// would be stored as 44 in a byte, 256 as 0 in a Boolean and 1 << 32 as 0 in a Memo. The range
// must be tested on the full 64 bits.
TEST(FieldVariant, IntegersOutsideTheColumnAreErrorsAndStoreNothing) {
  struct {
    uint16_t Type;
    uint16_t Size;
    int64_t Value;
  } cases[] = {{ctByte, 1, 300},
               {ctByte, 1, -1},
               {ctBoolean, 1, 256},
               {ctEnum, 1, 1000},
               {ctSmallInt, 2, 32768},
               {ctSmallInt, 2, -32769},
               {ctLongInt, 4, 1LL << 31},
               {ctLink, 4, -(1LL << 31) - 1},
               {ctAutoInc, 4, 1LL << 40},
               {ctMemo, 4, 1LL << 32},
               {ctIntegerKey, 4, 1LL << 31}};
  for (const auto& c : cases) {
    std::vector<uint8_t> buf(c.Size, 0x5A);
    EXPECT_EQ(PutFieldVariant(buf.data(), c.Type, 0, c.Size, Int(c.Value), 5, false), -43)
        << c.Type << " " << c.Value;
    EXPECT_EQ(buf, std::vector<uint8_t>(c.Size, 0x5A));
  }
  // The check made ahead of a write must refuse what the writer refuses.
  TCvdColumnDef byteColumn("b", 0, ctByte);
  EXPECT_FALSE(ValueFitsColumn(byteColumn, Int(300)));
}

// Packed dates that name no calendar day but give day number 0 would be
// written back as 0, which reads as NULL; they read as NULL at once.
TEST(FieldVariant, DatesOfDayNumberZeroReadAsNullAndSurviveAWriteBack) {
  // In packed form 32 is month 1 with year 0 and day 0.
  const int32_t packed[] = {32, -32, 0};
  for (const int32_t p : packed) {
    SCOPED_TRACE(p);
    std::vector<uint8_t> buf(4);
    ThvMemory::WriteInteger(buf.data(), 0, p);
    TCvdVariant value;
    GetFieldVariant(buf.data(), ctDate, 0, value, 4, false, 5);
    EXPECT_TRUE(VariantIsNull(value));
    // The copy still holds the odd packed date when NULL is written over it. The write succeeds
    // although the field has no null byte, and what it stores must read as NULL again.
    std::vector<uint8_t> copy = buf;
    ASSERT_EQ(PutFieldVariant(copy.data(), ctDate, 0, 4, value, 5, false), 0);
    TCvdVariant again;
    GetFieldVariant(copy.data(), ctDate, 0, again, 4, false, 5);
    EXPECT_TRUE(Same(again, value));
  }
}

TEST(FieldVariant, OtherRefusalsLeaveTheBufferAlone) {
  // One buffer serves all refusals, so the pattern must hold through each of them. The successful
  // Float write has to come last because it overwrites the pattern.
  std::vector<uint8_t> buf(17, 0x5A);
  // Three results are told apart here: -43 for a value outside the column's range, -44 for a value
  // of the wrong type and -45 for a text that is not a GUID.
  EXPECT_EQ(PutFieldVariant(buf.data(), ctFloat, 0, 6, Float(1e300), 1, false), -43);
  EXPECT_EQ(PutFieldVariant(buf.data(), ctLongInt, 0, 4, Str(u"12"), 5, false), -44);
  EXPECT_EQ(PutFieldVariant(buf.data(), ctDate, 0, 4, Int(5), 5, false), -44);
  EXPECT_EQ(PutFieldVariant(buf.data(), ctGuid, 0, 17, Str(u"{not a guid}"), 5, true), -45);
  EXPECT_EQ(buf, std::vector<uint8_t>(17, 0x5A));
  // A relation column takes no room in the record: its size is 0 and a write reports success
  // without storing a byte.
  EXPECT_EQ(PutFieldVariant(buf.data(), ctRelation, 0, 0, Int(5), 5, false), 0);
  EXPECT_EQ(buf, std::vector<uint8_t>(17, 0x5A));
  // An integer into a Float column is a float.
  EXPECT_EQ(PutFieldVariant(buf.data(), ctFloat, 0, 8, Int(3), 5, false), 0);
  EXPECT_EQ(ThvMemory::ReadDouble(buf.data(), 0), 3.0);
}

TEST(FieldVariant, FieldsTooSmallForTheirTypeReadNullAndRefuseWrites) {
  // Each buffer is exactly the field, so ASan catches a byte past it.
  struct {
    uint16_t Type;
    uint16_t Size;
    bool HasNull;
    int16_t Level;
    // A value the type would accept in a field of the proper size, so the refusal can only come
    // from the size.
    TCvdVariant Value;
  } cases[] = {
      {ctChar, 0, false, 5, Str(u"a")},
      {ctChar, 1, true, 5, Str(u"a")},
      {ctSmallInt, 1, false, 5, Int(7)},
      {ctSmallInt, 2, true, 5, Int(7)},
      {ctFloat, 0, false, 5, Float(1.5)},
      {ctFloat, 6, false, 2, Float(1.5)},  // a 6-byte real is not a double
      {ctFloat, 6, true, 1, Float(1.5)},
      {ctByte, 0, false, 5, Int(7)},
      {ctBoolean, 1, true, 5, Int(1)},
      {ctEnum, 0, false, 5, Int(2)},
      {ctDate, 0, false, 5, Date(730486)},
      {ctDate, 3, false, 1, Date(730486)},
      {ctAutoInc, 2, false, 5, Int(9)},
      {ctLongInt, 4, true, 5, Int(9)},
      {ctIntegerKey, 0, false, 5, Int(9)},
      {ctLink, 3, false, 5, Int(9)},
      {ctTime, 1, false, 5, Time(kTicksPerHour)},
      {ctTime, 2, true, 5, Time(kTicksPerHour)},
      {ctTimeStamp, 8, true, 5, Stamp((2001 << 9) | (9 << 5) | 11, 1000)},
      {ctTimeStamp, 4, false, 5, Stamp((2001 << 9) | (9 << 5) | 11, 1000)},
      {ctLargeInt, 7, false, 5, Int(9)},
      {ctGuid, 16, true, 5, Str(u"{76543210-BA98-FEDC-0123-456789ABCDEF}")},
  };
  // Each size falls short of what the type needs at that level, null byte included: a SmallInt of
  // 2 with a null byte needs 3, and a Float of 6 with one needs 7 even at level 1.
  for (const auto& c : cases) {
    // A size of 0 is allowed here: new[] then returns a valid pointer that must not be
    // dereferenced, so a single byte read or written is already out of bounds.
    auto buf = std::make_unique<uint8_t[]>(c.Size);
    std::fill(buf.get(), buf.get() + c.Size, 0x5A);
    EXPECT_EQ(PutFieldVariant(buf.get(), c.Type, 0, c.Size, c.Value, c.Level, c.HasNull), -43)
        << c.Type << " size " << c.Size;
    EXPECT_EQ(std::vector<uint8_t>(buf.get(), buf.get() + c.Size),
              std::vector<uint8_t>(c.Size, 0x5A))
        << c.Type << " size " << c.Size;
    // Starts as a number, so the NULL checked below must have been set by the reader.
    TCvdVariant back = Int(1);
    GetFieldVariant(buf.get(), c.Type, 0, back, c.Size, c.HasNull, c.Level);
    EXPECT_TRUE(VariantIsNull(back)) << c.Type << " size " << c.Size;
  }
}

// The level selects the character set in both directions. Byte 0x84 is a low quotation mark at
// level 4 but an a with diaeresis at level 1, so a field must be read with the level it was
// written with.
TEST(FieldVariant, CharColumnsStoreTheEightBitFormOfTheCharacter) {
  struct {
    int16_t Level;
    char16_t Stored;
    uint8_t Byte;  // in the field
    // Differs from Stored for U+4E2D alone. The writer replaces that character with a question
    // mark and still returns 0, so the loss has to be caught beforehand, as ValueFitsColumn does
    // for String columns.
    char16_t ReadBack;
  } cases[] = {
      {5, u'\u2022', 0x95, u'\u2022'},  // bullet
      {5, u'\u20AC', 0x80, u'\u20AC'},  // euro sign
      {2, u'\u0178', 0x9F, u'\u0178'},  // Y with diaeresis
      {4, u'\u201E', 0x84, u'\u201E'},  // low double quotation mark
      {5, u'\u00E4', 0xE4, u'\u00E4'}, {5, u'A', 'A', u'A'},
      {5, u'\u4E2D', '?', u'?'},        // no 8-bit form: as a String column stores it
      {1, u'\u00E4', 0x84, u'\u00E4'},  // code page 850
      {1, u'\u00E9', 0x82, u'\u00E9'},
  };
  for (const auto& c : cases) {
    uint8_t buf[2] = {0, 0};
    ASSERT_EQ(PutFieldVariant(buf, ctChar, 0, 2, Str(std::u16string(1, c.Stored)), c.Level, true),
              0);
    EXPECT_EQ(buf[0], c.Byte) << "U+" << std::hex << static_cast<int>(c.Stored);
    EXPECT_EQ(buf[1], 1);
    TCvdVariant back;
    GetFieldVariant(buf, ctChar, 0, back, 2, true, c.Level);
    EXPECT_TRUE(Same(back, Str(std::u16string(1, c.ReadBack))));
  }
}

TEST(FieldVariant, ValuesThatReadAsNull) {
  uint8_t buf[9] = {};
  buf[4] = 1;  // a Date field of 0 whose null indicator says present
  TCvdVariant v = Int(1);
  GetFieldVariant(buf, ctDate, 0, v, 5, true, 5);
  EXPECT_TRUE(VariantIsNull(v));
  // The value is reset to a number inside the call's argument, so a NULL left over from the
  // previous read cannot satisfy the next check.
  GetFieldVariant(buf, ctTimeStamp, 0, v = Int(1), 8, false, 5);
  EXPECT_TRUE(VariantIsNull(v));
  // Sets the milliseconds word at offset 4 and leaves the date word at 0; a time of 5 seconds does
  // not make the stamp present.
  ThvMemory::WriteInteger(buf, 4, 5000);  // time without a date
  GetFieldVariant(buf, ctTimeStamp, 0, v = Int(1), 8, false, 5);
  EXPECT_TRUE(VariantIsNull(v));
  GetFieldVariant(buf, ctEnum, 0, v = Int(1), 1, false, 5);
  EXPECT_TRUE(VariantIsNull(v));

  // An empty Char is stored as NULL and reads back empty.
  uint8_t c[2] = {'x', 1};
  ASSERT_EQ(PutFieldVariant(c, ctChar, 0, 2, Str(u""), 5, true), 0);
  EXPECT_EQ(c[1], 0);
  // Reads the same bytes as a one-byte field without a null byte, so the 0 in c[1] is not looked
  // at and the stored character alone has to mean empty text.
  GetFieldVariant(c, ctChar, 0, v, 1, false, 5);
  EXPECT_TRUE(Same(v, Str(u"")));

  // A NULL GUID stores the all-zero GUID.
  uint8_t g[17];
  std::fill(std::begin(g), std::end(g), 0x77);
  ASSERT_EQ(PutFieldVariant(g, ctGuid, 0, 17, Null(), 5, true), 0);
  EXPECT_TRUE(std::all_of(std::begin(g), std::end(g), [](uint8_t b) { return b == 0; }));

  // Memo and blob references are not values here.
  TCvdVariant untouched = Str(u"keep");
  // The Memo read leaves the variable as it was, so a caller that reuses one variant would see the
  // previous column's value. The relation read below does assign, namely the integer 0.
  GetFieldVariant(buf, ctMemo, 0, untouched, 4, false, 5);
  EXPECT_TRUE(Same(untouched, Str(u"keep")));
  GetFieldVariant(buf, ctRelation, 0, untouched, 0, false, 5);
  EXPECT_TRUE(Same(untouched, Int(0)));
}

TEST(FieldVariant, GuidTextForm) {
  const TGuid guid = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                      0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  // The first three groups are little-endian numbers, so bytes 10 32 54 76 print as 76543210 and
  // 98 BA as BA98; the last eight bytes print in stored order.
  EXPECT_EQ(GuidToText(guid), u"{76543210-BA98-FEDC-0123-456789ABCDEF}");
  TGuid back{};
  EXPECT_TRUE(TextToGuid(u"{76543210-ba98-fedc-0123-456789abcdef}", back));
  EXPECT_EQ(back, guid);
  // The third text lacks the last dash but has the proper 38 characters, so checking the length
  // and the braces is not enough. The last one ends in a letter that is no hex digit.
  for (const char16_t* bad :
       {u"", u"76543210-BA98-FEDC-0123-456789ABCDEF", u"{76543210-BA98-FEDC-0123456789ABCDEF0}",
        u"{76543210-BA98-FEDC-0123-456789ABCDEG}"}) {
    EXPECT_FALSE(TextToGuid(bad, back))
        << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
  }
}

TEST(FieldVariant, ValueFitsColumn) {
  // The Enum columns get a pointer to this list, so it is declared before them and outlives them.
  // Values count from 1: with three names 1 to 3 fit, 4 does not, and 0 stands for NULL and needs
  // a nullable column.
  const std::vector<std::string> colors = {"rot", "gelb", "blau"};
  TCvdEnumColumnDef color("c", &colors, 0, ctEnum);
  TCvdEnumColumnDef colorNull("c", &colors, kcfNullable, ctEnum);
  // The length counts characters, not bytes of the field: five fit here, without the length
  // prefix. For String the text must also have an 8-bit form, so the euro sign fits and U+4E2D
  // does not, while WideString takes both.
  TCvdStringColumnDef name("n", 5, 0, ctString);
  TCvdStringColumnDef wide("w", 3, 0, ctWideString);
  TCvdStringColumnDef ch("c", 1, 0, ctChar);
  TCvdColumnDef link("l", 0, ctLink), linkNull("l", kcfNullable, ctLink);
  TCvdColumnDef guid("g", 0, ctGuid), guidNull("g", kcfNullable | kcfNullIndicator, ctGuid);
  TCvdColumnDef boolean("b", 0, ctBoolean), autoInc("a", 0, ctAutoInc), date("d", 0, ctDate);
  TCvdColumnDef relation("r", 0, ctRelation), wideMemo("m", 0, ctWideMemo), memo("m", 0, ctMemo);
  // This check is stricter than the writer: an integer does not fit a Float column here, although
  // PutFieldVariant would store it as a float.
  TCvdNumberColumnDef number("f", 2, 0, ctFloat);
  struct {
    const TCvdColumnDef* Column;
    TCvdVariant Value;
    bool Fits;
  } cases[] = {
      {&color, Int(3), true},
      {&color, Int(4), false},
      {&color, Int(0), false},
      {&colorNull, Int(0), true},
      {&color, Null(), false},
      {&colorNull, Null(), true},
      {&name, Str(u"abcde"), true},
      {&name, Str(u"abcdef"), false},
      {&name, Str(u"\u4E2D"), false},
      {&name, Str(u"\u20AC"), true},
      {&wide, Str(u"\u4E2D\u6587x"), true},
      {&wide, Str(u"abcd"), false},
      {&ch, Str(u"x"), true},
      {&ch, Str(u"xy"), false},
      {&link, Int(0), false},
      {&linkNull, Int(0), true},
      {&link, Int(1), true},
      {&boolean, Int(2), false},
      {&boolean, Int(1), true},
      {&autoInc, Int(0), false},
      {&date, Date(5), true},
      {&date, Int(5), false},
      {&number, Float(1.5), true},
      {&number, Int(1), false},
      {&guid, Str(u"{00000000-0000-0000-0000-000000000000}"), false},
      {&guid, Str(u"{76543210-BA98-FEDC-0123-456789ABCDEF}"), true},
      {&guid, Str(u""), false},
      {&guidNull, Str(u""), true},
      {&relation, Int(0), false},
      {&wideMemo, Int(1), false},
      {&memo, Int(7), true},
  };
  int row = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(ValueFitsColumn(*c.Column, c.Value), c.Fits) << "row " << row;
    ++row;
  }
}

TEST(FieldVariant, TypesCompatible) {
  // The order of the arguments matters: Float with LongInt is compatible, LongInt with Float is
  // not.
  EXPECT_TRUE(TypesCompatible(ctFloat, ctLongInt));
  EXPECT_FALSE(TypesCompatible(ctLongInt, ctFloat));
  EXPECT_FALSE(TypesCompatible(ctFloat, ctEnum));
  EXPECT_TRUE(TypesCompatible(ctEnum, ctLargeInt));
  EXPECT_TRUE(TypesCompatible(ctMemo, ctWideString));
  EXPECT_TRUE(TypesCompatible(ctChar, ctWideMemo));
  EXPECT_FALSE(TypesCompatible(ctString, ctLongInt));
  for (uint16_t t : {ctBoolean, ctDate, ctBlob, ctTime, ctTimeStamp, ctGuid}) {
    EXPECT_TRUE(TypesCompatible(t, t));
    EXPECT_FALSE(TypesCompatible(t, ctLongInt));
  }
  // Sharing a one-byte layout does not make two types compatible.
  EXPECT_FALSE(TypesCompatible(ctBoolean, ctByte));
  // A type need not be compatible with itself: relation columns are not, and neither is type
  // number 14.
  EXPECT_FALSE(TypesCompatible(ctRelation, ctRelation));
  EXPECT_FALSE(TypesCompatible(14, 14));
}

// ---- Expressions of column definitions -------------------------------------------

// Fills a record the way a table does before storing it: every column whose
// default kind is in Mask gets the value of its expression.
void ApplyExpressions(TCvdColumnDefs& columns, uint8_t mask, uint8_t* record, int16_t level) {
  // Columns are evaluated in order and each result is stored before the next one runs. An
  // expression can therefore use columns before it, while one that refers to a later column would
  // see that column's old content.
  for (int i = 0; i < columns.Count(); ++i) {
    TCvdColumnDef& def = columns.Items(i);
    // Also passes over columns such as Qty, which have no expression to evaluate.
    if ((def.DefaultKind() & mask) == 0) continue;
    def.Expression()->Unprepare();
    def.Expression()->Prepare(1);
    TCvdVariant value;
    def.Expression()->Evaluate(1, record, value);
    // A fatal assertion ends only this helper, not the test that called it; the test is still
    // marked as failed and goes on with a partly filled record.
    ASSERT_EQ(PutFieldVariant(record, def.Type(), def.Offset(), def.Size(), value, level,
                              def.HasNullIndicator()),
              0)
        << def.Name();
  }
}

class ExpressionColumns : public ::testing::TestWithParam<int16_t> {
 protected:
  void SetUp() override {
    level_ = GetParam();
    // The engine must exist before the first Add, which takes its services to create expressions.
    // It receives the address of the still empty column list, and the columns follow afterwards.
    engine_ = std::make_unique<test_support::TTestDialectEngine>(&columns_, level_);
    // Offsets: Qty 0 (4), Total 4 (4+1), Note 9 (21), Created 30 (4).
    Add(std::make_unique<TCvdColumnDef>("Qty", 0, ctLongInt), 0, nullptr);
    // Without a mark the text is SQL at level 5 and native at level 4. The leading @ in the next
    // two expressions marks them as native at both levels.
    Add(std::make_unique<TCvdColumnDef>("Total", kcfComputed | kcfNullIndicator, ctLongInt), 4,
        u"$Qty + 100");
    Add(std::make_unique<TCvdStringColumnDef>("Note", 20, 0, ctString), 9, u"@'neu'");
    Add(std::make_unique<TCvdColumnDef>("Serial", kcfComputed | kcfComputeOnce, ctLongInt), 30,
        u"@7");
  }

  // Offset and expression are set before the move, after which def is empty. Offsets are given by
  // hand and must leave room for the whole previous field: Note starts at 9 and takes 1 + 20
  // bytes, so the next column starts at 30.
  void Add(std::unique_ptr<TCvdColumnDef> def, uint32_t offset, const char16_t* expression) {
    def->SetOffset(offset);
    if (expression != nullptr)
      def->SetExpression(TCvdCalculation::CreateFromText(engine_->Services(), expression, level_));
    columns_.Add(std::move(def));
  }

  TCvdVariant Read(const std::vector<uint8_t>& record, int index) {
    const TCvdColumnDef& def = columns_.Items(index);
    TCvdVariant v;
    GetFieldVariant(record.data(), def.Type(), def.Offset(), v, def.Size(), def.HasNullIndicator(),
                    level_);
    return v;
  }

  int16_t level_ = 5;
  // Before the columns: their expressions go first.
  std::unique_ptr<test_support::TTestDialectEngine> engine_;
  TCvdColumnDefs columns_;
};

TEST_P(ExpressionColumns, DefaultsAndComputedValuesFollowTheirKinds) {
  // The kind follows from the flags: computed alone means always, together with the compute-once
  // flag it means once, and an expression without the computed flag is a default.
  EXPECT_EQ(columns_.Items(1).DefaultKind(), kdkComputeAlways);
  EXPECT_EQ(columns_.Items(2).DefaultKind(), kdkDefault);
  EXPECT_EQ(columns_.Items(3).DefaultKind(), kdkComputeOnce);
  EXPECT_EQ(columns_.Items(1).Expression()->IsSql(), level_ >= 5);
  EXPECT_FALSE(columns_.Items(2).Expression()->IsSql());

  // The last column starts at 30 and takes 4 bytes. The zeros also make Total NULL until its
  // expression is stored.
  std::vector<uint8_t> record(34, 0);
  // A new record: defaults and both kinds of computed values.
  ASSERT_EQ(PutFieldVariant(record.data(), ctLongInt, 0, 4, Int(5), level_, false), 0);
  ApplyExpressions(columns_, kdkDefault | kdkComputeOnce | kdkComputeAlways, record.data(), level_);
  EXPECT_TRUE(Same(Read(record, 1), Int(105)));
  EXPECT_TRUE(Same(Read(record, 2), Str(u"neu")));
  EXPECT_TRUE(Same(Read(record, 3), Int(7)));

  // A modified record: only the always-computed column changes.
  ASSERT_EQ(PutFieldVariant(record.data(), ctLongInt, 0, 4, Int(40), level_, false), 0);
  // Note and Serial get values their expressions would not give. If either were evaluated again,
  // the text would go back to neu or the number to 7.
  ASSERT_EQ(PutFieldVariant(record.data(), ctString, 9, 21, Str(u"edited"), level_, false), 0);
  ASSERT_EQ(PutFieldVariant(record.data(), ctLongInt, 30, 4, Int(1), level_, false), 0);
  // With this mask only Total is evaluated again: 40 + 100 = 140.
  ApplyExpressions(columns_, kdkComputeAlways, record.data(), level_);
  EXPECT_TRUE(Same(Read(record, 1), Int(140)));
  EXPECT_TRUE(Same(Read(record, 2), Str(u"edited")));
  EXPECT_TRUE(Same(Read(record, 3), Int(1)));

  // The check of the table on the same buffer.
  TCvdCheckDef check("TotalLimit", TCvdCondition::CreateFromText(engine_->Services(), u"$Total < 150", level_));
  // Prepared once and then evaluated against the record in two states.
  check.Condition()->Prepare(1);
  EXPECT_TRUE(check.Condition()->EvaluateRecord(1, record.data()));
  ASSERT_EQ(PutFieldVariant(record.data(), ctLongInt, 0, 4, Int(60), level_, false), 0);
  // The condition reads the stored Total and not Qty, so the column must be recomputed first: it
  // becomes 160 and fails the limit, while the old 140 would still pass.
  ApplyExpressions(columns_, kdkComputeAlways, record.data(), level_);
  EXPECT_FALSE(check.Condition()->EvaluateRecord(1, record.data()));

  // The record written back carries the mark of each dialect.
  TCvdFieldSpec fieldSpec;
  // The column number passed here is one more than the index in the list.
  MakeColumnDefRecord(2, columns_.Items(1), fieldSpec, level_);
  EXPECT_EQ(fieldSpec.DefaultText, "$Qty + 100");  // SQL at 5, native without a mark at 4
  MakeColumnDefRecord(3, columns_.Items(2), fieldSpec, level_);
  // Level 5 needs the mark to tell native text from SQL; at level 4 the mark is dropped on
  // writing. A stored text can therefore be interpreted only together with its level.
  EXPECT_EQ(fieldSpec.DefaultText, level_ >= 5 ? "@'neu'" : "'neu'");
}

// The two levels lie on either side of the change in how unmarked expression text is read.
INSTANTIATE_TEST_SUITE_P(Levels, ExpressionColumns, ::testing::Values<int16_t>(4, 5));

}  // namespace
}  // namespace cvd
