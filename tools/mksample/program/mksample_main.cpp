// mksample SOURCE OUT: builds the sample project from its sources in
// SOURCE into the folder OUT (made afresh).
#include <cstdio>

#include "modules/application/module_application.h"
#include "platform/os/text_codec.h"
#include "tools/mksample/sample_builder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mksample SOURCE-FOLDER OUT-FOLDER\n");
    return 2;
  }
  try {
    // The module compiler's routes come with the module application.
    cvd::TCvdModuleApplication application;
    cvd::tools::BuildSample(application, argv[1], argv[2]);
  } catch (const std::exception& e) {
    // The messages are Windows-1252, as the engine's; the terminal reads UTF-8.
    std::fprintf(stderr, "mksample: %s\n", cvd::os::AnsiToUtf8(e.what()).c_str());
    return 1;
  }
  return 0;
}
