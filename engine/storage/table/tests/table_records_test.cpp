// Record operations on real tables of levels 3 and 5: memo, blob and
// wide-memo contents, keys, unique indexes, moves on delete, AutoInc
// values, rights, and transactions rolled back in process or by the next
// open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_system.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/testing/test_dialect.h"
#include "engine/storage/txn/redo_log.h"
#include "engine/storage/txn/table_journal.h"

namespace cvd::test {
namespace {

constexpr int kNummer = 1, kName = 2, kNotiz = 3, kBild = 4, kText = 5;

// Prefix and number (the operator+ of a literal and a string draws a false
// -Wrestrict from g++ 12 at -O2).
std::string Named(const char* prefix, int n) {
  std::string text = prefix;
  text += std::to_string(n);
  return text;
}

// What a record holds, memo and blob contents included.
struct TRow {
  int32_t Nummer = 0;
  std::string Name;
  std::string Notiz;
  std::string Bild;
  std::u16string Text;
  bool operator==(const TRow&) const = default;
};

class TableRecords : public ::testing::TestWithParam<uint16_t> {
 protected:
  void SetUp() override {
    TCvdNamedDefs keys;
    keys.Add(std::make_unique<TCvdCandidateKeyDef>("Namen", "$Name", false));
    ASSERT_EQ(session.Create("Artikel.dat", GetParam(),
                             {{"Nummer", ctAutoInc, 1, 0, ""},
                              {"Name", ctString, 20, 0, ""},
                              {"Notiz", ctMemo, 0, 0, ""},
                              {"Bild", ctBlob, 0, 0, ""},
                              {"Text", ctWideMemo, 0, 0, ""}},
                             &keys),
              0)
        << session.Services().ErrorText();
    table = session.Open("Artikel.dat");
    ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  }

  int32_t Append(TCvdTableRelation& t, const std::string& name, const std::string& memo,
                 const std::string& blob = "", const std::u16string& wide = u"") {
    std::vector<uint8_t> record(t.GetRecordSize());
    if (t.InitRecord(record.data()) < 0) return -9999;
    t.PutStringValue(record.data(), kName, false, name);
    TCvdBlobDataList values{{kNotiz, memo, {}}, {kBild, blob, {}}, {kText, {}, wide}};
    return t.AppendRecord(record.data(), values);
  }

  TRow Row(TCvdTableRelation& t, int32_t recordNo) {
    std::vector<uint8_t> record(t.GetRecordSize());
    EXPECT_EQ(t.ReadRecord(recordNo, record.data()), 0);
    TRow row;
    t.GetIntegerValue(record.data(), kNummer, row.Nummer);
    t.GetStringValue(record.data(), kName, row.Name);
    EXPECT_EQ(t.ReadMemoOf(record.data(), kNotiz, row.Notiz, false, -1), 0);
    EXPECT_EQ(t.ReadBlobOf(record.data(), kBild, row.Bild), 0);
    EXPECT_EQ(t.ReadWideMemoOf(record.data(), kText, row.Text), 0);
    return row;
  }

  std::vector<TRow> Rows(TCvdTableRelation& t) {
    std::vector<TRow> rows;
    for (int32_t n = 1; n <= t.GetRecordCount(); ++n) rows.push_back(Row(t, n));
    return rows;
  }

  int16_t Delete(TCvdTableRelation& t, int32_t recordNo) {
    std::vector<uint8_t> record(t.GetRecordSize());
    if (t.ReadRecord(recordNo, record.data()) < 0) return -9999;
    return t.DeleteRecord(record.data(), recordNo);
  }

  int16_t SetMemo(TCvdTableRelation& t, int32_t recordNo, const std::string& memo) {
    std::vector<uint8_t> old(t.GetRecordSize());
    if (t.ReadRecord(recordNo, old.data()) < 0) return -9999;
    std::vector<uint8_t> record = old;
    return t.ModifyRecord(record.data(), old.data(), recordNo, {{kNotiz, memo, {}}});
  }

  // The key count of every index equals the record count, and every
  // record is found under its own key.
  void ExpectKeysMatchRecords(TCvdTableRelation& t) {
    for (int16_t slot = 1; slot <= t.GetLastIndexNo(); ++slot) {
      ASSERT_TRUE(t.EnsureIndexOpen(slot, false));
      EXPECT_EQ(t.GetIndex(slot)->ReadKeyCount(), t.GetRecordCount()) << "slot " << slot;
    }
    std::vector<uint8_t> record(t.GetRecordSize());
    for (int32_t n = 1; n <= t.GetRecordCount(); ++n) {
      ASSERT_EQ(t.ReadRecord(n, record.data()), 0);
      EXPECT_EQ(t.FindRecordByKey(record.data(), t.IdIndexSlot()), n) << "record " << n;
    }
  }

