// The form of a data window: building its controls from the model, their
// events and order, the focus among them, and the model written back.
#include "app/forms/window/data_window_form.h"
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

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/link_edits.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/structure.h"
#include "app/forms/window/calc_fields.h"
#include "app/forms/window/data_window_script.h"
#include "app/forms/window/menu_builder.h"
#include "app/forms/window/search_commands.h"
#include "app/forms/window/window_macros.h"
#include "app/forms/window/window_modes.h"
#include "app/model/form/field_io.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/objects/mello_pars.h"
#include "engine/language/objects/script_objects.h"
#include "modules/scripting/scripting.h"
#include "platform/db/fields.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/fonts.h"
#include "platform/ui/core/modal_loop.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/dbaware/dataset_table_model.h"

namespace cvd::window {

namespace {

// The factory binds an element only to a column the data set has, so a
// closed data set learns its columns first from a short read-only look at
// its table; an element whose column is missing then becomes a placeholder
// instead of stopping the form when the data set opens.
void LearnColumns(data::TCvdTable& table) {
  // A table that is open, already knows its columns or has no name is left alone, so a second
  // build of the form costs no further look at the table.
  if (table.Active() || table.FieldDefsCvd().Count() > 0 || table.TableName().empty()) return;
  try {
    // The look goes through a table object of its own, so the window's table stays closed and
    // keeps its state. If Open raises, the probe goes with the scope and the window's table still
    // has no columns.
    data::TCvdTable probe;
    probe.SetDatabaseName(table.DatabaseName());
    probe.SetTableName(table.TableName());
    probe.SetReadOnly(true);
    probe.Open();
    table.SetFieldDefsCvd(probe.FieldDefsCvd());
    probe.Close();
  } catch (const std::exception&) {
    // A table that does not open says so when the window opens it.
  }
}

}  // namespace

// The model starts empty rather than null, so that Mask() has something to refer to before a form
// file is read. The client and the scrolled area stay null until CreateArea runs.
TDataWindowForm::TDataWindowForm(TLmxDataWindow& window)
    : w_(window), mask_(std::make_unique<forms::TLmxMask>()) {}

// Defined here because the header only declares the model's class, and unique_ptr needs the
// complete type to delete it.
TDataWindowForm::~TDataWindowForm() = default;

// This has to run before BuildControls, which sizes and fills the client without testing it for
// null.
void TDataWindowForm::CreateArea() {
  scroll_.reset(new QScrollArea(&w_));
  scroll_->setObjectName(QStringLiteral("FormArea"));
  scroll_->setFrameShape(QFrame::NoFrame);
  // The area only scrolls the form: Tab goes from the window to its first
  // control, not to the area.
  scroll_->setFocusPolicy(Qt::NoFocus);
  client_ = new QWidget;
  client_->setObjectName(QStringLiteral("FormClient"));
  client_->setAutoFillBackground(true);
  // The scroll area takes ownership of the client here, so client_ is only a plain pointer to it
  // and becomes invalid when scroll_ goes.
  scroll_->setWidget(client_);
}

// The file is read into a second model that replaces the old one only on success. The controls on
// screen are not touched; BuildControls makes them from the new model. After a failed read
// version_ is -1, although the old model is still there.
void TDataWindowForm::ReadFormFile(const std::string& fileName) {
  fileName_ = fileName;
  version_ = -1;
  auto fresh = std::make_unique<forms::TLmxMask>();
  // The reader keeps its model untouched on failure; this window's too.
  const int version = forms::ReadFormFile(*fresh, fileName_);
  mask_ = std::move(fresh);
  // The move has freed the old model, so the presenter's plain pointer to it must be renewed at
  // once.
  if (w_.records_) w_.records_->Presenter().Mask = mask_.get();
  version_ = version;
}

// The handlers come off while the widgets still exist. The page control sits on the client, so it
// goes before the scroll area; the client goes with the scroll area and is only set to null here.
// Removed widgets have no parent any more, so the area's deletion does not reach them and their
// owners are dropped separately.
void TDataWindowForm::Release() {
  for (ILmxMaskControl* control : controls_) HookControlEvents(*control, false);
  controls_.clear();
  formulaLabels_.clear();
  lastActive_ = nullptr;
  pageControl_.reset();
  scroll_.reset();
  client_ = nullptr;
  removed_.clear();
}

// Rebuilds the whole form: old controls out, client and window sized, controls created page by
// page, and last the window's page state set from the model. It needs the data set and the client
// to exist.
void TDataWindowForm::BuildControls() {
  if (!w_.dataSet_) throw forms::EFormError("Dataset is needed to read the form data from file.");
  LearnColumns(*w_.dataSet_);
  // The controls are taken off their sheets before the page control is deleted. The other way
  // round, deleting it would delete its child widgets while controls_ still pointed to them.
  ClearControls();
  formErrors_.clear();
  pageControl_.reset();
  // A model without pages leaves the form empty and the window's page state as it was.
  if (mask_->PageCount() == 0) return;
  const forms::TLmxMaskPage& first = *mask_->GetPage(0);
  client_->resize(w_.env_.Unit.UnitsToPixelsX(first.Width),
                  w_.env_.Unit.UnitsToPixelsY(first.Height));
  // The window's client area takes the page's size; menu, tool bar and
  // status bar come on top.
  int bars = 0;
  // isHidden is asked rather than isVisible, because before the window is first shown no bar is
  // visible, yet those not hidden on purpose will take up room.
  for (QWidget* bar :
       {static_cast<QWidget*>(w_.Commands().Resource().MenuBar), w_.Commands().ToolBar(),
        static_cast<QWidget*>(w_.Commands().Resource().DataWndStatusBar)})
    if (bar != nullptr && !bar->isHidden()) bars += bar->sizeHint().height();
  // A page 400 pixels high with a menu of 20 and a status bar of 22 gives a window height of 442.
  w_.resize(client_->width(), client_->height() + bars);
  const QColor color = controls::ColorToQColor(first.Color);
  if (color.isValid()) {
    QPalette palette = client_->palette();
    palette.setColor(QPalette::Window, color);
    client_->setPalette(palette);
  }
  // A single page needs no tabs: its controls go straight onto the client and pageControl_ stays
  // null, which other methods read as a form of one page.
  if (mask_->PageCount() == 1) {
    CreatePageControls(first, *client_);
  } else {
    controls::TControlCreateArgs args{w_.env_.Unit};
    args.Owner = &w_;
    args.Parent = client_;
    pageControl_.reset(new controls::TLmxPageControl(args));
    pageControl_->setObjectName(QStringLiteral("PageControl"));
    pageControl_->SetAlignClient(true);
    pageControl_->SetShowTabs(mask_->ShowTabs != 0);
    pageControl_->SetFrameType(mask_->ShowTabs != 0 ? controls::ftStandard : controls::ftFlat);
    // Sheets are added in page order, so sheet i belongs to page i of the model.
    // UpdateMaskFromControls relies on this when it takes over what the old page held.
    for (size_t i = 0; i < mask_->PageCount(); ++i) {
      const forms::TLmxMaskPage& page = *mask_->GetPage(i);
      controls::TLmxTabSheet* sheet = pageControl_->AddPage();
      sheet->setObjectName(QStringLiteral("TabSheet%1").arg(i + 1));
      sheet->SetCaption(page.Caption);
      sheet->SetColor(page.Color);
      sheet->SetEnableCondition(page.EnableCondition);
      CreatePageControls(page, *sheet);
    }
    // In design the client keeps the first page's size.
    if (!w_.DesignView) {
      // Every page shows whole: the client takes the largest page and the
      // tabs above it.
      QSize size = client_->size();
      // The client already has page 0's size, so the loop starts at 1. Width and height grow
      // separately: pages of 300 x 200 and 250 x 260 give 300 x 260, and a tab bar of 24 makes it
      // 300 x 284.
      for (size_t i = 1; i < mask_->PageCount(); ++i)
        size = size.expandedTo(QSize(w_.env_.Unit.UnitsToPixelsX(mask_->GetPage(i)->Width),
                                     w_.env_.Unit.UnitsToPixelsY(mask_->GetPage(i)->Height)));
      if (pageControl_->ShowTabs()) size.rheight() += pageControl_->TabBar()->sizeHint().height();
      if (size != client_->size()) {
        // The window grows by the difference, which keeps the room for its bars. This must come
        // before the client is resized, since the difference is taken from the client's old size.
        w_.resize(w_.width() + size.width() - client_->width(),
                  w_.height() + size.height() - client_->height());
        client_->resize(size);
      }
    }
    pageControl_->SetAlignClient(true);
    pageControl_->SetActivePage(0);
  }
  // The model counts the table page from 0, the window state from 1.
  w_.State().TablePage = mask_->TablePage + 1;
  // The form page is the first one unless the table is there. A TablePage of 0 in the model gives
  // 1 in the state, and with several pages the form page is then 2; a TablePage of 2 gives 3 and
  // leaves the form page at 1.
  w_.State().FormPage =
      (w_.State().TablePage == 1 && pageControl_ != nullptr && pageControl_->PageCount() > 1) ? 2
                                                                                              : 1;
  w_.State().FormView = true;
  // SetActivePage counts from 0, so 1 is the second sheet, the one FormPage calls 2.
  if (pageControl_ != nullptr && w_.State().FormPage == 2) pageControl_->SetActivePage(1);
  if (pageControl_ != nullptr) w_.Pages().WirePages(*pageControl_);
  w_.Pages().UpdatePageActions();
}

// Creates the controls of one page in element order, and calls itself for the pages inside a page
// control element. Each element has its own try block, so one that fails is reported and the rest
// of the page is still built.
void TDataWindowForm::CreatePageControls(const forms::TLmxMaskPage& page, QWidget& parent) {
  for (const auto& element : page.Elements) {
    ILmxMaskControl* control = nullptr;
    try {
      controls::TCreateContext context{w_.env_.Unit};
      context.Owner = &w_;
      context.Parent = &parent;
      context.DataSource = &w_.dataSource_;
      context.Designing = w_.DesignView;
      context.Errors = &formErrors_;
      control = controls::CreateMaskControl(*element, context);
      // The factory gives null for an element type it does not know; the element is reported and
      // left out.
      if (control == nullptr) {
        w_.Commands().Information(FromAnsi(
            db::Format("Unbekannter Element-Typ im Fomular %d.", {element->ElementType()})));
        continue;
      }
      // The control is listed before its inner pages are built, so controls_ holds a page control
      // ahead of the controls on its sheets.
      ConnectControl(*control);
      // A frame goes to the bottom so that it does not cover the controls standing inside it.
      if (element->ElementType() == kFrameElementType) control->Widget().lower();
      // A page control element holds its pages' elements: they go onto its
      // sheets, so that they show and are written back from there.
      if (auto* inner = dynamic_cast<const forms::TLmxPageControlElement*>(element.get()))
        if (auto* pages = dynamic_cast<controls::TLmxPageControl*>(&control->Widget()))
          for (size_t i = 0; i < inner->Pages.size(); ++i)
            if (controls::TLmxTabSheet* sheet = pages->Sheet(static_cast<int>(i)))
              CreatePageControls(*inner->Pages[i], *sheet);
    } catch (const std::exception& e) {
      w_.Commands().Information(
          FromAnsi(db::Format("Element %s kann nicht eingef\xFCgt werden.\r\n", {element->Name}) +
                   e.what() + "."));
    }
  }
}

// Enters a control into the form's lists, gives it its font and lets the window filter its events.
// The handlers for enter, exit, double click and lookup are not set here but in HookControlEvents.
void TDataWindowForm::ConnectControl(ILmxMaskControl& control) {
  if (IsGrid(control)) {
    // A grid that cannot be connected is reported but stays on the form as a control.
    try {
      w_.Grids().ConnectGrid(control);
    } catch (const std::exception& e) {
      w_.Commands().Information(FromAnsi(e.what()) + QStringLiteral("."));
    }
  }
  if (auto* formula = dynamic_cast<controls::TLmxFormulaLabel*>(&control))
    formulaLabels_.push_back(formula);
  if (control.ClassName() == "TLmxLabeledBevel") control.Widget().lower();
  ApplyFormat(control);
  if (std::find(controls_.begin(), controls_.end(), &control) == controls_.end()) {
    controls_.push_back(&control);
    // Keys and focus often go to a widget inside the control, such as the edit field of a combo
    // box, so the filter is installed on the inner widgets too.
    control.Widget().installEventFilter(&w_);
    for (QWidget* inner : control.Widget().findChildren<QWidget*>()) inner->installEventFilter(&w_);
  }
}

// Walks the tab order as a ring from the given widget and stops at the first control that can take
// the focus. If none can, the focus stays where it is.
void TDataWindowForm::FocusNextControl(QWidget& from, bool forward) {
  std::vector<ILmxMaskControl*> order = controls::TabOrderMaskControls(*client_);
  auto it = std::find_if(order.begin(), order.end(),
                         [&](ILmxMaskControl* c) { return &c->Widget() == &from; });
  // With fewer than two controls, or a widget that is not itself a control of the form, there is
  // nowhere to go.
  if (order.size() < 2 || it == order.end()) return;
  size_t i = static_cast<size_t>(it - order.begin());
  // One step fewer than there are controls visits each of the others once and never comes back to
  // the start. From index 3 of 4 going forward the steps are 0, 1 and 2.
  for (size_t step = 0; step + 1 < order.size(); ++step) {
    // The index is unsigned, so going back adds size - 1 instead of subtracting 1: from 0 of 4
    // this gives 3 without wrapping below zero.
    i = forward ? (i + 1) % order.size() : (i + order.size() - 1) % order.size();
    QWidget& next = order[i]->Widget();
    // Controls on a sheet that is not showing are not visible, so they are passed over here.
    if (next.isVisible() && next.isEnabled()) {
      next.setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return;
    }
  }
}

void TDataWindowForm::ApplyFormat(ILmxMaskControl& control) {
  // Without formats in the model, or with a negative font number, the control keeps the font it
  // has.
  if (mask_->FormatCount() == 0) return;
  int fontNo = control.GetFontNo();
  if (fontNo < 0) return;
  // The corrected number is written back to the control as well: with three formats a number 5
  // becomes 0, and 0 is then what the control reports.
  if (static_cast<size_t>(fontNo) >= mask_->FormatCount()) {
    fontNo = 0;
    control.SetFontNo(0);
  }
  const int ppi = w_.env_.Unit.PixelsPerInch();
  control.SetFont(
      ui::ToQFont(ToUiFont(mask_->GetFormat(static_cast<size_t>(fontNo))->Font, ppi), ppi));
}

// Sets or clears the handlers of one control. Macros are hooked only outside the design view; with
// connect false all handlers set here are cleared.
void TDataWindowForm::HookControlEvents(ILmxMaskControl& control, bool connect) {
  w_.macros_->HookControl(control, connect && !w_.DesignView);
  // The handlers hold this object, so they must be gone before a control that waits for its
  // deletion can outlive the form.
  if (!connect) {
    if (auto* lookup = dynamic_cast<controls::TLmxLookupTableEdit*>(&control))
      lookup->OnLookup = nullptr;
    if (auto* relation = dynamic_cast<controls::TLmxDBRelationEdit*>(&control))
      relation->OnLookup = nullptr;
    control.SetOnDblClick(nullptr);
    control.SetOnEnter(nullptr);
    control.SetOnExit(nullptr);
    return;
  }
  if (auto* lookup = dynamic_cast<controls::TLmxLookupTableEdit*>(&control))
    lookup->OnLookup = [this](ILmxMaskControl& sender) { w_.Links().ControlLookup(sender); };
  if (auto* relation = dynamic_cast<controls::TLmxDBRelationEdit*>(&control))
    relation->OnLookup = [this](ILmxMaskControl& sender) {
      w_.Links().ControlLookupRelation(sender);
    };
  control.SetOnEnter([this](ILmxMaskControl& sender) { w_.Keys().ControlEnter(sender); });
  control.SetOnExit([this](ILmxMaskControl& sender) { w_.Keys().ControlExit(sender); });
  control.SetOnDblClick([this](ILmxMaskControl& sender) {
    // A picture without an action of its own goes full screen.
    const std::string action = sender.GetOnDblClickAction();
    if (auto* image = dynamic_cast<controls::TLmxImage*>(&sender);
        image != nullptr && action.empty()) {
      image->ShowFullscreen();
      return;
    }
    // A picture with an action of its own lands here too, as does any other control, even when its
    // action is empty.
    w_.RunMacro(action);
  });
}

// Removal runs from the back of the list. As built, the controls on a page control element's
// sheets stand behind it there, so they are taken off before it.
void TDataWindowForm::ClearControls() {
  while (!controls_.empty()) RemoveControl(*controls_.back());
  w_.Grids().DropGrid(nullptr);
}

// The control first leaves each list that points to it, then loses its handlers and its data, and
// only then is the widget put aside for deletion. Nothing in the form may find it after this call.
void TDataWindowForm::RemoveControl(ILmxMaskControl& control) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), &control), controls_.end());
  // For a control that is no formula label the cast gives null, which matches no entry.
  formulaLabels_.erase(std::remove(formulaLabels_.begin(), formulaLabels_.end(),
                                   dynamic_cast<controls::TLmxFormulaLabel*>(&control)),
                       formulaLabels_.end());
  // Otherwise GetActiveMaskControl could hand out a control already deleted.
  if (lastActive_ == &control) lastActive_ = nullptr;
  w_.Grids().DropGrid(&control);
  HookControlEvents(control, false);
  // Detached from the data and the window's name scope, so that a control
  // built after it may take its name; freed once the events are handled.
  control.SetDataSource(nullptr);
  QWidget& widget = control.Widget();
  widget.hide();
  widget.setParent(nullptr);
  widget.setObjectName(QString());
  // Deletion is deferred because the call may come from one of the control's own events. Until
  // then the widget has no parent, so removed_ keeps track of it for Release.
  removed_.emplace_back(&widget);
  widget.deleteLater();
}

