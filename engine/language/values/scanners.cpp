// Scanners, the value literal parser, identifier renaming and link
// condition texts.
#include "engine/language/values/scanners.h"

#include <algorithm>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/time/date_text.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Windows-1252 and UTF-16 agree below 256.
bool IsGermanLetter(uint32_t c) {
  return c == 0xC4 || c == 0xD6 || c == 0xDC || c == 0xE4 || c == 0xF6 || c == 0xFC || c == 0xDF;
}
bool IsLetter(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsGermanLetter(c);
}
bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }
// Because '-' counts, "a-b" is one identifier and not a subtraction; a minus after a name needs a
// blank or another separator before it.
bool IsIdentifierChar(uint32_t c) {
  return IsLetter(c) || IsDigit(c) || c == '_' || c == '-' || c == '@';
}
bool IsBlank(uint32_t c) { return c == ' ' || c == '\t'; }

template <typename Char>
uint32_t At(std::basic_string_view<Char> s, size_t position) {
  // Position must be inside S, as nothing is checked here. Without the unsigned cast an 8-bit 0xE4
  // could widen to 0xFFFFFFE4 and never match a German letter.
  return static_cast<std::make_unsigned_t<Char>>(s[position - 1]);
}

template <typename Char>
void SkipBlanksOf(std::basic_string_view<Char> s, size_t& position) {
  while (position >= 1 && position <= s.size() && IsBlank(At(s, position))) ++position;
}

// Takes characters while Take holds, then drops trailing characters that
// are no identifier characters.
template <typename Char, typename Pred>
std::basic_string<Char> TakeName(std::basic_string_view<Char> s, size_t& position, Pred take) {
  const size_t start = position;
  while (position >= 1 && position <= s.size() && take(At(s, position))) ++position;
  std::basic_string<Char> name(s.substr(start - 1, position - start));
  // Only the result is shortened; Position stays behind the dropped characters. With '.' allowed,
  // "abc." gives "abc" and moves Position from 1 to 5.
  while (!name.empty() && !IsIdentifierChar(static_cast<std::make_unsigned_t<Char>>(name.back()))) {
    name.pop_back();
  }
  return name;
}

template <typename Char>
std::basic_string<Char> ScanNameOf(std::basic_string_view<Char> s, Char extra, size_t& position,
                                   bool withDotAndQuotes) {
  SkipBlanksOf(s, position);
  if (position < 1 || position > s.size()) return {};
  const uint32_t first = At(s, position);
  if (withDotAndQuotes && (first == '\'' || first == '"')) {
    // Up to the same quote, which is left unread.
    const size_t start = ++position;
    while (position <= s.size() && At(s, position) != first) ++position;
    // The quoted text is returned as it stands, without the trimming that TakeName does. For 'a b'
    // in quotes at Position 1 the result is a b and Position stops at 5, on the closing quote;
    // without a closing quote it ends one past the text.
    return std::basic_string<Char>(s.substr(start - 1, position - start));
  }
  const uint32_t x = static_cast<std::make_unsigned_t<Char>>(extra);
  return TakeName(s, position, [&](uint32_t c) {
    return IsIdentifierChar(c) || c == x || (withDotAndQuotes && c == '.');
  });
}

bool IsTokenSymbol(uint32_t c) {
  return c == '!' || c == '$' || c == '+' || c == ',' || c == '-' || c == '.' || c == ':' ||
         c == ';' || c == '?';
}

}  // namespace

void SkipBlanks(std::string_view s, size_t& position) { SkipBlanksOf(s, position); }
void SkipBlanksWide(std::u16string_view s, size_t& position) { SkipBlanksOf(s, position); }

uint16_t ScanNumber(std::string_view s, size_t& position) { return ScanShortNumber(s, position); }

int32_t ScanLongNumber(std::string_view s, size_t& position) {
  uint32_t value = 0;
  while (position >= 1 && position <= s.size() && IsDigit(At(s, position))) {
    // The value is unsigned so that wrapping is well defined, but it is compared as signed: a
    // wrapped, negative value passes and goes on accumulating. "4294967297" ends as 1, while
    // "21474836470" stops growing at 2147483647. Without digits the result is 0 and Position does
    // not move.
    if (static_cast<int32_t>(value) < 2147483647) {
      value = value * 10 + (At(s, position) - '0');
    }
    ++position;
  }
  return static_cast<int32_t>(value);
}

