// The handle API's view of the engine language: statements and expressions
// run against the current records of a client's cursors, column
// assignments, global variables, and the table of built-in words by group.
//
// Code blocks: a caller's buffer whose first four bytes take the length n
// of the compiled code (host order) and the next n bytes the code; a block
// shorter than n + 4 answers -103 and receives nothing.
//
// Remote sessions forward them to their server, SetVariable excepted: -107.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/bookmark_list.h"
#include "engine/language/runtime/statement_calls.h"
#include "engine/language/values/word_table.h"
#include "engine/session/api/api_cursors.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/relation/language_access.h"
#include "engine/storage/relation/link_seams.h"
#include "platform/os/text_codec.h"

namespace cvd::CvdEng {

using namespace cvd::api;

namespace {

constexpr size_t kCodeLengthBytes = 4;
// CheckExpression's own code block.
constexpr size_t kCheckBlockSize = 255;

// The run's instance of a script class, freed on every path.
class TRunObject {
 public:
  TRunObject(TCvdServices& services, uint16_t classId)
      : services_(services), object_(classId != 0 ? NewRunObject(services, classId) : 0) {}
  ~TRunObject() { FreeRunObject(services_, object_); }
  TRunObject(const TRunObject&) = delete;
  TRunObject& operator=(const TRunObject&) = delete;
  uint16_t Handle() const noexcept { return object_; }

 private:
  TCvdServices& services_;
  uint16_t object_;
};

// The handles of a TCvdTableHdlList: its count stands in the four bytes
// before the first handle.
std::span<const int16_t> HandlesOf(const int16_t* list) noexcept {
  if (list == nullptr) return {};
  int32_t count = 0;
  std::memcpy(&count, reinterpret_cast<const uint8_t*>(list) - kCodeLengthBytes, sizeof count);
  return {list, static_cast<size_t>(std::max(count, 0))};
}

// Length and code into Block: 0, or -103 when they do not fit.
int16_t StoreCode(const std::string& code, std::span<uint8_t> block) noexcept {
  if (code.size() > UINT32_MAX - kCodeLengthBytes || code.size() + kCodeLengthBytes > block.size())
    return kApiBufferTooSmall;
  const auto length = static_cast<uint32_t>(code.size());
  std::memcpy(block.data(), &length, sizeof length);
  if (!code.empty()) std::memcpy(block.data() + kCodeLengthBytes, code.data(), code.size());
  return kApiOk;
}

// What a compile of the text needs: the relation set, the primary relation
// and the session's language.
struct TCompileScope {
  TCvdRelationSet Relations{};
  uint16_t Primary = 0;
};

// The relation set of Cursors (empty: the session's default set, no
// primary): 0 or -101 at the first cursor that is no local cursor of the
// session.
int16_t ScopeOf(TCvdLocalSession& local, std::span<const int16_t> cursors, TCompileScope& scope) {
  if (cursors.empty()) {
    if (TCvdDbContext* defaults = local.DefaultContext()) defaults->GetHandleSet(scope.Relations);
    else local.GetOpenHandleSet(scope.Relations);
    return kApiOk;
  }
  for (const int16_t handle : cursors) {
    TCvdCursor* cursor = handle >= 1 && handle <= kLocalSlots ? CursorOf(static_cast<uint16_t>(handle)) : nullptr;
    if (cursor == nullptr || &cursor->Services() != &local.Services()) return kApiInvalidCursor;
    IncludeHandle(scope.Relations, cursor->TableHandle());
    if (scope.Primary == 0) scope.Primary = cursor->TableHandle();
  }
  return kApiOk;
}

// The cursors' own accessors as the database context of a run, the
// session's default one back on every path. Without cursors the run keeps
// the default context.
class TCursorContext {
 public:
  TCursorContext(TCvdLocalSession& local, std::span<const int16_t> cursors, uint16_t primary)
      : context_(&local), solver_(StorageSolver(local.Services())) {
    if (cursors.empty() || solver_ == nullptr) return;
    for (const int16_t handle : cursors) context_.AddAccessor(CursorOf(static_cast<uint16_t>(handle))->Accessor());
    context_.SetPrimary(static_cast<int16_t>(primary));
    previous_ = solver_->SwapDbContext(&context_);
    installed_ = true;
  }
  ~TCursorContext() {
    if (installed_) solver_->SwapDbContext(previous_);
  }
  TCursorContext(const TCursorContext&) = delete;
  TCursorContext& operator=(const TCursorContext&) = delete;

