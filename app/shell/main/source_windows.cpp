/*
 * Creates and owns the editor windows for modules, form modules and jobs, and acts for the frame
 * when the debugger wants something shown. Make finds the project element by name, lets a builder
 * load and wire the form, then stores it in windows_ under a new id; the form's close and
 * destroyed notices come back through that id. Commands start from the active child, which Active
 * turns into its entry, and debug runs use runModule_ rather than a window's own module. Debugger
 * callbacks and search hits know a file instead of an id, so they match windows and elements by
 * file name. Names and script text are held as ANSI bytes and converted where they meet Qt.
 */
#include "app/shell/main/source_windows.h"

#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <utility>

#include "app/source/error_dialog.h"
#include "app/source/job_form.h"
#include "app/source/module_form.h"
#include "app/source/source_editor.h"
#include "app/shell/debug/evaluate_dialog.h"
#include "app/dialogs/project_search_dialog.h"
#include "app/shell/frame/frame.h"
#include "data/components/table.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/application.h"

namespace cvd::shell {
namespace {

// The detour over UTF-16 decodes the ANSI code page properly; QString's implicit conversion would
// read the bytes as UTF-8 and spoil umlauts.
QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }
std::string ToAnsi(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

// The size test must come first, because this form of std::equal reads as many bytes of b as a
// has. The unsigned char parameters keep std::tolower defined for bytes from 0x80 up.
bool Same(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Both separators count, since native and engine names are compared with each other:
// "C:\proj\Main.x" and "/proj/Main.x" both give "Main.x". A path that ends in a separator gives an
// empty name.
std::string NamePart(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The slice of time the paused debugger gives the frame's messages per pass.
constexpr int kMessageSliceMs = 50;

// A null window passes through both casts and gives null, so callers can hand over the result of a
// failed lookup and test the editor alone.
design::TSourceEditorFrm* EditorOf(app::TLmxStandardForm* window) {
  if (auto* module = dynamic_cast<design::TLmxModuleForm*>(window)) return module->SourceEditor;
  if (auto* job = dynamic_cast<design::TLmxJobForm*>(window)) return job->Editor;
  return nullptr;
}

// The module, job or form module element whose file is File (its name
// part, letter case ignored), with the kind of the window that shows it.
const TLmxProjectElement* ElementOfFile(const TLmxProject& project, const std::string& file, int& kind) {
  // The first match in family order wins, and folders play no part in the comparison. The output
  // kind is written on a match alone, so callers set it beforehand.
  for (size_t i = 0; i < project.FamilyCount(); ++i) {
    const TLmxProjectFamily& family = *project.GetFamily(i);
    for (size_t j = 0; j < family.ElementCount(); ++j) {
      const TLmxProjectElement* e = family.GetElement(j);
      if (e->Kind() == kKindModule && Same(NamePart(e->FileName), NamePart(file))) {
        kind = kWindowModule;
        return e;
      }
      if (e->Kind() == kKindJob && Same(NamePart(e->FileName), NamePart(file))) {
        kind = kWindowJob;
        return e;
      }
      // A form's module is not in the family's element list and is reached through its form.
      // HasModule is asked before Module is touched, and the answer is the module, not the form.
      if (e->Kind() == kKindForm && static_cast<const TLmxProjectForm*>(e)->HasModule()) {
        const TLmxProjectModule& m = static_cast<const TLmxProjectForm*>(e)->Module();
        if (Same(NamePart(m.FileName), NamePart(file))) {
          kind = kWindowFormModule;
          return &m;
        }
      }
    }
  }
  return nullptr;
}

}  // namespace

// The source editor of the window a search hit opened, as the search
// dialog selects the hit in it.
class TSearchHitEditor : public ISourceEditor {
 public:
  // The search dialog can keep this object after the user has closed the window. The QPointer
  // members turn null then, which the methods test before each use.
  TSearchHitEditor(TLmxFrame& frame, app::TLmxStandardForm& window, design::TSourceEditorFrm& editor)
      : frame_(frame), window_(&window), editor_(&editor) {}

  // Line is a 0-based block number; one outside the text selects nothing. A block's length counts
  // its closing separator, hence the - 1. For "abc" at position 10 (length 4), column 1 and length
  // 9 give the start 11 and the end min(20, 13) = 13, so "bc" is selected and the next line stays
  // out.
  void SelectText(int line, int column, int length) override {
    if (!editor_) return;
    ui::TCodeEdit& edit = *editor_->MemoEditor;
    const QTextBlock block = edit.document()->findBlockByNumber(line);
    if (!block.isValid()) return;
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + std::min(column, block.length() - 1));
    // The first setPosition moved anchor and caret together; KeepAnchor now moves the caret alone,
    // which makes the selection.
    cursor.setPosition(std::min(cursor.position() + length, block.position() + block.length() - 1),
                       QTextCursor::KeepAnchor);
    edit.setTextCursor(cursor);
    edit.centerCursor();
  }
  void BringToFront() override {
    frame_.raise();
    frame_.activateWindow();
    if (window_) frame_.ActivateChild(*window_);
    if (editor_) editor_->MemoEditor->setFocus();
  }

 private:
  TLmxFrame& frame_;
  QPointer<app::TLmxStandardForm> window_;
  QPointer<design::TSourceEditorFrm> editor_;
};

// For every kind but a job, plain modules and the modules inside forms are both accepted, and the
// first with the name wins. The result points into the project, which keeps ownership, so it must
// not be held beyond the project's life.
TLmxProjectElement* FindSourceElement(const TLmxProject& project, const std::string& name, int kind) {
  for (size_t i = 0; i < project.FamilyCount(); ++i) {
    const TLmxProjectFamily& family = *project.GetFamily(i);
    for (size_t j = 0; j < family.ElementCount(); ++j) {
      TLmxProjectElement* element = family.GetElement(j);
      const bool wanted = kind == kWindowJob ? element->Kind() == kKindJob : element->Kind() == kKindModule;
      if (wanted && Same(element->GetCompleteName(), name)) return element;
      if (kind == kWindowJob || element->Kind() != kKindForm) continue;
      auto* form = static_cast<TLmxProjectForm*>(element);
      if (form->HasModule() && Same(form->Module().GetCompleteName(), name)) return &form->Module();
    }
  }
  return nullptr;
}

std::string ProcedureAtLine(const std::vector<std::string>& lines, int line) {
  for (int i = std::min(line, static_cast<int>(lines.size()) - 1); i >= 0; --i) {
    std::string text = lines[static_cast<size_t>(i)];
    // On a blank line the search returns npos, so erase empties the string and the length test
    // below passes on to the line above.
    text.erase(0, text.find_first_not_of(" \t"));
    // The 10 characters include the blank after the keyword, so a longer word such as "procedures"
    // is not taken for it.
    if (text.size() < 10 || !Same(text.substr(0, 10), "procedure ")) continue;
    size_t start = text.find_first_not_of(" \t", 10);
    // A heading without a name ends the search with an empty answer; the procedure further up is
    // not taken instead.
    if (start == std::string::npos) return {};
    size_t end = start;
    // Bytes from 0x80 up count as letters, because umlauts are single bytes there in ANSI text:
    // "procedure Prüfen(a)" gives "Prüfen", not "Pr".
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_' ||
                                 static_cast<unsigned char>(text[end]) >= 0x80))
      ++end;
    return text.substr(start, end - start);
  }
  return {};
}

