// The unit of work of the SQL processor: the SQL text of one call turned
// into commands, prepared in three passes (split, bind, complete), run
// under the table locks of its commands, and the handle of the last
// query's result for the caller to open an accessor on.
//
// Use: Parse; when 0, SetParameter for the text's parameters and Prepare;
// when 0 or more, Execute (any number of times); ResultHandle; Unprepare.
// Values reach the text only through SetParameter, never inside SQL text.
//
// Results: each run's result is its own. A run while an accessor still
// stands on the last run's result leaves that result, rows and position,
// to its reader and prepares the commands afresh for itself (a reader
// that is done lets go first and spares the next run that preparation);
// without a reader a run refills the same result.
//
// Results are engine API codes: -46 Execute while not prepared, -47 a
// lock could not be taken, -59 a syntax error (its row and column kept),
// -60 a command failed (its error stays in the services context); Prepare
// answers the failing command's own negated code. An exception from a pass
// or a command is such a failure too, never passed on: its code (out of
// memory, internal error, ...) is recorded as every entry point of the
// engine records one.
//
// Locks: every run takes the write locks of its INSERT, UPDATE and DELETE
// commands, then the read locks of the relations its queries read
// (subqueries and the queries inside writes included, each relation
// once), and releases both whatever happens. A table written by two
// commands is locked twice and released twice. Definition commands lock their tables themselves; a text that
// writes to a table and also redefines it is refused at Prepare, so no
// write ever runs outside its lock.
//
// Thread-safety: a statement belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/session/variant.h"
#include "engine/sql/exec/command_objects.h"
#include "engine/sql/expr/expression.h"
#include "engine/sql/expr/sql_frame.h"

namespace cvd {

class TCvdSqlSession;

class TCvdStatement {
 public:
  explicit TCvdStatement(TCvdSqlSession& session);
  ~TCvdStatement();
  TCvdStatement(const TCvdStatement&) = delete;
  TCvdStatement& operator=(const TCvdStatement&) = delete;

  // Replaces the commands by those of Text: 0, or -59 after a syntax error
  // (the commands before the failing statement stay).
  int16_t Parse(std::u16string_view text);
  // 0 or more when prepared; the failing pass's negative code otherwise
  // (the statement is then unprepared again).
  int16_t Prepare();
  // The sum of the rows the commands changed, or -46, -47, -60.
  int32_t Execute();
  // The handle of the result of the last query command; 0 without one.
  uint16_t ResultHandle() const;
  bool IsPrepared() const noexcept { return prepared_; }
  // The last command's result; the statement is parsed again.
  int16_t Unprepare();

  // Binds a parameter of the prepared text, by its name (":name" without
  // the colon) or by its 1-based position among the "?" parameters: 0, or
  // a negated engine error (recorded) for a name or position the text
  // does not hold.
  int16_t SetParameter(std::u16string_view name, const TCvdVariant& value);
  int16_t SetParameter(int index, const TCvdVariant& value);

  TCvdSqlSession& Session;
  // Copied into every top-level query at Prepare.
  uint8_t ResultMode = 0;
  // The reader of the result reads it row after row and holds the
  // result's read bracket from before Execute until it is done: its rows are
  // then made as they are read, not all at Execute (see TCvdResultSet),
  // where the text is one query that reads no table beside those it joins.
  // A failure of the plan then reaches the reader at the row, not Execute.
  bool ForwardOnly = false;
  // At least 1: "?" parameters are allowed in the text.
  int16_t PositionalParams = 0;
  TCvdSqlVariableList Parameters;
  TCvdCommandList Commands;
  int32_t ErrorRow = 0;
  int32_t ErrorColumn = 0;

 private:
  // Refuses (engine error, recorded) a text that writes to a table it
  // also redefines: its write would have to run without the table's lock.
  int16_t CheckWritesAgainstDefinitions();
  // Commands for text_; -59 after a syntax error.
  int16_t ParseText();
  // The three passes over the commands (from the text again when an
  // earlier preparation rewrote them); unprepared again when one fails.
  int16_t PrepareCommands();
  // True when a query's result of the last run has a reader besides the
  // command's own holder: running into it again would change the rows
  // under that reader.
  bool EarlierResultIsRead();
  // The text's parameters with the variables that carry their values,
  // found once per preparation: a bind then looks at these only.
  void BindParameterSlots();

  std::u16string text_;
  bool prepared_ = false;
  // The passes have rewritten the trees (split-off parts are gone after
  // Unprepare).
  bool rewritten_ = false;
  // The commands came from text_ (not added one by one).
  bool parsed_ = false;
  // The last run offered its result rows made as they are read.
  bool streamOffered_ = false;
  // The frame slots the preparation handed out; each run makes a frame of
  // that many.
  TCvdSqlFrameLayout layout_;
  std::vector<std::pair<std::u16string, TCvdSqlVariable*>> parameterSlots_;
  // The read locks of the queries, each relation once, and whether they
  // all fitted the list: found by the first run of a preparation.
  struct TReadLocks {
    bool Known = false;
    bool Listed = true;
    size_t CommandCount = 0;
    std::vector<int16_t> Handles;
  };
  TReadLocks readLocks_;
};

}  // namespace cvd
