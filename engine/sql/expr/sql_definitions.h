// The two definition records of SQL data definition: a column definition
// (name, SQL data type, size, precision, extra text, nullability, DEFAULT
// expression) as CREATE TABLE and ALTER TABLE write it, and a CHECK
// constraint (a name and a search condition). Both turn into what table
// storage keeps: a column into the column record the table maker takes, a check into a
// check definition whose condition the dialect registry makes.
//
// Stored expression texts and the dialect they are read back in: storage
// reads a text beginning with "@" as native at every level, any other text
// as SQL from level 5 on and as native below. So a text is stored
//   level 5 and above   as SQL (its SQL text), read back as SQL;
//   levels 1 to 4       as its native translation, read back as native;
//   level 0 (unknown: ALTER TABLE without LEVEL)
//                       checks as SQL; defaults as "@" and the native
//                       translation, which reads as native at every level.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/expr/condition.h"
#include "engine/sql/syntax/vocabulary.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/record/definition_records.h"

namespace cvd {

class TCvdServices;

class TCvdSqlColumnDefinition {
 public:
  // Size and Precision 0, Extra empty, not nullable, no Default.
  TCvdSqlColumnDefinition(std::u16string name, TSqlDataType type);
  // All fields, Default as a deep copy.
  TCvdSqlColumnDefinition(const TCvdSqlColumnDefinition& source);
  TCvdSqlColumnDefinition& operator=(const TCvdSqlColumnDefinition&) = delete;
  ~TCvdSqlColumnDefinition();

  // Frees a previous Default.
  void SetDefault(std::unique_ptr<TCvdExpression> expression);

  // Fills Field one member at a time without clearing it first: name (at most 40
  // characters), column type, length or extra text by type, flags (32 when
  // Nullable, else 0) and, with a Default, the default text for a table of
  // Level (see the file comment; at most 255 characters). Without a
  // Default the default text stays as it was.
  void FillFieldSpec(TCvdFieldSpec& field, int level) const;

  // Same fields, Defaults equal as trees.
  bool Equals(const TCvdSqlColumnDefinition& other) const;

  std::u16string Name;
  // None for the new name of a RENAME.
  TSqlDataType DataType = TSqlDataType::None;
  // The length of CHAR, VARCHAR, WCHAR and VARWCHAR.
  int32_t Size = 0;
  // FLOAT (4 by default), TIME (3) and AUTOINC (1).
  int32_t Precision = 0;
  // The AUTOINC display text, the LINK or RELATION target, ENUM values «a,b».
  std::u16string Extra;
  // Unless NOT NULL; for AUTOINC it records UNIQUE.
  bool Nullable = false;
  std::unique_ptr<TCvdExpression> Default;
};

class TCvdSqlCheckConstraint {
 public:
  // No condition.
  explicit TCvdSqlCheckConstraint(std::u16string name) : Name(std::move(name)) {}

  void SetCondition(std::unique_ptr<TCvdSearchCondition> condition) {
    Condition = std::move(condition);
  }

  // The engine's check for a table of Level: the condition's SQL text in
  // dialect 1 below level 1 and from level 5 on, its native translation in
  // dialect 0 for levels 1 to 4; the condition object is the registered
  // dialect's (none when it is not registered). The caller owns the
  // result. Translation failures raise ECvdEngine.
  std::unique_ptr<TCvdCheckDef> CreateCheckDef(int level, TCvdServices* services) const;

  bool Equals(const TCvdSqlCheckConstraint& other) const;

  // Empty when no CONSTRAINT name was given.
  std::u16string Name;
  std::unique_ptr<TCvdSearchCondition> Condition;
};

}  // namespace cvd
