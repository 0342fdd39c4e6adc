/*
 * Checks that a link condition written as text can be read back one side at a time, with side 1
 * left of the "=" and side 2 right of it. ParseLinkSide fills table and fields and answers 0, or a
 * negative code for a malformed text.
 */
#include "engine/foundation/text/link_text.h"

#include <gtest/gtest.h>

namespace cvd {
namespace {

TEST(LinkText, FormatsAndReadsBothSides) {
  const std::u16string text = FormatLinkCondition(u"A", u"$B", u"x,y", u"u,v");
  EXPECT_EQ(text, u" A[x,y]= $B[u,v]");
  std::string table;
  std::u16string fields;
  ASSERT_EQ(ParseLinkSide(1, text, table, fields), 0);
  EXPECT_EQ(table, "A");
  EXPECT_EQ(fields, u"x,y");
  ASSERT_EQ(ParseLinkSide(2, text, table, fields), 0);
  // The "$" written before the name is not part of the table name read back.
  EXPECT_EQ(table, "B");
  EXPECT_EQ(fields, u"u,v");
  // A Relation column: the side with the empty list names the table.
  ASSERT_EQ(ParseLinkSide(1, u" A[]= B[Rel]", table, fields), 0);
  EXPECT_EQ(table, "A");
  EXPECT_TRUE(fields.empty());
  ASSERT_EQ(ParseLinkSide(2, u" A[]= B[Rel]", table, fields), 0);
  EXPECT_EQ(fields, u"Rel");
}

TEST(LinkText, MalformedTextsAnswerTheirCodes) {
  std::string table;
  std::u16string fields;
  // In these cases -1 means the text has no "=", and -2 that the requested side lacks a proper
  // bracket pair.
  EXPECT_EQ(ParseLinkSide(1, u" A[x]", table, fields), -1);
  EXPECT_EQ(ParseLinkSide(2, u" A[x]= B", table, fields), -2);
  EXPECT_EQ(ParseLinkSide(2, u"=", table, fields), -2);
  EXPECT_EQ(ParseLinkSide(1, u"", table, fields), -1);
  EXPECT_EQ(ParseLinkSide(2, u" A]x= B[y", table, fields), -2);
  // A side whose bracket lies beyond an "=" has none.
  EXPECT_EQ(ParseLinkSide(1, u" A= B[y]", table, fields), -2);
  EXPECT_EQ(ParseLinkSide(2, u" A[x]= B=C[y]", table, fields), -2);
}

}  // namespace
}  // namespace cvd
