/* The engine's handle API for C clients: the calls of cvd_eng.h as
 * CvdEng_<Name>, with the same handles, widths, results and rules (see
 * there). Arrays of records come as a pointer and a record count; a
 * negative count is refused before anything is read. Wide texts are UTF-16
 * (char16_t). The engine is set up by the program's C++ side
 * (CvdEng::Initialize) before the first call. */
#ifndef CVD_ENG_C_H
#define CVD_ENG_C_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The callback gets the session handle as uint16_t although the calls take int32_t; handle 5
   compares equal in both widths. No capacity comes with passwordBuffer, so the function cannot
   check its own writes against a limit. */
typedef int32_t (*CvdEng_PasswordCallback)(uint16_t sessionHandle, const char* tableName,
                                           char16_t* passwordBuffer);
/* No handle or user pointer is passed, so one function serving two operations cannot tell them
   apart by its arguments. Compute a percentage in 64 bits: done = 30,000,000 times 100 is
   3,000,000,000, beyond the int32_t limit of 2,147,483,647. */
typedef int32_t (*CvdEng_ProgressCallback)(int32_t done, int32_t total);

/* frame */
int16_t CvdEng_GetErrorText(int16_t code, char* buffer, int16_t bufferLength);
/* The session's error arrives through code, while the return value is this call's own answer; keep
   the two in separate variables. */
int16_t CvdEng_GetLastError(int32_t session, int16_t* code, char* buffer, int16_t bufferLength);
/* bufferLength is an int16_t, here and in the other short-text calls, so 32767 is the largest
   length to pass. On common compilers 40000 arrives as -25536 and 65536 as 0. */
int16_t CvdEng_GetErrorLine(int32_t session, char16_t* buffer, int16_t bufferLength);
int16_t CvdEng_GetHighestTableLevel(void);
int16_t CvdEng_GetEngineVersion(void);
/* Takes the address of the caller's pointer, so the call can replace the pointer itself; pass
   &text, not text. */
int16_t CvdEng_AssignWideBuffer(char16_t** buffer, const char16_t* source);
int32_t CvdEng_GetArrayLength(const void* array);
/* C does not convert int16_t** to void** by itself. Receive the array in a void* variable and
   assign that to the typed pointer afterwards. */
int16_t CvdEng_AllocArray(void** array, int16_t kind, int32_t count);
/* Statement, session, table and cursor handles are all plain integers, so the compiler accepts one
   in place of another; the caller has to keep them apart. */
int16_t CvdEng_FreeStatement(int32_t statement);

/* sessions */
int16_t CvdEng_OpenSession(const char* location);
/* CvdEng_OpenSession answers an int16_t that is widened to int32_t here. Keep it in a signed
   variable: -1 stored in a uint16_t would come back as 65535 and no longer look negative. */
int16_t CvdEng_CloseSession(int32_t session);
/* No length accompanies settings, so the call cannot detect a short block; the caller must supply
   room for the whole record. */
int16_t CvdEng_GetSessionInfo(int32_t session, uint8_t* settings);
/* Takes the settings as raw bytes, as CvdEng_GetSessionInfo delivers them. Reading the record
   first, changing the wanted fields and handing it back keeps the other fields at their present
   values. */
int16_t CvdEng_SetSessionInfo(int32_t session, const uint8_t* settings);
int16_t CvdEng_SetPasswordCallback(int32_t session, CvdEng_PasswordCallback callback);
int16_t CvdEng_SetStorageSizes(int32_t session, int32_t indexPageSize, int32_t blobBlockSize);
int16_t CvdEng_SetSessionOptions(int32_t session, uint8_t optionA, uint8_t optionB,
                                 int32_t lockTimeout);
int16_t CvdEng_SetLogLevel(int32_t session, int16_t level);

/* databases */
int16_t CvdEng_CreateDatabase(int32_t session, int16_t kind, const char* location,
                              int16_t withCatalog, int16_t encryption, const char16_t* key);
/* Two passwords stand side by side with the same type, serverPassword first; swapping them
   compiles without a warning. The location is narrow text while both passwords are UTF-16. */
int16_t CvdEng_OpenDatabase(int32_t session, const char* location, const char16_t* serverPassword,
                            const char16_t* password, int32_t cacheSizeKB, int16_t options);
