// The rewriting of a query: subqueries and set-operation operands become
// subcommands of their own, and their results are bound back by name.
#include "engine/sql/exec/query_command.h"

namespace cvd {

int16_t TCvdQuery::Split() { return 0; }

void TCvdQuery::BindSplitNames() {}

}  // namespace cvd
