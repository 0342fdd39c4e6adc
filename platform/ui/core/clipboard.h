// The clipboard with the platform's formats: text, and the bytes of a
// bitmap (a BMP file), a metafile and a wave sound. Windows reach it only
// through IClipboard, so that tests use a fake one.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace cvd::ui {

enum class TClipFormat { Text, Bitmap, Metafile, Wave };

class IClipboard {
 public:
  virtual ~IClipboard() = default;
  virtual QString Text() const = 0;
  // Replaces everything on the clipboard.
  virtual void SetText(const QString& text) = 0;
  virtual bool Has(TClipFormat format) const = 0;
  // Empty when the format is not there (for Text: the UTF-8 bytes).
  virtual std::vector<uint8_t> Bytes(TClipFormat format) const = 0;
  // Replaces everything on the clipboard.
  virtual void SetBytes(TClipFormat format, const std::vector<uint8_t>& bytes) = 0;
};

// The MIME type each format travels as.
const char* MimeTypeOf(TClipFormat format);

// Qt's clipboard (in-process everywhere; across processes where the
// platform has a clipboard).
std::unique_ptr<IClipboard> QtClipboard();

}  // namespace cvd::ui
