// The exports of prepared pages: text and HTML against byte goldens (the
// HTML also through xmllint), the PDF read back with poppler, the printer
// stand-in's PDF printer, and what a failed write leaves behind.
// CVD_UPDATE_GOLDENS=1 writes the goldens afresh.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/os/file.h"
#include <sys/stat.h>
#include "platform/report/export/html_export.h"
#include "platform/report/export/pdf_export.h"
#include "platform/report/export/printer_export.h"
#include "platform/report/export/text_export.h"

namespace {

using namespace cvd::print;
using namespace cvd::report;

// Given to a display list as its units per inch, this makes one unit one millimetre, so sizes and
// positions below read directly as mm: 210 x 297 is A4 portrait.
constexpr double kMmPerInch = 25.4;

// Two pages in millimetres: an A4 portrait page with a title, umlauts,
// markup characters and a rule, and an A4 landscape page.
std::vector<TDisplayList> TwoPages() {
  std::vector<TDisplayList> pages;
  TDisplayList first(kMmPerInch, 210, 297);
  first.Add(TSetFontOp{TFontSpec{"Arial", 14, kFontBold, 0x000080}});
  first.Add(TTextOp{{10, 10}, "Kundenliste"});
  first.Add(TSetFontOp{TFontSpec{"Arial", 10, 0, 0}});
  first.Add(TTextOp{{10, 20}, "Müller & Söhne"});
  first.Add(TTextOp{{60, 20}, "<b>1.234,50 €</b>"});
  first.Add(TLineOp{{10, 25}, {200, 25}});
  first.Add(TSetFontOp{TFontSpec{"Times New Roman", 9, kFontItalic | kFontUnderline, 0xFF0000}});
  first.Add(TTextOp{{10, 30}, "Tab\there 'quoted' \"too\""});
  pages.push_back(std::move(first));
  TDisplayList second(kMmPerInch, 297, 210);
  // No font operation comes before this text, so page 2 also covers texts drawn with whatever font
  // a page starts with.
  second.Add(TTextOp{{10, 10}, "Seite 2 von 2"});
  second.Add(TTextOp{{250, 190}, "Ende"});
  pages.push_back(std::move(second));
  return pages;
}

// Reads in binary so that CR LF and single Windows-1252 bytes reach the comparison unchanged. A
// file that cannot be opened yields "<missing>", which keeps it apart from an empty file, read as
// "".
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return in ? s.str() : "<missing>";
}

// CVD_UPDATE_GOLDENS=1 writes the goldens afresh (read them before you
// commit them).
void ExpectGolden(const std::string& actual, const char* name) {
  const std::string path = std::string(CVD_TEST_DATA_DIR) + "/" + name;
  // Only the presence of the variable counts, so even a value of 0 rewrites the golden. The return
  // skips the comparison, and such a run says nothing about whether the output was right.
  if (std::getenv("CVD_UPDATE_GOLDENS")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, ReadBytes(path)) << name;
}

// Runs a poppler or xmllint program and waits up to 60 seconds for it. With exitCode the caller
// judges the result; without it any exit code but 0 fails the test here.
QString RunTool(const QString& program, const QStringList& args, int* exitCode = nullptr) {
  QProcess process;
  process.start(program, args);
  EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
  if (exitCode) {
    *exitCode = process.exitCode();
  } else {
    // The message reads stderr only when the check fails, so after a good run stderr is still
    // there for the return value.
    EXPECT_EQ(process.exitCode(), 0)
        << program.toStdString() << ": " << process.readAllStandardError().toStdString();
  }
  // stderr follows stdout in the result, so an empty string means the tool had nothing to say on
  // either stream. The xmllint checks rely on that to catch mere warnings.
  return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// Each test gets a fresh temporary folder that is removed with the fixture, so file names may
// repeat between tests and a listing of the folder shows only what the test itself wrote.
class ReportExportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  // Builds the path only; neither the file nor a folder inside the name is created, which the test
  // of a missing folder depends on.
  std::string PathOf(const char* name) const {
    return dir_.filePath(QString::fromUtf8(name)).toStdString();
  }
  QTemporaryDir dir_;
};

