// Separated lists: "a, b, (c,d)" and the like, as found in definitions,
// settings and parameter texts.
//
// An item may be enclosed in a quote character; inside it the separator does
// not end the item. The brackets '(', '[' and '{' close with their partner,
// any other quote with itself. Quotes inside an item are not unescaped and
// nested brackets are not counted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cvd {

// Reads the item at Pos (1-based) and moves Pos behind its separator.
// Leading and trailing tab, LF, CR and blank are dropped, and so are the
// enclosing quotes. Answers false, with Item unchanged, when nothing is left
// at Pos but blanks (Item is emptied when Pos lies beyond the list). A Quote
// of 0 means none.
bool NextListItem(std::u16string_view list, char16_t separator, char16_t quote, int& pos,
                  std::u16string& item);
// The same over 8-bit lists; NextListItemShort serves short texts.
bool NextListItemAnsi(std::string_view list, char separator, char quote, int& pos,
                      std::string& item);
inline bool NextListItemShort(std::string_view list, char separator, char quote, int& pos,
                              std::string& item) {
  return NextListItemAnsi(list, separator, quote, pos, item);
}

// Appends every item of List to Strings.
void SplitList(std::u16string_view list, char16_t separator, char16_t quote,
               std::vector<std::u16string>& strings);
// The items in order, Separator between them unless it is 0, each enclosed in
// Quote unless it is 0 (closing brackets as above).
void JoinList(const std::vector<std::u16string>& strings, char16_t separator, char16_t quote,
              std::u16string& result);

}  // namespace cvd
