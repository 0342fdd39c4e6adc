#include "app/forms/window/data_window.h"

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
#include "app/forms/model/field_io.h"
#include "app/forms/model/form_file.h"
#include "app/forms/model/lmx_mask.h"
#include "app/forms/model/mask_element.h"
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

const char* const kNotAvailableText = "Function not implemented yet";

namespace {

using controls::ILmxMaskControl;
using db::TDataSetState;

// The element type of a framed group (a labeled bevel), drawn behind the
// controls on it.
enum : std::int16_t { kFrameElementType = -2 };

QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The table's name without folder and extension.
std::string BaseName(const std::string& tableName) {
  return std::filesystem::path(tableName).stem().string();
}

// A format slot's font keeps its sizes in 1/254 inch; the screen's in
// pixels.
ui::TLogFont ToUiFont(const forms::TLogFont& f, int ppi) {
  ui::TLogFont font;
  font.Height = static_cast<int32_t>(std::lround(f.Height * ppi / 254.0));
  font.Width = static_cast<int32_t>(std::lround(f.Width * ppi / 254.0));
  font.Escapement = f.Escapement;
  font.Orientation = f.Orientation;
  font.Weight = f.Weight;
  font.Italic = f.Italic;
  font.Underline = f.Underline;
  font.StrikeOut = f.StrikeOut;
  font.CharSet = f.CharSet;
  font.OutPrecision = f.OutPrecision;
  font.ClipPrecision = f.ClipPrecision;
  font.Quality = f.Quality;
  font.PitchAndFamily = f.PitchAndFamily;
  font.FaceName = f.FaceName;
  return font;
}

bool IsGrid(ILmxMaskControl& control) { return control.ClassName() == "TLmxDataGrid"; }

ILmxMaskControl* MaskControlOf(QWidget* widget) {
  for (; widget != nullptr; widget = widget->parentWidget())
    if (auto* control = dynamic_cast<ILmxMaskControl*>(widget)) return control;
  return nullptr;
}

}  // namespace

// A grid on the form and the data it shows: the window's own table or a
// linked one.
struct TLmxDataWindow::TGridLink {
  ILmxMaskControl* Control = nullptr;
  std::string TableName;
  db::TDataSource* Source = nullptr;
  data::TCvdTable* DataSet = nullptr;
  std::unique_ptr<TLmxDataController> Controller;
  controls::TLmxDataGrid* Grid = nullptr;
  // The grid's view (focus and key routing).
  QTableView* View = nullptr;
  ui::TDataSetTableModel* Model = nullptr;
};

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
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("FormArea"));
  scroll_->setFrameShape(QFrame::NoFrame);
  client_ = new QWidget;
  client_->setObjectName(QStringLiteral("FormClient"));
  client_->setAutoFillBackground(true);
  scroll_->setWidget(client_);
  layout->addWidget(scroll_, 1);
  layout->addWidget(resource_.DataWndStatusBar);

  // The frame's menu and tool bar are not shown inside an embedded window.
  if (embedded_) {
    resource_.MenuBar->hide();
    resource_.NoUserModeToolBar->hide();
    resource_.DataWndStatusBar->hide();
    move(10, 10);
  }
  resource_.DataWndStatusBar->installEventFilter(this);

  Hooks.OnUserAction = [](TLmxDataWindow& window, const std::string& action) {
    window.RunMacro(action);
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
  pageControl_ = nullptr;
  delete scroll_;
  scroll_ = nullptr;
  client_ = nullptr;
  for (QPointer<QWidget>& removed : removed_) delete removed.data();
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
                                               static_cast<IRecordView&>(*this));
  records_->Rights = rights_;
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
  delete pageControl_;
  pageControl_ = nullptr;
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
    pageControl_ = new controls::TLmxPageControl(args);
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
    if (DesignView) return;
    RunMacro(mask_->OnEnter);
    records_->OnExitDone = false;
  };
  dataSet_->BeforeScroll = [this](db::TDataSet&) { DataSetBeforeScroll(); };
  dataSet_->AfterScroll = [this](db::TDataSet&) { DataSetAfterScroll(); };
  dataSet_->BeforePost = [this](db::TDataSet&) { DataSetBeforePost(); };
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

namespace {

struct TCursorOnRecord {
  explicit TCursorOnRecord(db::TDataSet& dataSet) {
    auto* table = dynamic_cast<data::TCvdDataSet*>(&dataSet);
    if (table == nullptr || table->CursorHandle <= 0) return;
    const std::int32_t recNo = table->CalcRecordNumber();
    const std::int32_t at = CvdEng::GetRecordNo(table->CursorHandle);
    if (recNo <= 0 || recNo == at) return;
    cursor_ = table->CursorHandle;
    back_ = at;
    CvdEng::GotoRecord(cursor_, recNo);
  }
  ~TCursorOnRecord() {
    if (cursor_ > 0 && back_ > 0) CvdEng::GotoRecord(cursor_, back_);
  }
  TCursorOnRecord(const TCursorOnRecord&) = delete;
  TCursorOnRecord& operator=(const TCursorOnRecord&) = delete;

