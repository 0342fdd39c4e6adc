// A second process for the compound file tests: reads commands from stdin,
// one per line, and answers each with one line "<result> <last error> [text]".
//
//   timings ROUNDS BASE JITTER IDLE -> 0     open FILE SHARED   -> 0 or -1 <message>
//   create NAME -> handle                   openf NAME          -> handle
//   write H POS TEXT -> bytes written       read H POS COUNT    -> bytes read, text
//   lock H EXCL -> LockRange(H, EXCL, 0, 1) unlock H EXCL       -> UnlockRange
//   close H -> 0                            state               -> lock state, reader byte
//   churn SEED -> "churning" after its first commit, then rewrites, cuts and
//     deletes self-checking files (see churn_content.h) in commits of one to
//     three changes, forever: the crash tests kill it at random moments.
// Names and texts contain no blanks. Ends at end of input.
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/compound/tests/compound_peer/churn_content.h"

namespace {

[[noreturn]] void Churn(cvd::ThvCompoundFileIntf& fs, uint32_t seed) {
  std::minstd_rand random(seed);
  static const char* kNames[] = {"a", "b", "c", "d\\x", "d\\y"};
  fs.CreateDirectory("d");
  for (uint64_t round = 0;; ++round) {
    int32_t holder = fs.CreateFile("holder");
    if (holder < 0) holder = fs.OpenFile("holder", cvd::fmOpenReadWrite);
    fs.LockRange(holder, true, 0, 1);  // one commit for the changes below
    int changes = 1 + int(random() % 3);
    for (int i = 0; i < changes; ++i) {
      const std::string name = kNames[random() % 5];
      if (random() % 5 == 0) {
        fs.DeleteFile(name);
        continue;
      }
      std::vector<uint8_t> content =
          cvd::test::ChurnContent(uint64_t(random()) << 16 | round, size_t(random() % (5 * 8192)));
      int32_t h = fs.OpenFile(name, cvd::fmOpenReadWrite);
      if (h < 0) h = fs.CreateFile(name);
      fs.WriteFile(h, content.data(), 0, int32_t(content.size()));
      fs.SetFileSize(h, int64_t(content.size()));
      fs.CloseFile(h);
    }
    fs.UnlockRange(holder, true, 0, 1);
    fs.CloseFile(holder);
    fs.Impl()->ReleaseIdleLock();
    if (round == 0) std::cout << "churning" << std::endl;
  }
}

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
    } else if (command == "churn") {
      in >> flag;
      Churn(*fs, uint32_t(flag));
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
