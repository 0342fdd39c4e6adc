/*
 * Runs real tables on disk for tests, behind a services context that can look them up by handle or
 * by name. The constructor builds the file systems and the services; new relations then pass
 * through Adopt into the map relations_, which lookups, link resolution and the destructor all
 * work on. Create takes the same path with a short-lived relation that it drops once the files are
 * written. The free functions at the end use a session to build, change and check tables.
 * Relations are built on the services, so they have to be destroyed before them.
 */
#include "engine/storage/testing/table/table_session.h"

#include <algorithm>

#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/txn/lock_file.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"

namespace cvd::test {

namespace {

// Builds a new object on each call, so the database side and the directory side can be owned,
// wrapped and freed independently.
std::unique_ptr<ThvOSFileSystem> RootedAt(const std::string& directory) {
  auto files = std::make_unique<ThvOSFileSystem>();
  files->SetRootDirectory(directory);
  return files;
}

// The OS file system the services hand out for paths with a directory;
// one per process is enough.
ThvOSFileSystem& PlainFiles() {
  // Built on first use and kept until the process ends, so the services can be given its plain
  // address without owning it.
  static ThvOSFileSystem files;
  return files;
}

}  // namespace

// An engine passed in is used by the services but not owned, so it must outlive the session. The
// shared wait queues below go into engine_ only; a passed engine brings its own parts.
TTableSession::TTableSession(const std::string& directory, int32_t sessionId, const TWrap& wrap,
                             const TWrap& wrapDirectory, TCvdEngineParts* engine)
    : directory_(directory), activeEngine_(engine != nullptr ? engine : &engine_) {
  // The sessions of a test stand for the sessions of one engine: they wait
  // for a table in one line, as the engine's do.
  static TCvdLockWaitQueues testEngineWaits;
  engine_.Add(testEngineWaits);
  // Non-negative ids map to handles 1 to 200, never 0: id 5 gives 6, id 199 gives 200 and id 200
  // gives 1 again. Ids that are 200 apart share a handle and differ only in SessionId.
  services_ = std::make_unique<TCvdServices>(static_cast<TCvdSessionHandle>(sessionId % 200 + 1),
                                             activeEngine_);
  services_->SessionId = sessionId;
  services_->SessionName = "Sitzung" + std::to_string(sessionId);
  services_->SetDatabaseDirectory(directory);
  std::unique_ptr<ThvFileSystem> database = RootedAt(directory);
  if (wrap) {
    // The wrapper forwards to the OS file system, which must outlive it.
    auto* inner = database.release();
    std::unique_ptr<ThvFileSystem> outer = wrap(*inner);
    ThvFileSystem* raw = outer.release();
    // One deleter frees both objects, the wrapper first, because it forwards to inner and may
    // still use it while it is destroyed.
    services_->SetDatabaseFileSystem(ThvFileSystemRef(raw, [inner](ThvFileSystem* f) {
      delete f;
      delete inner;
    }));
  } else {
    services_->SetDatabaseFileSystem(
        ThvFileSystemRef(database.release(), [](ThvFileSystem* f) { delete f; }));
  }
  if (wrapDirectory) {
    // The services own the wrapper only; the OS file system below it lives
    // as long as this session.
    directoryTarget_ = RootedAt(directory);
    services_->SetDirectoryFileSystem(wrapDirectory(*directoryTarget_));
  } else {
    services_->SetDirectoryFileSystem(RootedAt(directory));
  }
  services_->SetOSFileSystem(&PlainFiles());
  // The services now point back at this session for relation lookups; the destructor clears that
  // pointer before the services go.
  services_->SetSessionContext(this);
}

// Replaces the database file system set by the constructor, including any wrapper around it; the
// directory file system stays as it was. If creating or opening throws, the services still have
// the previous file system, since the switch comes last.
void TTableSession::UseCompoundFile(const std::string& fileName) {
  auto compound = std::make_unique<ThvCompoundFileIntf>();
  compound->FileName = fileName;
  // Creates only when no such file exists, so a second session on the same name opens the existing
  // data.
  if (!os::IsRegularFile(os::NativePath(fileName))) compound->CreateCompoundFile();
  compound->Open();
  services_->SetDatabaseFileSystem(ThvFileSystemRef(compound.release(), [](ThvFileSystem* f) {
    // A close whose last commit fails has given the file up all the same;
    // a destructor cannot report it.
    try {
      f->Close();
    } catch (...) {
    }
    delete f;
  }));
  services_->SetCompoundDatabase(true);
}

// Never creates the file: Open has to find it through hosts. The deleter closes before it deletes,
// as in the overload above.
void TTableSession::UseCompoundFile(const std::string& fileName, ThvCompoundHostFactory& hosts) {
  auto compound = std::make_unique<ThvCompoundFileIntf>(hosts);
  compound->FileName = fileName;
  compound->Open();
  services_->SetDatabaseFileSystem(ThvFileSystemRef(compound.release(), [](ThvFileSystem* f) {
    // A close whose last commit fails has given the file up all the same;
    // a destructor cannot report it.
    try {
      f->Close();
    } catch (...) {
    }
    delete f;
  }));
  services_->SetCompoundDatabase(true);
}

TTableSession::~TTableSession() {
  // Closed before any goes: a table's full-text index keeps an accessor on
  // its dictionary table, which may have been opened before or after it.
  for (auto it = relations_.rbegin(); it != relations_.rend(); ++it) {
    if (it->second->IsOpen()) it->second->Close();
  }
  // Destroyed only after the loop has closed them all, and while the services they were built on
  // still exist.
  relations_.clear();
  services_->SetSessionContext(nullptr);
  // Reset by hand so that a wrapped directory file system goes while directoryTarget_, which it
  // forwards to, is still alive.
  services_.reset();
}

// Takes ownership and sets name, access mode, kind and handle before the relation is opened. The
// reference returned stays valid until the relation is erased from relations_.
TCvdTableRelation& TTableSession::Adopt(std::unique_ptr<TCvdTableRelation> relation,
                                        const std::string& fileName, uint16_t accessMode) {
  uint16_t handle = nextHandle_++;
  // The lowest free handle wins: with 1, 2 and 4 taken, the new one is 3. nextHandle_ has advanced
  // anyway, and a reused handle is never above the value it had, so switching reuseHandles off
  // later cannot give out a handle in use.
  if (reuseHandles) {
    for (handle = 1; relations_.count(handle) > 0; ++handle) {
    }
  }
  relation->SetFileName(fileName);
  relation->SetAccessMode(accessMode);
  // The last four characters decide the kind, whatever their case: "Links.REL" becomes ".rel" and
  // marks a relation table. A name shorter than four characters gives an empty extension and an
  // ordinary table.
  std::string extension = fileName.size() >= 4 ? fileName.substr(fileName.size() - 4) : "";
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  relation->SetRelationTable(extension == ".rel");
  relation->SetHandle(handle);
  // The reference is taken before the move, which leaves the pointer empty.
  TCvdTableRelation& result = *relation;
  relations_[handle] = std::move(relation);
  return result;
}

// A relation that fails to open is removed at once, so its handle does not stay registered; the
// caller reads the reason from the services.
TCvdTableRelation* TTableSession::Open(const std::string& fileName, uint16_t accessMode,
                                       bool tolerant) {
  TCvdTableRelation& relation = NewTable(fileName, accessMode);
  if (relation.Open(tolerant) < 0) {
    relations_.erase(relation.Handle());
    return nullptr;
  }
  return &relation;
}

void TTableSession::Drop(TCvdTableRelation& relation) {
  // The handle is copied first, because the erase below destroys the relation. The caller's
  // reference is dead after this call.
  const uint16_t handle = relation.Handle();
  if (relation.IsOpen()) relation.Close();
  relations_.erase(handle);
}

// The order is fixed: PrepareCreate, then the columns, then the id index fields, then CreateFiles,
// which writes what was collected. The relation is dropped on success and failure alike, so a
// caller has to open the table anew.
int16_t TTableSession::Create(const std::string& fileName, uint16_t level,
                              const std::vector<TColumnDesc>& columns, TCvdNamedDefs* keys,
                              TCvdNamedDefs* foreignKeys, const TCvdIndexFields* idFields,
                              bool uniqueId) {
  TCvdTableRelation& relation = NewTable(fileName, 0x10F);
  relation.SetUniqueId(uniqueId);
  relation.PrepareCreate(level);
  for (const TColumnDesc& c : columns) {
    // The first refused column ends the creation before CreateFiles runs, and its error code is
    // the result.
    if (const int16_t r =
            relation.DataFile().AddColumn(c.Name, c.Type, c.Size, c.Flags, c.Text, "");
        r < 0) {
      Drop(relation);
      return r;
    }
  }
  if (idFields != nullptr) relation.SetIdIndexFields(*idFields);
  // CreateFiles takes its lists by reference, so empty ones stand in when the caller passes null.
  TCvdNamedDefs noKeys;
  TCvdNamedDefs noForeignKeys;
  const int16_t result =
      relation.CreateFiles(keys ? *keys : noKeys, foreignKeys ? *foreignKeys : noForeignKeys);
  Drop(relation);
  return result;
}

TBareTableSession::TBareTableSession(const std::string& directory, int32_t sessionId,
                                     const TWrap& wrap)
    : TTableSession(directory, sessionId, wrap, wrap) {
  // Overrides the handle that the base constructor derived from the session id; every session of
  // this class has handle 3, so the ids alone tell them apart.
  Services().SessionHandle = TCvdSessionHandle{3};
}

int16_t TBareTableSession::Create(
    const std::string& fileName,
    const std::vector<std::tuple<std::string, int16_t, int32_t>>& columns) {
  std::vector<TColumnDesc> definitions;
  // Flags stay 0 and the column text empty, as the triples carry neither.
  for (const auto& [name, type, size] : columns) definitions.push_back({name, type, size, 0, ""});
  return TTableSession::Create(fileName, 4, definitions);
}

// Returns registered relations whether open or not, and null for an unknown handle; IsRelationOpen
// adds the open test.
TCvdRelation* TTableSession::RelationOf(uint16_t localHandle) {
  auto it = relations_.find(localHandle);
  return it == relations_.end() ? nullptr : it->second.get();
}

bool TTableSession::IsRelationOpen(uint16_t localHandle) {
  TCvdRelation* relation = RelationOf(localHandle);
  return relation != nullptr && relation->IsOpen();
}

// Works on open relations only and looks targets up by name among them. Targets opened or dropped
// later are not followed, so call it again after such a change.
void TTableSession::ResolveLinks() {
  for (auto& [handle, relation] : relations_) {
    if (!relation->IsOpen()) continue;
    for (int column = 1; column <= relation->ColumnCount(); ++column) {
      auto* def = dynamic_cast<TCvdAdlColumnDef*>(&relation->GetColumnDef(column));
      if (def == nullptr) continue;
      if (def->Type() == ctLink) {
        // The target "@" means the table itself, so its own handle is used without a search. For
        // other names FindRelation gives 0 when the target is not open, and 0 is then stored as
        // the handle.
        const int16_t target = def->Target() == "@" ? static_cast<int16_t>(handle)
                                                     : FindRelation(def->Target());
        uint8_t indexNo = 255;
        for (int16_t slot = relation->GetFirstIndexNo(); slot <= relation->GetLastIndexNo();
             ++slot) {
          TCvdIndexFile* index = relation->GetIndex(slot);
          if (index == nullptr) continue;
          const TCvdIndexFields& fields = index->Fields();
          // The column must lead the index, and the second field must be absent or have type code
          // 25. An index that continues with another kind of field is passed over, and the first
          // match ends the search.
          if (index_fields::FieldColumn(fields, 1) == column &&
              (index_fields::RawColumn(fields, 2) == 0 || index_fields::TypeCode(fields, 2) == 25)) {
            indexNo = static_cast<uint8_t>(slot);
            break;
          }
        }
        def->SetLinkHandles(target > 0 ? static_cast<uint16_t>(target) : uint16_t{0}, 0, indexNo);
      } else if (def->Type() == ctRelation) {
        std::string tableName;
        relation->RelationTableFileName(def->Name(), tableName);
        const int16_t links = FindRelation(tableName);
        TCvdRelation* linkTable = links > 0 ? RelationOf(static_cast<uint16_t>(links)) : nullptr;
        int16_t target = 0;
        uint8_t indexNo = 255;
        // Reading column 2 needs at least two columns. If the relation table is not open or is too
        // narrow, target stays 0 and indexNo stays 255.
        if (linkTable != nullptr && linkTable->ColumnCount() >= 2) {
          if (auto* second = dynamic_cast<TCvdAdlColumnDef*>(&linkTable->GetColumnDef(2)))
            target = FindRelation(second->Target());
          indexNo = static_cast<uint8_t>(linkTable->PhysicalIndexNo(1));
        }
        // Here the first handle is the relation table and the second the table behind it, while a
        // Link column puts its target first and 0 second.
        def->SetLinkHandles(links > 0 ? static_cast<uint16_t>(links) : uint16_t{0},
                            target > 0 ? static_cast<uint16_t>(target) : uint16_t{0}, indexNo);
      }
    }
  }
}

// Directory and extension of the wanted name are ignored, and so is case: "KUNDEN.DAT" finds an
// open table named "Kunden". The map is ordered, so among equal names the lowest handle wins; 0
// means none is open.
int16_t TTableSession::FindRelation(std::string_view name) {
  const std::string wanted = ExtractFileNameNoExt(name);
  for (auto& [handle, relation] : relations_) {
    if (!relation->IsOpen()) continue;
    std::string own;
    relation->GetName(own);
    // The sizes are compared first because std::equal reads as many characters from wanted as own
    // has.
    if (own.size() == wanted.size() &&
        std::equal(own.begin(), own.end(), wanted.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return static_cast<int16_t>(handle);
    }
  }
  return 0;
}

// An already open relation is returned as it is, without regard to accessMode; the password is
// ignored.
int16_t TTableSession::FindOrOpenTable(std::string_view name, uint16_t accessMode,
                                       std::string_view) {
  if (const int16_t found = FindRelation(name); found > 0) return found;
  std::string fileName(name);
  // A name without any dot gets the table extension, so "Kunden" is opened as "Kunden.dat";
  // "Links.rel" is left alone.
  if (fileName.find('.') == std::string::npos) fileName += ".dat";
  TCvdTableRelation* relation = Open(fileName, accessMode);
  return relation == nullptr ? services_->ErrorCode() : static_cast<int16_t>(relation->Handle());
}

std::vector<std::string> FilesIn(const std::string& nativeDirectory) {
  std::vector<std::string> names;
  std::vector<os::TDirEntry> entries;
  os::ListDirectory(nativeDirectory, entries);
  for (const os::TDirEntry& entry : entries) {
    if (!entry.IsDirectory) names.push_back(entry.Name);
  }
  // Sorted so that tests can compare whole lists regardless of the order in which the directory is
  // read.
  std::sort(names.begin(), names.end());
  return names;
}

// The column order is bound to the kRecovery constants, which number Notiz, Bild and Text as 3, 4
// and 5; moving a column means changing them too.
int16_t CreateRecoveryTable(TTableSession& session, const std::string& fileName, uint16_t level) {
  TCvdNamedDefs keys;
  keys.Add(std::make_unique<TCvdCandidateKeyDef>("Namen", "$Name", false));
  return session.Create(fileName, level,
                        {{"Nummer", ctAutoInc, 1, 0, ""},
                         {"Name", ctString, 20, 0, ""},
                         {"Notiz", ctMemo, 0, 0, ""},
                         {"Bild", ctBlob, 0, 0, ""},
                         {"Text", ctWideMemo, 0, 0, ""}},
                        &keys);
}

// InitRecord prepares the buffer before the name goes into column 2. Memo and blob contents do not
// go through the buffer but are passed by column number, narrow or wide.
int32_t AppendRecoveryRecord(TCvdTableRelation& table, const std::string& name,
                             const std::string& memo, const std::string& blob,
                             const std::u16string& wide) {
  std::vector<uint8_t> record(table.GetRecordSize());
  if (const int16_t r = table.InitRecord(record.data()); r < 0) return r;
  table.PutStringValue(record.data(), 2, false, name);
  return table.AppendRecord(
      record.data(),
      {{kRecoveryNotiz, memo, {}}, {kRecoveryBild, blob, {}}, {kRecoveryText, {}, wide}});
}

std::vector<std::string> CheckReport(TTableSession& session, TCvdTableRelation& table,
                                     bool leaks) {
  const std::string name = "CheckResults.dat";
  // The report table is created only once per directory: Drop at the end closes it but leaves its
  // file, so later calls reuse it.
  if (!session.DatabaseFiles().FileExists(name) &&
      session.Create(name, 5,
                     {{"TableName", ctString, 40, 0, ""},
                      {"ObjectType", ctByte, 1, 0, ""},
                      {"ObjectName", ctString, 40, 0, ""},
                      {"Severity", ctByte, 1, 0, ""},
                      {"Description", ctString, 80, 0, ""}}) != 0) {
    return {"report table: " + session.Services().ErrorText()};
  }
  TCvdTableRelation* report = session.Open(name);
  if (report == nullptr) return {"report table: " + session.Services().ErrorText()};
  std::vector<std::string> lines;
  // Removes the rows of an earlier check, which would otherwise be reported again.
  report->DeleteAll();
  // A failed check adds a line but does not end the function, so rows written before the failure
  // still show up.
  if (const int16_t r = table.CheckIndexes(*report); r != 0) {
    lines.push_back("check: " + std::to_string(r));
  }
  std::vector<uint8_t> row(report->GetRecordSize());
  for (int32_t n = 1; n <= report->GetRecordCount(); ++n) {
    if (report->ReadRecord(n, row.data()) != 0) {
      lines.push_back("report row " + std::to_string(n));
      continue;
    }
    std::string object, text;
    report->GetStringValue(row.data(), 3, object);
    report->GetStringValue(row.data(), 5, text);
    if (leaks || text != "Unused block not in freelist") lines.push_back(object + ": " + text);
  }
  session.Drop(*report);
  return lines;
}

// Records 1 to 3 and 5 must exist beforehand. The first failing step stops the later changes and
// is the result.
int32_t RunRecoveryTransaction(TTableSession& session, TCvdTableRelation& table) {
  session.Services().SetTransactionState(2);
  int32_t result = table.BeginWrite();
  if (result == 0) {
    const int32_t appended = AppendRecoveryRecord(table, "Neu", "neue Notiz", "neues Bild", u"neu");
    if (appended < 0) result = appended;
    for (int32_t n = 1; result == 0 && n <= 3; ++n) {
      std::vector<uint8_t> old(table.GetRecordSize());
      result = table.ReadRecord(n, old.data());
      // Only memos change, so the new record starts as a copy of the old one, and ModifyRecord
      // gets both.
      std::vector<uint8_t> record = old;
      if (result == 0) {
        result = table.ModifyRecord(record.data(), old.data(), n,
                                    {{kRecoveryNotiz, "geändert " + std::to_string(n), {}},
                                     {kRecoveryText, {}, u"geändert"}});
      }
    }
    if (result == 0) {
      std::vector<uint8_t> record(table.GetRecordSize());
      result = table.ReadRecord(5, record.data());
      if (result == 0) result = table.DeleteRecord(record.data(), 5);
    }
  }
  // The state goes back to 0 after the changes and before the commit, on failure as well, so the
  // session does not stay in the transaction state.
  session.Services().SetTransactionState(0);
  if (result == 0) result = table.CommitTransaction();
  // EndWrite runs even when a step failed or the commit was skipped; its own error counts only if
  // nothing failed earlier.
  if (const int16_t r = table.EndWrite(); r < 0 && result == 0) result = r;
  return result;
}

}  // namespace cvd::test
