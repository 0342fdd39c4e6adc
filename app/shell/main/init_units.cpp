/*
 * Fills one new TRuntimeUnits by running a fixed table of steps over it; an exception from a step
 * ends the start-up and frees what was built so far.
 */
#include "app/shell/main/init_units.h"

#include <stdexcept>
#include <string>

namespace cvd::shell {

namespace {

void InitApplication(TRuntimeUnits& units, int) { units.Application = std::make_unique<TCvdModuleApplication>(); }

// Dereferences Application, so it must stay behind InitApplication in the table.
void CheckGlobalClasses(TRuntimeUnits& units, int) {
  if (const int16_t r = units.Application->SystemClassesResult(); r != 0)
    throw std::runtime_error("The global script classes cannot be registered (" + std::to_string(r) + ").");
}

void InitControls(TRuntimeUnits& units, int pixelsPerInch) { controls::InitControlsUnit(units.Controls, pixelsPerInch); }

}  // namespace

// The array size is part of the type declared in the header: a further step needs the 3 raised in
// both places.
const std::array<TUnitStep, 3> kUnitSteps = {{
    {"engine, message catalogues and handle table", &InitApplication},
    {"global script classes", &CheckGlobalClasses},
    {"form controls", &InitControls},
}};

std::unique_ptr<TRuntimeUnits> InitUnits(int pixelsPerInch) {
  auto units = std::make_unique<TRuntimeUnits>();
  for (const TUnitStep& step : kUnitSteps) step.Init(*units, pixelsPerInch);
  return units;
}

}  // namespace cvd::shell
