// The data-definition statements: every statement form and its node, the
// syntax errors with their places and texts, the column records and
// index texts the definition commands read, and a round trip of random
// statements through a writer of their SQL text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/sql/statement/ddl_parser.h"
#include "engine/sql/statement/definition_nodes.h"
#include "engine/sql/statement/statement_parser.h"
#include "engine/storage/access/db_context.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

// Parses a text that must hold exactly one statement, without a session. A count other than one is
// reported but does not stop the test; for an empty result the caller gets null, so callers check
// before they dereference. ESqlParser is not caught here and reaches the caller, which the
// ASSERT_NO_THROW in the round trip depends on.
std::unique_ptr<TCvdSqlCommand> DdlParse(std::u16string_view text) {
  auto commands = ParseSqlStatements(std::u16string(text), nullptr);
  EXPECT_EQ(commands.size(), 1u) << os::WideToUtf8(text);
  return commands.empty() ? nullptr : std::move(commands.front());
}

// Parses one statement and hands it over as the node type T. The cast is checked while the base
// pointer still owns the node: on a mismatch the caller gets null and the node is freed on return.
// A null command also ends there, as a dynamic_cast of null gives null.
template <class T>
std::unique_ptr<T> DdlParseAs(std::u16string_view text) {
  std::unique_ptr<TCvdSqlCommand> command = DdlParse(text);
  auto* node = dynamic_cast<T*>(command.get());
  EXPECT_NE(node, nullptr) << os::WideToUtf8(text);
  if (node == nullptr) return nullptr;
  // Ownership moves only once the cast has succeeded. Without the release, both smart pointers
  // would delete the same node.
  command.release();
  return std::unique_ptr<T>(node);
}

// Key definitions keep their column names as narrow strings, unlike the UTF-16 names on the
// statement nodes, so the expected lists are built from std::string.
std::vector<std::string> DdlKeyColumns(const TCvdNamedDefs& defs, int i) {
  return defs.ItemAs<TCvdCandidateKeyDef>(i).Columns();
}

// ---- statement forms ------------------------------------------------------------------

TEST(DdlParser, CreateTableReadsOptionsColumnsAndConstraints) {
  // One statement with each table option, a nullable and a non-nullable column and the four
  // constraint kinds, so that the checks below show which list of the node each part lands in.
  auto t = DdlParseAs<TCvdSqlCreateTableCommand>(
      u"CREATE TABLE t LEVEL 5 ENCRYPTION AES PASSWORD 'geheim' LANGUAGE 'de'"
      u" (a INTEGER NOT NULL, b VARCHAR(20) DEFAULT 'n', PRIMARY KEY (a),"
      u" CONSTRAINT u1 UNIQUE (a, b), CHECK (a > 0),"
      u" CONSTRAINT fk FOREIGN KEY (a) REFERENCES p (id) ON DELETE CASCADE ON UPDATE NO ACTION)");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->TableName, u"t");
  EXPECT_EQ(t->Level, 5);
  EXPECT_EQ(t->Encryption, TCvdEncryptionMethod::temRijndael);
  EXPECT_EQ(t->Password, u"geheim");
  EXPECT_EQ(t->Language, u"de");
  // The text names no capacity: 1000000 is what a CREATE TABLE node carries by itself. An ALTER
  // TABLE node carries 0 in the same place.
  EXPECT_EQ(t->Capacity, 1000000u);
  ASSERT_EQ(t->ColumnCount(), 2);
  EXPECT_EQ(t->Columns[0]->Name, u"a");
  EXPECT_FALSE(t->Columns[0]->Nullable);
  EXPECT_EQ(t->Columns[0]->Default, nullptr);
  EXPECT_EQ(t->Columns[1]->DataType, TSqlDataType::VarChar);
  EXPECT_EQ(t->Columns[1]->Size, 20);
  EXPECT_TRUE(t->Columns[1]->Nullable);
  ASSERT_NE(t->Columns[1]->Default, nullptr);
  // A default is held as an expression, not as a value, so its text still has the SQL quotes: 'n'
  // and not n.
  EXPECT_EQ(t->Columns[1]->Default->SqlText(), u"'n'");
  // Primary and unique keys share one list in the order of the text, told apart by Primary(). A
  // constraint written without CONSTRAINT has an empty name, as the primary key here and the check
  // further down show.
  ASSERT_EQ(t->Constraints.Keys.Count(), 2);
  EXPECT_TRUE(t->Constraints.Keys.ItemAs<TCvdCandidateKeyDef>(0).Primary());
  EXPECT_EQ(t->Constraints.Keys.Items(0)->Name(), "");
  EXPECT_EQ(DdlKeyColumns(t->Constraints.Keys, 0), std::vector<std::string>{"a"});
  EXPECT_FALSE(t->Constraints.Keys.ItemAs<TCvdCandidateKeyDef>(1).Primary());
  EXPECT_EQ(t->Constraints.Keys.Items(1)->Name(), "u1");
  EXPECT_EQ(DdlKeyColumns(t->Constraints.Keys, 1), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(t->CheckCount(), 1);
  EXPECT_EQ(t->Constraints.Checks[0]->Name, u"");
  EXPECT_EQ(t->Constraints.Checks[0]->Condition->SqlText(), u"a > 0");
  ASSERT_EQ(t->Constraints.ForeignKeys.Count(), 1);
  const auto& fk = t->Constraints.ForeignKeys.ItemAs<TCvdEngineForeignKeyDef>(0);
  EXPECT_EQ(fk.Name(), "fk");
  EXPECT_EQ(fk.Columns(), std::vector<std::string>{"a"});
  EXPECT_EQ(fk.ReferencedTable(), "p");
  EXPECT_EQ(fk.ReferencedColumns(), std::vector<std::string>{"id"});
  EXPECT_EQ(fk.OnDelete(), TCvdEngineForeignKeyDef::kCascade);
  EXPECT_EQ(fk.OnUpdate(), TCvdEngineForeignKeyDef::kNoAction);
  EXPECT_EQ(t->GetTableNames(), u"\"t\"");
  // The command gives no SQL text of its own, so the round trip at the end prints nodes through
  // TDdlWriter instead.
  EXPECT_EQ(t->SqlText(), u"");
}

