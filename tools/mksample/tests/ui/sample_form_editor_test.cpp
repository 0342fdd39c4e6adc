// The form editor on the sample's own KUNDEN card form (two pages, an
// element of every kind): a field dropped from the table's palette, three
// elements aligned left and given the same width, one moved by Ctrl+arrow,
// one step undone, an element copied and pasted, a property changed in the
// inspector, the menu edited in the menu editor (a new command with a
// shortcut), saved; the file reads back into an equal model, opens in a
// data window, and its menu filter is the menu editor's golden.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/base/stream/lmx_stream.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/element_palette.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/design_tools/menu_edit_form.h"
#include "app/forms/editor/editor_probe.h"
#include "app/forms/editor/form_editor.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/forms/window/data_window.h"
#include "data/components/database.h"
#include "data/components/field_defs.h"
#include "data/components/table.h"
#include "platform/os/path.h"
#include "platform/ui/core/application.h"
#include "platform/ui/design/design_surface.h"
#include "platform/ui/design/inspector_grid.h"
#include "platform/ui/testing/fakes.h"
#include "tools/mksample/tests/sample_fixture.h"

namespace cvd::tools {
namespace {

using controls::ILmxMaskControl;

class SampleFormEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    SampleApplication().MakeCurrent();
    BuildSample(SampleApplication(), CVD_SAMPLE_SOURCE_DIR, sample.Folder());
    controls::InitControlsUnit(unit, 96);
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName("Beispiel");
    database->SetLocation(os::EngineName(sample.Folder()));
    database->Open();
    formFile = sample.Path(kCardFormFile);
  }
  void TearDown() override {
    delete editor;
    ui::TApplication::ProcessMessages();
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
    database.reset();
  }
  std::unique_ptr<data::TCvdTable> Table() {
    auto table = std::make_unique<data::TCvdTable>();
    table->SetDatabaseName("Beispiel");
    table->SetTableName("KUNDEN");
    return table;
  }
  window::TDataWindowEnv Env() { return {unit, prompts, clipboard, nullptr}; }
  ILmxMaskControl& Control(const std::string& name) {
    ILmxMaskControl* control = editor->DataWindow->Form().FindControl(name);
    if (control == nullptr) throw std::runtime_error("no control " + name);
    return *control;
  }
  QRect Geometry(const std::string& name) { return Control(name).Widget().geometry(); }
  void Select(std::initializer_list<const char*> names) {
    editor->FormDesigner->ClearSelection();
    for (const char* name : names) editor->SelectControl(Control(name), true);
  }

  TBuiltSample sample;
  std::unique_ptr<data::TCvdDatabase> database;
  controls::TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  std::string formFile;
  formeditor::TLmxFormEditorForm* editor = nullptr;
};

