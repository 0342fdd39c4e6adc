#include "app/shell/main/runtime_frame.h"

#include <stdexcept>

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>

#include "app/forms/controls/controls_unit.h"
#include "app/shell/project/history.h"
#include "app/forms/window/data_controller.h"
#include "app/forms/window/data_window_script.h"
#include "app/forms/controls/mask_control.h"
#include "app/shell/main/element_runs.h"
#include "data/components/table.h"
#include "engine/session/api/cvd_eng.h"
#include "app/shell/dialogs/search_dialogs.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"
#include "platform/print/printer.h"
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

// The frame's side of the element windows and of the data windows' hooks:
// the runtime kernel has data windows of forms, nothing else.
// Jobs and reports as the kernel runs them: a job over the active data
// window's table when it shows the job's table.
class TLmxRuntimeFrame::TRunner : public IElementRunner {
 public:
  explicit TRunner(TLmxRuntimeFrame& frame) : frame_(frame) {}
  int AskTarget(TLmxProjectElement*) override { return ptPrinter; }
  void Run(const TElementRun& run) override {
    if (run.Target == ptPreview) {
      // No preview window yet: said so, never silently.
      frame_.services_.Prompts.MessageBox(
          FromAnsi("Die Vorschau von '" + run.Element->GetCompleteName() +
                   "' ist in diesem Programm noch nicht verf\xFC" "gbar"),
          FromAnsi("Information"), ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
      return;
    }
    TLmxElementRuns runs(frame_.lifecycle_, frame_.services_.Prompts);
    if (run.Element->Kind() == kKindJob) {
      auto* active = dynamic_cast<window::TLmxDataWindow*>(frame_.ActiveChild());
      runs.RunJob(static_cast<TLmxProjectJob&>(*run.Element), active != nullptr ? active->DataSet() : nullptr,
                  run.OutputFile, run.OutputFormat, run.Printer);
    } else {
      runs.PrintReport(static_cast<TLmxProjectReport&>(*run.Element), run.Printer);
    }
  }

 private:
  TLmxRuntimeFrame& frame_;
};

class TLmxRuntimeFrame::TWindowSide : public ILmxElementWindowHost, public ILmxFormWindowFrame {
 public:
  explicit TWindowSide(TLmxRuntimeFrame& frame) : frame_(frame) {}

