#include "app/shell/main/runtime_frame.h"

#include <algorithm>
#include <stdexcept>

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenuBar>

#include "app/forms/controls/controls_unit.h"
#include "app/model/project/history.h"
#include "app/forms/window/data_controller.h"
#include "app/forms/window/data_window_script.h"
#include "app/forms/window/window_macros.h"
#include "app/forms/controls/mask_control.h"
#include "app/reports/preview/print_run.h"
#include "app/reports/designer/report_designer.h"
#include "app/shell/main/element_runs.h"
#include "app/shell/main/user_commands.h"
#include "app/shell/main/frame_dialogs.h"
#include "data/components/table.h"
#include "app/dialogs/name_text.h"
#include "app/dialogs/search_dialogs.h"
#include "app/shell/script/dialling.h"
#include "app/shell/script/table_windows.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"
#include "platform/print/printer.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/keyboard.h"
#include "platform/ui/core/update_lock.h"

namespace cvd::shell {

namespace {

QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }
std::string ToAnsiText(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

}  // namespace

TLmxProjectForm* FindFormElement(const TLmxProject& project, const std::string& completeName) {
  return FindFormByCompleteName(project, completeName);
}

// Sounds and media have no player in the runtime kernel yet: nothing opens,
// the beep is the desktop's.
class TLmxRuntimeFrame::TSilentPlayer : public ui::TSilentSoundPlayer {
 public:
  void Beep() override { QApplication::beep(); }
};

// Jobs and reports as the kernel runs them: the print dialog asks the
// target, the print paths take them there, their preview windows are the
// frame's children (an open one shows the element again). A job runs over
// the active data window's table when it shows the job's table.
class TLmxRuntimeFrame::TRunner : public IElementRunner, public reports::IPrintRunHost {
 public:
  explicit TRunner(TLmxRuntimeFrame& frame) : frame_(frame) {}

  // --- IElementRunner
  int AskTarget(TLmxProjectElement* element) override {
    UsePrinter(frame_.commands_->Printer);
    reports::TPrintTarget choice = last_;
    if (!AskPrintTarget(element == nullptr ? QString() : FromAnsi(element->Name), choice)) return ptNone;
    last_ = choice;
    // The dialog's printer set-up chose the printer of what follows.
    frame_.commands_->Printer = printer_.PrinterName();
    return choice.Target;
  }
  void Run(const TElementRun& run) override {
    UsePrinter(run.Printer);
    TLmxElementRuns runs(frame_.lifecycle_, frame_.services_.Prompts);
    reports::TPrintRunRequest request;
    if (run.Element->Kind() == kKindJob) {
      auto* active = dynamic_cast<window::TLmxDataWindow*>(frame_.ActiveChild());
      request = runs.JobRequest(static_cast<TLmxProjectJob&>(*run.Element),
                                active != nullptr ? active->DataSet() : nullptr);
    } else {
      request = runs.ReportRequest(static_cast<TLmxProjectReport&>(*run.Element));
    }
    request.Mode = run.Target;
    request.Output = last_;
    // A job's output file from SetOutputFile takes the place of the
    // dialog's.
    if (run.Element->Kind() == kKindJob && !run.OutputFile.empty())
      request.Output = reports::TPrintTarget{reports::kTargetFile, run.OutputFormat, run.OutputFile};
    reports::RunPrintElement(*this, request);
  }

  // --- reports::IPrintRunHost
  ui::IPromptService& Prompts() override { return frame_.services_.Prompts; }
  print::TPrinterStandIn& Printer() override { return printer_; }
  bool AskPrintTarget(const QString& elementName, reports::TPrintTarget& choice) override {
    return reports::RunPrintDialog(frame_.services_.Prompts, printer_, &frame_, elementName, choice);
  }
  app::TLmxStandardForm* FindPreviewWindow(app::TWindowKind kind, const QString& elementName) override {
    return frame_.FindChildWindow(elementName, static_cast<int>(kind), false);
  }
  void ShowPreviewWindow(app::TLmxStandardForm& window) override {
    if (frame_.FindChildWindow(window.ElementName, window.WindowKind, false) == &window) {
      frame_.ActivateChild(window);
      return;
    }
    if (window.windowTitle().isEmpty()) window.setWindowTitle(window.ElementName);
    // A page wants room: most of the frame's client area (a placement the
    // configuration kept for the window replaces it).
    window.resize(frame_.MdiHost().size() * 9 / 10);
    previews_.emplace_back(&window);
    frame_.RegisterChildWindow(window);
    window.show();
  }

  // A preview window holds clones of the project's tables: closed, it
  // goes now, not when the loop comes round.
  void FreeIfPreview(app::TLmxStandardForm& window) {
    // Out of the list before it goes, for what its going calls back.
    std::vector<app::TQtOwner<app::TLmxStandardForm>> closed;
    for (app::TQtOwner<app::TLmxStandardForm>& preview : previews_)
      if (preview == &window) closed.push_back(std::move(preview));
    std::erase_if(previews_, [](const auto& preview) { return !preview; });
  }
  void FreePreviews() {
    const std::vector<app::TQtOwner<app::TLmxStandardForm>> closed = std::exchange(previews_, {});
  }

 private:
  void UsePrinter(const std::string& name) {
    printer_.SetPrinterName(name.empty() ? std::string(print::TPrinterStandIn::kPdfPrinter) : name);
  }

