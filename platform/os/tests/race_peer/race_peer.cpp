// The second process of the OS layer's race tests: deletes (and recreates)
// or renames (and renames back) one file as fast as it can for a while.
//
//   race_peer delete PATH MS   -> prints "<deletes that succeeded>"
//   race_peer rename PATH MS   -> prints "<renames that succeeded>"
//   race_peer serial PATH 0    -> exit status 0 opened, 1 refused as shared,
//                                 2 refused otherwise
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os/file.h"
#include "platform/os/os_error.h"
#include "platform/os/serial_port.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[1];
  const std::string path = argv[2];
  if (mode == "serial") {
    if (cvd::os::OpenSerialPort(path) != nullptr) return 0;
    return cvd::os::GetLastError() == cvd::os::kErrorSharingViolation ? 1 : 2;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[3]));
  long done = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (mode == "delete") {
      if (!cvd::os::FileDelete(path)) continue;
      ++done;
      cvd::os::THandle h =
          cvd::os::FileCreate(path, cvd::os::kDenyNone, cvd::os::TCreateDisposition::CreateNew);
      if (h != cvd::os::kInvalidHandle) cvd::os::FileClose(h);
    } else {
      if (!cvd::os::FileRename(path, path + ".moved")) continue;
      ++done;
      while (!cvd::os::FileRename(path + ".moved", path)) {
      }
    }
  }
  std::printf("%ld\n", done);
  return 0;
}
