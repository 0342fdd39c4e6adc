/*
 * Checks the rewriting of texts as HTML entities, as umlaut expansions and as quoted literals. The
 * first two are compared with fixed results; the literals are also read back by a small
 * independent reader, so that random texts can be tested without knowing their quoted form.
 */
#include "engine/foundation/text/text_forms.h"

#include <gtest/gtest.h>

#include <random>

namespace cvd {
namespace {

TEST(TextForms, HtmlEntities) {
  struct Case {
    unsigned char c;
    const char* entity;
  } cases[] = {
      {160, "&#160;"},
      {'<', "&lt;"},
      {'A', "A"},
      {162, "&cent;"},
      {'"', "&quot;"},
      {0xDF, "&szlig;"},
      {0xC6, "&AElig;"},
      {0xFC, "&uuml;"},
      {0xC3, "&#195;"},  // Ã has no name in
                         // the table
      {128, "&#128;"},
      {'\'', "'"},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlEntity(c.c), c.entity) << int(c.c);
  EXPECT_EQ(HtmlEntityW(0x00E4), u"&auml;");
  EXPECT_EQ(HtmlEntityW(0x20AC), u"\u20AC");

  // The angle brackets are in the keep list and pass through, the ampersand is not and becomes an
  // entity, and the euro sign lies above 255 and stays.
  std::u16string w = u"a<b> & \u00FC\u20AC";
  HtmlEncodeW(w, u"<> ");
  EXPECT_EQ(w, u"a<b> &amp; &uuml;\u20AC");
  std::string s = "\xC4rger & \x80";
  HtmlEncode(s, " ");
  EXPECT_EQ(s, "&Auml;rger &amp; \x80");  // € is above 255 in its wide form
}

TEST(TextForms, UmlautExpansion) {
  std::string s = "M\xFCller";
  ExpandUmlauts(s);
  EXPECT_EQ(s, "MUEller");
  s = "a-b";
  ExpandUmlauts(s);
  EXPECT_EQ(s, "ab");
  s = "\xC4\xD6\xDC\xE4\xF6\xDF\xE9";
  ExpandUmlauts(s);
  EXPECT_EQ(s, "AEOEUEAEOESS\xE9");
  // Each character doubles, giving 400, and the result is then cut to 255.
  s = std::string(200, '\xDF');
  ExpandUmlauts(s);
  EXPECT_EQ(s, std::string(255, 'S'));
}

// Reads a literal the way the engine language does: pieces in '...' or
// "..." (no escapes inside) joined by '+'.
std::optional<std::u16string> ReadLiteral(std::u16string_view text) {
  std::u16string value;
  size_t i = 0;
  while (true) {
    if (i >= text.size() || (text[i] != u'\'' && text[i] != u'"')) return std::nullopt;
    const size_t close = text.find(text[i], i + 1);
    if (close == std::u16string_view::npos) return std::nullopt;
    value += text.substr(i + 1, close - i - 1);
    i = close + 1;
    // A literal may end only behind a closing quote. After a '+' the loop demands another piece,
    // so a trailing '+' is refused.
    if (i == text.size()) return value;
    if (text[i++] != u'+') return std::nullopt;
  }
}

TEST(TextForms, QuoteTextReadsBackAsTheText) {
  EXPECT_EQ(QuoteText(u""), u"''");
  EXPECT_EQ(QuoteText(u"'"), u"\"'\"");
  EXPECT_EQ(QuoteText(u"abc"), u"'abc'");
  EXPECT_EQ(QuoteText(u"a\"b"), u"'a\"b'");
  // The apostrophe makes the first piece use double quotes; the first double quote then ends it
  // and starts a piece in single quotes.
  EXPECT_EQ(QuoteText(u"it's \"x\""), u"\"it's \"+'\"x\"'");

  std::mt19937 rng(std::random_device{}());
  // Both quote kinds and '+' are frequent here, so pieces change often and a '+' inside a piece
  // must not be taken for a joint. The modulus 5 leaves out the terminating null.
  const char16_t alphabet[] = u"'\"a+ ";
  for (int n = 0; n < 500; ++n) {
    std::u16string s(rng() % 12, u' ');
    for (auto& c : s) c = alphabet[rng() % 5];
    const auto read = ReadLiteral(QuoteText(s));
    ASSERT_TRUE(read.has_value()) << "unreadable literal for a text of " << s.size();
    EXPECT_EQ(*read, s.empty() ? u"" : s);
  }
}

}  // namespace
}  // namespace cvd
