// The local session: its lifetime, the handle table, lookups by handle and
// name, closing relations, the run-time targets of Link and Relation
// columns, column pairing, and opening tables and alias relations.
#include "engine/session/core/local_session.h"

#include <algorithm>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/link_text.h"
#include "engine/session/core/alias_relation.h"
#include "engine/session/core/link_model.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/value_types.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/random.h"
#include "platform/os/text_codec.h"
#include "platform/os/temp_dir.h"

namespace cvd {

namespace {

// Collating, case-insensitive: how the session compares relation names.
bool SameText(std::string_view a, std::string_view b) { return CompareShortText(a, b) == 0; }

// The directory part with '\' separators and one trailing '\'; empty when
// the name has none.
std::string DirectoryPart(std::string_view name) {
  std::string dir, base, ext;
  SplitFileName(name, dir, base, ext);
  // Names arrive with either separator. FindRelationOnce converts a table's own directory the same
  // way, so both sides of its comparison have one form.
  std::replace(dir.begin(), dir.end(), '/', '\\');
  // An empty part stays empty, because FindRelationOnce takes that to mean that no directory was
  // asked for. A lone '\' would make it compare directories and refuse tables it should find.
  return dir.empty() ? dir : IncludeTrailingPathDelimiter(dir);
}

// Whether a column of Relation is of type First or Second: the link scans
// below ask it of every relation of the session, before any column's
// definition is looked up by number.
bool HasColumnOfType(TCvdRelation& relation, int16_t first, int16_t second) {
  const TCvdColumnDefs& columns = relation.Columns();
  for (int i = 0; i < columns.Count(); ++i) {
    const auto type = static_cast<int16_t>(columns.Items(i).Type());
    if (type == first || type == second) return true;
  }
  return false;
}

// The answer decides how a name is completed: with an extension it is used as it stands, without
// one it gets ".dat" when a table is opened and is also looked up with ".rel" by FindRelation.
bool HasExtension(std::string_view name) {
  std::string dir, base, ext;
  SplitFileName(name, dir, base, ext);
  return !ext.empty();
}

// One object shared by all sessions, made on the first call. AttachDatabaseDirectory hands its
// address to the services, so a session must not delete it.
ThvOSFileSystem& PlainFiles() {
  // Paths with a directory reach the OS through this one; it keeps no
  // state of a session.
  static ThvOSFileSystem files;
  return files;
}

}  // namespace

// ---- lifetime -----------------------------------------------------------------

TCvdLocalSession::TCvdLocalSession() {
  defaultContext_ = std::make_unique<TCvdDbContext>(this);
  adlModel_ = std::make_unique<TCvdAdlModel>(*this);
}

// Close returns at once when there are no services, so a session that was never opened, or was
// closed before, can be destroyed as well.
TCvdLocalSession::~TCvdLocalSession() { Close(); }

// Open alone does not make this true: it takes the file system set by AttachDatabaseDirectory, and
// CloseDatabase takes that away again while the services stay.
bool TCvdLocalSession::IsOpen() {
  return services_ != nullptr && services_->DatabaseFileSystem() != nullptr;
}

int16_t TCvdLocalSession::Open(TCvdSessionHandle sessionHandle, const TCvdEngineParts& engine) {
  return Guarded([&] { return OpenUnguarded(sessionHandle, engine); });
}

int16_t TCvdLocalSession::OpenUnguarded(TCvdSessionHandle sessionHandle,
                                        const TCvdEngineParts& engine) {
  // A session closed before is opened afresh.
  if (!defaultContext_) defaultContext_ = std::make_unique<TCvdDbContext>(this);
  if (!adlModel_) adlModel_ = std::make_unique<TCvdAdlModel>(*this);
  // The services make the symbol store through the engine's language.
  services_ = std::make_unique<TCvdServices>(sessionHandle, &engine);
  // Locks and logs tell sessions apart by this id; 0 would mean none.
  do {
    services_->SessionId = NewSessionId();
  } while (services_->SessionId == 0);
  services_->SetLogLevel(0);
  services_->SetSessionContext(this);
  return 0;
}

// Takes the session down from the outside in: the database with its relations first, then the link
// model and the default context, and the services last because relations and accessors were built
// on them. A second call finds no services and does nothing.
void TCvdLocalSession::Close() {
  if (services_ == nullptr) return;
  CloseDatabase();
  // Releasing a handle uses both the link model and the default context, so they may go only after
  // CloseDatabase has released the relations.
  adlModel_.reset();
  defaultContext_.reset();
  // The table pointers own nothing. They are cleared before the objects behind them could be freed
  // below.
  tables_.fill(nullptr);
  NoteRelationsChanged();
  for (auto& relation : relations_) relation.reset();
  NoteRelationsChanged();
  services_->SetSessionContext(nullptr);
  services_.reset();
}

// Needs the services, so Open comes first. Two separate file systems are rooted in the same path,
// one for the database and one for its directory, while files named with a directory of their own
// go through the shared PlainFiles object.
void TCvdLocalSession::AttachDatabaseDirectory(const std::string& path) {
  auto database = std::make_unique<ThvOSFileSystem>();
  database->SetRootDirectory(path);
  // Ownership leaves this function here: the reference carries the deleter that frees the object
  // when the services let go of it.
  services_->SetDatabaseFileSystem(
      ThvFileSystemRef(database.release(), [](ThvFileSystem* f) { delete f; }));
  auto directory = std::make_unique<ThvOSFileSystem>();
  directory->SetRootDirectory(path);
  services_->SetDirectoryFileSystem(std::move(directory));
  services_->SetOSFileSystem(&PlainFiles());
  services_->SetDatabaseDirectory(path);
  services_->LanguageFactory().AttachCoderAndSolver(*services_);
  DatabasePath = path;
}

// Ends what hangs on the open database but keeps the services, the model and the context. The open
// database object is stopped first yet freed last, after the relations and file systems are gone.
// The order of the steps between matters, as noted at each.
void TCvdLocalSession::CloseDatabase() {
  if (services_ == nullptr) return;
  // The unlock thread walks the handles: it ends before any relation goes.
  if (openDatabase_) openDatabase_->Stop();
  // A cursor holds an accessor of its own on its relation.
  CloseSessionCursors(*services_);
  // A transaction nobody ended is undone, not left to the next session.
  if (services_->GetTransactionState() != 0) EndTransaction(false);
  // The model drops its temporary indexes while their tables are still open.
  adlModel_->ClearLinks();
  TCvdRelationSet all;
  FillHandleSet(all);
  CloseRelationSet(all);
  // What is left is held by a use that CloseRelationSet could not end (a
  // relation that refuses to close): the database goes all the same.
  // Aliases first: each one unregisters from its target when it goes.
  for (const bool aliases : {true, false}) {
    // Downwards, so that handle 1, where the catalog lookups expect the catalog, is the last one
    // of its round.
    for (int h = kHandleCount; h >= 1; --h) {
      TCvdRelation* relation = relations_[h].get();
      if (relation == nullptr || (dynamic_cast<TCvdVirtualRelation*>(relation) != nullptr) != aliases)
        continue;
      // The result is not looked at: at this point the handle is released whether or not the close
      // succeeded.
      if (relation->IsOpen()) relation->Close();
      ReleaseHandle(h);
    }
  }
  services_->SetTransactionState(0);
  RemovePrivateDirectory();
  services_->SetDatabaseFileSystem(nullptr);
  services_->SetDirectoryFileSystem(nullptr);
  openDatabase_.reset();
}

void TCvdLocalSession::AttachOpenDatabase(std::unique_ptr<ICvdOpenDatabase> database) {
  openDatabase_ = std::move(database);
}

// Made on the first call that needs it and reused afterwards. If it cannot be made the answer is
// empty and the next call tries again. The member keeps the form the OS calls use, and the caller
// gets the engine's form with a trailing delimiter.
std::string TCvdLocalSession::PrivateDirectory() {
  if (privateDirectory_.empty()) privateDirectory_ = os::CreatePrivateSubdirectory("CvdSession");
  if (privateDirectory_.empty()) return {};
  return IncludeTrailingPathDelimiter(os::EngineName(privateDirectory_));
}

void TCvdLocalSession::RemovePrivateDirectory() {
  if (privateDirectory_.empty()) return;
  // Only temporary tables and temporary indexes live here, and their
  // relations are closed by now; what a failed drop left goes with the
  // directory.
  std::vector<os::TDirEntry> entries;
  if (os::ListDirectory(privateDirectory_, entries)) {
    for (const os::TDirEntry& entry : entries)
      if (!entry.IsDirectory) os::FileDelete(privateDirectory_ + "/" + entry.Name);
  }
  os::DirectoryRemove(privateDirectory_);
  // With the name forgotten, a later PrivateDirectory makes a new directory instead of returning
  // the removed one.
  privateDirectory_.clear();
}

// Runs on the unlock thread. The session lock keeps Enter and ReleaseHandle from changing a slot
// or freeing a table during the walk. Slots without a table, such as those of aliases, are null
// and skipped. Handles count from 1, so slot 0 is not visited.
void TCvdLocalSession::ReleaseIdleLocks(uint32_t now) {
  const TLockGuard guard(lock_);
  for (int h = 1; h <= kHandleCount; ++h) {
    TCvdTableRelation* table = tables_[h];
    if (table == nullptr) continue;
    try {
      table->DelayedUnlock(now);
    } catch (...) {
      // The table keeps its lock level until a later round or its own
      // bracket; the thread has no caller to report to.
    }
  }
}

// ---- lookups ------------------------------------------------------------------

TCvdLocalSession* TCvdLocalSession::GetLocalSession(TCvdSessionHandle handle) {
  // The session list pins the object only for the call; the caller holds
  // the session by its handle as the engine API does.
  return dynamic_cast<TCvdLocalSession*>(GetSession(handle).get());
}

// Takes a global handle and asks the process-wide relation list, so the relation may belong to
// another session. Columns count from 1, hence the refusal of 0.
bool TCvdLocalSession::IsValidColumn(TCvdTableHandle globalHandle, int column) {
  TRelationList& list = TRelationList::Instance();
  if (!list.IsOpenRelation(globalHandle) || column == 0) return false;
  return list.GetRelation(globalHandle)->ColumnCount() >= column;
}

// Each pair is a global handle followed by a column number. An empty list counts as valid.
bool TCvdLocalSession::AreValidColumns(std::span<const std::array<uint16_t, 2>> pairs) {
  return std::all_of(pairs.begin(), pairs.end(), [](const auto& pair) {
    return IsValidColumn(static_cast<TCvdTableHandle>(pair[0]), pair[1]);
  });
}

// Null for a handle out of range as well as for a free one, so a failed lookup (0 or a negative
// error) can be passed straight in, as FindRelationObject does. The relation still belongs to the
// session.
TCvdRelation* TCvdLocalSession::GetRelation(int handle) const {
  if (handle < 1 || handle > kHandleCount) return nullptr;
  return relations_[handle].get();
}

// Also null when the handle is taken by something entered without a table pointer, so null here
// does not mean that the handle is free.
TCvdTableRelation* TCvdLocalSession::TableOf(int handle) const {
  if (handle < 1 || handle > kHandleCount) return nullptr;
  return tables_[handle];
}

// A taken handle is not enough: OpenTableRelation enters the relation before it opens it, and
// CloseRelation without release leaves a closed one in its slot.
bool TCvdLocalSession::IsRelationReady(int handle) const {
  TCvdRelation* relation = GetRelation(handle);
  return relation != nullptr && relation->IsOpen();
}

// Walks the handles upwards and compares each relation's name with both wanted names. A match of
// the name wins even at a higher handle: with A.rel at handle 2 and A at handle 5, looking for A
// with the alternative A.rel remembers 2, goes on and returns 5. The answer is 0 when neither
// fits.
int16_t TCvdLocalSession::FindRelationOnce(std::string_view name, std::string_view alternative) {
  std::string wanted;
  TCvdRelation::TableNameOfFile(name, wanted);
  std::string other;
  if (!alternative.empty()) TCvdRelation::TableNameOfFile(alternative, other);
  // Taken from the name alone. A match of the alternative is held against this directory too.
  const std::string directory = DirectoryPart(name);
  // The first name match decides: a table of that name elsewhere hides
  // one of the same name further up the list.
  const auto decide = [&](int h) -> int16_t {
    if (directory.empty()) return static_cast<int16_t>(h);
    TCvdTableRelation* table = tables_[h];
    // A relation that is not a table has no directory, so it can be found only by a name given
    // without one.
    if (table == nullptr) return 0;
    std::string own_dir = table->WorkDirectory();
    std::replace(own_dir.begin(), own_dir.end(), '/', '\\');
    return SameText(IncludeTrailingPathDelimiter(own_dir), directory) ? static_cast<int16_t>(h) : 0;
  };
  // Both names in one pass over the relations, each asked for its name
  // once; the alternative's answer counts only where Name finds none.
  int16_t first = -1;
  // In both variables -1 means still searching, 0 means a relation of that name was met but in
  // another directory, and a positive value is the handle. Without an alternative this one starts
  // as decided, so no relation is compared with an empty name.
  int16_t second = alternative.empty() ? 0 : -1;
  std::string own;
  for (int h = 1; h <= kHandleCount; ++h) {
    TCvdRelation* relation = relations_[h].get();
    if (relation == nullptr) continue;
    relation->GetName(own);
    if (own.size() > 255) own.resize(255);
    if (first < 0 && SameText(own, wanted)) {
      first = decide(h);
      // A 0 does not end the loop, since the alternative may still match at a higher handle.
      if (first > 0) return first;
    } else if (second < 0 && SameText(own, other)) {
      second = decide(h);
    }
  }
  return second > 0 ? second : 0;
}

// Tries up to three spellings. "Orders" is looked up as it stands, then as "Orders.rel" in the
// same pass. "Orders.rel" is looked up as it stands, then as "Orders". The length test keeps a
// bare ".rel" from being cut down to an empty name. The result is a handle or 0, never negative.
int16_t TCvdLocalSession::FindRelation(std::string_view name) {
  // Relation tables of Relation columns are known by their ".rel" name.
  int16_t h = HasExtension(name) ? FindRelationOnce(name, {})
                                 : FindRelationOnce(name, std::string(name) + ".rel");
  // Table relations carry the names of their relation tables without the
  // extension.
  if (h < 1 && name.size() > 4 && SameText(name.substr(name.size() - 4), ".rel"))
    h = FindRelationOnce(name.substr(0, name.size() - 4), {});
  return h < 1 ? 0 : h;
}

TCvdRelation* TCvdLocalSession::FindRelationObject(std::string_view name) {
  return GetRelation(FindRelation(name));
}

bool TCvdLocalSession::SameRelationName(std::string_view a, std::string_view b) const {
  std::string na, nb;
  TCvdRelation::TableNameOfFile(a, na);
  TCvdRelation::TableNameOfFile(b, nb);
  return na == nb;
}

// The directory is stripped first, so a full path to such a table is recognised like its bare
// name. The comparison ignores case, and names shorter than the prefix are refused before the cut.
bool TCvdLocalSession::IsSystemTableName(std::string_view name) const {
  std::string dir, base, ext;
  SplitFileName(name, dir, base, ext);
  const std::string file = base + ext;
  return file.size() >= 4 && SameText(std::string_view(file).substr(0, 4), "sys_");
}

// Local handles repeat from session to session. The process-wide relation list needs this form,
// which is made with the session's own handle.
TCvdTableHandle TCvdLocalSession::GetGlobalHandle(int handle) const {
  return TRelationList::GlobalHandle(services_->SessionHandle, handle);
}

TCvdAccessor* TCvdLocalSession::GetAccessor(int handle) const {
  if (handle < 1 || handle > kHandleCount) return nullptr;
  return defaultContext_->GetAccessor(static_cast<uint16_t>(handle));
}

// Collects the taken handles, whether or not their relations are open at the moment.
void TCvdLocalSession::GetOpenHandleSet(TCvdRelationSet& set) const {
  ClearHandleSet(set);
  for (int h = 1; h <= kHandleCount; ++h)
    if (relations_[h] != nullptr) IncludeHandle(set, h);
}

// True for an empty set.
bool TCvdLocalSession::UsesOnlyOpenHandles(const TCvdRelationSet& set) const {
  return IsHandleSubset(set, usedHandles_);
}

int16_t TCvdLocalSession::HighestHandle() const {
  for (int h = kHandleCount; h >= 1; --h)
    if (relations_[h] != nullptr) return static_cast<int16_t>(h);
  return 0;
}

// Asks the process-wide list instead of looking at the slots, so a taken handle whose relation the
// list does not report as open is not counted.
int TCvdLocalSession::CountOpenRelations() const {
  int count = 0;
  for (int h = 1; h <= kHandleCount; ++h)
    if (TRelationList::Instance().IsOpenRelation(GetGlobalHandle(h))) ++count;
  return count;
}

// The lowest free handle is given out first, so a handle is reused soon after its release and must
// not be kept beyond it. In an empty session the first relation gets handle 1, where the catalog
// lookups expect the catalog. The answer is 0 when all are taken.
int16_t TCvdLocalSession::FindFreeHandle() const {
  for (int h = 1; h <= kHandleCount; ++h)
    if (relations_[h] == nullptr) return static_cast<int16_t>(h);
  return 0;
}

int16_t TCvdLocalSession::GetSessionHandle() const {
  return static_cast<int16_t>(services_->SessionHandle);
}

TCvdCoder* TCvdLocalSession::GetCoder() const { return services_->Coder(); }
TCvdSolver* TCvdLocalSession::GetSolver() const { return services_->Solver(); }

bool TCvdLocalSession::IsCompoundDatabase() const { return services_->IsCompoundDatabase(); }

std::u16string TCvdLocalSession::GetDefaultPassword() const {
  // The cast is needed only because IsOpen is not declared const; it changes nothing.
  if (!const_cast<TCvdLocalSession*>(this)->IsOpen()) return Password;
  // The catalog's key becomes the default once the catalog is open; the
  // catalog itself is opened with Password.
  return HasCatalog ? Password : std::u16string();
}

// Reads the level from the data file of the table at handle 1. Where there is no catalog to ask,
// the answer is 1.
uint8_t TCvdLocalSession::GetDatabaseEncryption() const {
  TCvdTableRelation* catalog = TableOf(1);
  if (!HasCatalog || catalog == nullptr || !catalog->HasDataFile()) return 1;
  return static_cast<uint8_t>(catalog->DataFile().SecurityLevel());
}

// Reads the catalog from its first record and compares column 1 with the name. The scan moves the
// default accessor of handle 1, so a caller that is itself walking the catalog on that accessor
// loses its place.
bool TCvdLocalSession::IsInCatalog(std::string_view tableName) {
  TCvdAccessor* tables = GetAccessor(1);
  if (!HasCatalog || tables == nullptr) return false;
  TCvdRelation& catalog = tables->GetRelation();
  // First and Next answer 0 while there is a record. Any other result ends the scan, so a read
  // error looks the same as a name that is not there.
  for (int16_t r = tables->First(); r == 0; r = tables->Next()) {
    std::string name;
    catalog.GetValueText(tables->GetRecordBuffer(), 1, name);
    if (SameText(name, tableName)) return true;
  }
  return false;
}

// Asking uses the request up: the next call answers false until a new break is requested.
bool TCvdLocalSession::UserBreakPressed() { return breakRequested_.exchange(false); }

// ---- the handle table ---------------------------------------------------------

void TCvdLocalSession::Enter(int handle, std::unique_ptr<TCvdRelation> relation,
                             TCvdTableRelation* table) {
  // Set before the callbacks run and before the relation can be found in the table, so that both
  // meet a relation that knows its handle.
  relation->SetHandle(static_cast<uint16_t>(handle));
  if (RelationCallbacks) RelationCallbacks(*relation);
  // The move below empties the smart pointer, but the object is still needed for the alias test
  // and for the relation list.
  TCvdRelation* raw = relation.get();
  // Changes of the relation slots are noted before and after, here as in ReleaseHandle and Close.
  // A new place that changes a slot has to keep both calls.
  NoteRelationsChanged();
  relations_[handle] = std::move(relation);
  NoteRelationsChanged();
  // The same object seen as a table, or null. The relation slot is the owner.
  tables_[handle] = table;
  IncludeHandle(usedHandles_, handle);
  // The bit is cleared as well as set, because SetRelation may put a relation of another kind into
  // a slot already in use. CanCloseRelation relies on this bit for an unchecked cast.
  if (dynamic_cast<TCvdVirtualRelation*>(raw) != nullptr)
    IncludeHandle(aliasHandles_, handle);
  else
    ExcludeHandle(aliasHandles_, handle);
  TRelationList::Instance().SetRelation(GetGlobalHandle(handle), raw);
}

// The relation must already be entered, since the accessor is given only its handle and is placed
// on the first record at once.
void TCvdLocalSession::AddDefaultAccessor(int handle) {
  auto accessor = std::make_unique<TCvdAccessor>(*services_, std::string(kDefaultAccessorName),
                                                 static_cast<uint16_t>(handle));
  // Cursors find it as their table's default accessor: their scans and
  // counts run on it.
  accessor->SetDefault(true);
  // The reference outlives the move: the context owns the same object afterwards.
  TCvdAccessor& added = *accessor;
  defaultContext_->AddAccessor(std::move(accessor));
  added.First();  // an empty relation leaves it at its end, which is fine
}

// Each sweep is the onlyTemporary argument of one CloseUnusedRelations call, made only while no
// handle is free. {true, false} gives up unused temporary relations first and then other unused
// ones, {false} takes both at once, and an empty list closes nothing. System tables are left
// alone. Without success the error is recorded and returned negated.
int16_t TCvdLocalSession::TakeFreeHandle(std::initializer_list<bool> sweeps) {
  int16_t h = FindFreeHandle();
  for (const bool onlyTemporary : sweeps) {
    if (h >= 1) break;
    CloseUnusedRelations(onlyTemporary, false);
    h = FindFreeHandle();
  }
  if (h >= 1) return h;
  services_->SetError(kErrTooManyTables, "");
  return -kErrTooManyTables;
}

// Records no table pointer, so TableOf answers null for the new handle.
int16_t TCvdLocalSession::AddRelation(std::unique_ptr<TCvdRelation> relation) {
  return AddRelationAs(std::move(relation), nullptr);
}

int16_t TCvdLocalSession::AddRelationAs(std::unique_ptr<TCvdRelation> relation,
                                        TCvdTableRelation* table) {
  // Held over finding and filling the slot, so that nobody takes it in between. Enter's callers
  // and ReleaseHandle, which a sweep may reach, run under the same lock, so it has to be one that
  // its holder can take again.
  const TLockGuard guard(lock_);
  const int16_t h = TakeFreeHandle({true, false});
  // The relation was passed in by value, so it is destroyed on this return.
  if (h < 1) return h;
  Enter(h, std::move(relation), table);
  // All relations are resolved again, not just the new one: link columns elsewhere may have been
  // waiting for a relation of this name.
  ResolveLinks(1);
  AddDefaultAccessor(h);
  return h;
}

// Unlike AddRelation this neither resolves links nor adds an accessor. The caller does both once
// the relation is open.
void TCvdLocalSession::SetRelation(int handle, std::unique_ptr<TCvdRelation> relation) {
  SetRelationAs(handle, std::move(relation), nullptr);
}

void TCvdLocalSession::SetRelationAs(int handle, std::unique_ptr<TCvdRelation> relation,
                                     TCvdTableRelation* table) {
  // A bad handle is a mistake of the caller and is thrown, not returned as an engine error. A
  // relation already in the slot is destroyed when the new one takes its place.
  if (handle < 1 || handle > kHandleCount) throw EhvPreconditionFailed("relation handle out of range");
  const TLockGuard guard(lock_);
  Enter(handle, std::move(relation), table);
}

// Undoes Enter and AddDefaultAccessor and frees the object; closing the relation beforehand is up
// to the caller. Pointers and references to the relation are dead afterwards.
void TCvdLocalSession::ReleaseHandle(int handle) {
  if (handle < 1 || handle > kHandleCount) return;
  {
    const TLockGuard guard(lock_);
    TRelationList::Instance().ClearRelation(GetGlobalHandle(handle));
    // The accessor goes while its relation still answers under the handle:
    // it unregisters itself from it.
    defaultContext_->RemoveAccessor(static_cast<uint16_t>(handle));
    ExcludeHandle(usedHandles_, handle);
    ExcludeHandle(aliasHandles_, handle);
    // Cleared before the object goes, so the table array does not point at freed memory.
    tables_[handle] = nullptr;
    NoteRelationsChanged();
    relations_[handle].reset();
    NoteRelationsChanged();
  }
  // The model rebuilds its tree here, which has to happen with the slot already empty so that the
  // relation cannot be linked in again. The model must still exist, which is why Close resets it
  // late.
  adlModel_->RemoveRelationLinks(static_cast<uint16_t>(handle));
}

// Answers 0 for a relation that nothing else needs and for a free handle. Three things hold a
// relation: a further accessor, an alias on it, and a Relation column of another relation that
// uses it as its relation table. The target of a plain Link column is not held.
int16_t TCvdLocalSession::CanCloseRelation(int handle) {
  TCvdRelation* relation = GetRelation(handle);
  if (relation == nullptr) return 0;
  // One accessor is the default one that the session adds itself; a second belongs to some other
  // user, such as a cursor.
  if (relation->AccessorCount() > 1) return -kErrTableStillUsed;
  for (int h = 1; h <= kHandleCount; ++h) {
    TCvdRelation* other = relations_[h].get();
    if (other == nullptr || h == handle) continue;
    // The cast is unchecked because Enter sets the alias bit only for objects of this class.
    if (HandleInSet(aliasHandles_, h) &&
        &static_cast<TCvdVirtualRelation*>(other)->Target() == relation)
      return -kErrTableStillUsed;
    if (!HasColumnOfType(*other, ctRelation, ctRelation)) continue;
    for (int c = 1; c <= other->ColumnCount(); ++c) {
      if (other->ColumnType(c) != ctRelation) continue;
      auto* adl = dynamic_cast<TCvdAdlColumnDef*>(&other->GetColumnDef(c));
      // For a Relation column, ResolveLinks stores the handle of the relation table as the first
      // link handle.
      if (adl != nullptr && adl->FirstLinkHandle() == handle) return -kErrTableStillUsed;
    }
  }
  return 0;
}

// The handle must belong to a table, as the pointer is used untested; CloseRelationUnguarded asks
// TableOf before it calls.
int16_t TCvdLocalSession::DropTemporaryTable(int handle) {
  TCvdTableRelation* table = tables_[handle];
  // Copied, because ReleaseHandle frees the table while its file name is still needed for the
  // deletion.
  std::string fileName = table->FileName();
  int16_t result;
  {
    const TLockGuard guard(lock_);
    result = table->IsOpen() ? table->Close() : 0;
  }
  ReleaseHandle(handle);
  // The table's files all begin with its base name, which was drawn at
  // random when the table was created in this private directory.
  std::string dir, base, ext;
  SplitFileName(fileName, dir, base, ext);
  ThvFileSystem* files = services_->FileSystemForPath(dir);
  if (files == nullptr) return result;
  ThvFindFileRec rec;
  // Names are collected first and deleted after the search is closed, so the directory does not
  // change under the running search.
  std::vector<std::string> doomed;
  if (files->FindFirst(IncludeTrailingPathDelimiter(dir) + base + ".*", 0, rec)) {
    do {
      doomed.push_back(rec.Name);
    } while (files->FindNext(rec));
    files->FindClose(rec);
  }
  for (const std::string& name : doomed) {
    // A failed deletion does not stop the others. The first error is the one returned, and an
    // error from the close takes precedence over all of them.
    if (!files->DeleteFile(IncludeTrailingPathDelimiter(dir) + name) && result == 0) {
      services_->SetError(kErrWriteFailed, name);
      result = -kErrWriteFailed;
    }
  }
  return result;
}

int16_t TCvdLocalSession::CloseRelation(int handle, bool closeLinked, bool release) {
  return Guarded([&] { return CloseRelationUnguarded(handle, closeLinked, release); });
}

// With release false, an ordinary relation is closed but keeps its slot and object, while a
// temporary table loses slot, object and files in any case. A free handle counts as closed. With
// closeLinked, relation tables that nobody else uses are closed after it.
int16_t TCvdLocalSession::CloseRelationUnguarded(int handle, bool closeLinked, bool release) {
  TCvdRelation* relation = GetRelation(handle);
  if (relation == nullptr) return 0;
  int16_t r = CanCloseRelation(handle);
  if (r < 0) {
    // What holds the relation may itself be temporary and unused. Such relations are closed and
    // the question is asked once more before the error is recorded.
    CloseUnusedRelations(true, false);
    r = CanCloseRelation(handle);
    if (r < 0) services_->SetError(kErrTableStillUsed, relation->Name());
  }
  if (r != 0) return r;
  // The relation tables of its Relation columns, taken before the close
  // empties the column list.
  std::vector<int> linked;
  if (closeLinked) {
    for (int c = 1; c <= relation->ColumnCount(); ++c) {
      if (relation->ColumnType(c) != ctRelation) continue;
      // A column that refers back to this same relation is left out, or the loop below would try
      // to close it a second time.
      if (auto* adl = dynamic_cast<TCvdAdlColumnDef*>(&relation->GetColumnDef(c));
          adl != nullptr && adl->FirstLinkHandle() > 0 && adl->FirstLinkHandle() != handle)
        linked.push_back(adl->FirstLinkHandle());
    }
  }
  // Asked before the close, because DropTemporaryTable frees the object and the pointer must not
  // be used afterwards.
  const bool temporary = relation->Temporary() && TableOf(handle) != nullptr;
  if (temporary) {
    r = DropTemporaryTable(handle);
  } else {
    // No session lock here: a table closes inside its own section, which
    // the unlock thread only tries, and a table's open takes the session
    // lock inside that section when it opens the parents of its foreign
    // keys; holding both here would take them in the other order. The
    // object itself stays until ReleaseHandle, which takes the lock.
    r = relation->IsOpen() ? relation->Close() : 0;
  }
  // Each one is looked up again, since closing an earlier one of the list may have closed it too.
  // One still used elsewhere stays open without an error.
  for (int h : linked)
    if (GetRelation(h) != nullptr && CanCloseRelation(h) >= 0) CloseRelation(h, true, release);
  if (temporary) {
    ResolveLinks(1);
    return r;
  }
  if (release) ReleaseHandle(handle);
  // Link columns of the remaining relations may still hold this handle. Resolving them again
  // replaces it by 0 before the handle is given to another relation.
  ResolveLinks(1);
  return r;
}

// A single pass in handle order. A relation that becomes free only through the closing of a higher
// handle stays: with an alias at 5 on a table at 2, the table is passed over, then the alias is
// closed, and the table waits for another call.
void TCvdLocalSession::CloseUnusedRelations(bool onlyTemporary, bool includeSys) {
  for (int h = 1; h <= kHandleCount; ++h) {
    TCvdRelation* relation = relations_[h].get();
    if (relation == nullptr) continue;
    if (onlyTemporary && !relation->Temporary()) continue;
    if (!includeSys && IsSystemTableName(relation->Name())) continue;
    if (CanCloseRelation(h) == 0) CloseRelation(h, true, true);
  }
}

// Closes only members of the set, without following their Relation columns. With a table at 3 and
// its alias at 7, the first pass closes 7, the second closes 3 and strikes out 7, and the third
// strikes out 3. The limit on the passes ends the loop when a member cannot be closed.
void TCvdLocalSession::CloseRelationSet(const TCvdRelationSet& set) {
  TCvdRelationSet left = set;
  for (int pass = 0; pass < kHandleCount && !IsEmptyHandleSet(left); ++pass) {
    for (int h = 1; h <= kHandleCount; ++h) {
      if (!HandleInSet(left, h)) continue;
      if (relations_[h] == nullptr) {
        ExcludeHandle(left, h);
        continue;
      }
      // A relation used by another one of the set waits for a later pass;
      // the failure it records is no failure of the whole call.
      if (CanCloseRelation(h) == 0) CloseRelation(h, false, true);
    }
  }
  adlModel_->RemoveLinksOfClosedRelations();
}

// Tries the base itself first, then the base with a random number, starting from the base again
// each time. FindRelation also tries the ".rel" spelling, so that is avoided too. The name is not
// reserved: it is free only until somebody enters a relation under it.
std::string TCvdLocalSession::MakeUniqueRelationName(std::string_view base) {
  std::string name(base);
  while (FindRelation(name) > 0)
    name = std::string(base) + std::to_string(os::RandomBelow(0x7FFFFFFF));
  return name;
}

// ---- links ----------------------------------------------------------------------

int16_t TCvdLocalSession::ResolveLinkTarget(int handle, int column) {
  // The handle must be taken, as the relation is used untested.
  TCvdRelation* relation = GetRelation(handle);
  auto* adl = dynamic_cast<TCvdAdlColumnDef*>(&relation->GetColumnDef(column));
  if (adl == nullptr) return 0;
  // "@" stands for the relation that has the column, a link to itself.
  if (adl->Target() == "@") return static_cast<int16_t>(handle);
  return FindRelation(adl->Target());
}

// Finds the first index that starts with the column and either has no second field or has an
// integer key there. 255 means none and fits the byte in which ResolveLinks stores the number.
int16_t TCvdLocalSession::FindLinkIndex(int handle, int column) {
  TCvdRelation* relation = GetRelation(handle);
  for (int16_t n = relation->GetFirstIndexNo(); n <= relation->GetLastIndexNo(); ++n) {
    TCvdIndexFile* index = relation->GetIndex(n);
    if (index == nullptr) continue;
    const TCvdIndexFields& fields = index->Fields();
    // An index that starts with an expression serves no single column, so this is tested before
    // its column number is read.
    if (index_fields::RawColumn(fields, 1) == index_fields::kExpressionColumn) continue;
    if (index_fields::FieldColumn(fields, 1) != column) continue;
    if (index_fields::FieldColumn(fields, 2) == 0 || index_fields::TypeCode(fields, 2) == ctIntegerKey)
      return n;
  }
  return 255;
}

void TCvdLocalSession::ResolveLinks(int first) {
  // Runs after every run of a query: the taken handles alone are looked at.
  const TCvdRelationSet taken = usedHandles_;
  ForEachHandleInSet(taken, [&](int h) {
    TCvdRelation* relation = relations_[h].get();
    if (relation == nullptr || !HasColumnOfType(*relation, ctLink, ctRelation) ||
        !relation->IsOpen())
      return;
    for (int c = 1; c <= relation->ColumnCount(); ++c) {
      const int16_t type = relation->ColumnType(c);
      if (type != ctLink && type != ctRelation) continue;
      auto* adl = dynamic_cast<TCvdAdlColumnDef*>(&relation->GetColumnDef(c));
      if (adl == nullptr) continue;
      if (type == ctRelation) {
        // Cleared first, so that a column whose relation table is not open keeps no handles from
        // an earlier run.
        adl->SetLinkHandles(0, 0, 255);
        std::string relFile;
        relation->RelationTableFileName(adl->Name(), relFile);
        const int16_t r = FindRelation(relFile);
        if (r < 1) continue;
        TCvdRelation* relTable = GetRelation(r);
        // Column 2 of the relation table leads to the far side. For a Relation column in table 1
        // with its relation table at handle 4, whose column 2 targets table 2, the handles become
        // 4 and 2, followed by the slot of the relation table's index 1.
        const int16_t target = relTable->ColumnCount() >= 2 ? ResolveLinkTarget(r, 2) : 0;
        const int32_t slot = relTable->PhysicalIndexNo(1);
        adl->SetLinkHandles(static_cast<uint16_t>(r), static_cast<uint16_t>(std::max<int16_t>(target, 0)),
                            static_cast<uint8_t>(slot < 0 ? 255 : slot));
        // The column's target text takes the name of the relation actually found.
        if (target > 0) adl->SetTarget(GetRelation(target)->Name());
      } else {
        const int16_t target = std::max<int16_t>(ResolveLinkTarget(h, c), 0);
        // The index is sought on the relation that has the Link column, not on its target. While
        // the target is not open there is nothing to join, so the search is skipped.
        const int16_t index = target > 0 ? FindLinkIndex(h, c) : 255;
        adl->SetLinkHandles(static_cast<uint16_t>(target), 0, static_cast<uint8_t>(index));
      }
    }
  }, first);
}

// ---- column pairing -----------------------------------------------------------

bool TCvdLocalSession::ColumnsCompatible(int handleA, int columnA, int columnB, int handleB) {
  TCvdRelation* a = GetRelation(handleA);
  TCvdRelation* b = GetRelation(handleB);
  if (a == nullptr || b == nullptr) return false;
  const int typeB = b->ColumnType(columnB);
  // Types are compared by class. Equal classes fit; beyond that 1 pairs with 2, 6 with 4 and with
  // 5, and 3 with 1 to 5 in both directions. Fitting is not passed on: 4 and 5 both pair with 6
  // but not with each other.
  const int ca = ColumnTypeToMelloType(static_cast<uint16_t>(a->ColumnType(columnA)));
  const int cb = ColumnTypeToMelloType(static_cast<uint16_t>(typeB));
  if (ca == cb) return true;
  // The one rule that looks at the column type itself, and only on the B side: it lets these types
  // through whatever class they map to.
  if ((typeB == ctLink || typeB == ctRelation || typeB == ctMemo) && ca == 3) return true;
  if (cb == 3 && ca >= 1 && ca <= 5) return true;
  if ((cb == 4 || cb == 5) && ca == 6) return true;
  if (cb == 6 && (ca == 4 || ca == 5)) return true;
  if ((cb == 2 && ca == 1) || (cb == 1 && ca == 2)) return true;
  return cb >= 1 && cb <= 5 && ca == 3;
}

// Pairs columns by name in B's column order. Element 0 is the count, A's columns start at 1 and
// B's at 1001. If the first pair is column 5 of A with column 2 of B, then list[1] is 5 and
// list[1001] is 2. At most 999 pairs are kept, so the halves cannot overlap. When either relation
// is missing the list is all zero.
void TCvdLocalSession::MatchColumns(int handleA, int handleB, std::vector<int16_t>& list,
                                   bool withAutoInc) {
  TCvdRelation* a = GetRelation(handleA);
  TCvdRelation* b = GetRelation(handleB);
  list.assign(2000, 0);
  if (a == nullptr || b == nullptr) return;
  int16_t count = 0;
  for (int c = 1; c <= b->ColumnCount() && count < 999; ++c) {
    if (b->ColumnType(c) == ctAutoInc && !withAutoInc) continue;
    const int16_t own = a->ColumnNoByName(b->GetColumnDef(c).Name());
    if (own < 1 || !ColumnsCompatible(handleA, own, c, handleB)) continue;
    ++count;
    list[count] = own;
    list[1000 + count] = static_cast<int16_t>(c);
  }
  list[0] = count;
}

int16_t TCvdLocalSession::CompileLinkKey(int side, std::u16string_view text, int16_t& handle,
                                         TCvdIndexFields& fields) {
  std::string tableName;
  std::u16string fieldText;
  const int16_t parsed = ParseLinkSide(side, text, tableName, fieldText);
  if (parsed == -1) {
    services_->SetError(kErrEqualsMissing, os::WideToAnsi(text));
    return -kErrEqualsMissing;
  }
  // Other parse errors are passed on as they are, with nothing recorded here.
  if (parsed < 0) return parsed;
  handle = FindRelation(tableName);
  if (handle < 1) {
    services_->SetError(kErrBadTableName, tableName);
    return -kErrBadTableName;
  }
  TCvdCoder* coder = services_->Coder();
  if (coder == nullptr) return -kErrBadTableName;
  return coder->CompileShortKeyFields(os::WideToAnsi(fieldText), static_cast<uint16_t>(handle), fields);
}

// "Table.Column" looks only in the relation named, which must be in the set, and does not fall
// back to others. The first dot separates, so "A.B.C" means column "B.C" of A. Without a dot the
// relation with the lowest handle wins and a duplicate further up goes unnoticed. The handle is
// meaningful only when the answer is true.
bool TCvdLocalSession::FindColumnInRelations(std::string_view text, const TCvdRelationSet& set,
                                             int16_t& handle, int16_t& column) {
  column = 0;
  const size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    const int16_t h = FindRelation(text.substr(0, dot));
    if (h > 0 && HandleInSet(set, h)) {
      handle = h;
      column = GetRelation(h)->GetColumnNo(text.substr(dot + 1));
    }
    return column > 0;
  }
  for (int h = 1; h <= kHandleCount; ++h) {
    if (!HandleInSet(set, h) || relations_[h] == nullptr) continue;
    const int16_t c = relations_[h]->GetColumnNo(text);
    if (c > 0) {
      handle = static_cast<int16_t>(h);
      column = c;
      return true;
    }
  }
  return false;
}

