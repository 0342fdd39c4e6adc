#include "app/shell/main/runtime_frame.h"

#include <stdexcept>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenuBar>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/window/data_controller.h"
#include "app/forms/window/window_macros.h"
#include "app/forms/controls/mask_control.h"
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
  bool CanMake(int kind, bool design) override { return kind == kWindowForm && !design; }
  int32_t MakeWindow(int, const std::string& name, bool, const std::string&) override {
    return frame_.MakeFormWindow(name);
  }
  void FreeWindow(int32_t id) override { delete frame_.DataWindowOf(id); }
  void RegisterChild(int32_t id, int, const std::string&, bool) override {
    window::TLmxDataWindow* w = frame_.DataWindowOf(id);
    if (w == nullptr) return;
    frame_.RegisterChildWindow(*w);
    w->show();
  }
  // The window ran its opening procedure when it was made.
  void RunOpeningProcedure(int32_t) override {}
  std::vector<TLmxChildRef> Children() override {
    std::vector<TLmxChildRef> children;
    for (const auto& [id, open] : frame_.forms_)
      if (open.Window)
        children.push_back({id, kWindowForm, ToAnsiText(open.Window->ElementName), open.Window->DesignView});
    return children;
  }
  bool CloseChild(int32_t id) override {
    window::TLmxDataWindow* w = frame_.DataWindowOf(id);
    return w == nullptr || frame_.CloseChild(*w);
  }
  void Activate(int32_t id) override {
    if (window::TLmxDataWindow* w = frame_.DataWindowOf(id)) frame_.ActivateChild(*w);
  }
  int32_t ActiveChild() override { return frame_.ObjectIdOf(frame_.TLmxFrame::ActiveChild()); }
  void RunLinkedRecords(int32_t id, int mode, const std::string& comment) override {
    window::TLmxDataWindow* w = frame_.DataWindowOf(id);
    if (w == nullptr) return;
    w->ModalMode = static_cast<uint8_t>(mode);
    frame_.AddHint(comment);
  }
  std::optional<std::string> ChooseProcedure(const std::vector<std::string>&) override { return std::nullopt; }
  void PostClose() override { frame_.CloseFrame(); }
  void RemoveWaitBox() override { frame_.HideWait(); }
  void RefreshProjectWindow() override { frame_.ProjectWindow().Model().BuildTree(); }
  // The runtime kernel edits no modules.
  void CreateFormModule(TLmxProjectForm&) override {}
  std::vector<std::string>* ModuleLines(int32_t) override { return nullptr; }
  void ModuleEdited(int32_t, int) override {}

  // --- ILmxFormWindowFrame
  void DisableOthers(window::TLmxDataWindow& modal) override { SetOthersEnabled(modal, false); }
  void EnableOthers(window::TLmxDataWindow& modal) override { SetOthersEnabled(modal, true); }
  void EditSettings() override { frame_.EditSettings(); }
  void SetupPrinter() override {
    ui::TPrinterSettings settings;
    settings.PrinterName = FromAnsi(frame_.printer_);
    if (frame_.services_.Prompts.PrinterSetup(settings)) frame_.printer_ = ToAnsiText(settings.PrinterName);
  }
  void RunElement(const std::string& name, data::TCvdTable*) override {
    TLmxProject* project = frame_.lifecycle_.Project();
    if (TLmxProjectElement* element = project == nullptr ? nullptr : project->FindElementByCompleteName(name))
      frame_.RunElement(*element, 0);
  }
  void ShowInfo() override {}
  window::IExpressionErrorDisplay* ExpressionErrors() override { return frame_.expressionErrors_.get(); }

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
      printer_(print::TPrinterStandIn::kPdfPrinter) {
  scriptHost_->SetDataWindowDeclarations(window::DataWndMethodDecls());
  StartDdeServer(environment.ExecutablePath);
  ui::TWindowUpdateLock::SetMainWindow(this);
  firstStart_ = !FileExists(SettingsFile());
  lifecycle_.PerUserFolder = PerUserFolder();
  lifecycle_.ExecutableFolder = FolderOf(environment.ExecutablePath);
  ProjectWindow().Model().Opener = this;
  // The current data window's menu, the one its mode shows, stands in the
  // frame's menu bar; the window's own bar then stays hidden.
  ChildMenuOf = [](app::TLmxStandardForm& child) -> const ui::TMenuModel* {
    auto* w = dynamic_cast<window::TLmxDataWindow*>(&child);
    if (w == nullptr) return nullptr;
    w->Resource().MenuBar->hide();
    return w->CurrentMenu();
  };
  OnCloseProject = [this] { return lifecycle_.CloseProject(); };
  OnSaveProjectConfiguration = [this] { lifecycle_.SaveProjectConfiguration(); };
  OnLoadProjectConfiguration = [this] { lifecycle_.LoadProjectConfiguration(); };
  OnRunOpenProjectProcedure = [this] { lifecycle_.RunProjectProcedure("OnOpenProject"); };
}

