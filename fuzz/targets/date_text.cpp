// The date and time parsers: the fixed forms and the locale's forms, over
// any text; whatever they accept prints again.
#include <string>
#include <string_view>

#include "engine/foundation/time/date_text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string printed;
  TCvdPackedDate date{};
  if (StrToDate(text, date) == 0) {
    DateToStrDMY(date, printed);
    DateToDisplayStr(date, printed);
  }
  TCvdTicks ticks{};
  if (StrToTicks(text, ticks) == 0) TicksToStr(4, printed, ticks);
  int32_t ms = 0;
  if (StrToMilliseconds(text, ms) == 0) {
    MillisecondsToStr(ms, 4, printed);
    // The fixed form takes durations; the display form only times of a day.
    if (ms >= 0 && ms < kMillisecondsPerDay) MillisecondsToDisplayStr(ms, 3, printed);
  }
  TCvdTimeStamp stamp{};
  if (StrToTimeStamp(text, stamp) == 0) {
    TimeStampToStr(stamp, 4, printed);
    TimeStampToDisplayStr(stamp, 2, printed);
    TimeStampToLocaleStr(stamp, printed);
  }
  int32_t minutes = 0;
  StrToMinutes(text, minutes);
  std::u16string wide;
  for (size_t i = 0; i + 1 < size; i += 2)
    wide.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  if (TextToTimeStamp(wide, stamp) == 0) TimeStampToStr(stamp, 3, printed);
  return 0;
}
