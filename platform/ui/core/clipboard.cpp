// The Qt clipboard behind IClipboard.
#include "platform/ui/core/clipboard.h"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

namespace cvd::ui {

// Carries text and three kinds of binary data over Qt's clipboard, each format under a MIME type.
// Has, Bytes and SetBytes take that name from the same switch, so data stored for a format is
// looked up under the name it was stored with. The clipboard object keeps no state: each call asks
// QGuiApplication for the clipboard, so the application object must exist first.
const char* MimeTypeOf(TClipFormat format) {
  switch (format) {
    case TClipFormat::Text: return "text/plain";
    case TClipFormat::Bitmap: return "image/bmp";
    case TClipFormat::Metafile: return "application/x-cvd-wmf";
    case TClipFormat::Wave: return "audio/wav";
  }
  return "";
}

namespace {

class TQtClipboard : public IClipboard {
 public:
  QString Text() const override { return QGuiApplication::clipboard()->text(); }
  void SetText(const QString& text) override { QGuiApplication::clipboard()->setText(text); }
  bool Has(TClipFormat format) const override {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data != nullptr && data->hasFormat(QString::fromLatin1(MimeTypeOf(format)));
  }
  std::vector<uint8_t> Bytes(TClipFormat format) const override {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) return {};
    // A missing format gives an empty array, just as stored data of zero length does; Has tells
    // the two apart.
    const QByteArray bytes = data->data(QString::fromLatin1(MimeTypeOf(format)));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  void SetBytes(TClipFormat format, const std::vector<uint8_t>& bytes) override {
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(MimeTypeOf(format)),
                  QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    QGuiApplication::clipboard()->setMimeData(data);  // the clipboard owns it
  }
};

}  // namespace

std::unique_ptr<IClipboard> QtClipboard() { return std::make_unique<TQtClipboard>(); }

}  // namespace cvd::ui
