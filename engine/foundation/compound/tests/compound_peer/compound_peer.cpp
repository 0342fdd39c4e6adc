// A second process for the compound file tests: reads commands from stdin,
// one per line, and answers each with one line "<result> <last error> [text]".
//
//   timings ROUNDS BASE JITTER IDLE -> 0     open FILE SHARED   -> 0 or -1 <message>
//   create NAME -> handle                   openf NAME          -> handle
//   write H POS TEXT -> bytes written       read H POS COUNT    -> bytes read, text
//   lock H EXCL -> LockRange(H, EXCL, 0, 1) unlock H EXCL       -> UnlockRange
//   close H -> 0                            state               -> lock state, reader byte
// Names and texts contain no blanks. Ends at end of input.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/foundation/compound/compound_file_intf.h"

namespace {

std::string Execute(std::unique_ptr<cvd::ThvCompoundFileIntf>& fs, const std::string& line) {
  std::istringstream in(line);
  std::string command, name, text;
  int64_t h = 0, pos = 0, count = 0, flag = 0;
  in >> command;
  try {
    if (command == "timings") {
      cvd::TCompoundTimings t;
      in >> t.LockRounds >> t.RetryBaseMs >> t.RetryJitterMs >> t.IdleReleaseMs;
      cvd::SetCompoundTimings(t);
      return "0 0";
    }
    if (command == "open") {
      in >> name >> flag;
      fs = std::make_unique<cvd::ThvCompoundFileIntf>();
      fs->FileName = name;
      fs->SharedOpen = flag != 0;
      fs->Open();
      return "0 0";
    }
    if (fs == nullptr) return "-1 6 not open";
    int64_t result = 0;
    std::string extra;
    if (command == "create") {
      in >> name;
      result = fs->CreateFile(name);
    } else if (command == "openf") {
      in >> name;
      result = fs->OpenFile(name, cvd::fmOpenReadWrite | cvd::fmShareDenyNone);
    } else if (command == "write") {
      in >> h >> pos >> text;
      result = fs->WriteFile(int32_t(h), text.data(), pos, int32_t(text.size()));
    } else if (command == "read") {
      in >> h >> pos >> count;
      std::string buffer(size_t(count), '\0');
      result = fs->ReadFile(int32_t(h), buffer.data(), pos, int32_t(count));
      if (result > 0) extra = " " + buffer.substr(0, size_t(result));
    } else if (command == "lock") {
      in >> h >> flag;
      result = fs->LockRange(int32_t(h), flag != 0, 0, 1);
    } else if (command == "unlock") {
      in >> h >> flag;
      result = fs->UnlockRange(int32_t(h), flag != 0, 0, 1);
    } else if (command == "close") {
      in >> h;
      fs->CloseFile(int32_t(h));
    } else if (command == "state") {
      return std::to_string(fs->Impl()->LockState()) + " " +
             std::to_string(fs->Impl()->ReaderByte());
    } else {
      return "-1 1 unknown command";
    }
    return std::to_string(result) + " " + std::to_string(fs->GetLastError()) + extra;
  } catch (const std::exception& e) {
    return std::string("-1 -1 ") + e.what();
  }
}

}  // namespace

int main() {
  std::unique_ptr<cvd::ThvCompoundFileIntf> fs;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << Execute(fs, line) << std::endl;  // flushed: the test waits for it
  }
  return 0;
}
