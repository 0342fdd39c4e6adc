// The handle API's sessions and databases: opening and closing sessions,
// their settings and options, the database of a session, tables by name,
// the links between tables and the password scrambler.
//
// Divisions: sessions · session settings · databases · tables by name ·
// links · utility.
#include <cstring>
#include <string>

#include "engine/foundation/crypto/table_encryption.h"
#include "engine/foundation/schema/database_name.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/api_records.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/core/link_model.h"
#include "engine/session/database/database.h"
#include "engine/session/database/table_maker.h"
#include "engine/sql/statement/command.h"
#include "engine/storage/access/cursor_table.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::CvdEng {

using namespace cvd::api;

namespace {

// The caller's option bits can be combined. An options value of 5 is 1 + 4, so OpenDatabase sets
// ReadOnly and WriteThrough and leaves Exclusive and NoChangeCheck off.
constexpr int16_t kOpenReadOnly = 1;
constexpr int16_t kOpenExclusive = 2;
constexpr int16_t kOpenWriteThrough = 4;
constexpr int16_t kOpenNoChangeCheck = 8;
// CreateDatabase compares its kind with this value alone; every other kind passes no compound
// flag.
constexpr int kSingleFileKind = 1;
constexpr char16_t kLinkSeparator = u'\r';

// Null for a remote session and for a local one without services yet. The guard accepts null here,
// as the call in OpenSession shows.
TCvdServices* ServicesOf(const TSessionRoute& route) {
  return route.Local != nullptr && route.Local->HasServices() ? &route.Local->Services() : nullptr;
}

// A session call: -105 for a handle that names no session (OpenOnly: or
// one without open database), else Local or Remote inside the guard, which
// answers Failure for what they throw.
template <class R = int16_t, class LocalFn, class RemoteFn>
R SessionCall(int32_t session, bool openOnly, int16_t failure, LocalFn&& local,
              RemoteFn&& remote) noexcept {
  // The lookup runs in a guard of its own, because the guard for the call itself needs the
  // session's services, which are known only after the lookup.
  TSessionRoute route;
  int16_t answer = kApiInvalidSession;
  if (!GuardedRoute(kApiInvalidSession, answer,
                    [&] { route = openOnly ? RouteOpenSession(session) : RouteSession(session); }))
    return static_cast<R>(answer);
  // Tested before either function runs, so Local and Remote can be used without a null check of
  // their own. An argument error found inside them therefore ranks below a bad session handle.
  if (route.Route == TRoute::Invalid) return kApiInvalidSession;
  // R is int16_t unless the caller names another type, as GetTableNames does with int32_t for its
  // text length. Failure is the code for exceptions only; a code the function returns itself
  // passes through unchanged.
  return Guarded<R>(ServicesOf(route), failure, [&]() -> R {
    if (route.Route == TRoute::Remote) return remote(route.Remote->SessionCalls());
    return local(*route.Local);
  });
}

// For the rows that a remote session does not send.
constexpr auto kRemoteIgnores = [](ICvdRemoteSessionCalls&) -> int16_t { return kApiOk; };

// Closes what the session holds through handles: its statements, then the
// cursors on its tables.
void CloseSessionHandles(const TSessionRoute& route) {
  // Statements are freed by session handle, so this step serves remote sessions too; the cursor
  // step below needs local services.
  FreeSessionStatements(route.Handle);
  if (route.Local != nullptr && route.Local->HasServices())
    CloseSessionCursors(route.Local->Services());
}

}  // namespace

// ===========================================================================
// Sessions
// ===========================================================================

