// Decoding of fuzz bytes into display lists, and playing them.
//
// Layout: scale byte, units-per-inch byte, then up to 256 operations, each
// an operation byte (mod 10, in TDisplayOp's order) and its fields. Numbers
// are 4-byte little-endian floats, so NaN, infinities and huge values come
// for free; colours are 3 bytes; texts and names a length byte and bytes;
// pictures a 16-bit length and bytes.
#include "platform/print/tests/fuzz_display_list_play.h"

#include <QtCore/QBuffer>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPageSize>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/print/display_list.h"

namespace cvd::print::fuzzing {

namespace {

// The first byte of an input picks an entry by remainder, so reordering changes what stored inputs
// mean. 1.0 must stay first, because EncodeForFuzzing writes index 0 for it.
constexpr double kScales[] = {1.0, 0.5, 2.0, 0.01, 10.0, 96.0 / 254.0, 600.0 / 72.0, 1e-6};
constexpr double kUnitsPerInch[] = {72, 96, 254, 600, 25.4, 1};
constexpr size_t kMaxOps = 256;
// The count is taken modulo 65, so 64 itself can occur.
constexpr size_t kMaxPoints = 64;
constexpr size_t kMaxPictureBytes = 4096;

// Reads never fail: past the end every byte is 0, so any input, however short, decodes to
// something. The data is not copied and must outlive the reader.
class TReader {
 public:
  TReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // The bytes are copied as they lie in memory, the counterpart of PutNumber, and any bit pattern
  // is accepted.
  double Number() {
    uint8_t b[4];
    for (uint8_t& x : b) x = Byte();
    float f;
    std::memcpy(&f, b, 4);
    return f;
  }
  // Red and green are read in statements of their own to fix the order: bytes 12 34 56 in hex give
  // 0x123456.
  TColor Color() {
    const uint32_t r = Byte();
    const uint32_t g = Byte();
    return r << 16 | g << 8 | Byte();
  }
  std::vector<uint8_t> Bytes(size_t n) {
    // Cuts the request to what is left: with 10 bytes, position 8 and a request for 255, two bytes
    // are returned. The inner min keeps the unsigned subtraction from wrapping.
    n = std::min(n, size_ - std::min(pos_, size_));
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }
  // The result may be shorter than its length byte says and may hold zeros or invalid UTF-8.
  std::string Text() {
    const auto b = Bytes(Byte());
    return std::string(b.begin(), b.end());
  }
  TRectD Rect() {
    TRectD r;
    r.Left = Number();
    r.Top = Number();
    r.Right = Number();
    r.Bottom = Number();
    return r;
  }
  TPointD Point() {
    TPointD p;
    p.X = Number();
    p.Y = Number();
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The remainder makes every byte a valid kind. Fields must be read in the order TEncoder writes
// them, so a change to one needs the same change in the other.
TDisplayOp DecodeOp(uint8_t kind, TReader& in) {
  switch (kind % 10) {
    case 0: {
      TFontSpec f;
      f.Name = in.Text();
      f.Size = in.Number();
      f.Style = in.Byte() & 0x0F;
      f.Color = in.Color();
      return TSetFontOp{f};
    }
    case 1: {
      TPenSpec p;
      p.Color = in.Color();
      p.Width = in.Number();
      // The remainder keeps the cast within the five pen styles.
      p.Style = static_cast<TPenStyle>(in.Byte() % 5);
      return TSetPenOp{p};
    }
    case 2: {
      TBrushSpec b;
      b.Color = in.Color();
      b.Style = static_cast<TBrushStyle>(in.Byte() % 2);
      return TSetBrushOp{b};
    }
    case 3: {
      const TPointD from = in.Point();
      return TLineOp{from, in.Point()};
    }
    case 4: {
      TPolyLineOp op;
      const size_t n = in.Byte() % (kMaxPoints + 1);
      for (size_t i = 0; i < n; ++i) op.Points.push_back(in.Point());
      return op;
    }
    case 5: return TRectOp{in.Rect()};
    case 6: return TFillRectOp{in.Rect()};
    case 7: {
      // Flags precede the text in the input but follow it in TTextOp, so position and flags are
      // read into locals first.
      const TPointD pos = in.Point();
      const uint32_t flags = in.Byte();
      return TTextOp{pos, in.Text(), flags};
    }
    case 8: {
      const TRectD rect = in.Rect();
      const size_t n = (in.Byte() | in.Byte() << 8) % (kMaxPictureBytes + 1);
      // Keeps a few input bytes from claiming a huge raster: the byte limit is 1048576, just
      // enough for 512 x 512 pixels of four bytes.
      cvd::image::TRasterLimits limits;
      limits.MaxSide = 512;
      limits.MaxBytes = 512 * 512 * 4;
      return TImageOp{rect, std::make_shared<const cvd::image::TPicture>(
                                cvd::image::TPicture::FromBytes(in.Bytes(n), limits))};
    }
    // Only kind 9 arrives here; having it as the default makes every path return an operation. The
    // rectangle is read even when the clip is off, since the encoder always writes it.
    default: {
      const TRectD rect = in.Rect();
      return TClipOp{rect, (in.Byte() & 1) != 0};
    }
  }
}

// Turns Qt warnings and worse into an abort, so that a fuzzer sees them as a crash; debug and info
// messages are dropped.
void FatalQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  // Text of a script that needs OpenType shaping (Syriac, the Indic
  // scripts, Khmer, N'Ko) for which no installed font has the tables: Qt
  // says so while it looks for another font, then draws what it can. It
  // depends on the fonts of the machine, not on the list.
  if (message.contains(QStringLiteral("OpenType support missing for"))) return;
  std::fprintf(stderr, "Qt message while playing a display list: %s\n", message.toLocal8Bit().constData());
  std::abort();
}

}  // namespace

// Does nothing when an application already exists, so repeated calls are harmless; in that case
// the message handler is not installed here either.
void StartFuzzApplication() {
  if (QGuiApplication::instance()) return;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // A platform chosen by the caller is kept. Overwriting is needed for a variable that is set but
  // empty.
  if (!platform || !*platform) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QGuiApplication keeps references to argc and argv, so they must live as long as it does.
  static int argc = 1;
  static char name[] = "cvd_fuzz_display_list_play";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  // Gone before the process ends, as in any Qt program: its font database
  // hands fontconfig's caches back then.
  std::atexit([] {
    delete app;
    app = nullptr;
  });
  // After the start: what the platform says about its environment there
  // (a missing runtime folder, say) is no finding.
  qInstallMessageHandler(FatalQtMessages);
}

// Needs a running QGuiApplication, because drawing text uses its fonts. One list is dumped, then
// played onto an image and into a PDF; failures show as an abort or a crash. Empty input is valid:
// both header bytes read as 0, giving scale 1 and 72 units per inch, and an empty list is played.
void PlayFuzzInput(const uint8_t* data, size_t size) {
  TReader in(data, size);
  const double scale = kScales[in.Byte() % std::size(kScales)];
  const double upi = kUnitsPerInch[in.Byte() % std::size(kUnitsPerInch)];
  TDisplayList list(upi, 595, 842);
  // Each pass consumes at least the operation byte, so the loop ends with the input or after 256
  // operations.
  for (size_t i = 0; i < kMaxOps && !in.AtEnd(); ++i) list.Add(DecodeOp(in.Byte(), in));
  const std::string dump = list.Dump();
  // Even a list without operations has its header line.
  if (dump.empty()) std::abort();

  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    list.Play(painter, scale);
  }
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter pdf(&buffer);
  pdf.setResolution(72);
  pdf.setPageSize(QPageSize(QPageSize::A6));
  {
    // The painter must be gone before the buffer is checked, since ending it completes the PDF.
    QPainter painter(&pdf);
    list.Play(painter, scale);
  }
  if (!buffer.data().startsWith("%PDF")) std::abort();
}

namespace {

// Narrows to float, so a value such as 0.1 comes back only to float precision.
void PutNumber(std::vector<uint8_t>& out, double v) {
  const float f = static_cast<float>(v);
  uint8_t b[4];
  std::memcpy(b, &f, 4);
  out.insert(out.end(), b, b + 4);
}

void PutColor(std::vector<uint8_t>& out, TColor c) {
  out.push_back(static_cast<uint8_t>(c >> 16));
  out.push_back(static_cast<uint8_t>(c >> 8));
  out.push_back(static_cast<uint8_t>(c));
}

void PutText(std::vector<uint8_t>& out, const std::string& s) {
  // The length has to fit one byte; the cut may fall inside a UTF-8 character.
  const size_t n = std::min<size_t>(s.size(), 255);
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

void PutRect(std::vector<uint8_t>& out, const TRectD& r) {
  for (const double v : {r.Left, r.Top, r.Right, r.Bottom}) PutNumber(out, v);
}

// The leading number of each overload must match its case in DecodeOp. An operation type without
// an overload fails to compile in std::visit, but nothing forces a matching case or modulus in the
// decoder.
struct TEncoder {
  std::vector<uint8_t>& out;
  void operator()(const TSetFontOp& op) {
    out.push_back(0);
    PutText(out, op.Font.Name);
    PutNumber(out, op.Font.Size);
    out.push_back(op.Font.Style);
    PutColor(out, op.Font.Color);
  }
  void operator()(const TSetPenOp& op) {
    out.push_back(1);
    PutColor(out, op.Pen.Color);
    PutNumber(out, op.Pen.Width);
    out.push_back(static_cast<uint8_t>(op.Pen.Style));
  }
  void operator()(const TSetBrushOp& op) {
    out.push_back(2);
    PutColor(out, op.Brush.Color);
    out.push_back(static_cast<uint8_t>(op.Brush.Style));
  }
  void operator()(const TLineOp& op) {
    out.push_back(3);
    for (const double v : {op.From.X, op.From.Y, op.To.X, op.To.Y}) PutNumber(out, v);
  }
  void operator()(const TPolyLineOp& op) {
    out.push_back(4);
    // Without the cut the decoder's remainder would lose points: a count of 65 would come back as
    // 0.
    const size_t n = std::min(op.Points.size(), kMaxPoints);
    out.push_back(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) {
      PutNumber(out, op.Points[i].X);
      PutNumber(out, op.Points[i].Y);
    }
  }
  void operator()(const TRectOp& op) {
    out.push_back(5);
    PutRect(out, op.Rect);
  }
  void operator()(const TFillRectOp& op) {
    out.push_back(6);
    PutRect(out, op.Rect);
  }
  void operator()(const TTextOp& op) {
    out.push_back(7);
    PutNumber(out, op.Pos.X);
    PutNumber(out, op.Pos.Y);
    out.push_back(static_cast<uint8_t>(op.Flags));
    PutText(out, op.Text);
  }
  void operator()(const TImageOp& op) {
    out.push_back(8);
    PutRect(out, op.Rect);
    const std::vector<uint8_t> empty;
    // A missing picture is written as length 0, so it decodes as a picture made from no bytes, not
    // as a null pointer.
    const std::vector<uint8_t>& bytes = op.Picture ? op.Picture->Bytes : empty;
    const size_t n = std::min(bytes.size(), kMaxPictureBytes);
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  }
  void operator()(const TClipOp& op) {
    out.push_back(9);
    PutRect(out, op.Rect);
    out.push_back(op.Off ? 1 : 0);
  }
};

}  // namespace

// Turns a real list into an input for PlayFuzzInput. The page size is not stored; playing always
// uses 595 x 842.
std::vector<uint8_t> EncodeForFuzzing(const TDisplayList& list) {
  std::vector<uint8_t> out;
  out.push_back(0);  // scale 1
  // A resolution not in the table falls back to index 0, which is 72 units per inch.
  size_t upi = 0;
  for (size_t i = 0; i < std::size(kUnitsPerInch); ++i) {
    if (kUnitsPerInch[i] == list.UnitsPerInch()) upi = i;
  }
  out.push_back(static_cast<uint8_t>(upi));
  TEncoder encoder{out};
  size_t n = 0;
  for (const TDisplayOp& op : list.Ops()) {
    // Stops once 256 operations are written, as PlayFuzzInput would ignore the rest.
    if (n++ == kMaxOps) break;
    std::visit(encoder, op);
  }
  return out;
}

}  // namespace cvd::print::fuzzing
