// The handle API's tables: creating and restructuring them from definition
// records, describing them (file, level, checks, foreign keys, indexes,
// record count) and managing their indexes and links.
//
// Divisions: table calls · definitions from records · creating and changing
// tables · describing tables · indexes · links.
//
// Relations are reached through their roles (Schema, Source, StoredTable),
// never as the table class.
#include <algorithm>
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
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/btree/btree.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/fulltext/table_fulltext_list.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/record/column_defs.h"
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
  // Brackets are swapped one for one in a copy of the same length, so a position found while
  // scanning the text also fits the copy. The scan reads the untouched original, so a swap cannot
  // change how the rest is split into tokens.
  std::u16string converted(text);
  size_t position = 1;
  std::u16string token;
  while (position <= text.size()) {
    const int kind = ScanWideToken(text, position, token);
    if (kind == kTokenString) {
      ++position;  // past the closing quote
    } else if (kind == kTokenNone && token.size() == 1) {
      // The position counts from 1 and already stands behind the one-character token, so the
      // token's zero-based index is position - 2. In "{A}" the scan of the first brace moves the
      // position from 1 to 2, and converted[0] is changed.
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

// Packs the five option bytes of a full-text record into the bit mask the index build takes. A
// nonzero byte counts as set whatever its value. The bits do not follow the byte order: byte 4
// gives 4, byte 2 gives 8 and byte 3 gives 16. Five zero bytes give 2; the bytes 1, 1, 0, 0, 1
// give 1 + 4 = 5.
uint16_t FullTextBuildOptions(const std::array<uint8_t, 5>& bytes) noexcept {
  uint16_t options = 0;
  if (bytes[0] != 0) options |= 1;
  // The one byte that is read the other way round: its bit is set when the byte is zero.
  if (bytes[1] == 0) options |= 2;
  if (bytes[4] != 0) options |= 4;
  if (bytes[2] != 0) options |= 8;
  if (bytes[3] != 0) options |= 16;
  return options;
}

}  // namespace cvd::api

namespace cvd::CvdEng {

using namespace cvd::api;

namespace {

// ===========================================================================
// Table calls
// ===========================================================================

TCvdServices* ServicesOf(const TTableRoute& route) {
  // Null for a remote route and for a session without services, so the guard in TableCall must
  // accept a null pointer here.
  const TCvdLocalSession* local = route.Session.Local;
  return local != nullptr && local->HasServices() ? &local->Services() : nullptr;
}

// A table call: Invalid for a handle that names no open table of an open
// session, else Local or Remote inside the guard, which answers Failure
// for what they throw.
template <class R = int16_t, class LocalFn, class RemoteFn>
R TableCall(int32_t table, int16_t invalid, int16_t failure, LocalFn&& local,
            RemoteFn&& remote) noexcept {
  // The route is found under a guard of its own, because the services that the second guard works
  // with are known only once the route is.
  TTableRoute route;
  int16_t answer = invalid;
  if (!GuardedRoute(invalid, answer, [&] { route = RouteTable(table); })) return static_cast<R>(answer);
  if (route.Route == TRoute::Invalid) return invalid;
  return Guarded<R>(ServicesOf(route), failure, [&]() -> R {
    // Exactly one of the two functions runs, inside the guard. The lambda names R as its result,
    // so a function that answers int16_t is widened where R is int32_t.
    if (route.Route == TRoute::Remote) return remote(route.Session.Remote->TableCalls());
    return local(route);
  });
}

// The remote half for calls that have no counterpart on the server; the table handle is still
// checked first, so a bad handle gets the invalid answer and not this one.
constexpr auto kNotRemote = [](ICvdRemoteTableCalls&) -> int16_t {
  return kApiNotSupportedByServer;
};

// ===========================================================================
// Definitions from records
// ===========================================================================

constexpr uint16_t kOpenToRegister = 0xFBFF;
// RestructureTable refuses key, check and rule records for a requested level from 1 up to one
// below this.
constexpr int kLowestLevelWithConstraints = 4;
// Crossing this level in either direction makes RestructureTable rewrite the brackets in the check
// texts.
constexpr int kLevelWithSquareBrackets = 5;

// The caller's records in decoded form. It owns the key, check and foreign key definitions, and
// OrNull hands out pointers into it, so it has to live until the call that creates or alters the
// table has returned.
struct TTableDefinition {
  TCvdTableInfoRecord Info;
  std::vector<TCvdFieldSpec> Columns;
  TCvdNamedDefs Keys;
  TCvdNamedDefs Checks;
  TCvdNamedDefs ForeignKeys;
  // The level to work with, within 1 to kNewestTableLevel once ReadDefinition has run. Info.Level
  // keeps the number as the caller sent it, which may lie outside that range.
  int Level = kNewestTableLevel;
};

// Whole records only: a span whose length is no multiple of the record is
// refused before anything is read.
template <size_t Size>
bool WholeRecords(std::span<const uint8_t> bytes) {
  // An empty span passes, since 0 is a multiple of every size, and stands for no records of that
  // kind.
  return bytes.size() % Size == 0;
}

// Record i, counted from 0, as a span of fixed length, which is the form the decoders take. The
// index is not checked here: the loops in ReadDefinition stop at length / Size, and WholeRecords
// has already ruled out a part record at the end.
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
  // Info comes as a bare pointer without a length, so null is the one thing that can be tested;
  // the caller must supply kTableInfoRecordSize bytes behind it.
  if (info == nullptr || !WholeRecords<kFieldSpecSize>(fields) ||
      !WholeRecords<kKeySpecSize>(keys) || !WholeRecords<kCheckSpecSize>(checks) ||
      !WholeRecords<kIntegrityRuleSpecSize>(rules))
    return false;
  out.Info = DecodeTableInfoRecord(
      std::span<const uint8_t, kTableInfoRecordSize>(info, kTableInfoRecordSize));
  // A level of 0, a negative one or one above the newest becomes the newest. This has to be
  // settled before the checks are read, because their conditions are compiled for out.Level.
  out.Level = out.Info.Level >= 1 && out.Info.Level <= kNewestTableLevel ? out.Info.Level
                                                                         : kNewestTableLevel;
  for (size_t i = 0; i < fields.size() / kFieldSpecSize; ++i) {
    TCvdFieldSpec column = DecodeFieldSpec(RecordAt<kFieldSpecSize>(fields, i));
    // On a refusal the columns read so far stay in the output; both callers give up at false and
    // drop the whole definition.
    if (column.Type > ctGuid || column.Length < 0) return false;
    out.Columns.push_back(std::move(column));
  }
  for (size_t i = 0; i < keys.size() / kKeySpecSize; ++i) {
    const TCvdKeySpec key = DecodeKeySpec(RecordAt<kKeySpecSize>(keys, i));
    // The list takes over the new definition, and the definitions go when the TTableDefinition
    // does.
    out.Keys.Add(std::make_unique<TCvdCandidateKeyDef>(key.Name, key.Columns, key.Primary));
  }
  for (size_t i = 0; i < checks.size() / kCheckSpecSize; ++i) {
    const TCvdCheckSpec check = DecodeCheckSpec(RecordAt<kCheckSpecSize>(checks, i));
    // The caller's chance to rewrite a condition before it is compiled for the target level.
    // CreateTable hands the text through as it is, RestructureTable converts the brackets when the
    // level crosses 5.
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

// Gives null instead of an empty list, so the engine calls see "none of this kind" as a null
// pointer. The list stays owned by the definition it comes from.
TCvdNamedDefs* OrNull(TCvdNamedDefs& defs) { return defs.Count() > 0 ? &defs : nullptr; }

}  // namespace

// ===========================================================================
// Creating and changing tables
// ===========================================================================

int16_t CreateTable(int32_t session, const uint8_t* info, const char16_t* key,
                    std::span<const uint8_t> fields, std::span<const uint8_t> keys,
                    std::span<const uint8_t> checks, std::span<const uint8_t> rules) noexcept {
  // There is no table handle yet, so this call cannot go through TableCall; it routes by the
  // session and keeps the same order: invalid handle, remote session, local session.
  TSessionRoute route;
  int16_t answer = kApiInvalidSession;
  if (!GuardedRoute(kApiInvalidSession, answer, [&] { route = RouteOpenSession(session); })) return answer;
  if (route.Route == TRoute::Invalid) return kApiInvalidSession;
  if (route.Route == TRoute::Remote) {
    // Tested before the span is formed, since a span of kTableInfoRecordSize bytes over a null
    // pointer would be read as if it held a record. On the local side ReadDefinition makes the
    // same test.
    if (info == nullptr) return kApiCannotCreateTable;
    return Guarded<int16_t>(nullptr, kApiCannotCreateTable, [&]() -> int16_t {
      return route.Remote->SessionCalls().CreateTable(
          std::span<const uint8_t>(info, kTableInfoRecordSize), WideArg(key), fields, keys,
          checks, rules);
    });
  }
  // Invalid and remote routes have returned by now, so the local session is the one left.
  TCvdLocalSession& local = *route.Local;
  return Guarded<int16_t>(&local.Services(), kApiCannotCreateTable, [&]() -> int16_t {
    TTableDefinition def;
    // The check texts of a new table are compiled as they come; there is no old level whose
    // notation they could be in.
    if (!ReadDefinition(local.Services(), info, fields, keys, checks, rules, def,
                        [](std::u16string text) { return text; })) {
      local.Services().SetError(kErrBadParameter, "CreateTable");
      return kApiCannotCreateTable;
    }
    // Stands before anything is created. Its result is not looked at, so a refusal can end the
    // call only by an exception, which the guard answers with kApiCannotCreateTable.
    RequireTablePlace(&local, os::AnsiToWide(def.Info.FileName), false);
    const auto method = static_cast<uint8_t>(def.Info.EncryptionMethod);
    // The qualified name picks the engine's function; without it the lookup would start with the
    // API function of the same name that is running here.
    const int16_t r = cvd::CreateTable(
        local, def.Info.FileName, def.Info.LanguageDriver, method, WideArg(key), def.Level,
        def.Info.Capacity, def.Columns, OrNull(def.Keys), OrNull(def.Checks),
        OrNull(def.ForeignKeys), true, nullptr);
    // The caller sees one API code whatever negative number the engine gave.
    if (r < 0) return kApiCannotCreateTable;
    // Opened once and closed, so that the catalog knows the new table.
    const std::u16string openKey = method == 0 ? local.GetDefaultPassword() : std::u16string(WideArg(key));
    // The key for this open is the session's default password when the encryption method is 0,
    // otherwise the key the table was created with. The same key serves the deletion below if the
    // open fails.
    const int16_t h = OpenAndRegisterTable(local, def.Info.FileName, openKey, kOpenToRegister);
    if (h < 0) {
      // A table nobody can open is no table: its files go, the open's
      // error stays recorded.
      const int16_t code = local.Services().ErrorCode();
      // Code and text are copied before the deletion, which works on the same session and may
      // record an error of its own over them.
      const std::string text = local.Services().ErrorText();
      (void)cvd::DeleteTable(local, def.Info.FileName, openKey, TCvdRelationTableMode::All, {}, -1);
      // ErrorCode reads back negative while SetError takes the positive number, hence the sign
      // change: a kept -87 is put back as 87. Without a kept error nothing is put back.
      if (code < 0) local.Services().SetError(-code, text);
      return kApiCannotCreateTable;
    }
    (void)local.CloseRelation(h, false, true);
    return kApiOk;
  });
}

// Changes an open table to the definition in the records. The old and the requested level decide
// first whether constraints are allowed and whether the check texts need other brackets; then the
// records are decoded, with the conversion applied on the way, and AlterTable does the work on the
// session's own handle.
int16_t RestructureTable(int32_t table, const uint8_t* info, const char16_t* key,
                         std::span<const uint8_t> fields, std::span<const uint8_t> keys,
                         std::span<const uint8_t> checks, std::span<const uint8_t> rules,
                         TCvdProgressCallback progress) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiRestructureFailed,
      [&](const TTableRoute& route) -> int16_t {
        TCvdLocalSession& local = *route.Session.Local;
        // Info is decoded right below, ahead of ReadDefinition and its own null test, so it needs
        // this one.
        if (info == nullptr) return kApiRestructureFailed;
        // The level as the caller sent it, read ahead of the full definition because the direction
        // of the bracket conversion must be known before the checks are compiled. Here a value
        // below 1 still means "none named"; def.Level later turns it into the newest.
        const int newLevel = DecodeTableInfoRecord(std::span<const uint8_t, kTableInfoRecordSize>(
                                                       info, kTableInfoRecordSize))
                                 .Level;
        const int oldLevel = route.Relation->GetLevel();
        // A level below 1 passes this test, since it will become the newest one. With level 3 a
        // single key record is enough for the refusal; with three empty spans level 3 is accepted.
        if (newLevel >= 1 && newLevel < kLowestLevelWithConstraints &&
            (!keys.empty() || !checks.empty() || !rules.empty())) {
          local.Services().SetError(kErrLevelUnsupported, "");
          return kApiRestructureFailed;
        }
        // The texts are taken to be in the notation of the table's present level. From 4 to 5, or
        // from 4 to no named level, they go to square brackets; from 5 to 4 they go to curly ones;
        // from 3 to 4 nothing changes. The two flags exclude each other, as one needs an old level
        // below 5 and the other an old level of 5 or more.
        const bool toSquare = oldLevel < kLevelWithSquareBrackets &&
                              (newLevel < 1 || newLevel >= kLevelWithSquareBrackets);
        const bool toCurly = oldLevel >= kLevelWithSquareBrackets && newLevel >= 1 &&
                             newLevel < kLevelWithSquareBrackets;
        TTableDefinition def;
        if (!ReadDefinition(local.Services(), info, fields, keys, checks, rules, def,
                            [&](std::u16string text) {
                              // One flag is enough for the direction: when the conversion runs and
                              // toSquare is false, toCurly must be the reason.
                              if (toSquare || toCurly) return ConvertCheckBrackets(text, toSquare);
                              return text;
                            })) {
          local.Services().SetError(kErrBadParameter, "RestructureTable");
          return kApiRestructureFailed;
        }
        // Stays an empty function when the client gave no callback.
        TCvdCopyProgress copyProgress;
        if (progress != nullptr) {
          // The function pointer is captured by value, so the wrapper does not depend on this
          // frame.
          copyProgress = [progress](int32_t done, int32_t total) -> int16_t {
            // The client's answer counts as 1 when it is exactly 1; 0, 2 or a negative number all
            // pass on as 0.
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
      [&](ICvdRemoteTableCalls& remote) -> int16_t {
        if (info == nullptr) return kApiRestructureFailed;
        // The records go to the server unchanged, without the level test and the bracket
        // conversion of the local branch. The progress callback is a function of this process and
        // is not part of the remote call.
        return remote.RestructureTable(table, std::span<const uint8_t>(info, kTableInfoRecordSize),
                                       WideArg(key), fields, keys, checks, rules);
      });
}

// A close that answers a negative code and one that throws look the same to the caller: both give
// kApiCannotDeleteTable.
int16_t CloseTable(int32_t table) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiCannotDeleteTable,
      [&](const TTableRoute& route) -> int16_t {
        // The relation is closed under the session's own number for it, not under the API handle
        // the caller passed.
        return route.Session.Local->CloseRelation(route.LocalHandle, true, true) < 0
                   ? kApiCannotDeleteTable
                   : kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) { return remote.CloseTable(table); });
}

// Sets the table's next AutoInc value to one above the highest stored one. The highest value comes
// from the last key of an index over that column, so the records need not be scanned.
int16_t ResetAutoInc(int32_t table) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        TCvdRelation& relation = *route.Relation;
        ICvdStoredTable* stored = relation.StoredTable();
        const int16_t column = relation.AutoIncColumn();
        // Nothing to reset without a stored table, an AutoInc column (numbers start at 1) or an
        // index list, and that counts as success.
        if (stored == nullptr || column <= 0 || relation.Indexes() == nullptr) return kApiOk;
        // The AutoInc index: the first one whose only field is the AutoInc
        // column. Its last key names the record with the highest value.
        for (int16_t slot = relation.GetFirstIndexNo(); slot <= relation.GetLastIndexNo(); ++slot) {
          // A slot can be empty, and an index can fail to open; either way the search goes on with
          // the next slot.
          if (relation.GetIndex(slot) == nullptr || !relation.EnsureIndexOpen(slot, false)) continue;
          TCvdIndexFile& index = *relation.GetIndex(slot);
          if (index.FieldCount() != 1 || index.FieldColumn(1) != column) continue;
          // KeySize covers the whole entry, including the four bytes of the record number that
          // stand before the column values.
          std::vector<uint8_t> key(index.KeySize());
          int32_t last = 0;
          // When no last key is delivered, last stays 0 and the counter is set to 1.
          if (index.LastKey(key.data()) == 0) {
            int32_t recordNo = 0;
            // Copied byte by byte, because the key buffer promises no alignment for an int32_t.
            std::memcpy(&recordNo, key.data(), sizeof recordNo);
            last = relation.AutoIncOfRecord(recordNo);
            // Left before the counter is touched, so a value that cannot be read does not reset
            // the numbering.
            if (last < 0) return kApiEngineFailure;
          }
          // With 41 as the highest stored value the next record gets 42.
          stored->SetNextAutoInc(last + 1);
          return kApiOk;
        }
        // No index over the AutoInc column alone was found or could be opened: the counter stays
        // as it is, and the call still answers success.
        return kApiOk;
      },
      kNotRemote);
}