 private:
  std::int32_t cursor_ = 0;
  std::int32_t back_ = 0;
};

}  // namespace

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
  TCursorOnRecord onRecord(dataSet);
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
    auto page = std::make_unique<forms::TLmxMaskPage>();
    if (i < mask_->PageCount()) {
      const forms::TLmxMaskPage& old = *mask_->GetPage(i);
      page->Caption = old.Caption;
      page->Color = old.Color;
      page->EnableCondition = old.EnableCondition;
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

// ----- record commands --------------------------------------------------------

void TLmxDataWindow::RunMacro(const std::string& name) {
  if (name.empty()) return;
  if (Hooks.OnRunMacro) Hooks.OnRunMacro(*this, name);
}

void TLmxDataWindow::FocusFirstControl() {
  for (ILmxMaskControl* control : controls_) {
    QWidget& widget = control->Widget();
    if (widget.isEnabled() && widget.focusPolicy() & Qt::TabFocus) {
      widget.setFocus();
      lastActive_ = control;
      return;
    }
  }
}

void TLmxDataWindow::RunOnEnter() {
  if (!EditMode()) return;
  RunMacro(mask_->OnEnter);
  if (records_) records_->OnExitDone = false;
}

void TLmxDataWindow::RunOnExit() {
  if (records_) records_->OnExitDone = true;
  if (!DesignView) RunMacro(mask_->OnLeave);
}

void TLmxDataWindow::RunAfterExit() {
  if (RecordModified) RunMacro(mask_->OnAfterLeave);
}

void TLmxDataWindow::RunActiveControlExitAction() {
  if (ILmxMaskControl* control = GetActiveMaskControl()) RunMacro(control->GetOnExitAction());
}

std::string TLmxDataWindow::ActiveDataField() {
  ILmxMaskControl* control = GetActiveMaskControl();
  return control != nullptr ? control->GetDataField() : std::string();
}

void TLmxDataWindow::ModesChanged() {
  const bool editable = EditMode() || AppendMode();
  for (auto& source : linkedDataSources_) source->AutoEdit = editable;
  dataSource_.AutoEdit = editable;
  RecalcFormulas();
  UpdateActions();
  UpdateStatusBar();
}

void TLmxDataWindow::UpdateActions() {
  const bool open = dataSet_ && dataSet_->Active();
  Action("ActEditEditRecords").SetEnabled(records_ && records_->CanEdit());
  Action("ActEditEditRecords").SetChecked(EditMode());
  Action("ActEditAppendRecords").SetEnabled(open && (rights_ & frAppend) != 0);
  Action("ActEditAppendRecords").SetChecked(AppendMode());
  Action("ActEditAppendLinkedRecords").SetEnabled((rights_ & frAppend) != 0);
  Action("ActEditCloneRecord").SetEnabled(open && (rights_ & frAppend) != 0);
  Action("ActEditDeleteRecord").SetEnabled(records_ && records_->CanDelete());
  Action("ActEditDeleteMarkedRecords").SetEnabled(records_ && records_->CanDeleteMarked());
}

void TLmxDataWindow::RecalcFormulas() {
  if (module_->Scripting == nullptr) return;
  for (controls::TLmxFormulaLabel* label : formulaLabels_) {
    try {
      controls::ComputeFormula(*label, *module_, FormContext ? ModuleId : 0);
    } catch (const std::exception&) {
      // The label shows its formula until it can be computed.
    }
  }
}

void TLmxDataWindow::UpdateStatusBar() {
  if (!records_) return;
  const TStatusTexts texts = records_->StatusTexts();
  for (size_t i = 0; i < texts.size(); ++i)
    if (resource_.StatusPanels[i] != nullptr) resource_.StatusPanels[i]->setText(texts[i]);
}

void TLmxDataWindow::UpdateMarkCheck() {
  if (records_) Action("ActSearchSwitchMark").SetChecked(records_->IsMarked());
}

void TLmxDataWindow::DisableDataSets() {
  if (disabled_++ > 0) return;
  if (dataSet_) dataSet_->DisableControls();
  for (auto& linked : linkedDataSets_) linked->DisableControls();
}

void TLmxDataWindow::EnableDataSets() {
  if (disabled_ == 0 || --disabled_ > 0) return;
  if (dataSet_) dataSet_->EnableControls();
  for (auto& linked : linkedDataSets_) linked->EnableControls();
}

void TLmxDataWindow::RefreshGrids() {
  for (auto& grid : grids_) {
    if (!grid->Grid || grid->Source == nullptr || grid->DataSet == nullptr ||
        !grid->DataSet->Active())
      continue;
    grid->Grid->SetDataSource(nullptr);
    grid->Grid->SetDataSource(grid->Source);
  }
  UpdateStatusBar();
}

void TLmxDataWindow::RereadGrids(data::TCvdDataSet& dataSet) {
  for (auto& grid : grids_) {
    if (grid->DataSet != &dataSet || !grid->Grid || !dataSet.Active()) continue;
    grid->Grid->SetDataSource(nullptr);
    grid->Grid->SetDataSource(grid->Source);
  }
}

void TLmxDataWindow::SelectCurrentRow(data::TCvdDataSet& dataSet, bool marked) {
  for (auto& grid : grids_)
    if (grid->DataSet == &dataSet && grid->Model)
      grid->Model->SelectRow(grid->Model->ActiveRow(), marked);
}

void TLmxDataWindow::SetSortComboIndex(int item) {
  if (item >= 0 && item < resource_.SortOrderComboBox->count())
    resource_.SortOrderComboBox->setCurrentIndex(item);
}

QWidget* TLmxDataWindow::GetStatusBar() const { return resource_.DataWndStatusBar; }

bool TLmxDataWindow::UsesDataSet(const cvd::db::TDataSet* dataSet) const {
  if (dataSet == nullptr) return false;
  if (dataSet == dataSet_.get()) return true;
  for (const auto& linked : linkedDataSets_)
    if (linked.get() == dataSet) return true;
  return false;
}

// ----- actions ------------------------------------------------------------------

void TLmxDataWindow::On(const char* name, std::function<void()> handler) {
  // The enable states follow every command, as the idle pass would.
  Action(name).OnExecute = [this, handler = std::move(handler)](cvd::ui::TUiAction&) {
    handler();
    UpdateActions();
  };
}

void TLmxDataWindow::Information(const QString& text) {
  env_.Prompts.MessageBox(text, QStringLiteral("Information"), ui::TMessageButtons::Ok,
                          ui::TMessageIcon::Information);
}

void TLmxDataWindow::ShowNotAvailable() {
  env_.Prompts.MessageBox(QString::fromUtf8(kNotAvailableText), QString(), ui::TMessageButtons::Ok,
                          ui::TMessageIcon::None);
}

void TLmxDataWindow::RunTool(const std::function<void(TLmxDataWindow&)>& tool) {
  if (!tool) {
    ShowNotAvailable();
    return;
  }
  tool(*this);
}

void TLmxDataWindow::Post(int message, std::intptr_t w, std::intptr_t l) {
  if (env_.MainForm != nullptr) ui::TApplication::PostUserMessage(env_.MainForm, message, w, l);
}

void TLmxDataWindow::ClipboardCommand(const char* which) {
  const std::string command = which;
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || !isAncestorOf(focus)) return;
  const bool editable = EditMode() || AppendMode();
  auto* line = qobject_cast<QLineEdit*>(focus);
  auto* plain = qobject_cast<QPlainTextEdit*>(focus);
  auto* rich = qobject_cast<QTextEdit*>(focus);
  if (line == nullptr && plain == nullptr && rich == nullptr) return;
  QString selected = line != nullptr    ? line->selectedText()
                     : plain != nullptr ? plain->textCursor().selectedText()
                                        : rich->textCursor().selectedText();
  selected.replace(QChar(0x2029), QStringLiteral("\r\n"));
  auto clear = [&] {
    if (line != nullptr)
      line->del();
    else if (plain != nullptr)
      plain->textCursor().removeSelectedText();
    else
      rich->textCursor().removeSelectedText();
  };
  if (command == "Copy") {
    if (!selected.isEmpty()) env_.Clipboard.SetText(selected);
  } else if (command == "Cut") {
    if (!editable || selected.isEmpty()) return;
    env_.Clipboard.SetText(selected);
    clear();
  } else if (command == "Delete") {
    if (editable && !selected.isEmpty()) clear();
  } else if (command == "Paste") {
    if (!editable) return;
    if (dataSource_.AutoEdit && dataSet_ && dataSet_->State() == TDataSetState::dsBrowse)
      dataSet_->Edit();
    const QString text = env_.Clipboard.Text();
    if (line != nullptr)
      line->insert(text);
    else if (plain != nullptr)
      plain->insertPlainText(text);
    else
      rich->insertPlainText(text);
  } else if (command == "Undo") {
    if (line != nullptr)
      line->undo();
    else if (plain != nullptr)
      plain->undo();
    else
      rich->undo();
  }
}

