/*
 * Opens the data window of a project form and connects it to the rest of the application.
 * OpenFormWindow finds the form, creates the window, gives it table, rights and module, installs
 * hooks and tools, and then loads the form and opens its data. The hooks pass requests on to the
 * project, to the element windows or to the frame, and find the window's form again through its
 * ElementName. The tools run database dialogs on the window's current table.
 */
#include "app/shell/script/form_window.h"

#include "app/forms/window/window_macros.h"

#include <exception>
#include <memory>

#include "app/dbtools/batch_move_wizard_window.h"
#include "app/dbtools/info_windows.h"
#include "app/forms/window/modal_modes.h"
#include "app/dbtools/structure_windows.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::shell {

namespace {

QString Q(const std::string& ansi) { return QString::fromStdU16String(os::AnsiToWide(ansi)); }

// Finds the family through the window's ElementName, converted back to ANSI for the project
// lookup. Null means no project is open or it has no element of that name; FormOf follows the same
// rule.
TLmxProjectFamily* FamilyOf(TLmxProjectLifecycle& life, window::TLmxDataWindow& w) {
  TLmxProject* project = life.Project();
  if (project == nullptr) return nullptr;
  const std::string name = os::WideToAnsi(w.ElementName.toStdU16String());
  TLmxProjectElement* element = project->FindElementByCompleteName(name);
  return element == nullptr ? nullptr : project->FamilyOfElement(element);
}

TLmxProjectForm* FormOf(TLmxProjectLifecycle& life, window::TLmxDataWindow& w) {
  TLmxProject* project = life.Project();
  if (project == nullptr) return nullptr;
  return FindFormByCompleteName(*project, os::WideToAnsi(w.ElementName.toStdU16String()));
}

}  // namespace

// A form can take append, edit and delete away but cannot add a right the table lacks. Table
// rights 15 with form rights 3 give 11: delete (4) is cleared, while index (8) stays although the
// form does not have it. Table rights 1 with form rights 7 stay 1.
uint8_t FormWindowRights(uint16_t tableRights, uint16_t formRights) {
  uint16_t rights = tableRights & kAllTableRights;
  for (uint16_t bit : {frAppend, frEdit, frDelete})
    if ((formRights & bit) == 0) rights &= static_cast<uint16_t>(~bit);
  return static_cast<uint8_t>(rights);
}

std::string FormWindowCaption(const TLmxProjectForm& form, bool design) {
  return design ? form.GetCompleteName() + " [Entwurf]" : form.Name;
}

