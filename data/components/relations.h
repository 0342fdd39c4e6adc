// The related records of a relation column, as the data set caches them per
// record buffer, and the engine calls that read and write a relation's link
// table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cvd::data {

struct TRelation {
  // The id stored in the link table when the list was read; -1 for an
  // entry added since.
  std::int32_t OldRecordId = -1;
  // 0: the entry is removed.
  std::int32_t RecordId = 0;
  std::string Text;
};

class TRelations {
 public:
  // Entries may be null.
  std::vector<std::unique_ptr<TRelation>> List;
  // Frees every item and leaves null in its place.
  void Clear();
  void ClearTargets();
  // Extends the list with null entries up to Index.
  void SetItem(int index, std::int32_t recordId, const std::string& text);
  // The texts of the entries still related, joined by "/".
  std::string GetText() const;
};

// The calls on a relation's link table. OpenRelationCursor answers a
// cursor on the link table restricted to the record (whose image is
// Record) of Cursor, or a value <= 0; SetRelationEntry writes one entry
// (OldId -1 adds, NewId 0 removes) and answers a negative code on failure.
struct TCvdRelationAccess {
  std::function<std::int32_t(std::int32_t cursor, const std::uint8_t* record, const std::string& fieldName)>
      OpenRelationCursor;
  std::function<std::int32_t(std::int32_t relationCursor, std::int32_t ownId, std::int32_t oldId,
                             std::int32_t newId)>
      SetRelationEntry;
};
// The calls of the application's data parts (TCvdDataParts); without them
// relation columns read as empty and refuse writes.
const TCvdRelationAccess& RelationAccess();
// The engine's own calls, which the data parts start with.
TCvdRelationAccess EngineRelationAccess();

}  // namespace cvd::data
