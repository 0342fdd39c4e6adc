// Prints what this program's start section holds: the project file name,
// the start mode, the key, whether the password is cut, and whether the
// password equals the first argument (the password itself is never shown).
#include <cstdio>
#include <string>

#include "app/shell/start/start_block.h"

int main(int argc, char** argv) {
  const cvd::shell::TStartBlock block = cvd::shell::ReadStartBlock();
  const std::string expected = argc > 1 ? argv[1] : "";
  std::printf("project=%s\nmode=%d\nkey=%u\ncut=%d\npassword=%s\n", block.ProjectFileName.c_str(),
              static_cast<int>(block.StartMode), static_cast<unsigned>(block.ProjectKey),
              block.PasswordCut ? 1 : 0,
              cvd::shell::SameSecret(block.MasterPassword.Text(), expected) ? "matches" : "differs");
  return 0;
}
