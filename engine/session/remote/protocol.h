// The protocol between a remote session and its database server: the
// markers, the command ids with the API call each one serves, and the rows
// whose layout is ours (both sides are built here, so a layout that loses
// or leaves open a field is replaced by a sound one and listed below).
//
// A request: u16 1, u16 command, its arguments. A reply: u16 2, the same
// u16 command, its results. Each message travels with a u32 length before
// it and is at most kMaxMessageSize bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace cvd::remote {

inline constexpr uint16_t kRequestMarker = 1;
inline constexpr uint16_t kReplyMarker = 2;
inline constexpr uint16_t kProtocolVersion = 7100;
inline constexpr uint32_t kMaxMessageSize = 16u << 20;
inline constexpr int32_t kDefaultReplyTimeoutMs = 20000;
// Contents travel in pieces: reads of 4096 bytes, writes of 32768.
inline constexpr size_t kBlobReadPiece = 4096;
inline constexpr size_t kBlobWritePiece = 32768;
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
  EvaluateExpression = 1030,
  ExecuteStatements = 1050,
  OpenCursor = 3000,
  CloseCursor = 3001,
  NewRecord = 3002,
  PostNewRecord = 3003,
  CancelNewRecord = 3004,
  DeleteRecord = 3005,
  EditRecord = 3006,
  PostEdit = 3007,
  CancelEdit = 3008,
  FindLinkedRecord = 3009,
  GetIndexName = 3010,
  GetIndexNo = 3011,
  GetColumnCount = 3014,
  GetRecordCount = 3015,
  FirstRecord = 3019,
  LastRecord = 3020,
  MoveBy = 3021,
  GetRecordNo = 3022,
  MarkByCondition = 3023,
  GotoRecord = 3024,
  GetColumnDef = 3025,
  NewLinkedRecord = 3028,
  CompareRecords = 3033,
  MarkRecords = 3034,
  FullTextSearch = 3037,
  GetMarks = 3038,
  LocateMarkedRecord = 3042,
  DeleteMarkedRecords = 3049,
  SetIndex = 3050,
  GetCursorTable = 3052,
  GetRecordText = 3053,
  AssignColumns = 3055,
  ReplaceValues = 3056,
  GetMarkCount = 3057,
  FindKey = 3058,
  FindKeyOfRecord = 3059,
  GetTableUsage = 3060,
  ToggleMark = 3061,
  ClearMarks = 3063,
  IsMarked = 3065,
  GetColumnNo = 3066,
  ExecuteForCursor = 3069,
  MarkIndexRange = 3071,
  CopyRecord = 3075,
  GetRecordSize = 3085,
  GetRecordBuffer = 3086,
  PutRecordBuffer = 3088,
  DeleteAllRecords = 3089,
  GetEnumValueIndex = 3090,
  IsWritable = 3093,
  GetColumnType = 3094,
  SetAutoIncValue = 3096,
  IsCursorReady = 3098,
  SetFilterActive = 3100,
  SetMarkOrder = 3108,
  SetFilter = 3109,
  GetSequenceNo = 3110,
  GotoSequenceNo = 3111,
  SortMarks = 3112,
  GetTableLevel = 3115,
  GetLinkDisplayText = 3116,
  Resynchronize = 3117,
  BeginBlobRead = 3500,
  ReadBlobPiece = 3501,
  ReadBlobEnd = 3502,
  WriteBlobBegin = 3503,
  WriteBlobPiece = 3504,
  WriteBlobEnd = 3505,
  FreeStatement = 4010,
  GetAutoIncValue = 30054,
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
  {TCommand::EvaluateExpression, "EvaluateExpression", TTableHandleForm::None, "u32 n and n u16 cursors in the server's numbering; the reply's code block is a Block"},
  {TCommand::ExecuteStatements, "ExecuteStatements", TTableHandleForm::None, "u32 n and n u16 cursors in the server's numbering; the reply's code block is a Block"},
  {TCommand::OpenCursor, "OpenCursor", TTableHandleForm::Table, ""},
  {TCommand::CloseCursor, "CloseCursor", TTableHandleForm::None, ""},
  {TCommand::NewRecord, "NewRecord", TTableHandleForm::None, ""},
  {TCommand::PostNewRecord, "PostNewRecord", TTableHandleForm::None, ""},
  {TCommand::CancelNewRecord, "CancelNewRecord", TTableHandleForm::None, ""},
  {TCommand::DeleteRecord, "DeleteRecord", TTableHandleForm::None, ""},
  {TCommand::EditRecord, "EditRecord", TTableHandleForm::None, ""},
  {TCommand::PostEdit, "PostEdit", TTableHandleForm::None, ""},
  {TCommand::CancelEdit, "CancelEdit", TTableHandleForm::None, ""},
  {TCommand::FindLinkedRecord, "FindLinkedRecord", TTableHandleForm::None, ""},
  {TCommand::GetIndexName, "GetIndexName", TTableHandleForm::None, "the request carries a u16 buffer length"},
  {TCommand::GetIndexNo, "GetIndexNo", TTableHandleForm::None, ""},
  {TCommand::GetColumnCount, "GetColumnCount", TTableHandleForm::None, ""},
  {TCommand::GetRecordCount, "GetRecordCount", TTableHandleForm::None, ""},
  {TCommand::FirstRecord, "FirstRecord", TTableHandleForm::None, ""},
  {TCommand::LastRecord, "LastRecord", TTableHandleForm::None, ""},
  {TCommand::MoveBy, "MoveBy", TTableHandleForm::None, ""},
  {TCommand::GetRecordNo, "GetRecordNo", TTableHandleForm::None, ""},
  {TCommand::MarkByCondition, "MarkByCondition", TTableHandleForm::None, ""},
  {TCommand::GotoRecord, "GotoRecord", TTableHandleForm::None, ""},
  {TCommand::GetColumnDef, "GetColumnDef", TTableHandleForm::None, ""},
  {TCommand::NewLinkedRecord, "NewLinkedRecord", TTableHandleForm::None, ""},
  {TCommand::CompareRecords, "CompareRecords", TTableHandleForm::None, ""},
  {TCommand::MarkRecords, "MarkRecords", TTableHandleForm::None, "u16 cursor, Block of the n i32 record numbers, u32 n"},
  {TCommand::FullTextSearch, "FullTextSearch", TTableHandleForm::None, ""},
  {TCommand::GetMarks, "GetMarks", TTableHandleForm::None, "reply: i32 count, Block of the count i32 record numbers"},
  {TCommand::LocateMarkedRecord, "LocateMarkedRecord", TTableHandleForm::None, ""},
  {TCommand::DeleteMarkedRecords, "DeleteMarkedRecords", TTableHandleForm::None, ""},
  {TCommand::SetIndex, "SetIndex", TTableHandleForm::None, ""},
  {TCommand::GetCursorTable, "GetCursorTable", TTableHandleForm::None, ""},
  {TCommand::GetRecordText, "GetRecordText", TTableHandleForm::None, ""},
  {TCommand::AssignColumns, "AssignColumns", TTableHandleForm::None, ""},
  {TCommand::ReplaceValues, "ReplaceValues", TTableHandleForm::None, ""},
  {TCommand::GetMarkCount, "GetMarkCount", TTableHandleForm::None, ""},
  {TCommand::FindKey, "FindKey", TTableHandleForm::None, ""},
  {TCommand::FindKeyOfRecord, "FindKeyOfRecord", TTableHandleForm::None, ""},
  {TCommand::GetTableUsage, "GetTableUsage", TTableHandleForm::None, ""},
  {TCommand::ToggleMark, "ToggleMark", TTableHandleForm::None, ""},
  {TCommand::ClearMarks, "ClearMarks", TTableHandleForm::None, ""},
  {TCommand::IsMarked, "IsMarked", TTableHandleForm::None, ""},
  {TCommand::GetColumnNo, "GetColumnNo", TTableHandleForm::None, ""},
  {TCommand::ExecuteForCursor, "ExecuteForCursor", TTableHandleForm::None, "the reply's code block follows the result as a Block"},
  {TCommand::MarkIndexRange, "MarkIndexRange", TTableHandleForm::None, ""},
  {TCommand::CopyRecord, "CopyRecord", TTableHandleForm::None, ""},
  {TCommand::GetRecordSize, "GetRecordSize", TTableHandleForm::None, ""},
  {TCommand::GetRecordBuffer, "GetRecordBuffer", TTableHandleForm::None, ""},
  {TCommand::PutRecordBuffer, "PutRecordBuffer", TTableHandleForm::None, ""},
  {TCommand::DeleteAllRecords, "DeleteAllRecords", TTableHandleForm::None, ""},
  {TCommand::GetEnumValueIndex, "GetEnumValueIndex", TTableHandleForm::None, ""},
  {TCommand::IsWritable, "IsWritable", TTableHandleForm::None, ""},
  {TCommand::GetColumnType, "GetColumnType", TTableHandleForm::None, ""},
  {TCommand::SetAutoIncValue, "SetAutoIncValue", TTableHandleForm::None, ""},
  {TCommand::IsCursorReady, "IsCursorReady", TTableHandleForm::None, ""},
  {TCommand::SetFilterActive, "SetFilterActive", TTableHandleForm::None, ""},
  {TCommand::SetMarkOrder, "SetMarkOrder", TTableHandleForm::None, ""},
  {TCommand::SetFilter, "SetFilter", TTableHandleForm::None, ""},
  {TCommand::GetSequenceNo, "GetSequenceNo", TTableHandleForm::None, ""},
  {TCommand::GotoSequenceNo, "GotoSequenceNo", TTableHandleForm::None, ""},
  {TCommand::SortMarks, "SortMarks", TTableHandleForm::None, ""},
  {TCommand::GetTableLevel, "GetTableLevel", TTableHandleForm::None, ""},
  {TCommand::GetLinkDisplayText, "GetLinkDisplayText", TTableHandleForm::None, ""},
  {TCommand::Resynchronize, "Resynchronize", TTableHandleForm::None, ""},
  {TCommand::BeginBlobRead, "BeginBlobRead", TTableHandleForm::None, ""},
  {TCommand::ReadBlobPiece, "ReadBlob", TTableHandleForm::None, ""},
  {TCommand::ReadBlobEnd, "ReadBlob", TTableHandleForm::None, ""},
  {TCommand::WriteBlobBegin, "WriteBlob", TTableHandleForm::None, ""},
  {TCommand::WriteBlobPiece, "WriteBlob", TTableHandleForm::None, ""},
  {TCommand::WriteBlobEnd, "WriteBlob", TTableHandleForm::None, ""},
  {TCommand::FreeStatement, "FreeStatement", TTableHandleForm::None, ""},
  {TCommand::GetAutoIncValue, "GetAutoIncValue", TTableHandleForm::None, "30054 is kept: a valid u16 id, and both sides are ours"},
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