 private:
  TCvdDbContext context_;
  TCvdStorageSolver* solver_;
  TCvdDbContext* previous_ = nullptr;
  bool installed_ = false;
};

// Text compiled into Code for the scope: 0, or the error's position in its
// line (at least 1) as the services keep it.
int16_t CompileInScope(TCvdServices& services, uint16_t classId, const TCompileScope& scope,
                       std::u16string_view text, std::string& code) {
  TCvdCoder* coder = services.Coder();
  if (coder == nullptr) RaiseEngineError(kErrInternal, std::string_view("session without a coder"));
  TCvdRelationSet used{};
  uint16_t start = 1;
  if (coder->CompileText(classId, scope.Primary, scope.Relations, code, used, text, start) >= 0)
    return kApiOk;
  return static_cast<int16_t>(std::clamp<int>(services.ErrorPosition(), 1, INT16_MAX));
}

// The run loop over the statements of Code: 0, or the engine error that
// ended it (kept in the services).
uint16_t RunStatements(TCvdServices& services, uint16_t object, std::string_view code) {
  const TCvdStatementLoopEnd end = RunStatementLoop(code, [&](int32_t& position) {
    return RunStatementAt(services, object, code, position);
  });
  if (end.Raised) {
    services.SetErrorWithContext(end.Error, end.Error == kErrExpected ? ";" : "",
                                 static_cast<uint16_t>(std::min(end.Position, 65535)), "", true);
  }
  return end.Error;
}

// Statements or (Test) an expression of Text against Cursors, the code to
// Block.
int16_t RunText(TCvdLocalSession& local, uint16_t classId, std::span<const int16_t> cursors,
                std::span<uint8_t> block, std::u16string_view text, bool test) {
  TCvdServices& services = local.Services();
  services.ClearError();
  TCompileScope scope;
  if (const int16_t r = ScopeOf(local, cursors, scope); r != kApiOk) return r;
  std::string code;
  if (const int16_t r = CompileInScope(services, classId, scope, text, code); r != kApiOk) return r;
  {
    const TCursorContext context(local, cursors, scope.Primary);
    const TRunObject object(services, classId);
    if (classId != 0 && object.Handle() == 0) return kApiNoMemory;
    if (test) {
      if (TestCodeOnce(services, object.Handle(), code) < 0) return kApiBadCondition;
    } else if (RunStatements(services, object.Handle(), code) != 0) {
      return kApiBadExpression;
    }
  }
  return StoreCode(code, block);
}

template <class Fn>
int16_t LocalSessionCall(int32_t session, Fn&& fn) noexcept {
  TSessionRoute route;
  int16_t answer = kApiInvalidSession;
  if (!GuardedRoute(kApiInvalidSession, answer, [&] { route = RouteOpenSession(session); })) return answer;
  if (route.Route == TRoute::Invalid) return kApiInvalidSession;
  if (route.Route == TRoute::Remote) return kApiNotSupportedByServer;
  if (!route.Local->HasServices()) return kApiInvalidSession;
  return Guarded<int16_t>(&route.Local->Services(), kApiEngineFailure,
                          [&]() -> int16_t { return fn(*route.Local); });
}

// Fn on a remote session's statement calls; -107 for any other session,
// whose call goes on locally.
template <class Fn>
int16_t RemoteSessionCall(int32_t session, Fn&& fn) noexcept {
  TSessionRoute route;
  int16_t answer = kApiNotSupportedByServer;
  if (!GuardedRoute(kApiNotSupportedByServer, answer, [&] { route = RouteOpenSession(session); }))
    return answer;
  if (route.Route != TRoute::Remote) return kApiNotSupportedByServer;
  return Guarded<int16_t>(nullptr, kApiEngineFailure,
                          [&]() -> int16_t { return fn(route.Remote->StatementCalls()); });
}

// The session of a local cursor, which CursorCall has pinned already.
TCvdLocalSession& SessionOfCursor(TCvdCursor& cursor) {
  const TSessionRoute route = RouteSession(static_cast<int32_t>(cursor.Services().SessionHandle));
  if (route.Local == nullptr) RaiseEngineError(kErrInternal, std::string_view("cursor without a local session"));
  return *route.Local;
}

// Column assignments of Text compiled with the cursor's table as the only
// relation: 0, or -7 with the engine error kept (a compile failure as error
// 87 with an empty text, a failure to assign as its own).
int16_t CompileAssignment(TCvdCursor& cursor, std::u16string_view text, std::string& code,
                          TCvdRelationSet& used) {
  TCvdServices& services = cursor.Services();
  TCvdCoder* coder = services.Coder();
  if (coder == nullptr) RaiseEngineError(kErrInternal, std::string_view("session without a coder"));
  TCvdRelationSet own{};
  IncludeHandle(own, cursor.TableHandle());
  uint16_t start = 1;
  if (coder->CompileText(0, cursor.TableHandle(), own, code, used, text, start) >= 0) return kApiOk;
  return kApiBadExpression;
}

// Compiled assignments run on the cursor's current record through its own
// accessor: 0, or -7 with the engine error kept.
int16_t AssignOnCursor(TCvdCursor& cursor, std::string_view code) {
  TCvdServices& services = cursor.Services();
  const int16_t handle = static_cast<int16_t>(cursor.CursorHandle());
  const TCursorContext context(SessionOfCursor(cursor), std::span<const int16_t>(&handle, 1),
                               cursor.TableHandle());
  const uint16_t error = AssignColumnsChecked(services, code);
  if (error == 0) return kApiOk;
  if (services.ErrorCode() == 0) services.SetError(error, "");
  return kApiBadExpression;
}

// A client's progress callback as the scan's progress.
uint16_t ClientProgressOf(void* userData, int32_t done, int32_t total) {
  return (*static_cast<TCvdProgressCallback*>(userData))(done, total) == 1 ? 1 : 0;
}

}  // namespace

int16_t ExecuteStatements(int32_t session, int16_t classId, int16_t* cursors,
                          std::span<uint8_t> code, const char16_t* text) noexcept {
  const TCvdTableHdlListRef hold(cursors);
  if (const int16_t r = RemoteSessionCall(session, [&](ICvdRemoteStatementCalls& remote) {
        return remote.ExecuteStatements(classId, HandlesOf(cursors), code, WideArg(text));
      });
      r != kApiNotSupportedByServer)
    return r;
  return LocalSessionCall(session, [&](TCvdLocalSession& local) -> int16_t {
    return RunText(local, static_cast<uint16_t>(classId), HandlesOf(cursors), code, WideArg(text), false);
  });
}

int16_t EvaluateExpression(int32_t session, int16_t* cursors, int16_t classId,
                           std::span<uint8_t> code, const char16_t* text) noexcept {
  const TCvdTableHdlListRef hold(cursors);
  if (const int16_t r = RemoteSessionCall(session, [&](ICvdRemoteStatementCalls& remote) {
        return remote.EvaluateExpression(HandlesOf(cursors), classId, code, WideArg(text));
      });
      r != kApiNotSupportedByServer)
    return r;
  return LocalSessionCall(session, [&](TCvdLocalSession& local) -> int16_t {
    return RunText(local, static_cast<uint16_t>(classId), HandlesOf(cursors), code, WideArg(text), true);
  });
}

int16_t ExecuteForCursor(int32_t cursor, std::span<uint8_t> code, const char16_t* text) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    const int16_t handle = static_cast<int16_t>(c.CursorHandle());
    return RunText(SessionOfCursor(c), 0, std::span<const int16_t>(&handle, 1), code, WideArg(text),
                   false);
  },
      [&](ICvdRemoteSession& r) { return r.StatementCalls().ExecuteForCursor(cursor, code, WideArg(text)); });
}

