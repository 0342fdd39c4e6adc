// Values in their source forms (PutColumnValue) and the typed puts: the
// matrix of column types and forms, the range refusals, the null indicator
// written in every case, and the column's own bytes taken back unchanged.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

// Checks how a record takes values handed over as a form number and a pointer, and what is read
// back afterwards. The fixture opens a memory relation with seventeen columns of different types;
// Put turns a text into the wanted form, PutColumnValue writes it into the shared buffer, and Text
// or NullByte reads the result from the same bytes. The buffer keeps its content between puts, so
// the loops refill it before a new value. The last test builds its own relation, with level 1
// instead of the fixture's 4.
const std::vector<std::string> kColours = {"Rot", "Gruen"};

// GoogleTest constructs the fixture anew for each test, so no test sees the record another one
// wrote.
class ColumnPutTest : public ::testing::Test {
 protected:
  ColumnPutTest() : services(2), relation(services, 4, "t.dat") {
    // The memo (9) and the relation column (17) are added without these flags, so they have no
    // null indicator to ask for.
    const uint32_t n = kcfNullIndicator | kcfNullable;
    auto add = [&](std::unique_ptr<TCvdColumnDef> def) {
      relation.AddColumnPrototype(std::move(def));
    };
    // Column numbers start at 1 and follow the order of these calls. The tests address columns by
    // number, so a column added anywhere but at the end shifts the ones after it.
    add(std::make_unique<TCvdStringColumnDef>("C", 1, n, ctChar));        // 1
    add(std::make_unique<TCvdStringColumnDef>("S", 5, n, ctString));      // 2
    add(std::make_unique<TCvdStringColumnDef>("W", 5, n, ctWideString));  // 3
    add(std::make_unique<TCvdColumnDef>("I", n, ctSmallInt));             // 4
    add(std::make_unique<TCvdNumberColumnDef>("F", 2, n, ctFloat));       // 5
    add(std::make_unique<TCvdColumnDef>("B", n, ctByte));                 // 6
    add(std::make_unique<TCvdColumnDef>("J", n, ctBoolean));              // 7
    add(std::make_unique<TCvdColumnDef>("D", n, ctDate));                 // 8
    add(std::make_unique<TCvdColumnDef>("M", 0u, ctMemo));                // 9
    // The definition is given a pointer to the list; kColours stands at namespace scope and so
    // outlives the relation. Values count from 1: the integer 1 reads back as "Rot".
    add(std::make_unique<TCvdEnumColumnDef>("E", &kColours, n, ctEnum));  // 10
    add(std::make_unique<TCvdRecordIdColumnDef>("A", "", n, ctAutoInc));  // 11
    add(std::make_unique<TCvdTimeColumnDef>("T", 4, n, ctTime));          // 12
    add(std::make_unique<TCvdColumnDef>("L", n, ctLongInt));              // 13
    add(std::make_unique<TCvdColumnDef>("Z", n, ctTimeStamp));            // 14
    add(std::make_unique<TCvdColumnDef>("G", n, ctLargeInt));             // 15
    add(std::make_unique<TCvdColumnDef>("U", n, ctGuid));                 // 16
    add(std::make_unique<TCvdAdlColumnDef>("R", "rel", 0u, ctRelation));  // 17
    // EXPECT rather than ASSERT: a fatal assertion returns from its function with a void
    // expression, which a constructor does not allow. After a failed open the constructor
    // therefore goes on.
    EXPECT_EQ(relation.Open(false), 0);
    buffer.assign(relation.GetRecordSize(), 0);
  }

