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
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/sql/statement/statement_parser.h"

namespace cvd {

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Every statement that has a text prints to one that reads back as an equal
// tree with the same text. The texts are read back together, in the form
// the original was read in: positional parameters are numbered across the
// whole text, so a later statement read alone would number its own from 1.
void CheckRoundTrip(const std::vector<std::unique_ptr<TCvdSqlCommand>>& statements,
                    bool positional) {
  std::vector<const TCvdSqlCommand*> printedOnes;
  std::u16string joined;
  for (const auto& statement : statements) {
    const std::u16string printed = statement->SqlText();
    // The definition statements have no text of their own.
    if (printed.empty()) continue;
    if (!joined.empty()) joined += u";\n";
    joined += printed;
    printedOnes.push_back(statement.get());
  }
  if (printedOnes.empty()) return;
  std::vector<std::unique_ptr<TCvdSqlCommand>> again =
      ParseSqlStatements(joined, nullptr, positional);
  Require(again.size() == printedOnes.size());
  for (size_t i = 0; i < again.size(); ++i) {
    Require(printedOnes[i]->Equals(*again[i]));
    Require(again[i]->SqlText() == printedOnes[i]->SqlText());
  }
}

void CheckStatement(TCvdSqlCommand& command) {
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
  for (auto& statement : statements) Require(statement != nullptr);
  CheckRoundTrip(statements, positional);
  for (auto& statement : statements) CheckStatement(*statement);
  return 0;
}

}  // namespace cvd
