/*
 * Checks the rotating log against real files: the fixture points a log record at a temporary
 * directory, the tests open files or write lines through it, and then compare the directory
 * listing and the file text with what must be there. The record carries all state between calls,
 * namely the open handle, the bytes written so far and the limits. A record starts out full, so
 * the first accepted line opens the first file.
 */
#include "engine/foundation/session/rotating_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/testing/file_text.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/foundation/testing/text_shape.h"
#include "platform/os/os_error.h"

namespace cvd {
namespace {

using testing_support::MatchesShape;
using testing_support::ReadFileText;
using testing_support::TTempDirectory;
namespace fs = std::filesystem;

class RotatingLogTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the log is closed while dir and log still exist.
  ~RotatingLogTest() override { CloseLogFile(log); }

  void SetUp() override {
    log.FileTemplate = dir.EngineName() + "\\pm.log";
    log.MaxLevel = 4;
    log.MaxSize = 1000;
    // Equal to MaxSize, which marks the current file as used up and makes the first written line
    // open a new one.
    log.CurrentSize = 1000;
    log.MaxCount = 3;
  }
  // The content is the file's own original name, so a test can tell after a renumbering which file
  // ended up where.
  void Touch(const std::string& name) { testing_support::WriteFileText(dir.Native(name), name); }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Native())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  TTempDirectory dir;
  ThvLogRecord log;
};

// With MaxCount 3 the new file counts too: of 1 to 5 only 4 and 5 stay beside the new 6. Names
// that do not fit the template with a four-digit number above 0 are neither counted nor deleted.
TEST_F(RotatingLogTest, KeepsTheNewestFiles) {
  for (int n = 1; n <= 5; ++n) Touch("pm000" + std::to_string(n) + ".log");
  Touch("pm0000.log");   // number 0 does not count
  Touch("pmx001.log");   // no number
  Touch("pm00001.log");  // five digits
  OpenNextLogFile(log);
  EXPECT_EQ(Files(), (std::set<std::string>{"pm0004.log", "pm0005.log", "pm0006.log", "pm0000.log",
                                            "pmx001.log", "pm00001.log"}));
  EXPECT_NE(log.Handle, os::kInvalidHandle);
  EXPECT_EQ(log.CurrentSize, 0u);
  EXPECT_EQ(fs::status(dir.Native("pm0006.log")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// After 9999 no four-digit number is left, so the survivors are renumbered from 1: 9997 is
// dropped, 9998 becomes 1, 9999 becomes 2 and the new file is 3. Names match in either letter
// case, and the results take the template's spelling.
TEST_F(RotatingLogTest, RenumbersAfterTheLastNumber) {
  for (const char* name : {"PM9997.log", "pm9998.LOG", "pm9999.log"}) Touch(name);
  OpenNextLogFile(log);
  EXPECT_EQ(Files(), (std::set<std::string>{"pm0001.log", "pm0002.log", "pm0003.log"}));
  EXPECT_EQ(ReadFileText(dir.Native("pm0002.log")), "pm9999.log");
  EXPECT_EQ(ReadFileText(dir.Native("pm0003.log")), "");
}

// The number goes in front of the extension, or at the end if the template has none.
TEST_F(RotatingLogTest, FileNames) {
  ThvLogRecord bare;
  bare.FileTemplate = "C:\\logs\\pagemanager";
  EXPECT_EQ(LogFileName(bare, "0042"), "C:\\logs\\pagemanager0042");
  EXPECT_EQ(LogFileName(log, "0007"), dir.EngineName() + "\\pm0007.log");
  EXPECT_EQ(LogFileNumber("C:\\logs\\pm0042.log"), "0042");
  EXPECT_EQ(LogFileNumber("pagemanager0042"), "0042");

  log.FileTemplate = dir.EngineName() + "\\bare";
  WriteLogLine(log, 1, u"Page Manager", u"x");
  EXPECT_TRUE(fs::exists(dir.Native("bare0001")));
}

TEST_F(RotatingLogTest, LineStyles) {
  // Mode still has its initial value here, which gives the time stamp form; 1 gives the form with
  // semicolons, and 7 writes nothing at all.
  WriteLogLine(log, 2, u"Page Manager", u"cache full \u00E4");
  log.Mode = 1;
  WriteLogLine(log, 1, u"Page Manager", u"second");
  log.Mode = 7;
  WriteLogLine(log, 1, u"Page Manager", u"not written");
  CloseLogFile(log);
  const std::string text = ReadFileText(dir.Native("pm0001.log"));
  EXPECT_TRUE(MatchesShape(text,
                           "War ####-##-## ##:##:##.### cache full \xE4\r\n"
                           "*;1;Page Manager;second\r\n"))
      << text;
}

TEST_F(RotatingLogTest, LevelsAboveTheLimitWriteNothing) {
  // A line above the limit must not even create a file, so the handle stays invalid until the
  // first accepted line.
  log.MaxLevel = 1;
  WriteLogLine(log, 2, u"c", u"dropped");
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(log.Handle, os::kInvalidHandle);
  WriteLogLine(log, 1, u"c", u"kept");
  EXPECT_NE(ReadFileText(dir.Native("pm0001.log")).find("ERR "), std::string::npos);
}

TEST_F(RotatingLogTest, StartsANewFileAtTheSizeLimit) {
  log.MaxSize = 40;
  for (int i = 0; i < 5; ++i) WriteLogLine(log, 0, u"c", u"line of some length");
  // Each line (about 50 bytes) fills a file by itself.
  EXPECT_EQ(Files(), (std::set<std::string>{"pm0003.log", "pm0004.log", "pm0005.log"}));
  // The size is checked before a line is written, not after, so the last file may exceed 40 bytes
  // and is left only at the next line.
  EXPECT_GT(log.CurrentSize, log.MaxSize);  // lines are never split
}

TEST_F(RotatingLogTest, OthersMayReadButNotWrite) {
  // The log keeps its file open after the write, and that open handle is what refuses the second
  // writer below.
  WriteLogLine(log, 0, u"c", u"x");
  const std::string path = dir.Native("pm0001.log");
  const os::THandle reader = os::FileOpen(path, os::kAccessRead, os::kDenyNone);
  EXPECT_NE(reader, os::kInvalidHandle);
  os::FileClose(reader);
  EXPECT_EQ(os::FileOpen(path, os::kAccessWrite, os::kDenyNone), os::kInvalidHandle);
  EXPECT_EQ(os::GetLastError(), os::kErrorSharingViolation);
}

TEST_F(RotatingLogTest, UncreatableFileRaises) {
  log.FileTemplate = dir.EngineName() + "\\missing\\pm.log";
  try {
    WriteLogLine(log, 0, u"c", u"x");
    // Reached only if nothing was thrown; the missing directory is not created on the way.
    FAIL();
  } catch (const EhvOSError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create log file \"" + dir.EngineName() + "\\missing\\pm0001.log\"");
  }
}

TEST(RotatingLogSetup, LivesInThePrivateDirectory) {
  ThvLogRecord log;
  ASSERT_TRUE(SetupLogRecord(log, "cvd-test-setup.log", 0, 2, 100, 2));
  EXPECT_EQ(log.CurrentSize, log.MaxSize);
  // 19 is the length of the backslash and the 18 characters of the name.
  EXPECT_EQ(log.FileTemplate.substr(log.FileTemplate.size() - 19), "\\cvd-test-setup.log");
}

}  // namespace
}  // namespace cvd
