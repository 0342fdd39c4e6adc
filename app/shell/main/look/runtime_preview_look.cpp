// Pictures of the runtime frame's previews over the built sample in user
// mode: the report "Kundenliste" previewed on its second page beside the
// card form, and the job "Kundenliste" in its preview. Needs the build's
// target "sample" (scripts/ui-look builds it); without it the scenes are
// empty.
#include <QtWidgets/QApplication>

#include <filesystem>

#include "app/reports/preview/preview_windows.h"
#include "app/shell/main/init_units.h"
#include "app/shell/main/runtime_frame.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

struct TPreviewData {
  testing_support::TTempDirectory dir;
  std::unique_ptr<shell::TRuntimeUnits> units = shell::InitUnits(96);
  testing::QuietPromptService prompts;
  testing::FakeShell shell;
  testing::FakeClipboard clipboard;
};

// The sample in user mode with the card form open and Kind's element
// "KUNDEN.Kundenliste" previewed; null without the built sample.
std::unique_ptr<shell::TLmxRuntimeFrame> PreviewScene(TLookScene& scene, int kind) {
  const std::filesystem::path sample = CVD_LOOK_SAMPLE_DIR;
  if (!std::filesystem::exists(sample / "Beispiel.cvd")) return nullptr;
  auto& data = scene.Hold(std::make_unique<TPreviewData>());
  std::filesystem::copy(sample, data.dir.Native("Beispiel"), std::filesystem::copy_options::recursive);
  auto frame = std::make_unique<shell::TLmxRuntimeFrame>(
      shell::TRuntimeFrameServices{*data.units, data.prompts, data.shell, data.clipboard},
      shell::TFrameEnvironment{data.dir.Native("corvodb-runtime"), data.dir.Native("home")});
  frame->setWindowState(Qt::WindowNoState);
  frame->resize(1100, 720);
  frame->SetStartMode(shell::kMultiWindowMode, false);
  frame->OpenProject(data.dir.Native("Beispiel/Beispiel.cvd"), shell::TSecretText(), 0);
  shell::TLmxProject* project = frame->Lifecycle().Project();
  if (project == nullptr) return frame;
  if (shell::TLmxProjectForm* form = shell::FindFormElement(*project, "KUNDEN.Kunden")) frame->OpenFormElement(*form);
  // Shown as the program shows it, so the preview finds the frame's area
  // laid out.
  frame->show();
  QApplication::processEvents();
  if (shell::TLmxProjectElement* element = shell::FindElementOfKind(*project, "KUNDEN.Kundenliste", {kind}))
    frame->Commands().RunElement(*element, shell::ptPreview);
  frame->Commands().UpdateActions();
  return frame;
}

TLookScene ReportPreview() {
  TLookScene scene;
  std::unique_ptr<shell::TLmxRuntimeFrame> frame = PreviewScene(scene, shell::kKindReport);
  if (frame == nullptr) return scene;
  if (auto* preview = dynamic_cast<reports::TLmxReportPreviewForm*>(frame->ActiveChild())) {
    preview->UpdateActions();
    preview->Action("ActionPageNext")->Execute();
  }
  scene.Widget = std::move(frame);
  return scene;
}

TLookScene JobPreview() {
  TLookScene scene;
  std::unique_ptr<shell::TLmxRuntimeFrame> frame = PreviewScene(scene, shell::kKindJob);
  if (frame == nullptr) return scene;
  scene.Widget = std::move(frame);
  return scene;
}

}  // namespace

void AddLooks_runtime_preview_look(TLookBook& book) {
  book.Add("runtime_report_preview", ReportPreview);
  book.Add("runtime_job_preview", JobPreview);
}

}  // namespace cvd::ui::look
