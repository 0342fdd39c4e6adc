// The engine language's dialect of table expressions (dialect 0): the
// calculations (defaults, computed columns) and conditions (checks,
// filters) that tables keep as texts, compiled with the session's coder
// and evaluated with its interpreter in a database context.
//
// A calculation is checked once when it is compiled: a trial run must
// consume the whole code, so a text holding two expressions fails at
// compile time (error 25), not at the first evaluation. A calculation
// always evaluates with strict types on; the interpreter's own setting and
// its running flag are back afterwards on every path.
//
// Failures leave as ECvdEngine with the engine code and the coder's or the
// interpreter's error text; a condition without code is error 7 with its
// text.
//
// Thread-safety: an object belongs to one session and runs on that
// session's coder and interpreter; calls nest but must not run in parallel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/access/db_context.h"
#include "engine/storage/record/calculation.h"

namespace cvd {

class TCvdCoreCoder;
class TCvdCoreSolver;

class TCvdTplCalculation final : public TCvdContextCalculation {
 public:
  TCvdTplCalculation(TCvdServices* services, std::u16string text);

  bool IsSql() const override { return false; }
  // Back to the uncompiled state.
  void Unprepare() override;
  const std::string& Code() const noexcept { return code_; }

 protected:
  void Compile(TCvdDbContext& context) override;
  void EvaluateValue(TCvdDbContext& context, TCvdVariant& value) override;

 private:
  std::string code_;
};

class TCvdTplCondition final : public TCvdContextCondition {
 public:
  TCvdTplCondition(TCvdServices* services, std::u16string text);

  bool IsSql() const override { return false; }
  // The same text and a copy of the code: evaluable without a new Prepare,
  // though its prepared handle is 0.
  std::unique_ptr<TCvdCondition> Clone() const override;
  // Drops the code; evaluating afterwards is error 7 until the next Prepare.
  void Unprepare() override;
  const std::string& Code() const noexcept { return code_; }

 protected:
  void Compile(TCvdDbContext& context) override;
  bool EvaluateInContext(TCvdDbContext& context) override;

 private:
  TCvdTplCondition(const TCvdTplCondition& source, CopyOf copy);

  std::string code_;
};

// Registers the calculation and condition factories of dialect 0 in
// Registry, an engine's; calling it again is harmless.
void RegisterNativeDialect(TCvdDialectRegistry& registry);

}  // namespace cvd
