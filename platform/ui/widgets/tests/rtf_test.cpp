// Rich text: files in the shape word processors and the print output write
// read with their text and formats; documents go to RTF and back unchanged,
// through the plain form and through a QTextDocument; bad input is read in
// bounded memory and stack.
#include <gtest/gtest.h>

#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextList>
#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/ui/widgets/rtf_codec.h"
#include "platform/ui/widgets/rtf_text.h"

namespace {

using namespace cvd::ui;

std::string Fixture(const char* name) {
  std::ifstream in(std::string(CVD_TEST_DATA_DIR) + "/rtf_reader/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TRtfCharFormat Plain(std::string font = "", int half_points = 24) {
  TRtfCharFormat f;
  f.FontName = std::move(font);
  f.HalfPoints = half_points;
  return f;
}

TEST(RtfReader, ReadsWhatWordPadWrites) {
  const TRtfDocument d = ReadRtf(Fixture("wordpad.rtf"));
  ASSERT_EQ(d.Paragraphs.size(), 4u);
  const TRtfParagraph& first = d.Paragraphs[0];
  EXPECT_EQ(first.Text(), u"Normal fett kursiv unterstrichen rot");
  ASSERT_EQ(first.Runs.size(), 8u);
  EXPECT_EQ(first.Runs[0].Format, Plain("Calibri", 22));
  EXPECT_TRUE(first.Runs[1].Format.Bold);
  EXPECT_EQ(first.Runs[1].Text, u"fett");
  EXPECT_TRUE(first.Runs[3].Format.Italic);
  EXPECT_TRUE(first.Runs[5].Format.Underline);
  EXPECT_TRUE(first.Runs[7].Format.HasColor);
  EXPECT_EQ(first.Runs[7].Format.Rgb, 0xFF0000u);
  EXPECT_EQ(first.Runs[7].Text, u"rot");
  EXPECT_FALSE(first.Bullet);
  for (int i : {1, 2}) {
    EXPECT_TRUE(d.Paragraphs[i].Bullet) << i;
    EXPECT_EQ(d.Paragraphs[i].LeftIndent, 720) << i;
    EXPECT_EQ(d.Paragraphs[i].FirstIndent, -360) << i;
  }
  EXPECT_EQ(d.Paragraphs[1].Text(), u"Punkt eins");  // the bullet's own text is not body text
  EXPECT_EQ(d.Paragraphs[2].Text(), u"Punkt zwei");
  EXPECT_FALSE(d.Paragraphs[3].Bullet);
  EXPECT_EQ(d.Paragraphs[3].LeftIndent, 0);
  EXPECT_EQ(d.Paragraphs[3].Text(), u"Gr\u00f6\u00dfe \u20ac");  // \'hh in 1252, \u without its '?'
  EXPECT_EQ(d.Paragraphs[3].Runs[0].Format.HalfPoints, 32);
}

TEST(RtfReader, PassesOverWhatWordWritesBesideTheText) {
  const TRtfDocument d = ReadRtf(Fixture("word.rtf"));
  ASSERT_EQ(d.Paragraphs.size(), 2u);
  EXPECT_EQ(d.Paragraphs[0].Text(), u"Liste");  // no style sheet, no title, no \falt
  EXPECT_TRUE(d.Paragraphs[0].Bullet);
  EXPECT_EQ(d.Paragraphs[0].LeftIndent, 360);
  EXPECT_EQ(d.Paragraphs[0].Runs[0].Format, Plain("Arial", 20));
  EXPECT_EQ(d.Paragraphs[1].Text(), u"Link");  // a field shows its result; the picture is passed over
  EXPECT_EQ(d.Paragraphs[1].Runs[0].Format, Plain("Times New Roman"));  // \plain goes back to \deff
}

TEST(RtfReader, ReadsThePrintOutputsMemoText) {
  // The shape of the memo text the print statements take: bold and italic
  // switched by words, no tables, control symbols escaped.
  const TRtfDocument d = ReadRtf("{\\rtf1\\ansi Hallo \\b Welt\\b0 , {\\i sch\\'f6n} \\{x\\}\\par zwei}");
  ASSERT_EQ(d.Paragraphs.size(), 2u);
  EXPECT_EQ(d.Paragraphs[0].Text(), u"Hallo Welt, sch\u00f6n {x}");
  EXPECT_TRUE(d.Paragraphs[0].Runs[1].Format.Bold);
  EXPECT_TRUE(d.Paragraphs[0].Runs[3].Format.Italic);
  EXPECT_FALSE(d.Paragraphs[0].Runs[4].Format.Italic);  // the group gave its format back
  EXPECT_EQ(d.Paragraphs[1].Text(), u"zwei");
}

TEST(RtfReader, UnicodeFallbacksFollowUc) {
  struct Case { const char* rtf; std::u16string text; };
  const Case cases[] = {
      {"{\\rtf1 a\\u8364?b}", u"a\u20acb"},
      {"{\\rtf1 \\uc2 a\\u8364??b}", u"a\u20acb"},
      {"{\\rtf1 \\uc0 a\\u8364 b}", u"a\u20acb"},
      {"{\\rtf1 a\\u8364\\'80b}", u"a\u20acb"},  // the fallback may be a \'hh
      {"{\\rtf1 \\u-10179?\\u-8704?}", u"\U0001F600"},
      {"{\\rtf1 {\\uc1 \\u8364}?}", u"\u20ac?"},  // a closing group ends the fallback
      {"{\\rtf1 a\\tab b\\line c\\~d\\emdash}", u"a\tb\u2028c\u00a0d\u2014"},
  };
  for (const Case& c : cases) {
    const TRtfDocument d = ReadRtf(c.rtf);
    ASSERT_EQ(d.Paragraphs.size(), 1u) << c.rtf;
    EXPECT_EQ(d.Paragraphs[0].Text(), c.text) << c.rtf;
  }
}

TEST(RtfReader, BadInputIsReadInBoundedMemoryAndStack) {
  // Nesting far beyond any kept depth, never closed.
  std::string deep = "{\\rtf1 ";
  for (int i = 0; i < 200000; ++i) deep += "{\\b ";
  deep += "tief";
  TRtfDocument d = ReadRtf(deep);
  ASSERT_EQ(d.Paragraphs.size(), 1u);
  EXPECT_EQ(d.Paragraphs[0].Text(), u"tief");
  EXPECT_TRUE(d.Paragraphs[0].Runs[0].Format.Bold);

  // Deep groups that close again give the outer format back.
  std::string balanced = "{\\rtf1 ";
  for (int i = 0; i < 20000; ++i) balanced += "{\\i ";
  balanced += "x";
  for (int i = 0; i < 20000; ++i) balanced += "}";
  balanced += "y}";
  d = ReadRtf(balanced);
  ASSERT_EQ(d.Paragraphs.size(), 1u);
  ASSERT_EQ(d.Paragraphs[0].Runs.size(), 2u);
  EXPECT_TRUE(d.Paragraphs[0].Runs[0].Format.Italic);
  EXPECT_FALSE(d.Paragraphs[0].Runs[1].Format.Italic);

  d = ReadRtf(Fixture("extreme.rtf"));
  ASSERT_EQ(d.Paragraphs.size(), 1u);
  EXPECT_EQ(d.Paragraphs[0].Runs[0].Format.HalfPoints, kMaxHalfPoints);
  EXPECT_EQ(d.Paragraphs[0].LeftIndent, -kMaxIndentTwips);
  EXPECT_EQ(d.Paragraphs[0].Text(), u"huge \U0001F600? x");  // nothing after the document's group

  d = ReadRtf(Fixture("unbalanced.rtf"));
  ASSERT_EQ(d.Paragraphs.size(), 1u);
  EXPECT_EQ(d.Paragraphs[0].Text(), u"deep");

  EXPECT_TRUE(ReadRtf("").Paragraphs.empty());
  EXPECT_TRUE(ReadRtf("}}}{").Paragraphs.empty());
  EXPECT_TRUE(ReadRtf("{\\rtf1\\").Paragraphs.empty());
  EXPECT_TRUE(ReadRtf("{\\rtf1\\'").Paragraphs.empty());
}

// A table of documents that cover every format the writer knows.
std::vector<TRtfDocument> Documents() {
  TRtfCharFormat bold = Plain("Arial", 20);
  bold.Bold = true;
  TRtfCharFormat red = Plain("Courier New", 36);
  red.Italic = red.Underline = red.HasColor = true;
  red.Rgb = 0xC00010;
  TRtfCharFormat blue = Plain("Times New Roman", 17);
  blue.HasColor = true;
  blue.Rgb = 0x0000FF;
  std::vector<TRtfDocument> docs;
  docs.push_back({{TRtfParagraph{0, 0, false, {{u"eins", Plain("Arial")}}}}});
  docs.push_back({{TRtfParagraph{0, 0, false, {{u"fett ", bold}, {u"rot", red}, {u" blau", blue}}},
                   TRtfParagraph{},
                   TRtfParagraph{720, -360, true, {{u"Punkt", Plain("Arial")}}},
                   TRtfParagraph{720, -360, true, {{u"Punkt 2", bold}}},
                   TRtfParagraph{1440, 200, false, {{u"\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc\u00df \u20ac {\\}", Plain("Arial")}}},
                   TRtfParagraph{0, 0, false, {{u"\u0391\u03b2 \u4e2d \U0001F600\tx\u2028y", Plain("Arial")}}}}});
  docs.push_back({{TRtfParagraph{}}});
  return docs;
}

TEST(RtfWriter, DocumentsReadBackEqual) {
  for (const TRtfDocument& d : Documents()) {
    const std::string rtf = WriteRtf(d);
    EXPECT_TRUE(LooksLikeRtf(rtf));
    EXPECT_EQ(rtf.find_first_of("\x80\xff"), std::string::npos) << "7-bit output";
    EXPECT_EQ(ReadRtf(rtf), d) << rtf;
  }
}

// What a reader that knows only \b \b0 \i \i0 \par and takes text at the
// document's top level sees (the print output reads memos this way).
std::string TopLevelText(const std::string& rtf) {
  std::string out;
  int depth = 0;
  for (size_t i = 0; i < rtf.size(); ++i) {
    const char c = rtf[i];
    if (c == '{') ++depth;
    else if (c == '}') --depth;
    else if (c == '\\') {
      size_t j = i + 1;
      while (j < rtf.size() && (std::isalnum(static_cast<unsigned char>(rtf[j])) || rtf[j] == '-')) ++j;
      const std::string word = rtf.substr(i + 1, j - i - 1);
      if (j < rtf.size() && rtf[j] == ' ') ++j;
      if (depth == 1 && word == "par") out += '|';
      if (depth == 1 && (word == "b" || word == "b0" || word == "i" || word == "i0")) out += "<" + word + ">";
      i = j - 1;
    } else if (depth == 1 && c != '\r' && c != '\n') {
      out += c;
    }
  }
  return out;
}

TEST(RtfWriter, TheTextStaysWhereSimpleReadersTakeIt) {
  const std::string rtf = WriteRtf(Documents()[1]);
  EXPECT_EQ(TopLevelText(rtf).substr(0, 66), "<b><i0>fett <b0><i>rot<b0><i0> blau||<b0><i0>Punkt|<b><i0>Punkt 2|");
}

TEST(RtfCodec, DocumentsRoundTripThroughQTextDocument) {
  for (const TRtfDocument& d : Documents()) {
    QTextDocument document;
    TRtfCodec::Read(WriteRtf(d), document);
    EXPECT_EQ(ReadRtf(TRtfCodec::Write(document)), d) << TRtfCodec::Write(document);
  }
}

TEST(RtfCodec, TheDocumentShowsTheFormats) {
  QTextDocument document;
  TRtfCodec::Read(Fixture("wordpad.rtf"), document);
  ASSERT_EQ(document.blockCount(), 4);
  QTextBlock block = document.begin();
  EXPECT_EQ(block.text(), QStringLiteral("Normal fett kursiv unterstrichen rot"));
  auto fragment = [](const QTextBlock& b, int n) {
    auto it = b.begin();
    for (int i = 0; i < n; ++i) ++it;
    return it.fragment();
  };
  EXPECT_EQ(fragment(block, 1).text(), QStringLiteral("fett"));
  EXPECT_EQ(fragment(block, 1).charFormat().fontWeight(), QFont::Bold);
  EXPECT_EQ(fragment(block, 0).charFormat().fontPointSize(), 11.0);
  EXPECT_EQ(fragment(block, 0).charFormat().fontFamilies().toStringList(), QStringList{"Calibri"});
  EXPECT_EQ(fragment(block, 7).charFormat().foreground().color(), QColor(255, 0, 0));
  block = block.next();
  ASSERT_NE(block.textList(), nullptr);
  EXPECT_EQ(block.textList()->format().style(), QTextListFormat::ListDisc);
  EXPECT_EQ(block.blockFormat().leftMargin(), 48.0);
  EXPECT_EQ(block.next().textList(), block.textList());  // one list for neighbouring items
  EXPECT_EQ(block.next().next().textList(), nullptr);
}

}  // namespace
