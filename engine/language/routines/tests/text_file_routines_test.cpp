// The text-file routines from compiled text on real files: the bytes they
// write against Python's cp1252 and cp850 codecs (hex noted beside each
// golden), reading back line by line and by characters, the in-memory
// text, handles the host opened in other encodings, and the failures of
// the file layer as script errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/io/mello_file.h"
#include "engine/language/io/ram_text.h"
#include "engine/language/routines/tests/routine_fixture.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// "Grüße, Ärger & 5 € – «x»".encode("cp1252")
const std::string kTextFileCp1252 =
    "\x47\x72\xfc\xdf\x65\x2c\x20\xc4\x72\x67\x65\x72\x20\x26\x20\x35\x20\x80\x20\x96\x20\xab\x78"
    "\xbb";
// The euro sign and the dash tell Windows-1252 from Latin-1: they are the bytes 80 and 96 above.
const std::u16string kTextFileChars = u"Grüße, Ärger & 5 € – «x»";

class TextFileRoutines : public RoutineTest {
 protected:
  // Closes what a failed assertion left open. The destructor's body runs before the members go, so
  // the files are closed before dir is destroyed.
  ~TextFileRoutines() override { Texts().Files.CloseAllFiles(); }
  std::u16string Path(const std::string& name) { return os::Utf8ToWide(dir.Native(name)); }
  std::u16string Quoted(const std::string& name) { return u"'" + Path(name) + u"'"; }
  // The handle as decimal digits, ready to be spliced into a call's text.
  std::u16string Handle(int64_t h) { return os::Utf8ToWide(std::to_string(h)); }
  // Read in binary so that line ends and control bytes arrive as they are on disk; a file that
  // cannot be opened gives the empty string.
  std::string Bytes(const std::string& name) {
    std::ifstream in(dir.Native(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir.Native(name), std::ios::binary) << bytes;
  }
  testing_support::TTempDirectory dir;
};

TEST_F(TextFileRoutines, WritesWindows1252AndReadsItBack) {
  const int64_t h = IntegerOf(u"Rewrite(" + Quoted("out.txt") + u")");
  ASSERT_GT(h, 0);
  // The value is the text alone; the line end Writeln adds shows only in the file.
  EXPECT_EQ(TextOf(u"Writeln(" + Handle(h) + u", '" + kTextFileChars + u"')"), kTextFileChars);
  EXPECT_EQ(TextOf(u"Write(" + Handle(h) + u", 'ab')"), u"ab");
  EXPECT_EQ(TextOf(u"Writeln(" + Handle(h) + u", '')"), u"");
  EXPECT_EQ(IntegerOf(u"Close(" + Handle(h) + u")"), 0);
  // Write leaves its line open, so the empty Writeln after it merely ends it: ab and one CR LF,
  // with no blank line.
  EXPECT_EQ(Bytes("out.txt"), kTextFileCp1252 + "\r\nab\r\n");

  const int64_t a = IntegerOf(u"TAppend(" + Quoted("out.txt") + u")");
  EXPECT_EQ(TextOf(u"Write(" + Handle(a) + u", 'z')"), u"z");
  EXPECT_EQ(IntegerOf(u"Close(" + Handle(a) + u")"), 0);
  EXPECT_EQ(Bytes("out.txt"), kTextFileCp1252 + "\r\nab\r\nz");

  const int64_t r = IntegerOf(u"Reset(" + Quoted("out.txt") + u")");
  const std::u16string hr = Handle(r);
  EXPECT_EQ(IntegerOf(u"EoT(" + hr + u")"), 0);
  EXPECT_EQ(TextOf(u"ReadLn(" + hr + u")"), kTextFileChars);
  EXPECT_EQ(TextOf(u"Read(" + hr + u")"), u"a");  // one character without a count
  EXPECT_EQ(TextOf(u"Read(" + hr + u", 0)"), u"b\r\nz");  // below 1: the rest
  EXPECT_EQ(IntegerOf(u"EoT(" + hr + u")"), 1);
  // Reading a line at the end of the text gives the empty text and no error.
  EXPECT_EQ(TextOf(u"ReadLn(" + hr + u")"), u"");
  EXPECT_EQ(IntegerOf(u"Close(" + hr + u")"), 0);
}

TEST_F(TextFileRoutines, ReadingDropsCtrlZAndStopsAtEachLineEnd) {
  // Three kinds of line end, CR LF, CR and LF, and a last line without one. The 1A inside the
  // second line has to vanish without ending the text.
  Put("in.txt", "one\r\ntw\x1Ao\rthree\nfour");
  const std::u16string h = Handle(IntegerOf(u"Reset(" + Quoted("in.txt") + u")"));
  // The calls share one position: three characters of "three" leave "ee" for the next ReadLn, and
  // a negative count takes the rest as 0 does.
  ExpectTexts({{u"ReadLn(" + h + u")", u"one"},
               {u"ReadLn(" + h + u")", u"two"},
               {u"Read(" + h + u", 3)", u"thr"},
               {u"ReadLn(" + h + u")", u"ee"},
               {u"Read(" + h + u", -5)", u"four"}});
  EXPECT_EQ(IntegerOf(u"EoT(" + h + u")"), 1);
}

TEST_F(TextFileRoutines, HandlesOfOtherEncodingsKeepTheirOwn) {
  // Code page 850: "Grüße, Ärger".encode("cp850") is 47 72 81 e1 65 2c 20 8e
  // 72 67 65 72; raw 8-bit keeps each low byte, Ctrl-Z included.
  const struct {
    // The number the file layer takes: 1 is code page 850, 2 raw 8-bit, 0 Windows-1252. Byte 80
    // shows the difference: U+0080 under 2, the euro sign under 0.
    uint8_t Encoding;
    std::u16string Chars;
    std::string Bytes;
  } cases[] = {
      {1, u"Grüße, Ärger", "\x47\x72\x81\xe1\x65\x2c\x20\x8e\x72\x67\x65\x72"},
      {2, u"a\u00FC\u001A\u0080", "a\xFC\x1A\x80"},
      {0, u"a\u00FC\u20AC", "a\xFC\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.Encoding});
    // Opened through the file layer, since Rewrite and Reset open with encoding 0.
    const int16_t w = Texts().Files.OpenFile(dir.Native("enc.txt"), kFileRewrite, c.Encoding);
    std::u16string call = u"Write(" + Handle(w) + u", '";
    // Ctrl-Z is spliced in as Chr(26) instead of standing in the literal: the second case becomes
    // 'aü' + Chr(26) + a literal holding U+0080.
    for (const char16_t ch : c.Chars) call += ch == 0x1A ? u"' + Chr(26) + '" : std::u16string(1, ch);
    call += u"')";
    EXPECT_EQ(TextOf(call), c.Chars);
    EXPECT_EQ(IntegerOf(u"Close(" + Handle(w) + u")"), 0);
    EXPECT_EQ(Bytes("enc.txt"), c.Bytes);
    const int16_t r = Texts().Files.OpenFile(dir.Native("enc.txt"), kFileRead, c.Encoding);
    EXPECT_EQ(TextOf(u"Read(" + Handle(r) + u", 0)"), c.Chars);
    EXPECT_EQ(IntegerOf(u"Close(" + Handle(r) + u")"), 0);
  }
}

TEST_F(TextFileRoutines, TheInMemoryTextIsHandle255) {
  Texts().Text.RamTextRewrite();
  Texts().Text.RamTextWrite(u"first\r\nsecond");
  // The name is matched without regard to case, as the three spellings in this test show.
  EXPECT_EQ(IntegerOf(u"Reset('RAMTEXT')"), kRamTextHandle);
  EXPECT_EQ(TextOf(u"ReadLn(255)"), u"first");
  EXPECT_EQ(TextOf(u"Read(255, 3)"), u"sec");
  EXPECT_EQ(IntegerOf(u"Reset('ramtext')"), kRamTextHandle);  // from its start again
  EXPECT_EQ(TextOf(u"ReadLn(255)"), u"first");
  EXPECT_EQ(IntegerOf(u"Rewrite('RamText')"), kRamTextHandle);
  EXPECT_EQ(TextOf(u"Writeln(255, 'x')"), u"x");
  EXPECT_EQ(TextOf(u"Write(255, 'y')"), u"y");
  EXPECT_EQ(IntegerOf(u"Close(255)"), 0);
  // Rewrite has dropped the first text, and Close keeps the new one readable.
  EXPECT_EQ(Texts().Text.Text(), u"x\r\ny");
  Texts().Text.RamTextRewrite();
}

TEST_F(TextFileRoutines, NothingHappensUnlessExecuting) {
  const std::u16string name = Quoted("probe.txt");
  // No file is open under 77, so an executed call would fail with kErrFileNotFound; a clean run
  // shows that the file layer was not asked.
  const std::pair<std::u16string, std::u16string> calls[] = {
      {u"Rewrite(" + name + u")", u"0"}, {u"TAppend(" + name + u")", u"0"},
      {u"Reset(" + name + u")", u"0"},   {u"Write(77, 'abc')", u"abc"},
      {u"Writeln(77, 'abc')", u"abc"},   {u"Read(77, 3)", u""},
      {u"ReadLn(77)", u""},              {u"EoT(77)", u"0"},
      {u"Close(77)", u"0"},
  };
  // Execution needs both the Running flag and an executing mode. Each pass withholds one of them:
  // first the flag with mode 3, then the mode with the flag set.
  for (const bool running : {false, true}) {
    s.Running = running;
    for (const auto& [call, expected] : calls) {
      SCOPED_TRACE(::testing::PrintToString(call));
      // Not running in mode 3, or running in the type probe's mode 0.
      EXPECT_EQ(Run(call, running ? 0 : 3), 0);
      // Integers are turned into digits so that one column of expected texts serves both result
      // types.
      EXPECT_EQ(value.ValueType() == mtInteger ? os::Utf8ToWide(std::to_string(value.AsInteger()))
                                               : value.Text(),
                expected);
    }
  }
  // Rewrite or TAppend would have created the file had either been executed.
  EXPECT_FALSE(std::filesystem::exists(dir.Native("probe.txt")));
}

TEST_F(TextFileRoutines, FailuresOfTheFileLayerBecomeScriptErrors) {
  EXPECT_EQ(Run(u"Reset(" + Quoted("missing.txt") + u")"), kErrFileNotFound);
  // A failed open names the full path in the error text; the handle errors below have no name to
  // give and leave it empty.
  EXPECT_EQ(s.ErrorText(), Path("missing.txt"));
  EXPECT_EQ(Run(u"Rewrite(" + Quoted("no/such/dir.txt") + u")"), kErrFileNotFound);
  // Handles that are unopened, zero, negative or beyond 16 bits all end in the same error.
  for (const char16_t* call : {u"ReadLn(77)", u"Read(0)", u"Write(1000, 'x')", u"EoT(-3)",
                               u"Close(77)", u"Writeln(65791, 'x')"}) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(call)));
    EXPECT_EQ(Run(call), kErrFileNotFound);
    EXPECT_EQ(s.ErrorText(), u"");
  }
  // 65791 is 255 in its low 16 bits: still no file, and the in-memory
  // text was not written.
  EXPECT_EQ(Texts().Text.Text(), u"");
}

}  // namespace
}  // namespace cvd::test
