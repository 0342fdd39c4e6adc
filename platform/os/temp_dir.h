// The private per-user directory for temporary and log files.
//
// $TMPDIR (or /tmp) + "/cvd-<uid>", created with mode 0700 and checked on
// every call: it must be a real directory (not a link), owned by this user,
// with no access for anybody else. Files in it are created new (O_EXCL, no
// link followed) with mode 0600, so nobody can plant or read them.
#pragma once

#include <string>
#include <string_view>

#include "platform/os/file.h"

namespace cvd::os {

// The directory (native, no trailing '/'). When "cvd-<uid>" belongs to
// someone else or is open to others, a fresh directory "cvd-<uid>-XXXXXX"
// made for this process (mkdtemp) instead. Empty with the last error set
// when neither can be had.
std::string PrivateTempDirectory();

// A new directory Prefix + 6 random characters inside the private
// directory, made by this call alone (it never takes one that exists), mode
// 0700: the private room of one session. Empty with the last error set when
// it cannot be made.
std::string CreatePrivateSubdirectory(std::string_view prefix);

// A new random name of Length lower-case letters a..z.
std::string RandomLowerCaseName(size_t length);

// Creates a new file Prefix + random letters + Ext in the private directory;
// answers its handle (read-write, no sharing) and stores its path in Path.
THandle CreateTempFile(std::string_view prefix, std::string_view ext, std::string& path);

}  // namespace cvd::os
