// Memo expressions, the built-ins' texts and the clock.
#include "platform/report/engine/expressions.h"

#include <chrono>
#include <cstdio>

#include "platform/os/local_time.h"
#include "platform/report/model/report.h"

namespace cvd::report {

// Splits memo lines into literal text and bracketed expressions, recognises built-in names, and
// turns local clock readings into date and time text. NeedsTotalPages runs the same splitter over
// the memos of a report, so the name outside a closed bracket pair does not ask for a second pass.
// Times are signed milliseconds on the local clock: the system clock shifts UTC before handing it
// out, and the formatters floor to whole days, so moments before 1970 still get a time between
// 00:00:00 and 23:59:59. No state is kept between calls.
std::vector<TMemoPart> SplitMemoLine(std::string_view line) {
  std::vector<TMemoPart> parts;
  std::string literal;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '[') {
      literal += line[i++];
      continue;
    }
    int depth = 0;
    size_t j = i;
    for (; j < line.size(); ++j) {
      if (line[j] == '[') ++depth;
      if (line[j] == ']' && --depth == 0) break;
    }
    // Without a matching ']' the rest of the line stays literal, inner pairs included: "[a [b]"
    // yields no expression at all.
    if (j >= line.size()) {
      literal.append(line.substr(i));
      break;
    }
    if (!literal.empty()) parts.push_back({false, std::move(literal)});
    literal.clear();
    parts.push_back({true, std::string(line.substr(i + 1, j - i - 1))});
    i = j + 1;
  }
  if (!literal.empty()) parts.push_back({false, std::move(literal)});
  return parts;
}

// Only the expression is folded to capitals, so name must be passed in capitals to match.
bool IsBuiltIn(std::string_view expression, std::string_view name) {
  while (!expression.empty() && expression.front() == ' ') expression.remove_prefix(1);
  while (!expression.empty() && expression.back() == ' ') expression.remove_suffix(1);
  if (expression.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = expression[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != name[i]) return false;
  }
  return true;
}

namespace {

constexpr std::string_view kName = "TOTALPAGES";

// Searches at every position, so a longer expression such as "TotalPages + 1" counts too.
bool ContainsTotalPages(std::string_view text) {
  for (size_t i = 0; i + kName.size() <= text.size(); ++i) {
    size_t k = 0;
    for (; k < kName.size(); ++k) {
      char c = text[i + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (c != kName[k]) break;
    }
    if (k == kName.size()) return true;
  }
  return false;
}

}  // namespace

bool NeedsTotalPages(const TfrReport& report) {
  for (const auto& page : report.Pages) {
    for (const auto& view : page->Objects) {
      if (view->Typ() != gtMemo) continue;
      for (const std::string& line : view->Memo) {
        for (const TMemoPart& part : SplitMemoLine(line)) {
          if (part.IsExpression && ContainsTotalPages(part.Text)) return true;
        }
      }
    }
  }
  return false;
}

int64_t TfrSystemClock::LocalNowMs() {
  const auto now = cvd::os::WallClockNow();
  const int64_t utc =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return cvd::os::UtcToLocalMilliseconds(utc);
}

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Counting from 0000-03-01 puts the leap day at the end of a year. Day 0 becomes 719468: era 4,
  // year 369 in it, day 306, so mp is 10 and the date 1 January; the last step then lifts 1969 to
  // 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// Rounds down where plain division rounds towards zero: -1000 ms falls in day -1, not in day 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::string FormatDate(int64_t localMs) {
  int64_t y;
  unsigned m, d;
  CivilFromDays(FloorDiv(localMs, 86400000), y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%04lld", d, m, static_cast<long long>(y));
  return buf;
}

std::string FormatTime(int64_t localMs) {
  const int64_t ms = localMs - FloorDiv(localMs, 86400000) * 86400000;
  const int64_t s = ms / 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return buf;
}

}  // namespace cvd::report