  TLmxRuntimeFrame& frame_;
  print::TPrinterStandIn printer_;
  // The last answer of the print dialog: its file and file kind are the
  // next run's.
  reports::TPrintTarget last_;
  std::vector<app::TQtOwner<app::TLmxStandardForm>> previews_;
};

// The frame's side of the element windows and of the data windows' hooks:
// the runtime kernel has data windows of forms, table windows and the data
// model.
class TLmxRuntimeFrame::TWindowSide : public ILmxElementWindowHost,
                                      public ILmxFormWindowFrame,
                                      public ILmxProjectTableHost {
 public:
  explicit TWindowSide(TLmxRuntimeFrame& frame) : frame_(frame) {}

  // --- ILmxElementWindowHost
  bool HasTreeNode(const std::string& name, int kind) override {
    const TLmxProject* project = frame_.lifecycle_.Project();
    if (project == nullptr) return false;
    // A form's module is a node below its form ("TABLE.Form.Module").
    return kind == kWindowDataModel || project->FindElementByCompleteName(name) != nullptr ||
           project->FindFamily(name) != nullptr ||
           (kind == kWindowFormModule && FindSourceElement(*project, name, kind) != nullptr);
  }
  void LockPainting() override { frame_.LockPainting(); }
  void UnlockPainting() override { frame_.UnlockPainting(); }
  bool CanMake(int kind, bool design) override {
    return (!design && kind == kWindowForm) || kind == kWindowTable || kind == kWindowDataModel ||
           frame_.sources_->CanMake(kind, design) || frame_.reports_->CanMake(kind, design) ||
           frame_.design_->CanMake(kind, design);
  }
  int32_t MakeWindow(int kind, const std::string& name, bool design, const std::string& caption) override {
    if (frame_.sources_->CanMake(kind, design)) return frame_.sources_->Make(kind, name, design, caption);
    if (frame_.reports_->CanMake(kind, design)) return frame_.reports_->Make(name, caption);
    if (frame_.design_->CanMake(kind, design)) return frame_.design_->Make(name, caption);
    if (kind == kWindowForm) return frame_.MakeFormWindow(name);
    const int32_t id = frame_.MakeTableWindow(kind, name, caption);
    if (app::TLmxStandardForm* w = frame_.ChildOf(id)) w->DesignView = design;
    return id;
  }
  void FreeWindow(int32_t id) override {
    if (frame_.sources_->Holds(id)) return frame_.sources_->Free(id);
    if (frame_.reports_->Holds(id)) return frame_.reports_->Free(id);
    if (frame_.design_->Holds(id)) return frame_.design_->Free(id);
    // Its goodbye erases the entry, which stays while the window goes.
    if (const auto it = frame_.forms_.find(id); it != frame_.forms_.end()) return it->second.Window.reset();
    if (const auto it = frame_.tableWindows_.find(id); it != frame_.tableWindows_.end()) it->second.reset();
  }
  void RegisterChild(int32_t id, int, const std::string&, bool) override {
    app::TLmxStandardForm* w = frame_.ChildOf(id);
    if (w == nullptr) return;
    frame_.RegisterChildWindow(*w);
    // A single-window frame hides what would arrange the windows.
    if (auto* data = dynamic_cast<window::TLmxDataWindow*>(w); data != nullptr && frame_.Mode == kSingleWindowMode)
      data->SetUserMode(static_cast<int>(kSingleWindowMode));
    w->show();
  }
  // The window ran its opening procedure when it was made.
  void RunOpeningProcedure(int32_t) override {}
  std::vector<TLmxChildRef> Children() override {
    std::vector<TLmxChildRef> children = frame_.sources_->Children();
    for (const TLmxChildRef& report : frame_.reports_->Children()) children.push_back(report);
    for (const TLmxChildRef& editor : frame_.design_->Children()) children.push_back(editor);
    // A window that closed is gone for the frame, also while its deletion
    // is still to come (switching modes closes them all, then reopens).
    const std::vector<QWidget*> shown = frame_.MdiHost().Children();
    auto isShown = [&](const QWidget* w) { return std::find(shown.begin(), shown.end(), w) != shown.end(); };
    for (const auto& [id, open] : frame_.forms_)
      if (open.Window && isShown(open.Window.get()))
        children.push_back({id, kWindowForm, ToAnsiText(open.Window->ElementName), open.Window->DesignView});
    for (const auto& [id, w] : frame_.tableWindows_)
      if (w && isShown(w.get())) children.push_back({id, w->WindowKind, ToAnsiText(w->ElementName), w->DesignView});
    return children;
  }
  bool CloseChild(int32_t id) override {
    app::TLmxStandardForm* w = frame_.ChildOf(id);
    return w == nullptr || frame_.CloseChild(*w);
  }
  void Activate(int32_t id) override {
    if (app::TLmxStandardForm* w = frame_.ChildOf(id)) frame_.ActivateChild(*w);
  }
  int32_t ActiveChild() override {
    app::TLmxStandardForm* active = frame_.TLmxFrame::ActiveChild();
    if (const int32_t source = frame_.sources_->IdOf(active)) return source;
    if (const int32_t report = frame_.reports_->IdOf(active)) return report;
    if (const int32_t editor = frame_.design_->IdOf(active)) return editor;
    return frame_.ObjectIdOf(active);
  }
  void RunLinkedRecords(int32_t id, TLmxLinkedRun& run) override {
    // A form's window, or the table window of a table without a form.
    auto* w = dynamic_cast<window::TLmxDataWindow*>(frame_.ChildOf(id));
    data::TCvdTable* table = w == nullptr ? nullptr : w->DataSet();
    if (table == nullptr) return;
    // The run shows the records linked to the asking window's record; the
    // link goes when the run ends, as the asking window may go before this
    // one.
    struct TMasterGoes {
      data::TCvdTable* Table;
      bool Set;
      ~TMasterGoes() {
        if (Set) Table->SetMasterSource(nullptr);
      }
    } masterGoes{table, run.Master != nullptr && table->MasterSource() == nullptr};
    if (masterGoes.Set) table->SetMasterSource(run.Master);
    TLinkedView view(*table, run.Filter, run.IndexName);
    if (table->Active() && run.StartRecord > 0) table->SetRecordNumber(run.StartRecord);
    if (table->Active() && !run.Marked.empty()) table->AddMarks(run.Marked);
    w->show();
    run.Result =
        w->Modal().ExecModal(run.Comment, run.Mode, run.Ids, run.LinkText, run.WantAutoInc);
  }
  std::optional<std::string> ChooseProcedure(scripting::TCvdMelloModule& module) override {
    const std::optional<TChosenProcedure> chosen = ChooseModuleProcedure(module, false, &frame_);
    return chosen ? std::optional<std::string>(chosen->Name) : std::nullopt;
  }
  void PostClose() override { frame_.CloseFrame(); }
  void RemoveWaitBox() override { frame_.HideWait(); }
  void RefreshProjectWindow() override { frame_.ProjectWindow().Model().BuildTree(); }
  void ProjectModified() { frame_.ProjectWindow().Model().Modified = true; }
  void CreateFormModule(TLmxProjectForm& form) override { frame_.ProjectWindow().Model().CreateFormModuleFile(form); }
  std::vector<std::string>* ModuleLines(int32_t id) override { return frame_.sources_->ModuleLines(id); }
  void ModuleEdited(int32_t id, int line) override { frame_.sources_->ModuleEdited(id, line); }

  // --- ILmxFormWindowFrame
  void DisableOthers(window::TLmxDataWindow& modal) override { SetOthersEnabled(modal, false); }
  void EnableOthers(window::TLmxDataWindow& modal) override { SetOthersEnabled(modal, true); }
  void EditSettings() override { frame_.EditSettings(); }
  void SetupPrinter() override {
    frame_.Action("ActFileSetupPrinter").Execute();
  }
  void RunElement(const std::string& name, data::TCvdTable*) override {
    TLmxProject* project = frame_.lifecycle_.Project();
    if (TLmxProjectElement* element = project == nullptr ? nullptr : FindPrintableByCompleteName(*project, name))
      frame_.RunElement(*element, 0);
  }
  void ShowInfo() override { frame_.commands_->ShowAbout(); }
  void ShowProductInfo() override { ShowEnvironmentInfo(frame_.Shell(), kStudioName, &frame_); }
  void Dial(const std::string& number) override {
    if (RequestCall(frame_.Shell(), number)) return;
    frame_.services_.Prompts.MessageBox(
        QStringLiteral("Die Nummer %1 kann nicht gew\u00e4hlt werden: Es ist kein Programm zum W\u00e4hlen eingerichtet.")
            .arg(QString::fromStdU16String(os::AnsiToWide(number))),
        QStringLiteral("Information"), ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
  }
  window::IExpressionErrorDisplay* ExpressionErrors() override { return frame_.expressionErrors_.get(); }

  // --- ILmxProjectTableHost
  bool AddProjectTable(const std::string& tableName) override {
    TLmxProject* project = frame_.lifecycle_.Project();
    if (project == nullptr) return false;
    // The family names the table as the database stores it (letter case,
    // extension), as a new project's families do.
    std::vector<std::string> names;
    frame_.lifecycle_.ProjectDb().GetTableNames(names, false);
    const auto stored = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
      return SameText(WithoutExtension(name), WithoutExtension(tableName));
    });
    if (stored == names.end() || project->FindFamily(WithoutExtension(*stored)) != nullptr) return false;
    std::string file = "\\" + *stored;
    if (project->Database().DatabaseType() != dtSingleFile) {
      const std::string location = project->GetDatabaseLocation();
      file = (location.empty() || location.back() == '/' ? location : location + "/") + *stored;
    }
    return frame_.ProjectWindow().Model().AddTableFile(file, false);
  }

