// TCvdModuleApplication: the application object of a program that runs
// modules (the kernel, the modules' tests). Beside what TCvdApplication
// registers it owns and lists:
//   TCvdModuleHost                   the module API's compilers by session,
//                                    job runner, debug hook, print routines
//   scripting::TCvdScriptingRoutes   the scripting components and their runs
//   TCvdDriveMap                     the drive letters of ":System"
// and registers the global script classes ":System" and ":Comm" (Result
// tells whether that worked).
//
// Invariant: as TCvdApplication; the module parts go before the engine's
// sessions are closed, so the host frees the compilers of open sessions.
#pragma once

#include <cstdint>

#include "data/application/application.h"
#include "modules/api/module_api.h"
#include "modules/objects/system_classes.h"
#include "modules/objects/system_object.h"
#include "modules/scripting/scripting.h"

namespace cvd {

class TCvdModuleApplication : public TCvdApplication {
 public:
  explicit TCvdModuleApplication(TCvdApplicationSettings settings = {});
  ~TCvdModuleApplication() override;

  TCvdModuleHost& ModuleHost() noexcept { return host_; }
  scripting::TCvdScriptingRoutes& Scripting() noexcept { return scripting_; }
  TCvdDriveMap& Drives() noexcept { return drives_; }
  // 0, or the negated failure of registering the global script classes.
  int16_t SystemClassesResult() const noexcept { return systemClasses_.Result(); }

 private:
  TCvdModuleHost host_;
  scripting::TCvdScriptingRoutes scripting_;
  TCvdDriveMap drives_;
  TCvdSystemClasses systemClasses_;
};

}  // namespace cvd
