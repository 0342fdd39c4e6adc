// The relation role suites on real level-5 tables: a table has every role.
#include <gtest/gtest.h>

#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/testing/relation_conformance/relation_conformance.h"
#include "engine/storage/testing/relation_conformance/table_subjects.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {
namespace {

// Puts a freshly created table behind the interface the role suites test: the constructor creates
// the file, opens it through its own session and appends the given rows, and Relation() hands out
// the open table.
class TTableSubject final : public TRelationUnderTest {
 public:
  explicit TTableSubject(const TConformanceTable& table) {
    // A constructor cannot use ASSERT_*, which returns a value, so a failure here is only recorded
    // and construction goes on; hence the null check before the rows are appended.
    EXPECT_EQ(CreateConformanceTable(session_, "Rollen.dat", table), 0)
        << session_.Services().ErrorText();
    table_ = session_.Open("Rollen.dat");
    EXPECT_NE(table_, nullptr) << session_.Services().ErrorText();
    if (table_ != nullptr) {
      EXPECT_EQ(AppendConformanceRows(*table_, table), 0) << session_.Services().ErrorText();
    }
  }
  // Valid only if the open succeeded: table_ stays null otherwise.
  TCvdRelation& Relation() override { return *table_; }

 private:
  // Declared before session_, whose initializer reads its name; destruction runs in reverse, so
  // the directory outlasts the session.
  testing_support::TTempDirectory dir_;
  TTableSession session_{dir_.EngineName(), 4711};
  TCvdTableRelation* table_ = nullptr;
};

// Each call builds a new subject with its own directory, so the fixed file name never clashes
// between tests.
const TRelationFactory kTableSubjects[] = {
    {"Table", [](const TConformanceTable& t) { return std::make_unique<TTableSubject>(t); }}};

INSTANTIATE_TEST_SUITE_P(Table, RecordSourceConformance, testing::ValuesIn(kTableSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Table, RecordStoreConformance, testing::ValuesIn(kTableSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Table, AutoIncValuesConformance, testing::ValuesIn(kTableSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Table, IndexesAndKeysConformance, testing::ValuesIn(kTableSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Table, MemosAndBlobsConformance, testing::ValuesIn(kTableSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Table, BracketsAndLocksConformance, testing::ValuesIn(kTableSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Table, SchemaConformance, testing::ValuesIn(kTableSubjects),
                         RelationFactoryName);

}  // namespace
}  // namespace cvd::test
