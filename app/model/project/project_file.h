// The project file ".cvd": the magic "WCVDPJ", a 16-bit version (18 and
// later are read, 20 is written), the project's texts and options, its
// scrambled passwords, the table records with their elements and, from
// version 19 on, the database record. Paths in the file are relative to the
// project's folder (tables: to the database's folder), with backslashes.
//
// Reading goes into a fresh project that replaces the caller's only when the
// whole file was read; a damaged file is refused with a message and never
// read past its end. Writing replaces the file atomically (temporary file in
// the same folder, synced, renamed), so a failed save keeps the old file.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/model/project/project.h"

namespace cvd::shell {

inline constexpr char kProjectMagic[] = "WCVDPJ";
inline constexpr int16_t kProjectFileVersion = 20;
inline constexpr int16_t kOldestProjectFileVersion = 18;

// A project file that cannot be read or written; the message is the user's.
class EProjectFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads Bytes, the contents of the project file FileName, into Project
// (whose FileName becomes FileName).
void ReadProjectBytes(TLmxProject& project, std::span<const uint8_t> bytes, const std::string& fileName);
void ReadProjectFile(TLmxProject& project, const std::string& fileName);
// The bytes of Project as version 20, written for its FileName. A password
// that the engine's scrambler would cut is refused.
std::vector<uint8_t> ProjectFileBytes(TLmxProject& project);
void WriteProjectFile(TLmxProject& project, const std::string& fileName);

// The whole of a file of the application's own (at most 1 GiB); raises
// EProjectFileError with Describe's text.
std::vector<uint8_t> ReadWholeFile(const std::string& fileName);

}  // namespace cvd::shell
