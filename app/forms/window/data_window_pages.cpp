// The data window's pages and the focus moves between its controls.
#include "app/forms/window/data_window.h"
#include "app/forms/window/data_window_parts.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/forms/window/calc_fields.h"
#include "app/forms/window/data_window_script.h"
#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/link_edits.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/structure.h"
#include "app/model/form/field_io.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "app/forms/window/menu_builder.h"
#include "app/forms/window/search_commands.h"
#include "app/forms/window/window_macros.h"
#include "app/forms/window/window_modes.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/objects/mello_pars.h"
#include "engine/language/objects/script_objects.h"
#include "engine/session/api/cvd_eng.h"
#include "modules/scripting/scripting.h"
#include "platform/db/fields.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/modal_loop.h"
#include "platform/ui/core/fonts.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/dbaware/dataset_table_model.h"

namespace cvd::window {

// ----- pages ------------------------------------------------------------------

TDataWindowPagesView::TDataWindowPagesView(TLmxDataWindow& window, TWindowState& state,
                                           IDataWindowView& view)
    : w_(window), pages_(state, view) {}

// Both handlers keep a reference to the control and to this object, so each must outlive the
// other's callbacks. The control must already have its pages here, since the page shown at the
// start is read from it.
void TDataWindowPagesView::WirePages(controls::TLmxPageControl& pageControl) {
  shownPage_ = pageControl.ActivePage();
  // The user's changes ask first; the program's own (ShowPage) do not.
  pageControl.OnPageChangeRequest = [this](controls::TLmxPageControl& sender, int newPage,
                                           bool& allow) {
    // While pageChangeOff_ is up, the change goes through without BeforeChangePage, so neither the
    // sheet's enabled state nor the presenter's rules are asked.
    allow = pageChangeOff_ || BeforeChangePage(sender, newPage);
  };
  pageControl.OnChange = [this, &pageControl](int index) {
    // A wired control that is not the form's page control may change pages, but must not overwrite
    // shownPage_ or reach the presenter.
    if (&pageControl != w_.Form().PageControl()) return;
    shownPage_ = index;
    pages_.PageChanged(index);
  };
}

namespace {

// An index without a sheet counts as disabled, so callers need no range check of their own.
bool SheetEnabled(const controls::TLmxPageControl& pages, int index) {
  const controls::TLmxTabSheet* sheet = pages.Sheet(index);
  return sheet != nullptr && sheet->LmxEnabled();
}

}  // namespace

bool TDataWindowPagesView::PageEnabled(int index) const {
  return w_.Form().PageControl() != nullptr && SheetEnabled(*w_.Form().PageControl(), index);
}

void TDataWindowPagesView::SetPageEnabled(int index, bool enabled) {
  if (w_.Form().PageControl() != nullptr && w_.Form().PageControl()->Sheet(index) != nullptr)
    w_.Form().PageControl()->Sheet(index)->SetLmxEnabled(enabled);
  // Runs even when no sheet was found, so the page commands are refreshed either way.
  UpdatePageActions();
}

// A foreign page control needs nothing but an enabled target sheet. The window's own goes to the
// presenter, which may also switch the view.
bool TDataWindowPagesView::BeforeChangePage(controls::TLmxPageControl& sender, int newIndex) {
  if (&sender != w_.Form().PageControl()) return SheetEnabled(sender, newIndex);
  return pages_.BeforeChangePage(newIndex);
}

// The window's own page control follows the presenter's page rules; a
// sub-form's only the page moves.
int TDataWindowPagesView::ShowPage(int page, controls::TLmxPageControl* pageControl) {
  controls::TLmxPageControl* control =
      pageControl != nullptr ? pageControl : w_.Form().PageControl();
  if (control == nullptr) return 0;
  if (control == w_.Form().PageControl()) return pages_.ShowPage(page);
  // The old value is kept and put back rather than set to false, so a page move made inside
  // another program move does not turn the questions back on too early.
  const bool wasOff = pageChangeOff_;
  pageChangeOff_ = true;
  control->SetActivePage(PageTarget(page, control->ActivePage(), control->PageCount(),
                                    [control](int index) { return SheetEnabled(*control, index); }));
  pageChangeOff_ = wasOff;
  // ActivePage is 0-based and the answer 1-based: the third page, index 2, is answered as 3. It is
  // read back from the control, so it tells the page really shown, not the one asked for.
  return control->ActivePage() + 1;
}

void TDataWindowPagesView::SetFormView(bool on) { pages_.SetFormView(on); }

void TDataWindowPagesView::UpdatePageActions() { pages_.UpdateCommands(); }

int TDataWindowPagesView::PageCount() const {
  return w_.Form().PageControl() != nullptr ? w_.Form().PageControl()->PageCount() : 0;
}

int TDataWindowPagesView::ActivePage() const {
  return w_.Form().PageControl() != nullptr ? w_.Form().PageControl()->ActivePage() : -1;
}

// The program's own page change asks no one.
void TDataWindowPagesView::SetActivePage(int index) {
  if (w_.Form().PageControl() == nullptr) return;
  const bool wasOff = pageChangeOff_;
  pageChangeOff_ = true;
  w_.Form().PageControl()->SetActivePage(index);
  pageChangeOff_ = wasOff;
  // Read back from the control, so shownPage_ follows what is shown even if Index was not taken.
  shownPage_ = w_.Form().PageControl()->ActivePage();
}

// ----- navigation ---------------------------------------------------------------

namespace {

// Climbs from the widget itself and stops below the window, so with nested page controls the
// innermost one is found.
controls::TLmxPageControl* PageControlAbove(QWidget* widget, QWidget* window) {
  for (QWidget* at = widget; at != nullptr && at != window; at = at->parentWidget())
    if (auto* pages = dynamic_cast<controls::TLmxPageControl*>(at)) return pages;
  return nullptr;
}

// The sheet of a page control that holds Widget; -1 when none.
int SheetOf(const controls::TLmxPageControl& pages, QWidget* widget) {
  // isAncestorOf looks through all levels, so a control deep in a sub-form still belongs to the
  // outer sheet that holds it.
  for (int i = 0; i < pages.PageCount(); ++i)
    if (pages.Page(i)->isAncestorOf(widget)) return i;
  return -1;
}

}  // namespace

// Moves the page first and then counts in the tab order of the page now shown. With Forward 3 and
// PageForward 2, page 2 comes up and list[2], its third control, is picked. The early return
// leaves the navigation key as it was.
ILmxMaskControl* TDataWindowPagesView::NextTabTarget(ILmxMaskControl& control) {
  if (w_.State().NavigationKey == 0 || !TabTarget.IsSet()) return nullptr;
  const bool back = w_.State().NavigationKey == 2;
  QWidget* scope = &w_;
  if (controls::TLmxPageControl* pages = PageControlAbove(&control.Widget(), &w_)) {
    const int target = back ? TabTarget.PageBackward : TabTarget.PageForward;
    if (target > 0 && pages->PageCount() >= target) ShowPage(target, pages);
    if (pages->ActivePage() >= 0) scope = pages->Page(pages->ActivePage());
  }
  const std::vector<ILmxMaskControl*> list = controls::TabOrderMaskControls(*scope);
  const int target = back ? TabTarget.Backward : TabTarget.Forward;
  ILmxMaskControl* picked = nullptr;
  // A target of 0 or beyond the list leaves the pick null, and MoveByEnter then searches for
  // itself.
  if (target >= 1 && target <= static_cast<int>(list.size()))
    picked = list[static_cast<size_t>(target - 1)];
  w_.State().NavigationKey = 0;
  return picked;
}

// Looks forward in the form's control order without wrapping. Tab stops that are disabled or lie
// on a disabled sheet do not count, and a control missing from the list is taken as the last stop.
bool TDataWindowPagesView::IsLastStop(ILmxMaskControl& control) const {
  auto at = std::find(w_.Form().Controls().begin(), w_.Form().Controls().end(), &control);
  if (at == w_.Form().Controls().end()) return true;
  for (++at; at != w_.Form().Controls().end(); ++at) {
    QWidget* widget = &(*at)->Widget();
    if (!controls::IsTabStopControl(widget) || !(*at)->GetLmxEnabled()) continue;
    if (w_.Form().PageControl() != nullptr) {
      const int sheet = SheetOf(*w_.Form().PageControl(), widget);
      if (sheet >= 0 && !SheetEnabled(*w_.Form().PageControl(), sheet)) continue;
    }
    return false;
  }
  return true;
}

// A tab target goes before the form's own order. The record step at the last stop comes before the
// focus move, so the focus lands in the record reached.
void TDataWindowPagesView::MoveByEnter(ILmxMaskControl& control) {
  const bool last = IsLastStop(control);
  ILmxMaskControl* next = NextTabTarget(control);
  if (next == nullptr && !w_.Form().Controls().empty()) {
    auto start = std::find(w_.Form().Controls().begin(), w_.Form().Controls().end(), &control);
    const size_t from = start == w_.Form().Controls().end()
                            ? 0
                            : static_cast<size_t>(start - w_.Form().Controls().begin());
    // Wraps round the list: with four controls and the left one at index 2, it tries 3, 0 and 1,
    // then meets the control itself and stops.
    for (size_t step = 1; step <= w_.Form().Controls().size(); ++step) {
      ILmxMaskControl* candidate =
          w_.Form().Controls()[(from + step) % w_.Form().Controls().size()];
      if (candidate == &control) break;
      QWidget* widget = &candidate->Widget();
      // isHidden tells of a widget hidden by itself, not of one on a page in the background, so
      // Enter can reach a control on another page.
      if (!controls::IsTabStopControl(widget) || !candidate->GetLmxEnabled() ||
          widget->isHidden())
        continue;
      if (w_.Form().PageControl() != nullptr) {
        const int sheet = SheetOf(*w_.Form().PageControl(), widget);
        if (sheet >= 0 && !SheetEnabled(*w_.Form().PageControl(), sheet)) continue;
      }
      next = candidate;
      break;
    }
  }
  // Does not depend on Next: a form with a single stop finds no other control, yet still steps to
  // the next or a new record.
  if (last && w_.records_) {
    switch (w_.Presenter().LastStopStep()) {
      case TLastStopStep::AppendNext: w_.Records().SetAppendMode(true); break;
      case TLastStopStep::NextRecord: w_.records_->Navigate(gcNext); break;
      case TLastStopStep::None: break;
    }
  }
  if (next == nullptr) return;
  w_.activateWindow();
  QWidget* widget = &next->Widget();
  if (w_.Form().PageControl() != nullptr) {
    const int sheet = SheetOf(*w_.Form().PageControl(), widget);
    // SheetOf counts from 0 and ShowPage from 1. The page comes up before setFocus, so the focus
    // goes to a control that can be seen.
    if (sheet >= 0) ShowPage(sheet + 1);
  }
  widget->setFocus();
}

}  // namespace cvd::window
