#include "engine/session/database/database.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_result.h"
#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/crypto/table_encryption.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/foundation/session/engine_parts.h"
#include "engine/foundation/session/session_list.h"
#include "engine/foundation/text/collation.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/session/database/integrity.h"
#include "engine/session/database/table_maker.h"
#include "engine/session/database/unlock_thread.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation_list.h"
#include "engine/storage/table/table_relation.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

constexpr uint16_t kCatalogAccess = 15;
// A catalog table while it is being made.
constexpr char kCatalogBuildExtension[] = ".new";
// The column flag of the catalog's Key column.
constexpr uint16_t kKeyColumnFlags = 16;

bool SameText(std::string_view a, std::string_view b) { return CompareShortText(a, b) == 0; }

bool HasExtension(std::string_view name) {
  std::string dir, base, ext;
  SplitFileName(name, dir, base, ext);
  return !ext.empty();
}

// Acquiring an entry and registering a missing one are one step, so two
// sessions opening the same database never register it twice.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

void ReleaseEntry(ThvFileSystem* files) noexcept {
  if (files == nullptr) return;
  try {
    GetPageManager().ReleaseFileSystem(files);
  } catch (...) {
    // An entry that is gone already has nothing left to give back.
  }
}

// The registry's OS file system under Name, rooted there; made when none.
ThvFileSystem* AcquireOSEntry(const std::string& name) {
  const std::lock_guard guard(RegistryMutex());
  TCvdPageManager& pages = GetPageManager();
  const std::u16string key = os::AnsiToWide(name);
  if (ThvFileSystem* found = pages.AcquireFileSystem(key)) return found;
  auto files = std::make_unique<ThvOSFileSystem>();
  files->SetRootDirectory(name);
  pages.RegisterFileSystem(key, std::move(files));
  return pages.AcquireFileSystem(key);
}

std::unique_ptr<ThvFileSystem> RootedAt(const std::string& directory) {
  auto files = std::make_unique<ThvOSFileSystem>();
  files->SetRootDirectory(directory);
  return files;
}

ThvFileSystemRef RegistryRef(ThvFileSystem* files) {
  return ThvFileSystemRef(files, [](ThvFileSystem* f) { ReleaseEntry(f); });
}

// What an open sets up beyond the services, given back in reverse.
class TCvdOpenDatabaseState final : public ICvdOpenDatabase {
 public:
  explicit TCvdOpenDatabaseState(TCvdLocalSession& session) : session_(session) {}
  ~TCvdOpenDatabaseState() override {
    Stop();
    UnlockThread.reset();
    if (CacheKB > 0) GetPageManager().RemoveCacheLimit(CacheKB);
    if (!session_.HasServices()) return;
    TCvdServices& services = session_.Services();
    services.SetOSFileSystem(nullptr);
    ReleaseEntry(Outside);
    if (auto* variables = services.LanguagePart<TCvdLanguageVariables>()) {
      variables->Clear();
      variables->ClearSystemVariables();
    }
    services.AttachSolver(nullptr);
    services.AttachCoder(nullptr);
  }
  void Stop() override {
    if (UnlockThread) UnlockThread->Stop();
  }

  std::unique_ptr<TCvdUnlockThread> UnlockThread;
  ThvFileSystem* Outside = nullptr;
  int32_t CacheKB = 0;

 private:
  TCvdLocalSession& session_;
};

void AttachLanguage(TCvdLocalSession& session) {
  TCvdServices& services = session.Services();
  static const TCvdDatabaseLanguage kEngineFactory;
  const TCvdDatabaseLanguage* part = FindEnginePart<TCvdDatabaseLanguage>(services.Engine());
  const TCvdDatabaseLanguage& language = part != nullptr ? *part : kEngineFactory;
  if (services.Coder() == nullptr && language.CreateCoder)
    services.AttachCoder(language.CreateCoder(session));
  if (services.Solver() == nullptr && language.CreateSolver)
    services.AttachSolver(language.CreateSolver(session));
  // What the part does not make, the engine's language makes, as a pair.
  services.LanguageFactory().AttachCoderAndSolver(services);
  if (language.AttachVariables) {
    language.AttachVariables(session);
  } else {
    AttachRuntimeVariables(services);
  }
}