// ---- opening --------------------------------------------------------------------

int16_t TCvdLocalSession::OpenTableRelation(std::string_view name, std::u16string_view password,
                                            uint16_t accessMode, bool openLinked, bool tolerant,
                                            bool keepMode) {
  return Guarded([&] {
    return OpenTableRelationUnguarded(name, password, accessMode, openLinked, tolerant, keepMode);
  });
}

// Enters a new table relation under a free handle, opens it, then opens the relation tables of its
// Relation columns when asked. Only after that does it get its default accessor and are links
// resolved. Returns the handle or a negated error. An open table of the same name is an error
// here, while FindOrOpenTable returns it.
int16_t TCvdLocalSession::OpenTableRelationUnguarded(std::string_view name,
                                                     std::u16string_view password,
                                                     uint16_t accessMode, bool openLinked,
                                                     bool tolerant, bool keepMode) {
  if (const auto* recovery = FindEnginePart<TCvdTableChangeRecovery>(services_->Engine());
      recovery != nullptr && recovery->Recover != nullptr) {
    const std::string fileName = HasExtension(name) ? std::string(name) : std::string(name) + ".dat";
    if (const int16_t r = recovery->Recover(*this, fileName, password); r < 0) return r;
  }
  if (SystemTableOpener && IsSystemTableName(name)) {
    // 0 lets the ordinary open below go on. Anything else is the final answer, be it a handle or
    // an error.
    if (const int16_t r = SystemTableOpener(*this, name); r != 0) return r;
  }
  TCvdRelationSet before;
  GetOpenHandleSet(before);
  int16_t h;
  {
    const TLockGuard guard(lock_);
    h = TakeFreeHandle({false});
    if (h < 1) return h;
    const std::string bare = ExtractFileNameNoExt(name);
    // Tested without the directory, so a second table of the same name is refused even if it lies
    // elsewhere.
    if (FindRelation(bare) > 0) {
      services_->SetError(kErrTableAlreadyOpen, bare);
      return -kErrTableAlreadyOpen;
    }
    auto owned = std::make_unique<TCvdTableRelation>(*services_);
    // A table named without extension is its data file.
    owned->SetFileName(HasExtension(name) ? std::string(name) : std::string(name) + ".dat");
    // The slot is filled before the table is opened, so relations opened from within that open
    // cannot be given the same handle. The lock ends here and is not held over the open itself.
    SetRelation(h, std::move(owned));
  }
  TCvdTableRelation& table = *tables_[h];
  // keepMode leaves the caller's mode untouched by the session's settings. Otherwise ReadOnly
  // clears the low four bits, so 0x10F becomes 0x100, and the no-lock-file bit is decided here
  // alone: it is removed even if the caller had set it, unless NoChangeCheck is on and no rights
  // are asked for.
  if (!keepMode) {
    if (ReadOnly) accessMode &= 0xFFF0;
    if (Exclusive) accessMode |= kamExclusive;
    if (NoChangeCheck && (accessMode & kamRights) == 0)
      accessMode |= kamNoLockFile;
    else
      accessMode &= static_cast<uint16_t>(~kamNoLockFile);
  }
  table.SetAccessMode(accessMode);
  std::string dir, base, ext;
  SplitFileName(table.FileName(), dir, base, ext);
  table.SetRelationTable(SameText(ext, ".rel"));
  table.SetPassword(password.empty() ? GetDefaultPassword() : std::u16string(password));
  int16_t r = table.Open(tolerant);
  // One retry with the rights bits cleared, so a table that cannot be written can still be read.
  // The caller sees the difference only in the table's access mode.
  if (r == -kErrNoWriteRight && (accessMode & kamRights) != 0) {
    table.SetAccessMode(accessMode & 0xFFF0);
    r = table.Open(tolerant);
  }
  if (r < 0) {
    // This frees the table as well, so the reference must not be used after it.
    ReleaseHandle(h);
    return r;
  }
  if (openLinked) {
    for (int c = 1; c <= table.ColumnCount(); ++c) {
      if (table.ColumnType(c) != ctRelation) continue;
      std::string relFile;
      table.RelationTableFileName(table.GetColumnDef(c).Name(), relFile);
      const std::string path = DirectoryPart(table.FileName()) + relFile;
      if (FindRelation(path) > 0) continue;
      // Opened with openLinked false, so the nesting ends after one level, and with the mode that
      // the main table finally got.
      const int16_t r2 = OpenTableRelation(path, u"", table.AccessMode(), false, true, false);
      if (r2 < 0 && !tolerant) {
        // The open is all or nothing: what this call opened goes again.
        TCvdRelationSet now, added;
        GetOpenHandleSet(now);
        ComplementHandleSet(before, added);
        TCvdRelationSet doomed;
        ClearHandleSet(doomed);
        for (int x = 1; x <= kHandleCount; ++x)
          if (HandleInSet(now, x) && HandleInSet(added, x)) IncludeHandle(doomed, x);
        CloseRelationSet(doomed);
        return r2;
      }
      // A tolerant open keeps the main table, but the Relation columns after the failing one are
      // not tried.
      if (r2 < 0) break;
    }
  }
  AddDefaultAccessor(h);
  // Run after the relation tables are open, so that the Relation columns of the new table find
  // them.
  ResolveLinks(1);
  return h;
}

