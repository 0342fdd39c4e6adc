// Dynamic libraries: loading by absolute path and looking up exports.
//
// Libraries are never searched for: a name without a directory would let
// the loader pick a file from LD_LIBRARY_PATH or the current directory, so
// only absolute paths are accepted. Callers decide which directories they
// trust.
//
// Thread-safety: Load and Symbol may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace cvd::os {

inline constexpr int32_t kErrorModuleNotFound = 126;
inline constexpr int32_t kErrorProcNotFound = 127;

class TDynamicLibrary {
 public:
  // The library at Path (native, absolute), its code bound at once.
  // nullptr on failure, with the last error 87 for a path that is not
  // absolute and 126 when the file is missing or no loadable library.
  static std::unique_ptr<TDynamicLibrary> Load(const std::string& path);

  ~TDynamicLibrary();
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

  // The address of the export Name; nullptr (last error 127) when absent.
  void* Symbol(const char* name) const;
  const std::string& Path() const { return path_; }

 private:
  TDynamicLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  void* handle_;
  std::string path_;
};

}  // namespace cvd::os
