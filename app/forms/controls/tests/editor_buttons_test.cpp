// The memo and picture buttons over a real table: one window per control,
// opened again at the bounds it was closed with; the memo window outliving
// its button; the grid buttons as a grid's column controls and cell
// editors; and the elements they write.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTableView>
#include <memory>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/editor_buttons.h"
#include "app/forms/controls/editor_windows.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/memo.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "engine/foundation/schema/data_type.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "platform/db/data_link.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::controls {
namespace {

using data::kCvdFlagNullable;
using data::testing::Column;

// The editor windows open now, of either kind.
template <class T>
std::vector<T*> OpenWindows() {
  // A closed window stays in Qt's top-level list until its deferred delete is delivered, so
  // visibility decides here, not existence. The order of the result is the order Qt lists the
  // widgets in; the tests therefore index it only where one window is expected.
  std::vector<T*> found;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = dynamic_cast<T*>(w); window != nullptr && window->isVisible()) found.push_back(window);
  return found;
}

// Each test starts with KUNDEN open on its first record, "Meier" with "erste Notiz", and a second
// record behind it. No window is shown by the fixture itself, so OpenWindows starts out empty.
class EditorButtons : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    InitControlsUnit(unit, 96);
    unit.Prompts = &prompts;
    MakeTable({"KUNDEN", 5,
               {Column("Nr", ctAutoInc), Column("Name", ctString, 30, kCvdFlagNullable),
                Column("Notiz", ctMemo, 0, kCvdFlagNullable), Column("Bild", ctBlob, 0, kCvdFlagNullable)},
               {}});
    // The records are written through a table object of their own, closed before the table under
    // test opens.
    std::unique_ptr<data::TCvdTable> fill = Table();
    fill->Open();
    // The empty variants give no value for the auto-increment Nr and for the nullable Bild, so no
    // record here has a picture; the tests look at the picture window's settings only.
    fill->AppendRecord({db::TVariant(), "Meier", "erste Notiz", db::TVariant()});
    fill->AppendRecord({db::TVariant(), "Huber", "zweite Notiz", db::TVariant()});
    fill->Close();
    table = Table();
    source.SetDataSet(table.get());
    table->Open();
    window = std::make_unique<QWidget>();
    window->resize(600, 400);
  }
  void TearDown() override {
    // Editor windows go first, because a memo window can be left over without its button and would
    // otherwise still stand over the table and the unit. Then the parent window takes its controls
    // with it, and the source lets go of the table before the table is destroyed.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<TLmxEditorWindow*>(w) != nullptr) delete w;
    window.reset();
    source.SetDataSet(nullptr);
    table.reset();
    TComponentsTest::TearDown();
  }
  std::unique_ptr<data::TCvdTable> Table() {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName("Test");
    t->SetTableName("KUNDEN");
    return t;
  }
  // The tests do not own the returned control; they delete it only where its deletion is the
  // point. A null data source is allowed: the grid test binds its grid afterwards.
  ILmxMaskControl* Make(const forms::TLmxMaskElement& e, QWidget* parent, db::TDataSource* data) {
    TCreateContext c{unit};
    c.Owner = window.get();
    c.Parent = parent;
    c.DataSource = data;
    return CreateMaskControl(e, c);
  }
  // Builds the button from an element, as a form does, and returns null if the factory made some
  // other control.
  TLmxDBEditorButton* FormButton(bool memo) {
    std::unique_ptr<forms::TLmxMaskElement> e;
    if (memo) {
      auto m = std::make_unique<forms::TLmxMemoField>();
      m->FieldName = "Notiz";
      m->Kept = "Notiz...";
      // PlainText is the reverse of the button's Formatting: 0 here arrives as Formatting true, at
      // the button and then in the window's memo.
      m->PlainText = 0;
      e = std::move(m);
    } else {
      auto p = std::make_unique<forms::TLmxPictureField>();
      p->FieldName = "Bild";
      p->Kept = "Bild...";
      // Export 0 becomes AllowExport false on the button, which hands it on to the image in its
      // window.
      p->Export = 0;
      e = std::move(p);
    }
    e->Name = memo ? "NotizKnopf" : "BildKnopf";
    // Display kind 2 is what makes the factory choose a button for a memo or picture field.
    e->DisplayKind = 2;
    e->Right = 400;
    e->Bottom = 80;
    // The element is destroyed on return, so from here on the button works from what it has read.
    return dynamic_cast<TLmxDBEditorButton*>(Make(*e, window.get(), &source));
  }

  // Members are destroyed in reverse order, so the unit, declared first, outlives the prompts, the
  // table and the controls that refer to it.
  TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  std::unique_ptr<data::TCvdTable> table;
  db::TDataSource source;
  std::unique_ptr<QWidget> window;
};

