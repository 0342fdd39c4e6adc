/*
 * Pins the byte layout of the packed index field list and the helpers that read and write it.
 * Entries count from 1 and take five bytes, with the column at offset 0, the length at 2 and the
 * type code at 4. The short form is the first ten entries, 50 bytes.
 */
#include "engine/foundation/schema/index_fields.h"

#include <gtest/gtest.h>

namespace cvd {
namespace {

using namespace index_fields;

TEST(IndexFields, ClearAndCopyShortForm) {
  TCvdIndexFields source{};
  for (int i = 1; i <= kIndexFieldCount; ++i) SetEntry(source, i, static_cast<uint16_t>(i), 4, 16);
  // Starts as a full copy, so the zeros found from entry 11 on show that the short copy clears the
  // rest.
  TCvdIndexFields dest = source;
  CopyShortIndexFields(dest, source);
  EXPECT_EQ(RawColumn(dest, 10), 10);
  EXPECT_EQ(TypeCode(dest, 10), 16);
  EXPECT_EQ(RawColumn(dest, 11), 0);
  EXPECT_EQ(Length(dest, 11), 0);
  EXPECT_EQ(RawColumn(dest, 256), 0);
  CopyShortIndexFields(source, source);
  EXPECT_EQ(source, dest);
  SetEntry(dest, 11, 1, 2, 3);
  // Unlike the short copy, the short clear leaves the entries from 11 on alone.
  ClearShortIndexFields(dest);
  EXPECT_EQ(RawColumn(dest, 10), 0);
  EXPECT_EQ(TypeCode(dest, 10), 0);
  EXPECT_EQ(RawColumn(dest, 11), 1);
  EXPECT_EQ(Length(dest, 11), 2);
  EXPECT_EQ(TypeCode(dest, 11), 3);
  SetEntry(dest, 201, 3, 0, 0);
  ClearIndexFields(dest);
  EXPECT_EQ(dest, TCvdIndexFields{});
}

TEST(IndexFields, ExpressionTextSurvivesTheShortCopy) {
  // The text of an expression list lives inside the first 50 bytes.
  TCvdIndexFields source{};
  SetEntry(source, 1, kExpressionColumn, 20, 1);
  // Entry 2 (bytes 5 to 9) stays zero and ends the list; the text follows it from byte 10.
  source[10] = 3;
  source[11] = 'a';
  source[12] = '+';
  source[13] = 'b';
  TCvdIndexFields dest{};
  CopyShortIndexFields(dest, source);
  EXPECT_EQ(dest, source);
  EXPECT_EQ(FieldsCount(dest, 255), 1);
  EXPECT_EQ(FieldsKeyLength(dest, 255), 256);
  EXPECT_FALSE(FieldsContainColumn(dest, 0x7FFF));
}

TEST(IndexFields, EntryHelpers) {
  TCvdIndexFields a{};
  SetEntry(a, 1, 5, 4, 16);
  SetEntry(a, 2, 7, 10, 1);
  EXPECT_EQ(a[5], 7);  // entry 2 starts at byte 5, low byte first
  EXPECT_EQ(a[7], 10);
  EXPECT_EQ(a[9], 1);
  SetFieldDescending(a, 2, true);
  // Descending order is the top bit of the column number: 0x8000 + 7 = 0x8007. FieldColumn masks
  // it off.
  EXPECT_EQ(RawColumn(a, 2), 0x8007);
  EXPECT_EQ(FieldColumn(a, 2), 7);
  EXPECT_TRUE(FieldsContainColumn(a, 7));
  EXPECT_FALSE(FieldsContainColumn(a, 6));
  // 4 + 10 = 14 for both entries; with 0 as the second argument the first entry's 4 remains.
  EXPECT_EQ(FieldsKeyLength(a, 255), 14);
  EXPECT_EQ(FieldsKeyLength(a, 0), 4);
  EXPECT_EQ(FieldsCount(a, 255), 2);
  TCvdIndexFields b = a;
  b[1279] = 9;  // beyond the terminator
  EXPECT_TRUE(FieldsEqual(a, b, 255));
  SetFieldDescending(b, 2, false);
  EXPECT_FALSE(FieldsEqual(a, b, 255));
}

}  // namespace
}  // namespace cvd
