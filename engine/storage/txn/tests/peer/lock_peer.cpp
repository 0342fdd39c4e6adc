// A second process for the lock-file tests: reads commands from stdin and
// answers each on stdout (protocol in lock_peer_commands.h). Ends at end of
// input, or killed by the test; its handles and locks go with it.
#include <iostream>
#include <string>

#include "engine/storage/txn/tests/peer/lock_peer_commands.h"

int main() {
  cvd::testing_peer::TLockPeerCommands commands;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << commands.Execute(line) << std::endl;  // flushed: the test waits for it
  }
  return 0;
}
