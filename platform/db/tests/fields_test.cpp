// Fields over their native buffer forms, conversions, validation, field
// creation and binding, lookup fields.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/db/testing/mem_dataset.h"

namespace cvd::db {
namespace {

// Drives fields through an in-memory data set: values go in through the typed setters and come
// back as raw bytes, converted values or display text. Most tests start from one closed data set
// with fifteen field definitions, open it and append a row, because a field needs a row in an
// editing state before it takes a value. Tests of refused values and text handling cancel that row
// at the end. Binding is checked by adding persistent fields before Open, and lookup fields by
// joining two small data sets on a key.
std::unique_ptr<TMemDataSet> AllTypes() {
  auto ds = std::make_unique<TMemDataSet>();
  ds->SetName("Typen");
  TFieldDefs& d = ds->FieldDefs();
  d.Add("S", TFieldType::ftString, 5);
  d.Add("W", TFieldType::ftWideString, 4);
  d.Add("Small", TFieldType::ftSmallint);
  d.Add("Int", TFieldType::ftInteger);
  d.Add("Wrd", TFieldType::ftWord);
  d.Add("Bool", TFieldType::ftBoolean);
  d.Add("F", TFieldType::ftFloat);
  d.Add("D", TFieldType::ftDate);
  d.Add("T", TFieldType::ftTime);
  d.Add("DT", TFieldType::ftDateTime);
  d.Add("Auto", TFieldType::ftAutoInc).Attributes |= faReadonly;
  d.Add("Big", TFieldType::ftLargeint);
  d.Add("G", TFieldType::ftGuid);
  d.Add("WM", TFieldType::ftWideMemo);
  d.Add("Bild", TFieldType::ftGraphic);
  return ds;
}

// T must be exactly as wide as the field's native form, because GetData fills v through an untyped
// pointer. The size is therefore compared before the read, and a null field fails the second
// check.
template <class T>
T Native(TField& f) {
  T v{};
  EXPECT_EQ(f.DataSize(), static_cast<int>(sizeof v));
  EXPECT_TRUE(f.GetData(&v));
  return v;
}

TEST(DbFields, EachTypeKeepsItsNativeBufferForm) {
  auto ds = AllTypes();
  ds->Open();
  ds->Append();
  TDateTime day = EncodeDate(2024, 2, 29);
  TDateTime noon{day.Value + 0.5};
  // Eight characters go into a field of size 5, and the surplus is cut off rather than refused:
  // "abcde" is stored.
  ds->FieldByName("S").SetAsString("abcdefgh");
  ds->FieldByName("W").SetAsWideString(u"\u20ACuro");
  ds->FieldByName("Small").SetAsInteger(-7);
  ds->FieldByName("Int").SetAsString("123456");
  ds->FieldByName("Wrd").SetAsInteger(65535);
  ds->FieldByName("Bool").SetAsBoolean(true);
  ds->FieldByName("F").SetAsFloat(2.5);
  ds->FieldByName("D").SetAsDateTime(noon);
  ds->FieldByName("T").SetAsDateTime(noon);
  ds->FieldByName("DT").SetAsDateTime(noon);
  ds->FieldByName("Big").SetAsLargeInt(std::int64_t{1} << 40);
  ds->FieldByName("G").SetAsString("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  ds->FieldByName("WM").SetAsWideString(u"\u00E4\u20AC");
  ds->Post();

  char s[6];
  // DataSize counts the terminator: 5 characters plus one zero byte. The wide field below likewise
  // takes (4 + 1) * 2 = 10 bytes.
  ASSERT_EQ(ds->FieldByName("S").DataSize(), 6);
  ds->FieldByName("S").GetData(s);
  EXPECT_EQ(std::string(s, 6), std::string("abcde\0", 6));
  EXPECT_EQ(ds->FieldByName("S").AsString(), "abcde");
  char16_t w[5];
  ASSERT_EQ(ds->FieldByName("W").DataSize(), 10);
  ds->FieldByName("W").GetData(w);
  EXPECT_EQ(std::u16string(w, 5), std::u16string(u"\u20ACuro\0", 5));
  // The narrow form is Windows-1252, where the euro sign is the single byte 80 hex.
  EXPECT_EQ(ds->FieldByName("W").AsString(), "\x80uro");
  EXPECT_EQ(Native<std::int16_t>(ds->FieldByName("Small")), -7);
  EXPECT_EQ(Native<std::int32_t>(ds->FieldByName("Int")), 123456);
  EXPECT_EQ(Native<std::uint16_t>(ds->FieldByName("Wrd")), 65535);
  EXPECT_EQ(Native<std::int16_t>(ds->FieldByName("Bool")), 1);
  EXPECT_EQ(Native<double>(ds->FieldByName("F")), 2.5);
  // Date: days since 0001-01-01 plus one; time: ms since midnight;
  // date-time: the time stamp in ms.
  EXPECT_EQ(Native<std::int32_t>(ds->FieldByName("D")), 693594 + 45351);
  EXPECT_EQ(Native<std::int32_t>(ds->FieldByName("T")), 12 * 3600 * 1000);
  // The day number is 693594 + 45351 = 738945, so the stamp is 738945 * 86400000 + 43200000 =
  // 63844891200000 ms. That is below 2^53, so a double holds it exactly and equality is a fair
  // test.
  EXPECT_EQ(Native<double>(ds->FieldByName("DT")), (693594.0 + 45351) * 86400000.0 + 43200000.0);
  // The field was given noon, but a date field keeps only the day, so the half day is gone.
  EXPECT_EQ(ds->FieldByName("D").AsDateTime().Value, day.Value);
  EXPECT_EQ(ds->FieldByName("T").AsString(), "12:00:00");
  EXPECT_EQ(ds->FieldByName("DT").AsDateTime().Value, noon.Value);
  EXPECT_EQ(ds->FieldByName("DT").AsString(), "2024-02-29 12:00:00");
  EXPECT_EQ(Native<std::int64_t>(ds->FieldByName("Big")), std::int64_t{1} << 40);
  char g[39];
  ASSERT_EQ(ds->FieldByName("G").DataSize(), 39);
  ds->FieldByName("G").GetData(g);
  EXPECT_EQ(std::string(g), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(ds->FieldByName("WM").AsWideString(), u"\u00E4\u20AC");
  EXPECT_EQ(ds->FieldByName("WM").AsString(), "\xE4\x80");
  // Outside callers get dates as TDateTime.
  double asDateTime = 0;
  ASSERT_TRUE(ds->FieldByName("D").GetData(&asDateTime, false));
  EXPECT_EQ(asDateTime, day.Value);
  EXPECT_EQ(ds->FieldByName("Big").Value().Type(), TVarType::Int64);
  EXPECT_TRUE(ds->FieldByName("Bild").IsNull());
  EXPECT_TRUE(ds->FieldByName("Bild").Value().IsNull());
  EXPECT_TRUE(ds->FieldByName("Auto").ReadOnly);
}

TEST(DbFields, BadValuesAreRefusedAndLeaveTheOldOne) {
  auto ds = AllTypes();
  ds->Open();
  ds->Append();
  ds->FieldByName("Small").SetAsInteger(5);
  struct TBad {
    const char* field;
    TVariant value;
  };
  // Each value fails in its own way: 40000 is above the 16-bit limit of 32767, -1 is below an
  // unsigned word, 2^33 does not fit 32 bits, and day -700000 lies before 0001-01-01 because
  // -700000 + 693594 is negative. The others are text that does not parse.
  const TBad bad[] = {
      {"Small", TVariant(40000)},       {"Wrd", TVariant(-1)},      {"Int", TVariant("zwölf")},
      {"Int", TVariant(std::int64_t{1} << 33)}, {"G", TVariant("{nicht}")}, {"Bool", TVariant("vielleicht")},
      {"D", TVariant(TDateTime{-700000})}, {"F", TVariant("1.5.3")},
  };
  for (const TBad& b : bad) {
    SCOPED_TRACE(b.field);
    TVariant before = ds->FieldByName(b.field).Value();
    EXPECT_ANY_THROW(ds->FieldByName(b.field).SetValue(b.value));
    // Small still holds 5 here while the other fields are null, so both a value and a null must
    // survive a refusal.
    EXPECT_TRUE(ds->FieldByName(b.field).Value() == before);
  }
  EXPECT_THROW(ds->FieldByName("Auto").SetAsInteger(3), EDatabaseError);
  TIntegerField& small = static_cast<TIntegerField&>(ds->FieldByName("Small"));
  small.MinValue = 1;
  small.MaxValue = 10;
  try {
    small.SetAsInteger(11);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "11 is not a valid value for field 'Small'. The allowed range is 1 to 10");
  }
  // OnValidate sees the new value before it is written, and may refuse it.
  small.OnValidate = [](TField& f) {
    std::int16_t v = 0;
    // The validating buffer holds the native form, two bytes for a smallint, so the copy must
    // match that width.
    std::memcpy(&v, f.ValidatingBuffer(), 2);
    if (v == 9) DatabaseError("keine Neun");
  };
  // 9 lies within the range 1 to 10, so only the handler can refuse it.
  EXPECT_THROW(small.SetAsInteger(9), EDatabaseError);
  EXPECT_EQ(small.AsInteger(), 5);
  small.SetAsInteger(8);
  EXPECT_EQ(small.AsInteger(), 8);
  ds->Cancel();
}

TEST(DbFields, TextEventsBooleanTextsAndConversions) {
  auto ds = AllTypes();
  ds->Open();
  ds->Append();
  auto& b = static_cast<TBooleanField&>(ds->FieldByName("Bool"));
  b.DisplayValues = "Ja;Nein";
  // A leading part of a display text is enough, in any case: "n" selects "Nein".
  b.SetAsString("n");
  EXPECT_FALSE(b.AsBoolean());
  EXPECT_EQ(b.AsString(), "Nein");
  b.SetText("JA");
  EXPECT_EQ(b.DisplayText(), "Ja");
  TField& f = ds->FieldByName("F");
  f.OnGetText = [](TField& field, std::string& text, bool display) {
    text = display ? field.AsString() + " EUR" : field.AsString();
  };
  // SetText goes through this handler, which doubles the number: 1.25 is stored as 2.5. It assigns
  // with SetAsFloat, which does not come back through OnSetText.
  f.OnSetText = [](TField& field, const std::string& text) { field.SetAsFloat(TVariant(text).AsFloat() * 2); };
  f.SetText("1.25");
  EXPECT_EQ(f.Text(), "2.5");
  EXPECT_EQ(f.DisplayText(), "2.5 EUR");
  EXPECT_EQ(f.AsInteger(), 2);  // half to even
  ds->FieldByName("S").SetAsInteger(42);
  EXPECT_EQ(ds->FieldByName("S").AsInteger(), 42);
  EXPECT_EQ(ds->FieldByName("Int").AsString(), "");
  ds->FieldByName("Int").SetValue(TVariant(true));
  EXPECT_EQ(ds->FieldByName("Int").AsInteger(), 1);
  // Empty text clears a numeric field to null instead of failing to convert.
  ds->FieldByName("Int").SetAsString("");
  EXPECT_TRUE(ds->FieldByName("Int").IsNull());
  EXPECT_TRUE(ds->FieldByName("Int").Value().IsNull());
  // Several fields take an array with one element per name, in the order of the list.
  ds->SetFieldValues("Small;Int", TVariant(TVariant::TArray{1, 2}));
  EXPECT_TRUE(ds->FieldValues("Small;Int") == TVariant(TVariant::TArray{1, 2}));
  ds->Cancel();
}

TEST(DbFields, PersistentFieldsMustMatchTheirDefinitions) {
  auto ds = AllTypes();
  ds->AddField<TStringField>("Int", TFieldKind::fkData, 10);
  try {
    ds->Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Typen: Type mismatch for field 'Int', expecting: String actual: Integer");
  }
  EXPECT_FALSE(ds->Active());
  // A failed Open must also unwind its internal state, not just leave the data set inactive.
  EXPECT_TRUE(ds->IsConsistent());

  auto other = AllTypes();
  other->AddField<TIntegerField>("Fehlt");
  EXPECT_THROW(other->Open(), EDatabaseError);
  EXPECT_FALSE(other->Active());

  auto third = AllTypes();
  TIntegerField& only = third->AddField<TIntegerField>("Int");
  third->Open();
  EXPECT_EQ(third->FieldCount(), 1);  // persistent data fields: no default fields
  // FieldNo is the position among the definitions, counted from 1, not among the fields: Int is
  // defined fourth but is the only field.
  EXPECT_EQ(only.FieldNo(), 4);
  EXPECT_THROW(third->AddField<TIntegerField>("Neu"), EDatabaseError);
  third->Close();
  // A persistent field outlives Close as the same object, so references to it stay good; the
  // default fields below are gone after Close.
  EXPECT_EQ(&third->FieldByName("Int"), &only);

  auto defaults = AllTypes();
  defaults->Open();
  EXPECT_EQ(defaults->FieldCount(), 15);
  defaults->Close();
  EXPECT_EQ(defaults->FieldCount(), 0);
}

TEST(DbFields, LookupFieldsFollowTheirKeyAndAreReadOnly) {
  TMemDataSet towns;
  towns.FieldDefs().Add("Plz", TFieldType::ftInteger);
  towns.FieldDefs().Add("Ort", TFieldType::ftString, 20);
  towns.Open();
  towns.AppendRecord({10115, "Berlin"});
  towns.AppendRecord({80331, "M\xFCnchen"});

  TMemDataSet people;
  people.FieldDefs().Add("Name", TFieldType::ftString, 20);
  people.FieldDefs().Add("Plz", TFieldType::ftInteger);
  // A lookup field is not a data field, so Open still creates the default fields Name and Plz
  // beside it.
  TStringField& town = people.AddField<TStringField>("Stadt", TFieldKind::fkLookup, 20);
  // Incomplete lookup information is found when the fields are bound.
  EXPECT_THROW(people.Open(), EDatabaseError);
  EXPECT_FALSE(people.Active());
  // The lookup reads towns while people is in use, so towns is declared first and destroyed last.
  town.LookupDataSet = &towns;
  town.KeyFields = "Plz";
  town.LookupKeyFields = "Plz";
  town.LookupResultField = "Ort";
  people.Open();
  people.AppendRecord({"Anna", 80331});
  // No town has this key, and the next row has no key at all; both must give a null lookup value,
  // not an error.
  people.AppendRecord({"Bert", 99999});
  people.AppendRecord({"Carl"});
  people.First();
  EXPECT_EQ(town.AsString(), "M\xFCnchen");
  people.Next();
  EXPECT_TRUE(town.IsNull());
  people.Next();
  EXPECT_TRUE(town.IsNull());
  people.Edit();
  // Assigning the key recalculates the lookup at once, before Post.
  people.FieldByName("Plz").SetAsInteger(10115);
  EXPECT_EQ(town.AsString(), "Berlin");
  EXPECT_THROW(town.SetAsString("Hamburg"), EDatabaseError);
  people.Post();
  EXPECT_EQ(town.AsString(), "Berlin");
}

}  // namespace
}  // namespace cvd::db
