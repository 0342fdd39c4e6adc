// The engine's file names on a Linux file system.
//
// Stored names were written for a desktop OS: '\' as separator, perhaps a
// drive ("C:") or a network prefix ("\\server\share"), any letter case, and
// Windows-1252 text. On disk, names are UTF-8 and case-sensitive. NativePath
// bridges the two:
//   - '\' and '/' both separate; a drive letter with its colon is ignored
//     (the path after it is used as it stands); a network prefix
//     "\\server\share\x" becomes "/server/share/x";
//   - each existing component is taken as it is when it exists with exactly
//     that spelling, else the entry of its directory that equals it ignoring
//     letter case (the smallest such name when there are several);
//   - from the first component that does not exist, the rest is used as
//     given, so new files are created with the name the engine chose.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvd::os {

// Engine name (Windows-1252) -> native path (UTF-8).
std::string NativePath(std::string_view engineName);

// Native path (UTF-8) -> engine name (Windows-1252, '\' separators).
std::string EngineName(std::string_view nativePath);

// Case-insensitive resolution reads a directory once and keeps what it found
// while the directory's identity and modification time stay the same. A
// file this process creates is added to that listing when the listing was
// current just before (the directory's stamp taken before the creation).
// A name another process makes within the same tick of the file system's
// clock as the listing may stay unseen by case-insensitive lookups until the
// directory changes again; exact spellings are always found.
struct TDirectoryStamp {
  bool Known = false;
  int64_t Seconds = 0;
  int64_t Nanoseconds = 0;
};
TDirectoryStamp DirectoryStampOf(const std::string& path);
void NoteCreatedName(const std::string& path, const TDirectoryStamp& before);
// Directories read so far (for tests of the cache).
int64_t DirectoryScanCount();

// Whether two stored names (UTF-8) are equal ignoring letter case. Case is
// folded for the letters of Windows-1252, the text of engine names.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace cvd::os
