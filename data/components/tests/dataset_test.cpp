// The data set over an engine cursor: the platform's conformance suite on
// real tables, record numbers, bookmarks, stale buffers and adding records.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <thread>
#include <vector>

#include "data/components/testing/components_testing.h"
#include "platform/db/testing/dataset_conformance.h"

namespace cvd::db {

template <>
struct TConformanceTraits<data::testing::TTestDataSet> {
  using TSet = data::testing::TTestDataSet;
  static std::unique_ptr<TSet> Open(const std::string& table) {
    auto ds = std::make_unique<TSet>();
    ds->SetName("Engine");
    ds->SetDatabaseName("Conformance");
    ds->TableName = table;
    return ds;
  }
  static data::testing::TConformanceDatabase& Db() {
    static data::testing::TConformanceDatabase d("Conformance");
    return d;
  }
  static std::unique_ptr<TSet> Make(int rows) {
    return Db().Rows(&Open, rows);
  }
  static std::unique_ptr<TSet> MakeDetail(const std::vector<std::pair<int, std::string>>& rows) {
    return Db().Detail(&Open, rows);
  }
  // The master link is the table component's; the suite skips it here.
  static void LinkDetail(TSet&, TDataSource&, const std::string&, const std::string&) {}
  static bool LogHooks(TSet&, std::vector<std::string>*) { return false; }
  static bool FailHook(TSet&, const std::string&) { return false; }
  // The master link belongs to the table component; bookmarks are the
  // engine's record numbers, which the engine gives again when it moves its
  // last record into the place of a deleted one.
  static bool Supports(const std::string& feature) {
    return feature != "MasterDetail" && feature != "StableBookmarks";
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Engine, DataSetConformance, ::testing::Types<data::testing::TTestDataSet>);

}  // namespace cvd::db

namespace cvd::data {
namespace {

using testing::Column;
using testing::TComponentsTest;

using testing::DbText;

class CvdDataSetTest : public TComponentsTest {
 protected:
  // Kunden (Id AutoInc, Name String 20) with Rows records "K1".."Kn".
  std::unique_ptr<testing::TTestDataSet> Customers(int rows, uint16_t level = 5) {
    MakeTable({"Kunden", level, {Column("Id", ctAutoInc), Column("Name", ctString, 20, data::kCvdFlagNullable)}, {}});
    auto ds = DataSet("Kunden");
    ds->Open();
    for (int i = 1; i <= rows; ++i) {
      ds->Append();
      ds->FieldByName("Name").SetAsString("K" + std::to_string(i));
      ds->Post();
    }
    return ds;
  }
};

TEST_F(CvdDataSetTest, DefinitionsComeFromTheColumnsOfTheCursor) {
  TCvdFieldSpec e = Column("Farbe", ctEnum, 0, data::kCvdFlagNullable);
  e.ExtraText = "rot,gruen,blau";
  TCvdFieldSpec t = Column("Zeit", ctTime, 3, data::kCvdFlagNullable);
  MakeTable({"Alles", 5,
             {Column("Id", ctAutoInc), Column("Name", ctString, 30), Column("Wert", ctFloat, 2, data::kCvdFlagNullable), e, t,
              Column("G", ctGuid, 0, data::kCvdFlagNullable)},
             {}});
  auto ds = DataSet("Alles");
  ds->Open();
  EXPECT_EQ(ds->TableLevel, 5);
  EXPECT_GT(ds->RecordSize, 0);
  EXPECT_TRUE(ds->CursorWritable);
  TCvdFieldDefs& defs = ds->FieldDefsCvd();
  ASSERT_EQ(defs.Count(), 6);
  EXPECT_EQ(defs.Items(0).DataTypeCvd(), TCvdDataType::dtAutoInc);
  EXPECT_TRUE(defs.Items(0).GetFieldDef().Attributes & db::faReadonly);
  EXPECT_EQ(defs.Items(1).Size(), 30);
  EXPECT_TRUE(defs.Items(1).Required());
  EXPECT_EQ(defs.Items(2).Precision(), 2);
  EXPECT_FALSE(defs.Items(2).Required());
  EXPECT_EQ(defs.Items(3).DataTypeCvd(), TCvdDataType::dtEnum);
  EXPECT_EQ(defs.Items(3).ExtraText, "rot,gruen,blau");
  EXPECT_EQ(defs.Items(3).Size(), 20);
  EXPECT_EQ(defs.Items(4).Precision(), 3);
  EXPECT_EQ(defs.Items(5).Size(), 38);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(defs.Items(i).ColumnNo, i + 1);
    EXPECT_EQ(defs.Items(i).GetFieldDef().FieldNo, i + 1);
  }
  EXPECT_EQ(ds->FieldByName("Farbe").DataType(), db::TFieldType::ftString);
  EXPECT_EQ(ds->GetOrderName(), "Nummer");
  EXPECT_FALSE(ds->Version().empty());
}

TEST_F(CvdDataSetTest, RecordNumbersOfAnEmptyTableAndWhileInserting) {
  auto ds = Customers(0);
  EXPECT_EQ(ds->GetRecordNumber(), -1);
  EXPECT_EQ(ds->RecordCount(), 0);
  ds->Insert();
  EXPECT_EQ(ds->GetRecordNumber(), 0);
  ds->FieldByName("Name").SetAsString("Neu");
  ds->Post();
  EXPECT_EQ(ds->GetRecordNumber(), 1);
  EXPECT_EQ(ds->RecordCount(), 1);
}

TEST_F(CvdDataSetTest, MovesReadTheRecordsInOrderAndNextAtTheEndIsNoError) {
  auto ds = Customers(4);
  ds->First();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "K1");
  ds->Next();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "K2");
  ds->Last();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "K4");
  ds->Prior();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "K3");
  ds->Last();
  ds->Next();
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "K4");
  ds->SetRecordNumber(2);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "K2");
  EXPECT_EQ(ds->GetRecordNumber(), 2);
  std::string text = DbText([&] { ds->SetRecordNumber(40); });
  EXPECT_EQ(text.substr(0, 37), "Positionieren auf Datensatz Nummer 40") << text;
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "K2");
}

