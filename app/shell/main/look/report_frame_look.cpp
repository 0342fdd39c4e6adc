// A picture of the runtime frame over the built sample project in design
// mode with the report designer of "KUNDEN.Kundenliste" open from its
// project tree node. Needs the build's target "sample" (scripts/ui-look
// builds it); without it the scene is empty.
#include <filesystem>

#include "app/shell/main/init_units.h"
#include "app/shell/main/runtime_frame.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

struct TReportFrameData {
  testing_support::TTempDirectory dir;
  std::unique_ptr<shell::TRuntimeUnits> units = shell::InitUnits(96);
  testing::QuietPromptService prompts;
  testing::FakeShell shell;
  testing::FakeClipboard clipboard;
};

TLookScene RuntimeFrameWithReportDesigner() {
  TLookScene scene;
  const std::filesystem::path sample = CVD_LOOK_SAMPLE_DIR;
  if (!std::filesystem::exists(sample / "Beispiel.cvd")) return scene;
  auto& data = scene.Hold(std::make_unique<TReportFrameData>());
  std::filesystem::copy(sample, data.dir.Native("Beispiel"), std::filesystem::copy_options::recursive);
  auto frame = std::make_unique<shell::TLmxRuntimeFrame>(
      shell::TRuntimeFrameServices{*data.units, data.prompts, data.shell, data.clipboard},
      shell::TFrameEnvironment{data.dir.Native("corvodb-runtime"), data.dir.Native("home")});
  frame->setWindowState(Qt::WindowNoState);
  frame->resize(1200, 800);
  frame->SetStartMode(shell::kDesignMode, false);
  frame->OpenProject(data.dir.Native("Beispiel/Beispiel.cvd"), shell::TSecretText(), 0);
  frame->ShowProjectPanel(true);
  if (shell::TLmxProject* project = frame->Lifecycle().Project())
    if (shell::TLmxProjectReport* report = shell::FindReportByCompleteName(*project, "KUNDEN.Kundenliste")) {
      shell::TLmxProjectWindowModel& model = frame->ProjectWindow().Model();
      model.Select(model.FindNodeOfObject(report));
      frame->OpenElement();
    }
  if (app::TLmxStandardForm* designer = frame->ActiveChild()) designer->Window()->showMaximized();
  scene.Widget = std::move(frame);
  return scene;
}

}  // namespace

void AddLooks_report_frame_look(TLookBook& book) { book.Add("runtime_frame_report_designer", RuntimeFrameWithReportDesigner); }

}  // namespace cvd::ui::look
