/*
 * Assembles the window for editing and running a job around a source editor. The constructor turns
 * one table of actions into shortcuts, menu data and tool bar buttons, and the actions lead to the
 * editor, to the form's own commands or to a callback. Compiling and running are handed out
 * through OnCompile and OnRunJob, with CompileOK carrying the last result from one to the other.
 * The form also owns the script module and the job's table and keeps the module's table pointer in
 * step with the latter. A file name has to be set before Load or Save, since both use the stored
 * one.
 */
#include "app/reports/design/job_form.h"

#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "app/reports/design/source_editor.h"
#include "data/components/table.h"
#include "modules/scripting/scripting.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::design {
namespace {

// The row order is binding: the constructor pairs row i with effects[i] and Action pairs it with
// actions_[i]. A new row needs its effect at the same position and a larger array size, and the
// empty row must stay last.
constexpr std::array<TJobAction, 25> kActions = {{
    {"EditUndoAct", "&Rückgängig", "Letzte Aktion zurücknehmen", "Ctrl+Z"},
    {"EditRedoAct", "&Wiederherstellen", "Letzte Aktion wiederherstellen", "Ctrl+Shift+Z"},
    {"EditCutAct", "&Ausschneiden", "Markierten Text ausschneiden", "Ctrl+X"},
    {"EditCopyAct", "&Kopieren", "Markierten Text kopieren", "Ctrl+C"},
    {"EditPasteAct", "&Einfügen", "Text einfügen", "Ctrl+V"},
    {"EditDeleteAct", "&Löschen", "Markierten Text löschen", ""},
    {"EditSelectAllAct", "&Alles Markieren", "Alles auswählen", "Ctrl+A"},
    {"EditCommentLines", "Zeilen kommentieren", "Markierte Zeilen auskommentieren", "Ctrl+K"},
    {"EditUnCommentLines", "Zeilen ent-kommentieren", "Markierten Zeilen entkommentieren", "Ctrl+J"},
    {"EditIndentLines", "Zeilen einrücken", "Markierten Zeilen einrücken", "Ctrl+I"},
    {"EditUnIntentLines", "Zeilen ausrücken", "", "Ctrl+U"},
    {"ActEditInsertExpression", "&Ausdruck einfügen...", "Formel-Assistent ausführen", "Ctrl+E"},
    {"FindAct", "&Suchen...", "Text suchen", "Ctrl+F"},
    {"FindNextAct", "&Weitersuchen", "Weitersuchen", "F3"},
    {"ReplaceAct", "Erse&tzen...", "Text Suchen und Ersetzen", "Ctrl+H"},
    {"FindInProjectAct", "Im &Projekt suchen...", "In allen Modulen und Jobs des Projekts suchen", ""},
    {"GotoLineAct", "&Gehe zu Zeile...", "Gehe zu Zeile", "Ctrl+G"},
    {"OptionsAct", "&Optionen...", "Einstellungen vornehmen", ""},
    {"PrintCodeAct", "&Quelltext drucken...", "Quelltext drucken", ""},
    {"CompileAct", "&Übersetzen", "Jobs und Module übersetzen", "Ctrl+F9"},
    {"PreviewAct", "&Vorschau", "Datenbankjob in die Druckvorschau ausgeben", "F9"},
    {"PrintJobAct", "&Drucken...", "Datenbankjob ausführen", "Shift+F9"},
    {"DebugAct", "D&ebuggen", "", ""},
    {"JobFontAct", "&Schriftart", "Textart für den Ausdruck festlegen", ""},
    // Not an action of the table: the tool bar's and the menu's compile
    // entries below carry their own captions.
    {"", "", "", ""},
}};
// Leaves out the empty last row: 25 rows give 24 actions.
constexpr size_t kActionCount = kActions.size() - 1;

// The captions contain umlauts, so the bytes must be read as UTF-8. The length is passed because a
// string_view need not end in a null.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The job font travels as points; the font dialog speaks the platform's
// logical font at the screen's resolution.
constexpr int kFontPpi = 96;

}  // namespace

// The span points into the constant table, so it stays valid for the whole run of the program.
std::span<const TJobAction> JobActions() { return std::span(kActions).first(kActionCount); }

