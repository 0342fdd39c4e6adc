// Every column kind through the platform's fields, at table levels 4 and 5:
// null, the extremes, times at each precision, enumerations, GUIDs, links
// and relations.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cmath>
#include <map>

#include "data/components/field_text.h"
#include "data/components/testing/components_testing.h"

namespace cvd::data {
namespace {

using testing::Column;
using testing::TComponentsTest;

// Stores and rereads values in every column kind, running each fixture test once per table level.
// SetUp builds two tables: Ziel, which holds three words, and Werte, whose columns include a link
// and a relation into Ziel. Most tests write through Store, which posts a new record and leaves
// the cursor on it after a refresh, so the assertions that follow look at the stored record and
// not at the edit buffer. The two plain tests at the end need no database: they check the relation
// list and the locale formatting directly.
class CvdFieldValues : public TComponentsTest, public ::testing::WithParamInterface<uint16_t> {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    const uint8_t n = kCvdFlagNullable;
    // The target's id index is on Wort: link texts name its records.
    TCvdFieldSpec id = Column("Id", ctAutoInc);
    id.ExtraText = "Wort";
    // Ziel is made before Werte, whose Lk and R columns name it in their ExtraText.
    MakeTable({"Ziel", GetParam(), {Column("Wort", ctString, 20, n), id}, {}});
    TCvdFieldSpec e = Column("E", ctEnum, 0, n);
    e.ExtraText = "rot,gruen,blau";
    TCvdFieldSpec link = Column("Lk", ctLink, 0, n);
    link.ExtraText = "Ziel";
    TCvdFieldSpec rel = Column("R", ctRelation, 0, n);
    rel.ExtraText = "Ziel";
    // Order matters here: Lk is column 17 counted from 1, and the link test expects that number in
    // OnResolveLink. A column inserted before Lk shifts it. For T2, T3 and T4 the length argument
    // is the precision: minutes, seconds, milliseconds.
    MakeTable({"Werte", GetParam(),
               {Column("Id", ctAutoInc), Column("S", ctString, 10, n), Column("I", ctLongInt, 0, n),
                Column("SI", ctSmallInt, 0, n), Column("F", ctFloat, 0, n), Column("B", ctByte, 0, n),
                Column("Bo", ctBoolean, 0, n), Column("D", ctDate, 0, n), e, Column("T2", ctTime, 2, n),
                Column("T3", ctTime, 3, n), Column("T4", ctTime, 4, n), Column("TS", ctTimeStamp, 0, n),
                Column("W", ctWideString, 10, n), Column("L", ctLargeInt, 0, n), Column("G", ctGuid, 0, n), link,
                rel},
               {}});
    target = DataSet("Ziel");
    target->SetName("Ziele");
    target->Open();
    // Only Wort is given. The AutoInc column numbers the records 1, 2 and 3 in this order, which
    // the relations test relies on.
    for (const char* w : {"Apfel", "Birne", "Kirsche"}) target->AppendRecord({db::TVariant(w)});
    ds = DataSet("Werte");
    ds->Open();
  }
  void TearDown() override {
    // Both data sets are released while the base fixture is still up; its own TearDown comes last,
    // the reverse of SetUp.
    ds.reset();
    target.reset();
    TComponentsTest::TearDown();
  }

  // Writes through Set in a new record, posts, reads the record again.
  template <class F>
  void Store(F&& set) {
    // A field that the callable leaves alone stays null in the new record. Inside this template F
    // is the callable's type and hides the method F below.
    ds->Append();
    set();
    ds->Post();
    ds->Refresh();
    // The appended record stands at the end, so Last finds it again after the refresh.
    ds->Last();
  }
  db::TField& F(const char* name) { return ds->FieldByName(name); }