TLmxSourceWindows::TLmxSourceWindows(TLmxFrame& frame, TLmxProjectLifecycle& life, ui::IPromptService& prompts)
    : frame_(frame), life_(life), prompts_(prompts) {
  // Made before the actions are bound and the signal is connected, as all those handlers
  // dereference debugger_.
  debugger_ = std::make_unique<TLmxDebugger>(life_.Scripting(), *this);
  struct TBinding {
    const char* Action;
    void (TLmxDebugger::*Command)();
  };
  for (const TBinding& b : {TBinding{"ActDebugStepOver", &TLmxDebugger::StepOver},
                            TBinding{"ActDebugTraceInto", &TLmxDebugger::TraceInto},
                            TBinding{"ActDebugPause", &TLmxDebugger::Pause},
                            TBinding{"ActDebugReset", &TLmxDebugger::Reset},
                            TBinding{"ActDebugEvaluate", &TLmxDebugger::Evaluate},
                            TBinding{"ActDebugContinue", &TLmxDebugger::Continue}}) {
    ui::TUiAction& action = frame_.Action(b.Action);
    // The member pointer is copied into the handler, because the list of bindings is gone once the
    // loop ends.
    action.OnExecute = [this, command = b.Command](ui::TUiAction&) { ((*debugger_).*command)(); };
  }
  // Also when the last child goes and none is active: the change is taken
  // up once the area settled on its new active child.
  activation_ = QObject::connect(&frame_.MdiHost(), &QMdiArea::subWindowActivated, activationContext_.get(),
                                 [this](QMdiSubWindow*) { debugger_->UpdateDebugCommands(); }, Qt::QueuedConnection);
  // The signal reports later changes of the active child; the state the commands start with has to
  // be set here.
  debugger_->UpdateDebugCommands();
}