  testing_support::TTempDirectory dir;
  TTableSession session{dir.EngineName(), 4711};
  TCvdTableRelation* table = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Levels, TableRecords, ::testing::Values(3, 5),
                         [](const auto& info) { return Named("Level", info.param); });

TEST_P(TableRecords, MemoBlobAndWideMemoContentsRoundTrip) {
  const std::string blob("\x00\x01\xFF binary", 10);
  ASSERT_EQ(Append(*table, "Eins", "Zeile 1\r\nZeile 2", blob, u"\u00e4\u20ac!"), 1);
  EXPECT_EQ(Row(*table, 1), (TRow{1, "Eins", "Zeile 1\r\nZeile 2", blob, u"\u00e4\u20ac!"}));
  std::vector<uint8_t> record(table->GetRecordSize());
  ASSERT_EQ(table->ReadRecord(1, record.data()), 0);
  // A wide memo of 3 characters takes 6 bytes.
  EXPECT_EQ(table->GetBlobSizeOf(record.data(), kText), 6);
  EXPECT_EQ(table->GetBlobSizeOf(record.data(), kBild), 10);

  // Emptying a memo stores block 0; its chain is free and the next memo
  // takes it again.
  int32_t oldBlock = 0;
  table->GetBlockNo(record.data(), kNotiz, oldBlock);
  ASSERT_GT(oldBlock, 0);
  ASSERT_EQ(SetMemo(*table, 1, ""), 0);
  ASSERT_EQ(table->ReadRecord(1, record.data()), 0);
  int32_t block = -1;
  table->GetBlockNo(record.data(), kNotiz, block);
  EXPECT_EQ(block, 0);
  EXPECT_EQ(Row(*table, 1).Notiz, "");
  ASSERT_EQ(Append(*table, "Zwei", "neu"), 2);
  ASSERT_EQ(table->ReadRecord(2, record.data()), 0);
  table->GetBlockNo(record.data(), kNotiz, block);
  EXPECT_EQ(block, oldBlock);
  EXPECT_TRUE(table->IsConsistent());
}

TEST_P(TableRecords, DeletesMoveTheLastRecordIntoTheHole) {
  TRecordingObserver observer;
  table->AddObserver(&observer);
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(Append(*table, Named("N", i), Named("Memo ", i)), i);
  }
  ASSERT_EQ(Delete(*table, 3), 0);
  EXPECT_EQ(table->GetRecordCount(), 9);
  EXPECT_EQ(Row(*table, 3), (TRow{10, "N10", "Memo 10", "", u""}));
  ASSERT_EQ(Delete(*table, 9), 0);
  EXPECT_EQ(observer.moves, (std::vector<std::pair<int32_t, int32_t>>{{3, 10}, {9, 0}}));
  EXPECT_EQ(table->GetRecordCount(), 8);
  ExpectKeysMatchRecords(*table);
  EXPECT_EQ(Delete(*table, 9), -9999);
  std::vector<uint8_t> record(table->GetRecordSize());
  EXPECT_EQ(table->DeleteRecord(record.data(), 9), -kErrRecordNotFound);
  table->RemoveObserver(&observer);
  // The count kept in memory reached the header.
  const std::vector<TRow> rows = Rows(*table);
  session.Drop(*table);
  table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Rows(*table), rows);
  ExpectKeysMatchRecords(*table);
}