  std::unique_ptr<testing::TTestDataSet> target, ds;
};

TEST_P(CvdFieldValues, ANewRecordHoldsNullInEveryColumnButItsAutoInc) {
  Store([] {});
  EXPECT_EQ(ds->RecordCount(), 1);
  EXPECT_EQ(ds->GetRecordNumber(), 1);
  EXPECT_FALSE(F("Id").IsNull());
  // Names every column of Werte except Id; a column added to the table has to be added here too.
  for (const char* name : {"S", "I", "SI", "F", "B", "Bo", "D", "E", "T2", "T3", "T4", "TS", "W", "L", "G", "Lk", "R"})
    EXPECT_TRUE(F(name).IsNull()) << name;
}

TEST_P(CvdFieldValues, TheExtremesOfEachKindComeBackUnchanged) {
  struct TCase {
    const char* Column;
    db::TVariant Low, High;
  };
  const TCase cases[] = {
      {"S", db::TVariant(""), db::TVariant("zehn Zeich")},
      {"I", db::TVariant(INT32_MIN + 1), db::TVariant(INT32_MAX)},
      {"SI", db::TVariant(int32_t{-32768}), db::TVariant(int32_t{32767})},
      {"F", db::TVariant(-1.7e308), db::TVariant(2.2250738585072014e-308)},
      {"B", db::TVariant(int32_t{0}), db::TVariant(int32_t{255})},
      {"Bo", db::TVariant(false), db::TVariant(true)},
      {"D", db::TVariant(db::EncodeDate(1, 1, 1)), db::TVariant(db::EncodeDate(9999, 12, 31))},
      {"TS", db::TVariant(db::EncodeDate(1, 1, 1)),
       db::TVariant(db::TDateTime{db::EncodeDate(9999, 12, 31).Value + db::EncodeTime(23, 59, 59, 999).Value})},
      {"W", db::TVariant(std::u16string()), db::TVariant(std::u16string(u"\u20ACuro\u00E4\u4E2D\u6587!!"))},
      {"L", db::TVariant(INT64_MIN + 1), db::TVariant(INT64_MAX)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Column);
    for (const db::TVariant& v : {c.Low, c.High}) {
      Store([&] { F(c.Column).SetValue(v); });
      // This also holds for the empty texts of S and W, which must come back as values and not as
      // null.
      ASSERT_FALSE(F(c.Column).IsNull());
      // The variant's type picks the comparison: date-times may differ by a few units in the last
      // place, doubles must match exactly, and integers and booleans are compared through their
      // texts.
      switch (v.Type()) {
        case db::TVarType::DateTime: EXPECT_DOUBLE_EQ(F(c.Column).AsDateTime().Value, v.AsDateTime().Value); break;
        case db::TVarType::WideString: EXPECT_EQ(F(c.Column).AsWideString(), v.AsWideString()); break;
        case db::TVarType::Double: EXPECT_EQ(F(c.Column).AsFloat(), v.AsFloat()); break;
        default: EXPECT_EQ(F(c.Column).AsString(), v.AsString());
      }
    }
  }
  // An empty text is a text, a cleared one is null.
  Store([&] { F("S").SetAsString(""); });
  EXPECT_FALSE(F("S").IsNull());
  ds->Edit();
  F("S").Clear();
  ds->Post();
  EXPECT_TRUE(F("S").IsNull());
}

TEST_P(CvdFieldValues, ValuesOutsideTheColumnAreRefusedAndNothingIsStored) {
  // Known good values go in first, so the end of the test can show that no refused assignment
  // replaced them. D and G are left out and must still be null then.
  Store([&] {
    F("SI").SetAsInteger(5);
    F("B").SetAsInteger(7);
    F("E").SetAsString("blau");
    F("S").SetAsString("kurz");
    F("W").SetAsWideString(u"kurz");
  });
  ds->Edit();
  // A text longer than its column is refused, never cut.
  EXPECT_EQ(testing::DbText([&] { F("S").SetAsString("elf Zeichen"); }),
            "Der Text f\xFCr Feld S ist zu lang: 11 Zeichen, die Spalte fasst 10");
  // The limit must hold whichever string type arrives: wide text into the narrow column here, and
  // narrow text into the wide column two lines on.
  EXPECT_THROW(F("S").SetValue(db::TVariant(std::u16string(u"elf Zeichen"))), db::EDatabaseError);
  EXPECT_THROW(F("W").SetAsWideString(u"\u20AC und elf!!"), db::EDatabaseError);
  EXPECT_THROW(F("W").SetValue(db::TVariant("elf Zeichen")), db::EDatabaseError);
  EXPECT_THROW(F("SI").SetAsInteger(70000), db::EDatabaseError);
  EXPECT_THROW(F("B").SetAsInteger(300), db::EConvertError);
  EXPECT_THROW(F("B").SetAsInteger(-1), db::EConvertError);
  EXPECT_THROW(F("D").SetAsDateTime(db::TDateTime{-700000.0}), db::EConvertError);
  // Caught by hand because the message is checked as well as the type; FAIL ends the test if the
  // value is taken.
  try {
    F("E").SetAsString("lila");
    FAIL();
  } catch (const db::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'lila' ist kein g\xFCltiger Aufz\xE4hlungswert f\xFCr dieses Feld");
  }
  EXPECT_THROW(F("G").SetAsString("{kaputt}"), db::EConvertError);
  // All the refusals happened within one edit. The post must still succeed and write the earlier
  // values back.
  ds->Post();
  EXPECT_EQ(F("SI").AsInteger(), 5);
  EXPECT_EQ(F("B").AsInteger(), 7);
  EXPECT_EQ(F("E").AsString(), "blau");
  EXPECT_EQ(F("S").AsString(), "kurz");
  EXPECT_EQ(F("W").AsWideString(), u"kurz");
  EXPECT_TRUE(F("D").IsNull());
  EXPECT_TRUE(F("G").IsNull());
}

TEST_P(CvdFieldValues, TimesAreRoundedByPrecisionWithinTheDay) {
  const double t = db::EncodeTime(12, 34, 56, 789).Value;
  Store([&] {
    for (const char* c : {"T2", "T3", "T4"}) F(c).SetAsDateTime(db::TDateTime{t});
  });
  // A time is a fraction of a day, so multiplying by 86,400,000 gives milliseconds; llround
  // removes the floating-point remainder before the exact comparison.
  auto ms = [&](const char* c) { return std::llround(F(c).AsDateTime().Value * 86400000.0); };
  // 12:34:56.789 is past the half minute, so T2 goes up to 12:35, or 45,300,000 ms. T3 goes up to
  // 12:34:57, and T4 keeps all 789 ms.
  EXPECT_EQ(ms("T2"), ((12 * 60 + 35) * 60) * 1000LL);
  EXPECT_EQ(ms("T3"), ((12 * 60 + 34) * 60 + 57) * 1000LL);
  EXPECT_EQ(ms("T4"), ((12 * 60 + 34) * 60 + 56) * 1000LL + 789);
  // The last tenth of a second rounds to midnight of the same day.
  Store([&] { F("T3").SetAsDateTime(db::EncodeTime(23, 59, 59, 900)); });
  // Midnight is stored as 0, which must not be mistaken for null.
  EXPECT_FALSE(F("T3").IsNull());
  EXPECT_EQ(ms("T3"), 0);
  // 31 seconds round up to the next minute, 24:00, which wraps to 0 as well.
  Store([&] { F("T2").SetAsDateTime(db::EncodeTime(23, 59, 31, 0)); });
  EXPECT_EQ(ms("T2"), 0);
}

TEST_P(CvdFieldValues, EnumerationsGuidsAndTimeStampsKeepTheirTexts) {
  const std::string guid = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
  Store([&] {
    F("E").SetAsString("gruen");
    F("G").SetAsString(guid);
    F("TS").SetAsDateTime(db::TDateTime{db::EncodeDate(2024, 2, 29).Value + db::EncodeTime(13, 14, 15, 16).Value});
  });
  EXPECT_EQ(F("E").AsString(), "gruen");
  EXPECT_EQ(F("G").AsString(), guid);
  // The text ends at whole seconds, so the 16 ms stored above do not show in it.
  EXPECT_EQ(db::DateTimeToText(F("TS").AsDateTime()), "2024-02-29 13:14:15");
  ds->Edit();
  // An empty text clears an enumeration or a GUID to null, unlike the string column S, where it
  // stays an empty text.
  F("E").SetAsString("");
  F("G").SetAsString("");
  ds->Post();
  EXPECT_TRUE(F("E").IsNull());
  EXPECT_TRUE(F("G").IsNull());
}

TEST_P(CvdFieldValues, LinksAreWrittenByTextOrIdAndShownByTheTargetsText) {
  // Looks the ids up by word, so the expectations below do not depend on the numbers the engine
  // gave.
  std::map<std::string, int32_t> ids;
  for (target->First(); !target->Eof(); target->Next())
    ids[target->FieldByName("Wort").AsString()] = target->FieldByName("Id").AsInteger();
  Store([&] { F("Lk").SetAsString("Birne"); });
  EXPECT_EQ(ds->GetLinkRecordId(F("Lk")), ids["Birne"]);
  // The shown text is only required to be non-empty and to change with the link; the exact check
  // is on the record id.
  const std::string shown = F("Lk").AsString();
  EXPECT_FALSE(shown.empty());
  ds->Edit();
  ds->SetLinkRecordId(F("Lk"), ids["Kirsche"]);
  ds->Post();
  EXPECT_EQ(ds->GetLinkRecordId(F("Lk")), ids["Kirsche"]);
  EXPECT_NE(F("Lk").AsString(), shown);
  // A text the target does not have: OnResolveLink may name the record.
  ds->Edit();
  try {
    F("Lk").SetAsString("Zitrone");
    FAIL();
  } catch (const db::EConvertError& e) {
    EXPECT_STREQ(e.what(), "\"Zitrone\" ist kein g\xFCltiger Wert f\xFCr das Feld \"Lk\"");
  }
  int asked = 0;
  // The edit begun before the refusal is still open, so the same text can be tried again with the
  // handler in place. Setting id and leaving cancel false makes the link point to Apfel although
  // the text was Zitrone. The count shows that assignment and post together ask once.
  ds->OnResolveLink = [&](TCvdDataSet&, int fieldNo, const std::u16string& text, int32_t& id, bool& cancel) {
    ++asked;
    EXPECT_EQ(fieldNo, 17);
    EXPECT_EQ(text, u"Zitrone");
    id = ids["Apfel"];
    cancel = false;
  };
  F("Lk").SetAsString("Zitrone");
  ds->Post();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ds->GetLinkRecordId(F("Lk")), ids["Apfel"]);
  // S is no link column, so asking for its link id raises an error instead of returning 0, the
  // result for a null link below.
  EXPECT_THROW(ds->GetLinkRecordId(F("S")), db::EDatabaseError);
  ds->Edit();
  F("Lk").Clear();
  ds->Post();
  EXPECT_TRUE(F("Lk").IsNull());
  EXPECT_EQ(ds->GetLinkRecordId(F("Lk")), 0);
}

