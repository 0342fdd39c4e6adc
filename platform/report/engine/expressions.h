// The [expression] parts of memo texts: finding them, the built-in values
// the engine knows itself, and whether a report needs the total page count
// (and so a second pass).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvd::report {

class TfrReport;

// One piece of a memo line: literal text, or the text between a pair of
// brackets (nested pairs stay inside: "[a[b]c]" is one expression "a[b]c").
// A '[' without its ']' is literal text.
struct TMemoPart {
  bool IsExpression = false;
  std::string Text;
};
std::vector<TMemoPart> SplitMemoLine(std::string_view line);

// Whether Expression, ignoring case and surrounding blanks, is Name.
bool IsBuiltIn(std::string_view expression, std::string_view name);

// Whether any memo of the report holds TotalPages in brackets (any case).
bool NeedsTotalPages(const TfrReport& report);

// A local civil time, in milliseconds since 1970-01-01 00:00 on the local
// clock: what DATE and TIME print.
class TfrLocalClock {
 public:
  virtual ~TfrLocalClock() = default;
  virtual int64_t LocalNowMs() = 0;
};

// The platform's wall clock (os::WallClockNow) in the local zone.
class TfrSystemClock final : public TfrLocalClock {
 public:
  int64_t LocalNowMs() override;
};

// "dd.mm.yyyy" and "hh:mm:ss" of a local time.
std::string FormatDate(int64_t localMs);
std::string FormatTime(int64_t localMs);

}  // namespace cvd::report
