/*
 * Connects a form editor to the dialogs and lists used while designing a form. One shared tools
 * object sits behind the editor's hooks and looks up project, form and mask when a call needs
 * them. Controls get callbacks that lead either back to the editor's hooks or to property editors
 * built for that single call. Controls already on the form are connected at once, later ones when
 * they are placed, pasted or rebuilt. The grid dialog borrows its grid's callbacks, so the grid
 * has to be connected first.
 */
#include "app/shell/script/form_editor_tools.h"

#include <QtGui/QPalette>
#include <algorithm>
#include <memory>
#include <optional>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/design_tools/form_property_editors.h"
#include "app/forms/design_tools/menu_edit_form.h"
#include "app/forms/design_tools/project_lists.h"
#include "app/forms/design_tools/property_editors.h"
#include "app/model/form/lmx_mask.h"
#include "app/forms/window/data_window.h"
#include "app/forms/window/grid_format_dialog.h"
#include "app/dialogs/dialog_text.h"
#include "app/shell/lifecycle/project_lifecycle.h"
#include "app/model/project/project.h"
#include "app/shell/script/element_windows.h"
#include "data/components/table.h"
#include "platform/ui/design/design_surface.h"

namespace cvd::shell {

namespace {

using controls::ILmxMaskControl;
using formeditor::TLmxFormEditorForm;

// What every tool of one editor reaches. Owned by the editor's hooks
// together; the data window's mask is read anew on each use, since a
// reload of the form replaces it.
struct TDesignTools {
  TLmxFormEditorForm& Editor;
  TLmxProjectLifecycle& Life;
  ui::IPromptService& Prompts;
  std::string Name;

  window::TLmxDataWindow& Window() const { return *Editor.DataWindow; }
  TLmxProject* Project() const { return Life.Project(); }

  // Looks the form up by its complete name on each call. With no project open, or no form of that
  // name, an empty list goes to menuedit::MacroList instead.
  QStringList MacroList() const {
    TLmxProject* project = Project();
    TLmxProjectForm* form = project == nullptr ? nullptr : FindFormByCompleteName(*project, Name);
    if (form == nullptr) return menuedit::MacroList({});
    window::TLmxDataWindow& w = Window();
    const QStringList own = menuedit::ModuleProcedureNames(w.Module());
    // Yields the procedure names of a family's module file. The table exists just for this lookup
    // and is freed on return; nullopt means that no table could be created.
    menuedit::TModuleProcedureSource source =
        [this, &w](const TLmxProjectFamily& family, const std::string& moduleFile) -> std::optional<QStringList> {
      std::unique_ptr<data::TCvdTable> table = Life.CreateFamilyTable(w.Module(), family);
      if (table == nullptr) return std::nullopt;
      return menuedit::ModuleFileProcedureNames(Life.Scripting(), table.get(), moduleFile);
    };
    return menuedit::ProjectMacroList(*project, form->Name, own, source);
  }

  // The grid format dialog over Grid; true when confirmed (the form then
  // counts as changed).
  bool GridFormat(controls::TLmxDataGrid& grid) {
    window::TLmxDataGridFormatDialog dialog(Prompts, &Editor);
    dialog.Grid = &grid;
    if (Editor.ExecDialog) dialog.RunModal = Editor.ExecDialog;
    dialog.Services.OnGetValuesList = grid.MaskImpl().OnGetValuesList;
    dialog.Services.OnNewMacro = grid.MaskImpl().OnNewMacro;
    dialog.Services.OnFormulaAssistant = grid.MaskImpl().OnFormulaAssistant;
    dialog.Services.OnEditText = grid.MaskImpl().OnEditText;
    dialog.Services.OnCheckExpression = grid.MaskImpl().OnCheckExpression;
    dialog.Services.OnCheckCondition = grid.MaskImpl().OnCheckCondition;
    if (!dialog.Execute()) return false;
    Editor.PropertyEdited();
    return true;
  }

