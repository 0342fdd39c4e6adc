/*
 * Resolves a column name to a relation handle and column number through the context, then
 * completes the slot from that relation's accessor.
 */
#include "engine/sql/expr/column_binding.h"

#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

bool SqlBindColumn(TCvdDbContext& context, std::u16string_view name, bool searchAll,
                   TCvdSqlColumnSlot& slot) {
  slot = TCvdSqlColumnSlot{};
  if (!context.ResolveColumn(os::WideToAnsi(name), searchAll, slot.Handle, slot.Column)) {
    return false;
  }
  slot.Accessor = context.GetAccessor(slot.Handle);
  // Without an accessor the binding still succeeds, but Position, Definition and Type keep their
  // reset defaults, so callers must test Accessor before using Definition.
  if (slot.Accessor != nullptr) {
    slot.Position = static_cast<uint16_t>(context.IndexOfHandle(slot.Handle));
    slot.Definition = &slot.Accessor->GetRelation().GetColumnDef(slot.Column);
    slot.Type = static_cast<int8_t>(slot.Definition->Type());
  }
  return true;
}

}  // namespace cvd
