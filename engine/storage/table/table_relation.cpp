// The table relation's object and files: construction, the names of its
// files, open, close, create and rename, and the virtual operations that
// only forward to the data file.
//
// Open (DoOpen), in this order:
//   1. file objects on the file system of the table's directory; a missing
//      data file answers 37 before anything else is touched;
//   2. the lock file (none with 0x100 exclusive or 0x400), then a table
//      journal left by a dead writer is rolled back;
//   3. under the table section and inside a read bracket: the header, the
//      language driver, memo and blob files, column definitions, candidate
//      keys, the system indexes and the index-name list;
//   4. checks, foreign keys (not for a tolerant open), the transaction log
//      hook, the delayed release switched on.
// Any engine error in 3 or 4 closes the data and lock files again and is
// answered negated; the relation base then closes the rest.
#include "engine/storage/table/table_relation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/files/file_system.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/session/engine_parts.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/cache/client_storage.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/relation/session_context.h"
#include "engine/storage/table/table_fulltext.h"
#include "engine/storage/tablefile/blob_file.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/txn/lock_file.h"
#include "engine/storage/txn/redo_log.h"
#include "engine/storage/txn/table_journal.h"
#include "platform/os/random.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

constexpr int32_t kSharingViolation = 32;

std::u16string Wide(std::string_view s) { return os::AnsiToWide(s); }

}  // namespace

int32_t TCvdTableRelation::NewOwnerNumber() {
  static std::atomic<int32_t> next{1};
  int32_t n = next.fetch_add(1);
  if (n <= 0) {
    next = 1;
    n = next.fetch_add(1);
  }
  return n;
}

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// The value names of an Enum descriptor: line feeds and blanks outside
// double quotes separate, quotes enclose; a blank becomes "_", "^" goes,
// trailing "_" are cut.
std::vector<std::string> EnumNames(const std::string& text) {
  std::vector<std::string> names;
  std::string current;
  bool quoted = false;
  bool any = false;
  auto finish = [&] {
    if (!any) return;
    std::string name;
    for (char c : current) {
      if (c == '^') continue;
      name += c == ' ' ? '_' : c;
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    names.push_back(std::move(name));
    current.clear();
    any = false;
  };
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
      continue;
    }
    if (!quoted && (c == '\n' || c == '\r' || c == ' ')) {
      finish();
      continue;
    }
    current += c;
    any = true;
  }
  finish();
  return names;
}

}  // namespace

// ---- construction ------------------------------------------------------------------

TCvdTableRelation::TCvdTableRelation(TCvdServices& services)
    : TCvdTableRelation(services, GetPageManager()) {}

TCvdTableRelation::TCvdTableRelation(TCvdServices& services, TCvdPageManager& pageManager)
    : TCvdRelation(services),
      TCvdIndexSlotDefaults(static_cast<TCvdRelation&>(*this)),
      pageManager_(pageManager),
      slots_(50) {
  SetRoles({.Source = this,
            .Schema = this,
            .Store = this,
            .AutoInc = this,
            .Indexes = this,
            .Blobs = this,
            .Locking = this,
            .SharedFiles = this});
  SetLastIndexSlot(0);
}

TCvdTableRelation::~TCvdTableRelation() {
  try {
    if (IsOpen()) Close();
    FreeIndexes();
    FreeFileObjects();
    CloseLockFile();
  } catch (...) {
    // A destructor gives back what it can; the lock file's slot of a
    // session that cannot reach its mutex is cleared as a dead one.
  }
}

int16_t TCvdTableRelation::Fail(int code, std::string_view text) {
  Services().SetError(code, text);
  return static_cast<int16_t>(-code);
}

int16_t TCvdTableRelation::Fail(const TCvdFailure& failure) {
  if (failure.Code == kErrorAlreadyRecorded) return Services().ErrorCode();
  return Fail(failure.Code, failure.FileLayer ? fileName_ : failure.Argument);
}

std::unique_ptr<TCvdClientStorage> TCvdTableRelation::NewStorage(ThvFileSystem& fileSystem,
                                                                 const std::string& name) {
  auto storage = std::make_unique<TCvdClientStorage>(pageManager_, NewOwnerNumber(), fileSystem);
  storage->SetFileName(Wide(name));
  return storage;
}

void TCvdTableRelation::CreateFileObjects(ThvFileSystem& fileSystem) {
  FreeFileObjects();
  TCvdServices& services = Services();
  dataFile_ = std::make_unique<TCvdDataFile1>(
      NewStorage(fileSystem, fileName_),
      [&services](uint16_t code, const std::string& text) { services.SetError(code, text); });
  memoFile_ = std::make_unique<TCvdMemoFile>(
      NewStorage(fileSystem, ReplaceFileExtension(fileName_, ".mmo")));
  blobFile_ = std::make_unique<TCvdBlobFile>(
      NewStorage(fileSystem, ReplaceFileExtension(fileName_, ".blb")));
}

