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

const char* const kNotAvailableText = "Function not implemented yet";


TLmxDataWindow::TLmxDataWindow(const TDataWindowEnv& env, QWidget* owner)
    : app::TLmxStandardForm(owner),
      env_(env),
      embedded_(owner != nullptr),
      parentControl_(owner),
      mask_(std::make_unique<forms::TLmxMask>()),
      module_(std::make_unique<scripting::TCvdMelloModule>()) {
  setObjectName(QStringLiteral("DataWnd"));
  dataSource_.AutoEdit = false;
  actions_ = MakeRecordActions();
  resource_ = BuildDataWindowResource(*this, actions_);
  actionList_ = actions_.List();
  currentToolBar_ = resource_.NoUserModeToolBar;
  currentMenu_ = &resource_.NoUserModeMenu;
  TLmxMenuBuilder::AssignMenuTags(resource_.NoUserModeMenu);
  TLmxMenuBuilder::AssignMenuTags(resource_.UserModeMenuStandard);
  TLmxMenuBuilder::AssignToolBarTags(resource_.UserModeToolBarStandardModel);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(resource_.MenuBar);
  layout->addWidget(resource_.NoUserModeToolBar);
  layout->addWidget(resource_.UserModeToolBarStandard);
  layout->addWidget(resource_.UserModeToolBar);
  scroll_.reset(new QScrollArea(this));
  scroll_->setObjectName(QStringLiteral("FormArea"));
  scroll_->setFrameShape(QFrame::NoFrame);
  client_ = new QWidget;
  client_->setObjectName(QStringLiteral("FormClient"));
  client_->setAutoFillBackground(true);
  scroll_->setWidget(client_);
  layout->addWidget(scroll_.get(), 1);
  layout->addWidget(resource_.DataWndStatusBar);

  // The frame's menu and tool bar are not shown inside an embedded window.
  if (embedded_) {
    resource_.MenuBar->hide();
    resource_.NoUserModeToolBar->hide();
    resource_.DataWndStatusBar->hide();
    move(10, 10);
  }
  resource_.DataWndStatusBar->installEventFilter(this);

  // A user command runs once its menu, button or key has returned: a
  // procedure that opens a window or a dialog must not run inside the
  // menu's own activation, which leaves the entry dead once the windows
  // change under it.
  Hooks.OnUserAction = [](TLmxDataWindow& window, const std::string& action) {
    QTimer::singleShot(0, &window, [w = QPointer<TLmxDataWindow>(&window), action] {
      if (w) w->RunMacro(action);
    });
  };
  OnCloseQuery = [this](bool& canClose) { FormCloseQuery(canClose); };
  OnClose = [this](app::TCloseAction&) { FormClose(); };
  searches_ = std::make_unique<TLmxSearchCommands>(*this, env_.Prompts);
  macros_ = std::make_unique<TLmxWindowMacros>(*this);
  connect(resource_.SortOrderComboBox, &QComboBox::activated, this,
          [this](int item) { searches_->SortOrderComboBoxChange(item); });
  WireActions();
  resize(kDataWindowClientWidth, kDataWindowClientHeight);
}

TLmxDataWindow* TLmxDataWindow::CreateEmbedded(const TDataWindowEnv& env, QWidget* parentControl) {
  return new TLmxDataWindow(env, parentControl);
}

TLmxDataWindow::~TLmxDataWindow() {
  // Focus moves while the widgets below go: no longer followed.
  QObject::disconnect(focusWatch_);
  QObject::disconnect(editorSelection_);
  // The controls and grid views read the data sources: they go first.
  if (dataSet_) {
    dataSet_->AfterScroll = nullptr;
    dataSet_->AfterPost = nullptr;
    dataSet_->AfterCancel = nullptr;
    dataSet_->AfterDelete = nullptr;
    dataSet_->OnEditError = nullptr;
  }
  dataSource_.OnStateChange = nullptr;
  for (ILmxMaskControl* control : controls_) HookControlEvents(*control, false);
  controls_.clear();
  formulaLabels_.clear();
  lastActive_ = nullptr;
  pageControl_.reset();
  scroll_.reset();
  client_ = nullptr;
  removed_.clear();
  grids_.clear();
  linkedDataSources_.clear();
  linkedDataSets_.clear();
  dataSource_.SetDataSet(nullptr);
}

