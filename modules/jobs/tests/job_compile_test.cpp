// Jobs compiled by the module compiler from their text and run over a real
// table: the report against its text, HTML and renderer goldens, form
// letters, groups, sub-reports in key order, positioned compile errors,
// and the way through a program file and its checked loader.
// CVD_UPDATE_GOLDENS=1 writes the goldens afresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/language/interpreter/language_registry.h"
#include "engine/language/interpreter/module_solver.h"
#include "engine/language/interpreter/language_registry.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/session/core/link_model.h"
#include "modules/jobs/testing/job_fixture.h"
#include "modules/printout/renderer_hooks.h"
#include "modules/printout/testing/recording_renderer.h"
#include "modules/runtime/program_file.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Data(const std::string& name) { return std::string(CVD_TEST_DATA_DIR) + "/" + name; }

void CompareGolden(const std::string& name, const std::string& got) {
  if (std::getenv("CVD_UPDATE_GOLDENS")) {
    std::ofstream(Data(name), std::ios::binary) << got;
    return;
  }
  EXPECT_EQ(got, ReadFile(Data(name))) << name;
}

class JobRun : public TJobFixture {
 protected:
  std::string Error() const { return session_->Services().ErrorText(); }
  // Runs Text as a job into a text file and answers what it wrote.
  std::string RunText(std::string_view text) {
    EXPECT_EQ(CompileJob(text), 0) << Error();
    EXPECT_EQ(Print("out.txt"), 0) << Error();
    return Written("out.txt");
  }
  // A table of colours by kind, linked to the prices of that kind.
  void LinkItems(std::initializer_list<std::u16string_view> rows) {
    Sql(u"CREATE TABLE items (kind VARCHAR(20), farbe VARCHAR(20))");
    for (const std::u16string_view row : rows) Sql(u"INSERT INTO items VALUES " + std::u16string(row));
    ASSERT_GT(session_->FindOrOpenTable("items", kTableModeAllRights, ""), 0);
    ASSERT_EQ(session_->AdlModel().AddLink(u"$items[kind]=$prices[kind]", false), 0) << Error();
  }
};

TEST_F(JobRun, ReportFromItsTextMatchesTheTextHtmlAndRendererGoldens) {
  cells_.PageWidth = 600;
  cells_.PageLength = 200;  // 20 lines, the footer's at the bottom
  // The data line's sorted sub-list: the colours linked to each row's kind.
  LinkItems({u"('Obst', 'rot')", u"('Obst', 'gelb')", u"('Obst', 'gr\u00fcn')"});
  ASSERT_EQ(CompileJob(ReadFile(Data("report.job"))), 0) << Error();

  ASSERT_EQ(Print("report.txt"), 0) << Error();
  EXPECT_EQ(pages_, 2);
  CompareGolden("report.txt", Written("report.txt"));

  ASSERT_EQ(Print("report.html", 4), 0) << Error();
  const std::string html = Written("report.html");
  CompareGolden("report.html", html);
  EXPECT_NE(html.find("<i>Ende</i>"), std::string::npos);  // the job's own text
  const std::string cmd = "xmllint --html --noout '" + dir_.Native("report.html") + "' 2>'" +
                          dir_.Native("xmllint.txt") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(Written("xmllint.txt"), "");

  printout::testing::TRecordingRenderer renderer({600, 200});
  printout::TRendererPrintHooks hooks(&renderer);
  const printout::TPrintHooks table = hooks.Hooks();
  ASSERT_EQ(Print("", 0, &table), 0) << Error();
  CompareGolden("report.dump", renderer.Dump());
}

