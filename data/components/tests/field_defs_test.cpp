// Column kinds, their maps and the definition wrappers over the platform's
// field definitions.
#include <gtest/gtest.h>

#include "data/components/field_defs.h"
#include "platform/db/db_errors.h"

namespace cvd::data {
namespace {

using db::TFieldType;
using T = TCvdDataType;

// Each kind is taken to its engine code and its field type and back from both. The code leads back
// to the kind itself, but several kinds share a field type, so that way back can end at another
// kind: dtByte becomes ftSmallint and returns as dtSmallInt, while dtEnum, dtLink and dtRelation
// all return as dtString.
TEST(CvdDataTypes, EveryKindMapsToItsEngineCodeAndFieldTypeAndBack) {
  struct TRow {
    TCvdDataType Kind;
    std::int16_t Engine;
    TFieldType Field;
    TCvdDataType FromField;  // what the field type maps back to
  };
  const TRow rows[] = {
      {T::dtUnknown, -1, TFieldType::ftUnknown, T::dtUnknown},
      {T::dtString, 1, TFieldType::ftString, T::dtString},
      {T::dtInteger, 16, TFieldType::ftInteger, T::dtInteger},
      {T::dtSmallInt, 2, TFieldType::ftSmallint, T::dtSmallInt},
      {T::dtFloat, 3, TFieldType::ftFloat, T::dtFloat},
      {T::dtByte, 4, TFieldType::ftSmallint, T::dtSmallInt},
      {T::dtBoolean, 5, TFieldType::ftBoolean, T::dtBoolean},
      {T::dtDate, 6, TFieldType::ftDate, T::dtDate},
      {T::dtMemo, 7, TFieldType::ftMemo, T::dtMemo},
      {T::dtEnum, 8, TFieldType::ftString, T::dtString},
      {T::dtAutoInc, 9, TFieldType::ftAutoInc, T::dtAutoInc},
      {T::dtLink, 10, TFieldType::ftString, T::dtString},
      {T::dtBlob, 11, TFieldType::ftBlob, T::dtBlob},
      {T::dtTime, 13, TFieldType::ftTime, T::dtTime},
      {T::dtRelation, 12, TFieldType::ftString, T::dtString},
      {T::dtDateTime, 17, TFieldType::ftDateTime, T::dtDateTime},
      {T::dtWideString, 18, TFieldType::ftWideString, T::dtWideString},
      {T::dtWideMemo, 19, TFieldType::ftBlob, T::dtBlob},
      {T::dtLargeInt, 20, TFieldType::ftLargeint, T::dtLargeInt},
      {T::dtGuid, 21, TFieldType::ftGuid, T::dtGuid},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.Kind));
    EXPECT_EQ(DataTypeToEngineType(r.Kind), r.Engine);
    EXPECT_EQ(DataTypeToFieldType(r.Kind), r.Field);
    EXPECT_EQ(FieldTypeToDataType(r.Field), r.FromField);
    // dtUnknown has -1 in place of a code, so its row has no way back from the engine to check.
    if (r.Engine > 0) {
      EXPECT_EQ(EngineTypeToDataType(r.Engine), r.Kind);
    }
  }
  // No kind maps to these two field types, so the rows above cannot reach them; they are only ever
  // read, never produced.
  EXPECT_EQ(FieldTypeToDataType(TFieldType::ftWord), T::dtInteger);
  EXPECT_EQ(FieldTypeToDataType(TFieldType::ftGraphic), T::dtBlob);
}

TEST(CvdDataTypes, CodesWithoutAKindOfTheirOwnAreNeverReadAsDates) {
  // Char is a one-character string; the other codes have no field form.
  EXPECT_EQ(EngineTypeToDataType(0), T::dtString);
  // 14 and 15 are gaps between the codes in use, 22 and above lie past the highest one, 21, and -1
  // is what dtUnknown itself gives.
  for (std::int16_t code : {14, 15, 22, 25, 100, -1})
    EXPECT_EQ(EngineTypeToDataType(code), T::dtUnknown) << code;
  // The map indexes by the value's low seven bits.
  EXPECT_EQ(DataTypeToEngineType(static_cast<TCvdDataType>(128 + 2)), 16);
}