int16_t OpenSession(const char* location) noexcept {
  // No session exists yet, so the guard gets no services. On success the answer is the new handle,
  // 1 or higher, and on failure an error code below zero.
  return Guarded<int16_t>(nullptr, kApiCannotCreateSession, [&]() -> int16_t {
    const TCvdEngineParts* engine = Engine();
    if (engine == nullptr) return kApiWrongContext;
    const std::string_view place = AnsiArg(location);
    std::unique_ptr<TCvdSession> session;
    // The location only decides the kind of session. A place with a server name goes to the
    // factory, split into path and host; otherwise a local session is made and the place is not
    // used further, since OpenDatabase gets its own location.
    if (HasServerName(place)) {
      const auto* factory = engine->Find<TCvdRemoteSessionFactory>();
      // Until this engine has remote sessions there is no server to reach.
      if (factory == nullptr || !factory->Create) return kApiServerUnavailable;
      session = factory->Create(ExtractDatabaseName(place), ExtractServerName(place));
      if (session == nullptr) return kApiServerUnavailable;
    } else {
      session = std::make_unique<TCvdLocalSession>();
    }
    // Taken before the move below, which hands ownership to the list. The plain pointer stays
    // usable because the list keeps the object until Remove.
    TCvdSession* opened = session.get();
    const int handle = Sessions().Add(std::move(session));
    // Valid handles start at 1, so zero counts as a failed add as well.
    if (handle < 1) return kApiCannotCreateSession;
    int16_t r = kApiCannotCreateSession;
    // Caught here and not left to the outer guard, because the session is already in the list. An
    // exception that left this function body would skip the Remove below.
    try {
      r = opened->Open(static_cast<TCvdSessionHandle>(handle), *engine);
    } catch (...) {
      // Running out of memory keeps its own code; every other exception becomes the general
      // failure to create a session.
      r = TCvdStatus::FromFailure(CurrentFailure()) == TCvdErrc::OutOfMemory
              ? kApiNoMemory
              : kApiCannotCreateSession;
    }
    if (r < 0) {
      // A failed open gives its place back: failed connects must not use
      // up the list.
      Sessions().Remove(handle);
      return r;
    }
    // API state is kept by handle number and apart from the session object. Clearing it here keeps
    // a new session from starting with settings stored earlier under the same number.
    DropSessionState(handle);
    return static_cast<int16_t>(handle);
  });
}

// Closes in a fixed order: look up the route, refuse if a cursor is in use by this caller, release
// handles, drop the API state, then remove the session from the list. Only an invalid handle or
// the refusal leaves the session in the list on purpose.
int16_t CloseSession(int32_t session) noexcept {
  TSessionRoute route;
  int16_t answer = kApiInvalidSession;
  if (!GuardedRoute(kApiInvalidSession, answer, [&] { route = RouteSession(session); })) return answer;
  if (route.Route == TRoute::Invalid) return kApiInvalidSession;
  // From a callback inside a call on one of its cursors: the close would
  // wait for that call, which waits for the callback.
  if (route.Local != nullptr && route.Local->HasServices() &&
      SessionCursorPinnedHere(route.Local->Services()))
    return kApiWrongContext;
  // The result is kept and not returned at once, so an exception or a server error here still
  // reaches the removal below and is reported afterwards.
  const int16_t r = Guarded<int16_t>(nullptr, kApiEngineFailure, [&]() -> int16_t {
    // Done before the server is told to close and before the session object goes, since statements
    // and cursors depend on the session.
    CloseSessionHandles(route);
    if (route.Route == TRoute::Remote) return route.Remote->SessionCalls().CloseSession();
    return kApiOk;
  });
  // The session leaves the list whatever its close met on the way.
  DropSessionState(route.Handle);
  // Route still refers to the session. It is emptied before Remove so that nothing here points at
  // the object once the list lets go of it. Use the session parameter, not route.Handle, from this
  // line on.
  route = TSessionRoute{};
  try {
    Sessions().Remove(session);
  } catch (...) {
    (void)CurrentFailure();
    return kApiEngineFailure;
  }
  // Zero or the first failure met while closing. Even with a failure code the handle is no longer
  // usable, so the caller must not retry the close.
  return r;
}

// ===========================================================================
// Session settings
// ===========================================================================

