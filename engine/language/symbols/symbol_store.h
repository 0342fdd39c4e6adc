// TCvdLanguageVariables: the symbol store of one session. It holds every
// variable that exists at a moment (global, module-level, parameters and
// locals of running procedures, constants, defined variables, statistic
// functions, arrays), the tables of modules and procedures, the list of
// visible modules (USES) and the system variables. The compiler declares
// names into it and resolves them to numbers; compiled code refers to
// variables and procedures by number only.
//
// Variable numbers (16-bit):
//   1..8192          ordinary variables (slot of the variable table)
//   8193..8192+n     system variables; system index i is 8192 + i
//   32768 and above  local numbers: (number - 32768) + LocalBase, so that
//                    every activation of a procedure finds its own variables
//   0                no variable
//
// Invariants (IsConsistent checks them):
//   1. HighestVariable <= 8192, ProcedureCount <= 5000, ModuleCount <= 500;
//      each table holds exactly that many entries (they grow as they fill).
//   2. Every procedure and module entry exists; a variable slot may be empty.
//   3. Each declaration's number stack holds one entry per running
//      activation of its procedure.
//
// Module states: 0 declared (AddModule), 1 being compiled (BeginModule),
// 2 compiled (EndModule, or loaded).
//
// Names of variables, procedures and declarations are raw bytes compared
// exactly; module names compare with the engine's collating compare without
// regard to case. Module numbers are 16-bit here; the stored sections hold 8
// bits, so a 256th module is refused (error 99) rather than lost.
//
// Results: numbers are returned as non-negative values, failures as negated
// engine error codes; operations with an out-parameter name it.
//
// Not thread-safe: one store per session, used by that session's thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/variant.h"
#include "engine/language/symbols/variable_objects.h"

