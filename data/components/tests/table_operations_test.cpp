// The table component's own structure operations and a batch move between
// two table components: what the definitions say is what the engine keeps,
// and every mode of the move lands the rows the source holds.
#include <gtest/gtest.h>

#include "data/components/testing/components_testing.h"
#include "data/components/batch_move.h"
#include "data/components/table.h"
#include "data/components/table_structure.h"

namespace cvd::data::testing {
namespace {

class CvdTableOperations : public TComponentsTest {
 protected:
  std::unique_ptr<TCvdTable> Table(const std::string& name) {
    auto t = std::make_unique<TCvdTable>();
    t->SetDatabaseName(DatabaseName());
    t->SetTableName(name);
    t->SetTableLevel(5);
    t->Capacity = 1000;
    return t;
  }
  bool Exists(const std::string& name) { return CvdEng::TableExists(database->SessionHandle, name.c_str()) > 0; }
  std::string IndexNames(std::int32_t table) {
    char names[1024] = {};
    CvdEng::GetIndexNames(table, names, sizeof names - 1);
    return names;
  }

  // The parent of the foreign key: Kunde, keyed on Nr.
  std::unique_ptr<TCvdTable> MakeParent() {
    auto kunde = Table("Kunde");
    kunde->FieldDefsCvd().Add("Nr", TCvdDataType::dtInteger, true);
    kunde->FieldDefsCvd().Add("Firma", TCvdDataType::dtString, false, 30);
    kunde->IndexDefs().Add("pk", "Nr", db::ixPrimary | db::ixUnique);
    kunde->CreateTable();
    return kunde;
  }

  void Define(TCvdTable& t) {
    TCvdFieldDefs& f = t.FieldDefsCvd();
    f.Add("Nr", TCvdDataType::dtInteger, true);
    f.Add("Name", TCvdDataType::dtString, false, 25);
    f.Add("Betrag", TCvdDataType::dtFloat).SetPrecision(2);
    f.Add("Farbe", TCvdDataType::dtEnum).ExtraText = "rot,gruen";
    f.Add("Kunde", TCvdDataType::dtInteger);
    f.Add("Text", TCvdDataType::dtMemo);
    t.IndexDefs().Add("pk", "Nr", db::ixPrimary | db::ixUnique);
    t.IndexDefs().Add("ix_Name", "Name;Betrag", 0).DescFields = "{Betrag}";
    for (const char* n : {"a.in5", "a.in0", "SYS_x", "a.ID"}) t.IndexDefs().Add(n, "Name", 0);
    t.Constraints().Add().ImportedConstraint = "[Nr] > 0";
    TCvdForeignKeyDef& k = t.ForeignKeyDefs().Add();
    k.Name = "fk_Kunde";
    k.ParentTableName = "Kunde";
    k.ParentFields = "Nr";
    k.ChildFields = "Kunde";
    k.DeleteAction = TCvdForeignKeyAction::tiaCascade;
  }