// ===========================================================================
// Describing tables
// ===========================================================================

int16_t GetTableInfo(int32_t table, uint8_t* info) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        // A relation without a stored table has no data file to describe, so it is answered like a
        // bad handle. This test comes before the one for the buffer.
        ICvdStoredTable* stored = route.Relation->StoredTable();
        if (stored == nullptr) return kApiInvalidRelation;
        // No buffer length is passed, so null is all that can be refused; the caller must provide
        // kTableInfoRecordSize bytes.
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
        // Tested again on this side, because the span for the remote call is formed from the bare
        // pointer.
        if (info == nullptr) return kApiBufferTooSmall;
        return remote.GetTableInfo(table, std::span<uint8_t>(info, kTableInfoRecordSize));
      });
}

// Either branch fills the same string, and the copy to the caller's buffer is made once, after the
// call. The other calls that answer with a text work the same way.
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
  // A failed call leaves the buffer untouched; after a successful one the answer is that of the
  // copy.
  return r < 0 ? r : CopyOut(name, buffer, bufferLength);
}

// The answer carries the count itself, so it is 32 bits wide and errors share it as negative
// numbers. A bad handle gives kApiInvalidCursor here, not the kApiInvalidRelation of the other
// table calls.
int32_t GetTableRecordCount(int32_t table) noexcept {
  return TableCall<int32_t>(
      table, kApiInvalidCursor, kApiEngineFailure,
      [&](const TTableRoute& route) -> int32_t {
        const int32_t count = route.Relation->Source().GetRecordCount();
        // A negative count from the source is answered as 0, so on a local table a negative answer
        // means a bad handle or a failure that was thrown.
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

// Copies one check constraint into the caller's record of kCheckSpecSize bytes. The index counts
// from 0, unlike that of GetForeignKey.
int16_t GetCheck(int32_t table, int16_t index, uint8_t* check) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        ICvdRelationSchema& schema = route.Relation->Schema();
        // With two checks 0 and 1 are valid and 2 is refused. The range is tested before the
        // buffer, so a bad index with a null buffer answers kApiNoIndex.
        if (index < 0 || index >= schema.GetCheckCount()) return kApiNoIndex;
        if (check == nullptr) return kApiBufferTooSmall;
        const TCvdCheckDef& def = schema.GetCheck(index);
        TCvdCheckSpec value;
        value.Name = def.Name();
        // A check without a condition is still described, with its name and the record's initial
        // condition text.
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
        // This index counts from 1 while the schema counts from 0, hence the index - 1 below: with
        // two foreign keys 1 and 2 are valid and reach entries 0 and 1. Out of range answers
        // kApiUnknownColumn, not kApiNoIndex.
        if (index < 1 || index > schema.GetForeignKeyCount()) return kApiUnknownColumn;
        if (rule == nullptr) return kApiBufferTooSmall;
        const TCvdEngineForeignKeyDef& def = schema.GetForeignKey(index - 1);
        TCvdIntegrityRuleSpec value;
        value.Name = def.Name();
        value.ReferencedTable = def.ReferencedTable();
        // The definition holds its column lists as wide text and the record takes them in the ANSI
        // code page, so both are converted; the two names above need no conversion.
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

namespace {

// Whole kilobytes, rounded down, and 0 for a negative size: 1023 gives 0, 1536 gives 1. The clamp
// comes first because a negative number cast to unsigned would turn into a huge one.
uint32_t KiloBytes(int64_t bytes) { return static_cast<uint32_t>(std::max<int64_t>(bytes, 0) / 1024); }

// The size of a file beside the data file, 0 when it cannot be opened.
int64_t FileSizeOf(ThvFileSystem& files, const std::string& name) {
  const int32_t handle = files.OpenFile(name, fmOpenRead);
  if (handle < 0) return 0;
  int64_t size = 0;
  // A throw is caught here so that the file is closed on this path too; the size then stays 0, the
  // same answer as for a file that does not open.
  try {
    size = files.GetFileSize(handle);
  } catch (...) {
    (void)CurrentFailure();
  }
  files.CloseFile(handle);
  return size;
}

// Replaces the extension of a file name, or appends one if there is none; an empty extension
// strips it. "orders.dat" with ".mmo" gives "orders.mmo", and with "" it gives "orders".
std::string WithExtension(const std::string& file, std::string_view extension) {
  const size_t slash = file.find_last_of("\\/:");
  const size_t dot = file.rfind('.');
  // A dot counts only behind the last separator, so a dot in a folder name is left alone:
  // "data.v1\orders" with ".mmo" becomes "data.v1\orders.mmo".
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? file.substr(0, dot) : file) + std::string(extension);
}

// Compares table names without regard to case, byte by byte under the current C locale. The
// lengths are compared first, which also keeps std::equal from reading past the end of the second
// name.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Characters above 127 may be negative as plain char, and std::tolower is undefined for
           // those; the cast brings them into its range.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Fills the statistics record from the relation and, where there is one, from its stored table.
// Without a stored table the sizes and StateB keep the initial values of the record structure.
int16_t GetTableStatistics(int32_t table, uint8_t* statistics) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        if (statistics == nullptr) return kApiBufferTooSmall;
        TCvdRelation& relation = *route.Relation;
        TCvdTableStatistics value;
        const int32_t count = relation.Source().GetRecordCount();
        // Clamped before the cast, as a -1 would otherwise be reported as 4294967295 records.
        value.RecordCount = static_cast<uint32_t>(std::max(count, 0));
        value.ColumnCount = static_cast<uint16_t>(relation.ColumnCount());
        value.RecordSize = relation.Source().GetRecordSize();
        // 1 for a table that can be written, 0 for a read-only one.
        value.StateA = relation.IsReadOnly() ? 0 : 1;
        if (ICvdStoredTable* stored = relation.StoredTable()) {
          TCvdDataFile1& data = stored->DataFile();
          const int64_t dataBytes = data.GetFileSize();
          // Summed in bytes and converted once at the end, so the remainders of the single files
          // add up: two files of 600 bytes count as 1 KB, where converting each alone would give
          // 0.
          int64_t total = dataBytes;
          ThvFileSystem& files = data.GetFileSystem();
          if (data.HasMemo()) total += FileSizeOf(files, WithExtension(stored->FileName(), ".mmo"));
          if (data.HasBlob()) total += FileSizeOf(files, WithExtension(stored->FileName(), ".blb"));
          for (int16_t slot = relation.GetFirstIndexNo(); slot <= relation.GetLastIndexNo(); ++slot) {
            // Index files that are open at this moment are counted; the call opens none itself, so
            // the total can grow once further indexes are in use.
            TCvdIndexFile* index = relation.GetIndex(slot);
            if (index != nullptr && index->IsOpened()) total += index->Tree().SizeInBytes();
          }
          value.DataFileKB = KiloBytes(dataBytes);
          value.TotalKB = KiloBytes(total);
          // Runs opposite to what the test suggests: 0 when the table has a blob file, 1 when it
          // has none.
          value.StateB = data.HasBlob() ? 0 : 1;
        }
        EncodeTableStatistics(value, std::span<uint8_t, kTableStatisticsSize>(
                                         statistics, kTableStatisticsSize));
        return kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) -> int16_t {
        if (statistics == nullptr) return kApiBufferTooSmall;
        return remote.GetTableStatistics(table, std::span<uint8_t>(statistics, kTableStatisticsSize));
      });
}

