// The other program of the DDE tests: a client that runs one procedure.
//
// Usage: cvd_ipc_peer FOLDER SERVICE TOPIC COMMAND [UID]
// With UID (the caller being root) it first becomes that user. Exit 0: the
// procedure ran; 2: no conversation; 3: the server refused or failed the
// request; 10: could not become UID; 64: wrong usage.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/ipc/dde_client.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 64;
  if (argc == 6) {
    const auto uid = static_cast<uid_t>(std::strtoul(argv[5], nullptr, 10));
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 10;
  }
  cvd::ipc::TDdeClientConv client(argv[1]);
  client.TimeoutMs = 5000;
  std::string error;
  if (!client.Open(argv[2], argv[3], error)) return 2;
  return client.ExecuteMacro(argv[4]) ? 0 : 3;
}
