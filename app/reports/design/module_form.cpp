/*
 * Builds the window around one source editor and the script module behind it. A fixed table gives
 * the actions their names, captions and keys, and a list of effects in the same order gives them
 * their work; menus and tool bar then look the actions up by name. Most effects go straight to the
 * editor, while compiling, running a procedure and searching the project are passed to callbacks
 * of the owner and do nothing while these are empty. The file name has to be set before the text
 * is loaded or saved.
 */
#include "app/reports/design/module_form.h"

#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <array>
#include <cctype>

#include "app/reports/design/source_editor.h"
#include "data/components/table.h"
#include "modules/scripting/scripting.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::design {
namespace {

// The position of a row ties it to its effect in the constructor and to its entry in actions_. A
// row that is added, removed or moved here needs the same change in the effects list. Names are
// looked up by the menus and the tool bar, so a renamed row has to be renamed there too.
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
    {"EditCommentLines", "Zeilen kommentieren", "Ctrl+K", "Setzt Kommentarzeichen an den anfang jeder ausgewählten Zeile"},
    {"EditUnCommentLines", "Zeilen ent-kommentieren", "Ctrl+J",
     "Beseitigt evtl. vorhandene Kommentarzeichen für alle ausgewählten Zeilen"},
    {"ActSearchInProject", "Im &Projekt suchen...", "", "Text im Projekt suchen"},
    {"ActEditInsertExpression", "&Ausdruck einfügen...", "Ctrl+E", "Formel-Assistenten ausführen"},
    {"EditIndentLines", "Zeilen einrücken", "Ctrl+I", ""},
    {"EditUnIndentLines", "Zeilen ausrücken", "Ctrl+U", ""},
}};

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

std::span<const TModuleAction> ModuleActions() { return kActions; }

// The search runs on a lower-cased copy, but the name comes back in its own spelling: "KUNDEN.MOD"
// stays as it is and "Kunden" becomes "Kunden.mod". The extension counts wherever it stands, so
// "Kunden.mod.bak" is left alone as well.
std::string ModuleFileName(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find(".mod") == std::string::npos ? name + ".mod" : name;
}

TLmxModuleForm::TLmxModuleForm(ui::IPromptService& prompts, QWidget* owner)
    : app::TLmxStandardForm(owner),
      CvdMelloModule(std::make_unique<scripting::TCvdMelloModule>()),
      prompts_(prompts) {
  setObjectName(QStringLiteral("LmxModuleForm"));
  WindowKind = static_cast<int32_t>(app::TWindowKind::Module);
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setIconSize(QSize(20, 20));
  SourceEditor = new TSourceEditorFrm(prompts, this);
  SourceEditor->SetStyler(TSourceStyler::Module);
  SourceEditor->Module = CvdMelloModule.get();
  // Without scripting yet, the services are built for the module alone; SetScripting builds them
  // again once the engine is known.
  SourceEditor->Services = ServicesOf(nullptr, CvdMelloModule.get());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ToolBar);
  layout->addWidget(SourceEditor);

  TSourceEditorFrm* editor = SourceEditor;
  // One effect for each row of kActions, in the same order. The array is filled up with empty
  // functions if an entry is left out, and running an empty std::function throws.
  const std::array<std::function<void()>, 21> effects = {
      [editor] { editor->Print(); },
      [editor] { editor->Find(); },
      [editor] { editor->Replace(); },
      [this] { Compile(); },
      [editor] { editor->FindNext(); },
      [editor] { editor->GotoLineDialog(); },
      [editor] { editor->ShowOptions(); },
      [this] {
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
    auto action = std::make_unique<ui::TUiAction>();
    action->QtAction()->setObjectName(Q(row.Name));
    action->SetCaption(Q(row.Caption));
    action->SetHint(Q(row.Hint));
    if (!row.ShortCut.empty()) action->SetShortCuts({QKeySequence(Q(row.ShortCut))});
    // The shortcut works only while the focus is in this window or one of its children, so the
    // same key can serve another open window. For that the action must also be added to the form
    // itself, which addAction does below.
    action->QtAction()->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The effect is copied into the handler, because the effects array is gone once the
    // constructor ends.
    action->OnExecute = [run = effects[i]](ui::TUiAction&) { run(); };
    addAction(action->QtAction());
    ModuleActionList.Add(action.get());
    actions_.push_back(std::move(action));
  }

  auto item = [this](std::string_view name) {
    if (name == "-") return ui::TMenuItem{QStringLiteral("-"), 0, 0, nullptr, {}};
    // A name that is not in kActions yields a null action, which the next line would dereference,
    // so the menu lists below may hold only known names and "-".
    ui::TUiAction* action = Action(name);
    return ui::TMenuItem{action->Caption(), 0, 0, action, {}};
  };
  auto menu = [&](const char* caption, int group, std::initializer_list<std::string_view> names) {
    ui::TMenuItem top{QString::fromUtf8(caption), 0, group, nullptr, {}};
    for (auto name : names) top.Items.push_back(item(name));
    ModuleMenu.Items.push_back(std::move(top));
  };
  menu("&Bearbeiten", 2,
       {"ActEditUndo", "ActEditRedo", "-", "ActEditCut", "ActEditCopy", "ActEditPaste", "ActEditDelete",
        "ActEditSelectAll", "-", "EditIndentLines", "EditUnIndentLines", "EditCommentLines", "EditUnCommentLines", "-",
        "ActEditInsertExpression"});
  menu("&Suchen", 3,
       {"ActSearchFind", "ActSearchFindNext", "ActSearchReplace", "ActSearchInProject", "-", "ActSearchGotoLine"});
  menu("&Modul", 4, {"ActModuleRunProcedure", "ActModuleCompile", "-", "ActModulePrint", "-", "ActModuleOptions"});

  for (std::string_view name : {"ActModulePrint", "-", "ActEditUndo", "ActEditRedo", "-", "ActEditCut", "ActEditCopy",
                                "ActEditPaste", "ActEditDelete", "-", "ActSearchFind", "ActSearchFindNext",
                                "ActSearchReplace", "-", "ActModuleCompile", "ActModuleRunProcedure"}) {
    if (name == "-")
      ToolBar->addSeparator();
    else
      ToolBar->addAction(Action(name)->EntryAction());
  }
  // The find button's own hint.
  for (QAction* entry : ToolBar->actions())
    if (entry == Action("ActSearchFind")->EntryAction()) entry->setToolTip(QStringLiteral("Text suchen"));

  OnCloseQuery = [this](bool& canClose) { FormCloseQuery(canClose); };
}

