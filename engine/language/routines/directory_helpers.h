// The directory operations behind ChDir, MakeDir and RemDir: each takes a
// native path and answers 0 on success or a small code that names the kind
// of failure, as scripts have always tested it.
#pragma once

#include <cstdint>
#include <string>

namespace cvd {

// Makes the directory the process's working directory: 1 no such
// directory, 2 access denied, 3 any other failure.
int16_t ChangeDirectory(const std::string& path);
// 1 something of that name exists already, 3 access denied, 2 any other
// failure (a missing parent among them).
int16_t CreateDirectory(const std::string& path);
// Removes an empty directory, never a file: 1 not empty, 2 no such
// directory, 3 access denied, 4 any other failure (a file of that name
// among them).
int16_t RemoveDirectory(const std::string& path);

}  // namespace cvd
