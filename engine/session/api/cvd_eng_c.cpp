// The C surface of the handle API: each CvdEng_<Name> hands over to
// CvdEng::<Name>. Record arrays arrive as pointer and count; a negative
// count, or a count without records, is refused here before anything is
// read.
#include "engine/session/api/cvd_eng_c.h"

#include <memory>
#include <span>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/api/api_usage.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/record/definition_records.h"

using namespace cvd;

namespace {

// The records of a C array as bytes; false for a negative count or a null
// array with records.
bool RecordBytes(const uint8_t* records, int16_t count, size_t size,
                 std::span<const uint8_t>& bytes) {
  // The sign test matters because line order puts it ahead of the cast: a count of -1 turned into
  // size_t would become an enormous length. A null array passes only with a count of 0, so 3
  // records with a null pointer are refused, while 0 with null is a legal empty array. On refusal
  // the output span is left as it was.
  if (count < 0 || (records == nullptr && count > 0)) return false;
  // Size is already a size_t, so the product is worked out in that width and not in int16_t; the
  // largest count, 32767, cannot wrap at 16 bits. The span only views the caller's memory: 4
  // records of 100 bytes would give a 400-byte view.
  bytes = records == nullptr ? std::span<const uint8_t>()
                             : std::span<const uint8_t>(records, size * static_cast<size_t>(count));
  // A true result covers both real records and the empty span, so callers that care about the
  // difference must look at the size.
  return true;
}

// Holds the four record arrays of a table definition as byte views. Nothing is copied or owned, so
// the caller's arrays must stay alive and unchanged until the engine call that receives these
// spans has returned.
struct TCRecords {
  std::span<const uint8_t> Fields, Keys, Checks, Rules;
  // Both table definition calls take their counts and pointers in this same order, which lets them
  // share one reader. Counts are in records, not bytes; the caller must supply whole records of
  // the matching size laid end to end.
  bool Read(int16_t fieldCount, const uint8_t* fields, int16_t keyCount, const uint8_t* keys,
            int16_t checkCount, const uint8_t* checks, int16_t ruleCount, const uint8_t* rules) {
    // The chain stops at the first array refused: with valid fields and a bad key count, Fields is
    // filled while Keys, Checks and Rules are still empty. A false result therefore leaves a
    // partial set, and both callers return without using it. Each count must be paired with the
    // size constant of its own record type, or the byte length of the view is wrong.
    return RecordBytes(fields, fieldCount, kFieldSpecSize, Fields) &&
           RecordBytes(keys, keyCount, kKeySpecSize, Keys) &&
           RecordBytes(checks, checkCount, kCheckSpecSize, Checks) &&
           RecordBytes(rules, ruleCount, kIntegrityRuleSpecSize, Rules);
  }
};

// A caller's buffer of Length elements; false for a negative length or a
// null buffer with elements.
template <class T>
bool CallerSpan(T* data, int32_t length, std::span<T>& span) {
  // Same rule as for record arrays, but length counts elements of T and is 32 bits wide. The test
  // has to precede the cast below, since a negative length would otherwise become a huge size_t.
  // On failure span is not assigned.
  if (length < 0 || (data == nullptr && length > 0)) return false;
  // T is deduced from both the pointer and the span and the two must agree, so a const buffer
  // needs a local span of const elements. For int32_t, a length of 3 describes 12 bytes, not 3.
  span = data == nullptr ? std::span<T>() : std::span<T>(data, static_cast<size_t>(length));
  return true;
}

}  // namespace

