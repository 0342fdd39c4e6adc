// Script classes made of modules: a module whose first line is `class`
// becomes a class of the script object layer, named after its file. Its
// members, numbered from 1, are its fields (the module's declarations
// outside procedures, in order) and then its procedures (in the order of
// the procedure table). The members are read from the symbol store on
// request, so the class follows the program it belongs to.
//
// Instances hold their own copy of every field. Invoke serves the fields
// only, with every value type through the call's stack entries (Integer,
// Real, String and the rest as the entry's kind says); the procedures run
// through the interpreter with the object's handle.
//
// Lifetime: a class refers to its session's symbol store, so the compiler
// that registered it removes it before the store goes (UnregisterProgram,
// its destructor) and only ever removes classes of its own store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/language/objects/script_objects.h"

namespace cvd {

class TCvdLanguageVariables;
class TCvdVariable;

class TCvdNativeMelloObjectClass final : public TMelloObjectClass {
 public:
  // REQUIRES: Variables outlives the class's registration.
  TCvdNativeMelloObjectClass(std::string name, const TCvdLanguageVariables& variables, uint16_t module);

  int32_t MemberCount() const override;
  bool GetMember(int32_t index, TMemberAttributes& attributes) const override;
  std::unique_ptr<TMelloObject> CreateInstance(uint16_t ownerId, uint16_t classId) override;

  uint16_t Module() const noexcept { return module_; }
  const TCvdLanguageVariables& Variables() const noexcept { return variables_; }

 private:
  int32_t FieldCount() const;

  const TCvdLanguageVariables& variables_;
  uint16_t module_;
};

class TCvdNativeMelloObject final : public TMelloObject {
 public:
  TCvdNativeMelloObject(uint16_t ownerId, uint16_t classId, std::vector<std::unique_ptr<TCvdVariable>> fields);
  ~TCvdNativeMelloObject() override;

  // Member 1..fields: IsGet puts the field's value into entry 0, else the
  // value of entry 2 goes into the field (converted to its type). Other
  // members are no fields: nothing happens. Always 0.
  int16_t Invoke(uint16_t member, TUserStack& stack, bool execute, bool isGet) override;

  TCvdVariable* Field(int32_t index) const;  // 1-based; nullptr outside

 private:
  std::vector<std::unique_ptr<TCvdVariable>> fields_;
};

// The class name of a module file: its file name without directory and
// extension.
std::string ModuleClassName(std::string_view moduleFile);

}  // namespace cvd
