// Script classes made of modules: the member table computed from the
// symbol store, instances with their own fields, and field access through
// the call's stack entries.
#include "modules/compiler/script_class.h"

#include "engine/language/symbols/symbol_store.h"
#include "engine/language/symbols/variable_objects.h"
#include "engine/foundation/files/file_utils.h"

namespace cvd {

namespace {

// The entry of a call's stack that holds Value, shaped by its type.
void PutValue(TUserStackEntry& entry, const TCvdVariant& value) {
  switch (value.ValueType()) {
    case mtInteger:
      entry.Kind = kStackInteger;
      entry.Integer = value.AsInteger();
      break;
    case mtString:
      // Kind is tested before it is overwritten. A Text pointer is carried into SetWideBuffer when
      // the entry already held a string; for any other kind it is nulled first, so no leftover
      // value is taken for a buffer.
      if (entry.Kind != kStackString) entry.Text = nullptr;
      entry.Kind = kStackString;
      SetWideBuffer(entry.Text, value.Text().c_str());
      break;
    default:
      // Real, dates and times travel as their 8-byte real value.
      entry.Kind = kStackReal;
      entry.Real = value.AsFloat();
      break;
  }
}

// Entry's value converted to a field of Type: false when it does not
// convert (a text into a number, a number into a text).
bool TakeValue(const TUserStackEntry& entry, TMelloType type, TCvdVariant& value) {
  // For a string entry the real below carries no meaning, so the numeric cases must test number
  // before they use it.
  const bool number = entry.Kind == kStackInteger || entry.Kind == kStackReal;
  const double real = entry.Kind == kStackInteger ? static_cast<double>(entry.Integer) : entry.Real;
  switch (type) {
    case mtInteger:
      if (!number) return false;
      // An integer entry goes across as it is, because a detour through double would lose digits
      // above 2^53. A real entry is cut toward zero: 2.9 becomes 2 and -2.9 becomes -2.
      SetVariantInteger(value, false, entry.Kind == kStackInteger ? entry.Integer : static_cast<int64_t>(real));
      return true;
    case mtFloat:
      if (!number) return false;
      SetVariantFloat(value, false, mtFloat, real);
      return true;
    case mtString:
      if (entry.Kind != kStackString) return false;
      SetVariantString(value, WideBufferText(entry.Text), false);
      return true;
    default: return false;
  }
}

}  // namespace

std::string ModuleClassName(std::string_view moduleFile) { return ExtractFileNameNoExt(moduleFile); }

TCvdNativeMelloObjectClass::TCvdNativeMelloObjectClass(std::string name, const TCvdLanguageVariables& variables,
                                                       uint16_t module)
    : TMelloObjectClass(std::move(name), {}, std::string()), variables_(variables), module_(module) {}

int32_t TCvdNativeMelloObjectClass::FieldCount() const {
  // A module that the store does not find counts as one without fields. GetMember relies on this
  // zero to keep away from its own null record.
  const TCvdModuleRec* rec = variables_.GetModule(module_);
  return rec == nullptr ? 0 : static_cast<int32_t>(rec->Declarations.size());
}

int32_t TCvdNativeMelloObjectClass::MemberCount() const {
  int32_t count = FieldCount();
  for (uint16_t p = 1; p <= variables_.ProcedureCount(); ++p) {
    count += variables_.GetProcedure(p)->Module == module_ ? 1 : 0;
  }
  return count;
}

bool TCvdNativeMelloObjectClass::GetMember(int32_t index, TMemberAttributes& attributes) const {
  if (index < 1) return false;
  attributes = TMemberAttributes{};
  attributes.Number = index;
  const TCvdModuleRec* rec = variables_.GetModule(module_);
  const int32_t fields = FieldCount();
  // The record may be null here, but then fields is 0 and an index of at least 1 cannot enter this
  // branch.
  if (index <= fields) {
    const TCvdLocalVarDef& field = rec->Declarations[static_cast<size_t>(index - 1)];
    attributes.Name = field.Name;
    attributes.Flag1 = true;
    attributes.Signature.push_back({{}, field.Type, 0, 0});
    return true;
  }
  // Counts down over the procedures of this module; those of other modules are skipped before the
  // decrement. With 3 fields, index 5 gives left = 2: the module's first procedure lowers it to 1
  // and is passed over, the second lowers it to 0 and is described.
  int32_t left = index - fields;
  for (uint16_t p = 1; p <= variables_.ProcedureCount(); ++p) {
    const TCvdMelloProc* proc = variables_.GetProcedure(p);
    if (proc->Module != module_ || --left > 0) continue;
    attributes.Name = proc->Name;
    attributes.Signature.push_back({{}, proc->ResultType, 1, 0});
    // The parameters are the first entries of the procedure's declarations, ahead of its other
    // locals. The second bound stops the loop when the record holds fewer declarations than
    // ParameterCount says.
    for (uint16_t i = 0; i < proc->ParameterCount && i < proc->Declarations.size(); ++i) {
      const TCvdLocalVarDef& parameter = proc->Declarations[i];
      attributes.Signature.push_back(
          {parameter.Name, parameter.Type, static_cast<uint8_t>((parameter.Flags & 1) != 0 ? 2 : 0), 0});
    }
    attributes.MinArgs = proc->ParameterCount;
    return true;
  }
  // Past the last member the caller gets false, yet attributes has already been reset and carries
  // the index; an index below 1 leaves it untouched.
  return false;
}

std::unique_ptr<TMelloObject> TCvdNativeMelloObjectClass::CreateInstance(uint16_t ownerId, uint16_t classId) {
  std::vector<std::unique_ptr<TCvdVariable>> fields;
  if (const TCvdModuleRec* rec = variables_.GetModule(module_)) {
    // The fields are built in declaration order, so that position i in the vector is the member
    // number i + 1 that GetMember reports. Changing one order without the other would make Invoke
    // reach the wrong field.
    for (const TCvdLocalVarDef& field : rec->Declarations) {
      if (field.Kind == kDeclArray) {
        fields.push_back(std::make_unique<TCvdArrayVariable>(field.Name, field.ArrayHeader, 0, module_, field.Type));
      } else {
        fields.push_back(std::make_unique<TCvdSingleVariable>(field.Name, 0, module_, field.Type));
      }
    }
  }
  return std::make_unique<TCvdNativeMelloObject>(ownerId, classId, std::move(fields));
}

TCvdNativeMelloObject::TCvdNativeMelloObject(uint16_t ownerId, uint16_t classId,
                                             std::vector<std::unique_ptr<TCvdVariable>> fields)
    : TMelloObject(ownerId, classId), fields_(std::move(fields)) {}

// Defined here because the header only declares TCvdVariable, and destroying the unique_ptr
// elements needs the complete type.
TCvdNativeMelloObject::~TCvdNativeMelloObject() = default;

TCvdVariable* TCvdNativeMelloObject::Field(int32_t index) const {
  return index >= 1 && index <= static_cast<int32_t>(fields_.size()) ? fields_[static_cast<size_t>(index - 1)].get()
                                                                     : nullptr;
}

int16_t TCvdNativeMelloObject::Invoke(uint16_t member, TUserStack& stack, bool, bool isGet) {
  TCvdVariable* field = Field(member);
  // Procedure numbers lie beyond the fields and end here, as do array fields, which have no single
  // value to pass.
  if (field == nullptr || field->AsSingle() == nullptr) return 0;
  if (isGet) {
    if (stack.Count < 1) return 0;
    TCvdVariant value;
    field->GetValue(value);
    PutValue(stack.Entries[0], value);
  } else if (stack.Count >= 3) {
    TCvdVariant value;
    // When the entry does not convert, the field keeps its old value, and the caller cannot tell
    // from the result, which is 0 either way.
    if (TakeValue(stack.Entries[2], field->AsSingle()->Type, value)) field->SetValue(value);
  }
  return 0;
}

}  // namespace cvd
