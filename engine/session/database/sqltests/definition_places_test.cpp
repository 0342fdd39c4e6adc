// Where a definition statement may reach when it names its table by a file
// path, in a real session: the database directory for every statement, the
// session's private directory only for those that make or rebuild
// something, nothing else (not through "..", not through a link).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/testing/test_session.h"
#include "engine/sql/statement/definition_nodes.h"
#include "engine/sql/statement/statement_parser.h"
#include "engine/storage/access/db_context.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

class DefinitionPlaces : public cvd::testing::TLocalSessionTest<TCvdRuntimeLanguageFactory> {
 protected:
  // True when the statement's Prepare lets it through.
  bool Allowed(const std::string& statement) {
    auto commands = ParseSqlStatements(os::AnsiToWide(statement), session_);
    EXPECT_EQ(commands.size(), 1u);
    TCvdDbContext context(session_);
    try {
      commands.front()->Prepare(context, 2);
      return true;
    } catch (const ECvdEngine& e) {
      EXPECT_EQ(e.ErrorCode(), kErrBadTableName) << e.what();
      return false;
    }
  }

  std::optional<testing_support::TTempDirectory> outside_;
};

TEST_F(DefinitionPlaces, PathsReachTheDatabaseAndTemporaryTablesOnly) {
  const std::string db = dir_.EngineName();
  const std::string temp = session_->PrivateDirectory();
  ASSERT_FALSE(temp.empty());
  outside_.emplace();
  std::filesystem::create_directory_symlink(outside_->Native(), dir_.Native("link"));
  struct {
    std::string Table;
    bool Database;   // CREATE TABLE, DROP, ALTER
    bool Temporary;  // CREATE TABLE and CREATE INDEX, not DROP or ALTER
  } const cases[] = {
      {"Kunden", true, false},
      {db + "\\t.dat", true, false},
      {db + "\\sub\\..\\t.dat", true, false},
      {"sub\\t", true, false},
      {db + "\\..\\t.dat", false, false},
      {"..\\t", false, false},
      {"link\\t.dat", false, false},
      {"/etc/passwd", false, false},
      {outside_->EngineName() + "\\t.dat", false, false},
      {temp + "t.dat", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Table);
    const std::string name = "'" + c.Table + "'";
    EXPECT_EQ(Allowed("DROP TABLE " + name), c.Database);
    EXPECT_EQ(Allowed("ALTER TABLE " + name + " DROP a"), c.Database);
    EXPECT_EQ(Allowed("DROP INDEX " + name + ".i"), c.Database);
    EXPECT_EQ(Allowed("CREATE TABLE " + name + " (a INTEGER)"), c.Database || c.Temporary);
    EXPECT_EQ(Allowed("CREATE INDEX i ON " + name + " (a)"), c.Database || c.Temporary);
    EXPECT_EQ(Allowed("UPDATE INDEX " + name + ".*"), c.Database || c.Temporary);
  }
}

}  // namespace
}  // namespace cvd::test
