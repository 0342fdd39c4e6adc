// A data window's page control as the presenter's pages view
// (TWindowPages decides): page changes asked and made, the page commands,
// the enabled pages, a sub-form's page moves, and the focus moves a page
// may take (tab targets, Enter at the last stop). Owned by the window.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/forms/window/presenter/window_presenter.h"

namespace cvd::controls {
class ILmxMaskControl;
class TLmxPageControl;
}  // namespace cvd::controls

namespace cvd::window {

class TLmxDataWindow;

// Four navigation targets; "set" when any is not 0.
struct TLmxTabTarget {
  std::int32_t Forward = 0, Backward = 0, PageForward = 0, PageBackward = 0;
  bool IsSet() const {
    return Forward != 0 || Backward != 0 || PageForward != 0 || PageBackward != 0;
  }
  void Clear() { *this = {}; }
};

class TDataWindowPagesView {
 public:
  TDataWindowPagesView(TLmxDataWindow& window, TWindowState& state, IDataWindowView& view);
  TDataWindowPagesView(const TDataWindowPagesView&) = delete;
  TDataWindowPagesView& operator=(const TDataWindowPagesView&) = delete;

  // The targets a control's script sets for leaving it.
  TLmxTabTarget TabTarget;

  // Page: -4 first, -3 previous, -2 next, -1 last, 0 none, else the page
  // (1-based) of PageControl (the window's when null). The 1-based page
  // active afterwards; 0 without a page control.
  int ShowPage(int page, controls::TLmxPageControl* pageControl = nullptr);
  void SetFormView(bool on);
  // Whether Sender may change to page NewIndex (0-based); keeps the form
  // page to come back to and switches the view.
  bool BeforeChangePage(controls::TLmxPageControl& sender, int newIndex);
  void SetPageEnabled(int index, bool enabled);
  bool PageEnabled(int index) const;
  // The window's page control: its number of pages (0 without one), the
  // active page (0-based, -1 without one) and showing one without asking.
  int PageCount() const;
  int ActivePage() const;
  void SetActivePage(int index);
  // The page control (the window's, once built) asks and tells here.
  void WirePages(controls::TLmxPageControl& pageControl);
  void UpdatePageActions();
  // A page command (ActViewFirstPage, ... ActViewForm) through the pages' rules.
  bool RunCommand(std::string_view name) { return pages_.RunCommand(name); }

  // The control a set tab target names after leaving Control (nil when
  // none); clears the navigation key.
  controls::ILmxMaskControl* NextTabTarget(controls::ILmxMaskControl& control);
  // After leaving Control with Enter: the next control, or at the last
  // stop a new record (append mode at the table's end) or the next record.
  void MoveByEnter(controls::ILmxMaskControl& control);

 private:
  bool IsLastStop(controls::ILmxMaskControl& control) const;

  TLmxDataWindow& w_;
  // The page shown before a change, and whether a change is the window's own.
  int shownPage_ = 0;
  TWindowPages pages_;
  bool pageChangeOff_ = false;
};

}  // namespace cvd::window
