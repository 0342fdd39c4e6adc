// The session double of the language's table tests: opening, default
// accessors and read sets (see language_table_session.h).
#include "engine/language/interpreter/testing/language_table_session.h"

#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/value_types.h"
#include "engine/storage/table/table_relation.h"

namespace cvd::test {

// Opens tables for the language's tests and pairs each one with an accessor in the default context
// under the same handle, so closing has to undo both. The constructor attaches coder and solver
// through the engine's language factory, and the destructor drops the accessors while the
// relations still exist. Open, close and lookup report failure as a negated error code, and the
// first two resolve the links again once the set of open tables has changed. The link model reads
// that same set to find masters.
TLanguageTableSession::TLanguageTableSession(const std::string& directory, int32_t sessionId,
                                             TCvdEngineParts& engine)
    : TTableSession(directory, sessionId, nullptr, nullptr, &engine),
      defaultContext_(std::make_unique<TCvdDbContext>(this)) {
  // A session gives out the lowest free handle.
  reuseHandles = true;
  TCvdServices& services = Services();
  // As a session attaches them when its database opens.
  services.LanguageFactory().AttachCoderAndSolver(services);
}

// The accessors go before the relations they read.
TLanguageTableSession::~TLanguageTableSession() { defaultContext_.reset(); }

int16_t TLanguageTableSession::OpenTableRelation(std::string_view name,
                                                 std::u16string_view password, uint16_t accessMode,
                                                 bool openLinked, bool tolerant, bool) {
  if (FindRelation(name) > 0) {
    Services().SetError(kErrTableAlreadyOpen, std::string(name));
    return -kErrTableAlreadyOpen;
  }
  std::string fileName(name);
  // Any dot counts as an extension: "sales" becomes "sales.dat", while "sales.old" stays as it is.
  if (fileName.find('.') == std::string::npos) fileName += ".dat";
  TCvdTableRelation& table = NewTable(fileName, accessMode);
  if (!password.empty()) table.SetPassword(std::u16string(password));
  // A table that fails to open is dropped again, so no handle stays taken by it. The password has
  // to be set before this call.
  if (const int16_t r = table.Open(tolerant); r < 0) {
    Drop(table);
    return r;
  }
  const auto handle = static_cast<int16_t>(table.Handle());
  if (openLinked) {
    // Columns count from 1. The nested call passes false for openLinked, so only the directly
    // named relation tables are opened; those already open are skipped, as opening them again
    // would be an error.
    for (int c = 1; c <= table.ColumnCount(); ++c) {
      if (table.ColumnType(c) != ctRelation) continue;
      std::string relFile;
      table.RelationTableFileName(table.GetColumnDef(c).Name(), relFile);
      if (FindRelation(relFile) > 0) continue;
      if (const int16_t r = OpenTableRelation(relFile, u"", accessMode, false, true, false);
          r < 0 && !tolerant) {
        return r;
      }
    }
  }
  auto accessor = std::make_unique<TCvdAccessor>(Services(), "Session_Default",
                                                 static_cast<uint16_t>(handle));
  // The reference is taken before the move, which leaves the unique_ptr empty.
  TCvdAccessor& added = *accessor;
  defaultContext_->AddAccessor(std::move(accessor));
  added.First();  // an empty relation leaves it at its end
  ResolveLinks();
  return handle;
}

// Returns 0 for a handle without a table. Otherwise the result is that of this table's own close;
// the results of the linked closes are not passed on.
int16_t TLanguageTableSession::CloseRelation(int handle, bool closeLinked, bool release) {
  auto* table = dynamic_cast<TCvdTableRelation*>(GetRelation(handle));
  if (table == nullptr) return 0;
  // The names are collected first, because Drop below may take the column definitions with it.
  std::vector<std::string> linked;
  if (closeLinked) {
    for (int c = 1; c <= table->ColumnCount(); ++c) {
      if (table->ColumnType(c) != ctRelation) continue;
      std::string relFile;
      table->RelationTableFileName(table->GetColumnDef(c).Name(), relFile);
      linked.push_back(relFile);
    }
  }
  const int16_t r = table->IsOpen() ? table->Close() : 0;
  if (release) {
    // The accessor goes before the relation it reads.
    defaultContext_->RemoveAccessor(static_cast<uint16_t>(handle));
    Drop(*table);
  }
  for (const std::string& name : linked) {
    if (const int16_t h = FindRelation(name); h > 0) CloseRelation(h, true, release);
  }
  ResolveLinks();
  return r;
}

TCvdAccessor* TLanguageTableSession::GetAccessor(int handle) const {
  // The range is checked before the cast to uint16_t, which would turn -1 into 65535.
  if (handle < 1 || handle > 254) return nullptr;
  return defaultContext_->GetAccessor(static_cast<uint16_t>(handle));
}

// Takes the read brackets in ascending handle order and skips handles without a relation. With
// handles 2, 5 and 7 in the set and 7 failing, 5 and then 2 are released and the error of 7 is
// returned.
int16_t TLanguageTableSession::BeginReadSet(const TCvdRelationSet& set) {
  std::vector<TCvdRelation*> taken;
  for (int h = 1; h <= 254; ++h) {
    if (!HandleInSet(set, h)) continue;
    TCvdRelation* relation = RelationOf(static_cast<uint16_t>(h));
    if (relation == nullptr) continue;
    if (const int16_t r = relation->BeginRead(); r != 0) {
      // All or nothing, as a session takes them.
      for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)->EndRead();
      return r;
    }
    taken.push_back(relation);
  }
  return 0;
}

