// The other process of the multi-process table tests: one session with at
// most one open table, driven over stdin, one reply line (a number) per
// command. Ends at end of input, or killed by the test.
//
//   session DIR ID         -> 0       timings INTERVAL TRIES   -> 0
//   open NAME MODE         -> result  close                    -> result
//   beginread / endread / beginwrite / endwrite / trybeginread /
//   trybeginwrite / locktable / unlocktable                    -> result
//   unlock                 -> the level after an idle unlock round
//   createindex NAME FIELDS -> slot or result
//   lastslot               -> GetLastIndexNo
//   slotof NAME            -> FindIndex
//   indexopen SLOT         -> 1/0      keycount SLOT -> the key count
//   append N               -> result of appending N empty records
//   appendmove SOURCE TARGET -> result (publishes a record move)
//   moves                  -> RecordMoved calls seen; lastmove -> no*1000+from
//   delete N               -> DeleteRecord of record N
//   crashat POINT          -> 0; at that crash point the peer answers
//                             "crash" and waits to be killed
//   transaction            -> 0 after committing: an append, new memos for
//                             records 1 to 3, the delete of record 5 (the
//                             columns of kRecoveryColumns)
//   compound NAME          -> 0; the session's database becomes the
//                             compound file NAME (right after session)
//   idle MS                -> 0; the compound file's lock thread runs every MS
//   begintx                -> BeginWrite of a transaction (state 2)
//   addrow NAME            -> AppendRecoveryRecord with the memo "Notiz NAME"
//   workload SEED FROM UNITS -> runs units FROM + 1 .. UNITS of the record
//                             workload of SEED on the recovery table (which
//                             holds the first FROM already), answering
//                             "ok K" after the K-th unit finished; then 0,
//                             or the failure
// Names contain no blanks.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/table/table_relation.h"
#include "engine/foundation/compound/compound_file_impl.h"
#include "engine/storage/testing/table/record_workload.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/clock.h"