TEST_P(CvdFieldValues, RelationsAreReadFromAndWrittenToTheirPairTableAtPost) {
  std::map<std::string, int32_t> ids;
  for (target->First(); !target->Eof(); target->Next())
    ids[target->FieldByName("Wort").AsString()] = target->FieldByName("Id").AsInteger();
  // Ids start at 1 even with the start value 0: 0 is an empty entry.
  EXPECT_EQ(ids["Apfel"], 1);
  EXPECT_EQ(ids["Birne"], 2);
  EXPECT_EQ(ids["Kirsche"], 3);
  // A slash separates the items of a relation's text.
  Store([&] { F("R").SetAsString("Apfel/Kirsche"); });
  EXPECT_EQ(F("R").AsString(), "Apfel/Kirsche");
  // A second data set reads the pairs from the engine, not from a cache.
  auto other = DataSet("Werte");
  other->SetName("Andere");
  other->Open();
  other->Last();
  EXPECT_EQ(other->FieldByName("R").AsString(), "Apfel/Kirsche");
  ds->Edit();
  F("R").SetAsString("Birne");
  // Nothing is written before the post.
  other->Refresh();
  other->Last();
  EXPECT_EQ(other->FieldByName("R").AsString(), "Apfel/Kirsche");
  ds->Post();
  // Closed and opened again, so the second data set loads its records anew after the post.
  other->Close();
  other->Open();
  other->Last();
  EXPECT_EQ(other->FieldByName("R").AsString(), "Birne");
  // An item the target does not have changes nothing.
  ds->Edit();
  EXPECT_THROW(F("R").SetAsString("Apfel/Zitrone"), db::EConvertError);
  // The refused text names one valid item, Apfel, yet the field keeps its whole earlier value
  // rather than a part of the new one.
  EXPECT_EQ(F("R").AsString(), "Birne");
  ds->Cancel();
  ds->Edit();
  F("R").Clear();
  // Assigning an empty text after Clear must leave the relation null, not turn it into an empty
  // value.
  F("R").SetAsString("");
  ds->Post();
  other->Close();
  other->Open();
  other->Last();
  EXPECT_TRUE(other->FieldByName("R").IsNull());
}

