// The main of every Qt test program: the Qt application on the offscreen
// platform (unless the caller chose one), a private home with its own XDG
// folders, Qt's standard paths in test mode, 96 PPI, and a message handler
// that fails the running test on any Qt warning or critical message that the
// allow-list (qt_warnings_allowed.txt, one substring a line) does not name.
#pragma once

#include <string>
#include <string_view>

namespace cvd::ui::testing {

// Runs the GoogleTest tests of the program inside a Qt application.
int CvdQtTestMain(int argc, char** argv);

// Whether Message is one of the allow-listed warnings.
bool IsAllowedQtWarning(std::string_view message);

// The private home folder the harness made for this run.
const std::string& PrivateHome();

}  // namespace cvd::ui::testing
