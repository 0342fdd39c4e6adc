// The printer stand-in: the fixed pages through "CorvoDB PDF" read back by
// poppler (pdfinfo, pdftotext), paper codes, file names, and what an
// aborted or failed document leaves behind.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <cmath>
#include <cstdlib>

#include "platform/os/special_folder.h"
#include "platform/print/printer.h"
#include "platform/print/tests/three_pages.h"

namespace {

using namespace cvd::print;

// Waits up to a minute for the tool and returns its standard output as UTF-8. A tool that cannot
// be started, hangs or exits with an error is recorded as a test failure, but the test goes on
// with whatever was read.
QString RunTool(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
  EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

// A file that cannot be opened gives a marker text rather than nothing, so that it is not mistaken
// for an empty file.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class PdfPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The variable belongs to the process, so a second printer made inside a test writes here too;
    // TearDown removes it again for the tests that follow.
    setenv("CVD_PDF_DIR", dir_.path().toUtf8().constData(), 1);
    printer_.SetPrinterName(TPrinterStandIn::kPdfPrinter);
    // At 254 pixels an inch one pixel is 0.1 mm, so the page sizes expected below are millimetres
    // times ten: 210 mm is 2100.
    printer_.SetPdfResolution(254);
    printer_.SetPaperCode(kPaperA4);
  }
  void TearDown() override {
    printer_.SetFaultHook(nullptr);
    unsetenv("CVD_PDF_DIR");
  }
  QString PdfPath(const char* title) const { return dir_.filePath(QString::fromUtf8(title) + ".pdf"); }
  // Hidden files are listed too, so a temporary file left beside the PDF shows up even when its
  // name starts with a dot.
  QStringList Files() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }
  // BeginDoc already opens the first page, so NewPage is called only between pages: two calls for
  // three pages. The title decides the file name, so printing under the same title again aims at
  // the same file.
  void PrintFixture(const char* title) {
    printer_.SetTitle(title);
    printer_.BeginDoc();
    bool first = true;
    for (const auto& page : fixture::ThreePages()) {
      if (!first) printer_.NewPage();
      first = false;
      printer_.Canvas().Draw(page.List);
    }
    printer_.EndDoc();
  }

  QTemporaryDir dir_;
  // Declared after dir_, so it is destroyed first, while the directory it writes to still exists.
  TPrinterStandIn printer_;
};

