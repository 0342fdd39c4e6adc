// TJobExecutor: the run of a job over its print output: sections in their
// order, the data loop over the rows of the job's tables, form-letter
// pages, groups, page headers and footers, page columns, page breaks
// (with the ruled lines carried over), and the run-pass dot commands of
// the executor itself. What a section or the loop body does is the
// caller's (the statement-code interpreter above); this class decides when
// each runs.
//
// Sections: 1 start, 2 prolog, 3 header, 4 footer, 5 group header,
// 6 group footer, 7 data, 8 epilog.
//
// States of a run: no document -> document started (first BeginPage) ->
// page open <-> page closed -> finished (FinishPage(last)). Invariants:
//  1. A page is open only while the document is started.
//  2. Page breaks do not nest: a break inside a break only clears the
//     line counter.
//  3. A run's page count is bounded by its rows: the body runs again for a
//     row only while its column buffers move on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "modules/printout/print_out.h"

namespace cvd::printout {

inline constexpr int kSectionStart = 1, kSectionProlog = 2, kSectionHeader = 3, kSectionFooter = 4,
                     kSectionGroupHeader = 5, kSectionGroupFooter = 6, kSectionData = 7,
                     kSectionEpilog = 8;
// A body whose column buffers do not move on across a page break stops the
// job with kErrOutOfMemory.

class TJobExecutor : public TPrintOutSite {
 public:
  // Runs a section's code: 0 or a positive error that stops the job.
  using TSectionRunner = std::function<int(int section)>;
  // The group value of the current row (text form); nullopt switches
  // grouping off (no group, or its evaluation failed).
  using TGroupValue = std::function<std::optional<std::u16string>()>;
  // Calls Row once per row of the data loop, in order, until it answers
  // false: 0 or an error.
  using TRowSource = std::function<int(const std::function<bool()>& row)>;

  explicit TJobExecutor(TCvdPrintOut& out) : out_(out) {}

  TSectionRunner RunSectionCode;
  TGroupValue GroupValue;
  std::function<void(int index, int64_t value)> SystemVariable;
  // Starts the job's aggregates afresh at a group change (Level: the PS
  // flag) and at a new page; Subtotal: the running subtotals too.
  std::function<void(uint16_t level, bool subtotal)> ResetAggregates;
  // Which sections have code (the others are passed over).
  bool HasSection[9] = {};

  // The whole run: sections, the data loop over Rows (none: no data
  // section), the last page. 0 or the error that stopped it.
  int Run(const TRowSource& rows);

  // ---- pages ----
  void BeginPage();
  void PrintPageHeader();
  void FinishPage(bool last, bool flag);
  void NewPage() override;
  void CheckPageSpace(int lines);
  // Before a print line: a new page when the page has no room for it, so
  // that pages break between lines and only when something follows.
  void BeforePrintLine();
  // The end of a print line: its line end when one is pending.
  void EndPrintLine();
  void CheckGroupChange(bool force);

  // ---- the executor's dot commands in the run pass; the print output's
  // own go to it. 0 or error 82 with Column set. ----
  int ApplyDotCommands(std::u16string_view line, size_t& column);

  void SetSystemVariable(int index, int64_t value) override {
    if (SystemVariable) SystemVariable(index, value);
  }
  bool Stopped() override { return stopped_; }
  void Stop(int error = 0) {
    stopped_ = true;
    if (error != 0 && error_ == 0) error_ = error;
  }
  int Error() const noexcept { return error_; }
  bool PageOpen() const noexcept { return pageOpen_; }
  int Pages() const noexcept { return pages_; }
  // Pages a run may begin beyond this many stop it (0: no limit); for
  // harnesses that run texts nobody wrote.
  int MaxPages = 0;
  bool ContinueOnError = false;
  bool BreakAllowed = true;

 private:
  void RunSection(int section);
  int RunBody();

  TCvdPrintOut& out_;
  bool pageOpen_ = false;
  bool inBreak_ = false;
  bool stopped_ = false;
  int error_ = 0;
  int pages_ = 0;
  bool letterPage_ = false;
  bool firstRow_ = false;
  bool valueSeen_ = false;
  bool noGroupYet_ = true;
  std::optional<std::u16string> lastGroup_;
};

}  // namespace cvd::printout
