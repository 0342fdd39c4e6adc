// Pictures of the project window: a small project with a form selected
// (its rows in the inspector), the same while debugging, and the window
// without a project.
#include "app/shell/projectwindow/project_window.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

using shell::TLmxProject;
using shell::TLmxProjectWindow;

std::unique_ptr<TLmxProject> SampleProject() {
  auto project = std::make_unique<TLmxProject>();
  project->Name = "Beispiel";
  project->FileName = "/home/anna/Beispiel/Beispiel.cvd";
  project->SetDatabaseLocation("/home/anna/Beispiel/");
  // Both helpers build the file name from the sample directory, the name and an extension:
  // family("KUNDEN") gives KUNDEN.dat, and the card's element() call gives Kundenkarte.frm. They
  // return plain pointers that the callers use to go on filling the objects.
  const auto family = [&](const char* name) {
    auto* f = project->AddFamily();
    f->Name = name;
    f->FileName = std::string("/home/anna/Beispiel/") + name + ".dat";
    return f;
  };
  const auto element = [](shell::TLmxProjectFamily* f, std::unique_ptr<shell::TLmxProjectElement> e,
                          const char* name, const char* ext) {
    e->Name = name;
    e->FileName = std::string("/home/anna/Beispiel/") + name + ext;
    return f->AddElement(std::move(e));
  };
  auto* kunden = family("KUNDEN");
  // The helper answers the base type, so the cast holds only as long as the same call passes in a
  // TLmxProjectForm.
  auto* card = static_cast<shell::TLmxProjectForm*>(
      element(kunden, std::make_unique<shell::TLmxProjectForm>(), "Kundenkarte", ".frm"));
  card->Module().Name = "Modul_Kundenkarte";
  card->Module().FileName = "/home/anna/Beispiel/Modul_Kundenkarte.mod";
  element(kunden, std::make_unique<shell::TLmxProjectModule>(), "Makros", ".mod");
  element(kunden, std::make_unique<shell::TLmxProjectJob>(), "Serienbrief", ".job");
  element(kunden, std::make_unique<shell::TLmxProjectReport>(), "Kundenliste", ".ber");
  auto* auftraege = family("AUFTRAEGE");
  element(auftraege, std::make_unique<shell::TLmxProjectForm>(), "Auftragsliste", ".frm");
  family("ARTIKEL");
  return project;
}

TLookScene Window(bool withProject, bool debugging) {
  TLookScene scene;
  // The window keeps a reference to the prompt service and is handed a pointer to the project. The
  // scene therefore holds both for as long as it shows the widget.
  auto& prompts = scene.Hold(std::make_unique<testing::QuietPromptService>());
  auto& project = scene.Hold(SampleProject());
  auto window = std::make_unique<TLmxProjectWindow>(prompts);
  window->resize(260, 560);
  if (withProject) {
    window->SetProject(&project);
    window->Model().FullExpand();
    window->Model().SetNodeAvailable(window->Model().FindNode("ARTIKEL", shell::nkTable), false);
    // The window's currentChanged handler passes this row on to the presenter, so no separate
    // Select is needed. An unknown node would give an invalid index and leave nothing selected.
    window->Tree().setCurrentIndex(window->ItemOf(window->Model().FindNode("KUNDEN.Kundenkarte", shell::nkForm)));
    // SetDebugging rebuilds the rows but takes the selection back from the presenter, so the form
    // stays selected in the debugging picture.
    window->SetDebugging(debugging);
  }
  scene.Widget = std::move(window);
  return scene;
}

}  // namespace

void AddLooks_projectwindow_look(TLookBook& book) {
  book.Add("projectwindow_form", [] { return Window(true, false); });
  book.Add("projectwindow_debugging", [] { return Window(true, true); });
  book.Add("projectwindow_empty", [] { return Window(false, false); });
}

}  // namespace cvd::ui::look
