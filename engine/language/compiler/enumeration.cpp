/*
 * Yields, one per call of Next, the name, signature text and description of what a script can
 * call. Next is a small state machine: Current holds the phase and Index the position within it,
 * and Index goes back to 0 at each change of phase because the phases count up before they read.
 * Class members, whether of one class or of the global classes in turn, come from MemberEntry, and
 * the helpers turn types and parameter lists into text. A caller reads the three text fields after
 * each true result and stops at the first false.
 */
#include "engine/language/compiler/enumeration.h"

#include <algorithm>

#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/mello_types.h"
#include "engine/language/values/word_table.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Type names of registered classes come from the process-wide registry;
// the iterator has no solver to ask.
class TRegistryNames final : public TCvdClassRegistry {
 public:
  bool ClassName(TMelloType classId, std::u16string& name) const override {
    const TMelloObjectClass* cls = ObjectClasses().GetClass(classId);
    if (cls == nullptr) return false;
    name = os::AnsiToWide(cls->Name());
    return true;
  }
  TMelloType ClassOfObject(int32_t) const override { return 0; }
  // Ancestry comes down to identity here, as the object is only handed to MelloTypeName to turn an
  // id into a name.
  bool InheritsFrom(TMelloType classId, TMelloType ancestor) const override {
    return classId == ancestor;
  }
};

std::string TypeNameOf(TMelloType type) {
  static const TRegistryNames names;
  std::u16string name;
  MelloTypeName(type, name, &names);
  return os::WideToAnsi(name);
}

std::string ProcedureSignature(const TCvdMelloProc& proc) {
  std::string text;
  // The parameters are the leading declarations of a procedure; taking the smaller count keeps the
  // loop inside Declarations.
  const size_t count = std::min<size_t>(proc.ParameterCount, proc.Declarations.size());
  if (count > 0) {
    text = "(";
    for (size_t i = 0; i < count; ++i) {
      const TCvdLocalVarDef& parameter = proc.Declarations[i];
      if (i > 0) text += "; ";
      if ((parameter.Flags & 1) != 0) text += "var ";
      text += parameter.Name + ": " + TypeNameOf(parameter.Type);
    }
    text += ")";
  }
  if (proc.ResultType != 0) text += ": " + TypeNameOf(proc.ResultType);
  if (text.empty()) text = os::Utf8ToAnsi("*Weder Parameter noch Rückgabewert*");
  return text;
}

}  // namespace

TCvdMemberIterator::TCvdMemberIterator(uint16_t sessionHandle, uint16_t classId,
                                       const TCvdLanguageVariables* variables)
    : SessionHandle(sessionHandle),
      ClassId(classId),
      Current(classId == 0 ? -1 : classId),
      variables_(variables) {}

std::string TCvdMemberIterator::MemberSignature(const TMemberAttributes& member) {
  std::string text = member.Name + "(";
  // Entry 0 of Signature is the result, so parameters start at 1; an empty Signature gives Name().
  for (size_t i = 1; i < member.Signature.size(); ++i) {
    const TMelloSignatureEntry& parameter = member.Signature[i];
    if (i > 1) text += "; ";
    if (parameter.Mode == 2) text += "var ";
    if (parameter.Mode == 1) text += "out ";
    text += parameter.Name + ": " + TypeNameOf(parameter.Type);
  }
  text += ")";
  if (!member.Signature.empty() && member.Signature[0].Type != 0) {
    text += ": " + TypeNameOf(member.Signature[0].Type);
  }
  return text;
}

// Index runs from 1 to twice the member count: 1 and 2 give member 1, 3 and 4 give member 2, the
// odd one under AltName. A member that cannot be read ends the class.
bool TCvdMemberIterator::MemberEntry(int32_t classId) {
  const TMelloObjectClass* cls = ObjectClasses().GetClass(classId);
  ++Index;
  if (cls == nullptr || Index > 2 * cls->MemberCount()) return false;
  TMemberAttributes member;
  if (!cls->GetMember((Index + 1) / 2, member)) return false;
  Name = Index % 2 == 1 ? member.AltName : member.Name;
  Signature = MemberSignature(member);
  Description = member.Description.empty() ? "No description available" : member.Description;
  return true;
}

int32_t TCvdMemberIterator::NextGlobalClass(int32_t fromId) {
  const TMelloObjectClasses& classes = ObjectClasses();
  // Class ids start at 1000, so id 1000 is the first slot and the last valid id is 999 plus Count.
  for (int32_t id = fromId < 1000 ? 1000 : fromId; id - 1000 < classes.Count(); ++id) {
    const TMelloObjectClass* cls = classes.GetClass(id);
    if (cls == nullptr) break;
    if (cls->IsGlobal()) return id;
  }
  return kFinished;
}

bool TCvdMemberIterator::Next() {
  if (ClassId == kAnyObjectClassId) return false;
  if (ClassId != 0) return MemberEntry(ClassId);
  for (;;) {
    if (Current == kFinished) return false;
    if (Current == -1) {
      ++Index;
      const int32_t count = variables_ != nullptr ? variables_->ProcedureCount() : 0;
      if (Index <= count) {
        const TCvdMelloProc* proc = variables_->GetProcedure(static_cast<uint16_t>(Index));
        if (proc != nullptr) {
          Name = proc->Name;
          Signature = ProcedureSignature(*proc);
          Description = "Benutzerdefinierte Funktion";
          return true;
        }
        // An empty procedure slot is passed over, not taken for the end.
        continue;
      }
      Current = 0;
      Index = 0;
      continue;
    }
    if (Current == 0) {
      ++Index;
      if (Index <= ResWordCount()) {
        const TCvdResWord& word = ResWord(Index);
        Name = word.Name;
        Signature = word.Parameters;
        Description = word.Help;
        return true;
      }
      Current = NextGlobalClass(1000);
      Index = 0;
      if (Current == kFinished) return false;
      continue;
    }
    if (MemberEntry(Current)) return true;
    Current = NextGlobalClass(Current + 1);
    Index = 0;
  }
}

}  // namespace cvd
