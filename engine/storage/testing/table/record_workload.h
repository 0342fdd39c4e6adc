// A seeded random mix of record operations on the recovery table (see
// table_session.h) and the model of what it leaves: appends, modifies (the
// key, and memos, blobs and wide memos replaced, emptied and grown) and
// deletes, grouped into units that are each one durable step: a single
// operation, a write bracket of several, a committed transaction, or a
// transaction rolled back (which leaves nothing).
//
// A writer runs units one after another and reports each finished one; a
// checker replays the same seed on the model to get the table after any
// number of finished units. The model keeps the records in record-number
// order and moves the last record into a deleted one's place, as the table
// does.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/table/table_relation.h"

namespace cvd::test {

class TTableSession;

// One record of the recovery table without its AutoInc number.
struct TWorkRow {
  std::string Name;
  std::string Notiz;
  std::string Bild;
  std::u16string Text;
  bool operator==(const TWorkRow&) const = default;
};
using TWorkTable = std::vector<TWorkRow>;

struct TWorkOp {
  enum class TKind { Append, Modify, Delete };
  TKind Kind = TKind::Append;
  int32_t RecordNo = 0;  // Modify, Delete
  TWorkRow Row;          // Append: the record; Modify: the values it gets
  bool NewName = false, NewNotiz = false, NewBild = false, NewText = false;  // Modify
};

struct TWorkUnit {
  enum class TKind { Single, Bracket, Commit, Rollback };
  TKind Kind = TKind::Single;
  std::vector<TWorkOp> Ops;
};

class TRecordWorkload {
 public:
  explicit TRecordWorkload(uint64_t seed) : random_(seed) {}
  // The next unit for a table that holds Table now.
  TWorkUnit Next(const TWorkTable& table);
  // What a finished unit leaves (a rolled-back one: nothing).
  static void Apply(const TWorkUnit& unit, TWorkTable& table);
  static void Apply(const TWorkOp& op, TWorkTable& table);

 private:
  TWorkOp NextOp(const TWorkTable& table);
  std::string Text(bool binary, const std::string& old);
  std::u16string WideText(const std::u16string& old);
  int Below(int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); }

  std::mt19937_64 random_;
  int32_t names_ = 0;
};

// The table after the first Units units of Seed, from an empty table.
TWorkTable WorkTableAfter(uint64_t seed, int units);

// Runs a unit on an open recovery table: 0, or the first failure.
int32_t RunWorkUnit(TTableSession& session, TCvdTableRelation& table, const TWorkUnit& unit);

// The records of a recovery table in record-number order. False (with
// Problem) when one cannot be read.
bool ReadWorkTable(TCvdTableRelation& table, TWorkTable& rows, std::string& problem);

}  // namespace cvd::test