TLmxRuntimeFrame::~TLmxRuntimeFrame() {
  // No request reaches a window from here on.
  ddeServer_.reset();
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
  // The runtime kernel runs compiled programs only.
  return false;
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

bool TLmxRuntimeFrame::AskSaveProject() {
  if (!ProjectWindow().Modified() || lifecycle_.Project() == nullptr) return true;
  const ui::TModalResult answer = services_.Prompts.MessageBox(
      FromAnsi("Das Projekt wurde ge\xE4ndert. Speichern?"), FromAnsi("Best\xE4tigen"),
      ui::TMessageButtons::YesNoCancel, ui::TMessageIcon::Question);
  if (answer == ui::TModalResult::Cancel) return false;
  if (answer == ui::TModalResult::Yes) lifecycle_.Project()->SaveToFile();
  return true;
}

void TLmxRuntimeFrame::UpdateCaption() {
  const TLmxProject* project = lifecycle_.Project();
  TLmxFrame::UpdateCaption(project != nullptr ? project->Name : std::string());
}

void TLmxRuntimeFrame::AddToHistory(const std::string&) {
  // The runtime kernel keeps no list of recent projects: it opens one.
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
    id = scripting.RegisterMelloObject(
        w->ObjectName.empty() ? std::string("DataWnd") : w->ObjectName,
        [w, decls = window::DataWndMethodDecls()](uint16_t, uint16_t member, bool execute, TMelloCallFrame& frame,
                                                  int16_t& error) {
          // The interpreter names a member by its place among the class's
          // declarations (from 1; 0 the error text), the controller by its id.
          const uint16_t method =
              member >= 1 && member <= decls.size() ? static_cast<uint16_t>(decls[member - 1].Number) : member;
          if (execute) w->DataController().InvokeMember(method, error, frame);
        });
  } catch (...) {
    delete w;
    throw;
  }
  forms_[id] = TOpenForm{w, id, {}};
  w->Macros().Shell = &services_.Shell;
  if (ddeServer_) {
    forms_[id].Topic = ToAnsiText(w->windowTitle());
    ddeServer_->AddTopic(forms_[id].Topic, &w->Macros());
  }
  connect(w, &QObject::destroyed, this, [this, id] { FormWindowGone(id); });
  return id;
}

void TLmxRuntimeFrame::FormWindowGone(int32_t id) {
  if (const auto it = forms_.find(id); it != forms_.end() && ddeServer_ && !it->second.Topic.empty())
    ddeServer_->RemoveTopic(it->second.Topic);
  forms_.erase(id);
  scripting::TCvdMelloScripting& scripting = lifecycle_.Scripting();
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
    QMetaObject::invokeMethod(this, [this] {
      if (ddeServer_) ddeServer_->ProcessPending(0);
    }, Qt::QueuedConnection);
  });
  std::string problem;
  if (!server->Start(problem)) {
    AddHint("DDE-Server " + service + ": " + problem);
    return;
  }
  ddeServer_ = std::move(server);
}

void TLmxRuntimeFrame::OpenElement() {
  TProjectTreeNode* node = ProjectWindow().Model().Selected();
  if (node == nullptr || node->Object == nullptr) return;
  if (auto* form = dynamic_cast<TLmxProjectForm*>(node->Object)) OpenFormElement(*form);
}

// ---- the object model ------------------------------------------------------------------

void TLmxRuntimeFrame::RegisterFormElementClasses(scripting::TCvdMelloScripting& scripting) {
  controls::RegisterControlClasses(scripting);
}

std::vector<ScriptFunctionDecl> TLmxRuntimeFrame::DataWindowDeclarations() { return window::DataWndMethodDecls(); }

std::vector<ScriptFunctionDecl> TLmxRuntimeFrame::GlobalDeclarations() { return GlobalFunctionDeclarations(); }

int32_t TLmxRuntimeFrame::RegisterFormClass(TLmxProjectForm&, const std::string& className) {
  return lifecycle_.Scripting().RegisterMelloClass(className, "DataWnd", {});
}

void TLmxRuntimeFrame::RunMacro(scripting::TCvdMelloModule& module, const std::string& procedure) {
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
  w->DataController().InvokeMember(method, error, frame);
  return true;
}

void TLmxRuntimeFrame::RunElement(TLmxProjectElement& element, int) {
  AddHint("Projektelement '" + element.GetCompleteName() +
          "' kann nicht ausgef\xFChrt werden - in diesem Programm noch nicht verf\xFC" "gbar");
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

int TLmxRuntimeFrame::AskPrintTarget() {
  // Without the print dialog the printer is the target.
  return 1;
}

void TLmxRuntimeFrame::PrintReport(TLmxProjectReport& report, int target) {
  RunElement(report, target);
}

std::vector<std::string> TLmxRuntimeFrame::Printers() { return print::TPrinterStandIn::Printers(); }

void TLmxRuntimeFrame::SetPrinter(const std::string& name, int, int, int, int) {
  if (!name.empty()) printer_ = name;
}

}  // namespace cvd::shell
