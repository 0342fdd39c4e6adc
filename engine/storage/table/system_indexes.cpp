// The system index slots of a table, set up before the user indexes at
// every open and when a table is created. Each takes the next slot:
//   1. the candidate keys in list order ("sys_Primary", "sys_Unique<i>"
//      for keys without a name); the primary key's slot is the primary
//      index slot;
//   2. with an AutoInc column: the record-number index ("sys_Inr", ".inr"
//      below level 4), unless the primary key leads with the AutoInc column;
//   3. with an AutoInc column: the ID index ("sys_Id", ".id") when the
//      header holds an ID field list, else the primary or record-number slot;
//   4. one index per indexed Link column ("sys_In<n>", ".in<n>"), n <= 9;
//   5. one per foreign key ("sys_FK" + its name).
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"

namespace cvd {

namespace {

constexpr int kMaxLinkIndexes = 9;

}  // namespace

void TCvdTableRelation::SetupSystemIndexes(TCvdNamedDefs& candidateKeys, bool tolerant) {
  SetRecordNoIndexSlot(-1);
  SetIdIndexSlot(-1);
  SetPrimaryIndexSlot(-1);
  TCvdServices& services = Services();
  // The next slot for Name over Fields; -1 (nothing set up) for a slot
  // beyond the table's limit.
  auto add = [&](const std::string& name, const TCvdIndexFields& fields) -> int16_t {
    const int16_t slot = static_cast<int16_t>(GetLastIndexNo() + 1);
    if (slot >= IndexSlotCount()) RaiseEngineError(kErrDamaged, name);
    SetupIndex(slot, name);
    SetLastIndexSlot(slot);
    if (GetIndex(slot)->SetFields(fields) != 0) RaiseEngineError(kErrIndexTooDeep, name);
    return slot;
  };
  // A name from the header becomes part of a file name.
  auto nameAllowed = [&](const std::string& name) {
    if (IsValidFileNamePart(name)) return true;
    if (!tolerant) RaiseEngineError(kErrDamaged, name);
    return false;
  };

  for (int i = 0; i < candidateKeys.Count(); ++i) {
    auto& key = candidateKeys.ItemAs<TCvdCandidateKeyDef>(i);
    std::string name = key.Name();
    if (name.empty()) name = key.Primary() ? "sys_Primary" : "sys_Unique" + std::to_string(i);
    if (!nameAllowed(name)) continue;
    if (index_fields::FieldColumn(key.IndexFields(), 1) == 0) {
      // The key did not compile.
      if (tolerant) continue;
      const int code = services.ErrorCode() < 0 ? -services.ErrorCode() : kErrBadIndexDefinition;
      RaiseEngineError(code, services.ErrorCode() < 0 ? services.ErrorText() : name);
    }
    const int16_t slot = add(name, key.IndexFields());
    TCvdIndexFile& index = *GetIndex(slot);
    index.SetUnique(true);
    if (key.Primary()) {
      index.SetPrimary(true);
      SetPrimaryIndexSlot(static_cast<int8_t>(slot));
    }
  }

  if (dataFile_->HasAutoInc() && AutoIncColumn() > 0) {
    const uint16_t autoInc = static_cast<uint16_t>(AutoIncColumn());
    if (PrimaryIndexSlot() >= 0 &&
        index_fields::FieldColumn(GetIndex(PrimaryIndexSlot())->Fields(), 1) == autoInc) {
      SetRecordNoIndexSlot(PrimaryIndexSlot());
    } else {
      TCvdIndexFields fields;
      ClearIndexFields(fields);
      index_fields::SetEntry(fields, 1, autoInc, 4, ctAutoInc);
      std::string name;
      SystemIndexName(-1, name);
      SetRecordNoIndexSlot(static_cast<int8_t>(add(name, fields)));
    }
    TCvdIndexFields idFields;
    dataFile_->GetIdIndexColumns(idFields);
    if (index_fields::FieldColumn(idFields, 1) != 0) {
      std::string name;
      SystemIndexName(-2, name);
      SetIdIndexSlot(static_cast<int8_t>(add(name, idFields)));
      GetIndex(IdIndexSlot())->SetUnique(UniqueId());
    } else {
      SetIdIndexSlot(PrimaryIndexSlot() >= 0 ? PrimaryIndexSlot() : RecordNoIndexSlot());
    }
  }

  int links = 0;
  for (int column = 1; column <= ColumnCount(); ++column) {
    TCvdColumnDef& def = GetColumnDef(column);
    if (def.Type() != ctLink || (def.Flags() & kcfNotIndexedLink) != 0) continue;
    // AddColumn never makes a tenth; a header that holds one is damaged.
    if (++links > kMaxLinkIndexes) RaiseEngineError(kErrDamaged, fileName_);
    TCvdIndexFields fields;
    ClearIndexFields(fields);
    index_fields::SetEntry(fields, 1, static_cast<uint16_t>(column), 4, ctLink);
    std::string name;
    SystemIndexName(links, name);
    add(name, fields);
  }

  for (int i = 0; i < foreignKeys_.Count(); ++i) {
    auto& key = foreignKeys_.ItemAs<TCvdEngineForeignKeyDef>(i);
    const std::string name = "sys_FK" + key.Name();
    if (!nameAllowed(name)) continue;
    std::string columns;
    for (const std::string& c : key.Columns()) {
      std::string_view column = c;
      if (column.starts_with("$")) column.remove_prefix(1);
      if (column.starts_with("{") && column.ends_with("}")) {
        column = column.substr(1, column.size() - 2);
      }
      if (!columns.empty()) columns += ",";
      columns += "${";
      columns += column;
      columns += "}";
    }
    TCvdIndexFields fields;
    if (CompileIndexFieldsText(columns, fields) < 0) {
      if (tolerant) continue;
      RaiseEngineError(-services.ErrorCode(), services.ErrorText());
    }
    add(name, fields);
  }
}

}  // namespace cvd
