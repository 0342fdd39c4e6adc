// The system routines run from compiled text on a real directory, the
// process's environment, working directory, command line and terminal, and
// the host hooks; and their silence during the compiler's type probe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/foundation/session/text_chunks.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/io/cgi.h"
#include "engine/language/io/ram_text.h"
#include "engine/language/routines/system_routines.h"
#include "engine/language/routines/tests/routine_fixture.h"
#include "platform/os/os_error.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

class SystemRoutines : public RoutineTest {
 protected:
  // The path goes into the script literal unescaped, so it must hold no apostrophe.
  std::u16string Quoted(const std::string& native) { return u"'" + os::Utf8ToWide(native) + u"'"; }
  // Builds a call such as MakeDir('<path>'), runs it and hands back the integer the fixture's
  // value holds afterwards. Mode 3 executes, mode 0 is the type probe. A refusal by the system (1,
  // 2, -1) is an ordinary result here; the interpreter itself must report no error in either mode.
  int64_t Call(const char16_t* routine, const std::string& native, uint8_t mode = 3) {
    EXPECT_EQ(Run(routine + (u"(" + Quoted(native) + u")"), mode), 0);
    return value.AsInteger();
  }
  testing_support::TTempDirectory dir;
};

TEST_F(SystemRoutines, FilesAndDirectories) {
  const std::string sub = dir.Native("sub"), file = dir.Native("sub/f.txt");
  EXPECT_EQ(Call(u"MakeDir", sub), 0);
  // The same call again finds the directory in place and answers 1; a missing parent, as in a/b
  // below, answers 2.
  EXPECT_EQ(Call(u"MakeDir", sub), 1);
  EXPECT_EQ(Call(u"MakeDir", dir.Native("a/b")), 2);
  std::ofstream(file) << "0123456789";
  EXPECT_EQ(Call(u"IsFile", file), 1);
  EXPECT_EQ(Call(u"IsFile", sub), 0);  // a directory is no file
  EXPECT_EQ(Call(u"GetSize", file), 10);
  EXPECT_EQ(Call(u"GetSize", sub), -1);
  // The directory still holds f.txt, so it is refused and stays; the deletions after this line
  // depend on that. Once the file is gone the same call answers 0.
  EXPECT_EQ(Call(u"RemDir", sub), 1);
  EXPECT_EQ(Call(u"DelFile", file), 0);
  EXPECT_EQ(Call(u"DelFile", file), os::kErrorFileNotFound);
  EXPECT_EQ(Call(u"IsFile", file), 0);
  EXPECT_EQ(Call(u"GetSize", file), -1);
  EXPECT_EQ(Call(u"RemDir", sub), 0);
  EXPECT_FALSE(std::filesystem::exists(sub));

  // The RAM text answers its own size.
  Texts().Text.RamTextRewrite();
  Texts().Text.RamTextWrite(u"abcd");
  EXPECT_EQ(IntegerOf(u"GetSize('ramtext')"), 4);
  Texts().Text.RamTextRewrite();
}

TEST_F(SystemRoutines, TheTypeProbeTouchesNothing) {
  const std::string sub = dir.Native("probe"), file = dir.Native("kept.txt");
  std::ofstream(file) << "x";
  ::setenv("CVD_ROUTINE_PROBE", "set", 1);
  // MakeDir and DelFile answer 0 on success too, so these results alone prove little; the two
  // checks of the file system at the end do.
  EXPECT_EQ(Call(u"MakeDir", sub, 0), 0);
  EXPECT_EQ(Call(u"DelFile", file, 0), 0);
  EXPECT_EQ(Call(u"ChDir", dir.Native(""), 0), 0);
  // The file exists, so an executed call would answer 1.
  EXPECT_EQ(Call(u"IsFile", file, 0), 0);
  EXPECT_EQ(Run(u"GetEnv('CVD_ROUTINE_PROBE')", 0), 0);
  EXPECT_EQ(value.Text(), u"");
  EXPECT_EQ(Run(u"GetDir(0)", 0), 0);
  EXPECT_EQ(value.Text(), u"");
  EXPECT_FALSE(std::filesystem::exists(sub));
  EXPECT_TRUE(std::filesystem::exists(file));
  ::unsetenv("CVD_ROUTINE_PROBE");
}

TEST_F(SystemRoutines, WorkingDirectoryEnvironmentAndCommandLine) {
  // The working directory belongs to the whole process, so it is put back below; otherwise later
  // tests would start inside this test's directory.
  const std::filesystem::path before = std::filesystem::current_path();
  EXPECT_EQ(Call(u"ChDir", dir.Native()), 0);
  const std::u16string here = TextOf(u"GetDir(0)");
  EXPECT_EQ(TextOf(u"GetDir(3)"), here);  // every drive is the working directory
  // The path of the temporary directory may lead through symbolic links, while the system reports
  // the resolved one; canonical() makes the two comparable.
  EXPECT_EQ(std::filesystem::path(os::WideToUtf8(here)), std::filesystem::canonical(dir.Native()));
  EXPECT_EQ(Call(u"ChDir", dir.Native("missing")), 1);
  std::filesystem::current_path(before);

  ::setenv("CVD_ROUTINE_VALUE", "Grüße", 1);
  EXPECT_EQ(TextOf(u"GetEnv('CVD_ROUTINE_VALUE')"), u"Grüße");
  ::unsetenv("CVD_ROUTINE_VALUE");
  EXPECT_EQ(TextOf(u"GetEnv('CVD_ROUTINE_VALUE')"), u"");

  // On Linux /proc/self/exe links to the running binary, so parameter 0 has to be the resolved
  // path of the program, however it was started.
  EXPECT_EQ(std::filesystem::path(os::WideToUtf8(TextOf(u"ParamStr(0)"))),
            std::filesystem::canonical("/proc/self/exe"));
  EXPECT_EQ(TextOf(u"ParamStr(100000)"), u"");
  EXPECT_EQ(TextOf(u"ParamStr(-1)"), u"");
  EXPECT_EQ(IntegerOf(u"DelMemo(3)"), 1);
}

