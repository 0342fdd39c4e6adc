// The language's value types beyond the engine value's own tags: names with
// the registered classes, class ids and their mapping to value types.
//
// Class ids and value types share one number space: a class id is 32 (any
// object) or a registered class's id (1000 and above); code 7 and class id
// 32 both mean an object of any class.
#pragma once

#include <string>

#include "engine/foundation/session/variant.h"
#include "engine/language/values/class_registry.h"
// The column-type mapping in both directions, shared with table storage.
#include "engine/storage/record/value_types.h"

namespace cvd {

inline constexpr TMelloType mtBit = 10;
// The class id of "an object of any class".
inline constexpr TMelloType kAnyObjectClassId = 32;

// The fixed names for 1 to 8 and 255, the registered class's name for an
// object type of 1000 and above, "<Unknown type>" for every other code (and
// for a class id that Registry, which may be null, does not know).
void MelloTypeName(TMelloType type, std::u16string& name, const TCvdClassRegistry* registry);

// 7 gives 32; 1000 and above stay; every other type gives 0.
TMelloType MelloTypeToClassId(TMelloType type) noexcept;

// 0 gives 0, 32 gives 7, 1000 and above stay. REQUIRES: no other id (raises
// EhvPreconditionFailed "Invalid class id in ClassIdToMelloType").
TMelloType ClassIdToMelloType(TMelloType classId);

// A Real as the language shows it (conversion to String, code listings):
// integral values without decimals; others with up to 15 significant digits
// and no trailing zeros. Values too small or too large for 15 digits in
// positional form fall back to 15 decimals.
std::string ShortRealText(double x);

}  // namespace cvd
