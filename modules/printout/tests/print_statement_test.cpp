/*
 * Runs compiled print statements against a test evaluator and checks the file, the page position
 * or the code that comes back. Statements are put together byte by byte with TCode, and values are
 * placed in the evaluator's variables, columns or records before the statement asks for them. Text
 * results need the whole round of opening, running, breaking the line and closing, while layout
 * tests open with an empty file name and read the geometry instead. Changed page sizes or hooks
 * must be handed to the output before Open, since that is where the page is set up.
 */
#include "modules/printout/print_statement.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "print_out_fixture.h"
#include "statement_builder.h"

namespace cvd::printout {
namespace {

// The type can be chosen because whole numbers print without decimals, unlike the default float.
TPrintValue Number(double x, int type = kPrintFloat) {
  TPrintValue v;
  v.Type = type;
  v.Number = x;
  return v;
}

TPrintValue Text(std::u16string t) {
  TPrintValue v;
  v.Text = std::move(t);
  return v;
}

class PrintStatementTest : public TPrintOutFixture {
 protected:
  // Hands back the statement's code unchecked, so that tests can expect errors as well.
  int Run(const TCode& code) { return PrintStatement(out, ev, code.s); }
  // Runs each statement as one print line of a job.
  std::string Lines(const std::vector<TCode>& statements, int format = 0) {
    // Opens the output afresh, so a second call in the same test sees only its own lines.
    Open(format);
    for (const TCode& c : statements) {
      EXPECT_EQ(Run(c), 0);
      out.NewLine();
    }
    out.CloseOutput();
    return Written();
  }
  TTestEvaluator ev;
};

// ---- numbers ----

TEST(PrintNumbers, Formats) {
  // Thousands is the separator character, with 0 for none.
  struct TCase {
    double X;
    int Decimals;
    char16_t Thousands;
    const char16_t* Want;
  };
  // A value that rounds to zero loses its minus sign, 999 is too short for a separator, and a
  // request for 20 decimals is held at 11.
  const TCase cases[] = {
      {1234.5, 2, 0, u"1234,50"},        {1234.5, 2, u'.', u"1.234,50"},
      {-1234567.891, 1, u'.', u"-1.234.567,9"}, {0.004, 2, 0, u"0,00"},
      {-0.001, 2, 0, u"0,00"},           {999, 0, u'.', u"999"},
      {1000, 0, u'.', u"1.000"},         {0.5, 20, 0, u"0,50000000000"},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormatPrintNumber(c.X, c.Decimals, c.Thousands), c.Want) << c.X;
}

TEST_F(PrintStatementTest, FieldsInAPlainTextFile) {
  ev.Vars[1] = Number(1234.5);
  ev.Vars[2] = Text(u"abcd");
  ev.Vars[3] = Number(42, kPrintLargeInt);
  // ':' and 'Z' set a value to the right, 'Y' to the left and 'X' in the middle; the character
  // after the width fills the gap. "abcd" centred in 9 leaves five fill characters, two before and
  // three after. "F" adds the thousands separator within the same width of 10, and a 'Y' field of
  // 2 cuts the text to "ab".
  const std::string got = Lines({
      TCode().Lit(u"Sum:").Var(1).Fmt(':', 10).Num(2),
      TCode().Lit(u"Sum:").Var(1).Fmt(':', 10).Num(2).Raw("F"),
      TCode().Var(2).Fmt('Y', 10).Raw("."),
      TCode().Var(2).Fmt('Z', 10).Raw("_"),
      TCode().Var(2).Fmt('X', 9).Raw("."),
      TCode().Var(3).Fmt(':', 5).Lit(u"|"),
      TCode().Var(2).Fmt('Y', 2),
  });
  EXPECT_EQ(got,
            "Sum:   1234,50\r\n"
            "Sum:  1.234,50\r\n"
            "abcd......\r\n"
            "______abcd\r\n"
            "..abcd...\r\n"
            "   42|\r\n"
            "ab\r\n");
}

TEST_F(PrintStatementTest, ColumnsTakeTheirOwnDecimalsAndBlankNullsEmptyTheLine) {
  TPrintValue price = Number(2.5);
  // Three decimals hold until the statement names its own: 2.5 prints as "2,500", then as "2,5" in
  // a field of 8.
  price.DefaultDecimals = 3;
  price.FromColumn = true;
  ev.Columns[1001] = price;
  TPrintValue none = Number(0);
  // Empty wins over the number 0, so nothing at all appears between the brackets.
  none.Empty = true;
  ev.Columns[1002] = none;
  const std::string got = Lines({TCode().Column(1, 1), TCode().Column(1, 1).Fmt(':', 8).Num(1),
                                 TCode().Lit(u"[").Column(1, 2).Lit(u"]")});
  EXPECT_EQ(got, "2,500\r\n     2,5\r\n[]\r\n");
  Open(0, "x.txt");
  // No column 7 was given to the evaluator, and its error becomes the statement's result.
  EXPECT_EQ(Run(TCode().Column(1, 7)), kErrBadTableName);
}

TEST_F(PrintStatementTest, RepeatedLinePrintsAsBlanks) {
  ev.Vars[1] = Text(u"Meier");
  // With "!" a text equal to the one printed before becomes blanks of the same length, five for
  // "Meier", so what follows stays in its column. The "x" is a new text and prints.
  const std::string got = Lines({TCode().Var(1).Raw("!").Lit(u"|"), TCode().Var(1).Raw("!").Lit(u"|"),
                                 TCode().Lit(u"x").Raw("!")});
  EXPECT_EQ(got, "Meier|\r\n     |\r\nx\r\n");
}

TEST_F(PrintStatementTest, HtmlEscapesValuesButNotTheJobsText) {
  ev.Vars[1] = Text(u"<Tom & \"Jerry\">");
  Open(kFileFormatHtml, "out.html");
  EXPECT_EQ(Run(TCode().Lit(u"<i>").Var(1).Lit(u"</i>")), 0);
  // Padding alternates blanks with &nbsp;, because a browser folds a run of plain blanks into one.
  EXPECT_EQ(Run(TCode().Var(1).Fmt('Y', 20)), 0);
  out.CloseOutput();
  const std::string html = Written("out.html");
  EXPECT_NE(html.find("<i>&lt;Tom &amp; &quot;Jerry&quot;&gt;</i>"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;Tom &amp; &quot;Jerry&quot;&gt; &nbsp; &nbsp; &nbsp; &nbsp; &nbsp; "), std::string::npos)
      << html;
}

TEST_F(PrintStatementTest, NothingBeforeTheFirstPageAndTooSmallPages) {
  ev.Vars[1] = Text(u"x");
  // Opened without the fixture's Open, so no page has started; the statement then succeeds but
  // writes nothing.
  ASSERT_EQ(out.OpenOutput(0, PathOf("out.txt")), 0);
  out.OutputDepth = 1;
  EXPECT_EQ(Run(TCode().Var(1)), 0);  // no page yet
  out.CloseOutput();
  EXPECT_EQ(Written(), "");
  Open(0);
  out.ApplyDotCommand(3, 50, false);  // PO 50 and MR 49 leave one character
  out.ApplyDotCommand(22, 49, false);
  EXPECT_EQ(Run(TCode().Var(1)), kErrPageTooSmall);
}

// The statements share one open page, so each error also has to leave the output fit for the next
// statement.
TEST_F(PrintStatementTest, BadItemsAndEvaluatorErrorsEndTheStatement) {
  Open(0);
  EXPECT_EQ(Run(TCode().Byte(3)), kErrOutputFormat);
  // Variable 7 was never set, and the evaluator's own 44 comes through unchanged.
  EXPECT_EQ(Run(TCode().Var(7)), 44);
  EXPECT_EQ(Run(TCode().Byte(185).Byte(1)), kErrOutputFormat);  // cut column operand
  // Three bytes are fewer than the 32 that must follow the item byte, so the item is refused
  // before its nested code is reached.
  EXPECT_EQ(Run(TCode().Byte(kItemSubList).Raw("abc")), kErrOutputFormat);
  EXPECT_EQ(out.ErrorCode, 0);  // the object's own code is put back
}

TEST_F(PrintStatementTest, PictureOfWidthZeroPrintsNothing) {
  int drawn = 0;
  // Only the drawing routine is replaced; measuring still goes by the fixed cells. The hooks have
  // to be set before Open.
  TPrintHooks h = cells.Hooks();
  h.DrawPicture = [&](const uint8_t*, int, uint8_t kind, int x, int y, int w, int ht) {
    ++drawn;
    EXPECT_EQ(kind, 3);  // picture type 5 -> (5 + 1) div 2
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(ht, 30);
    return 0;
  };
  out.SetHooks(h);
  TPrintValue pic;
  pic.Type = kPrintPicture;
  // The size 8 is given because the second byte is zero and would end a plain C string.
  pic.Bytes = std::string("\x05\x00GIF89a", 8);
  ev.Vars[1] = pic;
  Open(0, "");
  EXPECT_EQ(Run(TCode().Var(1).Fmt('Y', 0)), 0);
  EXPECT_EQ(drawn, 0);
  EXPECT_EQ(out.Geometry().Y, 0);
  // A width of 3 characters is 30 units, and the height comes out as 30 too.
  EXPECT_EQ(Run(TCode().Var(1).Fmt('Y', 3)), 0);
  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(out.Geometry().Y, 30);  // advanced by its height
}

// ---- splitting and wrapping ----

TEST_F(PrintStatementTest, SplitToWidthCases) {
  Open(0, "");
  // Want is what stays on the line and Rest what goes to the next. MoveWhole allows a word that
  // does not fit to be moved instead of cut.
  struct TCase {
    const char16_t* Text;
    int Width;
    bool MoveWhole;
    int X;
    const char16_t* Want;
    const char16_t* Rest;
  };
  // 120 units hold "alpha beta g", so the cut goes back to the blank, which neither part keeps. A
  // hyphen stays on its line, and a line break stays with the first part except for the "\n" of a
  // CR LF.
  const TCase cases[] = {
      {u"short", 100, true, 0, u"short", u""},
      {u"alpha beta gamma", 120, true, 0, u"alpha beta", u"gamma"},
      {u"long-worded", 80, false, 0, u"long-", u"worded"},
      {u"abcdefghij", 50, false, 0, u"abcde", u"fghij"},
      {u"abcdefghij", 50, true, 200, u"", u"abcdefghij"},  // the word moves whole
      {u"one\r\ntwo", 1000, true, 0, u"one\r", u"two"},
      {u"a\nb", 1000, true, 0, u"a\n", u"b"},
      {u"x", 0, false, 0, u"x", u""},  // a line takes at least one character
  };
  for (const TCase& c : cases) {
    // Set for each case because the result depends on it: at X 0 the long word is cut, at 200 it
    // moves down whole.
    out.Geometry().X = c.X;
    std::u16string text = c.Text, rest;
    SplitToWidth(out, text, rest, c.Width, c.MoveWhole);
    EXPECT_EQ(text, c.Want) << std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text));
    EXPECT_EQ(rest, c.Rest);
  }
  // The rest is kept whole, however long.
  std::u16string text = std::u16string(10, u'a') + u" " + std::u16string(600, u'b'), rest;
  // 150 units reach only into the second word, so all 600 of its characters move to the rest.
  SplitToWidth(out, text, rest, 150, true);
  EXPECT_EQ(rest.size(), 600u);
}

TEST_F(PrintStatementTest, LongLinesWrapAtBlanksOntoTheMargin) {
  // "the quick brown fox" has 19 characters and "jumps" no longer fits; the blank at the break is
  // not printed.
  cells.PageWidth = 200;  // 20 characters
  out.SetHooks(cells.Hooks());
  ev.Vars[1] = Text(u"the quick brown fox jumps over the lazy dog");
  EXPECT_EQ(Lines({TCode().Var(1)}), "the quick brown fox\r\njumps over the lazy\r\ndog\r\n");
}

TEST_F(PrintStatementTest, TextBlocksStandSideBySide) {
  ev.Vars[1] = Text(u"aaa bbb ccc");
  ev.Vars[2] = Text(u"xx yy");
  Open(0, "");
  // Two blocks of width 4 and 3 lines each, the first with a return number.
  EXPECT_EQ(Run(TCode().Var(1).Fmt(':', 4).Num(3).Num(0).Num(0).Var(2).Fmt(':', 4).Num(3)), 0);
  // The return number takes the second block back to the first block's top line, so Y stops at the
  // third line and not below it.
  EXPECT_EQ(out.Geometry().Y, 20);  // both end on their third line
}

TEST_F(PrintStatementTest, BlockThatOverrunsThePageWaitsInItsColumnBuffer) {
  cells.PageLength = 60;  // 6 lines
  out.SetHooks(cells.Hooks());
  ev.Vars[1] = Text(u"l1 l2 l3 l4 l5 l6 l7 l8");
  // Counts the requests for a page without starting one, so the rest stays in the buffer where the
  // test can look at it.
  struct TSite : TPrintOutSite {
    void NewPage() override { ++Pages; }
    int Pages = 0;
  } site;
  out.SetSite(&site);
  Open(0, "");
  out.GotoLine(3);
  // Bold is stored with the rest and switched off on the output, then comes back when the rest is
  // printed on the next page.
  out.BoldOn();
  EXPECT_EQ(Run(TCode().Var(1).Fmt(':', 2).Num(8).Num(0).Num(0)), 0);
  ASSERT_TRUE(out.AnyColumn());
  EXPECT_EQ(site.Pages, 1);  // the line that reached the foot asked for a new page
  EXPECT_EQ(out.Columns()[0].Text, u"l5 l6 l7 l8");
  EXPECT_TRUE(out.Columns()[0].Bold);
  EXPECT_FALSE(out.Bold());
  // The statement again on the next page takes the rest from the buffer.
  out.GotoLine(0);
  EXPECT_EQ(Run(TCode().Var(1).Fmt(':', 2).Num(8).Num(0).Num(0)), 0);
  EXPECT_TRUE(out.Bold());
  EXPECT_FALSE(out.AnyColumn());
}

// ---- memos ----

TEST_F(PrintStatementTest, PlainAndRtfMemos) {
  cells.PageWidth = 100;  // 10 characters
  out.SetHooks(cells.Hooks());
  TPrintValue plain;
  plain.Type = kPrintMemo;
  // CR LF and LF CR each count as one break, so there is a single empty line before "four". Where
  // a memo wraps, the blank stays at the end of the line.
  plain.Text = u"one two three\r\n\r\nfour\n\rfive";
  TPrintValue rtf;
  rtf.Type = kPrintMemo;
  // The font table prints nothing and \\par becomes a line break. "Hello World" has 11 characters,
  // one too many for the line.
  rtf.Text = u"{\\rtf1{\\fonttbl{\\f0 Arial;}}Hello \\b World\\b0\\par next}";
  ev.Vars[1] = plain;
  ev.Vars[2] = rtf;
  EXPECT_EQ(Lines({TCode().Var(1), TCode().Var(2)}),
            "one two \r\nthree\r\n\r\nfour\r\nfive\r\nHello \r\nWorld\r\nnext\r\n");
  ev.Vars[1].Text = u"a b c d e f g h i j k l m n";
  // The second number limits the block to two lines. "a b c d e " fills the first ten characters,
  // and what comes after "j" is dropped.
  const std::string two = Lines({TCode().Var(1).Fmt(':', 10).Num(2)});  // at most two lines
  EXPECT_EQ(two.substr(0, 22), "a b c d e \r\nf g h i j ") << two;
  EXPECT_EQ(two.find("k"), std::string::npos);
}

// ---- sub-lists ----

TCode SubList(const TCode& nested, std::string_view after = {}) {
  // Lays out the item as its byte, 32 zero bytes, the nested length and the nested code; after
  // holds the flags that follow, such as "G" for sorting.
  TCode c;
  c.Byte(kItemSubList).Raw(std::string(32, '\0')).Byte(static_cast<int>(nested.s.size())).Raw(nested.s).Raw(after);
  return c;
}

TEST_F(PrintStatementTest, SubListsPrintOneLinePerRecordSortedOrJoined) {
  ev.Records = {u"pear", u"apple", u"fig"};
  TCode lines = TCode().Lit(u"Fruit: ");
  // With '/' each record gets a line of its own, set in by the seven characters of "Fruit: ", and
  // the records keep their order. The ',' joins them on one line instead.
  lines.Raw(SubList(TCode().Byte('/').Var(99)).s);
  TCode sorted = TCode().Lit(u"Sorted: ");
  sorted.Raw(SubList(TCode().Byte(',').Var(99), "G").s);
  EXPECT_EQ(Lines({lines, sorted}),
            "Fruit: pear\r\n       apple\r\n       fig\r\nSorted: apple, fig, pear\r\n");
}

}  // namespace
}  // namespace cvd::printout
