/*
 * Keeps relation entries in a list addressed by index, joins their texts, and bundles two engine
 * calls into a table of functions. EngineRelationAccess builds such a table, while RelationAccess
 * returns the one held in DataParts. Slots may be null, since SetItem grows the list up to the
 * index it is given.
 */
#include "data/components/relations.h"

#include <span>

#include "data/components/database.h"
#include "engine/session/api/cvd_eng.h"

namespace cvd::data {

void TRelations::Clear() {
  for (auto& item : List) item.reset();
}

void TRelations::ClearTargets() {
  for (auto& item : List)
    if (item) item->RecordId = 0;
}

void TRelations::SetItem(int index, std::int32_t recordId, const std::string& text) {
  if (index < 0) return;
  if (List.size() <= static_cast<size_t>(index)) List.resize(static_cast<size_t>(index) + 1);
  auto& item = List[static_cast<size_t>(index)];
  if (!item) {
    item = std::make_unique<TRelation>();
    // Set only on creation; later calls change RecordId and leave OldRecordId as it was.
    item->OldRecordId = -1;
  }
  item->RecordId = recordId;
  item->Text = text;
}

std::string TRelations::GetText() const {
  std::string out;
  bool first = true;
  for (const auto& item : List) {
    // Skipped entries leave no separator: "A", a null slot and "C" give "A/C".
    if (!item || item->RecordId <= 0 || item->Text.empty()) continue;
    if (!first) out += '/';
    out += item->Text;
    first = false;
  }
  return out;
}

const TCvdRelationAccess& RelationAccess() { return DataParts().RelationAccess; }

TCvdRelationAccess EngineRelationAccess() {
  TCvdRelationAccess access;
  access.OpenRelationCursor = [](std::int32_t cursor, const std::uint8_t* record,
                                 const std::string& fieldName) -> std::int32_t {
    // The engine reads the owner's id out of a whole record image.
    std::int32_t size = record == nullptr ? 0 : CvdEng::GetRecordSize(cursor);
    // A negative size is the engine's error code and must return before the cast below would turn
    // it into a huge span length.
    if (size < 0) return size;
    return CvdEng::OpenRelationCursor(cursor, std::span<const std::uint8_t>(record, static_cast<size_t>(size)),
                                      fieldName.c_str());
  };
  access.SetRelationEntry = [](std::int32_t relationCursor, std::int32_t ownId, std::int32_t oldId,
                               std::int32_t newId) -> std::int32_t {
    return CvdEng::SetRelationEntry(relationCursor, ownId, oldId, newId);
  };
  return access;
}

}  // namespace cvd::data
