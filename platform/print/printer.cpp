// The printer stand-in.
//
//   paper codes     the platform's codes <-> QPageSize
//   file names      SafeFileName, the PDF folder
//   TPrinterStandIn settings, metrics, the job (PDF through QSaveFile, or a
//                   system queue through QPrinter)
#include "platform/print/printer.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtGui/QPageLayout>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtPrintSupport/QPrinter>
#include <QtPrintSupport/QPrinterInfo>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/os/special_folder.h"
#include "platform/os/text_codec.h"

namespace cvd::print {

// Takes UTF-8 and stores the converted text, so what() returns the result of Utf8ToAnsi and
// callers here pass plain UTF-8.
TPrinterError::TPrinterError(const std::string& utf8) : std::runtime_error(os::Utf8ToAnsi(utf8)) {}

// ---------------------------------------------------------------- paper codes

namespace {

struct TPaper {
  int code;
  QPageSize::PageSizeId id;
};

// The papers of report pages (their sizes in 0.1 mm: A3 2970 x 4200, A4
// 2100 x 2970, A5 1480 x 2100, B4 2500 x 3540, B5 1820 x 2570, quarto
// 2150 x 2750, the envelopes, the Japanese postcard 1000 x 1480) and the
// common office sizes.
constexpr TPaper kPapers[] = {
    {kPaperLetter, QPageSize::Letter},   {kPaperLegal, QPageSize::Legal},
    {kPaperA3, QPageSize::A3},           {kPaperA4, QPageSize::A4},
    {kPaperA5, QPageSize::A5},           {12, QPageSize::B4},
    {13, QPageSize::JisB5},              {15, QPageSize::Quarto},
    {27, QPageSize::EnvelopeDL},         {28, QPageSize::EnvelopeC5},
    {29, QPageSize::EnvelopeC3},         {30, QPageSize::EnvelopeC4},
    {31, QPageSize::EnvelopeC6},         {32, QPageSize::EnvelopeC65},
    {33, QPageSize::EnvelopeB4},         {34, QPageSize::EnvelopeB5},
    {35, QPageSize::EnvelopeB6},         {36, QPageSize::EnvelopeItalian},
    {43, QPageSize::Postcard},
};

}  // namespace

// Sorted here, so the rows of kPapers may stand in any order.
std::vector<int> PaperCodes() {
  std::vector<int> codes;
  for (const TPaper& p : kPapers) codes.push_back(p.code);
  std::sort(codes.begin(), codes.end());
  return codes;
}

std::optional<QPageSize> PageSizeOfPaper(int code) {
  for (const TPaper& p : kPapers) {
    if (p.code == code) return QPageSize(p.id);
  }
  return std::nullopt;
}

// Compares Qt's size ids, not dimensions; a size that Qt did not match to a standard paper ends as
// kPaperUser.
int PaperOfPageSize(const QPageSize& size) {
  for (const TPaper& p : kPapers) {
    if (size.id() == p.id) return p.code;
  }
  return kPaperUser;
}

// ---------------------------------------------------------------- file names

std::string SafeFileName(std::string_view title) {
  std::string name;
  for (const char ch : title) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Bytes of 0x80 and above are kept, so UTF-8 letters survive. Each replaced byte becomes one
    // underscore: "a/b" turns into "a_b".
    name += (c < 0x20 || c == 0x7F || c == '/' || c == '\\') ? '_' : ch;
  }
  // Keeps the result from being a hidden file or a folder reference: ".." becomes "_.".
  if (!name.empty() && name[0] == '.') name[0] = '_';
  constexpr size_t kLongest = 200;
  if (name.size() > kLongest) {
    // name[cut] is the first byte to be dropped. If a two-byte character lies at 199 and 200, cut
    // moves back to 199 and the whole character goes.
    size_t cut = kLongest;
    // Back to the start of a character: never half a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  if (name.empty()) name = "Dokument";
  return name;
}

namespace {

// A CVD_PDF_DIR that is set but empty counts as unset. Throws when the Documents folder is needed
// and unknown, so PdfFileName and BeginDoc can throw as well.
QString PdfFolder() {
  const char* env = std::getenv("CVD_PDF_DIR");
  if (env && *env) return QString::fromUtf8(env);
  const std::string documents = cvd::os::SpecialFolder(cvd::os::TSpecialFolder::Documents);
  if (documents.empty()) throw TPrinterError("No folder for PDF files: the home folder is unknown.");
  return QString::fromUtf8(documents.c_str()) + QStringLiteral("/CorvoDB");
}

}  // namespace

// ---------------------------------------------------------------- TPrinterStandIn

// A running job: the PDF (its temporary file and writer) or a queue's
// printer, the painter on it and the canvas over the painter. Members are
// destroyed in reverse: canvas, painter, then the device.
struct TPrinterStandIn::TJob {
  std::unique_ptr<QSaveFile> file;
  std::unique_ptr<QPdfWriter> pdf;
  std::unique_ptr<QPrinter> printer;
  QString fileName;
  QPainter painter;
  std::unique_ptr<TPainterCanvas> canvas;

