/*
 * Supplies the object model parts of a project. Declarations are passed on from the control, data
 * window and global dispatch units, form classes are registered in the life cycle's session, and
 * call handlers come from the script host. Whether there is a host is decided when a handler is
 * asked for, not when a script calls it; declarations and registration work without one.
 */
#include "app/shell/script/kernel_object_model.h"

#include "app/forms/controls/controls_unit.h"
#include "app/forms/window/data_controller.h"
#include "app/forms/window/data_window_script.h"
#include "app/shell/script/global_dispatch.h"

namespace cvd::shell {

namespace {

// Has an empty body, so a call through it leaves the frame and the int16_t result as the caller
// set them.
scripting::TMelloCallEvent Silent() {
  return [](uint16_t, uint16_t, bool, TMelloCallFrame&, int16_t&) {};
}

}  // namespace

void TLmxKernelObjectModel::RegisterFormElementClasses(scripting::TCvdMelloScripting& scripting) {
  controls::RegisterControlClasses(scripting, window::DataWndMethodDecls());
}

std::vector<ScriptFunctionDecl> TLmxKernelObjectModel::DataWindowDeclarations() {
  return window::DataWindowMethodDecls();
}

std::vector<ScriptFunctionDecl> TLmxKernelObjectModel::GlobalDeclarations() { return GlobalFunctionDeclarations(); }

int32_t TLmxKernelObjectModel::RegisterFormClass(TLmxProjectForm&, const std::string& className) {
  return life_.Scripting().RegisterMelloClass(className, "DataWnd", {});
}

scripting::TMelloCallEvent TLmxKernelObjectModel::ElementHandler() {
  return host_ != nullptr ? host_->ElementHandler() : Silent();
}
scripting::TMelloCallEvent TLmxKernelObjectModel::TableHandler() {
  return host_ != nullptr ? host_->TableHandler() : Silent();
}
scripting::TMelloCallEvent TLmxKernelObjectModel::GlobalDispatcher() {
  return host_ != nullptr ? host_->GlobalHandler() : Silent();
}
scripting::TMelloCallEvent TLmxKernelObjectModel::ProjectHandler() {
  return host_ != nullptr ? host_->ProjectHandler() : Silent();
}

}  // namespace cvd::shell