int16_t GetRelationTableFile(int32_t table, const char* column, char* buffer,
                             int16_t bufferLength) noexcept {
  std::string file;
  const int16_t r = TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        // Nothing is read back but the file name; if it is left empty, the caller gets an empty
        // text and a successful answer.
        route.Relation->RelationTableFileName(AnsiArg(column), file);
        return kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) {
        return remote.GetRelationTableFile(table, AnsiArg(column), bufferLength, file);
      });
  return r < 0 ? r : CopyOut(file, buffer, bufferLength);
}

int16_t GetRelationTableNames(int32_t table, char* buffer, int16_t bufferLength) noexcept {
  std::string names;  // each name ended by a zero, the list by one more
  const int16_t r = TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        TCvdRelation& relation = *route.Relation;
        // Column numbers start at 1, so the last one is included.
        for (int c = 1; c <= relation.ColumnCount(); ++c) {
          if (relation.ColumnType(c) != ctRelation) continue;
          std::string file;
          std::string name;
          relation.RelationTableFileName(relation.GetColumnDef(c).Name(), file);
          // The extension is taken off first, so the table name is made from the bare file name.
          TCvdRelation::TableNameOfFile(WithExtension(file, ""), name);
          names += name;
          // Appended as a character on purpose: a string literal with a zero in it would add
          // nothing. Two tables Orders and Items give Orders, zero, Items, zero, and the closing
          // zero, 14 bytes in all; without Relation columns the list is a single zero.
          names += '\0';
        }
        names += '\0';
        return kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) {
        return remote.GetRelationTableNames(table, bufferLength, names);
      });
  if (r < 0) return r;
  // With no room the call succeeds without touching the buffer, even a null one, which is why this
  // test comes before the one for null.
  if (bufferLength <= 0) return kApiOk;
  if (buffer == nullptr) return kApiBufferTooSmall;
  // A list longer than the buffer is cut, and the last byte copied is zero.
  const size_t n = std::min(names.size(), static_cast<size_t>(bufferLength));
  // A shortened list still answers kApiOk. With 10 bytes for Orders and Items the caller gets
  // Orders, zero, It, zero.
  std::memcpy(buffer, names.data(), n);
  buffer[n - 1] = '\0';
  return kApiOk;
}

