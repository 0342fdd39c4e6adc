// The other process of the session's two-process lock tests: one local
// session on a database directory, driven over stdin with one reply line (a
// number) per command, after which idle lock levels are given back as the
// session's unlock thread would. Ends at end of input.
//
//   session DIR      -> 0              open NAME   -> the handle or the error
//   writelist H...   -> BeginWriteList  endwritelist H... -> EndWriteList
//   write H          -> BeginWrite      endwrite H  -> EndWrite
//   writecount H     -> WriteLockCount of the relation
// Lock waits are short (about 200 ms). Names contain no blanks.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/testing/line_peer.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/core/local_session.h"
#include "engine/session/testing/session_engine.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/clock.h"

namespace {

// The peer's engine, as a program builds one.
cvd::TCvdRuntimeLanguageFactory language;
cvd::testing::TSessionTestEngine engine{language};
std::unique_ptr<cvd::TCvdLocalSession> session;

int Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "session") {
    std::string dir;
    in >> dir;
    session = std::make_unique<cvd::TCvdLocalSession>();
    session->Open(9, engine.Parts());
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