 private:
  void SetOthersEnabled(window::TLmxDataWindow& modal, bool enabled) {
    frame_.ProjectTreePanel().setEnabled(enabled);
    for (int i = 0; i < frame_.ChildCount(); ++i)
      if (app::TLmxStandardForm* child = frame_.Child(i); child != nullptr && child != &modal)
        child->setEnabled(enabled);
  }

  TLmxRuntimeFrame& frame_;
};

TLmxRuntimeFrame::TLmxRuntimeFrame(TRuntimeFrameServices services, TFrameEnvironment environment, QWidget* parent)
    : TLmxFrame(services.Prompts, services.Shell, environment, parent),
      services_(services),
      lifecycle_(*this, services.Prompts),
      player_(std::make_unique<TSilentPlayer>()),
      expressionErrors_(std::make_unique<window::TLmxExpressionErrorDisplay>(this)),
      windowSide_(std::make_unique<TWindowSide>(*this)),
      elements_(std::make_unique<TLmxElementWindows>(lifecycle_, *windowSide_, services.Prompts)),
      scriptHost_(std::make_unique<TLmxScriptHost>(
          lifecycle_, *this,
          TLmxScriptHost::TServices{services.Prompts, services.Shell, services.Clipboard, *player_})),
      objectModel_(std::make_unique<TLmxKernelObjectModel>(lifecycle_, scriptHost_.get())) {
  sources_ = std::make_unique<TLmxSourceWindows>(*this, lifecycle_, services.Prompts);
  sources_->Elements = elements_.get();
  sources_->OnRunModuleProcedure = [this](TLmxProjectModule& module) { commands_->RunModuleProcedure(module); };
  sources_->OnRunJob = [this](TLmxProjectElement& job, bool preview) { RunElement(job, preview ? ptPreview : ptPrinter); };
  reports_ = std::make_unique<TLmxReportWindows>(lifecycle_, services.Prompts);
  reports_->OnRunReport = [this](TLmxProjectElement& report, int mode) { RunElement(report, mode); };
  reports_->Inspector = &ProjectWindow().Inspector();
  sources_->ExpressionAssistant = [this](scripting::TCvdMelloModule* module, data::TCvdTable* primary,
                                         const QString& text) { return RunExpressionAssistant(module, primary, text); };
  reports_->ExpressionAssistant = sources_->ExpressionAssistant;
  scriptHost_->SetDataWindowDeclarations(window::DataWindowMethodDecls());
  // The controls' dialogs, clipboard and sounds are the frame's.
  controls::TLmxControls& unit = services.Units.Controls;
  unit.Prompts = &services.Prompts;
  unit.Clipboard = &services.Clipboard;
  unit.Sound = player_.get();
  // The settings file's memo font is the one the memo windows open with.
  unit.SharedMemoFontName = FromAnsi(Settings.MemoFont.Name).toStdString();
  unit.SharedMemoFontSize = Settings.MemoFont.Size;
  StartDdeServer(environment.ExecutablePath);
  ui::TWindowUpdateLock::SetMainWindow(this);
  firstStart_ = !FileExists(SettingsFile());
  lifecycle_.PerUserFolder = PerUserFolder();
  lifecycle_.ExecutableFolder = FolderOf(environment.ExecutablePath);
  ProjectWindow().Model().Opener = this;
  // A table joins the project only with its table opened beside the
  // others; a new one first has to be made in the table designer.
  ProjectWindow().Model().Events.OnCreateTableFamily = [this](TLmxProjectFamily& family, bool& accept, bool isNew) {
    accept = isNew ? DesignNewProjectTable(services_.Prompts, lifecycle_, family, this, RunTableDesigner)
                   : lifecycle_.AddFamilyTable(family) != nullptr;
  };
  // A removed table's table leaves the project's tables with it, so that
  // they keep the families' order.
  ProjectWindow().Model().Events.OnElementRemoved = [this](const std::string& name, int kind) {
    if (kind == nkTable) lifecycle_.RemoveFamilyTable(name);
  };
  // The current data window's menu, the one its mode shows, stands in the
  // frame's menu bar; the window's own bar then stays hidden. A report
  // designer's menus join the bar the same way.
  ChildMenuOf = [this](app::TLmxStandardForm& child) -> const ui::TMenuModel* {
    if (const ui::TMenuModel* designer = reports_->MenuOf(child)) return designer;
    auto* w = dynamic_cast<window::TLmxDataWindow*>(&child);
    if (w == nullptr) return nullptr;
    w->Commands().Resource().MenuBar->hide();
    TLmxProjectFamily* family = nullptr;
    if (const TLmxProject* project = lifecycle_.Project())
      if (TLmxProjectForm* form = FindFormElement(*project, os::WideToAnsi(w->ElementName.toStdU16String())))
        family = project->FamilyOfElement(form);
    return windowMenus_.MenuOf(*w, family);
  };
  windowMenus_.TableItems = [this] { return commands_->UserTableItems(); };
  windowMenus_.RunElement = [this](TLmxProjectElement& element) { RunElement(element, 0); };
  OnCloseProject = [this] { return lifecycle_.CloseProject(); };
  OnSaveProjectConfiguration = [this] { lifecycle_.SaveProjectConfiguration(); };
  OnLoadProjectConfiguration = [this] { lifecycle_.LoadProjectConfiguration(); };
  OnRunOpenProjectProcedure = [this] { lifecycle_.RunProjectProcedure("OnOpenProject"); };
  palettes_ = std::make_unique<TLmxFramePalettes>(*this, services.Units.Controls);
  runner_ = std::make_unique<TRunner>(*this);
  commands_ = std::make_unique<TLmxFrameCommands>(*this, lifecycle_, services.Prompts, *runner_);
  design_ = std::make_unique<TLmxDesignSide>(
      *this, *windowSide_,
      window::TDataWindowEnv{services.Units.Controls, services.Prompts, services.Clipboard, this});
  commands_->EditorWordAtCursor = [this] { return sources_->WordAtCursor(); };
  // The idle pass: the commands' rules whenever the loop is about to wait.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      commands_->UpdateActions();
      KeyboardIdle();
    });
  commands_->UpdateActions();
}

