// The information windows' contents over real tables: blob information
// and its chaining, the usage monitor's change test and rows, the
// statistics, and the key of the password prompt.
#include "data/tools/table_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "data/components/testing/components_testing.h"

namespace cvd::tools {
namespace {

using data::testing::Column;

// Each case copies the same baseline and alters one thing, so a wrong result points to the field
// named in What.
TEST(TableUsageView, TheChangeTestComparesTheOpenSessionsEntriesAndTheHeaderButNotTheSlotCount) {
  auto base = std::make_unique<TCvdTableUsage>();
  base->SessionCount = 3;
  base->OpenSessions = 2;
  // The values are user name, session id, in use, lock level and edited record.
  base->Entries[0] = {"A", 7, true, 1, 0};
  base->Entries[1] = {"B", 8, true, 0, 0};
  // With OpenSessions at 2 this third entry lies outside the comparison, although it is marked as
  // in use and SessionCount is 3.
  base->Entries[2] = {"C", 9, true, 0, 0};
  struct TCase {
    const char* What;
    std::function<void(TCvdTableUsage&)> Change;
    bool Unchanged;
  };
  const std::vector<TCase> cases = {
      {"nothing", [](TCvdTableUsage&) {}, true},
      {"slot count", [](TCvdTableUsage& u) { u.SessionCount = 5; }, true},
      {"entry beyond the open sessions", [](TCvdTableUsage& u) { u.Entries[2].RecordNo = 4; }, true},
      {"open sessions", [](TCvdTableUsage& u) { u.OpenSessions = 1; }, false},
      {"locks", [](TCvdTableUsage& u) { u.LockCount = -1; }, false},
      {"waiting", [](TCvdTableUsage& u) { u.Waiting = 1; }, false},
      {"waiting writers", [](TCvdTableUsage& u) { u.WaitingWriters = 1; }, false},
      {"changes", [](TCvdTableUsage& u) { u.ChangeCounter = 1; }, false},
      {"a name", [](TCvdTableUsage& u) { u.Entries[1].UserName = "b"; }, false},
      {"an id", [](TCvdTableUsage& u) { u.Entries[0].SessionId = 70; }, false},
      {"in use", [](TCvdTableUsage& u) { u.Entries[1].InUse = false; }, false},
      {"a lock", [](TCvdTableUsage& u) { u.Entries[0].Level = -1; }, false},
      {"an edited record", [](TCvdTableUsage& u) { u.Entries[1].RecordNo = 12; }, false},
  };
  for (const TCase& c : cases) {
    auto changed = std::make_unique<TCvdTableUsage>(*base);
    c.Change(*changed);
    EXPECT_EQ(UsageUnchanged(*base, *changed), c.Unchanged) << c.What;
  }
}

// Four slots, one of them free, become three rows sorted by name: Anna, Bert, Zora. The slot order
// is deliberately different.
TEST(TableUsageView, RowsOfTheSlotsInUseSortedWithTheOwnSessionMarked) {
  auto usage = std::make_unique<TCvdTableUsage>();
  usage->SessionCount = 4;
  usage->OpenSessions = 3;
  usage->LockCount = -1;
  usage->ChangeCounter = 17;
  usage->Entries[0] = {"Zora", 5, true, 1, 3};
  usage->Entries[1] = {"frei", 6, false, 0, 0};
  // This id is above the signed 32-bit maximum, so it would show as a negative number if it were
  // formatted as a signed int.
  usage->Entries[2] = {"Anna", 4000000000u, true, -1, 0};
  usage->Entries[3] = {"Bert", 9, true, 0, 0};
  // The second argument is the own session's id. It matches Bert, whose row gets image 1 and the
  // selection; the others have image 0.
  TUsageView view = BuildUsageView(*usage, 9);
  // A lock count of -1 stands for a table lock and is shown in words and red. A count of 0 is
  // shown as the plain number, as checked below.
  EXPECT_EQ(view.Locks, "Table lock");
  EXPECT_TRUE(view.LockRed);
  EXPECT_EQ(view.Sessions, "3");
  EXPECT_EQ(view.Updates, "17");
  ASSERT_EQ(view.Rows.size(), 3u);
  EXPECT_EQ(view.Rows[0].Session, "Anna");
  EXPECT_EQ(view.Rows[0].SessionId, "4000000000");
  EXPECT_EQ(view.Rows[0].Lock, "Table lock");
  EXPECT_EQ(view.Rows[1].Session, "Bert");
  EXPECT_EQ(view.Rows[1].Image, 1);
  EXPECT_TRUE(view.Rows[1].Selected);
  EXPECT_EQ(view.Rows[2].Editing, "3");
  EXPECT_EQ(view.Rows[2].Image, 0);
  usage->LockCount = 0;
  view = BuildUsageView(*usage, 9);
  EXPECT_EQ(view.Locks, "0");
  EXPECT_FALSE(view.LockRed);
}

class TableInfoTest : public data::testing::TComponentsTest {
 protected:
  // Returns a component that is not yet open. Passing another database name lets a test reach the
  // same table through a second session.
  std::unique_ptr<data::TCvdTable> Table(const std::string& name, const std::string& database = "Test") {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName(database);
    t->SetTableName(name);
    return t;
  }
};

TEST_F(TableInfoTest, TheMonitorShowsEachSessionAndRebuildsOnlyOnAChange) {
  MakeTable({"Daten", 5, {Column("Nr", ctLongInt, 0, data::kCvdFlagNullable)}, {}});
  auto table = Table("Daten");
  TCvdTableUsageMonitor monitor;
  monitor.SetTable(*table);
  EXPECT_EQ(monitor.Caption(), "\xDC" "berwachung von Tabelle Daten");
  // Switching monitoring on opens the monitor's own table, which makes the monitor a session too.
  // That is why one row with image 1 appears before anyone else has opened Daten.
  monitor.SetMonitoring(true);
  ASSERT_TRUE(monitor.Table().Active());
  ASSERT_EQ(monitor.View().Rows.size(), 1u);
  EXPECT_EQ(monitor.View().Rows[0].Image, 1);
  // Refresh returns whether the view was rebuilt, so false here means the usage equalled the last
  // one shown.
  EXPECT_FALSE(monitor.Refresh()) << "nothing changed";

  // A second session opens the table and changes it.
  data::TCvdDatabase other;
  other.SetDatabaseName("Andere");
  other.SetLocation(dir.EngineName());
  other.Open();
  auto second = Table("Daten", "Andere");
  second->Open();
  EXPECT_TRUE(monitor.Refresh());
  ASSERT_EQ(monitor.View().Rows.size(), 2u);
  // The sum of the images counts the rows marked as own, whatever order they come in. It must be 1
  // with two sessions present.
  int own = 0;
  for (const TUsageRow& r : monitor.View().Rows) own += r.Image;
  EXPECT_EQ(own, 1);
  EXPECT_EQ(monitor.View().Sessions, "2");
  second->AppendRecord({1});
  EXPECT_TRUE(monitor.Refresh());
  // The session's unlock thread gives the write level back a moment after
  // the append; that is a change too, and after it nothing changes.
  const auto appended = std::chrono::steady_clock::now();
  // Polls until the lock display returns to "0". The ten-second limit keeps a lock that is never
  // released from hanging the test, and the assertion after the loop then reports it.
  while (monitor.View().Locks != "0" && std::chrono::steady_clock::now() - appended < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    monitor.Refresh();
  }
  ASSERT_EQ(monitor.View().Locks, "0");
  EXPECT_EQ(monitor.View().Updates, "1");
  EXPECT_FALSE(monitor.Refresh());
  second->Close();
  other.Close();
  // A session leaving is a change as well, and its row disappears.
  EXPECT_TRUE(monitor.Refresh());
  EXPECT_EQ(monitor.View().Rows.size(), 1u);
  monitor.SetMonitoring(false);
  EXPECT_FALSE(monitor.Table().Active());
}

TEST_F(TableInfoTest, StatisticsNameTheTableAndCountItsRecords) {
  MakeTable({"Daten", 5, {Column("Nr", ctLongInt, 0, data::kCvdFlagNullable), Column("Name", ctString, 20, data::kCvdFlagNullable)}, {}});
  auto table = Table("Daten");
  table->Open();
  for (int i = 1; i <= 3; ++i) table->AppendRecord({i, "x"});
  // The rows are read by position, so their order is part of what is tested: path, table name in
  // upper case, 2 columns, and at index 4 the 3 records. Index 3 is only required not to be "0".
  auto rows = TableStatistics(*table);
  EXPECT_STREQ(rows[0].Label, "Pfad");
  EXPECT_NE(rows[0].Value.find("Daten"), std::string::npos);
  EXPECT_EQ(rows[1].Value, "DATEN");
  EXPECT_EQ(rows[2].Value, "2");
  EXPECT_EQ(rows[4].Value, "3");
  EXPECT_NE(rows[3].Value, "0");
  EXPECT_STREQ(rows[6].Label, "Tabellengr\xF6\xDF" "e (KB)");
}

TEST_F(TableInfoTest, BlobInformationFollowsTheRecordAndGivesTheHandlersBack) {
  MakeTable({"Bilder", 5, {Column("Nr", ctLongInt, 0, data::kCvdFlagNullable), Column("B", ctBlob, 0, data::kCvdFlagNullable)}, {}});
  auto table = Table("Bilder");
  table->Open();
  db::TDataSource source;
  source.SetDataSet(table.get());
  data::TImageFormatRules rules;
  data::TCvdBlobProvider provider(rules);
  image::TPicture picture;
  provider.SetDataSource(&source);
  provider.SetFieldName("B");
  provider.SetPicture(&picture);
  std::vector<std::array<std::string, 3>> seen;
  int before = 0;
  // Installed before the chain exists, so the chain finds a handler to call on and later to put
  // back.
  source.OnDataChange = [&](db::TDataSource&, db::TField*) { ++before; };
  {
    // The chain lives for this block alone. While it exists, each data change runs its callback
    // and the earlier handler; its destruction restores the source's handlers.
    TBlobInfoChain chain(source, [&] { seen.push_back(BlobInfoRows(provider)); });
    table->Append();
    table->FieldByName("Nr").SetAsInteger(1);
    table->Post();
    // The four letters of a RIFF header followed by zeros up to 1536 bytes are enough to be
    // reported as "Windows Wave", and the size shows up unchanged in the third row.
    std::vector<std::uint8_t> wave = {'R', 'I', 'F', 'F'};
    wave.resize(1536, 0);
    table->Append();
    table->FieldByName("Nr").SetAsInteger(2);
    db::TMemoryStream s;
    s.WriteBuffer(wave.data(), static_cast<std::int64_t>(wave.size()));
    provider.LoadFromStream(s);
    table->Post();
    table->First();
    // The first record was posted without a blob, so all three rows are empty.
    EXPECT_EQ(BlobInfoRows(provider), (std::array<std::string, 3>{"", "", ""}));
    table->Next();
    EXPECT_EQ(BlobInfoRows(provider), (std::array<std::string, 3>{"Windows Wave", "Eingebettet", "1536 Byte"}));
    EXPECT_FALSE(seen.empty());
    EXPECT_GT(before, 0) << "the earlier handler still runs";
  }
  // Both counts are taken after the chain has gone. Moving the record then has to raise the
  // earlier handler's count and leave the chain's list alone.
  const size_t count = seen.size();
  const int calls = before;
  table->First();
  EXPECT_EQ(seen.size(), count);
  EXPECT_GT(before, calls);
  // A source that had no handlers gets none back.
  db::TDataSource bare;
  { TBlobInfoChain chain(bare, [] {}); }
  EXPECT_FALSE(bare.OnDataChange);
  EXPECT_FALSE(bare.OnUpdateData);
}

TEST(PasswordPrompt, TheKeyIsThePasswordAndTheKeyWhenOneWasTyped) {
  // The semicolon appears once a key was typed, even with an empty password, so ";42" keeps the
  // key apart from a password "42".
  EXPECT_EQ(PromptedKey(u"geheim", u""), u"geheim");
  EXPECT_EQ(PromptedKey(u"geheim", u"42"), u"geheim;42");
  EXPECT_EQ(PromptedKey(u"", u"42"), u";42");
}

}  // namespace
}  // namespace cvd::tools
