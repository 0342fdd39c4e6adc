// Jobs run end to end over the print output: sections, pages, groups,
// sub-lists and the three outputs (text, HTML, a renderer), against
// goldens. CVD_UPDATE_GOLDENS=1 writes the goldens afresh.
#include "modules/printout/job_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "modules/printout/job_run.h"
#include "modules/printout/print_line.h"
#include "modules/printout/testing/job_text.h"
#include "platform/os/text_codec.h"
#include "modules/printout/renderer_hooks.h"
#include "modules/printout/testing/recording_renderer.h"
#include "print_out_fixture.h"
#include "statement_builder.h"

namespace cvd::printout {
namespace {

// Kind is both the second column and the group value, and Items becomes the record set of the
// row's sub-list.
struct TRow {
  std::u16string Name, Kind;
  double Price = 0;
  std::vector<std::u16string> Items;
};

// One line of a job: a print line (statement code), a dot line, a font
// definition or a font selection.
struct TJobLine {
  // Code counts for kPrint alone; the other three kinds keep their source in Text, which is
  // interpreted when the section runs.
  enum { kPrint, kDot, kFont, kSetFont } Kind = kPrint;
  std::string Code;
  std::u16string Text;
};

// A small job as its compiled sections, run over rows with an evaluator
// whose columns are the current row's.
class TJob {
 public:
  // Indexed by section number from 1; Run leaves entry 0 out. An empty vector means that the job
  // has no such section.
  std::vector<TJobLine> Sections[9];
  uint8_t JobKind = 1;
  bool Grouped = false;

  // Builds a fresh executor, hooks the job's sections and evaluator into it by callbacks, and lets
  // it pull the rows. The callbacks capture locals of this call by reference, so the executor must
  // not outlive it. Answers the executor's code, 0 for success.
  int Run(TCvdPrintOut& out, const std::vector<TRow>& rows) {
    TJobExecutor exec(out);
    // The reset comes before JobKind and FooterHeight are set, so that an earlier run on the same
    // output leaves nothing behind and the new values stay.
    out.ResetJobFlags();
    out.JobFlags().JobKind = JobKind;
    // Each footer line counts the footer line height of the current font.
    out.JobFlags().FooterHeight = static_cast<int32_t>(Sections[kSectionFooter].size()) * 100;
    // This brings the font table back to the default fonts, so it has to come before the start
    // section, whose font lines add the job's own.
    out.DefineDefaultFonts();
    for (int s = 1; s <= 8; ++s) exec.HasSection[s] = !Sections[s].empty();
    // Only variable 5 is kept, the one Line() compiles "$(page)" into; other indexes are dropped.
    exec.SystemVariable = [&](int index, int64_t value) {
      if (index == 5) ev_.Vars[5] = Number(static_cast<double>(value));
    };
    // Null until the first row is loaded. GroupValue follows it without a check, so the group
    // value may be asked for only once a row is current.
    const TRow* current = nullptr;
    if (Grouped) exec.GroupValue = [&]() -> std::optional<std::u16string> { return current->Kind; };
    // Runs a section's lines in order. The first code other than 0 ends the section and goes back
    // to the executor, and a print line that fails gets no EndPrintLine.
    exec.RunSectionCode = [&](int section) {
      for (const TJobLine& l : Sections[section]) {
        switch (l.Kind) {
          case TJobLine::kPrint:
            exec.BeforePrintLine();
            if (const int rc = PrintStatement(out, ev_, l.Code); rc != 0) return rc;
            exec.EndPrintLine();
            break;
          case TJobLine::kDot: {
            size_t column = 0;
            if (const int rc = exec.ApplyDotCommands(l.Text, column); rc != 0) return rc;
            break;
          }
          case TJobLine::kFont: out.DefineFont(l.Text); break;
          case TJobLine::kSetFont: out.SetFont(l.Text, true); break;
        }
      }
      return 0;
    };
    // The row loop belongs to the job, the work per row to the executor: a row's values are all
    // loaded before each() is called, because the section code run from there reads them. When
    // each() answers false the loop stops early, and that still counts as 0.
    return exec.Run([&](const std::function<bool()>& each) {
      for (const TRow& r : rows) {
        current = &r;
        // Key 1001 is what Column(1, 1) looks up, 1002 and 1003 belong to Column(1, 2) and
        // Column(1, 3).
        ev_.Columns[1001] = Text(r.Name);
        ev_.Columns[1002] = Text(r.Kind);
        TPrintValue price = Number(r.Price);
        // Marked as a column value, the price brings its own two decimals for statements that give
        // none.
        price.FromColumn = true;
        price.DefaultDecimals = 2;
        ev_.Columns[1003] = price;
        ev_.Records = r.Items;
        if (!each()) break;
      }
      return 0;
    });
  }

