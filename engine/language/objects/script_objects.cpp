/*
 * Holds the process-wide registry of script classes and, for each session, the table of its
 * objects. Declarations become member tables through the parameter parser, a class is built from
 * such a table, and registering it yields an id of 1000 plus its slot. Sessions use that id to
 * create instances, which scripts address by handle, and member calls end in the object's Invoke.
 * Registry writers share one mutex while look-ups read atomic slots without it. Parents are linked
 * by name and resolved at each look-up.
 */
#include "engine/language/objects/script_objects.h"

#include <cstring>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/char_case.h"
#include "engine/language/objects/mello_pars.h"
#include "engine/language/values/mello_types.h"
#include "engine/language/values/word_table.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts keep bytes above 127 from reaching UpCaseChar as negative numbers.
  for (size_t i = 0; i < a.size(); ++i)
    if (UpCaseChar(static_cast<unsigned char>(a[i])) !=
        UpCaseChar(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A fixed-size character field up to its terminator (or its end).
std::string FieldText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// Parses a parameter text into signature entries; the parser's code negated
// on failure.
int16_t AppendParameters(std::string_view text, TMelloMemberSignature& signature) {
  // No text means no parameters; the parser itself would raise, because it demands at least one
  // name.
  if (text.empty()) return 0;
  TMelloParser parser;
  parser.SetSource(text);
  std::vector<TMelloParam> params;
  try {
    // Inside the try because Restart already reads the first token and can raise.
    parser.Restart();
    parser.ParseParameterList(params);
  } catch (const EParser& e) {
    return static_cast<int16_t>(-e.Code);
  }
  // Checked before anything is appended, so a refused list leaves the signature unchanged.
  if (params.size() > static_cast<size_t>(kMaxMemberParams)) return -kErrTooFewArguments;
  // A variable parameter, bit 0 in the parser's record, becomes flag value 2 here. The number of
  // dimensions is kept, the bounds are dropped.
  for (const TMelloParam& p : params)
    signature.push_back({p.Name, p.TypeCode, static_cast<uint8_t>(p.Flags & 1 ? 2 : 0), p.Dims});
  return 0;
}

}  // namespace

// A class whose objects do not override this accepts every member call, writes nothing and reports
// success.
int16_t TMelloObject::Invoke(uint16_t, TUserStack&, bool, bool) { return 0; }

TMelloObjectClass::TMelloObjectClass(std::string name, std::vector<TMemberAttributes> members,
                                     std::string parentName)
    : name_(std::move(name)), parentName_(std::move(parentName)), members_(std::move(members)) {
  // Signature entry 0 is the result, so a member with exactly kMaxMemberParams parameters has one
  // entry more and still passes.
  for (const TMemberAttributes& m : members_) {
    if (!IsValidIdentifier(m.Name)) RaiseEngineError(kErrTextNotAllowed, std::string_view(m.Name));
    // Result slot and handle leave 18 entries of the call stack.
    if (m.Signature.size() > static_cast<size_t>(kMaxMemberParams) + 1)
      RaiseEngineError(kErrTooFewArguments, std::string_view(m.Name));
  }
}

bool TMelloObjectClass::GetMember(int32_t index, TMemberAttributes& attributes) const {
  // Indexes start at 1 and cover this class alone; inherited members are reached through
  // GetMemberByIndex. On failure the attributes stay untouched.
  if (index < 1 || index > MemberCount()) return false;
  attributes = members_[static_cast<size_t>(index - 1)];
  return true;
}

// ---- registry ---------------------------------------------------------------

TMelloType TMelloObjectClasses::AddLocked(std::unique_ptr<TMelloObjectClass>& cls) {
  // The caller must hold writeLock_. The first empty slot is reused: with 1000 to 1002 registered
  // and 1001 deleted, the next class becomes 1001, so an id kept after deletion may later mean
  // another class.
  const int32_t count = Count();
  int32_t slot = 0;
  while (slot < count && slots_[static_cast<size_t>(slot)].load(std::memory_order_relaxed) != nullptr)
    ++slot;
  // With all slots taken, cls has not been released yet and stays with the caller.
  if (slot >= kSlots) return 0;
  slots_[static_cast<size_t>(slot)].store(cls.release(), std::memory_order_release);
  // Raised after the slot is stored, so the count does not cover a slot that is still waiting for
  // its class.
  if (slot >= count) count_.store(slot + 1, std::memory_order_release);
  return static_cast<TMelloType>(slot + 1000);
}

TMelloType TMelloObjectClasses::Add(std::unique_ptr<TMelloObjectClass> cls) {
  const std::lock_guard<std::mutex> lock(writeLock_);
  return AddLocked(cls);
}

TMelloType TMelloObjectClasses::AddIfNew(std::unique_ptr<TMelloObjectClass>& cls) {
  const std::lock_guard<std::mutex> lock(writeLock_);
  // The name is tested under the lock, so of two threads registering the same name just one
  // succeeds. IndexOfName takes no lock itself, which allows the call here.
  if (!cls || IndexOfName(cls->Name()) != 0) return 0;
  return AddLocked(cls);
}

TMelloType TMelloObjectClasses::IndexOfName(std::string_view name) const {
  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i) {
    // A deleted class leaves an empty slot below the count, hence the null test.
    const TMelloObjectClass* cls = slots_[static_cast<size_t>(i)].load(std::memory_order_acquire);
    if (cls != nullptr && SameName(cls->Name(), name)) return static_cast<TMelloType>(i + 1000);
  }
  return 0;
}

