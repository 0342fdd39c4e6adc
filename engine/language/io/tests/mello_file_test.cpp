// The language's text files: handle numbering around the in-memory text's
// handle, the five encodings (code page 850 against the published mapping),
// line ends, the failures the handle API raises, and the text-file fuzz
// body over a few contents.
#include "engine/language/io/mello_file.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/testing/file_text.h"
#include "engine/foundation/testing/raised_code.h"
#include "engine/foundation/testing/temp_directory.h"

namespace cvd {

// Defined in cvd itself, outside its anonymous namespace, so this declaration has to stand outside
// the one below, or the linker would look for another function.
int FuzzTextFile(const uint8_t* data, size_t size);

namespace {

using test_support::RaisedCode;
using testing_support::ReadFileText;
using testing_support::TTempDirectory;
using testing_support::WriteFileText;

// Gives each test an empty folder, an empty in-memory text and a file list with no positions, so
// the exact handle numbers and free counts expected below do not depend on other tests.
class MelloFileTest : public ::testing::Test {
 protected:
  // OpenFile takes engine names, joined with a backslash, while Bytes and Put go to the same file
  // by its native path and so check the engine from outside.
  std::string Name(const std::string& file) const { return dir_.EngineName() + "\\" + file; }
  std::string Bytes(const std::string& file) const { return ReadFileText(dir_.Native(file)); }
  void Put(const std::string& file, const std::string& bytes) const {
    WriteFileText(dir_.Native(file), bytes);
  }
  // Everything the file holds, read as lines.
  std::vector<std::u16string> Lines(const std::string& file, uint8_t encoding) {
    // The handle is closed before the answer, so a test may rewrite the same file and read it
    // again. A line end at the very end of the file adds no empty last line, because IsEof is
    // already 1 there.
    const int16_t h = files_.OpenFile(Name(file), kFileRead, encoding);
    std::vector<std::u16string> lines;
    while (files_.IsEof(h) == 0) lines.push_back(files_.ReadLine(h));
    files_.CloseFile(h);
    return lines;
  }