  static TPrintValue Number(double x) {
    TPrintValue v;
    v.Type = kPrintFloat;
    v.Number = x;
    return v;
  }
  static TPrintValue Text(std::u16string t) {
    TPrintValue v;
    v.Text = std::move(t);
    return v;
  }

 private:
  // Kept in the job and not in Run, so values live on between runs until the next run's rows and
  // page numbers overwrite them.
  TTestEvaluator ev_;
};

// Print line text compiled the way the job compiler does: "$1", "$2" and
// "$3" are the row's columns, "$(page)" the page number, "$(items)" the
// sorted, comma-joined sub-list of the row's items.
std::string Line(std::u16string_view text) {
  std::string items;
  size_t column = 0;
  // Called once per expression, without the "$( )" around it. Its code goes into the line's items,
  // and a result other than 0 becomes the result of CutPrintLine.
  const int rc = CutPrintLine(text, [](std::u16string_view e, std::string& code) {
    TCode c;
    if (e == u"$1") c.Column(1, 1);
    else if (e == u"$2") c.Column(1, 2);
    else if (e == u"$3:8F") c.Column(1, 3).Fmt(':', 8).Raw("F");
    else if (e == u"page") c.Var(5);
    else if (e == u"items") {
      // The nested code begins with the separator, here a comma, followed by variable 99, which
      // stands for the current record.
      TCode nested = TCode().Byte(',').Var(99);
      // A sub-list item is its item byte, 32 zero bytes, the length of the nested code and then
      // that code. The "G" after it asks for sorted records.
      c.Byte(kItemSubList).Raw(std::string(32, '\0')).Byte(static_cast<int>(nested.s.size())).Raw(nested.s).Raw("G");
    } else {
      return 58;
    }
    code = c.s;
    return 0;
  }, items, column);
  // A line that does not compile fails the test with the column of the error, but the items cut so
  // far are still returned.
  EXPECT_EQ(rc, 0) << column;
  return items;
}

// Print lines are compiled while the job is being built, so an error in one shows up before any
// run.
TJobLine Print(std::u16string_view text) { return {TJobLine::kPrint, Line(text), {}}; }
TJobLine Dot(std::u16string text) { return {TJobLine::kDot, {}, std::move(text)}; }
TJobLine Font(std::u16string text) { return {TJobLine::kFont, {}, std::move(text)}; }
TJobLine SetFont(std::u16string text) { return {TJobLine::kSetFont, {}, std::move(text)}; }

// The report: a title, a header with the page number, a footer, a group
// over the kind, a data line with a sub-list, and an epilog; its rows in
// the order "sortby Kind, Name" gives them.
TJob Report() {
  TJob job;
  job.Grouped = true;
  // Both fonts are defined in the start section because selecting a name that is not defined has
  // no effect.
  job.Sections[kSectionStart] = {Dot(u".PO 10, MT 5"), Font(u"titel=Arial,16,b"), Font(u"klein=Courier,9")};
  // The title font stays selected until another is chosen, so the section switches to n2 after its
  // one line; the group footer does the same.
  job.Sections[kSectionProlog] = {SetFont(u"titel"), Print(u"Preisliste"), SetFont(u"n2")};
  job.Sections[kSectionHeader] = {Print(u"Seite $(page)"), Print(u"")};
  job.Sections[kSectionFooter] = {Print(u"Fu\u00df der Seite")};
  job.Sections[kSectionGroupHeader] = {Print(u"Gruppe: $2")};
  job.Sections[kSectionGroupFooter] = {SetFont(u"klein"), Print(u"-- Ende der Gruppe --"), SetFont(u"n2")};
  // The parentheses let a format follow the column: "$3:8F" reaches the compiler as one
  // expression, while a bare $1 ends at the digit.
  job.Sections[kSectionData] = {Print(u"Daten: $1 $2 $($3:8F) [$(items)]")};
  // "$$" prints a single dollar sign, so the line ends in "$5".
  job.Sections[kSectionEpilog] = {Print(u"<i>Ende</i> f\u00fcr $$5")};
  return job;
}

std::vector<TRow> Rows() {
  std::vector<TRow> rows = {{u"Birne", u"Obst", 2.25, {u"gelb"}},
                            {u"M\u00f6hre", u"Gem\u00fcse", 1234.5, {}},
                            {u"Apfel", u"Obst", 1.5, {u"rot", u"gr\u00fcn", u"<gelb>"}}};
  std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
    return a.Kind != b.Kind ? a.Kind < b.Kind : a.Name < b.Name;
  });
  return rows;
}