std::string ScanName(std::string_view s, char extra, size_t& position) {
  return ScanNameOf(s, extra, position, false);
}
std::string ScanNameShort(std::string_view s, char extra, size_t& position) {
  return ScanNameOf(s, extra, position, true);
}
std::string ScanNameAnsi(std::string_view s, char extra, size_t& position) {
  return ScanNameOf(s, extra, position, true);
}
std::u16string ScanNameWide(std::u16string_view s, char16_t extra, size_t& position) {
  return ScanNameOf(s, extra, position, true);
}
// Unlike ScanNameWide, this stops at a '.' unless Extra is one, and gives quotes no special
// meaning.
std::u16string ScanWideName(std::u16string_view s, char16_t extra, size_t& position) {
  return ScanNameOf(s, extra, position, false);
}

std::u16string ScanWideNumber(std::u16string_view s, size_t& position) {
  // Blanks are not skipped here, so a leading blank gives an empty result.
  if (position < 1 || position > s.size()) return {};
  const size_t start = position;
  while (position >= 1 && position <= s.size()) {
    const uint32_t c = At(s, position);
    if (!IsDigit(c) && c != ':' && c != '.' && c != '_') break;
    ++position;
  }
  // Gives back one '.' only, so that a full stop after a number can be read on its own: "12."
  // yields "12" with Position on the dot. A lone "." yields an empty text and Position where it
  // began.
  if (position > start && At(s, position - 1) == '.') --position;
  return std::u16string(s.substr(start - 1, position - start));
}

std::string ScanPathShort(std::string_view s, size_t& position) {
  SkipBlanksOf(s, position);
  const size_t start = position;
  while (position >= 1 && position <= s.size()) {
    const uint32_t c = At(s, position);
    if (!IsIdentifierChar(c) && c != ':' && c != '\\' && c != '.') break;
    ++position;
  }
  // substr throws for a start beyond the end of the text, so a Position past it must give an empty
  // path here. Unlike names, paths keep their trailing '.', ':' or '\'.
  return start <= s.size() ? std::string(s.substr(start - 1, position - start)) : std::string();
}

std::u16string ScanPathWide(std::u16string_view s, size_t& position) {
  SkipBlanksOf(s, position);
  const size_t start = position;
  while (position >= 1 && position <= s.size()) {
    const uint32_t c = At(s, position);
    if (!IsIdentifierChar(c) && c != ':' && c != '\\' && c != '.') break;
    ++position;
  }
  return start <= s.size() ? std::u16string(s.substr(start - 1, position - start))
                           : std::u16string();
}

int ScanWideToken(std::u16string_view s, size_t& position, std::u16string& token) {
  SkipBlanksOf(s, position);
  token.clear();
  if (position < 1 || position > s.size()) return kTokenNone;
  const uint32_t c = At(s, position);
  // Tested before names, so a '-' at the start of a token is a symbol, while inside a name it
  // belongs to the name: "-5" is a symbol and a number, "a-5" a single name.
  if (IsTokenSymbol(c)) {
    token = s.substr(position - 1, 1);
    ++position;
    return kTokenSymbol;
  }
  if (c == '"' || c == '\'') {
    // Position moves onto the first character of the string and ends on the closing quote. The
    // caller must step over that quote before the next call, which would otherwise take it as the
    // start of another string.
    const size_t start = ++position;
    while (position <= s.size() && At(s, position) != c) ++position;
    token = s.substr(start - 1, position - start);
    return kTokenString;
  }
  if (IsLetter(c)) {
    const size_t start = position;
    while (position <= s.size() && IsIdentifierChar(At(s, position))) ++position;
    token = s.substr(start - 1, position - start);
    return kTokenName;
  }
  if (IsDigit(c)) {
    const size_t start = position;
    // Dates and times such as "1.2.2000_12:30" come out as one token. A final '.' stays in the
    // token, unlike in ScanWideNumber, and a letter ends it, so "12ab" is a number and then a
    // name.
    while (position <= s.size()) {
      const uint32_t d = At(s, position);
      if (!IsDigit(d) && d != '.' && d != ':' && d != '_') break;
      ++position;
    }
    token = s.substr(start - 1, position - start);
    return kTokenNumber;
  }
  // '_' and '@' land here too, as they may continue a name but not begin one. The token holds the
  // character, which tells this case from the end of the text.
  token = s.substr(position - 1, 1);
  ++position;
  return kTokenNone;
}

