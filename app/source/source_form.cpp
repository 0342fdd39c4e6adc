/*
 * Joins a tool bar, an embedded source editor and an owned script module into one window and
 * forwards loading, saving and the modified state to the editor. The module sees the window's
 * table only through a bare pointer, which has to be cleared before the table is freed. Derived
 * windows register commands as actions and resolve them by name through Entry, which the menu,
 * tool button and picture helpers rely on, so the commands must exist before those helpers run.
 */
#include "app/source/source_form.h"

#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cctype>

#include "app/source/source_editor.h"
#include "data/components/table.h"
#include "modules/scripting/scripting.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::design {
namespace {

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// With ".mod", "Main" becomes "Main.mod", while "MAIN.MOD" and "main.mod.bak" stay as they are.
// The extension itself is not lower-cased, so it must be passed in lower case to be found.
std::string SourceFileName(const std::string& name, std::string_view extension) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower.find(extension) == std::string::npos ? name + std::string(extension) : name;
}

TLmxSourceForm::TLmxSourceForm(ui::IPromptService& prompts, TSourceStyler styler, QWidget* owner)
    : app::TLmxStandardForm(owner),
      CvdMelloModule(std::make_unique<scripting::TCvdMelloModule>()),
      prompts_(prompts) {
  // The tool bar and the editor are children of this widget, so Qt deletes them. The module is
  // held by a unique_ptr instead.
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setIconSize(QSize(20, 20));
  editor_ = new TSourceEditorFrm(prompts, this);
  editor_->SetStyler(styler);
  editor_->Module = CvdMelloModule.get();
  // The editor starts without a scripting session. SetScripting later replaces the whole set of
  // services.
  editor_->Services = ServicesOf(nullptr, CvdMelloModule.get());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ToolBar);
  layout->addWidget(editor_);
}

// Members are destroyed in reverse order of declaration, so table_ goes while the module is still
// alive.
TLmxSourceForm::~TLmxSourceForm() {
  // The module must not keep the table it is about to lose.
  CvdMelloModule->PrimaryTable = nullptr;
}

bool TLmxSourceForm::Compile() {
  // Starts as false, so a window without an OnCompile handler reports a failed compile, and
  // AskToSave then keeps it open.
  bool success = false;
  if (OnCompile) OnCompile(this, success);
  return success;
}

// The module and the editor's services must refer to the same session, so both are changed
// together. The services are built anew because the old ones were made for the previous session.
void TLmxSourceForm::SetScripting(scripting::TCvdMelloScripting* scripting) {
  CvdMelloModule->Scripting = scripting;
  editor_->Services = ServicesOf(scripting, CvdMelloModule.get());
}

void TLmxSourceForm::TakeDataSet(std::unique_ptr<data::TCvdTable> table) {
  // The pointer is cleared first because the assignment below frees the old table. Passing null
  // leaves the module without a table.
  CvdMelloModule->PrimaryTable = nullptr;
  table_ = std::move(table);
  CvdMelloModule->PrimaryTable = table_.get();
}

void TLmxSourceForm::SetTables(std::vector<data::TCvdTable*> tables) {
  editor_->Tables = std::move(tables);
}
void TLmxSourceForm::Load() { editor_->LoadFromFile(FileName); }
void TLmxSourceForm::GotoPosition(int line, int column) { editor_->GotoPosition(line, column); }

QWidget* TLmxSourceForm::GetStatusBar() const { return editor_->SourceEditorStatusBar; }
QWidget* TLmxSourceForm::GetToolBar() const { return ToolBar; }
bool TLmxSourceForm::IsModified() const { return editor_->IsModified(); }
bool TLmxSourceForm::UsesDataSet(const db::TDataSet* dataSet) const {
  // The null check comes first, since a null data set would otherwise equal the empty table_ of a
  // window without a table.
  return dataSet && dataSet == static_cast<const db::TDataSet*>(table_.get());
}
void TLmxSourceForm::Save() { editor_->SaveToFile(FileName); }

void TLmxSourceForm::StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const {
  app::TLmxStandardForm::StoreConfiguration(config, openFlag);
  // Set after the base call, so the flag ends as 1 whatever the base stored.
  config.DesignFlag = 1;
}

std::unique_ptr<ui::TUiAction> TLmxSourceForm::MakeAction(std::string_view name,
                                                          std::string_view caption,
                                                          std::string_view hint,
                                                          std::string_view shortCut,
                                                          std::function<void()> run) {
  auto action = std::make_unique<ui::TUiAction>();
  action->QtAction()->setObjectName(Q(name));
  action->SetCaption(Q(caption));
  action->SetHint(Q(hint));
  if (!shortCut.empty()) action->SetShortCuts({QKeySequence(Q(shortCut))});
  // This context needs the action to be attached to a widget. AddAction does that, and a caller
  // using MakeAction directly has to do it itself.
  action->QtAction()->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  action->OnExecute = [run = std::move(run)](ui::TUiAction&) { run(); };
  return action;
}

ui::TUiAction* TLmxSourceForm::AddAction(ui::TActionList& list, std::string_view name,
                                         std::string_view caption, std::string_view hint,
                                         std::string_view shortCut, std::function<void()> run) {
  auto action = MakeAction(name, caption, hint, shortCut, std::move(run));
  addAction(action->QtAction());
  // The list gets a bare pointer while actions_ owns the action. The returned pointer stays valid
  // as the vector grows, because only the unique_ptr moves.
  list.Add(action.get());
  actions_.push_back(std::move(action));
  return actions_.back().get();
}

void TLmxSourceForm::AddMenu(ui::TMenuModel& model, const char* caption, int group,
                             std::initializer_list<std::string_view> names) const {
  ui::TMenuItem top{QString::fromUtf8(caption), 0, group, nullptr, {}};
  for (std::string_view name : names) {
    if (name == "-") {
      top.Items.push_back(ui::TMenuItem{QStringLiteral("-"), 0, 0, nullptr, {}});
      continue;
    }
    // Entry must know each name except "-", as its answer is used unchecked here and in
    // AddToolButtons. GiveToolPictures skips unknown names instead.
    ui::TUiAction* action = Entry(name);
    top.Items.push_back(ui::TMenuItem{action->Caption(), 0, 0, action, {}});
  }
  model.Items.push_back(std::move(top));
}

void TLmxSourceForm::AddToolButtons(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (name == "-")
      ToolBar->addSeparator();
    else
      ToolBar->addAction(Entry(name)->EntryAction());
  }
}

void TLmxSourceForm::GiveToolPictures(std::span<const TSourceToolPicture> pictures) {
  for (const TSourceToolPicture& row : pictures)
    if (ui::TUiAction* entry = Entry(row.Entry))
      entry->QtAction()->setIcon(QIcon(QPixmap::fromImage(ui::PaintToolPicture(row.Picture, 20))));
}

// An unmodified text leaves canClose as the caller set it, and so does the answer No.
void TLmxSourceForm::AskToSave(const QString& question, bool& canClose) {
  if (!IsModified()) return;
  switch (prompts_.MessageBox(question, QStringLiteral("Bestätigen"),
                              ui::TMessageButtons::YesNoCancel, ui::TMessageIcon::Question)) {
    case ui::TModalResult::Yes:
      Save();
      // Saving comes first, so a failed compile keeps the window open with the text already
      // written to the file.
      canClose = Compile();
      break;
    case ui::TModalResult::No: editor_->SetModified(false); break;
    default: canClose = false; break;
  }
}

}  // namespace cvd::design