  // --- ILmxElementWindowHost
  bool HasTreeNode(const std::string& name, int kind) override {
    const TLmxProject* project = frame_.lifecycle_.Project();
    if (project == nullptr) return false;
    return kind == kWindowDataModel || project->FindElementByCompleteName(name) != nullptr ||
           project->FindFamily(name) != nullptr;
  }
  void LockPainting() override { frame_.LockPainting(); }
  void UnlockPainting() override { frame_.UnlockPainting(); }
  bool CanMake(int kind, bool design) override {
    return (kind == kWindowForm && !design) || frame_.sources_->CanMake(kind, design);
  }
  int32_t MakeWindow(int kind, const std::string& name, bool design, const std::string& caption) override {
    if (frame_.sources_->CanMake(kind, design)) return frame_.sources_->Make(kind, name, design, caption);
    return frame_.MakeFormWindow(name);
  }
  void FreeWindow(int32_t id) override {
    if (frame_.sources_->Holds(id)) return frame_.sources_->Free(id);
    delete frame_.DataWindowOf(id);
  }
  void RegisterChild(int32_t id, int, const std::string&, bool) override {
    app::TLmxStandardForm* w = frame_.ChildOf(id);
    if (w == nullptr) return;
    frame_.RegisterChildWindow(*w);
    w->show();
  }
  // The window ran its opening procedure when it was made.
  void RunOpeningProcedure(int32_t) override {}
  std::vector<TLmxChildRef> Children() override {
    std::vector<TLmxChildRef> children = frame_.sources_->Children();
    for (const auto& [id, open] : frame_.forms_)
      if (open.Window)
        children.push_back({id, kWindowForm, ToAnsiText(open.Window->ElementName), open.Window->DesignView});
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
    const int32_t source = frame_.sources_->IdOf(active);
    return source != 0 ? source : frame_.ObjectIdOf(active);
  }
  void RunLinkedRecords(int32_t id, TLmxLinkedRun& run) override {
    window::TLmxDataWindow* w = frame_.DataWindowOf(id);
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
    if (table->Active() && run.StartRecord > 0) table->SetRecordNumber(run.StartRecord);
    if (table->Active() && !run.Marked.empty()) CvdEng::MarkRecords(table->CursorHandle, run.Marked);
    w->show();
    run.Result = w->ExecModal(run.Comment, run.Mode, run.Ids, run.LinkText, run.WantAutoInc);
  }
  std::optional<std::string> ChooseProcedure(const std::vector<std::string>&) override { return std::nullopt; }
  void PostClose() override { frame_.CloseFrame(); }
  void RemoveWaitBox() override { frame_.HideWait(); }
  void RefreshProjectWindow() override { frame_.ProjectWindow().Model().BuildTree(); }
  // The runtime kernel makes no modules for forms.
  void CreateFormModule(TLmxProjectForm&) override {}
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
  void ShowInfo() override {}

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
      windowSide_(std::make_unique<TWindowSide>(*this)),
      elements_(std::make_unique<TLmxElementWindows>(lifecycle_, *windowSide_, services.Prompts)),
      scriptHost_(std::make_unique<TLmxScriptHost>(
          lifecycle_, *this,
          TLmxScriptHost::TServices{services.Prompts, services.Shell, services.Clipboard, *player_})),
      objectModel_(std::make_unique<TLmxKernelObjectModel>(lifecycle_, scriptHost_.get())) {
  sources_ = std::make_unique<TLmxSourceWindows>(*this, lifecycle_, services.Prompts);
  sources_->Elements = elements_.get();
  sources_->OnRunJob = [this](TLmxProjectElement& job, bool preview) { RunElement(job, preview ? ptPreview : ptPrinter); };
  sources_->ExpressionAssistant = [this](scripting::TCvdMelloModule* module, data::TCvdTable* primary,
                                         const QString& text) { return RunExpressionAssistant(module, primary, text); };
  scriptHost_->SetDataWindowDeclarations(window::DataWindowMethodDecls());
  // The controls' dialogs, clipboard and sounds are the frame's.
  controls::TLmxControls& unit = services.Units.Controls;
  unit.Prompts = &services.Prompts;
  unit.Clipboard = &services.Clipboard;
  unit.Sound = player_.get();
  ui::TWindowUpdateLock::SetMainWindow(this);
  firstStart_ = !FileExists(SettingsFile());
  lifecycle_.PerUserFolder = PerUserFolder();
  lifecycle_.ExecutableFolder = FolderOf(environment.ExecutablePath);
  ProjectWindow().Model().Opener = this;
  OnCloseProject = [this] { return lifecycle_.CloseProject(); };
  OnSaveProjectConfiguration = [this] { lifecycle_.SaveProjectConfiguration(); };
  OnLoadProjectConfiguration = [this] { lifecycle_.LoadProjectConfiguration(); };
  OnRunOpenProjectProcedure = [this] { lifecycle_.RunProjectProcedure("OnOpenProject"); };
  palettes_ = std::make_unique<TLmxFramePalettes>(*this, services.Units.Controls);
  commands_ = std::make_unique<TLmxFrameCommands>(*this, lifecycle_, services.Prompts);
  runner_ = std::make_unique<TRunner>(*this);
  commands_->SetElementRunner(runner_.get());
  // The idle pass: the commands' rules whenever the loop is about to wait.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { commands_->UpdateActions(); });
  commands_->UpdateActions();
}

TLmxRuntimeFrame::~TLmxRuntimeFrame() {
  // The children hold clones of the project's tables: they go before it,
  // also those a user mode would keep open.
  ClosingFrame = true;
  AllowDataWindowsToClose();
  CloseChildWindows(false);
  // Windows that outlive this point go with the widget base, after the
  // members their goodbye would touch.
  for (auto& [id, open] : forms_)
    if (open.Window) disconnect(open.Window, nullptr, this, nullptr);
  forms_.clear();
  lifecycle_.UnloadProject();
  ProjectWindow().Model().Opener = nullptr;
  ui::TWindowUpdateLock::SetMainWindow(nullptr);
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) disconnect(dispatcher, nullptr, this, nullptr);
  controls::TLmxControls& unit = services_.Units.Controls;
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
  const std::optional<QString> password =
      services_.Prompts.Input(QStringLiteral("Passwort"), FromAnsi(prompt), QString(), true);
  if (!password) return std::nullopt;
  TPasswordAndKey answer;
  answer.Password = TSecretText(ToAnsiText(*password));
  return answer;
}

std::optional<TSecretText> TLmxRuntimeFrame::AskAdministratorPassword() {
  const std::optional<QString> password = services_.Prompts.Input(
      QStringLiteral("Administrator"), QStringLiteral("Administratorpasswort:"), QString(), true);
  if (!password) return std::nullopt;
  return TSecretText(ToAnsiText(*password));
}

void TLmxRuntimeFrame::ShowProject(TLmxProject* project, data::TCvdDatabase* database,
                                   const std::vector<const TLmxProjectFamily*>& unavailable, bool buildTree) {
  TLmxProjectWindow& window = ProjectWindow();
  window.SetProject(project);
  if (project == nullptr) return;
  if (database != nullptr) window.Model().SetDatabase(database->DatabaseName(), project->GetDatabaseLocation());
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
  for (int i = ChildCount() - 1; i >= 0; --i)
    if (app::TLmxStandardForm* child = Child(i); child != nullptr && !CloseChild(*child)) return false;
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
  // Kept while the program runs, most recent first.
  std::vector<std::string>& history = commands_->History;
  std::erase_if(history, [&](const std::string& f) { return SameText(f, fileName); });
  history.insert(history.begin(), fileName);
  if (history.size() > static_cast<size_t>(kDefaultMaxHistory)) history.resize(kDefaultMaxHistory);
  RebuildMenu();
}

void TLmxRuntimeFrame::StoreOpenChild(app::TLmxStandardForm& form) {
  const std::string name = ToAnsiText(form.ElementName);
  const uint8_t design = form.DesignView ? 1 : 0;
  TLmxFormConfiguration* saved = WindowConfigurations.FindConfiguration(name, form.WindowKind, design);
  if (saved == nullptr)
    saved = WindowConfigurations.MoveToFront(TLmxUIConfiguration::CreateConfiguration(form.WindowKind, design));
  std::unique_ptr<app::TLmxFormConfiguration> config = form.CreateConfiguration();
  config->Left = saved->Left;
  config->Top = saved->Top;
  config->Width = saved->Width;
  config->Height = saved->Height;
  form.StoreConfiguration(*config, true);
  saved->ElementName = name;
  saved->WindowKind = form.WindowKind;
  saved->OpenFlag = 1;
  saved->DesignFlag = design;
  saved->Left = config->Left;
  saved->Top = config->Top;
  saved->Width = config->Width;
  saved->Height = config->Height;
  WindowConfigurations.MoveToFront(saved);
}

void TLmxRuntimeFrame::RestoreWindows(const TLmxUIConfiguration& config) {
  TLmxProject* project = lifecycle_.Project();
  if (project == nullptr) return;
  auto exists = [&](const std::string& name, int32_t) { return FindFormElement(*project, name) != nullptr; };
  std::vector<std::string> reopen;
  for (const TLmxFormConfiguration* entry : EntriesToReopen(config, lifecycle_.Mode, exists))
    if (entry->WindowKind == static_cast<int32_t>(app::TWindowKind::Form)) reopen.push_back(entry->ElementName);
  // The frame keeps the list from here on: children take their placement
  // from it and leave it there.
  WindowConfigurations.Entries = std::move(lifecycle_.Configuration.Entries);
  WindowConfigurations.ChildWindowState = lifecycle_.Configuration.ChildWindowState;
  lifecycle_.Configuration.Clear();
  for (auto it = reopen.rbegin(); it != reopen.rend(); ++it) {
    if (TLmxProjectForm* form = FindFormElement(*project, *it)) OpenFormElement(*form);
  }
}

void TLmxRuntimeFrame::StoreWindows(TLmxUIConfiguration& config) {
  for (int i = ChildCount() - 1; i >= 0; --i)
    if (app::TLmxStandardForm* child = Child(i)) StoreOpenChild(*child);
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
  return it == forms_.end() ? nullptr : it->second.Window.data();
}

int32_t TLmxRuntimeFrame::ObjectIdOf(const app::TLmxStandardForm* window) const {
  for (const auto& [id, open] : forms_)
    if (window != nullptr && open.Window == window) return id;
  return 0;
}

int32_t TLmxRuntimeFrame::MakeFormWindow(const std::string& name) {
  const window::TDataWindowEnv env{services_.Units.Controls, services_.Prompts, services_.Clipboard, this};
  window::TLmxDataWindow* w = OpenFormWindow(env, lifecycle_, *elements_, *windowSide_, nullptr, false, name);
  if (w == nullptr) return 0;
  scripting::TCvdMelloScripting& scripting = lifecycle_.Scripting();
  int32_t id = 0;
  try {
    const std::string className = w->ObjectName.empty() ? std::string("DataWnd") : w->ObjectName;
    id = scripting.RegisterMelloObject(
        className, [w, classId = ObjectClasses().IndexOfName(className)](
                       uint16_t, uint16_t member, bool execute, TMelloCallFrame& frame, int16_t& error) {
          // The interpreter names a member by its place among the class's
          // declarations (from 1; 0 the error text), the window by its id.
          w->DispatchMethod(window::DataWndDeclaredId(classId, member), execute, frame, error);
        });
  } catch (...) {
    delete w;
    throw;
  }
  forms_[id] = TOpenForm{w, id};
  connect(w, &QObject::destroyed, this, [this, id] { FormWindowGone(id); });
  return id;
}

void TLmxRuntimeFrame::FormWindowGone(int32_t id) {
  forms_.erase(id);
  scripting::TCvdMelloScripting& scripting = lifecycle_.Scripting();
  if (!scripting.HoldsObject(id)) return;
  try {
    scripting.UnregisterMelloObject(id);
  } catch (const std::exception&) {
    // The session went with its project: its objects went with it.
  }
}

void TLmxRuntimeFrame::OpenElement() {
  TProjectTreeNode* node = ProjectWindow().Model().Selected();
  if (node == nullptr || node->Object == nullptr) return;
  if (auto* form = dynamic_cast<TLmxProjectForm*>(node->Object)) OpenFormElement(*form);
  if (auto* element = dynamic_cast<TLmxProjectElement*>(node->Object)) OpenSourceElement(*element);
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
    return elements_->OpenOrActivate(element.GetCompleteName(), ofForm ? kWindowFormModule : kWindowModule, true);
  }
  if (element.Kind() == kKindJob && design) return elements_->OpenOrActivate(element.GetCompleteName(), kWindowJob, true);
  return 0;
}

