// Names of a table's side files: the table's file name with another
// extension.
#pragma once

#include <string>
#include <string_view>

namespace cvd {

// FileName with its extension (from the last '.' of the file name part)
// replaced by Ext (".net"); a name without extension gets Ext appended.
std::string ReplaceFileExtension(std::string_view fileName, std::string_view ext);

}  // namespace cvd
