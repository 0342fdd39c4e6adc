// Range ends of each type and SetColumnValue through the solver double.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "engine/foundation/time/date_time.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

// Checks what SetColumnValue stores, converts or refuses for different column types, and which
// smallest and largest values a relation gives for a type. The fixture opens one in-memory
// relation with seven columns, numbered from 1 in the order they are added, and hands the services
// a solver double for conversions. It keeps a plain pointer to that solver, taken before ownership
// moves, to count conversions. The record starts out filled with 0x11, so a refused value can be
// shown to leave the bytes alone. A derived fixture repeats the set-up at level 1, where floats
// have a shorter form; the range tests use relations of their own.
class SetValueTest : public ::testing::Test {
 protected:
  explicit SetValueTest(uint16_t level = 4) : services(1), relation(services, level, "s.dat") {
    auto solver = std::make_unique<TTestSolver>();
    this->solver = solver.get();
    services.AttachSolver(std::move(solver));
    const std::vector<std::string> colours = {"Rot", "Gruen"};
    relation.AddColumnPrototype(std::make_unique<TCvdEnumColumnDef>("Farbe", &colours, 0u, ctEnum));
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("Menge", 0u, ctSmallInt));
    auto nullable = std::make_unique<TCvdColumnDef>("Rest", 0u, ctSmallInt);
    nullable->SetNullable(level);
    relation.AddColumnPrototype(std::move(nullable));
    relation.AddColumnPrototype(std::make_unique<TCvdAdlColumnDef>("Firma", "firmen", 0u, ctLink));
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("Notiz", 0u, ctMemo));
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("Datum", 0u, ctDate));
    relation.AddColumnPrototype(std::make_unique<TCvdNumberColumnDef>("Preis", 2, 0u, ctFloat));
    EXPECT_EQ(relation.Open(false), 0);
    record.assign(relation.GetRecordSize(), 0x11);
  }

  TCvdVariant Int(int64_t v) {
    TCvdVariant x;
    SetVariantInteger(x, false, v);
    return x;
  }
  TCvdVariant Str(std::u16string_view s) {
    TCvdVariant x;
    SetVariantString(x, s, false);
    return x;
  }
  TCvdVariant Real(double d) {
    TCvdVariant x;
    SetVariantFloat(x, false, mtFloat, d);
    return x;
  }
  TCvdVariant Null() {
    TCvdVariant x;
    SetVariantNull(x);
    return x;
  }
  int64_t Read(int column) {
    TCvdVariant v;
    relation.GetValue(record.data(), column, v);
    // -999 stands for NULL, so no test may store that number as a real value.
    return v.ValueType() == mtNull ? -999 : v.AsInteger();
  }

  TCvdServices services;
  TMemoryRelation relation;
  TTestSolver* solver = nullptr;
  std::vector<uint8_t> record;
};

TEST_F(SetValueTest, NullOnlyIntoNullableColumns) {
  const std::vector<uint8_t> before = record;
  // Menge was not made nullable. The refusal names the column in the error text and comes before
  // anything is written, as the comparison with the earlier record shows.
  EXPECT_EQ(relation.SetColumnValue(record.data(), 2, Null()), -47);
  EXPECT_EQ(services.ErrorCode(), -47);
  EXPECT_EQ(services.ErrorText(), "Menge");
  EXPECT_EQ(record, before);
  EXPECT_EQ(relation.SetColumnValue(record.data(), 3, Null()), 0);
  EXPECT_EQ(Read(3), -999);
}

TEST_F(SetValueTest, EnumNamesAndNumbers) {
  // The check for error code 0 further down means something only if the code is 0 to begin with.
  services.ClearError();
  EXPECT_EQ(relation.SetColumnValue(record.data(), 1, Str(u"Rot")), 0);
  // Enum values count from 1 in the order of the names: Rot is 1, Gruen 2.
  EXPECT_EQ(Read(1), 1);
  const std::vector<uint8_t> before = record;
  // An unknown name gives -50 in the result alone; the session's error stays clear, so a caller
  // who looks only there misses it.
  EXPECT_EQ(relation.SetColumnValue(record.data(), 1, Str(u"Blau")), -50);
  EXPECT_EQ(record, before);
  EXPECT_EQ(services.ErrorCode(), 0);  // not reported
  EXPECT_EQ(relation.SetColumnValue(record.data(), 1, Int(2)), 0);
  EXPECT_EQ(Read(1), 2);
}

TEST_F(SetValueTest, LinkValues) {
  EXPECT_EQ(relation.SetColumnValue(record.data(), 4, Int(17)), 0);
  EXPECT_EQ(Read(4), 17);
  // Taken after the integer was stored, so the one conversion counted below belongs to the float.
  // 16.6 is rounded to 17, not cut to 16.
  const int before = solver->conversions;
  EXPECT_EQ(relation.SetColumnValue(record.data(), 4, Real(16.6)), 0);
  EXPECT_EQ(Read(4), 17);
  EXPECT_EQ(solver->conversions, before + 1);
  // A key text is resolved in the linked table; without one it links to
  // nothing.
  EXPECT_EQ(relation.SetColumnValue(record.data(), 4, Str(u"Meier")), 0);
  EXPECT_EQ(Read(4), 0);
}