// A relation that is already open is returned as it is; the access mode and password given here
// have no effect on it. Otherwise the open is tolerant, so a relation table that fails to open
// does not make the call fail.
int16_t TCvdLocalSession::FindOrOpenTable(std::string_view name, uint16_t accessMode,
                                          std::string_view password) {
  if (const int16_t found = FindRelation(name); found > 0) return found;
  if (WriteThrough) accessMode |= kamWriteThrough;
  const std::u16string key = os::AnsiToWide(password);
  int16_t r = OpenTableRelation(name, key, accessMode, true, true, false);
  if (r == -kErrFileNotFound) r = OpenTableRelation(name, key, accessMode & 0xFFF0, true, true, false);
  return r;
}

int16_t TCvdLocalSession::OpenVirtualRelation(std::string_view name, TCvdRelation& target) {
  return Guarded([&] { return OpenVirtualRelationUnguarded(name, target); });
}

int16_t TCvdLocalSession::OpenVirtualRelationUnguarded(std::string_view name,
                                                       TCvdRelation& target) {
  // No sweep here: closing unused relations could close the very target the alias is about to
  // refer to.
  const int16_t h = TakeFreeHandle({});
  if (h < 1) return h;
  // The alias keeps a reference to its target. CanCloseRelation therefore refuses to close the
  // target while the alias is entered.
  auto alias = std::make_unique<TCvdVirtualRelation>(*services_, target, std::string(name));
  // Opened before it is entered, so on failure there is no handle to release and the object simply
  // goes.
  if (const int16_t r = alias->Open(false); r < 0) return r;
  SetRelation(h, std::move(alias));
  AddDefaultAccessor(h);
  ResolveLinks(1);
  return h;
}

