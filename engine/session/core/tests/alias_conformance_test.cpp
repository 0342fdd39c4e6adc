// The relation role suites on an alias relation over a real level-5 table:
// every role of the table, reached through the alias.
#include <gtest/gtest.h>

#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/core/alias_relation.h"
#include "engine/storage/testing/relation_conformance/relation_conformance.h"
#include "engine/storage/testing/relation_conformance/table_subjects.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {
namespace {

// The subject the role suites run on. It owns the directory, the session and the alias, and hands
// out the alias alone, so a suite's calls on the relation pass through it. Members are destroyed
// in reverse order of declaration: the alias, then the session it was built over, then the
// directory.
class TAliasSubject final : public TRelationUnderTest {
 public:
  explicit TAliasSubject(const TConformanceTable& table) {
    EXPECT_EQ(CreateConformanceTable(session_, "Rollen.dat", table), 0)
        << session_.Services().ErrorText();
    TCvdTableRelation* target = session_.Open("Rollen.dat");
    EXPECT_NE(target, nullptr) << session_.Services().ErrorText();
    if (target == nullptr) return;
    alias_ = std::make_unique<TCvdVirtualRelation>(session_.Services(), *target, "Zweitname");
    EXPECT_EQ(alias_->Open(false), 0);
    // The rows go in through the open alias, not through the table, so filling the subject already
    // depends on the alias passing appends on to its target.
    EXPECT_EQ(AppendConformanceRows(*alias_, table), 0) << session_.Services().ErrorText();
  }
  ~TAliasSubject() override {
    // The target refuses to close while an alias names it.
    if (alias_) alias_->Close();
    alias_.reset();
  }
  TCvdRelation& Relation() override { return *alias_; }

 private:
  testing_support::TTempDirectory dir_;
  TTableSession session_{dir_.EngineName(), 4712};
  std::unique_ptr<TCvdVirtualRelation> alias_;
};

// Each call of the factory builds a new subject with a session and directory object of its own, so
// no test sees rows that an earlier one changed.
const TRelationFactory kAliasSubjects[] = {
    {"Alias", [](const TConformanceTable& t) { return std::make_unique<TAliasSubject>(t); }}};

// Each role suite is instantiated separately over the same one-element array, and its tests run
// under the prefix Alias. A further subject added to the array would reach all the suites below.
INSTANTIATE_TEST_SUITE_P(Alias, RecordSourceConformance, testing::ValuesIn(kAliasSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Alias, RecordStoreConformance, testing::ValuesIn(kAliasSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Alias, AutoIncValuesConformance, testing::ValuesIn(kAliasSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Alias, IndexesAndKeysConformance, testing::ValuesIn(kAliasSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Alias, MemosAndBlobsConformance, testing::ValuesIn(kAliasSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Alias, BracketsAndLocksConformance, testing::ValuesIn(kAliasSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Alias, SchemaConformance, testing::ValuesIn(kAliasSubjects),
                         RelationFactoryName);

}  // namespace
}  // namespace cvd::test
