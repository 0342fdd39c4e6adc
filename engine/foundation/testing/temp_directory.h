// A fresh directory per test, removed with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "platform/os/path.h"

namespace cvd::testing_support {

class TTempDirectory {
 public:
  TTempDirectory() {
    char tmpl[] = "/tmp/cvd-foundation-XXXXXX";
    if (!mkdtemp(tmpl)) throw ECvdEngineText(kErrException, "mkdtemp failed");
    native_ = tmpl;
  }
  ~TTempDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(native_, ec);
  }
  TTempDirectory(const TTempDirectory&) = delete;
  TTempDirectory& operator=(const TTempDirectory&) = delete;

  // UTF-8, '/'.
  const std::string& Native() const { return native_; }
  std::string Native(const std::string& name) const { return native_ + "/" + name; }
  // The directory as an engine name (Windows-1252, '\').
  std::string EngineName() const { return os::EngineName(native_); }

 private:
  std::string native_;
};

}  // namespace cvd::testing_support