TEST_P(TableRecords, UniqueKeysRefuseDuplicatesButNotTheRecordItself) {
  ASSERT_EQ(Append(*table, "Apfel", ""), 1);
  ASSERT_EQ(Append(*table, "Birne", ""), 2);
  EXPECT_EQ(Append(*table, "Apfel", "nie gespeichert"), -30);
  EXPECT_EQ(session.Services().ErrorCode(), -30);
  EXPECT_EQ(table->GetRecordCount(), 2);

  std::vector<uint8_t> old(table->GetRecordSize());
  ASSERT_EQ(table->ReadRecord(2, old.data()), 0);
  std::vector<uint8_t> record = old;
  EXPECT_EQ(table->ModifyRecord(record.data(), old.data(), 2, {{kNotiz, "nur Memo", {}}}), 0);
  ASSERT_EQ(table->ReadRecord(2, old.data()), 0);
  record = old;
  table->PutStringValue(record.data(), kName, false, "Apfel");
  EXPECT_EQ(table->ModifyRecord(record.data(), old.data(), 2), -30);
  table->PutStringValue(record.data(), kName, false, "Quitte");
  EXPECT_EQ(table->ModifyRecord(record.data(), old.data(), 2), 0);
  EXPECT_EQ(Row(*table, 2), (TRow{2, "Quitte", "nur Memo", "", u""}));
  ExpectKeysMatchRecords(*table);
  // The refused append's chains were given back: the memo file holds only
  // the live memo's chain.
  ASSERT_EQ(Delete(*table, 2), 0);
  ASSERT_EQ(Append(*table, "Kirsche", "x"), 2);
  std::vector<uint8_t> check(table->GetRecordSize());
  ASSERT_EQ(table->ReadRecord(2, check.data()), 0);
  int32_t block = 0;
  table->GetBlockNo(check.data(), kNotiz, block);
  EXPECT_EQ(block, 1);
}

TEST_P(TableRecords, AutoIncRules) {
  std::vector<uint8_t> record(table->GetRecordSize());
  ASSERT_EQ(table->InitRecord(record.data()), 0);
  int32_t value = 0;
  table->GetIntegerValue(record.data(), kNummer, value);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(table->GetNextAutoInc(), 2);
  table->ReleaseAutoInc(5);  // not next - 1: no effect
  EXPECT_EQ(table->GetNextAutoInc(), 2);
  table->ReleaseAutoInc(1);
  EXPECT_EQ(table->GetNextAutoInc(), 1);
  // A record whose value lies ahead keeps it and moves the counter on.
  table->PutIntegerValue(record.data(), kNummer, false, 40);
  ASSERT_EQ(table->AssignAutoInc(record.data()), 0);
  table->GetIntegerValue(record.data(), kNummer, value);
  EXPECT_EQ(value, 40);
  EXPECT_EQ(table->GetNextAutoInc(), 41);
  table->PutIntegerValue(record.data(), kNummer, false, 50);
  ASSERT_EQ(table->AdjustAutoInc(record.data()), 0);
  EXPECT_EQ(table->GetNextAutoInc(), 51);
  table->PutIntegerValue(record.data(), kNummer, false, 7);
  ASSERT_EQ(table->AdjustAutoInc(record.data()), 0);
  EXPECT_EQ(table->GetNextAutoInc(), 51);
}

TEST_P(TableRecords, LookingUpAnAutoIncValueDrawsNoNewOne) {
  ASSERT_EQ(Append(*table, "Eins", "m"), 1);
  ASSERT_EQ(Append(*table, "Zwei", "m"), 2);
  const int32_t next = table->GetNextAutoInc();
  EXPECT_EQ(table->RecordNoOfAutoInc(2), 2);
  EXPECT_EQ(table->RecordNoOfAutoInc(9), 0);
  EXPECT_EQ(table->GetNextAutoInc(), next);
}

TEST_P(TableRecords, RightsDecideWhatATableMayDo) {
  ASSERT_EQ(Append(*table, "Eins", "m"), 1);
  ASSERT_EQ(Append(*table, "Zwei", "m"), 2);
  ASSERT_EQ(table->Close(), 0);
  struct TCase {
    uint16_t Mode;
    bool Append, Modify, Delete;
  };
  const TCase cases[] = {{0, false, false, false},
                         {kamInsert, true, false, false},
                         {kamModify, false, true, false},
                         {kamDelete, false, false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mode);
    TCvdTableRelation* t = session.Open("Artikel.dat", c.Mode);
    ASSERT_NE(t, nullptr);
    const int32_t appended = Append(*t, Named("Neu", c.Mode), "");
    EXPECT_EQ(appended > 0, c.Append) << appended;
    // Without the insert right already the new record's AutoInc value is
    // refused.
    if (!c.Append) {
      EXPECT_EQ(session.Services().ErrorCode(), -160);
    }
    EXPECT_EQ(SetMemo(*t, 1, "geändert") == 0, c.Modify);
    const int16_t deleted = Delete(*t, 1);
    EXPECT_EQ(deleted == 0, c.Delete);
    if (!c.Delete) {
      EXPECT_EQ(deleted, -160);
    }
    session.Drop(*t);
  }
}