void TCvdTableRelation::FreeFileObjects() {
  flushGroup_.reset();
  groupMembers_.clear();
  if (memoFile_ && memoFile_->IsOpen()) memoFile_->Close();
  if (blobFile_ && blobFile_->IsOpen()) blobFile_->Close();
  if (dataFile_ && dataFile_->IsOpen()) dataFile_->Close();
  memoFile_.reset();
  blobFile_.reset();
  dataFile_.reset();
}

void TCvdTableRelation::PrepareCreate(uint16_t level) {
  ThvFileSystem* files = Services().FileSystemForPath(DirectoryOf());
  if (files == nullptr) RaiseEngineError(kErrFileNotFound, fileName_);
  CreateFileObjects(*files);
  dataFile_->SetLevel(static_cast<int16_t>(level));
}

void TCvdTableRelation::SetIdIndexFields(const TCvdIndexFields& fields) {
  if (dataFile_) dataFile_->SetIdIndexColumns(fields);
}

// ---- names ---------------------------------------------------------------------------

std::string TCvdTableRelation::DirectoryOf() const {
  const size_t cut = fileName_.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : fileName_.substr(0, cut + 1);
}

std::string TCvdTableRelation::BaseName() const { return ExtractFileNameNoExt(fileName_); }

std::string TCvdTableRelation::ExtensionOf() const {
  std::string dir, name, ext;
  SplitFileName(fileName_, dir, name, ext);
  return ext;
}

std::string TCvdTableRelation::WorkDirectory() {
  TCvdServices& services = Services();
  if (services.IsCompoundDatabase()) {
    ThvFileSystem* directory = services.DirectoryFileSystem();
    return directory == nullptr ? std::string()
                                : IncludeTrailingPathDelimiter(directory->GetRootDirectory());
  }
  ThvFileSystem* files = services.FileSystemForPath(DirectoryOf());
  if (files == nullptr) return DirectoryOf();
  // A name without directory lives at the database file system's root.
  if (DirectoryOf().empty()) return IncludeTrailingPathDelimiter(files->GetRootDirectory());
  const std::string expanded = files->ExpandFileName(fileName_);
  const size_t cut = expanded.find_last_of("\\/:");
  return cut == std::string::npos ? std::string()
                                  : IncludeTrailingPathDelimiter(expanded.substr(0, cut + 1));
}

std::string TCvdTableRelation::LockFileName() {
  TCvdServices& services = Services();
  if (services.IsCompoundDatabase()) {
    std::string compound;
    if (auto* intf = dynamic_cast<ThvCompoundFileIntf*>(services.DatabaseFileSystem())) {
      compound = ExtractFileNameNoExt(intf->FileName);
    }
    return WorkDirectory() + compound + "!" + BaseName();
  }
  return WorkDirectory() + BaseName();
}

void TCvdTableRelation::GetDirectory(uint8_t, std::string& dir) { dir = DirectoryOf(); }

void TCvdTableRelation::GetFileName(std::string& name) {
  const size_t cut = fileName_.find_last_of("\\/:");
  name = cut == std::string::npos ? fileName_ : fileName_.substr(cut + 1);
}

void TCvdTableRelation::GetName(std::string& name) { name = baseName_; }

void TCvdTableRelation::AssignFileName(std::string name) {
  fileName_ = std::move(name);
  baseName_ = ExtractFileNameNoExt(fileName_);
}

// ---- plain forwards --------------------------------------------------------------------

TCvdEncryption* TCvdTableRelation::GetEncryption() {
  return dataFile_ ? dataFile_->Cipher() : nullptr;
}

bool TCvdTableRelation::IsOpen() { return dataFile_ != nullptr && dataFile_->IsOpen(); }

uint16_t TCvdTableRelation::GetLevel() {
  return dataFile_ ? static_cast<uint16_t>(dataFile_->Level()) : 5;
}

uint16_t TCvdTableRelation::GetRecordSize() { return dataFile_ ? dataFile_->RecordSize() : 0; }

int32_t TCvdTableRelation::GetRecordCount() {
  return dataFile_ && dataFile_->IsOpen() ? dataFile_->GetRecordCount() : 0;
}

TCvdCheckDef& TCvdTableRelation::GetCheck(int32_t index) {
  return checks_.ItemAs<TCvdCheckDef>(index);
}

TCvdEngineForeignKeyDef& TCvdTableRelation::GetForeignKey(int32_t index) {
  return foreignKeys_.ItemAs<TCvdEngineForeignKeyDef>(index);
}

ThvFileSystem* TCvdTableRelation::GetFileSystem(uint8_t kind) {
  if (kind == 2 && !PrivateIndexDirectory().empty()) {
    return Services().OSFileSystem();
  }
  return dataFile_ ? &dataFile_->GetFileSystem() : nullptr;
}

