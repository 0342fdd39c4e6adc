// What a remote session answers for the handle API, one small interface per
// family of calls, and the engine part that makes remote sessions.
//
// The remote session (a TCvdSession over a connection to a database server)
// implements every family; the API finds them on a session of the list by
// asking for ICvdRemoteSession. Each operation sends one request and answers
// the server's result, or a transport code (server unavailable,
// communication error) when the request did not get through; operations a
// server cannot perform answer "not supported by the server".
//
// Texts are as the API takes them: 8-bit Windows-1252 or UTF-16. Outputs are
// whole texts; the API cuts them into the caller's buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/foundation/session/session_list.h"

namespace cvd {

// Sessions and databases.
class ICvdRemoteSessionCalls {
 public:
  virtual ~ICvdRemoteSessionCalls() = default;
  virtual int16_t CloseSession() = 0;
  virtual int16_t GetLastError(int16_t& code, std::string& message) = 0;
  virtual int16_t GetErrorLine(std::u16string& line) = 0;
  virtual int16_t GetSessionInfo(std::span<uint8_t> settings) = 0;
  virtual int16_t SetSessionInfo(std::span<const uint8_t> settings) = 0;
  virtual int16_t SetStorageSizes(int32_t indexPageSize, int32_t blobBlockSize) = 0;
  virtual int16_t SetSessionOptions(uint8_t optionA, uint8_t optionB, int32_t lockTimeout) = 0;
  virtual int16_t CreateDatabase(int16_t kind, std::string_view location, int16_t withCatalog,
                                 int16_t encryption, std::u16string_view key) = 0;
  virtual int16_t OpenDatabase(std::string_view location, std::u16string_view serverPassword,
                               std::u16string_view password, int16_t options) = 0;
  virtual int16_t CloseDatabase() = 0;
  virtual int16_t IsSingleFileDatabase() = 0;
  virtual int16_t GetDatabaseInfo(std::span<uint8_t> info) = 0;
  virtual int16_t CloseUnusedTables() = 0;
  // The server's own table handle (low byte kept by the API) or an error.
  virtual int16_t OpenTable(std::u16string_view name, std::u16string_view password,
                            int16_t accessMode, uint8_t remoteFlag, uint8_t openOption) = 0;
  virtual int16_t FindTable(std::u16string_view name) = 0;
  virtual int16_t TableExists(std::string_view name) = 0;
  virtual int32_t GetTableNames(std::string& names) = 0;
  virtual int16_t DeleteTable(std::u16string_view name, std::u16string_view password) = 0;
  virtual int16_t RenameTable(std::u16string_view oldName, std::u16string_view newName,
                              std::u16string_view password) = 0;
  // Info and the spans: whole records, as CvdEng::CreateTable takes them.
  virtual int16_t CreateTable(std::span<const uint8_t> info, std::u16string_view key,
                              std::span<const uint8_t> fields, std::span<const uint8_t> keys,
                              std::span<const uint8_t> checks, std::span<const uint8_t> rules) = 0;
  virtual int16_t CheckLink(std::string_view link) = 0;
  virtual int16_t GetLinks(std::u16string& links) = 0;
  virtual int16_t SetPrimaryTable(int32_t table) = 0;
};

// Tables and column definitions: the table handle is the client's, and the
// records travel in their byte form.
class ICvdRemoteTableCalls {
 public:
  virtual ~ICvdRemoteTableCalls() = default;
  virtual int16_t CloseTable(int32_t table) = 0;
  virtual int16_t GetTableInfo(int32_t table, std::span<uint8_t> info) = 0;
  virtual int16_t GetTableName(int32_t table, bool fullPath, std::string& name) = 0;
  virtual int32_t GetTableRecordCount(int32_t table) = 0;
  virtual int16_t GetCheckCount(int32_t table) = 0;
  virtual int16_t GetCheck(int32_t table, int16_t index, std::span<uint8_t> check) = 0;
  virtual int16_t GetForeignKeyCount(int32_t table) = 0;
  virtual int16_t GetForeignKey(int32_t table, int16_t index, std::span<uint8_t> rule) = 0;
  virtual int16_t GetIndexNames(int32_t table, std::string& names) = 0;
};

// Cursors and records; marks, searches and blobs; statements. Their calls
// come with their families; the routing already knows these sessions.
class ICvdRemoteCursorCalls {
 public:
  virtual ~ICvdRemoteCursorCalls() = default;
  virtual int16_t CloseCursor(int32_t cursor) = 0;
};
class ICvdRemoteMarkCalls {
 public:
  virtual ~ICvdRemoteMarkCalls() = default;
};
class ICvdRemoteStatementCalls {
 public:
  virtual ~ICvdRemoteStatementCalls() = default;
  virtual int16_t FreeStatement(int32_t statement) = 0;
};

// A session of the list that forwards to a server.
class ICvdRemoteSession {
 public:
  virtual ~ICvdRemoteSession() = default;
  virtual ICvdRemoteSessionCalls& SessionCalls() = 0;
  virtual ICvdRemoteTableCalls& TableCalls() = 0;
  virtual ICvdRemoteCursorCalls& CursorCalls() = 0;
  virtual ICvdRemoteMarkCalls& MarkCalls() = 0;
  virtual ICvdRemoteStatementCalls& StatementCalls() = 0;
};

// The engine part that makes a remote session for "<path>@<host>"; the
// object is a TCvdSession that also is an ICvdRemoteSession. Without this
// part an engine has no remote sessions and such an open answers "server
// not available".
struct TCvdRemoteSessionFactory {
  std::function<std::unique_ptr<TCvdSession>(std::string serverPath, std::string host)> Create;
};

}  // namespace cvd
