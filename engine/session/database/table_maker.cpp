// Creating, dropping and renaming tables (see table_maker.h).
#include "engine/session/database/table_maker.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/text/collation.h"
#include "engine/language/objects/mello_pars.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/database.h"
#include "engine/session/database/integrity.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/fulltext/fulltext_scanner.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_fulltext.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "platform/os/temp_dir.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// The directory part of a name with its trailing separator; empty when the
// name has none.
std::string DirectoryOf(std::string_view name) {
  std::string dir, base, ext;
  SplitFileName(name, dir, base, ext);
  return dir.empty() ? dir : IncludeTrailingPathDelimiter(dir);
}

// The bare table name of a file name (no directory, no extension).
std::string BareName(std::string_view name) { return ExtractFileNameNoExt(name); }

int16_t Fail(TCvdServices& services, int code, std::string_view text) {
  services.SetError(code, text);
  return static_cast<int16_t>(-code);
}

// A Relation column that still needs its relation table.
struct TPendingRelation {
  std::string Target;
  std::string FileName;
};

// Adds one column definition record to the data file of a table about to
// be created, with the arguments of its kind: 0, 1 when the kind is not
// stored, or the add's negated error.
int16_t AddFieldColumn(TCvdTableRelation& table, const TCvdFieldSpec& field) {
  TCvdDataFile1& data = table.DataFile();
  const uint16_t flags = field.Flags;
  switch (field.Type) {
    case ctChar:
    case ctSmallInt:
    case ctByte:
    case ctBoolean:
    case ctDate:
    case ctLongInt:
    case ctTimeStamp:
    case ctLargeInt:
    case ctMemo:
    case ctBlob:
    case ctWideMemo:
    case ctGuid:
      return data.AddColumn(field.Name, static_cast<int16_t>(field.Type), 0, flags, "",
                            field.DefaultText);
    case ctString:
    case ctWideString:
    case ctFloat:
    case ctTime:
      return data.AddColumn(field.Name, static_cast<int16_t>(field.Type), field.Length, flags, "",
                            field.DefaultText);
    case ctEnum:
    case ctLink:
    case ctRelation:
      return data.AddColumn(field.Name, static_cast<int16_t>(field.Type), 0, flags, field.ExtraText,
                            field.DefaultText);
    case ctAutoInc:
      // The unique-ID bit is a table option: the table marks its ID index
      // unique when it sets up its system indexes.
      if ((flags & 0x40) != 0) table.SetUniqueId(true);
      return data.AddColumn(field.Name, ctAutoInc, 0, flags, field.ExtraText, field.DefaultText);
    default:
      return 1;
  }
}

// Computed columns are compiled once for the new table's handle: an
// expression that cannot compile yet (it names a table not open) is
// compiled again when the table opens and a record is stored.
void PrepareComputedColumns(TCvdTableRelation& table) {
  for (int c = 1; c <= table.ColumnCount(); ++c) {
    const TCvdColumnDef& column = table.GetColumnDef(c);
    const uint8_t kind = column.DefaultKind();
    if (kind != kdkComputeOnce && kind != kdkComputeAlways) continue;
    try {
      column.Expression()->Prepare(table.GetGlobalHandle());
    } catch (const ECvdEngine&) {
    }
  }
}

}  // namespace

std::string TableFileName(std::string_view name) {
  std::string dir, base, ext;
  SplitFileName(name, dir, base, ext);
  return ext.empty() ? std::string(name) + ".dat" : std::string(name);
}

// ---- creating ---------------------------------------------------------------------

