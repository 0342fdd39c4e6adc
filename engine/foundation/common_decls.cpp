// Blob list clearing and the database-at-server name split.
#include "engine/foundation/common_decls.h"

namespace cvd {

namespace {

// Gives an empty string when there is no '@'. With several, the first one splits: "a@b@c" gives
// "b@c".
template <typename Char>
std::basic_string<Char> AfterAt(std::basic_string_view<Char> name) {
  auto at = name.find(Char('@'));
  return at == name.npos ? std::basic_string<Char>() : std::basic_string<Char>(name.substr(at + 1));
}

// Without an '@', find returns npos and substr takes the whole name, so a plain database name
// comes back unchanged.
template <typename Char>
std::basic_string<Char> BeforeAt(std::basic_string_view<Char> name) {
  return std::basic_string<Char>(name.substr(0, name.find(Char('@'))));
}

}  // namespace

void ClearBlobDataList(TCvdBlobDataList& list) noexcept {
  for (auto& entry : list) {
    entry.Column = 0;
    entry.Text.clear();
    entry.WideText.clear();
  }
  // Swapping with an empty temporary releases the vector's memory, which clear would keep as
  // capacity. The loop before it empties the strings while they still exist.
  TCvdBlobDataList().swap(list);
}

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
