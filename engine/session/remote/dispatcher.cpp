// The dispatcher: one handler per command row. The row (protocol.h) reads
// the arguments whole before anything runs and checks the handles they
// hold; the handler calls the handle API and answers every field of the
// row's reply.
//
// Divisions: reply shapes · serving a row · handlers (sessions and
// databases; tables; cursors, records, marks; contents and statements) ·
// the command map · Handle.
#include "engine/session/remote/dispatcher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/file_confinement.h"
#include "engine/foundation/session/services.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/api_records.h"
#include "engine/session/api/api_usage.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/remote/formatter.h"
#include "engine/session/remote/protocol.h"
#include "engine/storage/record/definition_records.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::remote {

namespace {

using C = TCommand;

// The session handle a client is given before it logs in.
constexpr int16_t kAwaitedSession = 1;

// ===========================================================================
// Reply shapes: the row's reply in its empty form (wire.h), one letter a
// field: 'h' i16, 'i' i32, 's' 'w' 'b' an empty String, WideString or
// Block, 'r' nothing. The first field is the result and carries the code.
// ===========================================================================

void WriteEmpty(TCvdFormatter& out, std::string_view shape, int16_t code) {
  bool first = true;
  for (const char c : shape) {
    switch (c) {
      case 'h': out.WriteSmallInt(first ? code : int16_t{0}); break;
      case 'i': out.WriteInteger(first ? code : 0); break;
      case 'r': break;
      default: out.WriteCardinal(0); break;
    }
    first = false;
  }
}

struct TCall {
  TCvdFormatter& In;
  TCvdFormatter& Out;
  int& Session;
  const TServerConfig& Config;
  std::string_view Shape;
  bool& Close;
  TBlobTransfers& Transfers;
  TCvdDispatcher::TLogin& Login;
  TCvdLoginThrottle* Throttle;
  const std::string& Peer;

