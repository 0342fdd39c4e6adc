// TCvdTable over real engine tables: the data-set contract, indexes, key
// searches, master/detail both ways, filters and searches.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "platform/db/data_link.h"
#include "platform/db/testing/dataset_conformance.h"

namespace cvd::db {

// Gives the shared typed suite DataSetConformance what it needs to run against TCvdTable: how to
// make a filled set, how to make a detail set and link it, and which features to expect.
template <>
struct TConformanceTraits<data::TCvdTable> {
  using TSet = data::TCvdTable;
  // The set comes back closed, with only its database and table names set. The database name must
  // be the one Db() is created with.
  static std::unique_ptr<TSet> Open(const std::string& table) {
    auto ds = std::make_unique<TSet>();
    ds->SetDatabaseName("TableConformance");
    ds->SetTableName(table);
    return ds;
  }
  static data::testing::TConformanceDatabase& Db() {
    // A function-local static: the database is created at the first call and then shared by the
    // sets made here until the program ends.
    static data::testing::TConformanceDatabase d("TableConformance");
    return d;
  }
  static std::unique_ptr<TSet> Make(int rows) {
    return Db().Rows(&Open, rows);
  }
  static std::unique_ptr<TSet> MakeDetail(const std::vector<std::pair<int, std::string>>& rows) {
    return Db().Detail(&Open, rows);
  }
  static void LinkDetail(TSet& detail, TDataSource& master, const std::string& masterFields,
                         const std::string& detailFields) {
    detail.SetMasterSource(&master);
    detail.SetMasterFields(masterFields);
    detail.SetDetailFields(detailFields);
  }
  // TCvdTable takes no part in the suite's hook logging: the list is left untouched and false
  // returned. FailHook answers the same way.
  static bool LogHooks(TSet&, std::vector<std::string>*) { return false; }
  static bool FailHook(TSet&, const std::string&) { return false; }
  // Blob streams are not built yet; bookmarks are the engine's record
  // numbers, which it gives again when its last record takes a deleted
  // one's place.
  static bool Supports(const std::string& feature) { return feature != "StableBookmarks"; }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Table, DataSetConformance, ::testing::Types<data::TCvdTable>);

}  // namespace cvd::db