TEST_F(PdfPrinterTest, FixedPagesReadBackThroughPoppler) {
  // Qt keeps page sizes in whole points: A4 is 595 x 842 of them, so
  // pixels may be off by one from the millimetres.
  EXPECT_NEAR(printer_.PageWidth(), 2100, 2);
  EXPECT_NEAR(printer_.PageHeight(), 2970, 2);
  EXPECT_EQ(printer_.PpiX(), 254);
  EXPECT_EQ(printer_.PhysicalOffsetX(), 0);
  PrintFixture("Kundenliste");
  const QString pdf = PdfPath("Kundenliste");
  ASSERT_TRUE(QFile::exists(pdf));
  EXPECT_EQ(Files(), QStringList{QStringLiteral("Kundenliste.pdf")});

  const QString info = RunTool(QStringLiteral("pdfinfo"), {pdf});
  // The line end in the pattern keeps 3 from matching the start of a longer number such as 30.
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n")))) << info.toStdString();
  const QRegularExpressionMatch size =
      QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts")).match(info);
  ASSERT_TRUE(size.hasMatch()) << info.toStdString();
  EXPECT_EQ(std::lround(size.captured(1).toDouble()), 595);
  EXPECT_EQ(std::lround(size.captured(2).toDouble()), 842);
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title:\\s+Kundenliste\\n")))) << info.toStdString();

  const auto pages = fixture::ThreePages();
  const QString bboxFile = dir_.filePath(QStringLiteral("bbox.html"));
  RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, bboxFile});
  const QString bbox = QString::fromUtf8(ReadFile(bboxFile));
  // The piece before the first page tag is the head of the HTML, so mid(1) drops it and
  // bboxPages[p] belongs to page p + 1.
  const QStringList bboxPages = bbox.split(QStringLiteral("<page "), Qt::SkipEmptyParts).mid(1);
  ASSERT_EQ(bboxPages.size(), 3);
  const TDeviceMetrics metrics(72, 254, 254);  // points, measured unhinted like the PDF's glyphs
  const QRegularExpression wordPattern(QStringLiteral(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"[0-9.]+\">([^<]*)</word>"));
  for (int p = 0; p < 3; ++p) {
    // Every text line, on its page.
    const QString text = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-f"),
                                                            QString::number(p + 1), QStringLiteral("-l"),
                                                            QString::number(p + 1), pdf, QStringLiteral("-")});
    for (const std::string& line : pages[p].Lines) {
      EXPECT_TRUE(text.contains(QString::fromStdString(line))) << "page " << p + 1 << ": " << line << "\n"
                                                               << text.toStdString();
    }
    // Every word where its Text operation puts it: x within 0.5 mm, y within 1 mm.
    struct TWord {
      QString text;
      double x, y;
    };
    std::vector<TWord> expected;
    TFontSpec font;
    for (const TDisplayOp& op : pages[p].List.Ops()) {
      if (const auto* f = std::get_if<TSetFontOp>(&op)) font = f->Font;
      const auto* t = std::get_if<TTextOp>(&op);
      if (!t) continue;
      size_t start = 0;
      while (start < t->Text.size()) {
        // Poppler reports single words, so each text is split at its blanks. A word starts at the
        // text's x plus the width of all that stands before it, blanks included: in "Zeile 1: ..."
        // the word "1:" lies at x plus the width of "Zeile ".
        size_t end = t->Text.find(' ', start);
        if (end == std::string::npos) end = t->Text.size();
        expected.push_back({QString::fromStdString(t->Text.substr(start, end - start)),
                            t->Pos.X + metrics.Width(font, t->Text.substr(0, start)), t->Pos.Y});
        start = end + 1;
      }
    }
    std::vector<TWord> found;
    for (auto it = wordPattern.globalMatch(bboxPages[p]); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      QString word = m.captured(3);
      // The ampersand is replaced last: done first, "&amp;lt;" would become "&lt;" and then "<"
      // instead of staying "&lt;".
      word.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
          .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
          .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
          .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
      found.push_back({word, m.captured(1).toDouble(), m.captured(2).toDouble()});
    }
    // Words are compared by index, so the counts must agree first. The order poppler reports must
    // also be the order in which the texts were drawn.
    ASSERT_EQ(found.size(), expected.size()) << "page " << p + 1;
    // One millimetre is about 2.83 points, which makes the tolerances below about 1.42 points in x
    // and 2.83 in y.
    constexpr double kPointsPerMm = 72 / 25.4;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].text, expected[i].text) << "page " << p + 1;
      EXPECT_NEAR(found[i].x, expected[i].x, 0.5 * kPointsPerMm) << expected[i].text.toStdString();
      EXPECT_NEAR(found[i].y, expected[i].y, 1.0 * kPointsPerMm) << expected[i].text.toStdString();
    }
  }
}