TEST_F(EditorButtons, OneWindowPerButtonReopenedWhereItWasClosed) {
  TLmxDBEditorButton* button = FormButton(true);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->ClassName(), "TLmxDBMemoButton");
  EXPECT_EQ(button->Caption(), "Notiz...");
  EXPECT_TRUE(button->Formatting);
  EXPECT_EQ(button->GetElementType(), "Button");
  EXPECT_EQ(button->GetQualifiedDataField(), "KUNDEN.Notiz");
  button->click();
  ASSERT_EQ(OpenWindows<TLmxMemoEditorForm>().size(), 1u);
  TLmxMemoEditorForm* memo = OpenWindows<TLmxMemoEditorForm>()[0];
  // The title is "Notiz", without the dots of the button's caption.
  EXPECT_EQ(memo->windowTitle(), QStringLiteral("Notiz"));
  EXPECT_TRUE(memo->Memo().Formatting());
  EXPECT_EQ(memo->Memo().toPlainText(), QStringLiteral("erste Notiz"));
  // A second click brings the same window to the front.
  button->click();
  EXPECT_EQ(OpenWindows<TLmxMemoEditorForm>(), std::vector<TLmxMemoEditorForm*>{memo});

  // Moved and closed, the next window opens there.
  memo->setGeometry(120, 90, 333, 222);
  // The placement is read back from the window, so the comparisons below use what it really got.
  const QRect placed = memo->geometry();
  memo->close();
  // Closing only posts the window's deletion, and no event loop runs in the test. Delivering the
  // deferred deletes by hand makes it happen now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(OpenWindows<TLmxMemoEditorForm>().empty());
  // The slot belongs to the button, not to the window, which is how the bounds survive the
  // window's deletion. Entry 0 is the left edge, 120 if the request was taken as it stands.
  EXPECT_EQ(button->Slot().Bounds[0], placed.left());
  button->click();
  ASSERT_EQ(OpenWindows<TLmxMemoEditorForm>().size(), 1u);
  EXPECT_EQ(OpenWindows<TLmxMemoEditorForm>()[0]->geometry(), placed);
  // Closed at a negative left edge, the next one opens at its default place.
  OpenWindows<TLmxMemoEditorForm>()[0]->setGeometry(-50, 90, 333, 222);
  OpenWindows<TLmxMemoEditorForm>()[0]->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The negative edge is stored as it was, and is disregarded only when the next window opens: -50
  // is in the slot, yet the new window stands elsewhere.
  EXPECT_LT(button->Slot().Bounds[0], 0);
  button->click();
  ASSERT_EQ(OpenWindows<TLmxMemoEditorForm>().size(), 1u);
  EXPECT_NE(OpenWindows<TLmxMemoEditorForm>()[0]->geometry().left(), -50);
}

TEST_F(EditorButtons, TheMemoWindowOutlivesItsButtonThePictureWindowDoesNot) {
  TLmxDBEditorButton* memoButton = FormButton(true);
  memoButton->click();
  // A QPointer turns null when its object is destroyed, so the test can ask whether the window
  // lives without touching a dead one. With no window open, at() throws and the test fails.
  QPointer<TLmxMemoEditorForm> memo = OpenWindows<TLmxMemoEditorForm>().at(0);
  delete memoButton;
  ASSERT_FALSE(memo.isNull());
  // Closing it no longer reaches the button that is gone.
  memo->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(memo.isNull());

  TLmxDBEditorButton* imageButton = FormButton(false);
  EXPECT_EQ(imageButton->ClassName(), "TLmxDBImageButton");
  EXPECT_FALSE(imageButton->AllowExport);
  imageButton->click();
  QPointer<TLmxImageEditorForm> image = OpenWindows<TLmxImageEditorForm>().at(0);
  EXPECT_FALSE(image->Image().AllowExport());
  EXPECT_EQ(image->Image().DataField(), "Bild");
  // No deferred deletes are delivered before the check: the picture window has to be destroyed
  // together with its button, within this delete.
  delete imageButton;
  EXPECT_TRUE(image.isNull());
}