/* Databases have no handle of their own here: closing, information and transactions all address
   the database through its session. */
int16_t CvdEng_CloseDatabase(int32_t session);
int16_t CvdEng_IsSingleFileDatabase(int32_t session);
int16_t CvdEng_GetDatabaseInfo(int32_t session, uint8_t* info);
int16_t CvdEng_CloseUnusedTables(int32_t session);
int16_t CvdEng_StartTransaction(int32_t session);
/* Ends the transaction by session, as there is no transaction handle. commit is 8 bits wide, so a
   masked flag such as 0x100 would arrive as 0; pass a plain 0 or 1. */
int16_t CvdEng_EndTransaction(int32_t session, uint8_t commit);

/* tables by name */
int16_t CvdEng_OpenTable(int32_t session, const char16_t* name, const char16_t* password,
                         int16_t accessMode, uint8_t remoteFlag, uint8_t openOption);
/* The name is UTF-16 here but narrow in CvdEng_TableExists. A cast does not convert: "AB" in
   little-endian UTF-16 is the bytes 41 00 42 00, which a narrow reader takes for "A". */
int16_t CvdEng_FindTable(int32_t session, const char16_t* name);
int16_t CvdEng_TableExists(int32_t session, const char* name);
/* The length is 32 bits wide, unlike in most text calls, so the list of names may use a buffer
   larger than 32767 bytes. */
int32_t CvdEng_GetTableNames(int32_t session, char* buffer, int32_t bufferLength);
int16_t CvdEng_DeleteTable(int32_t session, const char16_t* name, const char16_t* password);
/* The old name comes before the new one, and password has the same type as both, so the compiler
   does not notice a wrong order. */
int16_t CvdEng_RenameTable(int32_t session, const char16_t* oldName, const char16_t* newName,
                           const char16_t* password);

/* links */
int16_t CvdEng_SetLinks(int32_t session, const char16_t* links);
/* Takes narrow text, whereas CvdEng_SetLinks and CvdEng_GetLinks work with UTF-16; convert a link
   before passing it between them. */
int16_t CvdEng_CheckLink(int32_t session, const char* link);
int16_t CvdEng_GetLinks(int32_t session, char16_t* buffer, int16_t bufferLength);
int16_t CvdEng_SetPrimaryTable(int32_t session, int32_t table);
/* The text is writable and nothing is returned, so the result replaces the input. Pass a
   modifiable, terminated array and not a string literal, and keep a copy if the original is still
   needed. */
void CvdEng_ScrambleText(char* text);

/* tables */
int16_t CvdEng_CreateTable(int32_t session, const uint8_t* info, const char16_t* key,
                           int16_t fieldCount, const uint8_t* fields, int16_t keyCount,
                           const uint8_t* keys, int16_t checkCount, const uint8_t* checks,
                           int16_t ruleCount, const uint8_t* rules);
/* Works on a table handle where CvdEng_CreateTable takes a session; the description that follows
   has the same order of arrays. The counts are records, not bytes: three field records are passed
   as 3, whatever their size, although the pointer is to uint8_t. */
int16_t CvdEng_RestructureTable(int32_t table, const uint8_t* info, const char16_t* key,
                                int16_t fieldCount, const uint8_t* fields, int16_t keyCount,
                                const uint8_t* keys, int16_t checkCount, const uint8_t* checks,
                                int16_t ruleCount, const uint8_t* rules,
                                CvdEng_ProgressCallback progress);
int16_t CvdEng_CloseTable(int32_t table);
int16_t CvdEng_ResetAutoInc(int32_t table);
int16_t CvdEng_GetTableInfo(int32_t table, uint8_t* info);
int16_t CvdEng_GetTableName(int32_t table, char* buffer, int16_t bufferLength, uint8_t fullPath);
int32_t CvdEng_GetTableRecordCount(int32_t table);
int16_t CvdEng_GetCheckCount(int32_t table);
/* CvdEng_GetCheckCount gives the number of checks to step through by index. The check buffer has
   no length parameter, so it must hold a complete record. */
