// Project configuration files over arbitrary bytes: a refusal, or a list
// that writes as version 19 and reads back the same, its second writing
// byte for byte the first.
#include "app/model/project/ui_configuration.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::shell;
  const std::vector<uint8_t> bytes(data, data + size);
  TLmxUIConfiguration config;
  try {
    if (ReadConfigurationBytes(config, bytes) == TConfigRead::TooOld) {
      cvd::fuzz::Check(config.Count() == 0, "a file too old gave entries");
      return 0;
    }
  } catch (const std::runtime_error&) {
    return 0;
  }
  std::vector<uint8_t> written;
  try {
    written = ConfigurationFileBytes(config);
  } catch (const std::runtime_error&) {
    // A layout form that cannot be written (a damaged picture) is refused.
    return 0;
  }
  TLmxUIConfiguration again;
  try {
    ReadConfigurationBytes(again, written);
  } catch (const std::runtime_error&) {
    cvd::fuzz::Check(false, "a written configuration does not read back");
  }
  cvd::fuzz::Check(again.Dump() == config.Dump(), "a written configuration reads back different");
  cvd::fuzz::Check(ConfigurationFileBytes(again) == written, "a second writing differs from the first");
  return 0;
}