  // Puts Input, spelled as text, in the form Kind.
  int16_t Put(int column, uint16_t kind, const std::string& input, bool isNull = false) {
    // The converted value is a local of its case, and the pointer to it is used up within the
    // call, before the local goes.
    switch (kind) {
      case tvkInteger: {
        // The cast would wrap a number beyond 32 bits before the relation saw it, so integer
        // inputs must fit int32_t. 70000 does, and is left for the column to refuse.
        const int32_t v = static_cast<int32_t>(std::stoll(input));
        return relation.PutColumnValue(buffer.data(), column, kind, &v, isNull);
      }
      case tvkDouble: {
        const double v = std::stod(input);
        return relation.PutColumnValue(buffer.data(), column, kind, &v, isNull);
      }
      case tvkInt64: {
        const int64_t v = std::stoll(input);
        return relation.PutColumnValue(buffer.data(), column, kind, &v, isNull);
      }
      case tvkShortString: {
        // One length byte, then the characters, so an input may have at most 255 of them. The
        // empty input becomes a single 0 byte.
        std::string s(1, static_cast<char>(input.size()));
        s += input;
        return relation.PutColumnValue(buffer.data(), column, kind, s.data(), isNull);
      }
      case tvkPWideChar: {
        // Widens char by char without a code page, which is right for ASCII inputs only.
        const std::u16string w(input.begin(), input.end());
        return relation.PutColumnValue(buffer.data(), column, kind, w.c_str(), isNull);
      }
      // Passes the characters themselves, as tvkPChar wants them. A tvkNative value is not text,
      // so the test of own bytes calls PutColumnValue directly.
      default: return relation.PutColumnValue(buffer.data(), column, kind, input.c_str(), isNull);
    }
  }
  std::string Text(int column) {
    std::string s;
    relation.GetValueText(buffer.data(), column, s);
    return s;
  }
  // The indicator is the last of the column's bytes: 0 marks null, 1 a value. Ask only for columns
  // that have one; for the others this byte is something else.
  uint8_t NullByte(int column) {
    const TCvdColumnDef& def = relation.GetColumnDef(column);
    return buffer[def.Offset() + def.Size() - 1];
  }

  // Must stay declared before relation: members are constructed in this order, and the relation's
  // constructor takes the services.
  TCvdServices services;
  TMemoryRelation relation;
  std::vector<uint8_t> buffer;
};

