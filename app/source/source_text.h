// What the source editor computes without a window: the two keyword lists
// of its highlighters, the line-block operations (comment, indent and their
// reverses), the selection of an error position, the identifier before a
// parameter list, the status texts, and the Windows-1252 bytes of module
// files.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvd::design {

// Keywords of program modules and of jobs, lower case (UTF-8), in the order
// the stylers list them.
std::span<const std::string_view> ModuleKeywords();
std::span<const std::string_view> JobKeywords();

inline constexpr std::string_view kLineComment = "..";
inline constexpr std::string_view kIndent = "  ";

// Lines First..Last (0-based, inclusive, clamped to the text) get Prefix
// before them. Answers whether a line changed.
bool PrefixLines(std::vector<std::string>& lines, int first, int last, std::string_view prefix);
// Removes Prefix from each of the lines that starts with it exactly; the
// others stay as they are. Answers whether a line changed.
bool UnprefixLines(std::vector<std::string>& lines, int first, int last, std::string_view prefix);

// The segment GotoPosition selects in a line: from Start for Length
// characters (0-based), the cursor left at Cursor (0-based).
struct TLineSegment {
  int Start = 0;
  int Length = 0;
  int Cursor = 0;
};
// Column is 1-based as error positions are; characters are those of the
// line as shown.
TLineSegment SegmentForPosition(std::u16string_view line, int column);

// The identifier before the nearest "(" left of Column (0-based cursor
// column): letters A-Z, a-z and digits; empty when there is none.
std::u16string IdentifierBeforeParenthesis(std::u16string_view line, int column);

// Status-bar panels 0 to 2: "line:column" (1-based), "Geändert" while
// modified, "Überschreiben" or "Einfügen".
struct TEditorStatus {
  std::string Position;
  std::string Modified;
  std::string Mode;
};
TEditorStatus StatusTexts(int line, int column, bool modified, bool overwrite);

// The top line that brings Line (0-based) into view: unchanged while Line
// lies among the visible lines, else Line minus half the visible count,
// at least 0.
int TopLineFor(int line, int top, int visibleCount);

// Windows-1252 bytes <-> UTF-16 text. Bytes the code page leaves undefined
// map to the control characters of the same value, so every file reads and
// writes back byte for byte; a character without a byte becomes '?'.
std::u16string DecodeCp1252(std::string_view bytes);
std::string EncodeCp1252(std::u16string_view text);

// The lines of a module file: Windows-1252, broken at CR LF, LF or a lone
// CR; the break after the last line makes no line of its own.
std::vector<std::u16string> ReadModuleLines(std::string_view bytes);
// Every line followed by CR LF.
std::string WriteModuleLines(const std::vector<std::u16string>& lines);

}  // namespace cvd::design