int16_t CreateTable(TCvdLocalSession& session, std::string_view name, std::string_view driver,
                    uint8_t method, std::u16string_view key, int level, uint32_t capacity,
                    std::span<const TCvdFieldSpec> columns, TCvdNamedDefs* keys,
                    const TCvdNamedDefs* checks, const TCvdNamedDefs* foreignKeys,
                    bool createRelationTables, TCvdTableRelation* previous) {
  TCvdServices& services = session.Services();
  if (level < 1 || level > 5) level = 5;
  if (driver != "*") {
    if (const int16_t r = services.CheckLanguageDriver(driver); r < 0)
      return Fail(services, -r, driver);
  }
  if (columns.empty()) return Fail(services, kErrLevelUnsupported, name);
  // A data file that holds no record is one no open accepts.
  if (capacity < 1) return Fail(services, kErrBadParameter, "Capacity");
  // A rule the callbacks would not carry out is refused before anything
  // exists, not found out when the first parent row changes.
  if (foreignKeys != nullptr) {
    if (const int16_t r = CheckForeignKeyRules(services, *foreignKeys); r < 0) return r;
  }
  const std::string fileName = TableFileName(name);
  const std::string bare = BareName(fileName);
  if (bare.empty() || (level < 4 && !IsValidIdentifier(bare) && bare[0] != '~'))
    return Fail(services, kErrBadIdentifier, bare);
  if (session.FindRelation(bare) > 0) return Fail(services, kErrTableAlreadyOpen, bare);

  auto owned = std::make_unique<TCvdTableRelation>(services);
  TCvdTableRelation& table = *owned;
  table.SetFileName(fileName);
  // The open names a relation table's journal by this flag: the flush that
  // creates the files must journal under the same name, or a crash in it
  // leaves a journal that no open ever recovers.
  std::string directoryPart, basePart, extension;
  SplitFileName(fileName, directoryPart, basePart, extension);
  table.SetRelationTable(CompareShortText(extension, ".rel") == 0);
  table.SetAccessMode(kTableModeExclusive);
  try {
    table.PrepareCreate(static_cast<uint16_t>(level));
  } catch (const ECvdEngine& e) {
    return Fail(services, e.ErrorCode(), fileName);
  }
  table.DataFile().SetCapacity(capacity);
  if (driver != "*") table.DataFile().SetLanguageDriver(std::string(driver));
  if (method != 0) {
    table.DataFile().SetSecurityLevel(static_cast<TCvdEncryptionMethod>(method));
    table.DataFile().SetPassword(std::u16string(key));
  } else {
    table.DataFile().SetSecurityLevel(
        static_cast<TCvdEncryptionMethod>(session.GetDatabaseEncryption()));
    table.DataFile().SetPassword(session.GetDefaultPassword());
  }

  int16_t result = 0;
  int relationColumns = 0;
  bool hasAutoInc = false;
  std::string autoIncText;
  int32_t autoIncStart = 0;
  std::vector<TPendingRelation> pending;
  for (const TCvdFieldSpec& field : columns) {
    if (field.Type == ctRelation && ++relationColumns > kMaxRelationColumns) {
      result = Fail(services, kErrTooManyLinkColumns, field.Name);
      break;
    }
    const int16_t r = AddFieldColumn(table, field);
    if (r < 0) {
      // The data file reported most refusals itself; the column names it.
      result = Fail(services, -r, field.Name);
      break;
    }
    if (r > 0) continue;
    if (field.Type == ctAutoInc) {
      hasAutoInc = true;
      autoIncText = field.ExtraText;
      autoIncStart = static_cast<int32_t>(field.Length);
    }
    if (field.Type == ctRelation) {
      std::string relFile;
      table.RelationTableFileName(field.Name, relFile);
      if (previous == nullptr || !previous->HasRelationColumnFor(relFile))
        pending.push_back({field.ExtraText, relFile});
    }
  }
  if (result == 0 && relationColumns > 0 && !hasAutoInc)
    result = Fail(services, kErrNoAutoInc, bare);
  if (result < 0) return result;

  // From here on the table sits under a handle of the session, so that the
  // coder can compile its ID text, keys and foreign keys.
  int16_t h = session.FindFreeHandle();
  if (h < 1) {
    session.CloseUnusedRelations(false, false);
    h = session.FindFreeHandle();
  }
  if (h < 1) return Fail(services, kErrTooManyTables, bare);
  table.UpdateName();
  session.SetRelation(h, std::move(owned));
  try {
    table.LoadColumnDefs();
  } catch (const ECvdEngine& e) {
    result = Fail(services, e.ErrorCode(), bare);
  }
  if (result == 0 && hasAutoInc) {
    TCvdIndexFields idFields{};
    if (!autoIncText.empty() && services.Coder() != nullptr)
      result = services.Coder()->CompileShortKeyFields(autoIncText, static_cast<uint16_t>(h),
                                                       idFields);
    if (result == 0) table.SetIdIndexFields(idFields);
  }
  if (result == 0) PrepareComputedColumns(table);
  if (result == 0 && checks != nullptr) {
    for (int i = 0; i < checks->Count(); ++i) {
      auto& check = checks->ItemAs<TCvdCheckDef>(i);
      if (check.Condition() == nullptr) continue;
      try {
        check.Condition()->Prepare(static_cast<uint16_t>(h));
      } catch (const ECvdEngine&) {
        // A check that cannot be prepared yet is prepared again at open.
      }
      // A native check of a level-5 table keeps its mark, or it would be
      // read back as SQL.
      std::u16string text = check.Condition()->Text();
      if (level >= 5 && !check.Condition()->IsSql()) text.insert(text.begin(), kNativeDialectMark);
      table.DataFile().AddCheck(check.Name(), text);
    }
  }
  if (result == 0 && foreignKeys != nullptr) {
    for (int i = 0; i < foreignKeys->Count() && result == 0; ++i) {
      auto& fk = foreignKeys->ItemAs<TCvdEngineForeignKeyDef>(i);
      if (session.FindRelation(fk.ReferencedTable()) < 1)
        result = Fail(services, kErrTableNotFound, fk.ReferencedTable());
    }
  }
  if (result == 0) {
    TCvdNamedDefs noKeys;
    TCvdNamedDefs noForeignKeys;
    // The AutoInc column's length is where its numbers start (a copy of a
    // table made to continue another's numbering, for one); a start of 1
    // must give 1, so every start the caller gave is written.
    if (hasAutoInc && autoIncStart >= 0) table.DataFile().SetAutoIncCounter(autoIncStart);
    // A table in the session's own directory dies with the session (a
    // result, a work table): its files are made without a sync, as they
    // are written later.
    const std::string own = session.PrivateDirectory();
    if (!own.empty() && name.size() > own.size() && name.substr(0, own.size()) == own)
      table.SetTemporary(true);
    result = table.CreateFiles(keys != nullptr ? *keys : noKeys,
                               foreignKeys != nullptr ? *foreignKeys : noForeignKeys);
    if (result < 0 && services.ErrorCode() == 0) Fail(services, -result, bare);
  }
  const std::string directory = DirectoryOf(fileName);
  session.ReleaseHandle(h);
  session.ResolveLinks(1);
  if (result == 0 && createRelationTables) {
    const std::string owner = previous != nullptr ? BareName(previous->FileName()) : bare;
    for (const TPendingRelation& relation : pending) {
      result = CreateRelationTable(session, owner, relation.Target, directory + relation.FileName,
                                   level, driver, capacity);
      if (result < 0) break;
    }
  }
  return result;
}