  // The property editors over the current mask, joined to the window.
  // Made per use: they hold the mask by reference.
  struct TEditors {
    // Dialogs is declared before Editors because members are built in that order and Editors
    // receives Dialogs in its constructor; with the declarations swapped it would get an object
    // not yet constructed.
    explicit TEditors(TDesignTools& tools)
        : Dialogs(tools.Prompts, &tools.Editor),
          Editors(tools.Window().Form().Mask(), Dialogs, tools.Prompts) {}
    menuedit::TQtPropertyDialogs Dialogs;
    menuedit::TLmxFormPropertyEditors Editors;
  };
  // Callers use the result within one expression, so the temporary lives until the editor call has
  // returned. The lambdas hold this object and the window by address and must not outlive either.
  std::unique_ptr<TEditors> MakeEditors() {
    auto made = std::make_unique<TEditors>(*this);
    menuedit::TLmxFormPropertyEditors& e = made->Editors;
    window::TLmxDataWindow& w = Window();
    e.SetModified = [this] { Editor.SetModified(true); };
    e.SurfaceControls = [&w] { return w.Form().Controls(); };
    e.ApplyFormat = [&w](ILmxMaskControl& control) { w.Form().ApplyFormat(control); };
    e.GetWindowColor = [&w]() -> uint32_t {
      return w.Form().Mask().PageCount() == 0 ? forms::kClBtnFace
                                              : w.Form().Mask().GetPage(0)->Color;
    };
    // The page keeps the new colour even when it converts to no valid QColor; just the repaint of
    // the client area is skipped then. GetWindowColor reads the same page 0.
    e.SetWindowColor = [&w](uint32_t color) {
      if (w.Form().Mask().PageCount() == 0) return;
      w.Form().Mask().GetPage(0)->Color = color;
      const QColor shown = controls::ColorToQColor(color);
      if (!shown.isValid()) return;
      QPalette palette = w.Form().Client()->palette();
      palette.setColor(QPalette::Window, shown);
      w.Form().Client()->setPalette(palette);
    };
    e.OnGridFormat = [this](ILmxMaskControl& control) {
      auto* grid = dynamic_cast<controls::TLmxDataGrid*>(&control.Widget());
      return grid != nullptr && GridFormat(*grid);
    };
    // Prepares the tables and lets the frame's hook react before it describes the module. The
    // context id stays 0 unless the script has FormContext set.
    e.PrepareModule = [&w]() -> std::optional<menuedit::TModuleContext> {
      w.Script().PrepareModuleTables();
      if (w.Frame.Hooks.OnModuleReady) w.Frame.Hooks.OnModuleReady(w, w.Module());
      menuedit::TModuleContext context;
      context.Module = &w.Module();
      context.ContextId = w.Script().FormContext ? w.Script().ModuleId : 0;
      context.Primary = w.DataSet();
      // Skips null and keeps the first occurrence of a table. With own table A, linked tables B
      // and A, and project tables B and C, Tables becomes A, B, C.
      auto add = [&context](data::TCvdTable* table) {
        if (table != nullptr && std::find(context.Tables.begin(), context.Tables.end(), table) == context.Tables.end())
          context.Tables.push_back(table);
      };
      add(w.DataSet());
      for (const auto& linked : w.Grids().LinkedDataSets()) add(linked.get());
      for (data::TCvdTable* table : w.Frame.ProjectTables) add(table);
      return context;
    };
    e.ShowExpressionError = [&w](const data::ECorvoDBExpressionError& error,
                                 const std::string& element, const std::string& label) {
      w.Rules().ShowExpressionError(error, element, label);
    };
    return made;
  }

  // The editor callbacks a control of the form fires from the inspector.
  void HandCallbacks(ILmxMaskControl& control) {
    controls::TLmxMaskControlImpl& impl = control.MaskImpl();
    impl.OnGetValuesList = [this](ILmxMaskControl&, std::vector<std::string>& list) {
      if (Editor.OnGetMacroList) Editor.OnGetMacroList(Editor, list);
    };
    impl.OnNewMacro = [this](ILmxMaskControl&, std::string& macro) {
      if (Editor.OnEditMacro) Editor.OnEditMacro(Editor, macro);
    };
    impl.OnFormulaAssistant = [this](ILmxMaskControl&, bool isCondition, std::string& text) {
      return MakeEditors()->Editors.FormulaAssistant(isCondition, text);
    };
    impl.OnEditText = [this](ILmxMaskControl&, std::string& text) { return MakeEditors()->Editors.EditText(text); };
    impl.OnCheckExpression = [this](ILmxMaskControl&, const std::string& element, const std::string& label,
                                    const std::string& value) {
      return MakeEditors()->Editors.CheckExpression(element, label, value);
    };
    impl.OnCheckCondition = [this](ILmxMaskControl&, const std::string& element, const std::string& label,
                                   const std::string& value) {
      return MakeEditors()->Editors.CheckCondition(element, label, value);
    };
  }

