// The job run: sections, data loop, pages, columns, footers and groups.
#include "modules/printout/job_executor.h"

#include <algorithm>

namespace cvd::printout {

namespace {
// These values must agree with the Index that ParseDotLine gives; commands without a case in
// ApplyDotCommands go on to the output.
enum : int { kPA = 0, kEC = 1, kCP = 8, kST = 10, kNB = 14, kAB = 19, kHT = 31, kAK = 13, kSV = 33 };
}

// A missing section, a stopped run or an unset callback makes this a silent no-op, so callers need
// not check first.
void TJobExecutor::RunSection(int section) {
  if (stopped_ || section < 1 || section > 8 || !HasSection[section] || !RunSectionCode) return;
  // A section runs in the font it found, without the styles it found.
  bool italic = false, bold = false, underline = false;
  out_.SuspendStyles(italic, bold, underline);
  const std::u16string font = out_.CurrentFont();
  const int rc = RunSectionCode(section);
  out_.SetFont(font, true);
  out_.RestoreStyles(italic, bold, underline);
  if (rc != 0 && !ContinueOnError) Stop(rc);
}

// ============================================================================
// the run
// ============================================================================

int TJobExecutor::Run(const TRowSource& rows) {
  out_.SetSite(this);
  TJobFlags& f = out_.JobFlags();
  // All state of an earlier run is reset here. DocumentStarted must be false so that the first
  // BeginPage asks for the page size again.
  f.DocumentStarted = false;
  f.PageStarted = false;
  pageOpen_ = inBreak_ = stopped_ = false;
  error_ = pages_ = 0;
  letterPage_ = firstRow_ = false;
  valueSeen_ = false;
  noGroupYet_ = true;
  lastGroup_.reset();
  out_.LineCounter = 0;
  out_.FirstLine = true;
  out_.SetMeasure(0);
  out_.PageNumber = 1;
  SetSystemVariable(5, 1);
  SetSystemVariable(4, 1);
  out_.OutputDepth++;

  RunSection(kSectionStart);
  // With HE set, only the page is opened now and the header waits for the first row;
  // PrintPageHeader then clears HE, so later rows do not print it again.
  if (!f.HE) PrintPageHeader();
  else if (!pageOpen_) BeginPage();
  RunSection(kSectionProlog);
  // For JobKind 0 each row gets its own page. The first row uses the page already open, so three
  // rows cause two calls of NewPage here.
  letterPage_ = firstRow_ = f.JobKind == 0;
  if (rows && HasSection[kSectionData] && !stopped_) {
    const int rc = rows([&] {
      if (stopped_) return false;
      if (f.HE) PrintPageHeader();
      if (letterPage_) {
        if (!firstRow_) NewPage();
        firstRow_ = false;
      }
      CheckGroupChange(false);
      // A failed row ends the loop only without ContinueOnError; a failure of the row source
      // itself, below, stops the run in either case.
      if (const int body = RunBody(); body != 0 && !ContinueOnError) Stop(body);
      return !stopped_;
    });
    if (rc != 0) Stop(rc);
    if (!stopped_) {
      RunSection(kSectionGroupFooter);
      if (!f.GP) CheckGroupChange(true);
    }
  }
  // PrintPageHeader opens no page without GC, so a page may still be missing here; the epilog
  // needs one.
  if (!stopped_ && !pageOpen_) BeginPage();
  letterPage_ = false;
  RunSection(kSectionEpilog);
  FinishPage(true, f.FL);
  out_.FreeColumns();
  out_.ClearFonts();
  f.DocumentStarted = false;
  out_.OutputDepth--;
  return error_;
}

int TJobExecutor::RunBody() {
  if (!RunSectionCode) return 0;
  int rc = RunSectionCode(kSectionData);
  // The row again while side-by-side blocks wait for the next page; a run
  // that leaves the buffers as they were would never end.
  while (rc == 0 && !stopped_ && out_.AnyColumn()) {
    // A copy, because the section changes the live columns and the two states are compared
    // afterwards.
    const auto before = out_.Columns();
    rc = RunSectionCode(kSectionData);
    bool moved = false;
    for (size_t i = 0; i < before.size(); ++i)
      if (before[i].InUse != out_.Columns()[i].InUse || before[i].Text != out_.Columns()[i].Text) moved = true;
    if (rc == 0 && out_.AnyColumn() && !moved) {
      // The stuck blocks are dropped before the error is returned, so with ContinueOnError the
      // next row does not inherit them.
      out_.FreeColumns();
      return kErrOutOfMemory;
    }
  }
  return rc;
}

// ============================================================================
// pages
// ============================================================================

void TJobExecutor::BeginPage() {
  TJobFlags& f = out_.JobFlags();
  (void)out_.Hooks().BeginPage();
  // The page size is read once per run, on the first page, and stored before InitPage lays out the
  // page with the footer height.
  if (!f.DocumentStarted) {
    int w = 0, h = 0;
    out_.Hooks().GetPageSize(w, h);
    out_.Settings().PageWidth = w;
    out_.Settings().PageLength = h;
    out_.InitPage(f.FooterHeight);
    f.DocumentStarted = true;
  }
  out_.GotoLine(0);
  pageOpen_ = true;
  f.PageStarted = true;
  ++pages_;
}

void TJobExecutor::PrintPageHeader() {
  TJobFlags& f = out_.JobFlags();
  if (stopped_ || !f.GC) return;
  if (!pageOpen_) BeginPage();
  // With Columns 3 the counter goes 0, 1, 2, 3: the first call starts the first column, the next
  // two move on within the same page, and NewPage then sets it back to 0.
  if (f.ColumnCounter != 0) out_.NextColumn(f.Columns);
  else out_.FirstColumn();
  if (f.Columns > 0) ++f.ColumnCounter;
  out_.LastLine.clear();
  // Clearing HF suppresses one header only, since it is set again below.
  if (f.HF) {
    f.NL = true;
    RunSection(kSectionHeader);
  }
  f.HE = false;
  f.HF = true;
}

void TJobExecutor::FinishPage(bool last, bool flag) {
  TJobFlags& f = out_.JobFlags();
  if (flag && !stopped_ && pageOpen_) {
    out_.SetFooterPosition();
    f.NL = true;
    RunSection(kSectionFooter);
    out_.ClearFooterMode();
  }
  // While columns remain, the page stays open and only the footer has been printed. The last call
  // skips this, so a partly filled page is ended too.
  if (!last && f.ColumnCounter != f.Columns && f.Columns > 1) return;
  if (!pageOpen_) return;
  int state = last ? 1 : 0;
  // The hook learns how the page ended: 1 for the last, 0 for one in between, or the negated error
  // code.
  if (error_ != 0) state = -static_cast<int16_t>(error_);
  const int r = static_cast<int16_t>(out_.Hooks().EndPage(state));
  pageOpen_ = false;
  f.PageStarted = false;
  if (r < 0) Stop();
}

void TJobExecutor::NewPage() {
  TJobFlags& f = out_.JobFlags();
  if (out_.ToFile() && out_.Settings().FormFeed) out_.WriteRaw("\x0c");
  if (stopped_ || !pageOpen_) return;
  // The footer and header sections run inside a break and may fill the page themselves. Resetting
  // the line counter instead of breaking again prevents endless recursion.
  if (inBreak_) {
    out_.LineCounter = 0;
    return;
  }
  inBreak_ = true;
  out_.SaveAnchors();
  FinishPage(false, true);
  // Only after FinishPage, which compares the counter with Columns to see whether the page is
  // full; a reset before it would leave a page with several columns open.
  if (f.ColumnCounter >= f.Columns) f.ColumnCounter = 0;
  // One statement can break many pages (a long text block): the limit is
  // checked at each break, not only between statements.
  if (MaxPages > 0 && pages_ > MaxPages) Stop();
  if (stopped_) {
    out_.LineCounter = 0;
    out_.RestoreAnchors(false);
  } else {
    out_.LineCounter = 0;
    ++out_.PageNumber;
    SetSystemVariable(5, out_.PageNumber);
    SetSystemVariable(4, 1);
    PrintPageHeader();
    // Page totals start again unless they run on through a group.
    if (ResetAggregates && (!GroupValue || f.PS)) ResetAggregates(0, true);
    out_.RestoreAnchors(true);
  }
  inBreak_ = false;
}

void TJobExecutor::CheckPageSpace(int lines) {
  if (pageOpen_ && out_.IsPageFull(lines)) NewPage();
}

void TJobExecutor::BeforePrintLine() {
  if (pageOpen_ && !inBreak_ && out_.IsPageFull(1)) NewPage();
}

void TJobExecutor::EndPrintLine() {
  TJobFlags& f = out_.JobFlags();
  if (f.NL && pageOpen_) out_.NewLine();
  // Clearing NL holds back the line feed of one line only.
  f.NL = true;
}

void TJobExecutor::CheckGroupChange(bool force) {
  TJobFlags& f = out_.JobFlags();
  if (!f.GC || !GroupValue) return;
  const std::optional<std::u16string> value = GroupValue();
  if (!value) {
    // No value switches group checks off for the remaining rows; NewPage then also resets the page
    // totals at each break, with or without PS.
    GroupValue = nullptr;
    return;
  }
  // The first row has nothing to compare with, so GP decides whether it counts as a change.
  // Without GP, the values A, A, B print nothing for the first two rows, then the footer of A and
  // the header of B.
  bool changed = valueSeen_ ? value != lastGroup_ : f.GP;
  const bool first = !valueSeen_;
  valueSeen_ = true;
  lastGroup_ = value;
  if (force) {
    // After the last row: the loop has printed the last footer; no group
    // follows whose header could be printed.
    return;
  }
  if (first && !changed) {
    // The first row begins the first group, whose header is printed only
    // with GP; its footer comes before the next value all the same.
    noGroupYet_ = false;
    return;
  }
  if (!changed) return;
  if (!noGroupYet_) RunSection(kSectionGroupFooter);
  RunSection(kSectionGroupHeader);
  // Totals are reset after the footer has run, so it can still print those of the group that
  // ended.
  if (ResetAggregates) ResetAggregates(f.PS ? 1 : 0, true);
  noGroupYet_ = false;
}

// ============================================================================
// dot commands
// ============================================================================

int TJobExecutor::ApplyDotCommands(std::u16string_view line, size_t& column) {
  TJobFlags& f = out_.JobFlags();
  for (const TDotCommand& c : ParseDotLine(line)) {
    if (stopped_) break;
    switch (c.Index) {
      // Commands to the left of the unknown one have already taken effect; column tells the caller
      // where the line failed.
      case kNoDotCommand: column = c.Column; return kErrCommandNotAllowed;
      case kPA:
        firstRow_ = false;
        // Marks all columns as used, so FinishPage ends the page instead of moving to the next
        // column.
        f.ColumnCounter = f.Columns;
        NewPage();
        break;
      case kEC: ContinueOnError = c.Number != 0; break;
      case kCP: CheckPageSpace(c.Number); break;
      case kST: Stop(); break;
      case kNB: BreakAllowed = c.Number == 0; break;
      case kAB: case kHT: case kAK: case kSV: break;  // the compiler's and the session's
      default: out_.ApplyDotCommand(c.Index, c.Number, false); break;
    }
  }
  // Also returned when a command stopped the run midway, so 0 does not mean that the whole line
  // was applied.
  return 0;
}

}  // namespace cvd::printout