TLmxRuntimeFrame::~TLmxRuntimeFrame() {
  // No request reaches a window from here on.
  ddeServer_.reset();
  // The children hold clones of the project's tables: they go before it,
  // also those a user mode would keep open.
  ClosingFrame = true;
  AllowDataWindowsToClose();
  CloseChildWindows(false);
  runner_->FreePreviews();
  // Windows that outlive this point go with the widget base, after the
  // members their goodbye would touch.
  // The lists hand them to their parent.
  for (auto& [id, open] : forms_)
    if (open.Window) disconnect(open.Window.release(), nullptr, this, nullptr);
  forms_.clear();
  for (auto& [id, w] : tableWindows_)
    if (w) disconnect(w.release(), nullptr, this, nullptr);
  tableWindows_.clear();
  lifecycle_.UnloadProject();
  ProjectWindow().Model().Opener = nullptr;
  ProjectWindow().Model().Events.OnCreateTableFamily = nullptr;
  ProjectWindow().Model().Events.OnElementRemoved = nullptr;
  ui::TWindowUpdateLock::SetMainWindow(nullptr);
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) disconnect(dispatcher, nullptr, this, nullptr);
  controls::TLmxControls& unit = services_.Units.Controls;
  // A memo font chosen in this run goes into the settings file, which the
  // base frame writes last.
  if (!unit.SharedMemoFontName.empty())
    Settings.MemoFont = {ToAnsiText(QString::fromStdString(unit.SharedMemoFontName)), unit.SharedMemoFontSize};
  unit.Prompts = nullptr;
  unit.Clipboard = nullptr;
  unit.Sound = nullptr;
}

// ---- the start-up ------------------------------------------------------------------

void TLmxRuntimeFrame::SetStartMode(uint8_t mode, bool startedByRuntime) {
  lifecycle_.Mode = mode;
  lifecycle_.StartedByRuntime = startedByRuntime;
  StartedByRuntime = startedByRuntime;
  SetModeLayout(mode);
}

bool TLmxRuntimeFrame::OpenProject(const std::string& fileName, const TSecretText& password, uint32_t key) {
  // The frame's settings reach the database.
  TLmxDatabaseSettings& db = lifecycle_.Settings;
  db.ConnectionName = Settings.ConnectionName;
  db.PrivateDir = Settings.PrivateDir;
  db.SetupFolder = Settings.SetupFolder;
  db.LockingTimeout = static_cast<uint32_t>(Settings.LockingTimeout);
  db.LogLevel = static_cast<int16_t>(Settings.LogLevel);
  db.AdlInquiry = Settings.AdlInquiry;
  WindowConfigurations.Clear();
  openFailed_ = !lifecycle_.OpenProject(fileName, password, key);
  UpdateCaption();
  // The user mode's table menu follows the project.
  RebuildMenu();
  return !openFailed_;
}

void TLmxRuntimeFrame::ShowFrame() {
  // Without a settings file the frame has no placement yet: it takes the
  // screen.
  if (firstStart_) {
    if (const QScreen* screen = this->screen()) setGeometry(screen->availableGeometry());
    showMaximized();
  } else {
    show();
  }
  // A project that did not open leaves an empty frame the user can close.
  if (openFailed_ || lifecycle_.Project() == nullptr) return;
  // Designing starts from the project window.
  if (lifecycle_.Mode == kDesignMode) ShowProjectPanel(true);
  // A user mode without a restored window shows the tables' user-mode
  // forms, or the project's first form when none is marked.
  if (lifecycle_.Mode == kDesignMode || ChildCount() > 0) return;
  TLmxProject& project = *lifecycle_.Project();
  TLmxProjectForm* first = nullptr;
  for (size_t i = 0; i < project.FamilyCount(); ++i) {
    TLmxProjectFamily& family = *project.GetFamily(i);
    if (TLmxProjectForm* form = family.GetUserModeForm()) OpenFormElement(*form);
    for (size_t j = 0; first == nullptr && j < family.ElementCount(); ++j)
      if (family.GetElement(j)->Kind() == kKindForm) first = static_cast<TLmxProjectForm*>(family.GetElement(j));
  }
  if (ChildCount() == 0 && first != nullptr) OpenFormElement(*first);
}

void TLmxRuntimeFrame::closeEvent(QCloseEvent* event) {
  // A program paused in the debugger is reset; the frame stays.
  if (sources_->Debugger().State() == scripting::TMelloDebugState::mdsPaused) {
    sources_->Debugger().Reset();
    ClosingFrame = true;
    event->ignore();
    return;
  }
  TLmxFrame::closeEvent(event);
  // The frame's going ends the run.
  if (event->isAccepted()) QCoreApplication::exit(0);
}

// ---- windows -------------------------------------------------------------------------

void TLmxRuntimeFrame::LockPainting() { ui::TWindowUpdateLock::Lock(); }
void TLmxRuntimeFrame::UnlockPainting() { ui::TWindowUpdateLock::Unlock(); }

std::optional<TPasswordAndKey> TLmxRuntimeFrame::AskPasswordAndKey(const std::string& prompt) {
  return AskPasswordAndKeyDialog(prompt, this);
}

