// The engine's side of the SQL benchmarks: a local session over a level-5
// database in a fresh temporary directory, at the run's cache limit and
// without syncing (the SQLite side runs with synchronous=OFF), and its SQL
// session; tables made with a primary key, and a result read row by row
// as an application reads it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/cache_limits.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/session_list.h"
#include "engine/foundation/session/variant.h"
#include "engine/runtime/engine.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/sql_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/sql/exec/statement.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/path.h"

namespace cvd::bench {

// An empty directory of its own under the temporary one: Name, the side
// and the process tell it from any other run's.
inline std::filesystem::path FreshDirectory(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / (name + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Throws when Ok is false. What is the message or, where making it costs
// work (an error text fetched and joined), a function that makes it: a
// check that holds on every row then costs its test alone, on either side.
template <class What>
void Require(bool ok, const What& what) {
  if (ok) return;
  if constexpr (std::is_invocable_v<const What&>) {
    throw std::runtime_error(std::string(what()));
  } else {
    throw std::runtime_error(std::string(what));
  }
}

inline TCvdFieldSpec FieldSpec(std::string name, uint16_t type = ctLongInt, int32_t length = 0) {
  TCvdFieldSpec field;
  field.Name = std::move(name);
  field.Type = type;
  field.Length = length;
  return field;
}

class TCvdSqlWorld {
 public:
  // DirectoryName: FreshDirectory's name for the database.
  explicit TCvdSqlWorld(const std::string& directoryName)
      : dir_(FreshDirectory(directoryName)), cache_(CacheKilobytes()) {
    SetTableDurability(TCvdDurability::Off);
    auto owned = std::make_unique<TCvdLocalSession>();
    session_ = owned.get();
    handle_ = Sessions().Add(std::move(owned));
    Require(handle_ > 0 &&
                session_->Open(static_cast<TCvdSessionHandle>(handle_), engine_.Parts()) == 0,
            "session");
    session_->AttachDatabaseDirectory(os::EngineName(dir_.string()));
    sql_ = std::make_unique<TCvdDatabaseSqlSession>(*session_);
  }
  ~TCvdSqlWorld() {
    sql_.reset();
    Sessions().Remove(handle_);
    SetTableDurability(TCvdDurability::Full);
    std::filesystem::remove_all(dir_);
  }
  TCvdSqlWorld(const TCvdSqlWorld&) = delete;
  TCvdSqlWorld& operator=(const TCvdSqlWorld&) = delete;

  TCvdLocalSession& Session() { return *session_; }
  TCvdDatabaseSqlSession& Sql() { return *sql_; }
  std::string Error() const { return session_->Services().ErrorText(); }

  // Creates table Name of Columns, its primary key on column Key, and
  // opens it.
  TCvdRelation& MakeTable(const std::string& name, const std::vector<TCvdFieldSpec>& columns,
                          const std::string& key) {
    TCvdNamedDefs keys;
    keys.Add(std::make_unique<TCvdCandidateKeyDef>("PK_" + name, key, true));
    Require(CreateTable(*session_, name, "*", kNoEncryption, u"", 5, 100000, columns, &keys,
                        nullptr, nullptr, true, nullptr) == 0,
            "create " + name + ": " + Error());
    const int16_t handle = session_->OpenTableRelation(TableFileName(name), u"",
                                                       kTableModeAllRights, true, false, false);
    Require(handle > 0, "open " + name);
    return *session_->GetRelation(handle);
  }

  // Executes the prepared Statement forward-only and reads every row of its
  // result, all columns, in one read bracket opened before Execute (as a
  // stepped SQLite statement reads inside its read transaction): the number
  // of rows, and the sum of their first column added to Sum.
  int64_t ExecuteAndRead(TCvdStatement& statement, int64_t& sum) {
    statement.ForwardOnly = true;
    const uint16_t result = statement.ResultHandle();
    Require(result > 0, "no result");
    TCvdRelation& r = *session_->GetRelation(static_cast<int16_t>(result));
    Require(r.BeginRead() >= 0, [&] { return "bracket: " + Error(); });
    Require(statement.Execute() >= 0, [&] { return "execute: " + Error(); });
    Require(statement.ResultHandle() == result, "a result of its own");
    int64_t n = 0;
    {
      // The reader goes before the next run: one left on the rows would
      // keep them from it, which would then need a result of its own.
      TCvdAccessor accessor(session_->Services(), "OpenSql_Result", result);
      TCvdVariant v;
      int16_t move = accessor.First();
      for (; move == 0; move = accessor.Next()) {
        r.GetValue(accessor.GetRecordBuffer(), 1, v);
        sum += v.AsInteger();
        for (int c = 2; c <= r.ColumnCount(); ++c) r.GetValue(accessor.GetRecordBuffer(), c, v);
        ++n;
      }
      Require(move == -kErrRecordNotFound, [&] { return "read: " + Error(); });
    }
    r.EndRead();
    return n;
  }

 private:
  std::filesystem::path dir_;
  TCacheLimit cache_;
  TCvdEngine engine_;
  TCvdLocalSession* session_ = nullptr;
  int handle_ = 0;
  std::unique_ptr<TCvdDatabaseSqlSession> sql_;
};

}  // namespace cvd::bench