// Reads bytes as they are, CR LF included. A file that cannot be opened reads as an empty string,
// so a golden that does not exist differs from all output but the empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The presence of the variable is what counts, whatever its value: the golden is then overwritten
// and nothing is compared.
void CompareGolden(const std::string& name, const std::string& got) {
  const std::string path = std::string(CVD_TEST_DATA_DIR) + "/job/" + name;
  if (std::getenv("CVD_UPDATE_GOLDENS")) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  EXPECT_EQ(got, ReadFile(path)) << name;
}

class JobRunTest : public TPrintOutFixture {
 protected:
  TTestEvaluator ev;
};

TEST_F(JobRunTest, ReportToTextHtmlAndARendererMatchesTheGoldens) {
  cells.PageWidth = 600;
  cells.PageLength = 200;  // 20 lines, 10 of them the footer's: three pages
  // SetUp handed the hooks over before the page size changed, so they are set once more.
  out.SetHooks(cells.Hooks());
  TJob job = Report();

  ASSERT_EQ(out.OpenOutput(0, PathOf("report.txt")), 0);
  EXPECT_EQ(job.Run(out, Rows()), 0);
  out.CloseOutput();
  CompareGolden("report.txt", Written("report.txt"));

  ASSERT_EQ(out.OpenOutput(kFileFormatHtml, PathOf("report.html")), 0);
  EXPECT_EQ(job.Run(out, Rows()), 0);
  out.CloseOutput();
  const std::string html = Written("report.html");
  CompareGolden("report.html", html);
  EXPECT_NE(html.find("&lt;gelb&gt;"), std::string::npos);  // a value
  EXPECT_NE(html.find("<i>Ende</i>"), std::string::npos);  // the job's own text
  // Messages go to a file so that the test can insist on none at all, beyond the exit code of 0.
  // The xmllint tool has to be on the path.
  const std::string cmd = "xmllint --html --noout '" + PathOf("report.html") + "' 2>'" + PathOf("xmllint.txt") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(ReadFile(PathOf("xmllint.txt")), "");

  // The sheet has the same 600 x 200 as the fixed cells above, so the pages break alike.
  testing::TRecordingRenderer renderer({600, 200});
  TRendererPrintHooks hooks(&renderer);
  out.SetHooks(hooks.Hooks());
  // With an empty file name the output draws through the hooks. The renderer and its adapter are
  // locals, so the output is closed while both still exist.
  ASSERT_EQ(out.OpenOutput(0, ""), 0);
  EXPECT_EQ(job.Run(out, Rows()), 0);
  out.CloseOutput();
  CompareGolden("report.dump", renderer.Dump());
}

TEST_F(JobRunTest, FormLetterGivesEachRowItsOwnPage) {
  TJob job;
  job.JobKind = 0;
  job.Sections[kSectionData] = {Print(u"Lieber $1")};
  testing::TRecordingRenderer renderer;
  TRendererPrintHooks hooks(&renderer);
  out.SetHooks(hooks.Hooks());
  ASSERT_EQ(out.OpenOutput(0, ""), 0);
  EXPECT_EQ(job.Run(out, Rows()), 0);
  out.CloseOutput();
  const std::string dump = renderer.Dump();
  EXPECT_EQ(std::count(renderer.Log.begin(), renderer.Log.end(), "BeginPage"), 3);
  EXPECT_EQ(std::count(renderer.Log.begin(), renderer.Log.end(), "EndPage"), 3);
  // "Lieber " is seven characters of 10 units, which puts the name at x 70.
  EXPECT_NE(dump.find("TextOut 70,0 \"Apfel\""), std::string::npos) << dump.substr(0, 3000);
}