TEST_P(TableRecords, RollbackOfAppendModifyAndDeleteOfOneRecordRestoresTheTable) {
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(Append(*table, Named("N", i), "alt"), i);
  const std::vector<TRow> before = Rows(*table);
  session.Services().SetTransactionState(2);
  ASSERT_EQ(table->BeginWrite(), 0);
  EXPECT_TRUE(table->HasTransactionLog());
  ASSERT_EQ(Append(*table, "Neu", "neu", "b"), 5);
  ASSERT_EQ(SetMemo(*table, 5, "anders"), 0);
  ASSERT_EQ(SetMemo(*table, 2, "zwei neu"), 0);
  ASSERT_EQ(Delete(*table, 5), 0);
  ASSERT_EQ(Delete(*table, 1), 0);  // not the last: record 4 moves to 1
  ASSERT_EQ(SetMemo(*table, 1, "vier geändert"), 0);
  session.Services().SetTransactionState(0);
  ASSERT_EQ(table->Rollback(), 0);
  ASSERT_EQ(table->EndWrite(), 0);
  EXPECT_FALSE(table->HasTransactionLog());
  EXPECT_EQ(Rows(*table), before);
  ExpectKeysMatchRecords(*table);
  EXPECT_FALSE(session.DatabaseFiles().FileExists("Artikel.tra"));
}

// A transaction whose log cannot be made (a directory stands where it
// goes) takes no write: the bracket and a single operation are refused
// naming the log, the table keeps its rows, and once the log can be made
// the transaction runs and rolls back as any other. A change made inside
// a transaction by a bracket opened before it has no undo entry: the
// rollback says it cannot take it back.
TEST_P(TableRecords, ATransactionWithoutItsLogTakesNoWriteAndARollbackThatCannotUndoSaysSo) {
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Append(*table, Named("N", i), "alt"), i);
  const std::vector<TRow> before = Rows(*table);
  const std::filesystem::path log = dir.Native("Artikel.tra");
  std::filesystem::create_directory(log);
  session.Services().SetTransactionState(2);
  EXPECT_LT(table->BeginWrite(), 0);
  EXPECT_NE(session.Services().ErrorText().find("Artikel.tra"), std::string::npos)
      << session.Services().ErrorText();
  EXPECT_LT(Append(*table, "Neu", "neu"), 0);
  EXPECT_LT(Delete(*table, 1), 0);
  EXPECT_FALSE(table->HasTransactionLog());
  session.Services().SetTransactionState(0);
  EXPECT_EQ(table->Rollback(), 0);
  EXPECT_EQ(Rows(*table), before);
  // No bracket is left open by the refusals: a writer outside goes on.
  EXPECT_EQ(table->WriteLockCount(), 0);

  std::filesystem::remove(log);
  session.Services().SetTransactionState(2);
  ASSERT_EQ(table->BeginWrite(), 0);
  EXPECT_TRUE(table->HasTransactionLog());
  ASSERT_EQ(Append(*table, "Neu", "neu"), 4);
  session.Services().SetTransactionState(0);
  ASSERT_EQ(table->Rollback(), 0);
  ASSERT_EQ(table->EndWrite(), 0);
  EXPECT_EQ(Rows(*table), before);

  ASSERT_EQ(table->BeginWrite(), 0);
  session.Services().SetTransactionState(2);
  ASSERT_EQ(Append(*table, "Ohne", "ohne Log"), 4);
  session.Services().SetTransactionState(0);
  EXPECT_EQ(table->Rollback(), -kErrWriteFailed);
  ASSERT_EQ(table->EndWrite(), 0);
  EXPECT_EQ(table->GetRecordCount(), 4);
}

struct TStopRollback : std::exception {};
int stepsBeforeStop = 0;
void StopRollbackAtStep(const char* point) {
  if (std::string_view(point) == "rollback:step" && --stepsBeforeStop < 0) throw TStopRollback();
}

// A rollback that dies halfway has changed some records in the cache only:
// they go, and the next open finds the files as before the transaction and
// removes the log.
TEST_P(TableRecords, ARollbackStoppedHalfwayIsFinishedByTheNextOpen) {
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(Append(*table, Named("N", i), "alt"), i);
  const std::vector<TRow> before = Rows(*table);
  session.Services().SetTransactionState(2);
  ASSERT_EQ(table->BeginWrite(), 0);
  ASSERT_EQ(Append(*table, "Neu", "neu", "b"), 5);
  ASSERT_EQ(SetMemo(*table, 2, "zwei neu"), 0);
  ASSERT_EQ(Delete(*table, 1), 0);
  ASSERT_EQ(SetMemo(*table, 3, "drei neu"), 0);
  session.Services().SetTransactionState(0);
  stepsBeforeStop = 2;
  TCvdTableRelation::CrashHook = &StopRollbackAtStep;
  EXPECT_THROW(table->Rollback(), TStopRollback);
  TCvdTableRelation::CrashHook = nullptr;
  // Nothing of the transaction or of the replay is left to write.
  session.Drop(*table);
  ASSERT_TRUE(session.DatabaseFiles().FileExists("Artikel.tra"));
  table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  EXPECT_FALSE(session.DatabaseFiles().FileExists("Artikel.tra"));
  EXPECT_EQ(Rows(*table), before);
  ExpectKeysMatchRecords(*table);
}

