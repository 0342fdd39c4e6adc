/*
 * Tries the project named on the command line, drops back to design mode when none is loaded
 * afterwards, and shows the frame last.
 */
#include "app/shell/main/design_start.h"

#include "app/shell/main/runtime_frame.h"
#include "app/shell/main/runtime_start.h"

namespace cvd::shell {

void CommandLineStartUp(TLmxRuntimeFrame& frame, const std::vector<std::string>& params,
                        const std::string& currentDir) {
  if (frame.Lifecycle().Project() == nullptr) {
    const TCommandLineStart start = CommandLineStart(params, currentDir);
    if (start.OpenProject) {
      frame.SetStartMode(start.Mode, start.StartedByRuntime);
      frame.OpenProject(start.FileName, TSecretText(), 0);
    }
  }
  // A failed open leaves the start's mode set, so the project is looked for again and the mode put
  // back.
  if (frame.Lifecycle().Project() == nullptr) frame.SetStartMode(kDesignMode, false);
  if (frame.Mode == kDesignMode) {
    // The recent projects' menu is built with the menu bar.
    frame.RebuildMenu();
    frame.ShowProjectPanel(true);
  }
  frame.ShowFrame();
}

}  // namespace cvd::shell
