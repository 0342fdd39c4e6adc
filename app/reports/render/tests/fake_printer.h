// A printer of any resolution, page size and offsets that keeps what is
// printed on it as display lists (one per page).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/print/printer.h"

namespace cvd::reports::fake {

// Imitates a printer in memory by recording each page and storing its dump under the current
// document. An existing canvas_ means that a page is open and a job is running; Printing, Canvas
// and the page changes all depend on it. BeginDoc adds a document and opens its first page,
// NewPage closes one page and opens the next, and EndDoc closes the last.
class TListPrinter final : public cvd::print::TPrinter {
 public:
  TListPrinter(int32_t ppi, int32_t width, int32_t height, int32_t offsetX = 0, int32_t offsetY = 0)
      : ppi_(ppi), width_(width), height_(height), offsetX_(offsetX), offsetY_(offsetY) {}

  const std::string& Title() const override { return title_; }
  void SetTitle(const std::string& title) override { title_ = title; }
  void BeginDoc() override {
    if (canvas_) throw cvd::print::TPrinterError("Printing in progress");
    documents_.emplace_back();
    StartPage();
  }
  void NewPage() override {
    // Throws when no job is running, before a new page could be opened outside a document.
    FinishPage();
    StartPage();
  }
  void EndDoc() override { FinishPage(); }
  // Drops the open page without a dump; pages finished earlier stay in documents_.
  void Abort() override { canvas_.reset(); }
  bool Printing() const override { return canvas_ != nullptr; }
  cvd::print::TCanvas& Canvas() override {
    if (!canvas_) throw cvd::print::TPrinterError("Printing not in progress");
    return *canvas_;
  }
  int32_t PageWidth() const override { return width_; }
  int32_t PageHeight() const override { return height_; }
  int32_t PpiX() const override { return ppi_; }
  int32_t PpiY() const override { return ppi_; }
  int32_t PhysicalOffsetX() const override { return offsetX_; }
  int32_t PhysicalOffsetY() const override { return offsetY_; }

  // Every document printed: its pages as dumps.
  const std::vector<std::vector<std::string>>& Documents() const { return documents_; }

 private:
  void StartPage() {
    canvas_ = std::make_unique<cvd::print::TRecordingCanvas>(
        ppi_, width_, height_, std::make_shared<cvd::print::TDeviceMetrics>(ppi_, ppi_, ppi_));
  }
  void FinishPage() {
    if (!canvas_) throw cvd::print::TPrinterError("Printing not in progress");
    // back() is valid here because a canvas only comes into being after BeginDoc has added a
    // document.
    documents_.back().push_back(canvas_->TakeList().Dump());
    canvas_.reset();
  }

  int32_t ppi_, width_, height_, offsetX_, offsetY_;
  std::string title_;
  std::unique_ptr<cvd::print::TRecordingCanvas> canvas_;
  std::vector<std::vector<std::string>> documents_;
};

}  // namespace cvd::reports::fake
