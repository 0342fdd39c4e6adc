// The other process of the database tests: one local session that opens a
// database as a client program would (with its unlock thread), driven over
// stdin with one reply line (a number) per command. Ends at end of input.
//
//   open PATH        -> OpenDatabase's result
//   table NAME       -> the handle or the error
//   append H NR      -> the new record's number or the error (Nr, Name)
//   count H          -> the record count or the error
//   close            -> CloseDatabase's result
//   units FROM N H... -> N session transactions over the tables H..., the
//                       K-th setting record 1's Nr to FROM+K and appending
//                       one record in each: the line "committed" as soon as
//                       the first one has ended, then 0, or the first failure
//   prepare NAME...  -> 0, or the failure: one SQL statement per table
//                       NAME for the command sql
//   sql FROM N       -> N session transactions over the prepared tables,
//                       by SQL alone: the K-th sets Nr of the record named
//                       'alt' to FROM+K, inserts a row of FROM+K and
//                       deletes the rows an earlier one inserted, in each
//                       table: "committed" and 0 or the failure, as units
//   keep             -> 0; at the end of input main returns with the session
//                       still open (its static objects end it)
//   exit             -> no reply: exit(0) at once, with the session open
// Lock waits are short (about 200 ms). Paths and names contain no blanks.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/line_peer.h"
#include "engine/foundation/testing/variant_samples.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/database/database.h"
#include "engine/session/database/sql_session.h"
#include "engine/session/testing/session_engine.h"
#include "engine/sql/exec/statement.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/txn/lock_file.h"

namespace {

// The peer's engine, as a program builds one.
cvd::TCvdRuntimeLanguageFactory language;
cvd::testing::TSessionTestEngine engine{language};
cvd::TCvdLocalSession* session = nullptr;
int sessionHandle = 0;
bool keepOpen = false;
std::unique_ptr<cvd::TCvdDatabaseSqlSession> sql;
std::vector<std::unique_ptr<cvd::TCvdStatement>> statements;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Tables: one statement each (three commands), prepared before any
// transaction and run again for every unit, so that a kill finds the
// transaction inside one of their runs or between them.
int PrepareSqlUnits(std::istringstream& in) {
  statements.clear();
  if (!sql) sql = std::make_unique<cvd::TCvdDatabaseSqlSession>(*session);
  for (std::string name; in >> name;) {
    auto statement = std::make_unique<cvd::TCvdStatement>(*sql);
    const std::u16string table = Wide(name);
    if (const int16_t r = statement->Parse(u"UPDATE " + table +
                                           u" SET Nr = :u WHERE Name = 'alt'; INSERT INTO " +
                                           table + u" VALUES (:u, 'sql'); DELETE FROM " + table +
                                           u" WHERE Name = 'sql' AND Nr < :u");
        r < 0)
      return r;
    if (const int16_t r = statement->Prepare(); r < 0) return r;
    statements.push_back(std::move(statement));
  }
  return 0;
}

// A killer that waits for this line knows the run has got somewhere, however
// slowly the machine runs it.
void AnnounceFirstCommit(int k) {
  if (k == 0) std::cout << "committed" << std::endl;
}

int RunSqlUnits(std::istringstream& in) {
  int from = 0;
  int count = 0;
  in >> from >> count;
  if (statements.empty()) return -9995;
  for (int k = 0; k < count; ++k) {
    if (const int16_t r = session->StartTransaction(); r < 0) return r;
    int32_t result = 0;
    for (size_t i = 0; result >= 0 && i < statements.size(); ++i) {
      result = statements[i]->SetParameter(u"u", cvd::testing::Int(from + k));
      // The update, the insert and the one row of the unit before (none
      // before the first unit of all).
      if (result >= 0) result = statements[i]->Execute();
      if (result >= 0 && result != 2 && result != 3) result = -9996;
    }
    const int16_t ended = session->EndTransaction(result >= 0);
    if (result < 0) return result;
    if (ended < 0) return ended;
    AnnounceFirstCommit(k);
  }
  return 0;
}

int Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "open") {
    std::string path;
    in >> path;
    auto owned = std::make_unique<cvd::TCvdLocalSession>();
    session = owned.get();
    sessionHandle = cvd::Sessions().Add(std::move(owned));
    session->Open(static_cast<cvd::TCvdSessionHandle>(sessionHandle), engine.Parts());
    session->DatabasePath = path;
    return cvd::OpenDatabase(*session);
  }
  if (session == nullptr) return -9999;
  if (command == "close") return cvd::CloseDatabase(*session);
  if (command == "keep") {
    keepOpen = true;
    return 0;
  }
  if (command == "exit") std::exit(0);
  if (command == "table") {
    std::string name;
    in >> name;
    return session->OpenTableRelation(name, u"", 0x0F, true, false, false);
  }
  if (command == "units") {
    int from = 0;
    int count = 0;
    in >> from >> count;
    std::vector<int> handles;
    for (int h; in >> h;) handles.push_back(h);
    for (int k = 0; k < count; ++k) {
      if (const int16_t r = session->StartTransaction(); r < 0) return r;
      int result = 0;
      for (size_t i = 0; result == 0 && i < handles.size(); ++i) {
        cvd::TCvdRelation* table = session->GetRelation(handles[i]);
        if (table == nullptr) return -9998;
        if ((result = table->BeginWrite()) < 0) break;
        std::vector<uint8_t> old(table->GetRecordSize()), record(table->GetRecordSize());
        result = table->ReadRecord(1, old.data());
        record = old;
        table->PutIntegerValue(record.data(), 1, false, from + k);
        if (result == 0) result = table->ModifyRecord(record.data(), old.data(), 1);
        table->InitRecord(record.data());
        table->PutIntegerValue(record.data(), 1, false, from + k);
        table->PutStringValue(record.data(), 2, false, "unit");
        if (result == 0 && table->AppendRecord(record.data()) < 0) result = -1;
        table->EndWrite();
      }
      const int16_t ended = session->EndTransaction(result == 0);
      if (result < 0) return result;
      if (ended < 0) return ended;
      AnnounceFirstCommit(k);
    }
    return 0;
  }
  if (command == "prepare") return PrepareSqlUnits(in);
  if (command == "sql") return RunSqlUnits(in);
  int handle = 0;
  in >> handle;
  cvd::TCvdRelation* relation = session->GetRelation(handle);
  if (relation == nullptr) return -9998;
  if (command == "count") {
    if (const int16_t r = relation->BeginRead(); r < 0) return r;
    const int32_t count = relation->GetRecordCount();
    relation->EndRead();
    return count;
  }
  if (command == "append") {
    int nr = 0;
    in >> nr;
    std::vector<uint8_t> record(relation->GetRecordSize());
    relation->InitRecord(record.data());
    relation->PutIntegerValue(record.data(), 1, false, nr);
    relation->PutStringValue(record.data(), 2, false, "peer");
    if (const int16_t r = relation->BeginWrite(); r < 0) return r;
    const int32_t n = relation->AppendRecord(record.data());
    relation->EndWrite();
    return n;
  }
  return -9997;
}

}  // namespace

int main() {
  cvd::SetDefaultLockTimings({5, 40});
  cvd::testing_support::RunLinePeer(Run);
  if (sessionHandle > 0 && !keepOpen) {
    statements.clear();
    sql.reset();
    cvd::Sessions().Remove(sessionHandle);
  }
  return 0;
}
