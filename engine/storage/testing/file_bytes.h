// Whole files as bytes, for the tests that compare files with hand-written
// layouts or write damaged ones.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "engine/foundation/testing/hex_bytes.h"

namespace cvd::test {

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace cvd::test
