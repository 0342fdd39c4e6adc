/*
 * Gathers the installers of the separate routine groups into one call, so that an engine fills its
 * registry's routine table and gets a key poller in a single step.
 */
#include "engine/language/routines/routines.h"

#include "engine/language/interpreter/core_solver.h"
#include "engine/language/routines/date_routines.h"
#include "engine/language/routines/math_routines.h"
#include "engine/language/routines/position_routines.h"
#include "engine/language/routines/record_set_routines.h"
#include "engine/language/routines/misc_routines.h"
#include "engine/language/routines/string_routines.h"
#include "engine/language/routines/system_routines.h"
#include "engine/language/routines/table_routines.h"
#include "engine/language/routines/text_file_routines.h"

namespace cvd {

void InstallLanguageRoutines(TCvdLanguageRegistry& registry) {
  InstallDateRoutines(registry);
  InstallStringRoutines(registry);
  InstallSystemRoutines(registry);
  InstallMathRoutines(registry);
  InstallMiscRoutines(registry);
  InstallTableRoutines(registry);
  InstallTextFileRoutines(registry);
  InstallPositionRoutines(registry);
  InstallRecordSetRoutines(registry);
  // The address is that of a function-local static object, which lives until the process ends, so
  // the registry need not own it.
  registry.SetKeyPoller(&TerminalKeyPoller());
}

}  // namespace cvd
