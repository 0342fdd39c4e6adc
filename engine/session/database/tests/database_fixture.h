// A local session in the process's session list with the test language
// registered, a database directory of its own, and tables made there by a
// separate table session (as another program would).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/database/database.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/testing/table/relation_doubles.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {

using testing_support::TTempDirectory;

class TDatabaseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterLanguageFactory(&factory_);
    NewSession();
  }
  void TearDown() override {
    if (handle_ > 0) Sessions().Remove(handle_);
    RegisterLanguageFactory(nullptr);
  }

  // Replaces the session by a fresh one (the old one closes).
  void NewSession() {
    if (handle_ > 0) Sessions().Remove(handle_);
    auto owned = std::make_unique<TCvdLocalSession>();
    session_ = owned.get();
    handle_ = Sessions().Add(std::move(owned));
    ASSERT_GT(handle_, 0);
    ASSERT_EQ(session_->Open(static_cast<TCvdSessionHandle>(handle_)), 0);
  }
  int16_t OpenAt(const std::string& path) {
    session_->DatabasePath = path;
    return OpenDatabase(*session_);
  }
  // Creates the table's files in the database directory (nothing stays
  // open).
  void CreateTable(const std::string& fileName, const std::vector<TColumnDesc>& columns,
                   TCvdNamedDefs* keys = nullptr, TCvdNamedDefs* foreignKeys = nullptr) {
    TTableSession maker(dir_.EngineName(), 7800 + ++made_);
    ASSERT_EQ(maker.Create(fileName, 4, columns, keys, foreignKeys), 0)
        << fileName << ": " << maker.Services().ErrorText();
  }
  void CreatePlain(const std::string& fileName) {
    CreateTable(fileName, {{"Nr", ctLongInt, 0, 0, ""}, {"Name", ctString, 20, 0, ""}});
  }
  int16_t OpenTable(const std::string& name) {
    return session_->OpenTableRelation(name, u"", 0x0F, true, false, false);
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

  TTempDirectory dir_;
  TTestLanguageFactory factory_;
  TCvdLocalSession* session_ = nullptr;
  int handle_ = 0;
  int made_ = 0;
};

}  // namespace cvd::test