int16_t TCvdTableRelation::UpdateName() {
  TCvdRelation::UpdateName();
  if (IsOpen()) LoadColumnDefs();
  return 0;
}

int16_t TCvdTableRelation::GetColumnOrigin(int16_t column, std::string& tableName,
                                           std::string& columnName) {
  if (const int16_t r = CheckColumnNo(column); r < 0) return r;
  tableName = Name();
  columnName = GetColumnDef(column).Name();
  return 0;
}

int32_t TCvdTableRelation::GetIndexPageSize() {
  return dataFile_ ? static_cast<int32_t>(dataFile_->Capacity()) : 0;
}

int16_t TCvdTableRelation::FindColumn(std::string_view name) {
  if (name.size() >= 2 && name.front() == '$') name.remove_prefix(1);
  // A number text comes back unchecked from FindColumnNo; a number that
  // names no column is no column.
  const int16_t column = FindColumnNo(name);
  return column >= 1 && column <= ColumnCount() ? column : int16_t{0};
}

void TCvdTableRelation::GetIdIndexFields(TCvdIndexFields& fields) {
  if (dataFile_) {
    dataFile_->GetIdIndexColumns(fields);
  } else {
    ClearIndexFields(fields);
  }
}

int32_t TCvdTableRelation::FirstRecordNo() { return IsOpen() ? dataFile_->FirstRecordNo() : 0; }
// The data file steps from any number; a number before the first record or
// past the position after the last has no neighbour.
int32_t TCvdTableRelation::NextRecordNo(int32_t n) {
  if (!IsOpen()) return 0;
  return n >= 0 ? dataFile_->NextRecordNo(n) : -kErrRecordNotFound;
}
int32_t TCvdTableRelation::PriorRecordNo(int32_t n) {
  if (!IsOpen()) return 0;
  return n <= dataFile_->GetRecordCount() + 1 ? dataFile_->PriorRecordNo(n) : -kErrRecordNotFound;
}
int32_t TCvdTableRelation::LastRecordNo() { return IsOpen() ? dataFile_->LastRecordNo() : 0; }

int16_t TCvdTableRelation::ReadRecord(int32_t recordNo, uint8_t* buffer) {
  if (!IsOpen()) return -kErrReadFailed;
  // Record 0 is the empty record a new one starts from.
  if (recordNo == 0) {
    std::memset(buffer, 0, GetRecordSize());
    return 0;
  }
  // Inside an open bracket (a scan holds one for its whole loop) a nested
  // read bracket would only count up and down: the level stays, nothing
  // is reloaded, no release is drawn.
  if (InsideReadAtLevelOne()) return ReadRecordCounted(recordNo, buffer);
  {
    // At level 2 the section is still needed, since the unlock thread may
    // flush this table's files meanwhile.
    const TTableScope section = TableScope();
    if (readCount_ > 0 || writeCount_ > 0) return ReadRecordCounted(recordNo, buffer);
  }
  TCvdBracket bracket(*this, false);
  if (bracket.Result() != 0) return bracket.Result();
  const int16_t result = ReadRecordCounted(recordNo, buffer);
  bracket.End();
  return result;
}

int16_t TCvdTableRelation::ReadRecordCounted(int32_t recordNo, uint8_t* buffer) {
  // Counted under the bracket: another session's appends and deletes are
  // known only then. A number outside the records is no record, not a
  // failed read.
  if (recordNo < 0 || recordNo > dataFile_->GetRecordCount()) return -kErrRecordNotFound;
  return static_cast<int16_t>(dataFile_->ReadRecord(recordNo, buffer));
}

bool TCvdTableRelation::HasRelationColumnFor(std::string_view fileName) {
  for (int n = 1; n <= ColumnCount(); ++n) {
    TCvdColumnDef& def = GetColumnDef(n);
    if (def.Type() != ctRelation) continue;
    std::string name;
    RelationTableFileName(def.Name(), name);
    if (Lower(name) == Lower(fileName)) return true;
  }
  return false;
}

std::unique_ptr<TCvdCandidateKeyDef> TCvdTableRelation::PrimaryKeyDef() {
  if (PrimaryIndexSlot() < 0 || GetIndex(PrimaryIndexSlot()) == nullptr) return nullptr;
  TCvdIndexFile& index = *GetIndex(PrimaryIndexSlot());
  std::string columns;
  FormatIndexFields(index.Fields(), false, columns, 1, false);
  return std::make_unique<TCvdCandidateKeyDef>(index.Name(), columns, true);
}

