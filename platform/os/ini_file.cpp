// TIniFile: parsing, the entry operations, and the atomic save.
#include "platform/os/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>

#include "platform/os/directory.h"
#include "platform/os/os_error.h"
#include "platform/os/temp_dir.h"

namespace cvd::os {

namespace {

// ---------------------------------------------------------------- names

unsigned char FoldAnsi(unsigned char c) {
  // ASCII letters differ from their capitals by 0x20, so 'a' (0x61) becomes 'A' (0x41).
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  // Latin-1 lower-case letters, except the division sign and y diaeresis.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  // These pairs are not 0x20 apart, so each is mapped by hand. A byte with no capital here, such
  // as 0xDF, comes back unchanged and equals only itself.
  switch (c) {
    case 0x9A: return 0x8A;  // s caron
    case 0x9C: return 0x8C;  // oe
    case 0x9E: return 0x8E;  // z caron
    case 0xFF: return 0x9F;  // y diaeresis
    default: return c;
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's bytes, so it lives no longer than they do. Text made only
// of blanks gives an empty view. A carriage return is not a blank here, which is why SetText
// removes it separately.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool HasLineBreakOrNul(std::string_view s) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it and a NUL would go unnoticed.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A decimal, "0x" or "$" hexadecimal 32-bit integer; hexadecimal spells the
// 32 bits, so "0xFFFFFFFF" is -1 as the platform read it.
bool ParseInteger(std::string_view digits, int32_t& out) {
  // The sign is taken off by hand because from_chars accepts no '+' and, for an unsigned type, no
  // '-'. A second sign, as in "+-5", therefore fails.
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is too short for this branch: it is parsed as decimal, stops at the 'x' and is
  // refused. A bare "$" ends up empty and is refused below.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  } else if (!digits.empty() && digits[0] == '$') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  // 64 bits hold every 32-bit magnitude with room to spare, so values just out of range reach the
  // limit check; longer ones make from_chars report an error.
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  // The whole text must be consumed: "12px" stops after "12" and fails. Each failure leaves out
  // unchanged, which ReadInteger relies on.
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  if (base == 16 && !negative && magnitude <= 0xFFFFFFFFu) {
    out = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    return true;
  }
  // Signed hexadecimal is a plain magnitude, so "-0x10" is -16. The negative side reaches one
  // further: -2147483648 passes, 2147483648 does not.
  const uint64_t limit = negative ? uint64_t{0x80000000u} : uint64_t{0x7FFFFFFFu};
  if (magnitude > limit) return false;
  // Negating in 64 bits matters for 0x80000000, which has no positive 32-bit form.
  out = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return true;
}

bool IsWritableName(std::string_view name, char forbidden) {
  // Trim only ever shortens, so an equal size proves there are no blanks at either end.
  return !name.empty() && !HasLineBreakOrNul(name) && name.find(forbidden) == std::string_view::npos &&
         Trim(name).size() == name.size();
}

// ---------------------------------------------------------------- saving

long DefaultWrite(int fd, const void* data, size_t count) { return ::write(fd, data, count); }
bool DefaultSync(int fd) { return ::fdatasync(fd) == 0; }

// A write may take only part of the bytes, so the loop continues from what is done. Empty text
// succeeds without a call.
bool WriteAll(const TIniSaveCalls& calls, int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    long n = calls.Write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // No progress without an error would loop forever. It is turned into EIO because UpdateFile
    // takes the reason from errno.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool SameAnsiTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAnsi(static_cast<unsigned char>(a[i])) != FoldAnsi(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// ---------------------------------------------------------------- reading

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {
  calls_.Write = DefaultWrite;
  calls_.Sync = DefaultSync;
  std::ifstream in(path_, std::ios::binary);
  if (in) SetText(std::string(std::istreambuf_iterator<char>(in), {}));
}

void TIniFile::SetText(std::string_view text) {
  sections_.clear();
  // Points into sections_, whose elements may move when one is added, so it is set again after
  // each push_back. While it is null, entries are dropped.
  TSection* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // The order matters: the NUL cuts the line first, then a final carriage return goes, then the
    // blanks that stood before it.
    if (size_t nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (!line.empty() && line.front() == '[') {
      size_t close = line.find(']');
      // For "[ab]" close is 3, so two characters from index 1 give "ab". Without a "]" the rest of
      // the line is the name.
      std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos
                                                                                  : close - 1));
      current = FindSection(name);
      if (current == nullptr) {
        sections_.push_back({std::string(name), {}});
        current = &sections_.back();
      }
      continue;
    }
    // The first "=" divides the line, so "a=b=c" is key "a" with value "b=c".
    size_t eq = line.find('=');
    if (current == nullptr || eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    bool known = false;
    for (const auto& entry : current->Entries) known = known || SameAnsiTextIgnoringCase(entry.Key, key);
    if (!known) current->Entries.push_back({std::string(key), std::string(Trim(line.substr(eq + 1)))});
  }
  modified_ = false;
}

// Built from the parsed entries alone, so lines that SetText ignored, comments included, do not
// reappear in a saved file.
std::string TIniFile::Text() const {
  std::string text;
  for (const auto& section : sections_) {
    text += '[';
    text += section.Name;
    text += "]\r\n";
    for (const auto& entry : section.Entries) {
      text += entry.Key;
      text += '=';
      text += entry.Value;
      text += "\r\n";
    }
    text += "\r\n";
  }
  return text;
}

// The pointer is good only until a section is added or erased.
TIniFile::TSection* TIniFile::FindSection(std::string_view name) {
  for (auto& section : sections_) {
    if (SameAnsiTextIgnoringCase(section.Name, name)) return &section;
  }
  return nullptr;
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view name) const {
  return const_cast<TIniFile*>(this)->FindSection(name);
}

// ---------------------------------------------------------------- entries

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view fallback) const {
  if (const TSection* s = FindSection(section)) {
    for (const auto& entry : s->Entries) {
      if (SameAnsiTextIgnoringCase(entry.Key, key)) return entry.Value;
    }
  }
  return std::string(fallback);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const {
  int32_t value = fallback;
  // A value that does not parse leaves the fallback in place.
  if (ValueExists(section, key)) ParseInteger(ReadString(section, key, ""), value);
  return value;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  int32_t value = 0;
  if (!ValueExists(section, key) || !ParseInteger(ReadString(section, key, ""), value)) return fallback;
  return value != 0;
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // All refusals come before the first change, so a refused write leaves the contents and
  // modified_ as they were.
  if (!IsWritableName(section, ']') || !IsWritableName(key, '=') || HasLineBreakOrNul(value)) return false;
  // SetText would take such a line for a section header. The key is known to be non-empty here.
  if (key.front() == '[') return false;
  TSection* s = FindSection(section);
  if (s == nullptr) {
    sections_.push_back({std::string(section), {}});
    s = &sections_.back();
  }
  // Blanks at a value's ends would be dropped when read back.
  value = Trim(value);
  // Set even when the new value equals the old one.
  modified_ = true;
  for (auto& entry : s->Entries) {
    if (SameAnsiTextIgnoringCase(entry.Key, key)) {
      entry.Value = std::string(value);
      return true;
    }
  }
  s->Entries.push_back({std::string(key), std::string(value)});
  return true;
}

bool TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  return WriteString(section, key, std::to_string(value));
}

bool TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  if (const TSection* s = FindSection(section)) {
    for (const auto& entry : s->Entries) {
      if (SameAnsiTextIgnoringCase(entry.Key, key)) return true;
    }
  }
  return false;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const TSection* s = FindSection(section)) {
    for (const auto& entry : s->Entries) keys.push_back(entry.Key);
  }
  return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const auto& section : sections_) names.push_back(section.Name);
  return names;
}

