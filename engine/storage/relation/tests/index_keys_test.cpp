// Index keys: the column-list compiler, the field-list checks and text form,
// the key bytes of both level families and the order of keys against a
// reference order written from the decoded values.
#include "engine/storage/relation/index_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/foundation/time/date_time.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/testing/table/relation_doubles.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

using namespace index_fields;

// One column for Make. The length reaches the relation for ctString and ctWideString columns,
// while other types ignore it and the tables put 0 there.
struct TCol {
  const char* name;
  uint16_t type;
  int32_t length;  // characters for texts
  uint32_t flags;
};

constexpr uint32_t kNull = kcfNullIndicator | kcfNullable;

class IndexKeysTest : public ::testing::Test, protected TDoublesEnvironment {
 protected:
  IndexKeysTest() {}
  // Clears the relations in the destructor body, so they are gone before the TDoublesEnvironment
  // base, which supplies services and session, is torn down.
  ~IndexKeysTest() override { relations.clear(); }

  // Builds, opens and registers a relation. The columns must be added before Open, and columns
  // count from 1 in the order of the list. The fixture keeps ownership: relations holds pointers,
  // so a returned reference stays valid when a later Make grows the vector.
  TMemoryRelation& Make(uint16_t level, std::initializer_list<TCol> columns) {
    auto r = std::make_unique<TMemoryRelation>(*services, level,
                                               "t" + std::to_string(relations.size()) + ".dat");
    for (const TCol& c : columns) {
      if (c.type == ctString || c.type == ctWideString) {
        r->AddColumnPrototype(
            std::make_unique<TCvdStringColumnDef>(c.name, c.length, c.flags, c.type));
      } else {
        auto def = std::make_unique<TCvdColumnDef>(c.name, c.flags, c.type);
        // Time fields take their size from the table: milliseconds here.
        if (c.type == ctTime)
          def->SetSize(static_cast<uint16_t>(4 + ((c.flags & kcfNullIndicator) ? 1 : 0)));
        r->AddColumnPrototype(std::move(def));
      }
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns one.
    EXPECT_EQ(r->Open(false), 0);
    // Runs before the push, so the first relation gets number 10 and file t0.dat, the second 11
    // and t1.dat.
    session->Register(static_cast<uint16_t>(10 + relations.size()), *r);
    relations.push_back(std::move(r));
    return *relations.back();
  }

  static std::vector<uint8_t> Record(TMemoryRelation& r) {
    if (r.GetRecordSize() == 0) {
      // A relation without a record size fails the test but still yields one byte, so that data()
      // on the result points at real storage.
      ADD_FAILURE() << "no record";
      return std::vector<uint8_t>(1);
    }
    std::vector<uint8_t> buffer(r.GetRecordSize());
    r.InitRecord(buffer.data());
    return buffer;
  }

  static std::vector<uint8_t> Key(TMemoryRelation& r, const std::vector<uint8_t>& record,
                                  const TCvdIndexFields& fields, int32_t recordNo) {
    // The size covers the four bytes of the record number as well as the parts. For "-Nr, Name:10,
    // Datum" that is 4 + 4 + 11 + 4 = 23 bytes.
    std::vector<uint8_t> key(static_cast<size_t>(KeySizeOf(fields, r.MaxIndexFields() - 1)));
    r.BuildKey(record.data(), fields, key.data(), recordNo);
    return key;
  }

  std::vector<std::unique_ptr<TMemoryRelation>> relations;
};

// ---- the column-list compiler ---------------------------------------------------------

TEST_F(IndexKeysTest, ColumnListsCompileInStorage) {
  // The columns are addressed below by position as well as by name: Nr is 1, Name 2, Datum 3,
  // Notiz 4 and Ort Name 5.
  TMemoryRelation& r = Make(4, {{"Nr", ctLongInt, 0, 0},
                                {"Name", ctString, 40, 0},
                                {"Datum", ctDate, 0, 0},
                                {"Notiz", ctMemo, 0, 0},
                                {"Ort Name", ctWideString, 20, kNull}});
  // 40 characters and the count byte. The string lengths expected below include that byte too.
  ASSERT_EQ(r.ColumnSize(2), 41);
  // Expected entries after compiling. Bit 0x8000 of the raw column marks a descending part, so
  // -Datum, column 3, becomes 0x8003. A length suffix counts characters: Name:10 gives 11 bytes.
  // Name:0 and Name:50 both fall back to the full 41, and on the date in "-3:2" the suffix changes
  // nothing, its 4 bytes stay. Blanks and a leading plus are skipped, and ${...} encloses a name
  // that contains a blank.
  struct TCase {
    const char* text;
    std::vector<std::array<int, 3>> entries;  // raw column, length, type
  } cases[] = {
      {"Name,-Datum", {{2, 41, ctString}, {0x8003, 4, ctDate}}},
      {"Name:10", {{2, 11, ctString}}},
      {"Name:1", {{2, 2, ctString}}},
      {"Name:0", {{2, 41, ctString}}},
      {"Name:50", {{2, 41, ctString}}},
      {" +1 , ${Ort Name}:5", {{1, 4, ctLongInt}, {5, 6, ctWideString}}},
      {"-3:2", {{0x8003, 4, ctDate}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    TCvdIndexFields fields;
    ASSERT_EQ(r.CompileIndexFieldsText(c.text, fields), 0);
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const int e = static_cast<int>(i) + 1;
      EXPECT_EQ(RawColumn(fields, e), c.entries[i][0]);
      EXPECT_EQ(Length(fields, e), c.entries[i][1]);
      EXPECT_EQ(TypeCode(fields, e), c.entries[i][2]);
    }
    // The entry after the last one has column 0. That zero ends the list, and loops over the parts
    // stop at it.
    EXPECT_EQ(RawColumn(fields, static_cast<int>(c.entries.size()) + 1), 0);
  }
  // Texts that do not compile. The result must also be left in the services as the error code, and
  // where an argument is given the error text has to contain it. A null argument leaves the text
  // unchecked. "9" fails because the relation has five columns.
  struct TError {
    const char* text;
    int16_t result;
    const char* argument;
  } errors[] = {
      {"", -41, ""},
      {"  ", -41, ""},
      {"Name,,Nr", -98, "Name,,Nr"},
      {"Name:", -98, "Name:"},
      {"Na me", -98, "Na me"},
      {"9", -98, "9"},
      {"Notiz", -162, "Notiz"},
      {"(Nr + 1)", -25, nullptr},   // expressions are the coder's
      {"Unbekannt", -83, nullptr},  // so are names that are no column
  };
  for (const TError& e : errors) {
    SCOPED_TRACE(e.text);
    TCvdIndexFields fields;
    EXPECT_EQ(r.CompileIndexFieldsText(e.text, fields), e.result);
    EXPECT_EQ(services->ErrorCode(), e.result);
    if (e.argument != nullptr) {
      EXPECT_NE(services->ErrorText().find(e.argument), std::string::npos);
    }
  }
  // One entry and 256 repeats make 257, more than a field list takes. Repeating a column is not
  // what fails here.
  std::string many = "1";
  for (int i = 0; i < 256; ++i) many += ",1";
  TCvdIndexFields fields;
  EXPECT_EQ(r.CompileIndexFieldsText(many, fields), -61);

  // At level 3 the key size is limited as well. Two full strings take 2 * 201 = 402 bytes plus the
  // record number and pass, while three take 603 plus the record number and are refused.
  TMemoryRelation& old =
      Make(3, {{"A", ctString, 200, 0}, {"B", ctString, 200, 0}, {"C", ctString, 200, 0}});
  EXPECT_EQ(old.CompileIndexFieldsText("A,B", fields), 0);
  EXPECT_EQ(old.CompileIndexFieldsText("A,B,C", fields), -11);
}

// ---- checks and text form -------------------------------------------------------------

TEST_F(IndexKeysTest, FieldListsAreCheckedAndWritten) {
  TMemoryRelation& r = Make(4, {{"A", ctLongInt, 0, 0},
                                {"B", ctString, 2000, 0},
                                {"Datum", ctDate, 0, 0},
                                {"Notiz", ctMemo, 0, 0},
                                {"E", ctLongInt, 0, 0},
                                {"F", ctLongInt, 0, 0},
                                {"G", ctLongInt, 0, 0}});
  // Zero-initialised, so the column after the last SetEntry is 0 and the list is terminated.
  TCvdIndexFields f{};
  SetEntry(f, 1, 3, 4, ctDate);
  // Column 7, G, with the descending bit 0x8000. It comes back as a leading minus in the text
  // forms.
  SetEntry(f, 2, 0x8007, 4, ctLongInt);
  std::string text;
  r.FormatIndexFields(f, false, text, 0, true);
  EXPECT_EQ(text, "$3, -$7");
  // The second argument drops the $ and the braces, and the last one chooses column numbers
  // instead of names.
  r.FormatIndexFields(f, true, text, 0, true);
  EXPECT_EQ(text, "3, -7");
  r.FormatIndexFields(f, false, text, 0, false);
  EXPECT_EQ(text, "${Datum}, -${G}");
  // With 2 as the fourth argument the lengths are written even for parts that cover their whole
  // column, here 4 bytes each. With 0 they were left out above.
  r.FormatIndexFields(f, true, text, 2, false);
  EXPECT_EQ(text, "Datum:4, -G:4");
  EXPECT_TRUE(r.ValidateIndexFields(f));

  TCvdIndexFields s{};
  SetEntry(s, 1, 2, 1200, ctString);
  r.FormatIndexFields(s, true, text, 1, false);
  EXPECT_EQ(text, "B:119");
  // Column 9 does not exist, the relation has seven. Formatting writes a question mark for it
  // instead of failing, so a damaged list can still be shown.
  SetEntry(s, 2, 9, 4, ctLongInt);
  r.FormatIndexFields(s, true, text, 0, false);
  EXPECT_EQ(text, "B, ?");

  // Entry 1 is overwritten for each check, so one thing is wrong at a time: first a memo column,
  // then a date of 5 bytes instead of 4, then a type that is not the column's.
  TCvdIndexFields bad{};
  SetEntry(bad, 1, 4, 4, ctMemo);
  EXPECT_FALSE(r.ValidateIndexFields(bad));
  SetEntry(bad, 1, 3, 5, ctDate);
  EXPECT_FALSE(r.ValidateIndexFields(bad));
  SetEntry(bad, 1, 1, 4, ctDate);  // type differs from the column's
  EXPECT_FALSE(r.ValidateIndexFields(bad));
  SetEntry(bad, 1, 7, 4, ctIntegerKey);  // word 7 lies inside the record
  EXPECT_TRUE(r.ValidateIndexFields(bad));
  // Makes entry 1 valid again, so the failure that follows must come from entry 2.
  SetEntry(bad, 1, 1, 4, ctLongInt);
  SetEntry(bad, 2, 8, 4, ctIntegerKey);  // no column 8
  EXPECT_FALSE(r.ValidateIndexFields(bad));
  // A list without a first part is not a valid index.
  TCvdIndexFields empty{};
  EXPECT_FALSE(r.ValidateIndexFields(empty));
}

// ---- golden key bytes -------------------------------------------------------------------

TEST_F(IndexKeysTest, KeyBytesFollowTheLayoutAtLevelsThreeAndFour) {
  // One expected byte string serves both levels: for these three types the key layout is the same
  // at 3 and 4.
  for (uint16_t level : {3, 4}) {
    SCOPED_TRACE(level);
    TMemoryRelation& r =
        Make(level, {{"Nr", ctLongInt, 0, 0}, {"Name", ctString, 20, 0}, {"Datum", ctDate, 0, 0}});
    TCvdIndexFields fields;
    ASSERT_EQ(r.CompileIndexFieldsText("-Nr, Name:10, Datum", fields), 0);
    auto record = Record(r);
    TCvdVariant v;
    // 258 is 0x0102, so its two low bytes differ and the expected 02 01 00 00 shows the byte
    // order.
    SetVariantInteger(v, false, 258);
    ASSERT_EQ(r.SetColumnValue(record.data(), 1, v), 0);
    // 18 characters fit the column but not the part Name:10, so the key must hold the first ten
    // with a count of 10 and not 18.
    SetVariantString(v, u"Meierhofer-Schmidt", false);
    ASSERT_EQ(r.SetColumnValue(record.data(), 2, v), 0);
    const TCvdPackedDate date = EncodeDatePacked(2026, 12, 13);
    SetVariantDate(v, DateToDayNumber(date));
    ASSERT_EQ(r.SetColumnValue(record.data(), 3, v), 0);
    const auto key = Key(r, record, fields, 7);
    // Record number 7 comes first, low byte first, then Nr, then the count byte of Name. Nr is a
    // descending part, yet its bytes stand as in an ascending one: the direction is applied when
    // keys are compared, not when they are built.
    std::vector<uint8_t> expected = {7, 0, 0, 0, 0x02, 0x01, 0, 0, 10};
    for (char c : std::string("Meierhofer")) expected.push_back(static_cast<uint8_t>(c));
    // The packed date goes in as a plain 32-bit integer, low byte first.
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(uint32_t(date) >> (8 * i)));
    EXPECT_EQ(key, expected);
  }
}

// ---- order of keys ------------------------------------------------------------------------

// Per type two values A < B, stored through the typed put.
struct TOrderCase {
  const char* name;
  uint16_t type;
  int32_t length;
  std::function<void(TCvdVariant&, bool high)> value;
};

TEST_F(IndexKeysTest, KeysOrderEveryIndexableTypeAtEveryLevel) {
  // The pairs are chosen so that a wrong comparison shows. By code units "Zebra" would come before
  // "apfel". Byte 200 would be negative if read as signed. The two LargeInt values are so far
  // apart that their difference overflows 64 bits. The time stamps share a date, so the time
  // decides, and in the Guids the first group must outweigh the larger second one.
  const std::vector<TOrderCase> cases = {
      {"String", ctString, 20,
       [](TCvdVariant& v, bool h) { SetVariantString(v, h ? u"bär" : u"Bar", false); }},
      {"SmallInt", ctSmallInt, 0,
       [](TCvdVariant& v, bool h) { SetVariantInteger(v, false, h ? 5 : -300); }},
      {"Float", ctFloat, 0,
       [](TCvdVariant& v, bool h) { SetVariantFloat(v, false, mtFloat, h ? 2.5 : -1e10); }},
      {"Byte", ctByte, 0, [](TCvdVariant& v, bool h) { SetVariantInteger(v, false, h ? 200 : 3); }},
      {"Date", ctDate, 0,
       [](TCvdVariant& v, bool h) {
         SetVariantDate(v, DateToDayNumber(EncodeDatePacked(h ? 2030 : 1999, 1, 2)));
       }},
      {"LongInt", ctLongInt, 0,
       [](TCvdVariant& v, bool h) { SetVariantInteger(v, false, h ? 70000 : -70000); }},
      {"Time", ctTime, 0,
       [](TCvdVariant& v, bool h) { SetVariantTime(v, h ? 23 * kTicksPerHour : kTicksPerMinute); }},
      {"TimeStamp", ctTimeStamp, 0,
       [](TCvdVariant& v, bool h) {
         TCvdTimeStamp ts;
         ts.Date = EncodeDatePacked(2020, 5, 5);
         ts.Time = h ? 1000 : 999;
         SetVariantTimeStamp(v, ts);
       }},
      {"WideString", ctWideString, 10,
       [](TCvdVariant& v, bool h) { SetVariantString(v, h ? u"Zebra" : u"apfel", false); }},
      {"LargeInt", ctLargeInt, 0,
       [](TCvdVariant& v, bool h) {
         SetVariantInteger(v, false, h ? INT64_MAX - 1 : INT64_MIN + 1);
       }},
      {"Guid", ctGuid, 0,
       [](TCvdVariant& v, bool h) {
         SetVariantString(v,
                          h ? u"{00000002-0000-0000-0000-000000000000}"
                            : u"{00000001-FFFF-0000-0000-000000000000}",
                          false);
       }},
  };
  for (uint16_t level : {1, 2, 4, 5}) {
    for (const TOrderCase& c : cases) {
      if (level < 4 && (c.type == ctWideString || c.type == ctLargeInt || c.type == ctGuid ||
                        c.type == ctTimeStamp)) {
        continue;
      }
      SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
      // From level 4 on the column is nullable, which adds the indicator to the key and lets the
      // NULL checks below run.
      const uint32_t flags = level >= 4 ? kNull : 0;
      TMemoryRelation& r = Make(level, {{"X", c.type, c.length, flags}});
      TCvdIndexFields asc;
      ASSERT_EQ(r.CompileIndexFieldsText("X", asc), 0);
      TCvdIndexFields desc;
      ASSERT_EQ(r.CompileIndexFieldsText("-X", desc), 0);
      auto low = Record(r);
      auto high = Record(r);
      auto null = Record(r);
      TCvdVariant v;
      c.value(v, false);
      ASSERT_EQ(r.SetColumnValue(low.data(), 1, v), 0);
      c.value(v, true);
      ASSERT_EQ(r.SetColumnValue(high.data(), 1, v), 0);
      // CompareKeys returns whether the first key is less and clears this flag when the parts tie.
      // It does not set it back, so the tests set it to true before they use it.
      bool unique = true;
      // The higher record number on the lower value: the value decides.
      EXPECT_TRUE(
          r.CompareKeys(Key(r, low, asc, 9).data(), Key(r, high, asc, 1).data(), unique, asc));
      EXPECT_FALSE(
          r.CompareKeys(Key(r, high, asc, 1).data(), Key(r, low, asc, 9).data(), unique, asc));
      // Descending: the high value comes first although its record number, 9, is the larger one.
      EXPECT_TRUE(
          r.CompareKeys(Key(r, high, desc, 9).data(), Key(r, low, desc, 1).data(), unique, desc));
      // None of the comparisons so far had equal parts, so the flag must be untouched.
      EXPECT_TRUE(unique);
      // Equal values: record number 1 sorts before 2 and the tie is reported through the flag.
      EXPECT_TRUE(
          r.CompareKeys(Key(r, low, asc, 1).data(), Key(r, low, asc, 2).data(), unique, asc));
      EXPECT_FALSE(unique);
      // KeysMatch looks at the parts alone. Record numbers 0 and 5 differ and the keys still
      // match.
      EXPECT_TRUE(r.KeysMatch(Key(r, low, asc, 0).data(), Key(r, low, asc, 5).data(), asc));
      EXPECT_FALSE(r.KeysMatch(Key(r, low, asc, 0).data(), Key(r, high, asc, 5).data(), asc));
      if (level >= 4) {
        SetVariantNull(v);
        ASSERT_EQ(r.SetColumnValue(null.data(), 1, v), 0);
        // The tie above left the flag false, so it is set again before the NULL comparisons.
        unique = true;
        // NULL counts as lower than a value, so it is first in ascending order and last in
        // descending order. The record numbers 9 and 1 are placed against that result.
        EXPECT_TRUE(
            r.CompareKeys(Key(r, null, asc, 9).data(), Key(r, low, asc, 1).data(), unique, asc));
        EXPECT_TRUE(
            r.CompareKeys(Key(r, low, desc, 9).data(), Key(r, null, desc, 1).data(), unique, desc));
        EXPECT_TRUE(unique);
      }
    }
  }
}

TEST_F(IndexKeysTest, ShortPartsOfLongStringsTieAndFallBackToTheRecordNumber) {
  TMemoryRelation& r = Make(4, {{"Text", ctString, 300, 0}});
  TCvdIndexFields fields;
  ASSERT_EQ(r.CompileIndexFieldsText("Text:100", fields), 0);
  ASSERT_EQ(Length(fields, 1), 101);
  auto shortRecord = Record(r);
  auto longRecord = Record(r);
  const std::u16string base(100, u'k');
  TCvdVariant v;
  // 300 characters fill the column. They share their first 100 with the short text and differ
  // after the end of the key part.
  SetVariantString(v, base + std::u16string(200, u'z'), false);
  ASSERT_EQ(r.SetColumnValue(longRecord.data(), 1, v), 0);
  SetVariantString(v, base, false);
  ASSERT_EQ(r.SetColumnValue(shortRecord.data(), 1, v), 0);
  const auto a = Key(r, longRecord, fields, 1);
  const auto b = Key(r, shortRecord, fields, 2);
  // Byte 4 is the count, the first byte after the record number. It must be cut to the 100
  // characters of the part, since the text's own 300 would not fit in a byte.
  EXPECT_EQ(a[4], 100);
  EXPECT_TRUE(std::equal(a.begin() + 4, a.end(), b.begin() + 4));
  bool unique = true;
  // With equal parts the record numbers 1 and 2 decide and the flag reports the tie.
  EXPECT_TRUE(r.CompareKeys(a.data(), b.data(), unique, fields));
  EXPECT_FALSE(unique);
}

TEST_F(IndexKeysTest, RandomRecordsOrderAsTheirDecodedValues) {
  TMemoryRelation& r = Make(
      4, {{"Nr", ctLongInt, 0, kNull}, {"Name", ctString, 20, 0}, {"Datum", ctDate, 0, kNull}});
  TCvdIndexFields fields;
  ASSERT_EQ(r.CompileIndexFieldsText("-Nr, Name:10, Datum", fields), 0);
  TCvdKeyComparer comparer(r, fields);
  const int count = 10000 * testing_support::TestScale();
  // A fixed seed, so a failing run can be repeated with the same rows.
  std::mt19937 random(18);
  struct TRow {
    int32_t recordNo;
    bool nrNull;
    int32_t nr;
    std::string name;
    bool dateNull;
    int32_t date;
    std::vector<uint8_t> key;
  };
  std::vector<TRow> rows(static_cast<size_t>(count));
  const char letters[] = "aAbB\xE4\xC4zZ ";
  for (int i = 0; i < count; ++i) {
    TRow& row = rows[static_cast<size_t>(i)];
    // Distinct record numbers make the order total. There is then exactly one sorted sequence, and
    // std::sort not being stable cannot make the two results differ.
    row.recordNo = i + 1;
    row.nrNull = random() % 10 == 0;
    // Values from -25 to 24 over thousands of rows, so many rows tie on Nr and the later parts get
    // to decide.
    row.nr = static_cast<int32_t>(random() % 50) - 25;
    // 0 to 13 characters: some names are empty and some run past the ten that the key holds.
    const size_t n = random() % 14;
    // The size less one leaves out the terminating zero of the array.
    for (size_t k = 0; k < n; ++k) row.name += letters[random() % (sizeof letters - 1)];
    row.dateNull = random() % 10 == 0;
    row.date = EncodeDatePacked(1990 + static_cast<int>(random() % 3), 1 + random() % 12,
                                1 + random() % 28);
    auto record = Record(r);
    TCvdVariant v;
    if (row.nrNull)
      SetVariantNull(v);
    else
      SetVariantInteger(v, false, row.nr);
    ASSERT_EQ(r.SetColumnValue(record.data(), 1, v), 0);
    SetVariantString(v, os::AnsiToWide(row.name), false);
    ASSERT_EQ(r.SetColumnValue(record.data(), 2, v), 0);
    if (row.dateNull)
      SetVariantNull(v);
    else
      SetVariantDate(v, DateToDayNumber(row.date));
    ASSERT_EQ(r.SetColumnValue(record.data(), 3, v), 0);
    row.key = Key(r, record, fields, row.recordNo);
  }
  auto reference = [&](const TRow& a, const TRow& b) {
    // Nr descending: NULL last; Name's first 10 characters by the
    // collation; Datum ascending: NULL first; then the record number.
    if (a.nrNull != b.nrNull) return b.nrNull;
    // The null flags are equal here, so testing one of them is enough. Greater comes first: 20
    // sorts before 5.
    if (!a.nrNull && a.nr != b.nr) return a.nr > b.nr;
    // Names that differ after the tenth character must tie here, as they do in the key.
    const int c = services->CompareShortStrings(std::string_view(a.name).substr(0, 10),
                                                std::string_view(b.name).substr(0, 10), 0);
    if (c != 0) return c < 0;
    if (a.dateNull != b.dateNull) return a.dateNull;
    if (!a.dateNull && a.date != b.date) return a.date < b.date;
    return a.recordNo < b.recordNo;
  };
  std::vector<size_t> byKey(rows.size());
  std::iota(byKey.begin(), byKey.end(), 0);
  std::vector<size_t> byValue = byKey;
  // Sorts row indexes by the key bytes, and the next sort orders the same indexes by the decoded
  // values. Comparing two index vectors then compares the two orders row by row.
  std::sort(byKey.begin(), byKey.end(), [&](size_t a, size_t b) {
    bool unique = true;
    return comparer.Less(rows[a].key.data(), rows[b].key.data(), unique);
  });
  std::sort(byValue.begin(), byValue.end(),
            [&](size_t a, size_t b) { return reference(rows[a], rows[b]); });
  EXPECT_EQ(byKey, byValue);
}

// The prepared comparer (with its straight-line first parts and its build
// prefixes) against CompareKeys written out from CompareFieldValues, over
// keys whose bytes come from a few values per position, so parts, null
// indicators and record numbers tie often and damaged counts occur.
TEST_F(IndexKeysTest, ThePreparedOrderIsThePartByPartOrder) {
  const uint16_t types[] = {ctChar,      ctString,     ctSmallInt, ctFloat, ctByte, ctBoolean,
                            ctDate,      ctEnum,       ctAutoInc,  ctLink,  ctTime, ctLongInt,
                            ctTimeStamp, ctWideString, ctLargeInt, ctGuid};
  // The shapes put X first in both directions, shorten it (a string of 8 becomes a part of 4
  // bytes, which moves Y), and let the integer Y lead.
  const char* const shapes[] = {"X, Y", "-X, Y", "X:3, -Y", "-Y, X"};
  // 1000 random pairs per type, shape and level; 1000 more per step of
  // CVD_TEST_SCALE.
  const int pairs = 1000 * testing_support::TestScale();
  std::mt19937 random(2134);
  for (uint16_t level = 1; level <= 5; ++level) {
    for (uint16_t type : types) {
      if (level < 4 &&
          (type == ctWideString || type == ctLargeInt || type == ctGuid || type == ctTimeStamp)) {
        continue;
      }
      for (bool nullable : {false, true}) {
        // Where the type takes no null indicator at this level the flags stay 0, also for Y, and
        // the nullable round repeats the plain layout with new keys.
        const uint32_t flags = nullable && UsesNullIndicator(type, level) ? kNull : 0u;
        const int32_t chars = type == ctWideString ? 6 : (type == ctString ? 8 : 0);
        TMemoryRelation& r = Make(level, {{"X", type, chars, flags}, {"Y", ctLongInt, 0, flags}});
        for (const char* shape : shapes) {
          SCOPED_TRACE(std::string(shape) + " type " + std::to_string(type) + " level " +
                       std::to_string(level) + (nullable ? " nullable" : ""));
          TCvdIndexFields fields;
          ASSERT_EQ(r.CompileIndexFieldsText(shape, fields), 0);
          TCvdKeyComparer comparer(r, fields);
          auto reference = [&](const uint8_t* a, const uint8_t* b, bool& unique) {
            // The parts start behind the four bytes of the record number.
            int32_t offset = 4;
            for (int i = 1; RawColumn(fields, i) != 0; ++i) {
              // The mask removes the descending bit, so 0x8002 gives column 2.
              const TCvdColumnDef& def = r.GetColumnDef(RawColumn(fields, i) & 0x3FFF);
              const int32_t length = Length(fields, i);
              int c = CompareFieldValues(*services, static_cast<int16_t>(level), a + offset,
                                         b + offset, def.HasNullIndicator(), def.Size(), length,
                                         TypeCode(fields, i));
              if ((RawColumn(fields, i) & 0x8000) != 0) c = -c;
              if (c != 0) return c < 0;
              // Advances by the length in the field list and not by the column's size, since a
              // shortened part takes less room in the key.
              offset += length;
            }
            // Reached when no part differed. The record number then decides, and two equal numbers
            // give false both ways round.
            unique = false;
            return ThvMemory::ReadInteger(a, 0) < ThvMemory::ReadInteger(b, 0);
          };
          const size_t size = static_cast<size_t>(comparer.KeySize());
          std::vector<std::array<uint8_t, 3>> alphabet(size);
          for (auto& letters : alphabet) {
            // Three possible values per byte position, shared by the keys of this shape. Two keys
            // agree at a position about one time in three, where free random bytes would hardly
            // ever tie.
            letters = {0, static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
          }
          auto makeKey = [&] {
            std::vector<uint8_t> key(size);
            // One key in four is wholly random, which brings in counts and indicators outside the
            // small alphabet.
            const bool wild = random() % 4 == 0;
            for (size_t j = 4; j < size; ++j) {
              key[j] = wild ? static_cast<uint8_t>(random()) : alphabet[j][random() % 3];
            }
            // Record numbers 1 to 3, so that they collide too. The loop above leaves these four
            // bytes alone.
            ThvMemory::WriteInteger(key.data(), 0, static_cast<int32_t>(1 + random() % 3));
            return key;
          };
          int mismatches = 0;
          // Stops after five mismatches per shape, so a broken comparer does not flood the log.
          for (int n = 0; n < pairs && mismatches < 5; ++n) {
            const auto a = makeKey();
            const auto b = makeKey();
            bool unique = true;
            bool expectedUnique = true;
            const bool less = comparer.Less(a.data(), b.data(), unique);
            const bool expected = reference(a.data(), b.data(), expectedUnique);
            // The callback reports through a byte: it stays 1 while the keys differ in a part and
            // becomes 0 on a tie.
            uint8_t flag = 1;
            const bool viaCallback = comparer.Callback()(&comparer, a.data(), b.data(), &flag);
            bool prefixAgrees = true;
            if (comparer.HasOrderPrefix()) {
              const uint64_t pa = comparer.OrderPrefix(a.data());
              const uint64_t pb = comparer.OrderPrefix(b.data());
              // Equal prefixes say nothing and leave the decision to the full comparison. Unequal
              // ones must agree with the complete order, also when the first part is descending.
              prefixAgrees = pa == pb || (pa < pb) == expected;
            }
            // A search compares unequal lead integers itself.
            bool leadAgrees = true;
            // When the comparer claims a plain integer lead, bytes 4 to 7 read as a signed integer
            // must order the keys by themselves. A descending lead would break this, so it must
            // not be claimed.
            if (comparer.HasPlainInt32Lead()) {
              const int32_t la = ThvMemory::ReadInteger(a.data(), 4);
              const int32_t lb = ThvMemory::ReadInteger(b.data(), 4);
              leadAgrees = la == lb || (la < lb) == expected;
            }
            if (less != expected || unique != expectedUnique || viaCallback != expected ||
                (flag == 0) == expectedUnique || !prefixAgrees || !leadAgrees) {
              ++mismatches;
              ADD_FAILURE() << "keys " << ::testing::PrintToString(a) << " and "
                            << ::testing::PrintToString(b);
            }
          }
        }
      }
    }
  }
}

TEST_F(IndexKeysTest, DamagedCountsStayInsideTheirPart) {
  TMemoryRelation& r = Make(
      4,
      {{"Name", ctString, 10, kNull}, {"W", ctWideString, 4, kNull}, {"Long", ctString, 400, 0}});
  TCvdIndexFields fields;
  ASSERT_EQ(r.CompileIndexFieldsText("Name, W, Long", fields), 0);
  TCvdKeyComparer comparer(r, fields);
  const size_t size = static_cast<size_t>(comparer.KeySize());
  // Exactly sized heap keys, so the sanitizer sees any read past them.
  auto a = std::make_unique<uint8_t[]>(size);
  auto b = std::make_unique<uint8_t[]>(size);
  // Count bytes become 255, far more than the 10 and 4 characters of the first two parts. A
  // comparison that trusted them would run beyond its part.
  std::memset(a.get(), 0xFF, size);
  std::memset(b.get(), 0xFF, size);
  ThvMemory::WriteInteger(a.get(), 0, 1);
  ThvMemory::WriteInteger(b.get(), 0, 2);
  // Changes one byte inside the Name part. It makes b the lower key although its record number is
  // the higher one, so Less must be false, and Match as well.
  b[4 + 1] = 'a';
  bool unique = true;
  EXPECT_FALSE(comparer.Less(a.get(), b.get(), unique));
  EXPECT_FALSE(comparer.Match(a.get(), b.get()));
}

}  // namespace
}  // namespace cvd::test
