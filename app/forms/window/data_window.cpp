// The data window: construction, opening over its table, the data set's
// events, closing, and opening as the frame does.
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

// Builds the window from its parts, puts a table under it and ties the table's events to those
// parts, so that moves, posts and deletes reach the rules, the presenter and the status bar.
// SetDataSet makes the controller and the record commands; the presenter lives inside the latter,
// so code that needs it tests for a table first. OpenDataWindow shows the order the steps rely on:
// table and rights, form, open data sets, events, then the form's open procedure. Closing takes
// the reverse course, with the form's procedure running while the data is still open.
const char* const kNotAvailableText = "Function not implemented yet";

// Members are initialised in the order of their declaration, not of this list. pagesView_
// dereferences view_, so view_ must stay declared before it. searches_ and macros_ are still null
// while the parts are constructed; a part's constructor must not reach for them.
TLmxDataWindow::TLmxDataWindow(const TDataWindowEnv& env, QWidget* owner)
    : app::TLmxStandardForm(owner),
      env_(env),
      embedded_(owner != nullptr),
      module_(std::make_unique<scripting::TCvdMelloModule>()),
      grids_(std::make_unique<TDataWindowGrids>(*this)),
      form_(std::make_unique<TDataWindowForm>(*this)),
      links_(std::make_unique<TDataWindowLinks>(*this)),
      modal_(std::make_unique<TDataWindowModal>(*this)),
      script_(std::make_unique<TDataWindowScriptFace>(*this)),
      rules_(std::make_unique<TDataWindowRules>(*this)),
      view_(std::make_unique<TDataWindowView>(*this)),
      commands_(std::make_unique<TDataWindowCommands>(*this)),
      pagesView_(std::make_unique<TDataWindowPagesView>(*this, state_, *view_)),
      keys_(std::make_unique<TDataWindowKeys>(*this)) {
  setObjectName(QStringLiteral("DataWnd"));
  dataSource_.AutoEdit = false;
  const TDataWindowResource& resource = commands_->Resource();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(resource.MenuBar);
  layout->addWidget(resource.NoUserModeToolBar);
  layout->addWidget(resource.UserModeToolBarStandard);
  layout->addWidget(resource.UserModeToolBar);
  // The form's area comes after the bars, also in the focus chain.
  form_->CreateArea();
  // Stretch 1 gives the form's area the spare height; the bars keep their own.
  layout->addWidget(form_->Area(), 1);
  layout->addWidget(resource.DataWndStatusBar);

  // The frame's menu and tool bar are not shown inside an embedded window.
  if (embedded_) {
    resource.MenuBar->hide();
    resource.NoUserModeToolBar->hide();
    resource.DataWndStatusBar->hide();
    move(10, 10);
  }
  resource.DataWndStatusBar->installEventFilter(this);

  // A user command runs once its menu, button or key has returned: a
  // procedure that opens a window or a dialog must not run inside the
  // menu's own activation, which leaves the entry dead once the windows
  // change under it.
  Frame.Hooks.OnUserAction = [](TLmxDataWindow& window, const std::string& action) {
    // The action is captured by value because the caller's string may be gone when the timer
    // fires. The window is the timer's context and is also held by a QPointer, so a window
    // destroyed in between runs nothing.
    QTimer::singleShot(0, &window, [w = QPointer<TLmxDataWindow>(&window), action] {
      if (w) w->RunMacro(action);
    });
  };
  OnCloseQuery = [this](bool& canClose) {
    // In user mode with allowClose_ false the answer is no at once, and the presenter is not
    // asked. Otherwise the presenter has the last word, except in design view or without a table,
    // where Presenter() would dereference a null records_.
    canClose = allowClose_ || !UserMode();
    if (!canClose || DesignView || !records_) return;
    canClose = Presenter().LeaveModesForClose();
  };
  OnClose = [this](app::TCloseAction&) {
    // The form's procedure comes first, while the controls are still hooked and the data sets
    // open, so it can still read the record. Unhooking before the data sets close keeps control
    // events from running form actions over closed data.
    RunMacro(form_->Mask().OnClose);
    if (!DesignView)
      for (ILmxMaskControl* control : form_->Controls()) form_->HookControlEvents(*control, false);
    CloseDataSets();
  };
  searches_ = std::make_unique<TLmxSearchCommands>(*this, env_.Prompts);
  macros_ = std::make_unique<TLmxWindowMacros>(*this);
  // Qt emits activated only for a choice by the user, so the setCurrentIndex calls in
  // AttachDataSetEvents do not sort again through this handler.
  connect(resource.SortOrderComboBox, &QComboBox::activated, this,
          [this](int item) { searches_->SortOrderComboBoxChange(item); });
  commands_->WireActions();
  resize(kDataWindowClientWidth, kDataWindowClientHeight);
}

TLmxDataWindow* TLmxDataWindow::CreateEmbedded(const TDataWindowEnv& env, QWidget* parentControl) {
  return new TLmxDataWindow(env, parentControl);
}