// Written once; a directory that refuses it still opens.
void WriteControlFile(const std::string& directory) {
  if (ExcludeTrailingPathDelimiter(directory).empty()) return;
  const std::string native = os::NativePath(ControlFileName(directory));
  if (os::PathExists(native)) return;
  const os::THandle file = os::FileCreate(native, os::kDenyAll, os::TCreateDisposition::CreateNew);
  if (file == os::kInvalidHandle) return;
  const auto written = os::FileWrite(file, kControlFileText.data(), 0,
                                     static_cast<int32_t>(kControlFileText.size()));
  os::FileClose(file);
  // A short control file would only mislead: it goes again.
  if (written != static_cast<int32_t>(kControlFileText.size())) os::FileDelete(native);
}

std::vector<TCvdFieldSpec> UserTablesColumns() {
  return {ColumnSpec("Name", ctWideString, 44), ColumnSpec("FileName", ctWideString, 255),
          ColumnSpec("Key", ctWideString, 40, kKeyColumnFlags)};
}

std::vector<TCvdFieldSpec> UserColumnsColumns() {
  return {ColumnSpec("Table", ctWideString, 44),
          ColumnSpec("Name", ctWideString, 40),
          ColumnSpec("DataType", ctSmallInt),
          ColumnSpec("Param", ctLongInt),
          ColumnSpec("SelectOrLink", ctWideString, 128),
          ColumnSpec("RangeOrFormula", ctWideString, 128),
          ColumnSpec("Default", ctWideString, 128)};
}

// The catalog counts only once both its data files exist: each table is
// made under a name of its own and takes its place when complete, the
// table list last. A database left without it by a crash opens as one
// without catalog and may be given it again.
int16_t CreateCatalog(TCvdLocalSession& session, uint8_t encryption, std::u16string_view key) {
  ThvFileSystem& files = *session.Services().DatabaseFileSystem();
  struct TPart {
    std::string_view Name;
    std::vector<TCvdFieldSpec> Columns;
    int32_t Capacity;
  };
  // A column list without its table list is what a crash left of an
  // earlier attempt: no catalog yet.
  const std::string columnsFile = std::string(kSysUserColumns) + ".dat";
  if (!files.FileExists(std::string(kSysUserTables) + ".dat") && files.FileExists(columnsFile))
    files.DeleteFile(columnsFile);
  const TPart parts[] = {{kSysUserColumns, UserColumnsColumns(), kUserColumnsCapacity},
                         {kSysUserTables, UserTablesColumns(), kUserTablesCapacity}};
  for (const TPart& part : parts) {
    const std::string building = std::string(part.Name) + kCatalogBuildExtension;
    const std::string done = std::string(part.Name) + ".dat";
    // What a crash left of an earlier attempt: the file and its journal
    // (a table still being made has nothing to roll back to).
    for (const std::string& left : {building, std::string(part.Name) + ".jnl"}) {
      if (files.FileExists(left)) files.DeleteFile(left);
    }
    // No language driver: the catalog sorts by the built-in collation.
    const int16_t r = CreateTable(session, building, "*", encryption, key, 5,
                                  static_cast<uint32_t>(part.Capacity), part.Columns, nullptr,
                                  nullptr, nullptr, false, nullptr);
    if (r < 0) return r;
    if (!files.RenameFile(building, done)) {
      session.Services().SetError(kErrWriteFailed, done);
      return -kErrWriteFailed;
    }
  }
  return 0;
}

// The key of a table goes into the catalog only where nobody reads it
// without the catalog's own key.
bool CatalogKeepsKeys(TCvdLocalSession& session) {
  return session.GetDatabaseEncryption() >= static_cast<uint8_t>(TCvdEncryptionMethod::temBlowfish);
}

int16_t OpenCatalog(TCvdLocalSession& session) {
  session.HasCatalog = false;
  ThvFileSystem* files = session.Services().DatabaseFileSystem();
  if (!files->FileExists(std::string(kSysUserTables) + ".dat") ||
      !files->FileExists(std::string(kSysUserColumns) + ".dat")) {
    return 0;
  }
  int16_t r =
      session.FindOrOpenTable(kSysUserTables, kCatalogAccess, os::WideToAnsi(session.Password));
  if (r < 1) return r;
  session.HasCatalog = true;
  r = session.OpenTableRelation(kSysUserColumns, session.GetDefaultPassword(), kCatalogAccess, true,
                                false, false);
  return r < 0 ? r : 0;
}

