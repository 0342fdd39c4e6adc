// The print output's text rules handed to the module compiler while it
// compiles a job: print lines into items, markup, dot lines and the job's
// font table (kept on a print output of its own that never opens).
#pragma once

#include "modules/compiler/job_rules.h"
#include "modules/compiler/module_compiler.h"
#include "modules/printout/print_out.h"

namespace cvd::jobs {

class TPrintJobRules final : public TCvdJobTextRules {
 public:
  void BeginJob() override;
  int CutPrintLine(std::u16string_view line, const TExpressionCompiler& compile, std::string& items,
                   size_t& errorColumn) override;
  std::u16string TranslateMarkup(std::u16string_view line) override;
  int ReadDotLine(std::u16string_view line, size_t& errorColumn, TCvdJobSwitches& switches) override;
  int DefineFont(std::u16string_view text) override;
  bool SelectFont(std::u16string_view name) override;
  int32_t FooterLineHeight() override { return fonts_.FooterLineHeight(); }

 private:
  printout::TCvdPrintOut fonts_;
};

// Installs Rules as Compiler's job rules for a scope.
class TJobRulesScope {
 public:
  TJobRulesScope(TCvdCompiler& compiler, TCvdJobTextRules& rules)
      : compiler_(compiler), previous_(compiler.JobRules) {
    compiler.JobRules = &rules;
  }
  ~TJobRulesScope() { compiler_.JobRules = previous_; }
  TJobRulesScope(const TJobRulesScope&) = delete;
  TJobRulesScope& operator=(const TJobRulesScope&) = delete;

 private:
  TCvdCompiler& compiler_;
  TCvdJobTextRules* previous_;
};

}  // namespace cvd::jobs
