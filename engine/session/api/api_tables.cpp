// The handle API's tables: creating and restructuring them from definition
// records, describing them (file, level, checks, foreign keys, indexes,
// record count) and managing their indexes and links.
//
// Divisions: table calls · definitions from records · creating and changing
// tables · describing tables · indexes · links.
//
// Relations are reached through their roles (Schema, Source, StoredTable),
// never as the table class.
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/schema/named_defs.h"
#include "engine/language/values/scanners.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/api_records.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/core/link_model.h"
#include "engine/session/database/alter_table.h"
#include "engine/session/database/database.h"
#include "engine/session/database/table_maker.h"
#include "engine/sql/statement/command.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/stored_table.h"
#include "engine/storage/tablefile/data_file.h"
#include "platform/os/text_codec.h"

namespace cvd::api {

// Levels below 5 write column references in curly braces, level 5 in square
// brackets. The condition lexer finds the bracket tokens, so a bracket
// inside a string literal stays as it is.
std::u16string ConvertCheckBrackets(std::u16string_view text, bool toSquare) {
  std::u16string converted(text);
  size_t position = 1;
  std::u16string token;
  while (position <= text.size()) {
    const int kind = ScanWideToken(text, position, token);
    if (kind == kTokenString) {
      ++position;  // past the closing quote
    } else if (kind == kTokenNone && token.size() == 1) {
      char16_t& c = converted[position - 2];
      if (toSquare && c == u'{') c = u'[';
      else if (toSquare && c == u'}') c = u']';
      else if (!toSquare && c == u'[') c = u'{';
      else if (!toSquare && c == u']') c = u'}';
    } else if (kind == kTokenNone) {
      break;  // only blanks were left
    }
  }
  return converted;
}

}  // namespace cvd::api