TEST_F(CvdDataSetTest, BookmarksAreRecordNumbersCheckedAgainstTheTable) {
  auto ds = Customers(3);
  ds->Last();
  db::TBookmark b = ds->GetBookmark();
  ASSERT_EQ(b.size(), 4u);
  EXPECT_TRUE(ds->BookmarkValid(b));
  EXPECT_FALSE(ds->BookmarkValid(std::string("\x01\x00\x00", 3)));
  EXPECT_FALSE(ds->BookmarkValid(std::string("\x09\x00\x00\x00", 4)));
  EXPECT_FALSE(ds->BookmarkValid(db::TBookmark()));
  EXPECT_THROW(ds->GotoBookmark(std::string("\x09\x00\x00\x00", 4)), db::EDatabaseError);
  ds->First();
  db::TBookmark first = ds->GetBookmark();
  EXPECT_EQ(ds->CompareBookmarks(first, b), -1);
  EXPECT_EQ(ds->CompareBookmarks(b, first), 1);
  EXPECT_EQ(ds->CompareBookmarks(b, b), 0);
  EXPECT_EQ(ds->CompareBookmarks({}, {}), 0);
  EXPECT_EQ(ds->CompareBookmarks({}, b), 1);
  EXPECT_EQ(ds->CompareBookmarks(b, {}), -1);
  ds->GotoBookmark(b);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "K3");
}

TEST_F(CvdDataSetTest, ARecordDeletedThroughASecondCursorLeavesItsBufferStale) {
  auto ds = Customers(5);
  db::TDataSource source;
  source.SetDataSet(ds.get());
  db::TDataLink link;
  link.SetBufferCount(5);
  link.SetDataSource(&source);
  ds->First();
  ASSERT_EQ(ds->RecordCountInRing(), 5);
  // Another cursor of the same table deletes record 2: the engine moves the
  // last record (5) into its number.
  TCvdDatabase& database = ds->GetDatabase();
  int16_t table = CvdEng::FindTable(database.SessionHandle, u"Kunden");
  ASSERT_GT(table, 0);
  int16_t other = CvdEng::OpenCursor(table, "Zweiter");
  ASSERT_GT(other, 0);
  ASSERT_EQ(CvdEng::GotoRecord(other, 2), 2);
  ASSERT_EQ(CvdEng::DeleteRecord(other), 0);
  CvdEng::CloseCursor(other);
  // Buffer 1 showed record 2; buffer 4 showed record 5, which is number 2 now.
  EXPECT_TRUE(ds->IsStale(ds->Buffers(1)));
  EXPECT_FALSE(ds->IsStale(ds->Buffers(4)));
  EXPECT_EQ(ds->RecordNoOf(ds->Buffers(4)), 2);
  ds->MoveBy(1);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "K2");
  EXPECT_EQ(DbText([&] { ds->Edit(); }), "Daten: This record has been deleted");
  EXPECT_EQ(ds->State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(DbText([&] { ds->Delete(); }), "Daten: This record has been deleted");
  EXPECT_EQ(ds->RecordCount(), 4);
  // A refresh shows the table as it is.
  ds->Refresh();
  std::vector<std::string> names;
  for (ds->First(); !ds->Eof(); ds->Next()) names.push_back(ds->FieldByName("Name").AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"K1", "K5", "K3", "K4"}));
  // A report for a cursor that no data set owns is ignored.
  NotifyRecordMoved(database.SessionHandle, 250, 1, 3);
  NotifyRecordMoved(database.SessionHandle, ds->CursorHandle, 1, -1);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "K4");
  link.SetDataSource(nullptr);
}