bool TCvdTableRelation::IsConsistent() {
  std::lock_guard<std::recursive_mutex> guard(tableSection_);
  const int16_t last = GetLastIndexNo();
  if (slots_[0] != nullptr || last < 0 || last >= static_cast<int16_t>(slots_.size())) return false;
  for (int16_t slot = 1; slot < static_cast<int16_t>(slots_.size()); ++slot) {
    if ((slots_[static_cast<size_t>(slot)] != nullptr) != (slot <= last)) return false;
  }
  if (writeCount_ > 0 && lockLevel_ < 2) return false;
  if (readCount_ > 0 && lockLevel_ < 1) return false;
  const bool wantsLockFile = IsOpen() && (AccessMode() & (kamExclusive | kamNoLockFile)) == 0;
  if ((lockFile_ != nullptr) != wantsLockFile) return false;
  const bool data = dataFile_ != nullptr;
  return (memoFile_ != nullptr) == data && (blobFile_ != nullptr) == data;
}

// ---- column definitions ----------------------------------------------------------------

void TCvdTableRelation::LoadColumnDefs() {
  ClearColumns();
  const int16_t level = dataFile_->Level();
  uint32_t offset = 0;
  for (const TColumnDefinition& d : dataFile_->Columns()) {
    std::unique_ptr<TCvdColumnDef> def;
    switch (d.ColumnType) {
      case ctChar:
        def = std::make_unique<TCvdStringColumnDef>(d.Name, 1, d.Flags, d.ColumnType);
        break;
      case ctString:
      case ctWideString:
        def = std::make_unique<TCvdStringColumnDef>(d.Name, CharacterCapacity(d), d.Flags,
                                                    d.ColumnType);
        break;
      case ctFloat:
        def = std::make_unique<TCvdNumberColumnDef>(d.Name, static_cast<uint16_t>(d.Length & 0xF),
                                                    d.Flags, d.ColumnType);
        break;
      case ctEnum: {
        const std::vector<std::string> names = EnumNames(os::WideToAnsi(d.EnumValues));
        def = std::make_unique<TCvdEnumColumnDef>(d.Name, &names, d.Flags, d.ColumnType);
        break;
      }
      case ctAutoInc:
        def = std::make_unique<TCvdRecordIdColumnDef>(d.Name, "", d.Flags, d.ColumnType);
        break;
      case ctLink:
      case ctRelation:
        def = std::make_unique<TCvdAdlColumnDef>(d.Name, d.Target, d.Flags, d.ColumnType);
        break;
      case ctTime:
        def = std::make_unique<TCvdTimeColumnDef>(d.Name, static_cast<int16_t>(d.Length), d.Flags,
                                                  d.ColumnType);
        break;
      case ctFormPlaceholder14:
      case ctFormPlaceholder15: continue;
      default: def = std::make_unique<TCvdColumnDef>(d.Name, d.Flags, d.ColumnType); break;
    }
    // The data file's layout is the record's: its size wins over the
    // definition's own idea of the type's size.
    def->SetSize(static_cast<uint16_t>(d.WholeSize()));
    if (!d.DefaultText.empty()) {
      def->SetExpression(TCvdCalculation::CreateFromText(&Services(), d.DefaultText, level));
    }
    def->SetOffset(offset);
    offset += def->Size();
    Columns().Add(std::move(def));
  }
  UpdateColumnInfo();
}

// ---- open ---------------------------------------------------------------------------------

int16_t TCvdTableRelation::OpenLockFile() {
  if ((AccessMode() & (kamExclusive | kamNoLockFile)) != 0) return 0;
  TCvdServices& services = Services();
  if (services.SessionId == 0) return Fail(kErrNoConnection, "");
  if (services.SessionName.empty()) {
    services.SessionName = "Conn" + std::to_string(1 + os::RandomBelow(999));
  }
  ThvFileSystem* directory = services.DirectoryFileSystem();
  if (directory == nullptr) return Fail(kErrNoWriteRight, fileName_);
  lockFile_ = std::make_unique<TCvdLockFile>(*directory);
  lockFile_->Identity = static_cast<uint32_t>(services.SessionId);
  lockFile_->UserName = services.SessionName;
  lockFile_->WaitQueues = FindEnginePart<TCvdLockWaitQueues>(services.Engine());
  // Called inside the lock file's mutex, possibly inside a level wait: a
  // dead session's transaction is only marked here and rolled back at the
  // start of the next bracket, before anything is read.
  lockFile_->OnDeadSessions = [this] {
    RecoverJournal();
    recoveryPending_ = true;
  };
  lockFile_->WaitLeft = [this] { return Services().WaitLeft(); };
  try {
    lockFile_->Open(LockFileName(), IsRelationTable());
  } catch (...) {
    const TCvdFailure caught = CurrentFailure();
    lockFile_.reset();
    if (caught.Code == kErrWriteFailed) return Fail(kErrNoWriteRight, fileName_);
    Services().SetError(caught.Code, caught.Argument);
    return static_cast<int16_t>(-caught.Code);
  }
  return 0;
}

void TCvdTableRelation::CloseLockFile() {
  if (!lockFile_) return;
  lockFile_->Close();
  lockFile_.reset();
  lockLevel_ = 0;
}

