/*
 * Carries out the frame's commands. Bind hangs handlers on the frame's named actions, and
 * UpdateActions turns one snapshot from State into what is visible and enabled, by the rule table.
 * Opening, reopening and creating a project go through CloseForOpen, so the loaded project is
 * closed before the next one is opened. Testing and creating the executable build on saving and on
 * CompileApplication, which hands the modules to the scripting session. The three menu builders
 * share itemActions_: it owns the actions that their items point to, and GroupIndex keeps the
 * groups apart.
 */
#include "app/shell/main/frame_command_set.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include <stdexcept>

#include "app/shell/lifecycle/project_lifecycle.h"
#include "app/shell/main/frame_dialogs.h"
#include "app/shell/main/runtime_frame.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"
#include "platform/print/printer.h"
#include "platform/ui/core/application.h"

namespace cvd::shell {

namespace {

// Literals such as "Best\xE4tigen" hold single ANSI bytes, so they have to come through here; read
// as UTF-8 they would lose their umlauts.
QString Text(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }
std::string Ansi(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

// Fills in the first %s only and returns a pattern without one unchanged. The value is inserted as
// plain text, so a percent sign in a file name is not read as a format.
std::string Format1(const char* pattern, const std::string& value) {
  std::string text = pattern;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// Cuts the folder, with either kind of slash, and the last extension: "C:\data\Kunden.alt.dat"
// gives "Kunden.alt". A name that starts with its only dot stays whole.
std::string BaseName(const std::string& file) {
  std::string name = file.substr(file.find_last_of("\\/") == std::string::npos ? 0 : file.find_last_of("\\/") + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// The table component of a family among the project's tables.
data::TCvdTable* TableOf(TLmxProjectLifecycle& life, const TLmxProjectFamily* family) {
  // A module may belong to no family; the null then passes through to the caller as "no table".
  if (family == nullptr) return nullptr;
  // Names are compared without folder and extension, so the component's table name and the
  // family's file name may differ in both. The first match wins.
  for (data::TCvdTable* table : life.ProjectTables())
    if (table != nullptr && SameText(BaseName(table->TableName()), BaseName(family->FileName)))
      return table;
  return nullptr;
}

// The database-type dialog of a new project.
std::optional<TNewProjectDatabase> AskDatabaseTypeDialog(QWidget* parent) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("NewProjectDialog"));
  dialog.setWindowTitle(QStringLiteral("Neues Projekt anlegen"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* folder = new QRadioButton(QStringLiteral("Datenbank im Projektverzeichnis"));
  auto* single = new QRadioButton(QStringLiteral("Datenbank in einer Datei (*.cvdd)"));
  auto* existing = new QRadioButton(QStringLiteral("Vorhandene Datenbank:"));
  auto* location = new QLineEdit;
  // Radio buttons under one parent exclude each other, so with this default exactly one is checked
  // when the dialog ends.
  folder->setChecked(true);
  // The layout is installed on the dialog, so adding the widgets makes the dialog their parent,
  // and they are destroyed with it.
  for (QWidget* w : std::initializer_list<QWidget*>{folder, single, existing, location}) layout->addWidget(w);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // Qt's own words are English without its translations installed.
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  TNewProjectDatabase choice;
  // NewProject's switch depends on these numbers: 0 for the project folder, 1 for a single file, 2
  // for an existing database. Only 2 uses Location.
  choice.Kind = folder->isChecked() ? 0 : single->isChecked() ? 1 : 2;
  choice.Location = Ansi(location->text());
  return choice;
}

}  // namespace

// ---- the commands -------------------------------------------------------------------------

TLmxFrameCommands::TLmxFrameCommands(TLmxRuntimeFrame& frame, TLmxProjectLifecycle& life, ui::IPromptService& prompts,
                                     IElementRunner& runner)
    : frame_(frame), life_(life), prompts_(prompts), frameRunner_(runner), runner_(&runner) {
  // This choice holds until the printer set-up command replaces it; RunElement copies it into
  // every run.
  Printer = print::TPrinterStandIn::kPdfPrinter;
  // NewProject asks through this member, not through the dialog function, so another source of the
  // answer can be set in its place.
  AskDatabaseType = [this] { return AskDatabaseTypeDialog(&frame_); };
  Bind();
}

// The actions and menu hooks belong to the frame, but their handlers capture this object, so they
// are cleared before it goes. The loop follows the rule table, not the list in Bind: a command
// bound there needs a rule of the same name to be released here.
TLmxFrameCommands::~TLmxFrameCommands() {
  frame_.UserTableMenuItems = nullptr;
  frame_.HistoryMenuItems = nullptr;
  frame_.WindowListMenuItems = nullptr;
  for (const TFrameCommandRule& rule : FrameCommandRules()) {
    frame_.Action(rule.Name).OnExecute = nullptr;
  }
}

void TLmxFrameCommands::Bind() {
  // Wraps a handler without parameters into the form the action expects. Binding the same name
  // twice keeps only the later handler.
  const auto on = [this](const char* name, std::function<void()> run) {
    frame_.Action(name).OnExecute = [run = std::move(run)](ui::TUiAction&) { run(); };
  };
  on("ActFileNewProject", [this] { NewProject(); });
  on("ActFileOpenProject", [this] { OpenProject(); });
  on("ActFileOpenSampleProject", [this] { OpenSampleProject(); });
  const std::pair<const char*, TProjectAction> projectWindow[] = {
      {"ActFileNewTable", TProjectAction::NewTable},   {"ActFileNewForm", TProjectAction::NewForm},
      {"ActFileNewFormEmpty", TProjectAction::NewFormEmpty}, {"ActFileNewModule", TProjectAction::NewModule},
      {"ActFileNewJob", TProjectAction::NewJob},       {"ActFileNewReport", TProjectAction::NewReport},
      {"ActFileRemoveFromProject", TProjectAction::Delete}};
  // The init capture copies the enum value into the handler, which outlives the array: that one
  // ends with Bind.
  for (const auto& [name, action] : projectWindow)
    on(name, [this, action = action] { frame_.ProjectWindow().Model().Execute(action); });
  on("ActFileAddToProject", [this] {
    // The project window's add command of the selected node's kind.
    TLmxProjectWindowModel& model = frame_.ProjectWindow().Model();
    // The first enabled command wins, so the order counts, with tables last. When none is enabled
    // nothing happens.
    for (TProjectAction add : {TProjectAction::AddForm, TProjectAction::AddModule, TProjectAction::AddJob,
                               TProjectAction::AddReport, TProjectAction::AddTable})
      if (model.ActionEnabled(add)) return model.Execute(add);
  });
  on("ActFileSave", [this] { SaveActive(); });
  on("ActFileSaveAll", [this] { SaveAll(); });
  on("ActFileClose", [this] { CloseForOpen(); });
  // Forced: this command compiles even when the plan finds the program up to date, while
  // TestApplication leaves that to the plan.
  on("ActFileApplicationCompile", [this] { CompileApplication(true); });
  on("ActFileApplicationTest", [this] { TestApplication(); });
  on("ActFileApplicationCreateExecutable", [this] { CreateExecutable(); });
  on("ActFileSetupPrinter", [this] {
    ui::TPrinterSettings settings;
    // The dialog starts from the present choice, and Printer changes only when it is confirmed.
    settings.PrinterName = Text(Printer);
    if (prompts_.PrinterSetup(settings)) Printer = Ansi(settings.PrinterName);
  });
  on("ActEditEdit", [this] { DesignSelected(); });
  on("ActHelpContents", [this] { Help(); });
  on("ActHelpInfo", [this] { ShowAbout(); });
  frame_.UserTableMenuItems = [this] { return UserTableItems(); };
  frame_.HistoryMenuItems = [this] { return HistoryItems(); };
  frame_.WindowListMenuItems = [this] { return WindowItems(); };
}

// Collects everything the command rules look at in one place, so all the rules of one pass judge
// the same moment.
TFrameCommandState TLmxFrameCommands::State() const {
  TFrameCommandState s;
  s.Mode = frame_.Mode;
  const TLmxProject* project = life_.Project();
  s.ProjectOpen = project != nullptr;
  // The scripting session is asked only while a project is open; otherwise DebugState keeps its
  // default.
  if (s.ProjectOpen) s.DebugState = static_cast<int>(life_.Scripting().DebugState());
  s.ProjectPanelVisible = !frame_.ProjectTreePanel().isHidden();
  s.ProjectModified = s.ProjectOpen && frame_.ProjectWindow().Modified();
  app::TLmxStandardForm* active = frame_.ActiveChild();
  s.ChildActive = active != nullptr;
  // Only a window in design view counts here, matching SaveActive, which saves such a window
  // itself and otherwise writes the project.
  s.ActiveDesignModified = active != nullptr && active->DesignView && active->IsModified();
  const TLmxProjectWindowModel& model = frame_.ProjectWindow().Model();
  s.NewTable = model.ActionEnabled(TProjectAction::NewTable);
  s.NewForm = model.ActionEnabled(TProjectAction::NewForm);
  s.NewModule = model.ActionEnabled(TProjectAction::NewModule);
  s.NewJob = model.ActionEnabled(TProjectAction::NewJob);
  s.NewReport = model.ActionEnabled(TProjectAction::NewReport);
  return s;
}

// Compares before each set, so a pass without changes calls no setter. It reads the handlers as
// well, so a command bound or released later needs another pass to show it.
void TLmxFrameCommands::UpdateActions() {
  const TFrameCommandState state = State();
  for (const TFrameCommandRule& rule : FrameCommandRules()) {
    const TFrameCommandStatus status = FrameCommandStatus(rule.Rule, state);
    ui::TUiAction& action = frame_.Action(rule.Name);
    if (action.Visible() != status.Visible) action.SetVisible(status.Visible);
    // A command without its effect in this program stays disabled.
    const bool enabled = status.Enabled && static_cast<bool>(action.OnExecute);
    if (action.Enabled() != enabled) action.SetEnabled(enabled);
  }
  // The navigator's check mark follows the panel itself, so it is right after any pass, whichever
  // way the panel was shown or hidden.
  ui::TUiAction& toggle = frame_.Action("ActWindowProjectNavigatorToggle");
  if (toggle.Checked() != state.ProjectPanelVisible) toggle.SetChecked(state.ProjectPanelVisible);
}

void TLmxFrameCommands::Message(const std::string& text, const char* caption, ui::TMessageIcon icon) {
  prompts_.MessageBox(Text(text), Text(caption), ui::TMessageButtons::Ok, icon);
}

// ---- saving ------------------------------------------------------------------------------------

bool TLmxFrameCommands::SaveProject() {
  // No project counts as success, because nothing is left unsaved; callers such as AskSaveProject
  // read false as a reason to stop.
  TLmxProject* project = life_.Project();
  if (project == nullptr) return true;
  try {
    // The session's links as they stand now.
    if (const std::optional<std::u16string> links = life_.ProjectDb().GetLinks())
      project->LinkDefinitions = os::WideToAnsi(*links);
    project->SaveToFile();
  } catch (const std::exception& e) {
    // The failure is told to the user here, so callers only have to look at the result.
    Message(std::string("Die Projektdatei kann nicht gespeichert werden.") + "\r\n" + e.what(), "Fehler",
            ui::TMessageIcon::Error);
    return false;
  }
  // Reached only after the file was written. After a failed save the project stays modified, and
  // the question on closing comes again.
  frame_.ProjectWindow().Model().Modified = false;
  return true;
}

bool TLmxFrameCommands::SaveActive() {
  app::TLmxStandardForm* active = frame_.ActiveChild();
  bool saved = true;
  // A design window in front gets only its own save; the project file is written when there is
  // none. The configuration below is saved in both cases.
  if (active != nullptr && active->DesignView) active->Save();
  else saved = SaveProject();
  life_.SaveProjectConfiguration();
  return saved;
}

bool TLmxFrameCommands::SaveAll() {
  // Windows save before the project file is written, so whatever their saving changes in the
  // project still gets into the file.
  for (int i = 0; i < frame_.ChildCount(); ++i)
    if (app::TLmxStandardForm* child = frame_.Child(i); child != nullptr && child->IsModified()) child->Save();
  const bool saved = SaveProject();
  life_.SaveProjectConfiguration();
  return saved;
}

// True means that closing may go on. An unmodified project passes without a question, and a Yes
// whose save fails stops the close just as Cancel does.
bool TLmxFrameCommands::AskSaveProject() {
  if (life_.Project() == nullptr || !frame_.ProjectWindow().Modified()) return true;
  const ui::TModalResult answer =
      prompts_.MessageBox(Text("\xC4nderungen am Projekt speichern?"), Text("Best\xE4tigen"),
                          ui::TMessageButtons::YesNoCancel, ui::TMessageIcon::Question);
  if (answer == ui::TModalResult::Cancel) {
    // Tells the life cycle that the user stopped the close.
    life_.CloseCancelled = true;
    return false;
  }
  if (answer == ui::TModalResult::Yes) return SaveProject();
  // No gives the changes up: with the flag cleared, a second check in the same close does not ask
  // again.
  frame_.ProjectWindow().Model().Modified = false;
  return true;
}

// ---- compiling and testing ----------------------------------------------------------------------

bool TLmxFrameCommands::CompileApplication(bool force) {
  TLmxProject* project = life_.Project();
  if (project == nullptr) return false;
  const TCompilePlan plan = PlanCompile(*project, life_.ProgramFile(),
                                        [](const TLmxProjectForm& form) { return FormClassName(form); });
  scripting::TCvdMelloScripting& scripting = life_.Scripting();
  // The parts are registered afresh before the check for need, so the scripting session knows the
  // current modules even when nothing is compiled.
  scripting.ClearProgramParts();
  for (const TProgramPart& part : plan.Parts)
    scripting.AddProgramPart(os::EngineName(part.Table), part.ClassName, os::EngineName(part.File));
  // An up-to-date program counts as compiled, which lets TestApplication go straight on.
  if (!plan.Needed && !force) return true;
  if (scripting.DebugState() != scripting::TMelloDebugState::mdsNone) {
    if (prompts_.MessageBox(Text("Die Anwendung wird gerade debuggt. Wollen Sie das Debuggen stoppen?"),
                            QStringLiteral("Information"), ui::TMessageButtons::OkCancel,
                            ui::TMessageIcon::Information) == ui::TModalResult::Ok)
      scripting.DebugReset();
    return false;
  }
  // Open module and job windows hand their text to their files first.
  for (int i = 0; i < frame_.ChildCount(); ++i) {
    app::TLmxStandardForm* child = frame_.Child(i);
    if (child != nullptr && child->IsModified() &&
        (child->WindowKind == kWindowModule || child->WindowKind == kWindowJob ||
         child->WindowKind == kWindowFormModule))
      child->Save();
  }
  frame_.ClearHints();
  frame_.AddHint("Compiliervorgang gestartet");
  ui::TBusyCursor busy;
  // The loaded program is released before its file is compiled again, then the new one is loaded.
  // A failure leaves as an exception: the success hint is skipped and no program is loaded, and
  // the caller has to deal with it.
  scripting.UnloadProgram();
  scripting.CompileProgram(os::EngineName(plan.ProgramFile));
  scripting.LoadProgram(os::EngineName(plan.ProgramFile));
  frame_.AddHint("Compiliervorgang erfolgreich");
  return true;
}

void TLmxFrameCommands::TestApplication() {
  TLmxProject* project = life_.Project();
  if (project == nullptr) return;
  if (frame_.ProjectWindow().Modified()) {
    if (prompts_.MessageBox(
            Text("Um die Anwendung zu testen, muss das Projekt gespeichert werden. Jetzt speichern?"),
            Text("Best\xE4tigen"), ui::TMessageButtons::YesNo, ui::TMessageIcon::Question) == ui::TModalResult::Yes)
      SaveAll();
    return;
  }
  // A thrown compile error and a plain false end alike, in the one message below.
  bool compiled = false;
  try {
    compiled = CompileApplication(false);
  } catch (const std::exception&) {
    compiled = false;
  }
  if (!compiled) {
    Message("Die Anwendung kann nicht getestet werden!\r\nDie Module der Anwendung sind nicht vollst\xE4ndig "
            "\xFC" "bersetztbar.",
            "Fehler", ui::TMessageIcon::Error);
    return;
  }
  // Only atSDI gives the single window; any other application type runs with several.
  const int mode = project->ApplicationType == atSDI ? kSingleWindowMode : kMultiWindowMode;
  // The life cycle gets the new mode first, so it already holds while the frame switches. If the
  // frame refuses, it is put back to design mode.
  life_.Mode = static_cast<uint8_t>(mode);
  if (!frame_.SetMode(mode)) life_.Mode = kDesignMode;
}

void TLmxFrameCommands::CreateExecutable() {
  // The compile runs only when the project file was written, so it does not start from a project
  // that could not be saved.
  if (SaveAll()) CompileApplication(true);
}

// ---- running elements -----------------------------------------------------------------------------

void TLmxFrameCommands::RunElement(TLmxProjectElement& element, int mode, const std::string& outputFile,
                                   int outputFormat) {
  // Other kinds of element are ignored without a message.
  if (element.Kind() != kKindReport && element.Kind() != kKindJob) return;
  TElementRun run;
  run.Element = &element;
  // Mode 0 asks the user for the target; any other value is the target itself. An answer of ptNone
  // ends the run before it starts.
  run.Target = mode == 0 ? runner_->AskTarget(&element) : mode;
  if (run.Target == ptNone) return;
  run.Printer = Printer;
  run.OutputFile = outputFile;
  run.OutputFormat = outputFormat;
  // A named output file outranks the printer for a job: a printer target with "liste.txt" becomes
  // ptFile. Only the preview keeps its target, and reports are not redirected here.
  if (element.Kind() == kKindJob && !outputFile.empty() && run.Target != ptPreview) run.Target = ptFile;
  try {
    runner_->Run(run);
  } catch (const std::exception& e) {
    // A report's failure is told here; a job's goes on to the caller unchanged.
    if (element.Kind() != kKindReport) throw;
    Message(std::string("Fehler beim Ausf\xFChren des Berichts: \r\r") + e.what(), "Fehler", ui::TMessageIcon::Error);
  }
}

// ---- projects -----------------------------------------------------------------------------------------

bool TLmxFrameCommands::CloseForOpen() {
  // The flag goes up before the close and comes down only after it succeeded, so a close that is
  // refused or throws leaves it set.
  life_.CloseCancelled = true;
  if (!life_.CloseProject()) return false;
  life_.CloseCancelled = false;
  // A project closed in design mode is gone; the window shows none. (In a
  // user mode it stays loaded until another one opens.)
  if (life_.Project() == nullptr) frame_.ShowProject(nullptr, nullptr, {}, false);
  frame_.UpdateCaption();
  return true;
}

void TLmxFrameCommands::OpenChosen(const std::string& fileName) {
  // A refused close ends the command with the present project still in the frame.
  if (!CloseForOpen()) return;
  frame_.OpenProject(fileName, TSecretText(), 0);
}

void TLmxFrameCommands::OpenWithDialog(const QString& title, const QString& folder) {
  ui::TFileDialogSpec request;
  request.Title = title;
  request.InitialDir = folder;
  request.Filter = QStringLiteral("CorvoDB Studio Projekt (*.cvd)|*.cvd");
  const QStringList files = prompts_.OpenFiles(request, false);
  // An empty list means the dialog was cancelled. Nothing has been closed yet, so the open project
  // is not touched.
  if (files.isEmpty()) return;
  OpenChosen(Ansi(files.front()));
}

void TLmxFrameCommands::OpenProject() { OpenWithDialog(Text("Projekt \xF6" "ffnen"), QString()); }

void TLmxFrameCommands::OpenSampleProject() {
  OpenWithDialog(QStringLiteral("CorvoDB Studio Beispiel Projekt \u00f6ffnen"),
                 Text(SampleProjectFolder(DocumentsFolder, life_.ExecutableFolder)));
}

// The caption has the form HistoryItems gives it, such as "&1: C:/p/Lager.cvd", and the file name
// is taken back out of it. Changing the form there means changing the reading here.
void TLmxFrameCommands::ReopenProject(const std::string& caption) { OpenChosen(HistoryItemFile(caption)); }

void TLmxFrameCommands::NewProject() {
  // Both questions, the database and the file, come before the close, so cancelling either one
  // leaves the open project alone.
  const std::optional<TNewProjectDatabase> database = AskDatabaseType ? AskDatabaseType() : std::nullopt;
  if (!database) return;
  ui::TFileDialogSpec request;
  request.Title = QStringLiteral("Neues Projekt anlegen");
  request.Filter = QStringLiteral("CorvoDB Studio Project (*.cvd)|*.cvd");
  request.DefaultExt = QStringLiteral("cvd");
  const std::optional<QString> chosen = prompts_.SaveFile(request);
  if (!chosen) return;
  const std::string file = Ansi(*chosen);
  life_.CloseCancelled = true;
  // The name is copied now because the message below needs it after the close was tried, when the
  // project may be gone.
  const std::string current = life_.Project() ? life_.Project()->Name : std::string();
  if (!CloseForOpen()) {
    Message(Format1("Projekt  '%s' kann nicht geschlossen werden.", current), "Information",
            ui::TMessageIcon::Information);
    return;
  }
  std::string location;
  // For "C:/p/Lager.cvd", with the folder "C:/p", kind 0 gives "C:/p/" and kind 1 gives
  // "C:/p/Lager.cvdd". An existing database keeps the location as typed.
  switch (database->Kind) {
    case 0: location = FolderOf(file) + "/"; break;
    case 1: location = FolderOf(file) + "/" + BaseName(file) + ".cvdd"; break;
    default: location = database->Location; break;
  }
  bool created = false;
  try {
    // The last argument is false only for an existing database. A thrown error and a false result
    // lead to the same message.
    created = life_.CreateProject(file, location, database->Kind != 2);
  } catch (const std::exception&) {
    created = false;
  }
  if (!created) {
    Message(Format1("Projekt '%s' kann nicht erzeugt werden.", file), "Information", ui::TMessageIcon::Information);
    return;
  }
  // Creating and opening are separate steps: the new project is opened from its file like any
  // other.
  frame_.OpenProject(file, TSecretText(), 0);
}

void TLmxFrameCommands::DesignSelected() {
  TProjectTreeNode* node = frame_.ProjectWindow().Model().Selected();
  // Without a selection the kind is -1, which matches no window kind, so the command ends in the
  // exception below with an empty name.
  const int kind = node == nullptr ? -1 : node->Kind;
  const bool hasWindow = kind == kWindowDataModel || kind == kWindowTable || kind == kWindowForm ||
                         kind == kWindowModule || kind == kWindowJob || kind == kWindowReport ||
                         kind == kWindowFormModule;
  const std::string name = node == nullptr ? std::string() : frame_.ProjectWindow().Model().GetNodeCompleteName(node);
  if (!hasWindow) throw std::runtime_error(Format1("Element \"%s\" of required type not found.", name));
  frame_.ElementWindows().OpenOrActivate(name, kind, true);
}

void TLmxFrameCommands::RunModuleProcedure(TLmxProjectModule& element) {
  TLmxProjectForm* form = element.OwningForm;
  // A form with the fuFormContext option runs its procedures only while its window is open, so the
  // user is asked to open it first.
  if (form != nullptr && form->Has(fuFormContext)) {
    const QString name = Text(form->GetCompleteName());
    if (frame_.FindChildWindow(name, kWindowForm, false) == nullptr) {
      if (prompts_.MessageBox(
              Text(Format1("Makros aus Formularmodulen mit der Option FormularbezogeneMakros k\xF6nnen nur bei "
                           "ge\xF6" "ffnetem Formular ausgef\xFChrt werden.\r\nSoll das Formular '%s' jetzt "
                           "ge\xF6" "ffnet werden?",
                           form->Name)),
              Text("Best\xE4tigen"), ui::TMessageButtons::YesNo, ui::TMessageIcon::Question) != ui::TModalResult::Yes)
        return;
      frame_.OpenFormElement(*form);
      // The window is looked for again after opening, because only its presence shows that the
      // form really opened.
      if (frame_.FindChildWindow(name, kWindowForm, false) == nullptr) {
        Message("F\xFCr diese Aktion steht das ben\xF6tigte Datenfenster nicht zur Verf\xFCgung", "Information",
                ui::TMessageIcon::Information);
        return;
      }
    }
  }
  // The module belongs to this local owner and goes when the method returns, so choosing and
  // starting the procedure both have to happen within it.
  db::TComponent owner;
  scripting::TCvdMelloModule& module = owner.Own(std::make_unique<scripting::TCvdMelloModule>(&owner));
  module.FileName = os::EngineName(element.FileName);
  module.Scripting = &life_.Scripting();
  module.DatabaseName = life_.ProjectDb().DatabaseName();
  // A form's module works on the table of its form's family; any other module uses its own family,
  // and may have none.
  const TLmxProjectFamily* family = form != nullptr ? form->Family() : element.Family();
  // The procedure works on the table when it is open (design mode leaves
  // the project's tables closed).
  if (data::TCvdTable* table = TableOf(life_, family); table != nullptr && table->Active()) {
    module.PrimaryTable = table;
    module.AddCursorHandle(static_cast<int16_t>(table->CursorHandle));
  }
  // Only a form's module is turned away here when it is empty; other modules go on to the choice
  // of a procedure.
  if (form != nullptr && module.GetProcedureCount() <= 0) {
    Message(Format1("Im Modul zu Formular \"%s\" sind noch keine Prozeduren enthalten.", form->Name), "Information",
            ui::TMessageIcon::Information);
    return;
  }
  // Design mode offers the chosen procedure's run under the debugger too.
  const std::optional<TChosenProcedure> chosen = ChooseModuleProcedure(module, frame_.Mode == 0, &frame_);
  if (!chosen) return;
  try {
    // The plain run hands family and form to RunMacro. The debugger's run takes neither, so the
    // units visible from them are set on the scripting session just before it.
    if (!chosen->Debug) {
      frame_.ElementWindows().RunMacro(module, family, form, false, false, "", chosen->Name);
      return;
    }
    if (TLmxProject* project = life_.Project())
      life_.Scripting().UseUnits(VisibleModules(*project, family, form, false));
    frame_.SourceWindows().Debugger().DebugRun(module, chosen->Name, "");
  } catch (const std::exception& e) {
    // A failed run is told; the command goes on as before.
    Message(std::string("Beim Ausf\xFChren des Makros ist ein Fehler aufgetreten:\r\n") + e.what() + ".", "Fehler",
            ui::TMessageIcon::Error);
  }
}

void TLmxFrameCommands::TestForm(TLmxProjectForm& form, app::TLmxStandardForm* editor) {
  // The test opens the form anew, so unsaved input in the editor has to be saved first; declining
  // ends the test.
  if (editor != nullptr && editor->IsModified()) {
    if (prompts_.MessageBox(Text("Formular muss vor dem Testen gespeichert werden. Speichern?"),
                            Text("Best\xE4tigen"), ui::TMessageButtons::YesNo,
                            ui::TMessageIcon::Question) != ui::TModalResult::Yes)
      return;
    editor->Save();
  }
  const QString name = Text(form.GetCompleteName());
  if (app::TLmxStandardForm* open = frame_.FindChildWindow(name, kWindowForm, false)) {
    // A window that refuses to close ends the test, or the old window would be found in place of a
    // fresh one.
    if (!frame_.CloseChild(*open)) return;
    // The closed window goes before the new one is looked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  // Opening can give no window; then there is nothing to bring to the front.
  if (window::TLmxDataWindow* opened = frame_.OpenFormElement(form)) frame_.ActivateChild(*opened);
}

// ---- help, information and the user mode's tables ---------------------------------------------------------

void TLmxFrameCommands::Help() {
  const TLmxProject* project = life_.Project();
  std::string word;
  app::TLmxStandardForm* active = frame_.ActiveChild();
  // A keyword is looked up only in design mode with a source window in front, and only when
  // someone has set EditorWordAtCursor; otherwise the word stays empty.
  if (frame_.Mode == 0 && active != nullptr &&
      (active->WindowKind == kWindowModule || active->WindowKind == kWindowJob ||
       active->WindowKind == kWindowFormModule) &&
      EditorWordAtCursor)
    word = EditorWordAtCursor();
  std::string form;
  if (auto* data = dynamic_cast<window::TLmxDataWindow*>(active); data != nullptr && !data->DesignView) {
    const std::string complete = Ansi(data->ElementName);
    const size_t dot = complete.find('.');
    // The part after the first dot is the form: "Kunden.Liste" gives "Liste". A name without a dot
    // is used whole.
    form = dot == std::string::npos ? complete : complete.substr(dot + 1);
  }
  // Mode, help level, word and form together decide what is shown; without a project the level
  // counts as 0.
  const THelpChoice choice = ChooseHelp(frame_.Mode, project ? project->HelpLevel : 0, word, form);
  switch (choice.Kind) {
    case THelpKind::None: break;
    case THelpKind::Contents: frame_.HelpRouter().ShowContents(); break;
    case THelpKind::Keyword:
    case THelpKind::Topic: frame_.HelpRouter().ShowTopic(choice.Text); break;
  }
}

void TLmxFrameCommands::ShowAbout() {
  const TLmxProject* project = life_.Project();
  // The studio's own information appears in design mode and whenever no project is loaded; a user
  // mode shows the project's text.
  if (frame_.Mode == 0 || project == nullptr) {
    ShowEnvironmentInfo(frame_.Shell(), kStudioName, &frame_);
    return;
  }
  const TAboutText about = UserModeAbout(*project);
  prompts_.MessageBox(Text(about.Text), Text(about.Caption), ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
}

void TLmxFrameCommands::OpenUserTable(int tag, const std::string& caption) {
  TLmxProject* project = life_.Project();
  TLmxProjectForm* form = project == nullptr ? nullptr : FindUserTableForm(*project, tag, caption);
  if (form == nullptr) {
    std::string name;
    // The menu caption's accelerator mark is dropped for the message, so "&Kunden" is reported as
    // "Kunden".
    for (char c : caption)
      if (c != '&') name += c;
    Message(Format1("Formular \"%s\" nicht gefunden", name), "Information", ui::TMessageIcon::Information);
    return;
  }
  // The table's other form windows go first.
  const TLmxProjectFamily* family = form->Family();
  // Counted downwards, because closing a window can shorten the list and move the later ones
  // forward.
  for (int i = frame_.ChildCount() - 1; i >= 0; --i) {
    auto* data = dynamic_cast<window::TLmxDataWindow*>(frame_.Child(i));
    if (data == nullptr) continue;
    TLmxProjectForm* open = FindFormElement(*project, Ansi(data->ElementName));
    // The wanted form's own window is spared, as are windows of other families.
    if (open != nullptr && open != form && open->Family() == family) frame_.CloseChild(*data);
  }
  frame_.OpenFormElement(*form);
}

std::vector<ui::TMenuItem> TLmxFrameCommands::UserTableItems() {
  std::vector<ui::TMenuItem> items;
  // Deletes the actions of the last build of this group. Items handed out then point to them, so
  // they must no longer be used once this runs.
  std::erase_if(itemActions_, [](const auto& a) { return a->GroupIndex == 1; });
  const TLmxProject* project = life_.Project();
  if (project == nullptr) return items;
  for (const TUserTableItem& entry : UserTableMenuItems(*project)) {
    auto action = std::make_unique<ui::TUiAction>();
    action->GroupIndex = 1;
    action->Tag = entry.Tag;
    action->SetCaption(Text(entry.Caption));
    // Tag and caption are copied into the handler; entry ends with its turn of the loop.
    action->OnExecute = [this, tag = entry.Tag, caption = entry.Caption](ui::TUiAction&) {
      OpenUserTable(tag, caption);
    };
    ui::TMenuItem item;
    item.Caption = action->Caption();
    item.Tag = entry.Tag;
    item.Action = action.get();
    items.push_back(item);
    // Moving the owning pointer leaves the action where it is, so the address already stored in
    // the item stays valid.
    itemActions_.push_back(std::move(action));
  }
  return items;
}

std::vector<ui::TMenuItem> TLmxFrameCommands::HistoryItems() {
  std::vector<ui::TMenuItem> items;
  std::erase_if(itemActions_, [](const auto& a) { return a->GroupIndex == 2; });
  for (size_t i = 0; i < History.size(); ++i) {
    // Counts from 1, giving "&1: " and the path for the head of the list. The same text goes to
    // ReopenProject, which finds the file by it.
    const std::string caption = "&" + std::to_string(i + 1) + ": " + History[i];
    auto action = std::make_unique<ui::TUiAction>();
    action->GroupIndex = 2;
    action->SetCaption(Text(caption));
    action->OnExecute = [this, caption](ui::TUiAction&) { ReopenProject(caption); };
    ui::TMenuItem item;
    item.Caption = action->Caption();
    item.Action = action.get();
    items.push_back(item);
    itemActions_.push_back(std::move(action));
  }
  return items;
}

std::vector<ui::TMenuItem> TLmxFrameCommands::WindowItems() {
  std::vector<ui::TMenuItem> items;
  // Only group 3 goes, so the user table and history items stay valid while the window list is
  // rebuilt.
  std::erase_if(itemActions_, [](const auto& a) { return a->GroupIndex == 3; });
  app::TLmxStandardForm* active = frame_.ActiveChild();
  for (int i = 0; i < frame_.ChildCount(); ++i) {
    app::TLmxStandardForm* child = frame_.Child(i);
    if (child == nullptr) continue;
    auto action = std::make_unique<ui::TUiAction>();
    action->GroupIndex = 3;
    // The title is filled in last, so a "%1" inside a window's title is not taken for a place to
    // fill.
    action->SetCaption(QStringLiteral("&%1 %2").arg(i + 1).arg(child->windowTitle()));
    // Qt ignores a check on an action that is not checkable, so this comes before SetChecked.
    action->QtAction()->setCheckable(true);
    action->SetChecked(child == active);
    // The window may be destroyed while its item still exists; the QPointer is null then, and the
    // item does nothing.
    action->OnExecute = [this, window = QPointer<app::TLmxStandardForm>(child)](ui::TUiAction&) {
      if (window) frame_.ActivateChild(*window);
    };
    ui::TMenuItem item;
    item.Caption = action->Caption();
    item.Action = action.get();
    items.push_back(item);
    itemActions_.push_back(std::move(action));
  }
  return items;
}

}  // namespace cvd::shell