int16_t GetSessionInfo(int32_t session, uint8_t* settings) noexcept {
  // A bad handle is reported before a missing buffer, the same order that SessionCall gives the
  // other calls.
  if (settings == nullptr) return RouteSession(session).Route == TRoute::Invalid
                                    ? kApiInvalidSession
                                    : kApiBufferTooSmall;
  // There is no length parameter: the caller's buffer must hold kSessionSettingsSize bytes, and
  // both branches treat it as exactly that long.
  return SessionCall(
      session, false, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int16_t {
        // The record is put together from two places. The texts, directory and reply timeout come
        // from the API's state for the handle, the session id and name from the session's
        // services.
        const TApiSessionState state = SessionState(local.GetSessionHandle());
        TCvdSessionSettings value;
        value.TextA = state.TextA;
        value.PrivateDirectory = state.PrivateDirectory;
        value.TextB = state.TextB;
        value.ReplyTimeout = state.ReplyTimeout;
        value.SessionId = local.Services().SessionId;
        // An unnamed session keeps the name that a fresh TCvdSessionSettings carries, so the
        // record does not replace that default with an empty text.
        value.SessionName = local.Services().SessionName.empty() ? value.SessionName
                                                                 : local.Services().SessionName;
        EncodeSessionSettings(value, std::span<uint8_t, kSessionSettingsSize>(settings,
                                                                              kSessionSettingsSize));
        return kApiOk;
      },
      [&](ICvdRemoteSessionCalls& remote) {
        return remote.GetSessionInfo(std::span<uint8_t>(settings, kSessionSettingsSize));
      });
}

// The counterpart of GetSessionInfo, reading a record of the same fixed size. The whole record is
// applied, so to change one setting a caller should get the record, alter it and set it again.
int16_t SetSessionInfo(int32_t session, const uint8_t* settings) noexcept {
  if (settings == nullptr) return RouteSession(session).Route == TRoute::Invalid
                                    ? kApiInvalidSession
                                    : kApiBufferTooSmall;
  return SessionCall(
      session, false, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int16_t {
        // Decoded in full before anything is stored, so an exception while decoding leaves the old
        // settings in place.
        const TCvdSessionSettings value = DecodeSessionSettings(
            std::span<const uint8_t, kSessionSettingsSize>(settings, kSessionSettingsSize));
        TCvdServices& services = local.Services();
        services.SessionId = value.SessionId;
        services.SessionName = value.SessionName;
        // The directory made below is read back through TempPath() and not taken from the record,
        // so it is the path the services will really use.
        services.SetTempPath(value.PrivateDirectory);
        // A directory that cannot be made shows when a temporary table is.
        (void)os::DirectoryCreate(os::NativePath(services.TempPath()));
        // Replaces the whole state of this handle. The values are given by position, so their
        // order must follow the members of TApiSessionState. The directory is kept as the caller
        // wrote it, and GetSessionInfo returns that text.
        SetSessionState(local.GetSessionHandle(),
                        {value.TextA, value.PrivateDirectory, value.TextB, value.ReplyTimeout});
        return kApiOk;
      },
      [&](ICvdRemoteSessionCalls& remote) {
        return remote.SetSessionInfo(std::span<const uint8_t>(settings, kSessionSettingsSize));
      });
}

// The callback is stored for local sessions only. On a remote session the call answers success and
// sends nothing, so success does not mean that the callback will be used.
int16_t SetPasswordCallback(int32_t session, TCvdPasswordCallback callback) noexcept {
  return SessionCall(
      session, false, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int16_t {
        local.Services().PasswordCallback = callback;
        return kApiOk;
      },
      kRemoteIgnores);
}

// Needs an open database, unlike SetSessionOptions: on a session without one the answer is
// kApiInvalidSession and neither size is stored.
int16_t SetStorageSizes(int32_t session, int32_t indexPageSize, int32_t blobBlockSize) noexcept {
  return SessionCall(
      session, true, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int16_t {
        local.Services().IndexPageSize = indexPageSize;
        local.Services().BlobBlockSize = blobBlockSize;
        return kApiOk;
      },
      [&](ICvdRemoteSessionCalls& remote) {
        return remote.SetStorageSizes(indexPageSize, blobBlockSize);
      });
}

int16_t SetSessionOptions(int32_t session, uint8_t optionA, uint8_t optionB,
                          int32_t lockTimeout) noexcept {
  return SessionCall(
      session, false, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int16_t {
        TCvdServices& services = local.Services();
        // Any nonzero byte switches an option on locally, while a server receives both bytes as
        // the caller gave them.
        services.CaseSensitiveNames = optionA != 0;
        services.NamePrefixOption = optionB != 0;
        services.LockWaitTimeout = lockTimeout;
        return kApiOk;
      },
      [&](ICvdRemoteSessionCalls& remote) {
        return remote.SetSessionOptions(optionA, optionB, lockTimeout);
      });
}