// The search ignores case but the name itself keeps its spelling: "Daily" becomes "Daily.job",
// while "Daily.JOB" is returned unchanged. The cast to unsigned char in the lambda's parameter is
// needed because tolower is undefined for negative values.
std::string JobFileName(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find(".job") == std::string::npos ? name + ".job" : name;
}

TLmxJobForm::TLmxJobForm(ui::IPromptService& prompts, QWidget* owner)
    : app::TLmxStandardForm(owner),
      CvdMelloModule(std::make_unique<scripting::TCvdMelloModule>()),
      prompts_(prompts) {
  setObjectName(QStringLiteral("LmxJobForm"));
  setWindowTitle(QStringLiteral("Database Job"));
  WindowKind = static_cast<int32_t>(app::TWindowKind::Job);
  DesignView = true;
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setIconSize(QSize(20, 20));
  Editor = new TSourceEditorFrm(prompts, this);
  Editor->SetStyler(TSourceStyler::Job);
  Editor->Module = CvdMelloModule.get();
  // No scripting object is known yet, so the editor starts with services built from the module
  // alone; SetScripting builds them again later.
  Editor->Services = ServicesOf(nullptr, CvdMelloModule.get());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ToolBar);
  layout->addWidget(Editor);

  TSourceEditorFrm* editor = Editor;
  // Same order as kActions. The array size catches a surplus entry at compile time but not a
  // missing one: that would leave an empty function at the end, which throws when its action is
  // triggered.
  const std::array<std::function<void()>, kActionCount> effects = {
      [editor] { editor->Undo(); },
      [editor] { editor->Redo(); },
      [editor] { editor->Cut(); },
      [editor] { editor->Copy(); },
      [editor] { editor->Paste(); },
      [editor] { editor->Delete(); },
      [editor] { editor->SelectAll(); },
      [editor] { editor->CommentLines(); },
      [editor] { editor->UncommentLines(); },
      [editor] { editor->IndentLines(); },
      [editor] { editor->UnindentLines(); },
      [editor] { editor->InsertExpression(); },
      [editor] { editor->Find(); },
      [editor] { editor->FindNext(); },
      [editor] { editor->Replace(); },
      [this] {
        // The project search lies outside the form; without a handler the action does nothing.
        if (OnSearchInProject) OnSearchInProject();
      },
      [editor] { editor->GotoLineDialog(); },
      [editor] { editor->ShowOptions(); },
      [editor] { editor->Print(); },
      [this] { Compile(); },
      [this] { Preview(); },
      [this] { PrintJob(); },
      [this] { Debug(); },
      [this] { ChooseJobFont(); },
  };
  // Builds one action from a table row. Rows without a key skip SetShortCuts, and the callable is
  // moved into the action, so it lives as long as the action does.
  auto make = [this](const TJobAction& row, std::function<void()> run) {
    auto action = std::make_unique<ui::TUiAction>();
    action->QtAction()->setObjectName(Q(row.Name));
    action->SetCaption(Q(row.Caption));
    action->SetHint(Q(row.Hint));
    if (!row.ShortCut.empty()) action->SetShortCuts({QKeySequence(Q(row.ShortCut))});
    // The key works while the focus is in the form or one of its children, so several open job
    // windows can use the same keys. This depends on the action being added to the form, as the
    // loop below does.
    action->QtAction()->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    action->OnExecute = [run = std::move(run)](ui::TUiAction&) { run(); };
    return action;
  };
  for (size_t i = 0; i < kActionCount; ++i) {
    auto action = make(kActions[i], effects[i]);
    addAction(action->QtAction());
    // The list gets a plain pointer while actions_ takes the ownership. Moving the unique_ptr
    // afterwards does not move the action itself, so the pointer stays good.
    JobActionList.Add(action.get());
    actions_.push_back(std::move(action));
  }
  // The tool bar's and the menu's compile entries: their own captions and
  // hints, the same command; neither has a key of its own (Ctrl+F9 is the
  // action's).
  compileButton_ = make({"CompileButton", "&Compile", "Compiles the module", ""}, [this] { Compile(); });
  compileItem_ = make({"CompileItem", "Ü&bersetzen", "Compiles the module", ""}, [this] { Compile(); });
  // The menu item shows the key it was given in the form, not a working one.
  compileItem_->QtAction()->setShortcut(QKeySequence(QStringLiteral("Shift+F9")));
  // Shift+F9 is already the key of PrintJobAct, so the form-wide context that make set is narrowed
  // here to keep the two from competing.
  compileItem_->QtAction()->setShortcutContext(Qt::WidgetShortcut);

  // Apart from "-" and "CompileItem", a name must match a table row exactly: Action returns null
  // for an unknown one, and the result is used unchecked.
  auto item = [this](std::string_view name) {
    if (name == "-") return ui::TMenuItem{QStringLiteral("-"), 0, 0, nullptr, {}};
    if (name == "CompileItem") return ui::TMenuItem{compileItem_->Caption(), 0, 0, compileItem_.get(), {}};
    ui::TUiAction* action = Action(name);
    return ui::TMenuItem{action->Caption(), 0, 0, action, {}};
  };
  auto menu = [&](const char* caption, int group, std::initializer_list<std::string_view> names) {
    ui::TMenuItem top{QString::fromUtf8(caption), 0, group, nullptr, {}};
    for (auto name : names) top.Items.push_back(item(name));
    JobMenu.Items.push_back(std::move(top));
  };
  menu("&Bearbeiten", 2,
       {"EditUndoAct", "EditRedoAct", "-", "EditCutAct", "EditCopyAct", "EditPasteAct", "EditDeleteAct", "-",
        "EditSelectAllAct", "-", "EditIndentLines", "EditUnIntentLines", "EditCommentLines", "EditUnCommentLines",
        "-", "ActEditInsertExpression"});
  menu("&Suchen", 3, {"FindAct", "FindNextAct", "ReplaceAct", "FindInProjectAct", "-", "GotoLineAct"});
  menu("Datenbank&job", 4,
       {"DebugAct", "PreviewAct", "PrintJobAct", "CompileItem", "-", "JobFontAct", "PrintCodeAct", "-", "OptionsAct"});

  for (std::string_view name : {"EditUndoAct", "EditRedoAct", "-", "EditCutAct", "EditCopyAct", "EditPasteAct",
                                "EditDeleteAct", "-", "FindAct", "FindNextAct", "ReplaceAct", "-", "CompileButton",
                                "PreviewAct"}) {
    if (name == "-")
      ToolBar->addSeparator();
    else if (name == "CompileButton")
      ToolBar->addAction(compileButton_->EntryAction());
    else
      ToolBar->addAction(Action(name)->EntryAction());
  }
  setMinimumSize(160, 120);
  OnCloseQuery = [this](bool& canClose) { FormCloseQuery(canClose); };
}

