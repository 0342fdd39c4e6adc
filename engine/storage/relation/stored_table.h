// ICvdStoredTable: what code that holds only a relation may ask of it when
// the relation is a table stored in files of its own (TCvdRelation::
// StoredTable answers it; nullptr for every other kind of relation, alias
// relations and result sets included). Code that made the table itself, or
// the session that keeps it, holds the table's own type instead.
//
// Contract: the answers and refusals are the table's own (0 or a positive
// value, or a negated engine error code recorded in the session's
// services), exactly as the table's operations of the same names give them.
// Every operation needs the table open, except FileName, Password and
// WorkDirectory, which answer what the table was set up with.
//
// Thread-safety: the relation's (one thread at a time, under the session's
// lock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/schema/index_fields.h"

namespace cvd {

class TCvdDataFile1;
class TCvdCandidateKeyDef;
class ICvdTableFullText;

class ICvdStoredTable {
 public:
  virtual ~ICvdStoredTable() = default;

  // ---- files ---------------------------------------------------------------
  // The data file's name as the table was opened or created with it.
  virtual const std::string& FileName() const noexcept = 0;
  // The directory of the table's files, where files a record names by a
  // relative path (linked blobs) are found.
  virtual std::string WorkDirectory() = 0;
  // The data file: capacity, encryption and language driver.
  virtual TCvdDataFile1& DataFile() const = 0;
  // What the table was opened with, so that a structure change can keep it.
  virtual const std::u16string& Password() const noexcept = 0;

  // ---- keys and indexes ------------------------------------------------------
  // The primary key's definition; nullptr without one.
  virtual std::unique_ptr<TCvdCandidateKeyDef> PrimaryKeyDef() = 0;
  // The index over columns already resolved to their numbers: its slot.
  // (Callbacks are the relation's index progress: done, total.)
  virtual int16_t CreateIndexOnColumns(std::string_view name, const TCvdIndexFields& fields,
                                       const std::function<void(int32_t, int32_t)>& callback,
                                       int32_t pageSize, bool unique) = 0;
  virtual int16_t DropIndex(int16_t indexNo) = 0;
  virtual int16_t RebuildIndexes(const std::function<void(int32_t, int32_t)>& callback) = 0;
  // A relation table's pair index (slot IndexNo) sorted by CategoryColumn.
  virtual int16_t ConfigureRelationTableIndex(int16_t indexNo, uint16_t categoryColumn) = 0;

  // ---- AutoInc ---------------------------------------------------------------
  // The value the next record's AutoInc column takes.
  virtual void SetNextAutoInc(int32_t value) = 0;

  // ---- full text -------------------------------------------------------------
  // The table's full-text list; nullptr without the full-text hooks.
  virtual ICvdTableFullText* FullTextList() = 0;
  virtual int16_t RebuildFullTextIndexes() = 0;
};

}  // namespace cvd
