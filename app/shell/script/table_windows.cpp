/*
 * Builds the windows that show or restructure a project's tables, starting from a table or family
 * that the life cycle resolves. The functions that open a window fill its members and hooks first,
 * then load its content, and release it from its unique_ptr to the caller at the very end. The
 * designer for a new table works with a local component, and the life cycle opens the table anew
 * afterwards. Two further functions copy a table window's layout between the stored and the live
 * configuration.
 */
#include "app/shell/script/table_windows.h"

#include <exception>
#include <memory>

#include "app/dbtools/fulltext_wizard_form.h"
#include "app/dbtools/table_designer_window.h"
#include "app/forms/controls/data_grid.h"
#include "app/model/form/lmx_mask.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::shell {

namespace {

QString Q(const std::string& ansi) { return QString::fromStdU16String(os::AnsiToWide(ansi)); }

// Makes an independent mask by assignment, so the stored and the live configuration do not share a
// layout form and either can be dropped alone.
std::unique_ptr<forms::TLmxMask> CopyOf(const forms::TLmxMask& form) {
  auto copy = std::make_unique<forms::TLmxMask>();
  copy->AssignMask(form);
  return copy;
}

}  // namespace

window::TLmxTableWindow* OpenTableElementWindow(const window::TDataWindowEnv& env, TLmxProjectLifecycle& life,
                                                TLmxElementWindows& elements, ILmxFormWindowFrame& frame,
                                                const std::string& name) {
  TLmxProject* project = life.Project();
  TLmxProjectFamily* family = project == nullptr ? nullptr : project->FindFamily(name);
  if (family == nullptr) return nullptr;
  auto w = std::make_unique<window::TLmxTableWindow>(env);
  w->ElementName = Q(family->Name);
  w->setWindowTitle(Q(family->Name));
  w->SetDataSet(life.CreateFamilyTable(w->Module(), *family));
  w->SetRights(static_cast<uint8_t>(family->Rights()));
  w->Module().Scripting = &life.Scripting();
  w->Module().DatabaseName = life.ProjectDb().DatabaseName();
  if (const TLmxProjectModule* module = family->GetTableModule())
    w->Module().FileName = os::EngineName(module->FileName);
  w->Frame.ProjectTables = life.ProjectTables();
  // Hooks and tools go in before the configuration is applied and the data sets are opened, so
  // those steps already find them. RunOnOpen comes last, when the data is open and the data set
  // events are attached.
  InstallDataWindowHooks(*w, life, elements, frame);
  InstallDataWindowTools(*w, env.Prompts);
  w->ApplyConfiguration(nullptr);
  w->OpenDataSets();
  // Fitting waits for OpenDataSets, so the columns can be measured against data. A layout that is
  // not the standard one is left alone, as fitting would overwrite its widths.
  if (w->StandardLayout && w->Grid() != nullptr) w->Grid()->BestFitColumns();
  w->AttachDataSetEvents({});
  w->RunOnOpen();
  return w.release();
}