// Visits the controls in form order and returns the one at which the visitor cleared goOn, or null
// when it went through all. The visitor must not add or remove controls, since the loop runs over
// the list itself.
ILmxMaskControl* TDataWindowForm::ForEachControl(const TControlVisit& visit) const {
  for (ILmxMaskControl* control : controls_) {
    bool goOn = true;
    visit(*control, goOn);
    if (!goOn) return control;
  }
  return nullptr;
}

// The focus widget may be a part inside a control, so it is mapped to its control first. With the
// focus in another window the last active control is the answer, and that can be null.
ILmxMaskControl* TDataWindowForm::GetActiveMaskControl() const {
  QWidget* focus = QApplication::focusWidget();
  if (focus != nullptr && w_.isAncestorOf(focus))
    if (ILmxMaskControl* control = MaskControlOf(focus)) return control;
  return lastActive_;
}

// The visitor stops as soon as the names are equal, so the first match in form order is returned.
// Upper and lower case count as different.
ILmxMaskControl* TDataWindowForm::FindControl(const std::string& name) const {
  return ForEachControl(
      [&](ILmxMaskControl& control, bool& goOn) { goOn = control.GetLmxName() != name; });
}

// Gives a name only to a control without one, and tells whether it did. The number is the lowest
// free one: with base X and X1 and X2 taken, the control becomes X3. The search ends because the
// form has a finite number of controls.
bool TDataWindowForm::AssignUniqueControlName(ILmxMaskControl& control) {
  if (!control.GetLmxName().empty()) return false;
  const std::string base = control.GetElementType();
  for (int n = 1;; ++n) {
    const std::string name = base + std::to_string(n);
    if (FindControl(name) == nullptr) {
      control.SetLmxName(name);
      return true;
    }
  }
}

