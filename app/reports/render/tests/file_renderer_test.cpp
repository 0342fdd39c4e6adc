// ThvFileRenderer: bytes in both code pages (checked against iconv), line
// breaks, measuring, and what a failed or abandoned job leaves behind.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <string>

#include "app/reports/render/file_renderer.h"

namespace {

using cvd::printout::TPoint;
using cvd::printout::TSize;
using cvd::reports::ThvFileRenderer;

std::string ReadAll(const QString& path) {
  QFile file(path);
  // The marker tells a file that can't be opened from an empty one, and shows up readably in a
  // failed comparison.
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll().toStdString();
}

// iconv's idea of Text in code page Codepage.
std::string Iconv(const std::string& text, const char* codepage) {
  QProcess iconv;
  iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                        QString::fromLatin1(codepage)});
  iconv.write(text.data(), static_cast<qint64>(text.size()));
  // Signals the end of input; iconv would otherwise keep waiting for more and not exit.
  iconv.closeWriteChannel();
  iconv.waitForFinished();
  EXPECT_EQ(iconv.exitCode(), 0) << text;
  return iconv.readAllStandardOutput().toStdString();
}

// Each test gets its own temporary directory, which is removed with the fixture, so file lists and
// leftovers don't carry over between tests.
class FileRendererTest : public ::testing::Test {
 protected:
  QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
  // Only the files the test made: no temporary file may stay behind.
  QStringList Files() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }
  QTemporaryDir dir_;
};

TEST_F(FileRendererTest, CodePagesMatchIconv) {
  // Every character here exists in both code pages, so iconv can convert the text without an
  // error.
  const std::string text = "Grüße, Ärger & Öl: 12½ °C für José";
  const struct {
    int32_t format;
    const char* codepage;
  } cases[] = {{1, "CP850"}, {0, "CP1252"}, {2, "CP1252"}};
  // All three jobs write to the same name, so each must also replace the file of the one before.
  for (const auto& c : cases) {
    ThvFileRenderer renderer;
    renderer.FileName = Path("out.txt").toStdString();
    renderer.FileFormat = c.format;
    renderer.BeginDoc();
    renderer.BeginPage();
    renderer.TextOut(text);
    renderer.EndPage();
    renderer.EndDoc();
    EXPECT_EQ(ReadAll(Path("out.txt")), Iconv(text, c.codepage)) << c.codepage;
  }
  ThvFileRenderer dos;
  dos.FileName = Path("dos.txt").toStdString();
  dos.FileFormat = 1;
  dos.BeginDoc();
  dos.TextOut("Grüße");
  dos.TextOut("Ωmega");  // no form in either code page
  dos.EndDoc();
  // In CP850 ü is 81 and ß is E1, and the omega falls back to a question mark. The literal is
  // split because the following e is a hex digit and would be read as part of the escape.
  EXPECT_EQ(ReadAll(Path("dos.txt")), std::string("Gr\x81\xE1" "e?mega"));
}

TEST_F(FileRendererTest, OneLineBreakPerMoveDownAndColumnsFollowTheText) {
  ThvFileRenderer renderer;
  renderer.FileName = Path("lines.txt").toStdString();
  renderer.BeginDoc();
  renderer.BeginPage();
  renderer.MoveTo(0, 1);
  renderer.TextOut("Kopf");
  renderer.MoveTo(0, 5);  // four lines down: one break
  renderer.TextOut("Name");
  renderer.MoveTo(40, 5);  // same line, column 40: right after the text
  renderer.TextOut("Wert");
  renderer.MoveTo(0, 3);  // up: nothing
  TPoint pos;
  renderer.GetPosition(pos);
  // Kopf, Name and Wert have four characters each, making 12. Neither the line breaks nor the
  // requested column 40 changes the count, and the move up leaves the line at 5.
  EXPECT_EQ(pos, (TPoint{12, 5}));  // the column counts every text written
  renderer.EndPage();
  renderer.BeginPage();
  renderer.GetPosition(pos);
  // A new page resets the position without writing anything; the break before "Seite 2" comes from
  // the MoveTo that follows.
  EXPECT_EQ(pos, (TPoint{0, 0}));
  renderer.MoveTo(0, 2);
  renderer.TextOut("Seite 2");
  // The second page is still open here, and its text must reach the file all the same.
  renderer.EndDoc();
  EXPECT_EQ(ReadAll(Path("lines.txt")), "\r\nKopf\r\nNameWert\r\nSeite 2");
}

