// Display lists from arbitrary bytes: dumped, then played onto an image and
// into a PDF on the offscreen platform. Any crash, sanitizer report or Qt
// warning is a finding.
#include "fuzz/fuzz_support.h"
#include "platform/print/tests/fuzz_display_list_play.h"

// The application lives until the process ends, and fontconfig keeps its
// pattern caches until then: they are not leaks of the list's code.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvd::print::fuzzing::StartFuzzApplication();
  cvd::print::fuzzing::PlayFuzzInput(data, size);
  return 0;
}