cvd::ui::TUiAction& TLmxDataWindow::Action(std::string_view name) const {
  cvd::ui::TUiAction* action = actions_.Find(name);
  if (action == nullptr) throw std::logic_error("no action " + std::string(name));
  return *action;
}

// ----- opening ----------------------------------------------------------------

void TLmxDataWindow::SetDataSet(std::unique_ptr<data::TCvdTable> dataSet) {
  records_.reset();
  controller_.reset();
  dataSource_.SetDataSet(nullptr);
  dataSet_ = std::move(dataSet);
  if (!dataSet_) return;
  dataSource_.SetDataSet(dataSet_.get());
  module_->PrimaryTable = dataSet_.get();
  controller_ = std::make_unique<TLmxDataController>(*dataSet_, env_.Prompts);
  controller_->SetOwner(this, true);
  records_ = std::make_unique<TRecordCommands>(*dataSet_, *controller_, env_.Prompts,
                                               static_cast<IDataWindowView&>(*this), &state_);
  records_->Rights = rights_;
  records_->Presenter().Mask = mask_.get();
}

void TLmxDataWindow::SetRights(std::uint8_t rights) {
  rights_ = rights;
  if (records_) records_->Rights = rights;
  UpdateActions();
}

void TLmxDataWindow::LoadForm(const std::string& fileName) {
  formFileName_ = fileName;
  ReadFormFile();
  BuildControls();
}

void TLmxDataWindow::ReadFormFile() {
  formVersion_ = -1;
  auto fresh = std::make_unique<forms::TLmxMask>();
  // The reader keeps its model untouched on failure; this window's too.
  const int version = forms::ReadFormFile(*fresh, formFileName_);
  mask_ = std::move(fresh);
  if (records_) records_->Presenter().Mask = mask_.get();
  formVersion_ = version;
}

