// Printing the program text: on the PDF printer the lines come out as the
// editor holds them (tabs expanded, umlauts kept), a page holds as many as
// fit and the rest goes on the next; a cancelled print dialog prints
// nothing. Read back with pdftotext and pdfinfo.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <cstdlib>

#include "app/source/source_editor.h"
#include "app/source/source_print.h"
#include "platform/print/printer.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::design {
namespace {

QString RunTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(30000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

class SourcePrint : public ::testing::Test {
 protected:
  void SetUp() override { setenv("CVD_PDF_DIR", dir.path().toUtf8().constData(), 1); }
  void TearDown() override { unsetenv("CVD_PDF_DIR"); }
  QString Pdf(const QString& title) const { return dir.path() + "/" + title + ".pdf"; }
  QTemporaryDir dir;
};

TEST(SourcePrintText, TabsExpandToTheNextStop) {
  EXPECT_EQ(ExpandTabs("\tx", 2), "  x");
  EXPECT_EQ(ExpandTabs("a\tb", 4), "a   b");
  EXPECT_EQ(ExpandTabs("ä\tb", 4), "ä   b");  // an umlaut is one column
  EXPECT_EQ(ExpandTabs("abcd\t", 4), "abcd    ");
  EXPECT_EQ(ExpandTabs("\t", 0), " ");
}

TEST_F(SourcePrint, TheEditorPrintsItsLinesOnThePdfPrinter) {
  ui::testing::ScriptedPromptService prompts;
  TSourceEditorFrm editor(prompts);
  editor.ShortName = "KUNDEN.mod";
  editor.PrinterName = QString::fromLatin1(print::TPrinterStandIn::kPdfPrinter);
  editor.MemoEditor->setPlainText(QStringLiteral("procedure Grüße\n\treturn 1\nendproc"));
  prompts.Expect(false);  // the print dialog cancelled
  EXPECT_FALSE(editor.Print());
  EXPECT_FALSE(QFile::exists(Pdf("KUNDEN.mod")));
  prompts.Expect(true);
  ASSERT_TRUE(editor.Print());
  const QString text = RunTool("pdftotext", {"-layout", Pdf("KUNDEN.mod"), "-"});
  EXPECT_TRUE(text.contains(QStringLiteral("procedure Grüße"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("return 1"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("endproc"))) << text.toStdString();
}

TEST_F(SourcePrint, LinesBeyondAPageGoOnTheNext) {
  print::TPrinterStandIn printer;
  printer.SetPrinterName(print::TPrinterStandIn::kPdfPrinter);
  std::vector<std::string> lines;
  for (int i = 1; i <= 150; ++i) lines.push_back("Zeile " + std::to_string(i));
  const int pages = PrintSourceLines(printer, "lang", lines, "Courier New", 10, 2);
  // 10-point lines on A4 inside half-inch margins: 50 to 70 on a page.
  EXPECT_EQ(pages, 3);
  const QString info = RunTool("pdfinfo", {Pdf("lang")});
  EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+3"))) << info.toStdString();
  const QString first = RunTool("pdftotext", {"-f", "1", "-l", "1", Pdf("lang"), "-"});
  EXPECT_TRUE(first.contains(QStringLiteral("Zeile 1\n")));
  EXPECT_FALSE(first.contains(QStringLiteral("Zeile 150")));
  const QString last = RunTool("pdftotext", {"-f", "3", "-l", "3", Pdf("lang"), "-"});
  EXPECT_TRUE(last.contains(QStringLiteral("Zeile 150")));
}

}  // namespace
}  // namespace cvd::design