std::optional<TSecretText> TLmxRuntimeFrame::AskAdministratorPassword() { return AskAdministratorPasswordDialog(this); }

void TLmxRuntimeFrame::ShowProject(TLmxProject* project, data::TCvdDatabase* database,
                                   const std::vector<const TLmxProjectFamily*>& unavailable, bool buildTree) {
  sources_->ProjectChanged();
  TLmxProjectWindow& window = ProjectWindow();
  window.SetProject(project);
  if (project == nullptr) return;
  if (database != nullptr) window.Model().SetDatabase(database->DatabaseName(), project->GetDatabaseLocation());
  // A form's module is named, and forgets a file that went, before design
  // mode shows it.
  if (lifecycle_.Mode == kDesignMode) window.Model().CheckFormModules(*project);
  if (!buildTree) return;
  window.Model().BuildTree();
  // The tables that did not open are marked in the tree.
  if (TProjectTreeNode* root = window.Model().Root()) {
    std::vector<TProjectTreeNode*> open{root};
    while (!open.empty()) {
      TProjectTreeNode* node = open.back();
      open.pop_back();
      for (const TLmxProjectFamily* family : unavailable)
        if (node->Object == family) window.Model().SetNodeAvailable(node, false);
      for (size_t i = 0; i < node->ChildCount(); ++i) open.push_back(node->Child(i));
    }
  }
}

bool TLmxRuntimeFrame::CompileApplication() {
  // Asked while a project opens: a module that does not compile is shown
  // and the opening goes on without a program.
  try {
    return commands_->CompileApplication(true);
  } catch (const std::exception& e) {
    services_.Prompts.MessageBox(FromAnsi(e.what()), QStringLiteral("Fehler"), ui::TMessageButtons::Ok,
                                 ui::TMessageIcon::Error);
    return false;
  }
}

void TLmxRuntimeFrame::CloseFrame() {
  // Posted: the caller is still inside the project's steps.
  QTimer::singleShot(0, this, [this] { close(); });
}

bool TLmxRuntimeFrame::CloseChildWindows(bool) {
  for (int i = ChildCount() - 1; i >= 0; --i) {
    app::TLmxStandardForm* child = Child(i);
    if (child == nullptr) continue;
    if (!CloseChild(*child)) return false;
    runner_->FreeIfPreview(*child);
  }
  return true;
}

bool TLmxRuntimeFrame::AllowDataWindowsToClose() {
  for (int i = 0; i < ChildCount(); ++i) {
    // The project goes: every data window may close now, also those the
    // user may not close.
    if (auto* window = dynamic_cast<window::TLmxDataWindow*>(Child(i))) window->SetAllowClose(true);
  }
  return true;
}

bool TLmxRuntimeFrame::AskSaveProject() { return commands_->AskSaveProject(); }

void TLmxRuntimeFrame::UpdateCaption() {
  const TLmxProject* project = lifecycle_.Project();
  TLmxFrame::UpdateCaption(project != nullptr ? project->Name : std::string());
}

void TLmxRuntimeFrame::AddToHistory(const std::string& fileName) {
  // Most recent first, kept for the next run.
  design_->RememberProject(fileName);
  RebuildMenu();
}

void TLmxRuntimeFrame::RestoreWindows(const TLmxUIConfiguration& config) {
  TLmxProject* project = lifecycle_.Project();
  if (project == nullptr) return;
  auto exists = [&](const std::string& name, int32_t kind) {
    if (kind == kWindowTable) return project->FindFamily(name) != nullptr;
    if (kind == kWindowReport) return FindReportByCompleteName(*project, name) != nullptr;
    return FindFormElement(*project, name) != nullptr;
  };
  std::vector<std::pair<std::string, int32_t>> reopen;
  std::vector<std::string> editors;
  for (const TLmxFormConfiguration* entry : EntriesToReopen(config, lifecycle_.Mode, exists)) {
    if (entry->WindowKind == kWindowForm && entry->DesignFlag != 0) editors.push_back(entry->ElementName);
    else if (entry->WindowKind == kWindowForm || entry->WindowKind == kWindowTable || entry->WindowKind == kWindowReport)
      reopen.emplace_back(entry->ElementName, entry->WindowKind);
  }
  // The frame keeps the list from here on: children take their placement
  // from it and leave it there.
  WindowConfigurations.Entries = std::move(lifecycle_.Configuration.Entries);
  WindowConfigurations.ChildWindowState = lifecycle_.Configuration.ChildWindowState;
  lifecycle_.Configuration.Clear();
  for (auto it = editors.rbegin(); it != editors.rend(); ++it) elements_->OpenOrActivate(*it, kWindowForm, true);
  for (auto it = reopen.rbegin(); it != reopen.rend(); ++it) {
    if (it->second == kWindowTable) {
      if (TLmxProjectFamily* family = project->FindFamily(it->first)) OpenTableElement(*family);
    } else if (it->second == kWindowReport) {
      // A report file that cannot be read keeps its designer closed, not
      // the project.
      TLmxProjectReport* report = FindReportByCompleteName(*project, it->first);
      try {
        if (report != nullptr) OpenSourceElement(*report);
      } catch (const std::exception& e) {
        services_.Prompts.MessageBox(FromAnsi(e.what()), QStringLiteral("Fehler"), ui::TMessageButtons::Ok,
                                     ui::TMessageIcon::Error);
      }
    } else if (TLmxProjectForm* form = FindFormElement(*project, it->first)) {
      OpenFormElement(*form);
    }
  }
}

void TLmxRuntimeFrame::StoreWindows(TLmxUIConfiguration& config) {
  for (int i = ChildCount() - 1; i >= 0; --i)
    if (app::TLmxStandardForm* child = Child(i)) StoreChildConfiguration(*child, true);
  design_->DropMissingEntries(WindowConfigurations);
  if (app::TLmxStandardForm* active = ActiveChild())
    WindowConfigurations.SetChildWindowState(active->Window()->isMaximized() ? 2 : 0);
  config.Entries = std::move(WindowConfigurations.Entries);
  config.ChildWindowState = WindowConfigurations.ChildWindowState;
  WindowConfigurations.Clear();
}

window::TLmxDataWindow* TLmxRuntimeFrame::OpenFormElement(TLmxProjectForm& form) {
  if (lifecycle_.Project() == nullptr) return nullptr;
  return DataWindowOf(elements_->OpenOrActivate(form.GetCompleteName(), kWindowForm, false));
}

window::TLmxDataWindow* TLmxRuntimeFrame::DataWindowOf(int32_t id) const {
  const auto it = forms_.find(id);
  return it == forms_.end() ? nullptr : it->second.Window.get();
}

