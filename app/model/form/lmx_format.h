// Format slots: a named 16-bit LOGFONT with a colour. The LOGFONT's height
// is in 1/254 inch and negative for a character height, so a 10-point font
// stores -35.
//
// Format record in the form stream (97 bytes, little-endian):
//   OFFSET SIZE DESCRIPTION
//   0      2    number (u16)
//   2      41   name, char[41], NUL-terminated
//   43     50   LOGFONT (see TLogFont)
//   93     4    colour (u32)
#pragma once

#include <cstdint>
#include <string>

#include "app/base/stream/lmx_utils.h"
#include "app/model/form/field_io.h"

namespace cvd::forms {

// Element and page colours: 0xFF000000 is transparent (the parent's
// colour); 0xFF0000nn are the platform's system colours.
inline constexpr uint32_t kClTransparent = 0xFF000000;
inline constexpr uint32_t kClWindow = 0xFF000005;
inline constexpr uint32_t kClBtnFace = 0xFF00000F;

// The 50-byte 16-bit LOGFONT:
//   OFFSET SIZE DESCRIPTION
//   0      2    height (i16)        10     1    italic
//   2      2    width (i16)         11     1    underline
//   4      2    escapement (i16)    12     1    strike-out
//   6      2    orientation (i16)   13     1    char set
//   8      2    weight (i16)        14..17 4    out/clip precision, quality,
//   18     32   face, char[32]                  pitch and family
struct TLogFont {
  int16_t Height = 0;
  int16_t Width = 0;
  int16_t Escapement = 0;
  int16_t Orientation = 0;
  int16_t Weight = 0;
  uint8_t Italic = 0;
  uint8_t Underline = 0;
  uint8_t StrikeOut = 0;
  uint8_t CharSet = 0;
  uint8_t OutPrecision = 0;
  uint8_t ClipPrecision = 0;
  uint8_t Quality = 0;
  uint8_t PitchAndFamily = 0;
  std::string FaceName;  // at most 31 characters

  static TLogFont Decode(const app::TBlock50& block);
  app::TBlock50 Encode() const;
  bool operator==(const TLogFont&) const = default;
};

class TLmxFormat {
 public:
  TLmxFormat();

  uint16_t Number = 0;
  std::string Name;  // at most 40 characters
  TLogFont Font;
  uint32_t Color = 0;

  // round(height x 72 / 254): negative for a character height.
  int GetPointSize() const;
  // Height := round(Points x 254 / 72); pass a negative size for a
  // character height (-10 for a 10-point font).
  void SetPointSize(int points);
  bool IsBold() const { return Font.Weight >= 700; }
  // "Name (Face 10 pt, fett, kursiv, unterstrichen, durchgestrichen, Colour)".
  std::string GetDescription() const;

  void Io(TFieldIo& io);
};

// "Standard", "Überschrift 1".."6", "Fließtext", "Liste 1".."4", then
// "Schriftart 2", 3, ... (Windows-1252).
std::string FormatSlotName(int n);
// The name of a colour: the standard and system colour names, else its
// value as "$00BBGGRR".
std::string ColorName(uint32_t color);

}  // namespace cvd::forms
