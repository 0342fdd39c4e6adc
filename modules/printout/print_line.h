// A job's print line turned into print-statement items: literal runs
// become wide-text literals ("A", u16 count, UTF-16 units, little-endian),
// "$$" is a literal "$", "$(...)" compiles the text inside the balanced
// parentheses and "$name" compiles "$name" (a column by name or number),
// both through the caller's expression compiler. With markup on, tags are
// translated first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/foundation/base/engine_error_codes.h"

namespace cvd::printout {

// Compiles one expression text into its code: 0 or a positive error.
using TPrintExpressionCompiler = std::function<int(std::u16string_view text, std::string& code)>;

// Appends the literal item of Text to Items.
void AppendLiteralItem(std::string& items, std::u16string_view text);

// 0 or the error; ErrorColumn (0-based) is where it stands in Line.
int CutPrintLine(std::u16string_view line, const TPrintExpressionCompiler& compile, std::string& items,
                 size_t& errorColumn);

// "<b>" -> "$(bold(1))", "</b>" -> "$(bold(0))", "<i>"/"</i>" likewise with
// italic, any other closing tag -> "$(@" CurrentFont (or "n1") ")", any
// other tag -> "$(@" tag ")". Text outside tags stays as it is; a "<"
// without its ">" is text.
std::u16string TranslateMarkup(std::u16string_view line, std::u16string_view currentFont);

}  // namespace cvd::printout
