// TfrEngine: prepares a report, laying its bands out over its data sets
// onto pages, each page one display list in millimetres.
//
// Rules (each band and view as the report model describes it):
//  - A design page starts a run of pages: the title band first, then the
//    master data band once per record of its data set (with its header
//    before the first and its footer after the last record, nothing when
//    the set is empty), the detail data band per record of its set after
//    each master record (the set follows its master through its link),
//    the sub-detail band likewise under the detail, and the summary last.
//    A data band without a data set prints once.
//  - Group headers (outermost first, by their position on the page) stand
//    before the master record at which the value of their [condition]
//    changes (and before the first); group footers after the last record
//    of their group, innermost first, showing that record's values.
//  - Page header on top of every page and page footer at the bottom
//    margin; on the first page only with the "on first page" flag, and the
//    footer on the last page only with the "on last page" flag.
//  - With several columns, the data bands (with their headers, footers,
//    groups and children) fill one column after the other; title, summary
//    and page bands span the page.
//  - In a stretched band, a stretched memo grows to hold its wrapped
//    lines and the band with it; other memos keep their size and clip.
//  - A band that does not fit moves to the next column or page; a band
//    that may break across pages prints what fits (whole text lines) and
//    the rest on the next page, as does a band taller than a whole page.
//  - "New page after" starts a new page before the next band; a band's
//    child band is printed right after it.
//  - [PAGE#], [TOTALPAGES], [DATE], [TIME] and [LINE#] (the record's
//    number in its band, from 1) are the engine's own, in any letter case;
//    any other [expression] is asked of OnGetValue, and a value it leaves
//    unset is looked up as a field "Set.Field"; no value prints nothing.
//  - A memo that holds TotalPages in brackets (or the report's DoublePass)
//    makes two passes: the first counts the pages, the second prints them.
//
// Texts of the model are Windows-1252; the display lists hold UTF-8.
// Lengths are measured in report units (3.6 per mm) with the given text
// measure; TFixedMetrics makes every character 10 units wide and high.
//
// Failures (an exception from an event or a data set) set the report's
// error flag and text and answer no pages; OnEndDoc runs in every case.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "platform/print/canvas.h"
#include "platform/print/display_list.h"
#include "platform/report/engine/expressions.h"
#include "platform/report/model/report.h"

namespace cvd::report {

// The pages of a prepared report.
class TPreparedReport final : public TfrPreparedPages {
 public:
  int Count() const override { return static_cast<int>(Pages.size()); }
  std::vector<cvd::print::TDisplayList> Pages;
  // How many passes preparing took (2 when the total page count was asked).
  int Passes = 1;
};

// The prepared pages of Report when this engine prepared them; none else.
const TPreparedReport* PreparedPagesOf(const TfrReport& report);

class TfrEngine final : public IfrReportEngine {
 public:
  // Measure: text lengths in report units. Clock: what DATE and TIME show
  // (the system's when null; not owned).
  explicit TfrEngine(std::shared_ptr<const cvd::print::TTextMeasure> measure,
                     TfrLocalClock* clock = nullptr);
  ~TfrEngine() override;

  std::unique_ptr<TfrPreparedPages> Prepare(TfrReport& report) override;

 private:
  std::shared_ptr<const cvd::print::TTextMeasure> measure_;
  TfrSystemClock systemClock_;
  TfrLocalClock* clock_;
};

}  // namespace cvd::report
