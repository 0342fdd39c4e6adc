/*
 * Checks that splitting a list, stepping through it item by item and joining items back agree on
 * quotes, blanks, empty items and the end of the list. The stepping calls carry a 1-based position
 * forward through a reference, so the calls inside a test depend on their order.
 */
#include "engine/foundation/text/separated_list.h"

#include <gtest/gtest.h>

namespace cvd {
namespace {

std::vector<std::u16string> Items(std::u16string_view list, char16_t sep, char16_t quote) {
  std::vector<std::u16string> items;
  SplitList(list, sep, quote, items);
  return items;
}

using Items16 = std::vector<std::u16string>;

TEST(SeparatedList, ItemsAndQuotes) {
  struct Case {
    std::u16string_view list;
    char16_t sep, quote;
    Items16 items;
  } cases[] = {
      {u"a b , (c,d) ,e", u',', u'(', {u"a b", u"c,d", u"e"}},
      {u"\t x ;\r\n y ", u';', 0, {u"x", u"y"}},
      {u"[a;b];{c}", u';', u'[', {u"a;b", u"{c}"}},
      {u"\"a,b\",\"c\"\"d\"", u',', u'"', {u"a,b", u"c\"\"d"}},  // no unescaping
      {u",a,", u',', 0, {u"", u"a"}},                            // no item after the last
      {u"(a,(b),c)", u',', u'(', {u"a,(b", u"c)"}},              // brackets not counted
      {u"", u',', 0, {}},
      {u"   ", u',', 0, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Items(c.list, c.sep, c.quote), c.items) << "list " << c.list.size();
}

TEST(SeparatedList, PositionAndItemAtTheEnd) {
  int pos = 1;
  std::u16string item;
  ASSERT_TRUE(NextListItem(u"a,b", u',', 0, pos, item));
  EXPECT_EQ(pos, 3);
  ASSERT_TRUE(NextListItem(u"a,b", u',', 0, pos, item));
  EXPECT_EQ(item, u"b");
  EXPECT_FALSE(NextListItem(u"a,b", u',', 0, pos, item));
  EXPECT_EQ(item, u"");  // beyond the list: emptied

  // Position 3 is the first blank behind the comma. This failure leaves the item alone, unlike the
  // one above, which starts beyond the list.
  pos = 3;
  item = u"kept";
  EXPECT_FALSE(NextListItem(u"a,  ", u',', 0, pos, item));  // only blanks left
  EXPECT_EQ(item, u"kept");

  int p8 = 1;
  std::string s8;
  ASSERT_TRUE(NextListItemAnsi(" 'x;y' ;z", ';', '\'', p8, s8));
  EXPECT_EQ(s8, "x;y");
  // Continues from the position the first variant left behind the semicolon.
  ASSERT_TRUE(NextListItemShort(" 'x;y' ;z", ';', '\'', p8, s8));
  EXPECT_EQ(s8, "z");
}

TEST(SeparatedList, JoinReadsBackWithSplit) {
  // The empty last item survives the round trip because it is written as (); a bare trailing
  // separator would yield no item.
  const Items16 items = {u"a,b", u"c", u""};
  std::u16string joined;
  JoinList(items, u',', u'(', joined);
  EXPECT_EQ(joined, u"(a,b),(c),()");
  EXPECT_EQ(Items(joined, u',', u'('), items);
  JoinList(items, 0, 0, joined);
  EXPECT_EQ(joined, u"a,bc");
  JoinList({}, u',', u'"', joined);
  EXPECT_EQ(joined, u"");
}

}  // namespace
}  // namespace cvd
