// TUserRegistry: registry keys as sections of one INI file.
#include "platform/os/user_registry.h"

#include "platform/os/directory.h"
#include "platform/os/os_error.h"
#include "platform/os/special_folder.h"

namespace cvd::os {

namespace {

// Key paths are stored without a leading or trailing '\', so that
// "\Software\X\" and "Software\X" name the same key.
std::string_view KeyOf(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return key;
}

// Both names come without outer backslashes. The length test makes the index valid, and the
// separator test keeps "Software\XY" from counting as below "Software\X".
bool IsBelow(std::string_view section, std::string_view key) {
  return section.size() > key.size() && section[key.size()] == '\\' &&
         SameAnsiTextIgnoringCase(section.substr(0, key.size()), key);
}

}  // namespace

// Recurses up to the nearest existing folder, then creates downwards on the way back. A slash at
// position 0 ends the recursion, so the root is never asked for.
bool CreatePrivateFolders(const std::string& folder) {
  if (folder.empty() || IsDirectory(folder)) return true;
  const size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !CreatePrivateFolders(folder.substr(0, slash))) return false;
  // The second test accepts a folder that is there although creating it failed, as with "a/b/",
  // where the recursion has already made "a/b".
  return DirectoryCreatePrivate(folder) || IsDirectory(folder);
}

std::string PerUserFolder() {
  const std::string appData = SpecialFolder(TSpecialFolder::AppData);
  return appData.empty() ? "" : appData + "/Halvorn/CorvoDB Studio";
}

TUserRegistry::TUserRegistry() {
  const std::string folder = PerUserFolder();
  ini_ = std::make_unique<TIniFile>(folder.empty() ? "" : folder + "/registry.ini");
}

TUserRegistry::TUserRegistry(std::string path) : ini_(std::make_unique<TIniFile>(std::move(path))) {}

bool TUserRegistry::KeyExists(std::string_view key) const { return ini_->SectionExists(KeyOf(key)); }

bool TUserRegistry::CreateKey(std::string_view key) {
  key = KeyOf(key);
  // Without this return, a value named "x" in an existing key would be overwritten and deleted
  // below.
  if (ini_->SectionExists(key)) return true;
  // A section exists once it has an entry; write and delete one.
  if (!ini_->WriteString(key, "x", "")) return false;
  ini_->DeleteKey(key, "x");
  return true;
}

// Sections form no tree in the file, so each name is tested by itself; keys below go even when the
// key has no section of its own. An empty key matches only a section whose name is empty or starts
// with a backslash.
void TUserRegistry::DeleteKey(std::string_view key) {
  key = KeyOf(key);
  for (const auto& section : ini_->ReadSections()) {
    if (SameAnsiTextIgnoringCase(section, key) || IsBelow(section, key)) ini_->EraseSection(section);
  }
}

std::vector<std::string> TUserRegistry::ValueNames(std::string_view key) const {
  return ini_->ReadSection(KeyOf(key));
}

bool TUserRegistry::ValueExists(std::string_view key, std::string_view name) const {
  return ini_->ValueExists(KeyOf(key), name);
}

// The existence test tells a stored empty text from a missing value; value stays untouched on
// false.
bool TUserRegistry::ReadString(std::string_view key, std::string_view name, std::string& value) const {
  if (!ValueExists(key, name)) return false;
  value = ini_->ReadString(KeyOf(key), name, "");
  return true;
}

bool TUserRegistry::ReadInteger(std::string_view key, std::string_view name, int32_t& value) const {
  // Two different fallbacks tell a missing or malformed value from a stored one.
  const int32_t a = ini_->ReadInteger(KeyOf(key), name, 0);
  // A stored 0 reads as 0 both times and is accepted; a missing value reads as 0 and then 1 and is
  // refused.
  const int32_t b = ini_->ReadInteger(KeyOf(key), name, 1);
  if (a != b) return false;
  value = a;
  return true;
}

// Any integer other than 0 counts as true, so a stored 2 does too.
bool TUserRegistry::ReadBool(std::string_view key, std::string_view name, bool& value) const {
  int32_t number = 0;
  if (!ReadInteger(key, name, number)) return false;
  value = number != 0;
  return true;
}

bool TUserRegistry::WriteString(std::string_view key, std::string_view name, std::string_view value) {
  return ini_->WriteString(KeyOf(key), name, value);
}

bool TUserRegistry::WriteInteger(std::string_view key, std::string_view name, int32_t value) {
  return ini_->WriteInteger(KeyOf(key), name, value);
}

bool TUserRegistry::WriteBool(std::string_view key, std::string_view name, bool value) {
  return ini_->WriteBool(KeyOf(key), name, value);
}

bool TUserRegistry::Flush() {
  const std::string& path = ini_->FileName();
  if (path.empty()) {
    // No system call has failed here, so the error the caller will ask for is set by hand.
    SetLastError(kErrorPathNotFound);
    return false;
  }
  const size_t slash = path.find_last_of('/');
  // A file name without a slash needs no folder, and for a file directly under the root the empty
  // folder name is accepted at once.
  if (slash != std::string::npos && !CreatePrivateFolders(path.substr(0, slash))) return false;
  return ini_->UpdateFile();
}

}  // namespace cvd::os
