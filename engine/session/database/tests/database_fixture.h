// A local session in the process's session list on a database directory of
// its own, with the test language registered; column definition records
// made in one line; the files of the database listed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/core/local_session.h"
#include "engine/session/testing/test_session.h"
#include "engine/session/database/database.h"
#include "engine/session/database/table_maker.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/testing/table/relation_doubles.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {

using testing_support::TTempDirectory;

// A column definition record: name, type, length, extra text, flags.
inline TCvdFieldSpec Field(std::string name, uint16_t type, int32_t length = 0,
                          std::string text = "", uint8_t flags = 0) {
  TCvdFieldSpec field;
  field.Name = std::move(name);
  field.Type = type;
  field.Length = length;
  field.ExtraText = std::move(text);
  field.Flags = flags;
  return field;
}

class TDatabaseFixture : public cvd::testing::TLocalSessionTest<TTestLanguageFactory> {
 protected:
  // A level-Level table with the columns; nothing stays open.
  int16_t Create(const std::string& name, const std::vector<TCvdFieldSpec>& columns,
                 int level = 5) {
    return CreateTable(*session_, name, "*", kNoEncryption, u"", level, 100000, columns, nullptr,
                       nullptr, nullptr, true, nullptr);
  }
  int16_t Open(const std::string& name, uint16_t mode = kTableModeAllRights) {
    return session_->OpenTableRelation(TableFileName(name), u"", mode, true, false, false);
  }
  TCvdRelation& Rel(int16_t handle) { return *session_->GetRelation(handle); }
  // Appends (column 1 := Nr as integer, column 2 := Name) through the
  // relation: the record number.
  int32_t Append(int16_t handle, int32_t nr, const std::string& name, int nrColumn = 1,
                 int nameColumn = 2) {
    TCvdRelation& r = Rel(handle);
    std::vector<uint8_t> record(r.GetRecordSize());
    r.InitRecord(record.data());
    r.PutIntegerValue(record.data(), nrColumn, false, nr);
    r.PutStringValue(record.data(), nameColumn, false, name);
    if (const int16_t b = r.BeginWrite(); b < 0) return b;
    const int32_t n = r.AppendRecord(record.data());
    r.EndWrite();
    return n;
  }
  // Every record's column values as text, "a|b|..." in record order.
  std::vector<std::string> Rows(int16_t handle) {
    TCvdRelation& r = Rel(handle);
    std::vector<std::string> rows;
    std::vector<uint8_t> record(r.GetRecordSize());
    r.BeginRead();
    for (int32_t n = r.FirstRecordNo(); n > 0; n = r.NextRecordNo(n)) {
      if (r.ReadRecord(n, record.data()) < 0) break;
      std::string row;
      for (int c = 1; c <= r.ColumnCount(); ++c) {
        std::string value;
        r.GetValueText(record.data(), c, value);
        row += (c > 1 ? "|" : "") + value;
      }
      rows.push_back(row);
    }
    r.EndRead();
    return rows;
  }
  std::vector<std::string> Files() { return FilesIn(dir_.Native()); }
  bool HasFile(const std::string& name) {
    const std::vector<std::string> files = Files();
    return std::find(files.begin(), files.end(), name) != files.end();
  }

};

// The session without database, for the tests that create and open one.
class TNoDatabaseFixture : public TDatabaseFixture {
 protected:
  void SetUp() override {
    TDatabaseFixture::SetUp();
    // The directory the fixture attached goes, with its language.
    session_->CloseDatabase();
    session_->Services().AttachSolver(nullptr);
    session_->Services().AttachCoder(nullptr);
  }
  // Opens the database at Path: OpenDatabase's result.
  int16_t OpenAt(const std::string& path) {
    session_->DatabasePath = path;
    return OpenDatabase(*session_);
  }
  // A level-4 table with keys and foreign keys, made in the database
  // directory as another program would (nothing stays open).
  void MakeTable(const std::string& fileName, const std::vector<TColumnDesc>& columns,
                 TCvdNamedDefs* keys = nullptr, TCvdNamedDefs* foreignKeys = nullptr) {
    TTableSession maker(dir_.EngineName(), 7800 + ++made_);
    ASSERT_EQ(maker.Create(fileName, 4, columns, keys, foreignKeys), 0)
        << fileName << ": " << maker.Services().ErrorText();
  }
  // The usual small table: Nr, Name.
  void CreatePlain(const std::string& fileName) {
    MakeTable(fileName, {{"Nr", ctLongInt, 0, 0, ""}, {"Name", ctString, 20, 0, ""}});
  }

  int made_ = 0;
};

}  // namespace cvd::test