struct TStopAppend : std::exception {};
const char* stopAppendAt = "";
void StopAppendAtPoint(const char* point) {
  if (std::string_view(point) == stopAppendAt) throw TStopAppend();
}

// An append that fails half-way inside a transaction, its chains written
// or its keys in every index already (enough records before it for the
// nodes to have split), leaves records, contents and keys exactly as
// before it; the table goes on, and the transaction's rollback still
// brings back the table of its start.
TEST_P(TableRecords, AnAppendFailingHalfWayInATransactionLeavesTheTableAsBefore) {
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(Append(*table, Named("N", i), "alt"), i);
  const std::vector<TRow> start = Rows(*table);
  session.Services().SetTransactionState(2);
  ASSERT_EQ(table->BeginWrite(), 0);
  for (int i = 5; i <= 400; ++i) {
    ASSERT_EQ(Append(*table, Named("N", i), Named("memo ", i), i % 3 == 0 ? "b" : ""), i);
  }
  for (const char* point : {"append:chains", "append:keys"}) {
    SCOPED_TRACE(point);
    const std::vector<TRow> before = Rows(*table);
    stopAppendAt = point;
    TCvdTableRelation::CrashHook = &StopAppendAtPoint;
    const int32_t failed = Append(*table, "Halb", "halb", "blob", u"wide");
    TCvdTableRelation::CrashHook = nullptr;
    EXPECT_LT(failed, 0);
    EXPECT_EQ(Rows(*table), before);
    ExpectKeysMatchRecords(*table);
    // Its name is free, its record number the next one's.
    ASSERT_EQ(Append(*table, "Halb", "halb", "blob", u"wide"), 401);
    ASSERT_EQ(Delete(*table, 401), 0);
  }
  session.Services().SetTransactionState(0);
  ASSERT_EQ(table->Rollback(), 0);
  ASSERT_EQ(table->EndWrite(), 0);
  EXPECT_EQ(Rows(*table), start);
  ExpectKeysMatchRecords(*table);
}

TEST_P(TableRecords, DeleteAllIsRefusedInsideATransaction) {
  ASSERT_EQ(Append(*table, "Eins", "m"), 1);
  session.Services().SetTransactionState(2);
  ASSERT_EQ(table->BeginWrite(), 0);
  EXPECT_EQ(table->DeleteAll(), -183);
  session.Services().SetTransactionState(0);
  ASSERT_EQ(table->CommitTransaction(), 0);
  ASSERT_EQ(table->EndWrite(), 0);
  EXPECT_EQ(table->DeleteAll(), 1);
  EXPECT_EQ(table->GetRecordCount(), 0);
  ASSERT_EQ(Append(*table, "Eins", "m"), 1);
  ExpectKeysMatchRecords(*table);
}

// Delete-all empties every index, also those the session has not opened
// yet, whichever of them comes first.
TEST_P(TableRecords, DeleteAllEmptiesIndexesNotOpenedYet) {
  ASSERT_GT(table->CreateIndex("ByName", "Name", nullptr, 0, false), 0)
      << session.Services().ErrorText();
  ASSERT_GT(table->CreateIndex("ByNummer", "Nummer", nullptr, 0, false), 0)
      << session.Services().ErrorText();
  for (int n = 1; n <= 30; ++n) ASSERT_EQ(Append(*table, Named("Name", n), "m", "b"), n);
  session.Drop(*table);
  table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  // Only the first secondary index is open; those after it are not.
  const int16_t first = static_cast<int16_t>(table->GetLastIndexNo() - 1);
  ASSERT_TRUE(table->EnsureIndexOpen(first, false));
  ASSERT_FALSE(table->GetIndex(table->GetLastIndexNo())->IsOpened());
  EXPECT_EQ(table->DeleteAll(), 30) << session.Services().ErrorText();
  EXPECT_EQ(table->GetRecordCount(), 0);
  ExpectKeysMatchRecords(*table);
  EXPECT_EQ(CheckReport(session, *table), std::vector<std::string>{});
  ASSERT_EQ(Append(*table, "Neu", "m"), 1);
  ExpectKeysMatchRecords(*table);
  EXPECT_EQ(CheckReport(session, *table), std::vector<std::string>{});
}