void TLmxDataWindow::WireActions() {
  // Records.
  // The commands keep one record mode at a time.
  On("ActEditAppendRecords", [this] {
    if (!AppendMode() && EditMode() && !SetEditMode(false)) return;
    SetAppendMode(!AppendMode());
  });
  On("ActEditEditRecords", [this] {
    if (!EditMode() && AppendMode() && !SetAppendMode(false)) return;
    SetEditMode(!EditMode());
  });
  On("ActEditCloneRecord", [this] { CloneRecord(); });
  On("ActEditAddLinkedRecords", [this] {
    // The focused link or relation field chooses its records itself.
    ILmxMaskControl* focused = controls::FindMaskControl(QApplication::focusWidget());
    auto* relation = dynamic_cast<controls::TLmxDBRelationEdit*>(focused);
    auto* lookup = dynamic_cast<controls::TLmxDBLookupTableEdit*>(focused);
    if ((!EditMode() && !AppendMode()) || (relation == nullptr && lookup == nullptr)) {
      Information(QString::fromUtf8("Um diesen Befehl ausführen zu können, muss der Editier- oder "
                                    "Neueingabemodus aktiviert sein.\r\nDer Eingabe-Cursor musss sich "
                                    "außerdem in einem Link- oder Relationsfeld befinden."));
      return;
    }
    if (relation != nullptr) relation->DoLookup();
    else lookup->PressButton();
  });
  On("ActEditUndoRecord", [this] {
    if (ModalState == 1) {
      CancelRecord(false);
      CancelModal();
    } else {
      CancelRecord(true);
    }
  });
  On("ActEditDeleteRecord", [this] {
    records_->DeleteCurrent();
    UpdateStatusBar();
    UpdateActions();
  });
  On("ActEditDeleteMarkedRecords", [this] {
    records_->DeleteMarked();
    UpdateStatusBar();
    UpdateActions();
  });
  On("ActEditGetCachedValue", [this] { records_->GetCachedValue(); });
  On("ActEditCopy", [this] { ClipboardCommand("Copy"); });
  On("ActEditCut", [this] { ClipboardCommand("Cut"); });
  On("ActEditDelete", [this] { ClipboardCommand("Delete"); });
  On("ActEditPaste", [this] { ClipboardCommand("Paste"); });
  On("ActEditUndo", [this] { ClipboardCommand("Undo"); });
  On("ActEditCopyFieldData", [this] {
    // Without the field list dialog every field is copied.
    if (!dataSet_ || !dataSet_->Active()) return;
    QStringList texts;
    if (Tools.ChooseFields) {
      const std::optional<std::vector<std::string>> chosen = Tools.ChooseFields(*this);
      if (!chosen) return;
      for (const std::string& name : *chosen)
        if (db::TField* field = dataSet_->FindField(name)) texts << FromAnsi(field->AsString());
    } else {
      for (int i = 0; i < dataSet_->FieldCount(); ++i)
        texts << FromAnsi(dataSet_->Fields()[i].AsString());
    }
    env_.Clipboard.SetText(texts.join(QStringLiteral("\r\n")));
  });
  // Navigation and marks.
  On("ActSearchFirst", [this] { records_->Navigate(gcFirst); });
  On("ActSearchPrevious", [this] { records_->Navigate(gcPrior); });
  On("ActSearchNext", [this] { records_->Navigate(gcNext); });
  On("ActSearchLast", [this] { records_->Navigate(gcLast); });
  On("ActSearchRecordNo", [this] { records_->SearchRecordNo(); });
  On("ActSearchByCondition", [this] { searches_->SearchByCondition(); });
  On("ActSearchByKeyword", [this] { searches_->SearchByKeyword(); });
  On("ActSearchFindNext", [this] { searches_->FindNext(); });
  On("ActSearchRecordId", [this] { searches_->SearchRecordId(); });
  On("ActSearchReplace", [this] { searches_->SearchReplace(); });
  On("ActViewSortorder", [this] { searches_->ChooseSortOrder(); });
  On("ActRunMacro", [this] { macros_->RunMacroChosen(); });
  On("ActRunStopMacro", [this] { macros_->StopMacro(); });
  On("ActSearchNextMarker", [this] { controller_->GoMarker(mcNext); });
  On("ActSearchPrevMarker", [this] { controller_->GoMarker(mcPrior); });
  On("ActSearchSwitchMark", [this] {
    // A grid over another table, from the focus up, marks its own record.
    for (QWidget* at = QApplication::focusWidget(); at != nullptr && at != this; at = at->parentWidget())
      for (auto& grid : grids_)
        if (grid->Controller && grid->DataSet != dataSet_.get() &&
            (at == grid->View || (grid->Control != nullptr && at == &grid->Control->Widget()))) {
          grid->Controller->ToggleMark();
          return;
        }
    controller_->ToggleMark();
  });
  On("ActSearchRemoveMarks", [this] { controller_->RemoveMarks(true); });
  On("ActSearchMarkDuplicates", [this] {
    controller_->MarkDuplicates();
    if (dataSet_ && dataSet_->Active()) dataSet_->Refresh();
    RefreshGrids();
    UpdateStatusBar();
    UpdateMarkCheck();
  });
  On("ActViewMarkedOnly", [this] { controller_->ShowMarkedOnly(); });
  // Pages.
  On("ActViewFirstPage", [this] { ShowPage(kPageFirst); });
  On("ActViewLastPage", [this] { ShowPage(kPageLast); });
  On("ActViewNextPage", [this] {
    if (pageControl_ == nullptr) return;
    const int from = pageControl_->ActivePage();
    for (int page = from + 2; page <= pageControl_->PageCount(); ++page)
      if (ShowPage(page) != from + 1) break;
  });
  On("ActViewPrevPage", [this] {
    if (pageControl_ == nullptr) return;
    const int from = pageControl_->ActivePage();
    for (int page = from; page >= 1; --page)
      if (ShowPage(page) != from + 1) break;
  });
  On("ActViewForm", [this] { SetFormView(!FormView); });
  On("ActViewAllRecords", [this] {
    controller_->ShowAll();
    UpdateStatusBar();
    UpdateMarkCheck();
  });
  // Table tools.
  On("ActFileImportDataSets", [this] {
    RunTool(Tools.ImportRecords);
    if (Tools.ImportRecords && dataSet_ && dataSet_->Active()) {
      dataSet_->Refresh();
      UpdateStatusBar();
    }
  });
  On("ActFileExportDataSets", [this] { RunTool(Tools.ExportRecords); });
  On("ActViewStatistics", [this] { RunTool(Tools.ShowStatistics); });
  On("ActViewNetMonitor", [this] { RunTool(Tools.ShowUsage); });
  On("ActViewTableStructure", [this] { RunTool(Tools.ShowTableStructure); });
  On("ActViewLinks", [this] { ShowNotAvailable(); });
  On("ActViewLinkedRecords", [this] { ViewLinkedRecords(); });
  On("ActEditAppendLinkedRecords", [this] { AppendLinkedRecords(); });
  // The frame's services.
  On("ActFileSettings", [this] {
    if (Hooks.OnShowSettings) Hooks.OnShowSettings(*this);
  });
  On("ActFileSetupPrinter", [this] {
    if (Hooks.OnSetupPrinter) Hooks.OnSetupPrinter(*this);
  });
  On("ActHelpInfo", [this] {
    if (Hooks.OnShowInfo) Hooks.OnShowInfo(*this);
  });
  On("ActHelpInfoLMX", [this] {
    if (Hooks.OnShowProductInfo) Hooks.OnShowProductInfo(*this);
  });
  On("ActHelpContent", [this] { ApplicationHelp(ui::TApplication::THelpCommand::Contents); });
  On("ActHelpUsage", [this] { ApplicationHelp(ui::TApplication::THelpCommand::HelpOnHelp); });
  On("ActRunDial", [this] {
    ILmxMaskControl* control = GetActiveMaskControl();
    if (control == nullptr || !Hooks.OnDial) return;
    QString text;
    if (auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget())) text = line->text();
    if (!text.isEmpty()) Hooks.OnDial(*this, controls::ToAnsiText(text));
  });
  // Window messages to the main form.
  On("ActWindowClose", [this] { Post(kMsgCloseWindow, reinterpret_cast<std::intptr_t>(this), 0); });
  On("ActWindowCloseAll", [this] { Post(kMsgCloseAllWindows, 0, 0); });
  On("ActWindowCascade", [this] { Post(kMsgMdiCascade, 0, 0); });
  On("ActWindowTileVertical", [this] { Post(kMsgMdiTile, 0, 0); });
  On("ActWindowTileHorizontal", [this] { Post(kMsgMdiTile, 1, 0); });
  On("ActWindowArrangeIcons", [this] { Post(kMsgMdiIconArrange, 0, 0); });
  On("ActFileExit", [this] { Post(ui::kCloseMessage, 0, 0); });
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
  if (AppendMode()) canClose = SetAppendMode(false);
  if (canClose && EditMode()) canClose = SetEditMode(false);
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