namespace cvd {

class TCvdBookmarkList;
struct TCvdRamFile;

// ---- Limits and numbers ----------------------------------------------------------

inline constexpr uint16_t kMaxVariables = 8192;
inline constexpr uint16_t kMaxProcedures = 5000;
inline constexpr uint16_t kMaxModules = 500;
// The stored sections keep module numbers in one byte.
inline constexpr uint16_t kMaxStoredModule = 255;
inline constexpr uint16_t kFirstLocalNumber = 32768;
inline constexpr uint16_t kNoNumber = 65535;

// ---- Declarations ----------------------------------------------------------------

enum : uint16_t { kDeclScalar = 1, kDeclArray = 2, kDeclStatistic = 3, kDeclDefined = 4 };

// A declared variable of a procedure or module, re-created at every call.
struct TCvdLocalVarDef {
  std::string Name;
  TMelloType Type = 0;
  uint16_t Kind = 0;
  uint8_t Flags = 0;  // bit 0: by reference
  TCvdDefinition Definition{};
  // The absolute numbers made from this declaration by running activations,
  // the latest last.
  std::vector<uint16_t> Numbers;
  TCvdArrayHeader ArrayHeader{};  // kind 2 only
};

using TCvdDeclarationList = std::vector<TCvdLocalVarDef>;

// Appends a declaration unless List holds one of exactly that name; the
// array header is kept for kind 2 only.
void AddDeclaration(TCvdDeclarationList& list, std::string_view name, const TCvdArrayHeader& header,
                    const TCvdDefinition& definition, uint8_t flags, uint16_t kind, TMelloType type);

// ---- Modules and procedures ------------------------------------------------------

inline constexpr size_t kReportHeadSize = 24;
inline constexpr size_t kReportBlockSize = 48;
inline constexpr size_t kBlockBSize = 36;
inline constexpr size_t kBlockCSize = 540;

// The block the module compiler hands over when a module ends: its own 24
// bytes, then one value. Stored form (48 bytes, little-endian):
//   OFFSET SIZE DESCRIPTION
//   0      24   Head, as the module compiler gave it
//   24     2    value tag
//   26     2    zero
//   28     4    Extra (object id, packed date, ...)
//   32     8    Data (number, ticks, day number, ...)
//   40     8    zero
// Tags whose payload is held by reference (3 text, 8 automation object,
// 9 list, 11 blob) keep only the tag: everything after it is zero and they
// load as the empty value of their type. No address is ever stored.
struct TCvdReportBlock {
  std::array<uint8_t, kReportHeadSize> Head{};
  TCvdVariant Value;
};

void EncodeReportBlock(const TCvdReportBlock& block, std::span<uint8_t, kReportBlockSize> out);
TCvdReportBlock DecodeReportBlock(std::span<const uint8_t, kReportBlockSize> in);

enum : uint8_t { kModulePlain = 0, kModuleClass = 1, kModuleJob = 2 };
enum : uint8_t { kModuleDeclared = 0, kModuleCompiling = 1, kModuleCompiled = 2 };

struct TCvdModuleRec {
  std::string Name;  // file name without directory, with extension
  std::string Path;
  uint8_t Kind = kModulePlain;
  TCvdReportBlock Report;
  std::array<uint8_t, kBlockBSize> BlockB{};
  std::array<uint8_t, kBlockCSize> BlockC{};
  TCvdDeclarationList Declarations;  // module-level variables
  uint8_t State = kModuleDeclared;
};

// The variables of a procedure whose declarations are all by-value
// scalars, made once and lent to each call that is not inside another call
// of the same procedure (TCvdLanguageVariables::EnterKeptFrame). The stamps
// are those the store had when the variables were last put in place: a
// call that finds the caller's stamp of last time puts the same objects in
// the same slots, so the look-ups of the callee's code made then hold.
struct TCvdKeptFrame {
  std::vector<std::unique_ptr<TCvdSingleVariable>> Variables;
  // The objects as made, in declaration order; Variables owns each while
  // no call has it.
  std::vector<TCvdSingleVariable*> Made;
  bool Lent = false;
  uint64_t CallerStamp = 0;
  uint64_t PlacedStamp = 0;
  uint64_t RunStamp = 0;
};

struct TCvdMelloProc {
  uint16_t Flags = 0;  // bit 0: compiled with strict types
  std::string Name;
  uint16_t Module = 0;
  uint32_t CodePosition = 0;
  uint16_t ParameterCount = 0;
  TMelloType ResultType = 0;  // 0: no result
  TCvdDeclarationList Declarations;  // parameters in order, then locals
  // Made at the first call that can use it.
  std::unique_ptr<TCvdKeptFrame> Kept;

  bool GetStrictTypes() const noexcept { return (Flags & 1) != 0; }
  void SetStrictTypes(bool on) noexcept { Flags = static_cast<uint16_t>(on ? Flags | 1 : Flags & ~1); }
};

// The engine's path text, the initial value of "CVD-Pfad"; set by the host
// once at start-up.
void SetEnginePathText(std::string path);
std::string EnginePathText();

// ---- The store ---------------------------------------------------------------------

class TCvdLanguageVariables final : public TCvdVariables {
 public:
  // (object id) when a scalar of type 7 is freed.
  using TFreeObjectHook = std::function<void(int32_t objectId)>;
  // (code, mode, out value, out dependency level) -> 0 or a negated engine
  // error code.
  using TEvaluateHook =
      std::function<int16_t(std::string_view code, uint8_t mode, TCvdVariant& value, uint16_t& level)>;

  // Empty tables, no local base, no mark; variable 1 "T-Eingabe" (String).
  // REQUIRES: Stack and Sorter outlive the store.
  TCvdLanguageVariables(TCvdStack& stack, TCvdSorter& sorter);
  void ListParts(TCvdEngineParts& parts) override { parts.Add<TCvdLanguageVariables>(*this); }
  ~TCvdLanguageVariables() override;
  TCvdLanguageVariables(const TCvdLanguageVariables&) = delete;
  TCvdLanguageVariables& operator=(const TCvdLanguageVariables&) = delete;

  TFreeObjectHook OnFreeObject;
  TEvaluateHook OnEvaluate;

