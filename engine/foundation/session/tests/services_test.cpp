/*
 * Runs a session's service object through its defaults, paths, error record, log file, wait bound
 * and language drivers. The base fixture gives it a temporary directory, the session number 7 and
 * a solver that records what it is told, so that both the stored state and the notifications can
 * be checked. The driver fixture builds on it and adds a directory with test libraries. Clock,
 * random source, driver directory and TMPDIR are process-wide, so whoever replaces one puts it
 * back before the next test.
 */
#include "engine/foundation/session/services.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/file_text.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/os/clock.h"
#include "platform/os/os_error.h"
#include "platform/os/random.h"
#include "platform/os/temp_dir.h"

namespace cvd {
namespace {

using testing_support::ReadFileText;
using testing_support::TTempDirectory;
using testing_support::WriteFileText;
namespace fs = std::filesystem;

// Remembers what the services tell the language.
class RecordingSolver final : public TCvdInertSolver {
 public:
  // Copies the text, since a view may not outlive the call, and counts the calls so that a missing
  // notification differs from one with the same content.
  void SetErrorObject(uint16_t code, std::string_view text) override {
    objectCode = code;
    objectText = text;
    ++objectCalls;
  }
  void SetErrorArgument(std::u16string_view text) override { argument = text; }

  uint16_t objectCode = 0;
  std::string objectText;
  int objectCalls = 0;
  std::u16string argument;
};

// dir is declared before services, so it is built first and destroyed last; the services and their
// log end while the directory object still exists.
class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() : services(3) {
    services.SessionId = 7;
    services.SetTempPath(dir.EngineName());
    auto owned = std::make_unique<RecordingSolver>();
    // Taken before ownership moves to the services; the pointer is good only as long as they keep
    // this solver.
    solver = owned.get();
    services.AttachSolver(std::move(owned));
  }

  // Generation 1 is the file being written and higher numbers are older. The 7 is the SessionId
  // set above.
  std::string LogPath(int generation) const {
    return dir.Native("CvdLog7_0" + std::to_string(generation) + ".txt");
  }
  std::string LogText() const { return ReadFileText(LogPath(1)); }