TEST_F(FileRendererTest, MeasuresByCharacters) {
  ThvFileRenderer renderer;
  TSize size;
  renderer.TextExtent("Grüße", -1, size);
  // Ten units per character: five characters give 50, although the text has seven bytes in UTF-8.
  EXPECT_EQ(size, (TSize{50, 10}));
  renderer.TextExtent("Grüße", 3, size);
  EXPECT_EQ(size, (TSize{30, 10}));
  // A count beyond the end measures the whole text, just as -1 does.
  renderer.TextExtent("Grüße", 99, size);
  EXPECT_EQ(size, (TSize{50, 10}));
  renderer.GetCharSize(size);
  EXPECT_EQ(size, (TSize{10, 10}));
  renderer.GetDeviceSheetSize(1, size);
  EXPECT_EQ(size, (TSize{800, 660}));
  renderer.GetSheetSize(1, size);
  EXPECT_EQ(size, (TSize{1000, 1000}));
  renderer.GetResolution(size);
  EXPECT_EQ(size, (TSize{254, 254}));
  renderer.SetFontName("Courier");
  renderer.SetFontSize(30);
  // The setters above have no effect: name, size and style stay fixed in this renderer.
  EXPECT_EQ(renderer.GetFontName(), "Font");
  EXPECT_EQ(renderer.GetFontSize(), 10);
  EXPECT_EQ(renderer.GetFontStyle(), 0);
}

TEST_F(FileRendererTest, HtmlFormatWritesNothingItself) {
  // Stands for a file that has already been written under the job's name; a full job in format 3
  // must leave its content untouched.
  QFile html(Path("job.html"));
  ASSERT_TRUE(html.open(QIODevice::WriteOnly));
  html.write("<html>von der Druckausgabe</html>");
  html.close();
  ThvFileRenderer renderer;
  renderer.FileName = Path("job.html").toStdString();
  renderer.FileFormat = 3;
  renderer.BeginDoc();
  renderer.BeginPage();
  renderer.TextOut("Text");
  renderer.MoveTo(0, 4);
  renderer.EndPage();
  renderer.EndDoc();
  EXPECT_EQ(ReadAll(Path("job.html")), "<html>von der Druckausgabe</html>");
}

TEST_F(FileRendererTest, AbandonedOrFailedJobsKeepTheEarlierFile) {
  {
    ThvFileRenderer renderer;
    renderer.FileName = Path("report.txt").toStdString();
    renderer.BeginDoc();
    renderer.TextOut("alt");
    renderer.EndDoc();
  }
  // A job stopped half-way, by Abandon or by the renderer going away.
  for (int way = 0; way < 2; ++way) {
    // The renderer lives inside the loop body, so in the second round its destructor alone ends
    // the unfinished job.
    ThvFileRenderer renderer;
    renderer.FileName = Path("report.txt").toStdString();
    renderer.BeginDoc();
    renderer.TextOut("neu und halb");
    if (way == 0) renderer.Abandon();
  }
  EXPECT_EQ(ReadAll(Path("report.txt")), "alt");
  // The listing includes hidden files, so a leftover temporary file would show up here.
  EXPECT_EQ(Files(), QStringList{QStringLiteral("report.txt")});
  // A folder that does not exist: refused at BeginDoc.
  ThvFileRenderer renderer;
  renderer.FileName = Path("fehlt/report.txt").toStdString();
  EXPECT_THROW(renderer.BeginDoc(), std::runtime_error);
  // The refused BeginDoc leaves no job open, so writing text has to fail too.
  EXPECT_THROW(renderer.TextOut("x"), std::runtime_error);
  EXPECT_EQ(Files(), QStringList{QStringLiteral("report.txt")});
  // The file name is UTF-8; the message leaves as Windows-1252, as every
  // layer's messages do.
  renderer.FileName = Path("fehlt").toStdString() + "/\xC3\x9C" "bersicht.txt";
  try {
    renderer.BeginDoc();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // Ü is the bytes C3 9C in UTF-8 and the single byte DC in Windows-1252. Searching up to the
    // closing quotation mark also checks that the name ends the quoted path.
    EXPECT_NE(std::string(e.what()).find("/\xDC" "bersicht.txt\""), std::string::npos) << e.what();
  }
}

}  // namespace
