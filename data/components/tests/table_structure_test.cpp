// Tables built from definitions: the engine's records, create and alter
// round trips read back through the engine, index names the engine keeps
// for itself, and the other structure operations.
#include <gtest/gtest.h>

#include "data/components/testing/components_testing.h"
#include "data/components/table_structure.h"

namespace cvd::data::testing {
namespace {

// The loop covers one case per rule of FieldListToEngine. A parenthesised expression passes
// unchanged, a plain name is wrapped as ${Name}, and a length stays outside the braces, so
// "Name;Ort:10" becomes "${Name},${Ort}:10". A name that already begins with $ is not wrapped
// again.
TEST(CvdTableText, FieldListsAndIndexDescriptions) {
  struct TCase {
    const char* In;
    const char* Out;
  };
  for (TCase c : {TCase{"", ""}, TCase{"(A+B)", "(A+B)"}, TCase{"Name", "${Name}"},
                  TCase{"Name;Ort:10", "${Name},${Ort}:10"}, TCase{"$x;Nr", "$x,${Nr}"}})
    EXPECT_EQ(FieldListToEngine(c.In), c.Out) << c.In;
  EXPECT_EQ(IndexDescription("Name;Ort", 0, ""), "${Name},${Ort}");
  // The third argument lists the descending fields and is matched without regard to case: "{ort}"
  // marks Ort, and the minus goes in front of its $.
  EXPECT_EQ(IndexDescription("Name;Ort", 0, "{ort}"), "${Name},-${Ort}");
  // Quotes protect the separator, so this list holds two fields, A;B and C, and not three.
  EXPECT_EQ(IndexDescription("\"A;B\";C", 0, ""), "${A;B},${C}");
  // With ixExpression the text is not split into fields but put in parentheses as it stands.
  EXPECT_EQ(IndexDescription("Upper(Name)", db::ixExpression, ""), "(Upper(Name))");
  // Shortened fields keep their length behind the name, descending or not.
  EXPECT_EQ(IndexDescription("Name:10;Ort", 0, "Name:10"), "-${Name}:10,${Ort}");
  // A descending field may be named without its length: "Ort" still marks "Ort:5", just as
  // "Name:10" marks the same text above.
  EXPECT_EQ(IndexDescription("Name:10;Ort:5", 0, "Ort"), "${Name}:10,-${Ort}:5");
}

TEST(CvdTableText, IndexNamesTheEngineKeepsForItself) {
  // Reserved are the endings .id, .inr and .in with one digit from 1 to 9, and names that begin
  // with sys_. Upper and lower case count the same.
  for (const char* n : {"x.id", "X.ID", "x.inr", "x.in1", "x.IN5", "x.in9", "sys_a", "SYS_Index"})
    EXPECT_TRUE(IsIgnoredIndexName(n)) << n;
  // Near misses stay ordinary names: the digit 0, a letter or two digits after .in, no digit at
  // all, and sys_ further inside the name.
  for (const char* n : {"x.in0", "x.ina", "x.in10", "x.idx", "mysys_a", "Name", "x.in"})
    EXPECT_FALSE(IsIgnoredIndexName(n)) << n;
}

TEST(CvdTableText, KeywordIndexDescription) {
  // The field list is split at both ";" and ",", and $ is put only before names that lack it.
  // "Titel;$Text,$" therefore gives $Titel, $Text and a lone $. The 50 arrives in ValueA, while
  // ValueB, CharList and Options are filled in without an argument.
  TCvdFullTextSpec d = KeywordIndexSpec("Worte", "Titel;$Text,$", "Stichwort", 50, "stop.txt");
  EXPECT_EQ(d.WordTable, u"Worte");
  EXPECT_EQ(d.RelationColumn, u"Stichwort");
  EXPECT_EQ(d.IndexedFields, (std::vector<std::u16string>{u"$Titel", u"$Text", u"$"}));
  EXPECT_EQ(d.CharList, u"_0123456789");
  EXPECT_EQ(d.StopWordFile, u"stop.txt");
  EXPECT_EQ(d.Unread, 1);
  EXPECT_EQ(d.ValueA, 50u);
  EXPECT_EQ(d.ValueB, 1000u);
  EXPECT_EQ(d.Options, (std::array<std::uint8_t, 5>{0, 1, 0, 0, 0}));
}

// Fixture that keeps the definitions in ds and indexes, apart from the engine's table. A round
// trip runs MakeParent, Define, CreateTable and then ExpectTableMatches, which compares what the
// engine stored with these same definitions.
class CvdTableStructure : public TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    ds = DataSet("Auftrag");
  }
  void TearDown() override {
    // The fixture's members are destroyed only after TearDown has run, so ds is released by hand
    // before the base takes its own set-up down.
    ds.reset();
    TComponentsTest::TearDown();
  }
  // Passes the addresses of the lists in ds and of indexes, so both must outlive the call that
  // uses the result. A definition changed in a test is seen the next time Defs() is called.
  TCvdTableDefinitions Defs() { return {&ds->FieldDefsCvd(), &indexes, &ds->Constraints(), &ds->ForeignKeyDefs(), nullptr}; }
  TCvdTableProperties Props(const std::string& name) {
    TCvdTableProperties p;
    p.TableName = name;
    p.TableLevel = 5;
    p.LangDriver = "*";
    p.Capacity = 1000;
    return p;
  }
  // Only a result above zero counts as present; zero and negative results both read as absent.
  bool Exists(const std::string& name) { return CvdEng::TableExists(database->SessionHandle, name.c_str()) > 0; }

