#include "app/shell/main/design_side.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "app/shell/main/runtime_frame.h"
#include "data/components/field_defs.h"
#include "data/components/table.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/mdi_host.h"

namespace cvd::shell {

namespace {

QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }
std::string ToAnsi(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

// The part of Name up to its second dot: a form module's form.
std::string FormPart(const std::string& name) {
  const size_t first = name.find('.');
  const size_t second = first == std::string::npos ? first : name.find('.', first + 1);
  return second == std::string::npos ? name : name.substr(0, second);
}

}  // namespace

bool ProjectHoldsWindowElement(const TLmxProject& project, const std::string& name, int32_t kind) {
  switch (kind) {
    case kWindowDataModel: return true;
    case kWindowTable: return project.FindFamily(name) != nullptr;
    case kWindowFormModule: {
      const TLmxProjectElement* form = project.FindElementByCompleteName(FormPart(name));
      return form != nullptr && form->Kind() == kKindForm;
    }
    // A print preview goes by the element's own name.
    default: return project.FindElement(name) != nullptr;
  }
}

std::optional<std::string> RenamedElementName(const std::string& name, const std::string& oldName,
                                              const std::string& newName) {
  if (oldName.empty() || name.size() < oldName.size() || !SameText(name.substr(0, oldName.size()), oldName))
    return std::nullopt;
  if (name.size() > oldName.size() && name[oldName.size()] != '.') return std::nullopt;
  return newName + name.substr(oldName.size());
}

TLmxDesignSide::TLmxDesignSide(TLmxRuntimeFrame& frame, ILmxFormWindowFrame& formFrame,
                               const window::TDataWindowEnv& env)
    : frame_(frame), formFrame_(formFrame), env_(env), designer_(&frame.ProjectWindow().Inspector()) {
  // Only the active child's designer works; the palettes show for it.
  frame_.MdiHost().OnChildActivated = [this](QWidget* child) { Activated(child); };
  frame_.MdiHost().OnChildClosing = [this](QWidget* child) { Closing(child); };

  // The recent projects of the user's earlier runs.
  registry_ = std::make_unique<os::TUserRegistry>(frame_.PerUserFolder() + "/registry.ini");
  history_ = std::make_unique<TLmxHistory>(*registry_, kStudioRegistryKey);
  frame_.Commands().History = history_->Files();

  TProjectWindowEvents& events = frame_.ProjectWindow().Model().Events;
  events.OnOpenTable = [this](const std::string& table) { return TableColumns(table); };
  // An element whose windows cannot all close stays in the project: they
  // work on its files.
  events.OnCanRemoveElement = [this](const std::string& name, bool& allow, int) {
    if (allow) allow = CloseElementWindows(name);
  };
  // A move to another table changes the complete name without a rename:
  // both are followed from the name before the change.
  events.OnElementsChanging = [this](const std::string& name, int) { changing_ = name; };
  events.OnElementsChanged = [this](const std::string& name, int) {
    if (!changing_.empty() && !SameText(changing_, name)) FollowRename(changing_, name);
    changing_.clear();
  };
  events.OnElementRenamed = [this](const std::string& oldName, const std::string& newName, int) {
    FollowRename(oldName, newName);
  };
  // An open window holds the old file: it would write its text there.
  events.OnFileNameChanging = [this](const std::string& name, bool& allow, const std::string&, int kind) {
    for (int i = 0; allow && i < frame_.ChildCount(); ++i) {
      const app::TLmxStandardForm* child = frame_.Child(i);
      if (child == nullptr) continue;
      const std::string shown = ToAnsi(child->ElementName);
      if (SameText(shown, name) && (kind != nkTableFolder || child->WindowKind == kWindowTable)) allow = false;
    }
  };

  // New and added tables are the project database's: a single-file
  // database's tables are no files of their own, and a table's files are
  // more than the one the dialog names.
  TProjectTables& tables = frame_.ProjectWindow().Model().Tables;
  tables.TableNames = [this] {
    std::vector<std::string> names;
    frame_.Lifecycle().ProjectDb().GetTableNames(names, false);
    return names;
  };
  tables.TableExists = [this](const std::string& file) { return DatabaseTable(file)->Exists(); };
  tables.DeleteTable = [this](const std::string& file) {
    try {
      DatabaseTable(file)->DeleteTable();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
}

TLmxDesignSide::~TLmxDesignSide() {
  TProjectWindowEvents& events = frame_.ProjectWindow().Model().Events;
  events.OnOpenTable = nullptr;
  events.OnCanRemoveElement = nullptr;
  events.OnElementsChanging = nullptr;
  events.OnElementsChanged = nullptr;
  events.OnElementRenamed = nullptr;
  events.OnFileNameChanging = nullptr;
  frame_.ProjectWindow().Model().Tables = {};
  frame_.MdiHost().OnChildActivated = nullptr;
  frame_.MdiHost().OnChildClosing = nullptr;
  // A window's goodbye erases its entry: the list is taken first.
  std::map<int32_t, TOpen> open = std::move(editors_);
  editors_.clear();
  for (auto& [id, entry] : open) {
    if (!entry.Window) continue;
    designer_.Forget(*entry.Window);
    entry.Window.reset();
  }
}

// ---- the form editors ------------------------------------------------------------------

int32_t TLmxDesignSide::Make(const std::string& name, const std::string& caption) {
  TLmxProjectLifecycle& life = frame_.Lifecycle();
  TLmxProject* project = life.Project();
  const TLmxProjectForm* form = project == nullptr ? nullptr : FindFormElement(*project, name);
  if (form == nullptr) return 0;
  TLmxFormEditorHooks hooks;
  // The element is looked up by the editor's name each time: the project
  // may have renamed it since.
  hooks.OnTestForm = [this](formeditor::TLmxFormEditorForm& editor) {
    const TLmxProject* now = frame_.Lifecycle().Project();
    if (TLmxProjectForm* tested = now == nullptr ? nullptr : FindFormElement(*now, ToAnsi(editor.ElementName)))
      frame_.Commands().TestForm(*tested, &editor);
  };
  // The grid layouts kept for the form's data window fit the form before
  // its change.
  hooks.OnSaveForm = [this](formeditor::TLmxFormEditorForm& editor) {
    auto* saved = dynamic_cast<TLmxDataWindowConfiguration*>(
        frame_.WindowConfigurations.FindConfiguration(ToAnsi(editor.ElementName), kWindowForm, 0));
    if (saved != nullptr) saved->ClearGridFormats();
  };
  formeditor::TLmxFormEditorForm* editor =
      OpenFormEditor(env_, life, frame_.ElementWindows(), formFrame_, hooks, name);
  if (editor == nullptr) return 0;
  editor->setWindowTitle(FromAnsi(caption));
  const TLmxProjectFamily* family = form->Family();
  const std::string table = family == nullptr ? std::string() : family->Name;
  if (data::TCvdTable* t = table.empty() ? nullptr : life.FindProjectTable(table))
    frame_.Palettes().AcquireTable(table, TLmxFramePalettes::ColumnsOf(*t));
  else if (!table.empty())
    frame_.Palettes().AcquireTable(table, {});
  const int32_t id = nextId_++;
  editors_[id] = TOpen{app::TQtOwner<formeditor::TLmxFormEditorForm>(editor), table};
  QObject::connect(editor, &QObject::destroyed, [this, id] { editors_.erase(id); });
  return id;
}

formeditor::TLmxFormEditorForm* TLmxDesignSide::Window(int32_t id) const {
  const auto it = editors_.find(id);
  return it == editors_.end() ? nullptr : it->second.Window.get();
}

int32_t TLmxDesignSide::IdOf(const app::TLmxStandardForm* window) const {
  for (const auto& [id, open] : editors_)
    if (window != nullptr && open.Window.get() == window) return id;
  return 0;
}

void TLmxDesignSide::Forget(int32_t id) {
  const auto it = editors_.find(id);
  if (it == editors_.end()) return;
  if (it->second.Window) designer_.Forget(*it->second.Window);
  if (!it->second.Table.empty()) frame_.Palettes().ReleaseTable(it->second.Table);
  it->second.Table.clear();
  if (designer_.Active() == nullptr) frame_.Palettes().Show("");
}

void TLmxDesignSide::Free(int32_t id) {
  Forget(id);
  // Its goodbye erases the entry, which stays while the window goes.
  if (const auto it = editors_.find(id); it != editors_.end()) it->second.Window.reset();
  editors_.erase(id);
}

std::vector<TLmxChildRef> TLmxDesignSide::Children() const {
  std::vector<TLmxChildRef> children;
  // An editor that closed is gone, also while its deletion is still to
  // come.
  const std::vector<QWidget*> shown = frame_.MdiHost().Children();
  for (const auto& [id, open] : editors_)
    if (open.Window && std::find(shown.begin(), shown.end(), open.Window.get()) != shown.end())
      children.push_back({id, kWindowForm, ToAnsi(open.Window->ElementName), true});
  return children;
}

void TLmxDesignSide::Activated(QWidget* child) {
  auto* editor = dynamic_cast<formeditor::TLmxFormEditorForm*>(child);
  const int32_t id = IdOf(editor);
  designer_.Activate(id == 0 ? nullptr : editor);
  frame_.Palettes().Show(id == 0 ? std::string() : editors_[id].Table);
  // F8 and F7 start the active module or job window's run.
  frame_.UpdateDebuggerCommands();
}

void TLmxDesignSide::Closing(QWidget* child) {
  if (const int32_t id = IdOf(dynamic_cast<app::TLmxStandardForm*>(child))) Forget(id);
}

// ---- the recent projects ------------------------------------------------------------------

void TLmxDesignSide::RememberProject(const std::string& fileName) {
  history_->Add(fileName);
  frame_.Commands().History = history_->Files();
}

// ---- the window configurations -----------------------------------------------------------

void TLmxDesignSide::DropMissingEntries(TLmxUIConfiguration& config) const {
  const TLmxProject* project = frame_.Lifecycle().Project();
  if (project == nullptr) return;
  config.RemoveMissing(
      [project](const std::string& name, int32_t kind) { return ProjectHoldsWindowElement(*project, name, kind); });
}

// ---- the project window's events ---------------------------------------------------------

std::optional<std::vector<forms::TFormColumn>> TLmxDesignSide::TableColumns(const std::string& tableFileName) {
  TLmxProjectLifecycle& life = frame_.Lifecycle();
  const TLmxProject* project = life.Project();
  if (project == nullptr) return std::nullopt;
  const TLmxProjectFamily* family = nullptr;
  for (size_t i = 0; family == nullptr && i < project->FamilyCount(); ++i)
    if (SameText(project->GetFamily(i)->ExtractTableFileName(), tableFileName)) family = project->GetFamily(i);
  if (family == nullptr) return std::nullopt;
  auto columnsOf = [](data::TCvdTable& table) {
    std::vector<forms::TFormColumn> columns;
    data::TCvdFieldDefs& defs = table.FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i) {
      data::TCvdFieldDef& def = defs[i];
      const int type = static_cast<int>(def.DataTypeCvd());
      const bool valueList = def.DataTypeCvd() == dtEnum;
      columns.push_back({def.Name(), type, def.Precision(), valueList ? def.ExtraText : std::string()});
    }
    return columns;
  };
  if (data::TCvdTable* open = life.FindProjectTable(family->Name); open != nullptr && open->Active())
    return columnsOf(*open);
  // A table the project could not open is tried once more on its own.
  try {
    db::TComponent owner;
    std::unique_ptr<data::TCvdTable> table = life.CreateFamilyTable(owner, *family);
    table->Open();
    return columnsOf(*table);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::unique_ptr<data::TCvdTable> TLmxDesignSide::DatabaseTable(const std::string& file) {
  auto table = std::make_unique<data::TCvdTable>();
  table->SetDatabaseName(frame_.Lifecycle().ProjectDb().DatabaseName());
  table->SetTableName(os::EngineName(file));
  return table;
}

bool TLmxDesignSide::CloseElementWindows(const std::string& completeName) {
  for (int i = frame_.ChildCount() - 1; i >= 0; --i) {
    app::TLmxStandardForm* child = frame_.Child(i);
    if (child == nullptr || !RenamedElementName(ToAnsi(child->ElementName), completeName, completeName)) continue;
    if (!frame_.CloseChild(*child)) return false;
  }
  return true;
}

void TLmxDesignSide::FollowRename(const std::string& oldName, const std::string& newName) {
  for (int i = 0; i < frame_.ChildCount(); ++i) {
    app::TLmxStandardForm* child = frame_.Child(i);
    if (child == nullptr) continue;
    const std::optional<std::string> renamed = RenamedElementName(ToAnsi(child->ElementName), oldName, newName);
    if (!renamed) continue;
    child->ElementName = FromAnsi(*renamed);
    if (auto* editor = dynamic_cast<formeditor::TLmxFormEditorForm*>(child); editor && editor->DataWindow)
      editor->DataWindow->ElementName = child->ElementName;
    // A user's data window shows the form's display name, which stays.
    if (child->DesignView || child->WindowKind == kWindowTable)
      child->setWindowTitle(FromAnsi(ElementWindowCaption(*renamed, child->WindowKind, child->DesignView)));
  }
  for (const std::unique_ptr<TLmxFormConfiguration>& entry : frame_.WindowConfigurations.Entries)
    if (const std::optional<std::string> renamed = RenamedElementName(entry->ElementName, oldName, newName))
      entry->ElementName = *renamed;
}

}  // namespace cvd::shell
