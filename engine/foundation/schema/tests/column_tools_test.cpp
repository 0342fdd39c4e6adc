/*
 * Checks the column helpers: the German display name of a type code, the test and repair of
 * identifiers, the one-line description of a column and the comparison of two descriptions. Larger
 * groups of cases are tables of input and expected result, walked by one loop that prints the
 * failing row. The comparison answers with a single code, so its rows also fix which difference
 * wins when there are several.
 */
#include "engine/foundation/schema/column_tools.h"

#include <gtest/gtest.h>

namespace cvd {
namespace {

TEST(ColumnTools, TypeNames) {
  EXPECT_EQ(ColumnTypeName(1), "Zeichenkette");
  // 129 shares the name of 1; codes without a name, negative ones included, give "Unbekannt"
  // instead of failing.
  EXPECT_EQ(ColumnTypeName(129), "Zeichenkette");
  EXPECT_EQ(ColumnTypeName(0), "Unbekannt");
  EXPECT_EQ(ColumnTypeName(20), "Unbekannt");
  EXPECT_EQ(ColumnTypeName(-1), "Unbekannt");
  EXPECT_EQ(ColumnTypeName(dtRelation), "Relation");
  EXPECT_EQ(ColumnTypeName(dtGuid), "GUID");
  EXPECT_EQ(ColumnTypeName(dtBoolean), "JaNein");
}

TEST(ColumnTools, CheckIdentifier) {
  // Result 1 stands for a bad length (empty, or 40 characters where 39 still pass), 2 for a bad
  // character or bad start. Literals are split after an escape such as \xDF because a following
  // "e" or "b" would be read as another hex digit.
  struct Case {
    std::string name;
    int result;
  } cases[] = {
      {std::string(39, 'a'), 0},
      {std::string(40, 'a'), 1},
      {"", 1},
      {"1Name", 2},
      {"Stra\xDF"
       "e",
       0},
      {"\xDFtra\xDF"
       "e",
       2},
      {"Kunden Nr", 2},
      {"\xDC"
       "bersicht-2_a",
       0},
      {"_x", 2},
      {"Caf\xE9", 2},  // é is no identifier character
  };
  for (const auto& c : cases) EXPECT_EQ(CheckIdentifier(c.name), c.result) << c.name;
}

TEST(ColumnTools, MakeIdentifier) {
  // The bad first character becomes "A", the "." vanishes and the blank becomes "_".
  EXPECT_EQ(MakeIdentifier("1. Kunde-Nr"), "A_Kunde-Nr");
  EXPECT_EQ(MakeIdentifier(""), "");
  EXPECT_EQ(MakeIdentifier("\xD6l & Gas"), "\xD6l__Gas");  // Öl & Gas
  // The repair does not shorten a name, and an empty one stays empty, so its result can still fail
  // CheckIdentifier.
  EXPECT_EQ(MakeIdentifier(std::string(50, 'x')).size(), 50u);
  EXPECT_EQ(CheckIdentifier(MakeIdentifier("#Preis (\x80)")), 0);  // "APreis_"
}

TEST(ColumnTools, DescribeColumn) {
  TCvdColumnDescription c{"Name", dtString, 40, true, "", ""};
  EXPECT_EQ(DescribeColumn(c), "Zeichenkette mit 40 Zeichen");
  c.Required = false;
  // The suffix "U" marks a column that is not required.
  EXPECT_EQ(DescribeColumn(c), "Zeichenkette mit 40 Zeichen U");
  struct Case {
    int type;
    const char* valuesOrTarget;
    const char* text;
  } cases[] = {
      {dtEnum, "rot,gr\xFCn", "Auswahl aus rot,gr\xFCn"},
      {dtLink, "", "Kopplung zu unbekannt"},
      {dtLink, "@Kunden", "Kopplung rekursiv"},
      {dtRelation, "Kunden", "Relation zu Kunden"},
      {dtDate, "ignored", "Datum"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(DescribeColumn({"x", k.type, 4, true, "", k.valuesOrTarget}), k.text) << k.type;
  }
}

TEST(ColumnTools, CompareColumnDefsTakesTheFirstDifference) {
  const TCvdColumnDescription base{"Nr", dtInteger, 4, true, "", ""};
  // Rows with several differences fix the order of the checks: the name wins over the size (-6),
  // the size over required and calculation (-1), and required over the calculation (-3).
  struct Case {
    const char* what;
    TCvdColumnDescription changed;
    int result;
  } cases[] = {
      {"same", base, 0},
      {"case only", {"NR", dtInteger, 4, true, "", ""}, 0},
      {"name and size", {"Nummer", dtInteger, 8, true, "", ""}, -6},
      {"type", {"Nr", dtSmallInt, 4, true, "", ""}, -2},
      {"smaller", {"Nr", dtInteger, 2, false, "x", ""}, -1},
      {"larger", {"Nr", dtInteger, 8, true, "", "s"}, 1},
      {"values or target", {"Nr", dtInteger, 4, false, "", "s"}, -100},
      {"required", {"Nr", dtInteger, 4, false, "x", ""}, -3},
      {"calc", {"Nr", dtInteger, 4, true, "$a+1", ""}, -9},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareColumnDefs(base, c.changed), c.result) << c.what;

  // The same kind of difference gets its code from the column type: -5 for dtEnum, -7 for
  // dtAutoInc, -4 for dtLink and dtRelation, against -100 for the dtInteger row above. For dtLink
  // a change of case counts, unlike in column names.
  auto withType = [](int type, const char* valuesOrTarget, bool required) {
    return TCvdColumnDescription{"c", type, 4, required, "", valuesOrTarget};
  };
  EXPECT_EQ(CompareColumnDefs(withType(dtEnum, "a", true), withType(dtEnum, "b", true)), -5);
  EXPECT_EQ(CompareColumnDefs(withType(dtAutoInc, "a", true), withType(dtAutoInc, "b", true)), -7);
  EXPECT_EQ(CompareColumnDefs(withType(dtLink, "A", true), withType(dtLink, "a", true)), -4);
  EXPECT_EQ(CompareColumnDefs(withType(dtRelation, "A", true), withType(dtRelation, "B", true)),
            -4);
  EXPECT_EQ(CompareColumnDefs(withType(dtAutoInc, "a", true), withType(dtAutoInc, "a", false)), -8);
}

}  // namespace
}  // namespace cvd
