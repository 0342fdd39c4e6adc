// Dynamic libraries through dlopen/dlsym.
#include "platform/os/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/os/os_error.h"

namespace cvd::os {

namespace {

namespace fs = std::filesystem;

bool IsWorkingDirectory(const fs::path& dir) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return false;
  // An empty or relative entry means the working directory to the loader.
  if (dir.empty() || dir.is_relative()) return true;
  return fs::equivalent(dir, cwd, ec);
}

// Whether an entry of LD_LIBRARY_PATH that means the working directory holds
// FileName, so that the loader's search could pick it from there.
bool WorkingDirectoryOnSearchPath(const std::string& fileName) {
  const char* list = std::getenv("LD_LIBRARY_PATH");
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (true) {
    const size_t cut = rest.find_first_of(":;");
    const fs::path dir(std::string(rest.substr(0, cut)));
    std::error_code ec;
    if (IsWorkingDirectory(dir) && fs::exists(dir.empty() ? fs::path(fileName) : dir / fileName, ec)) {
      return true;
    }
    if (cut == std::string_view::npos) return false;
    rest.remove_prefix(cut + 1);
  }
}

// Where the loader took Handle from; empty when it does not say.
std::string LoadedPath(void* handle) {
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
    return {};
  }
  return map->l_name;
}

}  // namespace

std::unique_ptr<TDynamicLibrary> TDynamicLibrary::Load(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  // RTLD_LOCAL keeps the library's symbols from resolving anybody else's.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(kErrorModuleNotFound);
    return nullptr;
  }
  return std::unique_ptr<TDynamicLibrary>(new TDynamicLibrary(handle, path));
}

std::unique_ptr<TDynamicLibrary> TDynamicLibrary::LoadFromSystemSearch(const std::string& fileName) {
  if (fileName.empty() || fileName.find('/') != std::string::npos) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  if (WorkingDirectoryOnSearchPath(fileName)) {
    SetLastError(kErrorModuleNotFound);
    return nullptr;
  }
  void* handle = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(kErrorModuleNotFound);
    return nullptr;
  }
  const std::string path = LoadedPath(handle);
  if (path.empty() || path.front() != '/' || IsWorkingDirectory(fs::path(path).parent_path())) {
    ::dlclose(handle);
    SetLastError(kErrorModuleNotFound);
    return nullptr;
  }
  return std::unique_ptr<TDynamicLibrary>(new TDynamicLibrary(handle, path));
}

TDynamicLibrary::~TDynamicLibrary() { ::dlclose(handle_); }

void* TDynamicLibrary::Symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address) SetLastError(kErrorProcNotFound);
  return address;
}

}  // namespace cvd::os
