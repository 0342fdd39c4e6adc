#include "app/shell/main/element_runs.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/reports/component/hv_report.h"
#include "modules/objects/system_object.h"
#include "modules/scripting/scripting.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::shell {

namespace {

QString Q(const std::string& ansi) { return QString::fromStdU16String(os::AnsiToWide(ansi)); }

// A module of the project's session over every open table of the project,
// Table first (the primary one).
void BindModule(scripting::TCvdMelloModule& module, TLmxProjectLifecycle& life, const std::string& fileName,
                data::TCvdTable* table) {
  module.Scripting = &life.Scripting();
  module.DatabaseName = life.ProjectDb().DatabaseName();
  module.FileName = os::EngineName(fileName);
  module.PrimaryTable = table;
  auto add = [&](data::TCvdTable* t) {
    if (t != nullptr && t->Active() && t->CursorHandle > 0) module.AddCursorHandle(t->CursorHandle);
  };
  add(table);
  for (data::TCvdTable* t : life.ProjectTables())
    if (t != table) add(t);
}

data::TCvdTable* TableOf(TLmxProjectLifecycle& life, const TLmxProjectElement& element) {
  data::TCvdTable* table = element.Family() == nullptr ? nullptr : life.FindProjectTable(element.Family()->Name);
  if (table == nullptr || !table->Active())
    throw std::runtime_error("Die Tabelle des Projektelements '" + element.GetCompleteName() +
                             "' ist nicht ge\xF6""ffnet");
  return table;
}

bool HasHtmlExtension(const std::string& file) {
  const size_t dot = file.find_last_of('.');
  const size_t slash = file.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = file.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".htm" || ext == ".html";
}

}  // namespace

reports::TPrintRunRequest TLmxElementRuns::JobRequest(TLmxProjectJob& job, data::TCvdTable* bound) {
  data::TCvdTable* table = TableOf(life_, job);
  const bool sync = bound != nullptr && bound->Active() && bound->CursorHandle > 0 &&
                    SameText(bound->GetBaseTableName(), table->GetBaseTableName());
  if (sync) {
    // The window's pending input first.
    bound->CheckBrowseMode();
    table = bound;
  }
  reports::TPrintRunRequest request;
  request.ElementName = Q(job.Name);
  TLmxProjectLifecycle& life = life_;
  const std::string fileName = job.FileName;
  request.RunJob = [&life, fileName, table, sync](printout::ThvRenderer& renderer) {
    scripting::TCvdMelloModule module;
    BindModule(module, life, fileName, table);
    module.Renderer = &renderer;
    module.RunJob(1, "", sync);
  };
  request.RunJobAsHtml = [&life, fileName, table, sync](const std::string& outputFile) {
    scripting::TCvdMelloModule module;
    BindModule(module, life, fileName, table);
    // The print output writes the HTML itself, when the file's name ends
    // so; another name gets it through a file that does, renamed after.
    if (HasHtmlExtension(outputFile)) {
      module.RunJob(1, outputFile, sync);
      return;
    }
    // The file under the HTML name goes whatever way the run ends.
    struct TTemporary {
      std::string Name;
      ~TTemporary() { std::remove(Name.c_str()); }
    } const html{outputFile + ".tmp.html"};
    module.RunJob(1, html.Name, sync);
    // Put in place as every save is, so the file under the user's name is
    // the old one or the whole new one.
    if (!CopyFileReplacing(html.Name, outputFile))
      throw std::runtime_error("Die Datei " + outputFile + " kann nicht geschrieben werden");
  };
  return request;
}

reports::TPrintRunRequest TLmxElementRuns::ReportRequest(TLmxProjectReport& element) {
  reports::TPrintRunRequest request;
  request.ElementName = Q(element.Name);
  request.IsReport = true;
  request.ReportFile = element.FileName;
  TLmxProjectLifecycle& life = life_;
  ui::IPromptService& prompts = prompts_;
  request.SetUpReport = [&life, &prompts, &element](reports::ThvReport& hv) {
    data::TCvdTable* table = TableOf(life, element);
    hv.OnMessage = [&prompts](const std::string& text, const std::string& caption) {
      prompts.MessageBox(Q(text), Q(caption), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    };
    // The clones belong to the owner of the bound report and go with the
    // report component first.
    std::vector<db::TComponent*> tables;
    for (data::TCvdTable* t : life.ProjectTables())
      if (t != nullptr && t->Active()) tables.push_back(t);
    hv.CreateDataSets(tables);
    // Expressions that are no fields go to the table's program module,
    // which lives as long as the report (a preview's runs it again).
    scripting::TCvdMelloModule& module = hv.Own(std::make_unique<scripting::TCvdMelloModule>(&hv));
    const TLmxProjectModule* tableModule = element.Family()->GetTableModule();
    BindModule(module, life, tableModule != nullptr ? tableModule->FileName : std::string(), table);
    if (tableModule != nullptr) hv.SetModule(&module);
    hv.SetPrimaryTable(element.Family()->Name);
    // The module sees the rows the report walks: the clones' cursors, the
    // primary one first.
    module.ClearCursorHandles();
    data::TCvdTable* primary = hv.PrimaryDataSet();
    auto add = [&](data::TCvdTable* clone) {
      if (clone != nullptr && clone->Active() && clone->CursorHandle > 0) module.AddCursorHandle(clone->CursorHandle);
    };
    add(primary);
    for (data::TCvdTable* clone : hv.Tables)
      if (clone != primary) add(clone);
  };
  return request;
}

}  // namespace cvd::shell
