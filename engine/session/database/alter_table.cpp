// Structure change and record copies (see alter_table.h).
#include "engine/session/database/alter_table.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/files/file_system.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/language/values/scanners.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/integrity.h"
#include "engine/session/database/table_maker.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/fulltext/table_fulltext_list.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/txn/table_journal.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

constexpr std::string_view kAlterAccessorName = "AlterTable_Base";
// Appended records between two flushes of a copy's destination.
constexpr int32_t kCopyFlushInterval = 100;
// What an old file is called while the new table takes its name.
constexpr std::string_view kAsideSuffix = "~";

int16_t Fail(TCvdServices& services, int code, std::string_view text) {
  services.SetError(code, text);
  return static_cast<int16_t>(-code);
}

std::string DirectoryOf(std::string_view name) {
  std::string dir, base, ext;
  SplitFileName(name, dir, base, ext);
  return dir.empty() ? dir : IncludeTrailingPathDelimiter(dir);
}

// File names compare without regard to ASCII case: the OS file system
// resolves them so.
std::string Lower(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string ExtractFileExt(std::string_view name) {
  std::string dir, base, ext;
  SplitFileName(name, dir, base, ext);
  return ext;
}

// A mapped column whose name changed: its old and new names.
using TRename = std::pair<std::string, std::string>;

std::string ApplyRenames(std::string text, const std::vector<TRename>& renames) {
  for (const auto& [from, to] : renames) {
    text = os::WideToAnsi(
        ReplaceIdentifier(os::AnsiToWide(text), os::AnsiToWide(from), os::AnsiToWide(to)));
  }
  return text;
}

// A Relation column that keeps its relation table through the change.
struct TKeptRelation {
  int16_t Column = 0;
  std::string OldFile;
  std::string NewFile;
};

// Opens the relation of Handle again where it stands, then the relation
// tables of its Relation columns: 0, or the open's error with every
// relation this call opened closed again.
int16_t ReopenRelation(TCvdLocalSession& session, int handle, bool tolerant) {
  TCvdRelationSet before;
  session.GetOpenHandleSet(before);
  TCvdTableRelation* table = session.TableOf(handle);
  if (table == nullptr) return -kErrTableNotFound;
  int16_t r = table->Open(tolerant);
  for (int c = 1; r >= 0 && c <= table->ColumnCount(); ++c) {
    if (table->ColumnType(c) != ctRelation) continue;
    std::string relFile;
    table->RelationTableFileName(table->GetColumnDef(c).Name(), relFile);
    const std::string path = DirectoryOf(table->FileName()) + relFile;
    // A relation table closed with its owner kept its handle: it opens
    // where it stands.
    if (const int16_t found = session.FindRelation(path); found > 0) {
      TCvdRelation* relation = session.GetRelation(found);
      if (relation != nullptr && !relation->IsOpen()) r = relation->Open(tolerant);
      continue;
    }
    const int16_t h = session.OpenTableRelation(path, u"", table->AccessMode(), true, true, true);
    if (h < 0) r = h;
  }
  if (r < 0) {
    TCvdRelationSet now, added;
    session.GetOpenHandleSet(now);
    ClearHandleSet(added);
    for (int x = 1; x <= TCvdLocalSession::kHandleCount; ++x)
      if (HandleInSet(now, x) && !HandleInSet(before, x) && x != handle) IncludeHandle(added, x);
    session.CloseRelationSet(added);
    if (table->IsOpen()) table->Close();
    return r;
  }
  session.ResolveLinks(1);
  return 0;
}

// Renames each file of Moves (from, to) in the file system of its
// directory; on a failure moves back what was moved: true when all moved.
bool MoveFiles(TCvdServices& services, const std::vector<TRename>& moves) {
  for (size_t i = 0; i < moves.size(); ++i) {
    ThvFileSystem* files = services.FileSystemForPath(DirectoryOf(moves[i].first));
    if (files != nullptr && files->RenameFile(moves[i].first, moves[i].second)) continue;
    services.SetError(kErrBadFileName, moves[i].first);
    while (i-- > 0) {
      if (ThvFileSystem* back = services.FileSystemForPath(DirectoryOf(moves[i].second)))
        back->RenameFile(moves[i].second, moves[i].first);
    }
    return false;
  }
  return true;
}

// Adds the steps to the journal (made when missing) and makes them durable
// before any file moves. Lines written before stay as they are: a crash
// while appending cuts only the new last line.
bool WriteJournal(ThvFileSystem& files, const std::string& name,
                  const std::vector<TCvdAlterMove>& moves) {
  const std::string text = FormatAlterJournal(moves);
  const bool exists = files.FileExists(name);
  const int32_t handle =
      exists ? files.OpenFile(name, fmOpenReadWrite | fmShareExclusive) : files.CreateFile(name);
  if (handle < 0) return false;
  const int64_t end = exists ? files.GetFileSize(handle) : 0;
  const bool written =
      end >= 0 &&
      files.WriteFile(handle, text.data(), end, static_cast<int32_t>(text.size())) ==
          static_cast<int32_t>(text.size()) &&
      files.Sync(handle);
  files.CloseFile(handle);
  return written;
}

std::string ReadJournal(ThvFileSystem& files, const std::string& name) {
  const int32_t handle = files.OpenFile(name, fmOpenRead | fmShareDenyNone);
  if (handle < 0) return {};
  // A journal names a few dozen files; anything far larger is not one.
  constexpr int64_t kMaxJournal = 1 << 20;
  const int64_t size = std::min(files.GetFileSize(handle), kMaxJournal);
  std::string text(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  const int32_t read = text.empty() ? 0 : files.ReadFile(handle, text.data(), 0,
                                                          static_cast<int32_t>(text.size()));
  files.CloseFile(handle);
  text.resize(static_cast<size_t>(std::max(read, 0)));
  return text;
}

bool IsStep(const TCvdAlterMove& move, TCvdAlterStep kind) { return move.Kind == kind; }

// Whether a journal line has the form a change of a table in Directory
// writes; a journal names nothing else, and lines that do are not followed.
bool IsOwnStep(const TCvdAlterMove& m, const std::string& directory) {
  if (DirectoryOf(m.From) != directory || DirectoryOf(m.To) != directory) return false;
  const std::string from = m.From.substr(directory.size());
  const std::string to = m.To.substr(directory.size());
  std::string dir, base, ext;
  switch (m.Kind) {
    case TCvdAlterStep::Aside: return m.To == m.From + std::string(kAsideSuffix);
    case TCvdAlterStep::Install: return from.compare(0, 1, "~") == 0;
    case TCvdAlterStep::Drop:
      // A relation table's own file, or one of its indexes ("!" after its
      // name): never a file of another table of that name.
      SplitFileName(to, dir, base, ext);
      return Lower(ext) == ".rel" && !base.empty() &&
             (from == to || Lower(from).compare(0, base.size() + 1, Lower(base) + "!") == 0);
    case TCvdAlterStep::Created:
      return m.From == m.To && Lower(ExtractFileExt(from)) == ".rel";
    case TCvdAlterStep::IndexName:
      return Lower(ExtractFileExt(from)) == ".$$i" && Lower(ExtractFileExt(to)) == ".ind" &&
             Lower(ExtractFileNameNoExt(from)) == Lower(ExtractFileNameNoExt(to));
  }
  return false;
}

// The steps after the commit that need only the files: old files and the
// files of relation tables that go. Each can be done again.
void FinishFileSteps(ThvFileSystem& files, const std::vector<TCvdAlterMove>& moves) {
  for (const TCvdAlterMove& move : moves) {
    const std::string* doomed = IsStep(move, TCvdAlterStep::Aside)  ? &move.To
                                : IsStep(move, TCvdAlterStep::Drop) ? &move.From
                                                                    : nullptr;
    if (doomed != nullptr && files.FileExists(*doomed)) files.DeleteFile(*doomed);
  }
}

// The index names of the open new table: each index still under its
// stand-in name gets its final one. A crash between the file's rename and
// the saved index list left the file under the final name and the list
// with the stand-in: the file goes back first. 0 or the rename's error.
int16_t FinishIndexNames(ThvFileSystem& files, TCvdTableRelation& table,
                         const std::vector<TCvdAlterMove>& moves) {
  for (const TCvdAlterMove& move : moves) {
    if (!IsStep(move, TCvdAlterStep::IndexName)) continue;
    for (int16_t slot = table.GetFirstIndexNo(); slot <= table.GetLastIndexNo(); ++slot) {
      TCvdIndexFile* index = table.GetIndex(slot);
      if (index == nullptr || Lower(index->FileName()) != Lower(move.From)) continue;
      if (!files.FileExists(move.From) && files.FileExists(move.To))
        files.RenameFile(move.To, move.From);
      if (const int16_t r = table.RenameIndex(slot, ExtractFileNameNoExt(move.To)); r < 0) return r;
      break;
    }
  }
  return 0;
}

// The files of Directory whose names are Base followed by one of
// Separators and anything (Base's extension, or "!" and an index name).
std::vector<std::string> FilesNamedAfter(ThvFileSystem& files, const std::string& directory,
                                         const std::string& base, std::string_view separators) {
  std::vector<std::string> names;
  ThvFindFileRec found;
  for (bool more = files.FindFirst(directory + base + "*", 0, found); more;
       more = files.FindNext(found)) {
    const std::string& name = found.Name;
    if (name.size() > base.size() && Lower(name.substr(0, base.size())) == Lower(base) &&
        separators.find(name[base.size()]) != std::string_view::npos)
      names.push_back(directory + name);
  }
  files.FindClose(found);
  return names;
}

// The relation tables a change made for its new table go when the change
// is undone. One a crash cut short may not open, or may have index files
// before its data file: those go by name, unless a table of the same base
// name owns such names.
void DropCreatedRelations(TCvdLocalSession& session, ThvFileSystem& files,
                          const std::vector<TCvdAlterMove>& steps) {
  for (const TCvdAlterMove& step : steps) {
    if (!IsStep(step, TCvdAlterStep::Created)) continue;
    if (files.FileExists(step.From))
      (void)DeleteTable(session, step.From, u"", TCvdRelationTableMode::None, {}, -1);
    if (files.FileExists(step.From)) files.DeleteFile(step.From);
    const std::string directory = DirectoryOf(step.From);
    const std::string base = ExtractFileNameNoExt(step.From);
    if (files.FileExists(directory + base + ".dat")) continue;
    for (const std::string& file : FilesNamedAfter(files, directory, base, "!"))
      files.DeleteFile(file);
    // A journal the cut-short creation left would refuse the first flush of
    // a table made under this name again.
    if (const std::string journal = TableJournalName(step.From, true); files.FileExists(journal))
      files.DeleteFile(journal);
  }
  session.Services().ClearError();
}

// One structure change; the members carry what the restore needs.
class TAlterTable {
 public:
  TAlterTable(TCvdLocalSession& session, int handle)
      : session_(session), services_(session.Services()), handle_(handle) {}

  int16_t Run(std::string_view driver, uint8_t method, std::u16string_view key, int level,
              uint32_t capacity, std::span<const TCvdFieldSpec> columns, TCvdNamedDefs* keys,
              const TCvdNamedDefs* checks, const TCvdNamedDefs* foreignKeys,
              const TCvdCopyProgress& progress);

 private:
  TCvdTableRelation& Table() { return *session_.TableOf(handle_); }
  // The backup table the change builds (its handle is set while it is open).
  TCvdTableRelation& Backup() { return *session_.TableOf(backupHandle_); }
  int16_t Build(std::string_view driver, uint8_t method, int level, uint32_t capacity,
                std::span<const TCvdFieldSpec> columns, TCvdNamedDefs* keys,
                const TCvdNamedDefs* checks, const TCvdNamedDefs* foreignKeys,
                const TCvdCopyProgress& progress);
  int16_t CopyIndexes(int level, const TCvdRelation::TIndexProgress& callback);
  int16_t CopyFullTextIndexes(const TCvdRelation::TIndexProgress& callback);
  int16_t CopyRelationPairs();
  bool RemoveBackupFiles();
  int16_t Swap();
  int16_t Restore(int16_t failure);
  void DropBackup();

  TCvdLocalSession& session_;
  TCvdServices& services_;
  const int handle_;
  std::string fullPath_;
  std::string backup_;
  uint16_t mode_ = 0;
  std::u16string key_;
  int backupHandle_ = 0;
  std::vector<int16_t> map_;
  std::vector<TRename> renames_;
  std::vector<TKeptRelation> keptRelations_;
  // The relation tables made for the new table, and the journal that
  // lists them until the swap writes it whole.
  std::vector<TCvdAlterMove> created_;
  std::string pending_;
  // The committed journal and its steps, finished after the reopen.
  std::string committed_;
  std::vector<TCvdAlterMove> moves_;
};

int16_t TAlterTable::Run(std::string_view driver, uint8_t method, std::u16string_view key,
                         int level, uint32_t capacity, std::span<const TCvdFieldSpec> columns,
                         TCvdNamedDefs* keys, const TCvdNamedDefs* checks,
                         const TCvdNamedDefs* foreignKeys, const TCvdCopyProgress& progress) {
  TCvdTableRelation* table = session_.TableOf(handle_);
  const std::string name = table != nullptr ? table->Name() : std::string();
  constexpr uint16_t kNeeded = kamInsert | kamModify | kamRestructure;
  if (table == nullptr || (table->AccessMode() & kNeeded) != kNeeded)
    return Fail(services_, kErrNoRestructureRight, name);
  if (session_.CountOpenRelations() + 2 > TCvdLocalSession::kHandleCount)
    return Fail(services_, kErrTooManyTables, name);
  // Refused while the table is untouched, not once it is closed for the
  // change.
  if (foreignKeys != nullptr) {
    if (const int16_t r = CheckForeignKeyRules(services_, *foreignKeys); r < 0) return r;
  }
  fullPath_ = table->FileName();
  mode_ = table->AccessMode();
  backup_ = AlterBackupName(fullPath_);
  // The remains of a change that died after its commit go first.
  if (const int16_t r = RecoverTableChange(session_, fullPath_); r < 0) return r;

  int16_t r = session_.CloseRelation(handle_, true, false);
  if (r == -kErrTableStillUsed) {
    session_.CloseUnusedRelations(false, false);
    r = session_.CloseRelation(handle_, true, false);
  }
  if (r < 0) return r;
  Table().SetAccessMode(kTableModeExclusive);
  if (r = ReopenRelation(session_, handle_, true); r < 0) return Restore(r);
  key_ = !key.empty() || method == kNoEncryption ? std::u16string(key) : session_.GetDefaultPassword();
  if (level < 1 || level > 5) level = 5;
  // The caller's progress callback may throw as well: the table is given
  // back as it was, not left exclusive beside its half-made copy.
  try {
    r = Build(driver, method, level, capacity, columns, keys, checks, foreignKeys, progress);
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    services_.SetError(failure.Code, failure.Argument);
    r = static_cast<int16_t>(-failure.Code);
  }
  if (r < 0) return Restore(r);
  if (r = Swap(); r < 0) return Restore(r);

  // The handle stays; its accessor is made anew for the new record layout.
  session_.DefaultContext()->RemoveAccessor(static_cast<uint16_t>(handle_));
  Table().SetAccessMode(mode_);
  Table().SetPassword(key_);
  if (r = ReopenRelation(session_, handle_, false); r < 0) return r;
  // Index files named by the index alone had a stand-in name while the old
  // table's files of those names existed. Until they have their names the
  // journal stays: an open after a crash finishes them.
  ThvFileSystem* files = services_.FileSystemForPath(DirectoryOf(fullPath_));
  if (files == nullptr) return Fail(services_, kErrFileNotFound, fullPath_);
  if (r = FinishIndexNames(*files, Table(), moves_); r < 0) return r;
  files->DeleteFile(committed_);
  auto accessor = std::make_unique<TCvdAccessor>(services_, std::string(kAlterAccessorName),
                                                 static_cast<uint16_t>(handle_));
  TCvdAccessor& added = *accessor;
  session_.DefaultContext()->AddAccessor(std::move(accessor));
  added.First();
  return 0;
}

int16_t TAlterTable::Build(std::string_view driver, uint8_t method, int level, uint32_t capacity,
                           std::span<const TCvdFieldSpec> columns, TCvdNamedDefs* keys,
                           const TCvdNamedDefs* checks, const TCvdNamedDefs* foreignKeys,
                           const TCvdCopyProgress& progress) {
  // A backup a failed change left behind goes first; what the drop cannot
  // reach (a table a crash cut short, a file it made before the table
  // listed it) goes by its file name.
  const int16_t dropped =
      DeleteTable(session_, backup_, key_, TCvdRelationTableMode::None, {}, -1);
  if (!RemoveBackupFiles() && dropped < 0 && dropped != -kErrFileNotFound) return dropped;
  // The relation tables the new table will need that the old one has not
  // are written down before they are made.
  ThvFileSystem* files = services_.FileSystemForPath(DirectoryOf(fullPath_));
  if (files == nullptr) return Fail(services_, kErrFileNotFound, fullPath_);
  for (const TCvdFieldSpec& column : columns) {
    if (column.Type != ctRelation) continue;
    std::string relFile;
    Table().RelationTableFileName(column.Name, relFile);
    const std::string path = DirectoryOf(fullPath_) + relFile;
    // One that exists is not this change's: the create refuses it.
    if (Table().HasRelationColumnFor(relFile) || files->FileExists(path)) continue;
    created_.push_back({TCvdAlterStep::Created, path, path});
  }
  pending_ = DirectoryOf(fullPath_) + ExtractFileNameNoExt(fullPath_) + ".alt";
  if (!created_.empty() && !WriteJournal(*files, pending_, created_)) {
    files->DeleteFile(pending_);
    return Fail(services_, kErrWriteFailed, pending_);
  }
  services_.ClearError();
  if (session_.CountOpenRelations() == 1) services_.UnloadLanguageDriver();
  if (const int16_t r = CreateTable(session_, backup_, driver, method, key_, level, capacity,
                                    columns, keys, checks, foreignKeys, true, &Table());
      r < 0) {
    DropBackup();
    return r;
  }
  backupHandle_ = session_.OpenTableRelation(backup_, key_, kTableModeExclusive, false, true, false);
  if (backupHandle_ < 1) {
    const int16_t r = backupHandle_;
    backupHandle_ = 0;
    DropBackup();
    return r;
  }
  TCvdTableRelation& table = Table();
  TCvdRelation& target = *session_.GetRelation(backupHandle_);
  map_.assign(2 * kColumnMapTargets + 1, 0);
  for (size_t i = 0; i < columns.size(); ++i) {
    const int16_t source = static_cast<int16_t>(columns[i].ColumnNo);
    const int16_t column = target.ColumnNoByName(columns[i].Name);
    if (source < 1 || source > table.ColumnCount() || column < 1) continue;
    if (!session_.ColumnsCompatible(handle_, source, column, backupHandle_)) continue;
    const int16_t n = ++map_[0];
    map_[n] = source;
    map_[kColumnMapTargets + n] = column;
    const std::string& oldName = table.GetColumnDef(source).Name();
    if (oldName != columns[i].Name) renames_.emplace_back(oldName, columns[i].Name);
    if (table.ColumnType(source) == ctRelation && target.ColumnType(column) == ctRelation &&
        keptRelations_.size() < kMaxRelationColumns) {
      TKeptRelation kept{source, "", ""};
      table.RelationTableFileName(oldName, kept.OldFile);
      table.RelationTableFileName(columns[i].Name, kept.NewFile);
      keptRelations_.push_back(kept);
    }
  }
  const TCvdRelation::TIndexProgress indexProgress =
      progress ? TCvdRelation::TIndexProgress([&progress](int32_t done, int32_t total) {
        progress(done, total);
      })
               : TCvdRelation::TIndexProgress();
  if (const int16_t r = CopyIndexes(level, indexProgress); r < 0) return r;
  if (TCvdAccessor* accessor = session_.GetAccessor(handle_))
    accessor->SetOrder(TCvdAccessor::kOrderPhysical, 0);
  const int32_t copied =
      CopyRecords(session_, handle_, backupHandle_, map_, u"", progress, false);
  if (copied < 0) return static_cast<int16_t>(copied);
  // A copy the caller stopped is incomplete: the old table must stay.
  if (copied < table.GetRecordCount()) return Fail(services_, kErrUserBreak, table.Name());
  if (level >= 4) {
    if (const int16_t r = CopyFullTextIndexes(indexProgress); r < 0) return r;
  }
  return 0;
}

// A renamed Relation column's pairs are copied into the relation table made
// under its new name; the old relation table goes after the commit. Moving
// it instead would leave the table without its pairs whenever a crash fell
// between the commit and the move. Runs once the backup is closed: while it
// is open its Relation column holds on to the new relation table.
int16_t TAlterTable::CopyRelationPairs() {
  const std::string directory = DirectoryOf(fullPath_);
  for (const TKeptRelation& kept : keptRelations_) {
    if (Lower(kept.OldFile) == Lower(kept.NewFile)) continue;
    int16_t from = session_.FindRelation(directory + kept.OldFile);
    const bool openedFrom = from < 1;
    if (openedFrom)
      from = session_.OpenTableRelation(directory + kept.OldFile, u"", kTableModeExclusive, false,
                                        true, true);
    if (from < 1) return from;
    const int16_t to = session_.OpenTableRelation(directory + kept.NewFile, u"",
                                                  kTableModeExclusive, false, false, true);
    int32_t r = to;
    if (to > 0) {
      std::vector<int16_t> map;
      session_.MatchColumns(from, to, map, true);
      r = CopyRecords(session_, from, to, map, u"", nullptr, false);
      const int16_t closed = session_.CloseRelation(to, false, true);
      if (r >= 0) r = closed;
    }
    if (openedFrom) session_.CloseRelation(from, false, true);
    if (r < 0) return static_cast<int16_t>(r);
  }
  return 0;
}

int16_t TAlterTable::CopyIndexes(int level, const TCvdRelation::TIndexProgress& callback) {
  TCvdTableRelation& table = Table();
  TCvdTableRelation& target = Backup();
  for (int16_t slot = table.GetFirstIndexNo(); slot <= table.GetLastIndexNo(); ++slot) {
    TCvdIndexFile* index = table.GetIndex(slot);
    if (index == nullptr || !table.EnsureIndexOpen(slot, false)) continue;
    if (index->IsPrimary() || index->IsSystemIndex() || table.ClassifyIndexName(index->Name()) != 1)
      continue;
    std::string name = ExtractFileNameNoExt(index->Name());
    // Below level 4 an index file is named by the index alone and would
    // meet the old table's file of that name. Only a structure change
    // makes such stand-in files: one left by a change that died goes.
    if (level < 4) {
      name += ".$$i";
      const std::string standIn = DirectoryOf(fullPath_) + name;
      ThvFileSystem* files = services_.FileSystemForPath(DirectoryOf(fullPath_));
      if (files != nullptr && files->FileExists(standIn)) files->DeleteFile(standIn);
    }
    std::string fields;
    table.GetIndexFieldsText(slot, false, fields, 1, false);
    fields = ApplyRenames(fields, renames_);
    const int16_t r = target.CreateIndex(name, fields, callback, 0, index->IsUnique());
    if (r < 0) return r;
  }
  return 0;
}

int16_t TAlterTable::CopyFullTextIndexes(const TCvdRelation::TIndexProgress& callback) {
  TCvdTableFullTextList* from = FullTextOf(Table());
  if (from == nullptr) return 0;
  TCvdTableFullTextList* to = FullTextOf(Backup());
  if (to == nullptr) return 0;
  for (int32_t n = 1; n <= from->FullTextIndexCount(); ++n) {
    if (!from->OpenFullTextIndex(n)) continue;
    TCvdFulltextIndex* index = from->GetFullTextIndex(n);
    if (index == nullptr) continue;
    const TCvdFullTextProgress progress =
        callback ? TCvdFullTextProgress(callback) : TCvdFullTextProgress();
    const int16_t r = to->CreateFullTextIndex(index->Name(), ApplyRenames(index->Fields, renames_),
                                              progress, index->DictionaryName);
    if (r < 0) return r;
  }
  return 0;
}

int16_t TAlterTable::Swap() {
  TCvdTableRelation& table = Table();
  const std::string directory = DirectoryOf(fullPath_);
  ThvFileSystem* files = services_.FileSystemForPath(directory);
  if (files == nullptr) return Fail(services_, kErrFileNotFound, fullPath_);
  // The backup's files as they stand, flushed and closed; its indexes that
  // wear a stand-in name get their own after the commit.
  TCvdTableRelation& backup = Backup();
  const std::vector<std::string> newFiles = TableFiles(backup);
  std::vector<TCvdAlterMove> indexNames;
  for (int16_t slot = backup.GetFirstIndexNo(); slot <= backup.GetLastIndexNo(); ++slot) {
    TCvdIndexFile* index = backup.GetIndex(slot);
    if (index == nullptr || Lower(ExtractFileExt(index->FileName())) != ".$$i") continue;
    indexNames.push_back({TCvdAlterStep::IndexName, index->FileName(),
                          ReplaceFileExtension(index->FileName(), ".ind")});
  }
  if (const int16_t r = session_.CloseRelation(backupHandle_, false, true); r < 0) return r;
  backupHandle_ = 0;
  if (const int16_t r = CopyRelationPairs(); r < 0) return r;

  // Relation tables that go: those of dropped Relation columns, and those
  // whose pairs were copied under a new name.
  const std::vector<std::string> oldFiles = TableFiles(table);
  std::vector<TCvdAlterMove> drops;
  for (int c = 1; c <= table.ColumnCount(); ++c) {
    if (table.ColumnType(c) != ctRelation) continue;
    const auto kept = std::find_if(keptRelations_.begin(), keptRelations_.end(),
                                   [c](const TKeptRelation& k) { return k.Column == c; });
    if (kept != keptRelations_.end() && Lower(kept->OldFile) == Lower(kept->NewFile)) continue;
    std::string relFile;
    table.RelationTableFileName(table.GetColumnDef(c).Name(), relFile);
    const std::string path = directory + relFile;
    std::vector<std::string> relationFiles{path};
    if (TCvdTableRelation* open = session_.TableOf(session_.FindRelation(path)))
      relationFiles = TableFiles(*open);
    for (const std::string& file : relationFiles) drops.push_back({TCvdAlterStep::Drop, file, path});
  }
  if (const int16_t r = session_.CloseRelation(handle_, true, false); r < 0) return r;

  // Old files step aside, then the backup's files take the table's names
  // (each of them begins with the backup's base name; an index file named
  // by the index alone keeps its name).
  std::vector<TCvdAlterMove> moves;
  for (const std::string& file : oldFiles) {
    if (!files->FileExists(file)) continue;
    const std::string aside = file + std::string(kAsideSuffix);
    if (files->FileExists(aside) && !files->DeleteFile(aside))
      return Fail(services_, kErrDeleteFailed, aside);
    moves.push_back({TCvdAlterStep::Aside, file, aside});
  }
  const std::string backupBase = ExtractFileNameNoExt(backup_);
  const std::string tableBase = ExtractFileNameNoExt(fullPath_);
  for (const std::string& file : newFiles) {
    std::string dir, base, ext;
    SplitFileName(file, dir, base, ext);
    const std::string name = base + ext;
    if (name.compare(0, backupBase.size(), backupBase) != 0 || !files->FileExists(file)) continue;
    moves.push_back({TCvdAlterStep::Install, file, dir + tableBase + name.substr(backupBase.size())});
  }
  const size_t fileMoves = moves.size();
  moves.insert(moves.end(), drops.begin(), drops.end());
  moves.insert(moves.end(), indexNames.begin(), indexNames.end());
  const std::string& journal = pending_;
  committed_ = directory + tableBase + ".alc";
  if (!WriteJournal(*files, journal, moves)) {
    files->DeleteFile(journal);
    return Fail(services_, kErrWriteFailed, journal);
  }
  std::vector<TRename> renames;
  for (size_t i = 0; i < fileMoves; ++i) renames.emplace_back(moves[i].From, moves[i].To);
  if (!MoveFiles(services_, renames)) {
    files->DeleteFile(journal);
    return -kErrBadFileName;
  }
  if (!files->RenameFile(journal, committed_)) {
    std::vector<TRename> back;
    for (auto it = renames.rbegin(); it != renames.rend(); ++it) back.emplace_back(it->second, it->first);
    MoveFiles(services_, back);
    files->DeleteFile(journal);
    return Fail(services_, kErrBadFileName, journal);
  }
  // The new table is in place: from here on the old one goes.
  FinishFileSteps(*files, moves);
  moves_ = std::move(moves);
  services_.ClearError();
  return 0;
}

// The backup's files are its base name followed by an extension or by "!"
// and an index name.
bool TAlterTable::RemoveBackupFiles() {
  const std::string directory = DirectoryOf(backup_);
  ThvFileSystem* files = services_.FileSystemForPath(directory);
  if (files == nullptr) return false;
  bool removed = true;
  for (const std::string& name :
       FilesNamedAfter(*files, directory, ExtractFileNameNoExt(backup_), ".!"))
    removed = files->DeleteFile(name) && removed;
  if (removed) services_.ClearError();
  return removed;
}

void TAlterTable::DropBackup() {
  if (backupHandle_ > 0) {
    DropTableFiles(session_, backupHandle_, TCvdRelationTableMode::None, {}, -1, true);
    backupHandle_ = 0;
    return;
  }
  DeleteTable(session_, backup_, key_, TCvdRelationTableMode::None, {}, -1);
}

int16_t TAlterTable::Restore(int16_t failure) {
  const int16_t code = services_.ErrorCode();
  const std::string text = services_.ErrorText();
  if (session_.GetRelation(handle_) != nullptr && Table().IsOpen())
    session_.CloseRelation(handle_, true, false);
  // Unlike a crash, a failure leaves no backup to wait for the next change,
  // and no relation table made for it.
  DropBackup();
  if (ThvFileSystem* files = services_.FileSystemForPath(DirectoryOf(fullPath_))) {
    DropCreatedRelations(session_, *files, created_);
    if (!pending_.empty() && files->FileExists(pending_)) files->DeleteFile(pending_);
  }
  if (session_.GetRelation(handle_) != nullptr) {
    Table().SetAccessMode(mode_);
    ReopenRelation(session_, handle_, false);
  }
  services_.ClearError();
  if (code != 0) services_.SetError(-code, text);
  return failure;
}

}  // namespace

std::string AlterBackupName(std::string_view fileName) {
  std::string dir, base, ext;
  SplitFileName(fileName, dir, base, ext);
  const std::string file = base + ext;
  return dir + "~" + (file.empty() ? file : file.substr(1));
}

std::string FormatAlterJournal(const std::vector<TCvdAlterMove>& moves) {
  std::string text;
  for (const TCvdAlterMove& move : moves)
    text += std::string(1, static_cast<char>(move.Kind)) + "\t" + move.From + "\t" + move.To + "\n";
  return text;
}

std::vector<TCvdAlterMove> ParseAlterJournal(std::string_view text) {
  std::vector<TCvdAlterMove> moves;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // A line without its end is one the crash cut.
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab1 != 1 || tab2 == std::string_view::npos) continue;
    const char kind = line[0];
    if (kind != 'A' && kind != 'I' && kind != 'D' && kind != 'N' && kind != 'C') continue;
    TCvdAlterMove move{static_cast<TCvdAlterStep>(kind), std::string(line.substr(2, tab2 - 2)),
                       std::string(line.substr(tab2 + 1))};
    if (move.From.empty() || move.To.empty() || move.To.find('\t') != std::string::npos) continue;
    moves.push_back(std::move(move));
  }
  return moves;
}