TEST_F(JobRun, SectionsAndTheirCode) {
  LinkItems({});
  ASSERT_EQ(CompileJob(ReadFile(Data("report.job"))), 0) << Error();
  TCvdCompiledJob job;
  ASSERT_TRUE(TCvdCompiler::ReadCompiledJob(*compiler_->Variables().GetModule(1), job));
  EXPECT_EQ(job.JobKind, 1);
  for (int s : {1, 2, 3, 4, 5, 6, 7, 8}) EXPECT_NE(job.Sections[static_cast<size_t>(s)], 0u) << s;
  EXPECT_NE(job.GroupVariable, 0);
  EXPECT_GT(job.FooterHeight, 0);
  // The data section opens with its loop, whose operand is 129 bytes.
  const std::string_view code = compiler_->Code().Bytes();
  EXPECT_EQ(static_cast<uint8_t>(code[job.Sections[7] - 1]), 8);
  EXPECT_TRUE(VerifyStatementCode(code));
  EXPECT_NE(Listing().find("dataloop ->"), std::string::npos);
}

TEST_F(JobRun, KindsAndSectionlessJobs) {
  // A job that reads no table is its prolog: once, one page.
  EXPECT_EQ(RunText("Hallo\nWelt\n"), "Hallo\r\nWelt\r\n");
  EXPECT_EQ(pages_, 1);
  // One that prints a column is a form letter over every row: a page each.
  EXPECT_EQ(RunText("Lieber $1\n"), "Lieber Birne\r\nLieber M\xF6hre\r\nLieber Apfel\r\n");
  EXPECT_EQ(pages_, 3);
  // A report's rows follow one another on a page, and "$$" is a "$".
  EXPECT_EQ(RunText(".report\n.data\n$1: $$$2\n"), "Birne: $Obst\r\nM\xF6hre: $Gem\xFCse\r\nApfel: $Obst\r\n");
  EXPECT_EQ(pages_, 1);
  // A report without sections runs once as a whole.
  EXPECT_EQ(RunText(".report\nnur $$1\n"), "nur $1\r\n");
  // A Float column prints with its own decimals (4 for an SQL FLOAT),
  // unless the item gives decimals of its own.
  EXPECT_EQ(RunText(".report\n.data\n$3|$($3:8:3)\n"),
            "2,2500|   2,250\r\n1234,5000|1234,500\r\n1,5000|   1,500\r\n");
}

// A memo column prints as memo text: an RTF memo through the RTF reader,
// its markup left out, each paragraph on a line of its own.
TEST_F(JobRun, AMemoColumnPrintsAsMemoTextAndRtfWithoutItsMarkup) {
  Sql(u"CREATE TABLE notes (nr INTEGER, body LONGVARCHAR)");
  Sql(u"INSERT INTO notes VALUES (1, '{\\rtf1\\ansi Erste \\b Zeile\\b0\\par Zweite}')");
  Sql(u"INSERT INTO notes VALUES (2, 'eins zwei')");
  const int16_t notes = session_->FindOrOpenTable("notes", kTableModeAllRights, "");
  ASSERT_GT(notes, 0);
  compiler_->SetPrimaryRelation(static_cast<uint16_t>(notes));
  ASSERT_EQ(jobs::CompileJobText(*compiler_, ".report\n.data\n$body\n", "notes.job"), 0) << Error();
  compiler_->SetPrimaryRelation(static_cast<uint16_t>(notes));
  ASSERT_EQ(Print("notes.txt"), 0) << Error();
  EXPECT_EQ(Written("notes.txt"), "Erste Zeile\r\nZweite\r\neins zwei\r\n");
}

