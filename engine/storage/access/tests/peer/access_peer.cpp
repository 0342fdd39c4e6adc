// The other process of the accessor's two-process tests: one session, one
// table, one accessor, driven over stdin with one reply line (a number) per
// command, after which the table's kept lock levels are given back as the
// session's unlock thread would. Ends at end of input.
//
//   session DIR     -> 0          open NAME   -> 0 or the open's result
//   goto N          -> GotoRecord  edit / post / delete -> the result
//   setnr V         -> 0 (column 1 of the record buffer := V)
//   setname S       -> 0 (column 2 of the record buffer := S)
//   new             -> NewRecord
//   cancel          -> 0          timeout MS  -> 0 (the lock wait time-out)
// Names contain no blanks.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/foundation/testing/line_peer.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/testing/table/table_session.h"
#include "platform/os/clock.h"

namespace {

using cvd::TCvdAccessor;
using cvd::test::TBareTableSession;

std::unique_ptr<TBareTableSession> session;
std::unique_ptr<TCvdAccessor> accessor;
cvd::TCvdTableRelation* table = nullptr;

int Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "session") {
    std::string dir;
    in >> dir;
    accessor.reset();
    table = nullptr;
    session = std::make_unique<TBareTableSession>(dir, 2181);
    return 0;
  }
  if (session == nullptr) return -9999;
  if (command == "open") {
    std::string name;
    in >> name;
    table = session->Open(name);
    if (table == nullptr) return session->Services().ErrorCode();
    accessor = std::make_unique<TCvdAccessor>(session->Services(), "Peer", table->Handle());
    return 0;
  }
  if (command == "timeout") {
    in >> session->Services().LockWaitTimeout;
    return 0;
  }
  if (accessor == nullptr) return -9998;
  if (command == "goto") {
    int32_t n = 0;
    in >> n;
    return accessor->GotoRecord(n);
  }
  if (command == "edit") return accessor->Edit();
  if (command == "new") return accessor->NewRecord();
  if (command == "post") return accessor->Post();
  if (command == "delete") return accessor->Delete();
  if (command == "cancel") {
    accessor->Cancel();
    return 0;
  }
  if (command == "setnr") {
    int32_t v = 0;
    in >> v;
    accessor->GetRelation().PutIntegerValue(accessor->GetRecordBuffer(), 1, false, v);
    return 0;
  }
  if (command == "setname") {
    std::string name;
    in >> name;
    accessor->GetRelation().PutStringValue(accessor->GetRecordBuffer(), 2, false, name);
    return 0;
  }
  return -9997;
}

}  // namespace

int main() {
  // What the session's unlock thread would do between two calls: give back
  // the levels the brackets kept.
  cvd::testing_support::RunLinePeer(Run, [] {
    if (table != nullptr) table->DelayedUnlock(cvd::os::TickCount() + 1000);
  });
  accessor.reset();
  session.reset();
  return 0;
}