// The registry keeps ownership; the pointer is valid until DeleteClass or Clear removes the class.
TMelloObjectClass* TMelloObjectClasses::GetClass(int32_t classId) const {
  if (classId < 1000 || classId - 1000 >= Count()) return nullptr;
  return slots_[static_cast<size_t>(classId - 1000)].load(std::memory_order_acquire);
}

void TMelloObjectClasses::DeleteClass(int32_t classId) {
  const std::lock_guard<std::mutex> lock(writeLock_);
  // The slot is emptied before the class is destroyed, so later look-ups find nothing. The count
  // stays, which keeps the ids of the other classes valid. No pointer obtained from GetClass may
  // still be in use.
  if (classId >= 1000 && classId - 1000 < Count())
    delete slots_[static_cast<size_t>(classId - 1000)].exchange(nullptr, std::memory_order_acq_rel);
}

void TMelloObjectClasses::Clear() {
  const std::lock_guard<std::mutex> lock(writeLock_);
  for (auto& slot : slots_) delete slot.exchange(nullptr, std::memory_order_acq_rel);
  count_.store(0, std::memory_order_release);
}

bool TMelloObjectClasses::GetMemberByIndex(int32_t classId, int32_t index,
                                           TMemberAttributes& attributes) const {
  const TMelloObjectClass* cls = GetClass(classId);
  // A parent chain that loops is cut after as many steps as there are slots.
  for (int32_t steps = 0; cls != nullptr && steps <= Count(); ++steps) {
    if (index >= 1 && index <= cls->MemberCount()) return cls->GetMember(index, attributes);
    // Numbering runs on into the parent: for a class with 3 members, index 4 is the parent's
    // member 1.
    index -= cls->MemberCount();
    if (cls->ParentName().empty()) return false;
    // An unregistered parent yields id 0, for which GetClass answers null, and the loop ends
    // without a result.
    cls = GetClass(IndexOfName(cls->ParentName()));
  }
  return false;
}

TMelloObjectClasses& ObjectClasses() {
  static TMelloObjectClasses registry;
  return registry;
}