int16_t CheckExpression(int32_t cursor, const char16_t* text) noexcept {
  std::array<uint8_t, kCheckBlockSize> block{};
  return ExecuteForCursor(cursor, block, text);
}

int16_t AssignColumns(int32_t cursor, const char* text) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    c.Services().ClearError();
    std::string code;
    TCvdRelationSet used{};
    if (CompileAssignment(c, os::AnsiToWide(AnsiArg(text)), code, used) != kApiOk) {
      c.Services().ClearError();
      c.Services().SetError(kErrInvalidAccess, "");
      return kApiBadExpression;
    }
    return AssignOnCursor(c, code);
  },
      [&](ICvdRemoteSession& r) { return r.StatementCalls().AssignColumns(cursor, AnsiArg(text)); });
}

int16_t ReplaceValues(int32_t cursor, const char* condition, const char* assignment,
                      TCvdProgressCallback progress, uint8_t option) noexcept {
  return CursorCall(cursor, kApiEngineFailure, [&](TCvdCursor& c) -> int16_t {
    TCvdServices& services = c.Services();
    services.ClearError();
    TCvdRelationSet own{};
    IncludeHandle(own, c.TableHandle());
    std::string test;
    if (c.CompileCondition(test, os::AnsiToWide(AnsiArg(condition)), own) < 0) return kApiBadCondition;
    // Both texts compile before any record changes.
    std::string code;
    TCvdRelationSet used{};
    const bool compiled =
        CompileAssignment(c, os::AnsiToWide(AnsiArg(assignment)), code, used) == kApiOk;
    ExcludeHandle(used, c.TableHandle());
    if (!compiled || !IsEmptyHandleSet(used)) {
      services.ClearError();
      services.SetError(kErrSyntax, std::string(AnsiArg(condition)) + " / " + std::string(AnsiArg(assignment)));
      return kApiBadExpression;
    }
    TCvdProgressCallback callback = progress;
    TCvdProgress bridge;
    bridge.Proc = &ClientProgressOf;
    bridge.UserData = &callback;
    TCvdBookmarkList matches;
    const int32_t found = c.MarkRecords(test, TCvdCursor::kMarkAdd, nullptr, matches,
                                        progress != nullptr ? &bridge : nullptr);
    if (found < 0) return static_cast<int16_t>(found);
    const int32_t current = c.Accessor().RecordNo();
    for (int32_t i = matches.FirstIndex(); i >= 0; i = matches.NextIndex(i)) {
      if (c.Accessor().GotoRecord(matches.GetItem(i)) < 0) continue;
      if (const int16_t r = AssignOnCursor(c, code); r != kApiOk) return r;
    }
    if (current > 0) (void)c.Accessor().GotoRecord(current);
    return kApiOk;
  },
      [&](ICvdRemoteSession& r) { return r.StatementCalls().ReplaceValues(cursor, AnsiArg(condition), AnsiArg(assignment), option); });
}

