// The current user's part of the desktop platform's registry, kept in an
// INI file: $XDG_CONFIG_HOME/Halvorn/CorvoDB Studio/registry.ini (AppData of
// special_folder.h).
//
// A key path ("Software\Halvorn\CorvoDB Studio 4\History", '\' separated)
// is a section of the file; its values are the section's entries. Key paths
// and value names compare without regard to letter case, as the registry's
// did. Values have no stored type: integers are kept as decimal text, and
// reading one answers false when the text is not an integer, where the
// platform's reader raised.
//
// Writes stay in memory until Flush, which saves the file atomically
// (ini_file.h) after creating its folder.
//
// Thread-safety: none; one object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/ini_file.h"

namespace cvd::os {

class TUserRegistry {
 public:
  // The file under the user's AppData folder; FileName is empty when no
  // home folder can be found (writes then stay in memory).
  TUserRegistry();
  // The file at Path (tests, other files of the same form).
  explicit TUserRegistry(std::string path);

  const std::string& FileName() const { return ini_->FileName(); }

  bool KeyExists(std::string_view key) const;
  // Creates the key when missing; false when the key path cannot be stored.
  bool CreateKey(std::string_view key);
  // Deletes the key with its values and every key below it.
  void DeleteKey(std::string_view key);
  // The names of the key's values, in stored order.
  std::vector<std::string> ValueNames(std::string_view key) const;
  bool ValueExists(std::string_view key, std::string_view name) const;

  // False when the value is missing (or, for integers and Booleans, not an
  // integer).
  bool ReadString(std::string_view key, std::string_view name, std::string& value) const;
  bool ReadInteger(std::string_view key, std::string_view name, int32_t& value) const;
  bool ReadBool(std::string_view key, std::string_view name, bool& value) const;
  // The key is created when missing. False when the key path, name or value
  // cannot be stored (line breaks, NUL, a "=" in the name, ...).
  bool WriteString(std::string_view key, std::string_view name, std::string_view value);
  bool WriteInteger(std::string_view key, std::string_view name, int32_t value);
  bool WriteBool(std::string_view key, std::string_view name, bool value);

  // Saves the changes; false with the system error in GetLastError(). The
  // file on disk is whole in either case.
  bool Flush();

 private:
  std::unique_ptr<TIniFile> ini_;
};

// The folder of the user's own files: AppData + "/Halvorn/CorvoDB Studio";
// empty when there is no AppData folder.
std::string PerUserFolder();

// Creates Folder with every missing parent. The folders it creates are
// readable by the user alone (0700): settings, history and project
// configurations live there. Folders that exist are left as they are.
// False with the system error in GetLastError().
bool CreatePrivateFolders(const std::string& folder);

}  // namespace cvd::os
