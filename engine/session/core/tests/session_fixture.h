// A local session in the process's session list on a database directory of
// its own, with the test language registered, and tables created in that
// directory by a separate table session (as another program would).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/core/local_session.h"
#include "engine/session/testing/test_session.h"
#include "engine/storage/testing/table/relation_doubles.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {

using testing_support::TTempDirectory;

// A column of a table to create: name, type, size and, for Link columns,
// the target table.
struct TCol {
  TCol(std::string name, int16_t type, int32_t size = 0, std::string target = "")
      : Desc{std::move(name), type, size, 0, std::move(target)} {}
  TColumnDesc Desc;
};

class TSessionFixture : public cvd::testing::TLocalSessionTest<TTestLanguageFactory> {
 protected:
  // Creates the table's files at Level (nothing stays open).
  void CreateTable(const std::string& fileName, const std::vector<TCol>& columns,
                   uint16_t level = 4) {
    CreateIn(dir_, fileName, columns, level);
  }
  void CreateIn(const TTempDirectory& dir, const std::string& fileName,
                const std::vector<TCol>& columns, uint16_t level = 4) {
    std::vector<TColumnDesc> descs;
    for (const TCol& c : columns) descs.push_back(c.Desc);
    TTableSession maker(dir.EngineName(), 7700 + ++made_);
    ASSERT_EQ(maker.Create(fileName, level, descs), 0) << fileName;
  }
  // The usual small table: Nr, Name.
  void CreatePlain(const std::string& fileName, uint16_t level = 4) {
    CreateTable(fileName, {{"Nr", ctLongInt, 0}, {"Name", ctString, 20}}, level);
  }
  int16_t Open(const std::string& fileName) {
    return session_->OpenTableRelation(fileName, u"", 0x0F, true, false, false);
  }
  // Appends (Nr, Name) through the relation: the record number.
  int32_t Append(int16_t handle, int32_t nr, const std::string& name) {
    TCvdRelation& r = *session_->GetRelation(handle);
    std::vector<uint8_t> record(r.GetRecordSize());
    r.InitRecord(record.data());
    r.PutIntegerValue(record.data(), 1, false, nr);
    r.PutStringValue(record.data(), 2, false, name);
    if (const int16_t b = r.BeginWrite(); b < 0) return b;
    const int32_t n = r.AppendRecord(record.data());
    r.EndWrite();
    return n;
  }

  int made_ = 0;
};

}  // namespace cvd::test
