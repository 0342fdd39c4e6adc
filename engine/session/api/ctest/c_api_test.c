/* The C surface of the handle API as a C11 client uses it: it creates a
 * directory database and a table, lists the table and reads its definition
 * back. The records are written byte by byte from their layouts, not
 * through the engine's codecs. Exits 0 when every check holds. */
/* mkdtemp is POSIX, beyond strict C11. */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>
#include <unistd.h>

#include "engine/session/api/cvd_eng_c.h"

/* The run follows one session from engine start through database, table and cursor to statements,
   then closes them in reverse, each handle feeding the calls after it. CHECK counts a failure and
   carries on, and main turns the count into the exit status. Many checks pair a call that must be
   refused with a good one on the same handle, so a refusal that changed state would tend to show
   up later. The two functions declared here bracket the API calls and have C linkage because their
   bodies are C++. */
void CvdApiTestStart(void);
void CvdApiTestStop(void);

static int failures = 0;

/* The do/while makes the macro one statement, and the condition is evaluated exactly once, so
   calls with side effects can stand inside it. */
#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) {                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                    \
    }                                                                \
  } while (0)

/* Sizes of the table information and field records. The calls get these records as bare pointers,
   so every buffer must have the full size. */
enum { kInfoSize = 268, kFieldSize = 568 };

static void PutU16(uint8_t* r, size_t at, uint16_t v) {
  r[at] = (uint8_t)(v & 0xFF);
  r[at + 1] = (uint8_t)(v >> 8);
}

/* Writes the low byte first whatever the host's byte order: 1000 becomes E8 03 00 00. */
static void PutU32(uint8_t* r, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) r[at + (size_t)i] = (uint8_t)(v >> (8 * i));
}

/* Bytes not set here stay zero, and the name must leave room for its terminator before the type at
   556. */
static void Field(uint8_t* r, const char* name, uint16_t type, int32_t length) {
  memset(r, 0, kFieldSize);
  strcpy((char*)r + 2, name); /* name at 2 */
  PutU16(r, 556, type);       /* type at 556 */
  PutU32(r, 560, (uint32_t)length);
}