TEST(DdlParser, OptionsAndColumnTypesTakeTheirValues) {
  // Each row gives the text after CREATE TABLE t and the values expected on the table and its
  // single column. Precision has several uses: TIME(5) comes out as 3 while TIME PRECISION (2)
  // stays 2, a bare FLOAT gets 4 and a bare AUTOINC gets 1. AUTOINC is nullable only with UNIQUE,
  // where the other types are nullable unless NOT NULL is written. Extra holds the text argument
  // without brackets, and ENUM values joined by commas without blanks.
  struct {
    const char16_t* Text;
    TCvdEncryptionMethod Encryption;
    TSqlDataType Type;
    int32_t Size;
    int32_t Precision;
    const char16_t* Extra;
    bool Nullable;
  } const cases[] = {
      {u"ENCRYPTION Protection PASSWORD 'x' (c INTEGER)", TCvdEncryptionMethod::temProtection,
       TSqlDataType::Integer, 0, 0, u"", true},
      {u"ENCRYPTION Fast PASSWORD 'x' (c INTEGER)", TCvdEncryptionMethod::temClassic,
       TSqlDataType::Integer, 0, 0, u"", true},
      {u"ENCRYPTION 'None' (c INTEGER)", TCvdEncryptionMethod::temNone, TSqlDataType::Integer, 0, 0,
       u"", true},
      {u"(c TIME(5))", TCvdEncryptionMethod::temDefault, TSqlDataType::Time, 0, 3, u"", true},
      {u"(c TIME PRECISION (2))", TCvdEncryptionMethod::temDefault, TSqlDataType::Time, 0, 2, u"",
       true},
      {u"(c FLOAT)", TCvdEncryptionMethod::temDefault, TSqlDataType::Float, 0, 4, u"", true},
      {u"(c DOUBLE PRECISION (8) NOT NULL)", TCvdEncryptionMethod::temDefault, TSqlDataType::Float,
       0, 8, u"", false},
      {u"(c AUTOINC('[Name]', 2) UNIQUE)", TCvdEncryptionMethod::temDefault,
       TSqlDataType::AutoInc, 0, 2, u"[Name]", true},
      {u"(c AUTOINC)", TCvdEncryptionMethod::temDefault, TSqlDataType::AutoInc, 0, 1, u"", false},
      {u"(c AUTOINC(7))", TCvdEncryptionMethod::temDefault, TSqlDataType::AutoInc, 0, 7, u"",
       false},
      {u"(c ENUM(rot, grün, blau))", TCvdEncryptionMethod::temDefault, TSqlDataType::Enum, 0, 0,
       u"rot,grün,blau", true},
      {u"(c LINK(Kunden))", TCvdEncryptionMethod::temDefault, TSqlDataType::Link, 0, 0, u"Kunden",
       true},
      {u"(c RELATION([Alte Kunden]))", TCvdEncryptionMethod::temDefault, TSqlDataType::Relation, 0,
       0, u"Alte Kunden", true},
      {u"(c WCHAR(3) NOT NULL)", TCvdEncryptionMethod::temDefault, TSqlDataType::WChar, 3, 0, u"",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os::WideToUtf8(c.Text));
    auto t = DdlParseAs<TCvdSqlCreateTableCommand>(u"CREATE TABLE t " + std::u16string(c.Text));
    ASSERT_NE(t, nullptr);
    // Fatal, because the next line indexes the first column.
    ASSERT_EQ(t->ColumnCount(), 1);
    const TCvdSqlColumnDefinition& d = *t->Columns[0];
    EXPECT_EQ(t->Encryption, c.Encryption);
    EXPECT_EQ(d.DataType, c.Type);
    EXPECT_EQ(d.Size, c.Size);
    EXPECT_EQ(d.Precision, c.Precision);
    EXPECT_EQ(d.Extra, c.Extra);
    EXPECT_EQ(d.Nullable, c.Nullable);
  }
}

TEST(DdlParser, AlterTableRecordsChangesInOrder) {
  // Nine clauses that mix column changes with constraint changes. Six concern columns and go into
  // the ordered change list; the added key, the added check and the dropped constraint go into
  // lists of their own. That is why ChangeCount is 6, with ADD COLUMN h at index 4 although it is
  // the seventh clause.
  auto a = DdlParseAs<TCvdSqlAlterTableCommand>(
      u"ALTER TABLE t ADD c INTEGER, DROP d, RENAME e TO f, MODIFY g VARCHAR(10) DEFAULT 'x',"
      u" ADD CONSTRAINT k PRIMARY KEY (c), DROP CONSTRAINT old, ADD COLUMN h DATE,"
      u" ADD CHECK (c > 1), DROP COLUMN i");
  ASSERT_NE(a, nullptr);
  // Zero stands for an ALTER TABLE without a LEVEL clause, and KeepEncryption says that no method
  // was named. The two must be read before Level and Encryption are taken as requests for a
  // change.
  EXPECT_EQ(a->Level, 0);
  EXPECT_TRUE(a->KeepEncryption);
  EXPECT_EQ(a->Capacity, 0u);
  // Fatal on purpose: the loop below indexes the expected array, which has six entries, with the
  // node's own count.
  ASSERT_EQ(a->ChangeCount(), 6);
  const struct {
    TSqlColumnChange Kind;
    const char16_t* Old;
    const char16_t* New;
  } expected[] = {{TSqlColumnChange::Add, u"", u"c"},       {TSqlColumnChange::Drop, u"d", u""},
                  {TSqlColumnChange::Rename, u"e", u"f"},   {TSqlColumnChange::Modify, u"g", u"g"},
                  {TSqlColumnChange::Add, u"", u"h"},       {TSqlColumnChange::Drop, u"i", u""}};
  // An added column has no old name and a dropped one has no new name. MODIFY keeps the column's
  // name, so it reports g on both sides, while RENAME is the kind whose two names differ.
  for (int i = 0; i < a->ChangeCount(); ++i) {
    EXPECT_EQ(a->GetChangeKind(i), expected[i].Kind) << i;
    EXPECT_EQ(a->GetOldName(i), expected[i].Old) << i;
    EXPECT_EQ(a->GetNewName(i), expected[i].New) << i;
  }
  EXPECT_EQ(a->GetNewDataType(0), TSqlDataType::Integer);
  // Index 2 is the RENAME, which carries no column definition, so its type reads as None and not
  // as the type of a neighbouring change.
  EXPECT_EQ(a->GetNewDataType(2), TSqlDataType::None);
  EXPECT_EQ(a->GetNewDataType(3), TSqlDataType::VarChar);
  ASSERT_EQ(a->DroppedConstraintCount(), 1);
  EXPECT_EQ(a->GetDroppedConstraint(0), u"old");
  EXPECT_EQ(a->Constraints.Keys.Items(0)->Name(), "k");
  EXPECT_EQ(a->CheckCount(), 1);

  // The options, and the table's method and password are kept unless named.
  auto b = DdlParseAs<TCvdSqlAlterTableCommand>(u"ALTER TABLE t LEVEL 5 DROP c");
  EXPECT_EQ(b->Level, 5);
  EXPECT_TRUE(b->KeepEncryption);
  auto c = DdlParseAs<TCvdSqlAlterTableCommand>(u"ALTER TABLE t ENCRYPTION None");
  // ENCRYPTION None counts as naming a method: the flag goes to false although the result is
  // temNone. The flag, not the method, tells "remove the encryption" from "leave it as it is". The
  // statement also shows that an option can stand alone, with no column change after it.
  EXPECT_FALSE(c->KeepEncryption);
  EXPECT_EQ(c->Encryption, TCvdEncryptionMethod::temNone);
  auto d = DdlParseAs<TCvdSqlAlterTableCommand>(u"ALTER TABLE t ENCRYPTION Blowfish PASSWORD 'p'");
  EXPECT_FALSE(d->KeepEncryption);
  EXPECT_EQ(d->Password, u"p");

  // Each alteration ends at its last token: a next statement follows.
  auto two = ParseSqlStatements(u"ALTER TABLE t DROP c; ALTER TABLE u RENAME a TO b; DROP TABLE v",
                                nullptr);
  ASSERT_EQ(two.size(), 3u);
  // The cast to a reference throws std::bad_cast if the second statement is another kind of node,
  // which fails the test. The new name b shows that RENAME stopped before the semicolon.
  EXPECT_EQ(dynamic_cast<TCvdSqlAlterTableCommand&>(*two[1]).GetNewName(0), u"b");
}