// A catalog in clear keeps no keys: a table that refuses the session's
// password is opened with what the client's password callback answers,
// for as long as it answers 0.
int16_t OpenAskingForPassword(TCvdLocalSession& session, const std::string& fileName,
                              std::u16string key) {
  TCvdServices& services = session.Services();
  constexpr int kAsked = 10;
  std::string tableName;
  TCvdRelation::TableNameOfFile(fileName, tableName);
  int16_t r = session.OpenTableRelation(fileName, key, kCatalogAccess, true, false, false);
  for (int asked = 0;
       r == -kErrBadPassword && services.PasswordCallback != nullptr && asked < kAsked; ++asked) {
    std::array<char16_t, 257> buffer{};
    const int32_t answer = services.PasswordCallback(static_cast<uint16_t>(services.SessionHandle),
                                                     tableName.c_str(), buffer.data());
    buffer[256] = 0;
    key.assign(buffer.data());
    std::fill(buffer.begin(), buffer.end(), u'\0');
    if (answer != 0) break;
    r = session.OpenTableRelation(fileName, key, kCatalogAccess, true, false, false);
  }
  std::fill(key.begin(), key.end(), u'\0');
  return r;
}

// ---- table places in the catalog -------------------------------------------------
//
// The catalog names a table of the database relative to the database
// directory, so a copy or a move of the directory opens its own tables and
// never the original's. A table outside (the native operations allow one)
// keeps its absolute name. A compound file names its tables by its own
// names, which travel with it: they stay as they are.

namespace fs = std::filesystem;

// Where the kernel arrives through the engine name Name: the existing part
// with ".." and symbolic links resolved, the rest taken lexically.
fs::path ResolvedPlace(const std::string& name) {
  const fs::path native = os::NativePath(name);
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(native, error);
  return error ? native.lexically_normal() : resolved;
}

// The engine name of Full relative to the database directory ('\'
// separators); empty when Full resolves to a place outside it.
std::string InsideDatabase(TCvdLocalSession& session, const std::string& full) {
  const std::string& database = session.Services().DatabaseDirectory();
  if (database.empty()) return {};
  const fs::path relative = ResolvedPlace(full).lexically_relative(ResolvedPlace(database));
  if (relative.empty() || *relative.begin() == ".." || relative == ".") return {};
  return os::EngineName(relative.string());
}

// What the catalog stores for the table file Full (an absolute name).
std::string CatalogFileName(TCvdLocalSession& session, const std::string& full) {
  if (session.IsCompoundDatabase()) return full;
  const std::string inside = InsideDatabase(session, full);
  return inside.empty() ? full : inside;
}

// The file to open for the name Stored of a catalog entry.
//
// A catalog written before names were kept relative holds the absolute
// names of the directory it was made in, and it does not say which
// directory that was. An absolute name that lies outside this database is
// therefore read as the database's own file when
//   - a tail of it (the part below one of its ancestor directories; the
//     longest tail first, so "sub\t.dat" wins over "t.dat") names a file
//     inside this database, reached without leaving it; and
//   - the named file is gone (the database was moved), or that ancestor is
//     itself a database with a catalog (this one is a copy of it, and the
//     name is the original's own table).
// A table that lives outside any database, in a place that still exists,
// keeps its name: it was put there through the native operations on
// purpose, and a file of the same name inside does not make it ours.
std::string CatalogTableFile(TCvdLocalSession& session, const std::string& stored) {
  if (session.IsCompoundDatabase() || !IsAbsolutePath(stored)) return stored;
  const std::string& database = session.Services().DatabaseDirectory();
  if (database.empty() || !InsideDatabase(session, stored).empty()) return stored;
  const fs::path named = fs::path(os::NativePath(stored)).lexically_normal();
  const bool present = os::IsRegularFile(named.string());
  std::vector<fs::path> parts;
  for (const fs::path& part : named.relative_path()) {
    if (!part.empty()) parts.push_back(part);
  }
  for (size_t first = 0; first < parts.size(); ++first) {
    fs::path ancestor = named.root_path();
    fs::path tail;
    for (size_t i = 0; i < parts.size(); ++i) (i < first ? ancestor : tail) /= parts[i];
    if (*tail.begin() == "..") continue;
    const std::string relative = os::EngineName(tail.string());
    const std::string own = IncludeTrailingPathDelimiter(database) + relative;
    if (!os::IsRegularFile(os::NativePath(own)) || InsideDatabase(session, own).empty()) continue;
    const std::string catalog = IncludeTrailingPathDelimiter(os::EngineName(ancestor.string())) +
                                std::string(kSysUserTables) + ".dat";
    if (present && !os::IsRegularFile(os::NativePath(catalog))) continue;
    return relative;
  }
  return stored;
}