int ScanWideTokenShort(std::u16string_view s, size_t& position, std::u16string& token) {
  const int kind = ScanWideToken(s, position, token);
  // Position is already behind the whole token, so the characters cut off are not read again.
  if (token.size() > 255) token.resize(255);
  return kind;
}

bool IsValidName(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  if (!IsLetter(static_cast<uint8_t>(name[0]))) return false;
  // Stricter than IsIdentifierChar: '@' is refused, so a name the scanners accept need not be
  // valid here.
  return std::all_of(name.begin() + 1, name.end(), [](char ch) {
    const uint32_t c = static_cast<uint8_t>(ch);
    return IsLetter(c) || IsDigit(c) || c == '_' || c == '-';
  });
}

int16_t ParseValueLiteral(std::u16string_view text, TCvdVariant& value) {
  const auto dots = std::count(text.begin(), text.end(), u'.');
  const bool underscore = text.find(u'_') != std::u16string_view::npos;
  const bool colon = text.find(u':') != std::u16string_view::npos;
  const std::string ansi = os::WideToAnsi(text);
  // Must come first, since a DateTime such as "1.2.2000_12:30" also holds two dots and a colon and
  // would otherwise be taken for a Date. Value is set only after a successful parse, in this
  // branch and those below.
  if (underscore) {
    TCvdTimeStamp ts;
    if (StrToTimeStamp(ansi, ts) != 0) return -kErrInvalidTimeStamp;
    SetVariantTimeStamp(value, ts);
    return 0;
  }
  // Tested before the colon, so a text with two dots and a ':' is parsed as a Date and never as a
  // Time.
  if (dots == 2) {
    TCvdPackedDate date;
    if (StrToDate(ansi, date) != 0) return -kErrInvalidTimeStamp;
    SetVariantDate(value, DateToDayNumber(date));
    return 0;
  }
  if (colon) {
    TCvdTicks ticks;
    if (StrToTicks(ansi, ticks) != 0) return -kErrInvalidTimeStamp;
    SetVariantTime(value, ticks);
    return 0;
  }
  if (dots < 2) {
    int64_t i;
    double x;
    // The Integer is tried first so that a whole number does not become a Real; what this parser
    // refuses is then tried as a Real.
    if (TryStrToInt64(text, i) == 0) {
      SetVariantInteger(value, false, i);
    } else if (TryStrToFloat(text, x) == 0) {
      SetVariantFloat(value, false, mtFloat, x);
    } else {
      return -kErrNotANumber;
    }
    return 0;
  }
  // Reached only with three or more dots and neither '_' nor ':'.
  return -kErrIncompleteExpression;
}

// Copies the text token by token, so a name is compared as a whole and never in part. Renaming a
// to b turns a+'a'+a-1 into b+'a'+a-1: the quoted a is kept, and a-1 is a different name because
// of its '-'.
std::u16string ReplaceIdentifier(std::u16string_view text, std::u16string_view oldName,
                                 std::u16string_view newName) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c == u'\'' || c == u'"') {
      // A string literal runs through its closing quote, untouched.
      const size_t close = text.find(c, i + 1);
      // An unclosed literal takes the rest of the text, so nothing after its quote is renamed.
      const size_t end = close == std::u16string_view::npos ? text.size() : close + 1;
      out.append(text.substr(i, end - i));
      i = end;
    } else if (IsLetter(c)) {
      size_t end = i;
      while (end < text.size() && IsIdentifierChar(text[end])) ++end;
      const std::u16string_view name = text.substr(i, end - i);
      out.append(name == oldName ? newName : name);
      i = end;
    } else if (IsDigit(c)) {
      // A number token; letters after it start no name of their own.
      size_t end = i;
      while (end < text.size() &&
             (IsIdentifierChar(text[end]) || text[end] == u'.' || text[end] == u':')) {
        ++end;
      }
      out.append(text.substr(i, end - i));
      i = end;
    } else {
      // A '.' outside a number is copied alone, so the parts of a dotted name are compared one by
      // one: renaming a to b turns t.a into t.b.
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace cvd
