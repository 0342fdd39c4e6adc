// The module API: the table of compilers by session of each host and the
// flat calls on top of it.
//
// Divisions, in order: the table and its entries; shared helpers (session
// calls, cursor lists, code blocks, output texts, the run context); the
// statement runner; programs; runs; the debugger; procedures; classes and
// objects; hooks.
//
// Table entries (one per session handle, index handle - 1):
//   empty     no compiler
//   live      Compiler and Runner made for Session/Services, which are
//             the session's current ones
//   stale     the handle's session closed, or the handle names another
//             session now: set aside on the next lookup (StaleEntries),
//             never destroyed, since its destructor would reach into the
//             closed session's freed services
// Transitions: GetCompiler (empty -> live, stale -> set aside -> live),
// FreeCompiler (live -> empty).
#include "engine/language/runtime/runtime_language.h"
#include "modules/api/module_api.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/services.h"
#include "engine/language/compiler/module_coder.h"
#include "engine/language/interpreter/module_solver.h"
#include "engine/language/runtime/statement_calls.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/mello_types.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/core/local_session.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/field_variant.h"
#include "engine/storage/record/value_types.h"
#include "modules/compiler/module_compiler.h"
#include "modules/jobs/job_rules.h"
#include "modules/jobs/job_run.h"
#include "modules/printout/print_out.h"
#include "modules/runtime/module_runner.h"
#include "modules/runtime/program_build.h"
#include "modules/runtime/program_file.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd {

// ==== the table =========================================================================