// The frame must still be alive here, as its actions are reset through frame_. The signal is cut
// before the windows go, since each one that goes can change the active child. Updates already
// queued die with activationContext_, which is declared after debugger_ and so destroyed before
// it.
TLmxSourceWindows::~TLmxSourceWindows() {
  QObject::disconnect(activation_);
  search_.reset();
  // The same six names as in the constructor: an action left bound would call into a destroyed
  // object.
  for (const char* name :
       {"ActDebugStepOver", "ActDebugTraceInto", "ActDebugPause", "ActDebugReset", "ActDebugEvaluate", "ActDebugContinue"})
    frame_.Action(name).OnExecute = nullptr;
  // A deleted window takes itself out of windows_ (its destroyed
  // signal): the loop walks a list of its own.
  std::map<int32_t, TOpen> windows = std::exchange(windows_, {});
  for (auto& [id, open] : windows) open.Window.reset();
}

int TLmxSourceWindows::Run(QDialog& dialog) { return RunDialog ? RunDialog(dialog) : dialog.exec(); }

// Make does not ask this itself and builds a module window for each kind that is not a job, so the
// caller has to ask first.
bool TLmxSourceWindows::CanMake(int kind, bool design) const {
  return kind == kWindowModule || kind == kWindowFormModule || (kind == kWindowJob && design);
}

// The element is looked up before anything is built, so a missing project or name throws with no
// window to undo.
int32_t TLmxSourceWindows::Make(int kind, const std::string& name, bool design, const std::string& caption) {
  TLmxProject* project = life_.Project();
  TLmxProjectElement* element = project == nullptr ? nullptr : FindSourceElement(*project, name, kind);
  if (element == nullptr) throw std::runtime_error("Projektknoten kann nicht gefunden werden");
  app::TLmxStandardForm* window = nullptr;
  if (kind == kWindowJob)
    window = MakeJobWindow(*element);
  else
    window = MakeModuleWindow(*element);
  window->WindowKind = kind;
  window->ElementName = FromAnsi(name);
  window->DesignView = design;
  window->setWindowTitle(FromAnsi(caption));
  // Ids count upwards and are not given out again, so a late destroyed signal of an old window
  // cannot erase the entry of a newer one.
  const int32_t id = nextId_++;
  // Ownership passes to windows_ here; the builders return a released pointer that nothing else
  // deletes.
  windows_[id] = TOpen{app::TQtOwner<app::TLmxStandardForm>(window), kind, name, element->FileName};
  window->OnClose = [this, id](app::TCloseAction&) { Closing(id); };
  // The entry goes with the window even when Qt deletes it and not Free. The signal comes during
  // the base class's destruction, so the handler uses the id and leaves the form alone.
  QObject::connect(window, &QObject::destroyed, &frame_, [this, id] { windows_.erase(id); });
  return id;
}

