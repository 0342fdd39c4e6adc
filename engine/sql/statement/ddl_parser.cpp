// The data-definition productions of the statement parser.
//
// Divisions: shared productions (options, columns, constraints) · CREATE
// TABLE and ALTER TABLE · indexes, DROP and UPDATE INDEX.
#include "engine/sql/statement/ddl_parser.h"

#include <limits>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/sql/statement/definition_nodes.h"
#include "engine/sql/statement/statement_parser.h"
#include "platform/os/text_codec.h"

namespace cvd {

using K = TSqlTokenKind;

namespace {

bool IsIdentifierOrName(TSqlTokenKind kind) { return kind == K::Identifier || kind == K::Name; }

// True with the value when Text is a run of decimal digits within int32.
bool DecimalInteger(std::u16string_view text, int64_t& value) {
  // Ten digits is the width of 2147483647. Capping the length first keeps the sum at 9999999999 or
  // below, so it cannot overflow int64_t, but it also refuses longer runs padded with leading
  // zeros.
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  return value <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// ---- shared productions -------------------------------------------------------------

TSqlDefinitionProductions::TSqlDefinitionProductions(TSqlStatementParser& statements)
    : s_(statements), p_(statements.Lexer()) {}

// The range is tested after the text has proved to be a number. DecimalInteger takes no sign, so
// the low bound of -32768 that LEVEL passes admits nothing below 0, while its high bound turns
// 40000 away.
int32_t TSqlDefinitionProductions::TokenInteger(int32_t low, int32_t high) const {
  int64_t value = 0;
  if (!DecimalInteger(p_.TokenText(), value) || value < low || value > high) {
    p_.RaiseAtToken(kErrNotANumber, p_.TokenText());
  }
  return static_cast<int32_t>(value);
}

// The lenient counterpart of TokenInteger: 2.5 or 2147483648 raises nothing and yields the
// fallback. The column types use it for their precisions.
int32_t TSqlDefinitionProductions::TokenIntegerOr(int32_t fallback) const {
  int64_t value = 0;
  return DecimalInteger(p_.TokenText(), value) ? static_cast<int32_t>(value) : fallback;
}

void TSqlDefinitionProductions::RequireIdentifierOrName() const {
  if (!IsIdentifierOrName(p_.Token())) p_.UnexpectedToken(K::Identifier);
}

// Narrows each name and hands it to add before NextToken moves off its text. A comma commits the
// loop to another name, so an empty list or a trailing comma raises. The parentheses are left to
// the caller.
template <class Add>
void TSqlDefinitionProductions::ParseNameList(Add add) {
  for (;;) {
    RequireIdentifierOrName();
    add(os::WideToAnsi(p_.TokenText()));
    p_.NextToken();
    if (p_.Token() != K::Comma) return;
    p_.NextToken();
  }
}

// A continue goes on to the next option; the first token that opens none leaves the switch and
// then the loop, unread. An option written twice keeps its last value, and one left out keeps the
// caller's.
void TSqlDefinitionProductions::ParseTableOptions(TSqlTableOptions& options) {
  for (;;) {
    switch (p_.Token()) {
      case K::Level:
        p_.NextToken();
        p_.Check(K::Number);
        options.Level = static_cast<int16_t>(
            TokenInteger(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
        p_.NextToken();
        continue;
      case K::Language:
        p_.NextToken();
        p_.Check(K::String);
        options.Language = p_.TokenText();
        p_.NextToken();
        continue;
      case K::Password:
        p_.NextToken();
        p_.Check(K::String);
        options.Password = p_.TokenText();
        options.EncryptionNamed = true;
        p_.NextToken();
        continue;
      case K::Encryption: {
        p_.NextToken();
        if (p_.Token() != K::Identifier && p_.Token() != K::String) p_.UnexpectedToken(K::String);
        const auto method = SqlEncryptionFromName(p_.TokenText());
        if (!method) p_.UnknownIdentifier(p_.TokenText());
        options.Encryption = *method;
        options.EncryptionNamed = true;
        p_.NextToken();
        continue;
      }
      default: break;
    }
    break;
  }
  // This runs after the loop because the options may come in either order. It relies on the order
  // of the enumerators: temProtection and those after it need a password. The error names the
  // option that is missing.
  const bool needsPassword = options.Encryption >= TCvdEncryptionMethod::temProtection;
  if (needsPassword && options.Password.empty()) p_.UnexpectedToken(K::Password);
  if (!needsPassword && !options.Password.empty()) p_.UnexpectedToken(K::Encryption);
}

// The name is saved first because ParseColumnType moves on and returns a definition with an empty
// name. DEFAULT is looked for after the type has taken its NOT NULL, so «NOT NULL DEFAULT 5» is
// the order that reads in full.
std::unique_ptr<TCvdSqlColumnDefinition> TSqlDefinitionProductions::ParseColumnDefinition() {
  p_.CheckName();
  std::u16string name = p_.TokenText();
  p_.NextToken();
  std::unique_ptr<TCvdSqlColumnDefinition> column = ParseColumnType();
  column->Name = std::move(name);
  if (p_.Token() == K::Default) {
    p_.NextToken();
    column->SetDefault(s_.ParseExpression());
  }
  return column;
}

std::unique_ptr<TCvdSqlColumnDefinition> TSqlDefinitionProductions::ParseColumnType() {
  p_.Check(K::Identifier);
  const TSqlDataType type = SqlTypeFromName(p_.TokenText());
  if (type == TSqlDataType::None) p_.UnexpectedToken(K::DataType);
  p_.NextToken();
  auto column = std::make_unique<TCvdSqlColumnDefinition>(std::u16string(), type);
  switch (type) {
    // Without parentheses Precision is 1; (5) gives 5, ('x') stores x in Extra and keeps 1, and
    // ('x', 5) sets both. Empty parentheses raise, and a number beyond int32 falls back to 1.
    case TSqlDataType::AutoInc:
      column->Precision = 1;
      if (p_.Token() != K::LeftParen) break;
      p_.NextToken();
      if (p_.Token() != K::Number && p_.Token() != K::String) p_.UnexpectedToken(K::String);
      if (p_.Token() == K::String) {
        column->Extra = p_.TokenText();
        p_.NextToken();
        if (p_.Token() == K::Comma) {
          p_.NextToken();
          p_.Check(K::Number);
        }
      }
      if (p_.Token() != K::Number && p_.Token() != K::RightParen) p_.UnexpectedToken(K::Number);
      if (p_.Token() == K::Number) {
        column->Precision = TokenIntegerOr(1);
        p_.NextToken();
      }
      p_.Expect(K::RightParen);
      break;
    case TSqlDataType::Link:
    case TSqlDataType::Relation:
      p_.Expect(K::LeftParen);
      RequireIdentifierOrName();
      column->Extra = p_.TokenText();
      p_.NextToken();
      p_.Expect(K::RightParen);
      break;
    // The word PRECISION is optional and changes nothing. A number in parentheses is stored
    // without a range check at this point; text that is no integer, such as 2.5, gives 4 again.
    case TSqlDataType::Float:
      if (p_.Token() == K::Precision) p_.NextToken();
      column->Precision = 4;
      if (p_.Token() != K::LeftParen) break;
      p_.NextToken();
      p_.Check(K::Number);
      column->Precision = TokenIntegerOr(4);
      p_.NextToken();
      p_.Expect(K::RightParen);
      break;
    // The values are gathered into one text: (red, green) becomes red,green in Extra. The first
    // value finds Extra empty and so gets no separator.
    case TSqlDataType::Enum:
      p_.Expect(K::LeftParen);
      while (IsIdentifierOrName(p_.Token())) {
        if (!column->Extra.empty()) column->Extra += u',';
        column->Extra += p_.TokenText();
        p_.NextToken();
        if (p_.Token() == K::Comma) p_.NextToken();
      }
      p_.Expect(K::RightParen);
      break;
    case TSqlDataType::Char:
    case TSqlDataType::VarChar:
    case TSqlDataType::WChar:
    case TSqlDataType::VarWChar:
      p_.Expect(K::LeftParen);
      p_.Check(K::Number);
      column->Size = TokenInteger(0, std::numeric_limits<int32_t>::max());
      p_.NextToken();
      p_.Expect(K::RightParen);
      break;
    case TSqlDataType::Time: {
      column->Precision = 3;
      if (p_.Token() == K::Precision) p_.NextToken();
      if (p_.Token() != K::LeftParen) break;
      p_.NextToken();
      p_.Check(K::Number);
      const int32_t precision = TokenIntegerOr(0);
      // Values outside 2 to 4 are ignored instead of refused: (2) sets 2, while (6) leaves the 3
      // set above. The fallback of 0 ends at 3 in the same way.
      if (precision >= 2 && precision <= 4) column->Precision = precision;
      p_.NextToken();
      p_.Expect(K::RightParen);
      break;
    }
    default: break;
  }
  // An AutoInc column is set nullable here only when UNIQUE follows; the other types are nullable
  // unless NOT NULL follows. NOT is not read after AutoInc and stays the current token.
  if (type == TSqlDataType::AutoInc) {
    if (p_.Token() == K::Unique) {
      column->Nullable = true;
      p_.NextToken();
    }
  } else if (p_.Token() == K::Not) {
    p_.NextToken();
    p_.Expect(K::Null);
  } else {
    column->Nullable = true;
  }
  return column;
}

// PRIMARY must be followed by KEY while UNIQUE stands alone; the flag records which was written. A
// constraint without a name gets an empty one.
std::unique_ptr<TCvdCandidateKeyDef> TSqlDefinitionProductions::ParseKeyConstraint(
    const std::u16string& name) {
  bool primary = false;
  if (p_.Token() == K::Primary) {
    primary = true;
    p_.NextToken();
    p_.Expect(K::Key);
  } else if (p_.Token() == K::Unique) {
    p_.NextToken();
  } else {
    p_.UnexpectedToken(K::Primary);
  }
  auto key = std::make_unique<TCvdCandidateKeyDef>(os::WideToAnsi(name), "", primary);
  p_.Expect(K::LeftParen);
  ParseNameList([&](std::string column) { key->AddColumn(std::move(column)); });
  p_.Expect(K::RightParen);
  return key;
}

std::unique_ptr<TCvdSqlCheckConstraint> TSqlDefinitionProductions::ParseCheckConstraint(
    const std::u16string& name) {
  auto check = std::make_unique<TCvdSqlCheckConstraint>(name);
  p_.Expect(K::Check);
  p_.Expect(K::LeftParen);
  check->SetCondition(s_.ParseSearchCondition());
  p_.Expect(K::RightParen);
  return check;
}

// Both actions start as no action, so a key without ON clauses is complete. The referenced column
// list stays empty when it is left out. The parent's name is stored in 8-bit form and widened
// again when Prepare checks its place.
std::unique_ptr<TCvdEngineForeignKeyDef> TSqlDefinitionProductions::ParseForeignKey(
    const std::u16string& name) {
  auto key = std::make_unique<TCvdEngineForeignKeyDef>(os::WideToAnsi(name), "", "", "",
                                                       TCvdEngineForeignKeyDef::kNoAction,
                                                       TCvdEngineForeignKeyDef::kNoAction);
  p_.Expect(K::Foreign);
  p_.Expect(K::Key);
  p_.Expect(K::LeftParen);
  ParseNameList([&](std::string column) { key->AddColumn(std::move(column)); });
  p_.Expect(K::RightParen);
  p_.Expect(K::References);
  RequireIdentifierOrName();
  key->SetReferencedTable(os::WideToAnsi(p_.TokenText()));
  p_.NextToken();
  if (p_.Token() == K::LeftParen) {
    p_.NextToken();
    ParseNameList([&](std::string column) { key->AddReferencedColumn(std::move(column)); });
    p_.Expect(K::RightParen);
  }
  // The ON clauses may come in either order. A second clause for the same event replaces the
  // first: ON DELETE CASCADE ON DELETE NO ACTION ends as no action.
  while (p_.Token() == K::On) {
    p_.NextToken();
    bool onDelete = false;
    if (p_.Token() == K::Delete) {
      onDelete = true;
    } else if (p_.Token() != K::Update) {
      p_.UnexpectedToken(K::Delete);
    }
    p_.NextToken();
    uint8_t action = TCvdEngineForeignKeyDef::kNoAction;
    if (p_.Token() == K::Cascade) {
      action = TCvdEngineForeignKeyDef::kCascade;
      p_.NextToken();
    } else if (p_.Token() == K::No) {
      p_.NextToken();
      p_.Expect(K::Action);
    } else {
      // SET NULL and SET DEFAULT are refused here, where they are written.
      p_.UnexpectedToken(K::Cascade);
    }
    if (onDelete) {
      key->SetOnDelete(action);
    } else {
      key->SetOnUpdate(action);
    }
  }
  return key;
}

// An empty result stands for an absent keyword, since CONSTRAINT without a name token raises.
// ParseCreateTable picks its error by this.
std::u16string TSqlDefinitionProductions::ParseConstraintName() {
  if (p_.Token() != K::Constraint) return {};
  p_.NextToken();
  RequireIdentifierOrName();
  std::u16string name = p_.TokenText();
  p_.NextToken();
  return name;
}

// ---- CREATE TABLE and ALTER TABLE ---------------------------------------------------

std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseCreateTable() {
  TSqlDefinitionProductions d(*this);
  auto node = std::make_unique<TCvdSqlCreateTableCommand>(context_);
  node->TableName = ParseTableName();
  TSqlTableOptions options;
  options.Level = 4;
  options.Encryption = TCvdEncryptionMethod::temDefault;
  d.ParseTableOptions(options);
  node->Level = options.Level;
  node->Language = std::move(options.Language);
  node->Encryption = options.Encryption;
  node->Password = std::move(options.Password);
  p_.Expect(K::LeftParen);
  while (p_.Token() != K::RightParen) {
    if (IsIdentifierOrName(p_.Token())) {
      node->AddColumn(d.ParseColumnDefinition());
    } else {
      const std::u16string name = d.ParseConstraintName();
      // When no constraint follows, the error depends on what was read: after «CONSTRAINT name» a
      // constraint keyword was due, otherwise a column name could have stood here.
      if (!d.ParseConstraintInto(*node, name)) {
        p_.UnexpectedToken(name.empty() ? K::Identifier : K::Primary);
      }
    }
    if (p_.Token() == K::RightParen) break;
    p_.Expect(K::Comma);
  }
  p_.Expect(K::RightParen);
  return node;
}

// Reads the table options, then alterations separated by commas. A column change is stored as an
// old name and a definition, from which GetChangeKind tells the kind: ADD has an empty old name,
// DROP a null definition, RENAME a definition of type None, and MODIFY both parts with a real
// type.
std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseAlterTable() {
  TSqlDefinitionProductions d(*this);
  auto node = std::make_unique<TCvdSqlAlterTableCommand>(context_);
  node->TableName = p_.TokenText();
  p_.NextToken();
  TSqlTableOptions options;
  d.ParseTableOptions(options);
  node->Level = options.Level;
  node->Encryption = options.Encryption;
  node->Password = std::move(options.Password);
  node->Language = std::move(options.Language);
  // The method alone cannot show whether the statement wrote it, because temNone is also the
  // starting value; the flag tells the two cases apart.
  node->KeepEncryption = !options.EncryptionNamed;
  // Each alteration ends at its own last token, so a statement that
  // follows after ";" is read as the next statement.
  for (;;) {
    switch (p_.Token()) {
      case K::Add: {
        p_.NextToken();
        const std::u16string name = d.ParseConstraintName();
        if (p_.Token() == K::Column) p_.NextToken();
        if (d.ParseConstraintInto(*node, name)) break;
        if (!IsIdentifierOrName(p_.Token())) p_.UnexpectedToken(K::Identifier);
        node->AddChange(std::u16string(), d.ParseColumnDefinition());
        break;
      }
      case K::Drop:
        p_.NextToken();
        if (p_.Token() == K::Constraint) {
          p_.NextToken();
          if (!IsIdentifierOrName(p_.Token())) p_.UnexpectedToken(K::Identifier);
          node->AddDroppedConstraint(p_.TokenText());
          p_.NextToken();
          break;
        }
        if (p_.Token() == K::Column) p_.NextToken();
        p_.CheckName();
        node->AddChange(p_.TokenText(), nullptr);
        p_.NextToken();
        break;
      case K::Modify: {
        p_.NextToken();
        if (p_.Token() == K::Column) p_.NextToken();
        p_.CheckName();
        // The name is copied but not consumed, so ParseColumnDefinition reads it again as the new
        // name: MODIFY a gives the old name a and a definition named a. A NextToken here would
        // make the type pass for the name.
        std::u16string oldName = p_.TokenText();
        node->AddChange(std::move(oldName), d.ParseColumnDefinition());
        break;
      }
      case K::Rename: {
        p_.NextToken();
        if (p_.Token() == K::Column) p_.NextToken();
        p_.CheckName();
        std::u16string oldName = p_.TokenText();
        p_.NextToken();
        p_.Expect(K::To);
        p_.CheckName();
        // RENAME a TO b stores a as the old name and a definition that holds just b. Type None
        // marks the rename; ParseColumnType raises on None, so a MODIFY cannot look like one.
        node->AddChange(std::move(oldName),
                        std::make_unique<TCvdSqlColumnDefinition>(p_.TokenText(), TSqlDataType::None));
        p_.NextToken();
        break;
      }
      default: return node;
    }
    if (p_.Token() != K::Comma) return node;
    p_.NextToken();
  }
}

// ---- indexes, DROP and UPDATE INDEX -------------------------------------------------

namespace {

// «index ON table (» of both CREATE INDEX forms.
void ParseIndexHead(TSqlParser& p, std::u16string& index, std::u16string& table) {
  // Fills the fields of the caller's node directly and stops on the first token inside the
  // parenthesis, where the column loops begin.
  p.CheckName();
  index = p.TokenText();
  p.NextToken();
  p.Expect(K::On);
  p.CheckName();
  table = p.TokenText();
  p.NextToken();
  p.Expect(K::LeftParen);
}

}  // namespace

std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseCreateFulltextIndex() {
  auto node = std::make_unique<TCvdSqlCreateFulltextIndexCommand>(context_);
  ParseIndexHead(p_, node->IndexName, node->TableName);
  while (p_.Token() == K::Identifier) {
    node->Columns.push_back(p_.TokenText());
    p_.NextToken();
    if (p_.Token() != K::Comma) break;
    p_.NextToken();
  }
  p_.Expect(K::RightParen);
  p_.Expect(K::Dictionary);
  p_.Check(K::Identifier);
  node->DictionaryName = p_.TokenText();
  p_.NextToken();
  // Each word sets its own flag but their order is fixed: CREATE UPDATE sets both, while UPDATE
  // CREATE leaves CREATE unread.
  if (p_.Token() == K::Create) {
    node->CreateDictionary = true;
    p_.NextToken();
  }
  if (p_.Token() == K::Update) {
    node->UpdateDictionary = true;
    p_.NextToken();
  }
  return node;
}

std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseCreateIndex(bool unique) {
  auto node = std::make_unique<TCvdSqlCreateIndexCommand>(context_);
  node->Unique = unique;
  ParseIndexHead(p_, node->IndexName, node->TableName);
  // The loop goes on while the token is one of the three kinds that may open a sort specification;
  // at the first other token the closing parenthesis is due.
  while (p_.Token() == K::Identifier || p_.Token() == K::Name || p_.Token() == K::String) {
    node->AddSortSpecification(ParseSortSpecification());
    if (p_.Token() == K::Comma) p_.NextToken();
  }
  p_.Expect(K::RightParen);
  return node;
}

// DROP TABLE returns early and leaves IndexName empty. The index forms need «table.index», and
// which of the two keywords was written is not kept in the node.
std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseDrop() {
  auto node = std::make_unique<TCvdSqlDropCommand>(context_);
  if (p_.Token() == K::Table) {
    p_.NextToken();
    node->TableName = ParseTableName();
    return node;
  }
  // DROP INDEX and DROP FULLTEXTINDEX build the same node.
  if (p_.Token() != K::Index && p_.Token() != K::FulltextIndex) p_.UnexpectedToken(K::Table);
  p_.NextToken();
  node->TableName = ParseTableName();
  p_.Expect(K::Dot);
  p_.CheckName();
  node->IndexName = p_.TokenText();
  p_.NextToken();
  return node;
}

std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseUpdateIndex() {
  auto node = std::make_unique<TCvdSqlUpdateIndexCommand>(context_);
  // The kind has to be taken before NextToken consumes it; the caller leaves the parser on this
  // word.
  node->Fulltext = p_.Token() == K::FulltextIndex;
  p_.NextToken();
  node->TableName = ParseTableName();
  p_.Expect(K::Dot);
  // An asterisk skips the name check and is stored as a literal, so «t.*» gives the table t and
  // the index name *.
  if (p_.Token() != K::Asterisk) p_.CheckName();
  node->IndexName = p_.Token() == K::Asterisk ? std::u16string(u"*") : p_.TokenText();
  p_.NextToken();
  return node;
}

}  // namespace cvd
