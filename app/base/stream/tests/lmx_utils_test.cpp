// The stream strings, fixed strings, font blocks, identifiers and the icon
// test, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/stream/lmx_utils.h"
#include "platform/os/temp_dir.h"

namespace cvd::app {
namespace {

using TBytes = std::vector<uint8_t>;

// The text goes out as a 16-bit length, low byte first, followed by the bytes with no terminator.
// The third case gives its size of 3 explicitly, because a std::string built from the bare literal
// would end at the embedded zero. Left() at 0 shows that reading takes in exactly what was
// written.
TEST(LmxStrings, AnsiString16WritesLengthThenBytesAndReadsBack) {
  const struct {
    std::string text;
    TBytes bytes;
  } cases[] = {
      {"", {0x00, 0x00}},
      {"Ab", {0x02, 0x00, 'A', 'b'}},
      {std::string("\xFC\0x", 3), {0x03, 0x00, 0xFC, 0x00, 'x'}},
  };
  for (const auto& c : cases) {
    TLmxWriteStream out;
    WriteAnsiString16(out, c.text);
    EXPECT_EQ(out.Bytes(), c.bytes);
    TLmxReadStream in(out.Bytes());
    EXPECT_EQ(ReadAnsiString16(in), c.text);
    EXPECT_EQ(in.Left(), 0u);
  }
  // The longest string that fits, and one byte more.
  TLmxWriteStream out;
  // 65535 is 0xFFFF, the largest value two length bytes can hold, so the stream is 2 + 65535 =
  // 65537 bytes long.
  WriteAnsiString16(out, std::string(65535, 'x'));
  EXPECT_EQ(out.Size(), 65537u);
  EXPECT_EQ(out.Bytes()[0], 0xFF);
  EXPECT_EQ(out.Bytes()[1], 0xFF);
  TLmxWriteStream tooLong;
  EXPECT_THROW(WriteAnsiString16(tooLong, std::string(65536, 'x')), ELmxStreamError);
  // The length is checked before anything is written, so a refused string leaves no half-written
  // prefix in the stream.
  EXPECT_EQ(tooLong.Size(), 0u);
}

// The first stream announces 5 bytes but holds only 2 after the length. The error reports offset
// 0, where the whole string starts, and not 2, where its text starts.
TEST(LmxStrings, ShortStreamsRaiseWithTheOffset) {
  const TBytes lengthOnly = {0x05, 0x00, 'a', 'b'};
  TLmxReadStream in(lengthOnly);
  try {
    ReadAnsiString16(in);
    FAIL();
  } catch (const ELmxStreamError& e) {
    EXPECT_EQ(e.Offset(), 0u);
  }
  const TBytes one = {0x01};
  TLmxReadStream halfLength(one);
  EXPECT_THROW(ReadAnsiString16(halfLength), ELmxStreamError);
  // A fixed string of length 4 takes 5 bytes in the stream, so a single byte is too few.
  TLmxReadStream fixed(one);
  EXPECT_THROW(ReadFixedString(fixed, 4), ELmxStreamError);
  const TBytes fortyNine(49, 1);
  TLmxReadStream block(fortyNine);
  EXPECT_THROW(ReadBlock50(block), ELmxStreamError);
  // A failed block read does not move the position, even though 49 of the 50 bytes were there.
  EXPECT_EQ(block.Position(), 0u);
}

// A field of length 4 always takes 5 bytes: longer text is cut to 4 characters plus a zero, and
// shorter text is filled up with zeros.
TEST(LmxStrings, FixedStringCutsAtLengthAndZero) {
  TLmxWriteStream out;
  WriteFixedString(out, "ABCDEFG", 4);
  EXPECT_EQ(out.Bytes(), (TBytes{'A', 'B', 'C', 'D', 0}));
  TLmxReadStream in(out.Bytes());
  EXPECT_EQ(ReadFixedString(in, 4), "ABCD");

  TLmxWriteStream shortText;
  WriteFixedString(shortText, "AB", 4);
  EXPECT_EQ(shortText.Bytes(), (TBytes{'A', 'B', 0, 0, 0}));

  // Bytes after the terminator are not part of the text; a field without
  // any zero reads as the first Length characters.
  const TBytes noisy = {'X', 0, 'Y', 'Z', 7, 'A', 'B', 'C', 'D', 'E'};
  // Both reads take 5 bytes wherever the zero stands. The first yields "X" and still skips 'Y',
  // 'Z' and 7, so the second starts at 'A'; its fifth byte 'E' is consumed but dropped.
  TLmxReadStream in2(noisy);
  EXPECT_EQ(ReadFixedString(in2, 4), "X");
  EXPECT_EQ(ReadFixedString(in2, 4), "ABCD");
}

TEST(LmxStrings, Block50IsCopiedRaw) {
  TBlock50 block;
  // The pattern starts with a zero and wraps past 255 (37 * 7 = 259 is stored as 3), so a copy
  // that stopped at a zero byte would show up.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  TLmxWriteStream out;
  WriteBlock50(out, block);
  ASSERT_EQ(out.Size(), 50u);
  TLmxReadStream in(out.Bytes());
  EXPECT_EQ(ReadBlock50(in), block);
}

// Each character that is not allowed becomes one underscore, so ". " turns into two. Umlauts
// become two letters, while \xDF and \xE9 become an underscore. A name that starts with neither a
// letter nor an underscore also gets one in front, which is why "-" ends up as "__".
TEST(LmxIdentifiers, NamesBecomeIdentifiers) {
  const struct {
    const char* name;
    const char* id;
  } cases[] = {
      {"", ""},
      {"Bestellung 1", "Bestellung_1"},
      {"1. \xDC" "bung", "_1__Uebung"},
      {"Gr\xF6\xDF" "e", "Groe_e"},
      {"Kunden \xDC" "bersicht", "Kunden_Uebersicht"},
      {"2024", "_2024"},
      {"_intern", "_intern"},
      {"\xE4\xF6\xFC\xC4\xD6\xDC", "aeoeueAeOeUe"},
      {"\xC4rger", "Aerger"},
      {"-", "__"},
      {"a\xE9z", "a_z"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameToIdentifier(c.name), c.id) << c.name;
}

TEST(LmxIcons, OnlyOne32By32ImageOf16Colours) {
  // Byte 4 is the low byte of the image count, bytes 6 and 7 are width and height, and byte 8 is
  // the number of colours. Each variant below changes one of them.
  const TBytes standard = {0, 0, 1, 0, 1, 0, 32, 32, 16, 0, 0, 0};
  EXPECT_TRUE(IsStandardIcon(standard));
  TBytes colours256 = standard;
  colours256[8] = 0;
  EXPECT_FALSE(IsStandardIcon(colours256));
  TBytes twoImages = standard;
  twoImages[4] = 2;
  EXPECT_FALSE(IsStandardIcon(twoImages));
  TBytes big = standard;
  big[6] = 48;
  EXPECT_FALSE(IsStandardIcon(big));
  // Nine bytes are enough because the last one looked at is byte 8; with eight the colour count is
  // missing and the answer is false, not an error.
  EXPECT_TRUE(IsStandardIcon(std::span(standard).first(9)));
  EXPECT_FALSE(IsStandardIcon(std::span(standard).first(8)));
  EXPECT_FALSE(IsStandardIcon({}));

  const std::string dir = os::CreatePrivateSubdirectory("icons");
  ASSERT_FALSE(dir.empty());
  const auto write = [&](const std::string& name, const TBytes& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is handed to the test.
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return dir + "/" + name;
  };
  EXPECT_TRUE(IsStandardIconFile(write("std.ico", standard)));
  EXPECT_FALSE(IsStandardIconFile(write("c256.ico", colours256)));
  EXPECT_FALSE(IsStandardIconFile(write("short.ico", TBytes(standard.begin(), standard.begin() + 8))));
  // A file that is too short is merely not a standard icon, but one that cannot be opened raises.
  EXPECT_THROW(IsStandardIconFile(dir + "/missing.ico"), ELmxFileError);
  std::filesystem::remove_all(dir);
}

// One sentence for every writer's unconfirmed name: the file named first,
// the folder's error last.
TEST(LmxSaveWarning, NamesTheFileAndTheFoldersError) {
  EXPECT_EQ(NameNotDurableText("Das Projekt Kasse", 5),
            "Das Projekt Kasse ist gespeichert, aber es ist nicht best\xE4tigt, dass der neue Name einen "
            "Stromausfall \xFC" "bersteht: das Verzeichnis lie\xDF sich nicht sichern (Fehler 5).");
}

}  // namespace
}  // namespace cvd::app