void TCvdTableRelation::RecoverJournal() {
  // A table inside a compound file relies on the compound file's commit.
  if (Services().IsCompoundDatabase() || !dataFile_) return;
  ThvFileSystem& files = dataFile_->GetFileSystem();
  const std::string journal = TableJournalName(fileName_, IsRelationTable());
  try {
    if (files.FileExists(journal)) {
      RecoverTableJournal(files, journal);
      // A transaction over several tables that died before its tables'
      // journals were whole leaves a super-journal that nothing names.
      RemoveStaleSuperJournals(files, DirectoryOf());
    }
  } catch (const ECvdPageManager&) {
    RaiseEngineError(kErrDamaged, journal);
  }
}

int16_t TCvdTableRelation::DoOpen(bool tolerant) {
  TCvdServices& services = Services();
  TTableScope section(tableSection_, std::defer_lock);
  try {
    ThvFileSystem* files = services.FileSystemForPath(DirectoryOf());
    if (files == nullptr || !files->FileExists(fileName_)) return Fail(kErrFileNotFound, fileName_);
    CreateFileObjects(*files);
    if (const int16_t r = OpenLockFile(); r < 0) return r;

    TCvdNamedDefs candidateKeys;
    foreignKeys_.Clear();
    foreignKeyLinks_.clear();
    section.lock();
    {
      TCvdBracket bracket(*this, false);
      if (bracket.Result() != 0) RaiseEngineError(-bracket.Result(), fileName_);
      // Before anything of the table is read: a dead writer's half-written
      // flush goes back first.
      RecoverJournal();
      OpenBody(tolerant, candidateKeys);
      bracket.End();
    }
    LowerLockLevel();
    LoadChecks();
    if (!tolerant) ResolveForeignKeys();
    if (const int16_t r = RecoverLog(); r < 0 && !tolerant) {
      RaiseEngineError(kErrorAlreadyRecorded, "");
    }
    LowerLockLevel();
    StartDelayedRelease();
    return 0;
  } catch (...) {
    const TCvdFailure failure = CurrentFailure(kErrReadFailed);
    // Whatever the failure left half open goes; a second failure on the way
    // out does not replace the first.
    try {
      if (!section.owns_lock()) section.lock();
      LowerLockLevel();
    } catch (...) {
    }
    try {
      if (dataFile_ && dataFile_->IsOpen()) dataFile_->Close();
    } catch (...) {
    }
    try {
      CloseLockFile();
    } catch (...) {
      lockFile_.reset();
      lockLevel_ = 0;
    }
    return Fail(failure);
  }
}

void TCvdTableRelation::OpenBody(bool tolerant, TCvdNamedDefs& candidateKeys) {
  TCvdServices& services = Services();
  dataFile_->SetPassword(password_);
  try {
    if (const int32_t r = dataFile_->Open(IsReadOnly(), IsExclusive(), candidateKeys, foreignKeys_);
        r < 0) {
      RaiseEngineError(-r, fileName_);
    }
  } catch (const ECvdEngine& e) {
    // A sharing violation: another process or session holds the table
    // exclusively, or this exclusive open meets one that shares it.
    if (e.ErrorCode() == kErrNoWriteRight &&
        dataFile_->GetFileSystem().GetLastError() == kSharingViolation) {
      RaiseEngineError(kErrFileInUse, fileName_);
    }
    throw;
  }
  if (!dataFile_->LanguageDriver().empty() && dataFile_->LanguageDriver() != "*") {
    if (const int16_t r = services.SetLanguageDriver(dataFile_->LanguageDriver());
        r < 0 && !tolerant) {
      RaiseEngineError(-r, dataFile_->LanguageDriver());
    }
  }
  OpenSideFiles(tolerant);
  LoadColumnDefs();
  CompileCandidateKeys(candidateKeys);
  SetLastIndexSlot(0);
  SetupSystemIndexes(candidateKeys, tolerant);
  LoadIndexList(tolerant);
  OpenSystemIndexes(tolerant);
}

void TCvdTableRelation::OpenSideFiles(bool tolerant) {
  if (dataFile_->HasMemo()) {
    memoFile_->SetLevel(dataFile_->Level());
    memoFile_->SetCipher(dataFile_->Cipher());
    if (memoFile_->Open(IsReadOnly(), IsExclusive()) != 0 && !tolerant) {
      RaiseEngineError(kErrMemoOpen, fileName_);
    }
  }
  if (dataFile_->HasBlob()) {
    blobFile_->SetLevel(dataFile_->Level());
    blobFile_->SetCipher(dataFile_->Cipher());
    if (blobFile_->Open(IsReadOnly(), IsExclusive()) != 0 && !tolerant) {
      if (memoFile_->IsOpen()) memoFile_->Close();
      RaiseEngineError(kErrBlobOpen, fileName_);
    }
  }
}

