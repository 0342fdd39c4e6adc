// The database-at-server name split: "<database>@<server>", split at the
// first "@".
#include "engine/foundation/schema/database_name.h"

namespace cvd {

namespace {

// Everything after the first "@" belongs to the server, further "@" included: "a@b@c" gives "b@c".
// Without an "@" the result is empty.
template <typename Char>
std::basic_string<Char> AfterAt(std::basic_string_view<Char> name) {
  auto at = name.find(Char('@'));
  return at == name.npos ? std::basic_string<Char>() : std::basic_string<Char>(name.substr(at + 1));
}

// Without an "@" find returns npos, and substr(0, npos) then yields the whole name, so a local
// database name passes through unchanged.
template <typename Char>
std::basic_string<Char> BeforeAt(std::basic_string_view<Char> name) {
  return std::basic_string<Char>(name.substr(0, name.find(Char('@'))));
}

}  // namespace

// Tests only for the "@" itself: "db@" returns true although ExtractServerName gives an empty text
// for it.
bool HasServerName(std::string_view databaseName) noexcept {
  return databaseName.find('@') != databaseName.npos;
}
std::string ExtractServerName(std::string_view databaseName) { return AfterAt(databaseName); }
std::string ExtractDatabaseName(std::string_view databaseName) { return BeforeAt(databaseName); }

bool HasServerName(std::u16string_view databaseName) noexcept {
  return databaseName.find(u'@') != databaseName.npos;
}
std::u16string ExtractServerName(std::u16string_view databaseName) { return AfterAt(databaseName); }
std::u16string ExtractDatabaseName(std::u16string_view databaseName) {
  return BeforeAt(databaseName);
}

}  // namespace cvd
