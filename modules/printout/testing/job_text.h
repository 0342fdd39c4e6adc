// A job text read the way the job compiler cuts it, for the print output's
// tests and its fuzz target: section keywords, font statements, dot lines
// and print lines (with markup while HT is on). Expressions are the
// columns "$1" to "$9" of a fixed table and nothing else; the engine's own
// compiler is not involved. Errors are positioned (line, column).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/printout/job_executor.h"
#include "modules/printout/print_out.h"
#include "modules/printout/print_statement.h"

namespace cvd::printout::testing {

struct TJobTextLine {
  enum TKind { kPrint, kDot, kFont, kSetFont } Kind = kPrint;
  std::string Code;     // print items
  std::u16string Text;  // dot line, font text or name
};

struct TJobText {
  std::vector<TJobTextLine> Sections[9];
  uint8_t JobKind = 0;
  int32_t FooterLines = 0;
  int Error = 0;
  size_t ErrorLine = 0, ErrorColumn = 0;
};

// Reads Text (lines ended by LF, a CR before it dropped).
TJobText ReadJobText(std::u16string_view text);

// Runs Job over Rows (each a list of column texts) onto Out, which must be
// open; stops after MaxPages pages. 0 or the error that stopped it.
int RunJobText(TCvdPrintOut& out, const TJobText& job, const std::vector<std::vector<std::u16string>>& rows,
               int maxPages = 50);
// RunJobText over columns of any print type (numbers, pictures as blobs).
int RunJobValues(TCvdPrintOut& out, const TJobText& job, const std::vector<std::vector<TPrintValue>>& rows,
                 int maxPages = 50);

}  // namespace cvd::printout::testing
