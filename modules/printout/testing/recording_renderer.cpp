// The recording renderer: one line per call, measured in fixed cells.
#include "modules/printout/testing/recording_renderer.h"

#include <cstdio>

namespace cvd::printout::testing {

namespace {

// Stands in for a page device by writing a log entry for each renderer call. Text is measured in
// fixed square cells, so the log does not depend on installed fonts. Font, style and position are
// kept as they are set; TextOut moves the position on, and later entries show where drawing would
// happen. Dump joins the entries for comparison as one text.
constexpr int32_t kCell = 10;

// Code points of UTF-8 text.
int32_t CodePoints(const std::string& text) {
  // Bytes of the form 10xxxxxx continue a character and are not counted: C3 A9 is one character,
  // as only C3 counts.
  int32_t n = 0;
  for (const unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  // The unsigned type matters: as negative values, bytes from 0x80 up would pass the test for
  // control characters. They are copied unchanged, while a line feed becomes \x0a and keeps the
  // entry on one line.
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 32) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::string Num(int64_t v) { return std::to_string(v); }

}  // namespace

std::string TRecordingRenderer::Dump() const {
  std::string out;
  // Each entry ends in a line feed, the last one too; an empty log gives an empty text.
  for (const std::string& line : Log) out += line + "\n";
  return out;
}

std::string TRecordingRenderer::GetFontName() {
  // Reading the font is logged as well, so an added getter call changes the recorded output.
  Log.push_back("GetFontName");
  return fontName_;
}
void TRecordingRenderer::SetFontName(const std::string& name) {
  Log.push_back("SetFontName " + Quoted(name));
  fontName_ = name;
}
int32_t TRecordingRenderer::GetFontSize() {
  Log.push_back("GetFontSize");
  return fontSize_;
}
void TRecordingRenderer::SetFontSize(int32_t size) {
  Log.push_back("SetFontSize " + Num(size));
  fontSize_ = size;
}
TFontStyles TRecordingRenderer::GetFontStyle() {
  Log.push_back("GetFontStyle");
  return style_;
}
void TRecordingRenderer::SetFontStyle(TFontStyles style) {
  Log.push_back("SetFontStyle " + Num(style));
  style_ = style;
}
void TRecordingRenderer::GetPosition(TPoint& point) {
  Log.push_back("GetPosition");
  point = pos_;
}
void TRecordingRenderer::TextOut(const std::string& text) {
  // Logged before the move, so the entry shows where the text starts. "abc" at X 100 leaves X at
  // 130 and Y as it was.
  Log.push_back("TextOut " + Num(pos_.X) + "," + Num(pos_.Y) + " " + Quoted(text));
  pos_.X += CodePoints(text) * kCell;
}
void TRecordingRenderer::DrawGraphic(const cvd::image::TPicture& graphic, int32_t width, int32_t height) {
  // Only the kind and the wanted size are recorded, not the picture's bytes, and the position
  // stays.
  Log.push_back("DrawGraphic " + Num(pos_.X) + "," + Num(pos_.Y) + " kind " + Num(graphic.Kind) + " " +
                Num(width) + "x" + Num(height));
}
void TRecordingRenderer::MoveTo(int32_t x, int32_t y) {
  Log.push_back("MoveTo " + Num(x) + "," + Num(y));
  pos_ = {x, y};
}
void TRecordingRenderer::LineTo(int32_t x, int32_t y) {
  Log.push_back("LineTo " + Num(x) + "," + Num(y));
  pos_ = {x, y};
}
void TRecordingRenderer::TextExtent(const std::string& text, int32_t count, TSize& size) {
  const int32_t all = CodePoints(text);
  // A negative or too large count means the whole text: "abc" measures 20x10 with count 2 and
  // 30x10 with count 9. The entry shows the count as it was passed.
  const int32_t n = count < 0 || count > all ? all : count;
  size = {n * kCell, kCell};
  Log.push_back("TextExtent " + Quoted(text) + " " + Num(count) + " -> " + Num(size.cx) + "x" + Num(size.cy));
}
void TRecordingRenderer::GetCharSize(TSize& size) {
  Log.push_back("GetCharSize");
  size = {kCell, kCell};
}
void TRecordingRenderer::GetResolution(TSize& size) {
  Log.push_back("GetResolution");
  size = {254, 254};
}
void TRecordingRenderer::GetDeviceSheetSize(int page_no, TSize& size) {
  Log.push_back("GetDeviceSheetSize " + Num(page_no));
  size = sheet_;
}
void TRecordingRenderer::GetSheetSize(int page_no, TSize& size) {
  Log.push_back("GetSheetSize " + Num(page_no));
  size = sheet_;
}
void TRecordingRenderer::BeginDoc() { Log.push_back("BeginDoc"); }
void TRecordingRenderer::EndDoc() { Log.push_back("EndDoc"); }
void TRecordingRenderer::BeginPage() {
  Log.push_back("BeginPage");
  // A new page starts at 0,0, but font and style carry over from the page before.
  pos_ = {};
}
int32_t TRecordingRenderer::EndPage() {
  Log.push_back("EndPage");
  return 0;
}

}  // namespace cvd::printout::testing
