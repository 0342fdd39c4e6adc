// Creating, dropping and renaming the tables of a local session: table
// files from column definition records, the relation tables of Relation
// columns, temporary tables, tables shaped like an open relation.
//
// These are operations of the local session that live above it: each one
// takes the session first and keeps the session's own name for it.
//
// Names: a table name without extension is its data file (".dat"); a name
// without directory lives in the database. A Relation column named C of a
// table keeps its pairs in the relation table "C.rel" (C cut to 8
// characters below level 2) beside its owner, with two Link columns:
// "O-" + owner (pointing at the owner) and "R-" + target (pointing at the
// related table; the target "@" is the owner itself).
//
// Results: 0 (or a handle) on success, else a negated engine error code
// that is also recorded in the session's services.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/fulltext/keyword_links.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/relation/relation.h"

namespace cvd {

class TCvdLocalSession;
class TCvdNamedDefs;
class TCvdTableRelation;

// Access modes of the table operations.
inline constexpr uint16_t kTableModeAllRights = kamRights;
inline constexpr uint16_t kTableModeExclusive = kamRights | kamExclusive;
inline constexpr uint16_t kTableModeTemporary = kamInsert | kamRestructure | kamExclusive;
// Everything but the no-lock-file bit: a table opened to be dropped or
// renamed.
inline constexpr uint16_t kTableModeForRemoval = 0xFFFF & ~kamNoLockFile;
// Encryption method 1: the table is not enciphered.
inline constexpr uint8_t kNoEncryption = 1;
inline constexpr int kMaxRelationColumns = 10;

// Which relation tables a drop takes along: none, all, all but the kept
// Relation columns.
enum class TCvdRelationTableMode : uint8_t { None = 0, All = 1, AllButKept = 2 };

// The data file name of a table name: ".dat" added when it has no
// extension.
std::string TableFileName(std::string_view name);

// Creates the files of a new table and leaves it closed. Level outside
// 1..5 means 5. Method 0 takes the database's encryption and default
// password, any other the given method and Key. Keys, Checks and
// ForeignKeys may be null. Previous, during a structure change, is the
// table being changed: relation tables it has already are kept, and new
// ones are named after it.
int16_t CreateTable(TCvdLocalSession& session, std::string_view name, std::string_view driver,
                    uint8_t method, std::u16string_view key, int level, uint32_t capacity,
                    std::span<const TCvdFieldSpec> columns, TCvdNamedDefs* keys,
                    const TCvdNamedDefs* checks, const TCvdNamedDefs* foreignKeys,
                    bool createRelationTables, TCvdTableRelation* previous);

// The relation table at Path between Owner and Related (bare table names);
// -72 when a file of that path exists.
int16_t CreateRelationTable(TCvdLocalSession& session, std::string_view owner,
                            std::string_view related, std::string_view path, int level,
                            std::string_view driver, uint32_t capacity);

// A level-5 table Base + "_" + 8 random lower-case letters in the session's
// private directory, created exclusively and opened temporary (closing it
// deletes its files): its handle, or a negated error (-60 when it cannot be
// opened).
int16_t CreateTempTable(TCvdLocalSession& session, std::string_view base,
                        std::span<const TCvdFieldSpec> columns);

// A new table Name with the columns of the open relation Handle (AutoInc
// columns start at AutoIncStart); Level below 1 is the relation's.
int16_t CreateTableLike(TCvdLocalSession& session, int handle, std::string_view name,
                        int32_t autoIncStart, int level);

// Drops a table and its catalog entry: a relation of that name open in
// shared mode is closed and the table opened exclusively; when that fails
// nothing is deleted. Kept: column numbers of Relation columns whose
// relation tables stay (entries 0..LastKept).
int16_t DeleteTable(TCvdLocalSession& session, std::string_view name, std::u16string_view password,
                    TCvdRelationTableMode relMode, std::span<const int16_t> kept, int lastKept);

// Deletes the files of the exclusively open table Handle after closing it
// (-155 not a table, -103 not exclusive); a file that cannot be deleted
// records 155 and the others are still tried.
int16_t DropTableFiles(TCvdLocalSession& session, int handle, TCvdRelationTableMode relMode,
                       std::span<const int16_t> kept, int lastKept, bool release);

// Renames a table's files (all or nothing) and its catalog entry; a table
// of the new name that is open gives -35.
int16_t RenameTable(TCvdLocalSession& session, std::string_view oldName, std::string_view newName,
                    std::u16string_view password);

// Builds the keyword links of the Relation column RelationColumn of the
// open table Handle over the columns of ColumnText, with the stop words of
// the text file StopWordFile (one a line; none when empty or missing)
// in place of those of Settings.
CvdFullText::TCreateLinksResult BuildFullTextIndex(TCvdLocalSession& session, int handle,
                                                   std::string_view relationColumn,
                                                   std::u16string_view columnText,
                                                   std::string_view stopWordFile,
                                                   CvdFullText::TKeywordLinkSettings settings);

// The files that make up the open table: data, memo, blob, index and
// full-text index files, and below level 2 the ".cin" side file.
std::vector<std::string> TableFiles(TCvdTableRelation& table);

}  // namespace cvd