// The hooks keep life, elements and frame by reference, so all three must outlive the window. The
// project itself is asked for on each call and may be null by then.
void InstallDataWindowHooks(window::TLmxDataWindow& w, TLmxProjectLifecycle& life, TLmxElementWindows& elements,
                            ILmxFormWindowFrame& frame) {
  window::TDataWindowHooks& hooks = w.Frame.Hooks;
  // The caller owns the returned table; null means no project is open or no family has that name.
  hooks.OnGetModuleTable = [&life](window::TLmxDataWindow& self,
                                   const std::string& tableName) -> std::unique_ptr<data::TCvdTable> {
    TLmxProject* project = life.Project();
    const TLmxProjectFamily* family = project == nullptr ? nullptr : project->FindFamily(tableName);
    if (family == nullptr) return nullptr;
    return life.CreateFamilyTable(self.Module(), *family);
  };
  // A linked form is named "table.form" or by the form alone; the run's
  // comment is the caller's caption when it gives one.
  auto run = [&elements](const window::TLinkedFormRequest& request, bool lookup, std::vector<int32_t>& ids) {
    // The first dot separates table and form: "Orders.List.frm" gives table "Orders" and form
    // "List.frm", which the suffix check shortens to "List". A plain "List" takes its table from
    // the request.
    const size_t dot = request.Form.find('.');
    const std::string table = dot == std::string::npos ? request.Table : request.Form.substr(0, dot);
    std::string form = dot == std::string::npos ? request.Form : request.Form.substr(dot + 1);
    if (form.size() > 4 && form.compare(form.size() - 4, 4, ".frm") == 0) form.resize(form.size() - 4);
    TLmxLinkedRun linked;
    linked.Mode = request.Mode;
    linked.Comment = request.Caption;
    linked.LinkText = request.LinkText;
    linked.Filter = request.Filter;
    linked.IndexName = request.IndexName;
    linked.Master = request.Master;
    linked.StartRecord = request.StartRecord;
    linked.Marked = request.Marked;
    linked.WantAutoInc = request.WantAutoInc;
    const bool shown = elements.ShowLinkedRecords(linked, form, table, request.Link, lookup);
    // The ids replace the caller's list even when the run was not confirmed, so the return value
    // has to be checked before they are used as a choice. OnOpenLinkedForm drops that value.
    ids = std::move(linked.Ids);
    return shown && linked.Result == window::kModalRunOk;
  };
  hooks.OnOpenLinkedForm = [run](window::TLmxDataWindow&, const window::TLinkedFormRequest& request,
                                 std::vector<int32_t>& ids) { run(request, false, ids); };
  hooks.OnChooseRecords = [run](window::TLmxDataWindow&, const window::TLinkedFormRequest& request,
                                std::vector<int32_t>& ids) { return run(request, true, ids); };
  w.Rules().ExpressionErrors = frame.ExpressionErrors();
  // Choosing a procedure is the frame's; a debugged run is a plain run here.
  w.Macros().OnRunMacro = [&life, &elements](window::TLmxDataWindow& self, const std::string& macro, bool,
                                             bool choose) {
    elements.RunMacro(self.Module(), FamilyOf(life, self), FormOf(life, self), false, choose, "", macro);
  };
  hooks.OnRunMacro = [&life, &elements](window::TLmxDataWindow& self, const std::string& macro) {
    elements.RunMacro(self.Module(), FamilyOf(life, self), FormOf(life, self), false, false, "", macro);
  };
  // The window's procedures see its table, its linked tables and the
  // project's.
  hooks.OnModuleReady = [&life](window::TLmxDataWindow& self, scripting::TCvdMelloModule&) {
    // The tables are prepared before the units visible to this form are put to use. The form
    // editor's PrepareModule fires this same hook before it describes the module.
    self.Script().PrepareModuleTables();
    if (TLmxProject* project = life.Project())
      life.Scripting().UseUnits(VisibleModules(*project, FamilyOf(life, self), FormOf(life, self), false));
  };
  hooks.OnDisableOtherWindows = [&elements, &frame](window::TLmxDataWindow& self) {
    // ModalActive belongs to the shared element windows, not to this window, so each disabling
    // call needs its matching enabling call to reset it.
    elements.ModalActive = true;
    frame.DisableOthers(self);
  };
  hooks.OnEnableOtherWindows = [&elements, &frame](window::TLmxDataWindow& self) {
    elements.ModalActive = false;
    frame.EnableOthers(self);
  };
  hooks.OnShowSettings = [&frame](window::TLmxDataWindow&) { frame.EditSettings(); };
  hooks.OnSetupPrinter = [&frame](window::TLmxDataWindow&) { frame.SetupPrinter(); };
  hooks.OnPrintJob = [&frame](window::TLmxDataWindow& self, const std::string& caption, scripting::TCvdMelloModule&) {
    frame.RunElement(caption, self.DataSet());
  };
  hooks.OnDial = [&frame](window::TLmxDataWindow&, const std::string& number) { frame.Dial(number); };
  hooks.OnShowInfo = [&frame](window::TLmxDataWindow&) { frame.ShowInfo(); };
  hooks.OnShowProductInfo = [&frame](window::TLmxDataWindow&) { frame.ShowProductInfo(); };
}