  // ---- whole store ----
  // System variables 1..9 ("Fehler" .. "T-Eingabe").
  void InitSystemVariables();
  // Appends after the last system variable; its system index.
  uint16_t AddSystemVariable(std::unique_ptr<TCvdVariable> variable);
  // Frees the variables and procedures and empties the visible modules;
  // modules and system variables stay.
  void Clear();
  void ClearModules();
  void ClearProcedures();
  void ClearSystemVariables();

  // ---- declarations ----
  // The first empty slot from LocalBase + 1 up to HighestVariable, else the
  // next one: the number, or -53 (the object is freed, the tables stay).
  // The declaring operations stamp the variable with CurrentModule first.
  int32_t PlaceVariable(std::unique_ptr<TCvdVariable> variable);
  int32_t DeclareVariable(std::string_view name, bool byReference, TMelloType type);
  int32_t DeclareArray(std::string_view name, bool byReference, const TCvdArrayHeader& header,
                       TMelloType elementType);
  // Read-only scalar of the value's type (1..6, else -44).
  int32_t DeclareConstant(std::string_view name, const TCvdVariant& value);
  int32_t DeclareDefined(std::string_view name, const TCvdDefinition& definition,
                         std::string_view code = {});
  int32_t DeclareStatistic(std::string_view name, TMelloType type, const TCvdDefinition& definition);
  // Replaces a defined variable's code and evaluates it once (mode 0) to
  // learn its type. Always 0.
  int16_t RedefineVariable(uint16_t number, std::string_view code);
  // One variable per declaration, in order; 0 or the first result below 1.
  int32_t DeclareFromList(TCvdDeclarationList& list, bool remember);
  int32_t RecordLocalDeclaration(uint16_t procedure, std::string_view name, uint16_t number);
  void AddProcedureDeclaration(uint16_t procedure, std::string_view name, const TCvdArrayHeader& header,
                               const TCvdDefinition& definition, uint8_t flags, uint16_t kind,
                               TMelloType type);
  bool IsDeclared(uint16_t procedure, std::string_view name);
  // Frees the variable of Number and puts Variable in its slot; the
  // absolute number (0 when Number names no slot; Variable is freed).
  uint16_t ReplaceVariable(std::unique_ptr<TCvdVariable> variable, uint16_t number);
  void FreeVariable(uint16_t number);

  // ---- variables by number ----
  uint16_t AbsoluteNumber(uint16_t number) const noexcept;
  TCvdVariable* GetVariable(uint16_t number) const noexcept;
  TCvdVariable* GetVariableObject(uint16_t absolute) const noexcept;
  TMelloType VariableTypeOf(uint16_t absolute) const noexcept;
  static uint16_t VariableKind(const TCvdVariable* variable) noexcept;
  bool IsValidVariable(uint16_t number) const noexcept;
  bool IsReadOnly(uint16_t number) const noexcept;
  bool IsArrayVariable(uint16_t number) const noexcept;
  bool IsStatisticFunction(uint16_t number) const noexcept;
  // 0 or a negated engine error code (-25 for an array or an empty slot).
  int16_t EvaluateVariable(uint16_t number, uint8_t mode, TCvdVariant& value, uint16_t& level);
  int16_t EvaluateVariableToBuffer(uint16_t number, uint8_t mode, uint16_t& typeWord,
                                   std::span<uint8_t, kValueBufferSize> buffer);
  // 0; -44 when the scalar refuses the value; -56 for no scalar.
  int16_t SetVariableValue(uint16_t number, const TCvdVariant& value);
  bool GetVariableNameAndType(uint16_t number, std::string& name, TMelloType& type) const;
  TCvdDefinition GetVariableDefinition(uint16_t number) const;
  TCvdVariable* GetSystemVariable(uint16_t index) const noexcept;
  static uint16_t SystemVariableNumber(uint16_t index) noexcept { return kMaxVariables + index; }
  void SetSystemVariable(uint8_t index, int32_t value);
  uint16_t FindSystemVariable(std::string_view name) const;
  uint16_t HighestVariableNo() const noexcept { return highestVariable_; }
  uint16_t VariableCount() const noexcept { return highestVariable_; }
  uint16_t LocalVariableCount() const noexcept;
  uint16_t SystemVariableCount() const noexcept { return static_cast<uint16_t>(system_.size()); }

