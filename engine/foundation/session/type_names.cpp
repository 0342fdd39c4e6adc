/*
 * Gives value type codes their fixed display names. An empty view from the first lookup means that
 * the code has no fixed name, and the second routine turns that into the placeholder for texts
 * that need some name.
 */
#include "engine/foundation/session/type_names.h"

namespace cvd {

std::u16string_view FixedMelloTypeName(TMelloType type) noexcept {
  switch (type) {
    case mtInteger: return u"Integer";
    case mtFloat: return u"Real";
    case mtString: return u"String";
    case mtTime: return u"Time";
    case mtDate: return u"Date";
    case mtTimeStamp: return u"DateTime";
    case mtObject: return u"Object";
    case mtOleObject: return u"OleObject";
    case mtNull: return u"Nothing";
    default: return {};
  }
}

std::u16string_view MelloTypeNameOrUnknown(TMelloType type) noexcept {
  std::u16string_view name = FixedMelloTypeName(type);
  return name.empty() ? kUnknownTypeName : name;
}

}  // namespace cvd
