// The C surface of the handle API: each CvdEng_<Name> hands over to
// CvdEng::<Name>. Record arrays arrive as pointer and count; a negative
// count, or a count without records, is refused here before anything is
// read.
#include "engine/session/api/cvd_eng_c.h"

#include <span>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/record/definition_records.h"

using namespace cvd;

namespace {

// The records of a C array as bytes; false for a negative count or a null
// array with records.
bool RecordBytes(const uint8_t* records, int16_t count, size_t size,
                 std::span<const uint8_t>& bytes) {
  if (count < 0 || (records == nullptr && count > 0)) return false;
  bytes = records == nullptr ? std::span<const uint8_t>()
                             : std::span<const uint8_t>(records, size * static_cast<size_t>(count));
  return true;
}

struct TCRecords {
  std::span<const uint8_t> Fields, Keys, Checks, Rules;
  bool Read(int16_t fieldCount, const uint8_t* fields, int16_t keyCount, const uint8_t* keys,
            int16_t checkCount, const uint8_t* checks, int16_t ruleCount, const uint8_t* rules) {
    return RecordBytes(fields, fieldCount, kFieldSpecSize, Fields) &&
           RecordBytes(keys, keyCount, kKeySpecSize, Keys) &&
           RecordBytes(checks, checkCount, kCheckSpecSize, Checks) &&
           RecordBytes(rules, ruleCount, kIntegrityRuleSpecSize, Rules);
  }
};

}  // namespace

