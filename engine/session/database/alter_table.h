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

}  // namespace cvd
