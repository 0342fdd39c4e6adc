// A session opened the way the product opens one: nothing registered by
// the test (no language factory, no full-text list, no dialect), only the
// session's own open and the database's. What the session needs beyond the
// engine's defaults must come with it: here the full-text indexes, which
// SQL defines and every written record feeds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/database.h"
#include "engine/session/database/sql_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/session/testing/session_engine.h"
#include "engine/sql/exec/statement.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/table/table_relation.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// The session as the product makes it, on a new database with catalog, on
// an engine of the real layers with the runtime language.
class ProductSession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<TCvdLocalSession>();
    session_ = owned.get();
    handle_ = Sessions().Add(std::move(owned));
    ASSERT_GT(handle_, 0);
    ASSERT_EQ(session_->Open(static_cast<TCvdSessionHandle>(handle_), engine_.Parts()), 0);
    ASSERT_EQ(CreateDatabase(*session_, 0, dir_.EngineName(), true, kNoEncryption, u""), 0)
        << session_->Services().ErrorText();
    session_->DatabasePath = dir_.EngineName();
    ASSERT_EQ(OpenDatabase(*session_), 0) << session_->Services().ErrorText();
    sql_ = std::make_unique<TCvdDatabaseSqlSession>(*session_);
  }
  void TearDown() override {
    sql_.reset();
    if (handle_ > 0) Sessions().Remove(handle_);
  }

  // Parse, Prepare and Execute: Execute's result, or the failing step's.
  int32_t ProductRun(std::u16string_view text) {
    TCvdStatement statement(*sql_);
    if (const int16_t r = statement.Parse(text); r < 0) return r;
    if (const int16_t r = statement.Prepare(); r < 0) return r;
    return statement.Execute();
  }
  // The rows of a query as "a|b" texts.
  std::vector<std::string> ProductSelect(std::u16string_view text) {
    std::vector<std::string> rows;
    TCvdStatement statement(*sql_);
    EXPECT_EQ(statement.Parse(text), 0);
    EXPECT_EQ(statement.Prepare(), 0) << session_->Services().ErrorText();
    EXPECT_GE(statement.Execute(), 0) << session_->Services().ErrorText();
    TCvdRelation* result = session_->GetRelation(statement.ResultHandle());
    if (result == nullptr) return rows;
    std::vector<uint8_t> record(result->GetRecordSize());
    result->BeginRead();
    for (int32_t n = result->FirstRecordNo(); n > 0; n = result->NextRecordNo(n)) {
      if (result->ReadRecord(n, record.data()) < 0) break;
      std::string row;
      for (int c = 1; c <= result->ColumnCount(); ++c) {
        std::string value;
        result->GetValueText(record.data(), c, value);
        row += (c > 1 ? "|" : "") + value;
      }
      rows.push_back(row);
    }
    result->EndRead();
    return rows;
  }

  TCvdRuntimeLanguageFactory language_;
  testing::TSessionTestEngine engine_{language_};
  testing_support::TTempDirectory dir_;
  TCvdLocalSession* session_ = nullptr;
  int handle_ = 0;
  std::unique_ptr<TCvdDatabaseSqlSession> sql_;
};

TEST_F(ProductSession, RowsWrittenThroughSqlAreFoundByTheirFullTextIndex) {
  for (const char16_t* text :
       {u"CREATE TABLE stichworte LEVEL 5 (wort VARCHAR(40), id AUTOINC)",
        u"CREATE INDEX nach_wort ON stichworte (wort)",
        u"CREATE TABLE artikel LEVEL 5 (nr INTEGER, name VARCHAR(40))",
        u"INSERT INTO artikel VALUES (1, 'Schraube aus Messing')",
        u"CREATE FULLTEXTINDEX volltext ON artikel (name) DICTIONARY stichworte",
        // Rows after the index: only the record operations can give it
        // their words.
        u"INSERT INTO artikel VALUES (2, 'Mutter aus Stahl')",
        u"INSERT INTO artikel SELECT nr + 10, name FROM artikel WHERE nr = 1",
        u"UPDATE artikel SET name = 'Stahlschraube' WHERE nr = 11"}) {
    EXPECT_GE(ProductRun(text), 0) << os::WideToUtf8(text) << ": "
                                   << session_->Services().ErrorText();
  }
  EXPECT_EQ(ProductSelect(u"SELECT nr FROM artikel WHERE CONTAINS('aus' IN artikel.*) ORDER BY nr"),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ProductSelect(u"SELECT nr FROM artikel WHERE CONTAINS('Stahl' IN artikel.*)"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(ProductSelect(u"SELECT nr FROM artikel WHERE CONTAINS('Stahlschraube' IN *)"),
            std::vector<std::string>{"11"});
}

}  // namespace
}  // namespace cvd::test