void ShowTableDesigner(ui::IPromptService& prompts, data::TCvdTable& table, bool readOnly, QWidget* parent) {
  dbtools::TCvdTableDesignerWindow designer(prompts, parent);
  // The designer refuses tables it cannot design (levels 4 and 5) and says
  // why.
  try {
    designer.SetTable(table);
  } catch (const std::exception& e) {
    prompts.MessageBox(Q(e.what()), QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    return;
  }
  designer.SetReadOnly(readOnly);
  designer.exec();
}

bool DesignNewProjectTable(ui::IPromptService& prompts, TLmxProjectLifecycle& life, TLmxProjectFamily& family,
                           QWidget* parent, const std::function<int(QDialog&)>& runModal) {
  TLmxProject* project = life.Project();
  if (project == nullptr) return false;
  {
    // The designer's component only makes the table; the project opens it
    // afterwards as it opens any other.
    db::TComponent owner;
    // Declared after its component and before the designer, so they end in the order designer,
    // table, component. All three are gone before AddFamilyTable opens the table for the project.
    std::unique_ptr<data::TCvdTable> table = life.CreateFamilyTable(owner, family);
    dbtools::TCvdTableDesignerWindow designer(prompts, parent);
    designer.SetTable(*table);
    designer.SetNewTable(true);
    const int result = runModal ? runModal(designer) : designer.exec();
    if (result != QDialog::Accepted) return false;
    const tools::TCvdTableProperties& made = designer.Designer().Properties();
    // The properties are a reference into the designer, so password and code are taken over inside
    // this block, while the designer still lives. Without a password the family is left as it was.
    if (!made.Password().empty()) {
      family.SetPassword(made.Password());
      family.SetTableCode(project->MasterKey, static_cast<uint32_t>(made.Code));
    }
  }
  return life.AddFamilyTable(family) != nullptr;
}

dbtools::TDataModelFrm* OpenDataModelWindow(ui::IPromptService& prompts, TLmxProjectLifecycle& life,
                                            TLmxElementWindows& elements, ILmxProjectTableHost& host,
                                            std::function<void()> onLinksChanged) {
  if (life.Project() == nullptr) return nullptr;
  auto w = std::make_unique<dbtools::TDataModelFrm>(prompts);
  w->Database = &life.ProjectDb();
  w->SetTables(life.ProjectTables());
  // Shared by the two structure hooks below, which differ just in readOnly. The table's frame is
  // refreshed even when the designer was cancelled or the table was not found. Prompts and life
  // cycle are held by reference and have to outlive the window.
  auto structure = [&prompts, &life](dbtools::TDataModelFrm& self, const std::string& table, bool readOnly) {
    if (data::TCvdTable* t = life.FindProjectTable(table)) ShowTableDesigner(prompts, *t, readOnly, &self);
    self.RefreshTableFrame(table);
  };
  w->OnViewTableStructure = [structure](dbtools::TDataModelFrm& self, const std::string& table) {
    structure(self, table, true);
  };
  w->OnEditTableStructure = [structure](dbtools::TDataModelFrm& self, const std::string& table) {
    structure(self, table, false);
  };
  w->OnCreateFullTextIndex = [&prompts, &life, &host](dbtools::TDataModelFrm& self, const std::string& table) {
    data::TCvdTable* t = life.FindProjectTable(table);
    if (t == nullptr) return;
    // Stays empty unless the wizard was accepted and made a new index, which the test after the
    // block relies on. The name is copied because the wizard ends with the block.
    std::string made;
    {
      dbtools::TFxtPimbelForm wizard(prompts, &self);
      if (!wizard.Prepare(*t)) return;
      if (self.RunModal(wizard) == QDialog::Accepted && wizard.Wizard().NewIndex())
        made = wizard.Wizard().TableSelectText;
    }
    // The wizard's own component of the keyword table is gone by now, so
    // the project opens the table as it opens any other.
    if (made.empty() || !host.AddProjectTable(made)) return;
    self.SetTables(life.ProjectTables());
    self.RefreshTables();
  };
  w->OnRenameTable = [&life, &elements](dbtools::TDataModelFrm&, const std::string& table) {
    TLmxProject* project = life.Project();
    if (TLmxProjectFamily* family = project == nullptr ? nullptr : project->FindFamily(table))
      elements.RenameTable(*family);
  };
  w->OnLinksChanged = [onLinksChanged = std::move(onLinksChanged)](dbtools::TDataModelFrm&) {
    if (onLinksChanged) onLinksChanged();
  };
  w->RefreshTables();
  return w.release();
}

void ReadTableLayout(const TLmxFormConfiguration& saved, app::TLmxFormConfiguration& config) {
  const auto* stored = dynamic_cast<const TLmxTableWindowConfiguration*>(&saved);
  auto* state = dynamic_cast<window::TLmxTableWindowState*>(&config);
  // A configuration of another kind fails one of the casts and is passed over, so the caller need
  // not sort them first.
  if (stored == nullptr || state == nullptr) return;
  // A stored entry without a layout form clears the one in the window's state. The way back
  // differs: WriteTableLayout leaves the stored form alone when the state has none.
  state->LayoutForm = stored->LayoutForm ? CopyOf(*stored->LayoutForm) : nullptr;
}

void WriteTableLayout(const app::TLmxFormConfiguration& config, TLmxFormConfiguration& saved) {
  const auto* state = dynamic_cast<const window::TLmxTableWindowState*>(&config);
  auto* stored = dynamic_cast<TLmxTableWindowConfiguration*>(&saved);
  if (stored == nullptr || state == nullptr || !state->LayoutForm) return;
  stored->LayoutForm = CopyOf(*state->LayoutForm);
}

}  // namespace cvd::shell
