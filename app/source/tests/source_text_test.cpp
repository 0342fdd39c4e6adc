// The source editor's window-free logic: the two keyword tables, the line
// blocks with their edge cases, the segment an error position selects, the
// identifier of a parameter hint, the status texts, the top line of the
// execution line and Windows-1252 round trips.
#include <gtest/gtest.h>

#include <set>

#include "app/source/source_text.h"

namespace cvd::design {
namespace {

using Lines = std::vector<std::string>;

TEST(SourceKeywords, TablesHoldTheirWordsOnceInOrder) {
  auto module = ModuleKeywords();
  auto job = JobKeywords();
  ASSERT_EQ(module.size(), 53u);
  ASSERT_EQ(job.size(), 103u);
  EXPECT_EQ(module.front(), "aggregates");
  EXPECT_EQ(module.back(), "wiederhole");
  EXPECT_EQ(module[31], "primärdatei");
  EXPECT_EQ(job.front(), "ab");
  EXPECT_EQ(job.back(), "zugriff");
  EXPECT_EQ(job[36], "fuß");
  for (auto table : {module, job}) {
    std::set<std::string_view> seen(table.begin(), table.end());
    EXPECT_EQ(seen.size(), table.size());
    for (auto word : table) EXPECT_FALSE(word.empty());
  }
}

TEST(SourceLineBlocks, CommentAndIndentFollowTheirEdgeCases) {
  Lines lines = {"..a", "b", "..c", "d"};
  EXPECT_TRUE(UnprefixLines(lines, 0, 3, kLineComment));
  EXPECT_EQ(lines, (Lines{"a", "b", "c", "d"}));
  EXPECT_FALSE(UnprefixLines(lines, 0, 3, kLineComment));

  lines = {"x", "  y", ""};
  EXPECT_TRUE(PrefixLines(lines, 0, 2, kIndent));
  EXPECT_TRUE(PrefixLines(lines, 0, 2, kIndent));
  EXPECT_TRUE(UnprefixLines(lines, 0, 2, kIndent));
  EXPECT_EQ(lines, (Lines{"  x", "    y", "  "}));

  // A single blank is no indent of two; the block may be given backwards and
  // beyond the text.
  lines = {" a", "b", "c"};
  EXPECT_FALSE(UnprefixLines(lines, 0, 0, kIndent));
  EXPECT_TRUE(PrefixLines(lines, 5, 1, kLineComment));
  EXPECT_EQ(lines, (Lines{" a", "..b", "..c"}));
  EXPECT_FALSE(PrefixLines(lines, 3, 9, kLineComment));
  // A line starting with one dot is not commented.
  lines = {".a"};
  EXPECT_FALSE(UnprefixLines(lines, 0, 0, kLineComment));
}

TEST(SourcePosition, SegmentsOfErrorPositions) {
  struct Case {
    std::u16string_view line;
    int column;
    int start, length, cursor;
  } cases[] = {
      {u"  let x = 1", 0, 2, 9, 11},   // column 0: first non-blank to the end
      {u"  let x = 1", 7, 2, 4, 6},    // from the first non-blank to the column
      {u"  let x = 1", 3, 2, 9, 11},   // column at the first non-blank: to the end
      {u"  let x = 1", 2, 2, 9, 11},   // column before it: to the end
      {u"\t x", -4, 2, 1, 3},
      {u"    ", 2, 3, 1, 4},           // blank line: its last character
      {u"", 5, 0, 0, 0},
      {u"abc", 40, 0, 3, 3},           // beyond the line: cut to it
  };
  for (const auto& c : cases) {
    auto segment = SegmentForPosition(c.line, c.column);
    EXPECT_EQ(segment.Start, c.start) << c.column;
    EXPECT_EQ(segment.Length, c.length) << c.column;
    EXPECT_EQ(segment.Cursor, c.cursor) << c.column;
  }
}

TEST(SourcePosition, IdentifierBeforeTheParenthesis) {
  EXPECT_EQ(IdentifierBeforeParenthesis(u"  x := Max3(a, b", 15), u"Max3");
  EXPECT_EQ(IdentifierBeforeParenthesis(u"ShowMessage(", 12), u"ShowMessage");
  EXPECT_EQ(IdentifierBeforeParenthesis(u"f(a) g", 6), u"f");
  EXPECT_EQ(IdentifierBeforeParenthesis(u"a.b_c(", 6), u"c");  // underscore is no identifier character here
  EXPECT_EQ(IdentifierBeforeParenthesis(u" (x", 3), u"");
  EXPECT_EQ(IdentifierBeforeParenthesis(u"no parenthesis", 14), u"");
  EXPECT_EQ(IdentifierBeforeParenthesis(u"f(", 100), u"f");
}

TEST(SourceStatus, PanelsAndTopLine) {
  auto status = StatusTexts(12, 3, true, false);
  EXPECT_EQ(status.Position, "12:3");
  EXPECT_EQ(status.Modified, "Geändert");
  EXPECT_EQ(status.Mode, "Einfügen");
  status = StatusTexts(1, 1, false, true);
  EXPECT_EQ(status.Modified, "");
  EXPECT_EQ(status.Mode, "Überschreiben");

  EXPECT_EQ(TopLineFor(15, 10, 20), 10);  // visible: no scroll
  EXPECT_EQ(TopLineFor(100, 10, 20), 90);
  EXPECT_EQ(TopLineFor(3, 10, 20), 0);
  EXPECT_EQ(TopLineFor(30, 10, 20), 20);  // just below the view
}

TEST(SourceCodePage, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  auto text = DecodeCp1252(all);
  EXPECT_EQ(text[0x80], u'€');
  EXPECT_EQ(text[0xE4], u'ä');
  EXPECT_EQ(text[0x81], u'\x81');
  EXPECT_EQ(EncodeCp1252(text), all);
  EXPECT_EQ(EncodeCp1252(u"€ä\u4e2d"), "\x80\xe4?");
}

TEST(SourceCodePage, ModuleLinesBreakAtEveryKindOfBreak) {
  using U = std::vector<std::u16string>;
  struct Case {
    std::string_view bytes;
    U lines;
  } cases[] = {
      {"", {}},
      {"\r\n", {u""}},
      {"a", {u"a"}},
      {"a\r\nb\r\n", {u"a", u"b"}},
      {"a\nb\rc\r\n\r\nd", {u"a", u"b", u"c", u"", u"d"}},
      {"\xe4\r\r\n", {u"\u00e4", u""}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadModuleLines(c.bytes), c.lines) << c.bytes;
  EXPECT_EQ(WriteModuleLines({u"\u00e4", u"", u"\u20ac"}), "\xe4\r\n\r\n\x80\r\n");
  EXPECT_EQ(WriteModuleLines({}), "");
}

}  // namespace
}  // namespace cvd::design
