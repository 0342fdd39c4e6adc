// The language's fixed names of value types, shared by table storage (error
// texts) and the language, which adds the names of its registered classes.
#pragma once

#include <string_view>

#include "engine/foundation/session/variant.h"

namespace cvd {

inline constexpr std::u16string_view kUnknownTypeName = u"<Unknown type>";

// "Integer", "Real", "String", "Time", "Date", "DateTime", "Object",
// "OleObject" for 1 to 8 and "Nothing" for 255; empty for every other code
// (a class id's name belongs to the language).
std::u16string_view FixedMelloTypeName(TMelloType type) noexcept;

// FixedMelloTypeName, or kUnknownTypeName when the type has no fixed name.
std::u16string_view MelloTypeNameOrUnknown(TMelloType type) noexcept;

}  // namespace cvd