// ---------------------------------------------------------------- text

TEST_F(ReportExportTest, TextSetsTextsOnTheGridWithCrLfAndFormFeeds) {
  const auto pages = TwoPages();
  const std::string text = TTextExport::Render(pages);
  ExpectGolden(text, "two_pages.txt");
  // Windows-1252: ü is 0xFC, € 0x80.
  EXPECT_NE(text.find("M\xFCller & S\xF6hne"), std::string::npos);
  EXPECT_NE(text.find("1.234,50 \x80"), std::string::npos);
  TTextExport exporter;
  // The file must hold exactly the bytes Render returned, so the golden above vouches for the
  // written file too.
  exporter.ExportPages(pages, PathOf("out.txt"), "");
  EXPECT_EQ(ReadBytes(PathOf("out.txt")), text);
}

TEST_F(ReportExportTest, TextGridEdges) {
  // Each case is one page and the whole output expected for it. In the first, 5.08 mm is 5.08 /
  // 2.54 = column 2, so "XY" replaces "cd". A text at row 3 leaves rows 1 and 2 as bare line ends.
  // One starting in column 998 keeps two characters, so a line ends after 1000 cells, and row 1000
  // is already one too far.
  struct TCase {
    const char* what;
    std::vector<TTextOp> texts;
    // Bytes in Windows-1252, not UTF-8: the three bytes of the one Chinese character collapse into
    // a single '?'.
    std::string expected;
  };
  // A cell is 2.54 mm wide and 25.4/6 mm high.
  const TCase cases[] = {
      {"a later text overwrites the cells it covers",
       {{{0, 0}, "abcdef"}, {{5.08, 0}, "XY"}},
       "abXYef\r\n"},
      {"a text left of or above the page starts in the first cell",
       {{{-30, -30}, "links"}},
       "links\r\n"},
      {"empty rows between texts stay",
       {{{0, 0}, "a"}, {{0, 25.4 / 6 * 3}, "b"}},
       "a\r\n\r\n\r\nb\r\n"},
      {"a character without a Windows-1252 form becomes '?'",
       {{{0, 0},
         "x\xE4\xB8\xAD"
         "y"}},
       "x?y\r\n"},
      {"control characters become blanks, trailing blanks go",
       {{{0, 0}, "a\rb\x01   "}},
       "a b\r\n"},
      {"a text beyond the last column is cut there",
       {{{2.54 * 998, 0}, "abcd"}},
       std::string(998, ' ') + "ab\r\n"},
      {"a text below the last row is dropped", {{{0, 25.4 / 6 * 1000}, "weg"}}, ""},
      {"a position that is not a number is dropped", {{{std::nan(""), 0}, "weg"}}, ""},
  };
  for (const TCase& c : cases) {
    TDisplayList page(kMmPerInch, 210, 297);
    // Texts are added in the order of the case, which matters for the overwriting one: the later
    // text wins the shared cells.
    for (const TTextOp& t : c.texts) page.Add(t);
    EXPECT_EQ(TTextExport::Render(std::span(&page, 1)), c.expected) << c.what;
  }
  // An empty page between two pages is a form feed of its own.
  std::vector<TDisplayList> pages(3, TDisplayList(kMmPerInch, 210, 297));
  pages[0].Add(TTextOp{{0, 0}, "1"});
  pages[2].Add(TTextOp{{0, 0}, "3"});
  // Form feeds stand between pages, not after each: three pages give two. The empty middle page
  // adds no line end, hence the two form feeds in a row.
  EXPECT_EQ(TTextExport::Render(pages), "1\r\n\f\f3\r\n");
  EXPECT_EQ(TTextExport::Render({}), "");
}

// ---------------------------------------------------------------- HTML