void TIniFile::EraseSection(std::string_view section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    // One match is enough, since SetText and WriteString never add a second section of the same
    // name. Erasing also invalidates the iterator, so the loop must end here.
    if (SameAnsiTextIgnoringCase(it->Name, section)) {
      sections_.erase(it);
      modified_ = true;
      return;
    }
  }
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  if (TSection* s = FindSection(section)) {
    for (auto it = s->Entries.begin(); it != s->Entries.end(); ++it) {
      if (SameAnsiTextIgnoringCase(it->Key, key)) {
        s->Entries.erase(it);
        modified_ = true;
        return;
      }
    }
  }
}

// ---------------------------------------------------------------- saving

bool TIniFile::UpdateFile() {
  // The new file keeps the old one's permissions; a first save makes it
  // private to the user, since settings may name private folders.
  mode_t mode = 0600;
  struct stat old {};
  // The mask keeps only the permission bits, without the file type.
  if (::stat(path_.c_str(), &old) == 0) mode = old.st_mode & 0777;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = path_ + ".~" + RandomLowerCaseName(8);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Only a name already taken is worth another try, up to 16 names; other errors end the loop at
    // once.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  const std::string text = Text();
  // Order: all bytes, then their flush, then the rename; a failure before the
  // rename removes the new file and leaves the old name untouched.
  bool ok = WriteAll(calls_, fd, text) && calls_.Sync(fd);
  // Saved now because close and unlink may overwrite errno.
  int err = errno;
  // close can still report a failed write, so it counts as a failure, but an earlier error is kept
  // as the reason.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), path_.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    SetLastErrorFromErrno(err);
    return false;
  }
  // The rename itself becomes durable with the folder.
  if (!DirectorySyncOf(path_)) return false;
  // Reached only after the folder's sync, so Modified() stays true after a failed save of changed
  // contents.
  modified_ = false;
  return true;
}

}  // namespace cvd::os
