#include "app/shell/main/runtime_frame.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QScreen>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/window/data_controller.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/update_lock.h"

namespace cvd::shell {

namespace {

QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }
std::string ToAnsiText(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

}  // namespace

TLmxProjectForm* FindFormElement(const TLmxProject& project, const std::string& completeName) {
  // A table's module and form may share a name: only forms count here.
  for (size_t i = 0; i < project.FamilyCount(); ++i) {
    TLmxProjectFamily& family = *project.GetFamily(i);
    for (size_t j = 0; j < family.ElementCount(); ++j) {
      TLmxProjectElement* element = family.GetElement(j);
      if (element->Kind() == kKindForm && SameText(element->GetCompleteName(), completeName))
        return static_cast<TLmxProjectForm*>(element);
    }
  }
  return nullptr;
}

TLmxRuntimeFrame::TLmxRuntimeFrame(TRuntimeFrameServices services, TFrameEnvironment environment, QWidget* parent)
    : TLmxFrame(services.Prompts, services.Shell, environment, parent),
      services_(services),
      lifecycle_(*this, services.Prompts) {
  ui::TWindowUpdateLock::SetMainWindow(this);
  firstStart_ = !FileExists(SettingsFile());
  lifecycle_.PerUserFolder = PerUserFolder();
  lifecycle_.ExecutableFolder = FolderOf(environment.ExecutablePath);
  ProjectWindow().Model().Opener = this;
  OnCloseProject = [this] { return lifecycle_.CloseProject(); };
  OnSaveProjectConfiguration = [this] { lifecycle_.SaveProjectConfiguration(); };
  OnLoadProjectConfiguration = [this] { lifecycle_.LoadProjectConfiguration(); };
  OnRunOpenProjectProcedure = [this] { lifecycle_.RunProjectProcedure("OnOpenProject"); };
}

TLmxRuntimeFrame::~TLmxRuntimeFrame() {
  // The children hold clones of the project's tables: they go before it,
  // also those a user mode would keep open.
  ClosingFrame = true;
  AllowDataWindowsToClose();
  CloseChildWindows(false);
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
  TLmxProjectFamily* family = form.Family();
  if (family == nullptr || lifecycle_.Project() == nullptr) return nullptr;
  const QString elementName = FromAnsi(form.GetCompleteName());
  if (auto* open = FindChildWindow(elementName, static_cast<int>(app::TWindowKind::Form), false)) {
    ActivateChild(*open);
    return dynamic_cast<window::TLmxDataWindow*>(open);
  }
  auto table = std::make_unique<data::TCvdTable>(nullptr);
  table->SetTableLevel(3);
  table->SetDatabaseName(lifecycle_.ProjectDb().DatabaseName());
  table->SetTableName(os::EngineName(lifecycle_.TableFilePath(*family)));
  table->SetExclusive(false);
  const window::TDataWindowEnv env{services_.Units.Controls, services_.Prompts, services_.Clipboard, this};
  window::TLmxDataWindow* window = nullptr;
  try {
    window = window::OpenDataWindow(env, std::move(table), static_cast<uint8_t>(form.Rights()), form.FileName);
  } catch (const std::exception& e) {
    services_.Prompts.MessageBox(FromAnsi(e.what()), QStringLiteral("Fehler"), ui::TMessageButtons::Ok,
                                 ui::TMessageIcon::Error);
    return nullptr;
  }
  if (window == nullptr) return nullptr;
  window->ElementName = elementName;
  window->setWindowTitle(FromAnsi(form.Name));
  RegisterChildWindow(*window);
  window->show();
  return window;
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

std::vector<ScriptFunctionDecl> TLmxRuntimeFrame::GlobalDeclarations() {
  // The global functions (OpenForm, EndProg, ...) join once they exist.
  return {};
}

int32_t TLmxRuntimeFrame::RegisterFormClass(TLmxProjectForm&, const std::string& className) {
  return lifecycle_.Scripting().RegisterMelloClass(className, "DataWnd", {});
}

scripting::TMelloCallEvent TLmxRuntimeFrame::NoMembers() {
  return [](uint16_t, uint16_t, bool, TMelloCallFrame&, int16_t&) {};
}

void TLmxRuntimeFrame::RunMacro(scripting::TCvdMelloModule& module, const std::string& procedure) {
  module.RunStatementText(0, os::AnsiToWide(procedure));
}

}  // namespace cvd::shell
