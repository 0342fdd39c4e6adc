// Makes a runtime executable for one project: a copy of the kernel whose
// start section holds the block naming the project, its mode, master
// password and key. The kernel's section is looked at first (objcopy
// --dump-section) and must be a start section of the expected size; the new
// bytes go in with objcopy --update-section, into a temporary file beside
// the output that is renamed over it, so a failure leaves no half-written
// program.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "app/model/project/secret_text.h"

namespace cvd::tools {

class EMakeRuntimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TRuntimeRequest {
  std::string Kernel;
  std::string Output;
  // Relative to the output's folder, backslashes or slashes.
  std::string ProjectFileName;
  int16_t StartMode = 2;
  shell::TSecretText MasterPassword;
  uint32_t ProjectKey = 0;
};

void MakeRuntime(const TRuntimeRequest& request);

}  // namespace cvd::tools
