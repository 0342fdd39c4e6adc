// The form editor over a real table and its generated card form: the
// embedded data window is the surface; elements are dropped from the
// field palette, aligned, sized, moved by keys, undone, copied and pasted,
// changed in the inspector and saved; the saved form reads back into an
// equal model and opens in a data window. Also the action table, the grid
// tile, the align and size arithmetic on the surface, and the refused
// pastes that leave the form as it was.
#include "app/forms/editor/form_editor.h"

#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtCore/QMimeData>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/edits.h"
#include "app/forms/controls/element_palette.h"
#include "app/forms/controls/structure.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/editor/component_text.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "app/source/design_dialogs.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "platform/os/file.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/tool_pictures.h"
#include "platform/ui/design/design_surface.h"
#include "platform/ui/design/inspector_grid.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::formeditor {
namespace {

using controls::ILmxMaskControl;
using data::testing::Column;

// Reads the file without newline translation, so two results compare byte for byte. A file that
// cannot be opened gives an empty string.
std::string Bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets a fresh KUNDEN table and a card form generated from it in a file. Open then
// builds the editor on that file; a test that wants a different form rewrites the file before
// calling it.
class FormEditorTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    controls::InitControlsUnit(unit, 96);
    MakeTable({"KUNDEN",
               5,
               {Column("Nr", ctAutoInc), Column("Name", ctString, 30, data::kCvdFlagNullable),
                Column("Ort", ctString, 30, data::kCvdFlagNullable)},
               {}});
    // A component of its own for filling the table and reading the definitions; the data windows
    // later get new ones from Table().
    auto table = Table();
    table->Open();
    // The first value stays empty because Nr counts by itself.
    table->AppendRecord({db::TVariant(), "Meier", "Bonn"});
    data::TCvdFieldDefs& defs = table->FieldDefsCvd();
    // Both lists follow the column order Nr, Name, Ort, so Ort has index 2 in the palette too.
    for (int i = 0; i < defs.Count(); ++i) {
      columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
      paletteColumns.push_back({defs[i].Name(), defs[i].DataTypeCvd()});
    }
    table->Close();
    forms::TLmxMask mask;
    // The generated page holds six elements, two for each of the three columns; the edits are
    // called after their column, as in NameEdit.
    mask.BuildCardMask(&columns);
    formFile = (std::filesystem::path(dir.Native()) / "Kunden.frm").string();
    forms::WriteFormFile(mask, formFile);
  }
  // The editor goes first, while the database its data window works on is still there, then the
  // messages it left behind are handled. The base class takes its part down last.
  void TearDown() override {
    // Null for a test that never called Open, which delete allows.
    delete editor;
    ui::TApplication::ProcessMessages();
    // An answer left over means that a question the test expected was never asked.
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
    TComponentsTest::TearDown();
  }

  // Gives a new, still closed table on each call. The caller passes it on by move, so every data
  // window owns its table and none is shared.
  std::unique_ptr<data::TCvdTable> Table() {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName("Test");
    t->SetTableName("KUNDEN");
    return t;
  }
  window::TDataWindowEnv Env() { return {unit, prompts, clipboard, nullptr}; }
  // The editor as the frame opens it: the data window embedded in the
  // edit area, then attached.
  void Open() {
    editor = new TLmxFormEditorForm(prompts, clipboard);
    // answerDialog is looked up when a dialog runs, not now, so a test can set or change it after
    // Open. With none set the dialog counts as rejected, which is 0 in Qt.
    editor->ExecDialog = [this](QDialog& dialog) { return answerDialog ? answerDialog(dialog) : 0; };
    window::TLmxDataWindow* w =
        window::OpenDataWindow(Env(), Table(), 0xFF, formFile, editor->EditAreaClient());
    ASSERT_NE(w, nullptr);
    editor->AttachDataWindow(*w);
    editor->show();
  }
  // Throws for an unknown name, so the test fails with that name in its message instead of
  // following a null pointer. Tests that expect an element to be gone ask FindControl themselves.
  ILmxMaskControl& Control(const std::string& name) {
    ILmxMaskControl* control = editor->DataWindow->Form().FindControl(name);
    if (control == nullptr) throw std::runtime_error("no control " + name);
    return *control;
  }
  // The rectangle is in pixels and relative to the parent widget, so two of them compare directly
  // when the elements share a parent.
  QRect Geometry(const std::string& name) { return Control(name).Widget().geometry(); }
  // Clears first, because the true makes SelectControl add to what is selected. Afterwards the
  // selection is exactly the names given.
  void Select(std::initializer_list<const char*> names) {
    editor->FormDesigner->ClearSelection();
    for (const char* name : names) editor->SelectControl(Control(name), true);
  }
  // Asks the way a closing frame does. The answer starts as yes, so the editor has to refuse
  // actively to keep the window.
  bool CloseQuery() {
    bool canClose = true;
    editor->OnCloseQuery(canClose);
    return canClose;
  }
  // Hands the key straight to the editor's handler, so no widget needs the focus. The result says
  // whether the editor took the key.
  bool Key(int key, Qt::KeyboardModifiers mods) {
    QKeyEvent event(QEvent::KeyPress, key, mods);
    return editor->FormDesignerKeyDown(event);
  }
  // The whole form model as text. It is read from the model and not from the widgets, so a test
  // also sees whether the model followed a change on the surface.
  std::string Dump() { return forms::DumpMask(editor->DataWindow->Form().Mask()); }
  // Names of the first page in the order of the model, which is the stacking order: the last
  // element lies on top.
  std::vector<std::string> ElementNames() {
    std::vector<std::string> names;
    for (const auto& element : editor->DataWindow->Form().Mask().GetPage(0)->Elements)
      names.push_back(element->Name);
    return names;
  }
  size_t ControlCount() { return editor->DataWindow->Form().Controls().size(); }

  controls::TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  std::vector<forms::TFormColumn> columns;
  std::vector<controls::TPaletteColumn> paletteColumns;
  std::string formFile;
  // Made by Open and deleted in TearDown; null until then.
  TLmxFormEditorForm* editor = nullptr;
  // Plays the user in a modal dialog: it may change the dialog's fields and returns the result the
  // dialog would have ended with.
  std::function<int(QDialog&)> answerDialog;
};

