// The dispatcher: one handler per command row, each reading its arguments
// whole before anything runs, then checking its handles, then calling the
// handle API and writing every field of its reply.
//
// Divisions: reply shapes · handlers (sessions and databases, tables) ·
// the command map · Handle.
#include "engine/session/remote/dispatcher.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/api/api_records.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/remote/formatter.h"
#include "engine/session/remote/protocol.h"
#include "engine/storage/record/definition_records.h"

namespace cvd::remote {

namespace {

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

  // The arguments are all read when these run.
  bool OwnSession(uint16_t s) {
    if (Session > 0 && s == Session) return true;
    WriteEmpty(Out, Shape, kApiInvalidSession);
    return false;
  }
  bool OwnTable(int32_t t) {
    if (Session > 0 && t >= 1 && t <= 32767 && (t >> 8) + 1 == Session) return true;
    WriteEmpty(Out, Shape, kApiInvalidRelation);
    return false;
  }
  int32_t LowByteTable(uint16_t t) const { return t < 1 ? t : (Session - 1) * 256 + (t & 0xFF); }
  // A place the client names: below the root, else empty.
  std::string Place(std::string_view path) const { return PlaceBelowRoot(Config.Root, path); }
};

using THandler = std::function<void(TCall&)>;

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
        const uint16_t s = c.In.ReadWord();
        if (c.OwnSession(s)) c.Out.WriteSmallInt(call(s));
      });
    };
    // A table call with no argument but the table and an i16 or i32 answer.
    auto tableCall = [&add](C id, auto call, bool lowByte) {
      add(id, sizeof(decltype(call(0))) == 4 ? "i" : "h", [call, lowByte](TCall& c) {
        const uint16_t raw = c.In.ReadWord();
        const int32_t t = lowByte ? c.LowByteTable(raw) : raw;
        if (!c.OwnTable(t)) return;
        const auto r = call(t);
        if constexpr (sizeof(r) == 4) c.Out.WriteInteger(r);
        else c.Out.WriteSmallInt(r);
      });
    };

    // ---- sessions and databases ----
    add(C::CreateDatabase, "h", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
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
      const uint16_t s = c.In.ReadWord();
      const std::string location = c.In.ReadString();
      std::u16string serverPassword = c.In.ReadWideString();
      std::u16string password = c.In.ReadWideString();
      const auto options = c.In.ReadSmallInt();
      const bool admitted = CheckPassword(c.Config.Verifier, serverPassword);
      std::fill(serverPassword.begin(), serverPassword.end(), u'\0');
      int16_t r = kApiDatabaseNotFound;
      if (!c.OwnSession(s)) return;
      const std::string place = c.Place(location);
      if (admitted && !place.empty())
        r = CvdEng::OpenDatabase(s, place.c_str(), u"", password.c_str(), 0, options);
      std::fill(password.begin(), password.end(), u'\0');
      c.Out.WriteSmallInt(r);
    });
    plain(C::CloseDatabase, &CvdEng::CloseDatabase);
    add(C::CloseSession, "h", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(CvdEng::CloseSession(s));
      c.Session = 0;
      c.Close = true;
    });
    plain(C::IsSingleFileDatabase, &CvdEng::IsSingleFileDatabase);
    plain(C::CloseUnusedTables, &CvdEng::CloseUnusedTables);
    add(C::GetTableNames, "is", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      const uint32_t length = c.In.ReadCardinal();
      if (!c.OwnSession(s)) return;
      const int32_t whole = CvdEng::GetTableNames(s, nullptr, 0);
      std::string names(static_cast<size_t>(std::max(whole, 0)), '\0');
      const int32_t r = whole > 0 ? CvdEng::GetTableNames(s, names.data(), whole) : whole;
      c.Out.WriteInteger(r);
      c.Out.WriteString(Cut(names.c_str(), length));
    });
    add(C::SetPrimaryTable, "h", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      const uint16_t t = c.In.ReadWord();
      if (!c.OwnSession(s)) return;
      if (t != 0 && !c.OwnTable(t)) return;
      c.Out.WriteSmallInt(CvdEng::SetPrimaryTable(s, t));
    });
    add(C::GetLastError, "hhs", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      const uint16_t length = c.In.ReadWord();
      if (!c.OwnSession(s)) return;
      int16_t code = 0;
      std::string text(length, '\0');
      const int16_t r = CvdEng::GetLastError(s, code, text.data(), static_cast<int16_t>(length));
      c.Out.WriteSmallInt(r);
      c.Out.WriteSmallInt(code);
      c.Out.WriteString(text.c_str());
    });
    add(C::GetErrorLine, "hw", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      const uint16_t length = c.In.ReadWord();
      if (!c.OwnSession(s)) return;
      std::u16string text(length + size_t{1}, u'\0');
      const int16_t r = CvdEng::GetErrorLine(s, text.data(), static_cast<int16_t>(length));
      c.Out.WriteSmallInt(r);
      c.Out.WriteWideString(Wide(text.c_str()));
    });
    add(C::OpenTable, "h", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      const std::u16string name = c.In.ReadWideString();
      const std::u16string password = c.In.ReadWideString();
      const auto access = c.In.ReadSmallInt();
      const auto remoteFlag = static_cast<uint8_t>(c.In.ReadWord());
      const auto option = static_cast<uint8_t>(c.In.ReadWord());
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(
          CvdEng::OpenTable(s, name.c_str(), password.c_str(), access, remoteFlag, option));
    });
    add(C::RenameTable, "h", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      const std::u16string from = c.In.ReadWideString();
      const std::u16string to = c.In.ReadWideString();
      const std::u16string password = c.In.ReadWideString();
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(CvdEng::RenameTable(s, from.c_str(), to.c_str(), password.c_str()));
    });
    add(C::SetStorageSizes, "h", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      const int32_t page = c.In.ReadInteger();
      const int32_t block = c.In.ReadInteger();
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(CvdEng::SetStorageSizes(s, page, block));
    });
    add(C::CheckLink, "h", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      const std::string link = c.In.ReadString();
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(CvdEng::CheckLink(s, link.c_str()));
    });
    add(C::DeleteTable, "h", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      const std::u16string name = c.In.ReadWideString();
      const std::u16string password = c.In.ReadWideString();
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(CvdEng::DeleteTable(s, name.c_str(), password.c_str()));
    });
    add(C::TableExists, "h", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      const std::string name = c.In.ReadString();
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(CvdEng::TableExists(s, name.c_str()));
    });
    add(C::GetDatabaseInfo, "hb", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      if (!c.OwnSession(s)) return;
      std::array<uint8_t, kDatabaseInfoSize> info{};
      const int16_t r = CvdEng::GetDatabaseInfo(s, info.data());
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(r == kApiOk ? std::span<const uint8_t>(info) : std::span<const uint8_t>());
    });
    add(C::GetLinks, "hw", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      const uint16_t length = c.In.ReadWord();
      if (!c.OwnSession(s)) return;
      std::u16string text(length + size_t{1}, u'\0');
      const int16_t r = CvdEng::GetLinks(s, text.data(), static_cast<int16_t>(length));
      c.Out.WriteSmallInt(r);
      c.Out.WriteWideString(Wide(text.c_str()));
    });
    add(C::CreateTable, "h", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      const auto info = FixedBlock<kTableInfoRecordSize>(c.In);
      const std::u16string key = c.In.ReadWideString();
      const std::vector<uint8_t> fields = Records(c.In, kFieldSpecSize);
      const std::vector<uint8_t> keys = Records(c.In, kKeySpecSize);
      const std::vector<uint8_t> checks = Records(c.In, kCheckSpecSize);
      const std::vector<uint8_t> rules = Records(c.In, kIntegrityRuleSpecSize);
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(
          CvdEng::CreateTable(s, info.data(), key.c_str(), fields, keys, checks, rules));
    });
    add(C::SetSessionInfo, "h", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      const auto settings = FixedBlock<kSessionSettingsSize>(c.In);
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(CvdEng::SetSessionInfo(s, settings.data()));
    });
    add(C::FindTable, "h", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      const std::u16string name = c.In.ReadWideString();
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(CvdEng::FindTable(s, name.c_str()));
    });
    add(C::SetSessionOptions, "h", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      const auto a = static_cast<uint8_t>(c.In.ReadWord());
      const auto b = static_cast<uint8_t>(c.In.ReadWord());
      const int32_t timeout = c.In.ReadInteger();
      if (!c.OwnSession(s)) return;
      c.Out.WriteSmallInt(CvdEng::SetSessionOptions(s, a, b, timeout));
    });
    add(C::GetSessionInfo, "hb", [](TCall& c) {
      const uint16_t s = c.In.ReadWord();
      if (!c.OwnSession(s)) return;
      std::array<uint8_t, kSessionSettingsSize> settings{};
      const int16_t r = CvdEng::GetSessionInfo(s, settings.data());
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(r == kApiOk ? std::span<const uint8_t>(settings)
                                   : std::span<const uint8_t>());
    });

    // ---- tables ----
    add(C::GetTableName, "hs", [](TCall& c) {
      const int32_t t = c.LowByteTable(c.In.ReadWord());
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
      const int32_t t = c.In.ReadWord();
      const auto index = c.In.ReadSmallInt();
      if (!c.OwnTable(t)) return;
      std::array<uint8_t, kCheckSpecSize> record{};
      const int16_t r = CvdEng::GetCheck(t, index, record.data());
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(r == kApiOk ? std::span<const uint8_t>(record) : std::span<const uint8_t>());
    });
    add(C::GetForeignKey, "hb", [](TCall& c) {
      const int32_t t = c.In.ReadWord();
      const auto index = c.In.ReadSmallInt();
      if (!c.OwnTable(t)) return;
      std::array<uint8_t, kIntegrityRuleSpecSize> record{};
      const int16_t r = CvdEng::GetForeignKey(t, index, record.data());
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(r == kApiOk ? std::span<const uint8_t>(record) : std::span<const uint8_t>());
    });
    add(C::GetIndexNames, "hs", [](TCall& c) {
      const int32_t t = c.In.ReadWord();
      const uint16_t length = c.In.ReadWord();
      if (!c.OwnTable(t)) return;
      std::string text(length + size_t{1}, '\0');
      const int16_t r = CvdEng::GetIndexNames(t, text.data(), static_cast<int16_t>(length));
      c.Out.WriteSmallInt(r);
      c.Out.WriteString(text.c_str());
    });
    add(C::GetTableInfo, "hb", [](TCall& c) {
      const int32_t t = c.LowByteTable(c.In.ReadWord());
      if (!c.OwnTable(t)) return;
      std::array<uint8_t, kTableInfoRecordSize> record{};
      const int16_t r = CvdEng::GetTableInfo(t, record.data());
      c.Out.WriteSmallInt(r);
      c.Out.WriteBlock(r == kApiOk ? std::span<const uint8_t>(record) : std::span<const uint8_t>());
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
      } else if (session_ > 0) {
        out.WriteSmallInt(kApiInvalidSession);
      } else {
        const std::string place = PlaceBelowRoot(config_.Root, path);
        const int16_t r =
            place.empty() ? kApiDatabaseNotFound : CvdEng::OpenSession(place.c_str());
        if (r > 0) session_ = r;
        out.WriteSmallInt(r);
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
  TCall call{in, out, session_, config_, row->second.Shape, close};
  try {
    row->second.Run(call);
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
  if (session_ > 0) {
    (void)CvdEng::CloseSession(session_);
    session_ = 0;
  }
}

}  // namespace cvd::remote