// The unique_ptr holds the form until the last line, so an exception on the way, such as from
// loading the file, deletes the half-made form. File, session, family table and project tables are
// set before Load runs.
design::TLmxModuleForm* TLmxSourceWindows::MakeModuleWindow(TLmxProjectElement& element) {
  auto form = std::make_unique<design::TLmxModuleForm>(prompts_);
  form->ModuleName = FromAnsi(NamePart(element.FileName));
  form->SetFileName(element.FileName);
  form->SetScripting(&life_.Scripting());
  form->CvdMelloModule->DatabaseName = life_.ProjectDb().DatabaseName();
  if (const TLmxProjectFamily* family = element.Family())
    form->SetDataSet(life_.CreateFamilyTable(*form->CvdMelloModule, *family));
  form->SetTables(life_.ProjectTables());
  form->Load();
  // The module API knows the file by its engine name.
  form->CvdMelloModule->FileName = os::EngineName(form->FileName);
  const TSettingsFont& font = frame_.Settings.EditorFont;
  QFont editorFont(FromAnsi(font.Name));
  // Qt accepts point sizes above zero only, so an unset or damaged setting becomes 1.
  editorFont.setPointSize(std::max(font.Size, 1));
  form->SourceEditor->MemoEditor->setFont(editorFont);
  // The setting counts characters while Qt wants pixels: a tab width of 4 with blanks 7 pixels
  // wide gives 28.
  form->SourceEditor->MemoEditor->setTabStopDistance(frame_.Settings.TabWidth *
                                                     QFontMetricsF(editorFont).horizontalAdvance(u' '));
  form->SourceEditor->OnExpressionAssistant = ExpressionAssistant;
  form->SourceEditor->OnOptionsChanged = [this, editor = form->SourceEditor](QObject*) { KeepEditorOptions(*editor); };
  // Compiling one module is the whole application's: the frame answers
  // success and compiles nothing.
  form->OnCompile = [](QObject*, bool& success) { success = true; };
  design::TLmxModuleForm* raw = form.get();
  // F9: a paused run goes on; otherwise the procedure dialog chooses what
  // of the module runs, plainly or under the debugger.
  form->OnRunProcedure = [this, raw](QObject*) {
    frame_.ActivateChild(*raw);
    if (debugger_->State() != scripting::TMelloDebugState::mdsNone || !OnRunModuleProcedure) {
      debugger_->Run();
      return;
    }
    // The id is looked up when the command runs, as Make gives it after this handler is made. The
    // test for 0 must precede windows_[id], which would otherwise add an empty entry.
    const int32_t id = IdOf(raw);
    TLmxProject* project = life_.Project();
    TLmxProjectElement* element =
        project == nullptr || id == 0 ? nullptr : FindSourceElement(*project, windows_[id].Name, windows_[id].Kind);
    if (element != nullptr && element->Kind() == kKindModule)
      OnRunModuleProcedure(static_cast<TLmxProjectModule&>(*element));
  };
  form->OnSearchInProject = [this] { ShowProjectSearch(); };
  return form.release();
}

