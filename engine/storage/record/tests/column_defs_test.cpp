// Column definitions: sizes and flags by type, nullability, text lengths,
// clones, the stream form and the column record.
#include "engine/storage/record/column_defs.h"

#include <gtest/gtest.h>

#include "engine/foundation/base/memory_stream.h"
#include "engine/foundation/base/precondition.h"
#include "engine/storage/testing/test_dialect.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

// Checks how a column definition derives its size and flags from type, length and nullability, and
// what of it survives cloning, streaming and conversion to a column record. In the flags, 32 marks
// a nullable column and 8 a null indicator, which adds one byte to the size. Definitions come from
// the by-type factory, from class constructors or from a stream, and the last route refuses sizes
// its type cannot have. Tests that attach expressions use a fixture with an engine, since the
// factories need its dialects.
TEST(ColumnDefs, CreateForTypeSizesAndFlags) {
  struct {
    int16_t Type;
    uint16_t Flags;
    uint16_t Size;
    uint32_t ResultFlags;
  } cases[] = {
      {ctSmallInt, 32, 3, 40}, {ctDate, 32, 4, 32},    {ctChar, 0, 1, 0},
      {ctChar, 32, 2, 40},     {ctString, 0, 81, 0},   {ctWideString, 32, 163, 40},
      {ctFloat, 0, 8, 0},      {ctEnum, 32, 1, 32},    {ctAutoInc, 32, 4, 32},
      {ctLink, 0, 4, 0},       {ctRelation, 0, 0, 0},  {ctTime, 32, 5, 40},
      {ctGuid, 32, 17, 40},    {ctTimeStamp, 0, 8, 0}, {ctLargeInt, 0, 8, 0},
      {ctWideMemo, 32, 4, 32}, {ctByte, 1, 1, 1},      {ctMemo, 0, 4, 0},
  };
  // Asking for 32 also sets 8 for most types here: SmallInt becomes 40 with 2 + 1 = 3 bytes. Date,
  // Enum, AutoInc and WideMemo keep 32 and gain no byte. Text defaults to 80 characters plus a
  // terminator, so String takes 81 and a nullable WideString 81 * 2 + 1 = 163.
  for (const auto& c : cases) {
    auto def = TCvdColumnDef::CreateForType(c.Type, "c", c.Flags);
    ASSERT_NE(def, nullptr) << c.Type;
    EXPECT_EQ(def->Type(), c.Type);
    EXPECT_EQ(def->Size(), c.Size) << "type " << c.Type;
    EXPECT_EQ(def->Flags(), c.ResultFlags) << "type " << c.Type;
  }
  // Codes without a definition class give null and do not raise, so callers have to test the
  // result.
  EXPECT_EQ(TCvdColumnDef::CreateForType(14, "c", 0), nullptr);
  EXPECT_EQ(TCvdColumnDef::CreateForType(15, "c", 0), nullptr);
  EXPECT_EQ(TCvdColumnDef::CreateForType(22, "c", 0), nullptr);
  EXPECT_EQ(TCvdColumnDef::CreateForType(-1, "c", 0), nullptr);
  auto number = TCvdColumnDef::CreateForType(ctFloat, "f", 0);
  // The factory takes no precision argument, so these are the defaults a Float and a Time start
  // with.
  EXPECT_EQ(dynamic_cast<TCvdNumberColumnDef&>(*number).Precision(), 2);
  EXPECT_EQ(dynamic_cast<TCvdNumberColumnDef&>(*number).Digits(), 15);
  auto time = TCvdColumnDef::CreateForType(ctTime, "t", 0);
  EXPECT_EQ(dynamic_cast<TCvdTimeColumnDef&>(*time).Precision(), 4);
}