TEST_F(ReportExportTest, HtmlPlacesEachTextInItsPageBlockAndPassesXmllint) {
  const auto pages = TwoPages();
  THtmlExport exporter;
  // The title carries angle brackets so that the golden also fixes how a title is written into the
  // document.
  const std::string html = exporter.Render(pages, "Kunden <Liste>");
  ExpectGolden(html, "two_pages.html");
  exporter.ExportPages(pages, PathOf("out.html"), "Kunden <Liste>");
  EXPECT_EQ(ReadBytes(PathOf("out.html")), html);
  // Starts at -1 so that the check for 0 can pass only with a code the tool really returned.
  int exitCode = -1;
  const QString lint = RunTool(QStringLiteral("xmllint"),
                               {QStringLiteral("--html"), QStringLiteral("--noout"),
                                QString::fromStdString(PathOf("out.html"))},
                               &exitCode);
  EXPECT_EQ(exitCode, 0);
  // A document that parses but draws a warning fails here, since the warning text would be in
  // lint.
  EXPECT_EQ(lint.toStdString(), "");
}

TEST_F(ReportExportTest, HtmlEscapesEveryTextAndKeepsTheDocumentValid) {
  // The table serves twice: first against EscapeHtml directly, then as texts of a real page. Each
  // invalid byte becomes its own U+FFFD (EF BF BD), so \xFF\xFE gives two; the two-byte C1 control
  // U+0085 gives one. Lower control characters each become a blank, and valid umlauts stay as they
  // are.
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a & b \"c\"", "a &amp; b &quot;c&quot;"},
      {"</div><div>", "&lt;/div&gt;&lt;div&gt;"},
      {"kaputt \xFF\xFE ende", "kaputt \xEF\xBF\xBD\xEF\xBF\xBD ende"},
      {"steuer\x01\x1B", "steuer  "},
      {"c1 \xC2\x85", "c1 \xEF\xBF\xBD"},
      {"Grüße €", "Grüße €"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeHtml(c.text), c.escaped) << c.text;

  // A font name cannot leave its CSS value either.
  TDisplayList page(kMmPerInch, 210, 297);
  // The name tries to close the quoted CSS value, the rule and the style element in turn. With
  // quote, punctuation and brackets dropped, only the letters "xstylescript" remain.
  page.Add(TSetFontOp{TFontSpec{"x';}</style><script>", 10, 0, 0}});
  for (const auto& c : cases) page.Add(TTextOp{{10, 10}, c.text});
  THtmlExport exporter;
  exporter.ExportPages(std::span(&page, 1), PathOf("hostile.html"), "<script>");
  const std::string html = ReadBytes(PathOf("hostile.html"));
  // Title, font name and one of the texts all contain "<script>", so this one search over the
  // whole file covers all three places.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("font-family:'xstylescript'"), std::string::npos);
  int exitCode = -1;
  const QString lint = RunTool(QStringLiteral("xmllint"),
                               {QStringLiteral("--html"), QStringLiteral("--noout"),
                                QString::fromStdString(PathOf("hostile.html"))},
                               &exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(lint.toStdString(), "");
}

// ---------------------------------------------------------------- PDF

