/*
 * Checks the fixed type names: 0 has an empty name, 1 to 8 and 255 have their own, and the other
 * numbers tried give an empty name, which MelloTypeNameOrUnknown replaces with a visible
 * placeholder.
 */
#include "engine/foundation/session/type_names.h"

#include <gtest/gtest.h>

namespace cvd {
namespace {

TEST(TypeNames, FixedNamesOfOneToEightAndNothing) {
  const std::u16string_view names[9] = {u"",     u"Integer",  u"Real",   u"String",   u"Time",
                                        u"Date", u"DateTime", u"Object", u"OleObject"};
  for (TMelloType type = 0; type <= 8; ++type) EXPECT_EQ(FixedMelloTypeName(type), names[type]);
  EXPECT_EQ(FixedMelloTypeName(255), u"Nothing");
  for (TMelloType type : {TMelloType{9}, TMelloType{10}, TMelloType{11}, TMelloType{32},
                          TMelloType{254}, TMelloType{1000}}) {
    EXPECT_TRUE(FixedMelloTypeName(type).empty()) << type;
    EXPECT_EQ(MelloTypeNameOrUnknown(type), u"<Unknown type>") << type;
  }
  EXPECT_EQ(MelloTypeNameOrUnknown(2), u"Real");
}

}  // namespace
}  // namespace cvd