namespace cvd::data {
namespace {

using testing::Column;
using testing::DbText;
using testing::TComponentsTest;
// Flag for columns that may stay empty. The columns declared without it in these tests are the
// AutoInc ones, which the engine fills itself.
constexpr uint8_t kNull = kCvdFlagNullable;

// Fixture for tests on real tables. People() creates and fills the usual one, Table() gives a
// further component on a table, Handle() goes to the engine directly, and Names() turns the
// visible records into one string to compare.
class CvdTableTest : public TComponentsTest {
 protected:
  // The table is returned closed, so a test can still set properties that an open table refuses.
  // The component name matters because error messages begin with it, as in "Tab: ...".
  std::unique_ptr<TCvdTable> Table(const std::string& name, const std::string& component = "Tab") {
    auto t = std::make_unique<TCvdTable>();
    t->SetName(component);
    t->SetDatabaseName(DatabaseName());
    t->SetTableName(name);
    return t;
  }
  // Opens the table past the component, for engine calls such as CreateIndex. The handle belongs
  // to the caller and not to a TCvdTable.
  int16_t Handle(const std::string& name) {
    return static_cast<int16_t>(database->OpenTableHandle(testing::Wide(name), u"", 0,
                                                          database->TableOpenMode(false, 15, TCvdFlushMode::tfmDefault)));
  }
  // Personen (Id AutoInc, Name String 20, Nr LongInt, Farbe Enum) with the given names.
  std::unique_ptr<TCvdTable> People(const std::vector<std::string>& names) {
    TCvdFieldSpec e = Column("Farbe", ctEnum, 0, kNull);
    e.ExtraText = "rot,gruen,blau";
    MakeTable({"Personen", 5,
               {Column("Id", ctAutoInc), Column("Name", ctString, 20, kNull), Column("Nr", ctLongInt, 0, kNull), e},
               {}});
    auto t = Table("Personen");
    t->Open();
    int nr = 0;
    // Id is passed empty so that the engine numbers it, and Nr counts from 1 in the order of the
    // names: {"Dora", "Anna"} gives Dora 1 and Anna 2. The table stays open on the record appended
    // last.
    for (const std::string& n : names) t->AppendRecord({db::TVariant(), db::TVariant(n), ++nr, db::TVariant("rot")});
    return t;
  }
  std::string Names(TCvdTable& t, const char* field = "Name") {
    std::string out;
    // Walks the set itself, so afterwards the cursor stands at the end and a test that needs a
    // certain record must move there again. An empty value at the start leaves no comma, because
    // out is still empty then.
    for (t.First(); !t.Eof(); t.Next()) out += (out.empty() ? "" : ",") + t.FieldByName(field).AsString();
    return out;
  }
};

TEST_F(CvdTableTest, PropertiesRefuseWhatTheyCannotHold) {
  TCvdTable t;
  t.SetName("Ohne");
  t.SetDatabaseName(DatabaseName());
  EXPECT_EQ(DbText([&] { t.Open(); }), "No table name defined for \"Ohne\".");
  // Without a table name Exists answers false, where Open raises an error.
  EXPECT_FALSE(t.Exists());
  EXPECT_EQ(t.TableLevel, 4);
  // 0 and 6 are the neighbours of the valid range 1 to 5. A refused level must leave the old one,
  // 4, in place.
  for (int bad : {0, 6})
    EXPECT_EQ(DbText([&] { t.SetTableLevel(bad); }), "Ohne: G\xFCltige Tabellen-Level sind 1 bis 5");
  EXPECT_EQ(t.TableLevel, 4);
  struct TCase {
    int Level;
    const char* In;
    const char* Out;
  };
  // At levels 4 and 5 a trailing .ind is cut off in either case. At level 2 a bare name gains it,
  // so "byname" becomes "byname.ind", while "x.ndx" at level 3 already has an ending and stays. An
  // empty name stays empty.
  for (const TCase& c : {TCase{4, "kunden.IND", "kunden"}, TCase{5, "Nach_Name.ind", "Nach_Name"},
                         TCase{5, "plain", "plain"}, TCase{2, "byname", "byname.ind"}, TCase{3, "x.ndx", "x.ndx"},
                         TCase{1, "", ""}}) {
    t.SetTableLevel(c.Level);
    EXPECT_EQ(t.ResolveIndexName(c.In), c.Out) << c.Level << " " << c.In;
  }
  t.SetTableName("c:\\daten\\Kunden.DAT");
  // Directory and ending are dropped and the rest is put in capitals.
  EXPECT_EQ(t.GetBaseTableName(), "KUNDEN");
  // The detail's fields stand left of the equals sign and the master's on the right; an empty
  // master list still gives its brackets.
  EXPECT_EQ(TCvdTable::FormatLinkText("D", "A;B", "M", ""), "$D[$A,$B]=$M[]");
  auto p = People({"Anna"});
  EXPECT_TRUE(p->Exists());
  // People() returns an open table, so both setters must refuse. After Close the same SetReadOnly
  // call is accepted.
  EXPECT_THROW(p->SetReadOnly(true), db::EDatabaseError) << "only while inactive";
  EXPECT_THROW(p->SetTableName("Andere"), db::EDatabaseError);
  p->Close();
  EXPECT_TRUE(p->Exists());
  p->SetReadOnly(true);
  p->Open();
  EXPECT_FALSE(p->CanModify());
  EXPECT_EQ(p->FindAutoIncColumn("Personen"), "Id");
  EXPECT_NE(p->GetTableFileName().find("Personen"), std::string::npos);
  auto missing = Table("Fehlt");
  EXPECT_FALSE(missing->Exists());
  // With no such table the file name is put together from the database's directory, the table name
  // and ".dat". A name that already has a path and an ending is returned as it is.
  EXPECT_EQ(missing->GetTableFileName(), dir.EngineName() + "\\Fehlt.dat");
  missing->SetTableName("\\abs\\Fehlt.dbf");
  EXPECT_EQ(missing->GetTableFileName(), "\\abs\\Fehlt.dbf");
}

TEST_F(CvdTableTest, IndexesOrderTheCursorAndKeySearchesUseThem) {
  auto p = People({"Dora", "Anna", "Carl", "Bert"});
  p->Close();
  int16_t h = Handle("Personen");
  // The index is made through the engine while the component is closed; the component finds it
  // when it opens.
  ASSERT_EQ(CvdEng::CreateIndex(h, "nach_name", "Name", 0, 0, 0), 0) << LastError();
  // The ending is cut as in ResolveIndexName, so IndexName() reads back as plain "nach_name".
  p->SetIndexName("nach_name.IND");
  p->Open();
  EXPECT_EQ(p->IndexName(), "nach_name");
  EXPECT_EQ(Names(*p), "Anna,Bert,Carl,Dora");
  int found = p->IndexDefs().IndexOf("nach_name");
  // IndexOf gives a negative number for an unknown name; the ASSERT stops the test before Items
  // would use it.
  ASSERT_GE(found, 0);
  EXPECT_EQ(p->IndexDefs().Items(found).Fields, "Name");
  // Switching the order keeps the current record.
  p->Locate("Name", db::TVariant("Carl"), 0);
  // No index means the order in which the records were appended: Dora, Anna, Carl, Bert.
  p->SetIndexName("");
  EXPECT_EQ(p->FieldByName("Name").AsString(), "Carl");
  EXPECT_EQ(Names(*p), "Dora,Anna,Carl,Bert");
  EXPECT_EQ(DbText([&] { p->GotoKey(); }), "Tab: GotoKey ben\xF6tigt einen aktiven Index");
  EXPECT_EQ(DbText([&] { p->SetIndexName("gibtsnicht"); }), "Tab: Index gibtsnicht existiert nicht");
  p->Close();
  p->SetIndexName("nach_name");
  p->Open();
  p->First();
  // After SetKey, field assignments fill the search key and not the current record. GotoKey then
  // looks for exactly that key in the active index.
  p->SetKey();
  p->FieldByName("Name").SetAsString("Carl");
  EXPECT_TRUE(p->GotoKey());
  EXPECT_EQ(p->FieldByName("Name").AsString(), "Carl");
  p->First();
  p->SetKey();
  p->FieldByName("Name").SetAsString("Caesar");
  EXPECT_FALSE(p->GotoKey());
  EXPECT_EQ(p->FieldByName("Name").AsString(), "Anna") << "a failed GotoKey keeps the position";
  p->SetKey();
  // "Bz" sorts behind Bert and before Carl. GotoNearest goes to the first record at or behind the
  // key, which is Carl.
  p->FieldByName("Name").SetAsString("Bz");
  p->GotoNearest();
  EXPECT_EQ(p->FieldByName("Name").AsString(), "Carl");
  p->First();
  p->SetKey();
  p->FieldByName("Name").SetAsString("Zora");
  p->GotoNearest();
  EXPECT_EQ(p->FieldByName("Name").AsString(), "Dora") << "nothing nearer: the last record";
}

TEST_F(CvdTableTest, DescendingAndShortenedKeyFieldsAreBuiltAndReadBack) {
  auto p = People({"Dora", "Anna"});
  p->AddIndex("zwei", "Nr;Name", 0, "Name");
  // Update reads the definitions again from the table, so the checks see the index as the engine
  // describes it and not as AddIndex was called.
  p->IndexDefs().Update();
  int found = p->IndexDefs().IndexOf("zwei");
  ASSERT_GE(found, 0);
  EXPECT_EQ(p->IndexDefs().Items(found).Fields, "Nr;Name");
  EXPECT_EQ(p->IndexDefs().Items(found).DescFields, "Name");
  // A shortened key field, as the index dialog writes it, is built too.
  p->AddIndex("kurz", "Name:2;Nr", 0, "Name:2");
  p->IndexDefs().Update();
  EXPECT_GE(p->IndexDefs().IndexOf("kurz"), 0);
  p->SetIndexName("kurz");
  // The key is the first two letters of Name in descending order, so "Do" comes before "An".
  EXPECT_EQ(Names(*p), "Dora,Anna");
}

TEST_F(CvdTableTest, ALevelThreeTableWithAnAutoIncIsRestructuredKeepingItsRecords) {
  MakeTable({"Alt", 3, {Column("Nr", ctAutoInc), Column("Name", ctString, 20, kNull)}, {}});
  auto t = Table("Alt");
  t->Open();
  t->AppendRecord({db::TVariant(), db::TVariant("Anna")});
  // The column is added to the definitions of the open table only; AlterTable then brings the
  // stored table in line with them.
  t->FieldDefsCvd().Add("Neu", TCvdDataType::dtInteger);
  t->AlterTable();
  EXPECT_GE(t->FieldDefsCvd().IndexOf("Neu"), 0);
  ASSERT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(t->FieldByName("Name").AsString(), "Anna");
  // The restructure copies the AutoInc value with its record, so Anna still has number 1.
  EXPECT_EQ(t->FieldByName("Nr").AsInteger(), 1);
}

TEST_F(CvdTableTest, LocateBuildsQuotedConditionsThatFindExactlyTheirRecords) {
  auto p = People({"Meier", "O'Neil", "Schulz", ""});
  // People() leaves the cursor on its last record, so this edits number 4 and turns its empty
  // string into null for the search below.
  p->Edit();
  p->FieldByName("Name").Clear();
  p->Post();
  EXPECT_TRUE(p->Locate("Name", db::TVariant("Me"), db::loPartialKey));
  // loPartialKey adds the "*" that makes the engine compare only the beginning.
  EXPECT_EQ(p->LastSearchCondition, u"$Name='Me*'");
  EXPECT_EQ(p->FieldByName("Name").AsString(), "Meier");
  EXPECT_TRUE(p->Locate("Name", db::TVariant("O'Neil"), 0));
  // A quote inside the text is doubled, so it does not end the literal.
  EXPECT_EQ(p->LastSearchCondition, u"$Name='O''Neil'");
  EXPECT_EQ(p->FieldByName("Nr").AsInteger(), 2);
  EXPECT_TRUE(p->Locate("Name", db::TVariant::Null(), 0));
  // Null cannot be compared with a value, so the condition asks for an undefined field instead.
  EXPECT_EQ(p->LastSearchCondition, u"not $Name");
  EXPECT_EQ(p->FieldByName("Nr").AsInteger(), 4);
  // The array is matched to the field list by position, 3 to Nr and "Schulz" to Name, and the
  // parts are joined with "and".
  EXPECT_TRUE(p->Locate("Nr;Name", db::TVariant(db::TVariant::TArray{3, "Schulz"}), 0));
  EXPECT_EQ(p->LastSearchCondition, u"$Nr=3 and $Name='Schulz'");
  // Outside text never leaves its literal: on an enum it is one quoted
  // value that no record holds, on a number it is refused.
  const char* injection = "x' or 1=1 or 'a";
  EXPECT_FALSE(p->Locate("Farbe", db::TVariant(injection), 0));
  // Enum text is looked up in the column's value list. Text that is not in it becomes -1, a number
  // no record holds, and the failed search leaves the cursor on record 3.
  EXPECT_EQ(p->LastSearchCondition, u"$Farbe=-1");
  EXPECT_EQ(p->FieldByName("Nr").AsInteger(), 3);
  // "gruen" is a valid value but People() stores "rot" everywhere, so nothing is found either.
  EXPECT_FALSE(p->Locate("Farbe", db::TVariant("gruen"), 0));
  // The lookup ignores case: "Rot" is the first value of the list, hence 1. Since the records all
  // hold it, the search ends at Nr 1, which shows that it starts from the top and not from the
  // current record.
  EXPECT_TRUE(p->Locate("Farbe", db::TVariant("Rot"), 0));
  EXPECT_EQ(p->LastSearchCondition, u"$Farbe=1");
  EXPECT_EQ(p->FieldByName("Nr").AsInteger(), 1);
  p->Locate("Nr", db::TVariant(3), 0);
  EXPECT_EQ(p->FieldByName("Nr").AsInteger(), 3);
  EXPECT_THROW(p->Locate("Nr", db::TVariant(injection), 0), db::EConvertError);
  EXPECT_EQ(p->Lookup("Nr", db::TVariant(2), "Name").AsString(), "O'Neil");
  // A lookup that finds nothing returns null and raises no error.
  EXPECT_TRUE(p->Lookup("Nr", db::TVariant(99), "Name").IsNull());
  EXPECT_EQ(p->FieldByName("Nr").AsInteger(), 3) << "Lookup never moves";
}

TEST_F(CvdTableTest, LiteralsFollowTheKindOfTheColumn) {
  auto p = People({});
  TCvdFieldDefs& defs = p->FieldDefsCvd();
  // Changes the definition at index 1, Name, and returns it. It is the same object at each call,
  // so a later call overwrites the kind and precision set before. Only the definition in memory
  // changes, not the table.
  auto def = [&](TCvdDataType kind, int precision = 0) -> TCvdFieldDef& {
    TCvdFieldDef& d = defs.Items(1);
    d.SetDataTypeCvd(kind);
    d.SetPrecision(precision);
    return d;
  };
  // The whole part of the value is the day and the fraction the time of day, so adding the two
  // gives one moment.
  db::TDateTime stamp{db::EncodeDate(2024, 3, 9).Value + db::EncodeTime(7, 5, 3, 120).Value};
  EXPECT_EQ(TCvdDataSet::ValueToLiteral(db::TVariant(2.5), def(TCvdDataType::dtFloat)), u"2.500000000000000");
  EXPECT_EQ(TCvdDataSet::ValueToLiteral(db::TVariant(true), def(TCvdDataType::dtBoolean)), u"True");
  EXPECT_EQ(TCvdDataSet::ValueToLiteral(db::TVariant(stamp), def(TCvdDataType::dtDate)), u"09.03.2024");
  EXPECT_EQ(TCvdDataSet::ValueToLiteral(db::TVariant(stamp), def(TCvdDataType::dtDateTime)), u"09.03.2024_07:05:03.120");
  // The precision says how far the time is written: 1 stops at the hour, 2 at the minute, 3 at the
  // second, and 4 and 5 both reach the milliseconds.
  const std::u16string times[] = {u"07", u"07:05", u"07:05:03", u"07:05:03.120", u"07:05:03.120"};
  for (int p = 1; p <= 5; ++p)
    EXPECT_EQ(TCvdDataSet::ValueToLiteral(db::TVariant(stamp), def(TCvdDataType::dtTime, p)), times[p - 1]);
  // The column decides about the quotes, not the value: the integer 42 becomes '42' for a text
  // kind, while the text "7" below loses its quotes for an integer column.
  for (TCvdDataType text : {TCvdDataType::dtString, TCvdDataType::dtLink,
                            TCvdDataType::dtRelation, TCvdDataType::dtGuid, TCvdDataType::dtWideString})
    EXPECT_EQ(TCvdDataSet::ValueToLiteral(db::TVariant(int32_t{42}), def(text)), u"'42'");
  EXPECT_EQ(TCvdDataSet::ValueToLiteral(db::TVariant("7"), def(TCvdDataType::dtInteger)), u"7");
  EXPECT_THROW(TCvdDataSet::ValueToLiteral(db::TVariant("7 or 1=1"), def(TCvdDataType::dtInteger)), db::EConvertError);
  // Bytes have no reading as a number, so they are refused like text that is not a number.
  EXPECT_THROW(TCvdDataSet::ValueToLiteral(db::TVariant(db::TVariant::TBytes{1}), def(TCvdDataType::dtLargeInt)),
               db::EConvertError);
}

TEST_F(CvdTableTest, FiltersShowOrFindTheRecordsMeetingTheCondition) {
  auto p = People({"Anna", "Bert", "anton", "Carl", "Axel"});
  // The filter is an SQL search condition; a trailing "*" compares a prefix
  // unless foNoPartialCompare is set.
  p->SetFilter("Name = 'A*'");
  EXPECT_EQ(Names(*p), "Anna,Bert,anton,Carl,Axel") << "not filtered: every record shows";
  // FindFirst and FindNext use the filter even while Filtered is off: they jump between matching
  // records without hiding the others.
  EXPECT_TRUE(p->FindFirst());
  EXPECT_EQ(p->FieldByName("Name").AsString(), "Anna");
  EXPECT_TRUE(p->FindNext());
  // Bert, anton and Carl are passed over; "anton" does not match 'A*' while case counts.
  EXPECT_EQ(p->FieldByName("Name").AsString(), "Axel");
  EXPECT_FALSE(p->FindNext());
  EXPECT_EQ(p->FieldByName("Name").AsString(), "Axel");
  p->SetFilterOptions(db::foCaseInsensitive);
  EXPECT_TRUE(p->FindFirst());
  EXPECT_TRUE(p->FindNext());
  EXPECT_EQ(p->FieldByName("Name").AsString(), "anton");
  p->SetFiltered(true);
  EXPECT_EQ(Names(*p), "Anna,anton,Axel");
  // New options take effect at once on a filtered set and put the cursor on the first record;
  // Names() had left it at the end, on Axel.
  p->SetFilterOptions(0);
  EXPECT_EQ(p->FieldByName("Name").AsString(), "Anna");
  EXPECT_EQ(Names(*p), "Anna,Axel");
  // The handler rejects whatever it is shown. Although Filtered is off, FindFirst still asks it,
  // so nothing is found and the cursor stays on Anna.
  p->SetOnFilterRecord([](db::TDataSet&, bool& accept) { accept = false; });
  p->SetFiltered(false);
  p->First();
  EXPECT_FALSE(p->FindFirst());
  EXPECT_EQ(p->FieldByName("Name").AsString(), "Anna");
  p->SetOnFilterRecord(nullptr);
  try {
    // Filtered is switched on while the old filter is still valid. The faulty text is then applied
    // at once by SetFilter, so its error is raised here and names the operation.
    p->SetFiltered(true);
    p->SetFilter("Name = = 'x'");
    FAIL();
  } catch (const ECorvoDBError& e) {
    EXPECT_NE(std::string(e.what()).find("Setze Filter"), std::string::npos) << e.what();
  }
}

TEST_F(CvdTableTest, FiltersSpeakSql) {
  auto p = People({"Meier", "Bert", "Mueller", "mai", "Carl"});
  p->SetFiltered(true);
  // A case gives the filter, its options and the names left over. 'M*' matches Meier and Mueller
  // as a prefix, but with foNoPartialCompare the star is plain text and nothing equals it. The
  // last case drops Meier, Bert and Mueller, which contain an e.
  struct TCase {
    const char* Filter;
    unsigned Options;
    const char* Shown;
  } const cases[] = {
      {"Name LIKE 'M%'", 0, "Meier,Mueller"},
      {"Name LIKE 'M%'", db::foCaseInsensitive, "Meier,Mueller,mai"},
      {"Name IN ('Bert', 'Carl') OR Name = 'mai'", 0, "Bert,mai,Carl"},
      {"Name = 'M*'", 0, "Meier,Mueller"},
      {"Name = 'M*'", db::foNoPartialCompare, ""},
      {"NOT (Name LIKE '%e%')", 0, "mai,Carl"},
  };
  for (const TCase& c : cases) {
    p->SetFilterOptions(c.Options);
    p->SetFilter(c.Filter);
    EXPECT_EQ(Names(*p), c.Shown) << c.Filter << " / " << c.Options;
  }
  p->SetFiltered(false);
  EXPECT_EQ(Names(*p), "Meier,Bert,Mueller,mai,Carl");
}


// Kunden -> Auftraege -> Posten; Auftraege links its customer by a link
// column and by number, Posten its order by number.
class CvdMasterDetailTest : public CvdTableTest {
 protected:
  // Creates and fills the three tables with components that live only as long as this method; the
  // tests open their own.
  void SetUp() override {
    CvdTableTest::SetUp();
    TCvdFieldSpec link = Column("Kunde", ctLink, 0, kNull);
    // ExtraText names the table whose records the link column points to.
    link.ExtraText = "Kunden";
    MakeTable({"Kunden", 5, {Column("Id", ctAutoInc), Column("Name", ctString, 20, kNull)}, {}});
    MakeTable({"Auftraege", 5,
               {Column("Id", ctAutoInc), link, Column("KundeNr", ctLongInt, 0, kNull), Column("Text", ctString, 20, kNull)},
               {}});
    MakeTable({"Posten", 5,
               {Column("Id", ctAutoInc), Column("AuftragNr", ctLongInt, 0, kNull), Column("Text", ctString, 20, kNull)},
               {}});
    auto k = Table("Kunden", "K");
    k->Open();
    // The AutoInc column numbers them Anna 1, Bert 2, Carl 3. The orders below rely on these
    // numbers.
    for (const char* n : {"Anna", "Bert", "Carl"}) k->AppendRecord({db::TVariant(), db::TVariant(n)});
    auto a = Table("Auftraege", "A");
    a->Open();
    // Orders 1..4: Anna a1, a2; Bert b1; Anna a3. Carl has none.
    const std::pair<int, const char*> orders[] = {{1, "a1"}, {1, "a2"}, {2, "b1"}, {1, "a3"}};
    for (auto [customer, text] : orders) {
      a->Append();
      // The customer is stored twice, as a link to the record and as a plain number, so a test can
      // tie orders to customers either way.
      a->SetLinkRecordId(a->FieldByName("Kunde"), customer);
      a->FieldByName("KundeNr").SetAsInteger(customer);
      a->FieldByName("Text").SetAsString(text);
      a->Post();
    }
    auto p = Table("Posten", "P");
    p->Open();
    // The first number is the order's Id: x and z belong to a1, y to a2 and w to b1. Order 4, a3,
    // has no items.
    const std::pair<int, const char*> items[] = {{1, "x"}, {2, "y"}, {1, "z"}, {3, "w"}};
    for (auto [order, text] : items) p->AppendRecord({db::TVariant(), order, db::TVariant(text)});
  }

