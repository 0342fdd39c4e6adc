// Test-only: script classes registered by hand for the compiler's tests.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/language/objects/script_objects.h"

namespace cvd::testing {

// A member with an alias and a result type (0: none).
inline TMemberAttributes ScriptMember(std::string name, std::string alt = {}, TMelloType result = 0) {
  TMemberAttributes m;
  m.Name = std::move(name);
  m.AltName = std::move(alt);
  m.Signature.push_back({{}, result, 0, 0});
  return m;
}

class TScriptClassDouble final : public TMelloObjectClass {
 public:
  using TMelloObjectClass::TMelloObjectClass;
  std::unique_ptr<TMelloObject> CreateInstance(uint16_t owner, uint16_t id) override {
    return std::make_unique<TMelloObject>(owner, id);
  }
};

// Registers the class in the process-wide registry: its class id.
inline int32_t RegisterScriptClass(std::string name, std::vector<TMemberAttributes> members,
                                   std::string parent = {}) {
  std::unique_ptr<TMelloObjectClass> cls = std::make_unique<TScriptClassDouble>(
      std::move(name), std::move(members), std::move(parent));
  return RegisterObjectClass(cls);
}

}  // namespace cvd::testing
