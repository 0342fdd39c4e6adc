// The runtime kernel's parts of a project's object model: the control
// classes of form elements, the data window's methods, ":LmxGlobal"'s own
// functions and the form classes derived from "DataWnd", with the handlers
// of a script host. The runtime frame registers them when it opens a
// project; the sample's build registers the same declarations through the
// same life cycle to compile the sample's program, without a host (its
// objects then answer nothing: a compile never calls them).
#pragma once

#include "app/shell/lifecycle/project_lifecycle.h"

namespace cvd::shell {

class TLmxScriptHost;

class TLmxKernelObjectModel final : public ILmxObjectModelParts {
 public:
  // Life: whose session the form classes join. Host: where the objects'
  // calls go, may be null. Neither is owned.
  explicit TLmxKernelObjectModel(TLmxProjectLifecycle& life, TLmxScriptHost* host = nullptr)
      : life_(life), host_(host) {}

  void RegisterFormElementClasses(scripting::TCvdMelloScripting& scripting) override;
  std::vector<ScriptFunctionDecl> DataWindowDeclarations() override;
  std::vector<ScriptFunctionDecl> GlobalDeclarations() override;
  int32_t RegisterFormClass(TLmxProjectForm& form, const std::string& className) override;
  scripting::TMelloCallEvent ElementHandler() override;
  scripting::TMelloCallEvent TableHandler() override;
  scripting::TMelloCallEvent GlobalDispatcher() override;
  scripting::TMelloCallEvent ProjectHandler() override;

 private:
  TLmxProjectLifecycle& life_;
  TLmxScriptHost* host_;
};

}  // namespace cvd::shell