TEST_F(ReportExportTest, PdfKeepsEachPageSizeAndItsTexts) {
  const auto pages = TwoPages();
  TPdfExport exporter;
  exporter.Resolution = 254;
  exporter.ExportPages(pages, PathOf("out.pdf"), "Kundenliste");
  const QString pdf = QString::fromStdString(PathOf("out.pdf"));
  // With a page range pdfinfo prints a size line for each page, which the per-page patterns below
  // need; without one it gives a single "Page size" line.
  const QString info = RunTool(
      QStringLiteral("pdfinfo"),
      {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("2"), pdf});
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))))
      << info.toStdString();
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title:\\s+Kundenliste\\n"))))
      << info.toStdString();
  // A4 in points: 210 / 25.4 * 72 = 595.3 and 297 / 25.4 * 72 = 841.9, matched as 842. Page 2 must
  // show the two swapped, which proves that a page's size is its own and not taken from page 1.
  EXPECT_TRUE(
      info.contains(QRegularExpression(QStringLiteral("Page\\s+1 size:\\s+595(\\.\\d+)? x 842"))))
      << info.toStdString();
  EXPECT_TRUE(
      info.contains(QRegularExpression(QStringLiteral("Page\\s+2 size:\\s+842(\\.\\d+)? x 595"))))
      << info.toStdString();
  const QString first =
      RunTool(QStringLiteral("pdftotext"),
              {QStringLiteral("-layout"), QStringLiteral("-f"), QStringLiteral("1"),
               QStringLiteral("-l"), QStringLiteral("1"), pdf, QStringLiteral("-")});
  // The last text is searched only from behind its tab, so the test does not depend on how the gap
  // is rendered.
  for (const char* line :
       {"Kundenliste", "Müller & Söhne", "<b>1.234,50 €</b>", "'quoted' \"too\""}) {
    EXPECT_TRUE(first.contains(QString::fromUtf8(line))) << line << "\n" << first.toStdString();
  }
  const QString second =
      RunTool(QStringLiteral("pdftotext"),
              {QStringLiteral("-layout"), QStringLiteral("-f"), QStringLiteral("2"),
               QStringLiteral("-l"), QStringLiteral("2"), pdf, QStringLiteral("-")});
  EXPECT_TRUE(second.contains(QStringLiteral("Seite 2 von 2"))) << second.toStdString();
  EXPECT_TRUE(second.contains(QStringLiteral("Ende"))) << second.toStdString();
  // Page 1's title on page 2 would mean that operations of one page were drawn on another.
  EXPECT_FALSE(second.contains(QStringLiteral("Kundenliste")));

  // The first word of every text where its operation puts it: x within
  // 0.5 mm, y (the glyphs' top) within 1 mm of the text cell's top.
  const QString bboxFile = dir_.filePath(QStringLiteral("bbox.html"));
  RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, bboxFile});
  QFile bboxIn(bboxFile);
  ASSERT_TRUE(bboxIn.open(QIODevice::ReadOnly));
  // What precedes the first "<page " is the document head; mid(1) drops it, so that entry p
  // belongs to pages[p].
  const QStringList bboxPages = QString::fromUtf8(bboxIn.readAll())
                                    .split(QStringLiteral("<page "), Qt::SkipEmptyParts)
                                    .mid(1);
  // Fatal on purpose: the loop below indexes both entries.
  ASSERT_EQ(bboxPages.size(), 2);
  // Captures the left edge, the top edge and the word itself, still with its markup escapes.
  const QRegularExpression word(
      QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" "
                     "yMax=\"[0-9.]+\">([^<]*)</word>"));
  // poppler reports points from the top-left corner. A text at 10 mm is expected at 10 * 72 / 25.4
  // = 28.3 points, and the 0.5 mm tolerance is about 1.4 points.
  constexpr double kPointsPerMm = 72 / 25.4;
  for (int p = 0; p < 2; ++p) {
    for (const TDisplayOp& op : pages[static_cast<size_t>(p)].Ops()) {
      const auto* text = std::get_if<TTextOp>(&op);
      if (!text) continue;
      // poppler lists single words, so only the part before the first blank or tab is compared:
      // "Tab\there ..." gives "Tab". Without either, find_first_of returns npos and substr keeps
      // the whole text.
      QString first = QString::fromStdString(text->Text.substr(0, text->Text.find_first_of(" \t")));
      // The ampersand goes first; done later it would escape the entities just inserted, turning
      // "&lt;" into "&amp;lt;". "<b>1.234,50" is thus looked up as "&lt;b&gt;1.234,50".
      first.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
          .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
          .replace(QLatin1Char('>'), QStringLiteral("&gt;"))
          .replace(QLatin1Char('"'), QStringLiteral("&quot;"));
      bool placed = false;
      for (auto it = word.globalMatch(bboxPages[p]); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(3) != first) continue;
        // A word may occur several times on a page, so one occurrence at the right place is enough
        // and later ones cannot undo it.
        placed = placed || (std::abs(m.captured(1).toDouble() - text->Pos.X * kPointsPerMm) <=
                                0.5 * kPointsPerMm &&
                            std::abs(m.captured(2).toDouble() - text->Pos.Y * kPointsPerMm) <=
                                1.0 * kPointsPerMm);
      }
      EXPECT_TRUE(placed) << "page " << p + 1 << ": " << first.toStdString() << "\n"
                          << bboxPages[p].toStdString();
    }
  }
}