  // ---- arrays by number (the first group translates local numbers) ----
  int32_t GetArrayBound(uint16_t number, int dimension) const;
  int64_t GetArrayElementCount(uint16_t number) const;
  std::vector<uint8_t>* GetArrayBuffer(uint16_t number) const;
  int32_t GetArrayByteSize(uint16_t number) const;
  int GetArrayDimensionCount(uint16_t number) const;
  int16_t RedimensionArray(uint16_t number, const TCvdArrayVariable::TBounds& bounds);
  // The texts of a String array in buffer order up to the first empty slot;
  // false for any other variable.
  bool StringArrayToList(uint16_t number, std::vector<std::string>& list) const;
  void ResetArray(uint16_t absolute);
  void ReadArrayBytes(uint16_t absolute, void* target, size_t count) const;
  int32_t WriteArrayBytes(uint16_t absolute, const void* source, size_t count);
  int32_t FindIntegerElement(uint16_t absolute, int64_t value) const;
  int32_t FindFloatElement(uint16_t absolute, double value) const;
  int32_t FindStringElement(uint16_t absolute, std::string_view text) const;
  int16_t SortArray(bool sort, uint16_t absolute, int32_t n);

  // ---- names and modules ----
  uint16_t FindVariable(std::string_view name) const { return FindVariableNumber(name); }
  uint16_t FindVariableNumber(std::string_view name) const;
  uint16_t FindProcedure(std::string_view name) const;
  uint16_t FindModuleByFileName(std::string_view name) const;
  uint16_t FindProcedureOfModule(std::string_view fileName, std::string_view procedureName) const;
  void SplitQualifiedName(std::string_view text, uint16_t& module, std::string& name) const;
  // The new module's number; 0 with Error 99 when no more fit.
  uint16_t AddModule(std::string_view name, std::string_view path, int16_t& error, uint8_t kind);
  TCvdModuleRec* GetModule(uint16_t number) const noexcept;
  TCvdModuleRec* CurrentModuleRecord() const noexcept { return GetModule(currentModule_); }
  void BeginModule(uint16_t module);
  void EndModule(const TCvdReportBlock& report, const std::array<uint8_t, kBlockBSize>& blockB,
                 const std::array<uint8_t, kBlockCSize>& blockC);
  void AddVisibleModule(uint16_t module) { visibleModules_.push_back(module); }
  void InsertVisibleModule(uint16_t module);
  bool IsModuleVisible(uint16_t module) const noexcept;
  void ClearVisibleModules() noexcept { visibleModules_.clear(); }
  void TakeVisibleModules(std::vector<uint16_t>& target);
  void SetVisibleModules(std::vector<uint16_t>&& list);
  const std::vector<uint16_t>& VisibleModules() const noexcept { return visibleModules_; }
  uint16_t ModuleCount() const noexcept { return static_cast<uint16_t>(modules_.size()); }
  uint16_t CurrentModule() const noexcept { return currentModule_; }
  void SetCurrentModule(uint16_t module) noexcept { currentModule_ = module; }
  void SetModuleOnly(bool on) noexcept { moduleOnly_ = on; }
  bool ModuleOnly() const noexcept { return moduleOnly_; }

  // ---- procedures ----
  // A new entry of the current module (Error 0); null with Error 99 when
  // 5000 exist, or 71 when the current module has a procedure of that name.
  TCvdMelloProc* AddProcedure(std::string_view name, int16_t& error);
  // Inline: every call looks its procedure up more than once.
  TCvdMelloProc* GetProcedure(uint16_t number) const noexcept {
    return number >= 1 && number <= procedures_.size() ? procedures_[number - 1].get() : nullptr;
  }
  uint16_t ProcedureCount() const noexcept { return static_cast<uint16_t>(procedures_.size()); }
  std::string ProcedureName(uint16_t number) const;
  TMelloType ProcedureResultType(uint16_t number) const;
  std::string ProcedureParamSignature(uint16_t number) const;