// A transaction larger than the cache keeps its pages in memory: the cache
// may not write them back early, since nothing of a transaction reaches the
// files before its commit.
TEST_P(TableRecords, ATransactionLargerThanTheCacheWritesNothingBeforeItsLog) {
  ASSERT_EQ(Append(*table, "Eins", "alt"), 1);
  const std::vector<TRow> before = Rows(*table);
  GetPageManager().AddCacheLimit(64);
  session.Services().SetTransactionState(2);
  ASSERT_EQ(table->BeginWrite(), 0);
  const std::string memo(1000, 'm');
  for (int i = 0; i < 300; ++i) ASSERT_GT(Append(*table, Named("N", i), memo), 0);
  EXPECT_FALSE(session.DatabaseFiles().FileExists(TableJournalName("Artikel.dat")));
  session.Services().SetTransactionState(0);
  ASSERT_EQ(table->Rollback(), 0);
  ASSERT_EQ(table->EndWrite(), 0);
  GetPageManager().RemoveCacheLimit(64);
  EXPECT_EQ(Rows(*table), before);
  ExpectKeysMatchRecords(*table);
}

// The files took the transaction's state at its commit's flush; the writer
// died before the log went. The log undoes nothing the files hold: an open
// without rights removes it and finds the committed state.
TEST_P(TableRecords, ALeftoverLogAfterTheCommitsFlushIsRemovedByAnOpenWithoutRights) {
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Append(*table, Named("N", i), "alt"), i);
  session.Services().SetTransactionState(2);
  ASSERT_EQ(table->BeginWrite(), 0);
  ASSERT_EQ(Append(*table, "Neu", "neu"), 4);
  ASSERT_EQ(SetMemo(*table, 2, "zwei neu"), 0);
  ASSERT_EQ(Delete(*table, 1), 0);
  session.Services().SetTransactionState(0);
  ASSERT_EQ(table->FlushForCommit(), 0);
  const std::vector<TRow> committed = Rows(*table);
  session.Drop(*table);
  table = nullptr;
  ASSERT_TRUE(session.DatabaseFiles().FileExists("Artikel.tra"));

  TTableSession other(dir.EngineName(), 4712);
  TCvdTableRelation* reader = other.Open("Artikel.dat", 0);
  ASSERT_NE(reader, nullptr) << other.Services().ErrorText();
  EXPECT_FALSE(other.DatabaseFiles().FileExists("Artikel.tra"));
  EXPECT_EQ(Rows(*reader), committed);
  ExpectKeysMatchRecords(*reader);
}

// A log that a dead writer left while its transaction ran: the files never
// saw it, whatever the log holds. Here it names records the table does not
// have and images it never held.
TEST_P(TableRecords, ALeftoverLogOfATransactionTheFilesNeverSawChangesNothing) {
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Append(*table, Named("N", i), "alt"), i);
  const std::vector<TRow> before = Rows(*table);
  const int32_t size = table->GetRecordSize();
  session.Drop(*table);
  {
    TCvdRedoLog log(session.DatabaseFiles(), size, 5, false, "Artikel.dat");
    ASSERT_EQ(log.Start(), 0);
    std::vector<uint8_t> image(static_cast<size_t>(size), 0x41);
    ASSERT_EQ(log.LogDelete(1, image.data(), {}), 0);
    ASSERT_EQ(log.LogAppend(3), 0);
    ASSERT_EQ(log.LogModify(2, image.data(), {}), 0);
    ASSERT_EQ(log.LogAppend(9), 0);
  }
  table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  EXPECT_FALSE(session.DatabaseFiles().FileExists("Artikel.tra"));
  EXPECT_EQ(Rows(*table), before);
  ExpectKeysMatchRecords(*table);
}

TEST_P(TableRecords, RecordZeroIsTheEmptyRecord) {
  ASSERT_EQ(Append(*table, "Eins", "m"), 1);
  std::vector<uint8_t> record(table->GetRecordSize(), 0xA5);
  EXPECT_EQ(table->ReadRecord(0, record.data()), 0);
  EXPECT_EQ(record, std::vector<uint8_t>(record.size(), 0));
  EXPECT_EQ(table->ReadLockCount(), 0);
  EXPECT_EQ(table->ReadRecord(2, record.data()), -kErrRecordNotFound);
}

