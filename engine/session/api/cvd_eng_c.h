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

typedef int32_t (*CvdEng_PasswordCallback)(uint16_t sessionHandle, const char* tableName,
                                           char16_t* passwordBuffer);
typedef int32_t (*CvdEng_ProgressCallback)(int32_t done, int32_t total);

/* frame */
int16_t CvdEng_GetErrorText(int16_t code, char* buffer, int16_t bufferLength);
int16_t CvdEng_GetLastError(int32_t session, int16_t* code, char* buffer, int16_t bufferLength);
int16_t CvdEng_GetErrorLine(int32_t session, char16_t* buffer, int16_t bufferLength);
int16_t CvdEng_GetHighestTableLevel(void);
int16_t CvdEng_GetEngineVersion(void);
int16_t CvdEng_AssignWideBuffer(char16_t** buffer, const char16_t* source);
int32_t CvdEng_GetArrayLength(const void* array);
int16_t CvdEng_AllocArray(void** array, int16_t kind, int32_t count);
int16_t CvdEng_FreeStatement(int32_t statement);

/* sessions */
int16_t CvdEng_OpenSession(const char* location);
int16_t CvdEng_CloseSession(int32_t session);
int16_t CvdEng_GetSessionInfo(int32_t session, uint8_t* settings);
int16_t CvdEng_SetSessionInfo(int32_t session, const uint8_t* settings);
int16_t CvdEng_SetPasswordCallback(int32_t session, CvdEng_PasswordCallback callback);
int16_t CvdEng_SetStorageSizes(int32_t session, int32_t indexPageSize, int32_t blobBlockSize);
int16_t CvdEng_SetSessionOptions(int32_t session, uint8_t optionA, uint8_t optionB,
                                 int32_t lockTimeout);
int16_t CvdEng_SetLogLevel(int32_t session, int16_t level);

/* databases */
int16_t CvdEng_CreateDatabase(int32_t session, int16_t kind, const char* location,
                              int16_t withCatalog, int16_t encryption, const char16_t* key);
int16_t CvdEng_OpenDatabase(int32_t session, const char* location, const char16_t* serverPassword,
                            const char16_t* password, int32_t cacheSizeKB, int16_t options);
int16_t CvdEng_CloseDatabase(int32_t session);
int16_t CvdEng_IsSingleFileDatabase(int32_t session);
int16_t CvdEng_GetDatabaseInfo(int32_t session, uint8_t* info);
int16_t CvdEng_CloseUnusedTables(int32_t session);

/* tables by name */
int16_t CvdEng_OpenTable(int32_t session, const char16_t* name, const char16_t* password,
                         int16_t accessMode, uint8_t remoteFlag, uint8_t openOption);
int16_t CvdEng_FindTable(int32_t session, const char16_t* name);
int16_t CvdEng_TableExists(int32_t session, const char* name);
int32_t CvdEng_GetTableNames(int32_t session, char* buffer, int32_t bufferLength);
int16_t CvdEng_DeleteTable(int32_t session, const char16_t* name, const char16_t* password);
int16_t CvdEng_RenameTable(int32_t session, const char16_t* oldName, const char16_t* newName,
                           const char16_t* password);

/* links */
int16_t CvdEng_SetLinks(int32_t session, const char16_t* links);
int16_t CvdEng_CheckLink(int32_t session, const char* link);
int16_t CvdEng_GetLinks(int32_t session, char16_t* buffer, int16_t bufferLength);
int16_t CvdEng_SetPrimaryTable(int32_t session, int32_t table);
void CvdEng_ScrambleText(char* text);

/* tables */
int16_t CvdEng_CreateTable(int32_t session, const uint8_t* info, const char16_t* key,
                           int16_t fieldCount, const uint8_t* fields, int16_t keyCount,
                           const uint8_t* keys, int16_t checkCount, const uint8_t* checks,
                           int16_t ruleCount, const uint8_t* rules);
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
int16_t CvdEng_GetCheck(int32_t table, int16_t index, uint8_t* check);
int16_t CvdEng_GetForeignKeyCount(int32_t table);
int16_t CvdEng_GetForeignKey(int32_t table, int16_t index, uint8_t* rule);
int16_t CvdEng_GetTableStatistics(int32_t table, uint8_t* statistics);
int16_t CvdEng_GetRelationTableFile(int32_t table, const char* column, char* buffer,
                                    int16_t bufferLength);
int16_t CvdEng_GetRelationTableNames(int32_t table, char* buffer, int16_t bufferLength);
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
int16_t CvdEng_BuildFullTextIndex(int32_t table, uint8_t* description, CvdEng_ProgressCallback progress);
int16_t CvdEng_CreateIndex(int32_t table, const char* name, const char* fields, uint8_t option,
                           int32_t valueA, int32_t valueB);
int16_t CvdEng_DropIndex(int32_t table, const char* name);
int16_t CvdEng_GetLinkInfo(int32_t table, char* masterFields, char* detailFields,
                           int16_t masterLength, int16_t detailLength);
int16_t CvdEng_GetMasterLinkFor(int32_t table, int32_t primaryTable, char* masterFields,
                                char* detailFields, int16_t masterLength, int16_t detailLength);

/* cursor handle lists */
int16_t* CvdEng_NewTableHdlList(int32_t count);
void CvdEng_AddTableHdlListRef(int16_t* list);
void CvdEng_ReleaseTableHdlList(int16_t* list);

#ifdef __cplusplus
}
#endif

#endif /* CVD_ENG_C_H */