int16_t CvdEng_GetCheck(int32_t table, int16_t index, uint8_t* check);
int16_t CvdEng_GetForeignKeyCount(int32_t table);
int16_t CvdEng_GetForeignKey(int32_t table, int16_t index, uint8_t* rule);
int16_t CvdEng_GetTableStatistics(int32_t table, uint8_t* statistics);
int16_t CvdEng_GetRelationTableFile(int32_t table, const char* column, char* buffer,
                                    int16_t bufferLength);
int16_t CvdEng_GetRelationTableNames(int32_t table, char* buffer, int16_t bufferLength);
/* Both tables are int32_t handles: the one that owns the column comes first and the target second,
   and a swap is not caught at compile time. */
int16_t CvdEng_GetRelationColumn(int32_t table, int32_t targetTable, char* buffer,
                                 int16_t bufferLength);
int16_t CvdEng_GetIndexNames(int32_t table, char* buffer, int16_t bufferLength);
int16_t CvdEng_GetIndexFields(int32_t table, const char* name, char* buffer, int16_t bufferLength,
                              uint8_t optionA, uint8_t optionB);
int16_t CvdEng_GetIndexInfo(int32_t table, const char* name, uint8_t* info);
int16_t CvdEng_RebuildIndex(int32_t table, const char* name, CvdEng_ProgressCallback progress);
int16_t CvdEng_GetFullTextIndexCount(int32_t table);
int16_t CvdEng_GetFullTextIndex(int32_t table, int16_t index, uint8_t* description);
int16_t CvdEng_CreateFullTextIndex(int32_t table, const char* name, const char* fields,
                                   const char* wordTable, CvdEng_ProgressCallback progress);
/* Unlike the description records passed to CvdEng_CreateTable, this one is not const, so the call
   may write to it; hand over writable memory. */
int16_t CvdEng_BuildFullTextIndex(int32_t table, uint8_t* description, CvdEng_ProgressCallback progress);
int16_t CvdEng_CreateIndex(int32_t table, const char* name, const char* fields, uint8_t option,
                           int32_t valueA, int32_t valueB);
int16_t CvdEng_DropIndex(int32_t table, const char* name);
/* Both buffers come first and both lengths after them, so masterLength belongs to the first buffer
   and detailLength to the second. */
int16_t CvdEng_GetLinkInfo(int32_t table, char* masterFields, char* detailFields,
                           int16_t masterLength, int16_t detailLength);
int16_t CvdEng_GetMasterLinkFor(int32_t table, int32_t primaryTable, char* masterFields,
                                char* detailFields, int16_t masterLength, int16_t detailLength);

/* cursor handle lists */
int16_t* CvdEng_NewTableHdlList(int32_t count);
/* Lists are shared by reference rather than copied: whoever adds a reference owes one
   CvdEng_ReleaseTableHdlList for it. */
void CvdEng_AddTableHdlListRef(int16_t* list);
/* The pointer is passed by value, so the caller's variable still holds the old address afterwards;
   do not use it once your own reference is released. */
void CvdEng_ReleaseTableHdlList(int16_t* list);

/* cursors: every buffer comes with its length in bytes (records: in
 * numbers); a negative length, or a null buffer with a length above 0,
 * answers -103 before anything is read or written. */
typedef void (*CvdEng_RecordMovedCallback)(int32_t session, int32_t cursor, int32_t newNo,
                                           int32_t oldNo);
int16_t CvdEng_OpenCursor(int32_t table, const char* name);
int16_t CvdEng_CloseCursor(int32_t cursor);
int16_t CvdEng_GetCursorTable(int32_t cursor);
/* The callback receives session and cursor along with the new and old record numbers, so one
   function can serve several cursors. */
int16_t CvdEng_SetRecordMovedCallback(int32_t cursor, CvdEng_RecordMovedCallback callback);
/* The answer is 32 bits wide, as in the other moving calls. Stored in an int16_t like a status,
   70000 would become 4464 on common compilers. */
int32_t CvdEng_FirstRecord(int32_t cursor);
int32_t CvdEng_LastRecord(int32_t cursor);
/* distance is signed, so -3 and 3 express opposite directions from the current record. */
int32_t CvdEng_MoveBy(int32_t cursor, int32_t distance);
int32_t CvdEng_GotoRecord(int32_t cursor, int32_t recordNo);
int32_t CvdEng_GetRecordNo(int32_t cursor);
int32_t CvdEng_GetSequenceNo(int32_t cursor);
/* Takes a sequence position, the counterpart of CvdEng_GetSequenceNo. Do not feed it a number from
   CvdEng_GetRecordNo, which belongs with CvdEng_GotoRecord. */