TEST_F(CvdDataSetTest, DeleteAndEditTakeNoOtherRecordWhenAnotherSessionMovedTheShownOne) {
  // Each case: the names of the table, the one session A shows, what
  // session B does meanwhile to the record it names, and what the table
  // holds afterwards.
  enum TOther { Deletes, Replaces, Renames };
  struct TCase {
    bool withId;  // the table has an AutoInc column
    std::vector<std::string> names;
    std::string shown;
    TOther what;
    std::string other, newName;
    bool refused;  // the shown record is no longer where A found it
    std::vector<std::string> left;
  };
  const std::vector<TCase> cases = {
      // The shown record is the last: it moves into the freed number, and
      // the data set follows it there.
      {true, {"Meier", "Schulz", "Weber"}, "Weber", Deletes, "Schulz", "", false, {"Meier"}},
      // Another record moves; the shown one keeps its number.
      {true, {"Meier", "Schulz", "Weber", "Zander"}, "Weber", Deletes, "Meier", "", false, {"Schulz", "Zander"}},
      // The shown record is gone and a new one took its number.
      {true, {"Meier", "Schulz", "Weber"}, "Weber", Replaces, "Weber", "Xaver", true, {"Meier", "Schulz", "Xaver"}},
      {false, {"Meier", "Schulz", "Weber"}, "Weber", Replaces, "Weber", "Xaver", true, {"Meier", "Schulz", "Xaver"}},
      // Changed by another session, the shown record is still the one its
      // id names; without an id it can no longer be told from another.
      {true, {"Meier", "Schulz", "Weber"}, "Weber", Renames, "Weber", "Wagner", false, {"Meier", "Schulz"}},
      {false, {"Meier", "Schulz", "Weber"}, "Weber", Renames, "Weber", "Wagner", true, {"Meier", "Schulz", "Wagner"}},
  };
  int round = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(round);
    const std::string table = "Kunden" + std::to_string(++round);
    std::vector<TCvdFieldSpec> columns{Column("Name", ctString, 20, data::kCvdFlagNullable)};
    if (c.withId) columns.insert(columns.begin(), Column("Id", ctAutoInc));
    MakeTable({table, 5, columns, {}});
    auto a = DataSet(table);
    a->Open();
    for (const std::string& n : c.names) {
      a->Append();
      a->FieldByName("Name").SetAsString(n);
      a->Post();
    }
    a->First();
    while (!a->Eof() && a->FieldByName("Name").AsString() != c.shown) a->Next();
    ASSERT_EQ(a->FieldByName("Name").AsString(), c.shown);

    TCvdDatabase second;
    second.SetDatabaseName("Zweite");
    second.SetLocation(dir.EngineName());
    second.Open();
    {
      auto b = DataSet(table);
      b->SetDatabaseName("Zweite");
      b->Open();
      for (b->First(); b->FieldByName("Name").AsString() != c.other; b->Next()) ASSERT_FALSE(b->Eof());
      if (c.what == Renames) {
        b->Edit();
        b->FieldByName("Name").SetAsString(c.newName);
        b->Post();
      } else {
        b->Delete();
      }
      if (c.what == Replaces) {
        b->Append();
        b->FieldByName("Name").SetAsString(c.newName);
        b->Post();
      }
    }
    second.Close();

    // A still shows its record; editing or deleting it takes that one or,
    // when it is not found under its number, none at all.
    ASSERT_EQ(a->FieldByName("Name").AsString(), c.shown);
    const std::string outcome = c.refused ? "Daten: This record has been deleted" : "(nothing raised)";
    EXPECT_EQ(DbText([&] { a->Edit(); }), outcome);
    if (a->State() == db::TDataSetState::dsEdit) a->Cancel();
    EXPECT_EQ(DbText([&] { a->Delete(); }), outcome);
    a->Refresh();
    std::vector<std::string> names;
    for (a->First(); !a->Eof(); a->Next()) names.push_back(a->FieldByName("Name").AsString());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.left);
    a->Close();
  }
}

TEST_F(CvdDataSetTest, WholeRecordsAndCopiesAreAppended) {
  auto ds = Customers(2);
  ds->Last();
  std::vector<uint8_t> image(ds->RecordSize);
  ASSERT_TRUE(ds->GetCurrentRecord(image.data()));
  ds->AddRecord(image.data());
  ds->Refresh();
  ds->Last();
  EXPECT_EQ(ds->GetRecordNumber(), 3);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "K2");
  EXPECT_EQ(ds->RecordCount(), 3);
  ds->First();
  ds->AppendCopy();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "K1");
  EXPECT_TRUE(ds->Modified());
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 4);
  ds->Last();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "K1");
  EXPECT_EQ(ds->GetRecordNumber(), 4);
}