TEST_F(ReportExportTest, PdfOfNoPagesIsStillADocument) {
  TPdfExport exporter;
  exporter.Resolution = 254;
  exporter.ExportPages({}, PathOf("empty.pdf"), "");
  const QString info =
      RunTool(QStringLiteral("pdfinfo"), {QString::fromStdString(PathOf("empty.pdf"))});
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))))
      << info.toStdString();
  // The same empty list was just exported at 254, so the exception can come only from the
  // resolution.
  exporter.Resolution = 10;
  EXPECT_THROW(exporter.Render({}, ""), TExportError);
}

// ---------------------------------------------------------------- printer

TEST_F(ReportExportTest, PrinterGetsThePaperOfThePagesAndPrintsCopies) {
  // The PDF printer puts its files in this folder, named after the document's title, which is how
  // the test finds them.
  setenv("CVD_PDF_DIR", dir_.path().toUtf8().constData(), 1);
  TPrinterStandIn printer;
  printer.SetPrinterName(TPrinterStandIn::kPdfPrinter);
  printer.SetPdfResolution(254);
  const auto pages = TwoPages();

  // 297 x 210 is A4 turned, so the paper code stays A4 and the width alone shows up as landscape.
  SetPaperOfPage(printer, pages[1]);
  EXPECT_EQ(printer.PaperCode(), kPaperA4);
  EXPECT_EQ(printer.Orientation(), cvd::print::TPrinterOrientation::poLandscape);
  // 100 x 150 mm matches no known paper and must become a size of its own, upright because it is
  // higher than wide.
  const TDisplayList odd(kMmPerInch, 100, 150);
  SetPaperOfPage(printer, odd);
  EXPECT_EQ(printer.PaperCode(), kPaperUser);
  EXPECT_EQ(printer.Orientation(), cvd::print::TPrinterOrientation::poPortrait);
  EXPECT_THROW(SetPaperOfPage(printer, TDisplayList(kMmPerInch, 0, 150)), TPrinterError);

  // Sets A4 again after the odd and the refused size, so the prints below do not depend on what
  // those left behind.
  SetPaperOfPage(printer, pages[0]);
  EXPECT_EQ(printer.PaperCode(), kPaperA4);
  PrintPages(printer, std::span(pages).first(1), "Kopien", 3, false);
  const QString pdf = dir_.filePath(QStringLiteral("Kopien.pdf"));
  const QString info = RunTool(QStringLiteral("pdfinfo"), {pdf});
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))))
      << info.toStdString();

  // Collated copies repeat the document; uncollated ones each page.
  const auto order = [&](bool collate) {
    // Both calls use the same title and so the same file; each order is read back before the next
    // call replaces it.
    PrintPages(printer, pages, "Folge", 2, collate);
    QStringList firstLines;
    // Two pages in two copies make four printed pages; the first line of each tells which page it
    // came from.
    for (int p = 1; p <= 4; ++p) {
      const QString text = RunTool(
          QStringLiteral("pdftotext"),
          {QStringLiteral("-f"), QString::number(p), QStringLiteral("-l"), QString::number(p),
           dir_.filePath(QStringLiteral("Folge.pdf")), QStringLiteral("-")});
      firstLines << text.section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    return firstLines.join(QLatin1Char('|')).toStdString();
  };
  EXPECT_EQ(order(true), "Kundenliste|Seite 2 von 2|Kundenliste|Seite 2 von 2");
  EXPECT_EQ(order(false), "Kundenliste|Kundenliste|Seite 2 von 2|Seite 2 von 2");
  unsetenv("CVD_PDF_DIR");
}