int16_t CreateRelationTable(TCvdLocalSession& session, std::string_view owner,
                            std::string_view related, std::string_view path, int level,
                            std::string_view driver, uint32_t capacity) {
  TCvdServices& services = session.Services();
  const std::string file(path);
  ThvFileSystem* files = services.FileSystemForPath(DirectoryOf(file));
  if (files != nullptr && files->FileExists(file)) return Fail(services, kErrTableExists, file);
  const std::string ownerName = BareName(owner).substr(0, kSpecNameChars);
  std::string target = related == "@" ? std::string(owner) : std::string(related);
  target = BareName(target);
  std::array<TCvdFieldSpec, 2> links;
  links[0].Name = ("O-" + ownerName).substr(0, kSpecNameChars);
  links[0].Type = ctLink;
  links[0].ExtraText = ownerName;
  links[1].Name = ("R-" + target).substr(0, kSpecNameChars);
  links[1].Type = ctLink;
  links[1].ExtraText = target;
  const uint32_t relationCapacity = capacity > UINT32_MAX / 10 ? UINT32_MAX : capacity * 10;
  return CreateTable(session, file, driver, kNoEncryption, u"", level, relationCapacity, links,
                     nullptr, nullptr, nullptr, true, nullptr);
}

int16_t CreateTempTable(TCvdLocalSession& session, std::string_view base,
                        std::span<const TCvdFieldSpec> columns) {
  TCvdServices& services = session.Services();
  // A directory of this session alone: nobody else can plant, take or read
  // a name in it; a name drawn twice is refused by the exclusive create and
  // drawn again.
  const std::string directory = session.PrivateDirectory();
  if (directory.empty()) return Fail(services, kErrWriteFailed, base);
  constexpr int kAttempts = 100;
  std::string path;
  int16_t r = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    path = directory + std::string(base) + "_" + os::RandomLowerCaseName(8) + ".dat";
    r = CreateTable(session, path, services.DriverName(), kNoEncryption, u"", 5, 1000000, columns,
                    nullptr, nullptr, nullptr, false, nullptr);
    if (r != -kErrTableExists && r != -kErrTableAlreadyOpen && r != -kErrWriteFailed) break;
  }
  if (r != 0) return r;
  const int16_t h =
      session.OpenTableRelation(path, u"", kTableModeTemporary, true, true, true);
  if (h < 1) return -kErrExpressionTooLong;
  session.GetRelation(h)->SetTemporary(true);
  return h;
}