// What a user types and reads: German numbers and dates through the locale
// settings, ISO still read, and one German refusal naming the field that
// leaves the stored value alone.
TEST_P(CvdFieldValues, TypedTextIsReadAndShownInTheLocalesForms) {
  struct TCase {
    const char* column;
    const char* typed;
    const char* refusal;  // null: taken
    const char* edit;     // the edit text read back
  };
  // In "1.234,50" the point groups thousands and the comma marks the decimals; the edit text drops
  // both the grouping and the trailing zero, giving "1234,5". "0.25" is still read as a quarter,
  // while "1.234" in the integer column is 1234. A time typed without seconds comes back with
  // ":00".
  const TCase cases[] = {
      {"F", "3,5", nullptr, "3,5"},
      {"F", "1.234,50", nullptr, "1234,5"},
      {"F", "0.25", nullptr, "0,25"},
      {"F", "12x", "F: \"12x\" ist keine g\xFCltige Zahl.", nullptr},
      {"I", "1.234", nullptr, "1234"},
      {"I", "3,5", "I: \"3,5\" ist keine g\xFCltige Zahl.", nullptr},
      {"D", "24.12.2025", nullptr, "24.12.2025"},
      {"D", "2025-12-24", nullptr, "24.12.2025"},
      {"D", "1.3.2024", nullptr, "01.03.2024"},
      {"D", "31.02.2024", "D: \"31.02.2024\" ist kein g\xFCltiges Datum.", nullptr},
      {"TS", "24.12.2025 14:30", nullptr, "24.12.2025 14:30:00"},
      {"TS", "2025-12-24 08:15:30", nullptr, "24.12.2025 08:15:30"},
      {"T3", "14:30", nullptr, "14:30:00"},
      {"T3", "25:61", "T3: \"25:61\" ist keine g\xFCltige Zeitangabe.", nullptr},
  };
  for (const TCase& c : cases) {
    ds->Append();
    if (c.refusal == nullptr) {
      F(c.column).SetText(c.typed);
      ds->Post();
      ds->Refresh();
      ds->Last();
      EXPECT_EQ(F(c.column).Text(), c.edit) << c.column << " " << c.typed;
    } else {
      try {
        F(c.column).SetText(c.typed);
        // Unlike FAIL this does not leave the test, so the Cancel below still runs and the
        // remaining cases follow.
        ADD_FAILURE() << c.typed << " was taken";
      } catch (const db::EConvertError& e) {
        EXPECT_STREQ(e.what(), c.refusal);
      }
      // The record is new, so the field was null before the refused text and must be so
      // afterwards.
      EXPECT_TRUE(F(c.column).IsNull()) << c.typed;
      ds->Cancel();
    }
  }
  // The display format's decimals, and the fixed forms scripts and exports
  // read stay as they were.
  Store([&] { F("F").SetText("1.234,5"); });
  // The pattern is written with a comma for grouping and a point for decimals, but the output
  // takes the locale's signs. It affects DisplayText and leaves AsString at "1234.5".
  F("F").DisplayFormat = "#,##0.00";
  EXPECT_EQ(F("F").DisplayText(), "1.234,50");
  EXPECT_EQ(F("F").AsString(), "1234.5");
  Store([&] { F("D").SetText("24.12.2025"); });
  EXPECT_EQ(F("D").AsString(), "2025-12-24");
}