// Differs from the module window in its table, which is opened here and handed over after Load. As
// there, the unique_ptr deletes the form if a step throws.
design::TLmxJobForm* TLmxSourceWindows::MakeJobWindow(TLmxProjectElement& element) {
  auto form = std::make_unique<design::TLmxJobForm>(prompts_);
  form->SetFileName(element.FileName);
  form->SetTables(life_.ProjectTables());
  form->SetScripting(&life_.Scripting());
  form->CvdMelloModule->DatabaseName = life_.ProjectDb().DatabaseName();
  form->Load();
  form->CvdMelloModule->FileName = os::EngineName(form->FileName);
  form->JobFontName = frame_.Settings.JobFont.Name;
  form->JobFontSize = frame_.Settings.JobFont.Size;
  const TSettingsFont& font = frame_.Settings.EditorFont;
  QFont editorFont(FromAnsi(font.Name));
  editorFont.setPointSize(std::max(font.Size, 1));
  form->Editor->MemoEditor->setFont(editorFont);
  form->Editor->OnExpressionAssistant = ExpressionAssistant;
  form->Editor->OnOptionsChanged = [this, editor = form->Editor](QObject*) { KeepEditorOptions(*editor); };
  design::TLmxJobForm* raw = form.get();
  form->OnJobFontChanged = [this, raw](QObject*) {
    frame_.Settings.JobFont = {raw->JobFontName, raw->JobFontSize};
  };
  if (const TLmxProjectFamily* family = element.Family()) {
    auto table = life_.CreateFamilyTable(*form->CvdMelloModule, *family);
    table->Open();
    form->SetDataSet(std::move(table));
  }
  form->OnCompile = [](QObject*, bool& success) { success = true; };
  form->OnSearchInProject = [this] { ShowProjectSearch(); };
  // The run handler keeps a bare pointer to the element, so the element has to live as long as the
  // window can start a run.
  TLmxProjectElement* job = &element;
  form->OnRunJob = [this, job, raw](QObject*, bool debug, bool preview) {
    // A job runs from its file: the window's text goes there first, so
    // that the preview and the debugger's lines are what the author sees,
    // as a later run's are.
    if (raw->IsModified()) raw->Save();
    if (debug) {
      debugger_->DebugJob(RunModule(*job, raw->FileName));
      return;
    }
    if (OnRunJob) OnRunJob(*job, preview);
  };
  return form.release();
}

void TLmxSourceWindows::KeepEditorOptions(design::TSourceEditorFrm& editor) {
  // The options chosen in one editor are the settings' editor font and tab
  // width, which the next window opens with and the settings file keeps.
  const QFont font = editor.MemoEditor->font();
  // pointSize is -1 for a font sized in pixels; the size in the settings then stays as it was.
  frame_.Settings.EditorFont = {ToAnsi(font.family()), font.pointSize() > 0 ? font.pointSize() : frame_.Settings.EditorFont.Size};
  const qreal space = QFontMetricsF(font).horizontalAdvance(u' ');
  // Reverses the sum in MakeModuleWindow, with 0.5 added to round: 27.6 pixels at 7 per blank is
  // 3.94, stored as 4 and not cut to 3. A blank of no width would divide by zero, so the old tab
  // width stays.
  if (space > 0) frame_.Settings.TabWidth = static_cast<int>(editor.MemoEditor->tabStopDistance() / space + 0.5);
}

// Each call replaces runModule_ and destroys the one before, so a reference from an earlier call
// must no longer be used. A window's own module would go with its window in the middle of a run.
scripting::TCvdMelloModule& TLmxSourceWindows::RunModule(const TLmxProjectElement& element, const std::string& file) {
  runModule_ = std::make_unique<scripting::TCvdMelloModule>();
  runModule_->Scripting = &life_.Scripting();
  runModule_->DatabaseName = life_.ProjectDb().DatabaseName();
  runModule_->FileName = os::EngineName(file);
  if (const TLmxProjectFamily* family = element.Family())
    if (data::TCvdTable* table = life_.FindProjectTable(family->Name); table && table->Active()) {
      // Reached with an open table only, since the cursor handle is read from it. An element
      // without a family, or whose table is closed, runs without a primary table.
      runModule_->PrimaryTable = table;
      runModule_->AddCursorHandle(static_cast<int16_t>(table->CursorHandle));
    }
  return *runModule_;
}

// Unknown ids give null, and so does the 0 that IdOf answers for a foreign window, as ids start at
// kFirstId.
app::TLmxStandardForm* TLmxSourceWindows::Window(int32_t id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.Window.get();
}

// The null test is needed because an entry whose window has already gone compares equal to null
// and would be reported as a match.
int32_t TLmxSourceWindows::IdOf(const app::TLmxStandardForm* window) const {
  for (const auto& [id, open] : windows_)
    if (window != nullptr && open.Window == window) return id;
  return 0;
}

