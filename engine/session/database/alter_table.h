// Changing the structure of an open table while keeping its data, indexes,
// full-text indexes and relation tables, and copying records between two
// open relations by a column map.
//
// A structure change builds the new table beside the old one under the
// backup name (the table's directory, "~" and its file name without the
// first character: Kunden.dat -> ~unden.dat), fills it, and then swaps the
// files: the old files are moved aside, the backup is renamed into place,
// and only then are the old files deleted. Until the backup is in place
// every failure puts the old files back and reopens the table as it was;
// nothing of the old table is deleted before the new one is complete.
//
// Column map: Map[0] is the number of pairs n; Map[1..n] are source column
// numbers, Map[1001..1000+n] the destination column numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/record/definition_records.h"

namespace cvd {

class TCvdLocalSession;
class TCvdNamedDefs;

// (records done, total records); an answer of 1 asks to stop.
using TCvdCopyProgress = std::function<int16_t(int32_t done, int32_t total)>;

inline constexpr int kColumnMapTargets = 1000;

// Appends the records of Src (in its default accessor's order) that meet
// Condition (empty: all) to Dst. With SkipDuplicates a record that would
// break a unique index is left out; otherwise it ends the copy. The number
// appended, 0 when the progress callback stopped the copy, or a negated
// error.
int32_t CopyRecords(TCvdLocalSession& session, int src, int dst, std::span<const int16_t> map,
                    std::u16string_view condition, const TCvdCopyProgress& progress,
                    bool skipDuplicates = true);

// Restructures the open table Handle to Columns (each record's column
// number names its source column, 0 for a new column). The handle stays;
// its default accessor becomes "AlterTable_Base". 0 or a negated error;
// after an error the table is open as before.
int16_t AlterTable(TCvdLocalSession& session, int handle, std::string_view driver, uint8_t method,
                   std::u16string_view key, int level, uint32_t capacity,
                   std::span<const TCvdFieldSpec> columns, TCvdNamedDefs* keys,
                   const TCvdNamedDefs* checks, const TCvdNamedDefs* foreignKeys,
                   const TCvdCopyProgress& progress);

// The backup name of a table's structure change.
std::string AlterBackupName(std::string_view fileName);

// The swap of a structure change is written down before the first file
// moves, in the journal "<table>.alt" beside the table, one step a line:
//   "A\t<old file>\t<aside name>"     an old file moved aside
//   "I\t<backup file>\t<final name>"  a file of the new table moved into place
//   "D\t<file>\t<relation table>"     a file of a relation table that goes
//                                      (Relation column dropped or renamed)
//   "N\t<index file>\t<final file>"   an index of the new table that gets
//                                      its final name (tables below level 4)
//   "C\t<relation table>\t<same>"     a relation table made for the new
//                                      table (a new or renamed Relation
//                                      column); it goes when the change
//                                      is undone
// The C steps are written before the new table is made, so that a crash
// while it is being filled leaves nothing that blocks the next change.
// Once every A and I step is done the journal is renamed "<table>.alc"
// (committed); the old files, the D files and the N names are then dealt
// with, and the journal goes last. Every step after the commit can be done
// again, so a crash there leaves the new table and a journal that finishes
// it.
enum class TCvdAlterStep : char {
  Aside = 'A',
  Install = 'I',
  Drop = 'D',
  IndexName = 'N',
  Created = 'C'
};
struct TCvdAlterMove {
  TCvdAlterStep Kind = TCvdAlterStep::Aside;
  std::string From;
  std::string To;
  bool operator==(const TCvdAlterMove&) const = default;
};
std::string FormatAlterJournal(const std::vector<TCvdAlterMove>& moves);
// Lines that are not well-formed (a crash may cut the journal) are skipped.
std::vector<TCvdAlterMove> ParseAlterJournal(std::string_view text);

// Finishes what a structure change of the table Name left when its process
// died: with a committed journal the steps after the commit are done (the
// table is the new one; index names need the table, which is opened with
// Password for them), with an uncommitted one every move is undone (the
// table is the old one). Nothing when there is no journal. 0 or a negated
// error. An engine lists it as its TCvdTableChangeRecovery, so that every
// table open of its sessions runs it first.
int16_t RecoverTableChange(TCvdLocalSession& session, std::string_view name,
                           std::u16string_view password = u"");

}  // namespace cvd