// Only Date and TimeStamp columns that cannot hold NULL start at 1 January
// of year 1 (time 0); the others stay empty and the AutoInc column gets its
// value. Below level 4 a Date column always holds NULL (as date 0).
TEST_P(TableRecords, InitRecordDatesNotNullColumns) {
  ASSERT_EQ(session.Create("Termine.dat", GetParam(),
                           {{"Nummer", ctAutoInc, 1, 0, ""},
                            {"Tag", ctDate, 0, 0, ""},
                            {"Zeit", ctTimeStamp, 0, 0, ""},
                            {"Frei", ctDate, 0, kcfNullable, ""},
                            {"Wann", ctTimeStamp, 0, kcfNullable, ""},
                            {"Menge", ctLongInt, 0, 0, ""}}),
            0);
  TCvdTableRelation* dates = session.Open("Termine.dat");
  ASSERT_NE(dates, nullptr);
  EXPECT_EQ(dates->GetColumnDef(2).IsNullable(), GetParam() < 4);
  EXPECT_FALSE(dates->GetColumnDef(3).IsNullable());
  std::vector<uint8_t> record(dates->GetRecordSize(), 0);
  ASSERT_EQ(dates->InitRecord(record.data()), 0);
  int32_t number = 0, amount = -1;
  dates->GetIntegerValue(record.data(), 1, number);
  EXPECT_EQ(number, 1);
  for (int column = 2; column <= 5; ++column) {
    SCOPED_TRACE(column);
    const int32_t expected = dates->GetColumnDef(column).IsNullable() ? 0 : 545;
    if (dates->ColumnType(column) == ctDate) {
      int32_t day = -1;
      dates->GetIntegerValue(record.data(), column, day);
      EXPECT_EQ(day, expected);
    } else {
      TCvdTimeStamp stamp{-1, -1};
      dates->GetTimeStampValue(record.data(), column, stamp);
      EXPECT_EQ(stamp, (TCvdTimeStamp{expected, 0}));
    }
  }
  dates->GetIntegerValue(record.data(), 6, amount);
  EXPECT_EQ(amount, 0);
  // The values survive the codec of the table's level.
  ASSERT_EQ(dates->AppendRecord(record.data()), 1);
  std::vector<uint8_t> stored(record.size());
  ASSERT_EQ(dates->ReadRecord(1, stored.data()), 0);
  EXPECT_EQ(stored, record);
  session.Drop(*dates);
}