void TLmxSourceWindows::Free(int32_t id) {
  // Its goodbye erases the entry, which stays while the window goes.
  if (const auto it = windows_.find(id); it != windows_.end()) it->second.Window.reset();
  // Erased by id and not by the iterator, which the destroyed handler has made invalid if it ran.
  // Erasing an id that is gone does nothing.
  windows_.erase(id);
}

// The map is ordered by id, so the children come in the order they were made. An entry whose
// window is already gone is left out.
std::vector<TLmxChildRef> TLmxSourceWindows::Children() const {
  std::vector<TLmxChildRef> children;
  for (const auto& [id, open] : windows_)
    if (open.Window) children.push_back({id, open.Kind, open.Name, open.Window->DesignView});
  return children;
}

// The caller changes the returned lines in place and then calls ModuleEdited with the same id. All
// windows share this one buffer, so a call for another window in between replaces the text that
// would be written back.
std::vector<std::string>* TLmxSourceWindows::ModuleLines(int32_t id) {
  auto* form = dynamic_cast<design::TLmxModuleForm*>(Window(id));
  if (form == nullptr) return nullptr;
  lines_.clear();
  for (const std::string& line : form->SourceEditor->Lines()) lines_.push_back(os::Utf8ToAnsi(line));
  return &lines_;
}

// Writes back whatever lines_ holds, so ModuleLines must have filled it for this id.
void TLmxSourceWindows::ModuleEdited(int32_t id, int line) {
  auto* form = dynamic_cast<design::TLmxModuleForm*>(Window(id));
  if (form == nullptr) return;
  QStringList text;
  for (const std::string& l : lines_) text << FromAnsi(l);
  ui::TCodeEdit& edit = *form->SourceEditor->MemoEditor;
  edit.setPlainText(text.join(QLatin1Char('\n')));
  // Set after the text, because replacing the whole document puts the caret back to its start.
  edit.setTextCursor(QTextCursor(edit.document()->findBlockByNumber(line)));
  form->SourceEditor->SetModified(true);
}

// Runs while the window is still there, so the entry still tells its file, which is how the
// debugger knows the window.
void TLmxSourceWindows::Closing(int32_t id) {
  const auto it = windows_.find(id);
  if (it == windows_.end()) return;
  debugger_->SourceWindowClosing(it->second.File);
}

// Null when no child is active or the active one was not made here, such as a data window. The
// pointer stays good while other windows come and go, but not once its own entry is erased.
TLmxSourceWindows::TOpen* TLmxSourceWindows::Active() {
  app::TLmxStandardForm* active = frame_.ActiveChild();
  const int32_t id = IdOf(active);
  return id == 0 ? nullptr : &windows_[id];
}

// ---- the project search ---------------------------------------------------------------------

TLmxProjectSearchDialog* TLmxSourceWindows::ShowProjectSearch() {
  const TLmxProject* project = life_.Project();
  if (project == nullptr) return nullptr;
  // The dialog is kept and shown again until ProjectChanged drops it, as it is built on a
  // reference to this project.
  if (!search_) {
    search_.reset(new TLmxProjectSearchDialog(*project, prompts_, &frame_));
    search_->OnOpenSourceFile = [this](TLmxProjectSearchDialog&, const std::string& file) -> ISourceEditor* {
      const TLmxProject* open = life_.Project();
      int kind = kWindowModule;
      const TLmxProjectElement* element = open == nullptr ? nullptr : ElementOfFile(*open, file, kind);
      if (element == nullptr || Elements == nullptr) return nullptr;
      app::TLmxStandardForm* window = Window(Elements->OpenOrActivate(element->GetCompleteName(), kind, true));
      design::TSourceEditorFrm* editor = EditorOf(window);
      if (editor == nullptr) return nullptr;
      // Each hit replaces the editor object, so the pointer handed to the dialog holds until the
      // next hit or a change of project.
      hitEditor_ = std::make_unique<TSearchHitEditor>(frame_, *window, *editor);
      return hitEditor_.get();
    };
  }
  search_->show();
  search_->raise();
  search_->activateWindow();
  return search_.get();
}

