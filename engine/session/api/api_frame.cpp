// The frame of the handle API: the result-code table and its texts, the
// routing of handles, the error and version calls, the buffer helpers and
// counted arrays, the statement list and the process start and end.
//
// Divisions: result codes · routing · texts · statements and session state ·
// frame calls · arrays · process start and end.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "engine/foundation/base/object_list.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/sql/exec/statement.h"
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/relation/relation_list.h"
#include "platform/os/text_codec.h"

namespace cvd::api {

namespace {

std::string_view ResultText(int16_t code) { return ApiResultText(code); }

}  // namespace

// ===========================================================================
// Routing
// ===========================================================================

TSessionRoute RouteSession(int32_t handle) {
  TSessionRoute route;
  // An out-of-range handle gets the default route: Invalid, with no session and null pointers.
  if (handle < 1 || handle > kMaxSessions) return route;
  // One look-up (a free slot answers null): every call pays for it.
  try {
    // Pin shares ownership of the session. Local and Remote are bare pointers into the same
    // object, so they may be used only while this route, or a copy of it, is alive.
    route.Pin = Sessions().GetSession(handle);
  } catch (const EhvListError&) {
    return route;  // beyond every slot the list has made so far
  }
  if (route.Pin == nullptr) return route;
  // Handle and Pin are set before the kind of session is known. A session of neither kind leaves
  // with both filled in but Route still Invalid, so callers must test Route and not Pin.
  route.Handle = handle;
  // The local session class is final: its exact type says it, without the
  // dynamic_cast's walk of the class graph that every cursor call paid.
  static_assert(std::is_final_v<TCvdLocalSession>);
  // typeid gives the dynamic type only when applied to the object itself; applied to the pointer
  // it would name the pointer's type.
  TCvdSession& session = *route.Pin;
  if (typeid(session) == typeid(TCvdLocalSession)) {
    route.Local = static_cast<TCvdLocalSession*>(&session);
    route.Route = TRoute::Local;
  } else if ((route.Remote = dynamic_cast<ICvdRemoteSession*>(route.Pin.get())) != nullptr) {
    route.Route = TRoute::Remote;
  }
  return route;
}

// A closed session becomes a fresh, empty route, so callers cannot tell it from a free slot and
// its pin is dropped at once. The test for Invalid comes first because Pin may be null there.
TSessionRoute RouteOpenSession(int32_t handle) {
  TSessionRoute route = RouteSession(handle);
  if (route.Route != TRoute::Invalid && !route.Pin->IsOpen()) return TSessionRoute{};
  return route;
}

// The session number is taken from the handle itself: handle 515 gives (515 >> 8) + 1, session 3.
// When the route comes back Invalid, Session and LocalHandle may still be filled in.
TTableRoute RouteTable(int32_t handle) {
  TTableRoute route;
  if (handle < 1 || handle > kHighestHandle) return route;
  const auto tableHandle = static_cast<TCvdTableHandle>(handle);
  route.Session = RouteOpenSession(TRelationList::SessionNo(tableHandle));
  route.LocalHandle = TRelationList::LocalHandle(tableHandle);
  switch (route.Session.Route) {
    case TRoute::Invalid:
      break;
    case TRoute::Remote:
      // No relation is looked up for a remote table, so Relation stays null; test Route before
      // using it.
      route.Route = TRoute::Remote;
      break;
    case TRoute::Local:
      // GetRelation is reached only after the list has confirmed an open relation at the handle;
      // otherwise Route keeps its Invalid default.
      if (TRelationList::Instance().IsOpenRelation(tableHandle)) {
        route.Relation = TRelationList::Instance().GetRelation(tableHandle);
        route.Route = TRoute::Local;
      }
      break;
  }
  return route;
}

namespace {

// A cursor or statement handle of 256 and above names the session in its
// high byte, and only a remote session hands such handles out.
TRoute RouteRemoteHandle(int32_t handle, TSessionRoute& remote) {
  // Handle 770 gives 770 / 256, session 3. The highest handle, 32767, gives 127, which
  // RouteSession turns down when it lies above kMaxSessions.
  remote = RouteSession(handle / kRemoteHandleBase);
  return remote.Route == TRoute::Remote ? TRoute::Remote : TRoute::Invalid;
}

}  // namespace

// The remote route is filled in only for handles of 256 and above. For a local cursor it stays as
// the caller passed it, so it must not be read when the answer is Local.
TRoute RouteCursor(int32_t handle, TSessionRoute& remote) {
  if (handle < 1 || handle > kHighestHandle) return TRoute::Invalid;
  if (handle >= kRemoteHandleBase) return RouteRemoteHandle(handle, remote);
  return IsValidCursor(static_cast<uint16_t>(handle)) ? TRoute::Local : TRoute::Invalid;
}

// ===========================================================================
// Texts
// ===========================================================================

std::string_view AnsiArg(const char* text) noexcept {
  // A string_view built from a null pointer is undefined behaviour, hence the test. The view
  // borrows the caller's text and must not outlive it.
  return text == nullptr ? std::string_view() : std::string_view(text);
}

std::u16string_view WideArg(const char16_t* text) noexcept {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

namespace {

// The length leaves out the closing zero, so the buffer needs room for length + 1 characters. With
// the text "Table" and length 3, "Tab" is copied and the zero goes to buffer[3]. A text that is
// cut short still answers kApiOk.
template <class Char>
int16_t CopyOutText(std::basic_string_view<Char> text, Char* buffer, int32_t length) noexcept {
  // The negative length must be caught before the cast to size_t below, which would turn it into a
  // huge count.
  if (length < 0 || (buffer == nullptr && length > 0)) return kApiBufferTooSmall;
  // A null buffer with length 0 is accepted and nothing is written; a real buffer with length 0
  // still receives the zero.
  if (buffer == nullptr) return kApiOk;
  const size_t n = std::min(text.size(), static_cast<size_t>(length));
  std::copy_n(text.data(), n, buffer);
  buffer[n] = Char(0);
  return kApiOk;
}

}  // namespace

int16_t CopyOut(std::string_view text, char* buffer, int32_t length) noexcept {
  return CopyOutText(text, buffer, length);
}

int16_t CopyOut(std::u16string_view text, char16_t* buffer, int32_t length) noexcept {
  return CopyOutText(text, buffer, length);
}

// ===========================================================================
// Statements and the API's state of sessions
// ===========================================================================
namespace {

// An entry of the statement list: the statement and the session it
// belongs to. No call of the API adds one yet; scripts run their own.
struct TApiStatement {
  // Null marks a freed entry. Entries are emptied and not erased, because erasing one would shift
  // the handles of those after it.
  std::unique_ptr<TCvdStatement> Statement;
  int Session = 0;
};

// The mutex guards both containers. It is not recursive, so code that holds it must not call
// SessionState or the other functions here that lock it.
struct TProcessState {
  std::mutex Mutex;
  std::vector<TApiStatement> Statements;  // position + 1 is the handle
  std::map<int, TApiSessionState> SessionStates;
};

TProcessState& Process() {
  // Never destroyed: sessions closed at exit may still ask for it.
  static auto* state = new TProcessState;
  return *state;
}

// Holds a borrowed pointer: the engine parts given to Initialize must stay alive until Finalize
// has cleared it.
std::atomic<const TCvdEngineParts*> engineParts{nullptr};

}  // namespace

const TCvdEngineParts* Engine() noexcept { return engineParts.load(); }

TRoute RouteStatement(int32_t handle, TSessionRoute& remote) {
  if (handle < 1 || handle > kHighestHandle) return TRoute::Invalid;
  if (handle >= kRemoteHandleBase) return RouteRemoteHandle(handle, remote);
  // The lock covers just this look-up. The statement can be freed once it is released, so a caller
  // that goes on to use the entry has to check it again under the lock, as FreeStatement does.
  std::lock_guard lock(Process().Mutex);
  const auto& list = Process().Statements;
  const auto index = static_cast<size_t>(handle - 1);
  return index < list.size() && list[index].Statement != nullptr ? TRoute::Local
                                                                 : TRoute::Invalid;
}

void FreeSessionStatements(int session) noexcept {
  // Declared outside the locked block, so that the statements moved into it outlive the lock.
  std::vector<std::unique_ptr<TCvdStatement>> doomed;
  {
    std::lock_guard lock(Process().Mutex);
    for (TApiStatement& entry : Process().Statements) {
      if (entry.Statement != nullptr && (session == 0 || entry.Session == session)) {
        // Moving the pointer out leaves null in the list, so RouteStatement answers Invalid for
        // this handle even before the statement is destroyed.
        doomed.push_back(std::move(entry.Statement));
        entry.Session = 0;
      }
    }
  }
  // Freed outside the lock: a statement's end closes its result relations.
  for (auto& statement : doomed) {
    try {
      statement.reset();
    } catch (...) {
      (void)CurrentFailure();
    }
  }
}

// Returns a copy. A session with no stored state gets the defaults, "AUTO" and a time-out of
// 20000, and no entry is made for it.
TApiSessionState SessionState(int session) {
  std::lock_guard lock(Process().Mutex);
  const auto it = Process().SessionStates.find(session);
  return it == Process().SessionStates.end() ? TApiSessionState{} : it->second;
}

// Replaces the whole state. To change one field, start from the copy SessionState returns, or the
// other fields fall back to their defaults.
void SetSessionState(int session, TApiSessionState state) {
  std::lock_guard lock(Process().Mutex);
  Process().SessionStates[session] = std::move(state);
}

// After this SessionState answers the defaults again, so a later session with the same number does
// not inherit these settings. Dropping a state that does not exist does nothing.
void DropSessionState(int session) {
  std::lock_guard lock(Process().Mutex);
  Process().SessionStates.erase(session);
}

}  // namespace cvd::api

namespace cvd::CvdEng {

using namespace cvd::api;

// ===========================================================================
// Frame calls
// ===========================================================================

int16_t GetErrorText(int16_t code, char* buffer, int16_t bufferLength) noexcept {
  const int16_t r = CopyOut(ResultText(code), buffer, bufferLength);
  return r < 0 ? r : kApiOk;
}

int16_t GetLastError(int32_t session, int16_t& code, char* buffer, int16_t bufferLength) noexcept {
  // No services are passed to the guard, so a failure in this call is not recorded and cannot
  // overwrite the very error being asked for.
  return Guarded<int16_t>(nullptr, kApiEngineFailure, [&]() -> int16_t {
    const TSessionRoute route = RouteSession(session);
    std::string message;
    switch (route.Route) {
      case TRoute::Invalid:
        return kApiInvalidSession;
      case TRoute::Remote:
        if (const int16_t r = route.Remote->SessionCalls().GetLastError(code, message); r < 0)
          return r;
        break;
      case TRoute::Local:
        // A local session without services reports code 0 and an empty text. The code is set
        // before the text is copied, so it is valid even when the copy answers kApiBufferTooSmall.
        code = route.Local->HasServices() ? route.Local->Services().ErrorCode() : 0;
        if (route.Local->HasServices()) message = route.Local->Services().GetErrorMessage();
        break;
    }
    return CopyOut(message, buffer, bufferLength);
  });
}

int16_t GetErrorLine(int32_t session, char16_t* buffer, int16_t bufferLength) noexcept {
  return Guarded<int16_t>(nullptr, kApiEngineFailure, [&]() -> int16_t {
    const TSessionRoute route = RouteSession(session);
    std::u16string line;
    int16_t position = 0;
    switch (route.Route) {
      case TRoute::Invalid:
        return kApiInvalidSession;
      case TRoute::Remote:
        // The answer has two meanings: a negative value is a failure and is passed on, anything
        // else is the position in the line.
        position = route.Remote->SessionCalls().GetErrorLine(line);
        if (position < 0) return position;
        break;
      case TRoute::Local:
        if (route.Local->HasServices()) {
          line = os::AnsiToWide(route.Local->Services().ErrorContext());
          position = static_cast<int16_t>(route.Local->Services().ErrorPosition());
        }
        break;
    }
    const int16_t r = CopyOut(line, buffer, bufferLength);
    // The position is returned only when the line could be copied; a copy error takes its place.
    return r < 0 ? r : position;
  });
}

int16_t GetHighestTableLevel() noexcept { return kHighestTableLevel; }

int16_t GetEngineVersion() noexcept { return kEngineVersion; }

// The buffer must be null or come from the C allocator, since realloc takes it over. The text
// "abc" needs 4 units, 8 bytes with the zero. The source must not lie inside the buffer, because
// realloc may release the old block before the copy.
int16_t AssignWideBuffer(char16_t*& buffer, const char16_t* source) noexcept {
  const std::u16string_view text = WideArg(source);
  auto* grown =
      static_cast<char16_t*>(std::realloc(buffer, (text.size() + 1) * sizeof(char16_t)));
  // A failed realloc leaves the old block allocated, and the caller's pointer still refers to it.
  if (grown == nullptr) return kApiNoMemory;
  std::copy(text.begin(), text.end(), grown);
  grown[text.size()] = u'\0';
  buffer = grown;
  return kApiOk;
}

int16_t FreeStatement(int32_t statement) noexcept {
  return Guarded<int16_t>(nullptr, kApiEngineFailure, [&]() -> int16_t {
    TSessionRoute remote;
    switch (RouteStatement(statement, remote)) {
      case TRoute::Invalid:
        return kApiInvalidStatement;
      case TRoute::Remote:
        return remote.Remote->StatementCalls().FreeStatement(statement);
      case TRoute::Local:
        break;
    }
    // Declared before the lock block, so the statement is destroyed when the lambda ends, with the
    // mutex already released.
    std::unique_ptr<TCvdStatement> doomed;
    {
      std::lock_guard lock(Process().Mutex);
      // The index needs no new range check: RouteStatement has tested it, and entries are emptied
      // without shortening the list.
      auto& entry = Process().Statements[static_cast<size_t>(statement - 1)];
      doomed = std::move(entry.Statement);
      entry.Session = 0;
    }
    // Another thread may have taken the statement between the check in RouteStatement and this
    // lock. Only the call that got the pointer answers kApiOk.
    return doomed != nullptr ? kApiOk : kApiInvalidStatement;
  });
}

// ===========================================================================
// Counted arrays: the count in the four bytes before the first element; a
// cursor handle list has its reference count in the four bytes before that.
// Both are C memory, so that C clients may hold them.
// ===========================================================================
namespace {

constexpr size_t kCountBytes = 4;
constexpr int16_t kArrayKindInt64 = 20;
constexpr int16_t kArrayKindDouble = 3;
constexpr int16_t kArrayKindInt32 = 18;

// The answer 0 stands for an unknown kind, which AllocArray treats as a request to free the array.
size_t ElementBytes(int16_t kind) {
  if (kind == kArrayKindInt64 || kind == kArrayKindDouble) return 8;
  if (kind == kArrayKindInt32) return 4;
  return 0;
}

uint8_t* ArrayBase(void* array) {
  return array == nullptr ? nullptr : static_cast<uint8_t*>(array) - kCountBytes;
}

}  // namespace

int32_t GetArrayLength(const void* array) noexcept {
  if (array == nullptr) return 0;
  int32_t count = 0;
  std::memcpy(&count, static_cast<const uint8_t*>(array) - kCountBytes, kCountBytes);
  return count;
}

// Allocates, resizes or frees, depending on its arguments. Three elements of 8 bytes take 4 + 24 =
// 28 bytes, and the caller gets the address of byte 4. A count of 0 still yields a block with its
// header, not null.
int16_t AllocArray(void*& array, int16_t kind, int32_t count) noexcept {
  const size_t element = ElementBytes(kind);
  if (element == 0 || count < 0) {
    std::free(ArrayBase(array));
    array = nullptr;
    return kApiOk;
  }
  auto* base = static_cast<uint8_t*>(
      std::realloc(ArrayBase(array), kCountBytes + element * static_cast<size_t>(count)));
  // The old array and its count remain valid when memory runs out.
  if (base == nullptr) return kApiNoMemory;
  // The count is written anew after each resize. Elements added by growing are not initialised.
  std::memcpy(base, &count, kCountBytes);
  array = base + kCountBytes;
  return kApiOk;
}

namespace {

constexpr size_t kHdlListHeader = 2 * kCountBytes;

int32_t* HdlListHeader(int16_t* list) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(list) - kHdlListHeader);
}

}  // namespace