int16_t GetRelationColumn(int32_t table, int32_t targetTable, char* buffer,
                          int16_t bufferLength) noexcept {
  std::string column;
  const int16_t r = TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        // The second handle is routed by hand, already inside the guard of the first, so a throw
        // here answers kApiEngineFailure.
        const TTableRoute target = RouteTable(targetTable);
        // Both tables must be local in this branch, because the target's name is read straight
        // from its relation.
        if (target.Route != TRoute::Local) return kApiInvalidRelation;
        std::string targetName;
        target.Relation->GetName(targetName);
        TCvdRelation& relation = *route.Relation;
        // The loop ends as soon as a name is found, so with several columns that lead to the same
        // table the one with the lowest number wins.
        for (int c = 1; c <= relation.ColumnCount() && column.empty(); ++c) {
          if (relation.ColumnType(c) != ctRelation) continue;
          const auto* def = dynamic_cast<const TCvdAdlColumnDef*>(&relation.GetColumnDef(c));
          if (def == nullptr) continue;
          std::string name;
          // The match is by table name, not by path, and ignores case: the stored target is
          // reduced to its table name before it is compared.
          TCvdRelation::TableNameOfFile(def->Target(), name);
          if (SameName(name, targetName)) column = def->Name();
        }
        // Success even when no column matches; the caller recognises that by the empty text.
        return kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) {
        return remote.GetRelationColumn(table, targetTable, bufferLength, column);
      });
  // Unlike the other text calls this one also empties the buffer on a failure. The result of that
  // copy is dropped, so the first error is the one answered.
  if (r < 0) {
    (void)CopyOut(std::string_view(), buffer, bufferLength);
    return r;
  }
  return CopyOut(column, buffer, bufferLength);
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
        // A table without an index list has an empty text of names, which is no error.
        if (relation.Indexes() == nullptr) return kApiOk;
        for (int16_t i = relation.GetFirstIndexNo(); i <= relation.GetLastIndexNo(); ++i) {
          // An index gives its name after it has been opened, so each slot is opened on demand.
          // Slots that do not open are left out, so a name's place in the text is not its slot
          // number.
          if (!relation.EnsureIndexOpen(i, false)) continue;
          const TCvdIndexFile* index = relation.GetIndex(i);
          if (index == nullptr) continue;
          // The comma goes in front of a name unless the text is still empty, so there is none at
          // the end.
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
        // Any nonzero option byte counts as true. A negative result, whatever its number, becomes
        // kApiBadIndexDefinition below.
        const int16_t r = relation.CreateIndexByText(AnsiArg(name), AnsiArg(fields), {}, pageSize,
                                                     option != 0);
        return r < 0 ? kApiBadIndexDefinition : kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) {
        return remote.CreateIndex(table, AnsiArg(name), AnsiArg(fields), option, valueA, valueB);
      });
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
          // The search may have recorded an error for the missing name; kApiNoIndex already tells
          // the caller, so none is left behind in the session.
          route.Session.Local->Services().ClearError();
          return kApiNoIndex;
        }
        // The index is dropped through the stored table by its slot, which is why the name was
        // looked up first.
        return stored->DropIndex(slot) < 0 ? kApiCannotDropIndex : kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) { return remote.DropIndex(table, AnsiArg(name)); });
}