void TLmxSourceWindows::ProjectChanged() {
  hitEditor_.reset();
  search_.reset();
}

// ---- the debugger's host -----------------------------------------------------------------

void TLmxSourceWindows::SetDebuggerActive(bool active) {
  QTabWidget& pages = frame_.DebuggerPageControl();
  const int locals = pages.indexOf(&frame_.LocalVariablesListView());
  pages.setTabVisible(locals, active);
  pages.setCurrentIndex(active ? locals : pages.indexOf(&frame_.HintsEdit()));
}

void TLmxSourceWindows::ApplyDebugCommands(const TDebugCommands& commands) {
  // With nothing debugged, F8 and F7 start the active module or job
  // window's run under the debugger, so they need one active; while a run
  // goes they wait for its pause.
  const bool idle = !commands.Visible && Active() != nullptr;
  frame_.Action("ActDebugStepOver").SetEnabled(commands.StepOver || idle);
  frame_.Action("ActDebugTraceInto").SetEnabled(commands.TraceInto || idle);
  frame_.Action("ActDebugReset").SetEnabled(commands.Reset);
  frame_.Action("ActDebugEvaluate").SetEnabled(commands.Evaluate);
  frame_.Action("ActDebugPause").SetEnabled(commands.Pause);
  // Continue follows the debugger's StepOver flag without idle, because it needs a paused run.
  // With nothing debugged and a module active, both step actions are enabled and this one is not.
  frame_.Action("ActDebugContinue").SetEnabled(commands.StepOver);
  frame_.ShowDebugCommands(commands.Visible);
  // The project window rebuilds its tree on a change of the flag only.
  if (frame_.ProjectWindow().Model().Debugging != commands.Visible) frame_.ProjectWindow().SetDebugging(commands.Visible);
}

// A line of 0 or less opens and activates nothing; it goes to the editor if the window is already
// open and is dropped otherwise. Comparing by name part lets the engine's module name meet the
// native file name.
void TLmxSourceWindows::ShowExecutionLine(const std::string& module, int line) {
  app::TLmxStandardForm* window = nullptr;
  for (auto& [id, open] : windows_)
    if (open.Window && Same(NamePart(open.File), NamePart(module))) window = open.Window.get();
  if (window == nullptr && line > 0 && Elements != nullptr && life_.Project() != nullptr) {
    // The paused module's window opens.
    int kind = kWindowModule;
    const TLmxProjectElement* found = ElementOfFile(*life_.Project(), module, kind);
    if (found != nullptr) window = Window(Elements->OpenOrActivate(found->GetCompleteName(), kind, true));
  }
  design::TSourceEditorFrm* editor = EditorOf(window);
  if (editor == nullptr) return;
  if (line > 0) {
    frame_.ActivateChild(*window);
    // A job's program is loaded now: its gutter's breakpoints hold.
    editor->SyncBreakpoints();
  }
  editor->SetExecutionLine(line);
}

void TLmxSourceWindows::ShowLocalVariables(const TLocalVariables& variables) {
  QTreeWidget& list = frame_.LocalVariablesListView();
  list.clear();
  // Each item is owned by the list it is given, and the clear above deletes the items of the last
  // pause.
  for (const auto& [name, value] : variables) new QTreeWidgetItem(&list, {FromAnsi(name), FromAnsi(value)});
}

void TLmxSourceWindows::BringToFront() {
  frame_.raise();
  frame_.activateWindow();
}

// Commands and closing windows are handled during this call, so entries of windows_ found before
// it may be gone afterwards.
void TLmxSourceWindows::ProcessMessages() { ui::TApplication::ProcessMessagesFor(kMessageSliceMs); }

void TLmxSourceWindows::Hint(const std::string& text) { frame_.AddHint(text); }

