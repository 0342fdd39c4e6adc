// Column names bound to slots: plain, qualified and numbered names, case
// ignored, names no relation holds, and the expression tree reading the
// slot the binding gave.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/expr/column_binding.h"
#include "engine/sql/testing/sql_table_fixture.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

using SqlColumnBinding = SqlTableTest;

// A qualified name ignores case in both of its parts, and a number picks a column by position: "4"
// has to give the same column as "f".
TEST_F(SqlColumnBinding, NamesBindToTheColumnAndItsType) {
  const struct {
    std::u16string_view Name;
    uint16_t Column;
    int Type;
  } bound[] = {
      {u"X", kSqlColX, ctLongInt}, {u"t.y", kSqlColY, ctLongInt}, {u"T.S", kSqlColS, ctString},
      {u"f", kSqlColF, ctFloat},   {u"4", kSqlColF, ctFloat},     {u"E", kSqlColE, ctEnum},
  };
  for (const auto& b : bound) {
    SCOPED_TRACE(os::WideToUtf8(b.Name));
    // A fresh slot for each name, so that no field can pass on what an earlier binding left there.
    TCvdSqlColumnSlot slot;
    ASSERT_TRUE(SqlBindColumn(*context_, b.Name, true, slot));
    EXPECT_EQ(slot.Handle, table_);
    EXPECT_EQ(slot.Column, b.Column);
    EXPECT_EQ(slot.Position, 0);
    EXPECT_EQ(slot.Accessor, accessor_);
    ASSERT_NE(slot.Definition, nullptr);
    EXPECT_EQ(slot.Type, b.Type);
  }
  // Different ways to miss: no such column, a known table without that column, a known column
  // under a foreign table name, a number beyond the columns, and an empty name.
  for (std::u16string_view unknown : {u"Q", u"T.Q", u"Other.X", u"99", u""}) {
    TCvdSqlColumnSlot slot;
    EXPECT_FALSE(SqlBindColumn(*context_, unknown, true, slot)) << os::WideToUtf8(unknown);
  }
}

TEST_F(SqlColumnBinding, AColumnOfAnExpressionReadsItsSlot) {
  // The same name is bound twice, by preparing an expression and by a direct call, and both must
  // agree on accessor, column, position and type.
  auto e = Expr(u"t.S");
  auto* factor = dynamic_cast<TCvdSimpleFactor*>(e->SingleFactor());
  ASSERT_NE(factor, nullptr);
  TCvdSqlColumnSlot slot;
  ASSERT_TRUE(SqlBindColumn(*context_, u"t.S", true, slot));
  EXPECT_EQ(factor->Accessor, slot.Accessor);
  EXPECT_EQ(factor->Column, slot.Column);
  EXPECT_EQ(factor->RelationPosition, slot.Position);
  EXPECT_EQ(factor->Type, slot.Type);
}

}  // namespace
}  // namespace cvd::test
