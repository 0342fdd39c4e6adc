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
#include <map>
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
  // The requests that carried a call of the handle API: the fetches of
  // record moves that follow them apart.
  uint32_t CallCount() const { return calls_; }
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

  int16_t OpenCursor(int32_t table, std::string_view name) override;
  int16_t CreateIndex(int32_t table, std::string_view name, std::string_view fields, uint8_t option,
                      int32_t valueA, int32_t valueB) override;
  int16_t DropIndex(int32_t table, std::string_view name) override;
  int16_t RebuildIndex(int32_t table, std::string_view name, bool every) override;
  int16_t GetIndexFields(int32_t table, std::string_view name, int16_t length, uint8_t optionA,
                         uint8_t optionB, std::string& text) override;
  int16_t GetIndexInfo(int32_t table, std::string_view name, std::span<uint8_t> info) override;
  int16_t GetTableStatistics(int32_t table, std::span<uint8_t> statistics) override;
  int16_t GetRelationTableNames(int32_t table, int16_t length, std::string& names) override;
  int16_t GetRelationColumn(int32_t table, int32_t targetTable, int16_t length,
                            std::string& column) override;
  int16_t GetRelationTableFile(int32_t table, std::string_view column, int16_t length,
                               std::string& file) override;
  int16_t GetFullTextIndexCount(int32_t table) override;
  int16_t GetFullTextIndex(int32_t table, int16_t index, std::span<uint8_t> description) override;
  int16_t CreateFullTextIndex(int32_t table, std::string_view name, std::string_view fields,
                              std::string_view wordTable) override;
  int16_t BuildFullTextIndex(int32_t table, std::span<uint8_t> description) override;
  int16_t GetLinkInfo(int32_t table, int16_t masterLength, int16_t detailLength,
                      std::string& master, std::string& detail) override;
  int16_t GetMasterLinkFor(int32_t table, int32_t primaryTable, int16_t masterLength,
                           int16_t detailLength, std::string& master, std::string& detail) override;
  int16_t RestructureTable(int32_t table, std::span<const uint8_t> info, std::u16string_view key,
                           std::span<const uint8_t> fields, std::span<const uint8_t> keys,
                           std::span<const uint8_t> checks, std::span<const uint8_t> rules) override;

  // ---- cursors and records ----
  int32_t CursorOp(TCvdCursorOp op, int32_t cursor) override;
  int32_t CursorValueOp(TCvdCursorValueOp op, int32_t cursor, int32_t value) override;
  int16_t CompareRecords(int32_t cursor, std::string_view indexName, int32_t recordA,
                         int32_t recordB) override;
  int16_t SetIndex(int32_t cursor, std::string_view name, uint8_t keepMarks) override;
  int16_t GetIndexName(int32_t cursor, std::string& name) override;
  int16_t SetFilter(int32_t cursor, std::u16string_view condition, int16_t options) override;
  int16_t GetColumnDef(int32_t cursor, int16_t column, std::span<uint8_t> field) override;
  int16_t GetColumnNo(int32_t cursor, std::string_view name) override;
  int32_t GetEnumValueIndex(int32_t cursor, int16_t column, std::string_view value) override;
  int16_t GetRecordBuffer(int32_t cursor, std::span<uint8_t> buffer) override;
  int16_t PutRecordBuffer(int32_t cursor, std::span<const uint8_t> buffer) override;
  int16_t GetRecordText(int32_t cursor, std::string& text) override;
  int32_t EditRecordAt(int32_t cursor, int32_t recordNo, std::span<uint8_t> image) override;
  int16_t PostRecordAt(int32_t cursor, int32_t recordNo, std::span<const uint8_t> image) override;
  int32_t ReadRecords(int32_t cursor, int16_t start, int32_t count, std::span<uint8_t> images,
                      std::span<int32_t> recordNos) override;
  int16_t GetTableUsage(int32_t cursor, std::span<uint8_t> usage) override;
  int16_t SetRecordMovedCallback(int32_t cursor,
                                 void (*callback)(int32_t, int32_t, int32_t, int32_t)) override;

  // ---- marks, searches, contents ----
  int16_t MarkRecords(int32_t cursor, std::span<const int32_t> records) override;
  int32_t GetMarks(int32_t cursor, std::span<int32_t> records) override;
  int32_t MarkByCondition(int32_t cursor, std::u16string_view condition, int16_t mode) override;
  int16_t SortMarks(int32_t cursor, std::string_view keyExpression) override;
  int16_t SetMarkOrder(int32_t cursor, std::string_view indexName) override;
  int16_t LocateMarkedRecord(int32_t cursor, int32_t direction, uint8_t fromEnd) override;
  int32_t FindKey(int32_t cursor, std::string_view indexName, std::u16string_view key,
                  uint8_t& exact) override;
  int32_t FindKeyOfRecord(int32_t cursor, std::string_view indexName,
                          std::span<const uint8_t> image, uint8_t& exact) override;
  int16_t FullTextSearch(int32_t cursor, std::string_view indexName, std::u16string_view text,
                         int16_t mode) override;
  int32_t FindLinkedRecord(int32_t cursor, int32_t column, std::u16string_view key,
                           int16_t& found) override;
  int16_t GetLinkDisplayText(int32_t cursor, int16_t column, int32_t recordId,
                             std::u16string& text) override;
  int32_t BeginBlobRead(int32_t cursor, int16_t column, int32_t flags, int16_t& blobType) override;
  int16_t ReadBlob(int32_t cursor, std::span<uint8_t> buffer) override;
  int16_t WriteBlob(int32_t cursor, int16_t column, std::span<const uint8_t> buffer) override;
  int32_t SearchFullText(int32_t cursor, std::span<const uint8_t> search, uint8_t option) override;
  int16_t OpenRelationCursor(int32_t cursor, std::span<const uint8_t> image,
                             std::string_view column) override;
  int16_t SetRelationEntry(int32_t cursor, int32_t sourceId, int32_t oldTarget,
                           int32_t newTarget) override;
  int16_t SetMasterCursor(int32_t cursor, int32_t master, int32_t option,
                          std::string_view detailFields, std::string_view masterFields) override;
  int32_t ExportToCvdTable(int32_t cursor, std::string_view file, std::span<const int16_t> mapping,
                           std::string_view filter) override;

  // ---- statements ----
  int16_t FreeStatement(int32_t statement) override;
  int16_t ExecuteStatements(int16_t classId, std::span<const int16_t> cursors,
                            std::span<uint8_t> code, std::u16string_view text) override;
  int16_t EvaluateExpression(std::span<const int16_t> cursors, int16_t classId,
                             std::span<uint8_t> code, std::u16string_view text) override;
  int16_t ExecuteForCursor(int32_t cursor, std::span<uint8_t> code,
                           std::u16string_view text) override;
  int16_t AssignColumns(int32_t cursor, std::string_view text) override;
  int32_t ReplaceValues(int32_t cursor, std::string_view condition, std::string_view assignment,
                        uint8_t option) override;

  // Test seam: a session over Channel as if Open had connected it as
  // ServerSession, for byte-exact requests without a server.
  void Attach(std::unique_ptr<IMessageChannel> channel, int ownSession, int serverSession);

 private:
  // The exchange; on 0 the formatter reads the reply after its command.
  int16_t SendRequest();
  // Command's request with Args (one a field of its row, wire.h says what
  // each kind takes) and its reply read by its row: Then makes the result
  // of the reply's fields. The channel's failure answers its code, a short
  // or malformed reply -108.
  template <TCommand Command, class Then, class... A>
  auto AskThen(Then&& then, const A&... args);
  // The same for a reply whose first field is the result.
  template <TCommand Command, class... A>
  auto Ask(const A&... args);

  // Fetches the record moves the server noted and calls their callbacks.
  void TakeRecordMoves();

  std::map<int32_t, void (*)(int32_t, int32_t, int32_t, int32_t)> moved_;
  std::string path_;
  std::string host_;
  TRemoteSettings settings_;
  int ownSession_ = 0;
  int serverSession_ = 0;
  std::unique_ptr<IMessageChannel> channel_;
  TCvdFormatter formatter_;
  std::vector<uint8_t> reply_;
  uint32_t requests_ = 0;
  uint32_t calls_ = 0;
};

}  // namespace cvd::remote