// ----- keys -----------------------------------------------------------------------

bool TLmxDataWindow::FormKeyDown(QKeyEvent& event) {
  if (embedded_ && DesignKeySink != nullptr) return DesignKeySink->DesignKeyDown(event);
  const bool ctrl = event.modifiers() & Qt::ControlModifier;
  if (ControlKeyDown(event)) return true;
  if (!ctrl || !controller_) return false;
  QWidget* focus = QApplication::focusWidget();
  // The grid the focus is in works on its own data set.
  TGridLink* grid = nullptr;
  for (auto& link : grids_)
    if (link->View != nullptr && focus != nullptr &&
        (focus == link->View || link->View->isAncestorOf(focus)))
      grid = link.get();
  if (event.key() == Qt::Key_Delete && grid != nullptr && grid->Controller) {
    if (Action("ActEditDeleteRecord").Enabled()) {
      grid->Controller->DeleteCurrent(true);
      UpdateStatusBar();
      UpdateActions();
    }
    return true;
  }
  const bool inMemo =
      qobject_cast<QPlainTextEdit*>(focus) != nullptr || qobject_cast<QTextEdit*>(focus) != nullptr;
  if ((event.key() == Qt::Key_Home || event.key() == Qt::Key_End) && !inMemo) {
    const int code = event.key() == Qt::Key_Home ? gcFirst : gcLast;
    if (grid != nullptr && grid->Controller)
      grid->Controller->Go(code);
    else
      records_->Navigate(code);
    return true;
  }
  return false;
}

bool TLmxDataWindow::BeginRecordEdit(const QKeyEvent& key) {
  if (!EditMode() || !dataSet_ || dataSet_->State() != TDataSetState::dsBrowse ||
      dataSet_->IsEmpty() || !dataSet_->CanModify())
    return true;
  const bool typing = (!key.text().isEmpty() && key.text().at(0).isPrint()) ||
                      key.key() == Qt::Key_Delete || key.key() == Qt::Key_Backspace;
  if (!typing || (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier))) return true;
  // The record is taken for editing here, where a refusal (a record another
  // session holds) can be said, rather than inside the control's key.
  try {
    dataSet_->Edit();
    return true;
  } catch (const db::EAbort&) {
    return false;
  } catch (const std::exception& e) {
    env_.Prompts.MessageBox(FromAnsi(e.what()) + QStringLiteral("."), QStringLiteral("Fehler"),
                            ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    return false;
  }
}

void TLmxDataWindow::contextMenuEvent(QContextMenuEvent* event) {
  resource_.PopupMenuNavigation->popup(event->globalPos());
  event->accept();
}

void TLmxDataWindow::keyPressEvent(QKeyEvent* event) {
  if (FormKeyDown(*event)) {
    event->accept();
    return;
  }
  app::TLmxStandardForm::keyPressEvent(event);
}

bool TLmxDataWindow::eventFilter(QObject* watched, QEvent* event) {
  // The form sees the keys of its controls first.
  if (event->type() == QEvent::KeyPress && watched != resource_.DataWndStatusBar) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (FormKeyDown(*key)) {
      key->accept();
      return true;
    }
    if (!BeginRecordEdit(*key)) {
      key->accept();
      return true;
    }
  }
  // The status bar's hint follows the panel under the mouse.
  if (watched == resource_.DataWndStatusBar && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    int panel = 0;
    for (size_t i = 0; i < resource_.StatusPanels.size(); ++i)
      if (resource_.StatusPanels[i] != nullptr &&
          resource_.StatusPanels[i]->geometry().left() <= help->pos().x())
        panel = static_cast<int>(i);
    resource_.DataWndStatusBar->setToolTip(StatusPanelHint(panel));
  }
  return app::TLmxStandardForm::eventFilter(watched, event);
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