void InstallDataWindowTools(window::TLmxDataWindow& w, ui::IPromptService& prompts) {
  window::TDataWindowTools& tools = w.Frame.Tools;
  // Direction 0 imports and 1 exports. Without a table the wizard is not shown; otherwise the call
  // returns when the wizard closes.
  auto batchMove = [&prompts](window::TLmxDataWindow& self, int direction) {
    data::TCvdTable* table = self.DataSet();
    if (table == nullptr) return;
    dbtools::TCvdBatchMoveWizardForm wizard(prompts, nullptr, &self);
    wizard.SetDirection(direction);
    wizard.SetDataSet(*table);
    wizard.exec();
  };
  tools.ImportRecords = [batchMove](window::TLmxDataWindow& self) { batchMove(self, 0); };
  tools.ExportRecords = [batchMove](window::TLmxDataWindow& self) { batchMove(self, 1); };
  tools.ShowStatistics = [](window::TLmxDataWindow& self) {
    if (data::TCvdTable* table = self.DataSet()) {
      dbtools::TCvdTableStatistikFrm statistics(&self);
      statistics.SetTable(*table);
      statistics.exec();
    }
  };
  tools.ShowUsage = [](window::TLmxDataWindow& self) {
    if (data::TCvdTable* table = self.DataSet()) {
      dbtools::TCvdTableUsageForm usage(&self);
      usage.SetTable(*table);
      usage.exec();
    }
  };
  tools.ChooseFields = [](window::TLmxDataWindow& self) -> std::optional<std::vector<std::string>> {
    dbtools::TLmxFieldListDialog dialog(&self);
    dialog.setWindowTitle(QStringLiteral("Feldinhalte kopieren"));
    dialog.SetDataSet(self.DataSet());
    // Cancelling gives nullopt, whereas accepting with nothing selected gives an empty list, so a
    // caller can tell the two apart.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    std::vector<std::string> names;
    for (int i = 0; i < dialog.SelectedCount(); ++i) names.push_back(os::WideToAnsi(dialog.GetSelected(i)->toStdU16String()));
    return names;
  };
  // Without an owner and not modal: it frees itself when closed.
  tools.ShowTableStructure = [](window::TLmxDataWindow& self) {
    if (data::TCvdTable* table = self.DataSet()) {
      auto* structure = new dbtools::TLmxTableStructureForm;
      structure->setWindowTitle(Q(table->GetBaseTableName()));
      structure->SetDataSet(*table);
      structure->show();
    }
  };
}

// Returns a window that the caller takes over, subject to Qt's ownership through parent. A missing
// project, form or file ends in null without a message; an exception while the window is being set
// up is shown in a message box and also ends in null.
window::TLmxDataWindow* OpenFormWindow(const window::TDataWindowEnv& env, TLmxProjectLifecycle& life,
                                       TLmxElementWindows& elements, ILmxFormWindowFrame& frame, QWidget* parent,
                                       bool design, const std::string& name, bool runOnOpen) {
  TLmxProject* project = life.Project();
  TLmxProjectForm* found = project == nullptr ? nullptr : FindFormByCompleteName(*project, name);
  if (found == nullptr || !FileExists(found->FileName)) return nullptr;
  TLmxProjectForm& form = *found;
  TLmxProjectFamily& family = *project->FamilyOfElement(&form);
  std::unique_ptr<window::TLmxDataWindow> w;
  try {
    // The unique_ptr holds the window until the setup is complete, so an exception in a later step
    // frees the half-built window.
    w.reset(design ? window::TLmxDataWindow::CreateEmbedded(env, parent) : new window::TLmxDataWindow(env, parent));
    w->DesignView = design;
    // Has to be set before a hook runs, because FamilyOf and FormOf find the project element by
    // this name.
    w->ElementName = Q(form.GetCompleteName());
    w->WindowKind = kWindowForm;
    w->Script().ObjectName = FormClassName(form);
    w->setWindowTitle(Q(FormWindowCaption(form, design)));
    w->SetDataSet(life.CreateFamilyTable(w->Module(), family));
    w->SetRights(FormWindowRights(family.Rights(), form.Rights()));
    w->Module().Scripting = &life.Scripting();
    w->Module().DatabaseName = life.ProjectDb().DatabaseName();
    // A family without a table module leaves the module's file name as it was created.
    if (const TLmxProjectModule* module = family.GetTableModule())
      w->Module().FileName = os::EngineName(module->FileName);
    w->Frame.ProjectTables = life.ProjectTables();
    w->SetAllowClose(form.Has(fuAllowClose));
    w->Modal().ShowPanel = form.Has(fuShowPanel);
    w->Script().FormContext = form.Has(fuFormContext);
    InstallDataWindowHooks(*w, life, elements, frame);
    InstallDataWindowTools(*w, env.Prompts);
    w->LoadForm(form.FileName);
    InstallPictureInfo(*w);
    w->OpenDataSets();
    w->AttachDataSetEvents({});
    // Comes last, so that the opening procedure finds the form loaded, its data sets opened and
    // their events attached.
    if (!design && runOnOpen) w->RunOnOpen();
  } catch (const std::exception& e) {
    // The literal is split after \xD6 because a hex escape takes in every hex digit that follows,
    // and the two letters f would become part of the number. The text is ANSI, which is why it
    // passes through Q.
    env.Prompts.MessageBox(
        Q("Beim \xD6" "ffnen des Formulares " + name + " ist ein Fehler aufgetreten: " + e.what()), "Fehler",
        ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    return nullptr;
  }
  return w.release();
}

}  // namespace cvd::shell