// The new pages are gathered in a separate list, since each one copies from the old page of the
// same index; the model's pages are replaced only after the last has been built.
void TDataWindowForm::UpdateMaskFromControls() {
  std::vector<std::unique_ptr<forms::TLmxMaskPage>> pages;
  const size_t count = pageControl_ != nullptr ? static_cast<size_t>(pageControl_->PageCount()) : 1;
  for (size_t i = 0; i < count; ++i) {
    std::unique_ptr<forms::TLmxMaskPage> page;
    if (i < mask_->PageCount()) {
      // What the controls do not show stays as the form had it: the page's
      // kind with its group text, and its spare words and byte.
      const forms::TLmxMaskPage& old = *mask_->GetPage(i);
      // A group page is a class of its own, so it has to be made as one to keep its group text; a
      // plain page with the same kind could not hold it.
      if (const auto* group = dynamic_cast<const forms::TLmxGroupPage*>(&old)) {
        auto kept = std::make_unique<forms::TLmxGroupPage>();
        kept->GroupText = group->GroupText;
        page = std::move(kept);
      } else {
        page = std::make_unique<forms::TLmxMaskPage>(old.Kind);
      }
      page->Caption = old.Caption;
      page->Color = old.Color;
      page->EnableCondition = old.EnableCondition;
      page->Extra1 = old.Extra1;
      page->Extra2 = old.Extra2;
      page->ExtraByte = old.ExtraByte;
    } else {
      page = std::make_unique<forms::TLmxMaskPage>();
    }
    page->Width = static_cast<uint16_t>(w_.env_.Unit.PixelsToUnitsX(client_->width()));
    page->Height = static_cast<uint16_t>(w_.env_.Unit.PixelsToUnitsY(client_->height()));
    QWidget* sheet = pageControl_ != nullptr ? pageControl_->Page(static_cast<int>(i)) : client_;
    WriteSheetElements(*sheet, *page);
    pages.push_back(std::move(page));
  }
  mask_->ClearPages();
  for (auto& page : pages) mask_->AddPage(std::move(page));
}