namespace cvd::window {

// ----- window configuration -----------------------------------------------------

std::vector<controls::TLmxDataGrid*> TLmxDataWindow::Grids() const {
  std::vector<controls::TLmxDataGrid*> grids;
  for (const auto& link : grids_)
    if (link->Grid != nullptr) grids.push_back(link->Grid);
  return grids;
}

std::unique_ptr<app::TLmxFormConfiguration> TLmxDataWindow::CreateConfiguration() const {
  return std::make_unique<app::TLmxDataWindowState>();
}

void TLmxDataWindow::StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const {
  app::TLmxStandardForm::StoreConfiguration(config, openFlag);
  auto* state = dynamic_cast<app::TLmxDataWindowState*>(&config);
  if (state == nullptr) return;
  state->GridOwnerName = controls::ToAnsiText(ElementName);
  state->GridFormats = BuildGridFormatList();
  state->IndexName = dataSet_ ? dataSet_->IndexName() : std::string();
  state->PageIndex = pageControl_ != nullptr ? pageControl_->ActivePage() : -1;
}

void TLmxDataWindow::ApplyConfiguration(const app::TLmxFormConfiguration* config) {
  app::TLmxStandardForm::ApplyConfiguration(config);
  const auto* state = dynamic_cast<const app::TLmxDataWindowState*>(config);
  if (state == nullptr) return;
  if (!state->GridFormats.empty()) ApplyGridFormats(state->GridFormats);
  if (state->PageIndex >= 0 && pageControl_ != nullptr && state->PageIndex < pageControl_->PageCount())
    ShowPage(state->PageIndex + 1);
}

std::vector<app::TLmxGridFormatState> TLmxDataWindow::BuildGridFormatList() const {
  std::vector<app::TLmxGridFormatState> formats;
  for (controls::TLmxDataGrid* grid : Grids()) {
    app::TLmxGridFormatState& format = formats.emplace_back();
    format.GridName = grid->GetLmxName();
    for (int i = 0; i < grid->ColumnCount(); ++i) {
      const controls::TLmxDataGridColumn& column = grid->GridColumn(i);
      format.Columns.push_back({column.EditControl->GetLmxName(),
                                column.FormatControl ? column.FormatControl->Caption() : std::string(),
                                grid->GetColumnWidth(i)});
    }
  }
  return formats;
}

int TLmxDataWindow::FindGridColumn(const std::string& name, controls::TLmxDataGrid& grid) {
  std::vector<std::string> names;
  for (int i = 0; i < grid.ColumnCount(); ++i) names.push_back(grid.GridColumn(i).EditControl->GetLmxName());
  return controls::FindGridColumnByName(names, name);
}

void TLmxDataWindow::ApplyGridFormats(const std::vector<app::TLmxGridFormatState>& formats) {
  for (controls::TLmxDataGrid* grid : Grids()) {
    const app::TLmxGridFormatState* format = nullptr;
    for (const app::TLmxGridFormatState& f : formats)
      if (Lower(f.GridName) == Lower(grid->GetLmxName())) {
        format = &f;
        break;
      }
    if (format == nullptr) continue;
    std::vector<std::string> names;
    for (int i = 0; i < grid->ColumnCount(); ++i) names.push_back(grid->GridColumn(i).EditControl->GetLmxName());
    std::vector<controls::TStoredGridColumn> stored;
    for (const app::TLmxGridColumnState& c : format->Columns) stored.push_back({c.Name, c.Width});
    const controls::TGridLayoutPlan plan = controls::PlanGridLayout(names, stored);
    // Each column in turn is brought to its place from where it stands now.
    for (size_t to = 0; to < plan.Order.size(); ++to) {
      const int from = FindGridColumn(names[plan.Order[to]], *grid);
      if (from >= 0 && static_cast<size_t>(from) != to) grid->MoveColumn(from, static_cast<int>(to));
    }
    for (size_t i = 0; i < plan.Widths.size(); ++i)
      if (plan.Widths[i] > 0) grid->SetColumnWidth(static_cast<int>(i), plan.Widths[i]);
  }
}

// ----- menus and modes --------------------------------------------------------

void TLmxDataWindow::SetUserMode(int mode) {
  app::TLmxStandardForm::SetUserMode(mode != 0);
  userMode_ = mode;
  if (mode == 1 || mode == 2) {
    BuildUserModeMenu(mode);
    // An empty menu still shows its bar.
    if (resource_.UserModeMenu.Items.empty()) {
      cvd::ui::TMenuItem empty;
      empty.Enabled = false;
      resource_.UserModeMenu.Items.push_back(empty);
    }
    currentMenu_ = &resource_.UserModeMenu;
    resource_.MenuBar->setObjectName(QStringLiteral("UserModeMenu"));
    resource_.NoUserModeToolBar->hide();
    resource_.UserModeToolBar->setVisible(!resource_.UserModeToolBarModel.Buttons.empty());
    currentToolBar_ = resource_.UserModeToolBarModel.Buttons.empty() ? nullptr
                                                                     : resource_.UserModeToolBar;
    if (!allowClose_) setWindowFlag(Qt::WindowCloseButtonHint, false);
  } else {
    currentMenu_ = &resource_.NoUserModeMenu;
    resource_.MenuBar->setObjectName(QStringLiteral("NoUserModeMenu"));
    resource_.UserModeToolBar->hide();
    if (!embedded_) resource_.NoUserModeToolBar->show();
    currentToolBar_ = resource_.NoUserModeToolBar;
  }
  currentMenu_->Realize(*resource_.MenuBar);
}

void TLmxDataWindow::RealizeMenu() { currentMenu_->Realize(*resource_.MenuBar); }

void TLmxDataWindow::BuildUserModeMenu(int mode) {
  if (mode != 1 && mode != 2) return;
  TLmxMenuBuilder builder;
  builder.ActionList = &actionList_;
  builder.UserActions = &userActions_;
  builder.OnExecute = [this](cvd::ui::TUiAction& action) {
    if (Hooks.OnUserAction)
      Hooks.OnUserAction(*this, static_cast<app::ThvUserAction&>(action).ActionText);
  };
  builder.BuildMainMenu(mask_->MenuFilter, resource_.UserModeMenu, resource_.UserModeMenuStandard);
  builder.BuildToolBar(mask_->ToolbarFilter, resource_.UserModeToolBarModel,
                       resource_.UserModeToolBarStandardModel);
  builder.BuildAccelerators(mask_->AccelFilter);
  // The user actions' keys work inside the window.
  for (const auto& action : userActions_) addAction(action->QtAction());
  if (mode == 1) {
    for (const char* name : {"ActWindowTileVertical", "ActWindowTileHorizontal", "ActWindowCascade",
                             "ActWindowArrangeIcons", "ActWindowCloseAll"}) {
      Action(name).SetEnabled(false);
      Action(name).SetVisible(false);
    }
    setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
  }
  app::RealizeToolBar(resource_.UserModeToolBarModel, *resource_.UserModeToolBar);
  // The sort combo box goes right of the buttons when the form shows it.
  QComboBox* combo = resource_.SortOrderComboBox;
  if (mask_->ToolbarFlag != 0) {
    combo->setParent(resource_.UserModeToolBar);
    resource_.UserModeToolBar->addWidget(combo);
    combo->show();
  } else {
    combo->setParent(resource_.NoUserModeToolBar);
    resource_.NoUserModeToolBar->addWidget(combo);
  }
}

const cvd::ui::TMenuItem* TLmxDataWindow::WindowMenuItem() const {
  const cvd::ui::TMenuItem* found = nullptr;
  std::function<bool(const cvd::ui::TMenuItem&)> walk = [&](const cvd::ui::TMenuItem& parent) {
    for (const cvd::ui::TMenuItem& item : parent.Items) {
      if (item.Action != nullptr && item.Action->Tag >= kFirstWindowMenuCommand &&
          item.Action->Tag <= kLastWindowMenuCommand) {
        found = &parent;
        return true;
      }
      if (walk(item)) return true;
    }
    return false;
  };
  for (const cvd::ui::TMenuItem& top : currentMenu_->Items)
    if (walk(top)) break;
  return found;
}

QMenu* TLmxDataWindow::GetWindowMenu() const {
  const cvd::ui::TMenuItem* item = WindowMenuItem();
  if (item == nullptr) return nullptr;
  for (QAction* entry : resource_.MenuBar->actions())
    if (entry->menu() != nullptr && entry->text() == item->Caption) return entry->menu();
  return nullptr;
}

void TLmxDataWindow::ApplyModalRestrictions(int mode, bool restore) {
  window::ApplyModalRestrictions(actions_, rights_, mode, restore);
}

// ----- pages ------------------------------------------------------------------

void TLmxDataWindow::WirePages(controls::TLmxPageControl& pageControl) {
  shownPage_ = pageControl.ActivePage();
  // The user's changes ask first; the program's own (ShowPage) do not.
  pageControl.OnPageChangeRequest = [this](controls::TLmxPageControl& sender, int newPage,
                                           bool& allow) {
    allow = pageChangeOff_ || BeforeChangePage(sender, newPage);
  };
  pageControl.OnChange = [this, &pageControl](int index) {
    if (&pageControl != pageControl_) return;
    shownPage_ = index;
    FormView = index != TablePage - 1;
    UpdatePageActions();
  };
}

namespace {

bool SheetEnabled(const controls::TLmxPageControl& pages, int index) {
  const controls::TLmxTabSheet* sheet = pages.Sheet(index);
  return sheet != nullptr && sheet->LmxEnabled();
}

}  // namespace

bool TLmxDataWindow::PageEnabled(int index) const {
  return pageControl_ != nullptr && SheetEnabled(*pageControl_, index);
}

void TLmxDataWindow::SetPageEnabled(int index, bool enabled) {
  if (pageControl_ != nullptr && pageControl_->Sheet(index) != nullptr)
    pageControl_->Sheet(index)->SetLmxEnabled(enabled);
  UpdatePageActions();
}

bool TLmxDataWindow::BeforeChangePage(controls::TLmxPageControl& sender, int newIndex) {
  if (!SheetEnabled(sender, newIndex)) return false;
  if (&sender != pageControl_) return true;
  const int active = sender.ActivePage();
  const int table = TablePage - 1;
  if (active != table && newIndex != table) {
    FormPage = newIndex + 1;
  } else if (active != table && newIndex == table) {
    FormView = false;
  } else if (active == table) {
    FormPage = newIndex + 1;
    FormView = true;
  }
  Action("ActViewForm").SetChecked(FormView);
  return true;
}

int TLmxDataWindow::ShowPage(int page, controls::TLmxPageControl* pageControl) {
  controls::TLmxPageControl* control = pageControl != nullptr ? pageControl : pageControl_;
  if (control == nullptr) return 0;
  const bool own = control == pageControl_;
  const bool wasOff = pageChangeOff_;
  pageChangeOff_ = true;
  const int active = control->ActivePage();
  if (own && page == TablePage && active != TablePage - 1) FormPage = active + 1;
  const int target = PageTarget(page, active, control->PageCount(),
                                [control](int index) { return SheetEnabled(*control, index); });
  control->SetActivePage(target);
  if (own) {
    shownPage_ = control->ActivePage();
    FormView = control->ActivePage() != TablePage - 1;
    Action("ActViewForm").SetChecked(FormView);
    UpdatePageActions();
  }
  pageChangeOff_ = wasOff;
  return control->ActivePage() + 1;
}

void TLmxDataWindow::SetFormView(bool on) {
  if (pageControl_ == nullptr || on == FormView) return;
  ShowPage(on ? FormPage : TablePage);
}

void TLmxDataWindow::UpdatePageActions() {
  const int count = pageControl_ != nullptr ? pageControl_->PageCount() : 0;
  const int active = pageControl_ != nullptr ? pageControl_->ActivePage() : -1;
  const bool later = count > 0 && active < count - 1;
  Action("ActViewNextPage").SetEnabled(later);
  Action("ActViewPrevPage").SetEnabled(count > 0 && active > 0);
  Action("ActViewFirstPage").SetEnabled(later);
  Action("ActViewLastPage").SetEnabled(later);
  Action("ActViewForm").SetEnabled(TablePage >= 1 && pageControl_ != nullptr);
  Action("ActViewForm").SetChecked(FormView);
}

// ----- navigation ---------------------------------------------------------------

namespace {

controls::TLmxPageControl* PageControlAbove(QWidget* widget, QWidget* window) {
  for (QWidget* at = widget; at != nullptr && at != window; at = at->parentWidget())
    if (auto* pages = dynamic_cast<controls::TLmxPageControl*>(at)) return pages;
  return nullptr;
}

// The sheet of a page control that holds Widget; -1 when none.
int SheetOf(const controls::TLmxPageControl& pages, QWidget* widget) {
  for (int i = 0; i < pages.PageCount(); ++i)
    if (pages.Page(i)->isAncestorOf(widget)) return i;
  return -1;
}

}  // namespace

ILmxMaskControl* TLmxDataWindow::NextTabTarget(ILmxMaskControl& control) {
  if (NavigationKey == 0 || !TabTarget.IsSet()) return nullptr;
  const bool back = NavigationKey == 2;
  QWidget* scope = this;
  if (controls::TLmxPageControl* pages = PageControlAbove(&control.Widget(), this)) {
    const int target = back ? TabTarget.PageBackward : TabTarget.PageForward;
    if (target > 0 && pages->PageCount() >= target) ShowPage(target, pages);
    if (pages->ActivePage() >= 0) scope = pages->Page(pages->ActivePage());
  }
  const std::vector<ILmxMaskControl*> list = controls::TabOrderMaskControls(*scope);
  const int target = back ? TabTarget.Backward : TabTarget.Forward;
  ILmxMaskControl* picked = nullptr;
  if (target >= 1 && target <= static_cast<int>(list.size()))
    picked = list[static_cast<size_t>(target - 1)];
  NavigationKey = 0;
  return picked;
}

bool TLmxDataWindow::IsLastStop(ILmxMaskControl& control) const {
  auto at = std::find(controls_.begin(), controls_.end(), &control);
  if (at == controls_.end()) return true;
  for (++at; at != controls_.end(); ++at) {
    QWidget* widget = &(*at)->Widget();
    if (!controls::IsTabStopControl(widget) || !(*at)->GetLmxEnabled()) continue;
    if (pageControl_ != nullptr) {
      const int sheet = SheetOf(*pageControl_, widget);
      if (sheet >= 0 && !SheetEnabled(*pageControl_, sheet)) continue;
    }
    return false;
  }
  return true;
}

void TLmxDataWindow::MoveByEnter(ILmxMaskControl& control) {
  const bool last = IsLastStop(control);
  ILmxMaskControl* next = NextTabTarget(control);
  if (next == nullptr && !controls_.empty()) {
    auto start = std::find(controls_.begin(), controls_.end(), &control);
    const size_t from = start == controls_.end() ? 0 : static_cast<size_t>(start - controls_.begin());
    for (size_t step = 1; step <= controls_.size(); ++step) {
      ILmxMaskControl* candidate = controls_[(from + step) % controls_.size()];
      if (candidate == &control) break;
      QWidget* widget = &candidate->Widget();
      if (!controls::IsTabStopControl(widget) || !candidate->GetLmxEnabled() ||
          widget->isHidden())
        continue;
      if (pageControl_ != nullptr) {
        const int sheet = SheetOf(*pageControl_, widget);
        if (sheet >= 0 && !SheetEnabled(*pageControl_, sheet)) continue;
      }
      next = candidate;
      break;
    }
  }
  if (last && records_) {
    if (AppendMode() && dataSet_ && (dataSet_->Eof() || EofAtRefresh))
      SetAppendMode(true);
    else if (EditMode())
      records_->Navigate(gcNext);
  }
  if (next == nullptr) return;
  activateWindow();
  QWidget* widget = &next->Widget();
  if (pageControl_ != nullptr) {
    const int sheet = SheetOf(*pageControl_, widget);
    if (sheet >= 0) ShowPage(sheet + 1);
  }
  widget->setFocus();
}

int TLmxDataWindow::ShowAsDialog() {
  currentMenu_ = nullptr;
  resource_.MenuBar->hide();
  currentToolBar_ = nullptr;
  resource_.NoUserModeToolBar->hide();
  resource_.UserModeToolBar->hide();
  resource_.DataWndStatusBar->hide();
  TLmxMenuBuilder builder;
  builder.ActionList = &actionList_;
  builder.UserActions = &userActions_;
  builder.OnExecute = [this](cvd::ui::TUiAction& action) {
    if (Hooks.OnUserAction)
      Hooks.OnUserAction(*this, static_cast<app::ThvUserAction&>(action).ActionText);
  };
  builder.BuildAccelerators(mask_->AccelFilter);
  for (const auto& action : userActions_) addAction(action->QtAction());
  setWindowFlags(Qt::Dialog);
  dialogMode_ = true;
  RunOnOpen();
  AttachDataSetEvents({});
  SetEditMode(true);
  ApplyModalRestrictions(6, false);
  setWindowModality(Qt::ApplicationModal);
  show();
  const cvd::ui::TModalResult result = dialogLoop_.Run();
  hide();
  dialogMode_ = false;
  return static_cast<int>(result);
}

void TLmxDataWindow::EndDialog(int modalResult) {
  if (dialogLoop_.Running()) dialogLoop_.End(static_cast<cvd::ui::TModalResult>(modalResult));
}

}  // namespace cvd::window