  TTempDirectory dir_;
  TCvdMemoryText ramText_;
  // Holds on to ramText_ and therefore comes after it: members are built in this order and
  // destroyed in reverse, so the text outlives the files, and the folder outlives both.
  TCvdMelloFiles files_{ramText_};
};

TEST_F(MelloFileTest, HandlesSkip255AndAreReusedOnlyFrom1000Positions) {
  Put("f.txt", "x");
  std::vector<int16_t> handles;
  // Opened and closed one by one: positions are appended all the same.
  for (int i = 0; i < 999; ++i) {
    // Each open gets a new number although the one before is free again, because fewer than 1000
    // positions exist.
    const int16_t h = files_.OpenFile(Name("f.txt"), kFileRead, 0);
    handles.push_back(h);
    files_.CloseFile(h);
  }
  EXPECT_EQ(handles[0], 1);
  EXPECT_EQ(handles[253], 254);
  // Index 253 is handle 254 and index 254 is handle 256: the step over 255 shifts each later
  // handle by one, so 999 opens end at 1000.
  EXPECT_EQ(handles[254], 256);
  EXPECT_EQ(handles[998], 1000);
  EXPECT_EQ(std::count(handles.begin(), handles.end(), kRamTextHandle), 0);
  // Position 255 counts although no file ever gets it: 999 handles and the one left out make 1000.
  EXPECT_EQ(files_.PositionCount(), 1000u);

  // From 1000 positions on the lowest free one comes back, never 255.
  const int16_t first = files_.OpenFile(Name("f.txt"), kFileRead, 0);
  const int16_t second = files_.OpenFile(Name("f.txt"), kFileRead, 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  files_.CloseFile(first);
  // Handle 2 is still open, so the lowest free position is the 1 closed just before.
  EXPECT_EQ(files_.OpenFile(Name("f.txt"), kFileRead, 0), 1);
  // Handles 1 and 2 are open: 100 less 2.
  EXPECT_EQ(files_.FreeHandleCount(), 98);
  files_.CloseAllFiles();
  EXPECT_EQ(files_.FreeHandleCount(), 100);
  // Closing frees positions but does not remove them, so the list keeps its length and reuse goes
  // on.
  EXPECT_EQ(files_.PositionCount(), 1000u);
}

TEST_F(MelloFileTest, FreeHandleCountFallsWithOpenFiles) {
  Put("f.txt", "x");
  // The three handles stay open on purpose; closing them would bring the count back to 100.
  for (int i = 0; i < 3; ++i) files_.OpenFile(Name("f.txt"), kFileRead, 0);
  EXPECT_EQ(files_.FreeHandleCount(), 97);
}

TEST_F(MelloFileTest, RamTextNameInAnyCaseIsHandle255) {
  ramText_.RamTextWrite(u"erste\r\nzweite");
  std::u16string s;
  // Moves the read position to 4. The open that follows has to go back to the first character, or
  // the first line would be "te" instead of "erste".
  ramText_.RamTextRead(s, 3);
  EXPECT_EQ(files_.OpenFile("RamText", kFileRead, 0), kRamTextHandle);
  EXPECT_EQ(files_.ReadLine(kRamTextHandle), u"erste");
  // A count of 0 means all that is left, here the second line without a line end.
  EXPECT_EQ(files_.ReadChars(0, kRamTextHandle), u"zweite");
  EXPECT_EQ(files_.IsEof(kRamTextHandle), 1);
  // Caught by hand rather than through RaisedCode, because the description has to be checked as
  // well as the code.
  try {
    files_.ReadLine(kRamTextHandle);
    ADD_FAILURE() << "read past the end";
  } catch (const ECvdEngine& e) {
    EXPECT_EQ(e.ErrorCode(), kErrReadFailed);
    EXPECT_EQ(e.Description(), u"RAMTEXT");
  }
  // The size is that of the whole text, wherever reading stands: 5 characters, 2 for CR LF and 6
  // more.
  EXPECT_EQ(files_.FileSizeOf("ramtext"), 13);

  EXPECT_EQ(files_.OpenFile("ramtext", kFileAppend, 0), kRamTextHandle);  // empties it
  files_.WriteLine(u"a", kRamTextHandle);
  files_.WriteText(u"b", kRamTextHandle);
  files_.CloseFile(kRamTextHandle);
  // Closing handle 255 leaves the text in place. WriteLine added the CR LF after "a", WriteText
  // added nothing after "b".
  EXPECT_EQ(ramText_.Text(), u"a\r\nb");
}

TEST_F(MelloFileTest, ReadsEachEncoding) {
  struct Case {
    const char* name;
    uint8_t encoding;
    std::string bytes;
    std::u16string chars;
  };
  // Literals are split after a hex escape where the next letter is itself a hex digit and would be
  // taken into the escape. Contents with zero bytes give their length, since a plain literal would
  // end at the first zero. In UTF-16 the low byte comes first: AC 20 is U+20AC.
  const Case cases[] = {
      {"8-bit drops ctrl-z", 0, "ab\x1A" "c", u"abc"},
      {"8-bit is Windows-1252", 0, "\x80\xE4", u"\x20AC\xE4"},
      {"OEM", 1, "\x84\x9F\xE1\x1A", u"\xE4\x0192\xDF\x1A"},
      {"raw keeps ctrl-z and bytes", 2, "ab\x1A" "c\x80", u"ab\x1A" u"c\x80"},
      {"UTF-16", 3, std::string("a\0\xAC\x20", 4), u"a\x20AC"},
      {"UTF-16 too", 4, std::string("\x16\x04", 2), u"\x0416"},
      {"UTF-16 lone last byte", 3, std::string("a\0b", 3), u"a"},
  };
  for (const Case& c : cases) {
    Put("in.txt", c.bytes);
    const int16_t h = files_.OpenFile(Name("in.txt"), kFileRead, c.encoding);
    // A negative count reads to the end, as 0 does. A lone last byte of a UTF-16 file is no
    // character, yet the file still counts as read to its end.
    EXPECT_EQ(files_.ReadChars(-1, h), c.chars) << c.name;
    EXPECT_EQ(files_.IsEof(h), 1) << c.name;
    // Reading characters at the end gives an empty text and raises nothing.
    EXPECT_EQ(files_.ReadChars(5, h), u"") << c.name;
    files_.CloseFile(h);
  }
  Put("in.txt", "abcdef");
  const int16_t h = files_.OpenFile(Name("in.txt"), kFileRead, 0);
  EXPECT_EQ(files_.ReadChars(4, h), u"abcd");
  // Asks for four where two are left and gets the two.
  EXPECT_EQ(files_.ReadChars(4, h), u"ef");
}

TEST_F(MelloFileTest, WritesEachEncoding) {
  const std::u16string text = u"\xC4" u"a\x20AC\x0416";
  // Indexed by the encoding number. U+20AC shows the differences: byte 80 in Windows-1252, "_" in
  // code page 850, its low byte AC when raw, and AC 20 in UTF-16. U+0416 is "?" in both code pages
  // and 16 when raw.
  const std::string expected[] = {
      "\xC4" "a\x80?",                                // Windows-1252, '?' for the rest
      "\x8E" "a_?",                                  // code page 850 through Windows-1252
      "\xC4" "a\xAC\x16",                             // low bytes
      std::string("\xC4\0a\0\xAC\x20\x16\x04", 8),    // UTF-16LE
  };
  for (uint8_t encoding = 0; encoding < 4; ++encoding) {
    // Rewriting empties the file, so each pass compares only its own bytes.
    const int16_t h = files_.OpenFile(Name("out.txt"), kFileRewrite, encoding);
    files_.WriteText(text, h);
    files_.CloseFile(h);
    EXPECT_EQ(Bytes("out.txt"), expected[encoding]) << int(encoding);
  }
}

// The upper half of code page 850 as the Unicode Consortium publishes it
// (MAPPINGS/VENDORS/MICSFT/PC/CP850.TXT, bytes 0x80..0xFF).
constexpr char16_t kCp850Upper[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // 0xB0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // 0xC8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // 0xD0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // 0xD8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // 0xE0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // 0xE8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // 0xF0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// Windows-1252 holds Latin-1 above 0xA0 and ƒ among its additions; the
// other characters of code page 850 (box drawing, dotless i, ...) have no
// 8-bit form here and arrive as look-alikes.
bool InWindows1252(char16_t c) { return (c >= 0xA0 && c <= 0xFF) || c == 0x0192; }

// The engine's OEM translation keeps byte 255 as 255 both ways, as the
// texts of old tables were stored: so 0xFF reads as ÿ rather than the
// no-break space, and ÿ (0x98 in the table) is written as 0xFF.
constexpr int kOemKept = 0xFF;

TEST_F(MelloFileTest, CodePage850MatchesThePublishedMapping) {
  std::string upper;
  // The counter is an int, because a byte would wrap from 0xFF to 0 and never pass the bound.
  for (int b = 0x80; b <= 0xFF; ++b) upper += static_cast<char>(b);
  Put("oem.txt", upper);
  const int16_t in = files_.OpenFile(Name("oem.txt"), kFileRead, 1);
  const std::u16string read = files_.ReadChars(0, in);
  files_.CloseFile(in);
  // Stops the test here if the count is wrong, since the loop below indexes read up to 127.
  ASSERT_EQ(read.size(), 128u);

  std::u16string known;
  std::string knownBytes;
  int lookAlikes = 0;
  for (int i = 0; i < 128; ++i) {
    if (0x80 + i == kOemKept) {
      EXPECT_EQ(read[i], u'\xFF');
    } else if (InWindows1252(kCp850Upper[i])) {
      EXPECT_EQ(read[i], kCp850Upper[i]) << "byte " << 0x80 + i;
      // Byte 0x98 reads as U+00FF but is written back as 0xFF, so it cannot take part in the round
      // trip and is left out of both lists.
      if (kCp850Upper[i] == u'\xFF') continue;
      known += kCp850Upper[i];
      knownBytes += static_cast<char>(0x80 + i);
    } else {
      ++lookAlikes;
      EXPECT_NE(read[i], kCp850Upper[i]) << "byte " << 0x80 + i;
      EXPECT_TRUE(read[i] >= 0x20 && read[i] != u'?') << "byte " << 0x80 + i;
    }
  }
  // These are 29 box-drawing and block characters, the dotless i and the double low line. Without
  // them and the bytes 0x98 and 0xFF, 95 of the 128 are left for the round trip.
  EXPECT_EQ(lookAlikes, 31);
  // Every character both code pages hold is written back as its byte.
  const int16_t out = files_.OpenFile(Name("oem-out.txt"), kFileRewrite, 1);
  files_.WriteText(known, out);
  files_.CloseFile(out);
  EXPECT_EQ(Bytes("oem-out.txt"), knownBytes);
}

TEST_F(MelloFileTest, LinesEndAtCrLfCrOrLf) {
  Put("lines.txt", "x\r\ny\rz\nw\r");
  // CR LF is one line end, not two, and the CR that closes the file does not start a fifth line.
  EXPECT_EQ(Lines("lines.txt", 0), (std::vector<std::u16string>{u"x", u"y", u"z", u"w"}));
  Put("lines.txt", "a\r\r\nb\x1A\n");
  // The first CR ends "a"; the second belongs to the LF after it and ends an empty line. Encoding
  // 0 drops the ctrl-z, encoding 2 below keeps it in the line.
  EXPECT_EQ(Lines("lines.txt", 0), (std::vector<std::u16string>{u"a", u"", u"b"}));
  EXPECT_EQ(Lines("lines.txt", 2), (std::vector<std::u16string>{u"a", u"", u"b\x1A"}));
  Put("lines.txt", std::string("a\0\r\0\n\0b\0\r\0c\0", 12));
  // Line ends are found in whole characters here, so the zero byte between CR and LF does not part
  // them.
  EXPECT_EQ(Lines("lines.txt", 3), (std::vector<std::u16string>{u"a", u"b", u"c"}));
}

TEST_F(MelloFileTest, AppendsAtTheEndAndKeepsWritersOut) {
  Put("log.txt", "eins\r\n");
  const int16_t h = files_.OpenFile(Name("log.txt"), kFileAppend, 0);
  // An append handle stands at the end from the start, so what was there is kept and not read.
  EXPECT_EQ(files_.IsEof(h), 1);
  files_.WriteLine(u"zwei", h);
  files_.CloseFile(h);
  EXPECT_EQ(Bytes("log.txt"), "eins\r\nzwei\r\n");
  EXPECT_EQ(files_.FileSizeOf(Name("log.txt")), 12);
  // A missing file answers -1 instead of raising.
  EXPECT_EQ(files_.FileSizeOf(Name("none.txt")), -1);

  // Readers share the file; nobody may write it meanwhile.
  const int16_t reader = files_.OpenFile(Name("log.txt"), kFileRead, 0);
  // Mode 7 is none of the named modes used here and opens for reading, which is why it gets in
  // beside the first reader.
  const int16_t other = files_.OpenFile(Name("log.txt"), 7, 0);
  EXPECT_EQ(files_.ReadLine(other), u"eins");
  // A file in use raises the same code as a missing one, so callers cannot tell the two apart by
  // it.
  EXPECT_EQ(RaisedCode([&] { files_.OpenFile(Name("log.txt"), kFileRewrite, 0); }), kErrFileNotFound);
  EXPECT_EQ(RaisedCode([&] { files_.OpenFile(Name("log.txt"), kFileAppend, 0); }), kErrFileNotFound);
  files_.CloseFile(reader);
  files_.CloseFile(other);

  const int16_t again = files_.OpenFile(Name("log.txt"), kFileRewrite, 0);
  // The file is emptied by the open itself, before anything is written.
  EXPECT_EQ(files_.FileSizeOf(Name("log.txt")), 0);
  files_.CloseFile(again);
}

TEST_F(MelloFileTest, RaisesForUnknownHandlesAndFilesThatCannotOpen) {
  Put("f.txt", "x");
  const int16_t h = files_.OpenFile(Name("f.txt"), kFileRead, 0);
  // The handle is known but open for reading, so the write fails with a code of its own and the
  // file keeps its "x".
  EXPECT_EQ(RaisedCode([&] { files_.WriteText(u"y", h); }), kErrWriteFailed);
  files_.CloseFile(h);
  EXPECT_EQ(Bytes("f.txt"), "x");
  // Below the range, closed again (h), never opened, and the two neighbours of 255. The 255 itself
  // is left out because it stands for the in-memory text.
  for (const int16_t bad : {int16_t{0}, int16_t{-1}, h, int16_t{2}, int16_t{254}, int16_t{256}}) {
    EXPECT_EQ(RaisedCode([&] { files_.ReadLine(bad); }), kErrFileNotFound) << bad;
    EXPECT_EQ(RaisedCode([&] { files_.CloseFile(bad); }), kErrFileNotFound) << bad;
    EXPECT_EQ(RaisedCode([&] { files_.IsEof(bad); }), kErrFileNotFound) << bad;
  }
  try {
    files_.OpenFile(Name("missing.txt"), kFileRead, 0);
    ADD_FAILURE() << "opened a missing file";
  } catch (const ECvdEngine& e) {
    EXPECT_EQ(e.ErrorCode(), kErrFileNotFound);
    const std::string name = Name("missing.txt");
    // Widens the name byte by byte, which matches the description as long as the folder's name is
    // plain ASCII.
    EXPECT_EQ(e.Description(), std::u16string(name.begin(), name.end()));
  }
  // Appending does not create a missing file; rewriting does, but not the folders above it.
  EXPECT_EQ(RaisedCode([&] { files_.OpenFile(Name("missing.txt"), kFileAppend, 0); }), kErrFileNotFound);
  EXPECT_EQ(RaisedCode([&] { files_.OpenFile(Name("no\\dir\\x.txt"), kFileRewrite, 0); }),
            kErrFileNotFound);
  // The file exists, so the failure comes from the encoding alone: 5 is the first number past 0 to
  // 4.
  EXPECT_EQ(RaisedCode([&] { files_.OpenFile(Name("f.txt"), kFileRead, 5); }), kErrBadParameter);
  // None of the failed opens above kept a handle.
  EXPECT_EQ(files_.FreeHandleCount(), 100);
}

// Sessions on several threads share the handle list and the in-memory text.
TEST_F(MelloFileTest, ThreadsUseTheirOwnHandlesSideBySide) {
  static constexpr int kThreads = 4;
  // Static, so the lambda can use it without a capture even where EXPECT_EQ binds a reference to
  // it.
  static constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      const std::string file = "t" + std::to_string(t) + ".txt";
      // The thread number is also the encoding, so encodings 0 to 3 run at the same time, each on
      // a file of its own.
      const int16_t out = files_.OpenFile(Name(file), kFileRewrite, static_cast<uint8_t>(t));
      for (int i = 0; i < kLines; ++i) {
        files_.WriteLine(u"Zeile", out);
        // Handle 255 needs no open. All threads append the same character, so only the length, not
        // the order, can be checked afterwards.
        files_.WriteText(u"x", kRamTextHandle);
      }
      files_.CloseFile(out);
      const int16_t in = files_.OpenFile(Name(file), kFileRead, static_cast<uint8_t>(t));
      int lines = 0;
      while (files_.IsEof(in) == 0) lines += files_.ReadLine(in) == u"Zeile" ? 1 : 0;
      files_.CloseFile(in);
      EXPECT_EQ(lines, kLines) << t;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Read only after all joins: 4 times 200 makes 800 characters, and fewer would mean a lost
  // append.
  EXPECT_EQ(ramText_.RamTextLength(), kThreads * kLines);
  EXPECT_EQ(files_.FreeHandleCount(), 100);
}

TEST_F(MelloFileTest, FuzzBodyReadsSampleContents) {
  // The first byte modulo 5 picks the encoding, and the bits of the second choose line or
  // character reads step by step: FF reads lines only, 01 reads one line in eight steps. The
  // lengths are given because the inputs contain zero bytes.
  for (const std::string& input :
       {std::string("\x00\x5A" "ab\x1A" "c\r\nx\r", 10), std::string("\x03\xFF" "a\0b", 5),
        std::string("\x01\x01\xE1\xE1\r\n", 6), std::string("\x02\x00", 2)}) {
    // A broken check aborts the whole process, so the 0 only tells that the body ran to its end.
    EXPECT_EQ(FuzzTextFile(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
  }
}

}  // namespace
}  // namespace cvd
