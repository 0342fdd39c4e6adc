/*
 * Turns a start block or a command line into a decision about which project to open and in which
 * mode. The start block path checks the block first; a refusal ends in a message box and exit code
 * 1 before the frame is touched. Otherwise the frame is driven in a fixed order: mode, project,
 * splash, display, opening procedure. The command line path only fills in a result for its caller.
 */
#include "app/shell/main/runtime_start.h"


#include <array>

#include "app/model/project/project.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::shell {

namespace {
QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }
}  // namespace

TRuntimeStart CheckStartBlock(const TStartBlock& block, const std::string& exeDir) {
  TRuntimeStart start;
  start.ProjectPath = StartProjectPath(block, exeDir);
  // Returns a copy of start, so a refusal still carries the project path worked out above.
  auto refuse = [&](TStartRefusal why, std::string reason) {
    start.ExitCode = 1;
    start.Refusal = why;
    start.Reason = std::move(reason);
    return start;
  };
  if (block.ProjectFileName.empty()) return refuse(TStartRefusal::NoProject, "the start block names no project");
  if (!FileExists(start.ProjectPath))
    return refuse(TStartRefusal::ProjectMissing, "the project file " + start.ProjectPath + " does not exist");
  if (block.StartMode <= 0)
    return refuse(TStartRefusal::BadMode, "the start mode " + std::to_string(block.StartMode) + " is not positive");
  // Opening with a password the author did not give would show the
  // password dialog to end users of a protected project.
  if (block.PasswordCut) return refuse(TStartRefusal::PasswordCut, "the start block's master password is damaged");
  return start;
}

TRuntimeStart RuntimeStartUp(const TStartBlock& block, const std::string& exeDir, ui::IPromptService& prompts,
                             IRuntimeFrame* frame) {
  TRuntimeStart start = CheckStartBlock(block, exeDir);
  // The user sees one general text; the specific reason stays in the result for the caller.
  if (start.ExitCode != 0) {
    prompts.MessageBox(FromAnsi(kRuntimeRefusedText), QStringLiteral("Fehler"), ui::TMessageButtons::Ok,
                       ui::TMessageIcon::None);
    return start;
  }
  // Without a frame the call only validates the block and reports refusals.
  if (frame == nullptr) return start;
  // Only the low byte reaches the frame: 2 stays 2, 258 also becomes 2.
  frame->SetStartMode(static_cast<uint8_t>(static_cast<uint16_t>(block.StartMode) & 0xFF), true);
  frame->OpenProject(start.ProjectPath, block.MasterPassword, block.ProjectKey);
  frame->HideSplash();
  frame->FreeSplash();
  frame->ShowFrame();
  frame->RunProjectProcedure("OnOpenProject");
  return start;
}

TCommandLineStart CommandLineStart(const std::vector<std::string>& params, const std::string& currentDir) {
  TCommandLineStart start;
  if (params.empty()) return start;
  start.OpenProject = true;
  start.FileName = params[0];
  std::string full = params[0];
  if (!full.empty() && full[0] != '/') full = currentDir + (currentDir.empty() || currentDir.back() == '/' ? "" : "/") + full;
  // The resolved path replaces the parameter only if that file exists; otherwise FileName stays as
  // typed.
  const std::string stored = os::NativePath(os::EngineName(full));
  if (FileExists(stored)) start.FileName = stored;
  if (params.size() > 1) {
    // Letter case matters here: /P gives mode 2, /p mode 1.
    if (params[1] == "/P") {
      start.Mode = 2;
      start.StartedByRuntime = true;
    } else if (params[1] == "/p") {
      start.Mode = 1;
      start.StartedByRuntime = true;
    }
  }
  return start;
}

// "/opt/app/run" gives "/opt/app", "/run" gives "/", and a bare "run" gives ".".
std::string ExecutableFolder() {
  const std::string s = os::ExecutablePath();
  if (s.empty()) return ".";
  size_t slash = s.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "/" : ".") : s.substr(0, slash);
}

}  // namespace cvd::shell
