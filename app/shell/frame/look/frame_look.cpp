// Pictures of the main frame: design mode with the project panel, a child
// window with its own tool bar, and a few hints; and user mode.
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolBar>

#include <filesystem>

#include "app/shell/frame/frame.h"
#include "platform/os/temp_dir.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

// Stands in for a data window: a caption, a kind that selects the tab's picture, and a tool bar
// the frame can fetch through GetToolBar. Its widgets have the window as parent, so Qt deletes
// them with it.
class LookChild : public app::TLmxStandardForm {
 public:
  LookChild() {
    setWindowTitle(QStringLiteral("Kundenkarte"));
    WindowKind = 4;
    resize(360, 220);
    toolBar_ = new QToolBar(this);
    toolBar_->addAction(QStringLiteral("|<"));
    toolBar_->addAction(QStringLiteral("<"));
    toolBar_->addAction(QStringLiteral(">"));
    toolBar_->addAction(QStringLiteral(">|"));
    // Hidden at first so that the bar does not lie over the child's own area.
    toolBar_->hide();
    auto* text = new QLabel(QStringLiteral("(Datenfenster)"), this);
    text->move(20, 20);
  }
  QWidget* GetToolBar() const override { return toolBar_; }

 private:
  QToolBar* toolBar_;
};

// Builds one complete scene. The frame works on the prompt service, shell and project by reference
// or pointer, so the scene holds them for as long as it holds the frame.
TLookScene Frame(bool userMode) {
  TLookScene scene;
  auto& prompts = scene.Hold(std::make_unique<testing::QuietPromptService>());
  auto& shell = scene.Hold(std::make_unique<testing::FakeShell>());
  auto& project = scene.Hold(std::make_unique<shell::TLmxProject>());
  project.Name = "Beispiel";
  project.FileName = "/home/anna/Beispiel/Beispiel.cvd";
  auto* family = project.AddFamily();
  family->Name = "KUNDEN";
  family->FileName = "/home/anna/Beispiel/KUNDEN.dat";
  auto form = std::make_unique<shell::TLmxProjectForm>();
  form->Name = "Kundenkarte";
  family->AddElement(std::move(form));
  // The frame's settings go to a folder of the scene's own, removed after.
  struct TFolder {
    std::string Path = os::CreatePrivateSubdirectory("look");
    ~TFolder() { std::filesystem::remove_all(Path); }
  };
  const std::string dir = scene.Hold(std::make_unique<TFolder>()).Path;
  auto frame = std::make_unique<shell::TLmxFrame>(prompts, shell, shell::TFrameEnvironment{dir + "/corvodb-runtime", dir});
  // Set before the size, so that a maximised state does not override the 900 by 600 of the
  // picture.
  frame->setWindowState(Qt::WindowNoState);
  frame->resize(900, 600);
  frame->ProjectWindow().SetProject(&project);
  frame->ShowProjectPanel(true);
  frame->UpdateCaption(project.Name);
  frame->AddHint("Laden der Konfigurationsdatei...");
  frame->AddHint("Konfigurationsdatei geladen.");
  // Switches the layout alone. SetMode would also close children and run the project callbacks.
  if (userMode) frame->SetModeLayout(2);
  frame->show();
  auto* child = new LookChild;
  // The child is a plain new without an owning pointer; this attribute makes Qt delete it once it
  // closes.
  child->setAttribute(Qt::WA_DeleteOnClose);
  frame->RegisterChildWindow(*child);
  scene.Widget = std::move(frame);
  return scene;
}

}  // namespace

// Each picture is registered as a function, so its scene is not built until the look book calls
// it.
void AddLooks_frame_look(TLookBook& book) {
  book.Add("frame_design", [] { return Frame(false); });
  book.Add("frame_user", [] { return Frame(true); });
}

}  // namespace cvd::ui::look