TLmxDataWindow::~TLmxDataWindow() {
  // Focus moves while the widgets below go: no longer followed.
  QObject::disconnect(commands_->focusWatch_);
  QObject::disconnect(commands_->editorSelection_);
  // The controls and grid views read the data sources: they go first.
  if (dataSet_) {
    // These handlers capture the window and use rules_ and commands_, which are destroyed before
    // dataSet_ because they are declared after it. A late event from the table would otherwise
    // call into a part that is gone.
    dataSet_->AfterScroll = nullptr;
    dataSet_->AfterPost = nullptr;
    dataSet_->AfterCancel = nullptr;
    dataSet_->AfterDelete = nullptr;
    dataSet_->OnEditError = nullptr;
  }
  dataSource_.OnStateChange = nullptr;
  form_->Release();
  grids_->Release();
  dataSource_.SetDataSet(nullptr);
}

// ----- opening ----------------------------------------------------------------

void TLmxDataWindow::SetDataSet(std::unique_ptr<data::TCvdTable> dataSet) {
  // The record commands refer to the controller, and both refer to the table, so they go in this
  // order before the assignment below frees the old table. A null table stops after that and
  // leaves the window without controller and record commands.
  records_.reset();
  controller_.reset();
  dataSource_.SetDataSet(nullptr);
  dataSet_ = std::move(dataSet);
  if (!dataSet_) return;
  dataSource_.SetDataSet(dataSet_.get());
  module_->PrimaryTable = dataSet_.get();
  controller_ = std::make_unique<TLmxDataController>(*dataSet_, env_.Prompts);
  // The grids part serves as the controller's link to the window; true says that the owner is the
  // window itself and not a grid on it.
  controller_->SetOwner(grids_.get(), true);
  records_ =
      std::make_unique<TRecordCommands>(*dataSet_, *controller_, env_.Prompts, *view_, &state_);
  records_->Rights = rights_;
  records_->Presenter().Mask = &form_->Mask();
}

// The rights are kept here as well as passed on, so SetRights and SetDataSet may come in either
// order: a later table takes them from rights_.
void TLmxDataWindow::SetRights(std::uint8_t rights) {
  rights_ = rights;
  if (records_) records_->Rights = rights;
  commands_->UpdateActions();
}

void TLmxDataWindow::LoadForm(const std::string& fileName) {
  form_->ReadFormFile(fileName);
  form_->BuildControls();
}

void TLmxDataWindow::OpenDataSets() {
  // The masters are linked while the data sets are still closed. The main table then opens ahead
  // of the linked ones, and the grids are realized once their data is there.
  grids_->LinkGridMasters();
  if (dataSet_) dataSet_->Open();
  for (auto it = grids_->LinkedDataSets().rbegin(); it != grids_->LinkedDataSets().rend(); ++it)
    (*it)->Open();
  grids_->RealizeGrids();
  commands_->UpdateStatusBar();
  commands_->UpdateActions();
}

// Fills the sort combo, applies the stored order and attaches the handlers. Sorting comes before
// the scroll handlers are set, so on a first call the move to the first record runs neither the
// presenter's check nor the after-scroll rules.
void TLmxDataWindow::AttachDataSetEvents(const std::string& sortIndex) {
  QComboBox* combo = commands_->Resource().SortOrderComboBox;
  combo->clear();
  combo->addItem(QStringLiteral("[Unsortiert]"));
  if (dataSet_) {
    for (const std::string& line : FillIndexList(*dataSet_)) combo->addItem(FromAnsi(line));
  }
  // The list shows between 1 and 20 rows: 5 indexes give 6 items and 6 rows, 30 indexes give 31
  // items and 20 rows with scrolling.
  combo->setMaxVisibleItems(std::min(20, std::max(1, combo->count())));
  combo->setCurrentIndex(0);
  grids_->SortLinkedGrids();
  if (!sortIndex.empty() && dataSet_) {
    db::TIndexDefs& defs = dataSet_->IndexDefs();
    for (int i = 0; i < defs.Count(); ++i) {
      if (defs.Items(i).Name != sortIndex) continue;
      try {
        controller_->SetIndex(sortIndex);
        controller_->Go(gcFirst);
        // Item 0 is the unsorted entry, so definition i is item i + 1: the third index (i = 2)
        // selects item 3. This relies on FillIndexList keeping the order of IndexDefs. If SetIndex
        // or Go throws, this line is skipped and opening carries on.
        combo->setCurrentIndex(i + 1);
      } catch (const std::exception&) {
      }
      break;
    }
  }
  // Called ahead of the table check, so a window without a table announces its module too.
  if (Frame.Hooks.OnModuleReady) Frame.Hooks.OnModuleReady(*this, *module_);
  if (!dataSet_) return;
  // Design view is tested here once, at attaching, so DesignView must be set before this call. The
  // new-record handler below tests it at every event instead.
  if (!DesignView)
    dataSet_->OnResolveLink = [this](data::TCvdDataSet& sender, int fieldNo,
                                     const std::u16string& text, std::int32_t& recordId,
                                     bool& cancel) {
      links_->DataSetResolveLink(sender, fieldNo, text, recordId, cancel);
    };
  dataSet_->OnNewRecord = [this](db::TDataSet&) {
    if (!DesignView) Presenter().NewRecord();
  };
  // The rules of leaving and posting a record are the presenter's own.
  dataSet_->BeforeScroll = [this](db::TDataSet&) {
    // The presenter only answers yes or no; Abort turns a no into an exception that stops the move
    // before it happens. BeforePost works the same way.
    if (!Presenter().BeforeScroll()) db::Abort();
  };
  dataSet_->AfterScroll = [this](db::TDataSet&) { rules_->DataSetAfterScroll(); };
  dataSet_->BeforePost = [this](db::TDataSet&) {
    if (!Presenter().BeforePost()) db::Abort();
  };
  dataSet_->AfterPost = [this](db::TDataSet&) { rules_->DataSetAfterPost(); };
  // A record another session holds: said once, and the edit is given up
  // quietly.
  dataSet_->OnEditError = [this](db::TDataSet&, db::EDatabaseError& error,
                                 db::TDataAction& action) {
    auto* engine = dynamic_cast<data::ECorvoDBError*>(&error);
    // Other errors return with the action untouched, which leaves them to the data set's own
    // handling.
    if (engine == nullptr || engine->ErrorCode != kApiTableBusy) return;
    env_.Prompts.MessageBox(FromAnsi(error.what()), QStringLiteral("Information"),
                            ui::TMessageButtons::Ok, ui::TMessageIcon::None);
    action = db::TDataAction::daAbort;
  };
  for (db::TDataSet* calculated : grids_->CalculatedDataSets())
    calculated->OnCalcFields = [this](db::TDataSet& ds) { grids_->DataSetCalcFields(ds); };
  dataSet_->AfterCancel = [this](db::TDataSet&) { commands_->UpdateStatusBar(); };
  dataSet_->AfterDelete = [this](db::TDataSet&) { commands_->UpdateStatusBar(); };
  rules_->WatchDataSource();
  // The table is usually open by now and its rows were read without these handlers; the refresh
  // reads them again with the handlers in place, calculated fields included.
  if (dataSet_->Active()) dataSet_->Refresh();
  commands_->UpdateStatusBar();
}