// Delivers the field text of an index, and with its answer the kind of index: 2 for the one in the
// id slot, 1 for another unique index, 0 for one that is not unique. Negative answers are errors.
int16_t GetIndexFields(int32_t table, const char* name, char* buffer, int16_t bufferLength,
                       uint8_t optionA, uint8_t optionB) noexcept {
  std::string text;
  const int16_t r = TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        TCvdRelation& relation = *route.Relation;
        // The search runs only when there is an index list; otherwise -1 leads to the same answer
        // as an unknown name.
        const int16_t slot = relation.Indexes() != nullptr ? relation.FindIndex(AnsiArg(name)) : -1;
        if (slot < 0) return kApiNoIndex;
        if (!relation.EnsureIndexOpen(slot, false)) return kApiIndexUnavailable;
        relation.GetIndexFieldsText(slot, optionA != 0, text, optionB, false);
        // Tested before uniqueness, so the id index answers 2 whether or not it is unique as well.
        if (slot == relation.IdIndexSlot()) return 2;
        return relation.GetIndex(slot)->IsUnique() ? 1 : 0;
      },
      [&](ICvdRemoteTableCalls& remote) {
        return remote.GetIndexFields(table, AnsiArg(name), bufferLength, optionA, optionB, text);
      });
  // After a failed call an empty text is copied, so the buffer does not keep what it held before.
  const int16_t copied = CopyOut(r < 0 ? std::string_view() : std::string_view(text), buffer,
                                 bufferLength);
  // The answer is the kind of index unless one of the two steps failed; then it is the lower of
  // the two codes. A kind of 1 with a copy result of -103 gives -103, and a call that failed with
  // -7 after a copy result of 0 gives -7.
  return r < 0 || copied < 0 ? std::min(r, copied) : r;
}

