// The protocol between a remote session and its database server: the
// markers, the command ids with the API call each one serves, and the rows
// whose layout is ours (both sides are built here, so a layout that loses
// or leaves open a field is replaced by a sound one and listed below).
//
// A request: u16 1, u16 command, its arguments. A reply: u16 2, the same
// u16 command, its results. Each message travels with a u32 length before
// it and is at most kMaxMessageSize bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace cvd::remote {

inline constexpr uint16_t kRequestMarker = 1;
inline constexpr uint16_t kReplyMarker = 2;
inline constexpr uint16_t kProtocolVersion = 7100;
inline constexpr uint32_t kMaxMessageSize = 16u << 20;
inline constexpr int32_t kDefaultReplyTimeoutMs = 20000;
// The server's TCP port when the settings name none.
inline constexpr uint16_t kDefaultTcpPort = 7100;

enum class TCommand : uint16_t {
  Connect = 1,
  CreateDatabase = 1000,
  OpenDatabase = 1001,
  CloseDatabase = 1002,
  CloseSession = 1003,
  IsSingleFileDatabase = 1004,
  GetTableNames = 1006,
  SetPrimaryTable = 1008,
  GetLastError = 1009,
  GetErrorLine = 1010,
  OpenTable = 1011,
  RenameTable = 1012,
  SetStorageSizes = 1013,
  CheckLink = 1019,
  CloseUnusedTables = 1020,
  DeleteTable = 1021,
  TableExists = 1022,
  GetDatabaseInfo = 1026,
  GetLinks = 1027,
  CreateTable = 1031,
  SetSessionInfo = 1039,
  FindTable = 1040,
  SetSessionOptions = 1041,
  GetSessionInfo = 1055,
  GetTableName = 2000,
  GetCheckCount = 2005,
  GetCheck = 2006,
  GetIndexNames = 2009,
  GetTableInfo = 2015,
  GetForeignKeyCount = 2017,
  GetForeignKey = 2018,
  GetTableRecordCount = 2025,
  CloseTable = 2028,
};

// Who sends a table handle as its low byte only, like a cursor.
enum class TTableHandleForm : uint8_t { None, Table, LowByte };

struct TCommandRow {
  TCommand Id;
  std::string_view Call;
  TTableHandleForm TableForm;
  // Empty for a row as it was; else what our layout changes.
  std::string_view OurRevision;
};

// clang-format off
inline constexpr TCommandRow kCommandRows[] = {
  {TCommand::Connect, "connect", TTableHandleForm::None,
   "the reply closes the connection after -202 for a version other than 7100"},
  {TCommand::CreateDatabase, "CreateDatabase", TTableHandleForm::None, ""},
  {TCommand::OpenDatabase, "OpenDatabase", TTableHandleForm::None,
   "the server password is checked against the server's verifier: -58 on a mismatch"},
  {TCommand::CloseDatabase, "CloseDatabase", TTableHandleForm::None, ""},
  {TCommand::CloseSession, "CloseSession", TTableHandleForm::None, ""},
  {TCommand::IsSingleFileDatabase, "IsSingleFileDatabase", TTableHandleForm::None, ""},
  {TCommand::GetTableNames, "GetTableNames", TTableHandleForm::None, ""},
  {TCommand::SetPrimaryTable, "SetPrimaryTable", TTableHandleForm::Table, ""},
  {TCommand::GetLastError, "GetLastError", TTableHandleForm::None, ""},
  {TCommand::GetErrorLine, "GetErrorLine", TTableHandleForm::None, ""},
  {TCommand::OpenTable, "OpenTable", TTableHandleForm::None, ""},
  {TCommand::RenameTable, "RenameTable", TTableHandleForm::None, ""},
  {TCommand::SetStorageSizes, "SetStorageSizes", TTableHandleForm::None, ""},
  {TCommand::CheckLink, "CheckLink", TTableHandleForm::None, ""},
  {TCommand::CloseUnusedTables, "CloseUnusedTables", TTableHandleForm::None, ""},
  {TCommand::DeleteTable, "DeleteTable", TTableHandleForm::None, ""},
  {TCommand::TableExists, "TableExists", TTableHandleForm::None, ""},
  {TCommand::GetDatabaseInfo, "GetDatabaseInfo", TTableHandleForm::None, ""},
  {TCommand::GetLinks, "GetLinks", TTableHandleForm::None,
   "the request carries a u16 buffer length"},
  {TCommand::CreateTable, "CreateTable", TTableHandleForm::None,
   "after the table info: WideString key; after the fields: u16 key count and Blocks of 298"},
  {TCommand::SetSessionInfo, "SetSessionInfo", TTableHandleForm::None, ""},
  {TCommand::FindTable, "FindTable", TTableHandleForm::None, ""},
  {TCommand::SetSessionOptions, "SetSessionOptions", TTableHandleForm::None, ""},
  {TCommand::GetSessionInfo, "GetSessionInfo", TTableHandleForm::None, ""},
  {TCommand::GetTableName, "GetTableName", TTableHandleForm::LowByte, ""},
  {TCommand::GetCheckCount, "GetCheckCount", TTableHandleForm::Table, ""},
  {TCommand::GetCheck, "GetCheck", TTableHandleForm::Table, ""},
  {TCommand::GetIndexNames, "GetIndexNames", TTableHandleForm::Table, ""},
  {TCommand::GetTableInfo, "GetTableInfo", TTableHandleForm::LowByte, ""},
  {TCommand::GetForeignKeyCount, "GetForeignKeyCount", TTableHandleForm::Table, ""},
  {TCommand::GetForeignKey, "GetForeignKey", TTableHandleForm::Table, ""},
  {TCommand::GetTableRecordCount, "GetTableRecordCount", TTableHandleForm::Table, ""},
  {TCommand::CloseTable, "CloseTable", TTableHandleForm::Table, ""},
};
// clang-format on

// The row of Id; null for a command this side does not know.
const TCommandRow* FindCommand(uint16_t id) noexcept;

// Handle conversion. Only handles of 1 and more change; 0 and negative
// values pass as they are.
//   client table  -> server: (server session - 1) * 256 + low byte
//   server table  -> client: (own session - 1) * 256 + low byte
//   server cursor -> client: own session * 256 + low byte
//   client cursor -> server: low byte
int32_t TableToServer(int32_t table, int serverSession) noexcept;
int32_t TableToClient(int32_t table, int ownSession) noexcept;
int32_t CursorToClient(int32_t cursor, int ownSession) noexcept;
int32_t CursorToServer(int32_t cursor) noexcept;
// A table handle in the form Row sends it.
int32_t TableInForm(int32_t table, int serverSession, TTableHandleForm form) noexcept;

}  // namespace cvd::remote