namespace {

// The factory binds an element only to a column the data set has, so a
// closed data set learns its columns first from a short read-only look at
// its table; an element whose column is missing then becomes a placeholder
// instead of stopping the form when the data set opens.
void LearnColumns(data::TCvdTable& table) {
  if (table.Active() || table.FieldDefsCvd().Count() > 0 || table.TableName().empty()) return;
  try {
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

void TLmxDataWindow::BuildControls() {
  if (!dataSet_) throw forms::EFormError("Dataset is needed to read the form data from file.");
  LearnColumns(*dataSet_);
  ClearControls();
  formErrors_.clear();
  pageControl_.reset();
  if (mask_->PageCount() == 0) return;
  const forms::TLmxMaskPage& first = *mask_->GetPage(0);
  client_->resize(env_.Unit.UnitsToPixelsX(first.Width), env_.Unit.UnitsToPixelsY(first.Height));
  // The window's client area takes the page's size; menu, tool bar and
  // status bar come on top.
  int bars = 0;
  for (QWidget* bar : {static_cast<QWidget*>(resource_.MenuBar), currentToolBar_,
                       static_cast<QWidget*>(resource_.DataWndStatusBar)})
    if (bar != nullptr && !bar->isHidden()) bars += bar->sizeHint().height();
  resize(client_->width(), client_->height() + bars);
  const QColor color = controls::ColorToQColor(first.Color);
  if (color.isValid()) {
    QPalette palette = client_->palette();
    palette.setColor(QPalette::Window, color);
    client_->setPalette(palette);
  }
  if (mask_->PageCount() == 1) {
    CreatePageControls(first, *client_);
  } else {
    controls::TControlCreateArgs args{env_.Unit};
    args.Owner = this;
    args.Parent = client_;
    pageControl_.reset(new controls::TLmxPageControl(args));
    pageControl_->setObjectName(QStringLiteral("PageControl"));
    pageControl_->SetAlignClient(true);
    pageControl_->SetShowTabs(mask_->ShowTabs != 0);
    pageControl_->SetFrameType(mask_->ShowTabs != 0 ? controls::ftStandard : controls::ftFlat);
    for (size_t i = 0; i < mask_->PageCount(); ++i) {
      const forms::TLmxMaskPage& page = *mask_->GetPage(i);
      controls::TLmxTabSheet* sheet = pageControl_->AddPage();
      sheet->setObjectName(QStringLiteral("TabSheet%1").arg(i + 1));
      sheet->SetCaption(page.Caption);
      sheet->SetColor(page.Color);
      sheet->SetEnableCondition(page.EnableCondition);
      CreatePageControls(page, *sheet);
    }
    if (!DesignView) {
      // Every page shows whole: the client takes the largest page and the
      // tabs above it.
      QSize size = client_->size();
      for (size_t i = 1; i < mask_->PageCount(); ++i)
        size = size.expandedTo(QSize(env_.Unit.UnitsToPixelsX(mask_->GetPage(i)->Width),
                                     env_.Unit.UnitsToPixelsY(mask_->GetPage(i)->Height)));
      if (pageControl_->ShowTabs()) size.rheight() += pageControl_->TabBar()->sizeHint().height();
      if (size != client_->size()) {
        resize(width() + size.width() - client_->width(), height() + size.height() - client_->height());
        client_->resize(size);
      }
    }
    pageControl_->SetAlignClient(true);
    pageControl_->SetActivePage(0);
  }
  TablePage = mask_->TablePage + 1;
  FormPage = (TablePage == 1 && pageControl_ != nullptr && pageControl_->PageCount() > 1) ? 2 : 1;
  FormView = true;
  if (pageControl_ != nullptr && FormPage == 2) pageControl_->SetActivePage(1);
  if (pageControl_ != nullptr) WirePages(*pageControl_);
  UpdatePageActions();
}

void TLmxDataWindow::CreatePageControls(const forms::TLmxMaskPage& page, QWidget& parent) {
  for (const auto& element : page.Elements) {
    ILmxMaskControl* control = nullptr;
    try {
      controls::TCreateContext context{env_.Unit};
      context.Owner = this;
      context.Parent = &parent;
      context.DataSource = &dataSource_;
      context.Designing = DesignView;
      context.Errors = &formErrors_;
      control = controls::CreateMaskControl(*element, context);
      if (control == nullptr) {
        Information(FromAnsi(
            db::Format("Unbekannter Element-Typ im Fomular %d.", {element->ElementType()})));
        continue;
      }
      ConnectControl(*control);
      if (element->ElementType() == kFrameElementType) control->Widget().lower();
      // A page control element holds its pages' elements: they go onto its
      // sheets, so that they show and are written back from there.
      if (auto* inner = dynamic_cast<const forms::TLmxPageControlElement*>(element.get()))
        if (auto* pages = dynamic_cast<controls::TLmxPageControl*>(&control->Widget()))
          for (size_t i = 0; i < inner->Pages.size(); ++i)
            if (controls::TLmxTabSheet* sheet = pages->Sheet(static_cast<int>(i)))
              CreatePageControls(*inner->Pages[i], *sheet);
    } catch (const std::exception& e) {
      Information(
          FromAnsi(db::Format("Element %s kann nicht eingef\xFCgt werden.\r\n", {element->Name}) +
                   e.what() + "."));
    }
  }
}

void TLmxDataWindow::LinkGridMasters() {
  for (auto& grid : grids_) {
    if (grid->Grid == nullptr || grid->DataSet == nullptr || grid->TableName.empty()) continue;
    const std::string& master = grid->Grid->MasterName;
    if (master.empty()) continue;
    db::TDataSource* source = nullptr;
    if (master == "Form") {
      source = &dataSource_;
    } else {
      // Only another grid can be a master; any other control leaves the
      // grid showing all records of its table.
      for (auto& other : grids_)
        if (other.get() != grid.get() && other->Grid != nullptr &&
            Lower(other->Grid->GetLmxName()) == Lower(master))
          source = other->Source;
    }
    if (source != nullptr && source != grid->Source) grid->DataSet->SetMasterSource(source);
  }
}

void TLmxDataWindow::OpenDataSets() {
  LinkGridMasters();
  if (dataSet_) dataSet_->Open();
  for (auto it = linkedDataSets_.rbegin(); it != linkedDataSets_.rend(); ++it) (*it)->Open();
  // The grids drop the columns their tables lack once these are open.
  for (auto& grid : grids_) {
    if (!grid->Grid || grid->Source == nullptr) continue;
    grid->Grid->SetDataSource(grid->Source);
    try {
      grid->Grid->RealizeColumnConfiguration();
    } catch (const std::exception& e) {
      Information(FromAnsi(e.what()));
    }
  }
  UpdateStatusBar();
  UpdateActions();
}

void TLmxDataWindow::AttachDataSetEvents(const std::string& sortIndex) {
  QComboBox* combo = resource_.SortOrderComboBox;
  combo->clear();
  combo->addItem(QStringLiteral("[Unsortiert]"));
  if (dataSet_) {
    for (const std::string& line : FillIndexList(*dataSet_)) combo->addItem(FromAnsi(line));
  }
  combo->setMaxVisibleItems(std::min(20, std::max(1, combo->count())));
  combo->setCurrentIndex(0);
  for (auto& grid : grids_)
    if (grid->Grid != nullptr && grid->DataSet != nullptr && grid->DataSet != dataSet_.get()) try {
        grid->Grid->ApplySorting();
      } catch (const std::exception&) {
      }
  if (!sortIndex.empty() && dataSet_) {
    db::TIndexDefs& defs = dataSet_->IndexDefs();
    for (int i = 0; i < defs.Count(); ++i) {
      if (defs.Items(i).Name != sortIndex) continue;
      try {
        controller_->SetIndex(sortIndex);
        controller_->Go(gcFirst);
        combo->setCurrentIndex(i + 1);
      } catch (const std::exception&) {
      }
      break;
    }
  }
  if (Hooks.OnModuleReady) Hooks.OnModuleReady(*this, *module_);
  if (!dataSet_) return;
  if (!DesignView)
    dataSet_->OnResolveLink = [this](data::TCvdDataSet& sender, int fieldNo, const std::u16string& text,
                                     std::int32_t& recordId, bool& cancel) {
      DataSetResolveLink(sender, fieldNo, text, recordId, cancel);
    };
  dataSet_->OnNewRecord = [this](db::TDataSet&) {
    if (!DesignView) Presenter().NewRecord();
  };
  // The rules of leaving and posting a record are the presenter's own.
  dataSet_->BeforeScroll = [this](db::TDataSet&) {
    if (!Presenter().BeforeScroll()) db::Abort();
  };
  dataSet_->AfterScroll = [this](db::TDataSet&) { DataSetAfterScroll(); };
  dataSet_->BeforePost = [this](db::TDataSet&) {
    if (!Presenter().BeforePost()) db::Abort();
  };
  dataSet_->AfterPost = [this](db::TDataSet&) { DataSetAfterPost(); };
  // A record another session holds: said once, and the edit is given up
  // quietly.
  dataSet_->OnEditError = [this](db::TDataSet&, db::EDatabaseError& error,
                                 db::TDataAction& action) {
    auto* engine = dynamic_cast<data::ECorvoDBError*>(&error);
    if (engine == nullptr || engine->ErrorCode != kApiTableBusy) return;
    env_.Prompts.MessageBox(FromAnsi(error.what()), QStringLiteral("Information"),
                            ui::TMessageButtons::Ok, ui::TMessageIcon::None);
    action = db::TDataAction::daAbort;
  };
  for (db::TDataSet* calculated : CalculatedDataSets())
    calculated->OnCalcFields = [this](db::TDataSet& ds) { DataSetCalcFields(ds); };
  dataSet_->AfterCancel = [this](db::TDataSet&) { UpdateStatusBar(); };
  dataSet_->AfterDelete = [this](db::TDataSet&) { UpdateStatusBar(); };
  lastState_ = dataSet_->State();
  dataSource_.OnStateChange = [this](db::TDataSource&) {
    const db::TDataSetState state = dataSet_->State();
    if (state == db::TDataSetState::dsInsert && lastState_ != state) PresetControls(*dataSet_);
    lastState_ = state;
    UpdateActions();
  };
  if (dataSet_->Active()) dataSet_->Refresh();
  UpdateStatusBar();
}

std::vector<db::TDataSet*> TLmxDataWindow::CalculatedDataSets() const {
  std::vector<db::TDataSet*> sets;
  if (dataSet_) sets.push_back(dataSet_.get());
  for (const auto& grid : grids_)
    if (grid->DataSet != nullptr && std::find(sets.begin(), sets.end(), grid->DataSet) == sets.end())
      sets.push_back(grid->DataSet);
  return sets;
}

void TLmxDataWindow::DataSetCalcFields(db::TDataSet& dataSet) {
  // The grids bound their formula fields to the labels as they realized
  // their columns; a record's fill only gathers them.
  std::vector<TCalcFieldLink> links;
  for (const auto& grid : grids_) {
    if (grid->Grid == nullptr || grid->DataSet != &dataSet || grid->Grid->FormulaFieldsDataSet() != &dataSet)
      continue;
    const std::vector<TCalcFieldLink>& bound = grid->Grid->FormulaFieldLinks();
    links.insert(links.end(), bound.begin(), bound.end());
  }
  if (links.empty()) return;
  // The formula reads the record through the table's engine cursor, which
  // the data set may have read past: it stands on the record being
  // calculated while the formulas run, and goes back after.
  const data::TCvdDataSet::TCursorAtCalcRecord onRecord(dataSet);
  CalcFormulaFields(links, *module_, FormContext ? ModuleId : 0, [this] { PrepareModuleTables(); });
}

void TLmxDataWindow::RunOnOpen() {
  if (!DesignView)
    for (ILmxMaskControl* control : controls_) HookControlEvents(*control, true);
  RecalcFormulas();
  CheckFormRules();
  RunMacro(mask_->OnOpen);
  if (records_) records_->InitCachedValues();
}

void TLmxDataWindow::PrepareModuleTables() {
  module_->ClearCursorHandles();
  std::vector<std::string> added;
  auto add = [&](data::TCvdTable& table) {
    if (!table.Active()) table.Open();
    module_->AddCursorHandle(static_cast<int16_t>(table.CursorHandle));
    added.push_back(Lower(BaseName(table.TableName())));
  };
  if (dataSet_) add(*dataSet_);
  for (auto& linked : linkedDataSets_) add(*linked);
  for (data::TCvdTable* table : ProjectTables) {
    if (table == nullptr) continue;
    const std::string name = Lower(BaseName(table->TableName()));
    if (std::find(added.begin(), added.end(), name) != added.end()) continue;
    add(*table);
  }
}

// ----- controls ---------------------------------------------------------------

void TLmxDataWindow::ConnectControl(ILmxMaskControl& control) {
  if (IsGrid(control)) {
    try {
      ConnectGrid(control);
    } catch (const std::exception& e) {
      Information(FromAnsi(e.what()) + QStringLiteral("."));
    }
  }
  if (auto* formula = dynamic_cast<controls::TLmxFormulaLabel*>(&control))
    formulaLabels_.push_back(formula);
  if (control.ClassName() == "TLmxLabeledBevel") control.Widget().lower();
  ApplyFormat(control);
  if (std::find(controls_.begin(), controls_.end(), &control) == controls_.end()) {
    controls_.push_back(&control);
    control.Widget().installEventFilter(this);
    for (QWidget* inner : control.Widget().findChildren<QWidget*>())
      inner->installEventFilter(this);
  }
}

void TLmxDataWindow::ConnectGrid(ILmxMaskControl& control) {
  auto* grid = dynamic_cast<controls::TLmxDataGrid*>(&control);
  if (grid == nullptr) return;
  // The inspector's rows of a grid: its master is the form or another grid
  // of this window, and it is sorted on its own only over a table of its own.
  controls::TInspectorHooks& hooks = grid->InspectableImpl().Hooks;
  hooks.GridNames = [this, grid] {
    std::vector<std::string> names;
    for (controls::TLmxDataGrid* other : Grids())
      if (other != grid) names.push_back(other->GetLmxName());
    return names;
  };
  hooks.OwnDataSource = [this, grid] {
    const db::TDataSource* source = grid->GetDataSource();
    return source != nullptr && source != &dataSource_;
  };
  auto link = std::make_unique<TGridLink>();
  link->Control = &control;
  link->Grid = grid;
  link->View = &grid->View();
  link->Model = &grid->Model();
  link->TableName = grid->TableName;
  const std::string own = dataSet_ ? BaseName(dataSet_->TableName()) : std::string();
  if (link->TableName.empty() || link->TableName == "#" || Lower(link->TableName) == Lower(own)) {
    link->TableName.clear();
    link->Source = &dataSource_;
    link->DataSet = dataSet_.get();
  } else if (Hooks.OnGetModuleTable) {
    std::unique_ptr<data::TCvdTable> table = Hooks.OnGetModuleTable(*this, link->TableName);
    if (table) {
      table->AfterScroll = [](db::TDataSet&) {};
      auto source = std::make_unique<db::TDataSource>();
      source->AutoEdit = false;
      source->SetDataSet(table.get());
      link->Source = source.get();
      link->DataSet = table.get();
      linkedDataSets_.push_back(std::move(table));
      linkedDataSources_.push_back(std::move(source));
      if (records_) {
        records_->Linked.clear();
        for (auto& linked : linkedDataSets_) records_->Linked.push_back(linked.get());
        Presenter().Linked.assign(records_->Linked.begin(), records_->Linked.end());
      }
    }
  }
  if (link->DataSet != nullptr) {
    link->Controller = std::make_unique<TLmxDataController>(*link->DataSet, env_.Prompts);
    link->Controller->SetOwner(this, false);
    TLmxDataController* controller = link->Controller.get();
    grid->OnCommand = [this, controller](controls::TLmxDataGrid&, controls::TGridCommand command) {
      RunGridCommand(*controller, static_cast<int>(command));
    };
    // The grid's script members past the common ones are its data
    // controller's, by their declared numbers.
    grid->OnControllerMember = [controller](uint16_t, uint16_t memberId, int16_t& resultCode, TUserStack& frame) {
      controller->InvokeMember(memberId, resultCode, frame);
    };
    // A mark set or cleared in the grid shows in the status bar.
    grid->OnSelectionChanged = [this](controls::ILmxMaskControl&) {
      UpdateMarkCheck();
      UpdateStatusBar();
    };
    grid->OnFocusNext = [this](controls::TLmxDataGrid& sender, bool forward) {
      FocusNextControl(sender.Widget(), forward);
    };
    // Both append permissions are the window's: a grid over a linked
    // table appends through the link as the window may append.
    grid->TableAppendAllowed = (rights_ & frAppend) != 0;
    grid->LinkAppendAllowed = (rights_ & frAppend) != 0;
    grid->UpdateAppending(link->DataSet != dataSet_.get());
    grid->SetDataSource(link->Source);
    try {
      grid->RealizeColumnConfiguration();
    } catch (const std::exception& e) {
      Information(FromAnsi(e.what()));
    }
  }
  grids_.push_back(std::move(link));
}

void TLmxDataWindow::RunGridCommand(TLmxDataController& controller, int command) {
  using controls::TGridCommand;
  switch (static_cast<TGridCommand>(command)) {
    case TGridCommand::DeleteRecord: controller.DeleteCurrent(true); break;
    case TGridCommand::First: controller.Go(gcFirst); break;
    case TGridCommand::Prior: controller.Go(gcPrior); break;
    case TGridCommand::Next: controller.Go(gcNext); break;
    case TGridCommand::Last: controller.Go(gcLast); break;
    case TGridCommand::PriorMark: controller.Go(gcPriorMarked); break;
    case TGridCommand::NextMark: controller.Go(gcNextMarked); break;
    case TGridCommand::ToggleMark: controller.ToggleMark(); break;
    case TGridCommand::ClearMarks: controller.RemoveMarks(true); break;
    default: return;
  }
  RefreshGrids();
  UpdateActions();
}

void TLmxDataWindow::FocusNextControl(QWidget& from, bool forward) {
  std::vector<ILmxMaskControl*> order = controls::TabOrderMaskControls(*client_);
  auto it = std::find_if(order.begin(), order.end(), [&](ILmxMaskControl* c) { return &c->Widget() == &from; });
  if (order.size() < 2 || it == order.end()) return;
  size_t i = static_cast<size_t>(it - order.begin());
  for (size_t step = 0; step + 1 < order.size(); ++step) {
    i = forward ? (i + 1) % order.size() : (i + order.size() - 1) % order.size();
    QWidget& next = order[i]->Widget();
    if (next.isVisible() && next.isEnabled()) {
      next.setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return;
    }
  }
}

void TLmxDataWindow::ApplyFormat(ILmxMaskControl& control) {
  if (mask_->FormatCount() == 0) return;
  int fontNo = control.GetFontNo();
  if (fontNo < 0) return;
  if (static_cast<size_t>(fontNo) >= mask_->FormatCount()) {
    fontNo = 0;
    control.SetFontNo(0);
  }
  const int ppi = env_.Unit.PixelsPerInch();
  control.SetFont(
      ui::ToQFont(ToUiFont(mask_->GetFormat(static_cast<size_t>(fontNo))->Font, ppi), ppi));
}

void TLmxDataWindow::HookControlEvents(ILmxMaskControl& control, bool connect) {
  macros_->HookControl(control, connect && !DesignView);
  if (!connect) {
    if (auto* lookup = dynamic_cast<controls::TLmxLookupTableEdit*>(&control)) lookup->OnLookup = nullptr;
    if (auto* relation = dynamic_cast<controls::TLmxDBRelationEdit*>(&control)) relation->OnLookup = nullptr;
    control.SetOnDblClick(nullptr);
    control.SetOnEnter(nullptr);
    control.SetOnExit(nullptr);
    return;
  }
  if (auto* lookup = dynamic_cast<controls::TLmxLookupTableEdit*>(&control))
    lookup->OnLookup = [this](ILmxMaskControl& sender) { ControlLookup(sender); };
  if (auto* relation = dynamic_cast<controls::TLmxDBRelationEdit*>(&control))
    relation->OnLookup = [this](ILmxMaskControl& sender) { ControlLookupRelation(sender); };
  control.SetOnEnter([this](ILmxMaskControl& sender) { ControlEnter(sender); });
  control.SetOnExit([this](ILmxMaskControl& sender) { ControlExit(sender); });
  control.SetOnDblClick([this](ILmxMaskControl& sender) {
    // A picture without an action of its own goes full screen.
    const std::string action = sender.GetOnDblClickAction();
    if (auto* image = dynamic_cast<controls::TLmxImage*>(&sender); image != nullptr && action.empty()) {
      image->ShowFullscreen();
      return;
    }
    RunMacro(action);
  });
}

void TLmxDataWindow::ClearControls() {
  while (!controls_.empty()) RemoveControl(*controls_.back());
  for (auto it = grids_.begin(); it != grids_.end();) it = grids_.erase(it);
}

void TLmxDataWindow::RemoveControl(ILmxMaskControl& control) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), &control), controls_.end());
  formulaLabels_.erase(std::remove(formulaLabels_.begin(), formulaLabels_.end(),
                                   dynamic_cast<controls::TLmxFormulaLabel*>(&control)),
                       formulaLabels_.end());
  if (lastActive_ == &control) lastActive_ = nullptr;
  for (auto it = grids_.begin(); it != grids_.end();) {
    if ((*it)->Control == &control) {
      it = grids_.erase(it);
    } else {
      ++it;
    }
  }
  HookControlEvents(control, false);
  // Detached from the data and the window's name scope, so that a control
  // built after it may take its name; freed once the events are handled.
  control.SetDataSource(nullptr);
  QWidget& widget = control.Widget();
  widget.hide();
  widget.setParent(nullptr);
  widget.setObjectName(QString());
  removed_.emplace_back(&widget);
  widget.deleteLater();
}