void AutoOpenCatalogTables(TCvdLocalSession& session) {
  TCvdAccessor* tables = session.GetAccessor(1);
  if (tables == nullptr || tables->First() != 0) return;
  // The opens below move the default accessor of handle 1 no more: names
  // are taken first.
  std::vector<std::pair<std::string, std::u16string>> entries;
  TCvdRelation& catalog = tables->GetRelation();
  for (int16_t r = tables->First(); r == 0; r = tables->Next()) {
    std::u16string fileName, key;
    catalog.GetWideStringValue(tables->GetRecordBuffer(), 2, fileName);
    catalog.GetWideStringValue(tables->GetRecordBuffer(), 3, key);
    entries.emplace_back(os::WideToAnsi(fileName), key);
  }
  for (const auto& [stored, key] : entries) {
    if (stored.empty()) continue;
    const std::string fileName = CatalogTableFile(session, stored);
    if (session.FindRelation(fileName) > 0) continue;
    (void)OpenAskingForPassword(session, fileName, key);
  }
}

// Appends one record through a temporary accessor of Handle; Fill sets its
// columns. 0 or the first failure.
template <class TFill>
int16_t AppendThrough(TCvdLocalSession& session, int16_t handle, std::string_view accessorName,
                      TFill fill) {
  TCvdAccessor accessor(session.Services(), std::string(accessorName),
                        static_cast<uint16_t>(handle));
  if (const int16_t r = accessor.NewRecord(); r < 0) return r;
  if (const int16_t r = fill(accessor); r < 0) {
    accessor.Cancel();
    return r;
  }
  return accessor.Post();
}

}  // namespace

TCvdFieldSpec ColumnSpec(std::string name, uint16_t type, int32_t length, uint8_t flags,
                         std::string text) {
  TCvdFieldSpec field;
  field.Name = std::move(name);
  field.Type = type;
  field.Length = length;
  field.Flags = flags;
  field.ExtraText = std::move(text);
  return field;
}

std::string ControlFileName(std::string_view directory) {
  const std::string dir = ExcludeTrailingPathDelimiter(directory);
  const size_t cut = dir.find_last_of("\\/");
  const std::string last = cut == std::string::npos ? dir : dir.substr(cut + 1);
  return IncludeTrailingPathDelimiter(dir) + ReplaceFileExtension(last, kDatabaseExtension);
}