  TTempDirectory dir;
  TCvdServices services;
  RecordingSolver* solver;
};

TEST_F(ServicesTest, StartsWithTheDefaults) {
  EXPECT_EQ(services.SessionHandle, 3);
  EXPECT_EQ(services.Separator, ',');
  EXPECT_EQ(services.DriverName(), "*");
  EXPECT_EQ(services.CompareOptions, kCompareCaseSensitive);
  EXPECT_EQ(services.BlobBlockSize, 512);
  EXPECT_EQ(services.IndexPageSize, 4096);
  EXPECT_EQ(services.ErrorState(), 0);
  EXPECT_EQ(services.LogLevel(), 0);
  EXPECT_EQ(services.Coder(), nullptr);
  EXPECT_EQ(services.TempPath().back(), '\\');

  // The null language answers inertly.
  uint16_t typeWord = 99;
  // The type word 99 and the value 5 are there to be overwritten: the inert variables must reset
  // both, not just return 0.
  TCvdVariant value;
  SetVariantInteger(value, false, 5);
  EXPECT_EQ(services.Variables().EvaluateVariable(1, 3, typeWord, value), 0);
  EXPECT_EQ(typeWord, 0);
  EXPECT_TRUE(VariantIsEmpty(value));
  services.Variables().PushVariableState();
  services.Variables().PopVariableState();
}

// An empty path selects the private directory, and either way a closing backslash is added, so
// file names can be appended directly.
TEST_F(ServicesTest, TempPathDefaultsToThePrivateDirectory) {
  services.SetTempPath("");
  const std::string expected = os::EngineName(os::PrivateTempDirectory()) + "\\";
  EXPECT_EQ(services.TempPath(), expected);
  services.SetTempPath("C:\\Temp");
  EXPECT_EQ(services.TempPath(), "C:\\Temp\\");
}

// A private directory deeper than 260 characters is taken whole, never cut
// into the name of some other directory.
TEST_F(ServicesTest, LongTempPathIsNotCut) {
  testing_support::TTempDirectory base;
  // Each turn adds a slash and 40 letters, 41 characters, until the path has at least 300.
  std::string deep = base.Native();
  while (deep.size() < 300) deep += "/" + std::string(40, 'd');
  std::filesystem::create_directories(deep);
  const char* old = std::getenv("TMPDIR");
  // Copied, because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", deep.c_str(), 1);
  services.SetTempPath("");
  // Restored before the checks. A variable that was not set has to be removed, since an empty
  // TMPDIR is not the same as none.
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_GT(services.TempPath().size(), 300u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(services.TempPath().rfind(os::EngineName(deep) + "\\cvd-", 0), 0u)
      << services.TempPath();
}

TEST_F(ServicesTest, FileSystemForPath) {
  bool released = false;
  // The deleter reports when the last reference goes. It refers to a local variable, and the
  // services outlive the test body, so the reference is dropped below while that variable still
  // exists.
  services.SetDatabaseFileSystem(ThvFileSystemRef(new ThvOSFileSystem, [&](ThvFileSystem* fs) {
    released = true;
    delete fs;
  }));
  ThvOSFileSystem osFileSystem;
  services.SetOSFileSystem(&osFileSystem);
  // A lone backslash and an empty path both mean the database's own file system; a path with a
  // drive goes to the operating system.
  EXPECT_EQ(services.FileSystemForPath("\\"), services.DatabaseFileSystem());
  EXPECT_EQ(services.FileSystemForPath(""), services.DatabaseFileSystem());
  EXPECT_EQ(services.FileSystemForPath("C:\\Daten\\"), &osFileSystem);
  services.SetDatabaseFileSystem(nullptr);
  EXPECT_TRUE(released);
}

TEST_F(ServicesTest, ErrorsAreKeptAndLogged) {
  ASSERT_EQ(services.SetLogLevel(2), 0);
  // Codes are passed in positive and kept negated, so 19 reads back as -19. State 1 means an error
  // without context.
  services.SetError(19, "Kunden");
  EXPECT_EQ(services.ErrorCode(), -19);
  EXPECT_EQ(services.ErrorText(), "Kunden");
  EXPECT_EQ(services.ErrorState(), 1);
  EXPECT_EQ(services.GetErrorMessage(), "Datensatz nicht gefunden");
  EXPECT_EQ(LogText().find("Error"), std::string::npos);  // 19 is no error worth logging

  // A plain SetError replaces the earlier 19, while kErrorAlreadyRecorded leaves code and text as
  // they are.
  services.SetError(1, "a.dat");
  services.SetError(kErrorAlreadyRecorded, "other");
  EXPECT_EQ(services.ErrorCode(), -1);
  EXPECT_EQ(services.ErrorText(), "a.dat");
  // The literal is split because a hex escape takes in every hex digit that follows, and the f of
  // the next letters would become part of it.
  EXPECT_EQ(services.GetErrorMessage(),
            "Kann Datei \"a.dat\" nicht \xF6"
            "ffnen");
  // The channel is \"Error 1\", set to the right in a column of 20 characters: 13 blanks and 7
  // characters after the level.
  EXPECT_NE(LogText().find(" 2             Error 1Kann Datei \"a.dat\" nicht \xF6"
                           "ffnen\r\n"),
            std::string::npos);

  services.ClearError();
  EXPECT_EQ(services.ErrorState(), 0);
  EXPECT_EQ(services.ErrorCode(), 0);
  EXPECT_EQ(services.GetErrorMessage(), "");
  services.SetError(15, "x");  // a code without catalogue text
  EXPECT_EQ(services.GetErrorMessage(), "");
}

TEST_F(ServicesTest, FirstContextWinsAndTheSolverSeesTheKeptError) {
  // State 2 means an error with context. The tab in the source line is kept as one blank, so
  // position 4 still points at the same character; the solver gets the error text, not the line.
  services.SetErrorWithContext(7, "a = ", 4, "a\t= ", false);
  EXPECT_EQ(services.ErrorState(), 2);
  EXPECT_EQ(services.ErrorContext(), "a = ");
  EXPECT_EQ(services.ErrorPosition(), 4);
  EXPECT_EQ(solver->objectCode, 7);
  EXPECT_EQ(solver->objectText, "a = ");

  // Context is already present, so nothing of the second error is taken over and the solver is not
  // called again.
  services.SetErrorWithContext(14, "b", 9, "other", false);
  EXPECT_EQ(services.ErrorCode(), -7);
  EXPECT_EQ(services.ErrorContext(), "a = ");
  EXPECT_EQ(services.ErrorPosition(), 4);
  EXPECT_EQ(solver->objectCalls, 1);

  // An error recorded without context keeps its code; its context is added
  // and the solver hears of the kept error, not of the later one.
  services.ClearError();
  services.SetError(19, "kept");
  services.SetErrorWithContext(14, "new", 2, "line", false);
  EXPECT_EQ(services.ErrorCode(), -19);
  EXPECT_EQ(services.ErrorContext(), "line");
  EXPECT_EQ(solver->objectCode, 19);
  EXPECT_EQ(solver->objectText, "kept");

  // The last argument true replaces the kept error, code and context alike. The solver's text is
  // cut from 300 to 255 characters.
  services.SetErrorWithContext(14, std::string(300, 'x'), 1, "forced", true);
  EXPECT_EQ(services.ErrorCode(), -14);
  EXPECT_EQ(services.ErrorContext(), "forced");
  EXPECT_EQ(services.ErrorPosition(), 1);
  EXPECT_EQ(solver->objectCode, 14);
  EXPECT_EQ(solver->objectText.size(), 255u);
}

TEST_F(ServicesTest, OpeningTheLogRotatesFiveGenerations) {
  // Every generation starts with its own number as content, so each move can be followed.
  for (int n = 1; n <= 5; ++n) WriteFileText(LogPath(n), "generation " + std::to_string(n));
  ASSERT_EQ(services.SetLogLevel(1), 0);
  // Opening moves file n to n + 1 and drops the old fifth, then starts a new first file.
  for (int n = 2; n <= 5; ++n)
    EXPECT_EQ(ReadFileText(LogPath(n)), "generation " + std::to_string(n - 1));
  // One line: a time stamp of 12 characters or more, then the message.
  const std::string opened = LogText();
  // Eight letters of channel name after 12 blanks fill the 20-character column.
  const std::string message = " 1            ServicesCorvoDB log file opened\r\n";
  ASSERT_GE(opened.size(), 12 + message.size()) << opened;
  EXPECT_TRUE(opened.ends_with(message)) << opened;
  // The first line break is the final one, so the file holds exactly one line.
  EXPECT_EQ(opened.find_first_of("\r\n"), opened.size() - 2) << opened;
  EXPECT_EQ(fs::status(LogPath(1)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A negative level closes the log, after a last line, and reads back as 0. A second call on the
  // closed log changes nothing.
  EXPECT_EQ(services.SetLogLevel(-1), 0);
  EXPECT_EQ(services.LogLevel(), 0);
  EXPECT_NE(LogText().find("ServicesCorvoDB log file closed\r\n"), std::string::npos);
  EXPECT_EQ(services.SetLogLevel(-1), 0);
  EXPECT_EQ(services.LogLevel(), 0);

  // 9 is limited to 4. Opening again rotates once more: \"generation 3\" stood in file 4 after the
  // first opening and is now in file 5, and the log closed above is file 2.
  ASSERT_EQ(services.SetLogLevel(9), 0);
  EXPECT_EQ(services.LogLevel(), 4);
  EXPECT_EQ(ReadFileText(LogPath(5)), "generation 3");
  EXPECT_NE(ReadFileText(LogPath(2)).find("log file closed"), std::string::npos);
}

TEST_F(ServicesTest, LinesAreFilteredByLevel) {
  for (int level : {2, 3, 4}) {
    // Closing first makes the next level open a new file, so LogText sees only the line of this
    // pass.
    services.SetLogLevel(0);
    ASSERT_EQ(services.SetLogLevel(level), 0);
    services.WriteLog(3, u"Channel", u"Text \u00FC");
    const bool written = LogText().find("             ChannelText \xFC\r\n") != std::string::npos;
    EXPECT_EQ(written, level >= 3) << level;
  }
  // A change of level keeps the file open.
  services.SetLogLevel(1);
  // With 24 characters the name is longer than its column; it is written whole and follows the
  // level without a blank.
  services.WriteLog(1, u"A very long channel name", u"!");
  EXPECT_NE(LogText().find(" 1A very long channel name!"), std::string::npos);
}

TEST_F(ServicesTest, LogThatCannotBeCreatedStaysClosed) {
  services.SetTempPath(dir.EngineName() + "\\missing");
  // The failure is both returned and recorded, with the name of the file as error text, and the
  // level stays 0.
  EXPECT_EQ(services.SetLogLevel(2), -3);
  EXPECT_EQ(services.LogLevel(), 0);
  EXPECT_EQ(services.ErrorCode(), -3);
  EXPECT_EQ(services.ErrorText(), services.LogFileName(1));
}

TEST_F(ServicesTest, LogDoesNotFollowAPlantedLink) {
  // Writing through the link would change this file. Opening has to leave it alone and put a
  // regular file in the link's place.
  const std::string victim = dir.Native("victim.txt");
  WriteFileText(victim, "precious");
  fs::create_symlink(victim, LogPath(1));
  ASSERT_EQ(services.SetLogLevel(1), 0);
  EXPECT_EQ(ReadFileText(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(LogPath(1)));
}

// A bound on the session's waits runs down with the clock, from its start,
// for every wait in it together; without one the waits are unbounded here.
TEST_F(ServicesTest, ABoundOnTheWaitsRunsDownWithTheClock) {
  // Time moves only through Sleep here: 1000 - 400 leaves 600, and after 1100 in total the rest is
  // 0 and does not wrap below it. UINT32_MAX stands for no bound, and a bound of 0 takes it away
  // again.
  testing_support::TManualClock clock;
  os::SetClock(&clock);
  EXPECT_EQ(services.WaitLeft(), UINT32_MAX);
  services.BoundWaits(1000);
  EXPECT_EQ(services.WaitLeft(), 1000u);
  clock.Sleep(400);
  EXPECT_EQ(services.WaitLeft(), 600u);
  clock.Sleep(700);
  EXPECT_EQ(services.WaitLeft(), 0u);
  services.BoundWaits(300);
  EXPECT_EQ(services.WaitLeft(), 300u) << "a new bound starts afresh";
  services.BoundWaits(0);
  EXPECT_EQ(services.WaitLeft(), UINT32_MAX);
  // The clock is a local object, so it must be detached before the test returns.
  os::SetClock(nullptr);
}

TEST(SessionIdentity, ComesFromTheRandomSource) {
  // A source of zero bytes yields the lowest possible number, which shows that 0 is never handed
  // out for it. The upper limit tested below is two less than 2 to the power of 31.
  class ZeroSource final : public os::TRandomSource {
   public:
    void Fill(void* buffer, size_t size) override { std::memset(buffer, 0, size); }
  } zero;
  os::SetRandomSource(&zero);
  EXPECT_EQ(NewSessionId(), 1);
  os::SetRandomSource(nullptr);
  for (int i = 0; i < 100; ++i) {
    const int32_t id = NewSessionId();
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 2147483646);
  }
}

// ----- language drivers ---------------------------------------------------

class DriverTest : public ServicesTest {
 protected:
  // The directory is a process-wide setting, so the destructor clears it for the tests that
  // follow.
  DriverTest() { SetLanguageDriverDirectory(std::string(CVD_TEST_BINARY_DIR) + "/drivers"); }
  ~DriverTest() override { SetLanguageDriverDirectory({}); }
};

// Drivers load from an absolute directory only: an empty or relative one
// would make the library path one at the root or in the current directory.
TEST_F(DriverTest, NoDriverFromARelativeDirectory) {
  SetLanguageDriverDirectory("drivers");
  EXPECT_EQ(services.SetLanguageDriver("GOOD"), -138);
  EXPECT_FALSE(services.HasLanguageDriver());
}

TEST_F(DriverTest, DriverReplacesTheBuiltInCollation) {
  EXPECT_LT(services.CompareShortStrings("a", "b", 0), 0);
  ASSERT_EQ(services.SetLanguageDriver("GOOD"), 0);
  EXPECT_EQ(services.DriverName(), "GOOD");
  EXPECT_TRUE(services.HasLanguageDriver());
  // The test driver orders a after b, the reverse of the built-in collation, which proves that the
  // comparison went through the driver.
  EXPECT_GT(services.CompareShortStrings("a", "b", 0), 0);
  EXPECT_GT(services.CompareWideStrings(u"a", u"b", 0), 0);
  EXPECT_EQ(services.CompareShortStrings("abc", "ABC", 0), 0);
  EXPECT_NE(services.CompareShortStrings("abc", "ABC", 1), 0);
  // Options 2 | 4 are 6, and only 2 gets through to the driver; with it the star matches the rest
  // of \"abcd\".
  EXPECT_EQ(services.CompareShortStrings("abcd", "ab*", 2 | 4), 0);  // only bits 0 and 1 pass

  // Asking for the loaded driver again succeeds, any other name gives -147. That check comes
  // before the library is looked at: OLD would give -138 by itself.
  EXPECT_EQ(services.SetLanguageDriver("GOOD"), 0);
  EXPECT_EQ(services.SetLanguageDriver("OTHER"), -147);
  EXPECT_EQ(solver->argument, u"OTHER");
  EXPECT_EQ(services.SetLanguageDriver(""), -147);
  EXPECT_EQ(services.CheckLanguageDriver("OLD"), -147);
  EXPECT_EQ(services.DriverName(), "GOOD");

  services.UnloadLanguageDriver();
  EXPECT_EQ(services.DriverName(), "*");
  EXPECT_FALSE(services.HasLanguageDriver());
  EXPECT_LT(services.CompareShortStrings("a", "b", 0), 0);
}

TEST_F(DriverTest, BuiltInCollationOnceFixedRefusesDrivers) {
  // The empty name is a choice too: it fixes the built-in collation, and the driver name changes
  // from \"*\" to empty. From then on only the same empty name is accepted.
  EXPECT_EQ(services.SetLanguageDriver(""), 0);
  EXPECT_EQ(services.DriverName(), "");
  EXPECT_EQ(services.SetLanguageDriver("GOOD"), -147);
  EXPECT_EQ(services.SetLanguageDriver(""), 0);
}

TEST_F(DriverTest, RefusedDrivers) {
  struct Case {
    const char* name;
    int16_t expected;
  };
  const Case cases[] = {
      {"OLD", -138},
      {"PARTIAL", -138},
      {"REFUSING", -159},
      {"MISSING", -138},
      {"../GOOD", -138},
      {"GOOD.so", -138},
      {"x/GOOD", -138},
      {"C:\\GOOD", -138},
      {"\\GOOD", -138},
      {"GOOD\n", -138},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(services.CheckLanguageDriver(c.name), c.expected) << c.name;
    // Unloading between the calls keeps an earlier choice from answering -147. It also undoes the
    // fixed built-in collation of the last case, without which OLD below would not get its own
    // -138.
    services.UnloadLanguageDriver();
    EXPECT_EQ(services.SetLanguageDriver(c.name), c.expected) << c.name;
    EXPECT_FALSE(services.HasLanguageDriver()) << c.name;
    EXPECT_EQ(services.DriverName(), c.expected == 0 ? c.name : "*") << c.name;
    services.UnloadLanguageDriver();
  }
  EXPECT_EQ(services.SetLanguageDriver("OLD"), -138);
  EXPECT_EQ(solver->argument, u"OLD");
  EXPECT_EQ(services.SetLanguageDriver(std::string(33, 'A')), -138);
}

TEST_F(DriverTest, CheckLeavesNoDriverBehind) {
  // The check gives its driver up again, so the later SetLanguageDriver starts from the undecided
  // state.
  EXPECT_EQ(services.CheckLanguageDriver("GOOD"), 0);
  EXPECT_FALSE(services.HasLanguageDriver());
  EXPECT_EQ(services.DriverName(), "*");
  EXPECT_EQ(services.SetLanguageDriver("GOOD"), 0);
}

TEST_F(DriverTest, LibrariesLoadOnlyByAbsolutePath) {
  // A bare name is refused as a bad parameter, not as a module that was searched for and not
  // found.
  EXPECT_EQ(os::TDynamicLibrary::Load("CvdLDr60.GOOD"), nullptr);
  EXPECT_EQ(os::GetLastError(), os::kErrorInvalidParameter);
  EXPECT_EQ(os::TDynamicLibrary::Load(LanguageDriverDirectory() + "/CvdLDr60.NONE"), nullptr);
  EXPECT_EQ(os::GetLastError(), os::kErrorModuleNotFound);
  auto library = os::TDynamicLibrary::Load(LanguageDriverDirectory() + "/CvdLDr60.PARTIAL");
  ASSERT_NE(library, nullptr);
  EXPECT_NE(library->Symbol("CompareStrL"), nullptr);
  // This library has only one of the two comparison routines asked for here. GetLastError must be
  // read right after the failed call.
  EXPECT_EQ(library->Symbol("CompareStrW"), nullptr);
  EXPECT_EQ(os::GetLastError(), os::kErrorProcNotFound);
}

TEST(Services, HighestStrings) {
  EXPECT_EQ(TCvdServices::HighestString(3), "\x7F\x7F\x7F");
  EXPECT_EQ(TCvdServices::HighestWideString(2), u"\x7F\x7F");
  // A negative length gives an empty string.
  EXPECT_EQ(TCvdServices::HighestString(-1), "");
}

}  // namespace
}  // namespace cvd
