// Databases of a local session: creating, opening and closing them, the
// control file that marks a directory database, the catalog tables, the
// share of the page cache and the unlock thread.
//
// A database is a directory that holds the table files, or one compound
// file that holds them all. DatabasePath classifies as follows:
//   an existing compound file        -> compound-file database
//   another existing file            -> the directory that holds it (the
//                                       control file stands for it)
//   an existing directory, or ""     -> directory database
//   anything else                    -> error 37, nothing set up
//
// Lifecycle: session without database -> OpenDatabase -> open (the
// services hold the database file system; the unlock thread runs; the cache
// limit is raised) -> CloseDatabase -> session without database. A failed
// open leaves the session without database. CreateDatabase needs a session
// without database; with a catalog it opens and closes the new database
// itself.
//
// The operations take the session: the session object lives in the layer
// below and knows nothing of how databases are opened; what the open sets
// up beyond the services stays with the session as its ICvdOpenDatabase.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session/core/local_session.h"
#include "engine/storage/record/definition_records.h"

namespace cvd {

class TCvdCoder;
class TCvdSolver;

inline constexpr std::string_view kSysUserTables = "sys_UserTables";
inline constexpr std::string_view kSysUserColumns = "sys_UserColumns";
inline constexpr std::string_view kSysUserReferentialConstraints = "sys_UserReferentialConstraints";

// The control file's whole content: 58 bytes, no terminator, no line end.
inline constexpr std::string_view kControlFileText =
    "CorvoDB database control file for directory-based database";
static_assert(kControlFileText.size() == 58);
// The extension of control files and of compound files created without one.
inline constexpr std::string_view kDatabaseExtension = ".cvdd";

inline constexpr int kCompoundDatabase = 1;
inline constexpr int32_t kUserTablesCapacity = 1000;
inline constexpr int32_t kUserColumnsCapacity = 10000;

// How an open gets the engine language's compiler and evaluator: a part of
// the session's engine, when the engine has one. Empty members (or no such
// part) fall back to the engine's language factory. AttachVariables runs
// once both exist: it gives the language variables the evaluator and
// creates the error object; empty, the runtime language's step does that
// for the language's own symbol store and interpreter (AttachRuntimeVariables).
struct TCvdDatabaseLanguage {
  std::function<std::unique_ptr<TCvdCoder>(TCvdLocalSession&)> CreateCoder;
  std::function<std::unique_ptr<TCvdSolver>(TCvdLocalSession&)> CreateSolver;
  std::function<void(TCvdLocalSession&)> AttachVariables;
};

// A column of a table the session makes for itself (catalog, views,
// check results); Text is the column's extra text (Enum values, ID text).
TCvdFieldSpec ColumnSpec(std::string name, uint16_t type, int32_t length = 0, uint8_t flags = 0,
                         std::string text = "");

// The control file of the directory Directory (an engine name): the
// directory's last name with its extension replaced by ".cvdd", inside it.
std::string ControlFileName(std::string_view directory);

// Kind 1 a compound file (".cvdd" added when the path has none), else a
// directory with all missing parents. 0, or -54 when the place exists
// already (compound) or cannot be made; with WithCatalog the new database
// is opened, given its two catalog tables and closed again, and the first
// failure of that is answered. Throws ECvdEngine (general error) when the
// session has a database open.
int16_t CreateDatabase(TCvdLocalSession& session, int kind, std::string path, bool withCatalog,
                       uint8_t encryption, std::u16string_view key);
// Opens the database of session.DatabasePath with the session's Password,
// Exclusive, ReadOnly, WriteThrough, NoChangeCheck and CacheSizeKB: 0, -37
// for a place that is no database or a compound file that cannot be
// opened, or the catalog's failure.
int16_t OpenDatabase(TCvdLocalSession& session);
// Stops the unlock thread, closes every relation, gives the cache share
// and the file systems back and frees the language's objects: 0. A session
// without database is left as it is.
int16_t CloseDatabase(TCvdLocalSession& session);

// The full name of a table's file (".dat" added when the name has none).
std::string ExpandTablePath(TCvdLocalSession& session, std::string_view name);
bool TableFileExists(TCvdLocalSession& session, std::string_view name);
// With catalog the names in sys_UserTables, else every ".dat" and ".rel"
// file of the database as a table name.
void ListTables(TCvdLocalSession& session, std::vector<std::string>& list);
// Opens every table of ListTables that is not open yet; failures are
// skipped.
void OpenAllTables(TCvdLocalSession& session);

// ---- catalog upkeep (with catalog; without, each does nothing) --------------
// Opens the table and, unless it is a catalog table or listed already,
// enters it and its columns into the catalog. The handle or the open's
// error. The key goes into the catalog only when the catalog itself is
// enciphered: a catalog in clear would give every table's key away. The
// file name goes in relative to the database directory when the table lies
// inside it (a copy of the directory then opens its own tables), absolute
// when it lies elsewhere; the open reads older absolute names back as
// database.cpp explains (CatalogTableFile).
int16_t OpenAndRegisterTable(TCvdLocalSession& session, std::string_view name,
                             std::u16string_view password, uint16_t accessMode);
void RemoveFromCatalog(TCvdLocalSession& session, std::string_view tableName);
void UpdateCatalogName(TCvdLocalSession& session, std::string_view oldName,
                       std::string_view newName);

// ---- views of a database without catalog ------------------------------------
// sys_UserTables, sys_UserColumns or sys_UserReferentialConstraints built
// as a temporary table from the database's contents: its handle or a
// negated error (37 recorded for another "sys_" name).
int16_t OpenSystemView(TCvdLocalSession& session, std::string_view name);
// Closes the views that exist: sys_UserReferentialConstraints always, the
// other two only without catalog.
void InvalidateSystemViews(TCvdLocalSession& session);

}  // namespace cvd