TEST_F(EditorButtons, ElementsOfTheButtons) {
  // A form button writes display kind 2 and its caption as the kept string.
  TLmxDBEditorButton* button = FormButton(true);
  // Writing takes two steps: CreateElement gives an element of the fitting type, and
  // WriteProperties fills it. The reference cast below throws if the type is not a memo field.
  auto written = button->CreateElement();
  button->WriteProperties(*written);
  const auto& memo = dynamic_cast<const forms::TLmxMemoField&>(*written);
  EXPECT_EQ(memo.DisplayKind, 2);
  EXPECT_EQ(memo.Kept, "Notiz...");
  EXPECT_EQ(memo.PlainText, 0);
  EXPECT_EQ(memo.FieldName, "Notiz");
  // No data field or no data set: no qualified name.
  button->SetDataField("");
  // The data source is still set, so the missing field alone empties the name. Below, the field is
  // put back first, so that there the missing source alone does it.
  EXPECT_EQ(button->GetQualifiedDataField(), "");
  button->SetDataField("Notiz");
  button->SetDataSource(nullptr);
  EXPECT_EQ(button->GetQualifiedDataField(), "");

  // A grid button's element, read back outside a grid, gives a form button.
  TControlCreateArgs args{unit};
  args.Parent = window.get();
  // This button lives on the stack although it has a parent; it is destroyed at the end of the
  // test, before the window, and takes itself off the window's children.
  TLmxImageGridButton gridButton(args);
  forms::TLmxPictureField picture;
  picture.FieldName = "Bild";
  picture.Kept = "Bild";
  picture.DisplayKind = 1;
  gridButton.ReadProperties(picture);
  EXPECT_EQ(gridButton.GetElementType(), "ImageGridButton");
  auto back = gridButton.CreateElement();
  gridButton.WriteProperties(*back);
  // Kind 1 was read and kind 2 is written. That change is why the factory can make a
  // TLmxDBImageButton from the element below.
  EXPECT_EQ(back->DisplayKind, 2);
  ILmxMaskControl* again = Make(*back, window.get(), &source);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->ClassName(), "TLmxDBImageButton");

  // A form button with the transparent colour takes its parent's.
  forms::TLmxMemoField transparent;
  transparent.FieldName = "Notiz";
  transparent.DisplayKind = 2;
  transparent.Color = kElementParentColor;
  ILmxMaskControl* parentColoured = Make(transparent, window.get(), &source);
  auto out = parentColoured->CreateElement();
  parentColoured->WriteProperties(*out);
  // The element gets the marker for the parent's colour back, not the colour the button took from
  // its parent.
  EXPECT_EQ(out->Color, kElementParentColor);
}

TEST_F(EditorButtons, AGridsMemoColumnOpensOneWindowForItsCells) {
  auto e = std::make_unique<forms::TLmxConnectionField>();
  e->Name = "Kunden";
  e->Right = 1250;
  e->Bottom = 500;
  // Nr is left out, so the grid's columns are 0 Name, 1 Notiz and 2 Bild, one less than each
  // field's place in the table.
  const std::vector<forms::TFormColumn> columns = {
      {"Name", dtString, 0, ""}, {"Notiz", dtMemo, 0, ""}, {"Bild", dtBlob, 0, ""}};
  e->Form = std::make_unique<forms::TLmxMask>();
  e->Form->BuildTableMask(&columns, true);
  auto* grid = dynamic_cast<TLmxDataGrid*>(Make(*e, window.get(), nullptr));
  ASSERT_NE(grid, nullptr);
  grid->SetDataSource(&source);
  // The column controls are looked up only after the source is set and this call has set up the
  // columns.
  grid->RealizeColumnConfiguration();
  window->show();
  ASSERT_EQ(grid->ColumnCount(), 3);
  auto* memoColumn = dynamic_cast<TLmxMemoGridButton*>(grid->GridColumn(1).EditControl);
  auto* imageColumn = dynamic_cast<TLmxImageGridButton*>(grid->GridColumn(2).EditControl);
  ASSERT_NE(memoColumn, nullptr);
  ASSERT_NE(imageColumn, nullptr);
  EXPECT_EQ(memoColumn->GetElementType(), "MemoGridButton");
  EXPECT_EQ(memoColumn->GetQualifiedDataField(), "KUNDEN.Notiz");

  // The cell editor is a memo grid button whose button opens the column's
  // one window over the grid's current record.
  table->Next();
  // Row 1 is the second record, the one the table has just moved to, and column 1 is Notiz; the
  // window must therefore show "zweite Notiz".
  const QModelIndex cell = grid->Model().index(1, 1);
  grid->View().setCurrentIndex(cell);
  grid->View().edit(cell);
  auto* editor = dynamic_cast<TLmxMemoGridButton*>(grid->View().indexWidget(cell));
  // If the view does not name the editor by its index, it is searched for among the viewport's
  // descendants, where item views put their cell editors. The last match is taken.
  if (editor == nullptr) {
    for (QWidget* w : grid->View().viewport()->findChildren<QWidget*>())
      if (auto* b = dynamic_cast<TLmxMemoGridButton*>(w)) editor = b;
  }
  ASSERT_NE(editor, nullptr);
  // The cell editor is a control apart from the column's own, but both open through the column's
  // slot. That is what keeps three calls from two controls at one window.
  EXPECT_NE(editor, memoColumn);
  editor->OpenEditor();
  std::vector<TLmxMemoEditorForm*> open = OpenWindows<TLmxMemoEditorForm>();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]->Memo().toPlainText(), QStringLiteral("zweite Notiz"));
  EXPECT_EQ(memoColumn->Slot().Window(), open[0]);
  editor->OpenEditor();
  memoColumn->OpenEditor();
  EXPECT_EQ(OpenWindows<TLmxMemoEditorForm>().size(), 1u);
  // The window goes with its column control.
  QPointer<TLmxMemoEditorForm> memo = open[0];
  // Unlike a form's memo button, the grid's column control takes its memo window along, and at
  // once: no deferred deletes are delivered before the check.
  delete grid;
  EXPECT_TRUE(memo.isNull());
}

}  // namespace
}  // namespace cvd::controls