namespace {

using namespace cvd;

std::string crashPoint;

void CrashHere(const char* point) {
  if (crashPoint != point) return;
  std::cout << "crash" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  std::_Exit(0);
}

class TPeer {
 public:
  int64_t Run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "session") {
      std::string dir;
      int32_t id = 0;
      in >> dir >> id;
      session_ = std::make_unique<test::TTableSession>(dir, id);
      return 0;
    }
    if (command == "compound") {
      std::string name;
      in >> name;
      session_->UseCompoundFile(name);
      return 0;
    }
    if (command == "idle") {
      TCompoundTimings timings = CompoundTimings();
      in >> timings.IdleReleaseMs;
      SetCompoundTimings(timings);
      return 0;
    }
    if (command == "timings") {
      TCvdLockTimings timings;
      in >> timings.RetryInterval >> timings.MaxTries;
      SetDefaultLockTimings(timings);
      return 0;
    }
    if (command == "open") {
      std::string name;
      int mode = 0x0F;
      in >> name >> std::hex >> mode;
      table_ = session_->Open(name, static_cast<uint16_t>(mode));
      if (table_ == nullptr) return session_->Services().ErrorCode();
      table_->AddObserver(&observer_);
      return 0;
    }
    if (table_ == nullptr) return -9999;
    if (command == "close") {
      table_->RemoveObserver(&observer_);
      const int16_t r = table_->Close();
      session_->Drop(*table_);
      table_ = nullptr;
      return r;
    }
    if (command == "beginread") return table_->BeginRead();
    if (command == "endread") return table_->EndRead();
    if (command == "beginwrite") return table_->BeginWrite();
    if (command == "endwrite") return table_->EndWrite();
    if (command == "trybeginread") return table_->TryBeginRead();
    if (command == "trybeginwrite") return table_->TryBeginWrite();
    if (command == "locktable") return table_->LockTable();
    if (command == "unlocktable") return table_->UnlockTable();
    if (command == "unlock") {
      table_->DelayedUnlock(os::TickCount() + 1000);
      return table_->LockLevel();
    }
    if (command == "createindex") {
      std::string name, fields;
      in >> name >> fields;
      return table_->CreateIndex(name, fields, nullptr, 0, false);
    }
    if (command == "lastslot") return table_->GetLastIndexNo();
    if (command == "slotof") {
      std::string name;
      in >> name;
      return table_->FindIndex(name);
    }
    if (command == "indexopen") {
      int slot = 0;
      in >> slot;
      return table_->EnsureIndexOpen(static_cast<int16_t>(slot), false) ? 1 : 0;
    }
    if (command == "keycount") {
      int slot = 0;
      in >> slot;
      TCvdIndexFile* index = table_->GetIndex(static_cast<int16_t>(slot));
      return index == nullptr ? -1 : index->ReadKeyCount();
    }
    if (command == "append") {
      int count = 0;
      in >> count;
      if (const int16_t r = table_->BeginWrite(); r != 0) return r;
      std::vector<uint8_t> record(table_->GetRecordSize(), 0);
      for (int i = 0; i < count; ++i) table_->DataFile().AppendRecord(record.data());
      return table_->EndWrite();
    }
    if (command == "appendmove") {
      int32_t source = 0, target = 0;
      in >> source >> target;
      if (const int16_t r = table_->BeginWrite(); r != 0) return r;
      table_->LockFile()->AppendChange(source, target);
      return table_->EndWrite();
    }
    if (command == "delete") {
      int32_t n = 0;
      in >> n;
      std::vector<uint8_t> record(table_->GetRecordSize(), 0);
      if (const int16_t r = table_->ReadRecord(n, record.data()); r < 0) return r;
      return table_->DeleteRecord(record.data(), n);
    }
    if (command == "crashat") {
      in >> crashPoint;
      TCvdTableRelation::CrashHook = &CrashHere;
      return 0;
    }
    if (command == "transaction") return test::RunRecoveryTransaction(*session_, *table_);
    if (command == "begintx") {
      session_->Services().SetTransactionState(2);
      return table_->BeginWrite();
    }
    if (command == "addrow") {
      std::string name;
      in >> name;
      return test::AppendRecoveryRecord(*table_, name, "Notiz " + name, "", u"");
    }
    if (command == "workload") {
      uint64_t seed = 0;
      int from = 0, units = 0;
      in >> seed >> from >> units;
      test::TRecordWorkload workload(seed);
      test::TWorkTable model;
      for (int k = 1; k <= units; ++k) {
        const test::TWorkUnit unit = workload.Next(model);
        if (k > from) {
          if (const int32_t r = test::RunWorkUnit(*session_, *table_, unit); r < 0) return r;
        }
        test::TRecordWorkload::Apply(unit, model);
        if (k > from) std::cout << "ok " << k << std::endl;
      }
      return 0;
    }
    if (command == "moves") return static_cast<int64_t>(observer_.moves.size());
    if (command == "lastmove") {
      if (observer_.moves.empty()) return 0;
      return observer_.moves.back().first * 1000 + observer_.moves.back().second;
    }
    return -9998;
  }

  ~TPeer() {
    if (table_ != nullptr) table_->RemoveObserver(&observer_);
  }

 private:
  std::unique_ptr<test::TTableSession> session_;
  TCvdTableRelation* table_ = nullptr;
  test::TRecordingObserver observer_;
};

}  // namespace

int main() {
  TPeer peer;
  std::string line;
  while (std::getline(std::cin, line)) {
    int64_t result = 0;
    try {
      result = peer.Run(line);
    } catch (const cvd::ECvdEngine& e) {
      result = -e.ErrorCode();
    } catch (const std::exception&) {
      result = -9997;
    }
    std::cout << result << std::endl;  // flushed: the test waits for it
  }
  return 0;
}
