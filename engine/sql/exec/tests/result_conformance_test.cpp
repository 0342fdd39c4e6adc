// The relation role suites on a query result over a real level-5 table (one
// relation, every column copied): the roles a result has. Indexes and
// AutoInc values it has not; what it answers for them is checked here.
#include <gtest/gtest.h>

#include "engine/foundation/testing/raised_code.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/interpreter/testing/language_engine.h"
#include "engine/language/interpreter/testing/language_table_session.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/sql/exec/query_plan.h"
#include "engine/sql/exec/result_set.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/testing/relation_conformance/relation_conformance.h"
#include "engine/storage/testing/relation_conformance/table_subjects.h"

namespace cvd::test {
namespace {

// Assembles a filled query result by hand, without any SQL text, and presents it to the shared
// relation suites as the relation under test. The constructor does the whole job in order: source
// table, rows, result columns, context, plan, then Open and Fill. The suites reach the result
// through a factory that builds a new subject per call, while a separate test covers the
// operations a result refuses.
class TResultSubject final : public TRelationUnderTest {
 public:
  explicit TResultSubject(const TConformanceTable& table) {
    session_ = std::make_unique<TLanguageTableSession>(dir_.EngineName(), 7893, engine_.Parts());
    EXPECT_EQ(CreateConformanceTable(*session_, "Rollen.dat", table), 0)
        << session_->Services().ErrorText();
    const int16_t handle = session_->OpenTableRelation("Rollen.dat", u"", 0x0F, true, false, false);
    EXPECT_GT(handle, 0) << session_->Services().ErrorText();
    // A constructor cannot use the ASSERT macros, so a failed open is reported by the EXPECT above
    // and stops here, before the handle is used to reach a relation.
    if (handle <= 0) return;
    TCvdRelation& source = *session_->GetRelation(handle);
    EXPECT_EQ(AppendConformanceRows(source, table), 0) << session_->Services().ErrorText();

    result_ = std::make_unique<TCvdResultSet>(*session_, "Ergebnis");
    auto context = std::make_unique<TCvdDbContext>(session_.get());
    context->AddAccessor(std::make_unique<TCvdAccessor>(session_->Services(), "Ergebnis",
                                                        static_cast<uint16_t>(handle)));
    std::vector<std::unique_ptr<TCvdColumnDef>> columns;
    for (int c = 1; c <= source.ColumnCount(); ++c) {
      // The result takes ownership of its column definitions, so it gets clones and the source
      // keeps its own. The origin ties each clone to its source by handle and 1-based number:
      // result column 2 points to source column 2.
      auto def = source.GetColumnDef(c).Clone();
      def->SetOrigin(static_cast<uint16_t>(handle), static_cast<uint16_t>(c));
      columns.push_back(std::move(def));
    }
    result_->SetColumns(std::move(columns), TCvdColumnOrigins{});
    result_->SetDbContext(std::move(context));
    auto plan = std::make_unique<TCvdQueryExecutionPlan>(*session_);
    // The local context was moved into the result above and is empty by now, so the plan gets it
    // from its new owner.
    plan->SetContext(result_->GetDbContext());
    plan->AddRelation(static_cast<uint16_t>(handle));
    plan->Open();
    result_->SetPlan(std::move(plan));
    EXPECT_EQ(result_->Open(false), 0);
    // Fill runs the plan over rows appended earlier; the suites therefore start with a result that
    // already holds them.
    EXPECT_EQ(result_->Fill(), 0) << session_->Services().ErrorText();
  }
  TCvdRelation& Relation() override { return *result_; }
  TCvdResultSet& Result() { return *result_; }

 private:
  // Members are built in this order and destroyed in reverse: the session is made from the
  // directory and the engine, and the engine from the factory, so each must outlive what follows
  // it.
  testing_support::TTempDirectory dir_;
  TCvdRuntimeLanguageFactory factory_;
  TLanguageTestEngine engine_{factory_};
  std::unique_ptr<TLanguageTableSession> session_;
  // Goes before the session it reads.
  std::unique_ptr<TCvdResultSet> result_;
};

const TRelationFactory kResultSubjects[] = {
    {"Result", [](const TConformanceTable& t) { return std::make_unique<TResultSubject>(t); }}};

// One instantiation serves one suite, so every role a result has needs its own; the shared prefix
// is allowed because the suite names differ.
INSTANTIATE_TEST_SUITE_P(Result, RecordSourceConformance, testing::ValuesIn(kResultSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Result, RecordStoreConformance, testing::ValuesIn(kResultSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Result, MemosAndBlobsConformance, testing::ValuesIn(kResultSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Result, BracketsAndLocksConformance, testing::ValuesIn(kResultSubjects),
                         RelationFactoryName);
INSTANTIATE_TEST_SUITE_P(Result, SchemaConformance, testing::ValuesIn(kResultSubjects),
                         RelationFactoryName);

// Separates two kinds of answer: lookups give 0 or null, so a caller can ask without handling an
// exception, while calls that would need an index or an AutoInc value raise an error.
TEST(ResultRoles, WithoutIndexesAndAutoIncValuesAResultAnswersNeutrallyOrRaisesTheLevelError) {
  TResultSubject subject(NumbersAndNames());
  TCvdRelation& r = subject.Relation();
  EXPECT_EQ(r.FindFullTextIndex("Volltext"), 0);
  EXPECT_EQ(r.GetIndex(0), nullptr);
  EXPECT_EQ(r.GetNextAutoInc(), 0);
  std::vector<uint8_t> record(r.GetRecordSize());
  EXPECT_EQ(test_support::RaisedCode([&] { r.SetupIndex(0, "NachNr"); }), kErrLevelUnsupported);
  EXPECT_EQ(test_support::RaisedCode([&] { r.AssignAutoInc(record.data()); }),
            kErrLevelUnsupported);
  // The attempt to begin reading is refused with the same code, although the result takes part in
  // the bracket suite above.
  EXPECT_EQ(test_support::RaisedCode([&] { r.TryBeginRead(); }), kErrLevelUnsupported);
}

}  // namespace
}  // namespace cvd::test
