// The loop of a peer program of a multi-process test (see child_process.h):
// one command line in, one reply line (a number) out, until end of input.
// A command that throws answers -9996 and its text goes to stderr.
#pragma once

#include <exception>
#include <functional>
#include <iostream>
#include <string>

namespace cvd::testing_support {

// Run answers each line; AfterEach runs after every command, before the
// reply (the peer's idle work, such as giving back kept locks).
inline void RunLinePeer(const std::function<int(const std::string&)>& run,
                        const std::function<void()>& afterEach = {}) {
  std::string line;
  while (std::getline(std::cin, line)) {
    int result;
    try {
      result = run(line);
    } catch (const std::exception& e) {
      std::cerr << e.what() << std::endl;
      result = -9996;
    }
    if (afterEach) afterEach();
    std::cout << result << std::endl;
  }
}

}  // namespace cvd::testing_support
