// The fuzz target of the statement parser: any text parses into statements
// or fails with a syntax or engine error; a statement that parses prints to
// a text that parses to an equal tree with the same text, normalises, names
// its tables and copies without harm. The first byte chooses the parameter
// form; the rest is read as one UTF-16 unit per byte (so ASCII and the
// umlauts come often). Linked into the tests here and into the libFuzzer
// driver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/sql/statement/statement_parser.h"

namespace cvd {

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckStatement(TCvdSqlCommand& command) {
  const std::u16string printed = command.SqlText();
  // The definition statements have no text of their own.
  if (!printed.empty()) {
    // Positional parameters print by their names, which only the named
    // form reads.
    auto again = ParseSqlStatements(printed, nullptr, false);
    Require(again.size() == 1);
    Require(command.Equals(*again[0]));
    Require(again[0]->SqlText() == printed);
  }
  if (auto* query = dynamic_cast<TCvdSqlQuery*>(&command)) {
    auto copy = query->Clone();
    Require(copy->Equals(*query));
  }
  (void)command.GetTableNames();
  (void)command.GetAliasNames();
  command.Normalize();
  (void)command.GetTableNames();
  (void)command.SqlText();
}

}  // namespace

int FuzzSqlStatement(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool positional = (data[0] & 1) != 0;
  std::u16string text;
  for (size_t i = 1; i < size; ++i) text += static_cast<char16_t>(data[i]);
  std::vector<std::unique_ptr<TCvdSqlCommand>> statements;
  try {
    statements = ParseSqlStatements(text, nullptr, positional);
  } catch (const ESqlParser& e) {
    Require(e.Row() >= 1 && e.Column() >= 1);
    return 0;
  } catch (const ECvdEngine&) {
    // Nesting too deep, or a text too long for positions.
    return 0;
  }
  Require(!statements.empty());
  for (auto& statement : statements) {
    Require(statement != nullptr);
    CheckStatement(*statement);
  }
  return 0;
}

}  // namespace cvd