TEST_F(SampleFormEditor, TheCardIsDesignedSavedAndOpensAgain) {
  editor = new formeditor::TLmxFormEditorForm(prompts, clipboard);
  window::TLmxDataWindow* w = window::OpenDataWindow(Env(), Table(), 0xFF, formFile, editor->EditAreaClient());
  ASSERT_NE(w, nullptr);
  editor->AttachDataWindow(*w);
  editor->show();
  QWidget* firstPage = formeditor::ShowFormPage(*editor, 0);
  ASSERT_NE(firstPage, nullptr) << "the card has two pages";

  // A field of KUNDEN dropped from its palette.
  controls::TLmxElementPalette palette;
  std::vector<controls::TPaletteColumn> columns;
  {
    std::unique_ptr<data::TCvdTable> table = Table();
    table->Open();
    data::TCvdFieldDefs& defs = table->FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i) columns.push_back({defs[i].Name(), defs[i].DataTypeCvd()});
  }
  controls::FillTablePalette(palette, unit, "KUNDEN", columns);
  int ort = -1;
  for (int i = 0; i < palette.Count(); ++i)
    if (palette.Caption(i) == "Ort") ort = i;
  ASSERT_GE(ort, 0);
  formeditor::ChoosePaletteEntry(palette, ort);
  ILmxMaskControl* dropped = editor->DropPaletteEntry(palette, editor->Surface(), QPoint(600, 12));
  ASSERT_NE(dropped, nullptr);
  const std::string droppedName = dropped->GetLmxName();
  EXPECT_EQ(droppedName, "Ort");
  EXPECT_EQ(dropped->Widget().parentWidget(), firstPage) << "onto the page shown";
  // A place whole in form units as well as in pixels.
  dropped->Widget().move(dropped->Widget().x(), 60);

  // Three aligned left, then the same width.
  Select({"NameEdit", "OrtEdit", "Ort"});
  editor->Action("ActAlignLeft")->Execute();
  const int left = Geometry("NameEdit").left();
  EXPECT_EQ(Geometry("OrtEdit").left(), left);
  EXPECT_EQ(Geometry("Ort").left(), left);
  editor->Action("ActAlignMaxWidth")->Execute();
  const int width = Geometry("Ort").width();
  EXPECT_EQ(Geometry("NameEdit").width(), width);
  // Sized by Shift+arrows: wider, but an edit keeps the height of its
  // font and line count, which is what a data window opens it with.
  Select({"NameEdit"});
  const QRect unsized = Geometry("NameEdit");
  ASSERT_TRUE(formeditor::PressDesignKey(*editor, Qt::Key_Right, false, true));
  ASSERT_TRUE(formeditor::PressDesignKey(*editor, Qt::Key_Down, false, true));
  EXPECT_EQ(Geometry("NameEdit"), QRect(unsized.topLeft(), unsized.size() + QSize(editor->GridStep(), 0)));
  ASSERT_TRUE(formeditor::PressDesignKey(*editor, Qt::Key_Left, false, true));
  Select({"NameEdit", "OrtEdit", "Ort"});
  const std::string aligned = forms::DumpMask(w->Form().Mask());

  // One moved by Ctrl+Down, then undone. (Positions in form units that are
  // no whole pixel come back a unit or two lower: the stored units go to
  // pixels and back truncated, as the form format has it.)
  Select({"Ort"});
  const QRect before = Geometry("Ort");
  ASSERT_TRUE(formeditor::PressDesignKey(*editor, Qt::Key_Down, true, false));
  EXPECT_EQ(Geometry("Ort"), before.translated(0, editor->GridStep()));
  EXPECT_TRUE(forms::DumpMask(w->Form().Mask()) != aligned);
  editor->Action("ActEditUndo")->Execute();
  EXPECT_EQ(Geometry("Ort"), before);
  EXPECT_EQ(Geometry("NameEdit").width(), width);
  w = editor->DataWindow;

  // Copied and pasted: a suffix and the offset.
  Select({"OrtEdit"});
  editor->Action("ActEditCopy")->Execute();
  ASSERT_TRUE(editor->Paste());
  const QRect copied = Geometry("OrtEdit");
  const int step = editor->GridStep();
  EXPECT_EQ(Geometry("OrtEdit1").topLeft(),
            QPoint(ui::SnapToGrid(copied.left() + 20, step), ui::SnapToGrid(copied.top() + 10, step)));
  EXPECT_EQ(Control("OrtEdit1").GetDataField(), "Ort");

  // A property changed in the inspector.
  ui::TInspectorGrid inspector;
  editor->SetInspector(&inspector);
  ASSERT_TRUE(inspector.SetValueText(QStringLiteral("Hint"), QStringLiteral("Kopie des Orts")));
  editor->SetInspector(nullptr);

  // The menu: in the menu editor behind "Menüstruktur", the standard menu
  // with a new command under "Ausführen" and a shortcut Ctrl+F9 for it.
  editor->OnMenuStructure = [this](formeditor::TLmxFormEditorForm& self) {
    window::TLmxDataWindow& shown = *self.DataWindow;
    return menuedit::EditMenuStructure(prompts, &self,
                                       shown.Commands().Resource().UserModeMenuStandard,
                                       shown.Commands().Resource().UserModeToolBarStandardModel,
                                       shown.Form().Mask(), {QStringLiteral("Zaehlen")});
  };
  bool menuEdited = false;
  formeditor::AnswerNextModal([&](QWidget& modal) {
    auto* dialog = dynamic_cast<menuedit::TLmxMenuEditForm*>(&modal);
    if (dialog == nullptr) return;
    // The card's own menu names commands of the sample's project; the
    // standard menu, tool bar and keys first, so that the result is the
    // menu editor's golden.
    dialog->MenuStandard();
    dialog->ToolStandard();
    dialog->AccelStandard();
    menuedit::TMenuEditModel& model = dialog->Model();
    for (auto& top : model.Root().Children)
      if (top->Caption == QStringLiteral("&Ausführen")) model.Select(top.get());
    menuedit::TMenuItemTreeNode* node = model.AddChildNode();
    const int accel = model.AppendAccelerator();
    if (node == nullptr || accel < 0) return dialog->reject();
    menuedit::TAccelListEntry& entry = *model.Accelerators()[static_cast<size_t>(accel)];
    menuEdited = model.SetNodeValue(*node, QStringLiteral("Caption"), QStringLiteral("&Zählen")).Accepted() &&
                 model.SetNodeValue(*node, QStringLiteral("Command"), QStringLiteral("zaehlen")).Accepted() &&
                 model.SetAcceleratorValue(entry, QStringLiteral("Command"), QStringLiteral("Zaehlen")).Accepted() &&
                 model.SetAcceleratorValue(entry, QStringLiteral("Key"), QStringLiteral("Strg+F9")).Accepted() &&
                 model.SetAcceleratorValue(entry, QStringLiteral("AdditionalKeys.akCtrl"), QStringLiteral("True"))
                     .Accepted() &&
                 dialog->Confirm();
    menuEdited ? dialog->accept() : dialog->reject();
  });
  editor->SetModified(false);
  editor->Action("ActEditMenuStructure")->Execute();
  ASSERT_TRUE(menuEdited);
  EXPECT_TRUE(editor->Modified());

  // The page fields the editor does not show are kept through the save.
  forms::TLmxMaskPage& second = *w->Form().Mask().GetPage(1);
  second.Extra1 = 0x1234;
  second.Extra2 = 0xBEEF;
  second.ExtraByte = 0x5A;
  const uint16_t secondKind = second.Kind;

  // Saved: an equal model, and a data window opens it.
  const std::string saved = forms::DumpMask(w->Form().Mask());
  editor->Save();
  EXPECT_FALSE(editor->Modified());
  forms::TLmxMask reread;
  forms::ReadFormFile(reread, formFile);
  EXPECT_TRUE(forms::DumpMask(reread) == saved);
  EXPECT_EQ(reread.PageCount(), 2u);
  std::unique_ptr<window::TLmxDataWindow> opened(window::OpenDataWindow(Env(), Table(), 0xFF, formFile));
  ASSERT_NE(opened, nullptr);
  ASSERT_NE(opened->Form().FindControl("OrtEdit1"), nullptr);
  EXPECT_EQ(opened->Form().FindControl("OrtEdit1")->Widget().toolTip(),
            QStringLiteral("Kopie des Orts"));
  ASSERT_NE(opened->Form().FindControl("Ort"), nullptr);
  EXPECT_EQ(opened->Form().FindControl("Ort")->Widget().width(), width);
  EXPECT_NE(opened->Form().FindControl("AuftraegeGrid"), nullptr) << "the second page came through";
  EXPECT_EQ(reread.GetPage(1)->Extra1, 0x1234);
  EXPECT_EQ(reread.GetPage(1)->Extra2, 0xBEEF);
  EXPECT_EQ(reread.GetPage(1)->ExtraByte, 0x5A);
  EXPECT_EQ(reread.GetPage(1)->Kind, secondKind);
  // Every element opens at the pixels it was saved at, moved or not.
  int compared = 0;
  for (size_t p = 0; p < reread.PageCount(); ++p) {
    for (size_t i = 0; i < reread.GetPage(p)->ElementCount(); ++i) {
      const std::string name = reread.GetPage(p)->GetElement(i)->Name;
      ILmxMaskControl* before = w->Form().FindControl(name);
      ILmxMaskControl* after = opened->Form().FindControl(name);
      if (before == nullptr || after == nullptr) continue;
      EXPECT_EQ(after->Widget().geometry(), before->Widget().geometry()) << name;
      ++compared;
    }
  }
  EXPECT_GE(compared, 20);
  // The menu filter's bytes are the menu editor's golden.
  app::TLmxWriteStream out;
  reread.MenuFilter.SaveToStream(out);
  std::ifstream golden(CVD_MENU_FILTER_GOLDEN, std::ios::binary);
  EXPECT_EQ(out.Bytes(), std::vector<uint8_t>(std::istreambuf_iterator<char>(golden), {}));
  EXPECT_FALSE(reread.AccelFilter.NoFilter);
}