// The answer is success for a valid session whatever the level setter reports, and a server is not
// told of the level.
int16_t SetLogLevel(int32_t session, int16_t level) noexcept {
  return SessionCall(
      session, false, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int16_t {
        (void)local.Services().SetLogLevel(level);
        return kApiOk;
      },
      kRemoteIgnores);
}

// ===========================================================================
// Databases
// ===========================================================================

int16_t CreateDatabase(int32_t session, int16_t kind, const char* location, int16_t withCatalog,
                       int16_t encryption, const char16_t* key) noexcept {
  // Looks up any session, open or not, because a local session must have no open database here.
  // Asking for an open one would turn away exactly the sessions this call is for.
  return SessionCall(
      session, false, kApiCannotCreateFile,
      [&](TCvdLocalSession& local) -> int16_t {
        if (local.IsOpen()) {
          // Answered, not raised: no exception crosses the API.
          local.Services().SetError(kErrException,
                                    "Session must not be open to create a new database.");
          return kApiWrongContext;
        }
        // The cvd:: is needed: inside this namespace the bare name finds the API function of the
        // same name. The same holds for the open, close, delete and rename calls below.
        const int16_t r = cvd::CreateDatabase(
            local, kind == kSingleFileKind ? kCompoundDatabase : 0, std::string(AnsiArg(location)),
            withCatalog != 0, static_cast<uint8_t>(encryption), WideArg(key));
        // Engine codes are not passed on; each negative result becomes the one API code.
        return r < 0 ? kApiCannotCreateFile : kApiOk;
      },
      [&](ICvdRemoteSessionCalls& remote) {
        return remote.CreateDatabase(kind, AnsiArg(location), withCatalog, encryption,
                                     WideArg(key));
      });
}

// The two kinds of session use different arguments. A local open does not use serverPassword, and
// cacheSizeKB is not sent to a server.
int16_t OpenDatabase(int32_t session, const char* location, const char16_t* serverPassword,
                     const char16_t* password, int32_t cacheSizeKB, int16_t options) noexcept {
  return SessionCall(
      session, false, kApiCannotCreateSession,
      [&](TCvdLocalSession& local) -> int16_t {
        // The engine's open takes nothing but the session, so each of its parameters must be
        // stored here first. All of them are set on every call, which keeps an earlier open from
        // leaving an option switched on.
        local.DatabasePath = std::string(AnsiArg(location));
        local.Password = std::u16string(WideArg(password));
        local.ReadOnly = (options & kOpenReadOnly) != 0;
        local.Exclusive = (options & kOpenExclusive) != 0;
        local.WriteThrough = (options & kOpenWriteThrough) != 0;
        local.NoChangeCheck = (options & kOpenNoChangeCheck) != 0;
        local.CacheSizeKB = cacheSizeKB;
        const int16_t r = cvd::OpenDatabase(local);
        if (r >= 0) return kApiOk;
        // Engine errors come back as negated kErr numbers, hence the minus signs. A missing file
        // and a wrong password give the caller the same answer; the other failures share the
        // second code.
        return r == -kErrFileNotFound || r == -kErrBadPassword ? kApiDatabaseNotFound
                                                               : kApiCannotCreateSession;
      },
      [&](ICvdRemoteSessionCalls& remote) {
        return remote.OpenDatabase(AnsiArg(location), WideArg(serverPassword), WideArg(password),
                                   options);
      });
}

// Keeps the session in the list, so its handle stays valid for another OpenDatabase.
int16_t CloseDatabase(int32_t session) noexcept {
  return SessionCall(
      session, false, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int16_t {
        // The same refusal as in CloseSession: a callback running inside a call on one of these
        // cursors would otherwise wait for itself.
        if (local.HasServices() && SessionCursorPinnedHere(local.Services())) return kApiWrongContext;
        // SessionCall hands over only the session object, so the route is looked up again for the
        // helper. Statements and cursors must go before the database whose tables they use.
        CloseSessionHandles(RouteSession(session));
        (void)cvd::CloseDatabase(local);
        return kApiOk;
      },
      [&](ICvdRemoteSessionCalls& remote) { return remote.CloseDatabase(); });
}