int16_t GetIndexInfo(int32_t table, const char* name, uint8_t* info) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        if (info == nullptr) return kApiBufferTooSmall;
        // Cleared before the search, because the exits for no index list, an unknown name and an
        // index that does not open all answer kApiOk and leave the record as it is then: all
        // zeros. The caller has to look at the name to tell whether an index was found.
        std::memset(info, 0, kIndexInfoSize);
        TCvdRelation& relation = *route.Relation;
        if (relation.Indexes() == nullptr) return kApiOk;
        const int16_t slot = relation.FindIndex(AnsiArg(name));
        if (slot < 0) {
          route.Session.Local->Services().ClearError();
          return kApiOk;
        }
        if (!relation.EnsureIndexOpen(slot, false)) return kApiOk;
        // May be dereferenced only now, after EnsureIndexOpen has succeeded for the slot.
        TCvdIndexFile& index = *relation.GetIndex(slot);
        TCvdBTree& tree = index.Tree();
        TCvdIndexInfo value;
        value.Name = index.Name();
        value.KeySize = static_cast<uint16_t>(index.KeySize() - 4);  // without the record number
        value.FigureA = static_cast<uint16_t>(tree.MinEntries());
        value.FigureB = static_cast<uint16_t>(tree.MaxEntries());
        // A negative limit is reported as 0 instead of wrapping round in the unsigned field.
        value.Capacity = static_cast<uint64_t>(std::max<int64_t>(tree.MaxKeyCount(), 0));
        value.PageSize = static_cast<uint32_t>(tree.NodeSize());
        EncodeIndexInfo(value, std::span<uint8_t, kIndexInfoSize>(info, kIndexInfoSize));
        return kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) -> int16_t {
        if (info == nullptr) return kApiBufferTooSmall;
        return remote.GetIndexInfo(table, AnsiArg(name), std::span<uint8_t>(info, kIndexInfoSize));
      });
}

namespace {

// Wraps the client's callback for index builds, or gives an empty function when there is none. The
// client's answer is dropped, so unlike in RestructureTable it has no influence on the work.
TCvdRelation::TIndexProgress IndexProgress(TCvdProgressCallback progress) {
  if (progress == nullptr) return {};
  return [progress](int32_t done, int32_t total) { (void)progress(done, total); };
}

}  // namespace

// With a name it rebuilds that one index; with a null name it rebuilds the indexes of the table
// and then those of the relation tables behind its Relation columns.
int16_t RebuildIndex(int32_t table, const char* name, TCvdProgressCallback progress) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        TCvdLocalSession& local = *route.Session.Local;
        TCvdRelation& relation = *route.Relation;
        const TCvdRelation::TIndexProgress callback = IndexProgress(progress);
        // Null alone asks for all indexes. An empty name is looked up like any other.
        if (name != nullptr) {
          const int16_t slot =
              relation.Indexes() != nullptr ? relation.FindIndex(AnsiArg(name)) : -1;
          if (slot < 0) return kApiNoIndex;
          if (!relation.EnsureIndexOpen(slot, false)) return kApiEngineFailure;
          // Read from the existing tree before the build, so the rebuilt index keeps its page size
          // instead of taking the table's default.
          const int32_t pageSize = relation.GetIndex(slot)->Tree().NodeSize();
          return relation.BuildIndex(slot, pageSize, callback, true) < 0 ? kApiEngineFailure
                                                                         : kApiOk;
        }
        ICvdStoredTable* stored = relation.StoredTable();
        if (stored == nullptr) return kApiInvalidRelation;
        // Kept rather than returned, so that the relation tables get their turn even if this step
        // failed; one failure anywhere is enough for the final answer.
        int16_t result = stored->RebuildIndexes(callback) < 0 ? kApiEngineFailure : kApiOk;
        // The relation tables behind Relation columns, each on its own: a
        // failed one does not keep the next from being rebuilt.
        for (int c = 1; c <= relation.ColumnCount(); ++c) {
          if (relation.ColumnType(c) != ctRelation) continue;
          const auto* def = dynamic_cast<const TCvdAdlColumnDef*>(&relation.GetColumnDef(c));
          // 0 stands for no link, either because the column definition is of another class or
          // because it holds no handle.
          const int handle = def != nullptr ? def->FirstLinkHandle() : 0;
          // A relation table that is not ready in this session is passed over without an error,
          // and so is one without a stored table; nothing is opened here.
          TCvdRelation* pairs = handle > 0 && local.IsRelationReady(handle)
                                    ? local.GetRelation(handle)
                                    : nullptr;
          ICvdStoredTable* pairTable = pairs != nullptr ? pairs->StoredTable() : nullptr;
          if (pairTable != nullptr && pairTable->RebuildIndexes(callback) < 0)
            result = kApiEngineFailure;
        }
        return result;
      },
      [&](ICvdRemoteTableCalls& remote) {
        // Whether the name was null goes along as a flag of its own, because the choice between
        // one index and all of them rests on null and not on an empty text.
        return remote.RebuildIndex(table, AnsiArg(name), name == nullptr);
      });
}

// ===========================================================================
// Full-text indexes
// ===========================================================================

namespace {

// Null both for a relation without a stored table and for a stored table without a full-text list;
// the callers need not tell the two apart, with the exception of CreateFullTextIndex, which tests
// for the stored table first.
TCvdTableFullTextList* FullTextListOf(const TTableRoute& route) {
  ICvdStoredTable* stored = route.Relation->StoredTable();
  return stored != nullptr ? FullTextOf(*stored) : nullptr;
}

}  // namespace

int16_t GetFullTextIndexCount(int32_t table) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        TCvdTableFullTextList* list = FullTextListOf(route);
        // No list counts as no full-text indexes, not as an error.
        return list != nullptr ? static_cast<int16_t>(list->FullTextIndexCount()) : 0;
      },
      [&](ICvdRemoteTableCalls& remote) { return remote.GetFullTextIndexCount(table); });
}

int16_t GetFullTextIndex(int32_t table, int16_t index, uint8_t* description) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        TCvdTableFullTextList* list = FullTextListOf(route);
        // The index counts from 1 here, as the names[index - 1] below shows.
        if (list == nullptr || index < 1 || index > list->FullTextIndexCount()) return kApiNoIndex;
        if (description == nullptr) return kApiBufferTooSmall;
        const std::span<uint8_t, kFullTextIndexInfoSize> record(description,
                                                                kFullTextIndexInfoSize);
        TCvdFullTextIndexInfo value;
        const std::vector<std::string> names = list->Names();
        // The count and the names are asked for separately, so the length is checked again before
        // the access.
        if (static_cast<size_t>(index) <= names.size()) value.Name = names[index - 1];
        // Opened on demand; one that cannot be opened still gives its name.
        if (!list->OpenFullTextIndex(index)) {
          // The record is written on this path too, so an answer of kApiIndexUnavailable comes
          // with a name but without fields and word table.
          EncodeFullTextIndexInfo(value, record);
          return kApiIndexUnavailable;
        }
        const TCvdFulltextIndex& ft = *list->GetFullTextIndex(index);
        value.Name = ft.Name();
        value.Fields = ft.Fields;
        value.WordTable = ft.DictionaryName;
        EncodeFullTextIndexInfo(value, record);
        return kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) -> int16_t {
        if (description == nullptr) return kApiBufferTooSmall;
        return remote.GetFullTextIndex(table, index,
                                       std::span<uint8_t>(description, kFullTextIndexInfoSize));
      });
}