int16_t RecoverTableChange(TCvdLocalSession& session, std::string_view name,
                           std::u16string_view password) {
  TCvdServices& services = session.Services();
  const std::string fileName = TableFileName(name);
  const std::string directory = DirectoryOf(fileName);
  ThvFileSystem* files = services.FileSystemForPath(directory);
  if (files == nullptr) return 0;
  const std::string base = directory + ExtractFileNameNoExt(fileName);
  const std::string committed = base + ".alc";
  const std::string pending = base + ".alt";
  const auto ownSteps = [&](const std::string& journal) {
    std::vector<TCvdAlterMove> moves = ParseAlterJournal(ReadJournal(*files, journal));
    std::erase_if(moves, [&](const TCvdAlterMove& m) { return !IsOwnStep(m, directory); });
    return moves;
  };
  if (files->FileExists(committed)) {
    const std::vector<TCvdAlterMove> moves = ownSteps(committed);
    FinishFileSteps(*files, moves);
    if (std::any_of(moves.begin(), moves.end(),
                    [](const TCvdAlterMove& m) { return IsStep(m, TCvdAlterStep::IndexName); })) {
      // The index names need the table open; its open asks for this
      // recovery again, which must not start over.
      thread_local std::vector<std::string> recovering;
      if (std::find(recovering.begin(), recovering.end(), Lower(fileName)) != recovering.end())
        return 0;
      recovering.push_back(Lower(fileName));
      int16_t h = session.FindRelation(fileName);
      const bool openedHere = h < 1;
      if (openedHere)
        h = session.OpenTableRelation(fileName, password, kTableModeExclusive, false, true, true);
      recovering.pop_back();
      if (h < 1) return h;
      TCvdTableRelation* table = session.TableOf(h);
      const int16_t r = table == nullptr ? -kErrTableNotFound : FinishIndexNames(*files, *table, moves);
      if (openedHere) session.CloseRelation(h, false, true);
      if (r < 0) return r;
    }
    if (!files->DeleteFile(committed)) return Fail(services, kErrDeleteFailed, committed);
    return 0;
  }
  if (!files->FileExists(pending)) return 0;
  const std::vector<TCvdAlterMove> moves = ownSteps(pending);
  // Undone in reverse: the new files go back to the backup's names before
  // the old files come back to the table's. Nothing after the commit has
  // happened yet.
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    if (!IsStep(*it, TCvdAlterStep::Aside) && !IsStep(*it, TCvdAlterStep::Install)) continue;
    if (!files->FileExists(it->To) || files->FileExists(it->From)) continue;
    if (!files->RenameFile(it->To, it->From)) return Fail(services, kErrBadFileName, it->To);
  }
  DropCreatedRelations(session, *files, moves);
  if (!files->DeleteFile(pending)) return Fail(services, kErrDeleteFailed, pending);
  return 0;
}

