// The design environment's start-up (corvodb-studio): the base frame's
// start-up from the command line, where the runtime kernel reads its start
// block instead. A project named by the first parameter opens in the mode
// of the second ("/P" multi-window, "/p" single-window user mode, both
// ending the program when the frame closes; anything else design mode);
// without a parameter, or when the project does not open, the frame is
// empty and in design mode, and the builder opens or makes a project from
// its "&Datei" menu. No project procedure runs.
#pragma once

#include <string>
#include <vector>

namespace cvd::shell {

class TLmxRuntimeFrame;

void CommandLineStartUp(TLmxRuntimeFrame& frame, const std::vector<std::string>& params,
                        const std::string& currentDir);

}  // namespace cvd::shell
