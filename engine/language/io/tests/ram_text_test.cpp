// The in-memory text: reading by count and by line, replacing, chunks in
// both directions, and the exchange with the clipboard, files and the
// console.
#include "engine/language/io/ram_text.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/file_text.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/io/clipboard.h"

namespace cvd {
namespace {

using testing_support::ReadFileText;
using testing_support::TTempDirectory;
using testing_support::WriteFileText;

TEST(RamText, ReadsByCountUntilTheEndThenFails) {
  TCvdMemoryText text;
  text.RamTextWrite(u"abc");
  // An empty write changes neither the text nor the result.
  text.RamTextWrite(u"");
  std::u16string s;
  EXPECT_EQ(text.RamTextRead(s, 2), 0);
  EXPECT_EQ(s, u"ab");
  // Fewer characters than asked for is still a success; only a read that starts at the end fails.
  EXPECT_EQ(text.RamTextRead(s, 2), 0);
  EXPECT_EQ(s, u"c");
  EXPECT_TRUE(text.RamTextEof());
  EXPECT_EQ(text.RamTextRead(s, 2), kErrReadFailed);
  EXPECT_EQ(s, u"");
  // The failure stays until the text is read or written afresh.
  EXPECT_EQ(text.RamTextClose(), kErrReadFailed);
  text.RamTextReset();
  // Works again because the reset cleared the result along with the position.
  EXPECT_EQ(text.RamTextRead(s, 10), 0);
  EXPECT_EQ(s, u"abc");
}

TEST(RamText, ReadsLinesEndedByCrLfOnly) {
  TCvdMemoryText text;
  text.RamTextWriteLn(u"eins");
  // The lone CR and the lone LF must stay inside the second line, and the doubled CR LF makes the
  // empty third one. The last line has no line end and is read all the same.
  text.RamTextWrite(u"zwei\rdrei\nvier\r\n\r\nf\xFCnf");
  std::u16string s;
  const std::u16string expected[] = {u"eins", u"zwei\rdrei\nvier", u"", u"f\xFCnf"};
  for (const std::u16string& line : expected) {
    // INT64_MAX stands for no limit on the line length.
    ASSERT_EQ(text.RamTextReadLn(s, INT64_MAX), 0);
    EXPECT_EQ(s, line);
  }
  EXPECT_TRUE(text.RamTextEof());
  EXPECT_EQ(text.RamTextReadLn(s, INT64_MAX), kErrReadFailed);

  text.RamTextReset();
  // A line cut by the limit is not skipped: the next read goes on with the "s" and stops at the CR
  // LF.
  EXPECT_EQ(text.RamTextReadLn(s, 3), 0);
  EXPECT_EQ(s, u"ein");
  EXPECT_EQ(text.RamTextReadLn(s, 3), 0);
  EXPECT_EQ(s, u"s");
}

TEST(RamText, ReplacesTheFirstOccurrenceHtmlEncodedOnRequest) {
  TCvdMemoryText text;
  text.RamTextWrite(u"x und x");
  EXPECT_EQ(text.RamTextReplace(u"x", u"<b>", 1), 0);
  // The encoded replacement contains no "x", so the next call finds the one at the end.
  EXPECT_EQ(text.Text(), u"&lt;b&gt; und x");
  EXPECT_EQ(text.RamTextReplace(u"x", u"<i>", 0), 0);
  EXPECT_EQ(text.Text(), u"&lt;b&gt; und <i>");
  EXPECT_EQ(text.RamTextReplace(u"x", u"y", 0), 1);
  EXPECT_EQ(text.RamTextReplace(u"", u"y", 0), 1);
}

TEST(RamText, ConvertsToChunks) {
  const std::u16string longLine(300, u'w');
  struct Case {
    const char* name;
    std::u16string text;
    TCvdTextChunkList chunks;
  };
  // An LF alone becomes a blank, while CR LF and a lone CR become line ends; a last piece without
  // either is cut. A chunk holds at most 255 characters, so 300 split into 255 and 45. A line end
  // straight after the 255th marks that chunk and adds no empty one.
  const Case cases[] = {
      {"line ends", u"a\r\nb\nc\rd", {{"a", tckLineEnd}, {"b", tckBlank}, {"c", tckLineEnd}, {"d", tckCut}}},
      {"ctrl-z ends the text", u"a\x1A\r\nb", {{"a", tckCut}}},
      {"empty last piece dropped", u"a\r\n", {{"a", tckLineEnd}}},
      {"long line", longLine + u"\r\n", {{std::string(255, 'w'), tckCut}, {std::string(45, 'w'), tckLineEnd}}},
      {"line end right after 255", std::u16string(255, u'v') + u"\r\nx",
       {{std::string(255, 'v'), tckLineEnd}, {"x", tckCut}}},
      {"beyond Windows-1252", u"\x20AC\x0416", {{"\x80?", tckCut}}},
  };
  for (const Case& c : cases) {
    TCvdMemoryText text;
    text.RamTextWrite(c.text);
    TCvdTextChunkList list;
    EXPECT_EQ(text.RamTextToChunks(list, 0), 0);
    EXPECT_EQ(list, c.chunks) << c.name;
  }
}

TEST(RamText, BuildsFromChunks) {
  TCvdMemoryText text;
  std::u16string s;
  text.RamTextWrite(u"old");
  text.RamTextRead(s, 10);
  // Leaves the text with a failed result, the state the rebuild has to get over.
  text.RamTextRead(s, 10);  // a failed read does not stop the rebuild
  // The blanks before a line end are dropped, tckBlank puts one blank between its neighbours, and
  // tckCut joins them directly.
  const TCvdTextChunkList list = {{"Zeile  ", tckLineEnd}, {"ganz", tckBlank}, {"lang", tckCut},
                                  {"\x80", tckCut}};
  EXPECT_EQ(text.ChunksToRamText(list), 0);
  EXPECT_EQ(text.Text(), u"Zeile\r\nganz lang\x20AC");
  // The rebuild has also set reading back to the first character and cleared the failure.
  EXPECT_EQ(text.RamTextRead(s, 5), 0);
  EXPECT_EQ(s, u"Zeile");
}

// Answers false until a text has been set, and hands that text out uncut, so ending it at the
// first zero character is left to the text under test.
class TFakeClipboard final : public TCvdClipboard {
 public:
  bool getUnicodeText(std::u16string& text) override {
    if (!holds) return false;
    text = content;
    return true;
  }
  bool setUnicodeText(std::u16string_view text) override {
    // Copies the characters, since the view is only valid during the call.
    content = text;
    holds = true;
    return true;
  }
  bool holds = false;
  std::u16string content;
};

TEST(RamText, GoesThroughTheGivenClipboard) {
  TFakeClipboard fake;
  TCvdMemoryText text;
  text.RamTextWrite(u"kept");
  EXPECT_FALSE(text.RamTextFromClipboard(fake));  // no Unicode text there
  EXPECT_EQ(text.Text(), u"kept");
  // The length 8 keeps the zero and "rest" in the string; without it the literal would end at
  // "neu" and prove nothing.
  fake.setUnicodeText(std::u16string(u"neu\0rest", 8));
  EXPECT_TRUE(text.RamTextFromClipboard(fake));
  EXPECT_EQ(text.Text(), u"neu");
  text.RamTextWrite(u" \x20AC");
  EXPECT_TRUE(text.RamTextToClipboard(fake));
  EXPECT_EQ(fake.content, u"neu \x20AC");

  // The in-process default carries text between two texts.
  TCvdMemoryText other;
  // The process's clipboard is shared, so it still holds this text after the test.
  EXPECT_TRUE(text.RamTextToClipboard(ProcessClipboard()));
  EXPECT_TRUE(other.RamTextFromClipboard(ProcessClipboard()));
  EXPECT_EQ(other.Text(), u"neu \x20AC");
}

TEST(RamText, LoadsAndSavesWindows1252FilesAndWritesUtf8ToTheConsole) {
  TTempDirectory dir;
  TCvdMemoryText text;
  // The literal is parted before the "e", which would otherwise count as another hex digit of
  // \xDF.
  WriteFileText(dir.Native("in.txt"), "Gr\xFC\xDF" "e \x80\r\n");
  EXPECT_EQ(text.RamTextLoadFromFile(dir.EngineName() + "\\in.txt"), 0);
  EXPECT_EQ(text.Text(), u"Gr\xFC\xDF" u"e \x20AC\r\n");
  std::u16string s;
  // Moves reading away from the start, so the save has a position to set back.
  text.RamTextRead(s, 3);
  EXPECT_EQ(text.RamTextSaveToFile(dir.EngineName() + "\\out.txt"), 0);
  EXPECT_EQ(ReadFileText(dir.Native("out.txt")), "Gr\xFC\xDF" "e \x80\r\n");
  text.RamTextRead(s, 3);
  EXPECT_EQ(s, u"Gr\xFC");  // the save started reading afresh

  std::string console;
  text.SetConsoleWriter([&](std::string_view utf8) { console += utf8; });
  // Written in small letters to show that the name is taken in any case. The same text that went
  // to the file as one byte per character arrives here as UTF-8, the euro sign as three bytes.
  EXPECT_EQ(text.RamTextSaveToFile("con"), 0);
  EXPECT_EQ(console, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir.Native("con")));

  // 2 is the system's number for a missing file, 3 below the one for a missing folder. The failed
  // load also drops the text held before.
  EXPECT_EQ(text.RamTextLoadFromFile(dir.EngineName() + "\\missing.txt"), 2);
  EXPECT_EQ(text.RamTextLength(), 0);
  EXPECT_EQ(text.RamTextSaveToFile(dir.EngineName() + "\\no\\such.txt"), 3);
}

}  // namespace
}  // namespace cvd
