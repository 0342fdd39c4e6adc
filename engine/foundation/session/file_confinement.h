// Where a statement's file names lead in a session that serves a remote
// client: only below the server's root folder. Such a session has its own
// current folder (the process's is shared by every session, so a statement
// never changes it), and every name a statement gives is resolved against
// that folder, its links followed, before anything touches the disk; a name
// that ends outside the root is refused. Shared-library procedures and
// program starts are refused as well unless the server allows them.
//
// A session without a confinement (every local one) resolves names as the
// process does.
#pragma once

#include <string>
#include <string_view>

namespace cvd {

struct TCvdFileConfinement {
  std::string Root;     // native, links resolved
  std::string Current;  // native, below Root or Root itself
  bool AllowLibraries = false;
  bool AllowPrograms = false;
};

// Root resolved (it must exist): the confinement of a fresh server session,
// its current folder the root. Empty Root on failure.
TCvdFileConfinement ConfineTo(std::string_view root, bool allowLibraries, bool allowPrograms);

// The native path EngineName stands for inside Confinement (relative names
// from its current folder, links resolved as far as the path exists);
// empty when it leads outside the root.
std::string ConfinedPath(const TCvdFileConfinement& confinement, std::string_view engineName);

}  // namespace cvd
