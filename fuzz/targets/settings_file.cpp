// The frame's settings file over arbitrary bytes: whatever the file holds,
// reading it gives values, and the values written from them read back to
// the same file.
#include "app/model/project/settings_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::shell;
  // No file name: nothing is ever saved.
  cvd::os::TIniFile ini("");
  ini.SetText(std::string_view(reinterpret_cast<const char*>(data), size));
  TLmxSettings settings;
  TFramePlacement placement{1, 2, 640, 480, false, true};
  LoadSettings(ini, settings, placement, true);

  cvd::os::TIniFile first("");
  StoreSettings(first, settings, placement, true);
  TLmxSettings again;
  TFramePlacement placementAgain{1, 2, 640, 480, false, true};
  LoadSettings(first, again, placementAgain, true);
  cvd::os::TIniFile second("");
  StoreSettings(second, again, placementAgain, true);
  cvd::os::TIniFile third("");
  TLmxSettings thrice;
  LoadSettings(second, thrice, placementAgain, true);
  StoreSettings(third, thrice, placementAgain, true);
  // One round may normalise (a font name with a comma loses its tail); the
  // next changes nothing.
  cvd::fuzz::Check(second.Text() == third.Text(), "settings written twice differ");
  return 0;
}
