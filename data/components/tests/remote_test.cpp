// The table component over a session of a database server gives what it
// gives over a local session: the same browse, edit, insert and delete,
// the same rows afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "data/components/batch_move.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/session/session_list.h"
#include "engine/session/remote/remote_session.h"
#include "engine/session/remote/testing/server_process.h"
#include "platform/db/data_link.h"

namespace cvd::data {
namespace {

using testing::Column;
using testing::TComponentsTest;

// The sessions of the test process's server open on "<place>@localhost".
std::string ServerPlace(const std::string& place) {
  testing::Engine().Parts().Add(remote::testing::SharedServerFactory());
  return place + "@localhost";
}

class CvdTableSessions : public TComponentsTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::string Location() const override {
    return GetParam() ? ServerPlace(dir.EngineName()) : dir.EngineName();
  }

  std::unique_ptr<TCvdTable> OpenPeople() {
    auto t = std::make_unique<TCvdTable>();
    t->SetName("Tab");
    t->SetDatabaseName(DatabaseName());
    t->SetTableName("Personen");
    t->Open();
    return t;
  }

  static std::string Rows(TCvdTable& t) {
    std::string out;
    for (t.First(); !t.Eof(); t.Next())
      out += t.FieldByName("Id").AsString() + ":" + t.FieldByName("Name").AsString() + ":" +
             t.FieldByName("Nr").AsString() + ";";
    return out;
  }
};

TEST_P(CvdTableSessions, BrowseEditInsertAndDeleteGiveTheSameRows) {
  constexpr uint8_t n = kCvdFlagNullable;
  MakeTable({"Personen", 5, {Column("Id", ctAutoInc), Column("Name", ctString, 20, n), Column("Nr", ctLongInt, 0, n)}, {}});
  auto t = OpenPeople();
  int nr = 0;
  for (const char* name : {"Anna", "Bert", "Carl", "Dora"})
    t->AppendRecord({db::TVariant(), db::TVariant(std::string(name)), ++nr});
  EXPECT_EQ(t->RecordCount(), 4);
  EXPECT_EQ(Rows(*t), "1:Anna:1;2:Bert:2;3:Carl:3;4:Dora:4;");

  // Browse both ways.
  t->Last();
  EXPECT_EQ(t->FieldByName("Name").AsString(), "Dora");
  t->Prior();
  t->Prior();
  EXPECT_EQ(t->FieldByName("Name").AsString(), "Bert");

  t->Edit();
  t->FieldByName("Name").SetAsString("Berta");
  t->FieldByName("Nr").SetAsInteger(20);
  t->Post();
  EXPECT_EQ(t->FieldByName("Name").AsString(), "Berta");

  t->Insert();
  t->FieldByName("Name").SetAsString("Emil");
  t->FieldByName("Nr").SetAsInteger(5);
  t->Post();

  t->Locate("Name", db::TVariant(std::string("Carl")), 0);
  EXPECT_EQ(t->FieldByName("Name").AsString(), "Carl");
  t->Delete();
  EXPECT_EQ(t->RecordCount(), 4);

  t->Edit();
  t->FieldByName("Nr").SetAsString("");
  t->Cancel();

  const std::string rows = Rows(*t);
  t->Close();
  auto again = OpenPeople();
  EXPECT_EQ(Rows(*again), rows);
  // The engine puts the new record at the end and the last record into a
  // deleted one's place, over either kind of session.
  EXPECT_EQ(rows, "1:Anna:1;2:Berta:20;5:Emil:5;4:Dora:4;");
}

// Over a server, a window of buffers fills in one round trip (with the
// record moves the data set asks for after it), however many buffers it
// has: the same requests for 5 buffers as for 25.
TEST_P(CvdTableSessions, AWindowFillsWithTheSameRequestsWhateverItsSize) {
  if (!GetParam()) GTEST_SKIP() << "a local session sends no requests";
  constexpr uint8_t n = kCvdFlagNullable;
  MakeTable({"Personen", 5, {Column("Id", ctAutoInc), Column("Name", ctString, 20, n), Column("Nr", ctLongInt, 0, n)}, {}});
  auto t = OpenPeople();
  for (int i = 1; i <= 60; ++i) t->AppendRecord({db::TVariant(), db::TVariant("P" + std::to_string(i)), i});
  const std::shared_ptr<TCvdSession> session = Sessions().GetSession(t->GetDatabase().SessionHandle);
  auto* remote = dynamic_cast<remote::TCvdRemoteSession*>(session.get());
  ASSERT_NE(remote, nullptr);
  db::TDataSource source;
  source.SetDataSet(t.get());
  db::TDataLink link;
  link.SetDataSource(&source);
  std::vector<uint32_t> requests;
  for (const int buffers : {5, 25}) {
    link.SetBufferCount(buffers);
    const uint32_t before = remote->RequestCount();
    t->First();
    requests.push_back(remote->RequestCount() - before);
    EXPECT_EQ(link.RecordCount(), buffers);
    link.SetActiveRecord(buffers - 1);
    EXPECT_EQ(t->FieldByName("Nr").AsInteger(), buffers);
  }
  EXPECT_EQ(requests[0], requests[1]);
  EXPECT_LE(requests[1], 4u) << "the first record, the window, and the record moves after each";
  link.SetDataSource(nullptr);
}

// Over a server, taking a record of a 10,000-record table for editing
// costs one call of the handle API and writing it back one more, wherever
// the record stands and whatever its field values; the window read again
// after the post costs what filling it costs.
TEST_P(CvdTableSessions, AnEditAndAPostCostOneCallEachOverALargeTable) {
  if (!GetParam()) GTEST_SKIP() << "a local session sends no requests";
  constexpr uint8_t n = kCvdFlagNullable;
  constexpr int kRecords = 10000;
  MakeTable({"Personen", 5, {Column("Id", ctAutoInc), Column("Name", ctString, 20, n), Column("Nr", ctLongInt, 0, n)}, {}});
  {
    // Filled over a session of this process: the server's requests are
    // what the test counts, not what it takes to make the table.
    TCvdDatabase local;
    local.SetDatabaseName("Lokal");
    local.SetLocation(dir.EngineName());
    local.Open();
    TCvdTable fill;
    fill.SetDatabaseName("Lokal");
    fill.SetTableName("Personen");
    fill.Open();
    // One transaction: one durable flush for the whole fill.
    ASSERT_EQ(CvdEng::StartTransaction(local.SessionHandle), 0);
    for (int i = 1; i <= kRecords; ++i) fill.AppendRecord({db::TVariant(), db::TVariant("P" + std::to_string(i)), i});
    ASSERT_EQ(CvdEng::EndTransaction(local.SessionHandle, 1), 0);
    fill.Close();
  }
  auto t = OpenPeople();
  ASSERT_EQ(t->RecordCount(), kRecords);
  const std::shared_ptr<TCvdSession> session = Sessions().GetSession(t->GetDatabase().SessionHandle);
  auto* remote = dynamic_cast<remote::TCvdRemoteSession*>(session.get());
  ASSERT_NE(remote, nullptr);
  db::TDataSource source;
  source.SetDataSet(t.get());
  testing::TPostedLink link;
  link.SetDataSource(&source);
  link.SetBufferCount(20);

  for (const int at : {1, kRecords / 2, kRecords}) {
    SCOPED_TRACE(at);
    t->SetRecordNumber(at);
    uint32_t start = remote->CallCount();
    t->Edit();
    t->FieldByName("Name").SetAsString("Neu" + std::to_string(at));
    t->FieldByName("Nr").SetAsInteger(-at);
    EXPECT_LE(remote->CallCount() - start, 1u) << "the edit";
    uint32_t written = 0;
    start = remote->CallCount();
    link.OnEditingChanged = [&] {
      if (t->State() == db::TDataSetState::dsBrowse) written = remote->CallCount() - start;
    };
    t->Post();
    link.OnEditingChanged = nullptr;
    EXPECT_EQ(written, 1u) << "the post";
    EXPECT_LE(remote->CallCount() - start - written, 4u) << "the window read again";
    EXPECT_EQ(t->FieldByName("Name").AsString(), "Neu" + std::to_string(at));
  }
  link.SetDataSource(nullptr);
  t->Close();
  auto again = OpenPeople();
  for (const int at : {1, kRecords / 2, kRecords}) {
    again->SetRecordNumber(at);
    EXPECT_EQ(again->FieldByName("Nr").AsInteger(), -at);
    EXPECT_EQ(again->FieldByName("Name").AsString(), "Neu" + std::to_string(at));
  }
}

// An append from another data set is all or nothing over either session: a
// server's session has no transactions, so what the move appended before a
// bad row is deleted again.
TEST_P(CvdTableSessions, AnAppendWithABadRowLeavesTheTableAsItWas) {
  constexpr uint8_t n = kCvdFlagNullable;
  MakeTable({"Personen", 5, {Column("Id", ctAutoInc), Column("Name", ctString, 20, n), Column("Nr", ctLongInt, 0, n)}, {}});
  MakeTable({"Roh", 5, {Column("Id", ctString, 10, n), Column("Name", ctString, 20, n), Column("Nr", ctString, 10, n)}, {}});
  auto people = OpenPeople();
  people->AppendRecord({db::TVariant(), db::TVariant(std::string("Anna")), 1});
  TCvdTable raw;
  raw.SetName("Roh");
  raw.SetDatabaseName(DatabaseName());
  raw.SetTableName("Roh");
  raw.Open();
  for (const char* nr : {"2", "3", "vier", "5"}) raw.AppendRecord({db::TVariant(), db::TVariant(std::string("Neu")), nr});
  TCvdBatchMove move;
  move.SetName("Move");
  move.SetCvdDataSet(people.get());
  move.SetDataSet(&raw);
  move.Mode = TCvdBatchMode::tbmAppend;
  EXPECT_ANY_THROW(move.Execute());
  EXPECT_EQ(Rows(*people), "1:Anna:1;");
  // Without the bad row every record arrives.
  raw.Last();
  raw.Prior();
  raw.Delete();
  move.Execute();
  EXPECT_EQ(move.MovedCount, 3);
  EXPECT_EQ(people->RecordCount(), 4);
  move.SetCvdDataSet(nullptr);
  move.SetDataSet(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sessions, CvdTableSessions, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Server" : "Local");
                         });

}  // namespace
}  // namespace cvd::data