TEST(DdlParser, IndexDropAndUpdateStatements) {
  // The three columns cover DESC, no direction and ASC, and the last one is a name in single
  // quotes with a blank in it. In the index text a descending column gets a leading minus, while
  // ASC and no direction both give the plain braces.
  auto i = DdlParseAs<TCvdSqlCreateIndexCommand>(u"CREATE UNIQUE INDEX i ON t (a DESC, b, 'c d' ASC)");
  EXPECT_TRUE(i->Unique);
  EXPECT_EQ(i->IndexName, u"i");
  EXPECT_EQ(i->TableName, u"t");
  EXPECT_EQ(i->IndexFieldText(), u"-{a},{b},{c d}");
  EXPECT_EQ(DdlParseAs<TCvdSqlCreateIndexCommand>(u"CREATE INDEX i ON t (a)")->IndexFieldText(),
            u"{a}");
  EXPECT_FALSE(DdlParseAs<TCvdSqlCreateIndexCommand>(u"CREATE INDEX i ON t (a)")->Unique);

  // The words after the dictionary name are two separate flags. CREATE and UPDATE may both be
  // given, as here, or be left out, as in the next statement.
  auto f = DdlParseAs<TCvdSqlCreateFulltextIndexCommand>(
      u"CREATE FULLTEXTINDEX v ON t (Titel, Text) DICTIONARY Wort CREATE UPDATE");
  EXPECT_EQ(f->IndexName, u"v");
  EXPECT_EQ(f->Columns, (std::vector<std::u16string>{u"Titel", u"Text"}));
  EXPECT_EQ(f->DictionaryName, u"Wort");
  EXPECT_TRUE(f->CreateDictionary);
  EXPECT_TRUE(f->UpdateDictionary);
  // A full-text index accepts an empty column list. The random generator writes at least one
  // column, so this case is covered only here.
  auto g = DdlParseAs<TCvdSqlCreateFulltextIndexCommand>(u"CREATE FULLTEXTINDEX v ON t () DICTIONARY w");
  EXPECT_TRUE(g->Columns.empty());
  EXPECT_FALSE(g->CreateDictionary || g->UpdateDictionary);

  // Both spellings give equal nodes, so the node does not record which word was used. The writer
  // can therefore print DROP INDEX for either and still pass the comparison in the round trip.
  auto dropIndex = DdlParse(u"DROP INDEX t.idx");
  auto dropFulltext = DdlParse(u"DROP FULLTEXTINDEX t.idx");
  EXPECT_TRUE(dropIndex->Equals(*dropFulltext));
  EXPECT_TRUE(dynamic_cast<TCvdSqlDropCommand&>(*dropIndex).IsIndexDrop());
  auto dropTable = DdlParseAs<TCvdSqlDropCommand>(u"DROP TABLE t");
  EXPECT_FALSE(dropTable->IsIndexDrop());
  EXPECT_FALSE(dropTable->Equals(*dropIndex));

  // The star is stored as the index name itself, not as a flag, so code that reads IndexName has
  // to test for it.
  auto all = DdlParseAs<TCvdSqlUpdateIndexCommand>(u"UPDATE INDEX t.*");
  EXPECT_EQ(all->IndexName, u"*");
  EXPECT_FALSE(all->Fulltext);
  // Brackets keep the colon, the backslashes and the inner dot inside one table name. Only the dot
  // after the closing bracket parts the table from the index.
  auto one = DdlParseAs<TCvdSqlUpdateIndexCommand>(u"UPDATE FULLTEXTINDEX [C:\\db\\t.dat].v");
  EXPECT_EQ(one->TableName, u"C:\\db\\t.dat");
  EXPECT_EQ(one->IndexName, u"v");
  EXPECT_TRUE(one->Fulltext);
}

// ---- syntax errors ---------------------------------------------------------------------

struct TDdlErrorCase {
  const char16_t* Text;
  int Code;
  // Both places count from 1. In the first case LEVEL begins at column 28 of row 1; in the case
  // with a line break, SET stands at column 42 of row 2, counted from the start of that line.
  int32_t Row;
  int32_t Column;
  // The expected token's name (code 56) or the argument.
  const char16_t* Argument;
};