namespace {

int16_t CreateDatabaseUnguarded(TCvdLocalSession& session, int kind, std::string path,
                                bool withCatalog, uint8_t encryption, std::u16string_view key) {
  if (session.IsOpen()) {
    throw ECvdEngineText(kErrException, "Session must not be open to create a new database.");
  }
  // Create has one failure code, whatever its text says: the place exists
  // already or cannot be made.
  if (kind != kCompoundDatabase) {
    if (!CreateDirectoryPath(path)) return -kErrEqualsMissing;
  } else {
    if (!HasExtension(path)) path += kDatabaseExtension;
    const std::string native = os::NativePath(path);
    if (os::PathExists(native)) return -kErrEqualsMissing;
    std::string dir, base, ext;
    SplitFileName(path, dir, base, ext);
    if (!ExcludeTrailingPathDelimiter(dir).empty() && !CreateDirectoryPath(dir))
      return -kErrEqualsMissing;
    try {
      ThvCompoundFileIntf compound;
      compound.SetTileSize(8192);
      compound.FileName = path;
      compound.CreateCompoundFile();
    } catch (...) {
      // The file's own failures are create's one code; a lack of memory is
      // still a lack of memory.
      return static_cast<int16_t>(-CurrentFailure(kErrEqualsMissing).Code);
    }
  }
  if (!withCatalog) return 0;
  session.DatabasePath = path;
  int16_t r = OpenDatabase(session);
  if (r < 0) return r;
  try {
    r = CreateCatalog(session, encryption, key);
  } catch (...) {
    const TCvdFailure failure = CurrentFailure(kErrWriteFailed);
    session.Services().SetError(failure.Code, failure.Argument);
    r = static_cast<int16_t>(-failure.Code);
  }
  CloseDatabase(session);
  return r < 0 ? r : 0;
}

int16_t OpenDatabaseUnguarded(TCvdLocalSession& session) {
  // One database at a time: the one open goes first.
  if (session.IsOpen()) CloseDatabase(session);
  TCvdServices& services = session.Services();
  std::string& path = session.DatabasePath;
  const std::string native = os::NativePath(path);
  bool compound = false;
  if (!path.empty() && os::IsRegularFile(native)) {
    compound = ThvCompoundFileIntf::IsCompoundFile(path);
    if (!compound) {
      std::string dir, base, ext;
      SplitFileName(path, dir, base, ext);
      const std::string bare = ExcludeTrailingPathDelimiter(dir);
      // The root keeps its delimiter: without it the name would be empty.
      path = bare.empty() ? dir : bare;
    }
  } else if (!path.empty() && !os::IsDirectory(native)) {
    services.SetError(kErrFileNotFound, path);
    return -kErrFileNotFound;
  }
  std::string directory = path;
  if (compound) {
    std::string dir, base, ext;
    SplitFileName(path, dir, base, ext);
    directory = ExcludeTrailingPathDelimiter(dir);
  }
  services.SetDatabaseDirectory(directory);

  auto state = std::make_unique<TCvdOpenDatabaseState>(session);
  TCvdOpenDatabaseState& opened = *state;
  session.AttachOpenDatabase(std::move(state));
  // From here a failure gives everything back through the session's close.
  auto fail = [&](int16_t r) {
    session.CloseDatabase();
    return r;
  };
  try {
    AttachLanguage(session);
    opened.Outside = AcquireOSEntry(compound ? std::string() : path);
    services.SetOSFileSystem(opened.Outside);
    ThvFileSystem* database = nullptr;
    if (compound) {
      const std::lock_guard guard(RegistryMutex());
      TCvdPageManager& pages = GetPageManager();
      const std::u16string key = os::AnsiToWide(path);
      database = pages.AcquireFileSystem(key);
      if (database == nullptr) {
        auto file = std::make_unique<ThvCompoundFileIntf>();
        file->FileName = path;
        file->ReadOnly = session.ReadOnly;
        file->Exclusive = session.Exclusive;
        bool opened_ok = false;
        TCvdFailure failure{kErrFileNotFound, path};
        try {
          file->Open();
          opened_ok = file->IsAttached();
        } catch (...) {
          // A file that cannot be opened is not found; anything else (out of
          // memory) is what it is.
          failure = CurrentFailure(kErrFileNotFound);
          if (failure.FileLayer) failure.Argument = path;
        }
        if (!opened_ok) {
          services.SetError(failure.Code, failure.Argument);
          database = nullptr;
        } else {
          pages.RegisterFileSystem(key, std::move(file));
          database = pages.AcquireFileSystem(key);
        }
      }
      if (database == nullptr) return fail(-kErrFileNotFound);
    } else {
      database = AcquireOSEntry(path);
    }
    session.RelationCallbacks = [&session](TCvdRelation& relation) {
      SetRelationCallbacks(session, relation);
    };
    session.TableLikeMaker = [](TCvdLocalSession& s, int handle, std::string_view name,
                                int32_t autoIncStart, int level) {
      return CreateTableLike(s, handle, name, autoIncStart, level);
    };
    session.SystemTableOpener = [](TCvdLocalSession& s, std::string_view name) -> int16_t {
      std::string table;
      TCvdRelation::TableNameOfFile(std::string(name), table);
      const bool view = SameText(table, kSysUserTables) || SameText(table, kSysUserColumns) ||
                        SameText(table, kSysUserReferentialConstraints);
      // A table file of that name is opened as any other table.
      if (!view || TableFileExists(s, ExpandTablePath(s, name))) return 0;
      return OpenSystemView(s, table);
    };
    services.SetDatabaseFileSystem(RegistryRef(database));
    services.SetCompoundDatabase(compound);
    services.SetDirectoryFileSystem(RootedAt(directory));
    if (!compound) WriteControlFile(path);
  } catch (...) {
    const TCvdFailure failure = CurrentFailure(kErrFileNotFound);
    services.SetError(failure.Code, failure.Argument.empty() ? path : failure.Argument);
    return fail(static_cast<int16_t>(-failure.Code));
  }

  int16_t r = OpenCatalog(session);
  if (r == 0 && session.HasCatalog) AutoOpenCatalogTables(session);
  if (r < 0) {
    session.HasCatalog = false;
    return fail(r);
  }
  GetPageManager().AddCacheLimit(session.CacheSizeKB);
  opened.CacheKB = session.CacheSizeKB;
  opened.UnlockThread = std::make_unique<TCvdUnlockThread>(session);
  opened.UnlockThread->Start();
  // A program may end with the database open: its close then runs before
  // what this open has made (page cache, relation list, registries) goes,
  // and stops the unlock thread first.
  (void)TRelationList::Instance();
  CloseSessionsAtExit();
  return 0;
}

// What either throws answers as its code, recorded when the session has its
// services.
template <class Fn>
int16_t GuardedDatabaseCall(TCvdLocalSession& session, Fn&& operation) {
  const auto record = [&session](TCvdStatus& failure) {
    if (session.HasServices()) RecordIn(session.Services())(failure);
  };
  return ResultOf(GuardedCall(record, std::forward<Fn>(operation)));
}

}  // namespace