TEST(ColumnDefs, StringSizesAndCharacterLengths) {
  struct {
    uint16_t Type;
    int32_t Length;
    uint32_t Flags;
    uint16_t Size;
    int32_t CharLength;
  } cases[] = {
      {ctString, 255, 0, 256, 255},
      {ctString, 256, 0, 258, 256},
      {ctString, 255, 8, 257, 255},
      {ctString, 256, 8, 259, 256},
      {ctString, 20, 0, 21, 20},
      {ctWideString, 40, 0, 82, 40},
      {ctWideString, 40, 8, 83, 40},
      {ctChar, 7, 0, 1, 1},
      {ctChar, 1, 8, 2, 1},
      {ctString, -5, 0, 1, 0},
      {ctWideString, 100000, 0, 65535, 32766},
  };
  // A String takes length + 1 bytes up to 255 characters and length + 2 from 256 on, so 256 gives
  // 258, and 259 with an indicator. A WideString takes (40 + 1) * 2 = 82. Char is held to one
  // character whatever length is asked, and a negative length counts as 0. The size tops out at
  // 65535, which leaves 65535 / 2 - 1 = 32766 wide characters.
  for (const auto& c : cases) {
    TCvdStringColumnDef def("s", c.Length, c.Flags, c.Type);
    EXPECT_EQ(def.Size(), c.Size) << c.Type << "/" << c.Length;
    EXPECT_EQ(def.GetCharLength(), c.CharLength) << c.Type << "/" << c.Length;
  }
  // A column that holds no text answers 0, not its byte size.
  EXPECT_EQ(TCvdColumnDef("n", 0, ctLongInt).GetCharLength(), 0);
}

TEST(ColumnDefs, TimePrecisionOutsideRangeBecomesMinutes) {
  // One value just below the range, one above and one negative: each falls back to precision 2 and
  // its 2-byte size, with no error.
  for (int16_t p : {0, 7, -1}) {
    TCvdTimeColumnDef def("t", p, 0, ctTime);
    EXPECT_EQ(def.Precision(), 2);
    EXPECT_EQ(def.Size(), 2);
  }
  EXPECT_EQ(TCvdTimeColumnDef("t", 1, 0, ctTime).Size(), 2);
  EXPECT_EQ(TCvdTimeColumnDef("t", 3, 0, ctTime).Size(), 4);
  // Precisions 1 and 2 take 2 bytes, 3 and 4 take 4; the indicator makes this 4 + 1 = 5.
  EXPECT_EQ(TCvdTimeColumnDef("t", 4, 8, ctTime).Size(), 5);
}

TEST(ColumnDefs, SetNullableAddsTheIndicatorOnlyWhereTheLevelAllows) {
  TCvdStringColumnDef old("s", 10, 0, ctString);
  // Below level 4 the column only gets flag 32, and the size stays 10 + 1 = 11.
  old.SetNullable(3);
  EXPECT_EQ(old.Flags(), 32u);
  EXPECT_EQ(old.Size(), 11);
  TCvdStringColumnDef s("s", 10, 0, ctString);
  // From level 4 the indicator joins in: 32 + 8 = 40, and 11 + 1 = 12 bytes.
  s.SetNullable(4);
  EXPECT_EQ(s.Flags(), 40u);
  EXPECT_EQ(s.Size(), 12);
  // The size may grow only when flag 8 is newly set; otherwise each repeat would shift the fields
  // that follow.
  s.SetNullable(4);
  EXPECT_EQ(s.Size(), 12) << "only once";
  TCvdColumnDef date("d", 0, ctDate);
  // A Date needs no indicator because the zero date already stands for NULL.
  date.SetNullable(5);
  EXPECT_EQ(date.Size(), 4);
  TCvdColumnDef autoInc("a", 0, ctAutoInc);
  autoInc.SetNullable(5);
  // For AutoInc, nullable and having an indicator are separate facts, so code must not infer one
  // from the other.
  EXPECT_FALSE(autoInc.HasNullIndicator());
  EXPECT_TRUE(autoInc.IsNullable());
}

TEST(ColumnDefs, EnumValueLookup) {
  const std::vector<std::string> values = {"rot", "gr\xFCn", "blau", std::string(300, 'x')};
  TCvdEnumColumnDef def("e", &values, 0, ctEnum);
  EXPECT_EQ(def.Values()[3].size(), 255u);
  // Indexes count from 1, which leaves 0 free to mean no such name. The comparison is
  // case-sensitive, as the next check shows.
  EXPECT_EQ(def.IndexOfName("blau"), 3);
  EXPECT_EQ(def.IndexOfName("Blau"), 0);
  // A single character with a code below 16 is taken as the index itself. It is not checked
  // against the number of values: "\x0F" gives 15 although there are four names, so a result can
  // exceed the list.
  EXPECT_EQ(def.IndexOfName("\x03"), 3);
  EXPECT_EQ(def.IndexOfName("\x0F"), 15);
  EXPECT_EQ(def.IndexOfName("\x10"), 0);
  EXPECT_EQ(def.IndexOfName(""), 0);
  std::string joined;
  TCvdEnumColumnDef("e", &values, 0, ctEnum).JoinValues(';', joined);
  // Only the first 14 bytes are compared, 4 + 5 + 5 with separators, because the fourth name is
  // the long one cut to 255.
  EXPECT_EQ(joined.substr(0, 14), "rot;gr\xFCn;blau;");
}

