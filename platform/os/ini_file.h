// Settings files in the desktop platform's INI form, kept in memory and
// written back whole.
//
// Text is Windows-1252 bytes, as the platform's INI functions had it; lines
// end in CRLF when written, and LF, CRLF or a mix of both when read. Section
// and key names compare without regard to letter case (the letters of
// Windows-1252); a name keeps the spelling it was first written with.
//
// Reading is forgiving, the way the platform's was:
//  - a line "[name]" starts a section; text after the "]" is ignored, and a
//    second section of the same name adds to the first;
//  - a line "key=value" inside a section is an entry (blanks around key and
//    value dropped); the first entry of a key wins when it is repeated;
//  - a line without "=" (comments included) and lines before the first
//    section are ignored;
//  - a NUL ends its line's text, as it ended the platform's C strings.
//
// UpdateFile writes the whole file atomically: a new file beside the old one
// (created new, never through a link), written, flushed to the disk, then
// renamed over the old name, and the folder synced. A save that fails before
// the rename leaves the old file as it was, and the new file is removed.
//
// Thread-safety: none; one object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace cvd::os {

// The system calls of a save, so that a test can fail one of them.
struct TIniSaveCalls {
  // Writes up to Count bytes; answers the number written, or -1 with errno.
  std::function<long(int fd, const void* data, size_t count)> Write;
  // Flushes the file's data to the disk (fdatasync); false with errno.
  std::function<bool(int fd)> Sync;
};

class TIniFile {
 public:
  // Reads Path when it exists; a missing or unreadable file gives an empty
  // object (the platform's defaults then apply).
  explicit TIniFile(std::string path);
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const std::string& FileName() const { return path_; }

  // Replaces the contents by the INI text Text (used by the constructor).
  void SetText(std::string_view text);
  // The contents as the file would hold them.
  std::string Text() const;

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;
  // The value read as a decimal (or "0x" hexadecimal) 32-bit integer;
  // Fallback when missing or not a number.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;
  // "0" is false, any other integer true; Fallback when missing or not an
  // integer.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

  // Refused (false) for a section or key that could not be read back: empty,
  // or holding a line break, NUL, "]" in a section or "=" in a key, or
  // blanks at its ends. A value with a line break or NUL is refused too;
  // blanks at a value's ends are dropped, as reading would drop them.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInteger(std::string_view section, std::string_view key, int32_t value);
  bool WriteBool(std::string_view section, std::string_view key, bool value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // The keys of a section, in file order (empty when there is none).
  std::vector<std::string> ReadSection(std::string_view section) const;
  // The section names, in file order.
  std::vector<std::string> ReadSections() const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);

  // Whether anything changed since the file was read or last saved.
  bool Modified() const { return modified_; }

  // Writes the file (see the top of this file). False with the system error
  // in GetLastError() when it could not be saved; the old file is then whole.
  bool UpdateFile();

  // Test seam: the system calls UpdateFile uses.
  void SetSaveCalls(TIniSaveCalls calls) { calls_ = std::move(calls); }

 private:
  struct TEntry {
    std::string Key;
    std::string Value;
  };
  struct TSection {
    std::string Name;
    std::vector<TEntry> Entries;
  };

  TSection* FindSection(std::string_view name);
  const TSection* FindSection(std::string_view name) const;

  std::string path_;
  std::vector<TSection> sections_;
  bool modified_ = false;
  TIniSaveCalls calls_;
};

// Whether two Windows-1252 names are equal ignoring letter case.
bool SameAnsiTextIgnoringCase(std::string_view a, std::string_view b);

}  // namespace cvd::os