TEST(ReportPageList, SelectsEachNamedPageOnceInOrder) {
  // All cases select from five pages. A blank list means every page, but a list whose entries all
  // fall away, such as "3-1" or "0,6,9-12", means none. "-3" is not read as "up to 3", nor "4a" as
  // 4, so "x,2,-3,4a,3" leaves 2 and 3.
  const struct {
    const char* list;
    std::vector<int> pages;
  } cases[] = {
      {"", {1, 2, 3, 4, 5}},    {"  ", {1, 2, 3, 4, 5}}, {"2", {2}},
      {"1,3-4", {1, 3, 4}},     {"4-, 1", {1, 4, 5}},    {"3-1", {}},
      {"0,6,9-12", {}},         {"2-9", {2, 3, 4, 5}},   {"x,2,-3,4a,3", {2, 3}},
      {"5,5,1-2,2", {1, 2, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(SelectPages(c.list, 5), c.pages) << c.list;
}

// ---------------------------------------------------------------- failures

TEST_F(ReportExportTest, AFailedWriteKeepsTheEarlierFile) {
  const auto pages = TwoPages();
  const std::string path = PathOf("bericht.txt");
  TTextExport exporter;
  TDisplayList old(kMmPerInch, 210, 297);
  old.Add(TTextOp{{0, 0}, "alt"});
  exporter.ExportPages(std::span(&old, 1), path, "");
  // Fails the replacement at each of these steps in turn; whichever it is, the old file must
  // survive whole.
  for (const cvd::os::TReplaceStep step :
       {cvd::os::TReplaceStep::CreateTemporary, cvd::os::TReplaceStep::Write,
        cvd::os::TReplaceStep::Sync, cvd::os::TReplaceStep::Rename}) {
    // Static so that the lambda can read it without a capture. Its initializer would run only
    // once, which is why the step is assigned separately on every pass.
    static cvd::os::TReplaceStep failing;
    failing = step;
    cvd::os::SetReplaceFaultHook([](cvd::os::TReplaceStep s) { return s == failing; });
    EXPECT_THROW(exporter.ExportPages(pages, path, ""), TExportError);
    // The hook is global to the process; left in place it would fail later exports as well.
    cvd::os::SetReplaceFaultHook(nullptr);
    EXPECT_EQ(ReadBytes(path), "alt\r\n");
    // Hidden files are listed too, so a leftover temporary file is noticed even if its name starts
    // with a dot.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("bericht.txt")});
  }
  // A folder that does not exist is reported as the same exception type and not as an error of the
  // file layer.
  EXPECT_THROW(exporter.ExportPages(pages, PathOf("fehlt/bericht.txt"), ""), TExportError);
}

// An export is a new file with the user's modes, a replaced one keeps its
// own; one whose folder could not be synced is written, and says that.
TEST_F(ReportExportTest, ExportsGetTheUsersModesAndSayWhenTheNameIsNotDurable) {
  const auto pages = TwoPages();
  TTextExport text;
  THtmlExport html;
  // A new file gets 0666 less the mask: 022 gives 0644, 077 gives 0600.
  for (const auto& [mask, want] : {std::pair<mode_t, unsigned>{022, 0644}, {077, 0600}}) {
    const mode_t saved = ::umask(mask);
    // Removed first, because in the second round a surviving file would keep the mode of the first
    // and the new mask would go untested.
    QFile::remove(QString::fromStdString(PathOf("neu.txt")));
    QFile::remove(QString::fromStdString(PathOf("neu.html")));
    text.ExportPages(pages, PathOf("neu.txt"), "");
    html.ExportPages(pages, PathOf("neu.html"), "");
    ::chmod(PathOf("neu.html").c_str(), 0640);
    // The second export replaces a file of mode 0640, a value neither mask would produce, so
    // finding it again shows that the mode was carried over.
    html.ExportPages(pages, PathOf("neu.html"), "");
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat(PathOf("neu.txt").c_str(), &st), 0);
    // 07777 strips the file type bits and leaves the permissions with setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, want);
    ASSERT_EQ(::stat(PathOf("neu.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  cvd::os::SetReplaceFaultHook([](cvd::os::TReplaceStep s) { return s == cvd::os::TReplaceStep::SyncFolder; });
  std::string message;
  // Caught by hand because the message matters. If nothing is thrown, message stays empty and the
  // search for "written" fails the test.
  try {
    text.ExportPages(pages, PathOf("neu.txt"), "");
  } catch (const TExportError& e) {
    message = e.what();
  }
  cvd::os::SetReplaceFaultHook(nullptr);
  EXPECT_NE(message.find("written"), std::string::npos) << message;
  EXPECT_NE(ReadBytes(PathOf("neu.txt")), "");
}

}  // namespace