namespace cvd::CvdEng {

using namespace cvd::api;

namespace {

// ===========================================================================
// Table calls
// ===========================================================================

TCvdServices* ServicesOf(const TTableRoute& route) {
  const TCvdLocalSession* local = route.Session.Local;
  return local != nullptr && local->HasServices() ? &local->Services() : nullptr;
}

// A table call: Invalid for a handle that names no open table of an open
// session, else Local or Remote inside the guard, which answers Failure
// for what they throw.
template <class R = int16_t, class LocalFn, class RemoteFn>
R TableCall(int32_t table, int16_t invalid, int16_t failure, LocalFn&& local,
            RemoteFn&& remote) noexcept {
  TTableRoute route;
  try {
    route = RouteTable(table);
  } catch (...) {
    (void)CurrentFailure();
    return invalid;
  }
  if (route.Route == TRoute::Invalid) return invalid;
  return Guarded<R>(ServicesOf(route), failure, [&]() -> R {
    if (route.Route == TRoute::Remote) return remote(route.Session.Remote->TableCalls());
    return local(route);
  });
}

constexpr auto kNotRemote = [](ICvdRemoteTableCalls&) -> int16_t {
  return kApiNotSupportedByServer;
};

// ===========================================================================
// Definitions from records
// ===========================================================================

constexpr uint16_t kOpenToRegister = 0xFBFF;
constexpr int kLowestLevelWithConstraints = 4;
constexpr int kLevelWithSquareBrackets = 5;

struct TTableDefinition {
  TCvdTableInfoRecord Info;
  std::vector<TCvdFieldSpec> Columns;
  TCvdNamedDefs Keys;
  TCvdNamedDefs Checks;
  TCvdNamedDefs ForeignKeys;
  int Level = kNewestTableLevel;
};

// Whole records only: a span whose length is no multiple of the record is
// refused before anything is read.
template <size_t Size>
bool WholeRecords(std::span<const uint8_t> bytes) {
  return bytes.size() % Size == 0;
}

template <size_t Size>
std::span<const uint8_t, Size> RecordAt(std::span<const uint8_t> bytes, size_t i) {
  return bytes.subspan(i * Size).template first<Size>();
}

// False for records that break their layout's rules (a type code outside
// the column types, a negative length).
bool ReadDefinition(TCvdServices& services, const uint8_t* info, std::span<const uint8_t> fields,
                    std::span<const uint8_t> keys, std::span<const uint8_t> checks,
                    std::span<const uint8_t> rules, TTableDefinition& out,
                    const std::function<std::u16string(std::u16string)>& checkText) {
  if (info == nullptr || !WholeRecords<kFieldSpecSize>(fields) ||
      !WholeRecords<kKeySpecSize>(keys) || !WholeRecords<kCheckSpecSize>(checks) ||
      !WholeRecords<kIntegrityRuleSpecSize>(rules))
    return false;
  out.Info = DecodeTableInfoRecord(
      std::span<const uint8_t, kTableInfoRecordSize>(info, kTableInfoRecordSize));
  out.Level = out.Info.Level >= 1 && out.Info.Level <= kNewestTableLevel ? out.Info.Level
                                                                         : kNewestTableLevel;
  for (size_t i = 0; i < fields.size() / kFieldSpecSize; ++i) {
    TCvdFieldSpec column = DecodeFieldSpec(RecordAt<kFieldSpecSize>(fields, i));
    if (column.Type > ctGuid || column.Length < 0) return false;
    out.Columns.push_back(std::move(column));
  }
  for (size_t i = 0; i < keys.size() / kKeySpecSize; ++i) {
    const TCvdKeySpec key = DecodeKeySpec(RecordAt<kKeySpecSize>(keys, i));
    out.Keys.Add(std::make_unique<TCvdCandidateKeyDef>(key.Name, key.Columns, key.Primary));
  }
  for (size_t i = 0; i < checks.size() / kCheckSpecSize; ++i) {
    const TCvdCheckSpec check = DecodeCheckSpec(RecordAt<kCheckSpecSize>(checks, i));
    const std::u16string text = checkText(check.Condition);
    out.Checks.Add(std::make_unique<TCvdCheckDef>(
        check.Name, TCvdCondition::CreateFromText(&services, text,
                                                  static_cast<int16_t>(out.Level))));
  }
  for (size_t i = 0; i < rules.size() / kIntegrityRuleSpecSize; ++i) {
    const TCvdIntegrityRuleSpec rule =
        DecodeIntegrityRuleSpec(RecordAt<kIntegrityRuleSpecSize>(rules, i));
    out.ForeignKeys.Add(TCvdEngineForeignKeyDef::CreateFromNames(
        rule.Name, rule.Columns, rule.ReferencedTable, rule.ReferencedColumns,
        static_cast<uint8_t>(rule.UpdateRule), static_cast<uint8_t>(rule.DeleteRule)));
  }
  return true;
}

TCvdNamedDefs* OrNull(TCvdNamedDefs& defs) { return defs.Count() > 0 ? &defs : nullptr; }

}  // namespace

// ===========================================================================
// Creating and changing tables
// ===========================================================================

int16_t CreateTable(int32_t session, const uint8_t* info, const char16_t* key,
                    std::span<const uint8_t> fields, std::span<const uint8_t> keys,
                    std::span<const uint8_t> checks, std::span<const uint8_t> rules) noexcept {
  TSessionRoute route;
  try {
    route = RouteOpenSession(session);
  } catch (...) {
    (void)CurrentFailure();
  }
  if (route.Route == TRoute::Invalid) return kApiInvalidSession;
  if (route.Route == TRoute::Remote) return kApiNotSupportedByServer;
  TCvdLocalSession& local = *route.Local;
  return Guarded<int16_t>(&local.Services(), kApiCannotCreateTable, [&]() -> int16_t {
    TTableDefinition def;
    if (!ReadDefinition(local.Services(), info, fields, keys, checks, rules, def,
                        [](std::u16string text) { return text; })) {
      local.Services().SetError(kErrBadParameter, "CreateTable");
      return kApiCannotCreateTable;
    }
    RequireTablePlace(&local, os::AnsiToWide(def.Info.FileName), false);
    const auto method = static_cast<uint8_t>(def.Info.EncryptionMethod);
    const int16_t r = cvd::CreateTable(
        local, def.Info.FileName, def.Info.LanguageDriver, method, WideArg(key), def.Level,
        def.Info.Capacity, def.Columns, OrNull(def.Keys), OrNull(def.Checks),
        OrNull(def.ForeignKeys), true, nullptr);
    if (r < 0) return kApiCannotCreateTable;
    // Opened once and closed, so that the catalog knows the new table.
    const std::u16string openKey = method == 0 ? local.GetDefaultPassword() : std::u16string(WideArg(key));
    const int16_t h = OpenAndRegisterTable(local, def.Info.FileName, openKey, kOpenToRegister);
    if (h > 0) (void)local.CloseRelation(h, false, true);
    return kApiOk;
  });
}

int16_t RestructureTable(int32_t table, const uint8_t* info, const char16_t* key,
                         std::span<const uint8_t> fields, std::span<const uint8_t> keys,
                         std::span<const uint8_t> checks, std::span<const uint8_t> rules,
                         TCvdProgressCallback progress) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiRestructureFailed,
      [&](const TTableRoute& route) -> int16_t {
        TCvdLocalSession& local = *route.Session.Local;
        if (info == nullptr) return kApiRestructureFailed;
        const int newLevel = DecodeTableInfoRecord(std::span<const uint8_t, kTableInfoRecordSize>(
                                                       info, kTableInfoRecordSize))
                                 .Level;
        const int oldLevel = route.Relation->GetLevel();
        if (newLevel >= 1 && newLevel < kLowestLevelWithConstraints &&
            (!keys.empty() || !checks.empty() || !rules.empty())) {
          local.Services().SetError(kErrLevelUnsupported, "");
          return kApiRestructureFailed;
        }
        const bool toSquare = oldLevel < kLevelWithSquareBrackets &&
                              (newLevel < 1 || newLevel >= kLevelWithSquareBrackets);
        const bool toCurly = oldLevel >= kLevelWithSquareBrackets && newLevel >= 1 &&
                             newLevel < kLevelWithSquareBrackets;
        TTableDefinition def;
        if (!ReadDefinition(local.Services(), info, fields, keys, checks, rules, def,
                            [&](std::u16string text) {
                              if (toSquare || toCurly) return ConvertCheckBrackets(text, toSquare);
                              return text;
                            })) {
          local.Services().SetError(kErrBadParameter, "RestructureTable");
          return kApiRestructureFailed;
        }
        TCvdCopyProgress copyProgress;
        if (progress != nullptr) {
          copyProgress = [progress](int32_t done, int32_t total) -> int16_t {
            return progress(done, total) == 1 ? 1 : 0;
          };
        }
        const int16_t r = AlterTable(
            local, route.LocalHandle, def.Info.LanguageDriver,
            static_cast<uint8_t>(def.Info.EncryptionMethod), WideArg(key), def.Level,
            def.Info.Capacity, def.Columns, OrNull(def.Keys), OrNull(def.Checks),
            OrNull(def.ForeignKeys), copyProgress);
        return r < 0 ? kApiRestructureFailed : kApiOk;
      },
      kNotRemote);
}