ILmxMaskControl* TLmxDataWindow::ForEachControl(const TControlVisit& visit) const {
  for (ILmxMaskControl* control : controls_) {
    bool goOn = true;
    visit(*control, goOn);
    if (!goOn) return control;
  }
  return nullptr;
}

ILmxMaskControl* TLmxDataWindow::GetActiveMaskControl() const {
  QWidget* focus = QApplication::focusWidget();
  if (focus != nullptr && isAncestorOf(focus))
    if (ILmxMaskControl* control = MaskControlOf(focus)) return control;
  return lastActive_;
}

ILmxMaskControl* TLmxDataWindow::FindControl(const std::string& name) const {
  return ForEachControl(
      [&](ILmxMaskControl& control, bool& goOn) { goOn = control.GetLmxName() != name; });
}

bool TLmxDataWindow::AssignUniqueControlName(ILmxMaskControl& control) {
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

void TLmxDataWindow::UpdateMaskFromControls() {
  std::vector<std::unique_ptr<forms::TLmxMaskPage>> pages;
  const size_t count = pageControl_ != nullptr ? static_cast<size_t>(pageControl_->PageCount()) : 1;
  for (size_t i = 0; i < count; ++i) {
    std::unique_ptr<forms::TLmxMaskPage> page;
    if (i < mask_->PageCount()) {
      // What the controls do not show stays as the form had it: the page's
      // kind with its group text, and its spare words and byte.
      const forms::TLmxMaskPage& old = *mask_->GetPage(i);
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
    page->Width = static_cast<uint16_t>(env_.Unit.PixelsToUnitsX(client_->width()));
    page->Height = static_cast<uint16_t>(env_.Unit.PixelsToUnitsY(client_->height()));
    QWidget* sheet = pageControl_ != nullptr ? pageControl_->Page(static_cast<int>(i)) : client_;
    WriteSheetElements(*sheet, *page);
    pages.push_back(std::move(page));
  }
  mask_->ClearPages();
  for (auto& page : pages) mask_->AddPage(std::move(page));
}

void TLmxDataWindow::WriteSheetElements(QWidget& sheet, forms::TLmxMaskPage& page) const {
  for (ILmxMaskControl* control : controls_) {
    if (control->Widget().parentWidget() != &sheet) continue;
    std::unique_ptr<forms::TLmxMaskElement> element = control->CreateElement();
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

bool TLmxDataWindow::SetControlOrder(const std::vector<ILmxMaskControl*>& order) {
  if (order.size() != controls_.size()) return false;
  std::vector<ILmxMaskControl*> sorted = order, own = controls_;
  std::sort(sorted.begin(), sorted.end());
  std::sort(own.begin(), own.end());
  if (sorted != own || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
  controls_ = order;
  return true;
}

void TLmxDataWindow::WriteFormFile(const std::string& fileName) {
  UpdateMaskFromControls();
  formFileName_ = fileName;
  forms::WriteFormFile(*mask_, fileName);
}

// ----- closing ------------------------------------------------------------------

bool TLmxDataWindow::CloseQuery() {
  if (ModalState == 1) {
    Information(
        QString::fromUtf8("Schließen Sie modale Formulare mit den dafür vorgesehenen Schalter im "
                          "unteren Bereich\r\ndes Fensters "
                          "oder den Tasturkombinationen Alt+O für OK bzw. Alt+C für Abbrechen."));
    return false;
  }
  return app::TLmxStandardForm::CloseQuery();
}

void TLmxDataWindow::FormCloseQuery(bool& canClose) {
  canClose = allowClose_ || !UserMode();
  if (!canClose || DesignView || !records_) return;
  canClose = Presenter().LeaveModesForClose();
}

void TLmxDataWindow::FormClose() {
  RunMacro(mask_->OnClose);
  if (!DesignView)
    for (ILmxMaskControl* control : controls_) HookControlEvents(*control, false);
  CloseDataSets();
}

void TLmxDataWindow::CloseDataSets() {
  for (auto it = linkedDataSets_.rbegin(); it != linkedDataSets_.rend(); ++it) (*it)->Close();
  if (dataSet_) dataSet_->Close();
}

// ----- opening as the frame does ----------------------------------------------

TLmxDataWindow* OpenDataWindow(const TDataWindowEnv& env, std::unique_ptr<data::TCvdTable> table,
                               std::uint8_t rights, const std::string& fileName, QWidget* owner) {
  auto window = std::unique_ptr<TLmxDataWindow>(
      owner != nullptr ? TLmxDataWindow::CreateEmbedded(env, owner) : new TLmxDataWindow(env));
  window->WindowKind = static_cast<int32_t>(app::TWindowKind::Form);
  // The form editor's window is being designed.
  window->DesignView = owner != nullptr;
  window->SetDataSet(std::move(table));
  window->SetRights(rights);
  try {
    window->LoadForm(fileName);
  } catch (const forms::EFormError& e) {
    env.Prompts.MessageBox(FromAnsi(e.what()), QStringLiteral("Fehler"), ui::TMessageButtons::Ok,
                           ui::TMessageIcon::Error);
    return nullptr;
  }
  window->OpenDataSets();
  window->AttachDataSetEvents({});
  window->RunOnOpen();
  return window.release();
}

}  // namespace cvd::window

