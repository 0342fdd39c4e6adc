// mksample [--keep] SOURCE OUT: builds the sample project from its sources
// in SOURCE into the folder OUT (made afresh). With --keep a sample already
// in OUT stays as it is: its records, forms and layout are the user's once
// the program has opened it, so a build must not write over them.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "modules/application/module_application.h"
#include "platform/os/text_codec.h"
#include "tools/mksample/sample_builder.h"

int main(int argc, char** argv) {
  const bool keep = argc == 4 && std::strcmp(argv[1], "--keep") == 0;
  if (argc != 3 && !keep) {
    std::fprintf(stderr, "usage: mksample [--keep] SOURCE-FOLDER OUT-FOLDER\n");
    return 2;
  }
  const char* source = argv[keep ? 2 : 1];
  const char* out = argv[keep ? 3 : 2];
  std::error_code ec;
  if (keep && *out != '\0' && std::filesystem::exists(std::filesystem::path(out) / cvd::tools::kSampleProjectFile, ec)) {
    std::printf("mksample: keeping the sample in %s with its data (scripts/run --fresh-sample builds it anew)\n", out);
    return 0;
  }
  try {
    // The module compiler's routes come with the module application.
    cvd::TCvdModuleApplication application;
    cvd::tools::BuildSample(application, source, out);
  } catch (const std::exception& e) {
    // The messages are Windows-1252, as the engine's; the terminal reads UTF-8.
    std::fprintf(stderr, "mksample: %s\n", cvd::os::AnsiToUtf8(e.what()).c_str());
    return 1;
  }
  return 0;
}
