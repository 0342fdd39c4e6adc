// The C++ side of the C test program: it builds the engine (the real
// layers with the runtime language) and hands it to the API, as a program
// does before its C code runs.
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/testing/session_engine.h"

namespace {

cvd::testing::TSessionTestEngine& CEngine() {
  static cvd::TCvdRuntimeLanguageFactory language;
  static cvd::testing::TSessionTestEngine engine(language);
  return engine;
}

}  // namespace

extern "C" void CvdApiTestStart(void) { cvd::CvdEng::Initialize(CEngine().Parts()); }
extern "C" void CvdApiTestStop(void) { cvd::CvdEng::Finalize(); }