  // ---- scopes ----
  uint16_t SetMark(uint16_t module);
  uint16_t ReleaseMark();
  void EnterLocalScope();
  void ReleaseLocalVariables();
  void ReleaseProcedureVariables();
  void RestoreFrame(uint16_t module, uint16_t mark, uint16_t localBase);
  static void PopDeclarationNumbers(TCvdDeclarationList& list);
  uint16_t Mark() const noexcept { return mark_; }
  uint16_t LocalBase() const noexcept { return localBase_; }
  int32_t SavedLocalBase() const noexcept { return savedLocalBase_; }

  // ---- state stacking (engine stack, LIFO) ----
  void PushVariableState() override;
  void PopVariableState() override;
  void PushModuleState();
  void PopModuleState();
  void BeginNestedCompile();
  void EndNestedCompile();

  // ---- sections of compiled program files ----
  // 0; -99 when a module number does not fit its byte; -3 when the RAM
  // file cannot take the bytes.
  int16_t SaveModules(TCvdRamFile& file) const;
  int16_t SaveVariables(TCvdRamFile& file) const;
  int16_t SaveProcedures(TCvdRamFile& file) const;
  // 0, or -2 for a section that cannot be read (nothing changes then).
  int16_t LoadModules(TCvdRamFile& file);
  int16_t LoadVariables(TCvdRamFile& file);
  int16_t LoadProcedures(TCvdRamFile& file);

  // ---- the seam ----
  int16_t EvaluateVariable(uint16_t variableNo, int mode, uint16_t& typeWord,
                           TCvdVariant& value) override;
  int16_t EvaluateVariableOld(uint16_t variableNo, int mode, uint16_t& typeWord,
                              std::span<uint8_t, kValueBufferSize> buffer) override;

  // ---- aggregates ----
  // The numbers of the statistic functions and user aggregates among
  // 1..HighestVariable, ascending. Grouped evaluation asks for them once per
  // record, so the list is kept and rebuilt only after the variable table
  // changed, instead of a scan over every slot each time.
  const std::vector<uint16_t>& AggregateNumbers();
  // Raised while aggregates accumulate, so that an aggregate's argument
  // that runs a record loop does not accumulate a second time.
  uint16_t AggregationCounter = 0;

  // Changes whenever a number may name another variable object than before
  // (a variable declared, removed or replaced, a table or the local base
  // moved). Stamps are unique in the process, never 0, so a reader that
  // kept numbers resolved under one stamp may keep them while it holds,
  // whatever store it came from.
  uint64_t ChangeStamp() const noexcept { return changeStamp_; }

  // A procedure call's bracket around the store. A call declares its
  // variables above the caller's and frees them again, which changes the
  // stamp twice, so every look-up cached by the caller's code would be made
  // again after each call. EndFrame gives the stamp of BeginFrame back when
  // the call left the store as it found it: the same highest variable and
  // local base, and no variable at or below the caller's highest declared,
  // freed or replaced meanwhile (nor any other change of the whole store).
  // Brackets nest; each is ended once, innermost first.
  struct TFrameMark {
    uint64_t Stamp = 0;
    uint64_t DeepChanges = 0;
    uint32_t Floor = 0;
    uint16_t Highest = 0;
    uint16_t LocalBase = 0;
  };
  TFrameMark BeginFrame() noexcept;
  void EndFrame(const TFrameMark& mark) noexcept;

