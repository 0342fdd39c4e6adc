// The handle API's view of the engine language: its table of built-in
// words by group.
#include <string>

#include "engine/language/values/word_table.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/cvd_eng.h"

namespace cvd::CvdEng {

using namespace cvd::api;

int16_t GetBuiltinWordCount(uint8_t group) noexcept {
  return Guarded<int16_t>(nullptr, kApiEngineFailure, [&]() -> int16_t {
    return static_cast<int16_t>(ResWordCountOfGroup(group));
  });
}

int16_t GetBuiltinWord(uint8_t group, int16_t index, char* buffer, int16_t bufferLength,
                       int32_t& info) noexcept {
  return Guarded<int16_t>(nullptr, kApiEngineFailure, [&]() -> int16_t {
    int number = 0;
    uint16_t form = 0;
    // No such entry: an empty name, and Info as it was.
    if (index < 1 || !NthResWordOfGroup(group, index, number, form)) return CopyOut("", buffer, bufferLength);
    const int16_t r = CopyOut(ResWordText(number), buffer, bufferLength);
    if (r == kApiOk) info = form;
    return r;
  });
}

}  // namespace cvd::CvdEng