int32_t CvdEng_GotoSequenceNo(int32_t cursor, int32_t position);
int32_t CvdEng_GetRecordCount(int32_t cursor);
int16_t CvdEng_CompareRecords(int32_t cursor, const char* indexName, int32_t recordA,
                              int32_t recordB);
int16_t CvdEng_Resynchronize(int32_t cursor, uint8_t reload);
int16_t CvdEng_IsCursorReady(int32_t cursor);
int16_t CvdEng_SetIndex(int32_t cursor, const char* name, uint8_t keepMarks);
int16_t CvdEng_GetIndexName(int32_t cursor, char* buffer, int16_t bufferLength);
int16_t CvdEng_GetIndexNo(int32_t cursor);
int16_t CvdEng_SetFilter(int32_t cursor, const char16_t* condition, int16_t options);
int16_t CvdEng_GetColumnCount(int32_t cursor);
int16_t CvdEng_GetColumnType(int32_t cursor, int16_t column);
int16_t CvdEng_GetColumnDef(int32_t cursor, int16_t column, uint8_t* field);
int16_t CvdEng_GetColumnNo(int32_t cursor, const char* name);
int32_t CvdEng_GetEnumValueIndex(int32_t cursor, int16_t column, const char* value);
int16_t CvdEng_GetTableLevel(int32_t cursor);
int16_t CvdEng_IsWritable(int32_t cursor);
/* Ask for this before allocating an image. For CvdEng_ReadRecords multiply it by the count: 10
   records of 200 bytes need a length of 2000. */
int32_t CvdEng_GetRecordSize(int32_t cursor);
int16_t CvdEng_GetRecordBuffer(int32_t cursor, uint8_t* buffer, int32_t length);
int16_t CvdEng_PutRecordBuffer(int32_t cursor, const uint8_t* buffer, int32_t length);
int16_t CvdEng_GetRecordText(int32_t cursor, char* buffer, int16_t bufferLength);
/* Images: Length bytes for Count record images; RecordNos: null or Count
   numbers. Start 0 current, 1 next, 2 prior, 3 first, 4 last. */
int32_t CvdEng_ReadRecords(int32_t cursor, int16_t start, int32_t count, uint8_t* images,
                           int32_t length, int32_t* recordNos);
/* Image: Length bytes, at least the record size. */
int32_t CvdEng_EditRecordAt(int32_t cursor, int32_t recordNo, uint8_t* image, int32_t length);
/* The number names the record explicitly, and image is const, so the caller's block stays as it
   was. length is in bytes, as in CvdEng_EditRecordAt, which fills such an image. */
int16_t CvdEng_PostRecordAt(int32_t cursor, int32_t recordNo, const uint8_t* image, int32_t length);
int32_t CvdEng_GetAutoIncValue(int32_t cursor);
int16_t CvdEng_SetAutoIncValue(int32_t cursor, int32_t value);
/* Usage: a TCvdTableUsage record (276,028 bytes). */
int16_t CvdEng_GetTableUsage(int32_t cursor, uint8_t* usage, int32_t length);
int16_t CvdEng_NewRecord(int32_t cursor);
int16_t CvdEng_CopyRecord(int32_t cursor);
int16_t CvdEng_NewLinkedRecord(int32_t cursor, int32_t master);
/* Completes a record begun with CvdEng_NewRecord, CvdEng_CopyRecord or CvdEng_NewLinkedRecord;
   CvdEng_CancelNewRecord is the way to drop it instead. */
int16_t CvdEng_PostNewRecord(int32_t cursor);
int16_t CvdEng_CancelNewRecord(int32_t cursor);
int16_t CvdEng_EditRecord(int32_t cursor);
/* Ends an edit begun with CvdEng_EditRecord by storing it, while CvdEng_CancelEdit gives it up.
   New records have their own pair of calls. */
int16_t CvdEng_PostEdit(int32_t cursor);
int16_t CvdEng_CancelEdit(int32_t cursor);
int16_t CvdEng_DeleteRecord(int32_t cursor);
int16_t CvdEng_DeleteAllRecords(int32_t cursor);