// Supplies services with working dialects to tests that attach expressions to columns.
class ColumnDefsWithDialect : public testing::Test {
 protected:
  TCvdServices* Services() { return engine_.Services(); }
  // Before the columns: their expressions go first.
  test_support::TTestDialectEngine engine_{&columns_, 5};
  // Stays empty in these tests: expressions are created and compared as text but never prepared,
  // so no column is looked up.
  TCvdColumnDefs columns_;
};

TEST_F(ColumnDefsWithDialect, DefaultKindFollowsFlagsAndExpression) {
  struct {
    uint32_t Flags;
    bool WithExpression;
    uint8_t Kind;
  } cases[] = {{0, false, 0}, {1, false, 0}, {0, true, 1},
               {5, true, 2},  {1, true, 4},  {4, true, 1}};
  // Without an expression the kind is 0 whatever the flags. With one, flag 1 alone gives 4, flags
  // 1 and 4 together give 2, and flag 4 alone or no flag gives 1.
  for (const auto& c : cases) {
    TCvdColumnDef def("c", c.Flags, ctLongInt);
    if (c.WithExpression) def.SetExpression(TCvdCalculation::CreateFromText(Services(), u"1", 5));
    EXPECT_EQ(def.DefaultKind(), c.Kind) << c.Flags;
  }
}

TEST_F(ColumnDefsWithDialect, CloneCopiesAllButExpressionOriginAndLinkHandles) {
  TCvdAdlColumnDef link("L", "Kunden", 8 | 1, ctLink);
  link.SetOffset(17);
  // Origin, link handles and expression are set to non-zero values so that a clone that carried
  // them over would fail the checks below.
  link.SetOrigin(4, 2);
  link.SetLinkHandles(5, 6, 1);
  link.SetExpression(TCvdCalculation::CreateFromText(Services(), u"@1", 5));
  auto clone = link.Clone();
  auto& copy = dynamic_cast<TCvdAdlColumnDef&>(*clone);
  EXPECT_EQ(copy.Name(), "L");
  EXPECT_EQ(copy.Target(), "Kunden");
  EXPECT_EQ(copy.Flags(), 9u);
  EXPECT_EQ(copy.Size(), link.Size());
  EXPECT_EQ(copy.Offset(), 17u);
  // A clone has no expression, so a caller that needs the default on the copy has to set it again.
  EXPECT_EQ(copy.Expression(), nullptr);
  EXPECT_EQ(copy.OriginRelation(), 0);
  EXPECT_EQ(copy.FirstLinkHandle(), 0);
  EXPECT_EQ(copy.LinkIndex(), 0);

  TCvdStringColumnDef s("S", 300, 8, ctString);
  // 300 characters + 2 + 1 for the indicator; the size is kept although the clone is read through
  // the base pointer.
  EXPECT_EQ(s.Clone()->Size(), 303);
  TCvdNumberColumnDef n("N", 4, 0, ctFloat);
  // The reference cast throws if Clone gave back a plain base object, so this also checks the
  // class. The temporary clone lives until the end of the full expression, which covers the
  // comparison.
  EXPECT_EQ(dynamic_cast<TCvdNumberColumnDef&>(*n.Clone()).Precision(), 4);
  TCvdTimeColumnDef t("T", 3, 0, ctTime);
  EXPECT_EQ(dynamic_cast<TCvdTimeColumnDef&>(*t.Clone()).Precision(), 3);
  TCvdRecordIdColumnDef id("ID", "Nr,Name", 0, ctAutoInc);
  EXPECT_EQ(dynamic_cast<TCvdRecordIdColumnDef&>(*id.Clone()).DisplayText(), "Nr,Name");
  const std::vector<std::string> values = {"a", "b"};
  TCvdEnumColumnDef e("E", &values, 0, ctEnum);
  EXPECT_EQ(dynamic_cast<TCvdEnumColumnDef&>(*e.Clone()).Values(), values);
  EXPECT_EQ(typeid(*TCvdColumnDef("G", 0, ctGuid).Clone()), typeid(TCvdColumnDef));
}

