/*
 * Checks the runtime's start-up from both of its inputs, a start block and a command line, and
 * then the set-up of the units the program runs on. The start-block tests pass a block through
 * encoding and decoding, hand it to RuntimeStartUp with a scripted prompt service and a recording
 * frame, and compare the exit code, the boxes shown and the order of the frame calls. The
 * command-line test needs only the folder with the sample project file. The last test stands apart
 * and builds real units.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/main/init_units.h"
#include "app/shell/main/runtime_start.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

using ui::testing::ScriptedPromptService;

// Records the frame's part of the start-up in order.
class RecordingFrame : public IRuntimeFrame {
 public:
  std::vector<std::string> Calls;
  // The mode arrives as uint8_t, and std::to_string prints it as a number, so a block mode of 256
  // is recorded as "SetStartMode 0 runtime".
  void SetStartMode(uint8_t mode, bool startedByRuntime) override {
    Calls.push_back("SetStartMode " + std::to_string(mode) + (startedByRuntime ? " runtime" : ""));
  }
  // The password goes into the record only as "pw" when it matches and "?" otherwise, so a failed
  // comparison does not print a wrong one.
  bool OpenProject(const std::string& fileName, const TSecretText& password, uint32_t key) override {
    Calls.push_back("OpenProject " + fileName + " " + (password.Text() == "pw" ? "pw" : "?") + " " +
                    std::to_string(key));
    // Even with this false result the good-block test expects the splash calls, ShowFrame and the
    // procedure run to follow.
    return false;
  }
  void HideSplash() override { Calls.push_back("HideSplash"); }
  void FreeSplash() override { Calls.push_back("FreeSplash"); }
  void ShowFrame() override { Calls.push_back("ShowFrame"); }
  void RunProjectProcedure(const std::string& name) override { Calls.push_back("Run " + name); }
};

class RuntimeStart : public ::testing::Test {
 protected:
  // One byte is enough for the project file: the recording frame never reads it, but the file has
  // to exist for the start-up to accept the name.
  void SetUp() override {
    std::filesystem::create_directories(dir.Native() + "/Beispiel");
    std::ofstream(dir.Native() + "/Beispiel/Beispiel.cvd") << "x";
  }
  // Going through encode and decode gives the tests a block as it comes out of its stored form.
  // The fixed password and key return in the expected call as "pw 42".
  TStartBlock Block(std::string name, int16_t mode) {
    return DecodeStartBlock(EncodeStartBlock(name, mode, TSecretText("pw"), 42));
  }
  testing_support::TTempDirectory dir;
  ScriptedPromptService prompts;
  RecordingFrame frame;
};

TEST_F(RuntimeStart, AGoodBlockOpensTheProjectInItsMode) {
  struct TCase {
    int16_t Mode;
    const char* Expected;
  };
  // 256 is positive: its low byte 0 opens design mode, still started by
  // the runtime.
  for (const TCase& c : {TCase{1, "SetStartMode 1 runtime"}, TCase{2, "SetStartMode 2 runtime"},
                         TCase{256, "SetStartMode 0 runtime"}}) {
    // The frame is shared by the three cases; without clearing, the second would compare twelve
    // calls with the six expected.
    frame.Calls.clear();
    // The block names the project with a backslash and relative to the folder; the frame must
    // receive the full path with forward slashes.
    const TRuntimeStart start = RuntimeStartUp(Block("Beispiel\\Beispiel.cvd", c.Mode), dir.Native(), prompts, &frame);
    EXPECT_EQ(start.ExitCode, 0);
    const std::string path = dir.Native() + "/Beispiel/Beispiel.cvd";
    EXPECT_EQ(frame.Calls, (std::vector<std::string>{c.Expected, "OpenProject " + path + " pw 42", "HideSplash",
                                                      "FreeSplash", "ShowFrame", "Run OnOpenProject"}));
  }
  EXPECT_TRUE(prompts.Prompts().empty());
}

TEST_F(RuntimeStart, ABadBlockShowsTheBoxAndEndsWithOne) {
  // Everything else in this block is valid, so the cut password alone can cause the refusal.
  TStartBlock cut = Block("Beispiel\\Beispiel.cvd", 2);
  cut.PasswordCut = true;
  struct TCase {
    TStartBlock Block;
    TStartRefusal Refusal;
  };
  std::vector<TCase> cases;
  cases.push_back({Block("", 2), TStartRefusal::NoProject});
  cases.push_back({Block("Beispiel\\Fehlt.cvd", 2), TStartRefusal::ProjectMissing});
  cases.push_back({Block("Beispiel\\Beispiel.cvd", 0), TStartRefusal::BadMode});
  // Zero and negative modes are both refused, while the good-block test accepts any of 1, 2 and
  // 256.
  cases.push_back({Block("Beispiel\\Beispiel.cvd", -1), TStartRefusal::BadMode});
  cases.push_back({std::move(cut), TStartRefusal::PasswordCut});
  for (TCase& c : cases) {
    // Each refusal shows exactly one box, so one answer is queued per case.
    prompts.Expect(ui::TModalResult::Ok);
    const TRuntimeStart start = RuntimeStartUp(c.Block, dir.Native(), prompts, &frame);
    EXPECT_EQ(start.ExitCode, 1);
    EXPECT_EQ(start.Refusal, c.Refusal);
    EXPECT_FALSE(start.Reason.empty());
    // The reason must not give away the password carried in the block.
    EXPECT_EQ(start.Reason.find("pw"), std::string::npos);
  }
  // The calls are not cleared between the cases, so this covers all of them: a refused start never
  // reaches the frame.
  EXPECT_TRUE(frame.Calls.empty());
  ASSERT_EQ(prompts.Prompts().size(), cases.size());
  EXPECT_EQ(prompts.Prompts()[0], "MessageBox Fehler: CorvoDB Studio Runtime kann nicht ausgef\xC3\xBChrt werden.");
}

// The switch is case-sensitive: "/P" gives mode 2 and "/p" mode 1, both as started by the runtime.
// Another switch, or a P without its slash, leaves mode 0 but still opens the project.
TEST_F(RuntimeStart, TheCommandLineNamesTheProjectAndTheMode) {
  struct TCase {
    std::vector<std::string> Params;
    bool Open;
    uint8_t Mode;
    bool Runtime;
  };
  for (const TCase& c : std::vector<TCase>{{{}, false, 0, false},
                                           {{"x.cvd"}, true, 0, false},
                                           {{"x.cvd", "/P"}, true, 2, true},
                                           {{"x.cvd", "/p"}, true, 1, true},
                                           {{"x.cvd", "/D"}, true, 0, false},
                                           {{"x.cvd", "P"}, true, 0, false}}) {
    const TCommandLineStart start = CommandLineStart(c.Params, dir.Native());
    EXPECT_EQ(start.OpenProject, c.Open);
    EXPECT_EQ(start.Mode, c.Mode);
    EXPECT_EQ(start.StartedByRuntime, c.Runtime);
  }
  // A file that matches gets its stored letter case and full name; one
  // that does not stays as given.
  EXPECT_EQ(CommandLineStart({"beispiel/BEISPIEL.CVD"}, dir.Native()).FileName,
            dir.Native() + "/Beispiel/Beispiel.cvd");
  EXPECT_EQ(CommandLineStart({"fehlt.cvd"}, dir.Native()).FileName, "fehlt.cvd");
}

TEST(InitUnits, RunsTheListInOrder) {
  // Asserted rather than expected, because the entries at 0 and 2 are read next.
  ASSERT_EQ(kUnitSteps.size(), 3u);
  EXPECT_STREQ(kUnitSteps[0].Name, "engine, message catalogues and handle table");
  EXPECT_STREQ(kUnitSteps[2].Name, "form controls");
  std::unique_ptr<TRuntimeUnits> units = InitUnits(96);
  ASSERT_TRUE(units->Application);
  EXPECT_TRUE(units->Application->IsCurrent());
  EXPECT_EQ(units->Application->SystemClassesResult(), 0);
  EXPECT_EQ(units->Controls.PixelsPerInch(), 96);
  // The control classes and the memo grid button.
  EXPECT_EQ(units->Controls.Classes().Names().size(), controls::kControlClassNames.size() + 1);
}

}  // namespace
}  // namespace cvd::shell
