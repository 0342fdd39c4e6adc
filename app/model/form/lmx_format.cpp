// The LOGFONT codec, point sizes, descriptions and slot names.
#include "app/model/form/lmx_format.h"

#include <cmath>
#include <cstdio>

namespace cvd::forms {

// ----- LOGFONT --------------------------------------------------------------

namespace {

// The bytes widen to int before the shift, and the cast brings the sign back: DD FF gives 0xFFDD,
// which is -35.
int16_t GetI16(const app::TBlock50& b, size_t at) {
  return static_cast<int16_t>(b[at] | (b[at + 1] << 8));
}

void PutI16(app::TBlock50& b, size_t at, int16_t v) {
  b[at] = static_cast<uint8_t>(v);
  // Goes through uint16_t so that zeros come in from the left, whatever the sign: -35 is 0xFFDD
  // and is stored as DD FF.
  b[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

constexpr size_t kFaceAt = 18;
constexpr size_t kFaceMax = 31;

}  // namespace

TLogFont TLogFont::Decode(const app::TBlock50& b) {
  TLogFont f;
  f.Height = GetI16(b, 0);
  f.Width = GetI16(b, 2);
  f.Escapement = GetI16(b, 4);
  f.Orientation = GetI16(b, 6);
  f.Weight = GetI16(b, 8);
  f.Italic = b[10];
  f.Underline = b[11];
  f.StrikeOut = b[12];
  f.CharSet = b[13];
  f.OutPrecision = b[14];
  f.ClipPrecision = b[15];
  f.Quality = b[16];
  f.PitchAndFamily = b[17];
  // The face ends at its first NUL or after 31 bytes, so a block without a terminator still ends
  // here; byte 49 is not read.
  for (size_t i = kFaceAt; i < kFaceAt + kFaceMax && b[i] != 0; ++i) f.FaceName += static_cast<char>(b[i]);
  return f;
}

app::TBlock50 TLogFont::Encode() const {
  // Starting from zeros gives a short face its terminator and a clear rest, so equal fonts make
  // equal blocks.
  app::TBlock50 b{};
  PutI16(b, 0, Height);
  PutI16(b, 2, Width);
  PutI16(b, 4, Escapement);
  PutI16(b, 6, Orientation);
  PutI16(b, 8, Weight);
  b[10] = Italic;
  b[11] = Underline;
  b[12] = StrikeOut;
  b[13] = CharSet;
  b[14] = OutPrecision;
  b[15] = ClipPrecision;
  b[16] = Quality;
  b[17] = PitchAndFamily;
  // A longer face is cut after 31 bytes without an error, and byte 49 stays 0 as the terminator.
  for (size_t i = 0; i < FaceName.size() && i < kFaceMax; ++i)
    b[kFaceAt + i] = static_cast<uint8_t>(FaceName[i]);
  return b;
}

// ----- format slots ---------------------------------------------------------

TLmxFormat::TLmxFormat() : Name("Standard") { SetPointSize(-10); }

int TLmxFormat::GetPointSize() const {
  // A height of -35 gives -9.92, rounded to -10. A point is about 3.5 units, so the rounding in
  // SetPointSize does not change the size read back here.
  return static_cast<int>(std::lround(Font.Height * 72.0 / 254.0));
}

void TLmxFormat::SetPointSize(int points) {
  // A size of -10 gives -35.28, stored as -35. The int16_t has room for 9288 points in either
  // direction.
  Font.Height = static_cast<int16_t>(std::lround(points * 254.0 / 72.0));
}

std::string TLmxFormat::GetDescription() const {
  // A character height has a negative point size, so the sign is turned for display: -10 shows as
  // "10 pt".
  std::string d = Name + " (" + Font.FaceName + " " + std::to_string(-GetPointSize()) + " pt";
  if (Font.Weight >= 550) d += ", fett";
  if (Font.Italic) d += ", kursiv";
  if (Font.Underline) d += ", unterstrichen";
  if (Font.StrikeOut) d += ", durchgestrichen";
  return d + ", " + ColorName(Color) + ")";
}

// The calls follow the record's layout, so their order must stay. Name and font branch because the
// stream holds them as fixed-size blocks, while the dump shows them as readable text.
void TLmxFormat::Io(TFieldIo& io) {
  io.U16("Number", Number);
  if (io.Reading()) {
    Name = app::ReadFixedString(io.In(), 40);
    Font = TLogFont::Decode(app::ReadBlock50(io.In()));
  } else if (io.Writing()) {
    app::WriteFixedString(io.Out(), Name, 40);
    app::WriteBlock50(io.Out(), Font.Encode());
  } else {
    io.Line("Name", QuoteBytes(Name));
    // At most five numbers of six characters, eight of three and twelve blanks: 66 characters and
    // the NUL.
    char text[200];
    std::snprintf(text, sizeof text, "%d %d %d %d %d %u %u %u %u %u %u %u %u", Font.Height,
                  Font.Width, Font.Escapement, Font.Orientation, Font.Weight, Font.Italic,
                  Font.Underline, Font.StrikeOut, Font.CharSet, Font.OutPrecision,
                  Font.ClipPrecision, Font.Quality, Font.PitchAndFamily);
    io.Line("Font", std::string(text) + " " + QuoteBytes(Font.FaceName));
  }
  io.U32("Color", Color);
}

std::string FormatSlotName(int n) {
  if (n == 0) return "Standard";
  // The literal is split because a hex escape takes as many hex digits as follow: unsplit, it
  // would swallow the "be" of the word.
  if (n >= 1 && n <= 6) return "\xDC" "berschrift " + std::to_string(n);
  if (n == 7) return "Flie\xDF" "text";
  if (n >= 8 && n <= 11) return "Liste " + std::to_string(n - 7);
  // The first number here is 2: n = 12 gives "Schriftart 2".
  return "Schriftart " + std::to_string(n - 10);
}

std::string ColorName(uint32_t color) {
  static const struct {
    uint32_t value;
    const char* name;
  } kNames[] = {
      {0x000000, "clBlack"},   {0x000080, "clMaroon"},   {0x008000, "clGreen"},
      {0x008080, "clOlive"},   {0x800000, "clNavy"},     {0x800080, "clPurple"},
      {0x808000, "clTeal"},    {0x808080, "clGray"},     {0xC0C0C0, "clSilver"},
      {0x0000FF, "clRed"},     {0x00FF00, "clLime"},     {0x00FFFF, "clYellow"},
      {0xFF0000, "clBlue"},    {0xFF00FF, "clFuchsia"},  {0xFFFF00, "clAqua"},
      {0xFFFFFF, "clWhite"},   {0xFF000000, "Transparent"}, {0xFF000001, "clBackground"},
      {0xFF000002, "clActiveCaption"}, {0xFF000003, "clInactiveCaption"},
      {0xFF000004, "clMenu"},  {0xFF000005, "clWindow"}, {0xFF000006, "clWindowFrame"},
      {0xFF000007, "clMenuText"}, {0xFF000008, "clWindowText"},
      {0xFF000009, "clCaptionText"}, {0xFF00000A, "clActiveBorder"},
      {0xFF00000B, "clInactiveBorder"}, {0xFF00000C, "clAppWorkSpace"},
      {0xFF00000D, "clHighlight"}, {0xFF00000E, "clHighlightText"},
      {0xFF00000F, "clBtnFace"}, {0xFF000010, "clBtnShadow"}, {0xFF000011, "clGrayText"},
      {0xFF000012, "clBtnText"}, {0xFF000013, "clInactiveCaptionText"},
      {0xFF000014, "clBtnHighlight"}, {0xFF000015, "cl3DDkShadow"},
      {0xFF000016, "cl3DLight"}, {0xFF000017, "clInfoText"}, {0xFF000018, "clInfoBk"},
  };
  // The whole 32-bit value has to match: 0xFF000005 is "clWindow", but 0x00000005 has no entry and
  // becomes "$00000005".
  for (const auto& n : kNames)
    if (n.value == color) return n.name;
  char text[16];
  std::snprintf(text, sizeof text, "$%08X", color);
  return text;
}

}  // namespace cvd::forms
