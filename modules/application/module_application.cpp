#include "modules/application/module_application.h"

namespace cvd {

TCvdModuleApplication::TCvdModuleApplication(TCvdApplicationSettings settings)
    : TCvdApplication(std::move(settings)) {
  Parts().Add(host_);
  Parts().Add(scripting_);
  Parts().Add(drives_);
}

TCvdModuleApplication::~TCvdModuleApplication() {
  // The base closes the engine's sessions after this body; nothing may
  // find the module parts once they are gone.
  Parts().Remove<TCvdDriveMap>();
  Parts().Remove<scripting::TCvdScriptingRoutes>();
  Parts().Remove<TCvdModuleHost>();
}

}  // namespace cvd
