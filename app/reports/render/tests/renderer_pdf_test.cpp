// A job's pages through the PDF printer: recorded and printed afterwards,
// and drawn directly; read back with pdfinfo and pdftotext.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <cstdlib>

#include "app/reports/render/printer_renderer.h"

namespace {

using cvd::printout::ThvRenderMapMode;
using cvd::print::TPrinterStandIn;
using cvd::reports::ThvPrinterRenderer;

// Runs a command line tool and returns its output as text. A tool that is missing, fails or takes
// over a minute fails the test but does not stop it.
QString PdfTool(const char* tool, const QStringList& args) {
  QProcess process;
  process.start(QString::fromLatin1(tool), args);
  EXPECT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 0) << tool;
  return QString::fromUtf8(process.readAllStandardOutput());
}

void Job(ThvPrinterRenderer& renderer, int pages) {
  renderer.BeginDoc();
  for (int page = 1; page <= pages; ++page) {
    renderer.BeginPage();
    renderer.MoveTo(200, 200);
    renderer.TextOut("Rechnung für Müller, Seite " + std::to_string(page));
    renderer.MoveTo(200, 300);
    renderer.LineTo(1900, 300);
    renderer.EndPage();
  }
  renderer.EndDoc();
}

TEST(RendererPdf, RecordedAndDirectJobsBecomePdfPages) {
  QTemporaryDir dir;
  // Set before the printer is made, and the PDFs are looked for in this directory below.
  setenv("CVD_PDF_DIR", dir.path().toUtf8().constData(), 1);
  TPrinterStandIn printer;
  printer.SetPrinterName(TPrinterStandIn::kPdfPrinter);
  // At 254 dpi one low metric unit is exactly one pixel, so the job's coordinates convert without
  // truncation.
  printer.SetPdfResolution(254);
  for (const bool record : {true, false}) {
    ThvPrinterRenderer renderer(nullptr, printer);
    renderer.RecordPages = record;
    renderer.MapMode = ThvRenderMapMode::drmLowMetric;
    renderer.Title = record ? "Aufgezeichnet" : "Direkt";
    Job(renderer, 3);
    // A recorded job reaches the printer only through PrintRecordedPages; a direct one has already
    // been printed when Job returns.
    if (record) {
      EXPECT_EQ(renderer.PageCount(), 3);
      renderer.PrintRecordedPages();
    }
    // The file takes its name from the title, so the two different titles keep one job's PDF from
    // standing in for the other's.
    const QString pdf = dir.filePath(QString::fromStdString(renderer.Title) + ".pdf");
    EXPECT_TRUE(PdfTool("pdfinfo", {pdf}).contains(QStringLiteral("Pages:           3"))) << renderer.Title;
    const QString text = PdfTool("pdftotext", {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    for (int page = 1; page <= 3; ++page) {
      EXPECT_TRUE(text.contains(QStringLiteral("Rechnung für Müller, Seite %1").arg(page))) << text.toStdString();
    }
  }
  unsetenv("CVD_PDF_DIR");
}

}  // namespace
