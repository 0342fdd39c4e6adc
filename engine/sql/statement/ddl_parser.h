// The shared productions of the data-definition statements: table options,
// column definitions and types, and the PRIMARY KEY, UNIQUE, CHECK and
// FOREIGN KEY constraints. The statement productions themselves
// (TSqlStatementParser::ParseCreateTable and the others) live in
// ddl_parser.cpp and call these.
//
// Every production starts on its first token and leaves the parser on the
// token after it; a grammar error raises ESqlParser at the first token that
// does not fit and frees what was built. Integer texts (LEVEL, the length
// of the character types) that are no decimal integer of the field's range
// raise code 46 at their token.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/crypto/table_encryption.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/sql/expr/sql_definitions.h"
#include "engine/sql/syntax/lexer.h"

namespace cvd {

class TSqlStatementParser;

// The four table options as read; the caller sets the starting values.
struct TSqlTableOptions {
  int16_t Level = 0;
  TCvdEncryptionMethod Encryption = TCvdEncryptionMethod::temNone;
  std::u16string Password;
  std::u16string Language;
  // ENCRYPTION or PASSWORD was written.
  bool EncryptionNamed = false;
};

class TSqlDefinitionProductions {
 public:
  explicit TSqlDefinitionProductions(TSqlStatementParser& statements);

  // LEVEL, LANGUAGE, ENCRYPTION and PASSWORD in any order, then the check
  // that a password and a method that needs one come together.
  void ParseTableOptions(TSqlTableOptions& options);
  // Name, type, optional DEFAULT expression.
  std::unique_ptr<TCvdSqlColumnDefinition> ParseColumnDefinition();
  // A definition without name.
  std::unique_ptr<TCvdSqlColumnDefinition> ParseColumnType();
  std::unique_ptr<TCvdCandidateKeyDef> ParseKeyConstraint(const std::u16string& name);
  std::unique_ptr<TCvdSqlCheckConstraint> ParseCheckConstraint(const std::u16string& name);
  std::unique_ptr<TCvdEngineForeignKeyDef> ParseForeignKey(const std::u16string& name);
  // An optional «CONSTRAINT name»: the name, empty when none.
  std::u16string ParseConstraintName();
  // A constraint that starts at the current token (CHECK, FOREIGN, PRIMARY
  // or UNIQUE) added to the node's lists; false for any other token.
  template <class Node>
  bool ParseConstraintInto(Node& node, const std::u16string& name);

 private:
  // The current token as a decimal integer in Low..High; code 46 at the
  // token otherwise.
  int32_t TokenInteger(int32_t low, int32_t high) const;
  // The current token's value when it is a decimal integer, else Fallback.
  int32_t TokenIntegerOr(int32_t fallback) const;
  // Identifiers or names separated by ",", each an 8-bit column name.
  template <class Add>
  void ParseNameList(Add add);
  void RequireIdentifierOrName() const;

  TSqlStatementParser& s_;
  TSqlParser& p_;
};

template <class Node>
bool TSqlDefinitionProductions::ParseConstraintInto(Node& node, const std::u16string& name) {
  switch (p_.Token()) {
    case TSqlTokenKind::Check: node.AddCheck(ParseCheckConstraint(name)); return true;
    case TSqlTokenKind::Foreign: node.AddForeignKey(ParseForeignKey(name)); return true;
    case TSqlTokenKind::Primary:
    case TSqlTokenKind::Unique: node.AddKey(ParseKeyConstraint(name)); return true;
    default: return false;
  }
}

}  // namespace cvd