extern "C" {

int16_t CvdEng_GetErrorText(int16_t code, char* buffer, int16_t bufferLength) {
  return CvdEng::GetErrorText(code, buffer, bufferLength);
}
int16_t CvdEng_GetLastError(int32_t session, int16_t* code, char* buffer, int16_t bufferLength) {
  int16_t kept = 0;
  const int16_t r = CvdEng::GetLastError(session, kept, buffer, bufferLength);
  if (code != nullptr) *code = kept;
  return r;
}
int16_t CvdEng_GetErrorLine(int32_t session, char16_t* buffer, int16_t bufferLength) {
  return CvdEng::GetErrorLine(session, buffer, bufferLength);
}
int16_t CvdEng_GetHighestTableLevel(void) { return CvdEng::GetHighestTableLevel(); }
int16_t CvdEng_GetEngineVersion(void) { return CvdEng::GetEngineVersion(); }
int16_t CvdEng_AssignWideBuffer(char16_t** buffer, const char16_t* source) {
  if (buffer == nullptr) return kApiBufferTooSmall;
  return CvdEng::AssignWideBuffer(*buffer, source);
}
int32_t CvdEng_GetArrayLength(const void* array) { return CvdEng::GetArrayLength(array); }
int16_t CvdEng_AllocArray(void** array, int16_t kind, int32_t count) {
  if (array == nullptr) return kApiBufferTooSmall;
  return CvdEng::AllocArray(*array, kind, count);
}
int16_t CvdEng_FreeStatement(int32_t statement) { return CvdEng::FreeStatement(statement); }

int16_t CvdEng_OpenSession(const char* location) { return CvdEng::OpenSession(location); }
int16_t CvdEng_CloseSession(int32_t session) { return CvdEng::CloseSession(session); }
int16_t CvdEng_GetSessionInfo(int32_t session, uint8_t* settings) {
  return CvdEng::GetSessionInfo(session, settings);
}
int16_t CvdEng_SetSessionInfo(int32_t session, const uint8_t* settings) {
  return CvdEng::SetSessionInfo(session, settings);
}
int16_t CvdEng_SetPasswordCallback(int32_t session, CvdEng_PasswordCallback callback) {
  return CvdEng::SetPasswordCallback(session, callback);
}
int16_t CvdEng_SetStorageSizes(int32_t session, int32_t indexPageSize, int32_t blobBlockSize) {
  return CvdEng::SetStorageSizes(session, indexPageSize, blobBlockSize);
}
int16_t CvdEng_SetSessionOptions(int32_t session, uint8_t optionA, uint8_t optionB,
                                 int32_t lockTimeout) {
  return CvdEng::SetSessionOptions(session, optionA, optionB, lockTimeout);
}
int16_t CvdEng_SetLogLevel(int32_t session, int16_t level) {
  return CvdEng::SetLogLevel(session, level);
}

int16_t CvdEng_CreateDatabase(int32_t session, int16_t kind, const char* location,
                              int16_t withCatalog, int16_t encryption, const char16_t* key) {
  return CvdEng::CreateDatabase(session, kind, location, withCatalog, encryption, key);
}
int16_t CvdEng_OpenDatabase(int32_t session, const char* location, const char16_t* serverPassword,
                            const char16_t* password, int32_t cacheSizeKB, int16_t options) {
  return CvdEng::OpenDatabase(session, location, serverPassword, password, cacheSizeKB, options);
}
int16_t CvdEng_CloseDatabase(int32_t session) { return CvdEng::CloseDatabase(session); }
int16_t CvdEng_IsSingleFileDatabase(int32_t session) {
  return CvdEng::IsSingleFileDatabase(session);
}
int16_t CvdEng_GetDatabaseInfo(int32_t session, uint8_t* info) {
  return CvdEng::GetDatabaseInfo(session, info);
}
int16_t CvdEng_CloseUnusedTables(int32_t session) { return CvdEng::CloseUnusedTables(session); }

int16_t CvdEng_OpenTable(int32_t session, const char16_t* name, const char16_t* password,
                         int16_t accessMode, uint8_t remoteFlag, uint8_t openOption) {
  return CvdEng::OpenTable(session, name, password, accessMode, remoteFlag, openOption);
}
int16_t CvdEng_FindTable(int32_t session, const char16_t* name) {
  return CvdEng::FindTable(session, name);
}
int16_t CvdEng_TableExists(int32_t session, const char* name) {
  return CvdEng::TableExists(session, name);
}
int32_t CvdEng_GetTableNames(int32_t session, char* buffer, int32_t bufferLength) {
  return CvdEng::GetTableNames(session, buffer, bufferLength);
}
int16_t CvdEng_DeleteTable(int32_t session, const char16_t* name, const char16_t* password) {
  return CvdEng::DeleteTable(session, name, password);
}
int16_t CvdEng_RenameTable(int32_t session, const char16_t* oldName, const char16_t* newName,
                           const char16_t* password) {
  return CvdEng::RenameTable(session, oldName, newName, password);
}

int16_t CvdEng_SetLinks(int32_t session, const char16_t* links) {
  return CvdEng::SetLinks(session, links);
}
int16_t CvdEng_CheckLink(int32_t session, const char* link) {
  return CvdEng::CheckLink(session, link);
}
int16_t CvdEng_GetLinks(int32_t session, char16_t* buffer, int16_t bufferLength) {
  return CvdEng::GetLinks(session, buffer, bufferLength);
}
int16_t CvdEng_SetPrimaryTable(int32_t session, int32_t table) {
  return CvdEng::SetPrimaryTable(session, table);
}
void CvdEng_ScrambleText(char* text) { CvdEng::ScrambleText(text); }

int16_t CvdEng_CreateTable(int32_t session, const uint8_t* info, const char16_t* key,
                           int16_t fieldCount, const uint8_t* fields, int16_t keyCount,
                           const uint8_t* keys, int16_t checkCount, const uint8_t* checks,
                           int16_t ruleCount, const uint8_t* rules) {
  TCRecords r;
  if (!r.Read(fieldCount, fields, keyCount, keys, checkCount, checks, ruleCount, rules))
    return kApiCannotCreateTable;
  return CvdEng::CreateTable(session, info, key, r.Fields, r.Keys, r.Checks, r.Rules);
}
int16_t CvdEng_RestructureTable(int32_t table, const uint8_t* info, const char16_t* key,
                                int16_t fieldCount, const uint8_t* fields, int16_t keyCount,
                                const uint8_t* keys, int16_t checkCount, const uint8_t* checks,
                                int16_t ruleCount, const uint8_t* rules,
                                CvdEng_ProgressCallback progress) {
  TCRecords r;
  if (!r.Read(fieldCount, fields, keyCount, keys, checkCount, checks, ruleCount, rules))
    return kApiRestructureFailed;
  return CvdEng::RestructureTable(table, info, key, r.Fields, r.Keys, r.Checks, r.Rules, progress);
}
int16_t CvdEng_CloseTable(int32_t table) { return CvdEng::CloseTable(table); }
int16_t CvdEng_ResetAutoInc(int32_t table) { return CvdEng::ResetAutoInc(table); }
int16_t CvdEng_GetTableInfo(int32_t table, uint8_t* info) {
  return CvdEng::GetTableInfo(table, info);
}
int16_t CvdEng_GetTableName(int32_t table, char* buffer, int16_t bufferLength, uint8_t fullPath) {
  return CvdEng::GetTableName(table, buffer, bufferLength, fullPath);
}
int32_t CvdEng_GetTableRecordCount(int32_t table) { return CvdEng::GetTableRecordCount(table); }
int16_t CvdEng_GetCheckCount(int32_t table) { return CvdEng::GetCheckCount(table); }
int16_t CvdEng_GetCheck(int32_t table, int16_t index, uint8_t* check) {
  return CvdEng::GetCheck(table, index, check);
}
int16_t CvdEng_GetForeignKeyCount(int32_t table) { return CvdEng::GetForeignKeyCount(table); }
int16_t CvdEng_GetForeignKey(int32_t table, int16_t index, uint8_t* rule) {
  return CvdEng::GetForeignKey(table, index, rule);
}
int16_t CvdEng_GetTableStatistics(int32_t table, uint8_t* statistics) {
  return CvdEng::GetTableStatistics(table, statistics);
}
int16_t CvdEng_GetRelationTableFile(int32_t table, const char* column, char* buffer,
                                    int16_t bufferLength) {
  return CvdEng::GetRelationTableFile(table, column, buffer, bufferLength);
}
int16_t CvdEng_GetRelationTableNames(int32_t table, char* buffer, int16_t bufferLength) {
  return CvdEng::GetRelationTableNames(table, buffer, bufferLength);
}
int16_t CvdEng_GetRelationColumn(int32_t table, int32_t targetTable, char* buffer,
                                 int16_t bufferLength) {
  return CvdEng::GetRelationColumn(table, targetTable, buffer, bufferLength);
}
int16_t CvdEng_GetIndexFields(int32_t table, const char* name, char* buffer, int16_t bufferLength,
                              uint8_t optionA, uint8_t optionB) {
  return CvdEng::GetIndexFields(table, name, buffer, bufferLength, optionA, optionB);
}
int16_t CvdEng_GetIndexInfo(int32_t table, const char* name, uint8_t* info) {
  return CvdEng::GetIndexInfo(table, name, info);
}
int16_t CvdEng_RebuildIndex(int32_t table, const char* name, CvdEng_ProgressCallback progress) {
  return CvdEng::RebuildIndex(table, name, progress);
}
int16_t CvdEng_GetFullTextIndexCount(int32_t table) { return CvdEng::GetFullTextIndexCount(table); }
int16_t CvdEng_GetFullTextIndex(int32_t table, int16_t index, uint8_t* description) {
  return CvdEng::GetFullTextIndex(table, index, description);
}
int16_t CvdEng_CreateFullTextIndex(int32_t table, const char* name, const char* fields,
                                   const char* wordTable, CvdEng_ProgressCallback progress) {
  return CvdEng::CreateFullTextIndex(table, name, fields, wordTable, progress);
}
int16_t CvdEng_BuildFullTextIndex(int32_t table, uint8_t* description, CvdEng_ProgressCallback progress) {
  return CvdEng::BuildFullTextIndex(table, description, progress);
}
int16_t CvdEng_GetIndexNames(int32_t table, char* buffer, int16_t bufferLength) {
  return CvdEng::GetIndexNames(table, buffer, bufferLength);
}
int16_t CvdEng_CreateIndex(int32_t table, const char* name, const char* fields, uint8_t option,
                           int32_t valueA, int32_t valueB) {
  return CvdEng::CreateIndex(table, name, fields, option, valueA, valueB);
}
int16_t CvdEng_DropIndex(int32_t table, const char* name) { return CvdEng::DropIndex(table, name); }
int16_t CvdEng_GetLinkInfo(int32_t table, char* masterFields, char* detailFields,
                           int16_t masterLength, int16_t detailLength) {
  return CvdEng::GetLinkInfo(table, masterFields, detailFields, masterLength, detailLength);
}
int16_t CvdEng_GetMasterLinkFor(int32_t table, int32_t primaryTable, char* masterFields,
                                char* detailFields, int16_t masterLength, int16_t detailLength) {
  return CvdEng::GetMasterLinkFor(table, primaryTable, masterFields, detailFields, masterLength,
                                  detailLength);
}

int16_t* CvdEng_NewTableHdlList(int32_t count) { return CvdEng::NewTableHdlList(count); }
void CvdEng_AddTableHdlListRef(int16_t* list) { CvdEng::AddTableHdlListRef(list); }
void CvdEng_ReleaseTableHdlList(int16_t* list) { CvdEng::ReleaseTableHdlList(list); }

}  // extern "C"
