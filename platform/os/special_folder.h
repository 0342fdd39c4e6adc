// The desktop's special folders of the current user, taken from the XDG
// base-directory and user-directory conventions.
//
//   AppData    $XDG_CONFIG_HOME, else $HOME/.config
//   Documents  XDG_DOCUMENTS_DIR of $XDG_CONFIG_HOME/user-dirs.dirs
//              (a leading "$HOME/" expanded), else $HOME/Documents when that
//              folder exists, else $HOME
//
// Only absolute paths count: a relative $XDG_CONFIG_HOME is ignored, as the
// convention asks. $HOME, when unset, comes from the password database.
// Paths are native (UTF-8), without a trailing '/'. The folders are not
// created here.
#pragma once

#include <string>

namespace cvd::os {

enum class TSpecialFolder { AppData, Documents };

// Empty when no home folder can be found.
std::string SpecialFolder(TSpecialFolder folder);

}  // namespace cvd::os
