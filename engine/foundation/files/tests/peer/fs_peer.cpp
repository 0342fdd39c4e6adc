// A second process for the file-system tests: reads commands from stdin and
// answers each on stdout (protocol in fs_peer_commands.h). Ends at end of
// input; its handles close with it.
#include <iostream>
#include <string>

#include "engine/foundation/files/tests/peer/fs_peer_commands.h"

int main() {
  cvd::testing_peer::TFsPeerCommands commands;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << commands.Execute(line) << std::endl;  // flushed: the test waits for it
  }
  return 0;
}