  // Definitions against the engine's columns, indexes and foreign key,
  // read through a cursor of the engine's own.
  void ExpectEngineHolds(TCvdFieldDefs& defs, TCvdForeignKeyDefs& keys, const std::string& table) {
    std::int32_t h = database->OpenTableHandle(Wide(table), u"", 0, database->TableOpenMode(false, 15, TCvdFlushMode::tfmDefault));
    ASSERT_GT(h, 0) << LastError();
    std::int16_t cursor = CvdEng::OpenCursor(h, "Check");
    ASSERT_GT(cursor, 0);
    ASSERT_EQ(CvdEng::GetColumnCount(cursor), defs.Count());
    for (int i = 0; i < defs.Count(); ++i) {
      std::array<std::uint8_t, kFieldSpecSize> raw{};
      ASSERT_EQ(CvdEng::GetColumnDef(cursor, static_cast<std::int16_t>(i + 1), raw.data()), 0);
      TCvdFieldSpec got = DecodeFieldSpec(raw);
      TCvdFieldSpec want = BuildFieldSpec(defs.Items(i));
      EXPECT_EQ(got.Name, want.Name);
      EXPECT_EQ(got.Type, want.Type) << want.Name;
      EXPECT_EQ(got.Flags & kCvdFlagNullable, want.Flags & kCvdFlagNullable) << want.Name;
      if (want.Type == 1) {
        EXPECT_EQ(got.Length, want.Length) << want.Name;
      }
      if (want.Type == 8) {
        EXPECT_EQ(got.ExtraText, want.ExtraText);
      }
    }
    std::string list = IndexNames(h);
    EXPECT_NE(list.find("ix_Name"), std::string::npos) << list;
    for (const char* n : {"a.in5", "SYS_x", "a.ID"}) EXPECT_EQ(list.find(n), std::string::npos) << list;
    char fields[256] = {};
    CvdEng::GetIndexFields(h, "ix_Name", fields, 255, 0, 0);
    std::string shown(fields);
    std::erase(shown, ' ');
    EXPECT_EQ(shown, IndexDescription("Name;Betrag", 0, "{Betrag}"));
    ASSERT_EQ(CvdEng::GetForeignKeyCount(h), 1) << LastError();
    std::array<std::uint8_t, kIntegrityRuleSpecSize> rule{};
    ASSERT_EQ(CvdEng::GetForeignKey(h, 1, rule.data()), 0);
    TCvdIntegrityRuleSpec fk = DecodeIntegrityRuleSpec(rule);
    TCvdIntegrityRuleSpec want = BuildIntegritySpec(keys)[0];
    EXPECT_TRUE(db::SameText(fk.Name, want.Name)) << fk.Name;
    EXPECT_TRUE(db::SameText(fk.ReferencedTable, want.ReferencedTable)) << fk.ReferencedTable;
    EXPECT_TRUE(db::SameText(fk.Columns, want.Columns)) << fk.Columns;
    EXPECT_EQ(fk.DeleteRule, want.DeleteRule);
    CvdEng::CloseCursor(cursor);
  }
};

TEST_F(CvdTableOperations, CreateAndAlterFromTheTablesOwnDefinitions) {
  auto kunde = MakeParent();
  kunde->Open();
  kunde->AppendRecord({7, "Firma 7"});
  auto auftrag = Table("Auftrag");
  Define(*auftrag);
  // A copy of the definitions: the component's own are read back at open.
  auto copy = DataSet("Kopie");
  TCvdFieldDefs& wanted = copy->FieldDefsCvd();
  TCvdForeignKeyDefs& keys = copy->ForeignKeyDefs();
  wanted.Assign(auftrag->FieldDefsCvd());
  keys.Assign(auftrag->ForeignKeyDefs());
  auftrag->CreateTable();
  EXPECT_FALSE(auftrag->Active());
  ExpectEngineHolds(wanted, keys, "Auftrag");

  // Reading the table back fills the same definitions; a new column and a
  // wider name go through AlterTable, which keeps the row and the table open.
  auftrag->Open();
  auftrag->AppendRecord({1, "Erster", 2.5, db::TVariant(), 7});
  ASSERT_TRUE(auftrag->IndexDefs().IndexOf("ix_Name") >= 0);
  EXPECT_EQ(auftrag->ForeignKeyDefs().Count(), 1);
  auftrag->FieldDefsCvd().Add("Neu", TCvdDataType::dtLargeInt);
  auftrag->FieldDefsCvd().FieldDefByName("Name").SetSize(40);
  wanted.Assign(auftrag->FieldDefsCvd());
  keys.Assign(auftrag->ForeignKeyDefs());
  int reports = 0;
  auftrag->OnProgress = [&](TCvdDataSet&, int, bool&) { ++reports; };
  auftrag->AlterTable();
  EXPECT_TRUE(auftrag->Active());
  ASSERT_EQ(auftrag->RecordCount(), 1);
  EXPECT_EQ(auftrag->FieldByName("Name").AsString(), "Erster");
  EXPECT_TRUE(auftrag->FieldByName("Neu").IsNull());
  EXPECT_EQ(auftrag->FieldByName("Name").Size, 40);
  auftrag->Close();
  kunde->Close();
  ExpectEngineHolds(wanted, keys, "Auftrag");

  // A bad definition stops before the engine and leaves the table open.
  auftrag->Open();
  auftrag->FieldDefsCvd().Add("Leer", TCvdDataType::dtEnum).ExtraText.clear();
  EXPECT_EQ(DbText([&] { auftrag->AlterTable(); }),
            "Enumeration field must specify enumeration values in ExtraText property.");
  EXPECT_TRUE(auftrag->Active());
  EXPECT_EQ(auftrag->RecordCount(), 1);
  EXPECT_NE(DbText([&] { auftrag->CreateTable(); }), "(nothing raised)");
}

TEST_F(CvdTableOperations, IndexesRenameEmptyAndDelete) {
  auto kunde = MakeParent();
  // A closed table is opened for AddIndex and closed again.
  kunde->AddIndex("ix_Firma", "Firma", 0, "Firma");
  EXPECT_FALSE(kunde->Active());
  EXPECT_FALSE(kunde->IndexDefs().Updated);
  kunde->Open();
  EXPECT_NE(IndexNames(kunde->TableHandle).find("ix_Firma"), std::string::npos);
  for (int i = 1; i <= 3; ++i) kunde->AppendRecord({i, "K" + std::to_string(i)});
  kunde->RegenerateIndex("ix_Firma");
  kunde->SetIndexName("ix_Firma");
  kunde->First();
  EXPECT_EQ(kunde->FieldByName("Firma").AsString(), "K3");
  kunde->SetIndexName("");
  kunde->DeleteIndex("ix_Firma");
  EXPECT_EQ(IndexNames(kunde->TableHandle).find("ix_Firma"), std::string::npos);
  EXPECT_NE(DbText([&] { kunde->DeleteIndex("ix_Firma"); }).find("L\xF6schen von Index \"ix_Firma\""),
            std::string::npos);
  EXPECT_NE(DbText([&] { kunde->AddIndex("ix_Bad", "Fehlt", 0); }).find("Index \"ix_Bad\" erzeugen"),
            std::string::npos);
  EXPECT_TRUE(kunde->Active());

  // Empty on an open table keeps it open on its empty first position.
  kunde->EmptyTable();
  EXPECT_TRUE(kunde->Active());
  EXPECT_TRUE(kunde->IsEmpty());
  kunde->AppendRecord({9, "K9"});
  kunde->Close();
  kunde->EmptyTable();
  EXPECT_FALSE(kunde->Active());
  EXPECT_EQ(kunde->Exists(), true);

  // Rename and delete need a closed table; a directory in the new name is
  // refused and leaves the table as it was.
  kunde->Open();
  EXPECT_NE(DbText([&] { kunde->RenameTable("Kunde2"); }), "(nothing raised)");
  kunde->Close();
  EXPECT_EQ(DbText([&] { kunde->RenameTable("sub/Kunde2"); }),
            "Umbennen einer Tabelle kann nicht verschieben. Es kann kein Verzeichnis angegeben werden");
  EXPECT_EQ(kunde->TableName(), "Kunde");
  kunde->RenameTable("Kunde2");
  EXPECT_EQ(kunde->TableName(), "Kunde2");
  EXPECT_FALSE(Exists("Kunde"));
  kunde->Open();
  EXPECT_TRUE(kunde->IsEmpty());
  kunde->Close();
  kunde->DeleteTable();
  EXPECT_FALSE(Exists("Kunde2"));
  EXPECT_NE(DbText([&] { kunde->DeleteTable(); }).find("L\xF6schen von Tabelle \"Kunde2\""), std::string::npos);
}

TEST_F(CvdTableOperations, KeywordIndexNeedsAnOpenWordTable) {
  auto kunde = MakeParent();
  kunde->Open();
  EXPECT_EQ(DbText([&] { kunde->CreateKeywordIndex("Firma", "Worte", 50, ""); }),
            "Um einen Volltextindex zu erstellen, muss FullTextTable zugewiesen und ge\xF6" "ffnet sein");
  auto worte = Table("Worte");
  kunde->SetFullTextTable(worte.get());
  EXPECT_EQ(DbText([&] { kunde->CreateKeywordIndex("Firma", "Worte", 50, ""); }),
            "Um einen Volltextindex zu erstellen, muss FullTextTable zugewiesen und ge\xF6" "ffnet sein");
  worte.reset();
  EXPECT_EQ(kunde->FullTextTable(), nullptr);
}

// A level-3 table the component itself created with an AutoInc column:
// the engine's own index of that column is no key to hand back when the
// table is restructured.
TEST_F(CvdTableOperations, ALevel3TableCreatedWithAnAutoIncColumnRestructures) {
  auto t = Table("Alt");
  t->SetTableLevel(3);
  t->FieldDefsCvd().Add("Id", TCvdDataType::dtAutoInc);
  t->FieldDefsCvd().Add("Name", TCvdDataType::dtString, false, 20);
  t->CreateTable();
  t->Open();
  t->AppendRecord({db::TVariant(), "eins"});
  t->FieldDefsCvd().Add("Ort", TCvdDataType::dtString, false, 20);
  t->AlterTable();
  EXPECT_EQ(t->FieldDefsCvd().Count(), 3);
  EXPECT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(t->FieldByName("Name").AsString(), "eins");
}

// A move from one table component into another, keyed on Nr.
class CvdTableBatchMove : public CvdTableOperations {
 protected:
  void SetUp() override {
    CvdTableOperations::SetUp();
    source = Table("Quelle");
    TCvdFieldDefs& f = source->FieldDefsCvd();
    f.Add("Nr", TCvdDataType::dtInteger);
    f.Add("Name", TCvdDataType::dtString, false, 20);
    f.Add("Betrag", TCvdDataType::dtFloat).SetPrecision(2);
    f.Add("Notiz", TCvdDataType::dtMemo);
    source->IndexDefs().Add("ix_Nr", "Nr", db::ixUnique);
    source->CreateTable();
    source->SetIndexName("ix_Nr");
    source->Open();
    for (int i = 1; i <= 5; ++i)
      source->AppendRecord({i, "Name " + std::to_string(i), i * 1.5, "Notiz " + std::to_string(i)});
    target = Table("Ziel");
    target->IndexDefs().Add("ix_Nr", "Nr", db::ixUnique);
    target->SetIndexName("ix_Nr");
    move.SetCvdDataSet(target.get());
    move.SetDataSet(source.get());
    move.Direction = TBatchMoveDirection::bmdImport;
  }
  void TearDown() override {
    move.SetCvdDataSet(nullptr);
    move.SetDataSet(nullptr);
    target.reset();
    source.reset();
    CvdTableOperations::TearDown();
  }
  static std::vector<std::string> Rows(db::TDataSet& ds) {
    std::vector<std::string> out;
    ds.First();
    while (!ds.Eof()) {
      std::string row;
      for (int i = 0; i < ds.FieldCount(); ++i) row += (i ? "|" : "") + ds.Fields()[i].AsString();
      out.push_back(row);
      ds.Next();
    }
    return out;
  }
  void Run(TCvdBatchMode mode) {
    move.Mode = mode;
    move.Execute();
  }
  std::unique_ptr<TCvdTable> source, target;
  TCvdBatchMove move;
};

TEST_F(CvdTableBatchMove, EveryModeBetweenTwoTables) {
  // Copy creates the target with the source's columns and its own index.
  Run(TCvdBatchMode::tbmCopy);
  EXPECT_EQ(move.MovedCount, 5);
  ASSERT_TRUE(target->Active());
  EXPECT_EQ(target->TableLevel, source->TableLevel);
  EXPECT_NE(IndexNames(target->TableHandle).find("ix_Nr"), std::string::npos);
  EXPECT_EQ(Rows(*target), Rows(*source));

  Run(TCvdBatchMode::tbmAppendUpdate);
  EXPECT_EQ(move.MovedCount, 5);
  EXPECT_EQ(Rows(*target), Rows(*source));

  // Update finds rows through the target's index and leaves others alone.
  source->First();
  source->Edit();
  source->FieldByName("Name").SetAsString("Neu 1");
  source->FieldByName("Notiz").SetAsString("Neue Notiz");
  source->Post();
  source->AppendRecord({6, "Name 6", 9.0, "Notiz 6"});
  Run(TCvdBatchMode::tbmUpdate);
  EXPECT_EQ(move.MovedCount, 5);
  EXPECT_EQ(target->RecordCount(), 5);
  target->First();
  EXPECT_EQ(target->FieldByName("Name").AsString(), "Neu 1");
  EXPECT_EQ(target->FieldByName("Notiz").AsString(), "Neue Notiz");

  Run(TCvdBatchMode::tbmAppendUpdate);
  EXPECT_EQ(move.MovedCount, 6);
  EXPECT_EQ(Rows(*target), Rows(*source));

  // Delete removes the rows the source still holds and counts nothing.
  source->First();
  source->Delete();
  source->Delete();
  Run(TCvdBatchMode::tbmDelete);
  EXPECT_EQ(move.MovedCount, 0);
  std::vector<std::string> left = Rows(*target);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].substr(0, 7), "1|Neu 1");
  EXPECT_EQ(left[1].substr(0, 2), "2|");

  // Append adds all four remaining source rows; the unique index refuses
  // none of them since the deleted keys are free again.
  Run(TCvdBatchMode::tbmAppend);
  EXPECT_EQ(move.MovedCount, 4);
  EXPECT_EQ(target->RecordCount(), 6);
  std::vector<std::string> all = Rows(*target);
  std::vector<std::string> want = left;
  for (const std::string& r : Rows(*source)) want.push_back(r);
  std::sort(all.begin(), all.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(all, want);
}

}  // namespace
}  // namespace cvd::data::testing
