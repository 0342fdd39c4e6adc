// The engine on the fonts the PDF draws with: a stretched memo wrapped with
// Qt's metrics of Liberation Sans keeps every line inside the memo, as
// poppler reads the words back from the PDF (within 0.5 mm).
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include "platform/report/engine/engine.h"
#include "platform/report/export/pdf_export.h"

namespace cvd::report {
namespace {

TEST(ReportOnDeviceFonts, WrappedLinesStayInsideTheirMemo) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  cvd::db::TComponent owner;
  TfrReport report(&owner);
  TfrPage& page = report.AddPage();
  page.pgMargins = {36, 36, 36, 36};
  auto band = std::make_unique<TfrBandView>();
  band->BandType = TfrBandType::btReportTitle;
  band->Flags = flStretched;
  band->SetBounds(36, 36, 684, 20);
  page.Add(std::move(band));
  // 60 mm wide at 72, 10 mm from the left margin.
  auto memo = std::make_unique<TfrMemoView>();
  memo->SetBounds(72, 36, 216, 20);
  memo->Font.Name = "Liberation Sans";
  memo->Font.Size = 11;
  memo->Memo = {
      "Der Bericht bricht lange Zeilen zwischen den W\xF6rtern um, so dass jede Zeile in ihrem "
      "Feld "
      "bleibt, auch wenn die Schrift breiter ist als gedacht: Donaudampfschifffahrtsgesellschaft."};
  page.Add(std::move(memo));
  constexpr double kUnitsPerInch = kUnitsPerMm * 25.4;
  const auto metrics = std::make_shared<cvd::print::TDeviceMetrics>(kUnitsPerInch, 254, 254);
  TfrEngine engine(metrics);
  report.SetEngine(&engine);
  ASSERT_TRUE(report.PrepareReport()) << report.ErrorText;
  const TPreparedReport* prepared = PreparedPagesOf(report);
  ASSERT_NE(prepared, nullptr);
  ASSERT_EQ(prepared->Count(), 1);

  // Every line within the memo (20 mm .. 80 mm, less the 2-unit pads).
  cvd::print::TFontSpec font;
  int lines = 0;
  for (const auto& op : prepared->Pages[0].Ops()) {
    if (const auto* f = std::get_if<cvd::print::TSetFontOp>(&op)) font = f->Font;
    const auto* text = std::get_if<cvd::print::TTextOp>(&op);
    if (!text) continue;
    ++lines;
    EXPECT_GE(text->Pos.X, 20.0);
    EXPECT_LE(text->Pos.X + metrics->Width(font, text->Text) / kUnitsPerMm, 80.0) << text->Text;
  }
  EXPECT_GE(lines, 4);

  TPdfExport pdf;
  pdf.Resolution = 254;
  const std::string path = dir.filePath(QStringLiteral("schrift.pdf")).toStdString();
  report.ExportTo(pdf, path);
  QProcess poppler;
  poppler.start(QStringLiteral("pdftotext"),
                {QStringLiteral("-bbox"), QString::fromStdString(path), QStringLiteral("-")});
  ASSERT_TRUE(poppler.waitForFinished(60000));
  const QString bbox = QString::fromUtf8(poppler.readAllStandardOutput());
  const QRegularExpression word(
      QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\""));
  constexpr double kPointsPerMm = 72 / 25.4;
  int words = 0;
  for (auto it = word.globalMatch(bbox); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    ++words;
    EXPECT_GE(m.captured(1).toDouble(), (20.0 - 0.5) * kPointsPerMm);
    EXPECT_LE(m.captured(2).toDouble(), (80.0 + 0.5) * kPointsPerMm);
  }
  EXPECT_GE(words, 20);
}

}  // namespace
}  // namespace cvd::report