int32_t TLmxRuntimeFrame::ObjectIdOf(const app::TLmxStandardForm* window) const {
  for (const auto& [id, open] : forms_)
    if (window != nullptr && open.Window.get() == window) return id;
  for (const auto& [id, w] : tableWindows_)
    if (window != nullptr && w == window) return id;
  return 0;
}

app::TLmxStandardForm* TLmxRuntimeFrame::ChildOf(int32_t id) const {
  if (app::TLmxStandardForm* source = sources_->Window(id)) return source;
  if (app::TLmxStandardForm* report = reports_->Window(id)) return report;
  if (app::TLmxStandardForm* editor = design_->Window(id)) return editor;
  if (window::TLmxDataWindow* w = DataWindowOf(id)) return w;
  const auto it = tableWindows_.find(id);
  return it == tableWindows_.end() ? nullptr : it->second.get();
}

int32_t TLmxRuntimeFrame::MakeTableWindow(int kind, const std::string& name, const std::string& caption) {
  app::TLmxStandardForm* w = nullptr;
  if (kind == kWindowTable) {
    const window::TDataWindowEnv env{services_.Units.Controls, services_.Prompts, services_.Clipboard, this};
    w = OpenTableElementWindow(env, lifecycle_, *elements_, *windowSide_, name);
  } else {
    w = OpenDataModelWindow(services_.Prompts, lifecycle_, *elements_, *windowSide_,
                            [this] { windowSide_->ProjectModified(); });
    if (w != nullptr) w->ElementName = FromAnsi(name);
  }
  if (w == nullptr) return 0;
  w->WindowKind = kind;
  w->setWindowTitle(FromAnsi(caption));
  // Table windows and the data model are no script objects: their ids are
  // the frame's own, below zero, apart from the scripting's.
  const int32_t id = nextTableWindowId_--;
  tableWindows_[id].reset(w);
  connect(w, &QObject::destroyed, this, [this, id] { tableWindows_.erase(id); });
  return id;
}

void TLmxRuntimeFrame::ReadChildState(const TLmxFormConfiguration& saved, app::TLmxFormConfiguration& config) {
  TLmxFrame::ReadChildState(saved, config);
  ReadTableLayout(saved, config);
}

void TLmxRuntimeFrame::WriteChildState(const app::TLmxFormConfiguration& config, TLmxFormConfiguration& saved) {
  TLmxFrame::WriteChildState(config, saved);
  WriteTableLayout(config, saved);
}

int32_t TLmxRuntimeFrame::MakeFormWindow(const std::string& name, bool asDialog) {
  const window::TDataWindowEnv env{services_.Units.Controls, services_.Prompts, services_.Clipboard, this};
  window::TLmxDataWindow* w =
      OpenFormWindow(env, lifecycle_, *elements_, *windowSide_, nullptr, false, name, !asDialog);
  if (w == nullptr) return 0;
  // The window goes again when scripts cannot reach it; once registered,
  // the frame's list of forms holds it.
  std::unique_ptr<window::TLmxDataWindow> unregistered(w);
  scripting::TCvdMelloScripting& scripting = lifecycle_.Scripting();
  const std::string className =
      w->Script().ObjectName.empty() ? std::string("DataWnd") : w->Script().ObjectName;
  const int32_t id = scripting.RegisterMelloObject(
      className, [w, classId = ObjectClasses().IndexOfName(className)](
                     uint16_t, uint16_t member, bool execute, TMelloCallFrame& frame, int16_t& error) {
        // The interpreter names a member by its place among the class's
        // declarations (from 1; 0 the error text), the window by its id.
        w->Script().DispatchMethod(window::DataWndDeclaredId(classId, member), execute, frame,
                                   error);
      });
  forms_[id] = TOpenForm{app::TQtOwner<window::TLmxDataWindow>(unregistered.release()), id, {}};
  // Its controls answer scripts as objects of their own classes; a control
  // of a class without script members stays out of reach.
  std::vector<int32_t>& objects = controlObjects_[id];
  for (controls::ILmxMaskControl* control : w->Form().Controls()) {
    try {
      control->RegisterMelloObject(scripting);
      objects.push_back(control->GetMelloObject());
    } catch (const std::exception&) {
    }
  }
  w->Macros().Shell = &services_.Shell;
  ServeTopic(id, true);
  connect(w, &QObject::destroyed, this, [this, id] { FormWindowGone(id); });
  return id;
}

void TLmxRuntimeFrame::ServeTopic(int32_t id, bool tellRefusal) {
  const auto it = forms_.find(id);
  if (!ddeServer_ || it == forms_.end() || !it->second.Window || !it->second.Topic.empty()) return;
  TOpenForm& open = it->second;
  const std::string caption = ToAnsiText(open.Window->windowTitle());
  if (ddeServer_->AddTopic(caption, &open.Window->Macros())) {
    open.Topic = caption;
    open.Served = &open.Window->Macros();
  } else if (tellRefusal) {
    // A caption names one topic: a second window under it would take
    // another window's conversations or be mistaken for it.
    AddHint("DDE-Thema \"" + caption +
            "\" ist schon vergeben: dieses Fenster ist \xFC""ber DDE nicht erreichbar, solange das andere offen ist.");
  }
}

void TLmxRuntimeFrame::FormWindowGone(int32_t id) {
  std::string freed;
  if (const auto it = forms_.find(id); it != forms_.end() && ddeServer_ && !it->second.Topic.empty()) {
    ddeServer_->RemoveTopic(it->second.Topic, it->second.Served);
    freed = it->second.Topic;
  }
  forms_.erase(id);
  // The caption goes to another open window of it that waited.
  if (!freed.empty()) {
    for (const auto& [other, open] : forms_) {
      if (!open.Window || !open.Topic.empty() || !SameText(ToAnsiText(open.Window->windowTitle()), freed)) continue;
      ServeTopic(other, false);
      break;
    }
  }
  scripting::TCvdMelloScripting& scripting = lifecycle_.Scripting();
  const std::vector<int32_t> objects = std::move(controlObjects_[id]);
  controlObjects_.erase(id);
  for (int32_t object : objects) {
    try {
      if (scripting.HoldsObject(object)) scripting.UnregisterMelloObject(object);
    } catch (const std::exception&) {
    }
  }
  if (!scripting.HoldsObject(id)) return;
  try {
    scripting.UnregisterMelloObject(id);
  } catch (const std::exception&) {
    // The session went with its project: its objects went with it.
  }
}

