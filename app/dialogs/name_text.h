// File and table names as the dialogs compare and show them: Windows-1252
// texts, folders separated by "\" or "/".
#pragma once

#include <string>
#include <string_view>

namespace cvd::shell {

inline char LowerChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) return static_cast<char>(u + 32);
  return c;
}

inline std::string LowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = LowerChar(c);
  return lower;
}

inline bool SameName(std::string_view a, std::string_view b) { return LowerName(a) == LowerName(b); }

inline std::string WithoutFolder(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Without the last extension (a dot after the last folder separator).
inline std::string WithoutExtension(std::string_view path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of("\\/");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string(path);
  return std::string(path.substr(0, dot));
}

// Without a ".dat" extension, compared without regard to case.
inline std::string WithoutDat(std::string_view name) {
  if (name.size() >= 4 && LowerName(name.substr(name.size() - 4)) == ".dat") {
    return std::string(name.substr(0, name.size() - 4));
  }
  return std::string(name);
}

}  // namespace cvd::shell