int16_t CreateDatabase(TCvdLocalSession& session, int kind, std::string path, bool withCatalog,
                       uint8_t encryption, std::u16string_view key) {
  return GuardedDatabaseCall(session, [&] {
    return CreateDatabaseUnguarded(session, kind, std::move(path), withCatalog, encryption, key);
  });
}

int16_t OpenDatabase(TCvdLocalSession& session) {
  return GuardedDatabaseCall(session, [&] { return OpenDatabaseUnguarded(session); });
}

int16_t CloseDatabase(TCvdLocalSession& session) {
  if (!session.HasServices()) return 0;
  session.CloseDatabase();
  session.HasCatalog = false;
  return 0;
}

std::string ExpandTablePath(TCvdLocalSession& session, std::string_view name) {
  std::string full;
  if (session.HasServices() && session.IsCompoundDatabase()) {
    full = ExpandRelativePath("\\", name);
  } else if (!session.DatabasePath.empty()) {
    full = ExpandRelativePath(session.DatabasePath, name);
  } else {
    full = ExpandShortFileName(name);
  }
  if (!HasExtension(full)) full += ".dat";
  return full;
}

bool TableFileExists(TCvdLocalSession& session, std::string_view name) {
  std::string file(name);
  if (!HasExtension(file)) file += ".dat";
  std::string dir, base, ext;
  SplitFileName(file, dir, base, ext);
  ThvFileSystem* files = session.Services().FileSystemForPath(dir);
  return files != nullptr && files->FileExists(file);
}

void ListTables(TCvdLocalSession& session, std::vector<std::string>& list) {
  list.clear();
  if (session.HasCatalog) {
    TCvdAccessor* tables = session.GetAccessor(1);
    if (tables == nullptr) return;
    TCvdRelation& catalog = tables->GetRelation();
    for (int16_t r = tables->First(); r == 0; r = tables->Next()) {
      std::u16string name;
      catalog.GetWideStringValue(tables->GetRecordBuffer(), 1, name);
      list.push_back(os::WideToAnsi(name));
    }
    return;
  }
  ThvFileSystem* files = session.Services().DatabaseFileSystem();
  if (files == nullptr) return;
  ThvFindFileRec found;
  for (bool more = files->FindFirst("*.*", 0, found); more; more = files->FindNext(found)) {
    if ((found.Attr & faDirectory) != 0) continue;
    std::string dir, base, ext;
    SplitFileName(found.Name, dir, base, ext);
    if (!SameText(ext, ".dat") && !SameText(ext, ".rel")) continue;
    std::string table;
    TCvdRelation::TableNameOfFile(found.Name, table);
    list.push_back(table);
  }
  files->FindClose(found);
}