void TLmxRuntimeFrame::StartDdeServer(const std::string& executablePath) {
  const size_t slash = executablePath.find_last_of("\\/");
  std::string service = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
  if (const size_t dot = service.find_last_of('.'); dot != std::string::npos && dot > 0) service.resize(dot);
  auto server = std::make_unique<ipc::TDdeServer>(service);
  // Requests are answered on this thread: the server's threads only post.
  // A posted call is dropped with the frame; the server goes first.
  server->SetWake([this] {
    QMetaObject::invokeMethod(this, [this] { AnswerDdeRequests(); }, Qt::QueuedConnection);
  });
  std::string problem;
  if (!server->Start(problem)) {
    AddHint("DDE-Server " + service + ": " + problem);
    return;
  }
  ddeServer_ = std::move(server);
}

void TLmxRuntimeFrame::AnswerDdeRequests() {
  if (!ddeServer_) return;
  // A running program's look at its input handles posted calls, and
  // another program's request is one: answered there, its macro would run
  // inside the look, where neither the break key nor a stop reaches it.
  // It waits for the run's end instead, on a timer, as timers do.
  const ui::TApplication* application = ui::TApplication::Instance();
  if (application != nullptr && application->InputGated()) {
    QTimer::singleShot(kDdeRetryMs, this, [this] { AnswerDdeRequests(); });
    return;
  }
  ddeServer_->ProcessPending(0);
}

void TLmxRuntimeFrame::OpenElement() {
  TProjectTreeNode* node = ProjectWindow().Model().Selected();
  if (node == nullptr) return;
  if (node->Kind == nkDataModel) {
    if (lifecycle_.Project() != nullptr) elements_->OpenOrActivate(node->Text, kWindowDataModel, false);
    return;
  }
  if (node->Object == nullptr) return;
  if (auto* form = dynamic_cast<TLmxProjectForm*>(node->Object)) OpenFormElement(*form);
  if (auto* element = dynamic_cast<TLmxProjectElement*>(node->Object)) OpenSourceElement(*element);
  else if (auto* family = dynamic_cast<TLmxProjectFamily*>(node->Object)) OpenTableElement(*family);
}

int32_t TLmxRuntimeFrame::OpenSourceElement(TLmxProjectElement& element) {
  if (lifecycle_.Project() == nullptr) return 0;
  const bool design = lifecycle_.Mode == kDesignMode;
  if (element.Kind() == kKindModule) {
    // A form's module is no element of its family.
    const TLmxProjectFamily* family = element.Family();
    bool ofForm = true;
    for (size_t i = 0; family != nullptr && i < family->ElementCount(); ++i)
      if (family->GetElement(i) == &element) ofForm = false;
    // A form's module without a file gets its file first.
    for (size_t i = 0; ofForm && element.FileName.empty() && family != nullptr && i < family->ElementCount(); ++i)
      if (auto* form = dynamic_cast<TLmxProjectForm*>(family->GetElement(i)); form && &form->Module() == &element)
        ProjectWindow().Model().CreateFormModuleFile(*form);
    return elements_->OpenOrActivate(element.GetCompleteName(), ofForm ? kWindowFormModule : kWindowModule, true);
  }
  if (element.Kind() == kKindJob && design) return elements_->OpenOrActivate(element.GetCompleteName(), kWindowJob, true);
  if (element.Kind() == kKindReport && design)
    return elements_->OpenOrActivate(element.GetCompleteName(), kWindowReport, true);
  return 0;
}

void TLmxRuntimeFrame::DesignElement() { commands_->DesignSelected(); }

std::optional<QString> TLmxRuntimeFrame::RunExpressionAssistant(scripting::TCvdMelloModule* module,
                                                                data::TCvdTable* primary, const QString& text) {
  TLmxExpressionDialog dialog(services_.Prompts, this);
  dialog.Tables = lifecycle_.ProjectTables();
  dialog.Module = module;
  dialog.ContextId = 0;
  dialog.ConditionMode = false;
  dialog.SetPrimaryTable(primary);
  dialog.SetFormula(text);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.GetFormula();
}

app::TLmxStandardForm* TLmxRuntimeFrame::OpenTableElement(TLmxProjectFamily& family) {
  if (lifecycle_.Project() == nullptr) return nullptr;
  return ChildOf(elements_->OpenOrActivate(family.Name, kWindowTable, false));
}

// ---- the object model ------------------------------------------------------------------

void TLmxRuntimeFrame::RegisterFormElementClasses(scripting::TCvdMelloScripting& scripting) {
  objectModel_->RegisterFormElementClasses(scripting);
}

std::vector<ScriptFunctionDecl> TLmxRuntimeFrame::DataWindowDeclarations() {
  return objectModel_->DataWindowDeclarations();
}

std::vector<ScriptFunctionDecl> TLmxRuntimeFrame::GlobalDeclarations() { return objectModel_->GlobalDeclarations(); }

int32_t TLmxRuntimeFrame::RegisterFormClass(TLmxProjectForm& form, const std::string& className) {
  return objectModel_->RegisterFormClass(form, className);
}

void TLmxRuntimeFrame::RunMacro(scripting::TCvdMelloModule& module, const std::string& procedure) {
  // A paused program owns the session: only the debugger's commands act.
  if (sources_->Debugger().State() != scripting::TMelloDebugState::mdsNone) {
    AddHint("Es wird bereits ein Programm ausgef\xFChrt.");
    return;
  }
  // The project's procedures run with the modules of the table whose
  // program module holds them.
  const TLmxProjectFamily* family = nullptr;
  if (const TLmxProject* project = lifecycle_.Project())
    for (size_t i = 0; family == nullptr && i < project->FamilyCount(); ++i) {
      const TLmxProjectModule* tableModule = project->GetFamily(i)->GetTableModule();
      if (tableModule != nullptr && SameText(os::EngineName(tableModule->FileName), module.FileName))
        family = project->GetFamily(i);
    }
  elements_->RunMacro(module, family, nullptr, false, false, "", procedure);
}

// ---- the script functions ---------------------------------------------------------------

int32_t TLmxRuntimeFrame::OpenForm(TLmxProjectForm& form, bool activateExisting) {
  const std::string name = form.GetCompleteName();
  if (activateExisting) return elements_->OpenOrActivate(name, kWindowForm, false);
  const int32_t id = elements_->OpenElementWindow(name, kWindowForm, false);
  if (id != 0) windowSide_->Activate(id);
  return id;
}

