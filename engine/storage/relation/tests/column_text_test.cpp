// Column values as text: each type's parser, the exact error texts, and the
// numbers outside a type's range that are refused instead of cut.
#include <gtest/gtest.h>

#include "engine/foundation/session/services.h"
#include "engine/foundation/time/date_time.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

// Checks SetColumnText and SetColumnWideText on a memory relation with eleven columns. A text is
// parsed by the type of its column and written into the buffer, from which Text or a typed getter
// reads it back; a refused text answers -55 and leaves its message in the services the relation
// was built with. Columns are addressed by the order in which the constructor adds them, counted
// from 1.
class ColumnTextTest : public ::testing::Test {
 protected:
  ColumnTextTest() : services(2), relation(services, 4, "t.dat") {
    const uint32_t n = kcfNullIndicator | kcfNullable;
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("S", n, ctSmallInt));
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("B", n, ctByte));
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("L", n, ctLongInt));
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("F", n, ctFloat));
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("J", n, ctBoolean));
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("D", n, ctDate));
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("G", n, ctLargeInt));
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("U", n, ctGuid));
    relation.AddColumnPrototype(std::make_unique<TCvdStringColumnDef>("T", 5, n, ctString));
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("A", n, ctAutoInc));
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("K", 0u, ctLink));
    EXPECT_EQ(relation.Open(false), 0);
    buffer.resize(relation.GetRecordSize());
  }
  std::string Text(int column) {
    std::string s;
    relation.GetValueText(buffer.data(), column, s);
    return s;
  }

  TCvdServices services;
  TMemoryRelation relation;
  std::vector<uint8_t> buffer;
};

// The small integer column rounds fractions, a half to the even neighbour: "12.6" gives 13 and
// "12.5" gives 12. The 64-bit column refuses "1.5" instead. Exponents are read too, so "1e3" is
// 1000 in a LongInt. A string that is too long is cut to its column's five characters and not
// refused.
TEST_F(ColumnTextTest, TextsParseByColumnType) {
  struct TCase {
    int column;
    const char* text;
    int16_t result;
    const char* stored;  // GetValueText afterwards, or the error text
  } cases[] = {
      {1, "12.6", 0, "13"},
      {1, "12.5", 0, "12"},
      {1, "-32768", 0, "-32768"},
      {1, "70000", -55, "70000 -> Int16"},
      {1, "-32769", -55, "-32769 -> Int16"},
      {2, "255", 0, "255"},
      {2, "256", -55, "256 -> Byte"},
      {2, "-1", -55, "-1 -> Byte"},
      {3, "abc", -55, "abc -> LongInt"},
      {3, "2147483648", -55, "2147483648 -> LongInt"},
      {3, "-2147483648", 0, "-2147483648"},
      {3, "1e3", 0, "1000"},
      {4, "2.25", 0, "2.25"},
      {4, "2,25", -55, "2,25 -> Float"},
      {7, "9223372036854775807", 0, "9223372036854775807"},
      {7, "1.5", -55, "1.5 -> Int64"},
      {8, "{x}", -55, "{x} -> Guid"},
      {9, "abcdefgh", 0, "abcde"},
      {10, "5000000000", -55, "5000000000 -> RecordId"},
      {11, "-3000000000", -55, "-3000000000 -> Link"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Clears the value of the row before, as several rows write the same column.
    std::fill(buffer.begin(), buffer.end(), 0);
    EXPECT_EQ(relation.SetColumnText(buffer.data(), c.column, false, c.text), c.result);
    if (c.result == 0) {
      EXPECT_EQ(Text(c.column), c.stored);
    } else {
      EXPECT_EQ(services.ErrorCode(), c.result);
      // The message is the input, an arrow and a type name, which need not be the column type's
      // own: a ctSmallInt column reports Int16.
      EXPECT_EQ(services.ErrorText(), c.stored);
    }
  }
}

TEST_F(ColumnTextTest, BooleansDatesAndEmptyTexts) {
  // Case counts here: "Ja" and "True" are true, while "ja" and "true" are stored as false without
  // an error, just like "x".
  for (auto [text, value] : {std::pair{"Ja", 1}, {"True", 1}, {"ja", 0}, {"true", 0}, {"x", 0}}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(relation.SetColumnText(buffer.data(), 5, false, text), 0);
    // 9 is neither of the expected values, so the getter must have written b.
    uint8_t b = 9;
    EXPECT_TRUE(relation.GetByteValue(buffer.data(), 5, b));
    EXPECT_EQ(b, value);
  }
  // The loop left a value in the column, so the null read below is the work of the empty text.
  ASSERT_EQ(relation.SetColumnText(buffer.data(), 5, false, ""), 0);
  uint8_t b = 0;
  EXPECT_FALSE(relation.GetByteValue(buffer.data(), 5, b));

  int32_t packed = 0;
  // The time takes part in rounding to a whole day: one second past noon moves the date to
  // 1.1.2021, while noon exactly, below, stays on 31.12.2020.
  ASSERT_EQ(relation.SetColumnText(buffer.data(), 6, false, "31.12.2020_12:00:01"), 0);
  ASSERT_TRUE(relation.GetIntegerValue(buffer.data(), 6, packed));
  EXPECT_EQ(packed, EncodeDatePacked(2021, 1, 1));
  ASSERT_EQ(relation.SetColumnText(buffer.data(), 6, false, "31.12.2020_12:00"), 0);
  ASSERT_TRUE(relation.GetIntegerValue(buffer.data(), 6, packed));
  EXPECT_EQ(packed, EncodeDatePacked(2020, 12, 31));
  EXPECT_EQ(relation.SetColumnText(buffer.data(), 6, false, "32.13.2020"), -55);
  EXPECT_EQ(services.ErrorText(), "32.13.2020 -> Date");

  int32_t value = 0;
  // Stores 17 first, so that the empty text has a value to turn into null.
  ASSERT_EQ(relation.SetColumnText(buffer.data(), 3, false, "17"), 0);
  ASSERT_EQ(relation.SetColumnText(buffer.data(), 3, false, ""), 0);
  EXPECT_FALSE(relation.GetIntegerValue(buffer.data(), 3, value));
  // The wide text must also lift the null state that the empty text left.
  EXPECT_EQ(relation.SetColumnWideText(buffer.data(), 3, false, u"42"), 0);
  EXPECT_TRUE(relation.GetIntegerValue(buffer.data(), 3, value));
  EXPECT_EQ(value, 42);
}

}  // namespace
}  // namespace cvd::test