class CvdFieldDefs : public ::testing::Test {
 protected:
  // The wrapper list is built over this one, so it has to be declared first: members are
  // constructed in this order and destroyed in reverse.
  db::TFieldDefs platform;
  TCvdFieldDefs defs{nullptr, platform};
};

// A wrapper stores its kind, but the stored kind counts only while it maps to the field type the
// platform definition has now. dtLink maps to ftString; once the platform says ftInteger, the kind
// is worked out from the field type and becomes dtInteger.
TEST_F(CvdFieldDefs, AKindSurvivesWhileItsFieldTypeMatchesAndGivesWayWhenNot) {
  TCvdFieldDef& link = defs.Add("Kunde", T::dtLink, false, 255);
  EXPECT_EQ(platform.Items(0).DataType, TFieldType::ftString);
  EXPECT_EQ(defs.Items(0).DataTypeCvd(), T::dtLink);
  EXPECT_EQ(&defs.Items(0), &link);
  platform.Items(0).DataType = TFieldType::ftInteger;
  EXPECT_EQ(defs.Items(0).DataTypeCvd(), T::dtInteger);
  // A wide memo looks like a blob to the platform: only its stored kind
  // tells them apart, and a blob field type read back is a blob.
  TCvdFieldDef& memo = defs.Add("Text", T::dtWideMemo);
  EXPECT_EQ(memo.GetFieldDef().DataType, TFieldType::ftBlob);
  EXPECT_EQ(memo.DataTypeCvd(), T::dtWideMemo);
  EXPECT_EQ(FieldTypeToDataType(memo.GetFieldDef().DataType), T::dtBlob);
  // Setting a kind writes its field type through to the platform definition, so the two agree
  // again.
  memo.SetDataTypeCvd(T::dtDate);
  EXPECT_EQ(memo.GetFieldDef().DataType, TFieldType::ftDate);
}

TEST_F(CvdFieldDefs, WrappersAreMadeOnFirstUseAndFoundByNameOnlyThen) {
  // Added past the wrapper list, these definitions have no wrapper yet, though Count and IndexOf
  // already see them.
  platform.Add("Nr", TFieldType::ftInteger, 0, true);
  platform.Add("Name", TFieldType::ftString, 30);
  EXPECT_EQ(defs.Count(), 2);
  // This has to stand before Items(1), which makes the wrapper that Find then returns, whatever
  // the case of the name.
  EXPECT_EQ(defs.Find("Name"), nullptr);
  EXPECT_EQ(defs.IndexOf("name"), 1);
  TCvdFieldDef& name = defs.Items(1);
  EXPECT_EQ(defs.Find("NAME"), &name);
  EXPECT_EQ(defs.FindByID(platform.Items(1).ID()), &name);
  EXPECT_EQ(name.Size(), 30);
  EXPECT_TRUE(defs.Items(0).Required());
  EXPECT_FALSE(defs.Items(0).Nullable());
  // Nullable is the opposite of Required and is kept in the platform definition, so the change
  // shows there.
  name.SetNullable(false);
  EXPECT_TRUE(platform.Items(1).Required());
  // The text is compared too, which EXPECT_THROW would not do; FAIL covers the case that nothing
  // is raised.
  try {
    defs.FieldDefByName("Fehlt");
    FAIL();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Feld Fehlt nicht gefunden");
  }
  EXPECT_EQ(defs.IndexOf("Fehlt"), -1);
}

TEST_F(CvdFieldDefs, AWrapperWhosePlatformDefinitionWentRaises) {
  TCvdFieldDef& def = defs.Add("Weg", T::dtString, false, 10);
  // The wrapper outlives the definition it stands for, so the reference stays usable and each
  // access has to notice the loss.
  platform.Clear();
  try {
    (void)def.Size();
    FAIL();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "FieldDef does not exist.");
  }
  // Even the kind, which the wrapper stores itself, cannot be given without a field type to
  // compare it with.
  EXPECT_THROW(def.DataTypeCvd(), db::EDatabaseError);
}