int32_t TLmxRuntimeFrame::FindDataWindow(const TLmxProjectForm& form, const std::string& element) {
  for (const auto& [id, open] : forms_) {
    if (!open.Window || open.Window->DesignView || !SameText(ToAnsiText(open.Window->ElementName), form.GetCompleteName()))
      continue;
    if (element.empty()) return id;
    controls::ILmxMaskControl* control = open.Window->Form().FindControl(element);
    return control == nullptr ? 0 : control->GetMelloObject();
  }
  return 0;
}

int TLmxRuntimeFrame::ExecDialog(TLmxProjectForm& form, int64_t recordNo) {
  const std::string name = form.GetCompleteName();
  int32_t id = 0;
  // The dialog goes once it answered or failed, out of the list of forms
  // that owns it; its goodbye erases its entry.
  auto free = [this, &id] {
    if (const auto it = forms_.find(id); it != forms_.end()) it->second.Window.reset();
  };
  try {
    id = MakeFormWindow(name, true);
    window::TLmxDataWindow* w = DataWindowOf(id);
    if (w == nullptr) return 0;
    if (recordNo > 0 && w->DataSet() != nullptr) w->DataSet()->SetRecNo(static_cast<int>(recordNo));
    const int result = w->Modal().ShowAsDialog();
    free();
    return result == static_cast<int>(ui::TModalResult::Ok) || result == static_cast<int>(ui::TModalResult::Cancel)
               ? result
               : 0;
  } catch (const std::exception& e) {
    free();
    services_.Prompts.MessageBox(FromAnsi("Cannot execute the dialog " + name + ": " + e.what() + "."),
                                 FromAnsi("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    return 0;
  }
}

bool TLmxRuntimeFrame::CallActiveDataWindow(uint16_t method, TMelloCallFrame& frame, int16_t& error) {
  auto* w = dynamic_cast<window::TLmxDataWindow*>(TLmxFrame::ActiveChild());
  if (w == nullptr) return false;
  w->Script().DispatchMethod(method, true, frame, error);
  return true;
}

void TLmxRuntimeFrame::RunElement(TLmxProjectElement& element, int mode) {
  commands_->RunElement(element, mode, scriptHost_->OutputFile, scriptHost_->OutputFormat);
}

void TLmxRuntimeFrame::ShowWait(const std::string& message) {
  // No wait box yet: the status line carries the message.
  FrameStatusBar().SetSimpleText(FromAnsi(message));
}

void TLmxRuntimeFrame::HideWait() { FrameStatusBar().SetSimpleText(QString()); }

// Each character is a key whose virtual-key code is its character code,
// pressed and released where the keyboard is: an open popup menu, else a
// modal dialog's focused control while one is shown, else the focused
// control of the active child (a data window's modal run while one runs),
// else the frame's. Alt (18) alone hands the next key to the frame's menu
// bar, whose accelerators open its menus. The keys
// come one by one, each when a loop waits for input, as typed keys do: a
// key that starts a modal loop (a dialog, a data window's modal run) leaves
// the keys after it to that loop and to the loops that follow it, so that a
// script can answer what its own keys open. The call returns when every key
// is through.
void TLmxRuntimeFrame::SendKeys(const std::u16string& keys) {
  for (char16_t key : keys) pendingKeys_.push_back(static_cast<int>(key));
  // A key's handler that sends keys itself queues them behind its own.
  if (sendingKeys_ || pendingKeys_.empty()) return;
  sendingKeys_ = true;
  while (sendingKeys_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TLmxRuntimeFrame::KeyboardIdle() {
  if (pendingKeys_.empty() || keyPosted_) return;
  // Delivered right after, by the loop that was about to wait.
  keyPosted_ = true;
  QMetaObject::invokeMethod(this, [this] {
    keyPosted_ = false;
    if (pendingKeys_.empty()) return;
    const int key = pendingKeys_.front();
    pendingKeys_.pop_front();
    if (!EnterMenuMode(key))
      if (QWidget* target = KeyTarget()) ui::SendVirtualKey(*target, key);
    if (pendingKeys_.empty()) sendingKeys_ = false;
  }, Qt::QueuedConnection);
}

bool TLmxRuntimeFrame::EnterMenuMode(int key) {
  constexpr int kVkMenu = 18;
  if (key != kVkMenu) return false;
  menuMode_ = false;
  if (QApplication::activePopupWidget() != nullptr) return false;
  if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this) return false;
  QMenuBar* bar = menuBar();
  if (bar == nullptr || !bar->isVisible() || bar->actions().isEmpty()) return false;
  menuMode_ = true;
  return true;
}

QWidget* TLmxRuntimeFrame::KeyTarget() {
  // A menu that is open has the keyboard, whoever opened it.
  if (QWidget* popup = QApplication::activePopupWidget()) {
    menuMode_ = false;
    return popup->focusWidget() != nullptr ? popup->focusWidget() : popup;
  }
  // The menu bar takes one key after Alt; a key it has no menu for ends
  // its turn, as on the keyboard.
  if (menuMode_) {
    menuMode_ = false;
    if (menuBar() != nullptr && menuBar()->isVisible()) return menuBar();
  }
  if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this) {
    // A dialog not activated yet has no focus: it gets it where its
    // activation would put it, its first control.
    if (modal->focusWidget() == nullptr)
      for (QWidget* w = modal->nextInFocusChain(); w != modal; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isVisibleTo(modal) && w->isEnabled() &&
            modal->isAncestorOf(w)) {
          w->setFocus(Qt::TabFocusReason);
          break;
        }
    return modal->focusWidget() != nullptr ? modal->focusWidget() : modal;
  }
  // A data window's modal run keeps the others disabled: it has the
  // keyboard, whichever child the frame last activated.
  app::TLmxStandardForm* child = TLmxFrame::ActiveChild();
  for (const auto& [id, open] : forms_)
    if (open.Window && open.Window->State().ModalState == 1) child = open.Window.get();
  if (child != nullptr) return child->focusWidget() != nullptr ? child->focusWidget() : child;
  return focusWidget() != nullptr ? focusWidget() : this;
}

std::optional<TPasswordAndKey> TLmxRuntimeFrame::AskMasterPassword() {
  return AskMasterPasswordDialog(services_.Prompts, this);
}

int TLmxRuntimeFrame::AskPrintTarget() { return commands_->ElementRunner().AskTarget(scriptHost_->CurrentReport); }

void TLmxRuntimeFrame::PrintReport(TLmxProjectReport& report, int target) {
  RunElement(report, target);
}

std::vector<std::string> TLmxRuntimeFrame::Printers() { return print::TPrinterStandIn::Printers(); }

void TLmxRuntimeFrame::SetPrinter(const std::string& name, int, int, int, int) {
  if (!name.empty()) commands_->Printer = name;
}

}  // namespace cvd::shell
