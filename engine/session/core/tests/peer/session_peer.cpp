// The other process of the session's two-process lock tests: one local
// session on a database directory, driven over stdin with one reply line (a
// number) per command, after which idle lock levels are given back as the
// session's unlock thread would. Ends at end of input.
//
//   session DIR      -> 0              open NAME   -> the handle or the error
//   writelist H...   -> BeginWriteList  endwritelist H... -> EndWriteList
//   write H          -> BeginWrite      endwrite H  -> EndWrite
//   writecount H     -> WriteLockCount of the relation
//   units FROM N H... -> N transactions over the tables H..., the K-th
//                       setting record 1's Nr to FROM+K and appending one
//                       record in each table: 0, or the first failure
// Lock waits are short (about 200 ms). Names contain no blanks.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/testing/line_peer.h"
#include "engine/session/core/local_session.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/clock.h"

namespace {

std::unique_ptr<cvd::TCvdLocalSession> session;

int Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "session") {
    std::string dir;
    in >> dir;
    session = std::make_unique<cvd::TCvdLocalSession>();
    session->Open(9);
    session->AttachDatabaseDirectory(dir);
    return 0;
  }
  if (session == nullptr) return -9999;
  if (command == "open") {
    std::string name;
    in >> name;
    const int16_t h = session->OpenTableRelation(name, u"", 0x0F, false, false, false);
    if (h < 0) std::cerr << "open " << name << ": " << session->Services().ErrorText() << std::endl;
    return h;
  }
  std::vector<int16_t> handles;
  for (int h; in >> h;) handles.push_back(static_cast<int16_t>(h));
  handles.push_back(-1);
  if (command == "units") {
    std::istringstream numbers(line);
    int from = 0;
    int count = 0;
    numbers >> command >> from >> count;
    for (int k = 0; k < count; ++k) {
      if (const int16_t r = session->StartTransaction(); r < 0) return r;
      int16_t result = 0;
      for (size_t i = 2; result == 0 && handles[i] >= 0; ++i) {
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
        table->PutStringValue(record.data(), 2, false, "Einheit");
        if (result == 0 && table->AppendRecord(record.data()) < 0) result = -1;
        table->EndWrite();
      }
      const int16_t ended = session->EndTransaction(result == 0);
      if (result < 0) return result;
      if (ended < 0) return ended;
    }
    return 0;
  }
  if (command == "writelist") return session->BeginWriteList(handles);
  if (command == "endwritelist") return session->EndWriteList(handles);
  cvd::TCvdRelation* relation = session->GetRelation(handles[0]);
  if (relation == nullptr) return -9998;
  if (command == "write") return relation->BeginWrite();
  if (command == "endwrite") return relation->EndWrite();
  if (command == "writecount") return relation->WriteLockCount();
  return -9997;
}

}  // namespace

int main() {
  cvd::SetDefaultLockTimings({5, 40});
  cvd::testing_support::RunLinePeer(Run, [] {
    if (session != nullptr) session->ReleaseIdleLocks(cvd::os::TickCount() + 1000);
  });
  session.reset();
  return 0;
}