// Every shape an expression field takes, run over the three rows (Birne
// 2.25, M\u00f6hre 1234.5, Apfel 1.5): a column, a literal, a sign or a
// bracket may begin it, operators may follow a column, and a format
// suffix ends it (after a number literal "2:7" would read as a time, so
// a number before the suffix stands first). x is 3.
TEST_F(JobRun, ExpressionFieldsOfEveryShapePrintTheirValue) {
  struct {
    const char* line;
    const char* rows;  // the three rows' lines, each ended by CR LF
  } cases[] = {
      {"Preis", "Preis\r\nPreis\r\nPreis\r\n"},
      {"$1", "Birne\r\nM\xF6hre\r\nApfel\r\n"},
      {"$name", "Birne\r\nM\xF6hre\r\nApfel\r\n"},
      {"$(name)", "Birne\r\nM\xF6hre\r\nApfel\r\n"},
      {"$((name))", "Birne\r\nM\xF6hre\r\nApfel\r\n"},
      {"$(price)", "2,2500\r\n1234,5000\r\n1,5000\r\n"},
      {"$(price:8:2)", "    2,25\r\n 1234,50\r\n    1,50\r\n"},
      {"$(price * 4)", "9\r\n4938\r\n6\r\n"},
      {"$(price * 2)", "4\r\n2469\r\n3\r\n"},  // halves to even
      {"$(price + 0.75)", "3\r\n1235\r\n2\r\n"},
      {"$(price - 0.25)", "2\r\n1234\r\n1\r\n"},
      {"$(price / 0.25)", "9\r\n4938\r\n6\r\n"},
      {"$(2 * price:7:2)", "   4,50\r\n2469,00\r\n   3,00\r\n"},
      {"$(1 + price:8:3)", "   3,250\r\n1235,500\r\n   2,500\r\n"},
      {"$((price * 4))", "9\r\n4938\r\n6\r\n"},
      {"$((price + 0.75) * 4)", "12\r\n4941\r\n9\r\n"},
      {"$(2 * (price + 1):8:1)", "     6,5\r\n  2471,0\r\n     5,0\r\n"},
      {"$(4 * price)", "9\r\n4938\r\n6\r\n"},
      {"$(-price:8:2)", "   -2,25\r\n-1234,50\r\n   -1,50\r\n"},
      {"$(1000 * price:12:2F)", "    2.250,00\r\n1.234.500,00\r\n    1.500,00\r\n"},
      {"$((price * 4) as Integer)", "9\r\n4938\r\n6\r\n"},
      {"$(name + '!')", "Birne!\r\nM\xF6hre!\r\nApfel!\r\n"},
      {"$('<' + name + '>')", "<Birne>\r\n<M\xF6hre>\r\n<Apfel>\r\n"},
      {"$(name[1, 3])", "Bir\r\nM\xF6h\r\nApf\r\n"},
      {"$(Str(price * 4))", "9\r\n4938\r\n6\r\n"},
      {"$(x * 2)", "6\r\n6\r\n6\r\n"},
      {"$(x + price:8:2)", "    5,25\r\n 1237,50\r\n    4,50\r\n"},
      {"$(price * x:8:2)", "    6,75\r\n 3703,50\r\n    4,50\r\n"},
      {"$(2)", "2\r\n2\r\n2\r\n"},
      {"$1: $(2 * price:7:2) EUR", "Birne:    4,50 EUR\r\nM\xF6hre: 2469,00 EUR\r\nApfel:    3,00 EUR\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(RunText(std::string(".report\n.prolog\n.let x = 3\n.data\n") + c.line + "\n"), c.rows);
  }
}

TEST_F(JobRun, PrintPositionRoutinesReachTheJobsOutputWhileItRuns) {
  EXPECT_EQ(RunText(".report\n.prolog\n.do GotoXY(5, 2)\n$(WhereX) $(WhereY)\n"), "5 2\r\n");
  EXPECT_FALSE(compiler_->Solver().Registry().PrintPositionHooks().WhereX);  // gone with the run
}

TEST_F(JobRun, MarkupAndRunOnLines) {
  // With HT on, the text between the tags b and /b prints bold; the tags
  // themselves are gone.
  ASSERT_EQ(CompileJob(".report\n.HT 1\nganz <b>fett</b> hier\n"), 0) << Error();
  ASSERT_EQ(Print("b.html", 4), 0);
  EXPECT_NE(Written("b.html").find("ganz <b>fett</b> hier"), std::string::npos) << Written("b.html");
  // Values are escaped in HTML; the job's own text is not.
  Sql(u"INSERT INTO prices VALUES ('<Nuss & Co>', 'Obst', 3)");
  ASSERT_EQ(CompileJob(".report\n.data\n<u>$1</u>\n"), 0) << Error();
  ASSERT_EQ(Print("e.html", 4), 0);
  EXPECT_NE(Written("e.html").find("<u>&lt;Nuss &amp; Co&gt;</u>"), std::string::npos) << Written("e.html");
  Sql(u"DELETE FROM prices WHERE price = 3");
  // With AB on, text lines run on as one paragraph.
  EXPECT_EQ(RunText(".report\n.AB 1\neins\nzwei\n.AB 0\ndrei\n"), "eins zwei \r\ndrei\r\n");
}

TEST_F(JobRun, GroupFootersComeBeforeEachNewValueAndAfterTheLastRow) {
  const std::string out = RunText(
      ".report\n.prolog\n.sortby kind\n.group kind\n[$2]\n.groupfooter\n--\n.data\n$1\n");
  // The first group's header waits for GP; its footer does not. Rows of
  // one kind come in the order of the index sortby chose (kind, name).
  EXPECT_EQ(out, "M\xF6hre\r\n--\r\n[Obst]\r\nApfel\r\nBirne\r\n--\r\n");

  // A group value is one expression: "kind 2" would group by kind and drop
  // the rest without a word; the run ends with the error instead.
  ASSERT_EQ(CompileJob(".report\n.prolog\n.sortby kind\n.group kind 2\n[$2]\n.groupfooter\n--\n.data\n$1\n"), 0)
      << Error();
  EXPECT_EQ(Print("rest.txt"), kErrTextNotAllowed);
}

// Each row of the data section goes into the aggregates once; a group
// change starts the subtotals afresh, the running totals go on.
TEST_F(JobRun, AggregatesTakeEachRowOnceAndGroupsRestartSubtotals) {
  const std::string out = RunText(
      ".report\n.prolog\n.sortby kind\n.group kind\n.groupfooter\n"
      "= $(ZSum(prices.price):10:2) $(Sum(prices.price):10:2)\n.data\n$1\n"
      ".epilog\n$(Count(prices.price)) $(Sum(prices.price):10:2)\n");
  EXPECT_EQ(out,
            "M\xF6hre\r\n=    1234,50    1234,50\r\nApfel\r\nBirne\r\n=       3,75    1238,25\r\n"
            "3    1238,25\r\n");
  // Without a group a new page starts the subtotals: a form letter's
  // pages each show their own row.
  EXPECT_EQ(RunText("$1 $(ZSum(prices.price):10:2) $(Sum(prices.price):10:2)\n"),
            "Birne       2,25       2,25\r\nM\xF6hre    1234,50    1236,75\r\nApfel       1,50    1238,25\r\n");
}

// The data loop holds read locks on its tables and their link masters
// for the whole walk, and a sub-list on its own tables while it walks
// them; everything is given back afterwards.
TEST_F(JobRun, LoopsReadLockTheirTablesWhileTheyWalk) {
  LinkItems({u"('Obst', 'rot')"});
  const int16_t items = session_->FindRelation("items");
  ASSERT_GT(items, 0);
  ASSERT_EQ(CompileJob(".report\n.prolog\n.data\n$1\n$(Sub(items.farbe))\n"), 0) << Error();
  printout::TPrintHooks hooks = cells_.Hooks();
  std::string seen;
  hooks.TextOut = [&](int, int, std::u16string_view text) {
    seen += os::WideToAnsi(std::u16string(text)) + ":" +
            std::to_string(session_->GetRelation(prices_)->ReadLockCount()) +
            std::to_string(session_->GetRelation(items)->ReadLockCount()) + " ";
  };
  ASSERT_EQ(Print("", 0, &hooks), 0) << Error();
  EXPECT_EQ(seen, "Birne:10 rot:21 M\xF6hre:10 Apfel:10 rot:21 ");
  EXPECT_EQ(session_->GetRelation(prices_)->ReadLockCount(), 0);
  EXPECT_EQ(session_->GetRelation(items)->ReadLockCount(), 0);
}

// setaccess with an index name walks the data in that index's order; a
// name that is no index of the table stops the job with 36.
TEST_F(JobRun, SetAccessWithAnIndexNameTakesItsOrder) {
  Sql(u"CREATE INDEX byname ON prices (name)");
  EXPECT_EQ(RunText(".report\n.prolog\n.setaccess byname\n.data\n$1\n"), "Apfel\r\nBirne\r\nM\xF6hre\r\n");
  EXPECT_EQ(RunText(".report\n.prolog\n.setaccess nummer\n.data\n$1\n"), "Birne\r\nM\xF6hre\r\nApfel\r\n");
  ASSERT_EQ(CompileJob(".report\n.prolog\n.setaccess bykind\n.data\n$1\n"), 0) << Error();
  EXPECT_EQ(Print("out.txt"), kErrBadTableAccess);
}

TEST_F(JobRun, SortByOrdersTheDataSectionByItsTableStatement) {
  EXPECT_EQ(RunText(".report\n.prolog\n.sortby name\n.data\n$1\n"), "Apfel\r\nBirne\r\nM\xF6hre\r\n");
  EXPECT_EQ(RunText(".report\n.prolog\n.sortby -price\n.data\n$1\n"), "M\xF6hre\r\nBirne\r\nApfel\r\n");
  // It also puts the primary table in the index of its keys: rows with
  // the same kind come in the order of the index (kind, name).
  EXPECT_EQ(RunText(".report\n.prolog\n.sortby kind\n.data\n$1\n"), "M\xF6hre\r\nApfel\r\nBirne\r\n");
  // Keys no index serves: 9999, with the keys recorded.
  ASSERT_EQ(CompileJob(".report\n.prolog\n.sortby price, name\n.data\n$1\n"), 0) << Error();
  EXPECT_EQ(Print("out.txt"), kErrorAlreadyRecorded);
  EXPECT_NE(Error().find("price, name"), std::string::npos) << Error();
}

TEST_F(JobRun, SubReportPrintsItsRowsInKeyOrder) {
  Sql(u"CREATE TABLE items (kind VARCHAR(20), farbe VARCHAR(20))");
  Sql(u"INSERT INTO items VALUES ('Obst', 'rot')");
  Sql(u"INSERT INTO items VALUES ('Gem\u00fcse', 'orange')");
  Sql(u"INSERT INTO items VALUES ('Obst', 'gelb')");
  Sql(u"INSERT INTO items VALUES ('Obst', 'gr\u00fcn')");
  ASSERT_GT(session_->FindOrOpenTable("items", kTableModeAllRights, ""), 0);
  const std::string out = RunText(
      ".report\n.prolog\n.sortby name\n.data\n$1:\n.sub items.kind = prices.kind\n - $(items.farbe)\n.endsub farbe\n");
  EXPECT_EQ(out,
            "Apfel:\r\n - gelb\r\n - gr\xFCn\r\n - rot\r\n"
            "Birne:\r\n - gelb\r\n - gr\xFCn\r\n - rot\r\n"
            "M\xF6hre:\r\n - orange\r\n");
}

// A sub-list prints one nested statement per row linked to the printed
// row through the session's links: in link order, sorted ("S"), one line
// each ("/"), joined by commas (","), and narrowed by a condition.
TEST_F(JobRun, SubListsWalkTheRowsLinkedToTheCurrentRow) {
  LinkItems({u"('Obst', 'rot')", u"('Gem\u00fcse', 'orange')", u"('Obst', 'gelb')", u"('Obst', 'gr\u00fcn')"});
  struct TCase {
    const char* line;
    const char* out;
  };
  const TCase cases[] = {
      {"$1 [$(Sub(items.farbe))]", "Apfel [rotgelbgr\xFCn]\r\nBirne [rotgelbgr\xFCn]\r\nM\xF6hre [orange]\r\n"},
      {"$1 [$(Sub(,items.farbe)S)]",
       "Apfel [gelb, gr\xFCn, rot]\r\nBirne [gelb, gr\xFCn, rot]\r\nM\xF6hre [orange]\r\n"},
      {"$1: $(Sub(/items.farbe))", "Apfel: rot\r\n       gelb\r\n       gr\xFCn\r\nBirne: rot\r\n"
                                   "       gelb\r\n       gr\xFCn\r\nM\xF6hre: orange\r\n"},
      {"$1 [$(Sub(Sel(items.farbe <> 'rot'), items.farbe)S)]",
       "Apfel [gelbgr\xFCn]\r\nBirne [gelbgr\xFCn]\r\nM\xF6hre [orange]\r\n"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(RunText(std::string(".report\n.prolog\n.sortby name\n.data\n") + c.line + "\n"), c.out) << c.line;
  }
  // Records that run over the page: the text before the sub-list heads
  // the next page again.
  cells_.PageLength = 40;
  EXPECT_EQ(RunText(".report\n.prolog\n.sortby name\n.data\nFarben von $1: $(Sub(/items.farbe))\n"),
            "Farben von Apfel: rot\r\n                  gelb\r\n                  gr\xFCn\r\n"
            "Farben von Birne: rot\r\n"  // the page's fourth and last line
            "Farben von Birne: gelb\r\n                  gr\xFCn\r\nFarben von M\xF6hre: orange\r\n");
  EXPECT_EQ(pages_, 2);
  // Nested code the item cannot hold is refused, not cut.
  EXPECT_NE(CompileJob(".report\n.data\n$(Sub(,\"" + std::string(300, 'x') + "\"))\n"), 0);
}

// Inside the data section a sub-report's rows are those linked to the
// row around it: over the same table that is the row itself, when it
// passes the condition; afterwards the row around it is back.
TEST_F(JobRun, SubReportOverTheSameTableStaysOnTheRowAroundIt) {
  EXPECT_EQ(RunText(".report\n.prolog\n.sortby name\n.data\n.sub _'kind = \"Obst\"'\n  $1\n.endsub\n= $1\n"),
            "  Apfel\r\n= Apfel\r\n  Birne\r\n= Birne\r\n= M\xF6hre\r\n");
}

// A sub-report over a table linked to the row around it walks the linked
// rows only, in the order of its key text; in the prolog it walks them all.
TEST_F(JobRun, SubReportsFollowTheLinks) {
  LinkItems({u"('Obst', 'rot')", u"('Gem\u00fcse', 'orange')", u"('Obst', 'gelb')", u"('Nuss', 'braun')"});
  EXPECT_EQ(RunText(".report\n.prolog\n.sortby name\n.data\n$1:\n.sub\n - $(items.farbe)\n.endsub farbe\n"),
            "Apfel:\r\n - gelb\r\n - rot\r\nBirne:\r\n - gelb\r\n - rot\r\nM\xF6hre:\r\n - orange\r\n");
  EXPECT_EQ(RunText(".report\n.prolog\n.sub\n$1\n.endsub name\n"), "Apfel\r\nBirne\r\nM\xF6hre\r\n");
  EXPECT_EQ(RunText(".report\n.prolog\n.sortby name\n.data\n.sub name = \"Apfel\"\n$1\n.endsub\n"), "Apfel\r\n");
  // A data section that reads the linked table prints one line per joined
  // row, in the order of the primary table.
  EXPECT_EQ(RunText(".report\n.prolog\n.sortby name\n.data\n$1 $(items.farbe)\n"),
            "Apfel rot\r\nApfel gelb\r\nBirne rot\r\nBirne gelb\r\nM\xF6hre orange\r\n");
  // Nested: the inner sub-report links to the outer one's row.
  EXPECT_EQ(RunText(".report\n.prolog\n.sortby name\n.data\n.sub prices.name = \"Apfel\"\n$1\n"
                    ".sub\n - $(items.farbe)\n.endsub farbe\n.endsub\n"),
            "Apfel\r\n - gelb\r\n - rot\r\n");
}

// A relation statement joins tables through a link of its own and opens
// aliases; both last as long as the job.
TEST_F(JobRun, RelationStatementsLinkAndAliasForTheJobAlone) {
  Sql(u"CREATE TABLE items (kind VARCHAR(20), farbe VARCHAR(20))");
  for (const char16_t* row : {u"('Obst', 'rot')", u"('Gem\u00fcse', 'orange')", u"('Obst', 'gelb')"})
    Sql(u"INSERT INTO items VALUES " + std::u16string(row));
  ASSERT_GT(session_->FindOrOpenTable("items", kTableModeAllRights, ""), 0);
  TCvdAdlModel& model = session_->AdlModel();
  const uint16_t links = model.LinkCount();
  EXPECT_EQ(RunText(".report\n.prolog\n.relation prices, items, $items[kind]=$prices[kind]\n.sortby name\n"
                    ".data\n$1 $(items.farbe)\n"),
            "Apfel rot\r\nApfel gelb\r\nBirne rot\r\nBirne gelb\r\nM\xF6hre orange\r\n");
  EXPECT_EQ(model.GetTemporaryCount(), 0);
  EXPECT_EQ(model.LinkCount(), links);
  // Without the link the data section is the product of both tables again.
  const std::string product = RunText(".report\n.prolog\n.relation prices, items\n.data\n$1 $(items.farbe)\n");
  EXPECT_EQ(std::count(product.begin(), product.end(), '\n'), 9) << product;
  // An alias reads the same table through its own accessor.
  EXPECT_EQ(RunText(".report\n.prolog\n.relation p2=prices, prices\n$(p2.name)/$1\n"), "Birne/Birne\r\n");
  EXPECT_LE(session_->FindRelation("p2"), 0);
}

// A data section walking all rows takes in the link model's relations:
// its lines read prices alone, the rows are those joined with items.
TEST_F(JobRun, DataSectionTakesInTheLinkModelsRelations) {
  LinkItems({u"('Obst', 'rot')", u"('Gem\u00fcse', 'orange')", u"('Obst', 'gelb')"});
  TCvdAdlModel& model = session_->AdlModel();
  const std::string job = ".report\n.prolog\n.sortby name\n.data\n$1\n";
  EXPECT_EQ(RunText(job), "Apfel\r\nBirne\r\nM\xF6hre\r\n");
  TCvdRelationSet set{};
  IncludeHandle(set, prices_);
  IncludeHandle(set, session_->FindRelation("items"));
  model.SetRelationSet(set);
  EXPECT_EQ(RunText(job), "Apfel\r\nApfel\r\nBirne\r\nBirne\r\nM\xF6hre\r\n");
  EXPECT_EQ(model.RelationSet(), set);
}

TEST_F(JobRun, DynamicSubReportSelectionMustBeAString) {
  ASSERT_EQ(CompileJob(".report\n.data\n$1\n.sub _1 + 1\nx\n.endsub\n"), 0) << Error();
  EXPECT_EQ(Print("out.txt"), 44);
}

TEST_F(JobRun, CompileErrorsArePositioned) {
  struct TCase {
    const char* Text;
    int Error, Line, Column;
  } cases[] = {
      {".data\n.prolog\n", 86, 2, 2},
      {"x\n.report\n", 86, 2, 8},
      {".prolog\n.prolog\n", 86, 2, 2},
      {".XY 1\n", 82, 1, 2},
      {".PA, QQ\n", 82, 1, 6},
      {"Preis $\n", 41, 1, 7},
      {".report\n.data\nA $(nirgends)\n", 50, 3, 3},
      {".report\n.endsub\n", 82, 2, 2},
      {".report\n.prolog\n.sub\nx\n", 92, 4, 1},
      {".report\n.data\n.sortby name\n", 93, 3, 2},
      {".report\n.prolog\n.setfont nix\n", 50, 3, 10},
      {".report\n.font ohne\n", 56, 2, 7},
      {".report\n.prolog\n.primtableis nirgends\n", 88, 3, 14},
      {".procedure P\n.endproc\n", 86, 1, 2},
      {".report\n.prolog\n.relation prices, nirgends\n", 58, 3, 19},
      {".report\n.prolog\n.relation q=nirgends\n", 58, 3, 13},
      {".report\n.prolog\n.relation $items[kind]]\n", 41, 3, 11},
      {".report\n.prolog\n.relation $items[kind=$prices[kind]\n", 41, 3, 11},
      {".report\n.prolog\n.relation prices,\n", 41, 3, 18},
      {".report\n.prolog\n.relation $nirgends[a]=$prices[kind]\n", 58, 3, 11},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(CompileJob(c.Text), c.Error);
    std::string file;
    int line = 0, column = 0;
    EXPECT_EQ(compiler_->GetLastError(file, line, column), c.Error);
    if (c.Line != 1 || c.Column != 0) {
      EXPECT_EQ(line, c.Line);
      EXPECT_EQ(column, c.Column);
    }
  }
}

TEST_F(JobRun, SubReportsNestTenDeepAndNoDeeper) {
  std::string ten = ".report\n.prolog\n";
  for (int i = 0; i < 10; ++i) ten += ".sub\n";
  for (int i = 0; i < 10; ++i) ten += ".endsub\n";
  EXPECT_EQ(CompileJob(ten), 0) << Error();
  std::string eleven = ".report\n.prolog\n";
  for (int i = 0; i < 11; ++i) eleven += ".sub\n";
  EXPECT_EQ(CompileJob(eleven), 99);
  // A condition whose code the operand cannot hold is refused, not cut.
  // Short text, long code: each literal's characters take two bytes.
  std::string longCondition = ".report\n.prolog\n.sub name = \"abcdefghijklmnop\"";
  for (int i = 0; i < 7; ++i) longCondition += " or name = \"abcdefghijklmnop\"";
  longCondition += "\n.endsub\n";
  EXPECT_EQ(CompileJob(longCondition), 60);
}

TEST_F(JobRun, AJobTextBecomesAProgramFileThatRunsTheSame) {
  const std::string expected = RunText(".report\n.prolog\n.sortby name\n.data\n$1 $($3:6:2)\n");
  std::ofstream(dir_.Native("sorted.job"), std::ios::binary) << ".report\n.prolog\n.sortby name\n.data\n$1 $($3:6:2)\n";
  compiler_->Reset();
  std::string dbj;
  ASSERT_EQ(jobs::CompileJobFile(*compiler_, dir_.EngineName() + "\\sorted.job", dbj), 0) << Error();
  EXPECT_EQ(compiler_->Variables().ModuleCount(), 0);  // the program in the compiler is untouched
  jobs::TJobOutput output;
  const printout::TPrintHooks hooks = cells_.Hooks();
  output.Hooks = &hooks;
  output.OutputFile = dir_.Native("again.txt");
  EXPECT_EQ(jobs::RunJob(*compiler_, *runner_, dbj, output, false, nullptr), 0) << Error();
  EXPECT_EQ(Written("again.txt"), expected);
  EXPECT_EQ(compiler_->LoadedPrograms.size(), 0u);

  // A damaged program file is refused by the loader, and the job is not run.
  std::string bytes = ReadFile(dir_.Native("sorted.dbj"));
  ASSERT_GT(bytes.size(), 10u);
  std::ofstream(dir_.Native("bad.dbj"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  output.OutputFile = dir_.Native("bad.txt");
  EXPECT_NE(jobs::RunJob(*compiler_, *runner_, dir_.EngineName() + "\\bad.dbj", output, false, nullptr), 0);
}

TEST_F(JobRun, PageLimitStopsARunAndAnUnwritableFileIsError3) {
  jobs::TJobOutput output;
  const printout::TPrintHooks hooks = cells_.Hooks();
  output.Hooks = &hooks;
  output.MaxPages = 2;
  output.OutputFile = dir_.Native("letters.txt");
  ASSERT_EQ(CompileJob("Lieber $1\n"), 0);
  EXPECT_EQ(jobs::PrintJob(*compiler_, *runner_, {}, output), 0);
  EXPECT_LE(output.Pages, 3);
  // One statement whose text block runs over many pages stops there too.
  ASSERT_EQ(CompileJob(".report\n.prolog\n$($1:86:900)\n"), 0);
  EXPECT_EQ(jobs::PrintJob(*compiler_, *runner_, {}, output), 0);
  EXPECT_LE(output.Pages, 3);
  output.OutputFile = dir_.Native("no/such/dir/x.txt");
  EXPECT_EQ(jobs::PrintJob(*compiler_, *runner_, {}, output), 3);
}

}  // namespace
}  // namespace cvd::test
