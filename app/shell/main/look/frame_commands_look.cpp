// Pictures of the frame's commands over the built sample: design mode with
// the element palettes of a form editor of KUNDEN, user mode with its table
// menu, the "&Datei" and "&Tabelle" menus as they drop down, and the
// previews RunElement opens in user mode (the report "Kundenliste" on its
// second page, the job "Kundenliste"). Needs the
// build's target "sample" (scripts/ui-look builds it); without it the
// scenes are empty.
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QTabWidget>

#include <filesystem>

#include "app/reports/preview/preview_windows.h"
#include "app/shell/main/init_units.h"
#include "app/shell/main/runtime_frame.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

struct TCommandsData {
  testing_support::TTempDirectory dir;
  std::unique_ptr<shell::TRuntimeUnits> units = shell::InitUnits(96);
  testing::QuietPromptService prompts;
  testing::FakeShell shell;
  testing::FakeClipboard clipboard;
  std::unique_ptr<shell::TLmxRuntimeFrame> frame;
};

// The sample opened in Mode; none without the built sample.
TCommandsData* OpenSample(TLookScene& scene, int mode) {
  const std::filesystem::path sample = CVD_LOOK_SAMPLE_DIR;
  if (!std::filesystem::exists(sample / "Beispiel.cvd")) return nullptr;
  auto& data = scene.Hold(std::make_unique<TCommandsData>());
  std::filesystem::copy(sample, data.dir.Native("Beispiel"), std::filesystem::copy_options::recursive);
  data.frame = std::make_unique<shell::TLmxRuntimeFrame>(
      shell::TRuntimeFrameServices{*data.units, data.prompts, data.shell, data.clipboard},
      shell::TFrameEnvironment{data.dir.Native("corvodb-runtime"), data.dir.Native("home")});
  shell::TLmxRuntimeFrame& frame = *data.frame;
  frame.setWindowState(Qt::WindowNoState);
  frame.resize(1100, 720);
  frame.SetStartMode(static_cast<uint8_t>(mode), false);
  frame.OpenProject(data.dir.Native("Beispiel/Beispiel.cvd"), shell::TSecretText(), 0);
  frame.Commands().UpdateActions();
  return &data;
}

TLookScene DesignMode() {
  TLookScene scene;
  TCommandsData* data = OpenSample(scene, shell::kDesignMode);
  if (data == nullptr) return scene;
  shell::TLmxRuntimeFrame& frame = *data->frame;
  frame.ShowProjectPanel(true);
  if (data::TCvdTable* kunden = frame.Lifecycle().FindProjectTable("KUNDEN"))
    frame.Palettes().AcquireTable("KUNDEN", shell::TLmxFramePalettes::ColumnsOf(*kunden));
  frame.Palettes().Show("KUNDEN");
  frame.DebuggerPageControl().setCurrentIndex(2);
  frame.AddHint("Compiliervorgang gestartet");
  frame.AddHint("Compiliervorgang erfolgreich");
  frame.Commands().UpdateActions();
  scene.Widget = std::move(data->frame);
  return scene;
}

TLookScene UserMode() {
  TLookScene scene;
  TCommandsData* data = OpenSample(scene, shell::kMultiWindowMode);
  if (data == nullptr) return scene;
  shell::TLmxRuntimeFrame& frame = *data->frame;
  if (shell::TLmxProjectForm* form = shell::FindFormElement(*frame.Lifecycle().Project(), "KUNDEN.Kunden"))
    frame.OpenFormElement(*form);
  frame.Commands().UpdateActions();
  scene.Widget = std::move(data->frame);
  return scene;
}

// The first menu of the frame's bar, dropped down, as a menu of its own
// over the same entries.
TLookScene FirstMenu(int mode) {
  TLookScene scene;
  TCommandsData* data = OpenSample(scene, mode);
  if (data == nullptr) return scene;
  shell::TLmxRuntimeFrame& frame = *data->frame;
  frame.show();
  frame.Commands().UpdateActions();
  const QList<QAction*> bar = frame.menuBar()->actions();
  if (bar.isEmpty() || bar.front()->menu() == nullptr) return scene;
  auto menu = std::make_unique<QMenu>();
  menu->addActions(bar.front()->menu()->actions());
  frame.hide();
  scene.Widget = std::move(menu);
  return scene;
}

// The card form of KUNDEN and Kind's element "KUNDEN.Kundenliste" in its
// preview, a child of the shown frame in user mode.
TLookScene Preview(int kind) {
  TLookScene scene;
  TCommandsData* data = OpenSample(scene, shell::kMultiWindowMode);
  if (data == nullptr) return scene;
  shell::TLmxRuntimeFrame& frame = *data->frame;
  shell::TLmxProject* project = frame.Lifecycle().Project();
  if (project == nullptr) return scene;
  if (shell::TLmxProjectForm* form = shell::FindFormElement(*project, "KUNDEN.Kunden")) frame.OpenFormElement(*form);
  // Shown as the program shows it, so the preview finds the frame's area
  // laid out.
  frame.show();
  QApplication::processEvents();
  if (shell::TLmxProjectElement* element = shell::FindElementOfKind(*project, "KUNDEN.Kundenliste", {static_cast<int16_t>(kind)}))
    frame.Commands().RunElement(*element, shell::ptPreview);
  if (auto* preview = dynamic_cast<reports::TLmxReportPreviewForm*>(frame.ActiveChild())) {
    preview->UpdateActions();
    preview->Action("ActionPageNext")->Execute();
  }
  frame.Commands().UpdateActions();
  scene.Widget = std::move(data->frame);
  return scene;
}

}  // namespace

void AddLooks_frame_commands_look(TLookBook& book) {
  book.Add("runtime_report_preview", [] { return Preview(shell::kKindReport); });
  book.Add("runtime_job_preview", [] { return Preview(shell::kKindJob); });
  book.Add("frame_commands_design", DesignMode);
  book.Add("frame_commands_user", UserMode);
  book.Add("frame_menu_datei", [] { return FirstMenu(shell::kDesignMode); });
  book.Add("frame_menu_tabelle", [] { return FirstMenu(shell::kMultiWindowMode); });
}

}  // namespace cvd::ui::look