TEST(DdlParser, SyntaxErrorsNameTheirPlaceAndText) {
  // Where several words would fit, the error names just one of them: TABLE after CREATE or DROP,
  // PRIMARY after a constraint name, DELETE after ON. A number token of the wrong form or size,
  // such as 1.5 or 40000, gives kErrNotANumber with its text, while a token that is no number at
  // all gives kErrExpected. When the text ends too early the place is one past its last character:
  // "DROP INDEX t" has 12 characters and reports column 13.
  const TDdlErrorCase cases[] = {
      {u"CREATE TABLE t (a INTEGER) LEVEL 5", kErrExpected, 1, 28, u"<end of statement>"},
      {u"CREATE TABLE t ENCRYPTION Classic (a INTEGER)", kErrExpected, 1, 35, u"PASSWORD"},
      {u"CREATE TABLE t PASSWORD 'x' (a INTEGER)", kErrExpected, 1, 29, u"ENCRYPTION"},
      {u"CREATE TABLE t ENCRYPTION Twofish PASSWORD 'x' (a INTEGER)", kErrUnknownIdentifier, 1,
       27, u"Twofish"},
      {u"CREATE TABLE t (a INTEGER,\n  FOREIGN KEY (a) REFERENCES p ON DELETE SET NULL)",
       kErrExpected, 2, 42, u"CASCADE"},
      {u"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES p ON INSERT CASCADE)",
       kErrExpected, 1, 60, u"DELETE"},
      {u"CREATE TABLE t (CONSTRAINT c (a))", kErrExpected, 1, 30, u"PRIMARY"},
      {u"CREATE TABLE t (5)", kErrExpected, 1, 17, u"<identifier>"},
      {u"CREATE TABLE t (a NUMBERS)", kErrExpected, 1, 19, u"<data type>"},
      {u"CREATE TABLE t (a VARCHAR)", kErrExpected, 1, 26, u"("},
      {u"CREATE TABLE t (a VARCHAR(x))", kErrExpected, 1, 27, u"<number>"},
      {u"CREATE TABLE t (a VARCHAR(1.5))", kErrNotANumber, 1, 27, u"1.5"},
      {u"CREATE TABLE t (a CHAR(99999999999))", kErrNotANumber, 1, 24, u"99999999999"},
      {u"CREATE TABLE t LEVEL 4.0 (a INTEGER)", kErrNotANumber, 1, 22, u"4.0"},
      {u"CREATE TABLE t LEVEL 40000 (a INTEGER)", kErrNotANumber, 1, 22, u"40000"},
      {u"CREATE TABLE t LEVEL x (a INTEGER)", kErrExpected, 1, 22, u"<number>"},
      {u"CREATE TABLE t LANGUAGE de (a INTEGER)", kErrExpected, 1, 25, u"<string>"},
      {u"CREATE TABLE t (a ENUM(x, 'y'))", kErrExpected, 1, 27, u")"},
      {u"CREATE TABLE t (a AUTOINC('x',))", kErrExpected, 1, 31, u"<number>"},
      {u"CREATE TABLE t (a AUTOINC(,))", kErrExpected, 1, 27, u"<string>"},
      {u"CREATE TABLE t (a LINK('x'))", kErrExpected, 1, 24, u"<identifier>"},
      {u"CREATE TABLE t (a INTEGER NOT 5)", kErrExpected, 1, 31, u"NULL"},
      {u"CREATE TABLE 5 (a INTEGER)", kErrBadTableName, 1, 14, u""},
      {u"CREATE VIEW v", kErrExpected, 1, 8, u"TABLE"},
      {u"DROP VIEW v", kErrExpected, 1, 6, u"TABLE"},
      {u"DROP INDEX t", kErrExpected, 1, 13, u"."},
      {u"UPDATE INDEX t.5", kErrExpected, 1, 16, u"<name of table, index, column etc.>"},
      {u"ALTER t ADD c INTEGER", kErrExpected, 1, 7, u"TABLE"},
      {u"ALTER TABLE t ADD 5", kErrExpected, 1, 19, u"<identifier>"},
      {u"ALTER TABLE t RENAME a b", kErrExpected, 1, 24, u"TO"},
      {u"ALTER TABLE t DROP CONSTRAINT 'x'", kErrExpected, 1, 31, u"<identifier>"},
      {u"ALTER TABLE t ADD c INTEGER DROP d", kErrExpected, 1, 29, u"<end of statement>"},
      {u"CREATE INDEX i ON t (a", kErrExpected, 1, 23, u")"},
      {u"CREATE FULLTEXTINDEX v ON t (a) DICTIONARY 'w'", kErrExpected, 1, 44, u"<identifier>"},
  };
  for (const TDdlErrorCase& c : cases) {
    SCOPED_TRACE(os::WideToUtf8(c.Text));
    try {
      ParseSqlStatements(c.Text, nullptr);
      // Reached only if the text parsed. The failure is not fatal, so the remaining cases still
      // run, and the trace names the text it belongs to.
      ADD_FAILURE() << "no error";
    } catch (const ESqlParser& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << e.what();
      EXPECT_EQ(e.Row(), c.Row) << e.what();
      EXPECT_EQ(e.Column(), c.Column) << e.what();
      EXPECT_EQ(e.Argument(), c.Argument) << e.what();
    }
  }
}