int16_t CreateTableLike(TCvdLocalSession& session, int handle, std::string_view name,
                        int32_t autoIncStart, int level) {
  TCvdRelation* relation = session.GetRelation(handle);
  if (relation == nullptr) return Fail(session.Services(), kErrTableNotFound, name);
  if (level < 1) level = relation->GetLevel();
  level = std::min(level, 5);
  std::string driver = "*";
  uint32_t capacity = 1000000;
  if (TCvdTableRelation* table = session.TableOf(handle);
      table != nullptr && table->HasDataFile()) {
    driver = table->DataFile().LanguageDriver();
    capacity = table->DataFile().Capacity();
  }
  std::vector<TCvdFieldSpec> columns(relation->ColumnCount());
  for (int c = 1; c <= relation->ColumnCount(); ++c) {
    relation->GetColumnDefRecord(c, columns[c - 1]);
    if (columns[c - 1].Type == ctAutoInc) columns[c - 1].Length = autoIncStart;
  }
  return CreateTable(session, name, driver, kNoEncryption, session.GetDefaultPassword(), level,
                     capacity, columns, nullptr, nullptr, nullptr, true, nullptr);
}

CvdFullText::TCreateLinksResult BuildFullTextIndex(TCvdLocalSession& session, int handle,
                                                   std::string_view relationColumn,
                                                   std::u16string_view columnText,
                                                   std::string_view stopWordFile,
                                                   CvdFullText::TKeywordLinkSettings settings) {
  TCvdServices& services = session.Services();
  TCvdRelation* table = session.GetRelation(handle);
  if (table == nullptr) return {Fail(services, kErrTableNotFound, std::to_string(handle)), 0, 0};
  const std::string file(stopWordFile);
  if (ThvFileSystem* files = services.FileSystemForPath(DirectoryOf(file));
      files != nullptr && !file.empty())
    settings.StopWords = CvdFullText::LoadWordList(*files, file);
  return CvdFullText::CreateLinks(services, *table, relationColumn, columnText, std::move(settings));
}

// ---- dropping ---------------------------------------------------------------------

std::vector<std::string> TableFiles(TCvdTableRelation& table) {
  std::vector<std::string> files;
  const std::string& data = table.FileName();
  files.push_back(data);
  for (int16_t slot = table.GetFirstIndexNo(); slot <= table.GetLastIndexNo(); ++slot) {
    TCvdIndexFile* index = table.GetIndex(slot);
    if (index == nullptr || table.IsPrivateIndex(index->Name())) continue;
    files.push_back(index->FileName());
  }
  if (ICvdTableFullText* fullText = table.FullTextList(); fullText != nullptr) {
    for (const std::string& ftName : fullText->Names()) {
      std::string ftFile;
      table.FullTextFileName(ftName, ftFile);
      files.push_back(ftFile);
    }
  }
  if (table.GetLevel() < 2 && table.GetLastIndexNo() > 5)
    files.push_back(ReplaceFileExtension(data, ".cin"));
  if (table.HasDataFile() && table.DataFile().HasMemo())
    files.push_back(ReplaceFileExtension(data, ".mmo"));
  if (table.HasDataFile() && table.DataFile().HasBlob())
    files.push_back(ReplaceFileExtension(data, ".blb"));
  return files;
}