// The generator gives the runs readable suffixes, Level4 and Level5.
INSTANTIATE_TEST_SUITE_P(Levels, CvdFieldValues, ::testing::Values(uint16_t{4}, uint16_t{5}),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

}  // namespace
}  // namespace cvd::data

namespace cvd::data {
namespace {

TEST(CvdRelationLists, ClearingKeepsPlacesAndTheTextSkipsRemovedEntries) {
  TRelations list;
  // Setting place 2 of an empty list grows it to three places; those skipped hold null pointers.
  list.SetItem(2, 7, "sieben");
  ASSERT_EQ(list.List.size(), 3u);
  EXPECT_EQ(list.List[0], nullptr);
  EXPECT_EQ(list.List[2]->OldRecordId, -1);
  list.SetItem(0, 3, "drei");
  // The text follows the order of places, not the order of the calls, and passes over the empty
  // place 1.
  EXPECT_EQ(list.GetText(), "drei/sieben");
  list.ClearTargets();
  EXPECT_EQ(list.GetText(), "");
  // After ClearTargets only the place set again shows up in the text; "drei" at place 0 stays
  // gone.
  list.SetItem(2, 8, "acht");
  EXPECT_EQ(list.GetText(), "acht");
  list.Clear();
  // Clear empties the places but keeps their number.
  EXPECT_EQ(list.List.size(), 3u);
  EXPECT_EQ(list.List[2], nullptr);
}

// What a report prints of a computed value: the user's forms for numbers
// and dates, the value's own text otherwise.
TEST(LocaleValueText, NumbersAndDatesTakeTheLocaleFormsOtherValuesTheirOwn) {
  // A date at midnight prints without a time, while the added 0.5 day prints as 12:00:00. The
  // integer gets no thousands sign, "3.5 kg" keeps its point because it is text, and both null and
  // an unset variant give an empty text.
  const std::pair<db::TVariant, std::string> cases[] = {
      {db::TVariant(2151.41), "2151,41"},
      {db::TVariant(-0.5), "-0,5"},
      {db::TVariant(db::EncodeDate(2025, 7, 3)), "03.07.2025"},
      {db::TVariant(db::TDateTime{db::EncodeDate(2025, 12, 24).Value + 0.5}), "24.12.2025 12:00:00"},
      {db::TVariant(int32_t{1234}), "1234"},
      {db::TVariant(std::string("3.5 kg")), "3.5 kg"},
      {db::TVariant::Null(), ""},
      {db::TVariant(), ""},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(LocaleValueText(value), text) << text;
}

}  // namespace
}  // namespace cvd::data
