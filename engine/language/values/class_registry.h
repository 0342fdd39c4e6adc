// What the value operations need to know about script classes: the names of
// class ids from 1000 on and the class of a live object with its ancestry.
// The script object layer implements it; without one, no class id has a
// name and no object has a class.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/session/variant.h"

namespace cvd {

class TCvdClassRegistry {
 public:
  virtual ~TCvdClassRegistry() = default;
  // The name of a registered class; false (Name untouched) when ClassId names
  // none.
  virtual bool ClassName(TMelloType classId, std::u16string& name) const = 0;
  // The class id of the live object with that handle; 0 when the handle
  // names no live object.
  virtual TMelloType ClassOfObject(int32_t handle) const = 0;
  // True when ClassId is Ancestor or derives from it.
  virtual bool InheritsFrom(TMelloType classId, TMelloType ancestor) const = 0;
};

}  // namespace cvd
