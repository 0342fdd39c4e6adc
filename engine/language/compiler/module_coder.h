// ICvdModuleCoder: what the program modules ask of a session's expression
// compiler. The module compiler hands it the expressions, conditions,
// key-field lists and defined variables inside a module's statements,
// tells it which procedure's body and which class's members the names of a
// statement see, and gives it ExecMacro's module-use hooks.
//
// The language's coder implements it and lists itself under it among the
// session's language parts (TCvdServices::LanguagePart), so the modules
// reach it without naming the coder's class.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/variant.h"

namespace cvd {

struct TCvdVariableDefinition;

class ICvdModuleCoder {
 public:
  virtual ~ICvdModuleCoder() = default;

  // Text compiled into Code for the primary relation RelationHandle, naming
  // any relation of the session; the relations it names go to
  // UsedRelations. First: the class id of the current object (0: none). 0
  // or more, or the negated engine error (reported to the services).
  virtual int16_t Compile(int first, uint16_t relationHandle, std::string& code,
                          TCvdRelationSet& usedRelations, std::u16string_view text) = 0;
  // A key-field text into at most kShortIndexFieldCount entries.
  virtual int16_t CompileShortKeyFields(std::string_view text, uint16_t relationHandle,
                                        TCvdIndexFields& fields) = 0;
  // A "var"/"const" declaration's text split and checked (name, type,
  // dimensions, initial value) without declaring anything.
  virtual void ParseVariableDefinition(uint16_t primary, std::string_view text,
                                       TCvdVariableDefinition& definition) = 0;
  // Declares (or finds) the defined variable of Text (name=expression): its
  // number, or 0 with Error set.
  virtual uint16_t DeclareVariable(uint16_t primary, std::string_view text, TCvdRelationSet& used,
                                   uint16_t& error) = 0;

  // The procedure whose body the module compiler compiles: its parameters
  // and locals are found first. 0 outside every procedure.
  virtual uint16_t CompiledProcedure() const = 0;
  virtual void SetCompiledProcedure(uint16_t procedure) = 0;
  // The class whose members the next compile's bare names call (a class id
  // of 1000 and above), 0 for none.
  virtual void SetCurrentObjectClass(TMelloType classId) = 0;
  // The class of the value last compiled: 32 for Object, the id for class
  // ids, 0 otherwise.
  virtual uint16_t ResultClassId() const noexcept = 0;

  // ExecMacro's module use while it compiles: Enter makes the module of
  // that name visible (false: there is none), Leave puts the visible
  // modules back. Empty functions take the hooks away.
  virtual void SetModuleHooks(std::function<bool(std::string_view)> enter,
                              std::function<void()> leave) = 0;
};

}  // namespace cvd
