// The printer as printed output sees it, and the stand-in of the platform's
// printer: the print queues Qt knows plus the virtual printer "CorvoDB PDF".
//
// "CorvoDB PDF" writes <folder>/<Title>.pdf, where the folder is
// $CVD_PDF_DIR when set and not empty, else Documents/CorvoDB (created when
// missing), and the title is made a safe file name (SafeFileName). The PDF
// goes to a temporary file beside it, which EndDoc renames over the name:
// an aborted or failed job (a full disk, a printer freed while printing)
// leaves no partial file and keeps an earlier file of that name.
//
// Page metrics are device pixels of the printer; the PDF printer has no
// unprintable margins (physical offsets 0) and prints at PdfResolution
// (600 dpi unless set).
//
// States: idle -> BeginDoc -> printing (NewPage ...) -> EndDoc or Abort ->
// idle. Settings (printer, paper, orientation, resolution) change only when
// idle; calls out of order raise TPrinterError.
#pragma once

#include <QtGui/QPageLayout>
#include <QtGui/QPageSize>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/print/canvas.h"

namespace cvd::print {

// Made from UTF-8 (printer and file names come from Qt), its message is
// Windows-1252 as every layer's messages are.
class TPrinterError : public std::runtime_error {
 public:
  explicit TPrinterError(const std::string& utf8);
};

enum class TPrinterOrientation { poPortrait, poLandscape };

// The platform's paper codes (DMPAPER_...).
inline constexpr int kPaperLetter = 1;
inline constexpr int kPaperLegal = 5;
inline constexpr int kPaperA3 = 8;
inline constexpr int kPaperA4 = 9;
inline constexpr int kPaperA5 = 11;
inline constexpr int kPaperUser = 256;  // a size of its own, in 0.1 mm

// The codes this printer knows, ascending.
std::vector<int> PaperCodes();
// The page size of a paper code; nullopt for a code not known.
std::optional<QPageSize> PageSizeOfPaper(int code);
// The code of a page size; kPaperUser for a size without one.
int PaperOfPageSize(const QPageSize& size);

// Title as a file name: '/', '\' and control characters become '_', a
// leading '.' becomes '_' (no hidden files, no "." or ".."), it is cut to
// at most 200 bytes at a character boundary, and an empty name becomes
// "Dokument".
std::string SafeFileName(std::string_view title);

// What a renderer needs of a printer.
class TPrinter {
 public:
  virtual ~TPrinter() = default;
  virtual const std::string& Title() const = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void BeginDoc() = 0;
  virtual void NewPage() = 0;
  virtual void EndDoc() = 0;
  virtual void Abort() = 0;
  virtual bool Printing() const = 0;
  // The canvas of the page being printed, in device pixels.
  // Raises TPrinterError when not printing.
  virtual TCanvas& Canvas() = 0;
  virtual int32_t PageWidth() const = 0;
  virtual int32_t PageHeight() const = 0;
  virtual int32_t PpiX() const = 0;
  virtual int32_t PpiY() const = 0;
  virtual int32_t PhysicalOffsetX() const = 0;
  virtual int32_t PhysicalOffsetY() const = 0;
};

// One document on Printer for a scope: begun by the constructor, aborted
// by the destructor unless End completed it. A failure between the two
// leaves the printer idle and no partial document behind.
class TPrintDocument {
 public:
  // Raises what BeginDoc raises.
  explicit TPrintDocument(TPrinter& printer) : printer_(printer) { printer_.BeginDoc(); }
  ~TPrintDocument() {
    if (!ended_) printer_.Abort();
  }
  TPrintDocument(const TPrintDocument&) = delete;
  TPrintDocument& operator=(const TPrintDocument&) = delete;

  // Raises what EndDoc raises; the document is over either way.
  void End() {
    ended_ = true;
    printer_.EndDoc();
  }

 private:
  TPrinter& printer_;
  bool ended_ = false;
};

class TPrinterStandIn final : public TPrinter {
 public:
  static constexpr const char* kPdfPrinter = "CorvoDB PDF";

  TPrinterStandIn();
  // A job still running is aborted.
  ~TPrinterStandIn() override;
  TPrinterStandIn(const TPrinterStandIn&) = delete;
  TPrinterStandIn& operator=(const TPrinterStandIn&) = delete;

  // The queues of the system, then "CorvoDB PDF".
  static std::vector<std::string> Printers();
  const std::string& PrinterName() const { return printerName_; }
  // Raises TPrinterError for a name not in Printers().
  void SetPrinterName(const std::string& name);

  const std::string& Title() const override { return title_; }
  void SetTitle(const std::string& title) override { title_ = title; }
  // Raises TPrinterError when the file or the printer cannot be opened.
  void BeginDoc() override;
  void NewPage() override;
  // Raises TPrinterError when the document cannot be completed; nothing is
  // left behind then.
  void EndDoc() override;
  void Abort() override;
  bool Printing() const override;
  TCanvas& Canvas() override;

  int32_t PageWidth() const override;
  int32_t PageHeight() const override;
  int32_t PpiX() const override;
  int32_t PpiY() const override;
  int32_t PhysicalOffsetX() const override;
  int32_t PhysicalOffsetY() const override;
  int32_t PageNumber() const { return pageNumber_; }

  TPrinterOrientation Orientation() const { return orientation_; }
  void SetOrientation(TPrinterOrientation orientation);
  int PaperCode() const { return paperId_; }
  // Raises TPrinterError for an unknown code (kPaperUser included: use
  // SetCustomPaper).
  void SetPaperCode(int code);
  // Width and height in 0.1 mm, each 1 .. 100000.
  void SetCustomPaper(int32_t width, int32_t height);
  // Dots per inch, 72 .. 2400.
  void SetPdfResolution(int32_t dpi);
  // Where the PDF printer writes a document of Title.
  std::string PdfFileName() const;

  // Test hook: called before the file is opened (Open) and before the
  // finished PDF replaces the old file (Commit); true makes that step fail
  // as a full disk would.
  enum class TStep { Open, Commit };
  using TFaultHook = bool (*)(TStep step);
  TFaultHook SetFaultHook(TFaultHook hook);

 private:
  struct TJob;
  bool IsPdf() const { return printerName_ == kPdfPrinter; }
  QPageLayout Layout() const;
  void RequireIdle() const;
  bool Fails(TStep step) const { return faultHook_ != nullptr && faultHook_(step); }

  std::string printerName_;
  std::string title_;
  TPrinterOrientation orientation_ = TPrinterOrientation::poPortrait;
  int paperId_ = kPaperA4;
  QPageSize pageSize_;
  int32_t pdfResolution_ = 600;
  int32_t pageNumber_ = 0;
  std::unique_ptr<TJob> job_;
  TFaultHook faultHook_ = nullptr;
};

}  // namespace cvd::print
