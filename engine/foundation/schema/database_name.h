// Names of databases served by a remote session.
#pragma once

#include <string>
#include <string_view>

namespace cvd {

// A database served by a remote session is named "<database>@<server>"; the
// split is at the first "@".
bool HasServerName(std::string_view databaseName) noexcept;
std::string ExtractServerName(std::string_view databaseName);
std::string ExtractDatabaseName(std::string_view databaseName);
bool HasServerName(std::u16string_view databaseName) noexcept;
std::u16string ExtractServerName(std::u16string_view databaseName);
std::u16string ExtractDatabaseName(std::u16string_view databaseName);

}  // namespace cvd