int16_t DropTableFiles(TCvdLocalSession& session, int handle, TCvdRelationTableMode relMode,
                       std::span<const int16_t> kept, int lastKept, bool release) {
  TCvdServices& services = session.Services();
  TCvdTableRelation* table = session.TableOf(handle);
  if (table == nullptr) return -kErrDeleteFailed;
  if ((table->AccessMode() & kamExclusive) == 0) return -kErrTableInUse;
  const std::vector<std::string> files = TableFiles(*table);
  std::vector<std::string> relationTables;
  if (relMode != TCvdRelationTableMode::None) {
    const std::string directory = DirectoryOf(table->FileName());
    for (int c = 1; c <= table->ColumnCount(); ++c) {
      if (table->ColumnType(c) != ctRelation) continue;
      if (relMode == TCvdRelationTableMode::AllButKept) {
        const auto last = kept.begin() + std::clamp<ptrdiff_t>(lastKept + 1, 0, kept.size());
        if (std::find(kept.begin(), last, c) != last) continue;
      }
      std::string relFile;
      table->RelationTableFileName(table->GetColumnDef(c).Name(), relFile);
      relationTables.push_back(directory + relFile);
    }
  }
  const std::string directory = DirectoryOf(table->FileName());
  table->SetTemporary(false);
  if (const int16_t r = session.CloseRelation(handle, true, release); r < 0) return r;
  ThvFileSystem* fileSystem = services.FileSystemForPath(directory);
  int16_t result = 0;
  for (const std::string& file : files) {
    if (fileSystem == nullptr || !fileSystem->FileExists(file)) continue;
    if (!fileSystem->DeleteFile(file)) result = Fail(services, kErrDeleteFailed, file);
  }
  for (const std::string& relationTable : relationTables) {
    const int16_t r = DeleteTable(session, relationTable, u"", TCvdRelationTableMode::None, {}, -1);
    if (r < 0) result = r;
  }
  return result;
}

int16_t DeleteTable(TCvdLocalSession& session, std::string_view name, std::u16string_view password,
                    TCvdRelationTableMode relMode, std::span<const int16_t> kept, int lastKept) {
  TCvdServices& services = session.Services();
  int16_t h = session.FindRelation(name);
  if (h > 0 && (session.GetRelation(h)->AccessMode() & kamExclusive) == 0) {
    if (const int16_t r = session.CloseRelation(h, true, true); r < 0) return r;
    h = 0;
  }
  if (h < 1) {
    // The table may be bound to another language driver than the one
    // loaded; whatever the open answers, the session's driver comes back.
    const std::string driver = services.DriverName();
    services.UnloadLanguageDriver();
    h = session.OpenTableRelation(TableFileName(name), password, kTableModeForRemoval, true, true,
                                  true);
    services.UnloadLanguageDriver();
    if (driver != "*") services.SetLanguageDriver(driver);
    if (h < 0) return h;
  }
  TCvdTableRelation* table = session.TableOf(h);
  const std::string tableName = table != nullptr ? table->Name() : std::string();
  const std::string dataFile = table != nullptr ? table->FileName() : std::string();
  const int16_t result = DropTableFiles(session, h, relMode, kept, lastKept, true);
  // The entry goes once the table is gone: a drop that could not even close
  // the table leaves it listed.
  ThvFileSystem* files = services.FileSystemForPath(DirectoryOf(dataFile));
  if (table != nullptr && (files == nullptr || !files->FileExists(dataFile)))
    RemoveFromCatalog(session, tableName);
  return result;
}

// ---- renaming ---------------------------------------------------------------------

int16_t RenameTable(TCvdLocalSession& session, std::string_view oldName, std::string_view newName,
                    std::u16string_view password) {
  TCvdServices& services = session.Services();
  if (session.FindRelation(BareName(newName)) > 0)
    return Fail(services, kErrTableAlreadyOpen, newName);
  int16_t h = session.FindRelation(oldName);
  uint16_t reopenMode = 0;
  bool reopen = false;
  if (h > 0 && (session.GetRelation(h)->AccessMode() & kamExclusive) == 0) {
    reopenMode = session.GetRelation(h)->AccessMode();
    reopen = true;
    if (const int16_t r = session.CloseRelation(h, true, true); r < 0) return r;
    h = 0;
  }
  if (h < 1) {
    h = session.OpenTableRelation(TableFileName(oldName), password, kTableModeForRemoval, true,
                                  false, true);
    if (h < 0) return h;
  }
  TCvdTableRelation* table = session.TableOf(h);
  int16_t result = table == nullptr ? Fail(services, kErrDeleteFailed, oldName) : 0;
  const std::string formerName = table != nullptr ? table->Name() : std::string();
  if (result == 0) result = table->Flush(true);
  if (result == 0) result = table->RenameTable(BareName(newName));
  if (result == 0) UpdateCatalogName(session, formerName, BareName(newName));
  const std::string renamed = table != nullptr ? table->FileName() : std::string();
  const int16_t closed = session.CloseRelation(h, true, true);
  if (result == 0) result = closed;
  if (reopen) {
    const int16_t r = session.OpenTableRelation(result == 0 ? renamed : TableFileName(oldName),
                                                password, reopenMode, true, false, false);
    if (result == 0 && r < 0) result = r;
  }
  return result;
}

}  // namespace cvd
