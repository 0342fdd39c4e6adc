// The data-definition productions of the statement parser. Until they are
// written every definition statement is refused at its first word after
// the dispatcher's.
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/sql/statement/statement_parser.h"

namespace cvd {

namespace {

[[noreturn]] void RefuseDefinition(TSqlParser& p) {
  p.RaiseAtToken(kErrNotSupported, p.TokenText());
}

}  // namespace

std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseCreateTable() { RefuseDefinition(p_); }
std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseCreateFulltextIndex() {
  RefuseDefinition(p_);
}
std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseCreateIndex(bool) {
  RefuseDefinition(p_);
}
std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseAlterTable() { RefuseDefinition(p_); }
std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseDrop() { RefuseDefinition(p_); }
std::unique_ptr<TCvdSqlCommand> TSqlStatementParser::ParseUpdateIndex() { RefuseDefinition(p_); }

}  // namespace cvd
