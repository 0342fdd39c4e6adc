/*
 * Provides the editor's text work that needs no widget: keyword lists, prefixes on line blocks,
 * cursor and scroll arithmetic, and conversion between Windows-1252 bytes and UTF-16 lines.
 * Reading decodes first and then splits, and writing encodes line by line. Both directions share
 * the kHigh table, so each byte value survives decoding and encoding, though line ends are unified
 * to CR LF.
 */
#include "app/source/source_text.h"

#include <algorithm>
#include <array>

namespace cvd::design {
namespace {

// The array size must match the word count: a surplus word does not compile, and a missing one
// leaves an empty entry at the end.
constexpr std::array<std::string_view, 53> kModuleKeywords = {
    "aggregates", "and", "andernfalls", "append", "as", "bis", "const", "def", "dllproc", "else",
    "elsif", "end", "ende", "endproc", "endproz", "endsub", "except", "falls", "filter", "finally",
    "for", "if", "in", "include", "let", "library", "next", "nicht", "not", "oder", "or",
    "primärdatei", "primtableis", "procedure", "prozedur", "record", "relation", "repeat",
    "replace", "return", "selection", "selektion", "sonst", "sub", "to", "try", "und", "until",
    "uses", "var", "vardef", "while", "wiederhole"};

constexpr std::array<std::string_view, 103> kJobKeywords = {
    "ab", "aggregates", "ak", "andernfalls", "append", "as", "bis", "cl", "cp", "data", "daten",
    "de", "def", "do", "dx", "dy", "ec", "else", "elsif", "end", "ende", "endproc", "endproz",
    "endsub", "epilog", "epilogue", "evl", "except", "falls", "ff", "filter", "finally", "fl",
    "font", "footer", "for", "fuß", "gc", "gp", "gr", "group", "groupfooter", "groupheader",
    "gruppe", "gruppenfuss", "gruppenfuß", "gruppenkopf", "he", "header", "hf", "hl", "ht", "if",
    "in", "include", "kopf", "let", "letter", "mb", "mm", "mr", "mt", "nb", "next", "nl", "pa",
    "pl", "pn", "po", "primärdatei", "primtableis", "procedure", "prolog", "prologue", "prozedur",
    "ps", "pw", "record", "relation", "repeat", "replace", "report", "rw", "selection",
    "selektion", "serienbrief", "setaccess", "setfont", "sonst", "sortby", "st", "sub", "sv",
    "try", "until", "uses", "var", "vardef", "vl", "vx", "while", "wiederhole", "zugriff"};

// 0x80..0x9F of Windows-1252; 0 marks the five bytes the code page leaves
// undefined (kept as the control character of the same value).
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Takes the ends in either order. For an empty list, or a block wholly outside it, the result has
// its first index above its last, so the callers' loops do nothing.
std::pair<int, int> Clamp(const std::vector<std::string>& lines, int first, int last) {
  if (first > last) std::swap(first, last);
  return {std::max(first, 0), std::min(last, static_cast<int>(lines.size()) - 1)};
}

bool IsIdentifierChar(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

}  // namespace

std::span<const std::string_view> ModuleKeywords() { return kModuleKeywords; }
std::span<const std::string_view> JobKeywords() { return kJobKeywords; }

bool PrefixLines(std::vector<std::string>& lines, int first, int last, std::string_view prefix) {
  auto [from, to] = Clamp(lines, first, last);
  bool changed = false;
  for (int i = from; i <= to; ++i) {
    lines[static_cast<size_t>(i)].insert(0, prefix);
    changed = changed || !prefix.empty();
  }
  return changed;
}

// Removes the prefix once per line and only at the very start, so "////x" without "//" becomes
// "//x". Answers true only when some line really changed.
bool UnprefixLines(std::vector<std::string>& lines, int first, int last, std::string_view prefix) {
  auto [from, to] = Clamp(lines, first, last);
  bool changed = false;
  for (int i = from; i <= to; ++i) {
    auto& line = lines[static_cast<size_t>(i)];
    if (!prefix.empty() && line.starts_with(prefix)) {
      line.erase(0, prefix.size());
      changed = true;
    }
  }
  return changed;
}

// Picks the text from the first non-blank up to the 1-based column. For "  abc d" and column 6,
// first is 3, giving start 2, length 3 ("abc") and cursor 5.
TLineSegment SegmentForPosition(std::u16string_view line, int column) {
  const int length = static_cast<int>(line.size());
  int first = length;  // 1-based position of the first non-blank, the length on a blank line
  for (int i = 0; i < length; ++i) {
    if (line[static_cast<size_t>(i)] != u' ' && line[static_cast<size_t>(i)] != u'\t') {
      first = i + 1;
      break;
    }
  }
  // A column at or before the first non-blank selects the rest of the line: column 2 in the same
  // example becomes 8 and yields "abc d".
  if (column < 1 || first >= column) column = length + 1;
  TLineSegment segment;
  // On an empty line first is 0, and the lower bound keeps the start from becoming -1.
  segment.Start = std::max(first - 1, 0);
  segment.Length = std::clamp(column - first, 0, length - segment.Start);
  segment.Cursor = std::min(column - 1, length);
  return segment;
}

// Searches left from the character before the column for the nearest "(", then collects the
// letters and digits touching it. "foo(a, b" at column 8 gives "foo", and a blank before the
// parenthesis gives an empty name.
std::u16string IdentifierBeforeParenthesis(std::u16string_view line, int column) {
  int i = std::min(column, static_cast<int>(line.size())) - 1;
  while (i >= 0 && line[static_cast<size_t>(i)] != u'(') --i;
  if (i < 0) return {};
  int end = i;
  while (i > 0 && IsIdentifierChar(line[static_cast<size_t>(i - 1)])) --i;
  return std::u16string(line.substr(static_cast<size_t>(i), static_cast<size_t>(end - i)));
}

TEditorStatus StatusTexts(int line, int column, bool modified, bool overwrite) {
  return {std::to_string(line) + ":" + std::to_string(column), modified ? "Geändert" : "",
          overwrite ? "Überschreiben" : "Einfügen"};
}

int TopLineFor(int line, int top, int visibleCount) {
  if (line >= top && line < top + visibleCount) return top;
  return std::max(line - visibleCount / 2, 0);
}

std::u16string DecodeCp1252(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (char b : bytes) {
    auto byte = static_cast<unsigned char>(b);
    char16_t c = byte;
    if (byte >= 0x80 && byte <= 0x9F && kHigh[byte - 0x80] != 0) c = kHigh[byte - 0x80];
    text.push_back(c);
  }
  return text;
}

std::string EncodeCp1252(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (char16_t c : text) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      bytes.push_back(static_cast<char>(c));
      continue;
    }
    // Undefined positions were decoded to the control character of the same value, so they go back
    // to the same byte here.
    if (c >= 0x80 && c <= 0x9F && kHigh[c - 0x80] == 0) {
      bytes.push_back(static_cast<char>(c));
      continue;
    }
    // The index in the table gives the byte: U+20AC is at 0 and becomes 0x80. A character the code
    // page lacks is lost as "?", and a surrogate pair becomes two of them.
    auto it = std::find(kHigh.begin(), kHigh.end(), c);
    bytes.push_back(it != kHigh.end() && c != 0 ? static_cast<char>(0x80 + (it - kHigh.begin())) : '?');
  }
  return bytes;
}

std::vector<std::u16string> ReadModuleLines(std::string_view bytes) {
  std::vector<std::u16string> lines;
  const std::u16string text = DecodeCp1252(bytes);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    lines.push_back(text.substr(start, i - start));
    // CR LF counts as one break, while a lone CR or LF also ends a line.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // Only text after the last break forms another line, so "a\r\n" reads as one line and written
  // text reads back with the same number of lines.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string WriteModuleLines(const std::vector<std::u16string>& lines) {
  std::string bytes;
  // The last line gets its break too, so a file that ended without one gains it on saving.
  for (const auto& line : lines) bytes += EncodeCp1252(line) + "\r\n";
  return bytes;
}

}  // namespace cvd::design
