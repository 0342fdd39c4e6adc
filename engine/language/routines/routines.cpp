#include "engine/language/routines/routines.h"

#include <mutex>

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

void RegisterLanguageRoutines() {
  // Once: a later call must not take the key polling back from an
  // interface layer that installed its own.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterDateRoutines();
    RegisterStringRoutines();
    RegisterSystemRoutines();
    RegisterMathRoutines();
    RegisterMiscRoutines();
    RegisterTableRoutines();
    RegisterTextFileRoutines();
    RegisterPositionRoutines();
    RegisterRecordSetRoutines();
    RegisterKeyPoller(&TerminalKeyPoller());
  });
}

}  // namespace cvd
