/*
 * Enters the script classes ":System" and ":Comm" into the class registry, building each one's
 * member table from its declarations first.
 */
#include "modules/objects/system_classes.h"

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/objects/exception_class.h"
#include "engine/language/objects/script_objects.h"
#include "modules/objects/comm_object.h"
#include "modules/objects/system_object.h"

namespace cvd {

namespace {

template <class TClass>
int16_t RegisterOne(std::string_view name, std::span<const ScriptFunctionDecl> declarations) {
  // Index 0 means the name is still free. A known name counts as success, so a second registration
  // changes nothing.
  if (ObjectClasses().IndexOfName(name) != 0) return 0;
  std::vector<TMemberAttributes> members;
  if (const int16_t rc = BuildMemberTable(declarations, members); rc < 0) return rc;
  std::unique_ptr<TMelloObjectClass> cls = std::make_unique<TClass>(std::move(members));
  const int32_t id = RegisterObjectClass(cls);
  if (id < 0) return static_cast<int16_t>(id);
  return 0;
}

int16_t RegisterBoth() {
  // A result type of ":System" names the exception class.
  if (RegisterExceptionClass() == 0) return -kErrUnknownIdentifier;
  // A failure here ends the registration, and ":Comm" is then not tried.
  if (const int16_t rc = RegisterOne<TSystemMelloObjectClass>(":System", SystemMemberDeclarations()); rc < 0)
    return rc;
  return RegisterOne<TCommMelloObjectClass>(":Comm", CommMemberDeclarations());
}

}  // namespace

TCvdSystemClasses::TCvdSystemClasses() : result_(RegisterBoth()) {}

void UnregisterSystemClasses() {
  UnregisterObjectClass(":Comm");
  UnregisterObjectClass(":System");
}

}  // namespace cvd
