/*
 * Holds the file list in memory and mirrors it in the registry: the constructor loads it, and Add
 * changes it and writes it back through Save. Numbering in the registry and in the menu starts at
 * 1, while the vector starts at 0.
 */
#include "app/model/project/history.h"

#include "app/model/project/project.h"

namespace cvd::shell {

TLmxHistory::TLmxHistory(os::TUserRegistry& registry, std::string keyName)
    : registry_(registry), keyName_(std::move(keyName)) {
  Load();
}

void TLmxHistory::Load() {
  files_.clear();
  registry_.CreateKey(Key());
  // Without a stored maximum the list stays empty, whatever entries the key holds.
  if (!registry_.ReadInteger(Key(), "MaxHistory", MaxHistory)) {
    MaxHistory = kDefaultMaxHistory;
    return;
  }
  // A key holds no more entries than values: a stored maximum of millions
  // must not mean millions of look-ups.
  const size_t values = registry_.ValueNames(Key()).size();
  // A missing number or a vanished file is skipped, and the entries behind it move up.
  for (int32_t n = 1; n <= MaxHistory && static_cast<size_t>(n) <= values; ++n) {
    std::string file;
    if (registry_.ReadString(Key(), "CSApp" + std::to_string(n), file) && FileExists(file))
      files_.push_back(std::move(file));
  }
}

void TLmxHistory::Save() {
  // Deleting the key first removes numbered values left over from a longer list.
  registry_.DeleteKey(Key());
  if (!registry_.CreateKey(Key())) return;
  registry_.WriteInteger(Key(), "MaxHistory", MaxHistory);
  for (size_t i = 0; i < files_.size() && static_cast<int64_t>(i) < MaxHistory; ++i)
    registry_.WriteString(Key(), "CSApp" + std::to_string(i + 1), files_[i]);
  registry_.Flush();
}

void TLmxHistory::Add(const std::string& fileName) {
  if (!FileExists(fileName)) return;
  std::erase_if(files_, [&](const std::string& f) { return SameText(f, fileName); });
  files_.insert(files_.begin(), fileName);
  while (!files_.empty() && static_cast<int64_t>(files_.size()) > MaxHistory) files_.pop_back();
  Save();
}

std::vector<std::string> TLmxHistory::MenuCaptions() const {
  std::vector<std::string> captions;
  for (size_t i = 0; i < files_.size(); ++i) captions.push_back("&" + std::to_string(i + 1) + ": " + files_[i]);
  return captions;
}

}  // namespace cvd::shell
