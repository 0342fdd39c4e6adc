/*
 * Exercises the print output below the level of statements, from parsing dot lines through units,
 * writers, measuring and fonts to the hooks that do the drawing. Fixture tests work on cells of 10
 * x 10 units, so device numbers are ten times the character counts. Open sets up the page, and
 * what a dot command stored earlier takes effect there. File contents are compared after
 * CloseOutput, when the tail has been written. Drawing is checked through the recording renderer's
 * log, where the order of the calls counts as much as their values.
 */
#include "modules/printout/print_out.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/printout/renderer_hooks.h"
#include "modules/printout/testing/recording_renderer.h"
#include "print_out_fixture.h"

namespace cvd::printout {
namespace {

// ---- dot lines ----

TEST(DotLines, CommandsAndNumbers) {
  struct TCase {
    const char16_t* Line;
    std::vector<std::pair<int, int>> Want;  // index, number
  };
  // Index 34 stands for a word that is not known. Only the first two letters count, in any case,
  // so ".PAGE" is the same as ".pa", and a missing number is 0. For 70000 the value grows to 7000,
  // which is past 6500, so the last digit is dropped.
  const TCase cases[] = {
      {u".PO 10, MT 5", {{3, 10}, {2, 5}}},
      {u".PO 10 MT 5", {{3, 10}}},  // only a comma goes on
      {u".PL 70000", {{4, 7000}}},  // digits after 6500 are skipped
      {u".pa", {{0, 0}}},
      {u".Pa", {{0, 0}}},
      {u".PAGE", {{0, 0}}},
      {u".XY 1", {{34, 1}}},
      {u".X", {}},  // a last single character is ignored
      {u".P 1", {{34, 1}}},  // one letter is padded with a blank
      {u".SV 1,HT 1 , RW 3", {{33, 1}, {31, 1}, {16, 3}}},
      {u".XY 1, PO 2", {{34, 1}}},  // an unknown word ends the line
  };
  for (const TCase& c : cases) {
    std::vector<std::pair<int, int>> got;
    for (const TDotCommand& d : ParseDotLine(c.Line)) got.emplace_back(d.Index, d.Number);
    EXPECT_EQ(got, c.Want) << std::string(c.Line, c.Line + std::char_traits<char16_t>::length(c.Line));
  }
}

// ---- units ----

TEST_F(TPrintOutFixture, UserUnitsAreCharactersUntilMmThenTenthsOfMillimetres) {
  Open(0);
  EXPECT_EQ(out.ToDeviceX(5), 50);  // five characters of 10
  EXPECT_EQ(out.ToDeviceY(3), 30);
  // 10000 characters would be 100000 units; the result is held at 32767, the largest signed 16-bit
  // number.
  EXPECT_EQ(out.ToDeviceX(10000), 32767);
  out.ApplyDotCommand(24, 10, false);  // MM 10 at 254 units per inch: 10 units per mm
  EXPECT_EQ(out.ToDeviceX(5), 50);
  // The unit is now half a millimetre, or 5 device units, so 10 units make 50 and 50 converts back
  // to 10.
  out.ApplyDotCommand(24, 5, false);
  EXPECT_EQ(out.ToDeviceX(10), 50);
  EXPECT_EQ(out.FromDeviceX(50), 10);
  // Positions survive the way to device units and back: 4 becomes 20 and 6 becomes 30.
  out.GotoXY(4, 6);
  EXPECT_EQ(out.WhereX(), 4);
  EXPECT_EQ(out.WhereY(), 6);
}

// Page length and width are ignored as long as no page has been set up. A left margin given in the
// compile pass is different: it waits in the settings, and Open turns 7 characters into 70 units.
TEST_F(TPrintOutFixture, PageSizeBeforeGeometryChangesNothing) {
  out.ApplyDotCommand(4, 66, false);
  out.ApplyDotCommand(5, 80, false);
  EXPECT_EQ(out.Settings().PageLength, 0);
  EXPECT_EQ(out.Settings().PageWidth, 0);
  out.ApplyDotCommand(3, 7, true);  // PO in the compile pass stores the setting only
  EXPECT_EQ(out.Settings().LeftMargin, 7);
  EXPECT_EQ(out.Geometry().LeftMargin, 0);
  Open(0);
  EXPECT_EQ(out.Geometry().LeftMargin, 70);
  out.ApplyDotCommand(4, 66, false);
  EXPECT_EQ(out.Geometry().PageLength, 660);
  // The value is read back in user units, 66 lines, and not as the 660 units stored.
  EXPECT_EQ(out.DotCommandValue(4), 66);
  out.ApplyDotCommand(2, 5, false);  // MT moves y to the new top margin
  EXPECT_EQ(out.Geometry().Y, 50);
}

// ---- the text writer ----

TEST_F(TPrintOutFixture, TextFileLineStartsWithMarginBlanksAndEndsInCrLf) {
  out.ApplyDotCommand(3, 10, true);
  Open(0);
  // The control characters switch styles on and off; a text file has no styles, so they vanish
  // without leaving a blank.
  out.PrintText(u"Hello\x06 bold\x07 \x0bit\x0c");
  out.NewLine();
  // "^" prints as a blank and the tab is dropped, which gives " xy". The last line has no NewLine,
  // so the counter stays at 1.
  out.PrintText(u"^x\ty");
  out.CloseOutput();
  EXPECT_EQ(Written(), std::string(10, ' ') + "Hello bold it\r\n" + std::string(10, ' ') + " xy");
  EXPECT_EQ(out.LineCounter, 1);
}

TEST_F(TPrintOutFixture, HtmlHeadTailBreaksStylesAndFonts) {
  out.DefineFont(u"small=Arial,9,i");
  out.DefineFont(u"big=Times,12,b");
  Open(4, "out.html");
  out.SetFont(u"small", true);
  out.PrintText(u"a");
  out.SetFont(u"SMALL", true);  // the same font again writes no tag
  out.SetFont(u"big", true);
  out.SetFont(u"nosuch", true);  // undefined: nothing, not even the name
  EXPECT_EQ(out.CurrentFont(), u"big");
  // The literal is split because "b" is a hex digit and would otherwise become part of the escape.
  out.PrintText(u"\x06" u"b\x07");
  out.NewLine();
  out.CloseOutput();
  EXPECT_EQ(Written("out.html"),
            "<html>\r\n<head>\r\n"
            "  <meta http-equiv=\"content-type\" content=\"text/html; charset=ISO-8859-1\">\r\n"
            "</head>\r\n<body>\r\n"
            // A font closes the one before (and what was opened inside it,
            // opened again after); the tail closes what is still open.
            "<font face=\"Arial\" size=\"-1\"><i>a</i></font><i><font face=\"Times\" size=\"+0\"><b><b>b</b><br>\r\n"
            "</b></font></i></body>\r\n</html>\r\n");
  EXPECT_EQ(out.FooterLineHeight(), 68);  // round(12 * 5.7)
}

TEST_F(TPrintOutFixture, HtmlEscapesMarkedValuesOnly) {
  Open(4, "out.html");
  // The bare tag is the job's own text and passes through; only the part wrapped by MarkForHtml is
  // escaped.
  out.PrintText(u"<b>" + MarkForHtml(u"a<b>&\"c\""));
  out.CloseOutput();
  const std::string html = Written("out.html");
  EXPECT_NE(html.find("<b>a&lt;b&gt;&amp;&quot;c&quot;"), std::string::npos) << html;
}

TEST_F(TPrintOutFixture, OutputThatCannotBeMadeAnswersMinusThree) {
  // Keeps the last error reported, so the test can see both the code and the file name in its
  // text.
  struct TSite : TPrintOutSite {
    void NewPage() override {}
    void SetError(int code, std::u16string_view text) override {
      Code = code;
      Text = text;
    }
    int Code = 0;
    std::u16string Text;
  } site;
  out.SetSite(&site);
  // The caller gets -3 while the site is told 3, and the object must still be consistent after the
  // failure.
  EXPECT_EQ(out.OpenOutput(0, PathOf("no/such/dir/x.txt")), -3);
  EXPECT_EQ(site.Code, 3);
  EXPECT_NE(site.Text.find(u"x.txt"), std::u16string::npos);
  EXPECT_TRUE(out.IsConsistent());
}

TEST_F(TPrintOutFixture, NothingPrintsWhileTheOutputDepthIsZero) {
  Open(0);
  // Open has set the depth to 1; at 0 the text is swallowed without an error.
  out.OutputDepth = 0;
  out.PrintText(u"hidden");
  out.CloseOutput();
  EXPECT_EQ(Written(), "");
}

// ---- measuring ----

TEST_F(TPrintOutFixture, FitTextHalvesInsteadOfMeasuringEveryCharacter) {
  int calls = 0;
  TPrintHooks h = cells.Hooks();
  // The original routine is copied first, as the counting one that takes its place has to call it.
  auto extent = h.TextExtent;
  h.TextExtent = [&](std::u16string_view t, int n, int& w, int& ht) {
    ++calls;
    extent(t, n, w, ht);
  };
  out.SetHooks(h);
  // 375 units hold 37 whole characters of 10. Halving 1000 characters takes about ten
  // measurements, so fewer than 16 calls rules out a walk through the text character by character.
  const std::u16string text(1000, u'x');
  EXPECT_EQ(out.FitText(text, 375).size(), 37u);
  EXPECT_LT(calls, 16);
  calls = 0;
  EXPECT_EQ(out.FitCount(text, 375), 37u);
  EXPECT_LT(calls, 16);
  EXPECT_EQ(out.FitText(u"abc", 0), u"a");  // at least one character
  // The style code is part of the count though it has no width: the code and the "a" make 2.
  EXPECT_EQ(out.FitCount(u"\x06" u"ab", 10), 2u);  // style codes take no room
}

// ---- fonts ----

TEST(PrintFonts, DefineReplaceAndLimits) {
  TCvdPrintOut out;
  // 2 means that the definition could not be read, 1 further down that the table is full.
  EXPECT_EQ(out.DefineFont(u"no equals"), 2);
  EXPECT_EQ(out.DefineFont(u" f = Courier New , 10 , biu"), 0);
  ASSERT_EQ(out.Fonts().size(), 1u);
  EXPECT_EQ(out.Fonts()[0].Name, u"f");
  EXPECT_EQ(out.Fonts()[0].Face, u"Courier New");
  EXPECT_EQ(out.Fonts()[0].Size, 10);
  EXPECT_TRUE(out.Fonts()[0].Bold && out.Fonts()[0].Italic && out.Fonts()[0].Underline);
  EXPECT_EQ(out.DefineFont(u"F=Arial"), 0);  // same name, any case: replaced
  EXPECT_EQ(out.DefineFont(u"F=" + std::u16string(45, u'a')), 0);
  EXPECT_EQ(out.Fonts()[0].Face.size(), 40u);
  EXPECT_EQ(out.DefineFont(u"F=Arial"), 0);
  ASSERT_EQ(out.Fonts().size(), 1u);
  // The definition gave no size, so it is 12; nothing is taken over from the font it replaces.
  EXPECT_EQ(out.Fonts()[0].Size, 12);
  // Starts at 1 because F already holds one place. The two-digit names differ, so each adds an
  // entry until the table is full.
  for (int i = 1; i < kMaxFonts; ++i) {
    const std::u16string name = {u'x', static_cast<char16_t>(u'0' + i / 10), static_cast<char16_t>(u'0' + i % 10)};
    EXPECT_EQ(out.DefineFont(name + u"=A"), 0);
  }
  EXPECT_EQ(out.DefineFont(u"one more=A"), 1);
  // The defaults replace the full table instead of adding to it. FindFont counts from 1, so its 6
  // is Fonts()[5].
  out.DefineDefaultFonts();
  ASSERT_EQ(out.Fonts().size(), 6u);
  EXPECT_EQ(out.FindFont(u"F2"), 6);
  EXPECT_EQ(out.Fonts()[5].Face, u"FixedSys");
  EXPECT_EQ(out.Fonts()[5].Size, 9);
  EXPECT_TRUE(out.Fonts()[5].Bold);
}

// ---- ruled lines ----

TEST_F(TPrintOutFixture, AHundredAndFirstAnchorIsDropped) {
  // An empty file name leaves the output on the hooks, with no file behind it.
  Open(0, "");
  for (int i = 0; i < 101; ++i) out.AddAnchor();
  EXPECT_EQ(out.Anchors().size(), 100u);
  EXPECT_TRUE(out.IsConsistent());
}

TEST(PrintRuledLines, BlockDrawsItsVerticalLinesAtTheEnd) {
  testing::TRecordingRenderer r;
  TRendererPrintHooks hooks(&r);
  TCvdPrintOut out;
  out.SetHooks(hooks.Hooks());
  ASSERT_EQ(out.OpenOutput(0, ""), 0);
  // There is no fixture here, so the page size has to be in the settings before InitPage reads it.
  out.Settings().PageWidth = out.Settings().PageLength = 1000;
  out.InitPage(0);
  out.GotoLine(2);
  out.HorizontalLine(0);  // top rule at 22, y moves to 25
  // X goes back to 0 before the anchor is added and again before the second rule, so both start at
  // the left edge.
  out.Geometry().X = 0;
  out.AddAnchor();  // close under the rule: the anchor starts on it
  out.Geometry().X = 0;
  out.Geometry().Y = 50;
  out.HorizontalLine(0);  // bottom rule at 52
  // The horizontal rules are already in the log; clearing it leaves only what EndLines draws.
  r.Log.clear();
  out.EndLines();
  // The line runs from the top rule at 22 to 54, two units past the bottom rule, and not from the
  // 25 where y stood when the anchor was added.
  EXPECT_EQ(r.Dump(), "MoveTo 5,22\nLineTo 5,54\n");
}

// ---- the renderer routines ----

TEST(RendererHooks, FontStylesAndTextReachTheRenderer) {
  // BeginPage also selects Arial 10 without styles. Bold counts 1, italic 2 and underline 4:
  // single switches change the running sum (1, 3, 2), while SetFont replaces it, so the italic is
  // gone in the 5.
  testing::TRecordingRenderer r;
  TRendererPrintHooks hooks(&r);
  TPrintHooks h = hooks.Hooks();
  EXPECT_EQ(h.BeginDoc(), 0);
  EXPECT_EQ(h.BeginPage(), 0);
  h.SetBold(true);
  h.SetItalic(true);
  h.SetBold(false);
  h.SetFont("Courier", 12, false, true, true);
  h.TextOut(10, 20, u"\u00e4x");
  int w = 0, ht = 0;
  // Only the first two of the three characters are measured, hence 20, though the renderer
  // receives the whole text.
  h.TextExtent(u"abc", 2, w, ht);
  int rx = 0, ry = 0;
  h.GetResolution(rx, ry);
  h.EndPage(1);
  h.EndDoc();
  EXPECT_EQ(w, 20);
  EXPECT_EQ(rx, 254);
  EXPECT_EQ(r.Dump(),
            "BeginDoc\nBeginPage\nSetFontName \"Arial\"\nSetFontSize 10\nSetFontStyle 0\n"
            "SetFontStyle 1\nSetFontStyle 3\nSetFontStyle 2\n"
            "SetFontName \"Courier\"\nSetFontSize 12\nSetFontStyle 5\n"
            "MoveTo 10,20\nTextOut 10,20 \"\xc3\xa4x\"\nTextExtent \"abc\" 2 -> 20x10\nGetResolution\n"
            "EndPage\nEndDoc\n");
}

// An adapter without a renderer still supplies callable routines: they report success and draw
// nothing, even for a null picture.
TEST(RendererHooks, WithoutARendererNothingHappensAndResolutionIs300) {
  TRendererPrintHooks hooks;
  TPrintHooks h = hooks.Hooks();
  EXPECT_EQ(h.BeginDoc(), 0);
  EXPECT_EQ(h.BeginPage(), 0);
  h.TextOut(1, 1, u"x");
  int rx = 0, ry = 0;
  h.GetResolution(rx, ry);
  EXPECT_EQ(rx, 300);
  EXPECT_EQ(ry, 300);
  EXPECT_EQ(h.DrawPicture(nullptr, 0, 1, 0, 0, 1, 1), 0);
}

TEST(PrintHookTable, CopiedWhenTakenAndCompletedWithDefaults) {
  int begun = 0;
  TPrintHookTable table;
  // The hook answers its own counter, so the 1 below shows that the copied routine really ran.
  table.Update([&](TPrintHooks& h) { h.BeginPage = [&] { return ++begun; }; });
  TCvdPrintOut out;
  out.SetHooks(table.Copy());
  table.Replace({});  // a later change does not reach the copy
  EXPECT_EQ(out.Hooks().BeginPage(), 1);
  int w = 0, h = 0;
  // Routines that were not supplied get defaults: 10 units per character, with -1 for the whole
  // text, so four characters measure 40.
  out.Hooks().TextExtent(u"abcd", -1, w, h);
  EXPECT_EQ(w, 40);
  out.Hooks().GetResolution(w, h);
  EXPECT_EQ(w, 300);
  out.Hooks().GetPageSize(w, h);
  EXPECT_EQ(w, 10000);
}

}  // namespace
}  // namespace cvd::printout