int16_t TCvdLocalSession::CreateTempTable(std::string_view base,
                                          const std::vector<TCvdNewColumn>& columns) {
  return Guarded([&] { return CreateTempTableUnguarded(base, columns); });
}

// Creates the files through a table object of its own, then opens them under a handle in the
// ordinary way. Returns the handle or a negated error.
int16_t TCvdLocalSession::CreateTempTableUnguarded(std::string_view base,
                                                   const std::vector<TCvdNewColumn>& columns) {
  // A directory of this session alone: nobody else can plant, take or read
  // a name in it, so the table's files are created there exclusively.
  const std::string directory = PrivateDirectory();
  if (directory.empty()) {
    services_->SetError(kErrWriteFailed, os::PrivateTempDirectory());
    return -kErrWriteFailed;
  }
  std::string path;
  int16_t r = 0;
  // A name that exists already (a table of this session) is drawn again;
  // the create refuses an existing file, so nothing is overwritten.
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = directory + std::string(base) + "_" + os::RandomLowerCaseName(8) + ".dat";
    // A new object for each attempt, so nothing of a failed one carries over.
    TCvdTableRelation table(*services_);
    table.SetFileName(path);
    table.SetAccessMode(0x10F);
    // Made unsynced, as it is written later: it dies with the session.
    table.SetTemporary(true);
    table.PrepareCreate(5);
    r = 0;
    for (const TCvdNewColumn& c : columns) {
      r = table.DataFile().AddColumn(c.Name, c.Type, c.Size, c.Flags, c.Text, "");
      if (r < 0) break;
    }
    // A column that is refused would be refused under another name too, so there is no further
    // attempt.
    if (r < 0) return r;
    TCvdNamedDefs keys, foreignKeys;
    r = table.CreateFiles(keys, foreignKeys);
    // The files must be free before OpenTableRelation opens them again under a handle.
    if (table.IsOpen()) table.Close();
    // Only these three errors lead to another name; success and other errors end the loop. After
    // the last attempt its error is returned.
    if (r != -kErrTableExists && r != -kErrTableAlreadyOpen && r != -kErrWriteFailed) break;
  }
  if (r < 0) return r;
  // keepMode is true, so ReadOnly or Exclusive on the session does not change the mode of its own
  // temporary table.
  const int16_t h = OpenTableRelation(path, u"", 0x109, true, true, true);
  if (h < 1) return -kErrExpressionTooLong;
  // The earlier mark was on the creating object, which is gone. This one makes CloseRelation
  // delete the files and lets a sweep take the table once it is unused.
  relations_[h]->SetTemporary(true);
  return h;
}

