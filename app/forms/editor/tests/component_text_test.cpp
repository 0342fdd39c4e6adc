// The clipboard text of copied elements: what is written reads back the
// same, and a text that is not ours is refused with the line that shows it.
#include "app/forms/editor/component_text.h"

#include <gtest/gtest.h>

namespace cvd::formeditor {
namespace {

TEST(ComponentText, BlocksReadBackAsTheyWereWrittenWhateverTheValuesHold) {
  // The values cover what the writer must escape or keep: a line break, an apostrophe, an empty
  // value, bytes beyond ASCII, and a block with no properties at all.
  const std::vector<TComponentBlock> blocks = {
      {"NameEdit", "TLmxDBEdit", {{"Left", "20"}, {"Hint", "zwei\r\nZeilen"}, {"Caption", "O'Brien"}}},
      {"Label1", "TLmxLabel", {{"Caption", ""}, {"Font", "'Arial'#9\x80\xFF"}}},
      {"Leer", "TLmxTimer", {}},
  };
  const std::string text = WriteComponentText(blocks);
  // 46 characters are the head line (27 and its line break), the first property line (13 and its
  // break) and the next indentation of 2.
  EXPECT_EQ(text.substr(0, 46), "object NameEdit: TLmxDBEdit\r\n  Left = '20'\r\n  ");
  EXPECT_NE(text.find("Hint = 'zwei'#13#10'Zeilen'"), std::string::npos) << text;
  EXPECT_NE(text.find("Caption = 'O''Brien'"), std::string::npos) << text;
  EXPECT_EQ(ReadComponentText(text), blocks);
  // White space before the first block does not hide the text from the recognition.
  EXPECT_TRUE(LooksLikeComponentText("\r\n  " + text));
  // Line feeds alone and indentation of any width read the same.
  EXPECT_EQ(ReadComponentText("object A: TLmxLabel\n\tCaption='x'#65\nend\n\n"),
            (std::vector<TComponentBlock>{{"A", "TLmxLabel", {{"Caption", "xA"}}}}));
}

TEST(ComponentText, TextsThatAreNotOursAreRefusedWithTheirLine) {
  // The line named is the one where reading stopped: an empty text gives 0, a missing end the last
  // line, a repeated property its second occurrence. A string may not run over the end of its
  // line.
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"", "Zeile 0: kein Element"},
      {"Hallo Welt", "Zeile 1: \"object\" erwartet"},
      {"object A TLmxLabel\nend", "Zeile 1: \":\" erwartet"},
      {"object 1A: TLmxLabel\nend", "Zeile 1: kein Elementname"},
      {"object A: T-Label\nend", "Zeile 1: kein Klassenname"},
      {"object A: TLmxLabel\n  Caption = 'x'", "Zeile 2: \"end\" fehlt"},
      {"object A: TLmxLabel\n  Caption 'x'\nend", "Zeile 2: \"=\" erwartet"},
      {"object A: TLmxLabel\n  Cap.tion = 'x'\nend", "Zeile 2: kein Eigenschaftsname"},
      {"object A: TLmxLabel\n  Caption = 'x\nend", "Zeile 2: Zeichenkette nicht beendet"},
      {"object A: TLmxLabel\n  Caption = x\nend", "Zeile 2: Wert erwartet"},
      {"object A: TLmxLabel\n  Caption =\nend", "Zeile 2: Wert fehlt"},
      {"object A: TLmxLabel\n  Caption = #256\nend", "Zeile 2: Zeichencode zu gro\xDF"},
      {"object A: TLmxLabel\n  Caption = #\nend", "Zeile 2: Zeichencode fehlt"},
      {"object A: TLmxLabel\n  Caption = 'a'\n  Caption = 'b'\nend", "Zeile 3: Eigenschaft doppelt"},
  };
  for (const auto& c : cases) {
    try {
      ReadComponentText(c.text);
      // Reached when nothing was thrown; it marks the failure and lets the remaining cases run.
      ADD_FAILURE() << "read: " << c.text;
    } catch (const EComponentText& e) {
      EXPECT_STREQ(e.what(), c.why) << c.text;
    }
  }
  // The keyword must stand as a whole word, not merely begin the text.
  EXPECT_FALSE(LooksLikeComponentText("objects"));
}

}  // namespace
}  // namespace cvd::formeditor