void TCvdTableRelation::CompileCandidateKeys(TCvdNamedDefs& candidateKeys) {
  for (int i = 0; i < candidateKeys.Count(); ++i) {
    auto& key = candidateKeys.ItemAs<TCvdCandidateKeyDef>(i);
    if (CompileIndexFieldsText(key.ColumnReferences(), key.IndexFields()) < 0) {
      // SetupSystemIndexes skips a key without fields when tolerant and
      // answers the compiler's error otherwise.
      ClearIndexFields(key.IndexFields());
    }
  }
}

void TCvdTableRelation::OpenSystemIndexes(bool tolerant) {
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    TCvdIndexFile* index = GetIndex(slot);
    if (index == nullptr || index->IsOpened()) continue;
    const uint8_t kind = ClassifyIndexName(index->Name());
    if (kind != 3 && kind != 4) continue;
    if (EnsureIndexOpen(slot, false)) continue;
    if (slot == IdIndexSlot() && tolerant) {
      SetIdIndexSlot(RecordNoIndexSlot());
      continue;
    }
    RaiseEngineError(Services().ErrorCode() < 0 ? -Services().ErrorCode() : kErrDamaged,
                     Services().ErrorText());
  }
}

void TCvdTableRelation::LoadChecks() {
  checks_.Clear();
  for (const TConstraint& c : dataFile_->Checks()) {
    checks_.Add(std::make_unique<TCvdCheckDef>(
        c.Name, TCvdCondition::CreateFromText(&Services(), c.Condition, dataFile_->Level())));
  }
}

void TCvdTableRelation::ResolveForeignKeys() {
  TCvdSessionContext* session = SessionContextOf(Services());
  foreignKeyLinks_.assign(static_cast<size_t>(foreignKeys_.Count()), TCvdForeignKeyLink{});
  // The first index whose leading fields are exactly Columns' columns, in
  // order.
  auto findIndex = [](TCvdRelation& relation, const std::vector<std::string>& columns) {
    for (int16_t slot = relation.GetFirstIndexNo(); slot <= relation.GetLastIndexNo(); ++slot) {
      TCvdIndexFile* index = relation.GetIndex(slot);
      if (index == nullptr || columns.empty() ||
          index_fields::FieldColumn(index->Fields(), 1) == index_fields::kExpressionColumn) {
        continue;
      }
      bool match = true;
      for (size_t i = 0; i < columns.size() && match; ++i) {
        std::string_view name = columns[i];
        if (name.starts_with("$")) name.remove_prefix(1);
        if (name.starts_with("{") && name.ends_with("}")) name = name.substr(1, name.size() - 2);
        const int16_t column = relation.FindColumn(name);
        match = column > 0 && index_fields::FieldColumn(index->Fields(), static_cast<int>(i) + 1) ==
                                  static_cast<uint16_t>(column);
      }
      if (match) return slot;
    }
    return int16_t{-1};
  };
  for (int i = 0; i < foreignKeys_.Count(); ++i) {
    auto& key = foreignKeys_.ItemAs<TCvdEngineForeignKeyDef>(i);
    TCvdForeignKeyLink& link = foreignKeyLinks_[static_cast<size_t>(i)];
    link.IndexSlot = findIndex(*this, key.Columns());
    if (link.IndexSlot < 0) {
      std::string columns;
      for (const std::string& c : key.Columns()) {
        std::string_view name = c;
        if (name.starts_with("$")) name.remove_prefix(1);
        if (!columns.empty()) columns += ",";
        columns += "${";
        columns += name;
        columns += "}";
      }
      if (CreateIndex("IR_" + key.Name(), columns, nullptr, 0, false) < 0) {
        RaiseEngineError(kErrorAlreadyRecorded);
      }
      link.IndexSlot = findIndex(*this, key.Columns());
      if (link.IndexSlot < 0) RaiseEngineError(kErrIndexMissing, key.Name());
    }
    int16_t parent = session ? session->FindRelation(key.ReferencedTable()) : 0;
    if (parent < 1 && session != nullptr) {
      parent = session->FindOrOpenTable(key.ReferencedTable(), AccessMode(), "");
    }
    TCvdRelation* parentRelation = parent >= 1 && session ? session->RelationOf(parent) : nullptr;
    if (parentRelation == nullptr) RaiseEngineError(kErrParentTable, key.ReferencedTable());
    link.ParentHandle = parent;
    link.ParentIndexSlot = findIndex(*parentRelation, key.ReferencedColumns());
    if (link.ParentIndexSlot < 0) {
      RaiseEngineError(kErrIndexMissing,
                       key.ReferencedTable() + "." + key.ReferencedColumnsCommaText());
    }
  }
}

// ---- close ----------------------------------------------------------------------------------

