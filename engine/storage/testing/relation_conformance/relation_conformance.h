// Conformance suites of the relation roles: one value-parameterised suite
// per role, each run against every relation class that has the role. A
// relation's test executable links the suites of its roles (the targets
// cvd_relation_suite_<role>) and instantiates each with a factory that makes
// its kind of relation:
//
//   INSTANTIATE_TEST_SUITE_P(Table, RecordSourceConformance,
//                            testing::Values(TRelationFactory{"Table", MakeTable}),
//                            RelationFactoryName);
//
// Each suite of an optional role also checks that the relation declares it
// (its role accessor answers it); what a relation without the role answers
// is the absent-role contract of relation.h, checked by its own tests.
//
// The suites call the operations through TCvdRelation& only. What they check
// is the one answer every relation gives for each case; a relation that
// answers otherwise is wrong, not the suite. The contracts, by role:
//
// RecordSource (GetRecordSize, GetRecordCount, First/Next/Prior/LastRecordNo,
// ReadRecord, InitRecord):
//   - Records are numbered 1..GetRecordCount without holes.
//   - FirstRecordNo 1 and LastRecordNo the count; NextRecordNo(n) n + 1 for
//     0 <= n < count; PriorRecordNo(n) n - 1 for 2 <= n <= count + 1 (the
//     position after the last steps back onto it). Every other case is "no
//     record": -19 (record not found), never 0 and never a number outside
//     1..count.
//   - ReadRecord(0) is the empty record a new one starts from: all bytes
//     zero, answer 0. ReadRecord of a number below 0 or above the count:
//     -19.
//   - InitRecord: 0 and a record whose values are all empty.
//
// RecordStore (AppendRecord, ModifyRecord, DeleteRecord, DeleteAll,
// ValidateRecord):
//   - AppendRecord answers the new record's number (the count afterwards).
//   - ModifyRecord and DeleteRecord answer 0; a number outside 1..count is
//     -19 and changes nothing.
//   - After DeleteRecord the count is one less and the deleted record's
//     values are gone; the other records keep theirs (another record may
//     take the freed number), and the former last number is no record.
//   - DeleteAll answers the number of records deleted and leaves none.
//   - ValidateRecord of a relation without default or computed columns
//     answers 0 and leaves the record as it was.
//
// AutoIncValues (AssignAutoInc, AdjustAutoInc, ReleaseAutoInc,
// GetNextAutoInc):
//   - Appended records without a value get 1, 2, 3, ... in append order.
//   - GetNextAutoInc is the value the next append takes.
//   - AssignAutoInc puts that value into a record buffer (answer 0) and
//     moves the counter on; AdjustAutoInc with a record whose value lies
//     beyond the counter moves the counter past it (answer 0).
//
// IndexesAndKeys (slots, index objects, full-text look-up):
//   - An index created over a column is in a slot between GetFirstIndexNo
//     and GetLastIndexNo, GetIndex gives its object and FindIndex its slot;
//     its keys follow appended records.
//   - GetIndex of a slot that holds none: nullptr. FindIndex of an unknown
//     name: -6.
//   - FindFullTextIndex of a name that is no full-text index: 0 (a number
//     from 1 names one).
//
// MemosAndBlobs (sizes, reads and writes of memo and blob contents by
// column and first block):
//   - A record's memo and blob columns read back what was stored, and
//     their sizes are the contents' lengths.
//   - Block 0 is no content: size 0, reads empty with answer 0.
//
// BracketsAndLocks (read and write brackets, table and record locks,
// flushes):
//   - Read and write brackets nest: each Begin answers 0 and counts one up
//     in ReadLockCount/WriteLockCount, each End counts it down again.
//   - LockTable/UnlockTable and Flush answer 0 on a relation no other
//     session uses.
//   - LockRecord answers 0 for a record nobody else edits; a record that
//     an observer of the relation edits is refused to another with -105
//     (record locked) until that observer is done.
//
// Schema (level, checks, foreign keys, FindColumn, GetColumnOrigin):
//   - FindColumn: a column's name (letter case aside), "$" and its name,
//     its number or "$" and its number give its number; anything that
//     names no column gives 0 (also a number outside 1..count).
//   - GetColumnOrigin of a column: 0, with the name of the relation whose
//     records hold the value and that column's name there.
//   - A column number outside 1..ColumnCount: the operations that answer a
//     code answer -83 (column not found) with the error recorded; the
//     accessors that answer a column raise ECvdEngine 83.
//   - A relation without checks or foreign keys counts 0 of them.
//
// A relation without a role answers every operation of the role either
// with a neutral value (where it answers one) or by raising ECvdEngine 117;
// that is checked beside each such relation's own tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/foundation/schema/blob_data.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"

