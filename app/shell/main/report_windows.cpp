#include "app/shell/main/report_windows.h"

#include <memory>
#include <stdexcept>

#include "app/reports/designer/report_designer.h"
#include "app/shell/main/frame_command_set.h"
#include "data/components/table.h"
#include "platform/os/text_codec.h"

namespace cvd::shell {
namespace {

QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }

}  // namespace

TLmxReportWindows::TLmxReportWindows(TLmxProjectLifecycle& life, ui::IPromptService& prompts)
    : life_(life), prompts_(prompts) {}

TLmxReportWindows::~TLmxReportWindows() {
  // A window's goodbye erases its entry: the list is taken first.
  std::map<int32_t, TOpen> open = std::move(windows_);
  windows_.clear();
  for (auto& [id, entry] : open) entry.Window.reset();
}

bool TLmxReportWindows::CanMake(int kind, bool design) const { return kind == kWindowReport && design; }

int32_t TLmxReportWindows::Make(const std::string& name, const std::string& caption) {
  TLmxProject* project = life_.Project();
  TLmxProjectReport* element = project == nullptr ? nullptr : FindReportByCompleteName(*project, name);
  if (element == nullptr) throw std::runtime_error("Projektknoten kann nicht gefunden werden");
  auto form = std::make_unique<reports::TLmxReportForm>(prompts_);
  form->WindowKind = kWindowReport;
  form->ElementName = FromAnsi(name);
  form->DesignView = true;
  form->setWindowTitle(FromAnsi(caption));
  // The report's data sets are clones of the project's open tables.
  std::vector<db::TComponent*> tables;
  for (data::TCvdTable* t : life_.ProjectTables())
    if (t != nullptr && t->Active()) tables.push_back(t);
  form->CreateDataSets(tables);
  if (const TLmxProjectFamily* family = element->Family()) form->SetPrimaryTable(family->Name);
  form->LoadReport(element->FileName);
  form->SetScripting(&life_.Scripting());
  if (Inspector != nullptr) form->SetInspector(Inspector);
  form->Designer->ExpressionAssistant = ExpressionAssistant;
  // The element is looked up by name for each run: the project may have
  // changed it since.
  form->OnRunReport = [this, name](reports::TLmxReportForm&, bool preview, bool debug) { Run(name, preview, debug); };
  reports::TLmxReportForm* raw = form.release();
  const int32_t id = nextId_++;
  windows_[id] = TOpen{app::TQtOwner<reports::TLmxReportForm>(raw), name};
  QObject::connect(raw, &QObject::destroyed, [this, id] { windows_.erase(id); });
  return id;
}

void TLmxReportWindows::Run(const std::string& name, bool preview, bool debug) {
  TLmxProject* project = life_.Project();
  TLmxProjectReport* element = project == nullptr ? nullptr : FindReportByCompleteName(*project, name);
  if (element == nullptr || !OnRunReport) return;
  // A report's expressions run in the session without break points of
  // their own: a debug run is a preview.
  OnRunReport(*element, preview || debug ? ptPreview : 0);
}

reports::TLmxReportForm* TLmxReportWindows::Window(int32_t id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.Window.get();
}

int32_t TLmxReportWindows::IdOf(const app::TLmxStandardForm* window) const {
  for (const auto& [id, open] : windows_)
    if (window != nullptr && open.Window.get() == window) return id;
  return 0;
}

void TLmxReportWindows::Free(int32_t id) {
  // Its goodbye erases the entry, which stays while the window goes.
  if (const auto it = windows_.find(id); it != windows_.end()) it->second.Window.reset();
  windows_.erase(id);
}

std::vector<TLmxChildRef> TLmxReportWindows::Children() const {
  std::vector<TLmxChildRef> children;
  for (const auto& [id, open] : windows_)
    if (open.Window) children.push_back({id, kWindowReport, open.Name, true});
  return children;
}

const ui::TMenuModel* TLmxReportWindows::MenuOf(const app::TLmxStandardForm& child) const {
  for (const auto& [id, open] : windows_)
    if (open.Window.get() == &child) return &open.Window->MainMenu;
  return nullptr;
}

}  // namespace cvd::shell
