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

#include "engine/foundation/base/engine_error_codes.h"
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
  // The client's cursor handle or an error.
  virtual int16_t OpenCursor(int32_t, std::string_view) { return kApiNotSupportedByServer; }
  // Indexes. Every: the name is absent (every index is rebuilt).
  virtual int16_t CreateIndex(int32_t /*table*/, std::string_view /*name*/, std::string_view /*fields*/,
                              uint8_t /*option*/, int32_t /*valueA*/, int32_t /*valueB*/) { return kApiNotSupportedByServer; }
  virtual int16_t DropIndex(int32_t /*table*/, std::string_view /*name*/) { return kApiNotSupportedByServer; }
  virtual int16_t RebuildIndex(int32_t /*table*/, std::string_view /*name*/, bool /*every*/) { return kApiNotSupportedByServer; }
  // Texts come back as the local call leaves them in a buffer of Length.
  virtual int16_t GetIndexFields(int32_t /*table*/, std::string_view /*name*/, int16_t /*length*/,
                                 uint8_t /*optionA*/, uint8_t /*optionB*/, std::string& /*text*/) { return kApiNotSupportedByServer; }
  virtual int16_t GetIndexInfo(int32_t /*table*/, std::string_view /*name*/, std::span<uint8_t> /*info*/) { return kApiNotSupportedByServer; }
  virtual int16_t GetTableStatistics(int32_t /*table*/, std::span<uint8_t> /*statistics*/) { return kApiNotSupportedByServer; }
  // The bytes of the zero-separated list, its last zero included.
  virtual int16_t GetRelationTableNames(int32_t /*table*/, int16_t /*length*/, std::string& /*names*/) { return kApiNotSupportedByServer; }
  virtual int16_t GetRelationColumn(int32_t /*table*/, int32_t /*targetTable*/, int16_t /*length*/,
                                    std::string& /*column*/) { return kApiNotSupportedByServer; }
  virtual int16_t GetRelationTableFile(int32_t /*table*/, std::string_view /*column*/, int16_t /*length*/,
                                       std::string& /*file*/) { return kApiNotSupportedByServer; }
  virtual int16_t GetFullTextIndexCount(int32_t /*table*/) { return kApiNotSupportedByServer; }
  virtual int16_t GetFullTextIndex(int32_t /*table*/, int16_t /*index*/, std::span<uint8_t> /*description*/) { return kApiNotSupportedByServer; }
  virtual int16_t CreateFullTextIndex(int32_t /*table*/, std::string_view /*name*/, std::string_view /*fields*/,
                                      std::string_view /*wordTable*/) { return kApiNotSupportedByServer; }
  // Description: the whole record, its result fields filled back.
  virtual int16_t BuildFullTextIndex(int32_t /*table*/, std::span<uint8_t> /*description*/) { return kApiNotSupportedByServer; }
  // The master's table handle (the client's) and both texts when above 0.
  virtual int16_t GetLinkInfo(int32_t /*table*/, int16_t /*masterLength*/, int16_t /*detailLength*/,
                              std::string& /*master*/, std::string& /*detail*/) { return kApiNotSupportedByServer; }
  virtual int16_t GetMasterLinkFor(int32_t /*table*/, int32_t /*primaryTable*/, int16_t /*masterLength*/,
                                   int16_t /*detailLength*/, std::string& /*master*/, std::string& /*detail*/) { return kApiNotSupportedByServer; }
  virtual int16_t RestructureTable(int32_t /*table*/, std::span<const uint8_t> /*info*/, std::u16string_view /*key*/,
                                   std::span<const uint8_t> /*fields*/, std::span<const uint8_t> /*keys*/,
                                   std::span<const uint8_t> /*checks*/, std::span<const uint8_t> /*rules*/) { return kApiNotSupportedByServer; }
};

// Cursors and records; marks, searches and blobs; statements. Cursor
// handles are the client's (session * 256 + the server's cursor).
//
// The calls that take nothing but the cursor, and those that take one
// number besides, go through one operation each, named by what they serve.
// A session that does not carry a call answers "not supported by the
// server" for it.
enum class TCvdCursorOp : uint8_t {
  CloseCursor, NewRecord, PostNewRecord, CancelNewRecord, DeleteRecord, EditRecord, PostEdit,
  CancelEdit, GetIndexNo, GetColumnCount, GetRecordCount, FirstRecord, LastRecord, GetRecordNo,
  GetCursorTable, GetMarkCount, ToggleMark, ClearMarks, MarkIndexRange, CopyRecord, GetRecordSize,
  DeleteAllRecords, IsWritable, IsCursorReady, GetSequenceNo, GetTableLevel, GetAutoIncValue,
};
enum class TCvdCursorValueOp : uint8_t {
  MoveBy, GotoRecord, GotoSequenceNo, IsMarked, SetAutoIncValue, GetColumnType, SetFilterActive,
  Resynchronize, DeleteMarkedRecords, NewLinkedRecord,
};

