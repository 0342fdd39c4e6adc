// The protocol between a remote session and its database server: the
// markers, and the one table of its commands: each command's id, the API
// call it serves, the fields of its request and of its reply (wire.h says
// what each kind of field is), and where our layout differs from the row
// as it was (both sides are built here, so a layout that loses or leaves
// open a field is replaced by a sound one and listed in the last column).
// The remote session writes its requests and reads its replies from these
// rows, and the server reads the requests and writes the replies from the
// same rows; nothing else spells a layout out.
//
// A request: u16 1, u16 command, its arguments. A reply: u16 2, the same
// u16 command, its results. Each message travels with a u32 length before
// it and is at most kMaxMessageSize bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/session/api/api_records.h"
#include "engine/session/remote/wire.h"
#include "engine/storage/record/definition_records.h"

namespace cvd::remote {

// Defines the message constants and one macro list of commands, which is expanded three times:
// into the TCommand ids, into a TLayout type for each command, and into the run-time rows of
// kCommandRows. Code that knows its command when it is compiled, as Connect does, takes the field
// lists from TLayout; code that has only an id from a message looks up the row with FindCommand.
// The order of the expansions matters, because the layouts use the enumerators and the rows use
// both. Everything here is constant, so nothing needs setting up or locking.
inline constexpr uint16_t kRequestMarker = 1;
// Exchange compares the first reply byte with this marker and the second with a literal zero, so
// the value has to stay below 256 unless that test changes too. A reply to GetTableInfo, command
// 2015, therefore starts with the bytes 02 00 DF 07.
inline constexpr uint16_t kReplyMarker = 2;
// Connect writes this value twice after the path, as two little-endian words (BC 1B for 7100). It
// equals the default TCP port but is a constant of its own, so changing one leaves the other as it
// is. The Connect row's text names 7100 as well and has to be kept in step by hand.
inline constexpr uint16_t kProtocolVersion = 7100;
// That is 16,777,216 bytes. Exchange hands it to Receive as the limit for a reply, and a reply
// reported as too large becomes kApiCommunicationError, not a cut result. A command whose result
// can grow without bound therefore has to be split into several requests, as the blob commands do.
inline constexpr uint32_t kMaxMessageSize = 16u << 20;
// Twenty seconds. It is not a default argument: Exchange and Connect take the timeout from their
// caller, who has to pass this value where it is wanted. A command that runs longer than the time
// given looks the same to the caller as a closed channel, since Exchange answers
// kApiServerUnavailable for both.
inline constexpr int32_t kDefaultReplyTimeoutMs = 20000;
// Contents travel in pieces: reads of 4096 bytes, writes of 32768.
inline constexpr size_t kBlobReadPiece = 4096;
// A write piece is eight read pieces long, so the two directions need different numbers of round
// trips: 100,000 bytes go out in 4 pieces, the last of 1,696 bytes, but come back in 25. The value
// is one more than a signed 16-bit integer can hold, so sizes and offsets of pieces need a wider
// type; the piece commands use U32 fields.
inline constexpr size_t kBlobWritePiece = 32768;
// The server's TCP port when the settings name none.
inline constexpr uint16_t kDefaultTcpPort = 7100;

// X(name, id, API call, (request fields), (reply fields), our revision)
// clang-format off
#define CVD_REMOTE_COMMANDS(X) \
  X(Connect, 1, "connect", (Str, U16, U16), (I16), "the reply closes the connection after -202 for a version other than 7100") \
  X(CreateDatabase, 1000, "CreateDatabase", (Session, I16, Str, I16, I16, WStr), (I16), "") \
  X(OpenDatabase, 1001, "OpenDatabase", (Login, Str, WStr, WStr, I16), (I16), "the server password is checked against the server's verifier: -58 on a mismatch") \
  X(CloseDatabase, 1002, "CloseDatabase", (Session), (I16), "") \
  X(CloseSession, 1003, "CloseSession", (Login), (I16), "") \
  X(IsSingleFileDatabase, 1004, "IsSingleFileDatabase", (Session), (I16), "") \
  X(GetTableNames, 1006, "GetTableNames", (Session, U32), (I32, Str), "") \
  X(SetPrimaryTable, 1008, "SetPrimaryTable", (Session, TableOr0), (I16), "") \
  X(GetLastError, 1009, "GetLastError", (Login, U16), (I16, I16, Str), "") \
  X(GetErrorLine, 1010, "GetErrorLine", (Session, U16), (I16, WStr), "") \
  X(OpenTable, 1011, "OpenTable", (Session, WStr, WStr, I16, U16, U16), (I16), "") \
  X(RenameTable, 1012, "RenameTable", (Session, WStr, WStr, WStr), (I16), "") \
  X(SetStorageSizes, 1013, "SetStorageSizes", (Session, I32, I32), (I16), "") \
  X(CheckLink, 1019, "CheckLink", (Session, Str), (I16), "") \
  X(CloseUnusedTables, 1020, "CloseUnusedTables", (Session), (I16), "") \
  X(DeleteTable, 1021, "DeleteTable", (Session, WStr, WStr), (I16), "") \
  X(TableExists, 1022, "TableExists", (Session, Str), (I16), "") \
  X(GetDatabaseInfo, 1026, "GetDatabaseInfo", (Session), (I16, Block), "") \
  X(GetLinks, 1027, "GetLinks", (Session, U16), (I16, WStr), "the request carries a u16 buffer length") \
  X(CreateTable, 1031, "CreateTable", (Session, Fixed<kTableInfoRecordSize>, WStr, Records<kFieldSpecSize>, Records<kKeySpecSize>, Records<kCheckSpecSize>, Records<kIntegrityRuleSpecSize>), (I16), "after the table info: WideString key; after the fields: u16 key count and Blocks of 298") \
  X(SetSessionInfo, 1039, "SetSessionInfo", (Session, Fixed<kSessionSettingsSize>), (I16), "") \
  X(FindTable, 1040, "FindTable", (Session, WStr), (I16), "") \
  X(SetSessionOptions, 1041, "SetSessionOptions", (Session, U16, U16, I32), (I16), "") \
  X(GetSessionInfo, 1055, "GetSessionInfo", (Session), (I16, Block), "") \
  X(GetIndexInfo, 1033, "GetIndexInfo", (Table, Str), (I16, Block), "") \
  X(GetTableName, 2000, "GetTableName", (LowTable, U16, U16), (I16, Str), "") \
  X(GetLinkInfo, 2001, "GetLinkInfo", (LowTable, U16, U16), (I16, Str, Str), "") \
  X(RestructureTable, 2004, "RestructureTable", (Table, Fixed<kTableInfoRecordSize>, WStr, Records<kFieldSpecSize>, Records<kKeySpecSize>, Records<kCheckSpecSize>, Records<kIntegrityRuleSpecSize>), (I16), "after the table info: WideString key; after the fields: u16 key count and Blocks of 298") \
  X(GetFullTextIndexCount, 2007, "GetFullTextIndexCount", (Table), (I16), "") \
  X(GetFullTextIndex, 2008, "GetFullTextIndex", (Table, I16), (I16, Block), "") \
  X(GetRelationTableNames, 2010, "GetRelationTableNames", (Table, U16), (I16, Str), "the reply's String holds the zero-separated list with its closing zero") \
  X(GetIndexFields, 2011, "GetIndexFields", (Table, Str, U16, U16, U16), (I16, Str), "") \
  X(CreateIndex, 2012, "CreateIndex", (Table, Str, Str, U16, I32, I32), (I16), "after the option: u32 value A (the page size), u32 value B") \
  X(DropIndex, 2013, "DropIndex", (Table, Str), (I16), "") \
  X(GetMasterLinkFor, 2019, "GetMasterLinkFor", (Table, Table, U16, U16), (I16, Str, Str), "") \
  X(RebuildIndex, 2020, "RebuildIndex", (LowTable, Str, U16), (I16), "after the name: u16 1 when no name was given (every index), else 0") \
  X(BuildFullTextIndex, 2022, "BuildFullTextIndex", (Table, Fixed<kFullTextSpecSize>), (I16, Block), "") \
  X(CreateFullTextIndex, 2023, "CreateFullTextIndex", (Table, Str, Str, Str), (I16), "") \
  X(GetRelationColumn, 2026, "GetRelationColumn", (Table, Target, U16), (I16, Str), "") \
  X(GetTableStatistics, 2027, "GetTableStatistics", (Table), (I16, Block), "") \
  X(GetRelationTableFile, 2030, "GetRelationTableFile", (LowTable, Str, U16), (I16, Str), "") \
  X(GetCheckCount, 2005, "GetCheckCount", (Table), (I16), "") \
  X(GetCheck, 2006, "GetCheck", (Table, I16), (I16, Block), "") \
  X(GetIndexNames, 2009, "GetIndexNames", (Table, U16), (I16, Str), "") \
  X(GetTableInfo, 2015, "GetTableInfo", (LowTable), (I16, Block), "") \
  X(GetForeignKeyCount, 2017, "GetForeignKeyCount", (Table), (I16), "") \
  X(GetForeignKey, 2018, "GetForeignKey", (Table, I16), (I16, Block), "") \
  X(GetTableRecordCount, 2025, "GetTableRecordCount", (Table), (I32), "") \
  X(CloseTable, 2028, "CloseTable", (Table), (I16), "") \
  X(EvaluateExpression, 1030, "EvaluateExpression", (Session, Cursors, I16, WStr, U32), (I16, Block), "u32 n and n u16 cursors in the server's numbering; the reply's code block is a Block") \
  X(ExecuteStatements, 1050, "ExecuteStatements", (Session, I16, Cursors, WStr, U32), (I16, Block), "u32 n and n u16 cursors in the server's numbering; the reply's code block is a Block") \
  X(OpenCursor, 3000, "OpenCursor", (Table, Str), (I16), "") \
  X(CloseCursor, 3001, "CloseCursor", (Cursor), (I16), "") \
  X(NewRecord, 3002, "NewRecord", (Cursor), (I16), "") \
  X(PostNewRecord, 3003, "PostNewRecord", (Cursor), (I16), "") \
  X(CancelNewRecord, 3004, "CancelNewRecord", (Cursor), (I16), "") \
  X(DeleteRecord, 3005, "DeleteRecord", (Cursor), (I16), "") \
  X(EditRecord, 3006, "EditRecord", (Cursor), (I16), "") \
  X(PostEdit, 3007, "PostEdit", (Cursor), (I16), "") \
  X(CancelEdit, 3008, "CancelEdit", (Cursor), (I16), "") \
  X(FindLinkedRecord, 3009, "FindLinkedRecord", (Cursor, I16, WStr), (I32, I16), "") \
  X(GetIndexName, 3010, "GetIndexName", (Cursor, U16), (I16, Str), "the request carries a u16 buffer length") \
  X(GetIndexNo, 3011, "GetIndexNo", (Cursor), (I16), "") \
  X(GetColumnCount, 3014, "GetColumnCount", (Cursor), (I16), "") \
  X(GetRecordCount, 3015, "GetRecordCount", (Cursor), (I32), "") \
  X(FirstRecord, 3019, "FirstRecord", (Cursor), (I32), "") \
  X(LastRecord, 3020, "LastRecord", (Cursor), (I32), "") \
  X(MoveBy, 3021, "MoveBy", (Cursor, I32), (I32), "") \
  X(GetRecordNo, 3022, "GetRecordNo", (Cursor), (I32), "") \
  X(MarkByCondition, 3023, "MarkByCondition", (Cursor, WStr, I16), (I32), "") \
  X(GotoRecord, 3024, "GotoRecord", (Cursor, I32), (I32), "") \
  X(GetColumnDef, 3025, "GetColumnDef", (Cursor, I16), (I16, Block), "") \
  X(NewLinkedRecord, 3028, "NewLinkedRecord", (Cursor, Cursor), (I16), "") \
  X(CompareRecords, 3033, "CompareRecords", (Cursor, Str, I32, I32), (I16), "") \
  X(MarkRecords, 3034, "MarkRecords", (Cursor, CountedInts), (I16), "u16 cursor, Block of the n i32 record numbers, u32 n") \
  X(FullTextSearch, 3037, "FullTextSearch", (Cursor, Str, WStr, I16), (I16), "") \
  X(GetMarks, 3038, "GetMarks", (Cursor), (I32, Ints), "reply: i32 count, Block of the count i32 record numbers") \
  X(LocateMarkedRecord, 3042, "LocateMarkedRecord", (Cursor, I32, U16), (I32), "") \
  X(ExportToCvdTable, 3043, "ExportToCvdTable", (Cursor, Str, Mapping, Str), (I32), "the file is a place below the server's root; outside it the export fails") \
  X(DeleteMarkedRecords, 3049, "DeleteMarkedRecords", (Cursor, I16), (I16), "") \
  X(SetIndex, 3050, "SetIndex", (Cursor, Str, U16), (I16), "") \
  X(GetCursorTable, 3052, "GetCursorTable", (Cursor), (I16), "") \
  X(GetRecordText, 3053, "GetRecordText", (Cursor, U16), (I16, Str), "") \
  X(AssignColumns, 3055, "AssignColumns", (Cursor, Str), (I16), "") \
  X(ReplaceValues, 3056, "ReplaceValues", (Cursor, Str, Str, U16), (I32), "") \
  X(GetMarkCount, 3057, "GetMarkCount", (Cursor), (I32), "") \
  X(FindKey, 3058, "FindKey", (Cursor, Str, WStr, Fixed<1>), (I32, Block), "") \
  X(FindKeyOfRecord, 3059, "FindKeyOfRecord", (Cursor, Str, U32, Block, U16), (I32, U16), "") \
  X(GetTableUsage, 3060, "GetTableUsage", (Cursor), (I16, I32, Block), "") \
  X(ToggleMark, 3061, "ToggleMark", (Cursor), (I16), "") \
  X(ClearMarks, 3063, "ClearMarks", (Cursor), (I16), "") \
  X(IsMarked, 3065, "IsMarked", (Cursor, I32), (I16), "") \
  X(GetColumnNo, 3066, "GetColumnNo", (Cursor, Str), (I16), "") \
  X(OpenRelationCursor, 3067, "OpenRelationCursor", (Cursor, U32, Block, Str), (I16), "no image: no 3085 before it, u32 0 and an empty Block (the cursor's current record)") \
  X(SetRelationEntry, 3070, "SetRelationEntry", (Cursor, I32, I32, I32), (I16), "") \
  X(SearchFullText, 3072, "SearchFullText", (Cursor, UpTo<kFullTextSearchSize>, U16), (I32), "the Block is the caller's record, at most 1636 bytes; a shorter one answers -103") \
  X(SetMasterCursor, 3073, "SetMasterCursor", (Cursor, Cursor, I32, ZStr, ZStr), (I16), "") \
  X(ExecuteForCursor, 3069, "ExecuteForCursor", (Cursor, Str, WStr, U32), (I16, Block), "the reply's code block follows the result as a Block") \
  X(MarkIndexRange, 3071, "MarkIndexRange", (Cursor), (I32), "") \
  X(CopyRecord, 3075, "CopyRecord", (Cursor), (I16), "") \
  X(GetRecordSize, 3085, "GetRecordSize", (Cursor), (I16), "") \
  X(GetRecordBuffer, 3086, "GetRecordBuffer", (Cursor, U32), (I16, Block), "") \
  X(PutRecordBuffer, 3088, "PutRecordBuffer", (Cursor, U32, Block), (I16), "") \
  X(DeleteAllRecords, 3089, "DeleteAllRecords", (Cursor), (I16), "") \
  X(GetEnumValueIndex, 3090, "GetEnumValueIndex", (Cursor, I16, U16, Str), (I16), "") \
  X(IsWritable, 3093, "IsWritable", (Cursor), (I16), "") \
  X(GetColumnType, 3094, "GetColumnType", (Cursor, I16), (I16), "") \
  X(SetAutoIncValue, 3096, "SetAutoIncValue", (Cursor, I32), (I16), "") \
  X(IsCursorReady, 3098, "IsCursorReady", (Cursor), (I16), "") \
  X(SetFilterActive, 3100, "SetFilterActive", (Cursor, I16), (I16), "") \
  X(SetMarkOrder, 3108, "SetMarkOrder", (Cursor, Str), (I16), "") \
  X(SetFilter, 3109, "SetFilter", (Cursor, WStr, I16), (I16), "") \
  X(GetSequenceNo, 3110, "GetSequenceNo", (Cursor), (I32), "") \
  X(GotoSequenceNo, 3111, "GotoSequenceNo", (Cursor, I32), (I32), "") \
  X(SortMarks, 3112, "SortMarks", (Cursor, Str), (I16), "") \
  X(GetTableLevel, 3115, "GetTableLevel", (Cursor), (I16), "") \
  X(GetLinkDisplayText, 3116, "GetLinkDisplayText", (Cursor, I16, I32, U16), (I16, WStr), "") \
  X(Resynchronize, 3117, "Resynchronize", (Cursor, I16), (I16), "") \
  X(SetRecordMovedCallback, 3118, "SetRecordMovedCallback", (Cursor, U16), (I16), "ours: u16 cursor, u16 1 (note the moves) or 0; reply i16") \
  X(TakeRecordMoves, 3119, "SetRecordMovedCallback", (Session), (I32, Ints), "ours, sent after each request while a callback is set: u16 sess; reply i32 count, Block of count times i32 server cursor, i32 new, i32 old record number") \
  X(ReadRecords, 3120, "ReadRecords", (Cursor, I16, U32, U32), (I32, U32, Block, Ints), "ours: one round trip for a batch of records (docs/server.md)") \
  X(EditRecordAt, 3121, "EditRecordAt", (Cursor, I32, U32), (I32, Block), "ours: a data set's edit in one round trip (docs/server.md)") \
  X(PostRecordAt, 3122, "PostRecordAt", (Cursor, I32, U32, Block), (I16), "ours: a data set's post in one round trip (docs/server.md)") \
  X(BeginBlobRead, 3500, "BeginBlobRead", (Cursor, I16, I32), (I32, I16), "") \
  X(ReadBlobPiece, 3501, "ReadBlob", (Cursor, U32, U32), (I16, Raw), "") \
  X(ReadBlobEnd, 3502, "ReadBlob", (Cursor), (I16), "") \
  X(WriteBlobBegin, 3503, "WriteBlob", (Cursor, I16, U32), (I16), "") \
  X(WriteBlobPiece, 3504, "WriteBlob", (Cursor, U32, Block), (I16), "") \
  X(WriteBlobEnd, 3505, "WriteBlob", (Cursor), (I16), "") \
  X(FreeStatement, 4010, "FreeStatement", (Statement), (I16), "") \
  X(GetAutoIncValue, 30054, "GetAutoIncValue", (Cursor), (I32), "30054 is kept: a valid u16 id, and both sides are ours")

// clang-format on

enum class TCommand : uint16_t {
// Only the name and the id are used here; the dots swallow the other columns. The id becomes the
// enumerator's value and thus the number sent in the message, so renaming a command leaves the
// protocol alone while changing its id does not. With uint16_t beneath the enum, an id above 65535
// does not compile.
#define CVD_REMOTE_ID(name, id, ...) name = id,
  // The first entry expands to Connect = 1, and the comma after the last one is allowed in an
  // enum. As the ids are written out, an entry's place in the list has no effect on its value:
  // GetIndexInfo, 1033, stands after GetSessionInfo, 1055.
  CVD_REMOTE_COMMANDS(CVD_REMOTE_ID)
#undef CVD_REMOTE_ID
};

namespace wire {

// The fields of Command's request (Args) and reply (Reply).
template <TCommand Command>
struct TLayout;

// The field lists sit in parentheses in the command list so that their commas do not split the
// macro's arguments. Putting CVD_REMOTE_UNPAREN in front of such a list turns it into a macro call
// that drops the parentheses: (Session, I16) becomes TFields<Session, I16>. An entry with a single
// field needs its parentheses too, or the helper's name is left standing in the type.
#define CVD_REMOTE_LAYOUT(name, id, call, args, reply, revision) \
  template <>                                                    \
  struct TLayout<TCommand::name> {                               \
    using Args = TFields<CVD_REMOTE_UNPAREN args>;               \
    using Reply = TFields<CVD_REMOTE_UNPAREN reply>;             \
  };
// It may follow the macro that names it, because a macro's body is expanded where it is used, not
// where it is defined. It must exist before the list is expanded below and may be undefined only
// after that.
#define CVD_REMOTE_UNPAREN(...) __VA_ARGS__
// Makes one specialization for each entry; for Connect, Args is TFields<Str, U16, U16> and Reply
// is TFields<I16>. The general template is only declared, so using the layout of a command that
// has no entry fails to compile. Two entries with the same id fail as well, since they would
// define the same specialization twice. The expansion has to stay inside this namespace, where
// TLayout is declared.
CVD_REMOTE_COMMANDS(CVD_REMOTE_LAYOUT)
#undef CVD_REMOTE_LAYOUT
#undef CVD_REMOTE_UNPAREN

}  // namespace wire

using wire::TLayout;

// The run-time side of a command: a layout is a type and cannot be picked by an id read from a
// message, so what is needed by id is kept here as plain values. CVD_REMOTE_ROW fills the members
// by position. Three of them are string views, so swapping two of those in only one of the two
// places would compile and quietly exchange their contents.
struct TCommandRow {
  TCommand Id;
  // Not a unique key: ReadBlobPiece and ReadBlobEnd both carry "ReadBlob", the three write
  // commands share "WriteBlob", and TakeRecordMoves bears the name of SetRecordMovedCallback. To
  // tell commands apart, use Id.
  std::string_view Call;
  // Comes from the request's fields and is the kind of value TableInForm takes to choose a
  // conversion. For client table 259 and server session 5, LowByte gives 3, while the other branch
  // gives 4 * 256 + 3 = 1027.
  TTableHandleForm TableForm;
  // Empty for a row as it was; else what our layout changes.
  std::string_view OurRevision;
  // The reply's fields in their empty form (wire.h): what a failure sends.
  std::string_view ReplyShape;
};

// The rows keep the order of the command list, which is not sorted by id, so a look-up has to
// scan, as FindCommand does; a binary search would miss commands. The array's size follows from
// the list, and a new command needs an entry there and nothing here. Being constexpr, the table
// requires Form and Shape to be computable at compile time. Being inline, it is one object for the
// whole program, so row pointers from different callers can be compared.
inline constexpr TCommandRow kCommandRows[] = {
#define CVD_REMOTE_ROW(name, id, call, args, reply, revision) \
  {TCommand::name, call, TLayout<TCommand::name>::Args::Form(), revision,   \
   TLayout<TCommand::name>::Reply::Shape()},
    CVD_REMOTE_COMMANDS(CVD_REMOTE_ROW)
#undef CVD_REMOTE_ROW
};

// The row of Id; null for a command this side does not know.
const TCommandRow* FindCommand(uint16_t id) noexcept;

}  // namespace cvd::remote