void OpenAllTables(TCvdLocalSession& session) {
  std::vector<std::string> names;
  ListTables(session, names);
  for (const std::string& name : names) {
    if (session.FindRelation(name) > 0) continue;
    (void)session.OpenTableRelation(name, u"", kCatalogAccess, true, false, false);
  }
}

int16_t OpenAndRegisterTable(TCvdLocalSession& session, std::string_view name,
                             std::u16string_view password, uint16_t accessMode) {
  const int16_t h = session.OpenTableRelation(name, password, accessMode, true, false, false);
  if (h < 1 || !session.HasCatalog) return h;
  TCvdRelation& table = *session.GetRelation(h);
  const std::string tableName = table.Name();
  if (SameText(tableName, kSysUserTables) || SameText(tableName, kSysUserColumns) ||
      session.IsInCatalog(tableName)) {
    return h;
  }
  const TCvdTableRelation* stored = session.TableOf(h);
  const std::string expanded = ExpandTablePath(session, stored ? stored->FileName() : tableName);
  // A table opened from outside the database is used, not adopted: a
  // catalog entry names a file of its own database, relative to it.
  if (!session.IsCompoundDatabase() && InsideDatabase(session, expanded).empty()) return h;
  const std::string fullPath = CatalogFileName(session, expanded);
  const std::u16string key = CatalogKeepsKeys(session) ? std::u16string(password) : u"";
  int16_t r = AppendThrough(session, 1, "Catalog_Temp", [&](TCvdAccessor& a) {
    int16_t s = a.SetAsWideString(1, os::AnsiToWide(tableName), false);
    if (s == 0) s = a.SetAsWideString(2, os::AnsiToWide(fullPath), false);
    if (s == 0 && !key.empty()) s = a.SetAsWideString(3, key, false);
    return s;
  });
  for (int c = 1; r >= 0 && c <= table.ColumnCount(); ++c) {
    const TCvdColumnDef& column = table.GetColumnDef(c);
    r = AppendThrough(session, 2, "Catalog_Temp", [&](TCvdAccessor& a) {
      int16_t s = a.SetAsWideString(1, os::AnsiToWide(tableName), false);
      if (s == 0) s = a.SetAsWideString(2, os::AnsiToWide(column.Name()), false);
      if (s == 0) s = a.SetAsString(3, std::to_string(table.ColumnType(c)), false);
      return s;
    });
  }
  InvalidateSystemViews(session);
  return h;
}

void RemoveFromCatalog(TCvdLocalSession& session, std::string_view tableName) {
  if (!session.HasCatalog) return;
  const std::u16string wanted = os::AnsiToWide(tableName);
  for (int handle : {1, 2}) {
    if (session.GetRelation(handle) == nullptr) continue;
    TCvdAccessor accessor(session.Services(), "Catalog_Temp", static_cast<uint16_t>(handle));
    TCvdRelation& catalog = accessor.GetRelation();
    int16_t r = accessor.First();
    while (r == 0) {
      std::u16string name;
      catalog.GetWideStringValue(accessor.GetRecordBuffer(), 1, name);
      if (name != wanted) {
        r = accessor.Next();
        continue;
      }
      if (accessor.Delete() < 0) break;
      // Only the first entry of the table list; every column entry.
      if (handle == 1) break;
      r = accessor.First();
    }
  }
  InvalidateSystemViews(session);
}

