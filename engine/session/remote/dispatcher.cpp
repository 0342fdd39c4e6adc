// The dispatcher: one handler per command row, each reading its arguments
// whole before anything runs, then checking its handles, then calling the
// handle API and writing every field of its reply.
//
// Divisions: reply shapes · handlers (sessions and databases, tables) ·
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

// The session handle a client is given before it logs in.
constexpr int16_t kAwaitedSession = 1;

// ===========================================================================
// Reply shapes: one letter per field after the result's. 'h' i16, 'i' i32,
// 's' String, 'w' WideString, 'b' Block. The first letter is the result.
// ===========================================================================

void WriteEmpty(TCvdFormatter& out, std::string_view shape, int16_t code) {
  bool first = true;
  for (const char c : shape) {
    switch (c) {
      case 'h': out.WriteSmallInt(first ? code : int16_t{0}); break;
      case 'i': out.WriteInteger(first ? code : 0); break;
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
  bool OwnSession(uint16_t& s) {
    if (Session > 0 && s == Login.Client) {
      s = static_cast<uint16_t>(Session);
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
// the session has none (an open may give it new services).
void ConfineSession(int session, const TServerConfig& config) {
  if (session <= 0) return;
  const api::TSessionRoute route = api::RouteSession(session);
  if (route.Local == nullptr || !route.Local->HasServices()) return;
  TCvdServices& services = route.Local->Services();
  if (services.Confinement() == nullptr)
    services.Confine(ConfineTo(config.Root, config.AllowLibraries, config.AllowPrograms));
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

std::u16string Wide(std::u16string text) { return text; }

template <size_t N>
std::array<uint8_t, N> FixedBlock(TCvdFormatter& in) {
  std::array<uint8_t, N> record{};
  in.ReadBlock(std::span<uint8_t>(record));
  return record;
}

// Count records of Size, each a Block; a count beyond what remains is
// refused before anything is reserved.
std::vector<uint8_t> Records(TCvdFormatter& in, size_t size) {
  const uint16_t n = in.ReadWord();
  if (n > in.Remaining() / (4 + size)) throw ECvdPipeMessage();
  std::vector<uint8_t> bytes;
  bytes.reserve(n * size);
  std::vector<uint8_t> one(size);
  for (uint16_t i = 0; i < n; ++i) {
    std::fill(one.begin(), one.end(), 0);
    in.ReadBlock(std::span<uint8_t>(one));
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}


// A list of u32 n and n u16 cursors; a count beyond what remains is refused
// before anything is reserved.
std::vector<int32_t> CursorList(TCvdFormatter& in) {
  const uint32_t n = in.ReadCardinal();
  if (n > in.Remaining() / 2) throw ECvdPipeMessage();
  std::vector<int32_t> cursors(n);
  for (int32_t& k : cursors) k = in.ReadWord();
  return cursors;
}

// The largest code block a client may ask for, and the largest content.
constexpr size_t kMaxCodeBlock = kMaxMessageSize / 2;
constexpr uint32_t kMaxContentSize = 1u << 30;

// The result and the used part of a code block: its 32-bit length and the
// code; nothing after a failure, which leaves the caller's block as it was.
void WriteCode(TCvdFormatter& out, int16_t r, std::span<const uint8_t> code) {
  out.WriteSmallInt(r);
  uint32_t length = 0;
  if (r >= 0 && code.size() >= 4) {
    length = static_cast<uint32_t>(code[0] | (code[1] << 8) | (code[2] << 16)) |
             (static_cast<uint32_t>(code[3]) << 24);
    length = static_cast<uint32_t>(std::min<size_t>(size_t{length} + 4, code.size()));
  }
  out.WriteBlock(code.first(r >= 0 ? length : 0));
}

// Runs Fn with a cursor list of the engine's own holding Cursors and a code
// block of Capacity bytes.
template <class Fn>
void RunWithCursors(TCall& c, const std::vector<int32_t>& cursors, uint32_t capacity, Fn&& fn) {
  int16_t* list = cursors.empty() ? nullptr : CvdEng::NewTableHdlList(static_cast<int32_t>(cursors.size()));
  if (!cursors.empty() && list == nullptr) return WriteEmpty(c.Out, c.Shape, kApiNoMemory);
  for (size_t i = 0; i < cursors.size(); ++i) list[i] = static_cast<int16_t>(cursors[i]);
  std::vector<uint8_t> code(std::min<size_t>(capacity, kMaxCodeBlock));
  const int16_t r = fn(list, code);
  if (list != nullptr) CvdEng::ReleaseTableHdlList(list);
  WriteCode(c.Out, r, code);
}

// ===========================================================================
// The command map
// ===========================================================================

struct TRowHandler {
  std::string_view Shape;
  THandler Run;
};

const std::map<uint16_t, TRowHandler>& Handlers() {
  using C = TCommand;
  static const std::map<uint16_t, TRowHandler> handlers = [] {
    std::map<uint16_t, TRowHandler> m;
    auto add = [&m](C id, std::string_view shape, THandler run) {
      m.emplace(static_cast<uint16_t>(id), TRowHandler{shape, std::move(run)});
    };
    // A session call with no argument but the session and an i16 answer.
    auto plain = [&add](C id, int16_t (*call)(int32_t) noexcept) {
      add(id, "h", [call](TCall& c) {
        uint16_t s = c.In.ReadWord();
        if (c.OwnSession(s)) c.Out.WriteSmallInt(call(s));
      });
    };
    // A table call with no argument but the table and an i16 or i32 answer.
    auto tableCall = [&add](C id, auto call, bool lowByte) {
      add(id, sizeof(decltype(call(0))) == 4 ? "i" : "h", [call, lowByte](TCall& c) {
        const uint16_t raw = c.In.ReadWord();
        int32_t t = lowByte ? c.LowByteTable(raw) : raw;
        if (!c.OwnTable(t)) return;
        const auto r = call(t);
        if constexpr (sizeof(r) == 4) c.Out.WriteInteger(r);
        else c.Out.WriteSmallInt(r);
      });
    };

    // ---- sessions and databases ----
    add(C::CreateDatabase, "h", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const auto kind = c.In.ReadSmallInt();
      const std::string location = c.In.ReadString();
      const auto withCatalog = c.In.ReadSmallInt();
      const auto encryption = c.In.ReadSmallInt();
      const std::u16string key = c.In.ReadWideString();
      if (!c.OwnSession(s)) return;
      const std::string place = c.Place(location);
      if (place.empty()) return WriteEmpty(c.Out, c.Shape, kApiCannotCreateFile);
      c.Out.WriteSmallInt(
          CvdEng::CreateDatabase(s, kind, place.c_str(), withCatalog, encryption, key.c_str()));
    });
    add(C::OpenDatabase, "h", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const std::string location = c.In.ReadString();
      std::u16string serverPassword = c.In.ReadWideString();
      std::u16string password = c.In.ReadWideString();
      const auto options = c.In.ReadSmallInt();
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
      if (c.Login.Client == 0 || s != c.Login.Client)
        return WriteEmpty(c.Out, c.Shape, kApiInvalidSession);
      const std::string place = c.Place(location);
      if (place.empty()) return WriteEmpty(c.Out, c.Shape, kApiDatabaseNotFound);
      if (!c.CheckServerPassword(serverPassword)) {
        if (c.Session > 0) SetSessionError(c.Session, kErrBadPassword);
        else c.Login.LastError = static_cast<int16_t>(-kErrBadPassword);
        return WriteEmpty(c.Out, c.Shape, kApiDatabaseNotFound);
      }
      if (c.Session == 0) {
        // Logged in: now the connection takes its session.
        const int16_t opened = CvdEng::OpenSession(c.Login.Place.c_str());
        if (opened <= 0) return WriteEmpty(c.Out, c.Shape, opened < 0 ? opened : kApiCannotCreateSession);
        c.Session = opened;
        ForgetRecordMoves(opened);
      }
      c.Out.WriteSmallInt(
          CvdEng::OpenDatabase(c.Session, place.c_str(), u"", password.c_str(), 0, options));
    });
    plain(C::CloseDatabase, &CvdEng::CloseDatabase);
    add(C::CloseSession, "h", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      if (c.Session == 0 && c.Login.Client > 0 && s == c.Login.Client) {
        // Never logged in: nothing to close but the connection.
        c.Out.WriteSmallInt(kApiOk);
        c.Close = true;
        return;
      }
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(CvdEng::CloseSession(s));
      c.Session = 0;
      c.Close = true;
    });
    plain(C::IsSingleFileDatabase, &CvdEng::IsSingleFileDatabase);
    plain(C::CloseUnusedTables, &CvdEng::CloseUnusedTables);
    add(C::GetTableNames, "is", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const uint32_t length = c.In.ReadCardinal();
      if (!c.OwnSession(s)) return;
      const int32_t whole = CvdEng::GetTableNames(s, nullptr, 0);
      std::string names(static_cast<size_t>(std::max(whole, 0)), '\0');
      const int32_t r = whole > 0 ? CvdEng::GetTableNames(s, names.data(), whole) : whole;
      c.Out.WriteInteger(r);
      c.Out.WriteString(Cut(names.c_str(), length));
    });
    add(C::SetPrimaryTable, "h", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      int32_t t = c.In.ReadWord();
      if (!c.OwnSession(s)) return;
      if (t != 0 && !c.OwnTable(t)) return;
      c.Out.WriteSmallInt(CvdEng::SetPrimaryTable(s, t));
    });
    add(C::GetLastError, "hhs", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const uint16_t length = c.In.ReadWord();
      if (c.Session == 0 && c.Login.Client > 0 && s == c.Login.Client) {
        // Before the login only a refused password can have gone wrong.
        c.Out.WriteSmallInt(kApiOk);
        c.Out.WriteSmallInt(c.Login.LastError);
        c.Out.WriteString("");
        return;
      }
      if (!c.OwnSession(s)) return;
      int16_t code = 0;
      std::string text(length, '\0');
      const int16_t r = CvdEng::GetLastError(s, code, text.data(), static_cast<int16_t>(length));
      c.Out.WriteSmallInt(r);
      c.Out.WriteSmallInt(code);
      c.Out.WriteString(text.c_str());
    });
    add(C::GetErrorLine, "hw", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const uint16_t length = c.In.ReadWord();
      if (!c.OwnSession(s)) return;
      std::u16string text(length + size_t{1}, u'\0');
      const int16_t r = CvdEng::GetErrorLine(s, text.data(), static_cast<int16_t>(length));
      c.Out.WriteSmallInt(r);
      c.Out.WriteWideString(Wide(text.c_str()));
    });
    add(C::OpenTable, "h", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const std::u16string name = c.In.ReadWideString();
      const std::u16string password = c.In.ReadWideString();
      const auto access = c.In.ReadSmallInt();
      const auto remoteFlag = static_cast<uint8_t>(c.In.ReadWord());
      const auto option = static_cast<uint8_t>(c.In.ReadWord());
      if (!c.OwnSession(s)) return;
      if (!c.TableBelowRoot(name)) return WriteEmpty(c.Out, c.Shape, kApiCannotOpen);
      c.Out.WriteSmallInt(
          CvdEng::OpenTable(s, name.c_str(), password.c_str(), access, remoteFlag, option));
    });
    add(C::RenameTable, "h", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const std::u16string from = c.In.ReadWideString();
      const std::u16string to = c.In.ReadWideString();
      const std::u16string password = c.In.ReadWideString();
      if (!c.OwnSession(s)) return;
      if (!c.TableBelowRoot(from) || !c.TableBelowRoot(to))
        return WriteEmpty(c.Out, c.Shape, kApiCannotOpen);
      c.Out.WriteSmallInt(CvdEng::RenameTable(s, from.c_str(), to.c_str(), password.c_str()));
    });
    add(C::SetStorageSizes, "h", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const int32_t page = c.In.ReadInteger();
      const int32_t block = c.In.ReadInteger();
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(CvdEng::SetStorageSizes(s, page, block));
    });
    add(C::CheckLink, "h", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const std::string link = c.In.ReadString();
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(CvdEng::CheckLink(s, link.c_str()));
    });
    add(C::DeleteTable, "h", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const std::u16string name = c.In.ReadWideString();
      const std::u16string password = c.In.ReadWideString();
      if (!c.OwnSession(s)) return;
      if (!c.TableBelowRoot(name)) return WriteEmpty(c.Out, c.Shape, kApiCannotDeleteTable);
      c.Out.WriteSmallInt(CvdEng::DeleteTable(s, name.c_str(), password.c_str()));
    });
    add(C::TableExists, "h", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const std::string name = c.In.ReadString();
      if (!c.OwnSession(s)) return;
      // Outside the root there is nothing to find.
      if (!c.TableBelowRoot(name)) return c.Out.WriteSmallInt(0);
      c.Out.WriteSmallInt(CvdEng::TableExists(s, name.c_str()));
    });
    add(C::GetDatabaseInfo, "hb", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      if (!c.OwnSession(s)) return;
      std::array<uint8_t, kDatabaseInfoSize> info{};
      const int16_t r = CvdEng::GetDatabaseInfo(s, info.data());
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(r == kApiOk ? std::span<const uint8_t>(info) : std::span<const uint8_t>());
    });
    add(C::GetLinks, "hw", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const uint16_t length = c.In.ReadWord();
      if (!c.OwnSession(s)) return;
      std::u16string text(length + size_t{1}, u'\0');
      const int16_t r = CvdEng::GetLinks(s, text.data(), static_cast<int16_t>(length));
      c.Out.WriteSmallInt(r);
      c.Out.WriteWideString(Wide(text.c_str()));
    });
    add(C::CreateTable, "h", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const auto info = FixedBlock<kTableInfoRecordSize>(c.In);
      const std::u16string key = c.In.ReadWideString();
      const std::vector<uint8_t> fields = Records(c.In, kFieldSpecSize);
      const std::vector<uint8_t> keys = Records(c.In, kKeySpecSize);
      const std::vector<uint8_t> checks = Records(c.In, kCheckSpecSize);
      const std::vector<uint8_t> rules = Records(c.In, kIntegrityRuleSpecSize);
      if (!c.OwnSession(s)) return;
      if (!c.TableBelowRoot(DecodeTableInfoRecord(info).FileName))
        return WriteEmpty(c.Out, c.Shape, kApiCannotCreateTable);
      c.Out.WriteSmallInt(
          CvdEng::CreateTable(s, info.data(), key.c_str(), fields, keys, checks, rules));
    });
    add(C::SetSessionInfo, "h", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const auto settings = FixedBlock<kSessionSettingsSize>(c.In);
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(CvdEng::SetSessionInfo(s, settings.data()));
    });
    add(C::FindTable, "h", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const std::u16string name = c.In.ReadWideString();
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(CvdEng::FindTable(s, name.c_str()));
    });
    add(C::SetSessionOptions, "h", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const auto a = static_cast<uint8_t>(c.In.ReadWord());
      const auto b = static_cast<uint8_t>(c.In.ReadWord());
      const int32_t timeout = c.In.ReadInteger();
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(CvdEng::SetSessionOptions(s, a, b, timeout));
    });
    add(C::GetSessionInfo, "hb", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      if (!c.OwnSession(s)) return;
      std::array<uint8_t, kSessionSettingsSize> settings{};
      const int16_t r = CvdEng::GetSessionInfo(s, settings.data());
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(r == kApiOk ? std::span<const uint8_t>(settings)
                                   : std::span<const uint8_t>());
    });

    // ---- tables ----
    add(C::GetTableName, "hs", [](TCall& c) {
      int32_t t = c.LowByteTable(c.In.ReadWord());
      const uint16_t length = c.In.ReadWord();
      const uint16_t fullPath = c.In.ReadWord();
      if (!c.OwnTable(t)) return;
      std::string text(length + size_t{1}, '\0');
      const int16_t r = CvdEng::GetTableName(t, text.data(), static_cast<int16_t>(length),
                                             static_cast<uint8_t>(fullPath != 0));
      c.Out.WriteSmallInt(r);
      c.Out.WriteString(text.c_str());
    });
    tableCall(C::GetCheckCount, &CvdEng::GetCheckCount, false);
    tableCall(C::GetForeignKeyCount, &CvdEng::GetForeignKeyCount, false);
    tableCall(C::GetTableRecordCount, &CvdEng::GetTableRecordCount, false);
    tableCall(C::CloseTable, &CvdEng::CloseTable, false);
    add(C::GetCheck, "hb", [](TCall& c) {
      int32_t t = c.In.ReadWord();
      const auto index = c.In.ReadSmallInt();
      if (!c.OwnTable(t)) return;
      std::array<uint8_t, kCheckSpecSize> record{};
      const int16_t r = CvdEng::GetCheck(t, index, record.data());
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(r == kApiOk ? std::span<const uint8_t>(record) : std::span<const uint8_t>());
    });
    add(C::GetForeignKey, "hb", [](TCall& c) {
      int32_t t = c.In.ReadWord();
      const auto index = c.In.ReadSmallInt();
      if (!c.OwnTable(t)) return;
      std::array<uint8_t, kIntegrityRuleSpecSize> record{};
      const int16_t r = CvdEng::GetForeignKey(t, index, record.data());
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(r == kApiOk ? std::span<const uint8_t>(record) : std::span<const uint8_t>());
    });
    add(C::GetIndexNames, "hs", [](TCall& c) {
      int32_t t = c.In.ReadWord();
      const uint16_t length = c.In.ReadWord();
      if (!c.OwnTable(t)) return;
      std::string text(length + size_t{1}, '\0');
      const int16_t r = CvdEng::GetIndexNames(t, text.data(), static_cast<int16_t>(length));
      c.Out.WriteSmallInt(r);
      c.Out.WriteString(text.c_str());
    });
    // ---- record-moved callbacks ----
    add(C::SetRecordMovedCallback, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const bool on = c.In.ReadWord() != 0;
      if (!c.OwnCursor(k)) return;
      c.Out.WriteSmallInt(CvdEng::SetRecordMovedCallback(k, on ? &NoteRecordMove : nullptr));
    });
    add(C::TakeRecordMoves, "ib", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      if (!c.OwnSession(s)) return;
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
      std::vector<uint8_t> bytes(list.size() * 4);
      for (size_t i = 0; i < list.size(); ++i)
        for (int b = 0; b < 4; ++b)
          bytes[4 * i + b] = static_cast<uint8_t>(static_cast<uint32_t>(list[i]) >> (8 * b));
      c.Out.WriteInteger(static_cast<int32_t>(list.size() / 3));
      c.Out.WriteBlock(bytes);
    });

    // ---- indexes, relation tables, full-text indexes, links ----
    add(C::CreateIndex, "h", [](TCall& c) {
      int32_t t = c.In.ReadWord();
      const std::string name = c.In.ReadString();
      const std::string fields = c.In.ReadString();
      const auto option = static_cast<uint8_t>(c.In.ReadWord() != 0);
      const int32_t valueA = c.In.ReadInteger();
      const int32_t valueB = c.In.ReadInteger();
      if (!c.OwnTable(t)) return;
      c.Out.WriteSmallInt(
          CvdEng::CreateIndex(t, name.c_str(), fields.c_str(), option, valueA, valueB));
    });
    add(C::DropIndex, "h", [](TCall& c) {
      int32_t t = c.In.ReadWord();
      const std::string name = c.In.ReadString();
      if (!c.OwnTable(t)) return;
      c.Out.WriteSmallInt(CvdEng::DropIndex(t, name.c_str()));
    });
    add(C::RebuildIndex, "h", [](TCall& c) {
      int32_t t = c.LowByteTable(c.In.ReadWord());
      const std::string name = c.In.ReadString();
      const bool every = c.In.ReadWord() != 0;
      if (!c.OwnTable(t)) return;
      c.Out.WriteSmallInt(CvdEng::RebuildIndex(t, every ? nullptr : name.c_str(), nullptr));
    });
    add(C::GetIndexFields, "hs", [](TCall& c) {
      int32_t t = c.In.ReadWord();
      const std::string name = c.In.ReadString();
      const uint16_t length = c.In.ReadWord();
      const auto a = static_cast<uint8_t>(c.In.ReadWord());
      const auto b = static_cast<uint8_t>(c.In.ReadWord());
      if (!c.OwnTable(t)) return;
      std::string text(length + size_t{1}, '\0');
      const int16_t r = CvdEng::GetIndexFields(t, name.c_str(), text.data(),
                                               static_cast<int16_t>(length), a, b);
      c.Out.WriteSmallInt(r);
      c.Out.WriteString(text.c_str());
    });
    add(C::GetIndexInfo, "hb", [](TCall& c) {
      int32_t t = c.In.ReadWord();
      const std::string name = c.In.ReadString();
      if (!c.OwnTable(t)) return;
      std::array<uint8_t, kIndexInfoSize> record{};
      const int16_t r = CvdEng::GetIndexInfo(t, name.c_str(), record.data());
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(r == kApiOk ? std::span<const uint8_t>(record) : std::span<const uint8_t>());
    });
    add(C::GetTableStatistics, "hb", [](TCall& c) {
      int32_t t = c.In.ReadWord();
      if (!c.OwnTable(t)) return;
      std::array<uint8_t, kTableStatisticsSize> record{};
      const int16_t r = CvdEng::GetTableStatistics(t, record.data());
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(r == kApiOk ? std::span<const uint8_t>(record) : std::span<const uint8_t>());
    });
    add(C::GetRelationTableNames, "hs", [](TCall& c) {
      int32_t t = c.In.ReadWord();
      const uint16_t length = c.In.ReadWord();
      if (!c.OwnTable(t)) return;
      std::string list(length + size_t{1}, '\0');
      const int16_t r = CvdEng::GetRelationTableNames(t, list.data(), static_cast<int16_t>(length));
      // The list runs to its double zero, or fills the buffer.
      size_t end = 0;
      while (end + 1 < length && !(list[end] == '\0' && (end == 0 || list[end - 1] == '\0'))) ++end;
      c.Out.WriteSmallInt(r);
      c.Out.WriteString(r < 0 || length == 0 ? std::string_view()
                                              : std::string_view(list.data(), end + 1));
    });
    add(C::GetRelationColumn, "hs", [](TCall& c) {
      int32_t t = c.In.ReadWord();
      int32_t target = c.LowByteTable(c.In.ReadWord());
      const uint16_t length = c.In.ReadWord();
      if (!c.OwnTable(t) || (target >= 1 && !c.OwnTable(target))) return;
      std::string text(length + size_t{1}, '\0');
      const int16_t r = CvdEng::GetRelationColumn(t, target, text.data(), static_cast<int16_t>(length));
      c.Out.WriteSmallInt(r);
      c.Out.WriteString(text.c_str());
    });
    add(C::GetRelationTableFile, "hs", [](TCall& c) {
      int32_t t = c.LowByteTable(c.In.ReadWord());
      const std::string column = c.In.ReadString();
      const uint16_t length = c.In.ReadWord();
      if (!c.OwnTable(t)) return;
      std::string text(length + size_t{1}, '\0');
      const int16_t r = CvdEng::GetRelationTableFile(t, column.c_str(), text.data(),
                                                     static_cast<int16_t>(length));
      c.Out.WriteSmallInt(r);
      c.Out.WriteString(text.c_str());
    });
    tableCall(C::GetFullTextIndexCount, &CvdEng::GetFullTextIndexCount, false);
    add(C::GetFullTextIndex, "hb", [](TCall& c) {
      int32_t t = c.In.ReadWord();
      const auto index = c.In.ReadSmallInt();
      if (!c.OwnTable(t)) return;
      std::array<uint8_t, kFullTextIndexInfoSize> record{};
      const int16_t r = CvdEng::GetFullTextIndex(t, index, record.data());
      // A name without an open index still travels.
      const bool filled = r == kApiOk || r == kApiIndexUnavailable;
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(filled ? std::span<const uint8_t>(record) : std::span<const uint8_t>());
    });
    add(C::CreateFullTextIndex, "h", [](TCall& c) {
      int32_t t = c.In.ReadWord();
      const std::string name = c.In.ReadString();
      const std::string fields = c.In.ReadString();
      const std::string words = c.In.ReadString();
      if (!c.OwnTable(t)) return;
      c.Out.WriteSmallInt(
          CvdEng::CreateFullTextIndex(t, name.c_str(), fields.c_str(), words.c_str(), nullptr));
    });
    add(C::BuildFullTextIndex, "hb", [](TCall& c) {
      int32_t t = c.In.ReadWord();
      auto record = FixedBlock<kFullTextSpecSize>(c.In);
      if (!c.OwnTable(t)) return;
      const int16_t r = CvdEng::BuildFullTextIndex(t, record.data(), nullptr);
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(r >= 0 ? std::span<const uint8_t>(record) : std::span<const uint8_t>());
    });
    auto linkTexts = [](TCall& c, int16_t r, const std::string& master, const std::string& detail) {
      c.Out.WriteSmallInt(r);
      c.Out.WriteString(r > 0 ? std::string_view(master.c_str()) : std::string_view());
      c.Out.WriteString(r > 0 ? std::string_view(detail.c_str()) : std::string_view());
    };
    add(C::GetLinkInfo, "hss", [linkTexts](TCall& c) {
      int32_t t = c.LowByteTable(c.In.ReadWord());
      const uint16_t masterLength = c.In.ReadWord();
      const uint16_t detailLength = c.In.ReadWord();
      if (!c.OwnTable(t)) return;
      std::string master(masterLength + size_t{1}, '\0');
      std::string detail(detailLength + size_t{1}, '\0');
      const int16_t r = CvdEng::GetLinkInfo(t, master.data(), detail.data(),
                                            static_cast<int16_t>(masterLength),
                                            static_cast<int16_t>(detailLength));
      linkTexts(c, r, master, detail);
    });
    add(C::GetMasterLinkFor, "hss", [linkTexts](TCall& c) {
      int32_t t = c.In.ReadWord();
      int32_t primary = c.In.ReadWord();
      const uint16_t masterLength = c.In.ReadWord();
      const uint16_t detailLength = c.In.ReadWord();
      if (!c.OwnTable(t) || !c.OwnTable(primary)) return;
      std::string master(masterLength + size_t{1}, '\0');
      std::string detail(detailLength + size_t{1}, '\0');
      const int16_t r = CvdEng::GetMasterLinkFor(t, primary, master.data(), detail.data(),
                                                 static_cast<int16_t>(masterLength),
                                                 static_cast<int16_t>(detailLength));
      linkTexts(c, r, master, detail);
    });
    add(C::RestructureTable, "h", [](TCall& c) {
      int32_t t = c.In.ReadWord();
      const auto info = FixedBlock<kTableInfoRecordSize>(c.In);
      const std::u16string key = c.In.ReadWideString();
      const std::vector<uint8_t> fields = Records(c.In, kFieldSpecSize);
      const std::vector<uint8_t> keys = Records(c.In, kKeySpecSize);
      const std::vector<uint8_t> checks = Records(c.In, kCheckSpecSize);
      const std::vector<uint8_t> rules = Records(c.In, kIntegrityRuleSpecSize);
      if (!c.OwnTable(t)) return;
      c.Out.WriteSmallInt(CvdEng::RestructureTable(t, info.data(), key.c_str(), fields, keys,
                                                   checks, rules, nullptr));
    });
    add(C::SearchFullText, "i", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const std::vector<uint8_t> search = c.In.ReadBlock(kFullTextSearchSize);
      const auto option = static_cast<uint8_t>(c.In.ReadWord());
      if (!c.OwnCursor(k)) return;
      c.Out.WriteInteger(CvdEng::SearchFullText(k, search, option, 0));
    });
    add(C::OpenRelationCursor, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const uint32_t n = c.In.ReadCardinal();
      const std::vector<uint8_t> image = c.In.ReadBlock(n);
      const std::string column = c.In.ReadString();
      if (!c.OwnCursor(k)) return;
      c.Out.WriteSmallInt(CvdEng::OpenRelationCursor(k, image, column.c_str()));
    });
    add(C::SetRelationEntry, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const int32_t source = c.In.ReadInteger();
      const int32_t oldTarget = c.In.ReadInteger();
      const int32_t newTarget = c.In.ReadInteger();
      if (!c.OwnCursor(k)) return;
      c.Out.WriteSmallInt(CvdEng::SetRelationEntry(k, source, oldTarget, newTarget));
    });
    add(C::SetMasterCursor, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const int32_t master = c.In.ReadWord();
      const int32_t option = c.In.ReadInteger();
      const std::string detail = c.In.ReadZString();
      const std::string masterFields = c.In.ReadZString();
      if (!c.OwnCursor(k) || !c.OwnCursor(master)) return;
      c.Out.WriteSmallInt(
          CvdEng::SetMasterCursor(k, master, option, detail.c_str(), masterFields.c_str()));
    });
    add(C::ExportToCvdTable, "i", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const std::string file = c.In.ReadString();
      const uint32_t n = c.In.ReadCardinal();
      if (n > c.In.Remaining() / 2) throw ECvdPipeMessage();
      const std::vector<uint8_t> entries = c.In.ReadBlock(size_t{n} * 2);
      const std::string filter = c.In.ReadString();
      if (!c.OwnCursor(k)) return;
      const std::string place = c.Place(file);
      if (place.empty()) return WriteEmpty(c.Out, c.Shape, kApiExportFailed);
      // The count stands in the four bytes before the first entry.
      std::vector<int16_t> mapping(2 + entries.size() / 2, 0);
      const int32_t count = static_cast<int32_t>(entries.size() / 2);
      std::memcpy(mapping.data(), &count, sizeof count);
      if (!entries.empty()) std::memcpy(mapping.data() + 2, entries.data(), entries.size());
      c.Out.WriteInteger(CvdEng::ExportToCvdTable(k, place.c_str(), mapping.data() + 2,
                                                  filter.c_str(), nullptr));
    });
    add(C::GetTableInfo, "hb", [](TCall& c) {
      int32_t t = c.LowByteTable(c.In.ReadWord());
      if (!c.OwnTable(t)) return;
      std::array<uint8_t, kTableInfoRecordSize> record{};
      const int16_t r = CvdEng::GetTableInfo(t, record.data());
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(r == kApiOk ? std::span<const uint8_t>(record) : std::span<const uint8_t>());
    });
    // ---- cursors and records ----
    add(C::OpenCursor, "h", [](TCall& c) {
      int32_t t = c.In.ReadWord();
      const std::string name = c.In.ReadString();
      if (!c.OwnTable(t)) return;
      c.Out.WriteSmallInt(CvdEng::OpenCursor(t, name.c_str()));
    });
    // The rows of the cursor alone, with an i16 or an i32 answer.
    using TSimple = int32_t (*)(int32_t);
    struct TSimpleRow {
      C Id;
      TSimple Call;
      bool Wide;
    };
    static const TSimpleRow simple[] = {
        {C::NewRecord, [](int32_t k) -> int32_t { return CvdEng::NewRecord(k); }, false},
        {C::PostNewRecord, [](int32_t k) -> int32_t { return CvdEng::PostNewRecord(k); }, false},
        {C::CancelNewRecord, [](int32_t k) -> int32_t { return CvdEng::CancelNewRecord(k); }, false},
        {C::DeleteRecord, [](int32_t k) -> int32_t { return CvdEng::DeleteRecord(k); }, false},
        {C::EditRecord, [](int32_t k) -> int32_t { return CvdEng::EditRecord(k); }, false},
        {C::PostEdit, [](int32_t k) -> int32_t { return CvdEng::PostEdit(k); }, false},
        {C::CancelEdit, [](int32_t k) -> int32_t { return CvdEng::CancelEdit(k); }, false},
        {C::GetIndexNo, [](int32_t k) -> int32_t { return CvdEng::GetIndexNo(k); }, false},
        {C::GetColumnCount, [](int32_t k) -> int32_t { return CvdEng::GetColumnCount(k); }, false},
        {C::GetRecordCount, [](int32_t k) -> int32_t { return CvdEng::GetRecordCount(k); }, true},
        {C::FirstRecord, [](int32_t k) -> int32_t { return CvdEng::FirstRecord(k); }, true},
        {C::LastRecord, [](int32_t k) -> int32_t { return CvdEng::LastRecord(k); }, true},
        {C::GetRecordNo, [](int32_t k) -> int32_t { return CvdEng::GetRecordNo(k); }, true},
        {C::GetCursorTable, [](int32_t k) -> int32_t { return CvdEng::GetCursorTable(k); }, false},
        {C::GetMarkCount, [](int32_t k) -> int32_t { return CvdEng::GetMarkCount(k); }, true},
        {C::ToggleMark, [](int32_t k) -> int32_t { return CvdEng::ToggleMark(k); }, false},
        {C::ClearMarks, [](int32_t k) -> int32_t { return CvdEng::ClearMarks(k); }, false},
        {C::MarkIndexRange, [](int32_t k) -> int32_t { return CvdEng::MarkIndexRange(k, nullptr); },
         true},
        {C::CopyRecord, [](int32_t k) -> int32_t { return CvdEng::CopyRecord(k); }, false},
        {C::GetRecordSize, [](int32_t k) -> int32_t { return CvdEng::GetRecordSize(k); }, false},
        {C::DeleteAllRecords, [](int32_t k) -> int32_t { return CvdEng::DeleteAllRecords(k); },
         false},
        {C::IsWritable, [](int32_t k) -> int32_t { return CvdEng::IsWritable(k); }, false},
        {C::IsCursorReady, [](int32_t k) -> int32_t { return CvdEng::IsCursorReady(k); }, false},
        {C::GetSequenceNo, [](int32_t k) -> int32_t { return CvdEng::GetSequenceNo(k); }, true},
        {C::GetTableLevel, [](int32_t k) -> int32_t { return CvdEng::GetTableLevel(k); }, false},
        {C::GetAutoIncValue, [](int32_t k) -> int32_t { return CvdEng::GetAutoIncValue(k); }, true},
    };
    for (const TSimpleRow& row : simple) {
      add(row.Id, row.Wide ? "i" : "h", [row](TCall& c) {
        const int32_t k = c.In.ReadWord();
        if (!c.OwnCursor(k)) return;
        const int32_t r = row.Call(k);
        if (row.Wide) c.Out.WriteInteger(r);
        else c.Out.WriteSmallInt(static_cast<int16_t>(r));
      });
    }
    add(C::CloseCursor, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      if (!c.OwnCursor(k)) return;
      c.Transfers.Reads.erase(k);
      c.Transfers.Writes.erase(k);
      c.Out.WriteSmallInt(CvdEng::CloseCursor(k));
    });
    // The rows of the cursor and one number.
    using TValued = int32_t (*)(int32_t, int32_t);
    struct TValueRow {
      C Id;
      TValued Call;
      bool WideValue, Wide;
    };
    static const TValueRow valued[] = {
        {C::MoveBy, [](int32_t k, int32_t v) -> int32_t { return CvdEng::MoveBy(k, v); }, true, true},
        {C::GotoRecord, [](int32_t k, int32_t v) -> int32_t { return CvdEng::GotoRecord(k, v); },
         true, true},
        {C::GotoSequenceNo,
         [](int32_t k, int32_t v) -> int32_t { return CvdEng::GotoSequenceNo(k, v); }, true, true},
        {C::IsMarked, [](int32_t k, int32_t v) -> int32_t { return CvdEng::IsMarked(k, v); }, true,
         false},
        {C::SetAutoIncValue,
         [](int32_t k, int32_t v) -> int32_t { return CvdEng::SetAutoIncValue(k, v); }, true, false},
        {C::GetColumnType,
         [](int32_t k, int32_t v) -> int32_t {
           return CvdEng::GetColumnType(k, static_cast<int16_t>(v));
         },
         false, false},
        {C::SetFilterActive,
         [](int32_t k, int32_t v) -> int32_t {
           return CvdEng::SetFilterActive(k, static_cast<uint8_t>(v != 0));
         },
         false, false},
        {C::Resynchronize,
         [](int32_t k, int32_t v) -> int32_t {
           return CvdEng::Resynchronize(k, static_cast<uint8_t>(v != 0));
         },
         false, false},
        {C::DeleteMarkedRecords,
         [](int32_t k, int32_t) -> int32_t { return CvdEng::DeleteMarkedRecords(k, nullptr, 0); },
         false, false},
    };
    for (const TValueRow& row : valued) {
      add(row.Id, row.Wide ? "i" : "h", [row](TCall& c) {
        const int32_t k = c.In.ReadWord();
        const int32_t v = row.WideValue ? c.In.ReadInteger() : c.In.ReadSmallInt();
        if (!c.OwnCursor(k)) return;
        const int32_t r = row.Call(k, v);
        if (row.Wide) c.Out.WriteInteger(r);
        else c.Out.WriteSmallInt(static_cast<int16_t>(r));
      });
    }
    add(C::NewLinkedRecord, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const int32_t master = c.In.ReadWord();
      if (!c.OwnCursor(k) || !c.OwnCursor(master)) return;
      c.Out.WriteSmallInt(CvdEng::NewLinkedRecord(k, master));
    });
    add(C::CompareRecords, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const std::string index = c.In.ReadString();
      const int32_t a = c.In.ReadInteger();
      const int32_t b = c.In.ReadInteger();
      if (!c.OwnCursor(k)) return;
      c.Out.WriteSmallInt(CvdEng::CompareRecords(k, index.c_str(), a, b));
    });
    add(C::SetIndex, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const std::string name = c.In.ReadString();
      const uint16_t keep = c.In.ReadWord();
      if (!c.OwnCursor(k)) return;
      c.Out.WriteSmallInt(CvdEng::SetIndex(k, name.c_str(), static_cast<uint8_t>(keep != 0)));
    });
    add(C::GetIndexName, "hs", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const uint16_t length = c.In.ReadWord();
      if (!c.OwnCursor(k)) return;
      std::string text(length + size_t{1}, '\0');
      const int16_t r = CvdEng::GetIndexName(k, text.data(), static_cast<int16_t>(length));
      c.Out.WriteSmallInt(r);
      c.Out.WriteString(text.c_str());
    });
    add(C::SetFilter, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const std::u16string condition = c.In.ReadWideString();
      const int16_t options = c.In.ReadSmallInt();
      if (!c.OwnCursor(k)) return;
      c.Out.WriteSmallInt(CvdEng::SetFilter(k, condition.c_str(), options));
    });
    add(C::GetColumnDef, "hb", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const int16_t column = c.In.ReadSmallInt();
      if (!c.OwnCursor(k)) return;
      std::array<uint8_t, kFieldSpecSize> record{};
      const int16_t r = CvdEng::GetColumnDef(k, column, record.data());
      // A column out of range leaves the caller's record as it was: no bytes.
      const bool filled = r == kApiOk && column >= 1 && column <= CvdEng::GetColumnCount(k);
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(filled ? std::span<const uint8_t>(record) : std::span<const uint8_t>());
    });
    add(C::GetColumnNo, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const std::string name = c.In.ReadString();
      if (!c.OwnCursor(k)) return;
      c.Out.WriteSmallInt(CvdEng::GetColumnNo(k, name.c_str()));
    });
    add(C::GetEnumValueIndex, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const int16_t column = c.In.ReadSmallInt();
      const uint16_t length = c.In.ReadWord();
      const std::string value = c.In.ReadString(length > 0 ? length - size_t{1} : 0);
      if (!c.OwnCursor(k)) return;
      c.Out.WriteSmallInt(
          static_cast<int16_t>(CvdEng::GetEnumValueIndex(k, column, value.c_str())));
    });
    add(C::GetRecordBuffer, "hb", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const uint32_t length = c.In.ReadCardinal();
      if (!c.OwnCursor(k)) return;
      const int32_t size = CvdEng::GetRecordSize(k);
      // The image is the record's size: a longer buffer asks for nothing more.
      std::vector<uint8_t> image(size > 0 ? std::min<size_t>(length, static_cast<size_t>(size)) : 0);
      const int16_t r = size < 0 ? static_cast<int16_t>(size)
                                 : CvdEng::GetRecordBuffer(k, image);
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(r == kApiOk ? std::span<const uint8_t>(image) : std::span<const uint8_t>());
    });
    // Ours: several records in one round trip (layout in docs/server.md).
    add(C::ReadRecords, "iibb", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const int16_t start = c.In.ReadSmallInt();
      const uint32_t count = c.In.ReadCardinal();
      const uint32_t length = c.In.ReadCardinal();
      if (!c.OwnCursor(k)) return;
      const int32_t size = CvdEng::GetRecordSize(k);
      if (size <= 0) return WriteEmpty(c.Out, c.Shape, size < 0 ? static_cast<int16_t>(size) : kApiEngineFailure);
      const auto recordSize = static_cast<size_t>(size);
      if (length / recordSize < count) return WriteEmpty(c.Out, c.Shape, kApiBufferTooSmall);
      // As many as one reply holds: the client asks again for the rest.
      const size_t n = std::min<size_t>(count, (kMaxMessageSize - 64) / (recordSize + 4));
      std::vector<uint8_t> images(n * recordSize);
      std::vector<int32_t> numbers(n);
      const int32_t r = CvdEng::ReadRecords(k, start, static_cast<int32_t>(n), images, numbers);
      const size_t read = r > 0 ? static_cast<size_t>(r) : 0;
      c.Out.WriteInteger(r);
      c.Out.WriteCardinal(static_cast<uint32_t>(recordSize));
      c.Out.WriteBlock(std::span<const uint8_t>(images).first(read * recordSize));
      c.Out.WriteCardinal(static_cast<uint32_t>(read * 4));
      for (size_t i = 0; i < read; ++i) c.Out.WriteInteger(numbers[i]);
    });
    add(C::PutRecordBuffer, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const uint32_t length = c.In.ReadCardinal();
      const std::vector<uint8_t> image = c.In.ReadBlock(length);
      if (!c.OwnCursor(k)) return;
      c.Out.WriteSmallInt(CvdEng::PutRecordBuffer(k, image));
    });
    add(C::GetRecordText, "hs", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const uint16_t length = c.In.ReadWord();
      if (!c.OwnCursor(k)) return;
      std::string text(length + size_t{1}, '\0');
      const int16_t r = CvdEng::GetRecordText(k, text.data(), static_cast<int16_t>(length));
      c.Out.WriteSmallInt(r);
      c.Out.WriteString(text.c_str());
    });
    add(C::GetTableUsage, "hib", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      if (!c.OwnCursor(k)) return;
      TCvdTableUsage usage;
      const int16_t r = CvdEng::GetTableUsage(k, usage);
      c.Out.WriteSmallInt(r);
      if (r != kApiOk) {
        c.Out.WriteInteger(0);
        c.Out.WriteCardinal(0);
        return;
      }
      std::vector<uint8_t> record(kTableUsageSize);
      EncodeTableUsage(usage, std::span<uint8_t, kTableUsageSize>(record.data(), kTableUsageSize));
      c.Out.WriteInteger(static_cast<int32_t>(record.size()));
      c.Out.WriteBlock(record);
    });

    // ---- marks and searches ----
    add(C::MarkRecords, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const std::vector<uint8_t> bytes = c.In.ReadBlock();
      const uint32_t n = c.In.ReadCardinal();
      if (bytes.size() != size_t{n} * 4) throw ECvdPipeMessage();
      if (!c.OwnCursor(k)) return;
      std::vector<int32_t> records(n);
      for (uint32_t i = 0; i < n; ++i)
        records[i] = static_cast<int32_t>(bytes[4 * i] | (bytes[4 * i + 1] << 8) |
                                          (bytes[4 * i + 2] << 16) |
                                          (static_cast<uint32_t>(bytes[4 * i + 3]) << 24));
      c.Out.WriteSmallInt(CvdEng::MarkRecords(k, records));
    });
    add(C::GetMarks, "ib", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      if (!c.OwnCursor(k)) return;
      const int32_t live = CvdEng::GetMarks(k, {});
      // As many as one reply holds; the count still says how many there are.
      const size_t n = std::min<size_t>(live > 0 ? static_cast<size_t>(live) : 0,
                                        (kMaxMessageSize - 64) / 4);
      std::vector<int32_t> records(n);
      const int32_t count = live > 0 ? CvdEng::GetMarks(k, records) : live;
      if (count >= 0 && static_cast<size_t>(count) < n) records.resize(static_cast<size_t>(count));
      c.Out.WriteInteger(count);
      c.Out.WriteCardinal(static_cast<uint32_t>(records.size() * 4));
      for (const int32_t r : records) c.Out.WriteInteger(r);
    });
    add(C::MarkByCondition, "i", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const std::u16string condition = c.In.ReadWideString();
      const int16_t mode = c.In.ReadSmallInt();
      if (!c.OwnCursor(k)) return;
      c.Out.WriteInteger(CvdEng::MarkByCondition(k, condition.c_str(), mode, nullptr));
    });
    add(C::SortMarks, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const std::string key = c.In.ReadString();
      if (!c.OwnCursor(k)) return;
      c.Out.WriteSmallInt(CvdEng::SortMarks(k, key.c_str()));
    });
    add(C::SetMarkOrder, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const std::string name = c.In.ReadString();
      if (!c.OwnCursor(k)) return;
      c.Out.WriteSmallInt(CvdEng::SetMarkOrder(k, name.c_str()));
    });
    add(C::LocateMarkedRecord, "i", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const int32_t direction = c.In.ReadInteger();
      const uint16_t fromEnd = c.In.ReadWord();
      if (!c.OwnCursor(k)) return;
      c.Out.WriteInteger(
          CvdEng::LocateMarkedRecord(k, direction, static_cast<uint8_t>(fromEnd != 0)));
    });
    add(C::FindKey, "ib", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const std::string index = c.In.ReadString();
      const std::u16string key = c.In.ReadWideString();
      uint8_t exact = 0;
      c.In.ReadBlock(std::span<uint8_t>(&exact, 1));
      if (!c.OwnCursor(k)) return;
      const int32_t r = CvdEng::FindKey(k, index.c_str(), key.c_str(), exact);
      c.Out.WriteInteger(r);
      c.Out.WriteBlock(std::span<const uint8_t>(&exact, 1));
    });
    add(C::FindKeyOfRecord, "ih", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const std::string index = c.In.ReadString();
      const uint32_t n = c.In.ReadCardinal();
      const std::vector<uint8_t> image = c.In.ReadBlock(n);
      uint8_t exact = static_cast<uint8_t>(c.In.ReadWord() != 0);
      if (!c.OwnCursor(k)) return;
      const int32_t r = CvdEng::FindKeyOfRecord(k, index.c_str(), image, exact);
      c.Out.WriteInteger(r);
      c.Out.WriteWord(exact != 0 ? 1 : 0);
    });
    add(C::FullTextSearch, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const std::string index = c.In.ReadString();
      const std::u16string text = c.In.ReadWideString();
      const int16_t mode = c.In.ReadSmallInt();
      if (!c.OwnCursor(k)) return;
      c.Out.WriteSmallInt(CvdEng::FullTextSearch(k, index.c_str(), text.c_str(), mode));
    });
    add(C::FindLinkedRecord, "ih", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const int16_t column = c.In.ReadSmallInt();
      const std::u16string key = c.In.ReadWideString();
      if (!c.OwnCursor(k)) return;
      int16_t found = 0;
      const int32_t r = CvdEng::FindLinkedRecord(k, column, key.c_str(), found);
      c.Out.WriteInteger(r);
      c.Out.WriteSmallInt(found);
    });
    add(C::GetLinkDisplayText, "hw", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const int16_t column = c.In.ReadSmallInt();
      const int32_t id = c.In.ReadInteger();
      const uint16_t length = c.In.ReadWord();
      if (!c.OwnCursor(k)) return;
      std::u16string text(length + size_t{1}, u'\0');
      const int16_t r =
          CvdEng::GetLinkDisplayText(k, column, id, text.data(), static_cast<int16_t>(length));
      c.Out.WriteSmallInt(r);
      c.Out.WriteWideString(Wide(text.c_str()));
    });

    // ---- contents ----
    add(C::BeginBlobRead, "ih", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const int16_t column = c.In.ReadSmallInt();
      const int32_t flags = c.In.ReadInteger();
      if (!c.OwnCursor(k)) return;
      int16_t type = 0;
      const int32_t size = CvdEng::BeginBlobRead(k, column, flags, type);
      c.Transfers.Reads.erase(k);
      if (size >= 0) c.Transfers.Reads[k].Size = size;
      c.Out.WriteInteger(size);
      c.Out.WriteSmallInt(type);
    });
    // Raw bytes of the piece after the result: as many as the request
    // asked, or what is left of the content.
    add(C::ReadBlobPiece, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const uint32_t offset = c.In.ReadCardinal();
      const uint32_t length = std::min<uint32_t>(c.In.ReadCardinal(), kBlobReadPiece);
      if (!c.OwnCursor(k)) return;
      const auto found = c.Transfers.Reads.find(k);
      if (found == c.Transfers.Reads.end()) {
        // No transfer began: the engine says what a read without one gives.
        std::vector<uint8_t> piece(length);
        const int16_t r = CvdEng::ReadBlob(k, piece);
        c.Out.WriteSmallInt(r);
        if (r == kApiOk) c.Out.WriteRaw(piece);
        return;
      }
      TBlobTransfers::TRead& read = found->second;
      if (!read.Loaded) {
        read.Content.resize(static_cast<size_t>(read.Size));
        read.Result = CvdEng::ReadBlob(k, read.Content);
        read.Loaded = true;
      }
      c.Out.WriteSmallInt(read.Result);
      if (read.Result != kApiOk || offset >= read.Content.size()) return;
      const size_t n = std::min<size_t>(length, read.Content.size() - offset);
      c.Out.WriteRaw(std::span<const uint8_t>(read.Content).subspan(offset, n));
    });
    add(C::ReadBlobEnd, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      if (!c.OwnCursor(k)) return;
      const auto found = c.Transfers.Reads.find(k);
      int16_t r = kApiOk;
      // A read that fetched nothing still ends the transfer.
      if (found == c.Transfers.Reads.end() || !found->second.Loaded) r = CvdEng::ReadBlob(k, {});
      if (found != c.Transfers.Reads.end()) c.Transfers.Reads.erase(found);
      c.Out.WriteSmallInt(r);
    });
    add(C::WriteBlobBegin, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const int16_t column = c.In.ReadSmallInt();
      const uint32_t total = c.In.ReadCardinal();
      if (!c.OwnCursor(k)) return;
      if (total > kMaxContentSize) return WriteEmpty(c.Out, c.Shape, kApiNoMemory);
      TBlobTransfers::TWrite& write = c.Transfers.Writes[k];
      write = TBlobTransfers::TWrite{column, total, {}};
      c.Out.WriteSmallInt(kApiOk);
    });
    add(C::WriteBlobPiece, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const uint32_t offset = c.In.ReadCardinal();
      const std::vector<uint8_t> piece = c.In.ReadBlock();
      if (!c.OwnCursor(k)) return;
      const auto found = c.Transfers.Writes.find(k);
      // Pieces come in order and within the length the begin announced.
      if (found == c.Transfers.Writes.end() || piece.size() > kBlobWritePiece ||
          offset != found->second.Content.size() ||
          piece.size() > found->second.Total - found->second.Content.size())
        return WriteEmpty(c.Out, c.Shape, kApiCommunicationError);
      found->second.Content.insert(found->second.Content.end(), piece.begin(), piece.end());
      c.Out.WriteSmallInt(kApiOk);
    });
    add(C::WriteBlobEnd, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      if (!c.OwnCursor(k)) return;
      const auto found = c.Transfers.Writes.find(k);
      if (found == c.Transfers.Writes.end() ||
          found->second.Content.size() != found->second.Total) {
        if (found != c.Transfers.Writes.end()) c.Transfers.Writes.erase(found);
        return WriteEmpty(c.Out, c.Shape, kApiCommunicationError);
      }
      const TBlobTransfers::TWrite write = std::move(found->second);
      c.Transfers.Writes.erase(found);
      c.Out.WriteSmallInt(CvdEng::WriteBlob(k, write.Column, write.Content));
    });

    // ---- statements ----
    add(C::FreeStatement, "h", [](TCall& c) {
      (void)c.In.ReadWord();
      // No call hands a client a statement of the server.
      c.Out.WriteSmallInt(kApiInvalidStatement);
    });
    add(C::ExecuteStatements, "hb", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const int16_t classId = c.In.ReadSmallInt();
      const std::vector<int32_t> cursors = CursorList(c.In);
      const std::u16string text = c.In.ReadWideString();
      const uint32_t capacity = c.In.ReadCardinal();
      if (!c.OwnSession(s) || !c.OwnCursors(cursors)) return;
      RunWithCursors(c, cursors, capacity, [&](int16_t* list, std::span<uint8_t> code) {
        return CvdEng::ExecuteStatements(s, classId, list, code, text.c_str());
      });
    });
    add(C::EvaluateExpression, "hb", [](TCall& c) {
      uint16_t s = c.In.ReadWord();
      const std::vector<int32_t> cursors = CursorList(c.In);
      const int16_t classId = c.In.ReadSmallInt();
      const std::u16string text = c.In.ReadWideString();
      const uint32_t capacity = c.In.ReadCardinal();
      if (!c.OwnSession(s) || !c.OwnCursors(cursors)) return;
      RunWithCursors(c, cursors, capacity, [&](int16_t* list, std::span<uint8_t> code) {
        return CvdEng::EvaluateExpression(s, list, classId, code, text.c_str());
      });
    });
    add(C::ExecuteForCursor, "hb", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      (void)c.In.ReadString();
      const std::u16string text = c.In.ReadWideString();
      const uint32_t capacity = c.In.ReadCardinal();
      if (!c.OwnCursor(k)) return;
      std::vector<uint8_t> code(std::min<size_t>(capacity, kMaxCodeBlock));
      const int16_t r = CvdEng::ExecuteForCursor(k, code, text.c_str());
      WriteCode(c.Out, r, code);
    });
    add(C::AssignColumns, "h", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const std::string text = c.In.ReadString();
      if (!c.OwnCursor(k)) return;
      c.Out.WriteSmallInt(CvdEng::AssignColumns(k, text.c_str()));
    });
    add(C::ReplaceValues, "i", [](TCall& c) {
      const int32_t k = c.In.ReadWord();
      const std::string condition = c.In.ReadString();
      const std::string assignment = c.In.ReadString();
      const uint16_t option = c.In.ReadWord();
      if (!c.OwnCursor(k)) return;
      c.Out.WriteInteger(CvdEng::ReplaceValues(k, condition.c_str(), assignment.c_str(), nullptr,
                                               static_cast<uint8_t>(option)));
    });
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
      const std::string path = in.ReadString();
      const uint16_t a = in.ReadWord();
      const uint16_t b = in.ReadWord();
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
  ConfineSession(session_, config_);
  try {
    row->second.Run(call);
    ConfineSession(session_, config_);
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
