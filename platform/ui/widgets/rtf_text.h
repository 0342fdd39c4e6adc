// Rich text as memo fields store it: a small RTF subset read into and
// written from a plain paragraph list, with no Qt, so the reader can be
// fuzzed and table-tested on its own. TRtfCodec moves the list to and from a
// QTextDocument.
//
// What the reader understands: the font and colour tables, \b \i \ul \fs \f
// \cf \plain \par \pard \li \fi, the bullets of the common word processors
// (\pntext, \listtext, \ls), \'hh in code page 1252, \u with its fallback
// (\uc), a few symbol words (\tab \line \bullet, quotes and dashes).
// Destinations marked \* and the known non-text ones (style sheet, info,
// pictures, headers) are passed over. It never recurses: group depth is a
// counter, and only the first kMaxStateDepth groups keep their own format,
// so any input is read in bounded stack and memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvd::ui {

struct TRtfCharFormat {
  std::string FontName;      // UTF-8; empty = the reader's default font
  int HalfPoints = 24;       // \fs
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool HasColor = false;     // false = automatic colour (\cf0)
  uint32_t Rgb = 0;          // 0xRRGGBB when HasColor

  bool operator==(const TRtfCharFormat&) const = default;
};

struct TRtfRun {
  std::u16string Text;
  TRtfCharFormat Format;

  bool operator==(const TRtfRun&) const = default;
};

struct TRtfParagraph {
  int LeftIndent = 0;   // \li, twips
  int FirstIndent = 0;  // \fi, twips (may be negative)
  bool Bullet = false;
  std::vector<TRtfRun> Runs;

  std::u16string Text() const;
  bool operator==(const TRtfParagraph&) const = default;
};

struct TRtfDocument {
  std::vector<TRtfParagraph> Paragraphs;

  bool operator==(const TRtfDocument&) const = default;
};

// Bounds of what the reader keeps.
inline constexpr int kMaxStateDepth = 256;
inline constexpr int kMinHalfPoints = 2;
inline constexpr int kMaxHalfPoints = 3276;   // 1638 pt
inline constexpr int kMaxIndentTwips = 31680; // 22 inches

// Whether Bytes start like RTF ("{\rtf", leading blanks allowed).
bool LooksLikeRtf(std::string_view bytes) noexcept;

// Reads any bytes; what is not understood is passed over, never an error.
// Runs of one paragraph with equal formats are merged.
TRtfDocument ReadRtf(std::string_view bytes);

// Writes \rtf1\ansi\ansicpg1252 with font and colour tables; characters
// outside code page 1252 as \u with a '?' fallback. The body text stays at
// the document's top level with \b0 and \i0 spelled out, so that readers
// that know only \b \i \par and skip every group print it too.
// ReadRtf(WriteRtf(d)) equals d for every document whose runs are merged
// and non-empty.
std::string WriteRtf(const TRtfDocument& document);

}  // namespace cvd::ui
