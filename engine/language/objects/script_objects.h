// Script objects: the process-wide registry of script classes with their
// numbered members, the objects a session creates and addresses by 16-bit
// handles, and the member ids of global classes.
//
// Member ids: member M (1-based, own members only) of class C is
// (C - 1000) * 110 + M - 1; so a class offers at most 110 members.
//
// Thread-safety: classes are registered and removed from the main thread
// only; a session's objects belong to its thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/session/variant.h"
#include "engine/language/objects/user_stack.h"
#include "engine/language/values/class_registry.h"
#include "engine/language/values/solver.h"

namespace cvd {

inline constexpr int kMembersPerClass = 110;

struct TMelloSignatureEntry {
  std::string Name;
  TMelloType Type = 0;
  uint8_t Mode = 0;  // 0 value, 2 variable
  uint16_t Dims = 0;
};
// Entry 0 the result (empty name, type 0 for none), then the parameters.
using TMelloMemberSignature = std::vector<TMelloSignatureEntry>;

struct TMemberAttributes {
  int32_t Number = 0;
  std::string Name;
  std::string AltName;
  bool Flag1 = false;  // a property
  bool Flag2 = false;
  bool Flag3 = false;
  TMelloMemberSignature Signature;
  int32_t MinArgs = 0;
  std::string Description;
};

// A host's static declaration of one member; texts are zero-terminated.
struct ScriptFunctionDecl {
  int16_t Number;
  char Name[41];
  char AltName[41];
  char Parameters[256];  // module syntax: "Title: String; var FileName: String"
  int16_t MinArgs;
  uint8_t Flags;  // bit 0 Flag1, bit 1 Flag3
  char ResultType[41];
  char Description[256];
};

class TMelloObject {
 public:
  TMelloObject(uint16_t ownerId, uint16_t classId) noexcept : OwnerId(ownerId), ClassId(classId) {}
  virtual ~TMelloObject() = default;
  // Performs member Member (0: the text of the last failure into entry 0).
  // 0 or a negated engine error code.
  virtual int16_t Invoke(uint16_t member, TUserStack& stack, bool execute, bool isGet);

  uint16_t OwnerId;
  uint16_t ClassId;
  uint16_t Handle = 0;
};

class TMelloObjectClass {
 public:
  // Raises ECvdEngine 45 with the name of a member that is no identifier,
  // and 177 for a member of more than 18 parameters.
  TMelloObjectClass(std::string name, std::vector<TMemberAttributes> members,
                    std::string parentName);
  virtual ~TMelloObjectClass() = default;

  virtual int32_t MemberCount() const { return static_cast<int32_t>(members_.size()); }
  // A copy of own member Index (1-based); false outside.
  virtual bool GetMember(int32_t index, TMemberAttributes& attributes) const;
  virtual std::unique_ptr<TMelloObject> CreateInstance(uint16_t ownerId, uint16_t classId) = 0;

  const std::string& Name() const noexcept { return name_; }
  const std::string& ParentName() const noexcept { return parentName_; }
  bool IsGlobal() const noexcept { return !name_.empty() && name_[0] == ':'; }
  const std::vector<TMemberAttributes>& Members() const noexcept { return members_; }

 private:
  std::string name_;
  std::string parentName_;
  std::vector<TMemberAttributes> members_;
};

// Sessions on several threads open their languages at once, so the
// registry is read without a lock while one writer at a time (under
// writeLock_) fills or empties slots: a slot's class is published only once
// it is whole, and the slots never move.
class TMelloObjectClasses {
 public:
  // Class ids 1000 to 2000.
  static constexpr int32_t kSlots = 1001;

  TMelloObjectClasses() = default;
  TMelloObjectClasses(const TMelloObjectClasses&) = delete;
  TMelloObjectClasses& operator=(const TMelloObjectClasses&) = delete;
  ~TMelloObjectClasses() { Clear(); }

  // The first empty slot, else a new one; the class id of the entry, 0
  // (the class is dropped) when every slot is taken.
  TMelloType Add(std::unique_ptr<TMelloObjectClass> cls);
  // Add, unless a class of that name is there (0; the class stays with the
  // caller); the test and the insert are one step.
  TMelloType AddIfNew(std::unique_ptr<TMelloObjectClass>& cls);
  // Case-insensitive; 0 when none.
  TMelloType IndexOfName(std::string_view name) const;
  TMelloObjectClass* GetClass(int32_t classId) const;
  int32_t Count() const noexcept { return count_.load(std::memory_order_acquire); }
  void DeleteClass(int32_t classId);
  // Member Index counted over the class and its ancestors, own members first.
  bool GetMemberByIndex(int32_t classId, int32_t index, TMemberAttributes& attributes) const;
  void Clear();

 private:
  TMelloType AddLocked(std::unique_ptr<TMelloObjectClass>& cls);

