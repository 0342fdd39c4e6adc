// The SQL processor's translator of cursor filters written in SQL: one
// search condition, bound to the cursor's own table alone and handed back
// as a condition of the engine's expression language, which the cursor
// then compiles and scans with like any filter of its own.
//
// Literals never travel as the text the user typed: each reaches the
// engine text as the literal QuoteText makes of its parsed value, and
// column names only as the preparation resolved them, so no part of an
// SQL literal can end it and be read as engine code.
//
// Errors: a syntax error is recorded with its line's text and the column
// it was found at; any other failure (an unknown column, a type that does
// not fit, a predicate the engine language cannot express) with its code
// and text. Either way the answer is the negated code, and nothing the
// translation made outlives the call.
//
// Thread-safety: stateless; each call works on its accessor's session,
// on that session's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/access/sql_filter.h"

namespace cvd {

class TCvdSqlCursorFilterTranslator final : public TCvdSqlFilterTranslator {
 public:
  int16_t TranslateFilter(TCvdAccessor& primary, std::u16string_view text, uint16_t flags,
                          std::u16string& condition) override;
};

}  // namespace cvd
