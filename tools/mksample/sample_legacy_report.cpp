// The sample's report of the old format (version 43): the legacy layout
// with its form stream, as the oldest report files hold it, written byte
// by byte since the application only reads that format. Opening converts
// it into bands: a page header with the title, a group on the customers'
// town and a data page with name and town.
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/os/text_codec.h"
#include "tools/mksample/sample_internal.h"

namespace cvd::tools {

namespace {

class TBytes {
 public:
  TBytes& U8(uint8_t v) {
    bytes_.push_back(static_cast<char>(v));
    return *this;
  }
  TBytes& U16(uint16_t v) { return U8(v & 0xFF).U8(static_cast<uint8_t>(v >> 8)); }
  TBytes& I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
  TBytes& U32(uint32_t v) { return U16(v & 0xFFFF).U16(static_cast<uint16_t>(v >> 16)); }
  TBytes& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  // A string: u16 length, then its Windows-1252 bytes.
  TBytes& Str(const std::string& text) {
    U16(static_cast<uint16_t>(text.size()));
    bytes_ += text;
    return *this;
  }
  // N characters and a terminating zero, zero-padded.
  TBytes& Fixed(const std::string& text, size_t n) {
    const std::string cut = text.substr(0, n);
    bytes_ += cut;
    bytes_.append(n + 1 - cut.size(), '\0');
    return *this;
  }
  TBytes& Add(const TBytes& other) {
    bytes_ += other.bytes_;
    return *this;
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// What every element starts with: name, hint, a word, display, the box in
// 0.1 mm, frame, colour, font slot and a flag.
TBytes Common(const std::string& name, int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t frame,
              int16_t font) {
  TBytes b;
  b.Str(name).Str("").U16(24).U16(0).I16(left).I16(top).I16(right).I16(bottom).I16(frame).U32(0xFF000000u)
      .I16(font).U8(0);
  return b;
}

// A label (element type -3).
TBytes Label(const std::string& name, int16_t right, int16_t font, const std::string& text) {
  TBytes b;
  b.I16(-3).Add(Common(name, 0, 0, right, 80, 0, font)).U16(1 << 8).Str(text);
  return b;
}

// A field text (element type -4) showing Field.
TBytes FieldText(const std::string& name, int16_t left, int16_t right, const std::string& field) {
  TBytes b;
  b.I16(-4).Add(Common(name, left, 0, right, 50, 0, 0)).U16(1 << 8).U16(1).U16(1).Str(field);
  return b;
}

TBytes Page(uint16_t kind, const std::string& caption, uint16_t height, const std::vector<TBytes>& elements,
            const std::string& group = "") {
  TBytes b;
  b.U16(kind).Str(caption).U16(1900).U16(height).U32(0xFF00000Fu).U16(0).U16(0).Str("").U8(0);
  if (kind == 1) b.Str(group);
  b.I16(static_cast<int16_t>(elements.size()));
  for (const TBytes& e : elements) b.Add(e);
  return b;
}

TBytes FormStream() {
  TBytes b;
  b.I16(1);
  // The one font slot: "Standard", Arial of 10 points.
  b.U16(0).Fixed("Standard", 40);
  b.I16(-35).I16(0).I16(0).I16(0).I16(400);
  for (int i = 0; i < 8; ++i) b.U8(0);
  b.Fixed("Arial", 31).U32(0);
  for (int i = 0; i < 16; ++i) b.U32(0);
  b.U16(1).U16(8).U16(1).U16(8).U16(0).U16(0xFFFF);
  const TBytes pages[] = {
      Page(4, "Kopf", 120, {Label("Titel", 1200, 0, "Kunden nach Ort")}),
      Page(1, "Gruppe", 80, {FieldText("Ort", 0, 800, "KUNDEN.Ort")}, "KUNDEN.Ort"),
      Page(0, "Daten", 60, {FieldText("Name", 100, 900, "KUNDEN.Name"), FieldText("Umsatz", 1000, 1400, "KUNDEN.Umsatz")}),
  };
  b.I16(3);
  for (const TBytes& p : pages) b.Add(p);
  b.U16(0).I32(0).I16(0);
  for (int i = 0; i < 7; ++i) b.Str("");
  return b.U16(0xFFFF).U16(0xFFFF).U16(0xFFFF);
}

}  // namespace

void BuildSampleLegacyReport(const std::string& outDir) {
  TBytes file;
  file.U8('W').U8('C').U8('V').U8('D').U8('R').U8('P').U16(43);
  // Name, a word, A4 portrait in 0.1 mm, margins, one column, no gap.
  file.Str("Orte").U16(1).U32(2100).U32(2970).U16(0);
  file.U32(100).U32(150).U32(100).U32(150);
  file.U16(1).U32(0).U32(0).U16(0);
  file.Str("ix_Name").Str("");
  file.U8(0).Str("");
  file.U32(0x00FFFFFFu).U16(0);
  file.Add(FormStream());
  const std::string path = outDir + "/" + kSampleLegacyReportFile;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << file.Bytes();
  out.close();
  if (!out) throw ESampleError("Datei l\xE4sst sich nicht schreiben: " + path);
}

}  // namespace cvd::tools
