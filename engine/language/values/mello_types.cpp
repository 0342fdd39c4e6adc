#include "engine/language/values/mello_types.h"

#include "engine/foundation/base/precondition.h"
#include "engine/foundation/session/type_names.h"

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

}  // namespace cvd