TEST_F(CvdDataSetTest, TheFilterRecordEventCountsAndSkipsRecords) {
  auto ds = Customers(6);
  ds->SetOnFilterRecord([](db::TDataSet& d, bool& accept) {
    accept = d.FieldByName("Id").AsInteger() % 3 != 0;
  });
  ds->SetFiltered(true);
  EXPECT_EQ(ds->RecordCount(), 4);
  std::vector<int> ids;
  for (ds->First(); !ds->Eof(); ds->Next()) ids.push_back(ds->FieldByName("Id").AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(ds->GetOrderName(), "Markierung");
}

// The ids of the records in a link's window, first to last.
std::vector<int> WindowIds(db::TDataLink& link) {
  std::vector<int> ids;
  const int active = link.ActiveRecord();
  for (int i = 0; i < link.RecordCount(); ++i) {
    link.SetActiveRecord(i);
    ids.push_back(link.DataSet()->FieldByName("Id").AsInteger());
  }
  link.SetActiveRecord(active);
  return ids;
}

// A window of ten buffers fills with one batched read, and again with
// another where the filter event refused records of the first.
TEST_F(CvdDataSetTest, AWindowFillsInBatchesThatTheFilterEventStillThins) {
  auto ds = Customers(25);
  db::TDataSource source;
  source.SetDataSet(ds.get());
  db::TDataLink link;
  link.SetDataSource(&source);
  link.SetBufferCount(10);
  std::vector<int> all(25);
  for (int i = 0; i < 25; ++i) all[static_cast<size_t>(i)] = i + 1;
  ds->First();
  EXPECT_EQ(WindowIds(link), std::vector<int>(all.begin(), all.begin() + 10));
  ds->Last();
  EXPECT_EQ(WindowIds(link), std::vector<int>(all.end() - 10, all.end()));

  ds->SetOnFilterRecord([](db::TDataSet& d, bool& accept) { accept = d.FieldByName("Id").AsInteger() % 3 != 0; });
  ds->SetFiltered(true);
  std::vector<int> kept;
  std::copy_if(all.begin(), all.end(), std::back_inserter(kept), [](int id) { return id % 3 != 0; });
  ds->First();
  EXPECT_EQ(WindowIds(link), std::vector<int>(kept.begin(), kept.begin() + 10));
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 1);
  ds->Last();
  EXPECT_EQ(WindowIds(link), std::vector<int>(kept.end() - 10, kept.end()));
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 25);
  std::vector<int> scanned;
  for (ds->First(); !ds->Eof(); ds->Next()) scanned.push_back(ds->FieldByName("Id").AsInteger());
  EXPECT_EQ(scanned, kept);
  std::vector<int> back;
  for (ds->Last(); !ds->Bof(); ds->Prior()) back.push_back(ds->FieldByName("Id").AsInteger());
  EXPECT_EQ(back, std::vector<int>(kept.rbegin(), kept.rend()));
  // A filter that refuses everything leaves an empty window.
  ds->SetOnFilterRecord([](db::TDataSet&, bool& accept) { accept = false; });
  ds->First();
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(link.RecordCount(), 0);
  link.SetDataSource(nullptr);
}

TEST_F(CvdDataSetTest, ProgressGoesToTheDataSetOfTheThread) {
  auto ds = Customers(0);
  std::vector<int> seen;
  ds->OnProgress = [&](TCvdDataSet&, int percent, bool& stop) {
    seen.push_back(percent);
    stop = percent >= 50;
  };
  auto other = DataSet("Kunden");
  other->OnProgress = [&](TCvdDataSet&, int percent, bool&) { seen.push_back(-percent); };
  EXPECT_EQ(ProgressCallback(1, 4), 0);
  {
    const TCvdProgressScope outer(ds.get());
    EXPECT_EQ(ProgressCallback(1, 4), 0);
    {
      // An inner scope takes the reports over and hands them back.
      const TCvdProgressScope inner(other.get());
      EXPECT_EQ(ProgressCallback(1, 2), 0);
    }
    EXPECT_EQ(ProgressCallback(3, 4), 1);
    // Another thread has no scope: its reports go nowhere.
    std::int32_t elsewhere = -1;
    std::thread([&] { elsewhere = ProgressCallback(3, 4); }).join();
    EXPECT_EQ(elsewhere, 0);
    EXPECT_EQ(ProgressCallback(0, 0), 1);
  }
  EXPECT_EQ(ProgressCallback(3, 4), 0);
  EXPECT_EQ(seen, (std::vector<int>{25, -50, 75, 100}));
}

}  // namespace
}  // namespace cvd::data
