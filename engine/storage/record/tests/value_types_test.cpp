/*
 * Checks the mapping between column type codes and value types in both directions against plain
 * numbers, so renumbering either set of constants fails here even if the code still agrees with
 * itself.
 */
#include "engine/storage/record/value_types.h"

#include <gtest/gtest.h>

namespace cvd {
namespace {

TEST(ValueTypes, ColumnTypeToMelloTypeTable) {
  const TMelloType expected[22] = {3,  3, 1, 2, 1, 1, 5, 3, 1, 1, 1,
                                   11, 0, 4, 1, 0, 1, 6, 3, 3, 1, 3};
  for (uint16_t code = 0; code < 22; ++code) {
    EXPECT_EQ(ColumnTypeToMelloType(code), expected[code]) << code;
  }
  // 0xFFFF stands for no column type and has its own answer; other codes past the table give 0.
  EXPECT_EQ(ColumnTypeToMelloType(0xFFFF), 255);
  EXPECT_EQ(ColumnTypeToMelloType(22), 0);
  EXPECT_EQ(ColumnTypeToMelloType(25), 0);
}

TEST(ValueTypes, MelloTypeToColumnTypeTable) {
  const int16_t expected[12] = {-1, 20, 3, 18, 13, 6, 17, -1, -1, -1, -1, -1};
  for (TMelloType type = 0; type < 12; ++type) {
    EXPECT_EQ(MelloTypeToColumnType(type), expected[type]) << type;
  }
  EXPECT_EQ(MelloTypeToColumnType(255), -1);
  EXPECT_EQ(MelloTypeToColumnType(1000), -1);
}

// Holds in this direction alone: SmallInt, code 2, becomes value type 1, which leads back to
// LargeInt, code 20.
TEST(ValueTypes, ValueTypesRoundTripThroughTheirColumnType) {
  for (TMelloType type = 1; type <= 6; ++type) {
    EXPECT_EQ(ColumnTypeToMelloType(static_cast<uint16_t>(MelloTypeToColumnType(type))), type);
  }
}

}  // namespace
}  // namespace cvd
