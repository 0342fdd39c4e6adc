// What the module compiler asks of the print output while it compiles a
// job: how a print line is cut into print items, how markup is translated,
// which dot commands a dot line holds and what the compile pass takes from
// them, and the job's font table. The print output lies beside the
// compiler, not below it, so the job library above both implements this
// and hands it to the compiler (TCvdCompiler::JobRules).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace cvd {

// The switches of the compile pass that dot lines set.
struct TCvdJobSwitches {
  bool Markup = false;        // HT: print lines are translated first
  bool AutoLineEnd = true;    // AB: every print line ends its line
};

class TCvdJobTextRules {
 public:
  virtual ~TCvdJobTextRules() = default;

  // Compiles one expression of a print line into item code: 0 or a
  // positive engine error.
  using TExpressionCompiler = std::function<int(std::u16string_view text, std::string& code)>;

  // A new job: fonts back to the defaults, switches cleared.
  virtual void BeginJob() = 0;
  // Line into print items: 0 or the error, ErrorColumn (0-based) where it
  // stands in Line.
  virtual int CutPrintLine(std::u16string_view line, const TExpressionCompiler& compile, std::string& items,
                           size_t& errorColumn) = 0;
  // Markup tags of Line turned into print expressions.
  virtual std::u16string TranslateMarkup(std::u16string_view line) = 0;
  // The dot commands of Line (its first character the "."): 0, or the
  // unknown-command error with ErrorColumn (0-based); Switches takes what
  // the compile pass applies.
  virtual int ReadDotLine(std::u16string_view line, size_t& errorColumn, TCvdJobSwitches& switches) = 0;
  // A font definition "name=face[,size[,styles]]": 0, 1 when the table is
  // full, 2 without "=".
  virtual int DefineFont(std::u16string_view text) = 0;
  // Selects a defined font for the compile pass: false when none has the name.
  virtual bool SelectFont(std::u16string_view name) = 0;
  // The height a footer print line adds (the current line height value).
  virtual int32_t FooterLineHeight() = 0;
};

}  // namespace cvd
