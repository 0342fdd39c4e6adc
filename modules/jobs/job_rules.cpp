// The print output's text rules for the module compiler.
#include "modules/jobs/job_rules.h"

#include "modules/printout/print_line.h"

namespace cvd::jobs {

namespace {
// Dot command indexes as ParseDotLine reports them; they have to match its numbering.
enum : int { kAB = 19, kHT = 31 };
}

void TPrintJobRules::BeginJob() {
  fonts_.DefineDefaultFonts();
  fonts_.SetCurrentFontName({});
}

int TPrintJobRules::CutPrintLine(std::u16string_view line, const TExpressionCompiler& compile, std::string& items,
                                 size_t& errorColumn) {
  return printout::CutPrintLine(line, compile, items, errorColumn);
}

std::u16string TPrintJobRules::TranslateMarkup(std::u16string_view line) {
  return printout::TranslateMarkup(line, fonts_.CurrentFont());
}

// Stops at the first unknown command and reports its column; switches set by commands before it on
// the line stay changed.
int TPrintJobRules::ReadDotLine(std::u16string_view line, size_t& errorColumn, TCvdJobSwitches& switches) {
  for (const printout::TDotCommand& d : printout::ParseDotLine(line)) {
    if (d.Index == printout::kNoDotCommand) {
      errorColumn = d.Column;
      return kErrCommandNotAllowed;
    }
    if (d.Index == kHT) switches.Markup = d.Number != 0;
    // The number works the other way round here: 0 turns AutoLineEnd on, while 0 turns Markup off.
    if (d.Index == kAB) switches.AutoLineEnd = d.Number == 0;
  }
  return 0;
}

int TPrintJobRules::DefineFont(std::u16string_view text) { return fonts_.DefineFont(text); }

bool TPrintJobRules::SelectFont(std::u16string_view name) {
  // Looked up first, so an unknown name leaves the current font, which TranslateMarkup reads, as
  // it was.
  if (fonts_.FindFont(name) == 0) return false;
  fonts_.SetFont(name, false);
  return true;
}

}  // namespace cvd::jobs