  // The lambdas look the project up when called, so they follow a change of project and answer
  // with an empty list when none is open. The data source is taken once, from the present window.
  menuedit::TNewElementServices NewElementServices() {
    menuedit::TNewElementServices services;
    services.DataSource = &Window().DataSource();
    services.FormList = [this](const std::string& table) {
      TLmxProject* project = Project();
      return project == nullptr ? std::vector<std::string>() : menuedit::ProjectFormList(*project, table);
    };
    services.TableList = [this] {
      TLmxProject* project = Project();
      return project == nullptr ? std::vector<std::string>() : menuedit::ProjectTableList(*project);
    };
    services.IndexNames = [this](const std::string& tableName) {
      std::vector<std::string> names;
      // Reduces a path to the bare table name: "data/Orders.db" becomes "Orders.db", then
      // "Orders". Without a separator, npos + 1 wraps to 0 and the whole name is kept. A name such
      // as ".db" ends up empty and yields no index names.
      std::string base = tableName.substr(tableName.find_last_of("/\\") + 1);
      if (const size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
      data::TCvdTable* table = base.empty() ? nullptr : Life.FindProjectTable(base);
      if (table == nullptr) return names;
      db::TIndexDefs& defs = table->IndexDefs();
      for (int i = 0; i < defs.Count(); ++i) names.push_back(defs.Items(i).Name);
      return names;
    };
    return services;
  }
};

}  // namespace

// Life and prompts are held by reference and must outlive the hooks set here; the name is copied.
void JoinFormDesignTools(TLmxFormEditorForm& editor, TLmxProjectLifecycle& life, ui::IPromptService& prompts,
                         const std::string& name) {
  // Each hook below holds a share of the tools, so they are freed with the last hook. They refer
  // to the editor by reference, which makes no ownership cycle.
  auto tools = std::shared_ptr<TDesignTools>(new TDesignTools{editor, life, prompts, name});
  // Appends to the caller's list without clearing it.
  editor.OnGetMacroList = [tools](TLmxFormEditorForm&, std::vector<std::string>& macros) {
    for (const QString& macro : tools->MacroList()) macros.push_back(ToAnsi(macro));
  };
  editor.OnMenuStructure = [tools](TLmxFormEditorForm& self) {
    window::TLmxDataWindow& w = *self.DataWindow;
    return menuedit::EditMenuStructure(
        tools->Prompts, &self, w.Commands().Resource().UserModeMenuStandard,
        w.Commands().Resource().UserModeToolBarStandardModel, w.Form().Mask(),
        menuedit::MenuEditorMacros(tools->MacroList()));
  };
  editor.OnPropertyEditor = [tools](TLmxFormEditorForm&, ILmxMaskControl& control, const std::string& property) {
    const QString published = FromAnsi(property);
    if (!menuedit::TLmxFormPropertyEditors::ExternalEditorEnabled(published)) return false;
    bool useDefault = true;
    return tools->MakeEditors()->Editors.CallEditor(published, {&control}, useDefault);
  };
  // A new control also takes default values. Pasted and rebuilt ones go through HandListCallbacks
  // instead, so this step does not put defaults over the values they carry.
  editor.OnPlaceNewElement = [tools](TLmxFormEditorForm&, ILmxMaskControl& control) {
    tools->HandCallbacks(control);
    menuedit::TLmxFormPropertyEditors::ApplyNewElementDefaults(control, tools->NewElementServices());
  };
  // Pasted elements and those an undo builds anew join through here too.
  editor.OnPrepareElement = [tools](TLmxFormEditorForm&, ILmxMaskControl& control) {
    tools->HandCallbacks(control);
    menuedit::TLmxFormPropertyEditors::HandListCallbacks(control, tools->NewElementServices());
  };
  // These controls were there before the hooks were set, so neither placing nor preparing has
  // reached them.
  if (editor.DataWindow != nullptr)
    for (ILmxMaskControl* control : editor.DataWindow->Form().Controls()) {
      tools->HandCallbacks(*control);
      menuedit::TLmxFormPropertyEditors::HandListCallbacks(*control, tools->NewElementServices());
    }
  if (editor.FormDesigner)
    editor.FormDesigner->OnDblClick = [tools](QWidget* widget) {
      // The click can land on a widget inside the grid, so the search climbs the parents and stops
      // at the nearest grid. Outside a grid nothing happens.
      for (QWidget* w = widget; w != nullptr; w = w->parentWidget())
        if (auto* grid = dynamic_cast<controls::TLmxDataGrid*>(w)) {
          tools->GridFormat(*grid);
          return;
        }
    };
}

}  // namespace cvd::shell