TEST(FormEditorActions, TheActionTableHasItsCaptionsKeysAndHints) {
  // The rows stand in the order of FormEditorActions(), as the loop compares by index; a new
  // action needs its row at the same place.
  const struct {
    const char *name, *caption, *key, *hint;
  } rows[] = {
      {"ActEditCut", "&Ausschneiden", "Ctrl+X", "Ausschneiden"},
      {"ActEditCopy", "&Kopieren", "Ctrl+C", "Kopieren"},
      {"ActEditPaste", "&Einfügen", "Ctrl+V", "Einfügen"},
      {"ActEditDelete", "Löschen", "Del", "Löschen"},
      {"ActEditUndo", "Rückgängig", "Ctrl+Z", "Rückgängig"},
      {"ActEditSelectAll", "Alles &auswählen", "Ctrl+A", "Alles auswählen"},
      {"ActEditBringToFront", "Nach &vorne", "", "In den Vordergrund"},
      {"ActEditSendToBack", "Nach &hinten", "", "In den Hintergrund"},
      {"ActEditNewPage", "&Neue Seite einfügen", "", "Dem selektierten Register eine neue Seite hinzufügen"},
      {"ActEditMenuStructure", "&Menüstruktur", "", "Menüstruktur bearbeiten"},
      {"ActAlignLeft", "Links", "", "Linksbündig ausrichten"},
      {"ActAlignRight", "Rechts", "", "Rechtsbündig ausrichten"},
      {"ActAlignTop", "Oben", "", "Am oberen Rand ausrichten"},
      {"ActAlignBottom", "Unten", "", "Am unteren Rand ausrichten"},
      {"ActAlignHorCenter", "Horizontal zentriert", "", "Horizontal zentrieren"},
      {"ActAlignVerCenter", "Vertikal zentriert", "", "Vertikal zentrieren"},
      {"ActAlignMaxWidth", "Maximale Breite", "", "Breitestes Feld"},
      {"ActAlignMinWidth", "Minmale Breite", "", "Schmalstes Feld"},
      {"ActAlignMaxHeight", "Maximale Höhe", "", "Höchstes Feld"},
      {"ActAlignMinHeight", "Minimale Höhe", "", "Niedrigstes Feld"},
      {"ActGotoNextPage", "&Nächste Seite", "", "Nächste Seite"},
      {"ActGotoPreviousPage", "&Vorherige Seite", "", "Vorherige Seite"},
      {"ActTabOrder", "&Reihenfolge...", "", "Tabulator Reihenfolge"},
      {"ActToolsTestForm", "Formular &testen", "F9", "Formular testen"},
      {"ActToolsGridOptions", "R&astereinstellungen...", "", "Rastereinstellungen"},
  };
  // Must stop the test on a difference, since the loop indexes the editor's table by the length of
  // this one.
  ASSERT_EQ(FormEditorActions().size(), std::size(rows));
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  // No data window is attached: the actions and menus are complete without a form.
  TLmxFormEditorForm editor(prompts, clipboard);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const TFormEditorAction& row = FormEditorActions()[i];
    EXPECT_EQ(row.Name, rows[i].name);
    ui::TUiAction* action = editor.Action(rows[i].name);
    ASSERT_NE(action, nullptr) << rows[i].name;
    EXPECT_EQ(action->Caption(), QString::fromUtf8(rows[i].caption));
    EXPECT_EQ(action->Hint(), QString::fromUtf8(rows[i].hint));
    // A row without a key expects an empty sequence, and value(0) gives just that when the list of
    // shortcuts is empty.
    EXPECT_EQ(action->ShortCuts().value(0), QKeySequence(QString::fromUtf8(rows[i].key))) << rows[i].name;
  }
  // Both menus merge into the frame's at group index 2.
  ASSERT_EQ(editor.MainMenu.Items.size(), 2u);
  EXPECT_EQ(editor.MainMenu.Items[0].Caption, QStringLiteral("&Bearbeiten"));
  EXPECT_EQ(editor.MainMenu.Items[1].Caption, QStringLiteral("&Formular"));
  EXPECT_EQ(editor.MainMenu.Items[0].GroupIndex, 2);
  EXPECT_EQ(editor.MainMenu.Items[1].GroupIndex, 2);
  // The menu entry has a caption of its own: it ends in dots, while the action's caption in the
  // table above does not.
  EXPECT_EQ(editor.MainMenu.Items[0].Items.back().Caption, QString::fromUtf8("&Menüstruktur..."));
  EXPECT_EQ(editor.MainMenu.Items[1].Items[2].Caption, QStringLiteral("&Position"));
  // Six ways to align here and four to size below, the ten ActAlign actions of the table.
  EXPECT_EQ(editor.MainMenu.Items[1].Items[2].Items.size(), 6u);
  EXPECT_EQ(editor.MainMenu.Items[1].Items[3].Caption, QString::fromUtf8("&Größe"));
  EXPECT_EQ(editor.MainMenu.Items[1].Items[3].Items.size(), 4u);
}

// The tool bar's buttons show their pictures (distinct ones) with the hints
// as tool tips, not their captions.
TEST(FormEditorActions, TheToolBarButtonsShowTheirPicturesWithTheHintsAsToolTips) {
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  TLmxFormEditorForm editor(prompts, clipboard);
  editor.resize(800, 400);
  editor.show();
  // Collects the pictures met so far, so each new one is compared with all before it.
  std::vector<QImage> seen;
  int buttons = 0;
  for (QAction* entry : editor.ToolBarFormEditor->actions()) {
    // Separators are actions of the tool bar too, but have neither a name to look up nor a
    // picture.
    if (entry->isSeparator()) continue;
    // The Qt action carries the editor's action name as its object name; this is the way back from
    // a button to its table row.
    const std::string name = entry->objectName().toStdString();
    ui::TUiAction* action = editor.Action(name);
    ASSERT_NE(action, nullptr) << name;
    // Both bounds are asserted before the index is used on the image list.
    ASSERT_GE(action->ImageIndex(), 0) << name;
    ASSERT_LT(action->ImageIndex(), editor.ImageList.Count()) << name;
    const QImage picture = editor.ImageList.Image(action->ImageIndex());
    // Painting None gives the picture of no tool, so being equal to it would mean the button has
    // no drawing of its own.
    EXPECT_NE(picture, ui::PaintToolPicture(ui::TToolPicture::None, 20)) << name;
    for (const QImage& other : seen) EXPECT_NE(picture, other) << name;
    seen.push_back(picture);
    auto* button = qobject_cast<QToolButton*>(editor.ToolBarFormEditor->widgetForAction(entry));
    ASSERT_NE(button, nullptr) << name;
    EXPECT_FALSE(button->icon().isNull()) << name;
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(button->toolTip(), action->Hint()) << name;
    // A caption beside the picture would make the button wider than this.
    EXPECT_LE(button->sizeHint().width(), 32) << name;
    ++buttons;
  }
  // Without the count an empty tool bar would pass, as the loop would check nothing.
  EXPECT_EQ(buttons, 14);
  // The menus' entries carry the same pictures.
  for (const char* name : {"ActEditCut", "ActEditCopy", "ActEditPaste", "ActEditDelete", "ActEditUndo",
                           "ActEditBringToFront", "ActEditSendToBack", "ActEditMenuStructure"})
    EXPECT_FALSE(editor.Action(name)->QtAction()->icon().isNull()) << name;
}

