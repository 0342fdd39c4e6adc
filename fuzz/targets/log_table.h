// The table of the log-recovery target and its seeds: a level-3 or level-5
// table in memory with an AutoInc, a string (unique index), a memo and a
// blob column and four records, made the same way by both so that a seed's
// log fits the table the target opens beside it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/schema/named_defs.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/memory_file_system.h"
#include "engine/storage/txn/redo_log.h"

namespace cvd::fuzz {

inline constexpr int kLogName = 2, kLogNotiz = 3, kLogBild = 4;
inline constexpr int kLogRecords = 4;

// Services over Files (which they own); the caller keeps Files' address.
inline std::unique_ptr<TCvdServices> LogServices(std::unique_ptr<test::TMemoryFileSystem> files) {
  auto services = std::make_unique<TCvdServices>(1);
  services->SessionId = 1;
  services->SetDatabaseFileSystem(
      ThvFileSystemRef(files.release(), [](ThvFileSystem* f) { delete f; }));
  return services;
}

inline void SetUpLogTable(TCvdTableRelation& table, uint16_t accessMode) {
  table.SetFileName("t.dat");
  table.SetAccessMode(accessMode);
  table.SetHandle(1);
}

inline int32_t AppendLogRecord(TCvdTableRelation& table, const std::string& name,
                               const std::string& memo, const std::string& blob) {
  std::vector<uint8_t> record(table.GetRecordSize());
  if (const int16_t r = table.InitRecord(record.data()); r < 0) return r;
  table.PutStringValue(record.data(), kLogName, false, name);
  return table.AppendRecord(record.data(), {{kLogNotiz, memo, {}}, {kLogBild, blob, {}}});
}

// The name of the table's transaction log on Files.
inline std::string LogFileOf(TCvdTableRelation& table, ThvFileSystem& files) {
  return TCvdRedoLog(files, 1, 1, false, table.LogFileName(), nullptr).FileName();
}

// Creates "t.dat" with its index, memo and blob files and four records
// under a page cache of its own (none of its pages stays in the caller's);
// false when the engine refuses.
inline bool MakeLogTable(TCvdServices& services, uint16_t level) {
  TCvdPageManager manager;
  {
    TCvdTableRelation creator(services, manager);
    SetUpLogTable(creator, kamExclusive | 0x0F);
    creator.PrepareCreate(level);
    creator.DataFile().AddColumn("Nummer", ctAutoInc, 0, 0, "", "");
    creator.DataFile().AddColumn("Name", ctString, 20, 0, "", "");
    creator.DataFile().AddColumn("Notiz", ctMemo, 0, 0, "", "");
    creator.DataFile().AddColumn("Bild", ctBlob, 0, 0, "", "");
    TCvdNamedDefs keys;
    keys.Add(std::make_unique<TCvdCandidateKeyDef>("Namen", "$Name", false));
    TCvdNamedDefs foreignKeys;
    if (creator.CreateFiles(keys, foreignKeys) != 0) return false;
  }
  TCvdTableRelation table(services, manager);
  SetUpLogTable(table, kamExclusive | 0x0F);
  if (table.Open(false) < 0) return false;
  for (int i = 1; i <= kLogRecords; ++i) {
    const std::string n = std::to_string(i);
    if (AppendLogRecord(table, "Name " + n, "Notiz " + n, std::string(300 * i, 'b')) != i) {
      return false;
    }
  }
  return table.Close() == 0;
}

}  // namespace cvd::fuzz