namespace cvd::test {

struct TConformanceColumn {
  std::string Name;
  int16_t Type = 0;
  // Characters of a text column; the first value of an AutoInc column.
  int32_t Size = 0;
};

// The columns of a relation to make and its records: one text per column in
// SetColumnText's form (empty: NULL; an AutoInc column's empty text lets
// the relation assign the value; a memo or blob column's text is its
// content).
struct TConformanceTable {
  std::vector<TConformanceColumn> Columns;
  std::vector<std::vector<std::string>> Rows;
};

// A relation made for one test together with whatever it stands on (a
// session, the table under a result or an alias); destroying it cleans up.
class TRelationUnderTest {
 public:
  virtual ~TRelationUnderTest() = default;
  virtual TCvdRelation& Relation() = 0;
};

// Makes an open relation with the table's columns and records, full rights
// and no index.
struct TRelationFactory {
  std::string Name;
  std::function<std::unique_ptr<TRelationUnderTest>(const TConformanceTable&)> Make;
};

// The factory's name in a failing test's parameter.
inline void PrintTo(const TRelationFactory& factory, std::ostream* out) { *out << factory.Name; }

inline std::string RelationFactoryName(const testing::TestParamInfo<TRelationFactory>& info) {
  return info.param.Name;
}

// ---- the tables the suites use ------------------------------------------------

// Nr, Name: (1, Eins), (2, Zwei), (3, Drei).
inline TConformanceTable NumbersAndNames() {
  return {{{"Nr", ctLongInt, 0}, {"Name", ctString, 10}},
          {{"1", "Eins"}, {"2", "Zwei"}, {"3", "Drei"}}};
}

// Id (AutoInc), Name: three records whose Id the relation assigns.
inline TConformanceTable CountedNames() {
  return {{{"Id", ctAutoInc, 1}, {"Name", ctString, 10}},
          {{"", "Eins"}, {"", "Zwei"}, {"", "Drei"}}};
}

// Nr, Notiz (memo), Bild (blob); the second record has neither content.
inline TConformanceTable NumbersAndNotes() {
  return {{{"Nr", ctLongInt, 0}, {"Notiz", ctMemo, 0}, {"Bild", ctBlob, 0}},
          {{"1", "erste Notiz", std::string("\x01\x00\xFFzwei", 7)},
           {"2", "", ""},
           {"3", "dritte Notiz\r\nzweite Zeile", "drei"}}};
}

// ---- records through the relation interface ---------------------------------------

// Appends one record of Table's layout: the relation's answer, or the first
// failure of putting a value.
inline int32_t AppendConformanceRow(TCvdRelation& relation, const std::vector<std::string>& row) {
  std::vector<uint8_t> record(relation.GetRecordSize());
  if (const int16_t r = relation.InitRecord(record.data()); r < 0) return r;
  TCvdBlobDataList contents;
  for (size_t i = 0; i < row.size(); ++i) {
    const int column = static_cast<int>(i) + 1;
    const int16_t type = relation.ColumnType(column);
    if (type == ctMemo || type == ctBlob) {
      if (!row[i].empty()) contents.push_back({static_cast<int16_t>(column), row[i], {}});
      continue;
    }
    if (type == ctAutoInc && row[i].empty()) continue;
    if (const int16_t r = relation.SetColumnText(record.data(), column, row[i].empty(), row[i]);
        r < 0)
      return r;
  }
  return relation.AppendRecord(record.data(), contents);
}

// Appends Table's rows: 0, or the first failure.
inline int32_t AppendConformanceRows(TCvdRelation& relation, const TConformanceTable& table) {
  for (const auto& row : table.Rows) {
    if (const int32_t r = AppendConformanceRow(relation, row); r < 0) return r;
  }
  return 0;
}

// One record's values as "a|b|..." (memo and blob columns: their contents).
inline std::string ConformanceRowText(TCvdRelation& relation, const uint8_t* record) {
  std::string text;
  for (int c = 1; c <= relation.ColumnCount(); ++c) {
    std::string value;
    switch (relation.ColumnType(c)) {
      case ctMemo: relation.ReadMemoOf(record, c, value, false, 0x7FFFFFFF); break;
      case ctBlob: relation.ReadBlobOf(record, c, value); break;
      default: relation.GetValueText(record, c, value); break;
    }
    text += (c > 1 ? "|" : "") + value;
  }
  return text;
}

// Every record's text in record-number order; a record that does not read
// shows as "read <answer>".
inline std::vector<std::string> ConformanceRows(TCvdRelation& relation) {
  std::vector<std::string> rows;
  std::vector<uint8_t> record(relation.GetRecordSize());
  const int32_t count = relation.GetRecordCount();
  for (int32_t n = 1; n <= count; ++n) {
    const int16_t r = relation.ReadRecord(n, record.data());
    rows.push_back(r < 0 ? "read " + std::to_string(r)
                         : ConformanceRowText(relation, record.data()));
  }
  return rows;
}

// The row texts Table's rows read as once stored (Id values counted from 1).
inline std::vector<std::string> ExpectedRows(const TConformanceTable& table) {
  std::vector<std::string> rows;
  for (const auto& row : table.Rows) {
    std::string text;
    for (size_t i = 0; i < row.size(); ++i) {
      std::string value = row[i];
      if (table.Columns[i].Type == ctAutoInc && value.empty())
        value = std::to_string(rows.size() + 1);
      text += (i > 0 ? "|" : "") + value;
    }
    rows.push_back(text);
  }
  return rows;
}

// ---- the suites' common fixture -------------------------------------------------------

class TRelationConformance : public testing::TestWithParam<TRelationFactory> {
 protected:
  void TearDown() override { subject_.reset(); }

  // A new relation for this test (the one made before goes).
  TCvdRelation& Make(const TConformanceTable& table) {
    subject_.reset();
    subject_ = GetParam().Make(table);
    return subject_->Relation();
  }

 private:
  std::unique_ptr<TRelationUnderTest> subject_;
};

class RecordSourceConformance : public TRelationConformance {};
class RecordStoreConformance : public TRelationConformance {};
class AutoIncValuesConformance : public TRelationConformance {};
class IndexesAndKeysConformance : public TRelationConformance {};
class MemosAndBlobsConformance : public TRelationConformance {};
class BracketsAndLocksConformance : public TRelationConformance {};
class SchemaConformance : public TRelationConformance {};

}  // namespace cvd::test