int16_t TCvdTableRelation::DoClose() {
  bool flushFailed = false;
  // The whole close runs in the table section, so the unlock thread never
  // meets a table half closed.
  const TTableScope section = TableScope();
  try {
    if (IsOpen()) {
      if (InTransaction()) {
        // A transaction cannot commit on a closed table. None of its pages
        // reached the files: they go with the cache, and so does the log.
        DiscardBuffers();
        writeCount_ = 0;
        (void)FinishTransaction();
      } else if (writeCount_ > 0 && !redoLog_ && lockFile_ && !Temporary() &&
                 Services().GetTransactionState() != 0) {
        // The transaction's bracket on this table has no log (it could not
        // be created), and EndWrite would keep the bracket for the session
        // for ever: its changes cannot be committed or undone, so they go.
        DiscardBuffers();
        writeCount_ = 0;
        flushFailed = true;
      }
      const bool readOnly = IsReadOnly();
      const bool locked = !readOnly && LockTable() == 0;
      if (readOnly || locked) RemoveObsoleteIndexes();
      if (locked) UnlockTable();
      StopDelayedRelease();
      LowerLockLevel();
      while (recordLockCount_ > 0) UnlockRecord(lockFile_ ? lockFile_->LockedRecord() : 0);
      while (tableLockCount_ > 0) UnlockTable();
      while (writeCount_ > 0) {
        if (EndWrite() < 0) flushFailed = true;
      }
      while (readCount_ > 0) EndRead();
      LowerLockLevel();
      // A log kept by a broken rollback goes with the next opener.
      redoLog_.reset();
      if (lockLevel_ >= 2) {
        // The last flush failed: what it could not write is given up, and
        // nothing half-written stays in the cache for the next opener.
        flushFailed = true;
        DiscardBuffers();
        if (lockFile_) lockFile_->ChangeLevel(2, 0);
        lockLevel_ = 0;
      }
      if (pendingWriteError_ != 0) flushFailed = true;
      pendingWriteError_ = 0;
    }
  } catch (...) {
    // A lock file that cannot be reached any more (or any other failure):
    // the close goes on, and closing the lock file gives back whatever this
    // session held.
    flushFailed = flushFailed || lockLevel_ >= 2;
  }
  if (dataFile_) {
    FreeIndexes();
    FreeFileObjects();
  }
  CloseLockFile();
  readCount_ = writeCount_ = tableLockCount_ = recordLockCount_ = 0;
  if (flushFailed) return Fail(kErrWriteFailed, fileName_);
  return 0;
}

// ---- create ---------------------------------------------------------------------------------

int16_t TCvdTableRelation::CreateFiles(TCvdNamedDefs& candidateKeys,
                                       const TCvdNamedDefs& foreignKeys) {
  SetAccessMode(0x10F);
  int16_t result = 0;
  if (const int32_t r = dataFile_->CreateFile(candidateKeys, foreignKeys); r < 0) {
    ReportIndexError(-r, fileName_);
    return static_cast<int16_t>(r);
  }
  if (dataFile_->HasMemo()) {
    memoFile_->SetLevel(dataFile_->Level());
    memoFile_->SetCipher(dataFile_->Cipher());
    if (const int32_t r = memoFile_->CreateFile(); r < 0) {
      ReportIndexError(-r, BaseName());
      result = static_cast<int16_t>(r);
    }
  }
  if (result == 0 && dataFile_->HasBlob()) {
    blobFile_->SetBlockSize(Services().BlobBlockSize);
    blobFile_->SetLevel(dataFile_->Level());
    blobFile_->SetCipher(dataFile_->Cipher());
    if (const int32_t r = blobFile_->CreateFile(); r < 0) {
      ReportIndexError(-r, BaseName());
      result = static_cast<int16_t>(r);
    }
  }
  foreignKeys_.Clear();
  for (int i = 0; i < foreignKeys.Count(); ++i) foreignKeys_.Add(foreignKeys.Items(i)->Clone());
  if (result == 0) {
    try {
      LoadColumnDefs();
      CompileCandidateKeys(candidateKeys);
      SetLastIndexSlot(0);
      SetupSystemIndexes(candidateKeys, false);
      for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo() && result == 0; ++slot) {
        TCvdIndexFile* index = GetIndex(slot);
        if (index == nullptr) continue;
        if (const int r = index->CreateIndex(index->Tree().NodeSizeFor(index->KeySize())); r < 0) {
          ReportIndexError(-r, index->Name());
          result = static_cast<int16_t>(r);
        }
      }
    } catch (...) {
      const TCvdFailure caught = CurrentFailure();
      Services().SetError(caught.Code, caught.Argument);
      result = static_cast<int16_t>(-caught.Code);
    }
  }
  if (result == 0) {
    SaveIndexList();
    lockLevel_ = 2;
    if (const int16_t r = Flush(true); r < 0) result = r;
    lockLevel_ = 0;
  } else {
    DiscardBuffers();
  }
  FreeIndexes();
  FreeFileObjects();
  ClearColumns();
  return result;
}