  // A call of a procedure on its kept variables (TCvdKeptFrame), in place
  // of SetMark, DeclareFromList, ReleaseMark and RestoreFrame: the same
  // variables in the same slots with the same numbers pushed on the
  // declarations, but nothing allocated or named anew per call.
  // EnterKeptFrame answers false, the store as it was, when the procedure has
  // a declaration other than a by-value scalar or is running already (a
  // recursion takes the general way). Otherwise the frame's bracket is
  // begun, the mark set, and each variable stands above every other at its
  // type's empty value. ReleaseKeptMark then moves the local base to them;
  // LeaveKeptFrame (also where ReleaseKeptMark was not reached) frees
  // whatever the call declared above them, takes them back and restores
  // the caller's scope.
  struct TKeptCall {
    TFrameMark Frame;
    uint16_t Module = 0;
    uint16_t Mark = 0;
    uint16_t LocalBase = 0;
    uint16_t Base = 0;
    TCvdKeptFrame* Kept = nullptr;
  };
  bool EnterKeptFrame(TCvdMelloProc& proc, TKeptCall& call);
  void ReleaseKeptMark(TKeptCall& call) noexcept;
  // Proc: the procedure as looked up again when the call ends; where it is
  // not the one entered (null), its variables end as any variable.
  void LeaveKeptFrame(TCvdMelloProc* proc, TKeptCall& call);

  bool IsConsistent() const;

 private:
  using TVariableTable = std::vector<std::unique_ptr<TCvdVariable>>;
  using TProcedureTable = std::vector<std::unique_ptr<TCvdMelloProc>>;
  using TModuleTable = std::vector<std::unique_ptr<TCvdModuleRec>>;
  struct TSavedModules {
    TModuleTable Modules;
    TProcedureTable Procedures;
    std::vector<uint16_t> Visible;
  };

  int32_t Stamped(std::unique_ptr<TCvdVariable> variable);
  // Number: the slot's absolute number, 0 when unknown or a system variable.
  void DisposeVariable(std::unique_ptr<TCvdVariable>& slot, uint32_t number = 0);
  TCvdArrayVariable* ArrayAt(uint16_t absolute) const noexcept;
  bool HasLocalBase() const noexcept { return localBase_ != kNoNumber; }
  uint16_t Visible(uint16_t number) const noexcept;
  void PushVisibleModules();
  void PopVisibleModules();
  void PushU16(uint16_t v);
  uint16_t PopU16();

  TCvdStack& stack_;
  TCvdSorter& sorter_;
  TModuleTable modules_;
  std::vector<uint16_t> visibleModules_;
  uint16_t currentModule_ = 0;
  TProcedureTable procedures_;
  TVariableTable variables_;  // slot n - 1 holds variable n; size HighestVariable
  TVariableTable system_;
  uint16_t highestVariable_ = 0;
  uint16_t localBase_ = kNoNumber;
  int32_t savedLocalBase_ = -1;
  bool moduleOnly_ = false;
  uint16_t mark_ = kNoNumber;
  // What the state pushes moved off the tables; their counts and numbers go
  // to the engine stack in the same order.
  std::vector<TVariableTable> savedVariables_;
  std::vector<TSavedModules> savedModules_;
  std::vector<uint16_t> aggregates_;
  bool aggregatesStale_ = true;
  uint64_t changeStamp_ = NextChangeStamp();
  // Plain scalars whose variables ended, declared again before any new one
  // is made (TCvdSingleVariable::Renew): a procedure call's parameters and
  // locals then cost no allocation. At most kSpareVariables.
  static constexpr size_t kSpareVariables = 64;
  std::vector<std::unique_ptr<TCvdSingleVariable>> spare_;

  // The highest variable when the innermost frame began; changes from
  // above it are the frame's own. Outside every frame nothing reads the
  // count below.
  uint32_t frameFloor_ = 0;
  // Changes a frame cannot undo, counted so that EndFrame sees them.
  uint64_t deepChanges_ = 0;

  static uint64_t NextChangeStamp() noexcept;
  // Anything may name another variable now.
  void Changed() noexcept {
    changeStamp_ = NextChangeStamp();
    ++deepChanges_;
  }
  // Only variables from Lowest up changed (an absolute number, 0 for
  // unknown).
  void ChangedFrom(uint32_t lowest) noexcept {
    changeStamp_ = NextChangeStamp();
    if (lowest <= frameFloor_) ++deepChanges_;
  }
  // Only the local base moved; EndFrame checks that it came back.
  void BaseChanged() noexcept { changeStamp_ = NextChangeStamp(); }
};

}  // namespace cvd