namespace {

// The cap covers the quotes that GetVariable puts around strings, and it applies before the
// caller's own buffer size does.
constexpr size_t kMaxValueText = 255;
// RegisterClass cuts longer names to this length instead of refusing them.
constexpr size_t kMaxClassName = 255;
// The width of the 32-bit count in front of both kinds of input: a cursor list has it before the
// address the pointer names, a code block has it as its own first bytes.
constexpr size_t kLengthBytes = 4;
// EvaluateCompiled asks with this level whether a type carries a null byte and then writes the
// value with it. Both steps must use the same level, or size and layout would disagree.
constexpr int kFieldLevel = kNewestTableLevel;
// The upper bound for a value handed out by EvaluateCompiled, null byte included; longer strings
// are cut to fit.
constexpr int32_t kMaxFieldSize = 32767;

// What one session handle owns. Session and Services are borrowed pointers, and together they
// serve as the entry's identity: when either differs from the handle's present one, the entry is
// stale. Runner is built on *Compiler and stands after it, so the default destruction order takes
// Runner down first.
struct TEntry {
  TCvdLocalSession* Session = nullptr;
  TCvdServices* Services = nullptr;
  std::unique_ptr<TCvdCompiler> Compiler;
  std::unique_ptr<TCvdModuleRunner> Runner;
  // Set while code this API started runs: the ExtMode of host dispatch.
  bool ApiRunning = false;
};

// The entries of closed sessions, of every host: they outlive the hosts,
// since what they point into is gone and their destructors would reach it.
// Never destroyed.
std::vector<std::unique_ptr<TEntry>>& StaleEntries() {
  // The vector is allocated with new and held by a static pointer, so no destructor runs for it at
  // program exit either.
  static auto* stale = new std::vector<std::unique_ptr<TEntry>>;
  return *stale;
}

// The job runner a new host starts with. It turns a TCvdJobRequest into the arguments of
// jobs::RunJob and hands back that call's engine error unchanged; RunJob of the module API
// translates it into an API code.
int16_t RunStandardJob(const TCvdJobRequest& request) {
  if (request.Runner == nullptr) return kErrNotSupported;
  jobs::TJobOutput output;
  // An empty name skips the path conversion and leaves the output's own default in place.
  if (!request.OutputFile.empty()) output.OutputFile = os::NativePath(request.OutputFile);
  std::string ext;
  // The extension runs from the last dot to the end and is lowered, so "out/Report.HTM" gives
  // ".htm" and selects HTML. A name without a dot leaves ext empty.
  if (const size_t dot = request.OutputFile.rfind('.'); dot != std::string_view::npos) {
    // std::tolower is defined for unsigned char values only, so a char above 127 has to be cast
    // before the call.
    for (const char c : request.OutputFile.substr(dot)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  output.OutputKind = ext == ".htm" || ext == ".html" ? printout::kFileFormatHtml : 0;
  output.Hooks = request.Hooks;
  std::string jobFile(request.JobFile);
  return jobs::RunJob(request.Compiler, *request.Runner, jobFile, output, request.PauseAtStart, &request.Context);
}

}  // namespace

// The slot index is the session handle minus 1. Entries are held by pointer, so a TEntry keeps its
// address when the vector grows while a caller still holds what EntryOf returned.
struct TCvdModuleHost::TSessions {
  std::vector<std::unique_ptr<TEntry>> Entries;
};

// JobRunner starts out as the standard runner but remains a plain member that can be replaced; the
// API's RunJob tests it for empty before calling it.
TCvdModuleHost::TCvdModuleHost() : JobRunner(RunStandardJob), sessions_(std::make_unique<TSessions>()) {}

// Sorts the entries before the table goes: those whose session is still open are destroyed
// normally together with sessions_, the others are moved to StaleEntries and so escape
// destruction.
TCvdModuleHost::~TCvdModuleHost() {
  for (std::unique_ptr<TEntry>& slot : sessions_->Entries) {
    if (!slot) continue;
    // slot is a reference into the vector's contiguous storage, so its distance from data() is the
    // index: the third slot has distance 2 and belongs to handle 3.
    const api::TSessionRoute route = api::RouteSession(static_cast<int32_t>(&slot - sessions_->Entries.data() + 1));
    // HasServices is asked before Services() is called. The address of the services is compared as
    // well, because an equal session pointer alone does not show that the entry's services still
    // exist.
    const bool live = route.Local == slot->Session && route.Local != nullptr && route.Local->HasServices() &&
                      &route.Local->Services() == slot->Services;
    // The move leaves a null slot behind, so the later destruction of sessions_ finds nothing to
    // do there.
    if (!live) StaleEntries().push_back(std::move(slot));
  }
}

namespace {

// The host of the engine Session was opened on; nullptr without one.
TCvdModuleHost* HostOf(const TCvdLocalSession& session) {
  return FindEnginePart<TCvdModuleHost>(session.Services().Engine());
}

// The live entry of an open local session, made on first use; nullptr when
// the session is not open (or not local) or its engine has no host.
TEntry* EntryOf(int32_t handle) {
  // The lookup behind nearly every call here. It resolves the handle, finds the host, sets a stale
  // entry aside and makes a new one when the slot is empty, so a caller gets either a matching
  // entry or nullptr.
  const api::TSessionRoute route = api::RouteOpenSession(handle);
  if (route.Route != api::TRoute::Local || route.Local == nullptr || !route.Local->HasServices())
    return nullptr;
  TCvdModuleHost* host = HostOf(*route.Local);
  if (host == nullptr) return nullptr;
  std::vector<std::unique_ptr<TEntry>>& entries = host->Sessions().Entries;
  const auto index = static_cast<size_t>(handle - 1);
  // Grows the table with empty slots up to the handle: handle 5 in an empty table makes five
  // slots, of which only the fifth is filled below.
  if (entries.size() <= index) entries.resize(index + 1);
  std::unique_ptr<TEntry>& slot = entries[index];
  // Either pointer being different is enough. A handle that is reused may meet a session at the
  // same address with other services, and the old compiler must not work for it.
  if (slot && (slot->Session != route.Local || slot->Services != &route.Local->Services())) {
    // Moving the entry out empties the slot, so the next test makes the replacement in the same
    // call.
    StaleEntries().push_back(std::move(slot));
  }
  if (!slot) {
    // The entry is built in a local pointer and put into the slot last. If one of the constructors
    // throws, the slot stays empty and the next call starts afresh instead of finding a half-made
    // entry.
    auto entry = std::make_unique<TEntry>();
    entry->Session = route.Local;
    entry->Services = &route.Local->Services();
    entry->Compiler = std::make_unique<TCvdCompiler>(*route.Local);
    // The compiler has to exist first, since the runner takes a reference to it.
    entry->Runner = std::make_unique<TCvdModuleRunner>(*entry->Compiler);
    // The lambda holds the host and reads DebugHook at the moment of the call, so a hook that is
    // set, replaced or cleared later takes effect without making the entry again.
    entry->Runner->DebugCallback = [host](bool first) {
      if (host->DebugHook) host->DebugHook(first);
    };
    // Without a BreakKeyHook the answer is false, so nothing interrupts the run from this side.
    entry->Runner->BreakKey = [host] { return host->BreakKeyHook && host->BreakKeyHook(); };
    slot = std::move(entry);
  }
  return slot.get();
}

// The live entry of the session whose objects carry OwnerId, without making
// one.
const TEntry* ExistingEntry(int32_t handle) {
  // Unlike EntryOf this leaves the table as it is: a missing entry, or one of another session,
  // gives nullptr and is neither made nor set aside. That makes it usable in the middle of a
  // member call.
  const api::TSessionRoute route = api::RouteSession(handle);
  if (route.Local == nullptr || !route.Local->HasServices()) return nullptr;
  TCvdModuleHost* host = HostOf(*route.Local);
  if (host == nullptr) return nullptr;
  const std::vector<std::unique_ptr<TEntry>>& entries = host->Sessions().Entries;
  if (static_cast<size_t>(handle) > entries.size()) return nullptr;
  const TEntry* entry = entries[static_cast<size_t>(handle - 1)].get();
  return entry != nullptr && entry->Session == route.Local ? entry : nullptr;
}

// ==== shared helpers ====================================================================

// Runs Fn on the session's entry inside the engine's guard: -105 for a
// session that is not open; whatever Fn throws becomes Failure with the
// engine error kept.
template <class Fn>
int16_t SessionCall(int32_t session, int16_t failure, Fn&& fn) noexcept {
  // The entry is fetched before the guard begins, because the guard itself needs the entry's
  // Services.
  TEntry* entry = nullptr;
  try {
    entry = EntryOf(session);
  } catch (...) {
    (void)CurrentFailure();
    // A failure while the entry is being made has no services to keep an error in, so it is
    // reported like a session that is not open. The caller's Failure code covers only what happens
    // inside Fn.
    return kApiInvalidSession;
  }
  if (entry == nullptr) return kApiInvalidSession;
  return api::Guarded<int16_t>(entry->Services, failure, [&]() -> int16_t { return fn(*entry); });
}

// Copies Text cut to the buffer's Size (a zero included).
void CopyText(std::string_view text, char* buffer, int32_t size) noexcept {
  // With no room for even the closing zero nothing is written. Otherwise the result is terminated
  // even when cut: "module" into a buffer of 4 becomes "mod" and a zero.
  if (buffer == nullptr || size <= 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  // An empty view may carry a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Lengths and counts are answered as int16_t; the cap keeps a large one from turning negative and
// reading as an error code. A length of 40000 is answered as 32767.
int16_t LengthResult(size_t length) noexcept {
  return static_cast<int16_t>(std::min<size_t>(length, INT16_MAX));
}

// Building a string_view from a null pointer is undefined, so a null argument of the flat API
// becomes an empty text here.
std::string_view Arg(const char* text) noexcept { return text != nullptr ? std::string_view(text) : std::string_view(); }

// The handles of a cursor list; its count stands in the four bytes before
// the first handle.
std::span<const int16_t> HandlesOf(const int16_t* list) noexcept {
  // For three cursors the memory holds the count 3, then three 16-bit handles, and the pointer
  // names the first handle. A null list and a negative count both give an empty span.
  if (list == nullptr) return {};
  int32_t count = 0;
  // memcpy reads the count because a list of int16_t does not promise the alignment an int32_t
  // needs.
  std::memcpy(&count, reinterpret_cast<const uint8_t*>(list) - kLengthBytes, sizeof count);
  return {list, static_cast<size_t>(std::max(count, 0))};
}

// Every handle above 0 must name a local cursor of the session.
bool ValidCursors(const TEntry& entry, std::span<const int16_t> handles) {
  // A handle of 0 is an empty place in the list and passes. A negative handle, one beyond the
  // local slots, an unused one or one of another session fails the whole list. An empty list
  // passes too, so callers that need a cursor test for that themselves.
  for (const int16_t handle : handles) {
    if (handle == 0) continue;
    if (handle < 0 || handle > api::kLocalSlots) return false;
    TCvdCursor* cursor = CursorOf(static_cast<uint16_t>(handle));
    if (cursor == nullptr || &cursor->Services() != entry.Services) return false;
  }
  return true;
}

// The primary relation of a run: the table of the list's first cursor.
uint16_t PrimaryOf(std::span<const int16_t> handles) {
  // Only the first place counts: a list of 0 and 5 has no primary relation, although 5 may name a
  // cursor.
  if (handles.empty() || handles[0] <= 0) return 0;
  TCvdCursor* cursor = CursorOf(static_cast<uint16_t>(handles[0]));
  return cursor != nullptr ? cursor->TableHandle() : 0;
}

// The code of a block: false when the block is shorter than its length says.
bool CodeOf(std::span<const uint8_t> block, std::string_view& code) noexcept {
  // The code is cleared first, so it is empty whenever the answer is false. The view points into
  // the caller's block and lives only as long as that does.
  code = {};
  // A block of no bytes counts as valid code of length 0, while one to three bytes cannot hold the
  // length and are refused.
  if (block.size() < kLengthBytes) return block.empty();
  uint32_t length = 0;
  std::memcpy(&length, block.data(), sizeof length);
  // The subtraction cannot wrap, since the size is at least 4 here, whereas adding 4 to a huge
  // length could. A block of 10 bytes may announce up to 6 bytes of code; 7 is refused.
  if (length > block.size() - kLengthBytes) return false;
  code = std::string_view(reinterpret_cast<const char*>(block.data()) + kLengthBytes, length);
  return true;
}

// A fresh context of every open relation of the session with Primary as
// its primary, the compiler's context while the scope lives.
class TRunContext {
 public:
  TRunContext(TEntry& entry, uint16_t primary)
      : compiler_(*entry.Compiler), context_(entry.Session) {
    // The relations are opened before the context is installed. If opening throws, the destructor
    // does not run, and the compiler still has its former context.
    context_.OpenAllRelations(static_cast<int16_t>(primary), "Compiler_Context");
    previous_ = compiler_.SetDbContext(&context_);
  }
  // Puts the former context back before context_ is destroyed, so the compiler is not left
  // pointing at a dead one. Scopes that nest must end in reverse order for this to hold.
  ~TRunContext() { compiler_.SetDbContext(previous_); }
  TRunContext(const TRunContext&) = delete;
  TRunContext& operator=(const TRunContext&) = delete;
  TCvdDbContext& Context() noexcept { return context_; }

 private:
  TCvdCompiler& compiler_;
  TCvdDbContext context_;
  TCvdDbContext* previous_ = nullptr;
};

// Each cursor's accessor copied into the context's accessor of its table:
// position, buffers, state, order, index, range and marks.
void CopyCursorsInto(TCvdDbContext& context, std::span<const int16_t> handles) {
  // Empty places, handles without a cursor and tables the context has not opened are passed over
  // without an error; callers that need strictness run ValidCursors first.
  for (const int16_t handle : handles) {
    if (handle <= 0) continue;
    TCvdCursor* cursor = CursorOf(static_cast<uint16_t>(handle));
    if (cursor == nullptr) continue;
    if (TCvdAccessor* accessor = context.GetAccessor(cursor->TableHandle())) accessor->Assign(cursor->Accessor(), 2);
  }
}

// The context a sync works on: the compiler's, else the session's default
// one (the context expressions see when no run installed one).
TCvdDbContext* SyncContextOf(TEntry& entry) {
  if (TCvdDbContext* context = entry.Compiler->DbContext()) return context;
  return entry.Session->DefaultContext();
}

// Sets a variable for the length of a scope and puts the former value back on every way out, early
// returns and exceptions included. The variable must outlive the guard.
template <class T>
class TRestore {
 public:
  TRestore(T& place, T value) : place_(place), saved_(std::exchange(place, value)) {}
  ~TRestore() { place_ = saved_; }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& place_;
  T saved_;
};

// The range is 1 to 32767, so an accepted error can be negated within int16_t. The statement loops
// turn 0 and values from 0x8000 up into 0 and go on.
bool IsEngineError(uint16_t error) noexcept { return error > 0 && error < 0x8000; }

// The message of the exception being handled as engine error 123.
void KeepRunException(TCvdServices& services) {
  // CurrentFailure looks at the exception in flight, so this may be called only from a catch
  // block. The failure's text survives as the argument, while its own code is replaced by
  // kErrException.
  const TCvdFailure failure = CurrentFailure();
  services.SetError(kErrException, failure.Argument);
}

// ==== the statement runner ==============================================================

// The statements of Code run one after the other for Object in the
// compiler's context, each followed by ";": 0, or minus the engine error
// that ended them (-123 for an exception, the engine stack released to the
// mark taken at the start). Result: the value of the last statement.
int16_t RunCompiledStatements(TEntry& entry, uint16_t object, std::string_view code,
                              TCvdVariant& result) {
  // Shared by RunStatementText and EvaluateCompiled. It does not install a context: it uses
  // whatever DbContext the compiler has at the moment, so callers set up a TRunContext first when
  // they have cursors.
  TCvdCompiler& compiler = *entry.Compiler;
  ICvdModuleSolver& solver = compiler.Solver();
  TCvdServices& services = *entry.Services;
  // While this is set, TExternalMelloObject::Invoke reports ext mode to a host's dispatch
  // function. The former value comes back afterwards, so a run started from within another leaves
  // the outer one marked.
  const TRestore<bool> api(entry.ApiRunning, true);
  const TCvdRunningScope running(solver, true);
  // The mark is taken before the first statement, so releasing to it drops only what these
  // statements pushed and leaves an outer run's values alone.
  const TCvdStackMark mark = services.Stack().Mark();
  // A stop requested earlier through EndProgram and the errors of former calls are cleared here;
  // otherwise they would be taken for results of this run.
  entry.Session->ProgramStopped = false;
  compiler.ClearError();
  services.ClearError();
  try {
    // The solver moves position past the statement it evaluated, and the loop goes on from there.
    const TCvdStatementLoopEnd end = RunStatementLoop(code, [&](int32_t& position) -> uint16_t {
      uint16_t level = 0;
      const uint16_t error =
          solver.EvaluateInContext(object, code, position, 3, compiler.DbContext(), result, level);
      return IsEngineError(error) ? error : 0;
    });
    // This test comes before the error is recorded, so a run ended by the debugger's reset answers
    // 0 and leaves no error behind.
    if (end.Error != 0 && compiler.DebuggerMode == kDebugReset) {
      // The user's reset ended a procedure these statements called: the
      // value it could not give is no error, the run just ends.
      compiler.ClearError();
      services.ClearError();
      return 0;
    }
    // Errors flagged as raised are recorded here together with their place in the code; for
    // kErrExpected the text names the missing ";". The position is capped at 65535 because the
    // record takes 16 bits.
    if (end.Raised) {
      services.SetErrorWithContext(end.Error, end.Error == kErrExpected ? ";" : "",
                                   static_cast<uint16_t>(std::min(end.Position, 65535)), "", true);
    }
    // Negative marks a run-time error for the caller: engine error 123 leaves as -123.
    return static_cast<int16_t>(-static_cast<int32_t>(end.Error));
  } catch (...) {
    services.Stack().ReleaseToMark(mark);
    KeepRunException(services);
    return static_cast<int16_t>(-kErrException);
  }
}

// The check pass over compiled statements (nothing acts): 0 or the
// positive engine error.
uint16_t TrialStatements(TEntry& entry, TMelloType classId, std::string_view code) {
  // Gives the solver the same code as the real run, but inside a check-only scope.
  // RunStatementText calls it between compiling and running.
  ICvdModuleSolver& solver = entry.Compiler->Solver();
  // Code compiled for a class needs an object of that class to resolve its members, so one is made
  // for the trial. For class ids below mtFirstClassId the statements are checked with object 0.
  const uint16_t object = classId >= mtFirstClassId ? solver.NewObjectOf(classId) : 0;
  // This scope is what keeps statements from acting, so it has to stand until the loop has ended.
  const TCvdCheckOnlyScope check(solver, object);
  const TCvdStatementLoopEnd end = RunStatementLoop(code, [&](int32_t& position) -> uint16_t {
    // Each statement gets a value of its own, which is thrown away.
    TCvdVariant value;
    uint16_t level = 0;
    const uint16_t error = solver.EvaluateInContext(object, code, position, 0,
                                                    entry.Compiler->DbContext(), value, level);
    return IsEngineError(error) ? error : 0;
  });
  if (end.Raised) {
    entry.Services->SetErrorWithContext(end.Error, end.Error == kErrExpected ? ";" : "",
                                        static_cast<uint16_t>(std::min(end.Position, 65535)), "", true);
  }
  return end.Error;
}

// ==== programs ==========================================================================

// Items of a comma list; an item may stand in double quotes.
std::vector<std::string> CommaItems(std::string_view text) {
  // For the text a, "b,c" , d the items are a, then b,c and then d: quotes protect the comma, and
  // blanks around unquoted items are dropped.
  std::vector<std::string> items;
  size_t i = 0;
  while (i <= text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::string item;
    if (i < text.size() && text[i] == '"') {
      const size_t close = text.find('"', i + 1);
      // Without a closing quote the item takes the rest of the text; the search for the next comma
      // then starts at the end, finds none and finishes the loop.
      const size_t end = close == std::string_view::npos ? text.size() : close;
      item = std::string(text.substr(i + 1, end - i - 1));
      // Whatever stands between the closing quote and the next comma is skipped, so "a"x,b gives a
      // and b.
      i = text.find(',', end);
    } else {
      const size_t comma = text.find(',', i);
      const size_t end = comma == std::string_view::npos ? text.size() : comma;
      item = std::string(text.substr(i, end - i));
      while (!item.empty() && item.back() == ' ') item.pop_back();
      i = comma;
    }
    // Empty items vanish, so doubled or trailing commas do no harm to the list.
    if (!item.empty()) items.push_back(std::move(item));
    // This must come before the increment: npos is the largest size_t, and adding 1 would wrap it
    // to 0 and start the text over.
    if (i == std::string_view::npos) break;
    ++i;
  }
  return items;
}

// Both kinds of slash count on every platform, so "units\main.mod" and "units/main.mod" both give
// "main.mod".
std::string_view NamePart(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Looking at the name part alone keeps a dot in a folder from counting: "v1.2/main" has no
// extension.
bool HasExtension(std::string_view name) { return NamePart(name).find('.') != std::string_view::npos; }

}  // namespace

// ==== TExternalMelloObjectClass / TExternalMelloObject =====================================

TExternalMelloObjectClass::TExternalMelloObjectClass(std::string name, TCvdDispatchFunction dispatch,
                                                     std::vector<TMemberAttributes> members,
                                                     std::string parentName)
    : TMelloObjectClass(std::move(name), std::move(members), std::move(parentName)), Dispatch(dispatch) {}

// The object receives the class's dispatch pointer, so its later member calls reach the host
// without looking the class up again.
std::unique_ptr<TMelloObject> TExternalMelloObjectClass::CreateInstance(uint16_t ownerId, uint16_t classId) {
  return std::make_unique<TExternalMelloObject>(ownerId, classId, Dispatch);
}

// Passes a member call of a script on to the host's function. A class registered without a
// function answers 0 and leaves the stack untouched.
int16_t TExternalMelloObject::Invoke(uint16_t member, TUserStack& stack, bool execute, bool isGet) {
  if (Dispatch == nullptr) return 0;
  // ExistingEntry is used because a member call must not create a compiler for the session or set
  // an entry aside while one is running.
  const TEntry* entry = ExistingEntry(OwnerId);
  // Ext mode needs both a real execution and a run started through this API; during a check pass
  // it is false.
  const bool extMode = execute && entry != nullptr && entry->ApiRunning;
  return Dispatch(ClassId, isGet ? kDispatchGet : kDispatchOther, member, extMode, &stack);
}


namespace CvdModuleApi {

// Makes the default runner reachable from outside, so that a host which replaced JobRunner can put
// it back or call it from its own.
TCvdJobRunner StandardJobRunner() { return RunStandardJob; }

// Makes the session's compiler on first use, so a null answer means no usable session or a failure
// while making it. The table keeps ownership: the pointer ends with FreeCompiler or with the host.
TCvdCompiler* GetCompiler(int32_t session) noexcept {
  try {
    TEntry* entry = EntryOf(session);
    return entry != nullptr ? entry->Compiler.get() : nullptr;
  } catch (...) {
    (void)CurrentFailure();
    return nullptr;
  }
}

// Repeats the lookup by hand instead of calling EntryOf, which would make a compiler merely to
// free it. A session without an entry, and so a second call in a row, answers kApiInvalidSession.
int16_t FreeCompiler(int32_t session) noexcept {
  try {
    const api::TSessionRoute route = api::RouteOpenSession(session);
    if (route.Route != api::TRoute::Local || route.Local == nullptr || !route.Local->HasServices())
      return kApiInvalidSession;
    TCvdModuleHost* host = HostOf(*route.Local);
    if (host == nullptr) return kApiInvalidSession;
    std::vector<std::unique_ptr<TEntry>>& entries = host->Sessions().Entries;
    if (session < 1 || static_cast<size_t>(session) > entries.size()) return kApiInvalidSession;
    std::unique_ptr<TEntry>& slot = entries[static_cast<size_t>(session - 1)];
    if (!slot) return kApiInvalidSession;
    // A stale entry must not be destroyed, so it is set aside, and the call answers as if the
    // present session had no compiler.
    if (slot->Session != route.Local || slot->Services != &route.Local->Services()) {
      StaleEntries().push_back(std::move(slot));
      return kApiInvalidSession;
    }
    // The runner refers to the compiler, so it goes first.
    slot->Runner.reset();
    slot->Compiler.reset();
    slot.reset();
    return kApiOk;
  } catch (...) {
    (void)CurrentFailure();
    return kApiInvalidSession;
  }
}

int16_t SetSearchPaths(int32_t session, const char* paths) noexcept {
  return SessionCall(session, kApiEngineFailure, [&](TEntry& e) -> int16_t {
    // A null pointer passes on an empty path list.
    e.Compiler->SetSearchPaths(Arg(paths));
    return kApiOk;
  });
}

int16_t CompileModuleFile(int32_t session, const char* fileName, int16_t tableHandle) noexcept {
  return SessionCall(session, kApiCompileFailed, [&](TEntry& e) -> int16_t {
    // The table handle is the engine API's: it must name an open table of
    // this session, whose own relation handle the compiler takes.
    uint16_t relation = 0;
    if (tableHandle != 0) {
      // Handle 0 means compiling without a table. For others the route must lead to this very
      // session, because a relation number has a meaning only within its own session.
      const api::TTableRoute route = api::RouteTable(tableHandle);
      if (route.Route != api::TRoute::Local || route.Session.Local != e.Session) return kApiInvalidRelation;
      relation = static_cast<uint16_t>(route.LocalHandle);
    }
    // The compiler's own code is folded into one API code; GetLastCompileError gives the error
    // with its file, line and column.
    const int16_t rc = CompileFile(*e.Compiler, Arg(fileName), relation);
    return rc == 0 ? kApiOk : kApiCompileFailed;
  });
}

int16_t CompileProject(int32_t session, const char* moduleFiles, const char* tableNames,
                       const char* classNames, const char* searchPaths, const char* programFile,
                       bool reportErrors) noexcept {
  return SessionCall(session, kApiCompileFailed, [&](TEntry& e) -> int16_t {
    // The qualification with cvd:: is needed, since inside this namespace the bare name finds the
    // API function itself.
    const int16_t rc = cvd::CompileProject(*e.Compiler, Arg(moduleFiles), Arg(tableNames), reportErrors,
                                           Arg(programFile), Arg(searchPaths), Arg(classNames));
    // A program file that cannot be written keeps its own code, so the host can tell it from
    // errors in the sources.
    if (rc == 0 || rc == kApiCannotCreateFile) return rc;
    return kApiCompileFailed;
  });
}

int16_t LoadProgram(int32_t session, const char* programFile) noexcept {
  return SessionCall(session, kApiProgramFailed, [&](TEntry& e) -> int16_t {
    const int16_t rc = cvd::LoadProgram(*e.Compiler, Arg(programFile));
    if (rc == 0) return kApiOk;
    // The engine error is kept with the file name as its argument, while the caller gets the
    // general API code.
    e.Services->SetError(rc, Arg(programFile));
    return kApiProgramFailed;
  });
}

int16_t UnloadProgram(int32_t session) noexcept {
  return SessionCall(session, kApiEngineFailure, [&](TEntry& e) -> int16_t {
    (void)cvd::UnloadProgram(*e.Compiler);
    // The result of unloading is dropped, so the answer is the same when no program was loaded.
    return kApiOk;
  });
}

// Replaces the set of visible modules rather than adding to it. An empty or null list leaves none
// visible.
int16_t UseUnits(int32_t session, const char* units) noexcept {
  return SessionCall(session, kApiModuleNotOpened, [&](TEntry& e) -> int16_t {
    TCvdLanguageVariables& variables = e.Compiler->Variables();
    variables.ClearVisibleModules();
    for (std::string item : CommaItems(Arg(units))) {
      // The list "main, lib.job" looks for main.mod and lib.job: the extension is added only where
      // the name has none.
      if (!HasExtension(item)) item += ".mod";
      const uint16_t module = variables.FindModuleByFileName(item);
      // The call ends at the first unknown unit. The former set is already cleared by then, and
      // the units named before it stay visible.
      if (module == 0) {
        e.Services->SetError(kErrModuleNotFound, item);
        return kApiModuleNotOpened;
      }
      variables.AddVisibleModule(module);
    }
    return kApiOk;
  });
}

int16_t EndProgram(int32_t session) noexcept {
  return SessionCall(session, kApiEngineFailure, [&](TEntry& e) -> int16_t {
    // The stop is signalled twice, as an error of the compiler and as a flag of the session. Both
    // are cleared when a run starts, so the call affects code that is running and not a later run.
    e.Compiler->SetError(kErrUserBreak);
    e.Session->ProgramStopped = true;
    return kApiOk;
  });
}

// ==== runs ==============================================================================

// The cursor of a local handle and the entry of its session; false when the
// handle names no cursor or its session has no entry.
static bool CursorAndEntry(int32_t cursor, TCvdCursor*& c, TEntry*& entry) noexcept {
  try {
    // The range is tested before the cast to 16 bits, which would turn 65537 into handle 1.
    if (cursor < 1 || cursor > api::kLocalSlots) return false;
    c = CursorOf(static_cast<uint16_t>(cursor));
    if (c == nullptr) return false;
    // The session comes from the cursor itself, and its entry is made here if it has none yet.
    entry = EntryOf(static_cast<int32_t>(c->Services().SessionHandle));
  } catch (...) {
    (void)CurrentFailure();
    return false;
  }
  return entry != nullptr;
}

// Runs a job file for the cursor's table through the host's JobRunner, in a context made for this
// call and handed over in the request. With syncPosition the cursor's state goes in before the run
// and the marks come back after it.
int16_t RunJob(int32_t cursor, const char* jobFile, const char* outputFile, bool printFlag,
               bool syncPosition, bool pauseAtStart) noexcept {
  TCvdCursor* c = nullptr;
  TEntry* entry = nullptr;
  if (!CursorAndEntry(cursor, c, entry)) return kApiInvalidCursor;
  return api::Guarded<int16_t>(entry->Services, kApiProgramFailed, [&]() -> int16_t {
    TCvdModuleHost* host = HostOf(*entry->Session);
    // A host may have cleared its runner; that is answered as an unsupported call and not as a
    // failed job.
    if (host == nullptr || !host->JobRunner) return kApiNotSupportedByServer;
    TCvdDbContext context(entry->Session);
    context.OpenAllRelations(static_cast<int16_t>(c->TableHandle()), "Compiler_Context");
    TCvdAccessor* accessor = context.GetAccessor(c->TableHandle());
    if (accessor == nullptr) return kApiInvalidCursor;
    // Without syncPosition the job starts from the fresh context's own state and sees neither the
    // cursor's position nor its marks.
    if (syncPosition) {
      TCvdAccessor& own = c->Accessor();
      accessor->Assign(own, 2);
      // Marks of the cursor's own that its accessor does not walk yet go to
      // the job in the order of the cursor's index.
      if (own.Marks().LiveCount() == 0 && c->Marks().LiveCount() > 0) {
        accessor->Marks().Assign(c->Marks());
        // Sorting needs order fields; without them the marks stay in the order they were assigned.
        if (!c->OrderFieldsText().empty()) (void)accessor->SortMarks(c->OrderFieldsText());
      }
    }
    // The job runs in run mode whatever the debugger was doing, and the former mode returns when
    // the guard ends.
    const TRestore<uint8_t> debugMode(entry->Compiler->DebuggerMode, uint8_t{kDebugRun});
    // The request carries a pointer to the hooks, so a local copy is taken that lives through the
    // whole run and does not change with the host's.
    const printout::TPrintHooks hooks = host->PrintHooks.Copy();
    const TCvdJobRequest request{*entry->Compiler, Arg(jobFile), Arg(outputFile), printFlag, pauseAtStart, context,
                                 entry->Runner.get(), &hooks};
    const int16_t error = host->JobRunner(request);
    // Marks are brought back before the error is looked at, so a failed job hands over the marks
    // it reached as well. The position is not copied back.
    if (syncPosition) {
      c->Marks().Clear();
      c->Marks().Assign(accessor->Marks());
    }
    if (error == 0) return kApiOk;
    // An exception in the job is told apart from an ordinary engine error, which counts as a
    // failed program.
    return error == kErrException ? kApiUnknownFailure : kApiProgramFailed;
  });
}

// Compiles the text, checks it and then runs it for the object in a context primed from the
// cursors. A positive engine error means compiling or checking failed and nothing ran; a run that
// failed answers kApiBadExpression.
int16_t RunStatementText(int32_t session, int32_t objectHandle, const int16_t* cursors,
                         const char16_t* text, int16_t debugMode) noexcept {
  return SessionCall(session, kApiUnknownFailure, [&](TEntry& e) -> int16_t {
    const std::span<const int16_t> handles = HandlesOf(cursors);
    if (handles.empty() || !ValidCursors(e, handles)) return kApiInvalidCursor;
    TCvdCompiler& compiler = *e.Compiler;
    // Out-of-range handles are clamped rather than wrapped: -1 becomes 0, which means no object,
    // and 70000 becomes 65535.
    const auto object = static_cast<uint16_t>(std::clamp<int32_t>(objectHandle, 0, UINT16_MAX));
    const TMelloType classId = object != 0 ? compiler.Solver().Objects().ObjectClassId(object) : 0;
    const uint16_t primary = PrimaryOf(handles);
    // Mode 0 is off, 1 runs and 2 steps; other numbers count as off.
    static constexpr uint8_t kModes[3] = {kDebugOff, kDebugRun, kDebugStep};
    const uint8_t mode = debugMode >= 0 && debugMode <= 2 ? kModes[debugMode] : uint8_t{kDebugOff};
    const TCvdStackMark mark = e.Services->Stack().Mark();
    try {
      // The context comes first because both compiling and the trial work with it. The guards
      // below it end before it does.
      TRunContext context(e, primary);
      const TRestore<uint8_t> debugger(compiler.DebuggerMode, mode);
      std::string code;
      TCvdRelationSet used{};
      // The text passes through the ANSI code page and back, so the compiler sees only characters
      // that page can hold.
      const std::string ansi = os::WideToAnsi(text != nullptr ? std::u16string_view(text) : std::u16string_view());
      const int16_t rc = compiler.Coder().Compile(classId, primary, code, used, os::AnsiToWide(ansi));
      // A text that does not compile answers its error positive, so that the
      // host tells it from a run-time error; the error stays kept.
      if (rc < 0) return static_cast<int16_t>(-rc);
      // The whole text is checked before its first statement acts, so an error in the last
      // statement is found before the first has changed data.
      if (const uint16_t trial = TrialStatements(e, classId, code); trial != 0)
        return static_cast<int16_t>(std::min<int>(trial, INT16_MAX));
      // Positions, buffers and marks of the cursors are needed for the real run alone, so they are
      // copied after both checks have passed.
      CopyCursorsInto(context.Context(), handles);
      TCvdVariant result;
      return RunCompiledStatements(e, object, code, result) == 0 ? kApiOk : kApiBadExpression;
    } catch (...) {
      // Exceptions of the statements themselves are handled in RunCompiledStatements. This handler
      // is for those of the context, the compiler, the trial and the copying.
      e.Services->Stack().ReleaseToMark(mark);
      KeepRunException(*e.Services);
      return kApiUnknownFailure;
    }
  });
}

// Tests compiled code as a condition. The answer is kApiOk when it holds, a positive level when it
// does not, and a negative engine error when the evaluation failed.
int16_t TestCondition(int32_t session, int32_t objectHandle, const int16_t* cursors,
                      std::span<const uint8_t> block) noexcept {
  return SessionCall(session, kApiUnknownFailure, [&](TEntry& e) -> int16_t {
    const std::span<const int16_t> handles = HandlesOf(cursors);
    if (handles.empty() || !ValidCursors(e, handles)) return kApiInvalidCursor;
    std::string_view view;
    if (!CodeOf(block, view)) return kApiBufferTooSmall;
    // No code means no condition, which counts as fulfilled.
    if (view.empty()) return kApiOk;
    const std::string code(view);
    TCvdCompiler& compiler = *e.Compiler;
    ICvdModuleSolver& solver = compiler.Solver();
    const auto object = static_cast<uint16_t>(std::clamp<int32_t>(objectHandle, 0, UINT16_MAX));
    const TCvdStackMark mark = e.Services->Stack().Mark();
    try {
      TRunContext context(e, PrimaryOf(handles));
      CopyCursorsInto(context.Context(), handles);
      // This does not go through RunCompiledStatements, so the same preparation is repeated here:
      // the API mark, the running scope, and the clearing of the stop flag and old errors.
      const TRestore<bool> api(e.ApiRunning, true);
      const TCvdRunningScope running(solver, true);
      e.Session->ProgramStopped = false;
      compiler.ClearError();
      e.Services->ClearError();
      uint16_t error = 0;
      uint16_t level = 0;
      const bool holds = solver.TestConditionInContext(object, code, 3, &context.Context(), error, level);
      // The error is tested before the result, since holds says nothing about an evaluation that
      // failed.
      if (IsEngineError(error)) return static_cast<int16_t>(-static_cast<int32_t>(error));
      if (holds) return kApiOk;
      // The level is raised to at least 1, so a condition that fails at level 0 still gives a
      // positive answer, and it is capped to fit int16_t.
      return static_cast<int16_t>(std::clamp<int32_t>(level, 1, INT16_MAX));
    } catch (...) {
      e.Services->Stack().ReleaseToMark(mark);
      KeepRunException(*e.Services);
      return kApiUnknownFailure;
    }
  });
}

// Runs compiled code and stores the last value in the buffer in the form of a table field. On
// success the answer is the column type; valueSize and hasNullByte are set only then.
int16_t EvaluateCompiled(int32_t session, int32_t objectHandle, const int16_t* cursors,
                         std::span<const uint8_t> block, std::span<uint8_t> valueBuffer,
                         int32_t& valueSize, bool& hasNullByte) noexcept {
  return SessionCall(session, kApiBadExpression, [&](TEntry& e) -> int16_t {
    const std::span<const int16_t> handles = HandlesOf(cursors);
    // An empty list is allowed here: the code then runs in whatever context the compiler already
    // has.
    if (!ValidCursors(e, handles)) return kApiInvalidCursor;
    std::string_view code;
    if (!CodeOf(block, code)) return kApiBufferTooSmall;
    ICvdModuleSolver& solver = e.Compiler->Solver();
    const auto object = static_cast<uint16_t>(std::clamp<int32_t>(objectHandle, 0, UINT16_MAX));
    TCvdVariant value;
    int16_t rc = 0;
    {
      // The context is optional, hence the pointer. The block ends it before the value is
      // converted, so the compiler has its former context back by then.
      std::unique_ptr<TRunContext> context;
      if (!handles.empty()) {
        context = std::make_unique<TRunContext>(e, PrimaryOf(handles));
        CopyCursorsInto(context->Context(), handles);
      }
      const bool strict = solver.SetStrictTypes(true);
      rc = RunCompiledStatements(e, object, code, value);
      // Strict typing is put back by hand. Exceptions thrown by the statements do not skip this
      // line, because RunCompiledStatements turns them into a result code.
      solver.SetStrictTypes(strict);
    }
    if (rc != 0) return kApiBadExpression;
    const TMelloType type = value.ValueType();
    uint16_t columnType = ctWideString;
    uint16_t size = 0;
    bool nullByte = false;
    TCvdVariant stored;
    switch (type) {
      case mtInteger:
      case mtFloat:
      case mtTime:
      case mtDate:
      case mtTimeStamp:
        columnType = static_cast<uint16_t>(MelloTypeToColumnType(type));
        // The time type takes a fixed 8 bytes here; the other types use their column's storage
        // size.
        size = columnType == ctTime ? 8 : ColumnStorageSize(columnType);
        nullByte = CanHaveNullIndicator(columnType, kFieldLevel);
        stored = value;
        break;
      default: {
        nullByte = true;
        // Types outside the list above, strings excepted, are handed out as an empty wide string
        // that is null, not as an error.
        const std::u16string text = type == mtString ? value.Text() : std::u16string();
        // Two bytes besides the characters and one null byte are set aside: (32767 - 3) / 2 gives
        // 16382 characters. Their size is 2 + 2 * 16382 = 32766, and the null byte makes 32767,
        // the maximum. A text of 3 characters takes 8 + 1 bytes.
        const size_t room = static_cast<size_t>(kMaxFieldSize - 3) / 2;
        size = static_cast<uint16_t>(2 + 2 * std::min(text.size(), room));
        if (type == mtString) stored = value;
        else SetVariantNull(stored);
        break;
      }
    }
    const int32_t total = size + (nullByte ? 1 : 0);
    // Tested before anything is written, so a buffer that is too small stays as it was.
    if (static_cast<size_t>(total) > valueBuffer.size()) return kApiBufferTooSmall;
    // Clears the field's range first, so bytes the conversion does not fill are zero and carry
    // nothing over from the caller's earlier use.
    std::fill(valueBuffer.begin(), valueBuffer.begin() + total, uint8_t{0});
    if (CvdRelation::PutFieldVariant(valueBuffer.data(), columnType, 0, static_cast<uint16_t>(total), stored,
                                     kFieldLevel, nullByte) != 0)
      return kApiBadExpression;
    valueSize = total;
    hasNullByte = nullByte;
    return static_cast<int16_t>(columnType);
  });
}

// Compiles a piece of text as a throwaway module or job and answers the class id of its result.
// The scopes below put the session's state back on every return, including the early one when the
// module cannot be added.
int16_t GetExpressionClass(int32_t session, const char* text, bool isJob, const char* searchPaths) noexcept {
  return SessionCall(session, kApiCompileFailed, [&](TEntry& e) -> int16_t {
    TCvdCompiler& compiler = *e.Compiler;
    TCvdLanguageVariables& variables = compiler.Variables();
    const std::string_view source = Arg(text);
    const TCvdTextChunkList lines = TCvdCompiler::SplitLines(source);
    // Compiled beside the session's program, which stays as it is: code,
    // symbol tables and run state wait aside while the text compiles.
    TCvdCodeScope code(compiler);
    const TCvdStoreAsideScope aside(variables);
    TCvdRunStateScope state(compiler, true);
    // The list is copied before SetSearchPaths replaces it and later assigned back directly, so it
    // is not parsed again.
    const std::vector<std::string> paths = compiler.SearchPaths;
    compiler.SetSearchPaths(Arg(searchPaths));
    struct TPathsBack {
      TCvdCompiler& Compiler;
      std::vector<std::string> Paths;
      ~TPathsBack() { Compiler.SearchPaths = std::move(Paths); }
    } pathsBack{compiler, paths};
    // An error the session already had would hide the one this text causes. It is taken out for
    // the length of the call and put back at the end.
    struct TFirstErrorBack {
      TCvdCompiler& Compiler;
      TCvdFirstError Saved;
      ~TFirstErrorBack() { Compiler.ExchangeFirstError(std::move(Saved)); }
    } firstErrorBack{compiler, compiler.ExchangeFirstError(TCvdFirstError{})};
    const std::string name = isJob ? "_DynamicModule.job" : "_DynamicModule.mod";
    if (isJob) {
      // The rules are declared before the scope that uses them, so they are still alive when the
      // scope ends.
      jobs::TPrintJobRules rules;
      const jobs::TJobRulesScope scope(compiler, rules);
      (void)compiler.CompileJob(lines, name);
    } else {
      int16_t error = 0;
      const uint16_t module = variables.AddModule(name, "", error, kModulePlain);
      if (module == 0) return kApiCompileFailed;
      variables.BeginModule(module);
      // CompileText works on the current module, so the temporary one is made current between
      // BeginModule and EndModule.
      compiler.CurrentModule = module;
      (void)compiler.CompileText(0, lines, name, false, false);
      variables.EndModule(TCvdReportBlock{}, {}, {});
    }
    std::string file;
    int line = 0;
    int column = 0;
    // Error and result class are read before the errors are cleared below; the trial text must not
    // leave its own error with the session.
    const int16_t code16 = compiler.GetLastError(file, line, column);
    const auto classId = static_cast<int16_t>(compiler.Coder().ResultClassId());
    compiler.ClearError();
    e.Services->ClearError();
    if (code16 == 0) return classId;
    // A text that ends inside its last statement is what code insight asks
    // about: the error past the last character of the last line is none.
    // The coder places an expression cut short (41) at its statement, not
    // past the text, so that error on the last line counts the same.
    if (!lines.empty() && line == static_cast<int>(lines.size()) &&
        (column > static_cast<int>(lines.back().Text.size()) || code16 == kErrIncompleteExpression))
      return classId;
    // Left are errors on an earlier line or inside the last one. If the last line has 6
    // characters, an error at column 7 still gave the class id above, while one at column 3 ends
    // here, unless it is the incomplete-expression error.
    return kApiCompileFailed;
  });
}

int16_t SyncContextFromCursors(int32_t session, const int16_t* cursors) noexcept {
  return SessionCall(session, kApiInvalidCursor, [&](TEntry& e) -> int16_t {
    const std::span<const int16_t> handles = HandlesOf(cursors);
    if (handles.empty() || !ValidCursors(e, handles)) return kApiInvalidCursor;
    TCvdDbContext* context = SyncContextOf(e);
    // With neither a run's context nor a default one there is nothing to bring in line, and that
    // is no error.
    if (context == nullptr) return kApiOk;
    CopyCursorsInto(*context, handles);
    return kApiOk;
  });
}

// The way back from SyncContextFromCursors: the context's state goes into the cursor and then into
// the cursors linked to it, directly or through others.
int16_t SyncCursorFromContext(int32_t cursor, bool withOrder) noexcept {
  TCvdCursor* c = nullptr;
  TEntry* entry = nullptr;
  if (!CursorAndEntry(cursor, c, entry)) return kApiInvalidCursor;
  return api::Guarded<int16_t>(entry->Services, kApiInvalidCursor, [&]() -> int16_t {
    TCvdDbContext* context = SyncContextOf(*entry);
    if (context == nullptr) return kApiOk;
    // Handles already handled. It keeps a cursor from being taken twice and tells which masters
    // have been reached.
    std::vector<uint16_t> done;
    auto take = [&](TCvdCursor& target) {
      if (TCvdAccessor* source = context->GetAccessor(target.TableHandle()))
        target.Accessor().Assign(*source, withOrder ? 2 : 0);
      // Recorded even when the context has no accessor for the table, so the cursors linked below
      // this one are still visited.
      done.push_back(target.CursorHandle());
    };
    take(*c);
    // Passes repeat because a linked cursor may have a lower handle than its master. Starting at
    // 7, with 5 linked to 7 and 3 linked to 5, the first pass skips 3 and takes 5, the second
    // takes 3 and the third finds nothing. A cursor is taken once at most, so the loop ends.
    for (bool grew = true; grew;) {
      grew = false;
      for (uint16_t h = 1; h <= api::kLocalSlots; ++h) {
        if (std::find(done.begin(), done.end(), h) != done.end()) continue;
        TCvdCursor* other = CursorOf(h);
        if (other == nullptr || &other->Services() != entry->Services || other->LinkMaster == 0) continue;
        if (std::find(done.begin(), done.end(), other->LinkMaster) == done.end()) continue;
        take(*other);
        grew = true;
      }
    }
    return kApiOk;
  });
}

// ==== the debugger ======================================================================

namespace {
int16_t Command(int32_t session, uint8_t command) noexcept {
  return SessionCall(session, kApiEngineFailure, [&](TEntry& e) -> int16_t {
    // The call just leaves the command with the compiler and returns at once; it neither waits for
    // the command to be carried out nor reports on it.
    e.Compiler->DebuggerCommand = command;
    return kApiOk;
  });
}
}  // namespace

int16_t DebugPause(int32_t session) noexcept { return Command(session, kCommandPause); }
int16_t DebugTraceInto(int32_t session) noexcept { return Command(session, kCommandTraceInto); }
int16_t DebugStepOver(int32_t session) noexcept { return Command(session, kCommandStepOver); }
int16_t DebugReset(int32_t session) noexcept { return Command(session, kCommandReset); }
int16_t DebugContinue(int32_t session) noexcept { return Command(session, kCommandContinue); }


int16_t GetDebugPosition(int32_t session, char* moduleName, int32_t size, int32_t& line) noexcept {
  return SessionCall(session, kApiEngineFailure, [&](TEntry& e) -> int16_t {
    CopyText(e.Compiler->CurrentModuleName(), moduleName, size);
    line = e.Compiler->CurrentLine;
    return kApiOk;
  });
}

int16_t GetVariableCount(int32_t session) noexcept {
  return SessionCall(session, kApiEngineFailure, [&](TEntry& e) -> int16_t {
    // The number is the upper limit for GetVariable's index.
    return static_cast<int16_t>(std::min<int>(e.Compiler->Variables().HighestVariableNo(), INT16_MAX));
  });
}

int16_t GetVariable(int32_t session, int32_t index, char* name, int32_t nameSize, char* value,
                    int32_t valueSize) noexcept {
  return SessionCall(session, kApiEngineFailure, [&](TEntry& e) -> int16_t {
    TCvdLanguageVariables& variables = e.Compiler->Variables();
    // The index counts back from the highest number: with 10 variables index 1 is number 10 and
    // index 10 is number 1, while index 11 gives 0 and is refused.
    const int32_t number = static_cast<int32_t>(variables.HighestVariableNo()) - index + 1;
    if (index < 1 || number < 1) return kApiBadIdentifier;
    const auto n = static_cast<uint16_t>(number);
    std::string varName;
    TMelloType type = 0;
    if (!variables.GetVariableNameAndType(n, varName, type)) return kApiBadIdentifier;
    CopyText(varName, name, nameSize);
    if (variables.IsArrayVariable(n)) {
      // An array is shown by its size, for instance "12 items", and its elements are not
      // evaluated.
      CopyText(std::to_string(variables.GetArrayElementCount(n)) + " items", value, valueSize);
      return kApiOk;
    }
    TCvdVariant v;
    uint16_t level = 0;
    // The result code is returned at the end and does not stop the call, so name and value buffers
    // are filled even when the evaluation reports an error.
    const int16_t rc = variables.EvaluateVariable(n, 3, v, level);
    std::string text;
    VariantToString(v, text);
    if (text.size() > kMaxValueText) text.resize(kMaxValueText);
    if (v.ValueType() == mtString) {
      // The quotes mark the value as a string. A text of 255 characters grows to 257 with them and
      // is cut to 255 again, so its closing quote is missing.
      text = "\"" + text + "\"";
      if (text.size() > kMaxValueText) text.resize(kMaxValueText);
    }
    CopyText(text, value, valueSize);
    return rc;
  });
}

int16_t AddBreakpoint(int32_t session, const char* moduleName, int32_t line) noexcept {
  return SessionCall(session, kApiCannotDelete, [&](TEntry& e) -> int16_t {
    // A negative line becomes 0 instead of wrapping to a huge unsigned number.
    const int16_t rc = e.Compiler->AddBreakPoint(Arg(moduleName), static_cast<uint32_t>(std::max(line, 0)));
    if (rc != 0) e.Compiler->SetError(kErrModuleNotFound, Arg(moduleName));
    return rc == 0 ? kApiOk : kApiCannotDelete;
  });
}

int16_t RemoveBreakpoint(int32_t session, const char* moduleName, int32_t line) noexcept {
  return SessionCall(session, kApiCannotDelete, [&](TEntry& e) -> int16_t {
    const int16_t rc = e.Compiler->RemoveBreakPoint(Arg(moduleName), static_cast<uint32_t>(std::max(line, 0)));
    if (rc == 0) return kApiOk;
    e.Services->SetError(kErrModuleNotFound, Arg(moduleName));
    return kApiCannotDelete;
  });
}

int16_t GetBreakpointCount(int32_t session, const char* moduleName) noexcept {
  return SessionCall(session, kApiEngineFailure, [&](TEntry& e) -> int16_t {
    return LengthResult(e.Compiler->GetBreakPointLines(Arg(moduleName)).size());
  });
}

int16_t GetBreakpoints(int32_t session, const char* moduleName, int32_t* lines, int32_t maxCount) noexcept {
  return SessionCall(session, kApiEngineFailure, [&](TEntry& e) -> int16_t {
    const std::vector<uint32_t> found = e.Compiler->GetBreakPointLines(Arg(moduleName));
    if (lines != nullptr) {
      // At most maxCount lines are written, but the answer is the full count: with 5 breakpoints
      // and room for 3, three are stored and 5 is returned. A null pointer asks for the count
      // alone.
      const size_t n = std::min(found.size(), static_cast<size_t>(std::max(maxCount, 0)));
      for (size_t i = 0; i < n; ++i) lines[i] = static_cast<int32_t>(found[i]);
    }
    return LengthResult(found.size());
  });
}

int16_t GetLastCompileError(int32_t session, int32_t& line, int32_t& column, char* moduleName,
                            int32_t size) noexcept {
  return SessionCall(session, kApiEngineFailure, [&](TEntry& e) -> int16_t {
    std::string file;
    int l = 0;
    int c = 0;
    // The answer is the compiler's error code itself. When it is 0, the line, the column and the
    // name are blanked, so nothing from an older error shows.
    const int16_t code = e.Compiler->GetLastError(file, l, c);
    line = code != 0 ? l : 0;
    column = code != 0 ? c : 0;
    CopyText(code != 0 ? file : std::string(), moduleName, size);
    return code;
  });
}

// ==== procedures ========================================================================

namespace {

// The procedure numbers a listing counts, in number order: with an empty
// module name those of the visible modules, else the module's procedures
// without parameters. -3 when the module is not loaded.
int16_t ListedProcedures(TEntry& e, std::string_view moduleName, std::vector<uint16_t>& numbers) {
  const TCvdLanguageVariables& variables = e.Compiler->Variables();
  uint16_t module = 0;
  if (!moduleName.empty()) {
    // The folder is dropped before the lookup, so a full path finds the module by its file name.
    module = variables.FindModuleByFileName(NamePart(moduleName));
    if (module == 0) return kApiModuleNotOpened;
  }
  // The test for 0 ends the loop when the count is 65535: the 16-bit counter would wrap to 0 after
  // it, and the first condition alone would stay true.
  for (uint16_t n = 1; n <= variables.ProcedureCount() && n != 0; ++n) {
    const TCvdMelloProc* proc = variables.GetProcedure(n);
    if (proc == nullptr) continue;
    const bool counted = module == 0 ? variables.IsModuleVisible(proc->Module)
                                     : proc->Module == module && proc->ParameterCount == 0;
    if (counted) numbers.push_back(n);
  }
  return kApiOk;
}

bool ValidProcedure(const TEntry& e, int32_t procNo) {
  // The number is tested at its full 32 bits, before callers cast it to uint16_t.
  return procNo >= 1 && procNo <= e.Compiler->Variables().ProcedureCount();
}

}  // namespace

int16_t GetProcedureCount(int32_t session, const char* moduleName) noexcept {
  return SessionCall(session, kApiEngineFailure, [&](TEntry& e) -> int16_t {
    std::vector<uint16_t> numbers;
    if (const int16_t rc = ListedProcedures(e, Arg(moduleName), numbers); rc != kApiOk) return rc;
    return LengthResult(numbers.size());
  });
}

int16_t FindProcedure(int32_t session, const char* moduleName, int32_t index) noexcept {
  // The list is built anew on every call, so an index from 1 to GetProcedureCount fits only while
  // the modules and their visibility stay the same. The procedure number answered is what the name
  // and parameter calls take.
  return SessionCall(session, kApiEngineFailure, [&](TEntry& e) -> int16_t {
    std::vector<uint16_t> numbers;
    if (const int16_t rc = ListedProcedures(e, Arg(moduleName), numbers); rc != kApiOk) return rc;
    if (index < 1 || static_cast<size_t>(index) > numbers.size()) return kApiBadIdentifier;
    return static_cast<int16_t>(numbers[static_cast<size_t>(index - 1)]);
  });
}

int16_t GetProcedureName(int32_t session, int32_t procNo, char* buffer, int32_t size) noexcept {
  return SessionCall(session, kApiEngineFailure, [&](TEntry& e) -> int16_t {
    if (!ValidProcedure(e, procNo)) return kApiBadIdentifier;
    const std::string name = e.Compiler->Variables().ProcedureName(static_cast<uint16_t>(procNo));
    CopyText(name, buffer, size);
    // The length of the whole name is answered, not of what fitted, so a caller can see that its
    // buffer was too small.
    return LengthResult(name.size());
  });
}

int16_t GetProcedureParameters(int32_t session, int32_t procNo, char* buffer, int32_t size) noexcept {
  return SessionCall(session, kApiEngineFailure, [&](TEntry& e) -> int16_t {
    if (!ValidProcedure(e, procNo)) return kApiBadIdentifier;
    const std::string text = e.Compiler->Variables().ProcedureParamSignature(static_cast<uint16_t>(procNo));
    CopyText(text, buffer, size);
    return LengthResult(text.size());
  });
}

// ==== classes and objects ===============================================================

int16_t RegisterClass(int32_t session, const char* className, const char* parentClassName,
                      int32_t count, const ScriptFunctionDecl* declarations,
                      TCvdDispatchFunction dispatch) noexcept {
  // The session is needed only as proof that it is open: the class goes into the table behind
  // ObjectClasses(), which takes no session.
  return SessionCall(session, kApiUnspecified, [&](TEntry&) -> int16_t {
    // Tested before the span is built, since a negative count would become an enormous size. A
    // null table is accepted for a class without members.
    if (count < 0 || (count > 0 && declarations == nullptr)) return kApiUnspecified;
    std::vector<TMemberAttributes> members;
    const int16_t built =
        BuildMemberTable(std::span<const ScriptFunctionDecl>(declarations, static_cast<size_t>(count)), members);
    // An unknown name in the declarations has an answer of its own, so the host can tell it from
    // other faults in the table.
    if (built == -kErrUnknownIdentifier) return kApiBadIdentifier;
    if (built != 0) return kApiUnspecified;
    std::string name(Arg(className).substr(0, kMaxClassName));
    std::string parent(Arg(parentClassName).substr(0, kMaxClassName));
    if (name.empty()) return kApiUnspecified;
    std::unique_ptr<TMelloObjectClass> cls;
    try {
      cls = std::make_unique<TExternalMelloObjectClass>(std::move(name), dispatch, std::move(members),
                                                        std::move(parent));
    } catch (const ECvdEngine&) {
      return kApiUnspecified;
    }
    const int32_t id = RegisterObjectClass(cls);
    if (id < 0) return kApiUnspecified;
    return static_cast<int16_t>(id);
  });
}

int16_t UnregisterClass(int32_t session, const char* className) noexcept {
  return SessionCall(session, kApiEngineFailure, [&](TEntry&) -> int16_t {
    // Only classes a host registered here: the classes of programs belong to
    // their compilers, which remove them themselves.
    const TMelloType id = ObjectClasses().IndexOfName(Arg(className));
    if (id != 0 && dynamic_cast<TExternalMelloObjectClass*>(ObjectClasses().GetClass(id)) != nullptr)
      UnregisterObjectClass(Arg(className));
    // Also the answer for an unknown name or a class that no host registered; nothing is removed
    // then.
    return kApiOk;
  });
}

int16_t CreateObject(int32_t session, const char* className) noexcept {
  return SessionCall(session, kApiBadIdentifier, [&](TEntry& e) -> int16_t {
    const TMelloType classId = MelloTypeToClassId(TypeFromName(Arg(className)));
    // The name of a plain type gives an id below the first class id and is refused like an unknown
    // class.
    if (classId < mtFirstClassId) {
      e.Services->SetError(kErrUnknownClass, Arg(className));
      return kApiBadIdentifier;
    }
    const uint16_t handle = e.Compiler->Solver().Objects().CreateObject(classId);
    if (handle == 0) return kApiNoMemory;
    return static_cast<int16_t>(handle);
  });
}

int16_t FreeObject(int32_t session, int32_t objectHandle) noexcept {
  return SessionCall(session, kApiUnspecified, [&](TEntry& e) -> int16_t {
    TCvdSessionObjects& objects = e.Compiler->Solver().Objects();
    // The handle is tested first, so freeing an object twice answers an error instead of reaching
    // FreeObject again.
    if (!objects.IsValidHandle(objectHandle)) return kApiUnspecified;
    objects.FreeObject(objectHandle);
    return kApiOk;
  });
}

int16_t GetObjectClassId(int32_t session, int32_t objectHandle) noexcept {
  return SessionCall(session, kApiUnspecified, [&](TEntry& e) -> int16_t {
    const TCvdSessionObjects& objects = e.Compiler->Solver().Objects();
    if (!objects.IsValidHandle(objectHandle)) {
      e.Services->SetError(kErrBadObjectReference, std::to_string(objectHandle));
      return kApiUnspecified;
    }
    return static_cast<int16_t>(objects.ObjectClassId(objectHandle));
  });
}

namespace {
std::string TypeText(TMelloType type) {
  if (type >= mtFirstClassId) {
    const TMelloObjectClass* cls = ObjectClasses().GetClass(type);
    // A class that is no longer in the table is shown by its number, so a signature can still be
    // written.
    return cls != nullptr ? cls->Name() : std::to_string(type);
  }
  std::u16string name;
  MelloTypeName(type, name, nullptr);
  return os::WideToAnsi(name);
}

// "(Name: Type; var Name: Type): Result", the result only when there is one.
std::string SignatureText(const TMemberAttributes& member) {
  std::string text = "(";
  // Entry 0 of a signature is the result and the parameters start at 1, so a separator is due from
  // the second parameter on.
  for (size_t i = 1; i < member.Signature.size(); ++i) {
    const TMelloSignatureEntry& p = member.Signature[i];
    if (i > 1) text += "; ";
    if (p.Mode == 2) text += "var ";
    text += p.Name + ": " + TypeText(p.Type);
  }
  text += ")";
  // A type of 0 in entry 0 means there is no result. An empty signature gives "()".
  if (!member.Signature.empty() && member.Signature[0].Type != 0) text += ": " + TypeText(member.Signature[0].Type);
  return text;
}
}  // namespace

// Lists members from the class table and needs no session, so it does not use SessionCall and has
// to catch exceptions itself. An unknown class or a missing callback answers kApiOk without a
// single call.
int16_t EnumMembers(int32_t, int32_t classId, TCvdEnumMembersCallback callback, void* data) noexcept {
  try {
    const TMelloObjectClass* cls = ObjectClasses().GetClass(classId);
    if (cls == nullptr || callback == nullptr) return kApiOk;
    for (int32_t i = 1; i <= cls->MemberCount(); ++i) {
      TMemberAttributes member;
      // Numbers without a member are passed over, so the callback may be called fewer times than
      // MemberCount says.
      if (!cls->GetMember(i, member)) continue;
      const std::string signature = SignatureText(member);
      // The three texts belong to this turn of the loop: a callback that wants to keep them has to
      // copy them.
      callback(member.Name.c_str(), member.Description.c_str(), signature.c_str(), data);
    }
    return kApiOk;
  } catch (...) {
    (void)CurrentFailure();
    return kApiEngineFailure;
  }
}

}  // namespace CvdModuleApi

// Bundles two of the API calls as function pointers, so a caller can read an object's class and
// evaluate compiled code through this table.
TCvdModuleEvaluator ModuleEvaluator() noexcept {
  TCvdModuleEvaluator evaluator;
  evaluator.GetObjectClassId = &CvdModuleApi::GetObjectClassId;
  evaluator.EvaluateCompiled = &CvdModuleApi::EvaluateCompiled;
  return evaluator;
}

}  // namespace cvd