TEST(FormEditorGrid, TheTileHasADotAtEveryMultipleOfTheStepAndIsWholeSteps) {
  const QRgb back = qRgb(240, 240, 240), dot = qRgb(0, 0, 128);
  // The size is cut down to whole steps: 1027 holds 128 steps of 8, which is 1024, and 770 holds
  // 96, which is 768. A tile of whole steps can be repeated without a break in the dot spacing.
  const QImage tile = BuildGridTile(1027, 770, 8, back, dot);
  EXPECT_EQ(tile.size(), QSize(1024, 768));
  int dots = 0;
  for (int y = 0; y < tile.height(); ++y)
    for (int x = 0; x < tile.width(); ++x) {
      const bool onGrid = x % 8 == 0 && y % 8 == 0;
      if (tile.pixel(x, y) == dot) ++dots;
      // Fails both for a dot off the grid and for a grid point without one. It stops at the first,
      // as there are 1024 x 768 pixels that could be wrong.
      if ((tile.pixel(x, y) == dot) != onGrid) {
        ADD_FAILURE() << "pixel " << x << "," << y;
        return;
      }
    }
  EXPECT_EQ(dots, 128 * 96);
  // A step that divides neither side: 8 steps of 12 fit into 100 and 4 into 50.
  EXPECT_EQ(BuildGridTile(100, 50, 12, back, dot).size(), QSize(96, 48));
}

TEST_F(FormEditorTest, AlignAndSizeMoveTheSelectionByTheTable) {
  Open();
  // As x, y, width, height. The right edges are thus 110, 100 and 106, the bottom edges 41, 90 and
  // 117.
  const QRect a(10, 20, 100, 21), b(40, 60, 60, 30), c(25, 100, 81, 17);
  // The outermost edge of the selection decides, not the element selected first. Aligned right at
  // 110, b starts at 110 - 60 = 50 and c at 110 - 81 = 29; aligned at the bottom at 117, a starts
  // at 117 - 21 = 96 and b at 87. Centring halves downwards: c starts at 60 - 40 = 20.
  const struct {
    const char* action;
    QRect a, b, c;
  } rows[] = {
      {"ActAlignLeft", {10, 20, 100, 21}, {10, 60, 60, 30}, {10, 100, 81, 17}},
      {"ActAlignRight", {10, 20, 100, 21}, {50, 60, 60, 30}, {29, 100, 81, 17}},
      {"ActAlignTop", {10, 20, 100, 21}, {40, 20, 60, 30}, {25, 20, 81, 17}},
      {"ActAlignBottom", {10, 96, 100, 21}, {40, 87, 60, 30}, {25, 100, 81, 17}},
      // (10 + 110) div 2 = 60 minus half of each width.
      {"ActAlignHorCenter", {10, 20, 100, 21}, {30, 60, 60, 30}, {20, 100, 81, 17}},
      // (20 + 117) div 2 = 68.
      {"ActAlignVerCenter", {10, 58, 100, 21}, {40, 53, 60, 30}, {25, 60, 81, 17}},
      {"ActAlignMaxWidth", {10, 20, 100, 21}, {40, 60, 100, 30}, {25, 100, 100, 17}},
      {"ActAlignMinWidth", {10, 20, 60, 21}, {40, 60, 60, 30}, {25, 100, 60, 17}},
      {"ActAlignMaxHeight", {10, 20, 100, 30}, {40, 60, 60, 30}, {25, 100, 81, 30}},
      {"ActAlignMinHeight", {10, 20, 100, 17}, {40, 60, 60, 17}, {25, 100, 81, 17}},
  };
  // The table is the designer's arithmetic: the edits' own height rule,
  // which would keep their heights, is off for it.
  for (const char* name : {"NrEdit", "NameEdit", "OrtEdit"})
    dynamic_cast<controls::TLmxEdit&>(Control(name).Widget()).SetDesigning(false);
  for (const auto& row : rows) {
    // Each row starts from the same three rectangles, since the row before has moved or sized
    // them.
    Control("NrEdit").Widget().setGeometry(a);
    Control("NameEdit").Widget().setGeometry(b);
    Control("OrtEdit").Widget().setGeometry(c);
    Select({"NrEdit"});
    // Brings the enabled states up to date with the selection just made, before they are read.
    editor->ActionList.UpdateAll();
    EXPECT_FALSE(editor->Action(row.action)->Enabled()) << "one element is not enough";
    Select({"NrEdit", "NameEdit", "OrtEdit"});
    editor->ActionList.UpdateAll();
    ASSERT_TRUE(editor->Action(row.action)->Enabled());
    editor->Action(row.action)->Execute();
    EXPECT_EQ(Geometry("NrEdit"), row.a) << row.action;
    EXPECT_EQ(Geometry("NameEdit"), row.b) << row.action;
    EXPECT_EQ(Geometry("OrtEdit"), row.c) << row.action;
    EXPECT_TRUE(editor->Modified());
  }
}