app::TLmxStandardForm* TLmxRuntimeFrame::ChildOf(int32_t id) const {
  if (app::TLmxStandardForm* source = sources_->Window(id)) return source;
  return DataWindowOf(id);
}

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
    controls::ILmxMaskControl* control = open.Window->FindControl(element);
    return control == nullptr ? 0 : control->GetMelloObject();
  }
  return 0;
}

int TLmxRuntimeFrame::ExecDialog(TLmxProjectForm&, int64_t) {
  throw std::runtime_error("modal data windows are not available in the runtime kernel yet");
}

bool TLmxRuntimeFrame::CallActiveDataWindow(uint16_t method, TMelloCallFrame& frame, int16_t& error) {
  auto* w = dynamic_cast<window::TLmxDataWindow*>(TLmxFrame::ActiveChild());
  if (w == nullptr) return false;
  w->DispatchMethod(method, true, frame, error);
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

void TLmxRuntimeFrame::SendKeys(const std::u16string&) {
  // Key presses need the focused control's widget: none are sent yet.
}

std::optional<TPasswordAndKey> TLmxRuntimeFrame::AskMasterPassword() {
  return AskPasswordAndKey("Masterpasswort:");
}

int TLmxRuntimeFrame::AskPrintTarget() { return commands_->ElementRunner().AskTarget(nullptr); }

void TLmxRuntimeFrame::PrintReport(TLmxProjectReport& report, int target) {
  RunElement(report, target);
}

std::vector<std::string> TLmxRuntimeFrame::Printers() { return print::TPrinterStandIn::Printers(); }

void TLmxRuntimeFrame::SetPrinter(const std::string& name, int, int, int, int) {
  if (!name.empty()) commands_->Printer = name;
}

}  // namespace cvd::shell
