// The text form of one link between two tables, " T1[F1]= T2[F2]": the
// detail side, "=", the master side. Table storage reads it for cursor
// links; the language writes and reads it for its link model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvd {

// " T1[F1]= T2[F2]".
std::u16string FormatLinkCondition(std::u16string_view table1, std::u16string_view table2,
                                   std::u16string_view fields1, std::u16string_view fields2);
// Side 1 or 2 of such a text: the table name (a leading '$' dropped) and
// the field list; 0, -1 without "=", -2 without "[" and "]" or with an "="
// in the table name.
enum TCvdLinkSideResult : int16_t { kLinkSideNoEquals = -1, kLinkSideNoBrackets = -2 };
int16_t ParseLinkSide(int side, std::u16string_view text, std::string& tableName,
                      std::u16string& fields);

}  // namespace cvd