// Detaches the table before the members are destroyed, so the module never holds a pointer to a
// table that has already gone, whichever of the two is destroyed first.
TLmxJobForm::~TLmxJobForm() { CvdMelloModule->PrimaryTable = nullptr; }

// Finds the action by its row's position, which works only once the constructor has filled
// actions_. The separate compile entries are not in the table, so "CompileButton" and
// "CompileItem" give null.
ui::TUiAction* TLmxJobForm::Action(std::string_view name) const {
  for (size_t i = 0; i < kActionCount; ++i)
    if (kActions[i].Name == name) return actions_[i].get();
  return nullptr;
}

// The module receives the completed name, not the argument, so that form and module agree on the
// extension.
void TLmxJobForm::SetFileName(const std::string& name) {
  FileName = JobFileName(name);
  CvdMelloModule->FileName = FileName;
}

// The editor's services are made from the scripting pointer, so changing the module alone would
// leave the editor working with the previous one.
void TLmxJobForm::SetScripting(scripting::TCvdMelloScripting* scripting) {
  CvdMelloModule->Scripting = scripting;
  Editor->Services = ServicesOf(scripting, CvdMelloModule.get());
}

// The assignment to table_ destroys the old table, so the module lets go of it first and gets the
// new pointer only afterwards. A null table is allowed and leaves the module without one.
void TLmxJobForm::SetDataSet(std::unique_ptr<data::TCvdTable> table) {
  CvdMelloModule->PrimaryTable = nullptr;
  table_ = std::move(table);
  CvdMelloModule->PrimaryTable = table_.get();
}

void TLmxJobForm::SetTables(std::vector<data::TCvdTable*> tables) { Editor->Tables = std::move(tables); }
void TLmxJobForm::Load() { Editor->LoadFromFile(FileName); }
void TLmxJobForm::GotoPosition(int line, int column) { Editor->GotoPosition(line, column); }