// Each attempt after the first print aims at the same Bericht.pdf. The bytes read at the start
// must still be there after an abort, a failure at either step and a destroyed printer, and the
// directory must hold nothing else.
TEST_F(PdfPrinterTest, AbortedAndFailedDocumentsKeepTheEarlierFile) {
  PrintFixture("Bericht");
  const QByteArray earlier = ReadFile(PdfPath("Bericht"));
  ASSERT_TRUE(earlier.startsWith("%PDF"));

  // Aborted half-way.
  printer_.BeginDoc();
  printer_.Canvas().Draw(fixture::ThreePages()[0].List);
  printer_.NewPage();
  printer_.Abort();
  EXPECT_FALSE(printer_.Printing());
  // Failing as a full disk would, when the file opens and when it is completed.
  printer_.SetFaultHook([](TPrinterStandIn::TStep step) { return step == TPrinterStandIn::TStep::Commit; });
  printer_.BeginDoc();
  printer_.Canvas().Draw(fixture::ThreePages()[1].List);
  EXPECT_THROW(printer_.EndDoc(), TPrinterError);
  // After a failed EndDoc the printer must be idle again, or the BeginDoc below would be refused
  // for being out of order rather than for the failing open.
  EXPECT_FALSE(printer_.Printing());
  printer_.SetFaultHook([](TPrinterStandIn::TStep step) { return step == TPrinterStandIn::TStep::Open; });
  EXPECT_THROW(printer_.BeginDoc(), TPrinterError);
  EXPECT_FALSE(printer_.Printing());
  printer_.SetFaultHook(nullptr);
  // A printer freed while printing.
  {
    // No EndDoc is called: the destructor at the closing brace has to drop the unfinished
    // document.
    TPrinterStandIn other;
    other.SetPrinterName(TPrinterStandIn::kPdfPrinter);
    other.SetTitle("Bericht");
    other.BeginDoc();
    other.Canvas().Draw(fixture::ThreePages()[2].List);
  }
  EXPECT_EQ(ReadFile(PdfPath("Bericht")), earlier);
  EXPECT_EQ(Files(), QStringList{QStringLiteral("Bericht.pdf")});
}

// The file name is UTF-8 here; the message that reaches the user is
// Windows-1252 as the other layers' messages are.
TEST_F(PdfPrinterTest, ErrorMessagesAreWindows1252) {
  printer_.SetTitle("\xC3\x9C" "bersicht");  // "Übersicht" in UTF-8
  printer_.SetFaultHook([](TPrinterStandIn::TStep step) { return step == TPrinterStandIn::TStep::Open; });
  std::string message;
  try {
    printer_.BeginDoc();
  } catch (const TPrinterError& e) {
    message = e.what();
  }
  printer_.SetFaultHook(nullptr);
  // \xDC is "Ü" in Windows-1252. The literal is split because "be" would otherwise be read as more
  // digits of the hex escape.
  EXPECT_NE(message.find("/\xDC" "bersicht.pdf\""), std::string::npos) << message;
}

TEST_F(PdfPrinterTest, CallsOutOfOrderAreRefused) {
  EXPECT_THROW(printer_.NewPage(), TPrinterError);
  EXPECT_THROW(printer_.EndDoc(), TPrinterError);
  EXPECT_THROW(printer_.Canvas(), TPrinterError);
  printer_.SetTitle("Ordnung");
  printer_.BeginDoc();
  EXPECT_EQ(printer_.PageNumber(), 1);
  EXPECT_THROW(printer_.BeginDoc(), TPrinterError);
  EXPECT_THROW(printer_.SetPaperCode(kPaperA5), TPrinterError);
  EXPECT_THROW(printer_.SetPrinterName(TPrinterStandIn::kPdfPrinter), TPrinterError);
  printer_.NewPage();
  EXPECT_EQ(printer_.PageNumber(), 2);
  printer_.EndDoc();
  EXPECT_EQ(RunTool(QStringLiteral("pdfinfo"), {PdfPath("Ordnung")}).contains(QStringLiteral("Pages:           2")),
            true);
  // Asked for once the document has ended, so that the refusal comes from the unknown name, and
  // below from the resolution, not from printing in progress.
  EXPECT_THROW(printer_.SetPrinterName("Kein Drucker"), TPrinterError);
  EXPECT_THROW(printer_.SetPdfResolution(10), TPrinterError);
}

TEST(PrinterStandIn, ListsTheQueuesAndThePdfPrinterLast) {
  const std::vector<std::string> printers = TPrinterStandIn::Printers();
  ASSERT_FALSE(printers.empty());
  EXPECT_EQ(printers.back(), "CorvoDB PDF");
  EXPECT_EQ(std::count(printers.begin(), printers.end(), "CorvoDB PDF"), 1);
}