TEST(DdlParser, APasswordNeverShowsInAnError) {
  // Each text has its error behind the password literal, so the line quoted in the error holds
  // that literal. The cases cover an error after the column list, a password without a method, and
  // a text that ends right after the password.
  const char16_t* const texts[] = {
      u"CREATE TABLE t ENCRYPTION AES PASSWORD 'geheim' (a INTEGER) LEVEL 5",
      u"ALTER TABLE t PASSWORD 'geheim' DROP x",
      u"CREATE TABLE t PASSWORD 'geheim'",
  };
  for (const char16_t* text : texts) {
    SCOPED_TRACE(os::WideToUtf8(text));
    try {
      ParseSqlStatements(text, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const ESqlParser& e) {
      EXPECT_EQ(e.LineText().find(u"geheim"), std::u16string::npos);
      // The mask must be present as well. Without this check an error with an empty line text
      // would pass the test for the missing password.
      EXPECT_NE(e.LineText().find(u"'******'"), std::u16string::npos);
      EXPECT_EQ(e.Argument().find(u"geheim"), std::u16string::npos);
      EXPECT_EQ(std::string(e.what()).find("geheim"), std::string::npos) << e.what();
    }
  }
}

// ---- what the definition commands read ------------------------------------------------

TCvdFieldSpec DdlSpec(std::string name, uint16_t type, int32_t length, std::string extra,
                      uint8_t flags, std::string defaultText = "") {
  // Builds an expected column record. Members not set here, such as ColumnNo, keep the values of a
  // new TCvdFieldSpec, which matches the fresh record that the first loop of the next test passes
  // to GetFieldSpec.
  TCvdFieldSpec field;
  field.Name = std::move(name);
  field.Type = type;
  field.Length = length;
  field.ExtraText = std::move(extra);
  field.Flags = flags;
  field.DefaultText = std::move(defaultText);
  return field;
}

TEST(DdlParser, FieldSpecsAreFilledByType) {
  // Twelve columns whose order matters: the expected list below follows it, and the level 5 checks
  // pick columns out by number.
  const char16_t* const columns =
      u"(n AUTOINC('[Name]-[Nr]', 3), m AUTOINC UNIQUE, s VARCHAR(20) NOT NULL DEFAULT 'n',"
      u" w VARWCHAR(7), f FLOAT(6), z TIME, e ENUM(rot, blau), k LINK(Kunden), i INTEGER DEFAULT 5,"
      u" d DATE DEFAULT DATE'2026-01-31', g GUID, x INTEGER DEFAULT a + 1)";
  const auto T = [](TSqlDataType type) { return SqlTypeToColumnType(type); };
  // Expected records for a table without a LEVEL clause. Length carries the size or the precision,
  // whichever the type has: 20 for VARCHAR(20), 6 for FLOAT(6), 3 for a bare TIME. Flags is 32 for
  // a nullable column and 0 otherwise. Column names in texts are rewritten, so '[Name]-[Nr]'
  // becomes ${Name}-${Nr} and the default a + 1 becomes ${a} + 1; a bare AUTOINC gets the text $1,
  // and the date literal becomes 31.01.2026.
  const std::vector<TCvdFieldSpec> level4 = {
      DdlSpec("n", T(TSqlDataType::AutoInc), 3, "${Name}-${Nr}", 0),   DdlSpec("m", T(TSqlDataType::AutoInc), 1, "$1", 32),
      DdlSpec("s", T(TSqlDataType::VarChar), 20, "", 0, "'n'"),         DdlSpec("w", T(TSqlDataType::VarWChar), 7, "", 32),
      DdlSpec("f", T(TSqlDataType::Float), 6, "", 32),                DdlSpec("z", T(TSqlDataType::Time), 3, "", 32),
      DdlSpec("e", T(TSqlDataType::Enum), 0, "rot,blau", 32),        DdlSpec("k", T(TSqlDataType::Link), 0, "Kunden", 32),
      DdlSpec("i", T(TSqlDataType::Integer), 0, "", 32, "5"),          DdlSpec("d", T(TSqlDataType::Date), 0, "", 32, "31.01.2026"),
      DdlSpec("g", T(TSqlDataType::Guid), 0, "", 32),               DdlSpec("x", T(TSqlDataType::Integer), 0, "", 32, "${a} + 1"),
  };
  auto t = DdlParseAs<TCvdSqlCreateTableCommand>(u"CREATE TABLE t " + std::u16string(columns));
  ASSERT_EQ(t->ColumnCount(), static_cast<int>(level4.size()));
  // GetFieldSpec of a CREATE TABLE node counts columns from 1, hence the i - 1 into the expected
  // list. The ALTER TABLE node further down counts its changes from 0.
  for (int i = 1; i <= t->ColumnCount(); ++i) {
    TCvdFieldSpec field;
    t->GetFieldSpec(i, field);
    EXPECT_EQ(field, level4[static_cast<size_t>(i - 1)]) << i << " " << field.DefaultText;
  }
  // At level 5 a default keeps its SQL text, which that level reads as SQL.
  auto t5 = DdlParseAs<TCvdSqlCreateTableCommand>(u"CREATE TABLE t LEVEL 5 " + std::u16string(columns));
  // Column numbers count from 1 again: 3 is s, 9 is i, 10 is d and 12 is x. The comparison is
  // exact, including the blank before DATE.
  const std::pair<int, const char*> sql[] = {{3, "'n'"}, {9, "5"}, {10, " DATE'2026-01-31'"}, {12, "a + 1"}};
  for (const auto& [column, text] : sql) {
    TCvdFieldSpec field;
    t5->GetFieldSpec(column, field);
    EXPECT_EQ(field.DefaultText, text) << column;
  }
  // A column record is filled, not cleared: a default text stays without DEFAULT.
  TCvdFieldSpec kept;
  kept.DefaultText = "vorher";
  kept.ColumnNo = 9;
  // Column 1 is n, which has no DEFAULT, and ColumnNo is not written either. A caller that reuses
  // one record for several columns must clear DefaultText in between, or the text of an earlier
  // column stays in it.
  t->GetFieldSpec(1, kept);
  EXPECT_EQ(kept.DefaultText, "vorher");
  EXPECT_EQ(kept.ColumnNo, 9);
  // ALTER TABLE without LEVEL marks a default native, read so at any level.
  auto a = DdlParseAs<TCvdSqlAlterTableCommand>(u"ALTER TABLE t ADD c INTEGER DEFAULT a * 2, DROP e");
  TCvdFieldSpec alter;
  // The same change read in three ways. Without a level the text is "${a} * 2" with a leading @ as
  // the mark; with level 5 as third argument it is the SQL text "a*2"; with level 3 it is the
  // native text without the mark. The record can be reused here because the column has a default,
  // which overwrites the text on each call.
  a->GetFieldSpec(0, alter);
  EXPECT_EQ(alter.DefaultText, "@${a} * 2");
  a->GetFieldSpec(0, alter, 5);
  EXPECT_EQ(alter.DefaultText, "a*2");
  a->GetFieldSpec(0, alter, 3);
  EXPECT_EQ(alter.DefaultText, "${a} * 2");
  // Names are cut to 40 characters, texts to 255.
  const std::u16string longName(50, u'N');
  auto cut = DdlParseAs<TCvdSqlCreateTableCommand>(u"CREATE TABLE t (" + longName + u" ENUM(" +
                                                   std::u16string(300, u'e') + u"))");
  TCvdFieldSpec field;
  // The names are longer than both limits, 50 and 300 characters, and the cut is silent: filling
  // the record raises no error.
  cut->GetFieldSpec(1, field);
  EXPECT_EQ(field.Name, std::string(40, 'N'));
  EXPECT_EQ(field.ExtraText, std::string(255, 'e'));
}

TEST(DdlParser, ChecksFollowTheNodesLevel) {
  auto t4 = DdlParseAs<TCvdSqlCreateTableCommand>(u"CREATE TABLE t (Betrag INTEGER, CHECK (Betrag > 100))");
  auto t5 = DdlParseAs<TCvdSqlCreateTableCommand>(
      u"CREATE TABLE t LEVEL 5 (Betrag INTEGER, CONSTRAINT gross CHECK (Betrag > 100))");
  // Without a session no dialect object is made; the text decides.
  TCvdSqlCheckConstraint& check4 = *t4->Constraints.Checks[0];
  // The condition can be translated without a session: column names are put into ${...} and the
  // rest of the text stays as it was.
  EXPECT_EQ(check4.Condition->Translation(), u"${Betrag} > 100");
  EXPECT_EQ(t5->GetCheckDef(0)->Name(), "gross");
  auto alter = DdlParseAs<TCvdSqlAlterTableCommand>(u"ALTER TABLE t ADD CONSTRAINT c CHECK (a < 2)");
  EXPECT_EQ(alter->GetCheckDef(0)->Name(), "c");
}

TEST(DdlParser, TablePathsStayInTheDatabase) {
  // Bare names pass without a session; a path never does without one.
  struct {
    const char16_t* Text;
    bool Refused;
  } const cases[] = {
      {u"DROP TABLE t", false},
      {u"DROP TABLE [..]", true},
      {u"DROP TABLE '/etc/passwd'", true},
      {u"ALTER TABLE 'C:\\x\\t.dat' DROP c", true},
      {u"CREATE TABLE '../t' (a INTEGER)", true},
      {u"CREATE INDEX i ON t (a)", false},
  };
  // The parse stands outside the try block because a path is not a syntax error: the refused texts
  // parse as well and give a node. The refusal comes from Prepare, so code that takes a parsed
  // command must not assume that its table name was already checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(os::WideToUtf8(c.Text));
    auto command = DdlParse(c.Text);
    ASSERT_NE(command, nullptr);
    TCvdDbContext context;
    try {
      command->Prepare(context, 2);
      // Reached only when Prepare returns, so a row marked as refused fails here. The handler
      // below checks the opposite case, and that the refusal carries the error code for a bad
      // table name.
      EXPECT_FALSE(c.Refused);
    } catch (const ECvdEngine& e) {
      EXPECT_TRUE(c.Refused);
      EXPECT_EQ(e.ErrorCode(), kErrBadTableName);
    }
  }
}

// ---- round trip ------------------------------------------------------------------------

