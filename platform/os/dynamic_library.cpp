// Dynamic libraries through dlopen/dlsym.
#include "platform/os/dynamic_library.h"

#include <dlfcn.h>

#include "platform/os/os_error.h"

namespace cvd::os {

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

TDynamicLibrary::~TDynamicLibrary() { ::dlclose(handle_); }

void* TDynamicLibrary::Symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address) SetLastError(kErrorProcNotFound);
  return address;
}

}  // namespace cvd::os
