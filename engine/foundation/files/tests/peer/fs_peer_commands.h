// The line protocol of the file-system peer: one command per line, one reply
// line "<result> <last error>" per command. Used by the peer executable and,
// in-process, by the tests themselves, so one test body runs against both.
//
//   open NAME MODE        -> handle        create NAME          -> handle
//   lock H START STOP     -> LockRange     unlock H START STOP  -> UnlockRange
//   islocked H START STOP -> 0/1           close H              -> 0
//   delete NAME           -> 0/1           rename OLD NEW       -> 0/1
// Names contain no blanks.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "engine/foundation/files/os_file_system.h"

namespace cvd::testing_peer {

class TFsPeerCommands {
 public:
  std::string Execute(const std::string& line) {
    std::istringstream in(line);
    std::string command, name, other;
    int64_t h = 0, start = 0, stop = 0, result = 0;
    int mode = 0;
    in >> command;
    fs_.SetLastError(0);
    if (command == "open") {
      in >> name >> mode;
      result = fs_.OpenFile(name, static_cast<uint8_t>(mode));
    } else if (command == "create") {
      in >> name;
      result = fs_.CreateFile(name);
    } else if (command == "lock") {
      in >> h >> start >> stop;
      result = fs_.LockRange(static_cast<int32_t>(h), true, start, stop);
    } else if (command == "unlock") {
      in >> h >> start >> stop;
      result = fs_.UnlockRange(static_cast<int32_t>(h), true, start, stop);
    } else if (command == "islocked") {
      in >> h >> start >> stop;
      result = fs_.IsRangeLocked(static_cast<int32_t>(h), start, stop) ? 1 : 0;
    } else if (command == "close") {
      in >> h;
      fs_.CloseFile(static_cast<int32_t>(h));
    } else if (command == "delete") {
      in >> name;
      result = fs_.DeleteFile(name) ? 1 : 0;
    } else if (command == "rename") {
      in >> name >> other;
      result = fs_.RenameFile(name, other) ? 1 : 0;
    } else {
      return "-1 1";
    }
    return std::to_string(result) + " " + std::to_string(fs_.GetLastError());
  }

 private:
  ThvOSFileSystem fs_;
};

}  // namespace cvd::testing_peer
