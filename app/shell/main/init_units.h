// The units' start-up, in one explicit ordered list instead of static
// initialisers: what each unit sets up runs here, in dependency order, before
// the application object of the platform and the frame exist.
#pragma once

#include <array>
#include <memory>

#include "app/forms/controls/controls_unit.h"
#include "modules/application/module_application.h"

namespace cvd::shell {

// What the units keep for the whole run.
struct TRuntimeUnits {
  // The engine with its message catalogues and tables, the handle API's
  // engine, the data access and module parts, ":System" and ":Comm".
  std::unique_ptr<TCvdModuleApplication> Application;
  // The form controls: blob picture formats and the 29 control classes.
  controls::TLmxControls Controls;
};

struct TUnitStep {
  const char* Name;
  void (*Init)(TRuntimeUnits& units, int pixelsPerInch);
};

// The list, in its order.
extern const std::array<TUnitStep, 3> kUnitSteps;

// Runs every step of kUnitSteps in order.
std::unique_ptr<TRuntimeUnits> InitUnits(int pixelsPerInch);

}  // namespace cvd::shell