TEST_F(JobRunTest, GroupFootersBeforeEachNewValueAndAfterTheLastRow) {
  TJob job;
  job.Grouped = true;
  job.Sections[kSectionGroupHeader] = {Print(u"[$2]")};
  job.Sections[kSectionGroupFooter] = {Print(u"[/$2]")};
  job.Sections[kSectionData] = {Print(u"$1")};
  ASSERT_EQ(out.OpenOutput(0, PathOf("g.txt")), 0);
  EXPECT_EQ(job.Run(out, Rows()), 0);
  out.CloseOutput();
  // The footer of a group runs on the row that starts the next one, so it
  // names the new value, as the group's own variable does at that moment.
  EXPECT_EQ(Written("g.txt"), "M\xf6hre\r\n[/Obst]\r\n[Obst]\r\nApfel\r\nBirne\r\n[/Obst]\r\n");
}

TEST_F(JobRunTest, AStuckColumnBufferStopsTheJob) {
  // The block below may take nine lines, more than this page has, which leaves a rest in the
  // column buffer.
  cells.PageLength = 40;  // 4 lines
  out.SetHooks(cells.Hooks());
  TJob job;
  // A block of 2-character lines with a return number: its rest waits for
  // the next page, which the body never moves to.
  TCode block = TCode().Column(1, 1).Fmt(':', 1).Num(9).Num(0).Num(0);
  job.Sections[kSectionData] = {{TJobLine::kPrint, block.s, {}}};
  ASSERT_EQ(out.OpenOutput(0, PathOf("s.txt")), 0);
  std::vector<TRow> rows = {{u"abcdefghijklmnop", u"x", 0, {}}};
  const int rc = job.Run(out, rows);
  out.CloseOutput();
  // Both results are accepted; what matters is that the run comes to an end.
  EXPECT_TRUE(rc == 0 || rc == kErrOutOfMemory) << rc;
}

TEST_F(JobRunTest, JobTextWithSectionsDotLinesAndFontsPrintsOneLinePerRow) {
  const std::string source = ReadFile(std::string(CVD_TEST_DATA_DIR) + "/job_text/report.job");
  const testing::TJobText job = testing::ReadJobText(os::Utf8ToWide(source));
  ASSERT_EQ(job.Error, 0) << job.ErrorLine << ":" << job.ErrorColumn;
  EXPECT_EQ(job.JobKind, 1);
  // Sections 5 and 6 are not asked for.
  for (int s : {1, 2, 3, 4, 7, 8}) EXPECT_FALSE(job.Sections[s].empty()) << s;
  ASSERT_EQ(out.OpenOutput(0, PathOf("job.txt")), 0);
  EXPECT_EQ(testing::RunJobText(out, job, {{u"Apfel", u"Obst", u"1,5"}, {u"Birne", u"Obst", u"2,25"}}), 0);
  out.CloseOutput();
  CompareGolden("job_text.txt", Written("job.txt"));
}

TEST_F(JobRunTest, FormLetterJobTextOverThreeRowsGivesThreePages) {
  testing::TJobText job = testing::ReadJobText(u"Lieber $1,\n.HT 1\n<b>fett</b> $2\n");
  ASSERT_EQ(job.Error, 0);
  testing::TRecordingRenderer renderer;
  TRendererPrintHooks hooks(&renderer);
  out.SetHooks(hooks.Hooks());
  ASSERT_EQ(out.OpenOutput(0, ""), 0);
  EXPECT_EQ(testing::RunJobText(out, job, {{u"a", u"x"}, {u"b", u"y"}, {u"c", u"z"}}), 0);
  out.CloseOutput();
  EXPECT_EQ(std::count(renderer.Log.begin(), renderer.Log.end(), "BeginPage"), 3);
  // Style 1 is bold, and it has to be set before the word is measured, so that the width belongs
  // to the bold text.
  EXPECT_NE(renderer.Dump().find("SetFontStyle 1\nTextExtent \"fett\""), std::string::npos);
}

