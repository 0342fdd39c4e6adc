// Dynamic libraries: loading by absolute path and looking up exports.
//
// Load takes absolute paths only: callers decide which directories they
// trust. LoadFromSystemSearch is the one way through the loader's own search
// (LD_LIBRARY_PATH, the cache, the system directories) and it never yields a
// library from the working directory, which a relative or empty entry of
// LD_LIBRARY_PATH would otherwise put on that search.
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
  // The library the loader's standard search finds for FileName (a plain
  // file name, no '/'); Path() is where it was found. nullptr with 87 for a
  // name with a directory and 126 when nothing is found or the search would
  // take it from the working directory (refused before anything is loaded
  // when an entry of LD_LIBRARY_PATH names that directory and holds the
  // file, and unloaded again when the loader found it there some other way).
  static std::unique_ptr<TDynamicLibrary> LoadFromSystemSearch(const std::string& fileName);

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