// A list of 3 handles takes 8 + 6 = 14 bytes. calloc zeroes the elements, and 0 is not a valid
// table handle. The caller owns the first reference and gives it back with ReleaseTableHdlList.
int16_t* NewTableHdlList(int32_t count) noexcept {
  if (count < 0) return nullptr;
  void* base = std::calloc(1, kHdlListHeader + sizeof(int16_t) * static_cast<size_t>(count));
  if (base == nullptr) return nullptr;
  auto* header = static_cast<int32_t*>(base);
  header[0] = 1;
  header[1] = count;
  return reinterpret_cast<int16_t*>(static_cast<uint8_t*>(base) + kHdlListHeader);
}

void AddTableHdlListRef(int16_t* list) noexcept {
  if (list == nullptr) return;
  // atomic_ref makes the change atomic while the header stays a plain integer in C memory.
  std::atomic_ref<int32_t>(HdlListHeader(list)[0]).fetch_add(1);
}

void ReleaseTableHdlList(int16_t* list) noexcept {
  if (list == nullptr) return;
  int32_t* header = HdlListHeader(list);
  // fetch_sub returns the value before the subtraction, so 1 means this was the last reference.
  // The block starts at the header, so that address is freed and not the list's.
  if (std::atomic_ref<int32_t>(header[0]).fetch_sub(1) == 1) std::free(header);
}

// ===========================================================================
// Process start and end
// ===========================================================================

void Initialize(const TCvdEngineParts& engine) noexcept {
  static std::once_flag atExit;
  engineParts.store(&engine);
  try {
    // The exit handler is registered once per process, however often Initialize runs. If
    // registering throws, the flag stays unset and the next Initialize tries again.
    std::call_once(atExit, [] { CloseSessionsAtExit(); });
  } catch (...) {
    // Without the exit handler Finalize still closes what is open.
    (void)CurrentFailure();
  }
}

// The order matters: statements go first because their end closes result relations, then the
// cursors, then the sessions those work in. The engine pointer is cleared last, so Engine() still
// answers during the steps before.
void Finalize() noexcept {
  FreeSessionStatements(0);
  try {
    CloseAllCursors();
  } catch (...) {
    (void)CurrentFailure();
  }
  Sessions().CloseAll();
  {
    std::lock_guard lock(Process().Mutex);
    Process().SessionStates.clear();
  }
  engineParts.store(nullptr);
}

}  // namespace cvd::CvdEng