int16_t TLanguageTableSession::EndReadSet(const TCvdRelationSet& set) {
  for (int h = 1; h <= 254; ++h) {
    if (!HandleInSet(set, h)) continue;
    TCvdRelation* relation = RelationOf(static_cast<uint16_t>(h));
    if (relation == nullptr) continue;
    if (const int16_t r = relation->EndRead(); r != 0) return r;
  }
  return 0;
}

void TLanguageTableSession::MatchColumns(int handleA, int handleB, std::vector<int16_t>& list,
                                         bool withAutoInc) {
  TCvdRelation* a = GetRelation(handleA);
  TCvdRelation* b = GetRelation(handleB);
  // The list holds the pair count at 0, columns of A from 1 and their partners of B from 1001. A
  // first pair of column 4 of A and column 2 of B gives list[1] = 4 and list[1001] = 2. A missing
  // relation leaves the count at 0.
  list.assign(2000, 0);
  if (a == nullptr || b == nullptr) return;
  int16_t count = 0;
  // The limit of 999 pairs keeps A's half clear of B's, which starts at 1001.
  for (int c = 1; c <= b->ColumnCount() && count < 999; ++c) {
    if (b->ColumnType(c) == ctAutoInc && !withAutoInc) continue;
    const int16_t own = a->ColumnNoByName(b->GetColumnDef(c).Name());
    // Value types are compared, not column types, so columns of different kinds pair up when their
    // values have the same type.
    if (own < 1 || ColumnTypeToMelloType(static_cast<uint16_t>(a->ColumnType(own))) !=
                       ColumnTypeToMelloType(static_cast<uint16_t>(b->ColumnType(c))))
      continue;
    ++count;
    list[static_cast<size_t>(count)] = own;
    list[static_cast<size_t>(1000 + count)] = static_cast<int16_t>(c);
  }
  list[0] = count;
}

int16_t TLinkColumnModel::AddTemporaryLink(std::u16string_view) { return -kErrNotSupported; }

uint16_t TLinkColumnModel::LinkTargetOf(uint16_t table) {
  TCvdRelation* relation = session_.GetRelation(table);
  if (relation == nullptr) return 0;
  for (int c = 1; c <= relation->ColumnCount(); ++c) {
    auto* def = dynamic_cast<TCvdAdlColumnDef*>(&relation->GetColumnDef(c));
    if (def == nullptr || def->Type() != ctLink) continue;
    const int16_t target = session_.FindRelation(def->Target());
    // A target that is not open, or is the table itself, does not end the search; a later Link
    // column may still supply one.
    if (target > 0 && target != table) return static_cast<uint16_t>(target);
  }
  return 0;
}

// The table's own link wins over the primary's. If primary 1 links to 2 and 2 has no usable link,
// the master of 2 is 1; the primary itself has none.
uint16_t TLinkColumnModel::MasterOf(uint16_t table) {
  if (table == primary_ || primary_ == 0) return 0;
  if (const uint16_t target = LinkTargetOf(table); target != 0) return target;
  return LinkTargetOf(primary_) == table ? primary_ : 0;
}

int16_t TLanguageTableSession::FindOrOpenTable(std::string_view name, uint16_t accessMode,
                                               std::string_view) {
  if (const int16_t found = FindRelation(name); found > 0) return found;
  return OpenTableRelation(name, u"", accessMode, true, true, false);
}

}  // namespace cvd::test