// Answers 1 or 0; negative values are errors, so callers must not test the result simply for
// nonzero.
int16_t IsSingleFileDatabase(int32_t session) noexcept {
  return SessionCall(
      session, true, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int16_t { return local.IsCompoundDatabase() ? 1 : 0; },
      [&](ICvdRemoteSessionCalls& remote) { return remote.IsSingleFileDatabase(); });
}

int16_t GetDatabaseInfo(int32_t session, uint8_t* info) noexcept {
  return SessionCall(
      session, false, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int16_t {
        // Tested inside the call, so an invalid session is reported first. A non-null buffer must
        // hold kDatabaseInfoSize bytes.
        if (info == nullptr) return kApiBufferTooSmall;
        // Without a catalog the first field is 0 and the encryption is reported as none, and the
        // database is not asked for it.
        const TCvdDatabaseInfo value{static_cast<uint16_t>(local.HasCatalog ? 1 : 0),
                                     local.HasCatalog ? local.GetDatabaseEncryption()
                                                      : kNoEncryption};
        EncodeDatabaseInfo(value, std::span<uint8_t, kDatabaseInfoSize>(info, kDatabaseInfoSize));
        return kApiOk;
      },
      [&](ICvdRemoteSessionCalls& remote) -> int16_t {
        if (info == nullptr) return kApiBufferTooSmall;
        return remote.GetDatabaseInfo(std::span<uint8_t>(info, kDatabaseInfoSize));
      });
}

// Local sessions answer success once the call returns, and that does not tell whether a table was
// closed.
int16_t CloseUnusedTables(int32_t session) noexcept {
  return SessionCall(
      session, true, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int16_t {
        local.CloseUnusedRelations(false, false);
        return kApiOk;
      },
      [&](ICvdRemoteSessionCalls& remote) { return remote.CloseUnusedTables(); });
}

// ===========================================================================
// Transactions
// ===========================================================================

int16_t StartTransaction(int32_t session) noexcept {
  // Transactions are local only. The session is checked first, so a server session without an open
  // database answers kApiInvalidSession and not the "not supported" code.
  return SessionCall(
      session, true, kApiTransactionFailed,
      [&](TCvdLocalSession& local) -> int16_t {
        return local.StartTransaction() < 0 ? kApiTransactionFailed : kApiOk;
      },
      [&](ICvdRemoteSessionCalls&) -> int16_t { return kApiNotSupportedByServer; });
}

// Any nonzero commit commits; zero ends the transaction without committing.
int16_t EndTransaction(int32_t session, uint8_t commit) noexcept {
  return SessionCall(
      session, true, kApiTransactionFailed,
      [&](TCvdLocalSession& local) -> int16_t {
        return local.EndTransaction(commit != 0) < 0 ? kApiTransactionFailed : kApiOk;
      },
      [&](ICvdRemoteSessionCalls&) -> int16_t { return kApiNotSupportedByServer; });
}

// ===========================================================================
// Tables by name
// ===========================================================================

int16_t OpenTable(int32_t session, const char16_t* name, const char16_t* password,
                  int16_t accessMode, uint8_t remoteFlag, uint8_t openOption) noexcept {
  return SessionCall(
      session, true, kApiCannotOpen,
      [&](TCvdLocalSession& local) -> int16_t {
        // The engine works with 8-bit table names, so the UTF-16 name is converted here, while the
        // password stays UTF-16.
        const int16_t h = OpenAndRegisterTable(local, os::WideToAnsi(WideArg(name)),
                                               WideArg(password),
                                               static_cast<uint16_t>(accessMode));
        // The engine's handle counts within its session. The caller gets the global form, which
        // RouteTable can later lead back to the session and table. Zero is no handle and falls
        // through to kApiCannotOpen.
        if (h > 0) return local.GetGlobalHandle(h);
        if (h == -kErrTooManyTables) return kApiNoMemory;
        if (h == -kErrBadPassword) return kApiWrongPassword;
        return kApiCannotOpen;
      },
      [&](ICvdRemoteSessionCalls& remote) -> int16_t {
        // The server's handle carries the server's own session number, which means nothing to this
        // client. A server handle of 0x0305 keeps only 5, which is then joined with the client's
        // session.
        const int16_t h =
            remote.OpenTable(WideArg(name), WideArg(password), accessMode, remoteFlag, openOption);
        // The client's handle: its own session and the server's low byte.
        return h > 0 ? TRelationList::GlobalHandle(session, h & 0xFF) : h;
      });
}

