// A picture of the form editor: the card form generated over a small
// table, opened as the frame opens it, with the grid dots on and two of
// its edits selected.
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/editor/form_editor.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/forms/window/data_window.h"
#include "data/components/database.h"
#include "data/components/field_defs.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/ui/design/design_surface.h"
#include "platform/ui/design/inspector_grid.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

using data::testing::Column;

// Holds what the windows of a look keep using: database, controls unit, prompts and clipboard.
// Members are destroyed in reverse order, so the database goes before the temporary directory its
// files lie in; keep dir declared above database.
struct TEditorData {
  TCvdApplication& application = data::testing::Application();
  testing_support::TTempDirectory dir;
  std::unique_ptr<data::TCvdDatabase> database;
  controls::TLmxControls unit;
  testing::QuietPromptService prompts;
  testing::FakeClipboard clipboard;
  std::string formFile;

  TEditorData() {
    controls::InitControlsUnit(unit, 96);
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName("LookEditor");
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    // Nummer goes without this flag, as an auto-increment column gets its value from the engine.
    const uint8_t n = data::kCvdFlagNullable;
    data::testing::CreateTable(database->SessionHandle,
                               {"KUNDEN",
                                5,
                                {Column("Nummer", ctAutoInc), Column("Name", ctString, 30, n),
                                 Column("Ort", ctString, 30, n), Column("Aktiv", ctBoolean, 0, n),
                                 Column("Seit", ctDate, 0, n), Column("Notiz", ctMemo, 0, n)},
                                {}});
    // Opened just to read the field definitions back with their types, and closed before a data
    // window opens the same table through a component of its own.
    data::TCvdTable table;
    table.SetDatabaseName("LookEditor");
    table.SetTableName("KUNDEN");
    table.Open();
    std::vector<forms::TFormColumn> columns;
    data::TCvdFieldDefs& defs = table.FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i) columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
    table.Close();
    forms::TLmxMask mask;
    mask.BuildCardMask(&columns);
    // 0xFFFF is the form model's yes; the editor's grid options store the same value when the dots
    // are switched on.
    mask.ShowGrid = 0xFFFF;
    formFile = (std::filesystem::path(dir.Native()) / "Kunden.frm").string();
    forms::WriteFormFile(mask, formFile);
  }
};

TLookScene FormEditor() {
  TLookScene scene;
  // The scene takes the data over before the editor is built on its prompts and clipboard, so both
  // are still there after this function returns.
  TEditorData& data = scene.Hold(std::make_unique<TEditorData>());
  auto editor = std::make_unique<formeditor::TLmxFormEditorForm>(data.prompts, data.clipboard);
  editor->setWindowTitle(QStringLiteral("KUNDEN.Karte [Entwurf]"));
  auto table = std::make_unique<data::TCvdTable>();
  table->SetDatabaseName("LookEditor");
  table->SetTableName("KUNDEN");
  window::TDataWindowEnv env{data.unit, data.prompts, data.clipboard, nullptr};
  window::TLmxDataWindow* w =
      window::OpenDataWindow(env, std::move(table), 0xFF, data.formFile, editor->EditAreaClient());
  // Without a data window the scene goes back with no widget: the editor is destroyed on return,
  // the data stays with the scene.
  if (w == nullptr) return scene;
  editor->AttachDataWindow(*w);
  editor->resize(760, 420);
  editor->show();
  // Works off the pending show and layout events, so that the selection is made on elements
  // already in place.
  QApplication::processEvents();
  editor->FormDesigner->ClearSelection();
  // The true adds each edit to the selection, which is why it was cleared before. A name the form
  // lacks is passed over.
  for (const char* name : {"NameEdit", "OrtEdit"})
    if (controls::ILmxMaskControl* control = w->Form().FindControl(name))
      editor->SelectControl(*control, true);
  scene.Widget = std::move(editor);
  return scene;
}

// The editor beside the project window's inspector, which shows the one
// selected edit's properties.
TLookScene FormEditorWithInspector() {
  TLookScene scene;
  TEditorData& data = scene.Hold(std::make_unique<TEditorData>());
  // The host owns layout, editor and inspector as its Qt children, so the plain pointers need no
  // delete and the early return below frees them all.
  auto host = std::make_unique<QWidget>();
  auto* layout = new QHBoxLayout(host.get());
  auto* editor = new formeditor::TLmxFormEditorForm(data.prompts, data.clipboard, host.get());
  editor->setWindowTitle(QStringLiteral("KUNDEN.Karte [Entwurf]"));
  // A child of the scene, not a window of its own.
  editor->setWindowFlags(Qt::Widget);
  editor->show();
  auto* inspector = new TInspectorGrid(host.get());
  inspector->setFixedWidth(300);
  // The editor takes the stretch, the inspector keeps its 300 pixels: of the 1040 set below, 740
  // less margins and spacing are left for the editor.
  layout->addWidget(editor, 1);
  layout->addWidget(inspector);
  auto table = std::make_unique<data::TCvdTable>();
  table->SetDatabaseName("LookEditor");
  table->SetTableName("KUNDEN");
  window::TDataWindowEnv env{data.unit, data.prompts, data.clipboard, nullptr};
  window::TLmxDataWindow* w =
      window::OpenDataWindow(env, std::move(table), 0xFF, data.formFile, editor->EditAreaClient());
  if (w == nullptr) return scene;
  editor->AttachDataWindow(*w);
  host->resize(1040, 460);
  host->show();
  QApplication::processEvents();
  editor->FormDesigner->ClearSelection();
  if (controls::ILmxMaskControl* control = w->Form().FindControl("NameEdit"))
    editor->SelectControl(*control);
  // Connected last, when the selection it is to show has been made.
  editor->SetInspector(inspector);
  scene.Widget = std::move(host);
  return scene;
}

}  // namespace

// Hands over the two builders as functions under the names of their pictures; each builds a fresh
// TEditorData when it is called.
void AddLooks_form_editor_look(TLookBook& book) {
  book.Add("form_editor", FormEditor);
  book.Add("form_editor_inspector", FormEditorWithInspector);
}

}  // namespace cvd::ui::look