int16_t CreateFullTextIndex(int32_t table, const char* name, const char* fields,
                            const char* wordTable, TCvdProgressCallback progress) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiBadIndexDefinition,
      [&](const TTableRoute& route) -> int16_t {
        if (route.Relation->StoredTable() == nullptr) return kApiInvalidRelation;
        TCvdTableFullTextList* list = FullTextListOf(route);
        if (list == nullptr) {
          // The engine error is set here, since no engine call has run that could have recorded
          // one.
          route.Session.Local->Services().SetError(kErrBadIndexDefinition, AnsiArg(name));
          return kApiBadIndexDefinition;
        }
        const int16_t r = list->CreateFullTextIndex(AnsiArg(name), AnsiArg(fields),
                                                    IndexProgress(progress), AnsiArg(wordTable));
        // Engine results are negated error numbers, hence the minus. This one error is answered as
        // a bad definition; other negative results mean that the index is unavailable.
        if (r == -kErrBadTextHandle) return kApiBadIndexDefinition;
        return r < 0 ? kApiIndexUnavailable : kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) {
        return remote.CreateFullTextIndex(table, AnsiArg(name), AnsiArg(fields), AnsiArg(wordTable));
      });
}

// Builds the links between the records of a table and the words of a word table. The word table,
// the Relation column and the indexed fields are checked in that order before the build starts, so
// a wrong description changes nothing. The description works both ways: it is read first, and the
// results are written back into it at the end.
int16_t BuildFullTextIndex(int32_t table, uint8_t* description, TCvdProgressCallback progress) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        if (description == nullptr) return kApiBufferTooSmall;
        // A view of the caller's own buffer and not a copy; the encode after the build writes
        // through it.
        const std::span<uint8_t, kFullTextSpecSize> record(description, kFullTextSpecSize);
        TCvdFullTextSpec value = DecodeFullTextSpec(record);
        TCvdLocalSession& local = *route.Session.Local;
        TCvdServices& services = local.Services();
        TCvdRelation& relation = *route.Relation;
        // The word table, open in the table's own session.
        const std::string wordTable = os::WideToAnsi(value.WordTable);
        // An empty name is not searched for. The word table must already be open, as nothing here
        // opens it.
        const int16_t wordHandle = wordTable.empty() ? 0 : local.FindRelation(wordTable);
        TCvdRelation* words = wordHandle > 0 ? local.GetRelation(wordHandle) : nullptr;
        if (words == nullptr) {
          services.ClearError();
          return kApiInvalidRelation;
        }
        // The Relation column, and that it leads to the word table.
        const std::string relationColumn = os::WideToAnsi(value.RelationColumn);
        const int16_t column = relation.ColumnNoByName(relationColumn);
        // The pointer stays null for an unknown name, for a column of another type and for a
        // definition of another class, so one test further down covers all three.
        const auto* def = column > 0 && relation.ColumnType(column) == ctRelation
                              ? dynamic_cast<const TCvdAdlColumnDef*>(&relation.GetColumnDef(column))
                              : nullptr;
        std::string target;
        std::string wordName;
        if (def != nullptr) TCvdRelation::TableNameOfFile(def->Target(), target);
        words->GetName(wordName);
        // The names are compared, not the relation objects, so the column's stored target has to
        // reduce to the word table's name; case is ignored.
        if (def == nullptr || !SameName(target, wordName)) {
          services.SetError(kErrUnknownIdentifier, relationColumn);
          return kApiUnknownColumn;
        }
        // The indexed fields must be fields of this table.
        std::string fieldText;
        for (const std::u16string& field : value.IndexedFields) {
          // Unused places in the record's field list are empty and are skipped, wherever they
          // stand.
          if (field.empty()) continue;
          const std::string name = os::WideToAnsi(field);
          if (!fieldText.empty()) fieldText += ',';
          // The build gets the field as the caller wrote it, with its dollar sign and braces. The
          // shortening below serves the check alone.
          fieldText += name;
          // A view into the name of this pass, narrowed step by step. "${Orders.Name}" becomes
          // "{Orders.Name}", then "Orders.Name", and after the owner has been compared with this
          // table's name, "Name".
          std::string_view own = name;
          // "$Name" and "${Name}" are the language's references to a column.
          if (own.size() > 1 && own.front() == '$') {
            own.remove_prefix(1);
            if (own.size() > 1 && own.front() == '{' && own.back() == '}') own = own.substr(1, own.size() - 2);
          }
          if (const size_t dot = own.find('.'); dot != std::string::npos) {
            std::string owner;
            relation.GetName(owner);
            // A prefix must name the table being indexed; a field of another table is refused even
            // if this table has a column of the same name.
            if (!SameName(own.substr(0, dot), owner)) {
              services.SetError(kErrUnknownIdentifier, name);
              return kApiUnknownColumn;
            }
            own = own.substr(dot + 1);
          }
          // A missing column answers kApiBadExpression, while a wrong table prefix above answers
          // kApiUnknownColumn; both leave the name in the engine error.
          if (relation.ColumnNoByName(own) <= 0) {
            services.SetError(kErrUnknownIdentifier, name);
            return kApiBadExpression;
          }
        }
        // Reached with an empty text when every field in the list was empty: there would be
        // nothing to index.
        if (fieldText.empty()) return kApiBadExpression;

        CvdFullText::TKeywordLinkSettings settings;
        settings.WordChars = os::WideToAnsi(value.CharList);
        const std::string category = os::WideToAnsi(value.Column);
        // 0 means no category column. An unknown name ends up there as well: the clamp turns a
        // negative column number into 0, where the cast alone would make 65535 out of -1.
        settings.CategoryColumn =
            category.empty() ? 0 : static_cast<uint16_t>(std::max<int16_t>(
                                       relation.ColumnNoByName(category), 0));
        // The two numbers cross over: ValueB is the frequency limit and ValueA, on the next line,
        // the flush size.
        settings.MaxFrequency = static_cast<int32_t>(value.ValueB);
        settings.FlushBytes = static_cast<int32_t>(value.ValueA);
        settings.Options = FullTextBuildOptions(value.Options);
        if (progress != nullptr)
          settings.Progress = [progress](int32_t done, int32_t total) {
            (void)progress(done, total);
          };
        // Qualified to reach the engine's function instead of this one. The settings are moved
        // into the call and must not be used after it.
        const CvdFullText::TCreateLinksResult result = cvd::BuildFullTextIndex(
            local, route.LocalHandle, relationColumn, os::AnsiToWide(fieldText),
            os::WideToAnsi(value.StopWordFile), std::move(settings));
        // Filled in before the result is tested, so the caller gets the counts of a failed build
        // too. A negative result shows up in the unsigned field as its 32-bit pattern: -1 reads as
        // 4294967295.
        value.Results = {static_cast<uint32_t>(result.Result),
                         static_cast<uint32_t>(result.KeywordCount),
                         static_cast<uint32_t>(result.RecordCount)};
        EncodeFullTextSpec(value, record);
        // A failed build answers as one, with the engine's error kept for
        // GetLastError; some failures of the build leave none behind.
        if (result.Result < 0) {
          // An error the build has recorded itself is left alone; otherwise its negated result
          // becomes the error number, with the Relation column as the text.
          if (services.ErrorCode() == 0)
            services.SetError(static_cast<int>(-result.Result), relationColumn);
          return kApiEngineFailure;
        }
        // The word table changed under its cursors.
        for (uint16_t h = 1; h <= kCursorSlots; ++h) {
          TCvdCursor* cursor = CursorOf(h);
          // Compared by relation object, so cursors on other tables keep their place. A cursor
          // that cannot go to its first record does not turn the finished build into a failure.
          if (cursor != nullptr && &cursor->GetRelation() == words) (void)cursor->First();
        }
        return kApiOk;
      },
      [&](ICvdRemoteTableCalls& remote) -> int16_t {
        if (description == nullptr) return kApiBufferTooSmall;
        return remote.BuildFullTextIndex(table, std::span<uint8_t>(description, kFullTextSpecSize));
      });
}

