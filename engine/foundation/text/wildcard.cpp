// Wildcard matching (see wildcard.h).
//
// A greedy scan with one back-track point, the last AnyRun seen: when the
// characters after it fail, the AnyRun swallows one more character of S and
// the scan resumes behind it. Trying every split recursively would answer
// the same, but takes exponential time on patterns such as "*a*a*a*b".
#include "engine/foundation/text/wildcard.h"

#include "engine/foundation/text/char_case.h"
#include "platform/os/text_codec.h"

namespace cvd {

bool WildcardMatch(std::u16string_view s, std::u16string_view pattern, bool caseSensitive,
                   char16_t oneChar, char16_t anyRun, char16_t escape) {
  if (pattern.empty()) return true;
  auto same = [caseSensitive](char16_t a, char16_t b) {
    return caseSensitive ? a == b : UpCaseWideChar(a) == UpCaseWideChar(b);
  };
  constexpr size_t kNoRun = std::u16string_view::npos;
  size_t i = 0, j = 0;
  size_t runAt = kNoRun;  // pattern position of the last AnyRun
  size_t runFrom = 0;     // where in S the characters after it were tried
  while (i < s.size()) {
    if (j < pattern.size()) {
      const char16_t c = pattern[j];
      if (escape != 0 && c == escape) {
        if (j + 1 < pattern.size() && same(pattern[j + 1], s[i])) {
          j += 2;
          ++i;
          continue;
        }
      } else if (c == anyRun) {
        runAt = j++;
        runFrom = i;
        continue;
      } else if (c == oneChar || same(c, s[i])) {
        ++j;
        ++i;
        continue;
      }
    }
    if (runAt == kNoRun) return false;
    j = runAt + 1;
    i = ++runFrom;
  }
  // S is used up: what is left of the pattern must be AnyRuns only.
  while (j < pattern.size() && pattern[j] == anyRun) ++j;
  return j == pattern.size();
}

bool WildcardMatchText(std::string_view s, std::string_view pattern) {
  return WildcardMatch(os::AnsiToWide(s), os::AnsiToWide(pattern), false, u'?', u'*', 0);
}

}  // namespace cvd
