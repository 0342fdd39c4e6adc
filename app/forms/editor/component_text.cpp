/*
 * Turns copied form elements into plain text and back. Writing goes block by block, with each
 * value run through Quote. Reading goes through TReader, which walks the text line by line,
 * collects the properties of one block up to its "end" and decodes each value with Value. Quote
 * and Value are counterparts: a change to the escaping in one needs the same change in the other.
 * The first fault ends the reading with an EComponentText that carries the line number, so a
 * caller gets either the full list or nothing.
 */
#include "app/forms/editor/component_text.h"

#include <cctype>

namespace cvd::formeditor {

namespace {

// Far beyond any form, small enough that a hostile text cannot make us
// hold much more than its own size.
constexpr size_t kMaxBlocks = 10000;
// The limit holds for element, class and property names alike, since all three pass through
// IsIdentifier.
constexpr size_t kMaxIdentifier = 255;

// The cast is needed because the character functions are undefined for negative values, which
// bytes above 127 have where char is signed.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

bool IsIdentifier(std::string_view s) {
  if (s.empty() || s.size() > kMaxIdentifier || !IsIdentStart(s[0])) return false;
  for (char c : s)
    if (!IsIdentChar(c)) return false;
  return true;
}

// Builds the chain by opening and closing quotes as the kind of character changes. For a'b
// followed by a tab it opens a quote, writes a, doubles the quote, writes b, closes and adds the
// code: 'a''b'#9.
std::string Quote(const std::string& value) {
  // An empty value still needs its pair of quotes, because the reader refuses a property with
  // nothing after the "=".
  if (value.empty()) return "''";
  std::string out;
  bool open = false;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // Control characters go out as codes. A raw line break would split the value, as the reader
    // cuts the text into lines before it looks at quotes.
    if (u < 32 || u == 127) {
      if (open) out += '\'';
      open = false;
      out += '#' + std::to_string(u);
    } else {
      if (!open) out += '\'';
      open = true;
      if (c == '\'') out += '\'';
      out += c;
    }
  }
  if (open) out += '\'';
  return out;
}

// Holds views into the caller's text, so that text must outlive the reader. The current line and
// its number are the state shared by all methods.
class TReader {
 public:
  explicit TReader(std::string_view text) : text_(text) {}

  std::vector<TComponentBlock> Read() {
    std::vector<TComponentBlock> blocks;
    while (NextLine()) {
      if (Trimmed().empty()) continue;
      blocks.push_back(ReadBlock());
      // The check follows the push, so 10000 blocks pass and the next one fails.
      if (blocks.size() > kMaxBlocks) Fail("zu viele Elemente");
    }
    if (blocks.empty()) Fail("kein Element");
    return blocks;
  }

 private:
  [[noreturn]] void Fail(const std::string& why) const {
    throw EComponentText("Zeile " + std::to_string(lineNo_) + ": " + why);
  }

  // The next line without its break; false at the end.
  bool NextLine() {
    // A final line break adds no empty line: pos_ then equals the size. Without one, pos_ ends one
    // past the size, which the same comparison catches.
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line_ = text_.substr(pos_, end - pos_);
    if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
    pos_ = end + 1;
    ++lineNo_;
    return true;
  }
  std::string_view Trimmed() const {
    std::string_view s = line_;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }

  // Expects the head line to be loaded already and leaves the "end" line as the current one, so
  // that Read can go on with NextLine.
  TComponentBlock ReadBlock() {
    std::string_view head = Trimmed();
    if (head.substr(0, 7) != "object ") Fail("\"object\" erwartet");
    head.remove_prefix(7);
    const size_t colon = head.find(':');
    if (colon == std::string_view::npos) Fail("\":\" erwartet");
    TComponentBlock block;
    std::string_view name = head.substr(0, colon);
    std::string_view cls = head.substr(colon + 1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    while (!cls.empty() && cls.front() == ' ') cls.remove_prefix(1);
    if (!IsIdentifier(name)) Fail("kein Elementname");
    if (!IsIdentifier(cls)) Fail("kein Klassenname");
    block.Name = name;
    block.ClassName = cls;
    while (true) {
      if (!NextLine()) Fail("\"end\" fehlt");
      std::string_view s = Trimmed();
      // The whole line must be "end"; a property of that name would still have its "=" and be read
      // as a property.
      if (s == "end") return block;
      // The first "=" divides the line. Later ones belong to the value, as an identifier cannot
      // contain any.
      const size_t eq = s.find('=');
      if (eq == std::string_view::npos) Fail("\"=\" erwartet");
      std::string_view property = s.substr(0, eq);
      while (!property.empty() && property.back() == ' ') property.remove_suffix(1);
      if (!IsIdentifier(property)) Fail("kein Eigenschaftsname");
      for (const auto& [known, value] : block.Properties)
        if (known == property) Fail("Eigenschaft doppelt");
      std::string_view rest = s.substr(eq + 1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      block.Properties.emplace_back(std::string(property), Value(rest));
    }
  }

  // Decodes a chain of pieces that must touch: 'a'#13'b' is accepted, but a blank between two
  // pieces fails as an unexpected character.
  std::string Value(std::string_view s) const {
    if (s.empty()) Fail("Wert fehlt");
    std::string value;
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] == '\'') {
        ++i;
        while (true) {
          if (i >= s.size()) Fail("Zeichenkette nicht beendet");
          if (s[i] == '\'') {
            // Two quotes in a row stand for one quote in the value; a single one ends the piece.
            if (i + 1 < s.size() && s[i + 1] == '\'') {
              value += '\'';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          value += s[i++];
        }
      } else if (s[i] == '#') {
        ++i;
        int code = 0;
        size_t digits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0) {
          code = code * 10 + (s[i++] - '0');
          // Checking after each digit keeps the number small, so it cannot overflow. #256 fails on
          // its value and #0065 on its fourth digit.
          if (++digits > 3 || code > 255) Fail("Zeichencode zu gro\xDF");
        }
        if (digits == 0) Fail("Zeichencode fehlt");
        value += static_cast<char>(code);
      } else {
        Fail("Wert erwartet");
      }
    }
    return value;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string_view line_;
  int lineNo_ = 0;
};

}  // namespace

// Names are written as they are. A block can be read back only if its names are identifiers and no
// property occurs twice.
std::string WriteComponentText(const std::vector<TComponentBlock>& blocks) {
  std::string text;
  for (const TComponentBlock& block : blocks) {
    text += "object " + block.Name + ": " + block.ClassName + "\r\n";
    for (const auto& [property, value] : block.Properties) text += "  " + property + " = " + Quote(value) + "\r\n";
    text += "end\r\n";
  }
  return text;
}

std::vector<TComponentBlock> ReadComponentText(std::string_view text) { return TReader(text).Read(); }

// Skips leading blanks and empty lines as the reader does, then looks at the first word only; a
// text that passes can still fail in ReadComponentText.
bool LooksLikeComponentText(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  return text.substr(0, 7) == "object ";
}

}  // namespace cvd::formeditor