  // The parent of the foreign key: Kunde with a primary key on Nr.
  void MakeParent() {
    // This data set only carries the field definitions and is never opened. CreateTable gets null
    // for the lists the parent does not use: constraints, foreign keys and the last member.
    auto parent = DataSet("Kunde");
    parent->FieldDefsCvd().Add("Nr", TCvdDataType::dtInteger, true);
    parent->FieldDefsCvd().Add("Firma", TCvdDataType::dtString, false, 30);
    db::TIndexDefs keys;
    keys.Add("pk", "Nr", db::ixPrimary | db::ixUnique);
    CreateTable(*database, Props("Kunde"), {&parent->FieldDefsCvd(), &keys, nullptr, nullptr, nullptr});
  }

  void Define() {
    TCvdFieldDefs& f = ds->FieldDefsCvd();
    f.Add("Nr", TCvdDataType::dtInteger, true);
    f.Add("Name", TCvdDataType::dtString, false, 25);
    f.Add("Betrag", TCvdDataType::dtFloat).SetPrecision(2);
    f.Add("Farbe", TCvdDataType::dtEnum).ExtraText = "rot,gruen";
    f.Add("Id", TCvdDataType::dtAutoInc).ExtraText = "Name";
    f.Add("Kunde", TCvdDataType::dtInteger);
    f.Add("Text", TCvdDataType::dtMemo);
    f.Add("W", TCvdDataType::dtWideString, false, 12);
    f.Add("Preis", TCvdDataType::dtFloat).CalcExpression = "[Betrag]*2";
    indexes.Add("pk", "Nr", db::ixPrimary | db::ixUnique);
    indexes.Add("ix_Name", "Name;Betrag", 0).DescFields = "{Betrag}";
    // Four of these names are reserved according to IsIgnoredIndexName and must not turn up in the
    // engine's index list. "a.in0" is an ordinary name, and ExpectTableMatches does not check for
    // it.
    for (const char* n : {"a.in5", "a.in0", "SYS_x", "a.ID", "b.inr"}) indexes.Add(n, "Name", 0);
    db::TCheckConstraint& c = ds->Constraints().Add();
    c.ImportedConstraint = "[Nr] > 0";
    TCvdForeignKeyDef& k = ds->ForeignKeyDefs().Add();
    k.Name = "fk_Kunde";
    k.ParentTableName = "Kunde";
    k.ParentFields = "Nr";
    // Kunde is here the integer column of Auftrag, not the parent table of the same name. Its
    // values refer to Nr, the primary key that MakeParent creates.
    k.ChildFields = "Kunde";
    k.DeleteAction = TCvdForeignKeyAction::tiaCascade;
  }