// A blob whose chain leaves the file: reading it answers -113, a new value
// is refused with -113 as well, and the record can still be deleted (its
// chain is lost, not freed).
TEST_P(TableRecords, ADamagedBlobChainAnswers113) {
  ASSERT_EQ(Append(*table, "Eins", "m", std::string(3000, 'x')), 1);
  ASSERT_EQ(Append(*table, "Zwei", "m", std::string(20000, 'b')), 2);
  std::vector<uint8_t> record(table->GetRecordSize());
  ASSERT_EQ(table->ReadRecord(2, record.data()), 0);
  int32_t block = 0;
  table->GetBlockNo(record.data(), kBild, block);
  ASSERT_GT(block, 0);
  session.Drop(*table);
  {
    std::fstream blob(dir.Native("Artikel.blb"), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(blob.is_open());
    uint8_t header[12] = {};
    blob.read(reinterpret_cast<char*>(header), sizeof header);
    int32_t blockSize = ThvMemory::ReadInteger(header, 8);
    if (blockSize == 0) blockSize = 4096;
    // The first block's link now points far beyond the last block.
    uint8_t link[4];
    ThvMemory::WriteInteger(link, 0, 0x0FFFFFF0);
    blob.seekp(static_cast<std::streamoff>(block) * blockSize);
    blob.write(reinterpret_cast<const char*>(link), sizeof link);
  }
  table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  ASSERT_EQ(table->ReadRecord(2, record.data()), 0);
  std::string data;
  EXPECT_EQ(table->ReadBlobOf(record.data(), kBild, data), -113);
  EXPECT_EQ(session.Services().ErrorCode(), -113);
  EXPECT_EQ(Row(*table, 1).Bild, std::string(3000, 'x'));
  std::vector<uint8_t> changed = record;
  EXPECT_EQ(table->ModifyRecord(changed.data(), record.data(), 2, {{kBild, "neu", {}}}), -113);
  EXPECT_EQ(table->DeleteRecord(record.data(), 2), 0);
  EXPECT_EQ(table->GetRecordCount(), 1);
  ExpectKeysMatchRecords(*table);
}

// A table whose record count has reached 2147483647 takes no more records
// (a sparse file is long enough for that count).
TEST(TableCapacity, AFullTableRefusesAnAppendWith171) {
  testing_support::TTempDirectory dir;
  TTableSession session{dir.EngineName(), 4711};
  ASSERT_EQ(session.Create("Voll.dat", 3, {{"Wert", ctLongInt, 0, 0, ""}}), 0);
  TCvdTableRelation* table = session.Open("Voll.dat");
  ASSERT_NE(table, nullptr);
  std::vector<uint8_t> record(table->GetRecordSize(), 0);
  ASSERT_EQ(table->AppendRecord(record.data()), 1);
  const uint64_t end =
      table->DataFile().DataOffset() + static_cast<uint64_t>(INT32_MAX) * table->GetRecordSize();
  session.Drop(*table);
  {
    std::fstream file(dir.Native("Voll.dat"), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open());
    uint8_t count[4];
    ThvMemory::WriteInteger(count, 0, INT32_MAX);
    file.seekp(10);  // the record count of a level-3 header
    file.write(reinterpret_cast<const char*>(count), sizeof count);
  }
  std::filesystem::resize_file(dir.Native("Voll.dat"), end);
  table = session.Open("Voll.dat");
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  ASSERT_EQ(table->GetRecordCount(), INT32_MAX);
  EXPECT_EQ(table->AppendRecord(record.data()), -171);
  EXPECT_EQ(session.Services().ErrorCode(), -171);
  EXPECT_NE(session.Services().ErrorText().find("Voll.dat"), std::string::npos)
      << session.Services().ErrorText();
  EXPECT_EQ(table->GetRecordCount(), INT32_MAX);
  session.Drop(*table);
}

// Two computed columns, the first reading the second, settle in rounds
// through the test dialect; an append stores them and a modify recomputes
// them.
TEST(TableComputedColumns, DependentColumnsSettleOnAppendAndModify) {
  testing_support::TTempDirectory dir;
  TTableSession session{dir.EngineName(), 4711};
  ASSERT_EQ(session.Create("Werte.dat", 5,
                           {{"Nummer", ctAutoInc, 1, 0, ""},
                            {"A", ctLongInt, 0, 0, ""},
                            {"B", ctLongInt, 0, 0, ""},
                            {"C", ctLongInt, 0, 0, ""}}),
            0);
  TCvdTableRelation* table = session.Open("Werte.dat");
  ASSERT_NE(table, nullptr);
  TCvdDialectRegistry dialects;
  test_support::AddTestDialects(dialects, &table->Columns(), 5);
  session.Engine().Add(dialects);
  // Values of a column's own type are assignable.
  session.Services().AttachSolver(std::make_unique<TCvdInertSolver>());
  const std::pair<int, const char16_t*> computed[] = {{2, u"$B + 1"}, {3, u"$C + 1"}};
  for (const auto& [column, text] : computed) {
    TCvdColumnDef& def = table->GetColumnDef(column);
    def.SetFlags(def.Flags() | kcfComputed);
    def.SetExpression(TCvdCalculation::CreateFromText(&session.Services(), text, 5));
  }
  table->UpdateColumnInfo();
  std::vector<uint8_t> record(table->GetRecordSize());
  ASSERT_EQ(table->InitRecord(record.data()), 0);
  ASSERT_EQ(table->AppendRecord(record.data()), 1);
  // Columns A and B of record 1 as stored.
  const auto stored = [&] {
    EXPECT_EQ(table->ReadRecord(1, record.data()), 0);
    int32_t a = 0, b = 0;
    table->GetIntegerValue(record.data(), 2, a);
    table->GetIntegerValue(record.data(), 3, b);
    return std::pair{a, b};
  };
  // The append stores them computed, without any accessor.
  EXPECT_EQ(stored(), (std::pair{2, 1}));
  std::vector<uint8_t> old = record;
  table->PutIntegerValue(record.data(), 4, false, 10);
  ASSERT_EQ(table->ModifyRecord(record.data(), old.data(), 1), 0) << session.Services().ErrorText();
  EXPECT_EQ(stored(), (std::pair{12, 11}));
  session.Drop(*table);
}

}  // namespace
}  // namespace cvd::test
