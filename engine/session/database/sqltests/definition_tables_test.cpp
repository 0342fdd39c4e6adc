// A CREATE TABLE statement made into a real table the way a definition
// command makes it (column records, keys, checks from the node):
// defaults and checks written in SQL come back in the dialect of the
// table's level and give the same results at level 4 and level 5.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/testing/raised_code.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/database/table_maker.h"
#include "engine/session/testing/test_session.h"
#include "engine/sql/statement/definition_nodes.h"
#include "engine/sql/statement/statement_parser.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

class DefinitionTables : public cvd::testing::TLocalSessionTest<TCvdRuntimeLanguageFactory> {
 protected:
  // Creates and opens the table of a CREATE TABLE text; its handle.
  int16_t Make(const std::u16string& text) {
    auto commands = ParseSqlStatements(text, session_);
    auto& node = dynamic_cast<TCvdSqlCreateTableCommand&>(*commands.at(0));
    std::vector<TCvdFieldSpec> fields(static_cast<size_t>(node.ColumnCount()));
    for (int i = 1; i <= node.ColumnCount(); ++i) node.GetFieldSpec(i, fields[static_cast<size_t>(i - 1)]);
    TCvdNamedDefs checks;
    for (int i = 0; i < node.CheckCount(); ++i) checks.Add(node.GetCheckDef(i));
    const std::string name = os::WideToAnsi(node.TableName);
    EXPECT_EQ(CreateTable(*session_, name, "*", kNoEncryption, u"", node.Level, node.Capacity,
                          fields, &node.Constraints.Keys, &checks, nullptr, false, nullptr),
              0)
        << session_->Services().ErrorText();
    return session_->OpenTableRelation(name, u"", 0x0F, true, false, false);
  }
};

TEST_F(DefinitionTables, SqlDefaultsAndChecksWorkAtLevelsFourAndFive) {
  for (const int level : {4, 5}) {
    SCOPED_TRACE(level);
    const std::u16string name = u"Posten" + os::AnsiToWide(std::to_string(level));
    const int16_t handle =
        Make(u"CREATE TABLE " + name + u" LEVEL " + os::AnsiToWide(std::to_string(level)) +
             u" (Betrag INTEGER NOT NULL, Menge INTEGER DEFAULT 2 * 3 + CHAR_LENGTH('abcd'),"
             u" Name VARCHAR(20) DEFAULT UPPER('x'), PRIMARY KEY (Betrag),"
             u" CONSTRAINT gross CHECK (Betrag > 100 AND Name LIKE 'X%'))");
    ASSERT_GT(handle, 0);
    TCvdRelation& table = *session_->GetRelation(handle);
    ASSERT_EQ(table.GetCheckCount(), 1);
    EXPECT_EQ(table.GetCheck(0).Name(), "gross");
    EXPECT_EQ(table.GetCheck(0).Condition()->IsSql(), level == 5);
    EXPECT_EQ(table.GetColumnDef(2).Expression()->IsSql(), level == 5);

    TCvdAccessor& accessor = *session_->GetAccessor(handle);
    ASSERT_EQ(accessor.BlankRecord(true), 0) << session_->Services().GetErrorMessage();
    int32_t menge = 0;
    EXPECT_TRUE(table.GetIntegerValue(accessor.GetRecordBuffer(), 2, menge));
    EXPECT_EQ(menge, 10);
    std::string text;
    table.GetStringValue(accessor.GetRecordBuffer(), 3, text);
    EXPECT_EQ(text, "X");

    // Checks look at the record through the accessor, which gives up an
    // unsaved blank record afterwards: the blank is kept here.
    const std::vector<uint8_t> blank(accessor.GetRecordBuffer(),
                                     accessor.GetRecordBuffer() + table.GetRecordSize());
    for (const auto& [betrag, stored] : {std::pair{50, false}, std::pair{150, true}}) {
      std::vector<uint8_t> record = blank;
      table.PutIntegerValue(record.data(), 1, false, betrag);
      ASSERT_EQ(table.BeginWrite(), 0);
      const int32_t r = table.AppendRecord(record.data());
      table.EndWrite();
      if (stored) {
        EXPECT_GT(r, 0) << session_->Services().ErrorText();
      } else {
        EXPECT_EQ(r, -kErrCheckFailed);
      }
    }
  }
}

// The key of CREATE INDEX comes from the columns' numbers, whatever the
// names look like; a name the table lacks is an unknown identifier.
TEST_F(DefinitionTables, IndexKeysAreBuiltFromColumnNumbers) {
  const int16_t handle =
      Make(u"CREATE TABLE Lager ([a}+{b] INTEGER, Menge INTEGER, Name VARCHAR(12))");
  ASSERT_GT(handle, 0);
  TCvdRelation& table = *session_->GetRelation(handle);
  auto commands = ParseSqlStatements(u"CREATE INDEX i ON Lager (Menge DESC, [a}+{b], Name)", session_);
  auto& index = dynamic_cast<TCvdSqlCreateIndexCommand&>(*commands.at(0));
  TCvdIndexFields fields{};
  index.IndexFields(table, fields);
  EXPECT_EQ(index_fields::FieldsCount(fields, 255), 3);
  EXPECT_EQ(index_fields::RawColumn(fields, 1), 0x8000 | 2);
  EXPECT_EQ(index_fields::RawColumn(fields, 2), 1);
  EXPECT_EQ(index_fields::RawColumn(fields, 3), 3);
  // Its text cannot hold that name: a key is never compiled from it.
  EXPECT_EQ(test_support::RaisedCode([&] { (void)index.IndexFieldText(); }), kErrUnknownIdentifier);
  auto unknown = ParseSqlStatements(u"CREATE INDEX i ON Lager (Nichts)", session_);
  EXPECT_EQ(test_support::RaisedCode([&] {
              dynamic_cast<TCvdSqlCreateIndexCommand&>(*unknown.at(0)).IndexFields(table, fields);
            }),
            kErrUnknownIdentifier);
}

}  // namespace
}  // namespace cvd::test
