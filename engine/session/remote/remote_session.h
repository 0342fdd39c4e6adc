// TCvdRemoteSession: the session of the handle API for a database that a
// server process serves. Every call on it, or on its tables, becomes one
// request over its channel; the reply's result is the call's result.
//
// Handles: the API gives table handles in the client's numbering ((own
// session - 1) * 256 + the server's low byte); requests carry the
// server's, replies' handles are turned back (protocol.h).
//
// A reply that does not come within the reply timeout closes the channel:
// from then on every call answers -106 and the caller opens a new session.
// A reply that is short or malformed answers -108; nothing throws out.
//
// Calls a server cannot perform answer -107 without a request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/api/api_remote.h"
#include "engine/session/remote/channel.h"
#include "engine/session/remote/formatter.h"
#include "engine/session/remote/protocol.h"
#include "engine/session/remote/tls_channel.h"

namespace cvd::remote {

// Where a remote session finds its server: "." and "localhost" mean the
// Unix socket at SocketPath (the default place when empty); any other host
// is reached over TCP at Port with TLS, trusting what Trust names.
struct TRemoteSettings {
  std::string SocketPath;
  int ReplyTimeoutMs = kDefaultReplyTimeoutMs;
  uint16_t Port = kDefaultTcpPort;
  TTlsTrust Trust{};
};

// The engine part that makes remote sessions with Settings.
TCvdRemoteSessionFactory MakeRemoteSessionFactory(TRemoteSettings settings);

class TCvdRemoteSession final : public TCvdSession,
                                public ICvdRemoteSession,
                                public ICvdRemoteSessionCalls,
                                public ICvdRemoteTableCalls,
                                public ICvdRemoteCursorCalls,
                                public ICvdRemoteMarkCalls,
                                public ICvdRemoteStatementCalls {
 public:
  TCvdRemoteSession(std::string path, std::string host, TRemoteSettings settings);
  ~TCvdRemoteSession() override;

  // ---- TCvdSession ----
  bool IsOpen() override { return serverSession_ > 0; }
  int16_t Open(TCvdSessionHandle sessionHandle, const TCvdEngineParts& engine) override;
  void Close() override;

  // ---- ICvdRemoteSession ----
  ICvdRemoteSessionCalls& SessionCalls() override { return *this; }
  ICvdRemoteTableCalls& TableCalls() override { return *this; }
  ICvdRemoteCursorCalls& CursorCalls() override { return *this; }
  ICvdRemoteMarkCalls& MarkCalls() override { return *this; }
  ICvdRemoteStatementCalls& StatementCalls() override { return *this; }

  void SetReplyTimeout(int milliseconds) { settings_.ReplyTimeoutMs = milliseconds; }
  uint32_t RequestCount() const { return requests_; }
  int16_t NotSupported() const { return kApiNotSupportedByServer; }

  // ---- sessions and databases ----
  int16_t CloseSession() override;
  int16_t GetLastError(int16_t& code, std::string& message) override;
  int16_t GetErrorLine(std::u16string& line) override;
  int16_t GetSessionInfo(std::span<uint8_t> settings) override;
  int16_t SetSessionInfo(std::span<const uint8_t> settings) override;
  int16_t SetStorageSizes(int32_t indexPageSize, int32_t blobBlockSize) override;
  int16_t SetSessionOptions(uint8_t optionA, uint8_t optionB, int32_t lockTimeout) override;
  int16_t CreateDatabase(int16_t kind, std::string_view location, int16_t withCatalog,
                         int16_t encryption, std::u16string_view key) override;
  int16_t OpenDatabase(std::string_view location, std::u16string_view serverPassword,
                       std::u16string_view password, int16_t options) override;
  int16_t CloseDatabase() override;
  int16_t IsSingleFileDatabase() override;
  int16_t GetDatabaseInfo(std::span<uint8_t> info) override;
  int16_t CloseUnusedTables() override;
  int16_t OpenTable(std::u16string_view name, std::u16string_view password, int16_t accessMode,
                    uint8_t remoteFlag, uint8_t openOption) override;
  int16_t FindTable(std::u16string_view name) override;
  int16_t TableExists(std::string_view name) override;
  int32_t GetTableNames(std::string& names) override;
  int16_t DeleteTable(std::u16string_view name, std::u16string_view password) override;
  int16_t RenameTable(std::u16string_view oldName, std::u16string_view newName,
                      std::u16string_view password) override;
  int16_t CreateTable(std::span<const uint8_t> info, std::u16string_view key,
                      std::span<const uint8_t> fields, std::span<const uint8_t> keys,
                      std::span<const uint8_t> checks, std::span<const uint8_t> rules) override;
  int16_t CheckLink(std::string_view link) override;
  int16_t GetLinks(std::u16string& links) override;
  int16_t SetPrimaryTable(int32_t table) override;

  // ---- tables ----
  int16_t CloseTable(int32_t table) override;
  int16_t GetTableInfo(int32_t table, std::span<uint8_t> info) override;
  int16_t GetTableName(int32_t table, bool fullPath, std::string& name) override;
  int32_t GetTableRecordCount(int32_t table) override;
  int16_t GetCheckCount(int32_t table) override;
  int16_t GetCheck(int32_t table, int16_t index, std::span<uint8_t> check) override;
  int16_t GetForeignKeyCount(int32_t table) override;
  int16_t GetForeignKey(int32_t table, int16_t index, std::span<uint8_t> rule) override;
  int16_t GetIndexNames(int32_t table, std::string& names) override;

  // ---- cursors and statements come with their families ----
  int16_t CloseCursor(int32_t) override { return NotSupported(); }
  int16_t FreeStatement(int32_t) override { return NotSupported(); }


 private:
  // Writes the marker and Command and counts the request.
  TCvdFormatter& BeginRequest(TCommand command);
  // The exchange; on 0 the formatter reads the reply after its command.
  int16_t SendRequest();
  // The table in the server's numbering, in Command's form.
  uint16_t ServerTable(int32_t table) const;
  // Reads an i16 result and runs Rest on the reply; -108 for a short one.
  template <class Fn>
  int16_t Reply(Fn&& rest);

  std::string path_;
  std::string host_;
  TRemoteSettings settings_;
  int ownSession_ = 0;
  int serverSession_ = 0;
  std::unique_ptr<IMessageChannel> channel_;
  TCvdFormatter formatter_;
  std::vector<uint8_t> reply_;
  TCommand command_ = TCommand::Connect;
  uint32_t requests_ = 0;
};

}  // namespace cvd::remote