int16_t CloseTable(int32_t table) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiCannotDeleteTable,
      [&](const TTableRoute& route) -> int16_t {
        return route.Session.Local->CloseRelation(route.LocalHandle, true, true) < 0
                   ? kApiCannotDeleteTable
                   : kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) { return remote.CloseTable(table); });
}

// ===========================================================================
// Describing tables
// ===========================================================================

int16_t GetTableInfo(int32_t table, uint8_t* info) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        ICvdStoredTable* stored = route.Relation->StoredTable();
        if (stored == nullptr) return kApiInvalidRelation;
        if (info == nullptr) return kApiBufferTooSmall;
        TCvdTableInfoRecord value;
        value.FileName = stored->FileName();
        value.Level = route.Relation->GetLevel();
        value.LanguageDriver = stored->DataFile().LanguageDriver();
        value.EncryptionMethod = stored->DataFile().SecurityLevel();
        value.Capacity = stored->DataFile().Capacity();
        EncodeTableInfoRecord(value, std::span<uint8_t, kTableInfoRecordSize>(info, kTableInfoRecordSize));
        return kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) -> int16_t {
        if (info == nullptr) return kApiBufferTooSmall;
        return remote.GetTableInfo(table, std::span<uint8_t>(info, kTableInfoRecordSize));
      });
}

