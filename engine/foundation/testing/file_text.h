// Whole-file reads and writes for tests that look at files from outside the
// engine's own file routines.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace cvd::testing_support {

inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace cvd::testing_support