  // BeginDoc creates either pdf or printer, never both, so a missing pdf means that printer is
  // set.
  QPaintDevice* Device() { return pdf ? static_cast<QPaintDevice*>(pdf.get()) : printer.get(); }
};

TPrinterStandIn::TPrinterStandIn() : pageSize_(QPageSize::A4) {
  const QString system = QPrinterInfo::defaultPrinterName();
  printerName_ = system.isEmpty() ? kPdfPrinter : system.toStdString();
}

// A job still running is dropped, not finished; only EndDoc commits a PDF.
TPrinterStandIn::~TPrinterStandIn() {
  if (job_) Abort();
}

// Asks the system on every call and puts the PDF printer last, so the result is never empty.
std::vector<std::string> TPrinterStandIn::Printers() {
  std::vector<std::string> names;
  for (const QString& name : QPrinterInfo::availablePrinterNames()) names.push_back(name.toStdString());
  names.emplace_back(kPdfPrinter);
  return names;
}

// Guards the setters below and BeginDoc. Settings stay fixed while a job runs, so they keep
// describing the device that the job was started with.
void TPrinterStandIn::RequireIdle() const {
  if (job_) throw TPrinterError("Printing in progress");
}

void TPrinterStandIn::SetPrinterName(const std::string& name) {
  RequireIdle();
  const std::vector<std::string> names = Printers();
  // The name must match exactly; a refused one leaves the current printer in place.
  if (std::find(names.begin(), names.end(), name) == names.end())
    throw TPrinterError("Printer \"" + name + "\" not found.");
  printerName_ = name;
}

void TPrinterStandIn::SetOrientation(TPrinterOrientation orientation) {
  RequireIdle();
  orientation_ = orientation;
}

void TPrinterStandIn::SetPaperCode(int code) {
  RequireIdle();
  const std::optional<QPageSize> size = PageSizeOfPaper(code);
  // Checked before either member changes, so that paperId_ and pageSize_ keep naming the same
  // paper.
  if (!size) throw TPrinterError("Unknown paper code " + std::to_string(code) + ".");
  paperId_ = code;
  pageSize_ = *size;
}

void TPrinterStandIn::SetCustomPaper(int32_t width, int32_t height) {
  RequireIdle();
  // Width and height are in 0.1 mm, so the range runs from 0.1 mm to 10 m.
  if (width < 1 || height < 1 || width > 100000 || height > 100000)
    throw TPrinterError("Paper size out of range.");
  pageSize_ = QPageSize(QSizeF(width / 10.0, height / 10.0), QPageSize::Millimeter, QString(),
                        QPageSize::ExactMatch);
  // With ExactMatch Qt recognises standard papers: 2100 x 2970 is 210 x 297 mm and gets the code
  // of A4, while 2100 x 2971 gets kPaperUser.
  paperId_ = PaperOfPageSize(pageSize_);
}

void TPrinterStandIn::SetPdfResolution(int32_t dpi) {
  RequireIdle();
  if (dpi < 72 || dpi > 2400) throw TPrinterError("Resolution out of range.");
  pdfResolution_ = dpi;
}

// Worked out anew from the folder and title on each call. A running job keeps the name it started
// with in TJob::fileName.
std::string TPrinterStandIn::PdfFileName() const {
  return (PdfFolder() + QLatin1Char('/') + QString::fromStdString(SafeFileName(title_)) +
          QStringLiteral(".pdf"))
      .toStdString();
}

// Without margins the paint rectangle is the whole sheet, which agrees with the physical offsets
// of 0 reported for PDF.
QPageLayout TPrinterStandIn::Layout() const {
  return QPageLayout(pageSize_,
                     orientation_ == TPrinterOrientation::poLandscape ? QPageLayout::Landscape
                                                                      : QPageLayout::Portrait,
                     QMarginsF(0, 0, 0, 0));
}

namespace {

// Serves both the job and the measurements taken while idle, so both see the same settings. Only
// size and orientation are taken from the layout; its zero margins are not passed on to the
// printer.
std::unique_ptr<QPrinter> MakeQueuePrinter(const std::string& name, const QPageLayout& layout) {
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer->setPrinterName(QString::fromStdString(name));
  printer->setPageSize(layout.pageSize());
  printer->setPageOrientation(layout.orientation());
  return printer;
}

}  // namespace

// Builds the job in a local variable and moves it to job_ only once painting has begun. An
// exception on the way therefore leaves the object idle and the page number unchanged.
void TPrinterStandIn::BeginDoc() {
  RequireIdle();
  auto job = std::make_unique<TJob>();
  if (IsPdf()) {
    job->fileName = QString::fromStdString(PdfFileName());
    const QString folder = QFileInfo(job->fileName).absolutePath();
    if (Fails(TStep::Open) || !QDir().mkpath(folder))
      throw TPrinterError("Cannot create file \"" + job->fileName.toStdString() + "\".");
    // QSaveFile writes to a temporary file and replaces the target only on commit, so an earlier
    // PDF of the same name survives a job that fails or is aborted.
    job->file = std::make_unique<QSaveFile>(job->fileName);
    if (!job->file->open(QIODevice::WriteOnly))
      throw TPrinterError("Cannot create file \"" + job->fileName.toStdString() + "\". " +
                          job->file->errorString().toStdString());
    job->pdf = std::make_unique<QPdfWriter>(job->file.get());
    // Resolution and layout are set before the painter begins, because the first page is started
    // with them.
    job->pdf->setResolution(pdfResolution_);
    job->pdf->setPageLayout(Layout());
    job->pdf->setTitle(QString::fromStdString(title_));
    job->pdf->setCreator(QStringLiteral("CorvoDB"));
  } else {
    job->printer = MakeQueuePrinter(printerName_, Layout());
    job->printer->setDocName(QString::fromStdString(title_));
  }
  if (!job->painter.begin(job->Device())) {
    if (job->file) job->file->cancelWriting();
    throw TPrinterError("Cannot start printing on \"" + printerName_ + "\".");
  }
  job->canvas = std::make_unique<TPainterCanvas>(job->painter);
  job_ = std::move(job);
  pageNumber_ = 1;
}

void TPrinterStandIn::NewPage() {
  if (!job_) throw TPrinterError("Printing not in progress");
  // The painter stays active across pages; only the device advances. If that fails, the job goes
  // on existing and the caller still has to end or abort it.
  const bool ok = job_->pdf ? job_->pdf->newPage() : job_->printer->newPage();
  if (!ok) throw TPrinterError("Cannot start a new page.");
  // The device starts the new page in its default state.
  job_->canvas = std::make_unique<TPainterCanvas>(job_->painter);
  ++pageNumber_;
}

void TPrinterStandIn::EndDoc() {
  if (!job_) throw TPrinterError("Printing not in progress");
  // Taken out of job_ first, so the object is idle again even when one of the errors below is
  // thrown.
  std::unique_ptr<TJob> job = std::move(job_);
  pageNumber_ = 0;
  // The canvas holds a reference to the painter and goes before the painter ends.
  job->canvas.reset();
  // The PDF engine writes the document out when the painter ends.
  const bool ended = job->painter.end();
  if (!job->file) {
    if (!ended) throw TPrinterError("Printing on \"" + printerName_ + "\" failed.");
    return;
  }
  // After cancelWriting, commit returns false, so a failed painter and a failed commit both leave
  // through the one error below.
  if (!ended || Fails(TStep::Commit)) job->file->cancelWriting();
  // The writer points to the file as its output, so it is destroyed before the file is committed
  // and closed.
  job->pdf.reset();
  if (!job->file->commit()) {
    throw TPrinterError("Cannot write file \"" + job->fileName.toStdString() + "\". " +
                        job->file->errorString().toStdString());
  }
}

// Does nothing when idle. Writing is cancelled and the queue told to abort before the painter
// ends, because ending it would otherwise complete the document.
void TPrinterStandIn::Abort() {
  if (!job_) return;
  std::unique_ptr<TJob> job = std::move(job_);
  pageNumber_ = 0;
  job->canvas.reset();
  if (job->file) job->file->cancelWriting();
  if (job->printer) job->printer->abort();
  job->painter.end();
  // The save file, dropped without a commit, removes its temporary file.
}

bool TPrinterStandIn::Printing() const { return job_ != nullptr; }

// The reference holds only until the next NewPage, EndDoc or Abort, each of which destroys this
// canvas. Fetch it again for every page.
TCanvas& TPrinterStandIn::Canvas() {
  if (!job_) throw TPrinterError("Printing not in progress");
  return *job_->canvas;
}

// A running job answers from its device. While idle, a PDF page is computed from the layout and
// the chosen resolution, and a queue is asked through a temporary printer made for this one call.
int32_t TPrinterStandIn::PageWidth() const {
  if (job_) return job_->Device()->width();
  if (IsPdf()) return Layout().paintRectPixels(pdfResolution_).width();
  return MakeQueuePrinter(printerName_, Layout())->width();
}

int32_t TPrinterStandIn::PageHeight() const {
  if (job_) return job_->Device()->height();
  if (IsPdf()) return Layout().paintRectPixels(pdfResolution_).height();
  return MakeQueuePrinter(printerName_, Layout())->height();
}

int32_t TPrinterStandIn::PpiX() const {
  if (job_) return job_->Device()->logicalDpiX();
  if (IsPdf()) return pdfResolution_;
  return MakeQueuePrinter(printerName_, Layout())->logicalDpiX();
}

int32_t TPrinterStandIn::PpiY() const {
  if (job_) return job_->Device()->logicalDpiY();
  if (IsPdf()) return pdfResolution_;
  return MakeQueuePrinter(printerName_, Layout())->logicalDpiY();
}

namespace {

// The distance from the corner of the sheet to the printable area, in device pixels: a page
// rectangle starting at 100 on paper starting at 0 gives 100.
QPoint QueueOffset(const QPrinter& printer) {
  return printer.pageRect(QPrinter::DevicePixel).topLeft().toPoint() -
         printer.paperRect(QPrinter::DevicePixel).topLeft().toPoint();
}

}  // namespace

int32_t TPrinterStandIn::PhysicalOffsetX() const {
  // Tested before job_, because a PDF job has no printer to dereference below.
  if (IsPdf()) return 0;
  if (job_) return QueueOffset(*job_->printer).x();
  return QueueOffset(*MakeQueuePrinter(printerName_, Layout())).x();
}

int32_t TPrinterStandIn::PhysicalOffsetY() const {
  if (IsPdf()) return 0;
  if (job_) return QueueOffset(*job_->printer).y();
  return QueueOffset(*MakeQueuePrinter(printerName_, Layout())).y();
}

// Returns the hook that was set before, so a caller can put it back afterwards.
TPrinterStandIn::TFaultHook TPrinterStandIn::SetFaultHook(TFaultHook hook) {
  return std::exchange(faultHook_, hook);
}

}  // namespace cvd::print