TEST_F(CvdFieldDefs, AddWithoutSizeKeepsThePlatformSizeAndSetsDefaultsByKind) {
  TCvdFieldDef& a = defs.Add("A", T::dtString, true, 0);
  EXPECT_EQ(a.Size(), 0);
  EXPECT_TRUE(a.Required());
  EXPECT_EQ(defs.Add("Id", T::dtAutoInc).ExtraText, "$1");
  EXPECT_EQ(defs.Add("Farbe", T::dtEnum).ExtraText, "one,two,three");
  EXPECT_EQ(platform.Count(), 3);
}

TEST_F(CvdFieldDefs, AssignCopiesEveryDefinitionWithItsKind) {
  TCvdFieldDef& e = defs.Add("Farbe", T::dtEnum, false, 20);
  e.ExtraText = "rot,gruen";
  e.ColumnNo = 3;
  e.Flags = kCvdFlagNullable;
  e.CalcExpression = "'rot'";
  defs.Add("Nr", T::dtInteger, true);
  db::TFieldDefs otherPlatform;
  TCvdFieldDefs copy{nullptr, otherPlatform};
  // This entry has to be gone after Assign, which replaces the list: two definitions are counted,
  // not three.
  copy.Add("Alt", T::dtDate);
  copy.Assign(defs);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(0).Name(), "Farbe");
  EXPECT_EQ(copy.Items(0).DataTypeCvd(), T::dtEnum);
  EXPECT_EQ(copy.Items(0).ExtraText, "rot,gruen");
  EXPECT_EQ(copy.Items(0).ColumnNo, 3);
  EXPECT_EQ(copy.Items(0).Flags, kCvdFlagNullable);
  EXPECT_EQ(copy.Items(0).CalcExpression, "'rot'");
  EXPECT_EQ(copy.Items(0).Size(), 20);
  EXPECT_TRUE(copy.Items(1).Required());
  // From platform definitions: the kind follows the field type.
  db::TFieldDefs plain;
  plain.Add("Id", TFieldType::ftAutoInc);
  plain.Add("Text", TFieldType::ftString, 12);
  // The first entry was an enum with its own ExtraText; nothing of it may remain, and the AutoInc
  // gets the default "$1" as it would from Add.
  copy.Assign(plain);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(0).DataTypeCvd(), T::dtAutoInc);
  EXPECT_EQ(copy.Items(0).ExtraText, "$1");
  EXPECT_EQ(copy.Items(1).DataTypeCvd(), T::dtString);
  EXPECT_EQ(copy.Items(1).Size(), 12);
}

TEST(CvdDefinitionLists, ForeignKeysAndFullTextIndexesCopyEveryProperty) {
  TCvdForeignKeyDefs keys(nullptr);
  TCvdForeignKeyDef& k = keys.Add();
  k.Name = "fk";
  k.ParentTableName = "Eltern";
  k.ParentFields = "Nr";
  k.ChildFields = "ENr";
  k.DeleteAction = TCvdForeignKeyAction::tiaCascade;
  TCvdForeignKeyDefs other(nullptr);
  other.Add();
  other.Add();
  other.Assign(keys);
  ASSERT_EQ(other.Count(), 1);
  EXPECT_EQ(other.Items(0).ParentTableName, "Eltern");
  EXPECT_EQ(other.Items(0).DeleteAction, TCvdForeignKeyAction::tiaCascade);
  // UpdateAction was not set on the source, so this is the default value.
  EXPECT_EQ(other.Items(0).UpdateAction, TCvdForeignKeyAction::tiaReject);

  TCvdFulltextIndexDefs indexes(nullptr);
  TCvdFulltextIndexDef& f = indexes.Add();
  f.Name = "ft";
  f.Fields = "Text;Titel";
  f.Options = static_cast<std::uint8_t>(TCvdFulltextIndexOption::tfoUpdateDictionary);
  f.MinRelevance = -3;
  int updates = 0;
  TCvdFulltextIndexDefs copy(nullptr);
  // The handler is set before Assign and the source list has none, so a handler lost in copying
  // would show as 0 updates. One call is expected from Assign and Update together.
  copy.OnUpdate = [&](TCvdFulltextIndexDefs&) { ++updates; };
  copy.Assign(indexes);
  copy.Update();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(copy.Items(0).Fields, "Text;Titel");
  EXPECT_EQ(copy.Items(0).MinRelevance, -3);
  EXPECT_EQ(copy.Items(0).Options, 1);
}

}  // namespace
}  // namespace cvd::data