// One form carried through the whole work, each step building on the state the one before left;
// the order of the blocks matters.
TEST_F(FormEditorTest, TheScenarioFromDropToSaveGivesAFormTheDataWindowOpens) {
  Open();
  EXPECT_FALSE(editor->Modified());
  EXPECT_TRUE(editor->DataWindow->actions().isEmpty()) << "the window's commands rest in design";
  editor->ActionList.UpdateAll();
  EXPECT_FALSE(editor->Action("ActEditUndo")->Enabled()) << "nothing to undo right after opening";

  // Drop the Ort field from the table's palette onto the surface.
  controls::TLmxElementPalette palette;
  controls::FillTablePalette(palette, unit, "KUNDEN", paletteColumns);
  // Row 2 is the column Ort; the caption is checked next so that a changed palette order shows up
  // here and not in the drop.
  palette.ListView().setCurrentIndex(palette.ListModel().index(2));
  ASSERT_EQ(palette.Caption(2), "Ort");
  const size_t before = ControlCount();
  // The point is off the grid on purpose: with a step of 3 pixels 301 goes down to 300 and 197 up
  // to 198, the nearest multiples.
  ILmxMaskControl* dropped = editor->DropPaletteEntry(palette, editor->Surface(), QPoint(301, 197));
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(ControlCount(), before + 1);
  EXPECT_EQ(dropped->GetLmxName(), "Ort");
  EXPECT_EQ(dropped->Widget().parentWidget(), editor->Surface());
  // On the 3-pixel grid (8 form units), at a place whole in form units.
  EXPECT_EQ(dropped->Widget().pos(), QPoint(300, 198));
  // The prototype sits in a holder within the palette, two parents up. The drop must have made a
  // new control, not moved this one.
  EXPECT_EQ(palette.Prototype(2)->Widget().parentWidget()->parentWidget(), &palette)
      << "the palette keeps its prototype";
  EXPECT_TRUE(editor->Modified());
  ASSERT_NE(editor->DataWindow->Form().Mask().FindElement("Ort"), nullptr)
      << "the model follows the controls";

  // Align three left, then the same width.
  Select({"NameEdit", "OrtEdit", "Ort"});
  ASSERT_EQ(editor->SelectedControls().size(), 3u);
  editor->Action("ActAlignLeft")->Execute();
  // Read after the action, so the checks show that the three agree; the exact arithmetic is
  // covered by the align table test.
  const int left = std::min({Geometry("NameEdit").left(), Geometry("OrtEdit").left()});
  EXPECT_EQ(Geometry("Ort").left(), left);
  EXPECT_EQ(Geometry("NameEdit").left(), left);
  editor->Action("ActAlignMaxWidth")->Execute();
  const int width = Geometry("NameEdit").width();
  EXPECT_EQ(Geometry("Ort").width(), width);
  EXPECT_EQ(Geometry("OrtEdit").width(), width);
  // The state undo must bring back after the next move.
  const std::string aligned = Dump();

  // Ctrl+Right moves one element by the grid step.
  Select({"Ort"});
  ASSERT_TRUE(Key(Qt::Key_Right, Qt::ControlModifier));
  // 3 pixels is the form's step of 8 units on the screen.
  EXPECT_EQ(Geometry("Ort").left(), left + 3);
  EXPECT_TRUE(Dump() != aligned);

  // Undo once: back to the aligned form, and again the same.
  editor->ActionList.UpdateAll();
  ASSERT_TRUE(editor->Action("ActEditUndo")->Enabled());
  editor->Action("ActEditUndo")->Execute();
  EXPECT_EQ(Geometry("Ort").left(), left);
  EXPECT_TRUE(Dump() == aligned);
  editor->ActionList.UpdateAll();
  // Undo keeps one saved state and does not use it up, so it stays enabled after it has run.
  EXPECT_TRUE(editor->Action("ActEditUndo")->Enabled());
  editor->Action("ActEditUndo")->Execute();
  EXPECT_TRUE(Dump() == aligned) << "a second undo restores the same state";

  // Copy one element and paste it twice: suffixes 1 and 2, each 10 down
  // and 20 right of the copied one.
  Select({"NameEdit"});
  editor->Action("ActEditCopy")->Execute();
  EXPECT_TRUE(LooksLikeComponentText(clipboard.Text().toStdString()));
  // The copied element's place. Both pastes count from it, as the clipboard text does not change
  // in between, so the two copies lie on top of each other.
  const QRect original = Geometry("NameEdit");
  ASSERT_TRUE(editor->Paste());
  ASSERT_TRUE(editor->Paste());
  // Then onto the grid, as snapping is on.
  const QRect shifted(ui::SnapToGrid(original.left() + 20, 3), ui::SnapToGrid(original.top() + 10, 3),
                      original.width(), original.height());
  EXPECT_EQ(Geometry("NameEdit1"), shifted);
  EXPECT_EQ(Geometry("NameEdit2"), shifted);
  // The copy keeps its link to the table's column; just the name gets the suffix.
  EXPECT_EQ(Control("NameEdit2").GetDataField(), "Name");
  // A paste replaces the selection by what it made, so the second copy alone is selected and the
  // inspector below works on NameEdit2.
  ASSERT_EQ(editor->SelectedControls().size(), 1u);
  EXPECT_EQ(editor->SelectedControls()[0]->GetLmxName(), "NameEdit2");

  // Change a property through the inspector.
  ui::TInspectorGrid inspector;
  // Connecting shows the current selection at once, so a value can be set without selecting anew.
  editor->SetInspector(&inspector);
  ASSERT_TRUE(inspector.SetValueText(QStringLiteral("Hint"), QStringLiteral("Zweiter Name")));
  EXPECT_NE(Dump().find("Zweiter Name"), std::string::npos) << "the model took the inspector's value";

  // Save: the file reads back into an equal model and opens in a window.
  const std::string saved = Dump();
  int savedEvents = 0;
  editor->OnSaveForm = [&](TLmxFormEditorForm&) { ++savedEvents; };
  editor->Save();
  EXPECT_FALSE(editor->Modified());
  EXPECT_EQ(savedEvents, 1);
  forms::TLmxMask reread;
  forms::ReadFormFile(reread, formFile);
  EXPECT_TRUE(forms::DumpMask(reread) == saved);
  // Opened without a parent, so this window belongs to the test and is closed at its end, before
  // the editor goes.
  std::unique_ptr<window::TLmxDataWindow> opened(window::OpenDataWindow(Env(), Table(), 0xFF, formFile));
  ASSERT_NE(opened, nullptr);
  ASSERT_NE(opened->Form().FindControl("NameEdit2"), nullptr);
  // The control shows the Hint property as its tool tip.
  EXPECT_EQ(opened->Form().FindControl("NameEdit2")->Widget().toolTip(),
            QStringLiteral("Zweiter Name"));
  ASSERT_NE(opened->Form().FindControl("Ort"), nullptr);
  EXPECT_EQ(opened->Form().FindControl("Ort")->Widget().width(), width);
  // The inspector is a local and dies before TearDown deletes the editor, so the editor has to let
  // go of it here.
  editor->SetInspector(nullptr);
}