TEST(ColumnDefs, StreamRoundTripRecreatesEachClass) {
  const std::vector<std::string> values = {"eins", "zwei", "dr\xE8i"};
  std::vector<std::unique_ptr<TCvdColumnDef>> defs;
  defs.push_back(std::make_unique<TCvdEnumColumnDef>("Farbe", &values, 32, ctEnum));
  defs.push_back(std::make_unique<TCvdRecordIdColumnDef>("Nr", "${Name},Ort", 0, ctAutoInc));
  defs.push_back(std::make_unique<TCvdNumberColumnDef>("Betrag", 3, 8, ctFloat));
  defs.push_back(std::make_unique<TCvdTimeColumnDef>("Zeit", 3, 0, ctTime));
  defs.push_back(std::make_unique<TCvdAdlColumnDef>("Kunde", "Kunden", 0, ctLink));
  // The literal is split because a hex escape takes in every hex digit after it, and the letter e
  // would be one.
  defs.push_back(
      std::make_unique<TCvdStringColumnDef>("Gr\xFC\xDF"
                                            "e",
                                            300, 8, ctString));
  defs.push_back(std::make_unique<TCvdColumnDef>("Id", 40, ctGuid));

  ThvMemoryStream stream;
  // Definitions are written back to back with no count or length between them, so each reader has
  // to consume exactly what its writer produced.
  for (const auto& d : defs) d->SaveToStream(stream);
  // Writing leaves the position at the end, so reading has to start over from 0.
  stream.SetPosition(0);
  for (const auto& d : defs) {
    auto back = TCvdColumnDef::CreateFromStream(stream);
    // Through the pointers typeid gives the dynamic class, which the reader can only have chosen
    // from the stored type code.
    EXPECT_EQ(typeid(*back), typeid(*d));
    EXPECT_EQ(back->Name(), d->Name());
    EXPECT_EQ(back->Type(), d->Type());
    EXPECT_EQ(back->Flags(), d->Flags());
    EXPECT_EQ(back->Size(), d->Size());
    TCvdFieldSpec a, b;
    MakeColumnDefRecord(1, *d, a, 5);
    MakeColumnDefRecord(1, *back, b, 5);
    EXPECT_EQ(a, b) << d->Name();  // covers the subclass fields
  }
  // A leftover or missing byte in the last definition shows only here, since no later one would be
  // misread.
  EXPECT_EQ(stream.Position(), stream.GetSize());
}

TEST(ColumnDefs, StreamFormBytes) {
  ThvMemoryStream stream;
  TCvdTimeColumnDef("Ab", 4, 8, ctTime).SaveToStream(stream);
  // Numbers are little-endian. The name is a 4-byte character count followed by 16-bit characters
  // without a terminator, here 2 and then "Ab". With type 2, name 4 + 4, flags 4, size 2 and
  // precision 2 the total is 18 bytes. The stored size of 5 includes the indicator.
  const std::vector<uint8_t> expected = {13, 0, 2, 0, 0, 0, 'A', 0, 'b', 0,  // type, name
                                         8,  0, 0, 0,                        // flags
                                         5,  0, 4, 0};                       // size, precision
  ASSERT_EQ(stream.GetSize(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + expected.size()), expected);
}

TEST(ColumnDefs, DamagedStreamsRaise) {
  ThvMemoryStream stream;
  // With no values the stream ends in the value count, so dropping the last byte damages just that
  // number.
  TCvdEnumColumnDef("E", nullptr, 0, ctEnum).SaveToStream(stream);
  stream.SetSize(stream.GetSize() - 1);  // count cut in half
  stream.SetPosition(0);
  EXPECT_THROW(TCvdColumnDef::CreateFromStream(stream), EhvStreamReadError);

  ThvMemoryStream bad;
  const uint8_t type14[2] = {14, 0};
  bad.WriteBuffer(type14, 2);
  bad.SetPosition(0);
  // The by-type factory answers null for type 14, but a stream holding it has to raise, as nothing
  // after the code can be interpreted.
  EXPECT_THROW(TCvdColumnDef::CreateFromStream(bad), EhvStreamError);
}