// Looks for a table without opening one. Results of zero or below are passed on as they are, so
// only a positive answer is a handle.
int16_t FindTable(int32_t session, const char16_t* name) noexcept {
  return SessionCall(
      session, false, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int16_t {
        const int16_t h = local.FindRelation(os::WideToAnsi(WideArg(name)));
        return h > 0 ? local.GetGlobalHandle(h) : h;
      },
      [&](ICvdRemoteSessionCalls& remote) -> int16_t {
        const int16_t h = remote.FindTable(WideArg(name));
        return h > 0 ? TRelationList::GlobalHandle(session, h & 0xFF) : h;
      });
}

// Answers 1 or 0, with negative values for errors. Locally it is the table's file that is looked
// for, so the table need not be open.
int16_t TableExists(int32_t session, const char* name) noexcept {
  return SessionCall(
      session, true, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int16_t {
        return TableFileExists(local, AnsiArg(name)) ? 1 : 0;
      },
      [&](ICvdRemoteSessionCalls& remote) { return remote.TableExists(AnsiArg(name)); });
}

// Answers the length of the whole list without a closing zero. With a bufferLength of zero or less
// nothing is copied, so a caller can ask for the length first and then bring a large enough
// buffer.
int32_t GetTableNames(int32_t session, char* buffer, int32_t bufferLength) noexcept {
  std::string names;
  const int32_t r = SessionCall<int32_t>(
      session, true, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int32_t {
        std::vector<std::string> list;
        ListTables(local, list);
        // The separator goes before each name but the first: tables A and B give "A;B", and the
        // answer is 3. A database without tables gives an empty text and 0.
        for (const std::string& table : list) names += (names.empty() ? "" : ";") + table;
        return 0;
      },
      [&](ICvdRemoteSessionCalls& remote) { return remote.GetTableNames(names); });
  // Only the sign of the result counts. The length returned below is measured from the text
  // itself, for both kinds of session.
  if (r < 0) return r;
  if (bufferLength > 0) {
    if (const int16_t c = CopyOut(names, buffer, bufferLength); c < 0) return c;
  }
  return static_cast<int32_t>(names.size());
}

int16_t DeleteTable(int32_t session, const char16_t* name, const char16_t* password) noexcept {
  return SessionCall(
      session, true, kApiCannotDeleteTable,
      [&](TCvdLocalSession& local) -> int16_t {
        // Returns nothing that is tested here, so a refusal can only arrive as an exception, which
        // the guard answers with kApiCannotDeleteTable before the delete is reached.
        RequireTablePlace(&local, WideArg(name), false);
        const int16_t r = cvd::DeleteTable(local, os::WideToAnsi(WideArg(name)), WideArg(password),
                                           TCvdRelationTableMode::All, {}, -1);
        if (r >= 0) return kApiOk;
        return r == -kErrBadPassword ? kApiWrongPassword : kApiCannotDeleteTable;
      },
      [&](ICvdRemoteSessionCalls& remote) {
        return remote.DeleteTable(WideArg(name), WideArg(password));
      });
}

int16_t RenameTable(int32_t session, const char16_t* oldName, const char16_t* newName,
                    const char16_t* password) noexcept {
  return SessionCall(
      session, true, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int16_t {
        // Both names are checked before the rename starts, so an unsuitable new name stops the
        // call while the table still has its old one.
        RequireTablePlace(&local, WideArg(oldName), false);
        RequireTablePlace(&local, WideArg(newName), false);
        const int16_t r = cvd::RenameTable(local, os::WideToAnsi(WideArg(oldName)),
                                           os::WideToAnsi(WideArg(newName)), WideArg(password));
        return r < 0 ? kApiEngineFailure : kApiOk;
      },
      [&](ICvdRemoteSessionCalls& remote) {
        return remote.RenameTable(WideArg(oldName), WideArg(newName), WideArg(password));
      });
}

// ===========================================================================
// Links
// ===========================================================================