// Only controls whose direct parent is the sheet are written, so those on an inner page control's
// sheets are not written twice; the recursion puts them into the inner page. The order of
// controls_ becomes the order of the elements.
void TDataWindowForm::WriteSheetElements(QWidget& sheet, forms::TLmxMaskPage& page) const {
  for (ILmxMaskControl* control : controls_) {
    if (control->Widget().parentWidget() != &sheet) continue;
    std::unique_ptr<forms::TLmxMaskElement> element = control->CreateElement();
    // A control that makes no element is not part of the stored form.
    if (element == nullptr) continue;
    control->WriteProperties(*element);
    // The elements on a page control element's sheets are the controls
    // there now (dropped, moved or deleted in design), not those it read.
    if (auto* inner = dynamic_cast<forms::TLmxPageControlElement*>(element.get()))
      if (auto* pages = dynamic_cast<controls::TLmxPageControl*>(&control->Widget()))
        for (size_t i = 0; i < inner->Pages.size(); ++i)
          if (controls::TLmxTabSheet* innerSheet = pages->Sheet(static_cast<int>(i))) {
            inner->Pages[i]->Elements.clear();
            WriteSheetElements(*innerSheet, *inner->Pages[i]);
          }
    page.AddElement(std::move(element));
  }
}

// Both lists are sorted as copies and compared, so the order itself does not matter for the check.
// For controls A, B and C the order C, A, B is taken, while A, A, C fails the comparison.
bool TDataWindowForm::SetControlOrder(const std::vector<ILmxMaskControl*>& order) {
  if (order.size() != controls_.size()) return false;
  std::vector<ILmxMaskControl*> sorted = order, own = controls_;
  std::sort(sorted.begin(), sorted.end());
  std::sort(own.begin(), own.end());
  if (sorted != own || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    return false;
  // Only the list changes here; the widgets are not restacked.
  controls_ = order;
  return true;
}

// The model's pages are rebuilt from the controls first, so the file holds the form as it stands
// on screen now.
void TDataWindowForm::WriteFormFile(const std::string& fileName) {
  UpdateMaskFromControls();
  fileName_ = fileName;
  forms::WriteFormFile(*mask_, fileName);
}

// Takes the first control in form order that is enabled and can be reached by Tab; labels and the
// like are passed over.
void TDataWindowForm::FocusFirstControl() {
  for (ILmxMaskControl* control : controls_) {
    QWidget& widget = control->Widget();
    if (widget.isEnabled() && widget.focusPolicy() & Qt::TabFocus) {
      widget.setFocus();
      // Recorded directly, because Qt gives the focus only once the window is active and
      // GetActiveMaskControl should know the control before that.
      lastActive_ = control;
      return;
    }
  }
}

// Each label is computed in its own try block, so one faulty formula does not keep the others from
// their values. Without scripting nothing is computed; without a form context the module id passed
// is 0.
void TDataWindowForm::RecalcFormulas() {
  if (w_.module_->Scripting == nullptr) return;
  for (controls::TLmxFormulaLabel* label : formulaLabels_) {
    try {
      controls::ComputeFormula(*label, *w_.module_,
                               w_.Script().FormContext ? w_.Script().ModuleId : 0);
    } catch (const std::exception&) {
      // The label shows its formula until it can be computed.
    }
  }
}

}  // namespace cvd::window
