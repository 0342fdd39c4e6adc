// The renderer of a job's output to a text file: the texts in the order the
// job writes them, one line break wherever the job moves down.
//
// FileFormat 1 writes DOS text (code page 850), 3 writes nothing itself
// (the print output writes the HTML file of that name), any other value
// Windows text (code page 1252). Characters without a form in the code
// page become '?'.
//
// The file is written to a temporary file beside FileName, which EndDoc
// renames over it: a job that fails or is abandoned leaves no partial file
// and keeps an earlier file of that name. Measuring is by characters: 10
// units each, cells of 10 x 10, a sheet of 800 x 660.
#pragma once

#include <memory>
#include <string>

#include "modules/printout/renderer.h"

class QSaveFile;

namespace cvd::reports {

class ThvFileRenderer : public cvd::printout::ThvRenderer {
 public:
  explicit ThvFileRenderer(cvd::db::TComponent* owner = nullptr);
  // A document still open is abandoned.
  ~ThvFileRenderer() override;

  std::string FileName;
  int32_t FileFormat = 0;

  std::string GetFontName() override { return "Font"; }
  void SetFontName(const std::string&) override {}
  int32_t GetFontSize() override { return 10; }
  void SetFontSize(int32_t) override {}
  cvd::printout::TFontStyles GetFontStyle() override { return 0; }
  void SetFontStyle(cvd::printout::TFontStyles) override {}
  void GetPosition(cvd::printout::TPoint& point) override { point = {column_, line_}; }
  // Raises std::runtime_error when no document is open or writing fails.
  void TextOut(const std::string& text) override;
  void DrawGraphic(const cvd::image::TPicture&, int32_t, int32_t) override {}
  void MoveTo(int32_t x, int32_t y) override;
  void LineTo(int32_t, int32_t) override {}
  void TextExtent(const std::string& text, int32_t count, cvd::printout::TSize& size) override;
  void GetCharSize(cvd::printout::TSize& size) override { size = {10, 10}; }
  void GetDeviceSheetSize(int, cvd::printout::TSize& size) override { size = {800, 660}; }
  // Raises std::runtime_error when the file cannot be created.
  void BeginDoc() override;
  // Raises std::runtime_error when the file cannot be completed.
  void EndDoc() override;
  void BeginPage() override;
  int32_t EndPage() override { return 0; }

  // Drops an open document: its temporary file goes, an earlier file stays.
  void Abandon();

 private:
  void Write(const std::string& bytes);

  std::unique_ptr<QSaveFile> file_;
  int32_t column_ = 0;
  int32_t line_ = 0;
};

}  // namespace cvd::reports