// The edit actions have two targets: the inspector's text editor while it has the focus, otherwise
// the selected elements. The test goes through the first and ends with the change to the second.
TEST_F(FormEditorTest, DeleteCopyAndPasteWorkOnTheInspectorsTextWhileItsEditorHasTheFocus) {
  Open();
  Select({"NameEdit"});
  ui::TInspectorGrid inspector;
  editor->SetInspector(&inspector);
  inspector.resize(320, 400);
  inspector.show();
  // Qt gives the focus to a widget of the active window only, so the inspector is made active
  // before its editor is to have it.
  QApplication::setActiveWindow(&inspector);
  // Column 1 holds the values, column 0 the property names.
  const QModelIndex hint = inspector.Model().index(inspector.RowOf(QStringLiteral("Hint")), 1);
  inspector.setCurrentIndex(hint);
  // Opens the cell's editor, which Qt creates as a child of the viewport; that is where it is
  // found next.
  inspector.edit(hint);
  auto* edit = inspector.viewport()->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  ASSERT_EQ(inspector.FocusedTextEditor(), edit);
  edit->setText(QStringLiteral("Kundenname"));
  const size_t controls = ControlCount();
  // The comparison dump is taken with the form marked as changed, the state it will be in again at
  // the second dump. The mark is then removed, so the deletion below has to set it by itself.
  editor->SetModified(true);
  const std::string model = Dump();
  editor->SetModified(false);

  clipboard.SetText(QStringLiteral("vorher"));
  // The first five letters of Kundenname, so copying gives Kunde and deleting leaves nname.
  edit->setSelection(0, 5);
  editor->Action("ActEditCopy")->Execute();
  EXPECT_EQ(clipboard.Text(), QStringLiteral("Kunde"));
  editor->Action("ActEditDelete")->Execute();
  EXPECT_EQ(edit->text(), QStringLiteral("nname"));
  EXPECT_TRUE(editor->Modified());
  // With the cursor at the front and nothing selected the next deletion takes the first n of
  // nname.
  edit->setCursorPosition(0);
  editor->Action("ActEditDelete")->Execute();
  EXPECT_EQ(edit->text(), QStringLiteral("name")) << "without a selection the character after the cursor";
  clipboard.SetText(QStringLiteral("Ort"));
  // Goes in at the cursor, which still stands at the front: Ort before name.
  editor->Action("ActEditPaste")->Execute();
  EXPECT_EQ(edit->text(), QStringLiteral("Ortname"));
  edit->selectAll();
  editor->Action("ActEditCut")->Execute();
  EXPECT_EQ(clipboard.Text(), QStringLiteral("Ortname"));
  EXPECT_EQ(edit->text(), QString());
  // The elements were left alone.
  EXPECT_EQ(ControlCount(), controls);
  EXPECT_EQ(Dump(), model);
  ASSERT_EQ(editor->SelectedControls().size(), 1u);

  // A read-only editor copies but keeps its text.
  edit->setText(QStringLiteral("fest"));
  edit->setReadOnly(true);
  edit->selectAll();
  editor->Action("ActEditCut")->Execute();
  EXPECT_EQ(clipboard.Text(), QStringLiteral("fest"));
  EXPECT_EQ(edit->text(), QStringLiteral("fest"));
  // The paste is refused as a whole: it does not fall back to the elements because the text editor
  // cannot take it.
  EXPECT_FALSE(editor->Paste());
  EXPECT_EQ(edit->text(), QStringLiteral("fest"));
  EXPECT_EQ(ControlCount(), controls);
  edit->setReadOnly(false);

  // Once the editor has lost the focus they are the elements' again.
  inspector.setFocus();
  ASSERT_EQ(inspector.FocusedTextEditor(), nullptr);
  // The same action as above now writes an element block, that of the NameEdit still selected.
  editor->Action("ActEditCopy")->Execute();
  EXPECT_TRUE(clipboard.Text().startsWith(QStringLiteral("object NameEdit"))) << clipboard.Text().toStdString();
  editor->SetInspector(nullptr);
}

TEST_F(FormEditorTest, APasteOfAnythingButOurOwnTextIsRefusedAndTheFormStaysAsItWas) {
  Open();
  Select({"NameEdit"});
  // A genuine block from the editor itself, used in the last case to stand before a bad one.
  editor->Action("ActEditCopy")->Execute();
  const std::string good = clipboard.Text().toStdString();
  const std::string before = Dump();
  const size_t count = ControlCount();
  // Each text fails on one thing: no block at all, an unknown class, a class that may not be
  // pasted, an unknown property, a property that may not be set, and a value that is no number.
  const std::string cases[] = {
      "Hallo Welt",
      "object X: TFremd\r\nend\r\n",
      "object X: TLmxTabSheet\r\nend\r\n",
      "object X: TLmxDBEdit\r\n  Gibtsnicht = '1'\r\nend\r\n",
      "object X: TLmxDBEdit\r\n  ElementType = 'Edit'\r\nend\r\n",
      "object X: TLmxDBEdit\r\n  Left = 'links'\r\nend\r\n",
      // A good block before a bad one: nothing of either lands.
      good + "object Y: TLmxLabel\r\n  Unbekannt = ''\r\nend\r\n",
  };
  for (const std::string& text : cases) {
    clipboard.SetText(QString::fromStdString(text));
    // Each refusal is said in one message box, and the scripted service needs an answer ready
    // before it is asked.
    prompts.Expect(ui::TModalResult::Ok);
    EXPECT_FALSE(editor->Paste()) << text;
    EXPECT_EQ(ControlCount(), count) << text;
    EXPECT_TRUE(Dump() == before) << text;
  }
  // Checked once after all cases: none of the refusals marked the form as changed.
  EXPECT_FALSE(editor->Modified());
  // One message for each text, so index 1 below is the one about TFremd, and it names the class.
  ASSERT_EQ(prompts.Prompts().size(), std::size(cases));
  EXPECT_NE(prompts.Prompts()[1].find("TFremd"), std::string::npos) << prompts.Prompts()[1];
}