extern "C" {

// Takes an error code and no session, so it can be called with a code from any call here,
// including one that was refused before it reached the engine.
int16_t CvdEng_GetErrorText(int16_t code, char* buffer, int16_t bufferLength) {
  return CvdEng::GetErrorText(code, buffer, bufferLength);
}
// The engine call fills a reference, which cannot be null, so a local stands in for it. That makes
// code optional: a caller who wants only the text passes null and still gets the buffer filled by
// the call and its result.
int16_t CvdEng_GetLastError(int32_t session, int16_t* code, char* buffer, int16_t bufferLength) {
  int16_t kept = 0;
  const int16_t r = CvdEng::GetLastError(session, kept, buffer, bufferLength);
  // Copied whatever r says. If the engine call fails without setting the value, the caller reads
  // the 0 that kept started with, not what was in *code before.
  if (code != nullptr) *code = kept;
  return r;
}
int16_t CvdEng_GetErrorLine(int32_t session, char16_t* buffer, int16_t bufferLength) {
  return CvdEng::GetErrorLine(session, buffer, bufferLength);
}
int16_t CvdEng_GetHighestTableLevel(void) { return CvdEng::GetHighestTableLevel(); }
int16_t CvdEng_GetEngineVersion(void) { return CvdEng::GetEngineVersion(); }
int16_t CvdEng_AssignWideBuffer(char16_t** buffer, const char16_t* source) {
  // Tests the address of the caller's pointer, because the next line dereferences it. The pointer
  // stored there may itself be null and is handed on like that, as is source.
  if (buffer == nullptr) return kApiBufferTooSmall;
  return CvdEng::AssignWideBuffer(*buffer, source);
}
int32_t CvdEng_GetArrayLength(const void* array) { return CvdEng::GetArrayLength(array); }
int16_t CvdEng_AllocArray(void** array, int16_t kind, int32_t count) {
  // Only the address that is to hold the array is tested before it is dereferenced; kind and count
  // reach the engine as given, with no range applied in this wrapper.
  if (array == nullptr) return kApiBufferTooSmall;
  return CvdEng::AllocArray(*array, kind, count);
}
int16_t CvdEng_FreeStatement(int32_t statement) { return CvdEng::FreeStatement(statement); }

// The result is 16 bits wide while the session parameters are 32. Widening int16_t to int32_t
// keeps the value and the sign, so a caller may store the result in an int32_t and still test it
// for a negative value.
int16_t CvdEng_OpenSession(const char* location) { return CvdEng::OpenSession(location); }
int16_t CvdEng_CloseSession(int32_t session) { return CvdEng::CloseSession(session); }
// The settings block comes without a length, so its size is an agreement between caller and
// engine; the same holds for the other info and settings blocks in this API that are passed as a
// bare uint8_t pointer.
int16_t CvdEng_GetSessionInfo(int32_t session, uint8_t* settings) {
  return CvdEng::GetSessionInfo(session, settings);
}
int16_t CvdEng_SetSessionInfo(int32_t session, const uint8_t* settings) {
  return CvdEng::SetSessionInfo(session, settings);
}
// The function pointer is passed straight through with no adapter around it, so the engine calls
// the C function itself, and the callback type must stay the one the engine method accepts.
int16_t CvdEng_SetPasswordCallback(int32_t session, CvdEng_PasswordCallback callback) {
  return CvdEng::SetPasswordCallback(session, callback);
}
int16_t CvdEng_SetStorageSizes(int32_t session, int32_t indexPageSize, int32_t blobBlockSize) {
  return CvdEng::SetStorageSizes(session, indexPageSize, blobBlockSize);
}
// The flag bytes go on exactly as received and are not reduced to 0 or 1, so a value such as 2
// arrives in the engine as 2. This holds for the other uint8_t options too.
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
// Two passwords of the same type stand side by side, the server's first. Swapping them here would
// still compile, so the order has to be kept by hand in step with the engine method.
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
int16_t CvdEng_StartTransaction(int32_t session) { return CvdEng::StartTransaction(session); }
// Commit and rollback share this one entry: the commit byte decides, and it is forwarded without
// being normalised.
int16_t CvdEng_EndTransaction(int32_t session, uint8_t commit) {
  return CvdEng::EndTransaction(session, commit);
}

int16_t CvdEng_OpenTable(int32_t session, const char16_t* name, const char16_t* password,
                         int16_t accessMode, uint8_t remoteFlag, uint8_t openOption) {
  return CvdEng::OpenTable(session, name, password, accessMode, remoteFlag, openOption);
}
int16_t CvdEng_FindTable(int32_t session, const char16_t* name) {
  return CvdEng::FindTable(session, name);
}
// The name is char text here but char16_t in the neighbouring FindTable, and no wrapper converts
// between the two. Changing the character type of one parameter is a change to the C interface,
// not a local matter.
int16_t CvdEng_TableExists(int32_t session, const char* name) {
  return CvdEng::TableExists(session, name);
}
// This length and the result are 32 bits, unlike most name buffers here, whose int16_t length
// cannot describe more than 32767 characters.
int32_t CvdEng_GetTableNames(int32_t session, char* buffer, int32_t bufferLength) {
  return CvdEng::GetTableNames(session, buffer, bufferLength);
}
int16_t CvdEng_DeleteTable(int32_t session, const char16_t* name, const char16_t* password) {
  return CvdEng::DeleteTable(session, name, password);
}
// Old and new name have the same type, so the compiler would not notice if they changed places;
// the old one comes first on both sides.
int16_t CvdEng_RenameTable(int32_t session, const char16_t* oldName, const char16_t* newName,
                           const char16_t* password) {
  return CvdEng::RenameTable(session, oldName, newName, password);
}

int16_t CvdEng_SetLinks(int32_t session, const char16_t* links) {
  return CvdEng::SetLinks(session, links);
}
// Takes one link as char text, whereas SetLinks and GetLinks exchange theirs as char16_t; a caller
// cannot pass a piece of the wide text here without converting it first.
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

// The C side gives each array as count and pointer; the engine method wants spans, so the counts
// disappear into their sizes. A table without keys, checks or rules passes 0 and may pass null for
// that array. The info block and the key are outside this scheme and go on as bare pointers.
int16_t CvdEng_CreateTable(int32_t session, const uint8_t* info, const char16_t* key,
                           int16_t fieldCount, const uint8_t* fields, int16_t keyCount,
                           const uint8_t* keys, int16_t checkCount, const uint8_t* checks,
                           int16_t ruleCount, const uint8_t* rules) {
  // Lives on the stack until the engine call below has returned, which is as long as the views
  // inside it are needed.
  TCRecords r;
  // Refusal happens before the engine is entered, so nothing is created. For example, a fieldCount
  // of 3 with null fields, or a ruleCount of -1, ends here. The result is the general creation
  // failure code, so it does not say which array was at fault.
  if (!r.Read(fieldCount, fields, keyCount, keys, checkCount, checks, ruleCount, rules))
    return kApiCannotCreateTable;
  return CvdEng::CreateTable(session, info, key, r.Fields, r.Keys, r.Checks, r.Rules);
}
// Works on a table handle, where CreateTable works on a session, but reads the four arrays by the
// same rules.
int16_t CvdEng_RestructureTable(int32_t table, const uint8_t* info, const char16_t* key,
                                int16_t fieldCount, const uint8_t* fields, int16_t keyCount,
                                const uint8_t* keys, int16_t checkCount, const uint8_t* checks,
                                int16_t ruleCount, const uint8_t* rules,
                                CvdEng_ProgressCallback progress) {
  TCRecords r;
  // A refused array returns its own code, different from that of CreateTable, and the table is
  // left alone. The progress callback has not been handed over at that point, so it receives no
  // call.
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
// Both tables are int32_t handles: first the one whose column is wanted, then the target. The
// order must match the engine method, as a swap would compile.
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
// The description is writable here, unlike the const text arguments of CreateFullTextIndex, so
// callers must pass memory that the engine may change and not a constant block.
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
// The two buffers come first and their two lengths after them, in the same master, detail order.
// Each length belongs to the buffer at the same place in its pair, and keeping that pairing is
// what stops one buffer being measured by the other's size.
int16_t CvdEng_GetLinkInfo(int32_t table, char* masterFields, char* detailFields,
                           int16_t masterLength, int16_t detailLength) {
  return CvdEng::GetLinkInfo(table, masterFields, detailFields, masterLength, detailLength);
}
int16_t CvdEng_GetMasterLinkFor(int32_t table, int32_t primaryTable, char* masterFields,
                                char* detailFields, int16_t masterLength, int16_t detailLength) {
  return CvdEng::GetMasterLinkFor(table, primaryTable, masterFields, detailFields, masterLength,
                                  detailLength);
}

// The list crosses the C boundary as a bare int16_t pointer, and these three wrappers keep no
// record of it. Its lifetime is wholly in the engine's hands, so the pointer to pass to the other
// two calls is the one returned here.
int16_t* CvdEng_NewTableHdlList(int32_t count) { return CvdEng::NewTableHdlList(count); }
void CvdEng_AddTableHdlListRef(int16_t* list) { CvdEng::AddTableHdlListRef(list); }
void CvdEng_ReleaseTableHdlList(int16_t* list) { CvdEng::ReleaseTableHdlList(list); }

int16_t CvdEng_OpenCursor(int32_t table, const char* name) { return CvdEng::OpenCursor(table, name); }
int16_t CvdEng_CloseCursor(int32_t cursor) { return CvdEng::CloseCursor(cursor); }
int16_t CvdEng_GetCursorTable(int32_t cursor) { return CvdEng::GetCursorTable(cursor); }
int16_t CvdEng_SetRecordMovedCallback(int32_t cursor, CvdEng_RecordMovedCallback callback) {
  return CvdEng::SetRecordMovedCallback(cursor, callback);
}
int32_t CvdEng_FirstRecord(int32_t cursor) { return CvdEng::FirstRecord(cursor); }
int32_t CvdEng_LastRecord(int32_t cursor) { return CvdEng::LastRecord(cursor); }
int32_t CvdEng_MoveBy(int32_t cursor, int32_t distance) { return CvdEng::MoveBy(cursor, distance); }
int32_t CvdEng_GotoRecord(int32_t cursor, int32_t recordNo) {
  return CvdEng::GotoRecord(cursor, recordNo);
}
int32_t CvdEng_GetRecordNo(int32_t cursor) { return CvdEng::GetRecordNo(cursor); }
int32_t CvdEng_GetSequenceNo(int32_t cursor) { return CvdEng::GetSequenceNo(cursor); }
int32_t CvdEng_GotoSequenceNo(int32_t cursor, int32_t position) {
  return CvdEng::GotoSequenceNo(cursor, position);
}
int32_t CvdEng_GetRecordCount(int32_t cursor) { return CvdEng::GetRecordCount(cursor); }
int16_t CvdEng_CompareRecords(int32_t cursor, const char* indexName, int32_t recordA,
                              int32_t recordB) {
  return CvdEng::CompareRecords(cursor, indexName, recordA, recordB);
}
int16_t CvdEng_Resynchronize(int32_t cursor, uint8_t reload) {
  return CvdEng::Resynchronize(cursor, reload);
}
int16_t CvdEng_IsCursorReady(int32_t cursor) { return CvdEng::IsCursorReady(cursor); }
int16_t CvdEng_SetIndex(int32_t cursor, const char* name, uint8_t keepMarks) {
  return CvdEng::SetIndex(cursor, name, keepMarks);
}
int16_t CvdEng_GetIndexName(int32_t cursor, char* buffer, int16_t bufferLength) {
  return CvdEng::GetIndexName(cursor, buffer, bufferLength);
}
int16_t CvdEng_GetIndexNo(int32_t cursor) { return CvdEng::GetIndexNo(cursor); }
int16_t CvdEng_SetFilter(int32_t cursor, const char16_t* condition, int16_t options) {
  return CvdEng::SetFilter(cursor, condition, options);
}
int16_t CvdEng_GetColumnCount(int32_t cursor) { return CvdEng::GetColumnCount(cursor); }
int16_t CvdEng_GetColumnType(int32_t cursor, int16_t column) {
  return CvdEng::GetColumnType(cursor, column);
}
int16_t CvdEng_GetColumnDef(int32_t cursor, int16_t column, uint8_t* field) {
  return CvdEng::GetColumnDef(cursor, column, field);
}
int16_t CvdEng_GetColumnNo(int32_t cursor, const char* name) {
  return CvdEng::GetColumnNo(cursor, name);
}
int32_t CvdEng_GetEnumValueIndex(int32_t cursor, int16_t column, const char* value) {
  return CvdEng::GetEnumValueIndex(cursor, column, value);
}
int16_t CvdEng_GetTableLevel(int32_t cursor) { return CvdEng::GetTableLevel(cursor); }
int16_t CvdEng_IsWritable(int32_t cursor) { return CvdEng::IsWritable(cursor); }
int32_t CvdEng_GetRecordSize(int32_t cursor) { return CvdEng::GetRecordSize(cursor); }
// The buffer length is in bytes. A null buffer with length 0 passes the check and reaches the
// engine as an empty span, so how a buffer too short for a record is answered is decided there and
// not here.
int16_t CvdEng_GetRecordBuffer(int32_t cursor, uint8_t* buffer, int32_t length) {
  std::span<uint8_t> bytes;
  if (!CallerSpan(buffer, length, bytes)) return kApiBufferTooSmall;
  return CvdEng::GetRecordBuffer(cursor, bytes);
}
// The record is only read, hence the span of const bytes; the length test is the same as for
// fetching.
int16_t CvdEng_PutRecordBuffer(int32_t cursor, const uint8_t* buffer, int32_t length) {
  std::span<const uint8_t> bytes;
  if (!CallerSpan(buffer, length, bytes)) return kApiBufferTooSmall;
  return CvdEng::PutRecordBuffer(cursor, bytes);
}
// Fills two caller arrays in one call: images, measured in bytes by length, and recordNos,
// measured in elements by count. The record numbers are optional.
int32_t CvdEng_ReadRecords(int32_t cursor, int16_t start, int32_t count, uint8_t* images,
                           int32_t length, int32_t* recordNos) {
  std::span<uint8_t> bytes;
  std::span<int32_t> numbers;
  // A null recordNos is tested with length 0, so it passes as an empty span whatever count is;
  // otherwise a count of 10 with null would be refused. With a real array, count becomes its size
  // and a negative count is refused here. With null, count is not looked at and goes to the engine
  // as it is.
  if (!CallerSpan(images, length, bytes) || !CallerSpan(recordNos, recordNos != nullptr ? count : 0, numbers))
    return kApiBufferTooSmall;
  return CvdEng::ReadRecords(cursor, start, count, bytes, numbers);
}
int16_t CvdEng_GetRecordText(int32_t cursor, char* buffer, int16_t bufferLength) {
  return CvdEng::GetRecordText(cursor, buffer, bufferLength);
}
// The image is writable because the engine gets it as an output buffer, in contrast to
// PostRecordAt, which takes it as const. The result is 32 bits wide, but a refused buffer still
// answers with the same negative code.
int32_t CvdEng_EditRecordAt(int32_t cursor, int32_t recordNo, uint8_t* image, int32_t length) {
  std::span<uint8_t> bytes;
  if (!CallerSpan(image, length, bytes)) return kApiBufferTooSmall;
  return CvdEng::EditRecordAt(cursor, recordNo, bytes);
}
int16_t CvdEng_PostRecordAt(int32_t cursor, int32_t recordNo, const uint8_t* image, int32_t length) {
  std::span<const uint8_t> bytes;
  if (!CallerSpan(image, length, bytes)) return kApiBufferTooSmall;
  return CvdEng::PostRecordAt(cursor, recordNo, bytes);
}
int32_t CvdEng_GetAutoIncValue(int32_t cursor) { return CvdEng::GetAutoIncValue(cursor); }
int16_t CvdEng_SetAutoIncValue(int32_t cursor, int32_t value) {
  return CvdEng::SetAutoIncValue(cursor, value);
}
int16_t CvdEng_GetTableUsage(int32_t cursor, uint8_t* usage, int32_t length) {
  // The order of the tests counts: only after a negative length is ruled out may it be cast, since
  // -1 as a size_t would exceed kTableUsageSize and pass. A longer buffer is accepted, and the
  // bytes after kTableUsageSize are not written.
  if (usage == nullptr || length < 0 || static_cast<size_t>(length) < kTableUsageSize)
    return kApiBufferTooSmall;
  // The allocation below can throw, and an exception must not run out through a C function into a
  // caller that cannot handle it. Each exception raised in this block is turned into a result code
  // instead.
  try {
    // The engine fills a C++ structure, not the caller's bytes; the encoding step afterwards
    // produces the flat form. The unique_ptr frees the structure on the early return and on a
    // throw as well as at the normal end.
    auto decoded = std::make_unique<TCvdTableUsage>();
    const int16_t r = CvdEng::GetTableUsage(cursor, *decoded);
    // Leaves before the encoding, so after an error the caller's buffer still holds what it held
    // before. Zero and positive results count as success and are returned unchanged.
    if (r < 0) return r;
    // The span has a fixed extent, so it must be built over exactly kTableUsageSize bytes; the
    // length test at the top is what guarantees that many are there.
    EncodeTableUsage(*decoded, std::span<uint8_t, kTableUsageSize>(usage, kTableUsageSize));
    return r;
  } catch (...) {
    // Catches everything, so this code stands for a failed allocation but also for any other
    // exception from the calls above.
    return kApiNoMemory;
  }
}
int16_t CvdEng_NewRecord(int32_t cursor) { return CvdEng::NewRecord(cursor); }
int16_t CvdEng_CopyRecord(int32_t cursor) { return CvdEng::CopyRecord(cursor); }
// Two cursor handles of the same type: the one that gets the new record comes first, the master
// second.
int16_t CvdEng_NewLinkedRecord(int32_t cursor, int32_t master) {
  return CvdEng::NewLinkedRecord(cursor, master);
}
int16_t CvdEng_PostNewRecord(int32_t cursor) { return CvdEng::PostNewRecord(cursor); }
int16_t CvdEng_CancelNewRecord(int32_t cursor) { return CvdEng::CancelNewRecord(cursor); }
int16_t CvdEng_EditRecord(int32_t cursor) { return CvdEng::EditRecord(cursor); }
int16_t CvdEng_PostEdit(int32_t cursor) { return CvdEng::PostEdit(cursor); }
int16_t CvdEng_CancelEdit(int32_t cursor) { return CvdEng::CancelEdit(cursor); }
int16_t CvdEng_DeleteRecord(int32_t cursor) { return CvdEng::DeleteRecord(cursor); }
int16_t CvdEng_DeleteAllRecords(int32_t cursor) { return CvdEng::DeleteAllRecords(cursor); }

// Count is the number of record numbers, not bytes. A count of 0 with a null list is valid and
// hands the engine an empty list.
int16_t CvdEng_MarkRecords(int32_t cursor, const int32_t* records, int32_t count) {
  std::span<const int32_t> list;
  if (!CallerSpan(records, count, list)) return kApiBufferTooSmall;
  return CvdEng::MarkRecords(cursor, list);
}
// Capacity is the room in the caller's array in elements, and the engine sees it as the size of
// the span. Passing null with 0 is accepted here, so the call can be made without an array.
int32_t CvdEng_GetMarks(int32_t cursor, int32_t* records, int32_t capacity) {
  std::span<int32_t> list;
  if (!CallerSpan(records, capacity, list)) return kApiBufferTooSmall;
  return CvdEng::GetMarks(cursor, list);
}
int32_t CvdEng_GetMarkCount(int32_t cursor) { return CvdEng::GetMarkCount(cursor); }
int16_t CvdEng_IsMarked(int32_t cursor, int32_t recordNo) {
  return CvdEng::IsMarked(cursor, recordNo);
}
int16_t CvdEng_ToggleMark(int32_t cursor) { return CvdEng::ToggleMark(cursor); }
int16_t CvdEng_ClearMarks(int32_t cursor) { return CvdEng::ClearMarks(cursor); }
int32_t CvdEng_MarkByCondition(int32_t cursor, const char16_t* condition, int16_t mode,
                               CvdEng_ProgressCallback progress) {
  return CvdEng::MarkByCondition(cursor, condition, mode, progress);
}
int32_t CvdEng_MarkIndexRange(int32_t cursor, CvdEng_ProgressCallback progress) {
  return CvdEng::MarkIndexRange(cursor, progress);
}
int16_t CvdEng_SortMarks(int32_t cursor, const char* keyExpression) {
  return CvdEng::SortMarks(cursor, keyExpression);
}
int16_t CvdEng_SetMarkOrder(int32_t cursor, const char* indexName) {
  return CvdEng::SetMarkOrder(cursor, indexName);
}
int16_t CvdEng_LocateMarkedRecord(int32_t cursor, int32_t direction, uint8_t fromEnd) {
  return CvdEng::LocateMarkedRecord(cursor, direction, fromEnd);
}
int16_t CvdEng_SetFilterActive(int32_t cursor, uint8_t active) {
  return CvdEng::SetFilterActive(cursor, active);
}
// The flag travels separately from the callback pointer and is not derived from it or compared
// with it here; the engine receives both and the caller has to set both.
int16_t CvdEng_DeleteMarkedRecords(int32_t cursor, CvdEng_ProgressCallback progress,
                                   uint8_t callbackGiven) {
  return CvdEng::DeleteMarkedRecords(cursor, progress, callbackGiven);
}
// The exact byte works in both directions: its value on entry is the caller's wish and its value
// on return is the engine's answer. A caller reusing one variable for several searches must set it
// again before each.
int32_t CvdEng_FindKey(int32_t cursor, const char* indexName, const char16_t* key, uint8_t* exact) {
  // A null pointer counts as a wish of 0, and the answer is then dropped. The local gives the
  // engine something to refer to in either case.
  uint8_t wanted = exact != nullptr ? *exact : 0;
  const int32_t r = CvdEng::FindKey(cursor, indexName, key, wanted);
  // Written back even when r reports an error, so the caller should look at the result first.
  if (exact != nullptr) *exact = wanted;
  return r;
}
int32_t CvdEng_FindKeyOfRecord(int32_t cursor, const char* indexName, const uint8_t* image,
                               int32_t length, uint8_t* exact) {
  std::span<const uint8_t> bytes;
  // This return comes before exact is read or written, so a refused image leaves the caller's byte
  // as it was; past this point it is overwritten on every path.
  if (!CallerSpan(image, length, bytes)) return kApiBufferTooSmall;
  uint8_t wanted = exact != nullptr ? *exact : 0;
  const int32_t r = CvdEng::FindKeyOfRecord(cursor, indexName, bytes, wanted);
  if (exact != nullptr) *exact = wanted;
  return r;
}
int16_t CvdEng_FullTextSearch(int32_t cursor, const char* indexName, const char16_t* text,
                              int16_t mode) {
  return CvdEng::FullTextSearch(cursor, indexName, text, mode);
}
int32_t CvdEng_FindLinkedRecord(int32_t cursor, int32_t column, const char16_t* key,
                                int16_t* found) {
  // Purely an output: the local starts at 0 and the caller's old value is not read, unlike the
  // exact byte of FindKey.
  int16_t how = 0;
  const int32_t r = CvdEng::FindLinkedRecord(cursor, column, key, how);
  if (found != nullptr) *found = how;
  return r;
}
int16_t CvdEng_GetLinkDisplayText(int32_t cursor, int16_t column, int32_t recordId,
                                  char16_t* buffer, int16_t bufferLength) {
  return CvdEng::GetLinkDisplayText(cursor, column, recordId, buffer, bufferLength);
}
// The search is handed over as a block of bytes with its length, and this wrapper does not look
// inside it. The reserved value is forwarded too, not replaced by a constant.
int32_t CvdEng_SearchFullText(int32_t cursor, const uint8_t* search, int32_t length,
                              uint8_t option, int32_t reserved) {
  std::span<const uint8_t> bytes;
  if (!CallerSpan(search, length, bytes)) return kApiBufferTooSmall;
  return CvdEng::SearchFullText(cursor, bytes, option, reserved);
}
int16_t CvdEng_OpenRelationCursor(int32_t cursor, const uint8_t* image, int32_t length,
                                  const char* column) {
  std::span<const uint8_t> bytes;
  // Handles a negative length and a null image with a length. It lets two cases through with an
  // empty span: null with 0, and a real pointer with 0. As the two have the same size, the next
  // test must look at the raw pointer to tell them apart. Thus null with 0 goes on to the engine,
  // and a given image with 0 is refused.
  if (!CallerSpan(image, length, bytes)) return kApiBufferTooSmall;
  // A given image of no bytes is no record: only null means the current one.
  if (image != nullptr && length == 0) return kApiBufferTooSmall;
  return CvdEng::OpenRelationCursor(cursor, bytes, column);
}
// Three int32_t ids in a row: source, old target, new target. Nothing but their position tells
// them apart, so the order has to follow the engine method.
int16_t CvdEng_SetRelationEntry(int32_t cursor, int32_t sourceId, int32_t oldTarget,
                                int32_t newTarget) {
  return CvdEng::SetRelationEntry(cursor, sourceId, oldTarget, newTarget);
}
// The detail fields come before the master fields here, the reverse of GetLinkInfo. Text fetched
// with that call has to be passed on crosswise.
int16_t CvdEng_SetMasterCursor(int32_t cursor, int32_t master, int32_t option,
                               const char* detailFields, const char* masterFields) {
  return CvdEng::SetMasterCursor(cursor, master, option, detailFields, masterFields);
}
int32_t CvdEng_BeginBlobRead(int32_t cursor, int16_t column, int32_t flags, int16_t* blobType) {
  // A local output lets blobType be null. It starts at 0, which is what the caller sees if the
  // engine leaves it unset.
  int16_t type = 0;
  const int32_t r = CvdEng::BeginBlobRead(cursor, column, flags, type);
  if (blobType != nullptr) *blobType = type;
  return r;
}
// There is no column parameter, in contrast to BeginBlobRead and WriteBlob, so which blob is read
// depends on what the cursor already holds.
int16_t CvdEng_ReadBlob(int32_t cursor, uint8_t* buffer, int32_t length) {
  std::span<uint8_t> bytes;
  if (!CallerSpan(buffer, length, bytes)) return kApiBufferTooSmall;
  return CvdEng::ReadBlob(cursor, bytes);
}
// An empty blob can be passed as null with length 0; the engine then gets the column and an empty
// span.
int16_t CvdEng_WriteBlob(int32_t cursor, int16_t column, const uint8_t* buffer, int32_t length) {
  std::span<const uint8_t> bytes;
  if (!CallerSpan(buffer, length, bytes)) return kApiBufferTooSmall;
  return CvdEng::WriteBlob(cursor, column, bytes);
}

int16_t CvdEng_GetBuiltinWordCount(uint8_t group) { return CvdEng::GetBuiltinWordCount(group); }
int16_t CvdEng_GetBuiltinWord(uint8_t group, int16_t index, char* buffer, int16_t bufferLength,
                              int32_t* info) {
  // Info is read as well as written: its value on entry is handed to the engine, so callers should
  // initialise it. Null stands for a starting value of 0 and discards the answer.
  int32_t kept = info != nullptr ? *info : 0;
  const int16_t r = CvdEng::GetBuiltinWord(group, index, buffer, bufferLength, kept);
  if (info != nullptr) *info = kept;
  return r;
}

// The code block is writable and its capacity is in bytes; null with 0 gives the engine an empty
// block. The cursors array arrives without a count, so its extent must be known to the engine by
// other means.
int16_t CvdEng_ExecuteStatements(int32_t session, int16_t classId, int16_t* cursors,
                                 uint8_t* code, int32_t capacity, const char16_t* text) {
  std::span<uint8_t> block;
  if (!CallerSpan(code, capacity, block)) return kApiBufferTooSmall;
  return CvdEng::ExecuteStatements(session, classId, cursors, block, text);
}
// Takes cursors before classId, while ExecuteStatements has them the other way round. Each wrapper
// repeats the order of its own engine method, so a call cannot be copied from one to the other
// unchanged.
int16_t CvdEng_EvaluateExpression(int32_t session, int16_t* cursors, int16_t classId,
                                  uint8_t* code, int32_t capacity, const char16_t* text) {
  std::span<uint8_t> block;
  if (!CallerSpan(code, capacity, block)) return kApiBufferTooSmall;
  return CvdEng::EvaluateExpression(session, cursors, classId, block, text);
}
// A single cursor takes the place of the session, class id and cursor list of the two calls above;
// the code block follows the same rule.
int16_t CvdEng_ExecuteForCursor(int32_t cursor, uint8_t* code, int32_t capacity,
                                const char16_t* text) {
  std::span<uint8_t> block;
  if (!CallerSpan(code, capacity, block)) return kApiBufferTooSmall;
  return CvdEng::ExecuteForCursor(cursor, block, text);
}
int16_t CvdEng_CheckExpression(int32_t cursor, const char16_t* text) {
  return CvdEng::CheckExpression(cursor, text);
}
int16_t CvdEng_AssignColumns(int32_t cursor, const char* text) {
  return CvdEng::AssignColumns(cursor, text);
}
// The option byte comes after the callback, and condition and assignment are both char text,
// condition first.
int16_t CvdEng_ReplaceValues(int32_t cursor, const char* condition, const char* assignment,
                             CvdEng_ProgressCallback progress, uint8_t option) {
  return CvdEng::ReplaceValues(cursor, condition, assignment, progress, option);
}
int16_t CvdEng_SetVariable(int32_t session, const char* name, const char* expression) {
  return CvdEng::SetVariable(session, name, expression);
}

// The mapping is a bare int16_t pointer with no count, in this and the other export and import
// calls. Its length is therefore a matter between caller and engine, and a null mapping or filter
// is forwarded as null.
int32_t CvdEng_ExportToCvdTable(int32_t cursor, const char* file, const int16_t* mapping,
                                const char* filter, CvdEng_ProgressCallback progress) {
  return CvdEng::ExportToCvdTable(cursor, file, mapping, filter, progress);
}
// Quote and separator are both char, and columnNames and charSet both uint8_t; within each pair a
// swap would compile and quietly change the text written.
int32_t CvdEng_ExportToText(int32_t cursor, const char* file, char quote, char separator,
                            uint8_t columnNames, uint8_t charSet, const int16_t* mapping,
                            const char* filter, CvdEng_ProgressCallback progress) {
  return CvdEng::ExportToText(cursor, file, quote, separator, columnNames, charSet, mapping, filter,
                              progress);
}
int32_t CvdEng_ExportToDBase(int32_t cursor, const char* file, uint8_t charSet,
                             const int16_t* mapping, const char* filter,
                             CvdEng_ProgressCallback progress) {
  return CvdEng::ExportToDBase(cursor, file, charSet, mapping, filter, progress);
}
int32_t CvdEng_ExportToXml(int32_t cursor, const char* file, const int16_t* mapping,
                           const char* filter, CvdEng_ProgressCallback progress) {
  return CvdEng::ExportToXml(cursor, file, mapping, filter, progress);
}
// A null ErrorCount answers -103 before anything moves.
int32_t CvdEng_ImportFromCvdTable(int32_t cursor, const char* file, int32_t unusedA,
                                  int32_t unusedB, int16_t mode, const int16_t* mapping,
                                  const char* filter, int32_t unusedC, uint8_t keepAutoInc,
                                  CvdEng_ProgressCallback progress, int32_t* errorCount) {
  // The engine method takes the counter by reference, so a null pointer must be stopped before it
  // is dereferenced. It is required here, where the outputs of GetLastError or FindLinkedRecord
  // are optional.
  if (errorCount == nullptr) return kApiBufferTooSmall;
  // The engine works on the caller's own integer, with no local between and no reset to 0 in this
  // wrapper. The three unused arguments are passed along too, since the engine method still has
  // places for them.
  return CvdEng::ImportFromCvdTable(cursor, file, unusedA, unusedB, mode, mapping, filter, unusedC,
                                    keepAutoInc, progress, *errorCount);
}
// Mode stands directly after the file here, ahead of the text format settings, whereas
// ImportFromCvdTable has two other integers before it. Those would convert silently, so the
// argument lists should not be copied between the imports.
int32_t CvdEng_ImportFromText(int32_t cursor, const char* file, int16_t mode, char quote,
                              char separator, uint8_t columnNames, uint8_t charSet,
                              const int16_t* mapping, const char* filter, int32_t unused,
                              uint8_t keepAutoInc, CvdEng_ProgressCallback progress,
                              int32_t* errorCount) {
  if (errorCount == nullptr) return kApiBufferTooSmall;
  return CvdEng::ImportFromText(cursor, file, mode, quote, separator, columnNames, charSet, mapping,
                                filter, unused, keepAutoInc, progress, *errorCount);
}
int32_t CvdEng_ImportFromDBase(int32_t cursor, const char* file, int16_t mode, uint8_t charSet,
                               const int16_t* mapping, const char* filter, int32_t unused,
                               uint8_t keepAutoInc, CvdEng_ProgressCallback progress,
                               int32_t* errorCount) {
  // A refusal here means that the file is not opened by the engine and that the progress callback
  // is not called.
  if (errorCount == nullptr) return kApiBufferTooSmall;
  return CvdEng::ImportFromDBase(cursor, file, mode, charSet, mapping, filter, unused, keepAutoInc,
                                 progress, *errorCount);
}

}  // extern "C"
