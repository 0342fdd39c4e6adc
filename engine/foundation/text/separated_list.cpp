// Separated lists (see separated_list.h).
#include "engine/foundation/text/separated_list.h"

namespace cvd {

namespace {

template <class Char>
bool IsListBlank(Char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

template <class Char>
Char ClosingOf(Char quote) {
  switch (quote) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    default: return quote;
  }
}

template <class Char>
bool NextListItemT(std::basic_string_view<Char> list, Char separator, Char quote, int& pos,
                   std::basic_string<Char>& item) {
  const int n = static_cast<int>(list.size());
  auto at = [&](int p) { return list[static_cast<size_t>(p) - 1]; };
  if (pos > n) {
    item.clear();
    return false;
  }
  if (pos < 1) pos = 1;
  while (pos <= n && IsListBlank(at(pos))) ++pos;

  bool quoted = false;
  Char closing = 0;
  // A quote counts only as the first character of an item. With '(' as quote, "a(b,c)" is split at
  // the comma into "a(b" and "c)".
  if (quote != 0 && pos <= n && at(pos) == quote) {
    quoted = true;
    closing = ClosingOf(quote);
    ++pos;
  }
  const int start = pos;
  int stop = start;
  for (; stop <= n; ++stop) {
    const Char c = at(stop);
    // Each closing character flips the state, so a doubled quote leaves it unchanged: 'a''b,c' is
    // one item, and its inner quotes stay doubled. Without a closing character the item runs to
    // the end of the list.
    if (closing != 0 && c == closing)
      quoted = !quoted;
    else if (!quoted && c == separator)
      break;
  }
  // Blanks go first, then one closing quote, so blanks inside the quotes survive: "( a ) " gives "
  // a ".
  int end = stop - 1;
  while (end >= start && IsListBlank(at(end))) --end;
  if (closing != 0 && end >= start && at(end) == closing) --end;

  // Nothing follows a last separator: "a," yields one item, whereas "a,,b" yields an empty one in
  // the middle.
  if (start > n) return false;
  item.assign(list.substr(static_cast<size_t>(start) - 1,
                          end >= start ? static_cast<size_t>(end - start + 1) : 0));
  pos = stop + 1;
  return true;
}

}  // namespace

bool NextListItem(std::u16string_view list, char16_t separator, char16_t quote, int& pos,
                  std::u16string& item) {
  return NextListItemT(list, separator, quote, pos, item);
}

bool NextListItemAnsi(std::string_view list, char separator, char quote, int& pos,
                      std::string& item) {
  return NextListItemT(list, separator, quote, pos, item);
}

void SplitList(std::u16string_view list, char16_t separator, char16_t quote,
               std::vector<std::u16string>& strings) {
  int pos = 1;
  std::u16string item;
  while (NextListItem(list, separator, quote, pos, item)) strings.push_back(item);
}

void JoinList(const std::vector<std::u16string>& strings, char16_t separator, char16_t quote,
              std::u16string& result) {
  result.clear();
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i > 0 && separator != 0) result.push_back(separator);
    // Enclosed items keep their separators and edge blanks when NextListItem reads them back: "a"
    // and "b,c" become "(a),(b,c)".
    if (quote != 0) result.push_back(quote);
    result += strings[i];
    if (quote != 0) result.push_back(ClosingOf(quote));
  }
}

}  // namespace cvd