// Writes a definition node as SQL the parser reads back to an equal node.
class TDdlWriter {
 public:
  // Finds the node's class by trying one cast after the other. Names are written through
  // SqlQuotedName, since the generator uses names with blanks, a closing bracket or a keyword that
  // could not stand bare.
  static std::u16string Write(const TCvdSqlCommand& command) {
    if (auto* t = dynamic_cast<const TCvdSqlCreateTableCommand*>(&command)) return CreateTable(*t);
    if (auto* a = dynamic_cast<const TCvdSqlAlterTableCommand*>(&command)) return AlterTable(*a);
    if (auto* i = dynamic_cast<const TCvdSqlCreateIndexCommand*>(&command)) {
      std::u16string text = std::u16string(u"CREATE ") + (i->Unique ? u"UNIQUE " : u"") + u"INDEX " +
                            SqlQuotedName(i->IndexName) + u" ON " + SqlQuotedName(i->TableName) +
                            u" (";
      for (size_t k = 0; k < i->SortSpecifications.Count(); ++k) {
        const TCvdSqlSortSpecification& s = i->SortSpecifications.Item(k);
        // Ascending is the default of the grammar, so only DESC is written; a column that was read
        // with ASC prints without it and still compares equal.
        text += (k > 0 ? u", " : u"") + SqlQuotedName(s.ColumnName) + (s.Ascending ? u"" : u" DESC");
      }
      return text + u")";
    }
    if (auto* d = dynamic_cast<const TCvdSqlDropCommand*>(&command)) {
      return d->IsIndexDrop() ? u"DROP INDEX " + SqlQuotedName(d->TableName) + u"." +
                                    SqlQuotedName(d->IndexName)
                              : u"DROP TABLE " + SqlQuotedName(d->TableName);
    }
    if (auto* u = dynamic_cast<const TCvdSqlUpdateIndexCommand*>(&command)) {
      // The star has to be written bare, because in quotes it would be an ordinary name and not
      // the sign for all indexes.
      return std::u16string(u"UPDATE ") + (u->Fulltext ? u"FULLTEXTINDEX " : u"INDEX ") +
             SqlQuotedName(u->TableName) + u"." +
             (u->IndexName == u"*" ? u"*" : SqlQuotedName(u->IndexName));
    }
    // The last kind is cast to a reference, so a command class that no branch knows raises
    // std::bad_cast instead of printing wrong text. A new kind of statement needs its own branch
    // above this line.
    auto& f = dynamic_cast<const TCvdSqlCreateFulltextIndexCommand&>(command);
    // The dictionary name is the one name written without quotes. That holds for plain identifiers
    // such as the generator's w; the parser wants an identifier in this place and refuses a
    // string.
    std::u16string text = u"CREATE FULLTEXTINDEX " + SqlQuotedName(f.IndexName) + u" ON " +
                          SqlQuotedName(f.TableName) + u" (" + Join(f.Columns) +
                          u") DICTIONARY " + f.DictionaryName;
    if (f.CreateDictionary) text += u" CREATE";
    if (f.UpdateDictionary) text += u" UPDATE";
    return text;
  }