// Every element of the standard palette and of the table's palette placed
// on the grid beside the card's own, saved, and opened again in the form
// editor and in a data window: each at the pixels it was placed at, and
// the pages' fields as they were saved.
TEST_F(SampleFormEditor, EveryPaletteElementOpensWhereItWasPlaced) {
  editor = new formeditor::TLmxFormEditorForm(prompts, clipboard);
  window::TLmxDataWindow* w = window::OpenDataWindow(Env(), Table(), 0xFF, formFile, editor->EditAreaClient());
  ASSERT_NE(w, nullptr);
  editor->AttachDataWindow(*w);
  editor->show();
  ASSERT_NE(formeditor::ShowFormPage(*editor, 0), nullptr);

  controls::TLmxElementPalette standard, columns;
  controls::FillStandardPalette(standard, unit);
  {
    std::unique_ptr<data::TCvdTable> table = Table();
    table->Open();
    std::vector<controls::TPaletteColumn> fields;
    data::TCvdFieldDefs& defs = table->FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i) fields.push_back({defs[i].Name(), defs[i].DataTypeCvd()});
    controls::FillTablePalette(columns, unit, "KUNDEN", fields);
  }
  ASSERT_EQ(standard.Count(), static_cast<int>(controls::StandardPaletteEntries().size()));
  // Right of the card's elements, four to a row.
  std::vector<std::pair<std::string, QRect>> placed;
  int slot = 0;
  for (controls::TLmxElementPalette* palette : {&standard, &columns}) {
    for (int i = 0; i < palette->Count(); ++i, ++slot) {
      formeditor::ChoosePaletteEntry(*palette, i);
      const QPoint at(720 + (slot % 4) * 180, 12 + (slot / 4) * 60);
      ILmxMaskControl* dropped = editor->DropPaletteEntry(*palette, editor->Surface(), at);
      if (dropped == nullptr) {
        ADD_FAILURE() << palette->Caption(i) << " was not placed";
        continue;
      }
      placed.emplace_back(dropped->GetLmxName(), dropped->Widget().geometry());
    }
  }
  ASSERT_EQ(placed.size(), static_cast<size_t>(standard.Count() + columns.Count()));
  // What the editor shows, read once every element is in.
  for (auto& [name, geometry] : placed) geometry = Geometry(name);

  const std::string saved = forms::DumpMask(w->Form().Mask());
  editor->Save();
  forms::TLmxMask reread;
  forms::ReadFormFile(reread, formFile);
  EXPECT_TRUE(forms::DumpMask(reread) == saved) << "the pages and their elements as saved";
  for (size_t p = 0; p < reread.PageCount(); ++p) {
    const forms::TLmxMaskPage& before = *w->Form().Mask().GetPage(p);
    const forms::TLmxMaskPage& after = *reread.GetPage(p);
    EXPECT_EQ(std::tie(after.Kind, after.Extra1, after.Extra2, after.ExtraByte),
              std::tie(before.Kind, before.Extra1, before.Extra2, before.ExtraByte))
        << "page " << p;
  }

  delete editor;
  editor = new formeditor::TLmxFormEditorForm(prompts, clipboard);
  window::TLmxDataWindow* again = window::OpenDataWindow(Env(), Table(), 0xFF, formFile, editor->EditAreaClient());
  ASSERT_NE(again, nullptr);
  editor->AttachDataWindow(*again);
  editor->show();
  std::unique_ptr<window::TLmxDataWindow> opened(window::OpenDataWindow(Env(), Table(), 0xFF, formFile));
  ASSERT_NE(opened, nullptr);
  for (const auto& [name, geometry] : placed) {
    EXPECT_EQ(Geometry(name), geometry) << name << " in the form editor";
    ILmxMaskControl* shown = opened->Form().FindControl(name);
    if (shown == nullptr) {
      ADD_FAILURE() << name << " is missing in the data window";
      continue;
    }
    EXPECT_EQ(shown->Widget().geometry(), geometry) << name << " in the data window";
  }
}

}  // namespace
}  // namespace cvd::tools