int16_t SetLinks(int32_t session, const char16_t* links) noexcept {
  return SessionCall(
      session, true, kApiBadEquateJoin,
      [&](TCvdLocalSession& local) -> int16_t {
        TCvdAdlModel& model = local.AdlModel();
        // The new list replaces the old one. The old links are gone even when a later line is
        // refused, and the lines accepted before it stay in the model.
        model.ClearLinks();
        std::u16string_view rest = WideArg(links);
        while (!rest.empty()) {
          const size_t end = rest.find(kLinkSeparator);
          // Without a separator end is npos, and substr then takes all that is left, so the last
          // line needs no CR. "A\r\nB" gives "A" first and leaves "\nB", whose line feed is
          // removed below.
          std::u16string_view item = rest.substr(0, end);
          rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
          // Lines may end in CR LF.
          if (!item.empty() && item.front() == u'\n') item.remove_prefix(1);
          // Skips blank lines, among them the lone line feed that remains after a closing CR LF.
          if (item.empty()) continue;
          if (model.AddLink(item, false) < 0) return kApiBadEquateJoin;
        }
        return kApiOk;
      },
      // A remote session has no such command; its links live on the server.
      [&](ICvdRemoteSessionCalls&) -> int16_t { return kApiNotSupportedByServer; });
}

// Uses the same AddLink as SetLinks but with the flag set to true. Its answer goes to the caller
// unchanged, while SetLinks turns each negative one into kApiBadEquateJoin.
int16_t CheckLink(int32_t session, const char* link) noexcept {
  return SessionCall(
      session, true, kApiBadEquateJoin,
      [&](TCvdLocalSession& local) -> int16_t {
        return local.AdlModel().AddLink(os::AnsiToWide(AnsiArg(link)), true);
      },
      [&](ICvdRemoteSessionCalls& remote) { return remote.CheckLink(AnsiArg(link)); });
}

// Joins the link texts with a CR, the separator SetLinks splits on, so the result can be passed
// back to it. The text is copied out after the call, in one place for both kinds of session.
int16_t GetLinks(int32_t session, char16_t* buffer, int16_t bufferLength) noexcept {
  std::u16string links;
  const int16_t r = SessionCall(
      session, true, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int16_t {
        // Links are numbered from 1, and the first empty text marks the end of the list.
        for (uint16_t i = 1;; ++i) {
          std::string text;
          local.AdlModel().GetLinkText(i, text);
          if (text.empty()) break;
          if (!links.empty()) links += kLinkSeparator;
          links += os::AnsiToWide(text);
        }
        return 0;
      },
      [&](ICvdRemoteSessionCalls& remote) { return remote.GetLinks(links); });
  if (r < 0) return r;
  if (const int16_t c = CopyOut(links, buffer, bufferLength); c < 0) return c;
  // The length must fit the 16-bit result, where a larger one would turn negative and look like an
  // error. A text of 40000 characters therefore answers 32767.
  return static_cast<int16_t>(std::min<size_t>(links.size(), INT16_MAX));
}

int16_t SetPrimaryTable(int32_t session, int32_t table) noexcept {
  return SessionCall(
      session, true, kApiEngineFailure,
      [&](TCvdLocalSession& local) -> int16_t {
        const TTableRoute route = RouteTable(table);
        // The table must be local and belong to this very session. The model is given only the
        // session's own table number, so a handle from another session would select an unrelated
        // table here.
        if (route.Route != TRoute::Local || route.Session.Local != &local) return kApiCannotOpen;
        local.AdlModel().SetPrimary(static_cast<uint16_t>(route.LocalHandle));
        // A remote session passes the client's handle on in full, and the test above is made for
        // local sessions only.
        return kApiOk;
      },
      [&](ICvdRemoteSessionCalls& remote) { return remote.SetPrimaryTable(table); });
}

// ===========================================================================
// Utility
// ===========================================================================

void ScrambleText(char* text) noexcept {
  if (text == nullptr) return;
  try {
    // Works on a copy of at most 255 characters. Of a text of 300, the first 255 are scrambled and
    // the last 45 stay as they were.
    std::string value(text, strnlen(text, 255));
    CvdCrypt::ScrambleString(value);
    // The scrambled text has the length of the clear one; a zero byte in it
    // would end it early for the caller, as it always has.
    std::memcpy(text, value.data(), value.size());
  } catch (...) {
    (void)CurrentFailure();
  }
}

}  // namespace cvd::CvdEng