int32_t CopyRecords(TCvdLocalSession& session, int src, int dst, std::span<const int16_t> map,
                    std::u16string_view condition, const TCvdCopyProgress& progress,
                    bool skipDuplicates) {
  TCvdServices& services = session.Services();
  TCvdAccessor* source = session.GetAccessor(src);
  TCvdAccessor* target = session.GetAccessor(dst);
  if (source == nullptr || target == nullptr) return Fail(services, kErrTableNotFound, "");
  TCvdRelation& from = source->GetRelation();
  TCvdRelation& to = target->GetRelation();
  const std::vector<uint8_t> mapBytes = TCvdAccessor::ColumnMapBytes(map);
  bool keepAutoInc = false;
  const int pairs = map.empty() ? 0 : std::clamp<int>(map[0], 0, kColumnMapTargets - 1);
  for (int i = 1; i <= pairs; ++i) {
    const size_t t = static_cast<size_t>(kColumnMapTargets + i);
    if (t < map.size() && to.HasAutoIncColumn() && map[t] == to.AutoIncColumn()) keepAutoInc = true;
  }

  // The progress callback, the condition and the record operations may
  // throw: the suspension and both brackets end with the scope, so the two
  // tables are not left locked for every other session.
  TCvdNotificationPause paused(to);
  TCvdBracket reading(from, false);
  if (reading.Result() < 0) return reading.Result();
  TCvdBracket writing(to, true);
  if (writing.Result() < 0) return writing.Result();
  if (keepAutoInc && from.GetNextAutoInc() > to.GetNextAutoInc()) {
    if (TCvdTableRelation* table = session.TableOf(dst)) {
      table->SetNextAutoInc(from.GetNextAutoInc());
    }
  }
  // The condition, compiled once against the source, is tested on every
  // copied record.
  std::string conditionCode;
  if (!condition.empty()) {
    TCvdRelationSet used{};
    int16_t r = services.Coder() == nullptr ? -kErrExpressionTooLong : 0;
    if (r == 0) r = services.Coder()->Compile(0, static_cast<uint16_t>(src), conditionCode, used,
                                              condition);
    if (r < 0) return r;
  }
  const int32_t total = source->RecordCount();
  const int32_t interval = std::max(total / 100, 1);
  if (progress) progress(0, total);
  session.SetUserBreak(false);
  bool stopped = false;
  int32_t appended = 0;
  int32_t done = 0;
  int16_t error = source->First();
  while (error == 0 && !stopped) {
    error = target->BlankRecord(!keepAutoInc);
    if (error == 0) error = target->CopyValuesFrom(*source, mapBytes);
    if (error >= 0) {
      error = 0;
      bool selected = true;
      if (!conditionCode.empty() && services.Solver() != nullptr) {
        uint16_t word1 = 0, word2 = 0;
        selected = services.Solver()->EvaluateCondition(conditionCode, word1, word2, 3);
      }
      if (error == 0 && selected) {
        if (keepAutoInc) to.AdjustAutoInc(target->GetRecordBuffer());
        error = target->AppendRecord();
        if (error == 0 && ++appended % kCopyFlushInterval == 0) to.Flush(false);
        if (error == -kErrNotUnique && skipDuplicates) {
          services.ClearError();
          error = 0;
        }
      }
    }
    if (error == 0) error = source->Next();
    ++done;
    if (error == 0 && progress && done % interval == 0 && progress(done, total) == 1) stopped = true;
  }
  const int16_t flushed = to.Flush(true);
  if (!stopped && progress) progress(total, total);
  paused.Resume();
  reading.End();
  const int16_t ended = writing.End();
  session.SetUserBreak(false);
  if (stopped) return 0;
  if (error != -kErrRecordNotFound) return error;
  if (flushed < 0) return flushed;
  return ended < 0 ? ended : appended;
}

int16_t AlterTable(TCvdLocalSession& session, int handle, std::string_view driver, uint8_t method,
                   std::u16string_view key, int level, uint32_t capacity,
                   std::span<const TCvdFieldSpec> columns, TCvdNamedDefs* keys,
                   const TCvdNamedDefs* checks, const TCvdNamedDefs* foreignKeys,
                   const TCvdCopyProgress& progress) {
  TAlterTable change(session, handle);
  return change.Run(driver, method, key, level, capacity, columns, keys, checks, foreignKeys,
                    progress);
}

}  // namespace cvd