  std::mutex writeLock_;
  std::array<std::atomic<TMelloObjectClass*>, kSlots> slots_{};
  std::atomic<int32_t> count_{0};
};

// The one registry of the process.
TMelloObjectClasses& ObjectClasses();

// The class id; 0 (the class stays with the caller) when a class of that
// name exists; -60 when the class has more members than member ids number.
int32_t RegisterObjectClass(std::unique_ptr<TMelloObjectClass>& cls);
void UnregisterObjectClass(std::string_view name);

// "Integer" 1, "Real" 2, "Number" 2, "Time" 4, "Date" 5, "DateTime" 6,
// "String" 3, "Object" 7, "OleObject" 8, "Bit" 10 (case-insensitive), else
// the id of a registered class of that name, 0 when unknown.
TMelloType TypeFromName(std::string_view name);

// Appends one member per declaration: 0; -50 for an unknown result type,
// -177 for more than 18 parameters, the negated parser code for a malformed
// parameter text. Members built before a failure stay.
int16_t BuildMemberTable(std::span<const ScriptFunctionDecl> decls,
                         std::vector<TMemberAttributes>& members);
// The signatures of the built-in routines (word kind 1), in table order,
// built on first use.
const std::vector<TMemberAttributes>& BuiltinRoutineSignatures();

// Member id arithmetic.
constexpr int32_t MemberIdOf(int32_t classId, int32_t member) noexcept {
  return (classId - 1000) * kMembersPerClass + member - 1;
}
constexpr int32_t ClassIdOfMemberId(int32_t memberId) noexcept {
  return memberId / kMembersPerClass + 1000;
}
// 1-based member; 110 for the id of member 0.
constexpr int32_t MemberOfMemberId(int32_t memberId) noexcept {
  return memberId % kMembersPerClass + 1;
}

inline constexpr size_t kMaxObjectPositions = 32766;

// The objects of one session by handle: one instance of every global class,
// made with the table, and the objects the session's code creates. A part
// of the session's interpreter.
class TCvdSessionObjects {
 public:
  // One instance of every registered global class, in class-id order.
  explicit TCvdSessionObjects(uint16_t sessionHandle);
  ~TCvdSessionObjects();
  TCvdSessionObjects(const TCvdSessionObjects&) = delete;
  TCvdSessionObjects& operator=(const TCvdSessionObjects&) = delete;

  // A handle, or 0 when every handle is in use (the instance is freed).
  uint16_t CreateObject(TMelloType classId);
  void FreeObject(int32_t handle);
  bool IsValidHandle(int32_t handle) const noexcept;
  TMelloType ObjectClassId(int32_t handle) const noexcept;
  TMelloObject* GetObject(int32_t handle) const noexcept;
  TMelloObject* FindObjectOfClass(TMelloType classId) const noexcept;
  TMelloType FindClassByName(std::string_view name) const;
  // -133 for a handle that names no object.
  int16_t InvokeMember(int32_t handle, uint16_t member, bool execute, TUserStack& stack);
  int16_t GetMemberProperty(int32_t handle, uint16_t member, bool execute, TUserStack& stack);
  // -133 when the session has no object of the member id's class.
  int16_t CallGlobalMember(int32_t memberId, TUserStack& stack, bool execute);
  uint16_t ObjectOfMember(int32_t memberId) const noexcept;
  bool GetMemberInfo(int32_t memberId, TMemberAttributes& attributes) const;
  bool GetMemberInfoByIndex(TMelloType classId, int32_t index, TMemberAttributes& attributes) const;
  std::string GetObjectErrorText(int32_t handle);

  uint16_t SessionHandle() const noexcept { return session_; }
  size_t ObjectPositions() const noexcept { return objects_.size(); }

 private:
  uint16_t session_;
  std::vector<std::unique_ptr<TMelloObject>> objects_;
};

// What the value operations know of classes: the names of the process's
// registered classes and the classes of one session's objects.
class TCvdObjectClassRegistry final : public TCvdClassRegistry {
 public:
  // Objects outlives the registry.
  explicit TCvdObjectClassRegistry(const TCvdSessionObjects& objects) noexcept
      : objects_(objects) {}
  bool ClassName(TMelloType classId, std::u16string& name) const override;
  TMelloType ClassOfObject(int32_t handle) const override;
  bool InheritsFrom(TMelloType classId, TMelloType ancestor) const override;

 private:
  const TCvdSessionObjects& objects_;
};

// True when Ancestor is 32, false when ClassId is 32, else whether Ancestor
// is found by walking up from ClassId's parent.
bool IsSubclassOf(TMelloType classId, TMelloType ancestor);
// The id of the class named as the class's parent, 0 when none.
TMelloType ParentClassId(TMelloType classId);

}  // namespace cvd