  // The engine's view of the table equals the definitions.
  void ExpectTableMatches() {
    // Reads through a table handle and cursor of its own, so the comparison sees what the engine
    // stored and not what ds remembers. A failed ASSERT ends this method only, not the test that
    // called it.
    std::int32_t table = database->OpenTableHandle(u"Auftrag", u"", 0, database->TableOpenMode(false, 15, TCvdFlushMode::tfmDefault));
    ASSERT_GT(table, 0) << LastError();
    std::int16_t cursor = CvdEng::OpenCursor(table, "Auftrag");
    ASSERT_GT(cursor, 0);
    TCvdFieldDefs& defs = ds->FieldDefsCvd();
    ASSERT_EQ(CvdEng::GetColumnCount(cursor), defs.Count());
    for (int i = 0; i < defs.Count(); ++i) {
      std::array<std::uint8_t, kFieldSpecSize> raw{};
      // The engine counts columns from 1 and the definitions from 0, so definition 0 is compared
      // with column 1.
      ASSERT_EQ(CvdEng::GetColumnDef(cursor, static_cast<std::int16_t>(i + 1), raw.data()), 0);
      TCvdFieldSpec got = DecodeFieldSpec(raw);
      TCvdFieldSpec want = BuildFieldSpec(defs.Items(i));
      EXPECT_EQ(got.Name, want.Name);
      EXPECT_EQ(got.Type, want.Type) << want.Name;
      // An AutoInc column is never empty, whatever the definition says.
      if (want.Type != 9) {
        // Masking leaves the nullable bit alone in the comparison; a difference in another flag
        // does not fail the test.
        EXPECT_EQ(got.Flags & kCvdFlagNullable, want.Flags & kCvdFlagNullable) << want.Name;
      }
      if (want.Type == 1 || want.Type == 18) {
        EXPECT_EQ(got.Length, want.Length) << want.Name;
      }
      if (want.Type == 8) {
        EXPECT_EQ(got.ExtraText, want.ExtraText);
      }
      // A default is compared only where the definition asks for one.
      if (!want.DefaultText.empty()) {
        EXPECT_EQ(got.DefaultText, want.DefaultText);
      }
    }
    char names[1024] = {};
    // The buffer starts zeroed and the engine is told one byte less than its size, so the last
    // byte stays zero and ends the string even when the list fills it.
    CvdEng::GetIndexNames(table, names, sizeof names - 1);
    std::string list(names);
    EXPECT_NE(list.find("ix_Name"), std::string::npos) << list;
    for (const char* n : {"a.in5", "SYS_x", "a.ID", "b.inr"}) EXPECT_EQ(list.find(n), std::string::npos) << list;
    char fields[256] = {};
    CvdEng::GetIndexFields(table, "ix_Name", fields, 255, 0, 0);
    std::string shown(fields);
    // Blanks in the engine's answer do not count. What remains must equal "${Name},-${Betrag}",
    // since Betrag is the descending field.
    std::erase(shown, ' ');
    EXPECT_EQ(shown, IndexDescription("Name;Betrag", 0, "{Betrag}"));
    ASSERT_EQ(CvdEng::GetForeignKeyCount(table), 1) << LastError();
    std::array<std::uint8_t, kIntegrityRuleSpecSize> rule{};
    // Foreign keys are numbered from 1 in the engine, while the specs built from the definitions
    // start at index 0.
    ASSERT_EQ(CvdEng::GetForeignKey(table, 1, rule.data()), 0);
    TCvdIntegrityRuleSpec fk = DecodeIntegrityRuleSpec(rule);
    TCvdIntegrityRuleSpec want = BuildIntegritySpec(ds->ForeignKeyDefs())[0];
    // Names are compared without regard to case, so the engine may return them in another case
    // than the definition has.
    EXPECT_TRUE(db::SameText(fk.Name, want.Name)) << fk.Name;
    EXPECT_TRUE(db::SameText(fk.ReferencedTable, want.ReferencedTable)) << fk.ReferencedTable;
    EXPECT_TRUE(db::SameText(fk.Columns, want.Columns)) << fk.Columns;
    EXPECT_TRUE(db::SameText(fk.ReferencedColumns, want.ReferencedColumns)) << fk.ReferencedColumns;
    EXPECT_EQ(fk.DeleteRule, want.DeleteRule);
    EXPECT_EQ(fk.UpdateRule, want.UpdateRule);
    CvdEng::CloseCursor(cursor);
    CvdEng::CloseTable(table);
  }

  db::TIndexDefs indexes;
  std::unique_ptr<TTestDataSet> ds;
};

TEST_F(CvdTableStructure, CreateAndAlterRoundTripThroughTheEngine) {
  MakeParent();
  Define();
  // The engine finds the parent of a foreign key among the open tables.
  auto kunde = DataSet("Kunde");
  kunde->Open();
  CreateTable(*database, Props("Auftrag"), Defs());
  ExpectTableMatches();

  // A new column and a changed width, restructured with the cursor closed.
  kunde->Close();
  // The definitions now hold ten columns instead of nine, and Name grows from 25 to 40. The second
  // ExpectTableMatches measures the restructured table against these changed definitions.
  ds->FieldDefsCvd().Add("Neu", TCvdDataType::dtLargeInt);
  ds->FieldDefsCvd().FieldDefByName("Name").SetSize(40);
  for (int i = 0; i < ds->FieldDefsCvd().Count(); ++i) ds->FieldDefsCvd().Items(i).ColumnNo = 0;
  database->CloseTables();
  std::int32_t table = database->OpenTableHandle(u"Auftrag", u"", 0, database->TableOpenMode(true, 15, TCvdFlushMode::tfmDefault));
  ASSERT_GT(table, 0);
  int reports = 0;
  ds->OnProgress = [&](TCvdDataSet&, int, bool&) { ++reports; };
  RestructureTable(table, database->SessionHandle, Props("Auftrag"), Defs(), ds.get());
  (void)reports;
  CvdEng::CloseTable(table);
  ExpectTableMatches();
}

