#include "app/shell/main/element_runs.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/reports/component/hv_report.h"
#include "app/reports/render/file_renderer.h"
#include "app/reports/render/printer_renderer.h"
#include "modules/scripting/scripting.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"
#include "platform/print/canvas.h"
#include "platform/print/printer.h"
#include "platform/report/engine/engine.h"
#include "platform/report/export/printer_export.h"
#include "platform/report/model/views.h"

namespace cvd::shell {

namespace {

constexpr int kHtmlFormat = 3;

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

std::unique_ptr<print::TPrinterStandIn> Printer(const std::string& name) {
  auto printer = std::make_unique<print::TPrinterStandIn>();
  printer->SetPrinterName(name.empty() ? std::string(print::TPrinterStandIn::kPdfPrinter) : name);
  return printer;
}

}  // namespace

void TLmxElementRuns::RunJob(TLmxProjectJob& job, data::TCvdTable* bound, const std::string& outputFile,
                             int format, const std::string& printer) {
  data::TCvdTable* table = TableOf(life_, job);
  const bool sync = bound != nullptr && bound->Active() && bound->CursorHandle > 0 &&
                    SameText(bound->GetBaseTableName(), table->GetBaseTableName());
  if (sync) {
    // The window's pending input first.
    bound->CheckBrowseMode();
    table = bound;
  }
  scripting::TCvdMelloModule module;
  BindModule(module, life_, job.FileName, table);
  if (!outputFile.empty() && format == kHtmlFormat) {
    // The print output writes the HTML itself, when the file's name ends
    // so; another name gets it through a file that does, renamed after.
    if (HasHtmlExtension(outputFile)) {
      module.RunJob(1, outputFile, sync);
      return;
    }
    const std::string html = outputFile + ".tmp.html";
    try {
      module.RunJob(1, html, sync);
    } catch (...) {
      std::remove(html.c_str());
      throw;
    }
    if (std::rename(html.c_str(), outputFile.c_str()) != 0) {
      std::remove(html.c_str());
      throw std::runtime_error("Die Datei " + outputFile + " kann nicht geschrieben werden");
    }
    return;
  }
  if (!outputFile.empty()) {
    reports::ThvFileRenderer renderer;
    renderer.FileName = outputFile;
    renderer.FileFormat = format;
    module.Renderer = &renderer;
    try {
      module.RunJob(1, "", sync);
    } catch (...) {
      renderer.Abandon();
      throw;
    }
    return;
  }
  std::unique_ptr<print::TPrinterStandIn> device = Printer(printer);
  reports::ThvPrinterRenderer renderer(nullptr, device.get());
  renderer.RecordPages = false;
  renderer.Title = job.Name;
  module.Renderer = &renderer;
  module.RunJob(1, "", sync);
}

void TLmxElementRuns::PrintReport(TLmxProjectReport& element, const std::string& printer) {
  data::TCvdTable* table = TableOf(life_, element);
  // The report's data sets belong to the owner of the bound report and go
  // with the report component first.
  db::TComponent owner;
  report::TfrReport& frReport = owner.Own(std::make_unique<report::TfrReport>(&owner));
  reports::ThvReport hv;
  hv.SetReport(&frReport);
  hv.OnMessage = [this](const std::string& text, const std::string& caption) {
    prompts_.MessageBox(Q(text), Q(caption), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
  };
  hv.LoadFromFile(element.FileName);
  std::vector<db::TComponent*> tables;
  for (data::TCvdTable* t : life_.ProjectTables())
    if (t != nullptr && t->Active()) tables.push_back(t);
  hv.CreateDataSets(tables);

  // Expressions that are no fields go to the table's program module.
  scripting::TCvdMelloModule module;
  const TLmxProjectModule* tableModule = element.Family()->GetTableModule();
  BindModule(module, life_, tableModule != nullptr ? tableModule->FileName : std::string(), table);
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

  report::TfrEngine engine(
      std::make_shared<print::TDeviceMetrics>(report::kUnitsPerMm * 25.4, 254, 254));
  frReport.SetEngine(&engine);
  hv.Prepare();
  std::unique_ptr<print::TPrinterStandIn> device = Printer(printer);
  report::TfrPrinterOutput output(*device);
  frReport.SetOutput(&output);
  hv.Print("", 1, false);
  frReport.SetOutput(nullptr);
  frReport.SetEngine(nullptr);
}

}  // namespace cvd::shell
