// The local session's test fixture with tables made from column definition
// records, their rows as text and the files of the database listed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/session/core/local_session.h"
#include "engine/session/core/tests/session_fixture.h"
#include "engine/session/database/database.h"
#include "engine/session/database/table_maker.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {

// A column definition record: name, type, length, extra text, flags.
inline TCvdFieldSpec Spec(std::string name, uint16_t type, int32_t length = 0,
                          std::string text = "", uint8_t flags = 0) {
  TCvdFieldSpec spec;
  spec.Name = std::move(name);
  spec.Type = type;
  spec.Length = length;
  spec.ExtraText = std::move(text);
  spec.Flags = flags;
  return spec;
}

// The session fixture of the local session's tests, with tables made from
// definition records.
class TDatabaseFixture : public TSessionFixture {
 protected:
  // A level-Level table with the columns; nothing stays open.
  int16_t Create(const std::string& name, const std::vector<TCvdFieldSpec>& columns,
                 int level = 5) {
    return cvd::CreateTable(*session_, name, "*", kNoEncryption, u"", level, 100000, columns, nullptr,
                       nullptr, nullptr, true, nullptr);
  }
  using TSessionFixture::Open;
  int16_t Open(const std::string& name, uint16_t mode) {
    return session_->OpenTableRelation(TableFileName(name), u"", mode, true, false, false);
  }
  TCvdRelation& Rel(int16_t handle) { return *session_->GetRelation(handle); }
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
    // The directory the session fixture attached goes, with its language.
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
};

}  // namespace cvd::test
