// The PDF export: pages played on a QPdfWriter into memory, then written.
#include "platform/report/export/pdf_export.h"

#include <QtCore/QBuffer>
#include <QtGui/QPageLayout>
#include <QtGui/QPageSize>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <algorithm>
#include <cmath>

namespace cvd::report {

namespace {

// Qt refuses page sizes it cannot hold; a damaged list falls back to A4
// rather than failing the whole document.
QPageLayout LayoutOf(const cvd::print::TDisplayList& page) {
  const double mmPerUnit = 25.4 / page.UnitsPerInch();
  double width = page.PageWidth() * mmPerUnit;
  double height = page.PageHeight() * mmPerUnit;
  // The range test is negated so that NaN, which fails every comparison, takes the fallback as
  // well.
  if (!(width >= 1 && width <= 10000 && height >= 1 && height <= 10000)) {
    width = 210;
    height = 297;
  }
  // The size is given short side first and the orientation turns it: a page of 297 x 210 mm
  // becomes 210 x 297 with Landscape. A square page counts as portrait.
  const bool landscape = width > height;
  const QPageSize size(QSizeF(std::min(width, height), std::max(width, height)),
                       QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
  return QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                     QMarginsF(0, 0, 0, 0));
}

}  // namespace

std::string TPdfExport::Render(std::span<const cvd::print::TDisplayList> pages,
                               const std::string& title) const {
  if (Resolution < 72 || Resolution > 2400) throw TExportError("PDF resolution out of range.");
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setResolution(Resolution);
    writer.setTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    writer.setCreator(QStringLiteral("CorvoDB"));
    // The first layout must be set before the painter begins, because that opens the first page;
    // later layouts are set just before newPage for the same reason.
    if (!pages.empty()) writer.setPageLayout(LayoutOf(pages.front()));
    // Declared after the writer, so that when an exception leaves this block the painter is
    // destroyed while its device still exists.
    QPainter painter;
    if (!painter.begin(&writer)) throw TExportError("Cannot start the PDF document.");
    for (size_t i = 0; i < pages.size(); ++i) {
      const cvd::print::TDisplayList& page = pages[i];
      if (i > 0) {
        writer.setPageLayout(LayoutOf(page));
        if (!writer.newPage()) throw TExportError("Cannot start a new PDF page.");
      }
      // Device dots per list unit: a list of 300 units per inch at Resolution 600 is played at
      // scale 2.
      page.Play(painter, Resolution / page.UnitsPerInch());
    }
    // The writer completes the document when the painter ends.
    if (!painter.end()) throw TExportError("Cannot complete the PDF document.");
  }
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void TPdfExport::ExportPages(std::span<const cvd::print::TDisplayList> pages,
                             const std::string& fileName, const std::string& title) {
  // Render finishes before the file is touched, so an error while drawing leaves an earlier file
  // alone.
  WriteExportFile(fileName, Render(pages, title));
}

}  // namespace cvd::report
