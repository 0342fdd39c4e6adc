// Small routines on the engine's file names and files: splitting and building
// names, resolving relative paths, directory chains, file kinds by
// extension, and thin wrappers over the OS layer's handle calls.
//
// Names are Windows-1252 text with '\' as the separator the engine writes;
// '/' is accepted as a separator wherever a name is taken apart. A drive part
// is a letter with ':' or a network prefix ("\\server\share").
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/foundation/base/engine_error.h"
#include "platform/os/file.h"

namespace cvd {

// A platform failure with its system error number. ErrorCode() here is that
// number; seen as an ECvdEngine it is a file failure (read failed).
class EhvCodedError : public ECvdFileFailure {
 public:
  EhvCodedError(const std::string& message, int32_t errorCode)
      : ECvdFileFailure(message), errorCode_(errorCode) {}
  int32_t ErrorCode() const noexcept { return errorCode_; }

 private:
  int32_t errorCode_;
};

// The platform's failure exception (a size the OS could not report).
class EhvOSError : public EhvCodedError {
 public:
  using EhvCodedError::EhvCodedError;
};

// An input/output failure (a file that could not be cut).
class EhvInOutError : public EhvCodedError {
 public:
  using EhvCodedError::EhvCodedError;
};

// ----- names and paths -----------------------------------------------------

// The one check for names that become file names (tables, indexes,
// full-text indexes, export and import files): not empty, at most MaxLength
// characters, no separator ('\\', '/'), no ':', no "..", no control
// character, no wildcard ('*', '?'). Outside input passes here before it is
// joined to a directory.
inline constexpr size_t kMaxFileNamePart = 255;
bool IsValidFileNamePart(std::string_view name, size_t maxLength = kMaxFileNamePart);

// The file name without directory and extension.
std::string ExtractFileNameNoExt(std::string_view path);
// True when Path starts with a separator or has a drive part.
bool IsAbsolutePath(std::string_view path);
// Path taken relative to BaseDir: empty -> BaseDir with a trailing '\';
// absolute -> unchanged; else a leading ".\" is dropped, each leading "..\"
// goes one directory up from BaseDir, and the rest follows one '\'.
std::string ExpandRelativePath(std::string_view baseDir, std::string_view path);
// Dir with its trailing separator; Ext from the last '.' of the file name (at
// most 16 characters with the dot, empty without a dot); Name before it.
void SplitFileName(std::string_view path, std::string& dir, std::string& name, std::string& ext);
// The Name part of SplitFileName.
std::string FileBaseName(std::string_view path);
// The full path: the current directory applied, "." and ".." folded, '\'
// separators. The current directory appears as the OS layer maps it.
std::string ExpandShortFileName(std::string_view path);
// FileName with its extension (from the last '.' of the file name part)
// replaced by Ext (".net"); a name without extension gets Ext appended. Names
// a table's side files.
std::string ReplaceFileExtension(std::string_view fileName, std::string_view ext);
// Dir with a trailing '\' + the base name of FileName + Ext.
std::string MakeFileName(std::string_view dir, std::string_view fileName, std::string_view ext);
// Dir with a trailing '\' + Name + Ext.
std::string JoinPath(std::string_view dir, std::string_view name, std::string_view ext);
// Dir with exactly one trailing '\' (an empty Dir stays empty).
std::string IncludeTrailingPathDelimiter(std::string_view dir);
// Dir without a trailing separator.
std::string ExcludeTrailingPathDelimiter(std::string_view dir);

// Media kind by extension: 1 bitmap, 2 PCX, 3 sound, 4 metafile, 5 GIF,
// 6 JPEG, 0 anything else.
int32_t MediaTypeFromExt(std::string_view fileName);

// ----- directories and files (names resolved by the OS layer) -------------

bool DirectoryExists(std::string_view path);
// Creates Dir and every missing parent; True when it exists afterwards.
bool CreateDirectoryPath(std::string_view dir);
bool IsExistingFile(std::string_view name);
// 0 on success, 101 for every failure; an existing Dest is overwritten.
int32_t CopyFile(std::string_view source, std::string_view dest);
// 0 on success, else the system error number (2 missing, 32 open elsewhere).
int32_t EraseFile(std::string_view name);

// The running program's directory (with trailing '\'), base name and
// extension (with its dot), as engine names.
const std::string& ExeDirectory();
const std::string& ExeBaseName();
const std::string& ExeExtension();

// ----- wrappers over open handles -----------------------------------------

// Throws EhvOSError "Windows cannot determine file size (%d)." on failure.
int64_t GetFileSize64(os::THandle handle);
// Sets the size exactly; False on failure.
bool SetFileSize(os::THandle handle, int64_t size);
// Locks bytes From .. To - 1 without waiting (full 64-bit offsets).
bool LockFileRange(os::THandle handle, int64_t from, int64_t to);
bool UnlockFileRange(os::THandle handle, int64_t from, int64_t to);
int32_t GetLastError();
void SetLastError(int32_t code);

}  // namespace cvd