// Without a runtime error object there is no place to show, and outside design mode the source
// stays hidden; both cases get a plain message box.
void TLmxSourceWindows::ShowRunError(const std::string& text, const scripting::EMelloRuntime* runtime) {
  if (runtime == nullptr || life_.Mode != kDesignMode) {
    prompts_.MessageBox(FromAnsi(text), QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    return;
  }
  // Design mode: the module window at the error's place, then the
  // language error dialog.
  ShowExecutionLine(runtime->ModuleName, runtime->Line);
  // ShowExecutionLine does not tell which window it used, so the window is looked up again by
  // file. Its execution mark is removed, as no run is paused there, and the caret goes to the
  // error's line and column.
  for (auto& [id, open] : windows_)
    if (open.Window && Same(NamePart(open.File), NamePart(runtime->ModuleName)))
      if (design::TSourceEditorFrm* editor = EditorOf(open.Window.get())) {
        editor->SetExecutionLine(0);
        editor->GotoPosition(runtime->Line, runtime->Column);
      }
  design::TLmxCorvoPLErrorDialog dialog(&frame_);
  dialog.SetErrorCode(runtime->ErrorCode);
  dialog.SetCaptionBase(QStringLiteral("Laufzeitfehler"));
  dialog.SetReason(FromAnsi(runtime->ErrorText));
  dialog.SetErrorLine(FromAnsi(runtime->StatementText));
  dialog.SetModuleName(FromAnsi(runtime->ModuleName));
  dialog.SetLine(runtime->Line);
  dialog.SetColumn(runtime->Column);
  dialog.HelpRouter = [this](const std::string& topic) { frame_.HelpRouter().ShowTopic(topic); };
  Run(dialog);
}

// False tells the caller that the active child is no source window; true tells that Save was
// called on one.
bool TLmxSourceWindows::SaveActiveSourceWindow() {
  TOpen* open = Active();
  if (open == nullptr || !open->Window) return false;
  open->Window->Save();
  return true;
}

void TLmxSourceWindows::DebugActiveSourceWindow() {
  TOpen* open = Active();
  if (open == nullptr || !open->Window) return;
  TLmxProject* project = life_.Project();
  TLmxProjectElement* element = project == nullptr ? nullptr : FindSourceElement(*project, open->Name, open->Kind);
  if (element == nullptr) return;
  if (auto* job = dynamic_cast<design::TLmxJobForm*>(open->Window.get())) {
    job->Debug();
    return;
  }
  // windows_ holds job and module forms and nothing else, so a window that is not a job can be
  // cast without a check.
  auto* form = static_cast<design::TLmxModuleForm*>(open->Window.get());
  std::vector<std::string> lines;
  for (const std::string& line : form->SourceEditor->Lines()) lines.push_back(os::Utf8ToAnsi(line));
  // The editor's block number is 0-based, as ProcedureAtLine expects, and the lines were turned
  // into ANSI above because it tests single bytes.
  const std::string procedure =
      ProcedureAtLine(lines, form->SourceEditor->MemoEditor->textCursor().blockNumber());
  if (procedure.empty()) {
    Hint("Der Cursor steht in keiner Prozedur.");
    return;
  }
  const std::string file = open->File;
  debugger_->DebugRun(RunModule(*element, file), procedure, "");
}

std::string TLmxSourceWindows::WordAtCursor() {
  TOpen* open = Active();
  if (open == nullptr || !open->Window) return {};
  if (auto* job = dynamic_cast<design::TLmxJobForm*>(open->Window.get())) return ToAnsi(job->Editor->WordAtCursor());
  return ToAnsi(static_cast<design::TLmxModuleForm*>(open->Window.get())->SourceEditor->WordAtCursor());
}

// Session and local variables are set before the first evaluation, which needs them. An empty
// expression opens the dialog without evaluating.
void TLmxSourceWindows::RunEvaluator(const std::string& expression) {
  TLmxEvaluateDialog dialog(&frame_);
  dialog.Scripting = &life_.Scripting();
  dialog.Locals = debugger_->LocalVariables();
  dialog.SetExpression(FromAnsi(expression));
  if (!expression.empty()) dialog.EvaluateExpression();
  Run(dialog);
}

}  // namespace cvd::shell