  // Checks one master/detail chain: Master (Kunden), Orders, Items.
  void Follow(db::TDataSet& master, TCvdTable& orders, TCvdTable& items) {
    master.First();
    EXPECT_EQ(Names(orders, "Text"), "a1,a2,a3");
    // Names() has left the orders at their end, on a3. Going back to a1 makes the items follow to
    // x and z.
    orders.First();
    EXPECT_EQ(Names(items, "Text"), "x,z");
    orders.Next();
    EXPECT_EQ(Names(items, "Text"), "y");
    master.Next();
    EXPECT_EQ(Names(orders, "Text"), "b1");
    // b1 is the only order of Bert, so the orders still stand on it after Names() and the items
    // show w.
    EXPECT_EQ(Names(items, "Text"), "w");
    master.Next();
    EXPECT_TRUE(orders.IsEmpty());
    EXPECT_TRUE(items.IsEmpty());
    // A new order belongs to the master's record; a new item to the order.
    orders.Append();
    orders.FieldByName("Text").SetAsString("c1");
    // Only a link by Id fills KundeNr, here with 3 for Carl. Through the link column the number
    // stays unset, so there is nothing to check.
    if (orders.MasterFields() == "Id") {
      EXPECT_EQ(orders.FieldByName("KundeNr").AsInteger(), 3);
    }
    orders.Post();
    EXPECT_EQ(Names(orders, "Text"), "c1");
    items.Append();
    items.FieldByName("Text").SetAsString("v");
    items.Post();
    EXPECT_EQ(items.FieldByName("AuftragNr").AsInteger(), orders.FieldByName("Id").AsInteger());
    EXPECT_EQ(Names(items, "Text"), "v");
    master.First();
    EXPECT_EQ(Names(orders, "Text"), "a1,a2,a3");
    // Deleting the master's record moves the master and the chain follows.
    master.Delete();
    EXPECT_EQ(master.FieldByName("Name").AsString(), "Bert");
    EXPECT_EQ(Names(orders, "Text"), "b1");
    EXPECT_EQ(Names(items, "Text"), "w");
    // b1 is the only order left for Bert. Deleting it empties the orders, and the items have no
    // record to follow.
    orders.Delete();
    EXPECT_TRUE(orders.IsEmpty());
    EXPECT_TRUE(items.IsEmpty()) << "an empty master leaves no detail";
  }
};

TEST_F(CvdMasterDetailTest, TablesFollowTheirMasterThroughTheEnginesLinkOverThreeLevels) {
  auto k = Table("Kunden", "K");
  auto a = Table("Auftraege", "A");
  auto p = Table("Posten", "P");
  // The chain runs from k through ks to a, and from a through as to p. A table in the middle is
  // therefore detail and master at once.
  db::TDataSource ks, as;
  ks.SetDataSet(k.get());
  as.SetDataSet(a.get());
  // The link column names the master: no master fields.
  a->SetMasterSource(&ks);
  a->SetDetailFields("Kunde");
  p->SetMasterSource(&as);
  p->SetMasterFields("Id");
  p->SetDetailFields("AuftragNr");
  k->Open();
  a->Open();
  p->Open();
  // Both ends are TCvdTable here, so the engine itself keeps the link. In the next test the first
  // master is another kind of data set and the flag is false.
  EXPECT_TRUE(a->MasterLink().EngineLink);
  // No master field was given; $Id is filled in for a detail that is tied by its link column.
  EXPECT_EQ(a->BuildMasterLinkText(), "$Auftraege[$Kunde]=$Kunden[$Id]");
  EXPECT_EQ(p->BuildMasterLinkText(), "$Posten[$AuftragNr]=$Auftraege[$Id]");
  Follow(*k, *a, *p);
  // A closed master shows every record.
  k->Close();
  // Four orders at the start, plus c1, less b1, both changed in Follow. Deleting Anna did not
  // remove her orders.
  EXPECT_EQ(a->RecordCount(), 4);
}

TEST_F(CvdMasterDetailTest, ADetailOfAnotherDataSetFollowsItThroughMarks) {
  auto k = DataSet("Kunden");
  auto a = Table("Auftraege", "A");
  auto p = Table("Posten", "P");
  db::TDataSource ks, as;
  ks.SetDataSet(k.get());
  as.SetDataSet(a.get());
  a->SetMasterSource(&ks);
  a->SetMasterFields("Id");
  a->SetDetailFields("KundeNr");
  p->SetMasterSource(&as);
  p->SetMasterFields("Id");
  p->SetDetailFields("AuftragNr");
  k->Open();
  a->Open();
  p->Open();
  EXPECT_FALSE(a->MasterLink().EngineLink);
  Follow(*k, *a, *p);
  // A master whose field is empty asks for details whose field is
  // undefined, and a new detail takes the empty value. (The engine's
  // IsUndef reads a column's NULL as its type's empty value outside SQL,
  // so no record is shown for it.)
  k->Append();
  k->Post();
  a->SetMasterFields("Name");
  a->SetDetailFields("Text");
  // The new pair of fields is applied by this call, and the orders are now matched by Text against
  // the customer's Name.
  a->MasterChanged();
  EXPECT_TRUE(a->IsEmpty());
  a->Append();
  // The 9 belongs to no customer and only marks the record, so that it can be found once the link
  // is gone.
  a->FieldByName("KundeNr").SetAsInteger(9);
  a->Post();
  k->First();
  EXPECT_TRUE(a->IsEmpty()) << "Bert has no order of that text";
  // Without a master the table shows its full contents again, which lets Locate reach the marked
  // order.
  a->SetMasterSource(nullptr);
  EXPECT_TRUE(a->Locate("KundeNr", db::TVariant(9), 0));
  EXPECT_TRUE(a->FieldByName("Text").IsNull());
  a->SetMasterSource(&ks);
  a->SetMasterFields("Id");
  a->SetDetailFields("KundeNr");
  a->MasterChanged();
  // The expected number is read from the master itself and not written down, because Follow has
  // deleted a customer and the engine moves records when that happens.
  const std::string id = k->FieldByName("Id").AsString();
  EXPECT_FALSE(a->IsEmpty()) << "the first customer is Carl now, with c1";
  EXPECT_EQ(Names(*a, "KundeNr"), id);
  a->SetMasterFields("");
  // KundeNr is a plain number and not a link column, so here the master field cannot be left out.
  EXPECT_EQ(DbText([&] { a->LinkToMaster(); }), "A: F\xFCr MasterFields muss ein Wert angegeben werden");
  k->Close();
  // Four orders remained after Follow, and the marked one makes five.
  EXPECT_EQ(a->RecordCount(), 5);
}

TEST_F(CvdMasterDetailTest, ADetailLinkedThroughMarksDeletesItsRecordAfterAnotherSessionsChange) {
  auto k = DataSet("Kunden");
  auto a = Table("Auftraege", "A");
  db::TDataSource ks;
  ks.SetDataSet(k.get());
  a->SetMasterSource(&ks);
  a->SetMasterFields("Id");
  a->SetDetailFields("KundeNr");
  k->Open();
  a->Open();
  k->First();
  a->First();
  a->Next();
  ASSERT_EQ(a->FieldByName("Text").AsString(), "a2");
  {
    // Another session on the same directory. The braces end it before a deletes: other is
    // destroyed first, then its database.
    TCvdDatabase second;
    second.SetDatabaseName("Zweite");
    second.SetLocation(dir.EngineName());
    second.Open();
    auto other = Table("Auftraege", "B");
    // Table() has set the fixture's database, so the name is replaced before opening to bring this
    // table into the second session.
    other->SetDatabaseName("Zweite");
    other->Open();
    // b2 becomes record 5, the last one, after a has already worked out which records belong to
    // Anna.
    other->AppendRecord({db::TVariant(), db::TVariant(), 2, db::TVariant("b2")});
  }
  a->Delete();
  EXPECT_EQ(Names(*a, "Text"), "a1,a3");
  k->Next();
  // The engine moved its last record, b2, into the number a2 left.
  EXPECT_EQ(Names(*a, "Text"), "b2,b1");
}

TEST_F(CvdTableTest, ACircularMasterLinkIsRefused) {
  auto a = People({});
  auto b = Table("Personen", "B");
  db::TDataSource as, bs;
  as.SetDataSet(a.get());
  bs.SetDataSet(b.get());
  // Accepted although both use the table Personen: the check follows the chain of data sets, not
  // the table names.
  b->SetMasterSource(&as);
  // b already follows a, so a following b would close the circle. A table as its own master is
  // refused in the same way.
  EXPECT_EQ(DbText([&] { a->SetMasterSource(&bs); }), "Tab: Zirkul\xE4re Datenverkn\xFCpfung ist nicht erlaubt");
  EXPECT_EQ(DbText([&] { a->SetMasterSource(&as); }), "Tab: Zirkul\xE4re Datenverkn\xFCpfung ist nicht erlaubt");
}

TEST_F(CvdTableTest, ARecordDeletedThroughAnotherCursorTurnsStale) {
  auto p = People({"Anna", "Bert", "Carl", "Dora"});
  db::TDataSource source;
  source.SetDataSet(p.get());
  struct TWide : db::TDataLink {} link;
  // Four buffers let p hold all four records at once, so its next move can be served from memory.
  link.SetBufferCount(4);
  link.SetDataSource(&source);
  p->First();
  auto other = Table("Personen", "Zweiter");
  other->Open();
  ASSERT_TRUE(other->Locate("Name", db::TVariant("Bert"), 0));
  other->Delete();
  // The engine moved Dora into Bert's number: the ring shows both.
  p->Next();
  EXPECT_EQ(p->FieldByName("Name").AsString(), "Bert");
  // Edit notices that the buffered record is no longer the stored one and refuses. Refresh then
  // reads again: Dora now stands in Bert's place, before Carl.
  EXPECT_EQ(DbText([&] { p->Edit(); }), "Tab: This record has been deleted");
  p->Refresh();
  EXPECT_EQ(Names(*p), "Anna,Dora,Carl");
  // The link lets go of source before the local objects are destroyed.
  link.SetDataSource(nullptr);
}

// A calculated field added while the table is closed: the table makes its
// key buffers while it opens, before its fields are bound, so they must
// have room for the calculated fields as every other buffer has.
TEST_F(CvdTableTest, ACalculatedFieldAddedToAClosedTableComputesItsValues) {
  MakeTable({"Texte", 5, {Column("Nr", ctAutoInc), Column("Name", ctString, 40, kNull)}, {}});
  auto t = Table("Texte");
  t->Open();
  for (const char* name : {"anna", "berta"}) t->AppendRecord({db::TVariant(), db::TVariant(name)});
  t->Close();
  auto field = std::make_unique<db::TStringField>();
  field->FieldName = "Gross";
  // Room for the longest value: the handler adds 250 marks to the name, which makes 254 characters
  // for "anna" and 255 for "berta".
  field->Size = 256;
  field->FieldKind = db::TFieldKind::fkCalculated;
  t->AddField(std::move(field));
  t->OnCalcFields = [](db::TDataSet& ds) {
    std::string name = ds.FieldByName("Name").AsString();
    // toupper is defined only for values of unsigned char and EOF, so a negative char has to be
    // converted first.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ds.FieldByName("Gross").SetAsString(name + std::string(250, '!'));
  };
  // The second round shows that the added field survives closing and opens again with the same
  // results.
  for (int round = 0; round < 2; ++round) {
    t->Open();
    std::vector<std::string> values;
    for (t->First(); !t->Eof(); t->Next()) values.push_back(t->FieldByName("Gross").AsString().substr(0, 6));
    EXPECT_EQ(values, (std::vector<std::string>{"ANNA!!", "BERTA!"}));
    // SetKey and Cancel make use of the key buffers the table created while opening.
    t->SetKey();
    t->Cancel();
    t->Close();
  }
}

TEST_F(CvdTableTest, TheWordFilterShowsTheRecordsOfItsWords) {
  MakeTable({"Stichworte", 5, {Column("Wort", ctString, 40, kNull), Column("Id", ctAutoInc)}, {}});
  TCvdFieldSpec links = Column("Worte", ctRelation, 0, kNull);
  links.ExtraText = "Stichworte";
  MakeTable({"Texte", 5, {Column("Nr", ctAutoInc), Column("Name", ctString, 40, kNull), links}, {}});
  // The word table gets its index on Wort before the full-text index is built over it.
  ASSERT_EQ(CvdEng::CreateIndex(Handle("Stichworte"), "ByWort", "Wort", 0, 0, 0), 0) << LastError();
  auto t = Table("Texte");
  t->Open();
  for (const char* name : {"anna berta", "berta carla", "dora"}) t->AppendRecord({db::TVariant(), db::TVariant(name)});
  t->Close();
  // The records exist before the index does, so building it has to collect their words. Texte is
  // closed for this and reads the new definition when it opens again.
  ASSERT_EQ(CvdEng::CreateFullTextIndex(Handle("Texte"), "Stichworte", "Name", "Stichworte", nullptr), 0) << LastError();
  t->Open();
  ASSERT_EQ(t->FulltextIndexDefs().Count(), 1);
  EXPECT_EQ(t->FulltextIndexDefs().Items(0).Fields, "Name");
  t->FulltextIndexName = "Stichworte";
  t->SetWordFilter(u"berta");
  EXPECT_EQ(t->RecordCount(), 3) << "not filtered yet";
  t->SetFiltered(true);
  EXPECT_EQ(Names(*t), "anna berta,berta carla");
  // While Filtered is on, a new word takes effect at once, without switching the filter off and
  // on.
  t->SetWordFilter(u"dora");
  EXPECT_EQ(Names(*t), "dora");
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), 3);
}

}  // namespace
}  // namespace cvd::data
namespace cvd::data {
namespace {

TEST_F(CvdTableTest, ATableWhoseIndexFileIsBrokenStillOpens) {
  auto p = People({"Anna"});
  p->Close();
  ASSERT_EQ(CvdEng::CreateIndex(Handle("Personen"), "nach_name", "Name", 0, 0, 0), 0) << LastError();
  // Closes the handle opened for CreateIndex, so the engine no longer holds the index file when it
  // is overwritten.
  database->CloseTables();
  {
    // The index file is named after the table, a "!" and the index. Mode "wb" empties it first, so
    // only the six letters written below remain.
    std::FILE* f = std::fopen(dir.Native("Personen!nach_name.ind").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("kaputt", f);
    std::fclose(f);
  }
  // The engine leaves such an index out of the table's list; the table
  // opens with the rest.
  p->Open();
  EXPECT_EQ(p->RecordCount(), 1);
  const int found = p->IndexDefs().IndexOf("nach_name");
  // Two outcomes are accepted: the index is missing from the list, or it is listed with an
  // expression that marks it as defective.
  if (found >= 0) {
    EXPECT_EQ(p->IndexDefs().Items(found).Expression, "DEFECT, DELETE AND RECREATE");
  }
}

}  // namespace
}  // namespace cvd::data
