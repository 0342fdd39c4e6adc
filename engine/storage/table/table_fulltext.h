// The full-text list of a table as the table's own operations see it: the
// record operations feed it the words of every record they change, the
// flush writes it with the table's other files, the index-name list stores
// its names. The full-text library implements it (the indexes, their
// dictionaries and searches live there, above the table); the engine lists
// its factory among its parts (TCvdTableFullTextFactory) and a table asks
// the factory of its session's engine for its list when it first needs one.
// Without a factory a table has no full-text list and refuses to open one
// whose index-name list names full-text indexes, so that no record
// operation can leave such an index behind its table.
//
// Every operation runs on the table's session thread inside the table's
// brackets; the list needs no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/schema/blob_data.h"

namespace cvd {

class TCvdClientStorage;
class TCvdFulltextResult;
class TCvdTableRelation;

class ICvdTableFullText {
 public:
  virtual ~ICvdTableFullText() = default;

  // Entries of the list (FullTextIndexCount); the number of the index of
  // that name, 0 when none (FindFullTextIndex).
  virtual int32_t Count() = 0;
  virtual int16_t Find(std::string_view name) = 0;
  // A name of the index-name list: a new, unopened entry (AddFullTextIndex).
  virtual void Add(std::string_view name) = 0;
  // The names in list order, for the index-name list.
  virtual std::vector<std::string> Names() = 0;
  // Whether some index of the list covers Column.
  virtual bool CoversColumn(int column) = 0;

  // Record maintenance: Values are the record's memo, blob and wide-memo
  // contents (entries of other columns are empty). Words wait in each
  // index's keyword buffer until Flush; Discard drops them.
  virtual void AddWords(const uint8_t* buffer, const TCvdBlobDataList& values,
                        int32_t recordNo) = 0;
  virtual void RemoveWords(const uint8_t* buffer, const TCvdBlobDataList& values,
                           int32_t recordNo) = 0;
  virtual int16_t Flush() = 0;
  virtual void Discard() = 0;
  // Refills every index from the table's records (RebuildFullTextIndexes).
  virtual int16_t Rebuild() = 0;

  // The storages of the open index files: they join the table's flush
  // group, so that an index file changes in the same atomic step as the
  // records it indexes.
  virtual void Storages(std::vector<TCvdClientStorage*>& storages) = 0;
  // The table's changes were given up (pending words too), another session
  // changed the files (every cached page goes), or the files are reopened.
  virtual void DiscardBuffers() = 0;
  virtual void ReloadFiles() = 0;
  virtual void ReopenFiles() = 0;
  // Closes and frees every index (the table closes).
  virtual void Free() = 0;

  virtual int16_t Search(std::u16string_view indexName, std::u16string_view condition, int option,
                         uint16_t mode, TCvdFulltextResult& result) = 0;
};

// The part of an engine that makes tables' full-text lists.
struct TCvdTableFullTextFactory {
  std::unique_ptr<ICvdTableFullText> (*NewList)(TCvdTableRelation& table) = nullptr;
};

}  // namespace cvd