TEST_F(SystemRoutines, HostHooksRunOnlyWhileExecuting) {
  std::u16string seen;
  // Makes a hook that notes its text in seen and answers a fixed number. The number is captured by
  // copy because the parameter is gone once this lambda returns. Each hook gets a different
  // number, so one called in another's place shows up.
  auto hook = [&seen](int16_t result) {
    return [&seen, result](std::u16string_view text) {
      seen = text;
      return result;
    };
  };
  s.OnControlCommand = hook(9);
  s.OnCompileModule = hook(-4);
  s.OnDotParameter = hook(12);
  s.OnInitFont = hook(3);
  // SetPara answers 0 although its hook returns 9, so that hook's result is not passed on; the
  // other three hand theirs through. GetPara cuts its text: of 300 characters the hook sees the
  // first 255.
  const struct {
    std::u16string call;
    int64_t result;
    std::u16string text;
  } cases[] = {{u"SetPara('cmd')", 0, u"cmd"},
               {u"Compile('mod.prg')", -4, u"mod.prg"},
               {u"GetPara('" + std::u16string(300, u'p') + u"')", 12, std::u16string(255, u'p')},
               {u"InitFont('Arial,10')", 3, u"Arial,10"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.call));
    seen.clear();
    // The probe comes first, while seen is empty: a hook called too early would leave its text
    // there.
    EXPECT_EQ(Run(c.call, 0), 0);
    EXPECT_EQ(value.AsInteger(), 0);
    EXPECT_EQ(seen, u"");
    EXPECT_EQ(IntegerOf(c.call), c.result);
    EXPECT_EQ(seen, c.text);
  }
}

// At namespace scope because the output hook is a lambda without captures.
std::string cgiOutput;

TEST_F(SystemRoutines, CgiOutputGoesWhole) {
  TCvdCgiHooks hooks;
  hooks.Output = [](const char* text) { cgiOutput += text; };
  SetCgiHooks(hooks);
  cgiOutput.clear();
  EXPECT_EQ(IntegerOf(u"CgiWrite('a<b')"), 0);
  EXPECT_EQ(IntegerOf(u"CgiWriteLn('ü')"), 0);
  EXPECT_EQ(IntegerOf(u"CgiWriteHtm('a<b')"), 0);
  // The three calls joined: a<b unchanged, then ü as the single byte FC with a line end, then the
  // HTML form with < escaped.
  EXPECT_EQ(cgiOutput, "a<b\xFC\r\na&lt;b");
  cgiOutput.clear();
  // 601 characters in all. The hook appends, so the text may arrive in pieces, but none may be
  // lost or cut.
  EXPECT_EQ(IntegerOf(u"CgiWrite('x" + std::u16string(600, u'y') + u"')"), 0);
  EXPECT_EQ(cgiOutput, "x" + std::string(600, 'y'));
  cgiOutput.clear();
  EXPECT_EQ(Run(u"CgiWriteLn('probe')", 0), 0);
  EXPECT_EQ(cgiOutput, "");
  // The hooks are not set on the fixture's solver, so the test takes them out itself.
  SetCgiHooks({});
}

// Standard input on a pseudo-terminal of the test's own for the call.
class TPseudoTerminalInput {
 public:
  // Each early return leaves savedInput_ at -1: Ready() then answers false and the destructor
  // leaves standard input alone. Raw mode lets single keys through without waiting for a line end.
  TPseudoTerminalInput() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    // Saved before dup2 replaces descriptor 0, or the original input could not be restored. After
    // dup2 descriptor 0 keeps the terminal open, so the slave's own descriptor can go.
    savedInput_ = ::dup(STDIN_FILENO);
    ::dup2(slave, STDIN_FILENO);
    ::close(slave);
  }
  ~TPseudoTerminalInput() {
    if (savedInput_ >= 0) {
      ::dup2(savedInput_, STDIN_FILENO);
      ::close(savedInput_);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool Ready() const { return savedInput_ >= 0; }
  // Bytes written to the master side arrive on standard input as if typed.
  void Type(const char* keys) {
    ASSERT_EQ(::write(master_, keys, strlen(keys)), static_cast<ssize_t>(strlen(keys)));
    ::usleep(20'000);  // the line discipline hands the bytes over
  }

 private:
  int master_ = -1;
  int savedInput_ = -1;
};

TEST_F(SystemRoutines, TestKeysReadsTheProcesssTerminal) {
  TPseudoTerminalInput terminal;
  ASSERT_TRUE(terminal.Ready());
  EXPECT_EQ(TextOf(u"TestKeys('j')"), u"");  // nothing typed yet
  terminal.Type("xj");
  // One call takes one key: x is not among j and n, so the answer is empty, and j waits for the
  // next call.
  EXPECT_EQ(TextOf(u"TestKeys('jn')"), u"");  // x is taken and dropped
  EXPECT_EQ(TextOf(u"TestKeys('jn')"), u"j");
  terminal.Type("q");
  EXPECT_EQ(Run(u"TestKeys('')", 0), 0);  // the probe takes no key
  EXPECT_EQ(value.Text(), u"");
  // An empty set accepts any key; q is still there because the probe left it.
  EXPECT_EQ(TextOf(u"TestKeys('')"), u"q");
}

}  // namespace
}  // namespace cvd::test
