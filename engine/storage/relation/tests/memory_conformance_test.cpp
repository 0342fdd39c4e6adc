// The relation role suites on the in-memory relation double, for the roles
// it stands in for: records, indexes (real index files), record locks and
// columns. It keeps no AutoInc counter and no memo or blob contents.
#include <gtest/gtest.h>

#include "engine/storage/record/column_defs.h"
#include "engine/storage/testing/relation_conformance/relation_conformance.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

class TMemorySubject final : public TRelationUnderTest, private TDoublesEnvironment {
 public:
  explicit TMemorySubject(const TConformanceTable& table) : relation_(*services, 5, "Rollen.dat") {
    for (const TConformanceColumn& c : table.Columns) {
      const uint32_t flags =
          kcfNullable |
          (CanHaveNullIndicator(static_cast<uint16_t>(c.Type), 5) ? kcfNullIndicator : 0);
      if (c.Type == ctString) {
        relation_.AddColumnPrototype(
            std::make_unique<TCvdStringColumnDef>(c.Name, c.Size, flags, ctString));
      } else {
        relation_.AddColumnPrototype(TCvdColumnDef::CreateForType(c.Type, c.Name, kcfNullable));
      }
    }
    EXPECT_EQ(relation_.Open(false), 0);
    relation_.SetAccessMode(kamRights);
    relation_.maintainIndexes = true;
    // The test coder reads key texts of registered relations only.
    session->Register(3, relation_);
    EXPECT_EQ(AppendConformanceRows(relation_, table), 0) << services->ErrorText();
  }
  TCvdRelation& Relation() override { return relation_; }

 private:
  TMemoryRelation relation_;
};

const TRelationFactory kMemorySubjects[] = {
    {"Memory", [](const TConformanceTable& t) { return std::make_unique<TMemorySubject>(t); }}};

INSTANTIATE_TEST_SUITE_P(Memory, RecordSourceConformance, testing::ValuesIn(kMemorySubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Memory, RecordStoreConformance, testing::ValuesIn(kMemorySubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Memory, IndexesAndKeysConformance, testing::ValuesIn(kMemorySubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Memory, BracketsAndLocksConformance, testing::ValuesIn(kMemorySubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Memory, SchemaConformance, testing::ValuesIn(kMemorySubjects),
                         RelationFactoryName);

}  // namespace
}  // namespace cvd::test