TEST_F(SetValueTest, ConversionsAndRangeErrorsPassOn) {
  EXPECT_EQ(relation.SetColumnValue(record.data(), 2, Str(u"12")), 0);
  EXPECT_EQ(Read(2), 12);
  const std::vector<uint8_t> before = record;
  // 70000 does not fit a SmallInt, which ends at 32767. The two failures keep their own codes, and
  // neither changes the record.
  EXPECT_EQ(relation.SetColumnValue(record.data(), 2, Int(70000)), -43);  // the codec's range error
  EXPECT_EQ(relation.SetColumnValue(record.data(), 2, Str(u"abc")), -44);  // the solver's mismatch
  EXPECT_EQ(record, before);
  EXPECT_EQ(relation.SetColumnValue(record.data(), 6, Str(u"1.2.2001")), 0);
  TCvdVariant date;
  relation.GetValue(record.data(), 6, date);
  EXPECT_EQ(date.AsDayNumber(), DateToDayNumber(EncodeDatePacked(2001, 2, 1)));
  // The result is 0 although nothing is stored: the memo's first byte is still the 0x11 from the
  // set-up. Success here does not mean the text was saved.
  EXPECT_EQ(relation.SetColumnValue(record.data(), 5, Str(u"text")), 0);  // memos go elsewhere
  EXPECT_EQ(record[relation.GetColumnDef(5).Offset()], 0x11);
}

class OldLevelSetValueTest : public SetValueTest {
 protected:
  OldLevelSetValueTest() : SetValueTest(1) {}
};

TEST_F(OldLevelSetValueTest, FloatsWithoutASixByteFormAreOutOfRange) {
  const std::vector<uint8_t> before = record;
  // A 6-byte real ends near 1.7e38, so 1e300 cannot be held at level 1 and is refused instead of
  // being stored as something else.
  EXPECT_EQ(relation.SetColumnValue(record.data(), 7, Real(1e300)), -43);
  EXPECT_EQ(record, before);
}

TEST(RangeEnds, MinAndMaxOfEveryType) {
  // The levels matter: 1 has the 6-byte float, 3 has doubles but no NULL as lowest value, and 4
  // has that NULL.
  TCvdServices services(1);
  TMemoryRelation level3(services, 3, "a.dat");
  TMemoryRelation level1(services, 1, "b.dat");
  TMemoryRelation level4(services, 4, "c.dat");
  struct Case {
    uint16_t type;
    TMelloType minType;
    int64_t min;
    int64_t max;
  };
  const Case cases[] = {
      {ctSmallInt, mtInteger, -32768, 32767},
      {ctByte, mtInteger, 0, 255},
      {ctEnum, mtInteger, 0, 15},
      {ctBoolean, mtInteger, 0, 1},
      {ctAutoInc, mtInteger, INT32_MIN, INT32_MAX},
      {ctLink, mtInteger, INT32_MIN, INT32_MAX},
      {ctLongInt, mtInteger, INT32_MIN, INT32_MAX},
      {ctIntegerKey, mtInteger, INT32_MIN, INT32_MAX},
      {ctLargeInt, mtInteger, INT64_MIN, INT64_MAX},
      {ctTime, mtTime, 0, 863'999'999'999},
      {ctDate, mtDate, 0, DateToDayNumber(5119903)},
  };
  for (const Case& c : cases) {
    TCvdVariant lo, hi;
    // The last argument asks for NULL as the minimum where the level knows it. Level 3 gives the
    // type's smallest value all the same; level 4 gives NULL, and with false the same smallest
    // value as level 3.
    level3.GetMinValue(c.type, 4, lo, true);
    level3.GetMaxValue(c.type, 4, hi);
    EXPECT_EQ(lo.ValueType(), c.minType) << c.type;
    EXPECT_EQ(lo.AsInteger(), c.min) << c.type;
    EXPECT_EQ(hi.AsInteger(), c.max) << c.type;
    level4.GetMinValue(c.type, 4, lo, true);
    EXPECT_EQ(lo.ValueType(), mtNull) << c.type;
    level4.GetMinValue(c.type, 4, lo, false);
    EXPECT_EQ(lo.AsInteger(), c.min) << c.type;
  }
  TCvdVariant v;
  // The size sets the length of the highest string, five characters here. A Char has one character
  // whatever size is passed.
  level3.GetMaxValue(ctString, 5, v);
  EXPECT_EQ(v.Text(), u"\x7F\x7F\x7F\x7F\x7F");
  level3.GetMaxValue(ctChar, 5, v);
  EXPECT_EQ(v.Text(), u"\x7F");
  level3.GetMaxValue(ctFloat, 0, v);
  EXPECT_EQ(v.AsFloat(), std::numeric_limits<double>::max());
  level3.GetMinValue(ctFloat, 0, v, false);
  EXPECT_EQ(v.AsFloat(), -std::numeric_limits<double>::max());
  level1.GetMaxValue(ctFloat, 0, v);
  EXPECT_GT(v.AsFloat(), 1e38);  // the largest 6-byte real, far beyond 1e16
  EXPECT_LT(v.AsFloat(), 1.8e38);
  level3.GetMaxValue(ctTimeStamp, 0, v);
  // The second number is 24 * 60 * 60 * 1000 - 1, the last millisecond of the day, and the day is
  // the same last one as for ctDate.
  EXPECT_EQ(v.AsTimeStamp(), (TCvdTimeStamp{5119903, 86'399'999}));
  level3.GetMaxValue(ctGuid, 0, v);
  EXPECT_EQ(v.Text(), u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
  level3.GetMinValue(ctGuid, 0, v, false);
  EXPECT_EQ(v.Text(), u"{00000000-0000-0000-0000-000000000000}");
  // For these types there is no range, and both calls leave the variant as it was. A caller must
  // set it beforehand or it keeps an old value, like the 77 here.
  for (uint16_t unchanged : {ctMemo, ctBlob, ctRelation, ctFormPlaceholder14, ctWideMemo}) {
    TCvdVariant x;
    SetVariantInteger(x, false, 77);
    level4.GetMinValue(unchanged, 4, x, true);
    level4.GetMaxValue(unchanged, 4, x);
    EXPECT_EQ(x.AsInteger(), 77) << unchanged;
  }
}

}  // namespace
}  // namespace cvd::test