void UpdateCatalogName(TCvdLocalSession& session, std::string_view oldName,
                       std::string_view newName) {
  if (!session.HasCatalog) return;
  const std::u16string renamed = os::AnsiToWide(newName);
  for (int handle : {1, 2}) {
    if (session.GetRelation(handle) == nullptr) continue;
    TCvdAccessor accessor(session.Services(), "Catalog_Temp", static_cast<uint16_t>(handle));
    TCvdRelation& catalog = accessor.GetRelation();
    // Record numbers first: a renamed record may match again when the names
    // differ only in case, and is renamed once all the same.
    std::vector<int32_t> matches;
    for (int16_t r = accessor.First(); r == 0; r = accessor.Next()) {
      std::string name;
      catalog.GetValueText(accessor.GetRecordBuffer(), 1, name);
      if (!SameText(name, oldName)) continue;
      matches.push_back(accessor.RecordNo());
      if (handle == 1) break;
    }
    for (const int32_t recordNo : matches) {
      if (accessor.GotoRecord(recordNo) != 0 || accessor.Edit() != 0) continue;
      if (accessor.SetAsWideString(1, renamed, false) != 0 || accessor.Post() != 0)
        accessor.Cancel();
    }
  }
  InvalidateSystemViews(session);
}

// ---- views ------------------------------------------------------------------

void InvalidateSystemViews(TCvdLocalSession& session) {
  std::vector<std::string_view> views{kSysUserReferentialConstraints};
  if (!session.HasCatalog) {
    views.push_back(kSysUserTables);
    views.push_back(kSysUserColumns);
  }
  for (const std::string_view view : views) {
    for (int h = 1; h <= TCvdLocalSession::kHandleCount; ++h) {
      TCvdRelation* relation = session.GetRelation(h);
      if (relation == nullptr || !relation->Temporary()) continue;
      std::string name = relation->Name();
      // A temporary table is named after its view with a random tail.
      if (name.size() > view.size() && SameText(name.substr(0, view.size()), view) &&
          name[view.size()] == '_') {
        session.CloseRelation(h, false, true);
      }
    }
  }
}

namespace {

int16_t BuildUserTablesView(TCvdLocalSession& session) {
  const int16_t view =
      CreateTempTable(session, kSysUserTables,
                      std::vector<TCvdFieldSpec>{ColumnSpec("Name", ctWideString, 44),
                                                 ColumnSpec("RecordId", ctAutoInc, 0, 0, "Name")});
  if (view < 1) return view;
  std::vector<std::string> names;
  ListTables(session, names);
  for (const std::string& name : names) {
    const int16_t r = AppendThrough(
        session, view, "OpenUserTablesTable_Temp",
        [&](TCvdAccessor& a) { return a.SetAsWideString(1, os::AnsiToWide(name), false); });
    if (r < 0) break;
  }
  return view;
}

int16_t BuildUserColumnsView(TCvdLocalSession& session) {
  const int16_t view = CreateTempTable(session, kSysUserColumns, UserColumnsColumns());
  if (view < 1) return view;
  std::vector<std::string> names;
  ListTables(session, names);
  for (const std::string& name : names) {
    int16_t h = session.FindRelation(name);
    const bool openedHere = h < 1;
    if (openedHere) h = session.OpenTableRelation(name, u"", 0, false, true, true);
    if (h < 1) continue;
    TCvdRelation& table = *session.GetRelation(h);
    int16_t r = 0;
    for (int c = 1; r >= 0 && c <= table.ColumnCount(); ++c) {
      r = AppendThrough(session, view, "OpenUserColumnTable_Temp", [&](TCvdAccessor& a) {
        int16_t s = a.SetAsWideString(1, os::AnsiToWide(name), false);
        if (s == 0) s = a.SetAsWideString(2, os::AnsiToWide(table.GetColumnDef(c).Name()), false);
        if (s == 0) s = a.SetAsString(3, std::to_string(table.ColumnType(c)), false);
        return s;
      });
    }
    if (openedHere) session.CloseRelation(h, false, true);
    if (r < 0) break;
  }
  return view;
}

}  // namespace

int16_t OpenSystemView(TCvdLocalSession& session, std::string_view name) {
  if (SameText(name, kSysUserReferentialConstraints))
    return OpenReferentialConstraintsView(session);
  if (!session.HasCatalog && SameText(name, kSysUserTables)) {
    InvalidateSystemViews(session);
    return BuildUserTablesView(session);
  }
  if (!session.HasCatalog && SameText(name, kSysUserColumns)) {
    InvalidateSystemViews(session);
    return BuildUserColumnsView(session);
  }
  session.Services().SetError(kErrFileNotFound, name);
  return -kErrFileNotFound;
}

}  // namespace cvd
