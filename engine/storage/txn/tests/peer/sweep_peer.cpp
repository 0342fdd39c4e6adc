// The second writer of the multi-process storage tests. One command on
// standard input:
//   run <directory> <workload> <rounds>
//     creates the sweep's table in Directory (an engine name) on the
//     operating system's files, answers "ready", then flushes Rounds write
//     brackets through the flush group at full durability, answering
//     "done <n>" after each, and "finished" at the end. The test kills it at
//     a random moment.
//   append <file> <count>
//     opens File (an engine name), appends Count pages of one tile, the
//     first four bytes of each its page number, flushes and answers
//     "finished".
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "engine/foundation/files/os_file_system.h"
#include "engine/storage/txn/tests/crash_sweep.h"

int main() {
  using namespace cvd;
  std::string line;
  if (!std::getline(std::cin, line)) return 1;
  std::istringstream in(line);
  std::string verb, directory;
  int workload = 0, rounds = 0;
  in >> verb >> directory >> workload >> rounds;
  if (verb == "append") {
    // Here Directory is the file and Workload the count.
    ThvOSFileSystem fs;
    TCvdPageManager manager;
    TCvdClientStorage storage(manager, 2, fs);
    storage.SetFileName(std::u16string(directory.begin(), directory.end()));
    storage.Open(false, false);
    const int32_t first = storage.PageCount();
    for (int32_t p = first; p < first + workload; ++p) {
      storage.MainSite().GotoNewPage(p);
      storage.MainSite().WriteInteger(0, p);
    }
    storage.FlushDurable();
    std::cout << "finished" << std::endl;
    return 0;
  }
  if (verb != "run") return 2;
  try {
    sweep::TReplayedRandom random;
    ThvOSFileSystem fs;
    fs.SetRootDirectory(directory);
    TCvdPageManager manager;
    sweep::TTable table(fs, manager);
    table.Create();
    if (!table.Open().empty()) return 3;
    std::cout << "ready" << std::endl;
    for (int r = 1; r <= rounds; ++r) {
      table.Round(static_cast<sweep::TWorkload>(workload), r);
      std::cout << "done " << r << std::endl;
    }
    std::cout << "finished" << std::endl;
  } catch (const std::exception& e) {
    std::cout << "error " << e.what() << std::endl;
    return 4;
  }
  return 0;
}