  // The arguments are all read when these run. Handles arrive in the
  // numbering of the session handle the client was given and leave these
  // in the server's.
  bool OwnSession(int32_t& s) {
    if (Session > 0 && s == Login.Client) {
      s = Session;
      return true;
    }
    WriteEmpty(Out, Shape, kApiInvalidSession);
    return false;
  }
  bool OwnTable(int32_t& t) {
    if (Session > 0 && t >= 1 && t <= 32767 && (t >> 8) + 1 == Login.Client) {
      t = (Session - 1) * 256 + (t & 0xFF);
      return true;
    }
    WriteEmpty(Out, Shape, kApiInvalidRelation);
    return false;
  }
  // A server cursor of a table of this connection's session.
  bool OwnCursor(int32_t k) {
    if (Session > 0 && k >= 1 && k <= 255) {
      const int16_t t = CvdEng::GetCursorTable(k);
      if (t >= 1 && (t >> 8) + 1 == Session) return true;
    }
    WriteEmpty(Out, Shape, kApiInvalidCursor);
    return false;
  }
  bool OwnCursors(const std::vector<int32_t>& cursors) {
    for (const int32_t k : cursors)
      if (!OwnCursor(k)) return false;
    return true;
  }
  int32_t LowByteTable(uint16_t t) const {
    return t < 1 ? t : (Login.Client - 1) * 256 + (t & 0xFF);
  }
  // A place the client names: below the root, else empty.
  std::string Place(std::string_view path) const { return PlaceBelowRoot(Config.Root, path); }
  // A table the client names: a bare name is one of its database; a name
  // with a folder must lie below the root, a relative one taken from the
  // database's folder (without a database, nothing with a folder).
  bool TableBelowRoot(std::string_view name) const {
    if (name.find_first_of("/\\:") == std::string_view::npos && name != "..") return true;
    const std::string native = os::NativePath(name);
    if (!native.empty() && native[0] == '/') return !Place(native).empty();
    const api::TSessionRoute route = api::RouteSession(Session);
    if (route.Local == nullptr || !route.Local->HasServices()) return false;
    const std::string& database = route.Local->Services().DatabaseDirectory();
    if (database.empty()) return false;
    return !Place(os::NativePath(database) + "/" + native).empty();
  }
  bool TableBelowRoot(std::u16string_view name) const { return TableBelowRoot(os::WideToAnsi(name)); }
  // The server password; a failure waits and may end the connection.
  bool CheckServerPassword(std::u16string_view password) {
    if (CheckPassword(Config.Verifier, password)) {
      if (Throttle != nullptr) Throttle->NoteSuccess(Peer);
      return true;
    }
    ++Login.Failures;
    const auto wait = Throttle != nullptr
                          ? Throttle->NoteFailure(Peer, Login.Failures)
                          : std::chrono::milliseconds(100 << std::min(Login.Failures - 1, 5));
    std::this_thread::sleep_for(wait);
    if (Login.Failures >= kMaxLoginFailures) Close = true;
    return false;
  }
};

using THandler = std::function<void(TCall&)>;

// The record moves noted for the cursors whose clients set a callback, by
// server session, until the connection takes them. The callback may run on
// any connection's thread (another session's delete moves the record).
struct TNotedMoves {
  std::mutex Lock;
  std::map<int, std::vector<int32_t>> BySession;  // cursor, new, old, ...
};
TNotedMoves& NotedMoves() {
  static TNotedMoves* moves = new TNotedMoves;
  return *moves;
}
// A client that never takes its moves cannot make the server grow without
// end: beyond this many the oldest are dropped.
constexpr size_t kMaxNotedMoves = 3 * 65536;

void NoteRecordMove(int32_t session, int32_t cursor, int32_t newNo, int32_t oldNo) {
  TNotedMoves& moves = NotedMoves();
  std::lock_guard<std::mutex> guard(moves.Lock);
  std::vector<int32_t>& list = moves.BySession[session];
  if (list.size() >= kMaxNotedMoves) list.erase(list.begin(), list.begin() + 3);
  list.insert(list.end(), {cursor, newNo, oldNo});
}

void ForgetRecordMoves(int session) {
  TNotedMoves& moves = NotedMoves();
  std::lock_guard<std::mutex> guard(moves.Lock);
  moves.BySession.erase(session);
}

// A server session's statements name files below the root only, and call
// no foreign code unless the configuration allows it. Set again whenever
// the session has none (an open may give it new services). WaitBound (ms)
// bounds the lock waits of the request about to run, all together: a client
// that holds a table across its requests makes the others wait that long
// at most, and they are answered before they give up; 0 between requests,
// where only the unlock thread waits, by the lock file's own limit.
void ConfineSession(int session, const TServerConfig& config, int waitBound) {
  if (session <= 0) return;
  const api::TSessionRoute route = api::RouteSession(session);
  if (route.Local == nullptr || !route.Local->HasServices()) return;
  TCvdServices& services = route.Local->Services();
  if (services.Confinement() == nullptr)
    services.Confine(ConfineTo(config.Root, config.AllowLibraries, config.AllowPrograms));
  services.BoundWaits(static_cast<uint32_t>(std::max(waitBound, 0)));
}

// The engine error a client reads back with GetLastError.
void SetSessionError(int session, uint16_t code) {
  const api::TSessionRoute route = api::RouteSession(session);
  if (route.Local != nullptr && route.Local->HasServices()) route.Local->Services().SetError(code, "");
}

std::string Cut(std::string text, size_t length) {
  if (text.size() > length) text.resize(length);
  return text;
}

// The largest code block a client may ask for, and the largest content.
constexpr size_t kMaxCodeBlock = kMaxMessageSize / 2;
constexpr uint32_t kMaxContentSize = 1u << 30;

// The used part of a code block: its 32-bit length and the code; nothing
// after a failure, which leaves the caller's block as it was.
std::span<const uint8_t> UsedCode(int16_t r, std::span<const uint8_t> code) {
  uint32_t length = 0;
  if (r >= 0 && code.size() >= 4) {
    length = static_cast<uint32_t>(code[0] | (code[1] << 8) | (code[2] << 16)) |
             (static_cast<uint32_t>(code[3]) << 24);
    length = static_cast<uint32_t>(std::min<size_t>(size_t{length} + 4, code.size()));
  }
  return code.first(r >= 0 ? length : 0);
}

// ===========================================================================
// Serving a row
// ===========================================================================

// One call of Command: its reply is written by the command's row.
template <TCommand Command>
struct TCallOf : TCall {
  explicit TCallOf(const TCall& call) : TCall(call) {}
  template <class... V>
  void Answer(const V&... values) {
    TLayout<Command>::Reply::Write(Out, 0, values...);
  }
  void Fail(int16_t code) { WriteEmpty(Out, Shape, code); }
};

// The handle a field holds, checked and turned into the server's; false
// when the reply (empty, with the family's code) is written.
template <wire::THandle Handle, class V>
bool Check(TCall& c, V& v) {
  using H = wire::THandle;
  if constexpr (Handle == H::Session) {
    return c.OwnSession(v);
  } else if constexpr (Handle == H::Table) {
    return c.OwnTable(v);
  } else if constexpr (Handle == H::TableOr0) {
    return v == 0 || c.OwnTable(v);
  } else if constexpr (Handle == H::LowTable) {
    v = c.LowByteTable(static_cast<uint16_t>(v));
    return c.OwnTable(v);
  } else if constexpr (Handle == H::Target) {
    v = c.LowByteTable(static_cast<uint16_t>(v));
    return v < 1 || c.OwnTable(v);
  } else if constexpr (Handle == H::Cursor) {
    return c.OwnCursor(v);
  } else if constexpr (Handle == H::Cursors) {
    return c.OwnCursors(v);
  } else {
    return true;
  }
}

template <class... K>
bool CheckAll(TCall& c, std::type_identity<wire::TFields<K...>>,
              typename wire::TFields<K...>::Values& values) {
  return std::apply([&](auto&... v) { return (Check<wire::HandleOf<K>()>(c, v) && ...); },
                    values);
}

struct TRowHandler {
  std::string_view Shape;
  THandler Run;
};
using THandlers = std::map<uint16_t, TRowHandler>;

// Command's handler: the arguments read whole by its row, then its handles
// checked in their order, then Body with the call and the arguments.
template <TCommand Command, class Body>
void Serve(THandlers& m, Body body) {
  using TArgs = typename TLayout<Command>::Args;
  m.emplace(static_cast<uint16_t>(Command),
            TRowHandler{TLayout<Command>::Reply::Shape(), [body](TCall& call) {
                          TCallOf<Command> c(call);
                          typename TArgs::Values args = TArgs::Read(c.In);
                          if (!CheckAll(c, std::type_identity<TArgs>(), args)) return;
                          std::apply([&](auto&... a) { body(c, a...); }, args);
                        }});
}

// An argument as the API takes it.
inline const char* Pass(const std::string& v) { return v.c_str(); }
inline const char16_t* Pass(const std::u16string& v) { return v.c_str(); }
template <size_t N>
const uint8_t* Pass(const std::array<uint8_t, N>& v) {
  return v.data();
}
template <class V>
  requires std::is_arithmetic_v<V>
V Pass(V v) {
  return v;
}

// The API call of Command's row.
constexpr std::string_view CallOf(TCommand command) {
  for (const TCommandRow& row : kCommandRows)
    if (row.Id == command) return row.Call;
  return {};
}

// A row whose API call takes its arguments as they come and answers its
// one result.
template <TCommand Command, auto Call>
void Direct(THandlers& m) {
  Serve<Command>(m, [](auto& c, const auto&... a) { c.Answer(Call(Pass(a)...)); });
}

// A row whose API call fills a record of Size after its arguments: the
// record travels when the call succeeded.
template <TCommand Command, size_t Size, auto Call>
void RecordOut(THandlers& m) {
  Serve<Command>(m, [](auto& c, const auto&... a) {
    std::array<uint8_t, Size> record{};
    const int16_t r = Call(Pass(a)..., record.data());
    c.Answer(r, r == kApiOk ? std::span<const uint8_t>(record) : std::span<const uint8_t>());
  });
}

// Fn fills a text of Length characters and its zero; the result and the
// text to its zero travel.
template <class Char, class Fn>
void AnswerText(auto& c, uint16_t length, Fn&& fn) {
  std::basic_string<Char> text(length + size_t{1}, Char{});
  const int16_t r = fn(text.data(), static_cast<int16_t>(length));
  c.Answer(r, std::basic_string_view<Char>(text.c_str()));
}

// The master and detail fields of a link: texts when the call found one.
void AnswerLink(auto& c, uint16_t masterLength, uint16_t detailLength, auto&& call) {
  std::string master(masterLength + size_t{1}, '\0');
  std::string detail(detailLength + size_t{1}, '\0');
  const int16_t r = call(master.data(), detail.data(), static_cast<int16_t>(masterLength),
                         static_cast<int16_t>(detailLength));
  c.Answer(r, r > 0 ? std::string_view(master.c_str()) : std::string_view(),
           r > 0 ? std::string_view(detail.c_str()) : std::string_view());
}

// Fn with a cursor list of the engine's own holding Cursors and a code
// block of Capacity bytes; the result and the used code travel.
template <class Fn>
void AnswerCode(auto& c, const std::vector<int32_t>& cursors, uint32_t capacity, Fn&& fn) {
  int16_t* list = cursors.empty() ? nullptr : CvdEng::NewTableHdlList(static_cast<int32_t>(cursors.size()));
  if (!cursors.empty() && list == nullptr) return c.Fail(kApiNoMemory);
  for (size_t i = 0; i < cursors.size(); ++i) list[i] = static_cast<int16_t>(cursors[i]);
  std::vector<uint8_t> code(std::min<size_t>(capacity, kMaxCodeBlock));
  const int16_t r = fn(list, code);
  if (list != nullptr) CvdEng::ReleaseTableHdlList(list);
  c.Answer(r, UsedCode(r, code));
}

// ===========================================================================
// The handlers: sessions and databases
// ===========================================================================

// The rows served by the API call of their name as they come.
#define CVD_DIRECT_ROWS(X)                                                                      \
  X(CloseDatabase) X(IsSingleFileDatabase) X(CloseUnusedTables) X(SetPrimaryTable) X(FindTable)  \
  X(SetStorageSizes) X(CheckLink) X(SetSessionOptions) X(SetSessionInfo) X(CloseTable)           \
  X(GetCheckCount) X(GetForeignKeyCount) X(GetTableRecordCount) X(GetFullTextIndexCount)         \
  X(DropIndex) X(OpenCursor) X(NewRecord) X(PostNewRecord) X(CancelNewRecord) X(DeleteRecord)    \
  X(EditRecord) X(PostEdit) X(CancelEdit) X(GetIndexNo) X(GetColumnCount) X(GetRecordCount)      \
  X(FirstRecord) X(LastRecord) X(GetRecordNo) X(GetCursorTable) X(GetMarkCount) X(ToggleMark)    \
  X(ClearMarks) X(CopyRecord) X(GetRecordSize) X(DeleteAllRecords) X(IsWritable) X(IsCursorReady) \
  X(GetSequenceNo) X(GetTableLevel) X(GetAutoIncValue) X(MoveBy) X(GotoRecord) X(GotoSequenceNo) \
  X(IsMarked) X(SetAutoIncValue) X(GetColumnType) X(NewLinkedRecord) X(CompareRecords)          \
  X(SetFilter) X(GetColumnNo) X(SortMarks) X(SetMarkOrder) X(FullTextSearch) X(SetRelationEntry) \
  X(AssignColumns)
// The rows whose call fills a record after their arguments.
#define CVD_RECORD_ROWS(X)                                                                       \
  X(GetDatabaseInfo, kDatabaseInfoSize) X(GetSessionInfo, kSessionSettingsSize)                   \
  X(GetCheck, kCheckSpecSize) X(GetForeignKey, kIntegrityRuleSpecSize)                            \
  X(GetIndexInfo, kIndexInfoSize) X(GetTableStatistics, kTableStatisticsSize)                     \
  X(GetTableInfo, kTableInfoRecordSize)

void AddSessionRows(THandlers& m) {
  Serve<C::CreateDatabase>(m, [](auto& c, int32_t s, int16_t kind, const std::string& location,
                                 int16_t withCatalog, int16_t encryption, const std::u16string& key) {
    const std::string place = c.Place(location);
    if (place.empty()) return c.Fail(kApiCannotCreateFile);
    c.Answer(CvdEng::CreateDatabase(s, kind, place.c_str(), withCatalog, encryption, key.c_str()));
  });
  Serve<C::OpenDatabase>(m, [](auto& c, int32_t s, const std::string& location,
                               std::u16string& serverPassword, std::u16string& password,
                               int16_t options) {
    struct TWipe {
      std::u16string& A;
      std::u16string& B;
      ~TWipe() {
        std::fill(A.begin(), A.end(), u'\0');
        std::fill(B.begin(), B.end(), u'\0');
      }
    } wipe{serverPassword, password};
    // The session and the place first: a request that names neither
    // costs no key derivation.
    if (c.Login.Client == 0 || s != c.Login.Client) return c.Fail(kApiInvalidSession);
    const std::string place = c.Place(location);
    if (place.empty()) return c.Fail(kApiDatabaseNotFound);
    if (!c.CheckServerPassword(serverPassword)) {
      if (c.Session > 0) SetSessionError(c.Session, kErrBadPassword);
      else c.Login.LastError = static_cast<int16_t>(-kErrBadPassword);
      return c.Fail(kApiDatabaseNotFound);
    }
    if (c.Session == 0) {
      // Logged in: now the connection takes its session.
      const int16_t opened = CvdEng::OpenSession(c.Login.Place.c_str());
      if (opened <= 0) return c.Fail(opened < 0 ? opened : kApiCannotCreateSession);
      c.Session = opened;
      ForgetRecordMoves(opened);
      ConfineSession(opened, c.Config, c.Config.LockTimeoutMs);
    }
    c.Answer(CvdEng::OpenDatabase(c.Session, place.c_str(), u"", password.c_str(), 0, options));
  });
  Serve<C::CloseSession>(m, [](auto& c, int32_t s) {
    if (c.Session == 0 && c.Login.Client > 0 && s == c.Login.Client) {
      // Never logged in: nothing to close but the connection.
      c.Answer(kApiOk);
      c.Close = true;
      return;
    }
    if (!c.OwnSession(s)) return;
    c.Answer(CvdEng::CloseSession(s));
    c.Session = 0;
    c.Close = true;
  });
  Serve<C::GetTableNames>(m, [](auto& c, int32_t s, uint32_t length) {
    const int32_t whole = CvdEng::GetTableNames(s, nullptr, 0);
    std::string names(static_cast<size_t>(std::max(whole, 0)), '\0');
    const int32_t r = whole > 0 ? CvdEng::GetTableNames(s, names.data(), whole) : whole;
    c.Answer(r, Cut(names.c_str(), length));
  });
  Serve<C::GetLastError>(m, [](auto& c, int32_t s, uint16_t length) {
    if (c.Session == 0 && c.Login.Client > 0 && s == c.Login.Client) {
      // Before the login only a refused password can have gone wrong.
      return c.Answer(kApiOk, c.Login.LastError, std::string_view());
    }
    if (!c.OwnSession(s)) return;
    int16_t code = 0;
    std::string text(length, '\0');
    const int16_t r = CvdEng::GetLastError(s, code, text.data(), static_cast<int16_t>(length));
    c.Answer(r, code, std::string_view(text.c_str()));
  });
  Serve<C::GetErrorLine>(m, [](auto& c, int32_t s, uint16_t length) {
    AnswerText<char16_t>(c, length, [&](char16_t* b, int16_t n) { return CvdEng::GetErrorLine(s, b, n); });
  });
  Serve<C::GetLinks>(m, [](auto& c, int32_t s, uint16_t length) {
    AnswerText<char16_t>(c, length, [&](char16_t* b, int16_t n) { return CvdEng::GetLinks(s, b, n); });
  });
  Serve<C::OpenTable>(m, [](auto& c, int32_t s, const std::u16string& name,
                            const std::u16string& password, int16_t access, uint16_t remoteFlag,
                            uint16_t option) {
    if (!c.TableBelowRoot(name)) return c.Fail(kApiCannotOpen);
    c.Answer(CvdEng::OpenTable(s, name.c_str(), password.c_str(), access,
                               static_cast<uint8_t>(remoteFlag), static_cast<uint8_t>(option)));
  });
  Serve<C::RenameTable>(m, [](auto& c, int32_t s, const std::u16string& from,
                              const std::u16string& to, const std::u16string& password) {
    if (!c.TableBelowRoot(from) || !c.TableBelowRoot(to)) return c.Fail(kApiCannotOpen);
    c.Answer(CvdEng::RenameTable(s, from.c_str(), to.c_str(), password.c_str()));
  });
  Serve<C::DeleteTable>(m, [](auto& c, int32_t s, const std::u16string& name,
                              const std::u16string& password) {
    if (!c.TableBelowRoot(name)) return c.Fail(kApiCannotDeleteTable);
    c.Answer(CvdEng::DeleteTable(s, name.c_str(), password.c_str()));
  });
  Serve<C::TableExists>(m, [](auto& c, int32_t s, const std::string& name) {
    // Outside the root there is nothing to find.
    c.Answer(c.TableBelowRoot(name) ? CvdEng::TableExists(s, name.c_str()) : int16_t{0});
  });
  Serve<C::CreateTable>(m, [](auto& c, int32_t s, const auto& info, const std::u16string& key,
                              const auto& fields, const auto& keys, const auto& checks,
                              const auto& rules) {
    if (!c.TableBelowRoot(DecodeTableInfoRecord(info).FileName))
      return c.Fail(kApiCannotCreateTable);
    c.Answer(CvdEng::CreateTable(s, info.data(), key.c_str(), fields, keys, checks, rules));
  });
}

// ===========================================================================
// The handlers: tables, indexes, relation tables, full-text indexes, links
// ===========================================================================

void AddTableRows(THandlers& m) {
  Serve<C::GetTableName>(m, [](auto& c, int32_t t, uint16_t length, uint16_t fullPath) {
    AnswerText<char>(c, length, [&](char* b, int16_t n) {
      return CvdEng::GetTableName(t, b, n, static_cast<uint8_t>(fullPath != 0));
    });
  });
  Serve<C::GetIndexNames>(m, [](auto& c, int32_t t, uint16_t length) {
    AnswerText<char>(c, length, [&](char* b, int16_t n) { return CvdEng::GetIndexNames(t, b, n); });
  });
  Serve<C::CreateIndex>(m, [](auto& c, int32_t t, const std::string& name,
                              const std::string& fields, uint16_t option, int32_t valueA,
                              int32_t valueB) {
    c.Answer(CvdEng::CreateIndex(t, name.c_str(), fields.c_str(), static_cast<uint8_t>(option != 0),
                                 valueA, valueB));
  });
  Serve<C::RebuildIndex>(m, [](auto& c, int32_t t, const std::string& name, uint16_t every) {
    c.Answer(CvdEng::RebuildIndex(t, every != 0 ? nullptr : name.c_str(), nullptr));
  });
  Serve<C::GetIndexFields>(m, [](auto& c, int32_t t, const std::string& name, uint16_t length,
                                 uint16_t a, uint16_t b) {
    AnswerText<char>(c, length, [&](char* text, int16_t n) {
      return CvdEng::GetIndexFields(t, name.c_str(), text, n, static_cast<uint8_t>(a),
                                    static_cast<uint8_t>(b));
    });
  });
  Serve<C::GetRelationTableNames>(m, [](auto& c, int32_t t, uint16_t length) {
    std::string list(length + size_t{1}, '\0');
    const int16_t r = CvdEng::GetRelationTableNames(t, list.data(), static_cast<int16_t>(length));
    // The list runs to its double zero, or fills the buffer.
    size_t end = 0;
    while (end + 1 < length && !(list[end] == '\0' && (end == 0 || list[end - 1] == '\0'))) ++end;
    c.Answer(r, r < 0 || length == 0 ? std::string_view() : std::string_view(list.data(), end + 1));
  });
  Serve<C::GetRelationColumn>(m, [](auto& c, int32_t t, int32_t target, uint16_t length) {
    AnswerText<char>(c, length, [&](char* b, int16_t n) {
      return CvdEng::GetRelationColumn(t, target, b, n);
    });
  });
  Serve<C::GetRelationTableFile>(m, [](auto& c, int32_t t, const std::string& column,
                                       uint16_t length) {
    AnswerText<char>(c, length, [&](char* b, int16_t n) {
      return CvdEng::GetRelationTableFile(t, column.c_str(), b, n);
    });
  });
  Serve<C::GetFullTextIndex>(m, [](auto& c, int32_t t, int16_t index) {
    std::array<uint8_t, kFullTextIndexInfoSize> record{};
    const int16_t r = CvdEng::GetFullTextIndex(t, index, record.data());
    // A name without an open index still travels.
    const bool filled = r == kApiOk || r == kApiIndexUnavailable;
    c.Answer(r, filled ? std::span<const uint8_t>(record) : std::span<const uint8_t>());
  });
  Serve<C::CreateFullTextIndex>(m, [](auto& c, int32_t t, const std::string& name,
                                      const std::string& fields, const std::string& words) {
    c.Answer(CvdEng::CreateFullTextIndex(t, name.c_str(), fields.c_str(), words.c_str(), nullptr));
  });
  Serve<C::BuildFullTextIndex>(m, [](auto& c, int32_t t, auto& record) {
    const int16_t r = CvdEng::BuildFullTextIndex(t, record.data(), nullptr);
    c.Answer(r, r >= 0 ? std::span<const uint8_t>(record) : std::span<const uint8_t>());
  });
  Serve<C::GetLinkInfo>(m, [](auto& c, int32_t t, uint16_t masterLength, uint16_t detailLength) {
    AnswerLink(c, masterLength, detailLength, [&](char* m, char* d, int16_t ml, int16_t dl) {
      return CvdEng::GetLinkInfo(t, m, d, ml, dl);
    });
  });
  Serve<C::GetMasterLinkFor>(m, [](auto& c, int32_t t, int32_t primary, uint16_t masterLength,
                                   uint16_t detailLength) {
    AnswerLink(c, masterLength, detailLength, [&](char* m, char* d, int16_t ml, int16_t dl) {
      return CvdEng::GetMasterLinkFor(t, primary, m, d, ml, dl);
    });
  });
  Serve<C::RestructureTable>(m, [](auto& c, int32_t t, const auto& info,
                                   const std::u16string& key, const auto& fields, const auto& keys,
                                   const auto& checks, const auto& rules) {
    c.Answer(CvdEng::RestructureTable(t, info.data(), key.c_str(), fields, keys, checks, rules,
                                      nullptr));
  });
}

// ===========================================================================
// The handlers: cursors, records, marks and searches
// ===========================================================================

void AddCursorRows(THandlers& m) {
  Serve<C::CloseCursor>(m, [](auto& c, int32_t k) {
    c.Transfers.Reads.erase(k);
    c.Transfers.Writes.erase(k);
    c.Answer(CvdEng::CloseCursor(k));
  });
  Serve<C::MarkIndexRange>(m, [](auto& c, int32_t k) { c.Answer(CvdEng::MarkIndexRange(k, nullptr)); });
  Serve<C::SetFilterActive>(m, [](auto& c, int32_t k, int16_t on) {
    c.Answer(CvdEng::SetFilterActive(k, static_cast<uint8_t>(on != 0)));
  });
  Serve<C::Resynchronize>(m, [](auto& c, int32_t k, int16_t all) {
    c.Answer(CvdEng::Resynchronize(k, static_cast<uint8_t>(all != 0)));
  });
  Serve<C::DeleteMarkedRecords>(m, [](auto& c, int32_t k, int16_t) {
    c.Answer(CvdEng::DeleteMarkedRecords(k, nullptr, 0));
  });
  Serve<C::SetIndex>(m, [](auto& c, int32_t k, const std::string& name, uint16_t keep) {
    c.Answer(CvdEng::SetIndex(k, name.c_str(), static_cast<uint8_t>(keep != 0)));
  });
  Serve<C::GetIndexName>(m, [](auto& c, int32_t k, uint16_t length) {
    AnswerText<char>(c, length, [&](char* b, int16_t n) { return CvdEng::GetIndexName(k, b, n); });
  });
  Serve<C::GetRecordText>(m, [](auto& c, int32_t k, uint16_t length) {
    AnswerText<char>(c, length, [&](char* b, int16_t n) { return CvdEng::GetRecordText(k, b, n); });
  });
  Serve<C::GetLinkDisplayText>(m, [](auto& c, int32_t k, int16_t column, int32_t id,
                                     uint16_t length) {
    AnswerText<char16_t>(c, length, [&](char16_t* b, int16_t n) {
      return CvdEng::GetLinkDisplayText(k, column, id, b, n);
    });
  });
  Serve<C::GetColumnDef>(m, [](auto& c, int32_t k, int16_t column) {
    std::array<uint8_t, kFieldSpecSize> record{};
    const int16_t r = CvdEng::GetColumnDef(k, column, record.data());
    // A column out of range leaves the caller's record as it was: no bytes.
    const bool filled = r == kApiOk && column >= 1 && column <= CvdEng::GetColumnCount(k);
    c.Answer(r, filled ? std::span<const uint8_t>(record) : std::span<const uint8_t>());
  });
  Serve<C::GetEnumValueIndex>(m, [](auto& c, int32_t k, int16_t column, uint16_t length,
                                    const std::string& value) {
    const std::string cut = Cut(value, length > 0 ? length - size_t{1} : 0);
    c.Answer(static_cast<int16_t>(CvdEng::GetEnumValueIndex(k, column, cut.c_str())));
  });
  Serve<C::GetRecordBuffer>(m, [](auto& c, int32_t k, uint32_t length) {
    const int32_t size = CvdEng::GetRecordSize(k);
    // The image is the record's size: a longer buffer asks for nothing more.
    std::vector<uint8_t> image(size > 0 ? std::min<size_t>(length, static_cast<size_t>(size)) : 0);
    const int16_t r = size < 0 ? static_cast<int16_t>(size) : CvdEng::GetRecordBuffer(k, image);
    c.Answer(r, r == kApiOk ? std::span<const uint8_t>(image) : std::span<const uint8_t>());
  });
  // Ours: several records in one round trip (layout in docs/server.md).
  Serve<C::ReadRecords>(m, [](auto& c, int32_t k, int16_t start, uint32_t count, uint32_t length) {
    const int32_t size = CvdEng::GetRecordSize(k);
    if (size <= 0) return c.Fail(size < 0 ? static_cast<int16_t>(size) : kApiEngineFailure);
    const auto recordSize = static_cast<size_t>(size);
    if (length / recordSize < count) return c.Fail(kApiBufferTooSmall);
    // As many as one reply holds: the client asks again for the rest.
    const size_t n = std::min<size_t>(count, (kMaxMessageSize - 64) / (recordSize + 4));
    std::vector<uint8_t> images(n * recordSize);
    std::vector<int32_t> numbers(n);
    const int32_t r = CvdEng::ReadRecords(k, start, static_cast<int32_t>(n), images, numbers);
    const size_t read = r > 0 ? static_cast<size_t>(r) : 0;
    c.Answer(r, static_cast<uint32_t>(recordSize), std::span<const uint8_t>(images).first(read * recordSize),
             std::span<const int32_t>(numbers).first(read));
  });
  // Ours: a data set's edit and post in one round trip each.
  Serve<C::EditRecordAt>(m, [](auto& c, int32_t k, int32_t recordNo, uint32_t length) {
    const int32_t size = CvdEng::GetRecordSize(k);
    std::vector<uint8_t> image(size > 0 ? std::min<size_t>(length, static_cast<size_t>(size)) : 0);
    const int32_t r = size < 0 ? size : CvdEng::EditRecordAt(k, recordNo, image);
    c.Answer(r, r > 0 ? std::span<const uint8_t>(image) : std::span<const uint8_t>());
  });
  Serve<C::PostRecordAt>(m, [](auto& c, int32_t k, int32_t recordNo, uint32_t length, const auto& image) {
    c.Answer(CvdEng::PostRecordAt(k, recordNo, std::span<const uint8_t>(image).first(
                                                   std::min<size_t>(length, image.size()))));
  });
  Serve<C::PutRecordBuffer>(m, [](auto& c, int32_t k, uint32_t length, const auto& image) {
    c.Answer(CvdEng::PutRecordBuffer(k, std::span<const uint8_t>(image).first(
                                            std::min<size_t>(length, image.size()))));
  });
  Serve<C::GetTableUsage>(m, [](auto& c, int32_t k) {
    TCvdTableUsage usage;
    const int16_t r = CvdEng::GetTableUsage(k, usage);
    if (r != kApiOk) return c.Answer(r, int32_t{0}, std::span<const uint8_t>());
    std::array<uint8_t, kTableUsageSize> record{};
    EncodeTableUsage(usage, record);
    c.Answer(r, static_cast<int32_t>(record.size()), std::span<const uint8_t>(record));
  });
  Serve<C::MarkRecords>(m, [](auto& c, int32_t k, const std::vector<int32_t>& records) {
    c.Answer(CvdEng::MarkRecords(k, records));
  });
  Serve<C::GetMarks>(m, [](auto& c, int32_t k) {
    const int32_t live = CvdEng::GetMarks(k, {});
    // As many as one reply holds; the count still says how many there are.
    const size_t n = std::min<size_t>(live > 0 ? static_cast<size_t>(live) : 0,
                                      (kMaxMessageSize - 64) / 4);
    std::vector<int32_t> records(n);
    const int32_t count = live > 0 ? CvdEng::GetMarks(k, records) : live;
    if (count >= 0 && static_cast<size_t>(count) < n) records.resize(static_cast<size_t>(count));
    c.Answer(count, std::span<const int32_t>(records));
  });
  Serve<C::MarkByCondition>(m, [](auto& c, int32_t k, const std::u16string& condition,
                                  int16_t mode) {
    c.Answer(CvdEng::MarkByCondition(k, condition.c_str(), mode, nullptr));
  });
  Serve<C::LocateMarkedRecord>(m, [](auto& c, int32_t k, int32_t direction, uint16_t fromEnd) {
    c.Answer(int32_t{CvdEng::LocateMarkedRecord(k, direction, static_cast<uint8_t>(fromEnd != 0))});
  });
  Serve<C::FindKey>(m, [](auto& c, int32_t k, const std::string& index, const std::u16string& key,
                          auto& exact) {
    const int32_t r = CvdEng::FindKey(k, index.c_str(), key.c_str(), exact[0]);
    c.Answer(r, std::span<const uint8_t>(exact));
  });
  Serve<C::FindKeyOfRecord>(m, [](auto& c, int32_t k, const std::string& index, uint32_t n,
                                  const auto& image, uint16_t exactIn) {
    uint8_t exact = static_cast<uint8_t>(exactIn != 0);
    const int32_t r = CvdEng::FindKeyOfRecord(
        k, index.c_str(), std::span<const uint8_t>(image).first(std::min<size_t>(n, image.size())),
        exact);
    c.Answer(r, uint16_t{exact != 0 ? uint16_t{1} : uint16_t{0}});
  });
  Serve<C::FindLinkedRecord>(m, [](auto& c, int32_t k, int16_t column, const std::u16string& key) {
    int16_t found = 0;
    const int32_t r = CvdEng::FindLinkedRecord(k, column, key.c_str(), found);
    c.Answer(r, found);
  });
  Serve<C::SearchFullText>(m, [](auto& c, int32_t k, const auto& search, uint16_t option) {
    c.Answer(CvdEng::SearchFullText(k, search, static_cast<uint8_t>(option), 0));
  });
  Serve<C::OpenRelationCursor>(m, [](auto& c, int32_t k, uint32_t n, const auto& image,
                                     const std::string& column) {
    const auto cut = std::span<const uint8_t>(image).first(std::min<size_t>(n, image.size()));
    c.Answer(CvdEng::OpenRelationCursor(k, cut, column.c_str()));
  });
  Serve<C::SetMasterCursor>(m, [](auto& c, int32_t k, int32_t master, int32_t option,
                                  const std::string& detail, const std::string& masterFields) {
    c.Answer(CvdEng::SetMasterCursor(k, master, option, detail.c_str(), masterFields.c_str()));
  });
  Serve<C::ExportToCvdTable>(m, [](auto& c, int32_t k, const std::string& file,
                                   const auto& entries, const std::string& filter) {
    const std::string place = c.Place(file);
    if (place.empty()) return c.Fail(kApiExportFailed);
    // The count stands in the four bytes before the first entry.
    std::vector<int16_t> mapping(2 + entries.size() / 2, 0);
    const int32_t count = static_cast<int32_t>(entries.size() / 2);
    std::memcpy(mapping.data(), &count, sizeof count);
    if (!entries.empty()) std::memcpy(mapping.data() + 2, entries.data(), entries.size());
    c.Answer(CvdEng::ExportToCvdTable(k, place.c_str(), mapping.data() + 2, filter.c_str(),
                                      nullptr));
  });
}

// ===========================================================================
// The handlers: record-moved callbacks, contents, statements
// ===========================================================================

void AddContentRows(THandlers& m) {
  Serve<C::SetRecordMovedCallback>(m, [](auto& c, int32_t k, uint16_t on) {
    c.Answer(CvdEng::SetRecordMovedCallback(k, on != 0 ? &NoteRecordMove : nullptr));
  });
  Serve<C::TakeRecordMoves>(m, [](auto& c, int32_t s) {
    std::vector<int32_t> list;
    {
      TNotedMoves& moves = NotedMoves();
      std::lock_guard<std::mutex> guard(moves.Lock);
      const auto found = moves.BySession.find(s);
      if (found != moves.BySession.end()) {
        list.swap(found->second);
        moves.BySession.erase(found);
      }
    }
    c.Answer(static_cast<int32_t>(list.size() / 3), std::span<const int32_t>(list));
  });

  Serve<C::BeginBlobRead>(m, [](auto& c, int32_t k, int16_t column, int32_t flags) {
    int16_t type = 0;
    const int32_t size = CvdEng::BeginBlobRead(k, column, flags, type);
    c.Transfers.Reads.erase(k);
    if (size >= 0) c.Transfers.Reads[k].Size = size;
    c.Answer(size, type);
  });
  // Raw bytes of the piece after the result: as many as the request
  // asked, or what is left of the content.
  Serve<C::ReadBlobPiece>(m, [](auto& c, int32_t k, uint32_t offset, uint32_t asked) {
    const uint32_t length = std::min<uint32_t>(asked, kBlobReadPiece);
    const auto found = c.Transfers.Reads.find(k);
    if (found == c.Transfers.Reads.end()) {
      // No transfer began: the engine says what a read without one gives.
      std::vector<uint8_t> piece(length);
      const int16_t r = CvdEng::ReadBlob(k, piece);
      return c.Answer(r, r == kApiOk ? std::span<const uint8_t>(piece) : std::span<const uint8_t>());
    }
    TBlobTransfers::TRead& read = found->second;
    if (!read.Loaded) {
      read.Content.resize(static_cast<size_t>(read.Size));
      read.Result = CvdEng::ReadBlob(k, read.Content);
      read.Loaded = true;
    }
    if (read.Result != kApiOk || offset >= read.Content.size())
      return c.Answer(read.Result, std::span<const uint8_t>());
    const size_t n = std::min<size_t>(length, read.Content.size() - offset);
    c.Answer(read.Result, std::span<const uint8_t>(read.Content).subspan(offset, n));
  });
  Serve<C::ReadBlobEnd>(m, [](auto& c, int32_t k) {
    const auto found = c.Transfers.Reads.find(k);
    int16_t r = kApiOk;
    // A read that fetched nothing still ends the transfer.
    if (found == c.Transfers.Reads.end() || !found->second.Loaded) r = CvdEng::ReadBlob(k, {});
    if (found != c.Transfers.Reads.end()) c.Transfers.Reads.erase(found);
    c.Answer(r);
  });
  Serve<C::WriteBlobBegin>(m, [](auto& c, int32_t k, int16_t column, uint32_t total) {
    if (total > kMaxContentSize) return c.Fail(kApiNoMemory);
    c.Transfers.Writes[k] = TBlobTransfers::TWrite{column, total, {}};
    c.Answer(kApiOk);
  });
  Serve<C::WriteBlobPiece>(m, [](auto& c, int32_t k, uint32_t offset, const auto& piece) {
    const auto found = c.Transfers.Writes.find(k);
    // Pieces come in order and within the length the begin announced.
    if (found == c.Transfers.Writes.end() || piece.size() > kBlobWritePiece ||
        offset != found->second.Content.size() ||
        piece.size() > found->second.Total - found->second.Content.size())
      return c.Fail(kApiCommunicationError);
    found->second.Content.insert(found->second.Content.end(), piece.begin(), piece.end());
    c.Answer(kApiOk);
  });
  Serve<C::WriteBlobEnd>(m, [](auto& c, int32_t k) {
    const auto found = c.Transfers.Writes.find(k);
    if (found == c.Transfers.Writes.end() || found->second.Content.size() != found->second.Total) {
      if (found != c.Transfers.Writes.end()) c.Transfers.Writes.erase(found);
      return c.Fail(kApiCommunicationError);
    }
    const TBlobTransfers::TWrite write = std::move(found->second);
    c.Transfers.Writes.erase(found);
    c.Answer(CvdEng::WriteBlob(k, write.Column, write.Content));
  });

  // No call hands a client a statement of the server.
  Serve<C::FreeStatement>(m, [](auto& c, int32_t) { c.Answer(kApiInvalidStatement); });
  Serve<C::ExecuteStatements>(m, [](auto& c, int32_t s, int16_t classId,
                                    const std::vector<int32_t>& cursors,
                                    const std::u16string& text, uint32_t capacity) {
    AnswerCode(c, cursors, capacity, [&](int16_t* list, std::span<uint8_t> code) {
      return CvdEng::ExecuteStatements(s, classId, list, code, text.c_str());
    });
  });
  Serve<C::EvaluateExpression>(m, [](auto& c, int32_t s, const std::vector<int32_t>& cursors,
                                     int16_t classId, const std::u16string& text,
                                     uint32_t capacity) {
    AnswerCode(c, cursors, capacity, [&](int16_t* list, std::span<uint8_t> code) {
      return CvdEng::EvaluateExpression(s, list, classId, code, text.c_str());
    });
  });
  Serve<C::ExecuteForCursor>(m, [](auto& c, int32_t k, const std::string&,
                                   const std::u16string& text, uint32_t capacity) {
    AnswerCode(c, {}, capacity, [&](int16_t*, std::span<uint8_t> code) {
      return CvdEng::ExecuteForCursor(k, code, text.c_str());
    });
  });
  Serve<C::ReplaceValues>(m, [](auto& c, int32_t k, const std::string& condition,
                                const std::string& assignment, uint16_t option) {
    c.Answer(int32_t{CvdEng::ReplaceValues(k, condition.c_str(), assignment.c_str(), nullptr,
                                           static_cast<uint8_t>(option))});
  });
}

// ===========================================================================
// The command map
// ===========================================================================

const THandlers& Handlers() {
  static const THandlers handlers = [] {
    THandlers m;
// The API call each of these makes is the one its row names.
#define CVD_DIRECT(name)                     \
  static_assert(CallOf(C::name) == #name); \
  Direct<C::name, &CvdEng::name>(m);
    CVD_DIRECT_ROWS(CVD_DIRECT)
#undef CVD_DIRECT
#define CVD_RECORD(name, size)               \
  static_assert(CallOf(C::name) == #name); \
  RecordOut<C::name, size, &CvdEng::name>(m);
    CVD_RECORD_ROWS(CVD_RECORD)
#undef CVD_RECORD
    AddSessionRows(m);
    AddTableRows(m);
    AddCursorRows(m);
    AddContentRows(m);
    return m;
  }();
  return handlers;
}

}  // namespace

// ===========================================================================
// Handle
// ===========================================================================

std::vector<uint8_t> TCvdDispatcher::Handle(std::span<const uint8_t> request, bool& close) {
  close = false;
  if (request.size() < 4 || request[0] != kRequestMarker || request[1] != 0) {
    close = true;
    return {};
  }
  TCvdFormatter in;
  in.StartReading(request);
  in.ReadWord();
  const uint16_t command = in.ReadWord();
  TCvdFormatter out;
  out.WriteWord(kReplyMarker);
  out.WriteWord(command);

  if (command == static_cast<uint16_t>(TCommand::Connect)) {
    try {
      const auto [path, a, b] = TLayout<TCommand::Connect>::Args::Read(in);
      if (a != kProtocolVersion || b != kProtocolVersion) {
        out.WriteSmallInt(kApiVersionMismatch);
        close = true;
      } else if (login_.Client > 0) {
        out.WriteSmallInt(kApiInvalidSession);
      } else {
        const std::string place = PlaceBelowRoot(config_.Root, path);
        if (place.empty()) {
          out.WriteSmallInt(kApiDatabaseNotFound);
        } else if (config_.PasswordIsEmpty) {
          // Nothing to show: the socket admitted the peer.
          const int16_t r = CvdEng::OpenSession(place.c_str());
          if (r > 0) {
            session_ = login_.Client = r;
            ForgetRecordMoves(r);  // a former session of that number's
          }
          out.WriteSmallInt(r);
        } else {
          // No session before the password: the handle stands for the
          // one the login opens.
          login_.Place = place;
          login_.Client = kAwaitedSession;
          out.WriteSmallInt(kAwaitedSession);
        }
      }
    } catch (const ECvdPipeMessage&) {
      out.WriteSmallInt(kApiCommunicationError);
    }
    return out.Take();
  }

  const auto& handlers = Handlers();
  const auto row = handlers.find(command);
  if (row == handlers.end()) {
    out.WriteSmallInt(kApiNotSupportedByServer);
    return out.Take();
  }
  const size_t head = out.Bytes().size();
  TCall call{in,    out,        session_, config_, row->second.Shape, close, transfers_,
             login_, throttle_, peer_};
  ConfineSession(session_, config_, config_.LockTimeoutMs);
  try {
    row->second.Run(call);
    ConfineSession(session_, config_, 0);
  } catch (const ECvdPipeMessage&) {
    // Nothing was written for a request that was cut short.
    TCvdFormatter empty;
    empty.WriteWord(kReplyMarker);
    empty.WriteWord(command);
    WriteEmpty(empty, row->second.Shape, kApiCommunicationError);
    return empty.Take();
  }
  if (out.Bytes().size() == head) WriteEmpty(out, row->second.Shape, kApiEngineFailure);
  return out.Take();
}

void TCvdDispatcher::Shutdown() noexcept {
  transfers_.Reads.clear();
  transfers_.Writes.clear();
  if (session_ > 0) {
    (void)CvdEng::CloseSession(session_);
    try {
      ForgetRecordMoves(session_);
    } catch (...) {
    }
    session_ = 0;
  }
}

}  // namespace cvd::remote

namespace cvd::remote {

std::chrono::milliseconds TCvdLoginThrottle::NoteFailure(const std::string& peer,
                                                        int connectionFailures) {
  const auto now = std::chrono::steady_clock::now();
  int failures = connectionFailures;
  {
    std::lock_guard lock(mutex_);
    // A peer that stopped failing long ago starts again from nothing; the
    // list cannot grow past what a few thousand peers need.
    for (auto it = peers_.begin(); it != peers_.end();)
      it = now - it->second.Last > std::chrono::minutes(10) ? peers_.erase(it) : std::next(it);
    if (peers_.size() >= 4096 && peers_.find(peer) == peers_.end()) peers_.erase(peers_.begin());
    TPeer& entry = peers_[peer];
    ++entry.Failures;
    entry.Last = now;
    failures = std::max(failures, entry.Failures);
  }
  const int doublings = std::min(failures - 1, 16);
  return std::min(most_, base_ * (int64_t{1} << std::max(doublings, 0)));
}

void TCvdLoginThrottle::NoteSuccess(const std::string& peer) {
  std::lock_guard lock(mutex_);
  peers_.erase(peer);
}

}  // namespace cvd::remote