// ---- rename ---------------------------------------------------------------------------------

int16_t TCvdTableRelation::RenameFiles(
    const std::vector<std::pair<std::string, std::string>>& moves, size_t& done) {
  ThvFileSystem* files = Services().FileSystemForPath(DirectoryOf());
  for (done = 0; done < moves.size(); ++done) {
    const auto& [from, to] = moves[done];
    if (!files->RenameFile(from, to)) return Fail(kErrWriteFailed, to);
  }
  return 0;
}

int16_t TCvdTableRelation::RenameTable(std::string_view newName) {
  // The new name becomes a file name beside the old one: no directory, no
  // "..", no control characters; only an extension is dropped.
  std::string name(newName);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0 &&
                                          name.find_first_of("\\/:", dot) == std::string::npos &&
                                          name.compare(dot - 1, 2, "..") != 0) {
    name.resize(dot);
  }
  if (!IsValidFileNamePart(name)) return Fail(kErrBadFileName, newName);
  if (!IsOpen()) return Fail(kErrFileNotFound, fileName_);
  ThvFileSystem* files = Services().FileSystemForPath(DirectoryOf());
  const std::string oldFileName = fileName_;
  const std::string newFileName = DirectoryOf() + name + ExtensionOf();
  const bool hasMemo = dataFile_->HasMemo();
  const bool hasBlob = dataFile_->HasBlob();

  // Index files under both names: the name kinds decide what an index is
  // called under the new table name.
  std::vector<std::pair<std::string, std::string>> moves;
  std::vector<std::pair<std::string, std::string>> indexNames;
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    TCvdIndexFile* index = GetIndex(slot);
    // One in the session's own directory goes with the close, by its old
    // name, where it is.
    if (index == nullptr || IsPrivateIndex(index->Name())) continue;
    indexNames.emplace_back(index->Name(), index->FileName());
  }
  AssignFileName(newFileName);
  for (auto& [indexName, indexFile] : indexNames) {
    std::string renamed = indexName;
    const uint8_t kind = ClassifyIndexName(indexName);
    if (kind == 2) TempIndexName(TempIndexNumber(indexName), renamed);
    if (kind == 3) SystemIndexName(SystemIndexNo(indexName), renamed);
    std::string target;
    GetIndexFileName(renamed, target);
    indexFile = indexFile + '\n' + target;
  }
  if (fullText_) {
    for (const std::string& ftName : fullText_->Names()) {
      std::string from;
      std::string to;
      AssignFileName(oldFileName);
      FullTextFileName(ftName, from);
      AssignFileName(newFileName);
      FullTextFileName(ftName, to);
      indexNames.emplace_back(ftName, from + '\n' + to);
    }
  }
  AssignFileName(oldFileName);
  moves.emplace_back(oldFileName, newFileName);
  if (hasMemo) {
    moves.emplace_back(ReplaceFileExtension(oldFileName, ".mmo"),
                       ReplaceFileExtension(newFileName, ".mmo"));
  }
  if (hasBlob) {
    moves.emplace_back(ReplaceFileExtension(oldFileName, ".blb"),
                       ReplaceFileExtension(newFileName, ".blb"));
  }
  moves.emplace_back(ReplaceFileExtension(oldFileName, ".cin"),
                     ReplaceFileExtension(newFileName, ".cin"));
  for (const auto& [indexName, pair] : indexNames) {
    const size_t cut = pair.find('\n');
    moves.emplace_back(pair.substr(0, cut), pair.substr(cut + 1));
  }
  for (const auto& [from, to] : moves) {
    if (files->FileExists(to) && Lower(from) != Lower(to)) return Fail(kErrTableExists, to);
  }

  if (const int16_t r = Flush(true); r < 0) return r;
  if (const int16_t r = Close(); r < 0) return r;
  // Files that are not there (no side file, a temporary index the close
  // removed) have nothing to move.
  std::vector<std::pair<std::string, std::string>> present;
  for (const auto& move : moves) {
    if (files->FileExists(move.first)) present.push_back(move);
  }
  size_t done = 0;
  int16_t result = RenameFiles(present, done);
  if (result < 0) {
    const int16_t code = Services().ErrorCode();
    const std::string text = Services().ErrorText();
    while (done > 0) {
      --done;
      files->RenameFile(present[done].second, present[done].first);
    }
    AssignFileName(oldFileName);
    if (const int16_t r = Open(false); r < 0) return r;
    Services().SetError(-code, text);
    return result;
  }
  AssignFileName(newFileName);
  if (const int16_t r = Open(false); r < 0) return r;
  // The index-name list names system indexes after the table below level 4.
  if (!IsReadOnly()) {
    TCvdBracket bracket(*this, true);
    if (bracket.Result() == 0) {
      SaveIndexList();
      bracket.End();
    }
  }
  return 0;
}

}  // namespace cvd