void TLmxDataWindow::RunOnOpen() {
  if (!DesignView)
    for (ILmxMaskControl* control : form_->Controls()) form_->HookControlEvents(*control, true);
  form_->RecalcFormulas();
  rules_->CheckFormRules();
  RunMacro(form_->Mask().OnOpen);
  // Comes last, so the cached values are taken after the recalculation, the form rules and the
  // open procedure have made their changes.
  if (records_) records_->InitCachedValues();
}

// ----- closing ------------------------------------------------------------------

bool TLmxDataWindow::CloseQuery() {
  // During a modal run the base class's query is not reached. The message sends the user to the
  // buttons at the bottom of the window, or to Alt+O for OK and Alt+C for cancel.
  if (state_.ModalState == 1) {
    commands_->Information(
        QString::fromUtf8("Schließen Sie modale Formulare mit den dafür vorgesehenen Schalter im "
                          "unteren Bereich\r\ndes Fensters "
                          "oder den Tasturkombinationen Alt+O für OK bzw. Alt+C für Abbrechen."));
    return false;
  }
  return app::TLmxStandardForm::CloseQuery();
}

void TLmxDataWindow::CloseDataSets() {
  // The linked data sets close before the main table, so none of them stays open over a closed
  // one.
  for (auto it = grids_->LinkedDataSets().rbegin(); it != grids_->LinkedDataSets().rend(); ++it)
    (*it)->Close();
  if (dataSet_) dataSet_->Close();
}

// ----- opening as the frame does ----------------------------------------------

TLmxDataWindow* OpenDataWindow(const TDataWindowEnv& env, std::unique_ptr<data::TCvdTable> table,
                               std::uint8_t rights, const std::string& fileName, QWidget* owner) {
  // The unique_ptr owns the window until the release at the end, so an exception in any step
  // destroys the half-opened window together with the table moved into it.
  auto window = std::unique_ptr<TLmxDataWindow>(
      owner != nullptr ? TLmxDataWindow::CreateEmbedded(env, owner) : new TLmxDataWindow(env));
  window->WindowKind = static_cast<int32_t>(app::TWindowKind::Form);
  // The form editor's window is being designed.
  window->DesignView = owner != nullptr;
  window->SetDataSet(std::move(table));
  window->SetRights(rights);
  // Only a form error is reported here; errors from opening the data sets or from later steps pass
  // to the caller.
  try {
    window->LoadForm(fileName);
  } catch (const forms::EFormError& e) {
    env.Prompts.MessageBox(FromAnsi(e.what()), QStringLiteral("Fehler"), ui::TMessageButtons::Ok,
                           ui::TMessageIcon::Error);
    return nullptr;
  }
  window->OpenDataSets();
  // The empty name applies no index, so the combo stays on its unsorted entry.
  window->AttachDataSetEvents({});
  window->RunOnOpen();
  return window.release();
}

}  // namespace cvd::window

