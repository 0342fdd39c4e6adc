/*
 * Names value types, maps them to and from class ids, and turns Reals into text. The two mappings
 * undo each other only for object types: 7 becomes 32 and then 7 again, while a plain type becomes
 * 0 and stays 0.
 */
#include "engine/language/values/mello_types.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "engine/foundation/base/precondition.h"
#include "engine/foundation/session/type_names.h"
#include "engine/foundation/text/number_text.h"

namespace cvd {

void MelloTypeName(TMelloType type, std::u16string& name, const TCvdClassRegistry* registry) {
  if (type >= mtFirstClassId && registry && registry->ClassName(type, name)) return;
  name = MelloTypeNameOrUnknown(type);
}

TMelloType MelloTypeToClassId(TMelloType type) noexcept {
  if (type == mtObject) return kAnyObjectClassId;
  return type >= mtFirstClassId ? type : TMelloType{0};
}

TMelloType ClassIdToMelloType(TMelloType classId) {
  if (classId == 0) return 0;
  if (classId == kAnyObjectClassId) return mtObject;
  Precondition(classId >= mtFirstClassId, "Invalid class id in ClassIdToMelloType");
  return classId;
}

std::string ShortRealText(double x) {
  if (x != std::trunc(x)) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, 15);
    std::string_view text(buffer, static_cast<size_t>(end - buffer));
    // General format switches to an exponent for very small or large values; 0.00001 gives
    // "1e-05", which is rejected here and left to FloatToShortStr, while 0.1 is returned as "0.1".
    if (ec == std::errc() && text.find('e') == std::string_view::npos) {
      return std::string(text);
    }
  }
  return FloatToShortStr(x);
}

}  // namespace cvd