// Answers the new id, 0 for a null class, a taken name or a full registry, or a negative error
// code for too many members. The pointer is taken over on success only; otherwise the caller still
// owns the class.
int32_t RegisterObjectClass(std::unique_ptr<TMelloObjectClass>& cls) {
  if (!cls || ObjectClasses().IndexOfName(cls->Name()) != 0) return 0;
  if (cls->MemberCount() > kMembersPerClass) return -kErrExpressionTooLong;
  return ObjectClasses().AddIfNew(cls);
}

void UnregisterObjectClass(std::string_view name) {
  const TMelloType id = ObjectClasses().IndexOfName(name);
  if (id != 0) ObjectClasses().DeleteClass(id);
}

TMelloType TypeFromName(std::string_view name) {
  // Searched before the registry, so a registered class called "Date" cannot hide the built-in
  // type.
  static constexpr struct {
    const char* Name;
    TMelloType Type;
  } kTypes[] = {{"Integer", 1},  {"Real", 2},   {"Number", 2}, {"Time", 4},      {"Date", 5},
                {"DateTime", 6}, {"String", 3}, {"Object", 7}, {"OleObject", 8}, {"Bit", 10}};
  for (const auto& t : kTypes)
    if (SameName(t.Name, name)) return t.Type;
  return ObjectClasses().IndexOfName(name);
}

// Stops at the first bad declaration with a negative code; members then still holds the entries
// built before it, so the caller has to check the result before using the table.
int16_t BuildMemberTable(std::span<const ScriptFunctionDecl> decls,
                         std::vector<TMemberAttributes>& members) {
  for (const ScriptFunctionDecl& d : decls) {
    TMemberAttributes m;
    m.Number = d.Number;
    m.Name = FieldText(d.Name, sizeof d.Name);
    m.AltName = FieldText(d.AltName, sizeof d.AltName);
    m.Flag1 = (d.Flags & 1) != 0;
    m.Flag3 = (d.Flags & 2) != 0;
    m.MinArgs = d.MinArgs;
    m.Description = FieldText(d.Description, sizeof d.Description);
    const std::string resultName = FieldText(d.ResultType, sizeof d.ResultType);
    TMelloType result = 0;
    // An empty result type means no result and keeps type 0, whereas an unknown name is an error.
    if (!resultName.empty()) {
      result = TypeFromName(resultName);
      if (result == 0) return -kErrUnknownIdentifier;
    }
    // Entry 0 is present even without a result, so parameters start at entry 1. Result Integer
    // with "A: String; var B: Real" gives types 1, 3, 2, and flag 2 on the last.
    m.Signature.push_back({{}, result, 0, 0});
    const int16_t rc = AppendParameters(FieldText(d.Parameters, sizeof d.Parameters), m.Signature);
    if (rc < 0) return rc;
    members.push_back(std::move(m));
  }
  return 0;
}

const std::vector<TMemberAttributes>& BuiltinRoutineSignatures() {
  // Built once, on the first call. Class names are resolved at that moment, so classes used as
  // types by built-in routines must be registered before it.
  static const std::vector<TMemberAttributes> signatures = [] {
    std::vector<TMemberAttributes> list;
    for (int n = 1; n <= ResWordCount(); ++n) {
      const TCvdResWord& w = ResWord(n);
      if (w.Kind != 1) continue;
      TMemberAttributes m;
      // Packs two values into one number: group 2 with code 5 gives 517.
      m.Number = w.Group * 256 + w.Code;
      m.Name = w.Name;
      m.AltName = w.Name;
      m.MinArgs = MinParamCount(n);
      m.Description = w.Help;
      TMelloType result = 0;
      // A routine whose types or parameters cannot be resolved is left out, and the rest of the
      // list is still built.
      if (!w.ResultType.empty() && (result = TypeFromName(w.ResultType)) == 0) continue;
      m.Signature.push_back({{}, result, 0, 0});
      if (AppendParameters(w.Parameters, m.Signature) < 0) continue;
      list.push_back(std::move(m));
    }
    return list;
  }();
  return signatures;
}