/* marks, searches and contents */
int16_t CvdEng_MarkRecords(int32_t cursor, const int32_t* records, int32_t count);
/* Copies at most Capacity marks; answers the live count. */
int32_t CvdEng_GetMarks(int32_t cursor, int32_t* records, int32_t capacity);
/* Use it to size the array for CvdEng_GetMarks. With 25 marks and a capacity of 10 that call fills
   10 entries yet answers 25, so a loop over the array must stop at the smaller number. */
int32_t CvdEng_GetMarkCount(int32_t cursor);
int16_t CvdEng_IsMarked(int32_t cursor, int32_t recordNo);
int16_t CvdEng_ToggleMark(int32_t cursor);
int16_t CvdEng_ClearMarks(int32_t cursor);
int32_t CvdEng_MarkByCondition(int32_t cursor, const char16_t* condition, int16_t mode,
                               CvdEng_ProgressCallback progress);
int32_t CvdEng_MarkIndexRange(int32_t cursor, CvdEng_ProgressCallback progress);
int16_t CvdEng_SortMarks(int32_t cursor, const char* keyExpression);
int16_t CvdEng_SetMarkOrder(int32_t cursor, const char* indexName);
int16_t CvdEng_LocateMarkedRecord(int32_t cursor, int32_t direction, uint8_t fromEnd);
int16_t CvdEng_SetFilterActive(int32_t cursor, uint8_t active);
/* Whether a callback is present is passed separately from the pointer, so keep the two in step: a
   null progress goes with callbackGiven 0. */
int16_t CvdEng_DeleteMarkedRecords(int32_t cursor, CvdEng_ProgressCallback progress,
                                   uint8_t callbackGiven);
/* exact points to a single byte that is written apart from the 32-bit answer; passing the address
   of an int would leave its other bytes unset. */
int32_t CvdEng_FindKey(int32_t cursor, const char* indexName, const char16_t* key, uint8_t* exact);
int32_t CvdEng_FindKeyOfRecord(int32_t cursor, const char* indexName, const uint8_t* image,
                               int32_t length, uint8_t* exact);
int16_t CvdEng_FullTextSearch(int32_t cursor, const char* indexName, const char16_t* text,
                              int16_t mode);
/* column is int32_t here but int16_t in the other column calls, and found is a 16-bit result where
   CvdEng_FindKey uses one byte. */
int32_t CvdEng_FindLinkedRecord(int32_t cursor, int32_t column, const char16_t* key,
                                int16_t* found);
int16_t CvdEng_GetLinkDisplayText(int32_t cursor, int16_t column, int32_t recordId,
                                  char16_t* buffer, int16_t bufferLength);
/* Search: a 1636-byte full-text search record (length: its size, -103 when
   shorter). Image: null, or a record image of Length bytes. */
int32_t CvdEng_SearchFullText(int32_t cursor, const uint8_t* search, int32_t length,
                              uint8_t option, int32_t reserved);
int16_t CvdEng_OpenRelationCursor(int32_t cursor, const uint8_t* image, int32_t length,
                                  const char* column);
/* Three record ids of the same type follow the cursor in the order source, old target, new target;
   a mix-up compiles silently. */
int16_t CvdEng_SetRelationEntry(int32_t cursor, int32_t sourceId, int32_t oldTarget,
                                int32_t newTarget);
/* The detail fields come before the master fields, the reverse of CvdEng_GetLinkInfo. Since both
   are const char*, carrying that call's order over would link the wrong sides without a compiler
   message. */
int16_t CvdEng_SetMasterCursor(int32_t cursor, int32_t master, int32_t option,
                               const char* detailFields, const char* masterFields);
/* Selects the column for reading. CvdEng_ReadBlob names no column, so this call has to come first
   on the same cursor. */
int32_t CvdEng_BeginBlobRead(int32_t cursor, int16_t column, int32_t flags, int16_t* blobType);
int16_t CvdEng_ReadBlob(int32_t cursor, uint8_t* buffer, int32_t length);
/* Names its column itself and so needs no CvdEng_BeginBlobRead before it; length counts bytes. */
int16_t CvdEng_WriteBlob(int32_t cursor, int16_t column, const uint8_t* buffer, int32_t length);