class ICvdRemoteCursorCalls {
 public:
  virtual ~ICvdRemoteCursorCalls() = default;
  // GetCursorTable answers the client's table handle.
  virtual int32_t CursorOp(TCvdCursorOp /*op*/, int32_t /*cursor*/) { return kApiNotSupportedByServer; }
  // NewLinkedRecord's value is the client's master cursor.
  virtual int32_t CursorValueOp(TCvdCursorValueOp /*op*/, int32_t /*cursor*/, int32_t /*value*/) { return kApiNotSupportedByServer; }
  int16_t CloseCursor(int32_t cursor) {
    return static_cast<int16_t>(CursorOp(TCvdCursorOp::CloseCursor, cursor));
  }
  virtual int16_t CompareRecords(int32_t /*cursor*/, std::string_view /*indexName*/, int32_t /*recordA*/,
                                 int32_t /*recordB*/) { return kApiNotSupportedByServer; }
  virtual int16_t SetIndex(int32_t /*cursor*/, std::string_view /*name*/, uint8_t /*keepMarks*/) { return kApiNotSupportedByServer; }
  virtual int16_t GetIndexName(int32_t /*cursor*/, std::string& /*name*/) { return kApiNotSupportedByServer; }
  virtual int16_t SetFilter(int32_t /*cursor*/, std::u16string_view /*condition*/, int16_t /*options*/) { return kApiNotSupportedByServer; }
  virtual int16_t GetColumnDef(int32_t /*cursor*/, int16_t /*column*/, std::span<uint8_t> /*field*/) { return kApiNotSupportedByServer; }
  virtual int16_t GetColumnNo(int32_t /*cursor*/, std::string_view /*name*/) { return kApiNotSupportedByServer; }
  virtual int32_t GetEnumValueIndex(int32_t /*cursor*/, int16_t /*column*/, std::string_view /*value*/) { return kApiNotSupportedByServer; }
  virtual int16_t GetRecordBuffer(int32_t /*cursor*/, std::span<uint8_t> /*buffer*/) { return kApiNotSupportedByServer; }
  virtual int16_t PutRecordBuffer(int32_t /*cursor*/, std::span<const uint8_t> /*buffer*/) { return kApiNotSupportedByServer; }
  virtual int16_t GetRecordText(int32_t /*cursor*/, std::string& /*text*/) { return kApiNotSupportedByServer; }
  // CvdEng::ReadRecords in one round trip (the images' size is the cursor's
  // record size, as the server sends it).
  virtual int32_t ReadRecords(int32_t /*cursor*/, int16_t /*start*/, int32_t /*count*/,
                              std::span<uint8_t> /*images*/, std::span<int32_t> /*recordNos*/) { return kApiNotSupportedByServer; }
  // CvdEng::EditRecordAt and PostRecordAt in one round trip each.
  virtual int32_t EditRecordAt(int32_t /*cursor*/, int32_t /*recordNo*/, std::span<uint8_t> /*image*/) { return kApiNotSupportedByServer; }
  virtual int16_t PostRecordAt(int32_t /*cursor*/, int32_t /*recordNo*/, std::span<const uint8_t> /*image*/) { return kApiNotSupportedByServer; }
  // The callback stays with the client; the server notes the moves of the
  // cursor's records, which the session hands to it after each request.
  virtual int16_t SetRecordMovedCallback(int32_t /*cursor*/,
                                         void (*/*callback*/)(int32_t, int32_t, int32_t, int32_t)) { return kApiNotSupportedByServer; }
  // Usage: the whole usage record (api_usage.h).
  virtual int16_t GetTableUsage(int32_t /*cursor*/, std::span<uint8_t> /*usage*/) { return kApiNotSupportedByServer; }
};
class ICvdRemoteMarkCalls {
 public:
  virtual ~ICvdRemoteMarkCalls() = default;
  virtual int16_t MarkRecords(int32_t /*cursor*/, std::span<const int32_t> /*records*/) { return kApiNotSupportedByServer; }
  virtual int32_t GetMarks(int32_t /*cursor*/, std::span<int32_t> /*records*/) { return kApiNotSupportedByServer; }
  virtual int32_t MarkByCondition(int32_t /*cursor*/, std::u16string_view /*condition*/, int16_t /*mode*/) { return kApiNotSupportedByServer; }
  virtual int16_t SortMarks(int32_t /*cursor*/, std::string_view /*keyExpression*/) { return kApiNotSupportedByServer; }
  virtual int16_t SetMarkOrder(int32_t /*cursor*/, std::string_view /*indexName*/) { return kApiNotSupportedByServer; }
  virtual int16_t LocateMarkedRecord(int32_t /*cursor*/, int32_t /*direction*/, uint8_t /*fromEnd*/) { return kApiNotSupportedByServer; }
  virtual int32_t FindKey(int32_t /*cursor*/, std::string_view /*indexName*/, std::u16string_view /*key*/,
                          uint8_t& /*exact*/) { return kApiNotSupportedByServer; }
  virtual int32_t FindKeyOfRecord(int32_t /*cursor*/, std::string_view /*indexName*/,
                                  std::span<const uint8_t> /*image*/, uint8_t& /*exact*/) { return kApiNotSupportedByServer; }
  virtual int16_t FullTextSearch(int32_t /*cursor*/, std::string_view /*indexName*/,
                                 std::u16string_view /*text*/, int16_t /*mode*/) { return kApiNotSupportedByServer; }
  virtual int32_t FindLinkedRecord(int32_t /*cursor*/, int32_t /*column*/, std::u16string_view /*key*/,
                                   int16_t& /*found*/) { return kApiNotSupportedByServer; }
  virtual int16_t GetLinkDisplayText(int32_t /*cursor*/, int16_t /*column*/, int32_t /*recordId*/,
                                     std::u16string& /*text*/) { return kApiNotSupportedByServer; }
  virtual int32_t BeginBlobRead(int32_t /*cursor*/, int16_t /*column*/, int32_t /*flags*/,
                                int16_t& /*blobType*/) { return kApiNotSupportedByServer; }
  virtual int16_t ReadBlob(int32_t /*cursor*/, std::span<uint8_t> /*buffer*/) { return kApiNotSupportedByServer; }
  virtual int16_t WriteBlob(int32_t /*cursor*/, int16_t /*column*/, std::span<const uint8_t> /*buffer*/) { return kApiNotSupportedByServer; }
  virtual int32_t SearchFullText(int32_t /*cursor*/, std::span<const uint8_t> /*search*/, uint8_t /*option*/) { return kApiNotSupportedByServer; }
  // Image empty: the cursor's current record. The client's new cursor.
  virtual int16_t OpenRelationCursor(int32_t /*cursor*/, std::span<const uint8_t> /*image*/,
                                     std::string_view /*column*/) { return kApiNotSupportedByServer; }
  virtual int16_t SetRelationEntry(int32_t /*cursor*/, int32_t /*sourceId*/, int32_t /*oldTarget*/,
                                   int32_t /*newTarget*/) { return kApiNotSupportedByServer; }
  // Master: the client's cursor.
  virtual int16_t SetMasterCursor(int32_t /*cursor*/, int32_t /*master*/, int32_t /*option*/,
                                  std::string_view /*detailFields*/, std::string_view /*masterFields*/) { return kApiNotSupportedByServer; }
  // Mapping: the entries without their count. The file lies on the server.
  virtual int32_t ExportToCvdTable(int32_t /*cursor*/, std::string_view /*file*/, std::span<const int16_t> /*mapping*/,
                                   std::string_view /*filter*/) { return kApiNotSupportedByServer; }
};
// Code: the caller's code block (its length as a 32-bit number, then the
// code), filled from the server's.
class ICvdRemoteStatementCalls {
 public:
  virtual ~ICvdRemoteStatementCalls() = default;
  virtual int16_t FreeStatement(int32_t statement) = 0;
  virtual int16_t ExecuteStatements(int16_t /*classId*/, std::span<const int16_t> /*cursors*/,
                                    std::span<uint8_t> /*code*/, std::u16string_view /*text*/) { return kApiNotSupportedByServer; }
  virtual int16_t EvaluateExpression(std::span<const int16_t> /*cursors*/, int16_t /*classId*/,
                                     std::span<uint8_t> /*code*/, std::u16string_view /*text*/) { return kApiNotSupportedByServer; }
  virtual int16_t ExecuteForCursor(int32_t /*cursor*/, std::span<uint8_t> /*code*/,
                                   std::u16string_view /*text*/) { return kApiNotSupportedByServer; }
  virtual int16_t AssignColumns(int32_t /*cursor*/, std::string_view /*text*/) { return kApiNotSupportedByServer; }
  virtual int32_t ReplaceValues(int32_t /*cursor*/, std::string_view /*condition*/,
                                std::string_view /*assignment*/, uint8_t /*option*/) { return kApiNotSupportedByServer; }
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