int main(void) {
  /* A writable array, because mkdtemp replaces the X characters in place. */
  char place[] = "/tmp/cvd-c-api-XXXXXX";
  if (mkdtemp(place) == NULL) return 2;
  CvdApiTestStart();

  CHECK(CvdEng_GetEngineVersion() == 7100);
  const int16_t session = CvdEng_OpenSession(place);
  CHECK(session > 0);
  CHECK(CvdEng_CreateDatabase(session, 0, place, 1, 1, u"") == 0);
  CHECK(CvdEng_OpenDatabase(session, place, u"", u"", 0, 0) == 0);

  uint8_t info[kInfoSize];
  memset(info, 0, sizeof info);
  strcpy((char*)info, "Kunden"); /* file name at 0 */
  PutU16(info, 256, 5);          /* level */
  strcpy((char*)info + 258, "*");
  info[262] = 1; /* no encryption */
  PutU32(info, 264, 1000);
  uint8_t fields[2 * kFieldSize];
  Field(fields, "Nr", 16, 0);
  Field(fields + kFieldSize, "Name", 1, 30);
  /* The count of -1 must be refused without leaving a table behind, since the next call creates
     one of the same name. */
  CHECK(CvdEng_CreateTable(session, info, u"", -1, fields, 0, NULL, 0, NULL, 0, NULL) == -14);
  CHECK(CvdEng_CreateTable(session, info, u"", 2, fields, 0, NULL, 0, NULL, 0, NULL) == 0);

  char names[256];
  /* The length passed leaves out the terminating zero, hence 255 for 256 bytes. */
  const int32_t length = CvdEng_GetTableNames(session, names, 255);
  CHECK(length > 0);
  CHECK(strstr(names, "Kunden") != NULL);

  const int16_t table = CvdEng_OpenTable(session, u"Kunden", u"", 0x0F, 0, 0);
  CHECK(table > 0);
  uint8_t back[kInfoSize];
  CHECK(CvdEng_GetTableInfo(table, back) == 0);
  CHECK(back[256] == 5 && back[257] == 0);
  CHECK(CvdEng_GetTableRecordCount(table) == 0);
  uint8_t statistics[20];
  CHECK(CvdEng_GetTableStatistics(table, statistics) == 0);
  CHECK(statistics[0] == 0 && statistics[4] == 2 && statistics[5] == 0);
  /* The filler shows how much is written: an empty list is a single zero byte, and the second byte
     must stay 'x'. */
  char relationTables[4] = {'x', 'x', 'x', 'x'};
  CHECK(CvdEng_GetRelationTableNames(table, relationTables, 4) == 0);
  CHECK(relationTables[0] == 0 && relationTables[1] == 'x');
  /* A cursor scan over three records written through record images. */
  const int16_t cursor = CvdEng_OpenCursor(table, "scan");
  CHECK(cursor > 0);
  const int32_t size = CvdEng_GetRecordSize(cursor);
  CHECK(size > 0 && size <= 64);
  uint8_t image[64];
  for (int i = 0; i < 3; ++i) {
    CHECK(CvdEng_NewRecord(cursor) == 0);
    CHECK(CvdEng_GetRecordBuffer(cursor, image, size) == 0);
    uint8_t field[kFieldSize];
    CHECK(CvdEng_GetColumnDef(cursor, 1, field) == 0);
    CHECK(field[556] == 16 && field[557] == 0); /* LongInt */
    CHECK(strcmp((const char*)field + 2, "Nr") == 0);
    /* An image one byte short is refused, yet the new record stays open, so the full-size call
       after it still succeeds. */
    CHECK(CvdEng_PutRecordBuffer(cursor, image, size - 1) == -103);
    CHECK(CvdEng_PutRecordBuffer(cursor, image, size) == 0);
    CHECK(CvdEng_PostNewRecord(cursor) == 0);
  }
  int32_t seen = 0;
  /* FirstRecord answers 1 and a successful MoveBy 0, so the loop tests for >= 0: the answers 1, 0,
     0 count three records and the negative one at the end stops it. */
  for (int32_t r = CvdEng_FirstRecord(cursor); r >= 0; r = CvdEng_MoveBy(cursor, 1)) ++seen;
  CHECK(seen == 3);
  /* A negative length has to be refused before it could turn into a huge unsigned size. */
  CHECK(CvdEng_GetRecordBuffer(cursor, image, -1) == -103);
  CHECK(CvdEng_GetRecordBuffer(cursor, NULL, size) == -103);
  const int32_t marks[3] = {2, 0, 3};
  CHECK(CvdEng_MarkRecords(cursor, marks, -1) == -103);
  CHECK(CvdEng_MarkRecords(cursor, NULL, 2) == -103);
  /* The 0 in the list is skipped, which leaves 2 and 3 marked. GetMarks below has room for one
     number, so it copies 2 but still answers the live count of 2. */
  CHECK(CvdEng_MarkRecords(cursor, marks, 3) == 0);
  int32_t back2[1] = {0};
  CHECK(CvdEng_GetMarks(cursor, back2, 1) == 2 && back2[0] == 2);
  CHECK(CvdEng_GetTableUsage(cursor, image, 64) == -103);
  /* The search record and the record image come with their lengths; a
     table that is no relation table takes no pair; the master must be a
     cursor. */
  uint8_t search[1636];
  memset(search, 0, sizeof search);
  CHECK(CvdEng_SearchFullText(cursor, search, 1635, 0, 0) == -103);
  CHECK(CvdEng_SearchFullText(cursor, NULL, 1636, 0, 0) == -103);
  CHECK(CvdEng_SearchFullText(0, search, 1636, 0, 0) == -101);
  CHECK(CvdEng_OpenRelationCursor(cursor, image, size - 1, "Name") == -103);
  /* A given image of length 0 counts as too short, whereas a null image stands for the current
     record and gets as far as the column, which is no Relation column (-10). */
  CHECK(CvdEng_OpenRelationCursor(cursor, image, 0, "Name") == -103);
  CHECK(CvdEng_OpenRelationCursor(cursor, NULL, 0, "Name") == -10);
  CHECK(CvdEng_SetRelationEntry(cursor, 1, 0, 2) == -15);
  /* Still three records: the refused relation calls wrote nothing to the table. */
  CHECK(CvdEng_GetTableRecordCount(table) == 3);
  CHECK(CvdEng_SetMasterCursor(cursor, 0, 0, "Nr", "Nr") == -101);
  /* Statements against the cursor: the code block takes its 32-bit length
     and the code, exactly length + 4 bytes fit, one less does not. */
  int16_t* cursors = CvdEng_NewTableHdlList(1);
  cursors[0] = cursor;
  uint8_t code[256];
  CHECK(CvdEng_ExecuteStatements(session, 0, cursors, code, sizeof code, u"T-Eingabe := \"a\"; T-Eingabe := \"b\"") == 0);
  /* The casts come before the shifts so that a high byte of 128 or more does not overflow a signed
     int. */
  const uint32_t codeLength = (uint32_t)code[0] | (uint32_t)code[1] << 8 | (uint32_t)code[2] << 16 | (uint32_t)code[3] << 24;
  CHECK(codeLength > 0 && codeLength + 4 <= sizeof code);
  CHECK(CvdEng_ExecuteStatements(session, 0, cursors, code, (int32_t)codeLength + 4, u"T-Eingabe := \"a\"; T-Eingabe := \"b\"") == 0);
  CHECK(CvdEng_ExecuteStatements(session, 0, cursors, code, (int32_t)codeLength + 3, u"T-Eingabe := \"a\"; T-Eingabe := \"b\"") == -103);
  CHECK(CvdEng_ExecuteStatements(session, 0, cursors, NULL, 8, u"1") == -103);
  /* The ";" between the two statements is missing, which is what the -7 stands for. */
  CHECK(CvdEng_ExecuteStatements(session, 0, cursors, code, sizeof code, u"T-Eingabe := \"a\" T-Eingabe := \"b\"") == -7);
  /* A false condition would answer 0 as well, so this shows that the test ran, not that a record
     matched. */
  CHECK(CvdEng_EvaluateExpression(session, NULL, 0, code, sizeof code, u"Nr = 1") == 0);
  CHECK(CvdEng_ExecuteForCursor(cursor, code, -1, u"1") == -103);
  CHECK(CvdEng_ExecuteForCursor(cursor, code, sizeof code, u"T-Eingabe := \"c\"") == 0);
  CHECK(CvdEng_CheckExpression(cursor, u"T-Eingabe := \"d\"") == 0);
  /* The inner quotes belong to the expression, making it a text literal and not a name to look up. */
  CHECK(CvdEng_SetVariable(session, "T-Eingabe", "\"e\"") == 0);
  CHECK(CvdEng_SetVariable(session, "Nirgends", "1") == -1);
  /* Gives the current record the value that the condition of ReplaceValues looks for next. */
  CHECK(CvdEng_AssignColumns(cursor, "Nr := 7") == 0);
  CHECK(CvdEng_ReplaceValues(cursor, "Nr = 7", "Nr := 8", NULL, 0) == 0);
  CvdEng_ReleaseTableHdlList(cursors);
  CHECK(CvdEng_CloseCursor(cursor) == 0);
  /* A closed handle must be recognised as bad, not closed twice. */
  CHECK(CvdEng_CloseCursor(cursor) == -101);
  char text[128];
  CHECK(CvdEng_GetErrorText(-105, text, 127) == 0);
  /* \xFC is the Windows-1252 u-umlaut. The escape ends there because the following "l" is no hex
     digit. */
  CHECK(strcmp(text, "Der Sitzungs-Handle ist ung\xFCltig") == 0);
  CHECK(CvdEng_CloseTable(table) == 0);
  CHECK(CvdEng_CloseSession(session) == 0);
  /* The table handle has outlived its table and session and must answer the table family's code. */
  CHECK(CvdEng_GetCheckCount(table) == -17);

  /* The engine is shut down before its directory is deleted, so it no longer works on files that
     vanish. */
  CvdApiTestStop();
  char command[64];
  snprintf(command, sizeof command, "rm -rf %s", place);
  if (system(command) != 0) ++failures;
  if (failures == 0) printf("C API: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