// Answers 0 alike for an unknown class, one without a parent and one whose parent is not
// registered at the moment.
TMelloType ParentClassId(TMelloType classId) {
  const TMelloObjectClass* cls = ObjectClasses().GetClass(classId);
  if (!cls || cls->ParentName().empty()) return 0;
  return ObjectClasses().IndexOfName(cls->ParentName());
}

bool IsSubclassOf(TMelloType classId, TMelloType ancestor) {
  // Must precede the next test, so that the general object class counts as its own ancestor. Any
  // other class is not its own subclass; InheritsFrom adds that case.
  if (ancestor == kAnyObjectClassId) return true;
  if (classId == kAnyObjectClassId) return false;
  TMelloType id = ParentClassId(classId);
  // The step limit ends the walk when parents form a loop, such as A naming B and B naming A.
  for (int32_t steps = 0; id != 0 && steps <= ObjectClasses().Count(); ++steps) {
    if (id == ancestor) return true;
    id = ParentClassId(id);
  }
  return false;
}

// ---- objects of a session ----------------------------------------------------

TCvdSessionObjects::TCvdSessionObjects(uint16_t sessionHandle) : session_(sessionHandle) {
  // Global classes get their instance here, which CallGlobalMember later finds by class id. A
  // global class registered afterwards has no instance in this session unless CreateObject is
  // called for it.
  for (int32_t i = 0; i < ObjectClasses().Count(); ++i) {
    const TMelloObjectClass* cls = ObjectClasses().GetClass(i + 1000);
    if (cls && cls->IsGlobal()) CreateObject(static_cast<TMelloType>(i + 1000));
  }
}

TCvdSessionObjects::~TCvdSessionObjects() {
  while (!objects_.empty()) objects_.pop_back();
}

// Answers the handle, or 0 when the class is unknown, creates nothing or the table is full.
uint16_t TCvdSessionObjects::CreateObject(TMelloType classId) {
  TMelloObjectClass* cls = ObjectClasses().GetClass(classId);
  if (!cls) return 0;
  std::unique_ptr<TMelloObject> object = cls->CreateInstance(session_, classId);
  if (!object) return 0;
  size_t position = objects_.size();
  // The table grows to its limit before freed positions are reused, so a stale handle stays
  // invalid for as long as possible.
  if (objects_.size() < kMaxObjectPositions) {
    objects_.push_back(nullptr);
  } else {
    position = 0;
    while (position < objects_.size() && objects_[position]) ++position;
    // Every handle in use: the instance goes again rather than leak.
    if (position == objects_.size()) return 0;
  }
  // A handle is the position plus one, which leaves 0 free to mean no object.
  object->Handle = static_cast<uint16_t>(position + 1);
  objects_[position] = std::move(object);
  return static_cast<uint16_t>(position + 1);
}

void TCvdSessionObjects::FreeObject(int32_t handle) {
  // The emptied position stays in the table, so the handles of other objects do not shift.
  if (IsValidHandle(handle)) objects_[static_cast<size_t>(handle - 1)].reset();
}

bool TCvdSessionObjects::IsValidHandle(int32_t handle) const noexcept {
  return handle >= 1 && static_cast<size_t>(handle) <= objects_.size() &&
         objects_[static_cast<size_t>(handle - 1)] != nullptr;
}

TMelloType TCvdSessionObjects::ObjectClassId(int32_t handle) const noexcept {
  return IsValidHandle(handle) ? objects_[static_cast<size_t>(handle - 1)]->ClassId : 0;
}

TMelloObject* TCvdSessionObjects::GetObject(int32_t handle) const noexcept {
  return IsValidHandle(handle) ? objects_[static_cast<size_t>(handle - 1)].get() : nullptr;
}

TMelloObject* TCvdSessionObjects::FindObjectOfClass(TMelloType classId) const noexcept {
  for (const auto& o : objects_)
    if (o && o->ClassId == classId) return o.get();
  return nullptr;
}

