// The schema suite (see relation_conformance.h for the contract).
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/testing/raised_code.h"
#include "engine/storage/testing/relation_conformance/relation_conformance.h"

namespace cvd::test {

TEST_P(SchemaConformance, FindColumnGivesTheNumberOfAColumnAndZeroForNone) {
  TCvdRelation& r = Make(NumbersAndNames());
  // A name matches in any case, a number may stand for a column, and a "$" may precede either. "3"
  // and "$9" lie beyond the two columns, and "Nrx" shows that a matching beginning is not enough.
  struct {
    const char* Text;
    int16_t Column;
  } const cases[] = {
      {"Nr", 1},     {"Name", 2}, {"NAME", 2}, {"$Name", 2}, {"2", 2},   {"$1", 1},
      {"Nichts", 0}, {"3", 0},    {"0", 0},    {"$9", 0},    {"Nrx", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(r.FindColumn(c.Text), c.Column) << c.Text;
}

TEST_P(SchemaConformance, AColumnsOriginNamesItsColumn) {
  TCvdRelation& r = Make(NumbersAndNames());
  for (int16_t c = 1; c <= 2; ++c) {
    std::string table = "x", column = "x";
    EXPECT_EQ(r.GetColumnOrigin(c, table, column), 0) << c;
    EXPECT_FALSE(table.empty()) << c;
    EXPECT_EQ(column, r.GetColumnDef(c).Name()) << c;
  }
}

TEST_P(SchemaConformance, AColumnOutsideTheListIsColumnNotFound) {
  TCvdRelation& r = Make(NumbersAndNames());
  for (const int16_t c : {0, 3, -1}) {
    std::string table, column;
    // Cleared in each round, so that the code checked below comes from this call and not from the
    // column before.
    r.Services().ClearError();
    // The same error is reported in two ways: GetColumnOrigin returns the negative code and leaves
    // it in the services, while GetColumnDef and ColumnType raise the positive one.
    EXPECT_EQ(r.GetColumnOrigin(c, table, column), -kErrColumnNotFound) << c;
    EXPECT_EQ(r.Services().ErrorCode(), -kErrColumnNotFound) << c;
    EXPECT_EQ(test_support::RaisedCode([&] { r.GetColumnDef(c); }), kErrColumnNotFound) << c;
    EXPECT_EQ(test_support::RaisedCode([&] { r.ColumnType(c); }), kErrColumnNotFound) << c;
  }
}

TEST_P(SchemaConformance, APlainRelationHasALevelAndNoChecksOrForeignKeys) {
  TCvdRelation& r = Make(NumbersAndNames());
  // Only a lower bound, since the suite runs on different kinds of relation.
  EXPECT_GE(r.GetLevel(), 1);
  EXPECT_EQ(r.GetCheckCount(), 0);
  EXPECT_EQ(r.GetForeignKeyCount(), 0);
}

}  // namespace cvd::test
