/*
 * Builds the module window around the source editor frame it gets from its base form. A constant
 * table describes the actions, and the constructor pairs each row by index with a function that
 * calls the editor, the form or a callback set by the owner. Menus, tool buttons and pictures then
 * refer to those actions by name, so the actions must be created first. Closing asks whether to
 * save, and a data set handed to the form is kept by the base and opened.
 */
#include "app/source/module_form.h"

#include <QtWidgets/QToolBar>

#include <array>

#include "app/source/source_editor.h"
#include "data/components/table.h"

namespace cvd::design {
namespace {

// The row order is a contract: the constructor's effects array and the lookup in Action both use
// the same index. Moving a row without moving its effect would put another command behind the
// caption. Names must stay unique, because Action stops at the first match.
constexpr std::array<TModuleAction, 21> kActions = {{
    {"ActModulePrint", "&Drucken...", "", "Modul drucken"},
    {"ActSearchFind", "&Suchen...", "Ctrl+F", "Text Suchen"},
    {"ActSearchReplace", "Erse&tzen...", "Ctrl+H", "Text suchen und ersetzen"},
    {"ActModuleCompile", "&Übersetzen", "Ctrl+F9", "Modul übersetzen", "Shift+F9"},
    {"ActSearchFindNext", "&Weitersuchen", "F3", "Text nochmals suchen"},
    {"ActSearchGotoLine", "Gehe zu &Zeile...", "Ctrl+G", "Gehe zu Zeilennummer"},
    {"ActModuleOptions", "&Einstellungen...", "", "Moduloptionen"},
    {"ActModuleRunProcedure", "Prozedur &ausführen...", "F9", "Prozedur starten"},
    {"ActEditCut", "A&usschneiden", "", "Ausgewählten Bereich in die Zwischenablage verschieben"},
    {"ActEditCopy", "&Kopieren", "", "Ausgewählten Bereich in die Zwischenablage kopieren"},
    {"ActEditPaste", "&Einfügen", "", "Inhalt der Zwischenablage einfügen"},
    {"ActEditSelectAll", "&Alles auswählen", "", "Den gesamten Text des Moduls auswählen"},
    {"ActEditUndo", "&Rückgängig", "Ctrl+Z", "Letzte Aktion rückgängig machen"},
    {"ActEditDelete", "&Löschen", "", "Den ausgewählten Bereich löschen"},
    {"ActEditRedo", "&Wiederherstellen", "Shift+Ctrl+Z", "letzte Aktion wiederherstellen"},
    {"EditCommentLines", "Zeilen kommentieren", "Ctrl+K",
     "Setzt Kommentarzeichen an den anfang jeder ausgewählten Zeile"},
    {"EditUnCommentLines", "Zeilen ent-kommentieren", "Ctrl+J",
     "Beseitigt evtl. vorhandene Kommentarzeichen für alle ausgewählten Zeilen"},
    {"ActSearchInProject", "Im &Projekt suchen...", "", "Text im Projekt suchen"},
    {"ActEditInsertExpression", "&Ausdruck einfügen...", "Ctrl+E", "Formel-Assistenten ausführen"},
    {"EditIndentLines", "Zeilen einrücken", "Ctrl+I", ""},
    {"EditUnIndentLines", "Zeilen ausrücken", "Ctrl+U", ""},
}};

// Matched by name, not by position. The twelve names are those of the tool buttons added in the
// constructor, so a new button needs a row here to get its picture.
constexpr std::array<TSourceToolPicture, 12> kToolPictures = {{
    {"ActModulePrint", ui::TToolPicture::Print},
    {"ActEditUndo", ui::TToolPicture::Undo},
    {"ActEditRedo", ui::TToolPicture::Redo},
    {"ActEditCut", ui::TToolPicture::Cut},
    {"ActEditCopy", ui::TToolPicture::Copy},
    {"ActEditPaste", ui::TToolPicture::Paste},
    {"ActEditDelete", ui::TToolPicture::Delete},
    {"ActSearchFind", ui::TToolPicture::SearchByCondition},
    {"ActSearchFindNext", ui::TToolPicture::FindNext},
    {"ActSearchReplace", ui::TToolPicture::SearchReplace},
    {"ActModuleCompile", ui::TToolPicture::Compile},
    {"ActModuleRunProcedure", ui::TToolPicture::RunProcedure},
}};

}  // namespace

// The spans view constants with static lifetime, so callers may keep them.
std::span<const TModuleAction> ModuleActions() { return kActions; }
std::span<const TSourceToolPicture> ModuleToolPictures() { return kToolPictures; }

std::string ModuleFileName(const std::string& name) { return SourceFileName(name, ".mod"); }

// The base is constructed before the members, which is why SourceFrame() can be called in the
// initializer list. SourceEditor is a plain pointer to that frame and owns nothing.
TLmxModuleForm::TLmxModuleForm(ui::IPromptService& prompts, QWidget* owner)
    : TLmxSourceForm(prompts, TSourceStyler::Module, owner), SourceEditor(SourceFrame()) {
  setObjectName(QStringLiteral("LmxModuleForm"));
  WindowKind = static_cast<int32_t>(app::TWindowKind::Module);

  TSourceEditorFrm* editor = SourceEditor;
  // One entry per row of kActions, in the same order: index 3 is ActModuleCompile and runs
  // Compile(). The compiler rejects a surplus entry but not a missing one, which would leave an
  // empty function at the end and shift those after the gap.
  const std::array<std::function<void()>, 21> effects = {
      [editor] { editor->Print(); },
      [editor] { editor->Find(); },
      [editor] { editor->Replace(); },
      [this] { Compile(); },
      [editor] { editor->FindNext(); },
      [editor] { editor->GotoLineDialog(); },
      [editor] { editor->ShowOptions(); },
      [this] {
        // Tested when the action runs, so the owner may set the callback after construction; until
        // then the command does nothing.
        if (OnRunProcedure) OnRunProcedure(this);
      },
      [editor] { editor->Cut(); },
      [editor] { editor->Copy(); },
      [editor] { editor->Paste(); },
      [editor] { editor->SelectAll(); },
      [editor] { editor->Undo(); },
      [editor] { editor->Delete(); },
      [editor] { editor->Redo(); },
      [editor] { editor->CommentLines(); },
      [editor] { editor->UncommentLines(); },
      [this] {
        if (OnSearchInProject) OnSearchInProject();
      },
      [editor] { editor->InsertExpression(); },
      [editor] { editor->IndentLines(); },
      [editor] { editor->UnindentLines(); },
  };
  for (size_t i = 0; i < kActions.size(); ++i) {
    const auto& row = kActions[i];
    AddAction(ModuleActionList, row.Name, row.Caption, row.Hint, row.ShortCut, effects[i]);
  }

  // The number is the group index by which the menu is merged into the frame's menus, and "-"
  // stands for a separator. The names must match kActions exactly.
  AddMenu(ModuleMenu, "&Bearbeiten", 2,
          {"ActEditUndo", "ActEditRedo", "-", "ActEditCut", "ActEditCopy", "ActEditPaste",
           "ActEditDelete", "ActEditSelectAll", "-", "EditIndentLines", "EditUnIndentLines",
           "EditCommentLines", "EditUnCommentLines", "-", "ActEditInsertExpression"});
  AddMenu(ModuleMenu, "&Suchen", 3,
          {"ActSearchFind", "ActSearchFindNext", "ActSearchReplace", "ActSearchInProject", "-",
           "ActSearchGotoLine"});
  AddMenu(ModuleMenu, "&Modul", 4,
          {"ActModuleRunProcedure", "ActModuleCompile", "-", "ActModulePrint", "-",
           "ActModuleOptions"});

  AddToolButtons({"ActModulePrint", "-", "ActEditUndo", "ActEditRedo", "-", "ActEditCut",
                  "ActEditCopy", "ActEditPaste", "ActEditDelete", "-", "ActSearchFind",
                  "ActSearchFindNext", "ActSearchReplace", "-", "ActModuleCompile",
                  "ActModuleRunProcedure"});
  GiveToolPictures(ModuleToolPictures());
  // The find button's own hint.
  for (QAction* entry : ToolBar->actions())
    if (entry == Action("ActSearchFind")->EntryAction())
      entry->setToolTip(QStringLiteral("Text suchen"));

  // ModuleName is read when the window closes, so the question shows the name valid then. The
  // answer travels back through canClose.
  OnCloseQuery = [this](bool& canClose) {
    AskToSave(ModuleName +
                  QStringLiteral(" wurde geändert\r\nMöchten Sie das geänderte Modul speichern?"),
              canClose);
  };
}

// Compares case-sensitively and returns null for an unknown name. It relies on actions_ holding
// one action per row in table order. The action stays owned by the form.
ui::TUiAction* TLmxModuleForm::Action(std::string_view name) const {
  for (size_t i = 0; i < kActions.size(); ++i)
    if (kActions[i].Name == name) return actions_[i].get();
  return nullptr;
}

void TLmxModuleForm::SetFileName(const std::string& name) { FileName = ModuleFileName(name); }

void TLmxModuleForm::SetDataSet(std::unique_ptr<data::TCvdTable> table) {
  TakeDataSet(std::move(table));
  // The parameter is empty after the move, so the table is fetched again from the base. If there
  // is none, nothing is opened.
  if (data::TCvdTable* own = DataSetTable()) own->Open();
}

}  // namespace cvd::design