// ---- the seams of the lower layers -------------------------------------------

TCvdLinkModel* TCvdLocalSession::LinkModel() { return adlModel_.get(); }

// Null when the engine has no part that makes plans. The caller owns the plan.
std::unique_ptr<TCvdLinkPlan> TCvdLocalSession::NewLinkPlan() {
  const auto* maker = FindEnginePart<TCvdLinkPlanMaker>(services_->Engine());
  return maker != nullptr && maker->NewPlan != nullptr ? maker->NewPlan(*this) : nullptr;
}

// Answers from the set that Enter and ReleaseHandle maintain, without touching the relation. 0 and
// handles out of range are not aliases.
bool TCvdLocalSession::IsAliasRelation(uint16_t localHandle) {
  return localHandle >= 1 && localHandle <= kHandleCount && HandleInSet(aliasHandles_, localHandle);
}

int16_t TCvdLocalSession::OpenAliasRelation(uint16_t handle, std::string& aliasName) {
  TCvdRelation* target = GetRelation(handle);
  if (target == nullptr) {
    services_->SetError(kErrTableNotFound, std::to_string(handle));
    return -kErrTableNotFound;
  }
  // The counter alone usually gives a new name. If a relation already has it,
  // MakeUniqueRelationName adds a random number.
  aliasName = MakeUniqueRelationName("Alias" + std::to_string(nextAlias_++));
  return OpenVirtualRelation(aliasName, *target);
}

// Handles that are free or belong to something other than an alias are ignored, so a table cannot
// be closed by this call.
void TCvdLocalSession::CloseAliasRelation(uint16_t aliasHandle) {
  if (dynamic_cast<TCvdVirtualRelation*>(GetRelation(aliasHandle)) != nullptr)
    CloseRelation(aliasHandle, false, true);
}

// The state goes onto the session's stack, so each push needs its pop, in reverse order with
// whatever else is put there in between.
void TCvdLocalSession::PushDefaultContextState() { defaultContext_->SaveState(services_->Stack()); }

void TCvdLocalSession::PopDefaultContextState() {
  defaultContext_->RestoreState(services_->Stack());
}

}  // namespace cvd