int16_t SetVariable(int32_t session, const char* name, const char* expression) noexcept {
  return LocalSessionCall(session, [&](TCvdLocalSession& local) -> int16_t {
    TCvdServices& services = local.Services();
    services.ClearError();
    const uint16_t number = FindVariableByName(services, AnsiArg(name));
    if (number == 0) return kApiCannotOpen;
    TCvdLinkModel* model = local.LinkModel();
    const uint16_t primary = model != nullptr ? model->PrimaryTable() : uint16_t{0};
    return SetVariableValueOf(services, number, os::AnsiToWide(AnsiArg(expression)), primary);
  });
}

int16_t GetBuiltinWordCount(uint8_t group) noexcept {
  return Guarded<int16_t>(nullptr, kApiEngineFailure, [&]() -> int16_t {
    return static_cast<int16_t>(ResWordCountOfGroup(group));
  });
}

int16_t GetBuiltinWord(uint8_t group, int16_t index, char* buffer, int16_t bufferLength,
                       int32_t& info) noexcept {
  return Guarded<int16_t>(nullptr, kApiEngineFailure, [&]() -> int16_t {
    int number = 0;
    uint16_t form = 0;
    // No such entry: an empty name, and Info as it was.
    if (index < 1 || !NthResWordOfGroup(group, index, number, form)) return CopyOut("", buffer, bufferLength);
    const int16_t r = CopyOut(ResWordText(number), buffer, bufferLength);
    if (r == kApiOk) info = form;
    return r;
  });
}

}  // namespace cvd::CvdEng
