// The recently used project files, most recent first, kept in the user's
// registry under <key>\History: "MaxHistory" and "CSApp1", "CSApp2", ...
// Files that no longer exist are dropped when the list is loaded and never
// added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/user_registry.h"

namespace cvd::shell {

inline constexpr int32_t kDefaultMaxHistory = 10;
// The frame's per-user key.
inline constexpr char kStudioRegistryKey[] = "Software\\Halvorn\\CorvoDB Studio 4";

class TLmxHistory {
 public:
  // Loads the list at once. The registry must outlive the history.
  TLmxHistory(os::TUserRegistry& registry, std::string keyName);

  int32_t MaxHistory = kDefaultMaxHistory;
  const std::vector<std::string>& Files() const { return files_; }

  void Load();
  // Rewrites the key; errors are swallowed (the list is only a help).
  void Save();
  // Puts an existing file at the head (one entry, letter case ignored),
  // keeps at most MaxHistory entries and saves.
  void Add(const std::string& fileName);
  // The captions of the menu's items: "&1: file", "&2: file", ...
  std::vector<std::string> MenuCaptions() const;

 private:
  std::string Key() const { return keyName_ + "\\History"; }
  os::TUserRegistry& registry_;
  std::string keyName_;
  std::vector<std::string> files_;
};

}  // namespace cvd::shell
