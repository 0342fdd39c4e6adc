// HTML entities, umlaut expansion and language literals (see text_forms.h).
#include "engine/foundation/text/text_forms.h"

#include <array>

#include "engine/foundation/text/string_edit.h"
#include "platform/os/text_codec.h"

namespace cvd {

// ---------------------------------------------------------------------------
// HTML entities
// ---------------------------------------------------------------------------
namespace {

// The name is stored without '&' and ';', which HtmlEntity adds.
struct NamedEntity {
  unsigned char code;
  const char* name;
};

// A code missing here needs no entry elsewhere: it falls back to the numeric form above 127, as
// 195 does, or to the character itself.
constexpr NamedEntity kNamedEntities[] = {
    {34, "quot"},    {38, "amp"},     {60, "lt"},      {62, "gt"},      {162, "cent"},
    {169, "copy"},   {192, "Agrave"}, {193, "Aacute"}, {194, "Acirc"},  {196, "Auml"},
    {197, "Aring"},  {198, "AElig"},  {200, "Egrave"}, {201, "Eacute"}, {202, "Ecirc"},
    {204, "Igrave"}, {205, "Iacute"}, {206, "Icirc"},  {209, "Ntilde"}, {210, "Ograve"},
    {211, "Oacute"}, {212, "Ocirc"},  {214, "Ouml"},   {216, "Oslash"}, {217, "Ugrave"},
    {218, "Uacute"}, {219, "Ucirc"},  {220, "Uuml"},   {223, "szlig"},  {224, "agrave"},
    {225, "aacute"}, {226, "acirc"},  {228, "auml"},   {229, "aring"},  {230, "aelig"},
    {232, "egrave"}, {233, "eacute"}, {234, "ecirc"},  {236, "igrave"}, {237, "iacute"},
    {238, "icirc"},  {241, "ntilde"}, {242, "ograve"}, {243, "oacute"}, {244, "ocirc"},
    {246, "ouml"},   {248, "oslash"}, {249, "ugrave"}, {250, "uacute"}, {251, "ucirc"},
    {252, "uuml"},
};

const char* EntityName(unsigned char c) {
  // The table is built on the first call and then shared; the initialisation of a local static is
  // thread-safe. Codes without a name stay null, which is what HtmlEntity tests for.
  static const auto names = [] {
    std::array<const char*, 256> table{};
    for (const auto& e : kNamedEntities) table[e.code] = e.name;
    return table;
  }();
  return names[c];
}

}  // namespace

std::string HtmlEntity(unsigned char c) {
  // Names are looked up before the range test because quot, amp, lt and gt lie below 128 and would
  // otherwise come back unchanged.
  if (const char* name = EntityName(c)) return std::string("&") + name + ";";
  if (c > 127) return "&#" + std::to_string(c) + ";";
  return std::string(1, static_cast<char>(c));
}

std::u16string HtmlEntityW(char16_t c) {
  // Must come before the narrowing below, which would drop the high byte and turn 0x20AC into
  // 0xAC.
  if (c >= 256) return std::u16string(1, c);
  // Entities are ASCII, so the 8-bit form widens unit by unit.
  std::string entity = HtmlEntity(static_cast<unsigned char>(c));
  return std::u16string(entity.begin(), entity.end());
}

void HtmlEncodeW(std::u16string& s, std::u16string_view keepChars) {
  // The result grows in a separate string, so the '&' of an entity just written is not encoded
  // again.
  std::u16string out;
  out.reserve(s.size());
  for (char16_t c : s) {
    if (keepChars.find(c) != std::u16string_view::npos)
      out.push_back(c);
    else
      out += HtmlEntityW(c);
  }
  s = std::move(out);
}

void HtmlEncode(std::string& s, std::string_view keepChars) {
  // The keep list is widened by the same conversion as the text, so that both are compared as the
  // same wide characters.
  std::u16string wide = os::AnsiToWide(s);
  HtmlEncodeW(wide, os::AnsiToWide(keepChars));
  s = os::WideToAnsi(wide);
}

// ---------------------------------------------------------------------------
// Umlaut expansion
// ---------------------------------------------------------------------------
std::string UmlautExpansion(unsigned char c) {
  switch (c) {
    case 0xE4:
    case 0xC4: return "AE";  // ä Ä
    case 0xF6:
    case 0xD6: return "OE";  // ö Ö
    case 0xFC:
    case 0xDC: return "UE";  // ü Ü
    case 0xDF: return "SS";  // ß
    // The hyphen vanishes, so "a-b" and "ab" give the same key.
    case '-': return "";
    default: return std::string(1, static_cast<char>(c));
  }
}

void ExpandUmlauts(std::string& s) {
  std::string out;
  // The loop variable is unsigned so that codes such as 0xE4 reach their case even where char is
  // signed.
  for (unsigned char c : s) out += UmlautExpansion(c);
  // The limit applies to the expanded text and may split a pair: 254 letters followed by Ä end in
  // a lone A.
  if (out.size() > static_cast<size_t>(kShortStrMax)) out.resize(kShortStrMax);
  s = std::move(out);
}

// ---------------------------------------------------------------------------
// Engine-language literals
// ---------------------------------------------------------------------------
std::u16string QuoteText(std::u16string_view s) {
  constexpr char16_t kSingle = u'\'';
  constexpr char16_t kDouble = u'"';
  if (s.empty()) return u"''";
  // The opening delimiter of the current piece stays open to change until
  // the piece meets its first quote character: a piece that holds a single
  // quote is delimited by double quotes and the other way round.
  std::u16string out(1, kSingle);
  // Index in the output of the current piece's opening delimiter. It is read again to close the
  // piece, so both ends agree even after the delimiter was changed.
  size_t open = 0;
  char16_t current = 0;  // the quote kind inside the current piece, 0 = none
  for (char16_t c : s) {
    const bool isQuote = c == kSingle || c == kDouble;
    // A quote of the kind already in the piece cannot clash with the delimiter, so it is copied
    // like any other character.
    if (!isQuote || c == current) {
      out.push_back(c);
    } else if (current == 0) {
      current = c;
      // A double quote needs no change, since a piece without quotes so far is still delimited by
      // single ones.
      if (c == kSingle) out[open] = kDouble;
      out.push_back(c);
    } else {
      // The other quote kind has arrived and would end the piece early. The piece is closed, and a
      // new one starts in the delimiter that c is not: it's "x" becomes "it's "+'"x"'.
      out.push_back(out[open]);
      out.push_back(u'+');
      out.push_back(c == kDouble ? kSingle : kDouble);
      // Has to be taken after the new delimiter is written and before c follows it.
      open = out.size() - 1;
      out.push_back(c);
      current = c;
    }
  }
  out.push_back(out[open]);
  return out;
}

}  // namespace cvd