TEST(ColumnDefs, StreamSizesTooSmallForTheTypeAreRefused) {
  // Sizes no table level stores for the type are damage: the record codec
  // would otherwise read and write past the field. The smallest sizes some
  // level does store (a 6-byte real below level 2, a Time of minutes, an
  // empty String or WideString) are kept.
  struct {
    uint16_t Type;
    uint32_t Flags;
    uint16_t Size;
    bool Refused;
  } cases[] = {
      {ctChar, 0, 0, true},      {ctChar, 8, 1, true},        {ctString, 0, 0, true},
      {ctString, 8, 1, true},    {ctSmallInt, 0, 1, true},    {ctSmallInt, 8, 2, true},
      {ctFloat, 0, 0, true},     {ctFloat, 0, 5, true},       {ctFloat, 8, 6, true},
      {ctByte, 0, 0, true},      {ctBoolean, 8, 1, true},     {ctDate, 0, 0, true},
      {ctDate, 0, 3, true},      {ctMemo, 0, 3, true},        {ctEnum, 0, 0, true},
      {ctAutoInc, 0, 2, true},   {ctLink, 0, 3, true},        {ctBlob, 0, 0, true},
      {ctTime, 0, 1, true},      {ctTime, 8, 2, true},        {ctLongInt, 0, 0, true},
      {ctTimeStamp, 8, 8, true}, {ctWideString, 0, 1, true},  {ctWideMemo, 0, 2, true},
      {ctLargeInt, 0, 7, true},  {ctGuid, 8, 16, true},       {ctChar, 0, 1, false},
      {ctChar, 8, 2, false},     {ctString, 0, 1, false},     {ctFloat, 0, 6, false},
      {ctFloat, 8, 7, false},    {ctFloat, 0, 8, false},      {ctTime, 0, 2, false},
      {ctTime, 8, 9, false},     {ctWideString, 0, 2, false}, {ctRelation, 0, 0, false},
      {ctDate, 0, 4, false},     {ctTimeStamp, 0, 8, false},  {ctGuid, 8, 17, false},
  };
  // The indicator raises the minimum by one: a Float of 6 bytes passes without flag 8 and is
  // refused with it, where 7 is the least.
  for (const auto& c : cases) {
    ThvMemoryStream stream;
    // Saving a real definition gives each type its proper trailing fields, so the two overwritten
    // numbers are the only thing that can cause a refusal.
    TCvdColumnDef::CreateForType(static_cast<int16_t>(c.Type), "", 0)->SaveToStream(stream);
    // type (2), empty name (4), then the flags and the size
    ThvMemory::WriteInteger(stream.Memory(), 6, static_cast<int32_t>(c.Flags));
    // The name is empty, which fixes the positions: flags at 2 + 4 = 6 and size at 6 + 4 = 10. A
    // longer name would move both.
    ThvMemory::WriteSmallInt(stream.Memory(), 10, c.Size);
    stream.SetPosition(0);
    if (c.Refused) {
      EXPECT_THROW(TCvdColumnDef::CreateFromStream(stream), EhvStreamError)
          << c.Type << " size " << c.Size;
    } else {
      // An accepted size is kept as stored and not recomputed: a Float stays at 6 although a new
      // one has 8, and a Time with indicator stays at 9 where precision 4 alone would give 5.
      EXPECT_EQ(TCvdColumnDef::CreateFromStream(stream)->Size(), c.Size) << c.Type;
    }
  }
}

TEST_F(ColumnDefsWithDialect, ColumnRecordByType) {
  // One record is reused for all the calls, so values left from an earlier column would surface in
  // a later check.
  TCvdFieldSpec fieldSpec;
  TCvdStringColumnDef c("Kennz", 1, 0, ctChar);
  c.SetOffset(12);
  MakeColumnDefRecord(3, c, fieldSpec, 5);
  EXPECT_EQ(fieldSpec.ColumnNo, 3);
  // A Char is recorded as a String of length 1. Its size of 1 sets it apart, as a real String of
  // that length takes 2 bytes.
  EXPECT_EQ(fieldSpec.Type, ctString);
  EXPECT_EQ(fieldSpec.Length, 1);
  EXPECT_EQ(fieldSpec.Offset, 12);
  EXPECT_EQ(fieldSpec.Size, 1);

  TCvdStringColumnDef w("W", 40, 8 | 32, ctWideString);
  MakeColumnDefRecord(1, w, fieldSpec, 5);
  EXPECT_EQ(fieldSpec.Length, 40);
  EXPECT_EQ(fieldSpec.Flags, 40);
  EXPECT_EQ(fieldSpec.Size, 83);

  const std::vector<std::string> values = {"a", "b", "c"};
  MakeColumnDefRecord(1, TCvdEnumColumnDef("E", &values, 0, ctEnum), fieldSpec, 5);
  // ExtraText depends on the class: joined values for an enum, the display text for a record id,
  // the target table for a link or relation.
  EXPECT_EQ(fieldSpec.ExtraText, "a,b,c");
  MakeColumnDefRecord(1, TCvdRecordIdColumnDef("Nr", "Name", 0, ctAutoInc), fieldSpec, 5);
  EXPECT_EQ(fieldSpec.Length, 1);
  EXPECT_EQ(fieldSpec.ExtraText, "Name");
  MakeColumnDefRecord(1, TCvdAdlColumnDef("R", "Teile", 0, ctRelation), fieldSpec, 5);
  EXPECT_EQ(fieldSpec.ExtraText, "Teile");
  MakeColumnDefRecord(1, TCvdNumberColumnDef("F", 3, 0, ctFloat), fieldSpec, 5);
  // For Float and Time the length field carries the precision instead of a character count.
  EXPECT_EQ(fieldSpec.Length, 3);
  MakeColumnDefRecord(1, TCvdTimeColumnDef("T", 1, 0, ctTime), fieldSpec, 5);
  EXPECT_EQ(fieldSpec.Length, 1);
  MakeColumnDefRecord(1, TCvdColumnDef(std::string(50, 'n'), 0, ctLongInt), fieldSpec, 5);
  // The previous call left 1 here, so the zero shows that the length is reset for types that have
  // none.
  EXPECT_EQ(fieldSpec.Length, 0);
  EXPECT_EQ(fieldSpec.Name.size(), 40u);
}

