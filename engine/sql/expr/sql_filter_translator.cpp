/*
 * Turns the SQL text of a cursor filter into condition text of the engine's own language. The
 * entry point empties the caller's result, then has the helper parse, simplify, bind and translate
 * in that order. Strict typing is switched on in the session's solver for the last of these steps
 * alone. A failure at one of these steps arrives as an exception, which one of two handlers
 * records in the session's services and turns into a negative return value; success returns 0.
 */
#include "engine/sql/expr/sql_filter_translator.h"

#include <algorithm>
#include <memory>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/services.h"
#include "engine/sql/expr/condition.h"
#include "engine/sql/expr/expression.h"
#include "engine/sql/expr/expression_parser.h"
#include "engine/sql/syntax/parser_error.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// The cursor compiles the text with strict types, so the translation has to
// judge its operand types the same way; the session's setting comes back
// however the translation ends.
class TStrictTypesScope {
 public:
  // The call that switches strict typing on also yields the setting to put back. Without a solver
  // there is nothing to switch, and the destructor leaves it at that.
  explicit TStrictTypesScope(TCvdSolver* solver)
      : solver_(solver), previous_(solver != nullptr && solver->SetStrictTypes(true)) {}
  ~TStrictTypesScope() {
    if (solver_ != nullptr) solver_->SetStrictTypes(previous_);
  }
  // A copy would put the old setting back a second time, at the end of its own life.
  TStrictTypesScope(const TStrictTypesScope&) = delete;
  TStrictTypesScope& operator=(const TStrictTypesScope&) = delete;

 private:
  TCvdSolver* solver_;
  bool previous_;
};

uint8_t PrepareOptionsOf(uint16_t flags) {
  uint8_t options = 0;
  if (flags & TCvdSqlFilterTranslator::kPrepare) options |= kSqlPrepareLenientLiterals;
  if (flags & TCvdSqlFilterTranslator::kCaseInsensitive) options |= kSqlPrepareIgnoreCase;
  if (flags & TCvdSqlFilterTranslator::kTrailingStarIsPrefix) options |= kSqlPreparePrefixStar;
  return options;
}

std::u16string Translate(TCvdAccessor& primary, std::u16string_view text, uint16_t flags) {
  std::unique_ptr<TCvdSearchCondition> condition = ParseSqlConditionText(std::u16string(text));
  condition->Simplify();
  // Only the cursor's own table: a filter reads the record the cursor
  // stands on, never a row of another relation of the session.
  TCvdDbContext context(SessionContextOf(primary.GetServices()), primary);
  condition->Prepare(context, PrepareOptionsOf(flags), nullptr);
  const TStrictTypesScope strict(primary.GetServices().Solver());
  return condition->Translation();
}

}  // namespace

int16_t TCvdSqlCursorFilterTranslator::TranslateFilter(TCvdAccessor& primary,
                                                       std::u16string_view text, uint16_t flags,
                                                       std::u16string& condition) {
  condition.clear();
  TCvdServices& services = primary.GetServices();
  try {
    // Assigned once the translation has returned, so a failure leaves the caller with the empty
    // text from clear().
    condition = Translate(primary, text, flags);
    return 0;
  } catch (const ESqlParser& e) {
    // Syntax errors need this handler ahead of the catch-all, which records no line or position.
    // The position is limited to 16 bits: 70000 is recorded as 65535, a negative one as 0.
    const auto position = static_cast<uint16_t>(std::clamp(e.LinePosition(), 0, 0xFFFF));
    services.SetErrorWithContext(e.ErrorCode(), os::WideToAnsi(e.Argument()), position,
                                 os::WideToAnsi(e.LineText()), true);
    return static_cast<int16_t>(-e.ErrorCode());
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    services.SetError(failure.Code, failure.Argument);
    return static_cast<int16_t>(-failure.Code);
  }
}

}  // namespace cvd