// Doubles are rounded to the nearest integer, halves to the even one, before the range is checked:
// 2.5 is stored as 2 in the byte column and 41.5 as 42 in the AutoInc column, while 255.6 becomes
// 256 and is refused. A date drops its time instead, so 44196.75 stays on 31.12.2020. An integer
// for the time column counts milliseconds, a double is a fraction of the day. An enum text outside
// the list is accepted and reads back empty.
TEST_F(ColumnPutTest, EachTypeTakesItsFormsAndRefusesTheRest) {
  struct TCase {
    int column;
    uint16_t kind;
    const char* input;
    int16_t result;
    const char* text;  // GetValueText after a stored value; nullptr: a 0 byte
  } cases[] = {
      {1, tvkPChar, "xy", 0, "x"},
      {1, tvkShortString, "", 0, nullptr},  // the character 0
      {1, tvkPWideChar, "x", -14, ""},
      {1, tvkInteger, "5", -14, ""},
      {2, tvkPChar, "abcdefg", 0, "abcde"},
      {2, tvkShortString, "hi", 0, "hi"},
      {2, tvkPWideChar, "wide", 0, "wide"},
      {2, tvkDouble, "1.5", -14, ""},
      {3, tvkPChar, "abcdefg", 0, "abcde"},
      {3, tvkPWideChar, "wq", 0, "wq"},
      {3, tvkInteger, "1", -14, ""},
      {4, tvkInteger, "-32768", 0, "-32768"},
      {4, tvkInteger, "70000", -14, ""},
      {4, tvkPChar, "123", 0, "123"},
      {4, tvkPChar, "12.5", -14, ""},
      {4, tvkPWideChar, "77", 0, "77"},
      {4, tvkPChar, "40000", -14, ""},
      {4, tvkDouble, "1", -14, ""},
      {5, tvkInteger, "7", 0, "7.00"},
      {5, tvkDouble, "2.25", 0, "2.25"},
      {5, tvkPChar, "1.5", 0, "1.50"},
      {5, tvkPChar, "1,5", -14, ""},
      {5, tvkPWideChar, "1", -14, ""},
      {6, tvkInteger, "255", 0, "255"},
      {6, tvkInteger, "256", -14, ""},
      {6, tvkInteger, "-1", -14, ""},
      {6, tvkDouble, "2.5", 0, "2"},
      {6, tvkDouble, "255.6", -14, ""},
      {6, tvkPChar, "x", -14, ""},
      {7, tvkInteger, "5", 0, "True"},
      {7, tvkPChar, "tRuE", 0, "True"},
      {7, tvkPChar, "Ja", 0, "False"},
      {7, tvkDouble, "1", -14, ""},
      {8, tvkDouble, "44196.75", 0, "31.12.2020"},
      {8, tvkPChar, "31.12.2020", 0, "31.12.2020"},
      {8, tvkPChar, "32.12.2020", -14, ""},
      {8, tvkInteger, "1", -14, ""},
      {9, tvkPChar, "x", -14, ""},
      {9, tvkInteger, "1", -14, ""},
      {10, tvkPChar, "Gruen", 0, "Gruen"},
      {10, tvkPChar, "Blau", 0, ""},
      {10, tvkInteger, "1", 0, "Rot"},
      {10, tvkDouble, "1", -14, ""},
      {11, tvkInteger, "42", 0, "42"},
      {11, tvkDouble, "41.5", 0, "42"},
      {11, tvkDouble, "3e9", -14, ""},
      {11, tvkPChar, "7", -14, ""},
      {11, tvkShortString, "7", 0, "7"},
      {11, tvkShortString, "x", -14, ""},
      {11, tvkPWideChar, "8", 0, "8"},
      {12, tvkInteger, "1500", 0, "00:00:01.500"},
      {12, tvkDouble, "0.5", 0, "12:00:00.000"},
      {12, tvkPChar, "10:30", 0, "10:30:00.000"},
      {12, tvkPChar, "25:99", -14, ""},
      {13, tvkDouble, "2147483647.4", 0, "2147483647"},
      {13, tvkDouble, "2147483648", -14, ""},
      {13, tvkDouble, "-2147483649", -14, ""},
      {13, tvkPChar, "abc", -14, ""},
      {13, tvkPChar, "99999999999", -14, ""},
      {13, tvkPWideChar, "1", -14, ""},
      {14, tvkPChar, "nope", -14, ""},
      {14, tvkInteger, "1", -14, ""},
      {15, tvkInt64, "9223372036854775807", 0, "9223372036854775807"},
      {15, tvkInteger, "-5", 0, "-5"},
      {15, tvkDouble, "3e9", 0, "3000000000"},
      {15, tvkDouble, "-3e9", 0, "-3000000000"},
      {15, tvkDouble, "1e19", -14, ""},
      {15, tvkPChar, "12", 0, "12"},
      {15, tvkPChar, "1.5", -14, ""},
      {16, tvkPChar, "{01234567-89AB-CDEF-0123-456789ABCDEF}", 0,
       "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {16, tvkPChar, "{x}", -14, ""},
      {16, tvkInteger, "1", -14, ""},
      {17, tvkInteger, "1", -14, ""},
      {17, tvkPWideChar, "A", -14, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + " kind " + std::to_string(c.kind) + " " + c.input);
    // Without this a value left by an earlier row of the same column could pass for the one just
    // put.
    std::fill(buffer.begin(), buffer.end(), 0);
    EXPECT_EQ(Put(c.column, c.kind, c.input), c.result);
    // For a refused row only the answer is compared; its text entry is not looked at.
    if (c.result == 0) {
      // A C string ends at its first 0, so the table cannot spell a text of one 0 character;
      // nullptr stands for it and is expanded here.
      EXPECT_EQ(Text(c.column), c.text ? std::string(c.text) : std::string(1, '\0'));
    }
  }
}

TEST_F(ColumnPutTest, NullIndicatorFollowsTheFlagEvenWhenRefused) {
  for (const bool isNull : {false, true}) {
    SCOPED_TRACE(isNull);
    // Fills with the opposite of the indicator expected below, so that a put which left the byte
    // alone would fail.
    std::fill(buffer.begin(), buffer.end(), isNull ? 1 : 0);
    EXPECT_EQ(Put(4, tvkInteger, "70000", isNull), -14);
    EXPECT_EQ(NullByte(4), isNull ? 0 : 1);
    EXPECT_EQ(Put(13, tvkInteger, "5", isNull), 0);
    int32_t value = 0;
    // The put answered 0 in both rounds; only the reader's false tells that the column is null.
    EXPECT_EQ(relation.GetIntegerValue(buffer.data(), 13, value), !isNull);
  }
  // A null date from a double stores no date at all.
  EXPECT_EQ(Put(8, tvkDouble, "44196", true), 0);
  // Starts at 7 so that the 0 expected below must come from the call.
  int32_t date = 7;
  EXPECT_FALSE(relation.GetIntegerValue(buffer.data(), 8, date));
  EXPECT_EQ(date, 0);
}

TEST_F(ColumnPutTest, OwnBytesAreTakenBackUnchanged) {
  // The texts go in through SetColumnText, which takes "Ja" as true, whereas PutColumnValue stores
  // it as false.
  const std::vector<std::pair<int, const char*>> values = {
      {1, "q"},
      {2, "hallo"},
      {4, "-7"},
      {5, "2.5"},
      {6, "9"},
      {7, "Ja"},
      {8, "1.2.2003"},
      {10, "Gruen"},
      {11, "12"},
      {12, "10:30"},
      {13, "-99"},
      {14, "31.12.2020_10:00"},
      {15, "-123456789012"},
      {16, "{01234567-89AB-CDEF-0123-456789ABCDEF}"}};
  std::vector<uint8_t> source(buffer.size(), 0);
  for (auto [column, text] : values) {
    ASSERT_EQ(relation.SetColumnText(source.data(), column, false, text), 0) << text;
  }
  ASSERT_EQ(relation.SetColumnWideText(source.data(), 3, false, u"w\u00e4r"), 0);
  for (int column = 1; column <= 16; ++column) {
    // The memo column refuses texts; its block number is checked after the loop.
    if (column == 9) continue;
    SCOPED_TRACE(column);
    // The call passes no length, so this array must hold the widest raw value among the columns
    // visited.
    uint8_t raw[64] = {};
    relation.GetRawValue(source.data(), column, raw);
    std::fill(buffer.begin(), buffer.end(), 0);
    ASSERT_EQ(relation.PutColumnValue(buffer.data(), column, tvkNative, raw, false), 0);
    std::string expected;
    relation.GetValueText(source.data(), column, expected);
    EXPECT_EQ(Text(column), expected);
  }
  // A block number moves alone: the null indicator of a neighbour stays.
  relation.PutBlockNumber(buffer.data(), 9, 77);
  int32_t block = 0;
  EXPECT_EQ(relation.GetBlockNo(buffer.data(), 9, block), 4);
  EXPECT_EQ(block, 77);
  // The call names no column: the value lands in the AutoInc column, 11. A 0 makes it null, as the
  // failed read shows, and 31 is an ordinary value again.
  EXPECT_EQ(relation.PutAutoIncValue(buffer.data(), 0), 0);
  int32_t id = 5;
  EXPECT_FALSE(relation.GetIntegerValue(buffer.data(), 11, id));
  EXPECT_EQ(relation.PutAutoIncValue(buffer.data(), 31), 0);
  EXPECT_EQ(Text(11), "31");
}

TEST(ColumnPutLevels, StringsBelowLevelTwoAreStoredInTheOemCodePage) {
  TCvdServices services(2);
  TMemoryRelation relation(services, 1, "old.dat");
  relation.AddColumnPrototype(std::make_unique<TCvdStringColumnDef>("S", 5, 0u, ctString));
  relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("I", 0u, ctSmallInt));
  ASSERT_EQ(relation.Open(false), 0);
  std::vector<uint8_t> buffer(relation.GetRecordSize(), 0);
  // The escape keeps the input at the single byte E4, whatever encoding the source file has.
  ASSERT_EQ(relation.PutColumnValue(buffer.data(), 1, tvkPChar, "\xE4", false), 0);
  EXPECT_EQ(buffer[1], 0x84);  // "ä" in code page 850
  std::string s;
  relation.GetStringValue(buffer.data(), 1, s);
  // Reading converts back to E4, so the stored form shows only in the buffer byte checked above.
  EXPECT_EQ(s, "\xE4");
  // This relation has no AutoInc column to take the value, hence -1.
  EXPECT_EQ(relation.PutAutoIncValue(buffer.data(), 1), -1);
}

}  // namespace
}  // namespace cvd::test