TEST(PrinterStandIn, PaperCodesAndPageSizes) {
  // Code, width x height in 0.1 mm, as report pages store them.
  const struct {
    int code;
    int w, h;
  } papers[] = {{1, 2159, 2794}, {5, 2159, 3556}, {8, 2970, 4200},  {9, 2100, 2970},  {11, 1480, 2100},
                {12, 2500, 3540}, {13, 1820, 2570}, {15, 2150, 2750}, {27, 1100, 2200}, {28, 1620, 2290},
                {29, 3240, 4580}, {30, 2290, 3240}, {31, 1140, 1620}, {32, 1140, 2290}, {33, 2500, 3530},
                {34, 1760, 2500}, {35, 1760, 1250}, {36, 1100, 2300}, {43, 1000, 1480}};
  // The counts must match, so a paper code added to the program needs a row in this table too.
  EXPECT_EQ(PaperCodes().size(), std::size(papers));
  for (const auto& p : papers) {
    const std::optional<QPageSize> size = PageSizeOfPaper(p.code);
    ASSERT_TRUE(size) << p.code;
    const QSizeF mm = size->size(QPageSize::Millimeter);
    EXPECT_NEAR(mm.width() * 10, p.w, 15) << p.code;
    EXPECT_NEAR(mm.height() * 10, p.h, 15) << p.code;
    // The way back must give the same code. Codes 12 and 33 differ by only 1 mm in height, less
    // than the tolerance above, so this is the check that tells them apart.
    EXPECT_EQ(PaperOfPageSize(*size), p.code);
  }
  EXPECT_FALSE(PageSizeOfPaper(256));
  EXPECT_FALSE(PageSizeOfPaper(0));

  TPrinterStandIn printer;
  printer.SetPrinterName(TPrinterStandIn::kPdfPrinter);
  printer.SetPdfResolution(254);
  printer.SetPaperCode(kPaperA5);
  EXPECT_EQ(printer.PaperCode(), kPaperA5);
  EXPECT_NEAR(printer.PageWidth(), 1480, 2);  // whole points, as above
  printer.SetOrientation(TPrinterOrientation::poLandscape);
  EXPECT_NEAR(printer.PageWidth(), 2100, 2);
  EXPECT_NEAR(printer.PageHeight(), 1480, 2);
  printer.SetOrientation(TPrinterOrientation::poPortrait);
  printer.SetCustomPaper(1234, 567);
  EXPECT_EQ(printer.PaperCode(), kPaperUser);
  EXPECT_NEAR(printer.PageWidth(), 1234, 2);
  EXPECT_NEAR(printer.PageHeight(), 567, 2);
  printer.SetCustomPaper(2100, 2970);  // a known size gets its code
  EXPECT_EQ(printer.PaperCode(), kPaperA4);
  EXPECT_THROW(printer.SetPaperCode(kPaperUser), TPrinterError);
  EXPECT_THROW(printer.SetCustomPaper(0, 100), TPrinterError);
}

// In "../../etc/passwd" the first dot and the slashes become "_" and the other dots stay, which
// gives "_._.._etc_passwd". The limit of 200 counts bytes: 199 times "x" and the two bytes of "ü"
// make 201, so the "ü" is dropped whole.
TEST(PrinterStandIn, TitlesBecomeSafeFileNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"Kundenliste", "Kundenliste"},
      {"../../etc/passwd", "_._.._etc_passwd"},
      {"..", "_."},
      {".versteckt", "_versteckt"},
      {"a\\b/c", "a_b_c"},
      {"Zeile\nzwei\t\x7F", "Zeile_zwei__"},
      {"", "Dokument"},
      {std::string(250, 'x'), std::string(200, 'x')},
      // Cut before a character that would not fit whole.
      {std::string(199, 'x') + "ü", std::string(199, 'x')},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(SafeFileName(title), name) << title;

  TPrinterStandIn printer;
  printer.SetTitle("Bericht/Mai");
  // Nothing is printed here. The path is worked out anew at each call, so changing the variable
  // changes the answer of the same printer.
  setenv("CVD_PDF_DIR", "/tmp/pdf-ziel", 1);
  EXPECT_EQ(printer.PdfFileName(), "/tmp/pdf-ziel/Bericht_Mai.pdf");
  unsetenv("CVD_PDF_DIR");
  EXPECT_EQ(printer.PdfFileName(),
            cvd::os::SpecialFolder(cvd::os::TSpecialFolder::Documents) + "/CorvoDB/Bericht_Mai.pdf");
}

}  // namespace