int16_t GetTableName(int32_t table, char* buffer, int16_t bufferLength, uint8_t fullPath) noexcept {
  std::string name;
  const int16_t r = TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        if (fullPath != 0) route.Relation->GetFullPath(name);
        else route.Relation->GetName(name);
        return kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) { return remote.GetTableName(table, fullPath != 0, name); });
  return r < 0 ? r : CopyOut(name, buffer, bufferLength);
}

int32_t GetTableRecordCount(int32_t table) noexcept {
  return TableCall<int32_t>(
      table, kApiInvalidCursor, kApiEngineFailure,
      [&](const TTableRoute& route) -> int32_t {
        const int32_t count = route.Relation->Source().GetRecordCount();
        return count < 0 ? 0 : count;
      },
      [&](ICvdRemoteTableCalls& remote) { return remote.GetTableRecordCount(table); });
}

int16_t GetCheckCount(int32_t table) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        return static_cast<int16_t>(route.Relation->Schema().GetCheckCount());
      },
      [&](ICvdRemoteTableCalls& remote) { return remote.GetCheckCount(table); });
}

int16_t GetCheck(int32_t table, int16_t index, uint8_t* check) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        ICvdRelationSchema& schema = route.Relation->Schema();
        if (index < 0 || index >= schema.GetCheckCount()) return kApiNoIndex;
        if (check == nullptr) return kApiBufferTooSmall;
        const TCvdCheckDef& def = schema.GetCheck(index);
        TCvdCheckSpec value;
        value.Name = def.Name();
        if (def.Condition() != nullptr) value.Condition = def.Condition()->Text();
        EncodeCheckSpec(value, std::span<uint8_t, kCheckSpecSize>(check, kCheckSpecSize));
        return kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) -> int16_t {
        if (check == nullptr) return kApiBufferTooSmall;
        return remote.GetCheck(table, index, std::span<uint8_t>(check, kCheckSpecSize));
      });
}

int16_t GetForeignKeyCount(int32_t table) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        return static_cast<int16_t>(route.Relation->Schema().GetForeignKeyCount());
      },
      [&](ICvdRemoteTableCalls& remote) { return remote.GetForeignKeyCount(table); });
}

int16_t GetForeignKey(int32_t table, int16_t index, uint8_t* rule) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        ICvdRelationSchema& schema = route.Relation->Schema();
        if (index < 1 || index > schema.GetForeignKeyCount()) return kApiUnknownColumn;
        if (rule == nullptr) return kApiBufferTooSmall;
        const TCvdEngineForeignKeyDef& def = schema.GetForeignKey(index - 1);
        TCvdIntegrityRuleSpec value;
        value.Name = def.Name();
        value.ReferencedTable = def.ReferencedTable();
        value.ReferencedColumns = os::WideToAnsi(def.ReferencedColumnNames());
        value.Columns = os::WideToAnsi(def.ColumnNames());
        value.UpdateRule = def.OnUpdate();
        value.DeleteRule = def.OnDelete();
        EncodeIntegrityRuleSpec(value, std::span<uint8_t, kIntegrityRuleSpecSize>(
                                           rule, kIntegrityRuleSpecSize));
        return kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) -> int16_t {
        if (rule == nullptr) return kApiBufferTooSmall;
        return remote.GetForeignKey(table, index, std::span<uint8_t>(rule, kIntegrityRuleSpecSize));
      });
}

// ===========================================================================
// Indexes
// ===========================================================================

int16_t GetIndexNames(int32_t table, char* buffer, int16_t bufferLength) noexcept {
  std::string names;
  const int16_t r = TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        TCvdRelation& relation = *route.Relation;
        if (relation.Indexes() == nullptr) return kApiOk;
        for (int16_t i = relation.GetFirstIndexNo(); i <= relation.GetLastIndexNo(); ++i) {
          if (!relation.EnsureIndexOpen(i, false)) continue;
          const TCvdIndexFile* index = relation.GetIndex(i);
          if (index == nullptr) continue;
          names += (names.empty() ? "" : ",") + index->Name();
        }
        return kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) { return remote.GetIndexNames(table, names); });
  return r < 0 ? r : CopyOut(names, buffer, bufferLength);
}