TEST(JobText, ErrorsArePositioned) {
  // Line and Column count from 1.
  struct TCase {
    const char16_t* Text;
    int Error;
    size_t Line, Column;
  };
  // In "total $" the dollar is the seventh character, hence column 7. An unclosed "$(7" is
  // reported where it starts and not where the text ends, and an unknown dot command at the letter
  // after the dot.
  const TCase cases[] = {
      {u"x\n.XY 1\n", 82, 2, 2},
      {u".daten\n.prolog\n", 86, 2, 1},
      {u"a\n.report\n", 86, 2, 1},
      {u"total $", 41, 1, 7},
      {u"$(7", 41, 1, 1},
      {u"$x", 58, 1, 1},
  };
  for (const TCase& c : cases) {
    const testing::TJobText job = testing::ReadJobText(c.Text);
    EXPECT_EQ(job.Error, c.Error) << c.Line;
    EXPECT_EQ(job.ErrorLine, c.Line);
    EXPECT_EQ(job.ErrorColumn, c.Column);
  }
}

TEST_F(JobRunTest, EntryPointOpensRunsAndClosesTheOutput) {
  TJobRunRequest request;
  request.Out = &out;
  request.OutputFile = PathOf("entry.txt");
  request.Flags.GC = request.Flags.NL = request.Flags.HF = request.Flags.FL = true;
  request.HasSection[kSectionProlog] = true;
  // The section number is ignored, since the prolog is the only section switched on.
  request.RunSection = [&](int) {
    TCode code;
    code.Lit(u"hallo");
    return PrintStatement(out, ev, code.s);
  };
  EXPECT_EQ(RunJob(request), 0);
  EXPECT_EQ(request.Pages, 1);
  // No line break follows the text, because the callback prints the statement without calling
  // NewLine.
  EXPECT_EQ(Written("entry.txt"), "hallo");
  // The directory does not exist, so opening fails, and RunJob answers 3 where OpenOutput itself
  // answers -3.
  request.OutputFile = PathOf("no/such/dir/x.txt");
  EXPECT_EQ(RunJob(request), 3);
}

TEST(PrintLines, ItemsAndErrors) {
  auto compile = [](std::u16string_view e, std::string& code) {
    code = "<" + std::string(e.begin(), e.end()) + ">";
    return e == u"bad" ? 44 : 0;
  };
  std::string items;
  size_t column = 0;
  EXPECT_EQ(CutPrintLine(u"Total: $$5", compile, items, column), 0);
  // A literal item is "A", a two-byte length with the low byte first, and UTF-16 characters: 1 + 2
  // + 9 * 2 = 21 bytes. The size is given because of the zero bytes, and the string is split so
  // that the 5 does not join the octal escape before it.
  EXPECT_EQ(items, std::string("A\x09\0T\0o\0t\0a\0l\0:\0 \0$\0" "5\0", 21));
  std::string want = "<$1>";
  AppendLiteralItem(want, u" ");
  // Neither the inner parentheses nor the quoted ")" ends the expression; only the matching one
  // does.
  want += "<f(a, \")\")[1]>";
  AppendLiteralItem(want, u"x");
  items.clear();
  EXPECT_EQ(CutPrintLine(u"$1 $(f(a, \")\")[1])x", compile, items, column), 0);
  EXPECT_EQ(items, want);
  EXPECT_EQ(CutPrintLine(u"abc $", compile, items, column), kErrIncompleteExpression);
  // Here the column counts from 0 and points at the dollar sign.
  EXPECT_EQ(column, 4u);
  EXPECT_EQ(CutPrintLine(u"x $(a", compile, items, column), kErrIncompleteExpression);
  EXPECT_EQ(CutPrintLine(u"x $(bad)", compile, items, column), 44);
  EXPECT_EQ(column, 2u);
}

// Tag names match in any case, and "<x" without its ">" stays plain text. A closing heading goes
// back to the font named by the second argument, or to n1 when that is empty.
TEST(PrintLines, Markup) {
  EXPECT_EQ(TranslateMarkup(u"a <b>fett</b> <i>k</I> <h1>T</h1> <x", u""),
            u"a $(bold(1))fett$(bold(0)) $(italic(1))k$(italic(0)) $(@h1)T$(@n1) <x");
  EXPECT_EQ(TranslateMarkup(u"</x>", u"f2"), u"$(@f2)");
}

}  // namespace
}  // namespace cvd::printout
