// The symbol store: creation and system variables, declarations, access by
// number, arrays by number, lookup by name, modules, procedures and scopes.
// The stacking of whole tables and the section codecs are in
// symbol_sections.cpp.
#include "engine/language/symbols/symbol_store.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <typeinfo>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/text/collation.h"
#include "engine/language/values/mello_types.h"

namespace cvd {

namespace {

constexpr std::string_view kDefaultModuleExtension = ".mod";
// A name no variable or procedure has: what a qualified name of an unknown
// module resolves to.
constexpr std::string_view kNoSuchName = "\xFF";

// The mutex and the text sit in function statics, so they are built on first use and do not depend
// on the order in which other static objects are set up.
std::mutex& PathMutex() {
  static std::mutex m;
  return m;
}
// Hands out the shared string itself, so the caller must hold PathMutex for as long as it uses the
// reference.
std::string& PathText() {
  static std::string path;
  return path;
}

// Any dot counts as an extension, wherever it stands: a.b is taken as complete and gets nothing
// appended.
bool HasExtension(std::string_view name) { return name.find('.') != std::string_view::npos; }

// Names are compared byte for byte. The pointer leads into the list and holds only until the list
// grows.
const TCvdLocalVarDef* FindDeclaration(const TCvdDeclarationList& list, std::string_view name) {
  for (const TCvdLocalVarDef& d : list) {
    if (d.Name == name) return &d;
  }
  return nullptr;
}

}  // namespace

void SetEnginePathText(std::string path) {
  std::lock_guard lock(PathMutex());
  PathText() = std::move(path);
}

// Returns a copy made under the lock; a reference would let the text change while the caller reads
// it.
std::string EnginePathText() {
  std::lock_guard lock(PathMutex());
  return PathText();
}

void AddDeclaration(TCvdDeclarationList& list, std::string_view name, const TCvdArrayHeader& header,
                    const TCvdDefinition& definition, uint8_t flags, uint16_t kind, TMelloType type) {
  // The first declaration of a name wins. Compiling the same declaration again changes neither its
  // place in the list nor its type.
  if (FindDeclaration(list, name) != nullptr) return;
  TCvdLocalVarDef& d = list.emplace_back();
  d.Name = name;
  d.Type = type;
  d.Kind = kind;
  d.Flags = flags;
  d.Definition = definition;
  // For the other kinds the header stays as a new entry has it, whatever the caller passed in.
  if (kind == kDeclArray) d.ArrayHeader = header;
}

// ---- Creation and whole-store operations -------------------------------------------

uint64_t TCvdLanguageVariables::NextChangeStamp() noexcept {
  // One counter serves all stores, so two stores cannot hold the same stamp by chance. Relaxed
  // order is enough, because only the uniqueness of the number matters and no other data is
  // published with it.
  static std::atomic<uint64_t> last{0};
  // The first stamp given out is 1, which leaves 0 free to mean no stamp yet in the kept frames.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

TCvdLanguageVariables::TCvdLanguageVariables(TCvdStack& stack, TCvdSorter& sorter)
    : stack_(stack), sorter_(sorter) {
  // Puts a first variable into slot 1 with module 0. Numbers start at 1 and the slot index is the
  // number less one, a rule that holds all through the store.
  variables_.push_back(std::make_unique<TCvdSingleVariable>("T-Eingabe", 0, 0, mtString));
  highestVariable_ = 1;
}

TCvdLanguageVariables::~TCvdLanguageVariables() {
  // Goes through DisposeVariable instead of leaving it to the vector, so that OnFreeObject still
  // hears of the objects held by variables. Whatever that callback uses must therefore outlive the
  // store.
  for (auto& slot : variables_) DisposeVariable(slot);
  for (auto& slot : system_) DisposeVariable(slot);
  // Tables moved aside by state pushes that were never popped.
  for (auto& table : savedVariables_) {
    for (auto& slot : table) DisposeVariable(slot);
  }
}

// Fills the system table in a fixed order. The position is the number: the entry at position i is
// variable kMaxVariables + i, so Zeile, the fourth, is kMaxVariables + 4 and index 4 for
// SetSystemVariable. Inserting an entry in the middle would shift all the later ones.
void TCvdLanguageVariables::InitSystemVariables() {
  auto scalar = [](const char* name, TMelloType type, uint8_t flags) {
    return std::make_unique<TCvdSingleVariable>(name, flags, 0, type);
  };
  auto defined = [](const char* name, std::string code) {
    return std::make_unique<TCvdDefVariable>(name, TCvdDefinition{}, 0, std::move(code));
  };
  Changed();
  system_.clear();
  system_.push_back(scalar("Fehler", mtInteger, kVarReadOnly));
  // DateStr(Today) and TimeStr(Now) as compiled code.
  system_.push_back(defined("heute", std::string("\xC8\x05\x28\xCF\x21\x29", 6)));
  system_.push_back(defined("jetzt", std::string("\xC8\x04\x28\xCF\x22\x29", 6)));
  system_.push_back(scalar("Zeile", mtInteger, kVarReadOnly));
  system_.push_back(scalar("Seite", mtInteger, kVarReadOnly));
  auto path = scalar("CVD-Pfad", mtString, kVarReadOnly);
  // The path is copied at this moment. A later SetEnginePathText does not reach this variable
  // until the table is filled again.
  path->SetText(EnginePathText());
  system_.push_back(std::move(path));
  auto margin = scalar("ToMargin", mtInteger, kVarReadOnly);
  TCvdVariant v;
  SetVariantInteger(v, false, -2);
  // The read-only flag is a mark for callers to test through IsReadOnly; the value is set here
  // although the flag is already on.
  margin->SetValue(v);
  system_.push_back(std::move(margin));
  system_.push_back(scalar("SysBrowser", mtObject, kVarReadOnly));
  system_.push_back(scalar("T-Eingabe", mtString, 0));
}

// Returns the position counted from 1, as GetSystemVariable takes it, and not the variable number,
// which is higher by kMaxVariables.
uint16_t TCvdLanguageVariables::AddSystemVariable(std::unique_ptr<TCvdVariable> variable) {
  Changed();
  system_.push_back(std::move(variable));
  return static_cast<uint16_t>(system_.size());
}

// Empties variables, procedures and the visible list and drops any base or mark. The module
// records and the system variables stay; ClearModules and ClearSystemVariables are there for
// those. The variable made by the constructor goes too, so the next declaration gets number 1.
void TCvdLanguageVariables::Clear() {
  // Each variable is disposed of while its slot still exists, because DisposeVariable reports
  // objects and may move the variable to the spare list.
  for (auto& slot : variables_) DisposeVariable(slot);
  variables_.clear();
  Changed();
  ClearProcedures();
  visibleModules_.clear();
  highestVariable_ = 0;
  currentModule_ = 0;
  localBase_ = kNoNumber;
  mark_ = kNoNumber;
  savedLocalBase_ = -1;
  moduleOnly_ = false;
}

void TCvdLanguageVariables::ClearModules() {
  visibleModules_.clear();
  while (!modules_.empty()) modules_.pop_back();
}

void TCvdLanguageVariables::ClearProcedures() {
  while (!procedures_.empty()) procedures_.pop_back();
}

void TCvdLanguageVariables::ClearSystemVariables() {
  while (!system_.empty()) {
    DisposeVariable(system_.back());
    system_.pop_back();
  }
}

// The one way by which a variable should leave a slot: it marks the aggregate list stale, moves
// the change stamp, reports a held object and then recycles or deletes the variable. The slot is
// empty afterwards but stays in the table, so other numbers do not move. An empty slot is left as
// it is.
void TCvdLanguageVariables::DisposeVariable(std::unique_ptr<TCvdVariable>& slot, uint32_t number) {
  if (!slot) return;
  aggregatesStale_ = true;
  ChangedFrom(number);
  // Only a plain scalar of object type is reported. The report comes first, while the variable
  // still holds the object number.
  if (OnFreeObject && slot->Type == mtObject && VariableKind(slot.get()) == kDeclScalar) {
    TCvdVariant v;
    slot->GetValue(v);
    OnFreeObject(v.ObjectId());
  }
  // The exact type is compared, not a cast: defined variables and statistic functions are also
  // single variables, but DeclareVariable could not reuse them as plain ones.
  if (spare_.size() < kSpareVariables && typeid(*slot) == typeid(TCvdSingleVariable)) {
    auto* single = static_cast<TCvdSingleVariable*>(slot.release());
    // Retire runs before the variable goes on the spare list, so that it does not hold on to its
    // old contents while it waits to be renewed.
    single->Retire();
    spare_.emplace_back(single);
    return;
  }
  slot.reset();
}

// ---- Declarations ---------------------------------------------------------------------

int32_t TCvdLanguageVariables::PlaceVariable(std::unique_ptr<TCvdVariable> variable) {
  aggregatesStale_ = true;
  // While a mark stands a call is declaring its variables: they belong
  // above it, where its local numbers count from once the mark is released
  // and where its end frees them. A free slot below is the caller's.
  uint16_t from = HasLocalBase() ? static_cast<uint16_t>(localBase_ + 1) : 1;
  // With a base of 2 and a mark at 5 the search starts at 6, even if slot 4 is empty. If 5 is also
  // the highest number, the loop does not run and the variable is appended as 6.
  if (mark_ != kNoNumber) from = std::max<uint16_t>(from, static_cast<uint16_t>(mark_ + 1));
  for (uint32_t n = from; n <= highestVariable_; ++n) {
    if (!variables_[n - 1]) {
      ChangedFrom(n);
      variables_[n - 1] = std::move(variable);
      return static_cast<int32_t>(n);
    }
  }
  if (highestVariable_ >= kMaxVariables) return -kErrTooManyVariables;
  ChangedFrom(static_cast<uint32_t>(highestVariable_) + 1);
  variables_.push_back(std::move(variable));
  highestVariable_ = static_cast<uint16_t>(variables_.size());
  return highestVariable_;
}

// The module is stamped before placing, since FindVariableNumber finds a variable only through the
// module it carries. Declaring under the wrong current module would make the name invisible.
int32_t TCvdLanguageVariables::Stamped(std::unique_ptr<TCvdVariable> variable) {
  variable->Module = currentModule_;
  return PlaceVariable(std::move(variable));
}

int32_t TCvdLanguageVariables::DeclareVariable(std::string_view name, bool byReference, TMelloType type) {
  const uint8_t flags = byReference ? kVarReference : 0;
  if (spare_.empty()) return Stamped(std::make_unique<TCvdSingleVariable>(std::string(name), flags, 0, type));
  // A spare variable is taken over in place of a new allocation. Renew must be given every
  // property again, because the object last served under another name and perhaps another type.
  std::unique_ptr<TCvdSingleVariable> variable = std::move(spare_.back());
  spare_.pop_back();
  variable->Renew(name, flags, 0, type);
  return Stamped(std::move(variable));
}

int32_t TCvdLanguageVariables::DeclareArray(std::string_view name, bool byReference,
                                            const TCvdArrayHeader& header, TMelloType elementType) {
  // The array flag is always set here, and IsArrayVariable relies on it instead of looking at the
  // class.
  const uint8_t flags = byReference ? kVarArray | kVarReference : kVarArray;
  return Stamped(std::make_unique<TCvdArrayVariable>(std::string(name), header, flags, 0, elementType));
}

int32_t TCvdLanguageVariables::DeclareConstant(std::string_view name, const TCvdVariant& value) {
  const TMelloType type = value.ValueType();
  // Works as a range test, so it depends on the order of the type constants: those between
  // mtInteger and mtTimeStamp are accepted as constants.
  if (type < mtInteger || type > mtTimeStamp) return -kErrTypeMismatch;
  auto constant = std::make_unique<TCvdSingleVariable>(std::string(name), kVarReadOnly, 0, type);
  const int32_t number = Stamped(std::move(constant));
  // The value is set after placing, by number. This works on a read-only variable because
  // SetVariableValue does not look at the flag.
  if (number > 0) (void)SetVariableValue(static_cast<uint16_t>(number), value);
  return number;
}

int32_t TCvdLanguageVariables::DeclareDefined(std::string_view name, const TCvdDefinition& definition,
                                              std::string_view code) {
  return Stamped(std::make_unique<TCvdDefVariable>(std::string(name), definition, 0, std::string(code)));
}

int32_t TCvdLanguageVariables::DeclareStatistic(std::string_view name, TMelloType type,
                                                const TCvdDefinition& definition) {
  return Stamped(std::make_unique<TCvdStatisticFunction>(std::string(name), definition, 0, type));
}

// Gives a defined variable new code and runs that code once, because the type of such a variable
// is the type of the value it yields. A number that belongs to another kind of variable changes
// nothing.
int16_t TCvdLanguageVariables::RedefineVariable(uint16_t number, std::string_view code) {
  auto* defined = dynamic_cast<TCvdDefVariable*>(GetVariable(number));
  if (defined == nullptr) return 0;
  defined->SetText(code);
  TCvdVariant value;
  uint16_t level = 0;
  if (OnEvaluate) (void)OnEvaluate(defined->Code(), 0, value, level);
  defined->Type = value.ValueType();
  return 0;
}

// Declares a whole list in its order, so that the first entry gets the lowest number when nothing
// below is free. Stops at the first failure and returns its code; 0 means all were declared.
int32_t TCvdLanguageVariables::DeclareFromList(TCvdDeclarationList& list, bool remember) {
  for (TCvdLocalVarDef& d : list) {
    // Bit 0 of the flags marks a parameter by reference. It counts only when numbers are
    // remembered; otherwise the entry becomes an ordinary variable.
    const bool byReference = remember && (d.Flags & 1) != 0;
    int32_t number = 0;
    switch (d.Kind) {
      case kDeclScalar: number = DeclareVariable(d.Name, byReference, d.Type); break;
      case kDeclArray: number = DeclareArray(d.Name, byReference, d.ArrayHeader, d.Type); break;
      case kDeclStatistic: number = DeclareStatistic(d.Name, d.Type, d.Definition); break;
      case kDeclDefined: number = DeclareDefined(d.Name, d.Definition); break;
      default: number = -1;
    }
    if (number < 1) return number;
    // The numbers form a stack with one entry for each running call, the innermost at the back. A
    // recursive call adds its own on top, and PopDeclarationNumbers takes one off at the end.
    if (remember) d.Numbers.push_back(static_cast<uint16_t>(number));
  }
  return 0;
}

// Notes a variable that was just declared in its procedure, so that later calls can declare it
// again from the list, and returns the number by which code refers to it. Without a base, or at or
// below it, the number is not local and comes back unchanged.
int32_t TCvdLanguageVariables::RecordLocalDeclaration(uint16_t procedure, std::string_view name,
                                                      uint16_t number) {
  if (!HasLocalBase() || number <= localBase_) return number;
  const TCvdVariable* variable = GetVariableObject(number);
  if (TCvdMelloProc* proc = GetProcedure(procedure); proc != nullptr && variable != nullptr) {
    TCvdArrayHeader header;
    TCvdDefinition definition{};
    // Header and definition are taken from the variable itself, as the list must hold all that a
    // later declaration needs. Kinds without one of them leave it at its default.
    if (const auto* array = dynamic_cast<const TCvdArrayVariable*>(variable)) header = array->Header();
    if (const auto* scalar = dynamic_cast<const TCvdSingleVariable*>(variable)) definition = scalar->Definition;
    AddDeclaration(proc->Declarations, name, header, definition, variable->Flags, VariableKind(variable),
                   variable->Type);
  }
  // With a base of 10, variable 12 becomes kFirstLocalNumber + 2. AbsoluteNumber turns this back,
  // with whatever base is then in force.
  return (number - localBase_) + kFirstLocalNumber;
}

void TCvdLanguageVariables::AddProcedureDeclaration(uint16_t procedure, std::string_view name,
                                                    const TCvdArrayHeader& header,
                                                    const TCvdDefinition& definition, uint8_t flags,
                                                    uint16_t kind, TMelloType type) {
  if (TCvdMelloProc* proc = GetProcedure(procedure)) {
    AddDeclaration(proc->Declarations, name, header, definition, flags, kind, type);
  }
}

// With a procedure number only the declarations of that procedure count. With 0 the question is
// about the current module, and system variables count as declared as well, because the search
// ends with them.
bool TCvdLanguageVariables::IsDeclared(uint16_t procedure, std::string_view name) {
  if (procedure != 0) {
    const TCvdMelloProc* proc = GetProcedure(procedure);
    return proc != nullptr && FindDeclaration(proc->Declarations, name) != nullptr;
  }
  const bool saved = moduleOnly_;
  // The flag makes FindVariableNumber take the name as it stands, without splitting it at a dot,
  // and look only in the current module. The old value is put back because the caller may have set
  // it already.
  moduleOnly_ = true;
  const bool found = FindVariableNumber(name) != 0;
  moduleOnly_ = saved;
  return found;
}

// Takes ownership in either case: if the number fits no slot, the new variable is destroyed on
// return and 0 comes back. Otherwise the absolute number is returned. An empty slot within range
// may be filled this way too.
uint16_t TCvdLanguageVariables::ReplaceVariable(std::unique_ptr<TCvdVariable> variable, uint16_t number) {
  const uint16_t n = AbsoluteNumber(number);
  std::unique_ptr<TCvdVariable>* slot = nullptr;
  if (n >= 1 && n <= highestVariable_) {
    slot = &variables_[n - 1];
  } else if (n > kMaxVariables && static_cast<size_t>(n - kMaxVariables) <= system_.size()) {
    slot = &system_[n - kMaxVariables - 1];
  }
  if (slot == nullptr) return 0;
  DisposeVariable(*slot);
  *slot = std::move(variable);
  // Set again although DisposeVariable does it, because that does nothing for an empty slot and
  // the new variable may be an aggregate.
  aggregatesStale_ = true;
  Changed();
  return n;
}

// Leaves an empty slot and does not lower the highest number. PlaceVariable can fill the gap
// later, and until then lookups must expect null here.
void TCvdLanguageVariables::FreeVariable(uint16_t number) {
  const uint16_t n = AbsoluteNumber(number);
  if (n >= 1 && n <= highestVariable_) {
    DisposeVariable(variables_[n - 1], n);
  } else if (n > kMaxVariables && static_cast<size_t>(n - kMaxVariables) <= system_.size()) {
    DisposeVariable(system_[n - kMaxVariables - 1]);
  }
}

// ---- Variables by number ----------------------------------------------------------------

uint16_t TCvdLanguageVariables::AbsoluteNumber(uint16_t number) const noexcept {
  if (number < kFirstLocalNumber) return number;
  return static_cast<uint16_t>((number - kFirstLocalNumber) + localBase_);
}

// Takes absolute numbers only. Ordinary variables lie from 1 to the highest number and system
// variables above kMaxVariables. Null comes back for 0, for the gap between the two ranges and for
// an empty slot, so callers have to test the result.
TCvdVariable* TCvdLanguageVariables::GetVariableObject(uint16_t n) const noexcept {
  if (n >= 1 && n <= highestVariable_) return variables_[n - 1].get();
  if (n > kMaxVariables && static_cast<size_t>(n - kMaxVariables) <= system_.size()) return system_[n - kMaxVariables - 1].get();
  return nullptr;
}

TCvdVariable* TCvdLanguageVariables::GetVariable(uint16_t number) const noexcept {
  return GetVariableObject(AbsoluteNumber(number));
}

TMelloType TCvdLanguageVariables::VariableTypeOf(uint16_t absolute) const noexcept {
  const TCvdVariable* v = GetVariableObject(absolute);
  return v != nullptr ? v->Type : 0;
}

// Tells the kind by class. Anything that is not one of the three special classes counts as a
// scalar, so a new variable class needs its own test before the last line.
uint16_t TCvdLanguageVariables::VariableKind(const TCvdVariable* variable) noexcept {
  if (variable == nullptr) return 0;
  if (dynamic_cast<const TCvdArrayVariable*>(variable) != nullptr) return kDeclArray;
  if (dynamic_cast<const TCvdStatisticFunction*>(variable) != nullptr) return kDeclStatistic;
  if (dynamic_cast<const TCvdDefVariable*>(variable) != nullptr) return kDeclDefined;
  return kDeclScalar;
}

bool TCvdLanguageVariables::IsValidVariable(uint16_t number) const noexcept {
  return GetVariable(number) != nullptr;
}

bool TCvdLanguageVariables::IsReadOnly(uint16_t number) const noexcept {
  const TCvdVariable* v = GetVariable(number);
  return v != nullptr && (v->Flags & kVarReadOnly) != 0;
}

bool TCvdLanguageVariables::IsArrayVariable(uint16_t number) const noexcept {
  const TCvdVariable* v = GetVariable(number);
  return v != nullptr && (v->Flags & kVarArray) != 0;
}

bool TCvdLanguageVariables::IsStatisticFunction(uint16_t number) const noexcept {
  return VariableKind(GetVariable(number)) == kDeclStatistic;
}

// Gets a value in one of two ways: a defined variable has its code run through OnEvaluate, any
// other single variable gives what it holds. The level is written only in the first case, so
// callers set it to 0 beforehand.
int16_t TCvdLanguageVariables::EvaluateVariable(uint16_t number, uint8_t mode, TCvdVariant& value,
                                                uint16_t& level) {
  TCvdVariable* v = GetVariable(number);
  if (v == nullptr) return -kErrSyntax;
  // Has to come before AsSingle, because for a defined variable the value comes from running its
  // code and not from what it stores.
  if (auto* defined = v->AsDefined()) {
    level = 0;
    if (!OnEvaluate) return -kErrSyntax;
    return OnEvaluate(defined->Code(), mode, value, level);
  }
  auto* scalar = v->AsSingle();
  // An array has no value of its own; its elements are reached by index.
  if (scalar == nullptr) return -kErrSyntax;
  // Refresh goes before GetValue, so that the value read is the one after refreshing.
  scalar->Refresh();
  scalar->GetValue(value);
  return 0;
}

int16_t TCvdLanguageVariables::EvaluateVariableToBuffer(uint16_t number, uint8_t mode, uint16_t& typeWord,
                                                        std::span<uint8_t, kValueBufferSize> buffer) {
  TCvdVariant value;
  uint16_t level = 0;
  const int16_t rc = EvaluateVariable(number, mode, value, level);
  // On failure neither the type word nor the buffer is touched; the caller must look at the result
  // first.
  if (rc < 0) return rc;
  bool isNull = false;
  VariantToValueBuffer(value, typeWord, buffer, isNull);
  return rc;
}

int16_t TCvdLanguageVariables::EvaluateVariable(uint16_t variableNo, int mode, uint16_t& typeWord,
                                                TCvdVariant& value) {
  uint16_t level = 0;
  const int16_t rc = EvaluateVariable(variableNo, static_cast<uint8_t>(mode), value, level);
  // Filled even after a failure, and then it gives the type of whatever the variant holds at that
  // point. The return code decides whether it means anything.
  typeWord = value.ValueType();
  return rc;
}

int16_t TCvdLanguageVariables::EvaluateVariableOld(uint16_t variableNo, int mode, uint16_t& typeWord,
                                                   std::span<uint8_t, kValueBufferSize> buffer) {
  return EvaluateVariableToBuffer(variableNo, static_cast<uint8_t>(mode), typeWord, buffer);
}

// Reaches single variables only, so an array or an empty slot gives kErrExpected. The read-only
// flag is left to the caller.
int16_t TCvdLanguageVariables::SetVariableValue(uint16_t number, const TCvdVariant& value) {
  auto* scalar = dynamic_cast<TCvdSingleVariable*>(GetVariable(number));
  if (scalar == nullptr) return -kErrExpected;
  // The conversion reports a value that does not fit by throwing. It is turned into an error code
  // here because callers work with codes.
  try {
    scalar->SetValue(value);
  } catch (const std::exception&) {
    return -kErrTypeMismatch;
  }
  return 0;
}

bool TCvdLanguageVariables::GetVariableNameAndType(uint16_t number, std::string& name,
                                                   TMelloType& type) const {
  const TCvdVariable* v = GetVariable(number);
  if (v == nullptr) return false;
  name = v->Name;
  type = v->Type;
  return true;
}

TCvdDefinition TCvdLanguageVariables::GetVariableDefinition(uint16_t number) const {
  const auto* scalar = dynamic_cast<const TCvdSingleVariable*>(GetVariable(number));
  const uint16_t kind = VariableKind(scalar);
  // The cast yields null for arrays and empty slots, and null has kind 0, so the definition is
  // read only from a variable that has one.
  return kind == kDeclDefined || kind == kDeclStatistic ? scalar->Definition : TCvdDefinition{};
}

TCvdVariable* TCvdLanguageVariables::GetSystemVariable(uint16_t index) const noexcept {
  return index >= 1 && index <= system_.size() ? system_[index - 1].get() : nullptr;
}

// The index is the position in the system table, counted from 1 in the order of
// InitSystemVariables. An index outside the table is ignored.
void TCvdLanguageVariables::SetSystemVariable(uint8_t index, int32_t value) {
  TCvdVariable* v = GetSystemVariable(index);
  if (v == nullptr) return;
  TCvdVariant n;
  SetVariantInteger(n, false, value);
  v->SetValue(n);
}

// Searches the separate system table and returns a number above kMaxVariables, which tells it
// apart from ordinary variables. 0 means not found.
uint16_t TCvdLanguageVariables::FindSystemVariable(std::string_view name) const {
  for (size_t i = 0; i < system_.size(); ++i) {
    if (system_[i] && system_[i]->Name == name) return static_cast<uint16_t>(kMaxVariables + i + 1);
  }
  return 0;
}

// Counts slots and not variables, so gaps left by FreeVariable are included. A base of 10 with 14
// as the highest number gives 4. Without a base the whole table counts.
uint16_t TCvdLanguageVariables::LocalVariableCount() const noexcept {
  if (!HasLocalBase() || localBase_ > highestVariable_) return highestVariable_;
  return static_cast<uint16_t>(highestVariable_ - localBase_);
}

// ---- Arrays by number -------------------------------------------------------------------

TCvdArrayVariable* TCvdLanguageVariables::ArrayAt(uint16_t absolute) const noexcept {
  return dynamic_cast<TCvdArrayVariable*>(GetVariableObject(absolute));
}

int32_t TCvdLanguageVariables::GetArrayBound(uint16_t number, int dimension) const {
  const TCvdArrayVariable* a = ArrayAt(AbsoluteNumber(number));
  return a != nullptr ? a->GetBound(dimension) : 0;
}

int64_t TCvdLanguageVariables::GetArrayElementCount(uint16_t number) const {
  const TCvdArrayVariable* a = ArrayAt(AbsoluteNumber(number));
  return a != nullptr ? a->ElementCount() : 0;
}

// The pointer leads into the storage of the array, which keeps ownership. Do not hold it across a
// call that redimensions or frees the array.
std::vector<uint8_t>* TCvdLanguageVariables::GetArrayBuffer(uint16_t number) const {
  TCvdArrayVariable* a = ArrayAt(AbsoluteNumber(number));
  return a != nullptr && a->Storage() != nullptr ? &a->Storage()->Buffer() : nullptr;
}

int32_t TCvdLanguageVariables::GetArrayByteSize(uint16_t number) const {
  const TCvdArrayVariable* a = ArrayAt(AbsoluteNumber(number));
  return a != nullptr ? a->Header().ByteSize : 0;
}

int TCvdLanguageVariables::GetArrayDimensionCount(uint16_t number) const {
  const TCvdArrayVariable* a = ArrayAt(AbsoluteNumber(number));
  return a != nullptr ? a->Header().DimensionCount : 0;
}

int16_t TCvdLanguageVariables::RedimensionArray(uint16_t number, const TCvdArrayVariable::TBounds& bounds) {
  TCvdArrayVariable* a = ArrayAt(AbsoluteNumber(number));
  return a != nullptr ? a->Redimension(bounds) : -kErrExpected;
}

bool TCvdLanguageVariables::StringArrayToList(uint16_t number, std::vector<std::string>& list) const {
  TCvdArrayVariable* a = ArrayAt(AbsoluteNumber(number));
  if (a == nullptr || a->Type != mtString || a->Storage() == nullptr) return false;
  // Cleared only once the array has been accepted, so the caller's list is unchanged when false
  // comes back.
  list.clear();
  for (const std::string& s : a->Storage()->Strings()) {
    // The first empty element ends the list, so the elements a, empty, b give a list with a alone.
    if (s.empty()) break;
    list.push_back(s);
  }
  return true;
}

void TCvdLanguageVariables::ResetArray(uint16_t absolute) {
  if (TCvdArrayVariable* a = ArrayAt(absolute)) a->Reset();
}

void TCvdLanguageVariables::ReadArrayBytes(uint16_t absolute, void* target, size_t count) const {
  TCvdArrayVariable* a = ArrayAt(absolute);
  if (a == nullptr || a->Storage() == nullptr) return;
  const std::vector<uint8_t>& buffer = a->Storage()->Buffer();
  // Copies no more than the array holds. When more is asked for, the rest of the target keeps its
  // old contents, and the caller is not told.
  const size_t n = std::min(count, buffer.size());
  if (n > 0) std::memcpy(target, buffer.data(), n);
}

// Overwrites the array from its start with as many bytes as fit and returns the shortfall as a
// negative number. With 10 bytes for a buffer of 8, 8 are copied and -2 comes back; a source that
// fits gives 0, as does a number that is no array.
int32_t TCvdLanguageVariables::WriteArrayBytes(uint16_t absolute, const void* source, size_t count) {
  TCvdArrayVariable* a = ArrayAt(absolute);
  if (a == nullptr || a->Storage() == nullptr) return 0;
  std::vector<uint8_t>& buffer = a->Storage()->Buffer();
  const size_t n = std::min(count, buffer.size());
  if (n > 0) std::memcpy(buffer.data(), source, n);
  const int64_t rest = static_cast<int64_t>(buffer.size()) - static_cast<int64_t>(count);
  // The shortfall is held at INT32_MIN, so that a very large count does not wrap into a positive
  // result.
  return rest <= 0 ? static_cast<int32_t>(std::max<int64_t>(rest, INT32_MIN)) : 0;
}

int32_t TCvdLanguageVariables::FindIntegerElement(uint16_t absolute, int64_t value) const {
  TCvdArrayVariable* a = ArrayAt(absolute);
  if (a == nullptr || a->Storage() == nullptr) return -1;
  const std::vector<uint8_t>& buffer = a->Storage()->Buffer();
  // Elements are 8 bytes wide and a trailing part is skipped: a buffer of 20 bytes has elements 0
  // and 1, while a third would need 24. The second limit keeps the index within the result type.
  for (size_t i = 0; (i + 1) * 8 <= buffer.size() && i < INT32_MAX; ++i) {
    int64_t e = 0;
    // Copied out because the buffer is an array of bytes; reading it through an integer pointer
    // would break the aliasing rules.
    std::memcpy(&e, buffer.data() + i * 8, 8);
    if (e == value) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TCvdLanguageVariables::FindFloatElement(uint16_t absolute, double value) const {
  TCvdArrayVariable* a = ArrayAt(absolute);
  if (a == nullptr || a->Storage() == nullptr) return -1;
  const std::vector<uint8_t>& buffer = a->Storage()->Buffer();
  for (size_t i = 0; (i + 1) * 8 <= buffer.size() && i < INT32_MAX; ++i) {
    double e = 0;
    std::memcpy(&e, buffer.data() + i * 8, 8);
    // Exact comparison: a value that went through rounding may not be found, and NaN equals
    // nothing, not even itself. Zero and negative zero match each other.
    if (e == value) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TCvdLanguageVariables::FindStringElement(uint16_t absolute, std::string_view text) const {
  TCvdArrayVariable* a = ArrayAt(absolute);
  if (a == nullptr || a->Type != mtString || a->Storage() == nullptr) return -1;
  // The text searched for is cut to 255 bytes before comparing, so only its beginning decides when
  // it is longer.
  const std::string_view wanted = text.substr(0, 255);
  const std::vector<std::string>& strings = a->Storage()->Strings();
  for (size_t i = 0; i < strings.size() && i < INT32_MAX; ++i) {
    // Empty elements are passed over, so a search for an empty text gives -1 even if the array has
    // empty elements.
    if (!strings[i].empty() && strings[i] == wanted) return static_cast<int32_t>(i);
  }
  return -1;
}

int16_t TCvdLanguageVariables::SortArray(bool sort, uint16_t absolute, int32_t n) {
  if (n < 0) return 0;
  TCvdArrayVariable* a = ArrayAt(absolute);
  if (a == nullptr || a->Type != mtString) return kErrTypeMismatch;
  if (!sort) return 0;
  // The count is held to the bound of the first dimension: 50 asked for on an array with bound 20
  // sorts 20.
  return a->SortStrings(sorter_, std::min(n, a->GetBound(1)));
}

// ---- Names and modules ------------------------------------------------------------------

uint16_t TCvdLanguageVariables::Visible(uint16_t number) const noexcept {
  if (HasLocalBase() && number > localBase_) {
    return static_cast<uint16_t>((number - localBase_) + kFirstLocalNumber);
  }
  return number;
}

// Searches the visible modules from the last to the first and, within each, from the highest
// number down, so a newer variable hides an older one of the same name in its module. System
// variables come last and are found only if no visible module has the name.
uint16_t TCvdLanguageVariables::FindVariableNumber(std::string_view name) const {
  // While a mark stands, the variables declared above it stay hidden. With a mark at 5 and 7 as
  // the highest number the search starts at 5; ReleaseMark makes 6 and 7 visible.
  const uint16_t start = std::min<uint16_t>(mark_ != kNoNumber ? mark_ : highestVariable_, highestVariable_);
  uint16_t filter = 0;
  std::string plain;
  if (moduleOnly_) {
    // If the current module is 0, this filter is 0 as well, which means no filter, and all visible
    // modules are searched.
    filter = currentModule_;
    plain = name;
  } else {
    SplitQualifiedName(name, filter, plain);
  }
  for (auto m = visibleModules_.rbegin(); m != visibleModules_.rend(); ++m) {
    if (filter != 0 && filter != *m) continue;
    for (uint16_t n = start; n >= 1; --n) {
      const TCvdVariable* v = variables_[n - 1].get();
      if (v != nullptr && v->Module == *m && v->Name == plain) return Visible(n);
    }
  }
  return FindSystemVariable(name);
}

// Splits at the first dot: lib.a.b asks for a.b in module lib.mod. A name without a dot gives
// module 0, which the searches read as any visible module.
void TCvdLanguageVariables::SplitQualifiedName(std::string_view text, uint16_t& module,
                                               std::string& name) const {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    module = 0;
    name = text;
    return;
  }
  std::string file(text.substr(0, dot));
  file += kDefaultModuleExtension;
  module = FindModuleByFileName(file);
  // For an unknown module the filter is 0 too, which alone would mean every module. The impossible
  // name keeps the search from finding the bare name somewhere else.
  name = module != 0 ? std::string(text.substr(dot + 1)) : std::string(kNoSuchName);
}

// Follows the same order as the search for variables, last module and latest procedure first. A
// procedure in a module that is not visible is not found, even with a qualified name.
uint16_t TCvdLanguageVariables::FindProcedure(std::string_view name) const {
  uint16_t filter = 0;
  std::string plain;
  SplitQualifiedName(name, filter, plain);
  for (auto m = visibleModules_.rbegin(); m != visibleModules_.rend(); ++m) {
    if (filter != 0 && filter != *m) continue;
    for (size_t n = procedures_.size(); n >= 1; --n) {
      const TCvdMelloProc& p = *procedures_[n - 1];
      if (p.Module == *m && p.Name == plain) return static_cast<uint16_t>(n);
    }
  }
  return 0;
}

// Returns the module number, counted from 1, or 0. Of several modules with the same name the first
// one added is found.
uint16_t TCvdLanguageVariables::FindModuleByFileName(std::string_view name) const {
  std::string file(name);
  if (!HasExtension(file)) file += kDefaultModuleExtension;
  for (size_t i = 0; i < modules_.size(); ++i) {
    if (CompareShortText(modules_[i]->Name, file) == 0) return static_cast<uint16_t>(i + 1);
  }
  return 0;
}

// Goes by module file and ignores visibility, unlike FindProcedure. It also takes the first match
// instead of the last and compares names with CompareShortText instead of byte for byte.
uint16_t TCvdLanguageVariables::FindProcedureOfModule(std::string_view fileName,
                                                      std::string_view procedureName) const {
  // Whatever follows the last dot is replaced by the default extension: a.b.txt is looked up as
  // a.b.mod. Without a dot rfind gives npos and the whole name is kept.
  std::string file(fileName.substr(0, fileName.rfind('.')));
  file += kDefaultModuleExtension;
  const uint16_t module = FindModuleByFileName(file);
  if (module == 0) return 0;
  for (size_t i = 0; i < procedures_.size(); ++i) {
    const TCvdMelloProc& p = *procedures_[i];
    if (p.Module == module && CompareShortText(p.Name, procedureName) == 0) return static_cast<uint16_t>(i + 1);
  }
  return 0;
}

// Appends a record and returns its number, which is the position counted from 1. Numbers already
// given out stay valid because records are added only at the end. On failure 0 comes back with the
// error set.
uint16_t TCvdLanguageVariables::AddModule(std::string_view name, std::string_view path, int16_t& error,
                                          uint8_t kind) {
  if (modules_.size() >= kMaxStoredModule) {
    error = kErrOutOfMemory;
    return 0;
  }
  auto rec = std::make_unique<TCvdModuleRec>();
  rec->Name = name.substr(0, 255);
  rec->Path = path.substr(0, 255);
  rec->Kind = kind;
  modules_.push_back(std::move(rec));
  error = 0;
  return static_cast<uint16_t>(modules_.size());
}

TCvdModuleRec* TCvdLanguageVariables::GetModule(uint16_t number) const noexcept {
  return number >= 1 && number <= modules_.size() ? modules_[number - 1].get() : nullptr;
}

void TCvdLanguageVariables::PushU16(uint16_t v) { stack_.Push(&v, sizeof v); }

uint16_t TCvdLanguageVariables::PopU16() {
  uint16_t v = 0;
  stack_.Pop(&v, sizeof v);
  return v;
}

// Pushes the current module, then the list from back to front, then the count. PopVisibleModules
// needs the count first and gets the entries in their original order, so the two must be changed
// together.
void TCvdLanguageVariables::PushVisibleModules() {
  PushU16(currentModule_);
  for (auto m = visibleModules_.rbegin(); m != visibleModules_.rend(); ++m) {
    const uint32_t entry = *m;
    stack_.Push(&entry, sizeof entry);
  }
  const auto count = static_cast<uint32_t>(visibleModules_.size());
  stack_.Push(&count, sizeof count);
}

void TCvdLanguageVariables::PopVisibleModules() {
  uint32_t count = 0;
  stack_.Pop(&count, sizeof count);
  visibleModules_.clear();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t entry = 0;
    stack_.Pop(&entry, sizeof entry);
    visibleModules_.push_back(static_cast<uint16_t>(entry));
  }
  currentModule_ = PopU16();
}

// Saves what was visible on the stack and starts with the new module alone in view. Whatever is
// pushed after this must be popped again before EndModule, or that would read the wrong entries.
// Calls may nest, as for a module that brings in another.
void TCvdLanguageVariables::BeginModule(uint16_t module) {
  PushVisibleModules();
  if (TCvdModuleRec* rec = GetModule(module)) rec->State = kModuleCompiling;
  visibleModules_.assign(1, module);
  currentModule_ = module;
}

void TCvdLanguageVariables::EndModule(const TCvdReportBlock& report,
                                      const std::array<uint8_t, kBlockBSize>& blockB,
                                      const std::array<uint8_t, kBlockCSize>& blockC) {
  // Kept aside because PopVisibleModules puts the outer module back into currentModule_.
  const uint16_t finished = currentModule_;
  if (TCvdModuleRec* rec = GetModule(finished)) {
    rec->Report.Head = report.Head;
    rec->Report.Value = report.Value;
    rec->BlockB = blockB;
    rec->BlockC = blockC;
    rec->State = kModuleCompiled;
  }
  PopVisibleModules();
  // Must follow the pop, because the finished module is to become visible to the outer one, whose
  // list has only just returned.
  InsertVisibleModule(finished);
}

// Places the module just before the last entry, so that the module being compiled stays last and
// is searched first. With 5 in the list, adding 7 and then 8 gives 7, 8, 5, which is searched as
// 5, 8, 7.
void TCvdLanguageVariables::InsertVisibleModule(uint16_t module) {
  if (visibleModules_.empty()) {
    visibleModules_.push_back(module);
  } else {
    visibleModules_.insert(visibleModules_.end() - 1, module);
  }
}

bool TCvdLanguageVariables::IsModuleVisible(uint16_t module) const noexcept {
  return std::find(visibleModules_.begin(), visibleModules_.end(), module) != visibleModules_.end();
}

void TCvdLanguageVariables::TakeVisibleModules(std::vector<uint16_t>& target) {
  target = visibleModules_;
  visibleModules_.clear();
}

void TCvdLanguageVariables::SetVisibleModules(std::vector<uint16_t>&& list) {
  visibleModules_ = std::move(list);
  // Leaves the caller's list empty for certain, whatever the move left in it.
  list.clear();
}

// ---- Procedures ----------------------------------------------------------------------------

TCvdMelloProc* TCvdLanguageVariables::AddProcedure(std::string_view name, int16_t& error) {
  if (procedures_.size() >= kMaxProcedures) {
    error = kErrOutOfMemory;
    return nullptr;
  }
  const uint16_t existing = FindProcedure(name);
  // Only a second procedure of that name in the same module is an error; one in another visible
  // module is allowed and is then hidden by the new one.
  if (existing != 0 && procedures_[existing - 1]->Module == currentModule_) {
    error = kErrDuplicateIdentifier;
    return nullptr;
  }
  auto proc = std::make_unique<TCvdMelloProc>();
  proc->Name = name;
  proc->Module = currentModule_;
  procedures_.push_back(std::move(proc));
  error = 0;
  // The store keeps ownership. The pointer stays good while more procedures are added, since the
  // table holds pointers and the record itself does not move.
  return procedures_.back().get();
}

std::string TCvdLanguageVariables::ProcedureName(uint16_t number) const {
  const TCvdMelloProc* p = GetProcedure(number);
  return p != nullptr ? p->Name : std::string();
}

TMelloType TCvdLanguageVariables::ProcedureResultType(uint16_t number) const {
  const TCvdMelloProc* p = GetProcedure(number);
  return p != nullptr ? p->ResultType : 0;
}

std::string TCvdLanguageVariables::ProcedureParamSignature(uint16_t number) const {
  const TCvdMelloProc* p = GetProcedure(number);
  std::string signature;
  if (p == nullptr) return signature;
  // Parameters are the first declarations of a procedure, with its local variables after them. The
  // smaller count guards the access while the list is still shorter than the number of parameters.
  const size_t count = std::min<size_t>(p->ParameterCount, p->Declarations.size());
  for (size_t i = 0; i < count; ++i) {
    const TCvdLocalVarDef& d = p->Declarations[i];
    const bool byReference = (d.Flags & 1) != 0;
    if (d.Kind == kDeclArray) {
      signature += 'A';
    } else if (d.Type == mtString) {
      // A String parameter gives six characters either way; host
      // applications read the signature in this form.
      signature += "Result";
    } else if (d.Type == mtInteger) {
      // Upper case stands for a value and lower case for a reference. An Integer by value, a Float
      // by reference and an array together give IrA.
      signature += byReference ? 'i' : 'I';
    } else if (d.Type == mtFloat) {
      signature += byReference ? 'r' : 'R';
    } else {
      signature += '?';
    }
  }
  return signature;
}

// ---- Scopes -----------------------------------------------------------------------------------

uint16_t TCvdLanguageVariables::SetMark(uint16_t module) {
  const uint16_t previous = mark_;
  mark_ = highestVariable_;
  currentModule_ = module;
  return previous;
}

// Makes the mark the new base, so the variables declared since SetMark become the locals of the
// call. The old base is returned for RestoreFrame.
uint16_t TCvdLanguageVariables::ReleaseMark() {
  const uint16_t previous = localBase_;
  localBase_ = mark_;
  mark_ = kNoNumber;
  BaseChanged();
  return previous;
}

// Unlike ReleaseMark this leaves the mark in place and keeps the old base in a member. There is
// room for just one, so a second call before ReleaseProcedureVariables would lose the first base.
void TCvdLanguageVariables::EnterLocalScope() {
  savedLocalBase_ = HasLocalBase() ? localBase_ : -1;
  localBase_ = mark_;
  BaseChanged();
}

// Frees everything above the base from the top down: with a base of 10 and 14 variables, 14 to 11
// go. Without a base the whole table is emptied.
void TCvdLanguageVariables::ReleaseLocalVariables() {
  const uint16_t keep = HasLocalBase() ? localBase_ : 0;
  while (variables_.size() > keep) {
    DisposeVariable(variables_.back(), static_cast<uint32_t>(variables_.size()));
    variables_.pop_back();
  }
  // A base above the highest variable leaves empty slots up to it.
  variables_.resize(keep);
  highestVariable_ = keep;
  ChangedFrom(static_cast<uint32_t>(keep) + 1);
}

// The variables go first, since the release is measured from the base that the next line replaces.
void TCvdLanguageVariables::ReleaseProcedureVariables() {
  ReleaseLocalVariables();
  localBase_ = savedLocalBase_ < 0 ? kNoNumber : static_cast<uint16_t>(savedLocalBase_);
  savedLocalBase_ = -1;
  BaseChanged();
}

// Ends a call. The release must use the base of the ending call, so it comes before the caller's
// values are put back.
void TCvdLanguageVariables::RestoreFrame(uint16_t module, uint16_t mark, uint16_t localBase) {
  ReleaseLocalVariables();
  currentModule_ = module;
  mark_ = mark;
  localBase_ = localBase;
  BaseChanged();
}

// Notes the state of the store and raises the floor to the highest variable, so that changes to
// the caller's variables can be told from those of the call. Each mark belongs to one EndFrame,
// innermost first, as the floor is restored from it.
TCvdLanguageVariables::TFrameMark TCvdLanguageVariables::BeginFrame() noexcept {
  const TFrameMark mark{changeStamp_, deepChanges_, frameFloor_, highestVariable_, localBase_};
  frameFloor_ = highestVariable_;
  return mark;
}

void TCvdLanguageVariables::EndFrame(const TFrameMark& mark) noexcept {
  frameFloor_ = mark.Floor;
  // Every variable up to the highest is the one the stamp was taken with
  // and the local numbers count from the same base: what was looked up
  // under the stamp holds again.
  if (deepChanges_ == mark.DeepChanges && highestVariable_ == mark.Highest &&
      variables_.size() == mark.Highest && localBase_ == mark.LocalBase) {
    // Bringing the old stamp back lets the caller go on using what it looked up before the call.
    // If any of the conditions fails, the newer stamp stays and those lookups have to be made
    // again.
    changeStamp_ = mark.Stamp;
  }
}

// Quick entry for a procedure whose variables are all plain scalars by value: they are kept
// between calls and only moved into the table. False means the caller must declare them in the
// usual way; no mark or variable has been placed then. After true, ReleaseKeptMark and
// LeaveKeptFrame must follow with the same call record.
bool TCvdLanguageVariables::EnterKeptFrame(TCvdMelloProc& proc, TKeptCall& call) {
  const size_t n = proc.Declarations.size();
  TCvdKeptFrame* kept = proc.Kept.get();
  // The kept variables are in use by a call still running, as in recursion. The inner call needs
  // variables of its own.
  if (kept != nullptr && kept->Lent) return false;
  // Declarations are only ever added (while the procedure compiles): a
  // frame made for fewer is made again.
  if (kept == nullptr || kept->Made.size() != n) {
    for (const TCvdLocalVarDef& d : proc.Declarations) {
      if (d.Kind != kDeclScalar || (d.Flags & 1) != 0 || !IsScalarVariableType(d.Type)) return false;
    }
    auto made = std::make_unique<TCvdKeptFrame>();
    for (const TCvdLocalVarDef& d : proc.Declarations) {
      auto variable = std::make_unique<TCvdSingleVariable>(d.Name, 0, proc.Module, d.Type);
      // Made remembers the addresses, while ownership in Variables moves to the table and back.
      // LeaveKeptFrame compares the two to see whether its variables are still in place.
      made->Made.push_back(variable.get());
      made->Variables.push_back(std::move(variable));
    }
    proc.Kept = std::move(made);
    kept = proc.Kept.get();
  }
  // The variables must follow directly on the highest number, which the numbering below takes for
  // granted. With a highest number of 10 and three declarations they become 11, 12 and 13.
  if (variables_.size() != highestVariable_ || highestVariable_ + n > kMaxVariables) return false;
  // What may throw comes before anything changes.
  variables_.reserve(highestVariable_ + n);
  for (size_t i = 0; i < n; ++i) {
    TCvdLocalVarDef& d = proc.Declarations[i];
    d.Numbers.reserve(d.Numbers.size() + 1);
    // Each call starts with renewed variables, so no value from the last call shows through.
    kept->Variables[i]->Renew(proc.Module, d.Type);
  }
  const uint64_t callerStamp = changeStamp_;
  call.Frame = BeginFrame();
  call.Module = currentModule_;
  call.LocalBase = localBase_;
  // Changes the current module, which is why call.Module has been noted two lines earlier.
  call.Mark = SetMark(proc.Module);
  call.Base = highestVariable_;
  call.Kept = kept;
  for (size_t i = 0; i < n; ++i) {
    variables_.push_back(std::move(kept->Variables[i]));
    proc.Declarations[i].Numbers.push_back(static_cast<uint16_t>(call.Base + i + 1));
  }
  highestVariable_ = static_cast<uint16_t>(variables_.size());
  kept->Lent = true;
  // The same caller stamp as last time means the table below is unchanged, and the same variables
  // now stand at the same numbers. The stamp of that time is therefore used again, and lookups
  // made under it still hold. Otherwise a new stamp is taken and noted for the next call.
  if (kept->PlacedStamp != 0 && kept->CallerStamp == callerStamp) {
    changeStamp_ = kept->PlacedStamp;
  } else {
    ChangedFrom(static_cast<uint32_t>(call.Base) + 1);
    kept->CallerStamp = callerStamp;
    kept->PlacedStamp = changeStamp_;
    // The stamp for the running body belonged to the old placing; 0 makes ReleaseKeptMark take a
    // new one.
    kept->RunStamp = 0;
  }
  return true;
}

// Does for a kept frame what ReleaseMark does, but reuses the stamp of the last run if nothing has
// changed since the variables were placed. The first run has no such stamp, so it takes a new one
// and leaves it for the next.
void TCvdLanguageVariables::ReleaseKeptMark(TKeptCall& call) noexcept {
  TCvdKeptFrame& kept = *call.Kept;
  // Must be worked out before the mark is cleared below, and before BaseChanged moves the stamp.
  const bool placed = changeStamp_ == kept.PlacedStamp && mark_ == call.Base;
  localBase_ = mark_;
  mark_ = kNoNumber;
  if (placed && kept.RunStamp != 0) {
    changeStamp_ = kept.RunStamp;
    return;
  }
  BaseChanged();
  if (placed) kept.RunStamp = changeStamp_;
}

// Takes the variables out of the table and back into the frame, then restores the caller's module,
// mark and base. If the procedure is gone or has another frame by now, nothing can be kept and all
// variables above the base are disposed of.
void TCvdLanguageVariables::LeaveKeptFrame(TCvdMelloProc* proc, TKeptCall& call) {
  TCvdKeptFrame* kept = proc != nullptr && proc->Kept.get() == call.Kept ? call.Kept : nullptr;
  const size_t n = kept != nullptr ? kept->Made.size() : 0;
  // With a base of 10 and three kept variables this is 13; what the body declared as 14 and up is
  // disposed of first.
  const size_t top = static_cast<size_t>(call.Base) + n;
  // What the call declared above its own variables ends as any variable.
  while (variables_.size() > top) {
    DisposeVariable(variables_.back(), static_cast<uint32_t>(variables_.size()));
    variables_.pop_back();
  }
  bool intact = kept != nullptr && variables_.size() == top;
  // Compares addresses only, so a slot whose variable was replaced or freed during the call is
  // noticed without touching the old object.
  for (size_t i = 0; intact && i < n; ++i) intact = variables_[call.Base + i].get() == kept->Made[i];
  if (intact) {
    for (size_t i = n; i-- > 0;) {
      TCvdSingleVariable* variable = kept->Made[i];
      if (OnFreeObject && variable->Type == mtObject) {
        TCvdVariant value;
        variable->GetValue(value);
        OnFreeObject(value.ObjectId());
      }
      // A number holds nothing to let go of; the next call renews it.
      if (const TMelloType type = variable->Type; type != mtInteger && type != mtFloat) variable->Retire();
      (void)variables_[call.Base + i].release();
      kept->Variables[i].reset(variable);
    }
  } else {
    // Something replaced or took its variables: they end as any variable,
    // and the next call makes the frame afresh.
    while (variables_.size() > call.Base) {
      DisposeVariable(variables_.back(), static_cast<uint32_t>(variables_.size()));
      variables_.pop_back();
    }
  }
  // A base above the highest variable leaves empty slots up to it.
  variables_.resize(call.Base);
  highestVariable_ = call.Base;
  currentModule_ = call.Module;
  mark_ = call.Mark;
  localBase_ = call.LocalBase;
  // The store stands as the frame found it; only where something below
  // changed meanwhile does EndFrame keep a stamp, and it must be new.
  if (deepChanges_ != call.Frame.DeepChanges) BaseChanged();
  if (proc != nullptr) {
    // One number of each declaration is this call's.
    for (size_t i = 0; i < n && i < proc->Declarations.size(); ++i) {
      std::vector<uint16_t>& numbers = proc->Declarations[i].Numbers;
      if (!numbers.empty()) numbers.pop_back();
    }
  }
  if (kept != nullptr) {
    kept->Lent = false;
    // After a disturbed call some of the remembered addresses may lead to deleted variables, so
    // the frame is dropped as a whole.
    if (!intact) proc->Kept.reset();
  }
  // Has to be last: EndFrame compares the highest number, the table size and the base with the
  // state before the call, and these are restored only by the lines above.
  EndFrame(call.Frame);
}

// Takes off the numbers of the innermost call, the counterpart to DeclareFromList with remember
// set. The numbers of outer calls then show again.
void TCvdLanguageVariables::PopDeclarationNumbers(TCvdDeclarationList& list) {
  for (TCvdLocalVarDef& d : list) {
    if (!d.Numbers.empty()) d.Numbers.pop_back();
  }
}

// Lists the absolute numbers of all statistic functions and user aggregates, built only when asked
// for after a change. Placing, replacing and disposing mark the list stale; kept frames need not,
// since they bring in plain scalars only. The reference shows the new contents after the next
// rebuild, so do not change variables while going through it.
const std::vector<uint16_t>& TCvdLanguageVariables::AggregateNumbers() {
  if (aggregatesStale_) {
    aggregates_.clear();
    for (uint16_t n = 1; n <= highestVariable_; ++n) {
      TCvdVariable* v = variables_[n - 1].get();
      if (dynamic_cast<TCvdStatisticFunction*>(v) != nullptr ||
          dynamic_cast<TCvdUserAggregate*>(v) != nullptr)
        aggregates_.push_back(n);
    }
    aggregatesStale_ = false;
  }
  return aggregates_;
}

// Checks the limits and that the highest number agrees with the table size. Empty variable slots
// are allowed, but procedures and modules must all be present, because the searches use their
// records without testing for null.
bool TCvdLanguageVariables::IsConsistent() const {
  if (highestVariable_ > kMaxVariables || variables_.size() != highestVariable_) return false;
  if (procedures_.size() > kMaxProcedures || modules_.size() > kMaxModules) return false;
  const auto present = [](const auto& p) { return p != nullptr; };
  return std::all_of(procedures_.begin(), procedures_.end(), present) &&
         std::all_of(modules_.begin(), modules_.end(), present);
}

}  // namespace cvd
