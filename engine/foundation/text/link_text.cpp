/*
 * Writes a link between two tables as one text and reads either side back out of it. The two
 * functions share no state, only the layout, including the blank in front of each table name.
 * ParseLinkSide steps over those blanks by fixed offsets, so a change of layout has to be made in
 * both.
 */
#include "engine/foundation/text/link_text.h"

#include "platform/os/text_codec.h"

namespace cvd {

std::u16string FormatLinkCondition(std::u16string_view table1, std::u16string_view table2,
                                   std::u16string_view fields1, std::u16string_view fields2) {
  std::u16string s = u" ";
  s.append(table1).append(u"[").append(fields1).append(u"]= ");
  s.append(table2).append(u"[").append(fields2).append(u"]");
  return s;
}

int16_t ParseLinkSide(int side, std::u16string_view text, std::string& tableName,
                      std::u16string& fields) {
  const size_t equal = text.find(u'=');
  if (equal == std::u16string_view::npos) return kLinkSideNoEquals;
  // In " A[x]= B[y]" side 1 starts at offset 1; "=" stands at 5, so side 2 starts at 7, on the B.
  const size_t start = side == 1 ? 1 : equal + 2;
  if (start > text.size()) return kLinkSideNoBrackets;
  const size_t open = text.find(u'[', start);
  if (open == std::u16string_view::npos) return kLinkSideNoBrackets;
  const size_t close = text.find(u']', open);
  if (close == std::u16string_view::npos) return kLinkSideNoBrackets;
  std::u16string_view name = text.substr(start, open - start);
  // An "=" before the bracket means this side has no field list of its own
  // (" A= B[y]" would read "A= B" as a table).
  if (name.find(u'=') != std::u16string_view::npos) return kLinkSideNoBrackets;
  if (!name.empty() && name.front() == u'$') name.remove_prefix(1);
  // Both outputs are set after the last check, so a negative result leaves them as they were.
  tableName = os::WideToAnsi(name);
  fields = text.substr(open + 1, close - open - 1);
  return 0;
}

}  // namespace cvd