// Runs before the members are destroyed, while both the module and the table still exist.
TLmxModuleForm::~TLmxModuleForm() {
  // The module must not keep the table it is about to lose.
  CvdMelloModule->PrimaryTable = nullptr;
}

// Relies on actions_ being filled in the order of kActions, and answers null for an unknown name.
// It can be used only after the constructor's loop has created the actions.
ui::TUiAction* TLmxModuleForm::Action(std::string_view name) const {
  for (size_t i = 0; i < kActions.size(); ++i)
    if (kActions[i].Name == name) return actions_[i].get();
  return nullptr;
}

void TLmxModuleForm::SetFileName(const std::string& name) { FileName = ModuleFileName(name); }

void TLmxModuleForm::SetScripting(scripting::TCvdMelloScripting* scripting) {
  CvdMelloModule->Scripting = scripting;
  // The services were built for the earlier engine, so they are replaced together with it;
  // otherwise the editor would go on using the old one.
  SourceEditor->Services = ServicesOf(scripting, CvdMelloModule.get());
}

// The module lets go of the old table before the assignment frees it, and knows the new one before
// that is opened. A null table just detaches and frees the old one.
void TLmxModuleForm::SetDataSet(std::unique_ptr<data::TCvdTable> table) {
  CvdMelloModule->PrimaryTable = nullptr;
  table_ = std::move(table);
  if (!table_) return;
  CvdMelloModule->PrimaryTable = table_.get();
  table_->Open();
}

void TLmxModuleForm::SetTables(std::vector<data::TCvdTable*> tables) { SourceEditor->Tables = std::move(tables); }
void TLmxModuleForm::Load() { SourceEditor->LoadFromFile(FileName); }
void TLmxModuleForm::GotoPosition(int line, int column) { SourceEditor->GotoPosition(line, column); }

QWidget* TLmxModuleForm::GetStatusBar() const { return SourceEditor->SourceEditorStatusBar; }
QWidget* TLmxModuleForm::GetToolBar() const { return ToolBar; }
bool TLmxModuleForm::IsModified() const { return SourceEditor->IsModified(); }
bool TLmxModuleForm::UsesDataSet(const db::TDataSet* dataSet) const {
  // The null test matters: without a table of its own the window would otherwise answer yes for a
  // null data set, as both pointers would be equal.
  return dataSet && dataSet == static_cast<const db::TDataSet*>(table_.get());
}
void TLmxModuleForm::Save() { SourceEditor->SaveToFile(FileName); }

void TLmxModuleForm::StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const {
  app::TLmxStandardForm::StoreConfiguration(config, openFlag);
  // Set after the base has filled the configuration, so that this value is the one that stays.
  config.DesignFlag = 1;
}

void TLmxModuleForm::Compile() {
  bool success = false;
  if (OnCompile) OnCompile(this, success);
}

// An unchanged text leaves canClose as the caller set it. The three answers end differently: yes
// closes only if the compilation succeeds, no drops the modified mark and lets the closing go on,
// and anything else keeps the window open.
void TLmxModuleForm::FormCloseQuery(bool& canClose) {
  if (!IsModified()) return;
  const QString text = ModuleName + QStringLiteral(" wurde geändert\r\nMöchten Sie das geänderte Modul speichern?");
  switch (prompts_.MessageBox(text, QStringLiteral("Bestätigen"), ui::TMessageButtons::YesNoCancel,
                              ui::TMessageIcon::Question)) {
    case ui::TModalResult::Yes: {
      // The text is written before it is compiled, so it stays saved even if errors keep the
      // window open. Without an OnCompile handler success stays false, and the window does not
      // close on this answer.
      Save();
      bool success = false;
      if (OnCompile) OnCompile(this, success);
      canClose = success;
      break;
    }
    case ui::TModalResult::No:
      SourceEditor->SetModified(false);
      break;
    default:
      canClose = false;
      break;
  }
}

}  // namespace cvd::design