TEST_F(ColumnDefsWithDialect, ColumnRecordExpressionText) {
  struct {
    const char16_t* Stored;
    int16_t Level;
    const char* Record;
  } cases[] = {
      {u"@$a + 1", 5, "@$a + 1"}, {u"$a + 1", 5, "$a + 1"}, {u"$a + 1", 4, "$a + 1"},
      {u"@$a + 1", 4, "$a + 1"},  {u"@", 5, "@"},
  };
  for (const auto& c : cases) {
    TCvdColumnDef def("c", 1, ctLongInt);
    def.SetExpression(TCvdCalculation::CreateFromText(Services(), c.Stored, c.Level));
    TCvdFieldSpec fieldSpec;
    MakeColumnDefRecord(1, def, fieldSpec, c.Level);
    // At level 5 a native text gets its "@" back, or it would be read as SQL next time. At level 4
    // text is native anyway, so the mark given at creation is not restored.
    EXPECT_EQ(fieldSpec.DefaultText, c.Record);
    // What the record holds reads back as the same dialect and text.
    auto again =
        TCvdCalculation::CreateFromText(Services(), os::AnsiToWide(fieldSpec.DefaultText), c.Level);
    EXPECT_EQ(again->IsSql(), def.Expression()->IsSql());
    EXPECT_EQ(again->Text(), def.Expression()->Text());
  }
  TCvdColumnDef longExpr("c", 0, ctLongInt);
  // Created at level 4, the text is native, yet the record is made for level 5 and so needs the
  // mark. The "@" comes first and counts toward the limit: it and 254 of the 300 digits remain.
  longExpr.SetExpression(TCvdCalculation::CreateFromText(Services(), std::u16string(300, u'1'), 4));
  TCvdFieldSpec fieldSpec;
  MakeColumnDefRecord(1, longExpr, fieldSpec, 5);
  EXPECT_EQ(fieldSpec.DefaultText.size(), 255u);
  EXPECT_EQ(fieldSpec.DefaultText[0], '@');
}

TEST(ColumnDefs, ColumnRecordKeepsTheRangeCheckFlag) {
  TCvdColumnDef def("Menge", kcfRangeCheck | kcfNullable, ctLongInt);
  TCvdFieldSpec first, second;
  // Two records are made from one definition to show that making the first does not change the
  // flags the second is read from.
  MakeColumnDefRecord(1, def, first, 5);
  MakeColumnDefRecord(1, def, second, 5);
  EXPECT_EQ(first.Flags, kcfRangeCheck | kcfNullable);
  EXPECT_EQ(second.Flags, first.Flags);
  EXPECT_EQ(def.Flags(), kcfRangeCheck | kcfNullable);
}

TEST(ColumnDefs, ListOwnsAndIndexesFromZero) {
  TCvdColumnDefs list;
  EXPECT_EQ(list.Add(std::make_unique<TCvdColumnDef>("a", 0, ctByte)), 0);
  EXPECT_EQ(list.Add(std::make_unique<TCvdColumnDef>("b", 0, ctByte)), 1);
  EXPECT_EQ(list.Items(1).Name(), "b");
  // Deleting moves the later columns down, so indexes held from Add no longer match: "b" goes from
  // 1 to 0, and 1 is then out of range and raises.
  list.Delete(0);
  EXPECT_EQ(list.Items(0).Name(), "b");
  EXPECT_THROW(list.Items(1), EhvPreconditionFailed);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace cvd