QWidget* TLmxJobForm::GetStatusBar() const { return Editor->SourceEditorStatusBar; }
QWidget* TLmxJobForm::GetToolBar() const { return ToolBar; }
bool TLmxJobForm::IsModified() const { return Editor->IsModified(); }
// The null check is needed because a form without a table would otherwise match a null data set.
// The cast makes both sides base class pointers before they are compared.
bool TLmxJobForm::UsesDataSet(const db::TDataSet* dataSet) const {
  return dataSet && dataSet == static_cast<const db::TDataSet*>(table_.get());
}
void TLmxJobForm::Save() { Editor->SaveToFile(FileName); }

// The base class fills the configuration first; the flag is set afterwards so that it holds
// whatever the base wrote.
void TLmxJobForm::StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const {
  app::TLmxStandardForm::StoreConfiguration(config, openFlag);
  config.DesignFlag = 1;
}

// Success starts as false, so a missing handler, or one that never sets the flag, counts as a
// failed compile. The result is kept in CompileOK for the next Run.
bool TLmxJobForm::Compile() {
  bool success = false;
  if (OnCompile) OnCompile(this, success);
  CompileOK = success;
  return success;
}

// Serves both preview and printing. Unchanged text that compiled last time runs at once; changed
// text, or a failed last compile, is compiled first, and the job starts only if that succeeds.
void TLmxJobForm::Run(bool preview) {
  // A job paused in the debugger goes on instead of starting anew.
  if (CvdMelloModule->Scripting &&
      CvdMelloModule->Scripting->DebugState() == scripting::TMelloDebugState::mdsPaused) {
    // The preview argument plays no part here: the paused job continues in the way it was started.
    CvdMelloModule->Scripting->DebugContinue();
    return;
  }
  if (IsModified() || !CompileOK) Compile();
  if (CompileOK && OnRunJob) OnRunJob(this, false, preview);
}

void TLmxJobForm::Preview() { Run(true); }
void TLmxJobForm::PrintJob() { Run(false); }

// Calls the handler directly, without Run's check for a paused job and without compiling first.
// The first flag is true here and false from Run, which is how the handler tells the two apart.
void TLmxJobForm::Debug() {
  if (OnRunJob) OnRunJob(this, true, true);
}

// Converts points to pixels for the dialog and back again, rounding both ways. For 10 points, 10 *
// 96 / 72 = 13.33 becomes a height of -13; coming back, 13 * 72 / 96 = 9.75 rounds to 10 again.
// Cancelling the dialog leaves name and size as they were and does not call OnJobFontChanged.
void TLmxJobForm::ChooseJobFont() {
  ui::TLogFont font;
  font.FaceName = JobFontName;
  // A negative height follows the Windows LOGFONT convention: it means the character height,
  // without the internal leading. The way back uses abs, so either sign is accepted from the
  // dialog.
  font.Height = -static_cast<int32_t>(std::lround(JobFontSize * kFontPpi / 72.0));
  const std::optional<ui::TLogFont> chosen = prompts_.ChooseFont(font, false);
  if (!chosen) return;
  JobFontName = chosen->FaceName;
  JobFontSize = static_cast<int>(std::lround(std::abs(chosen->Height) * 72.0 / kFontPpi));
  if (OnJobFontChanged) OnJobFontChanged(this);
}

// An unmodified job leaves canClose as the caller set it, so closing goes on without a question.
void TLmxJobForm::FormCloseQuery(bool& canClose) {
  if (!IsModified()) return;
  const QString text = ElementName + QStringLiteral(" wurde geändert\r\nSoll der geänderte Job gespeichert werden?");
  switch (prompts_.MessageBox(text, QStringLiteral("Bestätigen"), ui::TMessageButtons::YesNoCancel,
                              ui::TMessageIcon::Question)) {
    case ui::TModalResult::Yes:
      Save();
      // The text is already saved at this point, but a failed compile still keeps the window open
      // so that the errors can be corrected.
      canClose = Compile();
      break;
    case ui::TModalResult::No:
      // Dropping the flag marks the changes as given up, so a further close query does not ask
      // again. canClose keeps the caller's value.
      Editor->SetModified(false);
      break;
    // Cancel, or any other way of leaving the message box, keeps the window open with the changes
    // still marked.
    default:
      canClose = false;
      break;
  }
}

}  // namespace cvd::design
