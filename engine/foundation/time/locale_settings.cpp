// The process-wide current regional settings.
#include "engine/foundation/time/locale_settings.h"

#include <atomic>

namespace cvd {
namespace {

const TCvdLocaleSettings germanDefaults;
// Null selects germanDefaults.
std::atomic<const TCvdLocaleSettings*> current{nullptr};

}  // namespace

const TCvdLocaleSettings& LocaleSettings() {
  // Loaded once, so the null check and the dereference see the same pointer even if another thread
  // stores a new one in between.
  const TCvdLocaleSettings* settings = current.load();
  return settings != nullptr ? *settings : germanDefaults;
}

void SetLocaleSettings(const TCvdLocaleSettings* settings) { current.store(settings); }

}  // namespace cvd