int16_t CreateIndex(int32_t table, const char* name, const char* fields, uint8_t option,
                    int32_t valueA, int32_t valueB) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiBadIndexDefinition,
      [&](const TTableRoute& route) -> int16_t {
        TCvdRelation& relation = *route.Relation;
        if (relation.StoredTable() == nullptr) return kApiInvalidRelation;
        // Value A is the page size of the new index (0: the table's own).
        const int32_t pageSize = valueA > 0 ? valueA : relation.GetIndexPageSize();
        (void)valueB;
        const int16_t r = relation.CreateIndexByText(AnsiArg(name), AnsiArg(fields), {}, pageSize,
                                                     option != 0);
        return r < 0 ? kApiBadIndexDefinition : kApiOk;
      },
      kNotRemote);
}

int16_t DropIndex(int32_t table, const char* name) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiCannotDropIndex,
      [&](const TTableRoute& route) -> int16_t {
        TCvdRelation& relation = *route.Relation;
        ICvdStoredTable* stored = relation.StoredTable();
        if (stored == nullptr) return kApiInvalidRelation;
        const int16_t slot = relation.FindIndex(AnsiArg(name));
        if (slot < 0) {
          route.Session.Local->Services().ClearError();
          return kApiNoIndex;
        }
        return stored->DropIndex(slot) < 0 ? kApiCannotDropIndex : kApiOk;
      },
      kNotRemote);
}

// ===========================================================================
// Links
// ===========================================================================

namespace {

// The link of Table to its master as the link model holds it: the
// master's table handle (0 none) and the key texts of both sides.
int16_t LinkInfo(const TTableRoute& route, char* masterFields, char* detailFields,
                 int16_t masterLength, int16_t detailLength) {
  TCvdLocalSession& local = *route.Session.Local;
  TCvdAdlModel& model = local.AdlModel();
  const auto handle = static_cast<uint16_t>(route.LocalHandle);
  const uint16_t master = model.GetMaster(handle);
  if (master == 0) return 0;
  std::string masterText;
  std::string detailText;
  if (const int16_t r = model.GetMasterLinkText(handle, master, masterText); r < 0) return r;
  if (const int16_t r = model.GetDetailLinkText(handle, master, detailText); r < 0) return r;
  if (masterLength < 0 || detailLength < 0 ||
      masterText.size() > static_cast<size_t>(masterLength) ||
      detailText.size() > static_cast<size_t>(detailLength))
    return kApiBufferTooSmall;
  if (const int16_t r = CopyOut(masterText, masterFields, masterLength); r < 0) return r;
  if (const int16_t r = CopyOut(detailText, detailFields, detailLength); r < 0) return r;
  return local.GetGlobalHandle(master);
}

// The model's primary for the length of a call, put back on every path.
class TPrimaryScope {
 public:
  TPrimaryScope(TCvdAdlModel& model, uint16_t primary) : model_(model), saved_(model.Primary()) {
    model_.SetPrimary(primary);
  }
  ~TPrimaryScope() {
    try {
      model_.SetPrimary(saved_);
    } catch (...) {
      (void)CurrentFailure();
    }
  }
  TPrimaryScope(const TPrimaryScope&) = delete;
  TPrimaryScope& operator=(const TPrimaryScope&) = delete;

 private:
  TCvdAdlModel& model_;
  uint16_t saved_;
};

}  // namespace

int16_t GetLinkInfo(int32_t table, char* masterFields, char* detailFields, int16_t masterLength,
                    int16_t detailLength) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        return LinkInfo(route, masterFields, detailFields, masterLength, detailLength);
      },
      kNotRemote);
}

int16_t GetMasterLinkFor(int32_t table, int32_t primaryTable, char* masterFields,
                         char* detailFields, int16_t masterLength, int16_t detailLength) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        const TTableRoute primary = RouteTable(primaryTable);
        if (primary.Route != TRoute::Local || primary.Session.Local != route.Session.Local)
          return kApiInvalidRelation;
        TPrimaryScope scope(route.Session.Local->AdlModel(),
                            static_cast<uint16_t>(primary.LocalHandle));
        const int16_t r = LinkInfo(route, masterFields, detailFields, masterLength, detailLength);
        if (r <= 0) return r;
        return TRelationList::LocalHandle(r) == primary.LocalHandle ? 2 : 1;
      },
      kNotRemote);
}

}  // namespace cvd::CvdEng
