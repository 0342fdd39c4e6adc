// Pictures of the menu editor over the data window's standard user-mode
// menu and tool bar: the menu page with a new command under "Ausführen",
// the owner-drawn tool bar list, and the preview.
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QWidget>
#include <memory>

#include "app/forms/design_tools/menu_edit_form.h"
#include "app/forms/window/data_window_resource.h"
#include "app/forms/window/record_commands.h"
#include "platform/ui/design/inspector_grid.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

// Member order matters: resource is built from window and actions, so both must be declared, and
// so constructed, before it.
struct TMenuEditData {
  QWidget window;
  window::TDataWindowActions actions = window::MakeRecordActions();
  window::TDataWindowResource resource = window::BuildDataWindowResource(window, actions);
  testing::QuietPromptService prompts;
  forms::TMenuFilter menuFilter;
  forms::TToolbarFilter toolFilter;
  forms::TAccelFilter accelFilter;
};

// The scene holds the data because the dialog keeps pointers to the models and filters in it. The
// page number is the tab index: 0 menu, 1 tool bar, 2 accelerators.
TLookScene Editor(int page) {
  TLookScene scene;
  auto& data = scene.Hold(std::make_unique<TMenuEditData>());
  auto dialog = std::make_unique<menuedit::TLmxMenuEditForm>(data.prompts);
  dialog->SetStandardMenu(&data.resource.UserModeMenuStandard);
  dialog->SetStandardToolBar(&data.resource.UserModeToolBarStandardModel);
  dialog->SetMenuFilter(&data.menuFilter);
  dialog->SetToolBarFilter(&data.toolFilter);
  dialog->SetAccelFilter(&data.accelFilter);
  // SetNodeValue below accepts "Zaehlen" as a command just because it is registered here, after
  // SetStandardMenu, which would clear it again.
  dialog->AddMacro(QStringLiteral("Zaehlen"));
  dialog->LoadAll();
  menuedit::TMenuEditModel& model = dialog->Model();
  // Load leaves the root selected. Without a match here, MenuAddChild would add the new entry at
  // the top level.
  for (auto& top : model.Root().Children)
    if (top->Caption == QStringLiteral("&Ausführen")) model.Select(top.get());
  dialog->MenuAddChild();
  model.SetNodeValue(*model.Selected(), QStringLiteral("Caption"), QStringLiteral("&Zählen"));
  model.SetNodeValue(*model.Selected(), QStringLiteral("Command"), QStringLiteral("Zaehlen"));
  // The two values went straight into the model, so the inspector has to be told to read them
  // again.
  dialog->MenuItemInspector().Refresh();
  dialog->Pages().setCurrentIndex(page);
  scene.Widget = std::move(dialog);
  return scene;
}

}  // namespace

void AddLooks_menu_edit_look(TLookBook& book) {
  book.Add("menu_editor_menu", [] { return Editor(0); });
  book.Add("menu_editor_tool_bar", [] { return Editor(1); });
  book.Add("menu_editor_accelerators", [] { return Editor(2); });
}

}  // namespace cvd::ui::look
