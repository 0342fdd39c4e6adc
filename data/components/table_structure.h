// Creating, restructuring, renaming, emptying and deleting engine tables
// and their indexes from the components' definitions.
//
// The definitions (TCvdFieldDefs, the platform's index definitions and
// check constraints, TCvdForeignKeyDefs, TCvdFulltextIndexDefs) and the
// table's properties become the engine's definition records; the engine
// does the work. The table component's own operations forward here, each
// with its table handle, its database and its definitions.
//
// Index names of the engine's own index files (".id", ".inr", ".in1" to
// ".in9") and names beginning with "sys_", in any case, are never created.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/components/database.h"
#include "data/components/field_defs.h"
#include "engine/session/api/api_records.h"
#include "engine/storage/record/definition_records.h"
#include "platform/db/field_defs.h"

namespace cvd::data {

class TCvdDataSet;

struct TCvdTableProperties {
  std::string TableName;
  int TableLevel = 5;
  std::string LangDriver;
  TCvdEncryptionMethod EncryptionMethod = TCvdEncryptionMethod::temNone;
  std::uint32_t Capacity = 0;
  std::u16string Password;
};

// The definitions a table is built from.
struct TCvdTableDefinitions {
  TCvdFieldDefs* Fields = nullptr;
  db::TIndexDefs* Indexes = nullptr;
  db::TCheckConstraints* Checks = nullptr;
  TCvdForeignKeyDefs* ForeignKeys = nullptr;
  TCvdFulltextIndexDefs* FulltextIndexes = nullptr;
};

// The engine records of a table, each array of whole records.
struct TCvdTableSpecs {
  std::array<std::uint8_t, kTableInfoRecordSize> Info{};
  std::vector<std::uint8_t> Fields, Keys, Checks, Rules;
  int FieldCount = 0, KeyCount = 0, CheckCount = 0, RuleCount = 0;
};

// An AutoInc column's field list in the engine's form: "(" ... stays; else
// each ';' item not starting with "$" becomes "${name}" plus anything from
// its ':' on, joined by ','.
std::string FieldListToEngine(const std::string& text);
// The engine's key text of an index: "(expression)" with ixExpression,
// else "${a},-${b}" with '-' for the fields named in DescFields.
std::string IndexDescription(const std::string& fields, std::uint32_t options, const std::string& descFields);
bool IsIgnoredIndexName(const std::string& name);

TCvdFieldSpec BuildFieldSpec(TCvdFieldDef& def);
std::vector<TCvdIntegrityRuleSpec> BuildIntegritySpec(TCvdForeignKeyDefs& foreignKeys);
TCvdTableSpecs BuildTableSpecs(const TCvdTableProperties& table, const TCvdTableDefinitions& defs);

// Creates the table (the database connected); indexes and full-text
// indexes follow on a table handle opened for them and closed again.
// ResolveIndexName, when given, turns an index name into the engine's.
void CreateTable(TCvdDatabase& database, const TCvdTableProperties& table, const TCvdTableDefinitions& defs,
                 TCvdDataSet* progress = nullptr,
                 const std::function<std::string(const std::string&)>& resolveIndexName = {});
// Restructures the table of TableHandle; the caller has closed its cursor
// and reopens it afterwards.
void RestructureTable(std::int32_t tableHandle, std::int32_t session, const TCvdTableProperties& table,
                      const TCvdTableDefinitions& defs, TCvdDataSet* progress = nullptr);
void DeleteTable(TCvdDatabase& database, const std::string& tableName, const std::u16string& password);
// NewName may not name a directory.
void RenameTable(TCvdDatabase& database, const std::string& tableName, const std::string& newName,
                 const std::u16string& password);
// Deletes every record of DataSet's table; the data set stands on its
// (empty) first position afterwards.
void EmptyTable(TCvdDataSet& dataSet, const std::string& tableName);

// ResolvedName is what the engine gets; Name is what messages show.
void DoAddIndex(std::int32_t tableHandle, std::int32_t session, const std::string& name, const std::string& resolvedName,
                const std::string& fields, const std::string& descFields, std::uint32_t options, std::uint32_t capacity);
void DeleteIndex(std::int32_t tableHandle, std::int32_t session, const std::string& name,
                 const std::string& resolvedName);
void RegenerateIndex(std::int32_t tableHandle, std::int32_t session, const std::string& name,
                     TCvdDataSet* progress = nullptr);
void CreateFulltextIndex(std::int32_t tableHandle, std::int32_t session, const std::string& name,
                         const std::string& fields, const std::string& dictionary, TCvdDataSet* progress = nullptr);
// The build description of a keyword index below level 4.
TCvdFullTextSpec KeywordIndexSpec(const std::string& fullTextBaseName, const std::string& fields,
                                  const std::string& relationField, std::int32_t upperLimit,
                                  const std::string& stopWordFile);
// FullTextTableName: the keyword table's TableName, for the message.
void CreateKeywordIndex(std::int32_t tableHandle, std::int32_t session, const TCvdFullTextSpec& description,
                        const std::string& fullTextTableName, TCvdDataSet* progress = nullptr);

}  // namespace cvd::data