namespace cvd::window {

// ----- rules and events ----------------------------------------------------------

namespace {

std::u16string Wide(const std::string& ansi) { return os::AnsiToWide(ansi); }

// The engine cursor of a table shows its current record with the values
// being entered, so that a rule sees them before they are posted.
void SyncCursor(data::TCvdTable& table) {
  if (!table.Active() || table.CursorHandle <= 0) return;
  const std::int32_t recNo = table.GetRecordNumber();
  if (recNo > 0) CvdEng::GotoRecord(table.CursorHandle, recNo);
  const db::TDataSetState state = table.State();
  if ((state == db::TDataSetState::dsEdit || state == db::TDataSetState::dsInsert) &&
      table.ActiveBuffer() && table.RecordSize > 0)
    CvdEng::PutRecordBuffer(table.CursorHandle,
                            std::span<const uint8_t>(table.ActiveBuffer(), table.RecordSize));
}

}  // namespace

void TLmxDataWindow::RuleError(const std::exception& error, const std::string& objectLabel,
                               const std::string& propertyLabel) {
  ruleLog_.push_back(objectLabel + "." + propertyLabel + ": " + error.what());
  if (const auto* expression = dynamic_cast<const data::ECorvoDBExpressionError*>(&error)) {
    ShowExpressionError(*expression, objectLabel, propertyLabel);
  } else if (dynamic_cast<const scripting::EMelloRuntime*>(&error) != nullptr) {
    env_.Prompts.MessageBox(
        FromAnsi(std::string(error.what()) + "\r\nElement: " + objectLabel + "\r\n" + propertyLabel),
        QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
  } else {
    env_.Prompts.MessageBox(FromAnsi(std::string(error.what()) + "."), QStringLiteral("Fehler"),
                            ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
  }
}

void TLmxDataWindow::ShowExpressionError(const data::ECorvoDBExpressionError& error,
                                         const std::string& objectLabel,
                                         const std::string& propertyLabel) {
  TExpressionErrorReport report;
  report.Title = "Fehler im Audruck";
  report.Element = objectLabel + "." + propertyLabel;
  report.Reason = std::string(error.what()) + ".";
  report.Expression = error.Expression;
  report.Behind = error.ErrorLine;
  report.ErrorNumber = error.EngineErrorCode;
  if (ExpressionErrors != nullptr) {
    ExpressionErrors->ShowExpressionError(report);
    return;
  }
  env_.Prompts.MessageBox(FromAnsi(report.Element + "\r\n" + report.Reason),
                          FromAnsi(report.Title), ui::TMessageButtons::Ok,
                          ui::TMessageIcon::Error);
}

bool TLmxDataWindow::CheckValidityCondition(const std::string& condition) {
  if (condition.empty()) return true;
  try {
    module_->CheckCondition(FormContext ? ModuleId : 0, Wide(condition));
    return true;
  } catch (const std::exception& e) {
    RuleError(e, kFormLabel, kValidityLabel);
    return false;
  }
}

bool TLmxDataWindow::CheckEventProcedure(const std::string& name, const std::string& objectLabel,
                                         const std::string& propertyLabel) {
  if (name.empty()) return true;
  try {
    module_->CheckExpression(FormContext ? ModuleId : 0, Wide(name));
    return true;
  } catch (const std::exception& e) {
    RuleError(e, objectLabel, propertyLabel);
    return false;
  }
}

bool TLmxDataWindow::SetValidityCondition(const std::string& condition) {
  if (!CheckValidityCondition(condition)) return false;
  mask_->ValidityCondition = condition;
  return true;
}

void TLmxDataWindow::SetValidityErrorMessage(const std::string& message) {
  mask_->ValidityErrorMessage = message;
}

bool TLmxDataWindow::SetProcedure(std::string& field, const std::string& name, const char* label) {
  if (!CheckEventProcedure(name, kFormLabel, label)) return false;
  field = name;
  return true;
}

bool TLmxDataWindow::SetMelloOnOpen(const std::string& n) { return SetProcedure(mask_->OnOpen, n, kOnOpenLabel); }
bool TLmxDataWindow::SetMelloOnClose(const std::string& n) { return SetProcedure(mask_->OnClose, n, kOnCloseLabel); }
bool TLmxDataWindow::SetMelloOnEnter(const std::string& n) { return SetProcedure(mask_->OnEnter, n, kOnEnterLabel); }
bool TLmxDataWindow::SetMelloOnExit(const std::string& n) { return SetProcedure(mask_->OnLeave, n, kOnExitLabel); }
bool TLmxDataWindow::SetMelloAfterExit(const std::string& n) {
  return SetProcedure(mask_->OnAfterLeave, n, kAfterExitLabel);
}

void TLmxDataWindow::CheckFormRules() {
  if (module_->Scripting == nullptr) return;
  CheckValidityCondition(mask_->ValidityCondition);
  const std::pair<const std::string*, const char*> procedures[] = {
      {&mask_->OnOpen, kOnOpenLabel},   {&mask_->OnClose, kOnCloseLabel},
      {&mask_->OnEnter, kOnEnterLabel}, {&mask_->OnLeave, kOnExitLabel},
      {&mask_->OnAfterLeave, kAfterExitLabel}};
  for (const auto& [name, label] : procedures) CheckEventProcedure(*name, kFormLabel, label);
}

bool TLmxDataWindow::TestCondition(const std::string& condition, const std::string& objectLabel,
                                   const std::string& propertyLabel) {
  if (condition.empty()) return true;
  try {
    PrepareModuleTables();
    // The module syncs only the tables it owns; the window's are its own.
    if (dataSet_) SyncCursor(*dataSet_);
    for (auto& linked : linkedDataSets_) SyncCursor(*linked);
    return module_->TestCondition(FormContext ? ModuleId : 0, Wide(condition));
  } catch (const std::exception& e) {
    // A rule that cannot be evaluated must not lock the user in.
    RuleError(e, objectLabel, propertyLabel);
    return true;
  }
}

bool TLmxDataWindow::CheckRange(const std::string& expression, const std::string& minimum,
                                const std::string& label, const std::string& maximum) {
  if (minimum.empty() && maximum.empty()) return true;
  if (!minimum.empty() && !TestCondition(expression + " >= " + minimum, label, kRangeLabel))
    return false;
  if (!maximum.empty() && !TestCondition(expression + " <= " + maximum, label, kRangeLabel))
    return false;
  return true;
}

bool TLmxDataWindow::ValidateControl(ILmxMaskControl& control) {
  control.UpdateRecord();
  const std::string name = control.GetLmxName();
  std::string message;
  const std::string constraint = control.GetConstraint();
  if (!TestCondition(constraint, name, kValidityLabel)) {
    message = ControlConstraintMessage(control.GetErrorMessage(), constraint);
  } else {
    const std::string minimum = control.GetMinValue(), maximum = control.GetMaxValue();
    const std::string field = control.GetDataField().empty() ? std::string()
                                                             : control.GetQualifiedDataField();
    if (!CheckRange(RangeExpression(field, name), minimum, name, maximum))
      message = RangeMessage(minimum, maximum);
  }
  if (message.empty()) return true;
  env_.Prompts.MessageBox(FromAnsi(message), QStringLiteral("Information"),
                          ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
  return false;
}

bool TLmxDataWindow::ControlCanLeave(ILmxMaskControl& control) {
  // Only a changed value is checked.
  auto* edit = qobject_cast<QLineEdit*>(&control.Widget());
  if (edit != nullptr && !edit->isModified()) return true;
  if (dynamic_cast<controls::TLmxLookupTableEdit*>(&control) != nullptr && !ValidateLookupControl(control))
    return false;
  return ValidateControl(control);
}

void TLmxDataWindow::UpdateEnableStates() {
  for (ILmxMaskControl* control : controls_) {
    bool enabled = true;
    if (!control->GetAutoEntry().empty())
      enabled = false;
    else if (control->GetEnableNewOnly())
      enabled = AppendMode();
    else if (!control->GetEnableCondition().empty())
      enabled = TestCondition(control->GetEnableCondition(), control->GetLmxName(), kEnableLabel);
    control->SetLmxEnabled(enabled);
  }
}

void TLmxDataWindow::PresetControls(db::TDataSet& dataSet) {
  bool prepared = false;
  for (ILmxMaskControl* control : controls_) {
    const std::string preset = control->GetPreset();
    const std::string field = control->GetDataField();
    if (preset.empty() || field.empty() || dataSet.FindField(field) == nullptr) continue;
    try {
      if (!prepared) PrepareModuleTables();
      prepared = true;
      db::TVariant value;
      module_->Evaluate(FormContext ? ModuleId : 0, Wide(preset), value);
      dataSet.FieldByName(field).SetValue(value);
    } catch (const std::exception& e) {
      ruleLog_.push_back(control->GetLmxName() + "." + kPresetLabel + ": " + e.what());
      if (const auto* expression = dynamic_cast<const data::ECorvoDBExpressionError*>(&e)) {
        ShowExpressionError(*expression, control->GetLmxName(), kPresetLabel);
      } else {
        env_.Prompts.MessageBox(FromAnsi(std::string(e.what()) + ".\r\nElement: " +
                                         control->GetLmxName() + "\r\nAktion: " + kPresetLabel),
                                QStringLiteral("Fehler"), ui::TMessageButtons::Ok,
                                ui::TMessageIcon::Error);
      }
    }
  }
}

void TLmxDataWindow::DataSetBeforeScroll() {
  if (dialogMode_ && dataSet_->RecordCount() > 0) db::Abort();
  if (!EditMode() && !AppendMode()) return;
  if (ModalResultCode == 2 || records_->OnExitDone) return;
  RunOnExit();
  // Posted only when changed: an unchanged new record is being cancelled
  // by the very scroll that comes here.
  if (dataSet_->Modified()) dataSet_->CheckBrowseMode();
  records_->RecordNoBeforeAppend = dataSet_->GetRecordNumber();
}

void TLmxDataWindow::DataSetAfterScroll() {
  RunOnEnter();
  RecalcFormulas();
  UpdateEnableStates();
  UpdateStatusBar();
  UpdateMarkCheck();
  UpdateActions();
}

void TLmxDataWindow::DataSetBeforePost() {
  RecordModified = dataSet_->Modified();
  if (records_->OnExitDone) return;
  ILmxMaskControl* active = GetActiveMaskControl();
  if (active != nullptr && !ControlCanLeave(*active)) db::Abort();
  if (!TestCondition(mask_->ValidityCondition, kFormLabel, kValidityLabel)) {
    activateWindow();
    env_.Prompts.MessageBox(
        FromAnsi(RecordValidityMessage(mask_->ValidityErrorMessage, mask_->ValidityCondition)),
        QStringLiteral("Information"), ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
    db::Abort();
  }
  RunOnExit();
}

void TLmxDataWindow::DataSetAfterPost() {
  RunAfterExit();
  RecordModified = false;
  records_->RecordNoBeforeAppend = 0;
  records_->StoreCachedValues();
  UpdateStatusBar();
}

}  // namespace cvd::window

namespace cvd::window {

// ----- script class -------------------------------------------------------------

void TLmxDataWindow::CollectElementDecls(const forms::TLmxMaskPage& page,
                                         std::vector<ScriptFunctionDecl>& decls) {
  for (const auto& element : page.Elements) {
    const std::string& name = element->Name;
    if (!IsValidIdentifier(name)) {
      env_.Prompts.MessageBox(
          FromAnsi("Im Formular '" + os::WideToAnsi(windowTitle().toStdU16String()) + "' kann das Formularelement '" + name +
                   "' nicht registriert werden, da es sich bei dem Namen um keinen g\xFCltigen "
                   "Bezeichner handelt.\n\rUm das Element in CorvoPL verwenden zu k\xF6nnen, muss "
                   "es umbenannt werden."),
          QStringLiteral("Information"), ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
      continue;
    }
    ScriptFunctionDecl decl{};
    decl.Number = static_cast<std::int16_t>(1500 + decls.size());
    std::snprintf(decl.Name, sizeof decl.Name, "%.40s", name.c_str());
    ILmxMaskControl* control = FindControl(name);
    const std::string type = control != nullptr ? control->GetElementType() : "Control";
    std::snprintf(decl.ResultType, sizeof decl.ResultType, "%.40s", type.c_str());
    std::snprintf(decl.Description, sizeof decl.Description, "%.255s",
                  ("Zugriff auf das Steuerelement " + name).c_str());
    decls.push_back(decl);
    if (const auto* pages = dynamic_cast<const forms::TLmxPageControlElement*>(element.get()))
      for (const auto& inner : pages->Pages) CollectElementDecls(*inner, decls);
  }
}

void TLmxDataWindow::RegisterFormClass() {
  try {
    std::vector<ScriptFunctionDecl> decls;
    for (size_t i = 0; i < mask_->PageCount(); ++i) CollectElementDecls(*mask_->GetPage(i), decls);
    if (module_->Scripting == nullptr) throw std::runtime_error("Keine Skriptumgebung");
    module_->Scripting->RegisterMelloClass(ObjectName, "DataWnd", decls);
  } catch (const std::exception& e) {
    env_.Prompts.MessageBox(
        FromAnsi(std::string("Formularklasse kann nicht registriert werden. ") + e.what() + "."),
        QString(), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
  }
}

}  // namespace cvd::window

namespace cvd::window {

// ----- control events -------------------------------------------------------------

void TLmxDataWindow::ControlEnter(ILmxMaskControl& control) {
  lastActive_ = &control;
  if (auto* edit = qobject_cast<QLineEdit*>(&control.Widget())) edit->selectAll();
  if (!EditMode() && !AppendMode()) return;
  LookupTable.clear();
  LookupKey.clear();
  RunMacro(control.GetOnEnterAction());
}

void TLmxDataWindow::ControlExit(ILmxMaskControl& control) {
  if (!EditMode() && !AppendMode()) {
    TabTarget.Clear();
    NavigationKey = 0;
    return;
  }
  bool left = false;
  try {
    left = ControlCanLeave(control);
    if (left) {
      RunMacro(control.GetOnExitAction());
      UpdateEnableStates();
      RecalcFormulas();
      if (NavigationKey == 3) {
        MoveByEnter(control);
        NavigationKey = 0;
      } else if (ILmxMaskControl* next = NextTabTarget(control);
                 next != nullptr && next->Widget().isVisible()) {
        next->Widget().setFocus();
      }
    }
  } catch (const std::exception&) {
    // The exit processing failed: the user stays in the control.
    left = false;
  }
  if (!left) {
    QPointer<QWidget> widget(&control.Widget());
    QTimer::singleShot(0, this, [widget] {
      if (widget) widget->setFocus();
    });
  }
  TabTarget.Clear();
}

bool TLmxDataWindow::ControlKeyDown(QKeyEvent& event) {
  const bool ctrl = event.modifiers() & Qt::ControlModifier;
  const int key = event.key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !ctrl) {
    QWidget* focus = QApplication::focusWidget();
    // A memo takes its own line breaks.
    if (qobject_cast<QPlainTextEdit*>(focus) != nullptr || qobject_cast<QTextEdit*>(focus) != nullptr)
      return false;
    if (GetActiveMaskControl() == nullptr) return false;
    NavigationKey = 3;
    focusNextChild();
    return true;
  }
  if (key == Qt::Key_Tab) {
    NavigationKey = 1;
  } else if (key == Qt::Key_Backtab) {
    NavigationKey = 2;
  } else if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt) {
    NavigationKey = 0;
  }
  return false;
}

}  // namespace cvd::window
