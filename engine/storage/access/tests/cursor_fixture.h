// A session over a real level-4 table "Kunden" (Nr LongInt, Name String 20,
// indexes ByNr and ByName) with the filter doubles as its language, a
// default accessor as the session keeps one, and a writer accessor standing
// for another user of the same session. Cursors opened on it are closed
// before the session goes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/testing/table/cursor_doubles.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {

inline constexpr int kNr = 1;
inline constexpr int kName = 2;

class CursorOnTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The view is under test here, not the disk: no syncs.
    SetTableDurability(TCvdDurability::Off);
    TCvdServices& services = session.Services();
    services.AttachCoder(std::make_unique<TFilterCoder>(services));
    services.AttachSolver(std::make_unique<TFilterSolver>(services));
    ASSERT_EQ(session.Create("Kunden.dat", {{"Nr", ctLongInt, 0}, {"Name", ctString, 20}}), 0)
        << services.ErrorText();
    table = session.Open("Kunden.dat");
    ASSERT_NE(table, nullptr) << services.ErrorText();
    byNr = table->CreateIndex("ByNr", "Nr", nullptr, 0, false);
    ASSERT_GT(byNr, 0) << services.ErrorText();
    byName = table->CreateIndex("ByName", "Name", nullptr, 0, false);
    ASSERT_GT(byName, 0) << services.ErrorText();
    defaultAccessor = std::make_unique<TCvdAccessor>(services, "Session_Default", table->Handle());
    defaultAccessor->SetDefault(true);
    writer = std::make_unique<TCvdAccessor>(services, "Writer", table->Handle());
  }
  void TearDown() override {
    CloseSessionCursors(session.Services());
    SetTableDurability(TCvdDurability::Full);
  }

  TFilterSolver& Solver() { return static_cast<TFilterSolver&>(*session.Services().Solver()); }

  // A new cursor on the table; fails the test when the table refuses one.
  TCvdCursor& OpenOn(const char* name) {
    const int16_t handle = OpenCursor(session.Services(), name, table->Handle());
    EXPECT_GT(handle, 0) << session.Services().ErrorText();
    return *CursorOf(static_cast<uint16_t>(handle));
  }

  void Insert(int32_t nr, const std::string& name) {
    ASSERT_EQ(writer->NewRecord(), 0) << session.Services().ErrorText();
    table->PutIntegerValue(writer->GetRecordBuffer(), kNr, false, nr);
    table->PutStringValue(writer->GetRecordBuffer(), kName, false, name);
    ASSERT_EQ(writer->Post(), 0) << session.Services().ErrorText();
  }
  void InsertNumbered(int32_t from, int32_t to) {
    for (int32_t nr = from; nr <= to; ++nr) Insert(nr, "K" + std::to_string(nr));
  }
  void DeleteRecord(int32_t recordNo) {
    ASSERT_EQ(writer->GotoRecord(recordNo), 0);
    ASSERT_EQ(writer->Delete(), 0) << session.Services().ErrorText();
  }

  int32_t NrOf(int32_t recordNo) {
    std::vector<uint8_t> record(table->GetRecordSize());
    EXPECT_EQ(table->ReadRecord(recordNo, record.data()), 0) << recordNo;
    int32_t nr = -1;
    table->GetIntegerValue(record.data(), kNr, nr);
    return nr;
  }
  std::string NameOf(int32_t recordNo) {
    std::vector<uint8_t> record(table->GetRecordSize());
    EXPECT_EQ(table->ReadRecord(recordNo, record.data()), 0) << recordNo;
    std::string name;
    table->GetStringValue(record.data(), kName, name);
    return name;
  }

  // The record numbers the cursor shows, first to last.
  static std::vector<int32_t> View(TCvdCursor& cursor) {
    std::vector<int32_t> seen;
    if (cursor.First() != 1) return seen;
    do {
      seen.push_back(cursor.GetRecordNo());
    } while (cursor.Next() == 0);
    return seen;
  }
  std::vector<int32_t> Nrs(const std::vector<int32_t>& recordNos) {
    std::vector<int32_t> nrs;
    for (int32_t r : recordNos) nrs.push_back(NrOf(r));
    return nrs;
  }
  static std::vector<int32_t> Live(const TCvdBookmarkList& list) {
    std::vector<int32_t> live(static_cast<size_t>(list.LiveCount()));
    list.CopyLiveTo(live);
    return live;
  }

  testing_support::TTempDirectory dir;
  TBareTableSession session{dir.EngineName(), 2181};
  TCvdTableRelation* table = nullptr;
  int16_t byNr = -1;
  int16_t byName = -1;
  std::unique_ptr<TCvdAccessor> defaultAccessor;
  std::unique_ptr<TCvdAccessor> writer;
};

}  // namespace cvd::test
