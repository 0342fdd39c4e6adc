// Wildcard matching for filters, the engine language and SQL LIKE.
#pragma once

#include <string_view>

namespace cvd {

// True when S matches Pattern as a whole. OneChar matches any one character,
// AnyRun any run of characters (also none), and Escape makes the next pattern
// character literal; Escape 0 means no escape, and an escape as the last
// pattern character matches nothing. Without CaseSensitive, characters are
// compared after the engine's upper-case rule. An empty pattern matches every
// text. Filters and the language pass '?', '*' and no escape; LIKE passes
// '_', '%' and its escape character.
//
// Runs in O(Length(S) x Length(Pattern)) at worst, however many AnyRuns the
// pattern holds: patterns come from users.
bool WildcardMatch(std::u16string_view s, std::u16string_view pattern, bool caseSensitive,
                   char16_t oneChar, char16_t anyRun, char16_t escape);

// WildcardMatch of the wide forms of two 8-bit texts: not case-sensitive,
// '?' and '*', no escape.
bool WildcardMatchText(std::string_view s, std::string_view pattern);

}  // namespace cvd