 private:
  static std::u16string Join(const std::vector<std::u16string>& names) {
    std::u16string text;
    for (const auto& n : names) text += (text.empty() ? u"" : u", ") + SqlQuotedName(n);
    return text;
  }
  // Key and foreign key records hold narrow names, so they are widened before they are quoted and
  // joined by the overload above.
  static std::u16string Join(const std::vector<std::string>& names) {
    std::vector<std::u16string> wide;
    for (const auto& n : names) wide.push_back(os::AnsiToWide(n));
    return Join(wide);
  }
  // The named argument decides whether an ENCRYPTION clause is written, since the method alone
  // cannot tell "not mentioned" from a choice. CREATE TABLE passes true for a method other than
  // temDefault, ALTER TABLE when KeepEncryption is false.
  static std::u16string Options(bool create, int level, TCvdEncryptionMethod method, bool named,
                                const std::u16string& password, const std::u16string& language) {
    std::u16string text;
    // CREATE TABLE states its level in each case, so a node read from LEVEL 0 comes back as 0,
    // whatever a missing clause would give. For ALTER TABLE zero and no clause are the same, so
    // zero is left out.
    if (level != 0 || create) text += u" LEVEL " + os::AnsiToWide(std::to_string(level));
    if (!language.empty()) text += u" LANGUAGE " + SqlStringLiteral(language);
    if (named) {
      // Writes the first name listed for the method and stops, so that the clause appears once
      // even if several names lead to the same method. The text may then differ from the source,
      // but the node read back is the same.
      for (const TSqlEncryptionName& n : SqlEncryptionNames()) {
        if (n.Method == method) {
          text += u" ENCRYPTION " + os::AnsiToWide(std::string(n.Name));
          break;
        }
      }
    }
    if (!password.empty()) text += u" PASSWORD " + SqlStringLiteral(password);
    return text;
  }
  // Writes a column with its values spelled out, also where the source left them to the defaults.
  // A bare AUTOINC prints as (1) and a bare FLOAT as PRECISION (4), and both read back to equal
  // nodes.
  static std::u16string Column(const TCvdSqlColumnDefinition& c) {
    std::u16string text = SqlQuotedName(c.Name) + u" " + os::AnsiToWide(std::string(SqlTypeName(c.DataType)));
    auto number = [](int32_t n) { return os::AnsiToWide(std::to_string(n)); };
    switch (c.DataType) {
      case TSqlDataType::AutoInc:
        text += u"(" + (c.Extra.empty() ? u"" : SqlStringLiteral(c.Extra) + u", ") + number(c.Precision) + u")";
        break;
      case TSqlDataType::Link:
      case TSqlDataType::Relation: text += u"(" + SqlQuotedName(c.Extra) + u")"; break;
      case TSqlDataType::Float:
      case TSqlDataType::Time: text += u" PRECISION (" + number(c.Precision) + u")"; break;
      case TSqlDataType::Enum: {
        // Extra holds the values joined by commas, so they are split again and quoted one by one:
        // rot,grün,sehr blau gives three names, the last with a blank. The list starts with one
        // empty string so that back() is valid for the first character.
        std::vector<std::u16string> values(1);
        for (const char16_t ch : c.Extra) {
          if (ch == u',') {
            values.emplace_back();
          } else {
            values.back() += ch;
          }
        }
        text += u"(" + Join(values) + u")";
        break;
      }
      case TSqlDataType::Char:
      case TSqlDataType::VarChar:
      case TSqlDataType::WChar:
      case TSqlDataType::VarWChar: text += u"(" + number(c.Size) + u")"; break;
      default: break;
    }
    // Nullability is spelled in the opposite way for AUTOINC: it is not nullable by default and
    // UNIQUE makes it nullable. The other types are nullable by default and need NOT NULL.
    if (c.DataType == TSqlDataType::AutoInc) {
      if (c.Nullable) text += u" UNIQUE";
    } else if (!c.Nullable) {
      text += u" NOT NULL";
    }
    if (c.Default) text += u" DEFAULT " + c.Default->SqlText();
    return text;
  }
  // Writes keys, then foreign keys, then checks. The node keeps a list for each kind, so a source
  // with a CHECK before a PRIMARY KEY prints in the other order and is still equal; only the order
  // within one kind has to be kept.
  static std::vector<std::u16string> Constraints(const TCvdSqlTableConstraints& c) {
    std::vector<std::u16string> items;
    auto named = [](const std::string& name) {
      return name.empty() ? std::u16string() : u"CONSTRAINT " + SqlQuotedName(os::AnsiToWide(name)) + u" ";
    };
    for (int i = 0; i < c.Keys.Count(); ++i) {
      const auto& k = c.Keys.ItemAs<TCvdCandidateKeyDef>(i);
      items.push_back(named(k.Name()) + (k.Primary() ? u"PRIMARY KEY (" : u"UNIQUE (") +
                      Join(k.Columns()) + u")");
    }
    for (int i = 0; i < c.ForeignKeys.Count(); ++i) {
      const auto& k = c.ForeignKeys.ItemAs<TCvdEngineForeignKeyDef>(i);
      std::u16string text = named(k.Name()) + u"FOREIGN KEY (" + Join(k.Columns()) +
                            u") REFERENCES " + SqlQuotedName(os::AnsiToWide(k.ReferencedTable()));
      // The column list after REFERENCES is optional, and an empty list on the node means that
      // none was written. Printing empty parentheses would be a different text.
      if (!k.ReferencedColumns().empty()) text += u" (" + Join(k.ReferencedColumns()) + u")";
      // The value 3 is the one written as CASCADE. A delete action is printed in both cases but an
      // update action only for CASCADE, so the round trip holds only as long as a missing clause
      // reads the same as NO ACTION.
      text += k.OnDelete() == 3 ? u" ON DELETE CASCADE" : u" ON DELETE NO ACTION";
      if (k.OnUpdate() == 3) text += u" ON UPDATE CASCADE";
      items.push_back(text);
    }
    for (const auto& check : c.Checks) {
      items.push_back(named(os::WideToAnsi(check->Name)) + u"CHECK (" + check->Condition->SqlText() + u")");
    }
    return items;
  }
  // Puts the columns before the constraints, even if the source mixed them, because the node holds
  // them in separate lists. A table that has constraints but no columns prints correctly too,
  // since the commas are set over the joined list.
  static std::u16string CreateTable(const TCvdSqlCreateTableCommand& t) {
    std::vector<std::u16string> items;
    for (const auto& c : t.Columns) items.push_back(Column(*c));
    for (auto& c : Constraints(t.Constraints)) items.push_back(std::move(c));
    std::u16string text = u"CREATE TABLE " + SqlQuotedName(t.TableName) +
                          Options(true, t.Level, t.Encryption, t.Encryption != TCvdEncryptionMethod::temDefault,
                                  t.Password, t.Language) +
                          u" (";
    for (size_t i = 0; i < items.size(); ++i) text += (i > 0 ? u", " : u"") + items[i];
    return text + u")";
  }
  static std::u16string AlterTable(const TCvdSqlAlterTableCommand& a) {
    std::vector<std::u16string> items;
    // Column changes are written in their order on the node. NewDefinitions runs in step with the
    // changes, but it is dereferenced only for ADD and MODIFY, the kinds that come with a column
    // definition.
    for (int i = 0; i < a.ChangeCount(); ++i) {
      switch (a.GetChangeKind(i)) {
        case TSqlColumnChange::Add: items.push_back(u"ADD " + Column(*a.NewDefinitions[i])); break;
        case TSqlColumnChange::Drop: items.push_back(u"DROP " + SqlQuotedName(a.GetOldName(i))); break;
        case TSqlColumnChange::Modify: items.push_back(u"MODIFY " + Column(*a.NewDefinitions[i])); break;
        case TSqlColumnChange::Rename:
          items.push_back(u"RENAME " + SqlQuotedName(a.GetOldName(i)) + u" TO " +
                          SqlQuotedName(a.GetNewName(i)));
          break;
      }
    }
    for (auto& c : Constraints(a.Constraints)) items.push_back(u"ADD " + c);
    for (const auto& d : a.DroppedConstraints) items.push_back(u"DROP CONSTRAINT " + SqlQuotedName(d));
    std::u16string text = u"ALTER TABLE " + SqlQuotedName(a.TableName) +
                          Options(false, a.Level, a.Encryption, !a.KeepEncryption, a.Password, a.Language);
    // The first item follows a blank, not a parenthesis as in CREATE TABLE. With no items nothing
    // is added, which gives the valid statement of options alone.
    for (size_t i = 0; i < items.size(); ++i) text += (i > 0 ? u", " : u" ") + items[i];
    return text;
  }
};

// Random statements from the grammar; every one must parse.
class TDdlGenerator {
 public:
  explicit TDdlGenerator(uint32_t seed) : random_(seed) {}

  // Draws one of seven cases. CREATE TABLE has two of them, as the form with the most variants,
  // and the default branch is the seventh, the full-text index.
  std::u16string Statement() {
    switch (Below(7)) {
      case 0:
      case 1: return CreateTable();
      case 2: return AlterTable();
      case 3:
        return std::u16string(u"CREATE ") + (Below(2) ? u"UNIQUE " : u"") + u"INDEX " + Name() +
               u" ON " + Name() + u" (" + List([&] { return Name() + Pick({u"", u" ASC", u" DESC"}); }) + u")";
      case 4: return Below(2) ? u"DROP TABLE " + Name() : u"DROP " + Pick({u"INDEX ", u"FULLTEXTINDEX "}) + Name() + u"." + Name();
      case 5: return u"UPDATE " + Pick({u"INDEX ", u"FULLTEXTINDEX "}) + Name() + u"." + (Below(3) ? Name() : u"*");
      default:
        return u"CREATE FULLTEXTINDEX " + Name() + u" ON " + Name() + u" (" + List([&] { return Pick({u"a", u"b", u"Titel"}); }) +
               u") DICTIONARY w" + Pick({u"", u" CREATE", u" UPDATE", u" CREATE UPDATE"});
    }
  }