TEST_F(CvdTableStructure, ColumnDefinitionErrorsStopBeforeTheEngine) {
  struct TCase {
    TCvdDataType Type;
    const char* Text;
  };
  for (TCase c : {TCase{TCvdDataType::dtEnum, "Enumeration field must specify enumeration values in ExtraText property."},
                  TCase{TCvdDataType::dtLink, "Link and relation fields must specify linked table in ExtraText property."},
                  TCase{TCvdDataType::dtRelation, "Link and relation fields must specify linked table in ExtraText property."},
                  TCase{TCvdDataType::dtUnknown, "Data type of field F is not available with CorvoDB tables."}}) {
    // Without this the faulty column of the previous round would still be in the list beside the
    // new one.
    ds->FieldDefsCvd().Clear();
    ds->FieldDefsCvd().Add("Nr", TCvdDataType::dtInteger);
    ds->FieldDefsCvd().Add("F", c.Type).ExtraText.clear();
    EXPECT_EQ(DbText([&] { CreateTable(*database, Props("Falsch"), Defs()); }), c.Text);
    EXPECT_FALSE(Exists("Falsch"));
  }
}

TEST_F(CvdTableStructure, ATableWithoutCapacityOpens) {
  ds->FieldDefsCvd().Add("Nr", TCvdDataType::dtInteger);
  TCvdTableProperties p = Props("Auftrag");
  // Props sets 1000; a capacity of 0 must still give a table that can be opened.
  p.Capacity = 0;
  CreateTable(*database, p, Defs());
  ds->Open();
  EXPECT_TRUE(ds->Active());
}

TEST_F(CvdTableStructure, RenameEmptyAndDelete) {
  MakeParent();
  auto kunde = DataSet("Kunde");
  kunde->Open();
  for (int i = 1; i <= 3; ++i) kunde->AppendRecord({i, "K" + std::to_string(i)});
  EmptyTable(*kunde, "Kunde");
  EXPECT_TRUE(kunde->Active());
  EXPECT_TRUE(kunde->IsEmpty());
  // The count is asked of the engine as well, because IsEmpty alone tells only what the data set
  // shows. The data set stays open while its table is emptied.
  EXPECT_EQ(CvdEng::GetRecordCount(kunde->CursorHandle), 0);
  kunde->Close();

  // A new name with a directory in it is refused, and the table keeps its old name, as the next
  // check shows.
  EXPECT_EQ(DbText([&] { RenameTable(*database, "Kunde", "sub\\Kunde2", u""); }),
            "Umbennen einer Tabelle kann nicht verschieben. Es kann kein Verzeichnis angegeben werden");
  EXPECT_TRUE(Exists("Kunde"));
  RenameTable(*database, "Kunde", "Kunde2", u"");
  EXPECT_FALSE(Exists("Kunde"));
  EXPECT_TRUE(Exists("Kunde2"));
  DeleteTable(*database, "Kunde2", u"");
  EXPECT_FALSE(Exists("Kunde2"));
  // The table is already gone, so this second delete must fail. Only the part of the message
  // naming the operation and the table is compared; \xF6 is the single-byte code of the letter ö.
  EXPECT_NE(DbText([&] { DeleteTable(*database, "Kunde2", u""); }).find("L\xF6schen von Tabelle \"Kunde2\""),
            std::string::npos);
}

TEST_F(CvdTableStructure, IndexesAddedDroppedAndRebuilt) {
  MakeParent();
  std::int32_t table = database->OpenTableHandle(u"Kunde", u"", 0, database->TableOpenMode(true, 15, TCvdFlushMode::tfmDefault));
  ASSERT_GT(table, 0);
  // Firma is given both as key field and as descending field, which is why the engine reports
  // "-${Firma}" below.
  DoAddIndex(table, database->SessionHandle, "ix_Firma", "ix_Firma", "Firma", "Firma", 0, 0);
  char fields[256] = {};
  CvdEng::GetIndexFields(table, "ix_Firma", fields, 255, 0, 0);
  EXPECT_EQ(std::string(fields), "-${Firma}");
  RegenerateIndex(table, database->SessionHandle, "ix_Firma");
  DeleteIndex(table, database->SessionHandle, "ix_Firma", "ix_Firma");
  // The first DeleteIndex removed the index, so repeating it has to raise an error that names the
  // operation and the index.
  EXPECT_NE(DbText([&] { DeleteIndex(table, database->SessionHandle, "ix_Firma", "ix_Firma"); })
                .find("L\xF6schen von Index \"ix_Firma\""),
            std::string::npos);
  // Fehlt is not a column of Kunde, so building the index fails and the message carries the index
  // name.
  EXPECT_NE(DbText([&] { DoAddIndex(table, database->SessionHandle, "ix_Bad", "ix_Bad", "Fehlt", "", 0, 0); })
                .find("Index \"ix_Bad\" erzeugen"),
            std::string::npos);
  CvdEng::CloseTable(table);
}

}  // namespace
}  // namespace cvd::data::testing
