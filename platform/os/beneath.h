// Names that must stay below a root folder (a server's, which its clients
// name files in). The kernel resolves them, not text: each component is
// looked up below an open handle of the folder reached so far, a link is
// read and its target walked the same way, and any step that would leave
// the root ends the walk. So a link inside the root that points out, a
// dangling one, a chain or a loop, and a ".." behind a folder that does not
// exist all lead nowhere, whatever their spelling.
//
// Components are found as the OS layer finds them: the exact entry, else
// the smallest one equal to it but for letter case.
#pragma once

#include <string>
#include <string_view>

namespace cvd::os {

// The native path Name (native; absolute, or relative to Root) leads to
// below Root (an existing folder), spelt with the real names of every
// existing component, links resolved; the part that does not exist yet
// follows as written. Empty when the name leads outside Root, runs through
// more than 40 links, has a ".." or "." behind a missing component, or is
// longer than a path may be (GetLastError: 5 outside, 206 too long).
// Root itself answers Root.
std::string PathBeneath(const std::string& root, const std::string& name);

// An engine name spelt natively as text alone (backslash to '/', a drive
// dropped, UTF-8), without the letter-case lookups of NativePath: the name
// a client gives before PathBeneath has judged it.
std::string NativeSpelling(std::string_view engineName);

}  // namespace cvd::os