TMelloType TCvdSessionObjects::FindClassByName(std::string_view name) const {
  return ObjectClasses().IndexOfName(name);
}

// Differs from GetMemberProperty in the last flag handed to Invoke: false for a call, true for
// reading a property. An invalid handle answers -133 in both.
int16_t TCvdSessionObjects::InvokeMember(int32_t handle, uint16_t member, bool execute,
                                       TUserStack& stack) {
  TMelloObject* o = GetObject(handle);
  return o ? o->Invoke(member, stack, execute, false) : -133;
}

int16_t TCvdSessionObjects::GetMemberProperty(int32_t handle, uint16_t member, bool execute,
                                            TUserStack& stack) {
  TMelloObject* o = GetObject(handle);
  return o ? o->Invoke(member, stack, execute, true) : -133;
}

int16_t TCvdSessionObjects::CallGlobalMember(int32_t memberId, TUserStack& stack, bool execute) {
  if (memberId < 0) return -kErrBadObjectReference;
  TMelloObject* o = FindObjectOfClass(static_cast<TMelloType>(ClassIdOfMemberId(memberId)));
  // Two entries are needed: entry 0 for the result and entry 1, which receives the handle of the
  // session's instance.
  if (!o || stack.Count < 2) return -kErrBadObjectReference;
  stack.Entries[1].Integer = o->Handle;
  int32_t member = MemberOfMemberId(memberId);
  // The highest member number stands for member 0, the one GetObjectErrorText also invokes.
  if (member == kMembersPerClass) member = 0;
  return o->Invoke(static_cast<uint16_t>(member), stack, execute, false);
}

uint16_t TCvdSessionObjects::ObjectOfMember(int32_t memberId) const noexcept {
  if (memberId < 0) return 0;
  const TMelloObject* o = FindObjectOfClass(static_cast<TMelloType>(ClassIdOfMemberId(memberId)));
  return o ? o->Handle : 0;
}

bool TCvdSessionObjects::GetMemberInfo(int32_t memberId, TMemberAttributes& attributes) const {
  if (memberId < 0) return false;
  const TMelloObjectClass* cls = ObjectClasses().GetClass(ClassIdOfMemberId(memberId));
  // Looks in the class's own members; GetMemberInfoByIndex also follows the parents.
  return cls && cls->GetMember(MemberOfMemberId(memberId), attributes);
}

bool TCvdSessionObjects::GetMemberInfoByIndex(TMelloType classId, int32_t index,
                                            TMemberAttributes& attributes) const {
  return ObjectClasses().GetMemberByIndex(classId, index, attributes);
}

std::string TCvdSessionObjects::GetObjectErrorText(int32_t handle) {
  TMelloObject* o = GetObject(handle);
  if (!o) return {};
  TUserStackBuilder builder;
  builder.Init();
  // The string slot goes first to become the result entry, followed by the object's handle. After
  // the call the handle is popped so that PopString reaches the result.
  builder.PushStringSlot();
  builder.PushObject(handle);
  o->Invoke(0, builder.Stack(), true, false);
  builder.Pop();
  std::string text = os::WideToAnsi(builder.PopString());
  if (text.size() > 255) text.resize(255);
  return text;
}

bool TCvdObjectClassRegistry::ClassName(TMelloType classId, std::u16string& name) const {
  const TMelloObjectClass* cls = ObjectClasses().GetClass(classId);
  if (!cls) return false;
  name = os::AnsiToWide(cls->Name());
  return true;
}

TMelloType TCvdObjectClassRegistry::ClassOfObject(int32_t handle) const {
  return objects_.ObjectClassId(handle);
}

bool TCvdObjectClassRegistry::InheritsFrom(TMelloType classId, TMelloType ancestor) const {
  return classId == ancestor || IsSubclassOf(classId, ancestor);
}

}  // namespace cvd
