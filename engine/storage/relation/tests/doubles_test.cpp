// The doubles themselves: the coder's column lists, the variables' push/pop
// balance, the session context's read sets, and the storage solver found
// through the services.
#include "engine/storage/testing/table/relation_doubles.h"

#include <gtest/gtest.h>

#include "engine/foundation/session/services.h"

namespace cvd::test {
namespace {

// The environment base supplies the services and the session. The relation must be open before it
// is registered, and it gets handle 3, the number the coder calls below pass to name it.
class DoublesTest : public ::testing::Test, protected TDoublesEnvironment {
 protected:
  DoublesTest() {
    relation = std::make_unique<TMemoryRelation>(*services, 4, "k.dat");
    relation->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
    relation->AddColumnPrototype(std::make_unique<TCvdStringColumnDef>("Name", 20, 0u, ctString));
    relation->AddColumnPrototype(
        std::make_unique<TCvdStringColumnDef>("Ort Name", 30, 0u, ctString));
    EXPECT_EQ(relation->Open(false), 0);
    session->Register(3, *relation);
  }

  std::unique_ptr<TMemoryRelation> relation;
};

TEST_F(DoublesTest, CoderCompilesColumnListsAndRefusesExpressions) {
  TCvdIndexFields fields;
  // Shows three ways to name a column: by name, by number with a minus for descending order, and
  // in ${} for a name with a blank. Text lengths include one extra byte, so 20 gives 21 and the
  // limit of 10 gives 11. Descending order is the top bit of the raw column, which makes -1 into
  // 0x8001.
  ASSERT_EQ(services->Coder()->CompileIndexFields("Name, -1, ${Ort Name}:10", 3, fields), 0);
  using namespace index_fields;
  EXPECT_EQ(RawColumn(fields, 1), 2);
  EXPECT_EQ(Length(fields, 1), 21);
  EXPECT_EQ(TypeCode(fields, 1), ctString);
  EXPECT_EQ(RawColumn(fields, 2), 0x8001);
  EXPECT_EQ(Length(fields, 2), 4);
  EXPECT_EQ(RawColumn(fields, 3), 3);
  EXPECT_EQ(Length(fields, 3), 11);
  // A raw column of zero marks the end of the list.
  EXPECT_EQ(RawColumn(fields, 4), 0);
  // The code depends on the form and on the caller: a bracketed expression gives -25, while "Nr*2"
  // gives -98 for an index and -25 for a short key. An unknown column is -83.
  EXPECT_EQ(services->Coder()->CompileIndexFields("(Nr + 1)", 3, fields), -25);
  EXPECT_EQ(services->ErrorCode(), -25);
  EXPECT_EQ(services->Coder()->CompileIndexFields("Nr*2", 3, fields), -98);
  EXPECT_EQ(services->Coder()->CompileShortKeyFields("Nr*2", 3, fields), -25);
  EXPECT_EQ(services->Coder()->CompileIndexFields("Gibtsnicht", 3, fields), -83);
  // Eleven entries are refused although each one alone is valid.
  EXPECT_EQ(services->Coder()->CompileShortKeyFields("1,1,1,1,1,1,1,1,1,1,1", 3, fields), -25);
  std::string code;
  TCvdRelationSet used;
  EXPECT_EQ(services->Coder()->Compile(0, 3, code, used, u"Nr > 1"), -25);
}

TEST_F(DoublesTest, VariablesCountTheirBalance) {
  auto& variables = dynamic_cast<TTestVariables&>(services->Variables());
  variables.PushVariableState();
  variables.PopVariableState();
  EXPECT_EQ(variables.depth, 0);
  // A pop without a push is counted separately, so a test can find it afterwards.
  variables.PopVariableState();
  EXPECT_EQ(variables.unbalancedPops, 1);
}

// A read set is all or nothing. Handle 3 opens, handle 9 refuses with -31, and the lock already
// taken on 3 must be given back, or it would stay held with no EndReadSet to release it.
TEST_F(DoublesTest, ReadSetsCloseWhatTheyTookWhenOneFails) {
  TMemoryRelation second(*services, 4, "z.dat");
  second.AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
  ASSERT_EQ(second.Open(false), 0);
  session->Register(9, second);
  TCvdRelationSet set{};
  IncludeHandle(set, 3);
  IncludeHandle(set, 9);
  ASSERT_EQ(session->BeginReadSet(set), 0);
  EXPECT_EQ(relation->ReadLockCount(), 1);
  EXPECT_EQ(second.ReadLockCount(), 1);
  EXPECT_EQ(session->EndReadSet(set), 0);
  EXPECT_EQ(relation->ReadLockCount(), 0);
  second.refuseRead = -31;
  EXPECT_EQ(session->BeginReadSet(set), -31);
  EXPECT_EQ(relation->ReadLockCount(), 0);  // taken, then closed again
  EXPECT_EQ(second.ReadLockCount(), 0);
  // The relation is found by its file name without the extension.
  EXPECT_EQ(session->FindRelation("z"), 9);
  EXPECT_TRUE(session->IsRelationOpen(9));
  EXPECT_EQ(SessionContextOf(*services), session.get());
  ASSERT_NE(StorageSolver(*services), nullptr);
  TCvdVariant v;
  SetVariantString(v, u"12.5", false);
  // Source and destination are the same variant, so the conversion must work in place.
  EXPECT_EQ(StorageSolver(*services)->ConvertValue(v, v, mtFloat, false), 0);
  EXPECT_EQ(v.AsFloat(), 12.5);
  EXPECT_EQ(StorageSolver(*services)->ConvertValue(v, v, mtTimeStamp, false), -44);
}

}  // namespace
}  // namespace cvd::test
