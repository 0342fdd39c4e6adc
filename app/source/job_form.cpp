/*
 * Sets up the job window from a table of actions: the constructor pairs each row with an effect,
 * then builds menus and tool bar from the entries' names. Editing commands go straight to the
 * editor, while running and debugging are passed on through OnRunJob. CompileOK links the
 * commands: Compile stores its success there, and Run compiles first when the text has changed or
 * the last result was not a success. A job paused in the debugger is continued by Run instead of
 * being started again.
 */
#include "app/source/job_form.h"

#include <array>
#include <cmath>

#include "app/source/source_editor.h"
#include "data/components/table.h"
#include "modules/scripting/scripting.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::design {
namespace {

// The columns are name, caption, hint and key; an empty key means no shortcut. The row order is
// binding: the effects in the constructor and the lookup in Action go by the same index, so a row
// added or moved here must be added or moved there too.
constexpr std::array<TJobAction, 25> kActions = {{
    {"EditUndoAct", "&Rückgängig", "Letzte Aktion zurücknehmen", "Ctrl+Z"},
    {"EditRedoAct", "&Wiederherstellen", "Letzte Aktion wiederherstellen", "Ctrl+Shift+Z"},
    {"EditCutAct", "&Ausschneiden", "Markierten Text ausschneiden", "Ctrl+X"},
    {"EditCopyAct", "&Kopieren", "Markierten Text kopieren", "Ctrl+C"},
    {"EditPasteAct", "&Einfügen", "Text einfügen", "Ctrl+V"},
    {"EditDeleteAct", "&Löschen", "Markierten Text löschen", ""},
    {"EditSelectAllAct", "&Alles Markieren", "Alles auswählen", "Ctrl+A"},
    {"EditCommentLines", "Zeilen kommentieren", "Markierte Zeilen auskommentieren", "Ctrl+K"},
    {"EditUnCommentLines", "Zeilen ent-kommentieren", "Markierten Zeilen entkommentieren",
     "Ctrl+J"},
    {"EditIndentLines", "Zeilen einrücken", "Markierten Zeilen einrücken", "Ctrl+I"},
    {"EditUnIntentLines", "Zeilen ausrücken", "", "Ctrl+U"},
    {"ActEditInsertExpression", "&Ausdruck einfügen...", "Formel-Assistent ausführen", "Ctrl+E"},
    {"FindAct", "&Suchen...", "Text suchen", "Ctrl+F"},
    {"FindNextAct", "&Weitersuchen", "Weitersuchen", "F3"},
    {"ReplaceAct", "Erse&tzen...", "Text Suchen und Ersetzen", "Ctrl+H"},
    {"FindInProjectAct", "Im &Projekt suchen...", "In allen Modulen und Jobs des Projekts suchen",
     ""},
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

// Keyed by entry name. Compile appears as "CompileButton" and not as "CompileAct", because that is
// the entry the tool bar holds.
constexpr std::array<TSourceToolPicture, 11> kToolPictures = {{
    {"EditUndoAct", ui::TToolPicture::Undo},
    {"EditRedoAct", ui::TToolPicture::Redo},
    {"EditCutAct", ui::TToolPicture::Cut},
    {"EditCopyAct", ui::TToolPicture::Copy},
    {"EditPasteAct", ui::TToolPicture::Paste},
    {"EditDeleteAct", ui::TToolPicture::Delete},
    {"FindAct", ui::TToolPicture::SearchByCondition},
    {"FindNextAct", ui::TToolPicture::FindNext},
    {"ReplaceAct", ui::TToolPicture::SearchReplace},
    {"CompileButton", ui::TToolPicture::Compile},
    {"PreviewAct", ui::TToolPicture::PrintPreview},
}};

// The job font travels as points; the font dialog speaks the platform's
// logical font at the screen's resolution.
constexpr int kFontPpi = 96;

}  // namespace

// The view covers the real actions without the empty last row. It points into a constant table, so
// it stays valid as long as the program runs.
std::span<const TJobAction> JobActions() { return std::span(kActions).first(kActionCount); }
std::span<const TSourceToolPicture> JobToolPictures() { return kToolPictures; }

std::string JobFileName(const std::string& name) { return SourceFileName(name, ".job"); }

TLmxJobForm::TLmxJobForm(ui::IPromptService& prompts, QWidget* owner)
    : TLmxSourceForm(prompts, TSourceStyler::Job, owner), Editor(SourceFrame()) {
  setObjectName(QStringLiteral("LmxJobForm"));
  setWindowTitle(QStringLiteral("Database Job"));
  WindowKind = static_cast<int32_t>(app::TWindowKind::Job);
  DesignView = true;

  TSourceEditorFrm* editor = Editor;
  // One effect per row of kActions, in the same order. Too many entries do not compile, but a
  // missing one would shift those after it and leave the last function empty.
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
        // Looked up when the command runs, so the callback may be set after construction or left
        // unset.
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
  for (size_t i = 0; i < kActionCount; ++i) {
    const auto& row = kActions[i];
    AddAction(JobActionList, row.Name, row.Caption, row.Hint, row.ShortCut, effects[i]);
  }
  // The tool bar's and the menu's compile entries: their own captions and
  // hints, the same command; neither has a key of its own (Ctrl+F9 is the
  // action's).
  compileButton_ =
      MakeAction("CompileButton", "&Compile", "Compiles the module", "", [this] { Compile(); });
  compileItem_ =
      MakeAction("CompileItem", "Ü&bersetzen", "Compiles the module", "", [this] { Compile(); });
  // The menu item shows the key it was given in the form, not a working one.
  compileItem_->QtAction()->setShortcut(QKeySequence(QStringLiteral("Shift+F9")));
  // PrintJobAct holds the same Shift+F9. In Qt, two active actions with one key are ambiguous and
  // neither is triggered, so the narrow context keeps the key free for printing.
  compileItem_->QtAction()->setShortcutContext(Qt::WidgetShortcut);

  // "CompileItem" here and "CompileButton" in the tool bar are not rows of kActions; Entry finds
  // them once MakeAction has created them, so they have to be made before this point. The number
  // is the group index for merging the menu.
  AddMenu(JobMenu, "&Bearbeiten", 2,
          {"EditUndoAct", "EditRedoAct", "-", "EditCutAct", "EditCopyAct", "EditPasteAct",
           "EditDeleteAct", "-", "EditSelectAllAct", "-", "EditIndentLines", "EditUnIntentLines",
           "EditCommentLines", "EditUnCommentLines", "-", "ActEditInsertExpression"});
  AddMenu(JobMenu, "&Suchen", 3,
          {"FindAct", "FindNextAct", "ReplaceAct", "FindInProjectAct", "-", "GotoLineAct"});
  AddMenu(JobMenu, "Datenbank&job", 4,
          {"DebugAct", "PreviewAct", "PrintJobAct", "CompileItem", "-", "JobFontAct",
           "PrintCodeAct", "-", "OptionsAct"});

  AddToolButtons({"EditUndoAct", "EditRedoAct", "-", "EditCutAct", "EditCopyAct", "EditPasteAct",
                  "EditDeleteAct", "-", "FindAct", "FindNextAct", "ReplaceAct", "-",
                  "CompileButton", "PreviewAct"});
  GiveToolPictures(JobToolPictures());
  setMinimumSize(160, 120);
  // Runs when the window is about to close, so the question shows the element's name at that time.
  // The answer comes back through canClose.
  OnCloseQuery = [this](bool& canClose) {
    AskToSave(ElementName +
                  QStringLiteral(" wurde geändert\r\nSoll der geänderte Job gespeichert werden?"),
              canClose);
  };
}

TLmxJobForm::~TLmxJobForm() = default;

// Relies on actions_ having the order of kActions, which the constructor's loop gives it. An
// unknown name, the two extra compile entries included, yields null.
ui::TUiAction* TLmxJobForm::Action(std::string_view name) const {
  for (size_t i = 0; i < kActionCount; ++i)
    if (kActions[i].Name == name) return actions_[i].get();
  return nullptr;
}

// Adds the two compile entries that belong to this window to those of the table, so names from
// menus and tool bar resolve in one place.
ui::TUiAction* TLmxJobForm::Entry(std::string_view name) const {
  if (name == "CompileButton") return compileButton_.get();
  if (name == "CompileItem") return compileItem_.get();
  return Action(name);
}

// The form and its module get the same completed name: "Report" becomes "Report.job" in both.
void TLmxJobForm::SetFileName(const std::string& name) {
  FileName = JobFileName(name);
  CvdMelloModule->FileName = FileName;
}

void TLmxJobForm::SetDataSet(std::unique_ptr<data::TCvdTable> table) {
  TakeDataSet(std::move(table));
}

// Keeps the result for Run, which uses it to decide whether the job may start.
bool TLmxJobForm::Compile() {
  CompileOK = TLmxSourceForm::Compile();
  return CompileOK;
}

void TLmxJobForm::Run(bool preview) {
  // A job paused in the debugger goes on instead of starting anew.
  if (CvdMelloModule->Scripting &&
      CvdMelloModule->Scripting->DebugState() == scripting::TMelloDebugState::mdsPaused) {
    CvdMelloModule->Scripting->DebugContinue();
    return;
  }
  // CompileOK starts as false, so the first run compiles; an unchanged job that compiled well is
  // run again without compiling. If compiling fails, the next line starts nothing.
  if (IsModified() || !CompileOK) Compile();
  if (CompileOK && OnRunJob) OnRunJob(this, false, preview);
}

void TLmxJobForm::Preview() { Run(true); }
void TLmxJobForm::PrintJob() { Run(false); }

// Asks for a debug run with preview output and, unlike Run, neither compiles first nor checks for
// a paused job.
void TLmxJobForm::Debug() {
  if (OnRunJob) OnRunJob(this, true, true);
}

void TLmxJobForm::ChooseJobFont() {
  ui::TLogFont font;
  font.FaceName = JobFontName;
  // Points become pixels at 96 per inch: 12 points give 12 * 96 / 72 = 16. The height is negative
  // because a logical font then takes it as the character height without the internal leading.
  font.Height = -static_cast<int32_t>(std::lround(JobFontSize * kFontPpi / 72.0));
  const std::optional<ui::TLogFont> chosen = prompts_.ChooseFont(font, false);
  // A cancelled dialog changes nothing and raises no notification.
  if (!chosen) return;
  JobFontName = chosen->FaceName;
  // The way back, for either sign of the height: 16 pixels give 12 points. Rounding does not shift
  // a size that is merely confirmed: 10 points become 13 pixels, then 9.75, which rounds to 10.
  // Name and size are the parts kept; other choices such as bold are dropped.
  JobFontSize = static_cast<int>(std::lround(std::abs(chosen->Height) * 72.0 / kFontPpi));
  // Called after both fields are set, so the receiver can read the new font from the form.
  if (OnJobFontChanged) OnJobFontChanged(this);
}

}  // namespace cvd::design
