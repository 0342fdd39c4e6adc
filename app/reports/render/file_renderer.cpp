// ThvFileRenderer: the text file, its code pages and its line breaks.
#include "app/reports/render/file_renderer.h"

#include <QtCore/QSaveFile>
#include <limits>
#include <stdexcept>

#include "platform/os/text_codec.h"

namespace cvd::reports {

namespace {

constexpr int32_t kDosText = 1;
constexpr int32_t kHtml = 3;

// Messages leave as Windows-1252, as every layer's do; the file name and
// Qt's error text are UTF-8.
std::runtime_error FileError(const std::string& utf8) { return std::runtime_error(cvd::os::Utf8ToAnsi(utf8)); }

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "Grüße" has 7 bytes and 5
// characters.
int64_t CharacterCount(const std::string& text) {
  int64_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

ThvFileRenderer::ThvFileRenderer(cvd::db::TComponent* owner) : ThvRenderer(owner) {}

ThvFileRenderer::~ThvFileRenderer() { Abandon(); }

// A document still open is dropped first. file_ is set only once opening has succeeded, so after
// an exception no document is open. For HTML no file is created and EndDoc has nothing to do.
void ThvFileRenderer::BeginDoc() {
  Abandon();
  column_ = 0;
  line_ = 0;
  if (FileFormat == kHtml) return;
  auto file = std::make_unique<QSaveFile>(QString::fromStdString(FileName));
  if (FileName.empty() || !file->open(QIODevice::WriteOnly)) {
    throw FileError("Cannot create file \"" + FileName + "\". " + file->errorString().toStdString());
  }
  file_ = std::move(file);
}

void ThvFileRenderer::EndDoc() {
  if (!file_) return;
  // Taken out of the member first, so the document counts as closed even if the commit fails and
  // raises.
  std::unique_ptr<QSaveFile> file = std::move(file_);
  if (!file->commit()) {
    throw FileError("Cannot write file \"" + FileName + "\". " + file->errorString().toStdString());
  }
}

void ThvFileRenderer::Abandon() {
  if (!file_) return;
  // Dropped without a commit, the save file removes its temporary file.
  file_->cancelWriting();
  file_.reset();
}

// Without this reset a page starting at the same height as the last one would get no line break.
void ThvFileRenderer::BeginPage() {
  column_ = 0;
  line_ = 0;
}

void ThvFileRenderer::Write(const std::string& bytes) {
  if (FileFormat == kHtml) return;
  if (!file_) throw FileError("The file \"" + FileName + "\" is not open: BeginDoc was not called.");
  if (file_->write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
    throw FileError("Cannot write file \"" + FileName + "\". " + file_->errorString().toStdString());
  }
}

void ThvFileRenderer::TextOut(const std::string& text) {
  if (text.empty()) return;
  // DOS text takes two steps, UTF-8 to 1252 and then to 850. Both are single-byte code pages, so
  // the byte count is also the column advance.
  std::string bytes = cvd::os::Utf8ToAnsi(text);
  if (FileFormat == kDosText) bytes = cvd::os::AnsiToOem(bytes);
  Write(bytes);
  const int64_t column = int64_t{column_} + static_cast<int64_t>(bytes.size());
  column_ = static_cast<int32_t>(std::min<int64_t>(column, std::numeric_limits<int32_t>::max()));
}

void ThvFileRenderer::MoveTo(int32_t, int32_t y) {
  // A move down gives one break however far it goes; staying level or moving up gives none.
  if (y <= line_) return;
  Write("\r\n");
  line_ = y;
}

void ThvFileRenderer::TextExtent(const std::string& text, int32_t count, cvd::printout::TSize& size) {
  int64_t chars = CharacterCount(text);
  // A negative count measures the whole text; 3 characters of "Grüße" measure 30 by 10.
  if (count >= 0) chars = std::min<int64_t>(chars, count);
  size = {static_cast<int32_t>(std::min<int64_t>(chars * 10, std::numeric_limits<int32_t>::max())), 10};
}

}  // namespace cvd::reports
