// Directories of the operating system: create, remove, list, and the few
// process facts (current directory, the executable's path) that name
// handling needs. Paths are native (UTF-8, '/'); failures leave the system
// error number in GetLastError().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cvd::os {

// Creates one directory; its parent must exist (3 otherwise, 183 when the
// name exists).
bool DirectoryCreate(const std::string& path);
// As DirectoryCreate, but the new directory is the owner's alone (0700).
bool DirectoryCreatePrivate(const std::string& path);
// Removes an empty directory (145 when not empty, 267 when not a directory).
bool DirectoryRemove(const std::string& path);
// Makes the directory the process's current directory (2 missing, 3 a
// missing directory on the way, 5 no permission, 267 not a directory).
bool DirectoryChange(const std::string& path);

// Makes the creation or removal of the file Path durable by syncing the
// directory that holds it (fsync of the directory).
bool DirectorySyncOf(const std::string& path);

bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
bool PathExists(const std::string& path);
// The size of a regular file, -1 when the name holds none (2 or 3 missing,
// 5 a directory or something else that is no file).
int64_t RegularFileSize(const std::string& path);
// The permission bits (07777) of what Path names, links followed; false
// when it names nothing (2, 3).
bool PathMode(const std::string& path, uint32_t& mode);
// Gives Path exactly the permission bits Mode (07777).
bool SetPathMode(const std::string& path, uint32_t mode);

struct TDirEntry {
  std::string Name;  // UTF-8, as stored
  bool IsDirectory = false;
  bool ReadOnly = false;  // this user may not write it
  int64_t Size = 0;
  int64_t ModifiedTime = 0;  // seconds since 1970 (UTC)
};

// The entries of a directory except "." and "..", in no particular order.
// Entries that are neither files nor directories (sockets, devices, broken
// links) are left out.
bool ListDirectory(const std::string& path, std::vector<TDirEntry>& entries);

// The process's current directory (native), without trailing '/'.
std::string CurrentDirectory();
// The running program's own path (native, absolute).
std::string ExecutablePath();

}  // namespace cvd::os
