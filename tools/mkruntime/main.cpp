// mkruntime --kernel K --out O --project "Beispiel\Beispiel.cvd" --mode 2
//           [--password-file F] [--key N]
// The master password is read from a file (its first line), never from the
// command line, where other users could see it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/shell/start/start_block.h"
#include "tools/mkruntime/runtime_writer.h"

namespace {

// Turns the command line into one TRuntimeRequest and hands it to MakeRuntime. Options come as
// name and value pairs in any order, and a repeated one overwrites the earlier value. The exit
// code is 2 for a wrong command line, 1 when the password file cannot be read or MakeRuntime
// throws, and 0 otherwise.
int Usage() {
  std::fprintf(stderr,
               "usage: mkruntime --kernel K --out O --project NAME --mode N [--password-file F] [--key N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  cvd::tools::TRuntimeRequest request;
  std::string passwordFile;
  bool haveMode = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every option takes a value, so a last argument without one ends in the usage text.
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    try {
      if (arg == "--kernel") {
        request.Kernel = value;
      } else if (arg == "--out") {
        request.Output = value;
      } else if (arg == "--project") {
        request.ProjectFileName = value;
      } else if (arg == "--mode") {
        const long mode = std::stol(value);
        // Checked before the cast, which would otherwise change a value such as 40000 without
        // notice.
        if (mode < -32768 || mode > 32767) return Usage();
        request.StartMode = static_cast<int16_t>(mode);
        haveMode = true;
      } else if (arg == "--key") {
        request.ProjectKey = static_cast<uint32_t>(std::stoul(value));
      } else if (arg == "--password-file") {
        passwordFile = value;
      } else {
        return Usage();
      }
    } catch (const std::exception&) {
      return Usage();
    }
  }
  // The mode needs its own flag because 0 is a valid value.
  if (request.Kernel.empty() || request.Output.empty() || request.ProjectFileName.empty() || !haveMode)
    return Usage();
  if (!passwordFile.empty()) {
    std::ifstream in(passwordFile, std::ios::binary);
    std::string line;
    // An empty file fails here, while an empty first line is accepted.
    if (!in || !std::getline(in, line)) {
      std::fprintf(stderr, "mkruntime: cannot read the password file\n");
      return 1;
    }
    // Binary mode keeps the '\r' of a CRLF line end, which would become part of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    request.MasterPassword = cvd::shell::TSecretText(line);
    cvd::shell::WipeBytes(line.data(), line.size());
  }
  try {
    cvd::tools::MakeRuntime(request);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkruntime: %s\n", e.what());
    return 1;
  }
  return 0;
}