 private:
  // A number from 0 to n - 1; n must be above 0, or the remainder divides by zero. The standard
  // fixes the output of mt19937 for a seed, while that of uniform_int_distribution may differ
  // between libraries, which the plain remainder avoids.
  int Below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  // The list must not be empty, as its size goes straight to Below.
  std::u16string Pick(std::initializer_list<const char16_t*> items) {
    return std::u16string(items.begin()[Below(static_cast<int>(items.size()))]);
  }
  // Covers bare names, brackets with a blank, double quotes around a closing bracket, a keyword as
  // a name and a letter outside ASCII. Names repeat freely, so a table may get the same column
  // twice; the round trip asks only that the statement parses, not that it could run.
  std::u16string Name() { return Pick({u"a", u"b", u"Kunden", u"[Alte Namen]", u"\"x]y\"", u"[Level]", u"grün", u"n_2"}); }
  // One to three items: the first in any case, then Below(3) more. The result is never empty, as a
  // column or constraint list needs at least one entry.
  template <class F>
  std::u16string List(F item) {
    std::u16string text = item();
    for (int n = Below(3); n > 0; --n) text += u", " + item();
    return text;
  }
  // Draws each option by itself, so many statements have none. The password stands after the
  // method in one case and before it in another, as the parser takes both orders, and 'p''w' has a
  // doubled quote that the writer must escape again. ENCRYPTION None is drawn for ALTER TABLE
  // only.
  std::u16string Options(bool create) {
    std::u16string text;
    if (Below(3) == 0) text += u" LEVEL " + os::AnsiToWide(std::to_string(Below(6)));
    if (Below(4) == 0) text += u" LANGUAGE 'de'";
    switch (Below(5)) {
      case 0: text += u" ENCRYPTION AES PASSWORD 'p''w'"; break;
      case 1: text += u" PASSWORD 'x' ENCRYPTION Blowfish"; break;
      case 2: text += create ? u"" : u" ENCRYPTION None"; break;
      default: break;
    }
    return text;
  }
  std::u16string Type() {
    return Pick({u"INTEGER", u"SMALLINT", u"BYTE", u"FLOAT", u"REAL(3)", u"CHAR(1)", u"VARCHAR(20)",
                 u"TIME", u"TIME(4)", u"DATE", u"TIMESTAMP", u"BOOLEAN", u"AUTOINC",
                 u"AUTOINC('[a]-[b]', 2) UNIQUE", u"AUTOINC(3)", u"LONGVARCHAR", u"LONGVARBINARY",
                 u"WCHAR(2)", u"VARWCHAR(9)", u"LONGVARWCHAR", u"BIGINT", u"LINK(Kunden)",
                 u"RELATION([Alte Kunden])", u"ENUM(rot, grün, [sehr blau])", u"GUID"});
  }
  std::u16string Column() {
    std::u16string text = Name() + u" " + Type();
    // AUTOINC gets no NOT NULL, because its nullability is written with UNIQUE, which is already
    // part of the drawn type. The search over the whole text works since no name in Name()
    // contains that word.
    if (text.find(u"AUTOINC") == std::u16string::npos && Below(3) == 0) text += u" NOT NULL";
    if (Below(3) == 0) {
      // The default is drawn apart from the type, so a GUID column may get 5. The expressions
      // cover a sign, a doubled quote, operator order, a call, a date literal, parentheses and
      // CASE, which SqlText must print so that they read back the same.
      text += u" DEFAULT " + Pick({u"5", u"-3", u"'n''x'", u"1 + 2 * a", u"UPPER(b)", u"DATE'2026-01-31'",
                                   u"(a - b) DIV 2", u"CASE WHEN a > 1 THEN 'x' ELSE 'y' END"});
    }
    return text;
  }
  std::u16string Condition() {
    return Pick({u"a > 100", u"a BETWEEN 1 AND 5", u"b LIKE 'x%'", u"a IN (1, 2)",
                 u"NOT (a = 1 OR b IS NULL)", u"[Alte Namen] <> 'q' AND a >= b"});
  }
  std::u16string Constraint() {
    std::u16string name = Below(2) ? u"CONSTRAINT " + Name() + u" " : u"";
    switch (Below(4)) {
      case 0: return name + u"PRIMARY KEY (" + List([&] { return Name(); }) + u")";
      case 1: return name + u"UNIQUE (" + List([&] { return Name(); }) + u")";
      case 2: return name + u"CHECK (" + Condition() + u")";
      default:
        // The last variant gives ON UPDATE before ON DELETE, the reverse of what the writer
        // prints, so both orders pass through the parser. The referenced columns are present in
        // about half of the cases.
        return name + u"FOREIGN KEY (" + List([&] { return Name(); }) + u") REFERENCES " + Name() +
               (Below(2) ? u" (" + Name() + u")" : u"") + Pick({u"", u" ON DELETE CASCADE", u" ON UPDATE CASCADE ON DELETE NO ACTION"});
    }
  }
  std::u16string CreateTable() {
    std::u16string text = u"CREATE TABLE " + Name() + Options(true) + u" (";
    // About three of four entries are columns and the rest constraints, in any order. A table may
    // thus consist of constraints alone, or have a constraint before its first column.
    text += List([&] { return Below(4) ? Column() : Constraint(); });
    return text + u")";
  }
  std::u16string AlterTable() {
    std::u16string text = u"ALTER TABLE " + Name() + Options(false);
    // One statement in five ends after the options, or even after the table name, and must parse
    // as an alteration without changes.
    if (Below(5) == 0) return text;
    return text + u" " + List([&]() -> std::u16string {
             switch (Below(6)) {
               case 0: return u"ADD " + Pick({u"", u"COLUMN "}) + Column();
               case 1: return u"DROP " + Pick({u"", u"COLUMN "}) + Name();
               case 2: return u"MODIFY " + Pick({u"", u"COLUMN "}) + Column();
               case 3: return u"RENAME " + Name() + u" TO " + Name();
               case 4: return u"DROP CONSTRAINT " + Name();
               default: return u"ADD " + Constraint();
             }
           });
  }

  std::mt19937 random_;
};

TEST(DdlParser, RandomStatementsSurviveParsePrintParse) {
  const int rounds = 400 * testing_support::TestScale();
  // The fixed seed makes a run repeatable. When a round fails, the traces show both the generated
  // and the printed text, so the case can be tried alone without running the earlier rounds.
  TDdlGenerator generate(4711);
  for (int round = 0; round < rounds; ++round) {
    const std::u16string text = generate.Statement();
    SCOPED_TRACE(os::WideToUtf8(text));
    std::unique_ptr<TCvdSqlCommand> first;
    // The parse is an assignment inside the macro so that the node outlives it; a syntax error
    // ends the test with the text in the trace.
    ASSERT_NO_THROW(first = DdlParse(text));
    ASSERT_NE(first, nullptr);
    const std::u16string printed = TDdlWriter::Write(*first);
    SCOPED_TRACE(os::WideToUtf8(printed));
    std::unique_ptr<TCvdSqlCommand> second;
    ASSERT_NO_THROW(second = DdlParse(printed));
    ASSERT_NE(second, nullptr);
    // Compared in both directions, since each call uses the comparison of its own left node and a
    // one-sided check could miss a difference.
    EXPECT_TRUE(first->Equals(*second));
    EXPECT_TRUE(second->Equals(*first));
    // Printing the second node must give the same text again. This also catches a value that the
    // writer prints but Equals does not compare.
    EXPECT_EQ(TDdlWriter::Write(*second), printed);
  }
}

}  // namespace
}  // namespace cvd