/* the engine language */
int16_t CvdEng_GetBuiltinWordCount(uint8_t group);
int16_t CvdEng_GetBuiltinWord(uint8_t group, int16_t index, char* buffer, int16_t bufferLength,
                              int32_t* info);
/* Code: a block of Capacity bytes that receives the code's 32-bit length
   and the code; Cursors: a list of CvdEng_NewTableHdlList or null. */
int16_t CvdEng_ExecuteStatements(int32_t session, int16_t classId, int16_t* cursors,
                                 uint8_t* code, int32_t capacity, const char16_t* text);
/* The cursor list precedes classId here, while CvdEng_ExecuteStatements has classId first. With 0
   for both, a wrong order can compile unnoticed, because 0 is also a null pointer. */
int16_t CvdEng_EvaluateExpression(int32_t session, int16_t* cursors, int16_t classId,
                                  uint8_t* code, int32_t capacity, const char16_t* text);
/* The cursor stands in for session, class id and cursor list. The block again starts with the
   32-bit length, so a capacity of 104 leaves room for 100 bytes of code. */
int16_t CvdEng_ExecuteForCursor(int32_t cursor, uint8_t* code, int32_t capacity,
                                const char16_t* text);
int16_t CvdEng_CheckExpression(int32_t cursor, const char16_t* text);
int16_t CvdEng_AssignColumns(int32_t cursor, const char* text);
/* condition and assignment are both narrow texts, condition first; exchanging them is not caught
   by the compiler. */
int16_t CvdEng_ReplaceValues(int32_t cursor, const char* condition, const char* assignment,
                             CvdEng_ProgressCallback progress, uint8_t option);
/* The value is given as expression text, so even a number is passed as a string, such as "5". */
int16_t CvdEng_SetVariable(int32_t session, const char* name, const char* expression);

/* imports and exports; Mapping: a counted array of 16-bit entries */
int32_t CvdEng_ExportToCvdTable(int32_t cursor, const char* file, const int16_t* mapping,
                                const char* filter, CvdEng_ProgressCallback progress);
/* mapping has no count parameter, so the array must carry its own count; a bare C array of int16_t
   does not. */
int32_t CvdEng_ExportToText(int32_t cursor, const char* file, char quote, char separator,
                            uint8_t columnNames, uint8_t charSet, const int16_t* mapping,
                            const char* filter, CvdEng_ProgressCallback progress);
int32_t CvdEng_ExportToDBase(int32_t cursor, const char* file, uint8_t charSet,
                             const int16_t* mapping, const char* filter,
                             CvdEng_ProgressCallback progress);
int32_t CvdEng_ExportToXml(int32_t cursor, const char* file, const int16_t* mapping,
                           const char* filter, CvdEng_ProgressCallback progress);
/* The number of errors comes back through errorCount, apart from the 32-bit answer; look at both
   after an import. */
int32_t CvdEng_ImportFromCvdTable(int32_t cursor, const char* file, int32_t unusedA,
                                  int32_t unusedB, int16_t mode, const int16_t* mapping,
                                  const char* filter, int32_t unusedC, uint8_t keepAutoInc,
                                  CvdEng_ProgressCallback progress, int32_t* errorCount);
/* mode stands between file and quote, where CvdEng_ExportToText has no such parameter. The small
   integer types convert into each other silently, so an argument list copied from the export needs
   care. */
int32_t CvdEng_ImportFromText(int32_t cursor, const char* file, int16_t mode, char quote,
                              char separator, uint8_t columnNames, uint8_t charSet,
                              const int16_t* mapping, const char* filter, int32_t unused,
                              uint8_t keepAutoInc, CvdEng_ProgressCallback progress,
                              int32_t* errorCount);
/* mode follows file directly, as in the text import, but CvdEng_ImportFromCvdTable has two further
   integers before it. */
int32_t CvdEng_ImportFromDBase(int32_t cursor, const char* file, int16_t mode, uint8_t charSet,
                               const int16_t* mapping, const char* filter, int32_t unused,
                               uint8_t keepAutoInc, CvdEng_ProgressCallback progress,
                               int32_t* errorCount);

#ifdef __cplusplus
}
#endif

#endif /* CVD_ENG_C_H */
