// The runtime kernel's start-up from its start block. The kernel reads no
// command line: the block names the project (relative to the executable's
// folder) and the mode; a block that names no existing project, has a mode
// of 0 or less, or holds a cut master password ends the program with the
// box "CorvoDB Studio Runtime kann nicht ausgeführt werden." and exit code 1,
// before anything is saved.
//
// The runtime frame fills IRuntimeFrame; RuntimeStartUp is what its start-up
// (the first posted message of the loop) calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/model/project/secret_text.h"
#include "app/shell/start/start_block.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::shell {

inline constexpr char kRuntimeTitle[] = "CorvoDB Studio Runtime Kernel";
inline constexpr char kRuntimeRefusedText[] = "CorvoDB Studio Runtime kann nicht ausgef\xFChrt werden.";

// The runtime frame as its start-up drives it.
class IRuntimeFrame {
 public:
  virtual ~IRuntimeFrame() = default;
  // Mode: 0 design, 1 single-window user mode, 2 multi-window user mode.
  virtual void SetStartMode(uint8_t mode, bool startedByRuntime) = 0;
  // The frame's OpenProject; it reports its own failures.
  virtual bool OpenProject(const std::string& fileName, const TSecretText& password, uint32_t key) = 0;
  virtual void HideSplash() = 0;
  virtual void FreeSplash() = 0;
  virtual void ShowFrame() = 0;
  virtual void RunProjectProcedure(const std::string& name) = 0;
};

enum class TStartRefusal { None, NoProject, ProjectMissing, BadMode, PasswordCut };

struct TRuntimeStart {
  // 0: the frame runs on; otherwise the process ends with it at once.
  int ExitCode = 0;
  TStartRefusal Refusal = TStartRefusal::None;
  // Why, for the program's standard error (never a password).
  std::string Reason;
  std::string ProjectPath;
};

// The checks of Block against the files below ExeDir, without showing
// anything.
TRuntimeStart CheckStartBlock(const TStartBlock& block, const std::string& exeDir);

// The start-up: the checks; a refused block shows the box through Prompts
// and answers exit code 1 without touching Frame. Otherwise, with a Frame:
// the mode's low byte and StartedByRuntime, OpenProject with the block's
// password and key (its result not examined), the splash hidden and freed,
// the frame shown and "OnOpenProject" run.
TRuntimeStart RuntimeStartUp(const TStartBlock& block, const std::string& exeDir, ui::IPromptService& prompts,
                             IRuntimeFrame* frame = nullptr);

// The design environment's start-up from its command line (the runtime
// kernel reads none): with no project open, the first parameter names the
// project file, given its stored letter case when a file matches (relative
// names against CurrentDir); a second parameter "/P" opens it in
// multi-window and "/p" in single-window user mode, both started as by the
// runtime, anything else in design mode (compared exactly).
struct TCommandLineStart {
  bool OpenProject = false;
  std::string FileName;
  uint8_t Mode = 0;
  bool StartedByRuntime = false;
};
TCommandLineStart CommandLineStart(const std::vector<std::string>& params, const std::string& currentDir);

// The folder of the running executable (from /proc/self/exe), without a
// trailing '/'.
std::string ExecutableFolder();

}  // namespace cvd::shell