TEST_F(FormEditorTest, KeysMoveAndSizeTheSelectionAndOnlyMovingMarksTheForm) {
  Open();
  Select({"NameEdit"});
  const QRect at = Geometry("NameEdit");
  // Shift with an arrow sizes by a grid step of 3 pixels: the width grows by 3, the height does
  // not follow the Down key.
  ASSERT_TRUE(Key(Qt::Key_Right, Qt::ShiftModifier));
  ASSERT_TRUE(Key(Qt::Key_Down, Qt::ShiftModifier));
  // An edit's height follows its font and line count: it keeps it, as the
  // data window would when it opens the form.
  EXPECT_EQ(Geometry("NameEdit"), QRect(at.topLeft(), at.size() + QSize(3, 0)));
  EXPECT_FALSE(editor->Modified()) << "sizing by keys leaves the close question unasked";
  // Ctrl moves instead of sizing, one step of 3 up, and this does mark the form.
  ASSERT_TRUE(Key(Qt::Key_Up, Qt::ControlModifier));
  EXPECT_EQ(Geometry("NameEdit").topLeft(), at.topLeft() - QPoint(0, 3));
  EXPECT_TRUE(editor->Modified());
  // Find element: a name found is selected, another is said.
  prompts.Expect(std::optional<QString>(QStringLiteral("OrtEdit")));
  // Ctrl+M asks for a name, and the answer waiting in the prompts is that of an existing edit.
  EXPECT_TRUE(Key(Qt::Key_M, Qt::ControlModifier));
  ASSERT_EQ(editor->SelectedControls().size(), 1u);
  EXPECT_EQ(editor->SelectedControls()[0]->GetLmxName(), "OrtEdit");
  // Two answers in the order they are needed: the name typed, then the button of the message that
  // it was not found.
  prompts.Expect(std::optional<QString>(QStringLiteral("Nirgends")));
  prompts.Expect(ui::TModalResult::Ok);
  // Ctrl+Shift+F asks the same question as Ctrl+M.
  EXPECT_TRUE(Key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_EQ(prompts.Prompts().back(), "MessageBox Information: Element nicht gefunden");
  // Ctrl+F selects the surface, which Ctrl+arrows never move.
  EXPECT_TRUE(Key(Qt::Key_F, Qt::ControlModifier));
  EXPECT_EQ(editor->FormDesigner->Selection(), std::vector<QWidget*>{editor->Surface()});
  // The key is still taken with the surface selected, it just has no effect on its place.
  const QPoint surfaceAt = editor->Surface()->pos();
  EXPECT_TRUE(Key(Qt::Key_Left, Qt::ControlModifier));
  EXPECT_EQ(editor->Surface()->pos(), surfaceAt);
  // Keys without a selection go on.
  editor->FormDesigner->ClearSelection();
  // False leaves the key to whoever comes next.
  EXPECT_FALSE(Key(Qt::Key_Right, Qt::ControlModifier));
}

TEST_F(FormEditorTest, SelectAllDeleteOrderTabOrderAndGridOptions) {
  Open();
  editor->SelectAll();
  // The form has a single page, so all its controls are selected, labels included.
  const size_t all = editor->SelectedControls().size();
  EXPECT_EQ(all, ControlCount());
  editor->ActionList.UpdateAll();
  EXPECT_FALSE(editor->Action("ActEditBringToFront")->Enabled()) << "front and back need exactly one";
  Select({"NrEdit"});
  editor->ActionList.UpdateAll();
  EXPECT_TRUE(editor->Action("ActEditBringToFront")->Enabled());
  // Moves the element in the model and in the list of controls alike, as both checks below show.
  editor->Action("ActEditBringToFront")->Execute();
  EXPECT_EQ(ElementNames().back(), "NrEdit") << "on top: the last element";
  EXPECT_EQ(editor->DataWindow->Form().Controls().back(), &Control("NrEdit"));
  // Leaves NrEdit first again, which the tab order below starts from.
  editor->Action("ActEditSendToBack")->Execute();
  EXPECT_EQ(ElementNames().front(), "NrEdit");

  // Tab order: the dialog lists "name: type" and its order is taken.
  std::vector<std::string> listed;
  // Takes the last of the rows NrEdit, NameEdit, OrtEdit and moves it up by one, which gives
  // NrEdit, OrtEdit, NameEdit, then accepts.
  answerDialog = [&](QDialog& dialog) {
    auto& order = dynamic_cast<design::TLmxTabOrderDialog&>(dialog);
    for (int i = 0; i < order.lsbControls->count(); ++i)
      listed.push_back(order.lsbControls->item(i)->text().toStdString());
    order.lsbControls->setCurrentRow(order.lsbControls->count() - 1);
    order.MoveCurrent(-1);
    return static_cast<int>(QDialog::Accepted);
  };
  // With nothing selected the command orders the elements of the page shown.
  editor->FormDesigner->ClearSelection();
  editor->Action("ActTabOrder")->Execute();
  // Three of the six controls: the list holds the edits, not their labels.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], "NrEdit: Edit");
  // The elements keep the new order, so the saved form has it.
  const std::vector<std::string> names = ElementNames();
  const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(at("NrEdit"), at("OrtEdit"));
  EXPECT_LT(at("OrtEdit"), at("NameEdit"));
  editor->Save();
  // The order is read from the windows of a reopened form, so it is proven to be in the file and
  // not just in the editor.
  std::unique_ptr<window::TLmxDataWindow> opened(window::OpenDataWindow(Env(), Table(), 0xFF, formFile));
  ASSERT_NE(opened, nullptr);
  std::vector<std::string> reopened;
  for (ILmxMaskControl* control : controls::TabOrderMaskControls(*opened)) reopened.push_back(control->GetLmxName());
  EXPECT_EQ(reopened, (std::vector<std::string>{"NrEdit", "OrtEdit", "NameEdit"}));

  // Grid options go to the form model in form units.
  answerDialog = [](QDialog& dialog) {
    auto& grid = dynamic_cast<design::TLmxFormEditorGridDialog&>(dialog);
    grid.SetDisplayGrid(true);
    grid.SetSnapToGrid(false);
    // The dialog works in pixels, the model in form units: 10 pixels become the 25 checked below,
    // two and a half units to the pixel.
    grid.SetGridSize(10);
    return static_cast<int>(QDialog::Accepted);
  };
  editor->Action("ActToolsGridOptions")->Execute();
  EXPECT_TRUE(editor->DisplayGrid);
  EXPECT_EQ(editor->DataWindow->Form().Mask().GridStep, 25);
  // The model writes yes as 0xFFFF and no as 0.
  EXPECT_EQ(editor->DataWindow->Form().Mask().ShowGrid, 0xFFFF);
  EXPECT_EQ(editor->DataWindow->Form().Mask().SnapToGrid, 0);
  // The corner always carries a dot, so an equal colour at 10,10 means a dot one new step further
  // on.
  EXPECT_EQ(editor->GridBitmap.pixel(10, 10), editor->GridBitmap.pixel(0, 0));

  // Delete: the selected elements go, the surface is selected.
  Select({"NrEdit", "NameEdit"});
  // Two elements go from the controls and from the model together.
  editor->Action("ActEditDelete")->Execute();
  EXPECT_EQ(ControlCount(), all - 2);
  EXPECT_EQ(editor->DataWindow->Form().FindControl("NrEdit"), nullptr);
  EXPECT_EQ(editor->DataWindow->Form().Mask().FindElement("NrEdit"), nullptr);
  EXPECT_EQ(editor->FormDesigner->Selection(), std::vector<QWidget*>{editor->Surface()});
}

// The three answers are tried on one window in turn: Cancel keeps it, No lets it go with the file
// untouched, Yes writes the file first.
TEST_F(FormEditorTest, TheCloseQuestionSavesDiscardsOrKeepsTheWindow) {
  Open();
  Select({"NameEdit"});
  // A move by keys marks the form; without a change there would be nothing to ask.
  Key(Qt::Key_Down, Qt::ControlModifier);
  const std::string before = Bytes(formFile);
  prompts.Expect(ui::TModalResult::Cancel);
  EXPECT_FALSE(CloseQuery());
  prompts.Expect(ui::TModalResult::No);
  EXPECT_TRUE(CloseQuery());
  EXPECT_EQ(Bytes(formFile), before);
  // Moved once more, so that there is a change to save whatever the No before left behind.
  Key(Qt::Key_Down, Qt::ControlModifier);
  prompts.Expect(ui::TModalResult::Yes);
  EXPECT_TRUE(CloseQuery());
  EXPECT_NE(Bytes(formFile), before);
  EXPECT_FALSE(editor->Modified());
  // Closing lets the inspector and the selection go.
  ui::TInspectorGrid inspector;
  editor->SetInspector(&inspector);
  Select({"NameEdit"});
  EXPECT_NE(inspector.Source(), nullptr);
  app::TCloseAction action{};
  // Called directly, so the editor object stays and can be looked at afterwards. It releases the
  // inspector by itself, so none has to be taken off at the end.
  editor->OnClose(action);
  EXPECT_EQ(inspector.Source(), nullptr);
  EXPECT_EQ(editor->Inspector(), nullptr);
  EXPECT_TRUE(editor->FormDesigner->Selection().empty());
}

TEST_F(FormEditorTest, APasteBeyondTheSurfaceLandsTenPixelsIn) {
  Open();
  // With snapping on, the expected 10 would go to 9, the nearest multiple of 3.
  editor->FormDesigner->SnapToGrid = false;
  // The numbers are pixels, as the width of 80 shows below. The place lies far outside the
  // surface, so the usual offset does not apply.
  clipboard.SetText(QStringLiteral("object Neu: TLmxDBEdit\r\n  Left = '7000'\r\n  Top = '5000'\r\n"
                                   "  Width = '80'\r\nend\r\n"));
  ASSERT_TRUE(editor->Paste());
  EXPECT_EQ(Geometry("Neu").topLeft(), QPoint(10, 10));
  EXPECT_EQ(Geometry("Neu").width(), 80);
  EXPECT_EQ(Control("Neu").Widget().parentWidget(), editor->Surface());
  EXPECT_NE(editor->DataWindow->Form().Mask().FindElement("Neu"), nullptr);
  // Cut takes it away again, and its text pastes back under its own name.
  Select({"Neu"});
  editor->Action("ActEditCut")->Execute();
  EXPECT_EQ(editor->DataWindow->Form().FindControl("Neu"), nullptr);
  // The name is free again after the cut, so the element comes back without a suffix.
  ASSERT_TRUE(editor->Paste());
  // The cut text holds the place 10,10, and the usual 20 right and 10 down are added to it.
  EXPECT_EQ(Geometry("Neu").topLeft(), QPoint(30, 20));
}

// The surface judges a drag by the widget it comes from and by the row chosen there; the mime data
// stays empty throughout.
TEST_F(FormEditorTest, TheSurfaceTakesADragOnlyFromAPaletteWithAnEntryChosen) {
  Open();
  controls::TLmxElementPalette palette;
  controls::FillStandardPalette(palette, unit);
  QMimeData data;
  QListWidget other;
  EXPECT_FALSE(editor->FormDesigner->DragOver(editor->Surface(), QPoint(30, 30), data, &palette.ListView()))
      << "no entry chosen";
  // Row 9 of the standard palette is an edit field; the caption is checked so that a changed order
  // is noticed here.
  palette.ListView().setCurrentIndex(palette.ListModel().index(9));
  ASSERT_EQ(palette.Caption(9), "Eingabefeld");
  // An entry is chosen by now, so the refusal rests on the foreign source alone.
  EXPECT_FALSE(editor->FormDesigner->DragOver(editor->Surface(), QPoint(30, 30), data, &other));
  EXPECT_TRUE(editor->FormDesigner->DragOver(editor->Surface(), QPoint(30, 30), data, &palette.ListView()));
  const size_t before = ControlCount();
  std::vector<std::string> placed;
  // Called once for a new element, and the parent is already set when it is.
  editor->OnPlaceNewElement = [&](TLmxFormEditorForm&, ILmxMaskControl& control) {
    placed.push_back(control.ClassName());
    EXPECT_EQ(control.Widget().parentWidget(), editor->Surface());
  };
  // Dropped onto an element: beside it in its parent, the point offset by
  // the element's place.
  QWidget& target = Control("OrtEdit").Widget();
  EXPECT_TRUE(editor->FormDesigner->Drop(&target, QPoint(6, 30), data, &palette.ListView()));
  ASSERT_EQ(ControlCount(), before + 1);
  // A new control is added at the end of the form's list.
  ILmxMaskControl* made = editor->DataWindow->Form().Controls().back();
  EXPECT_EQ(made->ClassName(), "TLmxDBEdit");
  EXPECT_EQ(placed, std::vector<std::string>{"TLmxDBEdit"});
  EXPECT_FALSE(made->GetLmxName().empty());
  EXPECT_EQ(made->Widget().parentWidget(), editor->Surface());
  EXPECT_EQ(made->Widget().pos(), QPoint(ui::SnapToGrid(target.x() + 6, 3), ui::SnapToGrid(target.y() + 30, 3)));
  EXPECT_EQ(editor->SelectedControls(), std::vector<ILmxMaskControl*>{made});
  EXPECT_TRUE(editor->Modified());
}

TEST_F(FormEditorTest, TheMenuStructureHookChangesTheFormOnlyWhenItSaysSo) {
  Open();
  bool accept = false;
  // The hook edits the model itself; its result tells the editor whether to mark the form as
  // changed.
  editor->OnMenuStructure = [&](TLmxFormEditorForm& sender) {
    forms::TLmxMask& mask = sender.DataWindow->Form().Mask();
    // Leaves before the model is touched, so a refusal really has changed nothing.
    if (!accept) return false;
    mask.AccelFilter.NoFilter = false;
    mask.AccelFilter.Items.push_back({0, 0x75, 0x08, "Neu"});
    return true;
  };
  editor->Action("ActEditMenuStructure")->Execute();
  EXPECT_FALSE(editor->Modified());
  accept = true;
  editor->Action("ActEditMenuStructure")->Execute();
  EXPECT_TRUE(editor->Modified());
  editor->Save();
  forms::TLmxMask reread;
  forms::ReadFormFile(reread, formFile);
  EXPECT_FALSE(reread.AccelFilter.NoFilter);
  ASSERT_EQ(reread.AccelFilter.Items.size(), 1u);
  EXPECT_EQ(reread.AccelFilter.Items[0].Key, 0x75);
  EXPECT_EQ(reread.AccelFilter.Items[0].ActionText, "Neu");
}

TEST_F(FormEditorTest, OnAFormOfTwoPagesTheCommandsWorkOnThePageShown) {
  {
    forms::TLmxMask mask;
    forms::ReadFormFile(mask, formFile);
    auto second = std::make_unique<forms::TLmxMaskPage>();
    second->Caption = "Zweite";
    second->Width = mask.GetPage(0)->Width;
    second->Height = mask.GetPage(0)->Height;
    auto label = std::make_unique<forms::TLmxLabelElement>();
    label->Name = "Hinweis";
    label->Caption = "Seite zwei";
    label->Left = 25;
    label->Top = 25;
    label->Right = 500;
    label->Bottom = 80;
    // The page takes the element over; label is empty after this.
    second->AddElement(std::move(label));
    mask.AddPage(std::move(second));
    mask.ShowTabs = 0xFFFF;
    forms::WriteFormFile(mask, formFile);
  }
  Open();
  controls::TLmxPageControl* pages = editor->DataWindow->Form().PageControl();
  ASSERT_NE(pages, nullptr);
  // Starts on the first page, so the way forward is open and the way back is not.
  pages->SetActivePage(0);
  editor->ActionList.UpdateAll();
  EXPECT_TRUE(editor->Action("ActGotoNextPage")->Enabled());
  EXPECT_FALSE(editor->Action("ActGotoPreviousPage")->Enabled());
  editor->Action("ActGotoNextPage")->Execute();
  EXPECT_EQ(pages->ActivePage(), 1);
  // Read without another UpdateAll: changing the page renews the states of both actions.
  EXPECT_FALSE(editor->Action("ActGotoNextPage")->Enabled());
  EXPECT_TRUE(editor->Action("ActGotoPreviousPage")->Enabled());
  editor->SelectAll();
  // One, the label of the second page; the six elements of the first are not touched by selecting
  // all.
  ASSERT_EQ(editor->SelectedControls().size(), 1u);
  EXPECT_EQ(editor->SelectedControls()[0]->GetLmxName(), "Hinweis");
  editor->Action("ActEditCopy")->Execute();
  ASSERT_TRUE(editor->Paste());
  // The copy goes onto the page in view, whose widget is its parent.
  EXPECT_EQ(Control("Hinweis1").Widget().parentWidget(), pages->Page(1));
  editor->Save();
  forms::TLmxMask reread;
  forms::ReadFormFile(reread, formFile);
  ASSERT_EQ(reread.PageCount(), 2u);
  EXPECT_EQ(reread.GetPage(1)->Caption, "Zweite");
  // The pasted element follows the original in the page's order.
  ASSERT_EQ(reread.GetPage(1)->Elements.size(), 2u);
  EXPECT_EQ(reread.GetPage(1)->Elements[1]->Name, "Hinweis1");
  // The first page still has the elements it was generated with.
  EXPECT_EQ(reread.GetPage(0)->Elements.size(), 6u);
}

// The hook is a plain function and can capture nothing, so the step to fail is kept beside it.
os::TReplaceStep failingStep;
// True makes the step fail.
bool FailStep(os::TReplaceStep step) { return step == failingStep; }

TEST_F(FormEditorTest, ASaveThatFailsAtAnyStepKeepsTheOldFileAndTheChangedState) {
  Open();
  Select({"NameEdit"});
  Key(Qt::Key_Down, Qt::ControlModifier);
  const std::string before = Bytes(formFile);
  int saved = 0;
  editor->OnSaveForm = [&](TLmxFormEditorForm&) { ++saved; };
  // The steps of replacing a file in their order. The new contents go to a temporary first, so the
  // old file stays whole up to and including a failed rename.
  for (os::TReplaceStep step : {os::TReplaceStep::CreateTemporary, os::TReplaceStep::Write, os::TReplaceStep::Sync,
                                os::TReplaceStep::Rename}) {
    failingStep = step;
    os::SetReplaceFaultHook(FailStep);
    // A missing exception is noted without leaving the test, so the hook is always removed in the
    // next line.
    EXPECT_THROW(editor->Save(), std::exception);
    os::SetReplaceFaultHook(nullptr);
    EXPECT_EQ(Bytes(formFile), before) << static_cast<int>(step);
    // The change is not saved yet, so the form stays marked and the close question will still
    // come.
    EXPECT_TRUE(editor->Modified());
  }
  // The event reports completed saves, so four failures give none.
  EXPECT_EQ(saved, 0);
  // Closing with Yes and a failing save says why and keeps the window.
  failingStep = os::TReplaceStep::Rename;
  os::SetReplaceFaultHook(FailStep);
  // The first answer is for the close question, the second for the message that the save failed.
  prompts.Expect(ui::TModalResult::Yes);
  prompts.Expect(ui::TModalResult::Ok);
  EXPECT_FALSE(CloseQuery());
  os::SetReplaceFaultHook(nullptr);
  EXPECT_EQ(Bytes(formFile), before);
  // With the hook gone the same change, kept through all the failures, goes to the file and is
  // reported once.
  editor->Save();
  EXPECT_EQ(saved, 1);
  EXPECT_NE(Bytes(formFile), before);
}

}  // namespace
}  // namespace cvd::formeditor