// ===========================================================================
// Links
// ===========================================================================

namespace {

// The link of Table to its master as the link model holds it: the
// master's table handle (0 none) and the key texts of both sides.
int16_t LinkInfo(const TTableRoute& route, char* masterFields, char* detailFields,
                 int16_t masterLength, int16_t detailLength) {
  // Answers the master's API handle, 0 without a master, or a negative error. The buffers are
  // written only when there is a master.
  TCvdLocalSession& local = *route.Session.Local;
  TCvdAdlModel& model = local.AdlModel();
  const auto handle = static_cast<uint16_t>(route.LocalHandle);
  const uint16_t master = model.GetMaster(handle);
  if (master == 0) return 0;
  std::string masterText;
  std::string detailText;
  if (const int16_t r = model.GetMasterLinkText(handle, master, masterText); r < 0) return r;
  if (const int16_t r = model.GetDetailLinkText(handle, master, detailText); r < 0) return r;
  // Both texts are measured before either is copied, so a detail text that is too long does not
  // leave the master buffer filled alone. Negative lengths are refused first, because the cast to
  // size_t would turn them into huge ones.
  if (masterLength < 0 || detailLength < 0 ||
      masterText.size() > static_cast<size_t>(masterLength) ||
      detailText.size() > static_cast<size_t>(detailLength))
    return kApiBufferTooSmall;
  if (const int16_t r = CopyOut(masterText, masterFields, masterLength); r < 0) return r;
  if (const int16_t r = CopyOut(detailText, detailFields, detailLength); r < 0) return r;
  // The model works with the session's own handles; the caller needs the number that is valid
  // across the API.
  return local.GetGlobalHandle(master);
}

// The model's primary for the length of a call, put back on every path.
class TPrimaryScope {
 public:
  // The old primary is read while the members are set up, before the body replaces it.
  TPrimaryScope(TCvdAdlModel& model, uint16_t primary) : model_(model), saved_(model.Primary()) {
    model_.SetPrimary(primary);
  }
  ~TPrimaryScope() {
    // An exception that leaves a destructor ends the program, so a failure to put the primary back
    // is caught and goes no further.
    try {
      model_.SetPrimary(saved_);
    } catch (...) {
      (void)CurrentFailure();
    }
  }
  // A copy would put the old primary back a second time, at a moment nobody expects.
  TPrimaryScope(const TPrimaryScope&) = delete;
  TPrimaryScope& operator=(const TPrimaryScope&) = delete;

 private:
  // Held by reference: the model has to outlive the scope.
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
      [&](ICvdRemoteTableCalls& remote) -> int16_t {
        std::string master, detail;
        const int16_t r = remote.GetLinkInfo(table, masterLength, detailLength, master, detail);
        // 0 for no master and negative errors go back at once, with both buffers untouched.
        if (r <= 0) return r;
        // A text that does not fit replaces the master's handle as the answer.
        if (const int16_t c = CopyOut(master, masterFields, masterLength); c < 0) return c;
        if (const int16_t c = CopyOut(detail, detailFields, detailLength); c < 0) return c;
        return r;
      });
}

// The link of a table to its master as it looks with another table as the model's primary. Answers
// 2 when the master is that primary table itself, 1 when it is a different one, 0 without a
// master, and a negative error otherwise.
int16_t GetMasterLinkFor(int32_t table, int32_t primaryTable, char* masterFields,
                         char* detailFields, int16_t masterLength, int16_t detailLength) noexcept {
  return TableCall(
      table, kApiInvalidRelation, kApiEngineFailure,
      [&](const TTableRoute& route) -> int16_t {
        const TTableRoute primary = RouteTable(primaryTable);
        // The primary must belong to the same session, because its local handle is about to be
        // given to this session's model, where the same number from another session would mean
        // another table.
        if (primary.Route != TRoute::Local || primary.Session.Local != route.Session.Local)
          return kApiInvalidRelation;
        // Must stand before LinkInfo, which asks the model for the master, and must be a named
        // object: a temporary would put the old primary back before the next line.
        TPrimaryScope scope(route.Session.Local->AdlModel(),
                            static_cast<uint16_t>(primary.LocalHandle));
        const int16_t r = LinkInfo(route, masterFields, detailFields, masterLength, detailLength);
        if (r <= 0) return r;
        // LinkInfo answers with an API handle, which is turned back into the session's own number
        // before the two are compared.
        return TRelationList::LocalHandle(r) == primary.LocalHandle ? 2 : 1;
      },
      [&](ICvdRemoteTableCalls& remote) -> int16_t {
        std::string master, detail;
        // The server's answer is passed on as it comes; the choice between 1 and 2 is not made on
        // this side.
        const int16_t r = remote.GetMasterLinkFor(table, primaryTable, masterLength, detailLength, master, detail);
        if (r <= 0) return r;
        if (const int16_t c = CopyOut(master, masterFields, masterLength); c < 0) return c;
        if (const int16_t c = CopyOut(detail, detailFields, detailLength); c < 0) return c;
        return r;
      });
}

}  // namespace cvd::CvdEng
